// Real windows under a virtual display: the sheet on a fixture definition,
// the browser on a folder, Save As, the splash, help and the progress host.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <clocale>
#include <cstdio>
#include <cstdlib>
#include <functional>

#include <wx/app.h>
#include <wx/button.h>
#include <wx/filesys.h>
#include <wx/fs_zip.h>
#include <wx/generic/msgdlgg.h>
#include <wx/html/helpdata.h>
#include <wx/html/helpdlg.h>
#include <wx/html/helpwnd.h>
#include <wx/html/htmlwin.h>
#include <wx/intl.h>
#include <wx/listbox.h>
#include <wx/textctrl.h>
#include <wx/timer.h>
#include <wx/treectrl.h>
#include <wx/uiaction.h>

#include "appbase.h"
#include "applocale.h"
#include "attachformwnd.h"
#include "editor_fixture.h"
#include "gui_fixture.h"
#include "langlib.h"
#include "progress.h"
#include "progresshost.h"
#include "pwrpropertysheet.h"
#include "pwrselectdialog.h"
#include "pwrselectwindow.h"
#include "pwrsheetwindow.h"
#include "pwrstartup.h"
#include "restable.h"
#include "splashwnd.h"
#include "wxtext.h"

namespace {

using namespace editortest;

TEST(EditorWindows, SheetOnAFixtureShowsTitleAndSaveAsRenamesIt) {
  ScratchDir dir;
  const std::u16string path = U16(dir.Copy("v16.spm"));
  std::u16string titleSeen, titleAfter;
  bool saveEnabled = true;
  int pageCount = 0;
  // Set up before PwrRunStartup, which does not return while the sheet is up. The function
  // therefore has to close the sheet itself, and it copies what it sees to locals, because the
  // window is no longer there when the checks run.
  Later later(1500, [&]() {
    auto* window = FindTop<CPWRSheetWindow>();
    ASSERT_NE(window, nullptr);
    titleSeen = WxToU16(window->GetTitle());
    saveEnabled = window->OkButton()->IsEnabled();
    pageCount = window->PageCount();
    window->SetActivePage(4);
    Screenshot("sheet.png");
    // The answer has no extension, yet the title and the file on disk must end in ".spm", so
    // saving has to add it. The recorder must exist before Apply is pressed, or a real file dialog
    // would wait for a user.
    FileDialogRecorder dialog(U16(dir.Path() / "renamed"));
    wxCommandEvent apply(wxEVT_BUTTON, wxID_APPLY);
    apply.SetEventObject(window->ApplyButton());
    // ProcessWindowEvent runs the handler before it returns, so the new title can be read on the
    // next line.
    window->ApplyButton()->ProcessWindowEvent(apply);
    titleAfter = WxToU16(window->GetTitle());
    wxCommandEvent cancel(wxEVT_BUTTON, wxID_CANCEL);
    cancel.SetEventObject(window->CancelButton());
    window->CancelButton()->ProcessWindowEvent(cancel);
  });
  // Answers a message box, should one come up, so that the run cannot hang on it; the last check
  // then wants none recorded.
  BoxRecorder boxes;
  EXPECT_EQ(PwrRunStartup(path), STARTUP_SHEET);
  // The title shows the full path of a file given at the start, but just the file name after Save
  // As.
  EXPECT_EQ(titleSeen, u"Postwright   " + path);
  EXPECT_FALSE(saveEnabled);
  EXPECT_EQ(pageCount, 15);
  EXPECT_EQ(titleAfter, u"Postwright   renamed.spm");
  EXPECT_TRUE(std::filesystem::exists(dir.Path() / "renamed.spm"));
  EXPECT_TRUE(boxes.boxes.empty()) << "closing without edits asks nothing";
}

// Without a file on the command line the browser lists the program's folder.
TEST(EditorWindows, BrowserListsTheFolderAndShowsTheSplashFirst) {
  const std::filesystem::path programFolder = std::filesystem::path(TextConvWideToUtf8(AppProgramFolder()));
  // The files go into the program's own folder because that is what the browser lists when it gets
  // no path. The second name checks that an upper-case extension is accepted and that the list
  // keeps the case of the name.
  const std::vector<std::filesystem::path> made = {programFolder / "guitest_mill.spm",
                                                   programFolder / "GUITEST_LATHE.SPM"};
  for (const auto& path : made)
    std::filesystem::copy_file(DataDir() / "v16.spm", path, std::filesystem::copy_options::overwrite_existing);
  // The temporary stream closes at the end of the statement, so the file is complete before the
  // browser looks. Its extension must keep it out of the list.
  std::ofstream(programFolder / "guitest_notes.txt") << "x";
  std::vector<std::u16string> listed;
  std::u16string pathShown, pathSelected;
  bool splashGone = false;
  Later later(1800, [&]() {
    auto* window = FindTop<CPWRSelectWindow>();
    ASSERT_NE(window, nullptr);
    for (const wxString& item : window->List()->GetStrings()) listed.push_back(WxToU16(item));
    pathShown = WxToU16(window->PathEdit()->GetValue());
    splashGone = CSplashWnd::s_pSplashWnd == nullptr;
    Screenshot("browser.png");
    const int mill = window->List()->FindString("guitest_mill", true);
    ASSERT_NE(mill, wxNOT_FOUND);
    window->List()->SetSelection(mill);
    // SetSelection raises no event in wxWidgets, so the selection event is sent by hand; without
    // it the path edit would still show the folder.
    wxCommandEvent select(wxEVT_LISTBOX, window->List()->GetId());
    select.SetEventObject(window->List());
    select.SetInt(mill);
    window->List()->ProcessWindowEvent(select);
    pathSelected = WxToU16(window->PathEdit()->GetValue());
    wxCommandEvent close(wxEVT_BUTTON, wxID_OK);
    window->FindWindow(wxID_OK)->ProcessWindowEvent(close);
  });
  EXPECT_EQ(PwrRunStartup(u""), STARTUP_BROWSER);
  // The files stay until the browser has closed, and go before the checks so that a failed one
  // leaves nothing in the program's folder.
  for (const auto& path : made) std::filesystem::remove(path);
  std::filesystem::remove(programFolder / "guitest_notes.txt");
  const auto has = [&](const char16_t* title) {
    return std::find(listed.begin(), listed.end(), title) != listed.end();
  };
  EXPECT_TRUE(has(u"guitest_mill"));
  EXPECT_TRUE(has(u"GUITEST_LATHE"));
  EXPECT_FALSE(has(u"guitest_notes"));
  EXPECT_EQ(pathShown, AppProgramFolder());
  // The folder text ends with its separator, as the file name is joined to it directly.
  EXPECT_EQ(pathSelected, AppProgramFolder() + u"guitest_mill.spm");
  EXPECT_TRUE(splashGone) << "the splash timer removes it";
}

// The program itself, started on a definition, stays up with its sheet.
TEST(EditorWindows, ProgramStartsOnADefinition) {
  ScratchDir dir;
  const auto path = dir.Copy("v16.spm");
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    // execl returns only on failure. _exit then ends the child at once, without running the test
    // program's own exit handlers a second time in the copy.
    execl(TX_TEST_PROGRAM, TX_TEST_PROGRAM, path.c_str(), static_cast<char*>(nullptr));
    _exit(127);
  }
  int status = 0;
  pid_t done = 0;
  // Waits up to 60 times 50 ms, three seconds in all. With WNOHANG waitpid gives 0 while the child
  // still runs, so a 0 left at the end is the wanted result.
  for (int i = 0; i < 60 && done == 0; ++i) {
    wxMilliSleep(50);
    done = waitpid(child, &status, WNOHANG);
  }
  EXPECT_EQ(done, 0) << "the program ended by itself";
  Screenshot("program.png");
  // A child already collected by waitpid must not be signalled, since its number may belong to
  // another process by then. One still running is ended and collected here, so none stays behind.
  if (done == 0) {
    kill(child, SIGTERM);
    waitpid(child, &status, 0);
  }
}

