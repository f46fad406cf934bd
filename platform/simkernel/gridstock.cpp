#include "gridstock.h"

#include <sys/uio.h>

#include <algorithm>
#include <atomic>
#include <bit>
#include <cmath>
#include <cstring>
#include <limits>
#include <unordered_map>
#include <vector>

#include "simstream.h"
#include "simwork.h"

namespace {

constexpr double kInfinity = std::numeric_limits<double>::infinity();
// A move shorter than this in xy is a plunge; one climbing less than this is level.
constexpr double kLevelLength = 1e-9;

bool AxisIsZ(const SimVec3& axis) { return std::fabs(axis[0]) < 1e-12 && std::fabs(axis[1]) < 1e-12 && axis[2] > 0; }

// Lowest tool bottom over the point p at the cells of a move from a to b
// (b lower than or level with a). The set of positions within distance rho
// of p is an interval of the move; its far end is the lowest of them, and
// env(rho) plus that end's height is convex in rho for tools whose bottom
// rises convexly with r, so a golden-section search finds the minimum.
class MoveEnvelope {
 public:
  MoveEnvelope(const SimTool& tool, const SimVec3& from, const SimVec3& to) : tool_(tool) {
    // Walk downhill: a is the higher end.
    const bool swap = to[2] > from[2];
    a_ = swap ? to : from;
    b_ = swap ? from : to;
    ex_ = b_[0] - a_[0];
    ey_ = b_[1] - a_[1];
    ez_ = b_[2] - a_[2];
    xyLength_ = std::hypot(ex_, ey_);
  }

  double Lowest(double px, double py) const {
    if (xyLength_ <= kLevelLength) return b_[2] + SimToolEnvelopeHeight(tool_, std::hypot(px - b_[0], py - b_[1]));
    const double wx = px - a_[0], wy = py - a_[1];
    const double along = (wx * ex_ + wy * ey_) / xyLength_;  // distance along the move from a
    const double across = std::fabs(wx * ey_ - wy * ex_) / xyLength_;
    if (std::fabs(ez_) <= kLevelLength) {
      const double t = std::clamp(along, 0.0, xyLength_);
      return a_[2] + SimToolEnvelopeHeight(tool_, std::hypot(along - t, across));
    }
    // rho from the distance to the segment up to the reach.
    const double nearest = std::clamp(along, 0.0, xyLength_);
    const double low = std::hypot(along - nearest, across);
    const double high = tool_.reach;
    if (low > high) return kInfinity;
    const auto height = [&](double rho) {
      const double half = std::sqrt(std::max(0.0, rho * rho - across * across));
      const double farEnd = std::min(xyLength_, along + half);
      return a_[2] + ez_ * (farEnd / xyLength_) + SimToolEnvelopeHeight(tool_, rho);
    };
    double lo = low, hi = high;
    const double ratio = 0.6180339887498949;
    double x1 = hi - ratio * (hi - lo), x2 = lo + ratio * (hi - lo);
    double f1 = height(x1), f2 = height(x2);
    for (int32_t i = 0; i < 80 && hi - lo > 1e-12; ++i) {
      if (f1 <= f2) {
        hi = x2;
        x2 = x1;
        f2 = f1;
        x1 = hi - ratio * (hi - lo);
        f1 = height(x1);
      } else {
        lo = x1;
        x1 = x2;
        f1 = f2;
        x2 = lo + ratio * (hi - lo);
        f2 = height(x2);
      }
    }
    return std::min({f1, f2, height(low), height(high)});
  }

 private:
  const SimTool& tool_;
  SimVec3 a_, b_;
  double ex_, ey_, ez_, xyLength_;
};

}  // namespace

int32_t GridStock::FromHeights(double x0, double y0, double cell, int32_t nx, int32_t ny, double floor,
                               const std::vector<double>& heights, std::unique_ptr<GridStock>* out) {
  if (out == nullptr || !(cell > 0) || !std::isfinite(cell) || !std::isfinite(x0) || !std::isfinite(y0) ||
      !std::isfinite(floor) || nx <= 0 || ny <= 0)
    return SIM_BAD_ARGUMENT;
  if (static_cast<int64_t>(nx) * ny > kSimGridCellBudget) return SIM_OVER_BUDGET;
  if (heights.size() != static_cast<size_t>(nx) * ny) return SIM_BAD_ARGUMENT;
  for (double h : heights)
    if (!std::isfinite(h)) return SIM_BAD_ARGUMENT;
  auto stock = std::make_unique<GridStock>();
  stock->x0_ = x0;
  stock->y0_ = y0;
  stock->cell_ = cell;
  stock->floor_ = floor;
  stock->nx_ = nx;
  stock->ny_ = ny;
  stock->heights_.assign(heights.begin(), heights.end());
  for (double& h : stock->heights_) h = std::max(h, floor);
  stock->cut_.assign(heights.size(), 0);
  *out = std::move(stock);
  return SIM_OK;
}

