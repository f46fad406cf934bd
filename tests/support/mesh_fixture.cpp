/*
 * Checks that a mesh's vertices, edges and triangles point at each other consistently, and builds
 * small meshes for tests. MeshLinksHold walks the three arrays and stops at the first broken link,
 * and MeshIntact adds the library's own check on top. Meshes come in two sorts: HandMesh, wired
 * here without the library's builder, and MESH_t, filled through MeshAddTriangle from facet lists
 * such as those of the sphere and plate generators. Records flagged MESH_REMOVED stay in the
 * arrays, so checks and counts have to tell them from live ones.
 */
#include "mesh_fixture.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <map>
#include <utility>

#include "geom.h"
#include "meshelements.h"
#include "meshtopology.h"

namespace {

// The normal points to the side from which a, b, c run counter-clockwise. A triangle without area
// gets the zero vector instead of a division by zero.
POINT3_t UnitNormal(const POINT3_t& a, const POINT3_t& b, const POINT3_t& c) {
  const POINT3_t n = MathCross(MathSub(b, a), MathSub(c, a));
  const double length = MathLength(n);
  return length > 0.0 ? MathScale(n, 1.0 / length) : POINT3_t{0, 0, 0};
}

template <class T>
bool Inside(const T* pointer, const T* base, int32_t count) {
  // The range is half open: base + count is already outside.
  return pointer >= base && pointer < base + count;
}

bool Live(uint32_t flags) { return (flags & MESH_REMOVED) == 0; }

bool Lists(const MESHVERTEX_t* vertex, const MESHEDGE_t* edge) {
  return std::find(vertex->edges, vertex->edges + vertex->edgeCount, edge) != vertex->edges + vertex->edgeCount;
}

bool Names(const MESHTRI_t* triangle, const MESHEDGE_t* edge) {
  return triangle->e0 == edge || triangle->e1 == edge || triangle->e2 == edge;
}

::testing::AssertionResult EdgeLinksHold(const MESH_t* mesh, int32_t i) {
  // A removed edge has only the range of its pointers checked. The links back from its vertices
  // and triangles are required of live edges alone.
  const MESHEDGE_t& edge = mesh->edges[i];
  const bool live = Live(edge.flags);
  for (const MESHVERTEX_t* end : {edge.vertA, edge.vertB}) {
    // A missing end is accepted on a removed edge only; on a live one the range test below rejects
    // it.
    if (end == nullptr && !live) continue;
    if (!Inside(end, mesh->vertices, mesh->vertexCount)) {
      return ::testing::AssertionFailure() << "edge " << i << " end outside the vertex array";
    }
    // This reads through end, so it has to come after the range test.
    if (live && (!Live(end->flags) || !Lists(end, &edge))) {
      return ::testing::AssertionFailure() << "live edge " << i << " end removed or not listing it";
    }
  }
  for (const MESHTRI_t* triangle : {edge.triA, edge.triB}) {
    // A border edge has one triangle, so an empty side is no error by itself.
    if (triangle == nullptr) continue;
    if (!Inside(triangle, mesh->triangles, mesh->triangleCount)) {
      return ::testing::AssertionFailure() << "edge " << i << " triangle outside the array";
    }
    if (live && !Names(triangle, &edge)) {
      return ::testing::AssertionFailure() << "live edge " << i << " triangle does not point back";
    }
  }
  // An edge with a single triangle must hold it in triA, so an empty triA beside a filled triB is
  // a broken link.
  if (live && edge.triA == nullptr && edge.triB != nullptr) {
    return ::testing::AssertionFailure() << "live edge " << i << " holds its one triangle in triB";
  }
  return ::testing::AssertionSuccess();
}

::testing::AssertionResult TriangleLinksHold(const MESH_t* mesh, int32_t i) {
  // As with edges, a removed triangle may have null sides, and its sides need not point back.
  const MESHTRI_t& triangle = mesh->triangles[i];
  const bool live = Live(triangle.flags);
  for (const MESHEDGE_t* side : {triangle.e0, triangle.e1, triangle.e2}) {
    if (side == nullptr && !live) continue;
    if (!Inside(side, mesh->edges, mesh->edgeCount)) {
      return ::testing::AssertionFailure() << "triangle " << i << " side outside the edge array";
    }
    // The triangle may be on either side of the edge, so one match is enough.
    if (live && (!Live(side->flags) || (side->triA != &triangle && side->triB != &triangle))) {
      return ::testing::AssertionFailure() << "live triangle " << i << " side removed or not holding it";
    }
  }
  MESHVERTEX_t* corners[MESH_TRI_VERTEX_SET_MAX];
  int32_t count = 0;
  // Three sides that each pass alone may still not close into a triangle, for example when they
  // share no common corners; the count then differs from 3.
  if (live && (MeshTriangleGetVertexSet(&triangle, corners, &count) != 0 || count != 3)) {
    return ::testing::AssertionFailure() << "live triangle " << i << " has " << count << " corners";
  }
  return ::testing::AssertionSuccess();
}

::testing::AssertionResult VertexLinksHold(const MESH_t* mesh, int32_t i) {
  const MESHVERTEX_t& vertex = mesh->vertices[i];
  // Removed vertices and vertices without edges pass here, so their list pointers are never read.
  if (!Live(vertex.flags) || vertex.edgeCount == 0) return ::testing::AssertionSuccess();
  // A vertex without its own list borrows a stretch of the mesh's shared edgeSlots. The whole
  // stretch, from first to last entry, must lie in the used part.
  if ((vertex.flags & MESH_VERTEX_OWN_LIST) == 0 &&
      (vertex.edges < mesh->edgeSlots || vertex.edges + vertex.edgeCount > mesh->edgeSlots + mesh->edgeSlotsUsed)) {
    return ::testing::AssertionFailure() << "vertex " << i << " list outside the used slots";
  }
  for (int32_t k = 0; k < vertex.edgeCount; ++k) {
    const MESHEDGE_t* edge = vertex.edges[k];
    // The range test stands first because the second half reads through edge.
    if (!Inside(edge, mesh->edges, mesh->edgeCount) || (edge->vertA != &vertex && edge->vertB != &vertex)) {
      return ::testing::AssertionFailure() << "vertex " << i << " entry " << k << " is not its edge";
    }
  }
  return ::testing::AssertionSuccess();
}

}  // namespace

