/*
 * Connects the layout engine to real windows. Attaching an id first records where its control
 * stands, Prepare takes the client size as the form size, and Layout moves the controls to the
 * solved rectangles. Without a window the helper works on records alone. CAttachDialog calls
 * Layout on each size event, which has no effect until Prepare has succeeded.
 */
#include "attachformwnd.h"

#include <vector>

namespace {

// Right and bottom are formed from the size because wxRect::GetRight gives the last pixel inside,
// one less than the engine's edge.
AttachRect_t ToAttachRect(const wxRect& rect) {
  return AttachRect_t{rect.GetLeft(), rect.GetTop(), rect.GetLeft() + rect.GetWidth(),
                      rect.GetTop() + rect.GetHeight()};
}

}  // namespace

bool CAttachFormWndHelper::RecordPresentRect(int32_t id) {
  wxWindow* control = m_pWnd ? m_pWnd->FindWindow(id) : nullptr;
  // FindWindow also matches the window itself, which must not be treated as one of its own
  // controls.
  if (!control || control == m_pWnd) return false;
  return SetControlRect(id, ToAttachRect(control->GetRect()));
}

bool CAttachFormWndHelper::AttachList(int32_t id, va_list args) {
  RecordPresentRect(id);
  return CAttachForm::AttachList(id, args);
}

bool CAttachFormWndHelper::AttachPairs(int32_t id, const int32_t* pairs, int32_t pairCount) {
  RecordPresentRect(id);
  return CAttachForm::AttachPairs(id, pairs, pairCount);
}

bool CAttachFormWndHelper::Prepare() {
  if (m_pWnd) {
    const wxSize client = m_pWnd->GetClientSize();
    m_nWidth = client.GetWidth();
    m_nHeight = client.GetHeight();
    // Controls that others refer to stay where they are unless attached themselves.
    std::vector<int32_t> referenced;
    for (const CAttachData& record : m_aRecords) {
      for (int32_t other : {record.nTopCtrl, record.nLeftCtrl, record.nRightCtrl, record.nBottomCtrl}) {
        if (other != 0) referenced.push_back(other);
      }
    }
    // Ids are collected first because RecordPresentRect can append to m_aRecords, which would
    // invalidate the loop above.
    for (int32_t id : referenced) {
      if (FindRecord(id) < 0) RecordPresentRect(id);
    }
  }
  return CAttachForm::Prepare();
}

bool CAttachFormWndHelper::Layout(int32_t width, int32_t height) {
  if (!CAttachForm::Layout(width, height)) return false;
  if (!m_pWnd) return true;
  for (const CAttachData& record : m_aRecords) {
    wxWindow* control = m_pWnd->FindWindow(record.nID);
    if (!control || control == m_pWnd) continue;
    const AttachRect_t& want = record.rcCurrent;
    const wxRect target(want.left, want.top, want.right - want.left, want.bottom - want.top);
    if (control->GetRect() != target) control->SetSize(target);
  }
  return true;
}

void CAttachFormWndHelper::ApplyTrackLimits() {
  if (!m_pWnd) return;
  // In wxWidgets -1 leaves that dimension without a limit, so a zero limit is passed on as -1.
  const wxSize minimum(m_nMinTrackWidth > 0 ? m_nMinTrackWidth : -1, m_nMinTrackHeight > 0 ? m_nMinTrackHeight : -1);
  const wxSize maximum(m_nMaxTrackWidth > 0 ? m_nMaxTrackWidth : -1, m_nMaxTrackHeight > 0 ? m_nMaxTrackHeight : -1);
  m_pWnd->SetSizeHints(minimum, maximum);
}

CAttachDialog::CAttachDialog() : CAttachFormWndHelper(this) { Bind(wxEVT_SIZE, &CAttachDialog::OnSizeEvent, this); }

CAttachDialog::CAttachDialog(wxWindow* parent, const wxString& title, const wxSize& size)
    : wxDialog(parent, wxID_ANY, title, wxDefaultPosition, size, wxDEFAULT_DIALOG_STYLE | wxRESIZE_BORDER),
      CAttachFormWndHelper(this) {
  Bind(wxEVT_SIZE, &CAttachDialog::OnSizeEvent, this);
}

void CAttachDialog::InitAttachForm() {
  const wxSize client = GetClientSize();
  m_nWidth = client.GetWidth();
  m_nHeight = client.GetHeight();
  ApplyTrackLimits();
}

void CAttachDialog::OnSizeEvent(wxSizeEvent& event) {
  const wxSize client = GetClientSize();
  // The class name is needed because wxWindow has a Layout of its own. Skip then lets the
  // toolkit's handling of the event continue.
  CAttachFormWndHelper::Layout(client.GetWidth(), client.GetHeight());
  event.Skip();
}
