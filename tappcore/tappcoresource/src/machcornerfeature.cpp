/*
 * Keeps a corner as a list of owned parts, each with its edges, caps and boundary parts, and turns
 * those pieces into continuous chains and outlines. ChainEdges copies and links the lower or the
 * upper edges, GetEdgeTraces gives the two chains a matching direction, and the outline and offset
 * methods build loops from that pair. The parts' own traces are not changed on the way, and
 * callers own the traces they receive. Derived classes supply the part type and its measures
 * through virtual methods, which the archive and range code here calls.
 */
#include "machcornerfeature.h"

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <memory>

#include "archive.h"
#include "error.h"
#include "ownedtracelist.h"
#include "matrix.h"
#include "mathutil.h"
#include "ring.h"
#include "tracearchive.h"
#include "traceclean.h"
#include "tracejoin.h"
#include "tracelocate.h"
#include "tracemeasure.h"
#include "traceoffsetclosed.h"
#include "tracepolyline.h"
#include "tracerestart.h"
#include "tracetransform.h"

namespace {

constexpr TraceArchiveVersion kTraceArchiveVersion = 8.0;
// Chains are simplified at this length once brought into their orientation.
constexpr double kSimplifyTolerance = 1e-6;
// The least bytes of one part entry in the corner record: entry mark, part
// class version, corner part version, has lower edge, one boundary part's
// kind and its record (version, base version, tag, one int32).
constexpr int64_t kPartEntryBytes = 4 * 5 + 16;
// The least bytes of one boundary part in a part record: kind and record.
constexpr int64_t kBoundaryPartBytes = 4 + 16;
// What leads every part entry of the corner record.
constexpr int32_t kPartEntryMark = 1;

using PartPtr = std::unique_ptr<CMachCornerFeaturePart>;

// An allocated trace with an empty ring counts as absent: it is stored with a has field of 0 and
// skipped in boxes and cap joins.
bool HasVertices(const TRACE_t* trace) { return trace != nullptr && RingCount(trace) > 0; }

int32_t WriteTrace(const TRACE_t* trace, FILE* file) {
  const bool has = HasVertices(trace);
  ERR_PASS(ArchiveWriteInt32(has ? 1 : 0, file));
  if (has) ERR_PASS(TraceArchiveWriteTrace(kTraceArchiveVersion, file, trace));
  return 0;
}

// A has field and, when it is not 0, a trace record that replaces *trace.
int32_t ReadTrace(FILE* file, TRACE_t** trace) {
  int32_t has = 0;
  ERR_PASS(ArchiveReadInt32(&has, file));
  if (has == 0) return 0;
  TRACE_t* read = nullptr;
  ERR_PASS(TraceArchiveReadTrace(kTraceArchiveVersion, file, &read));
  RingFree(trace);
  *trace = read;
  return 0;
}

// Only 1 means true here; a stored 2 or -1 gives false, unlike a trace's has field, where any
// value but 0 means present.
int32_t ReadFlag(FILE* file, bool* flag) {
  int32_t value = 0;
  ERR_PASS(ArchiveReadInt32(&value, file));
  *flag = value == 1;
  return 0;
}

// The frame at the origin with axes along the axis (identity axes when it
// has no direction).
FRAME_t FrameAlongAxis(const POINT3_t& origin, const POINT3_t& axis) {
  FRAME_t frame{origin, {1, 0, 0}, {0, 1, 0}, {0, 0, 1}};
  MATRIX3_t rows{};
  if (Mat3FromZAxis(&axis, &rows) == 0) Mat3GetRows(&rows, &frame.xAxis, &frame.yAxis, &frame.zAxis);
  return frame;
}

// The vector in the frame's axes (null: as it is).
POINT3_t VectorIn(const FRAME_t* frame, const POINT3_t& vector) {
  if (frame == nullptr) return vector;
  // A direction is only turned, so the frame's origin takes no part.
  return {MathDot(vector, frame->xAxis), MathDot(vector, frame->yAxis), MathDot(vector, frame->zAxis)};
}

int32_t StartPoint(const TRACE_t* trace, POINT3_t* point) {
  ERR_PASS(TraceGetEnds(0, trace, point, nullptr));
  return 0;
}

int32_t EndPoint(const TRACE_t* trace, POINT3_t* point) {
  ERR_PASS(TraceGetEnds(1, trace, point, nullptr));
  return 0;
}

// Two open chains into one loop: second reversed behind the last vertex of
// first, then first's start again. second is consumed.
int32_t JoinIntoLoop(TracePtr& first, TracePtr& second) {
  // Expects both chains to run the same way. Example: first A B and second C D become A B D C A;
  // without the reversal the connecting lines would run from B to C and from D to A, across the
  // loop.
  POINT3_t start{};
  ERR_PASS(StartPoint(first.get(), &start));
  RingReverse(second.get());
  RING_t* source = second.release();
  // The ring is circular, so the node before the first is the last one and the insertion lands at
  // the end of first.
  const int32_t status = RingInsertRingAfter(&source, BsListPrev(first->first), first.get());
  second.reset(source);  // left whole on failure, null once spliced
  ERR_PASS(status);
  // The append may change the head pointer, so the trace leaves its owner for the call and goes
  // back before the status is tested; a return in between would leak it.
  TRACE_t* loop = first.release();
  const int32_t appended = TraceAppendPoint(&start, &loop);
  first.reset(loop);
  ERR_PASS(appended);
  return 0;
}

// The one trace of a list that must hold exactly one, taken out of it.
int32_t TakeOnly(TraceListPtr& list, TracePtr* trace) {
  // Several traces mean pieces that did not link up, and none means nothing was left; neither can
  // stand for a single chain.
  if (TraceListCount(list.get()) != 1) ERR_RETURN(ERR_FAILED);
  trace->reset(list->trace);
  // Cleared so that freeing the list does not free the trace just handed over.
  list->trace = nullptr;
  list.reset();
  return 0;
}

// The chain offset to the right by distance in the plane across the axis;
// it must give one trace, which replaces the chain.
int32_t OffsetChain(const POINT3_t& axis, double distance, double tolerance, TracePtr& chain) {
  FRAME_t local{};
  // The chain is brought into the plane across the axis, offset there, and the result is taken
  // back with the same frame. If a step in between fails, chain may still be in local coordinates,
  // so the caller has to drop it.
  ERR_PASS(TraceToLocalFrame(chain.get(), &axis, &local));
  TraceListPtr results;
  ERR_PASS(TraceOffsetTrace(TRACEOFFSET_RIGHT, distance, tolerance, &tolerance, chain.get(), OwnedOut(results),
                            nullptr));
  TraceListTransform(1, &local, results.get());
  TracePtr offset;
  ERR_PASS(TakeOnly(results, &offset));
  chain = std::move(offset);
  return 0;
}

}  // namespace

