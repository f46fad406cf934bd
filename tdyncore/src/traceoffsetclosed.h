// Offsetting closed traces: the kernel's main offset entry, TraceOffsetTrace,
// with its two methods (direct, from the segment-wise offset, and Voronoi),
// the rule that picks one, the retry with growing simplification for tiny or
// difficult loops, the clean-up of Voronoi results, offsets towards the inside
// or the outside of a loop, and the alignment of a loop's start with a
// reference.
//
// Every method offsets to the left; TRACEOFFSET_RIGHT reverses a copy, offsets
// it and reverses the results back, so results run like the source. On a
// counter-clockwise loop the left is the inside.
//
// maxSimplify (may be null): when given, a copy of the source is simplified at
// simpTol = min(tol, *maxSimplify) and untangled before the offset; without it
// simpTol is tol. Result loops must enclose more than max(simpTol^2, minArea),
// minArea being TraceOffsetMinArea().
//
// Results go to a new list that the caller frees (TraceListFree); the result
// pointer is null on entry, stays null on failure and may stay null on success
// (no loop survived). The source is never changed, except by
// TraceOffsetAlignStart, whose purpose it is.
#pragma once

#include <cstdint>

#include "progressmonitor.h"
#include "trace.h"
#include "traceoffset.h"

// 10 x TOL_POINT: a closed source of smaller area goes to the retry path.
double TraceOffsetMinArea();
// min(tol, *maxSimplify), or tol without maxSimplify.
double TraceOffsetSimplifyTol(double tol, const double* maxSimplify);
// *copy = a copy of the trace, simplified at *simplifyTol and untangled when
// simplifyTol is given. 0; -2 null trace or copy; the codes of the steps
// (*copy null).
[[nodiscard]] int32_t TraceOffsetWorkingCopy(const double* simplifyTol, const TRACE_t* trace, TRACE_t** copy);

// ---- Entries -------------------------------------------------------------

// The offset of the trace by dist on the side: an open trace through
// TraceOffsetOpenOneSide, a closed one of area below minArea through
// TraceOffsetClosedRetry, any other closed one in two attempts, the preferred
// method first (direct for 16 segments or fewer, else Voronoi), then the other
// when the first leaves no loop; results are filtered by area and by the
// offset filters of the copy's orientation, and open loops are dropped. The
// monitor (may be null) is asked before each attempt. 0 (also null trace and
// no result); -20 cancelled; -2 null result pointer; the codes of the steps.
[[nodiscard]] int32_t TraceOffsetTrace(int32_t side, double dist, double tol, const double* maxSimplify,
                                       const TRACE_t* trace, TRACELISTNODE_t** results, CProgressMonitor* monitor);
// As TraceOffsetTrace, but the arcs of Voronoi loops flatter than the
// clean-up keeps become only as many equal chords as keep each within
// chordTol of its arc (steps of MathChordAngle(radius, chordTol), one when
// the arc bulges less, at most 999), not the tessellation's 15 or more:
// fewer vertices for later steps to walk. -2 for chordTol not above 0; the
// codes of TraceOffsetTrace.
[[nodiscard]] int32_t TraceOffsetTraceFewChords(int32_t side, double dist, double tol, double chordTol,
                                                const double* maxSimplify, const TRACE_t* trace,
                                                TRACELISTNODE_t** results, CProgressMonitor* monitor);
// As TraceOffsetTraceFewChords to the left of a closed trace, read from its
// working copy made beforehand (TraceOffsetWorkingCopy at
// TraceOffsetSimplifyTol(tol, maxSimplify), as it is without maxSimplify; a
// trace of area below TraceOffsetMinArea has none and goes to
// TraceOffsetTraceFewChords): a trace offset at many distances is simplified
// and untangled once. 0 (also null copy and no result); -2 for chordTol not
// above 0 or a null result pointer; the codes of the attempts.
[[nodiscard]] int32_t TraceOffsetWorkingCopyFewChords(double dist, double tol, double chordTol,
                                                      const double* maxSimplify, const TRACE_t* copy,
                                                      TRACELISTNODE_t** results);
// As TraceOffsetTrace with closed traces offset through the Voronoi method
// only (one attempt, results not required closed, no clean-up) and open ones
// through TraceOffsetOpenByVoronoi. 0; -2 dist below 1e-6 or null result
// pointer; the Voronoi interface's and the steps' codes.
[[nodiscard]] int32_t TraceOffsetByVoronoi(int32_t side, double dist, double tol, const double* maxSimplify,
                                           const TRACE_t* trace, TRACELISTNODE_t** results);
// The offset of a closed trace towards its inside, on a counter-clockwise copy
// when it runs clockwise; results run like the source. 0 (also null trace);
// -2 open trace or null result pointer; -20; TraceOffsetTrace's codes.
[[nodiscard]] int32_t TraceOffsetInside(double dist, double tol, const double* maxSimplify, const TRACE_t* trace,
                                        TRACELISTNODE_t** results, CProgressMonitor* monitor);
