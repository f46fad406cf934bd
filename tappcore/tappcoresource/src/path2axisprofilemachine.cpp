/*
 * Turns region curves or machining features into profile passes on Z levels and writes them to a
 * toolpath. Each of the two drivers opens a run, calls a body that gathers and prepares the region
 * traces, builds a ring of levels per region and outputs those levels, then closes the run with
 * the body's code. The loop merging and the lateral pass counts are public helpers that the bodies
 * also use. The cut parameters are shared state: several steps write to them for later ones, so
 * the order of the calls in the bodies matters. List heads are often released into a raw pointer
 * for a call that may change them and put back into their owner before the error code is tested.
 */
#include "path2axisprofilemachine.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string_view>
#include <utility>
#include <vector>

#include "alloc.h"
#include "array.h"
#include "box.h"
#include "cls.h"
#include "clsappend.h"
#include "clsquery.h"
#include "error.h"
#include "featurebasedpathhelper.h"
#include "machholefeature.h"
#include "mopmachfeature.h"
#include "mopmachfeatures.h"
#include "mopparams.h"
#include "mtool.h"
#include "mtoolquery.h"
#include "path2axis.h"
#include "path2axisprofile.h"
#include "path2axisprofilebridges.h"
#include "path3axis.h"
#include "proj.h"
#include "pathentryexit.h"
#include "tah.h"
#include "tahnest.h"
#include "tahscan.h"
#include "tavoid.h"
#include "tmregtrace.h"
#include "traceclean.h"
#include "traceclosest.h"
#include "tracecross.h"
#include "tracecut.h"
#include "tracejoin.h"
#include "tracelocate.h"
#include "tracemeasure.h"
#include "traceoffsetclosed.h"
#include "tracepolyline.h"
#include "traceprofile.h"
#include "tracerestart.h"
#include "traceround.h"
#include "tpos.h"
#include "tracesort.h"
#include "tracestartpt.h"
#include "tracetransform.h"

namespace {

// Returned for widths, steps or derived depths that are not finite, and for pass counts below 0 or
// above kMaxPasses.
constexpr int32_t kBadValue = -61;
// More lateral passes than this is a bad step, not a plan.
constexpr double kMaxPasses = 100000.0;
// A step at most this is no step.
constexpr double kMinStep = 1e-14;
// United pieces chain within this.
constexpr double kChainTol = 1e-6;
// The gap closed between the joined loops may be any length.
constexpr double kAnyGap = 1e10;
// Crossing records reserved and added at a time.
constexpr int32_t kCrossingBlock = 100;
// Unions made before the merge gives up uniting (each takes two traces and
// gives one outline back, so a list of n traces needs fewer than n).
constexpr int32_t kMaxUnions = 100000;

// What Mergeable needs to know of a trace. The height is that of the start point alone, so a trace
// is compared as if it were flat.
struct StartInfo {
  double z = 0.0;
  int32_t orientation = 0;
  BOX_t box{};
};

// Selector 0 of TraceGetEnds reads the start of the trace; 1 reads its end and 2 its half-length
// point elsewhere in this code.
int32_t InfoOf(const TRACE_t* trace, StartInfo* info) {
  POINT3_t start{};
  ERR_PASS(TraceGetEnds(0, trace, &start, nullptr));
  info->z = start.z;
  ERR_PASS(TraceGetOrientation(trace, &info->orientation));
  TraceGetBox(trace, &info->box);
  return 0;
}

// 1 when the pair may be merged: heights within tolerance and, with the
// switch, the same orientation; plan boxes farther apart than reach cannot
// cross or come within it (path2axis_profile_bench: the pair tests are
// quadratic in the segments).
bool Mergeable(double tolerance, int32_t sameOrientationOnly, double reach, const StartInfo& a, const StartInfo& b) {
  // The cheap tests come first; the callers run crossing or distance searches only for pairs that
  // pass here.
  if (sameOrientationOnly != 0 && a.orientation != b.orientation) return false;
  // The comparison is strict, so boxes exactly reach apart still pass. With reach 10, a box ending
  // at x = 20 and one starting at x = 30 are kept as a pair; one starting at 31 is rejected.
  if (a.box.minX > b.box.maxX + reach || b.box.minX > a.box.maxX + reach || a.box.minY > b.box.maxY + reach ||
      b.box.minY > a.box.maxY + reach) {
    return false;
  }
  return std::fabs(a.z - b.z) <= tolerance;
}

// Takes the first node off the list and hands it to the caller, who must free or re-list it. The
// list head is updated in place, and the callers test it for null before they pop.
TRACELISTNODE_t* PopFirst(TRACELISTNODE_t** list) {
  TRACELISTNODE_t* node = nullptr;
  (void)BsListPopFirst(list, &node);
  return node;
}

// Moves the first and the last vertex 2 x tolerance inward along the trace's
// end tangents, so that the trace is open where the join crosses.
int32_t OpenAtStart(double tolerance, TRACE_t* trace) {
  // Both ends and tangents are read before either vertex is moved, so the first move cannot
  // disturb the second. With a tolerance of 0.01 each end moves by 0.02, which leaves an opening
  // of about 0.04 on a straight stretch.
  POINT3_t start{}, startTangent{}, end{}, endTangent{};
  ERR_PASS(TraceGetEnds(0, trace, &start, &startTangent));
  ERR_PASS(TraceGetEnds(1, trace, &end, &endTangent));
  TRACEVERTEX_t* first = TraceNodeVertex(trace->first);
  // The vertices form a ring, so the one before the first is the last.
  TRACEVERTEX_t* last = TraceNodeVertex(BsListPrev(trace->first));
  TraceVertexSetPoint(first, MathAdd(start, MathScale(startTangent, 2.0 * tolerance)));
  TraceVertexSetPoint(last, MathSub(end, MathScale(endTangent, 2.0 * tolerance)));
  return 0;
}

// Makes a polyline of the trace that starts next to the given point. The work is done on a copy
// because the source is const. The start decides where OpenAtStart later cuts the loop, so it has
// to be set before the loop is opened.
int32_t PolylineAt(double tolerance, const TRACE_t* trace, const POINT3_t& start, TracePtr* out) {
  TracePtr copy;
  ERR_PASS(TraceCopy(trace, OwnedOut(copy)));
  ERR_PASS(TraceSetStartNearPoint(0, &start, copy.get()));
  ERR_PASS(TraceToPolyline(tolerance, copy.get(), OwnedOut(*out)));
  return 0;
}

// Empties work into accepted, uniting whatever overlaps. A candidate that unites with no accepted
// trace is accepted; otherwise both are dropped and their outline goes back to the end of work. If
// A and C each overlap only B, A is accepted, B unites with it, C is accepted, and then AB meets C
// and becomes ABC. Below the union limit, no mergeable pair that could be united is left in
// accepted.
int32_t Unite(double tolerance, int32_t sameOrientationOnly, TRACELISTNODE_t** work, TRACELISTNODE_t** accepted) {
  int32_t unions = 0;
  while (*work != nullptr) {
    TraceListPtr candidate(PopFirst(work));
    StartInfo info;
    ERR_PASS(InfoOf(candidate->trace, &info));
    TRACELISTNODE_t* partner = nullptr;
    TraceListPtr outline;
    // At the limit the search for partners is skipped, so each remaining candidate is accepted as
    // it is and the loop still ends.
    if (*accepted != nullptr && unions < kMaxUnions) {
      TRACELISTNODE_t* node = *accepted;
      do {
        StartInfo other;
        ERR_PASS(InfoOf(node->trace, &other));
        if (Mergeable(tolerance, sameOrientationOnly, tolerance, info, other)) {
          const int32_t code =
              Path2AxisUniteOverlappingProfiles(nullptr, candidate->trace, node->trace, OwnedOut(outline));
          // ERR_FAILED only says that this pair gives no outline, so the search goes on with the
          // next node. Other negative codes end the merge.
          if (code < 0 && code != ERR_FAILED) ERR_PASS(code);
          // Code 0 with no outline means that the two traces do not cross.
          if (code == 0 && outline != nullptr) {
            partner = node;
            break;
          }
          // Whatever a failed attempt left behind is freed here, so that the next partner starts
          // with an empty outline.
          TraceListFree(OwnedOut(outline));
        }
        node = BsListNext(node);
      } while (node != *accepted);
    }
    if (partner == nullptr) {
      BsListAppend(candidate.release(), accepted);
      continue;
    }
    ++unions;
    // The partner must leave the ring before its owner frees it at the end of this turn. The
    // candidate is freed in the same way, since the outline replaces both.
    BsListRemove(partner, accepted);
    TraceListPtr dropped(partner);
    // The outline is compared again with everything from the start.
    BsListConcat(outline.release(), work);
  }
  return 0;
}

// Empties accepted into kept. Each trace taken is swept once against the kept ones and absorbs
// those that it can be joined with, so it may grow several times before it is kept itself.
int32_t Join(double tolerance, double width, int32_t sameOrientationOnly, TRACELISTNODE_t** accepted,
             TRACELISTNODE_t** kept) {
  while (*accepted != nullptr) {
    TraceListPtr taken(PopFirst(accepted));
    if (*kept != nullptr) {
      TRACELISTNODE_t* node = *kept;
      // The count is fixed before the sweep because joins shrink the ring, and a test against the
      // list head would fail once the head itself is removed.
      const int32_t count = TraceListCount(*kept);
      for (int32_t i = 0; i < count; ++i) {
        // Read before the join, which may remove and free the node.
        TRACELISTNODE_t* next = BsListNext(node);
        StartInfo info;
        StartInfo other;
        // Read again on each turn, because a join replaces the taken trace and with it the box and
        // the orientation.
        ERR_PASS(InfoOf(taken->trace, &info));
        ERR_PASS(InfoOf(node->trace, &other));
        // The reach is the join width plus the tolerance, so that the box test does not discard
        // loops that are just within the width.
        if (Mergeable(tolerance, sameOrientationOnly, width + tolerance, info, other)) {
          TracePtr loop;
          const int32_t code = Path2AxisJoinNearProfiles(tolerance, width, taken->trace, node->trace, OwnedOut(loop));
          if (code < 0 && code != ERR_FAILED) ERR_PASS(code);
          if (code == 0 && loop != nullptr) {
            // The list node is reused: its old trace is freed and the joined loop takes its place.
            RingFree(&taken->trace);
            taken->trace = loop.release();
            BsListRemove(node, kept);
            TraceListPtr dropped(node);
          }
        }
        node = next;
        // When the last kept node was absorbed, next points at that freed node, so the sweep has
        // to stop here.
        if (*kept == nullptr) break;
      }
    }
    BsListAppend(taken.release(), kept);
  }
  return 0;
}

}  // namespace

