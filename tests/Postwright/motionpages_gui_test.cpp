// The General, Motion, Circle, Helix/Spiral and Multi Axis pages on their
// real windows under a virtual display: one scenario a page, each ending in
// a picture of the page.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include <wx/button.h>
#include <wx/checkbox.h>
#include <wx/listctrl.h>
#include <wx/radiobut.h>
#include <wx/textctrl.h>

#include "editor_fixture.h"
#include "gui_fixture.h"
#include "pwr.h"
#include "pwrpagewindow.h"
#include "pwrsheetwindow.h"
#include "wxtext.h"

namespace {

using namespace editortest;

// A sheet whose pages hold the factory definition, copied back into its record.
std::unique_ptr<CPWRPropertySheet> FilledSheet() {
  auto sheet = std::make_unique<CPWRPropertySheet>(u"Postwright   x");
  sheet->AddPages();
  (void)PwrSetDefaults(sheet->Definition());  // the factory values always apply
  // Both copies must report 0. The second one brings the record in line with what the pages hold,
  // so the tests can compare the two.
  EXPECT_EQ(sheet->DefinitionToPages(), 0);
  EXPECT_EQ(sheet->PagesToDefinition(), 0);
  return sheet;
}

// A sheet on the factory definition (each test makes sheet_) in its window,
// showing one page.
class PageWindowTest : public ::testing::Test {
 protected:
  // Takes all pages back to not ready and the counter to 0 first, so that the count checked at the
  // end can come from nothing but building and showing the window. The page must be one of
  // sheet_'s own, since the search for its index stops at a match.
  void Open(CPWRPage& page) {
    for (CPWRPage* each : sheet_->Pages()) each->SetReady(false);
    sheet_->ClearModified();
    window_ = new CPWRSheetWindow(nullptr, *sheet_);
    window_->Show();
    int32_t index = 0;
    while (sheet_->Pages()[index] != &page) ++index;
    ASSERT_TRUE(window_->SetActivePage(index));
    pageWindow_ = dynamic_cast<CPWRPageWindow*>(window_->Page(index));
    ASSERT_NE(pageWindow_, nullptr);
    Settle();
    EXPECT_EQ(sheet_->ModifiedCount(), 0) << "opening a page is no edit";
  }
  void TearDown() override {
    // wxWidgets deletes a top level window later, from its event handling. The yields in Settle
    // give it the chance to go while sheet_, which the window refers to, still exists.
    if (window_) window_->Destroy();
    Settle();
  }

  wxTextCtrl* Edit(int32_t id) { return dynamic_cast<wxTextCtrl*>(pageWindow_->Control(id)); }
  std::string Text(int32_t id) { return Edit(id)->GetValue().ToStdString(wxConvUTF8); }
  bool Enabled(int32_t id) { return pageWindow_->Control(id)->IsEnabled(); }
  // SetValue sends a text event, which ChangeValue would not, so the page reacts as it does to
  // typing.
  void Type(int32_t id, const wxString& text) { Edit(id)->SetValue(text); }
  void Press(int32_t id) {
    wxCommandEvent event(wxEVT_BUTTON, id);
    event.SetEventObject(pageWindow_->Control(id));
    pageWindow_->Control(id)->ProcessWindowEvent(event);
  }
  void Choose(int32_t radioId) {
    auto* radio = dynamic_cast<wxRadioButton*>(pageWindow_->Control(radioId));
    // Setting a radio button from code sends no event, so the one a user's click would cause is
    // built by hand. The page has handled it when ProcessWindowEvent returns.
    radio->SetValue(true);
    wxCommandEvent event(wxEVT_RADIOBUTTON, radioId);
    event.SetEventObject(radio);
    event.SetInt(1);
    radio->ProcessWindowEvent(event);
  }
  void Check(int32_t id, bool checked) {
    auto* box = dynamic_cast<wxCheckBox*>(pageWindow_->Control(id));
    // As with the radio buttons, SetValue alone would leave the page unaware of the change.
    box->SetValue(checked);
    wxCommandEvent event(wxEVT_CHECKBOX, id);
    event.SetEventObject(box);
    event.SetInt(checked ? 1 : 0);
    box->ProcessWindowEvent(event);
  }
  // Selects a list row (-1: none) and lets the page take the click.
  void Select(int32_t listId, long row) {
    auto* list = dynamic_cast<wxListCtrl*>(pageWindow_->Control(listId));
    // Clearing the rows first makes -1 mean that no row is selected when the page is told of the
    // click.
    for (long i = 0; i < list->GetItemCount(); ++i) list->SetItemState(i, 0, wxLIST_STATE_SELECTED);
    if (row >= 0) list->SetItemState(row, wxLIST_STATE_SELECTED, wxLIST_STATE_SELECTED);
    pageWindow_->OnListClicked(listId);
  }
  long Selected(int32_t listId) {
    auto* list = dynamic_cast<wxListCtrl*>(pageWindow_->Control(listId));
    // Starting at -1 includes row 0 in the search; the result is -1 when no row is selected.
    return list->GetNextItem(-1, wxLIST_NEXT_ALL, wxLIST_STATE_SELECTED);
  }

