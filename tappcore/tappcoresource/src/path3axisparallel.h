// Parallel finishing: passes laid at a pattern angle. With machining regions
// (region curves, or the surfaces the user selected) the flat line pattern
// is cut into the region nest and dropped onto the part through the shared
// finishing sequence; without regions the raster core drops the tool along
// each line across the part's box, cleans the positions at the part's edges,
// at a containment boundary or on a temporary floor, simplifies them and
// links neighbouring lines by moves that follow the surface.
//
// Selected surfaces: every mesh of the part that is not selected is
// highlighted, every selected one cleared, and CheckSurfaceRegions (which
// returns where the tool rests on surfaces that are not highlighted) gives
// the regions where the tool rests on the selected surfaces. Every mesh's
// previous highlight is restored on every way out.
#pragma once

#include <cstdint>

#include "box.h"
#include "mopparams.h"

struct ARRAY_t;
struct BOX_t;
struct CLS_t;
struct CUTLEVELS_t;
struct GBUFF_t;
struct MACHCTX_t;
struct MATRIX3_t;
struct PROJECTOR_t;
struct RING_t;
struct STOCK_t;
struct TOOLPOS_t;
using TRACE_t = RING_t;
struct TRACELISTNODE_t;
struct TRACENEST_t;
class CProgressMonitor;

// CUTPARAMS_t::rasterOptions bits of the raster core.
inline constexpr int32_t PATH3AXIS_RASTER_FLOOR = 0x1;      // a floor under the part
inline constexpr int32_t PATH3AXIS_RASTER_CAP_HOLES = 0x2;  // round holes covered
// TOOLPOS_t::positionClass of a position the simplification removes.
inline constexpr int32_t PATH3AXIS_TOOLPOS_REMOVED = -1;
// TOOLPOS_t::flags bit marking, for a moment, positions resting on the floor.
inline constexpr int32_t PATH3AXIS_TOOLPOS_ON_FLOOR = 0x2;
// Nothing to machine: selected surfaces the tool never rests on.
inline constexpr int32_t PATH3AXIS_ERR_NOTHING_TO_MACHINE = -79;

// ---- Drivers ---------------------------------------------------------------------

// The parallel finishing driver. regionCurves may be null or point to an
// empty list; selected is a ring of MESH_t* of the context's part (null or
// empty: none); containment and gbuffer (a faster classifier of the same
// regions) are used by the raster only. unused is not read. 0; -2 missing
// argument, tool or part, or a cut direction other than 0 and 1; -33; -61;
// -79 only avoid curves, nothing left, or selected surfaces without a
// region; -20; -7; a callee's code. The toolpath is empty on failure.
[[nodiscard]] int32_t Path3AxisContourFinish(CProgressMonitor* monitor, STOCK_t* stock, const void* unused,
                                             MACHCTX_t* context, CUTPARAMS_t* cutParams,
                                             const ENGRETPARAMS_t* engageRetract, const CLEARANCEPARAMS_t* clearance,
                                             TRACELISTNODE_t** regionCurves, RING_t* selected, TRACENEST_t* containment,
                                             GBUFF_t* gbuffer, CLS_t* toolpath);
// The raster core over the part box (or the containment's box). It opens
// like a driver (monitor Start included) without log lines and does not end
// the progress display. selected is not read. The floor mesh and the hole
// caps are in the context's part only during the call. Same codes as the
// driver; the toolpath is empty on failure.
[[nodiscard]] int32_t Path3AxisContourFinishRaster(CProgressMonitor* monitor, STOCK_t* stock, MACHCTX_t* context,
                                                   CUTPARAMS_t* cutParams, const ENGRETPARAMS_t* engageRetract,
                                                   const CLEARANCEPARAMS_t* clearance, const RING_t* selected,
                                                   TRACENEST_t* containment, GBUFF_t* gbuffer, CLS_t* toolpath);

// Start corner of the pattern frame: 0 (u max, v min), 1 (u min, v min),
// 2 (u min, v max), 3 (u max, v max); *oneWay 1, or 0 for zigzag (cut
// method 2 and above). 0; -2 a cut direction other than 0 and 1 or a null
// out (nothing written).
[[nodiscard]] int32_t Path3AxisCornerFromCutSettings(int32_t cutDirection, int32_t cutMethod, int32_t* corner,
                                                     int32_t* oneWay);
// The u and v ranges of the box's four XY corners in the frame (rows X, Y)
// into out (minX/maxX: u, minY/maxY: v), the box's bottom Z as both Z bounds.
void Path3AxisBoxExtentInFrame(const BOX_t* box, const MATRIX3_t* frame, BOX_t* out);

// ---- Writing positions --------------------------------------------------------------

// Inserts a position at z between neighbours whose tips lie on both sides of
// z - 1e-14 (found only when both are), then raises every tip below
// z - 1e-14 to z. 0; -2 null positions; -7.
[[nodiscard]] int32_t Path3AxisToolPosFloorAtZ(double z, ARRAY_t* positions);
// The same insertion, then clears the found flag of every tip above z + 1e-6.
[[nodiscard]] int32_t Path3AxisToolPosClipAboveZ(double z, ARRAY_t* positions);
// Writes one line or link: floored at the record's bottom (useBottom) and
// clipped at its top (useTop); without levels simplified at 0.1 x the mean
// tolerance into the operation toolpath, else into every level's toolpath a
// copy floored at the level and clipped at the level above (*currentCode
// -1 first). 0 (nothing without positions or record); the writes' codes.
[[nodiscard]] int32_t Path3AxisOutputLevelToolPos(int32_t motionKind, double meanTolerance, double clearanceZ,
                                                  int32_t* currentCode, ARRAY_t* positions, CUTLEVELS_t* levels);

