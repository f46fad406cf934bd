/*
 * Turns closed planar traces into trimmed plane faces and hands them out as meshes, as shells or
 * as loose faces. A trace list is made into regions and polylines, nested into outer loops with
 * their islands, and each region is laid on a bilinear patch over a common box. Loops are turned
 * by one shared orientation rule and mapped into the patch's parameters, except on the loose-face
 * path, which takes the traces as parameter curves of the caller's surface. That path also splices
 * islands that touch their outer loop into it. Nodes, curves and surfaces have different owners at
 * each stage, so the order of the releases matters as much as the order of the steps.
 */
#include "nlibinterfaceregion.h"

#include <cmath>
#include <cstring>
#include <utility>
#include <vector>

#include "alloc.h"
#include "error.h"
#include "matrix.h"
#include "meshtopology.h"
#include "meshtransform.h"
#include "nlibinterfaceconvert.h"
#include "nlibinterfacemesh.h"
#include "nlibinterfacetess.h"
#include "nlibstroke.h"
#include "nlibutil.h"
#include "qtree.h"
#include "shelltransform.h"
#include "topoeditcopy.h"
#include "traceclean.h"
#include "tracejoin.h"
#include "tracemeasure.h"
#include "tracepolyline.h"
#include "traceregions.h"
#include "tracetransform.h"

