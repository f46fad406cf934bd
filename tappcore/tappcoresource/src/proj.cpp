#include "proj.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <utility>
#include <vector>

#include "alloc.h"
#include "array.h"
#include "bsstack.h"
#include "cv.h"
#include "dbgdraw.h"
#include "error.h"
#include "geom.h"
#include "grid.h"
#include "mesh.h"
#include "meshadjacency.h"
#include "meshoffsets.h"
#include "meshprimitive.h"
#include "moffformill.h"
#include "meshborder.h"
#include "meshtransform.h"
#include "mtoolquery.h"
#include "rapid.h"
#include "tolerance.h"
#include "tpos.h"
#include "tposshape.h"
#include "trace.h"
#include "tracearcfit.h"
#include "traceclean.h"
#include "tracecut.h"
#include "tracegraphjoin.h"
#include "tracejoin.h"
#include "tracerecognise.h"
#include "tri.h"
#include "uid.h"

namespace {

constexpr int32_t kPointerSize = static_cast<int32_t>(sizeof(void*));
// Edges between two cancel checks of the sharp-edge marking.
constexpr int32_t kSharpEdgeCancelBlock = 500;
// A triangle side longer than this is reported by the size check.
constexpr double kSuspiciousSideLength = 100000;
// Debug drawing colour of marked sharp edges.
constexpr int32_t kSharpEdgeColour = 7;

// Stamps are ids, compared as signed ints.
bool IsCurrent(const MACHCTX_t* context) {
  return context->stamp > static_cast<int32_t>(context->part->stamp);
}

void RenewStamps(MACHCTX_t* context) {
  context->part->stamp = static_cast<uint32_t>(UidGetNext());
  context->stamp = UidGetNext();
}

// The strategy follows the context's tool, which is always the grown copy:
// a growth can make a shank fit the cutter.
bool UsesOffsets(int32_t mode, const MILLTOOL_t* tool) {
  return mode == MACHCTX_THREE_AXIS && MToolIsShankWithinCutter(tool) == 1;
}

// The search structure of the context's strategy is there.
bool ContextUsable(const MACHCTX_t* context) {
  if (context == nullptr || context->part == nullptr || context->tool == nullptr) return false;
  if (UsesOffsets(context->mode, context->tool)) return context->offsetGrid != nullptr;
  return context->collider != nullptr && context->collider->model != nullptr;
}

// The tolerance sum feeds the offset step and the refinement: it must be a
// positive number.
bool ToleranceSumUsable(double insideTolerance, double outsideTolerance) {
  const double sum = insideTolerance + outsideTolerance;
  return std::isfinite(sum) && sum > 0;
}

// Clears the offset-list field of every mesh of the part that holds a list
// of the context, before the lists go: no mesh keeps a freed list.
void DetachMeshOffsets(MACHCTX_t* context) {
  const RING_t* meshes = context->part->meshes;
  if (context->offsetLists == nullptr || meshes == nullptr || meshes->first == nullptr) return;
  const RINGNODE_t* node = meshes->first;
  do {
    MESH_t* mesh = *static_cast<MESH_t* const*>(node->data);
    if (mesh->offsets != nullptr && RingFindPtr(mesh->offsets, context->offsetLists) != nullptr) {
      mesh->offsets = nullptr;
    }
    node = static_cast<const RINGNODE_t*>(node->next);
  } while (node != meshes->first);
}

using MeshOffsetsPtr = Owned<MESHOFFSETS_t, MoffFreeMeshOffsets>;

// Takes the context's list of every mesh of the part out of the mesh and the
// ring, in the part's order (null for a mesh without one), and frees the ring
// with the lists of meshes gone: no mesh keeps a freed list.
void TakeMeshOffsets(MACHCTX_t* context, std::vector<MeshOffsetsPtr>* taken) {
  const RING_t* meshes = context->part->meshes;
  if (meshes != nullptr && meshes->first != nullptr) {
    const RINGNODE_t* node = meshes->first;
    do {
      MESH_t* mesh = *static_cast<MESH_t* const*>(node->data);
      RINGNODE_t* held = mesh->offsets != nullptr && context->offsetLists != nullptr
                             ? RingFindPtr(mesh->offsets, context->offsetLists)
                             : nullptr;
      if (held != nullptr) *static_cast<MESHOFFSETS_t**>(held->data) = nullptr;
      taken->emplace_back(held != nullptr ? mesh->offsets : nullptr);
      mesh->offsets = nullptr;
      node = static_cast<const RINGNODE_t*>(node->next);
    } while (node != meshes->first);
  }
  ProjMachCtxFreeMeshOffsets(context);
}

// Builds the offset list of every mesh of the part for the context's tool
// into a new ring. A mesh's old list is rebuilt rather than made anew: what
// it keeps that does not depend on the tool spares work for an unchanged
// mesh. A list whose build failed is freed; the mesh fields hold the lists
// of the ring only.
int32_t BuildOffsetLists(MACHCTX_t* context) {
  std::vector<MeshOffsetsPtr> taken;
  TakeMeshOffsets(context, &taken);
  ERR_PASS(RingCreate(kPointerSize, &context->offsetLists));
  const double offset = (context->insideTolerance + context->outsideTolerance) / 2;
  RING_t* meshes = context->part->meshes;
  if (meshes == nullptr || meshes->first == nullptr) return 0;
  const RINGNODE_t* node = meshes->first;
  for (MeshOffsetsPtr& old : taken) {
    MESH_t* mesh = *static_cast<MESH_t* const*>(node->data);
    MESHOFFSETS_t* list = old.release();
    MoffFreeToolRecords(list);
    int32_t status = MoffBuildMeshOffsets(offset, context->tool, mesh, &list);
    if (status >= 0) status = RingAppend(context->offsetLists, &list);
    if (status < 0) {
      MoffFreeMeshOffsets(&list);
      ERR_RETURN(status);
    }
    mesh->offsets = list;
    node = static_cast<const RINGNODE_t*>(node->next);
  }
  return 0;
}

// The offset grid over the part's box, taking every offset item whatever its
// height: the tips of a steep face lie below the face by up to the tool's
// corner radius (a ball beside the foot of a wall sits lower than the foot),
// so a grid kept to the part's Z range would leave them out and let the tool
// sink past the face. A grid of the same kinds, box and height range with a
// cell not smaller is emptied and refilled rather than made anew.
int32_t BuildOffsetGrid(MACHCTX_t* context, int32_t kinds, double cell) {
  static constexpr double kEveryHeight[2] = {-HUGE_VAL, HUGE_VAL};
  GEOM_t* part = context->part;
  const GRID_t* old = context->offsetGrid;
  const BOX_t& box = part->box;
  const bool reusable = old != nullptr && old->geom == part && old->kinds == kinds && cell <= old->cell &&
                        old->zMin == kEveryHeight[0] && old->zMax == kEveryHeight[1] && old->box.minX == box.minX &&
                        old->box.maxX == box.maxX && old->box.minY == box.minY && old->box.maxY == box.maxY;
  if (reusable) {
    ERR_PASS(GridClear(kinds, context->offsetGrid));
  } else {
    GridFree(&context->offsetGrid);
    ERR_PASS(GridCreate(kinds, part, &box, cell, kEveryHeight, &context->offsetGrid));
  }
  ERR_PASS(GridInsertItems(kinds, part, context->offsetGrid));
  return 0;
}

// The offset lists and their grid at the given cell. The old grid points into
// the old lists: when the rebuild fails it is freed, so nothing dangles.
int32_t BuildOffsetStrategy(MACHCTX_t* context, int32_t kinds, double cell) {
  GridColliderFree(&context->collider);
  int32_t status = BuildOffsetLists(context);
  if (status >= 0) status = BuildOffsetGrid(context, kinds, cell);
  if (status < 0) {
    GridFree(&context->offsetGrid);
    ERR_RETURN(status);
  }
  return 0;
}

// The collider over the part's triangles; the offset structures go. A part
// without a live triangle leaves no collider (projectors then refuse it).
int32_t BuildColliderStrategy(MACHCTX_t* context) {
  GridFree(&context->offsetGrid);
  DetachMeshOffsets(context);
  ProjMachCtxFreeMeshOffsets(context);
  ERR_PASS(GridColliderRebuild(context->part, &context->collider));
  if (context->mode != MACHCTX_THREE_AXIS) {
    GeomGetCentreRadius(context->part, &context->partCentre, &context->partRadius);
  }
  return 0;
}

// Frees the search structures of both strategies, the meshes' copies of
// the list pointers cleared first.
void ReleaseSearchStructures(MACHCTX_t* context) {
  GridFree(&context->offsetGrid);
  GridColliderFree(&context->collider);
  DetachMeshOffsets(context);
  ProjMachCtxFreeMeshOffsets(context);
}

// The cell of the offset grid: the tool's largest radius, and not below it
// plus the growth.
double OffsetGridCell(const MILLTOOL_t* tool) {
  const double radius = MToolGetMaxRadius(0, tool);
  return std::max(radius, radius + tool->offsetAllowance);
}

// Builds the structures of a context whose fields are set. markAlways: mark
// the sharp edges in the offset strategy even when the part says they are.
int32_t BuildContext(CProgressMonitor* progress, MACHCTX_t* context, bool markAlways, double cell) {
  const double sharpTolerance = std::max(context->insideTolerance, context->outsideTolerance);
  if (context->mode != MACHCTX_THREE_AXIS) {
    ERR_PASS(BuildColliderStrategy(context));
    return 0;
  }
  if (UsesOffsets(context->mode, context->tool)) {
    ERR_PASS(BuildOffsetStrategy(context, GRID_ITEM_OFFSETS, cell));
    if (markAlways || (context->part->flags & GEOM_SHARP_EDGES_MARKED) == 0) {
      ERR_PASS(ProjMarkSharpEdges(progress, sharpTolerance, context->part));
    }
    return 0;
  }
  ERR_PASS(BuildColliderStrategy(context));
  ERR_PASS(ProjMarkSharpEdges(progress, sharpTolerance, context->part));
  return 0;
}

MESHVERTEX_t* ThirdCorner(const MESHTRI_t* triangle, const MESHEDGE_t* edge) {
  MESHVERTEX_t* corners[3] = {};
  if (MeshTriangleGetVertices(triangle, corners) < 0) return nullptr;
  for (MESHVERTEX_t* corner : corners) {
    if (corner != edge->vertA && corner != edge->vertB) return corner;
  }
  return nullptr;
}

// The Z of the unit normal of the triangle with the edge from a to b.
double FaceNormalZ(const MESHVERTEX_t* a, const MESHVERTEX_t* b, const MESHVERTEX_t* third) {
  if (third == nullptr) return 0;
  const POINT3_t p0 = MeshVertexPosition(a), p1 = MeshVertexPosition(b), p2 = MeshVertexPosition(third);
  POINT3_t normal{};
  (void)TriNormal(&p0, &p1, &p2, &normal);  // a degenerate face keeps the zero normal: a steep one
  return normal.z;
}

// 1 when the edge, which passed the length and convexity tests, is sharp.
bool EdgeIsSharp(const MESHEDGE_t* edge, double tolerance) {
  if (edge->triA == nullptr || edge->triB == nullptr) return true;
  const double z0 = FaceNormalZ(edge->vertA, edge->vertB, ThirdCorner(edge->triA, edge));
  const double z1 = FaceNormalZ(edge->vertB, edge->vertA, ThirdCorner(edge->triB, edge));
  const double vertical = EPS_DOT_SAME_DIRECTION;
  if (std::fabs(z0) <= vertical && std::fabs(z1) <= vertical) return false;
  // The tolerance, a length, is compared with the Z of a unit normal.
  if (std::fabs(z0) <= tolerance || std::fabs(z1) <= tolerance) return true;
  return (z0 < vertical && z1 > -vertical) || (z0 > -vertical && z1 < vertical);
}

bool MeshInPart(const MESH_t* mesh, const GEOM_t* part) {
  return part->meshes != nullptr && RingFindPtr(mesh, part->meshes) != nullptr;
}

// The closed outlines of the flat areas of every mesh of the part, the
// meshes' normals normalised first (the flatness test reads them).
int32_t CollectFlatBoundaries(GEOM_t* part, TRACELISTNODE_t** list) {
  const RING_t* meshes = part->meshes;
  const RINGNODE_t* node = meshes->first;
  do {
    MESH_t* mesh = *static_cast<MESH_t* const*>(node->data);
    ERR_PASS(MeshNormalizeNormals(mesh));
    ERR_PASS(MeshGetFlatBoundaries(nullptr, nullptr, mesh, list));
    node = static_cast<const RINGNODE_t*>(node->next);
  } while (node != meshes->first);
  return 0;
}

// Reduces the outlines to closed loops made of circles and arcs: outlines
// joined, arcs fitted, cut at the arcs, only the circular pieces kept as
// exact circles and arcs, and those joined again into loops.
int32_t KeepCircularLoops(double tolerance, TRACELISTNODE_t** list) {
  ERR_PASS(TraceGraphJoinChains(tolerance, list));
  ERR_PASS(TraceArcFitTraceList(2 * tolerance, 4 * tolerance, *list));
  ERR_PASS(TraceListSplitAtArcs(list));
  TRACELISTNODE_t* circular = nullptr;
  ERR_PASS(TraceListRecogniseArcs(TRACERECOGNISE_CIRCLES | TRACERECOGNISE_ARCS, *list, &circular));
  (void)TraceListFree(list);  // always 0
  *list = circular;
  if (*list == nullptr) return 0;
  ERR_PASS(TraceListChainOpen(tolerance, list));
  // Clean-ups whose failures only leave a loop out.
  (void)TraceListCloseGaps(5 * tolerance, *list);
  (void)TraceListRemoveShorterThan(list, tolerance);
  (void)TraceListRemoveOpen(list);
  return 0;
}

// Adds a disc over the trace to the part and to *caps (created at the first)
// when the trace is a circle. A circle of a radius below the tolerance gets none: no tool wider
// than the tolerance dips into it by more than half the tolerance.
int32_t AddCapOverCircle(double tolerance, const TRACE_t* trace, GEOM_t* part, RING_t** caps) {
  double radius = 0;
  POINT3_t centre{};
  if (TraceRecogniseCircle(trace, &radius, &centre) != 1 || !(radius >= tolerance)) return 0;
  MESH_t* disc = nullptr;
  ERR_PASS(MeshCreateDisc(tolerance, &centre, radius, &disc));
  MeshPtr holder(disc);
  if (*caps == nullptr) ERR_PASS(RingCreate(kPointerSize, caps));
  ERR_PASS(GeomAddMesh(disc, part));
  holder.release();
  const int32_t status = RingAppend(*caps, &disc);
  if (status < 0) {
    (void)GeomRemoveMesh(disc, part);  // it is the part's last mesh
    ERR_RETURN(status);
  }
  return 0;
}

}  // namespace

