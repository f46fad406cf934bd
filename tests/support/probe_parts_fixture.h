// Test helpers for the probes of links and leads: small parts made in code
// besides PlaneTriangles at slope 1 (a 45-degree plane), VGrooveTriangles
// and LStepTriangles of the other helpers; each a list of triangles.
#pragma once

#include <vector>

#include "tpos_fixture.h"

// A block [-outer, outer]^2 from z = 0 up to height with the square through
// hole [-half, half]^2: top ring, outer walls and the hole's walls.
std::vector<Triangle> BlockWithHoleTriangles(double half, double outer, double height);
// Two blocks of the height over [-outer, -gap / 2] x [-depth, depth] and
// [gap / 2, outer] x [-depth, depth]: top and walls of each.
std::vector<Triangle> TwoBlocksTriangles(double gap, double outer, double depth, double height);
