/*
 * Brings the program up and down around one blocking call: OnInit sets language, progress host and
 * modal runners, OnRun stays inside the start-up until it returns, and OnExit releases the
 * progress host and the language library in reverse order.
 */
#include "postwrightapp.h"

#include <vector>

#include <wx/image.h>

#include "appbase.h"
#include "applocale.h"
#include "helpctl.h"
#include "langlib.h"
#include "progresshost.h"
#include "pwrpropertysheet.h"
#include "pwrselectdialog.h"
#include "pwrselectwindow.h"
#include "pwrsheetwindow.h"
#include "pwrstartup.h"
#include "textconv.h"
#include "wxtext.h"

bool CPostwrightApp::OnInit() {
  AppUseDesktopLanguage(m_locale);
  wxInitAllImageHandlers();
  m_hLanguageLibrary = LangLibraryLoad(LangAbbrevFromEnvironment(), TextConvWideToUtf8(AppProgramFolder()));
  ProgressHostInstall();
  CPWRPropertySheet::s_pModalRunner = PwrRunSheetWindow;
  CPWRSelectDialog::s_pModalRunner = PwrRunSelectWindow;
  SetExitOnFrameDelete(false);
  return true;
}

int CPostwrightApp::OnRun() {
  std::vector<std::string> arguments;
  for (int i = 0; i < argc; ++i) arguments.push_back(argv[i].utf8_string());
  // Pointers are taken in a second pass, once the strings have stopped moving: growth of the first
  // vector could leave earlier c_str() results dangling.
  std::vector<const char*> pointers;
  for (const std::string& argument : arguments) pointers.push_back(argument.c_str());
  PwrRunStartup(AppFirstFileArgument(static_cast<int>(pointers.size()), pointers.data()));
  return 0;
}

int CPostwrightApp::OnExit() {
  HelpShutdown();
  ProgressHostRemove();
  LangLibraryFree(m_hLanguageLibrary);
  m_hLanguageLibrary = nullptr;
  return wxApp::OnExit();
}