// Cuts both closed profiles where they cross, drops the pieces that lie inside either one and
// chains the rest into the outer outline. For squares from (0,0) to (10,10) and from (5,5) to
// (15,15), the stretches around (10,10) and (5,5) go and the others form the outline. Profiles
// that do not cross, one within the other included, give 0 and leave the result as it was; open
// profiles give ERR_FAILED.
int32_t Path2AxisUniteOverlappingProfiles(const void* unused, const TRACE_t* a, const TRACE_t* b,
                                          TRACELISTNODE_t** result) {
  (void)unused;
  if (a == nullptr || b == nullptr || result == nullptr) ERR_RETURN(ERR_NULL_OBJECT);
  // The inside tests below need closed traces.
  if (TraceIsClosed(a) == 0 || TraceIsClosed(b) == 0) ERR_RETURN(ERR_FAILED);
  TRACE_t* traceA = const_cast<TRACE_t*>(a);
  TRACE_t* traceB = const_cast<TRACE_t*>(b);
  ArrayPtr crossings;
  ERR_PASS(ArrayCreate(sizeof(TRACECROSS_t), kCrossingBlock, kCrossingBlock, OwnedOut(crossings)));
  ERR_PASS(TraceCollectCrossings(traceA, traceB, crossings.get()));
  // This is success without an outline, which the caller has to tell apart by looking at the
  // result.
  if (crossings->count == 0) return 0;
  TraceListPtr pieces;
  ERR_PASS(TraceSplitAtCrossings(crossings.get(), traceA, OwnedOut(pieces)));
  // The B hits of the records are gathered for B.
  auto* records = static_cast<TRACECROSS_t*>(crossings->data);
  // Done only after A has been split, since from here on the records describe B first. The second
  // split can then be called in the same way as the first.
  for (int32_t i = 0; i < crossings->count; ++i) std::swap(records[i].hitA, records[i].hitB);
  ERR_PASS(TraceSplitAtCrossings(crossings.get(), traceB, OwnedOut(pieces)));

  TraceListPtr kept;
  while (pieces != nullptr) {
    // The pop changes the head, so the list leaves its owner for that moment and is put back at
    // once. An error further down then still frees the pieces not yet visited.
    TRACELISTNODE_t* raw = pieces.release();
    TraceListPtr piece(PopFirst(&raw));
    pieces.reset(raw);
    if (piece->trace == nullptr || piece->trace->first == nullptr) continue;
    POINT3_t middle{};
    // A piece runs from one crossing to the next without crossing the other profile in between, so
    // its half-length point speaks for the whole piece. The ends would not do, because they lie on
    // both profiles.
    ERR_PASS(TraceGetEnds(2, piece->trace, &middle, nullptr));
    int32_t insideA = 0;
    int32_t insideB = 0;
    ERR_PASS(TracePointInside(&middle, a, &insideA));
    ERR_PASS(TracePointInside(&middle, b, &insideB));
    // Only the value 1 drops a piece. Each midpoint lies on the profile it was cut from, so that
    // test has to give another value for the piece to survive.
    if (insideA == 1 || insideB == 1) continue;
    TRACELISTNODE_t* head = kept.release();
    BsListAppend(piece.release(), &head);
    kept.reset(head);
  }
  // With no piece left there is no outline; Unite reads this code as a pair that cannot be united.
  if (kept == nullptr) ERR_RETURN(ERR_FAILED);
  TRACELISTNODE_t* raw = kept.release();
  // Chaining may change the head even when it fails, so the list is given back to its owner before
  // the code is tested.
  const int32_t code = TraceListChainOpenTol(kChainTol, &raw);
  kept.reset(raw);
  ERR_PASS(code);
  // The outline is added to whatever the result list already holds.
  BsListConcat(kept.release(), result);
  return 0;
}

// Joins two separate loops into one by opening each at its point nearest to the other and linking
// the open ends. It gives ERR_FAILED when the loops are farther apart than width or when one has
// no orientation. The inputs stay unchanged, and so does the result on each error.
int32_t Path2AxisJoinNearProfiles(double tolerance, double width, const TRACE_t* a, const TRACE_t* b,
                                  TRACE_t** result) {
  if (a == nullptr || b == nullptr || result == nullptr) ERR_RETURN(ERR_NULL_OBJECT);
  // The return value of the search is not used. If it finds nothing, this start value stays and
  // fails the test for ordinary widths.
  double distance = 1e10;
  POINT3_t nearestA{}, nearestB{};
  TraceMinDistance(a, b, &distance, nullptr, &nearestA, nullptr, nullptr, nullptr, &nearestB, nullptr, nullptr);
  // Written as a negation so that a distance that is not a number is rejected too.
  if (!(distance <= width)) ERR_RETURN(ERR_FAILED);
  int32_t orientationA = 0;
  int32_t orientationB = 0;
  ERR_PASS(TraceGetOrientation(a, &orientationA));
  ERR_PASS(TraceGetOrientation(b, &orientationB));
  // Without a known direction it cannot be decided whether B has to be reversed.
  if (orientationA == 0 || orientationB == 0) ERR_RETURN(ERR_FAILED);
  TracePtr loopA;
  TracePtr loopB;
  ERR_PASS(PolylineAt(tolerance, a, nearestA, &loopA));
  ERR_PASS(PolylineAt(tolerance, b, nearestB, &loopB));
  // Both loops must run the same way round. Then the path goes round A, across to B, round B and
  // back without the two links crossing each other.
  if (orientationA != orientationB) RingReverse(loopB.get());
  ERR_PASS(OpenAtStart(tolerance, loopA.get()));
  ERR_PASS(OpenAtStart(tolerance, loopB.get()));
  TRACE_t* rawA = loopA.release();
  TRACE_t* rawB = loopB.release();
  // B is appended to A. Both heads may change, so both go back to their owners before the code is
  // tested.
  const int32_t code = TraceAppend(&rawB, &rawA);
  loopA.reset(rawA);
  loopB.reset(rawB);
  ERR_PASS(code);
  if (loopA == nullptr) ERR_RETURN(ERR_FAILED);
  // Links the end of B back to the start of A. This gap is about as long as the distance between
  // the loops, so a tolerance-sized limit would refuse it.
  ERR_PASS(TraceCloseGap(kAnyGap, loopA.get()));
  // The old result is freed only now that the new loop is complete.
  RingFree(result);
  *result = loopA.release();
  return 0;
}

// Merges the closed profiles of the list in place: first those that overlap, then those that lie
// within width of each other. Traces that are not nearly closed stay in the list untouched, and
// the merged ones are appended after them. If an error occurs once the closed ones have been taken
// out, they are freed and not put back.
int32_t Path2AxisMergeProfiles(double tolerance, double width, int32_t sameOrientationOnly,
                               TRACELISTNODE_t** list) {
  if (list == nullptr) ERR_RETURN(ERR_NULL_OBJECT);
  if (*list == nullptr) return 0;
  TraceListPtr work;
  ERR_PASS(TraceListTakeNearlyClosed(tolerance, list, OwnedOut(work)));
  // Nothing in the list is closed, so there is nothing to merge.
  if (work == nullptr) return 0;
  TraceListPtr accepted;
  {
    TRACELISTNODE_t* rawWork = work.release();
    TRACELISTNODE_t* rawAccepted = nullptr;
    // Uniting has to come before joining. Crossing loops have a distance of 0 and would pass the
    // width test, but linking them would leave their overlapping parts in the path.
    const int32_t code = Unite(tolerance, sameOrientationOnly, &rawWork, &rawAccepted);
    work.reset(rawWork);
    accepted.reset(rawAccepted);
    ERR_PASS(code);
  }
  if (accepted == nullptr) ERR_RETURN(ERR_FAILED);
  TraceListPtr kept;
  {
    TRACELISTNODE_t* rawAccepted = accepted.release();
    TRACELISTNODE_t* rawKept = nullptr;
    const int32_t code = Join(tolerance, width, sameOrientationOnly, &rawAccepted, &rawKept);
    accepted.reset(rawAccepted);
    kept.reset(rawKept);
    ERR_PASS(code);
  }
  // Restores the merged loops to the caller's list, behind the traces that were left in it.
  BsListConcat(kept.release(), list);
  return 0;
}

// Reads an extra clearance from the environment. A text of " +2.5 " gives 2.5, while "2.5mm" gives
// 0 because the whole text has to be a number. An unset variable gives 0, and a negative number is
// returned as it is.
double Path2AxisFixtureClearance() {
  const char* text = std::getenv("ZELBRIK_FIXTURE_CLEARANCE");
  if (text == nullptr) return 0.0;
  std::string_view view(text);
  while (!view.empty() && (view.front() == ' ' || view.front() == '\t')) view.remove_prefix(1);
  while (!view.empty() && (view.back() == ' ' || view.back() == '\t')) view.remove_suffix(1);
  // from_chars accepts neither leading blanks nor a plus sign, so both are removed by hand first.
  if (!view.empty() && view.front() == '+') view.remove_prefix(1);
  double value = 0.0;
  const auto [end, error] = std::from_chars(view.data(), view.data() + view.size(), value);
  // from_chars reads in the C locale whatever the process locale says.
  if (error != std::errc() || end != view.data() + view.size() || !std::isfinite(value)) return 0.0;
  return value;
}

