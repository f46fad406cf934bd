/*
 * Builds and queries a quadtree of rectangular cells whose leaves are turned into triangles. A
 * node is split in x, in y or both ways; children 0 to 3 stand for the south-west, south-east,
 * north-east and north-west quarters, and a two-way split stores each half in two slots. Side d
 * runs from corner d to corner d + 1, and the neighbour search rests on this numbering. The steps
 * build on each other: refinement for traces, conforming, corner numbering, then triangles, which
 * read the ids stored in the leaves. A split makes unnumbered cells, so numbering has to run again
 * after it.
 */
#include "qtree.h"

#include <algorithm>
#include <cmath>
#include <set>
#include <unordered_map>
#include <utility>
#include <vector>

#include "alloc.h"
#include "box.h"
#include "error.h"
#include "tracemeasure.h"

namespace {

// Absolute distance by which a trace's box may overhang a cell and still count as inside it.
constexpr double kContainSlack = 1e-6;
constexpr double kSmallLoopArea = 1e-6;
// Splits stop once a cell's half extent is this small: a degenerate box could
// otherwise never come to straddle a split point.
constexpr double kSmallestExtent = 1e-13;

// Masking also wraps negative values: Mod4(-1) is 3.
int32_t Mod4(int32_t i) { return i & 3; }

// The shape predicates without the null checks of the interface: the inner
// loops of neighbour finding run them millions of times on large trees.
bool Leaf(const QTREE_t* n) {
  // A split fills all four slots, so the children are either all null or all set.
  return n->children[0] == nullptr && n->children[1] == nullptr && n->children[2] == nullptr &&
         n->children[3] == nullptr;
}
// A split in x alone puts the west half in slots 0 and 3 and the east half in 1 and 2, so slots 0
// and 1 differ while 0 and 3 are equal. A four-way split passes this test and SplitInY too.
bool SplitInX(const QTREE_t* n) {
  return !Leaf(n) && n->children[0] != n->children[1] && n->children[3] != n->children[2];
}
bool SplitInY(const QTREE_t* n) {
  return !Leaf(n) && n->children[0] != n->children[3] && n->children[2] != n->children[1];
}

int32_t IsFourWay(const QTREE_t* n) { return SplitInX(n) && SplitInY(n); }

// Split across side d: the split line is parallel to that side.
int32_t IsSplitAcross(int32_t d, const QTREE_t* n) { return (d % 2 != 0) ? SplitInX(n) : SplitInY(n); }
// Split along side d: the split line meets that side.
int32_t IsSplitAlong(int32_t d, const QTREE_t* n) { return (d % 2 != 0) ? SplitInY(n) : SplitInX(n); }

// The distinct children in visiting order (leaves first to last).
int32_t VisitChildren(QTREE_t* n, QTREE_t* out[4]) {
  if (Leaf(n)) return 0;
  if (IsFourWay(n)) {
    std::copy(n->children, n->children + 4, out);
    return 4;
  }
  if (SplitInX(n)) {
    out[0] = n->children[0];
    out[1] = n->children[1];
  } else {
    // Slots 0 and 1 both hold the south half and slots 2 and 3 the north half, so slots 1 and 2
    // give each half once.
    out[0] = n->children[1];
    out[1] = n->children[2];
  }
  return 2;
}

// The link is made a ring of one before it joins the circular list. It only refers to the node,
// which still belongs to the tree.
int32_t AppendLink(QTREE_t* node, QTREELINK_t** list) {
  auto* link = static_cast<QTREELINK_t*>(AllocZeroed(1, sizeof(QTREELINK_t)));
  if (link == nullptr) ERR_RETURN(-7);
  link->next = link->prev = link;
  link->node = node;
  (void)BsListAppend(link, list);  // always 0
  return 0;
}

// Zeroed memory leaves the four children null, so a new node is a leaf. Corner ids start at -1
// because 0 is a valid id. The parent is not changed here; the split that asked for the node links
// it in.
QTREE_t* NewNode(QTREE_t* parent, double x, double y, double left, double right, double bottom, double top) {
  auto* n = static_cast<QTREE_t*>(AllocZeroed(1, sizeof(QTREE_t)));
  if (n == nullptr) return nullptr;
  n->centre = {x, y, 0.0};
  n->left = left;
  n->right = right;
  n->bottom = bottom;
  n->top = top;
  std::fill(n->cornerIds, n->cornerIds + 4, -1);
  n->parent = parent;
  return n;
}

// How a split places the halves: at the split point (halves centred on the
// two sides of it) or at the geometric middle (parent's proportions kept).
enum class SplitAt { Point, Middle };

int32_t SplitX(QTREE_t* n, SplitAt at) {
  const double x = n->centre.x, y = n->centre.y;
  QTREE_t* west = nullptr;
  QTREE_t* east = nullptr;
  if (at == SplitAt::Point) {
    west = NewNode(n, x - n->left / 2, y, n->left / 2, n->left / 2, n->bottom, n->top);
    east = NewNode(n, x + n->right / 2, y, n->right / 2, n->right / 2, n->bottom, n->top);
  } else {
    west = NewNode(n, x - n->left / 2, y, n->left / 2, n->right / 2, n->bottom, n->top);
    east = NewNode(n, x + n->right / 2, y, n->left / 2, n->right / 2, n->bottom, n->top);
  }
  // The halves are linked in only when both exist, so a failed split leaves n a leaf. free accepts
  // the null one.
  if (west == nullptr || east == nullptr) {
    free(west);
    free(east);
    ERR_RETURN(-7);
  }
  n->children[0] = n->children[3] = west;
  n->children[1] = n->children[2] = east;
  return 0;
}

int32_t SplitY(QTREE_t* n, SplitAt at) {
  const double x = n->centre.x, y = n->centre.y;
  QTREE_t* south = nullptr;
  QTREE_t* north = nullptr;
  if (at == SplitAt::Point) {
    south = NewNode(n, x, y - n->bottom / 2, n->left, n->right, n->bottom / 2, n->bottom / 2);
    north = NewNode(n, x, y + n->top / 2, n->left, n->right, n->top / 2, n->top / 2);
  } else {
    south = NewNode(n, x, y - n->bottom / 2, n->left, n->right, n->bottom / 2, n->top / 2);
    north = NewNode(n, x, y + n->top / 2, n->left, n->right, n->bottom / 2, n->top / 2);
  }
  if (south == nullptr || north == nullptr) {
    free(south);
    free(north);
    ERR_RETURN(-7);
  }
  // This pairing of slots is what SplitInY recognises: 0 differs from 3, and 1 from 2, while 0 and
  // 1 are equal.
  n->children[0] = n->children[1] = south;
  n->children[2] = n->children[3] = north;
  return 0;
}

// Each quarter halves all four extents, which places both cuts as SplitAt::Middle does.
int32_t SplitFourMiddle(QTREE_t* n) {
  QTREE_t* c[4] = {};
  for (int32_t i = 0; i < 4; ++i) {
    const double x = (i == 1 || i == 2) ? n->centre.x + n->right / 2 : n->centre.x - n->left / 2;
    const double y = (i >= 2) ? n->centre.y + n->top / 2 : n->centre.y - n->bottom / 2;
    c[i] = NewNode(n, x, y, n->left / 2, n->right / 2, n->bottom / 2, n->top / 2);
  }
  if (std::any_of(c, c + 4, [](QTREE_t* p) { return p == nullptr; })) {
    for (QTREE_t* p : c) free(p);
    ERR_RETURN(-7);
  }
  std::copy(c, c + 4, n->children);
  return 0;
}

int32_t CollectLeavesInto(QTREE_t* n, QTREELINK_t** list) {
  if (Leaf(n)) {
    ERR_PASS(AppendLink(n, list));
    return 0;
  }
  QTREE_t* kids[4];
  const int32_t count = VisitChildren(n, kids);
  for (int32_t i = 0; i < count; ++i) ERR_PASS(CollectLeavesInto(kids[i], list));
  return 0;
}

int32_t CountNodesIn(const QTREE_t* n) {
  if (n == nullptr) return 0;
  int32_t total = 1;
  for (int32_t i = 0; i < 4; ++i) {
    // A two-way split holds each half in two slots, and comparing with the earlier slots counts it
    // once. The null children of a leaf add 0.
    const bool seen = std::find(n->children, n->children + i, n->children[i]) != n->children + i;
    if (!seen) total += CountNodesIn(n->children[i]);
  }
  return total;
}

// Copies id into corner `corner` of n when n is given.
void SetCorner(QTREE_t* n, int32_t corner, int32_t id) {
  if (n != nullptr) n->cornerIds[corner] = id;
}

// First and last leaf across a side in collection order, and their number,
// without building the list: numbering and the leaf templates ask this for
// every side of every leaf.
struct SideEnds {
  QTREE_t* first = nullptr;
  QTREE_t* last = nullptr;
  int32_t count = 0;
};

// Node n lies across side d of the asking leaf, so the walk follows the side of n that faces back.
// For d = 0 (south) it takes child 3, the north-west one, then child 2, going from west to east.
// The first leaf therefore lies at corner d of the asking leaf and the last at corner d + 1.
void SideEndsIn(int32_t d, QTREE_t* n, SideEnds* ends) {
  if (Leaf(n)) {
    if (ends->first == nullptr) ends->first = n;
    ends->last = n;
    ++ends->count;
    return;
  }
  SideEndsIn(d, n->children[Mod4(d + 3)], ends);
  // Without a split along the side, slots d + 3 and d + 2 hold the same child, and visiting both
  // would count its leaves twice.
  if (IsSplitAlong(d, n)) SideEndsIn(d, n->children[Mod4(d + 2)], ends);
}

SideEnds EndsAcross(int32_t d, const QTREE_t* leaf) {
  SideEnds ends;
  QTREE_t* n = QTreeFindNeighbour(d, leaf);
  if (n != nullptr) SideEndsIn(d, n, &ends);
  return ends;
}

// Numbers the corners of one leaf against the leaves across its sides;
// appendCorner stores the position of a new id.
template <class AppendCorner>
int32_t NumberLeafCorners(QTREE_t* leaf, int32_t* next, AppendCorner appendCorner) {
  SideEnds across[4];
  for (int32_t d = 0; d < 4; ++d) across[d] = EndsAcross(d, leaf);
  for (int32_t c = 0; c < 4; ++c) {
    // Corner c is where side c - 1 ends and side c begins, so it is shared with the last leaf
    // across the former and the first leaf across the latter. For c = 0 the western leaf has it as
    // its corner 1 and the southern leaf as its corner 3.
    QTREE_t* a = across[Mod4(c + 3)].last;
    QTREE_t* b = across[c].first;
    const int32_t ca = Mod4(c + 1), cb = Mod4(c + 3);
    int32_t id = leaf->cornerIds[c];
    if (id < 0 && a != nullptr && a->cornerIds[ca] >= 0) id = a->cornerIds[ca];
    if (id < 0 && b != nullptr && b->cornerIds[cb] >= 0) id = b->cornerIds[cb];
    if (id < 0) {
      POINT3_t corner;
      (void)QTreeGetCorner(c, leaf, &corner);  // leaf and index are valid
      // The position is stored before the id is taken, so id k matches the stored position at
      // index k, and a failed append uses up no id.
      ERR_PASS(appendCorner(corner));
      id = (*next)++;
    }
    SetCorner(leaf, c, id);
    // Writing the id into both neighbours lets leaves numbered later find it, including a leaf
    // diagonally opposite that borders the same two.
    SetCorner(a, ca, id);
    SetCorner(b, cb, id);
  }
  return 0;
}

template <class AppendCorner>
int32_t NumberCorners(QTREE_t* root, int32_t* vertexCount, AppendCorner appendCorner) {
  QTREELINK_t* leaves = nullptr;
  ERR_PASS(QTreeCollectLeaves(root, &leaves));
  for (QTREELINK_t* l = leaves; l != nullptr;) {
    // Ids of an earlier numbering are cleared in all leaves before any is numbered. One left over
    // would be taken as already assigned, with no position stored for it in the new array.
    std::fill(l->node->cornerIds, l->node->cornerIds + 4, -1);
    // The list is circular, so the walk ends when the next link is the head again.
    l = BsListNext(l) == leaves ? nullptr : BsListNext(l);
  }
  int32_t next = 0;
  int32_t status = 0;
  for (QTREELINK_t* l = leaves; l != nullptr && status >= 0;) {
    status = NumberLeafCorners(l->node, &next, appendCorner);
    l = BsListNext(l) == leaves ? nullptr : BsListNext(l);
  }
  (void)BsListFreeAll(&leaves);  // always 0
  // On failure vertexCount keeps its old value; positions already appended are left to the caller,
  // which frees its array.
  if (status < 0) ERR_RETURN(status);
  *vertexCount = next;
  return 0;
}

// The result only sizes an array in advance, so a failure is answered with 1 and not passed on.
int32_t CountLeaves(QTREE_t* root) {
  QTREELINK_t* leaves = nullptr;
  if (QTreeCollectLeaves(root, &leaves) < 0) return 1;
  const int32_t count = BsListCount(leaves);
  (void)BsListFreeAll(&leaves);  // always 0
  return std::max(count, 1);
}

int32_t CountSideLeavesIn(int32_t d, const QTREE_t* n) {
  if (Leaf(n)) return 1;
  int32_t count = CountSideLeavesIn(d, n->children[Mod4(d + 3)]);
  if (IsSplitAlong(d, n)) count += CountSideLeavesIn(d, n->children[Mod4(d + 2)]);
  return count;
}

// Number of leaves across side d of the leaf (as QTreeCountNeighbourLeaves).
int32_t LeavesAcross(int32_t d, const QTREE_t* leaf) {
  // No neighbour gives 0, which the conformity test treats like a single leaf.
  const QTREE_t* n = QTreeFindNeighbour(d, leaf);
  return n != nullptr ? CountSideLeavesIn(d, n) : 0;
}

// Cell box of a node.
struct CellBox {
  double minX, minY, maxX, maxY;
};

CellBox CellOf(const QTREE_t* n) {
  return {n->centre.x - n->left, n->centre.y - n->bottom, n->centre.x + n->right, n->centre.y + n->top};
}

// Place of a child in its parent's visiting order.
uint8_t VisitPosition(const QTREE_t* child) {
  const QTREE_t* p = child->parent;
  if (IsFourWay(p)) return static_cast<uint8_t>(std::find(p->children, p->children + 4, child) - p->children);
  return SplitInX(p) ? (child == p->children[0] ? 0 : 1) : (child == p->children[1] ? 0 : 1);
}

int32_t Depth(const QTREE_t* n) {
  int32_t depth = 0;
  for (; n->parent != nullptr; n = n->parent) ++depth;
  return depth;
}

// Whether a comes before b in the collection order (a node before the
// nodes below it). A split never changes the order of existing nodes.
struct CollectedBefore {
  // The deeper node is first raised to the depth of the other; if they meet, one lies below the
  // other. Otherwise both climb until they share a parent, whose visiting order decides. Both
  // nodes must belong to the same tree, or the climb would run past the root.
  bool operator()(const QTREE_t* a, const QTREE_t* b) const {
    if (a == b) return false;
    const int32_t da = Depth(a), db = Depth(b);
    for (int32_t d = da; d > db; --d) a = a->parent;
    for (int32_t d = db; d > da; --d) b = b->parent;
    if (a == b) return da < db;  // one lies below the other
    while (a->parent != b->parent) {
      a = a->parent;
      b = b->parent;
    }
    return VisitPosition(a) < VisitPosition(b);
  }
};

// QTreeMakeConforming's passes without the examinations that cannot split.
//
// Each pass takes every leaf in collection order, then the halves split
// off in that pass in the order they were made. Whether a leaf conforms
// depends only on the leaves beside it, so a leaf found conforming stays so
// until a leaf touching it is split. Only the leaves that may have changed
// are examined, each at the place the full pass gives it, so the same
// leaves are split the same way in the same order (facemesh_bench: the
// bicubic patch at 0.001 needs about a hundred passes).
class Conformer {
 public:
  explicit Conformer(QTREE_t* root) : root_(root) {
    const CellBox box = CellOf(root);
    // Neighbouring cells reach a common edge through different halvings, so their edges can differ
    // by rounding. The tolerance follows the size of the coordinates as well as that of the cell:
    // a root from 1000 to 1002 in x, with smaller y values, has scale 1002 and a slack of about
    // 1e-6.
    const double scale = std::max({std::fabs(box.minX), std::fabs(box.maxX), std::fabs(box.minY), std::fabs(box.maxY),
                                   box.maxX - box.minX, box.maxY - box.minY});
    slack_ = 1e-9 * scale;
  }