namespace {

constexpr const char16_t* kRegionMeshName = u"TestMesh";
// Vertices of two loops closer than this are one.
constexpr double kCommonVertexDistance = 1e-14;
// Meshing tolerance of NLIBMeshPlanarFace, fixed whatever the caller passes; the caller's
// tolerance there steers the building of the regions.
constexpr double kPlanarFaceTolerance = 1e-6;
constexpr double kPlanarityTolerance = 1e-14;

// Scratch storage for one call: what is allocated from it ends with the scope, so a result that
// outlives the call has to be copied to another stack first. Copying is deleted because two
// destructors would end the same stack.
struct PrivateStack {
  NLIBSTACK_t stack{};
  PrivateStack() { (void)N_inurbs(&stack); }  // status 0 by definition
  ~PrivateStack() { N_enurbs(&stack); }
  PrivateStack(const PrivateStack&) = delete;
  PrivateStack& operator=(const PrivateStack&) = delete;
};

RINGNODE_t* NextNode(const RINGNODE_t* node) { return static_cast<RINGNODE_t*>(node->next); }
RINGNODE_t* PrevNode(const RINGNODE_t* node) { return static_cast<RINGNODE_t*>(node->prev); }
POINT3_t NodePoint(const RINGNODE_t* node) { return TraceVertexPoint(TraceNodeVertex(node)); }
// Exact comparison, no tolerance: it finds vertices that repeat the same coordinates, not ones
// that are merely near.
bool SamePlace(const POINT3_t& a, const POINT3_t& b) { return a.x == b.x && a.y == b.y && a.z == b.z; }

// Calls visit(node) for every node of a circular list; visit may append.
template <class Node, class Visit>
void ForEachSibling(Node* first, Visit visit) {
  // A null list means no visits, so callers pass children without a check.
  if (first == nullptr) return;
  Node* node = first;
  do {
    Node* next = BsListNext(node);
    visit(node);
    node = next;
  } while (node != first);
}

// Removes repeats of j right before (forward false) or after the node,
// never the node itself or the other end of the junction.
void DropRepeats(TRACE_t* trace, RINGNODE_t* node, RINGNODE_t* other, const POINT3_t& j, bool after) {
  // Each round looks at a fresh neighbour, so a run of several repeats goes completely. It ends at
  // the first vertex elsewhere, at the node itself when the ring has shrunk to it, or at the other
  // end of the junction.
  for (;;) {
    RINGNODE_t* neighbour = after ? NextNode(node) : PrevNode(node);
    if (neighbour == node || neighbour == other || !SamePlace(NodePoint(neighbour), j)) return;
    // The ring's start moves on before its node is recycled; otherwise the trace would begin at a
    // node it no longer holds.
    if (trace->first == neighbour) trace->first = NextNode(neighbour);
    RingRecycleNode(neighbour, trace);
  }
}

int32_t InsertPointAfter(TRACE_t* trace, RINGNODE_t* after, const POINT3_t& point) {
  TRACEVERTEX_t vertex{};
  TraceVertexSetPoint(&vertex, point);
  ERR_PASS(RingInsertAfter(after, trace, &vertex));
  return 0;
}

// The trace closed again when its ends part (the junction may have taken the
// vertex that closed it).
int32_t KeepClosed(TRACE_t* trace) {
  // The nodes always form a circle, so closedness shows in the coordinates: the last vertex has to
  // repeat the first, as in A B C A. If the last A was lost, A B C gets a new A at its end. A
  // trace of one vertex is its own last and stays as it is.
  if (trace == nullptr || trace->first == nullptr) return 0;
  const RINGNODE_t* last = PrevNode(trace->first);
  if (last == trace->first || SamePlace(NodePoint(last), NodePoint(trace->first))) return 0;
  const TRACEVERTEX_t first = *TraceNodeVertex(trace->first);
  ERR_PASS(RingAppend(trace, &first));
  return 0;
}

// One loop of a region in the patch's parameter plane: the polyline curve of
// the trace turned as asked, mapped into the unit square, in the stack.
int32_t LoopParCurve(const TRACE_t* trace, bool outer, const NSURF* patch, NLIBSTACK_t* stack, NCURVE** curve) {
  int32_t orientation = 0;
  ERR_PASS(TraceGetOrientation(trace, &orientation));
  // An outer loop is turned only when its orientation is -1, an island whenever it is not -1, so
  // the two end up running opposite ways. An orientation of 0 leaves an outer loop alone and turns
  // an island.
  const int32_t backwards = outer ? orientation == -1 : orientation != -1;
  ERR_PASS(NLIBCurveFromPoints(backwards, trace, curve, stack));
  ERR_PASS(NLIBCurveToPlaneParams(patch, *curve));
  return 0;
}

// The loops of a region: its trace (outer) and its islands' traces.
using RegionLoops = std::vector<std::pair<const TRACE_t*, bool>>;

// Collects just two levels, every region followed by its islands, and borrows the traces: the nest
// has to outlive the list. A null nest gives an empty list, which MeshTrimmedPatch answers with
// ERR_NULL_OBJECT.
RegionLoops LoopsOfNest(const TRACENEST_t* nest) {
  RegionLoops loops;
  ForEachSibling(const_cast<TRACENEST_t*>(nest), [&](TRACENEST_t* region) {
    loops.emplace_back(region->trace, true);
    ForEachSibling(region->children, [&](TRACENEST_t* island) { loops.emplace_back(island->trace, false); });
  });
  return loops;
}

// The mesh of the loops trimming the patch over the box, with the two
// fallbacks: the tessellator, then the untrimmed patch.
int32_t MeshTrimmedPatch(double tolerance, const RegionLoops& loops, const BOX_t* box, MESH_t** mesh) {
  // The patch and all loop curves live in this scratch stack; only the mesh leaves the function.
  // The face and surface records below are plain locals that borrow from it and are never freed
  // themselves.
  PrivateStack scratch;
  NLIBSTACK_t* stack = &scratch.stack;
  NSURF* patch = nullptr;
  ERR_PASS(NLIBSurfaceFromBox(box, &patch, stack));
  NURBSSURFACE_t surface{};
  surface.surface = patch;
  SHELLFACE_t face{};
  face.surface = &surface;
  double paramTolerance = 0;
  ERR_PASS(NLIBSurfaceParamTolerance(patch, &paramTolerance));
  TRACELISTNODE_t* trims = nullptr;
  // The error macros return from the middle of the function, so the trims and the quadtree are
  // freed by a destructor. It holds the addresses of the two pointers and therefore sees whatever
  // they hold at the end. Being declared last, it runs before the scratch stack ends.
  struct Release {
    TRACELISTNODE_t** trims;
    QTREE_t** root;
    ~Release() {
      TraceListFree(trims);
      QTreeFree(root);
    }
  };
  QTREE_t* root = nullptr;
  Release release{&trims, &root};
  for (const auto& [trace, outer] : loops) {
    NCURVE* curve = nullptr;
    ERR_PASS(LoopParCurve(trace, outer, patch, stack, &curve));
    // A record for this round only, wrapped round the scratch curve so that the stroker can read
    // it; what outlasts the round is the stroked trace.
    NURBSCURVE_t parCurve{};
    parCurve.dimension = 2;
    parCurve.curve = curve;
    parCurve.stack = stack;
    TRACE_t* stroked = nullptr;
    ERR_PASS(NLIBTrimCurveParamTrace(tolerance, paramTolerance, &face, &parCurve, &stroked));
    // The list owns the stroked trace once the append succeeds; until then it has to be freed
    // here.
    if (TraceListAppendTrace(stroked, &trims) != 0) {
      RingFree(&stroked);
      ERR_RETURN(ERR_OUT_OF_MEMORY);
    }
  }
  if (trims == nullptr) ERR_RETURN(ERR_NULL_OBJECT);
  ERR_PASS(NLIBStrokeTrimmedSurfaceQuadtree(tolerance, &surface, trims, &root));
  // A failure here is not passed on: it leads to the next way of meshing.
  if (NLIBStrokeTrimmedFaceMesh(kRegionMeshName, &surface, trims, root, mesh) == 0) return 0;
  SHELLFACE_t* copy = nullptr;
  if (ShellFaceCopy(stack, &face, &copy) == 0) {
    const int32_t status = NLIBTessellateFace(tolerance, copy, mesh);
    // The loops go one at a time from the front until the ring is empty. The surface pointer is
    // read out before the face is freed, since the surface is released separately and could not be
    // reached afterwards.
    while (RingCount(copy->loops) > 0) {
      auto* loop = *static_cast<SHELLLOOP_t**>(RingGetAt(copy->loops, 0));
      ShellLooseLoopFree(&loop);
    }
    NURBSSURFACE_t* copySurface = copy->surface;
    ShellFaceFree(&copy);
    NLIBSurfaceFree(stack, copySurface);
    if (status == 0) return 0;
  }
  // Neither way meshes the trimmed patch: the whole box stands in for it.
  QTreeFree(&root);
  // From here on the face counts as untrimmed, and the quadtree is built anew because the former
  // one was split along the trims.
  face.natural = 1;
  ERR_PASS(NLIBStrokeSurfaceQuadtree(tolerance, &surface, &root));
  ERR_PASS(NLIBStrokeFaceMesh(kRegionMeshName, &surface, root, mesh));
  return 0;
}

// A one-edge loop of the shell on the trace: the polyline as the edge curve,
// its copy in the parameter plane as the trim's par-curve.
int32_t ShellLoopOfTrace(const TRACE_t* trace, bool outer, const NSURF* patch, SHELL_t* shell, SHELLLOOP_t** loop) {
  NLIBSTACK_t* stack = shell->stack;
  int32_t orientation = 0;
  ERR_PASS(TraceGetOrientation(trace, &orientation));
  // Same rule as in LoopParCurve: outer loops and islands leave here running opposite ways.
  const int32_t backwards = outer ? orientation == -1 : orientation != -1;
  NCURVE* curve3D = nullptr;
  ERR_PASS(NLIBCurveFromPoints(backwards, trace, &curve3D, stack));
  NURBSCURVE_t* edgeCurve = nullptr;
  ERR_PASS(NLIBCurveFromNative(curve3D, &edgeCurve));
  // The record made from a native curve is told its dimension and its stack here, before anything
  // reads or frees it.
  edgeCurve->dimension = 3;
  edgeCurve->stack = stack;
  POINT3_t start{}, end{};
  int32_t status = NLIBCurveGetEnds(edgeCurve, &start, &end);
  SHELLVERTEX_t* startVertex = nullptr;
  SHELLVERTEX_t* endVertex = nullptr;
  if (status == 0) status = ShellVertexCreate(&start, shell, &startVertex);
  if (status == 0) status = ShellVertexCreate(&end, shell, &endVertex);
  SHELLEDGE_t* edge = nullptr;
  if (status == 0) status = ShellEdgeCreate(edgeCurve, startVertex, endVertex, &edge);
  // Until the edge exists nothing else holds the curve, so it is freed by hand. The vertices were
  // created in the shell and are left to it.
  if (status != 0) {
    NLIBCurveFree(stack, edgeCurve);
    ERR_RETURN(status);
  }
  NCURVE* curve2D = nullptr;
  NURBSCURVE_t* parCurve = nullptr;
  SHELLTRIM_t* trim = nullptr;
  // The mapping to parameters rewrites a curve in place, so it works on a copy and the edge keeps
  // its 3D points. Since the copy is taken after the turning, edge and trim run the same way.
  status = NLIBNativeCurveCopy(curve3D, &curve2D, stack);
  if (status == 0) status = NLIBCurveToPlaneParams(patch, curve2D);
  if (status == 0) status = NLIBCurveFromNative(curve2D, &parCurve);
  if (status == 0) {
    parCurve->dimension = 2;
    parCurve->stack = stack;
    status = ShellTrimCreate(parCurve, &trim);
    if (status != 0) NLIBCurveFree(stack, parCurve);
  }
  RING_t* edges = nullptr;
  RING_t* trims = nullptr;
  if (status == 0) status = RingCreate(sizeof(void*), &edges);
  if (status == 0) status = RingCreate(sizeof(void*), &trims);
  if (status == 0) status = RingAppend(edges, &edge);
  if (status == 0) status = RingAppend(trims, &trim);
  // The loop takes over both rings, and with them the edge and the trim, only when this succeeds;
  // any failure before or in it leaves all four to be freed below.
  if (status == 0) status = ShellLoopCreate(edges, trims, loop);
  if (status != 0) {
    RingFree(&edges);
    RingFree(&trims);
    ShellTrimFree(&trim, nullptr);
    ShellEdgeFree(&edge, nullptr);
    ERR_RETURN(status);
  }
  (*loop)->type = outer ? LOOP_OUTER : LOOP_INNER;
  return 0;
}

// One shell with one face of the region on its own copy of the patch.
int32_t ShellOfRegion(const TRACENEST_t* region, const BOX_t* box, SHELL_t** out) {
  SHELL_t* shell = nullptr;
  ERR_PASS(ShellCreate(&shell));
  // Frees the half-built shell and returns the code it was given, so one expression cleans up and
  // reports.
  auto fail = [&](int32_t code) {
    ShellFree(&shell);
    return code;
  };
  // The patch and the curves are allocated from the shell's own stack, so each shell can be freed
  // without regard to the others made from the same nest.
  if (int32_t status = NLIBStackCreate(&shell->stack); status != 0) ERR_RETURN(fail(status));
  NSURF* patch = nullptr;
  if (int32_t status = NLIBSurfaceFromBox(box, &patch, shell->stack); status != 0) ERR_RETURN(fail(status));
  NURBSSURFACE_t* surface = nullptr;
  if (int32_t status = NLIBSurfaceFromNative(patch, &surface); status != 0) ERR_RETURN(fail(status));
  SHELLFACE_t* face = nullptr;
  if (int32_t status = ShellFaceCreate(surface, &face); status != 0) {
    // The surface lies in the shell's stack, so it has to be released before fail frees the shell
    // and the stack with it.
    NLIBSurfaceFree(shell->stack, surface);
    ERR_RETURN(fail(status));
  }
  face->natural = 0;
  // The face joins the shell first, so that the shell frees whatever follows.
  if (int32_t status = ShellAddFace(face, shell); status != 0) {
    ShellFaceFree(&face);
    NLIBSurfaceFree(shell->stack, surface);
    ERR_RETURN(fail(status));
  }
  // The outer loop comes first, then the islands. The traces are only read: the loops get curves
  // of their own in the shell's stack.
  RegionLoops loops{{region->trace, true}};
  ForEachSibling(region->children, [&](TRACENEST_t* island) { loops.emplace_back(island->trace, false); });
  for (const auto& [trace, outer] : loops) {
    SHELLLOOP_t* loop = nullptr;
    int32_t status = ShellLoopOfTrace(trace, outer, patch, shell, &loop);
    if (status == 0) {
      status = ShellFaceAddLoop(loop, face);
      // A loop the face did not accept is unknown to the shell and is freed here; an accepted one
      // goes with the shell.
      if (status != 0) ShellLooseLoopFree(&loop);
    }
    if (status == 0) status = ShellLinkFace(face, shell);
    if (status != 0) ERR_RETURN(fail(status));
  }
  *out = shell;
  return 0;
}

// Traces, regions, polylines and the nest of a trace list; the nest refers
// to the polylines, which the caller frees after it.
struct NestedRegions {
  TRACELISTNODE_t* regions = nullptr;
  TRACELISTNODE_t* polylines = nullptr;
  TRACENEST_t* nest = nullptr;
  BOX_t box{};
  // The nest goes first because its nodes point at the polylines. It is released rather than freed
  // with TraceNestListFree: the traces belong to the polyline list, and freeing them through the
  // nodes as well would free them twice.
  ~NestedRegions() {
    TraceNestListRelease(&nest);
    TraceListFree(&polylines);
    TraceListFree(&regions);
  }
};

// Every region lying inside an island of a top-level region, at any depth,
// becomes a top-level region itself.
void LiftRegionsInIslands(TRACENEST_t** nest) {
  // The code that follows reads two levels only, a region and its islands. For a ring with a disc
  // in its hole the nest is A with island H, and H holds B; afterwards A with island H and B stand
  // side by side. A moved region brings its own islands along.
  ForEachSibling(*nest, [&](TRACENEST_t* region) {
    ForEachSibling(region->children, [&](TRACENEST_t* island) {
      while (island->children != nullptr) {
        TRACENEST_t* inner = nullptr;
        if (BsListPopFirst(&island->children, &inner) != 0) break;
        (void)BsListAppend(inner, nest);  // 0 by definition for a node and a list
      }
    });
  });
}

// Every intermediate result goes straight into work, whose destructor frees it, so each step may
// simply return on failure.
int32_t NestTraceList(double tolerance, TRACELISTNODE_t* list, NestedRegions* work) {
  ERR_PASS(TraceListMakeRegions(0, tolerance, list, &work->regions));
  ERR_PASS(TraceListToPolylines(tolerance, work->regions, &work->polylines));
  if (work->polylines == nullptr) ERR_RETURN(ERR_NULL_OBJECT);
  if (TraceNestFromTraceList(work->polylines, &work->nest) != 0 || TraceNestBuild(&work->nest) != 0 ||
      work->nest == nullptr)
    ERR_RETURN(ERR_FAILED);
  // Taking the box before the lift is enough: a lifted region lies inside an island of another
  // region and adds nothing to the extent.
  ERR_PASS(TraceNestListBox(work->nest, &work->box));
  LiftRegionsInIslands(&work->nest);
  return 0;
}

// A face of no shell on the surface record, with a loop per trace.
int32_t RegionFace(const RegionLoops& loops, NURBSSURFACE_t* surface, NLIBSTACK_t* stack, SHELLFACE_t** out) {
  // Unlike ShellLoopOfTrace, this uses the trace's coordinates as surface parameters directly,
  // without a box patch or a mapping. On failure the surface record remains the caller's.
  auto* face = static_cast<SHELLFACE_t*>(AllocZeroed(1, sizeof(SHELLFACE_t)));
  if (face == nullptr) ERR_RETURN(ERR_OUT_OF_MEMORY);
  face->surface = surface;
  auto fail = [&](int32_t code) {
    while (RingCount(face->loops) > 0) {
      auto* loop = *static_cast<SHELLLOOP_t**>(RingGetAt(face->loops, 0));
      ShellLooseLoopFree(&loop);
    }
    // Detached first, so that freeing the face cannot touch a record the caller still holds and
    // releases itself.
    face->surface = nullptr;
    ShellFaceFree(&face);
    return code;
  };
  for (const auto& [trace, outer] : loops) {
    // The par-curve keeps its polyline, while the nest that owns the trace is freed by
    // AppendFaces; hence a copy.
    TRACE_t* polyline = nullptr;
    if (int32_t status = TraceCopy(trace, &polyline); status != 0) ERR_RETURN(fail(status));
    NCURVE* curve = nullptr;
    if (int32_t status = NLIBCurveFromPolyline(polyline, &curve, stack); status != 0) {
      RingFree(&polyline);
      ERR_RETURN(fail(status));
    }
    auto* parCurve = static_cast<NURBSCURVE_t*>(AllocZeroed(1, sizeof(NURBSCURVE_t)));
    if (parCurve == nullptr) {
      RingFree(&polyline);
      ERR_RETURN(fail(ERR_OUT_OF_MEMORY));
    }
    parCurve->dimension = 2;
    parCurve->curve = curve;
    // From here the polyline belongs to the par-curve, so later failures free the curve record and
    // no longer the ring on its own.
    parCurve->polyline = polyline;
    parCurve->stack = stack;
    SHELLTRIM_t* trim = nullptr;
    if (int32_t status = ShellTrimCreate(parCurve, &trim); status != 0) {
      NLIBCurveFree(stack, parCurve);
      ERR_RETURN(fail(status));
    }
    auto* loop = static_cast<SHELLLOOP_t*>(AllocZeroed(1, sizeof(SHELLLOOP_t)));
    int32_t status = loop != nullptr ? 0 : ERR_OUT_OF_MEMORY;
    if (status == 0) status = ShellLoopAddTrim(trim, loop);
    if (status != 0) {
      ShellTrimFree(&trim, nullptr);
      if (loop != nullptr) AllocFree(loop);
      ERR_RETURN(fail(status));
    }
    loop->type = outer ? LOOP_OUTER : LOOP_INNER;
    status = ShellFaceAddLoop(loop, face);
    if (status != 0) {
      ShellLooseLoopFree(&loop);
      ERR_RETURN(fail(status));
    }
    // So far the loop has trims but no edges. They are built after the loop has joined the face,
    // so on a failure fail finds it there and nothing more needs freeing.
    if (status = ShellLoopBuildEdges(face, stack, loop); status != 0) ERR_RETURN(fail(status));
  }
  face->natural = 0;
  *out = face;
  return 0;
}

// The surface record of a later region: a copy of the surface in the stack.
int32_t SurfaceRecord(NSURF* surface, bool copy, NLIBSTACK_t* stack, NURBSSURFACE_t** record) {
  NSURF* held = surface;
  // Each face needs a surface of its own. With three regions, the first record wraps the caller's
  // surface and the other two wrap copies from the stack.
  if (copy) {
    held = S_getsus(stack);
    if (held == nullptr) ERR_RETURN(NLIB_ERR_CALL_FAILED);
    U_inisur(held);
    if (U_surcop(surface, held, stack) != 0) ERR_RETURN(NLIB_ERR_CALL_FAILED);
  }
  ERR_PASS(NLIBSurfaceFromNative(held, record));
  return 0;
}

// The regions of a trace list, nested over copies of its traces that the
// nest's nodes own, oriented and with touching islands merged.
int32_t OwnedRegions(double tolerance, TRACELISTNODE_t* list, TRACENEST_t** nest) {
  TRACELISTNODE_t* copies = nullptr;
  ERR_PASS(TraceListCopy(list, &copies));
  int32_t status = TraceNestFromTraceList(copies, nest);
  // The nest's nodes take the traces over; the list keeps empty nodes.
  if (status == 0) ForEachSibling(copies, [](TRACELISTNODE_t* node) { node->trace = nullptr; });
  TraceListFree(&copies);
  if (status == 0) status = TraceNestBuild(nest);
  if (status == 0) status = TraceNestToRegions(nest);
  // Orientation has to be settled before the merge, because the merge splices an island in the
  // direction it already runs and never turns it.
  if (status == 0) status = TraceNestOrient(*nest);
  if (status == 0) status = NLIBMergeTouchingIslands(*nest, tolerance);
  if (status != 0) {
    TraceNestListFree(nest);
    ERR_RETURN(status);
  }
  return 0;
}

// Shared body of the two public face builders. The loop lists borrow the traces of the nest, which
// is why the nest is freed only after the last face is built.
int32_t AppendFaces(double tolerance, TRACELISTNODE_t* list, NSURF* surface, RING_t* faces, NLIBSTACK_t* stack,
                    bool oneFace) {
  if (list == nullptr || surface == nullptr || faces == nullptr) ERR_RETURN(ERR_BAD_ARGUMENT);
  // A null stack means the default one, for the curves as well as for the surface copies.
  if (stack == nullptr) stack = NLIBStackDefault();
  TRACENEST_t* nest = nullptr;
  ERR_PASS(OwnedRegions(tolerance, list, &nest));
  std::vector<RegionLoops> regions;
  ForEachSibling(nest, [&](TRACENEST_t* region) {
    if (region->trace == nullptr) return;
    RegionLoops loops{{region->trace, true}};
    ForEachSibling(region->children, [&](TRACENEST_t* island) {
      if (island->trace != nullptr) loops.emplace_back(island->trace, false);
    });
    // For two separate discs with a hole each, oneFace false gives two faces of two loops; true
    // gives one face of four loops in the order outer, inner, outer, inner.
    if (oneFace && !regions.empty()) {
      regions.front().insert(regions.front().end(), loops.begin(), loops.end());
    } else {
      regions.push_back(std::move(loops));
    }
  });
  int32_t status = 0;
  for (size_t i = 0; i < regions.size() && status == 0; ++i) {
    NURBSSURFACE_t* record = nullptr;
    status = SurfaceRecord(surface, i > 0, stack, &record);
    SHELLFACE_t* face = nullptr;
    if (status == 0) status = RegionFace(regions[i], record, stack, &face);
    if (status == 0) status = RingAppend(faces, &face);
    if (status != 0) {
      // RegionFace sets the face only on success, so a face found here is one the ring failed to
      // take. Its loops are freed before it, and the surface record after it.
      if (face != nullptr) {
        while (RingCount(face->loops) > 0) {
          auto* loop = *static_cast<SHELLLOOP_t**>(RingGetAt(face->loops, 0));
          ShellLooseLoopFree(&loop);
        }
        ShellFaceFree(&face);
      }
      if (record != nullptr) {
        if (i == 0) record->surface = nullptr;  // the caller's surface stays
        NLIBSurfaceFree(stack, record);
      }
    }
  }
  TraceNestListFree(&nest);
  ERR_PASS(status);
  return 0;
}

}  // namespace

