#include "volumestock.h"

#include <omp.h>
#include <openvdb/openvdb.h>
#include <openvdb/tools/Composite.h>
#include <openvdb/tools/Interpolation.h>
#include <openvdb/tools/LevelSetUtil.h>
#include <openvdb/tools/MeshToVolume.h>
#include <openvdb/tools/Prune.h>
#include <openvdb/tools/VolumeToMesh.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>
#include <functional>
#include <limits>
#include <memory>
#include <mutex>
#include <optional>
#include <tuple>
#include <type_traits>
#include <utility>

#include "simstream.h"

using openvdb::Coord;
using openvdb::CoordBBox;
using openvdb::FloatGrid;

namespace {

constexpr double kInfinity = std::numeric_limits<double>::infinity();
constexpr double kPi = 3.14159265358979323846;
constexpr float kHalfWidth = 3.0f;  // narrow band, voxels on each side
constexpr int32_t kBlock = 8;       // a leaf's side in voxels
// Largest index a coordinate may reach (OpenVDB keeps int32 coordinates).
constexpr double kMaxIndex = 1e9;

void InitialiseOnce() {
  static std::once_flag once;
  std::call_once(once, [] { openvdb::initialize(); });
}

bool ValidVoxel(double voxel) { return std::isfinite(voxel) && voxel > 0; }

double Dot(const SimVec3& a, const SimVec3& b) { return a[0] * b[0] + a[1] * b[1] + a[2] * b[2]; }

SimVec3 Normalised(const SimVec3& v) {
  const double length = std::sqrt(Dot(v, v));
  if (!(length > 0) || !std::isfinite(length)) return {0, 0, 0};
  return {v[0] / length, v[1] / length, v[2] / length};
}

// Signed distance of a point to a revolved tool whose tip is at position and
// whose axis is the unit vector axis.
// A polygon tool's frame has x across the axis towards world x (world y when
// the axis is near x) and y = axis x x.
double RevolvedDistance(const SimTool& tool, const SimVec3& position, const SimVec3& axis, double x, double y, double z) {
  const double qx = x - position[0], qy = y - position[1], qz = z - position[2];
  const double along = qx * axis[0] + qy * axis[1] + qz * axis[2];
  if (tool.kind == SimToolKind::Polygon) {
    const SimVec3 helper = std::fabs(axis[0]) < 0.9 ? SimVec3{1, 0, 0} : SimVec3{0, 1, 0};
    const double h = Dot(helper, axis);
    const SimVec3 u = Normalised({helper[0] - h * axis[0], helper[1] - h * axis[1], helper[2] - h * axis[2]});
    const SimVec3 v{axis[1] * u[2] - axis[2] * u[1], axis[2] * u[0] - axis[0] * u[2], axis[0] * u[1] - axis[1] * u[0]};
    const SimVec3 q{qx, qy, qz};
    return SimToolPolygonDistance(tool, {Dot(q, u), Dot(q, v), along});
  }
  const double rx = qx - along * axis[0], ry = qy - along * axis[1], rz = qz - along * axis[2];
  return SimToolProfileDistance(tool, std::sqrt(rx * rx + ry * ry + rz * rz), along);
}

// Conservative bounds of a tool moving from one frame to the other. A
// revolved tool keeping its axis lies within its reach of the segments from
// its tips up the axis by its height (a box round the tips by the tool's
// whole size takes in far more stock blocks, each evaluated); a turning
// axis or a polygon tool, which may reach below its tip, gets the sphere of
// the tool's size round each tip.
void ToolBounds(const SimTool& tool, const SimFrame& from, const SimFrame& to, double* low, double* high) {
  const SimVec3 a = Normalised(from.axis), b = Normalised(to.axis);
  const bool keepsAxis = a == b && a != SimVec3{0, 0, 0};
  for (const SimFrame* frame : {&from, &to})
    for (int32_t k = 0; k < 3; ++k) {
      double lo = frame->position[k], hi = lo;
      if (tool.kind == SimToolKind::Polygon || !keepsAxis) {
        const double radius = std::hypot(tool.reach, tool.height);
        lo -= radius;
        hi += radius;
      } else {
        const double top = lo + a[k] * tool.height;
        lo = std::min(lo, top) - tool.reach;
        hi = std::max(hi, top) + tool.reach;
      }
      low[k] = std::min(low[k], lo);
      high[k] = std::max(high[k], hi);
    }
}

}  // namespace

struct VolumeStock::Impl {
  FloatGrid::Ptr grid;
  double voxel = 1;
  // Active voxels when the stock was made: cuts only remove material, so it
  // bounds the stock for good and saves a walk over the tree per cut
  // (BM_VolumeRaster, BM_VolumeShortMoves).
  CoordBBox bounds;
  // The zero surface, meshed once until the next cut: the volume, bounds,
  // slices and STL of a stock all read it (BM_SnapshotRestore, MwStateTest).
  mutable std::shared_ptr<const SimMesh> surface;
  // The surface's box, found when first asked for and kept until the next
  // cut: a restore need not walk the stock's extremes (BM_SnapshotRestore).
  mutable std::optional<SimBox> box;
  // A cut changes the surface: what was found of it goes.
  void Forget() {
    surface.reset();
    box.reset();
  }
  void Measure() { bounds = grid ? grid->evalActiveVoxelBoundingBox() : CoordBBox(); }
};

namespace {

FloatGrid::Ptr NewGrid(double voxel) {
  FloatGrid::Ptr grid = FloatGrid::create(static_cast<float>(kHalfWidth * voxel));
  grid->setTransform(openvdb::math::Transform::createLinearTransform(voxel));
  grid->setGridClass(openvdb::GRID_LEVEL_SET);
  return grid;
}

double MeshArea(const SimMesh& mesh) {
  double area = 0;
  for (const auto& t : mesh.triangles) {
    const SimVec3& a = mesh.vertices[t[0]];
    const SimVec3& b = mesh.vertices[t[1]];
    const SimVec3& c = mesh.vertices[t[2]];
    const SimVec3 u{b[0] - a[0], b[1] - a[1], b[2] - a[2]}, v{c[0] - a[0], c[1] - a[1], c[2] - a[2]};
    const SimVec3 n{u[1] * v[2] - u[2] * v[1], u[2] * v[0] - u[0] * v[2], u[0] * v[1] - u[1] * v[0]};
    area += std::sqrt(Dot(n, n)) / 2;
  }
  return area;
}

// The band of a surface of the area holds about area / voxel^2 voxels a layer.
bool OverBudget(double area, double voxel) {
  return !(area / (voxel * voxel) * 2 * kHalfWidth <= static_cast<double>(kSimVoxelBudget));
}

// A leaf with no surface left and no material.
bool AllOutside(const FloatGrid::TreeType::LeafNodeType& leaf) {
  if (!leaf.isEmpty()) return false;
  for (openvdb::Index n = 0; n < FloatGrid::TreeType::LeafNodeType::SIZE; ++n)
    if (leaf.getValue(n) <= 0) return false;
  return true;
}

// Subtracts the solid whose signed distance (a lower bound of the true
// distance that changes by at most the change of position) is sdf, within
// the world box low..high, from the stock grid, in place: each voxel takes
// the larger of its value and minus the solid's (a difference of the two
// level sets; building a grid of the solid and merging it walked and pruned
// the whole stock every cut). Blocks of 8^3 voxels wholly outside are
// skipped and wholly inside become outside tiles: only blocks near the
// solid's surface are evaluated voxel by voxel (focus, when given, hears of
// each such block first: its centre, the radius of its voxels about it and
// the distance beyond which nothing matters, then infinity once the block is
// done), and a leaf left with no surface becomes an outside tile.
int32_t SubtractField(VolumeStock::Impl* stock, const double* low, const double* high,
                      const std::function<double(double, double, double)>& sdf,
                      const std::function<void(double, double, double, double, double)>& focus = nullptr) {
  stock->Forget();
  const double v = stock->voxel;
  const float background = static_cast<float>(kHalfWidth * v);
  const CoordBBox& active = stock->bounds;
  if (active.empty()) return SIM_OK;
  for (int32_t k = 0; k < 3; ++k)
    if (!std::isfinite(low[k]) || !std::isfinite(high[k]) || std::fabs(low[k] / v) > kMaxIndex ||
        std::fabs(high[k] / v) > kMaxIndex)
      return SIM_BAD_ARGUMENT;
  Coord from, to;
  for (int32_t k = 0; k < 3; ++k) {
    const int32_t a = static_cast<int32_t>(std::floor(low[k] / v)) - kBlock;
    const int32_t b = static_cast<int32_t>(std::ceil(high[k] / v)) + kBlock;
    from[k] = std::max(a, active.min()[k] - kBlock) & ~(kBlock - 1);
    to[k] = std::min(b, active.max()[k] + kBlock);
    if (from[k] > to[k]) return SIM_OK;
  }
  FloatGrid::Accessor access = stock->grid->getAccessor();
  const double halfDiagonal = 0.5 * std::sqrt(3.0) * kBlock * v;
  const double bandLimit = halfDiagonal + background;
  for (int32_t bx = from[0]; bx <= to[0]; bx += kBlock)
    for (int32_t by = from[1]; by <= to[1]; by += kBlock)
      for (int32_t bz = from[2]; bz <= to[2]; bz += kBlock) {
        const Coord origin(bx, by, bz);
        // No stock material in the block: nothing to remove there.
        const auto* stockLeaf = access.probeConstLeaf(origin);
        if (stockLeaf == nullptr && access.getValue(origin) > 0) continue;
        const double cx = (bx + 0.5 * (kBlock - 1)) * v, cy = (by + 0.5 * (kBlock - 1)) * v,
                     cz = (bz + 0.5 * (kBlock - 1)) * v;
        const double centre = sdf(cx, cy, cz);
        if (centre > bandLimit) continue;
        if (centre < -bandLimit) {
          access.addTile(1, origin, background, false);
          continue;
        }
        if (focus) focus(cx, cy, cz, halfDiagonal, background);
        bool changed = false;
        for (int32_t i = 0; i < kBlock; ++i)
          for (int32_t j = 0; j < kBlock; ++j)
            for (int32_t l = 0; l < kBlock; ++l) {
              const Coord ijk(bx + i, by + j, bz + l);
              // Where the stock holds no material the solid changes nothing.
              const float old = stockLeaf != nullptr ? stockLeaf->getValue(ijk) : -background;
              if (old >= background) continue;
              const double value = sdf(ijk[0] * v, ijk[1] * v, ijk[2] * v);
              if (value >= background || -value <= old) continue;
              if (value > -background) {
                access.setValueOn(ijk, static_cast<float>(-value));
              } else {
                access.setValueOff(ijk, background);
              }
              changed = true;
            }
        if (focus) focus(cx, cy, cz, halfDiagonal, kInfinity);
        if (!changed) continue;
        const auto* leaf = access.probeConstLeaf(origin);
        if (leaf != nullptr && AllOutside(*leaf)) access.addTile(1, origin, background, false);
      }
  return SIM_OK;
}

// Signed distance of (r, z) to the solid of revolution of the rectangle
// r <= radius, zLow <= z <= zHigh grown by corner (negative inside).
double RoundedBoxDistance(double radius, double corner, double zLow, double zHigh, double r, double z) {
  const double qr = std::fabs(r) - radius;
  const double qz = std::fabs(z - (zLow + zHigh) / 2) - (zHigh - zLow) / 2;
  const double pr = std::max(qr, 0.0), pz = std::max(qz, 0.0);
  const double outside = std::sqrt(pr * pr + pz * pz);  // hypot's care for overflow costs here (BM_VolumeRaster)
  return outside + std::min(std::max(qr, qz), 0.0) - corner;
}

// A convex revolved piece of a tool (the whole of a convex tool, or one of
// its bands) and how a translation sweeps it: standing still, along the
// axis (a rounded box stretched), across the axis (a rounded box round the
// move: a closed form), or else searched along the move (the distance is
// convex in the move's parameter, the piece being convex).
struct SweptPiece {
  enum class Sweep { Still, Stretched, Across, Search };
  Sweep sweep = Sweep::Search;
  bool box = false;
  double radius = 0, corner = 0, zLow = 0, zHigh = 0;
  std::vector<SimVec2> polygon;  // (r, z) outline of a piece that is not a rounded box

