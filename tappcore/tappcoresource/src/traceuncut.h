// Uncut regions between a pass loop and the loops one step inside it: the
// material inside the loop's offset by the tool radius and outside the inner
// loops' offsets, as closed counter-clockwise loops (a region with holes is
// one loop, each hole joined through a zero-width slit). Also the markers
// that record such regions on a pass-set tree (a point where one tool
// footprint covers the region, else the region's outline) and the splice
// that joins a loop into a pass.
//
// An open trace stands for its there-and-back outline: the trace followed by
// its reverse, whose right offset is the outline around it.
//
// simplifyTol is read through its address; null and 0 mean no
// simplification. Every failure is reported and passed on; the working
// lists are freed and nothing is stored.
#pragma once

#include <cstdint>

#include "trace.h"
#include "tracenest.h"

// ---- Regions ---------------------------------------------------------------

// *regions = a new list of the uncut regions between pass P and its inner
// loops Q (null when there are none). P and Q are left as they were. 0 with
// nothing stored for a null P; -2 null regions; the steps' codes.
[[nodiscard]] int32_t TraceUncutPassRegions(double r, const double* simplifyTol, const TRACE_t* pass,
                                            const TRACELISTNODE_t* inner, TRACELISTNODE_t** regions);
// The uncut regions of one offset loop A against the offset list B, appended
// to *out. side 1: A encloses B (regions counter-clockwise); 0: A lies inside
// a loop of B. 0; -9 null loop; -2 null out; the steps' codes.
[[nodiscard]] int32_t TraceUncutLoopRegions(int32_t side, const double* simplifyTol, const TRACE_t* loop,
                                            const TRACELISTNODE_t* offsets, TRACELISTNODE_t** out);
// Joins split pieces into closed faces (1e-6, smallest turn), drops faces of
// area up to max(TOL_CHORD^2, 1e-6), frees those of the unwanted turn
// (clockwise for side 1, counter-clockwise for side 0) and appends the
// others to *out, reversed when reverse is set and side is 0. *pieces is
// consumed. 0; -9 null pieces pointer; -2 null out; the steps' codes.
[[nodiscard]] int32_t TraceUncutPiecesToRegions(int32_t side, int32_t reverse, const double* simplifyTol,
                                                TRACELISTNODE_t** pieces, TRACELISTNODE_t** out);
// *classOut = 0 when the trace lies inside (or on) a loop of the list, 1 when
// a loop of the list lies inside (or on) the trace, 2 when neither. 0; -2
// null trace or output; the containment's codes.
[[nodiscard]] int32_t TraceUncutClassifyAgainstList(const TRACE_t* trace, const TRACELISTNODE_t* list,
                                                    int32_t* classOut);

// ---- Splices ---------------------------------------------------------------

// Makes pass P run, at parameter passParam of its segment starting at
// *passNode, straight to loopPoint (parameter loopParam of the loop segment
// starting at *loopNode), once around the loop and back. Parameters within
// 1e-14 of a segment end splice at that vertex; a line of 1e-6 or less takes
// nothing; an arc is cut into two arcs. The loop is left started at the
// point and reversed. 0; -9 null pass; -2 null node pointers or loop; the
// codes of the restart and the insertions.
[[nodiscard]] int32_t TraceUncutSpliceLoop(double passParam, double loopParam, const POINT3_t* loopPoint,
                                           RINGNODE_t** passNode, RINGNODE_t** loopNode, TRACE_t* loop,
                                           TRACE_t* pass);
// The insertion step: after node N of the pass, a copy of N's record at the
// loop point, the loop from there in its own direction, and the copy again.
// 0; -9 null pass; -2 null node, point or loop; the codes of the restart and
// the insertions.
[[nodiscard]] int32_t TraceUncutSpliceLoopAtNode(RINGNODE_t* node, double loopParam, const POINT3_t* loopPoint,
                                                 RINGNODE_t** loopNode, TRACE_t* loop, TRACE_t* pass);

// ---- Markers ---------------------------------------------------------------

