/*
 * Keeps a body's meshes, shells and loose faces in rings of pointers, together with a cached
 * bounding box and a change stamp. The adders put in one item through AppendPtr or a whole ring
 * through MoveRing, and then grow the box or draw a stamp. The flag GEOM_SHARES_MESHES decides
 * whether GeomFree and ReleaseMeshNode free mesh records or just the nodes that list them, so
 * functions that move meshes between owners test it first. GeomUpdateBox and GeomScale rebuild the
 * box from the contents. A walk over mesh elements begins with GeomTakeVisitKey, which hands out
 * the mark for that walk.
 */
#include "geom.h"

#include <algorithm>
#include <cmath>

#include "alloc.h"
#include "error.h"
#include "log.h"
#include "mesh.h"
#include "shell.h"
#include "shelltransform.h"
#include "topoedit.h"
#include "uid.h"
#include "ustr.h"

namespace {

// Ring elements here are pointers, not records, so node->data is the address of a pointer and is
// read as MESH_t** or SHELL_t**.
constexpr int32_t kPointerSize = static_cast<int32_t>(sizeof(void*));
// Units of a statistics line, terminator included.
constexpr int32_t kLogLineLength = 264;

uint32_t NewStamp() { return static_cast<uint32_t>(UidGetNext()); }

bool OwnsMeshes(const GEOM_t* geom) { return (geom->flags & GEOM_SHARES_MESHES) == 0; }

// Appends the pointer to *ring, made when missing; a ring made here is freed
// again when the append fails, so nothing changes.
int32_t AppendPtr(const void* pointer, RING_t** ring) {
  const bool made = *ring == nullptr;
  if (made) ERR_PASS(RingCreate(kPointerSize, ring));
  // The address of the local pointer is passed because the ring's element is the pointer value
  // itself.
  const int32_t appended = RingAppend(*ring, &pointer);
  if (appended < 0) {
    if (made) RingFree(ring);
    ERR_RETURN(appended);
  }
  return 0;
}

// Moves *source behind *target (or makes it the target); a null source is no move.
int32_t MoveRing(RING_t** source, RING_t** target) {
  // The early return matters for GeomAddShellsAndFaces and GeomMerge, which pass on rings that may
  // be missing.
  if (*source == nullptr) return 0;
  ERR_PASS(RingAppendRing(source, target));
  return 0;
}

// The mesh goes first: its pointer lives in the node, so MeshFree could not reach it once the node
// is released.
void ReleaseMeshNode(RINGNODE_t* node, GEOM_t* geom) {
  if (OwnsMeshes(geom)) MeshFree(static_cast<MESH_t**>(node->data));
  RingReleaseNode(node, geom->meshes);
}

// Bytes a mesh is estimated to hold: record, elements and incident-edge slots.
int64_t MeshMemoryEstimate(const MESH_t* mesh) {
  // The first factor is widened to 64 bits so that no product overflows. With 8 vertices, 18
  // edges, 12 triangles and 36 slots the sum is 432 + 384 + 720 + 864 + 288 = 2688 bytes.
  return 432 + 48 * static_cast<int64_t>(mesh->vertexCount) + 40 * static_cast<int64_t>(mesh->edgeCount) +
         72 * static_cast<int64_t>(mesh->triangleCount) + 8 * static_cast<int64_t>(mesh->edgeSlotCapacity);
}

}  // namespace

int32_t GeomCreate(int32_t tolerancePreset, int32_t sourceKind, GEOM_t** out) {
  if (out == nullptr) ERR_RETURN(ERR_BAD_ARGUMENT);
  // Zeroed memory supplies the remaining starting values: no shells, faces or stack, no flags, an
  // empty name and a visit counter of 0.
  auto* geom = static_cast<GEOM_t*>(AllocZeroed(1, sizeof(GEOM_t)));
  if (geom == nullptr) ERR_RETURN(ERR_OUT_OF_MEMORY);
  geom->sourceKind = sourceKind;
  geom->tolerancePreset = tolerancePreset;
  const int32_t made = RingCreate(kPointerSize, &geom->meshes);
  if (made < 0) {
    // Only the record exists at this point, so a plain AllocFree is enough and *out has not been
    // touched.
    AllocFree(geom);
    ERR_RETURN(made);
  }
  // A zeroed box would be the point at the origin, and every later union would then include that
  // point.
  BoxInitEmpty(&geom->box);
  geom->stamp = NewStamp();
  *out = geom;
  return 0;
}

