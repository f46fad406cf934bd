/*
 * Builds geometry containers around freshly made meshes, derives merged meshes, boundary traces
 * and plane sections from them, and writes them as STL. The simple builders check their arguments,
 * let a mesh function fill a MeshPtr, then create the container and move the mesh in. The extruded
 * solid takes more steps: regions from the nest, a face mesh and its moved copy, walls swept from
 * the face's open borders, and on request a merge into one mesh. ERR_PASS may return from the
 * middle of a function, so a mesh must sit in a MeshPtr or a container wherever a step can fail.
 */
#include "geombuild.h"

#include <cstring>
#include <memory>
#include <numbers>
#include <utility>
#include <vector>

#include "error.h"
#include "meshborder.h"
#include "meshorient.h"
#include "meshprimitive.h"
#include "meshsection.h"
#include "meshtopology.h"
#include "meshtransform.h"
#include "nlibinterfaceregion.h"
#include "tracejoin.h"
#include "ustr.h"

namespace {

// The result of fclose is dropped here, so this suits files being read and early exits. Written
// files go through CloseFile, which looks at that result. A unique_ptr does not call its deleter
// on null, so a failed open may be held too.
struct FileCloser {
  void operator()(FILE* file) const noexcept { (void)std::fclose(file); }
};
using FilePtr = std::unique_ptr<FILE, FileCloser>;

// Hands the mesh to the container; it is freed when the container refuses it.
int32_t AddOwnedMesh(MeshPtr mesh, GEOM_t* geom) {
  // The MeshPtr keeps ownership while this call can fail. Releasing it before the call would leak
  // the mesh on the error return.
  ERR_PASS(GeomAddMesh(mesh.get(), geom));
  (void)mesh.release();  // the container holds it now
  return 0;
}

// The new container of a builder with its one mesh. The mesh is freed when
// it cannot be added; the container stays in *out either way.
int32_t ContainerOfMesh(MeshPtr mesh, int32_t sourceKind, GEOM_t** out) {
  ERR_PASS(GeomCreate(0, sourceKind, out));
  ERR_PASS(AddOwnedMesh(std::move(mesh), *out));
  return 0;
}

// The margin counts once against the whole extent. A flat extent from 5 to 5 with margin 2 passes,
// as 2 is large enough, while 0 to 10 with margin -10 leaves 0 and is refused.
bool ExtentTooSmall(double low, double high, double margin) { return (high - low) + margin < GEOM_MIN_EXTENT; }

// Meshes of a container in ring order.
std::vector<MESH_t*> MeshesOf(const GEOM_t* geom) {
  // The vector borrows the pointers, and the container keeps owning the meshes. Callers loop over
  // it because ERR_PASS and break can leave a plain loop, but not a walk that runs inside a
  // lambda. The container itself must not be null.
  std::vector<MESH_t*> meshes;
  RingForEachPtr<MESH_t>(geom->meshes, [&meshes](MESH_t* mesh) {
    if (mesh != nullptr) meshes.push_back(mesh);
  });
  return meshes;
}

// Closes the file once and reports a failed close as code.
int32_t CloseFile(FilePtr* file, int32_t status, int32_t code) {
  // Releasing the pointer first keeps the deleter from closing the same file twice. Buffered data
  // may reach the disk only at this point, so a full disk can show up as a failed close. An
  // earlier write error in status takes precedence over code.
  const bool closed = std::fclose(file->release()) == 0;
  ERR_PASS(status);
  if (!closed) ERR_RETURN(code);
  return 0;
}

int32_t WriteStlBinary(FILE* file, const GEOM_t* geom) {
  // The count stands before the facets in the file, so the ring is walked once in advance. Readers
  // take it as the number of facet records that follow, so it must agree with what
  // MeshWriteStlBinaryFacets writes for each mesh.
  uint32_t count = 0;
  RingForEachPtr<const MESH_t>(geom->meshes, [&count](const MESH_t* mesh) {
    if (mesh != nullptr && mesh->triangleCount > 0) count += static_cast<uint32_t>(mesh->triangleCount);
  });
  unsigned char prefix[STL_BINARY_PREFIX_SIZE] = {};
  // The text goes in without its terminating null, and the rest of the header stays zero from the
  // initialiser.
  std::memcpy(prefix, STL_HEADER_TEXT, sizeof STL_HEADER_TEXT - 1);
  // The count is stored lowest byte first whatever the byte order of the machine: 1000 is 0x3E8
  // and becomes E8 03 00 00.
  for (int32_t i = 0; i < 4; ++i) prefix[STL_HEADER_SIZE + i] = static_cast<unsigned char>(count >> (8 * i));
  if (std::fwrite(prefix, 1, sizeof prefix, file) != sizeof prefix) ERR_RETURN(ERR_BINARY_WRITE);
  for (const MESH_t* mesh : MeshesOf(geom)) ERR_PASS(MeshWriteStlBinaryFacets(file, mesh));
  return 0;
}

// Gives every live triangle the normal, turning those whose winding faces
// away from it first, so that stored normals and windings agree.
int32_t FaceAlong(const POINT3_t& normal, MESH_t* mesh) {
  for (int32_t k = 0; k < mesh->triangleCount; ++k) {
    MESHTRI_t* triangle = &mesh->triangles[k];
    if (MeshIsLive(triangle->flags) && MeshTriangleFacesDirection(triangle, &normal) == 0) {
      ERR_PASS(MeshTriangleFlip(triangle));
    }
  }
  ERR_PASS(MeshSetNormals(&normal, mesh));
  return 0;
}

// The caps and walls of the regions into the container.
int32_t AddExtrudedRegions(double tolerance, TRACENEST_t* nest, const BOX_t* box, const POINT3_t& sweep,
                           GEOM_t* geom) {
  MeshPtr face;
  ERR_PASS(NLIBMeshPlanarRegions(tolerance, nest, box, OwnedOut(face)));
  MeshPtr moved;
  // The copy is taken before either mesh is turned, so each one gets its own facing from the same
  // start. The face looks up and the moved copy looks down, which closes the solid outward when
  // the sweep points down.
  ERR_PASS(MeshCopy(face.get(), OwnedOut(moved)));
  MeshTranslate(moved.get(), &sweep);
  ERR_PASS(FaceAlong(POINT3_t{0.0, 0.0, 1.0}, face.get()));
  ERR_PASS(FaceAlong(POINT3_t{0.0, 0.0, -1.0}, moved.get()));
  // The face is needed again for its borders after ownership has moved. The plain pointer stays
  // valid because the container holds the mesh from then on.
  MESH_t* faceMesh = face.get();
  ERR_PASS(AddOwnedMesh(std::move(face), geom));
  ERR_PASS(AddOwnedMesh(std::move(moved), geom));
  TraceListPtr borders;
  ERR_PASS(MeshGetBorderTraces(MESH_BORDER_OPEN, faceMesh, OwnedOut(borders)));
  // The list walk cannot be left early, so the first status that is not 0 turns the remaining
  // rounds into no-ops and is reported after the walk.
  int32_t status = 0;
  TraceListForEach(borders.get(), [&](TRACELISTNODE_t* node) {
    MeshPtr wall;
    if (status == 0) status = MeshCreateExtrusion(node->trace, &sweep, 1.0, OwnedOut(wall));
    if (status == 0) status = AddOwnedMesh(std::move(wall), geom);
  });
  ERR_PASS(status);
  return 0;
}

// Replaces *out by a new container holding the merged, oriented meshes.
int32_t MergeContainer(GEOM_t** out) {
  MeshPtr merged;
  // The status is kept and not passed on at once, so that the old container is freed on success
  // and on failure alike. The merged mesh holds its own triangles and outlives that container.
  const int32_t status = GeomMergeMeshes(*out, OwnedOut(merged));
  GeomFree(out);
  ERR_PASS(status);
  ERR_PASS(MeshOrientTriangles(merged.get()));
  ERR_PASS(GeomCreate(0, GEOM_SOURCE_PLAIN, out));
  ERR_PASS(AddOwnedMesh(std::move(merged), *out));
  return 0;
}

// The first live vertex and the next live one at least the span from it.
bool MarkerCorners(const MESH_t* mesh, POINT3_t* p0, POINT3_t* p1) {
  bool haveFirst = false;
  for (int32_t k = 0; k < mesh->vertexCount; ++k) {
    const MESHVERTEX_t* vertex = &mesh->vertices[k];
    if (!MeshIsLive(vertex->flags)) continue;
    // The first live vertex is fixed as *p0 and never replaced, so the distances are measured from
    // it alone. With vertices at x = 0, 0 and 5, the second is too near and the third becomes *p1.
    // When the result is false, *p0 may already have been written.
    if (!haveFirst) {
      haveFirst = true;
      *p0 = MeshVertexPosition(vertex);
    } else if (MathDistance(MeshVertexPosition(vertex), *p0) >= GEOM_MARKER_MIN_SPAN) {
      *p1 = MeshVertexPosition(vertex);
      return true;
    }
  }
  return false;
}

}  // namespace

