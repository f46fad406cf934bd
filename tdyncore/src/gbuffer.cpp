#include "gbuffer.h"

#include <algorithm>
#include <cfloat>
#include <climits>
#include <cmath>
#include <cstring>
#include <memory>
#include <span>
#include <typeinfo>
#include <utility>
#include <vector>

#include "alloc.h"
#include "cv.h"
#include "cvx.h"
#include "dbgdraw.h"
#include "error.h"
#include "mathutil.h"
#include "mesh.h"
#include "tolerance.h"
#include "traceclean.h"
#include "tracecross.h"
#include "tracejoin.h"
#include "tracemeasure.h"
#include "tracepolyline.h"
#include "traceregions.h"
#include "tri.h"
#include "uid.h"
#include "vec3.h"

namespace {

// Start values of the value range.
constexpr double kRangeTop = 3.4e38;
// Neighbouring nodes are drawn when both exceed the empty value by this.
constexpr double kDrawAboveEmpty = 2e-14;
// Visit marks of the contour walk.
enum VisitMark : int16_t {
  MARK_FEW_CROSSED = 1,    // fewer than two sides crossed
  MARK_PASSED = 2,         // passed through, or one or two sides on the level
  MARK_THREE_CROSSED = 3,  // three sides crossed
  MARK_ON_LEVEL = 4,       // three or four sides on the level
};

struct AllocDeleter {
  void operator()(void* block) const { AllocFree(block); }
};
struct ArrayDeleter {
  void operator()(ARRAY_t* array) const { ArrayFree(array); }
};
struct PtrArrayDeleter {
  void operator()(PTRARRAY_t* array) const { PtrArrayFree(array); }
};
using ArrayHolder = std::unique_ptr<ARRAY_t, ArrayDeleter>;
using PtrArrayHolder = std::unique_ptr<PTRARRAY_t, PtrArrayDeleter>;

// Holds a ring or list whose free function takes the address of the pointer,
// and frees it on every exit unless released.
template <class T, auto Free>
struct Held {
  T* ptr = nullptr;
  Held() = default;
  explicit Held(T* held) : ptr(held) {}
  Held(const Held&) = delete;
  Held& operator=(const Held&) = delete;
  ~Held() { (void)Free(&ptr); }  // the free functions cannot fail
  T* Release() { return std::exchange(ptr, nullptr); }
};
using HeldTrace = Held<TRACE_t, RingFree>;
using HeldTraceList = Held<TRACELISTNODE_t, TraceListFree>;
// A forest made over a trace list refers to the list's traces.
using HeldNest = Held<TRACENEST_t, TraceNestListRelease>;

template <class T>
T* AllocArray(int64_t count, bool zeroed) {
  const auto n = static_cast<size_t>(std::max<int64_t>(count, 1));
  return static_cast<T*>(zeroed ? AllocZeroed(n, sizeof(T)) : AllocBytes(n * sizeof(T)));
}

bool StrictlyBetween(double level, double a, double b) { return (a < level && level < b) || (b < level && level < a); }

bool SameXY(const POINT3_t& a, const POINT3_t& b) { return a.x == b.x && a.y == b.y; }

// The integer nearest x clamped to [low, high]; NaN gives low.
int32_t ClampedIndex(double x, int32_t low, int32_t high) {
  if (!(x >= low)) return low;
  if (x > high) return high;
  return static_cast<int32_t>(x);
}

// The nodes (row, col offsets) of the first and second corner of side 1..4.
struct SideEnds {
  int32_t dRow0, dCol0, dRow1, dCol1;
};
constexpr SideEnds kSideEnds[5] = {{0, 0, 0, 0}, {0, 0, 1, 0}, {1, 0, 1, 1}, {1, 1, 0, 1}, {0, 1, 0, 0}};

// The cell range a contour walk covers: rows r0 <= row < r1, columns c0 <= col < c1.
struct CellRange {
  int32_t r0, r1, c0, c1;
  bool Contains(int32_t row, int32_t col) const { return row >= r0 && row < r1 && col >= c0 && col < c1; }
};

// apply(trace) on the trace of every node in list order; the first non-zero
// result ends the walk and is returned (a failure reported here too).
template <class Apply>
int32_t ForEachTraceUntilNonZero(TRACELISTNODE_t* list, Apply apply) {
  if (list == nullptr) return 0;
  TRACELISTNODE_t* node = list;
  do {
    const int32_t result = apply(node->trace);
    if (result < 0) ERR_RETURN(result);
    if (result != 0) return result;
    node = BsListNext(node);
  } while (node != list);
  return 0;
}

}  // namespace

// ---- Life cycle --------------------------------------------------------------

CGBuffer::CGBuffer() { Init(); }

CGBuffer::~CGBuffer() { Release(); }

void CGBuffer::Init() {
  triangleWork = nullptr;
  stamp = UINT32_MAX;
  stepX = stepY = 0.0;
  rows = cols = cells = 0;
  tolerance = 0.0;
  emptyValue = GBUFFER_EMPTY_VALUE;
  BoxInitEmpty(&box);
  visitMarks = nullptr;
  values = nullptr;
  flags = nullptr;
  lowest = highest = 0.0;
  cancelHook = nullptr;
}

void CGBuffer::Release() {
  AllocFree(values);
  AllocFree(visitMarks);
  AllocFree(flags);
  if (triangleWork != nullptr) AllocFree(triangleWork->results);
  AllocFree(triangleWork);
  Init();
}

int32_t CGBuffer::Setup(const BOX_t* sourceBox, const POINT3_t* margin, double contourTolerance, const double step[2]) {
  if (sourceBox == nullptr || margin == nullptr || step == nullptr) ERR_RETURN(ERR_BAD_ARGUMENT);
  if (!(step[0] > EPS_ZERO) || !(step[1] > EPS_ZERO) || !std::isfinite(step[0]) || !std::isfinite(step[1])) {
    ERR_RETURN(ERR_BAD_ARGUMENT);
  }
  if (!BoxIsSet(sourceBox)) ERR_RETURN(ERR_BAD_ARGUMENT);
  BOX_t grown;
  grown.minX = std::min(sourceBox->minX, sourceBox->maxX) - margin->x;
  grown.minY = std::min(sourceBox->minY, sourceBox->maxY) - margin->y;
  grown.minZ = std::min(sourceBox->minZ, sourceBox->maxZ) - margin->z;
  grown.maxX = std::max(sourceBox->minX, sourceBox->maxX) + margin->x;
  grown.maxY = std::max(sourceBox->minY, sourceBox->maxY) + margin->y;
  grown.maxZ = std::max(sourceBox->minZ, sourceBox->maxZ) + margin->z;
  for (const double v : {grown.minX, grown.minY, grown.minZ, grown.maxX, grown.maxY, grown.maxZ}) {
    if (!std::isfinite(v)) ERR_RETURN(ERR_BAD_ARGUMENT);
  }
  // A negative margin may turn the box inside out: nothing is left to cover.
  if (grown.minX > grown.maxX || grown.minY > grown.maxY) ERR_RETURN(ERR_BAD_ARGUMENT);

  // Counts are checked in floating point first, so nothing overflows.
  const double spanRows = (grown.maxX - grown.minX) / step[0];
  const double spanCols = (grown.maxY - grown.minY) / step[1];
  if (!(spanRows < static_cast<double>(INT32_MAX)) || !(spanCols < static_cast<double>(INT32_MAX))) {
    ERR_RETURN(ERR_OUT_OF_MEMORY);
  }
  const int64_t newRows = static_cast<int64_t>(spanRows) + 1;
  const int64_t newCols = static_cast<int64_t>(spanCols) + 1;
  if (newRows * newCols > INT32_MAX) ERR_RETURN(ERR_OUT_OF_MEMORY);
  float* newValues = AllocArray<float>(newRows * newCols, false);
  if (newValues == nullptr) ERR_RETURN(ERR_OUT_OF_MEMORY);

  // The cancel hook is the caller's setting, not part of the raster: it
  // stays, so that a hook set before the raster is sized keeps working.
  CProgressMonitor* const hook = cancelHook;
  Release();
  cancelHook = hook;
  box = grown;
  tolerance = contourTolerance;
  stepX = step[0];
  stepY = step[1];
  rows = static_cast<int32_t>(newRows);
  cols = static_cast<int32_t>(newCols);
  box.maxX = box.minX + (rows - 1) * stepX;
  box.maxY = box.minY + (cols - 1) * stepY;
  cells = rows * cols;
  values = newValues;
  std::fill(values, values + cells, emptyValue);
  stamp = static_cast<uint32_t>(UidGetNext());
  return 0;
}

int32_t CGBuffer::CopyFrom(const CGBuffer* other) {
  if (other == nullptr) ERR_RETURN(ERR_BAD_ARGUMENT);
  if (other == this) return 0;
  if (!(other->stepX > EPS_ZERO) || !(other->stepY > EPS_ZERO)) ERR_RETURN(ERR_BAD_ARGUMENT);
  if (other->values == nullptr || other->cells < 1) ERR_RETURN(ERR_BAD_ARGUMENT);
  float* newValues = AllocArray<float>(other->cells, false);
  if (newValues == nullptr) ERR_RETURN(ERR_OUT_OF_MEMORY);
  std::memcpy(newValues, other->values, static_cast<size_t>(other->cells) * sizeof(float));

  CProgressMonitor* const hook = cancelHook;
  Release();
  cancelHook = hook;
  box = other->box;
  tolerance = other->tolerance;
  stepX = other->stepX;
  stepY = other->stepY;
  rows = other->rows;
  cols = other->cols;
  emptyValue = other->emptyValue;
  cells = other->cells;
  values = newValues;
  stamp = static_cast<uint32_t>(UidGetNext());
  return 0;
}