// ---- Parts ---------------------------------------------------------------------------

CMachCornerFeaturePart::CMachCornerFeaturePart()
    : lowerEdge(nullptr), upperEdge(nullptr), startCap(nullptr), endCap(nullptr), upperFlag(false), lowerFlag(false) {}

CMachCornerFeaturePart::CMachCornerFeaturePart(TRACE_t* lowerEdge, bool lowerFlag, TRACE_t* upperEdge, bool upperFlag,
                                               TRACE_t* startCap, TRACE_t* endCap,
                                               const CornerBoundaryPartList& boundaryParts)
    : lowerEdge(lowerEdge),
      upperEdge(upperEdge),
      startCap(startCap),
      endCap(endCap),
      boundaryParts(boundaryParts),
      upperFlag(upperFlag),
      lowerFlag(lowerFlag) {}

CMachCornerFeaturePart::~CMachCornerFeaturePart() {
  // The part owns these through raw pointers: a trace or boundary part shared with a second corner
  // part would be freed twice.
  for (TRACE_t** trace : {&lowerEdge, &upperEdge, &startCap, &endCap}) RingFree(trace);
  for (CMachFeature3DBoundaryPart* part : boundaryParts) delete part;
}

int32_t CMachCornerFeaturePart::Write(FILE* file) {
  if (!ArchiveStreamUsable(file)) ERR_RETURN(ERR_BAD_ARGUMENT);
  ERR_PASS(ArchiveWriteInt32(kPartVersion, file));
  // The order upper, lower, start cap, end cap belongs to the format, and Read walks its pointers
  // in the same order.
  for (const TRACE_t* trace : {upperEdge, lowerEdge, startCap, endCap}) ERR_PASS(WriteTrace(trace, file));
  ERR_PASS(ArchiveWriteInt32(static_cast<int32_t>(boundaryParts.size()), file));
  for (CMachFeature3DBoundaryPart* part : boundaryParts) ERR_PASS(FeatureBoundaryPartWrite(file, part));
  ERR_PASS(ArchiveWriteInt32s({lowerFlag ? 1 : 0, upperFlag ? 1 : 0}, file));
  return 0;
}

