#include "mtoolquery.h"

#include <algorithm>
#include <atomic>
#include <cmath>

#include "array.h"
#include "box.h"
#include "dbgdraw.h"
#include "error.h"
#include "tracebuild.h"
#include "tracecross.h"
#include "tracemeasure.h"
#include "traceregionfile.h"
#include "tracetransform.h"

namespace {

constexpr double kSmall = 1e-6;
constexpr double kZero = 1e-14;
// Full-width answers keep a little below the diameter.
constexpr double kFullWidthFactor = 0.999;
// Depth taken for a ball's cut width when the asked depth is (near) zero.
constexpr double kBallZeroDepth = 0.001;

std::atomic<int32_t> profileDebug{0};
constexpr int32_t kDebugLineColour = 3;
constexpr int32_t kDebugProfileColour = 4;

double ChordTolerance() {
  double tolerance = 0.001;
  MathGetTolerance(TOL_CHORD, &tolerance);
  return tolerance;
}

// Square roots of radicands that rounding (or a depth outside the shape)
// makes negative answer 0, never NaN.
double RootOrZero(double radicand) { return radicand > 0 ? std::sqrt(radicand) : 0; }

// Half-chord of a circle of radius rho at height h above its lowest point.
double ArcRadius(double rho, double h) { return RootOrZero(rho * rho - (rho - h) * (rho - h)); }

// Radius of the tapered tip types 6 and 7 (ball or corner arc, then the
// tapered side); false for other types.
bool TaperedTipRadius(const MILLTOOL_t* tool, double h, double* radius) {
  const double above = (h - tool->cornerTopHeight) * tool->taperTan + tool->taperBaseRadius;
  if (tool->type == MILL_TAPER_BALL) {
    if (h < kZero) {
      *radius = 0;
    } else {
      *radius = h < tool->cornerTopHeight ? ArcRadius(tool->cornerRadius, h) : above;
    }
    return true;
  }
  if (tool->type == MILL_TAPER_BULL) {
    // At the tip the flat part of radius `radius` is what the corner arc starts from.
    if (h < kZero) {
      *radius = tool->radius;
    } else if (h < tool->cornerTopHeight) {
      *radius = ArcRadius(tool->cornerRadius, h) + tool->radius;
    } else {
      *radius = above;
    }
    return true;
  }
  return false;
}

// The tool's largest radius where the outline crosses height h: the profile
// is laid into XY (radius along +X, height along +Y) and cut with a line.
int32_t ProfileRadiusAtHeight(const MILLTOOL_t* tool, double h, double* radius) {
  if (tool->profile == nullptr) ERR_RETURN(ERR_BAD_ARGUMENT);
  TRACE_t* outline = nullptr;
  ERR_PASS(TraceCopy(tool->profile, &outline));
  BOX_t box{};
  TraceGetBox(outline, &box);
  const POINT3_t axisPoint{0, 0, h};
  const POINT3_t farPoint{-3 * (box.maxX - box.minX), 0, h};
  TRACE_t* line = nullptr;
  ARRAY_t* crossings = nullptr;
  int32_t status = TraceCreateLine(&axisPoint, &farPoint, &line);
  if (status >= 0) status = ArrayCreate(sizeof(TRACECROSS_t), 2, 2, &crossings);
  if (status >= 0 && line != nullptr) {
    // (x, y, z) -> (-x, z, y); the map is its own inverse.
    const FRAME_t plane{{0, 0, 0}, {-1, 0, 0}, {0, 0, 1}, {0, 1, 0}};
    TraceTransform(0, &plane, outline);
    TraceTransform(1, &plane, line);
    if (profileDebug.load() != 0) {
      DbgDrawClear();
      DbgDrawTraceIfAny(kDebugLineColour, line);
      DbgDrawTraceIfAny(kDebugProfileColour, outline);
      (void)TraceAppendToRegionFile(u"line.mrg", line);  // a debugging dump: a file that cannot be written is skipped
      (void)TraceAppendToRegionFile(u"trace.mrg", outline);
    }
    status = TraceCollectCrossings(outline, line, crossings);
  }
  bool found = false;
  double widest = 0;
  for (int32_t i = 0; status >= 0 && i < ArrayGetCount(crossings); ++i) {
    const TRACEHIT_t& hit = static_cast<const TRACECROSS_t*>(crossings->data)[i].hitA;
    if (hit.trace != outline) continue;
    widest = found ? std::max(widest, hit.x) : hit.x;
    found = true;
  }
  ArrayFree(crossings);
  RingFree(&line);
  RingFree(&outline);
  ERR_PASS(status);
  if (!found) ERR_RETURN(ERR_BAD_ARGUMENT);
  *radius = widest;
  return 0;
}

// Radius below the shoulder, by type.
int32_t RadiusBelowShoulder(const MILLTOOL_t* tool, double h, double* radius) {
  const double r = tool->radius;
  const double rho = tool->cornerRadius;
  switch (tool->type) {
    case MILL_FLAT:
    case MILL_TAPER_FLAT_INPUT:
    case MILL_TAPER_POINT:
    case MILL_TAPER_TIP: *radius = (h >= kZero && tool->type != MILL_FLAT) ? r + h * tool->taperTan : r; return 0;
    case MILL_BALL: *radius = h < kZero ? 0 : (h < r ? ArcRadius(r, h) : r); return 0;
    case MILL_BULL: *radius = h < kZero ? r - rho : (h < rho ? ArcRadius(rho, h) + (r - rho) : r); return 0;
    case MILL_TAPER_BALL:
    case MILL_TAPER_BULL: TaperedTipRadius(tool, h, radius); return 0;
    case MILL_KEYSEAT:
    case MILL_DOVETAIL:
    case MILL_LOLLIPOP:
    case MILL_CONCAVE_RADIUS:
      if (h < kZero) {
        *radius = r;
        return 0;
      }
      ERR_PASS(ProfileRadiusAtHeight(tool, h, radius));
      return 0;
    case MILL_USER_PROFILE: ERR_PASS(ProfileRadiusAtHeight(tool, h, radius)); return 0;
    default: ERR_RETURN(ERR_BAD_ARGUMENT);
  }
}

// Height of radius r on the tapered side above the tip's arc (types 6, 7).
double HeightOnTaperedSide(const MILLTOOL_t* tool, double r) {
  return (r - tool->taperBaseRadius) / tool->taperTan + tool->cornerTopHeight;
}

// Cut width of a ball of radius r; depths near 0 take the width at 0.001.
double BallCutWidth(double r, double depth) {
  if (depth >= r) return kFullWidthFactor * 2 * r;
  const double e = std::fabs(depth) <= kSmall ? r - kBallZeroDepth : r - depth;
  return 2 * RootOrZero(r * r - e * e);
}

// Cut width of a corner-radius end of outer radius r and corner rho.
double CornerCutWidth(double r, double rho, double depth) {
  if (depth >= rho) return kFullWidthFactor * 2 * r;
  return 2 * (ArcRadius(rho, depth) + (r - rho));
}

}  // namespace

