// B-rep shells of simple solids: a box, a capped cone, a capped cylinder, a
// sphere, a torus, one plane quadrilateral, a shell round a given surface,
// and prisms swept from planar curves along a vector. Every shell has an
// allocation stack of its own that holds the NLib storage of its surfaces
// and curves. Untrimmed faces get their natural loop, which leaves them
// trimmed faces (ShellFaceAddLoop clears the natural flag). Caps come from
// the planar-region path, which works in the XY plane: the axis of a capped
// cone or cylinder is expected along Z.
//
// Results: 0 or a negative code, failures reported; the new shell comes back
// through the last argument, cleared first, and nothing is kept on failure.
#pragma once

#include <cstdint>

#include "box.h"
#include "mathutil.h"
#include "nlibinterface.h"
#include "ring.h"
#include "topoedit.h"

// Six bilinear plane faces, normals outward, merged at 1e-6: x and y widened
// by their margins on both sides, z from the smaller z (no margin) to the
// larger plus the z margin. -2 null argument; the codes of the steps.
[[nodiscard]] int32_t NLIBShellBox(const BOX_t* box, const POINT3_t* margin, SHELL_t** shell);
// The cone's side face and a cap over its base circle (reversed, added at
// 10 × tolerance). -2 null argument, radius or height below 1e-14.
[[nodiscard]] int32_t NLIBShellConeCapped(double tolerance, const POINT3_t* origin, const POINT3_t* xDirection,
                                          const POINT3_t* axis, double radius, double height, double halfAngle,
                                          SHELL_t** shell);
// The cylinder's side face, the bottom cap (reversed) and the top cap at the
// origin's z plus the height. -2 as above.
[[nodiscard]] int32_t NLIBShellCylinderCapped(double tolerance, const POINT3_t* origin, const POINT3_t* xDirection,
                                              const POINT3_t* axis, double radius, double height, SHELL_t** shell);
// One face on the full sphere. -2 null argument or radius below 1e-14.
[[nodiscard]] int32_t NLIBShellSphere(const POINT3_t* centre, double radius, SHELL_t** shell);
// One face on the full torus. -2 null argument or a radius below 1e-14.
[[nodiscard]] int32_t NLIBShellTorus(const POINT3_t* centre, const POINT3_t* axis, double majorRadius,
                                     double minorRadius, SHELL_t** shell);
// One face on the bilinear patch through the first four corners (cyclic
// order). -2 null argument.
[[nodiscard]] int32_t NLIBShellPlanarQuad(const POINT3_t* corners, SHELL_t** shell);
// A shell with the given stack (its own from then on) and one face on the
// surface, which the shell takes over (*surface cleared). -2 null stack,
// surface or out. On failure the surface and the stack stay the caller's.
[[nodiscard]] int32_t NLIBShellFromSurface(NLIBSTACK_t* stack, NURBSSURFACE_t** surface, SHELL_t** shell);
// The prism of one planar region of curves (NURBSCURVE_t pointers: the
// outer boundary first, then its islands) swept along the vector: one side
// face per curve (a tabulated cylinder), a reversed bottom cap and a top cap
// moved by the vector for every region of the curves. Curves without a
// stroked polyline are stroked at the tolerance and keep it; the first curve
// is turned counter-clockwise, the others clockwise (seen along the vector).
// -2 null ring, vector or out; the codes of the steps.
[[nodiscard]] int32_t NLIBExtrudeCurveGroup(double tolerance, RING_t* curves, const POINT3_t* vector,
                                            SHELL_t** shell);
// The curves grouped into regions (an outermost curve with the curves inside
// it) and each group extruded; the shells appended to a new ring in *shells.
// -2 null argument; the first failure (nothing kept).
[[nodiscard]] int32_t NLIBExtrudeCurves(double tolerance, RING_t* curves, const POINT3_t* vector, RING_t** shells);