int32_t CGBuffer::CheckCancel() const {
  if (cancelHook != nullptr && cancelHook->IsCancelled() != 0) ERR_RETURN(ERR_CANCELLED);
  return 0;
}

// ---- Nodes ---------------------------------------------------------------------

void CGBuffer::SetValue(int32_t row, int32_t col, double value) {
  if (HasNode(row, col)) values[col + row * cols] = static_cast<float>(value);
}

int32_t CGBuffer::SideCorners(int32_t row, int32_t col, int32_t side, POINT3_t* first, POINT3_t* second) const {
  if (side < 1 || side > 4) return 0;
  const SideEnds& e = kSideEnds[side];
  NodePoint(row + e.dRow0, col + e.dCol0, first);
  NodePoint(row + e.dRow1, col + e.dCol1, second);
  return 1;
}

int32_t CGBuffer::ContainsXY(const POINT3_t* point) const {
  return box.minX - MATH_ZERO <= point->x && point->x <= box.maxX + MATH_ZERO && box.minY - MATH_ZERO <= point->y &&
                 point->y <= box.maxY + MATH_ZERO
             ? 1
             : 0;
}

int32_t CGBuffer::IsFlat() const { return std::fabs(box.minZ - box.maxZ) <= MATH_ZERO ? 1 : 0; }

// ---- Values ----------------------------------------------------------------------

void CGBuffer::Reset(double value, double border) {
  FillValue(value);
  SetBorderValue(border);
  box.minZ = border;
}

void CGBuffer::SetBorderValue(double border) {
  if (values == nullptr) return;
  const auto v = static_cast<float>(border);
  std::fill(values, values + cols, v);
  std::fill(values + (rows - 1) * cols, values + cells, v);
  for (int32_t row = 0; row < rows; ++row) {
    values[row * cols] = v;
    values[row * cols + cols - 1] = v;
  }
}

void CGBuffer::FillValue(double value) {
  if (values != nullptr) std::fill(values, values + cells, static_cast<float>(value));
}

void CGBuffer::ReplaceLowValues(double value) {
  if (values == nullptr) return;
  const double empty = emptyValue;
  for (int32_t i = 0; i < cells; ++i) {
    const double v = values[i];
    if (v < empty || std::fabs(v - empty) <= EPS_LENGTH_POINT) values[i] = static_cast<float>(value);
  }
}

int32_t CGBuffer::SetValues(const float* words) {
  if (words == nullptr || values == nullptr) ERR_RETURN(ERR_BAD_ARGUMENT);
  std::memcpy(values, words, static_cast<size_t>(cells) * sizeof(float));
  return 0;
}

int32_t CGBuffer::CopyValues(float** out) const {
  if (out == nullptr || values == nullptr) ERR_RETURN(ERR_BAD_ARGUMENT);
  float* copy = AllocArray<float>(cells, false);
  if (copy == nullptr) ERR_RETURN(ERR_OUT_OF_MEMORY);
  std::memcpy(copy, values, static_cast<size_t>(cells) * sizeof(float));
  *out = copy;
  return 0;
}

void CGBuffer::UpdateValueRange() {
  lowest = kRangeTop;
  highest = -kRangeTop;
  const double empty = emptyValue;
  for (int32_t i = 0; i < cells; ++i) {
    const double v = values[i];
    if (v > empty && v < lowest) lowest = v;
    if (v > highest) highest = v;
  }
  if (lowest == kRangeTop && highest == -kRangeTop) lowest = highest = empty;
}

void CGBuffer::ValueRangeToBox() {
  UpdateValueRange();
  box.minZ = lowest;
  box.maxZ = highest;
}

// ---- Flags and visit marks ----------------------------------------------------

int32_t CGBuffer::AllocFlags() {
  if (flags != nullptr) return 0;
  flags = AllocArray<int32_t>(cells, true);
  if (flags == nullptr) ERR_RETURN(ERR_OUT_OF_MEMORY);
  return 0;
}

void CGBuffer::FreeFlags() {
  AllocFree(flags);
  flags = nullptr;
}

void CGBuffer::ClearFlags() {
  if (flags != nullptr) std::fill(flags, flags + cells, 0);
}

void CGBuffer::SetAllFlagBit0(int32_t bit) {
  if (flags == nullptr) return;
  for (int32_t i = 0; i < cells; ++i) flags[i] = bit != 0 ? (flags[i] | 1) : (flags[i] & ~1);
}

// ---- Surface sampling -------------------------------------------------------------

int32_t CGBuffer::SurfacePointAt(const POINT3_t* point, POINT3_t* out) const {
  const double rowAt = MathRound((point->x - box.minX) / stepX);
  const double colAt = MathRound((point->y - box.minY) / stepY);
  if (!(rowAt >= 0 && rowAt < rows && colAt >= 0 && colAt < cols)) return 0;
  const auto row = static_cast<int32_t>(rowAt), col = static_cast<int32_t>(colAt);
  POINT3_t corners[4];
  NodePoint(row, col, &corners[0]);
  NodePoint(row + 1, col, &corners[1]);
  NodePoint(row + 1, col + 1, &corners[2]);
  NodePoint(row, col + 1, &corners[3]);
  const int32_t triangles[2][3] = {{0, 1, 2}, {2, 3, 0}};
  for (const auto& t : triangles) {
    POINT3_t normal{0.0, 0.0, 0.0};
    if (TriNormal(&corners[t[0]], &corners[t[1]], &corners[t[2]], &normal) == 0) continue;
    int32_t ok = 0;
    (void)TriDropPointToPlane(point, &corners[t[0]], &normal, out, &ok);  // always 0; ok says
    if (ok != 0) return 1;
  }
  return 0;
}

int32_t CGBuffer::SampleSegment(const POINT3_t* p, const POINT3_t* q, ARRAY_t* samples) const {
  if (p == nullptr || q == nullptr || samples == nullptr || samples->elementSize != sizeof(TRACEHIT_t)) {
    ERR_RETURN(ERR_BAD_ARGUMENT);
  }
  ERR_PASS(ArrayClear(samples));
  TRACEHIT_t hit{};
  POINT3_t surface;
  if (SurfacePointAt(p, &surface) != 0) {
    hit.x = surface.x, hit.y = surface.y, hit.z = surface.z, hit.t = 0.0;
    ERR_PASS(ArrayAppend(&hit, samples));
  }
  if (Vec3DistanceXY(*p, *q) < MATH_ZERO) return 0;
  ERR_PASS(SampleCellCrossings(p, q, samples));
  if (SurfacePointAt(q, &surface) != 0) {
    hit.x = surface.x, hit.y = surface.y, hit.z = surface.z, hit.t = 1.0;
    ERR_PASS(ArrayAppend(&hit, samples));
  }
  ERR_PASS(ArraySort(samples, TraceHitCompare));
  return 0;
}

int32_t CGBuffer::SampleCellCrossings(const POINT3_t* p, const POINT3_t* q, ARRAY_t* samples) const {
  if (p == nullptr || q == nullptr || samples == nullptr || samples->elementSize != sizeof(TRACEHIT_t)) {
    ERR_RETURN(ERR_BAD_ARGUMENT);
  }
  if (rows < 1 || cols < 1) return 0;
  // Candidate cells by truncation, as a cell's lower corner node.
  const auto firstOf = [](double v, int32_t count) { return ClampedIndex(std::trunc(v), 0, count - 1); };
  const int32_t r0 = firstOf((std::min(p->x, q->x) - box.minX) / stepX, rows);
  const int32_t r1 = firstOf((std::max(p->x, q->x) - box.minX) / stepX, rows);
  const int32_t c0 = firstOf((std::min(p->y, q->y) - box.minY) / stepY, cols);
  const int32_t c1 = firstOf((std::max(p->y, q->y) - box.minY) / stepY, cols);
  const double reach = std::sqrt(2.1) * std::max(stepX, stepY) / 2.0 + MATH_SHORTEST;
  for (int32_t row = r0; row <= r1; ++row) {
    for (int32_t col = c0; col <= c1; ++col) {
      const POINT3_t centre{box.minX + row * stepX + stepX / 2.0, box.minY + col * stepY + stepY / 2.0, 0.0};
      POINT3_t foot;
      double t = 0.0, distance = 0.0;
      (void)CvClosestPointOnSegment2D(&centre, p, q, &foot, &t, &distance);  // always 0
      if (distance > reach) continue;
      POINT3_t corners[4];
      NodePoint(row, col, &corners[0]);
      NodePoint(row + 1, col, &corners[1]);
      NodePoint(row + 1, col + 1, &corners[2]);
      NodePoint(row, col + 1, &corners[3]);
      for (int32_t k = 0; k < 4; ++k) {
        const POINT3_t& a = corners[k];
        const POINT3_t& b = corners[(k + 1) % 4];
        POINT3_t point, point2;
        double edgeT = 0.0, segmentT = 0.0, t2 = 0.0, u2 = 0.0;
        int32_t status = CVX_DEGENERATE_APART;
        ERR_PASS(CvxIntersectSegments(&a, &b, p, q, &point, &edgeT, &segmentT, &point2, &t2, &u2, &status));
        if (status != CVX_MEET) continue;
        const POINT3_t onEdge = Vec3AddScaled(a, edgeT, MathSub(b, a));
        const TRACEHIT_t hit{nullptr, nullptr, onEdge.x, onEdge.y, onEdge.z, segmentT, 0};
        ERR_PASS(ArrayAppend(&hit, samples));
      }
    }
  }
  return 0;
}

