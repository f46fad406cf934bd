/*
 * Supplies surfaces with known contact geometry and the means to scan them. The surface functions
 * return triangle lists whose corner order sets the facing side. ContactScan takes the projector
 * and position array from a ScanRig, projects one segment at a time and classifies the crossings
 * into its own array. The last functions build contact vertices and convert between vectors and
 * traces.
 */
#include "contact_fixture.h"

#include <gtest/gtest.h>

#include <cmath>

#include "dropsurface_fixture.h"
#include "proj.h"

namespace {

// Both triangles keep the order a, b, c, d, so they face the same way.
void Quad(std::vector<Triangle>* out, const POINT3_t& a, const POINT3_t& b, const POINT3_t& c, const POINT3_t& d) {
  out->push_back({a, b, c});
  out->push_back({a, c, d});
}

// An upward rectangle [x0, x1] x [y0, y1] at z.
void Flat(std::vector<Triangle>* out, double x0, double y0, double x1, double y1, double z) {
  Quad(out, {x0, y0, z}, {x1, y0, z}, {x1, y1, z}, {x0, y1, z});
}

}  // namespace

std::vector<Triangle> VGrooveAtAngle(int32_t cells, double half, double angleDegrees) {
  return VGrooveTriangles(cells, half, std::tan(angleDegrees * MATH_PI / 180));
}

// Solves for the height at which the corner circle touches a wall rising at the angle from height
// 0 on the tool's axis. Its centre lies r - rho out and rho above the tip, and its distance to the
// wall must be rho. For r = rho = 5 at 60 degrees: 5 / 0.5 - 5 = 5. The angle must stay below 90,
// where the cosine is zero.
double VGrooveTipHeight(const MILLTOOL_t& tool, double angleDegrees) {
  const double a = angleDegrees * MATH_PI / 180;
  const double r = tool.radius, rho = tool.cornerRadius;
  return ((r - rho) * std::sin(a) + rho) / std::cos(a) - rho;
}

// Three quadrants lie at the height and the one with positive x and y at 0, so the walls meet in
// an inside corner at the origin.
std::vector<Triangle> LStepTriangles(double half, double height) {
  std::vector<Triangle> triangles;
  const double h = half, z = height;
  Flat(&triangles, 0, 0, h, h, 0);
  Flat(&triangles, -h, 0, 0, h, z);
  Flat(&triangles, -h, -h, 0, 0, z);
  Flat(&triangles, 0, -h, h, 0, z);
  // Wall x = 0 facing +x, wall y = 0 facing +y.
  Quad(&triangles, {0, h, 0}, {0, h, z}, {0, 0, z}, {0, 0, 0});
  Quad(&triangles, {0, 0, 0}, {0, 0, z}, {h, 0, z}, {h, 0, 0});
  return triangles;
}

// The sizes are half lengths about the origin: innerX = 10 gives a floor from -10 to 10.
std::vector<Triangle> RectPocketTriangles(double outerX, double outerY, double innerX, double innerY, double top,
                                          double floor) {
  std::vector<Triangle> triangles;
  const double ox = outerX, oy = outerY, ix = innerX, iy = innerY;
  Flat(&triangles, -ix, -iy, ix, iy, floor);
  // Walls facing into the pocket.
  Quad(&triangles, {-ix, -iy, floor}, {-ix, -iy, top}, {ix, -iy, top}, {ix, -iy, floor});
  Quad(&triangles, {ix, -iy, floor}, {ix, -iy, top}, {ix, iy, top}, {ix, iy, floor});
  Quad(&triangles, {ix, iy, floor}, {ix, iy, top}, {-ix, iy, top}, {-ix, iy, floor});
  Quad(&triangles, {-ix, iy, floor}, {-ix, iy, top}, {-ix, -iy, top}, {-ix, -iy, floor});
  // The top ring.
  Quad(&triangles, {-ox, -oy, top}, {ox, -oy, top}, {ix, -iy, top}, {-ix, -iy, top});
  Quad(&triangles, {ox, -oy, top}, {ox, oy, top}, {ix, iy, top}, {ix, -iy, top});
  Quad(&triangles, {ox, oy, top}, {-ox, oy, top}, {-ix, iy, top}, {ix, iy, top});
  Quad(&triangles, {-ox, oy, top}, {-ox, -oy, top}, {-ix, -iy, top}, {-ix, iy, top});
  return triangles;
}

// The positions and the projector still belong to the rig, which must outlive the scan; only
// crossings_ is freed here.
ContactScan::ContactScan(const ScanRig& rig, double angleLimit) {
  EXPECT_EQ(ArrayCreate(sizeof(TRACEVERTEX_t), 100, 100, &crossings_), 0);
  const MACHCTX_t* context = rig.Context();
  // The mean of both tolerances: 0.01 and 0.03 give 0.02.
  ctx_.tolerance = context != nullptr ? 0.5 * (context->insideTolerance + context->outsideTolerance) : 0;
  ctx_.angleLimit = angleLimit;
  ctx_.positions = rig.Positions();
  ctx_.projector = rig.Projector();
  ctx_.crossings = crossings_;
}

ContactScan::~ContactScan() { ArrayFree(crossings_); }

int32_t ContactScan::ScanLine(const POINT3_t& start, const POINT3_t& end) {
  // Emptied before projecting, so that points of an earlier line do not mix with this one.
  ArrayClear(ctx_.positions);
  POINT3_t from = start, to = end;
  EXPECT_EQ(ProjectorSetSegment(&from, &to, ctx_.projector), 0);
  EXPECT_EQ(ProjectorCompute(ctx_.projector), 0);
  ArrayClear(crossings_);
  return TafScanClassifyCrossings(&ctx_, crossings_);
}

// Returns a copy, which stays valid when the next ScanLine clears the array.
std::vector<TRACEVERTEX_t> ContactScan::Records() const {
  const auto* records = static_cast<const TRACEVERTEX_t*>(crossings_->data);
  return {records, records + crossings_->count};
}

TRACEVERTEX_t ContactVertex(const POINT3_t& position, const POINT3_t& pointA, const POINT3_t& vectorA,
                            const POINT3_t& pointB, const POINT3_t& vectorB) {
  TRACEVERTEX_t vertex{};
  TraceVertexSetPoint(&vertex, position);
  vertex.pointA = pointA;
  vertex.vectorA = vectorA;
  vertex.pointB = pointB;
  vertex.vectorB = vectorB;
  return vertex;
}

TRACE_t* MakeContactTrace(const std::vector<TRACEVERTEX_t>& vertices) {
  RING_t* trace = nullptr;
  EXPECT_EQ(RingCreate(sizeof(TRACEVERTEX_t), &trace), 0);
  for (const TRACEVERTEX_t& vertex : vertices) EXPECT_EQ(RingAppend(trace, &vertex), 0);
  return trace;
}

std::vector<TRACEVERTEX_t> TraceVertices(const TRACE_t* trace) {
  std::vector<TRACEVERTEX_t> out;
  TraceForEachVertex(trace, [&](const TRACEVERTEX_t& v) { out.push_back(v); });
  return out;
}
