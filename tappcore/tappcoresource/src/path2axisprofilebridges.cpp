/*
 * Cuts holding tabs into profile passes by splitting a pass where a bridge spot falls on it and
 * swapping the stretch under the spot for a raised one. The level walk finds the lowest Z and the
 * tool radius, then hands each nest node to the region step, which places spots on the node's
 * boundary and rebuilds its pass groups. Each pass that needs tabs is copied, flattened to a
 * polyline, given the spots in its own direction and cut front to back. Single traces in space go
 * through the same cutter, with tab heights measured from the trace itself. A region's old lists
 * are freed only once all its new ones exist, so a failure leaves that region unchanged.
 */
#include "path2axisprofilebridges.h"

#include <algorithm>
#include <cmath>
#include <initializer_list>
#include <utility>
#include <vector>

#include "alloc.h"
#include "array.h"
#include "error.h"
#include "ring.h"
#include "tmregtrace.h"
#include "traceclosest.h"
#include "tracecross.h"
#include "tracecut.h"
#include "tracejoin.h"
#include "tracemeasure.h"
#include "tracepolyline.h"
#include "tracetabs.h"

namespace {

constexpr int32_t kBadValue = -61;
// A bridge top this little above a pass makes no bridge on it.
constexpr double kLowestTab = 1e-6;
// Levels this close below the bridge top are still above it.
constexpr double kLevelTol = 1e-6;
// A direction this far against the boundary's start tangent runs against it.
constexpr double kAgainstDot = -1e-14;

// The status of the lookup is dropped, so a call that writes nothing leaves the tolerance at 0.0.
double ChordTolerance() {
  double chord = 0.0;
  (void)MathGetTolerance(TOL_CHORD, &chord);
  return chord;
}

// Where a point falls on a trace: its segment's index and parameter, and the
// hit record the split takes.
struct Place {
  TRACEHIT_t hit{};
  double distance = 1e10;
};

// Projects the point onto the trace, in space or in plan only, and packs the result as a hit that
// the split can use directly. Callers must test hit.node for null before relying on the place.
Place PlaceOn(int32_t mode3D, const POINT3_t& point, TRACE_t* trace) {
  Place place;
  POINT3_t nearest{};
  double t = 0.0;
  RINGNODE_t* node = nullptr;
  if (mode3D != 0) {
    TraceClosestPoint(&point, trace, &nearest, &place.distance, &t, nullptr, nullptr, &node, nullptr);
  } else {
    TraceClosestPointXY(&point, trace, &nearest, &place.distance, &t, nullptr, nullptr, &node, nullptr);
  }
  place.hit.trace = trace;
  place.hit.node = node;
  place.hit.x = nearest.x;
  place.hit.y = nearest.y;
  place.hit.z = nearest.z;
  place.hit.t = t;
  // The segment's index in the trace is what lets Before order two places; -1 marks that no
  // segment was found.
  place.hit.key = node != nullptr ? TraceListIndexOf(&trace->first, node) : -1;
  return place;
}

// Position along the trace: segment index, then parameter.
bool Before(const TRACEHIT_t& a, const TRACEHIT_t& b) { return a.key < b.key || (a.key == b.key && a.t < b.t); }

double DistanceTo(int32_t mode3D, const POINT3_t& point, const TRACE_t* trace) {
  double distance = 1e10;
  if (mode3D != 0) {
    TraceClosestPoint(&point, trace, nullptr, &distance, nullptr, nullptr, nullptr, nullptr, nullptr);
  } else {
    TraceClosestPointXY(&point, trace, nullptr, &distance, nullptr, nullptr, nullptr, nullptr, nullptr);
  }
  return distance;
}

// Takes the trace out of the list node (the node keeps none).
TRACE_t* TakeTrace(TRACELISTNODE_t* node) {
  // Ownership passes to the caller, while the emptied node stays linked and is still freed with
  // its list.
  TRACE_t* trace = node->trace;
  node->trace = nullptr;
  return trace;
}

// Takes over the piece in every case: an empty one is dropped with code 0, and one whose node
// cannot be made is freed on return.
int32_t AppendPiece(TracePtr piece, TRACELISTNODE_t** list) {
  if (piece == nullptr || piece->first == nullptr) return 0;
  TRACELISTNODE_t* node = nullptr;
  ERR_PASS(TraceListNodeCreate(piece.get(), &node));
  // Released only after the node has been made, since from here on the node owns the trace.
  piece.release();
  node->tag = TRACETABS_TAG_ALONG;
  BsListAppend(node, list);
  return 0;
}

// The tab of one bridge stretch appended to the list; another mode none.
int32_t MakeTab(int32_t mode3D, int32_t keepApart, int32_t tabMode, double baseZ, double height,
                const TRACE_t* bridge, TRACELISTNODE_t** list) {
  // In plan mode the tab is built from baseZ; in space it is raised relative to the bridge's own
  // heights and baseZ is not read. A mode that is neither ramp nor flat leaves *list untouched, so
  // the stretch simply drops out.
  if (tabMode == P2A_BRIDGE_RAMP) {
    if (mode3D != 0) {
      ERR_PASS(TraceTabsRampRelative(keepApart, height, bridge, list));
    } else {
      ERR_PASS(TraceTabsRampAbsolute(keepApart, baseZ, height, bridge, list));
    }
  } else if (tabMode == P2A_BRIDGE_FLAT) {
    if (mode3D != 0) {
      ERR_PASS(TraceTabsRaise(keepApart, height, bridge, list));
    } else {
      ERR_PASS(TraceTabsFlat(keepApart, baseZ, height, bridge, list));
    }
  }
  return 0;
}

// Projects both ends of the spot onto the pass, splits there, and uses the spot's middle to tell
// which piece lies under it. All work happens on split pieces held locally; *pass and *pieces
// change only in the last steps, so an early return or an error leaves the caller's pass whole.
int32_t CutSpot(int32_t mode3D, int32_t keepApart, const BRIDGESPOT_t* spot, double baseZ, double height,
                int32_t tabMode, TRACE_t** pass, TRACELISTNODE_t** pieces) {
  if (spot == nullptr || pass == nullptr || pieces == nullptr) ERR_RETURN(ERR_BAD_ARGUMENT);
  if (*pass == nullptr || (*pass)->first == nullptr) return 0;
  const Place from = PlaceOn(mode3D, spot->start, *pass);
  const Place to = PlaceOn(mode3D, spot->end, *pass);
  if (from.hit.node == nullptr || to.hit.node == nullptr) return 0;
  ArrayPtr hits;
  ERR_PASS(ArrayCreate(sizeof(TRACEHIT_t), 2, 0, OwnedOut(hits)));
  ERR_PASS(ArrayAppend(&from.hit, hits.get()));
  ERR_PASS(ArrayAppend(&to.hit, hits.get()));
  TraceListPtr split;
  ERR_PASS(TraceSplitAtHitsMode(mode3D, 0, hits.get(), *pass, OwnedOut(split)));
  // Two distinct inner cuts give three pieces. An end that falls on the pass's own start or end,
  // or two ends that fall together, gives fewer, and then the spot is skipped.
  if (TraceListCount(split.get()) != 3) return 0;
  TRACELISTNODE_t* first = split.get();
  TRACELISTNODE_t* second = BsListNext(first);
  TRACELISTNODE_t* third = BsListNext(second);
  // The piece nearest the spot's middle is the bridge. On a straight-sided closed pass of length
  // 100 with a spot from 95 to 5, the pieces are 0-5, 5-95 and 95-100; the middle at 0 is 0 away
  // from the outer pieces but 5 from the second, so the bridge is the two outer pieces together.
  const double toFirst = DistanceTo(mode3D, spot->middle, first->trace);
  const double toSecond = DistanceTo(mode3D, spot->middle, second->trace);
  const double toThird = DistanceTo(mode3D, spot->middle, third->trace);

  TraceListPtr made;
  TracePtr bridge;
  TracePtr rest;
  if (std::min(toFirst, toThird) < toSecond) {
    // The spot straddles the start of a closed pass: round the start.
    TRACE_t* head = TakeTrace(first);
    // The tail piece comes first and the head piece follows it, so the joined stretch runs through
    // the old start point in the direction of the pass.
    TRACE_t* joined = TakeTrace(third);
    const int32_t code = TraceAppend(&head, &joined);
    // Whatever is left in head is freed and joined gets its owner before the code is checked, so
    // neither leaks when the append fails.
    RingFree(&head);
    bridge.reset(joined);
    ERR_PASS(code);
    rest.reset(TakeTrace(second));
    // The bridge must end where the rest begins, or the tab would be travelled backwards. In the
    // example above the rest starts at 5 and the bridge should end there; if its start is the
    // nearer end, it is turned round.
    if (bridge != nullptr && rest != nullptr) {
      POINT3_t bridgeStart{}, bridgeEnd{}, restStart{};
      ERR_PASS(TraceGetEnds(0, bridge.get(), &bridgeStart, nullptr));
      ERR_PASS(TraceGetEnds(1, bridge.get(), &bridgeEnd, nullptr));
      ERR_PASS(TraceGetEnds(0, rest.get(), &restStart, nullptr));
      if (MathDistance(bridgeStart, restStart) < MathDistance(bridgeEnd, restStart)) RingReverse(bridge.get());
    }
  } else {
    // The usual case: the piece before the spot is finished and goes out first, the middle one
    // becomes the tab and the last stays available for later spots.
    ERR_PASS(AppendPiece(TracePtr(TakeTrace(first)), OwnedOut(made)));
    bridge.reset(TakeTrace(second));
    rest.reset(TakeTrace(third));
  }
  if (bridge != nullptr && bridge->first != nullptr) {
    // The tab builders hand out a list of their own.
    TraceListPtr tab;
    ERR_PASS(MakeTab(mode3D, keepApart, tabMode, baseZ, height, bridge.get(), OwnedOut(tab)));
    // In the straddling case made is still null here, so the tab list becomes the whole list
    // instead of following a leading piece.
    TRACELISTNODE_t* head = made.release();
    if (tab != nullptr) BsListConcat(tab.release(), &head);
    made.reset(head);
  }
  // From here on nothing can fail: the old pass is freed, the rest takes its place and the new
  // pieces go behind those of earlier spots.
  RingFree(pass);
  *pass = rest.release();
  if (made != nullptr) BsListConcat(made.release(), pieces);
  return 0;
}

// Removes zero-length segments and replaces arcs by their polyline.
int32_t CuttableCopy(const TRACE_t* trace, TracePtr* work) {
  TracePtr copy;
  ERR_PASS(TraceCopy(trace, OwnedOut(copy)));
  // The removal may change the head pointer, so the trace is handed over raw and taken back before
  // the code is checked. The result can be null, which callers must test for.
  TRACE_t* raw = copy.release();
  const int32_t code = TraceRemoveZeroSegments(&raw);
  copy.reset(raw);
  ERR_PASS(code);
  if (copy != nullptr && TraceHasArcs(copy.get()) != 0) {
    TracePtr poly;
    ERR_PASS(TraceToPolyline(ChordTolerance(), copy.get(), OwnedOut(poly)));
    copy = std::move(poly);
  }
  *work = std::move(copy);
  return 0;
}

// Cuts the spots in order out of the trace, the last first when it
// straddles the start (wrapped decided by the caller). The pieces, the rest
// behind the last bridge appended, come back in *pieces (null when nothing
// was cut).
int32_t CutSpots(int32_t mode3D, int32_t keepApart, int32_t tabMode, double baseZ, double height,
                 std::vector<BRIDGESPOT_t> spots, int32_t wrapped, TracePtr work, TRACELISTNODE_t** pieces) {
  // Each cut leaves only the rest behind its spot in rest, and the next spot is projected onto
  // that. The spots must therefore follow the direction of the trace, because a spot lying on a
  // piece already split off could no longer be cut there.
  TraceListPtr made;
  TRACE_t* rest = work.release();
  auto cut = [&](const BRIDGESPOT_t& spot) {
    return CutSpot(mode3D, keepApart, &spot, baseZ, height, tabMode, &rest, OwnedOut(made));
  };
  int32_t code = 0;
  // Cutting the straddling spot first opens the closed trace at that spot, so the remaining spots
  // lie in order on one open stretch. It is then removed so that it is not cut twice.
  if (wrapped != 0) {
    code = cut(spots.back());
    spots.pop_back();
  }
  for (size_t i = 0; code >= 0 && i < spots.size(); ++i) code = cut(spots[i]);
  // Takes ownership back once the cutting is over and before the code is checked, so the remainder
  // is also freed on failure.
  TracePtr restHolder(rest);
  ERR_PASS(code);
  if (made == nullptr) return 0;
  ERR_PASS(AppendPiece(std::move(restHolder), OwnedOut(made)));
  // Without keep-apart the pieces and tabs are joined again into one continuous trace.
  if (keepApart == 0) {
    TRACELISTNODE_t* raw = made.release();
    code = TraceListConcatenate(&raw);
    made.reset(raw);
    ERR_PASS(code);
  }
  *pieces = made.release();
  return 0;
}

// Copies the spots out of the array so that their order can be reversed for one pass without
// touching the others; a null array gives an empty list.
std::vector<BRIDGESPOT_t> SpotList(const ARRAY_t* spots) {
  std::vector<BRIDGESPOT_t> list;
  if (spots == nullptr) return list;
  const auto* data = static_cast<const BRIDGESPOT_t*>(spots->data);
  list.assign(data, data + spots->count);
  return list;
}

// 1 when the last spot's end lies before its start along the trace (after
// the order is reversed: its start before its end).
int32_t LastSpotWraps(int32_t mode3D, int32_t reversed, const std::vector<BRIDGESPOT_t>& spots, TRACE_t* trace) {
  // On a pass of length 100, a spot from 95 to 5 has its end before its start and so wraps. On a
  // reversed pass an ordinary spot from 20 to 30 falls at 80 and 70, so there the test is turned
  // round. Only the last spot is tested; a straddling spot that already comes first needs no flag,
  // as CutSpot recognises it by its middle.
  if (spots.empty()) return 0;
  const Place start = PlaceOn(mode3D, spots.back().start, trace);
  const Place end = PlaceOn(mode3D, spots.back().end, trace);
  if (start.hit.node == nullptr || end.hit.node == nullptr) return 0;
  return (reversed != 0 ? Before(start.hit, end.hit) : Before(end.hit, start.hit)) ? 1 : 0;
}

// The boundary a region's passes keep to, and its bridge spots.
struct Boundary {
  const TRACE_t* trace = nullptr;
  POINT3_t start{};
  POINT3_t tangent{};
  int32_t closed = 0;
  int32_t orientation = 0;
};

// 1 when the pass runs against the boundary.
int32_t RunsAgainst(const Boundary& boundary, TRACE_t* pass) {
  // Two closed curves are compared by orientation, which does not depend on where either one
  // starts. If the orientation cannot be found, the pass counts as running with the boundary.
  if (boundary.closed != 0 && TraceIsClosed(pass) != 0) {
    int32_t orientation = 0;
    if (TraceGetOrientation(pass, &orientation) < 0) return 0;
    return orientation != boundary.orientation ? 1 : 0;
  }
  POINT3_t nearest{};
  RINGNODE_t* node = nullptr;
  RINGNODE_t* next = nullptr;
  TraceClosestPointXY(&boundary.start, pass, &nearest, nullptr, nullptr, nullptr, nullptr, &node, &next);
  if (node == nullptr || next == nullptr) return 0;
  // For open curves the pass segment nearest the boundary's start is compared with the boundary's
  // tangent there, in plan. With tangent (1, 0), a segment from (0, 5) to (-3, 5) gives -3 and
  // runs against it; a perpendicular one gives 0 and does not.
  const POINT3_t direction = MathSub(TraceVertexPoint(TraceNodeVertex(next)), TraceVertexPoint(TraceNodeVertex(node)));
  const double dot = direction.x * boundary.tangent.x + direction.y * boundary.tangent.y;
  return dot < kAgainstDot ? 1 : 0;
}

// Makes a deep copy: the node's fields are taken over, but the trace is duplicated, because both
// lists free their own traces.
int32_t CopyNode(const TRACELISTNODE_t* source, TRACELISTNODE_t** list) {
  TracePtr copy;
  if (source->trace != nullptr) ERR_PASS(TraceCopy(source->trace, OwnedOut(copy)));
  TRACELISTNODE_t* node = static_cast<TRACELISTNODE_t*>(AllocZeroed(1, sizeof(TRACELISTNODE_t)));
  if (node == nullptr) ERR_RETURN(ERR_OUT_OF_MEMORY);
  *node = *source;
  // The struct copy also brought the source's neighbours along, so the links are reset to a ring
  // of one before appending.
  node->next = node;
  node->prev = node;
  node->trace = copy.release();
  BsListAppend(node, list);
  return 0;
}

// The bridged pieces of one pass or link appended to *list.
int32_t BridgePass(int32_t tabMode, int32_t keepApart, double lowestZ, double height, const Boundary& boundary,
                   const std::vector<BRIDGESPOT_t>& spots, const TRACELISTNODE_t* source, TRACELISTNODE_t** list) {
  POINT3_t passStart{};
  ERR_PASS(TraceGetEnds(0, source->trace, &passStart, nullptr));
  // Puts the tab tops of all levels at the same Z. With lowestZ -10 and height 3, a pass starting
  // at -9 gets tabs 2 high, reaching -7; a pass starting at -7 gets 0 and is copied unchanged.
  const double tabHeight = lowestZ + height - passStart.z;
  if (tabHeight <= kLowestTab) return CopyNode(source, list);
  TracePtr work;
  ERR_PASS(CuttableCopy(source->trace, &work));
  TraceListPtr pieces;
  if (work != nullptr) {
    std::vector<BRIDGESPOT_t> order = spots;
    const int32_t against = RunsAgainst(boundary, work.get());
    // The spots come in boundary order, while CutSpots needs them in the order the pass meets
    // them.
    if (against != 0) std::reverse(order.begin(), order.end());
    const int32_t wrapped = LastSpotWraps(0, against, order, work.get());
    ERR_PASS(CutSpots(0, keepApart, tabMode, passStart.z, tabHeight, std::move(order), wrapped, std::move(work),
                      OwnedOut(pieces)));
  }
  // When no pieces came back, the original trace is copied rather than the flattened one, so its
  // arcs survive. Either way the pieces then take over the compensation of the source node.
  if (pieces == nullptr) ERR_PASS(TraceTabsAppendCopy(TRACETABS_TAG_ALONG, source->trace, OwnedOut(pieces)));
  (void)TraceListForEach(pieces.get(), [&](TRACELISTNODE_t* node) { node->compensation = source->compensation; });
  BsListConcat(pieces.release(), list);
  return 0;
}

bool AllFinite(std::initializer_list<double> values) {
  for (double value : values) {
    if (!std::isfinite(value)) return false;
  }
  return true;
}

// Every node of a nest forest, islands and the regions inside them too.
template <class Visit>
int32_t ForEachNestNode(TRACENEST_t* forest, Visit visit) {
  // Walks the sibling ring depth first, each node before its children; the first failing visit
  // ends the whole walk.
  if (forest == nullptr) return 0;
  TRACENEST_t* node = forest;
  do {
    TRACENEST_t* next = BsListNext(node);
    ERR_PASS(visit(node));
    ERR_PASS(ForEachNestNode(node->children, visit));
    node = next;
  } while (node != forest);
  return 0;
}

template <class Visit>
int32_t ForEachLevel(ZLEVEL_t* levels, Visit visit) {
  // Ends on a null link as well as on the return to the first level, so it takes rings and open
  // lists alike. The first level is visited without a test, so callers must rule out null.
  ZLEVEL_t* level = levels;
  do {
    ERR_PASS(visit(level));
    level = level->next;
  } while (level != nullptr && level != levels);
  return 0;
}

}  // namespace

