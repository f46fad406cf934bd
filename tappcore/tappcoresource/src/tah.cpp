/*
 * Works out the Z heights at which a part is cut and traces closed outlines at those heights over
 * a height buffer. Heights gather in a plain array of doubles from depth ranges, user entries,
 * flat faces or a probed bottom, are put in top-down order, and become a circular list of levels.
 * The contour tracing walks that list from its head and relies on the falling order, both to stop
 * early and to keep cells marked as finished. Between these two stages stand helpers that copy,
 * cut, reorient and restart traces held as rings of vertices. Results are mostly built in a local
 * owner and handed to the caller once the steps that can fail are done, so an error return frees
 * partial work.
 */
#include "tah.h"

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstdlib>
#include <vector>

#include "alloc.h"
#include "box.h"
#include "gbuff.h"
#include "gbufftrace.h"
#include "pathoutput.h"
#include "progress.h"
#include "traceclean.h"
#include "tracerestart.h"
#include "error.h"
#include "gbuffscan2d.h"
#include "geom.h"
#include "mathutil.h"
#include "mesh.h"
#include "mtool.h"
#include "meshborder.h"
#include "ring.h"
#include "traceclosest.h"
#include "tracejoin.h"
#include "tracemeasure.h"
#include "tracepolyline.h"
#include "traceseg.h"
#include "proj.h"
#include "tpos.h"

namespace {

// Heights collect in an array of doubles grown 25 at a time.
constexpr int32_t kHeightsCapacity = 25;
// Island tops and trace start heights closer than this are one level.
constexpr double kRegionLevelMerge = 0.001;
// A position this close to its segment's start lies on the start vertex.
constexpr double kParamAtStart = 1e-14;
// Heights of the stepping compare within this of each other.
constexpr double kStepCoincide = 1e-14;

using ZLevelPtr = Owned<ZLEVEL_t, TahLevelListFree>;

// The array must hold doubles; neither this accessor nor HeightSlot checks the index against
// count.
double HeightAt(const ARRAY_t* heights, int32_t index) { return static_cast<const double*>(heights->data)[index]; }
// The pointer goes straight into the array's storage, so it is for immediate use: an append may
// move the data.
double* HeightSlot(ARRAY_t* heights, int32_t index) { return static_cast<double*>(heights->data) + index; }

// Index of the first height within tol of z (|h - z| < tol), -1 when none.
int32_t FindHeight(const ARRAY_t* heights, double z, double tol) {
  // The search runs in array order and takes the first match, not the nearest. With heights 5.0
  // and 5.4, z 5.3 and tol 0.5, index 0 is returned although 5.4 is closer.
  for (int32_t i = 0; i < heights->count; ++i) {
    if (std::fabs(HeightAt(heights, i) - z) < tol) return i;
  }
  return -1;
}

[[nodiscard]] int32_t AppendHeight(double z, ARRAY_t* heights) {
  ERR_PASS(ArrayAppend(&z, heights));
  return 0;
}

// The first height of a cluster wins and later near ones are dropped, so the result depends on the
// order of arrival. With tol 0.001, the sequence 5.0, 5.0008, 5.0016 keeps 5.0 and 5.0016, because
// the comparison is with kept heights alone.
[[nodiscard]] int32_t AppendHeightUnlessNear(double z, double tol, ARRAY_t* heights) {
  if (FindHeight(heights, z, tol) >= 0) return 0;
  return AppendHeight(z, heights);
}

[[nodiscard]] int32_t CreateHeights(ArrayPtr* heights) {
  ARRAY_t* array = nullptr;
  ERR_PASS(ArrayCreate(sizeof(double), kHeightsCapacity, kHeightsCapacity, &array));
  heights->reset(array);
  return 0;
}

// The range count rule. Rejects counts that are not finite or too many.
[[nodiscard]] int32_t RangeCount(double depth, double step, bool singleWithinLift, int32_t* count, double* used) {
  *count = 0;
  *used = 0.0;
  // A step of zero means the range is not cut. The early return also keeps the division below away
  // from a zero divisor.
  if (step == 0.0) return 0;
  // When depth and step agree within the lift, the range is one pass of the full depth. Without
  // this a depth a hair over the step would round up to two passes of half the height.
  if (singleWithinLift && std::fabs(depth - step) <= TAH_LEVEL_LIFT) {
    *count = 1;
    *used = depth;
    return 0;
  }
  // Rounding up and then dividing the depth evenly keeps the used step from exceeding the
  // requested one. Depth 10 with step 3 gives ceil(3.33) = 4 levels of 2.5.
  const double levels = std::ceil(depth / step);
  // This has to come before the cast: converting a NaN, an infinity or a value too large for
  // int32_t is undefined. It also bounds the loops that run over the count.
  if (!std::isfinite(levels) || levels > TAH_MAX_LEVELS) ERR_RETURN(ERR_BAD_ARGUMENT);
  *count = static_cast<int32_t>(levels);
  // A depth of zero gives count 0, and the used step then stays 0 instead of becoming 0 / 0.
  if (*count != 0) *used = depth / *count;
  return 0;
}

// Sorts the heights top down and appends their levels to *levels.
[[nodiscard]] int32_t SortAndAppend(ARRAY_t* heights, ZLEVEL_t** levels) {
  // The sort covers the new heights alone. Levels already in *levels keep their place ahead of
  // them, so the joined list runs top down just when the caller's part lies above.
  ERR_PASS(ArraySort(heights, TahCompareLevelsDescending));
  ERR_PASS(TahLevelListAppendHeights(heights, levels));
  return 0;
}

// Empties a level but leaves its node, its z and its links alone, so the caller decides whether
// the node is freed, as in TahLevelListFree, or kept, as in TahLevelListClear.
void FreeLevelContents(ZLEVEL_t* level) {
  (void)TraceListFree(&level->boundaries);
  (void)TraceListFree(&level->extraTraces);
  (void)TraceListFree(&level->altBoundaries);
  (void)TraceNestListRelease(&level->nest);
  // Sublevels are lists of the same kind, so this recurses through TahLevelListFree, one round per
  // nesting depth. That call also sets the pointer to null, which lets a cleared level be cleared
  // or freed again.
  TahLevelListFree(&level->subLevels);
}

// Start z of a trace; false when it cannot be read.
bool StartZ(const TRACE_t* trace, double* z) {
  POINT3_t start{};
  // On false *z is left untouched, so callers must test the result before they use the height.
  if (trace == nullptr || TraceGetEnds(0, trace, &start, nullptr) < 0) return false;
  *z = start.z;
  return true;
}

// Walks a nest whose generations alternate between regions and the islands inside them. Just the
// island start heights are collected; an island's children are regions again and go through the
// recursion. An island whose start cannot be read is passed over together with what lies inside
// it.
[[nodiscard]] int32_t CollectIslandLevels(TRACENEST_t* regions, ARRAY_t* heights) {
  if (regions == nullptr) return 0;
  TRACENEST_t* region = regions;
  do {
    TRACENEST_t* island = region->children;
    if (island != nullptr) {
      do {
        double z = 0.0;
        if (StartZ(island->trace, &z)) {
          ERR_PASS(AppendHeightUnlessNear(z, kRegionLevelMerge, heights));
          ERR_PASS(CollectIslandLevels(island->children, heights));
        }
        // The sibling lists are circular, so the walk ends on coming back to the head rather than
        // on null.
        island = BsListNext(island);
      } while (island != region->children);
    }
    region = BsListNext(region);
  } while (region != regions);
  return 0;
}

// Makes an empty ring for vertex records that carries over the attribute of the given trace and
// none of its vertices.
[[nodiscard]] int32_t NewVertexTrace(const TRACE_t* like, TracePtr* trace) {
  RING_t* ring = nullptr;
  ERR_PASS(RingCreate(sizeof(TRACEVERTEX_t), &ring));
  ring->attribute = like->attribute;
  trace->reset(ring);
  return 0;
}

[[nodiscard]] int32_t AppendVertex(const TRACEVERTEX_t& vertex, RING_t* trace) {
  ERR_PASS(RingAppend(trace, &vertex));
  return 0;
}

[[nodiscard]] int32_t AppendTraceTo(TracePtr* trace, TRACELISTNODE_t** list) {
  // Ownership passes to the list after the append has succeeded; on failure the caller's owner
  // still frees the trace. Afterwards *trace is null, which TahTraceRunsWithFlag uses as the sign
  // that no run is open.
  ERR_PASS(TraceListAppendTrace(trace->get(), list));
  (void)trace->release();
  return 0;
}

// A copy of the vertex record of node moved to the position's point.
TRACEVERTEX_t VertexAt(const RINGNODE_t* node, const TRACEPOS_t& position) {
  // Starting from the whole record keeps the flags, tags and other fields of the segment's start
  // vertex; the coordinates alone come from the position.
  TRACEVERTEX_t vertex = *TraceNodeVertex(node);
  vertex.x = position.x;
  vertex.y = position.y;
  vertex.z = position.z;
  return vertex;
}

// The trace from a forward to b (see TahTraceBetweenPositions).
[[nodiscard]] int32_t PieceForward(const TRACE_t* trace, const TRACEPOS_t& a, const TRACEPOS_t& b, TracePtr* piece) {
  if (a.node == nullptr || b.node == nullptr) ERR_RETURN(ERR_BAD_ARGUMENT);
  TracePtr out;
  ERR_PASS(NewVertexTrace(trace, &out));
  ERR_PASS(AppendVertex(VertexAt(a.node, a), out.get()));
  // With both positions on one segment no vertex is copied in between, and the piece is just the
  // two points. Otherwise, with a on the segment after v1 and b on the one after v3, the piece is
  // a, v2, v3, b.
  if (a.node != b.node) {
    const int32_t count = RingCount(trace);
    // Across the seam of a closed trace the closing repeat is passed over:
    // the first vertex, at the same place, follows it.
    const RINGNODE_t* closing = TraceIsClosed(trace) != 0 ? BsListPrev(trace->first) : nullptr;
    const RINGNODE_t* node = a.node;
    int32_t steps = 0;
    do {
      node = BsListNext(node);
      // The step count is the sole way out when b's node belongs to another ring, since the loop
      // would otherwise circle without end.
      if (++steps > count) ERR_RETURN(ERR_BAD_ARGUMENT);  // b's node is not on the trace
      // In a do loop, continue still evaluates the condition, so the walk goes on with the next
      // node. The closing vertex is kept when it is b's own node, as it is then the end of the
      // walk.
      if (node == closing && node != b.node) continue;
      ERR_PASS(AppendVertex(*TraceNodeVertex(node), out.get()));
    } while (node != b.node);
  }
  ERR_PASS(AppendVertex(VertexAt(b.node, b), out.get()));
  *piece = std::move(out);
  return 0;
}

}  // namespace

