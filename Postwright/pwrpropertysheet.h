// The definition sheet: owns one definition record and the two post variable
// tables of its pages, loads the file with its checks and the conversion
// prompt, saves and saves as, asks before closing with unsaved changes and
// opens the help. The window only shows this model (CPWRSheetView).
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "pp4axismotion.h"
#include "ppcircle.h"
#include "ppcycles.h"
#include "ppfeedrate.h"
#include "ppgeneral.h"
#include "pphelixspiral.h"
#include "ppmisc.h"
#include "ppmotion.h"
#include "ppsetup.h"
#include "ppspindle.h"
#include "ppstartend.h"
#include "pptoolchange.h"
#include "ppvariable.h"
#include "pwrcuttercomp.h"
#include "pwrpage.h"
#include "pwrpagehost.h"
#include "pwrtabutil.h"

class CPWRSelectDialog;

// What the sheet asks of its window. Without a window the sheet keeps the
// same state in its own members, so tests need none.
class CPWRSheetView {
 public:
  virtual ~CPWRSheetView() = default;
  // Takes and checks the active page's values; false when a value is out of range.
  virtual bool TakeActivePageValues() = 0;
  virtual void ShowSaveEnabled(bool enabled) = 0;
  virtual void ShowTitle(const std::u16string& title) = 0;
  virtual void EndSheet(int32_t result) = 0;
};

class CPWRPropertySheet : public CPWRPageHost, public CPWRPageWindowHost {
 public:
  CPWRPropertySheet(const std::u16string& caption, CPWRSelectDialog* owner = nullptr, int32_t firstPage = 0);
  ~CPWRPropertySheet() override;
  CPWRPropertySheet(const CPWRPropertySheet&) = delete;
  CPWRPropertySheet& operator=(const CPWRPropertySheet&) = delete;

  // Record, tables, help context and help path; 0 or the failing code, after
  // which the sheet holds no record and no tables.
  [[nodiscard]] int Initialize();
  // What the constructor's Initialize returned.
  int32_t InitStatus() const { return m_nInitStatus; }
  // The description table: the catalogue with each text value replaced by
  // the variable's description. TRUE (1), or the code of a failed build.
  [[nodiscard]] int BuildDescriptionTable();
  // The string number of a variable's description (name with brackets, any
  // case); 652 "Unbekannt!" for a name without one.
  static int32_t GetVariableDescriptionId(const std::u16string& name);
  // Runs the variable list for a block edit (window layer).
  void ShowVariablesList(wxTextCtrl* edit) override;
  void AttachNavigator();
  // The fifteen pages in tab order; resets the sample table, counter 0.
  void AddPages();
  // True when the definition is in the record (also for a file that could not
  // be read: factory defaults); false for a non-definition or a declined conversion.
  bool LoadFile();
  // Record into the page members, once after loading; -1 without a record.
  [[nodiscard]] int DefinitionToPages();
  // Page members into the record (version 16, sample table rebuilt and reset
  // for the editor's phase); 0, or -7 when a block cannot be stored.
  [[nodiscard]] int PagesToDefinition() override;

  void OnSave();
  void OnSaveAs();
  void OnClose();
  void OnHelp();
  // False when the request carries no help information.
  bool OnHelpInfo(bool hasHelpInfo);
  void UpdateSaveButton();
  // A page's edit: counter up by one and Save enabled.
  void MarkModified() override;
  // The counter back to 0, as after a save (Save stays as shown).
  void ClearModified() { m_nModified = 0; }
  // The active page became the shown one: its number is the help context.
  void SetActivePageIndex(int32_t index) override;

  // Runs the sheet's window modally (set by the window layer; tests leave it).
  int32_t DoModal();

  // Pages in tab order (the order of the tree).
  const std::vector<CPWRPage*>& Pages() const { return m_aTabOrder; }
  CPWRPage* PageByCaption(const std::u16string& caption);

  // The record the pages edit; null only when it could not be made.
  POSTDEF_t* Definition() const override { return m_pDefinition; }
  // The sample values of the output examples and the variables' descriptions.
  POSTVARTABLE_t* SampleTable() const override { return m_pSampleTable; }
  POSTVARTABLE_t* DescriptionTable() const { return m_pDescriptionTable; }
  const std::u16string& FilePath() const { return m_strFilePath; }
  // The file that LoadFile reads and Save writes.
  void SetFilePath(const std::u16string& path) { m_strFilePath = path; }
  // Edits since the file was read or written.
  int32_t ModifiedCount() const { return m_nModified; }
  int32_t HelpContext() const { return m_nHelpContext; }