// ---- Machining context -------------------------------------------------------

int32_t ProjMachCtxCreate(CProgressMonitor* progress, int32_t mode, double insideTolerance, double outsideTolerance,
                          double stockAllowance, MILLTOOL_t* tool, GEOM_t* part, MACHCTX_t** context) {
  if (tool == nullptr || part == nullptr || context == nullptr) return ERR_BAD_ARGUMENT;
  if (!ToleranceSumUsable(insideTolerance, outsideTolerance)) ERR_RETURN(ERR_BAD_ARGUMENT);
  auto* made = static_cast<MACHCTX_t*>(AllocZeroed(1, sizeof(MACHCTX_t)));
  if (made == nullptr) {
    (void)MToolFree(&tool);
    ERR_RETURN(ERR_OUT_OF_MEMORY);
  }
  MachCtxPtr holder(made);
  made->mode = mode;
  made->insideTolerance = insideTolerance;
  made->outsideTolerance = outsideTolerance;
  made->stockAllowance = stockAllowance;
  made->tool = tool;
  made->part = part;
  ERR_PASS(RingCreate(kPointerSize, &made->offsetLists));
  made->frame = static_cast<FRAME_t*>(AllocZeroed(1, sizeof(FRAME_t)));
  if (made->frame == nullptr) ERR_RETURN(ERR_OUT_OF_MEMORY);
  made->frame->xAxis = {1, 0, 0};
  made->frame->yAxis = {0, 1, 0};
  made->frame->zAxis = {0, 0, 1};
  const int32_t status = BuildContext(progress, made, false, OffsetGridCell(tool));
  if (status < 0) {
    DetachMeshOffsets(made);
    ERR_RETURN(status);
  }
  RenewStamps(made);
  *context = holder.release();
  return 0;
}

int32_t ProjMachCtxUpdate(CProgressMonitor* progress, int32_t mode, double insideTolerance, double outsideTolerance,
                          double stockAllowance, const MILLTOOL_t* tool, GEOM_t* part, MACHCTX_t** context) {
  if (tool == nullptr || part == nullptr || context == nullptr || BoxIsSet(&part->box) == 0) return ERR_BAD_ARGUMENT;
  if (!ToleranceSumUsable(insideTolerance, outsideTolerance)) ERR_RETURN(ERR_BAD_ARGUMENT);
  MILLTOOL_t* grown = nullptr;
  ERR_PASS(MToolCreateOffset(tool, (outsideTolerance - insideTolerance) / 2 + stockAllowance, &grown));
  if (*context == nullptr) {
    ERR_PASS(ProjMachCtxCreate(progress, mode, insideTolerance, outsideTolerance, stockAllowance, grown, part,
                               context));
    return 0;
  }
  MACHCTX_t* ctx = *context;
  MillToolPtr copy(grown);
  if (ctx->mode == mode && ctx->part == part && IsCurrent(ctx) && ContextUsable(ctx) &&
      MToolIsEqual(grown, ctx->tool) == 1 &&
      ctx->insideTolerance == insideTolerance && ctx->outsideTolerance == outsideTolerance &&
      ctx->stockAllowance == stockAllowance) {
    return 0;
  }
  // The rebuild works on a scratch record sharing the context's structures,
  // so that a failure leaves the old values (and stamp) in the context.
  MACHCTX_t work = *ctx;
  work.mode = mode;
  work.insideTolerance = insideTolerance;
  work.outsideTolerance = outsideTolerance;
  work.stockAllowance = stockAllowance;
  work.tool = grown;
  work.part = part;
  const double cell = std::max(MToolGetMaxRadius(0, grown), MToolGetMaxRadius(0, tool));
  const int32_t status = BuildContext(progress, &work, true, cell);
  // What a failed rebuild made fits the new arguments, not the tool and
  // values the context keeps: it goes, so that no projector searches it, and
  // a context without its search structure is never kept as it is.
  if (status < 0) ReleaseSearchStructures(&work);
  // The structures (rebuilt or freed) are the context's either way.
  ctx->offsetGrid = work.offsetGrid;
  ctx->collider = work.collider;
  ctx->offsetLists = work.offsetLists;
  ctx->partCentre = work.partCentre;
  ctx->partRadius = work.partRadius;
  if (status < 0) ERR_RETURN(status);
  ctx->mode = mode;
  ctx->insideTolerance = insideTolerance;
  ctx->outsideTolerance = outsideTolerance;
  ctx->stockAllowance = stockAllowance;
  ctx->part = part;
  if (ctx->tool != nullptr) (void)MToolFree(&ctx->tool);  // its only failure is a null tool
  ctx->tool = copy.release();
  RenewStamps(ctx);
  return 0;
}

int32_t ProjMachCtxRetool(CProgressMonitor* progress, int32_t mode, const MILLTOOL_t* tool, MACHCTX_t** context) {
  if (tool == nullptr || context == nullptr || *context == nullptr || (*context)->part == nullptr ||
      BoxIsSet(&(*context)->part->box) == 0) {
    return ERR_BAD_ARGUMENT;
  }
  MACHCTX_t* ctx = *context;
  MILLTOOL_t* grown = nullptr;
  int32_t status =
      MToolCreateOffset(tool, (ctx->outsideTolerance - ctx->insideTolerance) / 2 + ctx->stockAllowance, &grown);
  if (status >= 0) {
    // Built as ProjMachCtxCreate builds a new context: no old grid or
    // collider is taken over.
    GridFree(&ctx->offsetGrid);
    GridColliderFree(&ctx->collider);
    if (ctx->tool != nullptr) (void)MToolFree(&ctx->tool);  // its only failure is a null tool
    ctx->tool = grown;
    ctx->mode = mode;
    status = BuildContext(progress, ctx, false, OffsetGridCell(grown));
  }
  if (status < 0) {
    DetachMeshOffsets(ctx);
    ProjMachCtxFree(context);
    ERR_RETURN(status);
  }
  RenewStamps(ctx);
  return 0;
}