// Spreads a width evenly over whole steps no longer than the wanted one. Width 10 with step 3
// gives 4 steps of 2.5 and a count of 5, since n steps lie between n + 1 passes. A step of 0 or
// less, and a width of 0, give no passes.
int32_t Path2AxisProfileLateralPasses(double width, double step, double* stepover, int32_t* count) {
  if (stepover == nullptr || count == nullptr) ERR_RETURN(ERR_BAD_ARGUMENT);
  if (!std::isfinite(width) || !std::isfinite(step)) ERR_RETURN(kBadValue);
  if (step <= kMinStep) {
    *stepover = 0.0;
    *count = 0;
    return 0;
  }
  const double n = std::ceil(width / step);
  // The range is checked before the cast below, because converting a double that does not fit an
  // int32_t is undefined.
  if (!std::isfinite(n) || n < 0.0 || n > kMaxPasses) ERR_RETURN(kBadValue);
  // A width of 0 gives n = 0, which must not be divided by.
  const double s = n > 0.0 ? width / n : 0.0;
  *stepover = s;
  *count = static_cast<int32_t>(n) + (s > kMinStep ? 1 : 0);
  return 0;
}

// Works out the even steps and pass counts for roughing and finishing a profile, either apart or
// with the finish width joined to the roughing. Apart, a rough width of 10 with step 4 gives 3
// steps of 3.33 and 4 passes, and a finish width of 2 with step 1 gives 2 steps and 3 passes.
int32_t Path2AxisFeatureLateralPasses(int32_t joinFinish, double roughWidth, double roughStep, double finishWidth,
                                      double finishStep, PROFILELATERAL_t* lateral) {
  if (lateral == nullptr) ERR_RETURN(ERR_BAD_ARGUMENT);
  if (!std::isfinite(roughWidth) || !std::isfinite(roughStep) || !std::isfinite(finishWidth) ||
      !std::isfinite(finishStep)) {
    ERR_RETURN(kBadValue);
  }
  // ceiling(width / step) as a checked count; 0 for a step of 0.
  auto countOf = [](double width, double step, double* n) -> int32_t {
    *n = step != 0.0 ? std::ceil(width / step) : 0.0;
    // Also catches a negative step or width that makes the count negative, before the counts are
    // cast to integers.
    if (!std::isfinite(*n) || *n < 0.0 || *n > kMaxPasses) ERR_RETURN(kBadValue);
    return 0;
  };
  // Filled locally and copied at the end, so the caller's values stay as they were on an error.
  PROFILELATERAL_t made{};
  if (joinFinish != 0) {
    double k = 0.0;
    ERR_PASS(countOf(roughWidth, roughStep, &k));
    // The step is first evened out over the rough width alone and then applied to both widths
    // together. With rough width 10, step 4 and finish width 1, g is 3.33, 11 / 3.33 rounds up to
    // 4, and the final step is 2.75 with 5 passes.
    const double g = k > 0.0 ? roughWidth / k : 0.0;
    double n = 0.0;
    // Without a rough width or step there is no g to divide by, and both counts stay 0.
    if (g != 0.0) ERR_PASS(countOf(roughWidth + finishWidth, g, &n));
    made.roughCount = static_cast<int32_t>(n);
    made.roughStep = n > 0.0 ? (roughWidth + finishWidth) / n : 0.0;
  } else {
    double n = 0.0;
    double nf = 0.0;
    ERR_PASS(countOf(roughWidth, roughStep, &n));
    ERR_PASS(countOf(finishWidth, finishStep, &nf));
    made.roughCount = static_cast<int32_t>(n);
    made.roughStep = n > 0.0 ? roughWidth / n : 0.0;
    made.finishCount = static_cast<int32_t>(nf);
    made.finishStep = nf > 0.0 ? finishWidth / nf : 0.0;
  }
  // Turns step counts into pass counts: a range of n steps needs a pass at both of its ends. A
  // part with no step keeps its count of 0.
  if (made.roughCount != 0 || made.finishCount != 0) {
    if (made.roughStep != 0.0) ++made.roughCount;
    if (made.finishStep != 0.0) ++made.finishCount;
  }
  *lateral = made;
  return 0;
}

// ---- The region profile driver -------------------------------------------------------

