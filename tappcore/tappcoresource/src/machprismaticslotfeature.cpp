/*
 * Builds the archive record, outlines and meshes of a straight-walled slot. The geometry starts
 * from GetTopOutline, which gives a closed outline at the top; BuildMesh and BuildOutline shift it
 * down by the depth to get the floor. GetMesh keeps its mesh in meshCache, while the other mesh
 * getters build a new one per call. MergeWith only decides whether two slots fit and leaves the
 * joining to MergeSlots; MakeMerged supplies a slot of this class for a joined path.
 */
#include "machprismaticslotfeature.h"

#include <cmath>

#include "archive.h"
#include "error.h"
#include "geom.h"
#include "geombuild.h"
#include "meshprimitive.h"
#include "tolerance.h"
#include "trace.h"
#include "tracemeasure.h"
#include "tracepolyline.h"
#include "tracetransform.h"

namespace {

// The oldest class version read; it has the layout of the current one.
constexpr int32_t kOldestRecordVersion = 1;

// Adds the mesh to the container, which takes it over; a mesh it cannot
// take is freed.
int32_t AddTo(GEOM_t* geom, MESH_t* mesh) {
  const int32_t status = GeomAddMesh(mesh, geom);
  if (status < 0) {
    (void)MeshFree(&mesh);  // only memory to release
    ERR_RETURN(status);
  }
  return 0;
}

}  // namespace

CMachPrismaticSlotFeature::CMachPrismaticSlotFeature() : extraDimension(0.0) { recordVersion = kRecordVersion; }

CMachPrismaticSlotFeature::CMachPrismaticSlotFeature(const POINT3_t* axis, TRACE_t* path,
                                                     CSlotFeatureBoundary* boundary, double width, double depth,
                                                     double extraDimension, bool openStart, bool openEnd)
    : CMachSlotFeature(axis, path, boundary, width, depth, openStart, openEnd), extraDimension(extraDimension) {
  recordVersion = kRecordVersion;
}

// The order of version, slot part and extraDimension is the file layout, and Read follows it step
// by step.
int32_t CMachPrismaticSlotFeature::Write(FILE* archive) {
  ERR_PASS(ArchiveWriteInt32(recordVersion, archive));
  ERR_PASS(CMachSlotFeature::Write(archive));
  ERR_PASS(ArchiveWriteDouble(extraDimension, archive));
  return 0;
}

// A failure in the version or the slot part returns before extraDimension is touched.
int32_t CMachPrismaticSlotFeature::Read(FILE* archive) {
  ERR_PASS(ReadClassVersion(archive, kOldestRecordVersion, kRecordVersion));
  ERR_PASS(CMachSlotFeature::Read(archive));
  ERR_PASS(ArchiveReadDouble(&extraDimension, archive));
  return 0;
}

int32_t CMachPrismaticSlotFeature::GetTopOutline(TRACE_t** outline) const {
  if (outline == nullptr) ERR_RETURN(ERR_BAD_ARGUMENT);
  // A boundary wins over the path; the width is used only for the rectangle made without one.
  if (boundary != nullptr) {
    ERR_PASS(boundary->GetOutline(nullptr, outline, false));
    return 0;
  }
  if (path == nullptr || path->first == nullptr) ERR_RETURN(ERR_NULL_OBJECT);
  POINT3_t start{};
  POINT3_t end{};
  POINT3_t tangent{};
  ERR_PASS(TraceGetEnds(0, path, &start, nullptr));
  // Only the end tangent is taken, and both long sides are straight lines between the path's ends,
  // so bends in between do not show in the rectangle.
  ERR_PASS(TraceGetEnds(1, path, &end, &tangent));
  POINT3_t right = MathCross(tangent, axis);
  POINT3_t left = MathCross(axis, tangent);
  // The cross products need not have length 1, so they are normalised before being scaled to half
  // the width. A tangent along the axis gives a zero vector, which has no direction.
  ERR_PASS(MathNormalize(&right));
  ERR_PASS(MathNormalize(&left));
  right = MathScale(right, width / 2);
  left = MathScale(left, width / 2);
  // With axis (0,0,1), a path from (0,0) to (10,0) and width 4, right is (0,-2) and left (0,2).
  // The corners are (0,-2), (10,-2), (10,2), (0,2), and the first again to close the outline.
  const POINT3_t points[] = {MathAdd(start, right), MathAdd(end, right), MathAdd(end, left), MathAdd(start, left),
                             MathAdd(start, right)};
  TracePtr made;
  for (const POINT3_t& point : points) ERR_PASS(TraceAppendPoint(&point, OwnedOut(made)));
  *outline = made.release();
  return 0;
}

