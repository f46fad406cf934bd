// Fuzz target of the trace and trace-list archive records: the first byte
// chooses the archive version (with and without vertex flags), a trace or a
// list, and a seekable stream or a pipe; the rest is the record. What reads
// is measured and copied as its users do, and written again: the record
// written must read back to the same record.
#include <cstdint>
#include <string>

#include "box.h"
#include "fuzz_support.h"
#include "trace.h"
#include "tracearchive.h"
#include "tracemeasure.h"

namespace {

constexpr TraceArchiveVersion kVersions[] = {3.5, 4.0, 2.0, 5.0};

void Measure(const TRACE_t* trace) {
  double value = 0;
  (void)TraceLength(trace, &value);  // a trace its measures refuse is still a trace read
  (void)TraceArea(trace, &value);
  int32_t orientation = 0;
  (void)TraceGetOrientation(trace, &orientation);
  POINT3_t centroid{};
  (void)TraceCentroid(trace, &centroid);
  BOX_t box{};
  TraceGetBox(trace, &box);
  TRACE_t* copy = nullptr;
  FuzzCheck(TraceCopy(trace, &copy) == 0, "a trace read does not copy");
  RingFree(&copy);
}

std::string WrittenTrace(TraceArchiveVersion version, const TRACE_t* trace) {
  return FuzzBytesWritten([&](FILE* file) { return TraceArchiveWriteTrace(version, file, trace); });
}

std::string WrittenList(TraceArchiveVersion version, const TRACELISTNODE_t* list) {
  return FuzzBytesWritten([&](FILE* file) { return TraceArchiveWriteTraceList(version, file, list); });
}

void CheckTrace(TraceArchiveVersion version, FILE* stream) {
  TRACE_t* trace = nullptr;
  if (TraceArchiveReadTrace(version, stream, &trace) < 0 || trace == nullptr) return;
  Measure(trace);
  const std::string written = WrittenTrace(version, trace);
  RingFree(&trace);
  FuzzStream again(written, FuzzStream::Kind::kMemory);
  FuzzCheck(TraceArchiveReadTrace(version, again.Get(), &trace) == 0 && trace != nullptr,
            "a written trace does not read back");
  FuzzCheck(WrittenTrace(version, trace) == written, "a written trace reads back as another");
  RingFree(&trace);
}

void CheckList(TraceArchiveVersion version, FILE* stream) {
  TRACELISTNODE_t* list = nullptr;
  if (TraceArchiveReadTraceList(version, stream, &list) < 0 || list == nullptr) return;
  const TRACELISTNODE_t* node = list;
  do {
    Measure(node->trace);
    node = BsListNext(node);
  } while (node != list);
  BOX_t box{};
  (void)TraceListGetBox(list, &box);
  const std::string written = WrittenList(version, list);
  TraceListFree(&list);
  FuzzStream again(written, FuzzStream::Kind::kMemory);
  FuzzCheck(TraceArchiveReadTraceList(version, again.Get(), &list) == 0 && list != nullptr,
            "a written list does not read back");
  FuzzCheck(WrittenList(version, list) == written, "a written list reads back as another");
  TraceListFree(&list);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  FuzzInput input(data, size);
  const uint8_t options = input.TakeByte();
  const TraceArchiveVersion version = kVersions[options % 4];
  const auto kind = (options & 8) != 0 ? FuzzStream::Kind::kPipe : FuzzStream::Kind::kMemory;
  FuzzStream stream(input.Rest(), kind);
  if ((options & 4) != 0) {
    CheckList(version, stream.Get());
  } else {
    CheckTrace(version, stream.Get());
  }
  return 0;
}