int32_t GridStock::FromBox(const SimBox& box, int32_t cellsAlongLarger, std::unique_ptr<GridStock>* out) {
  const double sx = box.max[0] - box.min[0], sy = box.max[1] - box.min[1], sz = box.max[2] - box.min[2];
  if (out == nullptr || cellsAlongLarger <= 0 || !(sx > 0) || !(sy > 0) || !(sz > 0) || !std::isfinite(sx + sy + sz))
    return SIM_BAD_ARGUMENT;
  const double cell = std::max(sx, sy) / cellsAlongLarger;
  const int32_t nx = std::max(1, static_cast<int32_t>(std::lround(sx / cell)));
  const int32_t ny = std::max(1, static_cast<int32_t>(std::lround(sy / cell)));
  if (static_cast<int64_t>(nx) * ny > kSimGridCellBudget) return SIM_OVER_BUDGET;
  return FromHeights(box.min[0] + cell / 2, box.min[1] + cell / 2, cell, nx, ny, box.min[2],
                     std::vector<double>(static_cast<size_t>(nx) * ny, box.max[2]), out);
}

int32_t GridStock::FromMesh(const SimMesh& mesh, double cell, std::unique_ptr<GridStock>* out) {
  if (out == nullptr || !(cell > 0) || mesh.triangles.empty()) return SIM_BAD_ARGUMENT;
  SimBox box{{kInfinity, kInfinity, kInfinity}, {-kInfinity, -kInfinity, -kInfinity}};
  for (const SimVec3& v : mesh.vertices)
    for (int32_t k = 0; k < 3; ++k) {
      box.min[k] = std::min(box.min[k], v[k]);
      box.max[k] = std::max(box.max[k], v[k]);
    }
  const double sx = box.max[0] - box.min[0], sy = box.max[1] - box.min[1];
  if (!(sx > 0) || !(sy > 0) || !std::isfinite(sx + sy)) return SIM_BAD_ARGUMENT;
  const int32_t nx = std::max(1, static_cast<int32_t>(std::lround(sx / cell)));
  const int32_t ny = std::max(1, static_cast<int32_t>(std::lround(sy / cell)));
  if (static_cast<int64_t>(nx) * ny > kSimGridCellBudget) return SIM_OVER_BUDGET;
  const double x0 = box.min[0] + cell / 2, y0 = box.min[1] + cell / 2;
  std::vector<double> heights(static_cast<size_t>(nx) * ny, box.min[2]);
  for (const auto& t : mesh.triangles) {
    const SimVec3& a = mesh.vertices[t[0]];
    const SimVec3& b = mesh.vertices[t[1]];
    const SimVec3& c = mesh.vertices[t[2]];
    const double det = (b[0] - a[0]) * (c[1] - a[1]) - (c[0] - a[0]) * (b[1] - a[1]);
    if (std::fabs(det) < 1e-300) continue;  // a vertical triangle adds no top
    const int32_t ix0 = std::max(0, static_cast<int32_t>(std::ceil((std::min({a[0], b[0], c[0]}) - x0) / cell)));
    const int32_t ix1 = std::min(nx - 1, static_cast<int32_t>(std::floor((std::max({a[0], b[0], c[0]}) - x0) / cell)));
    const int32_t iy0 = std::max(0, static_cast<int32_t>(std::ceil((std::min({a[1], b[1], c[1]}) - y0) / cell)));
    const int32_t iy1 = std::min(ny - 1, static_cast<int32_t>(std::floor((std::max({a[1], b[1], c[1]}) - y0) / cell)));
    for (int32_t ix = ix0; ix <= ix1; ++ix)
      for (int32_t iy = iy0; iy <= iy1; ++iy) {
        const double px = x0 + ix * cell, py = y0 + iy * cell;
        const double u = ((px - a[0]) * (c[1] - a[1]) - (c[0] - a[0]) * (py - a[1])) / det;
        const double v = ((b[0] - a[0]) * (py - a[1]) - (px - a[0]) * (b[1] - a[1])) / det;
        if (u < -1e-12 || v < -1e-12 || u + v > 1 + 1e-12) continue;
        double& h = heights[static_cast<size_t>(iy) + static_cast<size_t>(ix) * ny];
        h = std::max(h, a[2] + u * (b[2] - a[2]) + v * (c[2] - a[2]));
      }
  }
  return FromHeights(x0, y0, cell, nx, ny, box.min[2], heights, out);
}