// The mesh is made before the container, so a refused box or a failed mesh leaves *out as the
// caller passed it. The other builders that use ContainerOfMesh keep the same order.
int32_t GeomCreateBoxBottom(const BOX_t* box, double dx, double dy, GEOM_t** out) {
  if (box == nullptr || out == nullptr) ERR_RETURN(ERR_BAD_ARGUMENT);
  if (ExtentTooSmall(box->minX, box->maxX, dx) || ExtentTooSmall(box->minY, box->maxY, dy)) {
    ERR_RETURN(ERR_BAD_ARGUMENT);
  }
  MeshPtr mesh;
  ERR_PASS(MeshCreateBoxBottom(box, dx, dy, OwnedOut(mesh)));
  ERR_PASS(ContainerOfMesh(std::move(mesh), GEOM_SOURCE_PLAIN, out));
  return 0;
}

int32_t GeomCreateBoxStock(const BOX_t* box, const POINT3_t* margins, GEOM_t** out) {
  if (box == nullptr || margins == nullptr || out == nullptr) ERR_RETURN(ERR_BAD_ARGUMENT);
  if (ExtentTooSmall(box->minX, box->maxX, margins->x) || ExtentTooSmall(box->minY, box->maxY, margins->y) ||
      ExtentTooSmall(box->minZ, box->maxZ, margins->z)) {
    ERR_RETURN(ERR_BAD_ARGUMENT);
  }
  MeshPtr mesh;
  ERR_PASS(MeshCreateBox(box, margins->x, margins->y, margins->z, OwnedOut(mesh)));
  ERR_PASS(ContainerOfMesh(std::move(mesh), GEOM_SOURCE_PLAIN, out));
  return 0;
}

