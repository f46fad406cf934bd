// The tool against an edge: a cutting tool held vertically over a query
// point dropped onto one line segment a-b (a mesh edge), the edge test of
// the drop-cutter, with the single-shape tests it dispatches to.
//
// Only x and y of the query place the tool; the tool axis is the vertical
// line through it. The ends are copied on entry, so outputs may share
// storage with the inputs and the caller's points never change. Outputs: the
// contact point on the edge (written only on a contact), the tip (always at
// the query's x and y, z TPOS_NO_CONTACT_Z without a contact) and the
// contact kind: 0 none, 1 the end a, 2 the end b, 3 a point inside the edge.
// A parameter s along the edge (0 at a, 1 at b) lies inside it when
// -1e-14 < s < 1.00000000000001. Every shape rests on the upper end of a
// vertical edge when that end lies within its reach.
// The tests are closed-form or a short search, keep no state, allocate
// nothing and return 0; -2 for a null argument.
#pragma once

#include <cstdint>

#include "mathutil.h"
#include "mtool.h"

// The whole tool by type: 1 flat, 2 ball, 3 corner radius, 4 spherical
// bottom; 5 and 14 a flat tip, 6 a ball, 7 a corner of cornerOuterRadius,
// then the cone, which replaces the first result only when strictly higher;
// 13 the cone alone; other types no cutter contact. A shank wider than the
// cutter is tested as a flat disc at shoulderLength and wins when the cutter
// found nothing or when higher by more than 1e-14 (*shank 1).
[[nodiscard]] int32_t TPosDropToEdge(const POINT3_t* query, const MILLTOOL_t* tool, const POINT3_t* a,
                                     const POINT3_t* b, POINT3_t* contact, POINT3_t* tip, int32_t* kind,
                                     int32_t* shank);
// The same on copies of the ends.
[[nodiscard]] int32_t TPosDropToEdgeCopy(const POINT3_t* query, const MILLTOOL_t* tool, const POINT3_t* a,
                                         const POINT3_t* b, POINT3_t* contact, POINT3_t* tip, int32_t* kind,
                                         int32_t* shank);

// A flat disc of the radius at the tip: the highest point of the edge within it.
[[nodiscard]] int32_t TPosFlatOnEdge(const POINT3_t* query, double radius, const POINT3_t* a, const POINT3_t* b,
                                     POINT3_t* contact, POINT3_t* tip, int32_t* kind);
// A ball of the radius whose lowest point is the tip.
[[nodiscard]] int32_t TPosBallOnEdge(const POINT3_t* query, double radius, const POINT3_t* a, const POINT3_t* b,
                                     POINT3_t* contact, POINT3_t* tip, int32_t* kind);
// The same for a caller whose points and outputs are its own (none null,
// none shared): no argument checks, the ball's test inline.
[[nodiscard]] int32_t TPosBallOnOwnEdge(const POINT3_t& query, double radius, const POINT3_t& a, const POINT3_t& b,
                                        POINT3_t* contact, POINT3_t* tip, int32_t* kind);
// A corner-radius end: a flat bottom of radius - cornerRadius and the torus
// of the corner around it.
[[nodiscard]] int32_t TPosCornerOnEdge(const POINT3_t* query, double radius, double cornerRadius, const POINT3_t* a,
                                       const POINT3_t* b, POINT3_t* contact, POINT3_t* tip, int32_t* kind);
// The cone of a tapered tool, exactly: the highest tip over the edge's points
// that its side (taperBaseRadius at cornerTopHeight up to fluteTopRadius at
// fluteLength) reaches, from the side's tangency with the line, its top and
// bottom circles and the ends. Nothing for an untapered tool.
[[nodiscard]] int32_t TPosConeOnEdge(const POINT3_t* query, const MILLTOOL_t* tool, const POINT3_t* a,
                                     const POINT3_t* b, POINT3_t* contact, POINT3_t* tip, int32_t* kind);