  // The window is built on a reference to this sheet, so TearDown has to destroy the window before
  // the fixture lets the sheet go.
  std::unique_ptr<CPWRPropertySheet> sheet_;
  CPWRSheetWindow* window_ = nullptr;
  CPWRPageWindow* pageWindow_ = nullptr;
};

TEST_F(PageWindowTest, GeneralEnablesByItsBoxesAndConvertsTheFeedLimits) {
  sheet_ = FilledSheet();
  Open(sheet_->General());
  CPWRPage& feed = sheet_->FeedRate();
  const double high = feed.Find(u"FEEDRATE_HighValue")->real;

  // Picks the unit that is not set, so that a real change happens whichever one the factory
  // definition has.
  Choose(sheet_->General().Find(u"GENERAL_Units")->integer == 0 ? 1019 : 1018);
  const bool metric = sheet_->General().Find(u"GENERAL_Units")->integer == 1;
  // 25.4 millimetres make an inch: a limit of 100 becomes 2540 on the way to metric, and about
  // 3.937 on the way back.
  EXPECT_DOUBLE_EQ(feed.Find(u"FEEDRATE_HighValue")->real, metric ? high * 25.4 : high / 25.4);
  EXPECT_EQ(Enabled(1138), metric);
  EXPECT_EQ(Enabled(1137), !metric);
  // The choice counts once; the limit it converts on the Feed Rate page adds no second change.
  EXPECT_EQ(sheet_->ModifiedCount(), 1);

  // Turning 1004 off disables both 1005 and 1012. For the opposite case 1004 and 1010 are both
  // ticked before 1012 is looked at.
  Check(1004, false);
  EXPECT_FALSE(Enabled(1005));
  EXPECT_FALSE(Enabled(1012));
  Check(1004, true);
  Check(1010, true);
  EXPECT_TRUE(Enabled(1012));
  Choose(1029);
  EXPECT_TRUE(Enabled(1030));
  Screenshot("page_general.png");
  Choose(1027);
  EXPECT_FALSE(Enabled(1030));
}

TEST_F(PageWindowTest, MotionBlocksShowTheirExamples) {
  sheet_ = FilledSheet();
  Open(sheet_->Motion());
  Type(1036, "G01");
  Type(1140, "[G_CODE]X1\n\n[G_CODE]Y2");
  // In the example [G_CODE] gives way to the code typed into 1036. This example keeps the blank
  // line of its block, while the one in 1104 below, which takes its code from 1038, drops it and
  // ends its last line with a newline.
  EXPECT_EQ(Text(1103), "G01X1\n\nG01Y2");
  Type(1038, "G00");
  Type(1142, "[G_CODE]Z5\n\n[G_CODE]X1");
  EXPECT_EQ(Text(1104), "G00Z5\nG00X1\n");

  // The button puts the standard text into 1142, and the example has to follow without any typing.
  Press(1143);
  EXPECT_EQ(Text(1142), "[G_CODE][NEXT_Z]\n[NEXT_X][NEXT_Y]");
  EXPECT_EQ(Text(1104).substr(0, 3), "G00");
  EXPECT_TRUE(window_->OkButton()->IsEnabled());

  Type(1051, "0");
  EXPECT_FALSE(Enabled(1167));
  Type(1051, "3");
  EXPECT_TRUE(Enabled(1167));
  Screenshot("page_motion.png");
}

TEST_F(PageWindowTest, CirclePlaneListAndOutputFormat) {
  sheet_ = FilledSheet();
  Open(sheet_->Circle());
  // Opening the page selects the first plane, so 1140 has a plane to show from the start.
  EXPECT_EQ(Selected(1210), 0);
  Type(1054, "G02");
  Type(1056, "G03");
  Type(1140, "[G_CODE]");
  EXPECT_EQ(Text(1103), "{G02/G03}\n");

  // A click on a row reaches the definition at once. 1140 then shows the text of that plane, so
  // what is typed for row 2 must be back after a visit to row 0.
  Select(1210, 2);
  EXPECT_EQ(sheet_->Definition()->CIRCLE_SwitchPlanes, 2);
  Type(1140, "YZ [G_CODE]");
  Select(1210, 0);
  EXPECT_EQ(Text(1140), "[G_CODE]");
  Select(1210, -1);
  EXPECT_EQ(Selected(1210), 0) << "a click that leaves no row keeps the plane";
  Select(1210, 2);
  EXPECT_EQ(Text(1140), "YZ [G_CODE]");
  EXPECT_EQ(Text(1103), "YZ {G02/G03}\n");

  // Leaving the block counts as a change on this page.
  const int32_t before = sheet_->ModifiedCount();
  // The event is sent by hand, so the test does not depend on which window has the keyboard focus
  // on the display.
  wxFocusEvent leave(wxEVT_KILL_FOCUS, 1140);
  leave.SetEventObject(Edit(1140));
  Edit(1140)->ProcessWindowEvent(leave);
  EXPECT_EQ(sheet_->ModifiedCount(), before + 1);

  Choose(1127);
  EXPECT_FALSE(Enabled(1094));
  const std::string block = Text(1140);
  // The 8 is the length of [NEXT_R]: with this format the block has to end in the radius and no
  // longer name [NEXT_J].
  EXPECT_EQ(block.substr(block.size() - 8), "[NEXT_R]");
  EXPECT_EQ(block.find("[NEXT_J]"), std::string::npos);

  // A key in the list shows the block of the row it left selected.
  sheet_->Circle().Find(u"CIRCLE_BlockZX")->text = u"ZX block";
  auto* list = dynamic_cast<wxListCtrl*>(pageWindow_->Control(1210));
  list->SetItemState(1, wxLIST_STATE_SELECTED, wxLIST_STATE_SELECTED);
  wxListEvent key(wxEVT_LIST_KEY_DOWN, 1210);
  key.SetEventObject(list);
  list->ProcessWindowEvent(key);
  // Yields before the check, so that any work put off until after the key event is done by then.
  Settle();
  EXPECT_EQ(Text(1140), "ZX block");

  // The standard block follows the format chosen above, hence [NEXT_R] in it.
  Press(1141);
  EXPECT_EQ(Text(1140), "[CIR_PLANE]\n[G_CODE][NEXT_X][NEXT_Y][NEXT_Z][NEXT_R]");
  Check(1174, false);
  EXPECT_FALSE(Enabled(1145));
  Check(1174, true);
  Screenshot("page_circle.png");
}

TEST_F(PageWindowTest, HelixSpiralKindsPlanesAndStandard) {
  sheet_ = FilledSheet();
  Open(sheet_->HelixSpiral());
  EXPECT_EQ(Selected(1209), 0);
  EXPECT_EQ(Selected(1210), 0);
  Type(1054, "G02");
  Type(1056, "G03");
  // Each of the two kinds has codes of its own: row 1 shows the spiral code from its field, and
  // the G02 typed under row 0 must be there on return.
  Select(1209, 1);
  EXPECT_EQ(Text(1054), WxText(sheet_->HelixSpiral().Find(u"HELIXSPIRAL_ClockwiseArcCodeSpiral")->text).ToStdString());
  Select(1209, 0);
  EXPECT_EQ(Text(1054), "G02");

  Select(1210, 1);
  Type(1140, "ZX [G_CODE]");
  Select(1210, 0);
  Select(1210, 1);
  EXPECT_EQ(Text(1140), "ZX [G_CODE]");
  EXPECT_EQ(Text(1103), "ZX {G02/G03}\n");

  Press(1141);
  // The expected text is built for kind 0 and plane 1, the rows selected now, in the format of the
  // Circle page. Its line ends are turned into plain newlines, as the edit holds them.
  EXPECT_EQ(Text(1140),
            WxText(WxCrLfToLf(PPHelixSpiralStandardBlock(0, 1, sheet_->Definition()->CIRCLE_Format))).ToStdString());
  EXPECT_GE(sheet_->ModifiedCount(), 3);
  Screenshot("page_helixspiral.png");
}

TEST_F(PageWindowTest, MultiAxisStandardAndSpin) {
  sheet_ = FilledSheet();
  Open(sheet_->MultiAxisMotion());
  Press(1143);
  EXPECT_EQ(Text(1144).substr(0, 7), "[RAPID]");
  Press(1193);
  // The standard formats show whole: their last character lies within the edit.
  for (int32_t block : {1144, 1198}) {
    wxTextCtrl* edit = Edit(block);
    Settle();
    // The last position lies behind the last character, so one less is that character. The
    // coordinates count from the edit's client area: a negative x, or one past its size, means the
    // character is out of sight.
    const wxPoint last = edit->PositionToCoords(edit->GetLastPosition() - 1);
    EXPECT_GE(last.x, 0) << block;
    EXPECT_LT(last.x, edit->GetClientSize().x) << block << " " << Text(block);
    EXPECT_LT(last.y, edit->GetClientSize().y) << block;
  }
  EXPECT_FALSE(Text(1105).empty());
  Type(1198, "[G_CODE]\n\nA[ANGLE]");
  const std::string example = Text(1199);
  // Two newlines in the block give two in the example: the blank line stays and none is added at
  // the end.
  EXPECT_EQ(std::count(example.begin(), example.end(), '\n'), 2);

  // Catches the message box that 12 brings up, which would otherwise wait for an answer.
  BoxRecorder boxes;
  Type(1189, "12");
  ASSERT_EQ(boxes.boxes.size(), 1u);
  EXPECT_EQ(boxes.boxes[0].text, u"Bitte geben Sie eine ganze Zahl zwischen 0 und 8 ein.");
  Type(1189, "0");
  EXPECT_FALSE(Enabled(1191));
  Type(1189, "4");
  EXPECT_TRUE(Enabled(1191));
  // The factory scale factor (degrees per radian) is shown whole, not cut at the edit's edge.
  wxTextCtrl* scale = Edit(1187);
  // The 16 pixels leave room beside the text within the edit.
  EXPECT_LE(scale->GetTextExtent(scale->GetValue()).x + 16, scale->GetSize().x) << scale->GetValue();
  Screenshot("page_multiaxis.png");
}

}  // namespace
