/*
 * Puts circular lists of traces into machining order by relinking their nodes, so no trace is
 * copied or reversed. One family of templates serves both plain trace lists and nest trees.
 * Ordering goes either greedily from a corner of the box of the start points, each trace chosen by
 * its distance from the end of the one before, or in parallel rows along a direction, by way of an
 * array of sort items that point back to their nodes. The region sort sets nearly closed traces
 * apart, nests them, orders the nest tree and reads the list order back from it. Sorting reads
 * everything it needs before the first link of a list changes.
 */
#include "tracesort.h"

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <numbers>
#include <vector>

#include "cv.h"
#include "error.h"
#include "tracejoin.h"
#include "tracemeasure.h"

namespace {

// A later node replaces the nearest so far only when nearer by more than this.
constexpr double kNearerBy = 1e-14;
// Side test and angle normalisation threshold.
constexpr double kSideTol = 1e-14;
// Rows and positions compare at this many chord tolerances.
constexpr double kRowChords = 5.0;

// Read anew on each call, so a changed chord tolerance takes effect at the next sort. At a chord
// tolerance of 0.01, rows and positions would be told apart beyond 0.05.
double RowTolerance() {
  double chord = 0.0;
  (void)MathGetTolerance(TOL_CHORD, &chord);
  return kRowChords * chord;
}

// Lets the templates below walk both node types. The node must not be null; in a ring of one it
// gives the node itself.
template <class Node>
Node* Next(Node* node) {
  return static_cast<Node*>(node->next);
}

// The nodes of a circular list in order.
template <class Node>
std::vector<Node*> ListNodes(Node* list) {
  std::vector<Node*> nodes;
  if (list == nullptr) return nodes;
  Node* node = list;
  // The test comes after the step because the walk starts on the very node that ends it. The ring
  // has to be closed: a null next would be followed.
  do {
    nodes.push_back(node);
    node = Next(node);
  } while (node != list);
  return nodes;
}

// Relinks the nodes into one circular list in the given order.
template <class Node>
Node* Relink(const std::vector<Node*>& order) {
  if (order.empty()) return nullptr;
  const size_t count = order.size();
  // Adding count before taking 1 keeps the unsigned index from wrapping. With three nodes, node 0
  // gets prev (0 + 3 - 1) % 3 = 2 and next 1; a single node is linked to itself.
  for (size_t i = 0; i < count; ++i) {
    order[i]->next = order[(i + 1) % count];
    order[i]->prev = order[(i + count - 1) % count];
  }
  return order.front();
}

// Kept in a vector parallel to the nodes, so one index serves both. The end stays at zero when
// only starts were asked for.
struct NodeEnds {
  POINT3_t start;
  POINT3_t end;
};

// Start (and, when asked, end) points of every node, in list order.
template <class Node>
[[nodiscard]] int32_t CollectEnds(const std::vector<Node*>& nodes, bool withEnds, std::vector<NodeEnds>* ends) {
  ends->assign(nodes.size(), NodeEnds{});
  for (size_t i = 0; i < nodes.size(); ++i) {
    ERR_PASS(TraceGetEnds(0, nodes[i]->trace, &(*ends)[i].start, nullptr));
    if (withEnds) ERR_PASS(TraceGetEnds(1, nodes[i]->trace, &(*ends)[i].end, nullptr));
  }
  return 0;
}

// The corner of the box of the start points; the origin for other numbers.
POINT3_t CornerPoint(int32_t corner, const std::vector<NodeEnds>& ends) {
  POINT3_t point{0.0, 0.0, 0.0};
  if (corner < 0 || corner > 3 || ends.empty()) return point;
  BOX_t box;
  BoxInitEmpty(&box);
  for (const NodeEnds& e : ends) BoxAddPoint(&e.start, &box);
  // Bit 0 of the corner picks the right side and bit 1 the top: 0 is min X and min Y, 1 is max X
  // and min Y, 2 is min X and max Y, 3 is max X and max Y. Height stays 0, which does no harm
  // because the corner is only compared in XY.
  point.x = (corner & 1) != 0 ? box.maxX : box.minX;
  point.y = (corner & 2) != 0 ? box.maxY : box.minY;
  return point;
}

// Index of the start nearest in XY to point, the earlier winning ties.
size_t NearestXY(const POINT3_t& point, const std::vector<NodeEnds>& ends) {
  // An empty vector also gives 0, so callers must make sure there is at least one node before they
  // use the result as an index.
  size_t best = 0;
  double bestDistance = DBL_MAX;
  for (size_t i = 0; i < ends.size(); ++i) {
    const double dx = ends[i].start.x - point.x;
    const double dy = ends[i].start.y - point.y;
    const double distance = std::sqrt(dx * dx + dy * dy);
    if (distance < bestDistance) {
      bestDistance = distance;
      best = i;
    }
  }
  return best;
}

double Distance3D(const POINT3_t& a, const POINT3_t& b) {
  const double dx = a.x - b.x;
  const double dy = a.y - b.y;
  const double dz = a.z - b.z;
  return std::sqrt(dx * dx + dy * dy + dz * dz);
}

// Greedy corner ordering of one sibling list; every end is read before a
// node moves, so a failure leaves the list as it was.
template <class Node>
[[nodiscard]] int32_t SortFromCorner(int32_t corner, Node** list) {
  if (list == nullptr) ERR_RETURN(-2);
  std::vector<Node*> nodes = ListNodes(*list);
  if (nodes.size() < 2) return 0;
  std::vector<NodeEnds> ends;
  ERR_PASS(CollectEnds(nodes, true, &ends));
  const size_t count = nodes.size();
  std::vector<size_t> remaining;
  remaining.reserve(count);
  // Only the first trace is chosen by the corner. From there on the distance is measured in 3D
  // from the end of the trace just taken. With corner 0, A running from (0,0) to (10,0), B
  // starting at (1,0) and C at (9,0), A comes first; C is then 1 away and B 9, so the order is A,
  // C, B.
  const size_t first = NearestXY(CornerPoint(corner, ends), ends);
  for (size_t i = 0; i < count; ++i) {
    if (i != first) remaining.push_back(i);
  }
  std::vector<Node*> order;
  order.reserve(count);
  order.push_back(nodes[first]);
  POINT3_t current = ends[first].end;
  while (!remaining.empty()) {
    size_t bestAt = 0;
    double best = Distance3D(current, ends[remaining[0]].start);
    for (size_t k = 1; k < remaining.size(); ++k) {
      const double distance = Distance3D(current, ends[remaining[k]].start);
      // Indices in remaining stay in ascending list order, even after the erase below, so starts
      // that differ only by rounding noise keep the order they had in the list.
      if (distance < best - kNearerBy) {
        best = distance;
        bestAt = k;
      }
    }
    const size_t taken = remaining[bestAt];
    remaining.erase(remaining.begin() + static_cast<std::ptrdiff_t>(bestAt));
    order.push_back(nodes[taken]);
    current = ends[taken].end;
  }
  *list = Relink(order);
  return 0;
}

template <class Node>
[[nodiscard]] int32_t NearestCorner(int32_t corner, Node* list, Node** node, POINT3_t* point) {
  if (node == nullptr || point == nullptr) ERR_RETURN(-2);
  *node = nullptr;
  // An empty list is an answer rather than a failure: it is returned plainly, and the public
  // wrappers hand -1 on before their error check.
  if (list == nullptr) return -1;
  const std::vector<Node*> nodes = ListNodes(list);
  std::vector<NodeEnds> ends;
  ERR_PASS(CollectEnds(nodes, false, &ends));
  const size_t best = NearestXY(CornerPoint(corner, ends), ends);
  *node = nodes[best];
  *point = ends[best].start;
  return 0;
}

template <class Node>
[[nodiscard]] int32_t StartItems(Node* list, ARRAY_t** items) {
  if (items == nullptr) ERR_RETURN(-2);
  *items = nullptr;
  if (list == nullptr) return 0;
  const std::vector<Node*> nodes = ListNodes(list);
  ARRAY_t* made = nullptr;
  ERR_PASS(ArrayCreate(sizeof(SORTITEM_t), static_cast<int32_t>(nodes.size()), 1, &made));
  // Owns the array until it is handed over at the end, so a failure while reading a start frees it
  // and leaves *items null.
  ArrayPtr holder(made);
  for (Node* node : nodes) {
    // Both keys stay at DBL_MAX until TraceSortAlongDirection fills them in. The owner pointer is
    // what lets the sorted items be turned back into a node order.
    SORTITEM_t item{};
    ERR_PASS(TraceGetEnds(0, node->trace, &item.start, nullptr));
    item.rowDistance = DBL_MAX;
    item.position = DBL_MAX;
    item.owner = node;
    ERR_PASS(ArrayAppend(&item, made));
  }
  *items = holder.release();
  return 0;
}

template <class Node>
[[nodiscard]] int32_t SortAlongDirection(const TRACESORT_t* sort, Node** list) {
  if (sort == nullptr || list == nullptr || !std::isfinite(sort->angle)) ERR_RETURN(-2);
  // A ring of one is already in order, so its trace is not even read.
  if (*list == nullptr || Next(*list) == *list) return 0;
  ARRAY_t* items = nullptr;
  ERR_PASS(StartItems(*list, &items));
  ArrayPtr holder(items);
  ERR_PASS(TraceSortAlongDirection(sort, items));
  const auto* item = static_cast<const SORTITEM_t*>(items->data);
  // The items were sorted by value, each carrying its owner, so reading the owners in array order
  // gives the new node order. Until this point the list has not been touched.
  std::vector<Node*> order(static_cast<size_t>(items->count));
  for (int32_t i = 0; i < items->count; ++i) order[static_cast<size_t>(i)] = static_cast<Node*>(item[i].owner);
  *list = Relink(order);
  return 0;
}

// Orders a trace list by the kind of ordering (1 direction, 2 corner).
[[nodiscard]] int32_t SortListByKind(uint32_t kind, const TRACESORT_t* sort, TRACELISTNODE_t** list) {
  // Kinds other than 1 and 2 leave the list in its order and still return 0.
  if (kind == 2) ERR_PASS(SortFromCorner(sort->startCorner, list));
  if (kind == 1) ERR_PASS(SortAlongDirection(sort, list));
  return 0;
}

// The list nodes of a region tree in machining order: islands before their
// region (childrenFirst) or the region first.
void CollectRegionNodes(TRACENEST_t* forest, bool childrenFirst, std::vector<TRACELISTNODE_t*>* order) {
  // Goes depth first, siblings in their present order. A region R with islands A and B gives A, B,
  // R with childrenFirst and R, A, B without. It relies on spare holding the list node, which
  // SortClosedRegions sets before the tree is built.
  for (TRACENEST_t* node : ListNodes(forest)) {
    auto* owner = static_cast<TRACELISTNODE_t*>(node->spare);
    if (!childrenFirst) order->push_back(owner);
    CollectRegionNodes(node->children, childrenFirst, order);
    if (childrenFirst) order->push_back(owner);
  }
}

// Nests the closed traces into regions, orders them and relinks *closed in
// that order. On a failure *closed is as it was.
[[nodiscard]] int32_t SortClosedRegions(uint32_t kind, uint32_t nesting, const TRACESORT_t* sort,
                                        int32_t recurseIslands, TRACELISTNODE_t** closed) {
  TRACENEST_t* forest = nullptr;
  const int32_t made = TraceNestFromTraceList(*closed, &forest);
  // Takes the forest before the status is looked at, so whatever a failed call has already made is
  // freed too.
  Owned<TRACENEST_t, TraceNestListRelease> holder(forest);
  ERR_PASS(made);
  // Each nest node remembers the list node of its trace, so the list nodes
  // themselves are relinked and nothing is allocated after the nesting.
  const std::vector<TRACELISTNODE_t*> listNodes = ListNodes(*closed);
  const std::vector<TRACENEST_t*> nestNodes = ListNodes(forest);
  // Traces are paired with nest nodes by position, which needs one nest node per list node, in the
  // same order. It must happen while the forest is still flat, before building the tree moves
  // nodes under parents.
  if (listNodes.size() != nestNodes.size()) ERR_RETURN(-9);
  for (size_t i = 0; i < listNodes.size(); ++i) nestNodes[i]->spare = listNodes[i];
  // The steps below take the address of the head and may replace it, so the holder gives it up.
  // From here there is no early return until the tree has been released.
  TRACENEST_t* regions = holder.release();
  int32_t status = TraceNestBuild(&regions);
  if (status >= 0) status = TraceNestToRegions(&regions);
  // Corner ordering goes down into the islands when recurseIslands is set; direction ordering
  // sorts only the top-level regions and leaves islands in the order the nesting gave them.
  if (status >= 0 && kind == 2) status = TraceSortNodesFromCorner(sort->startCorner, recurseIslands, &regions);
  if (status >= 0 && kind == 1) status = TraceSortNodesAlongDirection(sort, &regions);
  // Filled before the tree is released. It holds list nodes rather than nest nodes, so it stays
  // usable afterwards.
  std::vector<TRACELISTNODE_t*> order;
  if (status >= 0) CollectRegionNodes(regions, nesting == 1, &order);
  (void)TraceNestListRelease(&regions);
  ERR_PASS(status);
  // Relinking a shorter or longer order would lose or repeat traces, so a mismatch fails while
  // *closed still has its old links.
  if (order.size() != listNodes.size()) ERR_RETURN(-9);
  *closed = Relink(order);
  return 0;
}

}  // namespace