  int32_t Run() {
    // First pass: every leaf, in collection order.
    CollectInOrder(root_);
    // Passes count from 1, so the zeros in a fresh Seen entry never match the current pass.
    for (pass_ = 1;; ++pass_) {
      bool splitAny = false;
      ERR_PASS(RunPass(&splitAny));
      if (!splitAny) return 0;
      // next_ is ordered by address and serves only to drop duplicates. Sorting restores the
      // collection order, so the result does not depend on where nodes were allocated.
      order_.assign(next_.begin(), next_.end());
      std::sort(order_.begin(), order_.end(), CollectedBefore());
      next_.clear();
    }
  }

 private:
  struct Seen {
    int32_t born = 0;      // pass that made the leaf (0: before the first)
    int32_t examined = 0;  // pass of its last examination
  };

  void CollectInOrder(QTREE_t* n) {
    if (Leaf(n)) {
      order_.push_back(n);
      return;
    }
    QTREE_t* kids[4];
    const int32_t count = VisitChildren(n, kids);
    for (int32_t i = 0; i < count; ++i) CollectInOrder(kids[i]);
  }

  int32_t RunPass(bool* splitAny) {
    // Leaves there at the start of the pass: those listed for it merged with
    // those that a split in front of them made doubtful.
    size_t next = 0;
    late_.clear();
    inFirstRun_ = true;
    cursor_ = nullptr;
    while (next < order_.size() || !late_.empty()) {
      QTREE_t* leaf = nullptr;
      // When both sources offer the same leaf, order_ goes first and the copy in late_ is dropped
      // by the examined check below.
      if (late_.empty() || (next < order_.size() && !CollectedBefore()(*late_.begin(), order_[next]))) {
        leaf = order_[next++];
      } else {
        leaf = *late_.begin();
        late_.erase(late_.begin());
      }
      // The cursor is set before Examine because MarkTouching compares other leaves with it while
      // this one is being split.
      cursor_ = leaf;
      if (seen_[leaf].examined == pass_) continue;  // listed twice
      ERR_PASS(Examine(leaf, splitAny));
    }
    // From here on each leaf from before the pass has had its turn, so one that becomes doubtful
    // waits for the next pass. The loop below goes by index because Examine can append to made_
    // and move its storage.
    inFirstRun_ = false;
    // Then the halves made in this pass, each examined once.
    for (size_t k = 0; k < made_.size(); ++k) ERR_PASS(Examine(made_[k], splitAny));
    made_.clear();
    return 0;
  }