void CGBuffer::DebugDrawGrid() const {
  const double above = static_cast<double>(emptyValue) + kDrawAboveEmpty;
  const auto drawIfBothSet = [&](int32_t r0, int32_t c0, int32_t r1, int32_t c1) {
    if (!(NodeValue(r0, c0) > above) || !(NodeValue(r1, c1) > above)) return;
    POINT3_t a, b;
    NodePoint(r0, c0, &a);
    NodePoint(r1, c1, &b);
    DbgDrawLinePlain(&a, &b);
  };
  for (int32_t row = 0; row < rows; ++row) {
    for (int32_t col = 0; col + 1 < cols; ++col) drawIfBothSet(row, col, row, col + 1);
  }
  for (int32_t col = 0; col < cols; ++col) {
    for (int32_t row = 0; row + 1 < rows; ++row) drawIfBothSet(row, col, row + 1, col);
  }
}

// ---- Operations without callers in the system ----------------------------------

int32_t CGBuffer::ForEachTriangle(int32_t flag, GBufferTriangleVisit visit, void* userData) {
  if (visit == nullptr || values == nullptr) ERR_RETURN(ERR_BAD_ARGUMENT);
  if (triangleWork == nullptr) {
    auto* work = static_cast<GBUFFTRIWORK_t*>(AllocZeroed(1, sizeof(GBUFFTRIWORK_t)));
    if (work == nullptr) ERR_RETURN(ERR_OUT_OF_MEMORY);
    work->results = static_cast<int32_t(*)[2]>(AllocZeroed(static_cast<size_t>(cells) * 6, sizeof(int32_t[2])));
    if (work->results == nullptr) {
      AllocFree(work);
      ERR_RETURN(ERR_OUT_OF_MEMORY);
    }
    triangleWork = work;
  }
  UpdateValueRange();
  GBUFFTRICORNER_t corner{};
  corner.box = box;
  corner.box.minZ = lowest;
  corner.box.maxZ = highest;
  const POINT3_t low{corner.box.minX, corner.box.minY, corner.box.minZ};
  const POINT3_t high{corner.box.maxX, corner.box.maxY, corner.box.maxZ};
  corner.centre = Vec3Midpoint(low, high);
  corner.halfDiagonal = MathDistance(low, high) / 2.0;
  corner.largestExtent = std::max({high.x - low.x, high.y - low.y, high.z - low.z});
  const bool flat = IsFlat() != 0;
  const auto skipped = [&](const POINT3_t* p[3]) {
    const auto all = [&](auto test) { return test(p[0]->z) && test(p[1]->z) && test(p[2]->z); };
    if (flag != 0) return all([](double z) { return std::fabs(z) <= MATH_SHORTEST; });
    return !flat && all([&](double z) { return std::fabs(z - lowest) <= MATH_ZERO; });
  };
  const int32_t triangles[2][3] = {{0, 1, 3}, {2, 3, 1}};
  for (int32_t row = 0; row + 1 < rows; ++row) {
    for (int32_t col = 0; col + 1 < cols; ++col) {
      POINT3_t corners[4];
      NodePoint(row, col, &corners[0]);
      NodePoint(row + 1, col, &corners[1]);
      NodePoint(row + 1, col + 1, &corners[2]);
      NodePoint(row, col + 1, &corners[3]);
      int32_t(*entry)[2] = triangleWork->results + static_cast<int64_t>(col + row * cols) * 6;
      for (const auto& t : triangles) {
        const POINT3_t* p[3] = {&corners[t[0]], &corners[t[1]], &corners[t[2]]};
        if (!skipped(p)) {
          corner.normal = POINT3_t{0.0, 0.0, 0.0};
          (void)TriNormal(p[0], p[1], p[2], &corner.normal);  // a raster triangle always has one
          for (int32_t k = 0; k < 3; ++k) {
            corner.point = *p[k];
            corner.firstCorner = k == 0 ? 1 : 0;
            int32_t results[2] = {0, 0};
            const bool keep = visit(userData, &corner, results) != 0;
            entry[k][0] = keep ? results[0] : 0;
            entry[k][1] = keep ? results[1] : 0;
          }
        }
        entry += 3;
      }
    }
  }
  triangleWork->stamp = stamp;
  return 0;
}

int32_t CGBuffer::ToMeshArrays(ARRAY_t** points, ARRAY_t** indices) const {
  if (points == nullptr || indices == nullptr || values == nullptr) ERR_RETURN(ERR_BAD_ARGUMENT);
  constexpr int32_t kGrowth = 10;
  ARRAY_t* made = nullptr;
  ERR_PASS(ArrayCreate(sizeof(POINT3_t), cells, kGrowth, &made));
  ArrayHolder pointArray(made);
  const int64_t cellCount = static_cast<int64_t>(std::max(rows - 1, 0)) * std::max(cols - 1, 0);
  if (cellCount * 6 > INT32_MAX) ERR_RETURN(ERR_OUT_OF_MEMORY);
  ERR_PASS(ArrayCreate(sizeof(int32_t), static_cast<int32_t>(std::max<int64_t>(cellCount * 6, 1)), kGrowth, &made));
  ArrayHolder indexArray(made);
  for (int32_t row = 0; row < rows; ++row) {
    for (int32_t col = 0; col < cols; ++col) {
      POINT3_t point;
      NodePoint(row, col, &point);
      ERR_PASS(ArrayAppend(&point, pointArray.get()));
    }
  }
  for (int32_t row = 0; row + 1 < rows; ++row) {
    for (int32_t col = 0; col + 1 < cols; ++col) {
      const int32_t here = col + row * cols, up = here + 1, across = here + cols, diagonal = across + 1;
      for (const int32_t index : {here, up, across, across, up, diagonal}) {
        ERR_PASS(ArrayAppend(&index, indexArray.get()));
      }
    }
  }
  *points = pointArray.release();
  *indices = indexArray.release();
  return 0;
}

int32_t CGBuffer::TraceHigherSide(const TRACE_t* trace, int32_t* side) const {
  if (trace == nullptr || side == nullptr) ERR_RETURN(ERR_BAD_ARGUMENT);
  *side = 0;
  if (trace->first == nullptr) return 0;
  const double offset = stepX + stepY;
  const auto heightAt = [&](const POINT3_t& p) {
    POINT3_t surface;
    return SurfacePointAt(&p, &surface) != 0 ? surface.z : 0.0;
  };
  for (const RINGNODE_t* node = BsListNext(trace->first); node != trace->first; node = BsListNext(node)) {
    const POINT3_t a = TraceVertexPoint(TraceNodeVertex(BsListPrev(node)));
    const POINT3_t b = TraceVertexPoint(TraceNodeVertex(node));
    const POINT3_t along = MathSub(b, a);
    if (MathDot(along, along) < MATH_SHORTEST) continue;
    const double lengthXY = Vec3LengthXY(along);
    if (!(lengthXY > MATH_ZERO)) continue;  // a vertical segment has no left or right
    const POINT3_t left{-along.y / lengthXY, along.x / lengthXY, 0.0};
    const POINT3_t middle = Vec3Midpoint(a, b);
    const double leftHeight = heightAt(Vec3AddScaled(middle, offset, left));
    const double rightHeight = heightAt(Vec3AddScaled(middle, -offset, left));
    if (rightHeight > leftHeight + MATH_SHORTEST) {
      *side = 1;
      return 0;
    }
    if (leftHeight > rightHeight + MATH_SHORTEST) {
      *side = -1;
      return 0;
    }
  }
  return 0;
}

// ---- Virtual operations: values ---------------------------------------------------

double CGBuffer::ValueAt(void* source, const POINT3_t* point) { return 0.0; }

double CGBuffer::ValueAtCell(void* source, int32_t row, int32_t col) {
  if (source == nullptr) return emptyValue;
  POINT3_t point;
  NodePoint(row, col, &point);
  return ValueAt(source, &point);
}

void CGBuffer::SpareHook() {}

void CGBuffer::OnRegionMarked(TRACENEST_t* region, TRACELISTNODE_t* islands) {}

// ---- Contour tracing ------------------------------------------------------------------

namespace {

// The node's value as the edge test reads it: -DBL_MAX outside the raster.
double EdgeEndValue(const CGBuffer& raster, int32_t row, int32_t col) {
  return raster.HasNode(row, col) ? static_cast<double>(raster.values[col + row * raster.cols]) : -DBL_MAX;
}

// Bits of the value's place about the level, as the edge test takes them:
// 1 above, 2 below, 4 on it (each within EPS_ZERO).
int32_t LevelPlaceBits(double value, double level) {
  return (value > level + EPS_ZERO ? 1 : 0) | (value < level - EPS_ZERO ? 2 : 0) |
         (std::fabs(value - level) <= EPS_ZERO ? 4 : 0);
}

// EdgeCrossesLevel of an edge from the place bits of its ends: 0 both
// above or both below, 2 both on the level, else 1.
int32_t EdgeKindOfPlaces(int32_t first, int32_t second) {
  const int32_t both = first & second;
  if ((both & 3) != 0) return 0;
  return (both & 4) != 0 ? 2 : 1;
}

}  // namespace

int32_t CGBuffer::EdgeCrossesLevel(double level, int32_t row1, int32_t col1, int32_t row2, int32_t col2) {
  return EdgeKindOfPlaces(LevelPlaceBits(EdgeEndValue(*this, row1, col1), level),
                          LevelPlaceBits(EdgeEndValue(*this, row2, col2), level));
}

namespace {

// The contour walk's cell operations: through the raster's virtual table,
// or (kDirect) CGBuffer's own called directly for a raster whose class
// keeps them all (WalksBaseCells), the cell's four corners then read and
// placed about the level once rather than twice each (4 M instructions
// fewer at 50 levels on the hemisphere, tahfinish_bench). The bodies of the
// CGBuffer operations below take the cells they ask, so both walks run the
// same code.
template <bool kDirect>
struct WalkCells {
  CGBuffer& raster;