int32_t GridStock::Cut(const SimTool& tool, const SimFrame& from, const SimFrame& to) {
  if (tool.kind != SimToolKind::Revolved || !tool.monotone || tool.envelope.empty()) return SIM_UNSUPPORTED;
  if (!AxisIsZ(from.axis) || !AxisIsZ(to.axis)) return SIM_UNSUPPORTED;
  for (int32_t k = 0; k < 3; ++k)
    if (!std::isfinite(from.position[k]) || !std::isfinite(to.position[k])) return SIM_BAD_ARGUMENT;
  const MoveEnvelope envelope(tool, from.position, to.position);
  const double zLow = std::min(from.position[2], to.position[2]);
  const double reach = tool.reach;
  const auto clampIndex = [](double v, int32_t n) { return static_cast<int32_t>(std::clamp(v, -1.0, static_cast<double>(n))); };
  const int32_t ix0 = std::max(0, clampIndex(std::ceil((std::min(from.position[0], to.position[0]) - reach - x0_) / cell_ - 1e-9), nx_));
  const int32_t ix1 = std::min(nx_ - 1, clampIndex(std::floor((std::max(from.position[0], to.position[0]) + reach - x0_) / cell_ + 1e-9), nx_));
  const int32_t iy0 = std::max(0, clampIndex(std::ceil((std::min(from.position[1], to.position[1]) - reach - y0_) / cell_ - 1e-9), ny_));
  const int32_t iy1 = std::min(ny_ - 1, clampIndex(std::floor((std::max(from.position[1], to.position[1]) + reach - y0_) / cell_ + 1e-9), ny_));
  int32_t lowered = 0;
  bounds_.reset();
  for (int32_t ix = ix0; ix <= ix1; ++ix) {
    const double px = x0_ + ix * cell_;
    for (int32_t iy = iy0; iy <= iy1; ++iy) {
      const size_t at = Index(ix, iy);
      double& h = heights_[at];
      if (h <= zLow || h <= floor_) continue;
      const double lowest = envelope.Lowest(px, y0_ + iy * cell_);
      if (lowest < h) {
        h = std::max(lowest, floor_);
        cut_[at] = 1;
        ++lowered;
      }
    }
  }
  return lowered;
}

int32_t GridStock::Touches(const SimTool& tool, const SimFrame& from, const SimFrame& to) const {
  if (tool.kind != SimToolKind::Revolved || tool.envelope.empty()) return SIM_UNSUPPORTED;
  if (!AxisIsZ(from.axis) || !AxisIsZ(to.axis)) return SIM_UNSUPPORTED;
  const MoveEnvelope envelope(tool, from.position, to.position);
  const double reach = tool.reach;
  for (int32_t ix = 0; ix < nx_; ++ix) {
    const double px = x0_ + ix * cell_;
    if (px < std::min(from.position[0], to.position[0]) - reach || px > std::max(from.position[0], to.position[0]) + reach)
      continue;
    for (int32_t iy = 0; iy < ny_; ++iy) {
      const double h = heights_[Index(ix, iy)];
      if (h <= floor_) continue;
      if (envelope.Lowest(px, y0_ + iy * cell_) < h - 1e-9) return 1;
    }
  }
  return 0;
}

double GridStock::Volume() const {
  double sum = 0;
  for (double h : heights_) sum += h - floor_;
  return sum * cell_ * cell_;
}