int32_t CMachCornerFeaturePart::Read(FILE* file) {
  if (!ArchiveStreamUsable(file)) ERR_RETURN(ERR_BAD_ARGUMENT);
  int32_t version = 0;
  ERR_PASS(ArchiveReadInt32(&version, file));
  if (version < 1 || version > kPartVersion) ERR_RETURN(ERR_BINARY_READ);
  // Version 1 holds the lower edge alone and no flags, version 2 adds the other three traces and
  // the flags, and version 3 replaces the single boundary part by a counted list.
  if (version == 1) {
    ERR_PASS(ReadTrace(file, &lowerEdge));
  } else {
    for (TRACE_t** trace : {&upperEdge, &lowerEdge, &startCap, &endCap}) ERR_PASS(ReadTrace(file, trace));
  }
  // Versions 1 and 2 hold exactly one boundary part.
  int32_t count = 1;
  if (version == 3) {
    ERR_PASS(ArchiveReadInt32(&count, file));
    // The count is checked against the least size of a boundary part, 4 + 16 = 20 bytes, before
    // the loop runs on it.
    ERR_PASS(ArchiveCheckCount(file, count, kBoundaryPartBytes));
  }
  for (int32_t i = 0; i < count; ++i) {
    CMachFeature3DBoundaryPart* part = nullptr;
    ERR_PASS(FeatureBoundaryPartRead(file, &part));
    // Stored at once, so the destructor frees it if a later field fails. Entries are appended, so
    // Read expects a part that holds none yet.
    boundaryParts.push_back(part);
  }
  if (version == 1) return 0;
  ERR_PASS(ReadFlag(file, &lowerFlag));
  ERR_PASS(ReadFlag(file, &upperFlag));
  return 0;
}

void CMachCornerFeaturePart::GetBox(const FRAME_t* frame, BOX_t* box) const {
  // The box only grows here, so the caller must start it empty, as CMachCornerFeature::GetBox
  // does.
  for (const TRACE_t* trace : {upperEdge, startCap, lowerEdge, endCap}) {
    if (!HasVertices(trace)) continue;
    BOX_t each{};
    TraceGetBoxInFrame(frame, trace, &each);
    BoxUnion(box, &each, box);
  }
}

int32_t CMachCornerFeaturePart::EdgeZExtent(const TRACE_t* edge, const FRAME_t* frame, const POINT3_t& axis,
                                            double* low, double* high) {
  if (low == nullptr || high == nullptr) ERR_RETURN(ERR_BAD_ARGUMENT);
  if (!HasVertices(edge)) ERR_RETURN(ERR_NULL_OBJECT);
  // Without a frame, z is measured from the world origin along the axis, which gives the parts of
  // one feature a common zero.
  const FRAME_t along = FrameAlongAxis({0, 0, 0}, axis);
  BOX_t box{};
  TraceGetBoxInFrame(frame != nullptr ? frame : &along, edge, &box);
  *low = box.minZ;
  *high = box.maxZ;
  return 0;
}

int32_t CornerOrientLoop(TRACE_t* trace, int32_t sense, const POINT3_t& axis) {
  if (trace == nullptr) ERR_RETURN(ERR_BAD_ARGUMENT);
  MATRIX3_t rows{};
  // An axis without a direction fails here, before the trace has been touched.
  ERR_PASS(Mat3FromZAxis(&axis, &rows));
  POINT3_t origin{};
  ERR_PASS(StartPoint(trace, &origin));
  FRAME_t local{origin, {}, {}, {}};
  Mat3GetRows(&rows, &local.xAxis, &local.yAxis, &local.zAxis);
  TraceTransform(0, &local, trace);
  int32_t orientation = 0;
  // The status is held back until the trace has been transformed back; returning at once would
  // leave it in local coordinates.
  const int32_t status = TraceGetOrientation(trace, &orientation);
  if (status >= 0 && orientation != sense) RingReverse(trace);
  TraceTransform(1, &local, trace);
  ERR_PASS(status);
  return 0;
}