// Records an uncut region of the loop of node: a point marker (a one-vertex
// trace at the centre of the region's enclosing circle, the region loop
// freed) when the tool radius r reaches the circle's radius, else the region
// loop itself. With toChild set and children present it goes to the child
// nearest to it (the first of equally near ones), else to the node; into
// cleanupPasses, as a node tagged CLS_MOTION_ZLEVEL. *region is taken over
// on success (null after). 0; -9 null node or region; -26 open region; -7.
[[nodiscard]] int32_t TraceUncutAddMarker(int32_t toChild, double r, TRACE_t** region, TRACENEST_t* node);
// Marks the uncut regions of every loop with children in a pass-set forest,
// at every depth. 0; -9 null forest; the steps' codes (markers placed so far
// stay).
[[nodiscard]] int32_t TraceUncutMarkTree(int32_t toChild, double r, const double* simplifyTol, TRACENEST_t* forest);
// An enclosing circle of a closed trace in XY (one widening pass from the
// larger pair of axis extremes; not the least one), centre at z 0. A trace
// of at most two vertices leaves the outputs as they were. 0; -9 null trace;
// -2 null output; -26 open trace.
[[nodiscard]] int32_t TraceUncutBoundingCircle(const TRACE_t* trace, double* radius, POINT3_t* centre);

// *loop = a new closed loop: the trace followed by its reverse. 0; -2 null
// trace or output; -7.
[[nodiscard]] int32_t TraceUncutThereAndBack(const TRACE_t* trace, TRACE_t** loop);

// ---- Visits -----------------------------------------------------------------
// A visit bends a pass so the tool reaches the material a marker records: a
// point marker becomes a spike out to the point and straight back at the
// pass's nearest point; an outline is spliced in (run out, once around,
// back). An outline too wide for one loop is shrunk by inward offsets of r
// first and its innermost loops are visited. The reach is
// max(r, step) + 1e-6.
//
// The walks skip a marker out of reach (its facing marker keeps its motion
// code CLS_MOTION_ZLEVEL) and go on; any other failure stops them and is
// returned. On success they return how many markers they could not reach.

// Makes pass reach region (a one-vertex point marker or a closed outline).
// 0; -1 out of reach (for an outline: one of its inner loops, the others
// visited all the same); -9 null region or pass; the codes of the offset,
// the closest-point search and the insertions.
[[nodiscard]] int32_t TraceUncutVisitRegion(double r, double step, TRACE_t* region, TRACE_t* pass);
// Visits every marker (cleanupPasses) of every node with a loop of a
// pass-set forest, children after their node. The count of markers out of
// reach; the first other failure.
[[nodiscard]] int32_t TraceUncutVisitPassSets(double r, double step, TRACENEST_t* passSets);
// TraceUncutVisitPassSets over the pass sets (subTree) of every region node
// and, recursively, the regions inside islands. The count; the first failure.
[[nodiscard]] int32_t TraceUncutVisitTree(double r, double step, TRACENEST_t* forest);
// Visits the markers attached (TRACEATTACH_TRACELIST, first attachment) to
// the cut passes of the groups; a marker visited gets motion code 0. The
// count; the first failure.
[[nodiscard]] int32_t TraceUncutVisitFacingPasses(double r, double step, TRACEGROUP_t* groups);

// ---- Boundary passes, entry start and corner spikes --------------------------

struct MILLTOOL_t;

// Appends the passes of the region's loop (split by side flags,
// TahSplitTraceByFlags, each piece with the loop's motion code) and of every
// island (one new group per island, nodes tagged CUT). reverse 1 reverses
// every piece. With startPoint the region's pieces continue the last group
// (TracePocketingAddPass, the first piece started nearest the point when it
// is closed) and the point ends at the last piece's end; without it they
// form one new group. 0; -2 neither region nor islands, or null groups; -7;
// the split's and restart's codes.
[[nodiscard]] int32_t TraceUncutAddBoundaryPasses(int32_t reverse, POINT3_t* startPoint, TRACENEST_t* region,
                                                  TRACENEST_t* islands, TRACEGROUP_t** groups);
// *result = the loop of the trace's left offset by distance nearest (XY) to
// the point (the first of equally near ones), started at its point nearest
// to it; what *result held is not freed (the caller may still own it), the
// other loops are. 0; -9 null result or *result; -2 no offset loop or null
// point; the offset's codes.
[[nodiscard]] int32_t TraceUncutOffsetStartNear(double distance, const POINT3_t* point, const TRACE_t* trace,
                                                TRACE_t** result);