// Has the shape of a C sort callback. Returning -1 for the larger value puts high levels first,
// the order that the contour tracing depends on.
int TahCompareLevelsDescending(const void* a, const void* b) {
  const double first = *static_cast<const double*>(a);
  const double second = *static_cast<const double*>(b);
  if (first > second) return -1;
  if (first < second) return 1;
  return 0;
}

// The new level is linked to itself, which makes it a valid circular list of one that can be
// joined to another without special cases. Zeroed memory leaves its trace lists, nest and
// sublevels empty. The caller owns it.
int32_t TahLevelCreate(double z, ZLEVEL_t** level) {
  if (level == nullptr) ERR_RETURN(ERR_BAD_ARGUMENT);
  auto* made = static_cast<ZLEVEL_t*>(AllocZeroed(1, sizeof(ZLEVEL_t)));
  if (made == nullptr) ERR_RETURN(ERR_OUT_OF_MEMORY);
  made->next = made;
  made->prev = made;
  made->z = z;
  *level = made;
  return 0;
}

// The level should be a ring of its own. If it is still linked to others, the whole ring it
// belongs to comes along, because the work is done by TahLevelListConcat.
void TahLevelListAppend(ZLEVEL_t* level, ZLEVEL_t** levels) {
  if (level == nullptr || levels == nullptr) return;
  TahLevelListConcat(level, levels);
}

// Joins two separate rings without walking them, since the node before a head is the tail. The
// head of *levels stays the head. With A B and C D the four link changes give A B C D, and A's
// prev becomes D. An empty target simply takes over the list.
void TahLevelListConcat(ZLEVEL_t* list, ZLEVEL_t** levels) {
  if (list == nullptr || levels == nullptr) return;
  if (*levels == nullptr) {
    *levels = list;
    return;
  }
  // Both tails are read before any link changes, because the assignments below overwrite the prev
  // fields they come from.
  ZLEVEL_t* first = *levels;
  ZLEVEL_t* last = first->prev;
  ZLEVEL_t* listLast = list->prev;
  last->next = list;
  list->prev = last;
  listLast->next = first;
  first->prev = listLast;
}

// Unlinks without freeing; the caller owns the level afterwards. The level must belong to the ring
// of *levels, which is not checked.
void TahLevelListRemove(ZLEVEL_t* level, ZLEVEL_t** levels) {
  if (level == nullptr || levels == nullptr || *levels == nullptr) return;
  // A level alone in its ring has no neighbours to relink. The head is cleared just when it is
  // this very level, so an unrelated single level leaves the list as it was.
  if (level->next == level) {
    if (*levels == level) *levels = nullptr;
    return;
  }
  // The head moves on before the links are cut, so *levels goes on pointing into the remaining
  // ring.
  if (*levels == level) *levels = level->next;
  level->prev->next = level->next;
  level->next->prev = level->prev;
  // Linking the level to itself makes it a list of one again, ready for TahLevelListAppend.
  level->next = level;
  level->prev = level;
}

int32_t TahLevelListCount(const ZLEVEL_t* levels) {
  if (levels == nullptr) return 0;
  int32_t count = 0;
  const ZLEVEL_t* level = levels;
  do {
    ++count;
    level = level->next;
  } while (level != levels);
  return count;
}

int32_t TahLevelListAppendHeights(const ARRAY_t* heights, ZLEVEL_t** levels) {
  if (heights == nullptr || levels == nullptr) ERR_RETURN(ERR_BAD_ARGUMENT);
  // The new levels are gathered in a list of their own and joined to *levels at the end, so a
  // failed allocation halfway leaves the caller's list unchanged and frees the levels made so far.
  ZLevelPtr made;
  for (int32_t i = 0; i < heights->count; ++i) {
    ZLEVEL_t* level = nullptr;
    ERR_PASS(TahLevelCreate(HeightAt(heights, i), &level));
    // The append needs the address of a plain head pointer, so the owner lets go of the list for
    // the call and takes it back right after; nothing between the two can return.
    ZLEVEL_t* list = made.release();
    TahLevelListAppend(level, &list);
    made.reset(list);
  }
  TahLevelListConcat(made.release(), levels);
  return 0;
}

// Cuts two depth ranges stacked below top and merges the user heights into the result. With top 0,
// depth1 10, step1 4, depth2 1 and step2 0.5, the heights are -3.33, -6.67, -10, -10.5 and -11.
// The lift is written back into userLevels, so passing the same array again would lift it twice.
int32_t TahCutLevels(double userLift, double top, double depth1, double step1, double depth2, double step2,
                     ARRAY_t* userLevels, ZLEVEL_t** levels) {
  if (levels == nullptr) ERR_RETURN(ERR_BAD_ARGUMENT);
  int32_t count1 = 0, count2 = 0;
  double used1 = 0.0, used2 = 0.0;
  ERR_PASS(RangeCount(depth1, step1, true, &count1, &used1));
  ERR_PASS(RangeCount(depth2, step2, true, &count2, &used2));
  ArrayPtr heights;
  ERR_PASS(CreateHeights(&heights));
  // One running z serves both ranges, so the second starts where the first ended. The top itself
  // is a level just when neither range is cut.
  double z = top;
  if (count1 == 0 && count2 == 0) {
    ERR_PASS(AppendHeight(top, heights.get()));
  } else {
    for (int32_t k = 0; k < count1; ++k) {
      z -= used1;
      ERR_PASS(AppendHeight(z, heights.get()));
    }
    for (int32_t k = 0; k < count2; ++k) {
      z -= used2;
      ERR_PASS(AppendHeight(z, heights.get()));
    }
  }
  for (int32_t i = 0; userLevels != nullptr && i < userLevels->count; ++i) {
    double* user = HeightSlot(userLevels, i);
    // The comparison uses the user height before its lift, as the computed heights are not lifted
    // either. A match moves the computed height to the lifted value instead of adding a second
    // level: -5 with lift 0.2 turns a computed -5 into -4.8. With a lift of zero the computed
    // height stays as it is.
    const int32_t match = FindHeight(heights.get(), *user, TAH_LEVEL_TOL);
    if (match < 0) {
      *user += userLift;
      ERR_PASS(AppendHeight(*user, heights.get()));
    } else if (userLift != 0.0) {
      *user += userLift;
      *HeightSlot(heights.get(), match) = *user;
    }
  }
  ERR_PASS(SortAndAppend(heights.get(), levels));
  return 0;
}

// Like TahCutLevels, but with a floor that stops the stepping and filters the user heights. The
// two ranges meet the floor differently: the first puts a last level on it, the second just ends
// above it.
int32_t TahCutLevelsAboveFloor(double userLift, double top, double depth1, double step1, double depth2, double step2,
                               double floor, ARRAY_t* userLevels, ZLEVEL_t** levels) {
  if (levels == nullptr) ERR_RETURN(ERR_BAD_ARGUMENT);
  int32_t count1 = 0, count2 = 0;
  double used1 = 0.0, used2 = 0.0;
  // Here a depth nearly equal to its step gets no special treatment, unlike in TahCutLevels; a
  // depth slightly larger than the step is cut in two.
  ERR_PASS(RangeCount(depth1, step1, false, &count1, &used1));
  ERR_PASS(RangeCount(depth2, step2, false, &count2, &used2));
  ArrayPtr heights;
  ERR_PASS(CreateHeights(&heights));
  double z = top;
  if (count1 == 0 && count2 == 0) {
    ERR_PASS(AppendHeight(top, heights.get()));
  } else {
    for (int32_t k = 0; k < count1; ++k) {
      z -= used1;
      // With top 0, floor -5 and steps of 3, the heights are -3 and then -5 in place of -6, after
      // which the range ends.
      if (z < floor) {
        z = floor;
        ERR_PASS(AppendHeight(z, heights.get()));
        break;
      }
      ERR_PASS(AppendHeight(z, heights.get()));
    }
    for (int32_t k = 0; k < count2; ++k) {
      // The exact comparison works because the first range assigns floor itself to z when it is
      // cut short. Nothing more may be cut from there.
      if (z == floor) break;
      z -= used2;
      if (z < floor) break;
      ERR_PASS(AppendHeight(z, heights.get()));
    }
  }
  for (int32_t i = 0; userLevels != nullptr && i < userLevels->count; ++i) {
    double* user = HeightSlot(userLevels, i);
    const int32_t match = FindHeight(heights.get(), *user, TAH_LEVEL_TOL);
    *user += userLift;
    // The height in userLevels has been lifted by now even when it is skipped here, and a computed
    // height that matched it stays in the list unlifted.
    if (*user < floor) continue;
    if (match >= 0) {
      *HeightSlot(heights.get(), match) = *user;
    } else {
      ERR_PASS(AppendHeight(*user, heights.get()));
    }
  }
  // This happens when the first range is not cut, the first step of the second already passes the
  // floor, and no user height is left. The caller still gets one level, on the floor.
  if (heights->count == 0) ERR_PASS(AppendHeight(floor, heights.get()));
  ERR_PASS(SortAndAppend(heights.get(), levels));
  return 0;
}

// Frees the levels with their contents and sublevels. The caller's pointer is set to null first,
// so it does not point at freed levels.
void TahLevelListFree(ZLEVEL_t** levels) {
  if (levels == nullptr || *levels == nullptr) return;
  ZLEVEL_t* list = *levels;
  *levels = nullptr;
  ZLEVEL_t* level = list;
  do {
    // The link has to be read before the node is freed.
    ZLEVEL_t* next = level->next;
    FreeLevelContents(level);
    AllocFree(level);
    level = next;
  } while (level != list);
}

// Releases what the levels hold but keeps the levels, their heights and their order, so that the
// same list can be filled again.
void TahLevelListClear(ZLEVEL_t* levels) {
  if (levels == nullptr) return;
  ZLEVEL_t* level = levels;
  do {
    FreeLevelContents(level);
    level = level->next;
  } while (level != levels);
}

// Frees the empty levels that come after the first one with boundaries. Empty levels ahead of it
// stay, as the head is passed by value and must remain valid for the caller. In the list A empty,
// B empty, C full, D empty, E full, just D goes. A list without boundaries is left unchanged.
void TahLevelListPruneEmpty(ZLEVEL_t* levels) {
  if (levels == nullptr) return;
  // The walk is bounded by the count: a list without boundaries has no first
  // level with boundaries to stop at.
  const int32_t count = TahLevelListCount(levels);
  ZLEVEL_t* firstWithBoundaries = levels;
  int32_t index = 0;
  while (index < count && firstWithBoundaries->boundaries == nullptr) {
    firstWithBoundaries = firstWithBoundaries->next;
    ++index;
  }
  if (index == count) return;
  ZLEVEL_t* level = firstWithBoundaries->next;
  // Stopping at the head, which is never examined for removal here, is what keeps the caller's
  // pointer good.
  while (level != levels) {
    ZLEVEL_t* next = level->next;
    if (level->boundaries == nullptr) {
      // TahLevelListRemove wants a head it may move. A local copy is enough, since the level
      // removed is not the head.
      ZLEVEL_t* head = levels;
      TahLevelListRemove(level, &head);
      FreeLevelContents(level);
      AllocFree(level);
    }
    level = next;
  }
}

