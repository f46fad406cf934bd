/*
 * Samples the top surface of a part's triangles into a height raster, then derives from it surface
 * lengths, draped traces, distances to region traces and the part's outline. Fill must run first,
 * since it sets the node values and the empty value that draping and the outline map test against.
 * The two derived rasters override ValueAtCell, which the base marking steps call for nodes inside
 * a region, and read the raster in sourceRaster, so that pointer must be set before marking and
 * stay valid. The outline map also overrides ValueAt, which the base bisection calls while a
 * temporary grid over the triangles exists.
 */
#include "gbuffergeom.h"

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <vector>

#include "error.h"
#include "geom.h"
#include "grid.h"
#include "mathutil.h"
#include "mesh.h"
#include "ring.h"
#include "spos.h"
#include "tolerance.h"
#include "traceclosest.h"
#include "tracecross.h"
#include "tracemeasure.h"
#include "tracepolyline.h"
#include "vec3.h"

namespace {

// Capacity and growth of the sample array.
constexpr int32_t kSampleBlock = 100;
// The part raster's empty value lies this many steps below the box.
constexpr double kEmptyStepsBelow = 20.0;
// Vertical triangles (|normal z| below this) add nothing to the part raster.
constexpr double kVerticalNormalZ = 1e-14;
// The outline raster's low and high values lie this many steps beyond the box.
constexpr double kSilhouetteSteps = 10.0;
// A source node within this of the empty value reads as outside the part.
constexpr double kSilhouetteEmptySlack = 2e-6;
// Grid cells of the outline refinement, by tolerance preset.
constexpr double kSilhouetteCellCoarse = 8.0;
constexpr double kSilhouetteCellFine = 0.25;

// A trace list node freed with its trace when not released.
using HeldTrace = Owned<TRACE_t, RingFree>;
using HeldTraceList = Owned<TRACELISTNODE_t, TraceListFree>;

}  // namespace

// ---- CGBufferGeom ---------------------------------------------------------------------

CGBufferGeom::CGBufferGeom(GEOM_t* geometry) : part(geometry), filled(0), samples(nullptr) {}

CGBufferGeom::~CGBufferGeom() {
  ArrayFree(samples);
  samples = nullptr;
  part = nullptr;
  filled = 0;
}

double CGBufferGeom::NullQuery() { return 0.0; }

int32_t CGBufferGeom::Fill() {
  if (part == nullptr || values == nullptr) ERR_RETURN(ERR_BAD_ARGUMENT);
  // The empty value must lie below every surface point, because ScanTriangle only writes a z
  // higher than the one stored. With box zmin 0 and steps 0.5 and 0.25 it is 0 - 20 * 0.5 = -10.
  emptyValue = static_cast<float>(box.minZ - kEmptyStepsBelow * std::max(stepX, stepY));
  FillValue(emptyValue);
  double zLow = DBL_MAX, zHigh = -DBL_MAX;
  // Kept outside the lambda, which cannot return a code through the ring walk: after a failure the
  // loops of the remaining meshes do not start, and the code is returned below.
  int32_t status = 0;
  RingForEachPtr<MESH_t>(part->meshes, [&](MESH_t* mesh) {
    for (int32_t i = 0; status == 0 && mesh != nullptr && i < mesh->triangleCount; ++i) {
      const MESHTRI_t* triangle = &mesh->triangles[i];
      if ((triangle->flags & MESH_REMOVED) != 0) continue;
      MESHVERTEX_t* vertices[3] = {nullptr, nullptr, nullptr};
      status = MeshTriangleGetVertices(triangle, vertices);
      if (status < 0) break;
      const POINT3_t corners[3] = {MeshVertexPosition(vertices[0]), MeshVertexPosition(vertices[1]),
                                   MeshVertexPosition(vertices[2])};
      // The normal from the corners: stored normals are not always unit or current.
      const POINT3_t normal = MathCross(MathSub(corners[1], corners[0]), MathSub(corners[2], corners[0]));
      const double length = MathLength(normal);
      // The negated comparison also rejects a NaN length and keeps a triangle without area from
      // dividing by zero. A vertical triangle covers no XY area to interpolate over.
      if (!(length > 0.0) || std::fabs(normal.z / length) < kVerticalNormalZ) continue;
      ScanTriangle(corners, 0, &zLow, &zHigh);
    }
  });
  ERR_PASS(status);
  // The box z range is replaced only after all meshes succeeded, because the empty value above was
  // derived from the previous zmin.
  box.minZ = zLow;
  box.maxZ = zHigh;
  filled = 1;
  return 0;
}

