#include "applocale.h"

#include <clocale>

#include <wx/intl.h>
#include <wx/log.h>

bool AppUseDesktopLanguage(wxLocale& locale) {
  // A language the system has no locale for is no error worth a message box.
  wxLogNull quiet;
  const bool taken = locale.Init(wxLANGUAGE_DEFAULT, wxLOCALE_LOAD_DEFAULT);
  // Numbers in files and NC output are written with "." in every language;
  // code that formats through the C library must find it so too.
  std::setlocale(LC_NUMERIC, "C");
  return taken;
}
