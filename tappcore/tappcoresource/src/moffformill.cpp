#include "moffformill.h"

#include <algorithm>
#include <cmath>
#include <vector>

#include "alloc.h"
#include "cv.h"
#include "darray.h"
#include "error.h"
#include "mathfloat.h"
#include "mathutil.h"
#include "meshadjacency.h"
#include "mtoolquery.h"
#include "progress.h"
#include "tposcont.h"
#include "tposshape.h"
#include "uid.h"
#include "vec3.h"

namespace {

// Normal Z at or above this: a horizontal face.
constexpr double kHorizontalNz = 0.99999999999999;
// The margins added to the bounds of an edge's fan of tips.
constexpr double kFanMargin = 1e-6;
// The margins of the stored float rectangles and discs, before rounding out.
constexpr double kEdgeMargin = 1e-7;
constexpr double kCircleMargin = 4e-7;
// Faces whose centroids lie this far across an edge lie on opposite sides.
constexpr double kOppositeSides = 1e-6;
// A fan normal this short has no direction.
constexpr double kShortNormal = 1e-6;
// How often a fan's arc may be halved where its plan direction turns fast.
constexpr int32_t kMaxFanDepth = 48;
// A kept convex edge whose fan has not been worked out yet.
constexpr double kUnknownAngle = -1;
// The progress pump is served every this many items.
constexpr int32_t kProgressEvery = 50000;

POINT3_t Upward(const POINT3_t& n) { return n.z < 0 ? MathScale(n, -1) : n; }

bool LiveFace(const MESHTRI_t* face) { return face != nullptr && MeshIsLive(face->flags); }

// The tip offsets of the faces' upward normals, worked out once a build for
// the triangles' offsets, for the vertex discs, each of which takes the tip
// of every face round its vertex (a face meets three vertices), and for the
// ends of the edges' fans (the cutting tool's lists in
// path3axisvalley_bench). Without a mesh (one disc or edge asked) they are
// worked out as the faces come.
struct FaceTip {
  POINT3_t offset;
  bool shaped;  // false: the tool's tip is the contact itself
};

// The faces the table covers are those from first to end (none without a
// mesh), kept beside the table so that a look-up reads no mesh (some nine
// hundred thousand a build of the cutting tool's lists).
struct FaceTips {
  const MILLTOOL_t* tool;
  const MESHTRI_t* first;
  const MESHTRI_t* end;
  std::vector<FaceTip> faces;
};

FaceTips FaceTipsOf(const MILLTOOL_t& tool, const MESH_t* mesh) {
  FaceTips tips{&tool, nullptr, nullptr, {}};
  if (mesh == nullptr) return tips;
  tips.first = mesh->triangles;
  tips.end = mesh->triangles + mesh->triangleCount;
  tips.faces.reserve(static_cast<size_t>(mesh->triangleCount));
  for (int32_t k = 0; k < mesh->triangleCount; ++k) {
    const MESHTRI_t& face = mesh->triangles[k];
    FaceTip tip{{0, 0, 0}, false};
    if (MeshIsLive(face.flags)) {
      const POINT3_t normal = Upward(face.normal);
      tip.shaped = TPosTipOffset(&tool, &normal, &tip.offset) == 1;
    }
    tips.faces.push_back(tip);
  }
  return tips;
}

// The table's entry for the face, null when the table has none. One
// unsigned comparison bounds the face: one before the first wraps far
// beyond the table's span, and a table without a mesh spans nothing (some
// nine hundred thousand look-ups a build of the cutting tool's lists of
// path3axisvalley_bench).
const FaceTip* TableTip(const FaceTips* tips, const MESHTRI_t* face) {
  if (tips == nullptr) return nullptr;
  const auto first = reinterpret_cast<uintptr_t>(tips->first);
  if (reinterpret_cast<uintptr_t>(face) - first >= reinterpret_cast<uintptr_t>(tips->end) - first) return nullptr;
  return &tips->faces[static_cast<size_t>(face - tips->first)];
}

// The tip of the tool touching the face at the point, as TPosTipFromContact
// gives it for the face's upward normal.
POINT3_t TipOnFace(const FaceTips& tips, const MESHTRI_t* face, const POINT3_t& point) {
  if (const FaceTip* tip = TableTip(&tips, face)) return tip->shaped ? MathAdd(point, tip->offset) : point;
  const POINT3_t normal = Upward(face->normal);
  POINT3_t tip = point;
  (void)TPosTipFromContact(tips.tool, &point, &normal, &tip);  // the tool and points are there
  return tip;
}

// The edge's plan frame: unit direction from vertA to vertB and its left.
struct EdgeFrame {
  POINT3_t a, b;
  POINT3_t direction, left;
  double planLength;
};

EdgeFrame FrameOf(const MESHEDGE_t& edge) {
  EdgeFrame frame{MeshVertexPosition(edge.vertA), MeshVertexPosition(edge.vertB), {}, {}, 0};
  frame.planLength = Vec3DistanceXY(frame.a, frame.b);
  if (frame.planLength > 0) {
    frame.direction =
        POINT3_t{(frame.b.x - frame.a.x) / frame.planLength, (frame.b.y - frame.a.y) / frame.planLength, 0};
  }
  frame.left = POINT3_t{-frame.direction.y, frame.direction.x, 0};
  return frame;
}

// The running bounds of tips in an edge's frame.
struct Bounds {
  double uMin = HUGE_VAL, uMax = -HUGE_VAL, vMin = HUGE_VAL, vMax = -HUGE_VAL;
  void Add(const EdgeFrame& frame, const POINT3_t& tip) {
    const double dx = tip.x - frame.a.x, dy = tip.y - frame.a.y;
    const double u = dx * frame.direction.x + dy * frame.direction.y;
    const double v = dx * frame.left.x + dy * frame.left.y;
    uMin = std::min(uMin, u), uMax = std::max(uMax, u);
    vMin = std::min(vMin, v), vMax = std::max(vMax, v);
  }
};

// The tips at both ends for one tip offset (the ends themselves when the
// offset is not shaped). Written out end by end rather than as a loop over a
// list of copies of the two ends: 4 M fewer instructions for the cutting
// tool's lists of path3axisvalley_bench.
void AddTipsOf(const EdgeFrame& frame, bool shaped, const POINT3_t& offset, Bounds* bounds) {
  if (!shaped) {
    bounds->Add(frame, frame.a), bounds->Add(frame, frame.b);
    return;
  }
  bounds->Add(frame, MathAdd(frame.a, offset)), bounds->Add(frame, MathAdd(frame.b, offset));
}

// The tips at both ends for one normal: the tool's offset from a contact
// depends on the normal alone, so it is worked out once for the two.
bool AddTips(const MILLTOOL_t* tool, const EdgeFrame& frame, const POINT3_t& normal, Bounds* bounds) {
  POINT3_t offset{};
  const int32_t shaped = TPosTipOffset(tool, &normal, &offset);
  if (shaped < 0) return false;
  AddTipsOf(frame, shaped != 0, offset, bounds);
  return true;
}

// AddTips for a fan's end, from the face table when the end is a face's
// upward normal there.
bool AddEndTips(const MILLTOOL_t* tool, const EdgeFrame& frame, const POINT3_t& normal, const FaceTip* tip,
                Bounds* bounds) {
  if (tip == nullptr) return AddTips(tool, frame, normal, bounds);
  AddTipsOf(frame, tip->shaped, tip->offset, bounds);
  return true;
}

// The angular step over an edge's normals with its cosine, taken once per
// edge: the plan turn is tested at every pair of neighbouring fan normals.
struct FanStep {
  double angle;
  double cosine;
};

// Whether the plan directions of two normals part by more than the step.
bool PlanTurnAbove(const POINT3_t& a, const POINT3_t& b, const FanStep& step) {
  const double lengthA = Vec3LengthXY(a), lengthB = Vec3LengthXY(b);
  if (lengthA <= TPOS_LENGTH_TOL || lengthB <= TPOS_LENGTH_TOL) return false;
  return (a.x * b.x + a.y * b.y) / (lengthA * lengthB) < step.cosine;
}

// The tips between two neighbouring normals of a fan. A tip lies off the
// contact along the plan direction of its normal, and near an upright normal
// that direction turns fast while the normal hardly moves (a flat end on a
// gentle ridge swings half round the contact there): the arc is halved until
// the plan directions part by no more than the step.
bool RefineFan(const MILLTOOL_t* tool, const EdgeFrame& frame, const POINT3_t& from, const POINT3_t& to,
               const FanStep& step, int32_t depth, Bounds* bounds) {
  if (depth >= kMaxFanDepth || !PlanTurnAbove(from, to, step)) return true;
  POINT3_t middle = MathAdd(from, to);
  const double length = MathLength(middle);
  if (length <= kShortNormal) return true;
  middle = MathScale(middle, 1 / length);
  return AddTips(tool, frame, middle, bounds) && RefineFan(tool, frame, from, middle, step, depth + 1, bounds) &&
         RefineFan(tool, frame, middle, to, step, depth + 1, bounds);
}

// The tips at both ends of the edge for every normal of the fan from
// `from` to `to` in steps of at most stepAngle, in space and in plan. The
// angle between the two normals is taken from *kept when known (not
// negative), else worked out and written there.
bool FanBounds(const MILLTOOL_t* tool, const EdgeFrame& frame, const POINT3_t& from, const POINT3_t& to,
               const FanStep& step, OFFSETCONVEXEDGE_t* kept, const FaceTip* fromTip, const FaceTip* toTip,
               Bounds* bounds) {
  if (!(kept->fanAngle >= 0)) kept->fanAngle = std::acos(std::clamp(MathDot(from, to), -1.0, 1.0));
  const double angle = kept->fanAngle;
  const int32_t steps = static_cast<int32_t>(std::trunc(angle / step.angle)) + 1;
  // A fan within one step, most edges' (of path3axisvalley_bench), is its
  // two ends and the refinement between them: the loop below without its
  // bookkeeping.
  if (steps == 1) {
    return AddEndTips(tool, frame, from, fromTip, bounds) && AddEndTips(tool, frame, to, toTip, bounds) &&
           RefineFan(tool, frame, from, to, step, 0, bounds);
  }
  POINT3_t previous{};
  bool havePrevious = false;
  for (int32_t i = 0; i <= steps; ++i) {
    POINT3_t normal = i == 0 ? from : to;
    if (i != 0 && i != steps) {
      const double w = static_cast<double>(i) / steps;
      normal = MathAdd(MathScale(from, 1 - w), MathScale(to, w));
      const double length = MathLength(normal);
      if (length <= kShortNormal) continue;
      normal = MathScale(normal, 1 / length);
    }
    const FaceTip* endTip = i == 0 ? fromTip : i == steps ? toTip : nullptr;
    if (!AddEndTips(tool, frame, normal, endTip, bounds)) return false;
    if (havePrevious && !RefineFan(tool, frame, previous, normal, step, 0, bounds)) return false;
    previous = normal, havePrevious = true;
  }
  return true;
}

// The horizontal normal across the edge pointing away from the face.
POINT3_t AwayFromFace(const EdgeFrame& frame, const MESHTRI_t* face) {
  POINT3_t centroid{}, foot{};
  double t = 0, distance = 0;
  if (MeshTriangleGetCentroid(face, &centroid) != 0 ||
      CvClosestPointOnSegment3D(&centroid, &frame.a, &frame.b, &foot, &t, &distance) != 0) {
    return frame.left;
  }
  const double side = (centroid.x - foot.x) * frame.left.x + (centroid.y - foot.y) * frame.left.y;
  return side > 0 ? MathScale(frame.left, -1) : frame.left;
}

// A fan from the face's normal to the horizontal away from it.
bool OneFaceFan(const MILLTOOL_t* tool, const EdgeFrame& frame, const MESHTRI_t* face, const FanStep& step,
                const FaceTips* faceTips, OFFSETCONVEXEDGE_t* kept, Bounds* bounds) {
  return FanBounds(tool, frame, Upward(face->normal), AwayFromFace(frame, face), step, kept, TableTip(faceTips, face),
                   nullptr, bounds);
}

// The plan width of the tool across the edge: between the tips for the two
// horizontal normals at a contact on it (0 when they cannot be had).
double WidthAcross(const MILLTOOL_t* tool, const EdgeFrame& frame) {
  const POINT3_t right = MathScale(frame.left, -1);
  POINT3_t leftTip{}, rightTip{};
  if (TPosTipFromContact(tool, &frame.a, &frame.left, &leftTip) != 0 ||
      TPosTipFromContact(tool, &frame.a, &right, &rightTip) != 0) {
    return 0;
  }
  return Vec3DistanceXY(leftTip, rightTip);
}

// The foot of the face's centroid on the edge's plan line, relative to it.
bool CentroidOffset(const EdgeFrame& frame, const MESHTRI_t* face, POINT3_t* offset) {
  POINT3_t centroid{}, foot{};
  double t = 0;
  if (MeshTriangleGetCentroid(face, &centroid) != 0) return false;
  if (CvProjectPointOnLine2D(&centroid, &frame.a, &frame.b, &foot, &t, nullptr) != 0) return false;
  *offset = MathSub(centroid, foot);
  return true;
}

// The upright test first: most edges fail it, and the comparison is a call.
bool VerticalTwin(const POINT3_t& n1, const POINT3_t& n2) {
  return std::fabs(n1.z) <= TPOS_LENGTH_TOL && MathVectorsEqualTol(&n1, &n2, TPOS_LENGTH_TOL) != 0;
}

// Two faces: a fan between their normals when they lie on opposite sides,
// else from the steeper-looking one alone (the edge marked as such). false
// when the edge gets no offset. The faces' centroid offsets are taken from
// the convexity test where it measured them (the same sums), else projected
// and kept with the edge for the next build.
bool TwoFaceBounds(const MILLTOOL_t* tool, MESHEDGE_t* edge, const EdgeFrame& frame, const FanStep& step,
                   const FaceTips* faceTips, OFFSETCONVEXEDGE_t* kept, Bounds* bounds) {
  const POINT3_t n1 = Upward(edge->triA->normal), n2 = Upward(edge->triB->normal);
  MESHEDGEFACEOFFSETS_t& measured = kept->faces;
  if (measured.known == 0 && CentroidOffset(frame, edge->triA, &measured.offsetA) &&
      CentroidOffset(frame, edge->triB, &measured.offsetB)) {
    measured.known = 1;
  }
  const bool projected = measured.known != 0;
  const POINT3_t o1 = projected ? measured.offsetA : POINT3_t{}, o2 = projected ? measured.offsetB : POINT3_t{};
  const double across = o1.x * o2.x + o1.y * o2.y;
  if (projected && std::fabs(across) <= TPOS_LENGTH_TOL && VerticalTwin(n1, n2)) return false;
  if (projected && across < -kOppositeSides) {
    if (VerticalTwin(n1, n2)) return false;
    return FanBounds(tool, frame, n1, n2, step, kept, TableTip(faceTips, edge->triA), TableTip(faceTips, edge->triB),
                     bounds);
  }
  // A fold (or a face without area): the faces lie on one side.
  edge->flags |= MESH_EDGE_OFFSET_ONE_FACE;
  const MESHTRI_t* face = std::fabs(n1.z) >= std::fabs(n2.z) ? edge->triA : edge->triB;
  return OneFaceFan(tool, frame, face, step, faceTips, kept, bounds);
}

// *faces (when given) holds what the convexity test measured of the faces.
bool EdgeTakesOffset(const MILLTOOL_t* tool, const MESHEDGE_t* edge, MESHEDGEFACEOFFSETS_t* faces = nullptr) {
  if (faces != nullptr) faces->known = 0;
  return tool != nullptr && edge != nullptr && edge->vertA != nullptr && edge->vertB != nullptr &&
         MeshIsLive(edge->flags) && MeshEdgeIsConvexWithOffsets(edge, faces) != 0;
}

// What every edge of one build shares: the fan's step with its cosine, the
// tool's reach and the bounds' margin, worked out once for the build, and
// the faces' tip table (null for an edge alone).
struct EdgeOffsetSettings {
  FanStep step;
  double reach;
  double margin;
  const FaceTips* faceTips;
};

EdgeOffsetSettings EdgeOffsetSettingsOf(double stepAngle, const MILLTOOL_t* tool, const FaceTips* faceTips) {
  const double reach = MToolGetMaxRadius(0, tool) + kFanMargin;
  // Between two fan normals a tip can stray beyond its neighbours by the
  // sag of an arc of the step over the tool's reach, once for the turn of
  // its direction and once for the change of its distance from the contact.
  return {{stepAngle, std::cos(stepAngle)}, reach, kFanMargin + 2 * reach * (1 - std::cos(stepAngle / 2)), faceTips};
}

// MoffBuildEdgeOffset with the build's settings for an edge that passed
// EdgeTakesOffset, which measured the faces; what it works out of the
// edge's faces alone is kept in *kept.
int32_t ConvexEdgeOffset(const EdgeOffsetSettings& settings, const MILLTOOL_t* tool, MESHEDGE_t* edge,
                         OFFSETCONVEXEDGE_t* kept, double bounds[4]) {
  const EdgeFrame frame = FrameOf(*edge);
  if (frame.planLength < TPOS_LENGTH_TOL) return 0;
  const double reach = settings.reach;
  const bool hasA = LiveFace(edge->triA), hasB = LiveFace(edge->triB);
  const FanStep& step = settings.step;
  Bounds tips;
  if (hasA && hasB) {
    if (!TwoFaceBounds(tool, edge, frame, step, settings.faceTips, kept, &tips)) return 0;
  } else if (hasA || hasB) {
    const MESHTRI_t* face = hasA ? edge->triA : edge->triB;
    const double nz = Upward(face->normal).z;
    if (nz >= kHorizontalNz || nz <= TPOS_LENGTH_TOL) {
      // Flat or upright: the region is the tool's width about the edge.
      const double width = WidthAcross(tool, frame);
      if (width <= TPOS_LENGTH_TOL) return 0;
      bounds[0] = -reach, bounds[1] = frame.planLength + reach;
      bounds[2] = -width / 2, bounds[3] = width / 2;
      return 4;
    }
    if (!OneFaceFan(tool, frame, face, step, settings.faceTips, kept, &tips)) return 0;
  } else {
    return 0;
  }
  if (std::fabs(tips.vMax) + std::fabs(tips.vMin) <= TPOS_LENGTH_TOL) return 0;
  const double margin = settings.margin;
  bounds[0] = tips.uMin - margin, bounds[1] = tips.uMax + margin;
  bounds[2] = tips.vMin - margin, bounds[3] = tips.vMax + margin;
  return 4;
}

// MoffBuildEdgeOffset with the build's settings.
int32_t EdgeOffset(const EdgeOffsetSettings& settings, const MILLTOOL_t* tool, MESHEDGE_t* edge, double bounds[4]) {
  OFFSETCONVEXEDGE_t kept{0, {}, kUnknownAngle};
  if (bounds == nullptr || !EdgeTakesOffset(tool, edge, &kept.faces)) return 0;
  return ConvexEdgeOffset(settings, tool, edge, &kept, bounds);
}

// Serves the progress pump at the first item of a pass and at every
// kProgressEvery-th after it; Stop is true when the build is to stop. A
// countdown rather than the item's index modulo the period, and the
// caller's flag written only on a stop: 1.2 M fewer instructions a build of
// the cutting tool's lists of path3axisvalley_bench.
class ProgressPump {
 public:
  bool Stop() {
    if (--untilServed_ > 0) return false;
    untilServed_ = kProgressEvery;
    if (ProgressCheckAbort() != 0) return true;
    ProgressTick();
    return false;
  }

