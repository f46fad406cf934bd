// Test helpers for contact boundaries: parts made in code where a dropped
// tool touches two faces at once along known lines (a V-groove of two
// planes, an L-shaped step, a rectangular pocket with sharp inner corners),
// the tool-tip height in the groove worked out by hand, and a scan context
// over a ScanRig.
#pragma once

#include <cstdint>
#include <vector>

#include "mtool.h"
#include "tafscan.h"
#include "tpos_fixture.h"
#include "zlevel_fixture.h"

// The V-groove z = tan(angle) |x| (angle in degrees) over [-half, half]^2.
std::vector<Triangle> VGrooveAtAngle(int32_t cells, double half, double angleDegrees);
// The height of the tip of a flat, ball or corner-radius tool standing in
// that groove touching both faces: ((R - rho) sin a + rho) / cos a - rho.
double VGrooveTipHeight(const MILLTOOL_t& tool, double angleDegrees);

// An L-shaped plateau of the height over [-half, half]^2 without the
// quadrant x > 0, y > 0, which is a floor at z = 0: the walls x = 0 (for y
// from 0 to half) and y = 0 (for x from 0 to half) face the floor, which
// every tool of radius R touches together with a wall along x = R and y = R.
std::vector<Triangle> LStepTriangles(double half, double height);

// A block [-outerX, outerX] x [-outerY, outerY] with top z = top and a
// pocket [-innerX, innerX] x [-innerY, innerY] down to z = floor with
// vertical walls and sharp inner corners.
std::vector<Triangle> RectPocketTriangles(double outerX, double outerY, double innerX, double innerY, double top,
                                          double floor);
// The part of the acceptance tests: 60 x 40 x 20 with a 30 x 20 x 10 pocket.
inline std::vector<Triangle> PocketBlockTriangles() { return RectPocketTriangles(30, 20, 15, 10, 20, 10); }

// A scan context over the rig (tolerance the context's mean, the angle
// limit given) with a crossing array of its own.
class ContactScan {
 public:
  explicit ContactScan(const ScanRig& rig, double angleLimit = 180);
  ~ContactScan();
  ContactScan(const ContactScan&) = delete;
  ContactScan& operator=(const ContactScan&) = delete;
  TAFSCANCTX_t* Ctx() { return &ctx_; }
  ARRAY_t* Crossings() const { return crossings_; }
  // Drops the tool from start to end and classifies the positions into the
  // crossing array (cleared first); the status of the classification.
  int32_t ScanLine(const POINT3_t& start, const POINT3_t& end);
  std::vector<TRACEVERTEX_t> Records() const;

 private:
  TAFSCANCTX_t ctx_{};
  ARRAY_t* crossings_ = nullptr;
};

// A contact vertex: position, the two contact points and unit normals.
TRACEVERTEX_t ContactVertex(const POINT3_t& position, const POINT3_t& pointA, const POINT3_t& vectorA,
                            const POINT3_t& pointB, const POINT3_t& vectorB);
// A trace of the vertices (failing the test when it cannot be made).
TRACE_t* MakeContactTrace(const std::vector<TRACEVERTEX_t>& vertices);
std::vector<TRACEVERTEX_t> TraceVertices(const TRACE_t* trace);