int32_t MToolGetRadiusAtHeight(const MILLTOOL_t* tool, double height, double* radius, int32_t shankOnly) {
  if (tool == nullptr || radius == nullptr) ERR_RETURN(ERR_BAD_ARGUMENT);
  const double shoulder = tool->shoulderLength;
  const bool atShank = height > kSmall && (std::fabs(height - shoulder) <= kZero || height > shoulder);
  if (!atShank) {
    ERR_PASS(RadiusBelowShoulder(tool, height, radius));
    return 0;
  }
  const double shankRadius = tool->shankDiameter / 2;
  if (shankOnly != 0) {
    *radius = shankRadius;
    return 0;
  }
  double below = 0;
  ERR_PASS(MToolGetRadiusAtHeight(tool, shoulder - kSmall, &below, 1));
  *radius = std::max(shankRadius, below);
  return 0;
}

int32_t MToolGetTaperRadiusAtHeight(const MILLTOOL_t* tool, double height, double* radius) {
  if (tool == nullptr || radius == nullptr) ERR_RETURN(ERR_BAD_ARGUMENT);
  if (tool->type == MILL_TAPER_POINT || tool->type == MILL_TAPER_TIP) {
    *radius = height >= kZero ? tool->radius + height * tool->taperTan : tool->radius;
    return 0;
  }
  if (!TaperedTipRadius(tool, height, radius)) ERR_RETURN(ERR_BAD_ARGUMENT);
  return 0;
}

double MToolGetEffectiveRadius(const MILLTOOL_t* tool) {
  if (tool == nullptr) return 0;
  if (std::fabs(tool->taperAngle) <= kZero) return tool->radius;
  if (tool->taperAngle > 0) return std::max(tool->radius, tool->fluteTopRadius / 4);
  return std::max(tool->radius, tool->radius / 4);
}

int32_t MToolGetBallWidthAtDepth(const MILLTOOL_t* tool, double depth, double* width) {
  if (tool == nullptr) ERR_RETURN(ERR_NULL_OBJECT);
  if (width == nullptr) ERR_RETURN(ERR_BAD_ARGUMENT);
  const double r = std::max(tool->radius, ChordTolerance());
  *width = 2 * RootOrZero(r * r - (r - depth) * (r - depth));
  return 0;
}

