/*
 * Lists the files of one folder that carry the definition extension and opens the chosen one in a
 * sheet. A choice reaches EditChosenFile either from the list, through SelectEntry,
 * OnSelChangeList and OnEdit, or from the file dialog in OnBrowse. Both ways hand it over in
 * m_strTitle, m_strFileName and m_strFolder. SelectEntry sets only the index, so OnSelChangeList
 * must follow before OnEdit can see the new name.
 */
#include "pwrselectdialog.h"

#include <algorithm>
#include <filesystem>
#include <system_error>

#include "appbase.h"
#include "ddx.h"
#include "filedialog.h"
#include "helpctl.h"
#include "langlib.h"
#include "msgbox.h"
#include "pathsplit.h"
#include "pwrpropertysheet.h"
#include "restable.h"
#include "splashwnd.h"
#include "textconv.h"

CPWRSelectDialog::SheetRunner CPWRSelectDialog::s_pSheetRunner = nullptr;
CPWRSelectDialog::ModalRunner CPWRSelectDialog::s_pModalRunner = nullptr;

namespace {

// Changes only A to Z, so ".SPM" becomes ".spm" while accented letters keep their case.
std::u16string Lower(std::u16string text) {
  for (char16_t& ch : text) {
    if (ch >= u'A' && ch <= u'Z') ch = static_cast<char16_t>(ch - u'A' + u'a');
  }
  return text;
}

}  // namespace

// The extension is compared with a lowered one that includes its dot, so this string must be lower
// case and start with the dot.
CPWRSelectDialog::CPWRSelectDialog() : m_strExtension(ResLoadString(119)) {}

CPWRSelectDialog::~CPWRSelectDialog() { ClearList(); }

// "posts" and "a.spm" give "posts/a.spm"; a folder that already ends in a separator gets no second
// one, and an empty folder gives the bare name.
std::u16string CPWRSelectDialog::JoinFolder(const std::u16string& fileName) const {
  if (m_strFolder.empty() || PathEndsInSeparator(m_strFolder)) return m_strFolder + fileName;
  return m_strFolder + u"/" + fileName;
}

void CPWRSelectDialog::OnInitDialog() {
  int32_t displayTime = 0;
  DdxParseInt(ResLoadString(128), displayTime);
  CSplashWnd::SetEnabled(1);
  CSplashWnd::SetDisplayTime(displayTime);
  if (m_pView) m_pView->ShowSplash();
  m_strProgramFolder = AppProgramFolder();
  // A folder set before the dialog opens is kept; the program folder is only the fallback.
  if (m_strFolder.empty()) m_strFolder = m_strProgramFolder;
  m_strFilePath = m_strFolder;
  UpdateData(false);
  RefreshList();
  OnSelChangeList();
}

// Names and extensions are parallel lists sharing one index, so they are emptied together and the
// selection goes with them.
void CPWRSelectDialog::ClearList() {
  m_aEntries.clear();
  m_aEntryExtensions.clear();
  m_nSelection = -1;
}

void CPWRSelectDialog::RefreshList() {
  ClearList();
  if (!m_strFolder.empty()) {
    std::vector<PathParts_t> found;
    std::error_code error;
    const std::filesystem::path folder(TextConvWideToUtf8(m_strFolder));
    // Folders whose name ends in the extension are listed like files.
    for (std::filesystem::directory_iterator it(folder, error), end; !error && it != end; it.increment(error)) {
      const std::u16string name = TextConvUtf8ToWide(it->path().filename().string());
      const PathParts_t parts = PathSplit(name);
      if (parts.extension.empty() || Lower(parts.extension) != m_strExtension) continue;
      found.push_back(parts);
    }
    // The listing is sorted by name, as the folder enumeration of the
    // original platform yields it, so that it does not depend on the disk.
    std::sort(found.begin(), found.end(), [](const PathParts_t& a, const PathParts_t& b) {
      const std::u16string la = Lower(a.name), lb = Lower(b.name);
      // Exact spelling breaks ties between names equal in lower case: "B", "a", "A" are listed as
      // "A", "a", "B".
      return la != lb ? la < lb : a.name != b.name ? a.name < b.name : a.extension < b.extension;
    });
    for (const PathParts_t& parts : found) {
      m_aEntries.push_back(parts.name);
      m_aEntryExtensions.push_back(parts.extension);
    }
  }
  // A title that is not in the list leaves no selection, but m_strTitle itself is kept, which
  // OnBrowse relies on.
  const auto match = std::find(m_aEntries.begin(), m_aEntries.end(), m_strTitle);
  m_nSelection = match == m_aEntries.end() ? -1 : static_cast<int32_t>(match - m_aEntries.begin());
  if (m_pView) m_pView->ShowMembers();
}

