/*
 * Builds trees of oriented bounding boxes over mesh triangles and finds the pairs of triangles
 * that touch between two such models. A model is begun, given items and ended; ending it computes
 * area moments per triangle, orients each box by the eigenvectors of its items' covariance,
 * partitions an index array in place and finally rewrites the boxes relative to their parents. A
 * collision query places the two root boxes relative to each other and descends both trees
 * together, testing triangles once two leaves meet. Hits go as pairs of item indexes into a
 * contact record that the caller keeps and may pass in again. Triangle positions are read from the
 * mesh whenever they are needed, so the mesh must outlive the model.
 */
#include "rapid.h"

#include <cmath>
#include <cstring>
#include <limits>
#include <utility>

#include "alloc.h"
#include "box.h"
#include "error.h"
#include "geom.h"
#include "mesh.h"
#include "ring.h"
#include "vec3.h"

namespace {

constexpr int32_t kFirstPairCapacity = 100;
// Mat3Eigen returns this number when it gives up; a converged run returns at most one less, which
// is how RapidEigenAndSort tells the two apart.
constexpr int32_t kJacobiSweeps = 50;
// Below the root a box whose decomposition took longer keeps the identity.
constexpr int32_t kChildSweepLimit = 30;

// 3x3 and vector helpers of the module; rows and columns as in MATRIX3_t.
double At(const MATRIX3_t& m, int r, int c) { return m.m[3 * r + c]; }
// Writable twin of the function above, so that an element can stand on the left of an assignment
// or be bound to a reference as in Mat3Eigen.
double& At(MATRIX3_t& m, int r, int c) { return m.m[3 * r + c]; }

MATRIX3_t Mat3Identity() { return MATRIX3_t{{1, 0, 0, 0, 1, 0, 0, 0, 1}}; }

POINT3_t Mat3GetColumn(const MATRIX3_t& m, int k) { return {At(m, 0, k), At(m, 1, k), At(m, 2, k)}; }

void Mat3SetColumn(MATRIX3_t& m, int k, const POINT3_t& v) {
  At(m, 0, k) = v.x;
  At(m, 1, k) = v.y;
  At(m, 2, k) = v.z;
}

// Exchanging two columns keeps them orthonormal but flips the sign of the determinant. PlaceBox
// and ToParentFrames rely on orthonormal columns alone, because they use the transpose as the
// inverse.
void Mat3SwapColumns(MATRIX3_t& m, int j, int k) {
  const POINT3_t column = Mat3GetColumn(m, j);
  Mat3SetColumn(m, j, Mat3GetColumn(m, k));
  Mat3SetColumn(m, k, column);
}

// transpose(m) v
POINT3_t Mat3TransposeMultiplyVector(const MATRIX3_t& m, const POINT3_t& v) {
  return {At(m, 0, 0) * v.x + At(m, 1, 0) * v.y + At(m, 2, 0) * v.z,
          At(m, 0, 1) * v.x + At(m, 1, 1) * v.y + At(m, 2, 1) * v.z,
          At(m, 0, 2) * v.x + At(m, 1, 2) * v.y + At(m, 2, 2) * v.z};
}

// s (m v) + t
POINT3_t Mat3ScaleMultiplyVectorAdd(double s, const MATRIX3_t& m, const POINT3_t& v, const POINT3_t& t) {
  // The scale acts on the rotated vector before the translation is added, so t is not scaled.
  return MathAdd(MathScale(Mat3Apply(m, v), s), t);
}

double Coordinate(const POINT3_t& p, int axis) { return axis == 0 ? p.x : (axis == 1 ? p.y : p.z); }
double& Coordinate(POINT3_t& p, int axis) { return axis == 0 ? p.x : (axis == 1 ? p.y : p.z); }

// Divides by the length, without a zero test, and returns it.
double Vec3Normalize(POINT3_t* v) {
  // A zero vector would turn into non-finite components here, so callers test the length first or
  // pass a vector that cannot be zero.
  const double length = MathLength(*v);
  *v = MathScale(*v, 1.0 / length);
  return length;
}

// A unit vector perpendicular to the unit vector a.
POINT3_t AnyPerpendicular(const POINT3_t& a) {
  // Picks the coordinate axis least aligned with a. The smallest component of a unit vector is at
  // most 1/sqrt(3), so the cross product is at least sqrt(2/3), about 0.82, long and can be
  // normalized. For a = (0, 0, 1) the x axis is taken and the result is (0, 1, 0).
  const double ax = std::fabs(a.x), ay = std::fabs(a.y), az = std::fabs(a.z);
  const POINT3_t other =
      (ax <= ay && ax <= az) ? POINT3_t{1, 0, 0} : (ay <= az ? POINT3_t{0, 1, 0} : POINT3_t{0, 0, 1});
  POINT3_t perpendicular = MathCross(a, other);
  Vec3Normalize(&perpendicular);
  return perpendicular;
}

// Reads the current vertex positions through the triangle. The model keeps no copy of them, so its
// boxes fit the positions the mesh had when the tree was built.
int32_t ItemCorners(const RAPIDITEM_t& item, POINT3_t corners[3]) {
  MESHVERTEX_t* vertices[3];
  ERR_PASS(MeshTriangleGetVertices(item.triangle, vertices));
  for (int i = 0; i < 3; ++i) corners[i] = {vertices[i]->x, vertices[i]->y, vertices[i]->z};
  return 0;
}

// Two edges suffice to know the three corners, provided all four end vertices are set and the
// edges share one of them. Triangles failing this are not added to a model by AddLiveTriangles.
bool TriangleHasCorners(const MESHTRI_t* triangle) {
  if (triangle == nullptr || triangle->e0 == nullptr || triangle->e1 == nullptr) return false;
  const MESHEDGE_t* e0 = triangle->e0;
  const MESHEDGE_t* e1 = triangle->e1;
  return e0->vertA != nullptr && e0->vertB != nullptr && e1->vertA != nullptr && e1->vertB != nullptr &&
         (e0->vertB == e1->vertA || e0->vertB == e1->vertB || e0->vertA == e1->vertA || e0->vertA == e1->vertB);
}

// Projections of points onto the columns of a rotation, as [min, max] per axis.
struct Extent {
  // Starts inverted, low at +infinity and high at -infinity, so that the first point sets both
  // ends on each axis. At least one Add has to come before PlaceBox, or the centre and half sizes
  // are not finite.
  POINT3_t low{std::numeric_limits<double>::infinity(), std::numeric_limits<double>::infinity(),
               std::numeric_limits<double>::infinity()};
  POINT3_t high{-std::numeric_limits<double>::infinity(), -std::numeric_limits<double>::infinity(),
                -std::numeric_limits<double>::infinity()};

