// Message boxes: text, title, buttons and icon; the result is the pressed
// button. Tests answer them through a responder instead of a window.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

enum MsgBoxButtons : int32_t { MSGBOX_OK = 0, MSGBOX_OKCANCEL = 1 };
enum MsgBoxIcon : int32_t {
  MSGBOX_ICON_NONE = 0,
  MSGBOX_ICON_STOP = 1,
  MSGBOX_ICON_QUESTION = 2,
  MSGBOX_ICON_WARNING = 3,  // also the exclamation icon
  MSGBOX_ICON_INFORMATION = 4,
};
enum DialogResult : int32_t { IDOK = 1, IDCANCEL = 2 };

struct MsgBoxRequest_t {
  std::u16string text;
  std::u16string title;
  int32_t buttons = MSGBOX_OK;
  int32_t icon = MSGBOX_ICON_NONE;
  int32_t helpContext = 0;
};

using MsgBoxResponder = std::function<int32_t(const MsgBoxRequest_t&)>;

// Shows the box over the application's main window; IDOK or IDCANCEL.
int32_t MsgBoxShow(const MsgBoxRequest_t& request);
int32_t MsgBoxShow(const std::u16string& text, const std::u16string& title, int32_t buttons, int32_t icon);
// The application's box: its title is the application's name.
int32_t MsgBoxShowApp(const std::u16string& text, int32_t buttons, int32_t icon, int32_t helpContext);

// Installs a responder that answers every box (empty: real windows again);
// returns the previous one.
MsgBoxResponder MsgBoxSetResponder(MsgBoxResponder responder);
