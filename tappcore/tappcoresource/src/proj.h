// Projection of tool paths onto the part.
//
// The machining context (MACHCTX_t) caches what every drop-cutter query of
// one operation needs: the tolerance band, the stock allowance, a private
// copy of the tool grown by them, the part, and one of two search
// structures: in the offset strategy (three-axis, shank within the cutter)
// every mesh gets offset lists for the tool and a grid buckets them; in the
// collider strategy (a wider shank, or a multi-axis context) a collision
// model holds the part's triangles. The context is current while its stamp
// is greater than the part's change stamp (both compared as signed ints);
// adding or removing a mesh makes it stale until a refresh or an update.
//
// The offset-list ring of the context owns the offset lists; each mesh keeps
// a non-owning copy of its list's pointer, through which the grid reaches
// them. Free or refresh the context before the part's meshes go.
#pragma once

#include <cmath>
#include <cstdint>

#include "box.h"
#include "frame.h"
#include "mathutil.h"
#include "mtool.h"
#include "owned.h"
#include "progressmonitor.h"
#include "ring.h"

struct GEOM_t;
struct GRID_t;
struct GRIDSEGCACHE_t;
struct MESH_t;
struct MESHCOLLIDER_t;

// ---- Machining context -------------------------------------------------------

// MACHCTX_t::mode of a three-axis context; any other value is multi-axis.
inline constexpr int32_t MACHCTX_THREE_AXIS = 0;

struct MACHCTX_t {
  int32_t stamp;            // UidGetNext when the context was last built
  double insideTolerance;   // how far the tool may cut into the part
  double outsideTolerance;  // how far the tool may stay above it
  double stockAllowance;    // material left on the part
  // The caller's tool grown by (outside - inside) / 2 + allowance; owned. The
  // growth is the tool's offsetAllowance, added back to every tip height.
  MILLTOOL_t* tool;
  GEOM_t* part;              // not owned
  GRID_t* offsetGrid;        // offset items of the meshes (offset strategy); owned
  int32_t mode;              // MACHCTX_THREE_AXIS or multi-axis
  MESHCOLLIDER_t* collider;  // part triangles (collider strategy); owned
  POINT3_t partCentre;       // centre of the part's box (multi-axis only)
  double partRadius;         // half its diagonal (multi-axis only)
  FRAME_t* frame;            // the identity; owned
  RING_t* offsetLists;       // MESHOFFSETS_t* per mesh, owner of the lists
};

// A new context owning tool. Argument checks give -2 and leave the tool with
// the caller: a null tool, part or out (not reported), and a tolerance sum
// (inside + outside) that is not a positive number (reported). After them the tool
// belongs to the context, and a failure frees it with everything built. -20
// when the progress cancels the sharp-edge marking; -7; the builders' errors.
[[nodiscard]] int32_t ProjMachCtxCreate(CProgressMonitor* progress, int32_t mode, double insideTolerance,
                                        double outsideTolerance, double stockAllowance, MILLTOOL_t* tool,
                                        GEOM_t* part, MACHCTX_t** context);
// Makes *context fit the arguments (the tool stays the caller's): creates it
// when null, keeps it when current and built for the same mode, part, grown
// tool, tolerances and allowance (exactly), else rebuilds it in place. -2
// (not reported) for a null tool, part or address and a part box not set;
// -2 (reported) for a tolerance sum that is not a positive number. A failed
// rebuild keeps the old stamp and values, so the next call rebuilds again.
[[nodiscard]] int32_t ProjMachCtxUpdate(CProgressMonitor* progress, int32_t mode, double insideTolerance,
                                        double outsideTolerance, double stockAllowance, const MILLTOOL_t* tool,
                                        GEOM_t* part, MACHCTX_t** context);
// The context made for another tool and mode on its part, tolerances and
// allowance, as ProjMachCtxFree then ProjMachCtxUpdate would make it; the
// part may have gained or lost meshes since. The offset lists of unchanged
// meshes spare the work that does not depend on the tool. -2 (not reported)
// for a null tool, context or part and a part box not set; on any other
// failure the context is freed (*context null) and the builders' errors.
[[nodiscard]] int32_t ProjMachCtxRetool(CProgressMonitor* progress, int32_t mode, const MILLTOOL_t* tool,
                                        MACHCTX_t** context);
