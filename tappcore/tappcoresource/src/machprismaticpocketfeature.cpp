/*
 * Keeps a pocket as a boundary, islands, a depth and an axis, and turns these into archive
 * records, flat sections and meshes. Outlines come from the boundary objects in the wanted frame,
 * are turned about the axis, and make up the sections. BuildMesh fills caps from those sections
 * and sweeps walls from the plain outlines; the three mesh getters only choose its pieces. GetMesh
 * and BuildOutline store their results in caches, and in this class only Read calls FreeCaches, so
 * geometry built before a change of depth, axis or islands stays as it was.
 */
#include "machprismaticpocketfeature.h"

#include <algorithm>
#include <cmath>
#include <functional>
#include <memory>

#include "archive.h"
#include "error.h"
#include "geom.h"
#include "geombuild.h"
#include "machfeatureboundaryrecord.h"
#include "mathutil.h"
#include "meshborder.h"
#include "meshprimitive.h"
#include "tracealong.h"
#include "tracemeasure.h"
#include "tracepolyline.h"
#include "traceseg.h"
#include "tracetransform.h"
#include "vec3.h"

namespace {

// Heights and levels closer than this are one.
constexpr double kLevelTolerance = 1e-6;
// A part trace runs with the outline when its first segment's ends equal an
// outline segment's within this, coordinate by coordinate.
constexpr double kSegmentEndTolerance = 9.999999999999999e-6;

// Hands the mesh to the container. The caller has nothing to free afterwards: a refused mesh is
// freed here, and a null mesh adds nothing and gives 0.
int32_t AddTo(GEOM_t* geom, MESH_t* mesh) {
  if (mesh == nullptr) return 0;
  const int32_t status = GeomAddMesh(mesh, geom);
  if (status < 0) {
    (void)MeshFree(&mesh);  // only memory to release
    ERR_RETURN(status);
  }
  return 0;
}

// Appends the trace to the list; the list takes it over only on success.
int32_t AppendTo(TracePtr& trace, TraceListPtr& list) {
  // The list pointer goes in and out, so a null list is started and a filled one grows. Releasing
  // the trace before this call would leak it on failure; not releasing it after success would free
  // it twice.
  ERR_PASS(TraceListAppendTrace(trace.get(), OwnedOut(list)));
  (void)trace.release();  // the list holds it now
  return 0;
}

// The wall of the outline swept along the axis by length.
int32_t AddWall(const TRACE_t* outline, const POINT3_t& axis, double length, double tol, GEOM_t* geom) {
  TracePtr polyline;
  ERR_PASS(TraceToPolyline(tol, outline, OwnedOut(polyline)));
  MESH_t* wall = nullptr;
  ERR_PASS(MeshCreateExtrusion(polyline.get(), &axis, length, &wall));
  ERR_PASS(AddTo(geom, wall));
  return 0;
}

}  // namespace

// Works in place: the NaNs go first, then the sort, then near-equal values, of which the highest
// stays because the order is descending.
void MachFeatureSortLevels(std::vector<double>& levels) {
  // A level that is no number has no place in the order (and would break the sort).
  levels.erase(std::remove_if(levels.begin(), levels.end(), [](double level) { return std::isnan(level); }),
               levels.end());
  std::sort(levels.begin(), levels.end(), std::greater<>());
  std::vector<double> kept;
  kept.reserve(levels.size());
  for (const double level : levels) {
    // The comparison is with the last level kept, not with the neighbour. From 5.0000012,
    // 5.0000006 and 5.0 the second is dropped (0.6e-6 away) and the third stays (1.2e-6 away from
    // the first).
    if (kept.empty() || std::fabs(kept.back() - level) > kLevelTolerance) kept.push_back(level);
  }
  levels = std::move(kept);
}

