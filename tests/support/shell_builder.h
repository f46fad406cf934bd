// Test helper: meshes, NURBS records and whole shells built from records, the
// way the NURBS layer hands them to a part-geometry container.
#pragma once

#include <array>
#include <cstdint>
#include <vector>

#include "box.h"
#include "mesh.h"
#include "nlibinterface.h"
#include "topoedit.h"

// A one-triangle mesh whose stored box is [low, high] on every axis.
MESH_t* MakeCubeSpanMesh(double low, double high);
// A mesh whose stored box spans the two corners.
MESH_t* MakeSpanMesh(const POINT3_t& low, const POINT3_t& high);

// A curve record around an NLib curve with polygon and knots in the stack
// (the default stack for null), as the curve builders make one.
NURBSCURVE_t* MakeCurve(NLIBSTACK_t* stack);
// A surface record around an NLib surface with net and knots in the stack.
NURBSSURFACE_t* MakeSurface(NLIBSTACK_t* stack);

// Appends the pointer to *list, made when null.
void LinkInto(RING_t** list, const void* item);

// A shell with its own stack and one face per entry of meshes (null: a face
// without mesh). Each face has a surface and one loop of four edges, trims
// and vertices, every record and curve listed in the shell.
SHELL_t* MakeShell(const std::vector<MESH_t*>& meshes);
// A face with its surface (in the stack), mesh and one loop of three edges and
// trims, not in any shell; its curves and the surface live in the stack.
SHELLFACE_t* MakeLooseFace(NLIBSTACK_t* stack, MESH_t* mesh);

// Releases a face made by MakeLooseFace: its loops with their edges, trims
// and vertices, its mesh, its surface through the stack, and the record.
void FreeLooseFace(SHELLFACE_t* face, NLIBSTACK_t* stack);

// Storage blocks recorded in the stack, over all its lists.
int32_t StackBlockCount(const NLIBSTACK_t* stack);

// A degree-1 curve through the points (knots spread evenly over [0, 1]) in
// the stack (the default stack for null).
NURBSCURVE_t* MakePolylineCurve(NLIBSTACK_t* stack, const std::vector<POINT3_t>& points);
// The bilinear surface on u, v in [0, 1] with corners c0 (0, 0), c1 (1, 0),
// c2 (1, 1) and c3 (0, 1).
NURBSSURFACE_t* MakeQuadSurface(NLIBSTACK_t* stack, const std::array<POINT3_t, 4>& corners);
// A face on MakeQuadSurface with one outer loop of four line edges c0 -> c1
// -> c2 -> c3 -> c0 between vertices of its own, and trims running round the
// unit square of the parameter plane alike. Not in any shell.
SHELLFACE_t* MakeQuadFace(NLIBSTACK_t* stack, const std::array<POINT3_t, 4>& corners);
// A face on a quad surface with one loop of the given edge curves and their
// ends (a vertex record of its own at every end), each with a straight trim.
SHELLFACE_t* MakeFaceOfCurves(NLIBSTACK_t* stack, const std::vector<std::vector<POINT3_t>>& edgeCurves);
// A shell with its own stack and nothing else.
SHELL_t* MakeEmptyShell();
// The index-th pointer of the list.
template <class T>
T* ItemAt(const RING_t* list, int32_t index) {
  void* item = RingGetAt(list, index);
  return item != nullptr ? *static_cast<T**>(item) : nullptr;
}
// The list's pointers in order.
template <class T>
std::vector<T*> ListItems(const RING_t* list) {
  std::vector<T*> items;
  RingForEachPtr<T>(list, [&](T* item) { items.push_back(item); });
  return items;
}