int32_t Path2AxisBridgesCutSpot(int32_t keepApart, const BRIDGESPOT_t* spot, double baseZ, double tabHeight,
                                int32_t tabMode, TRACE_t** pass, TRACELISTNODE_t** pieces) {
  ERR_PASS(CutSpot(0, keepApart, spot, baseZ, tabHeight, tabMode, pass, pieces));
  return 0;
}

int32_t Path2AxisBridgesCutSpot3D(int32_t keepApart, const BRIDGESPOT_t* spot, double tabHeight, int32_t tabMode,
                                  TRACE_t** trace, TRACELISTNODE_t** pieces) {
  // The base height passed as 0.0 has no effect, since tabs in space are built relative to the
  // trace.
  ERR_PASS(CutSpot(1, keepApart, spot, 0.0, tabHeight, tabMode, trace, pieces));
  return 0;
}

int32_t Path2AxisBridgesOnRegion(int32_t tabMode, int32_t keepApart, double lowestZ, double unused,
                                 double compensation, int32_t byDistance, int32_t count, double distance,
                                 double length, double height, const TRACELISTNODE_t* bridgePoints,
                                 TRACENEST_t* node) {
  (void)unused;
  // The spacing has to be finite only when spots are placed by distance; a placement by count
  // ignores this check.
  if (!AllFinite({lowestZ, compensation, length, height}) || (byDistance != 0 && !std::isfinite(distance))) {
    ERR_RETURN(kBadValue);
  }
  if (node == nullptr || node->passGroups == nullptr || node->trace == nullptr || node->trace->first == nullptr) {
    return 0;
  }
  Boundary boundary;
  boundary.trace = node->trace;
  ERR_PASS(TraceGetEnds(0, node->trace, &boundary.start, &boundary.tangent));
  boundary.closed = TraceIsClosed(node->trace);
  if (boundary.closed != 0) ERR_PASS(TraceGetOrientation(node->trace, &boundary.orientation));
  // The tool's radius eats into both ends of the lifted stretch. A bridge length of 6 with a
  // radius of 5 gives a spot of 16, which leaves 6 of material standing.
  const double spotLength = length + 2.0 * compensation;

  ArrayPtr spotArray;
  if (TmRegTraceIsRegionCopy(node->trace) != 0) {
    if (bridgePoints != nullptr) {
      ERR_PASS(TraceProfileBridgeSpotsAtPoints(node->trace, bridgePoints, spotLength, OwnedOut(spotArray)));
    }
  } else {
    ERR_PASS(TraceProfileBridgeSpotsEven(node->trace, byDistance, count, distance, spotLength, 0.0,
                                         OwnedOut(spotArray)));
  }
  const std::vector<BRIDGESPOT_t> spots = SpotList(spotArray.get());
  if (spots.empty()) return 0;

  // Every group's new list is made before any replaces the old.
  std::vector<TraceListPtr> lists;
  TRACEGROUP_t* group = node->passGroups;
  do {
    TraceListPtr made;
    ERR_PASS(TraceListForEach(group->traces, [&](TRACELISTNODE_t* pass) -> int32_t {
      // Empty passes are copied over as they are, so the group keeps their nodes and their order.
      if (pass->trace == nullptr || pass->trace->first == nullptr) return CopyNode(pass, OwnedOut(made));
      return BridgePass(tabMode, keepApart, lowestZ, height, boundary, spots, pass, OwnedOut(made));
    }));
    lists.push_back(std::move(made));
    group = BsListNext(group);
  } while (group != node->passGroups);
  // The second walk visits the groups in the same order as the first, so list i belongs to group
  // i. No step in it can fail, which keeps the exchange all or nothing.
  size_t i = 0;
  do {
    TraceListFree(&group->traces);
    group->traces = lists[i++].release();
    group = BsListNext(group);
  } while (group != node->passGroups);
  return 0;
}

