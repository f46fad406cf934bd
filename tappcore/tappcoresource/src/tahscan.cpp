#include "tahscan.h"

#include <cmath>
#include <vector>

#include "error.h"
#include "geom.h"
#include "tracemeasure.h"

namespace {

using ZLevelPtr = Owned<ZLEVEL_t, TahLevelListFree>;

// Trace start heights given as user levels lie this much above the start.
constexpr double kTraceLevelRaise = 1e-6;
// Intermediate fractions outside these change nothing.
constexpr double kFractionMin = 1e-6;
constexpr double kFractionMax = 0.999999;

double HeightAt(const ARRAY_t* heights, int32_t index) { return static_cast<const double*>(heights->data)[index]; }

[[nodiscard]] int32_t AppendLevel(double z, int32_t flags, ZLevelPtr* list) {
  ZLEVEL_t* level = nullptr;
  ERR_PASS(TahLevelCreate(z, &level));
  level->flags = flags;
  ZLEVEL_t* head = list->release();
  TahLevelListAppend(level, &head);
  list->reset(head);
  return 0;
}

// The Z range and level count of TahScanLevels, steps 1 to 5 (the zero
// count is left to the caller).
struct ScanRange {
  double top;
  double bottom;
  double count;
  bool single;  // both user limits set on one height: one level at the top
};

[[nodiscard]] int32_t ScanRangeOf(const CUTPARAMS_t* params, const GEOM_t* geometry, const MILLTOOL_t* tool,
                                  double allowance, ScanRange* range) {
  if (params == nullptr || geometry == nullptr || tool == nullptr) ERR_RETURN(ERR_BAD_ARGUMENT);
  const double radius = (tool->taperAngle > 0.0 ? tool->fluteTopRadius : tool->radius) - tool->offsetAllowance;
  range->bottom = geometry->box.minZ;
  range->top = geometry->box.maxZ + std::fmax(allowance, 0.0);
  if (params->upperZOn != 0) range->top = params->upperZ;
  if (params->lowerZOn != 0) range->bottom = params->lowerZ;
  if (range->bottom > range->top) ERR_RETURN(ERR_Z_RANGE);
  range->single = params->upperZOn != 0 && params->lowerZOn != 0 &&
                  std::fabs(range->top - range->bottom) <= TAHSCAN_ZERO_COUNT;
  range->count = 0.0;
  if (range->single) return 0;
  const double depth = range->top - range->bottom;
  switch (params->stepdownType) {
    case ZKTAX_STEPDOWNNUM:
      range->count = params->stepdownCount;
      break;
    case ZKTAX_STEPDOWNDIST:
      if (params->stepdownDistance > TAH_LEVEL_TOL) range->count = depth / params->stepdownDistance;
      break;
    case ZKTAX_STEPDOWNPERCENTDIA:
      if (params->stepdownPercent > TAH_LEVEL_TOL) range->count = depth / (params->stepdownPercent * 2.0 * radius / 100.0);
      break;
    default:
      ERR_RETURN(ERR_BAD_ARGUMENT);
  }
  if (!std::isfinite(range->count) || range->count > TAH_MAX_LEVELS) ERR_RETURN(ERR_BAD_ARGUMENT);
  if (range->count < -TAHSCAN_ZERO_COUNT) ERR_RETURN(ERR_BAD_ARGUMENT);
  return 0;
}

// Flat levels of TahScanLevels, step 6 b and c.
[[nodiscard]] int32_t BuildFlatLevels(double tol, const GEOM_t* part, const MILLTOOL_t* tool, double top,
                                      double bottom, ZLevelPtr* flats) {
  ARRAY_t* array = nullptr;
  ERR_PASS(ArrayCreate(sizeof(double), 25, 25, &array));
  ArrayPtr heights(array);
  TraceListPtr boundaries;
  {
    TRACELISTNODE_t* list = nullptr;
    const int32_t status = TahFlatLevels(tol, part, top, tool->offsetAllowance, heights.get(), &list);
    boundaries.reset(list);
    ERR_PASS(status);
  }
  for (int32_t i = 0; i < heights->count; ++i) {
    const double z = HeightAt(heights.get(), i);
    if (!(bottom - TAH_LEVEL_TOL < z && z < top + TAH_LEVEL_TOL)) continue;
    ERR_PASS(AppendLevel(z, ZLEVEL_FLAT, flats));
    ZLEVEL_t* level = flats->get()->prev;
    // The flat's traces lie TAH_LEVEL_LIFT (and the allowance) below the
    // level, so none matches here; the flat regions are found later from
    // the flat levels themselves.
    TRACELISTNODE_t* node = boundaries.get();
    int32_t remaining = TraceListCount(node);
    while (remaining-- > 0) {
      TRACELISTNODE_t* next = BsListNext(node);
      POINT3_t start{};
      if (TraceGetEnds(0, node->trace, &start, nullptr) == 0 && std::fabs(start.z - z) <= TAH_LEVEL_TOL) {
        TRACELISTNODE_t* head = boundaries.release();
        BsListRemove(node, &head);
        boundaries.reset(head);
        BsListAppend(node, &level->boundaries);
      }
      node = next;
    }
  }
  return 0;
}

}  // namespace

