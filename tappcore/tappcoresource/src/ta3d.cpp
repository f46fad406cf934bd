/*
 * Builds offset passes that keep a set step along a part's surface, for closed regions, pencil
 * curves and open or closed profiles. The tool is first dropped on a grid of rows and columns,
 * whose records live in one SBUFF_t. Each pass then marks the records near the current front of
 * traces, finds where marked and untouched neighbours meet, chains those transitions into new
 * traces and takes these as the next front. The records keep their state from pass to pass, so
 * they are reset once before the first pass and only their marks are cleared in between. Front
 * nodes share traces with the nest nodes that own them.
 */
#include "ta3d.h"

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <limits>
#include <utility>
#include <vector>

#include "alloc.h"
#include "dbgdraw.h"
#include "error.h"
#include "geom.h"
#include "mathutil.h"
#include "mtool.h"
#include "mtoolquery.h"
#include "owned.h"
#include "pathproject.h"
#include "proj.h"
#include "sbuffscan.h"
#include "sbufftrace.h"
#include "tahoffset.h"
#include "traceclean.h"
#include "tracecut.h"
#include "tracejoin.h"
#include "tracelocate.h"
#include "tracemeasure.h"
#include "tracepocketing.h"
#include "tracerestart.h"
#include "tracetransform.h"
#include "tpos.h"
#include "tposcont.h"
#include "vec3.h"

namespace {

using SBuffPtr = Owned<SBUFF_t, SBuffFree>;
using NestPtr = Owned<TRACENEST_t, TraceNestListFree>;

// Simplification and side tests of the passes (length).
constexpr double kFineTolerance = 1e-6;
// Loops shorter than this many steps, or of a projected area of at most
// kMinAreaSteps steps squared, never become a pass.
constexpr double kMinLengthSteps = 2.0;
// With a step of 2, loops shorter than 4 or with a projected area of at most 1 are dropped.
constexpr double kMinAreaSteps = 0.25;
// Pointer arrays of pass nodes and side lists.
constexpr int32_t kArrayCapacity = 10;
constexpr int32_t kArrayGrowth = 10;
// Pencil passes are chained within the smaller of these (cells, steps).
constexpr double kPencilChainCells = 5.0;
constexpr double kPencilChainSteps = 1.5;
// Profile passes are linked when their ends lie within this many steps.
constexpr double kLinkSteps = 1.5;
// Motion kind of a link segment between passes.
constexpr int32_t kLinkMotion = 102;
// Projector work array of the profile links.
constexpr int32_t kPositionCapacity = 100;
constexpr int32_t kPositionGrowth = 100;

// A null monitor counts as not cancelled, so callers may pass one on without a test.
bool Cancelled(CProgressMonitor* progress) { return progress != nullptr && progress->IsCancelled() != 0; }

SBUFFCROSS_t* Record(const RINGNODE_t* node) { return static_cast<SBUFFCROSS_t*>(node->data); }

// A missing array and an index out of range both give null, which MarkLine and ForEachRecord take
// as a line without records.
RING_t* RingAt(const PTRARRAY_t* rings, int32_t index) {
  if (rings == nullptr || index < 0 || index >= rings->count) return nullptr;
  return static_cast<RING_t*>(rings->items[index]);
}

// The radius of the context's tool, at the top of the taper for a tapered one.
double ToolRadius(const MACHCTX_t* context) {
  // Without a context or tool the radius is 0, and the boxes grown by it then get only their
  // margin in steps.
  const MILLTOOL_t* tool = context != nullptr ? context->tool : nullptr;
  if (tool == nullptr) return 0;
  return tool->taperAngle > 0 ? tool->fluteTopRadius : tool->radius;
}

// Reads the context without a null test, so the caller has to check it first.
double MeanTolerance(const MACHCTX_t* context) {
  return 0.5 * (context->insideTolerance + context->outsideTolerance);
}

// Units flag of the scan-cell scaling: the coarse tolerance preset.
int32_t UnitsFlag() { return MathGetTolerancePreset() == 1 ? 1 : 0; }

// Only the plan extent changes; the Z range is widened separately in PruneAndWiden.
void GrowXY(BOX_t* box, double amount) {
  box->minX -= amount;
  box->minY -= amount;
  box->maxX += amount;
  box->maxY += amount;
}

// The holder takes the zeroed buffer at once, so an error during the caller's set-up and scan
// still releases it.
int32_t NewSBuff(SBuffPtr* holder) {
  auto* made = static_cast<SBUFF_t*>(AllocZeroed(1, sizeof(SBUFF_t)));
  if (made == nullptr) ERR_RETURN(ERR_OUT_OF_MEMORY);
  holder->reset(made);
  return 0;
}

int32_t NewPtrArray(PtrArrayPtr* holder) {
  PTRARRAY_t* made = nullptr;
  ERR_PASS(PtrArrayCreate(kArrayCapacity, kArrayGrowth, &made));
  holder->reset(made);
  return 0;
}

// The list nodes of a front share their traces with pass nodes.
void FreeFrontNodes(TRACELISTNODE_t** front) { (void)BsListFreeAll(front); }

// The sub-tree's nodes into the array (top level only).
int32_t CollectSiblings(TRACENEST_t* list, PTRARRAY_t* array) {
  (void)PtrArrayClear(array);
  // An empty nest leaves the array cleared, not filled with earlier nodes, and is no error.
  if (list == nullptr) return 0;
  TRACENEST_t* node = list;
  do {
    ERR_PASS(PtrArrayAppend(node, array));
    node = BsListNext(node);
  } while (node != list);
  return 0;
}

// The closed rectangle of the box's XY extent at Z 0, from (min x, min y)
// counter-clockwise, in a nest node of its own.
int32_t BoxRegion(const BOX_t& box, NestPtr* region) {
  // The fifth corner repeats the first, which is what makes the rectangle a closed trace.
  const POINT3_t corners[5] = {{box.minX, box.minY, 0},
                               {box.maxX, box.minY, 0},
                               {box.maxX, box.maxY, 0},
                               {box.minX, box.maxY, 0},
                               {box.minX, box.minY, 0}};
  TracePtr trace;
  for (const POINT3_t& corner : corners) {
    // TraceAppendPoint may create the trace and write its address back, so the holder lets go
    // before the call and takes the pointer again before the status is tested; a failing append
    // then leaks nothing.
    TRACE_t* made = trace.release();
    const int32_t status = TraceAppendPoint(&corner, &made);
    trace.reset(made);
    ERR_PASS(status);
  }
  TRACENEST_t* node = nullptr;
  ERR_PASS(TraceNestCreate(trace.get(), &node));
  // From here the nest node owns the trace; releasing it before the creation had succeeded would
  // lose it on an error.
  trace.release();
  region->reset(node);
  return 0;
}

// The cell of region and profile passes: the seed scaled by the box,
// capped by the step, at least three tolerances when the tolerance is larger.
double RegionCell(double cellSeed, const BOX_t& box, double step, double tolerance) {
  // The tolerance test comes last and can lift the cell above the cap set by the step. A cell of
  // 0.01 with a tolerance of 0.02 becomes 0.06, while a tolerance equal to the cell changes
  // nothing.
  double cell = cellSeed;
  SBuffScaleStepBySize(UnitsFlag(), &box, &cell);
  cell = std::min(cell, TA3D_CELL_PER_STEP * step);
  if (tolerance > cell) cell = 3.0 * tolerance;
  return cell;
}

// Set-up with boundary rings and the grid projection over the box's rectangle.
int32_t ScanBox(CProgressMonitor* progress, MACHCTX_t* context, double cell, const BOX_t& box, SBUFF_t* sbuff) {
  // The set-up has to come before the projection, as it lays out the rows, columns and boundary
  // rings that the projection and Ta3dMarkOffsetCrossings work on. The rectangle is needed only
  // for the projection and is freed on return.
  ERR_PASS(SBuffSetup(SBUFF_SETUP_BOUNDARY_RINGS, context, cell, &box, sbuff));
  NestPtr region;
  ERR_PASS(BoxRegion(box, &region));
  ERR_PASS(SBuffProjectGridInRegions(progress, context, sbuff, region.get(), Ta3dAcceptSegment, nullptr,
                                     Ta3dAddToolPositions, nullptr));
  return 0;
}

// Prunes the records without contact and widens the Z range by the step,
// so fronts on the surface stay within it.
int32_t PruneAndWiden(SBUFF_t* sbuff, double step) {
  // Run after the scan and before the first distance pass. Only the Z limits move, by one step
  // down and one up; the lattice in plan stays as set up.
  ERR_PASS(SBuffPruneCrossings(sbuff));
  sbuff->box.minZ -= step;
  sbuff->box.maxZ += step;
  return 0;
}

// Applies fn to every record of every row and column ring.
template <class Fn>
void ForEachRecord(SBUFF_t* sbuff, Fn fn) {
  // Rows and columns hold separate records, so a state has to be changed in both sets or the two
  // would disagree at the next marking.
  for (PTRARRAY_t* rings : {sbuff->rowRings, sbuff->columnRings}) {
    if (rings == nullptr) continue;
    for (int32_t k = 0; k < rings->count; ++k) {
      RING_t* ring = RingAt(rings, k);
      if (ring == nullptr || ring->first == nullptr) continue;
      RINGNODE_t* node = ring->first;
      do {
        fn(Record(node));
        // The next node is read after fn has run, so fn may change a record but must not remove
        // its node.
        node = BsListNext(node);
      } while (node != ring->first);
    }
  }
}

// The trace draped onto the buffer's records with its own ends kept: the
// draping samples only where the trace crosses lattice lines, which would
// shorten an open trace by up to a cell. The ends take the height of the
// nearest draped vertex; a closed trace comes back closed exactly. *draped stays null when
// the draping finds nothing.
int32_t DrapeKeepingEnds(const TRACE_t* trace, const SBUFF_t* sbuff, TRACE_t** draped) {
  *draped = nullptr;
  TRACE_t* made = nullptr;
  // A failed draping counts as one that found nothing. The callers then go on with the undraped
  // trace instead of stopping the whole run.
  if (SBuffDrapeTrace(trace, sbuff, &made) != 0 || made == nullptr) return 0;
  TracePtr holder(made);
  if (made->first == nullptr) return 0;
  // The closure of the trace given decides, not that of the draped one, which may come back with a
  // gap.
  if (TraceIsClosedXY(trace) != 0) {
    // The draping of a closed trace runs round to its own first crossing.
    TRACEVERTEX_t* head = TraceNodeVertex(made->first);
    TRACEVERTEX_t* tail = TraceNodeVertex(BsListPrev(made->first));
    // A gap wider than 1e-6 gets a copy of the first vertex as a closing one. A smaller gap is
    // closed by overwriting the last vertex, so that its height matches as well.
    if (std::hypot(tail->x - head->x, tail->y - head->y) > kFineTolerance) {
      const TRACEVERTEX_t closing = *head;
      ERR_PASS(RingAppend(made, &closing));
    } else {
      *tail = *head;
    }
    *draped = holder.release();
    return 0;
  }
  const TRACEVERTEX_t* start = TraceNodeVertex(trace->first);
  const TRACEVERTEX_t* end = TraceNodeVertex(BsListPrev(trace->first));
  TRACEVERTEX_t* first = TraceNodeVertex(made->first);
  if (std::hypot(first->x - start->x, first->y - start->y) > kFineTolerance) {
    // Copying the whole vertex keeps its other fields; only the height is replaced. On a lattice
    // of 1 a trace from x = 0.3 to 4.7 is draped from 1 to 4, and the ends 0.3 and 4.7 are put
    // back with the heights found at 1 and 4.
    TRACEVERTEX_t vertex = *start;
    vertex.z = first->z;
    ERR_PASS(RingPrepend(made, &vertex));
  }
  TRACEVERTEX_t* last = TraceNodeVertex(BsListPrev(made->first));
  if (std::hypot(last->x - end->x, last->y - end->y) > kFineTolerance) {
    TRACEVERTEX_t vertex = *end;
    vertex.z = last->z;
    ERR_PASS(RingAppend(made, &vertex));
  }
  *draped = holder.release();
  return 0;
}

// The side of a covered record against the trace that covered it. Beyond
// the ends of an open trace the side is taken against the end's tangent,
// so the passes of an open curve reach round its ends and can be cut
// square there; at the seam of a closed trace, across its corner.
int32_t CoveredSide(const POINT3_t& position, const TRACE_t* trace) {
  // Answers 1 for left, -1 for right and 0 for undecided. The plain side test comes first; the
  // tangents are asked only when it gives 0 at a distance.
  POINT3_t closest{};
  double distance = DBL_MAX;
  const int32_t side = TracePointSideTol(kFineTolerance, &position, trace, &closest, &distance);
  // A side of 0 within 1e-6 means that the position lies on the trace, and it stays undecided.
  // Only a 0 further away can come from a position beyond an end.
  if (side != 0 || !(distance > kFineTolerance)) return side;
  POINT3_t start{}, startTangent{}, end{}, endTangent{};
  if (TraceGetEnds(0, trace, &start, &startTangent) != 0 || TraceGetEnds(1, trace, &end, &endTangent) != 0) return 0;
  // The sign of the cross product tells the side. With direction (1, 0) at (5, 0), the position
  // (6, 2) gives 1 x 2 - 0 x 1 = 2, so left; a position straight ahead gives 0.
  auto sideOf = [&](const POINT3_t& at, const POINT3_t& direction) {
    const double cross = direction.x * (position.y - at.y) - direction.y * (position.x - at.x);
    return cross > 0 ? 1 : (cross < 0 ? -1 : 0);
  };
  // The tangent of an end is used only when that end is the nearest point; an undecided position
  // nearest to the inside of the trace keeps 0.
  auto near = [&](const POINT3_t& at) { return std::hypot(at.x - closest.x, at.y - closest.y) <= kFineTolerance; };
  if (TraceIsClosedXY(trace) != 0) {
    // The seam of a closed trace: across its corner.
    return near(start) ? sideOf(start, MathAdd(startTangent, endTangent)) : 0;
  }
  if (near(start)) return sideOf(start, startTangent);
  if (near(end)) return sideOf(end, endTangent);
  return 0;
}

// Transitions of one line into its boundary ring.
int32_t MarkLine(int32_t sideMode, bool column, int32_t line, RING_t* ring, RING_t* boundary) {
  if (boundary == nullptr) return 0;
  // The ring still holds the transitions of the pass before; cleared before the test for an empty
  // line, it cannot carry them into this one.
  RingClear(boundary);
  if (ring == nullptr || ring->first == nullptr) return 0;
  RINGNODE_t* node = ring->first;
  // Stops before the pair of last and first record: the ring is circular, but the line of the grid
  // is open and those two are no neighbours.
  while (BsListNext(node) != ring->first) {
    const SBUFFCROSS_t* p = Record(node);
    node = BsListNext(node);
    const SBUFFCROSS_t* c = Record(node);
    const bool pCovered = (p->mark & SBUFF_MARK_ON_TUBE) != 0;
    const bool cCovered = (c->mark & SBUFF_MARK_ON_TUBE) != 0;
    const SBUFFCROSS_t* candidate = nullptr;
    const SBUFFCROSS_t* other = nullptr;
    // A transition needs one record still at SBUFF_X_32 beside one that is marked and has left
    // that kind. The marked one becomes the candidate, whichever order the two have along the
    // line.
    if (p->kind == SBUFF_X_32 && cCovered && c->kind != SBUFF_X_32) {
      candidate = c;
      other = p;
    } else if (c->kind == SBUFF_X_32 && pCovered && p->kind != SBUFF_X_32) {
      candidate = p;
      other = c;
    } else {
      continue;
    }
    if (sideMode != TA3D_SIDE_BOTH) {
      int32_t side = 0;
      // A candidate without a covering trace or node keeps side 0, which neither one-sided mode
      // accepts. TA3D_SIDE_BOTH takes it without asking for a side.
      if (candidate->boundaryTrace != nullptr && candidate->boundaryNode != nullptr) {
        side = CoveredSide(candidate->position, candidate->boundaryTrace);
      }
      const bool keep = (sideMode == TA3D_SIDE_LEFT && side == 1) || (sideMode == TA3D_SIDE_RIGHT && side == -1);
      if (!keep) continue;
    }
    SBUFFCROSS_t record{};
    record.kind = SBUFF_X_64;
    // The index across the line comes from the line itself and the index along it from the
    // candidate: in column 7 ix is 7 and iy the candidate's.
    record.ix = column ? line : candidate->ix;
    record.iy = column ? candidate->iy : line;
    // The transition stands at the covered record, not between the two; the position of the
    // uncovered neighbour goes along in pointB.
    record.position = candidate->position;
    record.pointA = candidate->pointA;
    record.normal = candidate->normal;
    record.pointB = other->position;
    // Carries the source on to the vertices of the new trace, where Ta3dMainSource,
    // Ta3dNestBySource and the keep filters read it again.
    record.boundaryTrace = candidate->boundaryTrace;
    ERR_PASS(RingAppend(boundary, &record));
  }
  return 0;
}

// The direction test of an offset against its source: the source's middle
// seen from the offset and the offset's nearest point seen from the source
// on the same side means the offset runs against the source.
int32_t AlignOffset(const TRACE_t* source, TRACE_t* offset) {
  // For a source running along +x at y = 0 and an offset at y = 1 also running along +x, the
  // source's middle is right of the offset (-1) and the offset's nearest point left of the source
  // (1): they differ and nothing changes. Running along -x, the offset sees the middle on its
  // left, both are 1, and it is reversed.
  POINT3_t middle{};
  if (TraceGetEnds(2, source, &middle, nullptr) != 0) return 0;
  POINT3_t closest{};
  double distance = DBL_MAX;
  const int32_t s1 = TracePointSideTol(kFineTolerance, &middle, offset, &closest, &distance);
  // An untouched distance means that no nearest point was found, so there is nothing to compare
  // and the offset keeps its direction.
  if (distance == DBL_MAX) return 0;
  const int32_t s2 = TracePointSideTol(kFineTolerance, &closest, source, nullptr, nullptr);
  if (s1 == s2) RingReverse(offset);
  return 0;
}

// Moves every node of *from to the end of *to.
void AppendList(TRACELISTNODE_t** from, TRACELISTNODE_t** to) {
  // Ownership moves with the nodes: *from is null afterwards, so the caller cannot free them
  // twice. An empty *from leaves *to as it is.
  if (*from == nullptr) return;
  if (*to == nullptr) {
    *to = *from;
  } else {
    (void)BsListConcat(*from, to);
  }
  *from = nullptr;
}

int32_t AppendLink(const POINT3_t& from, const POINT3_t& to, TRACELISTNODE_t** list) {
  TracePtr link;
  TRACE_t* made = nullptr;
  ERR_PASS(TraceAppendPoint(&from, &made));
  link.reset(made);
  // The same hand-over as for every growing trace: the pointer goes out, may change, and is held
  // again before the status is looked at.
  made = link.release();
  const int32_t status = TraceAppendPoint(&to, &made);
  link.reset(made);
  ERR_PASS(status);
  TRACELISTNODE_t* node = nullptr;
  ERR_PASS(TraceListNodeCreate(link.get(), &node));
  link.release();
  // The tag is what tells a link from a pass in the finished group.
  node->tag = kLinkMotion;
  (void)BsListAppend(node, list);
  return 0;
}

// Frees the pass lists an array still holds.
void FreeSideLists(PTRARRAY_t* array) {
  // Entries already handed to a group were set to null by Ta3dLinkProfilePasses. The array itself
  // stays usable.
  if (array == nullptr) return;
  for (int32_t k = 0; k < array->count; ++k) {
    auto* list = static_cast<TRACELISTNODE_t*>(array->items[k]);
    (void)TraceListFree(&list);
  }
  (void)PtrArrayClear(array);
}

// Has to be declared after the holders of the arrays. Destructors run in reverse order, so the
// lists are freed while their arrays still exist.
struct SideListsRelease {
  PTRARRAY_t* array;
  ~SideListsRelease() { FreeSideLists(array); }
};

// Turns a new loop counter-clockwise and wraps it in a nest node, recorded in
// `fresh` and appended to `freshList`; the node does not own the loop.
int32_t AppendFreshNode(TRACE_t* loop, PTRARRAY_t* fresh, TRACENEST_t** freshList) {
  // On success the caller gives up the loop and keeps only a sharing front node; on failure the
  // loop is still the caller's. An orientation other than -1 leaves the direction alone.
  int32_t orientation = 0;
  ERR_PASS(TraceGetOrientation(loop, &orientation));
  if (orientation == -1) RingReverse(loop);
  TRACENEST_t* node = nullptr;
  ERR_PASS(TraceNestCreate(loop, &node));
  if (PtrArrayAppend(node, fresh) != 0) {
    // The caller's holder still frees the loop after this failure, so it is detached before the
    // node goes.
    node->trace = nullptr;
    (void)TraceNestListFree(&node);
    ERR_RETURN(ERR_OUT_OF_MEMORY);
  }
  (void)BsListAppend(node, freshList);
  return 0;
}

}  // namespace