// For every region node whose trace starts at or above zLimit - 1e-6:
// spikes (TraceUncutCornerSpikes, angles 0 to pi/2) at zSpike on the traces
// of its top pass-set loops, length + r(z0 - zLimit) - r(z0 - zSpike) with r
// the tool radius at a height above the tip. 0; -9 null forest; the tool's
// and insertions' codes.
[[nodiscard]] int32_t TraceUncutTreeCornerSpikes(const MILLTOOL_t* tool, double zSpike, double zLimit, double length,
                                                 TRACENEST_t* forest);
// At every corner of the trace (its closing corner too when closed) whose
// angle between the reversed incoming tangent and the outgoing left normal
// lies in [minAngle, maxAngle]: an out-and-back spike C, S, C with S at
// height zSpike, length x |C - M| away from M = C + (u + n) / 2. Segments
// shorter than 1e-6 are passed over; corners not turning in XY get none.
// 0; -9 null trace; -7.
[[nodiscard]] int32_t TraceUncutCornerSpikes(double zSpike, double length, double minAngle, double maxAngle,
                                             TRACE_t* trace);

// ---- V-carve depth links ---------------------------------------------------
//
// A V-carve region has level traces (the boundary offset at every depth) and
// branch traces (medial-axis pieces running into the corners). The branches
// are cut where they cross the levels into TRACELINK_t depth links hung on the
// level traces (TRACEATTACH_LINK); branches crossing no level become
// TRACELINK_FREE records of a free-branch array (an ARRAY_t of TRACELINK_t
// whose records own their pieces; TraceUncutFreeBranchesFree releases it).
// Then the level starts are aligned at link ends, the levels are connected,
// and every level trace is rebuilt with excursions down its links.
//
// A trace holds links only when its first attachment is a TRACEATTACH_LINK
// with data; then every attachment's data is read as a link.

class CProgressMonitor;
struct MILLTOOL_t;
struct POINTPROJECTOR_t;
struct ARRAY_t;
struct PTRARRAY_t;

// Appends to crossings (ARRAY_t of TRACECROSS_t) every crossing of every
// branch with every level trace, hit A on the branch. 0 without change for a
// null list; -2 null array; the collector's codes.
[[nodiscard]] int32_t TraceUncutIntersectLists(TRACELISTNODE_t* branches, TRACELISTNODE_t* levels,
                                               ARRAY_t* crossings);
// Cuts every branch of *branches into links (TraceUncutSplitBranch), taking
// each branch out of the list and freeing it once cut. 0 for a null array or
// list; the first failure stops: links made so far stay, the failing branch
// and those not reached stay in the list.
[[nodiscard]] int32_t TraceUncutSplitBranches(const ARRAY_t* crossings, TRACELISTNODE_t** branches,
                                              ARRAY_t* freeBranches);
// Cuts one branch at its crossings with the level traces: a start piece and
// an end piece (TRACELINK_END) on the level of the first and last crossing,
// and a piece between consecutive crossings (TRACELINK_STEP hung on the lower
// level, TRACELINK_LEVEL on the first level met). Pieces shorter than 1e-6
// are dropped. A branch crossing nothing becomes a TRACELINK_FREE record with
// a copy of the branch appended to freeBranches. 0; -9 null branch; -2 null
// crossings or a free-branch array of another element size; -7; the codes of
// the end, arc-point and attach steps.
[[nodiscard]] int32_t TraceUncutSplitBranch(const ARRAY_t* crossings, TRACE_t* branch, ARRAY_t* freeBranches);
// *found = 1 when a link of the trace has nodeA equal to node, else 0. 0;
// -9 null trace; -2 null found.
[[nodiscard]] int32_t TraceUncutHasLinkAtNode(const RINGNODE_t* node, const TRACE_t* trace, int32_t* found);
// *path = the V-carve path of piece: a copy with lines divided every
// 10 x TOL_CHORD and every vertex lowered to top - h(d), d its XY distance to
// the boundaries, h the tool's height at radius d, top the highest z of the
// first boundary; simplified at 0.1 x TOL_CHORD. Nothing (0, *path null) for
// a null boundary list, piece or first boundary trace. Given a projector and
// its position ring (TOOLPOS_t), the path is instead the piece itself dropped
// onto the part (PathProjectTrace) and *projected is set to 0. projected and
// monitor may be null. 0; -2 null path; the codes of the copy, the tool
// height (-2 for a tool without a height query), the projection and the
// simplification.
[[nodiscard]] int32_t TraceUncutDepthPath(CProgressMonitor* monitor, const MILLTOOL_t* tool,
                                          const TRACELISTNODE_t* boundaries, POINTPROJECTOR_t* projector,
                                          RING_t* positions, const TRACE_t* piece, int32_t* projected,
                                          TRACE_t** path);
