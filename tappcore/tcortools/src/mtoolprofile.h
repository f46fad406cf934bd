// Mill tool profiles: the outline of a mill tool as traces, built whenever
// its geometry is set (mtool.h).
//
// The outline is the right half of the tool's section in the plane y = 0:
// height above the tip along +Z, radius along -X, the tip centre at the
// origin. It starts at the top centre (0, 0, L), runs out across the top,
// down the outside and ends at the tip centre (a user profile runs from its
// upper end down to its lower end, which is the origin). Every vertex
// carries in vector A the outward direction of the outline there; a corner
// is written twice at one position, first with the normal of the piece that
// ends there, then with that of the piece that starts there. Flags:
// TRACEVTX_ARC_INTERIOR on the interior vertex of a three-point arc,
// TRACEVTX_FLUTE_TOP on the vertex that ends the section above the cutting
// part (and on the tip corner of the concave shape).
//
// Sizes taken from the tool: L = overallLength, Ls = min(L, shoulderLength),
// Lf = min(Ls, fluteLength), Rs = shankDiameter / 2.
#pragma once

#include <cstdint>

#include "mtool.h"

// Builds tool->exactProfile (the outline with its arcs; for type 12 the
// user's curve oriented to run upwards) and tool->profile (arcs replaced by
// lines within the chord tolerance) for the tool's type, overwriting both
// pointers without freeing them. Types 0, 4 and above 15, and type 12
// without a user curve, build nothing and leave both. 0; -1 a dovetail whose
// top radius is below 1e-14, or a user curve that is not planar; -9 no user
// curve; -19 a closed user curve; -7; the codes of the trace services. On
// failure nothing is handed out.
[[nodiscard]] int32_t MToolBuildProfile(double tolerance, const TRACE_t* userCurve, MILLTOOL_t* tool);

// Radius at the top of a dovetail's flutes: with t = tan θ, R - Lf / t, plus
// ρ (1 + cos θ) / sin θ when the corner radius ρ is 1e-6 or more.
double MToolDovetailTopRadius(double cornerRadius, double radius, double fluteLength, double taperAngle);
