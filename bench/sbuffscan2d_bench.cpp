// Row spans of a region of 100k vertices with 40 islands on a 4000 x 4000
// lattice, beside GDAL's rasterizer on the same polygons and lattice (GDAL
// pixel centres placed on the lattice nodes). The GDAL run also compares the
// two rasters: cells may differ only within one cell of a boundary.
#include <gdal.h>
#include <gdal_alg.h>
#include <ogr_api.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <random>
#include <vector>

#include <benchmark/benchmark.h>

#include "sbuffscan2d.h"
#include "tracenest.h"

namespace {

// Builds one region from generated loops, counts its row spans through the scan calls, rasterizes
// the same loops with GDAL, and checks the two rasters against each other. SceneOf makes the
// region and the lattice record on first use, and both benchmarks read that one scene. A scan has
// a fixed order: the region's rows are set up first, then a row is made active, then its spans are
// drawn until none is left. Where the rasters disagree, BoundaryIndex tells whether the cell lies
// close to a loop.
constexpr int32_t kLattice = 4000;
// The nodes run from 0 to 3999 * 0.25 = 999.75 on both axes. The outer loop reaches at most 390 +
// 60 + 25 + 2 = 477 from its centre at 500, so it stays inside the lattice.
constexpr double kCell = 0.25;
constexpr int32_t kOuterVertices = 60000;
constexpr int32_t kIslands = 40;
constexpr int32_t kIslandVertices = 1000;

using Loop = std::vector<POINT3_t>;

// A loop around centre with radius(angle) at count even angles, counter-
// clockwise.
template <class Radius>
Loop LoopAround(double cx, double cy, int32_t count, Radius radius) {
  Loop loop;
  // The last point lies one step short of a full turn, so the first point is not repeated. Users
  // of a loop must close it themselves, as PolygonOf and BoundaryIndex do.
  for (int32_t k = 0; k < count; ++k) {
    const double angle = MATH_TWO_PI * k / count;
    const double r = radius(angle);
    loop.push_back({cx + r * std::cos(angle), cy + r * std::sin(angle), 0});
  }
  return loop;
}

// The seed is fixed, so every run gets the same noise. The outer loop must come first, because
// SceneOf makes loops[0] the region and the others its children.
std::vector<Loop> RegionLoops() {
  std::mt19937 random(41);
  std::uniform_real_distribution<double> noise(-1.0, 1.0);
  std::vector<Loop> loops;
  loops.push_back(LoopAround(500, 500, kOuterVertices, [&](double a) {
    return 390 + 60 * std::sin(7 * a) + 25 * std::sin(23 * a + 1) + 2 * noise(random);
  }));
  for (int32_t k = 0; k < kIslands; ++k) {
    const bool inner = k < kIslands / 2;
    // The sizes keep the islands apart and inside the outer loop. An island on the 220 ring
    // reaches 220 + 20 + 4 + 0.3 = 244.3 from the centre, while the outer loop never comes closer
    // than 390 - 60 - 25 - 2 = 303.
    const double ring = inner ? 120.0 : 220.0, size = inner ? 12.0 : 20.0;
    // Both rings use the same 20 angles: k = 0 and k = 20 both stand at angle 0, at 120 and at 220
    // from the centre.
    const double at = MATH_TWO_PI * (k % (kIslands / 2)) / (kIslands / 2);
    loops.push_back(LoopAround(500 + ring * std::cos(at), 500 + ring * std::sin(at), kIslandVertices,
                               [&](double a) { return size + 0.2 * size * std::sin(5 * a) + 0.3 * noise(random); }));
  }
  return loops;
}

TRACE_t* TraceOf(const Loop& loop) {
  TRACE_t* trace = nullptr;
  (void)RingCreate(sizeof(TRACEVERTEX_t), &trace);  // benchmark set-up: memory to spare
  for (const POINT3_t& point : loop) {
    TRACEVERTEX_t vertex{};
    TraceVertexSetPoint(&vertex, point);
    (void)RingAppend(trace, &vertex);
  }
  return trace;
}

struct Scene {
  std::vector<Loop> loops;
  TRACENEST_t* region = nullptr;
  SBUFF_t sbuff{};
};

const Scene& SceneOf() {
  static Scene scene;
  // A non-null region marks the scene as built, so the set-up runs once.
  if (scene.region != nullptr) return scene;
  scene.loops = RegionLoops();
  (void)TraceNestCreate(TraceOf(scene.loops[0]), &scene.region);
  for (size_t k = 1; k < scene.loops.size(); ++k) {
    TRACENEST_t* island = nullptr;
    (void)TraceNestCreate(TraceOf(scene.loops[k]), &island);
    (void)BsListAppend(island, &scene.region->children);
  }
  // The box goes from the first node to the last, so 4000 nodes span 3999 cells.
  scene.sbuff.box = {0, 0, 0, (kLattice - 1) * kCell, (kLattice - 1) * kCell, 0};
  scene.sbuff.cellX = scene.sbuff.cellY = kCell;
  scene.sbuff.nx = scene.sbuff.ny = kLattice;
  return scene;
}

// The spans of every row; fill sets their cells to 1 in raster when given.
int64_t ScanRegion(const Scene& scene, SBUFFSCAN_t* scan, uint8_t* raster) {
  int32_t first = 0, last = 0;
  (void)SBuffScanRowsOfRegion(scene.region, &scene.sbuff, scan, &first, &last);  // memory to spare
  int64_t spans = 0;
  // Both row limits belong to the range, as do both ends of a span: row 2 with span 5 to 9 sets
  // the 5 bytes from 8005 to 8009. Other cells are left as they were, so the caller passes a
  // zeroed raster.
  for (int32_t row = first; row <= last; ++row) {
    (void)SBuffScanRowActive(row, &scene.sbuff, scan);
    int32_t from = 0, to = 0;
    while (SBuffScanNextRowSpan(scan, &from, &to) == 1) {
      ++spans;
      if (raster != nullptr) std::memset(raster + int64_t{row} * kLattice + from, 1, to - from + 1);
    }
  }
  return spans;
}

void BM_SBuffRowSpans(benchmark::State& state) {
  const Scene& scene = SceneOf();
  const bool fill = state.range(0) != 0;
  // The raster is not cleared between iterations. Each pass writes the same cells, so its contents
  // stay right.
  std::vector<uint8_t> raster(fill ? int64_t{kLattice} * kLattice : 0);
  SBUFFSCAN_t* scan = nullptr;
  (void)SBuffScanCreate(&scan);
  int64_t spans = 0;
  for (auto _ : state) spans = ScanRegion(scene, scan, fill ? raster.data() : nullptr);
  state.counters["spans"] = static_cast<double>(spans);
  state.SetLabel(fill ? "spans written into a byte raster" : "spans only");
  SBuffScanFree(&scan);
}

// ---- GDAL --------------------------------------------------------------------

OGRGeometryH PolygonOf(const std::vector<Loop>& loops) {
  OGRGeometryH polygon = OGR_G_CreateGeometry(wkbPolygon);
  for (const Loop& loop : loops) {
    OGRGeometryH ring = OGR_G_CreateGeometry(wkbLinearRing);
    for (const POINT3_t& point : loop) OGR_G_AddPoint_2D(ring, point.x, point.y);
    // The ring is closed by repeating its first point, which the loops leave out.
    OGR_G_AddPoint_2D(ring, loop[0].x, loop[0].y);
    // The polygon takes ownership of the ring here, so destroying the polygon later frees its
    // rings too.
    OGR_G_AddGeometryDirectly(polygon, ring);
  }
  return polygon;
}

// A byte raster whose pixel centres lie on the lattice nodes, row j at y = j cell.
GDALDatasetH LatticeDataset() {
  // The drivers must be registered before the MEM driver can be looked up by name.
  GDALAllRegister();
  GDALDatasetH dataset = GDALCreate(GDALGetDriverByName("MEM"), "", kLattice, kLattice, 1, GDT_Byte, nullptr);
  // The origin is shifted by half a cell, so the centre of column c lies at -0.125 + 0.25 * (c +
  // 0.5) = 0.25 * c. The positive row step makes y grow with the row, so no flip is needed.
  double transform[6] = {-kCell / 2, kCell, 0, -kCell / 2, 0, kCell};
  GDALSetGeoTransform(dataset, transform);
  return dataset;
}

// Cells near a boundary: buckets of segment indices over the lattice.
class BoundaryIndex {
 public:
  explicit BoundaryIndex(const std::vector<Loop>& loops) : loops_(loops), buckets_(kBuckets * kBuckets) {
    for (size_t l = 0; l < loops.size(); ++l) {
      for (size_t k = 0; k < loops[l].size(); ++k) {
        const POINT3_t& a = loops[l][k];
        const POINT3_t& b = loops[l][(k + 1) % loops[l].size()];
        // A segment is entered in each bucket that its bounding box, widened by one cell, touches.
        // Near can then look in a single bucket: a segment ending at x = 3.9 reaches 4.15 and so
        // also enters bucket 1.
        for (int32_t i = Bucket(std::min(a.x, b.x) - kCell); i <= Bucket(std::max(a.x, b.x) + kCell); ++i) {
          for (int32_t j = Bucket(std::min(a.y, b.y) - kCell); j <= Bucket(std::max(a.y, b.y) + kCell); ++j) {
            buckets_[i * kBuckets + j].push_back({static_cast<int32_t>(l), static_cast<int32_t>(k)});
          }
        }
      }
    }
  }