int32_t TahScanLevels(const FRAME_t* frame, double tol, const CUTPARAMS_t* params, const GEOM_t* boxGeometry,
                      const GEOM_t* part, const MILLTOOL_t* tool, double allowance, ZLEVEL_t** levels, double* step,
                      ZLEVEL_t** flatLevels) {
  (void)frame;  // every caller passes its frame; the levels do not depend on it
  if (levels == nullptr) ERR_RETURN(ERR_BAD_ARGUMENT);
  *levels = nullptr;
  if (step != nullptr) *step = 0.0;
  if (flatLevels != nullptr) *flatLevels = nullptr;
  const GEOM_t* rangeGeometry = boxGeometry != nullptr ? boxGeometry : part;
  if (rangeGeometry == nullptr || tool == nullptr) ERR_RETURN(ERR_BAD_ARGUMENT);
  ScanRange range{};
  ERR_PASS(ScanRangeOf(params, rangeGeometry, tool, allowance, &range));
  if (range.single) {
    ZLevelPtr one;
    ERR_PASS(AppendLevel(range.top, 0, &one));
    *levels = one.release();
    return 0;
  }
  const bool zeroCount = std::fabs(range.count) <= TAHSCAN_ZERO_COUNT;
  const bool wantFlats = flatLevels != nullptr && params->flatLevelsOn != 0;
  if (zeroCount && params->flatLevelsOn == 0) ERR_RETURN(ERR_BAD_ARGUMENT);
  double top = range.top;
  const double bottom = range.bottom;
  ZLevelPtr flats;
  if (wantFlats) {
    top += 2.0 * tol;
    ERR_PASS(BuildFlatLevels(tol, part != nullptr ? part : boxGeometry, tool, top, bottom, &flats));
    if (zeroCount) {
      *flatLevels = flats.release();
      return 0;
    }
  }
  ZLevelPtr regular;
  double spacing = 0.0;
  if (!zeroCount) {
    spacing = (top - bottom) / range.count;
    if (top > bottom + TAH_LEVEL_TOL) {
      double z = top;
      double current = top;
      bool stoppedAbove = false;
      while (true) {
        z = current - spacing;
        if (z <= bottom - TAH_LEVEL_TOL) {
          stoppedAbove = true;
          break;
        }
        if (std::fabs(z - bottom) <= TAH_LEVEL_TOL) z = bottom;
        ERR_PASS(AppendLevel(z, 0, &regular));
        current = z;
        if (!(current > bottom + TAH_LEVEL_TOL)) break;
      }
      if (stoppedAbove && current > bottom + TAH_LEVEL_TOL) ERR_PASS(AppendLevel(bottom, 0, &regular));
    }
  }
  if (regular == nullptr) ERR_PASS(AppendLevel(bottom, 0, &regular));
  *levels = regular.release();
  if (step != nullptr) *step = spacing;
  if (wantFlats) *flatLevels = flats.release();
  return 0;
}

int32_t TahAddIntermediateLevels(double percent, double step, ZLEVEL_t** levels) {
  const double fraction = percent / 100.0;
  if (levels == nullptr || *levels == nullptr || !(fraction >= kFractionMin) || !(fraction <= kFractionMax)) return 0;
  const double parts = std::trunc(1.0 / fraction + 0.5);
  const int32_t levelCount = TahLevelListCount(*levels);
  if (!std::isfinite(step) || (parts - 1.0) * levelCount > TAH_MAX_LEVELS) ERR_RETURN(ERR_BAD_ARGUMENT);
  const int32_t n = static_cast<int32_t>(parts);
  // The new levels of every level are made first, so that running out of
  // memory leaves the list as it was.
  std::vector<ZLevelPtr> inserts(static_cast<size_t>(levelCount));
  ZLEVEL_t* level = *levels;
  for (int32_t index = 0; index < levelCount; ++index, level = level->next) {
    // Each level's gap to the level above is divided, the first level's step:
    // a shorter last step keeps its intermediate levels below the level above.
    const double gap = index == 0 ? step : level->prev->z - level->z;
    const double subStep = gap / n;
    for (int32_t k = n - 1; k >= 1; --k) ERR_PASS(AppendLevel(level->z + k * subStep, ZLEVEL_SUB, &inserts[index]));
  }
  ZLEVEL_t* rebuilt = nullptr;
  level = *levels;
  for (int32_t index = 0; index < levelCount; ++index) {
    ZLEVEL_t* next = level->next;
    TahLevelListConcat(inserts[index].release(), &rebuilt);
    level->next = level;
    level->prev = level;
    TahLevelListAppend(level, &rebuilt);
    level = next;
  }
  *levels = rebuilt;
  return 0;
}

int32_t TahOffsetLevels(double dz, ZLEVEL_t* levels) {
  if (levels == nullptr) ERR_RETURN(ERR_BAD_ARGUMENT);
  ZLEVEL_t* level = levels;
  do {
    level->z += dz;
    level = level->next;
  } while (level != levels);
  return 0;
}

