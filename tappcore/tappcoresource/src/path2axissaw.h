// Cutting along curves level by level: the saw (a circular blade that cuts
// only straight lines, trimmed so that the blade does not run past their
// ends, lifted by its radius, moved sideways by its thickness and turned
// into every cut by rotation records) and the engraver (any tool following
// the curves as they are, or the centre points of a hole feature).
//
// Both drivers take the frame's arguments (path2axis.h) and return 0 or a
// negative code: -2 a missing block, tool or toolpath, a null or empty
// region list (engrave: without a hole feature), a saw tool that is not a
// saw blade, a saw side outside 0..2, a saw depth below 0 or not finite;
// -33 a tolerance that is not finite (one at or below 1e-6 is replaced by
// the chord tolerance); -61 a depth or step-down that is not finite; -68 a
// saw tolerance not below the blade thickness; -79 no curve left after the
// avoid curves are taken out (their trim's own code, -26 an avoid curve
// that does not close, is passed on); -52 no saw pass left; -1 no centre
// points from the hole feature; -20 cancelled; -7; the callees' codes.
// After a failure the toolpath is empty and the caller's region list and
// parameter blocks are as they went in.
#pragma once

#include <cstdint>

#include "mopparams.h"
#include "trace.h"

class CMopMachFeatures;
class CProgressMonitor;
struct CLS_t;
struct CVGEOM_t;
struct GEOM_t;
struct MACHCTX_t;
struct STOCK_t;
struct TOOL_t;

// Saw cuts along the straight pieces of the curves (full circles and arcs
// are left out, the pieces split at their corners). features is not read; a
// caller's context is taken over (freed, *callerContext null).
[[nodiscard]] int32_t Path2AxisSawMachining(CProgressMonitor* progress, STOCK_t* stock, GEOM_t* part,
                                            CVGEOM_t* curves, TOOL_t* tool, CUTPARAMS_t* cutParams,
                                            ENGRETPARAMS_t* engageRetract, CLEARANCEPARAMS_t* clearance,
                                            MACHCTX_t** callerContext, TRACELISTNODE_t* regions, CMopMachFeatures* features,
                                            CLS_t* toolpath);

// Engraves the curves level by level (cut type 0: every level the other
// way); without curves the centre points of the single hole feature, and
// then the hole flag of cutParams becomes 1 (on success).
[[nodiscard]] int32_t Path2AxisEngraveMachine(CProgressMonitor* progress, STOCK_t* stock, GEOM_t* part,
                                              CVGEOM_t* curves, TOOL_t* tool, CUTPARAMS_t* cutParams,
                                              ENGRETPARAMS_t* engageRetract, CLEARANCEPARAMS_t* clearance,
                                              TRACELISTNODE_t* regions, CMopMachFeatures* features,
                                              CLS_t* toolpath);

// What the level writer of the two drivers needs besides the passes.
struct CURVELEVELS_t {
  int32_t saw;                          // nonzero: the saw's links and step-downs
  const CUTPARAMS_t* cutParams;         // depths, steps, cut mode, cut type
  const ENGRETPARAMS_t* engageRetract;  // ramp entry and the every-level flag
  const TOOL_t* tool;                   // the bridges' offset
  TRACELISTNODE_t* bridgePoints;        // may be null
  double tolerance;
  double clearanceZ;
};

// Writes every pass of the list (in order) at each of its levels from its
// top down (rough depth by step-down, then finish depth by finish step-down):
// the link to the pass (a ramp or nothing on the very first level, later the
// saw always through the clearance, the engraver only with the every-level
// flag or beyond the tolerance), the step-down (202 marker and a GOTO) where
// no link was written (saw: on every later level of a pass), a CUT marker and
// the pass. A saw with cut mode 0 reverses each pass, an engraver with cut
// type 0 reverses it after every level. A pass whose depth and step-down
// differ in sign has no level and is skipped. The passes are moved in place.
// 0; -2 null settings or toolpath; -61 a depth or step not finite; -20
// cancelled; the writers' codes.
[[nodiscard]] int32_t Path2AxisOutputCurveLevels(CProgressMonitor* progress, const CURVELEVELS_t* settings,
                                                 TRACELISTNODE_t* passes, CLS_t* toolpath);

// The offset handed to the bridges of a pass at level z, by the tool's kind:
// a mill its cutting radius at the level (TraceProfileOffsetAtDepth), a drill
// its radius, an insert its nose radius, a saw blade half its chord at the
// depth, any other specific tool 0. 0; -2 null tool, record, pass or output;
// the radius query's codes.
[[nodiscard]] int32_t Path2AxisCurveBridgeOffset(const TOOL_t* tool, const TRACE_t* pass, double z, double depth,
                                                 double* offset);

// The chord of a blade of radius R at depth d: 2 sqrt(R^2 - (R - d)^2), 2R
// from d = R on; 0 for d at or below 0 or not a number.
double Path2AxisSawChord(double radius, double depth);

// *out = the straight saw passes of the curves: full circles left out, the
// arc-free runs of curves with arcs, each split at its corners (1e-9); null
// when none is left. tolerance, depth, radius and unused are not read. 0; -2
// null list or out; -7; the callees' codes (nothing handed out).
[[nodiscard]] int32_t Path2AxisSawLinePasses(TRACELISTNODE_t* list, double tolerance, double depth, double radius,
                                             TRACELISTNODE_t** out, int32_t unused);
// *out = copies of the runs of the trace that hold no arc, in order (null
// when there is none). 0; -2 null argument; the split's codes.
[[nodiscard]] int32_t Path2AxisTraceLineRuns(const TRACE_t* trace, TRACELISTNODE_t** out);
// *out = the trace cut at its corners: where the unit direction of a segment
// differs from the previous one's (|dot - 1| > tol; segments without a
// direction passed over), and at the end when the last segment differs from
// the first; a straight trace comes back as one copy. 0; -2 null argument;
// -7; the cut's codes.
[[nodiscard]] int32_t Path2AxisSplitAtCorners(double tol, const TRACE_t* trace, TRACELISTNODE_t** out);
// Moves every pass sideways to the right of its start direction: side 0 not
// at all, 1 by half the thickness, 2 by the whole thickness. 0; -2 null list
// or another side; -68 a tolerance not below the thickness (or either not a
// number).
[[nodiscard]] int32_t Path2AxisSawOffsetByThickness(int32_t side, double tolerance, double thickness,
                                                    TRACELISTNODE_t* list);
// Drops the passes shorter than the blade's chord at the depth and cuts half
// the chord off both ends of the others (a pass exactly as long keeps its
// length). 0 (also for an empty list); -2 null address, a depth below 0 or
// either value not finite; -52 when no pass is left; the trim's codes.
[[nodiscard]] int32_t Path2AxisSawTrimEnds(float unused, double depth, double radius, TRACELISTNODE_t** list);