int32_t ProjMachCtxRefresh(MACHCTX_t* context) {
  if (context == nullptr || context->part == nullptr || context->tool == nullptr) return ERR_BAD_ARGUMENT;
  if (IsCurrent(context) && ContextUsable(context)) return 0;
  if (UsesOffsets(context->mode, context->tool)) {
    const int32_t kinds = context->offsetGrid != nullptr ? context->offsetGrid->kinds : GRID_ITEM_OFFSETS;
    ERR_PASS(BuildOffsetStrategy(context, kinds, MToolGetMaxRadius(0, context->tool)));
  } else {
    ERR_PASS(BuildColliderStrategy(context));
  }
  RenewStamps(context);
  return 0;
}

void ProjMachCtxFree(MACHCTX_t** context) {
  if (context == nullptr || *context == nullptr) return;
  MACHCTX_t* ctx = *context;
  GridFree(&ctx->offsetGrid);
  GridColliderFree(&ctx->collider);
  ProjMachCtxFreeMeshOffsets(ctx);
  if (ctx->tool != nullptr) (void)MToolFree(&ctx->tool);  // its only failure is a null tool
  AllocFree(ctx->frame);
  AllocFree(ctx);
  *context = nullptr;
}

void ProjMachCtxFreeMeshOffsets(MACHCTX_t* context) {
  if (context == nullptr || context->offsetLists == nullptr) return;
  RING_t* ring = context->offsetLists;
  const int32_t count = RingCount(ring);
  for (int32_t k = 0; k < count; ++k) {
    RINGNODE_t* node = ring->first;
    MoffFreeMeshOffsets(static_cast<MESHOFFSETS_t**>(node->data));
    RingReleaseNode(node, ring);
  }
  RingFree(&context->offsetLists);
}

int32_t ProjMarkSharpEdges(CProgressMonitor* progress, double tolerance, GEOM_t* part) {
  if (part == nullptr) return 0;
  int32_t counted = 0;
  RING_t* meshes = part->meshes;
  if (meshes != nullptr && meshes->first != nullptr) {
    const RINGNODE_t* node = meshes->first;
    do {
      MESH_t* mesh = *static_cast<MESH_t* const*>(node->data);
      for (int32_t k = 0; k < mesh->edgeCount; ++k) {
        MESHEDGE_t* edge = &mesh->edges[k];
        if ((edge->flags & MESH_REMOVED) != 0 || MeshEdgeIsConvex(edge) == 0) continue;
        const POINT3_t a = MeshVertexPosition(edge->vertA), b = MeshVertexPosition(edge->vertB);
        if (std::hypot(b.x - a.x, b.y - a.y) < EPS_LENGTH_SHORTEST) continue;
        if (MathDistance(a, b) < EPS_LENGTH_SHORTEST) continue;
        if (progress != nullptr && counted % kSharpEdgeCancelBlock == 0 && progress->IsCancelled() != 0) {
          ERR_RETURN(ERR_CANCELLED);
        }
        ++counted;
        if (EdgeIsSharp(edge, tolerance)) {
          edge->flags |= MESH_EDGE_SHARP;
          DbgDrawLine(kSharpEdgeColour, &a, &b);
        }
      }
      node = static_cast<const RINGNODE_t*>(node->next);
    } while (node != meshes->first);
  }
  part->flags |= GEOM_SHARP_EDGES_MARKED;
  return 0;
}

MESH_t* ProjMachCtxAddFloorMesh(const BOX_t* box, double margin, double depth, MACHCTX_t* context) {
  if (box == nullptr || context == nullptr || context->part == nullptr) return nullptr;
  BOX_t lowered = *box;
  lowered.minZ -= depth;
  MESH_t* mesh = nullptr;
  int32_t status = MeshCreateBoxBottom(&lowered, margin, margin, &mesh);
  if (status < 0) {
    ErrorReport(status, __FILE__, __LINE__);
    return nullptr;
  }
  if (mesh == nullptr) return nullptr;
  status = GeomAddMesh(mesh, context->part);
  if (status < 0) {
    ErrorReport(status, __FILE__, __LINE__);
    (void)MeshFree(&mesh);
    return nullptr;
  }
  // A floor that is in the part but not in the search structures would let
  // the tool pass through it: a failed refresh takes it out again.
  status = ProjMachCtxRefresh(context);
  if (status < 0) {
    ErrorReport(status, __FILE__, __LINE__);
    ProjMachCtxRemoveMesh(&mesh, context);
    return nullptr;
  }
  return mesh;
}

RING_t* ProjMachCtxAddCircleCaps(double tolerance, MACHCTX_t* context) {
  if (context == nullptr || context->part == nullptr || GeomMeshCount(context->part) == 0) return nullptr;
  GEOM_t* part = context->part;
  if (!(std::isfinite(tolerance) && tolerance > 0)) {
    ErrorReport(ERR_BAD_ARGUMENT, __FILE__, __LINE__);
    return nullptr;
  }
  TraceListPtr loops;
  int32_t status = CollectFlatBoundaries(part, OwnedOut(loops));
  if (status >= 0 && loops != nullptr) status = KeepCircularLoops(tolerance, OwnedOut(loops));
  RING_t* caps = nullptr;
  while (status >= 0 && loops != nullptr) {
    TRACELISTNODE_t* node = nullptr;
    (void)BsListPopFirst<TRACELISTNODE_t>(OwnedOut(loops), &node);  // the list is not empty
    const TraceListPtr taken(node);
    status = AddCapOverCircle(tolerance, node->trace, part, &caps);
  }
  // Caps that are in the part but not in the search structures would let
  // the tool pass through them, and caps the caller is not handed stay in
  // the part for good: on any failure all of them go again.
  if (status >= 0 && caps != nullptr) status = ProjMachCtxRefresh(context);
  if (status < 0) {
    ErrorReport(status, __FILE__, __LINE__);
    ProjMachCtxRemoveMeshes(&caps, context);
    return nullptr;
  }
  return caps;
}

void ProjMachCtxRemoveMesh(MESH_t** mesh, MACHCTX_t* context) {
  if (mesh == nullptr || *mesh == nullptr || context == nullptr || context->part == nullptr) return;
  if (!MeshInPart(*mesh, context->part)) return;
  (void)GeomRemoveMesh(*mesh, context->part);  // frees the mesh and renews the part's stamp
  *mesh = nullptr;
}

void ProjMachCtxRemoveMeshes(RING_t** meshes, MACHCTX_t* context) {
  if (meshes == nullptr || *meshes == nullptr) return;
  RING_t* ring = *meshes;
  if (ring->first != nullptr) {
    RINGNODE_t* node = ring->first;
    do {
      ProjMachCtxRemoveMesh(static_cast<MESH_t**>(node->data), context);
      node = static_cast<RINGNODE_t*>(node->next);
    } while (node != ring->first);
  }
  RingFree(meshes);
}

int32_t ProjMachCtxCheckTriangleSizes(const MACHCTX_t* context) {
  if (context == nullptr || context->part == nullptr || context->part->meshes == nullptr) return 0;
  int32_t reported = 0;
  const RING_t* meshes = context->part->meshes;
  if (meshes->first == nullptr) return 0;
  const RINGNODE_t* node = meshes->first;
  do {
    const MESH_t* mesh = *static_cast<MESH_t* const*>(node->data);
    for (int32_t k = 0; k < mesh->triangleCount; ++k) {
      const MESHTRI_t* triangle = &mesh->triangles[k];
      if ((triangle->flags & MESH_REMOVED) != 0) continue;
      for (const MESHEDGE_t* side : {triangle->e0, triangle->e1, triangle->e2}) {
        if (side == nullptr) continue;
        if (MathDistance(MeshVertexPosition(side->vertA), MeshVertexPosition(side->vertB)) > kSuspiciousSideLength) {
          std::printf("HaHa\n");
          ++reported;
        }
      }
    }
    node = static_cast<const RINGNODE_t*>(node->next);
  } while (node != meshes->first);
  return reported;
}

// ---- Projector -----------------------------------------------------------------

namespace {

// Callbacks answer 0 to go on; any other value is passed on as it is.
#define PROJ_PASS(expr)                          \
  do {                                           \
    const int32_t answer_ = (expr);              \
    if (answer_ != 0) {                          \
      ErrorReport(answer_, __FILE__, __LINE__);  \
      return answer_;                            \
    }                                            \
  } while (0)

constexpr int32_t kCandidateCapacity = 500;
constexpr int32_t kSegmentDecimals = 8;
// A cell chain built for the first segment has at most this many cells.
constexpr int32_t kMaxChainCells = 150;
// The first chain's cells are this fraction of the offset grid's cell.
constexpr double kChainCellFraction = 0.1;
// Steps of the crease bisection.
constexpr int32_t kCreaseBisections = 30;
// The collider window is this many tolerance sums wider than the tool.
constexpr double kWindowToleranceWidths = 2.5;
// The collider window is this fraction of the tool radius taller than the part.
constexpr double kWindowRadiusHeight = 0.2;
// Blend factors beyond these are no blends.
constexpr double kBlendFactorMax = 1.00000000000001;
constexpr double kBlendFactorMin = -1e-14;
// The gathering near drop points keeps the items reaching this far from
// them: far beyond the chain's reach (1e-6) and the slicing's tolerances,
// far below an offset grid's cell.
constexpr double kNearPointReach = 1e-4;

bool Touches(const TOOLPOS_t* position) { return (position->flags & TPOS_FOUND) != 0; }

// hypot of a zero leg is the other leg's magnitude, bit for bit (NaN and
// infinity alike): positions along a raster side differ in one coordinate
// only, and the refinement measures every pair of them (6 M instructions
// fewer at 50 levels on the hemisphere, tahfinish_bench).
double DistanceXY(const POINT3_t& a, const POINT3_t& b) {
  const double dx = b.x - a.x, dy = b.y - a.y;
  if (dx == 0.0) return std::fabs(dy);
  if (dy == 0.0) return std::fabs(dx);
  return std::hypot(dx, dy);
}

bool IsFinitePoint(const POINT3_t& p) { return std::isfinite(p.x) && std::isfinite(p.y) && std::isfinite(p.z); }

// The drops read X and Y only.
bool IsFiniteXY(const POINT3_t& p) { return std::isfinite(p.x) && std::isfinite(p.y); }

bool ProjectorUsesOffsets(const PROJECTOR_t* projector) {
  return UsesOffsets(projector->context->mode, projector->context->tool);
}

// The contact leaves its chord where the tool crosses from one face to the
// next; on the facets of one smooth surface (normals agreeing above facetDot,
// when set) the tip path barely turns there and nothing is to be found.
bool FacetsOfOneSurface(double facetDot, const TOOLPOS_t* p, const TOOLPOS_t* m, const TOOLPOS_t* c) {
  return facetDot > 0 && MathDot(m->normal, p->normal) > facetDot && MathDot(m->normal, c->normal) > facetDot;
}

// A record at a query point (other fields zero).
TOOLPOS_t PositionAt(const POINT3_t& query) {
  TOOLPOS_t position{};
  position.query = query;
  return position;
}

int32_t Position(ProjPositionFn position, PROJECTOR_t* projector, TOOLPOS_t* record) {
  record->flags &= ~TPOS_FOUND;
  return position(projector, record);
}

// The positions a drop along still has to examine, last in first out: the
// first kHeld in place, any beyond on the given stack. A raster side's drop
// holds at most eight at once, and the block stack's nodes cost more than
// its copies (13 M instructions fewer at 50 levels on the hemisphere,
// tahfinish_bench).
class PendingPositions {
 public:
  explicit PendingPositions(BSSTACK_t* spill) : spill_(spill) { BsStackClear(spill); }