// *result = the outer loop of the offset of a closed trace towards its outside
// (made on a clockwise copy): the loop that encloses the source, not a hole a
// closing mouth leaves; null when none. The loop runs like the source.
// 0 (also null trace); -2 open trace or null result pointer; the codes of
// TraceOffsetTrace.
[[nodiscard]] int32_t TraceOffsetOutside(double dist, double tol, const double* maxSimplify, const TRACE_t* trace,
                                         TRACE_t** result);

// ---- Methods -------------------------------------------------------------

// One attempt on a closed trace offset to the left: mode 0 the preferred
// method (direct for 16 segments or fewer, else Voronoi), mode 1 the other.
// Voronoi results are cleaned (TraceOffsetVoronoiCleanup), closed within tol,
// restarted nearest the source's start and given the source's side flag when
// every source vertex carries it. 0; -2 null result pointer; the codes of the
// method.
[[nodiscard]] int32_t TraceOffsetChooseMethod(CProgressMonitor* monitor, int32_t mode, double dist, double tol,
                                              const TRACE_t* trace, TRACELISTNODE_t** results);
[[nodiscard]] int32_t TraceOffsetChooseMethodMode(int32_t mode, double dist, double tol, const TRACE_t* trace,
                                                  TRACELISTNODE_t** results);
// The direct offset to the left of a closed trace or a there-and-back loop:
// the segment-wise offset (segment mode 0 TraceOffsetSegments, 1
// TraceOffsetSegmentsMerged), every piece split at its self-crossings, the
// pieces split at their mutual crossings and joined into chains (1e-9, largest
// turn), chains closed within 1e-7; the closed ones of area above
// max(tol^2, minArea) that do not cross the source are the results. The
// monitor (may be null) is asked once, after the mutual split. 0 (also a null
// trace or fewer than two vertices); -20; -2 null result pointer or an open
// trace; the codes of the steps.
[[nodiscard]] int32_t TraceOffsetDirect(CProgressMonitor* monitor, int32_t segmentMode, double dist, double tol,
                                        const TRACE_t* trace, TRACELISTNODE_t** results);
[[nodiscard]] int32_t TraceOffsetDirectMode(int32_t segmentMode, double dist, double tol, const TRACE_t* trace,
                                            TRACELISTNODE_t** results);
// The offset of a closed trace, tiny or difficult, by the merged direct method
// on the copy as it is, then on copies simplified at 3, 9 and 27 x tol and
// untangled; the first attempt leaving loops above max(tol^2, minArea) after
// the filter of the copy's orientation (a degenerate copy is taken as
// clockwise: its left is its outside) gives the results. 0 (also null trace
// and no result); -2 open trace or null result pointer; the steps' codes.
[[nodiscard]] int32_t TraceOffsetClosedRetry(int32_t side, double dist, double tol, const TRACE_t* trace,
                                             TRACELISTNODE_t** results);
// Clean-up of Voronoi offsets: every trace split into runs of lines and single
// arcs; with more than one piece, arcs sweeping less than 15 degrees become
// polylines at chord tol and the pieces are joined end to start within tol.
// 0 (also an empty list); -2 null list pointer; the codes of the steps (the
// list keeps what was done).
[[nodiscard]] int32_t TraceOffsetVoronoiCleanup(double tol, TRACELISTNODE_t** list);
// As TraceOffsetVoronoiCleanup, but the flat arcs become only as many equal
// chords as keep each within chordTol of its arc (as in
// TraceOffsetTraceFewChords). -2 for chordTol not above 0; the codes of
// TraceOffsetVoronoiCleanup.
[[nodiscard]] int32_t TraceOffsetVoronoiCleanupFewChords(double tol, double chordTol, TRACELISTNODE_t** list);
// The Voronoi attempt's clean-up, filters and open-loop drop, for loops read
// at dist on the left of the prepared copy (TraceOffsetWorkingCopy, reversed
// for the right side, orientation its own) from a diagram the caller keeps
// (VroniOffsetClosedTraceOnDiagram): one diagram serves every distance.
// 0 (the list may end empty); -2 null list pointer; the codes of the steps
// (the list freed).
[[nodiscard]] int32_t TraceOffsetFinishVoronoiLoops(int32_t orientation, double dist, double tol, double simpTol,
                                                    const TRACE_t* copy, TRACELISTNODE_t** loops);
// Restarts a trace closed in 3D near the start of the reference, measured on
// a copy arc-fitted at tol (mode 0 in XY, 1 in 3D); an open trace stays.
// 0; -9 null trace; the codes of the steps (the trace unchanged).
[[nodiscard]] int32_t TraceOffsetAlignStart(int32_t mode, double tol, const TRACE_t* reference, TRACE_t* trace);
