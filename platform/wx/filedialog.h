// The file open and save dialogs and the folder chooser. Tests answer them
// through a responder instead of a window.
#pragma once

#include <functional>
#include <string>

enum FileDialogKind { FILEDIALOG_OPEN, FILEDIALOG_SAVE, FILEDIALOG_FOLDER };

struct FileDialogRequest_t {
  FileDialogKind kind = FILEDIALOG_OPEN;
  std::u16string title;
  std::u16string defaultExtension;  // without the dot; added when the user typed none
  std::u16string initialFolder;
  std::u16string initialName;
  std::u16string filter;         // "Text (*.x)|*.x||" form
  bool fileMustExist = false;    // open dialogs only
  bool overwritePrompt = false;  // save dialogs only
};

// Answers a request: true with the chosen path, or false for Cancel.
using FileDialogResponder = std::function<bool(const FileDialogRequest_t&, std::u16string&)>;

// Runs the dialog over the application's main window; true and the chosen
// path (or folder) on OK, false on Cancel with `chosen` unchanged.
bool FileDialogRun(const FileDialogRequest_t& request, std::u16string& chosen);
FileDialogResponder FileDialogSetResponder(FileDialogResponder responder);

// The toolkit's wildcard for a "Text (*.x)|*.x||" filter; every pattern is
// offered in lower and upper case, since the file chooser compares with case.
std::string FileDialogWildcard(const std::u16string& filter);
// The path with ".ext" appended when its file name has no extension.
std::u16string FileDialogWithExtension(const std::u16string& path, const std::u16string& extension);
