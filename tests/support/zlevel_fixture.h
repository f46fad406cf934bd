// Test helpers for the Z-level slicing: parts made in code (a hemisphere on
// a plate, a square pocket in a block, a square boss on a plate, a pyramid)
// and a context with a projector over such a part.
#pragma once

#include <cstdint>
#include <vector>

#include "array.h"
#include "mtool_fixture.h"
#include "proj.h"
#include "proj_fixture.h"
#include "tpos_fixture.h"

// The upper half of a sphere of the radius about the origin (slices round
// Z, stacks from the equator up) on a plate [-plate, plate]^2 at z = 0.
std::vector<std::vector<Triangle>> HemisphereOnPlate(double radius, int32_t slices, int32_t stacks, double plate);
// A block of top z = height over [-outer, outer]^2 with the square pocket
// [-half, half]^2 down to z = 0: floor, four vertical walls, top ring.
std::vector<Triangle> PocketTriangles(double half, double outer, double height);
// A square boss [-half, half]^2 of the height standing on a plate
// [-outer, outer]^2 at z = 0: plate ring, four vertical walls, top.
std::vector<Triangle> BossTriangles(double half, double outer, double height);
// A pyramid with the square base [-half, half]^2 at z = 0 and its apex at
// (0, 0, height).
std::vector<Triangle> PyramidTriangles(double half, double height);

// A part, a three-axis context over it with the tool (both tolerances tol)
// and a projector writing into an array of positions, owned for the length
// of a test.
class ScanRig {
 public:
  ScanRig(const std::vector<std::vector<Triangle>>& meshes, const MillSpec& spec, double tol = 0.01);
  // Over a part it takes over, such as one read from a file.
  ScanRig(GEOM_t* part, const MillSpec& spec, double tol = 0.01);
  MACHCTX_t* Context() const { return context_.get(); }
  ARRAY_t* Positions() const { return positions_.get(); }
  PROJECTOR_t* Projector() const { return projector_.get(); }

 private:
  ProjPart part_;
  MachCtxPtr context_;
  ArrayPtr positions_;
  ProjectorPtr projector_;
};