// *z = the highest vertex z, -DBL_MAX for an empty trace. 0; -9 null trace;
// -2 null z.
[[nodiscard]] int32_t TraceUncutTraceMaxZ(const TRACE_t* trace, double* z);
// Releases the pieces of a free-branch array and the array; *array becomes
// null; null is accepted.
void TraceUncutFreeBranchesFree(ARRAY_t** array);

// ---- V-carve start alignment and depth connections -------------------------

// Aligns the starts below every top-level node that has a child: flag 1
// (nested inward) unless the first child's area exceeds the node's. 0; the
// first failure.
[[nodiscard]] int32_t TraceUncutOrientTree(TRACENEST_t* forest);
// Aligns a subtree, children before their parent. top is the top-level trace
// or null, parent the parent node or null. 0; the first failure.
[[nodiscard]] int32_t TraceUncutAlignSubtreeStarts(int32_t flag, TRACE_t* top, TRACENEST_t* parent,
                                                   TRACENEST_t* node);
// Makes child and parent start at the two ends of a step link between them
// (the lower trace by start z; equal heights take the child as lower), or,
// without such a link, restarts the parent at its point nearest to the
// child's start unless a link leaves from that segment. flagRecord holds the
// outer/island flag or is null. Links on a restarted segment keep their
// positions: their node and parameter are found again from pointA. 0 (also
// for an open parent, unchanged); -9 null child or parent; the restart codes.
[[nodiscard]] int32_t TraceUncutAlignPairStarts(const int32_t* flagRecord, TRACE_t* top, TRACE_t* child,
                                                TRACE_t* parent);
// 1 with *link set when lower holds a step link to higher that suits the flag
// record (flag 1: it leaves at lower's first vertex; 0: it arrives at higher's
// first vertex), or without a record whose chain climbs to top (any link
// when top is null); else 0 with *link null.
[[nodiscard]] int32_t TraceUncutFindLink(const int32_t* flagRecord, const TRACE_t* top, const TRACE_t* lower,
                                         const TRACE_t* higher, TRACELINK_t** link);
// 1 when the chain of step links from link (each continuing at the previous
// one's nodeB) reaches the trace top, else 0.
[[nodiscard]] int32_t TraceUncutLinkChainReaches(const TRACE_t* top, const TRACELINK_t* link);
// Every link of the trace whose nodeA is oldNode gets the node and parameter
// of its pointA on the trace as it now is (a link at newNode's vertex gets
// newNode and 0). 0; -9 null trace.
[[nodiscard]] int32_t TraceUncutRetargetLinks(const RINGNODE_t* oldNode, TRACE_t* trace, RINGNODE_t* newNode);
// For every node and its first child, recursively: a new group in the node's
// passGroups holding one CLS_MOTION_CUT_TRANSITION pass down the depth path
// of the link between them (marked used), or the straight move between their
// starts when it is shorter than sqrt(2) times their gap, else nothing. 0;
// -7; the codes of areas, copies, the depth path and the distance (passes
// already added stay).
[[nodiscard]] int32_t TraceUncutLinkTreeDepths(CProgressMonitor* monitor, const MILLTOOL_t* tool,
                                               const TRACELISTNODE_t* boundaries, TRACENEST_t* forest);

// ---- V-carve level passes --------------------------------------------------

// Rebuilds the trace of every node of the forest with its excursions
// (TraceUncutApplyLinksToTrace), recursively. 0; -9 null forest pointer; the
// first failure stops (nodes done keep their rebuilt traces).
[[nodiscard]] int32_t TraceUncutTreeApply(CProgressMonitor* monitor, double h, const MILLTOOL_t* tool,
                                          const TRACELISTNODE_t* boundaries, POINTPROJECTOR_t* projector,
                                          RING_t* positions, TRACENEST_t** forest);
