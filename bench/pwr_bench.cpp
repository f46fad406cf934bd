// Reading and writing a full definition (every field set, every block 20
// lines), re-saving a folder of 500 definitions, and the memory a read takes
// per line of a block of empty lines.
#include <malloc.h>
#include <stdlib.h>
#include <sys/resource.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <string>

#include <benchmark/benchmark.h>

#include "array.h"
#include "bench_check.h"
#include "pwr.h"
#include "pwrfields.h"
#include "pwrfile.h"
#include "pwrupgrade.h"
#include "textconv.h"

namespace {

constexpr int kBlockLines = 20;
constexpr int kFolderFiles = 500;

// Owns a uniquely named directory for one benchmark: the destructor removes it with everything
// written there, so paths from Wide must not be used after the object goes out of scope.
class TempFolder {
 public:
  TempFolder() {
    std::string pattern = (std::filesystem::temp_directory_path() / "pwr_bench_XXXXXX").string();
    // mkdtemp replaces the six trailing X characters in the buffer it is given, which is why the
    // pattern is a mutable string and not a literal.
    path_ = mkdtemp(pattern.data());
  }
  ~TempFolder() { std::filesystem::remove_all(path_); }
  // An empty name yields the folder itself, which is what the re-save benchmark passes on;
  // otherwise the name is joined with a slash. The result is UTF-16, as the Pwr calls take it.
  std::u16string Wide(const std::string& name = "") const {
    return TextConvUtf8ToWide(name.empty() ? path_ : path_ + "/" + name);
  }