  // EdgeCrossesLevel of sides 1..4 of the cell into kind[1..4]; directly,
  // each corner's value is read and placed about the level once.
  void SideKinds(double level, int32_t row, int32_t col, int32_t kind[5]) const {
    if constexpr (kDirect) {
      int32_t place[4];
      for (int32_t k = 0; k < 4; ++k) {
        const SideEnds& e = kSideEnds[k + 1];
        place[k] = LevelPlaceBits(EdgeEndValue(raster, row + e.dRow0, col + e.dCol0), level);
      }
      for (int32_t k = 1; k <= 4; ++k) kind[k] = EdgeKindOfPlaces(place[k - 1], place[k % 4]);
    } else {
      for (int32_t k = 1; k <= 4; ++k) {
        const SideEnds& e = kSideEnds[k];
        kind[k] = raster.EdgeCrossesLevel(level, row + e.dRow0, col + e.dCol0, row + e.dRow1, col + e.dCol1);
      }
    }
  }
  int32_t LevelPointOnSegment(double level, const POINT3_t* p1, const POINT3_t* p2, POINT3_t* point) const {
    if constexpr (kDirect) {
      return raster.CGBuffer::LevelPointOnSegment(level, p1, p2, point);
    } else {
      return raster.LevelPointOnSegment(level, p1, p2, point);
    }
  }
  int32_t StepToNeighbour(int32_t* row, int32_t* col, int32_t* side) const {
    if constexpr (kDirect) {
      return raster.CGBuffer::StepToNeighbour(row, col, side);
    } else {
      return raster.StepToNeighbour(row, col, side);
    }
  }
  int32_t IsContourStart(double level, int32_t row, int32_t col, int32_t* side) const;
  int32_t NextCrossedSide(double level, int32_t row, int32_t col, TRACE_t* trace, int32_t* side) const;
  int32_t CrossingPoint(double level, int32_t row, int32_t col, int32_t side, TRACE_t** trace) const;
};
using VirtualCells = WalkCells<false>;
using DirectCells = WalkCells<true>;

template <class Cells>
int32_t ContourStartIn(const Cells& cells, double level, int32_t row, int32_t col, int32_t* side) {
  *side = 0;
  if (cells.raster.IsVisited(row, col) != 0) return 0;
  int32_t kind[5] = {0, 0, 0, 0, 0};
  cells.SideKinds(level, row, col, kind);
  int32_t crossed = 0;
  for (int32_t k = 1; k <= 4; ++k) {
    if (kind[k] != 0) {
      ++crossed;
      *side = k;
    }
  }
  return crossed == 2 ? 1 : 0;
}

template <class Cells>
int32_t NextCrossedSideIn(const Cells& cells, double level, int32_t row, int32_t col, int32_t* side) {
  CGBuffer& raster = cells.raster;
  const int32_t entry = *side;
  *side = 0;
  if (raster.IsVisited(row, col) != 0) return 0;
  int32_t kind[5] = {0, 0, 0, 0, 0};
  cells.SideKinds(level, row, col, kind);
  int32_t crossed = 0, onLevel = 0;
  for (int32_t k = 1; k <= 4; ++k) {
    if (kind[k] != 0) ++crossed;
    if (kind[k] == 2) ++onLevel;
  }
  int32_t exit = 0;
  if (onLevel >= 3) {
    raster.SetVisitMark(row, col, MARK_ON_LEVEL);
    return 0;
  }
  if (onLevel == 2) {
    for (int32_t k = 1; k <= 4 && exit == 0; ++k) {
      if (kind[k] != 2 && k != entry) exit = k;
    }
    raster.SetVisitMark(row, col, MARK_PASSED);
  } else if (onLevel == 1) {
    // The walk passes between the two sides next to the one on the level.
    const bool alongX = kind[1] == 2 || kind[3] == 2;  // sides 1 and 3 run along x
    if (alongX)
      exit = entry == 4 ? 2 : entry == 2 ? 4 : 0;
    else
      exit = entry == 3 ? 1 : entry == 1 ? 3 : 0;
    raster.SetVisitMark(row, col, MARK_PASSED);
  } else if (crossed <= 1) {
    raster.SetVisitMark(row, col, MARK_FEW_CROSSED);
    return 0;
  } else if (crossed == 2) {
    // The exit is the first crossed side in the order for the entry.
    static constexpr int32_t kExitOrder[5][3] = {{0, 0, 0}, {3, 2, 4}, {4, 3, 1}, {1, 2, 4}, {2, 1, 3}};
    if (entry >= 1 && entry <= 4) {
      for (const int32_t k : kExitOrder[entry]) {
        if (kind[k] != 0) {
          exit = k;
          break;
        }
      }
    }
    raster.SetVisitMark(row, col, MARK_PASSED);
  } else if (crossed == 3) {
    raster.SetVisitMark(row, col, MARK_THREE_CROSSED);
    return 0;
  } else {
    return 0;  // a saddle ends the walk and stays open to others
  }
  *side = exit;
  return exit != 0 ? 1 : 0;
}

template <class Cells>
int32_t CrossingPointIn(const Cells& cells, double level, int32_t row, int32_t col, int32_t side, TRACE_t** trace) {
  POINT3_t first, second;
  if (cells.raster.SideCorners(row, col, side, &first, &second) == 0) return 0;
  TRACEVERTEX_t vertex{};
  POINT3_t point{(first.x + second.x) / 2.0, (first.y + second.y) / 2.0, level};
  (void)cells.LevelPointOnSegment(level, &first, &second, &point);  // always 1
  TraceVertexSetPoint(&vertex, point);
  vertex.tagA = row;
  vertex.tagB = col;
  vertex.vectorA = POINT3_t{static_cast<double>(side), Vec3DistanceXY(first, point) / Vec3DistanceXY(first, second),
                            MathDistance(first, point) / MathDistance(first, second)};
  // A contour grows crossing by crossing: its nodes come in blocks, not two
  // heap blocks each (27 M instructions fewer at 50 levels on the hemisphere,
  // tahfinish_bench).
  if (*trace == nullptr && RingCreateInBlocks(sizeof(TRACEVERTEX_t), trace) < 0) return 0;
  return RingAppend(*trace, &vertex) == 0 ? 1 : 0;
}

template <bool kDirect>
int32_t WalkCells<kDirect>::IsContourStart(double level, int32_t row, int32_t col, int32_t* side) const {
  if constexpr (kDirect) {
    return ContourStartIn(*this, level, row, col, side);
  } else {
    return raster.IsContourStart(level, row, col, side);
  }
}

template <bool kDirect>
int32_t WalkCells<kDirect>::NextCrossedSide(double level, int32_t row, int32_t col, TRACE_t* trace,
                                            int32_t* side) const {
  if constexpr (kDirect) {
    return NextCrossedSideIn(*this, level, row, col, side);
  } else {
    return raster.NextCrossedSide(level, row, col, trace, side);
  }
}

template <bool kDirect>
int32_t WalkCells<kDirect>::CrossingPoint(double level, int32_t row, int32_t col, int32_t side,
                                          TRACE_t** trace) const {
  if constexpr (kDirect) {
    return CrossingPointIn(*this, level, row, col, side, trace);
  } else {
    return raster.CrossingPoint(level, row, col, side, trace);
  }
}

}  // namespace

bool CGBuffer::WalksBaseCells() const { return typeid(*this) == typeid(CGBuffer); }

int32_t CGBuffer::IsContourStart(double level, int32_t row, int32_t col, int32_t* side) {
  return ContourStartIn(VirtualCells{*this}, level, row, col, side);
}

int32_t CGBuffer::NextCrossedSide(double level, int32_t row, int32_t col, TRACE_t* trace, int32_t* side) {
  return NextCrossedSideIn(VirtualCells{*this}, level, row, col, side);
}

int32_t CGBuffer::CrossingPoint(double level, int32_t row, int32_t col, int32_t side, TRACE_t** trace) {
  return CrossingPointIn(VirtualCells{*this}, level, row, col, side, trace);
}

int32_t CGBuffer::StepToNeighbour(int32_t* row, int32_t* col, int32_t* side) {
  const auto validCell = [&] { return *row >= 0 && *row <= rows - 2 && *col >= 0 && *col <= cols - 2; };
  if (!validCell()) return 0;
  const int32_t exit = *side;
  *side = 0;
  int32_t entry = 0;
  switch (exit) {
    case 1: --*col, entry = 3; break;
    case 2: ++*row, entry = 4; break;
    case 3: ++*col, entry = 1; break;
    case 4: --*row, entry = 2; break;
    default: return 0;
  }
  if (!validCell()) return 0;
  *side = entry;
  return 1;
}

int32_t CGBuffer::LevelPointOnSegment(double level, const POINT3_t* p1, const POINT3_t* p2, POINT3_t* point) {
  const POINT3_t middle{(p1->x + p2->x) / 2.0, (p1->y + p2->y) / 2.0, level};
  if (std::fabs(p1->z - level) <= EPS_LENGTH_POINT) {
    *point = *p1;
  } else if (std::fabs(p2->z - level) <= EPS_LENGTH_POINT) {
    *point = *p2;
  } else if ((p1->z < level + EPS_LENGTH_POINT && p2->z > level - EPS_LENGTH_POINT) ||
             (p2->z < level + EPS_LENGTH_POINT && p1->z > level - EPS_LENGTH_POINT)) {
    // The line's meeting with the plane z = level, worked out for that plane:
    // with the normal (0, 0, 1) the general plane intersection's dot products
    // reduce exactly to these differences, so the point is the same to the
    // bit (tahfinish_bench, BM_Finish/0/1/50/0).
    const POINT3_t direction = MathSub(*p2, *p1);
    if (std::fabs(direction.z) <= 1e-14) {
      *point = middle;
    } else {
      const double t = (level - p1->z) / direction.z;
      if (t >= -MATH_ZERO && t <= 1.00000000000001) *point = Vec3AddScaled(*p1, t, direction);
    }
  } else {
    *point = middle;
  }
  return 1;
}