// *rebuilt = the trace with an excursion (down the depth path and back) at
// every link it selects: outward links of a counter-clockwise trace, inward
// ones of a clockwise trace, and inward ones of a counter-clockwise trace
// whose depth path stays above h. Links at a vertex are taken off the trace
// and released whether applied or not. Null without links. 0; -9 null
// trace; -2 null rebuilt; the steps' codes.
[[nodiscard]] int32_t TraceUncutApplyLinksToTrace(CProgressMonitor* monitor, double h, const MILLTOOL_t* tool,
                                                  const TRACELISTNODE_t* boundaries,
                                                  POINTPROJECTOR_t* projector, RING_t* positions,
                                                  TRACE_t** trace, TRACE_t** rebuilt);
// One link at vertex node of trace: the split point at the link's parameter
// (unless it repeats previousT or lies at a segment end), the depth path and
// the same path backward appended to rebuilt, the link marked used. With
// isLast on an arc or circle the rest of the split segment is appended and
// *advanced = the number of its interior vertices the caller must not copy
// (else 0). 0; -9 null rebuilt trace, link, node or trace; the codes of the
// arc points, the depth path and the appends.
[[nodiscard]] int32_t TraceUncutApplyLinkExcursion(CProgressMonitor* monitor, int32_t isLast, double previousT,
                                                   const MILLTOOL_t* tool, const TRACELISTNODE_t* boundaries,
                                                   TRACELINK_t* link, RINGNODE_t* node,
                                                   POINTPROJECTOR_t* projector, RING_t* positions,
                                                   const TRACE_t* trace, int32_t* advanced, TRACE_t* rebuilt);
// Sort order of two TRACELINK_t by tA: 1, -1 or 0.
[[nodiscard]] int TraceUncutLinkParamCompare(const void* a, const void* b);
// Appends to *out a pass for every unused link still hung on a level trace
// that points away from the level's material side (inward on a
// counter-clockwise level, outward on a clockwise one), simplified at
// 0.5 x TOL_CHORD; every link taken off is released. 0; -2 null out; the
// steps' codes.
[[nodiscard]] int32_t TraceUncutCollectPasses(CProgressMonitor* monitor, const MILLTOOL_t* tool,
                                              const TRACELISTNODE_t* boundaries, POINTPROJECTOR_t* projector,
                                              RING_t* positions, TRACELISTNODE_t* levels, TRACELISTNODE_t** out);
// Appends to *out the depth path of every free branch whose middle point
// lies outside the region (mode 0) or inside or on it (mode 1) and whose
// path stays above h; other modes take none. 0 for a null or empty array;
// -2 null out or an array of another element size; the steps' codes.
[[nodiscard]] int32_t TraceUncutLevelRegions(CProgressMonitor* monitor, int32_t mode, double h,
                                             const MILLTOOL_t* tool, const TRACELISTNODE_t* boundaries,
                                             POINTPROJECTOR_t* projector, RING_t* positions,
                                             const ARRAY_t* freeBranches, TRACELISTNODE_t** out);

// ---- Lens residue of a tool with a recess ----------------------------------
//
// Along a loop, two consecutive vertices closer than 2b (b the tool's radius
// less its recess) leave a lens between them that the recessed bottom does
// not reach: the common part of the circles of radius b about them. The
// lenses are united, clipped with the capsules the full radius a sweeps
// along the loop's segments, and carried up the tree of nested loops. Every
// result loop is new and owned by the caller's list. points is a reused
// ARRAY_t of POINT3_t for the circle polygons.

// Appends to *out the residue loops of every leaf of the forest. Nothing
// and 0 without a tool, without a recess, or when b or the recess size is
// not above 1e-6. 0; -2 null out; the steps' codes (loops gathered so far
// are freed).
[[nodiscard]] int32_t TraceUncutTreeLensResidue(TRACENEST_t* forest, const MILLTOOL_t* tool, TRACELISTNODE_t** out);
// *out = the union of the lenses of the trace clipped by its own capsules
// (null when there are none). 0; -9 null trace; -2 null out; the steps' codes.
[[nodiscard]] int32_t TraceUncutTraceLenses(const TRACE_t* trace, double a, double b, TRACELISTNODE_t** out);
// Clips every region of *regions with the caps of every segment of the trace:
// a region crossed by a cap is cut by it; one lying inside the first cap (and
// outside the second) is dropped. 0; -9 null trace; -2 null regions or points.
[[nodiscard]] int32_t TraceUncutClipByCapsules(double a, double b, ARRAY_t* points, const TRACE_t* trace,
                                               TRACELISTNODE_t** regions);