// ---- Feature -------------------------------------------------------------------------

CMachCornerFeature::CMachCornerFeature() : axis{0, 0, 0}, chainTolerance(CORNER_DEFAULT_CHAIN_TOLERANCE) {}

CMachCornerFeature::CMachCornerFeature(const POINT3_t& axis, double chainTolerance)
    : axis(axis), chainTolerance(chainTolerance) {}

CMachCornerFeature::CMachCornerFeature(const CornerPartList& parts, const POINT3_t& axis, double chainTolerance)
    : axis(axis), parts(parts), chainTolerance(chainTolerance) {}

CMachCornerFeature::~CMachCornerFeature() {
  // Parts handed over by list or through AddPart are deleted here, so they must come from new and
  // belong to one feature only.
  for (CMachCornerFeaturePart* part : parts) delete part;
}

int32_t CMachCornerFeature::AddPart(CMachCornerFeaturePart* part) {
  if (part == nullptr) ERR_RETURN(ERR_BAD_ARGUMENT);
  parts.push_back(part);
  return 0;
}

int32_t CMachCornerFeature::Write(FILE* archive) {
  if (!ArchiveStreamUsable(archive)) ERR_RETURN(ERR_BAD_ARGUMENT);
  ERR_PASS(ArchiveWriteInt32(kCornerVersion, archive));
  ERR_PASS(CMachFeature::Write(archive));
  ERR_PASS(ArchiveWriteInt64(static_cast<int64_t>(parts.size()), archive));
  // WritePart is virtual, so the derived class decides what an entry looks like, while count, axis
  // and tolerance stay in this record.
  for (CMachCornerFeaturePart* part : parts) ERR_PASS(WritePart(archive, part));
  ERR_PASS(ArchiveWritePoint(axis, archive));
  ERR_PASS(ArchiveWriteDouble(chainTolerance, archive));
  return 0;
}

int32_t CMachCornerFeature::Read(FILE* archive) {
  if (!ArchiveStreamUsable(archive)) ERR_RETURN(ERR_BAD_ARGUMENT);
  int32_t version = 0;
  ERR_PASS(ArchiveReadInt32(&version, archive));
  if (version != kCornerVersion) ERR_RETURN(ERR_BINARY_READ);
  ERR_PASS(CMachFeature::Read(archive));
  int64_t count = 0;
  ERR_PASS(ArchiveReadInt64(&count, archive));
  // The least size of an entry is 4 * 5 + 16 = 36 bytes, so a count of 10 stands for at least 360
  // bytes of data.
  ERR_PASS(ArchiveCheckCount(archive, count, kPartEntryBytes));
  for (int64_t i = 0; i < count; ++i) {
    CMachCornerFeaturePart* part = nullptr;
    ERR_PASS(ReadPart(archive, &part));
    // Parts read before a failure stay in the list and are deleted with the feature.
    parts.push_back(part);
  }
  ERR_PASS(ArchiveReadPoint(&axis, archive));
  ERR_PASS(ArchiveReadDouble(&chainTolerance, archive));
  // Whatever was cached before would no longer fit the parts now in the list.
  FreeCaches();
  return 0;
}

int32_t CMachCornerFeature::WritePartEntry(FILE* file, CMachCornerFeaturePart* part) {
  if (!ArchiveStreamUsable(file) || part == nullptr) ERR_RETURN(ERR_BAD_ARGUMENT);
  ERR_PASS(ArchiveWriteInt32(kPartEntryMark, file));
  ERR_PASS(part->Write(file));
  return 0;
}

int32_t CMachCornerFeature::ReadPartEntry(FILE* file, CMachCornerFeaturePart* made, CMachCornerFeaturePart** part) {
  // Takes the new part over first, so the failing returns below free it, including the one for a
  // bad argument.
  PartPtr held(made);
  if (!ArchiveStreamUsable(file) || part == nullptr) ERR_RETURN(ERR_BAD_ARGUMENT);
  if (held == nullptr) ERR_RETURN(ERR_OUT_OF_MEMORY);
  int32_t mark = 0;
  ERR_PASS(ArchiveReadInt32(&mark, file));
  if (mark != kPartEntryMark) ERR_RETURN(ERR_BINARY_READ);
  ERR_PASS(held->Read(file));
  *part = held.release();
  return 0;
}