// Compares each vertex of a with each of b, so the cost grows with the product of their counts.
// The first match in the order of a, then of b, wins, and a distance equal to the limit still
// counts. A null or empty trace has no match; either node pointer may be null when the caller
// wants just the answer.
int32_t NLIBTracesCommonVertex(const TRACE_t* a, const TRACE_t* b, RINGNODE_t** nodeA, RINGNODE_t** nodeB) {
  if (nodeA != nullptr) *nodeA = nullptr;
  if (nodeB != nullptr) *nodeB = nullptr;
  if (a == nullptr || b == nullptr || a->first == nullptr || b->first == nullptr) return 0;
  RINGNODE_t* na = a->first;
  do {
    const POINT3_t pa = NodePoint(na);
    RINGNODE_t* nb = b->first;
    do {
      if (MathDistance(pa, NodePoint(nb)) <= kCommonVertexDistance) {
        if (nodeA != nullptr) *nodeA = na;
        if (nodeB != nullptr) *nodeB = nb;
        return 1;
      }
      nb = NextNode(nb);
    } while (nb != b->first);
    na = NextNode(na);
  } while (na != a->first);
  return 0;
}

// Replaces two nodes at one place j by four points, each half the gap from j towards a neighbour.
// The ring n1 p n3 ... n2 q n4 becomes n1 a1 a3 n3 ... n2 a2 a4 n4, so the pinch opens into a
// channel. Nodes at different places, or one node given twice, change nothing.
void NLIBOpenJunction(TRACE_t* trace, RINGNODE_t* p, RINGNODE_t* q, double gap) {
  if (trace == nullptr || p == nullptr || q == nullptr || p == q) return;
  const POINT3_t j = NodePoint(p);
  if (!SamePlace(j, NodePoint(q))) return;
  // A neighbour that repeats j, such as the closing vertex of a trace, gives no direction to move
  // in. The repeats therefore go before the four neighbours are read.
  DropRepeats(trace, p, q, j, false);
  DropRepeats(trace, q, p, j, false);
  DropRepeats(trace, p, q, j, true);
  DropRepeats(trace, q, p, j, true);
  RINGNODE_t* n1 = PrevNode(p);
  RINGNODE_t* n2 = PrevNode(q);
  RINGNODE_t* n3 = NextNode(p);
  RINGNODE_t* n4 = NextNode(q);
  auto towards = [&](const RINGNODE_t* neighbour) {
    const POINT3_t d = MathSub(NodePoint(neighbour), j);
    const double length = MathLength(d);
    // With a gap of 0.2 and a neighbour 10 away the factor is 0.2 / 20 = 0.01, which moves the
    // point 0.1, half the gap. A neighbour at j itself gives j instead of a division by zero.
    return length > 0 ? MathAdd(j, MathScale(d, gap / (2 * length))) : j;
  };
  // All four points are worked out before the first insertion, since every insertion changes who
  // is next to p and q.
  const POINT3_t a1 = towards(n1), a2 = towards(n2), a3 = towards(n3), a4 = towards(n4);
  if (InsertPointAfter(trace, n1, a1) != 0 || InsertPointAfter(trace, n2, a2) != 0 ||
      InsertPointAfter(trace, p, a3) != 0 || InsertPointAfter(trace, q, a4) != 0)
    return;
  // The old nodes go only now because p and q served as the anchors for a3 and a4.
  for (RINGNODE_t* doomed : {p, q}) {
    if (trace->first == doomed) trace->first = NextNode(doomed);
    RingRecycleNode(doomed, trace);
  }
}