namespace {

// Follows a contour from cell (row, col), entered through side, appending
// every exit crossing to *trace, until the walk ends or leaves the range.
// 0; -7 when a crossing cannot be stored.
template <class Cells>
int32_t WalkContour(const Cells& cells, double level, const CellRange& range, int32_t row, int32_t col, int32_t side,
                    TRACE_t** trace) {
  while (cells.NextCrossedSide(level, row, col, *trace, &side) != 0) {
    if (side != 0 && cells.CrossingPoint(level, row, col, side, trace) == 0) ERR_RETURN(ERR_OUT_OF_MEMORY);
    if (cells.StepToNeighbour(&row, &col, &side) == 0 || !range.Contains(row, col)) return 0;
  }
  return 0;
}

// The contour through the start cell: the backward walk reversed, then the
// forward walk, so the start crossing stands twice at the seam; null when
// neither walk found a point. 0; -7; the codes of joining the walks.
template <class Cells>
int32_t TraceFromStart(const Cells& cells, double level, const CellRange& range, int32_t row, int32_t col,
                       int32_t startSide, TRACE_t** contour) {
  *contour = nullptr;
  HeldTrace forward, backward;
  // The sides are 1 to 4 here: a crossing that is not stored ran out of memory.
  if (cells.CrossingPoint(level, row, col, startSide, &forward.ptr) == 0) ERR_RETURN(ERR_OUT_OF_MEMORY);
  ERR_PASS(WalkContour(cells, level, range, row, col, startSide, &forward.ptr));
  if (cells.CrossingPoint(level, row, col, startSide, &backward.ptr) == 0) ERR_RETURN(ERR_OUT_OF_MEMORY);
  int32_t side = startSide;
  if (cells.StepToNeighbour(&row, &col, &side) != 0 && range.Contains(row, col)) {
    ERR_PASS(WalkContour(cells, level, range, row, col, side, &backward.ptr));
  }
  if (RingIsEmpty(backward.ptr) != 0) {
    if (RingIsEmpty(forward.ptr) == 0) *contour = forward.Release();
    return 0;
  }
  if (RingIsEmpty(forward.ptr) != 0) {
    *contour = backward.Release();
    return 0;
  }
  RingReverse(backward.ptr);
  ERR_PASS(RingAppendRing(&forward.ptr, &backward.ptr));
  *contour = backward.Release();
  return 0;
}

// Appends the contour that starts in cell (row, col), if one does. 0; the
// codes of TraceFromStart.
template <class Cells>
int32_t TraceFromCell(const Cells& cells, double level, const CellRange& range, int32_t row, int32_t col,
                      TRACELISTNODE_t** found) {
  // Most cells lie wholly above or below the level: they are passed over
  // without the start test (gbuffer_bench, BM_TraceContours).
  const double above = level + EPS_ZERO, below = level - EPS_ZERO;
  const float* near = cells.raster.values + row * cells.raster.cols;
  const float* far = near + cells.raster.cols;
  const double v0 = near[col], v1 = far[col], v2 = far[col + 1], v3 = near[col + 1];
  if ((v0 > above && v1 > above && v2 > above && v3 > above) ||
      (v0 < below && v1 < below && v2 < below && v3 < below)) {
    return 0;
  }
  int32_t startSide = 0;
  if (cells.IsContourStart(level, row, col, &startSide) == 0) return 0;
  HeldTrace contour;
  ERR_PASS(TraceFromStart(cells, level, range, row, col, startSide, &contour.ptr));
  if (contour.ptr == nullptr) return 0;
  ERR_PASS(TraceListAppendTrace(contour.ptr, found));
  contour.Release();
  return 0;
}

// TraceFromCell through the raster's own cells when its class keeps
// CGBuffer's (direct), else through its virtual table.
int32_t TraceFromCellOf(bool direct, CGBuffer& raster, double level, const CellRange& range, int32_t row, int32_t col,
                        TRACELISTNODE_t** found) {
  if (direct) return TraceFromCell(DirectCells{raster}, level, range, row, col, found);
  return TraceFromCell(VirtualCells{raster}, level, range, row, col, found);
}

// Frees the raster's visit marks when the tracing call that made them ends.
struct VisitMarksRelease {
  CGBuffer* raster;
  ~VisitMarksRelease() {
    AllocFree(raster->visitMarks);
    raster->visitMarks = nullptr;
  }
};

}  // namespace

int32_t CGBuffer::TraceContours(double level, const BOX_t* window, TRACELISTNODE_t** traces) {
  if (traces == nullptr) ERR_RETURN(ERR_BAD_ARGUMENT);
  *traces = nullptr;
  if (values == nullptr || rows < 2 || cols < 2) return 0;
  if (visitMarks == nullptr) {
    visitMarks = AllocArray<int16_t>(cells, true);
    if (visitMarks == nullptr) ERR_RETURN(ERR_OUT_OF_MEMORY);
  } else {
    std::fill(visitMarks, visitMarks + cells, int16_t{0});
  }
  // The marks live for this call only.
  const VisitMarksRelease marksRelease{this};

  CellRange range{0, rows - 1, 0, cols - 1};
  if (window != nullptr) {
    // Nearest node indices, kept near the raster so that nothing overflows.
    const auto nearest = [](double v, int32_t count) { return ClampedIndex(MathRound(v), -3, count + 2); };
    range.r0 = std::max(0, nearest((window->minX - box.minX) / stepX, rows) - 2);
    range.r1 = std::min(rows - 1, nearest((window->maxX - box.minX) / stepX, rows) + 2);
    range.c0 = std::max(0, nearest((window->minY - box.minY) / stepY, cols) - 2);
    range.c1 = std::min(cols - 1, nearest((window->maxY - box.minY) / stepY, cols) + 2);
  }

  HeldTraceList found;
  const bool direct = WalksBaseCells();
  for (int32_t row = range.r0; row < range.r1; ++row) {
    ERR_PASS(CheckCancel());
    for (int32_t col = range.c0; col < range.c1; ++col) {
      ERR_PASS(TraceFromCellOf(direct, *this, level, range, row, col, &found.ptr));
    }
  }
  if (found.ptr != nullptr) ERR_PASS(TraceListChainOpenTol(EPS_LENGTH_POINT, &found.ptr));
  ERR_PASS(BsListConcat(found.Release(), traces));
  return 0;
}

namespace {

// The cells of each level that the tracing cannot pass over, in cell order,
// found in one sweep over the raster: a cell's corner values bracket a run
// of the ascending levels (within EPS_ZERO, as the tracing's test).
struct LevelCells {
  std::vector<int32_t> start;  // sorted level k's cells: cells[start[k]] .. cells[start[k + 1] - 1]
  std::vector<int32_t> cells;  // cell index col + row * cols
};

// std::partition_point over the heights for a predicate that holds on a
// first part of them, searched outward from hint: a window about the hint
// doubling until it holds the point, then bisected. Neighbouring cells'
// runs mostly start and end where the last cell's did: a search from the
// middle took a step a doubling of the levels (tahfinish_bench).
template <class Before>
size_t PartitionPointFrom(std::span<const double> heights, size_t hint, Before before) {
  const size_t count = heights.size();
  const auto pointWithin = [&](size_t low, size_t high) {
    return static_cast<size_t>(std::partition_point(heights.begin() + static_cast<std::ptrdiff_t>(low),
                                                    heights.begin() + static_cast<std::ptrdiff_t>(high), before) -
                               heights.begin());
  };
  if (hint < count && before(heights[hint])) {
    // The point lies above the hint: probes at hint + 1, + 2, + 4, ...
    size_t low = hint + 1;
    for (size_t probe = low, step = 1; probe < count; probe += step, step *= 2) {
      if (!before(heights[probe])) return pointWithin(low, probe);
      low = probe + 1;
    }
    return pointWithin(low, count);
  }
  // At or below the hint: probes at hint - 1, - 2, - 4, ...
  size_t high = std::min(hint, count);
  for (size_t step = 1; high > 0; step *= 2) {
    const size_t probe = high > step ? high - step : 0;
    if (before(heights[probe])) return pointWithin(probe + 1, high);
    high = probe;
  }
  return 0;
}

// The run [*first, *last) of the ascending heights whose cells the corner
// values do not lie wholly above or below (all of them for a cell with a
// corner that is not a number); *first and *last come in as the run of the
// cell before, where the search starts.
void BracketedRun(std::span<const double> heights, double low, double high, bool anyNaN, size_t* first,
                  size_t* last) {
  if (anyNaN) {
    *first = 0, *last = heights.size();
    return;
  }
  *first = PartitionPointFrom(heights, *first, [low](double h) { return low > h + EPS_ZERO; });
  *last = PartitionPointFrom(heights, *last, [high](double h) { return !(high < h - EPS_ZERO); });
}

// Ascending numbers, then the levels that are not numbers: a strict weak
// order, so the numbers stay sorted whatever else the caller passes.
bool NumberBefore(double a, double b) { return !std::isnan(a) && (std::isnan(b) || a < b); }

}  // namespace