  double Distance(double r, double z) const {
    return box ? RoundedBoxDistance(radius, corner, zLow, zHigh, r, z) : SimPolygonDistance(polygon, {r, z}, true);
  }
};

// The swept distance of a revolved tool along a move: for a translated
// convex tool, or one made of convex bands, the least over its pieces each
// swept along the move; else the least over instances spaced at most
// spacing apart (axis turned between the two ends).
struct SweptTool {
  const SimTool& tool;
  SimFrame from, to;
  bool translate;
  std::vector<SweptPiece> pieces;
  std::vector<SimFrame> instances;
  std::vector<SimVec3> centres;
  double boundRadius;
  // The instances that may come within the band of the block being filled,
  // nearest bound first, with that bound (all instances when not focused):
  // a turning move keeps thousands of them.
  mutable std::vector<std::pair<double, uint32_t>> near;
  mutable bool focused = false;
  SimVec3 move{0, 0, 0};
  double moveLength2 = 0;

  SweptTool(const SimTool& t, const SimFrame& a, const SimFrame& b, double spacing) : tool(t), from(a), to(b) {
    from.axis = Normalised(a.axis);
    to.axis = Normalised(b.axis);
    const double turn = std::acos(std::clamp(Dot(from.axis, to.axis), -1.0, 1.0));
    const bool pieced = tool.kind == SimToolKind::Revolved && (tool.convex || !tool.bands.empty());
    translate = turn < 1e-12 && pieced;
    // About the instance's centre at half height; a polygon tool may reach below its tip.
    boundRadius = std::hypot(tool.reach, tool.kind == SimToolKind::Polygon ? 1.5 * tool.height : tool.height / 2);
    const SimVec3 d{b.position[0] - a.position[0], b.position[1] - a.position[1], b.position[2] - a.position[2]};
    if (translate) {
      move = d;
      moveLength2 = Dot(d, d);
      MakePieces();
      return;
    }
    const double travel = std::sqrt(Dot(d, d)) + turn * std::hypot(tool.reach, tool.height);
    const int32_t count = std::clamp(static_cast<int32_t>(std::ceil(travel / spacing)), 1, 100000);
    for (int32_t i = 0; i <= count; ++i) {
      const double t = static_cast<double>(i) / count;
      SimFrame frame;
      for (int32_t k = 0; k < 3; ++k) {
        frame.position[k] = a.position[k] + t * d[k];
        frame.axis[k] = (1 - t) * from.axis[k] + t * to.axis[k];
      }
      frame.axis = Normalised(frame.axis);
      if (frame.axis == SimVec3{0, 0, 0}) frame.axis = t < 0.5 ? from.axis : to.axis;
      instances.push_back(frame);
      centres.push_back({frame.position[0] + frame.axis[0] * tool.height / 2,
                         frame.position[1] + frame.axis[1] * tool.height / 2,
                         frame.position[2] + frame.axis[2] * tool.height / 2});
    }
  }

  void MakePieces() {
    if (tool.convex) {
      SweptPiece piece;
      piece.box = tool.roundedBox;
      if (piece.box) {
        piece.radius = tool.flatRadius;
        piece.corner = tool.cornerRadius;
        piece.zLow = tool.cornerRadius;
        piece.zHigh = tool.height - tool.cornerRadius;
      } else {
        piece.polygon = tool.outline;
      }
      pieces.push_back(std::move(piece));
    } else {
      for (const SimToolBand& band : tool.bands) {
        SweptPiece piece;
        piece.box = band.r0 == band.r1;
        piece.radius = band.r0;
        piece.zLow = band.z0;
        piece.zHigh = band.z1;
        if (!piece.box) piece.polygon = {{0, band.z0}, {band.r0, band.z0}, {band.r1, band.z1}, {0, band.z1}};
        pieces.push_back(std::move(piece));
      }
    }
    const double length = std::sqrt(moveLength2);
    const double along = Dot(move, from.axis);
    const SimVec3 aside{move[0] - along * from.axis[0], move[1] - along * from.axis[1], move[2] - along * from.axis[2]};
    const bool alongAxis = std::sqrt(Dot(aside, aside)) <= 1e-12 * length;
    const bool acrossAxis = std::fabs(along) <= 1e-12 * length;
    for (SweptPiece& piece : pieces) {
      if (!(length > 0)) {
        piece.sweep = SweptPiece::Sweep::Still;
      } else if (piece.box && alongAxis) {
        piece.sweep = SweptPiece::Sweep::Stretched;
        piece.zLow += std::min(along, 0.0);
        piece.zHigh += std::max(along, 0.0);
      } else if (piece.box && acrossAxis) {
        piece.sweep = SweptPiece::Sweep::Across;
      }
    }
  }

  // Keeps the instances whose bound comes nearer than limit to a point
  // within radius of the centre; an infinite limit keeps them all again.
  void Focus(double x, double y, double z, double radius, double limit) const {
    focused = !translate && std::isfinite(limit);
    if (!focused) return;
    near.clear();
    for (size_t i = 0; i < centres.size(); ++i) {
      const SimVec3& c = centres[i];
      const double bound =
          std::sqrt((x - c[0]) * (x - c[0]) + (y - c[1]) * (y - c[1]) + (z - c[2]) * (z - c[2])) - boundRadius - radius;
      if (bound < limit) near.emplace_back(bound, static_cast<uint32_t>(i));
    }
    std::sort(near.begin(), near.end());
  }

  // The piece's distance at q (from the move's start) with its tip moved by t along the move.
  double PieceAt(const SweptPiece& piece, const SimVec3& q, double t) const {
    const SimVec3 p{q[0] - t * move[0], q[1] - t * move[1], q[2] - t * move[2]};
    const double along = Dot(p, from.axis);
    const SimVec3 w{p[0] - along * from.axis[0], p[1] - along * from.axis[1], p[2] - along * from.axis[2]};
    return piece.Distance(std::sqrt(Dot(w, w)), along);
  }