int32_t CMachCornerFeature::GetBox(double tol, const FRAME_t* frame, BOX_t* box) {
  if (box == nullptr) ERR_RETURN(ERR_BAD_ARGUMENT);
  // Without parts the box stays empty and the result is still 0.
  BoxInitEmpty(box);
  for (const CMachCornerFeaturePart* part : parts) part->GetBox(frame, box);
  return 0;
}

int32_t CMachCornerFeature::GetZRange(const FRAME_t* frame, double* zBottom, double* zTop) {
  if (zBottom == nullptr || zTop == nullptr) ERR_RETURN(ERR_BAD_ARGUMENT);
  // Locals collect the union, so a failing part leaves both outputs unchanged. Parts of 1 to 4 and
  // 3 to 9 give 1 and 9; without parts the outputs become DBL_MAX and -DBL_MAX and the result is
  // 0.
  double bottom = DBL_MAX;
  double top = -DBL_MAX;
  for (const CMachCornerFeaturePart* part : parts) {
    double partBottom = 0.0;
    double partTop = 0.0;
    ERR_PASS(part->GetZRange(frame, axis, &partBottom, &partTop));
    bottom = std::min(bottom, partBottom);
    top = std::max(top, partTop);
  }
  *zBottom = bottom;
  *zTop = top;
  return 0;
}

void CMachCornerFeature::GetAxis(POINT3_t* out) {
  if (out != nullptr) *out = axis;
}

int32_t CMachCornerFeature::BuildOutline(double tol) {
  TraceListPtr outline;
  // Built in world coordinates with the lower chain at its own level; the finished list then
  // passes to outlineCache.
  ERR_PASS(BuildOutlineList(nullptr, OwnedOut(outline), false));
  (void)BsListConcat(outline.release(), &outlineCache);  // cannot fail for a list pointer
  return 0;
}

// ---- Edge chains ---------------------------------------------------------------------

int32_t CMachCornerFeature::GetDepthAlongAxis(double* depth) const {
  // A negative part height can put the top below the bottom, so the depth is the absolute
  // difference: 5 and 2 give 3.
  double bottom = 0.0;
  double top = 0.0;
  // The range never changes the feature: asked through a const view.
  ERR_PASS(const_cast<CMachCornerFeature*>(this)->GetZRange(nullptr, &bottom, &top));
  *depth = std::fabs(top - bottom);
  return 0;
}

int32_t CMachCornerFeature::ChainEdges(const FRAME_t* frame, Edge edge, const POINT3_t& lift, TRACE_t** trace) const {
  if (trace == nullptr) ERR_RETURN(ERR_BAD_ARGUMENT);
  TraceListPtr copies;
  for (const CMachCornerFeaturePart* part : parts) {
    const TRACE_t* source = edge == Edge::kLower ? part->lowerEdge : part->upperEdge;
    // A part without this edge is skipped; ERR_BAD_ARGUMENT follows only when no part has it.
    if (source == nullptr) continue;
    TracePtr copy;
    ERR_PASS(TraceCopy(source, OwnedOut(copy)));
    // The lift is given in world axes, so it has to come before the frame.
    TraceTranslate(copy.get(), &lift);
    if (frame != nullptr) TraceTransform(0, frame, copy.get());
    ERR_PASS(OwnedTraceListAppend(&copy, &copies));
  }
  if (copies == nullptr) ERR_RETURN(ERR_BAD_ARGUMENT);
  // Linking uses the feature's chainTolerance. Edges that stay in more than one piece make
  // TakeOnly fail, so a gap in the corner is an error and not a partial result.
  ERR_PASS(TraceListChainOpenTol(chainTolerance, OwnedOut(copies)));
  TracePtr chain;
  ERR_PASS(TakeOnly(copies, &chain));
  *trace = chain.release();
  return 0;
}

int32_t CMachCornerFeature::GetLowerEdges(const FRAME_t* frame, TRACE_t** trace) const {
  ERR_PASS(ChainEdges(frame, Edge::kLower, {0, 0, 0}, trace));
  return 0;
}

int32_t CMachCornerFeature::GetUpperEdges(const FRAME_t* frame, TRACE_t** trace) const {
  ERR_PASS(ChainEdges(frame, Edge::kUpper, {0, 0, 0}, trace));
  return 0;
}

