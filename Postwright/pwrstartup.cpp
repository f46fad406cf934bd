#include "pwrstartup.h"

#include "file.h"
#include "msgbox.h"
#include "pwrfile.h"
#include "pwrpropertysheet.h"
#include "pwrselectdialog.h"
#include "restable.h"

namespace {

// The application's message boxes carry help context 16.
constexpr int32_t kFileMessageHelpContext = 16;

}  // namespace

StartupOutcome PwrRunStartup(const std::u16string& fileName) {
  if (fileName.empty()) {
    CPWRSelectDialog browser;
    browser.DoModal();
    return STARTUP_BROWSER;
  }
  CPWRPropertySheet sheet(ResLoadString(102) + fileName);
  sheet.AttachNavigator();
  sheet.AddPages();
  sheet.SetFilePath(fileName);

  if (FileExists(fileName.c_str()) != 1) {
    CPWRSelectDialog browser;
    browser.m_strFolder = fileName;
    browser.DoModal();
    return STARTUP_BROWSER_ON_PATH;
  }
  int cannotOpen = 1, cannotRead = 1, notDefinition = 1;
  PwrCheckFile(fileName.c_str(), &cannotOpen, &cannotRead, &notDefinition);
  std::u16string message;
  if (cannotOpen) {
    message = fileName + u"\n" + ResLoadString(115);
  } else if (cannotRead) {
    message = fileName + u"\n" + ResLoadString(114);
  } else if (notDefinition) {
    message = fileName + u"   " + ResLoadString(110);
  }
  if (!message.empty()) {
    // The class library gives a box of type OK without icon its exclamation icon.
    MsgBoxShowApp(message, MSGBOX_OK, MSGBOX_ICON_WARNING, kFileMessageHelpContext);
    return STARTUP_CHECK_FAILED;
  }
  if (!sheet.LoadFile()) return STARTUP_LOAD_REFUSED;
  (void)sheet.DefinitionToPages();  // the load succeeded, so the record exists
  sheet.DoModal();
  return STARTUP_SHEET;
}
