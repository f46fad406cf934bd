/*
 * Builds shared-vertex meshes from index triples, lays out by hand the bytes their archive records
 * should have, and turns a mesh's pointers into indices. MeshIndexedFacets yields the points and
 * triples that MeshFaceSetOf takes, and MeshQuad feeds it the quad constants. MeshQuadTopoBytes
 * hard-codes the quad's connectivity, so the constants and its tables must change together.
 * MeshShapeOf replaces addresses with array positions, which lets two separately allocated meshes
 * be compared.
 */
#include "mesh_record_fixture.h"

#include <map>
#include <tuple>

#include "alloc.h"
#include "array.h"
#include "meshfaceset.h"
#include "record_bytes.h"

namespace {

void PutCoordinate(std::string& out, double value, bool single) {
  if (single) {
    PutFloat(out, static_cast<float>(value));
  } else {
    PutDouble(out, value);
  }
}

// The pointer must lie in the array that starts at base, since the index comes from subtracting
// the two.
template <class T>
int32_t IndexIn(const T* record, const T* base) {
  return record == nullptr ? -1 : static_cast<int32_t>(record - base);
}

}  // namespace

// External linkage for these const objects comes from the extern declarations in the header. They
// are filled at run time, so static initialisers in other files can't count on them.
const std::vector<POINT3_t> kQuadPoints = {{0, 0, 0}, {1.5, 0, 0.25}, {0, 1, 0.1}, {1, 1, -2}};
const std::vector<MeshTriple> kQuadTriples = {{0, 1, 2}, {2, 1, 3}};

MeshPtr MeshFaceSetOf(const std::vector<POINT3_t>& points, const std::vector<MeshTriple>& triples,
                      const char16_t* name) {
  ARRAY_t* indices = nullptr;
  EXPECT_EQ(ArrayCreate(sizeof(int32_t), 4, 0, &indices), 0);
  for (const MeshTriple& t : triples) {
    for (const int32_t index : t) EXPECT_EQ(ArrayAppend(&index, indices), 0);
  }
  auto* records = static_cast<MESHVERTEX_t*>(AllocZeroed(points.size(), sizeof(MESHVERTEX_t)));
  for (size_t i = 0; i < points.size(); ++i) {
    records[i].x = points[i].x;
    records[i].y = points[i].y;
    records[i].z = points[i].z;
  }
  MESH_t* mesh = nullptr;
  EXPECT_EQ(MeshFaceSetCreateMesh(name, indices, static_cast<int32_t>(points.size()), &records, &mesh), 0);
  AllocFree(records);  // null once taken over
  ArrayFree(indices);
  return MeshPtr(mesh);
}

void MeshIndexedFacets(const std::vector<MeshFacet>& facets, std::vector<POINT3_t>* points,
                       std::vector<MeshTriple>* triples) {
  std::map<std::tuple<double, double, double>, int32_t> seen;
  for (const MeshFacet& facet : facets) {
    MeshTriple triple{};
    for (int32_t k = 0; k < 3; ++k) {
      const auto key = std::make_tuple(facet[k].x, facet[k].y, facet[k].z);
      // The index offered is the size before the push, so a new corner gets the position it is
      // about to take and a repeated one gets back the index stored first. Two facets sharing an
      // edge thus give 4 points, not 6.
      auto [it, added] = seen.emplace(key, static_cast<int32_t>(points->size()));
      if (added) points->push_back(facet[k]);
      triple[k] = it->second;
    }
    triples->push_back(triple);
  }
}

MeshPtr MeshQuad(const char16_t* name) { return MeshFaceSetOf(kQuadPoints, kQuadTriples, name); }

std::string MeshQuadTopoBytes(const MESH_t* quad, bool single, const std::u16string& name) {
  std::string out;
  PutText(out, name, 129, true);
  for (const int32_t value : {quad->tolerancePreset, 4, 5, 2}) PutInt32(out, value);
  // Edges at each vertex; their sum, 2 + 3 + 3 + 2, is the 10 written ahead of the joined edge
  // lists, which split as 0 2, 0 1 3, 1 2 4 and 3 4.
  const std::vector<int32_t> edgeCounts = {2, 3, 3, 2};
  for (size_t i = 0; i < 4; ++i) {
    for (const double c : {kQuadPoints[i].x, kQuadPoints[i].y, kQuadPoints[i].z}) PutCoordinate(out, c, single);
    PutInt32(out, edgeCounts[i]);
    PutInt32(out, 0);
  }
  PutInt32(out, 10);
  for (const int32_t index : {0, 2, 0, 1, 3, 1, 2, 4, 3, 4}) PutInt32(out, index);
  // Each row holds the two end vertices, the number of triangles on the edge and those triangles,
  // -1 for none. Edge 1 joins vertices 1 and 2 and lies on both triangles: 1 2 2 0 1.
  const std::vector<std::array<int32_t, 5>> edges = {
      {0, 1, 1, 0, -1}, {1, 2, 2, 0, 1}, {2, 0, 1, 0, -1}, {1, 3, 1, 1, -1}, {3, 2, 1, 1, -1}};
  for (const auto& edge : edges) {
    for (const int32_t value : edge) PutInt32(out, value);
    PutInt32(out, 0);
  }
  const std::vector<MeshTriple> sides = {{0, 1, 2}, {1, 3, 4}};
  for (size_t t = 0; t < 2; ++t) {
    for (const int32_t side : sides[t]) PutInt32(out, side);
    const POINT3_t& normal = quad->triangles[t].normal;
    // Normals stay doubles even when single is set; that flag covers vertex positions alone.
    for (const double c : {normal.x, normal.y, normal.z}) PutDouble(out, c);
    PutInt32(out, 0);
  }
  return out;
}

std::string MeshFaceSetBytes(const std::u16string& name, int32_t preset, const std::vector<POINT3_t>& points,
                             const std::vector<MeshTriple>& triples, bool single, bool narrowName) {
  std::string out;
  PutText(out, name, 129, narrowName);
  for (const int32_t value : {preset, static_cast<int32_t>(points.size()), static_cast<int32_t>(triples.size())}) {
    PutInt32(out, value);
  }
  for (const POINT3_t& p : points) {
    for (const double c : {p.x, p.y, p.z}) PutCoordinate(out, c, single);
  }
  for (const MeshTriple& t : triples) {
    for (const int32_t index : t) PutInt32(out, index);
  }
  return out;
}

MeshShape MeshShapeOf(const MESH_t* mesh) {
  MeshShape shape;
  for (int32_t e = 0; e < mesh->edgeCount; ++e) {
    const MESHEDGE_t& edge = mesh->edges[e];
    shape.edges.push_back({IndexIn(edge.vertA, mesh->vertices), IndexIn(edge.vertB, mesh->vertices),
                           IndexIn(edge.triA, mesh->triangles), IndexIn(edge.triB, mesh->triangles)});
  }
  for (int32_t t = 0; t < mesh->triangleCount; ++t) {
    const MESHTRI_t& triangle = mesh->triangles[t];
    shape.triangles.push_back(
        {IndexIn(triangle.e0, mesh->edges), IndexIn(triangle.e1, mesh->edges), IndexIn(triangle.e2, mesh->edges)});
  }
  for (int32_t v = 0; v < mesh->vertexCount; ++v) {
    std::vector<int32_t> list;
    for (int32_t k = 0; k < mesh->vertices[v].edgeCount; ++k) {
      list.push_back(IndexIn(mesh->vertices[v].edges[k], mesh->edges));
    }
    shape.lists.push_back(list);
  }
  return shape;
}