// Rebuilds the search structures when the part changed since the context
// was built (sharp edges are not marked again). 0; -2 (not reported) null
// context; the builders' errors (the stamps then stay).
[[nodiscard]] int32_t ProjMachCtxRefresh(MACHCTX_t* context);
// Frees grid, collider, offset lists, tool, frame and record; *context
// becomes null. The part is not touched. Null accepted.
void ProjMachCtxFree(MACHCTX_t** context);
using MachCtxPtr = Owned<MACHCTX_t, ProjMachCtxFree>;
// Frees every offset list of the ring and the ring. Null context or ring: nothing.
void ProjMachCtxFreeMeshOffsets(MACHCTX_t* context);

// Marks with MESH_EDGE_SHARP the live, not concave edges of every mesh whose
// faces are steep within the tolerance (|normal Z| <= tolerance), lie on
// both sides of the horizontal, or that have one face; then sets the part's
// GEOM_SHARP_EDGES_MARKED. The progress is asked every 500 edges: a cancel
// stops the marking with -20, the part's flag left clear. 0 (also for a
// null part).
[[nodiscard]] int32_t ProjMarkSharpEdges(CProgressMonitor* progress, double tolerance, GEOM_t* part);

// Adds the flat mesh "Stock Mesh" facing +Z under the box lowered by depth
// and widened by margin on all four sides, then refreshes the context.
// Returns the mesh, which belongs to the part; null on any failure (a mesh
// whose refresh failed is taken out of the part again).
MESH_t* ProjMachCtxAddFloorMesh(const BOX_t* box, double margin, double depth, MACHCTX_t* context);
// Adds a flat disc mesh (chords within tolerance) over every circle among
// the outlines of the part's flat areas, then refreshes the context. Returns
// the ring of the added MESH_t* (the caller's, for ProjMachCtxRemoveMeshes;
// the meshes are the part's), or null when none was added. Circles of a
// radius below the tolerance get no cap. On any failure (a tolerance that
// is not a positive number included) every cap is taken out again and null
// returned. Normalises the stored normals of the part's meshes.
RING_t* ProjMachCtxAddCircleCaps(double tolerance, MACHCTX_t* context);
// Takes the mesh out of the part, gives the part a new stamp, frees the
// mesh and clears *mesh. Nothing when the mesh is not in the part.
void ProjMachCtxRemoveMesh(MESH_t** mesh, MACHCTX_t* context);
// ProjMachCtxRemoveMesh for every MESH_t* of the ring, then frees the ring.
void ProjMachCtxRemoveMeshes(RING_t** meshes, MACHCTX_t* context);
// Debug check: prints "HaHa" for every side longer than 100000 of a live
// triangle of the part; returns how many.
int32_t ProjMachCtxCheckTriangleSizes(const MACHCTX_t* context);

// ---- Projector -----------------------------------------------------------------
//
// Drops the context's tool along straight XY segments and hands out the tool
// positions in order through a point function. Calling order: create on a
// context; optionally set maxStep or refineStep; per segment
// ProjectorSetSegment then ProjectorCompute (or ProjectorWalk, or
// ProjectorCollectCandidates and the caller's own ProjectorDropAlong); free.
// Positions handed to a point function are valid only during the call. A
// non-zero answer of a point function, position function or refinement test
// stops the run, which returns that value.

struct BSSTACK_t;
struct TPOSCELLS_t;
struct ARRAY_t;
struct TOOLPOS_t;
struct TPOSCAND_t;
struct GRIDEDGEHITFRAME_t;
struct TPOSITEMPOINTS_t;
struct PROJECTOR_t;

// Receives each position in order; 0 to go on.
using ProjPointFn = int32_t (*)(void* output, TOOLPOS_t* position);
// 1 when two positions bracketing a crease may be accepted as a pair.
using ProjFilterFn = int32_t (*)(void* filterObject, const TOOLPOS_t* a, const TOOLPOS_t* b);
// Called when a segment is set, with its start record; the result is ignored.
using ProjSegmentStartFn = int32_t (*)(void* output, TOOLPOS_t* start);
// Positions the tool at the position's query point (clearing and setting TPOS_FOUND).
using ProjPositionFn = int32_t (*)(PROJECTOR_t* projector, TOOLPOS_t* position);
// The refinement test between positions p and c with their blend m at factor.
using ProjRefineFn = int32_t (*)(PROJECTOR_t* projector, double tolerance, double step, const TOOLPOS_t* p,
                                 const TOOLPOS_t* m, const TOOLPOS_t* c, double factor, int32_t* split,
                                 int32_t* emitMiddle);
