// Profile machining: the merging of neighbouring profiles (overlapping
// closed profiles united along their common outline, near ones joined into
// one loop), the fixture clearance read from the environment and the
// lateral pass counts of the profile drivers.
#pragma once

#include <cstdint>

#include "trace.h"

class CMopMachFeatures;
class CProgressMonitor;
struct CLEARANCEPARAMS_t;
struct CLS_t;
struct CUTPARAMS_t;
struct CVGEOM_t;
struct ENGRETPARAMS_t;
struct GEOM_t;
struct MACHCTX_t;
struct MILLTOOL_t;
struct STOCK_t;

// The profile passes of the region curves (or of the operation's machining
// features), level by level, into the toolpath (the frame of the 2.5-axis
// drivers: log lines, entry and exit kind 35, clearance, link check, output
// and clean-up). With features their profile traces are the regions, cut on
// the features' own levels and sides (types 52 and 56 then write start mode
// 1), and the curves serve as avoid regions and start points only. The
// avoid regions marked in the list, grown by the tool radius, the stock
// allowance and the fixture clearance, trim the regions; the start points
// restart them; the traces attached to kept curves are the bridge points.
// With the orient-to-material flag and a context the side of each curve is
// probed on the part, with the follow-part flag the curves and their levels
// follow it. Type 52 chamfers with the tool's taper (a taper outside (1e-6,
// 90 - 1e-6) degrees: -2), type 56 offsets the regions by the corner radius
// first and writes it as the second allowance. The lateral pass count is
// written into cutParams->passCount; "CUTDIR" "LEFT" (cut direction exactly
// 1) or "RIGHT" goes before the motion start. Bridges are cut on the lowest
// levels. The caller's region list is left as it was; the context is taken
// over. The int is not read. 0; -2 null tool, parameter block or toolpath,
// or neither a region curve nor a feature; -33 a tolerance below 1e-6; -79
// no region left; -61 a lateral count not finite or above 100,000; -9 / -63
// a type-56 offset without result; the callees' codes (the toolpath
// cleared).
[[nodiscard]] int32_t Path2AxisProfileMachine(CProgressMonitor* progress, int32_t type, int32_t unused, STOCK_t* stock,
                                              GEOM_t* part, CVGEOM_t* curves, MILLTOOL_t* tool, CUTPARAMS_t* cutParams,
                                              ENGRETPARAMS_t* engageRetract, CLEARANCEPARAMS_t* clearanceParams,
                                              MACHCTX_t** callerContext, TRACELISTNODE_t** regions,
                                              CMopMachFeatures* features, CLS_t* toolpath);
// The feature-based profile (pass type 61): the regions of the curves, else
// the single hole feature's section circles at the feature depth (the
// orient-to-material flag then set to 1). Each level takes its lateral
// passes from the rough and finish widths and steps (above the last level
// the finish joins the roughing with finish-at-last-level; with
// finish-after-all-levels the finish passes are cut after all levels);
// the clearance is raised to the regions' top plus the tool radius when
// that top reaches it. The int is not read; the frame as above. 0; -2
// null blocks, or neither a region curve nor a single hole feature; -33;
// -79 no region of the curves; -1 a hole feature without a section; -61 a
// lateral count not finite or above 100,000; the callees' codes.
[[nodiscard]] int32_t Path2AxisProfileMachineFeature(CProgressMonitor* progress, int32_t unused, STOCK_t* stock,
                                                     GEOM_t* part, CVGEOM_t* curves, MILLTOOL_t* tool,
                                                     CUTPARAMS_t* cutParams, ENGRETPARAMS_t* engageRetract,
                                                     CLEARANCEPARAMS_t* clearanceParams, MACHCTX_t** callerContext,
                                                     TRACELISTNODE_t* regions, CMopMachFeatures* features,
                                                     CLS_t* toolpath);

// The closed traces of *list (ends within tolerance, longer than twice it,
// not straight) merged: overlapping ones of start heights within tolerance
// united, then those within width of each other joined into one loop;
// with sameOrientationOnly traces of different orientation are left apart.
// The merged traces go back to the end of *list, the open ones stay in front.
// 0 (also for an empty list); -9 null address; -1 nothing left after the
// uniting; the helpers' codes.
[[nodiscard]] int32_t Path2AxisMergeProfiles(double tolerance, double width, int32_t sameOrientationOnly,
                                             TRACELISTNODE_t** list);
// *result (null first) = the outline of two closed traces that cross: both
// cut at their crossings, the pieces inside either left out, the rest chained
// into closed traces within 1e-6. Traces that do not cross: an empty result,
// 0. The pointer is not read. -9 null trace or result; -1 an open trace or no
// piece left; the callees' codes.
[[nodiscard]] int32_t Path2AxisUniteOverlappingProfiles(const void* unused, const TRACE_t* a, const TRACE_t* b,
                                                        TRACELISTNODE_t** result);
// *result (null first) = one loop round a, across to b at their nearest
// points, round b and back (b taken in a's orientation), both made
// polylines at tolerance and opened 2 x tolerance at the crossing. 0; -9 null
// trace or result; -1 when they lie farther apart than width or one has no
// orientation; the callees' codes.
[[nodiscard]] int32_t Path2AxisJoinNearProfiles(double tolerance, double width, const TRACE_t* a, const TRACE_t* b,
                                                TRACE_t** result);

// The fixture clearance: "ZELBRIK_FIXTURE_CLEARANCE" read on every call as a
// number in the C locale; unset, not wholly a number, or not finite gives 0.
double Path2AxisFixtureClearance();

// Lateral passes of the region driver: n = ceiling(width / step), stepover
// width / n (0 when n is 0), count n + 1 when the stepover is above 1e-14,
// else n; a step at most 1e-14 gives stepover 0 and count 0. 0; -2 null
// output; -61 a value not finite or a count above 100,000.
[[nodiscard]] int32_t Path2AxisProfileLateralPasses(double width, double step, double* stepover, int32_t* count);

// Lateral passes of one level of the feature driver. With joinFinish (the
// finish joins the roughing on the levels above the last) the rough and
// finish widths are cut at the rough step rounded to fit the rough width:
// k = ceiling(Wr / sr), g = Wr / k, n = ceiling((Wr + Wf) / g), s = (Wr +
// Wf) / n, no finish passes. Otherwise n = ceiling(Wr / sr), s = Wr / n, nf =
// ceiling(Wf / sf), f = Wf / nf. A step of 0 or a count of 0 gives no
// passes and a step of 0 (never 0/0); each count grows by one for its first
// pass when its step is not 0. 0; -2 null output; -61 a value not finite or a
// count above 100,000.
struct PROFILELATERAL_t {
  double roughStep;     // s
  int32_t roughCount;   // n
  double finishStep;    // f
  int32_t finishCount;  // nf
};
[[nodiscard]] int32_t Path2AxisFeatureLateralPasses(int32_t joinFinish, double roughWidth, double roughStep,
                                                    double finishWidth, double finishStep,
                                                    PROFILELATERAL_t* lateral);