// Moves the trace itself into a frame built on the axis, measures its sense there, reverses it if
// needed and moves it back. The caller's trace is changed, not a copy.
int32_t MachFeatureOrientAbout(TRACE_t* trace, const POINT3_t& axis, int32_t orientation) {
  if (trace == nullptr) ERR_RETURN(ERR_BAD_ARGUMENT);
  FRAME_t local{};
  ERR_PASS(TraceToLocalFrame(trace, &axis, &local));
  int32_t current = 0;
  // The status is held back until the trace has been moved back; returning here would leave the
  // caller's trace in local coordinates. An orientation of 0 means there is no sense to turn.
  const int32_t status = TraceGetOrientation(trace, &current);
  if (status >= 0 && current != 0 && current != orientation) RingReverse(trace);
  TraceTransform(1, &local, trace);
  ERR_PASS(status);
  return 0;
}

// An empty pocket for Read to fill. While the boundary is null, GetZRange and the outline calls
// give ERR_NULL_OBJECT.
CMachPrismaticPocketFeature::CMachPrismaticPocketFeature() : axis{0, 0, 0}, depth(0.0), boundary(nullptr) {
  // An inherited field cannot stand in the initialiser list, so it is set in the body.
  recordVersion = kVersion;
}

CMachPrismaticPocketFeature::CMachPrismaticPocketFeature(CPocketFeatureBoundary* boundary, double depth,
                                                         const POINT3_t& axis)
    : axis(axis), depth(depth), boundary(boundary) {
  recordVersion = kVersion;
}

// Deleting a null boundary is harmless. Each boundary object may be held only once, as a pointer
// listed twice would be deleted twice.
CMachPrismaticPocketFeature::~CMachPrismaticPocketFeature() {
  delete boundary;
  for (CPocketFeatureBoundary* island : islands) delete island;
}

// ---- Record ------------------------------------------------------------------------

int32_t CMachPrismaticPocketFeature::Write(FILE* archive) {
  if (!ArchiveStreamUsable(archive)) ERR_RETURN(ERR_BAD_ARGUMENT);
  // The version goes first because Read picks the layout by it. It is the value last read, not
  // kVersion, so a version-1 pocket is written back as version 1.
  ERR_PASS(ArchiveWriteInt32(recordVersion, archive));
  // A record of another version has no layout to follow: refused rather than
  // left truncated for the next reader.
  if (recordVersion != 1 && recordVersion != kVersion) ERR_RETURN(ERR_FAILED);
  ERR_PASS(CMachFeature::Write(archive));
  if (recordVersion == 1) {
    ERR_PASS(WriteVersion1(archive));
  } else {
    ERR_PASS(FeatureBoundariesWriteRecords(archive, boundary, islands));
  }
  // Depth and axis follow the boundaries in both versions; Read must take them in this same order.
  ERR_PASS(ArchiveWriteDouble(depth, archive));
  ERR_PASS(ArchiveWritePoint(axis, archive));
  return 0;
}

int32_t CMachPrismaticPocketFeature::WriteVersion1(FILE* archive) const {
  ERR_PASS(FeatureBoundariesWriteOutlines(archive, boundary, islands));
  return 0;
}

int32_t CMachPrismaticPocketFeature::Read(FILE* archive) {
  if (!ArchiveStreamUsable(archive)) ERR_RETURN(ERR_BAD_ARGUMENT);
  // Read into a local first, so a refused version leaves recordVersion as it was.
  int32_t version = 0;
  ERR_PASS(ArchiveReadInt32(&version, archive));
  if (version != 1 && version != kVersion) ERR_RETURN(ERR_FAILED);
  // Besides choosing the layout of a later Write, this value decides whether GetSectionAtZ sets
  // vertex flags.
  recordVersion = version;
  ERR_PASS(CMachFeature::Read(archive));
  ERR_PASS(version == 1 ? ReadVersion1(archive) : ReadVersion2(archive));
  ERR_PASS(ArchiveReadDouble(&depth, archive));
  ERR_PASS(ArchiveReadPoint(&axis, archive));
  // Meshes and outlines built from the earlier fields no longer fit the ones just read.
  FreeCaches();
  return 0;
}

int32_t CMachPrismaticPocketFeature::ReadVersion1(FILE* archive) {
  ERR_PASS(FeatureBoundariesReadOutlines(archive, &boundary, &islands));
  return 0;
}