  // Whether a boundary segment meets the square of half side one cell around (x, y).
  bool Near(double x, double y) const {
    for (const auto& [l, k] : buckets_[Bucket(x) * kBuckets + Bucket(y)]) {
      const Loop& loop = loops_[l];
      if (MeetsSquare(loop[k], loop[(k + 1) % loop.size()], x, y, kCell * (1 + 1e-9))) return true;
    }
    return false;
  }

 private:
  // 250 buckets of side 4 cover 0 to 1000, just beyond the last node at 999.75.
  static constexpr int32_t kBuckets = 250;
  static int32_t Bucket(double v) { return std::clamp(static_cast<int32_t>(v / 4.0), 0, kBuckets - 1); }

  // Clips the segment's parameter range [0, 1] against the square one axis at a time; the segment
  // meets the square if some range is left. From (0, 0) to (4, 0) with the square around (2, 0.1)
  // and h = 0.25, x leaves 0.4375 to 0.5625 and y excludes nothing.
  static bool MeetsSquare(const POINT3_t& a, const POINT3_t& b, double x, double y, double h) {
    double t0 = 0.0, t1 = 1.0;
    const double d[2] = {b.x - a.x, b.y - a.y};
    const double lo[2] = {x - h - a.x, y - h - a.y}, hi[2] = {x + h - a.x, y + h - a.y};
    for (int k = 0; k < 2; ++k) {
      // With no extent along this axis there is nothing to divide by, so the segment lies either
      // wholly within the slab or wholly outside it.
      if (d[k] == 0.0) {
        if (lo[k] > 0.0 || hi[k] < 0.0) return false;
        continue;
      }
      double ta = lo[k] / d[k], tb = hi[k] / d[k];
      if (ta > tb) std::swap(ta, tb);
      t0 = std::max(t0, ta), t1 = std::min(t1, tb);
      if (t0 > t1) return false;
    }
    return true;
  }