int32_t CGBufferGeom::SurfaceLength(const POINT3_t* p, const POINT3_t* q, double* length) {
  if (p == nullptr || q == nullptr || length == nullptr) ERR_RETURN(ERR_BAD_ARGUMENT);
  *length = 0.0;
  if (samples == nullptr) ERR_PASS(ArrayCreate(sizeof(TRACEHIT_t), kSampleBlock, kSampleBlock, &samples));
  ERR_PASS(SampleSegment(p, q, samples));
  const auto* hits = static_cast<const TRACEHIT_t*>(samples->data);
  // Starting at 1 leaves the length 0 for a single sample. Samples (0,0,0), (3,0,4) and (6,0,4)
  // add 5 and 3, giving 8.
  for (int32_t i = 1; i < samples->count; ++i) {
    const POINT3_t a{hits[i - 1].x, hits[i - 1].y, hits[i - 1].z};
    const POINT3_t b{hits[i].x, hits[i].y, hits[i].z};
    *length += MathDistance(a, b);
  }
  return 0;
}

int32_t CGBufferGeom::MarkTraceDistance(TRACE_t* trace) {
  if (trace == nullptr || values == nullptr) ERR_RETURN(ERR_BAD_ARGUMENT);
  CGBuffer3DMinDist distance;
  distance.sourceRaster = this;
  // The same box and steps without a margin line the nodes up with this raster, as ValueAtCell
  // passes its row and column unchanged to the source.
  const POINT3_t noMargin{0.0, 0.0, 0.0};
  const double steps[2] = {stepX, stepY};
  ERR_PASS(distance.Setup(&box, &noMargin, tolerance, steps));
  TRACENEST_t* made = nullptr;
  ERR_PASS(TraceNestCreate(trace, &made));
  // The node refers to the caller's trace: released, not freed.
  const Owned<TRACENEST_t, TraceNestListRelease> node(made);
  ERR_PASS(distance.MarkNestRegions(node.get()));
  return 0;
}