// Fills heights with the levels from below top down to bottom, the last one lying on bottom. User
// heights strictly between them are worked in, and stepping starts afresh from each one taken.
// They must come sorted top down: once a lower one is taken, a higher one after it no longer
// passes the test against z.
int32_t TahStepLevels(double top, double bottom, double step, const ARRAY_t* userLevels, ARRAY_t* heights) {
  if (heights == nullptr) ERR_RETURN(ERR_BAD_ARGUMENT);
  const bool haveUser = userLevels != nullptr && userLevels->count > 0;
  if (top > bottom + TAH_LEVEL_TOL) {
    // A step not above 0 would never reach the bottom.
    const double steps = (top - bottom) / step;
    if (!(step > 0.0) || !std::isfinite(steps) || steps > TAH_MAX_LEVELS) ERR_RETURN(ERR_BAD_ARGUMENT);
  }
  // Earlier content is dropped, so `before` is 0 and a failure leaves the array empty rather than
  // half filled.
  ArrayClear(heights);
  // Without user heights the step is shrunk so that whole steps fill the depth. From 10 to 0 with
  // step 3, e is 3.33, n becomes 4 and the step 2.5, giving 7.5, 5, 2.5 and 0. With user heights
  // the step stays as given.
  if (!haveUser && top > bottom && step > 0.0) {
    const double e = (top - bottom) / step;
    double n = std::trunc(e);
    // A quotient that exceeds a whole number by rounding noise alone must not cost an extra level.
    if (e - n > kStepCoincide) n += 1.0;
    step = (top - bottom) / n;
  }
  const int32_t before = heights->count;
  auto fail = [&](int32_t code) {
    (void)ArrayTruncate(heights, before);
    return code;
  };
  // With no depth and no step there is one level, at top. The general loop would not run in this
  // case.
  if (std::fabs(bottom - top) <= kStepCoincide && std::fabs(step) <= kStepCoincide) {
    const int32_t status = AppendHeight(top, heights);
    if (status < 0) return fail(status);
    return 0;
  }
  double z = top;
  while (z > bottom + TAH_LEVEL_TOL) {
    const double next = z - step;
    bool taken = false;
    for (int32_t i = 0; haveUser && i < userLevels->count; ++i) {
      const double user = HeightAt(userLevels, i);
      // The window lies below the current z and more than the tolerance above both the next
      // regular level and the bottom, so no near-double of those arises. From 10 to 0 with step 3
      // and a user height of 6, the result is 7, 6, 3, 0.
      if (z > user && user > next + TAH_LEVEL_TOL && user > bottom + TAH_LEVEL_TOL) {
        const int32_t status = AppendHeight(user, heights);
        if (status < 0) return fail(status);
        z = user;
        taken = true;
      }
    }
    // `next` was measured from the old z, so it has to be worked out again from the user height
    // just taken.
    if (taken) continue;
    // A step that would pass the bottom is not taken; the append after the loop closes the
    // remaining short distance.
    if (next <= bottom - TAH_LEVEL_TOL) break;
    // Snapping to bottom removes the drift of repeated subtraction, so the last height is exact
    // and the loop ends without a second level next to it.
    z = std::fabs(next - bottom) <= TAH_LEVEL_TOL ? bottom : next;
    const int32_t status = AppendHeight(z, heights);
    if (status < 0) return fail(status);
  }
  if (z > bottom + TAH_LEVEL_TOL) {
    const int32_t status = AppendHeight(bottom, heights);
    if (status < 0) return fail(status);
  }
  // Reached when top lies no more than the tolerance above bottom, so that no step was made. The
  // user heights are then taken as they are, without the window test; failing those, bottom is the
  // single level.
  if (heights->count == 0) {
    if (haveUser) {
      for (int32_t i = 0; i < userLevels->count; ++i) {
        const int32_t status = AppendHeight(HeightAt(userLevels, i), heights);
        if (status < 0) return fail(status);
      }
    } else {
      const int32_t status = AppendHeight(bottom, heights);
      if (status < 0) return fail(status);
    }
  }
  return 0;
}

// The array is not cleared, unlike in TahFlatLevels and TahTraceListLevels. Heights already
// present take part in the merging and in the sort.
int32_t TahCollectRegionLevels(TRACENEST_t* regions, ARRAY_t* heights) {
  if (heights == nullptr) ERR_RETURN(ERR_BAD_ARGUMENT);
  ERR_PASS(CollectIslandLevels(regions, heights));
  ERR_PASS(ArraySort(heights, TahCompareLevelsDescending));
  return 0;
}

// Derives a level from the highest point of each flat boundary of the part that lies below top.
// The level sits above the flat by the allowance and the lift. The boundaries themselves go to the
// caller when asked for, replacing whatever pointer was there.
int32_t TahFlatLevels(double tol, const GEOM_t* part, double top, double allowance, ARRAY_t* heights,
                      TRACELISTNODE_t** flatBoundaries) {
  if (part == nullptr || heights == nullptr) ERR_RETURN(ERR_BAD_ARGUMENT);
  ArrayClear(heights);
  TraceListPtr flats;
  int32_t status = 0;
  RingForEachPtr<MESH_t>(part->meshes, [&](MESH_t* mesh) {
    // The callback cannot return from the enclosing function, so a failure is kept in status and
    // the remaining meshes are passed over.
    if (status < 0 || mesh == nullptr) return;
    TRACELISTNODE_t* list = flats.release();
    status = MeshGetFlatBoundaries(nullptr, nullptr, mesh, &list);
    // The list goes back to its owner before status is looked at, so boundaries gathered ahead of
    // a failure are freed too.
    flats.reset(list);
  });
  ERR_PASS(status);
  TRACELISTNODE_t* node = flats.get();
  if (node != nullptr) {
    do {
      double highest = -HUGE_VAL;
      TraceForEachVertex(node->trace, [&](const TRACEVERTEX_t& vertex) {
        if (vertex.z > highest) highest = vertex.z;
      });
      // Together the two tests keep flats lower than top by more than tol. With top 10 and tol
      // 0.01, a flat at 9.995 counts as the top, one at 10.5 is above it, and one at 9.5 gives a
      // level. The vertex count keeps out traces for which `highest` is still minus infinity.
      if (node->trace != nullptr && RingCount(node->trace) > 0 && std::fabs(highest - top) > tol &&
          highest <= top + tol) {
        ERR_PASS(AppendHeightUnlessNear(highest + allowance + TAH_LEVEL_LIFT, tol, heights));
      }
      node = BsListNext(node);
    } while (node != flats.get());
  }
  ERR_PASS(ArraySort(heights, TahCompareLevelsDescending));
  if (flatBoundaries != nullptr) *flatBoundaries = flats.release();
  return 0;
}

// Takes the start height of a trace as the height of the whole trace, so it suits traces that lie
// flat. Heights are merged after the offset has been added.
int32_t TahTraceListLevels(TRACELISTNODE_t* list, double offset, ARRAY_t* heights) {
  if (heights == nullptr) ERR_RETURN(ERR_BAD_ARGUMENT);
  ArrayClear(heights);
  const int32_t status = TraceListForEach(list, [&](TRACELISTNODE_t* node) -> int32_t {
    double z = 0.0;
    if (!StartZ(node->trace, &z)) return 0;
    return AppendHeightUnlessNear(z + offset, kRegionLevelMerge, heights);
  });
  ERR_PASS(status);
  ERR_PASS(ArraySort(heights, TahCompareLevelsDescending));
  return 0;
}

// ---- Copies of trace lists --------------------------------------------------

int32_t TahCopyTraceList(TRACELISTNODE_t* list, void* context, TRACELISTNODE_t** copy) {
  // An empty source list is an error here and not an empty copy. *copy must hold null or a valid
  // list on entry, because its old content is freed once the new copy is complete.
  if (list == nullptr || copy == nullptr) ERR_RETURN(ERR_BAD_ARGUMENT);
  TraceListPtr made;
  const int32_t status = TraceListForEach(list, [&](TRACELISTNODE_t* node) -> int32_t {
    TracePtr trace;
    ERR_PASS(TraceCopy(node->trace, OwnedOut(trace)));
    TRACELISTNODE_t* out = made.release();
    // The result is held back until the list is with its owner again. Returning directly on
    // failure would lose the traces copied so far.
    const int32_t appended = TraceListAppendTrace(trace.get(), &out);
    made.reset(out);
    ERR_PASS(appended);
    (void)trace.release();
    return 0;
  });
  ERR_PASS(status);
  (void)TraceListFree(copy);
  *copy = made.release();
  return 0;
}

// Selects by start height alone; the rest of the trace is not examined. When no trace qualifies
// the call still succeeds, and *copy becomes null after its old list has been freed.
int32_t TahTraceListCopyAtOrAbove(TRACELISTNODE_t* list, const ZLEVEL_t* level, TRACELISTNODE_t** copy) {
  if (list == nullptr || copy == nullptr) ERR_RETURN(ERR_BAD_ARGUMENT);
  if (level == nullptr) ERR_RETURN(ERR_NULL_OBJECT);
  TraceListPtr made;
  const int32_t status = TraceListForEach(list, [&](TRACELISTNODE_t* node) -> int32_t {
    double z = 0.0;
    // A trace without a readable start is passed over wherever it stands.
    if (!StartZ(node->trace, &z) || z < level->z - kStepCoincide) return 0;
    TracePtr trace;
    ERR_PASS(TraceCopy(node->trace, OwnedOut(trace)));
    TRACELISTNODE_t* out = made.release();
    const int32_t appended = TraceListAppendTrace(trace.get(), &out);
    made.reset(out);
    ERR_PASS(appended);
    (void)trace.release();
    return 0;
  });
  ERR_PASS(status);
  (void)TraceListFree(copy);
  *copy = made.release();
  return 0;
}

// Copies the vertex records into a new ring and nothing else; the trace attribute is not carried
// over, in contrast to NewVertexTrace. *copy is null on failure, and its earlier value is
// overwritten without being freed.
int32_t TahTraceCopyElements(const TRACE_t* trace, TRACE_t** copy) {
  if (copy == nullptr) ERR_RETURN(ERR_BAD_ARGUMENT);
  *copy = nullptr;
  if (trace == nullptr) ERR_RETURN(ERR_BAD_ARGUMENT);
  RING_t* ring = nullptr;
  ERR_PASS(RingCreate(sizeof(TRACEVERTEX_t), &ring));
  TracePtr out(ring);
  int32_t status = 0;
  TraceForEachVertex(trace, [&](const TRACEVERTEX_t& vertex) {
    // Once an append has failed, the remaining vertices are passed over and the first error code
    // is kept.
    if (status == 0) status = RingAppend(out.get(), &vertex);
  });
  ERR_PASS(status);
  *copy = out.release();
  return 0;
}

