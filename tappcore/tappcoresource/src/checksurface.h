// Check-surface regions: the closed XY regions inside which the tool,
// dropped onto the part, rests on drive surfaces, as opposed to resting on a
// check surface (a highlighted mesh element, or a sharp edge when asked) or
// on nothing. The tool is dropped along every row and column of an
// s-buffer; every change of side becomes a crossing record; the records are
// chained into traces, which are oriented (drive side on the left), moved
// onto the boundary by bisection and thinned.
//
// The parallel finishing driver wants the regions of the surfaces the user
// selected: it highlights every other mesh and clears the selected ones, so
// that what comes back is where the tool rests on the selected surfaces.
#pragma once

#include <cstdint>

#include "owned.h"
#include "trace.h"

struct ARRAY_t;
struct BOX_t;
struct CHECKSURFPOOL_t;
struct MACHCTX_t;
struct PROJECTOR_t;
struct SBUFF_t;
struct TOOLPOS_t;
class CProgressMonitor;

// Vertex flag of a region record that holds no found position (a search
// that left it empty); records at the world origin are real ones.
inline constexpr int32_t CHECKSURF_VERTEX_MISSING = 0x20;

// What every callback is handed.
struct CHECKSURFCTX_t {
  double tolerance;      // the s-buffer's; halved while vertices move onto the boundary
  double snap;           // 2e-6; grid-line tests use twice it
  int32_t sharpEdges;    // positions on sharp edges count as check
  ARRAY_t* probes;       // TOOLPOS_t of the probe projector
  PROJECTOR_t* projector;
  SBUFF_t* sbuff;
  CHECKSURFPOOL_t* pool;  // shared by the searches; null: each asks the grid
};

// The offset items of the grid cells the boundary searches pass, kept for
// the searches after them through the same cells: they then gather the
// same candidates in the same order without reading the cells again. Valid
// while the context's offset grid stays as it is. 0; -2; -7.
[[nodiscard]] int32_t CheckSurfacePoolCreate(CHECKSURFPOOL_t** pool);
// Frees the pool and clears *pool. Null accepted.
void CheckSurfacePoolFree(CHECKSURFPOOL_t** pool);
using CheckSurfacePoolPtr = Owned<CHECKSURFPOOL_t, CheckSurfacePoolFree>;

// Appends to *regions the regions of the box (null: the part's box), grown
// by 1.67 of the tool radius in X and Y, where the tool rests on surfaces
// that are not highlighted, each counter-clockwise around its drive area.
// 0; -9 null context, tool or part (nothing appended); -7; -20; a callee's
// code. On failure nothing is appended.
[[nodiscard]] int32_t CheckSurfaceRegions(CProgressMonitor* progress, MACHCTX_t* context, const BOX_t* box,
                                          int32_t sharpEdges, TRACELISTNODE_t** regions);

// 1 when the position is on the check side: no contact, a highlighted
// contact element, or (sharpEdges set) a sharp edge; else 0.
int32_t CheckSurfaceIsCheckPos(const CHECKSURFCTX_t* context, const TOOLPOS_t* position);
// Classify callback of the grid projection: 1 when exactly one of a and b is
// on the check side.
int32_t CheckSurfaceStateChanges(const TOOLPOS_t* a, const TOOLPOS_t* b, void* context);
// Add callback of the grid projection: a record at the drive-side tip of
// every change along the line, moved off a lattice node by the snap
// distance toward the check side. 0; the append's code.
int32_t CheckSurfaceAddCrossings(int32_t ix, int32_t iy, ARRAY_t* positions, void* context, RING_t* ring);
// Vertex callback of the chaining: flags the record 1 and moves it into
// the trace. 0; the move's code.
int32_t CheckSurfaceTakeCrossing(void* context, RING_t* ring, RINGNODE_t* node, TRACE_t** trace);
// Probe-cross searches (mode 1 either change, mode 2 check to drive only)
// across from p3 to p4; out the boundary, else the midpoint. 1 found, 0 not.
int32_t CheckSurfaceSearchEither(void* context, const POINT3_t* p1, const POINT3_t* p2, const POINT3_t* p3,
                                 const POINT3_t* p4, POINT3_t* out);
int32_t CheckSurfaceSearchToDrive(void* context, const POINT3_t* p1, const POINT3_t* p2, const POINT3_t* p3,
                                  const POINT3_t* p4, POINT3_t* out);
// The drive-side tip next to the side change along from -> to, by sampling
// and recursion down to the context tolerance. 1 found, 0 not (or on an
// error of the projector, which is reported).
int32_t CheckSurfaceFindBoundary(int32_t mode, CHECKSURFCTX_t* context, const POINT3_t* from, const POINT3_t* to,
                                 POINT3_t* out);
// 1 when a and b lie farther apart in XY than the tolerance.
int32_t CheckSurfaceFarApart(double tolerance, const POINT3_t* a, const POINT3_t* b);
// -1 when the region has its drive side on the right, 1 on the left, 0 when
// no probe along it sees both sides. 0; the projector's codes.
[[nodiscard]] int32_t CheckSurfaceRegionSide(double h, CHECKSURFCTX_t* context, const TRACE_t* trace, int32_t* side);
// Reverses, keeps or frees every region by its side. 0; the projector's codes.
[[nodiscard]] int32_t CheckSurfaceOrientRegions(double h, CHECKSURFCTX_t* context, TRACELISTNODE_t** regions);
// Moves the vertices of a region exactly onto the boundary and inserts
// boundary points where neighbours lie apart. 0; -7.
[[nodiscard]] int32_t CheckSurfaceRefineRegion(CHECKSURFCTX_t* context, double tolerance, TRACE_t* trace);