int32_t CGBufferGeom::DrapeTrace(const TRACE_t* trace, TRACELISTNODE_t** pieces) {
  if (pieces == nullptr) ERR_RETURN(ERR_BAD_ARGUMENT);
  *pieces = nullptr;
  if (trace == nullptr || part == nullptr || values == nullptr || filled == 0) ERR_RETURN(ERR_BAD_ARGUMENT);
  HeldTrace polyline;
  const TRACE_t* draped = trace;
  if (TraceHasArcs(trace) != 0) {
    ERR_PASS(TraceToPolyline(tolerance, trace, OwnedOut(polyline)));
    draped = polyline.get();
  }
  // The samples live for this call only.
  struct SamplesRelease {
    // Runs on every return below, including the early ones of ERR_PASS. It also frees an array
    // left by an earlier SurfaceLength, which creates a new one when next called.
    CGBufferGeom* raster;
    ~SamplesRelease() {
      ArrayFree(raster->samples);
      raster->samples = nullptr;
    }
  } samplesRelease{this};
  if (samples == nullptr) ERR_PASS(ArrayCreate(sizeof(TRACEHIT_t), kSampleBlock, kSampleBlock, &samples));
  ERR_PASS(ArrayClear(samples));

  std::vector<POINT3_t> points;
  TraceForEachVertex(draped, [&](const TRACEVERTEX_t& vertex) { points.push_back(TraceVertexPoint(&vertex)); });
  HeldTraceList found;
  HeldTrace piece;
  // Closes the open piece, if there is one, by moving it into the list. Until the append has
  // succeeded the piece stays owned here, so a failure frees it.
  const auto endPiece = [&]() -> int32_t {
    if (piece == nullptr) return 0;
    ERR_PASS(TraceListAppendTrace(piece.get(), OwnedOut(found)));
    (void)piece.release();  // the list holds it now
    return 0;
  };
  const double emptyTop = static_cast<double>(emptyValue) + MATH_ZERO;
  for (size_t i = 1; i < points.size(); ++i) {
    ERR_PASS(SampleSegment(&points[i - 1], &points[i], samples));
    if (samples->count == 0) ERR_PASS(endPiece());
    const auto* hits = static_cast<const TRACEHIT_t*>(samples->data);
    for (int32_t k = 0; k < samples->count; ++k) {
      const POINT3_t point{hits[k].x, hits[k].y, hits[k].z};
      if (point.z <= emptyTop) {
        ERR_PASS(endPiece());
        continue;
      }
      if (piece != nullptr) {
        // The vertex ring is circular, so the node before the first is the last one appended.
        const auto* lastNode = static_cast<const RINGNODE_t*>(piece->first->prev);
        const auto* last = static_cast<const TRACEVERTEX_t*>(lastNode->data);
        // Consecutive segments share a vertex: for A, B, C the samples of A-B end under B and
        // those of B-C start there. Comparing exactly drops only true repeats, never a short step.
        if (last->x == point.x && last->y == point.y && last->z == point.z) continue;
      }
      // The append may create the trace when none is open, so the handle goes out and comes back.
      // It is taken back before the status is checked, otherwise a failure would leak it.
      TRACE_t* extended = piece.release();
      const int32_t status = TraceAppendPoint(&point, &extended);
      piece.reset(extended);
      ERR_PASS(status);
    }
  }
  // The last piece is still open when the segments run out. The caller's list is set only after
  // this succeeds.
  ERR_PASS(endPiece());
  *pieces = found.release();
  return 0;
}

void CGBufferGeom::InterpolateCrossingZ(TRACE_t* trace) const {
  TraceForEachVertex(trace, [&](TRACEVERTEX_t& vertex) {
    const double side = vertex.vectorA.x;
    // The side is stored as a real but is a whole number, so exact comparison is enough. Passing
    // this test guarantees that SideCorners fills both points.
    if (!(side == 1.0 || side == 2.0 || side == 3.0 || side == 4.0)) return;
    POINT3_t first, second;
    (void)SideCorners(vertex.tagA, vertex.tagB, static_cast<int32_t>(side), &first, &second);  // 1: a side
    // With corner values 2 and 6 and a fraction of 0.25 the vertex gets z = 2 + 0.25 * 4 = 3.
    vertex.z = first.z + vertex.vectorA.y * (second.z - first.z);
  });
}

void CGBufferGeom::InterpolateCrossingZList(TRACELISTNODE_t* traces) const {
  (void)TraceListForEach(traces, [&](TRACELISTNODE_t* node) {
    InterpolateCrossingZ(node->trace);
    return 0;
  });
}

// ---- CGBuffer3DMinDist ---------------------------------------------------------------

CGBuffer3DMinDist::CGBuffer3DMinDist() : sourceRaster(nullptr) {}

