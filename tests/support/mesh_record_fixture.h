// Test helpers for shared-vertex meshes and their archive records: meshes
// built from points and index triples, the bytes of topological and face-set
// records built from the field tables (never through the production writers),
// and the element indices of a mesh for comparing two meshes' structure.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "mesh_fixture.h"

using MeshTriple = std::array<int32_t, 3>;

// A mesh of MeshFaceSetCreateMesh over the points and triples.
MeshPtr MeshFaceSetOf(const std::vector<POINT3_t>& points, const std::vector<MeshTriple>& triples,
                      const char16_t* name = u"part");
// Points and triples of facets, corners merged where exactly equal.
void MeshIndexedFacets(const std::vector<MeshFacet>& facets, std::vector<POINT3_t>* points,
                       std::vector<MeshTriple>* triples);

// Two triangles (0 1 2) and (2 1 3) over four points: edges (0 1) (1 2)
// (2 0) (1 3) (3 2), the second triangle on edges 1, 3, 4.
extern const std::vector<POINT3_t> kQuadPoints;
extern const std::vector<MeshTriple> kQuadTriples;
MeshPtr MeshQuad(const char16_t* name = u"quad");
// The quad's topological record, vertices f64 or f32; preset and normals
// taken from the built quad (they are data, not layout).
std::string MeshQuadTopoBytes(const MESH_t* quad, bool single, const std::u16string& name = u"quad");
// A face-set record: UTF-16 (or 8-bit) name, positions f64 or f32.
std::string MeshFaceSetBytes(const std::u16string& name, int32_t preset, const std::vector<POINT3_t>& points,
                             const std::vector<MeshTriple>& triples, bool single, bool narrowName = false);

// The element indices of a mesh (-1 for null).
struct MeshShape {
  std::vector<std::array<int32_t, 4>> edges;  // vertA, vertB, triA, triB
  std::vector<MeshTriple> triangles;          // e0, e1, e2
  std::vector<std::vector<int32_t>> lists;    // incident edges
  bool operator==(const MeshShape&) const = default;
};
MeshShape MeshShapeOf(const MESH_t* mesh);