int32_t CGBuffer::TraceContoursOfLevels(int32_t count, const double* levels, TRACELISTNODE_t** traces) {
  if (count < 0 || (count > 0 && (levels == nullptr || traces == nullptr))) ERR_RETURN(ERR_BAD_ARGUMENT);
  std::fill(traces, traces + count, nullptr);
  if (values == nullptr || rows < 2 || cols < 2 || count == 0) return 0;
  std::vector<int32_t> order(static_cast<size_t>(count));
  for (int32_t i = 0; i < count; ++i) order[static_cast<size_t>(i)] = i;
  std::stable_sort(order.begin(), order.end(),
                   [levels](int32_t a, int32_t b) { return NumberBefore(levels[a], levels[b]); });
  std::vector<double> heights;
  for (const int32_t i : order) heights.push_back(levels[i]);
  // The runs are searched among the numbers; a level that is not a number
  // is tried at every cell, as a call of its own would.
  const auto firstNaN = std::find_if(heights.begin(), heights.end(), [](double h) { return std::isnan(h); });
  const std::span<const double> numbers(heights.data(), static_cast<size_t>(firstNaN - heights.begin()));
  std::vector<size_t> sortedOf(static_cast<size_t>(count));
  for (size_t k = 0; k < order.size(); ++k) sortedOf[static_cast<size_t>(order[k])] = k;

  // Counted, then filled in cell order.
  LevelCells buckets;
  buckets.start.assign(heights.size() + 1, 0);
  const auto forEachBracket = [&](auto visit) {
    size_t first = 0, last = 0;  // the run of the cell before
    for (int32_t row = 0; row + 1 < rows; ++row) {
      const float* near = values + row * cols;
      const float* far = near + cols;
      for (int32_t col = 0; col + 1 < cols; ++col) {
        const double v[4] = {near[col], far[col], far[col + 1], near[col + 1]};
        const bool anyNaN = std::isnan(v[0]) || std::isnan(v[1]) || std::isnan(v[2]) || std::isnan(v[3]);
        BracketedRun(numbers, std::min({v[0], v[1], v[2], v[3]}), std::max({v[0], v[1], v[2], v[3]}), anyNaN, &first,
                     &last);
        for (size_t k = first; k < last; ++k) visit(k, col + row * cols);
        for (size_t k = numbers.size(); k < heights.size(); ++k) visit(k, col + row * cols);
      }
    }
  };
  forEachBracket([&](size_t k, int32_t) { ++buckets.start[k + 1]; });
  for (size_t k = 0; k < heights.size(); ++k) buckets.start[k + 1] += buckets.start[k];
  buckets.cells.resize(static_cast<size_t>(buckets.start.back()));
  std::vector<int32_t> fill(buckets.start.begin(), buckets.start.end() - 1);
  forEachBracket([&](size_t k, int32_t cell) { buckets.cells[static_cast<size_t>(fill[k]++)] = cell; });

  visitMarks = AllocArray<int16_t>(cells, true);
  if (visitMarks == nullptr) ERR_RETURN(ERR_OUT_OF_MEMORY);
  const VisitMarksRelease marksRelease{this};
  // Nothing half made is handed out.
  struct ListsRelease {
    TRACELISTNODE_t** lists;
    int32_t count;
    bool keep = false;
    ~ListsRelease() {
      for (int32_t i = 0; !keep && i < count; ++i) (void)TraceListFree(&lists[i]);
    }
  } listsRelease{traces, count};

  const CellRange range{0, rows - 1, 0, cols - 1};
  const bool direct = WalksBaseCells();
  for (int32_t i = 0; i < count; ++i) {
    const double level = levels[i];
    const size_t k = sortedOf[static_cast<size_t>(i)];
    const int32_t* const first = buckets.cells.data() + buckets.start[k];
    const int32_t* next = first;
    const int32_t* end = buckets.cells.data() + buckets.start[k + 1];
    HeldTraceList found;
    // As many cancel polls as a call per level.
    for (int32_t row = range.r0; row < range.r1; ++row) {
      ERR_PASS(CheckCancel());
      for (; next != end && *next / cols == row; ++next) {
        ERR_PASS(TraceFromCellOf(direct, *this, level, range, row, *next % cols, &found.ptr));
      }
    }
    if (found.ptr != nullptr) ERR_PASS(TraceListChainOpenTol(EPS_LENGTH_POINT, &found.ptr));
    traces[i] = found.Release();
    // Only the level's cells carry marks: a walk starts in one and enters a
    // cell through a side the level crosses (EdgeCrossesLevel), and the
    // cells of such a side bracket the level as its cells do. They are
    // unmarked for the next level, rather than the whole raster cleared
    // (5 M instructions fewer at 50 levels on the hemisphere, tahfinish_bench).
    for (const int32_t* cell = first; cell != end; ++cell) visitMarks[*cell] = 0;
  }
  listsRelease.keep = true;
  return 0;
}

int32_t CGBuffer::SimplifyContours(TRACELISTNODE_t** traces) {
  ERR_PASS(TraceListSimplify(0.1 * tolerance, nullptr, nullptr, traces));
  return 0;
}

int32_t CGBuffer::TraceRegion(void* source, double level, TRACE_t* trace) {
  const double shortest = 0.5 * tolerance;
  TraceForEachVertex(trace, [&](TRACEVERTEX_t& vertex) {
    const double sideValue = vertex.vectorA.x;
    if (!(sideValue == 1.0 || sideValue == 2.0 || sideValue == 3.0 || sideValue == 4.0)) return;
    POINT3_t first, second;
    (void)SideCorners(vertex.tagA, vertex.tagB, static_cast<int32_t>(sideValue), &first, &second);  // 1: a side
    if (!StrictlyBetween(level, first.z, second.z)) return;
    POINT3_t a = first, b = second;
    double va = first.z, vb = second.z;
    while (Vec3DistanceXY(a, b) > shortest) {
      const POINT3_t middle{(a.x + b.x) / 2.0, (a.y + b.y) / 2.0, 0.0};
      // Below the spacing of doubles the midpoint stops moving.
      if (SameXY(middle, a) || SameXY(middle, b)) break;
      const double vm = ValueAt(source, &middle);
      const POINT3_t onLevel{middle.x, middle.y, level};
      TraceVertexSetPoint(&vertex, onLevel);
      if (StrictlyBetween(level, va, vm)) {
        b = middle, vb = vm;
      } else if (StrictlyBetween(level, vm, vb)) {
        a = middle, va = vm;
      } else {
        break;
      }
    }
    const POINT3_t point = TraceVertexPoint(&vertex);
    vertex.vectorA.y = Vec3DistanceXY(first, point) / Vec3DistanceXY(first, second);
    vertex.vectorA.z = MathDistance(first, point) / MathDistance(first, second);
  });
  return 0;
}

int32_t CGBuffer::TraceRegions(void* source, double level, TRACELISTNODE_t* traces) {
  return ForEachTraceUntilNonZero(traces, [&](TRACE_t* trace) { return TraceRegion(source, level, trace); });
}

int32_t CGBuffer::FilterRegion(double level, TRACE_t* trace) { return 0; }

int32_t CGBuffer::FilterRegions(double level, TRACELISTNODE_t* traces) {
  return ForEachTraceUntilNonZero(traces, [&](TRACE_t* trace) { return FilterRegion(level, trace); });
}

// ---- Region marking -----------------------------------------------------------------

int32_t CGBuffer::NodeIndexOf(int32_t axis, double coordinate) const {
  const bool alongX = axis == 0;
  const int32_t count = alongX ? rows : cols;
  if (count < 1) return 0;
  const double index = MathRound((coordinate - (alongX ? box.minX : box.minY)) / (alongX ? stepX : stepY));
  return ClampedIndex(index, 0, count - 1);
}

void CGBuffer::NodeRangeOf(int32_t axis, const POINT3_t* p, const POINT3_t* q, int32_t* first, int32_t* last) const {
  const double a = axis == 0 ? p->x : p->y;
  const double b = axis == 0 ? q->x : q->y;
  *first = NodeIndexOf(axis, std::min(a, b));
  *last = NodeIndexOf(axis, std::max(a, b));
}

void CGBuffer::ScanStep(const POINT3_t* lower, const POINT3_t* upper, double* step) const {
  const double rise = std::fabs(upper->y - lower->y);
  *step = rise <= MATH_ZERO ? 0.0 : (upper->x - lower->x) * stepY / rise;
}

int CGBuffer::CompareCrossingNodes(const void* a, const void* b) {
  const auto* first = *static_cast<const SCANCROSSING_t* const*>(a);
  const auto* second = *static_cast<const SCANCROSSING_t* const*>(b);
  return first->row < second->row ? -1 : first->row > second->row ? 1 : 0;
}

namespace {

// The nearest node index along one axis, kept one beyond the raster on
// either side (-1 before the first node, count after the last), so that
// scan conversion can tell ends beyond the raster from ends on its edge.
int32_t IndexBeyond(double coordinate, double origin, double spacing, int32_t count) {
  return ClampedIndex(MathRound((coordinate - origin) / spacing), -1, count);
}

}  // namespace

