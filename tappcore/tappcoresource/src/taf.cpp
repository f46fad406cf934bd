/*
 * Finds where a segment along a grid cell's side yields a pair of contacts, one on each of two
 * surfaces, and chains these crossings into ring traces. A crossing becomes a record with a point
 * and sides A and B; before it joins a trace, its sides are swapped if its A-to-B direction
 * opposes that of its neighbour. Joining two traces applies the same rule to a whole ring. The
 * final orientation pass relies on that agreement, since it sums each side over the full trace.
 * The remaining functions are stateless tests on contacts, grid cells and chords.
 */
#include "taf.h"

#include <cmath>
#include <utility>

#include "cv.h"
#include "error.h"
#include "gbuff.h"
#include "mesh.h"
#include "proj.h"
#include "tpos.h"
#include "vec3.h"

namespace {

// Normals this parallel (dot) belong to one surface direction.
constexpr double kSameSurfaceDot = 0.99;
// A normal with this z is flat.
constexpr double kFlatNormalZ = 0.999999;
// Two flat levels at least this far apart in Z form a step.
constexpr double kFlatLevelGap = 0.005;
// Edge-mark bits of a cell above this refuse the cell; kCellBlocked is the
// mark of a side that held several boundary pairs.
constexpr int32_t kCellMarkLimit = 0x40;
// Bits 7 to 12, dropped when a cell is blocked. They do not overlap kCellBlocked, which is bits 5
// and 6.
constexpr int32_t kCellMarkClear = 0x1f80;
// Has to stay above kCellMarkLimit (0x60 > 0x40) once masked with GBUFF_CELL_TRACED, or a blocked
// cell would be accepted again.
constexpr int32_t kCellBlocked = 0x60;

POINT3_t SideVector(const CELLCROSSING_t& record) { return MathSub(record.sideB.contact, record.sideA.contact); }

// A negative dot product means the A-to-B vectors are more than 90 degrees apart. Zero, as with
// perpendicular vectors or coinciding contacts, counts as agreement, so nothing is swapped.
bool SidesDisagree(const CELLCROSSING_t& a, const CELLCROSSING_t& b) {
  return MathDot(SideVector(a), SideVector(b)) < 0;
}

// The record's own x, y and z belong to neither side and stay as they are.
void SwapSides(CELLCROSSING_t* record) { std::swap(record->sideA, record->sideB); }

// The element pointer is shared with the position, so the mesh element must outlive the record.
void SideFromPosition(const TOOLPOS_t& position, CELLCROSSINGSIDE_t* side) {
  side->contact = position.contact;
  side->normal = position.normal;
  side->element = position.element;
  side->kind = position.kind;
}

// Both positions must be found and their classes must be 2 and 3, in either order; two of the same
// class are no pair.
bool IsFoundPair(const TOOLPOS_t& a, const TOOLPOS_t& b) {
  if ((a.flags & TPOS_FOUND) == 0 || (b.flags & TPOS_FOUND) == 0) return false;
  return (a.positionClass == 2 && b.positionClass == 3) || (a.positionClass == 3 && b.positionClass == 2);
}

// Leaves z at 0; callers that need a height fill it from the grid.
POINT3_t CellCorner(const GBUFF_t& gbuff, int32_t column, int32_t row) {
  return {gbuff.xmin + column * gbuff.dx, gbuff.ymin + row * gbuff.dy, 0};
}

bool CellInside(const GBUFF_t& gbuff, int32_t column, int32_t row) {
  return column >= 0 && row >= 0 && column < gbuff.nx && row < gbuff.ny;
}

}  // namespace

// Expects unit normals. With u = (1,0,0), normals (-0.6,0,0.8) at a and (0.6,0,0.8) at b lean
// apart, which is a ridge and gives 0; exchanging the two normals makes a valley and gives 1.
int32_t TafSurfacesMeet(const POINT3_t* ta, const POINT3_t* na, const POINT3_t* tb, const POINT3_t* nb) {
  if (ta == nullptr || na == nullptr || tb == nullptr || nb == nullptr) return 0;
  const POINT3_t d = MathSub(*tb, *ta);
  const double length = MathLength(d);
  if (length <= EPS_ZERO) return 0;
  // Nearly parallel normals count only as a step between flat levels: heights 10 and 10.01 give 1,
  // 10 and 10.004 give 0.
  if (MathDot(*na, *nb) > kSameSurfaceDot) {
    const bool flat = na->z > kFlatNormalZ && nb->z > kFlatNormalZ;
    return flat && std::fabs(ta->z - tb->z) > kFlatLevelGap ? 1 : 0;
  }
  const POINT3_t u = MathScale(d, 1 / length);
  // Each normal facing away from the other tip: a ridge lies between them.
  if (MathDot(*nb, u) >= EPS_ZERO && MathDot(*na, u) <= -EPS_ZERO) return 0;
  return 1;
}

