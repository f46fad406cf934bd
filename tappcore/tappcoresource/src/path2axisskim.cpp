/*
 * Turns curves into flat floor meshes that gather in one geometry. Curves become polylines, are
 * arranged in a nest by containment and are meshed as planar regions within a box; the geometry is
 * passed on by address, made with the first mesh and added to by later ones. The builders differ
 * in the loops they nest: the curves of a level, siblings without their children, or curves
 * together with rectangles drawn around them. A nest shares its traces with the list that owns
 * them, so the list has to outlive the nest. Meshes added before a failure stay in the geometry.
 */
#include "path2axisskim.h"

#include <algorithm>
#include <cmath>
#include <vector>

#include "error.h"
#include "geom.h"
#include "mathutil.h"
#include "mesh.h"
#include "nlibinterfaceregion.h"
#include "proj.h"
#include "ring.h"
#include "tavoid.h"
#include "tpos.h"
#include "tracealong.h"
#include "tracebuild.h"
#include "tracegraphjoin.h"
#include "tracejoin.h"
#include "tracemeasure.h"
#include "traceoffsetopen.h"
#include "tracepolyline.h"
#include "tracestartpt.h"
#include "tracetransform.h"

namespace {

// Returned for a null region list, and also when nothing but marked curves was in it.
constexpr int32_t kNoRegion = -79;
constexpr int32_t kSkimSourceKind = 99;
// Start heights this close are one floor.
constexpr double kLevelMerge = 0.001;
// A trace starting this little below a floor still stands on it.
constexpr double kOnLevel = 1e-14;

double ChordTolerance() {
  // Preset because the status of the query is dropped: the result is defined even if nothing is
  // written.
  double value = 0.0;
  (void)MathGetTolerance(TOL_CHORD, &value);
  return value;
}

// Hands the mesh to the geometry, made on the first mesh.
int32_t AddMesh(MESH_t* mesh, GEOM_t** geom) {
  // Frees the mesh on both error returns below; ownership is given up only after the geometry has
  // accepted it.
  MeshPtr owned(mesh);
  if (*geom == nullptr) ERR_PASS(GeomCreate(0, kSkimSourceKind, geom));
  ERR_PASS(GeomAddMesh(mesh, *geom));
  (void)owned.release();
  return 0;
}

int32_t MeshNest(double tolerance, TRACENEST_t* nest, const BOX_t* box, GEOM_t** geom) {
  MESH_t* mesh = nullptr;
  ERR_PASS(NLIBMeshPlanarRegions(tolerance, nest, box, &mesh));
  ERR_PASS(AddMesh(mesh, geom));
  return 0;
}

// A nest over the traces of the list (which keeps them) and its box.
int32_t NestOfList(TRACELISTNODE_t* list, SharedNest* nest, BOX_t* box) {
  // The order matters: the flat nodes come first, then their arrangement by containment, then the
  // box. The nodes go straight into the caller's holder, so an error in a later step does not lose
  // them.
  ERR_PASS(TraceNestFromTraceList(list, &nest->nodes));
  ERR_PASS(TraceNestBuild(&nest->nodes));
  ERR_PASS(TraceNestListBox(nest->nodes, box));
  return 0;
}

// Heights stay as they are, so maxZ of a grown box is still the top of the curve it was taken
// from.
void Grow(double dx, double dy, BOX_t* box) {
  box->minX -= dx;
  box->minY -= dy;
  box->maxX += dx;
  box->maxY += dy;
}

// The distinct start heights of the traces, top down; starts within
// kLevelMerge above a height are merged into it, so every trace of a merged
// group stands on the level.
std::vector<double> StartLevels(TRACELISTNODE_t* list) {
  std::vector<double> starts;
  TraceListForEach(list, [&](TRACELISTNODE_t* node) { starts.push_back(TraceGetStartZ(node->trace)); });
  std::sort(starts.begin(), starts.end());
  std::vector<double> levels;
  for (double z : starts) {
    // The comparison is with the lowest start of the group, not with the previous start, so a
    // chain of close starts cannot drift into one level. Starts 0, 0.0008 and 0.0016 give the
    // levels 0 and 0.0016: the second merges into 0, the third is more than 0.001 above it.
    if (levels.empty() || z - levels.back() > kLevelMerge) levels.push_back(z);
  }
  std::reverse(levels.begin(), levels.end());
  return levels;
}

// The floor of one level: the traces standing on it, flattened, joined and
// meshed region by region over the whole nest's box.
int32_t LevelFloor(double tolerance, double z, TRACELISTNODE_t* list, GEOM_t** geom) {
  TraceListPtr flat;
  ERR_PASS(TraceListForEach(list, [&](TRACELISTNODE_t* node) -> int32_t {
    // Only traces below the level are passed over; higher ones are flattened onto it too. With
    // starts 5 and 0, level 5 takes the first trace alone and level 0 takes both.
    if (TraceGetStartZ(node->trace) < z - kOnLevel) return 0;
    TRACE_t* copy = nullptr;
    ERR_PASS(TraceCopy(node->trace, &copy));
    TraceSetZ(z, copy);
    // The append may change the head of the list, so the list leaves its owner for the call and
    // goes back before the status is looked at. A copy that was not taken belongs to nobody and is
    // freed here.
    TRACELISTNODE_t* all = flat.release();
    const int32_t appended = TraceListAppendTrace(copy, &all);
    flat.reset(all);
    if (appended < 0) RingFree(&copy);
    ERR_PASS(appended);
    return 0;
  }));
  if (flat == nullptr) return 0;
  TRACELISTNODE_t* madePolylines = nullptr;
  ERR_PASS(TraceListToPolylines(tolerance, flat.get(), &madePolylines));
  TraceListPtr polylines(madePolylines);
  {
    TRACELISTNODE_t* chains = polylines.release();
    const int32_t joined = TraceGraphJoinChains(tolerance, &chains);
    // Put back before the status check, so that the chains are freed on an error return as well.
    polylines.reset(chains);
    ERR_PASS(joined);
  }
  // Follows the join because only then are the final ends of each chain known.
  TraceListForEach(polylines.get(), [&](TRACELISTNODE_t* node) { TraceSnapClosed(tolerance, node->trace); });
  SharedNest nest;
  BOX_t box{};
  ERR_PASS(NestOfList(polylines.get(), &nest, &box));
  // The box of the whole nest goes to every region, so they are all meshed within the same bounds.
  ERR_PASS(Path2AxisMeshRegionsApart(tolerance / 2.0, &box, &nest.nodes, geom));
  return 0;
}

// A closed band of width d on the left of an open curve: the curve, then
// its longest offset piece backwards. *band null when it cannot be offset.
int32_t OpenCurveBand(double d, double chord, const TRACE_t* curve, TracePtr* band) {
  TRACELISTNODE_t* madePieces = nullptr;
  // A failed offset is no error: the band stays null, and the caller leaves this curve out and
  // goes on with the next.
  if (TraceOffsetOpenOneSide(0, d, chord, nullptr, curve, &madePieces) < 0) return 0;
  const TraceListPtr pieces(madePieces);
  const TRACE_t* longest = nullptr;
  // Below any length, so even a piece of length 0 is chosen and longest stays null only when there
  // are no pieces.
  double longestLength = -1.0;
  ERR_PASS(TraceListForEach(madePieces, [&](TRACELISTNODE_t* node) -> int32_t {
    double length = 0.0;
    ERR_PASS(TraceLength(node->trace, &length));
    if (length > longestLength) {
      longestLength = length;
      longest = node->trace;
    }
    return 0;
  }));
  if (longest == nullptr) return 0;
  TRACE_t* made = nullptr;
  ERR_PASS(TraceCopy(curve, &made));
  TracePtr result(made);
  std::vector<POINT3_t> back;
  TraceForEachVertex(longest, [&](TRACEVERTEX_t& vertex) { back.push_back(TraceVertexPoint(&vertex)); });
  // Going backwards joins the end of the curve to the end of the offset, so the sides do not
  // cross. For a curve from (0,0) to (10,0) and d = 2 the points (10,2) and (0,2) follow, and
  // closing gives a 10 by 2 rectangle.
  for (auto point = back.rbegin(); point != back.rend(); ++point) ERR_PASS(TraceAppendPoint(&*point, &made));
  ERR_PASS(TraceClose(made));
  *band = std::move(result);
  return 0;
}

}  // namespace