// Only out is checked here. The base, directions and sizes go to MeshCreateCylinder as they come,
// and its status decides.
int32_t GeomCreateCylinderStock(const POINT3_t* base, const POINT3_t* startDirection, const POINT3_t* axis,
                                double height, double radius, GEOM_t** out, int32_t caps) {
  if (out == nullptr) ERR_RETURN(ERR_BAD_ARGUMENT);
  double chordTolerance = 0.0;
  (void)MathGetTolerance(TOL_CHORD, &chordTolerance);  // TOL_CHORD is an index of the table
  MeshPtr mesh;
  ERR_PASS(MeshCreateCylinder(base, startDirection, axis, height, radius, OwnedOut(mesh), caps, chordTolerance));
  ERR_PASS(ContainerOfMesh(std::move(mesh), GEOM_SOURCE_GENERATED, out));
  return 0;
}

int32_t GeomCreatePartingPlane(const BOX_t* box, GEOM_t** out) {
  if (box == nullptr || out == nullptr) ERR_RETURN(ERR_BAD_ARGUMENT);
  if (ExtentTooSmall(box->minX, box->maxX, 0.0) || ExtentTooSmall(box->minY, box->maxY, 0.0)) {
    ERR_RETURN(ERR_BAD_ARGUMENT);
  }
  MeshPtr mesh;
  ERR_PASS(MeshCreatePartingPlane(box, OwnedOut(mesh)));
  ERR_PASS(ContainerOfMesh(std::move(mesh), GEOM_SOURCE_PLAIN, out));
  return 0;
}

int32_t GeomCreateRevolved(double chordTolerance, const TRACE_t* profile, const POINT3_t* axisPoint,
                           const POINT3_t* axisDirection, GEOM_t** out) {
  if (out == nullptr) ERR_RETURN(ERR_BAD_ARGUMENT);
  MeshPtr mesh;
  // The two angles are the start and end in radians, here one full turn from 0 to 2 pi.
  ERR_PASS(MeshCreateRevolved(chordTolerance, profile, axisPoint, axisDirection, 0.0, 2.0 * std::numbers::pi,
                              OwnedOut(mesh)));
  ERR_PASS(ContainerOfMesh(std::move(mesh), GEOM_SOURCE_GENERATED, out));
  return 0;
}

// The order matters for cleanup: *out is null until the container exists, and from then on it
// holds whatever was added before a failure. The nest is rearranged before any meshing, so the
// caller finds it changed even when a later step fails.
int32_t GeomCreateExtrudedRegions(double zTarget, double tolerance, TRACENEST_t** nest, const BOX_t* box,
                                  GEOM_t** out, int32_t merge) {
  if (out != nullptr) *out = nullptr;
  if (nest == nullptr || box == nullptr || out == nullptr) ERR_RETURN(ERR_BAD_ARGUMENT);
  // The face mesher takes outer loops with their islands only.
  ERR_PASS(TraceNestToRegions(nest));
  ERR_PASS(GeomCreate(0, GEOM_SOURCE_PLAIN, out));
  // The sweep runs from the box top to the target and may have either sign. With maxZ 10 and
  // zTarget -2 it is (0, 0, -12).
  const POINT3_t sweep{0.0, 0.0, zTarget - box->maxZ};
  ERR_PASS(AddExtrudedRegions(tolerance, *nest, box, sweep, *out));
  if (merge != 0) ERR_PASS(MergeContainer(out));
  return 0;
}

