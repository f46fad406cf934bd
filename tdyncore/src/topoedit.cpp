/*
 * Builds, links, edits and releases the records of a boundary model: shells that list faces,
 * loops, trims, edges, vertices and their curves and surfaces. The records point at each other in
 * both directions, and lists are rings of plain pointers, so a record must be taken off the lists
 * that name it before it is freed. Construction runs from vertices and curves to edges and trims,
 * which a loop pairs by position; the loop goes to a face, and adding the face enters everything
 * below it in the shell, merging coincident vertices and, on request, edges. ShellFree releases
 * through the shell's own lists without unlinking, while the calls that free one loop, edge or
 * trim unlink it first. Failures come back as negative codes, and several edits build their new
 * list first so that a failure leaves the old one in place.
 */
#include "topoedit.h"

#include <numbers>
#include <utility>
#include <vector>

#include "alloc.h"
#include "error.h"
#include "mesh.h"
#include "meshelements.h"
#include "nlibinterfacecurve.h"

namespace {

// Element size of the rings here: a node's data holds one pointer, so reading a node takes a
// double indirection.
constexpr int32_t kPointerSize = static_cast<int32_t>(sizeof(void*));

// The record starts zeroed, and the code relies on it: a null list means nothing linked yet, and a
// null loop, face or shell means not attached.
template <class T>
T* AllocRecord() {
  return static_cast<T*>(AllocZeroed(1, sizeof(T)));
}

// Adds item to *list unless it is there; a list made here and not used is
// freed again, so a failure leaves the container as it was.
int32_t ListAddUnique(const void* item, RING_t** list) {
  if (item == nullptr) ERR_RETURN(ERR_NULL_OBJECT);
  const bool made = *list == nullptr;
  // Lists are made on first use, so a container without entries may hold a null ring.
  if (made) ERR_PASS(RingCreate(kPointerSize, list));
  if (RingFindPtr(item, *list) != nullptr) return 0;
  // The address of the pointer is passed because the ring's element is the pointer itself, not the
  // record behind it.
  const int32_t appended = RingAppend(*list, &item);
  if (appended < 0) {
    if (made) RingFree(list);
    ERR_RETURN(appended);
  }
  return 0;
}

// Unlinks the list's nodes holding the pointer; the pointed record stays.
// Every entry goes: a loop lists a merged seam edge twice.
void ListRemove(const void* item, RING_t* list) {
  // The search starts again from the list after each release, since the node just released can't
  // be followed to its successor.
  for (RINGNODE_t* node = RingFindPtr(item, list); node != nullptr; node = RingFindPtr(item, list)) {
    RingReleaseNode(node, list);
  }
}

// Hands the list's pointers to release one by one, each taken off the list
// before release sees it.
template <class T, class Release>
void ListDrain(RING_t* list, Release release) {
  // The first node is read afresh on each round because release may shorten this same list.
  // Freeing a seam edge listed twice, for example, takes one entry off here and the other in
  // ShellEdgeUnlink, so the edge is not released a second time.
  while (list != nullptr && list->first != nullptr) {
    RINGNODE_t* node = list->first;
    T* item = *static_cast<T**>(node->data);
    RingReleaseNode(node, list);
    release(item);
  }
}

SHELLFACE_t* LoopFace(const SHELLLOOP_t* loop) { return loop != nullptr ? loop->face : nullptr; }
SHELL_t* LoopShell(const SHELLLOOP_t* loop) {
  const SHELLFACE_t* face = LoopFace(loop);
  return face != nullptr ? face->shell : nullptr;
}

// Leaves the surface and the loops alone: a shell being torn down releases them through its own
// lists.
void FaceFreeParts(SHELLFACE_t* face) {
  RingFree(&face->loops);
  MeshFree(&face->mesh);
  AllocFree(face);
}

void VertexFreeParts(SHELLVERTEX_t* vertex) {
  RingFree(&vertex->edges);
  AllocFree(vertex);
}

// The curve is not released here. ShellEdgeFree and MergeEdgeInto free it just before, ShellFree
// through the shell's list of edge curves.
void EdgeFreeParts(SHELLEDGE_t* edge) {
  RingFree(&edge->trims);
  AllocFree(edge);
}

void LoopFreeParts(SHELLLOOP_t* loop) {
  RingFree(&loop->trims);
  RingFree(&loop->edges);
  AllocFree(loop);
}

template <class T, class Release>
void FreeList(RING_t** list, Release release) {
  // The ring stays whole while release runs over it, which suits releases that do not unlink.
  // Where the release edits the list, ListDrain is used instead.
  RingForEachPtr<T>(*list, release);
  RingFree(list);
}

// The curves are handed back with the stack given, so this has to run before that stack is ended.
void FreeCurveList(RING_t** list, NLIBSTACK_t* stack) {
  FreeList<NURBSCURVE_t>(list, [stack](NURBSCURVE_t* curve) { NLIBCurveFree(stack, curve); });
}

void FreeSurfaceList(RING_t** list, NLIBSTACK_t* stack) {
  FreeList<NURBSSURFACE_t>(list, [stack](NURBSSURFACE_t* surface) { NLIBSurfaceFree(stack, surface); });
}

// Everything ShellLoopFree releases but the record itself.
void ReleaseLoopParts(SHELLLOOP_t* loop) {
  // The loop leaves the lists of its face and shell first, but loop->face stays set: the edge and
  // trim releases below find the shell through it.
  if (SHELLFACE_t* face = loop->face; face != nullptr) {
    ListRemove(loop, face->loops);
    if (face->shell != nullptr) ListRemove(loop, face->shell->loops);
  }
  // Edges go before trims. Unlinking an edge clears trim->edge in its trims while they still
  // exist; afterwards the trims are freed without looking into a released edge.
  ListDrain<SHELLEDGE_t>(loop->edges, [loop](SHELLEDGE_t* edge) { ShellEdgeFree(&edge, loop); });
  RingFree(&loop->edges);
  ListDrain<SHELLTRIM_t>(loop->trims, [loop](SHELLTRIM_t* trim) { ShellTrimFree(&trim, loop); });
  RingFree(&loop->trims);
}

}  // namespace

int32_t ShellCreate(SHELL_t** out) {
  if (out == nullptr) ERR_RETURN(ERR_BAD_ARGUMENT);
  *out = AllocRecord<SHELL_t>();
  if (*out == nullptr) ERR_RETURN(ERR_OUT_OF_MEMORY);
  return 0;
}

