// Drilling paths: the toolpath of a hole-making operation (drilling,
// tapping, boring, back boring), the points at which holes are drilled and
// the orders they are drilled in (rows, or nearest neighbour from a corner).
#pragma once

#include <cstdint>

#include "array.h"
#include "cls.h"
#include "machiningfeature.h"
#include "mathutil.h"
#include "mopparams.h"
#include "progressmonitor.h"
#include "trace.h"

struct STOCK_t;
struct GEOM_t;
struct CVGEOM_t;
struct TOOL_t;
struct FEEDPARAMS_t;
class CMachHoleFeature;
class CMopMachFeatures;

// One hole position with its ordering values (elements of an ARRAY_t).
struct DRILLPOINT_t {
  POINT3_t position;  // top of the hole, where the cycle starts
  POINT3_t foot;      // foot on the row line (DPathOrderRows)
  double row;         // row coordinate; DBL_MAX until DPathOrderRows sets it
  double along;       // coordinate along the row direction; DBL_MAX until then
  int32_t mark;       // 0; -1 once the nearest-neighbour order has taken it
  FEATUREPLACEMENT_t* placement;  // hole placement it comes from; null for curve points
};

// How the points are ordered (part of the hole parameters).
struct DRILLORDER_t {
  double rowAngle;  // direction of the rows, degrees from the X axis
  // 0: rows counted from the rightmost (seen along the direction); 1: from
  // the leftmost; other: by signed distance from the line through the origin.
  int32_t rowStart;
  int32_t oneWay;       // 0: every second row reversed; other: all one way
  int32_t orderMethod;  // 1 rows, 2 nearest neighbour, other: as collected
  // Box corner the nearest-neighbour order starts at: 0 lower left, 1 lower
  // right, 2 upper left, 3 upper right (any other: lower left).
  int32_t startCorner;
};

// The point nearest in XY to the corner of the points' XY box (lowest index
// on equal distances): its position and index (either output may be null).
// 0; -1 for a null or empty array (outputs untouched).
[[nodiscard]] int32_t DPathStartPoint(int32_t startCorner, const ARRAY_t* points, POINT3_t* point, int32_t* index);
// Replaces *points by a new array in nearest-neighbour order from the start
// corner: each next point is the untaken one nearest in XY to the last, the
// lowest index winning equal distances. An empty or null array stays. 0; -2
// for a null order or address; -7 (the array then unchanged).
[[nodiscard]] int32_t DPathOrderNearest(const DRILLORDER_t* order, ARRAY_t** points);
// Sets foot, row and along of every point and orders them in place in rows
// (ascending row, points within 5 x TOL_CHORD of a row's first one forming
// the row, each row by ascending along, every second row reversed unless
// one way). 0; -2 for a null order or array; -7.
[[nodiscard]] int32_t DPathOrderRows(const DRILLORDER_t* order, ARRAY_t* points);
// Comparison of two DRILLPOINT_t by row, then along, values within 5 x
// TOL_CHORD counting as equal. It orders no sort reliably (equality within a
// tolerance does not carry over), so the row order does not sort by it.
int DPathCompareRows(const void* a, const void* b);

// ---- The toolpath of a hole-making operation -----------------------------

// DPathDrilling: the depth of the hole parameters (with the drill point or
// the countersink) is not above 0.
inline constexpr int32_t DPATH_ERR_NO_DEPTH = -39;

// Writes the toolpath of a hole-making operation to the end of toolpath:
// the holes from the hole curves, or from the hole features of the links
// when there are any (one point a placement), in the order of the hole
// parameters; per hole the transfer moves, one CYCLE record (opTypes 100,
// 110, 120, 130) with its expanded motion, a GOTO with flags 2 and the text
// "CYCLE" "OFF"; then a transfer to the clearance plane. Transfers run at the
// clearance plane, or with transfer mode 1 skim over the part (over the hole
// curves without a part; at the clearance plane without either).
// stock, part, curves, feeds and links may be null. 0; -2 (not reported) for
// null hole or clearance parameters or toolpath, no curves and no links, no
// part and no curves, no tool; -2 for dwell mode 3 without a spindle speed;
// -39 (not reported) for a depth not above 0; -1 for a hole point without a
// hole placement; -20 on a cancel; the callees' codes. On any failure the
// whole toolpath is emptied (ClsClear), the records from before the call
// included. Ends the progress report (ProgressFinish) in every case.
[[nodiscard]] int32_t DPathDrilling(CProgressMonitor* monitor, const STOCK_t* stock, GEOM_t* part,
                                    const CVGEOM_t* curves, const TOOL_t* tool, const FEEDPARAMS_t* feeds,
                                    TRACELISTNODE_t* holeCurves, const CMopMachFeatures* links,
                                    const HOLEPARAMS_t* hole, const HOLECYCLE_t* cycle,
                                    const CLEARANCEPARAMS_t* clearance, CLS_t* toolpath);

// The tip angle in degrees: a drill's tip angle, twice a mill's taper
// angle; 180 for an angle within 1e-14 of 0, a null tool and other kinds.
double DPathToolTipAngle(const TOOL_t* tool);
// Adds the length of the tool's point to *depth: radius / tan(tip angle / 2)
// when that tangent is above 1e-14 (the radius of a drill, a mill, a turning
// insert's nose or a specific tool). Nothing for a null tool or depth.
void DPathAddDrillPoint(double* depth, const TOOL_t* tool);
// A new array of DRILLPOINT_t into *out, one a curve in order: the centre of
// a curve that is one arc or circle, the XY centroid (at the start's z) of a
// curve closed in XY, else the start point; with skipCoincident a point
// within 1e-14 of one already taken is dropped. 0 with *out null for an
// empty list; -2 for a null out; -7; the codes of the curve measures.
[[nodiscard]] int32_t DPathPointsFromCurves(bool skipCoincident, const TRACELISTNODE_t* curves, ARRAY_t** out);
// Appends one point a placement of the hole, in order: its axis point at
// topOffset above the top, mapped into the frame when given (d . X, d . Y,
// d . Z with d = point - frame origin), the placement kept. 0; -1 for a null
// hole or array or a hole without placements; -7.
[[nodiscard]] int32_t DPathAddHolePoints(const CMachHoleFeature* hole, const FRAME_t* frame, double topOffset,
                                         ARRAY_t* points);
// A new array into *out with DPathAddHolePoints of every linked hole feature
// of the primary list, with the link's frame; other links are skipped. 0;
// -2 for null arguments; -7; the codes of DPathAddHolePoints (nothing handed
// out).
[[nodiscard]] int32_t DPathHolePointsFromFeatures(const CMopMachFeatures* links, double topOffset, ARRAY_t** out);
// *out = walls one unit deep under the hole curves (a curve without length
// becomes a circle of the radius about its centroid), made into a new part
// geometry; null when no curve gives a wall. 0; -2 for a null list or out or
// |radius| <= 1e-14; the builders' codes.
[[nodiscard]] int32_t DPathHoleCylinders(const TRACELISTNODE_t* curves, double radius, GEOM_t** out);
// The depth of the hole a point was taken from: the parameters' depth when
// useParamDepth (-2 without parameters), else the hole's depth; with
// parameters the drill point is added when addDrillPoint is set, and opType
// 100 with drill cycle 3 takes the countersink depth (of the hole's top
// chamfer when it has one). 0; -1 for a point without a hole placement; -2
// for a null point or out.
[[nodiscard]] int32_t DPathHoleDepth(const DRILLPOINT_t* point, const TOOL_t* tool, const HOLEPARAMS_t* params,
                                     bool useParamDepth, double* depth);
