#include "nlibinterfacemesh.h"

#include <omp.h>

#include <algorithm>

#include "array.h"
#include "error.h"
#include "meshtopology.h"
#include "nlibinterfacetess.h"
#include "nlibinterfacetrim.h"
#include "nlibstroke.h"
#include "qtree.h"
#include "topoeditcopy.h"
#include "tracenest.h"

namespace {

constexpr const char16_t* kParallelMeshName = u"FaceMesh";
constexpr const char16_t* kSerialMeshName = u"TestMesh";
constexpr const char16_t* kGridMeshName = u"mesh";
constexpr double kFirstPointTolerance = 1e-9;
constexpr int32_t kTessellationAttempts = 4;

void SetMeshName(MESH_t* mesh, const char16_t* name) {
  int32_t i = 0;
  for (; name[i] != 0 && i < MESH_NAME_LENGTH - 1; ++i) mesh->name[i] = name[i];
  mesh->name[i] = 0;
}

// Everything one face works with; released when the face is done, whether it
// succeeded or not.
struct FaceWork {
  NLIBSTACK_t stack{};
  TRACELISTNODE_t* trims = nullptr;
  QTREE_t* root = nullptr;
  MESH_t* mesh = nullptr;
  FaceWork() { (void)N_inurbs(&stack); }  // status 0 by definition
  ~FaceWork() {
    TraceListFree(&trims);
    QTreeFree(&root);
    MeshFree(&mesh);
    N_enurbs(&stack);
  }
  FaceWork(const FaceWork&) = delete;
  FaceWork& operator=(const FaceWork&) = delete;
};

// A face copy made in the face's stack, freed with everything it holds.
void FreeFaceCopy(SHELLFACE_t** copy, NLIBSTACK_t* stack) {
  if (*copy == nullptr) return;
  SHELLFACE_t* face = *copy;
  *copy = nullptr;
  NURBSSURFACE_t* surface = face->surface;
  while (RingCount(face->loops) > 0) {
    auto* loop = *static_cast<SHELLLOOP_t**>(RingGetAt(face->loops, 0));
    ShellLooseLoopFree(&loop);
  }
  ShellFaceFree(&face);
  NLIBSurfaceFree(stack, surface);
}

// The face's own copy tessellated; false when the copy or the tessellation
// fails.
bool TessellateCopy(double tolerance, const SHELLFACE_t* face, FaceWork* work) {
  SHELLFACE_t* copy = nullptr;
  if (ShellFaceCopy(&work->stack, face, &copy) != 0) return false;
  const int32_t status = NLIBTessellateFace(tolerance, copy, &work->mesh);
  FreeFaceCopy(&copy, &work->stack);
  return status == 0;
}

// The trim loops oriented through a nest: outer loops counter-clockwise,
// islands clockwise. The traces stay in the list.
int32_t OrientTrimLoops(TRACELISTNODE_t* trims) {
  TRACENEST_t* nest = nullptr;
  ERR_PASS(TraceNestFromTraceList(trims, &nest));
  int32_t status = TraceNestBuild(&nest);
  if (status == 0) status = TraceNestToRegions(&nest);
  if (status == 0) status = TraceNestOrient(nest);
  TraceNestListRelease(&nest);
  ERR_PASS(status);
  return 0;
}

// The face's trim loops as oriented traces; a null list for a face whose
// loops give none.
int32_t FaceTrims(double tolerance, const SHELLFACE_t* face, FaceWork* work) {
  ERR_PASS(NLIBFaceTrimTraces(tolerance, face, &work->trims));
  if (work->trims != nullptr) ERR_PASS(OrientTrimLoops(work->trims));
  return 0;
}

int32_t StrokeUntrimmed(double tolerance, const SHELLFACE_t* face, const char16_t* name, FaceWork* work) {
  ERR_PASS(NLIBStrokeSurfaceQuadtree(tolerance, face->surface, &work->root));
  ERR_PASS(NLIBStrokeFaceMesh(name, face->surface, work->root, &work->mesh));
  return 0;
}

// The mesh hung on the face, which owns it: a mesh the face had goes.
void AttachOwned(SHELLFACE_t* face, MESH_t** mesh) {
  if (face->mesh != *mesh) MeshFree(&face->mesh);
  face->mesh = *mesh;
  (*mesh)->ownerFace = face;
  *mesh = nullptr;
}

// The mesh referred to by the face; the container owns both meshes.
void AttachShared(SHELLFACE_t* face, MESH_t* mesh) {
  face->mesh = mesh;
  mesh->ownerFace = face;
}

// One face of the parallel loop: stroking first, the tessellator when the
// trimmed stroking fails.
int32_t MeshFaceStrokingFirst(double tolerance, SHELLFACE_t* face) {
  if (face == nullptr || face->surface == nullptr) ERR_RETURN(ERR_BAD_ARGUMENT);
  FaceWork work;
  if (face->natural == 0) ERR_PASS(FaceTrims(tolerance, face, &work));
  if (face->natural != 0 || work.trims == nullptr) {
    ERR_PASS(StrokeUntrimmed(tolerance, face, kParallelMeshName, &work));
  } else {
    int32_t status = NLIBStrokeTrimmedSurfaceQuadtree(tolerance, face->surface, work.trims, &work.root);
    if (status == 0)
      status = NLIBStrokeTrimmedFaceMesh(kParallelMeshName, face->surface, work.trims, work.root, &work.mesh);
    if (status != 0) {
      MeshFree(&work.mesh);
      if (!TessellateCopy(tolerance, face, &work)) ERR_RETURN(status);
      SetMeshName(work.mesh, kParallelMeshName);
    }
  }
  AttachOwned(face, &work.mesh);
  return 0;
}

// One face of the serial loop: the tessellator first for a trimmed face.
int32_t MeshFaceTessellationFirst(double tolerance, SHELLFACE_t* face, FaceWork* work) {
  if (face == nullptr || face->surface == nullptr) ERR_RETURN(ERR_BAD_ARGUMENT);
  if (face->natural == 0) ERR_PASS(FaceTrims(tolerance, face, work));
  if (face->natural != 0 || work->trims == nullptr) {
    ERR_PASS(StrokeUntrimmed(tolerance, face, kSerialMeshName, work));
  } else if (TessellateCopy(tolerance, face, work)) {
    SetMeshName(work->mesh, kSerialMeshName);
  } else {
    ERR_PASS(NLIBStrokeTrimmedSurfaceQuadtree(tolerance, face->surface, work->trims, &work->root));
    // A face this last builder cannot mesh stays without mesh.
    if (NLIBStrokeTrimmedFaceMesh(kSerialMeshName, face->surface, work->trims, work->root, &work->mesh) != 0)
      return 0;
  }
  AttachOwned(face, &work->mesh);
  return 0;
}

// A face of a container's ring, stroked without fallback into a mesh the
// container takes.
int32_t MeshGeomFace(double tolerance, SHELLFACE_t* face, GEOM_t* geometry, FaceWork* work) {
  if (face == nullptr || face->surface == nullptr) ERR_RETURN(ERR_BAD_ARGUMENT);
  if (face->natural == 0) ERR_PASS(FaceTrims(tolerance, face, work));
  if (face->natural != 0 || work->trims == nullptr) {
    ERR_PASS(StrokeUntrimmed(tolerance, face, kSerialMeshName, work));
  } else {
    ERR_PASS(NLIBStrokeTrimmedSurfaceQuadtree(tolerance, face->surface, work->trims, &work->root));
    // The builder's status is not looked at: without a mesh the topology fails.
    (void)NLIBStrokeTrimmedFaceMesh(kSerialMeshName, face->surface, work->trims, work->root, &work->mesh);
    ERR_PASS(MeshBuildTopologyDefault(work->mesh));
  }
  ERR_PASS(GeomAddMesh(work->mesh, geometry));
  AttachShared(face, work->mesh);
  work->mesh = nullptr;
  return 0;
}

// The serial walk shared by the shell and container loops.
template <class MeshOne>
int32_t MeshFacesInOrder(RING_t* faces, CProgressMonitor* monitor, CMeshProgress* progress, MeshOne meshOne) {
  const int32_t count = RingCount(faces);
  if (count == 0) return 0;
  if (progress != nullptr) {
    progress->SetRange(0, count, 1);
    progress->SetPos(0);
  }
  for (int32_t i = 0; i < count; ++i) {
    auto* face = *static_cast<SHELLFACE_t**>(RingGetAt(faces, i));
    FaceWork work;
    if (progress != nullptr) progress->StepIt();
    if (monitor != nullptr && monitor->IsCancelled() != 0) ERR_RETURN(ERR_CANCELLED);
    ERR_PASS(meshOne(face, &work));
  }
  return 0;
}

// One loose face through the tessellator alone, N_tessur called directly.
// *skipped 1 for a face given up silently.
int32_t TessellateGeomFace(double tolerance, SHELLFACE_t* face, NLIBSTACK_t* outerStack, NLIBSTACK_t* stack,
                           MESH_t** mesh, int32_t* skipped) {
  *skipped = 1;
  NSURF* surface = nullptr;
  NCURVE*** outer = nullptr;
  NCURVE**** inner = nullptr;
  int32_t highestOuter = 0;
  int32_t* outerCounts = nullptr;
  int32_t* innerCounts = nullptr;
  int32_t** innerCurveCounts = nullptr;
  if (NLIBFaceTrimArrays(face, &surface, &outer, &inner, &highestOuter, &outerCounts, &innerCounts,
                         &innerCurveCounts, stack) != 0)
    return 0;
  double* u = nullptr;
  double* v = nullptr;
  int32_t highestPoint = -1;
  NTESDATA* triangles = nullptr;
  NTESDATA* edges = nullptr;
  double pointTolerance = kFirstPointTolerance;
  for (int32_t attempt = 0; attempt < kTessellationAttempts; ++attempt, pointTolerance *= 10) {
    NSURF* backup = S_getsus(outerStack);
    if (backup == nullptr) ERR_RETURN(NLIB_ERR_CALL_FAILED);
    U_inisur(backup);
    if (U_surcop(surface, backup, outerStack) != 0) ERR_RETURN(NLIB_ERR_CALL_FAILED);
    const int16_t status = N_tessur(surface, outer, inner, highestOuter, outerCounts, innerCounts, innerCurveCounts,
                                    tolerance, tolerance, pointTolerance, &u, &v, &highestPoint, &triangles, &edges,
                                    stack);
    if (status == 1 || triangles == nullptr) {
      ERR_PASS(NLIBRestoreSurface(backup, surface, stack));
      continue;
    }
    if (status != 0) return 0;
    ERR_PASS(NLIBMeshFromTessellation(surface, u, v, highestPoint, triangles, edges, stack, mesh));
    *skipped = 0;
    return 0;
  }
  return 0;
}

}  // namespace