int32_t CGBuffer::AddTraceCrossings(const TRACE_t* trace, ARRAY_t* crossings, int32_t* minCol, int32_t* maxCol) const {
  if (trace == nullptr || trace->first == nullptr) return 0;
  const auto scanlineOf = [&](const TRACEVERTEX_t* v) { return IndexBeyond(v->y, box.minY, stepY, cols); };
  const RINGNODE_t* node = trace->first;
  do {
    const RINGNODE_t* next = BsListNext(node);
    const TRACEVERTEX_t* v = TraceNodeVertex(node);
    const TRACEVERTEX_t* w = TraceNodeVertex(next);
    const int32_t cv = scanlineOf(v), cw = scanlineOf(w);
    // A segment is active on the scanlines from its lower end's up to the
    // one before its upper end's, cut to the raster's scanlines.
    const int32_t low = std::max(std::min(cv, cw), 0);
    const int32_t high = std::min(std::max(cv, cw), cols);
    if (cv != cw && low < high) {
      const bool upIsW = cw > cv;
      const TRACEVERTEX_t* lower = upIsW ? v : w;
      const TRACEVERTEX_t* upper = upIsW ? w : v;
      const TRACEVERTEX_t* beyond = TraceNodeVertex(upIsW ? BsListNext(next) : BsListPrev(node));
      SCANCROSSING_t crossing{};
      crossing.low = low;
      crossing.high = high;
      crossing.continues = scanlineOf(beyond) > scanlineOf(upper) ? 1 : 0;
      const POINT3_t lowerPoint = TraceVertexPoint(lower), upperPoint = TraceVertexPoint(upper);
      ScanStep(&lowerPoint, &upperPoint, &crossing.step);
      if (std::min(cv, cw) < 0) {
        // The lower end lies before the first scanline: start where the
        // segment crosses it.
        const double along = (box.minY - lowerPoint.y) / (upperPoint.y - lowerPoint.y);
        crossing.startX = lowerPoint.x + along * (upperPoint.x - lowerPoint.x);
      } else {
        crossing.startX = MathRound((lowerPoint.x - box.minX) / stepX) * stepX + box.minX;
      }
      crossing.startRow = IndexBeyond(crossing.startX, box.minX, stepX, rows);
      ERR_PASS(ArrayAppend(&crossing, crossings));
      *minCol = std::min(*minCol, low);
      *maxCol = std::max(*maxCol, std::min(high, cols - 1));
    }
    node = next;
  } while (node != trace->first);
  return 0;
}

int32_t CGBuffer::AdvanceCrossing(int32_t column, SCANCROSSING_t* crossing) const {
  if (column < crossing->low || column >= crossing->high) return 0;
  if (column == crossing->low) {
    crossing->row = crossing->startRow;
    crossing->x = crossing->startX;
    return 1;
  }
  crossing->x += crossing->step;
  crossing->row = IndexBeyond(crossing->x, box.minX, stepX, rows);
  return 1;
}

int32_t CGBuffer::FillScanlines(TRACENEST_t* region, ARRAY_t* crossings, int32_t minCol, int32_t maxCol) {
  if (crossings == nullptr || crossings->elementSize != sizeof(SCANCROSSING_t)) ERR_RETURN(ERR_BAD_ARGUMENT);
  const int32_t count = crossings->count;
  if (count == 0 || values == nullptr) return 0;
  auto* all = static_cast<SCANCROSSING_t*>(crossings->data);
  PTRARRAY_t* made = nullptr;
  ERR_PASS(PtrArrayCreate(count, count, &made));
  PtrArrayHolder active(made);
  // Crossings by their first scanline: each scanline takes up those that
  // start there and drops those that ended, instead of testing them all.
  const std::unique_ptr<SCANCROSSING_t*[], AllocDeleter> order(AllocArray<SCANCROSSING_t*>(count, false));
  const std::unique_ptr<SCANCROSSING_t*[], AllocDeleter> pending(AllocArray<SCANCROSSING_t*>(count, false));
  if (order == nullptr || pending == nullptr) ERR_RETURN(ERR_OUT_OF_MEMORY);
  for (int32_t i = 0; i < count; ++i) order[i] = &all[i];
  std::stable_sort(order.get(), order.get() + count,
                   [](const SCANCROSSING_t* a, const SCANCROSSING_t* b) { return a->low < b->low; });
  int32_t taken = 0, pendingCount = 0;
  const int32_t firstColumn = std::max(minCol, 0), lastColumn = std::min(maxCol, cols - 1);
  for (int32_t column = firstColumn; column <= lastColumn; ++column) {
    while (taken < count && order[taken]->low <= column) pending[pendingCount++] = order[taken++];
    ERR_PASS(PtrArrayClear(active.get()));
    int32_t kept = 0;
    for (int32_t i = 0; i < pendingCount; ++i) {
      SCANCROSSING_t* crossing = pending[i];
      if (column > crossing->high) continue;
      pending[kept++] = crossing;
      if (AdvanceCrossing(column, crossing) != 0) ERR_PASS(PtrArrayAppend(crossing, active.get()));
    }
    pendingCount = kept;
    ERR_PASS(PtrArraySort(active.get(), CompareCrossingNodes));
    for (int32_t i = 0; i + 1 < active->count; i += 2) {
      const int32_t from = std::max(static_cast<SCANCROSSING_t*>(active->items[i])->row, 0);
      const int32_t to = std::min(static_cast<SCANCROSSING_t*>(active->items[i + 1])->row, rows - 1);
      for (int32_t row = from; row <= to; ++row) {
        const int32_t index = column + row * cols;
        if (flags != nullptr) {
          flags[index] &= ~1;
        } else {
          values[index] = static_cast<float>(ValueAtCell(region, row, column));
        }
      }
    }
  }
  return 0;
}

int32_t CGBuffer::MarkNestNode(TRACENEST_t* node) {
  if (values == nullptr) ERR_RETURN(ERR_BAD_ARGUMENT);
  if (node == nullptr || RingIsEmpty(node->trace) != 0) return 0;
  const int32_t vertexCount = RingCount(node->trace);
  ARRAY_t* made = nullptr;
  ERR_PASS(ArrayCreate(sizeof(SCANCROSSING_t), vertexCount, vertexCount, &made));
  ArrayHolder crossings(made);
  int32_t minCol = cols - 1, maxCol = 0;
  ERR_PASS(AddTraceCrossings(node->trace, crossings.get(), &minCol, &maxCol));
  ERR_PASS(TraceListForEach(node->children, [&](TRACENEST_t* island) -> int32_t {
    ERR_PASS(AddTraceCrossings(island->trace, crossings.get(), &minCol, &maxCol));
    return 0;
  }));
  ERR_PASS(FillScanlines(node, crossings.get(), minCol, maxCol));
  // The node under every vertex belongs to the region too.
  const auto markVertexNodes = [&](const TRACE_t* trace) {
    TraceForEachVertex(trace, [&](const TRACEVERTEX_t& vertex) {
      const double rowAt = MathRound((vertex.x - box.minX) / stepX);
      const double colAt = MathRound((vertex.y - box.minY) / stepY);
      if (!(rowAt >= 0 && rowAt < rows && colAt >= 0 && colAt < cols)) return;
      const auto row = static_cast<int32_t>(rowAt), col = static_cast<int32_t>(colAt);
      SetValue(row, col, ValueAtCell(node, row, col));
    });
  };
  markVertexNodes(node->trace);
  (void)TraceListForEach(node->children, [&](TRACENEST_t* island) { markVertexNodes(island->trace); });  // 0
  return 0;
}

int32_t CGBuffer::MarkNestRegions(TRACENEST_t* nest) {
  if (values == nullptr) ERR_RETURN(ERR_BAD_ARGUMENT);
  Reset(0.0, 0.0);
  return TraceListForEach(nest, [&](TRACENEST_t* node) -> int32_t {
    ERR_PASS(MarkNestNode(node));
    return 0;
  });
}

namespace {

// Region boundaries made from loose curves, their arcs turned into lines.
// *out stays null when the curves give none. 0; the codes of the steps.
int32_t MakeLineRegions(int32_t options, double tolerance, double lineTolerance, TRACELISTNODE_t* curves,
                        TRACELISTNODE_t** out) {
  HeldTraceList regions;
  ERR_PASS(TraceListMakeRegions(options, tolerance, curves, &regions.ptr));
  if (regions.ptr != nullptr) ERR_PASS(TraceListArcsToLines(lineTolerance, &regions.ptr));
  *out = regions.Release();
  return 0;
}

}  // namespace

int32_t CGBuffer::MarkRegions(TRACELISTNODE_t* boundaries, TRACELISTNODE_t* islands) {
  if (values == nullptr || boundaries == nullptr) ERR_RETURN(ERR_BAD_ARGUMENT);
  double chord = 0.0;
  ERR_PASS(MathGetTolerance(TOL_CHORD, &chord));
  HeldTraceList regions, islandRegions;
  ERR_PASS(MakeLineRegions(TRACEREGION_KEEP_Z, 0.5 * chord, chord, boundaries, &regions.ptr));
  if (islands != nullptr) {
    ERR_PASS(MakeLineRegions(TRACEREGION_CLOSE_LENIENT, chord, 0.5 * chord, islands, &islandRegions.ptr));
  }

  ERR_PASS(CheckCancel());
  HeldNest nest;
  if (regions.ptr != nullptr) ERR_PASS(TraceNestFromTraceList(regions.ptr, &nest.ptr));
  ERR_PASS(CheckCancel());
  if (nest.ptr != nullptr) {
    ERR_PASS(TraceNestBuild(&nest.ptr));
    ERR_PASS(TraceNestToRegions(&nest.ptr));  // every region now holds its direct islands
  }
  ERR_PASS(AllocFlags());
  Reset(0.0, 0.0);
  if (nest.ptr == nullptr) {
    SetAllFlagBit0(1);  // no region: nothing is inside
    return 0;
  }

  BOX_t rasterBox = box;
  BoxGrowBy(&rasterBox, MATH_ZERO);
  TRACENEST_t* region = nest.ptr;
  do {
    ClearFlags();
    SetAllFlagBit0(1);
    if (RingIsEmpty(region->trace) != 0) break;
    // A region is passed over only when it lies wholly beside the raster:
    // one larger than the raster covers it.
    BOX_t regionBox;
    TraceGetBox(region->trace, &regionBox);
    int32_t overlap = 0;
    (void)BoxOverlap2D(&regionBox, &rasterBox, &overlap);  // always 0
    if (overlap != 0) {
      const int32_t vertexCount = RingCount(region->trace);
      ARRAY_t* made = nullptr;
      ERR_PASS(ArrayCreate(sizeof(SCANCROSSING_t), vertexCount, vertexCount, &made));
      const ArrayHolder crossings(made);
      int32_t minCol = cols - 1, maxCol = 0;
      ERR_PASS(AddTraceCrossings(region->trace, made, &minCol, &maxCol));
      ERR_PASS(TraceListForEach(region->children, [&](TRACENEST_t* island) -> int32_t {
        ERR_PASS(AddTraceCrossings(island->trace, made, &minCol, &maxCol));
        return 0;
      }));
      ERR_PASS(FillScanlines(region, made, minCol, maxCol));
      OnRegionMarked(region, islandRegions.ptr);
    }
    region = BsListNext(region);
  } while (region != nest.ptr);
  return 0;
}

