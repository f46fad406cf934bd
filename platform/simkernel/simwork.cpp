#include "simwork.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <system_error>
#include <thread>

namespace {

// One call's jobs, claimed by number. A helper holds the batch while it
// looks for a job, so one that comes after the call has returned still
// finds the batch and no job left in it.
struct Batch {
  void (*run)(void*, int64_t) = nullptr;
  void* context = nullptr;
  int64_t count = 0;
  std::atomic<int64_t> next{0};
  std::atomic<int64_t> done{0};
};

// Runs the batch's jobs until none is left unclaimed.
void Work(Batch* batch) {
  for (int64_t at = batch->next.fetch_add(1); at < batch->count; at = batch->next.fetch_add(1)) {
    batch->run(batch->context, at);
    if (batch->done.fetch_add(1, std::memory_order_acq_rel) + 1 == batch->count) batch->done.notify_one();
  }
}

constexpr std::chrono::microseconds kAwake{200};

// The helper threads: started when first wanted, asleep between batches,
// never stopped (the process ends them).
class Helpers {
 public:
  // Hands the batch to as many as wanted of the helpers.
  void Offer(const std::shared_ptr<Batch>& batch, int32_t wanted) {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      for (; started_ < wanted; ++started_) {
        try {
          std::thread(&Helpers::Loop, this).detach();
        } catch (const std::system_error&) {
          break;  // fewer helpers: the caller runs what they leave
        }
      }
      batch_ = batch;
      wanted_ = std::min(wanted, started_);
      generation_.fetch_add(1, std::memory_order_release);
    }
    wake_.notify_all();
  }

 private:
  void Loop() {
    uint64_t seen = 0;
    for (;;) {
      // A helper stays awake a while for the next batch: waking a sleeping
      // thread took longer than most of a batch's jobs (BM_SnapshotRestore).
      const auto until = std::chrono::steady_clock::now() + kAwake;
      while (generation_.load(std::memory_order_acquire) == seen && std::chrono::steady_clock::now() < until)
        std::this_thread::yield();
      std::shared_ptr<Batch> batch;
      {
        std::unique_lock<std::mutex> lock(mutex_);
        wake_.wait(lock, [&] { return generation_.load(std::memory_order_relaxed) != seen && wanted_ > 0; });
        seen = generation_.load(std::memory_order_relaxed);
        batch = batch_;
        if (--wanted_ == 0) batch_.reset();
      }
      Work(batch.get());
    }
  }

  std::mutex mutex_;
  std::condition_variable wake_;
  std::shared_ptr<Batch> batch_;
  std::atomic<uint64_t> generation_{0};  // batches offered, changed under the mutex
  int32_t wanted_ = 0;  // helpers still to take the latest batch
  int32_t started_ = 0;
};

Helpers& TheHelpers() {
  static Helpers* helpers = new Helpers;  // never destroyed: detached helpers wait on it to the end
  return *helpers;
}

}  // namespace

void SimShareJobs(int64_t count, int32_t helpers, void (*run)(void* context, int64_t job), void* context) {
  if (count <= 0) return;
  auto batch = std::make_shared<Batch>();
  batch->run = run;
  batch->context = context;
  batch->count = count;
  const int64_t wanted = std::min<int64_t>({helpers, kSimMostHelpers, count - 1});
  if (wanted > 0) TheHelpers().Offer(batch, static_cast<int32_t>(wanted));
  Work(batch.get());
  // Jobs a helper took may still be running.
  for (int64_t done = batch->done.load(std::memory_order_acquire); done < count;
       done = batch->done.load(std::memory_order_acquire))
    batch->done.wait(done, std::memory_order_acquire);
}
