// Round holes milled with a helix instead of a drill: hole pocketing (each
// level entered on a helix and cleared by a spiral out to the wall), hole
// profiling (one helix along the wall and a full circle at the bottom) and
// thread milling (a helix of the thread pitch at the thread diameter, in one
// or several radial passes, with lead-in and lead-out moves). The holes come
// from curves (circles, arcs, closed curves and points, one hole each) or
// from the linked hole features; threads also from circular bosses.
//
// Every helix and spiral is marked for the post-processor unless option 0
// is set: TEXT "HELIX" "START", a HELIX record (pitch, drop) and an HPARMS
// record (centre, axis, radius), the moves, TEXT "HELIX" "END" and a GOTO to
// the last point; spirals likewise with "SPIRAL", SPIRAL and SPARMS.
//
// The drivers take the frame's arguments (path2axis.h) and return 0 or a
// negative code: -2 a missing block, no curves and no features, a step-down
// distance or percentage below 1e-14, another step-down type, a negative
// level count; -33 tolerances both below 1e-6 or not finite; -36 a hole or
// thread not larger than the tool, fewer than one turn, a radial pass at or
// inside the thread axis; -37 no depth; -38 a ramp angle outside (0, 90] or
// a pitch of 0 (or either not finite); -61 a zero step value, a level or
// radial pass count that is not finite or above 100,000, a radial
// percentage at or below 1e-14; -63 no region from the curves; -1 features
// without any hole region, a thread feature that is neither hole nor boss;
// -3 a helix whose first two vertices do not turn about the centre; -20
// cancelled; -7; the callees' codes. A hole that fails its own tests is
// skipped. After a failure the toolpath is empty.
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
struct MILLTOOL_t;
struct STOCK_t;

// Pockets each hole level by level (level count, step-down distance or
// percentage of the tool diameter). The helix diameter of engageRetract is
// lowered to the smallest pocket width met (hole diameter less the tool
// diameter) and stays lowered, also after a failure. The caller's context is
// taken over (freed, *callerContext null).
[[nodiscard]] int32_t Path2AxisHolePocketing(CProgressMonitor* progress, STOCK_t* stock, GEOM_t* part,
                                             CVGEOM_t* curveGeometry, const MILLTOOL_t* tool, CUTPARAMS_t* cutParams,
                                             ENGRETPARAMS_t* engageRetract, const CLEARANCEPARAMS_t* clearanceParams,
                                             MACHCTX_t** callerContext, TRACELISTNODE_t* holeCurves,
                                             CMopMachFeatures* features, CLS_t* toolpath);

// Profiles the wall of each hole: a helix at the pocket width from the top
// to the bottom and a full circle there, with the profile entry and exit
// moves. Write-backs and context as hole pocketing.
[[nodiscard]] int32_t Path2AxisHoleProfiling(CProgressMonitor* progress, STOCK_t* stock, GEOM_t* part,
                                             CVGEOM_t* curveGeometry, const MILLTOOL_t* tool, CUTPARAMS_t* cutParams,
                                             ENGRETPARAMS_t* engageRetract, const CLEARANCEPARAMS_t* clearanceParams,
                                             MACHCTX_t** callerContext, TRACELISTNODE_t* holeCurves,
                                             CMopMachFeatures* features, CLS_t* toolpath);

// Mills an internal or external thread per curve or feature. Written back on
// success: the depth cut to whole pitches when a pitch is given, the thread
// side of feature threads, both lead arc radii (the last pass radius less
// or plus the lead clearance) and, with extension mode 3, both extension
// angles (90 internal, 0 external). A failure leaves both blocks as they
// came in.
[[nodiscard]] int32_t Path2AxisThreadMilling(CProgressMonitor* progress, STOCK_t* stock, GEOM_t* part,
                                             CVGEOM_t* curveGeometry, const MILLTOOL_t* tool, CUTPARAMS_t* cutParams,
                                             ENGRETPARAMS_t* engageRetract, const CLEARANCEPARAMS_t* clearanceParams,
                                             TRACELISTNODE_t* threadCurves, CMopMachFeatures* features,
                                             CLS_t* toolpath);
