// Jobs shared with the kernel's helper threads.
#include "simwork.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

namespace {

// Every job runs once, whatever the count and the helpers asked for, and
// what each job wrote is there when the call returns; several callers at
// once (a batch offered while the helpers still hold another) each get all
// their own jobs run.
TEST(SimWorkTest, EveryJobRunsOnceAndIsDoneOnReturn) {
  struct Case {
    int64_t count;
    int32_t helpers;
  };
  for (const Case& c : {Case{0, 3}, Case{1, 3}, Case{2, 0}, Case{5, 1}, Case{64, 2}, Case{1000, kSimMostHelpers},
                        Case{100, 50}}) {
    std::vector<std::atomic<int32_t>> runs(static_cast<size_t>(c.count));
    std::vector<int64_t> written(static_cast<size_t>(c.count), -1);  // plain writes, read after the call
    auto job = [&](int64_t at) {
      runs[static_cast<size_t>(at)].fetch_add(1);
      written[static_cast<size_t>(at)] = at * at;
    };
    SimShareJobs(c.count, c.helpers, job);
    int64_t wrong = 0;
    for (int64_t at = 0; at < c.count; ++at)
      if (runs[static_cast<size_t>(at)].load() != 1 || written[static_cast<size_t>(at)] != at * at) ++wrong;
    EXPECT_EQ(wrong, 0) << c.count << " jobs, " << c.helpers << " helpers";
  }
  constexpr int32_t kCallers = 4, kCalls = 50, kJobs = 40;
  std::vector<int64_t> wrongCalls(kCallers, 0);
  std::vector<std::thread> callers;
  for (int32_t caller = 0; caller < kCallers; ++caller)
    callers.emplace_back([caller, &wrongCalls] {
      for (int32_t call = 0; call < kCalls; ++call) {
        std::vector<std::atomic<int32_t>> runs(kJobs);
        auto job = [&](int64_t at) { runs[static_cast<size_t>(at)].fetch_add(1); };
        SimShareJobs(kJobs, kSimMostHelpers, job);
        for (const auto& count : runs)
          if (count.load() != 1) {
            ++wrongCalls[caller];
            break;
          }
      }
    });
  for (std::thread& caller : callers) caller.join();
  for (int32_t caller = 0; caller < kCallers; ++caller) EXPECT_EQ(wrongCalls[caller], 0) << caller;
}

}  // namespace
