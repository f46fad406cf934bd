#include "ttoolgeometry.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <vector>

#include "box.h"
#include "error.h"
#include "tracearcfit.h"
#include "tracebuild.h"
#include "tracecut.h"
#include "tracegraph.h"
#include "tracemeasure.h"
#include "traceoffsetclosed.h"
#include "tracepolyline.h"
#include "tracetransform.h"

namespace {

constexpr double kSmallestTolerance = 1e-6;
// Up to this nose radius corners stay sharp.
constexpr double kSharpNose = 1e-6;
constexpr double kSmallestCircle = 1e-14;
// A sine or cosine this small stands for an exact zero of the formula: the
// division or tangent it guards has no finite value.
constexpr double kVanishing = 1e-12;
// The side of the triangle of code 33 over its inscribed-circle diameter, doubled.
constexpr double kTriangleSideFactor = 3.46410161513775;
constexpr int32_t kMaxPolygonVertices = 12;

struct Vertex {
  double x;
  double y;
  int32_t flags = 0;
};

// The polygon under construction, closed on its first vertex when handed out.
struct Polygon {
  Vertex vertices[kMaxPolygonVertices];
  int32_t count = 0;

  void Add(double x, double y, int32_t flags = 0) { vertices[count++] = {x, y, flags}; }
  // c(angle) scaled: the point at distance along the direction angleDegrees.
  void AddPolar(double distance, double angleDegrees) {
    const double a = MathDegToRad(angleDegrees);
    Add(distance * std::cos(a), distance * std::sin(a));
  }
  void MoveX(double dx) {
    for (int32_t i = 0; i < count; ++i) vertices[i].x += dx;
  }
};

bool Vanishes(double value) { return std::fabs(value) <= kVanishing; }

double SinDeg(double degrees) { return std::sin(MathDegToRad(degrees)); }
double CosDeg(double degrees) { return std::cos(MathDegToRad(degrees)); }

// The polygon's vertices and a bit-exact copy of the first as a new trace.
int32_t HandOut(const Polygon& polygon, TRACE_t** trace) {
  TRACE_t* built = nullptr;
  ERR_PASS(RingCreate(sizeof(TRACEVERTEX_t), &built));
  for (int32_t i = 0; i <= polygon.count; ++i) {
    const Vertex& v = polygon.vertices[i % polygon.count];
    TRACEVERTEX_t vertex{};
    vertex.flags = i < polygon.count ? v.flags : 0;
    vertex.x = v.x;
    vertex.y = v.y;
    const int32_t status = RingAppend(built, &vertex);
    if (status < 0) {
      RingFree(&built);
      ERR_PASS(status);
    }
  }
  *trace = built;
  return 0;
}

// The polygon with its arcs turned into lines at the tolerance.
int32_t HandOutAsLines(const Polygon& polygon, double tolerance, TRACE_t** trace) {
  TRACE_t* built = nullptr;
  ERR_PASS(HandOut(polygon, &built));
  const int32_t status = TraceArcsToLinesInPlace(tolerance, built);
  if (status < 0) {
    RingFree(&built);
    ERR_PASS(status);
  }
  *trace = built;
  return 0;
}

// Codes 41 and 42 with the bar width W.
int32_t PointedBar(double barWidth, const TURNTOOL_t* tool, TRACE_t** polygon) {
  const double halfAngle = tool->insertAngle / 2;
  if (Vanishes(SinDeg(halfAngle)) || Vanishes(CosDeg(halfAngle))) ERR_RETURN(ERR_BAD_ARGUMENT);
  const double half = barWidth / 2;
  const double h = half / std::tan(MathDegToRad(halfAngle));
  const double barLength = std::max(2 * h, tool->length);
  Polygon p;
  p.Add(0, 0);
  p.Add(half, h);
  p.Add(half, barLength - h);
  p.Add(0, barLength);
  p.Add(-half, barLength - h);
  p.Add(-half, h);
  ERR_PASS(HandOut(p, polygon));
  return 0;
}

// The groove body of codes 43 to 45 after its cutting tip: the step out to
// X2 at H1 and the back at H2.
void AddGrooveBody(const TURNTOOL_t* tool, Polygon* p) {
  const double w = tool->grooveWidth;
  p->Add(w, tool->grooveDepth);
  p->Add(tool->width, tool->grooveDepth);
  p->Add(tool->width, tool->length);
  p->Add(0, tool->length);
}

bool RollsNose(int32_t code) { return code >= TTOOL_RHOMBIC && code <= TTOOL_THREAD; }

using Builder = int32_t (*)(const TURNTOOL_t*, double, TRACE_t**);

Builder BuilderOf(int32_t code) {
  switch (code) {
    case TTOOL_ROUND: return TToolBuildRound;
    case TTOOL_RHOMBIC: return TToolBuildRhombic;
    case TTOOL_TRIANGULAR: return TToolBuildTriangular;
    case TTOOL_TRIGON: return TToolBuildTrigon;
    case TTOOL_SQUARE: return TToolBuildSquare;
    case TTOOL_OBLONG: return TToolBuildOblong;
    case TTOOL_PARALLELOGRAM: return TToolBuildParallelogram;
    case TTOOL_POINTED_BAR: return TToolBuildPointedBar;
    case TTOOL_POINTED_BAR2: return TToolBuildPointedBar2;
    case TTOOL_GROOVE: return TToolBuildGroove;
    case TTOOL_ANGLED_GROOVE: return TToolBuildAngledGroove;
    case TTOOL_THREAD: return TToolBuildThread;
    case TTOOL_FULL_RADIUS:
    case TTOOL_FULL_RADIUS_ALT: return TToolBuildFullRadius;
    case TTOOL_PLAIN_RECTANGLE: return TToolBuildPlainRectangle;
    default: return nullptr;
  }
}

// The reference point of the outline; rounded is where nose rounding left it
// ((0, 0) without rounding).
POINT3_t ReferenceOf(const TURNTOOL_t* tool, const POINT3_t& rounded) {
  const double r = tool->noseRadius;
  const int32_t code = tool->insertCode;
  if (code == TTOOL_ROUND || code == TTOOL_FULL_RADIUS || code == TTOOL_FULL_RADIUS_ALT || code == TTOOL_POINTED_BAR2) {
    return {0, r, 0};
  }
  if (code == TTOOL_GROOVE && tool->referenceSide >= 0 && tool->referenceSide <= 2) {
    const double w = tool->grooveWidth;
    const double xs[3] = {r, w / 2, w - r};
    return {xs[tool->referenceSide], r, 0};
  }
  return rounded;
}

int32_t MakeCounterClockwise(TRACE_t* trace) {
  int32_t orientation = 0;
  ERR_PASS(TraceGetOrientation(trace, &orientation));
  if (orientation == -1) RingReverse(trace);
  return 0;
}

// Offsets every trace of the list outward by r into one list. 0; the
// offset's codes (nothing handed out).
int32_t OffsetEachOutward(double r, double tolerance, TRACELISTNODE_t* list, TRACELISTNODE_t** outward) {
  TRACELISTNODE_t* joined = nullptr;
  const int32_t status = TraceListForEach(list, [&](TRACELISTNODE_t* node) -> int32_t {
    TRACELISTNODE_t* results = nullptr;
    ERR_PASS(TraceOffsetTrace(TRACEOFFSET_RIGHT, r, tolerance, nullptr, node->trace, &results, nullptr));
    return BsListConcat(results, &joined);
  });
  if (status < 0) {
    TraceListFree(&joined);
    ERR_PASS(status);
  }
  *outward = joined;
  return 0;
}

// False when no disc of radius r fits inside the polygon (of line segments):
// such a disc is no wider than the polygon in any direction, tried across
// each edge and along the axes. A polygon with a coordinate that is not
// finite holds none.
bool CanHoldNose(const TRACE_t* polygon, double r) {
  std::vector<POINT3_t> points;
  bool finite = true;
  TraceForEachVertex(polygon, [&](const TRACEVERTEX_t& vertex) {
    finite = finite && std::isfinite(vertex.x) && std::isfinite(vertex.y);
    points.push_back(TraceVertexPoint(&vertex));
  });
  if (!finite || points.size() < 3) return false;
  double leastWidth = std::numeric_limits<double>::infinity();
  const auto widthAcross = [&](double nx, double ny) {
    double low = std::numeric_limits<double>::infinity();
    double high = -low;
    for (const POINT3_t& p : points) {
      const double along = p.x * nx + p.y * ny;
      low = std::min(low, along);
      high = std::max(high, along);
    }
    leastWidth = std::min(leastWidth, high - low);
  };
  widthAcross(1, 0);
  widthAcross(0, 1);
  for (size_t i = 0; i + 1 < points.size(); ++i) {
    const POINT3_t& a = points[i];
    const POINT3_t& b = points[i + 1];
    const double length = std::hypot(b.x - a.x, b.y - a.y);
    if (length > 0) widthAcross((a.y - b.y) / length, (b.x - a.x) / length);
  }
  return 2 * r < leastWidth;
}

// Rolls the convex corners of a counter-clockwise polygon to radius r (the
// concave ones stay sharp): offset in by r, back out by r, the pieces split
// at their crossings and joined at common ends, the largest closed loop, its
// line runs fitted with arcs. start = the start of the first inward offset.
// The polygon is replaced only on success. 0; -1 nothing left inside or no
// closed loop; the codes of the steps.
int32_t RollCorners(double r, double tolerance, TRACE_t** polygon, POINT3_t* start) {
  constexpr double kJoinTolerance = 1e-6;
  constexpr int32_t kJoinAtEnds = 1;
  TRACELISTNODE_t* inward = nullptr;
  ERR_PASS(TraceOffsetTrace(TRACEOFFSET_LEFT, r, tolerance, nullptr, *polygon, &inward, nullptr));
  if (inward == nullptr) ERR_RETURN(ERR_FAILED);
  TRACELISTNODE_t* outward = nullptr;
  int32_t status = TraceGetEnds(0, inward->trace, start, nullptr);
  if (status >= 0) status = OffsetEachOutward(r, tolerance, inward, &outward);
  TraceListFree(&inward);
  if (status >= 0 && outward == nullptr) status = ERR_FAILED;
  if (status >= 0) status = TraceListSplitAtCrossings(&outward);
  if (status >= 0) status = TraceGraphJoinTraces(kJoinTolerance, kJoinAtEnds, &outward);
  TRACE_t* loop = nullptr;
  if (status >= 0) status = TToolPickLargestLoop(&outward, &loop);
  if (status >= 0) status = TraceArcFitTrace(tolerance, 2 * tolerance, loop);
  TraceListFree(&outward);
  if (status < 0) {
    RingFree(&loop);
    ERR_PASS(status);
  }
  RingFree(polygon);
  *polygon = loop;
  return 0;
}

// RollCorners, refused before any offsetting when the polygon cannot hold
// the radius. Above a radius of 1 the corners are rolled on the polygon
// scaled to radius 1 and scaled back, with the corner arcs tessellated no
// finer than a fixed share of the radius: the work then depends on the
// insert's shape only, never on its size (the fitted arcs run through points
// of the true circles all the same).
int32_t RoundNose(double r, double chordTolerance, TRACE_t** polygon, POINT3_t* start) {
  constexpr double kFinestChordPerRadius = 1e-4;
  if (!CanHoldNose(*polygon, r)) ERR_RETURN(ERR_FAILED);
  const double unit = std::max(r, 1.0);
  TRACE_t* scaled = nullptr;
  ERR_PASS(TraceCopy(*polygon, &scaled));
  TraceScaleUniform(scaled, 1 / unit);
  const double tolerance = std::max(chordTolerance / unit, kFinestChordPerRadius * r / unit);
  POINT3_t scaledStart{0, 0, 0};
  const int32_t status = RollCorners(r / unit, tolerance, &scaled, &scaledStart);
  if (status < 0) {
    RingFree(&scaled);
    ERR_PASS(status);
  }
  TraceScaleUniform(scaled, unit);
  RingFree(polygon);
  *polygon = scaled;
  *start = MathScale(scaledStart, unit);
  return 0;
}

// Appends the points, each at z, as trace vertices. 0; -7.
int32_t AppendPoints(const POINT3_t* points, int32_t count, TRACE_t* ring) {
  for (int32_t i = 0; i < count; ++i) {
    TRACEVERTEX_t vertex{};
    TraceVertexSetPoint(&vertex, points[i]);
    ERR_PASS(RingAppend(ring, &vertex));
  }
  return 0;
}

// The holder rectangle of codes 41 to 48.
int32_t FillBarHolder(int32_t mode, const TURNTOOL_t* tool, const BOX_t& box, TRACE_t* ring) {
  const double w = box.maxX - box.minX;
  const double u = 3 * (box.maxY - box.minY);
  const int32_t code = tool->insertCode;
  if (mode == 1) {
    const bool rectangle = code == TTOOL_PLAIN_RECTANGLE;
    const POINT3_t c = rectangle ? POINT3_t{box.minX, box.minY, box.minZ} : POINT3_t{box.maxX, box.maxY, 0};
    const POINT3_t points[] = {c, {c.x, c.y - w, c.z}, {c.x - u, c.y - w, c.z}, {c.x - u, c.y, c.z}, c};
    ERR_PASS(AppendPoints(points, 5, ring));
    ERR_PASS(MakeCounterClockwise(ring));
    return 0;
  }
  double base = box.minY + tool->grooveDepth;
  if (code == TTOOL_POINTED_BAR || code == TTOOL_POINTED_BAR2) base = (box.minY + box.maxY) / 2;
  if (code == TTOOL_PLAIN_RECTANGLE) base = box.maxY;
  const double x0 = box.minX;
  const POINT3_t points[] = {
      {x0, base, 0}, {x0 + 2 * w, base, 0}, {x0 + 2 * w, base + u, 0}, {x0, base + u, 0}, {x0, base, 0}};
  ERR_PASS(AppendPoints(points, 5, ring));
  return 0;
}

// The holder arm of the other codes.
int32_t FillArmHolder(int32_t mode, const TURNTOOL_t* tool, const BOX_t& box, TRACE_t* ring) {
  const double w = box.maxX - box.minX;
  const double v = 4 * (box.maxY - box.minY);
  const POINT3_t m{(box.minX + box.maxX) / 2, (box.minY + box.maxY) / 2, (box.minZ + box.maxZ) / 2};
  const double q = tool->rotation == 0 ? 45 : tool->rotation;
  const double k = tool->holderAngle == 0 ? 135 : 90 - tool->holderAngle;
  const double qx = m.x + w * CosDeg(q);
  const double qy = m.y + w * SinDeg(q);
  const double kx = m.x + w * CosDeg(k);
  const double ky = m.y + w * SinDeg(k);
  if (mode == 1) {
    const POINT3_t points[] = {
        m, {qx, qy, m.z}, {qx + v, qy, m.z}, {qx + v, qy + w, m.z}, {kx, qy + w, m.z}, {kx, ky, m.z}, m};
    ERR_PASS(AppendPoints(points, 7, ring));
    ERR_PASS(MakeCounterClockwise(ring));
    return 0;
  }
  const POINT3_t points[] = {m, {qx, qy, m.z}, {qx, qy + v, m.z}, {kx, qy + v, m.z}, {kx, ky, m.z}, m};
  ERR_PASS(AppendPoints(points, 6, ring));
  return 0;
}

}  // namespace

