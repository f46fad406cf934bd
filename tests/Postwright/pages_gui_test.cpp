// The definition pages on real windows under a virtual display: the Feed
// Rate page's example, "Standard", spin buttons, range checks, enabling,
// help, the variable list from a right click and the Variables page.
#include <gtest/gtest.h>

#include <wx/button.h>
#include <wx/checkbox.h>
#include <wx/frame.h>
#include <wx/listctrl.h>
#include <wx/radiobut.h>
#include <wx/spinbutt.h>

#include "editor_fixture.h"
#include "gui_fixture.h"
#include "langlib.h"
#include "myedit.h"
#include "numbertext.h"
#include "ppvariablewnd.h"
#include "pwr.h"
#include "pwrpagewindow.h"
#include "tab.h"
#include "variableslistdlg.h"
#include "wxtext.h"

namespace {

using namespace editortest;

// Positions in the sheet's list of pages, counted from 0. They depend on the order in which the
// pages are added, so a page put in ahead of them shifts both.
constexpr int32_t kFeedRatePage = 5;
constexpr int32_t kVariablesPage = 14;

std::string Text(wxWindow* window) { return dynamic_cast<wxTextCtrl*>(window)->GetValue().utf8_string(); }

std::string Sample(CPWRPropertySheet& sheet, const char16_t* name) {
  POSTVAR_t* var = nullptr;
  // TabFind returns 1 for a hit. Any other result gives a text that shows up in the failed
  // comparison instead of a null pointer being read.
  if (TabFind(sheet.SampleTable(), name, &var) != 1) return "<missing>";
  return WxText(var->StringValue).utf8_string();
}

void Spin(wxWindow* spin, bool up) {
  // The direction is in the event type alone. The page has stepped the value by the time this
  // returns, so the caller can read the field at once.
  wxSpinEvent event(up ? wxEVT_SPIN_UP : wxEVT_SPIN_DOWN, spin->GetId());
  event.SetEventObject(spin);
  spin->ProcessWindowEvent(event);
}

// Cancel on a sheet with unsaved changes asks a question first, so a test that has edited
// something needs a BoxRecorder alive at this point.
void CloseSheet(CPWRSheetWindow* window) { Click(window->CancelButton()); }

TEST(PageWindows, FeedRateExampleFollowsTheBlockAndStandardRestoresIt) {
  auto sheet = FactorySheet(kFeedRatePage);
  BoxRecorder boxes;
  // The start values are the opposite of what is expected, so the test also fails if the step
  // below does not run.
  bool savedAtOpen = true;
  int32_t countAtOpen = -1;
  std::string typedExample, standardBlock, standardExample;
  wxColour exampleBackground;
  // PwrRunSheetWindow blocks until the window closes, so the work is handed to a timer beforehand
  // and its results are kept in locals for the checks afterwards. A failed ASSERT in here leaves
  // just this step, and the bound in Later then closes the window.
  Later later(1200, [&]() {
    auto* window = FindTop<CPWRSheetWindow>();
    ASSERT_NE(window, nullptr);
    auto* page = dynamic_cast<CPWRPageWindow*>(window->ActivePage());
    ASSERT_NE(page, nullptr);
    savedAtOpen = window->OkButton()->IsEnabled();
    countAtOpen = sheet->ModifiedCount();
    exampleBackground = page->Control(1102)->GetBackgroundColour();
    Screenshot("page_feedrate.png");

    // The text event of SetValue makes the page work out the example anew, so it can be read on
    // the next line.
    dynamic_cast<wxTextCtrl*>(page->Control(1140))->SetValue("X[FEEDRATE]");
    typedExample = Text(page->Control(1102));
    Click(page->Control(1141));
    standardBlock = Text(page->Control(1140));
    standardExample = Text(page->Control(1102));
    CloseSheet(window);
  });
  PwrRunSheetWindow(*sheet);
  EXPECT_FALSE(savedAtOpen) << "opening a page is no edit";
  EXPECT_EQ(countAtOpen, 0);
  // The plain X stays and [FEEDRATE] becomes its sample value 100., so X[FEEDRATE] reads X100.
  // with a newline after it.
  EXPECT_EQ(typedExample, "X100.\n");
  EXPECT_EQ(standardBlock, "[FEEDRATE_CODE][FEEDRATE]");
  EXPECT_EQ(standardExample, Sample(*sheet, u"[FEEDRATE_CODE]") + "100.\n");
  EXPECT_EQ(exampleBackground, wxColour(229, 229, 229));
  // The field holds the last text although the sheet was left with Cancel: an edit goes into the
  // page as it is made.
  EXPECT_EQ(sheet->FeedRate().Find(u"FEEDRATE_Block")->text, u"[FEEDRATE_CODE][FEEDRATE]");
  ASSERT_EQ(boxes.boxes.size(), 1u) << "closing asks about the unsaved change";
  EXPECT_EQ(boxes.boxes[0].text, u"Daten wurden geändert.\nMöchten Sie beenden?");
}

TEST(PageWindows, RightClickInsertsTheChosenVariableAndCtrlZTakesItBack) {
  auto sheet = FactorySheet(kFeedRatePage);
  // Set before the window is built, so the edit opens with this text.
  sheet->FeedRate().Find(u"FEEDRATE_Block")->text = u"G1 ";
  BoxRecorder boxes;
  std::string inserted, undone, listTitle;
  bool savedAfter = false, contextMenuSuppressed = false;
  long rows = 0;
  Later later(1200, [&]() {
    auto* window = FindTop<CPWRSheetWindow>();
    ASSERT_NE(window, nullptr);
    auto* page = dynamic_cast<CPWRPageWindow*>(window->ActivePage());
    auto* block = dynamic_cast<CMyEdit*>(page->Control(1140));
    ASSERT_NE(block, nullptr);
    // The variable goes in at the insertion point, which has to be behind "G1 " for the expected
    // result.
    block->SetInsertionPointEnd();
    // The right click further down opens the list and does not return until it is closed. The step
    // that works in the list must therefore be waiting on its timer before that click is sent.
    Later choose(800, [&]() {
      auto* list = FindTop<CVariablesListDlg>();
      ASSERT_NE(list, nullptr);
      listTitle = list->GetTitle().utf8_string();
      rows = list->List()->GetItemCount();
      const long row = list->List()->FindItem(-1, "[FEEDRATE]");
      ASSERT_GE(row, 0);
      // The row may lie outside the visible part of the list. It is scrolled into view, and the
      // toolkit gets a round to do so, before its rectangle is asked for.
      list->List()->EnsureVisible(row);
      wxYield();
      wxRect rect;
      ASSERT_TRUE(list->List()->GetItemRect(row, rect));
      // The rows are drawn, and the mouse is met, by the list's own child window.
      wxWindow* rowsWindow = list->List()->GetChildren().front();
      wxMouseEvent move(wxEVT_MOTION);
      // A point 10 pixels into the row and halfway down it. The rectangle counts from the list,
      // but the event goes to the child window, so the point is taken through screen coordinates.
      const wxPoint inRow = rect.GetPosition() + wxPoint(10, rect.height / 2);
      move.SetPosition(rowsWindow->ScreenToClient(list->List()->ClientToScreen(inRow)));
      move.SetEventObject(rowsWindow);
      rowsWindow->ProcessWindowEvent(move);
      EXPECT_EQ(list->List()->GetNextItem(-1, wxLIST_NEXT_ALL, wxLIST_STATE_SELECTED), row)
          << "the selection follows the mouse";
      Screenshot("variable_list.png");
      // The press on the row that the mouse selected picks the variable and closes the list, which
      // lets the right click below return.
      wxMouseEvent click(wxEVT_LEFT_DOWN);
      click.SetPosition(move.GetPosition());
      click.SetEventObject(rowsWindow);
      rowsWindow->ProcessWindowEvent(click);
    });
    wxMouseEvent right(wxEVT_RIGHT_DOWN);
    right.SetEventObject(block);
    // ProcessWindowEvent gives true when a handler took the event and did not skip it.
    contextMenuSuppressed = !block->ProcessWindowEvent(right) ? false : true;
    inserted = Text(block);
    savedAfter = window->OkButton()->IsEnabled();
    // Sent straight to the edit as a key press with Ctrl, so no keyboard focus is needed.
    wxKeyEvent undo(wxEVT_KEY_DOWN);
    undo.m_keyCode = 'Z';
    undo.m_controlDown = true;
    undo.SetEventObject(block);
    block->ProcessWindowEvent(undo);
    undone = Text(block);
    CloseSheet(window);
  });
  PwrRunSheetWindow(*sheet);
  EXPECT_EQ(listTitle, "Variablen Liste");
  // The list has one row for each entry of the description table, not of the sample table.
  EXPECT_EQ(rows, TabCount(sheet->DescriptionTable()));
  EXPECT_TRUE(contextMenuSuppressed) << "the right button press is handled, not passed on";
  EXPECT_EQ(inserted, "G1 [FEEDRATE]");
  EXPECT_TRUE(savedAfter);
  EXPECT_EQ(undone, "G1 ");
  // Taking the insertion back must reach the page's field too, not just the text on the screen.
  EXPECT_EQ(sheet->FeedRate().Find(u"FEEDRATE_Block")->text, u"G1 ");
}

TEST(PageWindows, FeedRateFieldsCheckRangesEnableAndSpin) {
  auto sheet = FactorySheet(kFeedRatePage);
  // Known start values, so that the results below do not hang on the factory ones: one step up
  // takes 1.0 to 1.1 and 40000.5 to 40001.5.
  sheet->FeedRate().Find(u"FEEDRATE_ScaleFactor")->real = 1.0;
  sheet->FeedRate().Find(u"FEEDRATE_HighValue")->real = 40000.5;
  sheet->FeedRate().Find(u"FEEDRATE_NumOfDecimalPlaces")->integer = 3;
  sheet->FeedRate().Find(u"FEEDRATE_DoInverseTimeFeedRates")->integer = 1;
  HelpRecorder help;
  std::vector<MsgBoxRequest_t> rangeBoxes;
  bool zerosEnabledAt3 = false, zerosEnabledAt0 = true, codesEnabledOn = false, codesEnabledOff = true;
  bool zerosKept = false;
  std::string scale, high, filtered, halfTyped;
  int32_t countAfterHalfTyped = -1;
  bool saveEnabled = false;
  Later later(1200, [&]() {
    auto* window = FindTop<CPWRSheetWindow>();
    ASSERT_NE(window, nullptr);
    auto* page = dynamic_cast<CPWRPageWindow*>(window->ActivePage());
    ASSERT_NE(page, nullptr);
    zerosEnabledAt3 = page->Control(1161)->IsEnabled();
    codesEnabledOn = page->Control(1218)->IsEnabled();
    auto* zeros = dynamic_cast<wxCheckBox*>(page->Control(1161));
    // Ticked without an event, to see later whether the tick outlasts the disabling of the box.
    zeros->SetValue(true);
    {
      // This recorder lives for a single entry, so its list holds what the 9 caused and nothing
      // from later steps. The list is copied out before the recorder goes.
      BoxRecorder boxes;
      dynamic_cast<wxTextCtrl*>(page->Control(1051))->SetValue("9");
      rangeBoxes = boxes.boxes;
    }
    dynamic_cast<wxTextCtrl*>(page->Control(1051))->SetValue("0");
    zerosEnabledAt0 = page->Control(1161)->IsEnabled();
    zerosKept = zeros->GetValue();
    // Clears the box and sends the click by hand, since SetValue on a check box causes no event.
    auto* inverse = dynamic_cast<wxCheckBox*>(page->Control(1174));
    inverse->SetValue(false);
    wxCommandEvent clicked(wxEVT_CHECKBOX, 1174);
    clicked.SetEventObject(inverse);
    inverse->ProcessWindowEvent(clicked);
    codesEnabledOff = page->Control(1218)->IsEnabled();

    Spin(page->Control(1050), true);
    scale = Text(page->Control(1049));
    Spin(page->Control(1069), true);
    high = Text(page->Control(1068));

    // The count is taken as a difference, because the edits above have already raised it.
    const int32_t before = sheet->ModifiedCount();
    dynamic_cast<wxTextCtrl*>(page->Control(1014))->SetValue("-");
    halfTyped = Text(page->Control(1014));
    countAfterHalfTyped = sheet->ModifiedCount() - before;
    // Leaves a complete number in the field before the test goes on.
    dynamic_cast<wxTextCtrl*>(page->Control(1014))->SetValue("0");

    auto* code = dynamic_cast<wxTextCtrl*>(page->Control(1076));
    // In UTF-8 these bytes are F, the euro sign (code 8364) and Ä (code 196), so of the last two
    // only the euro sign lies above 255.
    code->SetValue(wxString::FromUTF8("F\xE2\x82\xAC\xC3\x84"));
    filtered = code->GetValue().utf8_string();

    // F1 and the Help button are two ways to the same help, so the recorder must end up with two
    // calls for the same context.
    wxKeyEvent f1(wxEVT_CHAR_HOOK);
    f1.m_keyCode = WXK_F1;
    f1.SetEventObject(window);
    window->ProcessWindowEvent(f1);
    Click(window->HelpButton());
    saveEnabled = window->OkButton()->IsEnabled();
    Screenshot("page_feedrate_edited.png");
    // The sheet has been edited, so closing asks about it; this recorder takes the question.
    BoxRecorder closing;
    CloseSheet(window);
  });
  PwrRunSheetWindow(*sheet);
  EXPECT_TRUE(zerosEnabledAt3);
  ASSERT_EQ(rangeBoxes.size(), 1u);
  EXPECT_EQ(rangeBoxes[0].text, u"Bitte geben Sie eine ganze Zahl zwischen 0 und 8 ein.");
  EXPECT_FALSE(zerosEnabledAt0) << "no decimal places: no trailing zeros to show";
  EXPECT_TRUE(zerosKept) << "the check box keeps its value";
  EXPECT_TRUE(codesEnabledOn);
  EXPECT_FALSE(codesEnabledOff);
  EXPECT_EQ(sheet->FeedRate().Find(u"FEEDRATE_DoInverseTimeFeedRates")->integer, 0);
  EXPECT_TRUE(saveEnabled);
  EXPECT_GT(sheet->ModifiedCount(), 0);
  EXPECT_EQ(scale, "1.1");
  EXPECT_EQ(high, "40001.5") << "a real value keeps its fraction and is not held at 32767";
  EXPECT_EQ(halfTyped, "-");
  EXPECT_EQ(countAfterHalfTyped, 0) << "a lone minus is not taken";
  EXPECT_EQ(filtered, "F\xC3\x84") << "characters above 255 are refused";
  ASSERT_EQ(help.calls.size(), 2u);
  EXPECT_EQ(help.calls[0].second, 110);
  EXPECT_EQ(help.calls[1].second, 110);
}

TEST(PageWindows, VariablesPageListsTheSampleValues) {
  auto sheet = FactorySheet(kVariablesPage);
  std::string feed, delimiterShown, firstColumn, secondColumn;
  long rows = 0;
  bool sorted = true;
  int32_t helpContext = 0;
  Later later(1200, [&]() {
    auto* window = FindTop<CPWRSheetWindow>();
    ASSERT_NE(window, nullptr);
    auto* page = dynamic_cast<CPPVariableWindow*>(window->ActivePage());
    ASSERT_NE(page, nullptr);
    wxListCtrl* list = page->List();
    rows = list->GetItemCount();
    wxListItem column;
    column.SetMask(wxLIST_MASK_TEXT);
    list->GetColumn(0, column);
    firstColumn = column.GetText().utf8_string();
    list->GetColumn(1, column);
    secondColumn = column.GetText().utf8_string();
    // Compares neighbouring rows with a strict less-than, so two rows of the same name would fail
    // as well as a wrong order.
    for (long i = 1; i < rows; ++i) sorted = sorted && list->GetItemText(i - 1) < list->GetItemText(i);
    feed = list->GetItemText(list->FindItem(-1, "[FEEDRATE]"), 1).utf8_string();
    delimiterShown = list->GetItemText(list->FindItem(-1, "[DELIMITER]"), 1).utf8_string();
    // Read while the Variables page is the active one, since the context belongs to the page
    // shown.
    helpContext = sheet->HelpContext();
    Screenshot("page_variables.png");
    // Back and forth: the same rows again, never doubled.
    window->SetActivePage(kFeedRatePage);
    window->SetActivePage(kVariablesPage);
    EXPECT_EQ(list->GetItemCount(), rows);
    CloseSheet(window);
  });
  PwrRunSheetWindow(*sheet);
  EXPECT_EQ(firstColumn, "Variablenname");
  EXPECT_EQ(secondColumn, "Wert");
  EXPECT_EQ(rows, TabCount(sheet->SampleTable()));
  EXPECT_TRUE(sorted);
  EXPECT_EQ(feed, "100.");
  // A blank would be invisible in the list, so the row shows it in quotes; the check after this
  // one makes sure that the quotes are for display and do not get into the table.
  EXPECT_EQ(delimiterShown, "\" \"");
  EXPECT_EQ(Sample(*sheet, u"[DELIMITER]"), " ") << "the sample table keeps its value";
  EXPECT_EQ(helpContext, 136);
}

TEST(PageWindows, ALanguageLibraryRelabelsThePage) {
  // Loaded before the window is built, because the labels are taken from the library while the
  // controls are made.
  void* library = LangLibraryLoad("TST", TX_TEST_LANGLIB_DIR);
  ASSERT_NE(library, nullptr);
  auto sheet = FactorySheet(kFeedRatePage);
  {
    // On the stack in a block of its own, so the window is gone before the library is freed.
    CPWRSheetWindow window(nullptr, *sheet);
    EXPECT_NE(wxWindow::FindWindowByLabel("Feed code", &window), nullptr);
    EXPECT_NE(wxWindow::FindWindowByLabel("Kleinster Wert", &window), nullptr) << "the rest stays built in";
  }
  LangLibraryFree(library);
  // Lets the toolkit work off events still pending from the window. With true, a yield already
  // under way is no error.
  wxTheApp->Yield(true);
}

// A page of every kind of control, as other pages use them.
class CPPSampleKinds : public CPWRPage {
 public:
  // The base class gets the fields first; the controls then refer to them by name. Radios 3 and 4
  // share CIRCLE_Format and stand for its values 0 and 1, and 7 is the spin button of the angle in
  // 6.
  CPPSampleKinds()
      : CPWRPage(u"Kinds", 999,
                 {{u"CIRCLE_BlockXY", PAGEITEM_BLOCK},
                  {u"CIRCLE_Format", PAGEITEM_INT},
                  {u"CIRCLE_Modal", PAGEITEM_INT},
                  {u"CIRCLE_LimitAngle", PAGEITEM_REAL}}) {
    SetControls({
        PageBlock(1, u"Block", u"CIRCLE_BlockXY", 4),
        PageExample(2, u"CIRCLE_BlockXY", PAGESPLIT_DROP_BLANK, 3),
        PageLayout(PAGECTL_COLUMN),
        PageLayout(PAGECTL_GROUP, u"Format"),
        PageRadio(3, u"IJK", u"CIRCLE_Format", 0),
        PageRadio(4, u"R", u"CIRCLE_Format", 1),
        PageCheck(5, u"Modal", u"CIRCLE_Modal", PAGEFLAG_ONLY_ON_CHANGE),
        PageReal(6, u"Winkel", u"CIRCLE_LimitAngle", 0, 360, 7, 1.0, 1.0),
    });
  }
  // Ties the angle to the second radio button, so that a choice in one control must switch
  // another; the other controls stay enabled.
  bool IsControlEnabled(int32_t id) const override { return id != 6 || Find(u"CIRCLE_Format")->integer == 1; }
};

TEST(PageWindows, RadioGroupsCheckBoxesAndBlankLinesOfTheFramework) {
  auto sheet = FactorySheet(0);
  CPPSampleKinds page;
  // The page is not one of the sheet's own, so it has to be given its sheet before a window is
  // built on it. It is declared ahead of the frame and so outlives the window.
  page.SetSheet(sheet.get());
  page.Find(u"CIRCLE_BlockXY")->text = u"G17\r\n\r\nG2 [FEEDRATE_CODE]\r\n";
  page.Find(u"CIRCLE_Format")->integer = 1;
  page.Find(u"CIRCLE_LimitAngle")->real = 90.0;
  wxFrame frame(nullptr, wxID_ANY, "kinds");
  auto* window = new CPWRPageWindow(&frame, *sheet, page, 0);
  // Called by hand, as there is no sheet window here to make the page active.
  window->OnSetActive();
  EXPECT_EQ(sheet->ModifiedCount(), 0);
  // The middle line of the block is empty and goes, the carriage returns go with it, and the code
  // in the last line is replaced by its sample value.
  EXPECT_EQ(Text(window->Control(2)), "G17\nG2 " + Sample(*sheet, u"[FEEDRATE_CODE]") + "\n") << "blank lines dropped";
  EXPECT_TRUE(dynamic_cast<wxRadioButton*>(window->Control(4))->GetValue());
  EXPECT_TRUE(window->Control(6)->IsEnabled());

  auto* first = dynamic_cast<wxRadioButton*>(window->Control(3));
  first->SetValue(true);
  wxCommandEvent chosen(wxEVT_RADIOBUTTON, 3);
  chosen.SetEventObject(first);
  first->ProcessWindowEvent(chosen);
  EXPECT_EQ(page.Find(u"CIRCLE_Format")->integer, 0);
  EXPECT_EQ(sheet->ModifiedCount(), 1);
  EXPECT_FALSE(window->Control(6)->IsEnabled());
  // The same event a second time: the field already holds 0, so the page must compare values and
  // not count events.
  first->ProcessWindowEvent(chosen);
  EXPECT_EQ(sheet->ModifiedCount(), 1) << "the same button again changes nothing";

  auto* modal = dynamic_cast<wxCheckBox*>(window->Control(5));
  // The click is sent while the box still has its old value, and this control is marked to count
  // on a change alone.
  wxCommandEvent clicked(wxEVT_CHECKBOX, 5);
  clicked.SetEventObject(modal);
  modal->ProcessWindowEvent(clicked);
  EXPECT_EQ(sheet->ModifiedCount(), 1) << "a box whose value stayed counts no change";
  modal->SetValue(true);
  modal->ProcessWindowEvent(clicked);
  EXPECT_EQ(sheet->ModifiedCount(), 2);

  Spin(window->Control(7), false);
  EXPECT_EQ(Text(window->Control(6)), "89");
  // Typing may go down to 0, so 0.5 is accepted, and a step up from it gives 1.5. A step down from
  // there would give 0.5 again, but the spin button stops at 1, and the second step stays there.
  dynamic_cast<wxTextCtrl*>(window->Control(6))->SetValue("0.5");
  Spin(window->Control(7), true);
  EXPECT_EQ(Text(window->Control(6)), "1.5");
  Spin(window->Control(7), false);
  Spin(window->Control(7), false);
  EXPECT_EQ(Text(window->Control(6)), "1") << "never below the smallest value";

  auto* block = dynamic_cast<CMyEdit*>(window->Control(1));
  block->SetValue("G1 X");
  // Positions 3 to 4 cover the X in "G1 X", so the variable takes its place.
  block->SetSelection(3, 4);
  block->ReplaceSelection(u"[FEEDRATE]");
  EXPECT_EQ(page.Find(u"CIRCLE_BlockXY")->text, u"G1 [FEEDRATE]") << "the selection is replaced";
  // Undoing brings back the replaced X as well as removing the variable, and the page's field
  // follows.
  block->UndoInsertion();
  EXPECT_EQ(page.Find(u"CIRCLE_BlockXY")->text, u"G1 X");
  block->ReplaceSelection(u"[FEEDRATE]");
  // A further edit after the insertion. Undoing past it would work on a text that has changed
  // since, so the undo is withdrawn.
  block->AppendText(" Y");
  EXPECT_FALSE(block->CanUndoInsertion()) << "typed after it, the insertion is no longer the last edit";
  EXPECT_TRUE(page.IsReady());
  // Deleted here, ahead of its frame, so that the page can be checked after its window has gone.
  delete window;
  EXPECT_FALSE(page.IsReady()) << "without a window no change counts";
}

TEST(PageWindows, ACodeLongerThanItsLimitIsShownWholeAndReported) {
  auto sheet = FactorySheet(kFeedRatePage);
  const std::u16string longCode(40, u'F');
  // 40 characters, 9 more than the limit of 31, put straight into the field, where no edit can
  // hold them back.
  sheet->FeedRate().Find(u"FEEDRATE_Code")->text = longCode;
  wxFrame frame(nullptr, wxID_ANY, "limits");
  auto* window = new CPWRPageWindow(&frame, *sheet, sheet->FeedRate(), kFeedRatePage);
  window->OnSetActive();
  EXPECT_EQ(Text(window->Control(1076)), std::string(40, 'F'));
  BoxRecorder boxes;
  // With true the controls are read into the page. The length check fails, so the call returns
  // false and the field keeps its text.
  EXPECT_FALSE(window->UpdateData(true));
  ASSERT_EQ(boxes.boxes.size(), 1u);
  EXPECT_EQ(boxes.boxes[0].text, u"Bitte geben Sie nicht mehr als 31 Zeichen ein.");
  EXPECT_EQ(sheet->FeedRate().Find(u"FEEDRATE_Code")->text, longCode) << "nothing is lost";
  delete window;
}

TEST(PageWindows, AListOfFewVariablesShrinksAndEscapeInsertsNothing) {
  POSTVARTABLE_t* table = nullptr;
  ASSERT_EQ(TabCreate(&table), 0);
  // Added out of order, so that [A] in the first row shows that the dialog sorts.
  for (const char16_t* name : {u"[Z]", u"[A]", u"[M]"}) {
    POSTVAR_t var{};
    // The length leaves out the terminating zero, so one more is copied to bring it along.
    std::char_traits<char16_t>::copy(var.Keyword, name, std::char_traits<char16_t>::length(name) + 1);
    TabSetString(&var, u"text");
    ASSERT_EQ(TabAdd(table, &var), 0);
  }
  wxFrame frame(nullptr, wxID_ANY, "list");
  auto* block = new CMyEdit(&frame, 1);
  // ChangeValue sets the text without a text event; this edit has no page behind it.
  block->ChangeValue("G1");
  CVariablesListDlg dialog(nullptr);
  dialog.SetVariableTable(&table);
  dialog.SetTargetEdit(block);
  // The height before the dialog is shown. It shrinks to its rows on the way up, so the step below
  // measures again once it is open.
  const int fullHeight = dialog.GetClientSize().y;
  int shownHeight = 0;
  std::string firstRow;
  Later later(600, [&]() {
    shownHeight = dialog.GetClientSize().y;
    firstRow = dialog.List()->GetItemText(0).utf8_string();
    // Escape goes to the dialog itself as a key hook event and must end it with wxID_CANCEL,
    // leaving the edit's text alone.
    wxKeyEvent escape(wxEVT_CHAR_HOOK);
    escape.m_keyCode = WXK_ESCAPE;
    escape.SetEventObject(&dialog);
    dialog.ProcessWindowEvent(escape);
  });
  EXPECT_EQ(dialog.ShowModal(), wxID_CANCEL);
  EXPECT_LT(shownHeight, fullHeight / 2) << "three rows need less than the full height";
  EXPECT_GT(shownHeight, 0);
  EXPECT_EQ(firstRow, "[A]");
  EXPECT_EQ(block->GetValue(), "G1");
  TabDestroy(&table);
}

TEST(PageWindows, NumbersReadFromAWindowsText) {
  wxFrame frame(nullptr, wxID_ANY, "numbers");
  auto* edit = new CDecimalEdit(&frame, wxID_ANY, "");
  struct Case {
    const char* text;
    double number;
    int32_t whole;
    int complete;
  };
  // The number at the start counts and the rest is passed over. Whole numbers are cut towards
  // zero, so -3.9 gives -3, and 1e20 is held at INT32_MAX. A lone minus and an empty text read as
  // 0 but are not complete.
  const std::vector<Case> cases = {{"12.7abc", 12.7, 12, 1}, {"-3.9", -3.9, -3, 1},        {"-", 0.0, 0, 0},
                                   {"", 0.0, 0, 0},          {"1e20", 1e20, INT32_MAX, 1}, {".5", 0.5, 0, 1}};
  for (const Case& c : cases) {
    edit->ChangeValue(c.text);
    EXPECT_DOUBLE_EQ(GetWindowDouble(edit), c.number) << c.text;
    EXPECT_FLOAT_EQ(GetWindowFloat(edit), static_cast<float>(c.number)) << c.text;
    EXPECT_EQ(GetWindowInt(edit), c.whole) << c.text;
    EXPECT_EQ(IsWindowNumberComplete(edit), c.complete) << c.text;
  }
  // A missing window reads as 0, so callers need no check of their own.
  EXPECT_EQ(GetWindowDouble(nullptr), 0.0);
}

}  // namespace
