/*
 * Builds quadtrees by hand, runs the numbering, conforming, neighbour, refinement and
 * triangulation calls on them, and checks the outcome as plane geometry. Trees begin as one zeroed
 * node and are refined with Split. Corners must be numbered before triangles are made, because the
 * triangles refer to corners by id. Meshes are judged by signed areas and by pairing directed
 * edges, so a crack between cells shows up without knowing the expected triangles. A slow
 * reference version of the conforming pass is compared with the real one node by node.
 */
#include "qtree.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <map>
#include <random>
#include <utility>
#include <vector>

#include "array.h"
#include "trace_fixture.h"

namespace {

// The extents left, right, bottom and top are distances from the centre, not coordinates:
// MakeRoot(0, 4, 0, 4) gives centre (2, 2) and 2 for all four. The zeroed allocation leaves the
// parent and the children null.
QTREE_t* MakeRoot(double u0, double u1, double v0, double v1) {
  auto* n = static_cast<QTREE_t*>(calloc(1, sizeof(QTREE_t)));
  n->centre = {(u0 + u1) / 2, (v0 + v1) / 2, 0};
  n->left = n->right = (u1 - u0) / 2;
  n->bottom = n->top = (v1 - v0) / 2;
  // Zero is a valid corner id, as the single-leaf test shows, so the zeroed memory cannot stand
  // for a corner without a number.
  for (int32_t& id : n->cornerIds) id = -1;
  return n;
}

// Sets the link up to the parent only; the caller must store the result in the parent's children,
// in two slots if the cell spans both.
QTREE_t* Child(QTREE_t* parent, double u0, double u1, double v0, double v1) {
  QTREE_t* n = MakeRoot(u0, u1, v0, v1);
  n->parent = parent;
  return n;
}

// Splits a leaf at its middle: 'x', 'y' or '4'.
void Split(QTREE_t* n, char kind) {
  // Corners 0 and 2 are diagonal opposites, low u and low v against high u and high v, so together
  // they give the whole extent of the cell.
  POINT3_t c0, c2;
  ASSERT_EQ(QTreeGetCorner(0, n, &c0), 0);
  ASSERT_EQ(QTreeGetCorner(2, n, &c2), 0);
  const double um = n->centre.x, vm = n->centre.y;
  // The four slots run counter-clockwise from the south-west. A two-way split still fills all
  // four, with the same node in two of them: here west takes 0 and 3, east takes 1 and 2.
  if (kind == 'x') {
    n->children[0] = n->children[3] = Child(n, c0.x, um, c0.y, c2.y);
    n->children[1] = n->children[2] = Child(n, um, c2.x, c0.y, c2.y);
  } else if (kind == 'y') {
    // South takes slots 0 and 1, north takes 2 and 3, so a slot number still tells which quadrant
    // is covered.
    n->children[0] = n->children[1] = Child(n, c0.x, c2.x, c0.y, vm);
    n->children[2] = n->children[3] = Child(n, c0.x, c2.x, vm, c2.y);
  } else {
    n->children[0] = Child(n, c0.x, um, c0.y, vm);
    n->children[1] = Child(n, um, c2.x, c0.y, vm);
    n->children[2] = Child(n, um, c2.x, vm, c2.y);
    n->children[3] = Child(n, c0.x, um, vm, c2.y);
  }
}

// Copies the leaves into a vector in list order. The nodes still belong to the tree, so the list
// can be released here and the tree split while the vector is in use.
std::vector<QTREE_t*> Leaves(QTREE_t* root) {
  QTREELINK_t* list = nullptr;
  // The ASSERT macros return without a value and so cannot stand in a function that returns one;
  // hence EXPECT here and in NumberAndTriangulate.
  EXPECT_EQ(QTreeCollectLeaves(root, &list), 0);
  std::vector<QTREE_t*> out;
  for (QTREELINK_t* l = list; l != nullptr;) {
    out.push_back(l->node);
    // The list is circular: the last link leads back to the head, so reaching the head again ends
    // the walk.
    l = BsListNext(l) == list ? nullptr : BsListNext(l);
  }
  BsListFreeAll(&list);
  return out;
}

// Copies the elements, so the array may be freed afterwards. The caller must know that it holds
// 32-bit integers, as nothing here checks the element size.
std::vector<int32_t> Ints(const ARRAY_t* a) {
  const auto* p = static_cast<const int32_t*>(a->data);
  return {p, p + a->count};
}

struct Mesh2D {
  // Two numbers per corner: corner i has its u at 2 * i and its v at 2 * i + 1.
  std::vector<double> uv;
  // Three corner ids per triangle, in winding order.
  std::vector<int32_t> tri;
};

// Works on the whole tree and returns copies, so both arrays are freed before it ends. The counts
// are checked against the array lengths first: two doubles per corner, three ids per triangle.
Mesh2D NumberAndTriangulate(QTREE_t* root) {
  Mesh2D m;
  int32_t count = 0, triangles = 0;
  ARRAY_t* uv = nullptr;
  ARRAY_t* ids = nullptr;
  EXPECT_EQ(QTreeNumberCorners(root, &count, &uv), 0);
  EXPECT_EQ(QTreeTriangulateLeaves(root, &triangles, &ids), 0);
  EXPECT_EQ(uv->count, 2 * count);
  EXPECT_EQ(ids->count, 3 * triangles);
  const auto* d = static_cast<const double*>(uv->data);
  m.uv.assign(d, d + uv->count);
  m.tri = Ints(ids);
  ArrayFree(uv);
  ArrayFree(ids);
  return m;
}

// Half the cross product of b - a and c - a, positive when a, b, c run counter-clockwise. For
// (0,0), (1,0), (1,1) it is 0.5 * (1 * 1 - 0 * 1) = 0.5.
double SignedArea(const Mesh2D& m, int32_t t) {
  const int32_t a = m.tri[3 * t], b = m.tri[3 * t + 1], c = m.tri[3 * t + 2];
  const double ax = m.uv[2 * a], ay = m.uv[2 * a + 1];
  return 0.5 * ((m.uv[2 * b] - ax) * (m.uv[2 * c + 1] - ay) - (m.uv[2 * b + 1] - ay) * (m.uv[2 * c] - ax));
}

// Every triangle counter-clockwise, areas summing to the domain, and every
// inner edge used once in each direction (no cracks, no overlaps).
void ExpectWatertight(const Mesh2D& m, double domainArea) {
  double total = 0;
  // Counts each edge by direction, so a to b and b to a are different keys.
  std::map<std::pair<int32_t, int32_t>, int32_t> edges;
  for (size_t t = 0; t < m.tri.size() / 3; ++t) {
    const double a = SignedArea(m, static_cast<int32_t>(t));
    EXPECT_GT(a, 0) << "triangle " << t;
    total += a;
    // Triangles 0,1,2 and 2,3,0 give 2 to 0 from the first and 0 to 2 from the second: the shared
    // diagonal appears once in each direction.
    for (int32_t k = 0; k < 3; ++k) ++edges[{m.tri[3 * t + k], m.tri[3 * t + (k + 1) % 3]}];
  }
  EXPECT_NEAR(total, domainArea, 1e-12);
  for (const auto& [e, n] : edges) {
    // A count of two would mean two triangles lying on the same side of one edge.
    EXPECT_EQ(n, 1);
    if (edges.count({e.second, e.first}) != 0) continue;
    // A one-way edge lies on the domain border.
    const double u0 = m.uv[2 * e.first], v0 = m.uv[2 * e.first + 1];
    const double u1 = m.uv[2 * e.second], v1 = m.uv[2 * e.second + 1];
    // Exact comparison with 0 and 1 ties this check to the unit square. If a corner of one cell
    // sat in the middle of its neighbour's side, the long edge and its two halves would have no
    // partners and would fail here, being inside the domain.
    const bool onBorder = (u0 == u1 && (u0 == 0 || u0 == 1)) || (v0 == v1 && (v0 == 0 || v0 == 1));
    EXPECT_TRUE(onBorder) << "open edge (" << u0 << "," << v0 << ")-(" << u1 << "," << v1 << ")";
  }
}

TEST(QTree, SingleLeafRootNumbersCornersInOrderAndGivesTwoTriangles) {
  QTREE_t* root = MakeRoot(0, 1, 0, 1);
  // Sides count 0 south, 1 east, 2 north, 3 west. A root has nothing across any of them.
  for (int32_t d = 0; d < 4; ++d) EXPECT_EQ(QTreeFindNeighbour(d, root), nullptr);
  const Mesh2D m = NumberAndTriangulate(root);
  EXPECT_EQ(m.uv, (std::vector<double>{0, 0, 1, 0, 1, 1, 0, 1}));
  EXPECT_EQ(m.tri, (std::vector<int32_t>{0, 1, 2, 2, 3, 0}));
  int32_t mask = 0;
  EXPECT_EQ(QTreeLeafGetOpenSides(root, &mask), 1);
  // 15 = 1 + 2 + 4 + 8, one bit for each of the four open sides.
  EXPECT_EQ(mask, 15);
  QTreeFree(&root);
  EXPECT_EQ(root, nullptr);
}

TEST(QTree, RootSplitInXSharesTheMiddleLine) {
  QTREE_t* root = MakeRoot(0, 1, 0, 1);
  Split(root, 'x');
  EXPECT_TRUE(QTreeIsSplitX(root));
  EXPECT_FALSE(QTreeIsSplitY(root));
  EXPECT_EQ(QTreeFindNeighbour(QTREE_EAST, root->children[0]), root->children[1]);
  EXPECT_EQ(QTreeFindNeighbour(QTREE_WEST, root->children[1]), root->children[0]);
  EXPECT_EQ(QTreeFindNeighbour(QTREE_NORTH, root->children[0]), nullptr);
  ASSERT_EQ(QTreeMakeConforming(root), 0);
  int32_t nodes = 0;
  ASSERT_EQ(QTreeCountNodes(root, &nodes), 0);
  // The root and two halves make three, although four child slots are filled: a node held in two
  // slots counts once.
  EXPECT_EQ(nodes, 3);
  const Mesh2D m = NumberAndTriangulate(root);
  // Six corners with two coordinates make 12 numbers, since the halves share the two corners on
  // the middle line. Below, two leaves with two triangles of three ids also make 12.
  EXPECT_EQ(m.uv.size(), 12u);
  EXPECT_EQ(m.tri.size(), 12u);
  ExpectWatertight(m, 1.0);
  QTreeFree(&root);
}

TEST(QTree, LargerLeafSeesTwoAcrossAndIsSplitByConforming) {
  QTREE_t* root = MakeRoot(0, 1, 0, 1);
  Split(root, 'x');
  Split(root->children[1], 'y');  // east half: two cells beside the west half
  QTREE_t* west = root->children[0];
  QTREE_t* southEast = root->children[1]->children[0];
  // The relation is not symmetric: from the small cell the taller west leaf is not reported, while
  // from the west leaf both small cells are.
  EXPECT_EQ(QTreeFindNeighbour(QTREE_WEST, southEast), nullptr);
  // Starting at -1 shows that the call writes the zero itself.
  int32_t count = -1;
  ASSERT_EQ(QTreeCountNeighbourLeaves(QTREE_WEST, southEast, &count), 0);
  EXPECT_EQ(count, 0);
  ASSERT_EQ(QTreeCountNeighbourLeaves(QTREE_EAST, west, &count), 0);
  EXPECT_EQ(count, 2);
  QTREELINK_t* list = nullptr;
  ASSERT_EQ(QTreeCollectNeighbourLeaves(QTREE_EAST, west, &list), 0);
  ASSERT_EQ(BsListCount(list), 2);
  EXPECT_EQ(list->node, southEast);  // south to north across an east side
  BsListFreeAll(&list);
  // Two cells across the east side put a corner in the middle of it, which a split in y resolves;
  // the south and north sides are the root's border, so nothing disturbs them.
  EXPECT_FALSE(QTreeLeafConformsEW(west));
  EXPECT_TRUE(QTreeLeafConformsSN(west));
  ASSERT_EQ(QTreeMakeConforming(root), 0);
  EXPECT_TRUE(QTreeIsSplitY(west));
  EXPECT_FALSE(QTreeIsSplitX(west));
  ExpectWatertight(NumberAndTriangulate(root), 1.0);
  QTreeFree(&root);
}

TEST(QTree, SeededRandomRefinementsConformAndMeshWithoutCracks) {
  for (uint32_t seed = 1; seed <= 12; ++seed) {
    SCOPED_TRACE(seed);
    // The raw output of mt19937 is fixed by the standard and is used here without a distribution,
    // so a failing seed gives the same numbers on other platforms.
    std::mt19937 rng(seed);
    QTREE_t* root = MakeRoot(0, 1, 0, 1);
    for (int32_t step = 0; step < 25; ++step) {
      // Collected anew at each step, because the node split in the previous step is no longer a
      // leaf.
      std::vector<QTREE_t*> leaves = Leaves(root);
      QTREE_t* leaf = leaves[rng() % leaves.size()];
      Split(leaf, "xy4"[rng() % 3]);
    }
    ASSERT_EQ(QTreeMakeConforming(root), 0);
    const Mesh2D m = NumberAndTriangulate(root);
    for (QTREE_t* leaf : Leaves(root)) {
      int32_t mask = -1, mid[4];
      ASSERT_EQ(QTreeLeafGetSideMidpoints(leaf, &mask, mid), 0);
      EXPECT_EQ(mask, 0);
      // Adjacent leaves share whole sides; only the root's border has none.
      for (int32_t d = 0; d < 4; ++d) {
        QTREELINK_t* across = nullptr;
        ASSERT_EQ(QTreeCollectNeighbourLeaves(d, leaf, &across), 0);
        POINT3_t a, b;
        ASSERT_EQ(QTreeGetCorner(d, leaf, &a), 0);
        // Corner numbers past 3 wrap round: side 3 runs from corner 3 to corner 4, which is corner
        // 0.
        ASSERT_EQ(QTreeGetCorner(d + 1, leaf, &b), 0);
        // Even sides are south and north, where v of the starting corner decides; odd sides are
        // east and west, where u does.
        const bool border = (d % 2 == 0) ? (a.y == 0 || a.y == 1) : (a.x == 0 || a.x == 1);
        ASSERT_EQ(BsListCount(across), border ? 0 : 1) << "side " << d;
        if (!border) {
          POINT3_t na, nb;
          // The neighbour runs along the shared side in the opposite direction. For d = 1 the leaf
          // has corners 1 and 2, and the east neighbour meets them with its corners 0 (4) and 3.
          ASSERT_EQ(QTreeGetCorner(d + 3, across->node, &na), 0);
          ASSERT_EQ(QTreeGetCorner(d + 2, across->node, &nb), 0);
          ExpectPointNear(a, na, 1e-15, "side start");
          ExpectPointNear(b, nb, 1e-15, "side end");
        }
        BsListFreeAll(&across);
      }
    }
    // Two triangles of three ids per leaf, as no side has a midpoint left after conforming.
    EXPECT_EQ(m.tri.size(), 6 * Leaves(root).size());
    ExpectWatertight(m, 1.0);
    QTreeFree(&root);
  }
}

// The conforming pass as the rule reads: every leaf examined in every pass,
// halves appended to the pass, splits at the middle keeping the proportions.
void ConformByFullPasses(QTREE_t* root) {
  // Child is called with an empty extent just for the allocation, the parent link and the unset
  // corner ids; centre and extents are then filled in directly.
  auto half = [](QTREE_t* parent, double x, double y, double left, double right, double bottom, double top) {
    QTREE_t* n = Child(parent, 0, 0, 0, 0);
    n->centre = {x, y, 0};
    n->left = left;
    n->right = right;
    n->bottom = bottom;
    n->top = top;
    return n;
  };
  for (bool splitAny = true; splitAny;) {
    splitAny = false;
    std::vector<QTREE_t*> work = Leaves(root);
    // The vector grows inside the loop and may move its storage, so the loop uses an index and
    // reads the size again each time.
    for (size_t k = 0; k < work.size(); ++k) {
      QTREE_t* n = work[k];
      const int32_t sn = QTreeLeafConformsSN(n), ew = QTreeLeafConformsEW(n);
      if (sn && ew) continue;
      splitAny = true;
      const double x = n->centre.x, y = n->centre.y, l = n->left, r = n->right, b = n->bottom, t = n->top;
      // South and north fit, so the mismatch is on an east or west side and the cut goes across in
      // y. A cell centred at 0.5 with 0.5 below and above gets a lower half centred at 0.25 with
      // 0.25 each way, that is 0 to 0.5.
      if (sn) {
        n->children[0] = n->children[1] = half(n, x, y - b / 2, l, r, b / 2, t / 2);
        n->children[2] = n->children[3] = half(n, x, y + t / 2, l, r, b / 2, t / 2);
        work.insert(work.end(), {n->children[1], n->children[2]});
      } else if (ew) {
        n->children[0] = n->children[3] = half(n, x - l / 2, y, l / 2, r / 2, b, t);
        n->children[1] = n->children[2] = half(n, x + r / 2, y, l / 2, r / 2, b, t);
        // West first, then east. The order of appending decides the order of later splits in this
        // pass, and with it what those leaves see across their sides.
        work.insert(work.end(), {n->children[0], n->children[1]});
      } else {
        for (int32_t i = 0; i < 4; ++i)
          n->children[i] = half(n, (i == 1 || i == 2) ? x + r / 2 : x - l / 2, i >= 2 ? y + t / 2 : y - b / 2, l / 2,
                                r / 2, b / 2, t / 2);
        work.insert(work.end(), n->children, n->children + 4);
      }
    }
  }
}

// Shape and numbers of two trees, node by node.
void ExpectSameTree(const QTREE_t* a, const QTREE_t* b) {
  ASSERT_EQ(a == nullptr, b == nullptr);
  if (a == nullptr) return;
  ASSERT_EQ(QTreeIsSplitX(a), QTreeIsSplitX(b));
  ASSERT_EQ(QTreeIsSplitY(a), QTreeIsSplitY(b));
  // Exact equality is intended: both trees must reach the same numbers, not merely close ones.
  EXPECT_EQ(a->centre.x, b->centre.x);
  EXPECT_EQ(a->centre.y, b->centre.y);
  EXPECT_EQ(a->left, b->left);
  EXPECT_EQ(a->right, b->right);
  EXPECT_EQ(a->bottom, b->bottom);
  EXPECT_EQ(a->top, b->top);
  // Skips a slot holding the same node as the slot before it. After a split in x, slots 0 and 3
  // are equal but not adjacent, so the west half is compared twice, which costs time and changes
  // nothing. For a leaf the first call returns at once on null.
  for (int32_t i = 0; i < 4; ++i)
    if (i == 0 || a->children[i] != a->children[i - 1]) ExpectSameTree(a->children[i], b->children[i]);
}

// Splits made in one pass decide the kind of later splits, and so the corner
// ids: the conforming pass must split exactly as the full passes do.
TEST(QTree, ConformingSplitsAsTheFullPassesDo) {
  for (uint32_t seed = 1; seed <= 40; ++seed) {
    SCOPED_TRACE(seed);
    std::mt19937 rng(seed);
    QTREE_t* root = MakeRoot(0, 1, 0, 1);
    QTREE_t* reference = MakeRoot(0, 1, 0, 1);
    // The same random splits in both, deep ones first so that many passes follow.
    for (int32_t step = 0; step < 60; ++step) {
      // Both trees have had the same splits, so the same index picks the same cell in each.
      const std::vector<QTREE_t*> leaves = Leaves(root), same = Leaves(reference);
      // The first 30 steps pick among the last three leaves: with 10 leaves, index 9, 8 or 7. The
      // minimum keeps the remainder within range while there are fewer than three.
      const size_t pick = step < 30 ? leaves.size() - 1 - rng() % std::min<size_t>(leaves.size(), 3)
                                    : rng() % leaves.size();
      // Drawn once and used for both trees; a second draw could split them differently.
      const char kind = "xy4"[rng() % 3];
      Split(leaves[pick], kind);
      Split(same[pick], kind);
    }
    ASSERT_EQ(QTreeMakeConforming(root), 0);
    ConformByFullPasses(reference);
    ExpectSameTree(root, reference);
    EXPECT_EQ(NumberAndTriangulate(root).tri, NumberAndTriangulate(reference).tri);
    QTreeFree(&root);
    QTreeFree(&reference);
  }
}

// A leaf in the middle of a 4 x 4 grid whose neighbours across the sides of
// the mask are split: each template covers the cell counter-clockwise.
TEST(QTree, LeafTemplatesCoverTheCellForEveryMask) {
  for (int32_t mask = 0; mask < 16; ++mask) {
    SCOPED_TRACE(mask);
    QTREE_t* root = MakeRoot(0, 4, 0, 4);
    Split(root, '4');
    for (QTREE_t* c : root->children) Split(c, '4');
    QTREE_t* leaf = root->children[0]->children[2];  // cell [1,2] x [1,2]
    // The cut must meet the shared side at its middle: a neighbour to the east or west is split in
    // y, one to the south or north in x.
    for (int32_t d = 0; d < 4; ++d)
      if (mask & (1 << d)) Split(QTreeFindNeighbour(d, leaf), (d % 2 != 0) ? 'y' : 'x');
    int32_t count = 0;
    ARRAY_t* uvArray = nullptr;
    // The tree is deliberately not made conforming, as that would split the leaf under test.
    // Numbering comes first because the midpoints are reported as corner ids.
    ASSERT_EQ(QTreeNumberCorners(root, &count, &uvArray), 0);
    int32_t gotMask = 0, mid[4];
    ASSERT_EQ(QTreeLeafGetSideMidpoints(leaf, &gotMask, mid), 0);
    EXPECT_EQ(gotMask, mask);
    ARRAY_t* ids = nullptr;
    ASSERT_EQ(ArrayCreate(sizeof(int32_t), 8, 8, &ids), 0);
    int32_t triangles = 0;
    ASSERT_EQ(QTreeLeafTriangles(leaf, &triangles, ids), 0);
    // Two triangles for the plain cell and one more for each side with a midpoint: mask 5 gives 4,
    // mask 15 gives 6.
    EXPECT_EQ(triangles, 2 + __builtin_popcount(static_cast<unsigned>(mask)));
    Mesh2D m;
    const auto* d = static_cast<const double*>(uvArray->data);
    m.uv.assign(d, d + uvArray->count);
    m.tri = Ints(ids);
    double total = 0;
    for (int32_t t = 0; t < triangles; ++t) {
      EXPECT_GT(SignedArea(m, t), 0) << "triangle " << t;
      total += SignedArea(m, t);
    }
    EXPECT_NEAR(total, 1.0, 1e-12);
    for (int32_t s = 0; s < 4; ++s) {
      if (mid[s] < 0) continue;
      // The cell centre is (1.5, 1.5), so the midpoint of side 1 is at (2, 1.5) and that of side 0
      // at (1.5, 1). A negative id means that the side has no midpoint.
      EXPECT_DOUBLE_EQ(m.uv[2 * mid[s]], 1.5 + 0.5 * ((s == 1) - (s == 3)));
      EXPECT_DOUBLE_EQ(m.uv[2 * mid[s] + 1], 1.5 + 0.5 * ((s == 2) - (s == 0)));
    }
    ArrayFree(ids);
    ArrayFree(uvArray);
    QTreeFree(&root);
  }
}

TEST(QTree, ContainmentWidensTheCellByAMicron) {
  ScopedTraces traces;
  QTREE_t* root = MakeRoot(0, 1, 0, 1);
  // Only x varies; y stays between 0.2 and 0.6, well inside. Half a micron outside still counts as
  // inside, while 1.5 and 2 microns do not.
  struct Case {
    double x0, x1;
    int32_t inside;
  } cases[] = {{0.2, 0.8, 1}, {0.0, 1.0, 1}, {-0.5e-6, 1.0, 1}, {-1.5e-6, 0.5, 0}, {0.5, 1.0 + 2e-6, 0}};
  for (const Case& c : cases) {
    TRACE_t* t = traces.Make({{c.x0, 0.2, 0}, {c.x1, 0.2, 0}, {c.x1, 0.6, 0}, {c.x0, 0.2, 0}});
    EXPECT_EQ(QTreeCellContainsTrace(root, t), c.inside) << c.x0 << " " << c.x1;
  }
  QTreeFree(&root);
}

TEST(QTree, RefinementCutsAroundALoopAndSkipsStraddlingAndTinyLoops) {
  ScopedTraces traces;
  // The fifth point repeats the first, which closes the loop.
  auto square = [](double x0, double y0, double s) {
    return TraceFromPoints({{x0, y0, 0}, {x0 + s, y0, 0}, {x0 + s, y0 + s, 0}, {x0, y0 + s, 0}, {x0, y0, 0}});
  };
  QTREE_t* root = MakeRoot(0, 1, 0, 1);
  Split(root, '4');
  TRACELISTNODE_t* loops =
      TraceListFromTraces({square(0.05, 0.05, 0.1), square(0.4, 0.4, 0.2), square(0.7, 0.7, 1e-4)});
  ASSERT_EQ(QTreeRefineForTraces(root, loops), 0);
  // The straddling and the tiny loop leave their cells alone.
  for (int32_t c = 1; c < 4; ++c) EXPECT_TRUE(QTreeIsLeaf(root->children[c]));
  // The small loop ends in a cell of about its size, cut once through it.
  QTREE_t* leaf = nullptr;
  // No leaf holds the loop whole, since the last cut runs through it. A fresh copy is used because
  // the first one belongs to the list.
  ASSERT_EQ(QTreeLocateTrace(root, traces.Add(square(0.05, 0.05, 0.1)), &leaf), 0);
  EXPECT_EQ(leaf, nullptr);
  int32_t touching = 0;
  for (QTREE_t* l : Leaves(root)) {
    POINT3_t c0, c2;
    ASSERT_EQ(QTreeGetCorner(0, l, &c0), 0);
    ASSERT_EQ(QTreeGetCorner(2, l, &c2), 0);
    // Leaves that do not overlap the square from 0.05 to 0.15 are passed over, including those
    // that merely touch its edge.
    if (c0.x >= 0.15 || c2.x <= 0.05 || c0.y >= 0.15 || c2.y <= 0.05) continue;
    ++touching;
    // The 0.5 cell is quartered to 0.25, then halved at 0.125, which lies between 0.05 and 0.15.
    // Comparing areas accepts a cut in either direction.
    EXPECT_DOUBLE_EQ((c2.x - c0.x) * (c2.y - c0.y), 0.125 * 0.25);
  }
  EXPECT_EQ(touching, 2);
  ASSERT_EQ(QTreeLocateTrace(root, traces.Add(square(0.4, 0.4, 0.2)), &leaf), 0);
  EXPECT_EQ(leaf, nullptr);
  // Refinement cut just one quarter of the root, so its cells do not yet match their neighbours
  // and the mesh would have cracks without this step.
  ASSERT_EQ(QTreeMakeConforming(root), 0);
  ExpectWatertight(NumberAndTriangulate(root), 1.0);
  TraceListFree(&loops);
  QTreeFree(&root);
}

TEST(QTree, RootOnlyAndLeafOnlyOperationsRejectOtherNodes) {
  QTREE_t* root = MakeRoot(0, 1, 0, 1);
  Split(root, 'y');
  QTREELINK_t* list = nullptr;
  int32_t n = 0;
  ARRAY_t* a = nullptr;
  EXPECT_EQ(QTreeCollectLeaves(root->children[0], &list), -2);
  EXPECT_EQ(QTreeMakeConforming(root->children[0]), -2);
  EXPECT_EQ(QTreeNumberCorners(nullptr, &n, &a), -2);
  EXPECT_EQ(QTreeCheckRoot(root->children[2]), -2);
  // The root was split above, so it is no leaf and is refused.
  EXPECT_EQ(QTreeLeafTriangles(root, &n, a), -2);
  QTREE_t* none = nullptr;
  QTreeFree(&none);
  QTreeFree(&root);
}

}  // namespace
