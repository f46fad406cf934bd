// Wavefront clearing: arcs cut ahead of clearance circles whose centres walk
// along a region's middle. This module holds the geometric steps (the next
// centre, the wall touch points, the arc), the connecting moves between arcs
// and their filing into output groups, the entry spirals and circular
// regions, and the clearing of slots along a known centre line.
//
// Output: a circular list of TRACEGROUP_t whose trace lists hold the moves in
// cutting order, each node's tag its motion code (0 cutting moves, 119 entry
// spirals, 133 the level part of a return link). Moves that meet within
// 5 x tol stay in one group. The caller owns and frees the groups.
//
// Attachments made here: a return link's level part carries its feed factor
// as a TRACEATTACH_REFERENCE double (held by this module for the life of the
// process); an entry spiral carries its entry circle as a TRACEATTACH_TRACE
// (owned by the spiral trace; its data may be null).
#pragma once

#include <cstdint>

#include "array.h"
#include "mathutil.h"
#include "trace.h"
#include "traceclosest.h"
#include "tracegraph.h"
#include "tracenest.h"

struct VRONICONTEXT_t;

// Motion code of the level part of a return link.
inline constexpr int32_t TAWAVEFRONT_RETURN_LINK = 133;

// Where a clearance circle touches the walls, left and right of the walking
// direction (z 0).
struct WAVETOUCH_t {
  POINT3_t left;
  POINT3_t right;
};

// One walked edge of a medial-axis chain.
struct WAVESTEP_t {
  TRACEGRAPHVERTEX_t* from;  // the vertex the step leaves; mark -1 on a region's root
  double fromRadius;         // clearance radius at from
  TRACEGRAPHVERTEX_t* to;
  double toRadius;
  TRACEGRAPHEDGE_t* edge;
  int32_t reversed;  // 1 when the edge was walked against its direction
};
static_assert(sizeof(WAVESTEP_t) == 48);

// ---- Steps, touch points and arcs ------------------------------------------

// The next centre along path from the vertex at *cursor (the first vertex for
// a null cursor): the walked point whose clearance circle reaches about step
// beyond the previous circle. 1 with *advance, *vertex and *radius written and
// *cursor moved; 0 at the end of the chain (also for null arguments).
int32_t TaWavefrontStep(double tol, const TRACELISTNODE_t* boundaryList, const TRACE_t* path, RINGNODE_t** cursor,
                        double prevRadius, double step, double* advance, TRACEVERTEX_t* vertex, double* radius);
// The wall points at distance radius from centre on both sides of the
// direction, widening the acceptance by 2 x tol per try over five tries;
// *count the sides found. Returns 0.
int32_t TaWavefrontTouchPoints(double tol, const POINT3_t* centre, const POINT3_t* direction,
                               const TRACELISTNODE_t* boundaryList, double radius, WAVETOUCH_t* touch, int32_t* count);
// One try of the above with acceptance min(tol, 0.1 x radius). Returns 0.
int32_t TaWavefrontTouchPointsOnce(double tol, const POINT3_t* centre, const POINT3_t* direction,
                                   const TRACELISTNODE_t* boundaryList, double radius, WAVETOUCH_t* touch,
                                   int32_t* count);
// Unit walking direction of the trace at its point nearest (XY) to point.
// 0; -2 null argument; the tangent's codes.
[[nodiscard]] int32_t TaWavefrontTangentAt(const POINT3_t* point, const TRACE_t* trace, POINT3_t* direction);
// *list = one node (code 0) holding the arc between the touch points through
// centre + radius x direction, turning counter-clockwise (clockwise when set).
// 0; -2 null argument; -7; the builder's codes.
[[nodiscard]] int32_t TaWavefrontArc(int32_t clockwise, const POINT3_t* centre, const POINT3_t* direction,
                                     double radius, const WAVETOUCH_t* touch, TRACELISTNODE_t** list);
