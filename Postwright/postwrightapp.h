// The application object: takes the desktop's language for the toolkit's
// own texts, loads the language library of the user's locale, runs the
// start-up's one modal dialog and ends when it closes.
#pragma once

#include <wx/app.h>
#include <wx/intl.h>

class CPostwrightApp : public wxApp {
 public:
  bool OnInit() override;
  // The modal dialog of the start-up is the program's life; no loop of its own.
  int OnRun() override;
  int OnExit() override;

 private:
  void* m_hLanguageLibrary = nullptr;
  wxLocale m_locale;
};

wxDECLARE_APP(CPostwrightApp);
