// 3D offsets: passes at a constant distance measured in space across the
// surface the tool tip describes, not in plan, so that two passes on a steep
// wall lie as far apart along the wall as two passes on a floor.
//
// A scan buffer records the dropped tool along every lattice row and column
// over the region once. A distance pass then marks every record within the
// step of the current front (the boundary, later the previous pass), and the
// transitions between records covered by this pass and records no pass has
// reached are chained into the next loops, which become the next front.
// Covered ground stays covered, so every pass can only advance.
//
// Record states in the rings (SBUFFCROSS_t):
//   kind SBUFF_X_32, mark clear: never reached by a distance pass
//   kind SBUFF_X_64, mark bit SBUFF_MARK_ON_TUBE set: on the tube of the current pass
//   kind SBUFF_X_64, mark clear: covered by an earlier pass
// The record's boundary trace and node are the front trace and segment
// whose tube covered it.
//
// Three builders share the distance pass: region passes (loops nested from
// the boundary inwards), pencil offsets (loops grown outwards around pencil
// traces, nested by the trace they grew from) and profile offsets (passes
// on the sides of a curve, cut square at an open curve's ends, linked into
// one pass list per curve).
#pragma once

#include <cstdint>

#include "array.h"
#include "box.h"
#include "frame.h"
#include "progressmonitor.h"
#include "ring.h"
#include "sbuff.h"
#include "trace.h"
#include "tracenest.h"

struct MACHCTX_t;
struct TOOLPOS_t;
struct PROJECTOR_t;

// Which transitions a distance pass keeps, by the side of the covered
// record against the trace that covered it.
enum Ta3dSideMode : int32_t {
  TA3D_SIDE_LEFT = 211,
  TA3D_SIDE_RIGHT = 212,
  TA3D_SIDE_BOTH = 213,
};

// Steps below this make no passes (length).
inline constexpr double TA3D_MIN_STEP = 1e-6;
// The cell of region and profile passes is at most this many steps: two
// records of one cell never both lie within the step of one front point.
inline constexpr double TA3D_CELL_PER_STEP = 1.983;
// Pencil offsets: cell at most this many steps, and at most this many
// cells along the longer side of the box.
inline constexpr double TA3D_PENCIL_CELL_PER_STEP = 0.983;
inline constexpr double TA3D_PENCIL_MAX_CELLS = 987.0;
// Ta3dProjectGridTiles: cells a tile side at most, and at least along the
// longer side of the box.
inline constexpr double TA3D_TILE_CELLS = 1000.0;
inline constexpr double TA3D_MIN_BOX_CELLS = 100.0;

// ---- Callbacks of the grid projection and the chain tracing ----------------

// Every lattice edge is refined: 1.
int32_t Ta3dAcceptSegment(const TOOLPOS_t* a, const TOOLPOS_t* b, void* classifyObject);
// One record per tool position (tags a and b, position the tip, point A the
// contact, vector A the normal; every other field zero), appended to the
// ring in order; each position's class becomes its found bit (0 or 1). 0;
// -2 null positions or ring; the first append failure.
int32_t Ta3dAddToolPositions(int32_t a, int32_t b, ARRAY_t* positions, void* addObject, RING_t* ring);
// Adds the node's record to *trace (made when null) and takes it out of the
// ring (copied and released from a pooled ring, moved otherwise). 0; -2; -7.
int32_t Ta3dChainVertex(void* object, RING_t* ring, RINGNODE_t* node, TRACE_t** trace);

// ---- Record handling --------------------------------------------------------

// Every row and column record becomes kind SBUFF_X_32 with mark, boundary
// trace and boundary node cleared. 0; -2 null buffer.
int32_t Ta3dResetCrossings(SBUFF_t* sbuff);
// Refills the row and column boundary rings with the transitions of the
// current pass: for each pair of neighbouring records of a line of which
// one was never reached and the other is on this pass's tube, a record
// (kind SBUFF_X_64) at the covered one, point B the other's position, the
// covering trace kept; with a side mode, only covered records on that side
// of their covering trace (TracePointSideTol, 1e-6). Boundary-ring records
// carry the column in tag A and the row in tag B. 0; -2 null buffer or
// missing boundary rings; the first append failure.
[[nodiscard]] int32_t Ta3dMarkOffsetCrossings(int32_t sideMode, SBUFF_t* sbuff);
// Every row and column record that is not SBUFF_X_32 becomes SBUFF_X_64. 0; -2.
int32_t Ta3dMarkAllCovered(SBUFF_t* sbuff);

// One distance pass at d from the front with the side mode: tube marking,
// transitions, chain tracing into *traces (appended), marks reset. With a
// monitor, a cancel after the chain tracing gives -20 (the marks are still
// reset). 0; -2 null buffer or output; the codes of the steps.
[[nodiscard]] int32_t Ta3dDistancePass(CProgressMonitor* progress, SBUFF_t* sbuff, TRACELISTNODE_t* front, double d,
                                       int32_t sideMode, TRACELISTNODE_t** traces);

