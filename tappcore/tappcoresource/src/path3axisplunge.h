// Plunge roughing: parallel lines over the machining regions sampled at the
// stepover; at every sample the tool plunges from just above where it meets
// a second context (the material the plunges start from) down to where it
// meets the part, and comes back up.
#pragma once

#include <cstdint>

#include "mopparams.h"
#include "ring.h"
#include "trace.h"
#include "tracenest.h"

class CProgressMonitor;
struct CLS_t;
struct MACHCTX_t;
struct PROJECTOR_t;
struct STOCK_t;

// Sample flags: the tool met the surface, or did not.
inline constexpr int32_t PATH3AXISPLUNGE_FOUND = 0;
inline constexpr int32_t PATH3AXISPLUNGE_MISSED = -1;
// Spacings not above this are refused: the samples would never end.
inline constexpr double PATH3AXISPLUNGE_MIN_SPACING = 1e-6;

// The driver. Sets the engage and retract types of *engageRetract to 1
// (vertical); the change stays. 0; -2 missing argument, part, tool or box;
// -33; -61 (also for the pass-count step type, which has no width here);
// -79; -20; the services' codes. A nonzero result empties the toolpath.
[[nodiscard]] int32_t Path3AxisPlungeRoughing(CProgressMonitor* monitor, STOCK_t* stock, MACHCTX_t* secondContext,
                                              MACHCTX_t* context, CUTPARAMS_t* cutParams,
                                              ENGRETPARAMS_t* engageRetract, const CLEARANCEPARAMS_t* clearance,
                                              TRACELISTNODE_t** regionCurves, CLS_t* toolpath);
// Samples the passes of every region node of the sibling list (and,
// recursively, of the regions inside their islands) against the part
// (bottoms) and the second context (tops) and writes one plunge per sample
// with a top: from startHeight above the top down to the bottom (without
// contact the top less the second tool's cutting length, never below
// floorZ) and back; none where the bottom lies above the top. transferFlag
// and clearanceZ are only handed on. 0; -2 null context; -20; the
// services' codes.
[[nodiscard]] int32_t Path3AxisPlungeRegionPasses(CProgressMonitor* monitor, double floorZ, MACHCTX_t* secondContext,
                                                  MACHCTX_t* context, TRACENEST_t* regions, double stepover,
                                                  double startHeight, int32_t transferFlag, double skimDistance,
                                                  double clearanceZ, CLS_t* toolpath);
// *ring = new samples (TRACEVERTEX_t) from the trace's start to its end at
// the spacing, the end added unless the last sample lies within 1e-6 of it;
// one sample for a line shorter than 1e-14. A sample holds the tool tip and
// flags PATH3AXISPLUNGE_FOUND, or the query point and
// PATH3AXISPLUNGE_MISSED. 0; -2 null trace, projector or ring address, a
// spacing not finite or not above 1e-6; the projector's codes.
[[nodiscard]] int32_t Path3AxisPlungeSampleSegment(const TRACE_t* trace, PROJECTOR_t* projector, double spacing,
                                                   RING_t** ring);
// One plunge: a clearance link (at least skimDistance above the plunge
// start) from the toolpath's last position, or a CUT marker and the start
// for an empty toolpath; then a CUT marker, the bottom and the start again.
// 0; -2 null argument; the writers' codes.
[[nodiscard]] int32_t Path3AxisPlungeWrite(const POINT3_t* top, const POINT3_t* bottom, double startHeight,
                                           double skimDistance, CLS_t* toolpath);
