// Dialog data exchange: members to controls (the program filling them, which
// raises no change event) and controls to members with range and length
// checks. A failed check shows the platform's message and marks the exchange
// as failed; the focus goes back to the control.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

class wxCheckBox;
class wxRadioButton;
class wxTextCtrl;

// Platform texts of the range messages, in the string table.
enum DdxStringId : int32_t {
  DDX_STR_INT = 0xF110,
  DDX_STR_INT_RANGE = 0xF111,
  DDX_STR_REAL = 0xF113,
  DDX_STR_REAL_RANGE = 0xF114,
  DDX_STR_TEXT_SIZE = 0xF115,
};

struct DataExchange_t {
  bool saveAndValidate = false;  // true: controls to members
  bool failed = false;
};

// Multi-line edits are converted between the member's CR LF and the edit's LF.
// maxLength 0: any length.
void DdxText(DataExchange_t& dx, wxTextCtrl* control, std::u16string& value, int32_t maxLength = 0);
void DdxInt(DataExchange_t& dx, wxTextCtrl* control, int32_t& value, int32_t minValue, int32_t maxValue);
void DdxInt(DataExchange_t& dx, wxTextCtrl* control, int32_t& value);
void DdxDouble(DataExchange_t& dx, wxTextCtrl* control, double& value, double minValue, double maxValue);
void DdxDouble(DataExchange_t& dx, wxTextCtrl* control, double& value);
void DdxCheck(DataExchange_t& dx, wxCheckBox* control, int32_t& value);
// value: 0-based index of the selected button, -1 when none is.
void DdxRadio(DataExchange_t& dx, const std::vector<wxRadioButton*>& group, int32_t& value);

// Refuses the control's value as the range checks do: the message, the focus
// back to the control, the exchange failed.
void DdxRefuse(DataExchange_t& dx, wxTextCtrl* control, const std::u16string& message);
// The platform's message for a text longer than maxLength characters.
std::u16string DdxTextSizeMessage(int32_t maxLength);
// Pastes `text` over the control's selection as typing would, but never
// beyond maxLength characters (the toolkit drops a longer paste whole): a
// paste that does not fit is cut to the room left and the text-size message
// says so. False when the paste was cut.
bool DdxPasteWithin(wxTextCtrl* control, const std::u16string& text, int32_t maxLength);
// Makes the control's pastes from the clipboard keep to maxLength characters.
void DdxLimitPastes(wxTextCtrl* control, int32_t maxLength);

// Parsing and formatting of numbers with "." whatever the locale. A decimal
// number may be typed with a decimal comma in place of the point.
bool DdxParseInt(const std::u16string& text, int32_t& value);
bool DdxParseDouble(const std::u16string& text, double& value);
// The text with a decimal comma read as the point: its one ',' when it holds
// no '.' (anything else stays and is no number).
std::u16string DdxDecimalPoint(std::u16string text);
std::u16string DdxFormatDouble(double value);