  void Add(const MATRIX3_t& rotation, const POINT3_t& point) {
    // The columns are orthonormal, so the transpose gives the point's coordinates along the box
    // axes.
    const POINT3_t projected = Mat3TransposeMultiplyVector(rotation, point);
    for (int axis = 0; axis < 3; ++axis) {
      const double value = Coordinate(projected, axis);
      if (value < Coordinate(low, axis)) Coordinate(low, axis) = value;
      if (value > Coordinate(high, axis)) Coordinate(high, axis) = value;
    }
  }
  // Centre (in the rotation's parent frame) and half sizes of the box.
  void PlaceBox(OBBBOX_t* box) const {
    // The middle of the ranges is measured along the box axes and has to be rotated back. With low
    // (0, 0, 0) and high (4, 2, 0) the half sizes are (2, 1, 0) and the centre is the rotation
    // applied to (2, 1, 0).
    box->centre = Mat3Apply(box->rotation, MathScale(MathAdd(low, high), 0.5));
    box->halfSize = MathScale(MathSub(high, low), 0.5);
  }
};

// A leaf around one triangle p, q, r: the first axis along its longest side,
// the third along its normal. A triangle without area or length gets some
// orthonormal frame, so that its box stays finite.
void MakeLeafOfCorners(const POINT3_t corners[3], RAPIDITEM_t* item, OBBBOX_t* box) {
  const POINT3_t &p = corners[0], &q = corners[1], &r = corners[2];
  const POINT3_t u12 = MathSub(p, q), u23 = MathSub(q, r), u31 = MathSub(r, p);
  // Squared lengths are enough to compare the sides and spare the square roots.
  const double d12 = MathDot(u12, u12), d23 = MathDot(u23, u23), d31 = MathDot(u31, u31);
  POINT3_t a0;
  // Picks the longest side by two comparisons. Squared lengths 9, 16, 25 for pq, qr, rp fail the
  // first test, then 16 > 25 fails too, and the side rp is taken.
  if (d12 > d23) {
    a0 = d12 > d31 ? u12 : u31;
  } else {
    a0 = d23 > d31 ? u23 : u31;
  }
  // Reached with a zero vector when all three corners coincide. The negated comparison also
  // catches a length that is not a number.
  if (!(MathLength(a0) > 0.0)) a0 = {1, 0, 0};
  Vec3Normalize(&a0);
  // Two sides crossed give the normal. It vanishes when the corners are collinear, and any
  // direction perpendicular to the first axis then serves.
  POINT3_t a2 = MathCross(u12, u23);
  if (MathLength(a2) > 0.0) {
    Vec3Normalize(&a2);
  } else {
    a2 = AnyPerpendicular(a0);
  }
  // Both factors are unit vectors at right angles, so the product has length 1 without normalizing
  // and completes a right-handed frame.
  const POINT3_t a1 = MathCross(a2, a0);
  Mat3SetColumn(box->rotation, 0, a0);
  Mat3SetColumn(box->rotation, 1, a1);
  Mat3SetColumn(box->rotation, 2, a2);
  Extent extent;
  // The corners lie in the plane of the first two axes, so the third half size comes out as 0 up
  // to rounding.
  for (int i = 0; i < 3; ++i) extent.Add(box->rotation, corners[i]);
  extent.PlaceBox(box);
  box->item = item;
  // Both child pointers null is what IsLeaf tests.
  box->upper = nullptr;
  box->lower = nullptr;
}

int32_t MakeLeaf(RAPIDITEM_t* item, OBBBOX_t* box) {
  POINT3_t corners[3];
  ERR_PASS(ItemCorners(*item, corners));
  MakeLeafOfCorners(corners, item, box);
  return 0;
}

// Moments of every item; zero areas take the smallest non-zero area (1 when
// every area is 0) so that degenerate triangles still weigh in the means.
int32_t ComputeMoments(const RAPIDMODEL_t* model, MOMENT_t* moments) {
  // Stays infinite if no item has a non-zero area, which the second half of the function uses as
  // its sign for that case.
  double smallestArea = std::numeric_limits<double>::infinity();
  bool anyZero = false;
  for (int32_t i = 0; i < model->itemCount; ++i) {
    POINT3_t corners[3];
    ERR_PASS(ItemCorners(model->items[i], corners));
    RapidMomentCompute(&corners[0], &corners[1], &corners[2], &moments[i]);
    if (moments[i].area == 0.0) {
      anyZero = true;
    } else if (moments[i].area < smallestArea) {
      smallestArea = moments[i].area;
    }
  }
  if (!anyZero) return 0;
  if (smallestArea == std::numeric_limits<double>::infinity()) smallestArea = 1.0;
  for (int32_t i = 0; i < model->itemCount; ++i) {
    // Areas 0, 2, 0.5 become 0.5, 2, 0.5. Only the area is replaced; the matrix s keeps the
    // unweighted corner products that RapidMomentCompute stores for a zero area. A sum over any
    // items now has a positive area, which RapidMeanFromMoment and RapidCovarianceFromMoment
    // divide by.
    if (moments[i].area == 0.0) moments[i].area = smallestArea;
  }
  return 0;
}

// Scratch of one tree build, freed on every way out.
struct BuildScratch {
  // The members start as null, so the destructor can run after some of the allocations in
  // RapidBuildHierarchy have failed.
  MOMENT_t* moments = nullptr;
  int32_t* order = nullptr;    // item indexes, partitioned in place by the splits
  int32_t* parents = nullptr;  // box index of each box's parent
  int32_t* pending = nullptr;  // boxes waiting for their split, three ints each
  ~BuildScratch() {
    AllocFree(moments);
    AllocFree(order);
    AllocFree(parents);
    AllocFree(pending);
  }
};

// A box still to be split and its range in the order array. Ranges of waiting tasks do not
// overlap, so each split can rearrange its own range without disturbing the others.
struct SplitTask {
  int32_t box, begin, count;
};

// Centre and axes of a child box over count items from its moment sum.
void OrientChild(const MOMENT_t& sum, OBBBOX_t* child) {
  // This centre is the area-weighted mean of the items and provisional: SplitBox uses it as the
  // split point and then replaces it with the middle of the box. The same holds for the root's
  // centre set in RapidBuildHierarchy.
  RapidMeanFromMoment(&sum, &child->centre);
  MATRIX3_t covariance;
  RapidCovarianceFromMoment(&sum, &covariance);
  if (RapidEigenAndSort(&covariance, &child->rotation) > kChildSweepLimit) child->rotation = Mat3Identity();
}

// Splits box B over the items order[begin, begin + count) at the mean of
// their centroids along its first axis (two items: first lower, second
// upper; every item on one side: halves); places B around the items and
// hands out its children, lower next, upper after it. Boxes stay in model
// coordinates here.
int32_t SplitBox(RAPIDMODEL_t* model, BuildScratch& scratch, const SplitTask& task, int32_t* boxesUsed,
                 SplitTask children[2], int32_t* childCount) {
  *childCount = 0;
  // Needs the rotation and the provisional mean centre of the box to be set beforehand, by
  // OrientChild or, for the root, by RapidBuildHierarchy.
  OBBBOX_t* box = &model->boxes[task.box];
  int32_t* items = scratch.order + task.begin;
  const int32_t n = task.count;
  // Happens for the root of a one-item model alone; single items further down become leaves at the
  // end of this function and get no task.
  if (n == 1) return MakeLeaf(&model->items[items[0]], box);

  const POINT3_t axis = Mat3GetColumn(box->rotation, 0);
  // Has to be taken before PlaceBox overwrites the centre with the middle of the extent.
  const double splitValue = MathDot(axis, box->centre);
  Extent extent;
  MOMENT_t lowerSum, upperSum;
  RapidMomentClear(&lowerSum);
  RapidMomentClear(&upperSum);
  int32_t k = 0;
  for (int32_t i = 0; i < n; ++i) {
    const int32_t index = items[i];
    POINT3_t corners[3];
    // The extent takes all corners, not centroids, so the box encloses its triangles completely.
    ERR_PASS(ItemCorners(model->items[index], corners));
    for (const POINT3_t& corner : corners) extent.Add(box->rotation, corner);
    POINT3_t centroid;
    RapidMomentGetCentroid(&scratch.moments[index], &centroid);
    // A centroid lying exactly on the split value goes to the upper half. With two items the
    // positions decide, so k is 1 and neither half is empty.
    const bool lower = n == 2 ? i == 0 : MathDot(axis, centroid) < splitValue;
    if (lower) {
      // Positions [0, k) hold lower items and [k, i) upper ones. The swap moves the first upper
      // item to place i: from 5 7 9 with only 7 lower, the order becomes 7 5 9 and k is 1. The
      // moments are looked up through index, read before the swap, so they still belong to this
      // item.
      std::swap(items[i], items[k]);
      ++k;
      RapidMomentAccumulate(&lowerSum, &scratch.moments[index]);
    } else {
      RapidMomentAccumulate(&upperSum, &scratch.moments[index]);
    }
  }
  // Occurs for instance when all centroids coincide. An empty half would have a zero area to
  // divide by and the other half would never shrink, so the range is cut in the middle, 5 items
  // into 2 and 3. The sums gathered in the loop covered one side and must be rebuilt for the new
  // halves.
  if (k == 0 || k == n) {
    k = n / 2;
    RapidMomentReaccumulate(&lowerSum, items, k, scratch.moments);
    RapidMomentReaccumulate(&upperSum, items + k, n - k, scratch.moments);
  }
  extent.PlaceBox(box);

  // Children get higher indexes than their parent, which ToParentFrames depends on. Each split
  // takes two boxes and n items need n - 1 splits, so with the root 2n - 1 boxes are used: 7 for 4
  // items, within the 2n allocated.
  const int32_t lowerIndex = (*boxesUsed)++;
  const int32_t upperIndex = (*boxesUsed)++;
  box->lower = &model->boxes[lowerIndex];
  box->upper = &model->boxes[upperIndex];
  // Recorded for ToParentFrames, which has to find the parent of a box from its index.
  scratch.parents[lowerIndex] = task.box;
  scratch.parents[upperIndex] = task.box;
  const SplitTask halves[2] = {{lowerIndex, task.begin, k}, {upperIndex, task.begin + k, n - k}};
  const MOMENT_t* sums[2] = {&lowerSum, &upperSum};
  for (int side = 0; side < 2; ++side) {
    OBBBOX_t* child = &model->boxes[halves[side].box];
    // Only halves with two or more items need a later split. A single item is finished here as a
    // leaf with its own triangle-aligned frame.
    if (halves[side].count > 1) {
      OrientChild(*sums[side], child);
      children[(*childCount)++] = halves[side];
    } else {
      ERR_PASS(MakeLeaf(&model->items[scratch.order[halves[side].begin]], child));
    }
  }
  return 0;
}

// Expresses every box but the root in the frame of its parent. Children come
// after their parents in the array, so walking backwards meets each box
// while its parent is still in model coordinates.
void ToParentFrames(RAPIDMODEL_t* model, const int32_t* parents, int32_t boxesUsed) {
  // Stops before the root, which stays in model coordinates; CollideScaled applies the placement
  // of the whole model to it.
  for (int32_t i = boxesUsed - 1; i >= 1; --i) {
    OBBBOX_t* box = &model->boxes[i];
    const OBBBOX_t& parent = model->boxes[parents[i]];
    MATRIX3_t rotation;
    // The product goes through a local matrix because box->rotation is still one of its inputs.
    Mat3MultiplyTransposeA(&parent.rotation, &box->rotation, &rotation);
    box->rotation = rotation;
    box->centre = Mat3TransposeMultiplyVector(parent.rotation, MathSub(box->centre, parent.centre));
  }
}

// Splits from the root with an explicit stack: skewed parts make the tree as
// deep as it has items. Lower subtrees are built before upper ones, so the
// boxes lie in the order a recursive split gives.
int32_t SplitAll(RAPIDMODEL_t* model, BuildScratch& scratch, int32_t* boxesUsed) {
  // The block holds one task per item, and that is enough: every waiting task but the initial root
  // covers at least two items of its own, so n items leave at most n / 2 tasks on the stack, or
  // one for the root.
  SplitTask* stack = reinterpret_cast<SplitTask*>(scratch.pending);
  int32_t depth = 0;
  stack[depth++] = {0, 0, model->itemCount};
  while (depth > 0) {
    const SplitTask task = stack[--depth];
    SplitTask children[2];
    int32_t childCount = 0;
    ERR_PASS(SplitBox(model, scratch, task, boxesUsed, children, &childCount));
    // Pushed in reverse, so that the lower half, children[0], is popped first.
    for (int32_t c = childCount - 1; c >= 0; --c) stack[depth++] = children[c];
  }
  return 0;
}

// One pair of boxes waiting in the descent: b2 in b1's frame, x1 = s R x2 + T.
struct DescentStep {
  // Points into the tree of the first model, while b2 points into the second. The scale s is the
  // same for the whole descent and is therefore not kept per step.
  const OBBBOX_t* b1;
  const OBBBOX_t* b2;
  MATRIX3_t R;
  POINT3_t T;
};

struct DescentStack {
  DescentStep* steps = nullptr;
  int32_t count = 0, capacity = 0;
  ~DescentStack() { AllocFree(steps); }
  // The step must not refer to an entry of this stack, because growing may move the entries;
  // CollideBoxes pushes local copies.
  int32_t Push(const DescentStep& step) {
    if (count == capacity) {
      const int32_t grown = capacity == 0 ? 64 : 2 * capacity;
      void* larger = AllocResize(steps, sizeof(DescentStep) * static_cast<size_t>(grown));
      // The member still holds the old block at this point, and the destructor frees it.
      if (larger == nullptr) ERR_RETURN(ERR_OUT_OF_MEMORY);
      steps = static_cast<DescentStep*>(larger);
      capacity = grown;
    }
    steps[count++] = step;
    return 0;
  }
};

// The single box of a box model also counts as a leaf; its item is null.
bool IsLeaf(const OBBBOX_t* box) { return box->upper == nullptr && box->lower == nullptr; }

// A null item marks the box of a box model. Against a triangle leaf it is recorded as id -1, on
// the strength of the box overlap alone, without a triangle test and without raising triTests.
int32_t TriangleContact(const OBBBOX_t* b1, const OBBBOX_t* b2, RAPIDCONTACTS_t* contacts) {
  if (b1->item == nullptr && b2->item != nullptr) return RapidAddContact(-1, b2->item->index, contacts);
  if (b1->item != nullptr && b2->item == nullptr) return RapidAddContact(b1->item->index, -1, contacts);
  // Both sides are box models here; no pair is recorded.
  if (b1->item == nullptr) return 0;
  contacts->triTests += 1;
  POINT3_t p[3], q[3];
  ERR_PASS(ItemCorners(*b1->item, p));
  ERR_PASS(ItemCorners(*b2->item, q));
  for (POINT3_t& corner : p) {
    // Brings the first triangle into the second model's own coordinates with the placement
    // CollideScaled stored in the record, so the corners in q are used as read.
    corner = Mat3ScaleMultiplyVectorAdd(contacts->scale, contacts->rotation, corner, contacts->translation);
  }
  if (RapidTrianglesIntersect(&p[0], &p[1], &p[2], &q[0], &q[1], &q[2]) == 0) return 0;
  return RapidAddContact(b1->item->index, b2->item->index, contacts);
}

// Simultaneous descent of both trees: children upper first, into the larger
// box unless one is a leaf; stops at the first pair in first-contact mode.
int32_t CollideBoxes(const DescentStep& root, double s, RAPIDCONTACTS_t* contacts) {
  DescentStack stack;
  ERR_PASS(stack.Push(root));
  while (stack.count > 0) {
    const DescentStep step = stack.steps[--stack.count];
    // Checked before the next box test, so one recorded pair ends the query and whatever is left
    // on the stack is dropped.
    if (contacts->firstContact != 0 && contacts->count > 0) return 0;
    contacts->boxTests += 1;
    // R and T are expressed in b1's frame and units, so only the half sizes of b2 still need the
    // scale.
    const POINT3_t scaledHalf = MathScale(step.b2->halfSize, s);
    // Each box encloses all triangles below it, so one separated pair rules out every pair of
    // triangles beneath the two boxes.
    if (BoxObbDisjoint(&step.R, &step.T, &step.b1->halfSize, &scaledHalf) != 0) continue;
    const bool leaf1 = IsLeaf(step.b1), leaf2 = IsLeaf(step.b2);
    if (leaf1 && leaf2) {
      ERR_PASS(TriangleContact(step.b1, step.b2, contacts));
      continue;
    }
    // At most one of the two is a leaf here, and the descent goes into the other one. With two
    // inner boxes the first half sizes decide: 3 against 2 opens b1, while a tie opens b2. The
    // choice changes the order and the amount of work, not which leaf pairs can be reached.
    const bool intoFirst = leaf2 || (!leaf1 && step.b1->halfSize.x > step.b2->halfSize.x);
    // Pushed lower first so that upper is visited first.
    if (intoFirst) {
      for (const OBBBOX_t* child : {step.b1->lower, step.b1->upper}) {
        DescentStep next{child, step.b2, {}, {}};
        // A child of b1 has its placement in b1's frame, so a point x1 becomes transpose(Rc) (x1 -
        // c) in the child's frame. Applied to x1 = s R x2 + T this gives the new rotation
        // transpose(Rc) R and the new offset transpose(Rc) (T - c).
        Mat3MultiplyTransposeA(&child->rotation, &step.R, &next.R);
        next.T = Mat3TransposeMultiplyVector(child->rotation, MathSub(step.T, child->centre));
        ERR_PASS(stack.Push(next));
      }
    } else {
      for (const OBBBOX_t* child : {step.b2->lower, step.b2->upper}) {
        DescentStep next{step.b1, child, {}, {}};
        // For a child of b2, x2 = Rc x + c. Put into x1 = s R x2 + T this gives the rotation R Rc
        // and the offset s R c + T, so the child's centre is scaled as well.
        Mat3Multiply(&step.R, &child->rotation, &next.R);
        next.T = Mat3ScaleMultiplyVectorAdd(s, step.R, child->centre, step.T);
        ERR_PASS(stack.Push(next));
      }
    }
  }
  return 0;
}

// Collision with placements x' = scale rotation x + translation per model.
int32_t CollideScaled(const RAPIDMODEL_t* model1, const MATRIX3_t& R1, const POINT3_t& T1, double s1,
                      const RAPIDMODEL_t* model2, const MATRIX3_t& R2, const POINT3_t& T2, double s2, int32_t flag,
                      RAPIDCONTACTS_t** contacts) {
  // Returns the number of recorded pairs on success. The rotations must be orthonormal, since
  // transposes serve as inverses, and both scales must be non-zero, since each is divided by.
  if (model1 == nullptr || model2 == nullptr || contacts == nullptr) ERR_RETURN(ERR_BAD_ARGUMENT);
  if (model1->state != RAPID_STATE_BUILT || model2->state != RAPID_STATE_BUILT) ERR_RETURN(ERR_BAD_ARGUMENT);
  // A null *contacts gets a new record, otherwise the old one is emptied and its memory reused.
  // Either way the record stays with the caller, also when the descent fails later.
  if (*contacts == nullptr) {
    ERR_PASS(RapidContactsCreate(contacts));
  } else {
    ERR_PASS(RapidContactsReset(*contacts));
  }
  RAPIDCONTACTS_t* record = *contacts;
  // Any flag other than RAPID_FIRST_CONTACT collects all contacts.
  record->firstContact = flag == RAPID_FIRST_CONTACT ? 1 : 0;

  const OBBBOX_t& root1 = model1->boxes[0];
  const OBBBOX_t& root2 = model2->boxes[0];
  MATRIX3_t tR1, tR2;
  // The root boxes are stored in model coordinates; these products and the two centres below place
  // them in the common space.
  Mat3Multiply(&R1, &root1.rotation, &tR1);
  Mat3Multiply(&R2, &root2.rotation, &tR2);
  const POINT3_t tT1 = Mat3ScaleMultiplyVectorAdd(s1, R1, root1.centre, T1);
  const POINT3_t tT2 = Mat3ScaleMultiplyVectorAdd(s2, R2, root2.centre, T2);
  DescentStep root{&root1, &root2, {}, {}};
  // From s1 tR1 y1 + tT1 = s2 tR2 y2 + tT2 follows y1 = (s2 / s1) R y2 + T, with R =
  // transpose(tR1) tR2 and T = transpose(tR1) (tT2 - tT1) / s1. This is the relation DescentStep
  // expects.
  Mat3MultiplyTransposeA(&tR1, &tR2, &root.R);
  root.T = MathScale(Mat3TransposeMultiplyVector(tR1, MathSub(tT2, tT1)), 1.0 / s1);

  // The opposite direction and without the boxes: from coordinates of model 1 to those of model 2,
  // for TriangleContact. With s1 = 2 and s2 = 4 the record gets the scale 0.5, while the descent
  // runs with 2.
  Mat3MultiplyTransposeA(&R2, &R1, &record->rotation);
  record->translation = MathScale(Mat3TransposeMultiplyVector(R2, MathSub(T1, T2)), 1.0 / s2);
  record->scale = s1 / s2;

  ERR_PASS(CollideBoxes(root, s2 / s1, record));
  return record->count;
}

int32_t AddLiveTriangles(MESH_t* mesh, RAPIDMODEL_t* model) {
  for (int32_t i = 0; i < mesh->triangleCount; ++i) {
    MESHTRI_t* triangle = &mesh->triangles[i];
    if ((triangle->flags & MESH_REMOVED) != 0 || !TriangleHasCorners(triangle)) continue;
    // Skipped triangles leave no gap: item indexes count the added triangles and can differ from
    // the positions in mesh->triangles.
    ERR_PASS(RapidAddItem(model, mesh, triangle));
  }
  return 0;
}

// Also counts triangles that AddLiveTriangles skips for missing corners, so the number serves as
// an upper bound for the reservation and not as the item count.
int32_t CountLiveTriangles(const MESH_t* mesh) {
  int32_t live = 0;
  for (int32_t i = 0; i < mesh->triangleCount; ++i) {
    if ((mesh->triangles[i].flags & MESH_REMOVED) == 0) ++live;
  }
  return live;
}

int32_t ReserveItems(RAPIDMODEL_t* model, int32_t count) {
  // Keeps the requested size above zero when a source has no live triangles; RapidEndModel then
  // reports the empty model.
  if (count < 1) count = 1;
  if (model->itemCapacity >= count) return 0;
  void* items = AllocResize(model->items, sizeof(RAPIDITEM_t) * static_cast<size_t>(count));
  if (items == nullptr) ERR_RETURN(ERR_OUT_OF_MEMORY);
  // Pointer and capacity change only after the resize has succeeded, so a failure leaves the model
  // as it was.
  model->items = static_cast<RAPIDITEM_t*>(items);
  model->itemCapacity = count;
  return 0;
}

// The create sequence over a source: a new begun model, its items, the tree.
// On failure the new model is freed and *model stays null.
template <class AddItems>
int32_t CreateModel(RAPIDMODEL_t** model, int32_t liveTriangles, AddItems addItems) {
  // The caller's old model is released before anything new is built, so it is gone even if
  // building fails.
  RapidFreeModel(model);
  RAPIDMODEL_t* built = nullptr;
  ERR_PASS(RapidModelAlloc(&built));
  int32_t code = RapidBeginModel(built);
  // Each step runs only while the code is 0. The first failure is kept and not returned at once,
  // because the unfinished model has to be freed first.
  if (code == 0) code = ReserveItems(built, liveTriangles);
  if (code == 0) code = addItems(built);
  if (code == 0) code = RapidEndModel(built);
  if (code != 0) {
    RapidFreeModel(&built);
    ErrorReport(code, __FILE__, __LINE__);
    return code;
  }
  *model = built;
  return 0;
}

}  // namespace