namespace {

// Returned when no usable region trace is left after building, trimming or cleaning.
constexpr int32_t kNoRegionLeft = -79;
// One region trace has no offset by the corner radius.
constexpr int32_t kNoOffset = -9;
// The offsetting ended without a single trace.
constexpr int32_t kEmptyOffset = -63;
constexpr int32_t kProfileKind = 35;
// For this type the depth of cut comes from the tool's taper angle.
constexpr int32_t kChamferType = 52;
// For this type the depth of cut comes from the tool's corner radius, and the regions are offset
// by that radius.
constexpr int32_t kCornerOffsetType = 56;
// The lift of the levels' top above the region top.
constexpr double kLevelLift = 9.999999999999999e-06;
// Taper angles outside (this, 90 - this) degrees make no chamfer.
constexpr double kTaperMargin = 1e-6;
// Degenerate traces this close to another go, and traces are simplified by it.
constexpr double kCleanTol = 1e-6;
constexpr double kPi = 3.14159265358979323846;
// The levels' passes are built at half the tolerance, the regions at a quarter.
constexpr double kPassTolFactor = 0.5;
constexpr double kRegionTolFactor = 0.25;

// A list whose nodes hold no vertices counts as empty here, so a non-null list is not enough for
// the callers.
bool HasTraces(const TRACELISTNODE_t* list) {
  if (list == nullptr) return false;
  const TRACELISTNODE_t* node = list;
  do {
    if (node->trace != nullptr && node->trace->first != nullptr) return true;
    node = BsListNext(node);
  } while (node != list);
  return false;
}

// The start of the levels below a region and how deep they go.
struct ProfileDepth {
  double raise = 0.0;  // z0: what Z placement mode 1 adds to the curves
  double depth = 0.0;  // D: the level depth of types 52 and 56
  // The width that the lateral passes are spread over, and a part of the reach when regions are
  // merged.
  double lateralWidth = 0.0;
};

// Derives the height to add to the curves, the depth of the levels and the lateral width from the
// type. For other types than 52 and 56 the depth stays 0, and LevelsOfRegion takes the rough and
// finish depths instead. It has to run before the regions are merged and placed, since both use
// its results.
int32_t DepthByType(int32_t type, const MILLTOOL_t& tool, CUTPARAMS_t* cut, ProfileDepth* depth) {
  depth->raise = cut->totalDepth;
  depth->lateralWidth = cut->compensationValue;
  if (type == kChamferType) {
    // An untapered tool (taper 0) would make tan(A) 1.6e16 and the levels
    // go that far down; a taper of 90 divides by tan(0).
    if (!(tool.taperAngle > kTaperMargin && tool.taperAngle < 90.0 - kTaperMargin)) ERR_RETURN(ERR_BAD_ARGUMENT);
    // The angle measured from the horizontal. A taper of 30 gives 60 degrees, with a tangent of
    // 1.732.
    const double a = (90.0 - tool.taperAngle) * kPi / 180.0;
    double m = 0.0;
    if (cut->chamferMode == 0) {
      // Here the allowance is a width and the height follows from it: 2 across at 60 degrees gives
      // 3.46.
      m = std::tan(a) * cut->secondAllowance;
    } else if (cut->chamferMode == 1) {
      // Here the allowance is a height and the width follows from it: 2 high at 60 degrees gives
      // 1.155 across. This replaces the compensation value as the lateral width.
      m = cut->secondAllowance;
      depth->lateralWidth = cut->secondAllowance / std::tan(a);
    }
    // The height of the chamfer replaces the total depth as what is added to the curves. In other
    // chamfer modes m stays 0 and only the extra depth is cut.
    depth->raise = m;
    depth->depth = cut->chamferExtraDepth + m;
  } else if (type == kCornerOffsetType) {
    const double c = tool.cornerRadius;
    // Overwrites the caller's allowance with the corner radius. A radius of 3 with an extra depth
    // of 1 gives a raise of 3 and a depth of 4.
    cut->secondAllowance = c;
    depth->raise = c;
    depth->depth = c + cut->chamferExtraDepth;
  }
  // Parameters that are not numbers pass through the arithmetic above, so they are caught here in
  // one place.
  if (!std::isfinite(depth->raise) || !std::isfinite(depth->depth) || !std::isfinite(depth->lateralWidth)) {
    ERR_RETURN(kBadValue);
  }
  return 0;
}

// Grows the avoid regions by the tool radius at their top, the stock
// allowance and the fixture clearance and trims the regions by them.
int32_t TrimByAvoid(double t, const MILLTOOL_t* tool, const CUTPARAMS_t& cut, TRACELISTNODE_t** avoid,
                    TRACELISTNODE_t** regions) {
  BOX_t box{};
  ERR_PASS(TraceListGetBox(*avoid, &box));
  // The height at which the tool's radius is measured; a tool can be wider higher up. In mode 1 it
  // is the top of the avoid regions raised by the total depth, in mode 2 that top plus the top
  // height.
  double h = box.maxZ;
  if (cut.zPlacementMode == 1) h += cut.totalDepth;
  if (cut.zPlacementMode == 2) h = box.maxZ + cut.topZ;
  double r = 0.0;
  ERR_PASS(MToolGetRadiusAtHeight(tool, h, &r, 0));
  // For example, a radius of 5, an allowance of 0.5 and a clearance of 2 grow the regions by 7.5.
  const double grow = r + cut.stockAllowance + Path2AxisFixtureClearance();
  // The avoid list is grown in place and stays grown, and TrimPassesByAvoid relies on that when it
  // trims the finished passes.
  ERR_PASS(TaAvoidOffsetRegions(grow, t * kRegionTolFactor, avoid));
  ERR_PASS(TaAvoidTrimTraces(0, t * kRegionTolFactor, *avoid, regions, 0, 0.0));
  if (!HasTraces(*regions)) ERR_RETURN(kNoRegionLeft);
  return 0;
}

// Positions and a projector on the caller's context, made when the side of
// the material or the part's height under the curves is asked for.
struct PartProbe {
  MACHCTX_t* context = nullptr;
  ArrayPtr positions;
  // Declared after the positions that it appends to. Members are destroyed in reverse order, so
  // the projector goes first and never outlives its array.
  ProjectorPtr projector;
  double toolRadius = 0.0;  // the context tool's
  double distance = 0.0;    // across a trace: 5 t + the context tool's radius
  // False when the caller gave no context. The users of the probe then fall back to the cut
  // direction and the depth parameters.
  bool On() const { return projector != nullptr; }
};

int32_t PartProbeCreate(double t, MACHCTX_t* context, PartProbe* probe) {
  // A missing context is no error: the probe simply stays off.
  if (context == nullptr) return 0;
  ARRAY_t* positions = nullptr;
  ERR_PASS(ArrayCreate(sizeof(TOOLPOS_t), kCrossingBlock, kCrossingBlock, &positions));
  probe->positions.reset(positions);
  PROJECTOR_t* projector = nullptr;
  // The projector reports tool positions into this array, so the two have to be kept together.
  ERR_PASS(ProjectorCreate(context, nullptr, nullptr, positions, ProjAppendToolPos, nullptr, &projector));
  probe->projector.reset(projector);
  probe->context = context;
  probe->toolRadius = context->tool != nullptr ? context->tool->radius : 0.0;
  // Far enough to the side for the tool to clear the trace: a tolerance of 0.01 and a radius of 5
  // give 5.05.
  probe->distance = 5.0 * t + probe->toolRadius;
  return 0;
}

// The side (1 left) the fillets of a trace take: left for features; by the
// material probed on the part; else by the cut direction's flags.
int32_t FilletSide(const CUTPARAMS_t& cut, bool features, const PartProbe& probe, const TRACE_t* trace,
                   int32_t* side) {
  *side = 1;
  if (features) return 0;
  if (cut.orientToMaterial != 0 && probe.On()) {
    int32_t material = 0;
    ERR_PASS(TahProbeMaterialSide(probe.distance, probe.projector.get(), probe.positions.get(), trace, &material));
    // Only a clear -1 selects the right side; any other answer keeps the left.
    if (material == -1) *side = 0;
    return 0;
  }
  *side = cut.cutDirection & 0x1;
  // For open traces and for nesting the lowest bit of the cut direction stands. A closed trace has
  // not been oriented yet at this point, as OrientRegions runs later, so one that runs against the
  // wanted direction takes side 0 instead of 1.
  if ((cut.cutDirection & TRACEPROFILE_BY_NESTING) == 0 && TraceIsClosedXY(trace) != 0) {
    int32_t orientation = 0;
    ERR_PASS(TraceGetOrientation(trace, &orientation));
    if ((cut.cutDirection & TRACEPROFILE_CCW) != 0) *side = orientation == -1 ? 0 : 1;
    else if ((cut.cutDirection & TRACEPROFILE_CW) != 0) *side = orientation == 1 ? 0 : 1;
  }
  return 0;
}

// Rounds corners with the tool's radius on a side chosen for each trace on its own. The probe has
// to exist before this call when the side is to be found on the part.
int32_t FilletCorners(double t, const MILLTOOL_t* tool, const CUTPARAMS_t& cut, bool features,
                      const PartProbe& probe, TRACELISTNODE_t* regions) {
  return TraceListForEach(regions, [&](TRACELISTNODE_t* node) -> int32_t {
    if (node->trace == nullptr) return 0;
    int32_t side = 1;
    ERR_PASS(FilletSide(cut, features, probe, node->trace, &side));
    ERR_PASS(TraceRoundFilletCorners(t * kRegionTolFactor, tool->radius, side, node->trace));
    return 0;
  });
}

// Merges regions that lie so close that the tool, running beside each of them, would cover the
// space between.
int32_t MergeRegions(double t, const MILLTOOL_t* tool, const CUTPARAMS_t& cut, double lateralWidth,
                     TRACELISTNODE_t** regions) {
  BOX_t box{};
  ERR_PASS(TraceListGetBox(*regions, &box));
  // The tool's radius is taken at the height where the curves will be placed, because PlaceHeights
  // has not run yet.
  const double h = cut.zPlacementMode == 2 ? cut.topZ : box.maxZ + cut.totalDepth;
  double r = 0.0;
  ERR_PASS(MToolGetRadiusAtHeight(tool, h, &r, 0));
  double w = r + cut.stockAllowance;
  if (lateralWidth > 0.0) w += lateralWidth;
  // With neither direction flag set, the orientation of a loop carries meaning, so only loops that
  // run the same way may merge.
  const int32_t same = (cut.cutDirection & (TRACEPROFILE_CCW | TRACEPROFILE_CW)) == 0 ? 1 : 0;
  // Twice the width, since each of the two loops needs its own share. A radius of 5, an allowance
  // of 0.5 and a lateral width of 2 give 7.5 a side, so loops up to 15 apart are joined.
  ERR_PASS(Path2AxisMergeProfiles(t * kRegionTolFactor, 2.0 * w, same, regions));
  return 0;
}

// Z placement: mode 1 the half-length point's height plus raise (following
// the part, the tool tip found there; the trace's height kept without
// contact), mode 2 the top height; kept curves move with their attached
// trace.
void PlaceHeights(const CUTPARAMS_t& cut, double raise, MACHCTX_t* context, TRACELISTNODE_t* regions) {
  // In the other modes the curves keep the heights that they came with.
  if (cut.zPlacementMode != 1 && cut.zPlacementMode != 2) return;
  (void)TraceListForEach(regions, [&](TRACELISTNODE_t* node) {
    if (node->trace == nullptr || node->trace->first == nullptr) return;
    double z = cut.topZ;
    if (cut.zPlacementMode == 1) {
      POINT3_t middle{}, direction{};
      // A trace whose middle cannot be read keeps its height.
      if (TraceGetEnds(2, node->trace, &middle, &direction) < 0) return;
      z = middle.z + raise;
      if (cut.followPartOn != 0 && context != nullptr) {
        TOOLPOS_t position{};
        if (ProjToolAtPointAlong(context, &middle, &direction, &position) != 0 || (position.flags & TPOS_FOUND) == 0) {
          return;
        }
        // The tip height found on the part replaces the raised height, so the raise only sets
        // where the search starts from.
        z = position.tip.z;
      }
    }
    // Kept curves go through their own setter, since a plain height change would leave their
    // attached traces behind.
    if (TmRegTraceIsRegionCopy(node->trace) != 0) {
      TmRegTraceSetZ(z, node->trace);
    } else {
      TraceSetZ(z, node->trace);
    }
  });
}

// Replaces the regions by their offsets at distance c. One trace may give several offsets, and
// these are collected in a new list. The old list is freed only after the last trace has
// succeeded, so on an error the caller still holds the regions.
int32_t OffsetByCorner(double t, double c, CProgressMonitor* progress, TRACELISTNODE_t** regions) {
  TraceListPtr replaced;
  ERR_PASS(TraceListForEach(*regions, [&](TRACELISTNODE_t* node) -> int32_t {
    if (node->trace == nullptr) return 0;
    TraceListPtr results;
    ERR_PASS(TraceOffsetTrace(0, c, t, nullptr, node->trace, OwnedOut(results), progress));
    if (results == nullptr) ERR_RETURN(kNoOffset);
    ERR_PASS(TraceListForEach(results.get(), [&](TRACELISTNODE_t* result) -> int32_t {
      // An offset may begin anywhere on its loop. This carries over the start that was chosen on
      // the region earlier.
      if (result->trace != nullptr) ERR_PASS(TraceOffsetAlignStart(1, t, node->trace, result->trace));
      return 0;
    }));
    TRACELISTNODE_t* head = replaced.release();
    BsListConcat(results.release(), &head);
    replaced.reset(head);
    return 0;
  }));
  if (replaced == nullptr) ERR_RETURN(kEmptyOffset);
  TraceListFree(regions);
  *regions = replaced.release();
  return 0;
}

// Writes the CUTDIR record. Only the exact value 1 gives LEFT; a value with further flags set
// gives RIGHT.
int32_t WriteCutDirection(int32_t cutDirection, CLS_t* toolpath) {
  const char16_t* side = cutDirection == 1 ? u"LEFT" : u"RIGHT";
  // The record goes ahead of the motion start when there is one, otherwise to the end of the
  // toolpath.
  CLSToolOp_t* before = ClsRecordBeforeMotionStart(toolpath);
  if (before != nullptr) {
    ERR_PASS(ClsInsertText(u"CUTDIR", side, toolpath, &before));
  } else {
    ERR_PASS(ClsAppendText(u"CUTDIR", side, toolpath));
  }
  return 0;
}

// Owns the array of level rings, one ring per region. The array stores bare pointers, so the rings
// have to be freed before it.
struct LevelsOwner {
  PTRARRAY_t* array = nullptr;
  ~LevelsOwner() {
    if (array == nullptr) return;
    for (int32_t i = 0; i < array->count; ++i) {
      auto* levels = static_cast<ZLEVEL_t*>(array->items[i]);
      TahLevelListFree(&levels);
    }
    PtrArrayFree(array);
  }
};

// Sums the lengths of the traces. One that cannot be measured adds 0, so this is for comparing a
// list before and after trimming.
double ListLength(const TRACELISTNODE_t* list) {
  double total = 0.0;
  (void)TraceListForEach(const_cast<TRACELISTNODE_t*>(list), [&](TRACELISTNODE_t* node) {
    double length = 0.0;
    if (node->trace != nullptr && TraceLength(node->trace, &length) == 0) total += length;
  });
  return total;
}

// A new group holding the single node.
int32_t GroupOf(TRACELISTNODE_t* node, TRACEGROUP_t** groups) {
  auto* group = static_cast<TRACEGROUP_t*>(AllocZeroed(1, sizeof(TRACEGROUP_t)));
  // The node still belongs to the caller when this fails, who then has to free it.
  if (group == nullptr) ERR_RETURN(ERR_OUT_OF_MEMORY);
  // A ring of one has to point at itself before it is appended to the list.
  group->next = group;
  group->prev = group;
  group->traces = node;
  BsListAppend(group, groups);
  return 0;
}

// The passes of the level trimmed by the grown avoid regions: the regions
// were trimmed as curves, so a pass end offset from a region end can still
// reach into them. A group that lost something is broken into one group per
// pass left (its links dropped), so that the output lifts between them.
int32_t TrimPassesByAvoid(double t, TRACELISTNODE_t* avoid, ZLEVEL_t* level) {
  // The nest is a tree of sibling rings. Its nodes are gathered first with an explicit stack, so
  // the trimming below needs no recursion.
  std::vector<TRACENEST_t*> nodes;
  std::vector<TRACENEST_t*> pending;
  if (level->nest != nullptr) pending.push_back(level->nest);
  while (!pending.empty()) {
    TRACENEST_t* forest = pending.back();
    pending.pop_back();
    TRACENEST_t* node = forest;
    do {
      nodes.push_back(node);
      if (node->children != nullptr) pending.push_back(node->children);
      node = BsListNext(node);
    } while (node != forest);
  }
  for (TRACENEST_t* node : nodes) {
    // The groups are taken off the node and collected again in rebuilt, so the list is not changed
    // while it is walked.
    TRACEGROUP_t* groups = node->passGroups;
    node->passGroups = nullptr;
    TRACEGROUP_t* rebuilt = nullptr;
    int32_t code = 0;
    while (groups != nullptr && code >= 0) {
      TRACEGROUP_t* group = nullptr;
      (void)BsListPopFirst(&groups, &group);
      // Count and length are measured before trimming, as the trim does not say whether it cut
      // anything. Both are needed: a pass can be shortened while the count stays the same.
      const int32_t countBefore = TraceListCount(group->traces);
      const double lengthBefore = ListLength(group->traces);
      code = TaAvoidTrimTraces(TAAVOID_MODE_CURVES, t * kRegionTolFactor, avoid, &group->traces, 0, 0.0);
      if (code >= 0 && TraceListCount(group->traces) == countBefore &&
          std::fabs(ListLength(group->traces) - lengthBefore) <= kChainTol) {
        // An untouched group goes back whole, with its links, so the tool stays down between its
        // passes.
        BsListAppend(group, &rebuilt);
        continue;
      }
      while (code >= 0 && group->traces != nullptr) {
        TRACELISTNODE_t* piece = PopFirst(&group->traces);
        // A link may now run to an end that no longer exists. If the first pass of pass, link,
        // pass is cut in two, three groups of one pass each result and the link is gone.
        if (piece->tag == TRACEPROFILE_TAG_LINK || piece->trace == nullptr) {
          TraceListFree(&piece);
          continue;
        }
        code = GroupOf(piece, &rebuilt);
        if (code < 0) TraceListFree(&piece);
      }
      // Frees the emptied group and, after an error, the traces still in it.
      TraceGroupFree(&group);
    }
    // After an error this frees the groups not yet looked at. The rebuilt ones go back to the node
    // before the code is tested, so they are freed with the level.
    TraceGroupListFree(&groups);
    node->passGroups = rebuilt;
    ERR_PASS(code);
  }
  return 0;
}

// What the levels of every region trace are cut with.
struct RegionRun {
  // The pointers in this record are borrowed; the driver that fills it keeps their owners alive
  // while regions are cut.
  CProgressMonitor* progress;
  int32_t type;
  // The full tolerance. The passes are built with a fraction of it.
  double t;
  double radius;  // the uncut size
  // Set together with passCount by the lateral pass helper. The feature driver leaves both at 0
  // and works out its counts level by level.
  double stepover;
  int32_t passCount;
  ProfileDepth depth;
  const MILLTOOL_t* tool;
  CUTPARAMS_t* cut;
  // Working storage that the regions share one after another.
  ARRAY_t* crossings;
  double clearanceZ;
  const TRACELISTNODE_t* bridgePoints;
  // Already grown by TrimByAvoid, or null when there is nothing to avoid.
  TRACELISTNODE_t* avoid;
  // Not null in either driver; ask On() whether it can be used.
  const PartProbe* probe;
};

// A region node of its own over the trace (not owned), for the feature
// helpers that take a node.
TRACENEST_t NodeOver(TRACE_t* trace) {
  TRACENEST_t node{};
  node.trace = trace;
  return node;
}

// Levels following the part: from the top down to the highest part point
// probed beside the trace.
int32_t LevelsBelowTrace(const RegionRun& run, double top, TRACE_t* trace, ZLEVEL_t** levels) {
  const PartProbe& probe = *run.probe;
  TRACELISTNODE_t* single = nullptr;
  ERR_PASS(TraceListNodeCreate(trace, &single));
  // The call takes a list, so the trace is wrapped in a temporary node. The code is tested only
  // after that node has been freed, so an error does not leak it.
  const int32_t code = TahCutLevelsBelowTrace(probe.toolRadius, top, run.cut->stepdownDistance,
                                              run.cut->finishDepth, run.cut->finishStepdown, single, probe.context,
                                              probe.projector.get(), probe.positions.get(), levels);
  // The node shares the region's trace.
  BsListFreeAll(&single);
  ERR_PASS(code);
  return 0;
}

// The levels of one region trace and the side its passes take: a feature's
// own levels and side, else from the top (types 52 and 56 one range of the
// depth D; following the part, down to it; else the rough and finish
// depths).
int32_t LevelsOfRegion(const RegionRun& run, TRACE_t* trace, const TRACENEST_t* feature, int32_t* side,
                       ZLEVEL_t** levels) {
  const CUTPARAMS_t& cut = *run.cut;
  *side = 1;
  if (feature != nullptr) {
    // A copy, because the helper takes the depth by address and the run's own value has to stay
    // the same for the next region.
    double depth = run.depth.depth;
    ERR_PASS(Path2AxisFeatureProfileLevels(run.type, feature, run.cut, run.t, run.tool, nullptr, side, nullptr, &depth,
                                           nullptr, levels));
    return 0;
  }
  BOX_t box{};
  TraceGetBox(trace, &box);
  // The top of this trace alone, so regions at different heights each get their own levels.
  // PlaceHeights has to have run by now.
  const double top = cut.zPlacementMode == 2 ? cut.topZ : box.maxZ;
  if (run.type == kChamferType || run.type == kCornerOffsetType) {
    // A step never exceeds the depth, and a stepdown of 0 means one cut to full depth. With a
    // depth of 4, a stepdown of 1.5 gives 1.5, while 0 and 10 both give 4.
    double step = std::min(cut.stepdownDistance, run.depth.depth);
    if (step == 0.0) step = run.depth.depth;
    ERR_PASS(TahCutLevels(kLevelLift, top, run.depth.depth, step, 0.0, 0.0, nullptr, levels));
    return 0;
  }
  // Without a usable probe, following the part falls through to the rough and finish depths below.
  if (cut.followPartOn != 0 && run.probe->On()) {
    ERR_PASS(LevelsBelowTrace(run, top, trace, levels));
    return 0;
  }
  ERR_PASS(TahCutLevels(kLevelLift, top, cut.roughDepth, cut.stepdownDistance, cut.finishDepth, cut.finishStepdown,
                        nullptr, levels));
  return 0;
}

// The level's boundaries: the feature's traces at the level, else a copy of
// the region trace.
int32_t LevelBoundaries(int32_t type, const TRACE_t* trace, const TRACENEST_t* feature, ZLEVEL_t* level) {
  if (feature != nullptr) {
    ERR_PASS(Path2AxisFeatureProfileLevelTraces(feature, type, level));
    return 0;
  }
  // The level gets a copy of its own, because it is freed apart from the region trace and the
  // region serves several levels.
  TRACE_t* copy = nullptr;
  ERR_PASS(TraceCopy(trace, &copy));
  TRACELISTNODE_t* head = nullptr;
  const int32_t appended = TraceListAppendTrace(copy, &head);
  // The copy belongs to no list yet when the append fails, so it is freed by hand.
  if (appended < 0) RingFree(&copy);
  ERR_PASS(appended);
  BsListConcat(head, &level->boundaries);
  return 0;
}

// The levels of one region trace with their passes and bridges.
int32_t RegionLevels(const RegionRun& run, const TRACELISTNODE_t* region, ZLEVEL_t** out) {
  const CUTPARAMS_t& cut = *run.cut;
  TRACENEST_t featureNode = NodeOver(region->trace);
  // The ring links are set here and not in NodeOver, since they need the final address of the
  // node.
  featureNode.next = &featureNode;
  featureNode.prev = &featureNode;
  const TRACENEST_t* feature = Path2AxisNodeHasFeature(&featureNode) ? &featureNode : nullptr;
  ZLEVEL_t* made = nullptr;
  int32_t side = 1;
  // The code is tested after the levels have an owner, so a partly built ring is freed on an
  // error.
  const int32_t code = LevelsOfRegion(run, region->trace, feature, &side, &made);
  std::unique_ptr<ZLEVEL_t, void (*)(ZLEVEL_t*)> levels(made, [](ZLEVEL_t* l) { TahLevelListFree(&l); });
  ERR_PASS(code);
  if (levels == nullptr) return 0;
  int32_t index = 0;
  ZLEVEL_t* level = levels.get();
  // A plain outline gives the same passes at each level: built once.
  PATH2AXISPASSREUSE_t heldPasses{};
  // Empty for a feature, whose traces can differ from level to level. The record itself is on the
  // stack, and the deleter frees only what it holds.
  std::unique_ptr<PATH2AXISPASSREUSE_t, void (*)(PATH2AXISPASSREUSE_t*)> held(
      feature == nullptr ? &heldPasses : nullptr, Path2AxisPassReuseFree);
  do {
    ERR_PASS(LevelBoundaries(run.type, region->trace, feature, level));
    // A level without boundaries gets no passes but still counts, so that the index stays the
    // level's place in the ring.
    if (level->boundaries == nullptr) {
      ++index;
      level = level->next;
      continue;
    }
    ERR_PASS(TahLevelNestFromBoundaries(level));
    // The passes read the nest built just above, so the level cannot skip that step.
    ERR_PASS(Path2AxisProfilePassesReusing(run.progress, run.type, 0, side, cut.traceReversal, run.t * kPassTolFactor,
                                           run.radius, run.stepover, run.passCount, 0.0, 0, cut.stockAllowance,
                                           run.depth.lateralWidth, run.crossings, &cut, run.tool, nullptr, 0, index,
                                           held.get(), level));
    if (run.avoid != nullptr) ERR_PASS(TrimPassesByAvoid(run.t, run.avoid, level));
    ++index;
    level = level->next;
  } while (level != nullptr && level != levels.get());
  // Bridges are set into finished passes, so this waits until the levels have been filled and
  // trimmed.
  if ((cut.bridgeFlags & 0x3) != 0) {
    ERR_PASS(Path2AxisBridgesOnLevels(&cut, run.tool, run.clearanceZ, run.bridgePoints, levels.get()));
    Path2AxisBridgesClearFlag(levels.get());
  }
  *out = levels.release();
  return 0;
}

// The feature places of a run, freed with it.
struct FeatureEntries {
  PATH2AXISFEATUREENTRY_t* list = nullptr;
  ~FeatureEntries() { Path2AxisFeatureEntriesFree(&list); }
};

// Copies of the caller's curves without the avoid regions and start points
// (copied aside), the kept curves keeping copies of their attached traces:
// the bridge points (a plain copy leaves the attachments behind).
int32_t SplitMarkedCopies(TRACELISTNODE_t* regionList, TraceListPtr* curves, TraceListPtr* avoid,
                          TraceListPtr* starts) {
  TRACELISTNODE_t* copy = nullptr;
  // The copy gets its owner before the code is tested, so that a partial copy is freed.
  const int32_t copied = TraceListCopy(regionList, &copy);
  curves->reset(copy);
  ERR_PASS(copied);
  // The two rings are walked side by side, which works because the copy has the same order and
  // length. It has to happen before the marked nodes are split off below.
  TRACELISTNODE_t* given = regionList;
  TRACELISTNODE_t* made = copy;
  do {
    TRACE_t* points = nullptr;
    if ((given->nodeFlags & TMREGTRACE_NODE_MARKED) != 0 && given->trace != nullptr && made->trace != nullptr &&
        TmRegTraceGetAttachedTrace(given->trace, &points) == 0 && points != nullptr) {
      TracePtr pointsCopy;
      ERR_PASS(TraceCopy(points, OwnedOut(pointsCopy)));
      // The points copy is released only after it has been attached; until then an error frees it
      // here.
      ERR_PASS(TraceAttach(made->trace, TRACEATTACH_TRACE, pointsCopy.get()));
      (void)pointsCopy.release();
    }
    given = BsListNext(given);
    made = BsListNext(made);
  } while (given != regionList);
  TRACELISTNODE_t* head = curves->release();
  TRACELISTNODE_t* avoidHead = nullptr;
  TRACELISTNODE_t* startHead = nullptr;
  // The avoid regions leave the list first, then the start points. What stays is the plain curves,
  // which may be nothing at all.
  TaAvoidSplitMarked(&head, &avoidHead);
  TraceStartSplitMarked(&head, &startHead);
  curves->reset(head);
  avoid->reset(avoidHead);
  starts->reset(startHead);
  return 0;
}

// The regions of the run: the features' profile traces (types 52 and 56
// then start in the middle of their longest segment), else the regions
// built of the curves with the kept curves' attached traces as bridge
// points; the marked avoid regions and start points are copied aside
// either way. The caller's list stays as it was.
int32_t ProfileRegions(int32_t type, double t, CUTPARAMS_t* cut, TRACELISTNODE_t* regionList,
                       CMopMachFeatures* features, FeatureEntries* entries, TraceListPtr* regions,
                       TraceListPtr* bridgePoints, TraceListPtr* avoid, TraceListPtr* starts) {
  if (features != nullptr && features->GetCount() > 0) {
    ERR_PASS(Path2AxisFeatureProfileTraces(features, type, t, cut, OwnedOut(*regions), &entries->list));
    // Written into the shared parameters; the driver reads the start mode later when it sets the
    // starts.
    if (type == kChamferType || type == kCornerOffsetType) cut->startMode = 1;
  }
  const bool featureRegions = HasTraces(regions->get());
  // Without curves there are no avoid regions or start points either, so the features have to
  // supply the regions alone.
  if (regionList == nullptr) {
    if (!featureRegions) ERR_RETURN(kNoRegionLeft);
    return 0;
  }
  TraceListPtr userCurves;
  ERR_PASS(SplitMarkedCopies(regionList, &userCurves, avoid, starts));
  // Features take precedence: the plain curves are dropped and only the marked ones split off
  // above are used.
  if (featureRegions) return 0;
  if (userCurves == nullptr) ERR_RETURN(kNoRegionLeft);
  regions->reset();
  ERR_PASS(TmRegTraceBuildRegionsEx(5, t * kRegionTolFactor, userCurves.get(), OwnedOut(*regions),
                                    OwnedOut(*bridgePoints), 1));
  if (!HasTraces(regions->get())) ERR_RETURN(kNoRegionLeft);
  return 0;
}

// The side of the curves' profiles: probed on the part, else by the cut
// direction; feature traces keep theirs. Then stray points and needless
// vertices go.
int32_t OrientRegions(const CUTPARAMS_t& cut, bool features, const PartProbe& probe, TraceListPtr* regions) {
  // Feature traces are not turned, because their levels bring the side of the passes with them.
  if (!features) {
    if (cut.orientToMaterial != 0 && probe.On()) {
      ERR_PASS(TahOrientTracesToMaterial(0, probe.distance, probe.positions.get(), probe.projector.get(),
                                         regions->get()));
    } else {
      ERR_PASS(TraceProfileOrientTraces(cut.cutDirection, regions->get()));
    }
  }
  TRACELISTNODE_t* head = regions->release();
  TraceListRemoveStrayPoints(&head);
  // Removing stray points can empty the list, and an empty list is not handed to the simplifier.
  // The driver checks for that afterwards.
  const int32_t code = head != nullptr ? TraceListSimplify(kCleanTol, nullptr, nullptr, &head) : 0;
  regions->reset(head);
  ERR_PASS(code);
  return 0;
}

// Runs the region profile from the raw input to the finished toolpath. Heights, merging, starts
// and offsets depend on each other, so the steps cannot be swapped freely. An early return frees
// the lists and levels through their owners, and the entry function closes the run.
int32_t ProfileBody(CProgressMonitor* progress, int32_t type, STOCK_t* stock, GEOM_t* part, CVGEOM_t* curves,
                    const MILLTOOL_t* tool, CUTPARAMS_t* cut, ENGRETPARAMS_t* engret,
                    const CLEARANCEPARAMS_t* clearance, MACHCTX_t* context, TRACELISTNODE_t* regionList,
                    CMopMachFeatures* features, PATH2AXISRUN_t* run) {
  if (tool == nullptr || cut == nullptr || engret == nullptr || clearance == nullptr || run->toolpath == nullptr) {
    ERR_RETURN(ERR_BAD_ARGUMENT);
  }
  const bool featureSet = features != nullptr && features->GetCount() > 0;
  if (!HasTraces(regionList) && !featureSet) ERR_RETURN(ERR_BAD_ARGUMENT);
  // A list without usable traces is treated like no list, so that ProfileRegions takes the path
  // for features alone.
  if (!HasTraces(regionList)) regionList = nullptr;
  double t = 0.0;
  ERR_PASS(Path2AxisTolerance(cut, 0, &t));
  ENTRYEXIT_t block{};
  ERR_PASS(PathEntryExitFromParams(kProfileKind, engret, &block));

  FeatureEntries entries;
  TraceListPtr regions, bridgePoints, avoid, starts;
  ERR_PASS(ProfileRegions(type, t, cut, regionList, features, &entries, &regions, &bridgePoints, &avoid, &starts));
  const bool featureRegions = entries.list != nullptr;
  PartProbe probe;
  // The probe is made only when the material side or the part height is asked for, and before the
  // fillets, which may need the side.
  if (cut->orientToMaterial != 0 || cut->followPartOn != 0) ERR_PASS(PartProbeCreate(t, context, &probe));
  if (cut->cornerFilletOn != 0) ERR_PASS(FilletCorners(t, tool, *cut, featureRegions, probe, regions.get()));
  if (avoid != nullptr) {
    TRACELISTNODE_t* avoidHead = avoid.release();
    TRACELISTNODE_t* regionHead = regions.release();
    // Both lists can be replaced while trimming, so both heads go back to their owners before the
    // code is tested.
    const int32_t code = TrimByAvoid(t, tool, *cut, &avoidHead, &regionHead);
    avoid.reset(avoidHead);
    regions.reset(regionHead);
    ERR_PASS(code);
  }
  ProfileDepth depth;
  // Comes before merging, placing and the lateral passes, which take their widths and heights from
  // it.
  ERR_PASS(DepthByType(type, *tool, cut, &depth));
  if (cut->mergeProfilesOn != 0) ERR_PASS(MergeRegions(t, tool, *cut, depth.lateralWidth, OwnedOut(regions)));
  if (starts != nullptr || cut->startMode != 0) {
    // Starts are set after merging, since a merged loop is a new trace with a start of its own.
    ERR_PASS(TraceListForEach(regions.get(), [&](TRACELISTNODE_t* node) -> int32_t {
      if (node->trace != nullptr) ERR_PASS(TraceProfileSetStart(starts.get(), tool->radius, cut->startMode, node->trace));
      return 0;
    }));
  }
  if (!featureRegions) PlaceHeights(*cut, depth.raise, context, regions.get());
  {
    TraceListPtr detached;
    // The attached traces moved with their curves in PlaceHeights, so they are detached only after
    // it. They join the bridge points at their final height.
    ERR_PASS(TmRegTraceDetachAttached(regions.get(), OwnedOut(detached)));
    if (detached != nullptr) {
      TRACELISTNODE_t* head = bridgePoints.release();
      BsListConcat(detached.release(), &head);
      bridgePoints.reset(head);
    }
  }
  int32_t regionFirst = cut->regionFirst;
  // With a single region, finishing a region first is the same as going level by level, so the
  // simpler order is chosen.
  if (regionFirst == 0 && TraceListCount(regions.get()) == 1) regionFirst = 1;
  {
    const TRACESORT_t sort = CutParamsGetTraceSort(cut);
    TRACELISTNODE_t* head = regions.release();
    const int32_t code = TraceSortRegions(t, &sort, 0, &head);
    regions.reset(head);
    ERR_PASS(code);
  }
  const double radius = Path3AxisEffectiveRadius(tool);
  double clearanceZ = 0.0;
  ERR_PASS(Path3AxisClearanceHeight(&run->toolpath->msys, stock, part, radius, curves, clearance, &clearanceZ));
  {
    BOX_t box{};
    ERR_PASS(TraceListGetBox(regions.get(), &box));
    Path3AxisRaiseToClearance(clearance, box.maxZ, &clearanceZ);
  }
  double stepover = 0.0;
  int32_t passCount = 0;
  // The width comes from the derived depth and not directly from the parameters, as a chamfer may
  // have changed it.
  ERR_PASS(Path2AxisProfileLateralPasses(depth.lateralWidth, cut->lateralStep, &stepover, &passCount));
  // Stored in the shared parameters for the output steps that receive them.
  cut->passCount = passCount;
  ArrayPtr crossings;
  ERR_PASS(ArrayCreate(sizeof(TRACECROSS_t), kCrossingBlock, kCrossingBlock, OwnedOut(crossings)));
  ERR_PASS(OrientRegions(*cut, featureRegions, probe, &regions));
  // Cleaning may have removed the last trace, so the regions are checked once more.
  if (!HasTraces(regions.get())) ERR_RETURN(kNoRegionLeft);
  // The offset comes after orienting, because the side of an offset depends on the direction of
  // the trace.
  if (type == kCornerOffsetType) ERR_PASS(OffsetByCorner(t, tool->cornerRadius, progress, OwnedOut(regions)));
  ERR_PASS(WriteCutDirection(cut->cutDirection, run->toolpath));

  // Built only now, when the lists and the array have their final addresses; the record keeps
  // plain pointers to them.
  const RegionRun regionRun{progress, type,   t,           radius,          stepover,   passCount, depth, tool,
                            cut,      crossings.get(), clearanceZ, bridgePoints.get(), avoid.get(), &probe};
  LevelsOwner levels;
  ERR_PASS(PtrArrayCreate(TraceListCount(regions.get()), 0, &levels.array));
  ERR_PASS(TraceListForEach(regions.get(), [&](TRACELISTNODE_t* node) -> int32_t {
    if (node->trace == nullptr || node->trace->first == nullptr) return 0;
    // Asked once per region, so a cancel takes effect before the next one is started.
    ERR_PASS(Path2AxisCheckCancel(progress));
    ZLEVEL_t* made = nullptr;
    ERR_PASS(RegionLevels(regionRun, node, &made));
    if (made == nullptr) return 0;
    const int32_t code = PtrArrayAppend(made, levels.array);
    // Until the array has accepted the ring, nothing else would free it.
    if (code < 0) TahLevelListFree(&made);
    ERR_PASS(code);
    return 0;
  }));
  ERR_PASS(Path2AxisOutputLevels(type, regionFirst, tool, cut, &block, 0, 0, clearanceZ, &levels.array, avoid.get(),
                                 run->toolpath));
  LINKPROJECTOR_t* links = nullptr;
  if (clearance->transferMode == 1) {
    ERR_PASS(Path2AxisLinkProjectorCreate(progress, tool, cut, clearance, part, context, regions.get(), &links));
  }
  // The code is held until the link projector has been freed, so an error in the tail does not
  // leak it.
  const int32_t rc = Path2AxisOutputTail(t, stock, links != nullptr ? links->projector : nullptr, cut, clearance,
                                         clearanceZ, run);
  Path2AxisLinkProjectorFree(&links);
  ERR_PASS(rc);
  return 0;
}

}  // namespace

