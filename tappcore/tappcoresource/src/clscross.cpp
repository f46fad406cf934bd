/*
 * Meets a toolpath with other geometry one straight move at a time. Three of the collectors rest
 * on a common step, in which a move becomes a short line trace, a caller-supplied search crosses
 * it with the other traces, and the sorted parameters are turned back into points on the move. The
 * search may run in a projected plane or in a frame, but hits are interpolated on the toolpath's
 * own points. Traces moved into a frame belong to the caller and are put back by scope objects on
 * every return path. Arcs are either sampled or taken as the chord between their neighbouring
 * positions, depending on the collector.
 */
#include "clscross.h"

#include <algorithm>
#include <functional>
#include <vector>

#include "array.h"
#include "clscutlevels.h"
#include "clshit.h"
#include "clsquery.h"
#include "clstransform.h"
#include "error.h"
#include "ring.h"
#include "trace.h"
#include "tracebuild.h"
#include "tracecross.h"
#include "tracelocate.h"
#include "tracenest.h"
#include "tracetransform.h"
#include "vec3.h"

namespace {

// Runs the search of one move trace against the other geometry into crossings.
using CrossSearch = std::function<int32_t(TRACE_t* move, ARRAY_t* crossings)>;

// The parameters along a -> b of the move's crossings, ascending (none for a
// move too short to make a trace).
int32_t MoveCrossings(const POINT3_t& a, const POINT3_t& b, bool moveFirst, const CrossSearch& search,
                      std::vector<double>* ts) {
  // Cleared before anything can return, so a move too short for a trace leaves an empty list and
  // not the parameters of the previous move. The callers reuse one vector across moves and depend
  // on this.
  ts->clear();
  TRACE_t* rawMove = nullptr;
  ERR_PASS(TraceCreateLine(&a, &b, &rawMove));
  TracePtr move(rawMove);
  if (move == nullptr) return 0;
  ARRAY_t* rawCrossings = nullptr;
  ERR_PASS(ArrayCreate(static_cast<int32_t>(sizeof(TRACECROSS_t)), 5, 5, &rawCrossings));
  ArrayPtr crossings(rawCrossings);
  ERR_PASS(search(move.get(), crossings.get()));
  const auto* cross = static_cast<const TRACECROSS_t*>(crossings->data);
  // moveFirst must agree with the argument order inside search. A search that passes the move as
  // the first trace finds the move's parameter in hitA, one that passes it second finds it in
  // hitB. With the wrong flag the parameters would belong to the other geometry.
  for (int32_t i = 0; i < crossings->count; ++i) ts->push_back(moveFirst ? cross[i].hitA.t : cross[i].hitB.t);
  // Ascending parameters are the order of travel. ClsSplitAtTraceCrossings chains its new records
  // in this order.
  std::sort(ts->begin(), ts->end());
  return 0;
}

// Linear interpolation, so p = (0, 0, 10), q = (10, 0, 0) and t = 0.25 give (2.5, 0, 7.5). A
// parameter found on a mapped copy of the move fits here as long as the mapping keeps ratios along
// a line.
POINT3_t Along(const POINT3_t& p, const POINT3_t& q, double t) {
  return {p.x + t * (q.x - p.x), p.y + t * (q.y - p.y), p.z + t * (q.z - p.z)};
}

// A snapshot of the record pointers in ring order, so a loop over it is not disturbed by records
// inserted meanwhile. CollectRecords throws on a null toolpath, which is why the callers test for
// null first.
std::vector<CLSToolOp_t*> Records(const CLS_t* toolpath) {
  return CCutLevelsToolpathModifier::CollectRecords(toolpath);
}

POINT3_t ToWorld(const CLS_t* toolpath, const POINT3_t& p) { return Vec3FramePointToWorld(toolpath->msys, p); }

// The samples of an arc between the positions around it (empty without them).
int32_t ArcSamples(const CLS_t* toolpath, const CLSToolOp_t* arc, std::vector<POINT3_t>* samples) {
  // An arc without a payload or without a position on either side yields 0 and no samples, so
  // callers treat empty as nothing to test and not as a failure. The samples are in the toolpath's
  // own coordinates, like the positions they are made from.
  samples->clear();
  const CLSToolOp_t* before = ClsPrevPositionRecord(toolpath, arc);
  const CLSToolOp_t* after = ClsNextPositionRecord(toolpath, arc);
  if (before == nullptr || after == nullptr || arc->payload == nullptr) return 0;
  ARRAY_t* raw = nullptr;
  const int32_t result = ClsArcSamplePoints(ClsPayload<CLSCIRCLE_t>(arc), ClsPositionPoint(before),
                                            ClsPositionPoint(after), 0, nullptr, &raw);
  // The array is taken over before the result is looked at, so that it is also freed when sampling
  // fails after allocating it.
  ArrayPtr points(raw);
  ERR_PASS(result);
  if (points == nullptr) return 0;
  const auto* p = static_cast<const POINT3_t*>(points->data);
  samples->assign(p, p + points->count);
  return 0;
}

int32_t AppendHit(CLSToolOp_t* record, const POINT3_t& point, RING_t* ring) {
  ERR_PASS(ClsHitAppend(record, &point, ring));
  return 0;
}

// The crossings of the trace with the toolpath's moves and sampled arcs.
struct TraceCrossWalk {
  TRACE_t* trace;
  const CLS_t* toolpath;
  void* context;
  ClsProjectPoint project;
  RING_t* ring;

