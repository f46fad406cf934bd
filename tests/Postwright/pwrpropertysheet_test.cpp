/*
 * Drives CPWRPropertySheet without a real window, from set-up and loading through editing, saving
 * and closing, and checks both its state and the messages it shows. Data runs from the file into
 * the definition record with LoadFile, from the record into the pages with DefinitionToPages, and
 * back through PagesToDefinition when OnSave writes, so a test that saves loaded data fills the
 * pages first. Recorders from the fixture take the place of message boxes, file dialogs and help
 * calls and supply the user's answers. Files are copied into a scratch folder, so a save changes a
 * copy. The last tests make one allocation fail at a time during set-up and loading.
 */
#include "pwrpropertysheet.h"

#include <gtest/gtest.h>

#include "alloc_fixture.h"
#include "array.h"
#include "editor_fixture.h"
#include "error.h"
#include "pwr.h"
#include "pwrfile.h"
#include "pwrselectdialog.h"
#include "tab.h"

namespace {

using namespace editortest;

// The variables PwrTabUtilBuild registers.
constexpr int kBuiltVariables = 231;

// A sheet made the way both callers make it.
std::unique_ptr<CPWRPropertySheet> MakeSheet(const std::filesystem::path& path, CPWRSelectDialog* owner = nullptr) {
  // The title starts out with the full path after three spaces; a successful Save As later
  // replaces it with the bare file name.
  auto sheet = std::make_unique<CPWRPropertySheet>(u"Postwright   " + U16(path), owner);
  sheet->AttachNavigator();
  sheet->AddPages();
  sheet->SetFilePath(U16(path));
  return sheet;
}

TEST(PwrSheet, PagesInTabOrderWithCaptionsAndNumbers) {
  // The record and sample table are expected after construction and AddPages alone, with no file
  // loaded.
  CPWRPropertySheet sheet(u"Postwright   x");
  sheet.AddPages();
  // The order matters beyond this test: pages are addressed by index, so index 4 must stay Spindle
  // with number 109 for the help test to hold.
  const std::vector<std::pair<std::u16string, int32_t>> expected = {{u"General", 107},
                                                                    {u"Start/End", 160},
                                                                    {u"Tool Change", 112},
                                                                    {u"Setup", 175},
                                                                    {u"Spindle", 109},
                                                                    {u"Feed Rate", 110},
                                                                    {u"Motion", 108},
                                                                    {u"Circle", 159},
                                                                    {u"Helical/Spiral", 174},
                                                                    {u"Multi Axis Motion", 172},
                                                                    {u"Cutter Compensation", 180},
                                                                    {u"Cut Motion Start/End", 181},
                                                                    {u"Cycles", 135},
                                                                    {u"Misc", 133},
                                                                    {u"Variables", 136}};
  // A size mismatch ends the test here, because the loop below indexes Pages() by the expected
  // count.
  ASSERT_EQ(sheet.Pages().size(), expected.size());
  for (size_t i = 0; i < expected.size(); ++i) {
    EXPECT_EQ(sheet.Pages()[i]->Caption(), expected[i].first);
    EXPECT_EQ(sheet.Pages()[i]->DialogId(), expected[i].second);
  }
  EXPECT_EQ(sheet.ModifiedCount(), 0);
  // With no page chosen the first one counts as active, so the help number equals General's 107.
  EXPECT_EQ(sheet.HelpContext(), 107);
  EXPECT_NE(sheet.Definition(), nullptr);
  EXPECT_NE(sheet.SampleTable(), nullptr);
}

TEST(PwrSheet, LoadsCurrentVersionWithSaveDisabled) {
  ScratchDir dir;
  BoxRecorder boxes;
  auto sheet = MakeSheet(dir.Copy("v16.spm"));
  ASSERT_TRUE(sheet->LoadFile());
  EXPECT_TRUE(boxes.boxes.empty());
  EXPECT_EQ(sheet->ModifiedCount(), 0);
  // The button state is refreshed by hand; with a count of 0 it must come out disabled.
  sheet->UpdateSaveButton();
  EXPECT_FALSE(sheet->IsSaveEnabled());
  ASSERT_EQ(sheet->DefinitionToPages(), 0);
  EXPECT_EQ(sheet->General().Find(u"GENERAL_PrefixLetter")->text, u"N");
  EXPECT_EQ(sheet->General().Find(u"GENERAL_Increment")->integer, 5);
  EXPECT_EQ(sheet->General().Find(u"GENERAL_StartReadingChar")->text, u"%");
  EXPECT_EQ(sheet->FeedRate().Find(u"FEEDRATE_HighValue")->real, 5000.0);
  // The program block is an array of lines in the record but one text on the page: three lines are
  // joined, each ending in CR LF, the last one too.
  EXPECT_EQ(sheet->StartEnd().Find(u"STARTUP_ProgramCode")->text, u"%\r\nO1000\r\nG90 G21\r\n");
}

TEST(PwrSheet, SampleTableShowsTheLoadedDefinition) {
  ScratchDir dir;
  BoxRecorder boxes;
  auto sheet = MakeSheet(dir.Copy("v16.spm"));
  ASSERT_TRUE(sheet->LoadFile());
  POSTVAR_t* feedCode = nullptr;
  // TabFind returns an index, where 0 is a valid hit, and hands back the entry through its last
  // argument.
  ASSERT_GE(TabFind(sheet->SampleTable(), u"[FEEDRATE_CODE]", &feedCode), 0);
  ASSERT_NE(feedCode, nullptr);
  EXPECT_EQ(std::u16string(feedCode->StringValue), u"FX");

  // And again from the pages when they are copied into the record.
  EXPECT_GE(sheet->DefinitionToPages(), 0);
  // The edit goes on top of pages already filled from the record, so PagesToDefinition copies back
  // loaded values plus this one change.
  sheet->FeedRate().Find(u"FEEDRATE_Code")->text = u"FZ";
  ASSERT_EQ(sheet->PagesToDefinition(), 0);
  // The entry is looked up again, so the check does not depend on the earlier pointer still being
  // valid after the copy.
  ASSERT_GE(TabFind(sheet->SampleTable(), u"[FEEDRATE_CODE]", &feedCode), 0);
  EXPECT_EQ(std::u16string(feedCode->StringValue), u"FZ");
}

TEST(PwrSheet, OlderVersionPromptsWithFourLines) {
  for (const int32_t answer : {IDOK, IDCANCEL}) {
    // A new folder for each answer gives the Cancel pass an untouched old file, since the OK pass
    // saves over its own copy.
    ScratchDir dir;
    BoxRecorder boxes({answer});
    auto sheet = MakeSheet(dir.Copy("v15.spm"));
    // Cancelling the conversion makes LoadFile return false, which means the sheet must not be
    // opened.
    EXPECT_EQ(sheet->LoadFile(), answer == IDOK);
    ASSERT_EQ(boxes.boxes.size(), 1u);
    EXPECT_EQ(boxes.boxes[0].text,
              u"Versionsinformation\r\nDateiversion : 15.00\r\nPostwright Version : 16.00\r\nBekehrt?");
    EXPECT_EQ(boxes.boxes[0].title, u"Datei bearbeiten");
    EXPECT_EQ(boxes.boxes[0].buttons, MSGBOX_OKCANCEL);
    EXPECT_EQ(boxes.boxes[0].icon, MSGBOX_ICON_QUESTION);
    if (answer == IDOK) {
      // Accepting the conversion counts as one change, so the user can save the file in the new
      // version without editing anything.
      EXPECT_EQ(sheet->ModifiedCount(), 1);
      sheet->UpdateSaveButton();
      EXPECT_TRUE(sheet->IsSaveEnabled());
      // Saving writes the current version.
      EXPECT_GE(sheet->DefinitionToPages(), 0);
      // OnSave copies the pages into the record before writing, which is why the pages had to be
      // filled from the record first.
      sheet->OnSave();
      EXPECT_NE(ReadFile(dir.Path() / "v15.spm").find("INFORMATION_Version = 16.000"), std::string::npos);
      EXPECT_EQ(sheet->ModifiedCount(), 0);
    }
  }
}

TEST(PwrSheet, UnreadableFileOpensWithDefaultsAndNotADefinitionIsRefused) {
  ScratchDir dir;
  {
    // Each case has its own recorder, so its box count starts from zero.
    BoxRecorder boxes;
    const auto missing = dir.Path() / "gone.spm";
    auto sheet = MakeSheet(missing);
    // A file that cannot be read still gives true: the user sees a stop message and then edits the
    // factory defaults.
    EXPECT_TRUE(sheet->LoadFile());
    ASSERT_EQ(boxes.boxes.size(), 1u);
    EXPECT_EQ(boxes.boxes[0].text, U16(missing) + u"   Kann Standardwerte nicht lesen");
    EXPECT_EQ(boxes.boxes[0].title, u"Datei bearbeiten");
    EXPECT_EQ(boxes.boxes[0].icon, MSGBOX_ICON_STOP);
    EXPECT_EQ(std::u16string(sheet->Definition()->GENERAL_PrefixLetter), u"N") << "factory defaults";
  }
  {
    BoxRecorder boxes;
    const auto notes = dir.Copy("notes.spm");
    auto sheet = MakeSheet(notes);
    // A file that can be read but is no definition gives false, unlike the missing file above, so
    // no sheet opens on it.
    EXPECT_FALSE(sheet->LoadFile());
    ASSERT_EQ(boxes.boxes.size(), 1u);
    EXPECT_EQ(boxes.boxes[0].text, U16(notes) + u"   ist getrennt");
  }
}

TEST(PwrSheet, SaveWritesAndClearsTheCounter) {
  ScratchDir dir;
  BoxRecorder boxes;
  const auto path = dir.Copy("v16.spm");
  auto sheet = MakeSheet(path);
  ASSERT_TRUE(sheet->LoadFile());
  EXPECT_GE(sheet->DefinitionToPages(), 0);
  sheet->General().Find(u"GENERAL_PrefixLetter")->text = u"S";
  // The test raises the counter itself after setting the field; MarkModified also enables Save,
  // with no separate UpdateSaveButton call.
  sheet->MarkModified();
  EXPECT_TRUE(sheet->IsSaveEnabled());
  sheet->OnSave();
  EXPECT_TRUE(boxes.boxes.empty());
  EXPECT_EQ(sheet->ModifiedCount(), 0);
  EXPECT_FALSE(sheet->IsSaveEnabled());
  EXPECT_FALSE(sheet->IsEnded()) << "Save keeps the sheet open";
  const std::string written = ReadFile(path);
  EXPECT_NE(written.find("GENERAL_PrefixLetter = S\r\n"), std::string::npos);
  // The record still holds what was loaded, and PagesToDefinition replaces just the fields that
  // have a place on a page. A record built from the pages alone would lose this one.
  EXPECT_NE(written.find("GENERAL_XRegister = U"), std::string::npos) << "fields no page holds survive";
  // The block, held as one text, is read back as its three lines.
  POSTDEF_t* reread = nullptr;
  ASSERT_EQ(PwrCreate(&reread), 0);
  // Defaults go in before the read, so a field absent from the file has a defined value.
  EXPECT_GE(PwrSetDefaults(reread), 0);
  EXPECT_EQ(PwrRead(U16(path).c_str(), 0, reread), 1);
  // The text "%", "O1000", "G90 G21" with CR LF after each must split into three entries; the
  // final line end must not add an empty fourth. Index 1 is therefore "O1000".
  ASSERT_EQ(PtrArrayGetCount(reread->STARTUP_ProgramCode), 3);
  EXPECT_EQ(std::u16string(static_cast<const char16_t*>(reread->STARTUP_ProgramCode->items[1])), u"O1000");
  // The test owns this separate record and releases it; the sheet's own record is not involved.
  PwrFree(&reread);
}

TEST(PwrSheet, SaveToAPlaceThatCannotBeWrittenKeepsSaveEnabled) {
  ScratchDir dir;
  BoxRecorder boxes;
  auto sheet = MakeSheet(dir.Copy("v16.spm"));
  ASSERT_TRUE(sheet->LoadFile());
  EXPECT_GE(sheet->DefinitionToPages(), 0);
  // A folder that is a file cannot hold the definition, whoever runs the test.
  const std::u16string blocked = U16(dir.Copy("notes.spm", "plain")) + u"/x.spm";
  // The path is changed after loading, so the load succeeds and just the write fails.
  sheet->SetFilePath(blocked);
  sheet->MarkModified();
  sheet->OnSave();
  ASSERT_EQ(boxes.boxes.size(), 1u);
  EXPECT_EQ(boxes.boxes[0].text, u"Schreibfehler!!\n" + blocked);
  EXPECT_EQ(boxes.boxes[0].title, u"Datei speichern");
  EXPECT_EQ(boxes.boxes[0].icon, MSGBOX_ICON_STOP);
  // A failed write must leave the count at 1; clearing it would disable Save and let the sheet
  // close without a question while the edit is still unsaved.
  EXPECT_EQ(sheet->ModifiedCount(), 1);
  EXPECT_TRUE(sheet->IsSaveEnabled());
}

// Makes the copy from pages to record fail on demand, to show that OnSave checks the result before
// it touches the file.
class FailingCopySheet : public CPWRPropertySheet {
 public:
  using CPWRPropertySheet::CPWRPropertySheet;
  // Negative results are errors; the tests accept zero and above from the copy methods.
  int PagesToDefinition() override { return -7; }
};

TEST(PwrSheet, SaveDoesNotWriteWhenThePagesCouldNotBeCopied) {
  ScratchDir dir;
  BoxRecorder boxes;
  // The file does not exist beforehand, so its presence afterwards would prove that a write took
  // place.
  const auto path = dir.Path() / "new.spm";
  FailingCopySheet sheet(u"Postwright   new.spm");
  sheet.AddPages();
  sheet.SetFilePath(U16(path));
  sheet.MarkModified();
  sheet.OnSave();
  EXPECT_FALSE(std::filesystem::exists(path));
  ASSERT_EQ(boxes.boxes.size(), 1u);
  // The user gets the same message as for a failed write, although the failure came earlier.
  EXPECT_EQ(boxes.boxes[0].text, u"Schreibfehler!!\n" + U16(path));
  EXPECT_EQ(sheet.ModifiedCount(), 1);
}

TEST(PwrSheet, SaveAsRenamesTheSheetAndTheBrowserOnlyWhenWritten) {
  ScratchDir dir;
  std::filesystem::create_directory(dir.Path() / "other");
  // Declared before the sheet so that it is destroyed after it: OnSaveAs changes the browser
  // through the pointer given at construction.
  CPWRSelectDialog browser;
  browser.m_strFolder = U16(dir.Path()) + u"/";
  auto sheet = MakeSheet(dir.Copy("v16.spm"), &browser);
  {
    BoxRecorder boxes;
    ASSERT_TRUE(sheet->LoadFile());
  }
  EXPECT_GE(sheet->DefinitionToPages(), 0);

  // Written: the new path (with ".spm" added), title and browser follow.
  {
    BoxRecorder boxes;
    // The answer names another folder and has no extension, so one call covers the added ".spm"
    // and the change of folder.
    FileDialogRecorder dialog(U16(dir.Path() / "other" / "renamed"));
    sheet->OnSaveAs();
    ASSERT_EQ(dialog.requests.size(), 1u);
    EXPECT_EQ(dialog.requests[0].kind, FILEDIALOG_SAVE);
    EXPECT_EQ(dialog.requests[0].title, u"Ausgabe Spm Dateiname");
    EXPECT_EQ(dialog.requests[0].filter, u"Output File(*.spm)|*.spm||");
    EXPECT_EQ(dialog.requests[0].initialFolder, U16(dir.Path()) + u"/");
    EXPECT_TRUE(boxes.boxes.empty());
  }
  const auto renamed = dir.Path() / "other" / "renamed.spm";
  EXPECT_TRUE(std::filesystem::exists(renamed));
  EXPECT_EQ(sheet->FilePath(), U16(renamed));
  EXPECT_EQ(sheet->Title(), u"Postwright   renamed.spm");
  // The browser keeps the name in parts: the title without extension, the file name with it, the
  // folder with a closing separator, and the full path.
  EXPECT_EQ(browser.m_strTitle, u"renamed");
  EXPECT_EQ(browser.m_strFileName, u"renamed.spm");
  EXPECT_EQ(browser.m_strFolder, U16(dir.Path() / "other") + u"/");
  EXPECT_EQ(browser.m_strFilePath, U16(renamed));

  // Not written: message 126 with the new path; nothing else changes.
  sheet->MarkModified();
  // The answer lies below "plain", which is a file and not a folder, so the write must fail. It
  // already ends in ".spm" and is used unchanged.
  const std::u16string blocked = U16(dir.Copy("notes.spm", "plain")) + u"/x.spm";
  {
    BoxRecorder boxes;
    FileDialogRecorder dialog(blocked);
    sheet->OnSaveAs();
    ASSERT_EQ(boxes.boxes.size(), 1u);
    EXPECT_EQ(boxes.boxes[0].text, u"Schreibfehler!!\n" + blocked);
    EXPECT_EQ(boxes.boxes[0].title, u"Speichern als Datei");
  }
  // The sheet takes over the new path only after a successful write, so a later Save still goes to
  // the last good file.
  EXPECT_EQ(sheet->FilePath(), U16(renamed));
  EXPECT_EQ(sheet->Title(), u"Postwright   renamed.spm");
  EXPECT_EQ(browser.m_strTitle, u"renamed");
  // The change marked before the failed attempt is still pending.
  EXPECT_TRUE(sheet->IsSaveEnabled());

  // Cancelled: nothing happens.
  {
    BoxRecorder boxes;
    FileDialogRecorder dialog(u"");
    sheet->OnSaveAs();
    EXPECT_TRUE(boxes.boxes.empty());
  }
  EXPECT_EQ(sheet->FilePath(), U16(renamed));
}

// A window whose active page holds a value out of range.
class RefusingView : public CPWRSheetView {
 public:
  // False tells the sheet that the active page's values could not be taken over, and both save
  // commands must then stop.
  bool TakeActivePageValues() override { return false; }
  void ShowSaveEnabled(bool enabled) override { saveEnabled = enabled; }
  void ShowTitle(const std::u16string&) override {}
  void EndSheet(int32_t) override { ended = true; }
  bool saveEnabled = false;
  bool ended = false;
};

TEST(PwrSheet, ValueOutOfRangeBlocksSaveAndSaveAs) {
  ScratchDir dir;
  const auto path = dir.Path() / "blocked.spm";
  CPWRPropertySheet sheet(u"Postwright   blocked.spm");
  sheet.AddPages();
  sheet.SetFilePath(U16(path));
  RefusingView view;
  // The view is attached before MarkModified so that it receives the change of the Save state.
  sheet.SetView(&view);
  sheet.MarkModified();
  EXPECT_TRUE(view.saveEnabled);
  BoxRecorder boxes;
  FileDialogRecorder dialog(U16(dir.Path() / "other.spm"));
  sheet.OnSave();
  sheet.OnSaveAs();
  // The page is checked before the file dialog opens, so the user is not asked for a name that
  // could not be used. No message comes from the sheet either.
  EXPECT_TRUE(dialog.requests.empty());
  EXPECT_TRUE(boxes.boxes.empty());
  EXPECT_FALSE(std::filesystem::exists(path));
  EXPECT_EQ(sheet.ModifiedCount(), 1);
  // The view was declared after the sheet and is destroyed first, so it is detached here to keep
  // the sheet from holding a dangling pointer.
  sheet.SetView(nullptr);
}

TEST(PwrSheet, CloseAsksOnlyWithUnsavedChanges) {
  CPWRPropertySheet sheet(u"Postwright   x");
  sheet.AddPages();
  {
    BoxRecorder boxes;
    // With a count of 0 the sheet ends at once, without a question.
    sheet.OnClose();
    EXPECT_TRUE(boxes.boxes.empty());
    EXPECT_TRUE(sheet.IsEnded());
  }
  CPWRPropertySheet edited(u"Postwright   y");
  edited.AddPages();
  edited.MarkModified();
  {
    // Cancel must leave the sheet open and the count untouched, so that the next close asks again.
    BoxRecorder boxes({IDCANCEL});
    edited.OnClose();
    ASSERT_EQ(boxes.boxes.size(), 1u);
    EXPECT_EQ(boxes.boxes[0].text, u"Daten wurden geändert.\nMöchten Sie beenden?");
    EXPECT_EQ(boxes.boxes[0].title, u"Datei schließen");
    EXPECT_EQ(boxes.boxes[0].icon, MSGBOX_ICON_WARNING);
    EXPECT_FALSE(edited.IsEnded());
    EXPECT_EQ(edited.ModifiedCount(), 1);
  }
  {
    // OK ends the sheet even though the change was not saved.
    BoxRecorder boxes({IDOK});
    edited.OnClose();
    EXPECT_TRUE(edited.IsEnded());
  }
}

TEST(PwrSheet, HelpOpensTheBookAtTheActivePage) {
  HelpRecorder help;
  CPWRPropertySheet sheet(u"Postwright   x");
  sheet.AddPages();
  // No page has been chosen yet, so this call uses the first page's number, 107.
  sheet.OnHelp();
  sheet.SetActivePageIndex(4);  // Spindle
  EXPECT_TRUE(sheet.OnHelpInfo(true));
  // The false case returns false and opens nothing, which is why two calls are recorded and not
  // three.
  EXPECT_FALSE(sheet.OnHelpInfo(false));
  ASSERT_EQ(help.calls.size(), 2u);
  EXPECT_EQ(help.calls[0].second, 107);
  EXPECT_EQ(help.calls[1].second, 109);
  const std::u16string book = help.calls[0].first;
  // The folder in front depends on where the program runs, so only the last 28 characters, the
  // length of the expected tail, are compared.
  EXPECT_EQ(book.substr(book.size() - 28), u"Help/PWR_2023_OnLineHelp.htb");
}

TEST(PwrSheet, HelpPathPrefersTheLanguageBook) {
  ScratchDir dir;
  std::filesystem::create_directory(dir.Path() / "Help");
  const std::u16string folder = U16(dir.Path()) + u"/";
  // No language book exists yet, so the name without a language suffix is returned.
  EXPECT_EQ(PwrSheetHelpPath(folder, "DEU"), folder + u"Help/PWR_2023_OnLineHelp.chm");
  // The temporary stream closes at the end of the statement, so the file is there for the next
  // call. The ".htb" file decides the choice, while the returned name ends in ".chm".
  std::ofstream(dir.Path() / "Help" / "PWR_2023_OnLineHelpDEU.htb") << "x";
  EXPECT_EQ(PwrSheetHelpPath(folder, "DEU"), folder + u"Help/PWR_2023_OnLineHelpDEU.chm");
  // The German book must not be picked for another language, so ENU falls back to the plain name.
  EXPECT_EQ(PwrSheetHelpPath(folder, "ENU"), folder + u"Help/PWR_2023_OnLineHelp.chm");
}

// Every allocation of the sheet's set-up fails once in turn: the sheet then
// reports the code and holds no record or table, and never a sample table
// that lacks variables, so neither caller opens it.
TEST(PwrSheet, FailedSetUpLeavesNoHalfFilledTables) {
  AllocHookGuard hook;
  int failures = 0;
  // There is no upper limit here; the loop ends when a pass completes without reaching the failing
  // allocation. If set-up took 5 allocations, passes 1 to 5 would fail and pass 6 would succeed.
  for (int64_t failAt = 1;; ++failAt) {
    AllocFailAt(failAt);
    CPWRPropertySheet sheet(u"Postwright   x");
    // Fewer allocations than failAt means the planned failure was never reached.
    if (AllocCount() < failAt) {
      // Every allocation was taken: the complete sheet.
      AllocFailAt(0);
      EXPECT_EQ(sheet.InitStatus(), 0);
      ASSERT_NE(sheet.SampleTable(), nullptr);
      EXPECT_EQ(TabCount(sheet.SampleTable()), kBuiltVariables);
      EXPECT_EQ(TabCount(sheet.DescriptionTable()), kBuiltVariables);
      break;
    }
    ++failures;
    SCOPED_TRACE(failAt);
    EXPECT_EQ(sheet.InitStatus(), ERR_OUT_OF_MEMORY);
    EXPECT_EQ(sheet.Definition(), nullptr);
    EXPECT_EQ(sheet.SampleTable(), nullptr);
    EXPECT_EQ(sheet.DescriptionTable(), nullptr);
    // MakeSheet calls AddPages without looking at InitStatus, so it has to cope with a sheet that
    // has no record or tables.
    sheet.AddPages();
    EXPECT_FALSE(sheet.LoadFile());
  }
  EXPECT_GT(failures, 3);  // the record, both tables and the builds' working records
}

// An allocation failing while a file is loaded: a read that fails keeps the
// factory defaults and opens, but a sample table that could not follow the
// record stops the sheet from opening.
TEST(PwrSheet, LoadRefusedWhenTheSampleTableCannotFollow) {
  ScratchDir dir;
  const auto path = dir.Copy("v16.spm");
  BoxRecorder boxes;
  AllocHookGuard hook;
  int refused = 0;
  for (int64_t failAt = 1;; ++failAt) {
    // The sheet is built before the failure is armed, so the failing allocation falls within
    // LoadFile. A new sheet for each pass keeps the effects of one failed load out of the next.
    auto sheet = MakeSheet(path);
    AllocFailAt(failAt);
    const bool opened = sheet->LoadFile();
    if (AllocCount() < failAt) break;
    AllocFailAt(0);
    // Opening and refusing are both valid results, depending on which allocation failed, so they
    // are counted instead of being checked pass by pass.
    if (!opened) ++refused;
  }
  // At least one failure must have hit the sample table and stopped the sheet from opening.
  EXPECT_GT(refused, 0);
}

}  // namespace