// 1 when the contacts of a and b lie on faces meeting in a crease to bracket.
using ProjCreaseFn = int32_t (*)(const TOOLPOS_t* a, const TOOLPOS_t* b);
// The caller's classification change between two positions (non-zero: changed).
using ProjClassifyFn = int32_t (*)(void* classifier, const TOOLPOS_t* a, const TOOLPOS_t* b);

struct PROJECTOR_t {
  TOOLPOS_t* start;     // the segment's start: query point with Z 0; owned
  TOOLPOS_t* end;       // its end; owned
  POINT3_t direction;   // unit XY direction (the raw difference when without length)
  double maxStep;       // bound of the coarse step; 0 none
  double refineStep;    // refinement tolerance; 0 means the context's mean tolerance
  double facetDot;      // contacts off their chord are not refined where the normals agree above this; 0 refines
  double length;        // XY length of the segment
  MACHCTX_t* context;   // not owned
  BSSTACK_t* stack;     // TOOLPOS_t work stack; owned
  ARRAY_t* candidates;  // TPOSCAND_t (offset strategy); owned
  ARRAY_t* tipsegs;     // TIPSEG_t (offset strategy); owned
  TPOSCELLS_t* cells;   // the cell chain (offset strategy); owned
  GRID_t* windowGrid;   // triangles near the segment (collider strategy); owned
  GRIDSEGCACHE_t* gathered;  // the last gathering's cells and items (offset strategy); owned
  void* filterObject;
  ProjFilterFn filter;
  void* output;
  ProjPointFn point;
  ProjSegmentStartFn segmentStart;
};

// A new projector. -2 (not reported) when the context is null, has no part
// or tool, or lacks the search structure of its strategy; -7; on failure
// nothing is stored.
[[nodiscard]] int32_t ProjectorCreate(MACHCTX_t* context, void* filterObject, ProjFilterFn filter, void* output,
                                      ProjPointFn point, ProjSegmentStartFn segmentStart, PROJECTOR_t** projector);
// Frees everything the projector owns and clears *projector. Null accepted.
void ProjectorFree(PROJECTOR_t** projector);
using ProjectorPtr = Owned<PROJECTOR_t, ProjectorFree>;
// Rounds start and end in place to 8 decimals, prepares the candidate
// structure and stores the segment; then calls the segment-start function,
// or without one empties the output when it is the ARRAY_t of
// ProjAppendToolPos. -2 (not reported) null projector, context or point;
// errors of the structures (the stored segment then stays).
[[nodiscard]] int32_t ProjectorSetSegment(POINT3_t* start, POINT3_t* end, PROJECTOR_t* projector);
// A coordinate of a segment's end as ProjectorSetSegment rounds it.
double ProjRoundSegmentCoordinate(double value);
// ProjectorSetSegment for ends whose coordinates are rounded already
// (ProjRoundSegmentCoordinate): a caller whose segments share their ends
// rounds each coordinate once. Its codes.
[[nodiscard]] int32_t ProjectorSetRoundedSegment(const POINT3_t* start, const POINT3_t* end, PROJECTOR_t* projector);
// Gathers the candidates and drops the tool along the segment. -2 null
// projector or context; the callbacks' codes; errors of the searches.
[[nodiscard]] int32_t ProjectorCompute(PROJECTOR_t* projector);
// ProjectorCompute refining only between positions where refineWhere
// answers non-zero (ProjectorDropAlongWhere); a null refineWhere refines
// everywhere, as ProjectorCompute.
[[nodiscard]] int32_t ProjectorComputeWhere(PROJECTOR_t* projector, void* classifier, ProjClassifyFn refineWhere);
// The candidate gathering of ProjectorCompute alone.
[[nodiscard]] int32_t ProjectorCollectCandidates(PROJECTOR_t* projector);
// ProjectorCollectCandidates for drops at the points (one or two, on the
// segment) alone: only the items that reach near them, in another order.
// The drops there find the same heights; where two elements hold the tool
// equally high either may be the one named. Where an element is highlighted,
// or the strategy is not the offsets', the usual gathering. -2 also for a
// count other than 1 or 2.
[[nodiscard]] int32_t ProjectorCollectCandidatesNear(const POINT3_t* points, int32_t count, PROJECTOR_t* projector);
// ProjectorCollectCandidates with the given candidates (count TPOSCAND_t,
// their flags ignored) in place of the grid's, for a segment whose own are
// known to be among them (a piece of a segment gathered before, with the
// items whose tip segments reach the piece): the same tip segments, without
// the grid search. Other strategies, or null given: the usual gathering. -2
// also for a negative count.
[[nodiscard]] int32_t ProjectorCollectFromCandidates(const TPOSCAND_t* given, int32_t count, PROJECTOR_t* projector);
// ProjectorCollectFromCandidates with given candidate k's points read before
// in read[k] (TPosItemPointsRead; null entries or null read: read from the
// records): the same tip segments, for items sliced along many segments.
[[nodiscard]] int32_t ProjectorCollectFromCandidatesWithPoints(const TPOSCAND_t* given,
                                                               const TPOSITEMPOINTS_t* const* read, int32_t count,
                                                               PROJECTOR_t* projector);
