#include "tao.h"

#include <cfloat>
#include <cmath>

#include "tah.h"
#include "tpos.h"

namespace {

constexpr double kLevelMatch = 1e-6;       // a tip this close to a level lies on it
constexpr double kHorizontalNormal = 1e-14;  // shorter horizontal parts of a normal have no direction
constexpr double kWallCosine = 0.707;      // about 45 degrees between a wall's facing and the direction

// The levels form a circular list.
bool AtSomeLevel(const ZLEVEL_t* levels, double z) {
  if (levels == nullptr) return false;
  const ZLEVEL_t* level = levels;
  do {
    if (std::fabs(level->z - z) <= kLevelMatch) return true;
    level = level->next;
  } while (level != levels && level != nullptr);
  return false;
}

}  // namespace

SLOPETEST_t TaoSlopeTestMake(int32_t mode, double angle) {
  SLOPETEST_t test{};
  test.mode = mode;
  test.angle = angle;
  test.cosine = std::cos(angle);
  test.zMin = -DBL_MAX;
  test.zMax = DBL_MAX;
  return test;
}

int32_t TaoSlopeTest(const SLOPETEST_t* test, const POINT3_t* tip, const POINT3_t* normal) {
  if (test == nullptr || tip == nullptr || normal == nullptr) return 0;
  switch (test->mode) {
    case SLOPE_STEEP:
      return normal->z < test->cosine ? 1 : 0;
    case SLOPE_SHALLOW:
      return normal->z > test->cosine ? 1 : 0;
    case SLOPE_AT_LEVELS:
      return AtSomeLevel(test->levels, tip->z) ? 1 : 0;
    default:
      break;
  }
  if (normal->z > test->cosine || tip->z < test->zMin || tip->z > test->zMax) return 1;
  const double horizontal = std::hypot(normal->x, normal->y);
  if (test->mode == SLOPE_WALLS_ACROSS) {
    if (!(horizontal > kHorizontalNormal)) return 0;
    const double c = (normal->x * test->direction[0] + normal->y * test->direction[1]) / horizontal;
    return std::fabs(c) <= kWallCosine ? 1 : 0;
  }
  if (test->mode == SLOPE_WALLS_ALONG) {
    if (!(horizontal > kHorizontalNormal)) return 1;
    const double c = (normal->x * test->direction[0] + normal->y * test->direction[1]) / horizontal;
    return std::fabs(c) > kWallCosine ? 1 : 0;
  }
  return 0;
}

int32_t TaoSlopeTestToolPos(const SLOPETEST_t* test, const TOOLPOS_t* position) {
  if (position == nullptr) return 0;
  if ((position->flags & TPOS_FOUND) == 0) return 1;
  return TaoSlopeTest(test, &position->tip, &position->normal);
}