// Appends to *caps the capsule of segment A-B (radius a, counter-clockwise)
// and, when A and B are at most 2b - 1e-6 apart, their lens. Nothing for
// points closer than 1e-6. 0; -2 null argument; the offset's codes.
[[nodiscard]] int32_t TraceUncutSegmentCapsule(const POINT3_t* pointA, const POINT3_t* pointB, double a, double b,
                                               ARRAY_t* points, TRACELISTNODE_t** caps);
// *lens = the lens of A and B with radius b, clockwise (null when they are
// farther apart than 2b or no face encloses more than 1e-6). 0; -2 null
// argument; the codes of the circles, splits and joins.
[[nodiscard]] int32_t TraceUncutVertexLens(const POINT3_t* pointA, const POINT3_t* pointB, double b, ARRAY_t* points,
                                           TRACE_t** lens);
// Appends to *out the faces of the region's loop cut by the caps that lie
// inside the loop and, with a second cap, inside that cap. 0 and nothing
// for a missing loop or caps; -2 null out; the steps' codes.
[[nodiscard]] int32_t TraceUncutClipRegionByCaps(TRACENEST_t* region, const TRACELISTNODE_t* caps,
                                                 TRACELISTNODE_t** out);
// *inside = 1 when the point lies inside or on the first cap and, with more,
// not inside nor on the second. 0; -2 null argument; the location's codes.
[[nodiscard]] int32_t TraceUncutPointInFirstCap(const POINT3_t* point, const TRACELISTNODE_t* caps, int32_t* inside);
// Replaces a list of two or more loops by the outlines of their union
// (loops of area up to (0.1 x TOL_CHORD)^2 dropped). 0; -2 null list pointer;
// the steps' codes.
[[nodiscard]] int32_t TraceUncutUnionLoops(TRACELISTNODE_t** list);
// Appends the leaves of the forest (nodes without children, depth first).
// 0; -2 null array; -7.
[[nodiscard]] int32_t TraceUncutCollectLeafNodes(TRACENEST_t* forest, PTRARRAY_t* leaves);
// *parent = the node whose children list starts with node, else null. 0;
// -2 null parent.
[[nodiscard]] int32_t TraceUncutFindParentNode(TRACENEST_t* forest, const TRACENEST_t* node, TRACENEST_t** parent);

// ---- Cutter compensation lead-ins ------------------------------------------
//
// A boundary pass is a trace with motion code FEEDFACTOR_CUT (202, its ring
// attribute). Only the top-level nodes of a forest are visited.

// In front of every group of a top-level region whose last node holds a
// boundary pass: a CUT_TRANSITION line (node tag 102) from a point beside
// the pass start to the pass start, half the distance from the start to
// the nearest boundary long, on the pass's left when it keeps that distance
// from every boundary and crosses none (TraceProfileConflicts), else on its
// right, else none. 0; -9 null forest; -2 null or empty boundary list; the
// end query's and the line's codes (links made so far stay).
[[nodiscard]] int32_t TraceUncutInsertLeadInLinks(const TRACELISTNODE_t* boundaries, TRACENEST_t* forest);
// In every group of a top-level region: the CUT_TRANSITION node right
// before the first boundary pass gets compensation 203 (side 0) or 204
// (side 1); other sides change nothing. 0; -9 null forest.
[[nodiscard]] int32_t TraceUncutMarkCompensation(int32_t side, TRACENEST_t* forest);

// ---- Rest machining --------------------------------------------------------

// Appends to *out, for each trace of the list, its offsets by distance plus
// the tool's radius at the trace's start height above z (to the left of a
// counter-clockwise trace, to the right otherwise), or a copy of the trace
// when that radius is at most 1e-6; *out owns every trace it gets. 0; -9 null
// list; -2 null out; -7; the radius and offset codes (nothing appended).
[[nodiscard]] int32_t TraceUncutOffsetByToolRadius(const MILLTOOL_t* tool, double distance, double z, double tol,
                                                   const double* maxSimplify, TRACELISTNODE_t* list,
                                                   TRACELISTNODE_t** out);