// Three results: -1 for no valid pair, 1 when a is strictly higher, 0 otherwise, ties included.
// Test for -1 before using it as a truth value.
int32_t TafPairHigherFirst(const TOOLPOS_t* a, const TOOLPOS_t* b) {
  if (a == nullptr || b == nullptr || !IsFoundPair(*a, *b)) return -1;
  return a->tip.z > b->tip.z ? 1 : 0;
}

// The kind decides which mesh type the untyped element is cast to, so the two must match. A vertex
// counts as marked when at least one of its edges is sharp; other kinds give 0.
int32_t TafContactOnMarkedEdge(const TOOLPOS_t* position) {
  if (position == nullptr || position->element == nullptr) return 0;
  if (position->kind == TPOS_ON_EDGE) {
    return (static_cast<const MESHEDGE_t*>(position->element)->flags & MESH_EDGE_SHARP) != 0 ? 1 : 0;
  }
  if (position->kind == TPOS_ON_VERTEX) {
    const auto* vertex = static_cast<const MESHVERTEX_t*>(position->element);
    for (int32_t k = 0; k < vertex->edgeCount; ++k) {
      if (vertex->edges[k] != nullptr && (vertex->edges[k]->flags & MESH_EDGE_SHARP) != 0) return 1;
    }
  }
  return 0;
}

// Returns the number of pairs found, and the record holds the last of them. With 0 the record is
// untouched, so check the count before reading it.
int32_t TafCellProjectSide(TAFCELLPROJ_t* pair, const POINT3_t* start, const POINT3_t* end, CELLCROSSING_t* record) {
  if (pair == nullptr || pair->positions == nullptr || pair->projector == nullptr || start == nullptr ||
      end == nullptr || record == nullptr) {
    return 0;
  }
  ArrayClear(pair->positions);
  POINT3_t from = *start, to = *end;
  if (ProjectorSetSegment(&from, &to, pair->projector) != 0) return 0;
  if (ProjectorCompute(pair->projector) != 0) return 0;
  const auto* positions = static_cast<const TOOLPOS_t*>(pair->positions->data);
  int32_t count = 0;
  // Neighbours are compared, so pairs may share a position: found classes 2, 3, 2 count as two
  // pairs.
  for (int32_t i = 1; i < pair->positions->count; ++i) {
    const TOOLPOS_t& earlier = positions[i - 1];
    const TOOLPOS_t& later = positions[i];
    if (!IsFoundPair(earlier, later)) continue;
    ++count;
    // The crossing sits at the lower of the two tips; on equal heights the earlier one is taken.
    const POINT3_t& tip = earlier.tip.z > later.tip.z ? later.tip : earlier.tip;
    record->x = tip.x;
    record->y = tip.y;
    record->z = tip.z;
    SideFromPosition(earlier, &record->sideA);
    SideFromPosition(later, &record->sideB);
  }
  return count;
}

