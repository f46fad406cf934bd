// Projection with a tool that does not point along Z: the tool approaches the
// part along its own axis, which either stands radially on a rotary axis
// (mode 0: the axis at a point q is the direction from the foot F of q on the
// rotary line to q, or (0, 0, 1) when q lies within 1e-6 of the line) or is
// carried with the positions and blended between a segment's ends (any other
// mode).
//
// The axis projector runs the stepping drop-cutter of the projector
// (ProjectorDropAlong) with its own position function, refinement test and
// crease test. It needs a multi-axis context (collider and enclosing sphere)
// for its positions. A second, frame-based way projects a segment with a
// three-axis projector in the frame whose Z axis is the radial direction at
// the segment's start, over a temporary part of the triangles near the
// segment, and hands the positions back in world coordinates.
//
// The point-source wrapper feeds the axis projector from a callback that
// writes whole position records (query point and axis).
#pragma once

#include <cstdint>

#include "mathutil.h"
#include "matrix.h"
#include "owned.h"
#include "proj.h"
#include "progressmonitor.h"
#include "tpos.h"

struct BSSTACK_t;
struct GRID_t;
struct RING_t;
struct ARRAY_t;
struct MESHCOLLIDER_t;

// AXISPROJECTOR_t::mode of radial axes; any other value carries the axes.
inline constexpr int32_t AXISPROJ_RADIAL = 0;

struct AXISPROJECTOR_t {
  TOOLPOS_t* start;           // the segment's start (query point and axis); owned
  TOOLPOS_t* end;             // its end; owned
  double maxStep;             // bound of the coarse step; 0 none
  POINT3_t rotaryPoint;       // a point of the rotary axis
  POINT3_t rotaryDirection;   // unit direction of the rotary axis
  double spareStep;           // stored by AxisPointProjectorSetSource; not read
  MACHCTX_t* context;         // not owned
  BSSTACK_t* stack;           // TOOLPOS_t work stack; owned
  RING_t* items;              // GRIDCELL_t pointers of one query; owned
  void* output;               // receiver of the positions
  ProjPointFn point;          //
  GRID_t* frameGrid;          // triangles near the segment in frame coordinates; owned
  POINT3_t frameOrigin;       // origin of the segment frame: the rotary point
  MATRIX3_t frameRotation;    // rows X the rotary direction, Y = Z x X, Z the radial direction at the start
  int32_t mode;               // AXISPROJ_RADIAL or carried axes
};

// A new axis projector on the context. -2 (not reported) for a context as
// ProjectorCreate refuses it, a null out, or a rotary direction of length
// 1e-6 or less (it is stored normalised); -7. Nothing stored on failure.
[[nodiscard]] int32_t AxisProjectorCreate(int32_t mode, const POINT3_t* rotaryPoint, const POINT3_t* rotaryDirection,
                                          MACHCTX_t* context, void* output, ProjPointFn point,
                                          AXISPROJECTOR_t** axisProjector);
// Frees stack, ring, frame grid, end records and record; clears the pointer. Null accepted.
void AxisProjectorFree(AXISPROJECTOR_t** axisProjector);
using AxisProjectorPtr = Owned<AXISPROJECTOR_t, AxisProjectorFree>;
// Empties the item ring and stores the query points, and the axes when
// given. -2 (not reported) null projector, context or point.
[[nodiscard]] int32_t AxisProjectorSetSegment(const POINT3_t* startPoint, const POINT3_t* startAxis,
                                              const POINT3_t* endPoint, const POINT3_t* endAxis,
                                              AXISPROJECTOR_t* axisProjector);
// Drops the tool along the current segment, refined and with creases
// bracketed, to the output. -2 null projector or context; the callbacks'
// codes; errors of the positioning.
[[nodiscard]] int32_t AxisProjectorCompute(AXISPROJECTOR_t* axisProjector);

// The radial axis of q: (q - F) / |q - F| with F the foot of q on the rotary
// line, or (0, 0, 1) when |q - F| <= 1e-6; the foot too when asked.
POINT3_t AxisRadialAxis(const AXISPROJECTOR_t* axisProjector, const POINT3_t& q, POINT3_t* foot = nullptr);

// Positions the tool along the position's axis (the radial axis in mode 0)
// against the collider's triangles in an oriented box about the axis: class
// 1, TPOS_FOUND when it touches. A ray along the axis that misses the part's
// enclosing sphere leaves the position without contact (0). -2 null
// argument or a context without collider; errors of the box, the collision
// and the drop.
[[nodiscard]] int32_t AxisProjToolAtQuery(AXISPROJECTOR_t* axisProjector, TOOLPOS_t* position);
// The same with the triangles of the context's offset grid in the cells
// near the axis line. -2 null argument or no offset grid; errors of the
// cell collection and the drop.
[[nodiscard]] int32_t AxisProjToolAtQueryGrid(AXISPROJECTOR_t* axisProjector, TOOLPOS_t* position);
// The refinement test of the axis projector: 3D half lengths, a turn of the
// axis, the tips' distances from the rotary line, the contacts and normals.
// 0, or the error of the closest-point computation.
[[nodiscard]] int32_t AxisNeedsRefinement(AXISPROJECTOR_t* axisProjector, double tolerance, double step,
                                          const TOOLPOS_t* p, const TOOLPOS_t* m, const TOOLPOS_t* c, double factor,
                                          int32_t* split, int32_t* emitMiddle);
