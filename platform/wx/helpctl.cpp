#include "helpctl.h"

#include <memory>

#include <gtk/gtk.h>
#include <wx/filesys.h>
#include <wx/fs_zip.h>
#include <wx/html/helpctrl.h>
#include <wx/html/helpdlg.h>

#include "pathsplit.h"
#include "wxtext.h"

namespace {

HelpResponder& Responder() {
  static HelpResponder responder;
  return responder;
}

struct HelpState {
  std::unique_ptr<wxHtmlHelpController> controller;
  std::u16string book;
};

HelpState& State() {
  static HelpState state;
  return state;
}

// GTK keeps one stack of grabs a window group: a modal sheet's grab blocks
// every other window of its group. The help window goes into a group of its
// own, so that it and the sheet both take clicks while it stays open.
void SeparateFromModalWindows(wxWindow* window) {
  GtkWidget* widget = window->GetHandle();
  if (!widget || !GTK_IS_WINDOW(widget) || gtk_window_has_group(GTK_WINDOW(widget))) return;
  GtkWindowGroup* group = gtk_window_group_new();
  gtk_window_group_add_window(group, GTK_WINDOW(widget));
  g_object_unref(group);  // the window holds it
}

}  // namespace

std::u16string HelpBookPath(const std::u16string& helpPath) {
  const PathParts_t parts = PathSplit(helpPath);
  return parts.folder + parts.name + u".htb";
}

bool HelpShowContext(const std::u16string& helpPath, int32_t context) {
  const std::u16string book = HelpBookPath(helpPath);
  if (Responder()) return Responder()(book, context);
  HelpState& state = State();
  if (!state.controller || state.book != book) {
    static bool zipHandlerAdded = false;
    if (!zipHandlerAdded) {
      wxFileSystem::AddHandler(new wxZipFSHandler);
      zipHandlerAdded = true;
    }
    // A dialog without wxHF_MODAL: the help frame would take a grab of its
    // own while a modal sheet runs and so block the sheet until help closes.
    state.controller = std::make_unique<wxHtmlHelpController>(wxHF_DEFAULT_STYLE | wxHF_DIALOG);
    if (!state.controller->AddBook(wxFileName(WxText(book)))) {
      state.controller.reset();
      state.book.clear();
      return false;
    }
    state.book = book;
  }
  const bool shown = state.controller->Display(static_cast<int>(context));
  // The controller shows only a modal dialog itself.
  if (wxDialog* dialog = state.controller->GetDialog()) {
    SeparateFromModalWindows(dialog);
    dialog->Show();
    dialog->Raise();
  }
  return shown;
}

HelpResponder HelpSetResponder(HelpResponder responder) {
  HelpResponder previous = std::move(Responder());
  Responder() = std::move(responder);
  return previous;
}

void HelpShutdown() {
  HelpState& state = State();
  if (state.controller) state.controller->Quit();
  state.controller.reset();
  state.book.clear();
}