// Returns 1 only when a record was appended. The trace ring is created at the first crossing, so
// *trace may stay null, and the caller keeps the ring.
int32_t TafCellSideCrossing(TAFCELLPROJ_t* pair, GBUFF_t* gbuff, int32_t column, int32_t row, int32_t side,
                            RING_t** trace) {
  if (gbuff == nullptr || gbuff->flags == nullptr || trace == nullptr || !CellInside(*gbuff, column, row)) return 0;
  // A reference, so the blocking mark below is written into the grid itself.
  int32_t& cellFlags = gbuff->flags[GBuffIndex(gbuff, column, row)];
  if ((cellFlags & GBUFF_CELL_TRACED) > kCellMarkLimit) return 0;
  if (side < 1 || side > 4) return 0;
  const POINT3_t c0 = CellCorner(*gbuff, column, row);
  const POINT3_t corners[4] = {c0, {c0.x + gbuff->dx, c0.y, 0}, {c0.x + gbuff->dx, c0.y + gbuff->dy, 0},
                               {c0.x, c0.y + gbuff->dy, 0}};
  CELLCROSSING_t record{};
  // Side n runs from corner n-1 to corner n modulo 4; side 4 therefore closes the cell from
  // corners[3] back to corners[0].
  const int32_t pairs = TafCellProjectSide(pair, &corners[side - 1], &corners[side % 4], &record);
  // Several pairs on one side leave no single crossing to follow, so the cell is marked and
  // nothing is appended.
  if (pairs > 1) {
    cellFlags = (cellFlags & ~kCellMarkClear) | kCellBlocked;
    return 0;
  }
  if (pairs != 1) return 0;
  if (*trace == nullptr) {
    if (RingCreate(sizeof(CELLCROSSING_t), trace) != 0) return 0;
  } else if ((*trace)->first != nullptr) {
    // The ring is circular: the node before the first is the last one appended.
    const auto* last = static_cast<const CELLCROSSING_t*>(BsListPrev((*trace)->first)->data);
    if (SidesDisagree(*last, record)) SwapSides(&record);
  }
  return RingAppend(*trace, &record) == 0 ? 1 : 0;
}

int32_t TafCellPairMeets(void* ignored, const GBUFF_t* gbuff, int32_t column, int32_t row, int32_t column2,
                         int32_t row2) {
  (void)ignored;
  if (gbuff == nullptr || gbuff->flags == nullptr || gbuff->z == nullptr || gbuff->normals == nullptr) return 0;
  if (!CellInside(*gbuff, column, row) || !CellInside(*gbuff, column2, row2)) return 0;
  const int64_t first = GBuffIndex(gbuff, column, row);
  const int64_t second = GBuffIndex(gbuff, column2, row2);
  const int32_t f1 = gbuff->flags[first], f2 = gbuff->flags[second];
  // A pair is refused here only when both cells are outside; one outside cell may still take part
  // if it has a height.
  if ((f1 & GBUFF_CELL_OUTSIDE) != 0 && (f2 & GBUFF_CELL_OUTSIDE) != 0) return 0;
  if ((f1 & GBUFF_CELL_HAS_Z) == 0 || (f2 & GBUFF_CELL_HAS_Z) == 0) return 0;
  POINT3_t a = CellCorner(*gbuff, column, row), b = CellCorner(*gbuff, column2, row2);
  a.z = gbuff->z[first];
  b.z = gbuff->z[second];
  return TafSurfacesMeet(&a, &gbuff->normals[first], &b, &gbuff->normals[second]);
}

// May swap the sides of the caller's record in place, to agree with the node it is inserted after.
int32_t TafCellInsertVertex(void* ignored, RING_t* ring, CELLCROSSING_t* record, RINGNODE_t* node) {
  (void)ignored;
  if (ring == nullptr || record == nullptr || node == nullptr) ERR_RETURN(ERR_BAD_ARGUMENT);
  if (SidesDisagree(*static_cast<const CELLCROSSING_t*>(node->data), *record)) SwapSides(record);
  ERR_PASS(RingInsertAfter(node, ring, record));
  return 0;
}

// Compares the last record of b with the first of a. On disagreement every record of b is swapped,
// not just the end one, because the records within b are expected to agree already; a keeps its
// sides.
int32_t TafCellJoinTraces(RING_t** a, RING_t** b) {
  if (a == nullptr || b == nullptr || *a == nullptr || *b == nullptr || (*a)->first == nullptr ||
      (*b)->first == nullptr) {
    ERR_RETURN(ERR_BAD_ARGUMENT);
  }
  const auto* last = static_cast<const CELLCROSSING_t*>(BsListPrev((*b)->first)->data);
  const auto* first = static_cast<const CELLCROSSING_t*>((*a)->first->data);
  if (SidesDisagree(*last, *first)) {
    RINGNODE_t* node = (*b)->first;
    do {
      SwapSides(static_cast<CELLCROSSING_t*>(node->data));
      node = BsListNext(node);
    } while (node != (*b)->first);
  }
  ERR_PASS(RingAppendRing(a, b));
  return 0;
}