// ---- Cleaning one line --------------------------------------------------------------
// A line the cleanings cannot use is emptied; they report nothing of their own.

// Removes positions within the tolerance of the 3D chord of their kept
// neighbours; fewer than three positions stay.
void Path3AxisSimplifyToolPos(double tolerance, ARRAY_t* positions);
// Trims a line to the part's edges: lone face contacts beside edge contacts
// lose their found flag, the not-found ends go, ends that are no sharp
// contacts move out to where the tool leaves the part (1e-7), runs of sharp
// contacts at the ends go and the ends are refined by bisection. 0; the
// projector's codes.
[[nodiscard]] int32_t Path3AxisTrimPassAtEdges(double tolerance, PROJECTOR_t* projector, ARRAY_t* positions);
// Keeps the found positions whose contacts lie inside the containment
// regions, with boundary points found by bisection. 0; the location's codes.
[[nodiscard]] int32_t Path3AxisClipPassToContainment(double tolerance, PROJECTOR_t* projector,
                                                     const TRACENEST_t* containment, const GBUFF_t* gbuffer,
                                                     ARRAY_t* positions);
// Of every run of positions on the floor (a highlighted element) only the
// two next to the part stay found; the others lose the found flag and get
// the lowest double as tip Z. The tolerance is not used.
void Path3AxisDropFloorPositions(double tolerance, ARRAY_t* positions);
// Refines the first (end 0) or last (end 1) position toward its neighbour to
// where contact passes between a sharp edge and a face. 0; the projector's codes.
[[nodiscard]] int32_t Path3AxisRefineSharpTransition(int32_t end, double tolerance, PROJECTOR_t* projector,
                                                     ARRAY_t* positions);
// 1 when exactly one of the two found positions lies on a sharp edge.
int32_t Path3AxisIsSharpTransition(void* unused, const TOOLPOS_t* a, const TOOLPOS_t* b);
// Replaces *outside by a position within the tolerance of the containment
// boundary, on the inside. 0; the projector's and location's codes.
[[nodiscard]] int32_t Path3AxisRefineContainBoundary(double tolerance, PROJECTOR_t* projector,
                                                     const TRACENEST_t* containment, const GBUFF_t* gbuffer,
                                                     const TOOLPOS_t* inside, TOOLPOS_t* outside);
// Projector sink appending only found positions to an ARRAY_t of TOOLPOS_t.
[[nodiscard]] int32_t Path3AxisCollectFoundToolPos(void* positions, TOOLPOS_t* position);

// ---- Small helpers ------------------------------------------------------------------

// 1 and the first (last) found position, or 0 and null.
int32_t Path3AxisFirstFoundToolPos(ARRAY_t* positions, TOOLPOS_t** position);
int32_t Path3AxisLastFoundToolPos(ARRAY_t* positions, TOOLPOS_t** position);
// Copies the first (last) found position, or zeroes the buffer.
void Path3AxisCopyFirstFoundToolPos(const ARRAY_t* positions, TOOLPOS_t* position);
void Path3AxisCopyLastFoundToolPos(const ARRAY_t* positions, TOOLPOS_t* position);
// The next index after index whose position is not removed, or -1.
void Path3AxisNextKeptToolPos(const ARRAY_t* positions, int32_t index, int32_t* next);
// A trace with its XY box and a mark (-1: it lies inside an earlier one).
struct PATH3AXISTRACEREC_t {
  TRACE_t* trace;
  BOX_t box;
  int32_t mark;
};
// Marks with -1 every record of the ARRAY_t of PATH3AXISTRACEREC_t after
// index whose trace lies inside the trace of the record at index: its box
// inside that record's box grown by 0.001 in X and Y, and a point inside it
// (TraceFindInsidePoint at 0.001) inside that trace. 0; -2 null records or
// an index out of range; the location's codes.
[[nodiscard]] int32_t Path3AxisMarkContainedTraces(int32_t index, ARRAY_t* records);
// Gives every not-found run between two found positions tips, Z and normals
// interpolated along the XY path between them, and marks it found.
void Path3AxisFillMissingToolPos(ARRAY_t* positions);

// ---- Debug drawing ------------------------------------------------------------------
// Through the debug drawing hooks: nothing is drawn unless a sink is
// installed. The raster core and the cleanings draw only while
// path3AxisParallelDebug is set; nothing in the system sets it and it never
// changes a result.

extern int32_t path3AxisParallelDebug;
// The tips of the positions found through the shank (flags 0x30) as points,
// lines between the tips of consecutive found positions.
void Path3AxisDebugDrawToolPos(const ARRAY_t* positions);
// Lines between the query points of consecutive positions.
void Path3AxisDebugDrawQueryLine(const ARRAY_t* positions);
// Lines between the contact points of consecutive found positions.
void Path3AxisDebugDrawContactLine(const ARRAY_t* positions);
// Lines between the points of consecutive vertices of a trace, in list order.
void Path3AxisDebugDrawNodeLine(const TRACE_t* trace);
