/*
 * Meshes trimmed faces through the shell, serial, container and untrimmed-face calls and checks
 * the triangles, the mesh ownership, the progress reports and the return codes. DomeShell and
 * GeomFaces turn the cells of GridRegions into faces on a copied dome, the first inside a shell,
 * the second loose in a container. The tests read the triangles back from the faces or from the
 * container's mesh list. The surfaces live in a NURBS stack, so faces are taken apart before their
 * stack is closed. The mesh name tells which way was taken: FaceMesh for the parallel loop,
 * TestMesh for the serial one.
 */
#include "nlibinterfacemesh.h"

#include <gtest/gtest.h>
#include <omp.h>

#include <cmath>
#include <numbers>
#include <string>
#include <vector>

#include "geom.h"
#include "nlibinterfaceregion.h"
#include "nurbs_fixture.h"
#include "progress_monitor_fixture.h"
#include "region_fixture.h"
#include "shell.h"
#include "shell_builder.h"
#include "topoeditcopy.h"
#include "trace_fixture.h"

namespace {

// Regions of an n x n grid of cells in the unit parameter square, each with
// an octagonal hole.
TRACELISTNODE_t* GridRegions(int32_t n) {
  std::vector<TRACE_t*> traces;
  const double cell = 1.0 / n;
  for (int32_t i = 0; i < n; ++i) {
    for (int32_t j = 0; j < n; ++j) {
      const double x = i * cell, y = j * cell;
      // The outer loop is inset by 5% of the cell on each side, so neighbouring regions never
      // touch. It turns counter-clockwise and the hole clockwise. With n = 8 the cell is 0.125
      // wide, the square 0.1125 and the hole's radius 0.025.
      traces.push_back(RectangleTrace(x + 0.05 * cell, y + 0.05 * cell, x + 0.95 * cell, y + 0.95 * cell, true));
      traces.push_back(PolygonTrace(x + 0.5 * cell, y + 0.5 * cell, 0.2 * cell, 8, false));
    }
  }
  return TraceListFromTraces(traces);
}

// A shell of n x n trimmed faces with holes on copies of a dome.
SHELL_t* DomeShell(int32_t n) {
  SHELL_t* shell = MakeEmptyShell();
  auto dome = DomeTestSurface();
  // The surface is taken from the shell's own stack and filled by copying, because the dome
  // fixture goes at the end of this function while the faces go on using the surface.
  NSURF* surface = S_getsus(shell->stack);
  U_inisur(surface);
  EXPECT_EQ(U_surcop(&dome->surface, surface, shell->stack), 0);
  RING_t* faces = nullptr;
  EXPECT_EQ(RingCreate(sizeof(void*), &faces), 0);
  TRACELISTNODE_t* list = GridRegions(n);
  EXPECT_EQ(NLIBFacesFromRegions(1e-4, list, surface, faces, shell->stack), 0);
  RingForEachPtr<SHELLFACE_t>(faces, [&](SHELLFACE_t* face) { EXPECT_EQ(ShellAddFace(face, shell), 0); });
  // Only the ring that carried the pointers is freed here; the faces themselves now belong to the
  // shell.
  RingFree(&faces);
  TraceListFree(&list);
  return shell;
}

// The live triangles of every face's mesh, face by face (empty: no mesh).
std::vector<std::vector<std::array<POINT3_t, 3>>> FaceTriangles(const SHELL_t* shell) {
  std::vector<std::vector<std::array<POINT3_t, 3>>> all;
  RingForEachPtr<SHELLFACE_t>(shell->faces, [&](SHELLFACE_t* face) { all.push_back(LiveFacets(face->mesh)); });
  return all;
}

// Compares coordinates exactly and in stored order, with no tolerance: a mesh with the same
// triangles in another order, or with a corner off by one rounding, counts as different.
bool SameTriangles(const std::vector<std::array<POINT3_t, 3>>& a, const std::vector<std::array<POINT3_t, 3>>& b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i)
    for (int32_t k = 0; k < 3; ++k)
      if (a[i][k].x != b[i][k].x || a[i][k].y != b[i][k].y || a[i][k].z != b[i][k].z) return false;
  return true;
}

// Restores the thread count of the process when it goes.
struct ThreadCount {
  // Read when the guard is constructed, so the guard has to be declared before the first
  // omp_set_num_threads of a test.
  int32_t saved = omp_get_max_threads();
  ~ThreadCount() { omp_set_num_threads(saved); }
};

