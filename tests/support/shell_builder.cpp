/*
 * Builds small topology by hand for tests: vertices first, then edges and trims gathered in rings,
 * then a loop over those rings and a face around the loop. MakeLoop shares vertices between
 * neighbouring edges and uses stock curves, while FaceOfLoop gives each edge two vertices of its
 * own and curves that follow real points. The NLib curves and surfaces come from the given stack,
 * so the stack has to outlive the faces. When a shell is passed, its lists receive the pieces as
 * well.
 */
#include "shell_builder.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>

#include "alloc.h"
#include "ring.h"

namespace {
constexpr POINT3_t kUp{0.0, 0.0, 1.0};

// A loop of corners.size() edges and trims between vertices at the corners,
// each vertex, edge, trim and curve listed in the shell when one is given.
SHELLLOOP_t* MakeLoop(NLIBSTACK_t* stack, SHELL_t* shell, const std::vector<POINT3_t>& corners) {
  // One vertex per corner, made before the edges so that the end of one edge and the start of the
  // next are the same record.
  std::vector<SHELLVERTEX_t*> vertices;
  for (const POINT3_t& corner : corners) {
    SHELLVERTEX_t* vertex = nullptr;
    EXPECT_EQ(ShellVertexCreate(&corner, shell, &vertex), 0);
    vertices.push_back(vertex);
  }
  RING_t* edges = nullptr;
  RING_t* trims = nullptr;
  for (size_t i = 0; i < corners.size(); ++i) {
    // Both curves are the fixed unit line from MakeCurve, whatever the corners are; the corner
    // positions live in the vertices alone.
    NURBSCURVE_t* edgeCurve = MakeCurve(stack);
    NURBSCURVE_t* parCurve = MakeCurve(stack);
    SHELLEDGE_t* edge = nullptr;
    SHELLTRIM_t* trim = nullptr;
    // The modulo closes the loop: with four corners, edge 3 runs from vertex 3 back to vertex 0.
    EXPECT_EQ(ShellEdgeCreate(edgeCurve, vertices[i], vertices[(i + 1) % corners.size()], &edge), 0);
    EXPECT_EQ(ShellTrimCreate(parCurve, &trim), 0);
    LinkInto(&edges, edge);
    LinkInto(&trims, trim);
    if (shell != nullptr) {
      LinkInto(&shell->edgeCurves, edgeCurve);
      LinkInto(&shell->parCurves, parCurve);
      LinkInto(&shell->edges, edge);
      LinkInto(&shell->trims, trim);
    }
  }
  SHELLLOOP_t* loop = nullptr;
  EXPECT_EQ(ShellLoopCreate(edges, trims, &loop), 0);
  loop->type = LOOP_OUTER;
  return loop;
}

// Wires the face by hand: mesh and shell are stored as given and either may be null. A null shell
// skips the shell's lists, which leaves the caller to release the pieces.
SHELLFACE_t* MakeFace(NLIBSTACK_t* stack, SHELL_t* shell, MESH_t* mesh, const std::vector<POINT3_t>& corners) {
  NURBSSURFACE_t* surface = MakeSurface(stack);
  SHELLFACE_t* face = nullptr;
  EXPECT_EQ(ShellFaceCreate(surface, &face), 0);
  face->mesh = mesh;
  face->shell = shell;
  SHELLLOOP_t* loop = MakeLoop(stack, shell, corners);
  loop->face = face;
  LinkInto(&face->loops, loop);
  face->natural = 0;
  if (shell != nullptr) {
    LinkInto(&shell->surfaces, surface);
    LinkInto(&shell->loops, loop);
    LinkInto(&shell->faces, face);
  }
  return face;
}
}  // namespace

// The three corners reach both extremes on each axis, so one triangle fixes the box: low (0, 0, 0)
// and high (2, 3, 4) give (0, 0, 0), (2, 0, 0) and (2, 3, 4).
MESH_t* MakeSpanMesh(const POINT3_t& low, const POINT3_t& high) {
  MESH_t* mesh = nullptr;
  const int32_t capacity = 1;
  EXPECT_EQ(MeshCreate(u"span", &capacity, &mesh), 0);
  EXPECT_EQ(MeshAddTriangle(low.x, low.y, low.z, high.x, low.y, low.z, high.x, high.y, high.z, &kUp, mesh), 0);
  return mesh;
}

MESH_t* MakeCubeSpanMesh(double low, double high) {
  return MakeSpanMesh(POINT3_t{low, low, low}, POINT3_t{high, high, high});
}