int32_t NLIBMeshShell(double tolerance, SHELL_t* shell, CProgressMonitor* /*monitor*/, CMeshProgress* /*progress*/) {
  if (shell == nullptr) ERR_RETURN(ERR_BAD_ARGUMENT);
  if (omp_in_parallel() != 0) {
    ERR_PASS(NLIBMeshFacesSerial(tolerance, shell->faces, nullptr, nullptr));
    return 0;
  }
  ERR_PASS(NLIBMeshFacesParallel(tolerance, shell->faces));
  return 0;
}

int32_t NLIBMeshFacesParallel(double tolerance, RING_t* faces) {
  if (faces == nullptr) ERR_RETURN(ERR_BAD_ARGUMENT);
  const int32_t count = RingCount(faces);
  if (count == 0) ERR_RETURN(ERR_MISSING_RECORD);
  if (omp_in_parallel() == 0 && omp_get_num_threads() < omp_get_max_threads())
    omp_set_num_threads(omp_get_max_threads());
  // Faces differ much in cost (a curved corner of a patch takes several
  // times a flat cell), so each thread takes the next face when it is done
  // with one: contiguous blocks left the thread with the dearest block
  // working long after the others. The meshes do not depend on the order.
  // A failing face has been reported and keeps its mesh.
#pragma omp parallel for schedule(dynamic, 1) default(none) shared(tolerance, count, faces)
  for (int32_t i = 0; i < count; ++i) {
    auto* face = *static_cast<SHELLFACE_t**>(RingGetAt(faces, i));
    (void)MeshFaceStrokingFirst(tolerance, face);
  }
  return 0;
}