  double SweptPieceDistance(const SweptPiece& piece, const SimVec3& q) const {
    switch (piece.sweep) {
      case SweptPiece::Sweep::Still:
      case SweptPiece::Sweep::Stretched:
        return PieceAt(piece, q, 0);
      case SweptPiece::Sweep::Across:
        return PieceAt(piece, q, std::clamp(Dot(q, move) / moveLength2, 0.0, 1.0));
      case SweptPiece::Sweep::Search:
        break;
    }
    double lo = 0, hi = 1;
    const double ratio = 0.6180339887498949;
    double x1 = hi - ratio * (hi - lo), x2 = lo + ratio * (hi - lo);
    double f1 = PieceAt(piece, q, x1), f2 = PieceAt(piece, q, x2);
    for (int32_t i = 0; i < 26; ++i) {
      if (f1 <= f2) {
        hi = x2;
        x2 = x1;
        f2 = f1;
        x1 = hi - ratio * (hi - lo);
        f1 = PieceAt(piece, q, x1);
      } else {
        lo = x1;
        x1 = x2;
        f1 = f2;
        x2 = lo + ratio * (hi - lo);
        f2 = PieceAt(piece, q, x2);
      }
    }
    return std::min({f1, f2, PieceAt(piece, q, 0), PieceAt(piece, q, 1)});
  }

  double operator()(double x, double y, double z) const {
    if (translate) {
      const SimVec3 q{x - from.position[0], y - from.position[1], z - from.position[2]};
      double best = kInfinity;
      for (const SweptPiece& piece : pieces) best = std::min(best, SweptPieceDistance(piece, q));
      return best;
    }
    double best = kInfinity;
    const size_t count = focused ? near.size() : instances.size();
    for (size_t k = 0; k < count; ++k) {
      if (focused && near[k].first >= best) break;  // nor any later one
      const size_t i = focused ? near[k].second : k;
      const SimVec3& c = centres[i];
      const double far = std::sqrt((x - c[0]) * (x - c[0]) + (y - c[1]) * (y - c[1]) + (z - c[2]) * (z - c[2])) - boundRadius;
      if (far >= best) continue;
      best = std::min(best, RevolvedDistance(tool, instances[i].position, instances[i].axis, x, y, z));
    }
    return best;
  }
};

// Bounds of the swept tool: a translation's from its two ends; copies of a
// revolved tool turning its axis each lie within its reach of the segment
// from its tip up its axis by its height (the sphere of the tool's size
// round the ends takes in the stock's whole depth round a long tool, every
// block of it evaluated: BM_CutFiveAxis); a polygon tool reaches as far
// below its tip.
void SweptBounds(const SweptTool& swept, double* low, double* high) {
  const SimTool& tool = swept.tool;
  if (swept.translate || swept.instances.empty()) {
    ToolBounds(tool, swept.from, swept.to, low, high);
    return;
  }
  const double below = tool.kind == SimToolKind::Polygon ? tool.height : 0;
  for (const SimFrame& frame : swept.instances)
    for (int32_t k = 0; k < 3; ++k) {
      const double bottom = frame.position[k] - frame.axis[k] * below;
      const double top = frame.position[k] + frame.axis[k] * tool.height;
      low[k] = std::min(low[k], std::min(bottom, top) - tool.reach);
      high[k] = std::max(high[k], std::max(bottom, top) + tool.reach);
    }
}

// A move whose axis turns right round: interpolated, the axis keeps the
// first direction to the middle of the move and the other after it, so the
// move is two translations. Gives the middle frame with each axis.
bool Reverses(const SimFrame& from, const SimFrame& to, SimFrame* firstHalfEnd, SimFrame* secondHalfStart) {
  const SimVec3 a = Normalised(from.axis), b = Normalised(to.axis);
  const SimVec3 sum{a[0] + b[0], a[1] + b[1], a[2] + b[2]};
  if (!(std::sqrt(Dot(sum, sum)) <= 1e-12)) return false;
  SimVec3 middle;
  for (int32_t k = 0; k < 3; ++k) middle[k] = (from.position[k] + to.position[k]) / 2;
  *firstHalfEnd = {middle, a};
  *secondHalfStart = {middle, b};
  return true;
}

bool FiniteFrame(const SimFrame& f) {
  for (int32_t k = 0; k < 3; ++k)
    if (!std::isfinite(f.position[k]) || !std::isfinite(f.axis[k])) return false;
  return Normalised(f.axis) != SimVec3{0, 0, 0};
}

// The axis-aligned box a mesh is, when it is one: every vertex a corner of
// its bounds and the volume it encloses theirs.
bool IsBoxMesh(const SimMesh& mesh, SimBox* box) {
  if (mesh.vertices.empty()) return false;
  *box = SimBox{{kInfinity, kInfinity, kInfinity}, {-kInfinity, -kInfinity, -kInfinity}};
  for (const SimVec3& p : mesh.vertices)
    for (int32_t k = 0; k < 3; ++k) {
      box->min[k] = std::min(box->min[k], p[k]);
      box->max[k] = std::max(box->max[k], p[k]);
    }
  for (const SimVec3& p : mesh.vertices)
    for (int32_t k = 0; k < 3; ++k)
      if (p[k] != box->min[k] && p[k] != box->max[k]) return false;
  double volume = 1;
  for (int32_t k = 0; k < 3; ++k) volume *= box->max[k] - box->min[k];
  return volume > 0 && std::fabs(std::fabs(SimMeshVolume(mesh)) - volume) <= 1e-9 * volume;
}

// Signed distance to the box (negative inside).
double BoxDistance(const SimBox& box, double x, double y, double z) {
  const double p[3] = {x, y, z};
  double outside = 0, inside = -kInfinity;
  for (int32_t k = 0; k < 3; ++k) {
    const double d = std::max(box.min[k] - p[k], p[k] - box.max[k]);
    if (d > 0) outside += d * d;
    inside = std::max(inside, d);
  }
  return outside > 0 ? std::sqrt(outside) : inside;
}

// The band of a box from its closed-form distance, laid out as a voxelised
// mesh's: active values within the band, inactive ones at minus the
// background inside it, inside tiles for blocks wholly within. Voxelising
// the box's few large triangles took most of a box stock's set-up
// (CutSimEnginesTest.EveryEngineRemovesTheSameVolume).
FloatGrid::Ptr BoxBand(const SimBox& box, double voxel) {
  constexpr double kOnFace = 1e-6;
  FloatGrid::Ptr grid = NewGrid(voxel);
  const double background = kHalfWidth * voxel;
  const double bandLimit = 0.5 * std::sqrt(3.0) * kBlock * voxel + background;
  Coord from, to;
  for (int32_t k = 0; k < 3; ++k) {
    from[k] = (static_cast<int32_t>(std::floor(box.min[k] / voxel)) - kBlock) & ~(kBlock - 1);
    to[k] = static_cast<int32_t>(std::ceil(box.max[k] / voxel)) + kBlock;
  }
  FloatGrid::Accessor access = grid->getAccessor();
  for (int32_t bx = from[0]; bx <= to[0]; bx += kBlock)
    for (int32_t by = from[1]; by <= to[1]; by += kBlock)
      for (int32_t bz = from[2]; bz <= to[2]; bz += kBlock) {
        const Coord origin(bx, by, bz);
        const double centre = BoxDistance(box, (bx + 0.5 * (kBlock - 1)) * voxel, (by + 0.5 * (kBlock - 1)) * voxel,
                                          (bz + 0.5 * (kBlock - 1)) * voxel);
        if (centre > bandLimit) continue;
        if (centre < -bandLimit) {
          access.addTile(1, origin, static_cast<float>(-background), false);
          continue;
        }
        for (int32_t i = 0; i < kBlock; ++i)
          for (int32_t j = 0; j < kBlock; ++j)
            for (int32_t l = 0; l < kBlock; ++l) {
              const Coord ijk(bx + i, by + j, bz + l);
              double value = BoxDistance(box, ijk[0] * voxel, ijk[1] * voxel, ijk[2] * voxel);
              // A voxel on a face holds material, as voxelising the face gives:
              // at 0 the surface could pass on either side of it.
              if (value <= 0) value = std::min(value, -kOnFace * voxel);
              if (value >= background) continue;
              if (value > -background) {
                access.setValueOn(ijk, static_cast<float>(value));
              } else {
                access.setValueOff(ijk, static_cast<float>(-background));
              }
            }
      }
  openvdb::tools::pruneLevelSet(grid->tree());
  return grid;
}

int32_t FromTriangles(const SimMesh& mesh, double voxel, FloatGrid::Ptr* out) {
  if (!ValidVoxel(voxel) || mesh.triangles.empty()) return SIM_BAD_ARGUMENT;
  for (const SimVec3& p : mesh.vertices)
    for (int32_t k = 0; k < 3; ++k)
      if (!std::isfinite(p[k]) || std::fabs(p[k] / voxel) > kMaxIndex) return SIM_BAD_ARGUMENT;
  for (const auto& t : mesh.triangles)
    if (t[0] >= mesh.vertices.size() || t[1] >= mesh.vertices.size() || t[2] >= mesh.vertices.size())
      return SIM_BAD_ARGUMENT;
  if (OverBudget(MeshArea(mesh), voxel)) return SIM_OVER_BUDGET;
  InitialiseOnce();
  if (SimBox box{}; IsBoxMesh(mesh, &box)) {
    try {
      *out = BoxBand(box, voxel);
    } catch (const std::exception&) {
      return SIM_BAD_ARGUMENT;
    }
    return SIM_OK;
  }
  std::vector<openvdb::Vec3s> points;
  points.reserve(mesh.vertices.size());
  for (const SimVec3& p : mesh.vertices) points.emplace_back(float(p[0]), float(p[1]), float(p[2]));
  std::vector<openvdb::Vec3I> triangles;
  triangles.reserve(mesh.triangles.size());
  for (const auto& t : mesh.triangles) triangles.emplace_back(t[0], t[1], t[2]);
  try {
    const auto transform = openvdb::math::Transform::createLinearTransform(voxel);
    FloatGrid::Ptr grid = openvdb::tools::meshToLevelSet<FloatGrid>(*transform, points, triangles, kHalfWidth);
    grid->setGridClass(openvdb::GRID_LEVEL_SET);
    *out = grid;
  } catch (const std::exception&) {
    return SIM_BAD_ARGUMENT;
  }
  return SIM_OK;
}

}  // namespace