// Meshes each top region in a call of its own, within the given box or, when that is null, within
// the region's own box. The forest is taken apart meanwhile but has its old order again on return,
// after a failure too. An empty forest gives 0 and no mesh.
int32_t Path2AxisMeshRegionsApart(double tolerance, const BOX_t* box, TRACENEST_t** forest, GEOM_t** geom) {
  if (forest == nullptr || geom == nullptr) ERR_RETURN(ERR_BAD_ARGUMENT);
  // Each region is taken off its siblings for the mesher and put back in order.
  TRACENEST_t* done = nullptr;
  int32_t status = 0;
  while (*forest != nullptr && status >= 0) {
    TRACENEST_t* node = nullptr;
    BsListPopFirst(forest, &node);
    // Linked to itself, the node is a ring of one, so a walk over its siblings ends at once and
    // only this region and its children are seen.
    node->next = node;
    node->prev = node;
    BOX_t own{};
    const BOX_t* meshBox = box;
    if (meshBox == nullptr) {
      status = TraceNestListBox(node, &own);
      meshBox = &own;
    }
    if (status >= 0) status = MeshNest(tolerance, node, meshBox, geom);
    // Also reached when the box or the mesh failed; otherwise the region would be lost to the
    // caller.
    BsListAppend(node, &done);
  }
  // After a failure the regions not yet visited follow the visited ones, which restores the order
  // before the status is returned.
  BsListConcat(*forest, &done);
  *forest = done;
  ERR_PASS(status);
  return 0;
}