int32_t TToolBuildGeometry(double tolerance, TURNTOOL_t* tool) {
  if (tool == nullptr) ERR_RETURN(ERR_BAD_ARGUMENT);
  if (tolerance < kSmallestTolerance) ERR_RETURN(ERR_TOO_SMALL);
  const Builder builder = BuilderOf(tool->insertCode);
  if (builder == nullptr) ERR_RETURN(ERR_NULL_OBJECT);
  TRACE_t* outline = nullptr;
  ERR_PASS(builder(tool, tolerance, &outline));
  POINT3_t rounded{0, 0, 0};
  TRACE_t* polyline = nullptr;
  int32_t status = MakeCounterClockwise(outline);
  if (status >= 0 && RollsNose(tool->insertCode) && tool->noseRadius > kSharpNose) {
    status = RoundNose(tool->noseRadius, tolerance, &outline, &rounded);
  }
  if (status >= 0) status = MakeCounterClockwise(outline);
  if (status >= 0) status = TraceToPolyline(tolerance, outline, &polyline);
  if (status < 0) {
    RingFree(&outline);
    ERR_PASS(status);
  }
  const POINT3_t reference = ReferenceOf(tool, rounded);
  RingFree(&tool->outline);
  RingFree(&tool->polyline);
  tool->outline = outline;
  tool->polyline = polyline;
  tool->referenceX = reference.x;
  tool->referenceY = reference.y;
  return 0;
}