  // Two or more leaves across a side mean that their corners fall inside that side. Trouble on
  // south or north calls for a cut in x, on east or west for a cut in y, and on both for four
  // quarters. One cut may not be enough: four leaves across the south side can leave two for each
  // half, which is why the new halves are examined as well.
  int32_t Examine(QTREE_t* leaf, bool* splitAny) {
    seen_[leaf].examined = pass_;
    const bool sn = LeavesAcross(QTREE_SOUTH, leaf) < 2 && LeavesAcross(QTREE_NORTH, leaf) < 2;
    const bool ew = LeavesAcross(QTREE_EAST, leaf) < 2 && LeavesAcross(QTREE_WEST, leaf) < 2;
    if (sn && ew) return 0;
    if (sn) {
      ERR_PASS(SplitY(leaf, SplitAt::Middle));
    } else if (ew) {
      ERR_PASS(SplitX(leaf, SplitAt::Middle));
    } else {
      ERR_PASS(SplitFourMiddle(leaf));
    }
    *splitAny = true;
    QTREE_t* kids[4];
    const int32_t count = VisitChildren(leaf, kids);
    for (int32_t i = 0; i < count; ++i) {
      seen_[kids[i]].born = pass_;
      made_.push_back(kids[i]);
    }
    // Leaves touching the cell lie in the smallest node around it with room.
    const CellBox box = CellOf(leaf);
    // A cell never holds its own box with a margin, so the climb reaches at least the parent. It
    // ends at the root when the split cell touches the outer border.
    QTREE_t* from = leaf;
    while (from->parent != nullptr && !Holds(CellOf(from), box)) from = from->parent;
    MarkTouching(from, box);
    return 0;
  }