// The face points at the surface and does not copy it. On failure the surface stays with the
// caller.
int32_t ShellFaceCreate(NURBSSURFACE_t* surface, SHELLFACE_t** out) {
  if (out == nullptr) ERR_RETURN(ERR_BAD_ARGUMENT);
  *out = nullptr;
  if (surface == nullptr) ERR_RETURN(ERR_BAD_ARGUMENT);
  SHELLFACE_t* face = AllocRecord<SHELLFACE_t>();
  if (face == nullptr) ERR_RETURN(ERR_OUT_OF_MEMORY);
  // Set while the face has no loops of its own; ShellFaceAddLoop clears it.
  face->natural = 1;
  face->surface = surface;
  *out = face;
  return 0;
}

// Pairs the i-th edge with the i-th trim, so both lists must have the same length and order. After
// a bad-argument return from the opening checks the lists are still the caller's; past them the
// loop owns the lists and their records, and a failure releases them all.
int32_t ShellLoopCreate(RING_t* edges, RING_t* trims, SHELLLOOP_t** out) {
  if (out == nullptr) ERR_RETURN(ERR_BAD_ARGUMENT);
  *out = nullptr;
  const int32_t count = RingCount(edges);
  // The element sizes are checked because the node data is read below as pointers; a ring of whole
  // records would be misread.
  if (edges == nullptr || trims == nullptr || count == 0 || RingCount(trims) != count ||
      edges->elementSize != kPointerSize || trims->elementSize != kPointerSize) {
    ERR_RETURN(ERR_BAD_ARGUMENT);
  }
  SHELLLOOP_t* loop = AllocRecord<SHELLLOOP_t>();
  if (loop == nullptr) {
    // Past the checks the lists are taken over, so every -7 releases them alike.
    SHELLLOOP_t unmade{};
    unmade.edges = edges;
    unmade.trims = trims;
    ReleaseLoopParts(&unmade);
    ERR_RETURN(ERR_OUT_OF_MEMORY);
  }
  loop->edges = edges;
  loop->trims = trims;
  const RINGNODE_t* edgeNode = edges->first;
  const RINGNODE_t* trimNode = trims->first;
  for (int32_t i = 0; i < count; ++i) {
    SHELLEDGE_t* edge = *static_cast<SHELLEDGE_t**>(edgeNode->data);
    SHELLTRIM_t* trim = *static_cast<SHELLTRIM_t**>(trimNode->data);
    // This call also rejects a null edge or trim, so it has to come before the lines that
    // dereference them.
    const int32_t linked = ShellEdgeAddTrim(trim, edge);
    if (linked < 0) {
      ShellLoopFree(&loop);
      ERR_RETURN(linked);
    }
    trim->edge = edge;
    trim->loop = loop;
    // The trim takes its ends in the edge's direction. They are copies, so whatever later replaces
    // an edge's vertex must update its trims too, as ShellVertexReplace does.
    trim->startVertex = edge->startVertex;
    trim->endVertex = edge->endVertex;
    edgeNode = static_cast<const RINGNODE_t*>(edgeNode->next);
    trimNode = static_cast<const RINGNODE_t*>(trimNode->next);
  }
  *out = loop;
  return 0;
}

// The trim starts without edge, loop or vertices; ShellLoopCreate fills them in. Once made, it
// holds the parameter curve, which ShellTrimFree releases with it.
int32_t ShellTrimCreate(NURBSCURVE_t* parCurve, SHELLTRIM_t** out) {
  if (out == nullptr) ERR_RETURN(ERR_BAD_ARGUMENT);
  *out = nullptr;
  if (parCurve == nullptr) ERR_RETURN(ERR_BAD_ARGUMENT);
  SHELLTRIM_t* trim = AllocRecord<SHELLTRIM_t>();
  if (trim == nullptr) ERR_RETURN(ERR_OUT_OF_MEMORY);
  trim->parCurve = parCurve;
  *out = trim;
  return 0;
}

int32_t ShellEdgeCreate(NURBSCURVE_t* curve, SHELLVERTEX_t* start, SHELLVERTEX_t* end, SHELLEDGE_t** out) {
  if (out == nullptr) ERR_RETURN(ERR_BAD_ARGUMENT);
  *out = nullptr;
  if (curve == nullptr || start == nullptr || end == nullptr) ERR_RETURN(ERR_BAD_ARGUMENT);
  SHELLEDGE_t* edge = AllocRecord<SHELLEDGE_t>();
  if (edge == nullptr) ERR_RETURN(ERR_OUT_OF_MEMORY);
  edge->curve = curve;
  edge->startVertex = start;
  edge->endVertex = end;
  // A closed edge has start equal to end. The second call then finds the edge listed and succeeds,
  // so the vertex names it once.
  int32_t linked = ShellVertexAddEdge(edge, start);
  if (linked == 0) linked = ShellVertexAddEdge(edge, end);
  if (linked < 0) {
    // Taking the edge off both ends also covers the end whose linking failed, where there is
    // nothing to remove. The curve and the vertices remain the caller's.
    ShellVertexRemoveEdge(edge, start);
    ShellVertexRemoveEdge(edge, end);
    AllocFree(edge);
    ERR_RETURN(linked);
  }
  *out = edge;
  return 0;
}

int32_t ShellVertexCreate(const POINT3_t* point, SHELL_t* shell, SHELLVERTEX_t** out) {
  if (out == nullptr) ERR_RETURN(ERR_BAD_ARGUMENT);
  *out = nullptr;
  if (point == nullptr) ERR_RETURN(ERR_BAD_ARGUMENT);
  SHELLVERTEX_t* vertex = AllocRecord<SHELLVERTEX_t>();
  if (vertex == nullptr) ERR_RETURN(ERR_OUT_OF_MEMORY);
  vertex->x = point->x;
  vertex->y = point->y;
  vertex->z = point->z;
  // Without a shell the vertex stays unlisted and belongs to the caller until something links it.
  if (shell != nullptr) {
    const int32_t added = ShellAddVertex(vertex, shell);
    if (added < 0) {
      AllocFree(vertex);
      ERR_RETURN(added);
    }
  }
  *out = vertex;
  return 0;
}

// Copies the position only: the new vertex has no edges and is in no shell.
int32_t ShellVertexCopy(const SHELLVERTEX_t* vertex, SHELLVERTEX_t** out) {
  if (out == nullptr) ERR_RETURN(ERR_BAD_ARGUMENT);
  *out = nullptr;
  if (vertex == nullptr) ERR_RETURN(ERR_BAD_ARGUMENT);
  const POINT3_t position{vertex->x, vertex->y, vertex->z};
  ERR_PASS(ShellVertexCreate(&position, nullptr, out));
  return 0;
}

// Tests for the same record, not the same place, so two vertices at one point can both be listed.
// ShellAddVertexMerging compares positions.
int32_t ShellAddVertex(SHELLVERTEX_t* vertex, SHELL_t* shell) {
  if (vertex == nullptr) ERR_RETURN(ERR_NULL_OBJECT);
  if (shell == nullptr) ERR_RETURN(ERR_BAD_ARGUMENT);
  ERR_PASS(ListAddUnique(vertex, &shell->vertices));
  return 0;
}