int32_t TToolBuildRound(const TURNTOOL_t* tool, double tolerance, TRACE_t** polygon) {
  const double r = tool->noseRadius;
  if (r < kSmallestCircle) ERR_RETURN(ERR_FAILED);
  const POINT3_t centre{0, r, 0};
  const POINT3_t start{1, 0, 0};
  const POINT3_t normal{0, 0, 1};
  TRACE_t* circle = nullptr;
  ERR_PASS(TraceCreateCircle(&centre, r, &start, &normal, &circle));
  const int32_t status = TraceArcsToLinesInPlace(tolerance, circle);
  if (status < 0) {
    RingFree(&circle);
    ERR_PASS(status);
  }
  *polygon = circle;
  return 0;
}

int32_t TToolBuildRhombic(const TURNTOOL_t* tool, double tolerance, TRACE_t** polygon) {
  const double a = tool->insertAngle;
  const double d = tool->icSize;
  const double rho = tool->rotation;
  if (Vanishes(SinDeg(a)) || Vanishes(SinDeg(a / 2))) ERR_RETURN(ERR_BAD_ARGUMENT);
  Polygon p;
  p.Add(0, 0);
  p.AddPolar(d / SinDeg(a), rho);
  p.AddPolar(d / SinDeg(a / 2), rho + a / 2);
  p.AddPolar(d / SinDeg(a), rho + a);
  ERR_PASS(HandOut(p, polygon));
  return 0;
}

