// Drag-knife cutting: the curves prepared so that smooth stretches become
// arcs and sharp corners stay corners, engraved with a slim tapered mill
// standing in for the knife (the whole depth in equal passes, every level
// the same way), and the toolpath then turned into knife motion (blade
// orientation and swivel moves at the corners).
#pragma once

#include <cstdint>

#include "mopparams.h"
#include "trace.h"

class CMopMachFeatures;
class CProgressMonitor;
struct CLS_t;
struct CVGEOM_t;
struct GEOM_t;
struct STOCK_t;
struct TOOL_t;

// Cuts the curves with the knife. The knife mode is the pocket-pattern int,
// the depth pass count the step-down count, the rough depth the offset of
// the knife's cut height below (mode 0) or above the reference height (the
// stock top, else the top of the curves, raised by the total depth in Z
// placement mode 1, or the top height in mode 2). The caller's blocks are
// not changed. 0; -9 null tool or specific-tool record; -2 a tool that is
// not a knife, a missing block, a depth pass count below 1; -61 more than
// 100,000 depth passes; -1 the tool's owner no longer exists; the codes of
// the curve preparation, the engrave driver (path2axissaw.h) and the knife
// motion. After a failure the toolpath is empty.
[[nodiscard]] int32_t Path2AxisKnifeMachining(CProgressMonitor* progress, STOCK_t* stock, GEOM_t* part,
                                              CVGEOM_t* curves, TOOL_t* tool, CUTPARAMS_t* cutParams,
                                              ENGRETPARAMS_t* engageRetract, CLEARANCEPARAMS_t* clearance,
                                              TRACELISTNODE_t* regions, CMopMachFeatures* features,
                                              int32_t linearise, CLS_t* toolpath);

// *out = copies of the curves, arc-fitted at 2t (arcs at least 4t long); a
// curve that takes arcs is refitted (Path2AxisKnifeRefitArcs) so that its
// corners sharper than the corner angle stay corners. Input order. 0; -9
// null list or out; the callees' codes (nothing handed out).
[[nodiscard]] int32_t Path2AxisKnifePrepareCurves(double tolerance, TRACELISTNODE_t* list, double cornerAngle,
                                                  TRACELISTNODE_t** out);
// *out = the trace (a copy when it holds no arc) tessellated at t, its
// segments sorted by the signed XY turn into them (at most the corner angle:
// smooth, else corner; the first segment a corner one), the smooth ones
// chained and arc-fitted, and all joined again; the first joined trace. 0;
// -9 null trace or out; the callees' codes.
[[nodiscard]] int32_t Path2AxisKnifeRefitArcs(const TRACE_t* trace, double tolerance, double cornerAngle,
                                              TRACE_t** out);
// *out = one trace per segment in order: a one-vertex trace per point, a
// line per line not shorter than 1e-6; arcs and circles give none. A trace
// without a readable first segment comes back as one copy. 0; -2 null
// argument; -7.
[[nodiscard]] int32_t Path2AxisSplitIntoSegments(const TRACE_t* trace, TRACELISTNODE_t** out);
