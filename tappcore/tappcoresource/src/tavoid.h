// Avoid regions: closed curves of an operation's region list that the tool
// must stay out of. They are split off the region list by their node flag
// and cut out of the traces to machine (areas subtracted from machining
// regions, or the pieces of curves inside them dropped).
#pragma once

#include <cstdint>

#include "trace.h"

// Bit of TRACELISTNODE_t::nodeFlags marking an avoid region.
inline constexpr int32_t TRACENODE_AVOID = 0x1;

// TaAvoidTrimTraces: closed traces are boundaries of material regions (the
// avoid areas are subtracted), or curves to follow (their pieces inside an
// avoid region go).
enum TaAvoidRegionMode : int32_t {
  TAAVOID_MODE_CURVES = 0,
  TAAVOID_MODE_REGIONS = 1,
};

// What TaAvoidTrimTracesMode keeps of the traces.
enum TaAvoidKeepMode : int32_t {
  TAAVOID_KEEP_OUTSIDE = 0,  // as TaAvoidTrimTraces
  TAAVOID_KEEP_INSIDE = 1,   // only what lies inside the regions (containment)
};

// *out = empty, then every node of *list whose flag word has one of the
// bits moves to the back of *out; both lists keep their order. Nothing
// (and *out empty) for a null or empty list; nothing at all for a null out.
void TaAvoidSplitFlagged(int32_t flagBits, TRACELISTNODE_t** list, TRACELISTNODE_t** out);
// TaAvoidSplitFlagged with TRACENODE_AVOID.
void TaAvoidSplitMarked(TRACELISTNODE_t** list, TRACELISTNODE_t** out);
// Sets TRACENODE_AVOID on every node; other bits stay. Null accepted.
void TaAvoidMarkList(TRACELISTNODE_t* list);
// Replaces the trace of every node by its outward offset (the old trace is
// freed); nodes without a trace are skipped. 0 (also for an empty list); -9
// null list address; the first offset failure (-2 an open trace), returned
// at once, the nodes not reached keeping their traces.
[[nodiscard]] int32_t TaAvoidOffsetRegions(double offset, double tolerance, TRACELISTNODE_t** list);

// Removes from *list what lies inside the avoid regions made from the avoid
// curves (which stay the caller's): open traces always, and closed traces
// by the region mode, closed ones cut by the regions grown by offset when
// offsetFlag is set. The result holds the closed traces first, then the
// open ones. 0, also (changing nothing) for a null avoid list, a null list
// address or an empty list. A failure to build the regions (-26 a curve
// that does not close, -25) or to separate the closed traces returns with
// the list untrimmed; a failure while trimming leaves the list empty.
[[nodiscard]] int32_t TaAvoidTrimTraces(int32_t regionMode, double tolerance, TRACELISTNODE_t* avoid,
                                        TRACELISTNODE_t** list, int32_t offsetFlag, double offset);
// The curve treatment by one region (the node's trace): every trace is cut
// where it crosses the region, pieces whose half-length point is not
// strictly outside go, and the rest rejoin where their ends meet (1e-6).
// 0 (nothing for a null node or address or an empty list); the first
// callee's code (the list then as it was).
[[nodiscard]] int32_t TaAvoidTrimByRegion(const TRACELISTNODE_t* region, TRACELISTNODE_t** list);
// The area treatment by one region of a list of closed traces (outer
// boundaries and islands): the region's area leaves the material (a region
// crossing nothing drops the traces inside it and becomes an island where
// it lies in material); the region's trace is moved to the height of the
// first crossing trace's start.
// 0 (nothing for a null node or address or an empty list); the first
// callee's code.
[[nodiscard]] int32_t TaAvoidSubtractRegion(TRACELISTNODE_t* region, TRACELISTNODE_t** list);

// TaAvoidTrimTraces with keepMode TAAVOID_KEEP_OUTSIDE; with
// TAAVOID_KEEP_INSIDE the opposite: open traces keep their pieces inside the
// regions (grown by offset when offsetFlag is set), closed traces (region
// mode TAAVOID_MODE_REGIONS) become the common area of their material and
// each region, else keep their pieces inside. Every region keeps its own
// share, so overlapping regions give their common part twice. What is kept
// carries the link (a first reference attachment) of the trace it comes
// from; a region lying in a trace's material takes that trace's link.
// Codes as TaAvoidTrimTraces (-26 an open region, the list untrimmed).
[[nodiscard]] int32_t TaAvoidTrimTracesMode(int32_t keepMode, int32_t regionMode, double tolerance,
                                            TRACELISTNODE_t* avoid, TRACELISTNODE_t** list, int32_t offsetFlag,
                                            double offset);
// The area treatment of containment: the material of the list (outer
// boundaries and islands) is cut down to what lies inside the region's
// trace. 0 (nothing for a null node or address or an empty list); the first
// callee's code.
[[nodiscard]] int32_t TaAvoidIntersectRegion(TRACELISTNODE_t* region, TRACELISTNODE_t** list);
