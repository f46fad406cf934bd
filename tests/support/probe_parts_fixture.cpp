/*
 * Builds small solids as loose triangle lists, with four-cornered faces split in two by Quad.
 * Corner order decides which way a face points, so it must be kept when a face is changed. The
 * parts have no bottom faces and are open at z = 0.
 */
#include "probe_parts_fixture.h"

namespace {

// Splits along the diagonal a-c. Both triangles keep the turning sense of a, b, c, d, so the
// corners must be given in order around the face.
void Quad(std::vector<Triangle>* out, const POINT3_t& a, const POINT3_t& b, const POINT3_t& c, const POINT3_t& d) {
  out->push_back({a, b, c});
  out->push_back({a, c, d});
}

// Top (counter-clockwise seen from above) and four outward walls of the box
// [x0, x1] x [y0, y1] x [0, height].
void Box(std::vector<Triangle>* out, double x0, double x1, double y0, double y1, double height) {
  Quad(out, {x0, y0, height}, {x1, y0, height}, {x1, y1, height}, {x0, y1, height});
  Quad(out, {x0, y0, 0}, {x1, y0, 0}, {x1, y0, height}, {x0, y0, height});
  Quad(out, {x1, y0, 0}, {x1, y1, 0}, {x1, y1, height}, {x1, y0, height});
  Quad(out, {x1, y1, 0}, {x0, y1, 0}, {x0, y1, height}, {x1, y1, height});
  Quad(out, {x0, y1, 0}, {x0, y0, 0}, {x0, y0, height}, {x0, y1, height});
}

}  // namespace

std::vector<Triangle> BlockWithHoleTriangles(double half, double outer, double height) {
  std::vector<Triangle> triangles;
  const double h = half, o = outer, z = height;
  // The ring is four trapezoids that meet along the corner diagonals, so none of them covers the
  // hole. This needs 0 < half < outer.
  Quad(&triangles, {-o, -o, z}, {o, -o, z}, {h, -h, z}, {-h, -h, z});
  Quad(&triangles, {o, -o, z}, {o, o, z}, {h, h, z}, {h, -h, z});
  Quad(&triangles, {o, o, z}, {-o, o, z}, {-h, h, z}, {h, h, z});
  Quad(&triangles, {-o, o, z}, {-o, -o, z}, {-h, -h, z}, {-h, h, z});
  // Outer walls facing out, the hole's walls facing its axis.
  Quad(&triangles, {-o, -o, 0}, {o, -o, 0}, {o, -o, z}, {-o, -o, z});
  Quad(&triangles, {o, -o, 0}, {o, o, 0}, {o, o, z}, {o, -o, z});
  Quad(&triangles, {o, o, 0}, {-o, o, 0}, {-o, o, z}, {o, o, z});
  Quad(&triangles, {-o, o, 0}, {-o, -o, 0}, {-o, -o, z}, {-o, o, z});
  // These walls go up first and then across, the reverse of the outer ones. At y = -h the edges
  // (0, 0, z) and (2h, 0, z) have the cross product (0, 2hz, 0), which points to +Y, towards the
  // axis.
  Quad(&triangles, {-h, -h, 0}, {-h, -h, z}, {h, -h, z}, {h, -h, 0});
  Quad(&triangles, {h, -h, 0}, {h, -h, z}, {h, h, z}, {h, h, 0});
  Quad(&triangles, {h, h, 0}, {h, h, z}, {-h, h, z}, {-h, h, 0});
  Quad(&triangles, {-h, h, 0}, {-h, h, z}, {-h, -h, z}, {-h, -h, 0});
  return triangles;
}

std::vector<Triangle> TwoBlocksTriangles(double gap, double outer, double depth, double height) {
  std::vector<Triangle> triangles;
  // With gap 4 and outer 10 the blocks span x from -10 to -2 and from 2 to 10.
  Box(&triangles, -outer, -gap / 2, -depth, depth, height);
  Box(&triangles, gap / 2, outer, -depth, depth, height);
  return triangles;
}