SimBox GridStock::Bounds() const {
  if (bounds_) return *bounds_;
  SimBox box{{kInfinity, kInfinity, floor_}, {-kInfinity, -kInfinity, floor_}};
  for (int32_t ix = 0; ix < nx_; ++ix)
    for (int32_t iy = 0; iy < ny_; ++iy) {
      const double h = heights_[Index(ix, iy)];
      if (h <= floor_) continue;
      box.min[0] = std::min(box.min[0], x0_ + (ix - 0.5) * cell_);
      box.max[0] = std::max(box.max[0], x0_ + (ix + 0.5) * cell_);
      box.min[1] = std::min(box.min[1], y0_ + (iy - 0.5) * cell_);
      box.max[1] = std::max(box.max[1], y0_ + (iy + 0.5) * cell_);
      box.max[2] = std::max(box.max[2], h);
    }
  bounds_ = box.min[0] > box.max[0] ? SimBox{{0, 0, 0}, {0, 0, 0}} : box;
  return *bounds_;
}

SimMesh GridStock::Surface() const {
  SimMesh mesh;
  const auto heightAt = [&](int32_t ix, int32_t iy) {
    if (ix < 0 || iy < 0 || ix >= nx_ || iy >= ny_) return floor_;
    return heights_[Index(ix, iy)];
  };
  // Heights met on the vertical line through corner (cx, cy): those of the
  // four cells round it and the floor; walls are split at every one of them
  // so that all edges pair up.
  const auto lineHeights = [&](int32_t cx, int32_t cy) {
    std::vector<double> zs;
    for (int32_t dx = -1; dx <= 0; ++dx)
      for (int32_t dy = -1; dy <= 0; ++dy) {
        const double h = heightAt(cx + dx, cy + dy);
        if (h > floor_) zs.push_back(h);
      }
    if (!zs.empty()) zs.push_back(floor_);
    std::sort(zs.begin(), zs.end());
    zs.erase(std::unique(zs.begin(), zs.end()), zs.end());
    return zs;
  };
  struct KeyHash {
    size_t operator()(const std::tuple<int32_t, int32_t, double>& k) const {
      return std::hash<int64_t>()((static_cast<int64_t>(std::get<0>(k)) << 32) ^ std::get<1>(k)) ^
             std::hash<double>()(std::get<2>(k));
    }
  };
  std::unordered_map<std::tuple<int32_t, int32_t, double>, uint32_t, KeyHash> index;
  const auto vertex = [&](int32_t cx, int32_t cy, double z) {
    const auto key = std::make_tuple(cx, cy, z);
    const auto found = index.find(key);
    if (found != index.end()) return found->second;
    const uint32_t id = static_cast<uint32_t>(mesh.vertices.size());
    mesh.vertices.push_back({x0_ + (cx - 0.5) * cell_, y0_ + (cy - 0.5) * cell_, z});
    index.emplace(key, id);
    return id;
  };
  const auto add = [&](uint32_t a, uint32_t b, uint32_t c, const SimVec3& outward) {
    const SimVec3& pa = mesh.vertices[a];
    const SimVec3& pb = mesh.vertices[b];
    const SimVec3& pc = mesh.vertices[c];
    const double ux = pb[0] - pa[0], uy = pb[1] - pa[1], uz = pb[2] - pa[2];
    const double vx = pc[0] - pa[0], vy = pc[1] - pa[1], vz = pc[2] - pa[2];
    const double n[3] = {uy * vz - uz * vy, uz * vx - ux * vz, ux * vy - uy * vx};
    if (n[0] * outward[0] + n[1] * outward[1] + n[2] * outward[2] >= 0)
      mesh.triangles.push_back({a, b, c});
    else
      mesh.triangles.push_back({a, c, b});
  };
  // The wall on the edge from corner p to corner q between heights lo and hi,
  // zipped from the two corner lines' heights.
  const auto wall = [&](int32_t px, int32_t py, int32_t qx, int32_t qy, double lo, double hi, const SimVec3& outward) {
    std::vector<double> ps, qs;
    for (double z : lineHeights(px, py))
      if (z >= lo && z <= hi) ps.push_back(z);
    for (double z : lineHeights(qx, qy))
      if (z >= lo && z <= hi) qs.push_back(z);
    size_t i = 0, j = 0;
    while (i + 1 < ps.size() || j + 1 < qs.size()) {
      const bool stepP = j + 1 >= qs.size() || (i + 1 < ps.size() && ps[i + 1] <= qs[j + 1]);
      if (stepP) {
        add(vertex(px, py, ps[i]), vertex(px, py, ps[i + 1]), vertex(qx, qy, qs[j]), outward);
        ++i;
      } else {
        add(vertex(px, py, ps[i]), vertex(qx, qy, qs[j + 1]), vertex(qx, qy, qs[j]), outward);
        ++j;
      }
    }
  };
  for (int32_t ix = 0; ix < nx_; ++ix)
    for (int32_t iy = 0; iy < ny_; ++iy) {
      const double h = heights_[Index(ix, iy)];
      if (h <= floor_) continue;
      const uint32_t t00 = vertex(ix, iy, h), t10 = vertex(ix + 1, iy, h), t11 = vertex(ix + 1, iy + 1, h),
                     t01 = vertex(ix, iy + 1, h);
      add(t00, t10, t11, {0, 0, 1});
      add(t00, t11, t01, {0, 0, 1});
      const uint32_t b00 = vertex(ix, iy, floor_), b10 = vertex(ix + 1, iy, floor_), b11 = vertex(ix + 1, iy + 1, floor_),
                     b01 = vertex(ix, iy + 1, floor_);
      add(b00, b11, b10, {0, 0, -1});
      add(b00, b01, b11, {0, 0, -1});
      const double east = std::max(heightAt(ix + 1, iy), floor_), west = std::max(heightAt(ix - 1, iy), floor_);
      const double north = std::max(heightAt(ix, iy + 1), floor_), south = std::max(heightAt(ix, iy - 1), floor_);
      if (east < h) wall(ix + 1, iy, ix + 1, iy + 1, east, h, {1, 0, 0});
      if (west < h) wall(ix, iy, ix, iy + 1, west, h, {-1, 0, 0});
      if (north < h) wall(ix, iy + 1, ix + 1, iy + 1, north, h, {0, 1, 0});
      if (south < h) wall(ix, iy, ix + 1, iy, south, h, {0, -1, 0});
    }
  return mesh;
}