NURBSCURVE_t* MakeCurve(NLIBSTACK_t* stack) {
  NLIBSTACK_t* owner = stack != nullptr ? stack : NLIBStackDefault();
  NCURVE* curve = S_getcus(owner);
  // NLib sizes are highest indices: 1 here means two control points, and 3 below means four knots,
  // from 1 + degree 1 + 1.
  curve->polygon = NPOLY{1, S_getpol(1, owner)};
  curve->polygon.points[0] = NHPOINT{0.0, 0.0, 0.0, 1.0};
  curve->polygon.points[1] = NHPOINT{1.0, 0.0, 0.0, 1.0};
  curve->degree = 1;
  curve->knots = NKNOTS{3, S_getknt(3, owner)};
  const std::array<double, 4> knots{0.0, 0.0, 1.0, 1.0};
  std::copy(knots.begin(), knots.end(), curve->knots.knots);
  auto* record = static_cast<NURBSCURVE_t*>(AllocZeroed(1, sizeof(NURBSCURVE_t)));
  record->dimension = 3;
  record->curve = curve;
  // Stores the argument rather than owner, so a curve in the default stack has null here.
  record->stack = stack;
  return record;
}

// Allocates a 2 x 2 net and two vectors of four knots but writes no control points or knot values
// itself; MakeQuadSurface fills them in.
NURBSSURFACE_t* MakeSurface(NLIBSTACK_t* stack) {
  NLIBSTACK_t* owner = stack != nullptr ? stack : NLIBStackDefault();
  NSURF* surface = S_getsus(owner);
  surface->net = NNET{1, 1, S_getnet(1, 1, owner)};
  surface->degreeU = surface->degreeV = 1;
  surface->knotsU = NKNOTS{3, S_getknt(3, owner)};
  surface->knotsV = NKNOTS{3, S_getknt(3, owner)};
  auto* record = static_cast<NURBSSURFACE_t*>(AllocZeroed(1, sizeof(NURBSSURFACE_t)));
  record->surface = surface;
  return record;
}

// The ring's elements are the pointers themselves, so the address of item is passed, not item. A
// failed ASSERT leaves this function but not its caller.
void LinkInto(RING_t** list, const void* item) {
  if (*list == nullptr) {
    ASSERT_EQ(RingCreate(sizeof(void*), list), 0);
  }
  ASSERT_EQ(RingAppend(*list, &item), 0);
}

SHELL_t* MakeShell(const std::vector<MESH_t*>& meshes) {
  SHELL_t* shell = nullptr;
  EXPECT_EQ(ShellCreate(&shell), 0);
  // The faces below allocate their curves and surfaces from this stack, so it has to exist first.
  EXPECT_EQ(NLIBStackCreate(&shell->stack), 0);
  double x = 0.0;
  for (MESH_t* mesh : meshes) {
    // Unit squares side by side: face 0 covers x from 0 to 1, face 1 from 1 to 2. Neighbours meet
    // in space but share no vertex or edge.
    MakeFace(shell->stack, shell, mesh, {{x, 0, 0}, {x + 1, 0, 0}, {x + 1, 1, 0}, {x, 1, 0}});
    x += 1.0;
  }
  return shell;
}

SHELLFACE_t* MakeLooseFace(NLIBSTACK_t* stack, MESH_t* mesh) {
  return MakeFace(stack, nullptr, mesh, {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}});
}

// Order matters: the surface pointer and the vertices are read out first, because the edges go
// with the loops and the face record goes before its surface.
void FreeLooseFace(SHELLFACE_t* face, NLIBSTACK_t* stack) {
  NURBSSURFACE_t* surface = face->surface;
  // Outside a shell no list owns the vertices: collect them from the edges.
  std::vector<SHELLVERTEX_t*> vertices;
  RingForEachPtr<SHELLLOOP_t>(face->loops, [&](SHELLLOOP_t* loop) {
    RingForEachPtr<SHELLEDGE_t>(loop->edges, [&](SHELLEDGE_t* edge) {
      for (SHELLVERTEX_t* vertex : {edge->startVertex, edge->endVertex}) {
        // Neighbouring edges share a vertex, so three edges name six ends but three records; the
        // search keeps a vertex from being freed twice.
        if (std::find(vertices.begin(), vertices.end(), vertex) == vertices.end()) vertices.push_back(vertex);
      }
    });
  });
  ShellLoopListFree(&face->loops);
  for (SHELLVERTEX_t* vertex : vertices) ShellVertexFree(&vertex);
  ShellFaceFree(&face);
  NLIBSurfaceFree(stack, surface);
}

int32_t StackBlockCount(const NLIBSTACK_t* stack) {
  int32_t count = 0;
  for (void* head : stack->heads) {
    for (auto* block = static_cast<const NBLOCK*>(head); block != nullptr; block = block->next) ++count;
  }
  return count;
}