VolumeStock::VolumeStock() : impl_(std::make_unique<Impl>()) {}
VolumeStock::~VolumeStock() = default;

int32_t VolumeStock::FromBox(const SimBox& box, double voxel, std::unique_ptr<VolumeStock>* out) {
  for (int32_t k = 0; k < 3; ++k)
    if (!(box.max[k] > box.min[k])) return SIM_BAD_ARGUMENT;
  return FromMesh(SimMeshBox({box.min[0], box.min[1], box.min[2]}, {box.max[0], box.max[1], box.max[2]}), voxel, out);
}

int32_t VolumeStock::FromMesh(const SimMesh& mesh, double voxel, std::unique_ptr<VolumeStock>* out) {
  if (out == nullptr) return SIM_BAD_ARGUMENT;
  FloatGrid::Ptr grid;
  if (const int32_t status = FromTriangles(mesh, voxel, &grid); status != SIM_OK) return status;
  auto stock = std::make_unique<VolumeStock>();
  stock->impl_->grid = grid;
  stock->impl_->voxel = voxel;
  stock->impl_->Measure();
  *out = std::move(stock);
  return SIM_OK;
}

int32_t VolumeStock::FromGrid(const GridStock& grid, double voxel, std::unique_ptr<VolumeStock>* out) {
  const SimMesh surface = grid.Surface();
  if (surface.triangles.empty()) return SIM_BAD_ARGUMENT;
  return FromMesh(surface, voxel, out);
}

std::unique_ptr<VolumeStock> VolumeStock::Copy() const {
  auto copy = std::make_unique<VolumeStock>();
  copy->impl_->voxel = impl_->voxel;
  if (impl_->grid) copy->impl_->grid = impl_->grid->deepCopy();
  copy->impl_->bounds = impl_->bounds;
  copy->impl_->surface = impl_->surface;
  copy->impl_->box = impl_->box;
  return copy;
}

int32_t VolumeStock::Union(const std::vector<const VolumeStock*>& stocks, double voxel,
                           std::unique_ptr<VolumeStock>* out) {
  if (out == nullptr) return SIM_BAD_ARGUMENT;
  auto merged = std::make_unique<VolumeStock>();
  merged->impl_->voxel = stocks.empty() || stocks[0] == nullptr ? voxel : stocks[0]->impl_->voxel;
  if (!ValidVoxel(merged->impl_->voxel)) return SIM_BAD_ARGUMENT;
  try {
    for (const VolumeStock* stock : stocks) {
      if (stock == nullptr) return SIM_BAD_ARGUMENT;
      if (!stock->impl_->grid) continue;
      if (!merged->impl_->grid) {
        merged->impl_->grid = stock->impl_->grid->deepCopy();
        continue;
      }
      FloatGrid::Ptr other = stock->impl_->grid->deepCopy();
      openvdb::tools::csgUnion(*merged->impl_->grid, *other, true);
    }
  } catch (const std::exception&) {
    return SIM_BAD_ARGUMENT;
  }
  merged->impl_->Measure();
  *out = std::move(merged);
  return SIM_OK;
}

int32_t VolumeStock::ToGrid(double cell, std::unique_ptr<GridStock>* out) const {
  if (out == nullptr || !ValidVoxel(cell) || Empty()) return SIM_BAD_ARGUMENT;
  const SimBox box = Bounds();
  const int32_t nx = std::max(1, static_cast<int32_t>(std::lround((box.max[0] - box.min[0]) / cell)));
  const int32_t ny = std::max(1, static_cast<int32_t>(std::lround((box.max[1] - box.min[1]) / cell)));
  if (static_cast<int64_t>(nx) * ny > kSimGridCellBudget) return SIM_OVER_BUDGET;
  const double x0 = box.min[0] + cell / 2, y0 = box.min[1] + cell / 2;
  std::vector<double> heights(static_cast<size_t>(nx) * ny, box.min[2]);
  openvdb::tools::GridSampler<FloatGrid, openvdb::tools::BoxSampler> sampler(*impl_->grid);
  const double step = impl_->voxel / 2;
  for (int32_t ix = 0; ix < nx; ++ix)
    for (int32_t iy = 0; iy < ny; ++iy) {
      const double x = x0 + ix * cell, y = y0 + iy * cell;
      double above = box.max[2] + impl_->voxel;
      double valueAbove = sampler.wsSample(openvdb::Vec3d(x, y, above));
      for (double z = above - step; z >= box.min[2] - step; z -= step) {
        const double value = sampler.wsSample(openvdb::Vec3d(x, y, z));
        if (value <= 0 && valueAbove > 0) {
          double lo = z, hi = above;
          for (int32_t i = 0; i < 40; ++i) {
            const double mid = (lo + hi) / 2;
            (sampler.wsSample(openvdb::Vec3d(x, y, mid)) <= 0 ? lo : hi) = mid;
          }
          heights[static_cast<size_t>(iy) + static_cast<size_t>(ix) * ny] = std::max(box.min[2], (lo + hi) / 2);
          break;
        }
        above = z;
        valueAbove = value;
      }
    }
  return GridStock::FromHeights(x0, y0, cell, nx, ny, box.min[2], heights, out);
}

int32_t VolumeStock::Cut(const SimTool& tool, const SimFrame& from, const SimFrame& to, double spacing) {
  if (tool.kind == SimToolKind::Insert || !FiniteFrame(from) || !FiniteFrame(to)) return SIM_BAD_ARGUMENT;
  if (Empty()) return SIM_OK;
  // Copies of the tool turning round about its tip cost a saw its first move
  // after every set-up (BM_CutSaw).
  if (SimFrame middleA, middleB; Reverses(from, to, &middleA, &middleB)) {
    if (const int32_t status = Cut(tool, from, middleA, spacing); status != SIM_OK) return status;
    return Cut(tool, middleB, to, spacing);
  }
  const double limit = impl_->voxel / 2;
  const SweptTool swept(tool, from, to, spacing > 0 ? std::min(spacing, limit) : limit);
  double low[3] = {kInfinity, kInfinity, kInfinity}, high[3] = {-kInfinity, -kInfinity, -kInfinity};
  SweptBounds(swept, low, high);
  try {
    return SubtractField(impl_.get(), low, high, std::cref(swept),
                         [&swept](double x, double y, double z, double radius, double limit) {
                           swept.Focus(x, y, z, radius, limit);
                         });
  } catch (const std::exception&) {
    return SIM_BAD_ARGUMENT;
  }
}

int32_t VolumeStock::CutTurn(const SimTool& insert, const SimVec2& from, const SimVec2& to, double sweepDegrees) {
  if (insert.kind != SimToolKind::Insert || !std::isfinite(from[0] + from[1] + to[0] + to[1]) ||
      !(sweepDegrees > 0) || !std::isfinite(sweepDegrees))
    return SIM_BAD_ARGUMENT;
  if (Empty()) return SIM_OK;
  // The outline swept from one position to the other is the hull of both
  // (the outline is convex); revolving it gives the removed body.
  std::vector<SimVec2> points;
  for (const SimVec2& p : insert.outline) {
    points.push_back({p[0] + from[0], p[1] + from[1]});
    points.push_back({p[0] + to[0], p[1] + to[1]});
  }
  const std::vector<SimVec2> hull = SimConvexHull(points);
  double radius = 0, axialLow = kInfinity, axialHigh = -kInfinity;
  for (const SimVec2& p : hull) {
    radius = std::max(radius, std::fabs(p[1]));
    axialLow = std::min(axialLow, p[0]);
    axialHigh = std::max(axialHigh, p[0]);
  }
  const bool fullTurn = sweepDegrees >= 360;
  const double sweep = std::min(sweepDegrees, 360.0) * kPi / 180;
  const double halfThickness = insert.thickness / 2;
  // The wedge from angle 0 (+y) to sweep about x, widened by half the insert's thickness.
  const auto wedge = [&](double y, double z) {
    const double start = -z - halfThickness;                                    // in front of the plane at angle 0
    const double end = z * std::cos(sweep) - y * std::sin(sweep) - halfThickness;  // behind the plane at sweep
    return sweep <= kPi ? std::max(start, end) : std::min(start, end);
  };
  const auto sdf = [&](double x, double y, double z) {
    const double revolved = SimPolygonDistance(hull, {x, std::hypot(y, z)}, false);
    return fullTurn ? revolved : std::max(revolved, wedge(y, z));
  };
  const double low[3] = {axialLow, -radius, -radius}, high[3] = {axialHigh, radius, radius};
  try {
    return SubtractField(impl_.get(), low, high, sdf);
  } catch (const std::exception&) {
    return SIM_BAD_ARGUMENT;
  }
}

