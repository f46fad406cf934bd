// The Setup page's window: the common page window with the page's inert
// "Standard" button and a work offset macro held to its field's size.
#pragma once

#include "pwrpagewindow.h"

class CPPSetup;

class CPPSetupWindow : public CPWRPageWindow {
 public:
  CPPSetupWindow(wxWindow* parent, CPWRPageWindowHost& sheet, CPPSetup& page, int32_t index);

 private:
  void OnWorkOffsetChanged(wxCommandEvent& event);
};