// Needs at least two points, since n divides the knots. Three points give n = 2, highest knot
// index 4 and knots 0, 0, 0.5, 1, 1, so the curve passes point i at parameter i / n.
NURBSCURVE_t* MakePolylineCurve(NLIBSTACK_t* stack, const std::vector<POINT3_t>& points) {
  NLIBSTACK_t* owner = stack != nullptr ? stack : NLIBStackDefault();
  const auto n = static_cast<int32_t>(points.size()) - 1;
  NCURVE* curve = S_getcus(owner);
  curve->polygon = NPOLY{n, S_getpol(n, owner)};
  for (int32_t i = 0; i <= n; ++i) {
    curve->polygon.points[i] = NHPOINT{points[i].x, points[i].y, points[i].z, 1.0};
  }
  curve->degree = 1;
  curve->knots = NKNOTS{n + 2, S_getknt(n + 2, owner)};
  curve->knots.knots[0] = 0.0;
  for (int32_t i = 0; i <= n; ++i) curve->knots.knots[i + 1] = static_cast<double>(i) / n;
  curve->knots.knots[n + 2] = 1.0;
  auto* record = static_cast<NURBSCURVE_t*>(AllocZeroed(1, sizeof(NURBSCURVE_t)));
  record->dimension = 3;
  record->curve = curve;
  record->stack = stack;
  return record;
}

NURBSSURFACE_t* MakeQuadSurface(NLIBSTACK_t* stack, const std::array<POINT3_t, 4>& corners) {
  NURBSSURFACE_t* record = MakeSurface(stack);
  NSURF* surface = record->surface;
  const std::array<double, 4> knots{0.0, 0.0, 1.0, 1.0};
  std::copy(knots.begin(), knots.end(), surface->knotsU.knots);
  std::copy(knots.begin(), knots.end(), surface->knotsV.knots);
  auto at = [](const POINT3_t& p) { return NHPOINT{p.x, p.y, p.z, 1.0}; };
  // The first index runs along u and the second along v, so going round the corners visits rows 0,
  // 1, 1, 0.
  surface->net.rows[0][0] = at(corners[0]);
  surface->net.rows[1][0] = at(corners[1]);
  surface->net.rows[1][1] = at(corners[2]);
  surface->net.rows[0][1] = at(corners[3]);
  return record;
}

namespace {
// Each curve needs two points or more; its first and last become the edge's vertices, so a corner
// where two curves meet has two vertex records. Trims follow the unit square side by side, and a
// fifth curve would get the first side again.
SHELLFACE_t* FaceOfLoop(NLIBSTACK_t* stack, const std::array<POINT3_t, 4>& surfaceCorners,
                        const std::vector<std::vector<POINT3_t>>& edgeCurves) {
  const std::array<POINT3_t, 4> square{{{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0, 1, 0}}};
  RING_t* edges = nullptr;
  RING_t* trims = nullptr;
  const size_t count = edgeCurves.size();
  for (size_t i = 0; i < count; ++i) {
    SHELLVERTEX_t* start = nullptr;
    SHELLVERTEX_t* end = nullptr;
    EXPECT_EQ(ShellVertexCreate(&edgeCurves[i].front(), nullptr, &start), 0);
    EXPECT_EQ(ShellVertexCreate(&edgeCurves[i].back(), nullptr, &end), 0);
    SHELLEDGE_t* edge = nullptr;
    EXPECT_EQ(ShellEdgeCreate(MakePolylineCurve(stack, edgeCurves[i]), start, end, &edge), 0);
    SHELLTRIM_t* trim = nullptr;
    EXPECT_EQ(ShellTrimCreate(MakePolylineCurve(stack, {square[i % 4], square[(i + 1) % 4]}), &trim), 0);
    LinkInto(&edges, edge);
    LinkInto(&trims, trim);
  }
  SHELLLOOP_t* loop = nullptr;
  EXPECT_EQ(ShellLoopCreate(edges, trims, &loop), 0);
  loop->type = LOOP_OUTER;
  SHELLFACE_t* face = nullptr;
  EXPECT_EQ(ShellFaceCreate(MakeQuadSurface(stack, surfaceCorners), &face), 0);
  EXPECT_EQ(ShellFaceAddLoop(loop, face), 0);
  return face;
}
}  // namespace

SHELLFACE_t* MakeQuadFace(NLIBSTACK_t* stack, const std::array<POINT3_t, 4>& corners) {
  std::vector<std::vector<POINT3_t>> curves;
  for (size_t i = 0; i < 4; ++i) curves.push_back({corners[i], corners[(i + 1) % 4]});
  return FaceOfLoop(stack, corners, curves);
}

SHELLFACE_t* MakeFaceOfCurves(NLIBSTACK_t* stack, const std::vector<std::vector<POINT3_t>>& edgeCurves) {
  // The surface is the unit square at z = 0 wherever the edge curves run.
  const std::array<POINT3_t, 4> unit{{{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0, 1, 0}}};
  return FaceOfLoop(stack, unit, edgeCurves);
}

SHELL_t* MakeEmptyShell() {
  SHELL_t* shell = nullptr;
  EXPECT_EQ(ShellCreate(&shell), 0);
  EXPECT_EQ(NLIBStackCreate(&shell->stack), 0);
  return shell;
}