  // What the window shows.
  const std::u16string& Title() const { return m_strTitle; }
  bool IsSaveEnabled() const { return m_bSaveEnabled; }
  // True once the sheet was closed.
  bool IsEnded() const { return m_bEnded; }
  int32_t FirstPage() const { return m_nFirstPage; }
  int32_t ActivePage() const { return m_nActivePage; }
  // The window that shows the sheet (null: none; the sheet keeps its state alone).
  CPWRSheetView* View() const { return m_pView; }
  void SetView(CPWRSheetView* view) { m_pView = view; }

  // The pages.
  CPPGeneral& General() { return m_General; }
  CPPMotion& Motion() { return m_Motion; }
  CPPCircle& Circle() { return m_Circle; }
  CPPSpindle& Spindle() { return m_Spindle; }
  CPPFeedRate& FeedRate() override { return m_FeedRate; }
  CPPToolChange& ToolChange() { return m_ToolChange; }
  CPPStartEnd& StartEnd() { return m_StartEnd; }
  CPPMiscellaneous& Miscellaneous() { return m_Miscellaneous; }
  CPPCycles& Cycles() { return m_Cycles; }
  CPPVariable& Variable() { return m_Variable; }
  CPP4AxisMotion& MultiAxisMotion() { return m_4AxisMotion; }
  CPPHelixSpiral& HelixSpiral() { return m_HelixSpiral; }
  CPPSetup& Setup() { return m_Setup; }
  CPWRCutterComp& CutterComp() { return m_CutterComp; }
  CPWRCutMotionStartEnd& CutMotionStartEnd() { return m_CutMotionStartEnd; }

  // Runs the window for DoModal; the window layer installs it.
  using ModalRunner = int32_t (*)(CPWRPropertySheet& sheet);
  static ModalRunner s_pModalRunner;

 private:
  friend struct PwrSheetTestAccess;

  // Copies the pages and writes the record to the path; on failure the write
  // error is shown with the given title string. True when written.
  bool WriteDefinition(const std::u16string& path, int32_t errorTitleId);
  bool TakeActivePageValues();
  void SetTitleText(const std::u16string& title);
  // The pages in the order in which they are copied into the record.
  std::vector<CPWRPage*> TransferOrder();
  [[nodiscard]] int CreateRecords();
  void ReleaseRecords();
  // The sample table from the record, reset for the editor's phase.
  [[nodiscard]] int RebuildSampleTable();

  POSTDEF_t* m_pDefinition = nullptr;
  std::u16string m_strFilePath;
  int32_t m_nModified = 0;
  POSTVARTABLE_t* m_pSampleTable = nullptr;
  POSTVARTABLE_t* m_pDescriptionTable = nullptr;
  POSTVARINDEX_t m_SampleIndex = {};
  POSTVARINDEX_t m_DescriptionIndex = {};
  std::u16string m_strHelpFilePath;
  int32_t m_nHelpContext = 107;
  int32_t m_nInitStatus = 0;
  bool m_bNavigator = false;

  CPPGeneral m_General;
  CPPMotion m_Motion;
  CPPCircle m_Circle;
  CPPSpindle m_Spindle;
  CPPFeedRate m_FeedRate;
  CPPToolChange m_ToolChange;
  CPPStartEnd m_StartEnd;
  CPPMiscellaneous m_Miscellaneous;
  CPPCycles m_Cycles;
  CPPVariable m_Variable;
  CPP4AxisMotion m_4AxisMotion;
  CPPHelixSpiral m_HelixSpiral;
  CPPSetup m_Setup;
  CPWRCutterComp m_CutterComp;
  CPWRCutMotionStartEnd m_CutMotionStartEnd;

  std::u16string m_strTitle;
  bool m_bSaveEnabled = false;
  bool m_bEnded = false;
  int32_t m_nFirstPage = 0;
  int32_t m_nActivePage = 0;
  CPWRSheetView* m_pView = nullptr;
  CPWRSelectDialog* m_pOwner = nullptr;

  std::vector<CPWRPage*> m_aTabOrder;
};

// The help path beside the program: Help/PWR_2023_OnLineHelp with the
// language letters when that book exists, else without them.
std::u16string PwrSheetHelpPath(const std::u16string& programFolder, const std::string& languageAbbrev);