int32_t RapidModelAlloc(RAPIDMODEL_t** out) {
  if (out == nullptr) ERR_RETURN(ERR_BAD_ARGUMENT);
  // Zeroed memory gives null arrays and zero counts, the state from which RapidBeginModel can
  // start.
  auto* model = static_cast<RAPIDMODEL_t*>(AllocZeroed(1, sizeof(RAPIDMODEL_t)));
  if (model == nullptr) ERR_RETURN(ERR_OUT_OF_MEMORY);
  *out = model;
  return 0;
}

int32_t RapidBeginModel(RAPIDMODEL_t* model) {
  // A model that is already begun is refused. A built one may be begun again and loses its boxes
  // and items.
  if (model == nullptr || model->state == RAPID_STATE_BEGUN) ERR_RETURN(ERR_BAD_ARGUMENT);
  AllocFree(model->boxes);
  AllocFree(model->items);
  model->boxes = nullptr;
  model->items = nullptr;
  model->boxCapacity = 0;
  model->itemCount = 0;
  model->itemCapacity = 0;
  model->isBox = 0;
  model->state = RAPID_STATE_BEGUN;
  return 0;
}

int32_t RapidAddItem(RAPIDMODEL_t* model, MESH_t* mesh, MESHTRI_t* triangle) {
  if (model == nullptr || triangle == nullptr) ERR_RETURN(ERR_BAD_ARGUMENT);
  if (model->itemCount == model->itemCapacity) {
    // The capacity grows 1, 2, 4, 8 and so on, unless ReserveItems was given a larger count
    // beforehand.
    ERR_PASS(ReserveItems(model, model->itemCapacity == 0 ? 1 : 2 * model->itemCapacity));
  }
  // The stored index equals the item's position in the array. Contact pairs carry this number, and
  // RapidCollideCollect uses it to get back to the triangle.
  model->items[model->itemCount] = RAPIDITEM_t{mesh, triangle, model->itemCount};
  model->itemCount += 1;
  return 0;
}