  // The margin is twice the slack used by MarkTouching, so a cell outside the outer one cannot
  // still count as touching the box, even with rounding at the shared edge.
  bool Holds(const CellBox& outer, const CellBox& box) const {
    return outer.minX < box.minX - 2 * slack_ && outer.minY < box.minY - 2 * slack_ &&
           outer.maxX > box.maxX + 2 * slack_ && outer.maxY > box.maxY + 2 * slack_;
  }

  // Every leaf whose cell touches the box (a split cell) may have stopped
  // conforming: it is examined where the pass has not yet come, else in the
  // next pass. Halves not yet examined in this pass need nothing.
  void MarkTouching(QTREE_t* n, const CellBox& box) {
    const CellBox c = CellOf(n);
    // A cell farther away than the slack is dropped with everything below it. Cells that meet the
    // box only at a corner are kept; they cost an examination but are not split for it.
    if (c.minX > box.maxX + slack_ || c.maxX < box.minX - slack_ || c.minY > box.maxY + slack_ ||
        c.maxY < box.minY - slack_)
      return;
    if (!Leaf(n)) {
      QTREE_t* kids[4];
      const int32_t count = VisitChildren(n, kids);
      for (int32_t i = 0; i < count; ++i) MarkTouching(kids[i], box);
      return;
    }
    const Seen& seen = seen_[n];
    // A leaf already examined gets its second look in the next pass. This test comes before the
    // one for new halves, because a half made in this pass may have been examined too.
    if (seen.examined == pass_) {
      next_.insert(n);
    } else if (seen.born == pass_) {
      // waiting among the halves of this pass
    } else if (inFirstRun_) {
      // A leaf after the cursor still gets its turn in this pass. One before the cursor was passed
      // over as conforming, so it has to wait, just as it would if every leaf were visited.
      if (cursor_ == nullptr || CollectedBefore()(cursor_, n)) {
        late_.insert(n);
      } else {
        next_.insert(n);
      }
    } else {
      next_.insert(n);
    }
  }

