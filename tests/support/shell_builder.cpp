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
  std::vector<SHELLVERTEX_t*> vertices;
  for (const POINT3_t& corner : corners) {
    SHELLVERTEX_t* vertex = nullptr;
    EXPECT_EQ(ShellVertexCreate(&corner, shell, &vertex), 0);
    vertices.push_back(vertex);
  }
  RING_t* edges = nullptr;
  RING_t* trims = nullptr;
  for (size_t i = 0; i < corners.size(); ++i) {
    NURBSCURVE_t* edgeCurve = MakeCurve(stack);
    NURBSCURVE_t* parCurve = MakeCurve(stack);
    SHELLEDGE_t* edge = nullptr;
    SHELLTRIM_t* trim = nullptr;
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
  record->stack = stack;
  return record;
}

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

void LinkInto(RING_t** list, const void* item) {
  if (*list == nullptr) {
    ASSERT_EQ(RingCreate(sizeof(void*), list), 0);
  }
  ASSERT_EQ(RingAppend(*list, &item), 0);
}

SHELL_t* MakeShell(const std::vector<MESH_t*>& meshes) {
  SHELL_t* shell = nullptr;
  EXPECT_EQ(ShellCreate(&shell), 0);
  EXPECT_EQ(NLIBStackCreate(&shell->stack), 0);
  double x = 0.0;
  for (MESH_t* mesh : meshes) {
    MakeFace(shell->stack, shell, mesh, {{x, 0, 0}, {x + 1, 0, 0}, {x + 1, 1, 0}, {x, 1, 0}});
    x += 1.0;
  }
  return shell;
}

SHELLFACE_t* MakeLooseFace(NLIBSTACK_t* stack, MESH_t* mesh) {
  return MakeFace(stack, nullptr, mesh, {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}});
}

void FreeLooseFace(SHELLFACE_t* face, NLIBSTACK_t* stack) {
  NURBSSURFACE_t* surface = face->surface;
  // Outside a shell no list owns the vertices: collect them from the edges.
  std::vector<SHELLVERTEX_t*> vertices;
  RingForEachPtr<SHELLLOOP_t>(face->loops, [&](SHELLLOOP_t* loop) {
    RingForEachPtr<SHELLEDGE_t>(loop->edges, [&](SHELLEDGE_t* edge) {
      for (SHELLVERTEX_t* vertex : {edge->startVertex, edge->endVertex}) {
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
