/*
 * Reads numbers from text and from windows, and tells whether a number being typed is complete.
 * The window functions fetch the text and hand it to the text functions; a null window gives 0.
 */
#include "numbertext.h"

#include <charconv>
#include <cmath>
#include <limits>

#include <wx/textctrl.h>
#include <wx/window.h>

#include "ddx.h"
#include "wstr.h"
#include "wxtext.h"

namespace {

std::u16string WindowText(wxWindow* window) {
  if (auto* edit = dynamic_cast<wxTextCtrl*>(window)) return WxToU16(edit->GetValue());
  return WxToU16(window->GetLabel());
}

}  // namespace

// Converts the longest numeric start of the text, so "12abc" gives 12. Text without a number, or a
// number out of range, gives 0.
double NumberTextToDouble(const std::u16string& text) {
  std::string narrow;
  for (char16_t unit : WStrTrimLeft(text)) {
    if (unit > 127) break;
    narrow.push_back(static_cast<char>(unit));
  }
  // The run time's conversion also takes a leading '+'.
  size_t start = !narrow.empty() && narrow[0] == '+' ? 1 : 0;
  double value = 0.0;
  const auto [end, error] = std::from_chars(narrow.data() + start, narrow.data() + narrow.size(), value);
  if (error == std::errc::result_out_of_range) return 0.0;
  return error == std::errc() ? value : 0.0;
}

int IsNumberTextComplete(std::u16string text) {
  text = DdxDecimalPoint(WStrTrim(text));
  if (text.empty()) return 0;
  // A lone "-" or an unfinished "-0." converts to 0 and counts as incomplete, whereas "-5" and a
  // plain "0" are complete.
  if ((text[0] == u'.' || text[0] == u'-') && NumberTextToDouble(text) == 0.0) return 0;
  return 1;
}

int IsWindowNumberComplete(wxWindow* window) { return window ? IsNumberTextComplete(WindowText(window)) : 0; }

double GetWindowDouble(wxWindow* window) { return window ? NumberTextToDouble(WindowText(window)) : 0.0; }

float GetWindowFloat(wxWindow* window) { return static_cast<float>(GetWindowDouble(window)); }

int32_t GetWindowInt(wxWindow* window) {
  // Drops the fraction toward zero, so -2.9 gives -2; 3000000000 is then limited to 2147483647.
  const double value = std::trunc(GetWindowDouble(window));
  if (std::isnan(value)) return 0;
  // A number beyond the 32-bit range would make the conversion undefined.
  if (!(value >= std::numeric_limits<int32_t>::min())) return std::numeric_limits<int32_t>::min();
  if (value > std::numeric_limits<int32_t>::max()) return std::numeric_limits<int32_t>::max();
  return static_cast<int32_t>(value);
}
