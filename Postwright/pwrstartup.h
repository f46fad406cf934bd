// The program's start-up decision: the browser when no file is named, else
// the sheet on the named file (or the browser on its path when it cannot be
// opened, or a message when it is no definition).
#pragma once

#include <cstdint>
#include <string>

enum StartupOutcome : int32_t {
  STARTUP_BROWSER = 1,          // the browser ran
  STARTUP_BROWSER_ON_PATH = 2,  // the file could not be opened: the browser ran on its path
  STARTUP_CHECK_FAILED = 3,     // a message about the file, nothing else
  STARTUP_LOAD_REFUSED = 4,     // the sheet refused the file (not a definition, conversion declined)
  STARTUP_SHEET = 5,            // the sheet ran on the file
};

// Runs the start-up for the file named on the command line (empty: none);
// the dialogs run through their modal runners.
StartupOutcome PwrRunStartup(const std::u16string& fileName);
