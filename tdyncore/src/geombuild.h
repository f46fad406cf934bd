// Whole part-geometry containers made from primitive meshes, meshes and
// traces derived from all of a container's meshes, and the container written
// as STL.
//
// The builders make a new container with one mesh into *out. On failure the
// mesh is freed; a container already made stays in *out for the caller.
#pragma once

#include <cstdint>
#include <cstdio>

#include "box.h"
#include "geom.h"
#include "mesh.h"
#include "nlibinterfacemesh.h"
#include "trace.h"
#include "tracenest.h"

// Extents (plus margins) of the box builders below this are refused (a length).
inline constexpr double GEOM_MIN_EXTENT = 1e-6;
// Open section traces whose ends lie this close are joined (a length).
inline constexpr double GEOM_SECTION_CHAIN = 0.001;
inline constexpr char16_t GEOM_MERGED_MESH_NAME[] = u"Merged Mesh";
// The marker of an extruded region runs between two solid corners at least
// this far apart (a length).
inline constexpr double GEOM_MARKER_MIN_SPAN = 1e-6;
// More than one region given where one is expected.
inline constexpr int32_t GEOM_ERR_TOO_MANY_REGIONS = -24;

// The floor under the box widened by the margins (MeshCreateBoxBottom). 0;
// -2 null box or out, or an extent plus its margin in X or Y below 1e-6;
// errors of MeshCreateBoxBottom, GeomCreate, GeomAddMesh.
[[nodiscard]] int32_t GeomCreateBoxBottom(const BOX_t* box, double dx, double dy, GEOM_t** out);
// The block over the box widened by the margins (MeshCreateBox). 0; -2 null
// box, margins or out, or an extent plus its margin below 1e-6; errors of
// the steps.
[[nodiscard]] int32_t GeomCreateBoxStock(const BOX_t* box, const POINT3_t* margins, GEOM_t** out);
// A cylinder (MeshCreateCylinder at the chord tolerance); kind
// GEOM_SOURCE_GENERATED. 0; errors of the steps.
[[nodiscard]] int32_t GeomCreateCylinderStock(const POINT3_t* base, const POINT3_t* startDirection,
                                              const POINT3_t* axis, double height, double radius, GEOM_t** out,
                                              int32_t caps);
// The box's parting plane (MeshCreatePartingPlane). 0; -2 null box or out,
// or an XY extent below 1e-6; errors of the steps.
[[nodiscard]] int32_t GeomCreatePartingPlane(const BOX_t* box, GEOM_t** out);
// The profile turned a full turn about the axis (MeshCreateRevolved); kind
// GEOM_SOURCE_GENERATED. A null profile gives an empty container. 0; errors
// of the steps.
[[nodiscard]] int32_t GeomCreateRevolved(double chordTolerance, const TRACE_t* profile, const POINT3_t* axisPoint,
                                         const POINT3_t* axisDirection, GEOM_t** out);
// The solid of planar regions (outer loops with islands, in the XY plane)
// between the plane of the box's top and zTarget: the regions' face mesh
// (NLIBMeshPlanarRegions at tolerance) facing +Z, its copy moved by
// d = (0, 0, zTarget - box maxZ) facing -Z (triangles turned where their
// winding disagrees), and one wall per open border of the face mesh swept
// along d. Regions inside islands are first moved to the top level of
// *nest, which stays changed. With merge non-zero the meshes are merged into
// one welded mesh, oriented (outward when closed) and held alone by a new
// container. 0; -2 null nest address, box or out; errors of the steps. On a
// failure a container made stays in *out, but for the merge, whose failure
// leaves *out null.
[[nodiscard]] int32_t GeomCreateExtrudedRegions(double zTarget, double tolerance, TRACENEST_t** nest,
                                                const BOX_t* box, GEOM_t** out, int32_t merge);
// The merged solid of one region, and a marker triangle added after it: the
// first live corner P0 of the solid, the next live corner P1 at least 1e-6
// from it, and (P0.x, P0.y, zTarget), with normal Z x unit(P1 - P0). 0; -2
// null nest address, empty nest, null box or out; -24 more than one
// top-level region; -3 no two such corners (the solid in *out without
// marker); errors of the steps (the solid in *out without marker).
[[nodiscard]] int32_t GeomCreateExtrudedRegionWithMarker(double zTarget, double tolerance, TRACENEST_t** nest,
                                                         const BOX_t* box, GEOM_t** out);

// An empty container of kind GEOM_SOURCE_STL_BINARY once the file is found
// readable; nothing is read from it and the name is not set. *out null
// first. 0; -2 null out; -8 the file cannot be opened; errors of GeomCreate.
[[nodiscard]] int32_t GeomCreateForFile(const char16_t* fileName, GEOM_t** out);

// MeshGetFlatBoundaries without seed or frame on every mesh, appended to
// *list; the first failure stops. The first argument is not used. 0 (also
// for a null container); -2 null list; errors of MeshGetFlatBoundaries.
[[nodiscard]] int32_t GeomGetFlatBoundaries(int32_t unused, const GEOM_t* geom, TRACELISTNODE_t** list);
// MeshSectionWithPlane on every mesh, appended to *list; with chain set and
// more than one trace, open traces are joined at 0.001. 0 (also for a null
// container); -2 null point, normal or list; errors of the steps.
[[nodiscard]] int32_t GeomSectionWithPlane(int32_t chain, const POINT3_t* point, const POINT3_t* normal,
                                           const GEOM_t* geom, TRACELISTNODE_t** list);
// One new welded mesh "Merged Mesh" of the live triangles of every mesh
// (corners at float precision, normals from the windings); a triangle whose
// corners cannot be had is left out. The container is not changed. 0; -2
// null container or out, or no triangle at all (removed ones count); errors
// of MeshCreate, MeshAddTriangle, MeshBuildTopologyDefault (nothing made).
[[nodiscard]] int32_t GeomMergeMeshes(const GEOM_t* geom, MESH_t** out);

// Meshes the faces of every shell in ring order (NLIBMeshShell, which may
// use several threads per shell); monitor and progress are handed on. The
// face meshes stay with their faces (GeomTakeFaceMeshes moves them). 0; -2
// null container; the first failure.
[[nodiscard]] int32_t GeomMeshShells(double tolerance, GEOM_t* geom, CProgressMonitor* monitor,
                                     CMeshProgress* progress);

// Every mesh as an ASCII solid (MeshWriteStlAscii) into the file, opened as
// text; the file is closed on every path. 0; -2 null container; -17 the file
// cannot be created; -16 the close failed; errors of the mesh writer.
[[nodiscard]] int32_t GeomWriteStlAscii(const char16_t* fileName, const GEOM_t* geom);
// One solid of the live triangles of every mesh whose vertex set lies in
// the XY window (bounds included), corners in winding order. The stream stays
// open. 0; -9 null container or stream; -16.
[[nodiscard]] int32_t GeomWriteStlAsciiInWindow(FILE* stream, const GEOM_t* geom, double xMin, double xMax,
                                                double yMin, double yMax);
// Binary STL: header, count = triangles of all meshes (removed ones
// included) and every mesh's facets. The file is closed on every path. 0;
// -2 null container; -17 the file cannot be created, a header field or the
// close fails; errors of MeshWriteStlBinaryFacets.
[[nodiscard]] int32_t GeomWriteStlBinary(const char16_t* fileName, const GEOM_t* geom);
