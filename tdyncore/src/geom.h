// The part-geometry container: one body held as triangle meshes, B-rep shells
// and loose NURBS faces, with an NLib allocation stack, a bounding box, a
// change stamp, a visit counter for mesh walks and a flag word.
//
// The container owns its meshes, its shells, the faces ring (not the face
// records) and its stack: a mesh or shell added must not be freed or added
// elsewhere by the caller. A sharing container (GeomCreateSharing) lists the
// meshes of another container and owns none of its meshes.
//
// Consumers cache their work per container and compare stamp: every change a
// walker or cache would see takes one fresh stamp per call. The box is grown
// by the adders from the meshes' stored boxes and never shrunk by them.
#pragma once

#include <cstdint>

#include "box.h"
#include "frame.h"
#include "mathutil.h"
#include "nlibinterface.h"
#include "owned.h"
#include "ring.h"

struct MESH_t;
struct SHELL_t;

// How a container was made.
enum GeomSourceKind : int32_t {
  GEOM_SOURCE_PLAIN = 0,
  GEOM_SOURCE_STL_ASCII = 1,
  GEOM_SOURCE_STL_BINARY = 2,
  GEOM_SOURCE_GENERATED = 99,
};

// flags: the sharp or silhouette edges of the meshes carry MESH_EDGE_SHARP.
inline constexpr int32_t GEOM_SHARP_EDGES_MARKED = 0x1;
// flags: the meshes belong to another container; freeing or removing them
// here releases ring nodes only. Never stored.
inline constexpr int32_t GEOM_SHARES_MESHES = 0x2;

// Units of the name field, terminator included.
inline constexpr int32_t GEOM_NAME_LENGTH = 256;

struct GEOM_t {
  int32_t visitCounter;             // last visit mark handed out; 0 at creation
  char16_t name[GEOM_NAME_LENGTH];  // terminated wide name; empty at creation
  int32_t sourceKind;               // GeomSourceKind
  int32_t tolerancePreset;          // 0 default, 1 coarse
  RING_t* meshes;                   // MESH_t*; never null after GeomCreate
  RING_t* shells;                   // SHELL_t*; null until the first shell
  RING_t* faces;                    // SHELLFACE_t* of loose faces; null until given
  NLIBSTACK_t* nurbsStack;          // null until GeomCreateNurbsStack
  BOX_t box;
  uint32_t stamp;  // UidGetNext at creation and after each change
  int32_t flags;   // GEOM_SHARP_EDGES_MARKED, GEOM_SHARES_MESHES
};

// An empty container: mesh ring without element, empty box, fresh stamp.
// 0; -2 null out; -7; errors of RingCreate. *out is set only on success.
[[nodiscard]] int32_t GeomCreate(int32_t tolerancePreset, int32_t sourceKind, GEOM_t** out);
// Frees the meshes (unless shared), the shells, the faces ring, the stack and
// the record; *geom becomes null. Null ignored.
void GeomFree(GEOM_t** geom);
using GeomPtr = Owned<GEOM_t, GeomFree>;
// Gives the container a stack; one already there is kept. 0; -2 null
// container; errors of NLIBStackCreate.
[[nodiscard]] int32_t GeomCreateNurbsStack(GEOM_t* geom);

// Adders. A null item or ring is ignored with 0 and no new stamp; -2 for a
// null container. Rings given are taken over when the call succeeds.

// Appends the mesh and grows the box by its stored box. 0; -2; errors of
// RingAppend (nothing changed).
[[nodiscard]] int32_t GeomAddMesh(MESH_t* mesh, GEOM_t* geom);
// Appends the shell; the box stays. 0; -2; errors of RingCreate, RingAppend.
[[nodiscard]] int32_t GeomAddShell(SHELL_t* shell, GEOM_t* geom);
// GeomAddShell, then grows the box by the shell's face meshes (ShellMeshBox).
[[nodiscard]] int32_t GeomAddShellWithBox(SHELL_t* shell, GEOM_t* geom);
// Appends the ring's nodes to the container's ring, or makes it the
// container's ring. 0; -2; errors of RingAppendRing (the ring stays the caller's).
[[nodiscard]] int32_t GeomAddShells(RING_t* shells, GEOM_t* geom);
[[nodiscard]] int32_t GeomAddFaces(RING_t* faces, GEOM_t* geom);
// Both of the above, shells first, each when given; one stamp. A failing
// faces ring leaves the shells taken.
[[nodiscard]] int32_t GeomAddShellsAndFaces(RING_t* shells, RING_t* faces, GEOM_t* geom);
// Moves the tessellation mesh of every face of every shell, in order, into
// the meshes; box and stamp stay. 0; -2 null or sharing container; errors of
// RingCreate, RingAppend (the meshes moved so far stay moved).
[[nodiscard]] int32_t GeomTakeFaceMeshes(GEOM_t* geom);