// Fills the vertex's list of edges only; the edge's startVertex and endVertex are set by the
// caller.
int32_t ShellVertexAddEdge(SHELLEDGE_t* edge, SHELLVERTEX_t* vertex) {
  if (edge == nullptr) ERR_RETURN(ERR_NULL_OBJECT);
  if (vertex == nullptr) ERR_RETURN(ERR_BAD_ARGUMENT);
  ERR_PASS(ListAddUnique(edge, &vertex->edges));
  return 0;
}

int32_t ShellEdgeAddTrim(SHELLTRIM_t* trim, SHELLEDGE_t* edge) {
  if (trim == nullptr) ERR_RETURN(ERR_NULL_OBJECT);
  if (edge == nullptr) ERR_RETURN(ERR_BAD_ARGUMENT);
  ERR_PASS(ListAddUnique(trim, &edge->trims));
  return 0;
}

// Releases what the shell's lists name, without unlinking one record from another, since the
// neighbours go as well. Curves and surfaces are freed through their own lists, so one that is
// held by an edge, trim or face but not listed is not reached.
void ShellFree(SHELL_t** shell) {
  if (shell == nullptr || *shell == nullptr) return;
  SHELL_t* doomed = *shell;
  *shell = nullptr;
  // Surfaces go last: the faces only point at them.
  FreeList<SHELLFACE_t>(&doomed->faces, FaceFreeParts);
  FreeList<SHELLVERTEX_t>(&doomed->vertices, VertexFreeParts);
  FreeCurveList(&doomed->edgeCurves, doomed->stack);
  FreeList<SHELLEDGE_t>(&doomed->edges, EdgeFreeParts);
  FreeCurveList(&doomed->parCurves, doomed->stack);
  FreeList<SHELLTRIM_t>(&doomed->trims, AllocFree);
  FreeList<SHELLLOOP_t>(&doomed->loops, LoopFreeParts);
  FreeSurfaceList(&doomed->surfaces, doomed->stack);
  // The stack ends after the curves and surfaces that were handed back with it.
  if (doomed->stack != nullptr) {
    NLIBStackEnd(doomed->stack);
    AllocFree(doomed->stack);
  }
  AllocFree(doomed);
}

// Releases the same lists as ShellFree but neither ends nor frees the stack. The shell record that
// points to the stack goes, so a caller that goes on using it must hold its own pointer.
int32_t ShellFreeKeepStack(SHELL_t** shell) {
  if (shell == nullptr || *shell == nullptr) ERR_RETURN(ERR_BAD_ARGUMENT);
  SHELL_t* doomed = *shell;
  *shell = nullptr;
  FreeList<SHELLVERTEX_t>(&doomed->vertices, VertexFreeParts);
  FreeList<SHELLEDGE_t>(&doomed->edges, EdgeFreeParts);
  FreeCurveList(&doomed->edgeCurves, doomed->stack);
  FreeList<SHELLTRIM_t>(&doomed->trims, AllocFree);
  FreeCurveList(&doomed->parCurves, doomed->stack);
  FreeList<SHELLLOOP_t>(&doomed->loops, LoopFreeParts);
  FreeList<SHELLFACE_t>(&doomed->faces, FaceFreeParts);
  FreeSurfaceList(&doomed->surfaces, doomed->stack);
  AllocFree(doomed);
  return 0;
}

void ShellDelete(SHELL_t** shell) { ShellFree(shell); }

void ShellListDelete(RING_t** list) {
  if (list == nullptr) return;
  FreeList<SHELL_t>(list, [](SHELL_t* shell) { ShellDelete(&shell); });
}

void ShellFaceFree(SHELLFACE_t** face) {
  if (face == nullptr || *face == nullptr) return;
  SHELLFACE_t* doomed = *face;
  *face = nullptr;
  // Only the list is released; the loops it names are not.
  RingFree(&doomed->loops);
  // A face outside a shell keeps its surface alive: someone else holds it.
  if (doomed->surface != nullptr && doomed->shell != nullptr) {
    // Taken off the shell's list before it is freed, or ShellFree would release the surface a
    // second time.
    ListRemove(doomed->surface, doomed->shell->surfaces);
    NLIBSurfaceFree(doomed->shell->stack, doomed->surface);
  }
  doomed->surface = nullptr;
  MeshFree(&doomed->mesh);
  AllocFree(doomed);
}

// Takes the loop's edges and trims along, including an edge shared with a neighbour. When the
// loop's face is in a shell, ShellEdgeUnlink also removes such an edge from the other loops the
// shell lists, so they lose it as well.
void ShellLoopFree(SHELLLOOP_t** loop) {
  if (loop == nullptr || *loop == nullptr) return;
  SHELLLOOP_t* doomed = *loop;
  *loop = nullptr;
  ReleaseLoopParts(doomed);
  AllocFree(doomed);
}

void ShellLoopListFree(RING_t** list) {
  if (list == nullptr) return;
  // The list may be a face's own: ShellLoopFree then removes the loop from it too, which ListDrain
  // tolerates.
  ListDrain<SHELLLOOP_t>(*list, [](SHELLLOOP_t* loop) { ShellLoopFree(&loop); });
  RingFree(list);
}

void ShellEdgeFree(SHELLEDGE_t** edge, SHELLLOOP_t* loop) {
  if (edge == nullptr || *edge == nullptr) return;
  SHELLEDGE_t* doomed = *edge;
  *edge = nullptr;
  // Unlinking needs the edge's curve, ends and trims, so it comes before they are released. With a
  // null loop nothing is unlinked, and other records may still name the edge.
  if (loop != nullptr) ShellEdgeUnlink(doomed, loop);
  NLIBCurveFree(nullptr, doomed->curve);
  EdgeFreeParts(doomed);
}

void ShellTrimFree(SHELLTRIM_t** trim, SHELLLOOP_t* loop) {
  if (trim == nullptr || *trim == nullptr) return;
  SHELLTRIM_t* doomed = *trim;
  *trim = nullptr;
  if (loop != nullptr) ShellTrimUnlink(doomed, loop);
  NLIBCurveFree(nullptr, doomed->parCurve);
  AllocFree(doomed);
}

// Does not look for edges that still use the vertex. Callers redirect or clear those references
// first, as LinkEdgeVertex does through ShellVertexReplace and ShellRemoveVertex does itself.
void ShellVertexFree(SHELLVERTEX_t** vertex) {
  if (vertex == nullptr || *vertex == nullptr) return;
  VertexFreeParts(*vertex);
  *vertex = nullptr;
}

