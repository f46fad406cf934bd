/*
 * Drops a milling tool along a tilted axis onto mesh triangles and reports where it first comes to
 * rest. Both entry points build a frame with the query at its origin and the axis as Z, take a
 * fresh visit key from the part, and gather the highest tip in one AxisDrop. Faces are tried
 * first; the sides of a face that does not carry the tool go to the edge test, at once in one
 * entry point and after the faces in the other. Finish then settles the normal, floor and
 * allowance and turns the result back to world coordinates. The visit marks live on the mesh
 * itself, so they are shared state between drops.
 */
#include "tposaxis.h"

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <vector>

#include "array.h"
#include "cv.h"
#include "error.h"
#include "geom.h"
#include "grid.h"
#include "matrix.h"
#include "mesh.h"
#include "mtoolquery.h"
#include "tposcont.h"
#include "tposline.h"
#include "tposplane.h"
#include "tposshape.h"
#include "tri.h"

namespace {

// Stands for both "no contact yet" in best and "no floor" in floor, so plain comparisons need no
// extra flags.
constexpr double kLowest = -DBL_MAX;
// A face contact counts within this of the triangle's height range.
constexpr double kFaceZSlack = 1e-6;
// A cutter with a tapered bottom radius above this gets its normal from the shape.
constexpr double kTaperedBottom = 1e-6;
constexpr int32_t kEdgeListCapacity = 500;

// The local frame of the axis at the query point.
struct AxisFrame {
  POINT3_t origin;
  MATRIX3_t rows;  // X, Y, Z; Z the unit axis

