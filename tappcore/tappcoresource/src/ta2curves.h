// Finishing passes that flow between two drive curves. Both curves are
// divided into the same number of equal parts; a rung is the straight line
// from a division point of the first curve to the matching point of the
// second. Across passes are the rungs themselves (one-way or zigzag); along
// passes run between the curves through the j-th points of every rung, the
// rungs divided either straight (kind 1) or after they were dropped onto the
// part (Ta2CurvesProjectRungs, Ta2CurvesFlowPasses), so that the spacing on
// the part stays within the stepover on the longest rung.
//
// Ownership: every list and group handed out is new and the caller's
// (TraceListFree, TraceGroupListFree); Ta2CurvesProjectRungs consumes the
// rung list, Ta2CurvesFlowPasses replaces the rungs of the caller's groups.
#pragma once

#include <cstdint>

#include "trace.h"

class CProgressMonitor;
struct ARRAY_t;
struct MACHCTX_t;
struct TOOLPOS_t;

// Drive curves of different closure, crossing each other, or closed curves
// not nested; not exactly two usable drive curves. A curve crossing itself
// gives TRACEREGION_ERR_SPLIT (-25).
inline constexpr int32_t TA2CURVES_ERR_COUNT = -64;
inline constexpr int32_t TA2CURVES_ERR_CLOSURE = -76;
inline constexpr int32_t TA2CURVES_ERR_CROSSING = -77;
inline constexpr int32_t TA2CURVES_ERR_NOT_NESTED = -78;

// Kinds of Ta2CurvesPasses and Ta2CurvesPattern.
enum Ta2CurvesKind : int32_t { TA2CURVES_ALONG = 1, TA2CURVES_ACROSS = 2 };

// Checks the two curves of the list (-2 null list or a step not above 1e-14
// or not finite; -64; -76; -77; -25; -78, in this order), divides them by the
// step along the longer one (the second for equal lengths), reverses the
// shorter when its start faces the other's end, builds the pattern of the
// kind and simplifies it at tolerance. *out is null first and stays null
// when nothing is made. -2 also for a step count beyond an int; -7.
[[nodiscard]] int32_t Ta2CurvesPasses(double tolerance, int32_t oneWay, int32_t kind, double step,
                                      TRACELISTNODE_t* curves, TRACELISTNODE_t** out);
// Kind 2: the rungs; kind 1: along passes through the straight one-way
// rungs; other kinds nothing. -9 null P or Q; 0 and nothing when one is empty.
[[nodiscard]] int32_t Ta2CurvesPattern(int32_t oneWay, int32_t kind, double step, const TRACE_t* p, const TRACE_t* q,
                                       TRACELISTNODE_t** out);
// Rung i joins P(i) and Q(i); zigzag reverses odd rungs and puts a link line
// from the previous rung's end before every rung but the first. -9 null P or Q.
[[nodiscard]] int32_t Ta2CurvesRungs(int32_t oneWay, const TRACE_t* p, const TRACE_t* q, TRACELISTNODE_t** out);
// n = max(1, trunc(longest rung / step)) + 1 passes through the points of
// every rung divided into n equal parts; zigzag reverses odd passes and
// links passes whose ends lie within 3 x step. -2 for a step not above
// 1e-14 or not finite, or a count beyond an int; -9 null output.
[[nodiscard]] int32_t Ta2CurvesAlongPasses(int32_t oneWay, double step, const TRACELISTNODE_t* rungs,
                                           TRACELISTNODE_t** out);
// Drops every rung onto the part (the rungs are consumed, *rungs null) and
// groups the projected rungs of more than one found tip in uninterrupted
// stretches. 0 (null groups for no rung); -2 null argument; -20; the
// projector's codes (partial results freed).
[[nodiscard]] int32_t Ta2CurvesProjectRungs(CProgressMonitor* monitor, MACHCTX_t* context, TRACELISTNODE_t** rungs,
                                            TRACEGROUP_t** groups);
