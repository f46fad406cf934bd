// The anchor layout engine bound to a window: it reads the child controls'
// rectangles from the window and moves them after each layout; and a dialog
// that lays out its controls whenever it is resized.
#pragma once

#include <wx/dialog.h>

#include "attachform.h"

class CAttachFormWndHelper : public CAttachForm {
 public:
  explicit CAttachFormWndHelper(wxWindow* window = nullptr) : m_pWnd(window) {}

  bool AttachList(int32_t id, va_list args) override;
  bool AttachPairs(int32_t id, const int32_t* pairs, int32_t pairCount) override;
  bool Prepare() override;
  bool Layout(int32_t width, int32_t height) override;

  // The size limits of the window (0: no limit).
  void ApplyTrackLimits();

  int32_t m_nMaxTrackWidth = 0;
  int32_t m_nMaxTrackHeight = 0;
  int32_t m_nMinTrackWidth = 0;
  int32_t m_nMinTrackHeight = 0;
  // Kept for callers; the toolkit paints children itself, so nothing is clipped.
  int32_t m_bClipChildren = 1;
  wxWindow* m_pWnd = nullptr;

 private:
  // Records the control's present rectangle; false when the window has no such child.
  bool RecordPresentRect(int32_t id);
};

class CAttachDialog : public wxDialog, public CAttachFormWndHelper {
 public:
  CAttachDialog();
  CAttachDialog(wxWindow* parent, const wxString& title, const wxSize& size = wxDefaultSize);
  // The dialog's initialisation: the form's size becomes the client size.
  // A derived dialog attaches its controls and calls Prepare itself.
  void InitAttachForm();

 private:
  void OnSizeEvent(wxSizeEvent& event);
};