int32_t RapidAddMeshTriangles(MESH_t* mesh, RAPIDMODEL_t* model) {
  if (mesh == nullptr || model == nullptr) ERR_RETURN(ERR_BAD_ARGUMENT);
  // Items may not join a finished tree, since the boxes would not cover them, nor a box model.
  if (model->state == RAPID_STATE_BUILT || model->isBox != 0) ERR_RETURN(ERR_BAD_ARGUMENT);
  ERR_PASS(AddLiveTriangles(mesh, model));
  return 0;
}

int32_t RapidAddGeomTriangles(const GEOM_t* geom, RAPIDMODEL_t* model) {
  if (geom == nullptr || model == nullptr) ERR_RETURN(ERR_BAD_ARGUMENT);
  if (model->state == RAPID_STATE_BUILT || model->isBox != 0) ERR_RETURN(ERR_BAD_ARGUMENT);
  int32_t code = 0;
  // The callback has no result to stop the walk with, so the first failure is held in code and the
  // remaining meshes are passed over.
  RingForEachPtr<MESH_t>(geom->meshes, [&](MESH_t* mesh) {
    if (code == 0 && mesh != nullptr) code = AddLiveTriangles(mesh, model);
  });
  ERR_PASS(code);
  return 0;
}

int32_t RapidEndModel(RAPIDMODEL_t* model) {
  if (model == nullptr) ERR_RETURN(ERR_BAD_ARGUMENT);
  // A model without triangles gets its own code, so that callers can tell an empty source from a
  // bad argument.
  if (model->itemCount == 0 && model->isBox == 0) ERR_RETURN(RAPID_NO_TRIANGLES);
  ERR_PASS(RapidBuildHierarchy(model));
  // Set last: if the build fails the model is not marked as built, and CollideScaled rejects it.
  model->state = RAPID_STATE_BUILT;
  return 0;
}