int32_t CMachPrismaticPocketFeature::ReadVersion2(FILE* archive) {
  ERR_PASS(FeatureBoundariesReadRecords(archive, &boundary, &islands));
  return 0;
}

// ---- Queries -----------------------------------------------------------------------

double CMachPrismaticPocketFeature::GetDepth() { return depth; }

// The depth is taken off along the frame's Z, so the range holds for a frame whose Z runs along
// the pocket axis. An outline starting at z 20 with depth 8 gives top 20 and bottom 12. On failure
// neither output is written.
int32_t CMachPrismaticPocketFeature::GetZRange(const FRAME_t* frame, double* zBottom, double* zTop) {
  if (zBottom == nullptr || zTop == nullptr) ERR_RETURN(ERR_BAD_ARGUMENT);
  if (boundary == nullptr) ERR_RETURN(ERR_NULL_OBJECT);
  TracePtr outline;
  ERR_PASS(boundary->GetOutline(frame, OwnedOut(outline), false));
  *zTop = TraceGetStartZ(outline.get());
  *zBottom = *zTop - depth;
  return 0;
}

void CMachPrismaticPocketFeature::GetAxis(POINT3_t* out) {
  if (out != nullptr) *out = axis;
}

// Takes the axis as a direction, so the frame's origin plays no part. With frame axes x (0,1,0), y
// (0,0,1) and z (1,0,0), the axis (1,0,0) becomes (0,0,1).
POINT3_t CMachPrismaticPocketFeature::AxisIn(const FRAME_t* frame) const {
  if (frame == nullptr) return axis;
  return {MathDot(axis, frame->xAxis), MathDot(axis, frame->yAxis), MathDot(axis, frame->zAxis)};
}

// The pocket owns the island only when the result is 0. Duplicates are not looked for, and caches
// already built do not change.
int32_t CMachPrismaticPocketFeature::AddIsland(CPocketFeatureBoundary* island) {
  if (island == nullptr) ERR_RETURN(ERR_BAD_ARGUMENT);
  islands.push_back(island);
  return 0;
}

// Takes over the objects, not the vector: the caller's list still points to them but must not
// delete them. The list must not be this pocket's own islands, since appending can move the
// elements under the loop.
int32_t CMachPrismaticPocketFeature::AddIslands(const PocketIslandList& list) {
  for (CPocketFeatureBoundary* island : list) {
    if (island != nullptr) islands.push_back(island);
  }
  return 0;
}

// Both comparisons are strict. At depth 10 an island of height 4 is short, while heights 10, 12
// and 0 are not.
bool CMachPrismaticPocketFeature::HasShortIsland() const {
  return std::any_of(islands.begin(), islands.end(), [&](const CPocketFeatureBoundary* island) {
    return island->auxValue > 0.0 && island->auxValue < depth;
  });
}

bool CMachPrismaticPocketFeature::HasStockEdges() const { return boundary != nullptr && boundary->HasStockEdges(); }

bool CMachPrismaticPocketFeature::BoundaryHasPartPiece() const {
  return boundary != nullptr && boundary->HasPartPiece();
}

int32_t CMachPrismaticPocketFeature::GetBoundaryOutline(const FRAME_t* frame, TRACE_t** outline,
                                                        bool markClasses) const {
  if (outline == nullptr) ERR_RETURN(ERR_BAD_ARGUMENT);
  if (boundary == nullptr) ERR_RETURN(ERR_NULL_OBJECT);
  TracePtr made;
  ERR_PASS(boundary->GetOutline(frame, OwnedOut(made), markClasses));
  // The axis has to be expressed in the same frame as the outline, or the sense would be judged
  // from another direction. The output is set only after this succeeds.
  ERR_PASS(MachFeatureOrientAbout(made.get(), AxisIn(frame), 1));
  *outline = made.release();
  return 0;
}