void CPWRSelectDialog::SelectEntry(int32_t index) {
  // Anything out of range becomes -1, so OnSelChangeList can index both lists after testing only
  // for a negative value.
  m_nSelection = index >= 0 && index < static_cast<int32_t>(m_aEntries.size()) ? index : -1;
}

void CPWRSelectDialog::OnSelChangeList() {
  UpdateData(true);
  if (m_nSelection < 0) {
    m_strTitle.clear();
    m_strFileName.clear();
  } else {
    m_strTitle = m_aEntries[m_nSelection];
    m_strFileName = m_strTitle + m_aEntryExtensions[m_nSelection];
    m_strFilePath = JoinFolder(m_strFileName);
  }
  UpdateData(false);
}

void CPWRSelectDialog::OnBrowse() {
  UpdateData(true);
  FileDialogRequest_t request;
  request.kind = FILEDIALOG_OPEN;
  request.defaultExtension = ResLoadString(121);
  request.fileMustExist = true;
  request.filter = ResLoadString(118);
  request.title = ResLoadString(120);
  request.initialFolder = m_strFolder;
  std::u16string chosen;
  if (!FileDialogRun(request, chosen)) return;
  // ShowFile sets folder and title first, because RefreshList lists that folder and selects by
  // that title.
  ShowFile(chosen);
  RefreshList();
  EditChosenFile(false);
}

void CPWRSelectDialog::ShowFile(const std::u16string& path) {
  const PathParts_t parts = PathSplit(path);
  m_strTitle = parts.name;
  m_strFileName = parts.name + parts.extension;
  m_strFolder = parts.folder;
  // Joined without a separator, so this counts on PathSplit leaving one at the end of the folder.
  m_strFilePath = m_strFolder + m_strFileName;
  UpdateData(false);
}

void CPWRSelectDialog::OnEdit() { EditChosenFile(true); }

void CPWRSelectDialog::EditChosenFile(bool requireSelection) {
  UpdateData(true);
  if (m_strTitle.empty()) {
    MsgBoxShow(ResLoadString(116), ResLoadString(661), MSGBOX_OK, MSGBOX_ICON_WARNING);
    return;
  }
  if (requireSelection && m_nSelection < 0) return;
  // The sheet lives only for this call and gets the browser as its owner, so that Save As can
  // report a new file through ShowFile.
  CPWRPropertySheet sheet(ResLoadString(102) + m_strFileName, this, 0);
  sheet.AttachNavigator();
  sheet.AddPages();
  sheet.SetFilePath(JoinFolder(m_strFileName));
  if (!sheet.LoadFile()) return;
  (void)sheet.DefinitionToPages();  // the load succeeded, so the record exists
  if (s_pSheetRunner) {
    s_pSheetRunner(sheet);
  } else {
    sheet.DoModal();
  }
  // Saving under a new name may have added a file or changed the folder, so the list is read
  // again.
  RefreshList();
}

void CPWRSelectDialog::OnOK() {
  ClearList();
  m_bEnded = true;
  if (m_pView) m_pView->EndDialog(IDOK);
}

void CPWRSelectDialog::OnHelp() {
  HelpShowContext(PwrSheetHelpPath(AppProgramFolder(), LangAbbrevFromEnvironment()), 132);
}

bool CPWRSelectDialog::OnHelpInfo(bool hasHelpInfo) {
  if (!hasHelpInfo) return false;
  OnHelp();
  return true;
}

void CPWRSelectDialog::UpdateData(bool saveAndValidate) {
  // The only exchanged control is the read-only path edit: nothing to take.
  if (!saveAndValidate && m_pView) m_pView->ShowMembers();
}

// Like the sheet's DoModal, returns IDOK at once when no runner is installed.
int32_t CPWRSelectDialog::DoModal() { return s_pModalRunner ? s_pModalRunner(*this) : IDOK; }
