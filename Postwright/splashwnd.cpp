/*
 * Shows one splash window for the whole process and removes it on a timer or on a key or mouse
 * press. Show creates the window and stores it in s_pSplashWnd, which also tells other code
 * whether a splash is up. The timer and FilterAppMessage both end in Hide, which clears that
 * pointer before it destroys the window. SetEnabled and SetDisplayTime have to be called before
 * Show to affect that splash.
 */
#include "splashwnd.h"

#include <wx/app.h>
#include <wx/dcbuffer.h>
#include <wx/dcmemory.h>

#include "restable.h"

int32_t CSplashWnd::s_bSplashEnabled = 0;
int32_t CSplashWnd::s_nSplashTime = 0;
CSplashWnd* CSplashWnd::s_pSplashWnd = nullptr;

namespace {

constexpr int kSplashTimerId = 1;
constexpr int kWidth = 503;
constexpr int kHeight = 353;

// The program's own picture: a toolpath over a dark plate and the name.
wxBitmap DrawBuiltinPicture() {
  wxBitmap bitmap(kWidth, kHeight, 24);
  wxMemoryDC dc(bitmap);
  dc.GradientFillLinear(wxRect(0, 0, kWidth, kHeight), wxColour(18, 40, 72), wxColour(52, 96, 140), wxSOUTH);
  dc.SetPen(wxPen(wxColour(90, 130, 170), 1));
  for (int x = 0; x < kWidth; x += 24) dc.DrawLine(x, 0, x, kHeight);
  for (int y = 0; y < kHeight; y += 24) dc.DrawLine(0, y, kWidth, y);
  dc.SetPen(wxPen(wxColour(255, 160, 40), 3));
  wxPoint path[] = {{40, 300},  {40, 200},  {120, 200}, {120, 260}, {200, 260}, {200, 180},
                    {300, 180}, {300, 280}, {380, 280}, {380, 150}, {460, 150}};
  dc.DrawLines(static_cast<int>(sizeof path / sizeof path[0]), path);
  dc.SetBrush(wxBrush(wxColour(255, 220, 120)));
  dc.DrawCircle(460, 150, 7);
  dc.SetTextForeground(*wxWHITE);
  dc.SetFont(wxFontInfo(40).Bold().Family(wxFONTFAMILY_SWISS));
  dc.DrawText("Postwright", 40, 40);
  dc.SetFont(wxFontInfo(14).Family(wxFONTFAMILY_SWISS));
  dc.DrawText(wxString::FromUTF8("Post-Prozessor Editor"), 44, 105);
  // The bitmap has to be released from the memory DC before it is handed out and drawn elsewhere.
  dc.SelectObject(wxNullBitmap);
  return bitmap;
}

}  // namespace

void CSplashWnd::SetEnabled(int32_t enabled) { s_bSplashEnabled = enabled; }

void CSplashWnd::SetDisplayTime(int32_t milliseconds) { s_nSplashTime = milliseconds; }

int32_t CSplashWnd::TimerInterval() { return s_nSplashTime > 0 ? s_nSplashTime : 3000; }

wxBitmap CSplashWnd::LoadSplashBitmap() {
  wxBitmap bitmap;
  if (ResLoadBitmap(133, bitmap)) return bitmap;
  return DrawBuiltinPicture();
}

void CSplashWnd::Show(wxWindow* owner) {
  if (!s_bSplashEnabled || s_pSplashWnd) return;
  const wxBitmap bitmap = LoadSplashBitmap();
  if (!bitmap.IsOk()) return;
  // Nobody deletes this pointer directly: Hide ends the window's life through Destroy.
  s_pSplashWnd = new CSplashWnd(owner, bitmap);
  // The static Show(wxWindow*) hides the inherited one, so the base class has to be named.
  s_pSplashWnd->wxFrame::Show(true);
  s_pSplashWnd->SetClientSize(bitmap.GetSize());
  s_pSplashWnd->CentreOnScreen();
  // Painted at once: the caller goes on before any message loop runs.
  s_pSplashWnd->Update();
}

void CSplashWnd::Hide() {
  CSplashWnd* splash = s_pSplashWnd;
  if (!splash) return;
  // Cleared first, so a nested call to Hide returns at once and a new splash could be shown.
  s_pSplashWnd = nullptr;
  splash->m_timer.Stop();
  splash->wxFrame::Show(false);
  // Destroy puts off the deletion of a frame until idle time, which lets OnTimer return from Hide
  // while its object still exists.
  splash->Destroy();
  if (wxTheApp && wxTheApp->GetTopWindow() && wxTheApp->GetTopWindow() != splash) {
    wxTheApp->GetTopWindow()->Update();
  }
}

bool CSplashWnd::FilterAppMessage(wxEventType type) {
  if (!s_pSplashWnd) return false;
  // The toolkit reports presses on window frames as plain button presses.
  if (type == wxEVT_KEY_DOWN || type == wxEVT_LEFT_DOWN || type == wxEVT_RIGHT_DOWN || type == wxEVT_MIDDLE_DOWN) {
    Hide();
    return true;
  }
  return false;
}

CSplashWnd::CSplashWnd(wxWindow* owner, const wxBitmap& bitmap)
    : wxFrame(owner, wxID_ANY, wxEmptyString, wxDefaultPosition, bitmap.GetSize(),
              wxFRAME_NO_TASKBAR | wxSTAY_ON_TOP | wxBORDER_NONE | (owner ? wxFRAME_FLOAT_ON_PARENT : 0)),
      m_bitmap(bitmap),
      m_timer(this, kSplashTimerId) {
  SetClientSize(bitmap.GetSize());
  // The toolkit leaves the background alone, which avoids flicker; OnPaint covers the whole client
  // area with the picture.
  SetBackgroundStyle(wxBG_STYLE_PAINT);
  CentreOnScreen();
  Bind(wxEVT_PAINT, &CSplashWnd::OnPaint, this);
  Bind(wxEVT_TIMER, &CSplashWnd::OnTimer, this, kSplashTimerId);
  // Started once the handler is bound, and for a single shot, so Hide is not called by the timer
  // again.
  m_timer.StartOnce(TimerInterval());
}

CSplashWnd::~CSplashWnd() {
  // Covers a splash that goes without Hide, for instance together with its owner.
  if (s_pSplashWnd == this) s_pSplashWnd = nullptr;
}

void CSplashWnd::OnPaint(wxPaintEvent&) {
  wxPaintDC dc(this);
  dc.DrawBitmap(m_bitmap, 0, 0);
}

void CSplashWnd::OnTimer(wxTimerEvent& event) {
  if (event.GetId() == kSplashTimerId) Hide();
}