  // The origin is subtracted before turning, so the query point itself becomes (0, 0, 0); that is
  // why the shape tests below get a zero point as their query.
  POINT3_t ToLocal(const POINT3_t& p) const { return Mat3Apply(rows, MathSub(p, origin)); }
  // Sums the rows weighted by v, which is the transposed matrix and undoes ToLocal's turn. Local
  // (0, 0, 1) gives the axis itself.
  POINT3_t DirectionToWorld(const POINT3_t& v) const {
    POINT3_t x, y, z;
    Mat3GetRows(&rows, &x, &y, &z);
    return MathAdd(MathAdd(MathScale(x, v.x), MathScale(y, v.y)), MathScale(z, v.z));
  }
  POINT3_t ToWorld(const POINT3_t& p) const { return MathAdd(origin, DirectionToWorld(p)); }
};

// The search state of one drop, in local coordinates.
struct AxisDrop {
  const MILLTOOL_t* tool;
  // The visit key of this drop; a mark equal to it means already dealt with in this drop.
  int32_t key;
  double floor;
  // Height of the highest tip so far. It only rises during a drop, so whatever is passed over for
  // lying below it never needs another look.
  double best = kLowest;
  POINT3_t tip{}, contact{}, normal{};
  void* element = nullptr;
  int16_t kind = 0;
  int32_t shank = -1;  // TPOS_SHANK of the result; -1 leaves the caller's bit
};

// Tests and marks in one step: true for the first caller with this key, false afterwards. A new
// key per drop makes old marks stale without clearing them.
bool Claim(int32_t* mark, int32_t key) {
  if (MeshMarkIs(*mark, key)) return false;
  MeshMarkSet(mark, key);
  return true;
}

// Marks the sides as done without testing them, so that a neighbouring triangle sharing one does
// not test it either.
void ClaimSides(const MESHTRI_t* triangle, int32_t key) {
  for (MESHEDGE_t* side : {triangle->e0, triangle->e1, triangle->e2}) {
    if (side != nullptr) MeshMarkSet(&side->visitMark, key);
  }
}

MESHEDGE_t* SideOf(const MESHTRI_t* triangle, int32_t i) {
  return i == 0 ? triangle->e0 : (i == 1 ? triangle->e1 : triangle->e2);
}

// The triangle's corners in the local frame; false when they cannot be had.
bool LocalCorners(const AxisFrame& frame, const MESHTRI_t* triangle, POINT3_t local[3]) {
  MESHVERTEX_t* corners[3];
  if (MeshTriangleGetVertices(triangle, corners) != 0) return false;
  for (int32_t k = 0; k < 3; ++k) local[k] = frame.ToLocal(MeshVertexPosition(corners[k]));
  return true;
}

double HighestZ(const POINT3_t local[3]) { return std::max({local[0].z, local[1].z, local[2].z}); }
double LowestZ(const POINT3_t local[3]) { return std::min({local[0].z, local[1].z, local[2].z}); }

// Only local X and Y count, so this looks at the triangle along the tool axis.
bool InsideXY(const POINT3_t& point, const POINT3_t local[3]) {
  int32_t inside = 0;
  (void)TriPointInTriangle2D(&point, local, &inside);  // always 0
  return inside == 1;
}

// The face test of one triangle in the local frame: *carried when the tool
// rests on the face inside the triangle (border included), whether or not
// that contact beats the best.
int32_t FaceTest(AxisDrop* drop, MESHTRI_t* triangle, const POINT3_t local[3], bool* carried) {
  *carried = false;
  const POINT3_t origin{0, 0, 0};
  POINT3_t n{0, 0, 0};
  // A degenerate triangle keeps the zero normal: no plane contact, its sides are tried.
  (void)TriNormal(&local[0], &local[1], &local[2], &n);
  POINT3_t contact{}, tip = origin;
  int32_t touched = 0;
  ERR_PASS(TPosDropToPlane(&origin, drop->tool, &local[0], &n, &contact, &tip, &touched));
  int32_t shank = 0;
  if (MToolIsShankWithinCutter(drop->tool) == 0) {
    POINT3_t shankContact{}, shankTip = origin;
    ERR_PASS(TPosDropShankToPlane(&origin, drop->tool, &local[0], &n, &shankContact, &shankTip, &shank));
    // The shank takes over only when its own contact lies inside the triangle and the cutter does
    // not touch the plane or would sit lower by more than the margin.
    if (shank == 1 && InsideXY(shankContact, local) &&
        (touched != 1 || shankTip.z > tip.z + TPOS_SHANK_MARGIN)) {
      contact = shankContact, tip = shankTip, touched = 1;
    }
  }
  // Leaving here with *carried false sends the caller on to the triangle's sides.
  if (touched != 1 || !InsideXY(contact, local)) return 0;
  *carried = true;
  drop->shank = shank == 1 ? 1 : 0;
  // The strict comparison keeps the earlier contact on a tie. With corners between heights 0 and
  // 2, a contact at 2.0000005 still counts and one at 2.00001 does not.
  if (tip.z > drop->best && contact.z >= LowestZ(local) - kFaceZSlack &&
      contact.z <= HighestZ(local) + kFaceZSlack) {
    drop->best = tip.z;
    drop->tip = tip;
    drop->contact = contact;
    drop->normal = n;
    drop->kind = TPOS_ON_TRIANGLE;
    drop->element = triangle;
  }
  return 0;
}

// The edge test with local ends; a failure of the shape test only skips the edge.
void EdgeTest(AxisDrop* drop, MESHEDGE_t* edge, const POINT3_t& a, const POINT3_t& b) {
  const POINT3_t origin{0, 0, 0};
  POINT3_t contact{}, tip{};
  int32_t touched = 0, shank = 0;
  // Here touched receives the contact's kind, which may be 1, 2 or 3 (first end, second end,
  // between), so it is compared with 0 and not with 1.
  if (TPosDropToEdge(&origin, drop->tool, &a, &b, &contact, &tip, &touched, &shank) != 0 || touched == 0) return;
  if (!(tip.z > drop->best)) return;
  drop->best = tip.z;
  drop->tip = tip;
  drop->contact = contact;
  // The edge names the contact also at one of its ends.
  drop->kind = TPOS_ON_EDGE;
  drop->element = edge;
  drop->shank = shank != 0 ? 1 : 0;
}

// A tip never stands above the point it touches, so an edge with both ends below the best cannot
// raise it. With best 5, ends at 4 and 4.5 are passed over, while ends at 4 and 6 must be tested.
bool EdgeBelowBestOrFloor(const AxisDrop& drop, const POINT3_t& a, const POINT3_t& b) {
  return (drop.best > a.z && drop.best > b.z) || (drop.floor > a.z && drop.floor > b.z);
}

int32_t BuildFrame(const TOOLPOS_t* pos, const POINT3_t* axis, AxisFrame* frame) {
  frame->origin = pos->query;
  ERR_PASS(Mat3FromZAxis(axis, &frame->rows));
  return 0;
}

double FloorHeight(const AxisFrame& frame, const POINT3_t* floorPoint) { return frame.ToLocal(*floorPoint).z; }

void SetFlag(int32_t* flags, int32_t bit, bool on) { *flags = on ? (*flags | bit) : (*flags & ~bit); }

// The result into out in world coordinates; nothing without a contact.
void Finish(const AxisFrame& frame, AxisDrop* drop, TOOLPOS_t* out) {
  // Leaves the tip, contact and normal in out untouched; both callers have cleared TPOS_FOUND
  // beforehand.
  if (!(drop->best > kLowest)) return;
  const MILLTOOL_t* tool = drop->tool;
  // An edge or vertex contact gets its normal from the tool shape (the face
  // normal of an earlier triangle would be stale); so does every contact of
  // a tapered cutter. A tool type without a shape keeps the axis.
  if (std::fabs(tool->cornerOuterRadius) > kTaperedBottom || drop->kind != TPOS_ON_TRIANGLE) {
    POINT3_t normal{0, 0, 1};
    // A failure is reported there and leaves the normal as it was.
    (void)TPosContactNormalAt(tool, &drop->tip, &drop->contact, drop->kind, drop->element, &normal);
    drop->normal = normal;
  }
  // A face normal follows the order of the corners and may point away from the tool; it is turned
  // to the upper side of the axis.
  if (drop->normal.z < 0) drop->normal = MathScale(drop->normal, -1);
  out->flags |= TPOS_FOUND;
  // Must come after the normal is worked out, because that needs the tip that really touches. With
  // floor 3 and tip 1 the tip becomes 3, while the contact stays where it was found.
  if (drop->floor > drop->tip.z) {
    drop->tip.z = drop->floor;
    out->flags &= ~TPOS_FOUND;
  }
  // Added after the floor is applied, so a tip raised to floor 3 with an allowance of 0.5 ends at
  // 3.5.
  drop->tip.z += tool->offsetAllowance;
  out->tip = frame.ToWorld(drop->tip);
  out->contact = frame.ToWorld(drop->contact);
  // A normal is a direction, so the frame's origin is not added as it is for the two points above.
  out->normal = frame.DirectionToWorld(drop->normal);
  out->element = drop->element;
  out->kind = drop->kind;
}

bool ArgumentsUsable(const TOOLPOS_t* pos, const POINT3_t* axis, const POINT3_t* floorPoint, const MILLTOOL_t* tool,
                     const GEOM_t* part, const TOOLPOS_t* out) {
  return pos != nullptr && axis != nullptr && floorPoint != nullptr && tool != nullptr && part != nullptr &&
         out != nullptr;
}

}  // namespace