// 1 with *mid the middle of the arc p1 -> p2 about centre in the turning
// sense, however long; 0 (mid the chord's middle) when p1 and p2 coincide.
int32_t TaWavefrontArcMidPoint(int32_t clockwise, const POINT3_t* centre, const POINT3_t* p1, const POINT3_t* p2,
                               POINT3_t* mid);
// 1 with *point the wall point at distance radius from centre (within
// min(tol, 0.1 x radius)) nearest to refPoint; 0 when there is none.
int32_t TaWavefrontNearestTouchPoint(double tol, const POINT3_t* refPoint, const POINT3_t* centre,
                                     const TRACELISTNODE_t* boundaryList, double radius, POINT3_t* point);
// Smallest XY distance from point to the list's traces; DBL_MAX for none.
double TaWavefrontClearance(const POINT3_t* point, const TRACELISTNODE_t* list);
// Length from the trace's start to the position; DBL_MAX without a trace.
double TaWavefrontLengthTo(const TRACE_t* trace, const TRACEPOS_t* position);
// 0 when circle B lies inside circle A shrunk by margin, else 1.
int32_t TaWavefrontCircleNotInside(double margin, const POINT3_t* centreA, double radiusB, const POINT3_t* centreB,
                                   double radiusA);
// Scans the chains before index count (ARRAY_t* of WAVESTEP_t each, nulls
// skipped): *inside = 1 at the first whose start circle shrunk by margin
// holds the circle. Returns the last |from centre| + radius computed (margin
// when none was looked at).
double TaWavefrontInsideChainStart(double margin, const POINT3_t* centre, double radius, int32_t count,
                                   const PTRARRAY_t* chains, int32_t* inside);

// ---- Links and output groups -----------------------------------------------
// Links are built into *list (null first); on a failure the partial list is
// freed and *list stays null.

// The return path behind the arc arcStart -> arcEnd about centre: small exit
// and entry arcs joined by the level link, or the rest of the clearance
// circle. 0; -2; -7; the builders' codes.
[[nodiscard]] int32_t TaWavefrontReturnLink(double tol, int32_t clockwise, double step, double lift, double feed,
                                            const POINT3_t* centre, const POINT3_t* direction, const POINT3_t* arcStart,
                                            const POINT3_t* arcEnd, double radius, TRACELISTNODE_t** list);
// The level link from -> to: lifted by lift over rounded rises when lift is
// at least tol and the link longer than 2 x lift, else straight; the level
// part gets code 133 and, for a feed percent other than 0 or 100, its feed
// factor. 0; -2 null output or point; -7; the builders' codes.
[[nodiscard]] int32_t TaWavefrontLiftLink(double tol, double lift, double feed, const POINT3_t* from,
                                          const POINT3_t* to, TRACELISTNODE_t** list);
// The link along the wall loop that holds both points, when they lie on one
// loop of the region within 2.5 x step; *list null otherwise. 0; -2; the
// builders' codes.
[[nodiscard]] int32_t TaWavefrontWallLink(double step, const POINT3_t* from, const POINT3_t* to,
                                          TRACENEST_t* regionNode, TRACELISTNODE_t** list);
// *piece = a new trace along the closed trace from one position to the other
// (forward), or against it (the piece from to to from, reversed); arcs stay
// arcs. 0; -2 null argument; -7.
[[nodiscard]] int32_t TaWavefrontTraceBetween(int32_t forward, const TRACE_t* trace, const TRACEPOS_t* from,
                                              const TRACEPOS_t* to, TRACE_t** piece);
// Two small arcs and a line from the previous pass end to the next start.
[[nodiscard]] int32_t TaWavefrontArcLink(int32_t clockwise, double step, const POINT3_t* previousEnd,
                                         const POINT3_t* previousCentre, double previousRadius,
                                         const POINT3_t* nextStart, const POINT3_t* nextCentre, double nextRadius,
                                         TRACELISTNODE_t** list);
// The same for passes that are parts of circles.
[[nodiscard]] int32_t TaWavefrontCircleArcLink(int32_t clockwise, double step, const POINT3_t* previousEnd,
                                               const POINT3_t* previousCentre, double previousRadius,
                                               const POINT3_t* nextStart, const POINT3_t* nextCentre, double nextRadius,
                                               TRACELISTNODE_t** list);
