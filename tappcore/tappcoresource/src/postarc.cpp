#include "postarc.h"

#include <climits>
#include <cmath>
#include <string_view>

#include "array.h"
#include "cls.h"
#include "pwr.h"

namespace {

constexpr double kPi = 3.141592653589793;
constexpr double kTwoPi = 2 * kPi;
// Two ends this close in direction lie on one radius: a full circle.
constexpr double kSameDirection = 1e-9;

struct ArcFrame {
  POINT3_t axis;    // unit
  POINT3_t across;  // start minus centre, without its part along the axis
  double height;    // of the start along the axis
};

bool FrameOf(const CLSCIRCLE_t& arc, const POINT3_t& point, ArcFrame* frame) {
  POINT3_t axis = arc.axis;
  if (MathNormalize(&axis) != 0) return false;
  const POINT3_t offset = MathSub(point, arc.centre);
  frame->axis = axis;
  frame->height = MathDot(offset, axis);
  frame->across = MathSub(offset, MathScale(axis, frame->height));
  return MathLength(frame->across) > 1e-12;
}

// The same principal-plane test as the arc handler: the axis near X, Y or Z.
bool InPrincipalPlane(const POINT3_t& axis) {
  const double i = std::fabs(axis.x);
  const double j = std::fabs(axis.y);
  const double k = std::fabs(axis.z);
  return (i > 1e-5 && j < 2e-5 && k < 2e-5) || (j > 1e-5 && i < 2e-5 && k < 2e-5) || (k > 1e-5 && i < 2e-5 && j < 2e-5);
}

bool HasRadiusWord(const PTRARRAY_t* lines) {
  if (lines == nullptr) return false;
  for (int i = 0; i < lines->count; ++i) {
    const auto* text = static_cast<const char16_t*>(lines->items[i]);
    if (text == nullptr) continue;
    const std::u16string_view line(text);
    if (line.find(u"[NEXT_R]") != std::u16string_view::npos ||
        line.find(u"[NEXT_NONMDL_R]") != std::u16string_view::npos)
      return true;
  }
  return false;
}

}  // namespace

double PostArcSweep(const CLSCIRCLE_t* arc, const POINT3_t* start, const POINT3_t* end) {
  if (arc == nullptr || start == nullptr || end == nullptr) return 0;
  ArcFrame from{};
  ArcFrame to{};
  if (!FrameOf(*arc, *start, &from) || !FrameOf(*arc, *end, &to)) return 0;
  const double sine = MathDot(MathCross(from.across, to.across), from.axis);
  const double cosine = MathDot(from.across, to.across);
  double sweep = std::atan2(sine, cosine);
  if (sweep < 0) sweep += kTwoPi;
  if (sweep < kSameDirection || sweep > kTwoPi - kSameDirection) sweep = kTwoPi;
  return sweep;
}

bool PostArcRadiusForm(const POSTDEF_t* def) {
  if (def == nullptr) return false;
  if (def->CIRCLE_Format == 2) return true;
  if (def->CIRCLE_Format != 0) return false;
  const PTRARRAY_t* planes[] = {def->CIRCLE_BlockXY, def->CIRCLE_BlockZX, def->CIRCLE_BlockYZ};
  const int plane = def->CIRCLE_CurrentPlane;
  return plane >= 0 && plane <= 2 && HasRadiusWord(planes[plane]);
}

int PostArcPieceCount(const POSTDEF_t* def, int arcFlags, const POINT3_t* axis, double sweep) {
  if (def == nullptr || axis == nullptr || arcFlags != 0 || !(sweep > 0) || !InPrincipalPlane(*axis)) return 1;
  double largest = kTwoPi;
  const double limit = def->CIRCLE_LimitAngle;
  if (def->CIRCLE_LimitArcs == 1 && limit > 0) largest = std::fmin(largest, limit * kPi / 180);
  // A radius fixes the centre poorly as the arc nears 180 degrees (the end
  // points' last decimal moves it far): radius-form pieces stay within 120.
  if (PostArcRadiusForm(def)) largest = std::fmin(largest, kTwoPi / 3);
  // A sweep a hair above a whole number of pieces is that number.
  const double pieces = std::ceil(sweep / largest - 1e-9);
  if (!(pieces > 1)) return 1;
  return pieces < INT_MAX ? static_cast<int>(pieces) : 1;
}

POINT3_t PostArcPointAt(const CLSCIRCLE_t* arc, const POINT3_t* start, const POINT3_t* end, double sweep,
                        double fraction) {
  if (arc == nullptr || start == nullptr || end == nullptr) return POINT3_t{};
  ArcFrame from{};
  ArcFrame to{};
  if (!FrameOf(*arc, *start, &from) || !FrameOf(*arc, *end, &to)) return *start;
  const double startRadius = MathLength(from.across);
  const double radius = startRadius + (MathLength(to.across) - startRadius) * fraction;
  const double height = from.height + (to.height - from.height) * fraction;
  const double turn = sweep * fraction;
  const POINT3_t unit = MathScale(from.across, 1 / startRadius);
  const POINT3_t turned =
      MathAdd(MathScale(unit, std::cos(turn)), MathScale(MathCross(from.axis, unit), std::sin(turn)));
  return MathAdd(arc->centre, MathAdd(MathScale(turned, radius), MathScale(from.axis, height)));
}