void GeomFree(GEOM_t** geom) {
  if (geom == nullptr || *geom == nullptr) return;
  // The caller's pointer is cleared before anything is freed, so it never refers to a half-freed
  // container.
  GEOM_t* doomed = *geom;
  *geom = nullptr;
  if (OwnsMeshes(doomed)) {
    // MeshFree clears the pointer it is given, here the lambda's own copy; the ring's elements
    // stay stale until RingFree drops them just below.
    RingForEachPtr<MESH_t>(doomed->meshes, [](MESH_t* mesh) { MeshFree(&mesh); });
  }
  RingFree(&doomed->meshes);
  RingForEachPtr<SHELL_t>(doomed->shells, NLIBShellFree);
  RingFree(&doomed->shells);
  // The face records are not the container's; only the ring is.
  RingFree(&doomed->faces);
  if (doomed->nurbsStack != nullptr) {
    // NLIBStackEnd releases what the stack records, and AllocFree then releases the block that
    // held the stack itself.
    NLIBStackEnd(doomed->nurbsStack);
    AllocFree(doomed->nurbsStack);
  }
  AllocFree(doomed);
}

int32_t GeomCreateNurbsStack(GEOM_t* geom) {
  if (geom == nullptr) ERR_RETURN(ERR_BAD_ARGUMENT);
  // A stack in place may hold live curves and surfaces: keep it.
  if (geom->nurbsStack != nullptr) return 0;
  ERR_PASS(NLIBStackCreate(&geom->nurbsStack));
  return 0;
}

int32_t GeomAddMesh(MESH_t* mesh, GEOM_t* geom) {
  if (geom == nullptr) ERR_RETURN(ERR_BAD_ARGUMENT);
  if (mesh == nullptr) return 0;
  // The append is the only step that can fail, so it precedes the box and the stamp. The ring is
  // not searched for the mesh: a caller must not add one twice, since an owning container frees
  // once per node.
  ERR_PASS(AppendPtr(mesh, &geom->meshes));
  BoxUnion(&geom->box, &mesh->box, &geom->box);
  geom->stamp = NewStamp();
  return 0;
}

int32_t GeomAddShell(SHELL_t* shell, GEOM_t* geom) {
  if (geom == nullptr) ERR_RETURN(ERR_BAD_ARGUMENT);
  if (shell == nullptr) return 0;
  ERR_PASS(AppendPtr(shell, &geom->shells));
  geom->stamp = NewStamp();
  return 0;
}

int32_t GeomAddShellWithBox(SHELL_t* shell, GEOM_t* geom) {
  // A null container is turned away inside GeomAddShell, before geom->box is used below. A null
  // shell passes with 0, which is why it is tested again before its box is taken.
  ERR_PASS(GeomAddShell(shell, geom));
  BOX_t shellBox;
  // A shell without face meshes adds nothing to the box.
  if (shell != nullptr && ShellMeshBox(shell, &shellBox) == 0) BoxUnion(&geom->box, &shellBox, &geom->box);
  return 0;
}

int32_t GeomAddShells(RING_t* shells, GEOM_t* geom) {
  if (geom == nullptr) ERR_RETURN(ERR_BAD_ARGUMENT);
  if (shells == nullptr) return 0;
  ERR_PASS(MoveRing(&shells, &geom->shells));
  geom->stamp = NewStamp();
  return 0;
}

// Only the ring changes hands. The face records must be kept alive by their owner for as long as
// the container lists them.
int32_t GeomAddFaces(RING_t* faces, GEOM_t* geom) {
  if (geom == nullptr) ERR_RETURN(ERR_BAD_ARGUMENT);
  if (faces == nullptr) return 0;
  ERR_PASS(MoveRing(&faces, &geom->faces));
  geom->stamp = NewStamp();
  return 0;
}

int32_t GeomAddShellsAndFaces(RING_t* shells, RING_t* faces, GEOM_t* geom) {
  if (geom == nullptr) ERR_RETURN(ERR_BAD_ARGUMENT);
  if (shells == nullptr && faces == nullptr) return 0;
  ERR_PASS(MoveRing(&shells, &geom->shells));
  // The result is held back so that the stamp is renewed even when the faces fail, because the
  // shells may already have been moved. A failure of the shells returns earlier, with the stamp
  // unchanged.
  const int32_t moved = MoveRing(&faces, &geom->faces);
  geom->stamp = NewStamp();
  if (moved < 0) ERR_RETURN(moved);
  return 0;
}