  // 0; the stack's failure.
  int32_t Push(const TOOLPOS_t& position) {
    if (spilled_ == 0 && count_ < kHeld) {
      held_[count_++] = position;
      return 0;
    }
    ERR_PASS(BsStackPush(spill_, &position));
    ++spilled_;
    return 0;
  }
  // False when none is left.
  bool Pop(TOOLPOS_t* position) {
    if (spilled_ > 0) {
      --spilled_;
      return BsStackPop(spill_, position) != 0;
    }
    if (count_ == 0) return false;
    *position = held_[--count_];
    return true;
  }

 private:
  static constexpr int32_t kHeld = 16;
  BSSTACK_t* spill_;
  int32_t spilled_ = 0;
  int32_t count_ = 0;
  TOOLPOS_t held_[kHeld];
};

// The midpoint record of a and b (query points averaged, Z the mean).
TOOLPOS_t MidQuery(const TOOLPOS_t* a, const TOOLPOS_t* b) {
  return PositionAt(MathScale(MathAdd(a->query, b->query), 0.5));
}

// Rebuilds or empties the cell chain for a segment of XY length.
int32_t PrepareChain(PROJECTOR_t* projector, const POINT3_t* start, const POINT3_t* end, double length) {
  const double gridCell = projector->context->offsetGrid->cell;
  if (projector->cells == nullptr) {
    double cell = gridCell * kChainCellFraction;
    if (length / cell > kMaxChainCells) cell = length / kMaxChainCells;
    ERR_PASS(TPosCellsCreate(start, end, cell, &projector->cells));
    return 0;
  }
  if (length > projector->length + EPS_ZERO) {
    // Raster sides differ in length by rounding: one in three or so is
    // longer than the last, and its chain has the count of the one before
    // (6 M instructions fewer at 50 levels on the hemisphere, tahfinish_bench).
    ERR_PASS(TPosCellsRemake(start, end, gridCell, &projector->cells));
  } else {
    ERR_PASS(TPosCellsClear(projector->cells));
  }
  // Emptied without zeroing: every tip segment and candidate is written
  // whole when appended, and a segment's tip segments alone are kilobytes.
  (void)ArrayTruncateUninit(projector->tipsegs, 0);  // shrinking to 0 cannot fail
  (void)ArrayTruncateUninit(projector->candidates, 0);
  return 0;
}

int32_t PrepareWindowGrid(PROJECTOR_t* projector, const POINT3_t* start, const POINT3_t* end) {
  GRID_t* grid = nullptr;
  const MACHCTX_t* context = projector->context;
  ERR_PASS(GridCreateOverPoints(GRID_ITEM_TRIANGLE, context->part, start, end, MToolGetMaxRadius(0, context->tool),
                                &grid));
  GridFree(&projector->windowGrid);
  projector->windowGrid = grid;
  return 0;
}

// The part's triangles within an oriented box about the segment go into the
// window grid.
int32_t CandidatesFromCollider(PROJECTOR_t* projector) {
  const MACHCTX_t* context = projector->context;
  if (context == nullptr || context->tool == nullptr || context->part == nullptr || context->collider == nullptr ||
      context->collider->model == nullptr) {
    ERR_RETURN(ERR_BAD_ARGUMENT);
  }
  if (projector->windowGrid == nullptr) return 0;  // no segment set yet, or one that is not a number
  const double radius = MToolGetMaxRadius(0, context->tool);
  const double width = 2 * radius + kWindowToleranceWidths * (context->insideTolerance + context->outsideTolerance);
  const BOX_t& box = context->part->box;
  const POINT3_t& a = projector->start->query;
  const POINT3_t& b = projector->end->query;
  const POINT3_t centre{(a.x + b.x) / 2, (a.y + b.y) / 2, (box.minZ + box.maxZ) / 2};
  POINT3_t along{1, 0, 0};
  if (projector->length > EPS_ZERO) along = projector->direction;
  const POINT3_t across{-along.y, along.x, 0};
  const POINT3_t sizes{projector->length + width, width, box.maxZ - box.minZ + kWindowRadiusHeight * radius};
  RAPIDMODEL_t* window = nullptr;
  ERR_PASS(RapidCreateBoxModel(&along, &across, &centre, &sizes, &window));
  RAPIDCONTACTS_t* contacts = nullptr;
  int32_t status = RapidCollideCollect(context->collider->model, window, context->collider->hits, nullptr, &contacts);
  RapidFreeContacts(&contacts);
  RapidFreeModel(&window);
  ERR_PASS(status);
  status = GridInsertTriangleList(context->collider->hits, projector->windowGrid);
  ERR_PASS(status);
  return 0;
}

// The offset slicing needs a segment of some length: a shorter one (a
// single point included) gathers along a stand-in through its midpoint.
void GatherSegment(const PROJECTOR_t* projector, POINT3_t* from, POINT3_t* to) {
  const POINT3_t& a = projector->start->query;
  const POINT3_t& b = projector->end->query;
  *from = a;
  *to = b;
  if (!(projector->length >= EPS_LENGTH_GATHER)) {
    const POINT3_t mid = MathScale(MathAdd(a, b), 0.5);
    const POINT3_t along = projector->length > EPS_ZERO ? projector->direction : POINT3_t{1, 0, 0};
    *from = MathSub(mid, MathScale(along, EPS_LENGTH_GATHER / 2));
    *to = MathAdd(mid, MathScale(along, EPS_LENGTH_GATHER / 2));
  }
}

// Whether the projector's chain may take candidates: a segment set, with
// candidates emptied. A segment that is not a number in plan empties the
// chain and takes none.
int32_t ChainTakesCandidates(PROJECTOR_t* projector, bool* takes) {
  *takes = false;
  const MACHCTX_t* context = projector->context;
  if (context == nullptr || context->offsetGrid == nullptr) ERR_RETURN(ERR_BAD_ARGUMENT);
  if (projector->cells == nullptr) return 0;  // no segment set yet
  (void)ArrayTruncateUninit(projector->candidates, 0);  // shrinking to 0 cannot fail
  if (!IsFiniteXY(projector->start->query) || !IsFiniteXY(projector->end->query)) {
    ERR_PASS(TPosCellsClear(projector->cells));
    return 0;
  }
  *takes = true;
  return 0;
}

// The candidates sliced into tip segments along from-to and filled into the
// chain; read: their points read before, or frames: count of their edges'
// frames read before (either may be null).
int32_t SliceIntoChain(PROJECTOR_t* projector, const POINT3_t& from, const POINT3_t& to,
                       const TPOSITEMPOINTS_t* const* read, const GRIDEDGEHITFRAME_t* frames = nullptr,
                       int32_t count = 0) {
  if (frames != nullptr && read == nullptr) {
    ERR_PASS(TPosCellsCollectTipSegsWithEdgeFrames(&from, &to, projector->context->tool, projector->candidates,
                                                   frames, count, projector->tipsegs));
  } else {
    ERR_PASS(TPosCellsCollectTipSegsWithPoints(&from, &to, projector->context->tool, projector->candidates, read,
                                               projector->tipsegs));
  }
  ERR_PASS(TPosCellsFill(&from, &to, projector->tipsegs, projector->cells));
  return 0;
}

// SliceIntoChain for the candidates just gathered from the grid: the edges'
// corners kept by the gathering are not read again (a sixth of the slicing's
// instructions, path3axisvalley_bench kind 0). Gathered corners that do not
// match the candidates one to one are not used.
// dropFields: the tip segments' ends written only as the chain drops read
// them (TPosCellsCollectDropTipSegsWithEdgeCorners).
int32_t SliceGatheredIntoChain(PROJECTOR_t* projector, const POINT3_t& from, const POINT3_t& to,
                               bool dropFields = false) {
  int32_t count = 0;
  const POINT3_t* const* corners = GridSegCacheHitCorners(projector->gathered, &count);
  if (count != projector->candidates->count) corners = nullptr;
  const auto collect =
      dropFields ? TPosCellsCollectDropTipSegsWithEdgeCorners : TPosCellsCollectTipSegsWithEdgeCorners;
  ERR_PASS(collect(&from, &to, projector->context->tool, projector->candidates, corners, projector->tipsegs));
  ERR_PASS(TPosCellsFill(&from, &to, projector->tipsegs, projector->cells));
  return 0;
}

// Candidates from the grid, or the given ones (count of them) when given is
// not null, sliced into tip segments along the segment and filled into the
// chain.
int32_t CandidatesFromGrid(PROJECTOR_t* projector, const TPOSCAND_t* given = nullptr, int32_t count = 0,
                           const TPOSITEMPOINTS_t* const* read = nullptr) {
  bool takes = false;
  ERR_PASS(ChainTakesCandidates(projector, &takes));
  if (!takes) return 0;
  POINT3_t from{}, to{};
  GatherSegment(projector, &from, &to);
  if (given != nullptr) {
    // One block, then the flags: a line's thousands of candidates appended
    // one by one cost about a twentieth of their tip segments
    // (tahslice_bench).
    ERR_PASS(ArrayAppendMany(given, count, projector->candidates));
    auto* made = static_cast<TPOSCAND_t*>(projector->candidates->data);
    for (int32_t k = 0; k < count; ++k) made[k].flags = 0;
    ERR_PASS(SliceIntoChain(projector, from, to, read));
    return 0;
  }
  // The chain files a window ending before the start within one of its
  // cells, and none starting beyond the end: items farther out would be
  // sliced for nothing (a chain made for a long scan line keeps its many
  // cells for the short probes after it).
  const double before = DistanceXY(from, to) * projector->cells->cellStep;
  ERR_PASS(GridCollectAlongSegmentCachedWithin(GRID_ITEM_OFFSETS, &from, &to, before, 0.0,
                                               projector->context->offsetGrid, projector->gathered,
                                               projector->candidates));
  ERR_PASS(SliceGatheredIntoChain(projector, from, to));
  return 0;
}

// CandidatesFromGrid with the candidates of given taken in: its storage and
// the projector's emptied one exchanged, as a line's thousands of candidates
// copied over cost about a twentieth of their tip segments (tahslice_bench).
int32_t CandidatesTaken(PROJECTOR_t* projector, ARRAY_t* given, const GRIDEDGEHITFRAME_t* frames, int32_t count) {
  bool takes = false;
  ERR_PASS(ChainTakesCandidates(projector, &takes));
  if (!takes) {
    (void)ArrayTruncateUninit(given, 0);  // shrinking to 0 cannot fail
    return 0;
  }
  POINT3_t from{}, to{};
  GatherSegment(projector, &from, &to);
  std::swap(*given, *projector->candidates);
  auto* made = static_cast<TPOSCAND_t*>(projector->candidates->data);
  for (int32_t k = 0; k < projector->candidates->count; ++k) made[k].flags = 0;
  ERR_PASS(SliceIntoChain(projector, from, to, nullptr, frames, count));
  return 0;
}

int32_t ToolAtQueryCallback(PROJECTOR_t* projector, TOOLPOS_t* position) {
  return ProjectorToolAtQuery(projector, position);
}

}  // namespace

