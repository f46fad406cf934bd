/*
 * Moves values between dialog controls and members in the direction that dx.saveAndValidate gives.
 * Filling formats the member into the control; taking reads the control, checks the text and
 * writes the member only after the checks, so a refused entry leaves the old value in place.
 * Refusals go through Fail, which sets dx.failed; nothing here clears it, so one DataExchange_t
 * gathers the outcome of a series of calls. A paste that gets cut is only reported and fails no
 * exchange. The text, number and check box exchanges do nothing for a null control.
 */
#include "ddx.h"

#include <algorithm>
#include <charconv>
#include <cstdio>

#include <wx/checkbox.h>
#include <wx/clipbrd.h>
#include <wx/radiobut.h>
#include <wx/textctrl.h>

#include "msgbox.h"
#include "restable.h"
#include "wxtext.h"

namespace {

// Each unit gives one char. Anything outside ASCII becomes '?', which no number contains, so "5"
// followed by a no-break space turns into "5?" and is refused instead of being read as 5.
std::string Narrow(const std::u16string& text) {
  std::string out;
  for (char16_t unit : text) out.push_back(unit < 128 ? static_cast<char>(unit) : '?');
  return out;
}

std::string Trimmed(const std::u16string& text) {
  std::string s = Narrow(text);
  const size_t first = s.find_first_not_of(" \t");
  if (first == std::string::npos) return std::string();
  const size_t last = s.find_last_not_of(" \t");
  return s.substr(first, last - first + 1);
}

// Replaces the first occurrence only; a text without the key comes back unchanged.
std::u16string Replace(std::u16string text, const std::u16string& key, const std::u16string& value) {
  const size_t at = text.find(key);
  if (at != std::u16string::npos) text.replace(at, key.size(), value);
  return text;
}

// Copies char by char without decoding, so it suits only ASCII such as formatted numbers.
std::u16string Widen(const std::string& text) { return std::u16string(text.begin(), text.end()); }

// The box returns once it has been answered, so the focus is set after it and does not get lost to
// it.
void Fail(DataExchange_t& dx, wxTextCtrl* control, std::u16string message) {
  MsgBoxShowApp(message, MSGBOX_OK, MSGBOX_ICON_WARNING, 0);
  if (control) control->SetFocus();
  dx.failed = true;
}

std::u16string ControlText(wxTextCtrl* control) { return WxToU16(control->GetValue()); }

}  // namespace

namespace {

// from_chars accepts neither blanks nor a '+' in front, so both are removed first. It must also
// use up the whole text: "12abc", or "12.5" read as an integer, stops early and is refused, as are
// an empty text and a number too large for the type. `value` changes only on success.
template <class Number>
bool ParseNumber(const std::u16string& text, Number& value) {
  std::string s = Trimmed(text);
  if (!s.empty() && s[0] == '+') s.erase(0, 1);
  Number parsed{};
  const auto [end, error] = std::from_chars(s.data(), s.data() + s.size(), parsed);
  if (s.empty() || error != std::errc() || end != s.data() + s.size()) return false;
  value = parsed;
  return true;
}

}  // namespace

void DdxRefuse(DataExchange_t& dx, wxTextCtrl* control, const std::u16string& message) { Fail(dx, control, message); }

std::u16string DdxTextSizeMessage(int32_t maxLength) {
  return Replace(ResLoadString(DDX_STR_TEXT_SIZE), u"%1", Widen(std::to_string(maxLength)));
}

bool DdxPasteWithin(wxTextCtrl* control, const std::u16string& text, int32_t maxLength) {
  long from = 0, to = 0;
  control->GetSelection(&from, &to);
  // The paste replaces the selection, so selected characters do not count: with a limit of 10, a
  // text of 8 and 3 selected, 5 are kept and 5 more fit. A text already over the limit makes the
  // difference negative; without the max with 0 it would turn into a huge size_t.
  const long kept = control->GetLastPosition() - (to - from);
  const size_t room = static_cast<size_t>(std::max<long>(0, maxLength - kept));
  control->WriteText(WxText(text.substr(0, room)));
  if (text.size() <= room) return true;
  MsgBoxShowApp(DdxTextSizeMessage(maxLength), MSGBOX_OK, MSGBOX_ICON_WARNING, 0);
  return false;
}

void DdxLimitPastes(wxTextCtrl* control, int32_t maxLength) {
  // The event is not skipped, so the toolkit's own paste does not follow and insert the text a
  // second time.
  control->Bind(wxEVT_TEXT_PASTE, [control, maxLength](wxClipboardTextEvent&) {
    wxString pasted;
    if (wxTheClipboard->Open()) {
      wxTextDataObject data;
      if (wxTheClipboard->IsSupported(wxDF_UNICODETEXT) && wxTheClipboard->GetData(data)) pasted = data.GetText();
      wxTheClipboard->Close();
    }
    (void)DdxPasteWithin(control, WxToU16(pasted), maxLength);  // a cut paste has been reported
  });
}

bool DdxParseInt(const std::u16string& text, int32_t& value) { return ParseNumber(text, value); }

std::u16string DdxDecimalPoint(std::u16string text) {
  const size_t comma = text.find(u',');
  // "1,5" becomes "1.5", and "1,234" likewise means 1.234, not a thousand. "1,234.5" and "1,2,3"
  // keep their commas and then fail in ParseNumber.
  if (comma != std::u16string::npos && text.find(u',', comma + 1) == std::u16string::npos &&
      text.find(u'.') == std::u16string::npos) {
    text[comma] = u'.';
  }
  return text;
}