// Meshes one ring of siblings together and then calls itself for the children of each. Children
// are not in the nest of their parent's pass, so they cut no holes in its floor and get a mesh of
// their own.
int32_t Path2AxisFloorGeomFromNest(double tolerance, TRACENEST_t* forest, GEOM_t** geom) {
  if (forest == nullptr || geom == nullptr) ERR_RETURN(ERR_BAD_ARGUMENT);
  SharedList tops;
  TRACENEST_t* node = forest;
  do {
    // A node without a trace adds nothing to this floor, but its children are still visited below.
    if (node->trace != nullptr) {
      TRACELISTNODE_t* shared = nullptr;
      ERR_PASS(TraceListNodeCreate(node->trace, &shared));
      BsListAppend(shared, &tops.nodes);
    }
    node = BsListNext(node);
  } while (node != forest);
  if (tops.nodes != nullptr) {
    TRACELISTNODE_t* madePolylines = nullptr;
    ERR_PASS(TraceListToPolylines(tolerance, tops.nodes, &madePolylines));
    const TraceListPtr polylines(madePolylines);
    SharedNest nest;
    BOX_t box{};
    ERR_PASS(NestOfList(madePolylines, &nest, &box));
    ERR_PASS(MeshNest(tolerance, nest.nodes, &box, geom));
  }
  node = forest;
  do {
    if (node->children != nullptr) ERR_PASS(Path2AxisFloorGeomFromNest(tolerance, node->children, geom));
    node = BsListNext(node);
  } while (node != forest);
  return 0;
}

int32_t Path2AxisLevelFloorsGeom(double tolerance, TRACELISTNODE_t* list, GEOM_t** geom) {
  if (list == nullptr || geom == nullptr) ERR_RETURN(ERR_BAD_ARGUMENT);
  for (double z : StartLevels(list)) ERR_PASS(LevelFloor(tolerance, z, list, geom));
  return 0;
}