int32_t GeomTakeFaceMeshes(GEOM_t* geom) {
  // A sharing container would own nothing it took, and the faces let go.
  if (geom == nullptr || !OwnsMeshes(geom)) ERR_RETURN(ERR_BAD_ARGUMENT);
  // The ring walks cannot be left early, so this code makes the remaining callbacks do nothing
  // after a failure. If the third of five meshes fails, two are in the container and three are
  // still with their faces.
  int32_t failed = 0;
  RingForEachPtr<SHELL_t>(geom->shells, [&](SHELL_t* shell) {
    if (shell == nullptr) return;
    RingForEachPtr<SHELLFACE_t>(shell->faces, [&](SHELLFACE_t* face) {
      if (failed < 0 || face == nullptr || face->mesh == nullptr) return;
      failed = AppendPtr(face->mesh, &geom->meshes);
      // The face lets go only after the append has succeeded, so the mesh has one owner at every
      // step and is not freed again with its shell.
      if (failed == 0) face->mesh = nullptr;
    });
  });
  if (failed < 0) ERR_RETURN(failed);
  return 0;
}

int32_t GeomRemoveMesh(MESH_t* mesh, GEOM_t* geom) {
  if (geom == nullptr) return 0;
  // The search compares pointers, not contents. A mesh that is not listed here is left alone, and
  // it is not freed.
  RINGNODE_t* node = RingFindPtr(mesh, geom->meshes);
  if (node != nullptr) ReleaseMeshNode(node, geom);
  GeomUpdateBox(geom);
  geom->stamp = NewStamp();
  return 0;
}

int32_t GeomRemoveAt(int32_t index, GEOM_t* geom) {
  if (geom == nullptr) return 0;
  // RingGetNodeAt gives the first node for a negative index.
  if (index >= 0) {
    // One index addresses both rings independently: index 2 removes the third mesh and also the
    // third shell, and either may be missing.
    if (RINGNODE_t* node = RingGetNodeAt(geom->meshes, index); node != nullptr) ReleaseMeshNode(node, geom);
    if (RINGNODE_t* node = RingGetNodeAt(geom->shells, index); node != nullptr) {
      NLIBShellFree(*static_cast<SHELL_t**>(node->data));
      RingReleaseNode(node, geom->shells);
    }
  }
  geom->stamp = NewStamp();
  return 0;
}

int32_t GeomPurgeShells(GEOM_t* geom) {
  if (geom == nullptr) ERR_RETURN(ERR_BAD_ARGUMENT);
  if (geom->shells == nullptr) ERR_RETURN(ERR_NULL_OBJECT);
  // The count is taken before the loop because shells are freed along the way; each original shell
  // is visited exactly once. With A, B, C and a failing B the ring runs B C A, then C A, then A C.
  const int32_t count = RingCount(geom->shells);
  int32_t result = 0;
  for (int32_t k = 0; k < count; ++k) {
    // Each shell in turn goes to the end, so the kept ones keep their order.
    RINGNODE_t* node = nullptr;
    if (RingPopFirstNode(&node, geom->shells) != 0) break;
    // The node is put back before the check, so that a failing shell can be released from the ring
    // like any other node.
    RingAppendNode(node, geom->shells);
    SHELL_t* shell = *static_cast<SHELL_t**>(node->data);
    result = ShellCheck(shell);
    if (result < 0) {
      NLIBShellFree(shell);
      RingReleaseNode(node, geom->shells);
    }
  }
  if (count > 0) geom->stamp = NewStamp();
  if (result < 0) ERR_RETURN(result);
  return 0;
}

int32_t GeomMerge(GEOM_t** source, GEOM_t** target) {
  if (source == nullptr || *source == nullptr || target == nullptr) ERR_RETURN(ERR_BAD_ARGUMENT);
  if (*target == nullptr) {
    *target = *source;
    *source = nullptr;
    return 0;
  }
  GEOM_t* from = *source;
  GEOM_t* to = *target;
  // Merging a container into itself would append its rings to themselves and then free the record
  // still in use.
  if (from == to) ERR_RETURN(ERR_BAD_ARGUMENT);
  // One ring cannot hold meshes of which only some are the container's own.
  if (RingCount(from->meshes) > 0 && OwnsMeshes(from) != OwnsMeshes(to)) ERR_RETURN(ERR_BAD_ARGUMENT);
  // The three rings are handled alike through member pointers. A failure leaves the source record
  // alive with whatever has not moved, and the target is stamped because earlier rings may have
  // arrived.
  for (RING_t* GEOM_t::*ring : {&GEOM_t::shells, &GEOM_t::meshes, &GEOM_t::faces}) {
    const int32_t moved = MoveRing(&(from->*ring), &(to->*ring));
    if (moved < 0) {
      to->stamp = NewStamp();
      ERR_RETURN(moved);
    }
  }
  if (from->nurbsStack != nullptr) {
    if (to->nurbsStack == nullptr) {
      to->nurbsStack = from->nurbsStack;
    } else {
      // The emptied source stack records nothing any more: only its block goes.
      NLIBBucketMerge(from->nurbsStack, to->nurbsStack);
      AllocFree(from->nurbsStack);
    }
    // GeomFree below ends any stack still attached to the source, so the pointer must be cleared
    // once the target has taken the stack or its contents.
    from->nurbsStack = nullptr;
  }
  BoxUnion(&to->box, &from->box, &to->box);
  // This comes after all the moves, because GeomFree releases everything the source still holds.
  GeomFree(source);
  to->stamp = NewStamp();
  return 0;
}