// Takes the islands off each region one by one: those sharing a vertex with the outer trace become
// part of it, the others are gathered in kept and put back as the region's children. The outer
// trace changes in place and grows with each merge, so later islands are compared with the merged
// outline.
int32_t NLIBMergeTouchingIslands(TRACENEST_t* nest, double gap) {
  if (nest == nullptr) return 0;
  int32_t status = 0;
  ForEachSibling(nest, [&](TRACENEST_t* region) {
    if (status != 0) return;
    TRACE_t* outer = region->trace;
    TRACENEST_t* kept = nullptr;
    while (region->children != nullptr) {
      TRACENEST_t* island = nullptr;
      if (BsListPopFirst(&region->children, &island) != 0) break;
      RINGNODE_t* p = nullptr;
      RINGNODE_t* q = nullptr;
      if (outer == nullptr || NLIBTracesCommonVertex(outer, island->trace, &p, &q) == 0) {
        (void)BsListAppend(island, &kept);  // 0 by definition for a node and a list
        continue;
      }
      // The island's ring from the node after q round to q itself, spliced
      // behind p.
      TRACE_t* islandTrace = island->trace;
      // The list is inserted from its head, so the head has to be the node after q for q to come
      // last. With outer A P B and island Q R S, where Q lies on P, the ring becomes A P R S Q B:
      // out along the island and back to the same place.
      islandTrace->first = NextNode(q);
      BSNODE_t* after = p;
      (void)BsListInsertListAfter(islandTrace->first, &after);  // 0 by definition
      // The nodes now belong to the outer trace. The ring is emptied before it is freed, and the
      // island's pointer cleared before its node is freed, or the spliced vertices would be lost
      // with them.
      islandTrace->first = nullptr;
      RingFree(&islandTrace);
      island->trace = nullptr;
      TraceNestListFree(&island);
      NLIBOpenJunction(outer, p, q, gap);
      if (status = KeepClosed(outer); status != 0) return;
    }
    region->children = kept;
    if (outer != nullptr) {
      // The cleaning takes the address of the pointer and may change it, so the region's trace is
      // written back from the local.
      status = TraceRemoveZeroSegments(&outer);
      region->trace = outer;
    }
  });
  ERR_PASS(status);
  return 0;
}

