#include "ppsetupwnd.h"

#include <algorithm>

#include <wx/button.h>
#include <wx/sizer.h>
#include <wx/textctrl.h>

#include "ppsetup.h"
#include "restable.h"
#include "wxtext.h"

namespace {

constexpr int32_t kWorkOffsetEdit = 1150;

}  // namespace

CPPSetupWindow::CPPSetupWindow(wxWindow* parent, CPWRPageWindowHost& sheet, CPPSetup& page, int32_t index)
    : CPWRPageWindow(parent, sheet, page, index) {
  // No default macro is defined for the button; it stays but does nothing.
  auto* standard = new wxButton(this, PPSETUP_STANDARD_BUTTON,
                                WxText(ResLoadDialogText(DialogId(), PPSETUP_STANDARD_BUTTON, u"Standard")));
  GetSizer()->Add(standard, 0, wxALL, 8);
  // Bound after the common handler, so it runs first: the common handler
  // then takes the text already cut.
  if (wxWindow* edit = Control(kWorkOffsetEdit)) edit->Bind(wxEVT_TEXT, &CPPSetupWindow::OnWorkOffsetChanged, this);
}

void CPPSetupWindow::OnWorkOffsetChanged(wxCommandEvent& event) {
  event.Skip();
  auto* edit = static_cast<wxTextCtrl*>(Control(kWorkOffsetEdit));
  std::u16string macro = WxLfToCrLf(WxToU16(edit->GetValue()));
  if (!PPSetupLimitWorkOffset(macro)) return;
  const long caret = edit->GetInsertionPoint();
  edit->ChangeValue(WxText(WxCrLfToLf(macro)));
  edit->SetInsertionPoint(std::min<long>(caret, edit->GetLastPosition()));
}