// GetBoundaryOutline may have reversed the outline, while the part traces still run as the
// boundary gave them. Each part trace is therefore matched by its first segment against the turned
// outline, segment by segment. A trace without a match keeps its direction.
int32_t CMachPrismaticPocketFeature::GetBoundaryPartTraces(const FRAME_t* frame, TRACELISTNODE_t** list) const {
  if (list == nullptr) ERR_RETURN(ERR_BAD_ARGUMENT);
  if (boundary == nullptr) ERR_RETURN(ERR_NULL_OBJECT);
  TraceListPtr parts;
  ERR_PASS(boundary->GetPartTraces(frame, OwnedOut(parts)));
  TracePtr outline;
  ERR_PASS(GetBoundaryOutline(frame, OwnedOut(outline), false));
  TraceListForEach(parts.get(), [&](TRACELISTNODE_t* node) {
    RINGNODE_t* partCursor = nullptr;
    TRACESEG_t part{};
    // A return inside this lambda ends the work on one trace only; the next is still handled. A
    // trace without segments has nothing to match.
    if (TraceNextSegment(node->trace, &partCursor, &part) == 0) return;
    const POINT3_t partStart = TraceVertexPoint(part.vtx0);
    const POINT3_t partEnd = TraceVertexPoint(TraceNodeVertex(part.endNode));
    RINGNODE_t* cursor = nullptr;
    TRACESEG_t seg{};
    while (TraceNextSegment(outline.get(), &cursor, &seg) != 0) {
      // A line and an arc can share both end points, so segments of different kinds are not
      // compared.
      if (seg.kind != part.kind) continue;
      const POINT3_t start = TraceVertexPoint(seg.vtx0);
      const POINT3_t end = TraceVertexPoint(TraceNodeVertex(seg.endNode));
      if (MathPointsEqualTol(&start, &partStart, kSegmentEndTolerance) &&
          MathPointsEqualTol(&end, &partEnd, kSegmentEndTolerance)) {
        return;
      }
      // Same ends in swapped order: for an outline segment from (0,0) to (10,0), a part running
      // from (10,0) to (0,0) is reversed as a whole.
      if (MathPointsEqualTol(&start, &partEnd, kSegmentEndTolerance) &&
          MathPointsEqualTol(&end, &partStart, kSegmentEndTolerance)) {
        RingReverse(node->trace);
        return;
      }
    }
  });
  *list = parts.release();
  return 0;
}

int32_t CMachPrismaticPocketFeature::GetSectionAtZ(const FRAME_t* frame, double z, TRACELISTNODE_t** list,
                                                   bool markClasses) const {
  if (list == nullptr) ERR_RETURN(ERR_BAD_ARGUMENT);
  double bottom = 0.0;
  double top = 0.0;
  // The range never changes the pocket: asked through a const view.
  ERR_PASS(const_cast<CMachPrismaticPocketFeature*>(this)->GetZRange(frame, &bottom, &top));
  // A height outside the pocket is no error: the result is 0 with a null list, so callers must
  // test the list as well.
  if (z > top + kLevelTolerance || z < bottom - kLevelTolerance) {
    *list = nullptr;
    return 0;
  }
  TraceListPtr section;
  TracePtr outline;
  ERR_PASS(GetBoundaryOutline(frame, OwnedOut(outline), markClasses));
  ERR_PASS(AppendTo(outline, section));
  const POINT3_t up = AxisIn(frame);
  for (const CPocketFeatureBoundary* island : islands) {
    const double h = island->auxValue;
    // An island ends at its own top. With bottom 0 and height 4 it is in the section at z 4 and
    // missing at 4.5; a height of 0 or less never ends it.
    if (h > 0.0 && z > bottom + h) continue;
    TracePtr each;
    ERR_PASS(island->GetOutline(frame, OwnedOut(each), markClasses));
    // Outlines are lifted to the island's top, not to z, and by no more than the depth. At depth
    // 10, heights 4, 12 and 0 are lifted by 4, 10 and 10, so the traces of one section may lie at
    // different heights.
    const POINT3_t lift = MathScale(up, h > 0.0 && h < depth ? h : depth);
    TraceTranslate(each.get(), &lift);
    // Islands run against the boundary, which marks them as holes in the region.
    ERR_PASS(MachFeatureOrientAbout(each.get(), up, -1));
    ERR_PASS(AppendTo(each, section));
  }
  if (recordVersion == 1) TraceListSetVertexFlags(1, section.get());
  // Rounding comes last, so that it also covers what the lift and the turn did to the coordinates.
  TraceListRoundCoordinates(section.get());
  *list = section.release();
  return 0;
}