int32_t GeomCreateExtrudedRegionWithMarker(double zTarget, double tolerance, TRACENEST_t** nest, const BOX_t* box,
                                           GEOM_t** out) {
  if (out != nullptr) *out = nullptr;
  if (nest == nullptr || *nest == nullptr) ERR_RETURN(ERR_BAD_ARGUMENT);
  // The list is a ring, so a node that is its own next is the sole top-level region. This is
  // tested before anything is built.
  if (BsListNext(*nest) != *nest) ERR_RETURN(GEOM_ERR_TOO_MANY_REGIONS);
  ERR_PASS(GeomCreateExtrudedRegions(zTarget, tolerance, nest, box, out, 1));
  // Merging was requested above, so the container holds one mesh and index 0 is the whole solid.
  const auto* solid = static_cast<MESH_t* const*>(RingGetAt((*out)->meshes, 0));
  POINT3_t p0{}, p1{};
  // Without two distinct corners the marker has no direction.
  if (solid == nullptr || *solid == nullptr || !MarkerCorners(*solid, &p0, &p1)) ERR_RETURN(ERR_DEGENERATE);
  POINT3_t along = MathSub(p1, p0);
  ERR_PASS(MathNormalize(&along));
  // The third corner lies straight above or below the first, at the target height.
  const double corners[9] = {p0.x, p0.y, p0.z, p1.x, p1.y, p1.z, p0.x, p0.y, zTarget};
  const POINT3_t normal{-along.y, along.x, 0.0};
  MeshPtr marker;
  ERR_PASS(MeshCreateTriangle(corners, &normal, OwnedOut(marker)));
  ERR_PASS(AddOwnedMesh(std::move(marker), *out));
  return 0;
}

int32_t GeomMeshShells(double tolerance, GEOM_t* geom, CProgressMonitor* monitor, CMeshProgress* progress) {
  if (geom == nullptr) ERR_RETURN(ERR_BAD_ARGUMENT);
  // As in AddExtrudedRegions, the walk goes on after a failure but meshes no further shell. Shells
  // meshed before it keep their results.
  int32_t status = 0;
  RingForEachPtr<SHELL_t>(geom->shells, [&](SHELL_t* shell) {
    if (status == 0) status = NLIBMeshShell(tolerance, shell, monitor, progress);
  });
  ERR_PASS(status);
  return 0;
}

int32_t GeomCreateForFile(const char16_t* fileName, GEOM_t** out) {
  if (out == nullptr) ERR_RETURN(ERR_BAD_ARGUMENT);
  *out = nullptr;
  FilePtr file(fileName != nullptr ? UStrFOpen(fileName, u"rb") : nullptr);
  if (file == nullptr) ERR_RETURN(ERR_FILE_OPEN);
  // The file was opened only to prove that it can be read, and it is closed before the container
  // is made.
  file.reset();
  ERR_PASS(GeomCreate(0, GEOM_SOURCE_STL_BINARY, out));
  return 0;
}

int32_t GeomGetFlatBoundaries(int32_t unused, const GEOM_t* geom, TRACELISTNODE_t** list) {
  (void)unused;  // kept for the callers' argument order
  if (list == nullptr) ERR_RETURN(ERR_BAD_ARGUMENT);
  if (geom == nullptr) return 0;
  // Traces of earlier meshes remain in *list when a later mesh fails, so the caller still has to
  // free the list.
  for (const MESH_t* mesh : MeshesOf(geom)) ERR_PASS(MeshGetFlatBoundaries(nullptr, nullptr, mesh, list));
  return 0;
}

int32_t GeomSectionWithPlane(int32_t chain, const POINT3_t* point, const POINT3_t* normal, const GEOM_t* geom,
                             TRACELISTNODE_t** list) {
  if (point == nullptr || normal == nullptr || list == nullptr) ERR_RETURN(ERR_BAD_ARGUMENT);
  if (geom == nullptr) return 0;
  for (MESH_t* mesh : MeshesOf(geom)) {
    ERR_PASS(MeshSectionWithPlane(point, nullptr, normal, mesh, 0.0, 0, 0, list));
  }
  // Chaining waits until every mesh is cut, so that pieces from neighbouring meshes can join. It
  // works on the whole list, including traces the caller had in it before the call.
  if (chain != 0 && TraceListCount(*list) > 1) ERR_PASS(TraceListChainOpenTol(GEOM_SECTION_CHAIN, list));
  return 0;
}

