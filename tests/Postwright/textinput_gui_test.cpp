// What typed and pasted text does on the page windows under a virtual
// display: a paste longer than a field's limit is cut to it with the
// standard message, and decimal fields take a decimal comma.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include <wx/clipbrd.h>
#include <wx/frame.h>
#include <wx/textctrl.h>

#include "editor_fixture.h"
#include "gui_fixture.h"
#include "pwrpagewindow.h"
#include "textconv.h"

namespace {

using namespace editortest;

// Puts text on the clipboard and returns false when it cannot be opened or refuses the data.
// SetData takes over the new data object, so nothing here deletes it, and Close must follow each
// successful Open.
bool PutOnClipboard(const wxString& text) {
  if (!wxTheClipboard->Open()) return false;
  const bool put = wxTheClipboard->SetData(new wxTextDataObject(text));
  wxTheClipboard->Close();
  return put;
}

// Each case pastes limit + 1 characters, the smallest text that must be cut, then a short one that
// must pass without a message.
TEST(TextInput, APasteLongerThanTheLimitIsCutToItAndSaysSo) {
  struct Case {
    CPWRPage& (*page)(CPWRPropertySheet&);
    int32_t edit;
    size_t limit;
    const char16_t* field;
  };
  const std::vector<Case> cases = {
      {[](CPWRPropertySheet& s) -> CPWRPage& { return s.General(); }, 1005, 10, u"GENERAL_PrefixLetter"},
      {[](CPWRPropertySheet& s) -> CPWRPage& { return s.MultiAxisMotion(); }, 1182, 1023, u"GENERALMOTION_Aaxis"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.limit);
    auto sheet = FactorySheet(0);
    CPWRPage& page = c.page(*sheet);
    const auto& pages = sheet->Pages();
    // The window needs the page's position as well as the page, so the page is looked up by
    // address: the sheet holds it by identity, not by value.
    const auto index = static_cast<int32_t>(std::find(pages.begin(), pages.end(), &page) - pages.begin());
    // Declared after the sheet, so it is destroyed first: if an assertion returns early, the frame
    // takes its child window down while the sheet still exists.
    wxFrame frame(nullptr, wxID_ANY, "paste");
    auto* window = new CPWRPageWindow(&frame, *sheet, page, index);
    window->OnSetActive();
    auto* edit = dynamic_cast<wxTextCtrl*>(window->Control(c.edit));
    ASSERT_NE(edit, nullptr);
    edit->SetFocus();
    // ChangeValue empties the edit without sending a text event, so what follows comes from the
    // paste alone.
    edit->ChangeValue("");
    ASSERT_TRUE(PutOnClipboard(wxString(c.limit + 1, 'P')));
    {
      BoxRecorder boxes;
      edit->Paste();
      Settle();
      ASSERT_EQ(boxes.boxes.size(), 1u);
      EXPECT_EQ(boxes.boxes[0].text,
                u"Bitte geben Sie nicht mehr als " + TextConvUtf8ToWide(std::to_string(c.limit)) + u" Zeichen ein.");
    }
    EXPECT_EQ(edit->GetValue().length(), c.limit) << "cut to the limit, not emptied";
    EXPECT_EQ(page.Find(c.field)->text, std::u16string(c.limit, u'P')) << "the page takes what the edit shows";
    // A paste that fits goes in whole over the selection, without a word.
    edit->ChangeValue("AB");
    // Selects the "B" of "AB", so pasting "xyz" gives "Axyz", four characters and below both
    // limits.
    edit->SetSelection(1, 2);
    ASSERT_TRUE(PutOnClipboard("xyz"));
    {
      BoxRecorder boxes;
      edit->Paste();
      Settle();
      EXPECT_TRUE(boxes.boxes.empty());
    }
    EXPECT_EQ(edit->GetValue(), "Axyz");
    delete window;
  }
}

// Types "1,5" step by step, as a user would. SetValue sends a text event each time, so half-typed
// states such as "," and "1," also pass through the page.
TEST(TextInput, DecimalFieldsTakeADecimalComma) {
  auto sheet = FactorySheet(5);  // Feed Rate
  wxFrame frame(nullptr, wxID_ANY, "comma");
  auto* window = new CPWRPageWindow(&frame, *sheet, sheet->FeedRate(), 5);
  window->OnSetActive();
  auto* scale = dynamic_cast<wxTextCtrl*>(window->Control(1049));
  ASSERT_NE(scale, nullptr);
  {
    BoxRecorder boxes;
    for (const char* typing : {",", "1", "1,", "1,5"}) scale->SetValue(typing);
    EXPECT_TRUE(boxes.boxes.empty()) << "no message while the number is typed";
    EXPECT_TRUE(window->UpdateData(true));
  }
  EXPECT_EQ(sheet->FeedRate().Find(u"FEEDRATE_ScaleFactor")->real, 1.5);
  EXPECT_GT(sheet->ModifiedCount(), 0);
  // Carries the page's value into the definition, which the next check reads.
  ASSERT_EQ(sheet->PagesToDefinition(), 0);
  EXPECT_EQ(sheet->Definition()->FEEDRATE_ScaleFactor, 1.5) << "the file keeps the point";
  {
    BoxRecorder boxes;
    scale->SetValue("1,5,0");
    EXPECT_FALSE(window->UpdateData(true));
    ASSERT_FALSE(boxes.boxes.empty());
    EXPECT_EQ(boxes.boxes.back().text, u"Bitte geben Sie eine Zahl zwischen 0 und 10000000 ein.");
  }
  delete window;
}

}  // namespace