void ShellVertexRemoveEdge(SHELLEDGE_t* edge, SHELLVERTEX_t* vertex) {
  if (edge == nullptr || vertex == nullptr) return;
  ListRemove(edge, vertex->edges);
}

void ShellEdgeUnlink(SHELLEDGE_t* edge, SHELLLOOP_t* loop) {
  if (edge == nullptr) return;
  if (loop != nullptr) ListRemove(edge, loop->edges);
  ShellVertexRemoveEdge(edge, edge->startVertex);
  ShellVertexRemoveEdge(edge, edge->endVertex);
  // The trims let go of the edge whether or not the loop is in a shell yet:
  // a trim freed after its edge must not reach back into it.
  RingForEachPtr<SHELLTRIM_t>(edge->trims, [edge](SHELLTRIM_t* trim) {
    if (trim != nullptr && trim->edge == edge) trim->edge = nullptr;
  });
  // Only a loop whose face lies in a shell leads on to the shell's lists.
  SHELL_t* shell = LoopShell(loop);
  if (shell != nullptr) ShellEdgeUnlinkFromShell(edge, shell);
}

// Can be called on its own, hence the repeated work on vertices and trims; after ShellEdgeUnlink
// these steps find nothing left to do.
void ShellEdgeUnlinkFromShell(SHELLEDGE_t* edge, SHELL_t* shell) {
  if (edge == nullptr || shell == nullptr) return;
  ShellVertexRemoveEdge(edge, edge->startVertex);
  ShellVertexRemoveEdge(edge, edge->endVertex);
  RingForEachPtr<SHELLTRIM_t>(edge->trims, [edge](SHELLTRIM_t* trim) {
    if (trim != nullptr && trim->edge == edge) trim->edge = nullptr;
  });
  RingForEachPtr<SHELLLOOP_t>(shell->loops, [edge](SHELLLOOP_t* other) {
    if (other != nullptr) ListRemove(edge, other->edges);
  });
  // The curve leaves the shell's list because whoever frees the edge next also frees its curve;
  // left listed, it would be released twice.
  ListRemove(edge->curve, shell->edgeCurves);
  // Another edge may name this one as its pair without being named back, so all the shell's edges
  // are searched.
  RingForEachPtr<SHELLEDGE_t>(shell->edges, [edge](SHELLEDGE_t* other) {
    if (other != nullptr && other->pairedEdge == edge) other->pairedEdge = nullptr;
  });
  ListRemove(edge, shell->edges);
}

// Leaves the lists of the loops alone, and the trim keeps its own edge and loop pointers.
void ShellTrimUnlinkFromShell(SHELLTRIM_t* trim, SHELL_t* shell) {
  if (trim == nullptr || shell == nullptr) return;
  if (trim->edge != nullptr) ListRemove(trim, trim->edge->trims);
  ListRemove(trim, shell->trims);
  ListRemove(trim->parCurve, shell->parCurves);
}

// Unlinks as far as the loop leads: its own list in any case, the face's other loops and the
// edge's list only with a face, and the shell's lists only when that face is in a shell.
void ShellTrimUnlink(SHELLTRIM_t* trim, SHELLLOOP_t* loop) {
  if (trim == nullptr || loop == nullptr) return;
  ListRemove(trim, loop->trims);
  SHELLFACE_t* face = loop->face;
  if (face == nullptr) return;
  RingForEachPtr<SHELLLOOP_t>(face->loops, [trim](SHELLLOOP_t* other) {
    if (other != nullptr) ListRemove(trim, other->trims);
  });
  if (trim->edge != nullptr) ListRemove(trim, trim->edge->trims);
  if (face->shell == nullptr) return;
  ListRemove(trim->parCurve, face->shell->parCurves);
  ListRemove(trim, face->shell->trims);
}

void ShellFreeBlock(void** block) {
  if (block == nullptr) return;
  AllocFree(*block);
  *block = nullptr;
}

// ---- Linkers ----

int32_t ShellAddSurface(NURBSSURFACE_t* surface, SHELL_t* shell) {
  // The linkers in this group return ERR_NULL_OBJECT for a missing item and ERR_BAD_ARGUMENT for a
  // missing container. Adding an item twice succeeds and changes nothing.
  if (surface == nullptr) ERR_RETURN(ERR_NULL_OBJECT);
  if (shell == nullptr) ERR_RETURN(ERR_BAD_ARGUMENT);
  ERR_PASS(ListAddUnique(surface, &shell->surfaces));
  return 0;
}

int32_t ShellAddParCurve(NURBSCURVE_t* parCurve, SHELL_t* shell) {
  if (parCurve == nullptr) ERR_RETURN(ERR_NULL_OBJECT);
  if (shell == nullptr) ERR_RETURN(ERR_BAD_ARGUMENT);
  ERR_PASS(ListAddUnique(parCurve, &shell->parCurves));
  return 0;
}

// ShellFree releases an edge's curve through this list and not through the edge, which is why
// LinkEdge enters both.
int32_t ShellAddEdgeCurve(NURBSCURVE_t* curve, SHELL_t* shell) {
  if (curve == nullptr) ERR_RETURN(ERR_NULL_OBJECT);
  if (shell == nullptr) ERR_RETURN(ERR_BAD_ARGUMENT);
  ERR_PASS(ListAddUnique(curve, &shell->edgeCurves));
  return 0;
}

int32_t ShellAddTrim(SHELLTRIM_t* trim, SHELL_t* shell) {
  if (trim == nullptr) ERR_RETURN(ERR_NULL_OBJECT);
  if (shell == nullptr) ERR_RETURN(ERR_BAD_ARGUMENT);
  ERR_PASS(ListAddUnique(trim, &shell->trims));
  return 0;
}

int32_t ShellAddEdge(SHELLEDGE_t* edge, SHELL_t* shell) {
  if (edge == nullptr) ERR_RETURN(ERR_NULL_OBJECT);
  if (shell == nullptr) ERR_RETURN(ERR_BAD_ARGUMENT);
  ERR_PASS(ListAddUnique(edge, &shell->edges));
  return 0;
}

// Only lists the loop; its link to a face is set by ShellFaceAddLoop or LinkFace.
int32_t ShellAddLoop(SHELLLOOP_t* loop, SHELL_t* shell) {
  if (loop == nullptr) ERR_RETURN(ERR_NULL_OBJECT);
  if (shell == nullptr) ERR_RETURN(ERR_BAD_ARGUMENT);
  ERR_PASS(ListAddUnique(loop, &shell->loops));
  return 0;
}