// A page with a block edit and a number edit, as the definition pages bind them.
class ExchangePage : public PlatformPage {
 public:
  explicit ExchangePage(wxWindow* parent) : PlatformPage(parent, u"Test", 999) {
    block = new wxTextCtrl(this, wxID_ANY, "", wxDefaultPosition, wxSize(200, 80), wxTE_MULTILINE);
    places = new wxTextCtrl(this, wxID_ANY, "");
    // Counts text events from both controls, which lets the test prove that filling them from the
    // members raises none.
    block->Bind(wxEVT_TEXT, [this](wxCommandEvent&) { ++changeEvents; });
    places->Bind(wxEVT_TEXT, [this](wxCommandEvent&) { ++changeEvents; });
  }
  // Serves both directions: UpdateData(false) fills the controls from the members,
  // UpdateData(true) takes the controls' values into the members. The number is held to 0 to 8.
  void DoDataExchange(DataExchange_t& dx) override {
    DdxText(dx, block, blockText);
    DdxInt(dx, places, decimalPlaces, 0, 8);
  }
  wxTextCtrl* block;
  wxTextCtrl* places;
  std::u16string blockText = u"G00 X1\r\n\r\nG01 Y2\r\n";
  int32_t decimalPlaces = 3;
  int changeEvents = 0;
};