// Climbs from start: whenever a node's trace contains the current one, that node becomes the
// current one. One pass is enough in any order for loops that do not cross. With C inside B inside
// A, meeting A first jumps to A at once, and B no longer qualifies. A null start gives null and 0.
int32_t NLIBFindOutermostLoop(const RING_t* nodes, TRACENEST_t* start, TRACENEST_t** out) {
  if (nodes == nullptr || out == nullptr) ERR_RETURN(ERR_NULL_OBJECT);
  *out = start;
  int32_t status = 0;
  RingForEachPtr<TRACENEST_t>(nodes, [&](TRACENEST_t* node) {
    if (status != 0 || node == nullptr || *out == nullptr) return;
    int32_t inside = 0;
    status = TraceNestTraceInTrace((*out)->trace, node->trace, &inside);
    if (status == 0 && inside == 1) *out = node;
  });
  ERR_PASS(status);
  return 0;
}

int32_t NLIBMeshPlanarRegions(double tolerance, TRACENEST_t* nest, const BOX_t* box, MESH_t** mesh) {
  if (mesh != nullptr) *mesh = nullptr;
  if (box == nullptr || mesh == nullptr) ERR_RETURN(ERR_BAD_ARGUMENT);
  // A node that is its own successor is the only region, so its mesh can be returned directly
  // without joining. A null nest also goes this way and fails for lack of loops.
  if (nest == nullptr || BsListNext(nest) == nest) {
    ERR_PASS(MeshTrimmedPatch(tolerance, LoopsOfNest(nest), box, mesh));
    return 0;
  }
  // The face mesher takes one outer loop a face (every further loop counts
  // as a hole of it): each region is meshed on its own and the meshes joined.
  MeshPtr all;
  const int32_t capacity = 1;
  ERR_PASS(MeshCreate(kRegionMeshName, &capacity, OwnedOut(all)));
  int32_t status = 0;
  ForEachSibling(nest, [&](TRACENEST_t* region) {
    if (status != 0) return;
    RegionLoops loops{{region->trace, true}};
    ForEachSibling(region->children, [&](TRACENEST_t* island) { loops.emplace_back(island->trace, false); });
    MeshPtr part;
    status = MeshTrimmedPatch(tolerance, loops, box, OwnedOut(part));
    if (status == 0) status = MeshAppendMesh(part.get(), all.get(), 0);
  });
  // The result is handed out only when every region has been meshed and joined; on a failure the
  // smart pointer drops the partial mesh and *mesh stays null.
  ERR_PASS(status);
  *mesh = all.release();
  return 0;
}

