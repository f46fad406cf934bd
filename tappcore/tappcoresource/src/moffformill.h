// Mesh offsets for a milling tool: before a tool is dropped many times on a
// part, each mesh gets, per triangle, the vector that carries a point of the
// face to the tool tip when the tool rests on the face there; per convex
// edge, a rectangle in the edge's own XY frame that bounds the tip positions
// at which the tool can touch the edge; per vertex of such edges, an XY disc
// bounding the tips that touch the vertex. The grid buckets them and the
// drop-cutter's cell chains slice them (tpos.h).
//
// The build also writes into the mesh: MESH_EDGE_HAS_OFFSET on the edges that
// got a rectangle, MESH_EDGE_OFFSET_ONE_FACE on those built from one face of
// two, MESH_VERTEX_HAS_OFFSET on the vertices that got a disc; and it renews
// the mesh's stamp. Edge rectangles and discs are stored as floats, rounded
// outward so that no tip position they bound falls outside them.
#pragma once

#include <cstdint>

#include "mathutil.h"
#include "mesh.h"
#include "meshadjacency.h"
#include "meshoffsets.h"
#include "mtool.h"

// A live convex edge of the mesh (MESHOFFSETS_t::convexEdges) with what
// does not depend on the tool: the faces' centroid offsets (measured by its
// convexity test or projected by the build) and the angle between the
// normals its fan turns through (negative until a build works it out).
struct OFFSETCONVEXEDGE_t {
  int32_t index;  // in the mesh's edge array
  MESHEDGEFACEOFFSETS_t faces;
  double fanAngle;
};

// Builds the offset lists of the mesh for the tool into *list (created when
// null, else emptied and refilled keeping its block sizes). The convex edges
// kept by the list's last complete build are reused while the mesh's stamp
// is the one that build left: a mesh changed in place must get a new stamp
// before it is built into its old list again. offset is the
// chord tolerance that sets the angular step over an edge's normals; it must
// lie in (0, 2R], R the tool's largest radius + 1e-6. A cancel through the
// progress pump ends the build with 0 and the lists as far as they got (no
// stamp renewed). 0; -9 null tool or mesh; -2 null list address, an offset
// outside its range (nothing built) or a mesh without triangles; -7; failures
// of the arrays (the list keeps what was built).
[[nodiscard]] int32_t MoffBuildMeshOffsets(double offset, const MILLTOOL_t* tool, MESH_t* mesh, MESHOFFSETS_t** list);
// Frees the three lists and the record; *list becomes null. Null accepted.
void MoffFreeMeshOffsets(MESHOFFSETS_t** list);
// Frees the three lists of the list's tool, keeping the convex edges: the
// list then builds for another tool as a new one would. Null accepted.
void MoffFreeToolRecords(MESHOFFSETS_t* list);

// The vector from a point of the face to the tip of the tool resting there
// (a vertical face by its horizontal normal, a downward one turned up). A
// removed triangle leaves *offset as it was. 0; -9 null tool or triangle; -2
// null out.
[[nodiscard]] int32_t MoffTriangleOffset(const MILLTOOL_t* tool, const MESHTRI_t* triangle, POINT3_t* offset);
// The rectangle of a convex edge, bounds = {umin, umax, vmin, vmax} with the
// 1e-6 margins: the tips over a fan of normals stepped by stepAngle from one
// face's normal to the other's (or, for one face, away from it to the
// horizontal). 4 when written, 0 when the edge gets none (null, removed,
// not convex, vertical in plan, without width). May set
// MESH_EDGE_OFFSET_ONE_FACE.
int32_t MoffBuildEdgeOffset(double stepAngle, const MILLTOOL_t* tool, MESHEDGE_t* edge, double bounds[4]);
// The disc of a vertex: over its edges with MESH_EDGE_HAS_OFFSET the box of
// the tips for the faces' normals (the horizontal normals across an edge with
// one face or built from one), its centre and half diagonal, capped at the
// tool's largest radius + 1e-6 about the vertex. 1 when made, else 0.
int32_t MoffVertexCircle(const MILLTOOL_t* tool, const MESHVERTEX_t* vertex, POINT3_t* centre, double* radius);
// The four tip corners of an edge's region directly: tips at both ends
// (the lower one moved out by |d.z| (R + 1e-6), d the unit direction) for
// the two faces' normals when their Z share a sign, else for the horizontal
// normals across; corners (A, first normal), (B, first), (A, second), (B,
// second). 4, or 0 for the edges MoffBuildEdgeOffset rejects, a 3D length
// below 1e-14 or two faces whose tips coincide.
int32_t MoffBuildEdgeQuad(const MILLTOOL_t* tool, const MESHEDGE_t* edge, POINT3_t corners[4]);