// A link to the next whole circle and that circle.
[[nodiscard]] int32_t TaWavefrontLinkAndCircle(int32_t clockwise, double step, const POINT3_t* previousEnd,
                                               const POINT3_t* previousCentre, double previousRadius,
                                               int32_t previousCrossings, const POINT3_t* nextCentre, double nextRadius,
                                               int32_t nextCrossings, TRACELISTNODE_t** list);
// TaWavefrontCircleArcLink when both circles had crossings, else
// TaWavefrontLinkAndCircle.
[[nodiscard]] int32_t TaWavefrontCircleLinkChoose(int32_t clockwise, double step, const POINT3_t* previousEnd,
                                                  const POINT3_t* previousCentre, double previousRadius,
                                                  int32_t previousCrossings, const POINT3_t* nextStart,
                                                  const POINT3_t* nextCentre, double nextRadius, int32_t nextCrossings,
                                                  TRACELISTNODE_t** list);
// Appends copies of the list's traces to the output (joined to the last move
// when they meet it within 5 x tol); the attachments move onto the copies.
// 0; -7 (the output as before the failing item); the join's codes.
[[nodiscard]] int32_t TaWavefrontAppendPasses(double tol, TRACELISTNODE_t* list, TRACEGROUP_t** groups);
// The same for one node.
[[nodiscard]] int32_t TaWavefrontAppendPass(double tol, TRACELISTNODE_t* node, TRACEGROUP_t** groups);

// ---- Entries and circular regions --------------------------------------------
// entryData: null or the radius of the entry circle; entryTraces: null or
// traces whose starts are candidate entry points. Moves lie at z.

// The entry of a region's root chain (firstStep->from marked -1, set to 1
// here) put in front of the first output group: spiral from near the centre
// out to the clearance circle, the circle, the wall link to the first pass.
// 0 also when it does not apply; -2 null output; -7; passed-on codes.
[[nodiscard]] int32_t TaWavefrontAddRegionEntry(double tol, int32_t clockwise, double z, double step,
                                                const double* entryData, TRACENEST_t* regionNode,
                                                const TRACELISTNODE_t* boundaryList, WAVESTEP_t* firstStep,
                                                const TRACELISTNODE_t* entryTraces, TRACEGROUP_t** groups);
// The passes of a region that is one full circle: a spiral from half the
// step-over (a smaller circle: half its radius) out to the wall and the full
// circle, appended to the first group. 0 also for no circle.
[[nodiscard]] int32_t TaWavefrontCircleRegion(double tol, int32_t clockwise, double z, double step,
                                              const double* entryData, const TRACELISTNODE_t* entryTraces,
                                              const TRACE_t* circleTrace, TRACEGROUP_t** groups);
// The variant starting from an entry point inside the circle; *made = 1
// when it produced the passes.
[[nodiscard]] int32_t TaWavefrontCircleEntry(double tol, int32_t clockwise, double z, double step,
                                             const double* entryData, const TRACELISTNODE_t* entryTraces,
                                             const TRACE_t* circleTrace, int32_t* made, TRACEGROUP_t** groups);
// *list = the passes clearing a slot of the half width along the open trace
// (null when none). 0; -9 null trace; -2 null output; passed-on codes.
[[nodiscard]] int32_t TaWavefrontSlotAlongTrace(double tol, double z, int32_t counterClockwise, double halfWidth,
                                                double step, const TRACE_t* trace, TRACELISTNODE_t** list);

// ---- Slots along a centre line -------------------------------------------------

// Clears the slot of half width halfWidth outlined by outlineList around
// centreLine: half circles ahead of centres one step-over apart, an entry
// (lead-in or spiral), an optional final pass along the outline and a
// lead-out; every trace at z. 0; -9 null centre line or outline list; -2 bad
// step-over or null output; passed-on codes.
[[nodiscard]] int32_t TaWavefrontTraceListRegion(double tol, double z, int32_t counterClockwise, int32_t finalContour,
                                                 int32_t leadIn, double halfWidth, double step, const double* entryData,
                                                 const TRACE_t* centreLine, const TRACELISTNODE_t* outlineList,
                                                 TRACEGROUP_t** groups);