// Room for count candidates in the projector's own array, emptied first,
// to be written there (their flags 0) and sliced by
// ProjectorSliceCandidateRoom: together ProjectorCollectFromCandidatesWithPoints
// with those candidates, without copying them over. Null for a null
// projector or context, another strategy than the offsets', a negative
// count or no memory.
[[nodiscard]] TPOSCAND_t* ProjectorCandidateRoom(int32_t count, PROJECTOR_t* projector);
// The candidates written into the room sliced as
// ProjectorCollectFromCandidatesWithPoints slices its given ones, with
// candidate k's points read before in read[k] (null entries or null read:
// read from the records). Its codes; -2 also for another strategy.
[[nodiscard]] int32_t ProjectorSliceCandidateRoom(const TPOSITEMPOINTS_t* const* read, PROJECTOR_t* projector);
// ProjectorCollectFromCandidates with the candidates of an array of
// TPOSCAND_t made by ArrayCreateUninit (a grid query's hits), taken by
// exchanging its storage with the projector's rather than copied: given
// comes back empty. -2 also for null given or another element size.
[[nodiscard]] int32_t ProjectorTakeCandidates(ARRAY_t* given, PROJECTOR_t* projector);
// ProjectorTakeCandidates with the frames of given edge candidates
// (GridBoxMemoHitFrames: count of them, in the candidates' order; an edge
// without one is read from its record): the same tip segments.
[[nodiscard]] int32_t ProjectorTakeCandidatesWithFrames(ARRAY_t* given, const GRIDEDGEHITFRAME_t* frames,
                                                        int32_t count, PROJECTOR_t* projector);
// Gathers the candidates, then positions at the fixed step without
// refinement. -2 also for a step that is not a positive number.
[[nodiscard]] int32_t ProjectorWalk(double step, PROJECTOR_t* projector);
// Positions the tool at the position's query point with the current
// candidates: class 1, TPOS_FOUND when it touches. Without candidates, or
// for a query point that is not a number, no contact and 0.
[[nodiscard]] int32_t ProjectorToolAtQuery(PROJECTOR_t* projector, TOOLPOS_t* position);
// ProjectorToolAtQuery without working out the contact normal (the normal is
// not to be read: it holds what the drop left there), over the cell chain;
// elsewhere ProjectorToolAtQuery. For drops whose normal nobody reads, as
// working it out costs a sixth of a drop (checksurface_bench, tahslice_bench).
[[nodiscard]] int32_t ProjectorTipAtQuery(PROJECTOR_t* projector, TOOLPOS_t* position);

