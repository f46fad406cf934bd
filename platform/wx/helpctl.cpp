#include "helpctl.h"

#include <algorithm>
#include <memory>

#include <gtk/gtk.h>
#include <wx/app.h>
#include <wx/display.h>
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

// The dialog the user works in: the newest modal one shown, else the
// application's top window.
wxWindow* RunningDialog(const wxWindow* help) {
  wxWindow* found = nullptr;
  for (wxWindow* window : wxTopLevelWindows) {
    auto* dialog = dynamic_cast<wxDialog*>(window);
    if (window != help && dialog && dialog->IsModal() && dialog->IsShown()) found = dialog;
  }
  if (found) return found;
  wxWindow* top = wxTheApp ? wxTheApp->GetTopWindow() : nullptr;
  return top != help && top && top->IsShown() ? top : nullptr;
}

void PlaceBesideRunningDialog(wxWindow* help) {
  const wxWindow* dialog = RunningDialog(help);
  if (!dialog) return;
  const wxRect screen = wxDisplay(dialog).GetClientArea();
  help->SetSize(HelpRectBeside(help->GetRect(), dialog->GetRect(), screen));
}

}  // namespace

wxRect HelpRectBeside(const wxRect& help, const wxRect& dialog, const wxRect& screen) {
  const int roomRight = screen.GetRight() - dialog.GetRight();
  const int roomLeft = dialog.GetLeft() - screen.GetLeft();
  const bool rightWider = roomRight >= roomLeft;
  wxRect placed = help;
  placed.width = std::min(help.width, screen.width);
  placed.height = std::min(help.height, screen.height);
  // Narrowed to the wider room where that is enough, else to the least width.
  placed.width = std::min(placed.width, std::max({roomLeft, roomRight, HELP_LEAST_WIDTH}));
  const bool fitsRight = placed.width <= roomRight;
  const bool fitsLeft = placed.width <= roomLeft;
  if (fitsRight || (!fitsLeft && rightWider)) {
    placed.x = fitsRight ? dialog.GetRight() + 1 : screen.GetRight() + 1 - placed.width;
  } else {
    placed.x = fitsLeft ? dialog.GetLeft() - placed.width : screen.GetLeft();
  }
  // Level with the dialog's top, as far as the screen lets it.
  placed.y = std::clamp(dialog.GetTop(), screen.GetTop(), screen.GetBottom() + 1 - placed.height);
  return placed;
}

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
  const wxDialog* before = state.controller->GetDialog();
  const bool wasShown = before && before->IsShown();
  const bool shown = state.controller->Display(static_cast<int>(context));
  // The controller shows only a modal dialog itself.
  if (wxDialog* dialog = state.controller->GetDialog()) {
    SeparateFromModalWindows(dialog);
    if (!wasShown) PlaceBesideRunningDialog(dialog);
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