// ---- Trace pieces by side flags ---------------------------------------------

int32_t TahSplitTraceByFlags(const TRACE_t* trace, TRACELISTNODE_t** list, int32_t* whole) {
  // Sorts the trace into one of three cases by the kinds of vertex flag on it. With side one or
  // unflagged vertices alone it is copied whole and *whole is 1; with side two but neither of the
  // others, nothing is added; anything else goes to TahTraceRunsWithFlag for its side one runs.
  if (list == nullptr || whole == nullptr) ERR_RETURN(ERR_BAD_ARGUMENT);
  *whole = 0;
  bool sideOne = false, openSide = false, bareSplit = false;
  if (trace != nullptr && trace->first != nullptr) {
    const RINGNODE_t* node = trace->first;
    do {
      const int32_t flags = TraceNodeVertex(node)->flags;
      // The order of the tests ranks the flags: a vertex with both a side flag and the split flag
      // counts for its side, so bareSplit stands for a split vertex without a side.
      if ((flags & TRACEVTX_SIDE1) != 0) {
        sideOne = true;
        // Two different kinds settle the outcome, since any pair leads to the runs below. The rest
        // of the ring need not be read.
        if (openSide || bareSplit) break;
      } else if ((flags & TRACEVTX_SIDE2) != 0) {
        openSide = true;
        if (sideOne || bareSplit) break;
      } else if ((flags & TRACEVTX_SPLIT) != 0) {
        bareSplit = true;
        if (sideOne || openSide) break;
      }
      node = BsListNext(node);
    } while (node != trace->first);
  }
  if (!openSide && !bareSplit) {
    TracePtr copy;
    ERR_PASS(TraceCopy(trace, OwnedOut(copy)));
    ERR_PASS(AppendTraceTo(&copy, list));
    *whole = 1;
    return 0;
  }
  if (openSide && !sideOne && !bareSplit) return 0;
  ERR_PASS(TahTraceRunsWithFlag(TRACEVTX_SIDE1, trace, list));
  return 0;
}

// Cuts out the stretches of a trace whose segments have the flag on at least one end, so a run
// reaches one vertex past the flagged ones. For vertices v0 to v4 with v1 and v2 flagged, the
// segments v0-v1, v1-v2 and v2-v3 qualify and the run is v0 to v3.
int32_t TahTraceRunsWithFlag(int32_t mask, const TRACE_t* trace, TRACELISTNODE_t** list) {
  if (trace == nullptr || list == nullptr) ERR_RETURN(ERR_BAD_ARGUMENT);
  if (RingCount(trace) >= 2) {
    TracePtr run;
    const RINGNODE_t* previous = trace->first;
    const RINGNODE_t* node = BsListNext(previous);
    do {
      const TRACEVERTEX_t& from = *TraceNodeVertex(previous);
      const TRACEVERTEX_t& to = *TraceNodeVertex(node);
      if (((from.flags | to.flags) & mask) != 0) {
        if (run == nullptr) {
          ERR_PASS(NewVertexTrace(trace, &run));
          ERR_PASS(AppendVertex(from, run.get()));
        }
        ERR_PASS(AppendVertex(to, run.get()));
      } else if (run != nullptr) {
        // The append leaves `run` null, so the next qualifying segment opens a new one.
        ERR_PASS(AppendTraceTo(&run, list));
      }
      previous = node;
      // The loop ends before the step from the last vertex back to the first, so that step is not
      // a segment here. A closed trace repeats its start as its last vertex and is therefore still
      // covered in full.
      node = BsListNext(node);
    } while (node != trace->first);
    if (run != nullptr) ERR_PASS(AppendTraceTo(&run, list));
  }
  // A stretch across the start of a closed trace comes out as two runs, one at each end, and
  // chaining can join them again. It works on the entire list, including traces that were there
  // before the call.
  if (TraceListCount(*list) >= 2) {
    double chord = 0.0;
    (void)MathGetTolerance(TOL_CHORD, &chord);
    ERR_PASS(TraceListChainOpenTol(chord, list));
  }
  return 0;
}

// The piece runs from a to b either way. Direction 1 follows the order of the ring; any other
// value takes the forward piece from b to a and turns it round. *piece is null when the call
// fails.
int32_t TahTraceBetweenPositions(int32_t direction, const TRACE_t* trace, const TRACEPOS_t* a, const TRACEPOS_t* b,
                                 TRACE_t** piece) {
  if (piece == nullptr) ERR_RETURN(ERR_BAD_ARGUMENT);
  *piece = nullptr;
  if (trace == nullptr || a == nullptr || b == nullptr) ERR_RETURN(ERR_BAD_ARGUMENT);
  TracePtr out;
  if (direction == 1) {
    ERR_PASS(PieceForward(trace, *a, *b, &out));
  } else {
    ERR_PASS(PieceForward(trace, *b, *a, &out));
    RingReverse(out.get());
  }
  *piece = out.release();
  return 0;
}

// Turns a closed trace so that it begins, and ends, at the position. For A B C A' and a position
// on C, appending C' gives A B C A' C'; with A' removed and C made first, the ring reads C A B C'.
// Open traces and positions without a node are left alone. The node must belong to this trace.
int32_t TahTraceStartAtPosition(const TRACEPOS_t* position, TRACE_t* trace) {
  if (trace == nullptr || position == nullptr) ERR_RETURN(ERR_BAD_ARGUMENT);
  if (TraceIsClosedXY(trace) == 0 || position->node == nullptr || RingCount(trace) < 2) return 0;
  if (position->node == trace->first && position->t <= kParamAtStart) return 0;
  // On a closed trace the last vertex repeats the first one.
  RINGNODE_t* closing = BsListPrev(trace->first);
  if (position->node == closing) return 0;  // the closing vertex is the start already
  // The closing repeat of the old start goes and a repeat of the new start
  // closes the trace, so it stays closed through the position.
  RINGNODE_t* start = position->node;
  TRACEVERTEX_t startVertex = *TraceNodeVertex(start);
  // A position inside a segment gets a vertex of its own, carrying the flags and tags of the
  // segment's start. At the segment's start the existing vertex serves.
  if (position->t > kParamAtStart) {
    startVertex = VertexAt(start, *position);
    ERR_PASS(RingInsertAfter(start, trace, &startVertex));
    start = BsListNext(start);
  }
  // The repeat of the new start is added before anything is removed, because adding can fail. Up
  // to this point one removal restores the trace as it was.
  const int32_t appended = RingAppend(trace, &startVertex);
  if (appended < 0) {
    // Just the vertex inserted above is taken out again; a start that was on the trace from the
    // beginning has to stay.
    if (start != position->node) (void)RingReleaseNode(start, trace);
    ERR_RETURN(appended);
  }
  // The repeat was appended last for the old start, so it has to be lifted out and put back after
  // `first` has moved; otherwise it would stand in the middle of the turned ring.
  RINGNODE_t* repeat = BsListPrev(trace->first);
  (void)RingDetachNode(repeat, trace);
  (void)RingReleaseNode(closing, trace);
  trace->first = start;
  (void)RingAppendNode(repeat, trace);
  return 0;
}

// Finds the first vertex with the split flag whose predecessor lacks it. The predecessor of the
// first vertex is the last one, so a run across the start of the ring is found where it truly
// begins. If no vertex is split, or all are, the result and *node are null.
TRACEVERTEX_t* TahFindSplitRunStart(const TRACE_t* trace, RINGNODE_t** node) {
  if (node != nullptr) *node = nullptr;
  if (trace == nullptr || trace->first == nullptr) return nullptr;
  RINGNODE_t* current = trace->first;
  do {
    TRACEVERTEX_t* vertex = TraceNodeVertex(current);
    const TRACEVERTEX_t* previous = TraceNodeVertex(BsListPrev(current));
    if ((vertex->flags & TRACEVTX_SPLIT) != 0 && (previous->flags & TRACEVTX_SPLIT) == 0) {
      if (node != nullptr) *node = current;
      return vertex;
    }
    current = BsListNext(current);
  } while (current != trace->first);
  return nullptr;
}

// Walks from *first towards p and reports where the side flags change. *sides holds the flags of
// the plain vertices before the change, or -1 if none was met; *change is p when no change lies
// ahead of it. The whole flag word is compared, so any differing bit counts.
void TahFindSideChange(RINGNODE_t* p, RINGNODE_t** first, RINGNODE_t** change, int32_t* sides) {
  if (sides != nullptr) *sides = -1;
  if (change != nullptr) *change = p;
  if (p == nullptr || first == nullptr || *first == nullptr || change == nullptr || sides == nullptr) return;
  const TRACEVERTEX_t* target = TraceNodeVertex(p);
  RINGNODE_t* node = *first;
  bool previousSplit = false;
  while (node != p) {
    const TRACEVERTEX_t* vertex = TraceNodeVertex(node);
    const bool split = (vertex->flags & TRACEVTX_SPLIT) != 0;
    if (!split) {
      if (*sides != -1 && vertex->flags != *sides) {
        *change = node;
        return;
      }
      *sides = vertex->flags;
    } else if (!previousSplit && *sides != -1 &&
               std::hypot(vertex->x - target->x, vertex->y - target->y) >= TAH_LEVEL_TOL) {
      // The next plain vertex, searched up to the start of the ring.
      RINGNODE_t* ahead = BsListNext(node);
      while (ahead != *first && (TraceNodeVertex(ahead)->flags & TRACEVTX_SPLIT) != 0) ahead = BsListNext(ahead);
      if (ahead != *first && TraceNodeVertex(ahead)->flags != *sides) {
        *change = node;
        return;
      }
    }
    previousSplit = split;
    node = BsListNext(node);
    if (node == *first) return;  // p is not on this ring
  }
}

// Puts the arguments in ring, vertex, node order around RingInsertAfter; the vertex goes in behind
// the given node.
int32_t TahRingInsertAfter(RING_t* ring, const TRACEVERTEX_t* vertex, RINGNODE_t* node) {
  ERR_PASS(RingInsertAfter(node, ring, vertex));
  return 0;
}

// ---- Levels below a probed bottom -------------------------------------------------