int32_t MToolGetCutWidthAtDepth(double depth, const MILLTOOL_t* tool, double* width) {
  if (tool == nullptr || width == nullptr) ERR_RETURN(ERR_BAD_ARGUMENT);
  const double d = std::max(depth, 0.0);
  const double r = tool->radius;
  const double rho = tool->cornerRadius;
  switch (tool->type) {
    case MILL_FLAT:
    case MILL_TAPER_FLAT_INPUT:
    case MILL_TAPER_TIP: *width = kFullWidthFactor * 2 * r; return 0;
    case MILL_TAPER_POINT: *width = 0.1 * ChordTolerance(); return 0;
    case MILL_BALL: *width = BallCutWidth(r, d); return 0;
    case MILL_TAPER_BALL:
      // The ball the taper ends in (its radius is the corner radius).
      *width = BallCutWidth(rho, d);
      return 0;
    case MILL_BULL: *width = CornerCutWidth(r, rho, d); return 0;
    case MILL_TAPER_BULL:
      // The corner end the taper starts from: flat radius r plus the corner.
      *width = CornerCutWidth(r + rho, rho, d);
      return 0;
    default: return 0;
  }
}

int32_t MToolGetBallCutWidthAtDepth(double depth, const MILLTOOL_t* tool, double* width) {
  if (tool == nullptr || width == nullptr) ERR_RETURN(ERR_BAD_ARGUMENT);
  const double tolerance = ChordTolerance();
  const double r = tool->radius;
  const double d = std::max(depth, 0.0);
  double chord = kFullWidthFactor * 2 * r;
  if (d < r) {
    const double e = d <= kSmall ? r - tolerance : r - d;
    chord = 2 * RootOrZero(r * r - e * e);
  }
  *width = std::max(chord, 0.1 * tolerance);
  return 0;
}

int32_t MToolGetHeightAtRadius(const MILLTOOL_t* tool, double r, double* height) {
  if (tool == nullptr || height == nullptr) ERR_RETURN(ERR_BAD_ARGUMENT);
  const double tipRadius = tool->radius;
  const double rho = tool->cornerRadius;
  const double base = tool->taperBaseRadius;
  switch (tool->type) {
    case MILL_FLAT:
    case MILL_TAPER_FLAT_INPUT:
    case MILL_TAPER_POINT:
    case MILL_TAPER_TIP:
      if (std::fabs(r - tipRadius) <= kZero || tool->type == MILL_FLAT) {
        *height = 0;
      } else {
        *height = std::fabs(tipRadius) <= kSmall ? r / tool->taperTan : (r - tipRadius) / tool->taperTan;
      }
      return 0;
    case MILL_BALL:
      if (std::fabs(r) <= kZero) {
        *height = 0;
      } else {
        *height = r < tipRadius + kZero ? tipRadius - RootOrZero(tipRadius * tipRadius - r * r) : tipRadius;
      }
      return 0;
    case MILL_TAPER_BALL:
      // The ball of radius rho up to the tangent point, then the side.
      if (std::fabs(r) <= kZero) {
        *height = 0;
      } else {
        *height = r < base ? rho - RootOrZero(rho * rho - r * r) : HeightOnTaperedSide(tool, r);
      }
      return 0;
    case MILL_BULL:
      if (r < tipRadius - rho) {
        *height = 0;
      } else {
        const double q = rho + (r - tipRadius);
        *height = r < tipRadius + kZero ? rho - RootOrZero(rho * rho - q * q) : tipRadius;
      }
      return 0;
    case MILL_TAPER_BULL:
      // Flat up to the tip radius, the corner arc up to the tangent point, then the side.
      if (r < tipRadius) {
        *height = 0;
      } else {
        const double q = r - tipRadius;
        *height = r < base ? rho - RootOrZero(rho * rho - q * q) : HeightOnTaperedSide(tool, r);
      }
      return 0;
    default: ERR_RETURN(ERR_BAD_ARGUMENT);
  }
}

double MToolTaperTopDiameter(double tipRadius, double cornerRadius, double angle, double fluteLength) {
  const double theta = MathDegToRad(angle);
  return 2 * ((std::sin(theta) * cornerRadius + (fluteLength - cornerRadius)) * std::tan(theta) +
              std::cos(theta) * cornerRadius + tipRadius);
}

void MToolSetProfileDebug(int32_t on) { profileDebug.store(on); }
