/*
 * Finds tool contact by dense sampling. A tool becomes a SurfaceProfile, a function from the
 * distance rho off the axis to the height of its underside above the tip, which returns false
 * where there is no surface. ToolProfile builds it from cutter and shank, and ToolReach and
 * ToolBreakRadii tell the samplers how far out to look and where the shape changes.
 * BruteDropOnSegment and ToolSurfaceMinimumGap sample coarsely, then refine around the best
 * samples. The random makers draw from the caller's generator, so its state decides their results.
 */
#include "tpos_fixture.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cfloat>
#include <cmath>

#include "mtoolquery.h"
#include "tposshape.h"

namespace {

constexpr double kPi = 3.141592653589793;

double CutterRadius(const MILLTOOL_t& tool) { return TPosIsTapered(tool.type) ? tool.fluteTopRadius : tool.radius; }

bool ShankIsWider(const MILLTOOL_t& tool) { return MToolIsShankWithinCutter(&tool) == 0; }

// The tip shape of a tapered tool, inside the circle where the cone starts.
SurfaceProfile TaperedTipProfile(const MILLTOOL_t& tool) {
  switch (tool.type) {
    case MILL_TAPER_BALL: return BallProfile(tool.cornerOuterRadius);
    case MILL_TAPER_BULL: return CornerProfile(tool.cornerOuterRadius, tool.cornerRadius);
    case MILL_TAPER_POINT: return FlatProfile(0);
    default: return FlatProfile(tool.cornerOuterRadius);
  }
}

SurfaceProfile CutterProfile(const MILLTOOL_t& tool) {
  switch (tool.type) {
    case MILL_FLAT: return FlatProfile(tool.radius);
    case MILL_BALL: return BallProfile(tool.radius);
    case MILL_BULL: return CornerProfile(tool.radius, tool.cornerRadius);
    case MILL_RESERVED: {
      // A sphere cap out to the radius, its rim at the record's lift.
      const SurfaceProfile sphere = BallProfile(tool.cornerRadius);
      const double radius = tool.radius;
      // With a sphere of 5 and a radius of 3, the rim at rho = 3 stands 5 - sqrt(25 - 9) = 1 above
      // the tip.
      return [sphere, radius](double rho, double* height) { return rho <= radius && sphere(rho, height); };
    }
    default: break;
  }
  if (!TPosIsTapered(tool.type)) return [](double, double*) { return false; };
  const SurfaceProfile tipShape = TaperedTipProfile(tool);
  const SurfaceProfile cone =
      ConeProfile(tool.taperBaseRadius, tool.fluteTopRadius, tool.cornerTopHeight, tool.taperHeight);
  const double base = tool.taperBaseRadius;
  return [tipShape, cone, base](double rho, double* height) {
    return rho <= base ? tipShape(rho, height) : cone(rho, height);
  };
}

// A triangle prepared for plan containment and heights.
struct PlanTriangle {
  POINT3_t a;
  // Edge vectors from a in plan, and their cross product, which is twice the signed plan area.
  double e1x, e1y, e2x, e2y, det;
  double zA, dz1, dz2;
};

// Returns false for a triangle that is vertical or a sliver in plan, where HeightOver would divide
// by almost zero.
bool Prepare(const Triangle& t, PlanTriangle* out) {
  out->a = t[0];
  out->e1x = t[1].x - t[0].x, out->e1y = t[1].y - t[0].y;
  out->e2x = t[2].x - t[0].x, out->e2y = t[2].y - t[0].y;
  out->det = out->e1x * out->e2y - out->e1y * out->e2x;
  out->zA = t[0].z, out->dz1 = t[1].z - t[0].z, out->dz2 = t[2].z - t[0].z;
  const double scale = std::fabs(out->e1x) + std::fabs(out->e1y) + std::fabs(out->e2x) + std::fabs(out->e2y);
  return std::fabs(out->det) > 1e-12 * scale * scale;
}

// The triangle's height over (x, y) when its plan holds the point.
bool HeightOver(const PlanTriangle& t, double x, double y, double* z) {
  // Solves p = u * e1 + v * e2 by Cramer's rule. With e1 = (2, 0), e2 = (0, 2) and p = (1, 0.5),
  // det is 4, u is 0.5 and v is 0.25. Points on an edge count as inside, and either winding works
  // because the sign of det cancels.
  const double px = x - t.a.x, py = y - t.a.y;
  const double u = (px * t.e2y - py * t.e2x) / t.det;
  const double v = (t.e1x * py - t.e1y * px) / t.det;
  if (u < 0 || v < 0 || u + v > 1) return false;
  *z = t.zA + u * t.dz1 + v * t.dz2;
  return true;
}

struct GapSample {
  double gap;
  double rho;
  double phi;
};

}  // namespace

