/*
 * Describes a boss as a base outline swept by a height along a direction, and derives its walls,
 * top outline, Z range and cylinder test from those three values. Queries that have to move, turn
 * or reverse the outline work on a copy, so the stored one keeps its place. Mesh and outlines go
 * into caches held by the base class, which Read clears once new geometry is in. The record layout
 * is left to shared helpers, to which Write and Read pass a callback for the trace.
 */
#include "machbossfeature.h"

#include "archive.h"
#include "error.h"
#include "machfeaturereadwritehelper.h"
#include "meshprimitive.h"
#include "tracealong.h"
#include "tracearchive.h"
#include "tracemeasure.h"
#include "tracepolyline.h"
#include "tracerecognise.h"
#include "tracetransform.h"
#include "vec3.h"

namespace {

constexpr TraceArchiveVersion kTraceArchiveVersion = 8.0;

// A trace without vertices counts as missing, so the code below may use trace->first once this has
// passed.
bool HasVertices(const TRACE_t* trace) { return trace != nullptr && trace->first != nullptr; }

}  // namespace

CMachBossFeature::CMachBossFeature() : outline(nullptr), height(0.0), direction{0, 0, 0} { recordVersion = kVersion; }

CMachBossFeature::CMachBossFeature(TRACE_t* outline, double height, const POINT3_t& direction)
    : outline(outline), height(height), direction(direction) {
  recordVersion = kVersion;
}

CMachBossFeature::~CMachBossFeature() { RingFree(&outline); }

int32_t CMachBossFeature::Write(FILE* archive) {
  if (!ArchiveStreamUsable(archive)) ERR_RETURN(ERR_BAD_ARGUMENT);
  return MachFeatureWriteExtruded(archive, kVersion, this, HasVertices(outline), height, direction,
                                  [&] { return TraceArchiveWriteTrace(kTraceArchiveVersion, archive, outline); });
}

int32_t CMachBossFeature::Read(FILE* archive) {
  if (!ArchiveStreamUsable(archive)) ERR_RETURN(ERR_BAD_ARGUMENT);
  ERR_PASS(MachFeatureReadExtruded(archive, kVersion, this, &height, &direction, [&]() -> int32_t {
    TRACE_t* read = nullptr;
    // The old outline is freed only after the new one has been read completely.
    ERR_PASS(TraceArchiveReadTrace(kTraceArchiveVersion, archive, &read));
    RingFree(&outline);
    outline = read;
    return 0;
  }));
  FreeCaches();
  return 0;
}

MESH_t* CMachBossFeature::GetMesh(double tol) {
  // The cache is not keyed by tolerance: a mesh built at 0.1 is also returned for a request at
  // 0.01 until the caches are freed.
  if (meshCache != nullptr) return meshCache;
  const auto build = [&]() -> int32_t {
    if (!HasVertices(outline)) ERR_RETURN(ERR_NULL_OBJECT);
    // Stays null for an outline of straight lines, which is then extruded directly.
    TracePtr polyline;
    if (TraceIsCircle(outline) != 0 || TraceHasArcs(outline) != 0) {
      ERR_PASS(TraceToPolyline(tol, outline, OwnedOut(polyline)));
    }
    ERR_PASS(MeshCreateExtrusion(polyline != nullptr ? polyline.get() : outline, &direction, height, &meshCache));
    return 0;
  };
  const int32_t status = build();
  if (status < 0) {
    ErrorReport(status, __FILE__, __LINE__);
    (void)MeshFree(&meshCache);  // only memory to release
    return nullptr;
  }
  meshTolerance = tol;
  return meshCache;
}

int32_t CMachBossFeature::GetZRange(const FRAME_t* frame, double* zBottom, double* zTop) {
  if (zBottom == nullptr || zTop == nullptr) ERR_RETURN(ERR_BAD_ARGUMENT);
  if (!HasVertices(outline)) ERR_RETURN(ERR_NULL_OBJECT);
  // A start at z 5 and a height of 12 give 5 and 17. The height is added to z as it stands,
  // without consulting direction.
  POINT3_t start = TraceVertexPoint(TraceNodeVertex(outline->first));
  if (frame != nullptr) start = Vec3WorldPointToFrame(*frame, start);
  *zBottom = start.z;
  *zTop = start.z + height;
  return 0;
}

void CMachBossFeature::GetAxis(POINT3_t* out) {
  if (out != nullptr) *out = direction;
}

int32_t CMachBossFeature::GetTopOutline(const FRAME_t* frame, TRACE_t** top) const {
  if (top == nullptr) ERR_RETURN(ERR_BAD_ARGUMENT);
  if (!HasVertices(outline)) ERR_RETURN(ERR_NULL_OBJECT);
  TracePtr made;
  ERR_PASS(TraceCopy(outline, OwnedOut(made)));
  // The lift is a world vector, (0, 0, 12) for direction (0, 0, 1) and height 12, and so comes
  // before the frame. The orientation is measured after the frame, because it depends on the plane
  // in which the trace is seen.
  const POINT3_t lift = MathScale(direction, height);
  TraceTranslate(made.get(), &lift);
  if (frame != nullptr) TraceTransform(0, frame, made.get());
  int32_t orientation = 0;
  ERR_PASS(TraceGetOrientation(made.get(), &orientation));
  if (orientation == -1) RingReverse(made.get());
  *top = made.release();
  return 0;
}

int32_t CMachBossFeature::BuildOutline(double tol) {
  if (!HasVertices(outline)) ERR_RETURN(ERR_NULL_OBJECT);
  TracePtr base;
  ERR_PASS(TraceCopy(outline, OwnedOut(base)));
  ERR_PASS(TraceListAppendTrace(base.get(), &outlineCache));
  (void)base.release();  // the list holds it now
  TracePtr top;
  ERR_PASS(GetTopOutline(nullptr, OwnedOut(top)));
  ERR_PASS(TraceListAppendTrace(top.get(), &outlineCache));
  (void)top.release();  // the list holds it now
  return 0;
}

bool CMachBossFeature::IsCylindrical(double tol, double* radius, double* cylinderHeight) const {
  if (!HasVertices(outline)) return false;
  int32_t planar = 0;
  POINT3_t normal{};
  int32_t status = TraceIsPlanar(tol, outline, &planar, &normal);
  if (status < 0) ErrorReport(status, __FILE__, __LINE__);
  if (status < 0 || planar == 0) return false;
  // TraceToLocalFrame changes the trace it is given, hence the copy. The circle test then runs in
  // the outline's own plane, so a tilted boss is recognised as well.
  TracePtr local;
  status = TraceCopy(outline, OwnedOut(local));
  FRAME_t frame{};
  if (status >= 0) status = TraceToLocalFrame(local.get(), &normal, &frame);
  if (status < 0) {
    ErrorReport(status, __FILE__, __LINE__);
    return false;
  }
  double found = 0.0;
  POINT3_t centre{};
  if (TraceRecogniseCircle(local.get(), &found, &centre) != 1) return false;
  // Both outputs are optional, and they are written only once a circle has been found.
  if (radius != nullptr) *radius = found;
  if (cylinderHeight != nullptr) *cylinderHeight = height;
  return true;
}