// Gives each curve its own mesh. A closed curve is meshed alone or inside a rectangle around it,
// depending on its orientation, and an open one becomes a band on its left side.
int32_t Path2AxisApronGeomFromTraces(double distance, TRACELISTNODE_t* list, GEOM_t** geom) {
  if (list == nullptr || geom == nullptr) ERR_RETURN(ERR_BAD_ARGUMENT);
  const double chord = ChordTolerance();
  TRACELISTNODE_t* madePolylines = nullptr;
  ERR_PASS(TraceListToPolylines(chord, list, &madePolylines));
  const TraceListPtr polylines(madePolylines);
  ERR_PASS(TraceListForEach(madePolylines, [&](TRACELISTNODE_t* node) -> int32_t {
    TraceListPtr region;
    TRACE_t* curve = node->trace;
    if (TraceIsClosedXY(curve) != 0) {
      int32_t orientation = 0;
      ERR_PASS(TraceGetOrientation(curve, &orientation));
      TRACE_t* copy = nullptr;
      ERR_PASS(TraceCopy(curve, &copy));
      TracePtr ownedCopy(copy);
      TRACELISTNODE_t* loops = nullptr;
      // With orientation -1 the curve is the only loop and keeps its heights. Otherwise the
      // rectangle becomes the outer loop and the curve lies inside it, both set to the curve's top
      // so that they share one plane.
      if (orientation != -1) {
        BOX_t box{};
        TraceGetBox(curve, &box);
        Grow(distance, distance, &box);
        ERR_PASS(TraceListNodeCreateBoxOutline(&box, &loops));
        TraceSetZ(box.maxZ, loops->trace);
        TraceSetZ(box.maxZ, copy);
      }
      region.reset(loops);
      // The copy has two possible owners during the append: ownedCopy lets go only after success,
      // so a failed append still frees it.
      TRACELISTNODE_t* all = region.release();
      const int32_t appended = TraceListAppendTrace(copy, &all);
      region.reset(all);
      ERR_PASS(appended);
      (void)ownedCopy.release();
    } else {
      TracePtr band;
      ERR_PASS(OpenCurveBand(distance, chord, curve, &band));
      if (band == nullptr) return 0;
      TRACELISTNODE_t* made = nullptr;
      ERR_PASS(TraceListAppendTrace(band.get(), &made));
      (void)band.release();
      region.reset(made);
    }
    SharedNest nest;
    BOX_t box{};
    ERR_PASS(NestOfList(region.get(), &nest, &box));
    // Comes on top of the growth of the rectangle. A curve spanning 0 to 10 with distance 5 has a
    // rectangle from -5 to 15 and is meshed within -10 to 20.
    Grow(distance, distance, &box);
    ERR_PASS(MeshNest(chord, nest.nodes, &box, geom));
    return 0;
  }));
  return 0;
}

// Meshes the ground between the curves and rectangles drawn around the outermost ones. The
// forest's traces are only shared and then copied as polylines, so the caller's nest is left as it
// was. A forest without traces gives 0 and no mesh.
int32_t Path2AxisSurroundGeomFromNest(double distance, TRACENEST_t* forest, GEOM_t** geom) {
  if (forest == nullptr || geom == nullptr) ERR_RETURN(ERR_BAD_ARGUMENT);
  const double chord = ChordTolerance();
  TraceListPtr curves;
  {
    SharedList shared;
    ERR_PASS(TraceNestListTraces(forest, &shared.nodes));
    if (shared.nodes == nullptr) return 0;
    TRACELISTNODE_t* made = nullptr;
    ERR_PASS(TraceListToPolylines(chord, shared.nodes, &made));
    curves.reset(made);
  }
  {
    SharedNest nest;
    BOX_t unused{};
    ERR_PASS(NestOfList(curves.get(), &nest, &unused));
    TraceListPtr rectangles;
    TRACENEST_t* node = nest.nodes;
    do {
      BOX_t box{};
      TraceGetBox(node->trace, &box);
      // With distance 5 and a chord tolerance of 0.01 the box grows by 5.02 in x and 5.03 in y.
      // The added tolerances keep the rectangle off the curve even at distance 0.
      Grow(distance + 2.0 * chord, distance + 3.0 * chord, &box);
      TRACELISTNODE_t* rectangle = nullptr;
      ERR_PASS(TraceListNodeCreateBoxOutline(&box, &rectangle));
      TraceSetZ(box.maxZ, rectangle->trace);
      TRACELISTNODE_t* all = rectangles.release();
      BsListAppend(rectangle, &all);
      rectangles.reset(all);
      node = BsListNext(node);
    } while (node != nest.nodes);
    // The rectangles join the curves only after the walk, and a second nest is built, since the
    // first knows nothing of them.
    TRACELISTNODE_t* all = curves.release();
    BsListConcat(rectangles.release(), &all);
    curves.reset(all);
  }
  SharedNest whole;
  BOX_t unused{};
  ERR_PASS(NestOfList(curves.get(), &whole, &unused));
  // The regions inside the curves' islands stand on their own at the top.
  TRACENEST_t* lifted = nullptr;
  TRACENEST_t* top = whole.nodes;
  do {
    for (TRACENEST_t* child = top->children; child != nullptr;) {
      TRACENEST_t* inner = child->children;
      child->children = nullptr;
      if (inner != nullptr) BsListConcat(inner, &lifted);
      child = BsListNext(child) == top->children ? nullptr : BsListNext(child);
    }
    top = BsListNext(top);
  } while (top != whole.nodes);
  BsListConcat(lifted, &whole.nodes);
  BOX_t box{};
  ERR_PASS(TraceNestListBox(whole.nodes, &box));
  ERR_PASS(MeshNest(chord, whole.nodes, &box, geom));
  return 0;
}

