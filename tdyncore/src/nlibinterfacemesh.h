// Meshing of B-rep faces: the faces of a shell on the threads of one OpenMP
// loop (or one after another inside an enclosing parallel region), the loose
// faces of a part-geometry container, and single untrimmed faces. A face is
// stroked into a quadtree and meshed from it (nlibstroke); NLib's
// tessellator (nlibinterfacetess) is the other way, tried after the stroking
// in the parallel loop and before it in the serial one.
//
// In the shell paths a face owns its mesh: a mesh it had is freed when the
// new one is attached. In the container paths the container owns every mesh
// (GeomAddMesh) and the face only refers to it. Each face works in an NLib
// stack of its own. Results: 0 or a negative code, failures reported.
#pragma once

#include <cstdint>

#include "geom.h"
#include "mesh.h"
#include "progressmonitor.h"
#include "topoedit.h"

// The progress display of the serial face loops, supplied by the caller. The
// slots keep their order: SetRange, SetPos, StepIt.
class CMeshProgress {
 public:
  virtual void SetRange(int32_t low, int32_t high, int32_t step) = 0;
  virtual void SetPos(int32_t position) = 0;
  virtual void StepIt() = 0;

 protected:
  CMeshProgress() = default;
  CMeshProgress(const CMeshProgress&) = default;
  CMeshProgress& operator=(const CMeshProgress&) = default;
  ~CMeshProgress() = default;
};

// Every face of the shell: the parallel loop, or the serial loop (without
// monitor and progress) when called inside a parallel region. The monitor
// and progress are not passed on. -2 null shell; else the loop's result.
[[nodiscard]] int32_t NLIBMeshShell(double tolerance, SHELL_t* shell, CProgressMonitor* monitor,
                                    CMeshProgress* progress);
// One OpenMP loop over the faces (static schedule, as many threads as
// OpenMP allows), each face stroked first and tessellated when that fails,
// its mesh named "FaceMesh". A face that fails both ways is reported and
// keeps its mesh. -2 null ring; -19 empty ring; else 0.
[[nodiscard]] int32_t NLIBMeshFacesParallel(double tolerance, RING_t* faces);
// The faces in ring order: untrimmed faces stroked, trimmed ones tessellated
// first and stroked when that fails (a failing final mesh builder leaves the
// face without mesh); meshes named "TestMesh". 0 also for a null or empty
// ring; -20 cancelled (asked before each face); else the first failure, the
// faces before it keeping their meshes.
[[nodiscard]] int32_t NLIBMeshFacesSerial(double tolerance, RING_t* faces, CProgressMonitor* monitor,
                                          CMeshProgress* progress);
// The container's loose faces stroked ("TestMesh"; trimmed ones without
// fallback and then given their topology), every mesh added to the container
// and referred to by its face. 0 for a null container or no face ring; -20;
// the first failure.
[[nodiscard]] int32_t NLIBMeshGeomFaces(double tolerance, GEOM_t* geometry, CProgressMonitor* monitor,
                                        CMeshProgress* progress);
// One untrimmed face stroked into "TestMesh", added to the container when one
// is given (else the face owns it) and attached; *mesh is the mesh. 0 and
// nothing for a null face; -2 null output or a trimmed face.
[[nodiscard]] int32_t NLIBMeshNaturalFace(double tolerance, SHELLFACE_t* face, MESH_t** mesh, GEOM_t* geometry);
// The container's loose faces through NLib alone: untrimmed ones (natural
// flag 1) as a parameter grid named "mesh", others through the tessellator
// with four point tolerances (a face that fails them all, or whose trim
// arrays cannot be made, is skipped silently). Every mesh is added to the
// container and refers to its face; the faces' mesh pointers stay. -9 null
// container; 0 without face ring; -53 a surface backup that fails; the first
// failure of a grid, a mesh builder or the container.
[[nodiscard]] int32_t NLIBTessellateGeomFaces(double tolerance, GEOM_t* geometry);