::testing::AssertionResult MeshLinksHold(const MESH_t* mesh) {
  // Edges go first, so that when the triangles' corners are gathered, the ends of the edges are
  // known to lie in the vertex array.
  for (int32_t i = 0; i < mesh->edgeCount; ++i) {
    ::testing::AssertionResult result = EdgeLinksHold(mesh, i);
    if (!result) return result;
  }
  for (int32_t i = 0; i < mesh->triangleCount; ++i) {
    ::testing::AssertionResult result = TriangleLinksHold(mesh, i);
    if (!result) return result;
  }
  for (int32_t i = 0; i < mesh->vertexCount; ++i) {
    ::testing::AssertionResult result = VertexLinksHold(mesh, i);
    if (!result) return result;
  }
  return ::testing::AssertionSuccess();
}

::testing::AssertionResult MeshIntact(MESH_t* mesh) {
  ::testing::AssertionResult links = MeshLinksHold(mesh);
  // The library's check runs only on a mesh whose links passed, so a broken pointer is reported
  // here by index.
  if (!links) return links;
  ::testing::internal::CaptureStdout();
  // Standard output is captured around the call because a printed message counts as a failure even
  // when the code is 0.
  const int32_t code = MeshCheckIntegrity(mesh);
  const std::string printed = ::testing::internal::GetCapturedStdout();
  if (code != 0 || !printed.empty()) {
    return ::testing::AssertionFailure() << "MeshCheckIntegrity " << code << ": " << printed;
  }
  return ::testing::AssertionSuccess();
}