int32_t ShellFaceAddLoop(SHELLLOOP_t* loop, SHELLFACE_t* face) {
  if (loop == nullptr) ERR_RETURN(ERR_NULL_OBJECT);
  if (face == nullptr) ERR_RETURN(ERR_BAD_ARGUMENT);
  // Back links only on a real addition.
  if (RingFindPtr(loop, face->loops) != nullptr) return 0;
  // The loop is not entered in the face's shell here, even when there is one. Linking the face
  // does that.
  ERR_PASS(ListAddUnique(loop, &face->loops));
  loop->face = face;
  // The face is now bounded by loops rather than by its surface alone.
  face->natural = 0;
  return 0;
}

int32_t ShellLoopAddTrim(SHELLTRIM_t* trim, SHELLLOOP_t* loop) {
  if (trim == nullptr) ERR_RETURN(ERR_NULL_OBJECT);
  if (loop == nullptr) ERR_RETURN(ERR_BAD_ARGUMENT);
  if (RingFindPtr(trim, loop->trims) != nullptr) return 0;
  ERR_PASS(ListAddUnique(trim, &loop->trims));
  trim->loop = loop;
  return 0;
}

// The edge gets no link back, since several loops may share it. An edge offered twice is listed
// once here, unlike the double entries that merging a seam produces.
int32_t ShellLoopAddEdge(SHELLEDGE_t* edge, SHELLLOOP_t* loop) {
  if (edge == nullptr) ERR_RETURN(ERR_NULL_OBJECT);
  if (loop == nullptr) ERR_RETURN(ERR_BAD_ARGUMENT);
  ERR_PASS(ListAddUnique(edge, &loop->edges));
  return 0;
}

// ---- Assembling faces ----

namespace {

// Vertices closer than this (squared distance) are one vertex.
constexpr double kVertexMergeSquared = 1e-12;
// Curve boxes are compared within this many times the merge tolerance.
constexpr double kEdgeBoxFactor = 20.0;

double SquaredDistance(const SHELLVERTEX_t& vertex, const POINT3_t& point) {
  const double dx = vertex.x - point.x, dy = vertex.y - point.y, dz = vertex.z - point.z;
  return dx * dx + dy * dy + dz * dz;
}

// Lists the edge's end in the shell, or replaces it by the shell's vertex at
// its place; the replaced record is released.
int32_t LinkEdgeVertex(SHELLVERTEX_t* vertex, SHELL_t* shell) {
  // An edge may lack an end, for example after ShellRemoveVertex, and is linked without it.
  if (vertex == nullptr) return 0;
  SHELLVERTEX_t* coincident = nullptr;
  ERR_PASS(ShellAddVertexMerging(vertex, shell, &coincident));
  // Null means the vertex is now listed, or was before; otherwise it duplicates one of the shell's
  // vertices.
  if (coincident == nullptr || coincident == vertex) return 0;
  // The references move to the shell's vertex before the duplicate is freed, so no edge or trim
  // reached through its edge list is left pointing at it.
  ERR_PASS(ShellVertexReplace(vertex, coincident, shell));
  ShellVertexFree(&vertex);
  return 0;
}

int32_t LinkEdge(SHELLEDGE_t* edge, SHELL_t* shell) {
  ERR_PASS(ShellAddEdge(edge, shell));
  if (edge->curve != nullptr) ERR_PASS(ShellAddEdgeCurve(edge->curve, shell));
  ERR_PASS(LinkEdgeVertex(edge->startVertex, shell));
  // Read again: a closed edge's end was replaced together with its start.
  ERR_PASS(LinkEdgeVertex(edge->endVertex, shell));
  return 0;
}

// A vertex that only the merged-away edge held, and that no list of the
// shell holds, would be lost: release it.
void ReleaseOrphanVertex(SHELLVERTEX_t* vertex, const SHELL_t* shell) {
  if (vertex == nullptr || RingCount(vertex->edges) != 0 || RingFindPtr(vertex, shell->vertices) != nullptr) return;
  ShellVertexFree(&vertex);
}

// Hands the edge's trims to the found shell edge and releases the edge. The
// trims take their ends from the found edge, so no trim keeps a vertex of the
// released edge.
int32_t MergeEdgeInto(SHELLEDGE_t* edge, SHELLEDGE_t* found, int32_t same, SHELL_t* shell) {
  // The callback can't return from this function, so the first failure is kept in status and the
  // remaining trims are passed over.
  int32_t status = 0;
  RingForEachPtr<SHELLTRIM_t>(edge->trims, [&](SHELLTRIM_t* trim) {
    if (status < 0 || trim == nullptr) return;
    trim->edge = found;
    // Flipping the flag and the ends together keeps the trim's own direction. A trim with flag 0
    // on an edge from A to B, merged into one from B to A, gets flag 1 and takes its start from
    // found->endVertex, which lies at A.
    if (same == 0) trim->reverse3D = trim->reverse3D == 0 ? 1 : 0;
    // Turned round with the edge when it runs the other way.
    trim->startVertex = same != 0 ? found->startVertex : found->endVertex;
    trim->endVertex = same != 0 ? found->endVertex : found->startVertex;
    status = ShellEdgeAddTrim(trim, found);
  });
  ERR_PASS(status);
  // Both ends are read now because the edge record is freed before they are examined.
  SHELLVERTEX_t* start = edge->startVertex;
  SHELLVERTEX_t* end = edge->endVertex;
  // The edge must be off both vertices before ReleaseOrphanVertex counts their edges, or none
  // would look unused.
  ShellVertexRemoveEdge(edge, start);
  ShellVertexRemoveEdge(edge, end);
  // The caller merges only edges that the shell does not list, so the curve is freed directly
  // rather than through the shell.
  NLIBCurveFree(nullptr, edge->curve);
  EdgeFreeParts(edge);
  ReleaseOrphanVertex(start, shell);
  // On a closed edge both ends are one record, which the line above may already have released.
  if (end != start) ReleaseOrphanVertex(end, shell);
  return 0;
}

// Walks down from the face and enters its surface, loops, edges, vertices, trims and curves in the
// shell. It stops at the first failure and takes nothing back, so the face may then be partly
// linked.
int32_t LinkFace(SHELLFACE_t* face, SHELL_t* shell, bool merging, double tolerance) {
  if (face == nullptr || shell == nullptr) ERR_RETURN(ERR_NULL_OBJECT);
  face->shell = shell;
  if (face->surface != nullptr) ERR_PASS(ShellAddSurface(face->surface, shell));
  if (face->loops == nullptr || face->loops->first == nullptr) return 0;
  RINGNODE_t* loopNode = face->loops->first;
  do {
    SHELLLOOP_t* loop = *static_cast<SHELLLOOP_t**>(loopNode->data);
    // The next node is taken before the body so that skipping a null loop still moves on. The ring
    // is circular: the walk ends on returning to its first node, and the check above keeps an
    // empty list out.
    loopNode = static_cast<RINGNODE_t*>(loopNode->next);
    if (loop == nullptr) continue;
    ERR_PASS(ShellAddLoop(loop, shell));
    loop->face = face;
    if (loop->edges != nullptr && loop->edges->first != nullptr) {
      RINGNODE_t* edgeNode = loop->edges->first;
      do {
        SHELLEDGE_t* edge = *static_cast<SHELLEDGE_t**>(edgeNode->data);
        if (edge != nullptr) {
          SHELLEDGE_t* found = nullptr;
          int32_t same = 0;
          // An edge the shell lists already is linked, never merged away.
          const bool listed = RingFindPtr(edge, shell->edges) != nullptr;
          if (merging && !listed && ShellFindMatchingEdge(edge, shell, &found, &same, tolerance) == 1) {
            // The node is overwritten in place, before the edge it named is freed. The loop's edge
            // list keeps its length and order and so still matches its trims by position.
            RingSetNodeData(edgeNode, loop->edges, &found);
            ERR_PASS(MergeEdgeInto(edge, found, same, shell));
          } else {
            // From here on the edge is a candidate for later ones, even of the same face. Two
            // coincident seam edges thus become one edge that the loop lists twice.
            ERR_PASS(LinkEdge(edge, shell));
          }
        }
        edgeNode = static_cast<RINGNODE_t*>(edgeNode->next);
      } while (edgeNode != loop->edges->first);
    }
    int32_t status = 0;
    RingForEachPtr<SHELLTRIM_t>(loop->trims, [&](SHELLTRIM_t* trim) {
      if (status < 0 || trim == nullptr) return;
      status = ShellAddTrim(trim, shell);
      if (status < 0) return;
      trim->loop = loop;
      if (trim->parCurve != nullptr) status = ShellAddParCurve(trim->parCurve, shell);
    });
    ERR_PASS(status);
  } while (loopNode != face->loops->first);
  return 0;
}

int32_t AddFace(SHELLFACE_t* face, SHELL_t* shell, bool merging, double tolerance) {
  if (face == nullptr) ERR_RETURN(ERR_NULL_OBJECT);
  if (shell == nullptr) ERR_RETURN(ERR_BAD_ARGUMENT);
  if (RingFindPtr(face, shell->faces) == nullptr) {
    ERR_PASS(ListAddUnique(face, &shell->faces));
    face->shell = shell;
  }
  // Runs even for a face already listed, so loops added to it since then enter the shell too.
  ERR_PASS(LinkFace(face, shell, merging, tolerance));
  return 0;
}

}  // namespace

