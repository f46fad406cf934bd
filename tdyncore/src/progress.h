// Progress and cancel pump. Long computations call ProgressCheckAbort every
// few thousand items, which lets the host dispatch the waiting window
// messages of the calling thread and answers whether a stop was requested,
// and ProgressTick, which sends PROGRESS_MESSAGE to the progress window.
// The state is process-wide.
//
// The core knows no window toolkit: the application installs a host, a
// record of callbacks, with ProgressSetHost. Without a host nothing is pumped
// or sent (the state is still kept). Windows and threads are opaque to the
// core: a window is whatever pointer the host hands to ProgressSetWindow or
// ProgressRegisterThreadWindow, a thread whatever key host->currentThread
// returns (ProgressThreadKey() when the host leaves it null).
//
// A toolkit host (for example wxWidgets) fills it in like this:
//   hasPendingMessage  wxTheApp->Pending() on the calling thread
//   pumpMessage        wxTheApp->Dispatch(); return 0 once the loop was asked
//                      to quit, so that the pump posts the quit again and stops
//   postQuit           schedule the application's exit (wxTheApp->ExitMainLoop)
//   windowIsLive       the window object still has its native window
//   sendMessage        turn PROGRESS_MESSAGE into a toolkit event and process
//                      it synchronously in the window (ProcessWindowEvent on
//                      the window's own thread, CallAfter-and-wait otherwise)
#pragma once

#include <cstdint>

// The progress message: the first user message (0x400) plus 5; both
// parameters are 0.
inline constexpr uint32_t PROGRESS_MESSAGE = 1029;

struct PROGRESSHOST_t {
  void* context;  // handed back to every callback
  // 1 when the calling thread has a waiting message (looked at, not removed).
  int32_t (*hasPendingMessage)(void* context);
  // Takes one message off the calling thread's queue and dispatches it;
  // 0 when it was the quit message, else 1.
  int32_t (*pumpMessage)(void* context);
  // Posts the quit message again, so the host's own loop sees it and ends.
  void (*postQuit)(void* context, int32_t exitCode);
  // The calling thread's thread object, null when it has none. May be null:
  // the core then uses ProgressThreadKey().
  const void* (*currentThread)(void* context);
  // 1 when the window object has a live native window.
  int32_t (*windowIsLive)(void* context, void* window);
  // Sends the message to the window and waits until it is handled.
  void (*sendMessage)(void* context, void* window, uint32_t message, uintptr_t wParam, intptr_t lParam);
};

// Installs the host (copied), or removes it with null.
void ProgressSetHost(const PROGRESSHOST_t* host);
// A key unique to the calling thread while it runs.
const void* ProgressThreadKey();

// Opens a progress run: pump flag 1, abort flag 0, tick count 0. 0.
int32_t ProgressStart();
// Ends a run: current operation -1, pump flag 0, abort flag 0, tick count 0.
void ProgressFinish();
// Current operation -1, abort flag 0, tick count 0; the pump flag stays. 0.
int32_t ProgressClear();
// As ProgressFinish, and the progress window becomes null. 0.
int32_t ProgressResetAll();
// The pump flag.
int32_t ProgressIsEnabled();
// 1 when a progress window is set and a run is under way.
int32_t ProgressHasWindow();
void ProgressRequestAbort();
// Pumps the waiting messages, then returns the abort flag.
int32_t ProgressCheckAbort();
// During a run, dispatches the calling thread's waiting messages through the
// host; a quit message is posted again and ends this pumping.
void ProgressPumpMessages();
// Counts a tick; from the second tick on, sends PROGRESS_MESSAGE to the
// progress window, or else to the window registered for the calling thread.
void ProgressTick();
// Sets the window that receives every tick (null: the thread windows do).
void ProgressSetWindow(void* window);
// Adds the pair unless the thread has a window already (the first one stays).
void ProgressRegisterThreadWindow(const void* thread, void* window);
// Removes the thread's entry; null or unknown threads are ignored.
void ProgressUnregisterThreadWindow(const void* thread);
int32_t ProgressGetCurrentOperation();
void ProgressSetCurrentOperation(int32_t value);