// ---- Callbacks ----------------------------------------------------------------

int32_t Ta3dAcceptSegment(const TOOLPOS_t* a, const TOOLPOS_t* b, void* classifyObject) {
  (void)a;
  (void)b;
  (void)classifyObject;
  // Accepts every segment, so the grid scan leaves none out.
  return 1;
}

int32_t Ta3dAddToolPositions(int32_t a, int32_t b, ARRAY_t* positions, void* addObject, RING_t* ring) {
  (void)addObject;
  if (positions == nullptr || ring == nullptr) ERR_RETURN(ERR_BAD_ARGUMENT);
  auto* items = static_cast<TOOLPOS_t*>(positions->data);
  // Each position becomes a record, found or not; positions without contact are left for the
  // pruning in PruneAndWiden.
  for (int32_t k = 0; k < positions->count; ++k) {
    TOOLPOS_t* position = &items[k];
    SBUFFCROSS_t record{};
    record.ix = a;
    record.iy = b;
    record.position = position->tip;
    record.pointA = position->contact;
    record.normal = position->normal;
    // The class is written back to the position in the caller's array, not to the record.
    position->positionClass = (position->flags & TPOS_FOUND) != 0 ? 1 : 0;
    ERR_PASS(RingAppend(ring, &record));
  }
  return 0;
}

// Hands each vertex straight on to SBuffTraceAppendVertex; Ta3dDistancePass gives it to the
// chaining as its callback.
int32_t Ta3dChainVertex(void* object, RING_t* ring, RINGNODE_t* node, TRACE_t** trace) {
  ERR_PASS(SBuffTraceAppendVertex(object, ring, node, trace));
  return 0;
}

// ---- Record handling ----------------------------------------------------------