  QTREE_t* root_;
  double slack_ = 0;
  int32_t pass_ = 0;
  bool inFirstRun_ = false;
  const QTREE_t* cursor_ = nullptr;  // the last leaf taken from the start of the pass
  std::vector<QTREE_t*> order_;
  // Doubtful leaves ahead of the cursor. The set stays correctly ordered while the tree grows,
  // because splits do not reorder existing nodes.
  std::set<QTREE_t*, CollectedBefore> late_;
  std::vector<QTREE_t*> made_;
  std::set<QTREE_t*> next_;
  std::unordered_map<const QTREE_t*, Seen> seen_;
};

}  // namespace

int32_t QTreeIsLeaf(const QTREE_t* node) { return node != nullptr && Leaf(node) ? 1 : 0; }

int32_t QTreeIsSplitX(const QTREE_t* node) { return node != nullptr && SplitInX(node) ? 1 : 0; }

int32_t QTreeIsSplitY(const QTREE_t* node) { return node != nullptr && SplitInY(node) ? 1 : 0; }

QTREE_t* QTreeGetChild(const QTREE_t* node, int32_t i) { return node != nullptr ? node->children[Mod4(i)] : nullptr; }

int32_t QTreeGetCorner(int32_t i, const QTREE_t* node, POINT3_t* point) {
  if (node == nullptr || point == nullptr) ERR_RETURN(-2);
  const int32_t c = Mod4(i);
  // Corners run round the cell from the south-west: corner 2, for example, is centre.x + right and
  // centre.y + top.
  point->x = (c == 1 || c == 2) ? node->centre.x + node->right : node->centre.x - node->left;
  point->y = (c >= 2) ? node->centre.y + node->top : node->centre.y - node->bottom;
  point->z = 0.0;
  return 0;
}

int32_t QTreeCheckRoot(const QTREE_t* node) {
  if (node == nullptr || node->parent != nullptr) ERR_RETURN(-2);
  return 0;
}

// The result covers the whole of side d of the node and may be an inner node, which callers then
// descend. Null means that the side lies on the root's edge or that the cell across is a larger
// leaf.
QTREE_t* QTreeFindNeighbour(int32_t d, const QTREE_t* node) {
  d = Mod4(d);
  if (node == nullptr || node->parent == nullptr) return nullptr;
  const QTREE_t* p = node->parent;
  // If the parent is cut across side d, the neighbour may be a sibling. For d = 0, child 2
  // (north-east) has child 1 below it, and child 3 has child 0.
  if (IsSplitAcross(d, p)) {
    if (node == p->children[Mod4(d + 2)]) return p->children[Mod4(d + 1)];
    if (node == p->children[Mod4(d + 3)]) return p->children[d];
  }
  QTREE_t* n = QTreeFindNeighbour(d, p);
  if (n == nullptr) return nullptr;
  // The parent is not divided along this side, so the node covers all of it and shares the
  // parent's neighbour.
  if (!IsSplitAlong(d, p)) return n;
  // The node covers only half of the parent's side, so the descent looks for the matching half.
  // Cells cut only parallel to the side are entered through the child nearest to it, until one is
  // split along the side. Reaching a leaf first means the cell across is larger than the node.
  while (!Leaf(n)) {
    if (IsSplitAlong(d, n)) {
      if (node == p->children[d]) return n->children[Mod4(d + 3)];
      if (node == p->children[Mod4(d + 1)]) return n->children[Mod4(d + 2)];
      return nullptr;
    }
    n = n->children[Mod4(d + 2)];
  }
  return nullptr;
}

// Adds to *count without clearing it, which the recursion relies on; the first caller must set it
// to 0, as QTreeCountNeighbourLeaves does.
int32_t QTreeCountSideLeaves(int32_t d, const QTREE_t* node, int32_t* count) {
  if (node == nullptr || count == nullptr) ERR_RETURN(-2);
  d = Mod4(d);
  if (Leaf(node)) {
    ++*count;
    return 0;
  }
  ERR_PASS(QTreeCountSideLeaves(d, node->children[Mod4(d + 3)], count));
  if (IsSplitAlong(d, node)) ERR_PASS(QTreeCountSideLeaves(d, node->children[Mod4(d + 2)], count));
  return 0;
}