// Meshes the same 64 faces with one thread and then with eight. Comparing face by face is possible
// because the order of the shell's faces ring does not depend on which thread finishes first.
TEST(NLIBMeshShell, SameTrianglesPerFaceWithOneAndEightThreads) {
  ThreadCount restore;
  SHELL_t* shell = DomeShell(8);
  ASSERT_EQ(ShellFaceCount(shell), 64);
  omp_set_num_threads(1);
  ASSERT_EQ(NLIBMeshShell(1e-3, shell, nullptr, nullptr), 0);
  // The triangles are copied out as points, since the second call frees the meshes they come from.
  const auto serial = FaceTriangles(shell);
  omp_set_num_threads(8);
  // Meshing again replaces every face's mesh (the old ones are freed).
  ASSERT_EQ(NLIBMeshShell(1e-3, shell, nullptr, nullptr), 0);
  const auto parallel = FaceTriangles(shell);
  ASSERT_EQ(serial.size(), parallel.size());
  for (size_t f = 0; f < serial.size(); ++f) {
    EXPECT_FALSE(serial[f].empty()) << f;
    EXPECT_TRUE(SameTriangles(serial[f], parallel[f])) << f;
  }
  RingForEachPtr<SHELLFACE_t>(shell->faces, [&](SHELLFACE_t* face) {
    ASSERT_NE(face->mesh, nullptr);
    EXPECT_EQ(face->mesh->ownerFace, face);
    EXPECT_EQ(std::u16string(face->mesh->name), u"FaceMesh");
  });
  // Every cell less its hole, projected on the parameter square.
  const double octagon = 0.5 * 8 * 0.025 * 0.025 * std::sin(2 * std::numbers::pi / 8);
  double area = 0;
  for (const auto& face : parallel) area += FacetAreaXY(face);
  // Each cell keeps 0.01266 - 0.00177 = 0.01089, so the 64 cells cover about 0.697 of the unit
  // square.
  EXPECT_NEAR(area, 64 * (0.1125 * 0.1125 - octagon), 1e-4);
  ShellFree(&shell);
}

TEST(NLIBMeshShell, InsideAParallelRegionTheSerialLoopRuns) {
  SHELL_t* shell = DomeShell(2);
  // Starts at a code that no check expects, so a call that did not run cannot pass for a success.
  int32_t status = -100;
  int32_t emptyInside = -100;
  SHELL_t* empty = MakeEmptyShell();
  ASSERT_EQ(RingCreate(sizeof(void*), &empty->faces), 0);
#pragma omp parallel num_threads(2)
  {
#pragma omp single
    {
      // The codes are stored and checked after the region: a failing ASSERT returns from the
      // function, and OpenMP does not allow a jump out of a structured block.
      status = NLIBMeshShell(1e-3, shell, nullptr, nullptr);
      emptyInside = NLIBMeshShell(1e-3, empty, nullptr, nullptr);
    }
  }
  EXPECT_EQ(status, 0);
  EXPECT_EQ(emptyInside, 0);
  RingForEachPtr<SHELLFACE_t>(shell->faces, [&](SHELLFACE_t* face) {
    ASSERT_NE(face->mesh, nullptr);
    EXPECT_EQ(std::u16string(face->mesh->name), u"TestMesh");
    EXPECT_EQ(face->mesh->ownerFace, face);
  });
  // Outside a parallel region the same empty shell gives -19, where the serial loop above found
  // nothing to do and gave 0.
  EXPECT_EQ(NLIBMeshShell(1e-3, empty, nullptr, nullptr), -19);
  EXPECT_EQ(NLIBMeshShell(1e-3, nullptr, nullptr, nullptr), -2);
  EXPECT_EQ(NLIBMeshFacesParallel(1e-3, nullptr), -2);
  ShellFree(&empty);
  ShellFree(&shell);
}

// One face out of four loses its NURBS surface, so neither mesher can work on it. The call still
// gives 0 and the other three faces get their meshes, so a caller has to look at each face's mesh
// to notice the failure.
TEST(NLIBMeshShell, FaceThatFailsBothWaysIsLeftWithoutMesh) {
  SHELL_t* shell = DomeShell(2);
  SHELLFACE_t* broken = ItemAt<SHELLFACE_t>(shell->faces, 1);
  NSURF* surface = broken->surface->surface;
  broken->surface->surface = nullptr;
  EXPECT_EQ(NLIBMeshShell(1e-3, shell, nullptr, nullptr), 0);
  // Put back before the shell is freed, so that the surface is released along with its face.
  broken->surface->surface = surface;
  for (int32_t i = 0; i < 4; ++i) EXPECT_EQ(ItemAt<SHELLFACE_t>(shell->faces, i)->mesh == nullptr, i == 1) << i;
  ShellFree(&shell);
}