// The stepping drop-cutter from start to end: coarse steps of at most the
// tool's step length, half the segment and maxStep (when above 0), refined
// where the tip path bends more than the tolerance, and concave creases
// bracketed by two positions of classes 2 and 3 closer than the tolerance.
// A segment shorter than 1e-6 (or not a number) delivers both ends.
[[nodiscard]] int32_t ProjectorDropAlong(double tolerance, const TOOLPOS_t* start, const TOOLPOS_t* end, double maxStep,
                                         const MILLTOOL_t* tool, BSSTACK_t* stack, PROJECTOR_t* projector,
                                         ProjPositionFn position, void* filterObject, ProjFilterFn filter,
                                         ProjRefineFn refine, ProjCreaseFn crease, void* output, ProjPointFn point);
// ProjectorDropAlong refining only between positions where refineWhere
// answers non-zero: elsewhere the next position follows as it is, without
// a middle or a crease bracket. A null refineWhere refines everywhere. With
// endsPositioned non-zero, start and end are taken as positioned already by
// the same candidates and delivered as given, not positioned again (the
// segment not shorter than 1e-6).
[[nodiscard]] int32_t ProjectorDropAlongWhere(double tolerance, const TOOLPOS_t* start, const TOOLPOS_t* end,
                                              double maxStep, const MILLTOOL_t* tool, BSSTACK_t* stack,
                                              PROJECTOR_t* projector, ProjPositionFn position, void* filterObject,
                                              ProjFilterFn filter, ProjRefineFn refine, ProjCreaseFn crease,
                                              void* output, ProjPointFn point, void* classifier,
                                              ProjClassifyFn refineWhere, int32_t endsPositioned);
// The fixed-step walk from start to end (no refinement, no brackets). -2 for
// a step that is not a positive number.
[[nodiscard]] int32_t ProjectorWalkAlong(double step, const TOOLPOS_t* start, const TOOLPOS_t* end,
                                         PROJECTOR_t* projector, ProjPositionFn position, void* output,
                                         ProjPointFn point);
// The three-axis refinement test: *split to halve p-c, *emitMiddle to
// deliver m. 0, or the error of the closest-point computation.
[[nodiscard]] int32_t ProjNeedsRefinement(PROJECTOR_t* projector, double tolerance, double step, const TOOLPOS_t* p,
                                          const TOOLPOS_t* m, const TOOLPOS_t* c, double factor, int32_t* split,
                                          int32_t* emitMiddle);
// 1 when the contacts lie on faces meeting concavely, or on two horizontal
// faces more than 0.001 apart in Z; else 0.
int32_t ProjContactsOnCrease(const TOOLPOS_t* a, const TOOLPOS_t* b);
// Crease bracketing between p and c: *state 0 none, 1 p and c already are a
// pair, 2 bracketed by m (class 2) and o (class 3). Always 0.
[[nodiscard]] int32_t ProjBisectCrease(double tolerance, const MILLTOOL_t* tool, const TOOLPOS_t* p, TOOLPOS_t* m,
                                       TOOLPOS_t* o, const TOOLPOS_t* c, PROJECTOR_t* projector,
                                       ProjPositionFn position, void* filterObject, ProjFilterFn filter,
                                       ProjCreaseFn crease, int32_t* state);
// The fixed step of ProjStepAlong on query points alone: 1 and the point
// after previous on the walk from start to end (direction of unit length,
// length apart), the end itself once within the point tolerance of it, with
// the distance walked to it in *walked; 0 when previous is at the end.
// Inline: walks that need no whole positions take it per sample.
inline int32_t ProjStepQuery(const POINT3_t& start, const POINT3_t& end, const POINT3_t& direction, double length,
                             double step, const POINT3_t& previous, POINT3_t* next, double* walked) {
  if (length <= EPS_ZERO) return 0;
  double done = MathDistance(start, previous);
  if (std::fabs(done - length) <= EPS_LENGTH_POINT || done > length) return 0;
  done += step;
  *walked = done;
  *next = done <= length - EPS_LENGTH_POINT ? MathAdd(start, MathScale(direction, done)) : end;
  return 1;
}
// 1 and the next coarse position after previous (query point and axis
// only), or 0 when previous is at the end.
int32_t ProjStepAlong(const TOOLPOS_t* start, const TOOLPOS_t* end, const POINT3_t* direction, double length,
                      double step, const TOOLPOS_t* previous, TOOLPOS_t* next);