void MillFree::operator()(MILLTOOL_t* tool) const { MToolFree(&tool); }

MillPtr MakeMill(const MillSpec& spec) {
  MILLTOOL_t* tool = nullptr;
  EXPECT_EQ(CreateMill(spec, &tool), 0);
  return MillPtr(tool);
}

// Sets the height even when it returns false, so callers have to test the result first.
SurfaceProfile FlatProfile(double radius) {
  return [radius](double rho, double* height) {
    *height = 0;
    return rho <= radius;
  };
}

// Lower half of a sphere resting on the tip: radius 5 at rho 3 gives 5 - sqrt(25 - 9) = 1.
SurfaceProfile BallProfile(double radius) {
  return [radius](double rho, double* height) {
    if (rho > radius) return false;
    *height = radius - std::sqrt(std::fmax(radius * radius - rho * rho, 0.0));
    return true;
  };
}

// Flat out to radius - cornerRadius, then a quarter circle that reaches cornerRadius at the rim.
// Radius 10 with corner 5 at rho 8: out = 8 - 5 = 3, height 5 - sqrt(25 - 9) = 1.
SurfaceProfile CornerProfile(double radius, double cornerRadius) {
  return [radius, cornerRadius](double rho, double* height) {
    if (rho > radius) return false;
    const double out = std::fmax(rho - (radius - cornerRadius), 0.0);
    *height = cornerRadius - std::sqrt(std::fmax(cornerRadius * cornerRadius - out * out, 0.0));
    return true;
  };
}

// A straight line between the two radii and nothing outside them. From radius 2 to 4, bottom
// height 1 and cone height 6, rho 3 gives 1 + 1 * 6 / 2 = 4. The radii must differ, or the slope
// divides by zero.
SurfaceProfile ConeProfile(double bottomRadius, double topRadius, double bottomHeight, double coneHeight) {
  return [=](double rho, double* height) {
    if (rho < bottomRadius || rho > topRadius) return false;
    *height = bottomHeight + (rho - bottomRadius) * coneHeight / (topRadius - bottomRadius);
    return true;
  };
}

// Lays the shank's flat underside at shoulder height over the cutter and takes the lower of the
// two, since that one touches first. A flat cutter of radius 3 under a shank of diameter 10 with
// shoulder 20 gives 0 at rho 2, 20 at rho 4 and no surface at rho 6.
SurfaceProfile ToolProfile(const MILLTOOL_t& tool) {
  const SurfaceProfile cutter = CutterProfile(tool);
  if (!ShankIsWider(tool)) return cutter;
  const double shankRadius = tool.shankDiameter / 2, shoulder = tool.shoulderLength;
  return [cutter, shankRadius, shoulder](double rho, double* height) {
    double cutterHeight = 0;
    const bool onCutter = cutter(rho, &cutterHeight);
    if (rho > shankRadius) {
      *height = cutterHeight;
      return onCutter;
    }
    *height = onCutter ? std::fmin(cutterHeight, shoulder) : shoulder;
    return true;
  };
}

double ToolReach(const MILLTOOL_t& tool) {
  const double cutter = CutterRadius(tool);
  return ShankIsWider(tool) ? std::fmax(cutter, tool.shankDiameter / 2) : cutter;
}

// Radii where the profile bends or jumps, such as the edge of the cutter under a wider shank. An
// even grid could step over them, so SurfaceSamplesGap samples them as well. Values may repeat.
std::vector<double> ToolBreakRadii(const MILLTOOL_t& tool) {
  std::vector<double> radii{0, CutterRadius(tool), ToolReach(tool)};
  if (tool.type == MILL_BULL) radii.push_back(tool.radius - tool.cornerRadius);
  if (TPosIsTapered(tool.type)) {
    radii.push_back(tool.taperBaseRadius);
    if (tool.type == MILL_TAPER_BULL) radii.push_back(tool.cornerOuterRadius - tool.cornerRadius);
  }
  std::sort(radii.begin(), radii.end());
  return radii;
}