  // Held by reference, so the loops must outlive the index.
  const std::vector<Loop>& loops_;
  std::vector<std::vector<std::pair<int32_t, int32_t>>> buckets_;
};

void BM_GdalRasterizeGeometries(benchmark::State& state) {
  const Scene& scene = SceneOf();
  OGRGeometryH polygon = PolygonOf(scene.loops);
  GDALDatasetH dataset = LatticeDataset();
  GDALRasterBandH band = GDALGetRasterBand(dataset, 1);
  const int bands[1] = {1};
  const double burn[1] = {1.0};
  for (auto _ : state) {
    benchmark::DoNotOptimize(
        GDALRasterizeGeometries(dataset, 1, bands, 1, &polygon, nullptr, nullptr, burn, nullptr, nullptr, nullptr));
  }

  // The comparison, outside the timing.
  std::vector<uint8_t> theirs(int64_t{kLattice} * kLattice), ours(theirs.size());
  // The timed runs leave their burnt cells behind, so the band is cleared and burnt once more
  // before it is read. The chain stops at the first call that fails.
  const bool read = GDALFillRaster(band, 0, 0) == CE_None &&
                    GDALRasterizeGeometries(dataset, 1, bands, 1, &polygon, nullptr, nullptr, burn, nullptr, nullptr,
                                            nullptr) == CE_None &&
                    GDALRasterIO(band, GF_Read, 0, 0, kLattice, kLattice, theirs.data(), kLattice, kLattice, GDT_Byte,
                                 0, 0) == CE_None;
  if (!read) state.SkipWithError("GDAL could not rasterize the region");
  SBUFFSCAN_t* scan = nullptr;
  (void)SBuffScanCreate(&scan);
  (void)ScanRegion(scene, scan, ours.data());
  SBuffScanFree(&scan);
  const BoundaryIndex boundary(scene.loops);
  int64_t inside = 0, differing = 0, far = 0;
  for (int32_t row = 0; row < kLattice; ++row) {
    for (int32_t column = 0; column < kLattice; ++column) {
      const int64_t at = int64_t{row} * kLattice + column;
      // The burn value is 1, so the sum of the bytes is the number of cells inside.
      inside += theirs[at];
      if (theirs[at] == ours[at]) continue;
      ++differing;
      if (!boundary.Near(column * kCell, row * kCell)) ++far;
    }
  }
  state.counters["cells inside"] = static_cast<double>(inside);
  state.counters["cells differing"] = static_cast<double>(differing);
  state.counters["differing beyond one cell"] = static_cast<double>(far);
  GDALClose(dataset);
  OGR_G_DestroyGeometry(polygon);
}

BENCHMARK(BM_SBuffRowSpans)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_GdalRasterizeGeometries)->Unit(benchmark::kMillisecond);

}  // namespace
