#include "ppcycleswnd.h"

#include <wx/checkbox.h>
#include <wx/sizer.h>
#include <wx/textctrl.h>

#include "ppcycles.h"
#include "wxtext.h"

CPPCyclesWindow::CPPCyclesWindow(wxWindow* parent, CPWRPageWindowHost& sheet, CPPCycles& page, int32_t index)
    : CPWRPageWindow(parent, sheet, page, index) {
  // Bound after the common handler, so it runs first and the common one then
  // takes the values and counts the change.
  // The coordinate block is one line: the cycle block above takes the height.
  if (wxSizerItem* item = GetSizer()->GetItem(Control(PPCYCLES_COORD_BLOCK), true)) item->SetProportion(0);
  if (wxWindow* optimize = Control(PPCYCLES_OPTIMIZE)) {
    optimize->Bind(wxEVT_CHECKBOX, &CPPCyclesWindow::OnOptimizeClicked, this);
  }
}

CPPCycles& CPPCyclesWindow::Cycles() { return static_cast<CPPCycles&>(Page()); }

void CPPCyclesWindow::PutBlock(int32_t id, const std::u16string& text) {
  if (auto* edit = dynamic_cast<wxTextCtrl*>(Control(id))) edit->ChangeValue(WxText(WxCrLfToLf(text)));
}

void CPPCyclesWindow::ShowCycle() {
  CPPCycles& cycles = Cycles();
  cycles.SetReady(false);
  UpdateData(false);
  PutBlock(PPCYCLES_BLOCK, cycles.KindBlock(cycles.CurrentKind()).text);
  if (cycles.IsControlEnabled(PPCYCLES_COORD_BLOCK)) PutBlock(PPCYCLES_COORD_BLOCK, cycles.CoordinateBlock().text);
  ShowEnabling();
  cycles.SetReady(true);
}

void CPPCyclesWindow::OnOptimizeClicked(wxCommandEvent& event) {
  event.Skip();
  auto* optimize = static_cast<wxCheckBox*>(Control(PPCYCLES_OPTIMIZE));
  if (!Cycles().IsReady() || optimize->GetValue()) return;
  Cycles().SetOptimize(0);
  PutBlock(PPCYCLES_COORD_BLOCK, u"");
}