int32_t VolumeStock::Touches(const SimTool& tool, const SimFrame& from, const SimFrame& to, double depth) const {
  if (tool.kind == SimToolKind::Insert || !FiniteFrame(from) || !FiniteFrame(to)) return SIM_BAD_ARGUMENT;
  if (Empty()) return 0;
  if (SimFrame middleA, middleB; Reverses(from, to, &middleA, &middleB))
    return Touches(tool, from, middleA, depth) == 1 || Touches(tool, middleB, to, depth) == 1 ? 1 : 0;
  const double v = impl_->voxel;
  const SweptTool swept(tool, from, to, v / 2);
  double low[3] = {kInfinity, kInfinity, kInfinity}, high[3] = {-kInfinity, -kInfinity, -kInfinity};
  SweptBounds(swept, low, high);
  const CoordBBox& active = impl_->bounds;
  FloatGrid::ConstAccessor access = impl_->grid->getConstAccessor();
  Coord a, b;
  for (int32_t k = 0; k < 3; ++k) {
    a[k] = std::max(static_cast<int32_t>(std::floor(std::max(low[k] / v, -kMaxIndex))), active.min()[k]);
    b[k] = std::min(static_cast<int32_t>(std::ceil(std::min(high[k] / v, kMaxIndex))), active.max()[k]);
  }
  for (int32_t i = a[0]; i <= b[0]; ++i)
    for (int32_t j = a[1]; j <= b[1]; ++j)
      for (int32_t l = a[2]; l <= b[2]; ++l) {
        const float stockValue = access.getValue(Coord(i, j, l));
        if (stockValue >= -depth) continue;
        if (swept(i * v, j * v, l * v) < -depth) return 1;
      }
  return 0;
}

int32_t VolumeStock::Touches(const VolumeStock& other, double depth) const {
  if (Empty() || other.Empty()) return 0;
  openvdb::tools::GridSampler<FloatGrid, openvdb::tools::BoxSampler> sampler(*other.impl_->grid);
  const double v = impl_->voxel;
  for (auto it = impl_->grid->cbeginValueAll(); it; ++it) {
    if (*it >= -depth) continue;
    if (it.isVoxelValue()) {
      const Coord c = it.getCoord();
      if (sampler.wsSample(openvdb::Vec3d(c[0] * v, c[1] * v, c[2] * v)) < -depth) return 1;
    } else {
      CoordBBox box;
      it.getBoundingBox(box);
      for (auto c = box.begin(); c; ++c)
        if (sampler.wsSample(openvdb::Vec3d((*c)[0] * v, (*c)[1] * v, (*c)[2] * v)) < -depth) return 1;
    }
  }
  return 0;
}

// The first active value found is enough (counting them all walks the whole
// tree, once for every cut).
bool VolumeStock::Empty() const { return !impl_->grid || !impl_->grid->tree().cbeginValueOn(); }

namespace {

SimMesh MeshOf(const FloatGrid& grid) {
  SimMesh mesh;
  std::vector<openvdb::Vec3s> points;
  std::vector<openvdb::Vec3I> triangles;
  std::vector<openvdb::Vec4I> quads;
  openvdb::tools::volumeToMesh(grid, points, triangles, quads, 0.0, 0.0);
  mesh.vertices.reserve(points.size());
  for (const auto& p : points) mesh.vertices.push_back({p[0], p[1], p[2]});
  mesh.triangles.reserve(triangles.size() + 2 * quads.size());
  for (const auto& t : triangles) mesh.triangles.push_back({t[0], t[1], t[2]});
  for (const auto& q : quads) {
    mesh.triangles.push_back({q[0], q[1], q[2]});
    mesh.triangles.push_back({q[0], q[2], q[3]});
  }
  if (SimMeshVolume(mesh) < 0)
    for (auto& t : mesh.triangles) std::swap(t[1], t[2]);
  return mesh;
}

const SimMesh& SurfaceOf(const VolumeStock::Impl& stock, bool empty) {
  if (!stock.surface) stock.surface = std::make_shared<const SimMesh>(empty ? SimMesh() : MeshOf(*stock.grid));
  return *stock.surface;
}

}  // namespace

double VolumeStock::Volume() const {
  // The enclosed volume of the zero surface: the band's own measure smooths
  // edges and corners by a good part of a voxel.
  if (Empty()) return 0;
  return SimMeshVolume(SurfaceOf(*impl_, false));
}

namespace {

using LeafNode = FloatGrid::TreeType::LeafNodeType;
constexpr int32_t kCorners = kBlock + 1;

// A cell's corners in the mesher's order as (x, y, z) offsets, and its edges.
constexpr int32_t kCornerAt[8][3] = {{0, 0, 0}, {1, 0, 0}, {1, 0, 1}, {0, 0, 1},
                                     {0, 1, 0}, {1, 1, 0}, {1, 1, 1}, {0, 1, 1}};
constexpr int32_t kEdges[12][2] = {{0, 1}, {1, 2}, {3, 2}, {0, 3}, {4, 5}, {5, 6},
                                   {7, 6}, {4, 7}, {0, 4}, {1, 5}, {2, 6}, {3, 7}};
// The farthest any of the cell's points may lie along the axis (towards the
// low side when low), in the cell: each point averages crossings of the
// cell's edges, so none lies beyond the farthest crossing.
double NearestCrossing(const std::array<double, 8>& values, int32_t axis, bool low) {
  double reach = low ? 1.0 : 0.0;
  for (const auto& edge : kEdges) {
    const double a = values[edge[0]], b = values[edge[1]];
    if ((a < 0) == (b < 0)) continue;
    const int32_t from = kCornerAt[edge[0]][axis], to = kCornerAt[edge[1]][axis];
    const double along = from == to ? from : openvdb::tools::volume_to_mesh_internal::evalZeroCrossing(a, b, 0.0);
    reach = low ? std::min(reach, along) : std::max(reach, along);
  }
  return reach;
}

// The corner values of the cells whose origins lie in a leaf: the leaf's own
// voxels and those one step beyond its upper faces, read from the
// neighbouring leaves (or their tiles).
struct CellCorners {
  float at[kCorners][kCorners][kCorners];

  void Gather(const FloatGrid::ConstAccessor& access, const LeafNode& leaf) {
    const float* own = leaf.buffer().data();
    for (int32_t x = 0; x < kBlock; ++x)
      for (int32_t y = 0; y < kBlock; ++y) std::memcpy(at[x][y], own + (x << 6) + (y << 3), kBlock * sizeof(float));
    const Coord origin = leaf.origin();
    // Neighbour n (bit 0: +x, bit 1: +y, bit 2: +z): its values, or its one value.
    const float* values[8] = {own};
    float tile[8] = {0};
    for (int32_t n = 1; n < 8; ++n) {
      const Coord corner = origin.offsetBy(n & 1 ? kBlock : 0, n & 2 ? kBlock : 0, n & 4 ? kBlock : 0);
      const LeafNode* other = access.probeConstLeaf(corner);
      values[n] = other != nullptr ? other->buffer().data() : nullptr;
      if (other == nullptr) tile[n] = access.getValue(corner);
    }
    for (int32_t x = 0; x < kCorners; ++x)
      for (int32_t y = 0; y < kCorners; ++y)
        for (int32_t z = x == kBlock || y == kBlock ? 0 : kBlock; z < kCorners; ++z) {
          const int32_t n = (x == kBlock ? 1 : 0) | (y == kBlock ? 2 : 0) | (z == kBlock ? 4 : 0);
          at[x][y][z] = values[n] != nullptr ? values[n][((x & 7) << 6) | ((y & 7) << 3) | (z & 7)] : tile[n];
        }
  }

  // Whether the corners hold values on both sides of the surface: else no
  // cell of the leaf crosses it (no branch, so that the loop vectorises).
  bool Straddles() const {
    const float* values = &at[0][0][0];
    int32_t inside = 0, outside = 0;
    for (int32_t n = 0; n < kCorners * kCorners * kCorners; ++n) {
      inside |= values[n] < 0;
      outside |= !(values[n] < 0);
    }
    return inside != 0 && outside != 0;
  }

  // Value at (along axis, across u, across v) for the axis's own order of the others.
  float On(int32_t axis, int32_t s, int32_t u, int32_t v) const {
    return axis == 0 ? at[s][u][v] : axis == 1 ? at[u][s][v] : at[u][v][s];
  }