int32_t CMachPrismaticPocketFeature::GetTopSection(const FRAME_t* frame, TRACELISTNODE_t** list,
                                                   bool markClasses) const {
  if (list == nullptr) ERR_RETURN(ERR_BAD_ARGUMENT);
  double bottom = 0.0;
  double top = 0.0;
  ERR_PASS(const_cast<CMachPrismaticPocketFeature*>(this)->GetZRange(frame, &bottom, &top));
  // Asking at exactly the top leaves out the short islands: at depth 10 an island of height 4 ends
  // 6 below it.
  ERR_PASS(GetSectionAtZ(frame, top, list, markClasses));
  return 0;
}

std::vector<double> CMachPrismaticPocketFeature::GetIslandLevels(const FRAME_t* frame) const {
  std::vector<double> levels;
  if (islands.empty()) return levels;
  double bottom = 0.0;
  double top = 0.0;
  const int32_t status = const_cast<CMachPrismaticPocketFeature*>(this)->GetZRange(frame, &bottom, &top);
  // The return type has no room for a code, so the failure is reported here and the caller sees an
  // empty list.
  if (status < 0) {
    ErrorReport(status, __FILE__, __LINE__);
    return levels;
  }
  for (const CPocketFeatureBoundary* island : islands) {
    const double h = island->auxValue;
    // Unlike HasShortIsland, this also takes heights above the depth. With bottom 0 and depth 10,
    // heights 4, 12, 10 and 0 give the levels 12 and 4.
    if (h > 0.0 && std::fabs(h - depth) > kLevelTolerance) levels.push_back(bottom + h);
  }
  MachFeatureSortLevels(levels);
  return levels;
}

// ---- Outline and meshes ------------------------------------------------------------

int32_t CMachPrismaticPocketFeature::BuildOutline(double tol) {
  // Arcs are kept and tol is not used. The pair is built in a local list and joined to
  // outlineCache at the end, so a failure leaves the cache untouched; a second call adds a second
  // pair.
  TracePtr outline;
  ERR_PASS(GetBoundaryOutline(nullptr, OwnedOut(outline), false));
  TracePtr floor;
  ERR_PASS(TraceCopy(outline.get(), OwnedOut(floor)));
  const POINT3_t down = MathScale(axis, -depth);
  TraceTranslate(floor.get(), &down);
  TraceListPtr built;
  ERR_PASS(AppendTo(outline, built));
  ERR_PASS(AppendTo(floor, built));
  (void)BsListConcat(built.release(), &outlineCache);  // cannot fail for a list pointer
  return 0;
}

int32_t CMachPrismaticPocketFeature::TopCapTraces(TRACELISTNODE_t** list) const {
  // Without a short island the top section serves, with its islands as holes. With one, even the
  // islands that reach the top are not cut out of the cap.
  if (!HasShortIsland()) {
    ERR_PASS(GetTopSection(nullptr, list, false));
    return 0;
  }
  // A short island stays below the top: the cap is the boundary alone.
  TracePtr outline;
  ERR_PASS(GetBoundaryOutline(nullptr, OwnedOut(outline), false));
  TraceListPtr made;
  ERR_PASS(AppendTo(outline, made));
  *list = made.release();
  return 0;
}