// The row decides first and position only within a row. Near the tolerance t equality does not
// carry over: row distances 0, 0.8t and 1.6t are equal pair by neighbouring pair, yet the first
// sorts before the third.
int32_t TraceSortCompareItems(const SORTITEM_t* a, const SORTITEM_t* b) {
  const double tol = RowTolerance();
  if (std::fabs(a->rowDistance - b->rowDistance) > tol) return a->rowDistance < b->rowDistance ? -1 : 1;
  if (std::fabs(a->position - b->position) > tol) return a->position < b->position ? -1 : 1;
  return 0;
}

int32_t TraceSortAlongDirection(const TRACESORT_t* sort, ARRAY_t* items) {
  if (sort == nullptr || items == nullptr || !std::isfinite(sort->angle)) ERR_RETURN(-2);
  if (items->elementSize != static_cast<int32_t>(sizeof(SORTITEM_t))) ERR_RETURN(-2);
  double angle = sort->angle;
  // Brings a negative angle such as -90 to 270. One turn is enough even for larger values, since
  // sine and cosine repeat every 360 degrees.
  if (angle <= -kSideTol) angle += 360.0;
  if (angle > 360.0) angle -= 360.0;
  const double radians = angle * std::numbers::pi / 180.0;
  const POINT3_t origin{0.0, 0.0, 0.0};
  const POINT3_t along{std::cos(radians), std::sin(radians), 0.0};
  const double tol = RowTolerance();
  auto* item = static_cast<SORTITEM_t*>(items->data);
  const auto count = static_cast<size_t>(items->count);
  // Largest distances found on either side of the line through the origin. Both must be final
  // before any row distance is shifted, hence the separate second loop.
  double right = 0.0;
  double left = 0.0;
  for (size_t i = 0; i < count; ++i) {
    SORTITEM_t& it = item[i];
    double distance = 0.0;
    (void)CvProjectPointOnLine2D(&it.start, &origin, &along, &it.foot, &it.position, &distance);
    const double vx = it.start.x - it.foot.x;
    const double vy = it.start.y - it.foot.y;
    const double length = std::sqrt(vx * vx + vy * vy);
    // The cross product of the direction and the offset from the line: positive on the left,
    // negative on the right. A start on the line itself has no offset; it gets side 0 instead of a
    // division by zero and counts as left at distance 0.
    const double side = length > 0.0 ? (along.x * vy - along.y * vx) / length : 0.0;
    if (side < -kSideTol) {
      it.rowDistance = -distance;
      right = std::max(right, distance);
    } else {
      it.rowDistance = distance;
      left = std::max(left, distance);
    }
  }
  for (size_t i = 0; i < count; ++i) {
    // Mode 0 counts rows from the rightmost start, mode 1 from the leftmost; other modes keep the
    // signed distance. At angle 0 with starts at y = -2, 0 and 5, the signed distances are -2, 0,
    // 5, right is 2 and left is 5: mode 0 gives 0, 2, 7 and mode 1 gives 7, 5, 0.
    if (sort->sideMode == 0) item[i].rowDistance += right;
    if (sort->sideMode == 1) item[i].rowDistance = std::fabs(item[i].rowDistance - left);
  }
  // The comparator is not transitive near the tolerance, so it never drives a
  // library sort: rows come from a strict sort by row distance, cut against
  // each row's first item, then each row is sorted by position; stable sorts
  // keep ties in array order.
  std::vector<SORTITEM_t> sorted(item, item + count);
  std::stable_sort(sorted.begin(), sorted.end(),
                   [](const SORTITEM_t& a, const SORTITEM_t& b) { return a.rowDistance < b.rowDistance; });
  std::vector<SORTITEM_t> out;
  out.reserve(count);
  size_t rowStart = 0;
  int64_t row = 0;
  while (rowStart < count) {
    // Starting one past rowStart gives every row at least one item, so the loop always advances.
    // Measuring from the row's first item stops a row from creeping: with tolerance t, distances
    // 0, 0.8t and 1.6t make two rows, the third item opening the second.
    size_t rowEnd = rowStart + 1;
    while (rowEnd < count && std::fabs(sorted[rowEnd].rowDistance - sorted[rowStart].rowDistance) <= tol) ++rowEnd;
    const auto first = sorted.begin() + static_cast<std::ptrdiff_t>(rowStart);
    const auto last = sorted.begin() + static_cast<std::ptrdiff_t>(rowEnd);
    std::stable_sort(first, last, [](const SORTITEM_t& a, const SORTITEM_t& b) { return a.position < b.position; });
    // Without oneWay, every second row runs backwards to save the return travel: positions 0, 10,
    // 20 become 20, 10, 0. Rows count from 0, so the first one follows the direction. Only the
    // order of items turns round, not the traces.
    if (sort->oneWay == 0 && (row % 2) == 1) std::reverse(first, last);
    out.insert(out.end(), first, last);
    rowStart = rowEnd;
    ++row;
  }
  std::copy(out.begin(), out.end(), item);
  return 0;
}