// Keeps coincident edges apart, but their end vertices are still merged by LinkEdge, so a vertex
// that duplicates one of the shell's is released here.
int32_t ShellAddFace(SHELLFACE_t* face, SHELL_t* shell) {
  ERR_PASS(AddFace(face, shell, false, 0.0));
  return 0;
}

// The edges are compared with those already in the shell, so the edge added first survives and the
// order of adding faces decides which curve is kept.
int32_t ShellAddFaceMerging(SHELLFACE_t* face, SHELL_t* shell, double tolerance) {
  ERR_PASS(AddFace(face, shell, true, tolerance));
  return 0;
}

// Enters the face's contents without listing the face itself in the shell's faces.
int32_t ShellLinkFace(SHELLFACE_t* face, SHELL_t* shell) {
  ERR_PASS(LinkFace(face, shell, false, 0.0));
  return 0;
}

int32_t ShellLinkFaceMerging(SHELLFACE_t* face, SHELL_t* shell, double tolerance) {
  ERR_PASS(LinkFace(face, shell, true, tolerance));
  return 0;
}

// Returns 1 or 0, not a status: an error is reported and counts as no match. Without a match
// *found and *same keep the caller's values. The first match in list order wins, not the closest.
int32_t ShellFindMatchingEdge(SHELLEDGE_t* edge, SHELL_t* shell, SHELLEDGE_t** found, int32_t* same, double tolerance) {
  if (edge == nullptr || shell == nullptr || found == nullptr || same == nullptr) {
    ErrorReport(ERR_BAD_ARGUMENT, __FILE__, __LINE__);
    return 0;
  }
  if (shell->edges == nullptr || shell->edges->first == nullptr) return 0;
  // The given curve's box is the same on every comparison (it is always
  // reversed back): taken once, when a first comparison needs it.
  BOX_t box;
  // 1 means the box has not been taken yet; afterwards this holds the status of taking it,
  // negative on failure.
  int32_t boxed = 1;
  const RINGNODE_t* node = shell->edges->first;
  do {
    SHELLEDGE_t* other = *static_cast<SHELLEDGE_t* const*>(node->data);
    node = static_cast<const RINGNODE_t*>(node->next);
    if (other == edge || other == nullptr) continue;
    BOX_t otherBox;
    if (boxed == 1) boxed = NLIBCurveGetBox(nullptr, edge->curve, &box);
    const int32_t otherBoxed = boxed < 0 ? boxed : NLIBCurveGetBox(nullptr, other->curve, &otherBox);
    if (otherBoxed < 0) {
      ErrorReport(otherBoxed, __FILE__, __LINE__);
      return 0;
    }
    // A coarse test that spares the end comparisons and the two reversals below. It is looser than
    // the merge itself: a tolerance of 0.001 compares the boxes within 0.02.
    if (BoxEqualTol(&box, &otherBox, kEdgeBoxFactor * tolerance) == 0) continue;
    if (NLIBCurvesSameEnds(other->curve, edge->curve, tolerance) != 0) {
      *found = other;
      *same = 1;
      return 1;
    }
    // Compared reversed, and always turned back.
    if (NLIBCurveReverse(edge->curve) < 0) continue;
    const int32_t reversed = NLIBCurvesSameEnds(other->curve, edge->curve, tolerance);
    (void)NLIBCurveReverse(edge->curve);  // it reversed a moment ago: it reverses back
    if (reversed != 0) {
      *found = other;
      *same = 0;
      return 1;
    }
  } while (node != shell->edges->first);
  return 0;
}

// There are three successful outcomes: the vertex was listed already, it has been added, or
// *coincident names another vertex at its place. In the last case it is not listed and still
// belongs to the caller.
int32_t ShellAddVertexMerging(SHELLVERTEX_t* vertex, SHELL_t* shell, SHELLVERTEX_t** coincident) {
  if (coincident != nullptr) *coincident = nullptr;
  if (vertex == nullptr) ERR_RETURN(ERR_NULL_OBJECT);
  if (shell == nullptr || coincident == nullptr) ERR_RETURN(ERR_BAD_ARGUMENT);
  if (shell->vertices == nullptr) ERR_PASS(RingCreate(kPointerSize, &shell->vertices));
  // This comes before the search by position, which would otherwise find a listed vertex itself
  // and report it as its own duplicate.
  if (RingFindPtr(vertex, shell->vertices) != nullptr) return 0;
  const POINT3_t position{vertex->x, vertex->y, vertex->z};
  SHELLVERTEX_t* match = nullptr;
  ERR_PASS(ShellFindVertex(&position, shell, &match));
  if (match != nullptr) {
    *coincident = match;
    return 0;
  }
  ERR_PASS(ListAddUnique(vertex, &shell->vertices));
  return 0;
}