int32_t ProjectorCreate(MACHCTX_t* context, void* filterObject, ProjFilterFn filter, void* output, ProjPointFn point,
                        ProjSegmentStartFn segmentStart, PROJECTOR_t** projector) {
  if (!ContextUsable(context) || projector == nullptr) return ERR_BAD_ARGUMENT;
  auto* made = static_cast<PROJECTOR_t*>(AllocZeroed(1, sizeof(PROJECTOR_t)));
  if (made == nullptr) ERR_RETURN(ERR_OUT_OF_MEMORY);
  ProjectorPtr holder(made);
  made->context = context;
  made->filterObject = filterObject;
  made->filter = filter;
  made->output = output;
  made->point = point;
  made->segmentStart = segmentStart;
  made->start = static_cast<TOOLPOS_t*>(AllocZeroed(1, sizeof(TOOLPOS_t)));
  made->end = static_cast<TOOLPOS_t*>(AllocZeroed(1, sizeof(TOOLPOS_t)));
  if (made->start == nullptr || made->end == nullptr) ERR_RETURN(ERR_OUT_OF_MEMORY);
  ERR_PASS(BsStackCreate(sizeof(TOOLPOS_t), &made->stack));
  if (UsesOffsets(context->mode, context->tool)) {
    // Uninitialised: both are emptied without zeroing at every segment.
    ERR_PASS(ArrayCreateUninit(sizeof(TPOSCAND_t), kCandidateCapacity, kCandidateCapacity, &made->candidates));
    ERR_PASS(ArrayCreateUninit(sizeof(TIPSEG_t), kCandidateCapacity, kCandidateCapacity, &made->tipsegs));
    // Scan lines and probes side by side gather over the same cells:
    // path3axisvalley_bench.
    ERR_PASS(GridSegCacheCreate(&made->gathered));
  }
  *projector = holder.release();
  return 0;
}

void ProjectorFree(PROJECTOR_t** projector) {
  if (projector == nullptr || *projector == nullptr) return;
  PROJECTOR_t* p = *projector;
  BsStackFree(&p->stack);
  ArrayFree(p->candidates);
  ArrayFree(p->tipsegs);
  TPosCellsFree(&p->cells);
  GridFree(&p->windowGrid);
  GridSegCacheFree(&p->gathered);
  AllocFree(p->start);
  AllocFree(p->end);
  AllocFree(p);
  *projector = nullptr;
}

int32_t ProjectorSetSegment(POINT3_t* start, POINT3_t* end, PROJECTOR_t* projector) {
  if (projector == nullptr || projector->context == nullptr || start == nullptr || end == nullptr) {
    return ERR_BAD_ARGUMENT;
  }
  if (!ContextUsable(projector->context)) return ERR_BAD_ARGUMENT;
  MathRoundPoint(start, kSegmentDecimals);
  MathRoundPoint(end, kSegmentDecimals);
  return ProjectorSetRoundedSegment(start, end, projector);
}

double ProjRoundSegmentCoordinate(double value) { return MathRoundToDecimals(value, kSegmentDecimals); }

int32_t ProjectorSetRoundedSegment(const POINT3_t* start, const POINT3_t* end, PROJECTOR_t* projector) {
  if (projector == nullptr || projector->context == nullptr || start == nullptr || end == nullptr) {
    return ERR_BAD_ARGUMENT;
  }
  if (!ContextUsable(projector->context)) return ERR_BAD_ARGUMENT;
  const double length = DistanceXY(*start, *end);
  // A segment that is not a number in plan gets no candidates: its ends are
  // delivered without contact. Z is not used.
  const bool finite = IsFiniteXY(*start) && IsFiniteXY(*end);
  if (ProjectorUsesOffsets(projector)) {
    if (finite) ERR_PASS(PrepareChain(projector, start, end, length));
  } else {
    TPosCellsFree(&projector->cells);
    if (finite) {
      ERR_PASS(PrepareWindowGrid(projector, start, end));
    } else {
      GridFree(&projector->windowGrid);
    }
  }
  *projector->start = PositionAt({start->x, start->y, 0});
  *projector->end = PositionAt({end->x, end->y, 0});
  if (finite) projector->length = length;
  POINT3_t direction{end->x - start->x, end->y - start->y, 0};
  if (length > EPS_ZERO) direction = MathScale(direction, 1 / length);
  projector->direction = direction;
  if (projector->segmentStart != nullptr) {
    (void)projector->segmentStart(projector->output, projector->start);  // its result is not looked at
  } else if (projector->output != nullptr && projector->point == ProjAppendToolPos) {
    // Only the array of ProjAppendToolPos is known to be an ARRAY_t. Emptied
    // by truncation: the slots beyond its count are zero already, and a
    // position array keeps the capacity of the longest segment it took.
    (void)ArrayTruncate(static_cast<ARRAY_t*>(projector->output), 0);  // shrinking to 0 cannot fail
  }
  return 0;
}

int32_t ProjectorCollectCandidates(PROJECTOR_t* projector) {
  if (projector == nullptr || projector->context == nullptr) ERR_RETURN(ERR_BAD_ARGUMENT);
  if (!ContextUsable(projector->context)) ERR_RETURN(ERR_BAD_ARGUMENT);
  if (ProjectorUsesOffsets(projector)) {
    ERR_PASS(CandidatesFromGrid(projector));
  } else {
    ERR_PASS(CandidatesFromCollider(projector));
  }
  return 0;
}

int32_t ProjectorCollectCandidatesNear(const POINT3_t* points, int32_t count, PROJECTOR_t* projector) {
  if (projector == nullptr || projector->context == nullptr || points == nullptr || count < 1 || count > 2) {
    ERR_RETURN(ERR_BAD_ARGUMENT);
  }
  if (!ContextUsable(projector->context)) ERR_RETURN(ERR_BAD_ARGUMENT);
  if (!ProjectorUsesOffsets(projector)) return ProjectorCollectCandidates(projector);
  bool takes = false;
  ERR_PASS(ChainTakesCandidates(projector, &takes));
  if (!takes) return 0;
  POINT3_t from{}, to{};
  GatherSegment(projector, &from, &to);
  ERR_PASS(GridCollectNearPointsCached(GRID_ITEM_OFFSETS, &from, &to, points, count, kNearPointReach,
                                       projector->context->offsetGrid, projector->gathered, projector->candidates));
  // Only the drops read these tip segments.
  ERR_PASS(SliceGatheredIntoChain(projector, from, to, true));
  // A highlighted element's preference depends on the order the drop meets
  // the candidates in: the segment's own gathering then.
  if (projector->cells->highlighted != 0) ERR_PASS(ProjectorCollectCandidates(projector));
  return 0;
}

int32_t ProjectorCollectFromCandidates(const TPOSCAND_t* given, int32_t count, PROJECTOR_t* projector) {
  return ProjectorCollectFromCandidatesWithPoints(given, nullptr, count, projector);
}

int32_t ProjectorTakeCandidates(ARRAY_t* given, PROJECTOR_t* projector) {
  return ProjectorTakeCandidatesWithFrames(given, nullptr, 0, projector);
}

int32_t ProjectorTakeCandidatesWithFrames(ARRAY_t* given, const GRIDEDGEHITFRAME_t* frames, int32_t count,
                                          PROJECTOR_t* projector) {
  if (projector == nullptr || projector->context == nullptr || given == nullptr) ERR_RETURN(ERR_BAD_ARGUMENT);
  if (!ContextUsable(projector->context) || given->elementSize != static_cast<int32_t>(sizeof(TPOSCAND_t))) {
    ERR_RETURN(ERR_BAD_ARGUMENT);
  }
  if (!ProjectorUsesOffsets(projector)) {
    (void)ArrayTruncateUninit(given, 0);  // shrinking to 0 cannot fail
    return ProjectorCollectCandidates(projector);
  }
  ERR_PASS(CandidatesTaken(projector, given, frames, count));
  return 0;
}

int32_t ProjectorCollectFromCandidatesWithPoints(const TPOSCAND_t* given, const TPOSITEMPOINTS_t* const* read,
                                                 int32_t count, PROJECTOR_t* projector) {
  if (projector == nullptr || projector->context == nullptr) ERR_RETURN(ERR_BAD_ARGUMENT);
  if (!ContextUsable(projector->context)) ERR_RETURN(ERR_BAD_ARGUMENT);
  if (!ProjectorUsesOffsets(projector) || given == nullptr) return ProjectorCollectCandidates(projector);
  if (count < 0) ERR_RETURN(ERR_BAD_ARGUMENT);
  ERR_PASS(CandidatesFromGrid(projector, given, count, read));
  return 0;
}