// Type 4: a sphere of sphereRadius whose lowest point is the tip, out to the
// plan distance where it meets the outer part; beyond it the outer part
// (corner radius outerCornerRadius, or a flat end when that is 0) of radius
// `radius`, lifted by `lift`.
[[nodiscard]] int32_t TPosSphereBottomOnEdge(const POINT3_t* query, double radius, double sphereRadius,
                                             double outerCornerRadius, double lift, const POINT3_t* a,
                                             const POINT3_t* b, POINT3_t* contact, POINT3_t* tip, int32_t* kind);
// Where the horizontal circle of the radius around the query meets the
// unbounded line a-b in plan: the higher (or lower) of the two points, the
// tip at its height and found 1; on a tie the point nearer a's side of the
// chord. found 0 (tip z TPOS_NO_CONTACT_Z) when the circle misses the line or
// the line is vertical.
[[nodiscard]] int32_t TPosCircleOnLineHigh(const POINT3_t* query, double radius, const POINT3_t* a, const POINT3_t* b,
                                           POINT3_t* point, POINT3_t* tip, int32_t* found);
[[nodiscard]] int32_t TPosCircleOnLineLow(const POINT3_t* query, double radius, const POINT3_t* a, const POINT3_t* b,
                                          POINT3_t* point, POINT3_t* tip, int32_t* found);

// The corner-radius end against the unbounded line a-b: the exact highest
// tip within 1e-9, never above it, found by a bracketing search in passes of
// five samples along the line. touched 1 only when the contact lies on the
// segment (parameter in (-1e-14, 1.00000000000001]); else touched 0 and the
// tip at TPOS_NO_CONTACT_Z.
[[nodiscard]] int32_t TPosCornerOnLine(const POINT3_t* query, double radius, double cornerRadius, const POINT3_t* a,
                                       const POINT3_t* b, POINT3_t* contact, POINT3_t* tip, int32_t* touched);
// The same, also giving the number of sampling passes it took.
[[nodiscard]] int32_t TPosCornerOnLinePasses(const POINT3_t* query, double radius, double cornerRadius,
                                             const POINT3_t* a, const POINT3_t* b, POINT3_t* contact, POINT3_t* tip,
                                             int32_t* touched, int32_t* passes);

// Not called by the drop-cutter:
// The cone sampled at 100 points from the higher end towards the lower one
// (the lower end not sampled), each with TPosVertexCone; nothing for an edge
// shorter than 1e-14.
[[nodiscard]] int32_t TPosConeOnEdgeSampled(const POINT3_t* query, const MILLTOOL_t* tool, const POINT3_t* a,
                                            const POINT3_t* b, POINT3_t* contact, POINT3_t* tip, int32_t* kind);
// The corner torus against the line through the planes that hold the line
// (TPosTorusOnPlane on each): the lowest tip over them, found by a search
// over the planes' tilt of at most 5000 steps, converged when the contacts
// brought onto the line (TPosProjectOnLine) move by at most 1e-6, else
// accepted when the last move is at most 1e-4; either way touched only for a
// parameter in (1e-14, 0.99999999999999). A horizontal line is solved from
// its plan distance.
[[nodiscard]] int32_t TPosCornerOnLineByPlanes(const POINT3_t* query, double radius, double cornerRadius,
                                               const POINT3_t* a, const POINT3_t* b, POINT3_t* contact, POINT3_t* tip,
                                               int32_t* touched);
// A point of the line near the corner's contact, where a search may start:
// where the circle halfway across the corner meets the line in plan (the
// higher point), else the plan foot of the query on the line; *t its parameter.
[[nodiscard]] int32_t TPosCornerOnLineStart(const POINT3_t* query, double radius, double cornerRadius,
                                            const POINT3_t* a, const POINT3_t* b, POINT3_t* start, double* t);
// The point of the unbounded line a-b nearest p in space, and its parameter.
[[nodiscard]] int32_t TPosProjectOnLine(const POINT3_t* p, const POINT3_t* a, const POINT3_t* b, POINT3_t* foot,
                                        double* t);
// A cone frustum of bottomRadius at the tip widening to topRadius at
// `height` (its bottom disc included) against the segment, exactly.
[[nodiscard]] int32_t TPosFrustumOnLine(const POINT3_t* query, double bottomRadius, double topRadius, double height,
                                        const POINT3_t* a, const POINT3_t* b, POINT3_t* contact, POINT3_t* tip,
                                        int32_t* kind);
