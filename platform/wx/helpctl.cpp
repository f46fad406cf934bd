#include "helpctl.h"

#include <memory>

#include <wx/filesys.h>
#include <wx/fs_zip.h>
#include <wx/html/helpctrl.h>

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
    state.controller = std::make_unique<wxHtmlHelpController>(wxHF_DEFAULT_STYLE);
    if (!state.controller->AddBook(wxFileName(WxText(book)))) {
      state.controller.reset();
      state.book.clear();
      return false;
    }
    state.book = book;
  }
  return state.controller->Display(static_cast<int>(context));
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