// Public entry for region profiles. The run opened here is closed by Path2AxisRunEnd with the
// body's code on success and on failure, so errors have to travel back through rc and not return
// early. Without a caller context the body works without the part.
int32_t Path2AxisProfileMachine(CProgressMonitor* progress, int32_t type, int32_t unused, STOCK_t* stock, GEOM_t* part,
                                CVGEOM_t* curves, MILLTOOL_t* tool, CUTPARAMS_t* cutParams,
                                ENGRETPARAMS_t* engageRetract, CLEARANCEPARAMS_t* clearanceParams,
                                MACHCTX_t** callerContext, TRACELISTNODE_t** regions, CMopMachFeatures* features,
                                CLS_t* toolpath) {
  (void)unused;
  PATH2AXISRUN_t run{};
  Path2AxisRunBegin(P2A_PROFILE, progress, engageRetract, callerContext, toolpath, &run);
  MACHCTX_t* context = callerContext != nullptr ? *callerContext : nullptr;
  const int32_t rc = ProfileBody(progress, type, stock, part, curves, tool, cutParams, engageRetract, clearanceParams,
                                 context, regions != nullptr ? *regions : nullptr, features, &run);
  if (rc < 0) ErrorReport(rc, __FILE__, __LINE__);
  return Path2AxisRunEnd(rc, &run);
}