TPOSCAND_t* ProjectorCandidateRoom(int32_t count, PROJECTOR_t* projector) {
  if (projector == nullptr || projector->context == nullptr || count < 0) return nullptr;
  if (!ContextUsable(projector->context) || !ProjectorUsesOffsets(projector)) return nullptr;
  ARRAY_t* candidates = projector->candidates;
  (void)ArrayTruncateUninit(candidates, 0);  // shrinking to 0 cannot fail
  // Grown in the steps of the appends it stands for: the tip segments are
  // reserved by the candidates' capacity.
  if (count > candidates->capacity) {
    const int64_t step = candidates->growBy >= 1 ? candidates->growBy : ARRAY_DEFAULT_GROW_BY;
    const int64_t steps = (count - candidates->capacity + step - 1) / step;
    if (ArrayReserve(candidates, static_cast<int32_t>(candidates->capacity + steps * step)) < 0) return nullptr;
  }
  candidates->count = count;
  candidates->highWater = std::max(candidates->highWater, count);
  return static_cast<TPOSCAND_t*>(candidates->data);
}

int32_t ProjectorSliceCandidateRoom(const TPOSITEMPOINTS_t* const* read, PROJECTOR_t* projector) {
  if (projector == nullptr || projector->context == nullptr) ERR_RETURN(ERR_BAD_ARGUMENT);
  if (!ContextUsable(projector->context) || !ProjectorUsesOffsets(projector)) ERR_RETURN(ERR_BAD_ARGUMENT);
  // CandidatesFromGrid's steps with the candidates in place: a chain that
  // takes none (ChainTakesCandidates) empties them.
  if (projector->cells == nullptr) {
    (void)ArrayTruncateUninit(projector->candidates, 0);  // shrinking to 0 cannot fail
    return 0;
  }
  if (!IsFiniteXY(projector->start->query) || !IsFiniteXY(projector->end->query)) {
    (void)ArrayTruncateUninit(projector->candidates, 0);
    ERR_PASS(TPosCellsClear(projector->cells));
    return 0;
  }
  POINT3_t from{}, to{};
  GatherSegment(projector, &from, &to);
  ERR_PASS(SliceIntoChain(projector, from, to, read));
  return 0;
}

int32_t ProjectorCompute(PROJECTOR_t* projector) { return ProjectorComputeWhere(projector, nullptr, nullptr); }

int32_t ProjectorComputeWhere(PROJECTOR_t* projector, void* classifier, ProjClassifyFn refineWhere) {
  ERR_PASS(ProjectorCollectCandidates(projector));
  const MACHCTX_t* context = projector->context;
  double tolerance = (context->insideTolerance + context->outsideTolerance) / 2;
  if (projector->refineStep > 0) tolerance = std::min(projector->refineStep, tolerance);
  PROJ_PASS(ProjectorDropAlongWhere(tolerance, projector->start, projector->end, projector->maxStep, context->tool,
                                    projector->stack, projector, ToolAtQueryCallback, projector->filterObject,
                                    projector->filter, ProjNeedsRefinement, ProjContactsOnCrease, projector->output,
                                    projector->point, classifier, refineWhere, 0));
  return 0;
}

int32_t ProjectorWalk(double step, PROJECTOR_t* projector) {
  ERR_PASS(ProjectorCollectCandidates(projector));
  PROJ_PASS(ProjectorWalkAlong(step, projector->start, projector->end, projector, ToolAtQueryCallback,
                               projector->output, projector->point));
  return 0;
}

int32_t ProjectorToolAtQuery(PROJECTOR_t* projector, TOOLPOS_t* position) {
  if (projector == nullptr || position == nullptr || projector->context == nullptr) ERR_RETURN(ERR_BAD_ARGUMENT);
  position->flags &= ~TPOS_FOUND;
  position->positionClass = 1;
  if (!IsFiniteXY(position->query)) return 0;
  const MACHCTX_t* context = projector->context;
  // The structure of the context's present strategy only: one left from
  // before a rebuild of the context may point into freed offsets.
  const bool offsets = UsesOffsets(context->mode, context->tool);
  if (offsets && projector->cells != nullptr) {
    ERR_PASS(TPosAtPoint(context->tool, &position->query, context->part, nullptr, projector->cells, position));
  } else if (!offsets && projector->windowGrid != nullptr) {
    ERR_PASS(TPosAtPoint(context->tool, &position->query, context->part, projector->windowGrid, nullptr, position));
  }
  return 0;
}

int32_t ProjectorTipAtQuery(PROJECTOR_t* projector, TOOLPOS_t* position) {
  if (projector == nullptr || position == nullptr || projector->context == nullptr) ERR_RETURN(ERR_BAD_ARGUMENT);
  const MACHCTX_t* context = projector->context;
  if (!UsesOffsets(context->mode, context->tool) || projector->cells == nullptr || context->part == nullptr ||
      !IsFiniteXY(position->query)) {
    ERR_PASS(ProjectorToolAtQuery(projector, position));
    return 0;
  }
  // TPosAtPoint over the cells less the normal.
  position->flags &= ~TPOS_FOUND;
  position->positionClass = 1;
  position->tip = POINT3_t{position->query.x, position->query.y, TPOS_NOTHING_Z};
  const int32_t key = GeomTakeVisitKey(context->part);
  int32_t found = 0;
  ERR_PASS(TPosDropOverCells(key, context->tool, &position->query, projector->cells, position, &found));
  if (found == 0 || position->tip.z == TPOS_NO_CONTACT_Z) return 0;
  position->flags |= TPOS_FOUND;
  position->tip.z += context->tool->offsetAllowance;
  return 0;
}

// ---- Stepping drop-cutter ------------------------------------------------------

int32_t ProjStepAlong(const TOOLPOS_t* start, const TOOLPOS_t* end, const POINT3_t* direction, double length,
                      double step, const TOOLPOS_t* previous, TOOLPOS_t* next) {
  POINT3_t query{};
  double done = 0.0;
  if (ProjStepQuery(start->query, end->query, *direction, length, step, previous->query, &query, &done) == 0) return 0;
  TPosClear(next);  // a few vector stores, not a string store (tahfinish_bench)
  next->query = query;
  if (done <= length - EPS_LENGTH_POINT) {
    const double f = done / length;
    next->axis = MathAdd(MathScale(end->axis, f), MathScale(start->axis, 1 - f));
    // A zero axis (three-axis projection) stays zero: it is not offered to
    // the normalisation, which asks the tolerance first (tahfinish_bench).
    const bool zero = next->axis.x == 0 && next->axis.y == 0 && next->axis.z == 0;
    if (!zero) (void)MathNormalize(&next->axis);  // a degenerate axis stays as it is
  } else {
    // The last coarse position is the end itself.
    next->axis = end->axis;
  }
  return 1;
}

int32_t TPosInterpolate(const TOOLPOS_t* a, const TOOLPOS_t* b, double x, TOOLPOS_t* out) {
  if (!(x < kBlendFactorMax) || !(x > kBlendFactorMin)) return 0;
  out->query = MathAdd(a->query, MathScale(MathSub(b->query, a->query), x));
  out->axis = MathAdd(a->axis, MathScale(MathSub(b->axis, a->axis), x));
  // A zero axis (three-axis projection) stays zero: it is not offered to
  // the normalisation, which asks the tolerance first (tahfinish_bench).
  const bool zero = out->axis.x == 0 && out->axis.y == 0 && out->axis.z == 0;
  if (!zero) (void)MathNormalize(&out->axis);  // a degenerate axis stays as it is
  return 1;
}

int32_t TPosIsBoundaryPair(const TOOLPOS_t* a, const TOOLPOS_t* b, double distance) {
  if (a == nullptr || b == nullptr || !Touches(a) || !Touches(b)) return 0;
  const bool classes = (a->positionClass == 2 && b->positionClass == 3) ||
                       (a->positionClass == 3 && b->positionClass == 2);
  return classes && MathDistance(a->query, b->query) < distance ? 1 : 0;
}

int32_t ProjContactsOnCrease(const TOOLPOS_t* a, const TOOLPOS_t* b) {
  if (MathDot(a->normal, b->normal) > EPS_DOT_SAME_FACE) {
    // Two flat levels: a step between horizontal faces.
    const bool flat = a->normal.z > EPS_DOT_HORIZONTAL_FACE && b->normal.z > EPS_DOT_HORIZONTAL_FACE;
    return flat && std::fabs(a->contact.z - b->contact.z) > EPS_LENGTH_FLAT_STEP ? 1 : 0;
  }
  const POINT3_t d = MathSub(a->contact, b->contact);
  const double length = MathLength(d);
  if (length <= EPS_ZERO) return 0;
  const POINT3_t u = MathScale(d, 1 / length);
  const bool convex = MathDot(u, a->normal) >= EPS_ZERO && MathDot(u, b->normal) <= -EPS_ZERO;
  return convex ? 0 : 1;
}

namespace {

// ProjNeedsRefinement neither splits nor delivers a middle that lies
// within a tenth of the tolerance of an end (a, b its distances in plan):
// it does not look at the middle's drop then.
bool HalfTooShortToSplit(double tolerance, double a, double b) { return a < 0.1 * tolerance || b < 0.1 * tolerance; }

// The crease state of p and c that needs no bisection: 0 no crease, 1 a
// bracket pair already; kBisect where a crease lies between them.
constexpr int32_t kBisect = -1;
int32_t CreaseStateWithoutBisection(double tolerance, const TOOLPOS_t* p, const TOOLPOS_t* c, ProjCreaseFn crease) {
  if (!Touches(p) || !Touches(c)) return 0;
  if (TPosIsBoundaryPair(p, c, tolerance) == 1) return 1;
  return crease(c, p) == 0 ? 0 : kBisect;
}

// ProjBisectCrease's bisection of the crease between p and c.
void BisectCrease(double tolerance, const TOOLPOS_t* p, TOOLPOS_t* m, TOOLPOS_t* o, const TOOLPOS_t* c,
                  PROJECTOR_t* projector, ProjPositionFn position, void* filterObject, ProjFilterFn filter,
                  ProjCreaseFn crease, int32_t* state) {
  *state = 0;
  *m = *p;
  *o = *c;
  for (int32_t k = 0; k < kCreaseBisections; ++k) {
    TOOLPOS_t x{};
    (void)TPosInterpolate(m, o, 0.5, &x);  // 0.5 is always a blend
    // A position that cannot be placed simply has no contact.
    (void)Position(position, projector, &x);
    if (!Touches(&x)) break;
    if (MathDistance(m->query, o->query) < tolerance && (filter == nullptr || filter(filterObject, m, o) != 0)) {
      *state = 2;
      m->flags |= TPOS_FOUND;
      m->positionClass = 2;
      o->flags |= TPOS_FOUND;
      o->positionClass = 3;
      break;
    }
    const bool f = crease(&x, m) != 0, g = crease(o, &x) != 0;
    if (f && g) {
      if (MathDot(x.normal, o->normal) > MathDot(x.normal, m->normal)) {
        *o = x;
      } else {
        *m = x;
      }
    } else if (f) {
      *o = x;
    } else if (g) {
      *m = x;
    } else {
      break;
    }
  }
}

}  // namespace