TEST(EditorWindows, PageExchangeConvertsLineEndsAndChecksRanges) {
  wxFrame frame(nullptr, wxID_ANY, "exchange");
  auto* page = new ExchangePage(&frame);
  ASSERT_TRUE(page->UpdateData(false));
  EXPECT_EQ(page->changeEvents, 0) << "the program filling controls raises no change";
  // The member keeps "\r\n" and the control "\n". The empty line in the middle and the line end at
  // the close both survive the conversion.
  EXPECT_EQ(page->block->GetValue(), "G00 X1\n\nG01 Y2\n");
  EXPECT_EQ(page->places->GetValue(), "3");

  page->block->ChangeValue("A\nB");
  page->places->ChangeValue("5");
  ASSERT_TRUE(page->UpdateData(true));
  EXPECT_EQ(page->blockText, u"A\r\nB");
  EXPECT_EQ(page->decimalPlaces, 5);

  BoxRecorder boxes;
  // 9 is one above the upper limit. The exchange must fail with a single message and leave the 5
  // taken before.
  page->places->ChangeValue("9");
  EXPECT_FALSE(page->UpdateData(true));
  EXPECT_EQ(page->decimalPlaces, 5) << "a value out of range is not taken";
  ASSERT_EQ(boxes.boxes.size(), 1u);
  EXPECT_EQ(boxes.boxes[0].text, u"Bitte geben Sie eine ganze Zahl zwischen 0 und 8 ein.");
}

// Takes the place of running a sheet: it counts the call and answers IDOK, so the test learns that
// a definition was opened without a second window coming up.
int32_t g_sheetsRun = 0;
int32_t CountSheet(CPWRPropertySheet&) { return ++g_sheetsRun, IDOK; }

TEST(EditorWindows, EnterInTheListOpensTheSelectedDefinition) {
  ScratchDir dir;
  dir.Copy("v16.spm", "mill.spm");
  CPWRSelectDialog browser;
  browser.m_strFolder = U16(dir.Path());
  // The runner is static and outlives this browser, so it is set back to null after DoModal,
  // before the test can be skipped.
  CPWRSelectDialog::s_pSheetRunner = CountSheet;
  g_sheetsRun = 0;
  bool listHadFocus = false;
  Later later(1800, [&]() {
    auto* window = FindTop<CPWRSelectWindow>();
    ASSERT_NE(window, nullptr);
    // The folder holds one definition, so it is entry 0. Selecting it in the list raises no event,
    // and the browser object is told separately through SelectEntry and OnSelChangeList.
    window->List()->SetSelection(0);
    browser.SelectEntry(0);
    browser.OnSelChangeList();
    window->List()->SetFocus();
    wxYield();
    listHadFocus = wxWindow::FindFocus() == window->List();
    // The key goes to the window as a char hook, the event wxWidgets sends ahead of normal key
    // handling. The handler has to see that the list has the focus and open the entry; OnOK
    // afterwards ends the browser.
    wxKeyEvent enter(wxEVT_CHAR_HOOK);
    enter.m_keyCode = WXK_RETURN;
    enter.SetEventObject(window->List());
    window->ProcessWindowEvent(enter);
    browser.OnOK();
  });
  browser.DoModal();
  CPWRSelectDialog::s_pSheetRunner = nullptr;
  if (!listHadFocus) GTEST_SKIP() << "the display gave the list no focus";
  EXPECT_EQ(g_sheetsRun, 1);
}