int32_t NLIBMeshFacesSerial(double tolerance, RING_t* faces, CProgressMonitor* monitor, CMeshProgress* progress) {
  ERR_PASS(MeshFacesInOrder(faces, monitor, progress, [tolerance](SHELLFACE_t* face, FaceWork* work) {
    return MeshFaceTessellationFirst(tolerance, face, work);
  }));
  return 0;
}

int32_t NLIBMeshGeomFaces(double tolerance, GEOM_t* geometry, CProgressMonitor* monitor, CMeshProgress* progress) {
  if (geometry == nullptr || geometry->faces == nullptr) return 0;
  ERR_PASS(MeshFacesInOrder(geometry->faces, monitor, progress, [tolerance, geometry](SHELLFACE_t* face, FaceWork* work) {
    return MeshGeomFace(tolerance, face, geometry, work);
  }));
  return 0;
}

int32_t NLIBMeshNaturalFace(double tolerance, SHELLFACE_t* face, MESH_t** mesh, GEOM_t* geometry) {
  if (face == nullptr) return 0;
  if (mesh == nullptr || face->natural == 0) ERR_RETURN(ERR_BAD_ARGUMENT);
  *mesh = nullptr;
  FaceWork work;
  ERR_PASS(StrokeUntrimmed(tolerance, face, kSerialMeshName, &work));
  MESH_t* made = work.mesh;
  if (geometry != nullptr) {
    ERR_PASS(GeomAddMesh(made, geometry));
    AttachShared(face, made);
    work.mesh = nullptr;
  } else {
    AttachOwned(face, &work.mesh);
  }
  *mesh = made;
  return 0;
}