 private:
  int32_t untilServed_ = 1;
};

struct ProgressRun {
  ProgressRun() { (void)ProgressStart(); }  // always 0
  ~ProgressRun() { ProgressFinish(); }
  ProgressRun(const ProgressRun&) = delete;
  ProgressRun& operator=(const ProgressRun&) = delete;
};

// Empties the array when it exists, else creates it for count elements (not
// when count is 0 and emptyIsError is false). A new array is not zero-filled:
// every reader of the lists reads only the records appended.
int32_t PrepareArray(uint64_t elementSize, int32_t count, bool emptyIsError, DARRAY_t** array) {
  if (*array != nullptr) {
    ERR_PASS(DArrayClear(*array));
    return 0;
  }
  if (count == 0 && !emptyIsError) return 0;
  ERR_PASS(DArrayCreateUnfilled(elementSize, count, array));
  return 0;
}

int32_t CountLiveEdges(const MESH_t& mesh) {
  int32_t count = 0;
  for (int32_t k = 0; k < mesh.edgeCount; ++k) {
    if (MeshIsLive(mesh.edges[k].flags)) ++count;
  }
  return count;
}

int32_t CountCircleVertices(const MESH_t& mesh) {
  int32_t count = 0;
  for (int32_t k = 0; k < mesh.vertexCount; ++k) {
    const MESHVERTEX_t& vertex = mesh.vertices[k];
    if (!MeshIsLive(vertex.flags)) continue;
    for (int32_t e = 0; e < vertex.edgeCount; ++e) {
      const MESHEDGE_t* edge = vertex.edges[e];
      if (edge != nullptr && ((edge->flags & MESH_EDGE_HAS_OFFSET) != 0 || MeshIsLive(edge->flags))) {
        ++count;
        break;
      }
    }
  }
  return count;
}

// MoffVertexCircle with the faces' tips taken from the build's table.
int32_t VertexCircle(const MILLTOOL_t* tool, const MESHVERTEX_t* vertex, const FaceTips& faceTips, POINT3_t* centre,
                     double* radius) {
  if (vertex == nullptr || centre == nullptr || radius == nullptr) return 0;
  if (!MeshIsLive(vertex->flags) || vertex->edgeCount <= 0 || vertex->edges == nullptr) return 0;
  const POINT3_t position = MeshVertexPosition(vertex);
  double minX = HUGE_VAL, maxX = -HUGE_VAL, minY = HUGE_VAL, maxY = -HUGE_VAL;
  bool any = false;
  const auto addPoint = [&](const POINT3_t& tip) {
    minX = std::min(minX, tip.x), maxX = std::max(maxX, tip.x);
    minY = std::min(minY, tip.y), maxY = std::max(maxY, tip.y);
    any = true;
  };
  const auto addTip = [&](const POINT3_t& normal) {
    POINT3_t tip{};
    if (TPosTipFromContact(tool, &position, &normal, &tip) == 0) addPoint(tip);
  };
  // A face meets the vertex in two of its edges: its tip is taken twice, the
  // bounds of a repeated tip being the same.
  const auto addFaceTip = [&](const MESHTRI_t* face) { addPoint(TipOnFace(faceTips, face, position)); };
  for (int32_t k = 0; k < vertex->edgeCount; ++k) {
    const MESHEDGE_t* edge = vertex->edges[k];
    if (edge == nullptr || (edge->flags & MESH_EDGE_HAS_OFFSET) == 0 || !MeshIsLive(edge->flags)) continue;
    if (!LiveFace(edge->triA) || !LiveFace(edge->triB) || (edge->flags & MESH_EDGE_OFFSET_ONE_FACE) != 0) {
      if (edge->vertA == nullptr || edge->vertB == nullptr) continue;
      const EdgeFrame frame = FrameOf(*edge);
      if (frame.planLength <= TPOS_LENGTH_TOL) continue;
      addTip(frame.left);
      addTip(MathScale(frame.left, -1));
    } else {
      addFaceTip(edge->triA);
      addFaceTip(edge->triB);
    }
  }
  if (!any) return 0;
  *centre = POINT3_t{(minX + maxX) / 2, (minY + maxY) / 2, position.z};
  *radius = std::hypot(maxX - minX, maxY - minY) / 2;
  const double reach = MToolGetMaxRadius(0, tool) + kFanMargin;
  if (*radius > reach) {
    *radius = reach;
    *centre = position;
  }
  return 1;
}

// MoffTriangleOffset with the tool's offset for the face's normal taken from
// the face table where that normal is the table's: all but the faces within
// the length tolerance of upright, which it turns horizontal.
int32_t TriangleOffset(const MILLTOOL_t* tool, const FaceTips& faceTips, const MESHTRI_t* triangle,
                       POINT3_t* offset) {
  const double nz = triangle->normal.z;
  const FaceTip* tip = TableTip(&faceTips, triangle);
  if (tip == nullptr || !MeshIsLive(triangle->flags) || !(nz >= TPOS_LENGTH_TOL || nz < -TPOS_LENGTH_TOL)) {
    ERR_PASS(MoffTriangleOffset(tool, triangle, offset));
    return 0;
  }
  MESHVERTEX_t* corners[3];
  ERR_PASS(MeshTriangleGetVertices(triangle, corners));
  const POINT3_t first = MeshVertexPosition(corners[0]);
  *offset = MathSub(tip->shaped ? MathAdd(first, tip->offset) : first, first);
  return 0;
}

// The three passes; *cancelled true when the pump asked to stop.
int32_t BuildTriangles(const MILLTOOL_t* tool, const FaceTips& faceTips, MESH_t* mesh, MESHOFFSETS_t* list,
                       bool* cancelled) {
  ERR_PASS(PrepareArray(sizeof(OFFSETTRI_t), mesh->triangleCount, true, &list->triangles));
  ProgressPump pump;
  for (int32_t k = 0; k < mesh->triangleCount; ++k) {
    if (pump.Stop()) {
      *cancelled = true;
      return 0;
    }
    OFFSETTRI_t record{&mesh->triangles[k], {0, 0, 0}, 0};
    ERR_PASS(TriangleOffset(tool, faceTips, record.triangle, &record.offset));
    ERR_PASS(DArrayAppend(&record, list->triangles));
  }
  return 0;
}

// The convex edges the list kept from its last build apply while the mesh
// has the stamp that build left it (and the edges are still there).
bool ConvexEdgesKept(const MESH_t& mesh, const MESHOFFSETS_t& list) {
  if (list.meshStamp == 0 || list.meshStamp != mesh.stamp) return false;
  return list.convexCount == 0 || list.convexEdges[list.convexCount - 1].index < mesh.edgeCount;
}

// Replaces the list's convex edges by those found.
int32_t KeepConvexEdges(const std::vector<OFFSETCONVEXEDGE_t>& found, MESHOFFSETS_t* list) {
  AllocFree(list->convexEdges);
  list->convexEdges = nullptr;
  list->convexCount = 0;
  if (found.empty()) return 0;
  list->convexEdges = static_cast<OFFSETCONVEXEDGE_t*>(AllocZeroed(found.size(), sizeof(OFFSETCONVEXEDGE_t)));
  if (list->convexEdges == nullptr) ERR_RETURN(ERR_OUT_OF_MEMORY);
  std::copy(found.begin(), found.end(), list->convexEdges);
  list->convexCount = static_cast<int32_t>(found.size());
  return 0;
}

// A new edge list gets one block for the live edges: sized by the convex
// ones it would run the convexity test, a large share of an edge's cost,
// twice. The convexity test takes no tool: a list rebuilt for another tool
// reads the convex edges its last build found when they are kept, with
// their faces' offsets and fan angles (path3axisvalley_bench builds the
// cutting tool's lists inside the operation after the reference tool's; the
// kept offsets and angles spare it 3 % of that build).
int32_t BuildEdges(double stepAngle, const MILLTOOL_t* tool, const FaceTips& faceTips, bool kept, MESH_t* mesh,
                   MESHOFFSETS_t* list, bool* cancelled) {
  ERR_PASS(PrepareArray(sizeof(OFFSETEDGE_t), list->edges == nullptr ? CountLiveEdges(*mesh) : 0, false, &list->edges));
  const EdgeOffsetSettings settings = EdgeOffsetSettingsOf(stepAngle, tool, &faceTips);
  std::vector<OFFSETCONVEXEDGE_t> found;
  int32_t next = 0;  // the next kept convex edge
  ProgressPump pump;
  for (int32_t k = 0; k < mesh->edgeCount; ++k) {
    if (pump.Stop()) {
      *cancelled = true;
      return 0;
    }
    MESHEDGE_t* edge = &mesh->edges[k];
    edge->flags &= ~uint32_t{MESH_EDGE_HAS_OFFSET};
    OFFSETCONVEXEDGE_t* convex = nullptr;
    if (kept) {
      if (next == list->convexCount || list->convexEdges[next].index != k) continue;
      convex = &list->convexEdges[next++];
    } else {
      MESHEDGEFACEOFFSETS_t faces{};
      if (!EdgeTakesOffset(tool, edge, &faces)) continue;
      found.push_back(OFFSETCONVEXEDGE_t{k, faces, kUnknownAngle});
      convex = &found.back();
    }
    double bounds[4];
    if (ConvexEdgeOffset(settings, tool, edge, convex, bounds) != 4) continue;
    edge->flags |= MESH_EDGE_HAS_OFFSET;
    // Float bounds, each moved outward by the margin and rounded outward.
    const OFFSETEDGE_t record{edge,
                              MathFloatOutward<true>(bounds[0] - kEdgeMargin),
                              MathFloatOutward<false>(bounds[1] + kEdgeMargin),
                              MathFloatOutward<true>(bounds[2] - kEdgeMargin),
                              MathFloatOutward<false>(bounds[3] + kEdgeMargin),
                              0};
    // Only live edges get here, so the array exists.
    ERR_PASS(DArrayAppend(&record, list->edges));
  }
  if (!kept) ERR_PASS(KeepConvexEdges(found, list));
  return 0;
}

int32_t BuildCircles(const MILLTOOL_t* tool, const FaceTips& faceTips, MESH_t* mesh, MESHOFFSETS_t* list,
                     bool* cancelled) {
  ERR_PASS(PrepareArray(sizeof(OFFSETCIRCLE_t), list->circles == nullptr ? CountCircleVertices(*mesh) : 0, false,
                        &list->circles));
  ProgressPump pump;
  for (int32_t k = 0; k < mesh->vertexCount; ++k) {
    if (pump.Stop()) {
      *cancelled = true;
      return 0;
    }
    MESHVERTEX_t* vertex = &mesh->vertices[k];
    if (!MeshIsLive(vertex->flags)) continue;
    vertex->flags &= ~uint32_t{MESH_VERTEX_HAS_OFFSET};
    POINT3_t centre{};
    double radius = 0;
    if (VertexCircle(tool, vertex, faceTips, &centre, &radius) != 1) continue;
    vertex->flags |= MESH_VERTEX_HAS_OFFSET;
    // The disc grows by the distance its centre moved in rounding.
    const auto centreX = static_cast<float>(centre.x), centreY = static_cast<float>(centre.y);
    const double shift = std::hypot(centreX - centre.x, centreY - centre.y);
    const OFFSETCIRCLE_t record{vertex, centreX, centreY, MathFloatOutward<false>(radius + kCircleMargin + shift), 0};
    ERR_PASS(DArrayAppend(&record, list->circles));
  }
  return 0;
}

}  // namespace