int32_t RapidBuildHierarchy(RAPIDMODEL_t* model) {
  if (model == nullptr) ERR_RETURN(ERR_BAD_ARGUMENT);
  if (model->isBox != 0) return 0;
  const int32_t n = model->itemCount;
  if (n < 1) ERR_RETURN(ERR_BAD_ARGUMENT);
  // Drops an earlier tree, so the function can be run again on the same items.
  AllocFree(model->boxes);
  model->boxes = nullptr;
  model->boxCapacity = 0;
  // One box more than the 2n - 1 a tree of n items uses. The multiplication is done in size_t, so
  // it cannot overflow int32_t.
  const size_t boxCount = 2 * static_cast<size_t>(n);
  BuildScratch scratch;
  // Zeroing matters: SplitBox never sets the item of an inner box, which therefore stays null.
  model->boxes = static_cast<OBBBOX_t*>(AllocZeroed(boxCount, sizeof(OBBBOX_t)));
  scratch.moments = static_cast<MOMENT_t*>(AllocBytes(sizeof(MOMENT_t) * static_cast<size_t>(n)));
  scratch.order = static_cast<int32_t*>(AllocBytes(sizeof(int32_t) * static_cast<size_t>(n)));
  scratch.parents = static_cast<int32_t*>(AllocBytes(sizeof(int32_t) * boxCount));
  scratch.pending = static_cast<int32_t*>(AllocBytes(sizeof(SplitTask) * static_cast<size_t>(n)));
  int32_t code = 0;
  // All allocations are checked together. What was obtained is released by the scratch destructor,
  // and the boxes by the error branch below.
  if (model->boxes == nullptr || scratch.moments == nullptr || scratch.order == nullptr || scratch.parents == nullptr ||
      scratch.pending == nullptr) {
    code = ERR_OUT_OF_MEMORY;
  }
  if (code == 0) code = ComputeMoments(model, scratch.moments);
  // Box 0 is the root, so the first split hands out boxes 1 and 2.
  int32_t boxesUsed = 1;
  if (code == 0) {
    MOMENT_t sum;
    RapidMomentClear(&sum);
    for (int32_t i = 0; i < n; ++i) {
      RapidMomentAccumulate(&sum, &scratch.moments[i]);
      scratch.order[i] = i;
    }
    OBBBOX_t* root = &model->boxes[0];
    RapidMeanFromMoment(&sum, &root->centre);
    MATRIX3_t covariance;
    RapidCovarianceFromMoment(&sum, &covariance);
    (void)RapidEigenAndSort(&covariance, &root->rotation);  // identity when it does not converge
    scratch.parents[0] = 0;
    code = SplitAll(model, scratch, &boxesUsed);
  }
  if (code != 0) {
    AllocFree(model->boxes);
    model->boxes = nullptr;
    ERR_RETURN(code);
  }
  // Must wait until all splits are done, because SplitBox compares centroids and box centres in
  // model coordinates.
  ToParentFrames(model, scratch.parents, boxesUsed);
  // Holds the allocated 2n, not the number of boxes in use.
  model->boxCapacity = static_cast<int32_t>(boxCount);
  return 0;
}

