// The Cycles page's window: the common page window showing one cycle kind
// at a time, chosen in the sheet's tree.
#pragma once

#include "pwrpagewindow.h"

class CPPCycles;

class CPPCyclesWindow : public CPWRPageWindow {
 public:
  CPPCyclesWindow(wxWindow* parent, CPWRPageWindowHost& sheet, CPPCycles& page, int32_t index);

  // Shows the current kind's block and code and enables the controls for it;
  // counts no change.
  void ShowCycle();

 private:
  CPPCycles& Cycles();
  void PutBlock(int32_t id, const std::u16string& text);
  // "Optimierte Zyklusausgabe" unchecked: the coordinate block is emptied.
  void OnOptimizeClicked(wxCommandEvent& event);
};
