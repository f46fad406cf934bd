// The folder chooser: the user navigates to a folder and presses "Select";
// the folder is handed back in a string of the caller's.
#pragma once

#include <cstdint>
#include <string>

class CFolderDialog {
 public:
  // The chosen folder goes to *folder after IDOK; Cancel leaves it unchanged.
  explicit CFolderDialog(std::u16string* folder);
  // IDOK or IDCANCEL.
  int32_t DoModal();

 private:
  std::u16string* m_pFolder;
};
