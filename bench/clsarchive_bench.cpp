/*
 * Measures writing and reading a large toolpath archive in memory, so that no disk is involved.
 * Each direction runs twice: through a C stream over a buffer, and through a redirect object that
 * copies to and from a buffer directly; the difference shows the cost of the stream layer. The
 * toolpath is built before the timed loop, and every pass starts again at position 0, so the
 * position after a write is the archive's size.
 */
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <vector>

#include <benchmark/benchmark.h>

#include "archive.h"
#include "bench_check.h"
#include "clsappend.h"
#include "clsarchive.h"
#include "clsmotion.h"

namespace {

constexpr int64_t kRecords = 1000000;

// A toolpath of 10^6 records: GOTOs, with a motion marker, an arc and a feed
// among every hundred (what the strategies write).
CLS_t* MakeToolpath() {
  CLS_t* toolpath = nullptr;
  BenchCheck(ClsCreate(&toolpath));
  BenchCheck(ClsAppendText(u"MODE", u"UNIT,1", toolpath));
  const POINT3_t z{0, 0, 1};
  // Starts at 1 because the MODE text above counts as the first record.
  for (int64_t i = 1; i < kRecords; ++i) {
    const double t = static_cast<double>(i) * 1e-3;
    const POINT3_t point{std::cos(t) * 50, std::sin(t) * 50, -0.001 * static_cast<double>(i % 1000)};
    switch (i % 100) {
      // Markers fall on i = 10, 110, 210 and so on; the remainder by 200 makes them alternate: cut
      // at 10, transfer at 110, cut at 210.
      case 10: BenchCheck(ClsAppendColor(i % 200 == 10 ? CLS_MOTION_CUT : CLS_MOTION_TRANSFER, toolpath)); break;
      case 50: BenchCheck(ClsAppendArc(&point, &z, 5, toolpath, nullptr)); break;
      case 90: BenchCheck(ClsAppendFedrat(u"MMPM", 1200, toolpath)); break;
      default: BenchCheck(ClsAppendGoto(&point, nullptr, toolpath)); break;
    }
  }
  return toolpath;
}

// A stream over a buffer in memory, large enough for the archive.
struct MemoryStream {
  // Must stay declared before file, whose initializer uses it; the destructor also closes the
  // stream before the buffer goes away.
  std::vector<char> buffer = std::vector<char>(64u << 20);
  FILE* file = fmemopen(buffer.data(), buffer.size(), "w+b");
  ~MemoryStream() { std::fclose(file); }
};

// The same buffer as the archives' redirect: the stream operations without
// the C library's locking.
class MemoryRedirect : public CStreamRedirect {
 public:
  // Registered for as long as the object lives, so archive calls must fall within its lifetime,
  // and two such objects must not overlap.
  explicit MemoryRedirect(std::vector<char>* buffer) : buffer_(*buffer) { ArchiveSetRedirect(this); }
  ~MemoryRedirect() override { ArchiveSetRedirect(nullptr); }
  int32_t Seek(int32_t offset, int32_t whence) override {
    // From position 100, SEEK_CUR with -20 gives 80, while SEEK_SET with 20 gives 20.
    position_ = static_cast<size_t>((whence == SEEK_CUR ? static_cast<int32_t>(position_) : 0) + offset);
    return 0;
  }
  int32_t Tell() override { return static_cast<int32_t>(position_); }
  size_t Read(void* buffer, size_t size, size_t count) override { return Move(buffer, size, count, false); }
  size_t Write(const void* buffer, size_t size, size_t count) override {
    // The cast is only there to share Move, which does not write to the caller's buffer when write
    // is true.
    return Move(const_cast<void*>(buffer), size, count, true);
  }

