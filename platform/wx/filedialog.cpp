/*
 * Answers a request for a file or folder through the installed responder or, without one, through
 * a toolkit dialog over the application's top window. FileDialogRun chooses between them and
 * treats both results alike: a confirmed save path gets the default extension, and the caller's
 * string is written only after a confirmation. The responder is a single static shared by all
 * callers.
 */
#include "filedialog.h"

#include <cctype>
#include <vector>

#include <wx/app.h>
#include <wx/dirdlg.h>
#include <wx/filedlg.h>

#include "pathsplit.h"
#include "textconv.h"
#include "wxtext.h"

namespace {

FileDialogResponder& Responder() {
  static FileDialogResponder responder;
  return responder;
}

// Empty pieces are kept: "Text (*.x)|*.x||" gives the text, the pattern and two empty strings. For
// the last piece `bar` is npos, and substr limits the oversized count to the end of the text.
std::vector<std::string> SplitBar(const std::string& text) {
  std::vector<std::string> pieces;
  size_t start = 0;
  for (;;) {
    const size_t bar = text.find('|', start);
    pieces.push_back(text.substr(start, bar - start));
    if (bar == std::string::npos) break;
    start = bar + 1;
  }
  return pieces;
}

// "*.a;*.b" becomes "*.a;*.b;*.A;*.B"; a pattern without letters, such as "*.*", is listed once.
// The casts to unsigned char are needed because tolower and toupper are undefined for negative
// values other than EOF.
std::string BothCases(const std::string& patterns) {
  std::string lower, upper;
  for (char ch : patterns) {
    lower += static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
    upper += static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
  }
  return lower == upper ? lower : lower + ";" + upper;
}

bool RunWindow(const FileDialogRequest_t& request, std::u16string& chosen) {
  wxWindow* owner = wxTheApp ? wxTheApp->GetTopWindow() : nullptr;
  if (request.kind == FILEDIALOG_FOLDER) {
    wxDirDialog dialog(owner, WxText(request.title), WxText(request.initialFolder),
                       wxDD_DEFAULT_STYLE | wxDD_DIR_MUST_EXIST);
    if (dialog.ShowModal() != wxID_OK) return false;
    chosen = WxToU16(dialog.GetPath());
    return true;
  }
  long style = request.kind == FILEDIALOG_SAVE ? wxFD_SAVE : wxFD_OPEN;
  // The toolkit refuses "must exist" on a save dialog; Windows ignores it there.
  if (request.kind == FILEDIALOG_OPEN && request.fileMustExist) style |= wxFD_FILE_MUST_EXIST;
  if (request.kind == FILEDIALOG_SAVE && request.overwritePrompt) style |= wxFD_OVERWRITE_PROMPT;
  wxFileDialog dialog(owner, WxText(request.title), WxText(request.initialFolder), WxText(request.initialName),
                      wxString::FromUTF8(FileDialogWildcard(request.filter)), style);
  if (dialog.ShowModal() != wxID_OK) return false;
  chosen = WxToU16(dialog.GetPath());
  return true;
}

}  // namespace

bool FileDialogRun(const FileDialogRequest_t& request, std::u16string& chosen) {
  // A local path, so that a responder which writes a path and then returns false still leaves
  // `chosen` alone.
  std::u16string path;
  const bool confirmed = Responder() ? Responder()(request, path) : RunWindow(request, path);
  if (!confirmed) return false;
  if (request.kind == FILEDIALOG_SAVE) path = FileDialogWithExtension(path, request.defaultExtension);
  chosen = path;
  return true;
}

FileDialogResponder FileDialogSetResponder(FileDialogResponder responder) {
  FileDialogResponder previous = std::move(Responder());
  Responder() = std::move(responder);
  return previous;
}

std::string FileDialogWildcard(const std::u16string& filter) {
  std::vector<std::string> pieces = SplitBar(TextConvWideToUtf8(filter));
  while (!pieces.empty() && pieces.back().empty()) pieces.pop_back();
  std::string wildcard;
  // Pieces go in pairs of text and pattern, and a last text without a pattern is dropped. "Text
  // (*.x)|*.x||" becomes "Text (*.x)|*.x;*.X".
  for (size_t i = 0; i + 1 < pieces.size(); i += 2) {
    if (!wildcard.empty()) wildcard += '|';
    wildcard += pieces[i] + '|' + BothCases(pieces[i + 1]);
  }
  return wildcard.empty() ? std::string("*") : wildcard;
}

std::u16string FileDialogWithExtension(const std::u16string& path, const std::u16string& extension) {
  if (path.empty() || extension.empty() || PathEndsInSeparator(path)) return path;
  // "a/part" with "nc" becomes "a/part.nc". A name ending in a dot counts as having the extension
  // "." and stays as typed.
  if (!PathSplit(path).extension.empty()) return path;
  return path + u"." + extension;
}
