// Test helpers for the drop-cutter's shape tests: the lower surface of a mill
// as a height over the plan radius from its axis, brute-force drops of a
// surface of revolution onto points along a segment, and a dense sampler of
// the tool surface against a set of triangles.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <random>
#include <vector>

#include "mathutil.h"
#include "mtool.h"
#include "mtool_fixture.h"

// A mill owned for the length of a test, movable (unlike MillHolder).
struct MillFree {
  void operator()(MILLTOOL_t* tool) const;
};
using MillPtr = std::unique_ptr<MILLTOOL_t, MillFree>;
// CreateMill as a MillPtr (null, and a test failure, when creation fails).
MillPtr MakeMill(const MillSpec& spec);

// The height above the tip of a tool surface at a plan radius from the axis;
// false where the surface does not reach.
using SurfaceProfile = std::function<bool(double planRadius, double* height)>;

SurfaceProfile FlatProfile(double radius);
SurfaceProfile BallProfile(double radius);
// A flat bottom of radius - cornerRadius and the quarter torus of the corner.
SurfaceProfile CornerProfile(double radius, double cornerRadius);
// A cone side from bottomRadius at bottomHeight to topRadius coneHeight higher.
SurfaceProfile ConeProfile(double bottomRadius, double topRadius, double bottomHeight, double coneHeight);
// The whole tool's lowest surface: the cutter by type (types 1 to 7, 13, 14;
// type 4 a sphere of cornerRadius out to radius with its outer part at
// cornerTopHeight) and the disc of a shank wider than the cutter at
// shoulderLength.
SurfaceProfile ToolProfile(const MILLTOOL_t& tool);
// The plan radius up to which ToolProfile reaches, and the radii where its pieces meet.
double ToolReach(const MILLTOOL_t& tool);
std::vector<double> ToolBreakRadii(const MILLTOOL_t& tool);

// The highest tip over the segment's points: max of p.z - height(|p - q|
// in plan) by dense sampling refined around the best samples. found 0 (and
// the most negative double) when no point is within reach.
double BruteDropOnSegment(const SurfaceProfile& profile, double reach, const POINT3_t& query, const POINT3_t& a,
                          const POINT3_t& b, int32_t* found);

using Triangle = std::array<POINT3_t, 3>;

// The smallest vertical gap between the tool surface placed at the tip and
// the triangles below it: over dense samples of the surface (polar grid,
// refined around the lowest ones), sample z - the height of each triangle
// whose plan holds the sample; and, for steep and sliver triangles that few
// surface samples lie over, over dense samples of each triangle within the
// tool's reach, the surface's z there - the sample's z. found 0 when no
// sample lies over a triangle.
double ToolSurfaceMinimumGap(const MILLTOOL_t& tool, const POINT3_t& tip, const std::vector<Triangle>& triangles,
                             int32_t* found);

// A seeded random mill of the type (1 to 7, 13, 14) made by MToolCreate
// (CreateMill); with wideShank its shank is wider than the cutter and may
// start above the flutes. Type 5 is a created 14 with its type set (the
// creator stores 5 as 14); type 4 gets a sphere wider than its radius and its
// lift set to the sphere's height at the radius, which no builder derives, so
// that sphere and outer part form one tool. Null when creation fails.
MILLTOOL_t* RandomDropTool(std::mt19937& random, int32_t type, bool wideShank);

// A terrain of cells x cells squares of the side over the origin, two
// triangles each, with corner heights drawn from [0, amplitude].
std::vector<Triangle> RandomTerrain(std::mt19937& random, int32_t cells, double side, double amplitude);
// cells x cells quads of two triangles each, corner(i, j) for 0 <= i, j <= cells.
std::vector<Triangle> GridTriangles(int32_t cells, const std::function<POINT3_t(int32_t i, int32_t j)>& corner);
// A unit vector drawn uniformly from the sphere.
POINT3_t RandomUnitVector(std::mt19937& random);