// ---- Region passes ----------------------------------------------------------

// The passes of one region (its boundary counter-clockwise, its direct
// children the clockwise islands) appended to *subTree as a nesting forest:
// the first loops at the step inside the boundary and outside the islands,
// every later loop under the first loop of the previous pass that holds it
// or lies on it. With projectBoundaries the boundary and islands, draped on
// the scanned surface, become the outermost pass nodes. passLimit 0: no
// limit. reversalMode as TahNestReverseTraces (0 none, 1 all, 2 odd depth).
// 0 also for a region without boundary or a step below 1e-6 (nothing made);
// -7; -20; the codes of the scan buffer and trace steps. On failure the
// passes made stay in *subTree.
[[nodiscard]] int32_t Ta3dOffsetRegion(CProgressMonitor* progress, double tolerance, MACHCTX_t* context,
                                       double cellSeed, int32_t reversalMode, int32_t projectBoundaries, double step,
                                       int32_t passLimit, TRACENEST_t* region, TRACENEST_t** subTree);
// Ta3dOffsetRegion on every node of the sibling ring from list (into each
// node's subTree); with firstOnly only the first node. After a node, when
// any of its children has children, the ring of its children is processed
// once the same way. 0 for a null list or a step below 1e-6; the first
// failure (later nodes untouched).
[[nodiscard]] int32_t Ta3dOffsetNest(CProgressMonitor* progress, double tolerance, MACHCTX_t* context, double cellSeed,
                                     int32_t reversalMode, int32_t projectBoundaries, double step, int32_t passLimit,
                                     int32_t firstOnly, TRACENEST_t* list);
// The nesting step of the region passes on its own: every node of *fresh,
// in order, becomes a child of the first previous node holding its loop or
// lying on it, else goes to the end of *output. *fresh becomes null. 0; -2
// null arguments; the codes of the containment (the nodes not yet placed
// stay in *fresh).
[[nodiscard]] int32_t Ta3dNestUnderPrevious(int32_t unused, PTRARRAY_t* previous, TRACENEST_t** fresh,
                                            TRACENEST_t** output);

// ---- Pencil offsets ---------------------------------------------------------

// Loops at one, two, ... steps around the source traces (open or closed),
// into *output: the sources' copies are the innermost pass nodes, and a
// loop encloses the loop or trace it grew from as its child until loops
// split or merge. Every pass counter-clockwise in plan. passCount 0: no
// limit (the box is then not widened for the passes). With closedOnly, once
// a pass keeps no closed loop, open pieces of later passes go. The cell is
// the smaller of 0.983 step and cellCap, at most 987 cells along the box.
// 0 for a null source list or a step below 1e-6; -7; -20; the codes of the
// steps. *output keeps what was made on failure; the caller frees it.
[[nodiscard]] int32_t Ta3dPencilOffsets(CProgressMonitor* progress, MACHCTX_t* context, double cellCap,
                                        int32_t reversalMode, double step, int32_t passCount, int32_t closedOnly,
                                        const double* simplifyTolerance, TRACELISTNODE_t* sources,
                                        TRACENEST_t** output);
// The tiles the box is cut into at the cell: up to 1000 cells a tile side.
// 0; -2 null arguments or a cell that is not a positive number; -7 a count
// beyond the int range.
[[nodiscard]] int32_t Ta3dGridTiles(const BOX_t* box, double cell, int32_t* tilesX, int32_t* tilesY);
// Sets the buffer up over the box and fills its row and column rings with
// the dropped tool (Ta3dAcceptSegment, Ta3dAddToolPositions). The cell is
// the larger of the mean tolerance and the smaller of factor x the ball
// width at the mean tolerance and cell, at most a hundredth of the longer
// side. A box of several tiles (Ta3dGridTiles) is set up once over the
// whole box, so the records of every tile stay. 0; -9 null context or
// buffer; -2 null box; -7; -20; the codes of the set-up and projection.
[[nodiscard]] int32_t Ta3dProjectGridTiles(CProgressMonitor* progress, double cell, double factor, const BOX_t* box,
                                           double step, MACHCTX_t* context, SBUFF_t* sbuff);
// Places the fresh pass nodes (taken from *fresh in order) by the source
// trace that most of a loop's vertices carry. Mode 1: the node of that
// source in previous becomes the loop's child, unless another waiting loop
// also grew from it (a split), in which case both stay at the top; the
// loop goes first in *output. Mode 0: the loop becomes a child of that
// node; a loop whose source is not found stays in *fresh. 0; -2 null
// arguments; -7.
[[nodiscard]] int32_t Ta3dNestBySource(int32_t mode, PTRARRAY_t* previous, TRACENEST_t** fresh, TRACENEST_t** output);