namespace {

// Being the largest double, this marker is neutral in the std::min calls below: any probed height
// replaces it.
constexpr double kNoBottom = DBL_MAX;
// Depths smaller than this count as no depth, and a segment shorter than this cannot serve for
// probing.
constexpr double kTinyDepth = 1e-6;
constexpr double kTinyLength = 1e-14;

// How the finish range starts when there is no rough range.
enum class FinishStart { SkipUncutRough, AtTop };

// Heights of steps 2 to 5 from the bottom b (kNoBottom: none).
[[nodiscard]] int32_t BottomHeights(double top, double bottom, double roughStep, double finishDepth,
                                    double finishStep, FinishStart start, ARRAY_t* heights) {
  // The marker itself is finite, so the test lets it through and rejects NaN and infinities before
  // they reach the subtraction.
  if (bottom != kNoBottom && !std::isfinite(bottom)) ERR_RETURN(ERR_BAD_ARGUMENT);
  // Without a bottom the total depth is 0, no range is cut, and the single level is the top.
  const double total = bottom == kNoBottom ? 0.0 : top - bottom;
  double roughDepth = 0.0;
  double finish = 0.0;
  // Splits the depth so that finishing takes the lowest part and roughing what is above it. From 0
  // to -10 with finish depth 2, rough step 3 and finish step 1, roughing cuts 8 in three steps to
  // -2.67, -5.33 and -8, then come -9 and -10. A depth below the finish depth is all finish, and a
  // bottom at or above top is no depth.
  if (total < kTinyDepth) {
    finish = 0.0;
  } else if (total < finishDepth + kTinyDepth) {
    finish = total;
  } else {
    roughDepth = total - finishDepth;
    finish = finishDepth;
  }
  // Without a rough step the rough depth would be cut by the first finish
  // level in one pass.
  if (start == FinishStart::SkipUncutRough && roughDepth >= kTinyDepth && !(roughStep > 0.0))
    ERR_RETURN(ERR_BAD_ARGUMENT);
  int32_t roughCount = 0, finishCount = 0;
  double roughUsed = 0.0, finishUsed = 0.0;
  ERR_PASS(RangeCount(roughDepth, roughStep, false, &roughCount, &roughUsed));
  ERR_PASS(RangeCount(finish, finishStep, false, &finishCount, &finishUsed));
  double z = top;
  if (roughCount <= 0 && finishCount <= 0) return AppendHeight(top, heights);
  for (int32_t k = 0; k < roughCount; ++k) {
    z -= roughUsed;
    ERR_PASS(AppendHeight(z, heights));
  }
  // When the rough part is too thin to cut, the finish range starts at its own upper edge so that
  // it still ends on the bottom. With FinishStart::AtTop it is stepped down from top instead.
  if (roughCount <= 0 && start == FinishStart::SkipUncutRough) z = top - total + finish;
  for (int32_t k = 0; k < finishCount; ++k) {
    z -= finishUsed;
    ERR_PASS(AppendHeight(z, heights));
  }
  return 0;
}

// User levels merged into the heights: a match within 1e-6 takes the lifted
// value, any other is added lifted.
[[nodiscard]] int32_t MergeUserLevelsLifted(double userLift, ARRAY_t* userLevels, ARRAY_t* heights) {
  // The match is sought before the lift, since the computed heights are unlifted. In contrast to
  // TahCutLevels, a match takes over the user's value even when the lift is zero. The lifted
  // values also stay in userLevels.
  for (int32_t i = 0; userLevels != nullptr && i < userLevels->count; ++i) {
    double* user = HeightSlot(userLevels, i);
    const int32_t match = FindHeight(heights, *user, TAH_LEVEL_TOL);
    *user += userLift;
    if (match < 0) {
      ERR_PASS(AppendHeight(*user, heights));
    } else {
      *HeightSlot(heights, match) = *user;
    }
  }
  return 0;
}

// Shared end of TahCutLevelsBelowGBuffer and TahCutLevelsBelowPart, which differ in how they find
// the bottom. The sort comes last because merged user heights stand at the end of the array, out
// of order.
[[nodiscard]] int32_t CutBelow(double userLift, double top, double bottom, double roughStep, double finishDepth,
                               double finishStep, ARRAY_t* userLevels, ZLEVEL_t** levels) {
  ArrayPtr heights;
  ERR_PASS(CreateHeights(&heights));
  ERR_PASS(BottomHeights(top, bottom, roughStep, finishDepth, finishStep, FinishStart::SkipUncutRough,
                         heights.get()));
  ERR_PASS(MergeUserLevelsLifted(userLift, userLevels, heights.get()));
  ERR_PASS(SortAndAppend(heights.get(), levels));
  return 0;
}

// Gives kNoBottom when there is no part or its box cannot be read, so callers can feed the result
// to std::min without a further test.
double PartMinZ(const MACHCTX_t* context) {
  BOX_t box{};
  if (context == nullptr || context->part == nullptr || GeomGetBox(context->part, &box) < 0) return kNoBottom;
  return box.minZ;
}

}  // namespace

// The bottom is the lowest height the scan finds in the buffer within the region nest. Without a
// buffer there is no bottom, and the levels are the top plus the user heights.
int32_t TahCutLevelsBelowGBuffer(double userLift, double top, double roughStep, double finishDepth,
                                 double finishStep, ARRAY_t* userLevels, const TRACENEST_t* region, GBUFF_t* buffer,
                                 ZLEVEL_t** levels) {
  if (levels == nullptr) ERR_RETURN(ERR_BAD_ARGUMENT);
  double bottom = kNoBottom;
  if (buffer != nullptr) ERR_PASS(GBuffScanMinNestTree(region, buffer, &bottom));
  return CutBelow(userLift, top, bottom, roughStep, finishDepth, finishStep, userLevels, levels);
}

// The bottom comes from probing the part with the tool in the regions of the nest. If region or
// context is missing no probe is made, and the top level and the user heights remain.
int32_t TahCutLevelsBelowPart(double userLift, double top, double roughStep, double finishDepth, double finishStep,
                              ARRAY_t* userLevels, const TRACENEST_t* region, MACHCTX_t* context,
                              ZLEVEL_t** levels) {
  if (levels == nullptr) ERR_RETURN(ERR_BAD_ARGUMENT);
  double bottom = kNoBottom;
  if (region != nullptr && context != nullptr) ERR_PASS(TahProbeHeightInNest(region, context, &bottom));
  return CutBelow(userLift, top, bottom, roughStep, finishDepth, finishStep, userLevels, levels);
}

// Just the first trace of the boundaries is probed, along its side. If that gives no height, the
// lowest point of the part stands in. The heights need no sort: no user heights are merged and the
// stepping runs downwards.
int32_t TahCutLevelsBelowTrace(double sideDistance, double top, double roughStep, double finishDepth,
                               double finishStep, TRACELISTNODE_t* boundaries, MACHCTX_t* context,
                               PROJECTOR_t* projector, ARRAY_t* positions, ZLEVEL_t** levels) {
  if (levels == nullptr) ERR_RETURN(ERR_BAD_ARGUMENT);
  double bottom = kNoBottom;
  if (boundaries != nullptr) {
    if (boundaries->trace != nullptr)
      ERR_PASS(TahProbeHeightBesideTrace(sideDistance, boundaries->trace, projector, positions, &bottom));
    if (bottom == kNoBottom) {
      bottom = PartMinZ(context);
      // A lowest point of -DBL_MAX is treated as no bottom at all; taken literally it would make
      // the depth enormous.
      if (bottom == -DBL_MAX) bottom = kNoBottom;
    }
  }
  ArrayPtr heights;
  ERR_PASS(CreateHeights(&heights));
  ERR_PASS(BottomHeights(top, bottom, roughStep, finishDepth, finishStep, FinishStart::AtTop, heights.get()));
  ERR_PASS(TahLevelListAppendHeights(heights.get(), levels));
  return 0;
}

// Samples a single place: from the middle of the longest segment it moves inward, clear of the
// outline, and sets the tool on the part there. *z becomes the tip height, or the part's lowest
// point when no contact is found.
int32_t TahProbeHeightInsideTrace(const TRACE_t* trace, MACHCTX_t* context, double* z) {
  if (z == nullptr) ERR_RETURN(ERR_BAD_ARGUMENT);
  *z = kNoBottom;
  if (trace == nullptr || context == nullptr || context->part == nullptr || context->tool == nullptr)
    ERR_RETURN(ERR_BAD_ARGUMENT);
  POINT3_t middle{};
  POINT3_t direction{};
  ERR_PASS(TraceLongestSegmentMidPoint(trace, &middle, &direction));
  int32_t orientation = 0;
  ERR_PASS(TraceGetOrientation(trace, &orientation));
  // Turns the segment direction by a quarter towards the inside. For direction (1, 0) an
  // orientation of -1 gives (0, -1), to the right of travel; any other gives (0, 1), to the left,
  // where the inside of a counter-clockwise outline lies.
  POINT3_t inward = orientation == -1 ? POINT3_t{direction.y, -direction.x, 0} : POINT3_t{-direction.y, direction.x, 0};
  const double length = MathLength(inward);
  if (length > kTinyLength) inward = MathScale(inward, 1 / length);
  const MILLTOOL_t* tool = context->tool;
  const double radius = tool->taperAngle != 0.0 ? tool->fluteTopRadius : tool->radius;
  // A radius of 5 with both tolerances at 0.01 gives 10 + 0.04 = 10.04.
  const double reach = 2 * radius + 2 * (context->outsideTolerance + context->insideTolerance);
  const POINT3_t point = MathAdd(middle, MathScale(inward, reach));
  TOOLPOS_t position{};
  ERR_PASS(ProjToolAtPointAlong(context, &point, &inward, &position));
  *z = (position.flags & TPOS_FOUND) != 0 ? position.tip.z : PartMinZ(context);
  return 0;
}

// Probes the region, then the first region inside its first island, and so on downwards; siblings
// at each depth are not visited. *z receives the lowest result, and is left untouched when region
// is null.
int32_t TahProbeHeightInNest(const TRACENEST_t* region, MACHCTX_t* context, double* z) {
  if (z == nullptr) ERR_RETURN(ERR_BAD_ARGUMENT);
  if (region == nullptr) return 0;
  double lowest = kNoBottom;
  for (const TRACENEST_t* node = region; node != nullptr;
       node = node->children != nullptr ? node->children->children : nullptr) {
    double height = kNoBottom;
    ERR_PASS(TahProbeHeightInsideTrace(node->trace, context, &height));
    lowest = std::min(lowest, height);
  }
  *z = lowest;
  return 0;
}