int32_t ShellFindVertex(const POINT3_t* point, const SHELL_t* shell, SHELLVERTEX_t** vertex) {
  if (point == nullptr || shell == nullptr || vertex == nullptr) ERR_RETURN(ERR_BAD_ARGUMENT);
  *vertex = nullptr;
  RingForEachPtr<SHELLVERTEX_t>(shell->vertices, [&](SHELLVERTEX_t* candidate) {
    // The limit is a squared distance, so 1e-12 stands for 1e-6 in length: a gap of 5e-7 gives
    // 2.5e-13 and matches, one of 2e-6 gives 4e-12 and does not. The first match is kept; finding
    // none leaves null and still returns 0.
    if (*vertex == nullptr && candidate != nullptr && SquaredDistance(*candidate, *point) < kVertexMergeSquared) {
      *vertex = candidate;
    }
  });
  return 0;
}

int32_t ShellVertexReplace(SHELLVERTEX_t* oldVertex, SHELLVERTEX_t* newVertex, SHELL_t* shell) {
  if (oldVertex == nullptr || newVertex == nullptr || shell == nullptr) ERR_RETURN(ERR_NULL_OBJECT);
  if (oldVertex == newVertex) return 0;
  // Edges are reached through the old vertex's own list, so one missing from it keeps its old end.
  // Both ends are tested because a closed edge uses the vertex twice.
  RingForEachPtr<SHELLEDGE_t>(oldVertex->edges, [&](SHELLEDGE_t* edge) {
    if (edge == nullptr) return;
    if (edge->startVertex == oldVertex) edge->startVertex = newVertex;
    if (edge->endVertex == oldVertex) edge->endVertex = newVertex;
    RingForEachPtr<SHELLTRIM_t>(edge->trims, [&](SHELLTRIM_t* trim) {
      if (trim == nullptr) return;
      if (trim->startVertex == oldVertex) trim->startVertex = newVertex;
      if (trim->endVertex == oldVertex) trim->endVertex = newVertex;
    });
  });
  if (newVertex->edges == nullptr || oldVertex->edges == nullptr) return 0;
  // An edge the new vertex lists already (it ran between the two) stays
  // listed once, so that unlinking it later leaves no entry behind.
  while (oldVertex->edges->first != nullptr) {
    RINGNODE_t* node = oldVertex->edges->first;
    const void* edge = *static_cast<void* const*>(node->data);
    if (RingFindPtr(edge, newVertex->edges) != nullptr) {
      RingReleaseNode(node, oldVertex->edges);
    } else {
      // The node itself is moved, so nothing is allocated. Both branches shorten the old list,
      // which ends the loop.
      RingDetachNode(node, oldVertex->edges);
      RingAppendNode(node, newVertex->edges);
    }
  }
  return 0;
}

// ---- Reversing and editing ----

int32_t ShellFaceReverse(SHELLFACE_t* face) {
  if (face == nullptr) ERR_RETURN(ERR_BAD_ARGUMENT);
  // The surface is turned first, then the trims are mirrored in its parameter plane to follow it,
  // and the mesh triangles are flipped last. A failure on the way leaves the steps already done.
  if (face->surface != nullptr) ERR_PASS(NLIBSurfaceReverse(1, face->surface));
  int32_t status = 0;
  RingForEachPtr<SHELLLOOP_t>(face->loops, [&](SHELLLOOP_t* loop) {
    if (status == 0 && loop != nullptr) status = ShellLoopMirror(loop, 1);
  });
  ERR_PASS(status);
  if (face->mesh != nullptr) ERR_PASS(MeshFlipTriangles(face->mesh));
  return 0;
}

int32_t ShellLoopMirror(SHELLLOOP_t* loop, int32_t flag) {
  if (loop == nullptr) ERR_RETURN(ERR_BAD_ARGUMENT);
  if (loop->trims == nullptr) return 0;
  int32_t status = 0;
  RingForEachPtr<SHELLTRIM_t>(loop->trims, [&](SHELLTRIM_t* trim) {
    if (status == 0 && trim != nullptr) status = ShellTrimMirror(trim, flag);
  });
  ERR_PASS(status);
  // Each trim now runs backwards, so the order must turn as well to keep ends meeting. A-B, B-C,
  // C-A become B-A, C-B, A-C, and reversed A-C, C-B, B-A. The edges are reordered alongside to
  // keep the pairing by position, but are not reversed themselves.
  RingReverse(loop->trims);
  if (loop->edges != nullptr) RingReverse(loop->edges);
  return 0;
}

// Every caller mirrors (flag 1); another flag mirrors alike.
int32_t ShellTrimMirror(SHELLTRIM_t* trim, int32_t /*flag*/) {
  if (trim == nullptr) ERR_RETURN(ERR_BAD_ARGUMENT);
  // The face is needed because the mirror line comes from its surface's parameter range.
  if (trim->loop == nullptr || trim->loop->face == nullptr) ERR_RETURN(ERR_NULL_OBJECT);
  if (trim->parCurve != nullptr) {
    ERR_PASS(NLIBCurveReverse(trim->parCurve));
    double uStart = 0, uEnd = 0, vStart = 0, vEnd = 0;
    ERR_PASS(NLIBSurfaceGetRange(trim->loop->face->surface, &uStart, &uEnd, &vStart, &vEnd));
    // Half a turn about the line u = middle of the u range, in the (u, v) plane.
    const POINT3_t axisPoint{(uStart + uEnd) / 2, vStart, 0};
    const POINT3_t axis{0, vEnd - vStart, 0};
    // A half turn about a line in the plane acts on the plane as a reflection: u becomes uStart +
    // uEnd - u and v stays. With u from 0 to 10, a point at u = 3 moves to 7.
    ERR_PASS(NLIBCurveRotate(&axis, &axisPoint, std::numbers::pi, trim->parCurve));
  }
  // The trim runs the other way while its edge does not, so its ends swap and the flag records the
  // changed sense against the edge.
  std::swap(trim->startVertex, trim->endVertex);
  trim->reverse3D = trim->reverse3D == 0 ? 1 : 0;
  return 0;
}