int32_t RapidCreateGeomModel(const GEOM_t* geom, RAPIDMODEL_t** model) {
  if (geom == nullptr || model == nullptr) ERR_RETURN(ERR_BAD_ARGUMENT);
  int32_t live = 0;
  RingForEachPtr<MESH_t>(geom->meshes, [&](MESH_t* mesh) {
    // The total serves to reserve the items in one step; the adding itself decides again which
    // triangles qualify.
    if (mesh != nullptr) live += CountLiveTriangles(mesh);
  });
  return CreateModel(model, live, [geom](RAPIDMODEL_t* built) { return RapidAddGeomTriangles(geom, built); });
}

int32_t RapidCreateMeshModel(MESH_t* mesh, RAPIDMODEL_t** model) {
  if (mesh == nullptr || model == nullptr) ERR_RETURN(ERR_BAD_ARGUMENT);
  return CreateModel(model, CountLiveTriangles(mesh),
                     [mesh](RAPIDMODEL_t* built) { return RapidAddMeshTriangles(mesh, built); });
}

// Makes a model of one box without items. The two axes are stored as given, so they have to be
// perpendicular unit vectors; their cross product is the third axis. An existing *model is freed
// first, and stays null if an allocation fails.
int32_t RapidCreateBoxModel(const POINT3_t* xAxis, const POINT3_t* yAxis, const POINT3_t* centre, const POINT3_t* sizes,
                            RAPIDMODEL_t** model) {
  if (xAxis == nullptr || yAxis == nullptr || centre == nullptr || sizes == nullptr || model == nullptr) {
    ERR_RETURN(ERR_BAD_ARGUMENT);
  }
  RapidFreeModel(model);
  RAPIDMODEL_t* built = nullptr;
  ERR_PASS(RapidModelAlloc(&built));
  (void)RapidBeginModel(built);  // a new model always begins
  built->boxes = static_cast<OBBBOX_t*>(AllocZeroed(1, sizeof(OBBBOX_t)));
  if (built->boxes == nullptr) {
    RapidFreeModel(&built);
    ERR_RETURN(ERR_OUT_OF_MEMORY);
  }
  OBBBOX_t* box = &built->boxes[0];
  Mat3SetColumn(box->rotation, 0, *xAxis);
  Mat3SetColumn(box->rotation, 1, *yAxis);
  Mat3SetColumn(box->rotation, 2, MathCross(*xAxis, *yAxis));
  box->centre = *centre;
  // The caller gives full edge lengths: sizes (4, 2, 1) are stored as half sizes (2, 1, 0.5).
  box->halfSize = MathScale(*sizes, 0.5);
  built->boxCapacity = 1;
  built->isBox = 1;
  // Built at once, without RapidEndModel, as there is no hierarchy to compute.
  built->state = RAPID_STATE_BUILT;
  *model = built;
  return 0;
}

// The triangles the items point to belong to their mesh and are left alone.
void RapidFreeModel(RAPIDMODEL_t** model) {
  if (model == nullptr || *model == nullptr) return;
  AllocFree((*model)->boxes);
  AllocFree((*model)->items);
  AllocFree(*model);
  *model = nullptr;
}

int32_t RapidContactsCreate(RAPIDCONTACTS_t** out) {
  if (out == nullptr) ERR_RETURN(ERR_BAD_ARGUMENT);
  auto* contacts = static_cast<RAPIDCONTACTS_t*>(AllocZeroed(1, sizeof(RAPIDCONTACTS_t)));
  if (contacts == nullptr) ERR_RETURN(ERR_OUT_OF_MEMORY);
  contacts->pairs = static_cast<RAPIDPAIR_t*>(AllocZeroed(kFirstPairCapacity, sizeof(RAPIDPAIR_t)));
  if (contacts->pairs == nullptr) {
    // Frees the half-made record; *out is written only on full success.
    AllocFree(contacts);
    ERR_RETURN(ERR_OUT_OF_MEMORY);
  }
  contacts->capacity = kFirstPairCapacity;
  *out = contacts;
  return 0;
}

// Empties the record but keeps its pair array and capacity for the next query. The placement and
// the first-contact flag are untouched here; CollideScaled sets them afresh.
int32_t RapidContactsReset(RAPIDCONTACTS_t* contacts) {
  if (contacts == nullptr) ERR_RETURN(ERR_BAD_ARGUMENT);
  contacts->boxTests = 0;
  contacts->triTests = 0;
  contacts->count = 0;
  if (contacts->pairs == nullptr) {
    contacts->pairs = static_cast<RAPIDPAIR_t*>(AllocZeroed(kFirstPairCapacity, sizeof(RAPIDPAIR_t)));
    if (contacts->pairs == nullptr) ERR_RETURN(ERR_OUT_OF_MEMORY);
    contacts->capacity = kFirstPairCapacity;
  } else {
    std::memset(contacts->pairs, 0, sizeof(RAPIDPAIR_t) * static_cast<size_t>(contacts->capacity));
  }
  return 0;
}

int32_t RapidAddContact(int32_t id1, int32_t id2, RAPIDCONTACTS_t* contacts) {
  if (contacts == nullptr) ERR_RETURN(ERR_BAD_ARGUMENT);
  if (contacts->pairs == nullptr) {
    contacts->pairs = static_cast<RAPIDPAIR_t*>(AllocZeroed(kFirstPairCapacity, sizeof(RAPIDPAIR_t)));
    if (contacts->pairs == nullptr) ERR_RETURN(ERR_OUT_OF_MEMORY);
    contacts->capacity = kFirstPairCapacity;
    contacts->count = 0;
  } else if (contacts->count >= contacts->capacity) {
    // Doubles from the first capacity: 100, 200, 400. The array may move, so a pointer obtained
    // from RapidContactsGetPairs must not be used after another pair was added.
    const int32_t grown = contacts->capacity < 1 ? kFirstPairCapacity : 2 * contacts->capacity;
    void* pairs = AllocResize(contacts->pairs, sizeof(RAPIDPAIR_t) * static_cast<size_t>(grown));
    if (pairs == nullptr) ERR_RETURN(ERR_OUT_OF_MEMORY);
    contacts->pairs = static_cast<RAPIDPAIR_t*>(pairs);
    contacts->capacity = grown;
  }
  contacts->pairs[contacts->count] = RAPIDPAIR_t{id1, id2};
  contacts->count += 1;
  return 0;
}

void RapidFreeContacts(RAPIDCONTACTS_t** contacts) {
  if (contacts == nullptr || *contacts == nullptr) return;
  AllocFree((*contacts)->pairs);
  AllocFree(*contacts);
  *contacts = nullptr;
}

// The array still belongs to the record, and its first count entries are the valid pairs.
RAPIDPAIR_t* RapidContactsGetPairs(const RAPIDCONTACTS_t* contacts) {
  return contacts == nullptr ? nullptr : contacts->pairs;
}
int32_t RapidContactsGetCount(const RAPIDCONTACTS_t* contacts) { return contacts == nullptr ? 0 : contacts->count; }
int32_t RapidContactsGetBoxTests(const RAPIDCONTACTS_t* contacts) {
  return contacts == nullptr ? 0 : contacts->boxTests;
}

int32_t RapidCollide(const RAPIDMODEL_t* model1, const RAPIDMODEL_t* model2, int32_t flag, RAPIDCONTACTS_t** contacts) {
  const MATRIX3_t identity = Mat3Identity();
  const POINT3_t zero{0, 0, 0};
  // Compares both models in their own coordinates, taken as one common space. In first-contact
  // mode the result is 0 or 1.
  const int32_t count = CollideScaled(model1, identity, zero, 1.0, model2, identity, zero, 1.0, flag, contacts);
  ERR_PASS(count);
  return count;
}