int32_t TToolBuildTriangular(const TURNTOOL_t* tool, double tolerance, TRACE_t** polygon) {
  const double side = tool->icSize * kTriangleSideFactor / 2;
  Polygon p;
  p.Add(0, 0);
  p.AddPolar(side, tool->rotation);
  p.AddPolar(side, tool->rotation + 60);
  ERR_PASS(HandOut(p, polygon));
  return 0;
}

int32_t TToolBuildTrigon(const TURNTOOL_t* tool, double tolerance, TRACE_t** polygon) {
  const double a = tool->insertAngle;
  const double d = tool->icSize;
  const double rho = tool->rotation;
  const double h = (a - 60) / 2;
  if (Vanishes(SinDeg(h)) || Vanishes(CosDeg(h))) ERR_RETURN(ERR_BAD_ARGUMENT);
  const double k = std::tan(MathDegToRad(h));
  const double e = std::tan(MathDegToRad(30));
  if (Vanishes(e + k)) ERR_RETURN(ERR_BAD_ARGUMENT);
  const double l = (d / 2) * k / (e + k);
  const double f = l / SinDeg(h);
  const double b = d / (e + k);
  Polygon p;
  p.Add(0, 0);
  p.AddPolar(f, rho);
  p.AddPolar(b, rho + h);
  p.AddPolar(std::sqrt(3.0) * b / 2 + l, rho + h + 30);
  p.AddPolar(b, rho + h + 60);
  p.AddPolar(f, rho + a);
  ERR_PASS(HandOut(p, polygon));
  return 0;
}

int32_t TToolBuildSquare(const TURNTOOL_t* tool, double tolerance, TRACE_t** polygon) {
  const double a = tool->length;
  const double rho = tool->rotation;
  Polygon p;
  p.Add(0, 0);
  p.AddPolar(a, rho);
  p.AddPolar(std::sqrt(2.0) * a, rho + 45);
  p.AddPolar(a, rho + 90);
  ERR_PASS(HandOut(p, polygon));
  return 0;
}

int32_t TToolBuildOblong(const TURNTOOL_t* tool, double tolerance, TRACE_t** polygon) {
  const double a = tool->length;
  const double b = tool->width;
  const double rho = tool->rotation;
  Polygon p;
  p.Add(0, 0);
  p.AddPolar(a, rho);
  p.AddPolar(std::sqrt(a * a + b * b), rho + MathRadToDeg(std::atan(b / a)));
  p.AddPolar(b, rho + 90);
  ERR_PASS(HandOut(p, polygon));
  return 0;
}

int32_t TToolBuildParallelogram(const TURNTOOL_t* tool, double tolerance, TRACE_t** polygon) {
  const double a = tool->length;
  const double b = tool->width;
  const double g = tool->insertAngle;
  const double rho = tool->rotation;
  const double q = b * SinDeg(g);
  const double pAngle = MathRadToDeg(std::atan(q / (b * CosDeg(g) + a)));
  if (Vanishes(SinDeg(pAngle))) ERR_RETURN(ERR_BAD_ARGUMENT);
  Polygon p;
  p.Add(0, 0);
  p.AddPolar(a, rho);
  p.AddPolar(q / SinDeg(pAngle), rho + pAngle);
  p.AddPolar(b, rho + g);
  ERR_PASS(HandOut(p, polygon));
  return 0;
}

int32_t TToolBuildPointedBar(const TURNTOOL_t* tool, double tolerance, TRACE_t** polygon) {
  ERR_PASS(PointedBar(tool->grooveWidth, tool, polygon));
  return 0;
}