// Projects a short line lying beside the longest XY segment of the trace and keeps the lowest tool
// height along it. A positive side distance lies to the left of travel. `positions` must be the
// array that the projector writes its results into.
int32_t TahProbeHeightBesideTrace(double sideDistance, const TRACE_t* trace, PROJECTOR_t* projector,
                                  ARRAY_t* positions, double* z) {
  if (z == nullptr) ERR_RETURN(ERR_BAD_ARGUMENT);
  *z = kNoBottom;
  if (trace == nullptr || projector == nullptr || positions == nullptr || projector->context == nullptr ||
      projector->context->part == nullptr)
    ERR_RETURN(ERR_BAD_ARGUMENT);
  const MACHCTX_t* context = projector->context;
  const double tolSum = context->insideTolerance + context->outsideTolerance;
  TracePtr polyline;
  // The segment search reads straight lines between vertices, so arcs are replaced first.
  // `polyline` owns the replacement and keeps it alive while `trace` points to it.
  if (TraceHasArcs(trace) != 0) {
    TRACE_t* made = nullptr;
    ERR_PASS(TraceToPolyline(2 * tolSum, trace, &made));
    polyline.reset(made);
    trace = made;
  }
  // With fewer than two vertices there is no segment to stand beside; the call succeeds and *z
  // stays kNoBottom.
  if (trace->first == nullptr || trace->first->next == trace->first) return 0;
  POINT3_t a{}, b{};
  // Starting below zero lets the first segment be taken whatever its length, so a and b are set
  // once the loop has run.
  double longest = -1;
  RINGNODE_t* node = trace->first;
  do {
    RINGNODE_t* next = BsListNext(node);
    if (next == trace->first) break;
    const POINT3_t p = TraceVertexPoint(TraceNodeVertex(node));
    const POINT3_t q = TraceVertexPoint(TraceNodeVertex(next));
    const double xy = std::hypot(q.x - p.x, q.y - p.y);
    if (xy > longest) {
      longest = xy;
      a = p;
      b = q;
    }
    node = next;
  } while (node != trace->first);
  if (MathLength(MathSub(b, a)) < kTinyDepth) ERR_RETURN(ERR_BAD_ARGUMENT);
  POINT3_t normal{-(b.y - a.y), b.x - a.x, 0};
  const double length = MathLength(normal);
  if (length > kTinyLength) normal = MathScale(normal, 1 / length);
  const POINT3_t middle = MathScale(MathAdd(a, b), 0.5);
  // With side distance 6 and a tolerance sum of 0.02, half is max(0.2, 3) = 3 and the line spans 3
  // to 9 from the segment. The tolerance term keeps the line from shrinking to a point when the
  // side distance is small or zero.
  const double half = std::max(10 * tolSum, sideDistance / 2);
  POINT3_t start = MathAdd(middle, MathScale(normal, sideDistance - half));
  POINT3_t end = MathAdd(middle, MathScale(normal, sideDistance + half));
  start.z = end.z = middle.z;
  // Results of an earlier projection would otherwise count towards the minimum below.
  ERR_PASS(ArrayClear(positions));
  ERR_PASS(ProjectorSetSegment(&start, &end, projector));
  ERR_PASS(ProjectorCompute(projector));
  // A position without contact counts as the part's lowest point, which can lower the result
  // beneath every height that was touched.
  const double partMin = PartMinZ(context);
  for (int32_t i = 0; i < positions->count; ++i) {
    const TOOLPOS_t* p = static_cast<const TOOLPOS_t*>(positions->data) + i;
    *z = std::min(*z, (p->flags & TPOS_FOUND) != 0 ? p->tip.z : partMin);
  }
  return 0;
}

// ---- Level contours over a height buffer --------------------------------------

namespace {

// Whole-cell tests lie this far clear of the level.
constexpr double kCellLevelTol = 1e-6;
// Corner heights this close to the level count as on it.
constexpr double kEdgeLevelTol = 1e-14;
// Point A and vertex steps shorter than this decide no orientation.
constexpr double kOrientStep = 0.001;
// |cross product| at or below this decides no orientation.
constexpr double kOrientCross = 1e-6;
// Segments shorter than this give no alignment plane.
constexpr double kAlignSegment = 1e-6;

// Reads the arrays without a range check, as CornerFlags does; i and j must lie inside the buffer.
float CornerHeight(const GBUFF_t* buffer, int32_t i, int32_t j) { return buffer->z[GBuffIndex(buffer, i, j)]; }
int32_t CornerFlags(const GBUFF_t* buffer, int32_t i, int32_t j) { return buffer->flags[GBuffIndex(buffer, i, j)]; }

template <class Test>
bool AllCorners(const GBUFF_t* buffer, int32_t i, int32_t j, Test test) {
  // Cell (i, j) spans the corners up to i + 1 and j + 1, so the last row and column of the buffer
  // are not cells and must not be passed.
  return test(CornerHeight(buffer, i, j)) && test(CornerHeight(buffer, i, j + 1)) &&
         test(CornerHeight(buffer, i + 1, j)) && test(CornerHeight(buffer, i + 1, j + 1));
}

// Clears the buffer's work bits whatever the way out.
class BufferFlagsGuard {
 public:
  BufferFlagsGuard(GBUFF_t* buffer, bool outside) : buffer_(buffer), outside_(outside) {}
  // Runs on the early error returns as well, so no mark of one tracing leaks into the next use of
  // the buffer. The outside bits are cleared just by the guard whose function set them.
  ~BufferFlagsGuard() {
    (void)GBuffClearMarkB(buffer_);  // fails only without flags
    if (outside_) (void)GBuffSetOutside(0, buffer_);
  }
  BufferFlagsGuard(const BufferFlagsGuard&) = delete;
  BufferFlagsGuard& operator=(const BufferFlagsGuard&) = delete;

 private:
  GBUFF_t* buffer_;
  bool outside_;
};

// The position of side (1..4) of cell (i, j); false for another side.
bool SideMiddle(const GBUFF_t* buffer, int32_t i, int32_t j, int32_t side, double* x, double* y) {
  double di = i;
  double dj = j;
  switch (side) {
    // Sides run around the cell from corner (i, j): 1 along i, 2 at i + 1, 3 at j + 1, 4 back
    // along j. For cell (2, 3) and side 2, di is 3 and dj 3.5; with dx 0.5 and xmin 10, x is 11.5.
    case 1: di += 0.5; break;
    case 2: di += 1.0; dj += 0.5; break;
    case 3: di += 0.5; dj += 1.0; break;
    case 4: dj += 0.5; break;
    default: return false;
  }
  *x = di * buffer->dx + buffer->xmin;
  *y = dj * buffer->dy + buffer->ymin;
  return true;
}

// Returns 1 for success and 0 for failure, the convention of the emit callbacks, not an error
// code. The ring is created with the first vertex, so a contour without vertices costs nothing.
int32_t AppendContourVertex(const TRACEVERTEX_t& vertex, TRACE_t** trace) {
  if (*trace == nullptr && RingCreate(sizeof(TRACEVERTEX_t), trace) < 0) return 0;
  return RingAppend(*trace, &vertex) < 0 ? 0 : 1;
}

TRACEVERTEX_t SideVertex(const CONTOURLEVEL_t* record, double x, double y, int32_t i, int32_t j) {
  TRACEVERTEX_t vertex{};
  vertex.flags = TRACEVTX_SIDE1;
  vertex.x = x;
  vertex.y = y;
  vertex.z = record->z;
  // The tags remember the cell that the vertex came from. Point A coincides with the vertex, so by
  // itself it gives TahOrientTracesByPointA no direction to judge by.
  vertex.tagA = i;
  vertex.tagB = j;
  vertex.pointA = POINT3_t{x, y, record->z};
  return vertex;
}

// The corners at the two ends of a side, as offsets from (i, j).
void SideCorners(int32_t side, int32_t* a, int32_t* b) {
  static constexpr int32_t kCorner[4][2] = {{0, 0}, {1, 0}, {1, 1}, {0, 1}};
  // Side must be 1 to 4, as SideMiddle has checked by then. The modulo closes the circle: side 4
  // runs from corner index 3 to index 0, that is from (0, 1) to (0, 0).
  const int32_t from = side - 1;
  const int32_t to = side % 4;
  a[0] = kCorner[from][0];
  a[1] = kCorner[from][1];
  b[0] = kCorner[to][0];
  b[1] = kCorner[to][1];
}

// Both directions are scaled to unit length, so the result measures the angle and not the
// distances. It is positive when towardB lies counter-clockwise of towardA: from the origin, (1,
// 0) and (0, 2) give 1. A direction of no length gives 0, which callers read as undecided.
double DirectionalCrossZ(const POINT3_t& origin, const POINT3_t& towardA, const POINT3_t& towardB) {
  POINT3_t u = MathSub(towardA, origin);
  POINT3_t v = MathSub(towardB, origin);
  const double lu = MathLength(u);
  const double lv = MathLength(v);
  if (lu <= 0.0 || lv <= 0.0) return 0.0;
  u = MathScale(u, 1.0 / lu);
  v = MathScale(v, 1.0 / lv);
  return u.x * v.y - u.y * v.x;
}

// The plane hit of the trace nearest (XY) to any start point.
[[nodiscard]] int32_t NearestStartHit(const TRACE_t* trace, const ARRAY_t* points, const ARRAY_t* directions,
                                      TRACEPOS_t* best, int32_t* found) {
  *found = 0;
  double bestDistance = DBL_MAX;
  // Points and directions belong together by index, so just the pairs present in both arrays are
  // used.
  const int32_t count = std::min(points->count, directions->count);
  for (int32_t k = 0; k < count; ++k) {
    const POINT3_t& p = static_cast<const POINT3_t*>(points->data)[k];
    const POINT3_t& t = static_cast<const POINT3_t*>(directions->data)[k];
    TRACEPOS_t hit{};
    int32_t hitFound = 0;
    ERR_PASS(TracePlaneHitNearest(trace, &p, &t, &hit, &hitFound));
    if (hitFound == 0) continue;
    const double distance = std::hypot(hit.x - p.x, hit.y - p.y);
    // Of equally near hits the earlier start wins. *best is written with the first hit, so it
    // means something just when *found is 1.
    if (distance < bestDistance) {
      bestDistance = distance;
      *best = hit;
      *found = 1;
    }
  }
  return 0;
}

// Keeps each contour's start point and direction for the next level.
[[nodiscard]] int32_t KeepStarts(const TRACELISTNODE_t* list, ARRAY_t* points, ARRAY_t* directions) {
  // Both arrays are refilled in step, which keeps point k and direction k from the same contour.
  // The list must not be empty.
  ArrayClear(points);
  ArrayClear(directions);
  const TRACELISTNODE_t* node = list;
  do {
    POINT3_t point{};
    POINT3_t tangent{};
    ERR_PASS(TraceGetEnds(0, node->trace, &point, &tangent));
    ERR_PASS(ArrayAppend(&point, points));
    ERR_PASS(ArrayAppend(&tangent, directions));
    node = BsListNext(node);
  } while (node != list);
  return 0;
}

// The lowest and highest corner height of every cell, so that a cell lying
// wholly off the level is skipped at the cost of two reads; the tracer marks
// it GBUFF_CELL_MARK_B and the marks of cells below the level are taken back
// after the level (BM_ContourLevels in tahrough_bench).
struct CellRanges {
  // The heights are cached once by FillCellRanges, so the buffer's heights must not change while
  // the ranges are in use.
  const GBUFF_t* buffer;
  // Height being traced; it has to be set before each tracing, together with the z of the contour
  // record.
  double z;
  std::vector<float> low;
  std::vector<float> high;
  std::vector<int64_t> below;  // cells skipped below the current level
};

void FillCellRanges(CellRanges* ranges) {
  const GBUFF_t* buffer = ranges->buffer;
  const int64_t count = static_cast<int64_t>(buffer->nx) * buffer->ny;
  // Sized for every grid corner so that GBuffIndex fits as the index. The entries of the last row
  // and column belong to no cell and stay 0.
  ranges->low.assign(static_cast<size_t>(count), 0.0f);
  ranges->high.assign(static_cast<size_t>(count), 0.0f);
  for (int32_t i = 0; i + 1 < buffer->nx; ++i) {
    for (int32_t j = 0; j + 1 < buffer->ny; ++j) {
      const float a = CornerHeight(buffer, i, j);
      const float b = CornerHeight(buffer, i, j + 1);
      const float c = CornerHeight(buffer, i + 1, j);
      const float d = CornerHeight(buffer, i + 1, j + 1);
      const auto k = static_cast<size_t>(GBuffIndex(buffer, i, j));
      ranges->low[k] = std::min(std::min(a, b), std::min(c, d));
      ranges->high[k] = std::max(std::max(a, b), std::max(c, d));
    }
  }
}

// Skip test of the tracing: the cell lies wholly above or wholly below the
// level (TahCellAboveLevel, TahCellBelowLevel).
int32_t CellOffLevel(void* context, GBUFF_t* buffer, int32_t i, int32_t j) {
  auto* ranges = static_cast<CellRanges*>(context);
  const int64_t k = GBuffIndex(buffer, i, j);
  // A cell above the level is not noted for unmarking. Later levels are lower, so the cell lies
  // above them too and its mark may stay. This holds just while the levels run top down.
  if (static_cast<double>(ranges->low[static_cast<size_t>(k)]) > ranges->z + kCellLevelTol) return 1;
  // The remaining cells reach the level or come within the tolerance of it; 0 sends them on to the
  // edge tests.
  if (static_cast<double>(ranges->high[static_cast<size_t>(k)]) >= ranges->z - kCellLevelTol) return 0;
  ranges->below.push_back(k);
  return 1;
}

// Takes back the marks of the cells skipped below the level: a lower level
// may cross them (those below the lowest level were marked before).
void UnmarkCellsBelow(CellRanges* ranges, GBUFF_t* buffer) {
  // Just the work bit is cleared, so the other flags of the cell survive. Emptying the list
  // afterwards keeps its storage for the next level.
  for (const int64_t k : ranges->below) buffer->flags[k] &= ~GBUFF_CELL_MARK_B;
  ranges->below.clear();
}

}  // namespace