// ---- The feature profile driver ---------------------------------------------------------

namespace {

// Neither 52 nor 56, so LevelsOfRegion goes by the part or by the rough and finish depths for this
// driver.
constexpr int32_t kFeatureProfileType = 61;
constexpr int32_t kFeatureRegionFlags = 1;

// The regions of the curves, else the single hole feature's section circles
// at the feature depth (the side then found on the material).
int32_t FeatureDriverRegions(double t, CUTPARAMS_t* cut, TRACELISTNODE_t* regionList, CMopMachFeatures* features,
                             TraceListPtr* regions) {
  // Curves take precedence over a hole feature.
  if (HasTraces(regionList)) {
    ERR_PASS(TmRegTraceBuildRegions(kFeatureRegionFlags, t * kRegionTolFactor, regionList, OwnedOut(*regions)));
    if (!HasTraces(regions->get())) ERR_RETURN(kNoRegionLeft);
    return 0;
  }
  // The caller has already made sure that there is a single hole feature when the curves are
  // missing.
  CMopMachFeature* link = features->GetSingleFeature();
  CMachHoleFeature* hole = features->GetSingleHoleFeature();
  // Changes the shared parameters, so the driver has to make its probe after this call.
  cut->orientToMaterial = 1;
  if (link != nullptr) regions->reset(hole->GetSectionTraces(&link->frame, cut->profileFeatureDepth));
  if (!HasTraces(regions->get())) ERR_RETURN(ERR_FAILED);
  return 0;
}

// One level of the feature driver: the lateral counts (the finish joins the
// roughing above the last level with finish-at-last-level), the region
// trace as the level's boundary and its passes. With finish-after-all-levels
// the finish passes go on a level of their own at the same height, appended
// to *finishing: the output writes only the levels' own nests, so they are
// cut after all the region's levels with their entry and exit moves.
int32_t FeatureLevelPasses(const RegionRun& run, const TRACE_t* trace, int32_t index, bool last, ZLEVEL_t* level,
                           ZLEVEL_t** finishing) {
  const CUTPARAMS_t& cut = *run.cut;
  PROFILELATERAL_t lateral{};
  // With finish-at-last-level, the levels above the last spread the finish width over their rough
  // steps. The last level keeps separate finish passes.
  ERR_PASS(Path2AxisFeatureLateralPasses(cut.finishAtLastLevel != 0 && !last ? 1 : 0, cut.roughWidth, cut.roughStep,
                                         cut.finishWidth, cut.finishStep, &lateral));
  auto passes = [&](ZLEVEL_t* on, double step, int32_t count, double finishStep, int32_t finishCount,
                    double extra) -> int32_t {
    // Boundaries, nest and passes build on each other in this order, for the level itself as well
    // as for an added finishing level.
    ERR_PASS(LevelBoundaries(kFeatureProfileType, trace, nullptr, on));
    ERR_PASS(TahLevelNestFromBoundaries(on));
    ERR_PASS(Path2AxisProfilePasses(run.progress, kFeatureProfileType, 0, 1, cut.traceReversal, 0, 0,
                                    run.t * kPassTolFactor, run.radius, step, count, finishStep, finishCount, extra,
                                    cut.compensationValue, run.crossings, &cut, run.tool, nullptr, nullptr, nullptr,
                                    cut.startMode, index, on));
    return 0;
  };
  // Finish-at-last-level overrides finish-after-all-levels: when both are set, roughing and
  // finishing share the level's own nest.
  if (cut.finishAfterAllLevels == 0 || cut.finishAtLastLevel != 0) {
    ERR_PASS(passes(level, lateral.roughStep, lateral.roughCount, lateral.finishStep, lateral.finishCount,
                    cut.stockAllowance));
    return 0;
  }
  // What the roughing leaves for the later finish, plus the allowance. With 3 finish passes, a
  // step of 1 and an allowance of 0.5, it is kept 3.5 away.
  const double finishWidth = lateral.finishCount * lateral.finishStep + cut.stockAllowance;
  ERR_PASS(passes(level, lateral.roughStep, lateral.roughCount, 0.0, 0, finishWidth));
  // Without finish passes no extra level is made, which would otherwise be an empty one in the
  // output.
  if (lateral.finishCount == 0) return 0;
  ZLEVEL_t* made = nullptr;
  ERR_PASS(TahLevelCreate(level->z, &made));
  // Listed before it is filled, so the caller's list frees it if the passes fail.
  TahLevelListAppend(made, finishing);
  ERR_PASS(passes(made, lateral.finishStep, lateral.finishCount, 0.0, 0, cut.stockAllowance));
  return 0;
}

// Fills the levels of a region from the top down and collects the separate finishing levels on the
// side. Either list is freed by its owner when a level fails.
int32_t FeatureRegionLevels(const RegionRun& run, TRACE_t* trace, ZLEVEL_t** out) {
  ZLEVEL_t* made = nullptr;
  int32_t side = 1;
  const int32_t code = LevelsOfRegion(run, trace, nullptr, &side, &made);
  std::unique_ptr<ZLEVEL_t, void (*)(ZLEVEL_t*)> levels(made, [](ZLEVEL_t* l) { TahLevelListFree(&l); });
  ERR_PASS(code);
  std::unique_ptr<ZLEVEL_t, void (*)(ZLEVEL_t*)> finishing(nullptr, [](ZLEVEL_t* l) { TahLevelListFree(&l); });
  const int32_t count = TahLevelListCount(levels.get());
  ZLEVEL_t* level = levels.get();
  for (int32_t index = 0; index < count; ++index, level = level->next) {
    // The list is lent out as a raw head and taken back before the code is tested, since the call
    // may add a level and then fail.
    ZLEVEL_t* finish = finishing.release();
    const int32_t passes = FeatureLevelPasses(run, trace, index, index == count - 1, level, &finish);
    finishing.reset(finish);
    ERR_PASS(passes);
  }
  ZLEVEL_t* head = levels.release();
  // Appended behind the last roughing level, which puts the finishing after the whole region has
  // been roughed.
  TahLevelListConcat(finishing.release(), &head);
  *out = head;
  return 0;
}

// Runs the feature profile with the same stages as ProfileBody, but without avoid regions, start
// points, bridges or a corner offset. The pass counts are worked out per level here, from the
// rough and finish widths.
int32_t ProfileFeatureBody(CProgressMonitor* progress, STOCK_t* stock, GEOM_t* part, CVGEOM_t* curves,
                           const MILLTOOL_t* tool, CUTPARAMS_t* cut, ENGRETPARAMS_t* engret,
                           const CLEARANCEPARAMS_t* clearance, MACHCTX_t* context, TRACELISTNODE_t* regionList,
                           CMopMachFeatures* features, PATH2AXISRUN_t* run) {
  if (tool == nullptr || cut == nullptr || engret == nullptr || clearance == nullptr || run->toolpath == nullptr) {
    ERR_RETURN(ERR_BAD_ARGUMENT);
  }
  const bool hole = features != nullptr && features->GetSingleHoleFeature() != nullptr;
  // Either usable curves or exactly one hole feature has to be given. FeatureDriverRegions relies
  // on this test.
  if (!HasTraces(regionList) && !hole) ERR_RETURN(ERR_BAD_ARGUMENT);
  double t = 0.0;
  ERR_PASS(Path2AxisTolerance(cut, 0, &t));
  ENTRYEXIT_t block{};
  ERR_PASS(PathEntryExitFromParams(kProfileKind, engret, &block));

  TraceListPtr regions;
  ERR_PASS(FeatureDriverRegions(t, cut, regionList, features, &regions));
  // The total depth is the raise for this driver. It has to come before the clearance height is
  // compared with the regions' top.
  PlaceHeights(*cut, cut->totalDepth, context, regions.get());
  int32_t regionFirst = cut->regionFirst;
  if (regionFirst == 0 && TraceListCount(regions.get()) == 1) regionFirst = 1;
  {
    const TRACESORT_t sort = CutParamsGetTraceSort(cut);
    TRACELISTNODE_t* head = regions.release();
    const int32_t code = TraceSortRegions(t, &sort, 0, &head);
    regions.reset(head);
    ERR_PASS(code);
  }
  const double radius = Path3AxisEffectiveRadius(tool);
  double clearanceZ = 0.0;
  ERR_PASS(Path3AxisClearanceHeight(&run->toolpath->msys, stock, part, radius, curves, clearance, &clearanceZ));
  {
    // Above the regions' top by the tool's radius when that top reaches it.
    BOX_t box{};
    ERR_PASS(TraceListGetBox(regions.get(), &box));
    // With a clearance height of 10 and a radius of 5, a region top of 12 lifts it to 17, while a
    // top of 8 leaves it at 10.
    if (box.maxZ > clearanceZ) clearanceZ = box.maxZ + radius;
  }
  ArrayPtr crossings;
  ERR_PASS(ArrayCreate(sizeof(TRACECROSS_t), kCrossingBlock, kCrossingBlock, OwnedOut(crossings)));
  PartProbe probe;
  // Stands after FeatureDriverRegions, which switches the material side on for a hole feature.
  if (cut->orientToMaterial != 0 || cut->followPartOn != 0) ERR_PASS(PartProbeCreate(t, context, &probe));
  // If there is no context to probe with, the cut direction decides the side, even for a hole.
  if (cut->orientToMaterial != 0 && probe.On()) {
    ERR_PASS(TahOrientTracesToMaterial(0, probe.distance, probe.positions.get(), probe.projector.get(), regions.get()));
  } else {
    ERR_PASS(TraceProfileOrientTraces(cut->cutDirection, regions.get()));
  }
  ERR_PASS(WriteCutDirection(cut->cutDirection, run->toolpath));

  // The stepover, the pass count and the depths stay 0 because this driver does not read them from
  // here.
  const RegionRun regionRun{progress, kFeatureProfileType, t, radius, 0.0, 0, ProfileDepth{}, tool, cut,
                            crossings.get(), clearanceZ, nullptr, nullptr, &probe};
  LevelsOwner levels;
  ERR_PASS(PtrArrayCreate(TraceListCount(regions.get()), 0, &levels.array));
  ERR_PASS(TraceListForEach(regions.get(), [&](TRACELISTNODE_t* node) -> int32_t {
    if (node->trace == nullptr || node->trace->first == nullptr) return 0;
    ERR_PASS(Path2AxisCheckCancel(progress));
    ZLEVEL_t* made = nullptr;
    ERR_PASS(FeatureRegionLevels(regionRun, node->trace, &made));
    if (made == nullptr) return 0;
    const int32_t code = PtrArrayAppend(made, levels.array);
    // The ring is still owned here when the append fails, so it has to be freed before returning.
    if (code < 0) TahLevelListFree(&made);
    ERR_PASS(code);
    return 0;
  }));
  ERR_PASS(Path2AxisOutputLevels(kFeatureProfileType, regionFirst, tool, cut, &block, 0, 0, clearanceZ,
                                 &levels.array, nullptr, run->toolpath));
  LINKPROJECTOR_t* links = nullptr;
  if (clearance->transferMode == 1) {
    ERR_PASS(Path2AxisLinkProjectorCreate(progress, tool, cut, clearance, part, context, regions.get(), &links));
  }
  // As in the region driver, the links are freed before the code of the tail is tested.
  const int32_t rc = Path2AxisOutputTail(t, stock, links != nullptr ? links->projector : nullptr, cut, clearance,
                                         clearanceZ, run);
  Path2AxisLinkProjectorFree(&links);
  ERR_PASS(rc);
  return 0;
}

}  // namespace

// Public entry for feature profiles, bracketed by the same begin and end of a run as the region
// entry. The regions come as a plain list head, so the caller's own pointer cannot change.
int32_t Path2AxisProfileMachineFeature(CProgressMonitor* progress, int32_t unused, STOCK_t* stock, GEOM_t* part,
                                       CVGEOM_t* curves, MILLTOOL_t* tool, CUTPARAMS_t* cutParams,
                                       ENGRETPARAMS_t* engageRetract, CLEARANCEPARAMS_t* clearanceParams,
                                       MACHCTX_t** callerContext, TRACELISTNODE_t* regions,
                                       CMopMachFeatures* features, CLS_t* toolpath) {
  (void)unused;
  PATH2AXISRUN_t run{};
  Path2AxisRunBegin(P2A_PROFILE_FEATURE, progress, engageRetract, callerContext, toolpath, &run);
  MACHCTX_t* context = callerContext != nullptr ? *callerContext : nullptr;
  const int32_t rc = ProfileFeatureBody(progress, stock, part, curves, tool, cutParams, engageRetract,
                                        clearanceParams, context, regions, features, &run);
  if (rc < 0) ErrorReport(rc, __FILE__, __LINE__);
  return Path2AxisRunEnd(rc, &run);
}