 private:
  std::string path_;
};

// Fills the definition by walking the field table, so a field added to the table is covered
// without a change here. The caller owns the result and releases it with PwrFree.
POSTDEF_t* MakeFullDefinition() {
  POSTDEF_t* postDef = nullptr;
  BenchCheck(PwrCreate(&postDef));
  BenchCheck(PwrSetDefaults(postDef));
  int count = 0;
  const PWRFIELD_t* fields = PwrFieldTable(&count);
  for (int i = 0; i < count; ++i) {
    const PWRFIELD_t& field = fields[i];
    if (field.flags & PWR_FLAG_LEGACY) continue;
    // Values derive from the table index, so fields differ from one another: index 4 gives 4 in an
    // integer field and 6.0 in a real one.
    if (field.kind == PWR_KIND_INT) *PwrFieldInt(postDef, field) = i;
    if (field.kind == PWR_KIND_REAL) *PwrFieldReal(postDef, field) = i * 1.5;
    if (field.kind == PWR_KIND_CHAR) PwrFieldText(postDef, field)[0] = u'K';
    if (field.kind == PWR_KIND_TEXT || field.kind == PWR_KIND_EXT) {
      // Index 12 gives the text G12; the limit of 9 bounds how many characters are copied into the
      // field.
      std::u16string(u"G").append(TextConvUtf8ToWide(std::to_string(i))).copy(PwrFieldText(postDef, field), 9);
    }
    if (field.kind == PWR_KIND_LIST) {
      PTRARRAY_t* list = *PwrFieldList(postDef, field);
      // Lines that the defaults put in the block are dropped first, so that each list ends up with
      // exactly kBlockLines lines.
      PwrListClear(list);
      const std::u16string line = u"G01 [DELIMITER][NEXT_X][DELIMITER][NEXT_Y][DELIMITER][FEEDRATE_CODE][FEEDRATE]";
      for (int n = 0; n < kBlockLines; ++n)
        BenchCheck(PwrListAppendCopy(list, line.data(), static_cast<int>(line.size())));
    }
  }
  // Set after the loop, so that no index value written there can remain as the version.
  postDef->INFORMATION_Version = PWR_CURRENT_VERSION;
  return postDef;
}

void BM_PwrWriteFull(benchmark::State& state) {
  TempFolder folder;
  POSTDEF_t* postDef = MakeFullDefinition();
  const std::u16string path = folder.Wide("full.spm");
  // Each iteration writes to the same path, so from the second one on the file already exists.
  for (auto _ : state) benchmark::DoNotOptimize(PwrWrite(path.c_str(), postDef));
  PwrFree(&postDef);
}
BENCHMARK(BM_PwrWriteFull)->Unit(benchmark::kMicrosecond);

void BM_PwrReadFull(benchmark::State& state) {
  TempFolder folder;
  POSTDEF_t* postDef = MakeFullDefinition();
  const std::u16string path = folder.Wide("full.spm");
  BenchCheck(PwrWrite(path.c_str(), postDef));
  for (auto _ : state) {
    // Each read starts from the defaults and not from the result of the previous read. This reset
    // is inside the timed loop and counts towards the reported time.
    BenchCheck(PwrSetDefaults(postDef));
    benchmark::DoNotOptimize(PwrRead(path.c_str(), 0, postDef));
  }
  PwrFree(&postDef);
}
BENCHMARK(BM_PwrReadFull)->Unit(benchmark::kMicrosecond);

void BM_PwrResaveFolder500(benchmark::State& state) {
  TempFolder folder;
  POSTDEF_t* postDef = MakeFullDefinition();
  // The files def0.spm to def499.spm all hold the same definition; writing them happens before the
  // timed loop.
  for (int i = 0; i < kFolderFiles; ++i) {
    BenchCheck(PwrWrite(folder.Wide("def" + std::to_string(i) + ".spm").c_str(), postDef));
  }
  PwrFree(&postDef);
  const std::u16string path = folder.Wide();
  for (auto _ : state) PwrResaveFolder(path.c_str());
}
BENCHMARK(BM_PwrResaveFolder500)->Unit(benchmark::kMillisecond);

// Heap in use: the arenas and the blocks mapped on their own.
size_t HeapInUse() {
  const struct mallinfo2 info = mallinfo2();
  return info.uordblks + info.hblkhd;
}

long PeakResidentKiB() {
  struct rusage usage {};
  getrusage(RUSAGE_SELF, &usage);
  // On Linux this is in KiB and is a high-water mark: it never falls, so a difference of two
  // readings shows only growth beyond the earlier peak.
  return usage.ru_maxrss;
}

// A file of empty lines (CR LF, two bytes a line) inside one block. Counters:
// heap bytes a line keeps once read (the record's lists) and, when this
// benchmark runs first in its process, the growth of the peak resident size
// per line, which includes the file read into memory.
void BM_PwrReadEmptyLinesMemory(benchmark::State& state) {
  const int64_t lines = state.range(0);
  TempFolder folder;
  const std::u16string path = folder.Wide("empty.spm");
  {
    // The stream lives in its own block so that it is flushed and closed before the file is read.
    std::ofstream out(TextConvWideToUtf8(path), std::ios::binary);
    out << "//This file is Tolvanex Post-Processor Macro File\r\nINFORMATION_Version = 16\r\n";
    out << "END_ProgramCodeStart\r\n";
    std::string crlf;
    for (int i = 0; i < 4096; ++i) crlf += "\r\n";
    // Writes whole chunks of 4096 lines and cuts the last one to what remains: 5000 lines would go
    // out as 4096 and then 904, the latter being 1808 bytes.
    for (int64_t done = 0; done < lines; done += 4096)
      out.write(crlf.data(), 2 * std::min<int64_t>(4096, lines - done));
    out << "END_ProgramCodeEnd\r\n";
  }
  double keptPerLine = 0, peakPerLine = 0;
  for (auto _ : state) {
    POSTDEF_t* postDef = nullptr;
    BenchCheck(PwrCreate(&postDef));
    BenchCheck(PwrSetDefaults(postDef));
    // Both baselines are taken after the definition exists and has its defaults, so its own memory
    // is not charged to the lines.
    const size_t heapBefore = HeapInUse();
    const long peakBefore = PeakResidentKiB();
    benchmark::DoNotOptimize(PwrRead(path.c_str(), 0, postDef));
    // Must be measured while postDef is still alive, since the kept bytes are those its lists
    // hold.
    keptPerLine = static_cast<double>(HeapInUse() - heapBefore) / static_cast<double>(lines);
    peakPerLine = static_cast<double>(PeakResidentKiB() - peakBefore) * 1024.0 / static_cast<double>(lines);
    // Every empty line has to arrive as an entry of the block; otherwise the per-line figures
    // would divide by the wrong number.
    if (postDef->END_ProgramCode->count != lines) state.SkipWithError("lines lost");
    PwrFree(&postDef);
  }
  state.counters["file_bytes_per_line"] = 2;
  state.counters["kept_bytes_per_line"] = keptPerLine;
  state.counters["peak_rss_bytes_per_line"] = peakPerLine;
  state.SetBytesProcessed(state.iterations() * lines * 2);
}
// The sizes are 1,048,576 and 26,214,400 lines, or 2 and 50 MiB of line ends. One iteration is
// enough, and a repeat could find the peak already raised by the first.
BENCHMARK(BM_PwrReadEmptyLinesMemory)->Arg(1 << 20)->Arg(25 << 20)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace
