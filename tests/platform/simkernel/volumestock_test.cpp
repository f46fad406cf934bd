// The volume stock: removal against analytic volumes, a tilted 5-axis move
// against sampled points, turning, the brute-force height field, slices,
// parts, contact, conversions and its stream.
#include "volumestock.h"

#include <gtest/gtest.h>

#include <array>
#include <bit>
#include <cmath>
#include <cstdio>
#include <memory>
#include <algorithm>
#include <tuple>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "gridsim_fixture.h"
#include "mtool.h"
#include "simkernel_fixture.h"
#include "simstream.h"

namespace {

TEST(VolumeStockTest, RemovedVolumeMatchesTheAnalyticValue) {
  const double r = 3, d = 2, length = 10;
  const double ballSlot = length * (r * r * std::acos((r - d) / r) - (r - d) * std::sqrt(2 * r * d - d * d)) +
                          M_PI * d * d * (3 * r - d) / 3;
  struct Case {
    const char* name;
    bool ball;
    std::vector<SimVec3> path;
    double volume;
  };
  const std::vector<Case> cases = {
      {"flat plunge", false, {{0.03, 0.11, 5}, {0.03, 0.11, -d}}, M_PI * r * r * d},
      {"flat slot", false, {{-5, 0.11, 5}, {-5, 0.11, -d}, {5, 0.11, -d}}, d * (2 * r * length + M_PI * r * r)},
      {"ball slot", true, {{-5, 0.11, 5}, {-5, 0.11, -d}, {5, 0.11, -d}}, ballSlot},
      {"flat ramp", false, {{-5, 0.11, 5}, {-5, 0.11, 0}, {5, 0.11, -d}}, d * (r * length + M_PI * r * r)},
      {"diagonal ball slot", true, {{-3.5355, -3.5355, 5}, {-3.5355, -3.5355, -d}, {3.5355, 3.5355, -d}}, ballSlot},
  };
  const auto box = VolumeBox({{-9, -7, -3}, {9, 7, 0}}, r / 15);
  ASSERT_NE(box, nullptr);
  const double before = box->Volume();
  for (const Case& c : cases) {
    const SimTool tool = MillOrDie(r, c.ball ? r : 0, 0, 20);
    const auto stock = box->Copy();
    for (size_t i = 1; i < c.path.size(); ++i)
      ASSERT_EQ(stock->Cut(tool, {c.path[i - 1], {0, 0, 1}}, {c.path[i], {0, 0, 1}}, 0), SIM_OK) << c.name;
    EXPECT_NEAR(before - stock->Volume(), c.volume, 0.01 * c.volume) << c.name;
  }
}

// A flat mill tilted 30 degrees, its tilt turning to 20 degrees along the
// move, against the points of a fine lattice that some position of the tool holds.
TEST(VolumeStockTest, TiltedFiveAxisMoveMatchesSampledPoints) {
  const double radius = 2, length = 8;
  const SimTool tool = MillOrDie(radius, 0, 0, length);
  const double a0 = 30 * M_PI / 180, a1 = 20 * M_PI / 180;
  const SimFrame from{{-5, 10, 8}, {std::sin(a0), 0, std::cos(a0)}};
  const SimFrame to{{5, 12, 7}, {0, std::sin(a1), std::cos(a1)}};
  auto stock = VolumeBox({{-10, 0, 0}, {10, 20, 10}}, 0.25);
  ASSERT_NE(stock, nullptr);
  const double before = stock->Volume();
  ASSERT_EQ(stock->Cut(tool, from, to, 0), SIM_OK);
  const double removed = before - stock->Volume();
  // The oracle: 200 positions along the move, axis interpolated the same way.
  std::vector<SimFrame> positions;
  for (int32_t i = 0; i <= 200; ++i) {
    const double t = i / 200.0;
    SimFrame f;
    for (int32_t k = 0; k < 3; ++k) {
      f.position[k] = from.position[k] + t * (to.position[k] - from.position[k]);
      f.axis[k] = (1 - t) * from.axis[k] + t * to.axis[k];
    }
    const double n = std::sqrt(f.axis[0] * f.axis[0] + f.axis[1] * f.axis[1] + f.axis[2] * f.axis[2]);
    for (double& v : f.axis) v /= n;
    positions.push_back(f);
  }
  const double step = 0.125;
  int64_t inside = 0;
  for (double x = -9 + step / 2; x < 10; x += step)
    for (double y = 7 + step / 2; y < 16.5; y += step)
      for (double z = 5.5 + step / 2; z < 10; z += step)
        for (const SimFrame& f : positions) {
          const double qx = x - f.position[0], qy = y - f.position[1], qz = z - f.position[2];
          const double along = qx * f.axis[0] + qy * f.axis[1] + qz * f.axis[2];
          if (along < 0 || along > length) continue;
          const double rx = qx - along * f.axis[0], ry = qy - along * f.axis[1], rz = qz - along * f.axis[2];
          if (rx * rx + ry * ry + rz * rz <= radius * radius) {
            ++inside;
            break;
          }
        }
  const double sampled = inside * step * step * step;
  ASSERT_GT(sampled, 50);
  EXPECT_NEAR(removed, sampled, 0.02 * sampled);
}

// A stepped tool (a saw's blade, hub and shank) is swept band by band: a
// move across its axis, one along it, a slanted one and one whose axis turns
// right round (the axis interpolated keeps each end's for half the move)
// remove what copies of the whole tool half a voxel apart remove, and a
// slot across the stock its analytic volume.
TEST(VolumeStockTest, SteppedToolSweepsLikeItsCopies) {
  SimTool saw;
  ASSERT_EQ(SimToolFromProfile({{0, 0}, {4, 0}, {4, 1}, {1.5, 1}, {1.5, 2}, {1, 2}, {1, 6}, {0, 6}}, &saw), SIM_OK);
  ASSERT_EQ(saw.bands.size(), 3u);
  SimTool copies = saw;
  copies.bands.clear();
  struct Case {
    const char* name;
    SimFrame from, to;
  };
  const SimVec3 across{0, 1, 0};
  const Case cases[] = {
      {"across the axis", {{-5, 1, 4}, across}, {{5, 1, 4}, across}},
      {"along the axis", {{0, -4, 4}, across}, {{0, 2, 4}, across}},
      {"slanted", {{-5, 0, 5}, across}, {{5, 2, 3.5}, across}},
      {"turning right round", {{-3, 0, 4}, {0, -1, 0}}, {{3, 0, 3}, across}},
  };
  const auto box = VolumeBox({{-4, -3, 0}, {4, 3, 2}}, 0.25);
  ASSERT_NE(box, nullptr);
  const double before = box->Volume();
  std::vector<double> removed;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto banded = box->Copy(), copied = box->Copy();
    ASSERT_EQ(banded->Cut(saw, c.from, c.to, 0), SIM_OK);
    ASSERT_EQ(copied->Cut(copies, c.from, c.to, 0), SIM_OK);
    removed.push_back(before - banded->Volume());
    EXPECT_GT(removed.back(), 5);
    EXPECT_NEAR(removed.back(), before - copied->Volume(), 0.01 * removed.back());
  }
  // Across: the blade's lower 2 below the top over the box's 8 and its thickness 1.
  EXPECT_NEAR(removed[0], 2 * 8 * 1, 0.03 * 16);
}

TEST(VolumeStockTest, FullTurnRemovesTheRing) {
  const double radius = 5, depth = 1;
  std::unique_ptr<VolumeStock> stock;
  ASSERT_EQ(VolumeStock::FromMesh(SimMeshCylinderX(radius, -10, 10, 256), 0.15, &stock), SIM_OK);
  SimTool insert;
  ASSERT_EQ(SimToolInsert({{0, 0}, {1, 0}, {1, 1}, {0, 1}}, 0.01, &insert), SIM_OK);
  const double before = stock->Volume();
  // The insert's lower edge at radius - depth from x = -5 to 5: a ring of length 11.
  ASSERT_EQ(stock->CutTurn(insert, {-5, radius - depth}, {5, radius - depth}, 360), SIM_OK);
  const double ring = M_PI * (radius * radius - (radius - depth) * (radius - depth)) * 11;
  EXPECT_NEAR(before - stock->Volume(), ring, 0.01 * ring);
  // A quarter turn takes a quarter of the next ring.
  const double mid = stock->Volume();
  ASSERT_EQ(stock->CutTurn(insert, {-5, radius - 2 * depth}, {5, radius - 2 * depth}, 90), SIM_OK);
  const double quarter = M_PI * ((radius - depth) * (radius - depth) - (radius - 2 * depth) * (radius - 2 * depth)) * 11 / 4;
  EXPECT_NEAR(mid - stock->Volume(), quarter, 0.03 * quarter);
  // It turns from +y towards +z: the quadrant between them, not the next.
  const double middle = (radius - 1.5 * depth) * std::sqrt(0.5);
  EXPECT_GT(stock->ValueAt({0, middle, middle}), 0);
  EXPECT_LT(stock->ValueAt({0, -middle, middle}), 0);
  // A half turn takes the half above the y axis of the ring after.
  const double third = stock->Volume();
  ASSERT_EQ(stock->CutTurn(insert, {-5, radius - 3 * depth}, {5, radius - 3 * depth}, 180), SIM_OK);
  const double half = M_PI * ((radius - 2 * depth) * (radius - 2 * depth) - (radius - 3 * depth) * (radius - 3 * depth)) * 11 / 2;
  EXPECT_NEAR(third - stock->Volume(), half, 0.03 * half);
  EXPECT_GT(stock->ValueAt({0, 0, radius - 2.5 * depth}), 0);
  EXPECT_LT(stock->ValueAt({0, 0, -(radius - 2.5 * depth)}), 0);
  EXPECT_EQ(stock->CutTurn(insert, {NAN, 0}, {5, 0}, 360), SIM_BAD_ARGUMENT);
  const SimTool mill = MillOrDie(1, 0, 0, 5);
  EXPECT_EQ(stock->CutTurn(mill, {-5, 4}, {5, 4}, 360), SIM_BAD_ARGUMENT);
}

TEST(VolumeStockTest, ToolpathMatchesTheBruteForceFieldWithinAVoxel) {
  const std::vector<SimVec3> path = {{-6, -6, 3}, {-6, -6, -1}, {6, -6, -1.5}, {6, -3, -1.5}, {-6, -3, -2},
                                     {-6, 0, -2}, {6, 0, -2},   {3, 5, -3},    {-4, 6, -1},   {-4, 6, -3}};
  const double voxel = 0.25;
  const SimTool tool = MillOrDie(1.5, 1.5, 0, 20);
  const ToolPtr holder = MakeMillHolder(MILL_BALL, 3, 1.5, 0);
  const ToolOracle oracle(holder.get());
  auto stock = VolumeBox({{-10, -10, -5}, {10, 10, 0}}, voxel);
  ASSERT_NE(stock, nullptr);
  for (size_t i = 1; i < path.size(); ++i) ASSERT_EQ(stock->Cut(tool, {path[i - 1], {0, 0, 1}}, {path[i], {0, 0, 1}}, 0), SIM_OK);
  std::unique_ptr<GridStock> grid;
  ASSERT_EQ(stock->ToGrid(0.5, &grid), SIM_OK);
  ORACLEFIELD_t field{grid->X0(), grid->Y0(), grid->Cell(), grid->Cell(), grid->Nx(), grid->Ny(), {}};
  field.z.assign(static_cast<size_t>(grid->Nx()) * grid->Ny(), 0.0);
  for (size_t i = 1; i < path.size(); ++i)
    oracle.Cut({path[i - 1][0], path[i - 1][1], path[i - 1][2]}, {path[i][0], path[i][1], path[i][2]}, &field);
  int32_t failures = 0;
  for (int32_t ix = 1; ix + 1 < grid->Nx() && failures < 5; ++ix)
    for (int32_t iy = 1; iy + 1 < grid->Ny() && failures < 5; ++iy) {
      const double expected = field.z[iy + static_cast<size_t>(ix) * grid->Ny()];
      if (std::fabs(grid->Height(ix, iy) - expected) > voxel) {
        ++failures;
        ADD_FAILURE() << "cell " << ix << ", " << iy << ": " << grid->Height(ix, iy) << " vs " << expected;
      }
    }
}

TEST(VolumeStockTest, SliceOfASlottedBoxGivesTwoLoops) {
  auto stock = VolumeBox({{0, 0, 0}, {20, 20, 10}}, 0.25);
  ASSERT_NE(stock, nullptr);
  const SimTool flat = MillOrDie(2, 0, 0, 20);
  ASSERT_EQ(stock->Cut(flat, Tip(10, -5, -1), Tip(10, 25, -1), 0), SIM_OK);
  const auto loops = stock->Slice({0, 10, 0}, {0, 1, 0});
  ASSERT_EQ(loops.size(), 2u);
  for (const auto& loop : loops) EXPECT_NEAR(SimLoopArea(loop), 80, 0.8);
  EXPECT_TRUE(stock->Slice({0, 30, 0}, {0, 1, 0}).empty()) << "a plane beside the stock";
  std::vector<std::unique_ptr<VolumeStock>> parts;
  ASSERT_EQ(stock->Parts(&parts), SIM_OK);
  ASSERT_EQ(parts.size(), 2u);
  EXPECT_NEAR(parts[0]->Volume(), 1600, 16);
  EXPECT_NEAR(parts[1]->Volume(), 1600, 16);
}

TEST(VolumeStockTest, ContactOfToolsAndStocks) {
  auto stock = VolumeBox({{0, 0, 0}, {20, 20, 10}}, 0.5);
  ASSERT_NE(stock, nullptr);
  const SimTool flat = MillOrDie(2, 0, 0, 20);
  struct Case {
    const char* name;
    SimFrame from, to;
    int32_t touches;
  };
  const Case cases[] = {
      {"above", Tip(10, 10, 11), Tip(10, 10, 11), 0},
      {"plunged", Tip(10, 10, 11), Tip(10, 10, 8), 1},
      {"passing beside", Tip(-3, -3, 5), Tip(-3, 23, 5), 0},
      {"passing through a corner", Tip(-3, -3, 5), Tip(3, 3, 5), 1},
      {"tilted into the side", {{-1, 10, 5}, {0.5, 0, std::sqrt(0.75)}}, {{-1, 10, 5}, {0.5, 0, std::sqrt(0.75)}}, 1},
  };
  for (const Case& c : cases) EXPECT_EQ(stock->Touches(flat, c.from, c.to, 0), c.touches) << c.name;
  auto fixture = VolumeBox({{20.5, 0, 0}, {25, 5, 5}}, 0.5);
  auto clamp = VolumeBox({{19, 0, 0}, {25, 5, 5}}, 0.5);
  EXPECT_EQ(stock->Touches(*fixture, 0), 0);
  EXPECT_EQ(stock->Touches(*clamp, 0), 1);
}

TEST(VolumeStockTest, ConversionsKeepTheVolume) {
  auto grid = GridBox({{0, 0, 0}, {20, 20, 10}}, 40);
  ASSERT_NE(grid, nullptr);
  const SimTool ball = MillOrDie(3, 3, 0, 20);
  ASSERT_GT(grid->Cut(ball, Tip(0, 10, 6), Tip(20, 10, 6)), 0);
  std::unique_ptr<VolumeStock> volume;
  ASSERT_EQ(VolumeStock::FromGrid(*grid, 0.25, &volume), SIM_OK);
  EXPECT_NEAR(volume->Volume(), grid->Volume(), 0.01 * grid->Volume());
  std::unique_ptr<GridStock> back;
  ASSERT_EQ(volume->ToGrid(0.5, &back), SIM_OK);
  EXPECT_NEAR(back->Volume(), grid->Volume(), 0.01 * grid->Volume());
  const SimBox bounds = volume->Bounds();
  EXPECT_NEAR(bounds.max[2], 10, 0.05);
  EXPECT_NEAR(bounds.min[0], 0, 0.05);
}

// A box gets the band a voxelised mesh of it gets (the same box with its
// faces split, which is no box to the builder): the same values at the
// voxels near its surface, those on its top face too, so the same volume
// and the same cut.
TEST(VolumeStockTest, BoxBandMatchesTheVoxelisedMesh) {
  const SimBox box{{-0.13, -0.07, -2}, {4.87, 2.93, 0}};
  const double voxel = 0.5;
  SimMesh split = SimMeshBox({box.min[0], box.min[1], box.min[2]}, {box.max[0], box.max[1], box.max[2]});
  const std::vector<std::array<uint32_t, 3>> corners = split.triangles;
  split.triangles.clear();
  for (const auto& t : corners) {
    const auto middle = static_cast<uint32_t>(split.vertices.size());
    SimVec3 m{};
    for (int32_t k = 0; k < 3; ++k)
      m[k] = (split.vertices[t[0]][k] + split.vertices[t[1]][k] + split.vertices[t[2]][k]) / 3;
    split.vertices.push_back(m);
    for (int32_t e = 0; e < 3; ++e) split.triangles.push_back({t[e], t[(e + 1) % 3], middle});
  }
  auto closed = VolumeBox(box, voxel);
  std::unique_ptr<VolumeStock> voxelised;
  ASSERT_EQ(VolumeStock::FromMesh(split, voxel, &voxelised), SIM_OK);
  ASSERT_NE(closed, nullptr);
  int32_t compared = 0;
  for (double x = -3; x <= 8; x += voxel)
    for (double y = -3; y <= 6; y += voxel)
      for (double z = -5; z <= 3; z += voxel) {
        const double a = closed->ValueAt({x, y, z}), b = voxelised->ValueAt({x, y, z});
        // The voxelised mesh leaves some voxels at the band's outer edge out of it.
        if (std::fabs(b) >= 2 * voxel) continue;
        ASSERT_NEAR(a, b, 1e-4) << x << " " << y << " " << z;
        ++compared;
      }
  EXPECT_GT(compared, 500);
  EXPECT_NEAR(closed->Volume(), voxelised->Volume(), 1e-6 * voxelised->Volume());
  const SimTool flat = MillOrDie(1.5, 0, 0, 10);
  for (VolumeStock* stock : {closed.get(), voxelised.get()})
    ASSERT_EQ(stock->Cut(flat, Tip(0.6, 1.3, -0.7), Tip(4.1, 2.1, -1.4), 0), SIM_OK);
  EXPECT_NEAR(closed->Volume(), voxelised->Volume(), 1e-6 * voxelised->Volume());
}

TEST(VolumeStockTest, BudgetAndBadInputRefused) {
  std::unique_ptr<VolumeStock> stock;
  EXPECT_EQ(VolumeStock::FromBox({{0, 0, 0}, {20, 20, 10}}, 1e-3, &stock), SIM_OVER_BUDGET);
  EXPECT_EQ(VolumeStock::FromBox({{0, 0, 0}, {20, 20, 10}}, 0, &stock), SIM_BAD_ARGUMENT);
  EXPECT_EQ(VolumeStock::FromBox({{0, 0, 0}, {20, 20, 10}}, NAN, &stock), SIM_BAD_ARGUMENT);
  EXPECT_EQ(VolumeStock::FromMesh(SimMesh{{{0, 0, 0}}, {{0, 1, 2}}}, 0.5, &stock), SIM_BAD_ARGUMENT);
  EXPECT_EQ(stock, nullptr);
  auto box = VolumeBox({{0, 0, 0}, {4, 4, 4}}, 0.5);
  const SimTool flat = MillOrDie(1, 0, 0, 5);
  EXPECT_EQ(box->Cut(flat, {{0, 0, 0}, {0, 0, 0}}, Tip(1, 1, 1), 0), SIM_BAD_ARGUMENT);
  EXPECT_EQ(box->Cut(flat, Tip(0, 0, INFINITY), Tip(1, 1, 1), 0), SIM_BAD_ARGUMENT);
  EXPECT_NEAR(box->Volume(), 64, 0.5);
}

// The box of the surface mesh's points: what the bounds must give without
// meshing.
SimBox MeshPointBox(const SimMesh& mesh) {
  SimBox box{{INFINITY, INFINITY, INFINITY}, {-INFINITY, -INFINITY, -INFINITY}};
  for (const SimVec3& p : mesh.vertices)
    for (int32_t k = 0; k < 3; ++k) {
      box.min[k] = std::min(box.min[k], p[k]);
      box.max[k] = std::max(box.max[k], p[k]);
    }
  return box;
}

// Bounds found in the tree equal the meshed surface's, on a box, a cut box
// (the pocket's walls inside, a slot through the side), a tilted cut and a
// turned cylinder; a stock read back gives the same bounds, volume and
// surface, and writes the same bytes again.
TEST(VolumeStockTest, BoundsAreTheSurfacesAndSurviveARoundTrip) {
  const SimTool flat = MillOrDie(1, 0, 0, 5);
  const SimTool ball = MillOrDie(1, 1, 0, 5);
  std::vector<std::pair<const char*, std::unique_ptr<VolumeStock>>> stocks;
  stocks.emplace_back("box", VolumeBox({{-0.3, 0.1, 0}, {4.2, 3, 2.1}}, 0.25));
  auto cut = VolumeBox({{0, 0, 0}, {4, 4, 3}}, 0.25);
  ASSERT_EQ(cut->Cut(flat, Tip(1, 2, 2), Tip(3, 2, 2), 0), SIM_OK);
  ASSERT_EQ(cut->Cut(ball, Tip(-1, 0.5, 2.4), Tip(5, 0.7, 1.1), 0), SIM_OK);
  stocks.emplace_back("cut", std::move(cut));
  auto tilted = VolumeBox({{0, 0, 0}, {4, 4, 3}}, 0.25);
  ASSERT_EQ(tilted->Cut(flat, {{4.5, 2, 2}, {0.6, 0, 0.8}}, {{4.5, 2.5, 2}, {0.6, 0, 0.8}}, 0), SIM_OK);
  stocks.emplace_back("tilted", std::move(tilted));
  std::unique_ptr<VolumeStock> turned;
  ASSERT_EQ(VolumeStock::FromMesh(SimMeshCylinderX(2, -3, 3, 64), 0.2, &turned), SIM_OK);
  SimTool insert;
  ASSERT_EQ(SimToolInsert({{0, 0}, {1, 0}, {1, 1}, {0, 1}}, 0.01, &insert), SIM_OK);
  ASSERT_EQ(turned->CutTurn(insert, {-1, 1.5}, {2, 1.5}, 360), SIM_OK);
  stocks.emplace_back("turned", std::move(turned));
  for (const auto& [name, stock] : stocks) {
    ASSERT_NE(stock, nullptr) << name;
    const SimBox bounds = stock->Bounds();
    const SimMesh surface = stock->Surface();
    const SimBox meshed = MeshPointBox(surface);
    for (int32_t k = 0; k < 3; ++k) {
      EXPECT_EQ(bounds.min[k], meshed.min[k]) << name << " axis " << k;
      EXPECT_EQ(bounds.max[k], meshed.max[k]) << name << " axis " << k;
    }
    std::string payload;
    stock->Write(&payload);
    std::unique_ptr<VolumeStock> read;
    ASSERT_EQ(VolumeStock::Read(payload, &read), SIM_OK) << name;
    const SimBox again = read->Bounds();
    for (int32_t k = 0; k < 3; ++k) {
      EXPECT_EQ(again.min[k], bounds.min[k]) << name;
      EXPECT_EQ(again.max[k], bounds.max[k]) << name;
    }
    EXPECT_EQ(read->Volume(), stock->Volume()) << name;
    const SimMesh readSurface = read->Surface();
    EXPECT_EQ(readSurface.vertices, surface.vertices) << name;
    EXPECT_EQ(readSurface.triangles, surface.triangles) << name;
    std::string written;
    read->Write(&written);
    EXPECT_EQ(written, payload) << name << ": the same bytes again";
  }
}

void ExpectSameBox(const SimBox& got, const SimBox& wanted, const std::string& what) {
  for (int32_t k = 0; k < 3; ++k) {
    EXPECT_EQ(got.min[k], wanted.min[k]) << what << " axis " << k;
    EXPECT_EQ(got.max[k], wanted.max[k]) << what << " axis " << k;
  }
}

// Bounds are found once and kept: each cut that moves a side of the stock
// gives the box of the new surface, a copy keeps the box of the stock it
// was made from, whatever is cut afterwards.
TEST(VolumeStockTest, BoundsFollowEveryCut) {
  auto stock = VolumeBox({{0, 0, 0}, {4, 4, 3}}, 0.25);
  ASSERT_NE(stock, nullptr);
  struct Case {
    const char* name;
    double radius;  // of a flat tool
    SimFrame from, to;
    int32_t axis;  // the side that moves: 0-2 its low side, 3-5 its high side
  };
  const std::vector<Case> cases = {
      {"high x side", 1, Tip(4.5, -2, -1), Tip(4.5, 6, -1), 3},
      {"low y side", 1, Tip(-2, -0.5, -1), Tip(6, -0.5, -1), 1},
      {"whole top", 5, Tip(2, 2, 2.5), Tip(2.5, 2, 2.5), 5},
  };
  for (const Case& c : cases) {
    const SimBox before = stock->Bounds();
    const std::unique_ptr<VolumeStock> copy = stock->Copy();
    ASSERT_EQ(stock->Cut(MillOrDie(c.radius, 0, 0, 5), c.from, c.to, 0), SIM_OK) << c.name;
    const SimBox after = stock->Bounds();
    ExpectSameBox(after, MeshPointBox(stock->Surface()), c.name);
    const double moved = c.axis < 3 ? after.min[c.axis] - before.min[c.axis] : before.max[c.axis - 3] - after.max[c.axis - 3];
    EXPECT_GT(moved, 0.1) << c.name;
    ExpectSameBox(copy->Bounds(), before, std::string(c.name) + ": the copy");
    ExpectSameBox(stock->Copy()->Bounds(), after, std::string(c.name) + ": a copy after the cut");
  }
}

// A larger tile over smaller ones read before it, then a smaller one inside
// it again: the tree is built as written from the root (the larger tile
// replaces the node the smaller ones made, which nothing may reach after).
TEST(VolumeStockTest, LargerTilesOverSmallerOnesRead) {
  const double voxel = 0.5;
  std::string payload;
  SimPutF64(&payload, voxel);
  const uint32_t inside = std::bit_cast<uint32_t>(static_cast<float>(-voxel));
  const std::vector<std::array<uint32_t, 4>> tiles = {{1, 0, 0, 0}, {2, 0, 0, 0}, {1, 8, 0, 0}};
  SimPutU64(&payload, tiles.size());
  for (const auto& tile : tiles) {
    for (const uint32_t field : tile) SimPutU32(&payload, field);
    SimPutU32(&payload, inside);
  }
  SimPutU64(&payload, 0);
  std::unique_ptr<VolumeStock> read;
  ASSERT_EQ(VolumeStock::Read(payload, &read), SIM_OK);
  std::string written;
  read->Write(&written);
  SimReader reader(written);
  EXPECT_EQ(reader.F64(), voxel);
  EXPECT_EQ(reader.U64(), 16u * 16 * 16) << "the larger tile made into leaf-sized tiles again";
}

// A value outside the band or not a number anywhere in a leaf refuses the
// stream, as a leaf off the leaf grid does.
TEST(VolumeStockTest, DamagedValuesAreRefused) {
  auto stock = VolumeBox({{0, 0, 0}, {2, 2, 2}}, 0.25);
  ASSERT_NE(stock, nullptr);
  std::string payload;
  stock->Write(&payload);
  const size_t lastValue = payload.size() - 4, firstOrigin = payload.size() - 2048 - 64 - 12;
  const float huge = 1e6f, notANumber = NAN;
  for (const auto& [name, at, value] : {std::tuple{"huge", lastValue, huge}, std::tuple{"nan", lastValue, notANumber}}) {
    std::string bad = payload;
    std::memcpy(bad.data() + at, &value, 4);
    std::unique_ptr<VolumeStock> none;
    EXPECT_EQ(VolumeStock::Read(bad, &none), SIM_BAD_STREAM) << name;
    EXPECT_EQ(none, nullptr) << name;
  }
  std::string offGrid = payload;
  offGrid[firstOrigin] = static_cast<char>(offGrid[firstOrigin] + 1);
  std::unique_ptr<VolumeStock> none;
  EXPECT_EQ(VolumeStock::Read(offGrid, &none), SIM_BAD_STREAM);
}

TEST(VolumeStockTest, SaveCutRestoreAndDamagedStreams) {
  auto stock = VolumeBox({{0, 0, 0}, {4, 4, 3}}, 0.5);
  ASSERT_NE(stock, nullptr);
  const SimTool flat = MillOrDie(1, 0, 0, 5);
  ASSERT_EQ(stock->Cut(flat, Tip(0, 2, 2), Tip(4, 2, 2), 0), SIM_OK);
  const double saved = stock->Volume();
  std::string payload;
  stock->Write(&payload);
  const std::string frame = SimStreamFrame(SimPayloadKind::VolumeStock, payload);
  ASSERT_EQ(stock->Cut(flat, Tip(2, 0, 1), Tip(2, 4, 1), 0), SIM_OK);
  ASSERT_LT(stock->Volume(), saved - 1);
  std::string read;
  ASSERT_EQ(SimStreamReadBytes(frame, SimPayloadKind::VolumeStock, &read, nullptr), SIM_OK);
  std::unique_ptr<VolumeStock> restored;
  ASSERT_EQ(VolumeStock::Read(read, &restored), SIM_OK);
  EXPECT_NEAR(restored->Volume(), saved, 1e-6 * saved);
  for (size_t n = 0; n < frame.size(); n += 7) {
    std::string part;
    ASSERT_EQ(SimStreamReadBytes(frame.substr(0, n), SimPayloadKind::VolumeStock, &part, nullptr), SIM_BAD_STREAM) << n;
  }
  for (size_t n = 0; n < payload.size(); n += 5) {
    std::unique_ptr<VolumeStock> none;
    ASSERT_EQ(VolumeStock::Read(payload.substr(0, n), &none), SIM_BAD_STREAM) << n;
  }
  std::string part;
  EXPECT_EQ(SimStreamReadBytes(frame, SimPayloadKind::GridStock, &part, nullptr), SIM_BAD_STREAM) << "another kind";
}

// The stream read with the spare, the stock read written again ("" when
// the stream is refused).
std::string ReadAndWriteAgain(std::string_view payload, VolumeStock* spare, std::unique_ptr<VolumeStock>* read) {
  SimSource source(payload);
  std::string again;
  if (VolumeStock::Read(&source, read, spare) == SIM_OK) (*read)->Write(&again);
  return again;
}

// A spare stock's leaves are refilled in place of new ones: the stock read
// is the one written whatever the spare held (more leaves, fewer, none), and
// a refused stream gives nothing.
TEST(VolumeStockTest, ReadRefillsASpareStock) {
  auto stock = VolumeBox({{0, 0, 0}, {4, 4, 3}}, 0.5);
  ASSERT_NE(stock, nullptr);
  const SimTool flat = MillOrDie(1, 0, 0, 5);
  ASSERT_EQ(stock->Cut(flat, Tip(0, 2, 2), Tip(4, 2, 2), 0), SIM_OK);
  std::string payload;
  stock->Write(&payload);
  const SimBox bounds = stock->Bounds();
  const std::vector<std::pair<const char*, SimBox>> spares = {
      {"more leaves", {{-2, -2, -2}, {6, 6, 5}}}, {"fewer leaves", {{0, 0, 0}, {1, 1, 1}}}};
  for (const auto& [name, box] : spares) {
    auto spare = VolumeBox(box, 0.5);
    ASSERT_NE(spare, nullptr) << name;
    (void)spare->Bounds();  // kept by the spare until its leaves go
    std::unique_ptr<VolumeStock> read;
    EXPECT_EQ(ReadAndWriteAgain(payload, spare.get(), &read), payload) << name;
    ASSERT_NE(read, nullptr) << name;
    EXPECT_EQ(read->ActiveVoxels(), stock->ActiveVoxels()) << name;
    const SimBox readBounds = read->Bounds();
    for (int32_t k = 0; k < 3; ++k) {
      EXPECT_EQ(readBounds.min[k], bounds.min[k]) << name << k;
      EXPECT_EQ(readBounds.max[k], bounds.max[k]) << name << k;
    }
    EXPECT_TRUE(spare->Empty()) << name << ": its leaves were taken";
    ExpectSameBox(spare->Bounds(), SimBox{{0, 0, 0}, {0, 0, 0}}, std::string(name) + ": the spare's box");
    // A tool reaching into the band only where the stock was cut touches both alike.
    EXPECT_EQ(read->Touches(flat, Tip(2, 2, 2.2), Tip(2, 2, 2.2), 0.01),
              stock->Touches(flat, Tip(2, 2, 2.2), Tip(2, 2, 2.2), 0.01)) << name;
  }
  auto spare = VolumeBox({{0, 0, 0}, {4, 4, 3}}, 0.5);
  SimSource cut(std::string_view(payload).substr(0, payload.size() - 100));
  std::unique_ptr<VolumeStock> none;
  EXPECT_EQ(VolumeStock::Read(&cut, &none, spare.get()), SIM_BAD_STREAM);
  EXPECT_EQ(none, nullptr);
}

// A payload's leaf records (origin, mask, values each) and what comes before
// them, and the payload made of them again.
struct LeafRecords {
  std::string before;  // voxel, tiles and their count
  std::vector<std::string> leaves;
};

LeafRecords SplitLeaves(const std::string& payload) {
  SimReader reader(payload);
  (void)reader.F64();
  const size_t leavesAt = 24 + static_cast<size_t>(reader.U64()) * 20, leafBytes = 12 + 64 + 2048;
  LeafRecords records{payload.substr(0, leavesAt - 8), {}};
  for (size_t at = leavesAt; at < payload.size(); at += leafBytes) records.leaves.push_back(payload.substr(at, leafBytes));
  return records;
}

std::string JoinLeaves(const LeafRecords& records) {
  std::string payload = records.before;
  SimPutU64(&payload, records.leaves.size());
  for (const std::string& leaf : records.leaves) payload += leaf;
  return payload;
}