// The half circles and their links. 0; -2 step-over of 1e-14 or less or not
// finite; passed-on codes.
[[nodiscard]] int32_t TaWavefrontSlotPasses(double tol, int32_t clockwise, double halfWidth, double step,
                                            TRACENEST_t* regionNest, const TRACELISTNODE_t* outlineCopies,
                                            const TRACE_t* centreLine, TRACEGROUP_t** groups);
// Each of the four below does nothing (0) when the nest, the output, its
// first group, that group's list or the needed trace is missing.
[[nodiscard]] int32_t TaWavefrontAddLeadIn(double tol, int32_t clockwise, double step, double halfWidth,
                                           const TRACE_t* centreLine, TRACENEST_t* regionNest, TRACEGROUP_t** groups);
[[nodiscard]] int32_t TaWavefrontAddSpiralEntry(double tol, int32_t clockwise, double z, double step, double halfWidth,
                                                const double* entryData, const TRACE_t* centreLine,
                                                TRACENEST_t* regionNest, TRACEGROUP_t** groups);
[[nodiscard]] int32_t TaWavefrontAddFinalContour(double tol, int32_t clockwise, const TRACE_t* outline,
                                                 TRACEGROUP_t** groups);
[[nodiscard]] int32_t TaWavefrontAddLeadOut(double tol, int32_t clockwise, double step, double halfWidth,
                                            const TRACE_t* centreLine, TRACENEST_t* regionNest, TRACEGROUP_t** groups);

// ---- Medial-axis chains ------------------------------------------------------
// A chain is an ARRAY_t of WAVESTEP_t in walking order; a chain list is a
// PTRARRAY_t of chains (entries may be null; readers skip them) that owns
// them. Clearances are read from the context's nodes through the vertex tags;
// a vertex whose tag names no node at its own position is never a far end.

// Splits the axis traces at the boundary traces and keeps the pieces whose
// middle lies inside the region or on its boundary. 0 (also when either list
// is missing or empty); -2 null axis pointer; the split's and nest's codes.
[[nodiscard]] int32_t TaWavefrontClipToRegion(TRACELISTNODE_t* boundaryList, TRACELISTNODE_t** axisList);
// Fills chains from the skeleton graph: walks from the vertex of largest
// clearance first (mark -1), then from every vertex that still has an
// unwalked edge (mark 1). 0; -9 null context, vertex list, region node or its
// trace, or chain list; -1 no vertex with a valid clearance; the walk's codes.
[[nodiscard]] int32_t TaWavefrontBuildChains(double tol, VRONICONTEXT_t* context, TRACEGRAPHVERTEX_t* vertexList,
                                             TRACENEST_t* regionNode, TRACENEST_t* islandList, PTRARRAY_t* chains);
// The walk from vertex along the longest unwalked edges: chains end at dead
// ends and where a loop returns to its chain's start; *currentChain (may
// hold a chain begun by the caller) is null afterwards. 0; -9 null argument;
// -7 (the chain being built is freed).
[[nodiscard]] int32_t TaWavefrontWalkChain(VRONICONTEXT_t* context, TRACEGRAPHVERTEX_t* vertexList,
                                           TRACEGRAPHVERTEX_t* vertex, ARRAY_t** currentChain, PTRARRAY_t* chains);
// The longest unwalked edge at vertex whose far end is a valid node (out
// edges before in edges among equal lengths); *nextVertex null when none.
// *reversed 1 for an in edge. 0; -9 null argument; -7.
[[nodiscard]] int32_t TaWavefrontNextEdge(VRONICONTEXT_t* context, TRACEGRAPHVERTEX_t* vertexList,
                                          TRACEGRAPHVERTEX_t* vertex, TRACEGRAPHVERTEX_t** nextVertex,
                                          TRACEGRAPHEDGE_t** edge, int32_t* reversed);