 private:
  size_t Move(void* buffer, size_t size, size_t count, bool write) {
    // Only whole items are moved, as with fread and fwrite: with 10 bytes left, 5 items of 4 bytes
    // become 2 items and the position advances by 8. The size must not be 0.
    const size_t items = std::min(count, (buffer_.size() - position_) / size);
    char* at = buffer_.data() + position_;
    std::memcpy(write ? at : buffer, write ? buffer : at, items * size);
    position_ += items * size;
    return items;
  }
  // A reference, so the vector must outlive this object; the benchmarks declare it first.
  std::vector<char>& buffer_;
  size_t position_ = 0;
};

void BM_ClsWriteArchive(benchmark::State& state) {
  CLS_t* toolpath = MakeToolpath();
  MemoryStream memory;
  long bytes = 0;
  for (auto _ : state) {
    std::rewind(memory.file);
    if (ClsWriteArchive(toolpath, memory.file) != 0) state.SkipWithError("write failed");
    bytes = std::ftell(memory.file);
  }
  state.SetBytesProcessed(state.iterations() * bytes);
  state.SetItemsProcessed(state.iterations() * kRecords);
  ClsDestroy(&toolpath);
}
BENCHMARK(BM_ClsWriteArchive)->Unit(benchmark::kMillisecond);

void BM_ClsReadArchive(benchmark::State& state) {
  CLS_t* toolpath = MakeToolpath();
  MemoryStream memory;
  if (ClsWriteArchive(toolpath, memory.file) != 0) state.SkipWithError("write failed");
  const long bytes = std::ftell(memory.file);
  ClsDestroy(&toolpath);
  for (auto _ : state) {
    std::rewind(memory.file);
    CLS_t* read = nullptr;
    if (ClsReadArchiveV5(memory.file, &read) != 0) state.SkipWithError("read failed");
    // Freeing the toolpath just read is kept out of the measured time.
    state.PauseTiming();
    ClsDestroy(&read);
    state.ResumeTiming();
  }
  state.SetBytesProcessed(state.iterations() * bytes);
  state.SetItemsProcessed(state.iterations() * kRecords);
}
BENCHMARK(BM_ClsReadArchive)->Unit(benchmark::kMillisecond);

void BM_ClsWriteArchiveRedirected(benchmark::State& state) {
  CLS_t* toolpath = MakeToolpath();
  std::vector<char> buffer(64u << 20);
  MemoryRedirect memory(&buffer);
  int32_t bytes = 0;
  for (auto _ : state) {
    BenchCheck(ArchiveSeek(nullptr, 0, SEEK_SET));
    // No stream is opened: the null file goes with the registered redirect.
    if (ClsWriteArchive(toolpath, nullptr) != 0) state.SkipWithError("write failed");
    bytes = ArchiveTell(nullptr);
  }
  state.SetBytesProcessed(state.iterations() * bytes);
  state.SetItemsProcessed(state.iterations() * kRecords);
  ClsDestroy(&toolpath);
}
BENCHMARK(BM_ClsWriteArchiveRedirected)->Unit(benchmark::kMillisecond);

void BM_ClsReadArchiveRedirected(benchmark::State& state) {
  CLS_t* toolpath = MakeToolpath();
  std::vector<char> buffer(64u << 20);
  MemoryRedirect memory(&buffer);
  if (ClsWriteArchive(toolpath, nullptr) != 0) state.SkipWithError("write failed");
  // Must be taken before the loop seeks back to 0.
  const int32_t bytes = ArchiveTell(nullptr);
  ClsDestroy(&toolpath);
  for (auto _ : state) {
    BenchCheck(ArchiveSeek(nullptr, 0, SEEK_SET));
    CLS_t* read = nullptr;
    if (ClsReadArchiveV5(nullptr, &read) != 0) state.SkipWithError("read failed");
    state.PauseTiming();
    ClsDestroy(&read);
    state.ResumeTiming();
  }
  state.SetBytesProcessed(state.iterations() * bytes);
  state.SetItemsProcessed(state.iterations() * kRecords);
}
BENCHMARK(BM_ClsReadArchiveRedirected)->Unit(benchmark::kMillisecond);

}  // namespace