  // Whether the cells of the slice at s along the axis may cross the surface
  // (their corners in layers s and s + 1 hold values on both sides), and
  // the farthest their points may lie along the axis (towards the low side
  // when low), in cells: past the crossings of the edges along the axis only
  // when the far layer itself holds both sides.
  bool SliceReach(int32_t axis, int32_t s, bool low, double* reach) const {
    bool inside[2] = {false, false}, outside[2] = {false, false};
    double farthest = low ? 1.0 : 0.0;
    for (int32_t u = 0; u < kCorners; ++u)
      for (int32_t v = 0; v < kCorners; ++v) {
        const float a = On(axis, s, u, v), b = On(axis, s + 1, u, v);
        inside[0] |= a < 0;
        outside[0] |= !(a < 0);
        inside[1] |= b < 0;
        outside[1] |= !(b < 0);
        if ((a < 0) != (b < 0)) {
          const double along = openvdb::tools::volume_to_mesh_internal::evalZeroCrossing(a, b, 0.0);
          farthest = low ? std::min(farthest, along) : std::max(farthest, along);
        }
      }
    const int32_t far = low ? 0 : 1;
    if (inside[far] && outside[far]) farthest = low ? 0.0 : 1.0;
    *reach = farthest;
    return (inside[0] || inside[1]) && (outside[0] || outside[1]);
  }

  // The mesher's points of the slice's cells: the extreme index-space
  // coordinate along the axis (the largest, or the smallest when low) into best.
  void SliceExtreme(int32_t axis, int32_t s, const Coord& origin, bool low, double* best) const {
    namespace vtm = openvdb::tools::volume_to_mesh_internal;
    std::array<double, 8> values;
    std::array<openvdb::Vec3d, 4> points;
    for (int32_t u = 0; u < kBlock; ++u)
      for (int32_t v = 0; v < kBlock; ++v) {
        int32_t c[3];
        c[axis] = s;
        c[axis == 0 ? 1 : 0] = u;
        c[axis == 2 ? 1 : 2] = v;
        const int32_t x = c[0], y = c[1], z = c[2];
        values[0] = at[x][y][z];
        values[1] = at[x + 1][y][z];
        values[2] = at[x + 1][y][z + 1];
        values[3] = at[x][y][z + 1];
        values[4] = at[x][y + 1][z];
        values[5] = at[x + 1][y + 1][z];
        values[6] = at[x + 1][y + 1][z + 1];
        values[7] = at[x][y + 1][z + 1];
        const uint8_t signs = vtm::computeSignFlags(values, 0.0);
        if (signs == 0 || signs == 0xFF) continue;
        const double base = static_cast<double>(origin[axis] + c[axis]);
        // A cell that cannot pass the best point met (an average of equal
        // crossings could round past it by an ulp, which the float the mesher
        // gives its points drops).
        if (low ? base + NearestCrossing(values, axis, true) >= *best
                : base + NearestCrossing(values, axis, false) <= *best)
          continue;
        const size_t count = vtm::computeCellPoints(points, values, signs, 0.0);
        for (size_t i = 0; i < count; ++i) {
          const double reached = points[i][axis] + base;
          *best = low ? std::min(*best, reached) : std::max(*best, reached);
        }
      }
  }
};

// A leaf and its origin, kept side by side so that ordering the leaves does
// not visit each of them.
struct PlacedLeaf {
  Coord origin;
  const LeafNode* leaf;
};

// The leaves in order of their origin along the axis, then across it: a
// leaf's neighbours come soon after it, while the accessor still holds their
// node.
std::vector<PlacedLeaf> SortedAlong(std::vector<PlacedLeaf> leaves, int32_t axis) {
  const int32_t u = axis == 0 ? 1 : 0, v = axis == 2 ? 1 : 2;
  std::sort(leaves.begin(), leaves.end(), [=](const PlacedLeaf& a, const PlacedLeaf& b) {
    return std::make_tuple(a.origin[axis], a.origin[u], a.origin[v]) <
           std::make_tuple(b.origin[axis], b.origin[u], b.origin[v]);
  });
  return leaves;
}

// The extreme index-space coordinate of the mesher's points along the axis.
// Leaves are taken from that side inward, and the slices of each from its
// outer face, until none can reach past the best point met: a cell's points
// lie within the cell.
double ExtremeAlong(const FloatGrid& grid, const std::vector<PlacedLeaf>& sorted, int32_t axis, bool low) {
  FloatGrid::ConstAccessor access = grid.getConstAccessor();
  auto corners = std::make_unique<CellCorners>();
  double best = low ? kInfinity : -kInfinity;
  for (size_t n = 0; n < sorted.size(); ++n) {
    const PlacedLeaf& placed = sorted[low ? n : sorted.size() - 1 - n];
    const LeafNode& leaf = *placed.leaf;
    const int32_t from = placed.origin[axis];
    if (low ? from >= best : from + kBlock <= best) break;
    bool gathered = false;
    for (int32_t step = 0; step < kBlock; ++step) {
      const int32_t s = low ? step : kBlock - 1 - step;
      if (low ? from + s >= best : from + s + 1 <= best) break;
      if (!gathered) {
        corners->Gather(access, leaf);
        gathered = true;
        // A leaf wholly on one side (the band's outer layers) has no cell to place.
        if (!corners->Straddles()) break;
      }
      double reach = 0;
      if (!corners->SliceReach(axis, s, low, &reach)) continue;
      if (low ? from + s + reach >= best : from + s + reach <= best) continue;
      corners->SliceExtreme(axis, s, leaf.origin(), low, &best);
    }
  }
  return best;
}

// The box of the surface mesh's points (the zero crossing lies within the
// band), found without meshing: the mesher places each point from its own
// cell's eight values, so only the cells at the stock's extremes are
// placed the same way. Meshing the whole surface for its box took nearly
// all of a snapshot's restore (BM_SnapshotRestore).
SimBox SurfaceBox(const FloatGrid& grid) {
  std::vector<PlacedLeaf> leaves;
  leaves.reserve(grid.tree().leafCount());
  for (auto leaf = grid.tree().cbeginLeaf(); leaf; ++leaf) leaves.push_back({leaf->origin(), &*leaf});
  openvdb::Vec3d low, high;
  for (int32_t axis = 0; axis < 3; ++axis) {
    const std::vector<PlacedLeaf> sorted = SortedAlong(leaves, axis);
    low[axis] = ExtremeAlong(grid, sorted, axis, true);
    high[axis] = ExtremeAlong(grid, sorted, axis, false);
    if (!(low[axis] <= high[axis])) return SimBox{{0, 0, 0}, {0, 0, 0}};  // no cell crosses the surface
  }
  // As the mesher gives its points: to world space, then as floats.
  const openvdb::Vec3d lo = grid.indexToWorld(low), hi = grid.indexToWorld(high);
  SimBox box{};
  for (int32_t k = 0; k < 3; ++k) {
    box.min[k] = static_cast<float>(lo[k]);
    box.max[k] = static_cast<float>(hi[k]);
  }
  return box;
}

}  // namespace

SimBox VolumeStock::Bounds() const {
  if (!impl_->box) impl_->box = Empty() ? SimBox{{0, 0, 0}, {0, 0, 0}} : SurfaceBox(*impl_->grid);
  return *impl_->box;
}

SimMesh VolumeStock::Surface() const { return SurfaceOf(*impl_, Empty()); }

int32_t VolumeStock::Parts(std::vector<std::unique_ptr<VolumeStock>>* parts) const {
  if (parts == nullptr) return SIM_BAD_ARGUMENT;
  parts->clear();
  if (Empty()) return SIM_OK;
  std::vector<FloatGrid::Ptr> segments;
  try {
    openvdb::tools::segmentSDF(*impl_->grid, segments);
  } catch (const std::exception&) {
    return SIM_BAD_ARGUMENT;
  }
  for (FloatGrid::Ptr& segment : segments) {
    auto part = std::make_unique<VolumeStock>();
    part->impl_->grid = segment;
    part->impl_->voxel = impl_->voxel;
    part->impl_->Measure();
    if (!part->Empty()) parts->push_back(std::move(part));
  }
  // Each piece's volume once, not at every comparison.
  std::vector<std::pair<double, size_t>> order;
  for (size_t i = 0; i < parts->size(); ++i) order.emplace_back((*parts)[i]->Volume(), i);
  std::stable_sort(order.begin(), order.end(), [](const auto& a, const auto& b) { return a.first > b.first; });
  std::vector<std::unique_ptr<VolumeStock>> sorted;
  for (const auto& [volume, i] : order) sorted.push_back(std::move((*parts)[i]));
  *parts = std::move(sorted);
  return SIM_OK;
}

std::vector<std::vector<SimVec3>> VolumeStock::Slice(const SimVec3& point, const SimVec3& normal) const {
  return SimMeshSlice(SurfaceOf(*impl_, Empty()), point, normal);
}

double VolumeStock::ValueAt(const SimVec3& point) const {
  if (!impl_->grid) return kInfinity;
  openvdb::tools::GridSampler<FloatGrid, openvdb::tools::BoxSampler> sampler(*impl_->grid);
  return sampler.wsSample(openvdb::Vec3d(point[0], point[1], point[2]));
}

double VolumeStock::Voxel() const { return impl_->voxel; }

int64_t VolumeStock::ActiveVoxels() const {
  return impl_->grid ? static_cast<int64_t>(impl_->grid->tree().activeVoxelCount()) : 0;
}

// Payload: voxel size; inside tiles (level, origin, value); leaves (origin,
// active mask as eight 64-bit words, 512 values as float bits). Masks and
// values go in and out as they lie in memory (the stream is little-endian):
// a voxel at a time took nearly all of a snapshot's time (BM_SnapshotSave,
// BM_SnapshotRestore).
static_assert(std::endian::native == std::endian::little, "stream values are copied as they lie in memory");