// Works on one trace that is moved along the way: the top cap comes first, then the shift to the
// floor, then floor and walls. Changing that order would put pieces at the wrong height.
int32_t CMachPrismaticSlotFeature::BuildMesh(double tol, bool withTop, bool withWalls, bool withBottom,
                                             MESH_t** mesh) const {
  if (mesh == nullptr) ERR_RETURN(ERR_BAD_ARGUMENT);
  TracePtr outline;
  ERR_PASS(GetTopOutline(OwnedOut(outline)));
  TraceListPtr list;
  ERR_PASS(TraceListAppendTrace(outline.get(), OwnedOut(list)));
  (void)outline.release();  // the list holds it now
  // Flattening once, before any piece is made, gives caps and walls the same corners.
  ERR_PASS(TraceListArcsToLines(tol, OwnedOut(list)));
  GeomPtr pieces;
  ERR_PASS(GeomCreate(0, GEOM_SOURCE_GENERATED, OwnedOut(pieces)));
  if (withTop) {
    MESH_t* top = nullptr;
    ERR_PASS(TriangulateOutline(list->trace, axis, tol, &top));
    ERR_PASS(AddTo(pieces.get(), top));
  }
  const POINT3_t down = MathScale(axis, -depth);
  TraceListTranslate(list.get(), &down);
  if (withBottom) {
    MESH_t* floor = nullptr;
    ERR_PASS(TriangulateOutline(list->trace, axis, tol, &floor));
    ERR_PASS(AddTo(pieces.get(), floor));
  }
  if (withWalls) {
    // ERR_PASS inside the lambda returns from the lambda only; the outer one passes the code on to
    // the caller.
    ERR_PASS(TraceListForEach(list.get(), [&](TRACELISTNODE_t* node) {
      MESH_t* walls = nullptr;
      ERR_PASS(MeshCreateExtrusion(node->trace, &axis, depth, &walls));
      // AddTo has no null check in this file, so an outline that gave no wall is skipped here.
      if (walls != nullptr) ERR_PASS(AddTo(pieces.get(), walls));
      return 0;
    }));
  }
  ERR_PASS(GeomMergeMeshes(pieces.get(), mesh));
  return 0;
}

// Holds the walls alone, without the floor. The mesh stays the feature's property.
MESH_t* CMachPrismaticSlotFeature::GetMesh(double tol) {
  if (meshCache != nullptr) return meshCache;
  const int32_t status = BuildMesh(tol, false, true, false, &meshCache);
  // BuildMesh passes its output on only in its last step, so a failed outline or sweep leaves
  // meshCache null and the next call tries again.
  if (status < 0) {
    ErrorReport(status, __FILE__, __LINE__);
    return nullptr;
  }
  meshTolerance = tol;
  return meshCache;
}

int32_t CMachPrismaticSlotFeature::GetTopMesh(double tol, MESH_t** mesh) {
  ERR_PASS(BuildMesh(tol, true, false, false, mesh));
  return 0;
}

int32_t CMachPrismaticSlotFeature::GetVolumeMesh(double tol, MESH_t** mesh) {
  ERR_PASS(BuildMesh(tol, true, true, true, mesh));
  return 0;
}

// Arcs stay as they are and tol is not used. outlineCache is touched only after both traces are in
// the local list, top first.
int32_t CMachPrismaticSlotFeature::BuildOutline(double tol) {
  TracePtr top;
  ERR_PASS(GetTopOutline(OwnedOut(top)));
  TracePtr bottom;
  ERR_PASS(TraceCopy(top.get(), OwnedOut(bottom)));
  const POINT3_t down = MathScale(axis, -depth);
  TraceTranslate(bottom.get(), &down);
  TraceListPtr outline;
  for (TracePtr* trace : {&top, &bottom}) {
    ERR_PASS(TraceListAppendTrace(trace->get(), OwnedOut(outline)));
    (void)trace->release();  // the list holds it now
  }
  (void)BsListConcat(outline.release(), &outlineCache);
  return 0;
}

// A result of 0 does not mean that a merge took place: slots that do not fit return 0 with the
// output untouched, so the caller should set it to null beforehand.
int32_t CMachPrismaticSlotFeature::MergeWith(CMachSlotFeature* other, CMachSlotFeature** merged) {
  if (other == nullptr || merged == nullptr) ERR_RETURN(ERR_BAD_ARGUMENT);
  // The type test also makes the cast below valid, so it has to come first.
  if (other->GetType() != GetType() || !CanMergeWith(other)) return 0;
  const auto* otherPrismatic = static_cast<const CMachPrismaticSlotFeature*>(other);
  if (std::fabs(extraDimension - otherPrismatic->extraDimension) > EPS_ZERO) return 0;
  ERR_PASS(MergeSlots(other, merged, false));
  return 0;
}

// Both slots agree in sizes, so this one's values serve for the result. The constructor gives it
// the current record version, even when this slot was read as version 1.
CMachSlotFeature* CMachPrismaticSlotFeature::MakeMerged(TRACE_t* mergedPath, CSlotFeatureBoundary* mergedBoundary,
                                                        bool mergedOpenStart, bool mergedOpenEnd) const {
  return new CMachPrismaticSlotFeature(&axis, mergedPath, mergedBoundary, width, depth, extraDimension,
                                       mergedOpenStart, mergedOpenEnd);
}