int32_t TahMergeFlatLevels(double top, double bottom, double step, const ARRAY_t* flatHeights, ARRAY_t* heightsOut,
                           ZLEVEL_t** levels) {
  if (heightsOut == nullptr || levels == nullptr) ERR_RETURN(ERR_BAD_ARGUMENT);
  if (top > bottom + TAH_LEVEL_TOL) {
    // A step not above 0 would never reach the bottom.
    const double steps = (top - bottom) / step;
    if (!(step > 0.0) || !std::isfinite(steps) || steps > TAH_MAX_LEVELS) ERR_RETURN(ERR_BAD_ARGUMENT);
  }
  ArrayClear(heightsOut);
  const bool haveFlats = flatHeights != nullptr && flatHeights->count > 0;
  if (!haveFlats && top > bottom && step > 0.0) {
    const double e = (top - bottom) / step;
    double m = std::trunc(e);
    if (e - m > TAHSCAN_ZERO_COUNT) m += 1.0;
    step = (top - bottom) / m;
  }
  ZLevelPtr made;
  auto add = [&](double z, int32_t flags) -> int32_t {
    ERR_PASS(AppendLevel(z, flags, &made));
    ERR_PASS(ArrayAppend(&z, heightsOut));
    return 0;
  };
  auto fail = [&](int32_t code) {
    ArrayClear(heightsOut);
    return code;
  };
  if (std::fabs(bottom - top) <= TAHSCAN_ZERO_COUNT && std::fabs(step) <= TAHSCAN_ZERO_COUNT) {
    const int32_t status = add(top, 0);
    if (status < 0) return fail(status);
    TahLevelListConcat(made.release(), levels);
    return 0;
  }
  double current = top;
  while (current > bottom + TAH_LEVEL_TOL) {
    const double next = current - step;
    bool added = false;
    for (int32_t i = 0; haveFlats && i < flatHeights->count; ++i) {
      const double flat = HeightAt(flatHeights, i);
      if (current > flat && flat > next + TAH_LEVEL_TOL && flat > bottom + TAH_LEVEL_TOL) {
        const int32_t status = add(flat, ZLEVEL_FLAT);
        if (status < 0) return fail(status);
        current = flat;
        added = true;
      }
    }
    if (added) continue;
    if (next <= bottom - TAH_LEVEL_TOL) break;
    current = std::fabs(next - bottom) <= TAH_LEVEL_TOL ? bottom : next;
    const int32_t status = add(current, 0);
    if (status < 0) return fail(status);
  }
  if (current > bottom + TAH_LEVEL_TOL) {
    const int32_t status = add(bottom, 0);
    if (status < 0) return fail(status);
  }
  if (heightsOut->count == 0) {
    for (int32_t i = 0; haveFlats && i < flatHeights->count; ++i) {
      const int32_t status = add(HeightAt(flatHeights, i), ZLEVEL_FLAT);
      if (status < 0) return fail(status);
    }
    if (!haveFlats) {
      const int32_t status = add(bottom, 0);
      if (status < 0) return fail(status);
    }
  }
  TahLevelListConcat(made.release(), levels);
  return 0;
}

int32_t TahCutLevelsFromParams(const CUTPARAMS_t* params, const GEOM_t* boxGeometry, TRACELISTNODE_t* traces,
                               const MILLTOOL_t* tool, double allowance, ZLEVEL_t** levels) {
  if (levels == nullptr) ERR_RETURN(ERR_BAD_ARGUMENT);
  ScanRange range{};
  ERR_PASS(ScanRangeOf(params, boxGeometry, tool, allowance, &range));
  if (range.single) {
    ZLevelPtr one;
    ERR_PASS(AppendLevel(range.top, 0, &one));
    TahLevelListConcat(one.release(), levels);
    return 0;
  }
  // A zero count would make an infinite step.
  if (range.count <= TAHSCAN_ZERO_COUNT) ERR_RETURN(ERR_BAD_ARGUMENT);
  ARRAY_t* array = nullptr;
  ERR_PASS(ArrayCreate(sizeof(double), 25, 25, &array));
  ArrayPtr userLevels(array);
  ERR_PASS(TahTraceListLevels(traces, kTraceLevelRaise, userLevels.get()));
  const double depth = range.top - range.bottom;
  ZLEVEL_t* made = nullptr;
  ERR_PASS(TahCutLevels(TAH_LEVEL_LIFT, range.top, depth, depth / range.count, 0.0, 0.0, userLevels.get(), &made));
  TahLevelListConcat(made, levels);
  return 0;
}

int32_t TahLevelsFromTraceHeights(TRACELISTNODE_t* traces, ZLEVEL_t** levels) {
  if (traces == nullptr || levels == nullptr) ERR_RETURN(ERR_BAD_ARGUMENT);
  ARRAY_t* array = nullptr;
  ERR_PASS(ArrayCreate(sizeof(double), 25, 25, &array));
  ArrayPtr heights(array);
  ERR_PASS(TahTraceListLevels(traces, 0.0, heights.get()));
  ERR_PASS(TahLevelListAppendHeights(heights.get(), levels));
  return 0;
}
