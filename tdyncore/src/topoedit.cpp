#include "topoedit.h"

#include "alloc.h"
#include "error.h"
#include "mesh.h"

namespace {

constexpr int32_t kPointerSize = static_cast<int32_t>(sizeof(void*));

template <class T>
T* AllocRecord() {
  return static_cast<T*>(AllocZeroed(1, sizeof(T)));
}

// Adds item to *list unless it is there; a list made here and not used is
// freed again, so a failure leaves the container as it was.
int32_t ListAddUnique(const void* item, RING_t** list) {
  if (item == nullptr) ERR_RETURN(ERR_NULL_OBJECT);
  const bool made = *list == nullptr;
  if (made) ERR_PASS(RingCreate(kPointerSize, list));
  if (RingFindPtr(item, *list) != nullptr) return 0;
  const int32_t appended = RingAppend(*list, &item);
  if (appended < 0) {
    if (made) RingFree(list);
    ERR_RETURN(appended);
  }
  return 0;
}

// Unlinks the list's node holding the pointer; the pointed record stays.
void ListRemove(const void* item, RING_t* list) {
  RINGNODE_t* node = RingFindPtr(item, list);
  if (node != nullptr) RingReleaseNode(node, list);
}

// Hands the list's pointers to release one by one, each taken off the list
// before release sees it.
template <class T, class Release>
void ListDrain(RING_t* list, Release release) {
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

void FaceFreeParts(SHELLFACE_t* face) {
  RingFree(&face->loops);
  MeshFree(&face->mesh);
  AllocFree(face);
}

void VertexFreeParts(SHELLVERTEX_t* vertex) {
  RingFree(&vertex->edges);
  AllocFree(vertex);
}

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
  RingForEachPtr<T>(*list, release);
  RingFree(list);
}

void FreeCurveList(RING_t** list, NLIBSTACK_t* stack) {
  FreeList<NURBSCURVE_t>(list, [stack](NURBSCURVE_t* curve) { NLIBCurveFree(stack, curve); });
}

void FreeSurfaceList(RING_t** list, NLIBSTACK_t* stack) {
  FreeList<NURBSSURFACE_t>(list, [stack](NURBSSURFACE_t* surface) { NLIBSurfaceFree(stack, surface); });
}

// Everything ShellLoopFree releases but the record itself.
void ReleaseLoopParts(SHELLLOOP_t* loop) {
  if (SHELLFACE_t* face = loop->face; face != nullptr) {
    ListRemove(loop, face->loops);
    if (face->shell != nullptr) ListRemove(loop, face->shell->loops);
  }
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

int32_t ShellFaceCreate(NURBSSURFACE_t* surface, SHELLFACE_t** out) {
  if (out == nullptr) ERR_RETURN(ERR_BAD_ARGUMENT);
  *out = nullptr;
  if (surface == nullptr) ERR_RETURN(ERR_BAD_ARGUMENT);
  SHELLFACE_t* face = AllocRecord<SHELLFACE_t>();
  if (face == nullptr) ERR_RETURN(ERR_OUT_OF_MEMORY);
  face->natural = 1;
  face->surface = surface;
  *out = face;
  return 0;
}

int32_t ShellLoopCreate(RING_t* edges, RING_t* trims, SHELLLOOP_t** out) {
  if (out == nullptr) ERR_RETURN(ERR_BAD_ARGUMENT);
  *out = nullptr;
  const int32_t count = RingCount(edges);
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
    const int32_t linked = ShellEdgeAddTrim(trim, edge);
    if (linked < 0) {
      ShellLoopFree(&loop);
      ERR_RETURN(linked);
    }
    trim->edge = edge;
    trim->loop = loop;
    trim->startVertex = edge->startVertex;
    trim->endVertex = edge->endVertex;
    edgeNode = static_cast<const RINGNODE_t*>(edgeNode->next);
    trimNode = static_cast<const RINGNODE_t*>(trimNode->next);
  }
  *out = loop;
  return 0;
}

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
  int32_t linked = ShellVertexAddEdge(edge, start);
  if (linked == 0) linked = ShellVertexAddEdge(edge, end);
  if (linked < 0) {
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

int32_t ShellVertexCopy(const SHELLVERTEX_t* vertex, SHELLVERTEX_t** out) {
  if (out == nullptr) ERR_RETURN(ERR_BAD_ARGUMENT);
  *out = nullptr;
  if (vertex == nullptr) ERR_RETURN(ERR_BAD_ARGUMENT);
  const POINT3_t position{vertex->x, vertex->y, vertex->z};
  ERR_PASS(ShellVertexCreate(&position, nullptr, out));
  return 0;
}

int32_t ShellAddVertex(SHELLVERTEX_t* vertex, SHELL_t* shell) {
  if (vertex == nullptr) ERR_RETURN(ERR_NULL_OBJECT);
  if (shell == nullptr) ERR_RETURN(ERR_BAD_ARGUMENT);
  ERR_PASS(ListAddUnique(vertex, &shell->vertices));
  return 0;
}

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
  if (doomed->stack != nullptr) {
    NLIBStackEnd(doomed->stack);
    AllocFree(doomed->stack);
  }
  AllocFree(doomed);
}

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
  RingFree(&doomed->loops);
  // A face outside a shell keeps its surface alive: someone else holds it.
  if (doomed->surface != nullptr && doomed->shell != nullptr) {
    ListRemove(doomed->surface, doomed->shell->surfaces);
    NLIBSurfaceFree(doomed->shell->stack, doomed->surface);
  }
  doomed->surface = nullptr;
  MeshFree(&doomed->mesh);
  AllocFree(doomed);
}

void ShellLoopFree(SHELLLOOP_t** loop) {
  if (loop == nullptr || *loop == nullptr) return;
  SHELLLOOP_t* doomed = *loop;
  *loop = nullptr;
  ReleaseLoopParts(doomed);
  AllocFree(doomed);
}

void ShellLoopListFree(RING_t** list) {
  if (list == nullptr) return;
  ListDrain<SHELLLOOP_t>(*list, [](SHELLLOOP_t* loop) { ShellLoopFree(&loop); });
  RingFree(list);
}

void ShellEdgeFree(SHELLEDGE_t** edge, SHELLLOOP_t* loop) {
  if (edge == nullptr || *edge == nullptr) return;
  SHELLEDGE_t* doomed = *edge;
  *edge = nullptr;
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
  SHELL_t* shell = LoopShell(loop);
  if (shell == nullptr) return;
  RingForEachPtr<SHELLLOOP_t>(shell->loops, [edge](SHELLLOOP_t* other) {
    if (other != nullptr) ListRemove(edge, other->edges);
  });
  ListRemove(edge->curve, shell->edgeCurves);
  RingForEachPtr<SHELLEDGE_t>(shell->edges, [edge](SHELLEDGE_t* other) {
    if (other != nullptr && other->pairedEdge == edge) other->pairedEdge = nullptr;
  });
  ListRemove(edge, shell->edges);
}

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