// The new container lists the source's mesh records without extending their life: its meshes can
// be used only while their owner keeps them. Its box is built by GeomAddMesh from the meshes, not
// copied from the source.
int32_t GeomCreateSharing(const GEOM_t* source, GEOM_t** out) {
  if (source == nullptr || out == nullptr) ERR_RETURN(ERR_BAD_ARGUMENT);
  GEOM_t* sharing = nullptr;
  ERR_PASS(GeomCreate(source->tolerancePreset, source->sourceKind, &sharing));
  // Set before the first mesh goes in, so that a failure part way frees nodes only.
  sharing->flags = GEOM_SHARES_MESHES;
  int32_t failed = 0;
  RingForEachPtr<MESH_t>(source->meshes, [&](MESH_t* mesh) {
    // Testing for 0 keeps the first error code and skips the meshes after it.
    if (failed == 0) failed = GeomAddMesh(mesh, sharing);
  });
  if (failed < 0) {
    GeomFree(&sharing);
    ERR_RETURN(failed);
  }
  *out = sharing;
  return 0;
}

int32_t GeomGetBox(const GEOM_t* geom, BOX_t* box) {
  if (geom == nullptr || box == nullptr) ERR_RETURN(ERR_BAD_ARGUMENT);
  *box = geom->box;
  return 0;
}

void GeomGetBoxInFrame(const FRAME_t* frame, const GEOM_t* geom, BOX_t* box) {
  if (geom == nullptr || box == nullptr) return;
  if (geom->meshes == nullptr && geom->shells == nullptr) return;
  // The box may be the container's own, as in GeomScale: nothing below reads geom->box, so
  // emptying it first loses no input. When the function returns earlier, the caller's box keeps
  // its old value.
  BoxInitEmpty(box);
  RingForEachPtr<const MESH_t>(geom->meshes, [&](const MESH_t* mesh) {
    BOX_t meshBox;
    if (mesh != nullptr && MeshGetBoxInFrame(frame, mesh, &meshBox) == 0) BoxUnion(box, &meshBox, box);
  });
  RingForEachPtr<const SHELL_t>(geom->shells, [&](const SHELL_t* shell) {
    BOX_t shellBox;
    if (shell != nullptr && ShellMeshBoxInFrame(frame, shell, &shellBox) == 0) BoxUnion(box, &shellBox, box);
  });
}

void GeomScale(GEOM_t* geom, double factor) {
  if (geom == nullptr || MathEqual(factor, 1.0)) return;
  RingForEachPtr<MESH_t>(geom->meshes, [factor](MESH_t* mesh) { MeshScale(mesh, factor); });
  RingForEachPtr<SHELL_t>(geom->shells, [factor](SHELL_t* shell) {
    // A shell that cannot be scaled (no geometry, or a factor of 0 or less)
    // keeps its size; the box below still covers it as it is.
    (void)ShellScale(shell, factor);
  });
  // The box is measured anew instead of being multiplied by the factor, since some shells may have
  // kept their size.
  GeomGetBoxInFrame(nullptr, geom, &geom->box);
  geom->stamp = NewStamp();
}

void GeomGetCentreRadius(const GEOM_t* geom, POINT3_t* centre, double* radius) {
  // A box from (0, 0, 0) to (2, 4, 4) has the diagonal sqrt(4 + 16 + 16) = 6, hence radius 3 and
  // centre (1, 2, 2). Either output may be null.
  const BOX_t& box = geom->box;
  const POINT3_t diagonal{box.maxX - box.minX, box.maxY - box.minY, box.maxZ - box.minZ};
  if (centre != nullptr) {
    *centre = POINT3_t{(box.minX + box.maxX) / 2.0, (box.minY + box.maxY) / 2.0, (box.minZ + box.maxZ) / 2.0};
  }
  if (radius != nullptr) {
    *radius = std::sqrt(diagonal.x * diagonal.x + diagonal.y * diagonal.y + diagonal.z * diagonal.z) / 2.0;
  }
}