  // The toolpath's own point goes to world first, because the callback expects world points. Its z
  // is then dropped so that the move lies flat in the plane of the trace.
  POINT3_t Projected(const POINT3_t& local) const {
    const POINT3_t world = ToWorld(toolpath, local);
    POINT3_t out{};
    project(&world, context, &out);
    return {out.x, out.y, 0};
  }
  int32_t Move(CLSToolOp_t* record, const POINT3_t& p, const POINT3_t& q) const {
    std::vector<double> ts;
    const CrossSearch search = [&](TRACE_t* move, ARRAY_t* crossings) {
      return TraceCollectCrossings(trace, move, crossings);
    };
    // The trace is the first argument of the search above, so the move's parameters are in hitB
    // and moveFirst is false.
    ERR_PASS(MoveCrossings(Projected(p), Projected(q), false, search, &ts));
    // Interpolating between the unprojected p and q gives the hit its real depth, which the flat
    // search does not know.
    for (double t : ts) ERR_PASS(AppendHit(record, Along(p, q, t), ring));
    return 0;
  }
  // Null stands for a toolpath without positions, and then there is no end to report. Any nonzero
  // location counts as a hit.
  int32_t End(CLSToolOp_t* record) const {
    if (record == nullptr) return 0;
    const POINT3_t projected = Projected(*ClsPositionPoint(record));
    int32_t location = 0;
    ERR_PASS(TracePointInside(&projected, trace, &location));
    if (location != 0) ERR_PASS(AppendHit(record, *ClsPositionPoint(record), ring));
    return 0;
  }
};

// Moves traces into the frame for a search and back to world after it.
template <class Target, void (*Transform)(int32_t, const FRAME_t*, Target*)>
class InFrame {
 public:
  // The constructor changes the caller's traces in place and the destructor undoes it, so an early
  // return on an error code also leaves them in world coordinates. Copying is deleted because a
  // second destructor would apply the backward transform twice. Frame and target are held by
  // pointer and must outlive the scope.
  InFrame(const FRAME_t* frame, Target* target) : frame_(frame), target_(target) { Transform(0, frame_, target_); }
  ~InFrame() { Transform(1, frame_, target_); }
  InFrame(const InFrame&) = delete;
  InFrame& operator=(const InFrame&) = delete;

