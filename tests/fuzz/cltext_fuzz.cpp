// Fuzz target of the CL text reader: any bytes are read as a CL file; what
// reads is used as its callers use it: each record's text, the extents of
// the motion, a copy that must equal the original record by record, the
// dump and the plain export, which must read back, the pieces' headers and
// the arcs as straight moves.
#include <cstdint>
#include <cstring>
#include <string>

#include "array.h"
#include "cls.h"
#include "clsarc.h"
#include "clsextents.h"
#include "clslist.h"
#include "clsquery.h"
#include "clsread.h"
#include "clstext.h"
#include "fuzz_support.h"

namespace {

struct ToolpathHolder {
  CLS_t* toolpath = nullptr;
  ~ToolpathHolder() { ClsDestroy(&toolpath); }
};

void VisitRecords(const CLS_t* toolpath, void (*visit)(const CLSToolOp_t*)) {
  const CLSToolOp_t* record = toolpath->records;
  if (record == nullptr) return;
  do {
    visit(record);
    record = BsListNext(record);
  } while (record != toolpath->records);
}

void RecordText(const CLSToolOp_t* record) {
  char16_t keyword[CLS_RECORD_KEYWORD_SIZE];
  char16_t params[CLS_PARAMS_SIZE];
  (void)ClsRecordToText(nullptr, record, keyword, CLS_RECORD_KEYWORD_SIZE, params, CLS_PARAMS_SIZE);
}

// A copy holds the same records: types, flags and payload bytes (a cycle's
// expanded motion aside, which is a copy of its own).
void CheckCopy(const CLS_t* original, const CLS_t* copy) {
  const CLSToolOp_t* a = original->records;
  const CLSToolOp_t* b = copy->records;
  FuzzCheck((a == nullptr) == (b == nullptr), "a copy lost or gained its records");
  if (a == nullptr) return;
  do {
    FuzzCheck(a->type == b->type && a->flags == b->flags, "a copied record changed its type or flags");
    const size_t size = ClsRecordPayloadSize(a);
    FuzzCheck(size == ClsRecordPayloadSize(b), "a copied record changed its size");
    if (a->type == CLS_CYCLE) {
      CLSCYCLE_t x = *ClsPayload<CLSCYCLE_t>(a);
      CLSCYCLE_t y = *ClsPayload<CLSCYCLE_t>(b);
      x.motion = y.motion = nullptr;
      FuzzCheck(std::memcmp(&x, &y, sizeof x) == 0, "a copied cycle differs");
    } else if (size > 0) {
      FuzzCheck(std::memcmp(a->payload, b->payload, size) == 0, "a copied record differs");
    }
    a = BsListNext(a);
    b = BsListNext(b);
    FuzzCheck((a == original->records) == (b == copy->records), "a copy holds another number of records");
  } while (a != original->records);
}

// What the writer makes of the toolpath reads as CL again.
template <class Write>
void CheckReadsBack(Write write) {
  const std::string written = FuzzBytesWritten(write);
  FuzzStream stream(written, FuzzStream::Kind::kMemory);
  ToolpathHolder again;
  FuzzCheck(ClsReadClText(stream.Get(), &again.toolpath) == 0, "written CL does not read");
}

constexpr double kChordTolerance = 0.01;
// Chords the arcs of one input may ask for before the whole toolpath is
// linearised (beyond it one input could take seconds and gigabytes, a
// time-out of the fuzzer's own making).
constexpr int32_t kChordBudget = 100000;
// The most chords an arc may give (the linearisation's own bound).
constexpr int32_t kMostChords = 1000000;

// Arcs replaced by chords, as a display or a plain export asks: an arc
// beyond the bound is refused at once, before anything is allocated, and a
// toolpath within the budget is linearised whole.
void LinearizeArcs(CLS_t* toolpath) {
  const CLSToolOp_t* start = nullptr;
  const CLSToolOp_t* record = toolpath->records;
  int64_t chords = 0;
  do {
    const CLSToolOp_t* end = nullptr;
    if (record->type == CLS_CIRCLE && record->payload != nullptr && start != nullptr)
      end = ClsNextPositionRecord(toolpath, record);
    if (end != nullptr) {
      const CLSCIRCLE_t* arc = ClsPayload<CLSCIRCLE_t>(record);
      const int32_t count = ClsArcSegmentCount(kChordTolerance, arc, ClsPositionPoint(start), ClsPositionPoint(end));
      chords += count;
      if (count > kMostChords) {
        ARRAY_t* points = nullptr;
        FuzzCheck(ArrayCreate(sizeof(POINT3_t), 1, 1, &points) == 0, "no point array");
        FuzzCheck(ClsArcToPoints(kChordTolerance, arc, ClsPositionPoint(start), ClsPositionPoint(end), points) < 0,
                  "an arc beyond the chord bound was not refused");
        ArrayFree(points);
      }
    }
    if (ClsIsPositionRecord(record)) start = record;
    record = BsListNext(record);
  } while (record != toolpath->records);
  if (chords > kChordBudget) return;
  const int32_t result = ClsLinearizeArcs(kChordTolerance, &toolpath);
  FuzzCheck(result == 0 || result == -3, "arcs within the bound did not linearise");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  FuzzInput input(data, size);
  FuzzStream stream(input.Rest(), FuzzStream::Kind::kMemory);
  ToolpathHolder read;
  if (ClsReadClText(stream.Get(), &read.toolpath) < 0) return 0;
  const CLS_t* toolpath = read.toolpath;
  FuzzCheck(toolpath != nullptr, "a read succeeded without a toolpath");

  VisitRecords(toolpath, RecordText);
  BOX_t box{};
  (void)ClsGetExtents(0, toolpath, &box);  // a failed arc sampling is the extents' own answer
  (void)ClsGetExtents(1, toolpath, &box);

  ToolpathHolder copy;
  FuzzCheck(ClsCopy(toolpath, &copy.toolpath) == 0, "a read toolpath does not copy");
  CheckCopy(toolpath, copy.toolpath);

  CheckReadsBack([&](FILE* file) { return ClsDump(toolpath, file); });
  const int32_t context = 0;
  CheckReadsBack([&](FILE* file) { return ClsWriteSimpleCl(nullptr, toolpath, nullptr, 0, &context, file); });

  PTRARRAY_t* pieces = nullptr;
  if (PtrArrayCreate(1, 1, &pieces) == 0) {
    if (PtrArrayAppend(copy.toolpath, pieces) == 0) (void)ClsSetPieceHeaders(toolpath, pieces);
    PtrArrayFree(pieces);
  }
  if (copy.toolpath->records != nullptr) LinearizeArcs(copy.toolpath);
  return 0;
}
