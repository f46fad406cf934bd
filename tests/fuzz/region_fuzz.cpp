// Fuzz target of the region and point files: the first byte chooses the
// reader (regions into an empty list or after a trace already held, or
// points); the rest is the file. Regions read are written as a region file,
// which must read back to as many regions (less those that the six written
// decimals make equal), and written again the same; points are measured.
#include <cstdint>
#include <string>

#include "box.h"
#include "fuzz_support.h"
#include "trace.h"
#include "tracemeasure.h"
#include "traceregionfile.h"

namespace {

int32_t TracesWithVertices(const TRACELISTNODE_t* list) {
  int32_t count = 0;
  if (list == nullptr) return 0;
  const TRACELISTNODE_t* node = list;
  do {
    if (RingCount(node->trace) > 0) ++count;
    node = BsListNext(node);
  } while (node != list);
  return count;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  FuzzInput input(data, size);
  const uint8_t options = input.TakeByte();
  FuzzWriteFile(FuzzFile("in.txt"), input.Rest());
  const std::u16string in = FuzzWideFile("in.txt");

  TRACELISTNODE_t* list = nullptr;
  if (options % 3 == 2) {
    if (TraceListReadPointFile(in.c_str(), &list) == 0) {
      BOX_t box{};
      (void)TraceListGetBox(list, &box);
      TraceListFree(&list);
    }
    return 0;
  }
  if (options % 3 == 1) {
    const POINT3_t held{1, 2, 3};
    TRACE_t* trace = nullptr;
    FuzzCheck(TraceAppendPoint(&held, &trace) == 0 && TraceListAppendTrace(trace, &list) == 0, "no list to start");
  }
  int32_t duplicates = 0;
  if (TraceListReadRegionFile(in.c_str(), &list, &duplicates) == 0) {
    const std::u16string out = FuzzWideFile("out.txt");
    FuzzCheck(TraceListWriteRegionFile(out.c_str(), list) == 0, "regions read do not write");
    TRACELISTNODE_t* again = nullptr;
    int32_t merged = 0;
    FuzzCheck(TraceListReadRegionFile(out.c_str(), &again, &merged) == 0, "written regions do not read");
    FuzzCheck(TraceListCount(again) + merged == TracesWithVertices(list), "written regions read back lost some");
    if (merged == 0) {
      const std::u16string outAgain = FuzzWideFile("again.txt");
      FuzzCheck(TraceListWriteRegionFile(outAgain.c_str(), again) == 0, "regions read back do not write");
      FuzzCheck(FuzzReadFile(FuzzFile("again.txt")) == FuzzReadFile(FuzzFile("out.txt")),
                "written regions read back as others");
    }
    TraceListFree(&again);
  }
  TraceListFree(&list);
  return 0;
}
