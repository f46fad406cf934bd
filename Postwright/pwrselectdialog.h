// The post file browser: lists the definitions of a folder, lets the user
// pick one or browse for one, and opens it in the definition sheet. The
// window only shows this model (CPWRSelectView).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

class CPWRPropertySheet;

class CPWRSelectView {
 public:
  virtual ~CPWRSelectView() = default;
  // Shows the members, the list and its selection (data exchange to controls).
  virtual void ShowMembers() = 0;
  virtual void ShowSplash() = 0;
  virtual void EndDialog(int32_t result) = 0;
};

class CPWRSelectDialog {
 public:
  CPWRSelectDialog();
  virtual ~CPWRSelectDialog();
  CPWRSelectDialog(const CPWRSelectDialog&) = delete;
  CPWRSelectDialog& operator=(const CPWRSelectDialog&) = delete;

  void OnInitDialog();
  // Lists the folder's definitions and selects the entry of m_strTitle.
  void RefreshList();
  void ClearList();
  void OnSelChangeList();
  void OnBrowse();
  void OnEdit();
  void OnDblClkList() { OnEdit(); }
  void OnOK();
  void OnHelp();
  bool OnHelpInfo(bool hasHelpInfo);
  // true: controls to members; false: members to controls.
  void UpdateData(bool saveAndValidate);

  // The user's choice in the list (-1: none); the window forwards it.
  void SelectEntry(int32_t index);
  // The file at the path becomes the browser's file (its name, folder and
  // path), and the window shows it.
  void ShowFile(const std::u16string& path);
  const std::vector<std::u16string>& Entries() const { return m_aEntries; }
  int32_t Selection() const { return m_nSelection; }
  // Runs the browser's window modally (set by the window layer; tests leave it).
  int32_t DoModal();

  std::u16string m_strFilePath;
  std::u16string m_strFileName;
  std::u16string m_strFolder;
  std::u16string m_strTitle;
  std::u16string m_strExtension;
  std::u16string m_strProgramFolder;

  CPWRSelectView* m_pView = nullptr;
  bool m_bEnded = false;
  // Runs a sheet over the browser (window layer; tests install their own).
  using SheetRunner = int32_t (*)(CPWRPropertySheet& sheet);
  static SheetRunner s_pSheetRunner;
  using ModalRunner = int32_t (*)(CPWRSelectDialog& dialog);
  static ModalRunner s_pModalRunner;

 private:
  // Opens the file named by m_strFolder and m_strFileName; requireSelection
  // false after Browse, where the chosen file is opened whatever the list shows.
  void EditChosenFile(bool requireSelection);
  std::u16string JoinFolder(const std::u16string& fileName) const;

  std::vector<std::u16string> m_aEntries;
  // Each entry's extension as the folder spells it: the file system tells
  // letter cases apart, so "X.SPM" is opened as "X.SPM".
  std::vector<std::u16string> m_aEntryExtensions;
  int32_t m_nSelection = -1;
};
