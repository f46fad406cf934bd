// A block edit refuses a line that the saved file would read as the block's
// End line, or one longer than the file holds as one line, as the range
// checks refuse their values: message, focus, no leaving the page.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <vector>

#include <wx/frame.h>
#include <wx/textctrl.h>

#include "editor_fixture.h"
#include "gui_fixture.h"
#include "pwrpagewindow.h"
#include "pwrsheetwindow.h"

namespace {

using namespace editortest;

constexpr int32_t kLinearBlockEdit = 1140;

TEST(PageWindows, ABlockLineThatWouldEndTheBlockIsRefused) {
  auto probe = FactorySheet(0);
  const auto pages = probe->Pages();
  const auto motion = std::find(pages.begin(), pages.end(), &probe->Motion());
  ASSERT_NE(motion, pages.end());
  const int32_t index = static_cast<int32_t>(motion - pages.begin());
  auto sheet = FactorySheet(index);
  wxFrame frame(nullptr, wxID_ANY, "block end line");
  auto* window = new CPWRPageWindow(&frame, *sheet, *sheet->Pages()[index], index);
  window->OnSetActive();
  auto* block = dynamic_cast<wxTextCtrl*>(window->Control(kLinearBlockEdit));
  ASSERT_NE(block, nullptr);
  {
    block->ChangeValue("G01 [NEXT_X]\nMOTION_LinearBlockX [NEXT_Y]");
    BoxRecorder boxes;
    EXPECT_FALSE(window->UpdateData(true));
    ASSERT_EQ(boxes.boxes.size(), 1u);
    EXPECT_EQ(boxes.boxes[0].text,
              u"Die Zeile \"MOTION_LinearBlockX [NEXT_Y]\" w\u00fcrde beim Lesen der Datei den Block beenden.\n"
              u"Bitte \u00e4ndern Sie die Zeile.");
  }
  {
    block->ChangeValue("G01 [NEXT_X]\nMOTION_LinearBlocX [NEXT_Y]");
    BoxRecorder boxes;
    EXPECT_TRUE(window->UpdateData(true));
    EXPECT_TRUE(boxes.boxes.empty());
  }
  {
    // A line longer than the file holds as one line: a paste of it is refused
    // with the standard message; the longest line is kept.
    block->ChangeValue("G01\n" + wxString(1024, 'X'));
    BoxRecorder boxes;
    EXPECT_FALSE(window->UpdateData(true));
    ASSERT_EQ(boxes.boxes.size(), 1u);
    EXPECT_EQ(boxes.boxes[0].text, u"Bitte geben Sie nicht mehr als 1023 Zeichen ein.");
    block->ChangeValue("G01\n" + wxString(1023, 'X') + "\n");
    EXPECT_TRUE(window->UpdateData(true));
    EXPECT_EQ(boxes.boxes.size(), 1u);
  }
  delete window;
}

// Saving with such a line in a block writes nothing: the message, the page
// stays, the file as it was.
TEST(PageWindows, SaveWithATooLongBlockLineWritesNothing) {
  ScratchDir dir;
  const std::filesystem::path path = dir.Path() / "mill.spm";
  auto sheet = FactorySheet(1);  // Start/End
  sheet->SetFilePath(U16(path));
  std::vector<MsgBoxRequest_t> shown;
  bool stillOpen = false;
  Later later(1000, [&]() {
    auto* window = FindTop<CPWRSheetWindow>();
    ASSERT_NE(window, nullptr);
    auto* page = dynamic_cast<CPWRPageWindow*>(window->ActivePage());
    ASSERT_NE(page, nullptr);
    auto* start = dynamic_cast<wxTextCtrl*>(page->Control(1132));
    ASSERT_NE(start, nullptr);
    {
      BoxRecorder boxes;
      start->SetValue("%\n" + wxString(10000, '7'));
      Click(window->OkButton());
      shown = boxes.boxes;
    }
    stillOpen = window->IsShown();
    BoxRecorder closing;
    Click(window->CancelButton());
  });
  sheet->DoModal();
  ASSERT_FALSE(shown.empty());
  EXPECT_EQ(shown.back().text, u"Bitte geben Sie nicht mehr als 1023 Zeichen ein.");
  EXPECT_TRUE(stillOpen);
  EXPECT_FALSE(std::filesystem::exists(path)) << "nothing is written";
}

}  // namespace
