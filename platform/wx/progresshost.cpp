/*
 * Connects the progress code to the toolkit through a table of callbacks that pump events, end the
 * main loop, test a window and deliver messages to it. Sending is synchronous on any thread: it
 * returns after the window has processed the event.
 */
#include "progresshost.h"

#include <wx/app.h>
#include <wx/thread.h>
#include <wx/window.h>

#include "progress.h"

wxDEFINE_EVENT(EVT_PROGRESS_MESSAGE, wxCommandEvent);

namespace {

int32_t HasPendingMessage(void*) { return wxTheApp && wxTheApp->Pending() ? 1 : 0; }

int32_t PumpMessage(void*) {
  if (!wxTheApp) return 1;
  return wxTheApp->Dispatch() ? 1 : 0;
}

void PostQuit(void*, int32_t) {
  if (wxTheApp) wxTheApp->ExitMainLoop();
}

int32_t WindowIsLive(void*, void* window) {
  auto* win = static_cast<wxWindow*>(window);
  return win && !win->IsBeingDeleted() && win->GetHandle() ? 1 : 0;
}

void Deliver(wxWindow* window, uint32_t message, uintptr_t wParam, intptr_t lParam) {
  wxCommandEvent event(EVT_PROGRESS_MESSAGE, window->GetId());
  event.SetEventObject(window);
  event.SetInt(static_cast<int>(wParam));
  event.SetExtraLong(static_cast<long>(lParam));
  (void)message;
  window->ProcessWindowEvent(event);
}

void SendMessage(void*, void* window, uint32_t message, uintptr_t wParam, intptr_t lParam) {
  auto* win = static_cast<wxWindow*>(window);
  if (!win || message != PROGRESS_MESSAGE) return;
  // The main thread must deliver directly; waiting here for its own queued call would never end.
  if (wxIsMainThread()) {
    Deliver(win, message, wParam, lParam);
    return;
  }
  // The window belongs to the user-interface thread: hand it over and wait.
  wxSemaphore done;
  // The lambda refers to locals of this frame, which live long enough only because of the wait
  // below. The main thread must keep handling events meanwhile, or the sender stays blocked.
  win->CallAfter([&]() {
    Deliver(win, message, wParam, lParam);
    done.Post();
  });
  done.Wait();
}

}  // namespace

void ProgressHostInstall() {
  PROGRESSHOST_t host{};
  host.context = nullptr;
  host.hasPendingMessage = HasPendingMessage;
  host.pumpMessage = PumpMessage;
  host.postQuit = PostQuit;
  host.currentThread = nullptr;
  host.windowIsLive = WindowIsLive;
  host.sendMessage = SendMessage;
  ProgressSetHost(&host);
}

void ProgressHostRemove() { ProgressSetHost(nullptr); }
