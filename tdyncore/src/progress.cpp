/*
 * Keeps one process-wide record of a progress run and connects long computations with the host's
 * message loop. Flags and counters are atomics read without a lock, while the host record, the
 * progress window and the thread windows share one mutex. A computation polls ProgressCheckAbort,
 * which lets the host dispatch waiting messages and then reads the abort flag, and calls
 * ProgressTick, which picks a window and sends it a message through the host. Messages are pumped
 * only between ProgressStart and ProgressFinish.
 */
#include "progress.h"

#include <atomic>
#include <map>
#include <mutex>

namespace {
struct ProgressState {
  std::atomic<int32_t> currentOperation{-1};
  std::atomic<int32_t> abort{0};
  std::atomic<int32_t> pump{0};
  std::atomic<int32_t> ticks{0};
  // The host, the progress window and the thread windows change rarely and
  // are read on every tick from any thread.
  std::mutex mutex;
  PROGRESSHOST_t host{};
  bool hasHost = false;
  void* window = nullptr;
  std::map<const void*, void*> threadWindows;
};

ProgressState& State() {
  static ProgressState state;
  return state;
}

// Takes a snapshot under the lock, so that callbacks such as pumpMessage run with the mutex free
// and may themselves call ProgressSetWindow or ProgressSetHost.
bool CopyHost(PROGRESSHOST_t* host) {
  ProgressState& state = State();
  std::lock_guard lock(state.mutex);
  *host = state.host;
  return state.hasHost;
}

// The window a tick of the calling thread goes to, or null.
void* TickTarget(const PROGRESSHOST_t& host) {
  ProgressState& state = State();
  std::lock_guard lock(state.mutex);
  if (state.window != nullptr) return state.window;
  // currentThread runs with the mutex held; it must not call a function here that locks, since
  // std::mutex is not recursive.
  const void* thread = host.currentThread ? host.currentThread(host.context) : ProgressThreadKey();
  if (thread == nullptr) return nullptr;
  const auto entry = state.threadWindows.find(thread);
  return entry == state.threadWindows.end() ? nullptr : entry->second;
}
}  // namespace

void ProgressSetHost(const PROGRESSHOST_t* host) {
  ProgressState& state = State();
  std::lock_guard lock(state.mutex);
  state.hasHost = (host != nullptr);
  state.host = host ? *host : PROGRESSHOST_t{};
}

const void* ProgressThreadKey() {
  // The address is the key, as each running thread has its own copy of the variable. An address
  // can come back after its thread has ended, so a thread's entry should be unregistered before
  // that.
  thread_local const char key = 0;
  return &key;
}

int32_t ProgressStart() {
  ProgressState& state = State();
  state.pump = 1;
  state.abort = 0;
  state.ticks = 0;
  return 0;
}

void ProgressFinish() {
  ProgressState& state = State();
  state.currentOperation = -1;
  state.pump = 0;
  state.abort = 0;
  state.ticks = 0;
}

int32_t ProgressClear() {
  ProgressState& state = State();
  state.currentOperation = -1;
  state.abort = 0;
  state.ticks = 0;
  return 0;
}

int32_t ProgressResetAll() {
  ProgressFinish();
  ProgressSetWindow(nullptr);
  return 0;
}

int32_t ProgressIsEnabled() { return State().pump; }

int32_t ProgressHasWindow() {
  ProgressState& state = State();
  std::lock_guard lock(state.mutex);
  return (state.window != nullptr && state.pump == 1) ? 1 : 0;
}

void ProgressRequestAbort() { State().abort = 1; }

int32_t ProgressCheckAbort() {
  // Pumping comes first so that a stop requested by a message dispatched here is already in the
  // flag when it is read.
  ProgressPumpMessages();
  return State().abort;
}

void ProgressPumpMessages() {
  if (State().pump == 0) return;
  PROGRESSHOST_t host;
  if (!CopyHost(&host) || host.hasPendingMessage == nullptr || host.pumpMessage == nullptr) return;
  while (host.hasPendingMessage(host.context) != 0) {
    if (host.pumpMessage(host.context) == 0) {
      // The computation goes on; the host's own loop must still see the quit.
      if (host.postQuit != nullptr) host.postQuit(host.context, 0);
      return;
    }
  }
}

void ProgressTick() {
  // fetch_add gives the count before this tick: the first tick sees 0 and sends nothing, the
  // second sees 1 and goes on.
  if (State().ticks.fetch_add(1) == 0) return;
  PROGRESSHOST_t host;
  if (!CopyHost(&host) || host.sendMessage == nullptr) return;
  void* window = TickTarget(host);
  if (window == nullptr) return;
  if (host.windowIsLive != nullptr && host.windowIsLive(host.context, window) == 0) return;
  host.sendMessage(host.context, window, PROGRESS_MESSAGE, 0, 0);
}

void ProgressSetWindow(void* window) {
  ProgressState& state = State();
  std::lock_guard lock(state.mutex);
  state.window = window;
}

void ProgressRegisterThreadWindow(const void* thread, void* window) {
  if (thread == nullptr) return;
  ProgressState& state = State();
  std::lock_guard lock(state.mutex);
  state.threadWindows.try_emplace(thread, window);
}

void ProgressUnregisterThreadWindow(const void* thread) {
  if (thread == nullptr) return;
  ProgressState& state = State();
  std::lock_guard lock(state.mutex);
  state.threadWindows.erase(thread);
}

int32_t ProgressGetCurrentOperation() { return State().currentOperation; }

void ProgressSetCurrentOperation(int32_t value) { State().currentOperation = value; }