namespace {

using Leaf = FloatGrid::TreeType::LeafNodeType;
constexpr size_t kTileBytes = 20;
constexpr size_t kMaskBytes = Leaf::NodeMaskType::WORD_COUNT * sizeof(Leaf::NodeMaskType::Word);
constexpr size_t kValueBytes = Leaf::SIZE * sizeof(float);
constexpr size_t kLeafBytes = 12 + kMaskBytes + kValueBytes;
static_assert(kMaskBytes == 64 && kValueBytes == 2048);

// The inside tiles as they are written, and their count. Only the levels
// above the leaves are walked: the voxels hold no tiles.
std::string InsideTiles(const FloatGrid::Ptr& grid, uint64_t* count) {
  std::string tiles;
  *count = 0;
  if (!grid) return tiles;
  SimWriter out(&tiles);
  auto it = grid->tree().cbeginValueAll();
  it.setMaxDepth(FloatGrid::TreeType::RootNodeType::LEVEL - 1);
  for (; it; ++it) {
    if (it.isVoxelValue() || *it >= 0) continue;
    const Coord c = it.getCoord();
    out.U32(static_cast<uint32_t>(it.getLevel()));
    for (int32_t k = 0; k < 3; ++k) out.U32(static_cast<uint32_t>(c[k]));
    uint32_t bits = 0;
    const float value = *it;
    std::memcpy(&bits, &value, 4);
    out.U32(bits);
    ++*count;
  }
  return tiles;
}

}  // namespace

void VolumeStock::Write(std::string* payload) const {
  payload->clear();
  SimWriter out(payload);
  out.Reserve(PayloadBytes());
  Write(&out);
}

uint64_t VolumeStock::PayloadBytes() const {
  uint64_t tileCount = 0;
  (void)InsideTiles(impl_->grid, &tileCount);
  const uint64_t leafCount = impl_->grid ? impl_->grid->tree().leafCount() : 0;
  return 24 + tileCount * kTileBytes + leafCount * kLeafBytes;
}

void VolumeStock::Write(SimWriter* out) const {
  out->F64(impl_->voxel);
  uint64_t tileCount = 0;
  const std::string tiles = InsideTiles(impl_->grid, &tileCount);
  out->U64(tileCount);
  out->Put(tiles.data(), tiles.size());
  out->U64(impl_->grid ? impl_->grid->tree().leafCount() : 0);
  if (!impl_->grid) return;
  for (auto leaf = impl_->grid->tree().cbeginLeaf(); leaf; ++leaf) {
    const Coord c = leaf->origin();
    for (int32_t k = 0; k < 3; ++k) out->U32(static_cast<uint32_t>(c[k]));
    Leaf::NodeMaskType::Word words[Leaf::NodeMaskType::WORD_COUNT];
    for (openvdb::Index w = 0; w < Leaf::NodeMaskType::WORD_COUNT; ++w)
      words[w] = leaf->getValueMask().template getWord<Leaf::NodeMaskType::Word>(w);
    out->Put(words, kMaskBytes);
    out->Put(leaf->buffer().data(), kValueBytes);
  }
}

int32_t VolumeStock::Read(std::string_view payload, std::unique_ptr<VolumeStock>* out) {
  SimSource source(payload);
  return Read(&source, out);
}

namespace {

// True when every value is finite and within the band (a NaN fails the
// comparison). A float's magnitude orders as its bits without the sign,
// and NaNs and infinities lie above any finite limit, so the test is one of
// integers with no early exit: the loop vectorises, where the float
// comparison it replaces ran a value at a time (BM_SnapshotRestore).
bool WithinBand(const float* values, size_t count, float limit) {
  uint32_t most = 0;
  std::memcpy(&most, &limit, sizeof most);
  uint32_t beyond = 0;
  for (size_t i = 0; i < count; ++i) {
    uint32_t bits = 0;
    std::memcpy(&bits, values + i, sizeof bits);
    beyond |= static_cast<uint32_t>((bits & 0x7fffffffu) > most);
  }
  return beyond == 0;
}

// Widens the box by the active voxels of a leaf at the origin with the mask
// (words along x, bits y * 8 + z), as a walk over the tree's active voxels
// would: the mask is at hand as the leaf is read, where that walk took a
// good part of a solid snapshot's restore (BM_SnapshotRestore).
void AddActive(const Coord& origin, const Leaf::NodeMaskType& mask, CoordBBox* box) {
  int32_t xLow = kBlock, xHigh = -1;
  uint64_t rows = 0;
  for (int32_t x = 0; x < kBlock; ++x) {
    const uint64_t word = mask.template getWord<uint64_t>(x);
    if (word == 0) continue;
    xLow = std::min(xLow, x);
    xHigh = x;
    rows |= word;
  }
  if (xHigh < 0) return;
  uint32_t columns = 0;  // z bits of any row
  int32_t yLow = kBlock, yHigh = -1;
  for (int32_t y = 0; y < kBlock; ++y) {
    const uint32_t row = static_cast<uint32_t>((rows >> (8 * y)) & 0xff);
    if (row == 0) continue;
    yLow = std::min(yLow, y);
    yHigh = y;
    columns |= row;
  }
  const int32_t zLow = std::countr_zero(columns), zHigh = 31 - std::countl_zero(columns);
  box->expand(CoordBBox(origin.offsetBy(xLow, yLow, zLow), origin.offsetBy(xHigh, yHigh, zHigh)));
}

// Reads the inside tiles from the start of the span into the tree
// (inactive, as written), a batch of records at a time through one read, a
// leaf-sized tile through an accessor: a take for each value and a walk
// from the root for each tile took a good part of a restore
// (BM_SnapshotRestore). A larger tile may replace a node the accessor
// holds, so it goes in from the root with the accessor emptied. False for a
// short read, a level other than 1-3 or a value beyond the band.
bool ReadTiles(const SimSpan& span, uint64_t count, float limit, FloatGrid* grid) {
  constexpr uint64_t kBatch = 4096;
  std::vector<char> records(static_cast<size_t>(std::min(count, kBatch)) * kTileBytes);
  auto accessor = grid->getAccessor();
  for (uint64_t first = 0; first < count; first += kBatch) {
    const size_t batch = static_cast<size_t>(std::min(count - first, kBatch));
    iovec piece{records.data(), batch * kTileBytes};
    if (!span.Read(first * kTileBytes, &piece, 1)) return false;
    for (size_t n = 0; n < batch; ++n) {
      uint32_t fields[5];  // level, origin, value bits
      std::memcpy(fields, records.data() + n * kTileBytes, kTileBytes);
      float value = 0;
      std::memcpy(&value, &fields[4], sizeof value);
      if (fields[0] < 1 || fields[0] > 3 || !WithinBand(&value, 1, limit)) return false;
      const Coord c(static_cast<int32_t>(fields[1]), static_cast<int32_t>(fields[2]), static_cast<int32_t>(fields[3]));
      if (fields[0] == 1) {
        accessor.addTile(1, c, value, false);
      } else {
        accessor.clear();
        grid->tree().addTile(fields[0], c, value, false);
      }
    }
  }
  return true;
}

// Leaves of a spare stock, refilled in place of new leaves: allocating and
// freeing tens of thousands of leaves took most of a solid snapshot's
// restore (BM_SnapshotRestore). Those not handed out are freed.
class LeafPool {
 public:
  explicit LeafPool(VolumeStock::Impl* spare) {
    if (spare == nullptr || !spare->grid) return;
    spare->grid->tree().stealNodes(leaves_);
    spare->grid.reset();
    spare->Forget();
  }
  ~LeafPool() {
    for (Leaf* leaf : leaves_) delete leaf;
  }
  LeafPool(const LeafPool&) = delete;
  LeafPool& operator=(const LeafPool&) = delete;
  // Hands out spare leaves for the first of the places; the others stay
  // empty, for new leaves.
  void HandOut(std::vector<std::unique_ptr<Leaf>>* places) {
    const size_t count = std::min(places->size(), leaves_.size());
    for (size_t n = 0; n < count; ++n) (*places)[n].reset(leaves_[n]);
    leaves_.erase(leaves_.begin(), leaves_.begin() + static_cast<std::ptrdiff_t>(count));
  }

