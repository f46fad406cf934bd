// Mill tool geometry queries: the tool's radius at a height above its tip,
// the width it cuts at a depth, its largest radius, whether the shank hides
// inside the cutter, and the height at which it reaches a radius.
//
// Common shapes answer by closed formulas without allocating; the shapes
// known only by their outline (types 9, 10, 11, 12 and 15) intersect the
// tool's profile trace with a horizontal line, which copies the profile and
// allocates on every call. A failed query leaves its output unchanged.
#pragma once

#include <algorithm>
#include <cstdint>

#include "mtool.h"

// The radius at a height above the tip. At or above the shoulder (height
// above 1e-6): the shank radius with shankOnly set, else the larger of it and
// the radius just below the shoulder. Below it by type. 0; -2 null tool or
// output, types 0, 4, 8 and above 15, a missing profile or a height at which
// the profile has no crossing; the trace services' codes.
[[nodiscard]] int32_t MToolGetRadiusAtHeight(const MILLTOOL_t* tool, double height, double* radius, int32_t shankOnly);
// The same for the tapered types 6, 7, 13 and 14 without the shoulder test.
// 0; -2 null tool or output, another type.
[[nodiscard]] int32_t MToolGetTaperRadiusAtHeight(const MILLTOOL_t* tool, double height, double* radius);
// allowance + the larger of the shank radius and the cutter's widest radius
// (fluteTopRadius when tapered, else radius); the allowance for a null tool.
// Inline: the slicing of every tip segment asks it (tahfinish_bench).
inline double MToolGetMaxRadius(double allowance, const MILLTOOL_t* tool) {
  if (tool == nullptr) return allowance;
  const double cutter = tool->taperAngle > 0 ? tool->fluteTopRadius : tool->radius;
  return allowance + std::max(tool->shankDiameter / 2, cutter);
}
// 1 when the shank diameter is at most twice the cutter's widest radius
// + 1e-6; 0 otherwise and for a null tool. Inline: every drop of the
// projector asks it, some several times (tahfinish_bench).
inline int32_t MToolIsShankWithinCutter(const MILLTOOL_t* tool) {
  if (tool == nullptr) return 0;
  const double cutter = tool->taperAngle != 0 ? tool->fluteTopRadius : tool->radius;
  return tool->shankDiameter <= 2 * cutter + 1e-6 ? 1 : 0;
}
// The radius the step-over rules use: radius when untapered, else the larger
// of radius and fluteTopRadius / 4 (radius / 4 for a negative taper); 0 for
// a null tool.
double MToolGetEffectiveRadius(const MILLTOOL_t* tool);
// Chord width 2·sqrt(r² - (r - depth)²) of the cutter circle, r = max(radius,
// the chord tolerance); 0 where the depth lies outside 0..2r. 0; -9 null tool;
// -2 null output.
[[nodiscard]] int32_t MToolGetBallWidthAtDepth(const MILLTOOL_t* tool, double depth, double* width);
// Width cut at a scallop depth by the tool's shape: types 1, 5, 14 0.999 of
// the diameter; 13 0.1 of the chord tolerance; ball and corner shapes their
// chord at the depth until it reaches the rounding, then 0.999 of the
// diameter (tapered 6 and 7 as the ball and corner they end in). Negative
// depths count as 0. Other types return 0 and leave the width. 0; -2 null
// tool or output.
[[nodiscard]] int32_t MToolGetCutWidthAtDepth(double depth, const MILLTOOL_t* tool, double* width);
// The same for a ball of the tool's radius, never below 0.1 of the chord
// tolerance. 0; -2 null tool or output.
[[nodiscard]] int32_t MToolGetBallCutWidthAtDepth(double depth, const MILLTOOL_t* tool, double* width);
// The height above the tip at which the tool reaches radius r (types 1 to 3,
// 5 to 7, 13, 14). 0; -2 null tool or output, another type.
[[nodiscard]] int32_t MToolGetHeightAtRadius(const MILLTOOL_t* tool, double r, double* height);
// Diameter at the top of the flutes of a tapered tool:
// 2·((sin θ·ρ + Lf - ρ)·tan θ + cos θ·ρ + tipRadius).
double MToolTaperTopDiameter(double tipRadius, double cornerRadius, double angle, double fluteLength);

// Debugging the profile intersection: when on, each intersection draws its
// line (colour 3) and profile (colour 4) through the debug drawing and
// appends them to the region files "line.mrg" and "trace.mrg" in the working
// folder. Off unless a caller turns it on.
void MToolSetProfileDebug(int32_t on);
