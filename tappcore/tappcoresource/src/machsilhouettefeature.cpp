/*
 * Stores closed traces with a direction and a depth, and derives one outer boundary from them for
 * both the wall mesh and the outline. GetBoundary does the geometric work on a copy, so the stored
 * traces stay as they were read or handed over. GetMesh and BuildOutline start from its world
 * result and shift it by depth against the direction. Both keep what they build in caches of the
 * base class, which Read drops once new traces are in place.
 */
#include "machsilhouettefeature.h"

#include "archive.h"
#include "error.h"
#include "machfeaturereadwritehelper.h"
#include "meshprimitive.h"
#include "traceclean.h"
#include "tracearchive.h"
#include "tracemeasure.h"
#include "tracenest.h"
#include "tracepolyline.h"
#include "tracetransform.h"
#include "vec3.h"

namespace {

constexpr TraceArchiveVersion kTraceArchiveVersion = 8.0;

// Gives null for a missing list and for a first node without a trace, so callers need one test for
// both.
const TRACE_t* FirstTrace(const TRACELISTNODE_t* list) { return list != nullptr ? list->trace : nullptr; }

// Frees a forest that refers to the traces of a list (the list keeps them).
struct NestRelease {
  TRACENEST_t* forest = nullptr;
  ~NestRelease() { (void)TraceNestListRelease(&forest); }
};

}  // namespace

CMachSilhouetteFeature::CMachSilhouetteFeature() : traces(nullptr), direction{0, 0, 0}, depth(0.0) {
  recordVersion = kVersion;
}

CMachSilhouetteFeature::CMachSilhouetteFeature(TRACELISTNODE_t* traces, double depth, const POINT3_t& direction)
    : traces(traces), direction(direction), depth(depth) {
  recordVersion = kVersion;
}

CMachSilhouetteFeature::~CMachSilhouetteFeature() { (void)TraceListFree(&traces); }

int32_t CMachSilhouetteFeature::Write(FILE* archive) {
  if (!ArchiveStreamUsable(archive)) ERR_RETURN(ERR_BAD_ARGUMENT);
  return MachFeatureWriteExtruded(archive, kVersion, this, traces != nullptr, depth, direction,
                                  [&] { return TraceArchiveWriteTraceList(kTraceArchiveVersion, archive, traces); });
}

// The caches are dropped only after the whole record was read; a failure returns before that.
int32_t CMachSilhouetteFeature::Read(FILE* archive) {
  if (!ArchiveStreamUsable(archive)) ERR_RETURN(ERR_BAD_ARGUMENT);
  ERR_PASS(MachFeatureReadExtruded(archive, kVersion, this, &depth, &direction, [&]() -> int32_t {
    // Read into a local first: if the list cannot be read, the feature still holds its former
    // traces.
    TRACELISTNODE_t* read = nullptr;
    ERR_PASS(TraceArchiveReadTraceList(kTraceArchiveVersion, archive, &read));
    (void)TraceListFree(&traces);
    traces = read;
    return 0;
  }));
  FreeCaches();
  return 0;
}

int32_t CMachSilhouetteFeature::GetBoundary(const FRAME_t* frame, TRACE_t** boundary) const {
  if (boundary == nullptr) ERR_RETURN(ERR_BAD_ARGUMENT);
  if (FirstTrace(traces) == nullptr) ERR_RETURN(ERR_NULL_OBJECT);
  // The steps below move and reorient traces in place, so they work on a copy.
  TraceListPtr copy;
  ERR_PASS(TraceListCopy(traces, OwnedOut(copy)));
  FRAME_t local{};
  ERR_PASS(TraceListToLocalFrame(copy.get(), &direction, &local));
  // Declared after copy and so destroyed before it: the forest refers to traces that copy owns.
  NestRelease nest;
  ERR_PASS(TraceNestFromTraceList(copy.get(), &nest.forest));
  ERR_PASS(TraceNestBuild(&nest.forest));
  ERR_PASS(TraceNestOrient(nest.forest));
  if (nest.forest == nullptr || nest.forest->trace == nullptr) ERR_RETURN(ERR_NULL_OBJECT);
  TracePtr made;
  // The root trace of the forest belongs to copy, so the result has to be a trace of its own to
  // outlive this call.
  ERR_PASS(TraceCopy(nest.forest->trace, OwnedOut(made)));
  // Flag 1 takes the points from the local frame back to world, flag 0 on the next line from world
  // into the caller's frame. The order matters, because frame is given in world terms.
  TraceTransform(1, &local, made.get());
  if (frame != nullptr) TraceTransform(0, frame, made.get());
  *boundary = made.release();
  return 0;
}

