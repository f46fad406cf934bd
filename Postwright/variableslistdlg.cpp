/*
 * Fills a two-column list from the rows of a CVariableListModel, lets the mouse move the selection
 * and puts the chosen keyword into an edit. The table and the target edit must be set before
 * ShowModal, which fills the list, fits the window to the rows and then runs the dialog. The model
 * owns the selection and the control mirrors it. Rows have the same numbers in both, so a hit in
 * the control leads straight to its keyword.
 */
#include "variableslistdlg.h"

#include <wx/sizer.h>
#include <wx/utils.h>

#include "msgbox.h"
#include "myedit.h"
#include "restable.h"
#include "wxtext.h"

namespace {

constexpr int32_t kDialogId = 158;
constexpr int32_t kListId = 1001;

// The rows are drawn by the list's own main window, which gets the mouse.
wxWindow* MouseWindow(wxListCtrl* list) {
  return list->GetChildren().empty() ? static_cast<wxWindow*>(list) : list->GetChildren().front();
}

}  // namespace

CVariablesListDlg::CVariablesListDlg(wxWindow* parent)
    : wxDialog(parent, kDialogId, WxText(ResLoadDialogText(kDialogId, 0, u"Variablen Liste")), wxDefaultPosition,
               wxDefaultSize, wxCAPTION | wxSYSTEM_MENU | wxCLOSE_BOX) {
  SetClientSize(ConvertDialogToPixels(wxSize(300, 224)));
  m_pList = new wxListCtrl(this, kListId, wxPoint(0, 0), GetClientSize(),
                           wxLC_REPORT | wxLC_SINGLE_SEL | wxLC_NO_HEADER | wxLC_HRULES | wxLC_VRULES);
  wxWindow* mouse = MouseWindow(m_pList);
  mouse->Bind(wxEVT_MOTION, [this, mouse](wxMouseEvent& event) {
    // Positions arrive relative to the window that got the event, while HitTest needs list
    // coordinates, so they are converted through the screen.
    OnMouseOverList(m_pList->ScreenToClient(mouse->ClientToScreen(event.GetPosition())));
    event.Skip();
  });
  const auto click = [this, mouse](wxMouseEvent& event) {
    // Selecting the row under the pointer first makes the click right even when no motion event
    // came before it.
    OnMouseOverList(m_pList->ScreenToClient(mouse->ClientToScreen(event.GetPosition())));
    OnClickList();
  };
  mouse->Bind(wxEVT_LEFT_DOWN, click);
  mouse->Bind(wxEVT_LEFT_DCLICK, click);
  m_pList->Bind(wxEVT_LIST_ITEM_ACTIVATED, [this](wxListEvent&) { EndModal(wxID_OK); });
  Bind(wxEVT_CHAR_HOOK, [this](wxKeyEvent& event) {
    if (event.GetKeyCode() == WXK_ESCAPE) return EndModal(wxID_CANCEL);
    if (event.GetKeyCode() == WXK_RETURN || event.GetKeyCode() == WXK_NUMPAD_ENTER) return EndModal(wxID_OK);
    event.Skip();
  });
}

int CVariablesListDlg::ShowModal() {
  FillList();
  FitAndPlace();
  m_pList->SetFocus();
  return wxDialog::ShowModal();
}

void CVariablesListDlg::FillList() {
  m_pList->ClearAll();
  m_pList->AppendColumn(wxEmptyString, wxLIST_FORMAT_LEFT, 200);
  m_pList->AppendColumn(wxEmptyString, wxLIST_FORMAT_LEFT, 600);
  m_model.Fill(m_pTable);
  VariablesListAppendRows(*m_pList, m_model.Rows());
  ShowSelection();
}

void VariablesListAppendRows(wxListCtrl& list, const std::vector<VariableRow_t>& rows) {
  for (const VariableRow_t& each : rows) {
    const long row = list.InsertItem(list.GetItemCount(), WxText(each.keyword));
    if (row < 0) {
      MsgBoxShowApp(ResLoadString(102), MSGBOX_OK, MSGBOX_ICON_NONE, 0);
      break;
    }
    list.SetItem(row, 1, WxText(each.text));
  }
}

void CVariablesListDlg::FitAndPlace() {
  wxRect first;
  const int rowHeight = m_pList->GetItemCount() > 0 && m_pList->GetItemRect(0, first) ? first.height : 0;
  // Ten rows of 20 pixels, the first at y 2, want 10 * 20 + 2 + 4 = 206. The window only shrinks
  // to this; a longer list keeps the height and scrolls.
  const int wanted = m_pList->GetItemCount() * rowHeight + std::max(first.y, 0) + 4;
  wxSize client = GetClientSize();
  if (rowHeight > 0 && wanted < client.y) {
    client.y = wanted;
    SetClientSize(client);
    m_pList->SetSize(0, 0, client.x, client.y);
  }
  // Just below and right of the mouse, within the screen.
  wxPoint at = wxGetMousePosition() + wxPoint(5, 5);
  const wxSize screen = wxGetDisplaySize();
  // On a screen 1920 wide, a 600 wide dialog wanted at 1805 moves back to 1320. The outer max
  // keeps the left edge visible if the dialog is wider than the screen.
  at.x = std::max(0, std::min(at.x, screen.x - GetSize().x));
  at.y = std::max(0, std::min(at.y, screen.y - GetSize().y));
  Move(at);
}

void CVariablesListDlg::ShowSelection() {
  const long selected = m_model.Selected();
  if (selected < 0) return;
  m_pList->SetItemState(selected, wxLIST_STATE_SELECTED | wxLIST_STATE_FOCUSED,
                        wxLIST_STATE_SELECTED | wxLIST_STATE_FOCUSED);
}

void CVariablesListDlg::OnMouseOverList(const wxPoint& point) {
  int flags = 0;
  const long row = m_pList->HitTest(point, flags);
  const int32_t before = m_model.Selected();
  // Off the rows HitTest gives -1 and the selection stays, so a click there takes the row last
  // hovered.
  m_model.HoverRow(static_cast<int32_t>(row));
  if (m_model.Selected() != before) ShowSelection();
}

void CVariablesListDlg::OnClickList() {
  const std::u16string keyword = m_model.Choice();
  if (!keyword.empty() && m_pEdit) m_pEdit->ReplaceSelection(keyword);
  EndModal(wxID_OK);
}

void PwrShowVariablesList(POSTVARTABLE_t* descriptions, wxTextCtrl* edit) {
  CVariablesListDlg dialog(nullptr);
  dialog.SetVariableTable(&descriptions);
  // The cast gives null for any other kind of edit; a click then just closes the list.
  dialog.SetTargetEdit(dynamic_cast<CMyEdit*>(edit));
  dialog.ShowModal();
}
