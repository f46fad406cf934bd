// Shared by the window tests: the toolkit started once per program, a step
// run while a modal window is up (with a bound that closes it), the shown
// top window of a kind and screenshots into the artefacts folder.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>

#include <wx/app.h>
#include <wx/dialog.h>
#include <wx/timer.h>
#include <wx/utils.h>

#include "pwrpropertysheet.h"
#include "pwrselectdialog.h"
#include "pwrselectwindow.h"
#include "pwrsheetwindow.h"

namespace editortest {

class TestApp : public wxApp {
 public:
  bool OnInit() override { return true; }
};

class WxEnvironment : public ::testing::Environment {
 public:
  void SetUp() override {
    static char name[] = "editor_gui_test";
    static char* argv[] = {name, nullptr};
    int argc = 1;
    // A toolkit assertion fails the test instead of opening a dialog nobody answers.
    wxSetAssertHandler([](const wxString& file, int line, const wxString& func, const wxString& cond,
                          const wxString& msg) {
      ADD_FAILURE() << "toolkit assertion " << cond << " " << msg << " in " << func << " at " << file << ":"
                    << line;
    });
    wxApp::SetInstance(new TestApp);
    ASSERT_TRUE(wxEntryStart(argc, argv));
    ASSERT_TRUE(wxTheApp->CallOnInit());
    CPWRPropertySheet::s_pModalRunner = PwrRunSheetWindow;
    CPWRSelectDialog::s_pModalRunner = PwrRunSelectWindow;
  }
  void TearDown() override {
    CPWRPropertySheet::s_pModalRunner = nullptr;
    CPWRSelectDialog::s_pModalRunner = nullptr;
    wxTheApp->OnExit();
    wxEntryCleanup();
  }
};

inline const auto* const g_environment = ::testing::AddGlobalTestEnvironment(new WxEnvironment);

// Runs `step` once the modal window has been up for a while, and closes every
// dialog after a bound, so that no test can hang.
class Later : public wxEvtHandler {
 public:
  Later(int milliseconds, std::function<void()> step) : step_(std::move(step)), timer_(this), watchdog_(this) {
    Bind(wxEVT_TIMER, [this](wxTimerEvent& event) {
      if (&event.GetTimer() == &timer_) {
        step_();
      } else {
        ADD_FAILURE() << "the window was still open after the bound";
        for (wxWindow* window : wxTopLevelWindows) {
          if (auto* dialog = wxDynamicCast(window, wxDialog); dialog && dialog->IsModal()) dialog->EndModal(wxID_CANCEL);
        }
      }
    });
    timer_.StartOnce(milliseconds);
    watchdog_.StartOnce(30000);
  }

 private:
  std::function<void()> step_;
  wxTimer timer_;
  wxTimer watchdog_;
};

template <class T>
T* FindTop() {
  for (wxWindow* window : wxTopLevelWindows) {
    if (auto* found = dynamic_cast<T*>(window); found && window->IsShown()) return found;
  }
  return nullptr;
}

inline void Screenshot(const char* name) {
  const char* folder = std::getenv("TX_ARTEFACT_DIR");
  if (!folder) return;
  std::filesystem::create_directories(folder);
  // Several rounds: a change of state is painted a round after it is made.
  for (int round = 0; round < 5; ++round) {
    wxMilliSleep(20);
    wxYield();
  }
  const std::string command =
      std::string("import -window root '") + folder + "/" + name + "' >/dev/null 2>&1";
  EXPECT_EQ(std::system(command.c_str()), 0) << command;
}

}  // namespace editortest