int32_t MoffBuildMeshOffsets(double offset, const MILLTOOL_t* tool, MESH_t* mesh, MESHOFFSETS_t** list) {
  if (tool == nullptr || mesh == nullptr) ERR_RETURN(ERR_NULL_OBJECT);
  if (list == nullptr) ERR_RETURN(ERR_BAD_ARGUMENT);
  // The angular step over an edge's normals: it exists only for an offset
  // in (0, 2R].
  const double reach = MToolGetMaxRadius(kFanMargin, tool);
  if (!(offset > 0 && offset <= 2 * reach)) ERR_RETURN(ERR_BAD_ARGUMENT);
  const double stepAngle = std::acos(std::clamp((reach - offset) / reach, -1.0, 1.0));
  if (!(stepAngle > 0)) ERR_RETURN(ERR_BAD_ARGUMENT);
  if (*list == nullptr) {
    *list = static_cast<MESHOFFSETS_t*>(AllocZeroed(1, sizeof(MESHOFFSETS_t)));
    if (*list == nullptr) ERR_RETURN(ERR_OUT_OF_MEMORY);
  }
  const ProgressRun progress;
  // Until the build completes, the list keeps no convex edges.
  const bool kept = ConvexEdgesKept(*mesh, **list);
  (*list)->meshStamp = 0;
  bool cancelled = false;
  const FaceTips faceTips = FaceTipsOf(*tool, mesh);
  ERR_PASS(BuildTriangles(tool, faceTips, mesh, *list, &cancelled));
  if (cancelled) return 0;
  ERR_PASS(BuildEdges(stepAngle, tool, faceTips, kept, mesh, *list, &cancelled));
  if (cancelled) return 0;
  ERR_PASS(BuildCircles(tool, faceTips, mesh, *list, &cancelled));
  if (cancelled) return 0;
  (*list)->stamp = UidGetNext();
  mesh->stamp = static_cast<uint32_t>(UidGetNext());
  (*list)->meshStamp = mesh->stamp;
  return 0;
}