int32_t TPosAlongAxis(int32_t noFloor, const TOOLPOS_t* pos, const POINT3_t* axis, const POINT3_t* floorPoint,
                      const MILLTOOL_t* tool, GEOM_t* part, DPTRARRAY_t* triangles, TOOLPOS_t* out) {
  if (!ArgumentsUsable(pos, axis, floorPoint, tool, part, out)) ERR_RETURN(ERR_BAD_ARGUMENT);
  // Cleared before anything can fail further down, so a failed drop does not keep an old
  // TPOS_FOUND. TPOS_SHANK is kept until a contact decides it.
  out->flags &= ~TPOS_FOUND;
  AxisFrame frame{};
  // The frame holds its own copy of the query point, which lets out be the same object as pos.
  ERR_PASS(BuildFrame(pos, axis, &frame));
  AxisDrop drop{tool, GeomTakeVisitKey(part), noFloor != 0 ? kLowest : FloorHeight(frame, floorPoint)};
  const int32_t count = triangles != nullptr ? triangles->count : 0;
  void** slot = nullptr;
  for (int32_t k = 0; k < count; ++k) {
    slot = DArrayPtrGetNext(triangles, k, slot);
    if (slot == nullptr) break;
    auto* triangle = static_cast<MESHTRI_t*>(*slot);
    // Claim stands last so that only live triangles are marked; one listed twice is tested once.
    if (triangle == nullptr || !MeshIsLive(triangle->flags) || !Claim(&triangle->visitMark, drop.key)) continue;
    POINT3_t local[3];
    if (!LocalCorners(frame, triangle, local)) continue;
    const double top = HighestZ(local);
    // The tip cannot end above the triangle's highest corner: with best 5 and corners at 4, 3 and
    // 1 nothing here can improve it, nor can the sides.
    if (drop.best > top || drop.floor > top) {
      ClaimSides(triangle, drop.key);
      continue;
    }
    bool carried = false;
    ERR_PASS(FaceTest(&drop, triangle, local, &carried));
    // A cutter resting on the plane already clears the sides, which lie in that same plane, so
    // they are marked as done.
    if (carried) {
      ClaimSides(triangle, drop.key);
      continue;
    }
    for (int32_t i = 0; i < 3; ++i) {
      MESHEDGE_t* side = SideOf(triangle, i);
      if (side == nullptr || !Claim(&side->visitMark, drop.key)) continue;
      const POINT3_t& a = local[i];
      // Side i must join corners i and i + 1; the remainder closes the loop, pairing corner 2 with
      // corner 0.
      const POINT3_t& b = local[(i + 1) % 3];
      if (EdgeBelowBestOrFloor(drop, a, b)) continue;
      EdgeTest(&drop, side, a, b);
    }
  }
  if (drop.shank >= 0) SetFlag(&out->flags, TPOS_SHANK, drop.shank == 1);
  Finish(frame, &drop, out);
  return 0;
}