// The heights go in as they lie in memory (the stream is little-endian):
// a value at a time took most of a snapshot's time (BM_SnapshotSave).
static_assert(std::endian::native == std::endian::little, "stream values are copied as they lie in memory");

void GridStock::Write(std::string* payload) const {
  payload->clear();
  SimWriter out(payload);
  out.Reserve(PayloadBytes());
  Write(&out);
}

uint64_t GridStock::PayloadBytes() const { return 40 + heights_.size() * (sizeof(double) + 1); }

void GridStock::Write(SimWriter* out) const {
  out->F64(x0_);
  out->F64(y0_);
  out->F64(cell_);
  out->F64(floor_);
  out->U32(static_cast<uint32_t>(nx_));
  out->U32(static_cast<uint32_t>(ny_));
  out->Put(heights_.data(), heights_.size() * sizeof(double));
  out->Put(cut_.data(), cut_.size());
}

int32_t GridStock::Read(std::string_view payload, std::unique_ptr<GridStock>* out) {
  SimSource source(payload);
  return Read(&source, out);
}

namespace {

// Bytes of heights read and clamped at a time: they stay in the cache.
constexpr size_t kPieceBytes = size_t{1} << 17;

// The top as a clamp two heights at a time finds it (even places, then odd
// ones, then the tail): of a +0 and a -0 it keeps the one bounds always had.
double PairedTop(const double* column, uint32_t count, double top) {
  double lanes[2] = {top, top};
  uint32_t i = 0;
  for (; i + 2 <= count; i += 2)
    for (int32_t lane = 0; lane < 2; ++lane)
      lanes[lane] = lanes[lane] < column[i + lane] ? column[i + lane] : lanes[lane];
  double high = lanes[0] < lanes[1] ? lanes[1] : lanes[0];
  for (; i < count; ++i) high = high < column[i] ? column[i] : high;
  return high;
}

// Raises the heights of a column below the floor to it and the top to the
// highest: false when a height is not finite. Eight heights at a time in
// four independent pairs, with no early exit and no branch: one running
// maximum waited on itself at every pair and took most of a grid
// snapshot's restore (BM_SnapshotRestore). The compiler does not vectorise
// a floating-point maximum by itself.
bool ClampColumn(double* column, uint32_t count, double floor, double* top) {
  using Pair = double __attribute__((vector_size(16)));
  constexpr int32_t kPairs = 4;
  const Pair floors = {floor, floor};
  Pair highest[kPairs];
  // h - h is zero for a finite height and NaN for any other, and a sum keeps
  // a NaN: a subtraction and an addition where a compare took three steps.
  Pair spread[kPairs];
  for (int32_t k = 0; k < kPairs; ++k) {
    highest[k] = Pair{*top, *top};
    spread[k] = Pair{0, 0};
  }
  uint32_t i = 0;
  for (; i + 2 * kPairs <= count; i += 2 * kPairs) {
    for (int32_t k = 0; k < kPairs; ++k) {
      Pair h;
      std::memcpy(&h, column + i + 2 * k, sizeof h);
      spread[k] += h - h;
      const Pair clamped = floors > h ? floors : h;  // a height equal to the floor stays as it is
      std::memcpy(column + i + 2 * k, &clamped, sizeof clamped);
      highest[k] = highest[k] < clamped ? clamped : highest[k];
    }
  }
  bool finite = true;
  double high = *top;
  for (int32_t k = 0; k < kPairs; ++k) {
    finite = finite && spread[k][0] == 0 && spread[k][1] == 0;
    for (int32_t lane = 0; lane < 2; ++lane) high = high < highest[k][lane] ? highest[k][lane] : high;
  }
  for (; i < count; ++i) {
    const double h = column[i];
    if (!(std::fabs(h) <= std::numeric_limits<double>::max())) finite = false;
    column[i] = h < floor ? floor : h;
    high = high < column[i] ? column[i] : high;
  }
  // Equal maxima differ in nothing but a zero's sign: take the zero the
  // paired order takes (the clamped heights read the same a second time).
  *top = high == 0 ? PairedTop(column, count, *top) : high;
  return finite;
}

// What a run of columns gives the stock's bounds. Every minimum and maximum
// keeps the first of equal values (a +0 before a -0, say) and a run's top
// is the same whatever top it starts from below its own, so runs taken in
// column order give the values of one walk over all the columns.
struct ColumnBounds {
  double minX = kInfinity, maxX = -kInfinity, minY = kInfinity, maxY = -kInfinity;
  double top = 0;
  bool finite = true;

