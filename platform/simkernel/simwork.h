// Jobs shared between the calling thread and the kernel's helper threads.
// The caller starts on the jobs at once and waits only for jobs a helper has
// taken: a helper that a loaded machine runs late finds none left and is not
// waited for (a team that joined every thread, the late one too, made a
// grid snapshot's restore ten times slower at times: BM_SnapshotRestore).
#pragma once

#include <cstdint>

// Most helper threads the kernel keeps.
inline constexpr int32_t kSimMostHelpers = 3;

// Runs run(context, 0) .. run(context, count - 1), each once, on the calling
// thread and on up to helpers helper threads; returns when every job has
// run. Jobs must not throw.
void SimShareJobs(int64_t count, int32_t helpers, void (*run)(void* context, int64_t job), void* context);

// The same for a callable taking the job's number.
template <typename Job>
void SimShareJobs(int64_t count, int32_t helpers, Job& job) {
  SimShareJobs(count, helpers, [](void* context, int64_t at) { (*static_cast<Job*>(context))(at); }, &job);
}