int32_t Ta3dResetCrossings(SBUFF_t* sbuff) {
  // Puts the records back to the uncovered state that MarkLine looks for and forgets which trace
  // covered them. It runs once before the passes of a region, a pencil set or a profile source;
  // run between passes it would wipe out what the earlier ones had covered.
  if (sbuff == nullptr) ERR_RETURN(ERR_BAD_ARGUMENT);
  ForEachRecord(sbuff, [](SBUFFCROSS_t* record) {
    record->kind = SBUFF_X_32;
    record->mark = 0;
    record->boundaryTrace = nullptr;
    record->boundaryNode = nullptr;
  });
  return 0;
}

// Records still at SBUFF_X_32 are left alone; only those that have already left that kind are set
// to SBUFF_X_64.
int32_t Ta3dMarkAllCovered(SBUFF_t* sbuff) {
  if (sbuff == nullptr) ERR_RETURN(ERR_BAD_ARGUMENT);
  ForEachRecord(sbuff, [](SBUFFCROSS_t* record) {
    if (record->kind != SBUFF_X_32) record->kind = SBUFF_X_64;
  });
  return 0;
}

// The boundary rings exist only after a set-up with SBUFF_SETUP_BOUNDARY_RINGS, hence the argument
// error without them. A line missing from either array is passed over.
int32_t Ta3dMarkOffsetCrossings(int32_t sideMode, SBUFF_t* sbuff) {
  if (sbuff == nullptr || sbuff->rowBoundaryRings == nullptr || sbuff->columnBoundaryRings == nullptr) {
    ERR_RETURN(ERR_BAD_ARGUMENT);
  }
  for (int32_t j = 0; j < sbuff->ny; ++j) {
    ERR_PASS(MarkLine(sideMode, false, j, RingAt(sbuff->rowRings, j), RingAt(sbuff->rowBoundaryRings, j)));
  }
  for (int32_t i = 0; i < sbuff->nx; ++i) {
    ERR_PASS(MarkLine(sideMode, true, i, RingAt(sbuff->columnRings, i), RingAt(sbuff->columnBoundaryRings, i)));
  }
  return 0;
}

// Repeats the side test of MarkLine for a single record. The answer 0 also covers a record that is
// not marked or has no covering trace.
int32_t Ta3dCrossingSide(const SBUFFCROSS_t* record, int32_t* side) {
  if (record == nullptr || side == nullptr) ERR_RETURN(ERR_BAD_ARGUMENT);
  *side = 0;
  if ((record->mark & SBUFF_MARK_ON_TUBE) != 0 && record->boundaryTrace != nullptr) {
    *side = CoveredSide(record->position, record->boundaryTrace);
  }
  return 0;
}

// One step of the front. The order is fixed: the front marks the records within d, the marks
// become transitions in the boundary rings, and these are chained into traces. The front is only
// read and stays the caller's.
int32_t Ta3dDistancePass(CProgressMonitor* progress, SBUFF_t* sbuff, TRACELISTNODE_t* front, double d,
                         int32_t sideMode, TRACELISTNODE_t** traces) {
  if (sbuff == nullptr || traces == nullptr) ERR_RETURN(ERR_BAD_ARGUMENT);
  ERR_PASS(SBuffAddBoundaryTraces(progress, sbuff, front, d));
  ERR_PASS(Ta3dMarkOffsetCrossings(sideMode, sbuff));
  const int32_t status = SBuffTraceCellChains(1, sbuff, sbuff->columnBoundaryRings, sbuff->rowBoundaryRings, nullptr,
                                              Ta3dChainVertex, nullptr, traces);
  // The monitor is asked after the chaining, but the cancel is reported only after the marks are
  // cleared, so they do not reach a later pass. An error of the chaining goes before a cancel.
  const bool cancelled = status == 0 && Cancelled(progress);
  (void)SBuffResetMarks(sbuff);  // the buffer is not null
  ERR_PASS(status);
  if (cancelled) ERR_RETURN(ERR_CANCELLED);
  return 0;
}

// ---- Region passes ------------------------------------------------------------

int32_t Ta3dNestUnderPrevious(int32_t unused, PTRARRAY_t* previous, TRACENEST_t** fresh, TRACENEST_t** output) {
  (void)unused;
  if (previous == nullptr || fresh == nullptr || output == nullptr) ERR_RETURN(ERR_BAD_ARGUMENT);
  while (*fresh != nullptr) {
    TRACENEST_t* node = *fresh;
    TRACENEST_t* parent = nullptr;
    // The first node of the previous pass that contains the loop becomes its parent, and 1 and -1
    // both count as containing. A loop without a parent goes to the top level of the output.
    for (int32_t k = 0; k < previous->count && parent == nullptr; ++k) {
      auto* candidate = static_cast<TRACENEST_t*>(previous->items[k]);
      int32_t inside = 0;
      // The test runs while the node is still in *fresh. If it fails, the list holds every loop
      // not yet placed and the caller can put them into the nest.
      ERR_PASS(TraceNestContains(node, candidate, &inside));
      if (inside == 1 || inside == -1) parent = candidate;
    }
    (void)BsListRemove(node, fresh);  // the list holds the node
    // The node must be a ring of its own before it is appended to another list.
    node->next = node->prev = node;
    (void)BsListAppend(node, parent != nullptr ? &parent->children : output);
  }
  return 0;
}

// Fills *subTree with the passes of one region and its islands. The scan is made once; each pass
// then moves the front one step and hangs its loops under those of the pass before.
int32_t Ta3dOffsetRegion(CProgressMonitor* progress, double tolerance, MACHCTX_t* context, double cellSeed,
                         int32_t reversalMode, int32_t projectBoundaries, double step, int32_t passLimit,
                         TRACENEST_t* region, TRACENEST_t** subTree) {
  // Written as a negated comparison so that a step that is not a number is refused as well.
  // Nothing to do is no error here.
  if (!(step >= TA3D_MIN_STEP) || region == nullptr || region->trace == nullptr) return 0;
  if (context == nullptr || subTree == nullptr) ERR_RETURN(ERR_BAD_ARGUMENT);
  PtrArrayPtr previous, fresh;
  ERR_PASS(NewPtrArray(&previous));
  ERR_PASS(NewPtrArray(&fresh));
  TraceListPtr copies;
  ERR_PASS(TraceNestCopyRegionToList(region, OwnedOut(copies)));
  if (copies == nullptr) return 0;

  BOX_t box{};
  ERR_PASS(TraceListGetBox(copies.get(), &box));
  // The grid reaches half a step and a tool radius beyond the boundary. With a step of 1 and a
  // radius of 3 that is 3.5 on each side.
  GrowXY(&box, 0.5 * step + ToolRadius(context));
  const double cell = RegionCell(cellSeed, box, step, tolerance);

  SBuffPtr sbuff;
  ERR_PASS(NewSBuff(&sbuff));
  ERR_PASS(ScanBox(progress, context, cell, box, sbuff.get()));
  if (Cancelled(progress)) ERR_RETURN(ERR_CANCELLED);
  ERR_PASS(PruneAndWiden(sbuff.get(), step));
  if (Cancelled(progress)) ERR_RETURN(ERR_CANCELLED);

  // The front: the boundary and islands. Draped ones become pass nodes that
  // own them; otherwise the copies stay owned by `copies` until the first
  // pass replaces the front.
  TRACELISTNODE_t* front = nullptr;  // shares traces
  struct FrontRelease {
    TRACELISTNODE_t** front;
    ~FrontRelease() { FreeFrontNodes(front); }
  } frontRelease{&front};
  if (projectBoundaries != 0) {
    TRACELISTNODE_t* node = copies.get();
    do {
      TRACE_t* draped = nullptr;
      // A copy whose draping finds nothing stays in the list undraped, so the boundary still takes
      // part in the front.
      ERR_PASS(DrapeKeepingEnds(node->trace, sbuff.get(), &draped));
      if (draped != nullptr) {
        RingFree(&node->trace);
        node->trace = draped;
        ERR_PASS(TraceSimplify(kFineTolerance, nullptr, nullptr, node->trace));
      }
      node = BsListNext(node);
    } while (node != copies.get());
    while (copies != nullptr) {
      TRACELISTNODE_t* first = copies.release();
      TRACELISTNODE_t* taken = nullptr;
      (void)BsListPopFirst(&first, &taken);
      copies.reset(first);
      TRACENEST_t* pass = nullptr;
      const int32_t status = TraceNestCreate(taken->trace, &pass);
      // On failure the list node still owns its trace, so both are freed together. On success the
      // trace belongs to the nest node and the list node only shares it in the front.
      if (status != 0) {
        (void)TraceListFree(&taken);
        ERR_RETURN(status);
      }
      (void)BsListAppend(pass, subTree);
      taken->next = taken->prev = taken;
      (void)BsListAppend(taken, &front);
    }
  } else {
    front = copies.release();
  }
  // With projected boundaries the front's traces belong to pass nodes; else
  // the front owns its copies until the first pass.
  bool frontOwnsTraces = projectBoundaries == 0;

  // The projected boundaries are the first possible parents. Without projection *subTree holds
  // only what the caller left there.
  ERR_PASS(CollectSiblings(*subTree, previous.get()));
  ERR_PASS(Ta3dResetCrossings(sbuff.get()));

  for (int32_t pass = 0;; ++pass) {
    // A limit of 0 or less means no limit: the passes then go on until nothing is left to offset.
    if (passLimit > 0 && pass >= passLimit) break;
    TraceListPtr traces;
    // The first pass takes only the left of the boundary, which is the inside of a
    // counter-clockwise one. Later passes take both sides of the loops the pass before has made.
    ERR_PASS(Ta3dDistancePass(nullptr, sbuff.get(), front, step, pass == 0 ? TA3D_SIDE_LEFT : TA3D_SIDE_BOTH,
                              OwnedOut(traces)));
    if (traces == nullptr) break;
    // The reach grows from round to round so that close ends find each other before wide gaps are
    // bridged. With a cell of 0.5 the rounds join ends within 0.5, 1.0 and 1.5.
    for (int32_t k = 1; k <= 3 && traces != nullptr; ++k) {
      ERR_PASS(TraceListChainOpen(k * cell, OwnedOut(traces)));
      TraceListSnapClosed(k * cell, traces.get());
    }
    if (traces != nullptr) ERR_PASS(TraceListSimplify(kFineTolerance, nullptr, nullptr, OwnedOut(traces)));
    (void)TraceListRemoveSmallProjected(kMinLengthSteps * step, kMinAreaSteps * step * step, OwnedOut(traces));

    // The old front goes only now, after the distance pass has read it. Before the first
    // replacement it may own its traces; later ones belong to the nest and only the list nodes are
    // freed.
    if (frontOwnsTraces) {
      (void)TraceListFree(&front);
      frontOwnsTraces = false;
    } else {
      FreeFrontNodes(&front);
    }
    (void)PtrArrayClear(fresh.get());
    TRACENEST_t* freshList = nullptr;
    while (traces != nullptr) {
      TRACELISTNODE_t* first = traces.release();
      TRACELISTNODE_t* taken = nullptr;
      (void)BsListPopFirst(&first, &taken);
      traces.reset(first);
      taken->next = taken->prev = taken;
      TraceListPtr holder(taken);
      // A loop still open after the three rounds is freed by the holder; region passes consist of
      // closed loops.
      if (TraceIsClosedXY(taken->trace) == 0) continue;
      ERR_PASS(AppendFreshNode(taken->trace, fresh.get(), &freshList));
      holder.release();
      (void)BsListAppend(taken, &front);
    }
    // The status is held back until the loops left over have been joined to the nest; returning at
    // once would lose them.
    const int32_t nested = Ta3dNestUnderPrevious(0, previous.get(), &freshList, subTree);
    // Loops not placed after a failure go to the top, so the nest owns them.
    if (freshList != nullptr) (void)BsListConcat(freshList, subTree);
    ERR_PASS(nested);
    (void)PtrArrayClear(previous.get());
    // The loops of this pass become the parents searched in the next one.
    for (int32_t k = 0; k < fresh->count; ++k) ERR_PASS(PtrArrayAppend(fresh->items[k], previous.get()));
    if (front == nullptr) break;
  }
  // Left until the passes are done, since the front shares its traces with the nest and reversing
  // one would turn the other.
  TahNestReverseTraces(reversalMode, 0, *subTree);
  return 0;
}

