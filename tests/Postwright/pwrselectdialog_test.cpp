/*
 * Exercises CPWRSelectDialog, which lists the definitions in a folder and opens the chosen one in
 * a property sheet. The fixture installs RecordSheet as the dialog's static sheet runner, so
 * OnEdit and OnBrowse load a real sheet and then hand it to the log instead of a window. A sheet
 * whose load is refused never reaches the runner, which makes an empty log the sign that nothing
 * was opened. Choosing an entry takes two steps: SelectEntry moves the selection, and
 * OnSelChangeList copies it into the title, file name and path that OnEdit works from.
 */
#include "pwrselectdialog.h"

#include <gtest/gtest.h>

#include "editor_fixture.h"
#include "pwrpropertysheet.h"
#include "splashwnd.h"

namespace {

using namespace editortest;

// Records the sheets the browser runs; a test may act inside the sheet.
struct SheetLog {
  std::vector<std::u16string> paths;
  std::vector<std::u16string> titles;
  // Runs while the sheet is still alive; when left empty, the sheet is just recorded.
  std::function<void(CPWRPropertySheet&)> during;
};
// The runner is a plain function without access to the fixture, so it finds the log through this
// pointer, which is set only while a test runs.
SheetLog* g_log = nullptr;

int32_t RecordSheet(CPWRPropertySheet& sheet) {
  // Path and title are recorded before the test's action runs, so a Save As inside the sheet does
  // not alter the entry.
  g_log->paths.push_back(sheet.FilePath());
  g_log->titles.push_back(sheet.Title());
  if (g_log->during) g_log->during(sheet);
  return IDOK;
}

class Browser : public ::testing::Test {
 protected:
  void SetUp() override {
    g_log = &log;
    CPWRSelectDialog::s_pSheetRunner = RecordSheet;
    std::filesystem::create_directory(dir.Path() / "posts");
    folder = dir.Path() / "posts";
    // The extensions differ in letter case on purpose: the listing must accept each of them, and
    // opening must keep the spelling found on disk.
    for (const char* name : {"mill.spm", "Lathe.SPM", "router.Spm"}) {
      std::filesystem::copy_file(DataDir() / "v16.spm", folder / name);
    }
    // None of these may be listed; "old.spmx" catches a match that checks just the start of the
    // extension.
    for (const char* name : {"old.spmx", "readme.txt", "noext"}) std::ofstream(folder / name) << "x";
    // A folder with a matching name is listed as well, so "archive" appears among the expected
    // entries.
    std::filesystem::create_directory(folder / "archive.spm");
  }
  void TearDown() override {
    // The runner and the pointer are static, so they are reset before the log they lead to is
    // destroyed and cannot affect a later test.
    CPWRSelectDialog::s_pSheetRunner = nullptr;
    g_log = nullptr;
  }
  ScratchDir dir;
  std::filesystem::path folder;
  SheetLog log;
};

TEST_F(Browser, ListsTheFolderDefinitionsByTitle) {
  CPWRSelectDialog browser;
  browser.m_strFolder = U16(folder);  // no separator at its end
  browser.OnInitDialog();
  EXPECT_EQ(CSplashWnd::s_bSplashEnabled, 1);
  EXPECT_EQ(CSplashWnd::s_nSplashTime, 1000);
  // The order ignores letter case: comparing character codes would put "Lathe" before "archive".
  const std::vector<std::u16string> expected = {u"archive", u"Lathe", u"mill", u"router"};
  EXPECT_EQ(browser.Entries(), expected);
  // The title is empty at start, so no entry is selected.
  EXPECT_EQ(browser.Selection(), -1);
  EXPECT_EQ(browser.m_strFilePath, U16(folder));

  browser.SelectEntry(2);
  browser.OnSelChangeList();
  EXPECT_EQ(browser.m_strTitle, u"mill");
  EXPECT_EQ(browser.m_strFileName, u"mill.spm");
  EXPECT_EQ(browser.m_strFilePath, U16(folder / "mill.spm")) << "joined with a separator";
  EXPECT_EQ(browser.m_strFolder, U16(folder)) << "selection never touches the folder";

  // Clearing the selection empties the title and file name, while the path shown stays at the last
  // file.
  browser.SelectEntry(-1);
  browser.OnSelChangeList();
  EXPECT_EQ(browser.m_strTitle, u"");
  EXPECT_EQ(browser.m_strFileName, u"");
  EXPECT_EQ(browser.m_strFilePath, U16(folder / "mill.spm"));

  // The listing is made anew each time; the title's entry is selected again.
  browser.m_strTitle = u"router";
  // Two refreshes in a row show that the list is cleared first; otherwise 4 entries would become
  // 8.
  browser.RefreshList();
  browser.RefreshList();
  EXPECT_EQ(browser.Entries().size(), 4u);
  EXPECT_EQ(browser.Selection(), 3);
  browser.OnOK();
  EXPECT_TRUE(browser.Entries().empty());
  EXPECT_TRUE(browser.m_bEnded);
}

TEST_F(Browser, MissingFolderGivesAnEmptyListAndShowsThePath) {
  CPWRSelectDialog browser;
  const std::u16string missing = U16(folder / "gone.spm");
  browser.m_strFolder = missing;
  browser.OnInitDialog();
  EXPECT_TRUE(browser.Entries().empty());
  // The folder text is shown as given even though nothing could be listed from it.
  EXPECT_EQ(browser.m_strFilePath, missing);
}

TEST_F(Browser, EmptyFolderMeansTheProgramFolder) {
  CPWRSelectDialog browser;
  browser.OnInitDialog();
  EXPECT_FALSE(browser.m_strProgramFolder.empty());
  EXPECT_EQ(browser.m_strFolder, browser.m_strProgramFolder);
}

TEST_F(Browser, EditOpensTheSelectedDefinition) {
  CPWRSelectDialog browser;
  browser.m_strFolder = U16(folder) + u"/";
  browser.OnInitDialog();
  {
    BoxRecorder boxes;
    // Without a title there is nothing to open, so the user is asked for a file name.
    browser.OnEdit();
    ASSERT_EQ(boxes.boxes.size(), 1u);
    EXPECT_EQ(boxes.boxes[0].text, u"Eingabe Dateiname.");
    EXPECT_EQ(boxes.boxes[0].title, u"Datei bearbeiten");
    EXPECT_EQ(boxes.boxes[0].icon, MSGBOX_ICON_WARNING);
  }
  // A title but no selected entry: nothing, without a message.
  browser.m_strTitle = u"mill";
  browser.m_strFileName = u"mill.spm";
  {
    BoxRecorder boxes;
    browser.OnEdit();
    EXPECT_TRUE(boxes.boxes.empty());
    EXPECT_TRUE(log.paths.empty());
  }
  browser.SelectEntry(2);
  browser.OnSelChangeList();
  // A double click does the same as Edit: one sheet opens for the selected entry.
  browser.OnDblClkList();
  ASSERT_EQ(log.paths.size(), 1u);
  EXPECT_EQ(log.paths[0], U16(folder / "mill.spm"));
  // The browser titles the sheet with the file name alone, not with the full path.
  EXPECT_EQ(log.titles[0], u"Postwright   mill.spm");
}

// The file system tells letter cases apart: an entry listed from "Lathe.SPM"
// opens that file, not a "Lathe.spm" that is not there.
TEST_F(Browser, EditOpensAListedFileUnderItsOwnExtension) {
  CPWRSelectDialog browser;
  browser.m_strFolder = U16(folder) + u"/";
  browser.OnInitDialog();
  // The entry numbers follow the sorted list: 0 archive, 1 Lathe, 2 mill, 3 router.
  const struct {
    int32_t entry;
    const char* fileName;
  } cases[] = {{1, "Lathe.SPM"}, {3, "router.Spm"}, {2, "mill.spm"}};
  for (const auto& c : cases) {
    // Cleared on each pass so that the count of 1 refers to this file alone.
    log.paths.clear();
    BoxRecorder boxes;
    browser.SelectEntry(c.entry);
    browser.OnSelChangeList();
    EXPECT_EQ(browser.m_strFileName, U16(c.fileName));
    browser.OnEdit();
    ASSERT_EQ(log.paths.size(), 1u) << c.fileName;
    EXPECT_EQ(log.paths[0], U16(folder / c.fileName));
    // The log alone would not prove the read, because a missing file also opens, with defaults and
    // a message. No message means the file itself was found.
    EXPECT_TRUE(boxes.boxes.empty()) << c.fileName << " was read";
  }
}

TEST_F(Browser, SaveAsInTheSheetMovesTheBrowserToTheNewFile) {
  std::filesystem::create_directory(dir.Path() / "saved");
  CPWRSelectDialog browser;
  browser.m_strFolder = U16(folder) + u"/";
  browser.OnInitDialog();
  browser.SelectEntry(2);
  browser.OnSelChangeList();
  FileDialogRecorder dialog(U16(dir.Path() / "saved" / "copy.spm"));
  // Save As runs inside the sheet, while OnEdit is still waiting for the runner to return.
  log.during = [](CPWRPropertySheet& sheet) { sheet.OnSaveAs(); };
  browser.OnEdit();
  EXPECT_EQ(browser.m_strFolder, U16(dir.Path() / "saved") + u"/");
  // After the sheet ends the browser lists the new folder, which holds just the saved copy, and
  // selects it by its title.
  EXPECT_EQ(browser.Entries(), std::vector<std::u16string>{u"copy"});
  EXPECT_EQ(browser.Selection(), 0);
}

TEST_F(Browser, BrowseThenEditOpensTheChosenFile) {
  // The extension lies outside the dialog's filter, so this also shows that the chosen name is
  // used as it stands.
  const auto chosen = dir.Copy("v16.spm", "Notes.txt");
  CPWRSelectDialog browser;
  browser.m_strFolder = U16(folder);
  browser.OnInitDialog();
  FileDialogRecorder dialog(U16(chosen));
  // Browse goes straight on to opening the file. No list entry is needed, whereas Edit does
  // nothing when a title has no selected entry.
  browser.OnBrowse();
  ASSERT_EQ(dialog.requests.size(), 1u);
  EXPECT_EQ(dialog.requests[0].kind, FILEDIALOG_OPEN);
  EXPECT_TRUE(dialog.requests[0].fileMustExist);
  EXPECT_EQ(dialog.requests[0].title, u"Lese Dateiname");
  EXPECT_EQ(dialog.requests[0].filter, u"Post-Prozessor Datei (*.spm)|*.spm||");
  EXPECT_EQ(dialog.requests[0].initialFolder, U16(folder));
  EXPECT_EQ(browser.m_strTitle, u"Notes");
  EXPECT_EQ(browser.m_strFileName, u"Notes.txt");
  // The folder moves to that of the chosen file and now ends in a separator, although the starting
  // folder had none.
  EXPECT_EQ(browser.m_strFolder, U16(dir.Path()) + u"/");
  ASSERT_EQ(log.paths.size(), 1u);
  EXPECT_EQ(log.paths[0], U16(chosen));
}

TEST_F(Browser, BrowseCancelledChangesNothing) {
  CPWRSelectDialog browser;
  browser.m_strFolder = U16(folder);
  browser.OnInitDialog();
  FileDialogRecorder dialog(u"");
  browser.OnBrowse();
  EXPECT_EQ(browser.m_strFolder, U16(folder));
  EXPECT_TRUE(log.paths.empty());
}

TEST_F(Browser, EditOfAFileThatIsNoDefinitionKeepsTheBrowser) {
  // Copied before OnInitDialog so that the listing includes it.
  std::filesystem::copy_file(DataDir() / "notes.spm", folder / "notes.spm");
  CPWRSelectDialog browser;
  browser.m_strFolder = U16(folder);
  // Setting the title beforehand makes the first listing select the matching entry, so Edit can be
  // called without choosing one.
  browser.m_strTitle = u"notes";
  browser.OnInitDialog();
  ASSERT_GE(browser.Selection(), 0);
  BoxRecorder boxes;
  browser.OnEdit();
  ASSERT_EQ(boxes.boxes.size(), 1u);
  EXPECT_EQ(boxes.boxes[0].text, U16(folder / "notes.spm") + u"   ist getrennt");
  // The sheet was refused while loading, so the runner was never called.
  EXPECT_TRUE(log.paths.empty());
}

TEST_F(Browser, HelpOpensAtTheBrowserNumber) {
  HelpRecorder help;
  CPWRSelectDialog browser;
  browser.OnHelp();
  // The false case must not open help a second time, so just the call from OnHelp is recorded.
  EXPECT_FALSE(browser.OnHelpInfo(false));
  ASSERT_EQ(help.calls.size(), 1u);
  EXPECT_EQ(help.calls[0].second, 132);
}

}  // namespace