// Works on a copy, so the caller's list stays whole. Avoid curves are split off first, then start
// marks, and both end up in markers in that order. The two output lists are written only when the
// floors succeeded.
int32_t Path2AxisLevelFloorsFromRegions(double tolerance, TRACELISTNODE_t* list, TRACELISTNODE_t** rest,
                                        TRACELISTNODE_t** markers, GEOM_t** geom) {
  if (list == nullptr) ERR_RETURN(kNoRegion);
  if (rest == nullptr || markers == nullptr || geom == nullptr) ERR_RETURN(ERR_BAD_ARGUMENT);
  TRACELISTNODE_t* madeCopy = nullptr;
  ERR_PASS(TraceListCopy(list, &madeCopy));
  TraceListPtr curves(madeCopy);
  TRACELISTNODE_t* madeAvoid = nullptr;
  TRACELISTNODE_t* madeStarts = nullptr;
  {
    TRACELISTNODE_t* left = curves.release();
    TaAvoidSplitMarked(&left, &madeAvoid);
    curves.reset(left);
  }
  TraceListPtr found(madeAvoid);
  if (curves == nullptr) ERR_RETURN(kNoRegion);
  {
    TRACELISTNODE_t* left = curves.release();
    TraceStartSplitMarked(&left, &madeStarts);
    curves.reset(left);
  }
  {
    // The start marks get an owner before the next check can return, so they are freed if no curve
    // is left.
    TRACELISTNODE_t* all = found.release();
    BsListConcat(madeStarts, &all);
    found.reset(all);
  }
  if (curves == nullptr) ERR_RETURN(kNoRegion);
  ERR_PASS(Path2AxisLevelFloorsGeom(tolerance, curves.get(), geom));
  *rest = curves.release();
  *markers = found.release();
  return 0;
}

int32_t Path2AxisToolAtPoint(MACHCTX_t* context, const POINT3_t* point, TOOLPOS_t* out) {
  if (context == nullptr || point == nullptr || out == nullptr) ERR_RETURN(ERR_BAD_ARGUMENT);
  // From p + (k, k, 0) to p - (k, k, 0), k = (inside + outside tolerance) x sqrt 2.
  const POINT3_t diagonal{std::sqrt(2.0), std::sqrt(2.0), 0.0};
  ERR_PASS(ProjToolAtPointAlong(context, point, &diagonal, out));
  return 0;
}

// The ring arrives untyped to fit a callback; the cast cannot check it, so the caller has to pass
// a RING_t.
int32_t Path2AxisRingAppendSink(void* ring, TOOLPOS_t* position) {
  ERR_PASS(RingAppend(static_cast<RING_t*>(ring), position));
  return 0;
}

