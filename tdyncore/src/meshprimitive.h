// Builders of simple meshes: floors and blocks for stock, parting planes,
// quads and single triangles, discs, cylinders and cone frustums, walls swept
// from a polyline, surfaces of revolution. Each makes a mesh under a fixed
// name, adds separate triangles and welds them (1e-6 unless said otherwise).
// On failure nothing is handed out and *out is left as it was.
#pragma once

#include <cstdint>

#include "box.h"
#include "mesh.h"
#include "trace.h"

inline constexpr char16_t MESH_NAME_STOCK[] = u"Stock Mesh";
inline constexpr char16_t MESH_NAME_PARTING_PLANE[] = u"Parting Plane Mesh";
inline constexpr char16_t MESH_NAME_DISC[] = u"Circluar";
inline constexpr char16_t MESH_NAME_CYLINDER[] = u"Cylinder Stock Mesh";
inline constexpr char16_t MESH_NAME_FRUSTUM[] = u"Mesh";
inline constexpr char16_t MESH_NAME_EXTRUSION[] = u"ExtrusionMesh";
inline constexpr char16_t MESH_NAME_REVOLVED[] = u"Revolved";
// Weld tolerance of the builders (a length).
inline constexpr double MESH_PRIMITIVE_WELD = 1e-6;

// The floor under the box widened by dx and dy on both sides, at its lowest
// z, facing +Z. 0; -2 null box or out.
[[nodiscard]] int32_t MeshCreateBoxBottom(const BOX_t* box, double dx, double dy, MESH_t** out);
// The block over the box widened by dx and dy on both sides and raised by dz
// at the top only: twelve outward triangles. 0; -2 null box or out.
[[nodiscard]] int32_t MeshCreateBox(const BOX_t* box, double dx, double dy, double dz, MESH_t** out);
// The box's XY rectangle at mid height, facing +Z. 0; -2 null box or out.
[[nodiscard]] int32_t MeshCreatePartingPlane(const BOX_t* box, MESH_t** out);
// Two triangles (P0, P1, P2) and (P2, P3, P4) of a closed four-corner
// polygon (P4 = P0). 0; -2 null points or out.
[[nodiscard]] int32_t MeshCreateQuad(const POINT3_t points[5], MESH_t** out);
// One triangle of nine doubles with the given normal, welded at 1e-14. 0; -2
// null corners, normal or out.
[[nodiscard]] int32_t MeshCreateTriangle(const double corners[9], const POINT3_t* normal, MESH_t** out);
// A flat fan of radius r about centre facing +Z, its chords within the
// tolerance. 0; -2 null centre or out, tolerance 0 or less; -1 tolerance
// above the radius.
[[nodiscard]] int32_t MeshCreateDisc(double chordTolerance, const POINT3_t* centre, double radius, MESH_t** out);
// The wall of the cylinder of radius r from base centre C along the unit axis
// by height h (with both caps when caps is non-zero), its circle starting in
// the start direction. 0; -2 null argument; errors of the circle and
// polyline builders.
[[nodiscard]] int32_t MeshCreateCylinder(const POINT3_t* base, const POINT3_t* startDirection, const POINT3_t* axis,
                                         double height, double radius, MESH_t** out, int32_t caps,
                                         double chordTolerance);
// Cone frustums from the circle of radius r0 at base to radius r1 at top
// (or at base + h axis).
[[nodiscard]] int32_t MeshCreateFrustum(const POINT3_t* base, const POINT3_t* top, const POINT3_t* startDirection,
                                        const POINT3_t* axis, double baseRadius, double topRadius, MESH_t** out,
                                        int32_t caps, double chordTolerance);
[[nodiscard]] int32_t MeshCreateFrustumAlongAxis(const POINT3_t* base, const POINT3_t* startDirection,
                                                 const POINT3_t* axis, double height, double baseRadius,
                                                 double topRadius, MESH_t** out, int32_t caps, double chordTolerance);
// The wall swept by a polyline trace along direction for length. *out is null
// first; an empty trace gives 0 without a mesh. 0; -2 null trace,
// direction or out.
[[nodiscard]] int32_t MeshCreateExtrusion(const TRACE_t* trace, const POINT3_t* direction, double length, MESH_t** out);
// The same wall from any trace, its arcs tessellated at the chord tolerance;
// a null trace gives 0 without a mesh. 0; -2 null direction or out.
[[nodiscard]] int32_t MeshCreateTraceWall(const TRACE_t* trace, const POINT3_t* direction, double length, MESH_t** out);
// The surface swept by the profile turning about the axis through origin
// from angle a to angle b (radians), oriented consistently; an open profile
// is extended to the axis. A null profile gives 0 without a mesh. 0; -2 null
// origin, axis or out, tolerance 0 or less; -1 tolerance above the largest
// radius.
[[nodiscard]] int32_t MeshCreateRevolved(double chordTolerance, const TRACE_t* profile, const POINT3_t* origin,
                                         const POINT3_t* axis, double a, double b, MESH_t** out);
