// Keeps glibc's heap from handing memory back to the system between
// repetitions. A benchmark that frees large working blocks each repetition
// otherwise has them mapped apart or trimmed off the heap's top and faults
// them in again, huge page by page, in the next one: the timings then swing
// with the machine's paging. A long-running program's heap keeps its memory
// the same way. The peer measured in the same program runs under the same
// heap. Setting the named environment variable to anything but 0 leaves
// glibc's defaults.
#pragma once

#include <malloc.h>

#include <climits>
#include <cstdlib>
#include <cstring>

inline bool BenchKeepHeap(const char* trimVariable) {
  const char* trim = std::getenv(trimVariable);
  if (trim != nullptr && std::strcmp(trim, "0") != 0) return false;
  return mallopt(M_MMAP_MAX, 0) == 1 && mallopt(M_TRIM_THRESHOLD, INT_MAX) == 1;
}