int32_t CMachCornerFeature::GetRaisedLowerEdges(const FRAME_t* frame, TRACE_t** trace) const {
  if (trace == nullptr) ERR_RETURN(ERR_BAD_ARGUMENT);
  double depth = 0.0;
  // The depth runs from the lowest bottom to the highest top of all parts, so each lower edge is
  // lifted by the same amount and not by its own part's height.
  ERR_PASS(GetDepthAlongAxis(&depth));
  ERR_PASS(ChainEdges(frame, Edge::kLower, MathScale(axis, depth), trace));
  return 0;
}

int32_t CMachCornerFeature::GetEdgeTraces(const FRAME_t* frame, TRACE_t** first, TRACE_t** second,
                                          bool raised) const {
  if (first == nullptr || second == nullptr) ERR_RETURN(ERR_BAD_ARGUMENT);
  TracePtr lower;
  TracePtr upper;
  if (raised) {
    // Both chains are fetched without the frame, since the axis and the depth belong to world
    // coordinates; the frame is applied near the end.
    ERR_PASS(GetRaisedLowerEdges(nullptr, OwnedOut(lower)));
  } else {
    ERR_PASS(GetLowerEdges(nullptr, OwnedOut(lower)));
  }
  ERR_PASS(GetUpperEdges(nullptr, OwnedOut(upper)));
  // Remembered before the loop may be reversed, so that a closed upper chain can be made to start
  // near it.
  POINT3_t lowerStart{};
  ERR_PASS(StartPoint(lower.get(), &lowerStart));
  const bool lowerClosed = TraceIsClosed(lower.get()) != 0;
  const bool upperClosed = TraceIsClosed(upper.get()) != 0;
  // The steps below treat the chains as a pair, so one closed and one open chain cannot be
  // handled.
  if (lowerClosed != upperClosed) ERR_RETURN(ERR_FAILED);
  if (lowerClosed) {
    double lowerLength = 0.0;
    double upperLength = 0.0;
    ERR_PASS(TraceAddLength(lower.get(), &lowerLength));
    ERR_PASS(TraceAddLength(upper.get(), &upperLength));
    // The longer loop decides: lower 40 and upper 30 give 1, while lower 30 and upper 40, or equal
    // lengths, give -1. Both loops get the same sense, so that the offset methods, which go to the
    // right, treat them alike.
    const int32_t sense = lowerLength > upperLength ? 1 : -1;
    ERR_PASS(CornerOrientLoop(lower.get(), sense, axis));
    ERR_PASS(CornerOrientLoop(upper.get(), sense, axis));
    ERR_PASS(TraceSetStartNearPoint3D(&lowerStart, upper.get()));
  } else {
    // Compared at one level, in the plane across the axis.
    POINT3_t lift{0, 0, 0};
    // A raised lower chain has been lifted already; the zero lift then makes both translations
    // below do nothing.
    if (!raised) {
      double depth = 0.0;
      ERR_PASS(GetDepthAlongAxis(&depth));
      lift = MathScale(axis, depth);
    }
    TraceTranslate(lower.get(), &lift);
    FRAME_t local{};
    ERR_PASS(TraceToLocalFrame(lower.get(), &axis, &local));
    // TraceToLocalFrame has already moved the lower chain, so only the upper one still needs the
    // transform.
    TraceTransform(0, &local, upper.get());
    POINT3_t lowerEnd{};
    POINT3_t upperStart{};
    POINT3_t upperEnd{};
    ERR_PASS(EndPoint(lower.get(), &lowerEnd));
    ERR_PASS(StartPoint(upper.get(), &upperStart));
    ERR_PASS(EndPoint(upper.get(), &upperEnd));
    // If the end of lower is nearer to the start of upper than to its end, the chains run against
    // each other. Example: lower from x 0 to 10 and upper from 10 to 0 give distances 0 and 10, so
    // upper is reversed.
    if (MathDistance(lowerEnd, upperStart) < MathDistance(lowerEnd, upperEnd)) RingReverse(upper.get());
    // upperStart was taken before a possible reversal, but it still lies on the upper chain and
    // only has to tell which side of lower that chain is on. Reversing both swaps the side and
    // keeps them running the same way.
    if (TracePointSide(&upperStart, lower.get()) == -1) {
      RingReverse(lower.get());
      RingReverse(upper.get());
    }
    TraceTransform(1, &local, lower.get());
    TraceTransform(1, &local, upper.get());
    // Undoes the lift made for the comparison, so the lower chain goes back to the level at which
    // it was fetched.
    const POINT3_t back = MathScale(lift, -1.0);
    TraceTranslate(lower.get(), &back);
  }
  if (frame != nullptr) {
    TraceTransform(0, frame, lower.get());
    TraceTransform(0, frame, upper.get());
  }
  ERR_PASS(TraceSimplify(kSimplifyTolerance, nullptr, nullptr, lower.get()));
  ERR_PASS(TraceSimplify(kSimplifyTolerance, nullptr, nullptr, upper.get()));
  *first = lower.release();
  *second = upper.release();
  return 0;
}

