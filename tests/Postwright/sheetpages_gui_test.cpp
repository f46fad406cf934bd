// The tree navigator and the Cycles, Spindle, Setup, Start/End, Tool Change,
// Misc, Cutter Compensation and Cut Motion pages on real windows under a
// virtual display: an edit on every page saved and compared with the
// expected file, cycle kinds chosen in the tree, and a screenshot of each page.
#include <gtest/gtest.h>

#include <wx/button.h>
#include <wx/checkbox.h>
#include <wx/spinbutt.h>
#include <wx/textctrl.h>

#include "editor_fixture.h"
#include "gui_fixture.h"
#include "ppcycles.h"
#include "pwr.h"
#include "pwrpagewindow.h"
#include "pwrstartup.h"
#include "wxtext.h"

namespace {

using namespace editortest;

// Zero-based page positions as SetActivePage takes them. They must follow the order in which the
// sheet adds its pages; positions that these tests do not use have no name.
enum PageIndex : int32_t {
  kGeneral = 0,
  kStartEnd = 1,
  kToolChange = 2,
  kSetup = 3,
  kSpindle = 4,
  kCutterComp = 10,
  kCutMotion = 11,
  kCycles = 12,
  kMisc = 13,
};

// A refused page change is reported but does not stop the test. The result is then the page that
// stayed active, or null if it is not a CPWRPageWindow.
CPWRPageWindow* ShowPage(CPWRSheetWindow* window, int32_t index) {
  EXPECT_TRUE(window->SetActivePage(index)) << index;
  return dynamic_cast<CPWRPageWindow*>(window->ActivePage());
}

// Gives null when the control is not a text control, which Type checks before writing.
wxTextCtrl* Edit(CPWRPageWindow* page, int32_t id) { return dynamic_cast<wxTextCtrl*>(page->Control(id)); }

// Reads without a null check, so the id must belong to a text control on this page.
std::string Text(CPWRPageWindow* page, int32_t id) { return Edit(page, id)->GetValue().utf8_string(); }

// Typing: the edit's text is replaced and its change event raised.
void Type(CPWRPageWindow* page, int32_t id, const char* text) {
  // ASSERT leaves only this helper, so the caller carries on with its next step after a failure.
  ASSERT_NE(Edit(page, id), nullptr) << id;
  Edit(page, id)->SetValue(wxString::FromUTF8(text));
}

void Tick(CPWRPageWindow* page, int32_t id, bool checked) {
  auto* box = dynamic_cast<wxCheckBox*>(page->Control(id));
  ASSERT_NE(box, nullptr) << id;
  // wxCheckBox::SetValue changes the box without raising an event, so the click event is built and
  // sent by hand below. Without it the page would not learn of the change.
  box->SetValue(checked);
  wxCommandEvent event(wxEVT_CHECKBOX, id);
  event.SetEventObject(box);
  event.SetInt(checked ? 1 : 0);
  box->ProcessWindowEvent(event);
}

// Searches only the direct children of the root by caption and returns an invalid id when there is
// none, so callers check IsOk.
wxTreeItemId CyclesItem(CPWRSheetWindow* window) {
  wxTreeCtrl* tree = window->Tree();
  wxTreeItemIdValue cookie;
  for (wxTreeItemId item = tree->GetFirstChild(tree->GetRootItem(), cookie); item.IsOk();
       item = tree->GetNextChild(tree->GetRootItem(), cookie)) {
    if (tree->GetItemText(item) == "Cycles") return item;
  }
  return {};
}

// Selects the child of "Cycles" at `position` (-1: the "Cycles" item itself) as a click would.
void SelectKind(CPWRSheetWindow* window, int32_t position) {
  wxTreeCtrl* tree = window->Tree();
  const wxTreeItemId cycles = CyclesItem(window);
  ASSERT_TRUE(cycles.IsOk());
  tree->Expand(cycles);
  wxTreeItemId item = cycles;
  wxTreeItemIdValue cookie;
  if (position >= 0) item = tree->GetFirstChild(cycles, cookie);
  // Starts from the first child and takes one step per position, so position 3 ends on the fourth
  // child, which is cycle kind 3. With -1 neither line moves, and the Cycles item itself stays
  // selected.
  for (int32_t i = 0; i < position && item.IsOk(); ++i) item = tree->GetNextChild(cycles, cookie);
  ASSERT_TRUE(item.IsOk()) << position;
  tree->SelectItem(item);
}

CPWRPageWindow* ActivePage(CPWRSheetWindow* window) { return dynamic_cast<CPWRPageWindow*>(window->ActivePage()); }

TEST(SheetPages, AnEditOnEveryPageIsSavedAsExpected) {
  ScratchDir dir;
  const auto path = dir.Copy("sheetpages_in.spm");
  BoxRecorder boxes;
  // These flags start with the opposite of what is expected at the end, so a callback that stops
  // early or never runs fails the test.
  bool saveAtOpen = true;
  std::string spindleExample, greyedCode, coordinateBlock;
  bool greyedEnabled = true, coordinateEnabled = true, leftMisc = false;
  // Set up before PwrRunStartup, because the lambda has to work the window while that call is
  // still inside the sheet. What it reads goes into the locals above and is checked after the call
  // returns.
  Later later(1500, [&]() {
    auto* window = FindTop<CPWRSheetWindow>();
    ASSERT_NE(window, nullptr);
    saveAtOpen = window->OkButton()->IsEnabled();

    Type(ShowPage(window, kStartEnd), 1002, "M30\nM02");

    CPWRPageWindow* page = ShowPage(window, kToolChange);
    Tick(page, 1175, true);
    Type(page, 1089, "T[TOOL_NUM] M06");

    Type(ShowPage(window, kSetup), 1218, "G10 L2 P1\nG54");

    page = ShowPage(window, kSpindle);
    // Control ids are unique only within a page: 1070 is typed into again on the Misc page below.
    Type(page, 1070, "SS");
    Click(page->Control(1141));
    spindleExample = Text(page, 1103);

    Type(ShowPage(window, kCutterComp), 1090, "G41 D[TOOL_NUM]");

    page = ShowPage(window, kCutMotion);
    Tick(page, 1169, true);
    Type(page, 1145, "M08");

    SelectKind(window, 3);
    page = ActivePage(window);
    ASSERT_EQ(window->ActivePageIndex(), kCycles);
    Type(page, PPCYCLES_CODE, "G83.1");
    Type(page, PPCYCLES_BLOCK, "G83 Z[Z] Q[Q]");
    // The Cycles page uses the same controls for every kind, so the kind selected last decides
    // where the typed text goes. The code and block of kind 3 must survive this switch to appear
    // in the saved file.
    SelectKind(window, 10);
    Type(page, PPCYCLES_BLOCK, "G84.2 Z[Z]");
    SelectKind(window, 34);
    Type(page, PPCYCLES_DEPTH_FACTOR, "12345.678");
    Tick(page, PPCYCLES_OPTIMIZE, false);
    coordinateBlock = Text(page, PPCYCLES_COORD_BLOCK);
    coordinateEnabled = page->Control(PPCYCLES_COORD_BLOCK)->IsEnabled();

    page = ShowPage(window, kMisc);
    Type(page, 1070, "M59");
    greyedCode = Text(page, 1145);
    greyedEnabled = page->Control(1145)->IsEnabled();
    // The greyed code is longer than an editable one may be: leaving still works.
    leftMisc = window->SetActivePage(kGeneral);

    // The first click saves and the second leaves the sheet. The save has to come first, and the
    // check that no box appeared shows that leaving afterwards asks nothing.
    Click(window->OkButton());
    Click(window->CancelButton());
  });
  EXPECT_EQ(PwrRunStartup(U16(path)), STARTUP_SHEET);
  EXPECT_FALSE(saveAtOpen);
  EXPECT_TRUE(boxes.boxes.empty()) << TextConvWideToUtf8(boxes.boxes.empty() ? u"" : boxes.boxes[0].text);
  EXPECT_EQ(spindleExample, "SS100.{M03/M04}(SPINDEL)\n") << "the example of the Standard block";
  EXPECT_EQ(coordinateBlock, "");
  EXPECT_FALSE(coordinateEnabled);
  EXPECT_EQ(greyedCode, "G43 H[TOOL_NUM] (LAENGENKORREKTUR AN)");
  EXPECT_FALSE(greyedEnabled);
  EXPECT_TRUE(leftMisc);
  // Compares the whole file, so a change in a field that was not edited fails as well.
  EXPECT_EQ(ReadFile(path), ReadFile(DataDir() / "sheetpages_expected.spm"));

  // Reopened, the record holds what was typed.
  CPWRPropertySheet reopened(u"reopened");
  reopened.AddPages();
  reopened.SetFilePath(U16(path));
  ASSERT_TRUE(reopened.LoadFile());
  EXPECT_EQ(reopened.Definition()->CYCLES_ScaleFactorThreadFirstDepth, 12345.678);
  EXPECT_EQ(reopened.Definition()->TOOLCHANGE_OutputToolListAsComments, 1);
  // Loading fills the record, which is why the checks above read it directly. The pages have to be
  // filled from it before Find and KindBlock can be used.
  ASSERT_EQ(reopened.DefinitionToPages(), 0);
  // The typed line feed comes back as a carriage return and line feed, and the last line gains a
  // line end too.
  EXPECT_TRUE(reopened.Setup().Find(u"SETUP_Setup0Block")->text == u"G10 L2 P1\r\nG54\r\n");
  EXPECT_TRUE(reopened.Cycles().KindBlock(10).text == u"G84.2 Z[Z]\r\n");
}

TEST(SheetPages, TheCyclesPageFollowsTheTreeAndTheTreeItsItems) {
  auto sheet = FactorySheet(kGeneral);
  BoxRecorder boxes;
  struct Seen {
    int32_t page;
    std::string code;
    bool depthEnabled;
  };
  std::vector<Seen> seen;
  int collapsedWidth = 0, expandedWidth = 0, collapsedAgain = 0, pagesRight = 0, buttonsRight = 0;
  wxSize collapsedSheet, expandedSheet, collapsedSheetAgain;
  std::string typedBack;
  int32_t modifiedBefore = -1, modifiedAfter = -1;
  Later later(1200, [&]() {
    auto* window = FindTop<CPWRSheetWindow>();
    ASSERT_NE(window, nullptr);
    wxTreeCtrl* tree = window->Tree();
    const wxTreeItemId cycles = CyclesItem(window);
    ASSERT_TRUE(cycles.IsOk());
    // The false counts direct children only, so deeper levels would not be included.
    EXPECT_EQ(tree->GetChildrenCount(cycles, false), 41u);
    tree->Collapse(cycles);
    collapsedWidth = tree->GetSize().GetWidth();
    collapsedSheet = window->GetSize();
    tree->Expand(cycles);
    expandedWidth = tree->GetSize().GetWidth();
    expandedSheet = window->GetSize();

    // Notes the active page, the code shown and whether the depth factor can be edited, once for
    // each selection.
    const auto look = [&]() {
      CPWRPageWindow* page = ActivePage(window);
      seen.push_back(
          {window->ActivePageIndex(), Text(page, PPCYCLES_CODE), page->Control(PPCYCLES_DEPTH_FACTOR)->IsEnabled()});
    };
    modifiedBefore = sheet->ModifiedCount();
    // The -1 comes straight after 21 to show that selecting the Cycles item leaves kind 21 on the
    // page. The order must match the expected list below, which is compared entry by entry.
    for (int32_t position : {3, 14, 16, 18, 20, 21, -1, 34, 36, 37}) {
      SelectKind(window, position);
      look();
    }
    modifiedAfter = sheet->ModifiedCount();
    Screenshot("page_cycles.png");
    // Typed into kind 5, shown again after another kind.
    SelectKind(window, 5);
    Type(ActivePage(window), PPCYCLES_BLOCK, "G82 R[R]");
    // Going to another kind and back makes the page show kind 5 afresh, so the text read next is
    // the kept value and not just what was left in the control.
    SelectKind(window, 6);
    SelectKind(window, 5);
    typedBack = Text(ActivePage(window), PPCYCLES_BLOCK);
    tree->Collapse(cycles);
    collapsedAgain = tree->GetSize().GetWidth();
    collapsedSheetAgain = window->GetSize();
    pagesRight = window->ActivePage()->GetScreenRect().GetRight();
    buttonsRight = window->HelpButton()->GetScreenRect().GetRight();
    // The typing above counted as an edit; clearing the count lets Cancel leave an unmodified
    // sheet.
    sheet->ClearModified();
    Click(window->CancelButton());
  });
  // Returns once the lambda has cancelled the sheet, so the captured values are complete from here
  // on.
  sheet->DoModal();
  // Reads the codes from the sheet after the run. That is valid because the test typed into a
  // block, never into a code.
  const auto code = [&](int32_t kind) { return TextConvWideToUtf8(sheet->Cycles().KindCode(kind).text); };
  const std::vector<std::tuple<int32_t, std::string, bool>>
      expected = {{kCycles, code(3), false},  {kCycles, code(14), false}, {kCycles, code(16), false},
                  {kCycles, code(18), false}, {kCycles, code(20), false}, {kCycles, code(21), false},
                  {kCycles, code(21), false},  // the "Cycles" item keeps the kind
                  {kCycles, code(34), true},  {kCycles, code(36), true},  {kCycles, code(37), false}};
  // Must stop the test on a mismatch, since the loop uses one index for both lists.
  ASSERT_EQ(seen.size(), expected.size());
  for (size_t i = 0; i < seen.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(seen[i].page, std::get<0>(expected[i]));
    EXPECT_EQ(seen[i].code, std::get<1>(expected[i]));
    EXPECT_EQ(seen[i].depthEnabled, std::get<2>(expected[i]));
  }
  EXPECT_NE(code(14), code(16)) << "the factory codes tell kinds 14 and 16 apart";
  EXPECT_EQ(modifiedAfter, modifiedBefore) << "choosing a kind is no edit";
  EXPECT_EQ(typedBack, "G82 R[R]");
  EXPECT_GT(expandedWidth, collapsedWidth);
  EXPECT_EQ(collapsedAgain, collapsedWidth);
  // The sheet fits a 1024 x 768 screen collapsed, widens for the expanded
  // tree within the screen and narrows back, the pages reaching its right side.
  EXPECT_LE(collapsedSheet.GetWidth(), 1024);
  EXPECT_LE(collapsedSheet.GetHeight(), 768);
  EXPECT_GT(expandedSheet.GetWidth(), collapsedSheet.GetWidth());
  EXPECT_LE(expandedSheet.GetWidth(), wxGetClientDisplayRect().GetWidth());
  EXPECT_EQ(expandedSheet.GetHeight(), collapsedSheet.GetHeight());
  EXPECT_EQ(collapsedSheetAgain, collapsedSheet) << "no empty band after collapsing";
  // Allows the pages to end up to 20 pixels short of the Help button's right edge: 960 against 980
  // passes, 959 fails.
  EXPECT_GE(pagesRight + 20, buttonsRight) << "the pages fill the sheet";
}

// Rules seen on the windows, and a screenshot of each page.
TEST(SheetPages, RulesOnTheWindowsAndScreenshots) {
  auto sheet = FactorySheet(kSpindle);
  BoxRecorder boxes;
  bool zerosAtZero = true, zerosAtTwo = false, leftWithTooHigh = true, leftWithHighest = false;
  int32_t afterInertStandard = -1;
  size_t boxesForTooHigh = 0, boxesForMinus = 0;
  std::string spunFactor;
  size_t workOffsetLength = 0;
  Later later(1200, [&]() {
    auto* window = FindTop<CPWRSheetWindow>();
    ASSERT_NE(window, nullptr);
    CPWRPageWindow* page = ShowPage(window, kSpindle);
    // The value in 1051 decides whether 1164 can be edited: 0 greys it and 2 enables it.
    Type(page, 1051, "0");
    zerosAtZero = page->Control(1164)->IsEnabled();
    Type(page, 1051, "2");
    zerosAtTwo = page->Control(1164)->IsEnabled();
    Type(page, 1049, "1");
    // A spin step is simulated by sending the event to the spin button itself. One step up moves
    // the factor in 1049 by 0.0001, from 1 to 1.0001.
    wxSpinEvent up(wxEVT_SPIN_UP, 1050);
    up.SetEventObject(page->Control(1050));
    page->Control(1050)->ProcessWindowEvent(up);
    spunFactor = Text(page, 1049);
    Screenshot("page_spindle.png");
    // Tries both sides of the limit: 10000001 keeps the page from being left and raises a box,
    // while 10000000 is still accepted. After the refusal the Spindle page is still active, so the
    // same page pointer is typed into again.
    Type(page, 1068, "10000001");
    leftWithTooHigh = window->SetActivePage(kGeneral);
    boxesForTooHigh = boxes.boxes.size();
    Type(page, 1068, "10000000");
    leftWithHighest = window->SetActivePage(kGeneral);

    // A "-" in a cycle scale factor is refused at once.
    SelectKind(window, 0);
    // Counts from here, because the refused spindle value has already left boxes in the recorder.
    const size_t before = boxes.boxes.size();
    Type(ActivePage(window), 1145, "-");
    boxesForMinus = boxes.boxes.size() - before;
    // Puts a plain number back before moving to the next page, since an unacceptable value can
    // hold a page, as the spindle value did.
    Type(ActivePage(window), 1145, "1");

    const int32_t modified = sheet->ModifiedCount();
    page = ShowPage(window, kSetup);
    Click(page->FindWindow(1220));
    // Takes the difference, because the edits on the earlier pages have already raised the count.
    afterInertStandard = sheet->ModifiedCount() - modified;
    // Enters 1100 characters to go past the field's limit. The control must hold 1023 of them, and
    // the page value checked at the end must have the same length.
    Type(page, 1150, std::string(1100, 'W').c_str());
    workOffsetLength = Edit(page, 1150)->GetValue().length();
    Screenshot("page_setup.png");
    const std::vector<std::pair<int32_t, const char*>> shots = {{kStartEnd, "page_startend.png"},
                                                                {kToolChange, "page_toolchange.png"},
                                                                {kCutterComp, "page_cuttercomp.png"},
                                                                {kCutMotion, "page_cutmotion.png"},
                                                                {kMisc, "page_misc.png"}};
    for (const auto& [index, name] : shots) {
      ShowPage(window, index);
      Screenshot(name);
    }
    sheet->ClearModified();
    Click(window->CancelButton());
  });
  sheet->DoModal();
  EXPECT_FALSE(zerosAtZero);
  EXPECT_TRUE(zerosAtTwo);
  EXPECT_EQ(spunFactor, "1.0001");
  EXPECT_EQ(afterInertStandard, 0) << "the Setup page's Standard button does nothing";
  EXPECT_FALSE(leftWithTooHigh);
  EXPECT_GE(boxesForTooHigh, 1u);
  EXPECT_TRUE(leftWithHighest);
  EXPECT_EQ(boxesForMinus, 1u);
  EXPECT_EQ(workOffsetLength, 1023u);
  EXPECT_EQ(sheet->Setup().Find(u"SETUP_WorkOffsetBlock")->text.size(), 1023u);
}

}  // namespace