  void Take(const ColumnBounds& next) {
    minX = std::min(minX, next.minX);
    maxX = std::max(maxX, next.maxX);
    minY = std::min(minY, next.minY);
    maxY = std::max(maxY, next.maxY);
    top = top < next.top ? next.top : top;
    finite = finite && next.finite;
  }
};

// The stock's place and size as its stream gives them.
struct GridLayout {
  double x0, y0, cell, floor;
  uint32_t nx, ny;
};

// Reads the columns first to end from the span straight into their place,
// clamps them to the floor and finds their bounds: false for a short read.
bool ReadColumns(const SimSpan& span, const GridLayout& grid, uint32_t first, uint32_t end, double* heights,
                 ColumnBounds* bounds) {
  double* columns = heights + static_cast<size_t>(first) * grid.ny;
  iovec piece{columns, sizeof(double) * grid.ny * (end - first)};
  if (!span.Read(sizeof(double) * grid.ny * first, &piece, 1)) return false;
  bounds->top = grid.floor;
  for (uint32_t ix = first; ix < end; ++ix) {
    double* column = heights + static_cast<size_t>(ix) * grid.ny;
    if (!ClampColumn(column, grid.ny, grid.floor, &bounds->top)) bounds->finite = false;
    uint32_t low = 0, high = grid.ny;
    while (low < grid.ny && !(column[low] > grid.floor)) ++low;
    if (low == grid.ny) continue;
    while (!(column[high - 1] > grid.floor)) --high;
    bounds->minX = std::min(bounds->minX, grid.x0 + (ix - 0.5) * grid.cell);
    bounds->maxX = std::max(bounds->maxX, grid.x0 + (ix + 0.5) * grid.cell);
    bounds->minY = std::min(bounds->minY, grid.y0 + (low - 0.5) * grid.cell);
    bounds->maxY = std::max(bounds->maxY, grid.y0 + (high - 0.5) * grid.cell);
  }
  return true;
}

// Reads the cut flags first to end from the span into place as 0 or 1.
bool ReadFlags(const SimSpan& span, uint64_t flagsAt, size_t first, size_t end, uint8_t* flags) {
  iovec piece{flags + first, end - first};
  if (!span.Read(flagsAt + first, &piece, 1)) return false;
  for (size_t i = first; i < end; ++i) flags[i] = flags[i] != 0 ? 1 : 0;
  return true;
}

// Payloads smaller than this are read on one thread: waking others costs more.
constexpr uint64_t kThreadedBytes = uint64_t{1} << 19;

}  // namespace

