/*
 * Runs the folder dialog twice against a recorder that answers in place of the user, and checks
 * the result code, the request the dialog makes and what becomes of the caller's string.
 */
#include "folderdialog.h"

#include <gtest/gtest.h>

#include "editor_fixture.h"

namespace {

using namespace editortest;

TEST(FolderDialog, SelectGivesTheFolderAndCancelKeepsTheString) {
  std::u16string folder = u"/start";
  {
    FileDialogRecorder dialog(u"/chosen/folder");
    EXPECT_EQ(CFolderDialog(&folder).DoModal(), IDOK);
    ASSERT_EQ(dialog.requests.size(), 1u);
    EXPECT_EQ(dialog.requests[0].kind, FILEDIALOG_FOLDER);
    EXPECT_EQ(dialog.requests[0].title, u"Choose folder");
    EXPECT_EQ(dialog.requests[0].initialFolder, u"/start");
  }
  EXPECT_EQ(folder, u"/chosen/folder") << "a folder, never a file name";
  {
    // With this answer DoModal returns IDCANCEL, and the string must keep the path of the first
    // run.
    FileDialogRecorder dialog(u"");
    EXPECT_EQ(CFolderDialog(&folder).DoModal(), IDCANCEL);
  }
  EXPECT_EQ(folder, u"/chosen/folder");
}

}  // namespace