// Has the form of a cell test callback, with z pointing to the level as a double. TahContourLevels
// uses it to mark the cells that no level reaches.
int32_t TahCellBelowLevel(void* z, GBUFF_t* buffer, int32_t i, int32_t j) {
  const double level = *static_cast<const double*>(z);
  return AllCorners(buffer, i, j, [&](double h) { return h < level - kCellLevelTol; }) ? 1 : 0;
}

int32_t TahCellAboveLevel(void* z, GBUFF_t* buffer, int32_t i, int32_t j) {
  const double level = *static_cast<const double*>(z);
  return AllCorners(buffer, i, j, [&](double h) { return h > level + kCellLevelTol; }) ? 1 : 0;
}

// Decides whether the contour passes between two neighbouring corners. Edges with both corners
// excluded or finished are ruled out first; one such corner is not enough, so the contour can
// still run along the border of an excluded area.
int32_t TahContourEdgeCrosses(void* record, GBUFF_t* buffer, int32_t i1, int32_t j1, int32_t i2, int32_t j2) {
  const auto* level = static_cast<const CONTOURLEVEL_t*>(record);
  const int32_t f1 = CornerFlags(buffer, i1, j1);
  const int32_t f2 = CornerFlags(buffer, i2, j2);
  const int32_t excluded = GBUFF_CELL_OUTSIDE | (level->skipMarked != 0 ? GBUFF_CELL_MARK_A : 0);
  if ((f1 & excluded) != 0 && (f2 & excluded) != 0) return 0;
  const bool has1 = (f1 & GBUFF_CELL_HAS_Z) != 0;
  const bool has2 = (f2 & GBUFF_CELL_HAS_Z) != 0;
  const bool done1 = level->skipDone != 0 && (f1 & GBUFF_CELL_SHARP) != 0;
  const bool done2 = level->skipDone != 0 && (f2 & GBUFF_CELL_SHARP) != 0;
  const double z = level->z;
  if (has1 && has2) {
    if (done1 && done2) return 0;
    const double h1 = CornerHeight(buffer, i1, j1);
    const double h2 = CornerHeight(buffer, i2, j2);
    // A corner on the level counts as neither above nor below, so it makes the edge cross. At z 5,
    // corners 6 and 7 give no crossing, 4 and 6 do, and so do 5 and 7.
    if (h1 > z + kEdgeLevelTol && h2 > z + kEdgeLevelTol) return 0;
    if (h1 < z - kEdgeLevelTol && h2 < z - kEdgeLevelTol) return 0;
    return 1;
  }
  if (has1 || has2) {
    // A corner without height counts as below the level.
    if (has1 ? done1 : done2) return 0;
    // At z 5 a lone height of 6 gives a crossing towards the empty corner, while a lone 4 gives
    // none since both ends count as below.
    const double h = has1 ? CornerHeight(buffer, i1, j1) : CornerHeight(buffer, i2, j2);
    return h >= z - kEdgeLevelTol ? 1 : 0;
  }
  return 0;
}

// Puts the vertex in the middle of the side instead of interpolating the crossing, so it can be
// off by up to half a cell along that side. Later simplification works on these points.
int32_t TahContourEmitSideMid(void* record, GBUFF_t* buffer, int32_t i, int32_t j, int32_t side, TRACE_t** trace) {
  const auto* level = static_cast<const CONTOURLEVEL_t*>(record);
  double x = 0.0;
  double y = 0.0;
  if (!SideMiddle(buffer, i, j, side, &x, &y)) return 0;
  return AppendContourVertex(SideVertex(level, x, y, i, j), trace);
}

// Like TahContourEmitSideMid, but also records whether the level cuts into the surface held in the
// record's own buffer. The vertex keeps side one when the level is below that surface at the side,
// and gets side two otherwise or when that buffer cannot be used.
int32_t TahContourEmitSideClassified(void* record, GBUFF_t* buffer, int32_t i, int32_t j, int32_t side,
                                     TRACE_t** trace) {
  const auto* level = static_cast<const CONTOURLEVEL_t*>(record);
  double x = 0.0;
  double y = 0.0;
  if (!SideMiddle(buffer, i, j, side, &x, &y)) return 0;
  TRACEVERTEX_t vertex = SideVertex(level, x, y, i, j);
  const GBUFF_t* other = level->gbuff;
  if (other != nullptr && other->dx > 0.0 && other->dy > 0.0 && other->z != nullptr && other->flags != nullptr) {
    const double cornerX = i * buffer->dx + buffer->xmin;
    const double cornerY = j * buffer->dy + buffer->ymin;
    // Finds the grid corner of the other buffer nearest to the corner of this cell, as the two
    // grids may differ in origin and spacing. With cornerX 12, xmin 10 and dx 0.5, m is 4.
    const auto m = static_cast<int32_t>(MathRound((cornerX - other->xmin) / other->dx));
    const auto n = static_cast<int32_t>(MathRound((cornerY - other->ymin) / other->dy));
    int32_t a[2];
    int32_t b[2];
    SideCorners(side, a, b);
    // Corners outside the other grid or without a height are skipped. If both are, top stays at
    // the lowest double, the level is not below it, and the vertex goes to side two.
    double top = -DBL_MAX;
    for (const int32_t* corner : {a, b}) {
      const int32_t ci = m + corner[0];
      const int32_t cj = n + corner[1];
      if (ci < 0 || cj < 0 || ci >= other->nx || cj >= other->ny) continue;
      if ((CornerFlags(other, ci, cj) & GBUFF_CELL_HAS_Z) == 0) continue;
      top = std::max(top, static_cast<double>(CornerHeight(other, ci, cj)));
    }
    if (level->z < top) {
      // The tags now name the cell in the other buffer; on side two they keep the cell of the
      // traced one.
      vertex.tagA = m;
      vertex.tagB = n;
    } else {
      vertex.flags = TRACEVTX_SIDE2;
    }
  } else {
    vertex.flags = TRACEVTX_SIDE2;
  }
  return AppendContourVertex(vertex, trace);
}

int32_t TahAcceptVertex(void* data, const TRACEVERTEX_t* candidate, const TRACEVERTEX_t* previous,
                        const TRACEVERTEX_t* next) {
  (void)data;
  (void)candidate;
  (void)previous;
  (void)next;
  return 1;
}

// Turns each trace so that point A lies to the right of travel, judged at the first vertex that
// gives a clear answer, and then reverses all of them when keepDirection is 0. A trace without a
// clear vertex keeps its direction in the first step but is still reversed in the second.
int32_t TahOrientTracesByPointA(int32_t keepDirection, TRACELISTNODE_t* list) {
  if (list == nullptr) return 0;
  TRACELISTNODE_t* node = list;
  do {
    TRACE_t* trace = node->trace;
    if (trace != nullptr && trace->first != nullptr) {
      RINGNODE_t* previous = trace->first;
      for (RINGNODE_t* current = BsListNext(previous); current != trace->first; current = BsListNext(current)) {
        const auto* pv = static_cast<const TRACEVERTEX_t*>(previous->data);
        const auto* cv = static_cast<const TRACEVERTEX_t*>(current->data);
        const POINT3_t p = TraceVertexPoint(pv);
        const POINT3_t c = TraceVertexPoint(cv);
        const bool skip = MathDistance(p, c) < kOrientStep || MathDistance(p, pv->pointA) < kOrientStep;
        // Moves on before the skip is acted upon; otherwise a short step would be compared from
        // the same vertex again.
        previous = current;
        if (skip) continue;
        const double d = DirectionalCrossZ(p, pv->pointA, c);
        if (std::fabs(d) <= kOrientCross) continue;
        if (d < 0.0) RingReverse(trace);
        // One clear vertex decides for the whole trace. Going on after RingReverse would walk a
        // ring whose order has changed.
        break;
      }
    }
    node = BsListNext(node);
  } while (node != list);
  if (keepDirection == 0) {
    node = list;
    do {
      if (node->trace != nullptr) RingReverse(node->trace);
      node = BsListNext(node);
    } while (node != list);
  }
  return 0;
}