// The heights and flags go from the file straight into the stock, runs of a
// few columns at a time shared with the kernel's helper threads, each run
// clamped and its bounds found while it is in the cache: reads through the
// source's block and the clamp on one thread took most of a grid snapshot's
// restore (BM_SnapshotRestore).
int32_t GridStock::Read(SimSource* source, std::unique_ptr<GridStock>* out, GridStock* spare) {
  if (out == nullptr || source == nullptr) return SIM_BAD_ARGUMENT;
  GridLayout grid{};
  grid.x0 = source->F64();
  grid.y0 = source->F64();
  grid.cell = source->F64();
  grid.floor = source->F64();
  grid.nx = source->U32();
  grid.ny = source->U32();
  if (source->Failed() || grid.nx == 0 || grid.ny == 0 || static_cast<uint64_t>(grid.nx) * grid.ny > kSimGridCellBudget)
    return SIM_BAD_STREAM;
  if (!(grid.cell > 0) || !std::isfinite(grid.cell) || !std::isfinite(grid.x0) || !std::isfinite(grid.y0) ||
      !std::isfinite(grid.floor))
    return SIM_BAD_STREAM;
  const size_t count = static_cast<size_t>(grid.nx) * grid.ny;
  SimSpan span;
  if (source->Left() != count * 9 || !source->TakeSpan(count * 9, &span)) return SIM_BAD_STREAM;
  auto stock = std::make_unique<GridStock>();
  stock->x0_ = grid.x0;
  stock->y0_ = grid.y0;
  stock->cell_ = grid.cell;
  stock->floor_ = grid.floor;
  stock->nx_ = static_cast<int32_t>(grid.nx);
  stock->ny_ = static_cast<int32_t>(grid.ny);
  if (spare != nullptr) {
    stock->heights_ = std::move(spare->heights_);
    stock->cut_ = std::move(spare->cut_);
    spare->nx_ = spare->ny_ = 0;
    spare->heights_.clear();
    spare->cut_.clear();
    spare->bounds_.reset();
  }
  stock->heights_.resize(count);  // no zero fill: the reads overwrite every value
  stock->cut_.resize(count);
  // Runs of columns of about kPieceBytes of heights, then the flags in runs of as many bytes.
  const uint32_t columns = std::max<uint32_t>(1, static_cast<uint32_t>(kPieceBytes / (sizeof(double) * grid.ny)));
  const int64_t runs = (grid.nx + columns - 1) / columns;
  const int64_t flagRuns = static_cast<int64_t>((count + kPieceBytes - 1) / kPieceBytes);
  std::vector<ColumnBounds> bounds(static_cast<size_t>(runs));
  double* heights = stock->heights_.data();
  uint8_t* flags = stock->cut_.data();
  std::atomic<bool> failed{false};
  auto readRun = [&](int64_t r) {
    bool read = false;
    if (r < runs) {
      const uint32_t first = static_cast<uint32_t>(r) * columns;
      const uint32_t end = std::min(grid.nx, first + columns);
      read = ReadColumns(span, grid, first, end, heights, &bounds[static_cast<size_t>(r)]);
    } else {
      const size_t first = static_cast<size_t>(r - runs) * kPieceBytes;
      read = ReadFlags(span, sizeof(double) * count, first, std::min(count, first + kPieceBytes), flags);
    }
    if (!read) failed.store(true, std::memory_order_relaxed);
  };
  SimShareJobs(runs + flagRuns, count * 9 >= kThreadedBytes ? kSimMostHelpers : 0, readRun);
  if (failed.load(std::memory_order_relaxed)) return SIM_BAD_STREAM;
  ColumnBounds all;
  all.top = grid.floor;
  for (const ColumnBounds& run : bounds) all.Take(run);
  if (!all.finite) return SIM_BAD_STREAM;
  const SimBox box{{all.minX, all.minY, grid.floor}, {all.maxX, all.maxY, all.top}};
  stock->bounds_ = box.min[0] > box.max[0] ? SimBox{{0, 0, 0}, {0, 0, 0}} : box;
  *out = std::move(stock);
  return SIM_OK;
}