// Each node gets its passes in its own subTree. The recursion goes into the children only when at
// least one of them has children itself.
int32_t Ta3dOffsetNest(CProgressMonitor* progress, double tolerance, MACHCTX_t* context, double cellSeed,
                       int32_t reversalMode, int32_t projectBoundaries, double step, int32_t passLimit,
                       int32_t firstOnly, TRACENEST_t* list) {
  if (list == nullptr || !(step >= TA3D_MIN_STEP)) return 0;
  TRACENEST_t* node = list;
  do {
    ERR_PASS(Ta3dOffsetRegion(progress, tolerance, context, cellSeed, reversalMode, projectBoundaries, step,
                              passLimit, node, &node->subTree));
    // Ends after the first node and before its children are looked at. The recursive call passes
    // 0, so the limit holds only for the outermost list.
    if (firstOnly != 0) return 0;
    // The ring of the children is walked once, however many of them hold
    // regions of their own.
    TRACENEST_t* child = node->children;
    bool walk = false;
    if (child != nullptr) {
      do {
        if (child->children != nullptr) walk = true;
        child = BsListNext(child);
      } while (child != node->children && !walk);
    }
    if (walk) {
      ERR_PASS(Ta3dOffsetNest(progress, tolerance, context, cellSeed, reversalMode, projectBoundaries, step,
                              passLimit, 0, node->children));
    }
    node = BsListNext(node);
  } while (node != list);
  return 0;
}

// ---- Pencil offsets -----------------------------------------------------------

int32_t Ta3dGridTiles(const BOX_t* box, double cell, int32_t* tilesX, int32_t* tilesY) {
  // A cell of 0, a negative one or one that is not finite is refused here, before it is used as a
  // divisor.
  if (box == nullptr || tilesX == nullptr || tilesY == nullptr || !(cell > 0) || !std::isfinite(cell)) {
    ERR_RETURN(ERR_BAD_ARGUMENT);
  }
  const double extents[2] = {box->maxX - box->minX, box->maxY - box->minY};
  int32_t* outs[2] = {tilesX, tilesY};
  for (int32_t axis = 0; axis < 2; ++axis) {
    const double cells = std::ceil(extents[axis] / cell);
    double tiles = 1;
    // An axis of up to TA3D_TILE_CELLS cells is one tile, even with no extent at all; one 2.5
    // times as long takes ceil(2.5) = 3.
    if (cells > TA3D_TILE_CELLS) tiles = std::ceil(extents[axis] / (TA3D_TILE_CELLS * cell));
    // Tested before the cast, because converting a value beyond the range of an int is undefined.
    // The negated form also catches a value that is not a number.
    if (!(tiles <= static_cast<double>(std::numeric_limits<int32_t>::max()))) ERR_RETURN(ERR_OUT_OF_MEMORY);
    *outs[axis] = static_cast<int32_t>(tiles);
  }
  return 0;
}

// Picks the cell size, checks it and scans the whole box at once. Callers that need the cell
// really used read it from the buffer afterwards, as it may be finer than the one asked for.
int32_t Ta3dProjectGridTiles(CProgressMonitor* progress, double cell, double factor, const BOX_t* box, double step,
                             MACHCTX_t* context, SBUFF_t* sbuff) {
  (void)step;
  if (context == nullptr || sbuff == nullptr || context->tool == nullptr) ERR_RETURN(ERR_NULL_OBJECT);
  if (box == nullptr) ERR_RETURN(ERR_BAD_ARGUMENT);
  const double mean = MeanTolerance(context);
  double width = 0;
  ERR_PASS(MToolGetBallWidthAtDepth(context->tool, mean, &width));
  // The tool's width at the depth of the mean tolerance and the cell asked for both limit the size
  // from above, the mean tolerance from below. A width of 0.4, a cell of 0.25 and a tolerance of
  // 0.01 give 0.25.
  double size = std::max(mean, std::min(factor * width, cell));
  const double longer = std::max(box->maxX - box->minX, box->maxY - box->minY);
  // A small box still gets TA3D_MIN_BOX_CELLS cells along its longer side. This comes last, so the
  // size may drop below the tolerance.
  if (longer < TA3D_MIN_BOX_CELLS * size) size = longer / TA3D_MIN_BOX_CELLS;
  int32_t tilesX = 0, tilesY = 0;
  // The counts are not used further. The call turns away a size of 0, as from a box without
  // extent, and a grid with more tiles than an int can count.
  ERR_PASS(Ta3dGridTiles(box, size, &tilesX, &tilesY));
  if (Cancelled(progress)) ERR_RETURN(ERR_CANCELLED);
  // One set-up over the whole box: setting up tile by tile on one buffer
  // would discard the records of every tile but the last.
  BOX_t scan = *box;
  scan.minZ = 0;
  scan.maxZ = 0;
  ERR_PASS(SBuffSetup(SBUFF_SETUP_BOUNDARY_RINGS, context, size, &scan, sbuff));
  ERR_PASS(SBuffProjectGrid(progress, context, sbuff, Ta3dAcceptSegment, nullptr, Ta3dAddToolPositions, nullptr));
  return 0;
}

// Each vertex votes for the trace that covered its record. Of 12 votes for one source, 7 for
// another and 3 vertices without any, the first source wins; without a single vote the answer is
// null.
TRACE_t* Ta3dMainSource(const TRACE_t* loop) {
  // Few sources a loop: a short list of counts beats a map.
  std::vector<std::pair<TRACE_t*, int32_t>> counts;
  TraceForEachVertex(loop, [&](const TRACEVERTEX_t& vertex) {
    // Vertices of chained passes are read as the buffer records they came from, so both types must
    // keep the source at the same place.
    auto* source = reinterpret_cast<const SBUFFCROSS_t*>(&vertex)->boundaryTrace;
    if (source == nullptr) return;
    auto found = std::find_if(counts.begin(), counts.end(), [&](const auto& entry) { return entry.first == source; });
    if (found == counts.end()) {
      counts.emplace_back(source, 1);
    } else {
      ++found->second;
    }
  });
  TRACE_t* best = nullptr;
  int32_t bestCount = 0;
  for (const auto& [source, count] : counts) {
    // Being strict, the comparison leaves a tie to the source met first along the loop, and the
    // answer does not change from run to run.
    if (count > bestCount) {
      best = source;
      bestCount = count;
    }
  }
  return best;
}

namespace {

// A single vertex is enough, whereas Ta3dMainSource goes by the largest count.
bool LoopHasSource(const TRACE_t* loop, const TRACE_t* source) {
  bool found = false;
  TraceForEachVertex(loop, [&](const TRACEVERTEX_t& vertex) {
    if (reinterpret_cast<const SBUFFCROSS_t*>(&vertex)->boundaryTrace == source) found = true;
  });
  return found;
}

// Compares addresses, not shapes. That works because the front handed to the distance pass and the
// nest nodes share the same trace objects.
int32_t IndexOfTrace(const PTRARRAY_t* nodes, const TRACE_t* trace) {
  for (int32_t k = 0; k < nodes->count; ++k) {
    if (static_cast<TRACENEST_t*>(nodes->items[k])->trace == trace) return k;
  }
  return -1;
}

}  // namespace

// Mode 0 hangs each loop under the node it came from and hands those without a known source back
// in *fresh. Any other mode builds outwards: the new loop goes to the top of the output and takes
// its source in as a child.
int32_t Ta3dNestBySource(int32_t mode, PTRARRAY_t* previous, TRACENEST_t** fresh, TRACENEST_t** output) {
  if (previous == nullptr || fresh == nullptr || output == nullptr) ERR_RETURN(ERR_BAD_ARGUMENT);
  TRACENEST_t* unplaced = nullptr;
  while (*fresh != nullptr) {
    TRACENEST_t* node = nullptr;
    (void)BsListPopFirst(fresh, &node);
    node->next = node->prev = node;
    TRACE_t* source = Ta3dMainSource(node->trace);
    const int32_t index = source != nullptr ? IndexOfTrace(previous, source) : -1;
    if (mode == 0) {
      if (index < 0) {
        (void)BsListAppend(node, &unplaced);
      } else {
        (void)BsListAppend(node, &static_cast<TRACENEST_t*>(previous->items[index])->children);
      }
      continue;
    }
    if (index >= 0) {
      auto* parent = static_cast<TRACENEST_t*>(previous->items[index]);
      bool split = false;
      if (*fresh != nullptr) {
        TRACENEST_t* waiting = *fresh;
        // If a waiting loop also has vertices from this source, the source has split. It then
        // stays at the top beside the new loops, since neither of them alone surrounds it.
        do {
          if (LoopHasSource(waiting->trace, source)) split = true;
          waiting = BsListNext(waiting);
        } while (waiting != *fresh && !split);
      }
      // The source leaves the array whether it split or not, so later loops from it find no index
      // and simply go to the top.
      ERR_PASS(PtrArrayRemoveAt(previous, index));
      if (!split) {
        (void)BsListRemove(parent, output);
        parent->next = parent->prev = parent;
        (void)BsListAppend(parent, &node->children);
      }
    }
    (void)BsListPrepend(node, output);
  }
  *fresh = unplaced;
  return 0;
}