// Leaves out of the tree's order, coming back to a node, or given twice (the
// later one kept) read as the same leaves read one at a time in the tree's
// order: the stock writes those bytes and has their bounds.
TEST(VolumeStockTest, LeavesInAnyOrderOrGivenTwiceReadAsInOrder) {
  auto stock = VolumeBox({{0, 0, 0}, {14, 14, 3}}, 0.1);
  ASSERT_NE(stock, nullptr);
  std::string payload;
  stock->Write(&payload);
  const LeafRecords inOrder = SplitLeaves(payload);
  ASSERT_GT(inOrder.leaves.size(), 1000u);
  // A leaf's values halved: still within the band, a surface a little moved.
  const size_t changed = inOrder.leaves.size() / 2;
  std::string halved = inOrder.leaves[changed];
  for (size_t at = 12 + 64; at < halved.size(); at += 4) {
    float value = 0;
    std::memcpy(&value, halved.data() + at, 4);
    value /= 2;
    std::memcpy(halved.data() + at, &value, 4);
  }
  LeafRecords withHalved = inOrder;
  withHalved.leaves[changed] = halved;
  LeafRecords reversed = inOrder, comingBack{inOrder.before, {}}, twiceInARun = inOrder, twiceAtTheEnd = inOrder;
  std::reverse(reversed.leaves.begin(), reversed.leaves.end());
  for (size_t parity : {0, 1})  // every other leaf, then the others: each node twice
    for (size_t n = parity; n < inOrder.leaves.size(); n += 2) comingBack.leaves.push_back(inOrder.leaves[n]);
  twiceInARun.leaves.insert(twiceInARun.leaves.begin() + static_cast<std::ptrdiff_t>(changed) + 1, halved);
  twiceAtTheEnd.leaves.push_back(halved);
  for (const auto& [name, records, expected] :
       std::vector<std::tuple<const char*, LeafRecords, std::string>>{{"reversed", reversed, payload},
                                                                     {"coming back", comingBack, payload},
                                                                     {"twice in a run", twiceInARun, JoinLeaves(withHalved)},
                                                                     {"twice at the end", twiceAtTheEnd, JoinLeaves(withHalved)}}) {
    std::unique_ptr<VolumeStock> read, inTreeOrder;
    ASSERT_EQ(VolumeStock::Read(expected, &inTreeOrder), SIM_OK) << name;
    auto spare = VolumeBox({{0, 0, 0}, {4, 4, 4}}, 0.1);
    EXPECT_EQ(ReadAndWriteAgain(JoinLeaves(records), spare.get(), &read), expected) << name;
    ASSERT_NE(read, nullptr) << name;
    ExpectSameBox(read->Bounds(), inTreeOrder->Bounds(), name);
  }
}

// Leaves are read a batch at a time, straight into the leaves and checked on
// several threads: a stock of many batches reads back as written whether the
// spare's leaves last or run out within a batch, and damage in a later batch
// (a value beyond the band, a leaf off the leaf grid, a stream cut short)
// refuses the stream.
TEST(VolumeStockTest, StocksOfManyLeavesReadInBatches) {
  auto stock = VolumeBox({{0, 0, 0}, {12, 12, 12}}, 0.1);
  ASSERT_NE(stock, nullptr);
  std::string payload;
  stock->Write(&payload);
  SimReader reader(payload);
  (void)reader.F64();
  const size_t leavesAt = 24 + static_cast<size_t>(reader.U64()) * 20, leafBytes = 12 + 64 + 2048;
  const size_t leaves = (payload.size() - leavesAt) / leafBytes;
  ASSERT_GT(leaves, 1200u) << "three batches at least";
  for (const auto& [name, box] : std::vector<std::pair<const char*, SimBox>>{
           {"no spare", {{0, 0, 0}, {0, 0, 0}}}, {"more leaves", {{0, 0, 0}, {13, 13, 13}}},
           {"fewer leaves", {{0, 0, 0}, {8, 8, 8}}}}) {
    auto spare = box.max[0] > 0 ? VolumeBox(box, 0.1) : nullptr;
    std::unique_ptr<VolumeStock> read;
    EXPECT_EQ(ReadAndWriteAgain(payload, spare.get(), &read), payload) << name;
  }
  const size_t later = leavesAt + (leaves - 700) * leafBytes;
  const float huge = 1e6f;
  std::string beyond = payload, offGrid = payload;
  std::memcpy(beyond.data() + later + 12 + 64 + 4 * 100, &huge, 4);
  offGrid[later] = static_cast<char>(offGrid[later] + 1);
  for (const auto& [name, bad] : {std::pair{"beyond the band", beyond}, std::pair{"off the leaf grid", offGrid},
                                  std::pair{"cut short", payload.substr(0, later + 1000)}}) {
    auto spare = VolumeBox({{0, 0, 0}, {4, 4, 4}}, 0.1);
    SimSource source(bad);
    std::unique_ptr<VolumeStock> none;
    EXPECT_EQ(VolumeStock::Read(&source, &none, spare.get()), SIM_BAD_STREAM) << name;
    EXPECT_EQ(none, nullptr) << name;
  }
  // A file that ends within a later batch though its frame claims the whole
  // stream: that batch's read comes up short on whichever thread reads it,
  // and refuses the stream all the same. The whole file reads back.
  for (const auto& [name, length] : {std::pair{"file cut short", later + 1000}, std::pair{"whole file", payload.size()}}) {
    FILE* file = std::tmpfile();
    ASSERT_NE(file, nullptr) << name;
    ASSERT_EQ(std::fwrite(payload.data(), 1, length, file), length) << name;
    std::rewind(file);
    SimSource source(file, payload.size());
    std::unique_ptr<VolumeStock> read;
    const int32_t status = VolumeStock::Read(&source, &read, nullptr);
    std::fclose(file);
    EXPECT_EQ(status, length == payload.size() ? SIM_OK : SIM_BAD_STREAM) << name;
    EXPECT_EQ(read != nullptr, length == payload.size()) << name;
  }
}

}  // namespace
