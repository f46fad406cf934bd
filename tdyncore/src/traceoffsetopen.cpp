/*
 * Offsets open traces, mostly by offsetting a closed loop that runs along the trace and back, then
 * cutting the wanted stretches out of the resulting outline. Vertex flags carry the information:
 * the loop builder marks the return half, the merged direct offset yields flagged outline
 * vertices, and a rule per entry reads those flags to keep, end or skip a run. Runs are copied
 * into new traces, so the outline can be freed before the pieces are chained. The full-outline
 * entry returns its loops uncut, and the Voronoi entry works on the trace itself without a loop.
 * On failure the partial lists are freed and the error code is passed on.
 */
#include "traceoffsetopen.h"

#include <algorithm>

#include "error.h"
#include "mathutil.h"
#include "traceclean.h"
#include "tracejoin.h"
#include "tracemeasure.h"
#include "traceoffset.h"
#include "traceoffsetcheck.h"
#include "traceoffsetclosed.h"
#include "traceoffsetvoronoi.h"
#include "tracetransform.h"

namespace {

// Attempt 0 uses the starting tolerance and each later one triples it: from 0.01 the copies are
// simplified at 0.03, 0.09 and 0.27.
constexpr int32_t kAttempts = 4;
constexpr double kSimplifyFactor = 3.0;
constexpr int32_t kCapOrReturn = TRACEVTX_CAP | TRACEVTX_RETURN;

double ChordTol() {
  double chordTol = 0.0;
  MathGetTolerance(TOL_CHORD, &chordTol);
  return chordTol;
}

// Lets a caller release its list and pass the code on in one expression.
int32_t FreeAndFail(int32_t code, TRACELISTNODE_t** list) {
  TraceListFree(list);
  return code;
}

// The outline loops of one attempt: the there-and-back loop of the copy (of
// the trace reversed for the right side) offset to the left and filtered.
int32_t OutlineAttempt(int32_t side, double dist, double tol, double minArea, const TRACE_t* copy,
                       TRACELISTNODE_t** loops) {
  TRACE_t* loop = nullptr;
  ERR_PASS(TraceOffsetThereAndBackLoop(copy, &loop));
  // For a trace A B C the loop is A B C C B A with the second half flagged as return. Reversed,
  // its unflagged half runs C B A, whose left is the source's right, so the cutting rules can keep
  // unflagged vertices for either side.
  if (side == TRACEOFFSET_RIGHT) RingReverse(loop);
  // Segment mode 1 is needed: the merged offset sets the cap and return flags that the cutting
  // rules read.
  int32_t status = TraceOffsetDirectMode(1, dist, tol, loop, loops);
  if (status == 0) status = TraceListKeepAreaRange(minArea, nullptr, loops);
  if (status == 0 && *loops != nullptr) status = TraceOffsetFilterResultsCW(&dist, tol, loop, loops);
  RingFree(&loop);
  if (status < 0) ERR_PASS(FreeAndFail(status, loops));
  return 0;
}

// The outline loops of the first attempt that leaves any, running like the
// source on its left side (for the right side: reversed back).
int32_t OutlineLoops(int32_t side, double dist, double tol, const double* maxSimplify, const TRACE_t* trace,
                     TRACELISTNODE_t** loops) {
  const double simpTol = TraceOffsetSimplifyTol(tol, maxSimplify);
  const double minArea = std::max(simpTol * simpTol, TraceOffsetMinArea());
  double simplifyTol = simpTol;
  for (int32_t attempt = 0; attempt < kAttempts && *loops == nullptr; ++attempt) {
    if (attempt > 0) simplifyTol *= kSimplifyFactor;
    // Without maxSimplify the first attempt takes the trace as it is; only the retries simplify.
    const bool simplify = attempt > 0 || maxSimplify != nullptr;
    TRACE_t* copy = nullptr;
    ERR_PASS(TraceOffsetWorkingCopy(simplify ? &simplifyTol : nullptr, trace, &copy));
    const int32_t status = OutlineAttempt(side, dist, tol, minArea, copy, loops);
    RingFree(&copy);
    // An error ends the retries; only an attempt that succeeds but leaves no loop leads to a
    // coarser one.
    ERR_PASS(status);
  }
  if (side == TRACEOFFSET_RIGHT && *loops != nullptr) TraceListReverse(*loops);
  return 0;
}

// Appends a copy of the vertex to *run, made when null.
int32_t AppendToRun(const TRACEVERTEX_t* vertex, TRACE_t** run) {
  // On a failed append only a ring made by this call is freed here; an older run stays with the
  // caller, which frees it.
  const bool made = *run == nullptr;
  if (made) ERR_PASS(RingCreate(sizeof(TRACEVERTEX_t), run));
  const int32_t status = RingAppend(*run, vertex);
  if (status < 0) {
    if (made) RingFree(run);
    ERR_PASS(status);
  }
  return 0;
}

// Hands an open run to the list.
int32_t EndRun(TRACE_t** run, TRACELISTNODE_t** pieces) {
  // Neighbouring skipped vertices each ask for an end, so having no open run is normal.
  if (*run == nullptr) return 0;
  const int32_t status = TraceListAppendTrace(*run, pieces);
  if (status < 0) {
    RingFree(run);
    ERR_PASS(status);
  }
  *run = nullptr;
  return 0;
}

// What the walk over an outline loop does with one vertex.
enum class RunStep { kEnd, kAppend, kAppendAndEnd };

RunStep OneSideStep(const RINGNODE_t* node) {
  return (TraceNodeVertex(node)->flags & kCapOrReturn) != 0 ? RunStep::kEnd : RunStep::kAppend;
}

// Plain and cap vertices go on; a return vertex right after a cap ends the
// piece, one right before a cap begins the next piece; others are not used.
RunStep WithCapsStep(const RINGNODE_t* node) {
  // Only a return vertex without the cap flag passes this test; rounded ends carry both flags and
  // are appended. For P P C C R1 R2 R3 C C (P plain, C cap, R return) the runs are P P C C R1 and
  // R3 C C, while R2 is skipped.
  if ((TraceNodeVertex(node)->flags & kCapOrReturn) != TRACEVTX_RETURN) return RunStep::kAppend;
  // Tested before the next vertex, so a single return vertex between two caps closes the earlier
  // piece and does not open the later one.
  if (TraceNodeVertex(BsListPrev(node))->flags & TRACEVTX_CAP) return RunStep::kAppendAndEnd;
  if (TraceNodeVertex(BsListNext(node))->flags & TRACEVTX_CAP) return RunStep::kAppend;
  return RunStep::kEnd;
}

// Cuts the loop into the runs the rule keeps and appends them to *pieces.
template <class Rule>
int32_t CollectRuns(const TRACE_t* loop, Rule rule, TRACELISTNODE_t** pieces) {
  if (loop == nullptr || loop->first == nullptr) return 0;
  TRACE_t* run = nullptr;
  const RINGNODE_t* node = loop->first;
  int32_t status = 0;
  // The list is circular, so the test comes after the step; tested first, it would stop at once on
  // the starting node.
  do {
    switch (rule(node)) {
      case RunStep::kEnd: status = EndRun(&run, pieces); break;
      case RunStep::kAppend: status = AppendToRun(TraceNodeVertex(node), &run); break;
      case RunStep::kAppendAndEnd:
        // The run is null here only when the walk starts on this vertex, as the cap before it
        // would have been appended; skipping it avoids a piece of one vertex.
        if (run != nullptr) status = AppendToRun(TraceNodeVertex(node), &run);
        if (status == 0) status = EndRun(&run, pieces);
        break;
    }
    node = BsListNext(node);
  } while (node != loop->first && status == 0);
  // The last run may still be open when the walk returns to its start.
  if (status == 0) status = EndRun(&run, pieces);
  RingFree(&run);
  ERR_PASS(status);
  return 0;
}

// The shared path of the one-sided and the capped entry, which differ only in the rule and in
// whether zero-length segments are removed at the end.
template <class Rule>
int32_t CutOutline(int32_t side, double dist, double tol, const double* maxSimplify, const TRACE_t* trace, Rule rule,
                   bool removeZeroSegments, TRACELISTNODE_t** results) {
  if (results == nullptr) ERR_RETURN(ERR_BAD_ARGUMENT);
  *results = nullptr;
  if (trace == nullptr) return 0;
  if (TraceIsClosedXY(trace)) ERR_RETURN(ERR_BAD_ARGUMENT);
  TRACELISTNODE_t* loops = nullptr;
  ERR_PASS(OutlineLoops(side, dist, tol, maxSimplify, trace, &loops));
  TRACELISTNODE_t* pieces = nullptr;
  int32_t status =
      TraceListForEach(loops, [&](TRACELISTNODE_t* node) { return CollectRuns(node->trace, rule, &pieces); });
  TraceListFree(&loops);
  // Chaining also rejoins the two parts into which a loop's start cut a side.
  if (status == 0 && pieces != nullptr) status = TraceListChainOpenTol(ChordTol(), &pieces);
  if (status == 0 && removeZeroSegments) status = TraceListRemoveZeroSegments(&pieces);
  if (status < 0) ERR_PASS(FreeAndFail(status, &pieces));
  *results = pieces;
  return 0;
}

}  // namespace

