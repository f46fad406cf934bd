/*
 * Builds triangle meshes of simple shapes from quads, and sets up all that a slicing test needs
 * around such a part. A ScanRig joins the meshes into a part, then creates the context with the
 * tool, the position array and last the projector, which needs both. Failed creations are reported
 * as gtest expectations.
 */
#include "zlevel_fixture.h"

#include <gtest/gtest.h>

#include "dropsurface_fixture.h"
#include "tpos.h"

namespace {

// Splits the quad along the diagonal from a to c. The corners must follow each other round the
// edge, and both triangles keep their winding.
void Quad(std::vector<Triangle>* out, const POINT3_t& a, const POINT3_t& b, const POINT3_t& c, const POINT3_t& d) {
  out->push_back({a, b, c});
  out->push_back({a, c, d});
}

// The ring between the squares of half sides inner and outer at height z.
void SquareRing(std::vector<Triangle>* out, double inner, double outer, double z) {
  const double h = inner, o = outer;
  // Each trapezoid runs counterclockwise seen from above, so with outer greater than inner the
  // normals point up.
  Quad(out, {-o, -o, z}, {o, -o, z}, {h, -h, z}, {-h, -h, z});
  Quad(out, {o, -o, z}, {o, o, z}, {h, h, z}, {h, -h, z});
  Quad(out, {o, o, z}, {-o, o, z}, {-h, h, z}, {h, h, z});
  Quad(out, {-o, o, z}, {-o, -o, z}, {-h, -h, z}, {-h, h, z});
}

// The four vertical walls of the square [-half, half]^2 from z0 to z1.
void SquareWalls(std::vector<Triangle>* out, double half, double z0, double z1) {
  const double h = half;
  Quad(out, {-h, -h, z0}, {-h, -h, z1}, {h, -h, z1}, {h, -h, z0});
  Quad(out, {h, -h, z0}, {h, -h, z1}, {h, h, z1}, {h, h, z0});
  Quad(out, {h, h, z0}, {h, h, z1}, {-h, h, z1}, {-h, h, z0});
  Quad(out, {-h, h, z0}, {-h, h, z1}, {-h, -h, z1}, {-h, -h, z0});
}

}  // namespace

std::vector<std::vector<Triangle>> HemisphereOnPlate(double radius, int32_t slices, int32_t stacks, double plate) {
  return {FlatTriangles(16, plate, 0), HemisphereTriangles(radius, slices, stacks)};
}

std::vector<Triangle> PocketTriangles(double half, double outer, double height) {
  std::vector<Triangle> triangles;
  Quad(&triangles, {-half, -half, 0}, {half, -half, 0}, {half, half, 0}, {-half, half, 0});
  SquareWalls(&triangles, half, 0, height);
  SquareRing(&triangles, half, outer, height);
  return triangles;
}

std::vector<Triangle> BossTriangles(double half, double outer, double height) {
  std::vector<Triangle> triangles;
  SquareRing(&triangles, half, outer, 0);
  SquareWalls(&triangles, half, 0, height);
  Quad(&triangles, {-half, -half, height}, {half, -half, height}, {half, half, height}, {-half, half, height});
  return triangles;
}

std::vector<Triangle> PyramidTriangles(double half, double height) {
  const POINT3_t apex{0, 0, height};
  const POINT3_t a{-half, -half, 0}, b{half, -half, 0}, c{half, half, 0}, d{-half, half, 0};
  // The sides run counterclockwise seen from outside; the base is wound a, c, b so that it faces
  // down.
  return {{a, b, apex}, {b, c, apex}, {c, d, apex}, {d, a, apex}, {a, c, b}, {a, d, c}};
}

// Release makes the temporary give up the part, leaving part_ of the other constructor as its
// owner.
ScanRig::ScanRig(const std::vector<std::vector<Triangle>>& meshes, const MillSpec& spec, double tol)
    : ScanRig(ProjPart(meshes).Release(), spec, tol) {}

ScanRig::ScanRig(GEOM_t* part, const MillSpec& spec, double tol) : part_(part) {
  MillHolder tool(spec);
  MACHCTX_t* context = nullptr;
  EXPECT_EQ(ProjMachCtxCreate(nullptr, MACHCTX_THREE_AXIS, tol, tol, 0, tool.get(), part_.get(), &context), 0);
  *tool.address() = nullptr;  // the context owns the tool now
  context_.reset(context);
  ARRAY_t* positions = nullptr;
  EXPECT_EQ(ArrayCreate(sizeof(TOOLPOS_t), 10, 10, &positions), 0);
  positions_.reset(positions);
  PROJECTOR_t* projector = nullptr;
  // The projector is given the bare context and array pointers. Members are destroyed in reverse
  // order of declaration, so projector_ goes before positions_ and context_; keep that order in
  // the class.
  EXPECT_EQ(ProjectorCreate(context, nullptr, nullptr, positions, ProjAppendToolPos, nullptr, &projector), 0);
  projector_.reset(projector);
}
