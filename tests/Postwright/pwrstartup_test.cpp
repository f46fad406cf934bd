/*
 * Calls PwrRunStartup with an empty path, usable definitions, unusable files and a missing file,
 * and checks the returned code, the window that was run and the message boxes raised. No real
 * modal window opens: the fixture puts recording functions into the static runner hooks of both
 * window classes, and these answer IDOK. Being free functions, they reach the current test's log
 * through g_run, so g_run has to be set while the hooks are installed.
 */
#include "pwrstartup.h"

#include <gtest/gtest.h>

#include "appbase.h"
#include "editor_fixture.h"
#include "pwrpropertysheet.h"
#include "pwrselectdialog.h"

namespace {

using namespace editortest;

struct RunLog {
  int browsers = 0;
  std::u16string browserFolder;
  int sheets = 0;
  std::u16string sheetTitle;
  // Starts at -1 so that a recorded 0 proves a sheet ran without modifications.
  int32_t sheetModified = -1;
};
RunLog* g_run = nullptr;

int32_t RecordBrowser(CPWRSelectDialog& browser) {
  ++g_run->browsers;
  g_run->browserFolder = browser.m_strFolder;
  return IDOK;
}

int32_t RecordSheet(CPWRPropertySheet& sheet) {
  ++g_run->sheets;
  g_run->sheetTitle = sheet.Title();
  g_run->sheetModified = sheet.ModifiedCount();
  return IDOK;
}

class Startup : public ::testing::Test {
 protected:
  void SetUp() override {
    g_run = &run;
    CPWRSelectDialog::s_pModalRunner = RecordBrowser;
    CPWRPropertySheet::s_pModalRunner = RecordSheet;
  }
  // The hooks are static and outlive the fixture, so they are reset before the log they write to
  // is destroyed.
  void TearDown() override {
    CPWRSelectDialog::s_pModalRunner = nullptr;
    CPWRPropertySheet::s_pModalRunner = nullptr;
    g_run = nullptr;
  }
  ScratchDir dir;
  RunLog run;
};

TEST_F(Startup, WithoutAFileTheBrowserRuns) {
  BoxRecorder boxes;
  EXPECT_EQ(PwrRunStartup(u""), STARTUP_BROWSER);
  EXPECT_EQ(run.browsers, 1);
  EXPECT_EQ(run.browserFolder, u"");
  EXPECT_EQ(run.sheets, 0);
  EXPECT_TRUE(boxes.boxes.empty());
}

TEST_F(Startup, CurrentDefinitionOpensTheSheet) {
  BoxRecorder boxes;
  const std::u16string path = U16(dir.Copy("v16.spm"));
  EXPECT_EQ(PwrRunStartup(path), STARTUP_SHEET);
  EXPECT_EQ(run.sheets, 1);
  EXPECT_EQ(run.sheetTitle, u"Postwright   " + path);
  EXPECT_EQ(run.sheetModified, 0);
  EXPECT_TRUE(boxes.boxes.empty());
}

TEST_F(Startup, OlderDefinitionAsksFirst) {
  const std::u16string path = U16(dir.Copy("v15.spm"));
  {
    BoxRecorder boxes({IDCANCEL});
    EXPECT_EQ(PwrRunStartup(path), STARTUP_LOAD_REFUSED);
    EXPECT_EQ(run.sheets, 0);
    ASSERT_EQ(boxes.boxes.size(), 1u);
    EXPECT_EQ(boxes.boxes[0].text,
              u"Versionsinformation\r\nDateiversion : 15.00\r\nPostwright Version : 16.00\r\nBekehrt?");
  }
  {
    // Same file again, now with the question accepted. The log is shared by both blocks, so a
    // count of 1 also shows that the refused load ran no sheet. The conversion itself counts as
    // one modification.
    BoxRecorder boxes({IDOK});
    EXPECT_EQ(PwrRunStartup(path), STARTUP_SHEET);
    EXPECT_EQ(run.sheets, 1);
    EXPECT_EQ(run.sheetModified, 1);
  }
}

TEST_F(Startup, FilesThatAreNoDefinitionGetTheirMessage) {
  struct Case {
    const char* fixture;
    std::u16string separator, text;
  };
  const std::vector<Case> cases = {
      {"empty.spm", u"\n", u"Zugriff wurde verweigert."},
      {"notes.spm", u"   ", u"ist getrennt"},
  };
  for (const Case& c : cases) {
    BoxRecorder boxes;
    const std::u16string path = U16(dir.Copy(c.fixture));
    EXPECT_EQ(PwrRunStartup(path), STARTUP_CHECK_FAILED);
    ASSERT_EQ(boxes.boxes.size(), 1u);
    EXPECT_EQ(boxes.boxes[0].text, path + c.separator + c.text);
    EXPECT_EQ(boxes.boxes[0].title, AppName());
    EXPECT_EQ(boxes.boxes[0].buttons, MSGBOX_OK);
    EXPECT_EQ(boxes.boxes[0].helpContext, 16);
  }
  EXPECT_EQ(run.sheets, 0);
  EXPECT_EQ(run.browsers, 0);
}

TEST_F(Startup, MissingFileOpensTheBrowserOnItsPath) {
  BoxRecorder boxes;
  // The path is only composed, and no file is created there.
  const std::u16string path = U16(dir.Path() / "new.spm");
  EXPECT_EQ(PwrRunStartup(path), STARTUP_BROWSER_ON_PATH);
  EXPECT_EQ(run.browsers, 1);
  EXPECT_EQ(run.browserFolder, path);
  EXPECT_TRUE(boxes.boxes.empty());
}

}  // namespace
