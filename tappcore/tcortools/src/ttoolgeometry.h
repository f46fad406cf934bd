// Turning-insert outlines: the polygon of each insert code, the outline of
// a tool built from it, and the holder outline drawn around an insert.
//
// Outlines lie in the XY plane (Z = 0), vertices with flags 0 unless said.
// A polygon starts at its tip, (0, 0) unless the code says otherwise, runs
// through the code's vertices and closes on its first vertex. Angles are in
// degrees; c(a) = (cos a, sin a), rho = rotation, r = noseRadius.
#pragma once

#include <cstdint>

#include "ttool.h"

// The tool's outline and polyline for its current parameters at the chord
// tolerance, and its reference point. Codes 32 to 45 with r > 1e-6 have the
// convex corners of their polygon rolled to radius r (concave corners stay
// sharp) and take the reference point where the inward offset by r starts;
// with r <= 1e-6 they keep their polygon and the reference (0, 0). Code 31
// takes (0, r); 42, 46 and 47 (0, r); 43 by referenceSide (r, r), (W/2, r),
// (W - r, r); 48 (0, 0). The outline is turned counter-clockwise and
// tessellated into the polyline. The old traces are freed only on success;
// on failure the tool is left as it was.
// 0; -2 null tool or a parameter the code's formulas cannot take (see the
// builders); -33 tolerance below 1e-6; -9 an unknown insert code; -1 a
// circle of r < 1e-14, or a nose radius that leaves nothing of the insert
// (told before any offsetting when the polygon is narrower than 2r in some
// direction); -7; the offset's codes. The rounding's work depends on the
// polygon's shape, not on its size or r.
[[nodiscard]] int32_t TToolBuildGeometry(double tolerance, TURNTOOL_t* tool);

// ---- Polygons before nose rounding ------------------------------------------------
// Each hands out a new closed trace: 0; -2 where said; -7; the trace
// services' codes. Nothing is handed out on failure.

// 31: the full circle of radius r about (0, r) from the +X direction, its
// arcs turned into lines at the tolerance. -1 for r < 1e-14.
[[nodiscard]] int32_t TToolBuildRound(const TURNTOOL_t* tool, double tolerance, TRACE_t** polygon);
// 32: with a = insertAngle, d = icSize: (d / sin a) c(rho), (d / sin(a/2))
// c(rho + a/2), (d / sin a) c(rho + a). -2 when sin a or sin(a/2) vanishes.
[[nodiscard]] int32_t TToolBuildRhombic(const TURNTOOL_t* tool, double tolerance, TRACE_t** polygon);
// 33: s = icSize·sqrt(3) (the side): s c(rho), s c(rho + 60).
[[nodiscard]] int32_t TToolBuildTriangular(const TURNTOOL_t* tool, double tolerance, TRACE_t** polygon);
// 34: h = (a - 60) / 2, k = tan h, e = tan 30, l = (d/2) k / (e + k),
// f = l / sin h, b = d / (e + k): f c(rho), b c(rho + h), (sqrt(3) b / 2 + l)
// c(rho + h + 30), b c(rho + h + 60), f c(rho + a). -2 when sin h, cos h or
// e + k vanishes (a = 60, 240 or 0).
[[nodiscard]] int32_t TToolBuildTrigon(const TURNTOOL_t* tool, double tolerance, TRACE_t** polygon);
// 35: a = length: a c(rho), sqrt(2) a c(rho + 45), a c(rho + 90).
[[nodiscard]] int32_t TToolBuildSquare(const TURNTOOL_t* tool, double tolerance, TRACE_t** polygon);
// 36: A = length, B = width: A c(rho), sqrt(A² + B²) c(rho + atan(B / A)),
// B c(rho + 90).
[[nodiscard]] int32_t TToolBuildOblong(const TURNTOOL_t* tool, double tolerance, TRACE_t** polygon);
// 37: g = insertAngle, q = B sin g, p = atan(q / (B cos g + A)): A c(rho),
// (q / sin p) c(rho + p), B c(rho + g). -2 when sin p vanishes.
[[nodiscard]] int32_t TToolBuildParallelogram(const TURNTOOL_t* tool, double tolerance, TRACE_t** polygon);
// 41: W = grooveWidth, h = (W/2) / tan(insertAngle / 2), L = max(2h, length):
// (W/2, h), (W/2, L - h), (0, L), (-W/2, L - h), (-W/2, h). -2 when the half
// angle's tangent vanishes or is infinite.
[[nodiscard]] int32_t TToolBuildPointedBar(const TURNTOOL_t* tool, double tolerance, TRACE_t** polygon);
// 42: as 41 with W = width.
[[nodiscard]] int32_t TToolBuildPointedBar2(const TURNTOOL_t* tool, double tolerance, TRACE_t** polygon);
// 43: W = grooveWidth, H1 = grooveDepth, X2 = width, H2 = length: (W, 0),
// (W, H1), (X2, H1), (X2, H2), (0, H2).
[[nodiscard]] int32_t TToolBuildGroove(const TURNTOOL_t* tool, double tolerance, TRACE_t** polygon);
// 44: as 43 from and back to (0, W tan frontAngle), moved by (-W, 0). -2
// when frontAngle makes the tangent infinite.
[[nodiscard]] int32_t TToolBuildAngledGroove(const TURNTOOL_t* tool, double tolerance, TRACE_t** polygon);
// 45: e = threadHeight, f = e tan(insertAngle / 2), from and back to (0, e):
// (W/2 - f, e), (W/2, 0), (W/2 + f, e), (W, e), (W, H1), (X2, H1), (X2, H2),
// (0, H2), moved by (-W/2, 0). -2 when the half angle's tangent is infinite.
[[nodiscard]] int32_t TToolBuildThread(const TURNTOOL_t* tool, double tolerance, TRACE_t** polygon);
// 46, 47: f = r + sqrt(r² - W²/4), from and back to (-W/2, f): (0, 0) as an
// arc interior vertex, (W/2, f), (W/2, H1), (X2 - W/2, H1), (X2 - W/2, H2),
// (-W/2, H2); the arc turned into lines at the tolerance. -2 when W > 2r
// (no arc of radius r spans the groove).
[[nodiscard]] int32_t TToolBuildFullRadius(const TURNTOOL_t* tool, double tolerance, TRACE_t** polygon);
// 48: W = width, H = length: (W, 0), (W, H), (0, H), moved by (-W/2, 0) for
// referenceSide 1 or (-W, 0) for 2.
[[nodiscard]] int32_t TToolBuildPlainRectangle(const TURNTOOL_t* tool, double tolerance, TRACE_t** polygon);

// ---- Holder outline -----------------------------------------------------------------

// Clears ring (a trace) and fills it with the holder outline drawn around
// the insert outline for the reference mode (0, 1, 2; other modes leave it
// empty), from the outline's box (w its X size). Codes 41 to 48 get a
// rectangle 2w by 3·(Y size) on a base line (mode 0, 2) or hanging from a
// corner (mode 1); the others a holder arm along rotation (45 when 0) and
// 90 - holderAngle (135 when holderAngle is 0). Mode 1 outlines are turned
// counter-clockwise. 0; -2 null tool, outline or ring, or a ring whose
// elements are not trace vertices; -7 (the ring is left empty).
[[nodiscard]] int32_t TToolBuildHolderOutline(int32_t mode, const TURNTOOL_t* tool, const TRACE_t* insertOutline,
                                              TRACE_t* ring);
