// The boundary-and-islands part that the records of prismatic pockets and
// planar faces share: in the first layout the outlines as trace records
// (int32 has boundary, [trace], int32 has islands, [trace list]), in the
// later ones the boundary records (int32 has boundary, [record], int32
// island count, island records). Results are 0 or a negative code, failures
// reported; what was read before a failure stays with the feature.
#pragma once

#include <cstdint>
#include <cstdio>
#include <memory>
#include <vector>

#include "archive.h"
#include "error.h"
#include "machfeatureboundary.h"
#include "tracearchive.h"

namespace machfeatureboundaryrecord {

inline constexpr TraceArchiveVersion kTraceArchiveVersion = 8.0;
// An outline stored as a trace comes back as a boundary of one piece of this
// kind, with this tolerance and auxValue.
inline constexpr double kOldTolerance = 1e-6;
inline constexpr double kOldAuxValue = -1.0;
inline constexpr int32_t kOldKind = 1;
// The least bytes of one island record: class version, base version, count.
inline constexpr int64_t kIslandRecordBytes = 12;

}  // namespace machfeatureboundaryrecord

// The first layout. A boundary or an island whose outline cannot be had is
// left out. 0; -17; the trace archive's codes.
template <class Boundary>
[[nodiscard]] int32_t FeatureBoundariesWriteOutlines(FILE* archive, const Boundary* boundary,
                                                     const std::vector<Boundary*>& islands) {
  namespace rec = machfeatureboundaryrecord;
  TracePtr outline;
  if (boundary != nullptr && boundary->GetOutline(nullptr, OwnedOut(outline), false) < 0) outline.reset();
  ERR_PASS(ArchiveWriteInt32(outline != nullptr ? 1 : 0, archive));
  if (outline != nullptr) ERR_PASS(TraceArchiveWriteTrace(rec::kTraceArchiveVersion, archive, outline.get()));
  TraceListPtr outlines;
  for (const Boundary* island : islands) {
    TracePtr each;
    const int32_t status = island->GetOutline(nullptr, OwnedOut(each), false);
    if (status < 0 || each == nullptr) continue;
    TRACELISTNODE_t* head = outlines.release();
    const int32_t appended = TraceListAppendTrace(each.get(), &head);
    outlines.reset(head);
    ERR_PASS(appended);
    (void)each.release();  // the list holds it now
  }
  ERR_PASS(ArchiveWriteInt32(outlines != nullptr ? 1 : 0, archive));
  if (outlines != nullptr) {
    ERR_PASS(TraceArchiveWriteTraceList(rec::kTraceArchiveVersion, archive, outlines.get()));
  }
  return 0;
}

// Reads the first layout: the outline replaces *boundary, the island
// outlines are appended. 0; -18; -7; the trace archive's codes.
template <class Boundary>
[[nodiscard]] int32_t FeatureBoundariesReadOutlines(FILE* archive, Boundary** boundary,
                                                    std::vector<Boundary*>* islands) {
  namespace rec = machfeatureboundaryrecord;
  int32_t hasBoundary = 0;
  ERR_PASS(ArchiveReadInt32(&hasBoundary, archive));
  if (hasBoundary != 0) {
    TRACE_t* trace = nullptr;
    ERR_PASS(TraceArchiveReadTrace(rec::kTraceArchiveVersion, archive, &trace));
    delete *boundary;
    *boundary = new Boundary(rec::kOldTolerance, rec::kOldAuxValue, trace, rec::kOldKind);
  }
  int32_t hasIslands = 0;
  ERR_PASS(ArchiveReadInt32(&hasIslands, archive));
  if (hasIslands == 0) return 0;
  TraceListPtr outlines;
  ERR_PASS(TraceArchiveReadTraceList(rec::kTraceArchiveVersion, archive, OwnedOut(outlines)));
  ERR_PASS(TraceListForEach(outlines.get(), [&](TRACELISTNODE_t* node) {
    islands->push_back(new Boundary(rec::kOldTolerance, rec::kOldAuxValue, node->trace, rec::kOldKind));
    node->trace = nullptr;  // the island holds it now
    return 0;
  }));
  return 0;
}

// The later layouts. 0; -17; the boundaries' codes (the first failing one
// ends the call).
template <class Boundary>
[[nodiscard]] int32_t FeatureBoundariesWriteRecords(FILE* archive, Boundary* boundary,
                                                    const std::vector<Boundary*>& islands) {
  ERR_PASS(ArchiveWriteInt32(boundary != nullptr ? 1 : 0, archive));
  if (boundary != nullptr) ERR_PASS(boundary->Write(archive));
  ERR_PASS(ArchiveWriteInt32(static_cast<int32_t>(islands.size()), archive));
  for (Boundary* island : islands) ERR_PASS(island->Write(archive));
  return 0;
}

// Reads the later layouts: a boundary read replaces *boundary (attached
// before it is read, so what fails half-read goes with the feature), the
// islands are appended (one that fails is not). 0; -18 (also for an island
// count the stream cannot hold); the boundaries' codes.
template <class Boundary>
[[nodiscard]] int32_t FeatureBoundariesReadRecords(FILE* archive, Boundary** boundary,
                                                   std::vector<Boundary*>* islands) {
  int32_t hasBoundary = 0;
  ERR_PASS(ArchiveReadInt32(&hasBoundary, archive));
  if (hasBoundary != 0) {
    delete *boundary;
    *boundary = new Boundary();
    ERR_PASS((*boundary)->Read(archive));
  }
  int32_t count = 0;
  ERR_PASS(ArchiveReadInt32(&count, archive));
  ERR_PASS(ArchiveCheckCount(archive, count, machfeatureboundaryrecord::kIslandRecordBytes));
  for (int32_t i = 0; i < count; ++i) {
    auto island = std::make_unique<Boundary>();
    ERR_PASS(island->Read(archive));
    islands->push_back(island.release());
  }
  return 0;
}