// Uses up the traces of the regions: they are moved out of the nest and freed here once the
// polylines are made. Nothing is meshed when the nest holds none.
int32_t Path2AxisFaceSkirtMesh(double tolerance, double toolRadius, double engageDistance, TRACENEST_t* regions,
                               GEOM_t** geom) {
  if (regions == nullptr || geom == nullptr) ERR_RETURN(ERR_BAD_ARGUMENT);
  const double chord = ChordTolerance();
  TraceListPtr curves;
  {
    TraceListPtr taken;
    ERR_PASS(TraceNestMoveTracesToList(regions, OwnedOut(taken)));
    if (taken == nullptr) return 0;
    TRACELISTNODE_t* made = nullptr;
    ERR_PASS(TraceListToPolylines(chord, taken.get(), &made));
    curves.reset(made);
  }
  TraceListPtr kept;
  {
    SharedNest nest;
    BOX_t unused{};
    ERR_PASS(NestOfList(curves.get(), &nest, &unused));
    TraceListPtr rectangles;
    const auto addRectangle = [&](double grow, const BOX_t& regionBox) -> int32_t {
      BOX_t box = regionBox;
      Grow(grow, grow, &box);
      TRACELISTNODE_t* rectangle = nullptr;
      ERR_PASS(TraceListNodeCreateBoxOutline(&box, &rectangle));
      TraceSetZ(regionBox.maxZ, rectangle->trace);
      TRACELISTNODE_t* all = rectangles.release();
      BsListAppend(rectangle, &all);
      rectangles.reset(all);
      return 0;
    };
    // Each region's own outline goes: the ground is the rectangles less the
    // islands, which keep what lies inside them.
    std::vector<const TRACE_t*> outlines;
    TRACENEST_t* node = nest.nodes;
    do {
      BOX_t box{};
      TraceGetBox(node->trace, &box);
      // With tolerance 0.01, tool radius 5 and engage distance 3 the rectangles lie 3 and 8
      // outside the region's box, the wider one holding the other. At an engage distance of 0.015
      // only the one at 5.015 is made.
      if (engageDistance > 2.0 * tolerance) ERR_PASS(addRectangle(engageDistance, box));
      ERR_PASS(addRectangle(toolRadius + engageDistance, box));
      outlines.push_back(node->trace);
      node = BsListNext(node);
    } while (node != nest.nodes);
    TRACELISTNODE_t* rest = curves.release();
    TRACELISTNODE_t* keep = rectangles.release();
    while (rest != nullptr) {
      TRACELISTNODE_t* item = nullptr;
      BsListPopFirst(&rest, &item);
      // Compares addresses, which works because the nest shares the traces of the curves list
      // instead of copying them.
      if (std::find(outlines.begin(), outlines.end(), item->trace) != outlines.end()) {
        TraceListFree(&item);
      } else {
        BsListAppend(item, &keep);
      }
    }
    // Until here both lists were held by plain pointers, so the loop above must not return early
    // or they would leak.
    kept.reset(keep);
  }
  SharedNest whole;
  BOX_t unused{};
  ERR_PASS(NestOfList(kept.get(), &whole, &unused));
  // Depths 0 and 2 bound material: the grandchildren of every top loop stand
  // on their own.
  TRACENEST_t* lifted = nullptr;
  TRACENEST_t* top = whole.nodes;
  do {
    // The children are the narrower rectangle or the islands, depending on whether that rectangle
    // was made; the first is kept to notice when the ring has come round.
    TRACENEST_t* first = top->children;
    for (TRACENEST_t* child = first; child != nullptr;) {
      TRACENEST_t* inner = child->children;
      child->children = nullptr;
      if (inner != nullptr) BsListConcat(inner, &lifted);
      child = BsListNext(child) == first ? nullptr : BsListNext(child);
    }
    top = BsListNext(top);
  } while (top != whole.nodes);
  BsListConcat(lifted, &whole.nodes);
  BOX_t box{};
  ERR_PASS(TraceNestListBox(whole.nodes, &box));
  ERR_PASS(MeshNest(chord, whole.nodes, &box, geom));
  return 0;
}