TEST(EditorWindows, LanguageLibraryReplacesThePictureAndTheTexts) {
  void* library = LangLibraryLoad("TST", TX_TEST_LANGLIB_DIR);
  ASSERT_NE(library, nullptr);
  // While the library is loaded its own 3 by 2 picture must win over the built-in one of 503 by
  // 353, which has to come back once the library is freed.
  EXPECT_EQ(CSplashWnd::LoadSplashBitmap().GetSize(), wxSize(3, 2));
  wxBitmap missing;
  EXPECT_FALSE(ResLoadBitmap(134, missing));
  CPWRSelectDialog browser;
  CPWRSelectWindow window(nullptr, browser);
  // The window is built while the library is loaded, so its title is taken from there.
  EXPECT_EQ(window.GetTitle(), "Post processor file browser");
  CSplashWnd::Hide();
  LangLibraryFree(library);
  EXPECT_EQ(CSplashWnd::LoadSplashBitmap().GetSize(), wxSize(503, 353));
}

TEST(EditorWindows, SplashShowsOnceAndItsTimerRemovesIt) {
  const wxBitmap picture = CSplashWnd::LoadSplashBitmap();
  EXPECT_EQ(picture.GetSize(), wxSize(503, 353));
  // Runs just when a folder for pictures is set. The loop lasts about 300 ms, well inside the
  // display time of 2000 ms, so the splash is still up when the screenshot is taken.
  if (const char* folder = std::getenv("TX_ARTEFACT_DIR")) {
    std::filesystem::create_directories(folder);
    picture.SaveFile(wxString(folder) + "/splash_picture.png", wxBITMAP_TYPE_PNG);
    CSplashWnd::SetEnabled(1);
    CSplashWnd::SetDisplayTime(2000);
    CSplashWnd::Show(nullptr);
    for (int i = 0; i < 30; ++i) {
      wxMilliSleep(10);
      wxTheApp->Yield(true);
    }
    Screenshot("splash.png");
    CSplashWnd::Hide();
  }
  CSplashWnd::SetEnabled(1);
  // A display time of 1 ms makes the removal quick, yet the checks up to the loop still find the
  // splash: the test handles no events before then, and a timer needs them to fire. The loop
  // allows about two seconds.
  CSplashWnd::SetDisplayTime(1);
  CSplashWnd::Show(nullptr);
  CSplashWnd* first = CSplashWnd::s_pSplashWnd;
  ASSERT_NE(first, nullptr);
  EXPECT_TRUE(first->IsShown());
  EXPECT_EQ(first->GetClientSize(), wxSize(503, 353)) << "the window takes the picture's size";
  CSplashWnd::Show(nullptr);
  EXPECT_EQ(CSplashWnd::s_pSplashWnd, first) << "one splash only";
  for (int i = 0; i < 200 && CSplashWnd::s_pSplashWnd; ++i) {
    wxMilliSleep(10);
    wxTheApp->Yield(true);
  }
  EXPECT_EQ(CSplashWnd::s_pSplashWnd, nullptr);
  EXPECT_FALSE(CSplashWnd::FilterAppMessage(wxEVT_RIGHT_DOWN)) << "no splash, nothing consumed";
  // With 5000 ms the timer cannot be what removes the splash here, so its end must come from the
  // right click, which is also reported as consumed.
  CSplashWnd::SetDisplayTime(5000);
  CSplashWnd::Show(nullptr);
  EXPECT_TRUE(CSplashWnd::FilterAppMessage(wxEVT_RIGHT_DOWN));
  EXPECT_EQ(CSplashWnd::s_pSplashWnd, nullptr);
  CSplashWnd::SetEnabled(0);
  CSplashWnd::Show(nullptr);
  EXPECT_EQ(CSplashWnd::s_pSplashWnd, nullptr);
  wxTheApp->Yield(true);
}