void MoffFreeMeshOffsets(MESHOFFSETS_t** list) {
  if (list == nullptr || *list == nullptr) return;
  MoffFreeToolRecords(*list);
  AllocFree((*list)->convexEdges);
  AllocFree(*list);
  *list = nullptr;
}

void MoffFreeToolRecords(MESHOFFSETS_t* list) {
  if (list == nullptr) return;
  DArrayFree(&list->triangles);
  DArrayFree(&list->edges);
  DArrayFree(&list->circles);
}

int32_t MoffTriangleOffset(const MILLTOOL_t* tool, const MESHTRI_t* triangle, POINT3_t* offset) {
  if (tool == nullptr || triangle == nullptr) ERR_RETURN(ERR_NULL_OBJECT);
  if (offset == nullptr) ERR_RETURN(ERR_BAD_ARGUMENT);
  if (!MeshIsLive(triangle->flags)) return 0;
  POINT3_t normal = triangle->normal;
  if (normal.z < -TPOS_LENGTH_TOL) normal = MathScale(normal, -1);
  if (normal.z < TPOS_LENGTH_TOL) {
    // A vertical face: the tool touches it with its side.
    normal.z = 0;
    (void)MathNormalize(&normal);  // a face without a normal keeps it zero
  }
  MESHVERTEX_t* corners[3];
  ERR_PASS(MeshTriangleGetVertices(triangle, corners));
  const POINT3_t first = MeshVertexPosition(corners[0]);
  POINT3_t tip{};
  ERR_PASS(TPosTipFromContact(tool, &first, &normal, &tip));
  *offset = MathSub(tip, first);
  return 0;
}