// ---- Profile offsets --------------------------------------------------------

// The source trace most of the loop's vertices carry (ties: the first met);
// null when none carries one.
TRACE_t* Ta3dMainSource(const TRACE_t* loop);

// Passes on the sides of each source curve at one to passesPerSide steps,
// one group per source appended to *output: the first side's passes from
// the outermost in, the source, the second side's from the nearest out,
// with link segments (tag 102) between neighbours whose ends lie within
// 1.5 steps. Sides: both with bothSides, else left with leftFirst, else
// right; leftFirst puts the left side first. 0 for a null context or
// source list or a step below 1e-6; -7; -20; the codes of the steps. The
// groups appended stay the caller's on failure too.
[[nodiscard]] int32_t Ta3dProfileOffsets(CProgressMonitor* progress, int32_t zigzag, int32_t leftFirst,
                                         int32_t bothSides, int32_t reverse, int32_t drape, double tolerance,
                                         MACHCTX_t* context, double cellSeed, double step, int32_t passesPerSide,
                                         TRACELISTNODE_t* sources, TRACEGROUP_t** output);
// One offset of one trace at d on the buffer (side mode used only with
// sideTest, else both sides), into *result (set first): chained, cut square
// at an open source's ends, cleaned, each offset turned to run with the
// source, and a closed offset of a closed source started next to the
// source's start. 0 (an empty result when nothing is found); -9 null
// buffer or trace; -2 null result; -20; the codes of the steps.
[[nodiscard]] int32_t Ta3dOffsetTrace(CProgressMonitor* progress, int32_t sideTest, int32_t sideMode, SBUFF_t* sbuff,
                                      double d, TRACE_t* source, TRACELISTNODE_t** result);
// Ta3dOffsetTrace without side test on every trace of the list, results
// concatenated in list order into *result (emptied first). On a failure
// what was concatenated stays in *result for the caller.
[[nodiscard]] int32_t Ta3dOffsetTraceList(CProgressMonitor* progress, int32_t sideMode, SBUFF_t* sbuff, double d,
                                          TRACELISTNODE_t* traces, TRACELISTNODE_t** result);
// Cuts the offsets of an open source at the planes through its ends normal
// to its end tangents and keeps the pieces that run into the source's
// span. Nothing for a closed source or an empty list. 0; -2; the cuts' codes.
[[nodiscard]] int32_t Ta3dTrimAtOpenEnds(const TRACE_t* source, TRACELISTNODE_t** offsets);
// Of two or more pieces cut at the plane, keeps those that leave the plane
// along the normal (start on the plane) or arrive at it against the normal
// (end on the plane); the others are freed. 0; -2 null argument.
[[nodiscard]] int32_t Ta3dKeepForwardPieces(const POINT3_t* planePoint, const POINT3_t* normal,
                                            TRACELISTNODE_t** pieces);
// Builds one group from the side arrays (PTRARRAY_t of pass lists, nearest
// first; their lists are taken over and the arrays cleared) and the source
// trace (taken over) as described at Ta3dProfileOffsets, zigzagging
// alternate passes when asked, the whole reversed with reverse, and
// appends it to *output. 0; -2 both arrays null or null output; -7.
[[nodiscard]] int32_t Ta3dLinkProfilePasses(int32_t zigzag, int32_t reverse, double step, TRACE_t* source,
                                            PTRARRAY_t* first, PTRARRAY_t* second, TRACEGROUP_t** output);
// Reverses the offset when it runs against the source (the direction test
// of Ta3dOffsetTrace). 0; -2 null trace.
[[nodiscard]] int32_t Ta3dAlignWithSource(int32_t unused, const TRACE_t* source, TRACE_t* offset);
// The side (1 left, -1 right, 0) of a record on the current pass's tube
// against its covering trace, 0 for other records. 0; -2 null argument.
[[nodiscard]] int32_t Ta3dCrossingSide(const SBUFFCROSS_t* record, int32_t* side);

// ---- Variants with no caller in the system ---------------------------------