// Finds the highest tip Z at query's XY where the tool touches the segment. A point at p.z under
// profile height h holds the tip at p.z - h, and the highest such value is the one that stops a
// falling tool. With no sample in reach it returns -DBL_MAX and sets found to 0.
double BruteDropOnSegment(const SurfaceProfile& profile, double reach, const POINT3_t& query, const POINT3_t& a,
                          const POINT3_t& b, int32_t* found) {
  const auto tipAt = [&](double s, double* tipZ) {
    const POINT3_t p{a.x + s * (b.x - a.x), a.y + s * (b.y - a.y), a.z + s * (b.z - a.z)};
    const double rho = std::hypot(p.x - query.x, p.y - query.y);
    double height = 0;
    if (rho > reach || !profile(rho, &height)) return false;
    *tipZ = p.z - height;
    return true;
  };
  constexpr int32_t kCoarse = 4000;
  std::vector<std::pair<double, double>> samples;  // (tip z, s)
  for (int32_t i = 0; i <= kCoarse; ++i) {
    const double s = static_cast<double>(i) / kCoarse;
    double z = 0;
    if (tipAt(s, &z)) samples.emplace_back(z, s);
  }
  *found = samples.empty() ? 0 : 1;
  if (samples.empty()) return -DBL_MAX;
  // Highest first; several seeds are refined because the top sample need not lie next to the true
  // maximum.
  std::sort(samples.begin(), samples.end(), [](const auto& l, const auto& r) { return l.first > r.first; });
  double best = samples.front().first;
  const size_t seeds = std::min<size_t>(samples.size(), 6);
  for (size_t seed = 0; seed < seeds; ++seed) {
    double centre = samples[seed].second, window = 1.0 / kCoarse;
    for (int32_t level = 0; level < 6; ++level) {
      double levelBest = -DBL_MAX, levelS = centre;
      for (int32_t j = -50; j <= 50; ++j) {
        const double s = std::clamp(centre + window * j / 50, 0.0, 1.0);
        double z = 0;
        if (tipAt(s, &z) && z > levelBest) levelBest = z, levelS = s;
      }
      if (levelBest > best) best = levelBest;
      centre = levelS;
      // By the sixth level the half-width is 0.05^5 / 4000, about 8e-11 of the segment.
      window *= 0.05;
    }
  }
  return best;
}

