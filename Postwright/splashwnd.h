// The splash window: the program's picture (bitmap 133) in a borderless
// window centred on the screen, removed by a timer. Its state is process-wide
// so that any code can show, time and hide the one splash.
#pragma once

#include <cstdint>

#include <wx/bitmap.h>
#include <wx/frame.h>
#include <wx/timer.h>

class CSplashWnd : public wxFrame {
 public:
  static void SetEnabled(int32_t enabled);
  static void SetDisplayTime(int32_t milliseconds);
  // Shows the splash once (nothing while disabled or while one exists).
  static void Show(wxWindow* owner);
  static void Hide();
  // A key or mouse button press while a splash shows hides it and is consumed.
  static bool FilterAppMessage(wxEventType type);
  // Bitmap 133 from the language library, else the program's own picture.
  static wxBitmap LoadSplashBitmap();

  static int32_t s_bSplashEnabled;
  static int32_t s_nSplashTime;
  static CSplashWnd* s_pSplashWnd;

  // The timer's interval: the display time, or 3000 ms when it is not above 0.
  static int32_t TimerInterval();

 private:
  CSplashWnd(wxWindow* owner, const wxBitmap& bitmap);
  ~CSplashWnd() override;
  void OnPaint(wxPaintEvent& event);
  void OnTimer(wxTimerEvent& event);

  wxBitmap m_bitmap;
  wxTimer m_timer;
};
