/*
 * Raises the heights of a g-buffer to the upper surface of a part's triangles as seen along Z. The
 * part entry point resets the heights, walks the ring of meshes and passes each usable triangle
 * on; the single-triangle entry point draws over what is already there. Either way a triangle is
 * cut by lattice lines, each cut gives two edge crossings with heights, and the cells between them
 * take the interpolated height if it wins against the stored one. The heights are the shared
 * state, so the reset has to come before the first triangle.
 */
#include "gbuffscan.h"

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <limits>

#include "cvx.h"
#include "error.h"
#include "geom.h"
#include "mesh.h"
#include "ring.h"

namespace {

// int() of a lattice coordinate, held well inside the 32-bit range so that
// far-off triangles give empty ranges instead of overflowing.
int64_t TruncIndex(double value) {
  // The negated comparisons also catch NaN, which ends up at the lower limit. The cast drops the
  // fraction towards zero, so -0.5 becomes 0 and not -1.
  constexpr double kLimit = static_cast<double>(std::numeric_limits<int32_t>::max());
  if (!(value > -kLimit)) return -static_cast<int64_t>(kLimit);
  if (!(value < kLimit)) return static_cast<int64_t>(kLimit);
  return static_cast<int64_t>(value);
}

// The crossings of one lattice line with the triangle's edges that count,
// the ones of smallest and largest line parameter.
struct LineCrossing {
  bool found = false;
  double uLow = 0.0, uHigh = 0.0;
  POINT3_t low{}, high{};
  double zLow = 0.0, zHigh = 0.0;
};

// A line through a triangle usually meets two edges, or three when it passes through a corner, so
// the extremes of u are kept instead of a fixed pair. With a single crossing, low and high are the
// same point.
int32_t CrossLine(const POINT3_t corners[3], const POINT3_t* lineStart, const POINT3_t* lineEnd,
                  LineCrossing* crossing) {
  *crossing = LineCrossing{};
  for (int32_t e = 0; e < 3; ++e) {
    const POINT3_t& a = corners[e];
    const POINT3_t& b = corners[(e + 1) % 3];
    const double ex = b.x - a.x, ey = b.y - a.y;
    // An edge with an XY length of 1e-7 or less has no usable direction in the plane; its
    // neighbours supply the crossing.
    if (ex * ex + ey * ey <= 1e-14) continue;
    POINT3_t point{}, point2{};
    double t = 0.0, u = 0.0, t2 = 0.0, u2 = 0.0;
    int32_t status = 0;
    ERR_PASS(CvxIntersectSegments(&a, &b, lineStart, lineEnd, &point, &t, &u, &point2, &t2, &u2, &status));
    // Crossings beyond the ends of the lattice line are kept here too, because u may lie outside 0
    // to 1 when a triangle reaches over the buffer's border. The caller tests u, while t must stay
    // on the edge.
    if (status != CVX_MEET && status != CVX_LINES_MEET) continue;
    if (t < -1e-14 || t > 1.00000000000001) continue;
    const double z = a.z + (b.z - a.z) * t;
    if (!crossing->found || u < crossing->uLow) {
      crossing->uLow = u;
      crossing->low = point;
      crossing->zLow = z;
    }
    if (!crossing->found || u > crossing->uHigh) {
      crossing->uHigh = u;
      crossing->high = point;
      crossing->zHigh = z;
    }
    crossing->found = true;
  }
  return 0;
}

// Starts inverted, so the first stored height sets both ends.
struct HeightRange {
  double lo = DBL_MAX;
  double hi = -DBL_MAX;
};

// Scans one triangle along column lines (alongColumns) or row lines.
// widen: the tolerance added to the box's line range. Column scans accept a
// height equal to the stored one, row scans only a higher one.
int32_t ScanTriangle(const POINT3_t corners[3], bool alongColumns, double widen, GBUFF_t* buffer, HeightRange* range) {
  double lo[2] = {corners[0].x, corners[0].y}, hi[2] = {corners[0].x, corners[0].y};
  for (int32_t k = 1; k < 3; ++k) {
    lo[0] = std::min(lo[0], corners[k].x);
    hi[0] = std::max(hi[0], corners[k].x);
    lo[1] = std::min(lo[1], corners[k].y);
    hi[1] = std::max(hi[1], corners[k].y);
  }
  // a: the axis across which lines are taken (X for column lines), b: along them.
  const int32_t a = alongColumns ? 0 : 1;
  const double cell = buffer->cell;
  const double originA = alongColumns ? buffer->xmin : buffer->ymin;
  const double originB = alongColumns ? buffer->ymin : buffer->xmin;
  const double stepA = alongColumns ? buffer->dx : buffer->dy;
  const double stepB = alongColumns ? buffer->dy : buffer->dx;
  const int32_t countA = alongColumns ? buffer->nx : buffer->ny;
  const int32_t countB = alongColumns ? buffer->ny : buffer->nx;
  const int64_t first = std::max<int64_t>(0, TruncIndex((lo[a] - originA) / cell - widen));
  const int64_t last = std::min<int64_t>(TruncIndex((hi[a] - originA) / cell + widen), countA - 1);
  for (int64_t line = first; line <= last; ++line) {
    const double across = originA + line * stepA;
    const double farB = originB + (countB - 1) * stepB;
    const POINT3_t start = alongColumns ? POINT3_t{across, originB, 0.0} : POINT3_t{originB, across, 0.0};
    const POINT3_t end = alongColumns ? POINT3_t{across, farB, 0.0} : POINT3_t{farB, across, 0.0};
    LineCrossing crossing;
    ERR_PASS(CrossLine(corners, &start, &end, &crossing));
    // Drops the line only when the whole interval lies before or after the lattice. An interval
    // that overlaps it in part goes on and is cut to valid indices below.
    if (!crossing.found || crossing.uLow > 1.00000000000001 || crossing.uHigh < -1e-14) continue;
    const double bA = alongColumns ? crossing.low.y : crossing.low.x;
    const double bB = alongColumns ? crossing.high.y : crossing.high.x;
    const double z1 = crossing.zLow, z2 = crossing.zHigh;
    const double o = (std::min(bA, bB) - originB) / cell;
    int64_t from = TruncIndex(o);
    // Rounds up to the first sample inside the interval: 2.3 gives 3, while 2.0 plus a rounding
    // error below 1e-12 stays 2. Without that allowance a sample exactly on an edge could be lost.
    if (o - static_cast<double>(from) > 1e-12) ++from;
    from = std::max<int64_t>(from, 0);
    const int64_t to = std::min<int64_t>(TruncIndex((std::max(bA, bB) - originB) / cell + 1e-12), countB - 1);
    const double q = bB - bA;
    for (int64_t k = from; k <= to; ++k) {
      const double along = originB + k * stepB;
      double height = (z1 + z2) / 2.0;
      // When both crossings fall on one spot there is no length to divide by, and the mean of the
      // two heights stands.
      if (std::fabs(q) > 1e-14) {
        const double f = (along - bA) / q * (z2 - z1);
        if (!(f > std::fabs(z2 - z1))) height = z1 + f;
      }
      // Heights are stored column by column: with ny = 4, column 2 and row 3 give index 11. Both
      // scan directions must end up at this same layout.
      const int64_t index = alongColumns ? k + line * buffer->ny : line + k * buffer->ny;
      const float value = GBuffHeightToFloat(height);
      // Compared as floats, the stored type, since a double could differ from its own stored
      // value. An equal height in a column scan leaves the cell unchanged but still counts for the
      // range.
      const bool take = alongColumns ? value >= buffer->z[index] : value > buffer->z[index];
      if (!take) continue;
      buffer->z[index] = value;
      range->lo = std::min(range->lo, height);
      range->hi = std::max(range->hi, height);
    }
  }
  return 0;
}

// The strict comparison sends equal extents to the row scan: 10 by 4 is cut by column lines, 4 by
// 10 and 4 by 4 by row lines.
int32_t ScanCorners(const POINT3_t corners[3], double widen, GBUFF_t* buffer, HeightRange* range) {
  double xlo = corners[0].x, xhi = corners[0].x, ylo = corners[0].y, yhi = corners[0].y;
  for (int32_t k = 1; k < 3; ++k) {
    xlo = std::min(xlo, corners[k].x);
    xhi = std::max(xhi, corners[k].x);
    ylo = std::min(ylo, corners[k].y);
    yhi = std::max(yhi, corners[k].y);
  }
  // Along the longer extent every scan line meets the triangle in one interval.
  ERR_PASS(ScanTriangle(corners, xhi - xlo > yhi - ylo, widen, buffer, range));
  return 0;
}

}  // namespace