// ArraySort comparators of WAVESTEP_t: longer edge first (within 1e-6
// equal); larger toRadius first (within 1e-6 equal), then longer edge.
int TaWavefrontCompareByLength(const void* a, const void* b);
int TaWavefrontCompareByRadius(const void* a, const void* b);
// *array = the candidates of vertex sorted by TaWavefrontCompareByRadius:
// the unwalked edges (every edge when flag is nonzero) whose far end is a
// valid node. 0; -9 null argument; -7.
[[nodiscard]] int32_t TaWavefrontEdgeCandidates(VRONICONTEXT_t* context, int32_t flag, TRACEGRAPHVERTEX_t* vertex,
                                                ARRAY_t** array);
// *vertex = the last vertex of the list with mark 0 and an unwalked edge
// (null when none); returns its clearance, -1 when none (or it has no node).
double TaWavefrontFindRestart(VRONICONTEXT_t* context, TRACEGRAPHVERTEX_t* vertexList, TRACEGRAPHVERTEX_t** vertex);
// The last chain of the list when its last step's trace ends (XY within
// 1e-6) where the node's trace starts; else null.
ARRAY_t* TaWavefrontLastChainEndingAt(const PTRARRAY_t* chains, const TRACELISTNODE_t* traceNode);
// Frees every chain of the list and the list; *chains becomes null.
void TaWavefrontFreeChains(PTRARRAY_t** chains);

// ---- Passes along chains -------------------------------------------------------

// *path = the chain's edge traces in step order (each turned when walked
// backwards) joined into one trace; null for a null or empty chain. 0; -2
// null output; -7.
[[nodiscard]] int32_t TaWavefrontChainPath(const ARRAY_t* chain, TRACE_t** path);
// Passes of every chain in list order into *groups (z 0 unless the caller
// moves them), each chain followed by the region entry; with probe set, the
// constant-radius probe stands for a chain's passes. 0 (nothing for a
// missing context, chain list, region node or boundary list); the first
// failure of a chain.
[[nodiscard]] int32_t TaWavefrontChainPasses(int32_t probe, double tol, double z, int32_t clockwise, double step,
                                             double lift, double feed, const double* entryData, VRONICONTEXT_t* context,
                                             TRACENEST_t* regionNode, const TRACELISTNODE_t* boundaryList,
                                             const TRACELISTNODE_t* entryTraces, PTRARRAY_t* chains,
                                             TRACEGROUP_t** groups);
// The passes of chain index along path (the chain's path; centres are
// inserted into it): per kept centre the link from the previous pass, the
// arc between the wall touch points and the return behind it. 0 (also when
// there is nothing to do); -2 step-over of 1e-14 or less or not finite;
// -7; passed-on codes.
[[nodiscard]] int32_t TaWavefrontPassesAlongChain(double tol, int32_t clockwise, double step, double lift, double feed,
                                                  VRONICONTEXT_t* context, TRACENEST_t* regionNode,
                                                  const TRACELISTNODE_t* boundaryList, const PTRARRAY_t* chains,
                                                  int32_t index, TRACE_t* path, TRACEGROUP_t** groups);
// Measures a chain without passes: circles of the constant radius at the
// path resampled by the step-over, after one at startCentre; the part of
// each inside the circle before and the region that crosses the path goes to
// the debug sink. Stops at the first circle with no such part. Returns the
// number of circles drawn after the first (0 also for nothing to do); -2 bad
// step-over; passed-on codes.
[[nodiscard]] int32_t TaWavefrontConstantRadiusProbe(int32_t clockwise, double step, TRACENEST_t* regionNode,
                                                     const TRACELISTNODE_t* boundaryList, const POINT3_t* startCentre,
                                                     double radius, const TRACE_t* path);