// Steps outwards from pencil curves on both sides at once. The copies of the curves are the
// innermost nodes, and each pass wraps the one before through Ta3dNestBySource.
int32_t Ta3dPencilOffsets(CProgressMonitor* progress, MACHCTX_t* context, double cellCap, int32_t reversalMode,
                          double step, int32_t passCount, int32_t closedOnly, const double* simplifyTolerance,
                          TRACELISTNODE_t* sources, TRACENEST_t** output) {
  if (sources == nullptr || !(step >= TA3D_MIN_STEP)) return 0;
  if (context == nullptr || output == nullptr || simplifyTolerance == nullptr) ERR_RETURN(ERR_BAD_ARGUMENT);
  PtrArrayPtr previous, fresh;
  ERR_PASS(NewPtrArray(&previous));
  ERR_PASS(NewPtrArray(&fresh));

  BOX_t box{};
  ERR_PASS(TraceListGetBox(sources, &box));
  GrowXY(&box, 0.5 * step + ToolRadius(context));
  // Room for the passes asked for. With a step of 1, a radius of 2 and 3 passes the margins are
  // 2.5 and 3.5, together 6. Without a pass count there is no such extra room.
  if (passCount > 0) GrowXY(&box, (passCount + 0.5) * step);

  TraceListPtr copies;
  ERR_PASS(TraceListCopy(sources, OwnedOut(copies)));
  double cell = std::min(TA3D_PENCIL_CELL_PER_STEP * step, cellCap);
  const double longer = std::max(box.maxX - box.minX, box.maxY - box.minY);
  // Keeps the number of cells along the longer side within TA3D_PENCIL_MAX_CELLS; a very large box
  // gets a coarser grid instead of a longer run.
  if (longer / cell > TA3D_PENCIL_MAX_CELLS) cell = longer / TA3D_PENCIL_MAX_CELLS;

  SBuffPtr sbuff;
  ERR_PASS(NewSBuff(&sbuff));
  if (Cancelled(progress)) ERR_RETURN(ERR_CANCELLED);
  ERR_PASS(Ta3dProjectGridTiles(progress, cell, 1.0, &box, step, context, sbuff.get()));
  if (Cancelled(progress)) ERR_RETURN(ERR_CANCELLED);
  ERR_PASS(PruneAndWiden(sbuff.get(), step));
  if (Cancelled(progress)) ERR_RETURN(ERR_CANCELLED);
  // Read back from the buffer because Ta3dProjectGridTiles may have chosen a finer size than the
  // one passed in.
  const double gridCell = sbuff->cellX;

  // The sources' copies become the innermost pass nodes; the front shares them.
  TRACELISTNODE_t* front = nullptr;
  struct FrontRelease {
    TRACELISTNODE_t** front;
    ~FrontRelease() { FreeFrontNodes(front); }
  } frontRelease{&front};
  TRACENEST_t* innermost = nullptr;
  while (copies != nullptr) {
    TRACELISTNODE_t* first = copies.release();
    TRACELISTNODE_t* taken = nullptr;
    (void)BsListPopFirst(&first, &taken);
    copies.reset(first);
    taken->next = taken->prev = taken;
    TRACENEST_t* pass = nullptr;
    const int32_t status = TraceNestCreate(taken->trace, &pass);
    if (status != 0) {
      (void)TraceListFree(&taken);
      ERR_RETURN(status);
    }
    (void)BsListAppend(pass, &innermost);
    (void)BsListAppend(taken, &front);
  }
  // Collected before the join with *output, so that nodes the caller already had there do not
  // become possible sources.
  ERR_PASS(CollectSiblings(innermost, previous.get()));
  (void)BsListConcat(innermost, output);
  if (*output == nullptr) *output = innermost;
  ERR_PASS(Ta3dResetCrossings(sbuff.get()));

  // A grid cell of 0.2 with a step of 1 gives min(1.0, 1.5) = 1.0; a cell of 0.5 gives min(2.5,
  // 1.5) = 1.5. The limit in steps keeps a coarse grid from chaining neighbouring passes together.
  const double chainTolerance = std::min(kPencilChainCells * gridCell, kPencilChainSteps * step);
  // Open traces are taken at first, since a pencil curve may be open and its early offsets with
  // it.
  bool acceptOpen = true;
  for (int32_t pass = 0; front != nullptr; ++pass) {
    if (Cancelled(progress)) ERR_RETURN(ERR_CANCELLED);
    if (passCount > 0 && pass >= passCount) break;
    TraceListPtr traces;
    ERR_PASS(Ta3dDistancePass(progress, sbuff.get(), front, step, TA3D_SIDE_BOTH, OwnedOut(traces)));
    if (traces == nullptr) break;
    // Chaining before simplifying lets the joints be simplified too; the closing of the ends comes
    // after both.
    ERR_PASS(TraceListChainOpen(chainTolerance, OwnedOut(traces)));
    ERR_PASS(TraceListSimplify(*simplifyTolerance, nullptr, nullptr, OwnedOut(traces)));
    TraceListSnapClosed(chainTolerance, traces.get());
    (void)TraceListRemoveSmallProjected(kMinLengthSteps * step, kMinAreaSteps * step * step, OwnedOut(traces));

    FreeFrontNodes(&front);
    (void)PtrArrayClear(fresh.get());
    TRACENEST_t* freshList = nullptr;
    bool sawClosed = false;
    while (traces != nullptr) {
      TRACELISTNODE_t* first = traces.release();
      TRACELISTNODE_t* taken = nullptr;
      (void)BsListPopFirst(&first, &taken);
      traces.reset(first);
      taken->next = taken->prev = taken;
      TraceListPtr holder(taken);
      const bool closed = TraceIsClosedXY(taken->trace) != 0;
      if (!acceptOpen && !closed) continue;
      if (closed) sawClosed = true;
      ERR_PASS(AppendFreshNode(taken->trace, fresh.get(), &freshList));
      holder.release();
      (void)BsListAppend(taken, &front);
    }
    // With closedOnly set, the first pass without a closed loop still keeps its open traces, but
    // from the next pass on they are dropped. Once off, acceptOpen is not set again.
    if (acceptOpen && closedOnly != 0 && !sawClosed) acceptOpen = false;
    const int32_t nested = Ta3dNestBySource(1, previous.get(), &freshList, output);
    // As in Ta3dOffsetRegion, loops left over are joined to the nest before an error is reported.
    if (freshList != nullptr) (void)BsListConcat(freshList, output);
    ERR_PASS(nested);
    (void)PtrArrayClear(previous.get());
    for (int32_t k = 0; k < fresh->count; ++k) ERR_PASS(PtrArrayAppend(fresh->items[k], previous.get()));
  }
  // Works on the whole of *output, including nodes it already held on entry.
  TahNestReverseTraces(reversalMode, 0, *output);
  return 0;
}

// ---- Profile offsets ----------------------------------------------------------

int32_t Ta3dAlignWithSource(int32_t unused, const TRACE_t* source, TRACE_t* offset) {
  (void)unused;
  if (source == nullptr || offset == nullptr) ERR_RETURN(ERR_BAD_ARGUMENT);
  ERR_PASS(AlignOffset(source, offset));
  return 0;
}

// Keeps the pieces that start or end on the plane and run on the side the normal points to. The
// distances are true lengths only for a normal of length 1.
int32_t Ta3dKeepForwardPieces(const POINT3_t* planePoint, const POINT3_t* normal, TRACELISTNODE_t** pieces) {
  if (planePoint == nullptr || normal == nullptr || pieces == nullptr) ERR_RETURN(ERR_BAD_ARGUMENT);
  // Fewer than two pieces means that the plane did not cut the trace, which is then kept whole on
  // whichever side it lies.
  if (TraceListCount(*pieces) < 2) return 0;
  TRACELISTNODE_t* kept = nullptr;
  while (*pieces != nullptr) {
    TRACELISTNODE_t* node = nullptr;
    (void)BsListPopFirst(pieces, &node);
    node->next = node->prev = node;
    TraceListPtr holder(node);
    POINT3_t start{}, startTangent{}, end{}, endTangent{};
    if (TraceGetEnds(0, node->trace, &start, &startTangent) != 0) continue;
    if (TraceGetEnds(1, node->trace, &end, &endTangent) != 0) continue;
    const double startDistance = std::fabs(MathDot(MathSub(start, *planePoint), *normal));
    const double endDistance = std::fabs(MathDot(MathSub(end, *planePoint), *normal));
    bool keep = false;
    // For the plane x = 0 and the normal +x, a piece from 0 to 5 starts along the normal and
    // stays, while one from -5 to 0 ends along it and goes. A piece from 5 to 0 ends against the
    // normal and stays. A piece with both ends on the plane is judged by its start.
    if (startDistance <= kFineTolerance) {
      keep = MathDot(startTangent, *normal) > kFineTolerance;
    } else if (endDistance <= kFineTolerance) {
      keep = -MathDot(endTangent, *normal) > kFineTolerance;
    }
    if (!keep) continue;
    (void)BsListAppend(holder.release(), &kept);
  }
  *pieces = kept;
  return 0;
}

// Cuts the offsets of an open source square at its two ends. For a source from x = 0 to 10, an
// offset reaching from -1 to 11 is cut back to 0 to 10. A closed source has no ends to cut at.
int32_t Ta3dTrimAtOpenEnds(const TRACE_t* source, TRACELISTNODE_t** offsets) {
  if (source == nullptr || offsets == nullptr) ERR_RETURN(ERR_BAD_ARGUMENT);
  if (*offsets == nullptr || TraceIsClosed(source) != 0) return 0;
  POINT3_t points[2]{}, normals[2]{};
  ERR_PASS(TraceGetEnds(0, source, &points[0], &normals[0]));
  ERR_PASS(TraceGetEnds(1, source, &points[1], &normals[1]));
  // The tangent at the end points out of the source. Turned round, both normals point into it and
  // one rule serves both planes.
  normals[1] = MathScale(normals[1], -1.0);
  // The second end works on what the first has left, so the list is emptied and refilled in each
  // round.
  for (int32_t end = 0; end < 2; ++end) {
    TraceListPtr result;
    while (*offsets != nullptr) {
      TRACELISTNODE_t* node = nullptr;
      (void)BsListPopFirst(offsets, &node);
      node->next = node->prev = node;
      TraceListPtr holder(node);
      TraceListPtr pieces;
      ERR_PASS(TraceSplitByPlane(node->trace, &points[end], &normals[end], OwnedOut(pieces)));
      ERR_PASS(Ta3dKeepForwardPieces(&points[end], &normals[end], OwnedOut(pieces)));
      TRACELISTNODE_t* taken = pieces.release();
      TRACELISTNODE_t* collected = result.release();
      AppendList(&taken, &collected);
      result.reset(collected);
    }
    *offsets = result.release();
  }
  return 0;
}

// Offsets one trace by d. With sideTest 0 both sides are taken, whatever sideMode says.
int32_t Ta3dOffsetTrace(CProgressMonitor* progress, int32_t sideTest, int32_t sideMode, SBUFF_t* sbuff, double d,
                        TRACE_t* source, TRACELISTNODE_t** result) {
  if (sbuff == nullptr || source == nullptr) ERR_RETURN(ERR_NULL_OBJECT);
  if (result == nullptr) ERR_RETURN(ERR_BAD_ARGUMENT);
  *result = nullptr;
  TRACELISTNODE_t* front = nullptr;
  ERR_PASS(TraceListNodeCreate(source, &front));
  TraceListPtr traces;
  const int32_t status =
      Ta3dDistancePass(progress, sbuff, front, d, sideTest != 0 ? sideMode : TA3D_SIDE_BOTH, OwnedOut(traces));
  // Frees only the node that was wrapped round the caller's source, and does so before the status
  // is tested, so that an error does not leak it.
  FreeFrontNodes(&front);
  ERR_PASS(status);
  if (traces == nullptr) return 0;
  const double cell = sbuff->cellX;
  // Chained before the trimming, so that an offset running round an end is one trace when the
  // planes cut it.
  ERR_PASS(TraceListChainOpen(2 * cell, OwnedOut(traces)));
  if (TraceIsClosed(source) == 0) ERR_PASS(Ta3dTrimAtOpenEnds(source, OwnedOut(traces)));
  // The trimming may have left nothing at all.
  if (traces != nullptr) ERR_PASS(TraceListSimplify(kFineTolerance, nullptr, nullptr, OwnedOut(traces)));
  TraceListSnapClosed(2 * cell, traces.get());
  (void)TraceListRemoveSmallProjected(kMinLengthSteps * d, kMinAreaSteps * d * d, OwnedOut(traces));
  POINT3_t sourceStart{};
  const bool sourceClosed = TraceIsClosed(source) != 0;
  if (sourceClosed) ERR_PASS(TraceGetEnds(0, source, &sourceStart, nullptr));
  ERR_PASS(TraceListForEach(traces.get(), [&](TRACELISTNODE_t* node) -> int32_t {
    ERR_PASS(AlignOffset(source, node->trace));
    if (sourceClosed && TraceIsClosed(node->trace) != 0) {
      // A closed offset can begin anywhere on the loop. Starting near the source's start keeps the
      // ends of neighbouring passes close enough to be linked.
      ERR_PASS(TraceSetStartNearPoint(0, &sourceStart, node->trace));
    }
    return 0;
  }));
  *result = traces.release();
  return 0;
}