// Each sibling list is ordered on its own, from the corner of its own box, so islands do not
// continue from where their region ended. The address of children is passed because sorting
// changes the head. If a deeper list fails, the levels already sorted keep their new order.
int32_t TraceSortNodesFromCorner(int32_t corner, int32_t recurse, TRACENEST_t** nodes) {
  ERR_PASS(SortFromCorner(corner, nodes));
  if (recurse == 0) return 0;
  for (TRACENEST_t* node : ListNodes(*nodes)) {
    if (node->children != nullptr) ERR_PASS(TraceSortNodesFromCorner(corner, recurse, &node->children));
  }
  return 0;
}

int32_t TraceSortListFromCorner(int32_t corner, TRACELISTNODE_t** list) {
  ERR_PASS(SortFromCorner(corner, list));
  return 0;
}

// Orders this sibling list only; children move along with their node but keep their own order.
int32_t TraceSortNodesAlongDirection(const TRACESORT_t* sort, TRACENEST_t** nodes) {
  ERR_PASS(SortAlongDirection(sort, nodes));
  return 0;
}

int32_t TraceSortListAlongDirection(const TRACESORT_t* sort, TRACELISTNODE_t** list) {
  ERR_PASS(SortAlongDirection(sort, list));
  return 0;
}

int32_t TraceSortNodeStartItems(TRACENEST_t* nodes, ARRAY_t** items) {
  ERR_PASS(StartItems(nodes, items));
  return 0;
}