int32_t RapidCollideTransformed(const RAPIDMODEL_t* model1, const MATRIX3_t* rotation1, const POINT3_t* translation1,
                                const RAPIDMODEL_t* model2, const MATRIX3_t* rotation2, const POINT3_t* translation2,
                                int32_t flag, RAPIDCONTACTS_t** contacts) {
  if (rotation1 == nullptr || translation1 == nullptr || rotation2 == nullptr || translation2 == nullptr) {
    ERR_RETURN(ERR_BAD_ARGUMENT);
  }
  // Both rotations have to be orthonormal, because the query inverts them by transposing.
  const int32_t count =
      CollideScaled(model1, *rotation1, *translation1, 1.0, model2, *rotation2, *translation2, 1.0, flag, contacts);
  ERR_PASS(count);
  return count;
}

int32_t RapidCollideCollect(const RAPIDMODEL_t* model1, const RAPIDMODEL_t* model2, DPTRARRAY_t* list1,
                            DPTRARRAY_t* list2, RAPIDCONTACTS_t** contacts) {
  // Cleared before the query, so after a failed query the lists hold nothing stale. Either list
  // may be null when the caller needs one side only.
  if (list1 != nullptr) (void)DArrayPtrClear(list1);  // cannot fail on a list
  if (list2 != nullptr) (void)DArrayPtrClear(list2);
  const int32_t count = RapidCollide(model1, model2, RAPID_ALL_CONTACTS, contacts);
  ERR_PASS(count);
  // The query has succeeded, so *contacts points to a record even if it was null on entry.
  const RAPIDPAIR_t* pairs = (*contacts)->pairs;
  for (int32_t i = 0; i < count; ++i) {
    const int32_t id1 = pairs[i].id1, id2 = pairs[i].id2;
    // Skips the id -1 of a box model, which has no triangle. An append is made per pair, not per
    // triangle: the pairs (0, 3) and (0, 5) append triangle 0 to list1 twice.
    if (list1 != nullptr && id1 >= 0 && model1->items[id1].index == id1) {
      ERR_PASS(DArrayPtrAppend(model1->items[id1].triangle, list1));
    }
    if (list2 != nullptr && id2 >= 0 && model2->items[id2].index == id2) {
      ERR_PASS(DArrayPtrAppend(model2->items[id2].triangle, list2));
    }
  }
  return 0;
}

namespace {

// Both triangles projected onto the axis: do their ranges lie apart?
bool SeparatedOn(const POINT3_t& axis, const POINT3_t p[3], const POINT3_t q[3]) {
  // The axis needs no unit length, since both triangles are stretched alike. A zero axis, from
  // parallel edges or a triangle without area, projects everything to 0 and so separates nothing.
  const double p0 = MathDot(axis, p[0]), p1 = MathDot(axis, p[1]), p2 = MathDot(axis, p[2]);
  const double q0 = MathDot(axis, q[0]), q1 = MathDot(axis, q[1]), q2 = MathDot(axis, q[2]);
  const double pMin = std::fmin(p0, std::fmin(p1, p2)), pMax = std::fmax(p0, std::fmax(p1, p2));
  const double qMin = std::fmin(q0, std::fmin(q1, q2)), qMax = std::fmax(q0, std::fmax(q1, q2));
  // Strict comparisons: ranges that merely touch are not apart, so triangles in bare contact count
  // as intersecting.
  return pMin > qMax || qMin > pMax;
}

}  // namespace

int32_t RapidTrianglesIntersect(const POINT3_t* p1, const POINT3_t* p2, const POINT3_t* p3, const POINT3_t* q1,
                                const POINT3_t* q2, const POINT3_t* q3) {
  // Shifted by -p1 so that the products stay small near the contact.
  const POINT3_t p[3] = {{0, 0, 0}, MathSub(*p2, *p1), MathSub(*p3, *p1)};
  // The second triangle gets the same shift, which leaves their relative position unchanged.
  const POINT3_t q[3] = {MathSub(*q1, *p1), MathSub(*q2, *p1), MathSub(*q3, *p1)};
  const POINT3_t e[3] = {MathSub(p[1], p[0]), MathSub(p[2], p[1]), MathSub(p[0], p[2])};
  const POINT3_t f[3] = {MathSub(q[1], q[0]), MathSub(q[2], q[1]), MathSub(q[0], q[2])};
  // Separating-axis test: 0 as soon as one axis holds the projections apart, 1 when none of the 17
  // does. The two normals come first, as they settle pairs where one triangle lies wholly on one
  // side of the other's plane.
  const POINT3_t n = MathCross(e[0], e[1]);
  const POINT3_t m = MathCross(f[0], f[1]);
  if (SeparatedOn(n, p, q) || SeparatedOn(m, p, q)) return 0;
  // Nine cross products of an edge from each triangle, for triangles that pass each other edge to
  // edge.
  for (const POINT3_t& edgeP : e) {
    for (const POINT3_t& edgeQ : f) {
      if (SeparatedOn(MathCross(edgeP, edgeQ), p, q)) return 0;
    }
  }
  // In-plane normals of the edges, here and in the next loop. They are needed for coplanar
  // triangles, where every cross product above is parallel to the common normal and cannot
  // separate anything.
  for (const POINT3_t& edgeP : e) {
    if (SeparatedOn(MathCross(edgeP, n), p, q)) return 0;
  }
  for (const POINT3_t& edgeQ : f) {
    if (SeparatedOn(MathCross(edgeQ, m), p, q)) return 0;
  }
  return 1;
}

void RapidMomentCompute(const POINT3_t* p, const POINT3_t* q, const POINT3_t* r, MOMENT_t* moment) {
  const POINT3_t normal = MathCross(MathSub(*q, *p), MathSub(*r, *p));
  moment->area = MathLength(normal) / 2.0;
  // For a single triangle m is the plain centroid; in a sum, RapidMomentAccumulate makes it the
  // area-weighted total.
  moment->m = MathScale(MathAdd(MathAdd(*p, *q), *r), 1.0 / 3.0);
  for (int i = 0; i < 3; ++i) {
    for (int j = 0; j < 3; ++j) {
      const double corners = Coordinate(*p, i) * Coordinate(*p, j) + Coordinate(*q, i) * Coordinate(*q, j) +
                             Coordinate(*r, i) * Coordinate(*r, j);
      // Integral of x_i x_j over the triangle. For corners (0, 0, 0), (3, 0, 0), (0, 3, 0) the
      // area is 4.5 and the centroid (1, 1, 0), so the first element is 4.5 * (9 + 9) / 12 = 6.75.
      if (moment->area != 0.0) {
        At(moment->s, i, j) =
            moment->area * (9.0 * Coordinate(moment->m, i) * Coordinate(moment->m, j) + corners) / 12.0;
      } else {
        // Without area the integral would be 0, so the bare corner products are kept and the
        // position still enters the sums.
        At(moment->s, i, j) = corners;
      }
    }
  }
}

void RapidMomentClear(MOMENT_t* moment) { *moment = MOMENT_t{}; }

void RapidMomentAccumulate(MOMENT_t* sum, const MOMENT_t* moment) {
  sum->area += moment->area;
  // The centroid is weighted here, while s already contains the area and is added as it is. Areas
  // 1 and 3 with centroids at x = 0 and x = 4 sum to area 4 and m.x = 12, which
  // RapidMeanFromMoment turns into 3.
  sum->m = Vec3AddScaled(sum->m, moment->area, moment->m);
  for (int i = 0; i < 9; ++i) sum->s.m[i] += moment->s.m[i];
}

