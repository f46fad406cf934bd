// The sheet's window under a virtual display: how small it may become and
// where the help window opens beside it.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include <wx/display.h>
#include <wx/html/helpdlg.h>

#include "editor_fixture.h"
#include "gui_fixture.h"
#include "pwrpagewindow.h"

namespace {

using namespace editortest;

// The sheet shrunk as far as it goes still shows every control of every page
// without scrolling.
TEST(SheetWindow, NeverShrinksBelowWhatEveryPageShows) {
  auto sheet = FactorySheet(9);  // Multi Axis Motion
  std::vector<std::string> cutOff;
  wxSize least;
  Later later(1000, [&]() {
    auto* window = FindTop<CPWRSheetWindow>();
    ASSERT_NE(window, nullptr);
    window->SetSize(700, 450);
    Settle();
    least = window->GetSize();
    Screenshot("sheet_smallest.png");
    for (int32_t index = 0; index < window->PageCount(); ++index) {
      ASSERT_TRUE(window->SetActivePage(index));
      window->Layout();
      PlatformPage* page = window->Page(index);
      const wxSize shown = page->GetClientSize();
      const wxSize whole = page->WholeSize();
      if (shown.x < whole.x || shown.y < whole.y) {
        cutOff.push_back(page->Caption().empty() ? "?" : std::string(page->Caption().begin(), page->Caption().end()));
      }
    }
    Click(window->CancelButton());
  });
  sheet->DoModal();
  EXPECT_GT(least.x, 700);
  EXPECT_GT(least.y, 450);
  EXPECT_TRUE(cutOff.empty()) << cutOff.front();
}

wxHtmlHelpDialog* OpenHelp(int32_t context) {
  const std::u16string helpPath = U16(std::filesystem::path(TX_TEST_HELP_DIR) / "PWR_2023_OnLineHelp.chm");
  EXPECT_TRUE(HelpShowContext(helpPath, context));
  Settle();
  return FindTop<wxHtmlHelpDialog>();
}

void CloseHelp() {
  HelpShutdown();
  wxTheApp->Yield(true);
}

// Help opens beside the dialog that runs where the screen has room, and over
// the sheet only where it has none; moved by the user, it stays put.
TEST(SheetWindow, HelpOpensBesideTheRunningDialog) {
  wxDialog narrow(nullptr, wxID_ANY, "narrow", wxPoint(0, 0), wxSize(600, 500));
  wxRect dialog, help, helpAgain;
  Later later(800, [&]() {
    dialog = narrow.GetRect();
    wxHtmlHelpDialog* window = OpenHelp(107);
    ASSERT_NE(window, nullptr);
    help = window->GetRect();
    window->Move(40, 40);
    Settle();
    OpenHelp(110);
    helpAgain = window->GetRect();
    CloseHelp();
    narrow.EndModal(wxID_OK);
  });
  narrow.ShowModal();
  EXPECT_FALSE(help.Intersects(dialog)) << "beside, not over it";
  EXPECT_EQ(help.GetLeft(), dialog.GetRight() + 1);
  EXPECT_EQ(helpAgain.GetTopLeft(), wxPoint(40, 40)) << "an open help window stays where it was put";

  auto sheet = FactorySheet(0);
  wxRect sheetRect, screen = wxDisplay().GetClientArea();
  help = wxRect();
  Later overSheet(1000, [&]() {
    auto* window = FindTop<CPWRSheetWindow>();
    ASSERT_NE(window, nullptr);
    sheetRect = window->GetRect();
    wxHtmlHelpDialog* helpWindow = OpenHelp(107);
    ASSERT_NE(helpWindow, nullptr);
    help = helpWindow->GetRect();
    Screenshot("help_beside_sheet_opened.png");
    CloseHelp();
    Click(window->CancelButton());
  });
  sheet->DoModal();
  ASSERT_LT(std::max(sheetRect.GetLeft() - screen.GetLeft(), screen.GetRight() - sheetRect.GetRight()),
            HELP_LEAST_WIDTH)
      << "the screen has no room beside this sheet";
  EXPECT_EQ(help.GetRight(), screen.GetRight()) << "over the sheet only as far as it must";
  EXPECT_TRUE(screen.Contains(help));
}

}  // namespace