// ---- Outlines ------------------------------------------------------------------------

void CMachCornerFeature::JoinCaps(const FRAME_t* frame, TRACE_t** chain) const {
  // At most two caps are joined, as an open chain has two ends; the start caps of all parts are
  // tried before the end caps.
  int32_t joined = 0;
  for (const bool starts : {true, false}) {
    for (const CMachCornerFeaturePart* part : parts) {
      if (joined == 2) return;
      const TRACE_t* cap = starts ? part->startCap : part->endCap;
      if (!HasVertices(cap)) continue;
      TRACE_t* copy = nullptr;
      if (TraceCopy(cap, &copy) < 0) continue;  // a cap that cannot be copied joins nothing
      if (frame != nullptr) TraceTransform(0, frame, copy);
      // A cap that meets neither end of the chain is passed over.
      if (TraceJoin(chain, &copy, chainTolerance) == 0) {
        ++joined;
      } else {
        // Without a join the copy still belongs to this method and is freed here.
        RingFree(&copy);
      }
    }
  }
}

int32_t CMachCornerFeature::BuildOutlineList(const FRAME_t* frame, TRACELISTNODE_t** list, bool raised) const {
  if (list == nullptr) ERR_RETURN(ERR_BAD_ARGUMENT);
  TracePtr first;
  TracePtr second;
  ERR_PASS(GetEdgeTraces(frame, OwnedOut(first), OwnedOut(second), raised));
  TraceListPtr made;
  // Closed chains stay two separate loops. Raised open chains are closed by straight lines between
  // their ends. Open chains at their own levels are connected through the caps, which go onto the
  // lower chain before the upper one is joined.
  if (TraceIsClosed(first.get()) != 0) {
    ERR_PASS(OwnedTraceListAppend(&first, &made));
    ERR_PASS(OwnedTraceListAppend(&second, &made));
  } else if (raised) {
    ERR_PASS(JoinIntoLoop(first, second));
    ERR_PASS(OwnedTraceListAppend(&first, &made));
  } else {
    TRACE_t* chain = first.release();
    JoinCaps(frame, &chain);
    TRACE_t* upper = second.release();
    // Both pointers go back to their owners before the status is tested, so what a failed join
    // leaves behind is freed.
    const int32_t status = TraceJoin(&chain, &upper, chainTolerance);
    first.reset(chain);
    second.reset(upper);
    ERR_PASS(status);
    ERR_PASS(OwnedTraceListAppend(&first, &made));
  }
  *list = made.release();
  return 0;
}

int32_t CMachCornerFeature::GetTopOutline(const FRAME_t* frame, TRACE_t** trace) const {
  if (trace == nullptr) ERR_RETURN(ERR_BAD_ARGUMENT);
  TraceListPtr outline;
  ERR_PASS(BuildOutlineList(frame, OwnedOut(outline), true));
  const int32_t count = TraceListCount(outline.get());
  if (count != 1 && count != 2) ERR_RETURN(ERR_FAILED);
  TRACELISTNODE_t* chosen = outline.get();
  // Of two loops the longer is taken, 40 before 30; on equal lengths it is the second, which comes
  // from the upper edges.
  if (count == 2) {
    double firstLength = 0.0;
    double secondLength = 0.0;
    TRACELISTNODE_t* next = static_cast<TRACELISTNODE_t*>(chosen->next);
    ERR_PASS(TraceLength(chosen->trace, &firstLength));
    ERR_PASS(TraceLength(next->trace, &secondLength));
    if (secondLength >= firstLength) chosen = next;
  }
  *trace = chosen->trace;
  chosen->trace = nullptr;  // handed out; the list frees the rest
  return 0;
}