// Steps from an earlier pass to the next. What *result held on entry is freed first; the offsets
// are then appended in the order of the traces.
int32_t Ta3dOffsetTraceList(CProgressMonitor* progress, int32_t sideMode, SBUFF_t* sbuff, double d,
                            TRACELISTNODE_t* traces, TRACELISTNODE_t** result) {
  if (result == nullptr) ERR_RETURN(ERR_BAD_ARGUMENT);
  (void)TraceListFree(result);
  if (traces == nullptr) return 0;
  TRACELISTNODE_t* node = traces;
  do {
    TRACELISTNODE_t* offsets = nullptr;
    // The 0 switches the side test off, so both sides are taken here and sideMode has no effect.
    const int32_t status = Ta3dOffsetTrace(progress, 0, sideMode, sbuff, d, node->trace, &offsets);
    if (status != 0) {
      (void)TraceListFree(&offsets);
      ERR_RETURN(status);
    }
    AppendList(&offsets, result);
    node = BsListNext(node);
  } while (node != traces);
  return 0;
}

// Lays the passes out across the profile: the first side from the farthest pass inwards, the
// source, then the second side outwards. Three first-side and two second-side passes give F2 F1 F0
// S G0 G1. The arrays must be ordered from the nearest pass outwards.
int32_t Ta3dLinkProfilePasses(int32_t zigzag, int32_t reverse, double step, TRACE_t* source, PTRARRAY_t* first,
                              PTRARRAY_t* second, TRACEGROUP_t** output) {
  if ((first == nullptr && second == nullptr) || output == nullptr) ERR_RETURN(ERR_BAD_ARGUMENT);
  auto* group = static_cast<TRACEGROUP_t*>(AllocZeroed(1, sizeof(TRACEGROUP_t)));
  if (group == nullptr) ERR_RETURN(ERR_OUT_OF_MEMORY);
  group->next = group->prev = group;
  Owned<TRACEGROUP_t, TraceGroupFree> holder(group);
  // Zigzag: the nearest pass of each side runs against the source, the next with it.
  auto take = [&](PTRARRAY_t* array, int32_t k) {
    auto* passes = static_cast<TRACELISTNODE_t*>(array->items[k]);
    // The slot is emptied as the group takes the list; otherwise the release of the side lists
    // would free it again.
    array->items[k] = nullptr;
    // Even indices are turned. F2, F0 and G0 then run against the source, and F1, S and G1 with
    // it, so that the direction alternates across the whole group.
    if (zigzag != 0 && k % 2 == 0) (void)TraceListReverse(passes);
    AppendList(&passes, &group->traces);
  };
  if (first != nullptr) {
    for (int32_t k = first->count - 1; k >= 0; --k) take(first, k);
  }
  if (source != nullptr) {
    TRACELISTNODE_t* node = nullptr;
    ERR_PASS(TraceListNodeCreate(source, &node));
    (void)BsListAppend(node, &group->traces);
  }
  if (second != nullptr) {
    for (int32_t k = 0; k < second->count; ++k) take(second, k);
  }
  // Leaves both arrays empty for the next source.
  if (first != nullptr) (void)PtrArrayClear(first);
  if (second != nullptr) (void)PtrArrayClear(second);

  // Links between neighbours whose ends meet within 1.5 steps in plan.
  TRACELISTNODE_t* linked = nullptr;
  TRACELISTNODE_t* previous = nullptr;
  while (group->traces != nullptr) {
    TRACELISTNODE_t* node = nullptr;
    (void)BsListPopFirst(&group->traces, &node);
    node->next = node->prev = node;
    if (previous != nullptr) {
      POINT3_t end{}, start{};
      // With a step of 2, ends less than 3 apart in plan are linked; the height difference does
      // not count. A trace whose ends cannot be read gets no link.
      if (TraceGetEnds(1, previous->trace, &end, nullptr) == 0 && TraceGetEnds(0, node->trace, &start, nullptr) == 0 &&
          Vec3DistanceXY(end, start) < kLinkSteps * step) {
        const int32_t status = AppendLink(end, start, &linked);
        if (status != 0) {
          (void)BsListAppend(node, &linked);
          group->traces = linked;
          ERR_RETURN(status);
        }
      }
    }
    (void)BsListAppend(node, &linked);
    // Remembers the pass, not the link before it, so the next gap is measured from real pass to
    // real pass.
    previous = node;
  }
  group->traces = linked;
  // Both the traces and their order are turned. The whole path then runs backwards and the links
  // still fit between their passes.
  if (reverse != 0 && group->traces != nullptr) {
    (void)TraceListReverse(group->traces);
    (void)BsListReverse(&group->traces);
  }
  (void)BsListAppend(holder.release(), output);
  return 0;
}

// Offsets each source by itself: the records are reset, the wanted sides are stepped outwards, and
// the passes are joined into one group per source. All sources share one scan.
int32_t Ta3dProfileOffsets(CProgressMonitor* progress, int32_t zigzag, int32_t leftFirst, int32_t bothSides,
                           int32_t reverse, int32_t drape, double tolerance, MACHCTX_t* context, double cellSeed,
                           double step, int32_t passesPerSide, TRACELISTNODE_t* sources, TRACEGROUP_t** output) {
  if (context == nullptr || sources == nullptr || !(step >= TA3D_MIN_STEP)) return 0;
  if (output == nullptr) ERR_RETURN(ERR_BAD_ARGUMENT);
  PtrArrayPtr left, right;
  ERR_PASS(NewPtrArray(&left));
  ERR_PASS(NewPtrArray(&right));
  SideListsRelease leftRelease{left.get()}, rightRelease{right.get()};
  TraceListPtr copies;
  ERR_PASS(TraceListCopy(sources, OwnedOut(copies)));

  const double radius = ToolRadius(context);
  BOX_t box{};
  ERR_PASS(TraceListGetBox(copies.get(), &box));
  GrowXY(&box, 0.5 * step + radius);
  const double cell = RegionCell(cellSeed, box, step, tolerance);
  BOX_t scan = box;
  // Room for the outermost pass. With a step of 1, a radius of 3 and 4 passes, 3.5 and then 7 are
  // added, 10.5 in all. The cell was worked out before from the smaller box.
  GrowXY(&scan, passesPerSide * step + radius);
  if (context->part != nullptr) {
    int32_t inside = 0;
    (void)BoxInsideBox2D(&scan, &context->part->box, &inside);
    // When the test answers 0, the part's own box is scanned whole, not the overlap of the two.
    if (inside == 0) scan = context->part->box;
  }

  SBuffPtr sbuff;
  ERR_PASS(NewSBuff(&sbuff));
  ERR_PASS(ScanBox(progress, context, cell, scan, sbuff.get()));
  if (Cancelled(progress)) ERR_RETURN(ERR_CANCELLED);
  if (drape != 0) {
    TRACELISTNODE_t* node = copies.get();
    do {
      TRACE_t* draped = nullptr;
      ERR_PASS(DrapeKeepingEnds(node->trace, sbuff.get(), &draped));
      if (draped != nullptr) {
        RingFree(&node->trace);
        node->trace = draped;
      }
      node = BsListNext(node);
    } while (node != copies.get());
    ERR_PASS(TraceListSimplify(kFineTolerance, nullptr, nullptr, OwnedOut(copies)));
  }
  ERR_PASS(PruneAndWiden(sbuff.get(), step));

  // Declared before the projector that writes into it, so that the array is destroyed after the
  // projector.
  ArrayPtr positions;
  {
    ARRAY_t* made = nullptr;
    ERR_PASS(ArrayCreate(static_cast<int32_t>(sizeof(TOOLPOS_t)), kPositionCapacity, kPositionGrowth, &made));
    positions.reset(made);
  }
  ProjectorPtr projector;
  ERR_PASS(ProjectorCreate(context, nullptr, nullptr, positions.get(), ProjAppendToolPos, nullptr,
                           OwnedOut(projector)));

  // For a single side leftFirst chooses which one; for both it only sets which side comes first in
  // the group.
  const bool doLeft = bothSides != 0 || leftFirst != 0;
  const bool doRight = bothSides != 0 || leftFirst == 0;
  auto side = [&](TRACE_t* source, int32_t mode, PTRARRAY_t* array) -> int32_t {
    TRACELISTNODE_t* pass = nullptr;
    // The first pass asks for the side, since the source has ground on both. The later passes
    // start from a pass on that side and go through Ta3dOffsetTraceList without a side test.
    ERR_PASS(Ta3dOffsetTrace(progress, 1, mode, sbuff.get(), step, source, &pass));
    for (int32_t k = 1; pass != nullptr; ++k) {
      if (PtrArrayAppend(pass, array) != 0) {
        (void)TraceListFree(&pass);
        ERR_RETURN(ERR_OUT_OF_MEMORY);
      }
      // Tested after the pass was stored, so a count of 3 gives three passes. The loop also ends
      // when an offset comes back empty.
      if (k >= passesPerSide) break;
      TRACELISTNODE_t* next = nullptr;
      ERR_PASS(Ta3dOffsetTraceList(progress, mode, sbuff.get(), step, pass, &next));
      pass = next;
    }
    return 0;
  };
  while (copies != nullptr) {
    TRACELISTNODE_t* first = copies.release();
    TRACELISTNODE_t* taken = nullptr;
    (void)BsListPopFirst(&first, &taken);
    copies.reset(first);
    taken->next = taken->prev = taken;
    TraceListPtr holder(taken);
    // Without the reset, ground covered from the source before would count as covered for this
    // one. The two sides of one source share the state.
    ERR_PASS(Ta3dResetCrossings(sbuff.get()));
    if (passesPerSide > 0) {
      if (doLeft) ERR_PASS(side(taken->trace, TA3D_SIDE_LEFT, left.get()));
      if (doRight) ERR_PASS(side(taken->trace, TA3D_SIDE_RIGHT, right.get()));
    }
    PTRARRAY_t* firstSide = leftFirst != 0 ? left.get() : right.get();
    PTRARRAY_t* secondSide = leftFirst != 0 ? right.get() : left.get();
    TRACE_t* source = taken->trace;
    // The group becomes the owner of the source trace, so the list node must no longer free it.
    taken->trace = nullptr;
    const int32_t status = Ta3dLinkProfilePasses(zigzag, reverse, step, source, firstSide, secondSide, output);
    if (status != 0) {
      RingFree(&source);
      ERR_RETURN(status);
    }
    ERR_PASS(TracePocketingCheckLinks3D(step, context, projector.get(), output));
  }
  return 0;
}

// ---- Variants with no caller in the system ---------------------------------