// Reverses the edge curves and parameter curves themselves, then the order of both lists. Unlike
// ShellLoopMirror it leaves vertices and reverse3D as they are.
int32_t ShellLoopReverseCurves(SHELLLOOP_t* loop) {
  if (loop == nullptr) ERR_RETURN(ERR_BAD_ARGUMENT);
  NLIBSTACK_t stack{};
  int32_t status = 0;
  auto reverse = [&](NURBSCURVE_t* curve) {
    if (status != 0 || curve == nullptr || curve->curve == nullptr) return;
    // Input and output are the same curve, so it is reversed in place. The local stack is passed
    // to these calls and ended on success and failure alike.
    status = N_currev(curve->curve, curve->curve, &stack);
  };
  RingForEachPtr<SHELLEDGE_t>(loop->edges, [&](SHELLEDGE_t* edge) {
    if (edge != nullptr) reverse(edge->curve);
  });
  if (status == 0 && loop->edges != nullptr) RingReverse(loop->edges);
  if (status == 0) {
    RingForEachPtr<SHELLTRIM_t>(loop->trims, [&](SHELLTRIM_t* trim) {
      if (trim != nullptr) reverse(trim->parCurve);
    });
  }
  if (status == 0 && loop->trims != nullptr) RingReverse(loop->trims);
  NLIBStackEnd(&stack);
  if (status != 0) ERR_RETURN(status);
  return 0;
}

int32_t ShellFaceSetOuterLoop(SHELLLOOP_t* loop, SHELLFACE_t* face) {
  if (loop == nullptr || face == nullptr) ERR_RETURN(ERR_BAD_ARGUMENT);
  // The new list is built aside with the outer loop first, so a failure leaves the face and its
  // loops unchanged.
  RING_t* loops = nullptr;
  ERR_PASS(ListAddUnique(loop, &loops));
  SHELLLOOP_t* formerOuter = nullptr;
  int32_t status = 0;
  RingForEachPtr<SHELLLOOP_t>(face->loops, [&](SHELLLOOP_t* other) {
    if (status < 0 || other == nullptr || other == loop) return;
    // The former outer loop is left out of the new list and released at the end, along with its
    // edges and trims.
    if (other->type == LOOP_OUTER) {
      formerOuter = other;
      return;
    }
    status = RingAppend(loops, &other);
  });
  if (status < 0) {
    RingFree(&loops);
    ERR_RETURN(status);
  }
  loop->type = LOOP_OUTER;
  RingFree(&face->loops);
  face->loops = loops;
  loop->face = face;
  // Released after the face holds its new list, which no longer names it.
  if (formerOuter != nullptr) ShellLoopFree(&formerOuter);
  return 0;
}

// The new loop goes to the end of the face's list. Of the old loop only the record is freed; its
// edges and trims stay alive, so the new loop may use them. Passing the same loop as both moves it
// to the end and keeps it.
int32_t ShellFaceReplaceLoop(SHELLLOOP_t* newLoop, SHELLFACE_t* face, SHELLLOOP_t** oldLoop) {
  if (newLoop == nullptr || face == nullptr || oldLoop == nullptr || *oldLoop == nullptr) {
    ERR_RETURN(ERR_BAD_ARGUMENT);
  }
  SHELLLOOP_t* old = *oldLoop;
  RING_t* loops = nullptr;
  ERR_PASS(RingCreate(kPointerSize, &loops));
  int32_t status = 0;
  RingForEachPtr<SHELLLOOP_t>(face->loops, [&](SHELLLOOP_t* other) {
    if (status == 0 && other != nullptr && other != old) status = RingAppend(loops, &other);
  });
  if (status == 0) status = RingAppend(loops, &newLoop);
  // Can fail, so it comes before anything in the face is changed.
  if (status == 0 && face->shell != nullptr) status = ShellAddLoop(newLoop, face->shell);
  if (status < 0) {
    RingFree(&loops);
    ERR_RETURN(status);
  }
  newLoop->type = LOOP_UNCLASSIFIED;
  RingFree(&face->loops);
  face->loops = loops;
  newLoop->face = face;
  // Nothing may reach the released record: the shell lets go of it, and its
  // trims belong to the new loop when it lists them, else to none.
  if (face->shell != nullptr && newLoop != old) ListRemove(old, face->shell->loops);
  RingForEachPtr<SHELLTRIM_t>(old->trims, [&](SHELLTRIM_t* trim) {
    if (trim == nullptr || trim->loop != old) return;
    trim->loop = RingFindPtr(trim, newLoop->trims) != nullptr ? newLoop : nullptr;
  });
  if (newLoop != old) AllocFree(old);
  *oldLoop = nullptr;
  return 0;
}

int32_t ShellRemoveVertex(SHELLVERTEX_t* vertex, SHELL_t* shell) {
  if (vertex == nullptr) ERR_RETURN(ERR_NULL_OBJECT);
  if (shell == nullptr) ERR_RETURN(ERR_BAD_ARGUMENT);
  RINGNODE_t* node = RingFindPtr(vertex, shell->vertices);
  // A vertex the shell doesn't list is not an error and is not released.
  if (node == nullptr) return 0;
  RingReleaseNode(node, shell->vertices);
  // Serves edges and trims alike, since both have a startVertex and an endVertex.
  auto clearEnds = [vertex](auto* record) {
    if (record == nullptr) return;
    if (record->startVertex == vertex) record->startVertex = nullptr;
    if (record->endVertex == vertex) record->endVertex = nullptr;
  };
  auto clearEdge = [&](SHELLEDGE_t* edge) {
    clearEnds(edge);
    if (edge != nullptr) RingForEachPtr<SHELLTRIM_t>(edge->trims, clearEnds);
  };
  // The vertex's own list, the shell's edges and the shell's trims are all searched, so a
  // reference missing from one is still cleared through another. The edges remain, with null ends.
  RingForEachPtr<SHELLEDGE_t>(vertex->edges, clearEdge);
  RingForEachPtr<SHELLEDGE_t>(shell->edges, clearEdge);
  RingForEachPtr<SHELLTRIM_t>(shell->trims, clearEnds);
  // Clears only the local pointer; the caller's copy is stale after a removal.
  ShellVertexFree(&vertex);
  return 0;
}

// Gives the first edge in the first vertex's list that the other vertex lists too. Null with
// status 0 means they share none.
int32_t ShellVertexCommonEdge(const SHELLVERTEX_t* vertex, const SHELLVERTEX_t* other, SHELLEDGE_t** edge) {
  if (vertex == nullptr || other == nullptr || edge == nullptr) ERR_RETURN(ERR_BAD_ARGUMENT);
  *edge = nullptr;
  RingForEachPtr<SHELLEDGE_t>(vertex->edges, [&](SHELLEDGE_t* candidate) {
    if (*edge == nullptr && candidate != nullptr && RingFindPtr(candidate, other->edges) != nullptr) *edge = candidate;
  });
  return 0;
}
