// Number text helpers: whether the text of a decimal edit is worth taking
// while the user types it, and the readers of a window's number.
#pragma once

#include <cstdint>
#include <string>

#include <wx/textctrl.h>

class wxWindow;

// An edit for decimal values; it accepts what a plain edit accepts.
class CDecimalEdit : public wxTextCtrl {
 public:
  using wxTextCtrl::wxTextCtrl;
};

// 1 when the text is a complete number: not empty after trimming, and,
// when it begins with '.' or '-', read as a number other than 0. A lone
// "-", ".", "-0" or ".00" is not yet one; "0", "abc" and "-0.5" are. A
// decimal comma counts as the point (",", "-0," are not yet numbers).
int IsNumberTextComplete(std::u16string text);
// The leading number part of a text (0 when there is none), in the C locale.
double NumberTextToDouble(const std::u16string& text);

// 0 for no window; else IsNumberTextComplete of the window's text.
int IsWindowNumberComplete(wxWindow* window);
// 0 for no window; else the leading number of the window's text.
double GetWindowDouble(wxWindow* window);
float GetWindowFloat(wxWindow* window);
// Truncated toward zero, held within the 32-bit range.
int32_t GetWindowInt(wxWindow* window);