// Writes each progress call down as text in the order of arrival, so that a test can compare the
// whole sequence at once.
class RecordingProgress final : public CMeshProgress {
 public:
  void SetRange(int32_t low, int32_t high, int32_t step) override {
    calls.push_back("range " + std::to_string(low) + " " + std::to_string(high) + " " + std::to_string(step));
  }
  void SetPos(int32_t position) override { calls.push_back("pos " + std::to_string(position)); }
  void StepIt() override { calls.push_back("step"); }
  std::vector<std::string> calls;
};

TEST(NLIBMeshFacesSerial, ProgressAndCancel) {
  SHELL_t* shell = DomeShell(2);
  RecordingProgress progress;
  FakeProgressMonitor cancelAtOnce(1);
  EXPECT_EQ(NLIBMeshFacesSerial(1e-3, shell->faces, &cancelAtOnce, &progress), -20);
  // The step of the first face is reported before the cancel takes effect, so one step is seen
  // although no face was meshed.
  EXPECT_EQ(progress.calls, (std::vector<std::string>{"range 0 4 1", "pos 0", "step"}));
  for (const auto& face : FaceTriangles(shell)) EXPECT_TRUE(face.empty());
  // Cancelled at the third face: the first two keep their meshes.
  FakeProgressMonitor cancelLater(3);
  EXPECT_EQ(NLIBMeshFacesSerial(1e-3, shell->faces, &cancelLater, nullptr), -20);
  for (int32_t i = 0; i < 4; ++i) EXPECT_EQ(ItemAt<SHELLFACE_t>(shell->faces, i)->mesh != nullptr, i < 2) << i;
  // A missing ring counts as nothing to mesh here, whereas NLIBMeshFacesParallel answers -2 to it.
  EXPECT_EQ(NLIBMeshFacesSerial(1e-3, nullptr, nullptr, nullptr), 0);
  ShellFree(&shell);
}

// Loose faces of a container (the container owns the faces ring only).
struct GeomFaces {
  // Holds the surfaces of the faces, so it is opened first in the constructor and closed last in
  // the destructor.
  NLIBSTACK_t stack{};
  GEOM_t* geometry = nullptr;
  RING_t* faces = nullptr;
  GeomFaces() {
    EXPECT_EQ(N_inurbs(&stack), 0);
    auto dome = DomeTestSurface();
    NSURF* surface = S_getsus(&stack);
    U_inisur(surface);
    EXPECT_EQ(U_surcop(&dome->surface, surface, &stack), 0);
    EXPECT_EQ(RingCreate(sizeof(void*), &faces), 0);
    TRACELISTNODE_t* list = GridRegions(2);
    EXPECT_EQ(NLIBFacesFromRegions(1e-4, list, surface, faces, &stack), 0);
    TraceListFree(&list);
    EXPECT_EQ(GeomCreate(0, 0, &geometry), 0);
    EXPECT_EQ(GeomAddFaces(faces, geometry), 0);
  }
  // Takes the faces apart by hand, in an order that matters: drop the mesh pointer, free the
  // loops, free the face, then its surface wrapper. The container with its meshes follows, and the
  // stack goes last.
  ~GeomFaces() {
    RingForEachPtr<SHELLFACE_t>(faces, [](SHELLFACE_t* face) {
      face->mesh = nullptr;  // the container's
      while (RingCount(face->loops) > 0) {
        auto* loop = ItemAt<SHELLLOOP_t>(face->loops, 0);
        ShellLooseLoopFree(&loop);
      }
      // Kept in a local because the face can no longer be read once it is freed.
      NURBSSURFACE_t* surface = face->surface;
      ShellFaceFree(&face);
      // The inner surface is the stack's, so it is detached before the wrapper is freed; otherwise
      // it would be released here and again by N_enurbs.
      surface->surface = nullptr;
      NLIBSurfaceFree(nullptr, surface);
    });
    GeomFree(&geometry);
    N_enurbs(&stack);
  }
  // A copy would hold the same faces, container and stack and free them a second time.
  GeomFaces(const GeomFaces&) = delete;
  GeomFaces& operator=(const GeomFaces&) = delete;
};