 private:
  const FRAME_t* frame_;
  Target* target_;
};
using FrameScope = InFrame<TRACELISTNODE_t, TraceListTransform>;
using TraceFrameScope = InFrame<TRACE_t, TraceTransform>;

struct NestRelease {
  TRACENEST_t* forest = nullptr;
  ~NestRelease() { (void)TraceNestListRelease(&forest); }  // the traces stay the caller's
};

int32_t LocateEnd(const TRACENEST_t* forest, const FRAME_t* frame, const CLS_t* toolpath, CLSToolOp_t* record,
                  RING_t* ring) {
  if (record == nullptr) return 0;
  // Two mappings in a row: from the toolpath's own coordinates to world, then from world into the
  // frame in which the nest was built. The appended hit keeps the toolpath's own point.
  const POINT3_t local = Vec3WorldPointToFrame(*frame, ToWorld(toolpath, *ClsPositionPoint(record)));
  int32_t where = 0;  // the locator only sets it when the point is not outside
  ERR_PASS(TraceNestLocatePoint(&local, forest, &where));
  if (where != 0) ERR_PASS(AppendHit(record, *ClsPositionPoint(record), ring));
  return 0;
}

// The motion record's end for a range: an arc by the position before or after it.
CLSToolOp_t* RangeEnd(const CLS_t* toolpath, CLSToolOp_t* record, bool start) {
  // The record returned may lie outside the requested range, since an arc has its ends in the
  // neighbouring positions. It is null when there is no position on that side.
  if (record->type != CLS_CIRCLE) return record;
  return start ? ClsPrevPositionRecord(toolpath, record) : ClsNextPositionRecord(toolpath, record);
}

bool IsRangeMotion(const CLSToolOp_t* record) {
  return (record->type == CLS_GOTO || record->type == CLS_CIRCLE || record->type == CLS_GOTOAXIS) &&
         record->payload != nullptr;
}

// The earliest hit of a segment test along the arc's samples.
int32_t TestArc(const CLS_t* toolpath, CLSToolOp_t* arc, void* context, ClsSegmentTest test, RING_t* ring) {
  std::vector<POINT3_t> samples;
  ERR_PASS(ArcSamples(toolpath, arc, &samples));
  bool found = false;
  double best = 0;
  POINT3_t bestHit{};
  for (size_t i = 1; i < samples.size(); ++i) {
    const POINT3_t a = ToWorld(toolpath, samples[i - 1]);
    const POINT3_t b = ToWorld(toolpath, samples[i]);
    POINT3_t hit{};
    double t = 0;
    if (test(&a, &b, &hit, &t, context) == 0) continue;
    if (found && t >= best) continue;
    bestHit = hit;
    best = t;
    found = true;
  }
  if (!found) return 0;
  // The test ran on world points, so its hit is in world coordinates and has to come back through
  // the MSYS before it joins the ring.
  const POINT3_t local = Vec3WorldPointToFrame(toolpath->msys, bestHit);
  ERR_PASS(AppendHit(arc, local, ring));
  ERR_PASS(AppendHit(arc, local, ring));
  return 0;
}

}  // namespace

int32_t ClsCollectEndPoints(const CLS_t* toolpath, RING_t* ring) {
  if (toolpath == nullptr) ERR_RETURN(-9);
  if (ring == nullptr) ERR_RETURN(-2);
  // The ring is not cleared here, so hits already in it stay. A toolpath with a first position
  // also has a last one, so only the first needs the null test.
  CLSToolOp_t* first = ClsFirstPositionRecord(toolpath);
  if (first == nullptr) return 0;
  ERR_PASS(AppendHit(first, *ClsPositionPoint(first), ring));
  CLSToolOp_t* last = ClsLastPositionRecord(toolpath);
  ERR_PASS(AppendHit(last, *ClsPositionPoint(last), ring));
  return 0;
}

int32_t ClsCollectTraceCrossings(TRACE_t* trace, const CLS_t* toolpath, void* context, ClsProjectPoint project,
                                 RING_t* ring) {
  if (toolpath == nullptr) return 0;
  if (trace == nullptr || project == nullptr || ring == nullptr) ERR_RETURN(-2);
  // Clearing comes after the argument checks, so a null toolpath or a rejected call leaves the old
  // hits in the ring.
  RingClear(ring);
  const TraceCrossWalk walk{trace, toolpath, context, project, ring};
  ERR_PASS(walk.End(ClsFirstPositionRecord(toolpath)));
  CLSToolOp_t* previous = nullptr;
  std::vector<POINT3_t> samples;
  for (CLSToolOp_t* record : Records(toolpath)) {
    if (ClsIsPositionRecord(record)) {
      if (previous != nullptr) ERR_PASS(walk.Move(previous, *ClsPositionPoint(previous), *ClsPositionPoint(record)));
      previous = record;
    } else if (record->type == CLS_CIRCLE) {
      ERR_PASS(ArcSamples(toolpath, record, &samples));
      for (size_t i = 1; i < samples.size(); ++i) ERR_PASS(walk.Move(record, samples[i - 1], samples[i]));
      // For GOTO A, CIRCLE, GOTO B, GOTO C the samples already stand for the stretch from A to B.
      // With previous reset, B only becomes the new start and the next move tested is B to C;
      // otherwise the chord A to B would be crossed as well. An arc without samples leaves
      // previous alone.
      if (!samples.empty()) previous = nullptr;  // the arc's end starts the next move
    }
  }
  ERR_PASS(walk.End(ClsLastPositionRecord(toolpath)));
  return 0;
}