int32_t CMachCornerFeature::GetOffsetEdgeTraces(const FRAME_t* frame, TRACE_t** first, TRACE_t** second,
                                                double distance, double tolerance) const {
  if (first == nullptr || second == nullptr) ERR_RETURN(ERR_BAD_ARGUMENT);
  TracePtr lower;
  TracePtr upper;
  ERR_PASS(GetEdgeTraces(frame, OwnedOut(lower), OwnedOut(upper), false));
  // The chains are already in the frame, so the axis must be expressed in the frame's axes too, or
  // the offset would be made in the wrong plane.
  const POINT3_t offsetAxis = VectorIn(frame, axis);
  ERR_PASS(OffsetChain(offsetAxis, distance, tolerance, lower));
  // One flagged part is enough to offset the whole upper chain; without any, it is returned where
  // it was.
  if (!NoPartUpperFlag()) ERR_PASS(OffsetChain(offsetAxis, distance, tolerance, upper));
  *first = lower.release();
  *second = upper.release();
  return 0;
}

int32_t CMachCornerFeature::GetOffsetOutlineList(const FRAME_t* frame, TRACELISTNODE_t** list, double distance,
                                                 double tolerance) const {
  if (list == nullptr) ERR_RETURN(ERR_BAD_ARGUMENT);
  TracePtr first;
  TracePtr second;
  ERR_PASS(GetOffsetEdgeTraces(frame, OwnedOut(first), OwnedOut(second), distance, tolerance));
  const bool firstClosed = TraceIsClosed(first.get()) != 0;
  // Checked again because each chain is offset by itself, and the loops below need both closed or
  // both open.
  if (firstClosed != (TraceIsClosed(second.get()) != 0)) ERR_RETURN(ERR_FAILED);
  TraceListPtr made;
  // JoinIntoLoop empties second, so the test further down adds it only for closed chains, and the
  // list holds one loop or two.
  if (!firstClosed) ERR_PASS(JoinIntoLoop(first, second));
  ERR_PASS(OwnedTraceListAppend(&first, &made));
  if (second != nullptr) ERR_PASS(OwnedTraceListAppend(&second, &made));
  *list = made.release();
  return 0;
}

// ---- Measures ------------------------------------------------------------------------

double CMachCornerFeature::GetMaxHeight() const {
  // Starting at 0 means negative heights do not count: -2 and -5 give 0, as does an empty list.
  double height = 0.0;
  for (const CMachCornerFeaturePart* part : parts) height = std::max(height, part->GetHeight(axis));
  return height;
}

double CMachCornerFeature::GetMaxWidth() const {
  double width = 0.0;
  for (const CMachCornerFeaturePart* part : parts) width = std::max(width, part->GetMaxWidth(axis));
  return width;
}

double CMachCornerFeature::GetMinWidth() const {
  // Stays DBL_MAX without parts, so the result is a width only when there is at least one.
  double width = DBL_MAX;
  for (const CMachCornerFeaturePart* part : parts) width = std::min(width, part->GetMinWidth(axis));
  return width;
}

int32_t CMachCornerFeature::UpperEdgesNotLonger(int32_t* result) const {
  if (result == nullptr) ERR_RETURN(ERR_BAD_ARGUMENT);
  TracePtr upper;
  TracePtr lower;
  ERR_PASS(GetUpperEdges(nullptr, OwnedOut(upper)));
  // The lift moves the chain without changing its length, but computing it needs the Z range of
  // each part, so a part that cannot give one makes the comparison fail.
  ERR_PASS(GetRaisedLowerEdges(nullptr, OwnedOut(lower)));
  double upperLength = 0.0;
  double lowerLength = 0.0;
  ERR_PASS(TraceAddLength(upper.get(), &upperLength));
  ERR_PASS(TraceAddLength(lower.get(), &lowerLength));
  *result = upperLength <= lowerLength ? 1 : 0;
  return 0;
}

bool CMachCornerFeature::AllPartsUpperFlag() const {
  // Also true without parts, so for an empty feature both this and NoPartUpperFlag hold.
  return std::all_of(parts.begin(), parts.end(), [](const CMachCornerFeaturePart* part) { return part->upperFlag; });
}

bool CMachCornerFeature::NoPartUpperFlag() const {
  return std::none_of(parts.begin(), parts.end(), [](const CMachCornerFeaturePart* part) { return part->upperFlag; });
}