 private:
  std::vector<Leaf*> leaves_;
};

constexpr size_t kLeafHeadBytes = 12 + kMaskBytes;  // origin and mask
// Leaves read at a time: a quarter of a megabyte, checked while it is still
// in the cache.
constexpr uint64_t kLeafBatch = 128;
// The reads are bound by memory: more threads than this gain nothing and
// wait longer for a loaded machine's cores.
constexpr int32_t kReadThreads = 4;

// Reads a batch of leaves from their records at the place in the span into
// the places (a new leaf where a place is empty): origins and masks into one
// buffer, values straight into the leaves' own memory, then checked while
// they are in the cache. The origins get the leaves' origins, the box their
// active voxels. False for a short read, an origin off the leaves' lattice
// or a value beyond the band.
bool ReadLeafBatch(const SimSpan& span, uint64_t at, size_t count, float background, float limit,
                   std::unique_ptr<Leaf>* places, Coord* origins, CoordBBox* box) {
  char heads[kLeafBatch * kLeafHeadBytes];
  iovec pieces[2 * kLeafBatch];
  for (size_t n = 0; n < count; ++n) {
    std::unique_ptr<Leaf>& leaf = places[n];
    // A spare leaf without values of its own in memory is not refilled:
    // looked at here, where each leaf is touched anyway (a look at every
    // spare leaf on one thread before the reads missed the cache on each).
    if (!leaf || leaf->buffer().empty()) {
      leaf = std::make_unique<Leaf>(openvdb::PartialCreate(), Coord(), background, false);
      leaf->allocate();
    }
    leaf->setTransientData(0);
    pieces[2 * n] = {heads + n * kLeafHeadBytes, kLeafHeadBytes};
    pieces[2 * n + 1] = {leaf->buffer().data(), kValueBytes};
  }
  if (!span.Read(at, pieces, 2 * count)) return false;
  for (size_t n = 0; n < count; ++n) {
    const char* head = heads + n * kLeafHeadBytes;
    uint32_t origin[3];
    std::memcpy(origin, head, sizeof origin);
    const Coord c(static_cast<int32_t>(origin[0]), static_cast<int32_t>(origin[1]), static_cast<int32_t>(origin[2]));
    if (((c[0] | c[1] | c[2]) & (kBlock - 1)) != 0 || !WithinBand(places[n]->buffer().data(), Leaf::SIZE, limit))
      return false;
    Leaf::NodeMaskType mask;
    std::memcpy(&mask.template getWord<Leaf::NodeMaskType::Word>(0), head + 12, kMaskBytes);
    places[n]->setOrigin(c);
    places[n]->setValueMask(mask);
    origins[n] = c;
    AddActive(c, mask, box);
  }
  return true;
}

// The internal nodes just above the leaves.
using LowerNode = FloatGrid::TreeType::RootNodeType::ChildNodeType::ChildNodeType;
static_assert(std::is_same_v<LowerNode::ChildNodeType, Leaf>);

// Leaves of one lower node, consecutive in the stream: first to end.
struct LeafRun {
  size_t first;
  size_t end;
};

// Hangs the leaves at the origins in the tree as the stream gives them;
// twice is set when one lands where a leaf already is. In the tree's own
// order the leaves of a lower node come in one run and no run comes back to
// a node: the first leaf of each run goes in through the tree, making the
// node as leaf by leaf would, and the run's others go straight into their
// node on several threads, a run to a thread (no other touches the node).
// Hanging every leaf through the tree on one thread took a fifth of a
// restore (BM_SnapshotRestore). A stream that comes back to a node is hung
// leaf by leaf.
void HangLeaves(FloatGrid* grid, std::vector<std::unique_ptr<Leaf>>* leaves, const std::vector<Coord>& origins,
                bool* twice) {
  constexpr int32_t kNodeMask = ~static_cast<int32_t>(LowerNode::DIM - 1);
  std::vector<LeafRun> runs;
  std::vector<Coord> nodes;  // each run's node origin
  for (size_t n = 0; n < origins.size(); ++n) {
    const Coord node(origins[n][0] & kNodeMask, origins[n][1] & kNodeMask, origins[n][2] & kNodeMask);
    if (runs.empty() || node != nodes.back()) {
      runs.push_back({n, n});
      nodes.push_back(node);
    }
    runs.back().end = n + 1;
  }
  std::sort(nodes.begin(), nodes.end());
  const bool comesBack = std::adjacent_find(nodes.begin(), nodes.end()) != nodes.end();
  auto accessor = grid->getAccessor();
  const auto hang = [&](size_t n) {
    *twice = *twice || accessor.probeConstLeaf(origins[n]) != nullptr;
    accessor.addLeaf((*leaves)[n].release());
  };
  if (comesBack) {
    for (size_t n = 0; n < origins.size(); ++n) hang(n);
    return;
  }
  std::vector<LowerNode*> runNodes(runs.size());
  for (size_t r = 0; r < runs.size(); ++r) {
    hang(runs[r].first);
    runNodes[r] = grid->tree().template probeNode<LowerNode>(origins[runs[r].first]);
  }
  int32_t landed = 0;  // a leaf where one already was
#pragma omp parallel for num_threads(std::min(kReadThreads, omp_get_max_threads())) if (runs.size() > 1) \
    schedule(dynamic, 1) reduction(| : landed)
  for (int64_t r = 0; r < static_cast<int64_t>(runs.size()); ++r) {
    LowerNode* node = runNodes[static_cast<size_t>(r)];
    for (size_t n = runs[r].first + 1; n < runs[r].end; ++n) {
      landed |= node->probeConstLeaf(origins[n]) != nullptr ? 1 : 0;
      node->addLeaf((*leaves)[n].release());
    }
  }
  *twice = *twice || landed != 0;
}

// Where the records of a stock's tree lie in a span: the inside tiles from
// its start, then the leaves from leavesAt on.
struct TreeRecords {
  uint64_t tileCount;
  uint64_t leafCount;
  uint64_t leavesAt;
};

// Reads the tree's records from the span: the tiles go into the tree on one
// thread while the others read batches of leaves straight into the leaves
// and check them (the leaves touch nothing of the tree until they are
// hung); then the leaves are hung in the stream's order (the tree's own). A
// read into one buffer and a copy from there crossed memory twice, and
// threads that joined at every batch waited long for one another on a
// loaded machine (BM_SnapshotRestore). False as ReadTiles and ReadLeafBatch.
bool ReadTree(const SimSpan& span, const TreeRecords& records, LeafPool* pool, float background, float limit,
              FloatGrid* grid, CoordBBox* active, bool* twice) {
  const uint64_t count = records.leafCount;
  std::vector<std::unique_ptr<Leaf>> leaves(static_cast<size_t>(count));
  pool->HandOut(&leaves);
  const int64_t batches = static_cast<int64_t>((count + kLeafBatch - 1) / kLeafBatch);
  std::vector<CoordBBox> boxes(static_cast<size_t>(batches));
  std::vector<Coord> origins(static_cast<size_t>(count));
  int32_t failed = 0;
#pragma omp parallel num_threads(std::min(kReadThreads, omp_get_max_threads())) if (batches > 1) reduction(| : failed)
  {
    // Nothing may leave a thread's share of the work: each catches its own.
#pragma omp single nowait
    try {
      failed |= ReadTiles(span, records.tileCount, limit, grid) ? 0 : 1;
    } catch (const std::exception&) {
      failed = 1;
    }
#pragma omp for schedule(dynamic, 1)
    for (int64_t b = 0; b < batches; ++b) {
      const uint64_t first = static_cast<uint64_t>(b) * kLeafBatch;
      const size_t batch = static_cast<size_t>(std::min(count - first, kLeafBatch));
      try {
        if (!ReadLeafBatch(span, records.leavesAt + first * kLeafBytes, batch, background, limit,
                           leaves.data() + first, origins.data() + first, &boxes[b]))
          failed = 1;
      } catch (const std::exception&) {
        failed = 1;
      }
    }
  }
  if (failed != 0) return false;
  for (const CoordBBox& box : boxes) active->expand(box);
  HangLeaves(grid, &leaves, origins, twice);
  return true;
}

}  // namespace

int32_t VolumeStock::Read(SimSource* source, std::unique_ptr<VolumeStock>* out, VolumeStock* spare) {
  if (out == nullptr || source == nullptr) return SIM_BAD_ARGUMENT;
  InitialiseOnce();
  LeafPool pool(spare != nullptr ? spare->impl_.get() : nullptr);
  const double voxel = source->F64();
  if (source->Failed() || !ValidVoxel(voxel)) return SIM_BAD_STREAM;
  const uint64_t tileCount = source->U64();
  if (source->Failed() || tileCount > source->Left() / kTileBytes) return SIM_BAD_STREAM;
  // The tree's records are read from one span, from several threads.
  const uint64_t treeBytes = source->Left();
  SimSpan span;
  if (!source->TakeSpan(treeBytes, &span)) return SIM_BAD_STREAM;
  TreeRecords records{tileCount, 0, tileCount * kTileBytes + 8};
  iovec countPiece{&records.leafCount, sizeof records.leafCount};
  if (treeBytes < records.leavesAt || !span.Read(records.leavesAt - 8, &countPiece, 1)) return SIM_BAD_STREAM;
  const uint64_t leafBytes = treeBytes - records.leavesAt;
  if (records.leafCount != leafBytes / kLeafBytes || leafBytes % kLeafBytes != 0 ||
      records.leafCount * Leaf::SIZE > static_cast<uint64_t>(kSimVoxelBudget))
    return SIM_BAD_STREAM;
  FloatGrid::Ptr grid = NewGrid(voxel);
  const float background = static_cast<float>(kHalfWidth * voxel);
  const float limit = background * 1.0001f;
  CoordBBox active;  // tiles come inactive: the leaves' active voxels only
  bool twice = false;
  try {
    if (!ReadTree(span, records, &pool, background, limit, grid.get(), &active, &twice)) return SIM_BAD_STREAM;
  } catch (const std::exception&) {
    return SIM_BAD_STREAM;
  }
  auto stock = std::make_unique<VolumeStock>();
  stock->impl_->grid = grid;
  stock->impl_->voxel = voxel;
  // A leaf given twice replaces the first: then the tree is walked.
  if (twice)
    stock->impl_->Measure();
  else
    stock->impl_->bounds = active;
  *out = std::move(stock);
  return SIM_OK;
}
