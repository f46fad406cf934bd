/*
 * Keeps one definition record in step with the file on disk, the pages' members and the sample
 * table. Data comes in through LoadFile and DefinitionToPages, and goes out through
 * PagesToDefinition and PwrWrite, which WriteDefinition joins for Save and Save As. After
 * construction the sheet needs AddPages, SetFilePath, LoadFile and DefinitionToPages in that order
 * before it is run. The modified counter ties edits, the Save button and the question on closing
 * together. Calls to the window are skipped when there is none, and the members then carry the
 * state alone.
 */
#include "pwrpropertysheet.h"

#include <charconv>

#include "appbase.h"
#include "error.h"
#include "file.h"
#include "filedialog.h"
#include "helpctl.h"
#include "langlib.h"
#include "msgbox.h"
#include "pathsplit.h"
#include "pwr.h"
#include "pwrfile.h"
#include "pwrselectdialog.h"
#include "pwrtransfer.h"
#include "pwrvardesc.h"
#include "restable.h"
#include "tab.h"
#include "variableslistdlg.h"

CPWRPropertySheet::ModalRunner CPWRPropertySheet::s_pModalRunner = nullptr;

namespace {

// std::to_chars ignores the locale, so the separator is a point everywhere: 15.5 becomes "15.50".
// A number too long for the buffer gives "0.00". The digits are ASCII, so widening them char by
// char is enough.
std::u16string FormatVersion(double version) {
  char buffer[64];
  const auto [end, error] = std::to_chars(buffer, buffer + sizeof buffer, version, std::chars_format::fixed, 2);
  return error == std::errc() ? std::u16string(buffer, end) : std::u16string(u"0.00");
}

}  // namespace

// The existence test is made on the book name that HelpBookPath derives, while the returned path
// keeps the .chm name. No separator is put before "Help/", so programFolder must already end in
// one.
std::u16string PwrSheetHelpPath(const std::u16string& programFolder, const std::string& languageAbbrev) {
  const std::u16string folder = programFolder + u"Help/";
  const std::u16string withLanguage =
      folder + u"PWR_2023_OnLineHelp" + std::u16string(languageAbbrev.begin(), languageAbbrev.end()) + u".chm";
  // The book that is opened stands beside the named path with its own extension.
  if (!languageAbbrev.empty() && FileExists(HelpBookPath(withLanguage).c_str()) == 1) return withLanguage;
  return folder + u"PWR_2023_OnLineHelp.chm";
}

CPWRPropertySheet::CPWRPropertySheet(const std::u16string& caption, CPWRSelectDialog* owner, int32_t firstPage)
    : m_strTitle(caption), m_nFirstPage(firstPage), m_pOwner(owner) {
  // TransferOrder holds fourteen pages and leaves out the variable page, which therefore gets its
  // sheet by a line of its own.
  for (CPWRPage* page : TransferOrder()) page->SetSheet(this);
  m_Variable.SetSheet(this);
  // A constructor has no return value, so the result is kept for InitStatus. After a failure the
  // object still exists, but Definition() is null, which LoadFile and both page transfers check
  // first.
  m_nInitStatus = Initialize();
}

CPWRPropertySheet::~CPWRPropertySheet() { ReleaseRecords(); }

void CPWRPropertySheet::ReleaseRecords() {
  PwrFree(&m_pDefinition);
  TabDestroy(&m_pSampleTable);
  TabDestroy(&m_pDescriptionTable);
}

// Stops at the first failing step and leaves what was already made to Initialize, which releases
// it. The record comes first because both tables are built from it. BuildDescriptionTable reports
// success as 1, so failure here means a negative code, not merely a non-zero one.
int CPWRPropertySheet::CreateRecords() {
  ERR_PASS(PwrCreate(&m_pDefinition));
  ERR_PASS(TabCreate(&m_pSampleTable));
  ERR_PASS(TabCreate(&m_pDescriptionTable));
  ERR_PASS(PwrTabUtilBuild(m_pDefinition, &m_pSampleTable, m_SampleIndex));
  ERR_PASS(BuildDescriptionTable());
  return 0;
}

int CPWRPropertySheet::Initialize() {
  // A sheet whose record or tables could not be filled holds none of them
  // (Definition() is null), so nothing shows a half-filled sample table.
  const int status = CreateRecords();
  if (status < 0) {
    ReleaseRecords();
    ERR_RETURN(status);
  }
  m_nHelpContext = 107;
  m_strHelpFilePath = PwrSheetHelpPath(AppProgramFolder(), LangAbbrevFromEnvironment());
  return 0;
}

void CPWRPropertySheet::AttachNavigator() { m_bNavigator = true; }