// The found tips of the tool dropped along the trace, as a new trace of
// zeroed vertices. -2 null argument; the projector's codes.
[[nodiscard]] int32_t Ta2CurvesProjectTrace(MACHCTX_t* context, TRACE_t* trace, TRACE_t** out);
// Projector sink: a found position becomes a zeroed vertex at its tip of the
// ring; others are passed over. The ring's error.
[[nodiscard]] int32_t Ta2CurvesCollectTip(void* ring, TOOLPOS_t* position);
// Replaces the projected rungs of every group by along passes at most the
// stepover apart on the part (pass type 0 as oriented, 1 reversed, 2
// zigzag), links them (Ta2CurvesLinkPasses) and simplifies them. -2 for a
// stepover not above 1e-14 or not finite, or a count beyond an int; -20;
// callee codes (the groups not yet taken stay in *groups).
[[nodiscard]] int32_t Ta2CurvesFlowPasses(CProgressMonitor* monitor, int32_t passType, double stepover,
                                          MACHCTX_t* context, TRACEGROUP_t** groups);
// Joins consecutive passes of each group: ends within 5 x mean tolerance
// directly, gaps below 1.25 x stepover by a link that follows the part but
// never dips below the straight line between the pass ends. -2 null context;
// -20; the projector's codes.
[[nodiscard]] int32_t Ta2CurvesLinkPasses(CProgressMonitor* monitor, double stepover, MACHCTX_t* context,
                                          TRACEGROUP_t* groups);
// As Ta2CurvesLinkPasses, the first pass of a group also joined to the last
// kept pass of the group before.
[[nodiscard]] int32_t Ta2CurvesLinkPassesAcross(CProgressMonitor* monitor, double stepover, MACHCTX_t* context,
                                                TRACEGROUP_t* groups);
// The midpoints of the segments of the trace simplified at tolerance that
// are at most tolerance + 1e-6 long, into *points (POINT3_t; cleared, or
// made); *shortest = the least length of the longer segments (the largest
// double when none). -2 null argument; -7.
[[nodiscard]] int32_t Ta2CurvesShortSegmentMidpoints(double tolerance, const TRACE_t* trace, double* shortest,
                                                     ARRAY_t** points);
// *out = for every vertex of A the point of B nearest in XY (a copy of B's
// first vertex record moved there), refined together with A
// (Ta2CurvesSubdividePair). -9 null B; null *out for an empty B.
[[nodiscard]] int32_t Ta2CurvesMatchTrace(double spacing, TRACE_t* a, const TRACE_t* b, TRACE_t** out);
// Halves the pairs of M and, in step, those of A until every pair of M lies
// within the spacing (3D). -9 null trace; nothing when M is empty or the
// counts differ; -2 for a spacing not above 1e-14 or not finite, or more
// vertices than an int holds; -7.
[[nodiscard]] int32_t Ta2CurvesSubdividePair(double spacing, TRACE_t* m, TRACE_t* a);

// ---- Toolpath mesh passes ---------------------------------------------------
//
// A rung group lies on the part across a valley band, its rungs in band
// order. A triangle mesh ("ToolPath Mesh") is spanned between consecutive
// rungs and cut into along passes (each rung replaced by the mesh's section
// in its own plane, the sections divided alike), level passes (horizontal
// sections) or parallel passes (vertical sections along a direction). Level
// and parallel sections are chained through pieces of the band's outline.
// Pass type 2 zigzags, 1 reverses, others keep the passes as made. The three
// pass sets consume *groups (the groups not yet taken stay there on failure)
// and replace it by the linked pass groups (Ta2CurvesLinkPasses), the
// caller's; -2 for a step not above 1e-14 or not finite, or a count beyond an
// int; -20 at a cancel; callee codes.

struct GEOM_t;
struct MESH_t;

// Debug switches (0: nothing drawn or written; nothing in the system sets
// them). Set, a pass set draws each group's mesh and writes it as an ASCII
// STL file "mesh_along_39-N.sla", "mesh_horiz_34-N.sla" or
// "mesh_parallel_33-N.sla" in the working folder, N counting from 1.
extern int32_t ta2CurvesDebugAlong;
extern int32_t ta2CurvesDebugLevels;
extern int32_t ta2CurvesDebugParallel;