int32_t TPosAlongAxisOverGridCells(const TOOLPOS_t* pos, const POINT3_t* axis, const POINT3_t* floorPoint,
                                   const MILLTOOL_t* tool, GEOM_t* part, const RING_t* cells, TOOLPOS_t* out) {
  if (!ArgumentsUsable(pos, axis, floorPoint, tool, part, out)) ERR_RETURN(ERR_BAD_ARGUMENT);
  // The node data is read below as a GRIDCELL_t pointer, so a ring with elements of another size
  // is refused before it is walked.
  if (cells != nullptr && cells->elementSize != static_cast<int32_t>(sizeof(GRIDCELL_t*))) {
    ERR_RETURN(ERR_BAD_ARGUMENT);
  }
  out->flags &= ~(TPOS_FOUND | TPOS_SHANK);
  AxisFrame frame{};
  ERR_PASS(BuildFrame(pos, axis, &frame));
  AxisDrop drop{tool, GeomTakeVisitKey(part), FloorHeight(frame, floorPoint)};
  PTRARRAY_t* rawEdges = nullptr;
  ERR_PASS(PtrArrayCreate(kEdgeListCapacity, kEdgeListCapacity, &rawEdges));
  const PtrArrayPtr edges(rawEdges);
  const double reach = MToolGetMaxRadius(0, tool);
  std::vector<const DPTRARRAY_t*> lists;
  if (cells != nullptr && cells->first != nullptr) {
    const RINGNODE_t* node = cells->first;
    // The ring is closed, so the walk ends on returning to the first node; testing at the bottom
    // lets a ring of one node be visited once.
    do {
      const GRIDCELL_t* cell = *static_cast<GRIDCELL_t* const*>(node->data);
      if (cell != nullptr && cell->triangles != nullptr) lists.push_back(cell->triangles);
      node = static_cast<const RINGNODE_t*>(node->next);
    } while (node != cells->first);
  }
  for (const DPTRARRAY_t* list : lists) {
    void** slot = nullptr;
    for (int32_t k = 0; k < list->count; ++k) {
      slot = DArrayPtrGetNext(list, k, slot);
      if (slot == nullptr) break;
      auto* triangle = static_cast<MESHTRI_t*>(*slot);
      // Cells can list the same triangle; the mark lets only its first appearance through.
      if (triangle == nullptr || !MeshIsLive(triangle->flags) || !Claim(&triangle->visitMark, drop.key)) continue;
      POINT3_t local[3];
      if (!LocalCorners(frame, triangle, local)) continue;
      const double top = HighestZ(local);
      // Starts true so that a triangle passed over for height or reach has its sides claimed like
      // those of a carrying face; FaceTest overwrites it when it runs.
      bool carried = true;
      if (!(top < drop.best || top < drop.floor)) {
        const double minX = std::min({local[0].x, local[1].x, local[2].x});
        const double maxX = std::max({local[0].x, local[1].x, local[2].x});
        const double minY = std::min({local[0].y, local[1].y, local[2].y});
        const double maxY = std::max({local[0].y, local[1].y, local[2].y});
        const double halfDiagonal = std::hypot(maxX - minX, maxY - minY) / 2;
        // The circle around the bounding box holds the whole triangle, so nothing within reach is
        // lost. A box of x 10 to 16 and y 0 to 8 has half diagonal 5 and its centre 13.6 from the
        // axis: reach 8 passes it over, reach 9 tests it.
        if (std::hypot((minX + maxX) / 2, (minY + maxY) / 2) <= reach + halfDiagonal) {
          ERR_PASS(FaceTest(&drop, triangle, local, &carried));
        }
      }
      if (carried) {
        ClaimSides(triangle, drop.key);
        continue;
      }
      for (int32_t i = 0; i < 3; ++i) {
        MESHEDGE_t* side = SideOf(triangle, i);
        if (side == nullptr || !Claim(&side->visitMark, drop.key)) continue;
        // Only collected here: once the faces are done the best is as high as they can make it,
        // and more edges drop out by height.
        ERR_PASS(PtrArrayAppend(side, edges.get()));
      }
    }
  }
  const POINT3_t origin{0, 0, 0};
  for (int32_t k = 0; k < edges->count; ++k) {
    auto* edge = static_cast<MESHEDGE_t*>(edges->items[k]);
    if (edge->vertA == nullptr || edge->vertB == nullptr) continue;
    // The corners of the owning triangle are no longer at hand, so the ends are read from the edge
    // and brought into the frame again.
    const POINT3_t a = frame.ToLocal(MeshVertexPosition(edge->vertA));
    const POINT3_t b = frame.ToLocal(MeshVertexPosition(edge->vertB));
    if ((drop.best > a.z && drop.best > b.z) || (a.z < drop.floor && b.z < drop.floor)) continue;
    POINT3_t foot{};
    double t = 0, distance = 0;
    (void)CvClosestPointOnSegment2D(&origin, &a, &b, &foot, &t, &distance);  // always 0
    // The distance is measured square to the axis; an edge whose nearest point lies beyond the
    // tool's largest radius cannot be touched.
    if (distance <= reach) EdgeTest(&drop, edge, a, b);
  }
  if (drop.shank >= 0) SetFlag(&out->flags, TPOS_SHANK, drop.shank == 1);
  Finish(frame, &drop, out);
  return 0;
}
