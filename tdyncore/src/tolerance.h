// The kernel's fixed tolerances, named by what they measure. The adjustable
// table (MathSetTolerance with TOL_POINT, TOL_CHORD ...) is in mathutil.h.
//
// Lengths and areas are in the unit of length of the data (mm or inch), so
// they depend on it: the same value is a 25.4 times finer tolerance on a part
// in mm than on one in inch. Dot products, cosines, angles and curve
// parameters are pure numbers and do not.
#pragma once

// The numerical zero: a length, coordinate difference, parameter, angle or
// dot product this small counts as none. It lies at the rounding noise of
// doubles near 1, far below what any unit of length resolves.
inline constexpr double EPS_ZERO = 1e-14;

// Lengths: distances, gaps and heights (depend on the unit of length).
// Stored coordinates that differ by rounding only.
inline constexpr double EPS_LENGTH_ROUNDING = 1e-12;
// Ends of the pieces of one computation meet within this.
inline constexpr double EPS_LENGTH_JOIN = 1e-9;
// Ends of curves that should close: composite curves, offset chains.
inline constexpr double EPS_LENGTH_GAP = 1e-7;
// Points, ends and heights within this are one.
inline constexpr double EPS_LENGTH_POINT = 1e-6;
// Segments, steps and pieces shorter than this are too short to use.
inline constexpr double EPS_LENGTH_SHORTEST = 1e-6;

// Areas (depend on the square of the unit of length).
// A signed area this small gives a closed trace no orientation.
inline constexpr double EPS_AREA_ORIENTATION = 1e-12;
// Sub-areas may exceed their whole by this (point in triangle).
inline constexpr double EPS_AREA_SLACK = 1e-6;

// Dot products, cosines and sines of unit vectors (pure numbers).
// A product within this of 0 counts as 0: perpendicular, straight on, flat.
inline constexpr double EPS_DOT_ZERO = 1e-6;
// Unit normals or directions that differ by this point the same way.
inline constexpr double EPS_DOT_SAME_DIRECTION = 5e-7;
// Cosines that agree to this are equal.
inline constexpr double EPS_COSINE_SAME = 1e-8;

// Angles in radians (pure numbers).
// Normals closer than this angle are parallel.
inline constexpr double EPS_ANGLE_PARALLEL = 1e-6;

// Parameters along a segment or curve (pure numbers).
// The parameter of an arc crossing that counts as 0.
inline constexpr double EPS_PARAM_ZERO = 1e-13;
// Knot intervals at or below this are repeated knots.
inline constexpr double EPS_PARAM_KNOT = 1e-12;
// Parameters this close to 1 lie at the end of their segment.
inline constexpr double EPS_PARAM_SEGMENT_END = 1e-9;
// A crossing is accepted this far outside its segment's 0..1.
inline constexpr double EPS_PARAM_ACCEPT = 1e-6;

// Tool projection along segments (lengths unless said).
// Two horizontal faces whose contacts differ by more than this in Z form a
// step that the projector brackets like a concave crease.
inline constexpr double EPS_LENGTH_FLAT_STEP = 1e-3;
// Segments shorter than this gather their offset items along a stand-in of
// this length through their midpoint: the slicing of offsets needs length.
inline constexpr double EPS_LENGTH_GATHER = 1e-4;
// Unit normals with Z above this are horizontal faces (a pure number).
inline constexpr double EPS_DOT_HORIZONTAL_FACE = 0.999999;
// Contact normals whose dot product exceeds this lie on one smooth face as
// far as crease bracketing goes (a pure number).
inline constexpr double EPS_DOT_SAME_FACE = 0.95;
// Contact normals whose dot product falls below this make the refinement
// split (a pure number).
inline constexpr double EPS_DOT_REFINE_NORMALS = 0.98;