MESH_t* CMachSilhouetteFeature::GetMesh(double tol) {
  // A cached mesh is returned whatever tol is asked for; the first successful call fixes the
  // tolerance.
  if (meshCache != nullptr) return meshCache;
  const auto build = [&]() -> int32_t {
    TracePtr boundary;
    ERR_PASS(GetBoundary(nullptr, OwnedOut(boundary)));
    ERR_PASS(TraceSimplify(tol, nullptr, nullptr, boundary.get()));
    // The sweep runs upward, so it has to begin at the bottom. With direction (0,0,1), depth 5 and
    // traces at z = 20, the boundary moves to z = 15 and the walls reach from 15 to 20. The shift
    // equals depth only for a direction of unit length.
    const POINT3_t down = MathScale(direction, -depth);
    TraceTranslate(boundary.get(), &down);
    TracePtr polyline;
    ERR_PASS(TraceToPolyline(tol, boundary.get(), OwnedOut(polyline)));
    ERR_PASS(MeshCreateExtrusion(polyline.get(), &direction, depth, &meshCache));
    return 0;
  };
  const int32_t status = build();
  // The cache is emptied on failure, so the next call tries again instead of returning a partial
  // mesh.
  if (status < 0) {
    ErrorReport(status, __FILE__, __LINE__);
    (void)MeshFree(&meshCache);  // only memory to release
    return nullptr;
  }
  meshTolerance = tol;
  return meshCache;
}

int32_t CMachSilhouetteFeature::BuildOutline(double tol) {
  TracePtr boundary;
  // The status is checked only after the old outline is freed: a failed boundary leaves an empty
  // cache, not an outline of earlier traces.
  const int32_t status = GetBoundary(nullptr, OwnedOut(boundary));
  (void)TraceListFree(&outlineCache);
  ERR_PASS(status);
  TracePtr lower;
  ERR_PASS(TraceCopy(boundary.get(), OwnedOut(lower)));
  const POINT3_t down = MathScale(direction, -depth);
  TraceTranslate(lower.get(), &down);
  for (TracePtr* trace : {&boundary, &lower}) {
    ERR_PASS(TraceListAppendTrace(trace->get(), &outlineCache));
    (void)trace->release();  // the list holds it now
  }
  return 0;
}

int32_t CMachSilhouetteFeature::GetZRange(const FRAME_t* frame, double* zBottom, double* zTop) {
  if (zBottom == nullptr || zTop == nullptr) ERR_RETURN(ERR_BAD_ARGUMENT);
  const TRACE_t* first = FirstTrace(traces);
  if (first == nullptr || first->first == nullptr) ERR_RETURN(ERR_NULL_OBJECT);
  // Only the start of the first stored trace counts, not the outer loop GetBoundary picks. Depth
  // is taken off along the frame's z: a start at z = 20 with depth 5 gives 20 and 15.
  POINT3_t start = TraceVertexPoint(TraceNodeVertex(first->first));
  if (frame != nullptr) start = Vec3WorldPointToFrame(*frame, start);
  *zTop = start.z;
  *zBottom = start.z - depth;
  return 0;
}

void CMachSilhouetteFeature::GetAxis(POINT3_t* out) {
  if (out != nullptr) *out = direction;
}