TEST(EditorWindows, AttachDialogMovesItsControlsWithItsSize) {
  CAttachDialog dialog(nullptr, "attach", wxSize(400, 300));
  // The client size has to be set before InitAttachForm, so that the distances to the form's sides
  // are measured from 400 by 300.
  dialog.SetClientSize(400, 300);
  auto* edit = new wxTextCtrl(&dialog, 501, "", wxPoint(10, 10), wxSize(300, 30));
  auto* button = new wxTextCtrl(&dialog, 502, "", wxPoint(320, 10), wxSize(70, 30));
  dialog.InitAttachForm();
  ASSERT_TRUE(dialog.Attach(502, ATTR_RIGHT_KIND, ATTACH_FORM, ATTR_LEFT_KIND, ATTACH_FREE, ATTR_END));
  ASSERT_TRUE(dialog.Attach(501, ATTR_LEFT_KIND, ATTACH_FORM, ATTR_RIGHT_KIND, ATTACH_ADJACENT, ATTR_RIGHT_CONTROL, 502,
                            ATTR_END));
  ASSERT_TRUE(dialog.Prepare());
  EXPECT_EQ(edit->GetRect(), wxRect(10, 10, 300, 30));
  // The class must be named because wxWindow has a Layout of its own. At width 600 the button
  // keeps its distance of 10 to the right side and its width of 70: right edge 590, left 520. The
  // edit keeps the gap of 10 before the button, so it ends at 510 and is 500 wide.
  ASSERT_TRUE(dialog.CAttachFormWndHelper::Layout(600, 300));
  EXPECT_EQ(button->GetRect(), wxRect(520, 10, 70, 30));
  EXPECT_EQ(edit->GetRect(), wxRect(10, 10, 500, 30));
}

TEST(EditorWindows, HelpBookMapsEveryDialogNumber) {
  // The book is a zip archive, so the handler must be registered before AddBook can open it.
  // wxFileSystem takes ownership of the handler.
  wxFileSystem::AddHandler(new wxZipFSHandler);
  wxHtmlHelpData data;
  ASSERT_TRUE(data.AddBook(wxString(TX_TEST_HELP_DIR) + "/PWR_2023_OnLineHelp.htb"));
  const std::vector<std::pair<int, const char*>> pages = {
      {107, "general.html"}, {109, "spindle.html"},   {110, "feedrate.html"}, {132, "browser.html"},
      {135, "cycles.html"},  {136, "variables.html"}, {16, "startfile.html"}};
  for (const auto& [number, page] : pages) {
    const wxString found = data.FindPageById(number);
    EXPECT_TRUE(found.EndsWith(page)) << number << " " << found;
  }
  // Every page of the sheet opens at its own topic, which contents and index
  // list; the cycle kinds stand under the Cycles page in the contents.
  auto sheet = FactorySheet(0);
  // The item of a page, given by its file or its full path in the book.
  const auto listed = [](const wxHtmlHelpDataItems& items, const wxString& page) {
    for (size_t i = 0; i < items.size(); ++i) {
      // An item without a page is passed over, since an empty text is a suffix of any other and
      // would match at once. Comparing the end lets "cycles.html" and a full path in the book find
      // the same item.
      if (!items[i].page.empty() && page.EndsWith(items[i].page)) {
        // The pointer leads into the help data's own array, so it is good for as long as data
        // lives. The cast gives both returns one type, which the lambda needs.
        return static_cast<const wxHtmlHelpDataItem*>(&items[i]);
      }
    }
    return static_cast<const wxHtmlHelpDataItem*>(nullptr);
  };
  for (CPWRPage* page : sheet->Pages()) {
    const wxString found = data.FindPageById(page->DialogId());
    ASSERT_FALSE(found.empty()) << page->DialogId();
    EXPECT_NE(listed(data.GetContentsArray(), found), nullptr) << found;
    EXPECT_NE(listed(data.GetIndexArray(), found), nullptr) << found;
  }
  const wxHtmlHelpDataItem* cycles = listed(data.GetContentsArray(), "cycles.html");
  ASSERT_NE(cycles, nullptr);
  int kinds = 0;
  const wxHtmlHelpDataItems& contents = data.GetContentsArray();
  for (size_t i = 0; i < contents.size(); ++i) {
    const wxHtmlHelpDataItem& item = contents[i];
    // Parents are compared by address, so the Cycles item has to come from this same contents
    // array. The children must stand in the order of CycleNames, as kinds is both their count and
    // the index of the next name.
    if (item.parent == cycles) {
      EXPECT_TRUE(
          WxToU16(item.name).starts_with(WxToU16(WxText(sheet->Cycles().CycleNames()[kinds]).Strip(wxString::both))))
          << item.name;
      ++kinds;
    }
  }
  EXPECT_EQ(kinds, PPCYCLES_KIND_COUNT);
}