int32_t GBuffScanGeom(int32_t normals, GEOM_t* part, GBUFF_t* buffer) {
  (void)normals;  // the raster writes heights only
  if (part == nullptr || buffer == nullptr || buffer->z == nullptr) ERR_RETURN(ERR_BAD_ARGUMENT);
  const float empty = GBuffHeightToFloat(buffer->emptyZ);
  // The product is formed in 64 bits so that a large lattice doesn't overflow.
  std::fill(buffer->z, buffer->z + static_cast<int64_t>(buffer->nx) * buffer->ny, empty);
  HeightRange range;
  // Whatever happens, the z base and the range follow what was stored.
  const auto finish = [part, buffer, &range]() {
    buffer->zBase = std::min(part->box.minZ, part->box.maxZ);
    buffer->zmin = range.lo;
    buffer->zmax = range.hi;
  };
  const RING_t* meshes = part->meshes;
  if (meshes != nullptr && meshes->first != nullptr) {
    // The ring is circular, so the loop ends on returning to the first node, and the test above is
    // what lets it run its body before checking.
    const RINGNODE_t* node = meshes->first;
    do {
      const MESH_t* mesh = *static_cast<MESH_t* const*>(node->data);
      for (int32_t t = 0; mesh != nullptr && t < mesh->triangleCount; ++t) {
        const MESHTRI_t* triangle = &mesh->triangles[t];
        // A vertical triangle projects to a line in XY and covers no area, so it has no height of
        // its own to give.
        if ((triangle->flags & MESH_REMOVED) != 0 || std::fabs(triangle->normal.z) < 1e-14) continue;
        MESHVERTEX_t* vertices[3] = {};
        int32_t code = MeshTriangleGetVertices(triangle, vertices);
        POINT3_t corners[3];
        if (code == 0) {
          for (int32_t k = 0; k < 3; ++k) corners[k] = MeshVertexPosition(vertices[k]);
          code = ScanCorners(corners, 1e-6, buffer, &range);
        }
        // The base and range are set before leaving, so they match the heights already written.
        if (code != 0) {
          finish();
          ERR_RETURN(code);
        }
      }
      node = static_cast<const RINGNODE_t*>(node->next);
    } while (node != meshes->first);
  }
  finish();
  return 0;
}

int32_t GBuffScanTriangle(const POINT3_t* p0, const POINT3_t* p1, const POINT3_t* p2, GBUFF_t* buffer) {
  if (p0 == nullptr || p1 == nullptr || p2 == nullptr || buffer == nullptr || buffer->z == nullptr) {
    ERR_RETURN(ERR_BAD_ARGUMENT);
  }
  const POINT3_t corners[3] = {*p0, *p1, *p2};
  // Collects the range only because the scan needs a place for it; the buffer's own zmin and zmax
  // are left alone.
  HeightRange unused;
  ERR_PASS(ScanCorners(corners, 0.0, buffer, &unused));
  return 0;
}