void GeomGetMaxRayDistance(const GEOM_t* geom, const POINT3_t* origin, const POINT3_t* direction, double* distance) {
  if (distance == nullptr) return;
  *distance = 0.0;
  if (geom == nullptr) return;
  RingForEachPtr<const MESH_t>(geom->meshes, [&](const MESH_t* mesh) {
    // Starting each mesh at 0 means that one for which no distance is written cannot raise the
    // maximum.
    double meshDistance = 0.0;
    MeshGetMaxRayDistance(mesh, origin, direction, &meshDistance);
    *distance = std::max(*distance, meshDistance);
  });
}

// Loose faces do not count as content, so a container holding nothing else gives 0.
int32_t GeomHasContent(const GEOM_t* geom) { return GeomMeshCount(geom) > 0 || GeomShellCount(geom) > 0 ? 1 : 0; }

int32_t GeomMeshCount(const GEOM_t* geom) { return geom != nullptr ? RingCount(geom->meshes) : 0; }

int32_t GeomShellCount(const GEOM_t* geom) { return geom != nullptr ? RingCount(geom->shells) : 0; }

int32_t GeomCountTriangles(const GEOM_t* geom, int32_t* total, int32_t* downward, int32_t* removed) {
  int32_t sums[3] = {0, 0, 0};
  RingForEachPtr<const MESH_t>(geom->meshes, [&](const MESH_t* mesh) {
    int32_t counts[3] = {0, 0, 0};
    // A mesh whose count fails is left out of all three sums. Counts of (12, 4, 0) and (20, 0, 3)
    // give 32, 4 and 3.
    if (mesh == nullptr || MeshCountTriangles(mesh, &counts[0], &counts[1], &counts[2]) != 0) return;
    for (int32_t i = 0; i < 3; ++i) sums[i] += counts[i];
  });
  if (total != nullptr) *total = sums[0];
  if (downward != nullptr) *downward = sums[1];
  if (removed != nullptr) *removed = sums[2];
  return 0;
}

// Only stored mesh boxes are united; shells play no part. GeomGetBoxInFrame with a null frame is
// the way to include them.
void GeomUpdateBox(GEOM_t* geom) {
  if (geom == nullptr || geom->meshes == nullptr) return;
  BoxInitEmpty(&geom->box);
  RingForEachPtr<const MESH_t>(geom->meshes, [geom](const MESH_t* mesh) {
    if (mesh != nullptr) BoxUnion(&geom->box, &mesh->box, &geom->box);
  });
}

int32_t GeomResetVisitMarks(GEOM_t* geom) {
  RingForEachPtr<MESH_t>(geom->meshes, MeshResetVisitMarks);
  // Marks and counter restart together at 1, so the next key, 2, differs from every mark left on
  // an element.
  geom->visitCounter = 1;
  return 0;
}

int32_t GeomTakeVisitKey(GEOM_t* geom) {
  // A new container stands at 0, so its first key is 2 and the next 3. From one below the maximum
  // the key is the maximum itself; the call after that resets and gives 2 again.
  if (geom->visitCounter <= 0 || geom->visitCounter >= MESH_VISIT_KEY_MAX) (void)GeomResetVisitMarks(geom);  // always 0
  return ++geom->visitCounter;
}

void GeomLogStatistics(const GEOM_t* geom) {
  if (geom == nullptr) return;
  // The name field need not hold its terminator; the line cuts a long name.
  char16_t name[GEOM_NAME_LENGTH];
  // One unit less than the field is copied, leaving the last place of the local array for the
  // terminator.
  std::copy_n(geom->name, GEOM_NAME_LENGTH - 1, name);
  name[GEOM_NAME_LENGTH - 1] = u'\0';
  char16_t line[kLogLineLength];
  UStrPrintf(line, kLogLineLength, u"Part Geometry Statistics: %s", name);
  LogWrite(line);

  int64_t bytes = 0;
  RingForEachPtr<const MESH_t>(geom->meshes, [&](const MESH_t* mesh) {
    if (mesh != nullptr) bytes += MeshMemoryEstimate(mesh);
  });
  // Whole kilobytes are logged, rounded down: 2688 bytes appear as 2.
  UStrPrintf(line, kLogLineLength, u"Total Memory for %d meshes:  %lld Kb", GeomMeshCount(geom),
             static_cast<long long>(bytes / 1024));
  LogWrite(line);
}