TEST(EditorWindows, HelpWindowOpensAtTheContext) {
  const std::u16string helpPath = U16(std::filesystem::path(TX_TEST_HELP_DIR) / "PWR_2023_OnLineHelp.chm");
  EXPECT_TRUE(HelpShowContext(helpPath, 109));
  // Half a second of event handling lets the help window load and draw its page before the picture
  // is taken.
  for (int i = 0; i < 50; ++i) {
    wxMilliSleep(10);
    wxTheApp->Yield(true);
  }
  Screenshot("help.png");
  // A book that does not exist is reported as false, even with another one already open.
  EXPECT_FALSE(HelpShowContext(U16(std::filesystem::path(TX_TEST_HELP_DIR) / "missing.chm"), 109));
  HelpShutdown();
  wxTheApp->Yield(true);
}

// A real click (through the display, as a user's) at the middle of a rectangle
// of a window's client area.
void ClickThroughTheDisplay(wxWindow* window, const wxRect& rect) {
  // The rectangle is in client coordinates, while the pointer moves in screen coordinates.
  // Settling after the move lets the window see the pointer arrive before the button goes down.
  wxUIActionSimulator input;
  input.MouseMove(window->ClientToScreen(rect.GetPosition() + wxPoint(rect.width / 2, rect.height / 2)));
  Settle();
  input.MouseClick();
  Settle();
}

// Looks through the items directly under the root and no deeper. Without a match it gives an
// invalid item, which the caller has to test with IsOk.
wxTreeItemId TreeItem(wxTreeCtrl* tree, const wxString& text) {
  wxTreeItemIdValue cookie;
  for (wxTreeItemId item = tree->GetFirstChild(tree->GetRootItem(), cookie); item.IsOk();
       item = tree->GetNextChild(tree->GetRootItem(), cookie)) {
    if (tree->GetItemText(item) == text) return item;
  }
  return {};
}

// Help is modeless: while it stays open beside the running sheet, clicks
// reach both the sheet's tree and the help window.
TEST(EditorWindows, HelpStaysOpenWhileTheSheetChangesPage) {
  const std::u16string helpPath = U16(std::filesystem::path(TX_TEST_HELP_DIR) / "PWR_2023_OnLineHelp.chm");
  auto sheet = FactorySheet(0);
  bool helpShown = false, helpStillShown = false;
  int32_t pageAfterClick = -1;
  int helpClicks = 0;
  Later later(1000, [&]() {
    auto* window = FindTop<CPWRSheetWindow>();
    ASSERT_NE(window, nullptr);
    EXPECT_TRUE(HelpShowContext(helpPath, 107));
    Settle();
    auto* help = FindTop<wxHtmlHelpDialog>();
    helpShown = help != nullptr;
    ASSERT_NE(help, nullptr);
    // Moved aside so that the help window does not cover the tree, where the second click must
    // land.
    help->Move(700, 0);
    // The page the help window shows counts the clicks it gets.
    wxWindow* content = nullptr;
    for (wxWindow* child : help->GetChildren()) {
      if (auto* helpWindow = dynamic_cast<wxHtmlHelpWindow*>(child)) content = helpWindow->GetHtmlWindow();
    }
    ASSERT_NE(content, nullptr);
    content->Bind(wxEVT_LEFT_DOWN, [&](wxMouseEvent& event) {
      ++helpClicks;
      // Skip passes the click on to the help page's own handling; the counter merely listens. It
      // is a local of the test, so help is shut down before the test ends.
      event.Skip();
    });
    Settle();
    ClickThroughTheDisplay(content, wxRect(content->GetClientSize()));

    wxTreeCtrl* tree = window->Tree();
    const wxTreeItemId motion = TreeItem(tree, "Motion");
    ASSERT_TRUE(motion.IsOk());
    wxRect item;
    // The last argument asks for the rectangle of the label alone, so the middle of it lies on the
    // text and not on empty space in the row.
    ASSERT_TRUE(tree->GetBoundingRect(motion, item, true));
    ClickThroughTheDisplay(tree, item);
    pageAfterClick = window->ActivePageIndex();
    helpStillShown = help->IsShown();
    Screenshot("help_beside_sheet.png");
    Click(window->CancelButton());
  });
  sheet->DoModal();
  HelpShutdown();
  wxTheApp->Yield(true);
  EXPECT_TRUE(helpShown);
  EXPECT_EQ(helpClicks, 1) << "the help window takes clicks";
  // The sheet starts on page 0, so 6 can only come from the click on "Motion".
  EXPECT_EQ(pageAfterClick, 6) << "the click in the tree reached the sheet";
  EXPECT_TRUE(helpStillShown) << "help stays open beside the sheet";
}