int32_t ProjBisectCrease(double tolerance, const MILLTOOL_t* tool, const TOOLPOS_t* p, TOOLPOS_t* m, TOOLPOS_t* o,
                         const TOOLPOS_t* c, PROJECTOR_t* projector, ProjPositionFn position, void* filterObject,
                         ProjFilterFn filter, ProjCreaseFn crease, int32_t* state) {
  (void)tool;
  *state = CreaseStateWithoutBisection(tolerance, p, c, crease);
  if (*state == kBisect) BisectCrease(tolerance, p, m, o, c, projector, position, filterObject, filter, crease, state);
  return 0;
}

int32_t ProjNeedsRefinement(PROJECTOR_t* projector, double tolerance, double step, const TOOLPOS_t* p,
                            const TOOLPOS_t* m, const TOOLPOS_t* c, double factor, int32_t* split,
                            int32_t* emitMiddle) {
  *split = 0;
  *emitMiddle = 0;
  if (!Touches(p) && !Touches(m) && !Touches(c)) return 0;
  const double a = DistanceXY(p->query, m->query), b = DistanceXY(m->query, c->query);
  if (HalfTooShortToSplit(tolerance, a, b)) return 0;
  if (!Touches(p) || !Touches(m) || !Touches(c)) {
    // The square of a length compared with a length: in practice halves
    // are split until one is shorter than a tenth of the tolerance.
    *split = a + b > tolerance * tolerance ? 1 : 0;
    if (*split == 0 && Touches(m)) *emitMiddle = 1;
    return 0;
  }
  const double d1 = MathDistance(p->tip, m->tip), d2 = MathDistance(m->tip, c->tip);
  if (tolerance >= d1 + d2) return 0;
  const auto refine = [&]() {
    *split = 1;
    *emitMiddle = 1;
  };
  if (d1 + d2 > step) {
    refine();
    return 0;
  }
  if (std::fabs(m->tip.z - ((1 - factor) * p->tip.z + factor * c->tip.z)) > tolerance / 4) {
    refine();
    return 0;
  }
  POINT3_t foot{};
  double t = 0, distance = 0;
  const int32_t status = CvClosestPointOnSegment3D(&m->contact, &c->contact, &p->contact, &foot, &t, &distance);
  const double facetDot = projector != nullptr ? projector->facetDot : 0;
  if (distance > tolerance / 4 && !FacetsOfOneSurface(facetDot, p, m, c)) {
    refine();
  } else if (std::fabs(MathDot(m->normal, p->normal)) < EPS_DOT_REFINE_NORMALS ||
             std::fabs(MathDot(m->normal, c->normal)) < EPS_DOT_REFINE_NORMALS) {
    refine();
  }
  ERR_PASS(status);
  return status;
}

namespace {

// Whether the pair p-c, a crease's bracket that begins at p itself, would
// be settled by handing out c alone: for the projector's own drops and
// refinement test, the middle of one point is that point, which the test
// does not look at. Its drop was made again for nothing, 3.5 % of the drops
// of the valley driver's probes (path3axisvalley_bench kind 0: 2,629.7 M
// instructions down to 2,625.7 M; the pencil driver's 1,673.4 M to
// 1,672.8 M). Other position callbacks may keep what they are given, and a
// crease state that bisects again is left to the walk.
bool PairOfOnePointSettled(double tolerance, const TOOLPOS_t* p, const TOOLPOS_t* c, ProjPositionFn position,
                           ProjRefineFn refine, ProjCreaseFn crease, void* classifier, ProjClassifyFn refineWhere) {
  if (position != ToolAtQueryCallback || refine != ProjNeedsRefinement) return false;
  if (c->query.x != p->query.x || c->query.y != p->query.y || !HalfTooShortToSplit(tolerance, 0, 0)) return false;
  if ((!Touches(p) && !Touches(c)) || (refineWhere != nullptr && refineWhere(classifier, p, c) == 0)) return true;
  return CreaseStateWithoutBisection(tolerance, p, c, crease) != kBisect;
}

}  // namespace

int32_t ProjectorDropAlong(double tolerance, const TOOLPOS_t* start, const TOOLPOS_t* end, double maxStep,
                           const MILLTOOL_t* tool, BSSTACK_t* stack, PROJECTOR_t* projector, ProjPositionFn position,
                           void* filterObject, ProjFilterFn filter, ProjRefineFn refine, ProjCreaseFn crease,
                           void* output, ProjPointFn point) {
  // Reported where it arises.
  return ProjectorDropAlongWhere(tolerance, start, end, maxStep, tool, stack, projector, position, filterObject, filter,
                                 refine, crease, output, point, nullptr, nullptr, 0);
}

int32_t ProjectorDropAlongWhere(double tolerance, const TOOLPOS_t* start, const TOOLPOS_t* end, double maxStep,
                                const MILLTOOL_t* tool, BSSTACK_t* stack, PROJECTOR_t* projector,
                                ProjPositionFn position, void* filterObject, ProjFilterFn filter, ProjRefineFn refine,
                                ProjCreaseFn crease, void* output, ProjPointFn point, void* classifier,
                                ProjClassifyFn refineWhere, int32_t endsPositioned) {
  if (start == nullptr || end == nullptr || tool == nullptr || stack == nullptr || position == nullptr ||
      refine == nullptr || crease == nullptr || point == nullptr) {
    ERR_RETURN(ERR_BAD_ARGUMENT);
  }
  PendingPositions pending(stack);
  // The last position handed out (p) and the one examined next (c): as the
  // drop moves on they change places rather than c being copied into p
  // (2 M instructions fewer at 50 levels on the hemisphere, tahfinish_bench).
  TOOLPOS_t pair[2];
  TOOLPOS_t* p = &pair[0];
  TOOLPOS_t* c = &pair[1];
  *p = *start;
  if (endsPositioned == 0) PROJ_PASS(Position(position, projector, p));
  PROJ_PASS(point(output, p));
  const double length = MathDistance(start->query, end->query);
  if (!(length >= EPS_LENGTH_SHORTEST)) {
    *p = *end;
    PROJ_PASS(Position(position, projector, p));
    PROJ_PASS(point(output, p));
    return 0;
  }
  const POINT3_t direction = MathScale(MathSub(end->query, start->query), 1 / length);
  double step = std::min(MToolGetEffectiveRadius(tool), length / 2);
  if (maxStep > 0) step = std::min(step, maxStep);
  TOOLPOS_t m, o;  // each written whole before it is read, as c is
  // The middle just split off is examined next: it stays in c rather than
  // going onto the stack and straight off it again.
  bool held = false;
  for (;;) {
    if (held) {
      held = false;
    } else if (!pending.Pop(c)) {
      if (ProjStepAlong(start, end, &direction, length, step, p, c) == 0) return 0;
      if (endsPositioned != 0 && c->query.x == end->query.x && c->query.y == end->query.y) {
        *c = *end;  // the last coarse position is the end itself
      } else {
        PROJ_PASS(Position(position, projector, c));
      }
    }
    if ((!Touches(p) && !Touches(c)) || (refineWhere != nullptr && refineWhere(classifier, p, c) == 0)) {
      PROJ_PASS(point(output, c));
      std::swap(p, c);
      continue;
    }
    // Most pairs lie on no crease: settled here, without the bisection's call
    // (5 M instructions fewer at 50 levels on the hemisphere, tahfinish_bench).
    int32_t state = CreaseStateWithoutBisection(tolerance, p, c, crease);
    if (state == kBisect) {
      BisectCrease(tolerance, p, &m, &o, c, projector, position, filterObject, filter, crease, &state);
    }
    if (state == 0) {
      TPosClear(&m);
      (void)TPosInterpolate(p, c, 0.5, &m);  // 0.5 is always a blend
      PROJ_PASS(Position(position, projector, &m));
      int32_t split = 0, emitMiddle = 0;
      PROJ_PASS(refine(projector, tolerance, step, p, &m, c, 0.5, &split, &emitMiddle));
      if (split != 0) {
        // The half p-m is examined first.
        ERR_PASS(pending.Push(*c));
        *c = m;
        held = true;
        continue;
      }
      if (emitMiddle != 0) PROJ_PASS(point(output, &m));
      PROJ_PASS(point(output, c));
      std::swap(p, c);
    } else if (state == 1) {
      PROJ_PASS(point(output, c));
      std::swap(p, c);
    } else {
      // m, o and c follow in this order.
      if (MathDistance(c->query, o.query) > EPS_LENGTH_POINT) ERR_PASS(pending.Push(*c));
      ERR_PASS(pending.Push(o));
      *c = m;
      if (PairOfOnePointSettled(tolerance, p, c, position, refine, crease, classifier, refineWhere)) {
        PROJ_PASS(point(output, c));
        std::swap(p, c);
      } else {
        held = true;
      }
    }
  }
}

int32_t ProjectorWalkAlong(double step, const TOOLPOS_t* start, const TOOLPOS_t* end, PROJECTOR_t* projector,
                           ProjPositionFn position, void* output, ProjPointFn point) {
  if (start == nullptr || end == nullptr || position == nullptr || point == nullptr) ERR_RETURN(ERR_BAD_ARGUMENT);
  if (!(step > 0) || !std::isfinite(step)) ERR_RETURN(ERR_BAD_ARGUMENT);
  TOOLPOS_t p = PositionAt(start->query);
  PROJ_PASS(Position(position, projector, &p));
  PROJ_PASS(point(output, &p));
  const double length = DistanceXY(start->query, end->query);
  if (!(length >= EPS_LENGTH_SHORTEST)) {
    p = PositionAt(end->query);
    PROJ_PASS(Position(position, projector, &p));
    PROJ_PASS(point(output, &p));
    return 0;
  }
  const POINT3_t direction{(end->query.x - start->query.x) / length, (end->query.y - start->query.y) / length, 0};
  TOOLPOS_t next{};
  while (ProjStepAlong(start, end, &direction, length, step, &p, &next) == 1) {
    PROJ_PASS(Position(position, projector, &next));
    PROJ_PASS(point(output, &next));
    p = next;
  }
  return 0;
}