int32_t GeomMergeMeshes(const GEOM_t* geom, MESH_t** out) {
  if (geom == nullptr || out == nullptr) ERR_RETURN(ERR_BAD_ARGUMENT);
  const std::vector<MESH_t*> meshes = MeshesOf(geom);
  // The sum is kept in 64 bits so that it cannot wrap before the range test. Two meshes of
  // 1,500,000,000 triangles add up to 3,000,000,000, which is above INT32_MAX and refused.
  int64_t total = 0;
  for (const MESH_t* mesh : meshes) total += mesh->triangleCount;
  if (total <= 0 || total > INT32_MAX) ERR_RETURN(ERR_BAD_ARGUMENT);
  // Removed triangles are counted as well, so this is an upper bound for the loop below, which
  // skips them.
  const auto capacity = static_cast<int32_t>(total);
  MeshPtr merged;
  ERR_PASS(MeshCreate(GEOM_MERGED_MESH_NAME, &capacity, OwnedOut(merged)));
  const POINT3_t zero{0.0, 0.0, 0.0};
  for (const MESH_t* mesh : meshes) {
    for (int32_t k = 0; k < mesh->triangleCount; ++k) {
      const MESHTRI_t& triangle = mesh->triangles[k];
      MESHVERTEX_t* corners[3] = {};
      // A triangle whose links give no three corners has nothing to copy.
      if (!MeshIsLive(triangle.flags) || MeshTriangleGetVertices(&triangle, corners) < 0) continue;
      ERR_PASS(MeshAddTriangle(corners[0]->x, corners[0]->y, corners[0]->z, corners[1]->x, corners[1]->y,
                               corners[1]->z, corners[2]->x, corners[2]->y, corners[2]->z, &zero, merged.get()));
    }
  }
  // The topology is built once, after the last triangle is in. Until it succeeds the mesh belongs
  // to the MeshPtr, and *out is not touched on any error.
  ERR_PASS(MeshBuildTopologyDefault(merged.get()));
  *out = merged.release();
  return 0;
}

int32_t GeomWriteStlAscii(const char16_t* fileName, const GEOM_t* geom) {
  if (geom == nullptr) ERR_RETURN(ERR_BAD_ARGUMENT);
  FilePtr file(fileName != nullptr ? UStrFOpen(fileName, u"w") : nullptr);
  if (file == nullptr) ERR_RETURN(ERR_BINARY_WRITE);
  int32_t status = 0;
  for (const MESH_t* mesh : MeshesOf(geom)) {
    status = MeshWriteStlAscii(file.get(), mesh);
    // Leaving the loop instead of returning lets CloseFile close the file and still report this
    // status.
    if (status < 0) break;
  }
  ERR_PASS(CloseFile(&file, status, ERR_TEXT_WRITE));
  return 0;
}

int32_t GeomWriteStlAsciiInWindow(FILE* stream, const GEOM_t* geom, double xMin, double xMax, double yMin,
                                  double yMax) {
  if (stream == nullptr || geom == nullptr) ERR_RETURN(ERR_NULL_OBJECT);
  if (std::fputs("SOLID\n", stream) < 0) ERR_RETURN(ERR_TEXT_WRITE);
  for (const MESH_t* mesh : MeshesOf(geom)) {
    ERR_PASS(MeshWriteStlAsciiWindowFacets(stream, mesh, xMin, xMax, yMin, yMax));
  }
  // The error flag of a stream stays set until it is cleared, so ferror also catches a write that
  // failed earlier without being reported.
  if (std::fputs("ENDSOLID\n", stream) < 0 || std::ferror(stream)) ERR_RETURN(ERR_TEXT_WRITE);
  return 0;
}

int32_t GeomWriteStlBinary(const char16_t* fileName, const GEOM_t* geom) {
  if (geom == nullptr) ERR_RETURN(ERR_BAD_ARGUMENT);
  // Binary mode is required: in text mode Windows would put a carriage return before each byte of
  // value 10 and shift the records after it.
  FilePtr file(fileName != nullptr ? UStrFOpen(fileName, u"wb") : nullptr);
  if (file == nullptr) ERR_RETURN(ERR_BINARY_WRITE);
  const int32_t status = WriteStlBinary(file.get(), geom);
  ERR_PASS(CloseFile(&file, status, ERR_BINARY_WRITE));
  return 0;
}