// Appends in the order of SideEndsIn, so across a leaf's side d the list runs from its corner d to
// its corner d + 1.
int32_t QTreeCollectSideLeaves(int32_t d, QTREE_t* node, QTREELINK_t** list) {
  if (node == nullptr || list == nullptr) ERR_RETURN(-2);
  d = Mod4(d);
  if (Leaf(node)) {
    ERR_PASS(AppendLink(node, list));
    return 0;
  }
  ERR_PASS(QTreeCollectSideLeaves(d, node->children[Mod4(d + 3)], list));
  if (IsSplitAlong(d, node)) ERR_PASS(QTreeCollectSideLeaves(d, node->children[Mod4(d + 2)], list));
  return 0;
}

int32_t QTreeCountNeighbourLeaves(int32_t d, const QTREE_t* node, int32_t* count) {
  if (node == nullptr || count == nullptr) ERR_RETURN(-2);
  *count = 0;
  const QTREE_t* n = QTreeFindNeighbour(d, node);
  if (n != nullptr) ERR_PASS(QTreeCountSideLeaves(d, n, count));
  return 0;
}

int32_t QTreeCollectNeighbourLeaves(int32_t d, const QTREE_t* node, QTREELINK_t** list) {
  if (node == nullptr || list == nullptr) ERR_RETURN(-2);
  *list = nullptr;
  QTREE_t* n = QTreeFindNeighbour(d, node);
  if (n == nullptr) return 0;
  const int32_t status = QTreeCollectSideLeaves(d, n, list);
  if (status < 0) {
    (void)BsListFreeAll(list);  // always 0
    ERR_RETURN(status);
  }
  return 0;
}

int32_t QTreeCountNodes(const QTREE_t* root, int32_t* count) {
  if (count == nullptr) ERR_RETURN(-2);
  ERR_PASS(QTreeCheckRoot(root));
  *count = CountNodesIn(root);
  return 0;
}

// Links are added to what *list already holds, and a failure frees the whole list, so it should be
// null on entry.
int32_t QTreeCollectLeaves(QTREE_t* root, QTREELINK_t** list) {
  if (list == nullptr) ERR_RETURN(-2);
  ERR_PASS(QTreeCheckRoot(root));
  const int32_t status = CollectLeavesInto(root, list);
  if (status < 0) {
    (void)BsListFreeAll(list);  // always 0
    ERR_RETURN(status);
  }
  return 0;
}

int32_t QTreeCellContainsTrace(const QTREE_t* node, const TRACE_t* trace) {
  if (node == nullptr || trace == nullptr) return 0;
  // Only the bounding box is compared. With the slack, a box starting at -5e-7 still fits a cell
  // starting at 0.
  BOX_t box;
  TraceGetBox(trace, &box);
  POINT3_t c0, c2;
  (void)QTreeGetCorner(0, node, &c0);  // node checked above
  (void)QTreeGetCorner(2, node, &c2);
  return (box.minX > c0.x - kContainSlack && box.minY > c0.y - kContainSlack && c2.x + kContainSlack > box.maxX &&
          c2.y + kContainSlack > box.maxY)
             ? 1
             : 0;
}

int32_t QTreeLocateTrace(QTREE_t* root, const TRACE_t* trace, QTREE_t** leaf) {
  if (trace == nullptr || leaf == nullptr) ERR_RETURN(-2);
  ERR_PASS(QTreeCheckRoot(root));
  *leaf = nullptr;
  if (!QTreeCellContainsTrace(root, trace)) return 0;
  QTREE_t* n = root;
  while (!Leaf(n)) {
    QTREE_t* kids[4];
    const int32_t count = VisitChildren(n, kids);
    // Because of the slack both halves can contain a box close to the cut; the first in visiting
    // order is then taken.
    QTREE_t* next = nullptr;
    for (int32_t i = 0; i < count && next == nullptr; ++i)
      if (QTreeCellContainsTrace(kids[i], trace)) next = kids[i];
    // No child holds the whole box, as when the trace crosses a split line. That is a success with
    // a null leaf, not an error.
    if (next == nullptr) return 0;
    n = next;
  }
  *leaf = n;
  return 0;
}

int32_t QTreeLocateTraces(QTREE_t* root, const TRACELISTNODE_t* traces, QTREELINK_t** list) {
  if (traces == nullptr || list == nullptr) ERR_RETURN(-2);
  ERR_PASS(QTreeCheckRoot(root));
  const TRACELISTNODE_t* t = traces;
  do {
    QTREE_t* leaf = nullptr;
    ERR_PASS(QTreeLocateTrace(root, t->trace, &leaf));
    // A leaf that holds two traces is listed twice, and a trace without a leaf adds nothing.
    if (leaf != nullptr) ERR_PASS(AppendLink(leaf, list));
    t = BsListNext(t);
  } while (t != traces);
  return 0;
}