// 1 when the contacts lie on faces meeting concavely; normals closer than a
// dot product of 0.95 give 0.
int32_t AxisContactsOnCrease(const TOOLPOS_t* a, const TOOLPOS_t* b);

// Sets up the frame of the segment from the start position's query point to
// end: rotation rows the rotary direction, Z x X and the radial direction at
// the start; frame grid kept or rebuilt for the segment; ends stored; the
// output emptied when it is the ARRAY_t of ProjAppendToolPos. -2 (not
// reported) null argument or no context; -3 when the radial direction is
// parallel to the rotary direction (a start on the rotary axis with a Z
// rotary axis): the segment is then left as it was; errors of the grid.
[[nodiscard]] int32_t AxisFrameSetSegment(const TOOLPOS_t* start, const POINT3_t* end,
                                          AXISPROJECTOR_t* axisProjector);
// Projects the current segment in its frame: the collider's triangles in a
// box from the segment to half the tolerance beyond the rotary axis go to
// AxisFrameProjectMerged (and into the frame grid). -2 without context or
// collider; errors of the box, the collision and the projection.
[[nodiscard]] int32_t AxisFrameCompute(CProgressMonitor* progress, const double* fixedStep,
                                       AXISPROJECTOR_t* axisProjector);
// Projects the segment over the collider's last result turned into the
// frame ("Merged Mesh" of a temporary part and three-axis context with the
// context's tolerances, allowance and grown tool), at the fixed step when
// given, else refined; every position reaches the output in world
// coordinates with the frame's Z as its axis. Without a triangle the two
// ends are delivered without contact. -9 null collider or projector; -2 no
// context; errors of the mesh, the part, the context and the projector
// (everything temporary freed).
[[nodiscard]] int32_t AxisFrameProjectMerged(CProgressMonitor* progress, const double* fixedStep,
                                             MESHCOLLIDER_t* collider, AXISPROJECTOR_t* axisProjector);
// Positions the tool along the radial axis against the frame grid's
// triangles near it. -2 null argument or no context; errors of the drop.
[[nodiscard]] int32_t AxisFrameToolAtQuery(AXISPROJECTOR_t* axisProjector, TOOLPOS_t* position);

// ---- Point-source wrapper ---------------------------------------------------

// Writes the next record (query point and axis); non-zero when it wrote
// one, 0 when it has no further point (nothing written).
using AxisSourceFn = int32_t (*)(void* source, TOOLPOS_t* record);

struct AXISPOINTPROJECTOR_t {
  AXISPROJECTOR_t* axisProjector;  // owned, writing into positions
  ARRAY_t* positions;              // TOOLPOS_t; owned
  void* sourceObject;
  AxisSourceFn source;
  void* sinkObject;
  ProjSinkFn sink;
};

// -2 (not reported) as AxisProjectorCreate or a null out; -7; errors of the
// parts. Nothing stored on failure.
[[nodiscard]] int32_t AxisPointProjectorCreate(int32_t mode, const POINT3_t* rotaryPoint,
                                               const POINT3_t* rotaryDirection, MACHCTX_t* context,
                                               void* sourceObject, AxisSourceFn source, void* sinkObject,
                                               ProjSinkFn sink, AXISPOINTPROJECTOR_t** pointProjector);
// Frees the axis projector, the array and the record; clears the pointer. Null accepted.
void AxisPointProjectorFree(AXISPOINTPROJECTOR_t** pointProjector);
using AxisPointProjectorPtr = Owned<AXISPOINTPROJECTOR_t, AxisPointProjectorFree>;
// Stores the source and the spare step. -2 (not reported) without axis projector or context.
[[nodiscard]] int32_t AxisPointProjectorSetSource(double spareStep, void* sourceObject, AxisSourceFn source,
                                                  AXISPOINTPROJECTOR_t* pointProjector);
// Positions every source point by itself and hands it to the sink; a point
// within 1e-14 of the one before is skipped. -20 on cancel; -2 (not
// reported) without axis projector, context or source; errors of the
// positioning and the sink.
[[nodiscard]] int32_t AxisPointProjectorRunPoints(CProgressMonitor* progress, AXISPOINTPROJECTOR_t* pointProjector);
// Projects the segments between consecutive source points, then hands all
// positions to the sink: a point shared by two segments is delivered twice.
// Codes as AxisPointProjectorRunPoints.
[[nodiscard]] int32_t AxisPointProjectorRunSegments(CProgressMonitor* progress,
                                                    AXISPOINTPROJECTOR_t* pointProjector);
// Frame-based projection of the segment between the first two source points
// only, then every position to the sink. 0 with nothing done for fewer than
// two points or two within 1e-14. Codes as above and of the frame functions.
[[nodiscard]] int32_t AxisFramePointProjectorRun(CProgressMonitor* progress, const double* fixedStep,
                                                 AXISPOINTPROJECTOR_t* pointProjector);
