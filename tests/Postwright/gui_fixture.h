// Shared by the window tests: the toolkit started once per program, a step
// run while a modal window is up (with a bound that closes it), the shown
// top window of a kind, a sheet on the factory definition, a button click
// and screenshots into the artefacts folder.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>

#include <wx/app.h>
#include <wx/dialog.h>
#include <wx/time.h>
#include <wx/timer.h>
#include <wx/utils.h>

#include "pwr.h"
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
      ADD_FAILURE() << "toolkit assertion " << cond << " " << msg << " in " << func << " at " << file << ":" << line;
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
          if (auto* dialog = dynamic_cast<wxDialog*>(window); dialog && dialog->IsModal())
            dialog->EndModal(wxID_CANCEL);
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

// A sheet on the factory definition, with its navigator, that opens on the given page.
inline std::unique_ptr<CPWRPropertySheet> FactorySheet(int32_t firstPage) {
  auto sheet = std::make_unique<CPWRPropertySheet>(u"Postwright   factory.spm", nullptr, firstPage);
  sheet->AttachNavigator();
  sheet->AddPages();
  sheet->SetFilePath(u"/nonexistent/factory.spm");
  EXPECT_GE(PwrSetDefaults(sheet->Definition()), 0);
  EXPECT_GE(sheet->DefinitionToPages(), 0);
  return sheet;
}

// Lets the toolkit draw, its short animations of check marks included: a
// change of state is painted some rounds after it is made.
inline void Settle() {
  const wxLongLong until = wxGetLocalTimeMillis() + 400;
  while (wxGetLocalTimeMillis() < until) {
    wxYield();
    wxMilliSleep(20);
  }
}

// A click on a button: its button event, as the toolkit sends it.
inline void Click(wxWindow* button) {
  wxCommandEvent event(wxEVT_BUTTON, button->GetId());
  event.SetEventObject(button);
  button->ProcessWindowEvent(event);
}

inline void Screenshot(const std::string& name) {
  const char* folder = std::getenv("TX_ARTEFACT_DIR");
  if (!folder) return;
  std::filesystem::create_directories(folder);
  Settle();
  const std::string command = std::string("import -window root '") + folder + "/" + name + "' >/dev/null 2>&1";
  EXPECT_EQ(std::system(command.c_str()), 0) << command;
}

}  // namespace editortest