int32_t QTreeRefineForTrace(QTREE_t* leaf, const TRACE_t* trace) {
  if (leaf == nullptr || trace == nullptr || !QTreeIsLeaf(leaf)) ERR_RETURN(-2);
  BOX_t box;
  TraceGetBox(trace, &box);
  const double x = leaf->centre.x, y = leaf->centre.y;
  // True when the split line misses the trace's box, so that a cut there leaves the box whole in
  // one half.
  bool fx = box.minX > x || x > box.maxX;
  bool fy = box.minY > y || y > box.maxY;
  if (std::min(leaf->left, leaf->right) < kSmallestExtent) fx = false;
  if (std::min(leaf->bottom, leaf->top) < kSmallestExtent) fy = false;
  bool inX = fx && !fy;
  // When both cuts would separate the box, or neither would, the neighbours decide: more leaves
  // across south and north than across west and east favour a cut in x. Equal counts give a cut in
  // y.
  if (fx == fy) {
    int32_t counts[4] = {};
    for (int32_t d = 0; d < 4; ++d) ERR_PASS(QTreeCountNeighbourLeaves(d, leaf, &counts[d]));
    inX = counts[QTREE_SOUTH] + counts[QTREE_NORTH] > counts[QTREE_WEST] + counts[QTREE_EAST];
  }
  if (inX) {
    ERR_PASS(SplitX(leaf, SplitAt::Point));
  } else {
    ERR_PASS(SplitY(leaf, SplitAt::Point));
  }
  // The split lines pass through the box in both directions, or the cell is too small to go on, so
  // this last split ends the recursion.
  if (!fx && !fy) return 0;
  // The half that holds the box is refined further. Take a cell with left and right 8 about x = 0,
  // and a box from 1 to 2 in x that straddles the centre in y. The first cut leads to the east
  // half, centred at 4, and the next to its west half, centred at 2. There the line x = 2 touches
  // the box, so fx is false and one more split finishes.
  QTREE_t* half = inX ? leaf->children[x > box.maxX ? 0 : 1] : leaf->children[y > box.maxY ? 0 : 2];
  ERR_PASS(QTreeRefineForTrace(half, trace));
  return 0;
}

int32_t QTreeRefineForTraces(QTREE_t* root, const TRACELISTNODE_t* traces) {
  if (traces == nullptr) ERR_RETURN(-2);
  ERR_PASS(QTreeCheckRoot(root));
  const TRACELISTNODE_t* t = traces;
  do {
    QTREE_t* leaf = nullptr;
    // The leaf is looked up anew for each trace, since refining for an earlier one may have split
    // it. A trace that no single leaf contains is passed over.
    ERR_PASS(QTreeLocateTrace(root, t->trace, &leaf));
    double area = 0.0;
    // A trace whose area cannot be computed is not treated as tiny and is still refined for.
    const bool tiny = leaf != nullptr && TraceArea(t->trace, &area) >= 0 && area < kSmallLoopArea;
    if (leaf != nullptr && !tiny) ERR_PASS(QTreeRefineForTrace(leaf, t->trace));
    t = BsListNext(t);
  } while (t != traces);
  return 0;
}

int32_t QTreeLeafConformsSN(const QTREE_t* node) {
  if (!QTreeIsLeaf(node)) return 0;
  int32_t south = 0, north = 0;
  // A failed count is answered as not conforming.
  if (QTreeCountNeighbourLeaves(QTREE_SOUTH, node, &south) < 0) return 0;
  if (QTreeCountNeighbourLeaves(QTREE_NORTH, node, &north) < 0) return 0;
  return (south < 2 && north < 2) ? 1 : 0;
}

int32_t QTreeLeafConformsEW(const QTREE_t* node) {
  if (!QTreeIsLeaf(node)) return 0;
  int32_t east = 0, west = 0;
  if (QTreeCountNeighbourLeaves(QTREE_EAST, node, &east) < 0) return 0;
  if (QTreeCountNeighbourLeaves(QTREE_WEST, node, &west) < 0) return 0;
  return (east < 2 && west < 2) ? 1 : 0;
}

int32_t QTreeMakeConforming(QTREE_t* root) {
  ERR_PASS(QTreeCheckRoot(root));
  Conformer conformer(root);
  // The tree is changed in place, and splits made before a failure remain.
  ERR_PASS(conformer.Run());
  return 0;
}

int32_t QTreeNumberCorners(QTREE_t* root, int32_t* vertexCount, ARRAY_t** uv) {
  if (vertexCount == nullptr || uv == nullptr) ERR_RETURN(-2);
  ERR_PASS(QTreeCheckRoot(root));
  // Starting room for one vertex per leaf, two doubles each. Vertex k has its x at index 2k and
  // its y at 2k + 1.
  const int32_t room = 2 * CountLeaves(root);
  ARRAY_t* array = nullptr;
  ERR_PASS(ArrayCreate(sizeof(double), room, room, &array));
  const int32_t status = NumberCorners(root, vertexCount, [array](const POINT3_t& p) {
    const int32_t s = ArrayAppend(&p.x, array);
    return s < 0 ? s : ArrayAppend(&p.y, array);
  });
  if (status < 0) {
    ArrayFree(array);
    ERR_RETURN(status);
  }
  *uv = array;
  return 0;
}

int32_t QTreeNumberCornersPoints(QTREE_t* root, int32_t* vertexCount, ARRAY_t** points) {
  if (vertexCount == nullptr || points == nullptr) ERR_RETURN(-2);
  ERR_PASS(QTreeCheckRoot(root));
  const int32_t room = CountLeaves(root);
  ARRAY_t* array = nullptr;
  ERR_PASS(ArrayCreate(sizeof(POINT3_t), room, room, &array));
  const int32_t status =
      NumberCorners(root, vertexCount, [array](const POINT3_t& p) { return ArrayAppend(&p, array); });
  if (status < 0) {
    ArrayFree(array);
    ERR_RETURN(status);
  }
  *points = array;
  return 0;
}