// The order matters: the top cap is made while the traces lie at the top, then they are moved down
// for the floor. The walls fetch their outlines afresh. The output is written only by the final
// merge.
int32_t CMachPrismaticPocketFeature::BuildMesh(double tol, bool withTop, bool withWalls, bool withBottom,
                                               const TRACELISTNODE_t* extra, MESH_t** mesh) const {
  if (mesh == nullptr) ERR_RETURN(ERR_BAD_ARGUMENT);
  if (boundary == nullptr) ERR_RETURN(ERR_NULL_OBJECT);
  GeomPtr pieces;
  ERR_PASS(GeomCreate(0, GEOM_SOURCE_GENERATED, OwnedOut(pieces)));
  TraceListPtr traces;
  ERR_PASS(TopCapTraces(OwnedOut(traces)));
  // Flattened in place, so without short islands the cap and the floor are made from the same
  // corners.
  ERR_PASS(TraceListArcsToLines(tol, OwnedOut(traces)));
  if (withTop) {
    MESH_t* top = nullptr;
    ERR_PASS(MeshCreateFromPlanarTraces(traces.get(), &axis, tol, &top));
    ERR_PASS(AddTo(pieces.get(), top));
  }
  // The cap traces hold the boundary alone here and would give a floor without holes. The top
  // section brings back the full-height islands and omits the short ones, so the floor runs on
  // beneath those.
  if (HasShortIsland()) {
    // The floor holds the islands that reach the top, arcs as they are.
    traces.reset();
    ERR_PASS(GetTopSection(nullptr, OwnedOut(traces), false));
  }
  const POINT3_t down = MathScale(axis, -depth);
  TraceListTranslate(traces.get(), &down);
  if (withBottom) {
    MESH_t* floor = nullptr;
    // Both lists are copied, so the caller keeps its own. The extra traces are not moved down and
    // must already lie in the floor plane.
    if (extra != nullptr) {
      TraceListPtr joined;
      TraceListPtr extraCopy;
      ERR_PASS(TraceListCopy(traces.get(), OwnedOut(joined)));
      ERR_PASS(TraceListCopy(const_cast<TRACELISTNODE_t*>(extra), OwnedOut(extraCopy)));
      TRACELISTNODE_t* all = joined.release();
      (void)BsListConcat(extraCopy.release(), &all);  // cannot fail for a list pointer
      joined.reset(all);
      ERR_PASS(MeshCreateFromPlanarTraces(joined.get(), &axis, tol, &floor));
    } else {
      ERR_PASS(MeshCreateFromPlanarTraces(traces.get(), &axis, tol, &floor));
    }
    ERR_PASS(AddTo(pieces.get(), floor));
  }
  if (withWalls) {
    TracePtr outline;
    ERR_PASS(boundary->GetOutline(nullptr, OwnedOut(outline), false));
    // The boundary outline lies at the top while the sweep goes up by the depth, so it starts from
    // the floor. Island outlines already stand there and are not moved.
    TraceTranslate(outline.get(), &down);
    ERR_PASS(AddWall(outline.get(), axis, depth, tol, pieces.get()));
    for (const CPocketFeatureBoundary* island : islands) {
      TracePtr each;
      ERR_PASS(island->GetOutline(nullptr, OwnedOut(each), false));
      // A wall has the island's full height, even above the pocket: height 12 at depth 10 gives a
      // wall of 12, though GetSectionAtZ lifts that outline by only 10.
      ERR_PASS(AddWall(each.get(), axis, island->auxValue > 0.0 ? island->auxValue : depth, tol, pieces.get()));
    }
  }
  ERR_PASS(GeomMergeMeshes(pieces.get(), mesh));
  return 0;
}

// The mesh belongs to the feature, so the caller must not free it. A later call with a finer
// tolerance still gets the first mesh.
MESH_t* CMachPrismaticPocketFeature::GetMesh(double tol) {
  if (meshCache != nullptr) return meshCache;
  const int32_t status = BuildMesh(tol, false, true, true, nullptr, &meshCache);
  // Anything left in meshCache after a failure would be handed out as finished by the next call.
  if (status < 0) {
    ErrorReport(status, __FILE__, __LINE__);
    (void)MeshFree(&meshCache);  // only memory to release
    return nullptr;
  }
  meshTolerance = tol;
  return meshCache;
}

// Built anew on each call without touching meshCache; the mesh is the caller's.
int32_t CMachPrismaticPocketFeature::GetTopMesh(double tol, MESH_t** mesh) {
  ERR_PASS(BuildMesh(tol, true, false, false, nullptr, mesh));
  return 0;
}

int32_t CMachPrismaticPocketFeature::GetVolumeMesh(double tol, MESH_t** mesh) {
  ERR_PASS(BuildMesh(tol, true, true, true, nullptr, mesh));
  return 0;
}