int32_t ClsCollectRegionCrossings(const FRAME_t* frame, TRACELISTNODE_t* traces, const CLS_t* toolpath, RING_t* ring,
                                  int32_t* firstIndex) {
  if (toolpath == nullptr) return 0;
  if (frame == nullptr || ring == nullptr) ERR_RETURN(-2);
  RingClear(ring);
  // Declared before the nest on purpose. Destruction runs backwards, so the nest built on the
  // frame coordinates is released first and the traces return to world after it.
  const FrameScope inFrame(frame, traces);
  NestRelease nest;
  ERR_PASS(TraceNestFromTraceList(traces, &nest.forest));
  ERR_PASS(TraceNestBuild(&nest.forest));
  ERR_PASS(LocateEnd(nest.forest, frame, toolpath, ClsFirstPositionRecord(toolpath), ring));
  const auto local = [&](const CLSToolOp_t* record) {
    return Vec3WorldPointToFrame(*frame, ToWorld(toolpath, *ClsPositionPoint(record)));
  };
  // Here the move is the first argument, so its parameters are in hitA and MoveCrossings is called
  // with moveFirst true.
  const CrossSearch search = [&](TRACE_t* move, ARRAY_t* crossings) {
    return TraceCollectListCrossings(move, traces, crossings);
  };
  const std::vector<CLSToolOp_t*> records = Records(toolpath);
  CLSToolOp_t* previous = nullptr;
  int32_t previousIndex = 0;
  std::vector<double> ts;
  for (int32_t index = 0; index < static_cast<int32_t>(records.size()); ++index) {
    CLSToolOp_t* record = records[static_cast<size_t>(index)];
    if (!ClsIsPositionRecord(record)) continue;
    if (previous != nullptr) {
      ERR_PASS(MoveCrossings(local(previous), local(record), true, search, &ts));
      const POINT3_t& p = *ClsPositionPoint(previous);
      const POINT3_t& q = *ClsPositionPoint(record);
      // The parameters were found on the copies mapped into the frame, but they are applied to the
      // stored points, so the hits stay in the toolpath's own coordinates.
      for (double t : ts) ERR_PASS(AppendHit(previous, Along(p, q, t), ring));
      if (!ts.empty() && firstIndex != nullptr && *firstIndex == 0) *firstIndex = previousIndex;
    }
    previous = record;
    // Counts in the whole record list and not among the positions: in COLOR, GOTO, COLOR, GOTO the
    // one move starts at index 1.
    previousIndex = index;
  }
  ERR_PASS(LocateEnd(nest.forest, frame, toolpath, ClsLastPositionRecord(toolpath), ring));
  return 0;
}