int32_t QTreeLeafGetSideMidpoints(const QTREE_t* leaf, int32_t* mask, int32_t midIds[4]) {
  if (leaf == nullptr || mask == nullptr || midIds == nullptr) ERR_RETURN(-2);
  *mask = 0;
  for (int32_t d = 0; d < 4; ++d) {
    midIds[d] = -1;
    const SideEnds across = EndsAcross(d, leaf);
    // Two leaves across meet at a corner inside this side. For d = 0 that is corner 2, the
    // north-east one, of the western leaf. Its id is -1 unless the corners have been numbered
    // before.
    if (across.count == 2) {
      *mask |= 1 << d;
      midIds[d] = across.first->cornerIds[Mod4(d + 2)];
    }
    // The triangle templates know one midpoint per side, so a side with three or more leaves
    // across is refused.
    if (across.count > 2) ERR_RETURN(-2);
  }
  return 0;
}

int32_t QTreeLeafGetSideMidpoint(int32_t d, const QTREE_t* leaf, int32_t* id) {
  if (leaf == nullptr || id == nullptr) ERR_RETURN(-2);
  const SideEnds across = EndsAcross(Mod4(d), leaf);
  // Here a side without a midpoint is an error, whereas QTreeLeafGetSideMidpoints reports it as
  // -1.
  if (across.count != 2) ERR_RETURN(-2);
  *id = across.first->cornerIds[Mod4(d + 2)];
  return 0;
}

int32_t QTreeLeafGetOpenSides(const QTREE_t* node, int32_t* mask) {
  if (node == nullptr || mask == nullptr) return 0;
  // A side is open when no neighbour node is found, which is also the case beside a larger leaf.
  // When no side is open, mask is left untouched.
  int32_t open = 0;
  for (int32_t d = 0; d < 4; ++d)
    if (QTreeFindNeighbour(d, node) == nullptr) open |= 1 << d;
  if (open == 0) return 0;
  *mask = open;
  return 1;
}

int32_t QTreeLeafTriangles(const QTREE_t* leaf, int32_t* triangleCount, ARRAY_t* indices) {
  if (leaf == nullptr || triangleCount == nullptr || indices == nullptr || !QTreeIsLeaf(leaf)) ERR_RETURN(-2);
  int32_t mask = 0;
  int32_t m[4];
  ERR_PASS(QTreeLeafGetSideMidpoints(leaf, &mask, m));
  // Ids 0..3 name the corners, 4..7 the side midpoints.
  static const char* const kTemplates[16] = {
      "012 230",         "043 342 241",         "150 053 352",         "043 534 415 352",
      "261 160 063",     "063 604 426 241",     "150 605 526 063",     "063 604 456 415 526",
      "372 271 170",     "372 427 704 241",     "170 715 537 352",     "352 537 745 704 415",
      "261 716 637 170", "241 426 674 637 704", "170 715 567 526 637", "704 674 637 415 456 526",
  };
  const int32_t ids[8] = {
      leaf->cornerIds[0], leaf->cornerIds[1], leaf->cornerIds[2], leaf->cornerIds[3], m[0], m[1], m[2], m[3]};
  int32_t count = 0;
  // Mask 1, a midpoint on the south side only, picks 043 342 241: three triangles that meet at the
  // midpoint. Each bit set in the mask adds one triangle to the two of a plain cell.
  for (const char* t = kTemplates[mask]; *t != '\0'; ++t) {
    if (*t == ' ') continue;
    ERR_PASS(ArrayAppend(&ids[*t - '0'], indices));
    // Adds to the caller's count, so that QTreeTriangulateLeaves gets a total over all leaves.
    if (++count % 3 == 0) ++*triangleCount;
  }
  return 0;
}

int32_t QTreeTriangulateLeaves(QTREE_t* root, int32_t* triangleCount, ARRAY_t** indices) {
  if (triangleCount == nullptr || indices == nullptr) ERR_RETURN(-2);
  int32_t nodes = 0;
  ERR_PASS(QTreeCountNodes(root, &nodes));
  QTREELINK_t* leaves = nullptr;
  ERR_PASS(QTreeCollectLeaves(root, &leaves));
  ARRAY_t* array = nullptr;
  // A plain leaf needs 6 indices and there are no more leaves than nodes. If the array cannot be
  // made, the loop below is skipped and the list is still freed.
  int32_t status = ArrayCreate(sizeof(int32_t), 6 * nodes, nodes, &array);
  int32_t total = 0;
  for (QTREELINK_t* l = leaves; l != nullptr && status >= 0;) {
    status = QTreeLeafTriangles(l->node, &total, array);
    l = BsListNext(l) == leaves ? nullptr : BsListNext(l);
  }
  (void)BsListFreeAll(&leaves);  // always 0
  if (status < 0) {
    ArrayFree(array);
    ERR_RETURN(status);
  }
  *triangleCount = total;
  *indices = array;
  return 0;
}

void QTreeFree(QTREE_t** root) {
  if (root == nullptr || *root == nullptr) return;
  QTREE_t* n = *root;
  QTREE_t* kids[4];
  // The distinct children are gathered while n still exists. Freeing slot by slot would release
  // each half of a two-way split twice. A parent of *root is not updated, so this is meant for
  // whole trees.
  const int32_t count = VisitChildren(n, kids);
  for (int32_t i = 0; i < count; ++i) QTreeFree(&kids[i]);
  free(n);
  *root = nullptr;
}