int32_t TraceOffsetThereAndBackLoop(const TRACE_t* trace, TRACE_t** loop) {
  if (trace == nullptr || loop == nullptr) ERR_RETURN(ERR_BAD_ARGUMENT);
  *loop = nullptr;
  TRACE_t* outward = nullptr;
  TRACE_t* back = nullptr;
  ERR_PASS(TraceCopy(trace, &outward));
  int32_t status = TraceCopy(trace, &back);
  if (status == 0) {
    // Flags inherited from the source are cleared, since the cutting rules would take them for
    // marks of the outline.
    TraceSetVertexFlags(0, outward);
    TraceSetVertexFlags(TRACEVTX_RETURN, back);
    RingReverse(back);
    status = RingAppendRing(&back, &outward);
  }
  RingFree(&back);
  if (status < 0) {
    RingFree(&outward);
    ERR_PASS(status);
  }
  *loop = outward;
  return 0;
}

int32_t TraceOffsetOpenOneSide(int32_t side, double dist, double tol, const double* maxSimplify, const TRACE_t* trace,
                               TRACELISTNODE_t** results) {
  ERR_PASS(CutOutline(side, dist, tol, maxSimplify, trace, OneSideStep, true, results));
  return 0;
}

int32_t TraceOffsetOpenWithCaps(int32_t side, double dist, double tol, const double* maxSimplify, const TRACE_t* trace,
                                TRACELISTNODE_t** results) {
  ERR_PASS(CutOutline(side, dist, tol, maxSimplify, trace, WithCapsStep, false, results));
  return 0;
}