int32_t MoffBuildEdgeOffset(double stepAngle, const MILLTOOL_t* tool, MESHEDGE_t* edge, double bounds[4]) {
  if (bounds == nullptr || tool == nullptr) return 0;  // the rest is refused by EdgeOffset
  return EdgeOffset(EdgeOffsetSettingsOf(stepAngle, tool, nullptr), tool, edge, bounds);
}

int32_t MoffVertexCircle(const MILLTOOL_t* tool, const MESHVERTEX_t* vertex, POINT3_t* centre, double* radius) {
  if (tool == nullptr) return 0;
  return VertexCircle(tool, vertex, FaceTipsOf(*tool, nullptr), centre, radius);
}

int32_t MoffBuildEdgeQuad(const MILLTOOL_t* tool, const MESHEDGE_t* edge, POINT3_t corners[4]) {
  if (corners == nullptr || !EdgeTakesOffset(tool, edge)) return 0;
  EdgeFrame frame = FrameOf(*edge);
  const POINT3_t along = MathSub(frame.b, frame.a);
  const double length = MathLength(along);
  if (frame.planLength < TPOS_LENGTH_TOL || length < TPOS_LENGTH_TOL) return 0;
  // The lower end moves out in plan: a sloped edge is touched beyond it.
  const double stretch = std::fabs(along.z / length) * (MToolGetMaxRadius(0, tool) + kFanMargin);
  if (frame.a.z <= frame.b.z) {
    frame.a = Vec3AddScaled(frame.a, -stretch, frame.direction);
  } else {
    frame.b = Vec3AddScaled(frame.b, stretch, frame.direction);
  }
  POINT3_t first = frame.left, second = MathScale(frame.left, -1);
  const bool twoFaces = LiveFace(edge->triA) && LiveFace(edge->triB);
  if (twoFaces && (edge->triA->normal.z >= 0) == (edge->triB->normal.z >= 0)) {
    first = Upward(edge->triA->normal), second = Upward(edge->triB->normal);
  }
  const POINT3_t* normals[2] = {&first, &second};
  for (int32_t n = 0; n < 2; ++n) {
    if (TPosTipFromContact(tool, &frame.a, normals[n], &corners[2 * n]) != 0 ||
        TPosTipFromContact(tool, &frame.b, normals[n], &corners[2 * n + 1]) != 0) {
      return 0;
    }
  }
  if (twoFaces && Vec3DistanceXY(corners[0], corners[2]) <= TPOS_LENGTH_TOL) return 0;
  return 4;
}