// Moves the start of each closed contour to the point nearest a start of the level before, so
// consecutive levels begin close together. The nearest hit may come from any contour of that
// level. Open contours, and those no plane hits, keep their starts.
int32_t TahAlignStartsToPrevious(double z, const ARRAY_t* startPoints, const ARRAY_t* startDirections,
                                 TRACELISTNODE_t* list) {
  if (list == nullptr || startPoints == nullptr || startDirections == nullptr) return 0;
  TRACELISTNODE_t* node = list;
  do {
    TRACE_t* trace = node->trace;
    TRACEPOS_t hit{};
    int32_t found = 0;
    ERR_PASS(NearestStartHit(trace, startPoints, startDirections, &hit, &found));
    if (found != 0 && TraceIsClosedXY(trace) != 0) {
      // The new start has to lie on this level, whatever height the plane hit came with.
      hit.z = z;
      // TraceSetStartAt leaves the trace's own start as it is.
      ERR_PASS(TraceSetStartAt(&hit, trace));
    }
    node = BsListNext(node);
  } while (node != list);
  return 0;
}

// Looks for one plane across all traces and starts them there. Each straight segment of the first
// trace offers a plane through its start, square to the segment; the one with the smallest summed
// XY distance to its hits on the other traces wins. A single trace needs no alignment.
int32_t TahAlignTraceStarts(TRACELISTNODE_t* list) {
  if (list == nullptr || BsListNext(list) == list) return 0;
  const TRACE_t* first = list->trace;
  POINT3_t planePoint{};
  POINT3_t planeNormal{};
  // The start and direction of the first trace serve as the plane if it has no usable straight
  // segment.
  ERR_PASS(TraceGetEnds(0, first, &planePoint, &planeNormal));
  double bestSum = DBL_MAX;
  RINGNODE_t* cursor = nullptr;
  TRACESEG_t seg{};
  while (TraceNextSegment(first, &cursor, &seg) != 0) {
    if (seg.kind != TRACESEG_LINE) continue;
    const POINT3_t start = TraceVertexPoint(seg.vtx0);
    const POINT3_t normal = MathSub(TraceVertexPoint(seg.vtx1), start);
    if (MathLength(normal) < kAlignSegment) continue;
    double sum = 0.0;
    // The sum can just grow, so the search leaves a candidate as soon as it is clearly worse than
    // the best.
    for (TRACELISTNODE_t* other = BsListNext(list); other != list && sum <= bestSum + kAlignSegment;
         other = BsListNext(other)) {
      TRACEPOS_t hit{};
      int32_t found = 0;
      ERR_PASS(TracePlaneHitNearest(other->trace, &start, &normal, &hit, &found));
      if (found != 0) sum += std::hypot(hit.x - start.x, hit.y - start.y);
    }
    // Sums that differ by less than the tolerance count as equal, and the later segment is then
    // taken.
    if (sum < bestSum + kAlignSegment) {
      bestSum = sum;
      planePoint = start;
      planeNormal = normal;
    }
  }
  TRACELISTNODE_t* node = list;
  do {
    TRACEPOS_t hit{};
    int32_t found = 0;
    ERR_PASS(TracePlaneHitNearest(node->trace, &planePoint, &planeNormal, &hit, &found));
    if (found != 0) ERR_PASS(TraceSetStartAt(&hit, node->trace));
    node = BsListNext(node);
  } while (node != list);
  return 0;
}

// Goes through the levels from the top, traces the contours of each, cleans, orients and aligns
// them and writes them to the toolpath. Levels must run top down: the last one is taken as the
// lowest, and the walk stops at the first level below the window. Contours already written stay in
// the toolpath when a later level fails.
int32_t TahContourLevels(int32_t options, const BOX_t* window, int32_t mode, double clearanceZ, MACHCTX_t* context,
                         GBUFF_t* buffer, ZLEVEL_t* levels, CLS_t* toolpath) {
  if (context == nullptr || context->tool == nullptr || context->part == nullptr || buffer == nullptr) {
    ERR_RETURN(ERR_NULL_OBJECT);
  }
  if (levels == nullptr) ERR_RETURN(ERR_BAD_ARGUMENT);
  if (buffer->flags == nullptr || buffer->z == nullptr) ERR_RETURN(ERR_BAD_ARGUMENT);
  BufferFlagsGuard guard(buffer, false);
  // Declared before the projector, which is given this array; locals are destroyed in reverse
  // order, so the array outlives it.
  ArrayPtr positions;
  {
    ARRAY_t* made = nullptr;
    ERR_PASS(ArrayCreate(sizeof(TOOLPOS_t), 100, 100, &made));
    positions.reset(made);
  }
  PROJECTOR_t* projectorMade = nullptr;
  ERR_PASS(ProjectorCreate(context, nullptr, nullptr, positions.get(), ProjAppendToolPos, nullptr, &projectorMade));
  ProjectorPtr projector(projectorMade);
  CONTOURLEVEL_t record{};
  record.skipDone = options & TAHCONTOUR_SKIP_DONE;
  record.skipMarked = options & TAHCONTOUR_SKIP_MARKED;
  record.positions = positions.get();
  record.projector = projector.get();
  record.gbuff = buffer;

  bool limited = false;
  double lower = 0.0;
  double upper = 0.0;
  if (window != nullptr) {
    lower = std::min(window->minZ, window->maxZ);
    upper = std::max(window->minZ, window->maxZ);
    // Equal heights mean that the window limits x and y alone; TahContourLevelsInRegion passes
    // zeros for this. The two heights may come in either order.
    limited = lower != upper;
  }
  double lowest = levels->prev->z;
  // Cells under the lowest level cannot be crossed by any level, so they are marked once for the
  // whole run. The guard takes these marks back at the end.
  ERR_PASS(GBuffMarkCellsB(buffer, &lowest, TahCellBelowLevel));
  CellRanges ranges{buffer, 0.0, {}, {}, {}};
  FillCellRanges(&ranges);

  const MILLTOOL_t* tool = context->tool;
  const double radius = tool->taperAngle > 0.0 ? tool->fluteTopRadius : tool->radius;
  const double cell = 0.5 * (buffer->dx + buffer->dy);
  // A quarter of the tolerance sum: with both at 0.01 the simplification gets 0.005.
  const double tol = (context->insideTolerance + context->outsideTolerance) * 0.5 * 0.5;

  ArrayPtr startPoints;
  ArrayPtr startDirections;
  {
    ARRAY_t* made = nullptr;
    ERR_PASS(ArrayCreate(sizeof(POINT3_t), 20, 20, &made));
    startPoints.reset(made);
    made = nullptr;
    ERR_PASS(ArrayCreate(sizeof(POINT3_t), 20, 20, &made));
    startDirections.reset(made);
  }
  int32_t producing = 0;
  const ZLEVEL_t* level = levels;
  do {
    const double z = level->z;
    if (limited && z > upper) {
      // In a do loop, continue jumps to the condition, so the level has to be advanced first or
      // the loop would repeat it.
      level = level->next;
      continue;
    }
    if (limited && z < lower) break;
    // The crossing test reads its height from the record and the skip test from the ranges; the
    // two must agree.
    record.z = z;
    ranges.z = z;
    TraceListPtr contours;
    {
      TRACELISTNODE_t* list = nullptr;
      const int32_t status = GBuffTraceContours(buffer, window, nullptr, nullptr, &ranges, CellOffLevel, &record,
                                                TahContourEdgeCrosses, &record, TahContourEmitSideMid, &list);
      // The list goes to its owner before the status is checked, so contours traced ahead of a
      // failure are freed.
      contours.reset(list);
      ERR_PASS(status);
    }
    // Has to happen before the next level is traced, or cells that the lower level crosses would
    // still be marked as skipped.
    UnmarkCellsBelow(&ranges, buffer);
    // The tracer stops quietly on an abort: a cut-short toolpath is no success.
    if (ProgressCheckAbort() != 0) ERR_RETURN(ERR_CANCELLED);
    {
      TRACELISTNODE_t* list = contours.release();
      (void)TraceListRemoveSmall(0.1 * radius, cell * cell, &list);  // always 0
      contours.reset(list);
    }
    // Simplifies twice, first with TahAcceptVertex as the callback and then without one. The
    // second pass works on what the first has left.
    for (int32_t pass = 0; pass < 2; ++pass) {
      TRACELISTNODE_t* list = contours.release();
      const int32_t status = TraceListSimplify(tol, nullptr, pass == 0 ? TahAcceptVertex : nullptr, &list);
      contours.reset(list);
      ERR_PASS(status);
    }
    // Empty levels above the first contour are passed over, but after one level has produced
    // contours an empty one ends the run and the levels below it are not tried.
    if (contours == nullptr) {
      if (producing > 0) break;
      level = level->next;
      continue;
    }
    int32_t keep = mode;
    if (mode == 0) keep = 0;
    if (mode == 1) keep = 1;
    // Mode 2 alternates by the number of levels written so far, not by list position, so skipped
    // levels do not disturb the change: the first gets 0, the second 1, the third 0.
    if (mode == 2) keep = producing % 2;
    (void)TahOrientTracesByPointA(keep, contours.get());  // always 0
    // The first producing level has no earlier starts to follow.
    if (producing > 0) ERR_PASS(TahAlignStartsToPrevious(z, startPoints.get(), startDirections.get(), contours.get()));
    // Comes after the alignment, so the next level follows the starts actually used and not those
    // the tracer happened to give.
    ERR_PASS(KeepStarts(contours.get(), startPoints.get(), startDirections.get()));
    ERR_PASS(PathOutputTraceList(clearanceZ, contours.get(), toolpath));
    ++producing;
    level = level->next;
  } while (level != levels);
  return 0;
}

// Limits TahContourLevels to a region nest. The whole buffer is marked outside and the nest is
// then filled in; TahContourEdgeCrosses drops edges with both corners outside, so contours stay
// within the region.
int32_t TahContourLevelsInRegion(int32_t options, const TRACENEST_t* region, int32_t mode, double clearanceZ,
                                 MACHCTX_t* context, GBUFF_t* buffer, ZLEVEL_t* levels, CLS_t* toolpath) {
  if (context == nullptr || context->tool == nullptr || context->part == nullptr) ERR_RETURN(ERR_NULL_OBJECT);
  if (region == nullptr || region->trace == nullptr || buffer == nullptr) ERR_RETURN(ERR_NULL_OBJECT);
  // Set up before the outside bits are written, so a failure while filling the nest still clears
  // them.
  BufferFlagsGuard guard(buffer, true);
  ERR_PASS(GBuffSetOutside(1, buffer));
  ERR_PASS(GBuffScanFillNest(region, buffer));
  BOX_t window{};
  TraceGetBox(region->trace, &window);
  // The heights of the trace's box would cut off levels away from the region's own height; equal
  // values switch that limit off.
  window.minZ = 0.0;
  window.maxZ = 0.0;
  ERR_PASS(TahContourLevels(options, &window, mode, clearanceZ, context, buffer, levels, toolpath));
  return 0;
}