inline constexpr char16_t TA2CURVES_MESH_NAME[] = u"ToolPath Mesh";

[[nodiscard]] int32_t Ta2CurvesMeshAlongPasses(CProgressMonitor* monitor, int32_t passType, double stepover,
                                               MACHCTX_t* context, TRACEGROUP_t** groups);
// unused is not read; zStep spaces the levels.
[[nodiscard]] int32_t Ta2CurvesMeshLevelPasses(CProgressMonitor* monitor, int32_t passType, double unused,
                                               double zStep, MACHCTX_t* context, TRACEGROUP_t** groups);
// Sections parallel to the angle (degrees), stepover apart across it and
// centred on each band; side 0 steps them to the left of the direction.
[[nodiscard]] int32_t Ta2CurvesMeshParallelPasses(CProgressMonitor* monitor, int32_t passType, double stepover,
                                                  double angle, int32_t side, MACHCTX_t* context,
                                                  TRACEGROUP_t** groups);
// Drops rungs of fewer than two vertices and rungs whose XY chord meets the
// chord of the last rung kept; flattens tiny vertical end segments; where
// the ends of neighbouring rungs lie within 2 tolerance in XY, adds a
// vertex 2 tolerance from the end of an end segment longer than 2.01
// tolerance. 0; -2 null groups address; -20; -7.
[[nodiscard]] int32_t Ta2CurvesCleanRungs(CProgressMonitor* monitor, double tolerance, TRACEGROUP_t** groups);
// *size = the largest, over the groups, of 2 x the sum of (vertex count - 1)
// of its rungs. 0; -2 null size.
[[nodiscard]] int32_t Ta2CurvesMeshSize(const TRACEGROUP_t* groups, int32_t* size);
// Empties *mesh and fills it with the strips between consecutive rungs,
// welded at 1e-14. tolerance is not read. 0; -2 null mesh; -20; mesh codes.
[[nodiscard]] int32_t Ta2CurvesMeshStrips(CProgressMonitor* monitor, double tolerance, const TRACELISTNODE_t* rungs,
                                          MESH_t** mesh);
// The correspondence of two rungs: *sideB holds for every vertex of A the
// nearest vertex of B and every vertex of B, *sideA the same with the roles
// exchanged, each copy's flags replaced by its vertex's index in its own
// trace, both sorted by it (nA + nB records each). 0 and nothing when a
// trace is null or empty; -2 null outputs; -7.
[[nodiscard]] int32_t Ta2CurvesMatchVertices(const TRACE_t* a, const TRACE_t* b, ARRAY_t** sideA, ARRAY_t** sideB);
// Adds the strip (A[i-1], B[i-1], A[i]), (B[i-1], B[i], A[i]) of two
// correspondence arrays, skipping triangles without a normal. -2 arrays of
// different lengths or null; mesh codes.
[[nodiscard]] int32_t Ta2CurvesStripTriangles(const ARRAY_t* sideA, const ARRAY_t* sideB, MESH_t* mesh);
// qsort order of two vertex copies by their first int.
int Ta2CurvesCompareIndex(const void* a, const void* b);
// The band's outline loops (two for a band whose first and last rungs meet
// within 2 tolerance at both ends, else one around the band) appended to
// *loops, and a crossing record for every end of a section trace whose
// nearest outline point lies within tolerance in height. 0; -2 null
// argument; -7.
[[nodiscard]] int32_t Ta2CurvesMeshLinks(double tolerance, const TRACELISTNODE_t* rungs, TRACEGROUP_t* sections,
                                         TRACELISTNODE_t** loops, ARRAY_t* crossings);
// One toolpath mesh per group (cleaned first; the groups consumed) in a new
// GEOM_t at *geom, null for no group. 0; -2 null groups address or geom; -20;
// mesh codes.
[[nodiscard]] int32_t Ta2CurvesMeshGeom(CProgressMonitor* monitor, double tolerance, TRACEGROUP_t** groups,
                                        GEOM_t** geom);