std::unique_ptr<HandMesh> HandMeshBuild(const std::vector<POINT3_t>& points,
                                        const std::vector<std::array<int32_t, 3>>& corners) {
  auto mesh = std::make_unique<HandMesh>();
  // Vertices and triangles get their full size before the loops take addresses of their elements;
  // growing them later would leave those pointers dangling.
  mesh->vertices.resize(points.size());
  mesh->incident.resize(points.size());
  for (size_t i = 0; i < points.size(); ++i) {
    mesh->vertices[i] = MESHVERTEX_t{points[i].x, points[i].y, points[i].z, nullptr, 0, 0, 0};
  }
  mesh->edges.reserve(corners.size() * 3);  // pointers into it must stay valid
  mesh->triangles.resize(corners.size());
  std::map<std::pair<int32_t, int32_t>, MESHEDGE_t*> byEnds;
  for (size_t k = 0; k < corners.size(); ++k) {
    MESHTRI_t& triangle = mesh->triangles[k];
    triangle = MESHTRI_t{};
    MESHEDGE_t* sides[3];
    for (int32_t s = 0; s < 3; ++s) {
      const int32_t a = corners[k][s], b = corners[k][(s + 1) % 3];
      // The smaller index goes first, so a side run from 2 to 5 and one run from 5 to 2 find the
      // same edge.
      const std::pair<int32_t, int32_t> key{std::min(a, b), std::max(a, b)};
      auto found = byEnds.find(key);
      if (found == byEnds.end()) {
        // The first triangle to use a side creates the edge, sets its direction from a to b and
        // takes triA.
        mesh->edges.push_back(MESHEDGE_t{&mesh->vertices[a], &mesh->vertices[b], &triangle, nullptr, 0, 0});
        found = byEnds.emplace(key, &mesh->edges.back()).first;
        mesh->incident[a].push_back(found->second);
        mesh->incident[b].push_back(found->second);
      } else {
        // The second triangle takes triB. A third on the same side would replace it, so the input
        // should have at most two triangles per side.
        found->second->triB = &triangle;
      }
      sides[s] = found->second;
    }
    triangle.e0 = sides[0], triangle.e1 = sides[1], triangle.e2 = sides[2];
    triangle.normal = UnitNormal(points[corners[k][0]], points[corners[k][1]], points[corners[k][2]]);
  }
  // The list addresses are taken only now, since each push_back above could have moved a list's
  // storage.
  for (size_t i = 0; i < points.size(); ++i) {
    mesh->vertices[i].edges = mesh->incident[i].data();
    mesh->vertices[i].edgeCount = static_cast<int32_t>(mesh->incident[i].size());
  }
  return mesh;
}

std::unique_ptr<HandMesh> HandMeshStrip(int32_t count) {
  // Vertices 2i at (i, 0) and 2i + 1 at (i, 1); triangle k uses three
  // consecutive vertices, turning counter-clockwise seen from +Z.
  std::vector<POINT3_t> points;
  // Triangle k reaches vertex k + 2, so count triangles need count + 2 vertices. Whole columns
  // give a few more: 4 triangles use 6 of 8 vertices, and the rest have no edges.
  const int32_t columns = count / 2 + 2;
  for (int32_t i = 0; i < columns; ++i) {
    points.push_back({double(i), 0, 0});
    points.push_back({double(i), 1, 0});
  }
  std::vector<std::array<int32_t, 3>> corners;
  for (int32_t k = 0; k < count; ++k) {
    // The winding alternates because odd triangles stand the other way up. Triangle 0 takes
    // vertices 0, 2, 1 and triangle 1 takes 1, 2, 3, and both normals point to +Z.
    if (k % 2 == 0) {
      corners.push_back({k, k + 2, k + 1});
    } else {
      corners.push_back({k, k + 1, k + 2});
    }
  }
  return HandMeshBuild(points, corners);
}