namespace {

// The gaps at dense samples of the tool surface: a polar grid refined around
// the lowest samples.
double SurfaceSamplesGap(const SurfaceProfile& profile, double reach, const std::vector<double>& breaks,
                         const POINT3_t& tip, const std::vector<PlanTriangle>& plan, int32_t* found) {
  // The gap at one surface sample; false when no triangle lies under it.
  const auto gapAt = [&](double rho, double phi, double* gap) {
    rho = std::clamp(rho, 0.0, reach);
    double height = 0;
    if (!profile(rho, &height)) return false;
    const double x = tip.x + rho * std::cos(phi), y = tip.y + rho * std::sin(phi), z = tip.z + height;
    bool over = false;
    for (const PlanTriangle& t : plan) {
      double below = 0;
      if (!HeightOver(t, x, y, &below)) continue;
      const double g = z - below;
      // Where triangles overlap in plan the smallest gap wins, that is, the highest surface; a
      // negative gap means the tool has gone into the part.
      if (!over || g < *gap) *gap = g;
      over = true;
    }
    return over;
  };
  constexpr int32_t kRadii = 48, kAngles = 96, kSeeds = 12, kLevels = 14, kLocal = 4;
  std::vector<double> radii = breaks;
  for (int32_t i = 0; i <= kRadii; ++i) radii.push_back(reach * i / kRadii);
  std::vector<GapSample> samples;
  for (double rho : radii) {
    for (int32_t j = 0; j < kAngles; ++j) {
      const double phi = 2 * kPi * j / kAngles;
      double gap = 0;
      if (gapAt(rho, phi, &gap)) samples.push_back(GapSample{gap, rho, phi});
    }
  }
  if (samples.empty()) return DBL_MAX;
  *found = 1;
  std::sort(samples.begin(), samples.end(), [](const GapSample& l, const GapSample& r) { return l.gap < r.gap; });
  double lowest = samples.front().gap;
  const size_t seeds = std::min<size_t>(samples.size(), kSeeds);
  for (size_t seed = 0; seed < seeds; ++seed) {
    GapSample centre = samples[seed];
    // Starts one grid step wide to either side, so the search covers the space up to the
    // neighbouring samples.
    double rhoWindow = reach / kRadii, phiWindow = 2 * kPi / kAngles;
    for (int32_t level = 0; level < kLevels; ++level) {
      GapSample levelBest = centre;
      for (int32_t i = -kLocal; i <= kLocal; ++i) {
        for (int32_t j = -kLocal; j <= kLocal; ++j) {
          const double rho = std::clamp(centre.rho + rhoWindow * i / kLocal, 0.0, reach);
          const double phi = centre.phi + phiWindow * j / kLocal;
          double gap = 0;
          if (gapAt(rho, phi, &gap) && gap < levelBest.gap) levelBest = GapSample{gap, rho, phi};
        }
      }
      lowest = std::fmin(lowest, levelBest.gap);
      centre = levelBest;
      rhoWindow *= 0.3, phiWindow *= 0.3;
    }
  }
  return lowest;
}

// The gaps at dense samples of each triangle within the tool's reach (which
// finds steep and sliver triangles that few surface samples lie over): a
// barycentric grid refined around its lowest samples.
double PartSamplesGap(const SurfaceProfile& profile, double reach, const POINT3_t& tip,
                      const std::vector<Triangle>& triangles, int32_t* found) {
  double lowest = DBL_MAX;
  for (const Triangle& t : triangles) {
    const auto gapAt = [&](double u, double v, double* gap) {
      if (u < 0 || v < 0 || u + v > 1) return false;
      const POINT3_t p{t[0].x + u * (t[1].x - t[0].x) + v * (t[2].x - t[0].x),
                       t[0].y + u * (t[1].y - t[0].y) + v * (t[2].y - t[0].y),
                       t[0].z + u * (t[1].z - t[0].z) + v * (t[2].z - t[0].z)};
      const double rho = std::hypot(p.x - tip.x, p.y - tip.y);
      double height = 0;
      if (rho > reach || !profile(rho, &height)) return false;
      *gap = tip.z + height - p.z;
      return true;
    };
    constexpr int32_t kSteps = 40, kSeeds = 4, kLevels = 14, kLocal = 4;
    std::vector<std::array<double, 3>> samples;  // gap, u, v
    // Keeping i + j within 40 keeps the grid inside the triangle: 41 * 42 / 2 = 861 samples.
    for (int32_t i = 0; i <= kSteps; ++i) {
      for (int32_t j = 0; i + j <= kSteps; ++j) {
        const double u = static_cast<double>(i) / kSteps, v = static_cast<double>(j) / kSteps;
        double gap = 0;
        if (gapAt(u, v, &gap)) samples.push_back({gap, u, v});
      }
    }
    if (samples.empty()) continue;
    *found = 1;
    std::sort(samples.begin(), samples.end());
    const size_t seeds = std::min<size_t>(samples.size(), kSeeds);
    for (size_t seed = 0; seed < seeds; ++seed) {
      std::array<double, 3> centre = samples[seed];
      double window = 1.0 / kSteps;
      for (int32_t level = 0; level < kLevels; ++level) {
        std::array<double, 3> levelBest = centre;
        for (int32_t i = -kLocal; i <= kLocal; ++i) {
          for (int32_t j = -kLocal; j <= kLocal; ++j) {
            const double u = std::clamp(centre[1] + window * i / kLocal, 0.0, 1.0);
            const double v = std::clamp(centre[2] + window * j / kLocal, 0.0, 1.0 - u);
            double gap = 0;
            if (gapAt(u, v, &gap) && gap < levelBest[0]) levelBest = {gap, u, v};
          }
        }
        lowest = std::fmin(lowest, levelBest[0]);
        centre = levelBest;
        window *= 0.3;
      }
    }
  }
  return lowest;
}

}  // namespace

// Takes the smaller result of two samplings that complement each other: from the tool surface down
// to the triangles, and from the triangles up to the tool. found is cleared here because the
// samplers set it to 1 but do not clear it. When neither meets anything the result is DBL_MAX with
// found 0.
double ToolSurfaceMinimumGap(const MILLTOOL_t& tool, const POINT3_t& tip, const std::vector<Triangle>& triangles,
                             int32_t* found) {
  std::vector<PlanTriangle> plan;
  for (const Triangle& t : triangles) {
    PlanTriangle prepared{};
    // Triangles that fail here, such as vertical walls, are still sampled by PartSamplesGap, which
    // takes the full list.
    if (Prepare(t, &prepared)) plan.push_back(prepared);
  }
  const SurfaceProfile profile = ToolProfile(tool);
  const double reach = ToolReach(tool);
  *found = 0;
  const double onSurface = SurfaceSamplesGap(profile, reach, ToolBreakRadii(tool), tip, plan, found);
  const double onPart = PartSamplesGap(profile, reach, tip, triangles, found);
  return std::fmin(onSurface, onPart);
}