// The patch is built from an axis-aligned box, so a tilted trace is first laid flat: a copy goes
// into a frame at the trace's start with z along the normal, is meshed there, and the mesh is
// moved back. The caller's trace is left unchanged.
int32_t NLIBMeshPlanarTrace(double tolerance, const TRACE_t* trace, const POINT3_t* normal, MESH_t** mesh) {
  if (mesh != nullptr) *mesh = nullptr;
  if (trace == nullptr) ERR_RETURN(ERR_NULL_OBJECT);
  if (normal == nullptr || mesh == nullptr) ERR_RETURN(ERR_BAD_ARGUMENT);
  FRAME_t frame{};
  ERR_PASS(TraceGetEnds(0, trace, &frame.origin, nullptr));
  MATRIX3_t axes{};
  ERR_PASS(Mat3FromZAxis(normal, &axes));
  // The rows of the matrix are the frame's axes, the third being the normal's direction.
  frame.xAxis = {axes.m[0], axes.m[1], axes.m[2]};
  frame.yAxis = {axes.m[3], axes.m[4], axes.m[5]};
  frame.zAxis = {axes.m[6], axes.m[7], axes.m[8]};
  TracePtr local;
  ERR_PASS(TraceCopy(trace, OwnedOut(local)));
  // Direction 0 goes into the frame and 1, used on the mesh below, comes out of it; both have to
  // use the same frame. The box is measured in between, in frame coordinates.
  TraceTransform(0, &frame, local.get());
  BOX_t box{};
  TraceGetBox(local.get(), &box);
  ERR_PASS(MeshTrimmedPatch(tolerance, RegionLoops{{local.get(), true}}, &box, mesh));
  MeshTransform(1, &frame, *mesh);
  return 0;
}