// The frame whose XY plane is the coordinate plane (XY, XZ or YZ) in which
// the trace's projected area is largest (XY on ties and for open traces).
// 0; -2 null argument.
[[nodiscard]] int32_t Ta3dBestPlaneFrame(const TRACE_t* trace, FRAME_t* frame);
// The side (1 left, -1 right, 0 a tie or nothing decides) of the trace
// against the source, in the plane of the trace's best frame: the majority
// of the answers for its start, end and middle, else of the first vertices
// of its segments. 0; -2 null argument.
[[nodiscard]] int32_t Ta3dTraceSideOfSource(const TRACE_t* source, const TRACE_t* trace, int32_t* side);
// With mode TA3D_SIDE_LEFT or TA3D_SIDE_RIGHT, keeps the traces whose side
// against the source of their first vertex is 1 (left) or -1 (right) and
// frees the others; other modes change nothing. 0; -2 null list address.
[[nodiscard]] int32_t Ta3dKeepSideOfSource(int32_t mode, int32_t unused, TRACELISTNODE_t** list);
// *answer 1 when the closed trace lies inside the source trace of its first
// vertex (the record's covering trace), both flattened into the plane of the
// trace's best frame, or when its area is smaller than the source's by more
// than 1e-6; 0 otherwise and for a trace without source. 0; -2 null argument.
[[nodiscard]] int32_t Ta3dTraceInsideSource(const TRACE_t* trace, int32_t* answer);
// With mode TA3D_SIDE_LEFT or TA3D_SIDE_RIGHT, keeps the closed traces that
// lie inside their source (Ta3dTraceInsideSource) and frees the others;
// other modes change nothing. 0; -2 null list address.
[[nodiscard]] int32_t Ta3dKeepInsideSource(int32_t mode, int32_t unused, TRACELISTNODE_t** list);
// Keeps the counter-clockwise closed loops of the list whose area is below
// the outer loop's, then drops every loop that holds another remaining loop,
// lies on an earlier one (duplicates keep the first) or does not lie inside
// the outer loop; the dropped traces are freed. 0; -2 null argument.
[[nodiscard]] int32_t Ta3dKeepSmallerLoops(int32_t unused, int32_t unusedToo, const TRACE_t* outer,
                                           TRACELISTNODE_t** list);
// *result = the trace re-sampled at 3D steps of the buffer's mean cell, each
// point given the height of the nearest scanned profile point in plan
// (points with no profile near keep theirs). 0; -9 null buffer or trace;
// -2 null result; the re-sampling's codes.
[[nodiscard]] int32_t Ta3dDrapeTraceBySteps(int32_t unused, const SBUFF_t* sbuff, TRACE_t** trace,
                                            TRACE_t** result);
// Point sink of a point projector writing into a TRACE_t* (at sink, made
// when null): one vertex per position at the tip, point A the contact,
// vector A the normal. 0; -2 null argument; -7.
[[nodiscard]] int32_t Ta3dAppendToolPos(void* sink, TOOLPOS_t* position);
// *result = the trace dropped onto the part by a point projector (a vertex
// per tool position, Ta3dAppendToolPos), every vector A recomputed from the
// tool's shape. Null when the trace has no vertex. 0; -2 null argument or a
// context without part or tool; the projector's codes (*result stays null).
[[nodiscard]] int32_t Ta3dProjectTrace(MACHCTX_t* context, TRACE_t** trace, TRACE_t** result);
// Drops the tool from start to start + distance x direction (unit XY) and
// walks the touching tips until their summed 3D length reaches the
// distance, *end interpolated in the last step, else the last tip. The
// projector writes into positions (ProjAppendToolPos). 1 walked, 0 when
// the projection fails or touches nothing; -2 null argument.
[[nodiscard]] int32_t Ta3dWalkSurfaceDistance(const POINT3_t* start, const POINT3_t* direction, double distance,
                                              PROJECTOR_t* projector, ARRAY_t* positions, POINT3_t* end);
// *result = the trace offset to the left in plan by the distance measured
// along the dropped tool (Ta3dWalkSurfaceDistance at both ends of every
// segment longer than 1e-6 in XY, spacing the projector's coarse step when
// positive), consecutive offset segments joined where their lines meet,
// every vertex marked TRACEVTX_OFFSET; a closed trace gives a closed
// result. Null when no segment could be offset. 0; -2 null argument or a
// distance that is not positive; -7.
[[nodiscard]] int32_t Ta3dSurfaceOffsetTrace(double distance, double spacing, int32_t unused, const TRACE_t* trace,
                                             PROJECTOR_t* projector, ARRAY_t* positions, TRACE_t** result);
// Whether the XY corners of a's box lie in b's box grown by the margin,
// *size the half perimeter of that grown box (the largest double when not
// inside). 0; -2 null argument; -9 a node without trace.
[[nodiscard]] int32_t Ta3dNodeBoxInside(double margin, const TRACENEST_t* a, const TRACENEST_t* b, double* size,
                                        int32_t* inside);
// Debug drawings of the records of a ring, or of every ring of an array,
// through the debug point hook: colour + 1 for a record off the lattice
// lines in X and Y, the colour otherwise. Nothing for null.
void Ta3dDebugDrawRing(int32_t color, const SBUFF_t* sbuff, const RING_t* ring);
void Ta3dDebugDrawRings(int32_t color, const SBUFF_t* sbuff, const PTRARRAY_t* rings);
