/*
 * Checks the progress reporting of a long computation: ticks send messages to a window, pending
 * messages are pumped, and a flag asks for an abort. The module's state is global, so the fixture
 * resets it before and after its tests. RecordingHost takes the place of the window system; the
 * module reaches it through callbacks, and the tests compare what it recorded. A run lasts from
 * ProgressStart to ProgressFinish. Pumping happens only within a run, while ticks also send
 * outside one.
 */
#include "progress.h"

#include <gtest/gtest.h>

#include <set>
#include <thread>
#include <vector>

namespace {
// Messages are compared as a whole, so the tests also check their order and that wParam and lParam
// are 0.
struct SentMessage {
  void* window;
  uint32_t message;
  uintptr_t wParam;
  intptr_t lParam;
  bool operator==(const SentMessage&) const = default;
};

// A host that keeps a queue of `pending` messages, the quit message at
// position `quitAt` (1-based, 0 for none), and records what the pump does.
struct RecordingHost {
  int pending = 0;
  int quitAt = 0;
  int pumped = 0;
  std::vector<int32_t> quitsPosted;
  const void* thread = nullptr;  // what currentThread answers
  std::set<void*> liveWindows;
  std::vector<SentMessage> sent;

  // The lambdas capture nothing, so they convert to plain function pointers and find the recorder
  // through context. The RecordingHost must therefore stay at its address while the callbacks are
  // in use.
  PROGRESSHOST_t Callbacks(bool withThreads = true) {
    PROGRESSHOST_t host{};
    host.context = this;
    host.hasPendingMessage = [](void* c) -> int32_t { return Self(c).pending > 0 ? 1 : 0; };
    host.pumpMessage = [](void* c) -> int32_t {
      RecordingHost& self = Self(c);
      --self.pending;
      // Returning 0 signals the quit message. The counter is already 1 at the first message, so
      // quitAt = 0 never matches.
      return ++self.pumped == self.quitAt ? 0 : 1;
    };
    host.postQuit = [](void* c, int32_t exitCode) { Self(c).quitsPosted.push_back(exitCode); };
    if (withThreads) host.currentThread = [](void* c) { return Self(c).thread; };
    host.windowIsLive = [](void* c, void* window) -> int32_t { return Self(c).liveWindows.count(window) ? 1 : 0; };
    host.sendMessage = [](void* c, void* window, uint32_t message, uintptr_t wParam, intptr_t lParam) {
      Self(c).sent.push_back({window, message, wParam, lParam});
    };
    return host;
  }
  static RecordingHost& Self(void* context) { return *static_cast<RecordingHost*>(context); }
};

// Windows and threads are told apart by address alone, so separate static objects are enough and
// their values do not matter.
int g_progressWindow = 0, g_threadWindow = 0, g_otherWindow = 0;
void* const kProgressWindow = &g_progressWindow;
void* const kThreadWindow = &g_threadWindow;
void* const kOtherWindow = &g_otherWindow;
const char kThreadA = 0, kThreadB = 0;

class ProgressTest : public ::testing::Test {
 protected:
  ProgressTest() {
    Forget();
    recorder_.liveWindows = {kProgressWindow, kThreadWindow, kOtherWindow};
    recorder_.thread = &kThreadA;
    host_ = recorder_.Callbacks();
    ProgressSetHost(&host_);
  }
  ~ProgressTest() override {
    // The host goes first, so ProgressThreadKey in Forget cannot ask the recorder and yields the
    // key that a test without a thread callback registers under.
    ProgressSetHost(nullptr);
    Forget();
  }
  static void Forget() {
    ProgressResetAll();
    for (const void* thread :
         {static_cast<const void*>(&kThreadA), static_cast<const void*>(&kThreadB), ProgressThreadKey()}) {
      ProgressUnregisterThreadWindow(thread);
    }
  }

  RecordingHost recorder_;
  PROGRESSHOST_t host_{};
};

const SentMessage kProgressToWindow{kProgressWindow, PROGRESS_MESSAGE, 0, 0};
}  // namespace