int32_t NLIBPlaneUnderMesh(const MESH_t* mesh, NURBSSURFACE_t** surface) {
  if (surface != nullptr) *surface = nullptr;
  if (mesh == nullptr || surface == nullptr) ERR_RETURN(ERR_BAD_ARGUMENT);
  BOX_t box{};
  ERR_PASS(MeshGetBox(mesh, &box));
  PrivateStack scratch;
  NSURF* patch = nullptr;
  ERR_PASS(NLIBSurfaceFromBox(&box, &patch, &scratch.stack));
  NSURF* copy = nullptr;
  // The patch ends with the scratch stack, so the surface returned has to be a copy outside it. If
  // wrapping the copy fails, it is killed on the default stack.
  ERR_PASS(NLIBNativeSurfaceCopy(patch, &copy, nullptr));
  if (int32_t status = NLIBSurfaceFromNative(copy, surface); status != 0) {
    U_kilsur(copy, NLIBStackDefault());
    ERR_RETURN(status);
  }
  return 0;
}

// Makes one shell for each top-level region, all on patches over the same box. The ring owns the
// shells until it is handed over, so a failure in any region deletes the ones already made.
int32_t NLIBShellsFromPlanarRegions(TRACENEST_t* nest, const BOX_t* box, RING_t** shells) {
  if (shells != nullptr) *shells = nullptr;
  if (box == nullptr || shells == nullptr) ERR_RETURN(ERR_BAD_ARGUMENT);
  if (nest == nullptr) ERR_RETURN(ERR_NULL_OBJECT);
  RING_t* made = nullptr;
  ERR_PASS(RingCreate(sizeof(SHELL_t*), &made));
  int32_t status = 0;
  ForEachSibling(nest, [&](TRACENEST_t* region) {
    if (status != 0) return;
    SHELL_t* shell = nullptr;
    status = ShellOfRegion(region, box, &shell);
    if (status == 0) {
      status = RingAppend(made, &shell);
      if (status != 0) ShellFree(&shell);
    }
  });
  if (status != 0) {
    ShellListDelete(&made);
    ERR_RETURN(status);
  }
  *shells = made;
  return 0;
}