// Measures from m to the segment between a and b, using the crossing points rather than the
// contacts. A distance equal to the tolerance leaves the flag at 0.
int32_t TafCellVertexOffChord(const double* tolerance, const CELLCROSSING_t* a, const CELLCROSSING_t* b,
                              const CELLCROSSING_t* m, int32_t* flag) {
  if (tolerance == nullptr || a == nullptr || b == nullptr || m == nullptr || flag == nullptr) {
    ERR_RETURN(ERR_BAD_ARGUMENT);
  }
  *flag = 0;
  const POINT3_t pa{a->x, a->y, a->z}, pb{b->x, b->y, b->z}, pm{m->x, m->y, m->z};
  POINT3_t foot{};
  double t = 0, distance = 0;
  ERR_PASS(CvClosestPointOnSegment3D(&pm, &pa, &pb, &foot, &t, &distance));
  if (distance > *tolerance) *flag = 1;
  return 0;
}

// Works on each trace of the circular list in two steps: first the direction of travel is set so
// that side A lies to the right, then direction and sides may be flipped together according to
// height.
int32_t TafOrientTraceSides(TRACELISTNODE_t* list) {
  if (list == nullptr) return 0;
  TRACELISTNODE_t* node = list;
  do {
    RING_t* trace = node->trace;
    if (trace != nullptr && trace->first != nullptr) {
      double s = 0, t = 0, heightA = 0, heightB = 0;
      int32_t count = 0;
      RINGNODE_t* ringNode = trace->first;
      const CELLCROSSING_t* previous = nullptr;
      do {
        const auto* record = static_cast<const CELLCROSSING_t*>(ringNode->data);
        heightA += record->sideA.contact.z;
        heightB += record->sideB.contact.z;
        ++count;
        if (previous != nullptr) {
          const POINT3_t d{record->x - previous->x, record->y - previous->y, record->z - previous->z};
          const double length = MathLength(d);
          if (length >= EPS_ZERO) {
            // Points right of travel in XY. Dividing by the 3D length makes steep segments weigh
            // less: a step of (3,0,4) gives (0,-0.6).
            const double wx = d.y / length, wy = -d.x / length;
            s += (record->sideA.contact.x - record->x) * wx + (record->sideA.contact.y - record->y) * wy;
            t += (record->sideB.contact.x - record->x) * wx + (record->sideB.contact.y - record->y) * wy;
          }
        }
        previous = record;
        ringNode = BsListNext(ringNode);
      } while (ringNode != trace->first);
      // Travelling along +x with A at y = -1 and B at y = +1 relative to the trace, s is positive
      // and t negative, so the order stays.
      if (s < t) RingReverse(trace);
      // Read after the possible reversal above, since the sign of the rise depends on the final
      // order.
      const auto* first = static_cast<const CELLCROSSING_t*>(trace->first->data);
      const auto* last = static_cast<const CELLCROSSING_t*>(BsListPrev(trace->first)->data);
      const double rise = last->z - first->z;
      // The height sums may differ by 0.001 per step, so 11 records allow 0.01; within that, a
      // falling trace is flipped too.
      if (heightA < heightB || (std::fabs(heightB - heightA) <= (count - 1) * 0.001 && rise < 0)) {
        // Reversing alone would put A on the left; swapping the sides as well keeps it on the
        // right.
        RingReverse(trace);
        ringNode = trace->first;
        do {
          SwapSides(static_cast<CELLCROSSING_t*>(ringNode->data));
          ringNode = BsListNext(ringNode);
        } while (ringNode != trace->first);
      }
    }
    node = BsListNext(node);
  } while (node != list);
  return 0;
}

// Returns 0 in every case, also for refused input, where *distance is left untouched; set it
// beforehand to tell the difference.
int32_t TafGBuffCellDistance(const POINT3_t* point, const GBUFF_t* gbuff, int32_t column, int32_t row,
                             const POINT3_t* direction, double* distance) {
  if (point == nullptr || gbuff == nullptr || direction == nullptr || distance == nullptr || gbuff->z == nullptr ||
      !CellInside(*gbuff, column, row)) {
    return 0;
  }
  POINT3_t c = CellCorner(*gbuff, column, row);
  c.z = gbuff->z[GBuffIndex(gbuff, column, row)];
  // A zero direction selects the XY distance. Otherwise the result is signed and scales with the
  // direction's length: from the origin to (3,4,5) along (0,0,-1) it is -5.
  if (MathLength(*direction) < EPS_ZERO) {
    *distance = Vec3DistanceXY(*point, c);
  } else {
    *distance = MathDot(MathSub(c, *point), *direction);
  }
  return 0;
}