double CGBuffer3DMinDist::ValueAt(void* source, const POINT3_t* point) {
  const auto* node = static_cast<const TRACENEST_t*>(source);
  if (node == nullptr || point == nullptr) return emptyValue;
  double best = DBL_MAX;
  // Lowers best to the distance of one trace. Empty traces are skipped, so best stays DBL_MAX when
  // there is nothing to measure, and the return turns that into the empty value.
  const auto consider = [&](const TRACE_t* trace) {
    if (RingIsEmpty(trace) != 0) return;
    POINT3_t nearest;
    double distance = DBL_MAX, t = 0.0;
    TRACEVERTEX_t *v0 = nullptr, *v1 = nullptr;
    RINGNODE_t *at = nullptr, *next = nullptr;
    TraceClosestPoint(point, trace, &nearest, &distance, &t, &v0, &v1, &at, &next);
    best = std::min(best, distance);
  };
  // Islands bound the region too, so the direct children count as well; deeper levels are not
  // visited.
  consider(node->trace);
  (void)TraceListForEach(node->children, [&](const TRACENEST_t* child) {
    consider(child->trace);
    return 0;
  });
  return best == DBL_MAX ? static_cast<double>(emptyValue) : best;
}

double CGBuffer3DMinDist::ValueAtCell(void* source, int32_t row, int32_t col) {
  if (source == nullptr || sourceRaster == nullptr) return emptyValue;
  POINT3_t point;
  // The point carries the source's surface height as z, so the distance is measured from the
  // surface and not from the XY plane.
  sourceRaster->NodePoint(row, col, &point);
  return ValueAt(source, &point);
}

// ---- CGBufferSilhoutte ---------------------------------------------------------------

CGBufferSilhoutte::CGBufferSilhoutte() : sourceRaster(nullptr), grid(nullptr) {}

CGBufferSilhoutte::~CGBufferSilhoutte() { GridFree(&grid); }

// Computed from the current box at each call, so a changed z range moves it. MarkNestRegions sets
// box zmin to 0 first: with a larger step of 0.5 and zmax 5, low is then -5 and high 10.
double CGBufferSilhoutte::LowValue() const { return box.minZ - kSilhouetteSteps * std::max(stepX, stepY); }

double CGBufferSilhoutte::HighValue() const { return box.maxZ + kSilhouetteSteps * std::max(stepX, stepY); }

// Having just two values, one on each side of a level between them, lets the base bisection close
// in on the edge of the triangles.
double CGBufferSilhoutte::ValueAt(void* source, const POINT3_t* point) {
  if (source == nullptr || sourceRaster == nullptr || grid == nullptr || point == nullptr) return emptyValue;
  POINT3_t hit;
  int32_t found = 0;
  // A failed search finds no triangle: the point reads as outside.
  if (SPosAtPoint(point, grid, &hit, &found) < 0) found = 0;
  return found != 0 ? HighValue() : LowValue();
}

double CGBufferSilhoutte::ValueAtCell(void* source, int32_t row, int32_t col) {
  if (source == nullptr || sourceRaster == nullptr) return emptyValue;
  const double value = sourceRaster->NodeValue(row, col);
  // The source's value is tested against this raster's own empty value, so the two must agree;
  // CopyFrom carries it over. With an empty value of -10, a node at -10 gives low and one at 0.3
  // gives high.
  return value <= static_cast<double>(emptyValue) + kSilhouetteEmptySlack ? LowValue() : HighValue();
}

int32_t CGBufferSilhoutte::TraceRegions(void* source, double level, TRACELISTNODE_t* traces) {
  if (sourceRaster == nullptr || sourceRaster->part == nullptr) return 0;
  GEOM_t* part = sourceRaster->part;
  const double cell = MathGetTolerancePreset() == 1 ? kSilhouetteCellCoarse : kSilhouetteCellFine;
  // The grid lives for this call only.
  struct GridRelease {
    // Holds the address of the member because the grid is built after this guard; a failing build
    // or refinement therefore frees it too.
    GRID_t** grid;
    ~GridRelease() { GridFree(grid); }
  } gridRelease{&grid};
  ERR_PASS(GridBuild(GRID_ITEM_TRIANGLE, part, &part->box, cell, &grid));
  // The qualified call avoids recursing into this override, while the base still reaches this
  // class's ValueAt, which needs the grid built above.
  ERR_PASS(CGBuffer::TraceRegions(source, level, traces));
  return 0;
}