// Frees the mesh (unless shared) and releases its node; then GeomUpdateBox and
// a fresh stamp, found or not. Always 0; a null container is ignored.
int32_t GeomRemoveMesh(MESH_t* mesh, GEOM_t* geom);
// Frees mesh i (unless shared) and shell i where they exist and renews the
// stamp; the box stays. Always 0; a null container is ignored.
int32_t GeomRemoveAt(int32_t index, GEOM_t* geom);

// Checks every shell in ring order (ShellCheck): a shell keeps its place
// with its failing faces released, or is freed with its node when no face
// passes. A fresh stamp when there was a shell; the box stays. 0 or the
// code of the last shell examined (0 for no shell); -2 null container; -9
// no shell ring.
[[nodiscard]] int32_t GeomPurgeShells(GEOM_t* geom);

// Moves shells, meshes and faces of *source behind the target's (or as the
// target's rings), merges the stacks (the target takes the source's stack
// when it has none), unites the boxes, frees the source record (*source null)
// and renews the target's stamp. A null *target takes the source over
// unchanged. 0; -2 for a null source address, source or target address, a
// container merged into itself, or a source with meshes of which only one
// side owns its meshes (nothing changed); errors of RingAppendRing (the rings
// moved so far stay moved, the target with a fresh stamp).
[[nodiscard]] int32_t GeomMerge(GEOM_t** source, GEOM_t** target);
// A new container over the same MESH_t records as source (nothing copied):
// its preset and kind, union box, fresh stamp; no name, shells, faces or flags
// but GEOM_SHARES_MESHES. Free it before or after the source. 0; -2 null
// source or out; errors of GeomCreate, GeomAddMesh (nothing made).
[[nodiscard]] int32_t GeomCreateSharing(const GEOM_t* source, GEOM_t** out);

// The stored box. 0; -2 null container or out.
[[nodiscard]] int32_t GeomGetBox(const GEOM_t* geom, BOX_t* box);
// From an empty box, the union of every mesh's and shell's box in the frame
// (world for null). Nothing for a null container or one with neither a mesh
// nor a shell ring.
void GeomGetBoxInFrame(const FRAME_t* frame, const GEOM_t* geom, BOX_t* box);
// Midpoint of the box and half its diagonal. The container must not be null.
void GeomGetCentreRadius(const GEOM_t* geom, POINT3_t* centre, double* radius);
// The largest distance of a live triangle corner from the ray's line; 0 for
// none or a null container.
void GeomGetMaxRayDistance(const GEOM_t* geom, const POINT3_t* origin, const POINT3_t* direction, double* distance);
// 1 when the container holds a mesh or a shell, else 0 (also for null).
int32_t GeomHasContent(const GEOM_t* geom);
// Scales every mesh (MeshScale) and every shell (ShellScale) about the
// origin, takes the box of the meshes and shells (GeomGetBoxInFrame) and a
// fresh stamp. Nothing at all for a null container or a factor equal to 1.
void GeomScale(GEOM_t* geom, double factor);
// Number of meshes, of shells; 0 for a null container or ring.
int32_t GeomMeshCount(const GEOM_t* geom);
int32_t GeomShellCount(const GEOM_t* geom);
// Sums of MeshCountTriangles over the meshes. Always 0; the container must
// not be null.
int32_t GeomCountTriangles(const GEOM_t* geom, int32_t* total, int32_t* downward, int32_t* removed);
// Box = union of the meshes' stored boxes (empty without mesh); no new stamp.
// Nothing for a null container or mesh ring.
void GeomUpdateBox(GEOM_t* geom);
// Every element mark and mesh counter to 1, visitCounter to 1. Always 0; the
// container must not be null.
int32_t GeomResetVisitMarks(GEOM_t* geom);
// The key of a new walk over the meshes' elements: the counter advanced by
// one, after GeomResetVisitMarks when it stood at 0 or below or at
// MESH_VISIT_KEY_MAX, so that keys stay within 1..MESH_VISIT_KEY_MAX, the
// range of the marks. The container must not be null.
int32_t GeomTakeVisitKey(GEOM_t* geom);
// Logs "Part Geometry Statistics: <name>" (cut to the 264-unit line) and
// "Total Memory for <n> meshes:  <k> Kb", the meshes' estimated bytes / 1024.
// Nothing for a null container.
void GeomLogStatistics(const GEOM_t* geom);