bool DdxParseDouble(const std::u16string& text, double& value) { return ParseNumber(DdxDecimalPoint(text), value); }

std::u16string DdxFormatDouble(double value) {
  char buffer[512];  // room for the longest fixed text of a double
  // Fixed notation: the shortest text would show 100000 as "1e+05".
  const auto [end, error] = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::fixed);
  return error == std::errc() ? Widen(std::string(buffer, end)) : std::u16string(u"0");
}

void DdxText(DataExchange_t& dx, wxTextCtrl* control, std::u16string& value, int32_t maxLength) {
  if (!control) return;
  const bool multiLine = control->IsMultiLine();
  if (!dx.saveAndValidate) {
    // The toolkit cuts a text to its limit without a word: a longer text from
    // the file is shown whole and reported when it is taken.
    if (maxLength > 0) control->SetMaxLength(std::max<unsigned long>(maxLength, value.size()));
    // ChangeValue, unlike SetValue, raises no text event, so filling does not look like typing.
    control->ChangeValue(WxText(multiLine ? WxCrLfToLf(value) : value));
    return;
  }
  std::u16string text = ControlText(control);
  // Converted before the length check, because the limit applies to the member's form: "ab", a
  // line break and "c" are 4 characters in the edit but 5 with CR LF.
  if (multiLine) text = WxLfToCrLf(text);
  if (maxLength > 0 && text.size() > static_cast<size_t>(maxLength)) {
    Fail(dx, control, DdxTextSizeMessage(maxLength));
    return;
  }
  value = text;
}

void DdxInt(DataExchange_t& dx, wxTextCtrl* control, int32_t& value, int32_t minValue, int32_t maxValue) {
  if (!control) return;
  if (!dx.saveAndValidate) {
    control->ChangeValue(wxString::Format("%d", value));
    return;
  }
  int32_t parsed = 0;
  // Both bounds are allowed values. With 1 to 10, "10" is taken, while "11", "abc" and an empty
  // field all bring the same message, naming 1 and 10.
  if (!DdxParseInt(ControlText(control), parsed) || parsed < minValue || parsed > maxValue) {
    std::u16string message = ResLoadString(DDX_STR_INT_RANGE);
    message = Replace(message, u"%1", Widen(std::to_string(minValue)));
    message = Replace(message, u"%2", Widen(std::to_string(maxValue)));
    Fail(dx, control, message);
    return;
  }
  value = parsed;
}

void DdxInt(DataExchange_t& dx, wxTextCtrl* control, int32_t& value) {
  if (!control) return;
  if (!dx.saveAndValidate) {
    control->ChangeValue(wxString::Format("%d", value));
    return;
  }
  int32_t parsed = 0;
  // Only the type limits the value here: "3000000000" does not fit int32_t, so parsing fails and
  // the message is the one for no integer.
  if (!DdxParseInt(ControlText(control), parsed)) {
    Fail(dx, control, ResLoadString(DDX_STR_INT));
    return;
  }
  value = parsed;
}

void DdxDouble(DataExchange_t& dx, wxTextCtrl* control, double& value, double minValue, double maxValue) {
  if (!control) return;
  if (!dx.saveAndValidate) {
    control->ChangeValue(WxText(DdxFormatDouble(value)));
    return;
  }
  double parsed = 0;
  // The typed text may use a decimal comma, but the bounds in the message are written with a
  // point.
  if (!DdxParseDouble(ControlText(control), parsed) || parsed < minValue || parsed > maxValue) {
    std::u16string message = ResLoadString(DDX_STR_REAL_RANGE);
    message = Replace(message, u"%1", DdxFormatDouble(minValue));
    message = Replace(message, u"%2", DdxFormatDouble(maxValue));
    Fail(dx, control, message);
    return;
  }
  value = parsed;
}

void DdxDouble(DataExchange_t& dx, wxTextCtrl* control, double& value) {
  if (!control) return;
  if (!dx.saveAndValidate) {
    control->ChangeValue(WxText(DdxFormatDouble(value)));
    return;
  }
  double parsed = 0;
  if (!DdxParseDouble(ControlText(control), parsed)) {
    Fail(dx, control, ResLoadString(DDX_STR_REAL));
    return;
  }
  value = parsed;
}

// Any nonzero member checks the box, but a checked box is taken back as 1, so a member of 5
// becomes 1 after a round trip.
void DdxCheck(DataExchange_t& dx, wxCheckBox* control, int32_t& value) {
  if (!control) return;
  if (dx.saveAndValidate) {
    value = control->GetValue() ? 1 : 0;
  } else {
    control->SetValue(value != 0);  // SetValue of a check box raises no event
  }
}

// Null entries are skipped but keep their index: with {a, null, c} and c selected the value is 2.
// When filling, -1 matches no index, so no button is set to true.
void DdxRadio(DataExchange_t& dx, const std::vector<wxRadioButton*>& group, int32_t& value) {
  if (dx.saveAndValidate) {
    value = -1;
    for (size_t i = 0; i < group.size(); ++i) {
      if (group[i] && group[i]->GetValue()) value = static_cast<int32_t>(i);
    }
    return;
  }
  for (size_t i = 0; i < group.size(); ++i) {
    if (group[i]) group[i]->SetValue(static_cast<int32_t>(i) == value);
  }
}