// ---- Single positions and searches -----------------------------------------------

int32_t ProjAppendToolPos(void* output, TOOLPOS_t* position) {
  ERR_PASS(ArrayAppend(position, static_cast<ARRAY_t*>(output)));
  return 0;
}

int32_t ProjClearOutput(void* output, TOOLPOS_t* start) {
  (void)start;
  if (output != nullptr) (void)ArrayClear(static_cast<ARRAY_t*>(output));  // cannot fail on an array
  return 0;
}

int32_t ProjToolAtPointAlong(MACHCTX_t* context, const POINT3_t* point, const POINT3_t* direction,
                             TOOLPOS_t* position) {
  if (point == nullptr || direction == nullptr || position == nullptr) ERR_RETURN(ERR_BAD_ARGUMENT);
  position->flags &= ~TPOS_FOUND;
  position->query = *point;
  if (context == nullptr) ERR_RETURN(ERR_BAD_ARGUMENT);
  const double reach = context->insideTolerance + context->outsideTolerance;
  ARRAY_t* raw = nullptr;
  ERR_PASS(ArrayCreate(sizeof(TOOLPOS_t), 5, 5, &raw));
  const ArrayPtr positions(raw);
  PROJECTOR_t* made = nullptr;
  const int32_t created = ProjectorCreate(context, nullptr, nullptr, positions.get(), ProjAppendToolPos, nullptr, &made);
  ERR_PASS(created);
  const ProjectorPtr projector(made);
  POINT3_t from = MathAdd(*point, MathScale(*direction, reach));
  POINT3_t to = MathSub(*point, MathScale(*direction, reach));
  ERR_PASS(ProjectorSetSegment(&from, &to, projector.get()));
  ERR_PASS(ProjectorCompute(projector.get()));
  ERR_PASS(ProjectorToolAtQuery(projector.get(), position));
  return 0;
}

int32_t ProjectorFindContactEdge(int32_t towardEnd, double distance, PROJECTOR_t* projector,
                                 const TOOLPOS_t* touching, TOOLPOS_t* out, int32_t* found) {
  if (projector == nullptr || touching == nullptr || out == nullptr || found == nullptr) ERR_RETURN(ERR_BAD_ARGUMENT);
  *out = *touching;
  *found = 0;
  const TOOLPOS_t* side = towardEnd != 0 ? projector->end : projector->start;
  if (DistanceXY(side->query, touching->query) < distance) return 0;
  TOOLPOS_t outer = PositionAt(side->query);
  ERR_PASS(ProjectorToolAtQuery(projector, &outer));
  if (Touches(&outer)) return 0;  // the part does not end on that side
  TOOLPOS_t inner = *touching;
  while (DistanceXY(inner.query, outer.query) >= distance) {
    TOOLPOS_t mid = MidQuery(&inner, &outer);
    ERR_PASS(ProjectorToolAtQuery(projector, &mid));
    if (Touches(&mid)) {
      inner = mid;
    } else {
      outer.query = mid.query;
    }
  }
  *out = inner;
  *found = 1;
  return 0;
}

int32_t ProjectorBisectChange(double distance, PROJECTOR_t* projector, void* classifier, ProjClassifyFn classify,
                              TOOLPOS_t* a, TOOLPOS_t* b, int32_t* found) {
  if (projector == nullptr || classify == nullptr || a == nullptr || b == nullptr || found == nullptr) {
    ERR_RETURN(ERR_BAD_ARGUMENT);
  }
  *found = 0;
  while (DistanceXY(a->query, b->query) >= distance) {
    TOOLPOS_t mid = MidQuery(a, b);
    ERR_PASS(ProjectorToolAtQuery(projector, &mid));
    if (!Touches(&mid)) return 0;
    if (classify(classifier, a, &mid) != 0) {
      *b = mid;
    } else if (classify(classifier, b, &mid) != 0) {
      *a = mid;
    } else {
      return 0;
    }
  }
  *found = 1;
  return 0;
}

int32_t ProjectorFindLevelCrossing(double z, double distance, PROJECTOR_t* projector, TOOLPOS_t* a, TOOLPOS_t* b,
                                   int32_t* found) {
  if (projector == nullptr || a == nullptr || b == nullptr || found == nullptr) ERR_RETURN(ERR_BAD_ARGUMENT);
  *found = 0;
  ERR_PASS(ProjectorToolAtQuery(projector, a));
  ERR_PASS(ProjectorToolAtQuery(projector, b));
  if (!Touches(a) && !Touches(b)) return 0;
  while (DistanceXY(a->query, b->query) >= distance) {
    TOOLPOS_t x = MidQuery(a, b);
    ERR_PASS(ProjectorToolAtQuery(projector, &x));
    if (Touches(&x)) {
      const bool above = x.tip.z > z;
      if (Touches(a) && ((above && a->tip.z > z) || (!above && a->tip.z < z))) {
        *a = x;
      } else if (!Touches(b) || (above ? b->tip.z <= z : b->tip.z >= z)) {
        break;
      } else {
        *b = x;
      }
    } else if (!Touches(a) && Touches(b)) {
      *a = x;
    } else if (Touches(a) && !Touches(b)) {
      *b = x;
    } else {
      break;
    }
  }
  if (DistanceXY(a->query, b->query) >= distance) return 0;
  if (Touches(a) && Touches(b)) {
    *found = 1;
  } else if (!Touches(b)) {
    *a = *b;
    *found = 1;
  }
  return 0;
}

void ProjDebugDrawPositions(const ARRAY_t* positions) {
  if (positions == nullptr) return;
  const auto* records = static_cast<const TOOLPOS_t*>(positions->data);
  for (int32_t k = 1; k < positions->count; ++k) {
    if (Touches(&records[k - 1]) && Touches(&records[k])) DbgDrawLinePlain(&records[k - 1].tip, &records[k].tip);
  }
}

// ---- Point projector -------------------------------------------------------------

namespace {

constexpr int32_t kPointPositionCapacity = 500;

bool PointProjectorUsable(const POINTPROJECTOR_t* pointProjector) {
  return pointProjector != nullptr && pointProjector->projector != nullptr &&
         pointProjector->projector->context != nullptr;
}

// Raises the tips below the straight line from p0 to p1 onto it.
void RaiseToSourceLine(const POINT3_t& p0, const POINT3_t& p1, ARRAY_t* positions) {
  const double length = DistanceXY(p0, p1);
  auto* records = static_cast<TOOLPOS_t*>(positions->data);
  for (int32_t k = 0; k < positions->count; ++k) {
    POINT3_t& tip = records[k].tip;
    const double height = p0.z + DistanceXY(p0, tip) / length * (p1.z - p0.z);
    if (tip.z < height) tip.z = height;
  }
}

}  // namespace

int32_t ProjPointProjectorCreate(MACHCTX_t* context, void* sourceObject, ProjSourceFn source, void* sinkObject,
                                 ProjSinkFn sink, POINTPROJECTOR_t** pointProjector) {
  if (!ContextUsable(context) || pointProjector == nullptr) return ERR_BAD_ARGUMENT;
  auto* made = static_cast<POINTPROJECTOR_t*>(AllocZeroed(1, sizeof(POINTPROJECTOR_t)));
  if (made == nullptr) ERR_RETURN(ERR_OUT_OF_MEMORY);
  Owned<POINTPROJECTOR_t, ProjPointProjectorFree> holder(made);
  made->sourceObject = sourceObject;
  made->source = source;
  made->sinkObject = sinkObject;
  made->sink = sink;
  ERR_PASS(ArrayCreate(sizeof(TOOLPOS_t), kPointPositionCapacity, kPointPositionCapacity, &made->positions));
  ERR_PASS(ProjectorCreate(context, nullptr, nullptr, made->positions, ProjAppendToolPos, nullptr, &made->projector));
  *pointProjector = holder.release();
  return 0;
}

int32_t ProjPointProjectorSetSource(void* sourceObject, ProjSourceFn source, POINTPROJECTOR_t* pointProjector) {
  if (!PointProjectorUsable(pointProjector)) return ERR_BAD_ARGUMENT;
  pointProjector->sourceObject = sourceObject;
  pointProjector->source = source;
  return 0;
}

int32_t ProjPointProjectorRun(POINTPROJECTOR_t* pointProjector) {
  if (!PointProjectorUsable(pointProjector) || pointProjector->source == nullptr) return ERR_BAD_ARGUMENT;
  POINTPROJECTOR_t* pp = pointProjector;
  POINT3_t p0{}, p1{};
  int32_t f0 = 0, f1 = 0;
  if (pp->source(pp->sourceObject, &p0, &f0) == 0) return 0;  // no point, or a single one
  for (;;) {
    const bool more = pp->source(pp->sourceObject, &p1, &f1) != 0;
    const double gap = DistanceXY(p0, p1);
    if (!IsFinitePoint(p0)) {
      // A leading point that is not a number: start over from the next one.
      p0 = p1;
      f0 = f1;
    } else if (!(gap > EPS_LENGTH_SHORTEST)) {
      f0 = f1;  // the short segment is skipped; the point that follows joins p0
    } else {
      (void)ArrayClear(pp->positions);  // cannot fail on an array
      ERR_PASS(ProjectorSetSegment(&p0, &p1, pp->projector));
      if (IsFinitePoint(p0) && IsFinitePoint(p1)) {
        ERR_PASS(ProjectorCompute(pp->projector));
        if (f0 != 0 && f1 != 0 && pp->positions->count >= 2) RaiseToSourceLine(p0, p1, pp->positions);
        f0 = f1;
        ProjDebugDrawPositions(pp->positions);
        const auto* records = static_cast<TOOLPOS_t*>(pp->positions->data);
        for (int32_t k = 0; k < pp->positions->count; ++k) {
          TOOLPOS_t position = records[k];
          if (pp->sink != nullptr) PROJ_PASS(pp->sink(pp->sinkObject, &position));
        }
        p0 = p1;
      }
    }
    if (!more) return 0;
  }
}

void ProjPointProjectorFree(POINTPROJECTOR_t** pointProjector) {
  if (pointProjector == nullptr || *pointProjector == nullptr) return;
  ProjectorFree(&(*pointProjector)->projector);
  ArrayFree((*pointProjector)->positions);
  AllocFree(*pointProjector);
  *pointProjector = nullptr;
}