int32_t NLIBShellsFromTraceList(double tolerance, TRACELISTNODE_t* list, RING_t** shells) {
  if (shells != nullptr) *shells = nullptr;
  if (list == nullptr || shells == nullptr) ERR_RETURN(ERR_BAD_ARGUMENT);
  NestedRegions work;
  ERR_PASS(NestTraceList(tolerance, list, &work));
  // The nest and its polylines end with work on return; the shells can outlive them because their
  // curves were built in their own stacks.
  ERR_PASS(NLIBShellsFromPlanarRegions(work.nest, &work.box, shells));
  return 0;
}

// Builds and meshes in the XY plane and moves the result into place by the frame at the end. Only
// the first trace of the list is tested for being closed and planar, and the measured normal is
// not used afterwards: the position comes from the frame alone.
int32_t NLIBMeshPlanarFace(double tolerance, const FRAME_t* frame, TRACELISTNODE_t* list, SHELLFACE_t** face) {
  if (face != nullptr) *face = nullptr;
  if (frame == nullptr || list == nullptr || face == nullptr || list->trace == nullptr) ERR_RETURN(ERR_BAD_ARGUMENT);
  int32_t planar = 0;
  POINT3_t normal{};
  if (TraceIsClosed(list->trace) == 0 || TraceIsPlanar(kPlanarityTolerance, list->trace, &planar, &normal) != 0 ||
      planar == 0)
    ERR_RETURN(ERR_BAD_ARGUMENT);
  RING_t* shells = nullptr;
  ERR_PASS(NLIBShellsFromTraceList(tolerance, list, &shells));
  // The face returned is the first face of the first shell; shells of further regions are deleted
  // with the ring.
  auto* shell = *static_cast<SHELL_t**>(RingGetAt(shells, 0));
  int32_t status = NLIBMeshShell(kPlanarFaceTolerance, shell, nullptr, nullptr);
  if (status == 0) status = ShellFrameTransform(1, shell, frame);
  if (status == 0) {
    auto* first = *static_cast<SHELLFACE_t**>(RingGetAt(shell->faces, 0));
    // Deleting the shells takes their stacks along, so the face is copied to the default stack
    // before that.
    status = ShellFaceCopy(NLIBStackDefault(), first, face);
  }
  ShellListDelete(&shells);
  ERR_PASS(status);
  return 0;
}

int32_t NLIBFacesFromRegions(double tolerance, TRACELISTNODE_t* list, NSURF* surface, RING_t* faces,
                             NLIBSTACK_t* stack) {
  ERR_PASS(AppendFaces(tolerance, list, surface, faces, stack, false));
  return 0;
}

// The counterpart of NLIBFacesFromRegions: the loops of all regions go on one face, so the
// caller's surface is used as it is and never copied.
int32_t NLIBFaceFromRegions(double tolerance, TRACELISTNODE_t* list, NSURF* surface, RING_t* faces,
                            NLIBSTACK_t* stack) {
  ERR_PASS(AppendFaces(tolerance, list, surface, faces, stack, true));
  return 0;
}