int32_t TraceOffsetOpenOutline(double dist, double tol, const double* /*maxSimplify*/, const TRACE_t* trace,
                               TRACELISTNODE_t** results) {
  if (results == nullptr) ERR_RETURN(ERR_BAD_ARGUMENT);
  *results = nullptr;
  if (trace == nullptr) return 0;
  TRACE_t* loop = nullptr;
  ERR_PASS(TraceOffsetThereAndBackLoop(trace, &loop));
  // The loop's left covers both sides of the trace, so no side is asked for. The retry simplifies
  // the loop, not the trace beforehand.
  const int32_t status = TraceOffsetClosedRetry(TRACEOFFSET_LEFT, dist, tol, loop, results);
  RingFree(&loop);
  ERR_PASS(status);
  return 0;
}

int32_t TraceOffsetOpenByVoronoi(int32_t side, double dist, double tol, const double* maxSimplify, const TRACE_t* trace,
                                 TRACELISTNODE_t** results) {
  if (results == nullptr) ERR_RETURN(ERR_BAD_ARGUMENT);
  *results = nullptr;
  if (trace == nullptr) return 0;
  if (TraceIsClosedXY(trace) || dist < MATH_SHORTEST) ERR_RETURN(ERR_BAD_ARGUMENT);
  const double simpTol = TraceOffsetSimplifyTol(tol, maxSimplify);
  TRACE_t* copy = nullptr;
  // Without maxSimplify the copy stays unsimplified, yet simpTol, then equal to tol, still sets
  // the size limits below.
  ERR_PASS(TraceOffsetWorkingCopy(maxSimplify != nullptr ? &simpTol : nullptr, trace, &copy));
  TRACELISTNODE_t* pieces = nullptr;
  int32_t status = TraceOffsetVoronoiOpen(side, dist, tol, simpTol, copy, &pieces);
  RingFree(&copy);
  if (status == 0) {
    // Open pieces are measured by length, closed ones by area.
    double pointTol = 0.0;
    MathGetTolerance(TOL_POINT, &pointTol);
    // With simpTol 0.01 and a smaller TOL_POINT, the limits are a length of 0.01 and an area of
    // 0.0001.
    status = TraceListRemoveSmall(std::max(simpTol, pointTol), simpTol * simpTol, &pieces);
  }
  if (status == 0 && side == TRACEOFFSET_RIGHT && pieces != nullptr) status = TraceListReverse(pieces);
  if (status == 0 && pieces != nullptr) status = TraceListChainOpenTol(ChordTol(), &pieces);
  if (status == 0) status = TraceListRemoveZeroSegments(&pieces);
  if (status < 0) ERR_PASS(FreeAndFail(status, &pieces));
  *results = pieces;
  return 0;
}
