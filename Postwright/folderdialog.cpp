/*
 * Runs the shared file dialog in folder mode, starting from the caller's string when there is one
 * and writing back only on success.
 */
#include "folderdialog.h"

#include "filedialog.h"
#include "msgbox.h"

CFolderDialog::CFolderDialog(std::u16string* folder) : m_pFolder(folder) {}

int32_t CFolderDialog::DoModal() {
  FileDialogRequest_t request;
  request.kind = FILEDIALOG_FOLDER;
  request.title = u"Choose folder";
  if (m_pFolder) request.initialFolder = *m_pFolder;
  std::u16string chosen;
  if (!FileDialogRun(request, chosen)) return IDCANCEL;
  if (m_pFolder) *m_pFolder = chosen;
  return IDOK;
}