int32_t NLIBTessellateGeomFaces(double tolerance, GEOM_t* geometry) {
  if (geometry == nullptr) ERR_RETURN(ERR_NULL_OBJECT);
  if (geometry->faces == nullptr) return 0;
  NLIBSTACK_t outerStack{};
  (void)N_inurbs(&outerStack);  // status 0 by definition
  int32_t status = 0;
  const int32_t count = RingCount(geometry->faces);
  for (int32_t i = 0; i < count && status == 0; ++i) {
    auto* face = *static_cast<SHELLFACE_t**>(RingGetAt(geometry->faces, i));
    if (face == nullptr || face->surface == nullptr) continue;
    FaceWork work;
    if (face->natural == 1) {
      ARRAY_t* uList = nullptr;
      ARRAY_t* vList = nullptr;
      status = NLIBStrokeSurfaceGrid(tolerance, face->surface, &uList, &vList);
      if (status == 0) status = NLIBStrokeGridMesh(kGridMeshName, face->surface, uList, vList, &work.mesh);
      ArrayFree(uList);
      ArrayFree(vList);
    } else {
      int32_t skipped = 0;
      status = TessellateGeomFace(tolerance, face, &outerStack, &work.stack, &work.mesh, &skipped);
      if (status != 0 || skipped != 0) continue;
    }
    if (status != 0) break;
    work.mesh->ownerFace = face;
    status = GeomAddMesh(work.mesh, geometry);
    if (status == 0) work.mesh = nullptr;
  }
  N_enurbs(&outerStack);
  ERR_PASS(status);
  return 0;
}
