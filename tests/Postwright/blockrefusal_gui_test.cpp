// A block edit refuses a line that the saved file would read as the block's
// End line, as the range checks refuse their values: message, focus, no
// leaving the page.
#include <gtest/gtest.h>

#include <algorithm>

#include <wx/frame.h>
#include <wx/textctrl.h>

#include "editor_fixture.h"
#include "gui_fixture.h"
#include "pwrpagewindow.h"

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
  delete window;
}

}  // namespace
