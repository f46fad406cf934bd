#include "gridsim.h"

#include <algorithm>
#include <cmath>

#include "alloc.h"
#include "cls.h"
#include "customtool.h"
#include "cutsim.h"
#include "display.h"
#include "dtool.h"
#include "error.h"
#include "frame.h"
#include "gbuff.h"
#include "mop.h"
#include "mtool.h"
#include "ring.h"
#include "sim.h"
#include "tool.h"
#include "ttool.h"
#include "uid.h"

namespace {

constexpr double kNoHeight = -1e301;           // no height
constexpr double kNotComputed = -1e301 - 100;  // a cache entry not computed yet
constexpr double kTouch = 1e-6;                // a cell this close to the tool is touched, not cut
constexpr double kMinReach = 0.001;
constexpr double kMinCell = 1e-14;
constexpr int32_t kContourMarks = 0x1fe0;
constexpr int32_t kTransferKind = 5;

// The tool's profile: height above the tip at horizontal distance d from
// the axis. Flat up to flatRadius, a corner arc of cornerRadius centred at
// (flatRadius, cornerRadius) up to taperRadius (height taperHeight there),
// then a cone rising coneSlope per unit of distance up to maxRadius. Every
// shape the engine cuts is such a profile, and each is convex, which the
// ramp search relies on.
struct PROFILE_t {
  double flatRadius;
  double cornerRadius;
  double taperRadius;
  double taperHeight;
  double coneSlope;
  double maxRadius;
};

// The process-wide state of the engine.
struct GRIDSIMSTATE_t {
  const TOOL_t* tool = nullptr;
  int32_t motionKind = 0;
  bool needsSetUp = true;
  // What the set-up was made for: a different tool record or grid sets up again.
  const TOOL_t* setUpTool = nullptr;
  int32_t setUpToolId = 0;
  const GBUFF_t* setUpGrid = nullptr;
  bool cuts = false;  // the tool's kind and shape cut
  PROFILE_t profile{};
  double reach = 0;  // Rm, at least kMinReach
  int32_t reachX = 0, reachY = 0;
  double xmin = 0, ymin = 0, dx = 0, dy = 0;
  int32_t nx = 0, ny = 0;
  double* cacheA = nullptr;  // horizontal moves: absolute height per perpendicular offset
  double* cacheB = nullptr;  // ramps: height relative to the station's base per offset
  int32_t cacheSize = 0;
  int32_t previousKind = 0;
  int32_t previousOrientation = -1;
  int32_t moveCount = 0;
  // The previous ramp, for the reuse of cache B by a ramp that continues it.
  double previousGradient = 0;
  double previousLine = 0;
  int32_t previousKeyBase = 0;
};

GRIDSIMSTATE_t g_state;

double ProfileHeight(const PROFILE_t& p, double d) {
  if (d <= p.flatRadius) return 0;
  if (d < p.taperRadius) {
    const double e = d - p.flatRadius;
    const double radicand = p.cornerRadius * p.cornerRadius - e * e;
    return p.cornerRadius - (radicand > kTouch ? std::sqrt(radicand) : 0);
  }
  if (d <= p.maxRadius) return p.taperHeight + (d - p.taperRadius) * p.coneSlope;
  return kNoHeight;
}

int32_t ToolId(const TOOL_t* tool) {
  if (tool == nullptr || tool->record == nullptr) return 0;
  if (tool->kind == TOOLKIND_MILL) return tool->mill->id;
  if (tool->kind == TOOLKIND_DRILL) return tool->drill->id;
  return 0;
}

// The profile of a mill; false for the shapes the engine does not cut.
bool MillProfile(const MILLTOOL_t* mill, PROFILE_t* p) {
  const double radius = mill->radius;
  switch (mill->type) {
    case MILL_FLAT:
    case MILL_STRAIGHT:
    case MILL_KEYSEAT:
      *p = {radius, 0, radius, 0, 0, radius};
      return true;
    case MILL_BALL:
      *p = {0, radius, radius, radius, 0, radius};
      return true;
    case MILL_BULL: {
      const double r = std::min(mill->cornerRadius, radius);
      *p = {radius - r, r, radius, r, 0, radius};
      return true;
    }
    case MILL_TAPER_FLAT_INPUT:
    case MILL_TAPER_POINT:
    case MILL_TAPER_TIP:
    case MILL_TAPER_BALL:
    case MILL_TAPER_BULL: {
      if (!(mill->taperTan > kMinCell)) return false;
      const bool corner = mill->type == MILL_TAPER_BALL || mill->type == MILL_TAPER_BULL;
      const double flat = mill->type == MILL_TAPER_BALL || mill->type == MILL_TAPER_POINT ? 0 : radius;
      const double rho = corner ? mill->cornerRadius : 0;
      const double start = corner ? mill->taperBaseRadius : flat;
      const double height = corner ? mill->cornerTopHeight : 0;
      *p = {flat, rho, start, height, 1 / mill->taperTan, std::max(mill->fluteTopRadius, start)};
      return true;
    }
    default:
      return false;
  }
}

bool DrillProfile(const DRILLTOOL_t* drill, PROFILE_t* p) {
  const double radius = drill->radius;
  switch (drill->type) {
    case DRILL_POINTED:
    case DRILL_STEPPED: {
      // The point's half angle from the axis is tipAngle / 2: the height at d is d tan((180 - tipAngle) / 2).
      const double slope = std::tan(MathDegToRad((180 - drill->tipAngle) / 2));
      *p = {0, 0, 0, 0, slope, radius};
      return true;
    }
    case DRILL_FLAT:
    case DRILL_NECKED:
    case DRILL_NECKED_ALT:
    case DRILL_FLAT_ALT:
      *p = {radius, 0, radius, 0, 0, radius};
      return true;
    default:
      return false;
  }
}

void FreeCaches() {
  AllocFree(g_state.cacheA);
  AllocFree(g_state.cacheB);
  g_state.cacheA = nullptr;
  g_state.cacheB = nullptr;
  g_state.cacheSize = 0;
}

// Caches of at least size entries, all not computed. false when out of memory.
bool EnsureCaches(int32_t size) {
  if (g_state.cacheA != nullptr && g_state.cacheB != nullptr && g_state.cacheSize >= size) return true;
  FreeCaches();
  g_state.cacheA = static_cast<double*>(AllocZeroed(size, sizeof(double)));
  g_state.cacheB = static_cast<double*>(AllocZeroed(size, sizeof(double)));
  if (g_state.cacheA == nullptr || g_state.cacheB == nullptr) {
    FreeCaches();
    return false;
  }
  g_state.cacheSize = size;
  std::fill(g_state.cacheA, g_state.cacheA + size, kNotComputed);
  std::fill(g_state.cacheB, g_state.cacheB + size, kNotComputed);
  return true;
}

// Perpendicular offsets a sweep keys its caches by: three reaches in cells,
// so that a diagonal move (reach / cos 45 each side) fits too.
int32_t KeySpan(double reach, double cell) { return static_cast<int32_t>(std::min(3 * reach / cell + 3, 1e8)); }

bool UsableGrid(const GBUFF_t* grid) {
  return grid != nullptr && grid->z != nullptr && grid->flags != nullptr && grid->nx >= 1 && grid->ny >= 1 &&
         grid->dx > kMinCell && grid->dy > kMinCell;
}

// The set-up for the current tool and the grid. false when a cache cannot be allocated.
bool SetUp(const GBUFF_t* grid) {
  const TOOL_t* tool = g_state.tool;
  g_state.xmin = std::min(grid->xmin, grid->xmax);
  g_state.ymin = std::min(grid->ymin, grid->ymax);
  g_state.dx = grid->dx;
  g_state.dy = grid->dy;
  g_state.nx = grid->nx;
  g_state.ny = grid->ny;
  g_state.cuts = false;
  if (tool->kind == TOOLKIND_MILL && tool->mill != nullptr) g_state.cuts = MillProfile(tool->mill, &g_state.profile);
  if (tool->kind == TOOLKIND_DRILL && tool->drill != nullptr) g_state.cuts = DrillProfile(tool->drill, &g_state.profile);
  double reach = kMinReach;
  if (g_state.cuts) reach = std::max(g_state.profile.maxRadius, kMinReach);
  if (!std::isfinite(reach)) {
    g_state.cuts = false;
    reach = kMinReach;
  }
  g_state.reach = reach;
  g_state.reachX = static_cast<int32_t>(std::min(reach / g_state.dx + 1, 1e8));
  g_state.reachY = static_cast<int32_t>(std::min(reach / g_state.dy + 1, 1e8));
  if (!EnsureCaches(KeySpan(reach, std::min(g_state.dx, g_state.dy)) + 4)) return false;
  g_state.setUpTool = tool;
  g_state.setUpToolId = ToolId(tool);
  g_state.setUpGrid = grid;
  g_state.needsSetUp = false;
  g_state.previousOrientation = -1;
  g_state.previousKind = GRIDSIM_MOVE_NONE;  // no ramp continues across a set-up
  return true;
}

bool SetUpIsCurrent(const GBUFF_t* grid) {
  return !g_state.needsSetUp && g_state.setUpTool == g_state.tool && g_state.setUpToolId == ToolId(g_state.tool) &&
         g_state.setUpGrid == grid && g_state.cacheA != nullptr && g_state.cacheB != nullptr;
}

void LowerCell(GBUFF_t* grid, int64_t index, double z) {
  const double diff = grid->z[index] - z;
  int32_t& flags = grid->flags[index];
  if (diff > kTouch) {
    grid->z[index] = static_cast<float>(z);
    flags = (flags & ~kContourMarks) | GRIDSIM_FLAG_TOUCHED;
    if (g_state.motionKind == kTransferKind) flags |= GRIDSIM_FLAG_TRANSFER;
  } else if (diff >= -kTouch) {
    if (g_state.motionKind == kTransferKind) {
      flags = (flags & ~0x1f80) | GRIDSIM_FLAG_TOUCHED | GRIDSIM_FLAG_TRANSFER;
    } else {
      flags = (flags & ~0x1fa0) | GRIDSIM_FLAG_TOUCHED;
    }
  }
}

// A coordinate turned into a cell index clamped to [-1, count]: no
// conversion of a value out of the int range.
int32_t ClampedIndex(double value, int32_t count) {
  if (!(value > -1)) return -1;
  if (!(value < count)) return count;
  return static_cast<int32_t>(value);
}

// One linear move in the coordinates of the sweep: a along the dominant
// axis (increasing from start to end), b across it.
struct MOVE_t {
  double a0, b0, z0;
  double a1, b1, z1;
  double length;        // XY length
  POINT3_t dirXY;       // unit XY direction in (a, b)
  double gradient;      // dz per unit of XY length
  bool swapped;         // a is y
  int32_t slopeMode;    // 0 axis-aligned, 1 diagonal, 2 other
  int32_t diagonalSign; // b grows +1 or -1 per a on a diagonal
};

// The lowest height of the tool over the move at a cell with along-move
// coordinate u (0 at the start) and across distance w. kNoHeight when the
// tool does not reach the cell.
double LowestOverMove(const MOVE_t& m, double u, double w) {
  const PROFILE_t& p = g_state.profile;
  const double rm2 = p.maxRadius * p.maxRadius - w * w;
  if (rm2 < 0) return kNoHeight;
  const double c = std::sqrt(rm2);
  const double lo = std::max(u - c, 0.0);
  const double hi = std::min(u + c, m.length);
  if (lo > hi) return kNoHeight;
  const auto height = [&](double s) {
    const double v = u - s;
    // s lies within the reach: a distance rounded past it is the edge.
    const double f = ProfileHeight(p, std::min(std::sqrt(w * w + v * v), p.maxRadius));
    return f == kNoHeight ? 1e301 : m.z0 + m.gradient * s + f;
  };
  if (m.gradient == 0) return height(std::clamp(u, lo, hi));
  if (p.flatRadius >= p.maxRadius) return height(m.gradient < 0 ? hi : lo);
  if (p.flatRadius <= 0 && p.taperRadius >= p.maxRadius) {
    // A ball: the swept sphere's envelope is a cylinder about the centre
    // line, lowest where u - s = g q / sqrt(1 + g^2); outside the move the
    // convex height is lowest at the nearer end of the reach.
    const double v = m.gradient * c / std::sqrt(1 + m.gradient * m.gradient);
    return height(std::clamp(u - v, lo, hi));
  }
  // The height along the move is convex (a convex profile along a line plus
  // a linear rise): a golden-section search finds its lowest point.
  constexpr double kInvPhi = 0.6180339887498949;
  double left = lo, right = hi;
  double x1 = right - kInvPhi * (right - left), x2 = left + kInvPhi * (right - left);
  double f1 = height(x1), f2 = height(x2);
  for (int32_t i = 0; i < 80 && right - left > 1e-12; ++i) {
    if (f1 <= f2) {
      right = x2;
      x2 = x1;
      f2 = f1;
      x1 = right - kInvPhi * (right - left);
      f1 = height(x1);
    } else {
      left = x1;
      x1 = x2;
      f1 = f2;
      x2 = left + kInvPhi * (right - left);
      f2 = height(x2);
    }
  }
  const double best = std::min({f1, f2, height(lo), height(hi)});
  return best >= 1e301 ? kNoHeight : best;
}

// Sweeps the tool along the move over every cell it reaches.
void Sweep(GBUFF_t* grid, const MOVE_t& m, int32_t kind) {
  const double da = m.swapped ? g_state.dy : g_state.dx;
  const double db = m.swapped ? g_state.dx : g_state.dy;
  const double amin = m.swapped ? g_state.ymin : g_state.xmin;
  const double bmin = m.swapped ? g_state.xmin : g_state.ymin;
  const int32_t na = m.swapped ? g_state.ny : g_state.nx;
  const int32_t nb = m.swapped ? g_state.nx : g_state.ny;
  const double reach = g_state.reach;
  const double zLow = std::min(m.z0, m.z1);
  const double slope = (m.b1 - m.b0) / (m.a1 - m.a0);

  // The offset caches: per perpendicular key, on axis-aligned and diagonal
  // moves over square cells, where every cell of one key lies at the same
  // distance from the line.
  const bool cached = m.slopeMode != 2 && (m.slopeMode == 0 || std::fabs(da - db) <= kMinCell);
  const int32_t firstA = std::max(ClampedIndex(std::ceil((m.a0 - reach - amin) / da), na), 0);
  const int32_t lastA = std::min(ClampedIndex(std::floor((m.a1 + reach - amin) / da), na), na - 1);
  const int32_t keySpan = KeySpan(reach, db);
  int32_t keyBase = 0;
  if (cached) {
    // Key of the cell at (ia, ib): ib (axis-aligned) or ib - sign ia (diagonal).
    const double lineB = (m.b0 - bmin) / db - (m.slopeMode == 1 ? m.diagonalSign * (m.a0 - amin) / da : 0);
    keyBase = static_cast<int32_t>(std::floor(std::clamp(lineB, -1e8, 1e8))) - keySpan / 2 - 1;
    if (!EnsureCaches(keySpan + 4)) return;
    if (kind == GRIDSIM_MOVE_HORIZONTAL) std::fill(g_state.cacheA, g_state.cacheA + g_state.cacheSize, kNotComputed);
    const bool continues = kind == GRIDSIM_MOVE_RAMP && g_state.previousKind == GRIDSIM_MOVE_RAMP &&
                           g_state.moveCount > 0 && g_state.previousGradient == m.gradient &&
                           g_state.previousLine == lineB && g_state.previousKeyBase == keyBase;
    if (kind == GRIDSIM_MOVE_RAMP && !continues)
      std::fill(g_state.cacheB, g_state.cacheB + g_state.cacheSize, kNotComputed);
    g_state.previousGradient = m.gradient;
    g_state.previousLine = lineB;
    g_state.previousKeyBase = keyBase;
  }

  for (int32_t ia = firstA; ia <= lastA; ++ia) {
    const double a = amin + ia * da;
    // The part of the move within reach along a, and its b extent.
    const double aLo = std::max(m.a0, a - reach);
    const double aHi = std::min(m.a1, a + reach);
    if (aLo > aHi) continue;
    const double bAtLo = m.b0 + (aLo - m.a0) * slope;
    const double bAtHi = m.b0 + (aHi - m.a0) * slope;
    const double bFrom = std::min(bAtLo, bAtHi) - reach;
    const double bTo = std::max(bAtLo, bAtHi) + reach;
    const int32_t firstB = std::max(ClampedIndex(std::ceil((bFrom - bmin) / db), nb), 0);
    const int32_t lastB = std::min(ClampedIndex(std::floor((bTo - bmin) / db), nb), nb - 1);
    for (int32_t ib = firstB; ib <= lastB; ++ib) {
      // Cell (ix, iy) lies at iy + ix ny.
      const int64_t index = m.swapped ? static_cast<int64_t>(ib) * g_state.ny + ia : static_cast<int64_t>(ia) * g_state.ny + ib;
      const double cellZ = grid->z[index];
      if (cellZ < zLow - kTouch) continue;  // below the tip: the tool cannot reach it
      const double b = bmin + ib * db;
      const double u = (a - m.a0) * m.dirXY.x + (b - m.b0) * m.dirXY.y;
      const double w = std::fabs((b - m.b0) * m.dirXY.x - (a - m.a0) * m.dirXY.y);
      double z = kNoHeight;
      const int32_t key = cached ? (m.slopeMode == 0 ? ib : ib - m.diagonalSign * ia) - keyBase : -1;
      const bool keyed = key >= 0 && key < g_state.cacheSize;
      const double c2 = g_state.profile.maxRadius * g_state.profile.maxRadius - w * w;
      if (c2 < 0) continue;
      if (kind == GRIDSIM_MOVE_HORIZONTAL && keyed && u >= 0 && u <= m.length) {
        // Within the move's span the height depends on the distance alone.
        double& entry = g_state.cacheA[key];
        if (entry == kNotComputed) entry = LowestOverMove(m, u, w);
        z = entry;
      } else if (kind == GRIDSIM_MOVE_RAMP && keyed) {
        // With the whole reach inside the move the height rises with u alone.
        const double c = std::sqrt(c2);
        if (u - c >= 0 && u + c <= m.length) {
          double& entry = g_state.cacheB[key];
          if (entry == kNotComputed) {
            const double exact = LowestOverMove(m, u, w);
            entry = exact == kNoHeight ? kNoHeight : exact - (m.z0 + m.gradient * u);
          }
          z = entry == kNoHeight ? kNoHeight : m.z0 + m.gradient * u + entry;
        } else {
          z = LowestOverMove(m, u, w);
        }
      } else {
        z = LowestOverMove(m, u, w);
      }
      if (z != kNoHeight) LowerCell(grid, index, z);
    }
  }
}

bool Finite(const POINT3_t& p) { return std::isfinite(p.x) && std::isfinite(p.y) && std::isfinite(p.z); }

// A frame without axes (a toolpath's coordinate system that was never set)
// stands for the identity.
bool IsUnsetFrame(const FRAME_t& frame) {
  return MathLength(frame.xAxis) <= 1e-14 || MathLength(frame.yAxis) <= 1e-14 || MathLength(frame.zAxis) <= 1e-14;
}

void MoveIntoSimulation(const FRAME_t& msys, const FRAME_t& simulation, POINT3_t* point) {
  if (!IsUnsetFrame(msys)) (void)FrameToWorld(point, &msys, point);  // always 0
  if (!IsUnsetFrame(simulation)) (void)FrameToLocal(point, &simulation, point);
}

}  // namespace