int32_t TToolBuildPointedBar2(const TURNTOOL_t* tool, double tolerance, TRACE_t** polygon) {
  ERR_PASS(PointedBar(tool->width, tool, polygon));
  return 0;
}

int32_t TToolBuildGroove(const TURNTOOL_t* tool, double tolerance, TRACE_t** polygon) {
  Polygon p;
  p.Add(0, 0);
  p.Add(tool->grooveWidth, 0);
  AddGrooveBody(tool, &p);
  ERR_PASS(HandOut(p, polygon));
  return 0;
}

int32_t TToolBuildAngledGroove(const TURNTOOL_t* tool, double tolerance, TRACE_t** polygon) {
  if (Vanishes(CosDeg(tool->frontAngle))) ERR_RETURN(ERR_BAD_ARGUMENT);
  const double w = tool->grooveWidth;
  Polygon p;
  p.Add(0, w * std::tan(MathDegToRad(tool->frontAngle)));
  p.Add(w, 0);
  AddGrooveBody(tool, &p);
  p.MoveX(-w);
  ERR_PASS(HandOut(p, polygon));
  return 0;
}

int32_t TToolBuildThread(const TURNTOOL_t* tool, double tolerance, TRACE_t** polygon) {
  const double halfAngle = tool->insertAngle / 2;
  if (Vanishes(CosDeg(halfAngle))) ERR_RETURN(ERR_BAD_ARGUMENT);
  const double w = tool->grooveWidth;
  const double e = tool->threadHeight;
  const double f = e * std::tan(MathDegToRad(halfAngle));
  Polygon p;
  p.Add(0, e);
  p.Add(w / 2 - f, e);
  p.Add(w / 2, 0);
  p.Add(w / 2 + f, e);
  p.Add(w, e);
  AddGrooveBody(tool, &p);
  p.MoveX(-w / 2);
  ERR_PASS(HandOut(p, polygon));
  return 0;
}

int32_t TToolBuildFullRadius(const TURNTOOL_t* tool, double tolerance, TRACE_t** polygon) {
  const double r = tool->noseRadius;
  const double half = tool->grooveWidth / 2;
  // A groove wider than the nose circle has no arc of radius r across it.
  if (half > r) ERR_RETURN(ERR_BAD_ARGUMENT);
  const double f = r + std::sqrt(r * r - half * half);
  Polygon p;
  p.Add(-half, f);
  p.Add(0, 0, TRACEVTX_ARC_INTERIOR);
  p.Add(half, f);
  p.Add(half, tool->grooveDepth);
  p.Add(tool->width - half, tool->grooveDepth);
  p.Add(tool->width - half, tool->length);
  p.Add(-half, tool->length);
  ERR_PASS(HandOutAsLines(p, tolerance, polygon));
  return 0;
}

int32_t TToolBuildPlainRectangle(const TURNTOOL_t* tool, double tolerance, TRACE_t** polygon) {
  const double w = tool->width;
  const double h = tool->length;
  Polygon p;
  p.Add(0, 0);
  p.Add(w, 0);
  p.Add(w, h);
  p.Add(0, h);
  if (tool->referenceSide == 1) p.MoveX(-w / 2);
  if (tool->referenceSide == 2) p.MoveX(-w);
  ERR_PASS(HandOut(p, polygon));
  return 0;
}

int32_t TToolBuildHolderOutline(int32_t mode, const TURNTOOL_t* tool, const TRACE_t* insertOutline, TRACE_t* ring) {
  if (tool == nullptr || insertOutline == nullptr || ring == nullptr) {
    ERR_RETURN(ERR_BAD_ARGUMENT);
  }
  // The ring receives whole trace vertices.
  if (ring->elementSize != static_cast<int32_t>(sizeof(TRACEVERTEX_t))) {
    ERR_RETURN(ERR_BAD_ARGUMENT);
  }
  RingClear(ring);
  if (mode < 0 || mode > 2) return 0;
  BOX_t box{};
  TraceGetBox(insertOutline, &box);
  const int32_t code = tool->insertCode;
  const bool bar = code >= TTOOL_POINTED_BAR && code <= TTOOL_PLAIN_RECTANGLE;
  const int32_t status = bar ? FillBarHolder(mode, tool, box, ring) : FillArmHolder(mode, tool, box, ring);
  if (status < 0) {
    RingClear(ring);
    ERR_PASS(status);
  }
  return 0;
}