int32_t TraceSortListStartItems(TRACELISTNODE_t* list, ARRAY_t** items) {
  ERR_PASS(StartItems(list, items));
  return 0;
}

int32_t TraceSortNodesNearestCorner(int32_t corner, TRACENEST_t* nodes, TRACENEST_t** node, POINT3_t* point) {
  const int32_t status = NearestCorner(corner, nodes, node, point);
  if (status == -1) return -1;
  ERR_PASS(status);
  return 0;
}

int32_t TraceSortListNearestCorner(int32_t corner, TRACELISTNODE_t* list, TRACELISTNODE_t** node, POINT3_t* point) {
  const int32_t status = NearestCorner(corner, list, node, point);
  if (status == -1) return -1;
  ERR_PASS(status);
  return 0;
}

int32_t TraceSortRegions(double closeTolerance, const TRACESORT_t* sort, int32_t recurseIslands,
                         TRACELISTNODE_t** list) {
  // Checked before sort, so an empty list succeeds even without settings.
  if (list == nullptr || *list == nullptr || (*list)->trace == nullptr) return 0;
  if (sort == nullptr) ERR_RETURN(-2);
  uint32_t kind = 0;
  uint32_t nesting = 0;
  MathGetNibble(0, static_cast<uint32_t>(sort->options), &kind);
  MathGetNibble(1, static_cast<uint32_t>(sort->options), &nesting);
  // Tested before the list is split, so a bad angle is refused with the list untouched. Corner
  // ordering does not read the angle and is not held to this.
  if (kind == 1 && !std::isfinite(sort->angle)) ERR_RETURN(-2);
  if (nesting == 0) {
    ERR_PASS(SortListByKind(kind, sort, list));
    return 0;
  }
  TRACELISTNODE_t* closed = nullptr;
  int32_t status = TraceListTakeNearlyClosed(closeTolerance, list, &closed);
  // The list may be empty here when every trace was nearly closed. Each step runs only if the ones
  // before it succeeded, but none returns early, because the closed traces are at this point held
  // apart from the caller's list.
  if (status >= 0 && *list != nullptr) status = SortListByKind(kind, sort, list);
  if (status >= 0 && closed != nullptr) status = SortClosedRegions(kind, nesting, sort, recurseIslands, &closed);
  // The closed traces follow the open ones, ordered or, after a failure, in
  // their order before the call.
  (void)BsListConcat(closed, list);
  // Reported only after the two lists are joined again, so the caller gets all traces back on
  // failure as well.
  ERR_PASS(status);
  return 0;
}