TEST(NLIBMeshGeomFaces, MeshesGoToTheContainer) {
  GeomFaces loose;
  RecordingProgress progress;
  ASSERT_EQ(NLIBMeshGeomFaces(1e-3, loose.geometry, nullptr, &progress), 0);
  // One range call, one position call and then a step for each of the four faces.
  EXPECT_EQ(progress.calls.size(), 2u + 4u);
  const std::vector<MESH_t*> meshes = ListItems<MESH_t>(loose.geometry->meshes);
  ASSERT_EQ(meshes.size(), 4u);
  int32_t i = 0;
  RingForEachPtr<SHELLFACE_t>(loose.geometry->faces, [&](SHELLFACE_t* face) {
    // The container's mesh list runs in the order of its faces, so one index serves for both.
    EXPECT_EQ(face->mesh, meshes[i++]);
    EXPECT_EQ(face->mesh->ownerFace, face);
    EXPECT_EQ(std::u16string(face->mesh->name), u"TestMesh");
    EXPECT_GT(MeshLiveTriangles(face->mesh), 0);
  });
  FakeProgressMonitor cancel(1);
  EXPECT_EQ(NLIBMeshGeomFaces(1e-3, loose.geometry, &cancel, nullptr), -20);
  EXPECT_EQ(NLIBMeshGeomFaces(1e-3, nullptr, nullptr, nullptr), 0);
}

// Unlike NLIBMeshGeomFaces, this call links one way only: the mesh knows its face, while the
// face's own mesh pointer stays null. The meshes are reached through the container.
TEST(NLIBTessellateGeomFaces, MeshesReferToTheirFacesOnly) {
  GeomFaces loose;
  ASSERT_EQ(NLIBTessellateGeomFaces(1e-3, loose.geometry), 0);
  const std::vector<MESH_t*> meshes = ListItems<MESH_t>(loose.geometry->meshes);
  const std::vector<SHELLFACE_t*> faces = ListItems<SHELLFACE_t>(loose.geometry->faces);
  ASSERT_EQ(meshes.size(), faces.size());
  for (size_t i = 0; i < faces.size(); ++i) {
    EXPECT_EQ(meshes[i]->ownerFace, faces[i]);
    EXPECT_EQ(faces[i]->mesh, nullptr);
    EXPECT_GT(MeshLiveTriangles(meshes[i]), 0);
  }
  EXPECT_EQ(NLIBTessellateGeomFaces(1e-3, nullptr), -9);
}

TEST(NLIBMeshNaturalFace, UntrimmedFaceOnly) {
  NLIBSTACK_t stack{};
  ASSERT_EQ(N_inurbs(&stack), 0);
  SHELLFACE_t* face = MakeQuadFace(&stack, {{{0, 0, 0}, {2, 0, 0}, {2, 1, 0}, {0, 1, 0}}});
  MESH_t* mesh = nullptr;
  EXPECT_EQ(NLIBMeshNaturalFace(1e-3, face, &mesh, nullptr), -2);  // trimmed
  // The natural flag alone decides whether the face is accepted; the same face was refused with -2
  // just before.
  face->natural = 1;
  ASSERT_EQ(NLIBMeshNaturalFace(1e-3, face, &mesh, nullptr), 0);
  EXPECT_EQ(face->mesh, mesh);
  EXPECT_EQ(mesh->ownerFace, face);
  // The quad is 2 wide and 1 high.
  EXPECT_NEAR(FacetArea(LiveFacets(mesh)), 2, 1e-6);
  // Into a container, which then owns the mesh.
  MeshFree(&face->mesh);
  GEOM_t* geometry = nullptr;
  ASSERT_EQ(GeomCreate(0, 0, &geometry), 0);
  ASSERT_EQ(NLIBMeshNaturalFace(1e-3, face, &mesh, geometry), 0);
  EXPECT_EQ(ListItems<MESH_t>(geometry->meshes), std::vector<MESH_t*>{mesh});
  // GeomFree releases this mesh, so the face must let go of it before it is freed itself.
  face->mesh = nullptr;
  EXPECT_EQ(NLIBMeshNaturalFace(1e-3, nullptr, &mesh, nullptr), 0);
  GeomFree(&geometry);
  FreeLooseFace(face, &stack);
  N_enurbs(&stack);
}

}  // namespace
