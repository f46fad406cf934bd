// The window of a definition page, built from the page's control table
// (CPWRPage::Controls): block edits with their "Standard" buttons and grey
// output examples, text, number and decimal edits with their spin buttons,
// check boxes and radio groups, in rows, columns and group boxes.
//
// The window only shows the page model and forwards events to it:
// - data exchange of every value control with its limits (members <-> controls);
// - a change (typing, a click, a block edit, a spin, "Standard") is taken
//   and handed to CPWRPage::OnValueChanged / OnStandard / OnSpinDelta; then
//   the examples and the enabling (CPWRPage::IsControlEnabled) are shown;
// - a decimal edit goes on only with a complete number (IsNumberTextComplete);
// - characters that a definition file cannot hold (above 255) are refused;
// - the first activation fills the controls (no change is counted), later
//   ones show the members again; the page's number is the help context.
// A page that needs controls of its own derives from it and adds them in
// its constructor, or overrides OnInitDialog / OnSetActive. The window
// reaches the sheet only through CPWRPageWindowHost.
#pragma once

#include <map>
#include <vector>

#include "propsheet.h"
#include "pwrpage.h"
#include "pwrpagehost.h"

class CMyEdit;
class wxSizer;
class wxSpinEvent;
class wxTextCtrl;

class CPWRPageWindow : public PlatformPage {
 public:
  // The window of `page`; `index` is its place in the sheet.
  CPWRPageWindow(wxWindow* parent, CPWRPageWindowHost& sheet, CPWRPage& page, int32_t index);
  ~CPWRPageWindow() override;

  void DoDataExchange(DataExchange_t& dx) override;
  void OnSetActive() override;
  // All controls, laid out without scrolling.
  wxSize WholeSize() const override;

  CPWRPage& Page() { return m_page; }
  // The window of a control or spin button by its number (null when none).
  wxWindow* Control(int32_t id) const;
  // Shows the page's examples and enables its controls from the members.
  void ShowExamples();
  void ShowEnabling();
  // A click or key in a list: its selection goes to the page, which shows
  // what the choice names.
  void OnListClicked(int32_t listId);

 protected:
  // Fills the controls once, at the first activation.
  virtual void OnInitDialog();
  // The common change path of a control of the page's own: values taken,
  // the page model's OnValueChanged, examples and enabling shown.
  void ValueChanged();
  // Shows the examples and the enabling after a change.
  void ShowChanges();
  CPWRPageWindowHost& m_sheet;

 private:
  void BuildControls();
  void AddControl(const PageControl_t& control, wxWindow* parent, wxSizer* sizer);
  void AddLabelled(const PageControl_t& control, wxWindow* parent, wxSizer* sizer, wxWindow* edit);
  std::u16string Label(const PageControl_t& control) const;
  void ExchangeReal(DataExchange_t& dx, const PageControl_t& control, wxTextCtrl* edit, PageValue_t& value);
  void ReadBlock(int32_t id);
  void PutBlocks();
  void SelectListRows();
  // Filters unstorable characters out of an edit; true when it did.
  bool KeepStorable(wxTextCtrl* edit);

  void OnTextChanged(const PageControl_t& control, wxCommandEvent& event);
  void OnBlockChanged(const PageControl_t& control);
  void OnCheckClicked(const PageControl_t& control);
  void OnRadioClicked(const PageControl_t& control);
  void OnStandardClicked(const PageControl_t& control);
  void OnSpin(int32_t spinId, bool up, wxSpinEvent& event);

  CPWRPage& m_page;
  int32_t m_nIndex;
  bool m_bInitialised = false;
  bool m_bClosing = false;
  wxWindow* m_pContent = nullptr;  // scrolls when the sheet is smaller than the page
  std::map<int32_t, wxWindow*> m_controls;
  // A control's label and spin button, enabled with it.
  std::map<int32_t, std::vector<wxWindow*>> m_companions;
};