int32_t Path2AxisBridgesOnTrace(int32_t tabMode, int32_t keepApart, double compensation, int32_t byDistance,
                                int32_t count, double distance, double length, double tabHeight,
                                const TRACELISTNODE_t* bridgePoints, const TRACE_t* trace,
                                TRACELISTNODE_t** result) {
  if (trace == nullptr || trace->first == nullptr) return 0;
  if (result == nullptr) ERR_RETURN(ERR_BAD_ARGUMENT);
  if (!AllFinite({compensation, length, tabHeight}) || (byDistance != 0 && !std::isfinite(distance))) {
    ERR_RETURN(kBadValue);
  }
  const double spotLength = length + 2.0 * compensation;
  ArrayPtr spotArray;
  // Unlike the region version, a kept curve without bridge points falls through to evenly placed
  // spots here.
  if (TmRegTraceIsRegionCopy(trace) != 0 && bridgePoints != nullptr) {
    ERR_PASS(TraceProfileBridgeSpotsAtPoints(trace, bridgePoints, spotLength, OwnedOut(spotArray)));
  } else {
    ERR_PASS(TraceProfileBridgeSpotsEven(trace, byDistance, count, distance, spotLength, 0.0, OwnedOut(spotArray)));
  }
  std::vector<BRIDGESPOT_t> spots = SpotList(spotArray.get());
  if (spots.empty() || tabHeight <= kLowestTab) return 0;
  TracePtr work;
  ERR_PASS(CuttableCopy(trace, &work));
  if (work == nullptr) return 0;
  // The working copy runs in the same direction as the trace the spots were placed on, so no
  // reversal is needed.
  const int32_t wrapped = LastSpotWraps(1, 0, spots, work.get());
  TraceListPtr pieces;
  ERR_PASS(CutSpots(1, keepApart, tabMode, 0.0, tabHeight, std::move(spots), wrapped, std::move(work),
                    OwnedOut(pieces)));
  if (pieces != nullptr) BsListConcat(pieces.release(), result);
  return 0;
}