RING_t* HandMeshTriangleRing(const std::vector<MESHTRI_t*>& triangles) {
  RING_t* ring = nullptr;
  // The ring's elements are pointers, so the triangles stay where they are and must outlive its
  // use.
  if (RingCreate(sizeof(MESHTRI_t*), &ring) != 0) return nullptr;
  for (MESHTRI_t* triangle : triangles) {
    if (RingAppend(ring, &triangle) != 0) {
      RingFree(&ring);
      return nullptr;
    }
  }
  return ring;
}

MESH_t* MeshSoupOf(const std::vector<std::array<POINT3_t, 3>>& triangles) {
  MESH_t* mesh = nullptr;
  // An empty list still asks for room for one triangle.
  const int32_t capacity = std::max<int32_t>(1, static_cast<int32_t>(triangles.size()));
  EXPECT_EQ(MeshCreate(u"soup", &capacity, &mesh), 0);
  // Triangles go in one by one with their own corners and normal; the topology build is left to
  // MeshBuiltOf.
  for (const auto& t : triangles) {
    const POINT3_t normal = UnitNormal(t[0], t[1], t[2]);
    EXPECT_EQ(MeshAddTriangle(t[0].x, t[0].y, t[0].z, t[1].x, t[1].y, t[1].z, t[2].x, t[2].y, t[2].z, &normal, mesh),
              0);
  }
  return mesh;
}

GEOM_t* GeomOfMeshes(const std::vector<MESH_t*>& meshes) {
  GEOM_t* geom = nullptr;
  EXPECT_EQ(GeomCreate(0, GEOM_SOURCE_PLAIN, &geom), 0);
  for (MESH_t* mesh : meshes) EXPECT_EQ(GeomAddMesh(mesh, geom), 0);
  return geom;
}

std::vector<std::array<POINT3_t, 3>> RandomTriangles(std::mt19937& random, int32_t count, double spread, double side) {
  // Base points fill a cube of edge spread about the origin, and each corner lies within side of
  // its base along each axis. With spread 10 and side 1, coordinates stay within 6 of zero.
  std::uniform_real_distribution<double> place(-spread / 2, spread / 2), offset(-side, side);
  std::vector<std::array<POINT3_t, 3>> triangles;
  for (int32_t k = 0; k < count; ++k) {
    // Braces fix the order of the draws as x, y, z, so a seed gives the same sequence of draws in
    // each coordinate.
    const POINT3_t base{place(random), place(random), place(random)};
    std::array<POINT3_t, 3> t;
    for (POINT3_t& corner : t) corner = {base.x + offset(random), base.y + offset(random), base.z + offset(random)};
    triangles.push_back(t);
  }
  return triangles;
}

MATRIX3_t RandomRotation(std::mt19937& random) {
  // A random unit quaternion.
  std::normal_distribution<double> normal;
  double q[4], length = 0.0;
  for (double& value : q) {
    value = normal(random);
    length += value * value;
  }
  length = std::sqrt(length);
  // Four normal values scaled to length 1 are evenly spread over the unit quaternions, which makes
  // the rotations uniform. The nine values below are the quaternion's matrix, row by row.
  const double w = q[0] / length, x = q[1] / length, y = q[2] / length, z = q[3] / length;
  return MATRIX3_t{{1 - 2 * (y * y + z * z), 2 * (x * y - w * z), 2 * (x * z + w * y), 2 * (x * y + w * z),
                    1 - 2 * (x * x + z * z), 2 * (y * z - w * x), 2 * (x * z - w * y), 2 * (y * z + w * x),
                    1 - 2 * (x * x + y * y)}};
}

MESH_t* MeshBuiltOf(const std::vector<MeshFacet>& triangles) {
  // The soup must be complete before the topology is built from it.
  MESH_t* mesh = MeshSoupOf(triangles);
  EXPECT_EQ(MeshBuildTopologyDefault(mesh), 0);
  return mesh;
}