// The chain's stepping with crescent passes: the part of each new clearance
// circle outside the one before (the circles start behind their centres),
// linked from the previous pass end by TaWavefrontCircleLinkChoose; a circle
// that crosses nothing is cut whole, by the link's closing circle when a
// link was made. Centres are inserted into path. 0 (also with nothing to
// do); -2 bad step-over or null output; -7; passed-on codes.
[[nodiscard]] int32_t TaWavefrontCrescentPasses(double tol, int32_t clockwise, double step,
                                                const TRACELISTNODE_t* boundaryList, const ARRAY_t* chain,
                                                TRACE_t* path, TRACEGROUP_t** groups);
// The chain's stepping from the path start (previous radius radius) with
// wavefront arcs split at dividingTrace into a piece on each side; the piece
// before the divide ends in a half circle turning back, the one after
// starts with one (radius half the smallest of step, radiusA and radiusB).
// Stops at the first arc that does not cross the divide, that is missing or
// in several parts, or that splits into other than two pieces, with
// *stopNode the path node the step left from and *stopRadius the radius
// there. Output: a wall link from the path end, the first side's pieces in
// walking order, the return behind the last arc run forwards, the second
// side's pieces reversed, last first; pieces that wall links do not join
// start new groups. 0; -2 bad step-over or null output; -7; passed-on codes.
[[nodiscard]] int32_t TaWavefrontSplitPasses(double tol, int32_t clockwise, double step, double lift, double feed,
                                             TRACENEST_t* regionNode, const TRACELISTNODE_t* boundaryList,
                                             TRACE_t* path, double radius, const TRACE_t* dividingTrace, double radiusA,
                                             double radiusB, RINGNODE_t** stopNode, double* stopRadius,
                                             TRACEGROUP_t** groups);
// Splits trace at cutter and keeps the pieces not outside it; with a region
// node given, those pieces split at the boundary list keep only the pieces
// not outside the region. *list receives the pieces (appended). 0; -2 null
// argument; passed-on codes.
[[nodiscard]] int32_t TaWavefrontKeepInside(const TRACE_t* trace, const TRACE_t* cutter, const TRACENEST_t* regionNode,
                                            TRACELISTNODE_t* boundaryList, TRACELISTNODE_t** list);
// The pieces of trace outside cutter; *crossings the crossings found.
[[nodiscard]] int32_t TaWavefrontKeepOutside(const TRACE_t* trace, const TRACE_t* cutter, TRACELISTNODE_t** list,
                                             int32_t* crossings);
// Keeps the list's traces that cross trace, frees the others. 0; -2.
[[nodiscard]] int32_t TaWavefrontKeepCrossing(const TRACE_t* trace, TRACELISTNODE_t** list);
// Drops every trace whose start, end or middle lies within distance - 1e-6
// of one of the first n segments of the polyline points[0..n]. 0; -2.
[[nodiscard]] int32_t TaWavefrontDropNearPolyline(const POINT3_t* points, int32_t n, double distance,
                                                  TRACELISTNODE_t** list);

// ---- Region clearing -------------------------------------------------------------

// Clears one region (outer loop regionNode->trace, islands the list) at z
// into *passGroups. 0; -9 null node or outer loop, or no skeleton; -2 bad
// step-over or tolerance; -7; passed-on codes. On a failure *passGroups
// is as it was.
[[nodiscard]] int32_t TaWavefrontRegion(double tol, double z, int32_t counterClockwise, int32_t finalContour,
                                        double step, double liftHeight, double linkFeedPercent, const double* entryData,
                                        const TRACELISTNODE_t* entryTraces, TRACENEST_t* regionNode,
                                        TRACENEST_t* islands, TRACEGROUP_t** passGroups);
// TaWavefrontRegion for every region of the tree (regions inside islands
// too), each into its own passGroups. 0; -2 null tree; the first failure.
[[nodiscard]] int32_t TaWavefrontTree(double tol, double z, int32_t counterClockwise, int32_t finalContour, double step,
                                      double liftHeight, double linkFeedPercent, const double* entryData,
                                      const TRACELISTNODE_t* entryTraces, TRACENEST_t* tree);