// Drops from *list the traces that are no rest material: a trace with a
// vertex of flag 0x1 (the region's own boundary) that intersects itself, or
// one of whose runs of vertices without flag 0x2 has its half-length point
// inside the cleared area's material (TraceNestLocatePoint). The others
// stay in order. 0; -2 null list address; the queries' codes (the traces
// dropped so far stay dropped).
[[nodiscard]] int32_t TraceUncutFilterRestRegions(const TRACENEST_t* cleared, TRACELISTNODE_t** list);

// Rest machining: the material a larger reference tool left in the regions
// of one level, as closed tool-centre passes of the current tool at the
// level height. A tool's effective radius is its radius, or its taper base
// radius when it tapers; the reference tool's cleared area reaches
// max(that radius, 3 x TOL_CHORD) + 3 x TOL_CHORD beyond its passes. The
// region traces are set to the level height and oriented (a lasting change).
// A region whose passes fail gives the failure with nothing stored: rest
// regions handed out as passes would run the tool along the material's
// outline, one radius into the wall.

// Appends to *out the rest passes of the forest after the reference tool's
// passes (pattern 1: offset inward by its radius, else the boundaries as
// they are). 0 (also when the reference tool makes no pass); -9 null
// forest or reference tool; -2 null out, tolerance or tool; the steps'
// codes (nothing stored).
[[nodiscard]] int32_t TraceUncutRestRegions(const MILLTOOL_t* tool, double z, double allowance, int32_t pattern,
                                            const MILLTOOL_t* referenceTool, const double* tol,
                                            TRACENEST_t* regions, TRACELISTNODE_t** out);
// Appends to *out the rest regions of the forest (the first steps of
// TraceUncutRestRegions): loops around the material the reference tool
// leaves, vertex flags 1 on the walls and 2 on the cleared area's edge. 0;
// -9 null forest or reference tool; -2 null out or tolerance; the steps'
// codes (nothing stored).
[[nodiscard]] int32_t TraceUncutRestRegionLoops(double z, int32_t pattern, const MILLTOOL_t* referenceTool,
                                                const double* tol, TRACENEST_t* regions, TRACELISTNODE_t** out);
// Appends to *out the rest passes of every node of the forest from the
// reference tool's centre path along the node's loop (offset to side by its
// radius): a node the reference tool cannot enter gives none, nor do the
// nodes below it. 0; -9 null forest or reference tool; -2 null out or
// tool; the first failure
// stops the walk (passes appended so far stay).
[[nodiscard]] int32_t TraceUncutRestTree(const MILLTOOL_t* tool, double z, double allowance, int32_t side,
                                         const MILLTOOL_t* referenceTool, const double* tol, TRACENEST_t* list,
                                         TRACELISTNODE_t** out);
// Replaces a list of rest regions (loops with vertex flags 1 on the wall,
// 2 on the cleared area's edge) by their passes. 0; -2 null list address;
// the steps' codes (the list as it was).
[[nodiscard]] int32_t TraceUncutRestPassesOfList(const double* tol, double radius, double extra,
                                                 TRACELISTNODE_t** list);
// Appends to *out the passes of one rest region: its loops offset by their
// side flags (TraceOffsetBySideFlags by radius and extra), cut where they
// cross and kept where they lie inside an outer offset and the region and
// outside the island offsets; open, short and small loops dropped. 0 (also
// for a missing outer loop); -2 null out; the steps' codes.
[[nodiscard]] int32_t TraceUncutRestPassesOfRegion(const double* tol, double radius, double extra,
                                                   TRACENEST_t* outer, TRACENEST_t* islands, TRACELISTNODE_t** out);
// Appends to *out the passes between region outlines (vertex flags 1) and
// cleared-area loops (flags 2): the faces between them, their wall pieces
// offset to side and their cleared pieces to the other side by distance,
// made into faces again; every trace of *out crossing a region outline is
// dropped (also those it held before) and *out is set to height z. Both
// lists are consumed (null after). 0 (also when one is empty); -2 null
// argument; the first failure (out keeps what it has).
[[nodiscard]] int32_t TraceUncutRestPassesByOffsets(double z, int32_t side, double distance, const double* tol,
                                                    TRACELISTNODE_t** regionLoops, TRACELISTNODE_t** clearedLoops,
                                                    TRACELISTNODE_t** out);