// Has to run before LoadFile: it sets the counter to 0, and would otherwise wipe the 1 that an
// accepted conversion leaves there. PageByCaption and SetActivePageIndex find no page until the
// tab order is filled here.
void CPWRPropertySheet::AddPages() {
  m_aTabOrder = {&m_General, &m_StartEnd,      &m_ToolChange,  &m_Setup,       &m_Spindle,    &m_FeedRate,
                 &m_Motion,  &m_Circle,        &m_HelixSpiral, &m_4AxisMotion, &m_CutterComp, &m_CutMotionStartEnd,
                 &m_Cycles,  &m_Miscellaneous, &m_Variable};
  // Without a record (a failed set-up) there is nothing to reset.
  (void)PwrTabUtilReset(m_pDefinition, PWRTAB_PHASE_EDITOR, &m_pSampleTable);
  m_nModified = 0;
}

std::vector<CPWRPage*> CPWRPropertySheet::TransferOrder() {
  return {&m_General, &m_StartEnd, &m_CutMotionStartEnd, &m_4AxisMotion, &m_Motion,        &m_Circle, &m_HelixSpiral,
          &m_Spindle, &m_FeedRate, &m_ToolChange,        &m_CutterComp,  &m_Miscellaneous, &m_Cycles, &m_Setup};
}

CPWRPage* CPWRPropertySheet::PageByCaption(const std::u16string& caption) {
  for (CPWRPage* page : m_aTabOrder) {
    if (page->Caption() == caption) return page;
  }
  return nullptr;
}

bool CPWRPropertySheet::LoadFile() {
  if (!m_pDefinition) return false;
  const std::u16string title = ResLoadString(661);
  // The flags start at 1, so a flag that the check leaves untouched counts as a failure.
  int cannotOpen = 1, cannotRead = 1, notDefinition = 1;
  PwrCheckFile(m_strFilePath.c_str(), &cannotOpen, &cannotRead, &notDefinition);
  if (cannotOpen || cannotRead) {
    // Not fatal: the sheet opens with the factory defaults under this name.
    MsgBoxShow(m_strFilePath + u"   " + ResLoadString(109), title, MSGBOX_OK, MSGBOX_ICON_STOP);
  } else if (notDefinition) {
    MsgBoxShow(m_strFilePath + u"   " + ResLoadString(110), title, MSGBOX_OK, MSGBOX_ICON_STOP);
    return false;
  }
  (void)PwrSetDefaults(m_pDefinition);  // the file's lines are read over the defaults
  // Only results below -2 lead to the question. For -3 it also names both versions, the file's and
  // the current one; lower codes show the general text alone.
  const int readResult = PwrRead(m_strFilePath.c_str(), 0, m_pDefinition);
  // The sample table is built from the definition just loaded, not from the
  // empty record the sheet started with; a sheet whose table could not
  // follow it does not open.
  if (RebuildSampleTable() < 0) return false;
  if (readResult < -2) {
    std::u16string prompt = ResLoadString(106);
    if (readResult == -3) {
      prompt += u"\r\n" + ResLoadString(107) + FormatVersion(m_pDefinition->INFORMATION_Version);
      prompt += u"\r\n" + ResLoadString(108) + FormatVersion(PWR_CURRENT_VERSION);
    }
    prompt += u"\r\n" + ResLoadString(162);
    if (MsgBoxShow(prompt, title, MSGBOX_OKCANCEL, MSGBOX_ICON_QUESTION) != IDOK) return false;
    // An accepted conversion counts as one unsaved change, so OnClose asks even if the user edits
    // nothing.
    m_nModified = 1;
  }
  return true;
}

// Copies into the live record, so an error part way leaves it partly updated, and callers must
// check the result before using it. The version is set to the current one whatever the file held.
// The table is rebuilt last because it takes its values from the finished record.
int CPWRPropertySheet::PagesToDefinition() {
  if (!m_pDefinition) ERR_RETURN(ERR_NULL_OBJECT);
  PwrClearLists(m_pDefinition);
  m_pDefinition->INFORMATION_Version = PWR_CURRENT_VERSION;
  for (CPWRPage* page : TransferOrder()) ERR_PASS(PwrTransferPageToDefinition(*page, m_pDefinition));
  // The sample table follows the record, so output examples show its values.
  ERR_PASS(RebuildSampleTable());
  return 0;
}

int CPWRPropertySheet::RebuildSampleTable() {
  ERR_PASS(PwrTabUtilBuild(m_pDefinition, &m_pSampleTable, m_SampleIndex));
  ERR_PASS(PwrTabUtilReset(m_pDefinition, PWRTAB_PHASE_EDITOR, &m_pSampleTable));
  return 0;
}

int CPWRPropertySheet::DefinitionToPages() {
  if (!m_pDefinition) ERR_RETURN(ERR_FAILED);
  for (CPWRPage* page : TransferOrder()) PwrTransferDefinitionToPage(m_pDefinition, *page);
  return 0;
}