namespace {

template <class T>
int32_t CountLive(const T* records, int32_t count) {
  // The array counts include removed records, so the flag of each one is looked at.
  return static_cast<int32_t>(std::count_if(records, records + count, [](const T& r) { return Live(r.flags); }));
}

}  // namespace

int32_t MeshLiveVertices(const MESH_t* mesh) { return CountLive(mesh->vertices, mesh->vertexCount); }
int32_t MeshLiveEdges(const MESH_t* mesh) { return CountLive(mesh->edges, mesh->edgeCount); }
int32_t MeshLiveTriangles(const MESH_t* mesh) { return CountLive(mesh->triangles, mesh->triangleCount); }

// Counts inner edges. In a closed mesh this equals the number of live edges; a border edge makes
// it smaller.
int32_t MeshTwoSidedEdges(const MESH_t* mesh) {
  return static_cast<int32_t>(std::count_if(mesh->edges, mesh->edges + mesh->edgeCount, [](const MESHEDGE_t& e) {
    return Live(e.flags) && e.triA != nullptr && e.triB != nullptr;
  }));
}

std::vector<MeshFacet> MeshSphereFacets(double radius, int32_t slices, int32_t stacks) {
  const auto point = [&](int32_t i, int32_t j) {
    // The poles are returned exactly, without sines and cosines, so that all slices meet in one
    // identical point.
    if (j == 0) return POINT3_t{0, 0, -radius};
    if (j == stacks) return POINT3_t{0, 0, radius};
    // Taking i modulo slices makes the last column repeat the first one exactly, which closes the
    // seam without rounding gaps.
    const double longitude = 2 * MATH_PI * (i % slices) / slices, latitude = -MATH_PI / 2 + MATH_PI * j / stacks;
    return POINT3_t{radius * std::cos(latitude) * std::cos(longitude),
                    radius * std::cos(latitude) * std::sin(longitude), radius * std::sin(latitude)};
  };
  std::vector<MeshFacet> facets;
  for (int32_t i = 0; i < slices; ++i) {
    for (int32_t j = 0; j < stacks; ++j) {
      const POINT3_t a = point(i, j), b = point(i + 1, j), c = point(i + 1, j + 1), d = point(i, j + 1);
      // At the bottom a and b are both the pole, and at the top c and d are, so the triangle
      // without area is left out. This gives 2 slices (stacks - 1) facets: 8 slices and 4 stacks
      // give 48.
      if (j != 0) facets.push_back({a, b, c});
      if (j != stacks - 1) facets.push_back({a, c, d});
    }
  }
  return facets;
}

std::vector<MeshFacet> MeshPlateFacets(int32_t nx, int32_t ny, const std::function<bool(int32_t, int32_t)>& hole,
                                       const std::function<double(int32_t, int32_t)>& height) {
  // An empty height function means a flat plate at z 0, just as an empty hole function below means
  // no holes.
  const auto point = [&](int32_t i, int32_t j) { return POINT3_t{double(i), double(j), height ? height(i, j) : 0.0}; };
  std::vector<MeshFacet> facets;
  for (int32_t i = 0; i < nx; ++i) {
    for (int32_t j = 0; j < ny; ++j) {
      // A skipped cell drops both its triangles. A 3 by 2 plate with one hole has 10 facets
      // instead of 12.
      if (hole && hole(i, j)) continue;
      // Both triangles share the diagonal from a to c and run counter-clockwise seen from +Z.
      const POINT3_t a = point(i, j), b = point(i + 1, j), c = point(i + 1, j + 1), d = point(i, j + 1);
      facets.push_back({a, b, c});
      facets.push_back({a, c, d});
    }
  }
  return facets;
}

std::vector<POINT3_t> TracePoints(const TRACE_t* trace) {
  std::vector<POINT3_t> points;
  // The points keep the order in which the trace's vertices are visited.
  TraceForEachVertex(trace, [&points](const TRACEVERTEX_t& v) { points.push_back(TraceVertexPoint(&v)); });
  return points;
}
