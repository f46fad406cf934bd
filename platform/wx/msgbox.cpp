/*
 * Brings each message box down to one request, which goes to the installed responder or else to a
 * modal toolkit dialog over the application's top window. The responder sees the request as it was
 * made; line ends and style flags are converted for the dialog alone.
 */
#include "msgbox.h"

#include <wx/app.h>
#include <wx/msgdlg.h>

#include "appbase.h"
#include "wxtext.h"

namespace {

MsgBoxResponder& Responder() {
  static MsgBoxResponder responder;
  return responder;
}

long StyleOf(const MsgBoxRequest_t& request) {
  // Any button value other than MSGBOX_OKCANCEL gives a box with OK alone.
  long style = request.buttons == MSGBOX_OKCANCEL ? (wxOK | wxCANCEL) : wxOK;
  switch (request.icon) {
    case MSGBOX_ICON_STOP: style |= wxICON_ERROR; break;
    case MSGBOX_ICON_QUESTION: style |= wxICON_QUESTION; break;
    case MSGBOX_ICON_WARNING: style |= wxICON_WARNING; break;
    case MSGBOX_ICON_INFORMATION: style |= wxICON_INFORMATION; break;
    default: break;
  }
  return style;
}

}  // namespace

int32_t MsgBoxShow(const MsgBoxRequest_t& request) {
  if (Responder()) return Responder()(request);
  wxWindow* owner = wxTheApp ? wxTheApp->GetTopWindow() : nullptr;
  wxMessageDialog box(owner, WxText(WxCrLfToLf(request.text)), WxText(request.title), StyleOf(request));
  // Every result but OK counts as IDCANCEL, whichever buttons the box has.
  return box.ShowModal() == wxID_OK ? IDOK : IDCANCEL;
}

int32_t MsgBoxShow(const std::u16string& text, const std::u16string& title, int32_t buttons, int32_t icon) {
  return MsgBoxShow(MsgBoxRequest_t{text, title, buttons, icon, 0});
}

int32_t MsgBoxShowApp(const std::u16string& text, int32_t buttons, int32_t icon, int32_t helpContext) {
  return MsgBoxShow(MsgBoxRequest_t{text, AppName(), buttons, icon, helpContext});
}

MsgBoxResponder MsgBoxSetResponder(MsgBoxResponder responder) {
  // The moved-from function has an unspecified state until the next line assigns it.
  MsgBoxResponder previous = std::move(Responder());
  Responder() = std::move(responder);
  return previous;
}