int32_t CPWRPropertySheet::GetVariableDescriptionId(const std::u16string& name) { return PwrVarDescStringId(name); }

// Built like the sample table but kept apart, because PwrVarDescFillTable then puts descriptions
// in place of the values that the output examples need.
int CPWRPropertySheet::BuildDescriptionTable() {
  ERR_PASS(PwrTabUtilBuild(m_pDefinition, &m_pDescriptionTable, m_DescriptionIndex));
  PwrVarDescFillTable(m_pDescriptionTable);
  return 1;
}

void CPWRPropertySheet::ShowVariablesList(wxTextCtrl* edit) {
  // With no sample table yet there is nothing to list.
  PwrShowVariablesList(m_pSampleTable ? m_pDescriptionTable : nullptr, edit);
}

// Without a window there are no controls to read, so the members already hold the values and the
// answer is true.
bool CPWRPropertySheet::TakeActivePageValues() { return m_pView ? m_pView->TakeActivePageValues() : true; }

bool CPWRPropertySheet::WriteDefinition(const std::u16string& path, int32_t errorTitleId) {
  // A record whose pages could not all be copied is not written over the file.
  const bool copied = PagesToDefinition() >= 0;
  // The counter goes back to 0 only after PwrWrite returns 1. After a failure the edits still
  // count, so Save stays available and closing still asks.
  if (copied && PwrWrite(path.c_str(), m_pDefinition) == 1) {
    m_nModified = 0;
    return true;
  }
  MsgBoxShow(ResLoadString(126) + u"\n" + path, ResLoadString(errorTitleId), MSGBOX_OK, MSGBOX_ICON_STOP);
  return false;
}

void CPWRPropertySheet::OnSave() {
  // A value out of range ends the save before anything is copied or written.
  if (!TakeActivePageValues()) return;
  WriteDefinition(m_strFilePath, 662);
  UpdateSaveButton();
}

void CPWRPropertySheet::OnSaveAs() {
  if (!TakeActivePageValues()) return;
  FileDialogRequest_t request;
  request.kind = FILEDIALOG_SAVE;
  request.title = ResLoadString(103);
  request.defaultExtension = u"spm";
  request.filter = u"Output File(*.spm)|*.spm||";
  request.initialFolder = PathSplit(m_strFilePath).folder;
  request.overwritePrompt = true;
  std::u16string chosen;
  if (!FileDialogRun(request, chosen)) return;

  // The sheet takes the new name only when the definition was written there.
  const bool written = WriteDefinition(chosen, 663);
  UpdateSaveButton();
  if (!written) return;
  m_strFilePath = chosen;
  SetTitleText(ResLoadString(102) + PathFileName(chosen));
  // The browser takes over the new name and folder, so the list refresh after the sheet closes
  // selects the saved file.
  if (m_pOwner) m_pOwner->ShowFile(chosen);
}

// With a counter of 0 the sheet closes without a question. Any answer but OK returns before the
// state changes, so the sheet stays open with its edits.
void CPWRPropertySheet::OnClose() {
  if (m_nModified > 0 &&
      MsgBoxShow(ResLoadString(125), ResLoadString(664), MSGBOX_OKCANCEL, MSGBOX_ICON_WARNING) != IDOK) {
    return;
  }
  m_bEnded = true;
  if (m_pView) m_pView->EndSheet(IDOK);
}

void CPWRPropertySheet::OnHelp() { HelpShowContext(m_strHelpFilePath, m_nHelpContext); }

bool CPWRPropertySheet::OnHelpInfo(bool hasHelpInfo) {
  if (!hasHelpInfo) return false;
  OnHelp();
  return true;
}

void CPWRPropertySheet::UpdateSaveButton() {
  m_bSaveEnabled = m_nModified > 0;
  if (m_pView) m_pView->ShowSaveEnabled(m_bSaveEnabled);
}

void CPWRPropertySheet::MarkModified() {
  ++m_nModified;
  m_bSaveEnabled = true;
  if (m_pView) m_pView->ShowSaveEnabled(true);
}

// An index outside the tab order is ignored, and page and help context keep their last values. The
// page's dialog number becomes the context that OnHelp opens.
void CPWRPropertySheet::SetActivePageIndex(int32_t index) {
  if (index < 0 || index >= static_cast<int32_t>(m_aTabOrder.size())) return;
  m_nActivePage = index;
  m_nHelpContext = m_aTabOrder[index]->DialogId();
}

void CPWRPropertySheet::SetTitleText(const std::u16string& title) {
  m_strTitle = title;
  if (m_pView) m_pView->ShowTitle(title);
}

// Without an installed runner this returns IDOK at once and shows nothing.
int32_t CPWRPropertySheet::DoModal() { return s_pModalRunner ? s_pModalRunner(*this) : IDOK; }