void RapidMomentReaccumulate(MOMENT_t* sum, const int32_t* indexes, int32_t count, const MOMENT_t* moments) {
  RapidMomentClear(sum);
  for (int32_t i = 0; i < count; ++i) RapidMomentAccumulate(sum, &moments[indexes[i]]);
}

// Meant for the moment of one triangle; for a sum, m still has to be divided by the area, as
// RapidMeanFromMoment does.
void RapidMomentGetCentroid(const MOMENT_t* moment, POINT3_t* centroid) { *centroid = moment->m; }

void RapidMeanFromMoment(const MOMENT_t* sum, POINT3_t* mean) { *mean = MathScale(sum->m, 1.0 / sum->area); }

void RapidCovarianceFromMoment(const MOMENT_t* sum, MATRIX3_t* covariance) {
  for (int i = 0; i < 3; ++i) {
    for (int j = 0; j < 3; ++j) {
      // Since m is area times mean, the subtracted term moves the second moments to the mean. The
      // result is not divided by the area; that factor scales the eigenvalues but leaves their
      // directions and order alone.
      At(*covariance, i, j) = At(sum->s, i, j) - Coordinate(sum->m, i) * Coordinate(sum->m, j) / sum->area;
    }
  }
}

void RapidMomentPrint(const MOMENT_t* moment) {
  const MATRIX3_t& s = moment->s;
  std::fprintf(stderr, "A: %g, m: %g %g %g, s: %g %g %g %g %g %g\n", moment->area, moment->m.x, moment->m.y,
               moment->m.z, At(s, 0, 0), At(s, 0, 1), At(s, 0, 2), At(s, 1, 1), At(s, 1, 2), At(s, 2, 2));
}

// Jacobi's method for a symmetric matrix. It reads the diagonal and the elements above it, and
// overwrites the latter. On success the columns of vectors are the eigenvectors, values holds
// their eigenvalues in the same order, unsorted, and the sweep count is returned, 0 for a diagonal
// matrix. Without convergence vectors and values stay unwritten.
int32_t Mat3Eigen(MATRIX3_t* a, MATRIX3_t* vectors, POINT3_t* values) {
  MATRIX3_t v = Mat3Identity();
  // d holds the running eigenvalues, b their values at the start of the sweep and z the changes
  // made during it.
  double d[3], b[3], z[3] = {0, 0, 0};
  for (int i = 0; i < 3; ++i) b[i] = d[i] = At(*a, i, i);
  // One Jacobi rotation step on the pair (x, y).
  const auto rotate = [](double& x, double& y, double s, double tau) {
    // Both old values are needed for both results, hence the copies.
    const double g = x, h = y;
    x = g - s * (h + g * tau);
    y = h + s * (g - h * tau);
  };
  static constexpr int kPairs[3][2] = {{0, 1}, {0, 2}, {1, 2}};
  for (int sweep = 0; sweep < kJacobiSweeps; ++sweep) {
    const double offDiagonal = std::fabs(At(*a, 0, 1)) + std::fabs(At(*a, 0, 2)) + std::fabs(At(*a, 1, 2));
    // An exact zero can be reached because treated elements are set to 0 outright and negligible
    // ones are dropped in later sweeps.
    if (offDiagonal == 0.0) {
      *vectors = v;
      *values = {d[0], d[1], d[2]};
      return sweep;
    }
    // The first three sweeps rotate only the larger elements: with an off-diagonal sum of 9 those
    // up to 0.2 are left for later.
    const double threshold = sweep < 3 ? 0.2 * offDiagonal / 9.0 : 0.0;
    for (const auto& pair : kPairs) {
      const int p = pair[0], q = pair[1];
      double& apq = At(*a, p, q);
      const double g = 100.0 * std::fabs(apq);
      // From the fifth sweep on, an element so small that even 100 times its size does not change
      // either diagonal value in double precision is set to 0 without a rotation.
      if (sweep > 3 && std::fabs(d[p]) + g == std::fabs(d[p]) && std::fabs(d[q]) + g == std::fabs(d[q])) {
        apq = 0.0;
        continue;
      }
      if (!(std::fabs(apq) > threshold)) continue;
      double h = d[q] - d[p];
      double t;
      // When the diagonal difference dwarfs the element, t is nearly apq / h; this also avoids
      // squaring a huge theta.
      if (std::fabs(h) + g == std::fabs(h)) {
        t = apq / h;
      } else {
        // t is the smaller root of t * t + 2 * theta * t - 1 = 0, which keeps the rotation within
        // 45 degrees. For diagonal values 2 and 2 with element 1, theta is 0 and t is 1, and the
        // diagonal becomes 1 and 3. apq cannot be 0 here, as it exceeded the threshold.
        const double theta = 0.5 * h / apq;
        t = 1.0 / (std::fabs(theta) + std::sqrt(1.0 + theta * theta));
        if (theta < 0.0) t = -t;
      }
      const double c = 1.0 / std::sqrt(1.0 + t * t), s = t * c, tau = s / (1.0 + c);
      h = t * apq;
      z[p] -= h;
      z[q] += h;
      d[p] -= h;
      d[q] += h;
      apq = 0.0;
      // The three loops cover the remaining index below p, between p and q, and above q, so that
      // each access stays above the diagonal. In a 3x3 matrix exactly one of them runs, once.
      for (int j = 0; j < p; ++j) rotate(At(*a, j, p), At(*a, j, q), s, tau);
      for (int j = p + 1; j < q; ++j) rotate(At(*a, p, j), At(*a, j, q), s, tau);
      for (int j = q + 1; j < 3; ++j) rotate(At(*a, p, j), At(*a, q, j), s, tau);
      for (int j = 0; j < 3; ++j) rotate(At(v, j, p), At(v, j, q), s, tau);
    }
    // Rebuilding d from the value at the start of the sweep plus the summed changes keeps rounding
    // errors from piling up.
    for (int k = 0; k < 3; ++k) {
      b[k] += z[k];
      d[k] = b[k];
      z[k] = 0.0;
    }
  }
  std::fprintf(stderr, "eigen: too many iterations in Jacobi transform (%d).\n", kJacobiSweeps);
  return kJacobiSweeps;
}

int32_t RapidEigenAndSort(const MATRIX3_t* covariance, MATRIX3_t* rotation) {
  // Works on a copy, because Mat3Eigen overwrites its input.
  MATRIX3_t a = *covariance, vectors;
  POINT3_t values;
  const int32_t sweeps = Mat3Eigen(&a, &vectors, &values);
  if (sweeps >= kJacobiSweeps) {
    *rotation = Mat3Identity();
    return sweeps;
  }
  // Brings the eigenvector of the largest eigenvalue to column 0, the axis SplitBox divides along;
  // the other two are left unordered. Values (1, 5, 3) pass the first test, and as 3 > 5 fails,
  // columns 0 and 1 are swapped.
  if (values.z > values.x) {
    Mat3SwapColumns(vectors, 0, values.z > values.y ? 2 : 1);
  } else if (!(values.x > values.y)) {
    Mat3SwapColumns(vectors, 0, 1);
  }
  *rotation = vectors;
  return sweeps;
}

// A null stream prints to stdout; the matrix itself must not be null.
void Mat3Print(FILE* stream, const MATRIX3_t* m) {
  std::fprintf(stream != nullptr ? stream : stdout, "%g %g %g\n%g %g %g\n%g %g %g\n", m->m[0], m->m[1], m->m[2],
               m->m[3], m->m[4], m->m[5], m->m[6], m->m[7], m->m[8]);
}

void Vec3Print(FILE* stream, const POINT3_t* v) {
  std::fprintf(stream != nullptr ? stream : stdout, "%g %g %g\n", v->x, v->y, v->z);
}
