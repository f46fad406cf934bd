// Dropping traces onto the part: the tool positions along a trace, the
// runs without contact between two contacts bridged, and the tool tips
// handed back as a new trace.
#pragma once

#include <cstdint>

#include "trace.h"

class CProgressMonitor;
struct POINTPROJECTOR_t;
struct TOOLPOS_t;

// Point sink of the point projector: appends a copy of the position to the
// ring (TOOLPOS_t elements). 0; -2 null argument; the ring's codes.
[[nodiscard]] int32_t PathProjectAppendPoint(void* ring, TOOLPOS_t* position);
// In place: every run of positions without contact between two with
// contact gets tips at heights interpolated by XY length along the query
// points, normals blended, TPOS_FOUND set; positions without contact
// before the first and after the last contact are recycled (a ring without
// contact ends empty). Null accepted.
void PathProjectFillGaps(RING_t* positions);
// *trace = a new trace with one zeroed vertex per position, at its tip.
// 0; -2 null ring or output; -7.
[[nodiscard]] int32_t PathProjectPositionsToTrace(const RING_t* positions, TRACE_t** trace);
// Drops the tool along the source trace through the point projector,
// whose sink appends to the ring (emptied first), fills the gaps and
// hands back the tips as a new trace (empty when nothing touched). The
// source is not changed; *out is set only on success. 0; -2 null source,
// projector, ring or output; -20 cancelled; the projector's codes.
[[nodiscard]] int32_t PathProjectTrace(CProgressMonitor* progress, TRACE_t* source, POINTPROJECTOR_t* projector,
                                       RING_t* positions, TRACE_t** out);

// ---- Writing projected paths -------------------------------------------------
//
// The writers drop each trace through the point projector into the ring,
// bridge the runs without contact, thin the positions at a tenth of the mean
// tolerance (0.05 x (inside + outside)) and append them to the toolpath
// with PathOutputProjectedPoints; every trace is entered through a link from
// the position written last. They never change the source paths. Every list
// node, group node and region record handed to them must carry a trace: one
// without gives -9 (reported) and nothing more is written.

struct CLS_t;
struct MACHCTX_t;
struct PASSCOLLECTOR_t;
struct TRACENEST_t;

// Drops the tool along the trace (a cursor over it as the projector's
// source); the projector's sink receives every position. The projector is
// left without a source. 0; -2 null trace or projector; the projector's codes.
[[nodiscard]] int32_t PathProjectRunTrace(TRACE_t* trace, POINTPROJECTOR_t* projector);

// Positions the ring of a writer reserves.
inline constexpr int32_t PATHPROJECT_RESERVED_POSITIONS = 500;

// A node of a list of region records for PathProjectRegionLists: the traces
// of before, then trace, then the traces of after are written in that order.
// Nothing here owns them.
struct PATHPROJECTREGION_t : BSNODE_t {
  TRACE_t* trace;
  TRACELISTNODE_t* before;
  TRACELISTNODE_t* after;
};

// In place: removes positions that add nothing within the tolerance (3D
// between tips). A position B between the anchor A and the next kept C
// goes when it lies within the tolerance of A or of C, or when every
// position between A and C lies within the tolerance of the segment A-C;
// removed positions are marked with class -1 and recycled at the end. The
// first and last positions stay; a ring of fewer than three is left alone.
void PathProjectThinPositions(double tolerance, RING_t* positions);
// Projects one trace, bridges, thins and writes its positions (link state
// set to 1 first, so the trace is entered through a link); the ring is
// cleared afterwards. 0; -2 null trace, projector, ring, last, state,
// direction or toolpath; -20 cancelled; the projector's and output's codes.
[[nodiscard]] int32_t PathProjectTraceToPath(CProgressMonitor* progress, TRACE_t* trace, POINTPROJECTOR_t* projector,
                                             double clearanceZ, TOOLPOS_t* last, int32_t* linkState,
                                             POINT3_t* direction, RING_t* positions, CLS_t* toolpath);
// Projects and writes every trace of the list in order through a ring and a
// projector of its own; *last and *linkState carry over. 0; -2 null context
// or list; -9 a node without trace; -20 (checked after each trace); the
// first error.
[[nodiscard]] int32_t PathProjectTraces(CProgressMonitor* progress, MACHCTX_t* context, double clearanceZ,
                                        TRACELISTNODE_t* list, TOOLPOS_t* last, int32_t* linkState, CLS_t* toolpath);
// The same for every trace of every group, with a last position and link
// state of its own. 0 (nothing for a null group list); -2 null context; -9;
// -20; the first error.
[[nodiscard]] int32_t PathProjectTraceGroups(CProgressMonitor* progress, MACHCTX_t* context, double clearanceZ,
                                             TRACEGROUP_t* groups, CLS_t* toolpath);
// For every record in order: the traces of its before list, its trace, the
// traces of its after list. unused is not read. 0; -2 null context or list;
// -9; -20; the first error.
[[nodiscard]] int32_t PathProjectRegionLists(CProgressMonitor* progress, MACHCTX_t* context, double clearanceZ,
                                             double unused, PATHPROJECTREGION_t* regions, TOOLPOS_t* last,
                                             int32_t* linkState, CLS_t* toolpath);
// Projects the passes of the region nodes at even depth (outer boundaries
// and regions inside islands) through the projector, whose sink collects
// into the collector, and writes the collected traces after each pass
// (simplified at 0.05 x (inside + outside), zero-length segments dropped,
// raised to floorZ when floorOn is set) with PathOutputTraceList; group
// nodes without a trace are skipped. *written (may be null) becomes 1 when
// a pass was written. The unused pointers are not read. 0 (nothing without
// a collector); -2 null projector or toolpath; -20; the first error.
[[nodiscard]] int32_t PathProjectNest(CProgressMonitor* progress, int32_t floorOn, double floorZ, TRACENEST_t* nest,
                                      POINTPROJECTOR_t* projector, double clearanceZ, const void* unusedWork,
                                      int32_t* written, const void* unused, PASSCOLLECTOR_t* collector,
                                      CLS_t* toolpath);
// Projects and writes the passes of the region nodes at even depth with
// PathProjectTraceToPath; a pass with arcs is projected as a polyline at the
// chord tolerance. 0; -2 null projector, ring or toolpath; -9; -20; the
// first error.
[[nodiscard]] int32_t PathProjectNestPoints(CProgressMonitor* progress, TRACENEST_t* nest, POINTPROJECTOR_t* projector,
                                            RING_t* positions, double clearanceZ, TOOLPOS_t* last,
                                            int32_t* linkState, POINT3_t* direction, CLS_t* toolpath);