void GridSimSetTool(const TOOL_t* tool, int32_t motionKind) {
  g_state.tool = tool;
  g_state.motionKind = motionKind;
}

int32_t GridSimCutMove(SIMSTEPPER_t* stepper) {
  if (stepper == nullptr || stepper->currentNode == nullptr || stepper->toolpath == nullptr) return 0;
  const MOP_t* op = *static_cast<MOP_t* const*>(stepper->currentNode->data);
  if (op == nullptr || op->tool == nullptr || stepper->cutsim == nullptr || stepper->cutsim->grid == nullptr) return 0;
  GridSimSetTool(op->tool, stepper->motionKind);
  POINT3_t start = stepper->previousFrame.origin;
  POINT3_t end = stepper->currentFrame.origin;
  const FRAME_t& msys = stepper->toolpath->msys;
  const FRAME_t identity{{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {0, 0, 1}};
  const FRAME_t& toolpathFrame = IsUnsetFrame(msys) ? identity : msys;
  if (FrameEqualTol(1e-6, &toolpathFrame, &stepper->cutsim->frame) == 0) {
    MoveIntoSimulation(msys, stepper->cutsim->frame, &start);
    MoveIntoSimulation(msys, stepper->cutsim->frame, &end);
  }
  return GridSimCutSegment(stepper->cutsim->grid, &start, &end);
}

int32_t GridSimCutSegment(GBUFF_t* grid, const POINT3_t* start, const POINT3_t* end) {
  if (g_state.tool == nullptr || !UsableGrid(grid) || start == nullptr || end == nullptr) return 0;
  if (!SetUpIsCurrent(grid) && !SetUp(grid)) return 0;
  // Indexes come from rounding coordinates: nothing that is not a number reaches them.
  if (!Finite(*start) || !Finite(*end)) return 1;
  if (!g_state.cuts) return 1;
  if (grid->zmax < start->z && grid->zmax < end->z) {
    g_state.previousOrientation = -1;
    return 1;
  }
  POINT3_t direction{0, 0, 0};
  int32_t kind = GRIDSIM_MOVE_NONE;
  GridSimClassifyMove(start, end, &direction, &kind);
  if (kind == GRIDSIM_MOVE_NONE) return 1;
  if (kind == GRIDSIM_MOVE_VERTICAL) {
    GridSimImprint(end, grid, std::max(g_state.reachX, g_state.reachY));
    grid->stamp = static_cast<uint32_t>(UidGetNext());
    g_state.previousKind = kind;
    ++g_state.moveCount;
    return 1;
  }
  const double ddx = end->x - start->x;
  const double ddy = end->y - start->y;
  const double slopeXY = std::fabs(ddx) > 0 ? std::fabs(ddy) / std::fabs(ddx) : 1e300;
  const int32_t orientation = slopeXY < 1.00000000000001 ? 0 : 1;
  MOVE_t m{};
  m.swapped = orientation == 1;
  POINT3_t p = *start, q = *end;
  if (kind == GRIDSIM_MOVE_HORIZONTAL) p.z = q.z = (start->z + end->z) / 2;
  if (m.swapped) {
    std::swap(p.x, p.y);
    std::swap(q.x, q.y);
  }
  if (q.x < p.x) std::swap(p, q);
  m.a0 = p.x, m.b0 = p.y, m.z0 = p.z;
  m.a1 = q.x, m.b1 = q.y, m.z1 = q.z;
  m.length = std::hypot(q.x - p.x, q.y - p.y);
  m.dirXY = {(q.x - p.x) / m.length, (q.y - p.y) / m.length, 0};
  m.gradient = kind == GRIDSIM_MOVE_HORIZONTAL ? 0 : (q.z - p.z) / m.length;
  const double dominantSlope = std::fabs(q.y - p.y) / (q.x - p.x);
  m.slopeMode = dominantSlope <= 1e-14 ? 0 : (std::fabs(dominantSlope - 1) <= 1e-14 ? 1 : 2);
  m.diagonalSign = q.y >= p.y ? 1 : -1;
  // The sweep reaches over both ends of the move: no imprint at the end is needed.
  Sweep(grid, m, kind);
  grid->stamp = static_cast<uint32_t>(UidGetNext());
  g_state.previousKind = kind;
  g_state.previousOrientation = orientation;
  ++g_state.moveCount;
  return 1;
}

void GridSimImprint(const POINT3_t* point, GBUFF_t* grid, int32_t reach) {
  if (point == nullptr || !UsableGrid(grid) || !g_state.cuts || !Finite(*point)) return;
  const double xmin = std::min(grid->xmin, grid->xmax);
  const double ymin = std::min(grid->ymin, grid->ymax);
  const double fx = GridSimRoundHalfAway((point->x - xmin) / grid->dx);
  const double fy = GridSimRoundHalfAway((point->y - ymin) / grid->dy);
  const double reachX = std::min<double>(reach, g_state.reachX);
  const double reachY = std::min<double>(reach, g_state.reachY);
  const int32_t firstX = std::max(ClampedIndex(fx - reachX, grid->nx), 0);
  const int32_t lastX = std::min(ClampedIndex(fx + reachX, grid->nx), grid->nx - 1);
  const int32_t firstY = std::max(ClampedIndex(fy - reachY, grid->ny), 0);
  const int32_t lastY = std::min(ClampedIndex(fy + reachY, grid->ny), grid->ny - 1);
  const double r2 = g_state.reach * g_state.reach;
  for (int32_t ix = firstX; ix <= lastX; ++ix) {
    const double ex = xmin + ix * grid->dx - point->x;
    for (int32_t iy = firstY; iy <= lastY; ++iy) {
      const int64_t index = static_cast<int64_t>(ix) * grid->ny + iy;
      if (grid->z[index] < point->z - kTouch) continue;  // below the tip
      const double ey = ymin + iy * grid->dy - point->y;
      const double d2 = ex * ex + ey * ey;
      if (d2 > r2) continue;
      const double f = ProfileHeight(g_state.profile, std::sqrt(d2));
      if (f != kNoHeight) LowerCell(grid, index, point->z + f);
    }
  }
}

void GridSimReset() {
  FreeCaches();
  g_state = GRIDSIMSTATE_t{};
}

void GridSimInit() { GridSimReset(); }

void GridSimFreeWorkBuffers() { FreeCaches(); }

int32_t GridSimDrawTool(const SIMSTEPPER_t* stepper, const POINT3_t* colorA, const POINT3_t* colorB,
                        int32_t /*ignored*/, int32_t* drawn) {
  if (drawn != nullptr) *drawn = 0;
  if (stepper == nullptr || stepper->active == 0 || stepper->record == nullptr || stepper->currentNode == nullptr)
    return 0;
  const MOP_t* op = *static_cast<MOP_t* const*>(stepper->currentNode->data);
  if (op == nullptr || op->tool == nullptr || op->tool->record == nullptr) return 0;
  const TOOL_t* tool = op->tool;
  const TRACE_t* profile = nullptr;
  if (tool->kind == TOOLKIND_MILL) profile = tool->mill->profile;
  if (tool->kind == TOOLKIND_DRILL) profile = tool->drill->profile;
  if (tool->kind == TOOLKIND_TURN) profile = tool->turn->outline;
  if (tool->kind == TOOLKIND_SPECIFIC) profile = tool->specific->GetProfileTraces();
  POINT3_t point = stepper->currentFrame.origin;
  POINT3_t axis = stepper->currentFrame.zAxis;
  if (stepper->toolpath != nullptr && !IsUnsetFrame(stepper->toolpath->msys)) {
    const FRAME_t& msys = stepper->toolpath->msys;
    (void)FrameToWorld(&point, &msys, &point);  // always 0
    axis = MathAdd(MathAdd(MathScale(msys.xAxis, axis.x), MathScale(msys.yAxis, axis.y)), MathScale(msys.zAxis, axis.z));
  }
  ERR_PASS(DisplayRevolvedProfile(1, profile, &point, &axis, nullptr, colorA, colorB, 20));
  if (drawn != nullptr) *drawn = 1;
  return 0;
}

void GridSimClassifyMove(const POINT3_t* start, const POINT3_t* end, POINT3_t* direction, int32_t* kind) {
  const POINT3_t delta = MathSub(*end, *start);
  const double xy = std::hypot(delta.x, delta.y);
  if (xy <= 1e-6) {
    *kind = std::fabs(delta.z) > 1e-6 ? GRIDSIM_MOVE_VERTICAL : GRIDSIM_MOVE_NONE;
    return;
  }
  *kind = std::fabs(delta.z) <= 1e-6 ? GRIDSIM_MOVE_HORIZONTAL : GRIDSIM_MOVE_RAMP;
  *direction = MathScale(delta, 1 / MathLength(delta));
}

double GridSimRoundHalfAway(double value) { return std::round(value); }