int32_t Ta3dBestPlaneFrame(const TRACE_t* trace, FRAME_t* frame) {
  if (trace == nullptr || frame == nullptr) ERR_RETURN(ERR_BAD_ARGUMENT);
  // Axis pairs of the XY, XZ and YZ planes, and their frames (right-handed).
  const int32_t axes[3][2] = {{0, 1}, {0, 2}, {1, 2}};
  const FRAME_t frames[3] = {{{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {0, 0, 1}},
                             {{0, 0, 0}, {1, 0, 0}, {0, 0, 1}, {0, -1, 0}},
                             {{0, 0, 0}, {0, 1, 0}, {0, 0, 1}, {1, 0, 0}}};
  int32_t best = 0;
  // Starting below 0 lets the XY plane win when all three areas are 0; equal areas go to the plane
  // tested first.
  double bestArea = -1;
  for (int32_t k = 0; k < 3; ++k) {
    double area = 0;
    // An open trace has no area in any plane: XY then.
    if (TraceAreaInPlane(trace, axes[k][0], axes[k][1], &area) != 0) area = 0;
    // A loop of 4 by 3 standing upright in XZ has the areas 0, 12 and 0, so the XZ frame is
    // chosen. The sign depends only on the direction of the loop and is left out.
    if (std::fabs(area) > bestArea) {
      bestArea = std::fabs(area);
      best = k;
    }
  }
  *frame = frames[best];
  return 0;
}

namespace {

// The height above the plane is dropped, so that the tests in plan can be used for traces standing
// upright.
POINT3_t ToFrame(const FRAME_t& frame, const POINT3_t& p) {
  const POINT3_t d = MathSub(p, frame.origin);
  return {MathDot(d, frame.xAxis), MathDot(d, frame.yAxis), 0};
}

// Works on a copy; the trace given keeps its coordinates.
int32_t CopyInFrame(const FRAME_t& frame, const TRACE_t* trace, TracePtr* copy) {
  TRACE_t* made = nullptr;
  ERR_PASS(TraceCopy(trace, &made));
  copy->reset(made);
  TraceForEachVertex(made, [&](TRACEVERTEX_t& v) { TraceVertexSetPoint(&v, ToFrame(frame, TraceVertexPoint(&v))); });
  return 0;
}

}  // namespace

// Start, end and middle of the trace each vote for a side. Two left and one right give 1. Both
// traces are flattened into the frame that suits the trace, not the source.
int32_t Ta3dTraceSideOfSource(const TRACE_t* source, const TRACE_t* trace, int32_t* side) {
  if (source == nullptr || trace == nullptr || side == nullptr) ERR_RETURN(ERR_BAD_ARGUMENT);
  *side = 0;
  FRAME_t frame{};
  ERR_PASS(Ta3dBestPlaneFrame(trace, &frame));
  TracePtr flatSource, flatTrace;
  ERR_PASS(CopyInFrame(frame, source, &flatSource));
  ERR_PASS(CopyInFrame(frame, trace, &flatTrace));
  int32_t left = 0, right = 0;
  auto count = [&](const POINT3_t& p) {
    const int32_t s = TracePointSideTol(kFineTolerance, &p, flatSource.get(), nullptr, nullptr);
    if (s > 0) ++left;
    if (s < 0) ++right;
  };
  for (int32_t mode = 0; mode < 3; ++mode) {
    POINT3_t p{};
    if (TraceGetEnds(mode, flatTrace.get(), &p, nullptr) == 0) count(p);
  }
  // On a tie the three votes are discarded and every vertex votes instead. If that is even too,
  // the answer stays 0.
  if (left == right) {
    left = right = 0;
    TraceForEachVertex(flatTrace.get(), [&](const TRACEVERTEX_t& v) { count(TraceVertexPoint(&v)); });
  }
  *side = left > right ? 1 : (right > left ? -1 : 0);
  return 0;
}

// Any mode other than left or right leaves the list as it is. A trace without a known source has
// side 0 and is freed.
int32_t Ta3dKeepSideOfSource(int32_t mode, int32_t unused, TRACELISTNODE_t** list) {
  (void)unused;
  if (list == nullptr) ERR_RETURN(ERR_BAD_ARGUMENT);
  if (mode != TA3D_SIDE_LEFT && mode != TA3D_SIDE_RIGHT) return 0;
  const int32_t wanted = mode == TA3D_SIDE_LEFT ? 1 : -1;
  TRACELISTNODE_t* kept = nullptr;
  while (*list != nullptr) {
    TRACELISTNODE_t* node = nullptr;
    (void)BsListPopFirst(list, &node);
    node->next = node->prev = node;
    TraceListPtr holder(node);
    const TRACE_t* source = nullptr;
    if (node->trace != nullptr && node->trace->first != nullptr) {
      // Only the first vertex is asked for the source, unlike the count in Ta3dMainSource.
      source = reinterpret_cast<const SBUFFCROSS_t*>(TraceNodeVertex(node->trace->first))->boundaryTrace;
    }
    int32_t side = 0;
    if (source != nullptr) ERR_PASS(Ta3dTraceSideOfSource(source, node->trace, &side));
    if (side == wanted) (void)BsListAppend(holder.release(), &kept);
  }
  *list = kept;
  return 0;
}

namespace {

// The covering trace of the record behind the trace's first vertex.
const TRACE_t* SourceOfFirstVertex(const TRACE_t* trace) {
  if (trace == nullptr || trace->first == nullptr) return nullptr;
  return reinterpret_cast<const SBUFFCROSS_t*>(TraceNodeVertex(trace->first))->boundaryTrace;
}

// Keeps the nodes of *list whose trace keep answers true for, in order, and
// frees the others. keep may fail: the nodes not yet visited stay in *list
// behind the kept ones.
template <typename Keep>
int32_t FilterTraceList(TRACELISTNODE_t** list, Keep keep) {
  TRACELISTNODE_t* kept = nullptr;
  while (*list != nullptr) {
    TRACELISTNODE_t* node = nullptr;
    (void)BsListPopFirst(list, &node);
    node->next = node->prev = node;
    TraceListPtr holder(node);
    // A keep that returns 0 without setting the flag drops the trace.
    bool wanted = false;
    const int32_t status = keep(node->trace, &wanted);
    if (status != 0) {
      (void)BsListAppend(holder.release(), &kept);
      while (*list != nullptr) {
        TRACELISTNODE_t* rest = nullptr;
        (void)BsListPopFirst(list, &rest);
        rest->next = rest->prev = rest;
        (void)BsListAppend(rest, &kept);
      }
      *list = kept;
      ERR_PASS(status);
    }
    if (wanted) (void)BsListAppend(holder.release(), &kept);
  }
  *list = kept;
  return 0;
}

}  // namespace

// Answers 1 when the trace lies in its source or, both being closed in the plane, has an area
// smaller by more than 1e-6. An area of 20 against 25 is enough even if the nesting test does not
// say inside.
int32_t Ta3dTraceInsideSource(const TRACE_t* trace, int32_t* answer) {
  if (trace == nullptr || answer == nullptr) ERR_RETURN(ERR_BAD_ARGUMENT);
  *answer = 0;
  const TRACE_t* source = SourceOfFirstVertex(trace);
  if (source == nullptr) return 0;
  FRAME_t frame{};
  ERR_PASS(Ta3dBestPlaneFrame(trace, &frame));
  TracePtr flatSource, flatTrace;
  ERR_PASS(CopyInFrame(frame, source, &flatSource));
  ERR_PASS(CopyInFrame(frame, trace, &flatTrace));
  int32_t inside = 0;
  ERR_PASS(TraceNestTraceInTrace(flatTrace.get(), flatSource.get(), &inside));
  double traceArea = 0, sourceArea = 0;
  // Either trace open in the plane: no area to compare.
  const bool areas = TraceArea(flatTrace.get(), &traceArea) == 0 && TraceArea(flatSource.get(), &sourceArea) == 0;
  *answer = inside == 1 || (areas && traceArea < sourceArea - kFineTolerance) ? 1 : 0;
  return 0;
}

// Left and right do the same here, keeping closed traces inside their source; other modes change
// nothing. Open traces are freed.
int32_t Ta3dKeepInsideSource(int32_t mode, int32_t unused, TRACELISTNODE_t** list) {
  (void)unused;
  if (list == nullptr) ERR_RETURN(ERR_BAD_ARGUMENT);
  if (mode != TA3D_SIDE_LEFT && mode != TA3D_SIDE_RIGHT) return 0;
  return FilterTraceList(list, [](const TRACE_t* trace, bool* keep) -> int32_t {
    if (trace == nullptr || TraceIsClosed(trace) == 0) return 0;
    int32_t answer = 0;
    ERR_PASS(Ta3dTraceInsideSource(trace, &answer));
    *keep = answer == 1;
    return 0;
  });
}

// Filters twice: first by closure, direction and area, then by nesting, which leaves the innermost
// loops inside the outer trace, one of each.
int32_t Ta3dKeepSmallerLoops(int32_t unused, int32_t unusedToo, const TRACE_t* outer, TRACELISTNODE_t** list) {
  (void)unused;
  (void)unusedToo;
  if (outer == nullptr || list == nullptr) ERR_RETURN(ERR_BAD_ARGUMENT);
  double outerArea = 0;
  if (TraceArea(outer, &outerArea) != 0) outerArea = 0;
  ERR_PASS(FilterTraceList(list, [&](const TRACE_t* trace, bool* keep) -> int32_t {
    if (trace == nullptr || TraceIsClosed(trace) == 0) return 0;
    int32_t orientation = 0;
    double area = 0;
    if (TraceGetOrientation(trace, &orientation) != 0 || TraceArea(trace, &area) != 0) return 0;
    *keep = orientation >= 0 && area < outerArea;
    return 0;
  }));
  // The drops are judged against every loop left by the first filter.
  std::vector<const TRACE_t*> loops;
  TraceListForEach(*list, [&](TRACELISTNODE_t* node) { loops.push_back(node->trace); });
  // The drops are only noted at first. Removing loops at once would change the answers for the
  // loops still to be compared.
  std::vector<bool> drop(loops.size(), false);
  for (size_t i = 0; i < loops.size(); ++i) {
    int32_t inOuter = 0;
    ERR_PASS(TraceNestTraceInTrace(loops[i], outer, &inOuter));
    if (inOuter != 1) drop[i] = true;
    for (size_t j = 0; j < loops.size() && !drop[i]; ++j) {
      if (j == i) continue;
      int32_t holds = 0, lies = 0;
      ERR_PASS(TraceNestTraceInTrace(loops[j], loops[i], &holds));
      ERR_PASS(TraceNestTraceInTrace(loops[i], loops[j], &lies));
      // If A holds B and a second copy of B follows, A goes because it holds another loop, the
      // first B stays, and the copy goes by the next test.
      if (holds == 1) drop[i] = true;                                 // holds another loop
      if (j < i && holds == -1 && lies == -1) drop[i] = true;         // a later copy of a loop
    }
  }
  // Counts along with the filter, which visits the nodes in the same order in which their traces
  // were collected.
  size_t index = 0;
  return FilterTraceList(list, [&](const TRACE_t*, bool* keep) -> int32_t {
    *keep = !drop[index++];
    return 0;
  });
}

int32_t Ta3dDrapeTraceBySteps(int32_t unused, const SBUFF_t* sbuff, TRACE_t** trace, TRACE_t** result) {
  (void)unused;
  if (sbuff == nullptr || trace == nullptr || *trace == nullptr) ERR_RETURN(ERR_NULL_OBJECT);
  if (result == nullptr) ERR_RETURN(ERR_BAD_ARGUMENT);
  // Sampling at the mean cell size gives about one vertex per cell. A vertex with no profile point
  // found keeps the height it had.
  const double cell = 0.5 * (sbuff->cellX + sbuff->cellY);
  TracePtr made;
  ERR_PASS(TraceResample(*trace, &cell, nullptr, OwnedOut(made)));
  TraceForEachVertex(made.get(), [&](TRACEVERTEX_t& v) {
    const POINT3_t p = TraceVertexPoint(&v);
    POINT3_t nearest{};
    double distance = DBL_MAX;
    if (SBuffClosestProfilePoint(&p, sbuff, &nearest, &distance) == 0 && distance < DBL_MAX) v.z = nearest.z;
  });
  *result = made.release();
  return 0;
}

// Called for each projected position. The sink is the address of the trace pointer, so that the
// first call can create the trace.
int32_t Ta3dAppendToolPos(void* sink, TOOLPOS_t* position) {
  if (sink == nullptr || position == nullptr) ERR_RETURN(ERR_BAD_ARGUMENT);
  TRACE_t** trace = static_cast<TRACE_t**>(sink);
  ERR_PASS(TraceAppendPoint(&position->tip, trace));
  // The new vertex is the last one, which in a ring is the node before the first. Contact and
  // normal are stored there for the normals worked out in Ta3dProjectTrace.
  TRACEVERTEX_t* vertex = TraceNodeVertex(BsListPrev((*trace)->first));
  vertex->pointA = position->contact;
  vertex->vectorA = position->normal;
  return 0;
}

int32_t Ta3dProjectTrace(MACHCTX_t* context, TRACE_t** trace, TRACE_t** result) {
  if (context == nullptr || context->tool == nullptr || trace == nullptr || *trace == nullptr || result == nullptr) {
    ERR_RETURN(ERR_BAD_ARGUMENT);
  }
  *result = nullptr;
  // The projector keeps this variable's address as its sink, so it must be declared first and
  // outlive the projector.
  TRACE_t* made = nullptr;
  Owned<POINTPROJECTOR_t, ProjPointProjectorFree> projector;
  ERR_PASS(ProjPointProjectorCreate(context, nullptr, nullptr, &made, Ta3dAppendToolPos, OwnedOut(projector)));
  const int32_t status = PathProjectRunTrace(*trace, projector.get());
  // Taken over before the status is tested, so that a trace made halfway is freed on an error.
  TracePtr holder(made);
  ERR_PASS(status);
  int32_t normals = 0;
  TraceForEachVertex(holder.get(), [&](TRACEVERTEX_t& v) {
    const POINT3_t tip = TraceVertexPoint(&v);
    // The walk over the vertices cannot be stopped, so the first error is kept and the remaining
    // vertices are passed over.
    if (normals == 0) normals = TPosContactNormal(context->tool, &tip, &v.pointA, &v.vectorA);
  });
  ERR_PASS(normals);
  *result = holder.release();
  return 0;
}

// Adds up the distances in space between the found tips and stops where they reach the distance.
// The answer is 1 with the point in *end and 0 when nothing was found. The positions must be the
// array that the projector fills.
int32_t Ta3dWalkSurfaceDistance(const POINT3_t* start, const POINT3_t* direction, double distance,
                                PROJECTOR_t* projector, ARRAY_t* positions, POINT3_t* end) {
  if (start == nullptr || direction == nullptr || projector == nullptr || positions == nullptr || end == nullptr) {
    ERR_RETURN(ERR_BAD_ARGUMENT);
  }
  POINT3_t from{start->x, start->y, 0};
  // For a direction of length 1 the plan segment is as long as the distance wanted. A path along
  // the surface is no shorter than its plan, so the point normally lies within the segment.
  POINT3_t to{start->x + distance * direction->x, start->y + distance * direction->y, 0};
  ArrayClear(positions);
  if (ProjectorSetSegment(&from, &to, projector) != 0 || ProjectorCompute(projector) != 0) return 0;
  const TOOLPOS_t* tips = static_cast<const TOOLPOS_t*>(positions->data);
  const TOOLPOS_t* previous = nullptr;
  double walked = 0;
  for (int32_t k = 0; k < positions->count; ++k) {
    const TOOLPOS_t* current = &tips[k];
    // Positions without contact are skipped, and the next distance then spans the gap in a
    // straight line.
    if ((current->flags & TPOS_FOUND) == 0) continue;
    if (previous != nullptr) {
      const double step = MathDistance(previous->tip, current->tip);
      if (walked + step >= distance - kFineTolerance) {
        // For a distance of 5 and tips 2 apart, 4 are walked after two steps and the third gives t
        // = (5 - 4) / 2 = 0.5. Two equal tips would divide by 0, so t is 1 there.
        const double t = step > 0 ? std::clamp((distance - walked) / step, 0.0, 1.0) : 1.0;
        *end = MathAdd(previous->tip, MathScale(MathSub(current->tip, previous->tip), t));
        return 1;
      }
      walked += step;
    }
    previous = current;
  }
  if (previous == nullptr) return 0;
  *end = previous->tip;
  return 1;
}

namespace {

// Where the XY lines through a-b and c-d meet, Z along a-b there; false for
// parallel lines.
bool MeetInPlan(const POINT3_t& a, const POINT3_t& b, const POINT3_t& c, const POINT3_t& d, POINT3_t* meet) {
  const double rx = b.x - a.x, ry = b.y - a.y, sx = d.x - c.x, sy = d.y - c.y;
  const double denominator = rx * sy - ry * sx;
  // Scaled by both lengths, the limit is one on the angle and does not depend on the size of the
  // segments. A segment without length counts as parallel.
  if (std::fabs(denominator) <= kFineTolerance * std::hypot(rx, ry) * std::hypot(sx, sy)) return false;
  // The lines are not limited to their segments. For (0, 0)-(4, 0) and (6, 1)-(6, 5) the
  // denominator is 16 and t = 24 / 16 = 1.5, which gives (6, 0); the height is extended in the
  // same way.
  const double t = ((c.x - a.x) * sy - (c.y - a.y) * sx) / denominator;
  *meet = {a.x + t * rx, a.y + t * ry, a.z + t * (b.z - a.z)};
  return true;
}

}  // namespace

// Moves each segment to its left by a distance measured along the surface, then joins neighbouring
// segments where their lines meet in plan.
int32_t Ta3dSurfaceOffsetTrace(double distance, double spacing, int32_t unused, const TRACE_t* trace,
                               PROJECTOR_t* projector, ARRAY_t* positions, TRACE_t** result) {
  (void)unused;
  if (trace == nullptr || projector == nullptr || positions == nullptr || result == nullptr || !(distance > 0)) {
    ERR_RETURN(ERR_BAD_ARGUMENT);
  }
  *result = nullptr;
  // The new spacing stays set in the projector after the return. A spacing of 0 or less keeps the
  // one it has.
  if (spacing > 0) projector->maxStep = spacing;
  const std::vector<POINT3_t> points = [&] {
    std::vector<POINT3_t> all;
    TraceForEachVertex(trace, [&](const TRACEVERTEX_t& v) { all.push_back(TraceVertexPoint(&v)); });
    return all;
  }();
  // The offset of every segment long enough in plan, in order.
  std::vector<std::pair<POINT3_t, POINT3_t>> segments;
  for (size_t k = 1; k < points.size(); ++k) {
    const double dx = points[k].x - points[k - 1].x, dy = points[k].y - points[k - 1].y;
    const double length = std::hypot(dx, dy);
    // Too short to give a direction; dividing by its length would make the normal useless.
    if (length <= kFineTolerance) continue;
    const POINT3_t left{-dy / length, dx / length, 0};
    POINT3_t a{}, b{};
    // A segment with no surface found at either end is left out, and its neighbours are then
    // joined directly to each other.
    if (Ta3dWalkSurfaceDistance(&points[k - 1], &left, distance, projector, positions, &a) != 1) continue;
    if (Ta3dWalkSurfaceDistance(&points[k], &left, distance, projector, positions, &b) != 1) continue;
    segments.emplace_back(a, b);
  }
  if (segments.empty()) return 0;
  const bool closed = TraceIsClosed(trace) != 0 && segments.size() > 1;
  auto joint = [&](const std::pair<POINT3_t, POINT3_t>& p, const std::pair<POINT3_t, POINT3_t>& q) {
    POINT3_t meet{};
    // Parallel neighbours have no meeting point, so the midpoint between the facing ends is taken.
    if (!MeetInPlan(p.first, p.second, q.first, q.second, &meet)) meet = MathScale(MathAdd(p.second, q.first), 0.5);
    return meet;
  };
  std::vector<POINT3_t> joined;
  // A closed trace starts at the joint of its last and first segment and repeats that point at the
  // end, so it closes exactly: four segments give five points. An open one keeps its outer ends.
  joined.push_back(closed ? joint(segments.back(), segments.front()) : segments.front().first);
  for (size_t k = 1; k < segments.size(); ++k) joined.push_back(joint(segments[k - 1], segments[k]));
  joined.push_back(closed ? joined.front() : segments.back().second);
  TRACE_t* made = nullptr;
  for (const POINT3_t& p : joined) {
    const int32_t status = TraceAppendPoint(&p, &made);
    if (status != 0) {
      RingFree(&made);
      ERR_PASS(status);
    }
  }
  TraceForEachVertex(made, [](TRACEVERTEX_t& v) { v.flags |= TRACEVTX_OFFSET; });
  *result = made;
  return 0;
}

// The margin widens the box of b before the test. For a box of 10 by 6 and a margin of 0.5 the
// size is 11 + 7 = 18. Outside, the size is the largest double, so that a search for the smallest
// box passes it by.
int32_t Ta3dNodeBoxInside(double margin, const TRACENEST_t* a, const TRACENEST_t* b, double* size, int32_t* inside) {
  if (a == nullptr || b == nullptr || size == nullptr || inside == nullptr) ERR_RETURN(ERR_BAD_ARGUMENT);
  if (a->trace == nullptr || b->trace == nullptr) ERR_RETURN(ERR_NULL_OBJECT);
  BOX_t boxA{}, boxB{};
  TraceGetBox(a->trace, &boxA);
  TraceGetBox(b->trace, &boxB);
  GrowXY(&boxB, margin);
  *inside = boxA.minX >= boxB.minX && boxA.maxX <= boxB.maxX && boxA.minY >= boxB.minY && boxA.maxY <= boxB.maxY;
  *size = *inside != 0 ? (boxB.maxX - boxB.minX) + (boxB.maxY - boxB.minY) : DBL_MAX;
  return 0;
}

// Points lying on neither a row nor a column of the lattice are drawn in the next colour, which
// makes them stand out.
void Ta3dDebugDrawRing(int32_t color, const SBUFF_t* sbuff, const RING_t* ring) {
  if (sbuff == nullptr || ring == nullptr || ring->first == nullptr) return;
  auto onLine = [](double value, double origin, double cell) {
    // With an origin of 1 and a cell of 0.5 the value 2.5 gives 3, a whole number and so on a
    // line. The tolerance is a fraction of a cell, not a length.
    const double index = (value - origin) / cell;
    return std::fabs(index - std::round(index)) <= kFineTolerance;
  };
  const RINGNODE_t* node = ring->first;
  do {
    const SBUFFCROSS_t* record = Record(node);
    const bool off = !onLine(record->position.x, sbuff->box.minX, sbuff->cellX) &&
                     !onLine(record->position.y, sbuff->box.minY, sbuff->cellY);
    DbgDrawPoint(off ? color + 1 : color, &record->position);
    node = BsListNext(node);
  } while (node != ring->first);
}

void Ta3dDebugDrawRings(int32_t color, const SBUFF_t* sbuff, const PTRARRAY_t* rings) {
  if (rings == nullptr) return;
  for (int32_t k = 0; k < rings->count; ++k) Ta3dDebugDrawRing(color, sbuff, RingAt(rings, k));
}