// The toolkit's own texts follow the desktop's language (German here, as
// the toolkit has a catalogue for it); numbers keep their ".".
TEST(EditorWindows, StockButtonsAndDialogsSpeakTheDesktopsLanguage) {
  // This call just asks whether the system has the locale. The process goes back to "C" at once,
  // and the environment variable then plays the part of the desktop's setting, so it has to be set
  // before AppUseDesktopLanguage.
  if (!std::setlocale(LC_ALL, "de_DE.UTF-8")) GTEST_SKIP() << "the system has no de_DE.UTF-8 locale";
  std::setlocale(LC_ALL, "C");
  setenv("LC_ALL", "de_DE.UTF-8", 1);
  wxString cancelLabel, dialogCancelLabel;
  char number[16] = "";
  {
    // The locale lasts to the end of this block and the previous one returns with it, so the
    // labels and the number are made and copied inside.
    wxLocale locale;
    EXPECT_TRUE(AppUseDesktopLanguage(locale));
    // Printed while German is in use: if the number format had changed as well, this would give
    // "2,5".
    std::snprintf(number, sizeof number, "%.1f", 2.5);
    wxFrame frame(nullptr, wxID_ANY, "stock");
    cancelLabel = (new wxButton(&frame, wxID_CANCEL))->GetLabelText();
    // The toolkit's own dialog, its buttons of its own.
    wxGenericMessageDialog box(nullptr, "Datei speichern?", "Postwright", wxOK | wxCANCEL);
    // Prepared before ShowModal, which blocks until EndModal is called from in here. The button's
    // label is read first, while the dialog is up.
    Later later(500, [&]() {
      if (auto* button = dynamic_cast<wxButton*>(box.FindWindow(wxID_CANCEL)))
        dialogCancelLabel = button->GetLabelText();
      Screenshot("stock_dialog.png");
      box.EndModal(wxID_CANCEL);
    });
    box.ShowModal();
  }
  unsetenv("LC_ALL");
  EXPECT_EQ(cancelLabel, "Abbrechen");
  EXPECT_EQ(dialogCancelLabel, "Abbrechen");
  EXPECT_STREQ(number, "2.5") << "numbers keep the point";
}

TEST(EditorWindows, ProgressMessagesBecomeEventsOfTheThreadWindow) {
  ProgressHostInstall();
  auto* frame = new wxFrame(nullptr, wxID_ANY, "progress");
  int received = 0;
  frame->Bind(EVT_PROGRESS_MESSAGE, [&](wxCommandEvent& event) {
    EXPECT_EQ(event.GetInt(), 0);
    EXPECT_EQ(event.GetExtraLong(), 0);
    ++received;
  });
  // The frame is registered for this thread before the progress starts, so the ticks have a window
  // to send their events to.
  ProgressRegisterThreadWindow(ProgressThreadKey(), frame);
  ProgressStart();
  ProgressTick();
  ProgressTick();
  ProgressTick();
  EXPECT_EQ(ProgressCheckAbort(), 0);
  ProgressFinish();
  // Three ticks give two events: the first sends none, and neither the start nor the finish adds
  // one.
  EXPECT_EQ(received, 2) << "from the second tick on";
  // The registration goes before the frame does, so no progress message can be sent to a destroyed
  // window. Destroy puts off the deletion of a frame, and the Yield gives it the chance to happen.
  ProgressUnregisterThreadWindow(ProgressThreadKey());
  ProgressHostRemove();
  frame->Destroy();
  wxTheApp->Yield(true);
}

}  // namespace