TEST_F(ProgressTest, TicksSendFromTheSecondTickOfARun) {
  ProgressSetWindow(kProgressWindow);
  ProgressStart();
  ProgressTick();
  EXPECT_TRUE(recorder_.sent.empty());
  ProgressTick();
  ProgressTick();
  // Three ticks give two messages, since the first one after the start is silent.
  EXPECT_EQ(recorder_.sent, (std::vector<SentMessage>(2, kProgressToWindow)));
  EXPECT_EQ(PROGRESS_MESSAGE, 0x400u + 5);
}

TEST_F(ProgressTest, TicksOutsideARunAreStillSent) {
  ProgressSetWindow(kProgressWindow);
  ProgressFinish();
  ProgressTick();
  ProgressTick();
  EXPECT_EQ(recorder_.sent, (std::vector<SentMessage>{kProgressToWindow}));
}

TEST_F(ProgressTest, TheTargetIsTheProgressWindowElseTheThreadsWindow) {
  struct Case {
    const char* what;
    void* progressWindow;
    const void* registeredThread;
    const void* callingThread;
    void* expected;  // null: nothing sent
  };
  const Case cases[] = {
      {"nothing set", nullptr, nullptr, &kThreadA, nullptr},
      {"progress window", kProgressWindow, nullptr, &kThreadA, kProgressWindow},
      {"thread window", nullptr, &kThreadA, &kThreadA, kThreadWindow},
      {"progress window first", kProgressWindow, &kThreadA, &kThreadA, kProgressWindow},
      {"another thread's window", nullptr, &kThreadB, &kThreadA, nullptr},
      {"no thread object", nullptr, &kThreadA, nullptr, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Forget();
    recorder_.sent.clear();
    recorder_.thread = c.callingThread;
    ProgressSetWindow(c.progressWindow);
    // A null thread registers nothing, so the rows with a null registeredThread run without a
    // thread window.
    ProgressRegisterThreadWindow(c.registeredThread, kThreadWindow);
    ProgressStart();
    ProgressTick();
    ProgressTick();
    if (c.expected == nullptr) {
      EXPECT_TRUE(recorder_.sent.empty());
    } else {
      EXPECT_EQ(recorder_.sent, (std::vector<SentMessage>{{c.expected, PROGRESS_MESSAGE, 0, 0}}));
    }
  }
}

TEST_F(ProgressTest, ADeadWindowGetsNothing) {
  recorder_.liveWindows.clear();
  ProgressSetWindow(kProgressWindow);
  ProgressStart();
  ProgressTick();
  // The second tick is the one that would send; windowIsLive answering 0 stops it.
  ProgressTick();
  EXPECT_TRUE(recorder_.sent.empty());
}

TEST_F(ProgressTest, TheFirstWindowOfAThreadStays) {
  ProgressRegisterThreadWindow(&kThreadA, kThreadWindow);
  ProgressRegisterThreadWindow(&kThreadA, kOtherWindow);
  ProgressRegisterThreadWindow(nullptr, kOtherWindow);
  ProgressStart();
  ProgressTick();
  ProgressTick();
  EXPECT_EQ(recorder_.sent, (std::vector<SentMessage>{{kThreadWindow, PROGRESS_MESSAGE, 0, 0}}));
  ProgressUnregisterThreadWindow(&kThreadA);
  ProgressUnregisterThreadWindow(&kThreadA);
  ProgressUnregisterThreadWindow(nullptr);
  // This tick would send if the thread still had its window, so the size staying at 1 shows that
  // the entry is gone.
  ProgressTick();
  EXPECT_EQ(recorder_.sent.size(), 1u);
}

TEST_F(ProgressTest, WithoutAThreadCallbackEachThreadHasItsOwnKey) {
  PROGRESSHOST_t host = recorder_.Callbacks(false);
  ProgressSetHost(&host);
  ProgressRegisterThreadWindow(ProgressThreadKey(), kThreadWindow);
  ProgressStart();
  ProgressTick();
  std::thread worker([] { ProgressTick(); });  // its key has no window
  // Joining before sent is read keeps the two threads from using the recorder at the same time.
  worker.join();
  EXPECT_TRUE(recorder_.sent.empty());
  ProgressTick();
  EXPECT_EQ(recorder_.sent, (std::vector<SentMessage>{{kThreadWindow, PROGRESS_MESSAGE, 0, 0}}));
  const void* workerKey = nullptr;
  std::thread([&workerKey] { workerKey = ProgressThreadKey(); }).join();
  EXPECT_NE(workerKey, ProgressThreadKey());
}

TEST_F(ProgressTest, PumpingRunsOnlyDuringARun) {
  recorder_.pending = 3;
  EXPECT_EQ(ProgressCheckAbort(), 0);
  // Outside a run the three messages stay in the queue; after the start a single check empties it.
  EXPECT_EQ(recorder_.pumped, 0);
  ProgressStart();
  EXPECT_EQ(ProgressCheckAbort(), 0);
  EXPECT_EQ(recorder_.pumped, 3);
  EXPECT_TRUE(recorder_.quitsPosted.empty());
}

TEST_F(ProgressTest, AQuitMessageIsPostedAgainAndEndsThePumping) {
  recorder_.pending = 5;
  recorder_.quitAt = 2;
  ProgressStart();
  ProgressPumpMessages();
  // Of five messages two are pumped, the second being the quit message, and three stay pending.
  // The quit is posted again so that an outer message loop can still see it.
  EXPECT_EQ(recorder_.pumped, 2);
  EXPECT_EQ(recorder_.quitsPosted, (std::vector<int32_t>{0}));
  EXPECT_EQ(ProgressIsEnabled(), 1);  // the computation itself goes on
}

TEST_F(ProgressTest, AbortFlagLivesUntilTheNextStartOrFinish) {
  ProgressRequestAbort();
  EXPECT_EQ(ProgressCheckAbort(), 1);  // outside a run: no pumping, flag as it is
  ProgressStart();
  EXPECT_EQ(ProgressCheckAbort(), 0);
  ProgressRequestAbort();
  EXPECT_EQ(ProgressCheckAbort(), 1);
  // Clearing drops the flag as well, without ending the run.
  ProgressClear();
  EXPECT_EQ(ProgressCheckAbort(), 0);
  ProgressRequestAbort();
  ProgressFinish();
  EXPECT_EQ(ProgressCheckAbort(), 0);
}

TEST_F(ProgressTest, StartFinishClearAndResetSetTheState) {
  EXPECT_EQ(ProgressGetCurrentOperation(), -1);
  EXPECT_EQ(ProgressIsEnabled(), 0);
  EXPECT_EQ(ProgressStart(), 0);
  EXPECT_EQ(ProgressIsEnabled(), 1);
  EXPECT_EQ(ProgressHasWindow(), 0);
  ProgressSetWindow(kProgressWindow);
  EXPECT_EQ(ProgressHasWindow(), 1);
  ProgressSetCurrentOperation(12);
  EXPECT_EQ(ProgressGetCurrentOperation(), 12);
  EXPECT_EQ(ProgressClear(), 0);
  EXPECT_EQ(ProgressGetCurrentOperation(), -1);
  EXPECT_EQ(ProgressIsEnabled(), 1);
  ProgressSetCurrentOperation(3);
  ProgressFinish();
  EXPECT_EQ(ProgressGetCurrentOperation(), -1);
  EXPECT_EQ(ProgressIsEnabled(), 0);
  // The window is still set, but ProgressHasWindow answers 1 only during a run. ProgressResetAll
  // further down is what forgets the window.
  EXPECT_EQ(ProgressHasWindow(), 0);
  ProgressStart();
  EXPECT_EQ(ProgressHasWindow(), 1);  // the window outlives runs
  EXPECT_EQ(ProgressResetAll(), 0);
  EXPECT_EQ(ProgressIsEnabled(), 0);
  ProgressStart();
  EXPECT_EQ(ProgressHasWindow(), 0);
}

TEST(ProgressWithoutHost, NothingIsPumpedOrSent) {
  ProgressSetHost(nullptr);
  ProgressSetWindow(kProgressWindow);
  ProgressStart();
  ProgressTick();
  ProgressTick();
  EXPECT_EQ(ProgressCheckAbort(), 0);
  ProgressRequestAbort();
  EXPECT_EQ(ProgressCheckAbort(), 1);
  // This test has no fixture to clean up after it, so it clears the window, the run and the abort
  // flag itself.
  ProgressResetAll();
}