// ---- Scan conversion of triangles ----------------------------------------------------

namespace {

// Edge parameters accepted as on the edge.
constexpr double kEdgeParamLow = -1e-14;
constexpr double kEdgeParamHigh = 1.00000000000001;
// Squared XY length up to which an edge has no crossing.
constexpr double kShortEdgeSquared = 1e-14;
// Slack of the scanline range of a triangle, in steps.
constexpr double kScanlineSlack = 1e-6;
// Slack of the node span of a scanline, in steps.
constexpr double kNodeSpanSlack = 1e-12;

// The integer part of v clamped to [low, high]; NaN gives low.
int32_t TruncatedIndex(double v, int32_t low, int32_t high) {
  if (!(v > low)) return low;
  if (v >= high) return high;
  return static_cast<int32_t>(v);
}

}  // namespace

int32_t CGBuffer::TriangleScanlineSpan(const POINT3_t corners[3], const POINT3_t* start, const POINT3_t* end,
                                       double* tmin, double* tmax, POINT3_t* first, POINT3_t* last) const {
  if (corners == nullptr || start == nullptr || end == nullptr || tmin == nullptr || tmax == nullptr ||
      first == nullptr || last == nullptr) {
    ERR_RETURN(ERR_BAD_ARGUMENT);
  }
  *tmin = DBL_MAX;
  *tmax = -DBL_MAX;
  const double sx = end->x - start->x, sy = end->y - start->y;
  const double scanLength = std::sqrt(sx * sx + sy * sy);
  for (int32_t i = 0; i < 3; ++i) {
    const POINT3_t& a = corners[i];
    const POINT3_t& b = corners[(i + 1) % 3];
    const double ex = b.x - a.x, ey = b.y - a.y;
    const double edgeSquared = ex * ex + ey * ey;
    if (edgeSquared <= kShortEdgeSquared) continue;
    // The lines cross unless parallel (the sine of their angle within 1e-14).
    const double denominator = ex * sy - ey * sx;
    if (!(std::fabs(denominator) > MATH_ZERO * std::sqrt(edgeSquared) * scanLength)) continue;
    const double wx = start->x - a.x, wy = start->y - a.y;
    const double c = (wx * sy - wy * sx) / denominator;
    if (!(c >= kEdgeParamLow && c <= kEdgeParamHigh)) continue;
    const double t = (wx * ey - wy * ex) / denominator;
    const POINT3_t point{a.x + c * ex, a.y + c * ey, a.z + c * (b.z - a.z)};
    if (t < *tmin) *tmin = t, *first = point;
    if (t > *tmax) *tmax = t, *last = point;
  }
  return 0;
}

void CGBuffer::NodeSpan(int32_t axis, double p, double q, int32_t* lo, int32_t* hi) const {
  const bool alongX = axis == 0;
  const double origin = alongX ? box.minX : box.minY;
  const double step = alongX ? stepX : stepY;
  const int32_t count = alongX ? rows : cols;
  // Floors, not truncation: a span left of the first node must not reach it.
  const double d = (std::min(p, q) - origin) / step;
  const double dFloor = std::floor(std::clamp(d, -1.0, static_cast<double>(count)));
  *lo = std::max(0, static_cast<int32_t>(dFloor) + (d - dFloor > kNodeSpanSlack ? 1 : 0));
  const double e = (std::max(p, q) - origin) / step + kNodeSpanSlack;
  *hi = std::min(count - 1, static_cast<int32_t>(std::floor(std::clamp(e, -1.0, static_cast<double>(count)))));
  if (std::isnan(d) || std::isnan(e)) *lo = 0, *hi = -1;
}

void CGBuffer::ScanTriangle(const POINT3_t corners[3], int32_t roundedRanges, double* zLow, double* zHigh) {
  if (values == nullptr || rows < 1 || cols < 1) return;
  const double bMinX = std::max(std::min({corners[0].x, corners[1].x, corners[2].x}), -DBL_MAX);
  const double bMaxX = std::min(std::max({corners[0].x, corners[1].x, corners[2].x}), DBL_MAX);
  const double bMinY = std::max(std::min({corners[0].y, corners[1].y, corners[2].y}), -DBL_MAX);
  const double bMaxY = std::min(std::max({corners[0].y, corners[1].y, corners[2].y}), DBL_MAX);
  // Scanlines across the longer extent meet the triangle in one span each.
  const int32_t scanAxis = bMaxX - bMinX > bMaxY - bMinY ? 0 : 1;
  const int32_t spanAxis = 1 - scanAxis;
  const double scanOrigin = scanAxis == 0 ? box.minX : box.minY;
  const double scanStep = scanAxis == 0 ? stepX : stepY;
  const int32_t scanCount = scanAxis == 0 ? rows : cols;
  const double spanOrigin = spanAxis == 0 ? box.minX : box.minY;
  const double spanStep = spanAxis == 0 ? stepX : stepY;
  const int32_t spanCount = spanAxis == 0 ? rows : cols;
  const double low = scanAxis == 0 ? bMinX : bMinY, high = scanAxis == 0 ? bMaxX : bMaxY;
  int32_t j0 = 0, j1 = -1;
  if (roundedRanges != 0) {
    const POINT3_t lowPoint{bMinX, bMinY, 0.0}, highPoint{bMaxX, bMaxY, 0.0};
    NodeRangeOf(scanAxis, &lowPoint, &highPoint, &j0, &j1);
  } else {
    j0 = TruncatedIndex((low - scanOrigin) / scanStep - kScanlineSlack, 0, scanCount - 1);
    j1 = TruncatedIndex((high - scanOrigin) / scanStep + kScanlineSlack, 0, scanCount - 1);
  }
  const double spanEnd = spanOrigin + (spanCount - 1) * spanStep;
  for (int32_t j = j0; j <= j1; ++j) {
    const double at = scanOrigin + j * scanStep;
    const POINT3_t start = scanAxis == 0 ? POINT3_t{at, spanOrigin, 0.0} : POINT3_t{spanOrigin, at, 0.0};
    const POINT3_t end = scanAxis == 0 ? POINT3_t{at, spanEnd, 0.0} : POINT3_t{spanEnd, at, 0.0};
    double tmin = 0.0, tmax = 0.0;
    POINT3_t first{}, last{};
    (void)TriangleScanlineSpan(corners, &start, &end, &tmin, &tmax, &first, &last);  // arguments are set
    if (tmin > kEdgeParamHigh || tmax < kEdgeParamLow) continue;
    const double a = spanAxis == 0 ? first.x : first.y;
    const double b = spanAxis == 0 ? last.x : last.y;
    int32_t k0 = 0, k1 = -1;
    if (roundedRanges != 0) {
      NodeRangeOf(spanAxis, &first, &last, &k0, &k1);
    } else {
      NodeSpan(spanAxis, a, b, &k0, &k1);
    }
    const double za = first.z, zb = last.z, rise = zb - za, mean = (za + zb) / 2.0;
    const bool spread = std::fabs(b - a) > MATH_ZERO;
    for (int32_t k = k0; k <= k1; ++k) {
      double z = mean;
      if (spread) {
        const double d = (spanOrigin + k * spanStep - a) / (b - a) * rise;
        z = d > std::fabs(rise) ? mean : za + d;
      }
      const int32_t index = scanAxis == 0 ? k + j * cols : j + k * cols;
      if (z > values[index]) {
        values[index] = static_cast<float>(z);
        *zLow = std::min(*zLow, z);
        *zHigh = std::max(*zHigh, z);
      }
    }
  }
}

int32_t CGBuffer::RasterizeMeshes(void* unused, RING_t* meshes) {
  if (values == nullptr) ERR_RETURN(ERR_BAD_ARGUMENT);
  Reset(0.0, 0.0);
  double zLow = DBL_MAX, zHigh = -DBL_MAX;
  int32_t status = 0;
  RingForEachPtr<MESH_t>(meshes, [&](MESH_t* mesh) {
    for (int32_t i = 0; status == 0 && mesh != nullptr && i < mesh->triangleCount; ++i) {
      MESHVERTEX_t* vertices[3] = {nullptr, nullptr, nullptr};
      status = MeshTriangleGetVertices(&mesh->triangles[i], vertices);
      if (status < 0) break;
      const POINT3_t corners[3] = {MeshVertexPosition(vertices[0]), MeshVertexPosition(vertices[1]),
                                   MeshVertexPosition(vertices[2])};
      ScanTriangle(corners, 1, &zLow, &zHigh);
    }
  });
  ERR_PASS(status);
  return 0;
}