// Returns a tool that the caller frees with MToolFree, or null when CreateMill fails. The same
// generator state and arguments give the same tool.
MILLTOOL_t* RandomDropTool(std::mt19937& random, int32_t type, bool wideShank) {
  const auto draw = [&](double low, double high) { return std::uniform_real_distribution<double>(low, high)(random); };
  const double radius = draw(1.5, 5), flute = draw(6, 20), taper = draw(5, 35);
  MillSpec spec{type, 2 * radius, 0, flute, flute + 30, 0, flute};
  switch (type) {
    case MILL_BALL: spec.cornerRadius = radius; break;
    case MILL_BULL: spec.cornerRadius = draw(0.2, radius - 0.2); break;
    // The sphere is at least 1.05 times the radius, which keeps the square root for the lift below
    // real.
    case MILL_RESERVED: spec.cornerRadius = radius * draw(1.05, 3); break;
    case MILL_TAPER_FLAT_INPUT:
    case MILL_TAPER_TIP: spec = MillSpec{MILL_TAPER_TIP, draw(1, 4), 0, flute, flute + 30, taper, flute}; break;
    case MILL_TAPER_BALL: spec = MillSpec{type, 0, draw(0.5, 3), flute, flute + 30, taper, flute}; break;
    case MILL_TAPER_BULL: spec = MillSpec{type, draw(1, 4), draw(0.3, 2), flute, flute + 30, taper, flute}; break;
    case MILL_TAPER_POINT: spec = MillSpec{type, 0, 0, flute, flute + 30, taper, flute}; break;
    default: break;
  }
  MILLTOOL_t* tool = nullptr;
  if (CreateMill(spec, &tool) != 0) return nullptr;
  if (wideShank) {
    // Needs the first tool: a tapered mill's cutter radius is read from the created record, so the
    // spec is completed and the tool built again.
    spec.shankDiameter = 2 * (CutterRadius(*tool) + draw(1, 4));
    spec.shoulderLength = flute + draw(0, 6);
    MToolFree(&tool);
    if (CreateMill(spec, &tool) != 0) return nullptr;
  }
  if (type == MILL_TAPER_FLAT_INPUT) tool->type = MILL_TAPER_FLAT_INPUT;
  if (type == MILL_RESERVED) {
    const double sphere = tool->cornerRadius;
    tool->cornerTopHeight = sphere - std::sqrt(sphere * sphere - tool->radius * tool->radius);
  }
  return tool;
}

// Heights are drawn before the triangles are made, so triangles that meet at a corner agree on it.
// Two cells give 3 * 3 = 9 heights, and corner (1, 2) reads z[1 * 3 + 2] = z[5].
std::vector<Triangle> RandomTerrain(std::mt19937& random, int32_t cells, double side, double amplitude) {
  std::uniform_real_distribution<double> height(0, amplitude);
  std::vector<double> z((cells + 1) * (cells + 1));
  for (double& value : z) value = height(random);
  return GridTriangles(cells, [&](int32_t i, int32_t j) {
    return POINT3_t{i * side, j * side, z[i * (cells + 1) + j]};
  });
}

// Cuts each cell along the diagonal (i, j) to (i + 1, j + 1). corner is called six times per cell,
// so it must give the same point for the same indices. Triangles run counter-clockwise from above
// when i goes along x and j along y.
std::vector<Triangle> GridTriangles(int32_t cells, const std::function<POINT3_t(int32_t i, int32_t j)>& corner) {
  std::vector<Triangle> triangles;
  for (int32_t i = 0; i < cells; ++i) {
    for (int32_t j = 0; j < cells; ++j) {
      triangles.push_back(Triangle{corner(i, j), corner(i + 1, j), corner(i + 1, j + 1)});
      triangles.push_back(Triangle{corner(i, j), corner(i + 1, j + 1), corner(i, j + 1)});
    }
  }
  return triangles;
}

POINT3_t RandomUnitVector(std::mt19937& random) {
  // Three normal draws give directions spread evenly over the sphere; a vector too short to scale
  // falls back to Z.
  std::normal_distribution<double> normal(0, 1);
  POINT3_t v{normal(random), normal(random), normal(random)};
  const double length = MathLength(v);
  return length > 1e-9 ? MathScale(v, 1 / length) : POINT3_t{0, 0, 1};
}