int32_t Path2AxisBridgesOnLevels(const CUTPARAMS_t* cutParams, const MILLTOOL_t* tool, double unused,
                                 const TRACELISTNODE_t* bridgePoints, ZLEVEL_t* levels) {
  (void)unused;
  if (levels == nullptr) ERR_RETURN(ERR_NULL_OBJECT);
  if (cutParams == nullptr || tool == nullptr) ERR_RETURN(ERR_BAD_ARGUMENT);
  const CUTPARAMS_t& cut = *cutParams;
  if (!AllFinite({cut.bridgeHeight, cut.bridgeLength}) ||
      (cut.bridgeByDistance != 0 && !std::isfinite(cut.bridgeDistance))) {
    ERR_RETURN(kBadValue);
  }
  // The flag bit is split from the mode: 0x1001 means ramps with the pieces kept apart, and 2
  // means flat tabs joined into the pass.
  const int32_t tabMode = cut.bridgeFlags & ~P2A_BRIDGE_KEEP_APART;
  const int32_t keepApart = (cut.bridgeFlags & P2A_BRIDGE_KEEP_APART) != 0 ? 1 : 0;
  // In a ring the first level's prev is the last level; a lone unlinked level stands for itself.
  const ZLEVEL_t* last = levels->prev != nullptr ? levels->prev : levels;
  const double lowestZ = last->z;
  ERR_PASS(ForEachLevel(levels, [&](ZLEVEL_t* level) -> int32_t {
    // With the lowest level at -10 and a bridge height of 3, a level at -7.5 is bridged, while one
    // at -7 is already at the bridge top and is skipped.
    if (level->z > lowestZ + cut.bridgeHeight - kLevelTol) return 0;
    // Stays 0 for a level without a boundary trace, so spots there would get the bare bridge
    // length.
    double radius = 0.0;
    if (level->boundaries != nullptr && level->boundaries->trace != nullptr) {
      ERR_PASS(TraceProfileOffsetAtDepth(level->boundaries->trace, tool, level->z, 0.0, 0.0, &radius));
    }
    return ForEachNestNode(level->nest, [&](TRACENEST_t* node) -> int32_t {
      ERR_PASS(Path2AxisBridgesOnRegion(tabMode, keepApart, lowestZ, 0.0, radius, cut.bridgeByDistance,
                                        cut.bridgeCount, cut.bridgeDistance, cut.bridgeLength, cut.bridgeHeight,
                                        bridgePoints, node));
      return 0;
    });
  }));
  return 0;
}

void Path2AxisBridgesClearFlag(ZLEVEL_t* levels) {
  if (levels == nullptr) return;
  (void)ForEachLevel(levels, [](ZLEVEL_t* level) -> int32_t {
    // The visitor returns 0 for each node, so the walk is not cut short and reaches nested islands
    // too; the mask clears the one bit and keeps the other attributes.
    return ForEachNestNode(level->nest, [](TRACENEST_t* node) -> int32_t {
      if (TmRegTraceIsRegionCopy(node->trace) != 0) node->trace->attribute &= ~P2A_BRIDGE_DONE_MARK;
      return 0;
    });
  });
}