int32_t ClsCollectRangeEnds(const CLS_t* toolpath, int32_t first, int32_t count, RING_t* ring) {
  if (toolpath == nullptr) ERR_RETURN(-2);
  const std::vector<CLSToolOp_t*> records = Records(toolpath);
  // The sum is formed in 64 bits because first = 2147483647 with count = 1 would overflow 32 bits
  // and could slip past the test.
  if (first < 0 || count <= 0 || static_cast<int64_t>(first) + count > static_cast<int64_t>(records.size())) return 0;
  CLSToolOp_t* start = nullptr;
  CLSToolOp_t* end = nullptr;
  for (int32_t i = first; i < first + count; ++i) {
    CLSToolOp_t* record = records[static_cast<size_t>(i)];
    if (!IsRangeMotion(record)) continue;
    // With a single motion in the range, start and end are the same record. A lone GOTO is then
    // appended twice, while a lone CIRCLE gives the positions before and after it.
    if (start == nullptr) start = record;
    end = record;
  }
  if (start == nullptr) return 0;
  // An arc without a position on that side has no end point to give.
  CLSToolOp_t* startPosition = RangeEnd(toolpath, start, true);
  CLSToolOp_t* endPosition = RangeEnd(toolpath, end, false);
  if (startPosition != nullptr) ERR_PASS(AppendHit(startPosition, *ClsPositionPoint(startPosition), ring));
  if (endPosition != nullptr) ERR_PASS(AppendHit(endPosition, *ClsPositionPoint(endPosition), ring));
  return 0;
}

int32_t ClsCollectCallbackHits(const CLS_t* toolpath, void* context, ClsSegmentTest test, RING_t* ring) {
  if (toolpath == nullptr) return 0;
  if (test == nullptr || ring == nullptr) ERR_RETURN(-2);
  RingClear(ring);
  CLSToolOp_t* previous = nullptr;
  for (CLSToolOp_t* record : Records(toolpath)) {
    if (record->type == CLS_CIRCLE) {
      // An arc's hits go on the CIRCLE record and are appended before those of its chord, which go
      // on the position before it. If both are hit, GOTO A, CIRCLE, GOTO B yields four entries,
      // two on the CIRCLE and then two on A.
      ERR_PASS(TestArc(toolpath, record, context, test, ring));
      continue;  // the position before the arc stays: its chord is tested too
    }
    if (!ClsIsPositionRecord(record)) continue;
    if (previous != nullptr) {
      const POINT3_t a = ToWorld(toolpath, *ClsPositionPoint(previous));
      const POINT3_t b = ToWorld(toolpath, *ClsPositionPoint(record));
      POINT3_t hit{};
      double t = 0;
      if (test(&a, &b, &hit, &t, context) != 0) {
        const POINT3_t local = Vec3WorldPointToFrame(toolpath->msys, hit);
        ERR_PASS(AppendHit(previous, local, ring));
        ERR_PASS(AppendHit(previous, local, ring));
      }
    }
    previous = record;
  }
  return 0;
}

int32_t ClsSplitAtTraceCrossings(const FRAME_t* frame, TRACE_t* trace, CLS_t* toolpath) {
  if (toolpath == nullptr) return 0;
  if (frame == nullptr || trace == nullptr) ERR_RETURN(-2);
  const TraceFrameScope inFrame(frame, trace);
  const CrossSearch search = [&](TRACE_t* move, ARRAY_t* crossings) {
    return TraceCollectCrossings(trace, move, crossings);
  };
  // The positions are gathered before the first insertion, so the loop below walks the original
  // moves and does not split its own new records again.
  std::vector<CLSToolOp_t*> positions;
  for (CLSToolOp_t* record : Records(toolpath)) {
    if (ClsIsPositionRecord(record)) positions.push_back(record);
  }
  std::vector<double> ts;
  for (size_t i = 1; i < positions.size(); ++i) {
    const POINT3_t p = *ClsPositionPoint(positions[i - 1]);
    const POINT3_t q = *ClsPositionPoint(positions[i]);
    ERR_PASS(MoveCrossings(Vec3WorldPointToFrame(*frame, p), Vec3WorldPointToFrame(*frame, q), false, search, &ts));
    // The insertion point starts at the move's first position and advances to each new record.
    // With parameters 0.25 and 0.75 the ring reads start, 0.25, 0.75; always inserting after the
    // start would reverse the two.
    CLSToolOp_t* after = positions[i - 1];
    for (double t : ts) {
      CLSToolOp_t* split = nullptr;
      ERR_PASS(ClsAllocRecord(CLS_GOTO, toolpath, &split));
      split->flags |= CLS_FLAG_SPLIT;
      *ClsPositionPoint(split) = Along(p, q, t);
      BsListInsertAfter(split, &after);
      after = split;
    }
  }
  return 0;
}