// The blend of query point and axis at factor x (axis normalised) into out;
// 0 and nothing written when x >= 1.00000000000001 or x <= -1e-14, else 1.
int32_t TPosInterpolate(const TOOLPOS_t* a, const TOOLPOS_t* b, double x, TOOLPOS_t* out);
// 1 when both touch, their classes are 2 and 3 and their query points lie
// closer than distance; else 0.
int32_t TPosIsBoundaryPair(const TOOLPOS_t* a, const TOOLPOS_t* b, double distance);

// The tool at one point p, with the candidates of a short segment through p
// along direction (the tolerance sum to either side). -2 (reported) null
// context, point or position; the projector's errors.
[[nodiscard]] int32_t ProjToolAtPointAlong(MACHCTX_t* context, const POINT3_t* point, const POINT3_t* direction,
                                           TOOLPOS_t* position);
// Point function appending to an ARRAY_t of TOOLPOS_t.
[[nodiscard]] int32_t ProjAppendToolPos(void* output, TOOLPOS_t* position);
// Segment-start function emptying an ARRAY_t (nothing for null). 0.
int32_t ProjClearOutput(void* output, TOOLPOS_t* start);

// Where the part ends between the touching position and the segment's end
// (towardEnd 1) or start (0), by bisection down to distance; *found 1 and
// the last touching position in out. Positioning errors end it with *found 0.
[[nodiscard]] int32_t ProjectorFindContactEdge(int32_t towardEnd, double distance, PROJECTOR_t* projector,
                                               const TOOLPOS_t* touching, TOOLPOS_t* out, int32_t* found);
// Narrows a and b to where the classifier changes, down to distance.
[[nodiscard]] int32_t ProjectorBisectChange(double distance, PROJECTOR_t* projector, void* classifier,
                                            ProjClassifyFn classify, TOOLPOS_t* a, TOOLPOS_t* b, int32_t* found);
// Narrows a and b to where the tip crosses height z, down to distance.
[[nodiscard]] int32_t ProjectorFindLevelCrossing(double z, double distance, PROJECTOR_t* projector, TOOLPOS_t* a,
                                                 TOOLPOS_t* b, int32_t* found);
// Draws a plain line between the tips of consecutive touching positions.
void ProjDebugDrawPositions(const ARRAY_t* positions);

// ---- Point projector -------------------------------------------------------------
//
// Projects a polyline given point by point: pulls points from a source,
// drops the tool along each segment between consecutive points and pushes
// every position to a sink. Consecutive segments both deliver their shared
// point. Between two flagged points the tips are raised to the straight
// source line where they lie below it. Points that are not numbers are
// skipped.

// Writes the next point and its flag; non-zero while more points follow, 0
// with the last one (and with none, writing nothing).
using ProjSourceFn = int32_t (*)(void* source, POINT3_t* point, int32_t* flag);
// Receives every position (valid during the call only); 0 to go on.
using ProjSinkFn = int32_t (*)(void* sink, TOOLPOS_t* position);

struct POINTPROJECTOR_t {
  PROJECTOR_t* projector;  // owned, writing into positions
  ARRAY_t* positions;      // TOOLPOS_t of the current segment; owned
  void* sourceObject;
  ProjSourceFn source;
  void* sinkObject;
  ProjSinkFn sink;
};

// -2 (not reported) for a context as ProjectorCreate refuses it; -7; the
// array's and projector's errors. Nothing stored on failure.
[[nodiscard]] int32_t ProjPointProjectorCreate(MACHCTX_t* context, void* sourceObject, ProjSourceFn source,
                                               void* sinkObject, ProjSinkFn sink, POINTPROJECTOR_t** pointProjector);
// Replaces the source. -2 (not reported) null point projector, projector or context.
[[nodiscard]] int32_t ProjPointProjectorSetSource(void* sourceObject, ProjSourceFn source,
                                                  POINTPROJECTOR_t* pointProjector);
// Projects the whole source. 0; -2 (not reported) as above; the first error
// of the projector or the sink.
[[nodiscard]] int32_t ProjPointProjectorRun(POINTPROJECTOR_t* pointProjector);
// Frees projector, array and record; *pointProjector becomes null. Null accepted.
void ProjPointProjectorFree(POINTPROJECTOR_t** pointProjector);
