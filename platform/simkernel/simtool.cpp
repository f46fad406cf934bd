/*
 * Builds cutting tool shapes and tells how far a point lies from them, or how high their underside
 * is at a given radius. Each maker checks its arguments, fills a local tool and moves it out only
 * on success, so a refused call leaves the caller's tool as it was. Revolved tools are half
 * outlines of (r, z) points, inserts are flat convex polygons and polygon tools are triangle
 * faces. Envelope pieces, bands and reach are derived from the shape in advance and the queries
 * only read them, so a changed outline needs them derived again.
 */
#include "simtool.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace {

constexpr double kInfinity = std::numeric_limits<double>::infinity();
constexpr double kPi = 3.14159265358979323846;

bool Finite(double v) { return std::isfinite(v); }

// Appends the arc of centre (c, a) and radius b from angle from to angle to
// (radians, measured from +r) in steps keeping the sagitta below tolerance.
void AppendArc(std::vector<SimVec2>* points, double c, double a, double b, double from, double to, double tolerance) {
  // A chord over the angle s leaves its arc by b * (1 - cos(s / 2)), which is solved here for s.
  // With b = 1 and tolerance 0.01 the step is about 0.283, so a quarter turn takes ceil(5.55) = 6
  // chords. The clamp keeps acos defined when the tolerance exceeds the diameter.
  const double step = 2 * std::acos(std::clamp(1 - tolerance / b, -1.0, 1.0));
  // The floor of 1e-6 avoids a division by zero when the tolerance is so small against b that the
  // step rounds to 0.
  const int32_t count = std::max<int32_t>(1, static_cast<int32_t>(std::ceil(std::fabs(to - from) / std::max(step, 1e-6))));
  // Starts at 1 because the arc's first point must already be in the outline; adding it again
  // would make an edge of no length.
  for (int32_t i = 1; i <= count; ++i) {
    const double angle = from + (to - from) * i / count;
    points->push_back({c + b * std::cos(angle), a + b * std::sin(angle)});
  }
}

// The bands of an outline that climbs from its tip on the axis to its top on
// the axis without turning down; none for other outlines.
std::vector<SimToolBand> BandsOf(const std::vector<SimVec2>& outline) {
  std::vector<SimToolBand> bands;
  if (outline.size() < 3 || outline.front()[0] != 0 || outline.back()[0] != 0) return {};
  for (size_t i = 1; i < outline.size(); ++i) {
    const SimVec2& a = outline[i - 1];
    const SimVec2& b = outline[i];
    // One falling edge discards the bands gathered so far, since stacked bands describe the
    // outline only if z never turns back.
    if (b[1] < a[1]) return {};
    // Level edges span no height and give no band. A saw of radius 50, thickness 3, arbor 10 and
    // length 40 gives two: z 0 to 3 at r 50, and z 3 to 40 at r 10.
    if (b[1] > a[1] && (a[0] > 0 || b[0] > 0)) bands.push_back({a[1], b[1], a[0], b[0]});
  }
  return bands;
}

}  // namespace

// Signed distance to the outline, negative inside and infinite for fewer than three points. The
// nearest edge gives the size and the parity of edge crossings gives the sign, so the winding
// direction does not matter.
double SimPolygonDistance(const std::vector<SimVec2>& polygon, SimVec2 point, bool skipAxis) {
  const size_t n = polygon.size();
  if (n < 3) return kInfinity;
  double best = kInfinity;
  double sign = 1;
  for (size_t i = 0, j = n - 1; i < n; j = i, ++i) {
    const SimVec2& vi = polygon[i];
    const SimVec2& vj = polygon[j];
    const double ex = vj[0] - vi[0], ey = vj[1] - vi[1];
    const double wx = point[0] - vi[0], wy = point[1] - vi[1];
    // An edge on the axis is no surface of the revolved solid, so it is left out of the distance,
    // but it still counts below for the sign, which needs the closed polygon.
    if (!(skipAxis && vi[0] == 0 && vj[0] == 0)) {
      const double len2 = ex * ex + ey * ey;
      // Coincident neighbouring points have no direction to project on, so the distance is then to
      // the point itself.
      const double t = len2 > 0 ? std::clamp((wx * ex + wy * ey) / len2, 0.0, 1.0) : 0.0;
      const double bx = wx - ex * t, by = wy - ey * t;
      best = std::min(best, bx * bx + by * by);
    }
    // Each edge includes its lower end and excludes its upper one, so a ray through a shared
    // vertex is not counted twice.
    const bool c1 = point[1] >= vi[1], c2 = point[1] < vj[1], c3 = ex * wy > ey * wx;
    if ((c1 && c2 && c3) || (!c1 && !c2 && !c3)) sign = -sign;
  }
  return sign * std::sqrt(best);
}

// Monotone chain hull, counter-clockwise from the lowest x. Coordinates must not be NaN, which
// would break the sort; fewer than three distinct points come back as they are.
std::vector<SimVec2> SimConvexHull(std::vector<SimVec2> points) {
  std::sort(points.begin(), points.end());
  points.erase(std::unique(points.begin(), points.end()), points.end());
  if (points.size() < 3) return points;
  std::vector<SimVec2> hull(2 * points.size());
  size_t k = 0;
  const auto cross = [](const SimVec2& o, const SimVec2& a, const SimVec2& b) {
    return (a[0] - o[0]) * (b[1] - o[1]) - (a[1] - o[1]) * (b[0] - o[0]);
  };
  // Lower chain, left to right. Popping on a zero cross product as well drops points in the middle
  // of a straight side.
  for (size_t i = 0; i < points.size(); ++i) {
    while (k >= 2 && cross(hull[k - 2], hull[k - 1], points[i]) <= 0) --k;
    hull[k++] = points[i];
  }
  // Upper chain, right to left. The bound lower keeps the pops from eating into the finished lower
  // chain.
  for (size_t i = points.size() - 1, lower = k + 1; i > 0; --i) {
    while (k >= lower && cross(hull[k - 2], hull[k - 1], points[i - 1]) <= 0) --k;
    hull[k++] = points[i - 1];
  }
  // The upper chain ends on the starting point again, so the last entry is dropped. Points all on
  // one line leave just two.
  hull.resize(k - 1);
  return hull;
}

int32_t SimToolMill(double radius, double cornerRadius, double taperDegrees, double length, double chordTolerance,
                    SimTool* tool) {
  if (tool == nullptr || !Finite(radius) || !Finite(cornerRadius) || !Finite(taperDegrees) || !Finite(length) ||
      radius <= 0 || cornerRadius < 0 || cornerRadius > radius || taperDegrees < 0 || taperDegrees >= 89 ||
      length <= cornerRadius || !(chordTolerance > 0))
    return SIM_BAD_ARGUMENT;
  SimTool made;
  const double flank = taperDegrees * kPi / 180;
  const double flat = radius - cornerRadius;
  // The corner arc turns from straight down to the flank's outward normal.
  const double endAngle = -flank;
  // Where the corner arc meets the flank. Radius 5, corner 1 and taper 30 degrees give flat 4 and
  // a join at r = 4 + cos 30 = 4.866, z = 1 - sin 30 = 0.5; a zero taper gives (5, 1).
  const double arcEndR = flat + cornerRadius * std::cos(endAngle);
  const double arcEndZ = cornerRadius + cornerRadius * std::sin(endAngle);
  const double slope = std::tan(flank);  // r gained per unit of z along the flank
  const double topR = arcEndR + slope * (length - arcEndZ);
  made.outline.push_back({0, 0});
  if (flat > 0) made.outline.push_back({flat, 0});
  if (cornerRadius > 0) AppendArc(&made.outline, flat, cornerRadius, cornerRadius, -kPi / 2, endAngle, chordTolerance);
  made.outline.push_back({topR, length});
  made.outline.push_back({0, length});
  // Envelope pieces must be added by growing radius, as SimToolEnvelopeHeight takes the first that
  // reaches r. A straight piece means a + b * r, an arc a - sqrt(b * b - (r - c) * (r - c)).
  if (flat > 0) made.envelope.push_back({0, flat, false, 0, 0, 0});
  if (cornerRadius > 0) made.envelope.push_back({flat, arcEndR, true, cornerRadius, cornerRadius, flat});
  // The flank's line solved for z. It is added only for a real taper, as a vertical flank has
  // slope 0 and covers no radii.
  if (taperDegrees > 0) made.envelope.push_back({arcEndR, topR, false, arcEndZ - arcEndR / slope, 1 / slope, 0});
  made.reach = taperDegrees > 0 ? topR : radius;
  // Below twice the corner radius the box's straight half height in SimToolProfileDistance would
  // turn negative, so such tools use the outline instead.
  made.roundedBox = taperDegrees == 0 && length >= 2 * cornerRadius;
  made.flatRadius = flat;
  made.cornerRadius = cornerRadius;
  made.height = length;
  *tool = std::move(made);
  return SIM_OK;
}

int32_t SimToolDrill(double radius, double tipDegrees, double length, SimTool* tool) {
  if (tool == nullptr || !Finite(radius) || !Finite(tipDegrees) || !Finite(length) || radius <= 0 || tipDegrees <= 0 ||
      tipDegrees > 180)
    return SIM_BAD_ARGUMENT;
  // Dividing by 360 halves the full tip angle while turning it to radians. A radius of 5 with a 90
  // degree tip gives a point 5 high.
  const double pointHeight = radius / std::tan(tipDegrees * kPi / 360);
  if (length <= pointHeight) return SIM_BAD_ARGUMENT;
  SimTool made;
  made.outline = {{0, 0}, {radius, pointHeight}, {radius, length}, {0, length}};
  made.envelope.push_back({0, radius, false, 0, pointHeight / radius, 0});
  made.reach = radius;
  made.height = length;
  *tool = std::move(made);
  return SIM_OK;
}

int32_t SimToolSaw(double radius, double thickness, double arborRadius, double length, SimTool* tool) {
  if (tool == nullptr || !Finite(radius) || !Finite(thickness) || !Finite(arborRadius) || !Finite(length) ||
      radius <= 0 || thickness <= 0 || arborRadius <= 0 || arborRadius > radius || length < thickness)
    return SIM_BAD_ARGUMENT;
  SimTool made;
  made.outline = {{0, 0}, {radius, 0}, {radius, thickness}, {arborRadius, thickness}, {arborRadius, length}, {0, length}};
  made.envelope.push_back({0, radius, false, 0, 0, 0});
  made.reach = radius;
  made.height = length;
  // An arbor as wide as the blade leaves a plain cylinder; a narrower one makes a step inward,
  // which is neither convex nor monotone and gets bands.
  made.convex = arborRadius == radius;
  made.monotone = arborRadius == radius;
  if (!made.convex) made.bands = BandsOf(made.outline);
  *tool = std::move(made);
  return SIM_OK;
}

int32_t SimToolFromProfile(const std::vector<SimVec2>& profile, SimTool* tool) {
  if (tool == nullptr || profile.size() < 3) return SIM_BAD_ARGUMENT;
  for (const SimVec2& p : profile)
    if (!Finite(p[0]) || !Finite(p[1]) || p[0] < 0) return SIM_BAD_ARGUMENT;
  SimTool made;
  made.outline = profile;
  // An open profile is closed by level edges to the axis at its first and last points, because
  // BandsOf needs both ends there.
  if (made.outline.front()[0] != 0) made.outline.insert(made.outline.begin(), {0, made.outline.front()[1]});
  if (made.outline.back()[0] != 0) made.outline.push_back({0, made.outline.back()[1]});
  double low = kInfinity;
  for (const SimVec2& p : made.outline) {
    made.reach = std::max(made.reach, p[0]);
    made.height = std::max(made.height, p[1]);
    low = std::min(low, p[1]);
  }
  if (made.reach <= 0) return SIM_BAD_ARGUMENT;
  made.convex = false;
  made.monotone = false;
  made.height -= low;
  for (SimVec2& p : made.outline) p[1] -= low;
  // Comes after the shift that puts the lowest point at z = 0, so that bands and outline share the
  // same heights.
  made.bands = BandsOf(made.outline);
  *tool = std::move(made);
  return SIM_OK;
}

// Derives the underside by walking the outline from its tip to the full reach, and changes the
// tool only if that whole stretch never turns inward or down. An envelope already present is kept.
void SimToolSetClimbEnvelope(SimTool* tool) {
  if (tool == nullptr || tool->kind != SimToolKind::Revolved || !tool->envelope.empty() || tool->outline.empty()) return;
  const std::vector<SimVec2>& outline = tool->outline;
  std::vector<SimEnvelopePiece> envelope;
  for (size_t i = 1; i < outline.size(); ++i) {
    const SimVec2& a = outline[i - 1];
    const SimVec2& b = outline[i];
    if (b[0] < a[0] || b[1] < a[1]) return;
    // A vertical edge covers no radii and gives no piece; at its radius the piece before it
    // answers with the lower height.
    if (b[0] > a[0]) {
      const double slope = (b[1] - a[1]) / (b[0] - a[0]);
      envelope.push_back({a[0], b[0], false, a[1] - slope * a[0], slope, 0});
    }
    // What follows the widest point is not examined, so the top may close back to the axis. From
    // (0, 0), (2, 0), (5, 3) come a level piece and one of slope 1 and intercept -2, giving height
    // 2 at r = 4.
    if (b[0] >= tool->reach) {
      if (outline.front()[0] != 0 || outline.front()[1] != 0) return;
      tool->envelope = std::move(envelope);
      tool->monotone = true;
      return;
    }
  }
}

int32_t SimToolInsert(const std::vector<SimVec2>& outline, double thickness, SimTool* tool) {
  if (tool == nullptr || outline.size() < 3 || !Finite(thickness) || thickness <= 0) return SIM_BAD_ARGUMENT;
  for (const SimVec2& p : outline)
    if (!Finite(p[0]) || !Finite(p[1])) return SIM_BAD_ARGUMENT;
  SimTool made;
  made.kind = SimToolKind::Insert;
  made.outline = SimConvexHull(outline);
  // Checked again after the hull, since repeated points or points on one line pass the first count
  // but enclose no area.
  if (made.outline.size() < 3) return SIM_BAD_ARGUMENT;
  for (const SimVec2& p : made.outline) made.reach = std::max(made.reach, std::hypot(p[0], p[1]));
  made.thickness = thickness;
  made.monotone = false;
  *tool = std::move(made);
  return SIM_OK;
}

double SimToolEnvelopeHeight(const SimTool& tool, double r) {
  // Points on the rim, within rounding of the reach, still meet the tool.
  const double slack = 1e-12 * (1 + tool.reach);
  // For a mill of radius 5 and corner 1, r = 3 falls on the flat at height 0, and r = 4.6 on the
  // arc at 1 - sqrt(1 - 0.36) = 0.2. Past the reach, or without an envelope, the height is
  // infinite.
  for (const SimEnvelopePiece& piece : tool.envelope) {
    if (r > piece.r1 + slack) continue;
    if (piece.arc) {
      const double dr = r - piece.c;
      // Within the slack r may lie just past the arc's end, where the root's argument would be
      // negative and the result NaN.
      return piece.a - std::sqrt(std::max(0.0, piece.b * piece.b - dr * dr));
    }
    return piece.a + piece.b * r;
  }
  return kInfinity;
}

double SimToolProfileDistance(const SimTool& tool, double r, double z) {
  if (tool.roundedBox) {
    // Distance to a box shrunk by the corner radius, less that radius. With radius 5, corner 1 and
    // height 20, the point r = 8, z = 10 has qr = 4 and qz = -9, giving 4 - 1 = 3.
    const double halfHeight = tool.height / 2 - tool.cornerRadius;
    const double qr = std::fabs(r) - tool.flatRadius;
    const double qz = std::fabs(z - tool.height / 2) - halfHeight;
    const double pr = std::max(qr, 0.0), pz = std::max(qz, 0.0);
    const double outside = std::sqrt(pr * pr + pz * pz);  // hypot's care for overflow costs here (BM_VolumeRaster)
    return outside + std::min(std::max(qr, qz), 0.0) - tool.cornerRadius;
  }
  return SimPolygonDistance(tool.outline, {r, z}, true);
}

namespace {

SimVec3 Minus(const SimVec3& a, const SimVec3& b) { return {a[0] - b[0], a[1] - b[1], a[2] - b[2]}; }
double Dot3(const SimVec3& a, const SimVec3& b) { return a[0] * b[0] + a[1] * b[1] + a[2] * b[2]; }
SimVec3 Cross(const SimVec3& a, const SimVec3& b) {
  return {a[1] * b[2] - a[2] * b[1], a[2] * b[0] - a[0] * b[2], a[0] * b[1] - a[1] * b[0]};
}

// Squared distance of p to the triangle abc (closest point by region).
double TriangleDistance2(const SimVec3& p, const SimVec3& a, const SimVec3& b, const SimVec3& c) {
  const SimVec3 ab = Minus(b, a), ac = Minus(c, a), ap = Minus(p, a);
  // Squared distance from p to a + v * ab + w * ac, the form to which the edge and interior cases
  // below reduce.
  const auto at = [&](double v, double w) {
    const SimVec3 q{a[0] + v * ab[0] + w * ac[0], a[1] + v * ab[1] + w * ac[1], a[2] + v * ab[2] + w * ac[2]};
    const SimVec3 d = Minus(p, q);
    return Dot3(d, d);
  };
  // Corners and edges are tested before the interior, each test reusing the dot products of the
  // earlier ones, so their order matters.
  const double d1 = Dot3(ab, ap), d2 = Dot3(ac, ap);
  if (d1 <= 0 && d2 <= 0) return Dot3(ap, ap);
  const SimVec3 bp = Minus(p, b);
  const double d3 = Dot3(ab, bp), d4 = Dot3(ac, bp);
  if (d3 >= 0 && d4 <= d3) return Dot3(bp, bp);
  const double vc = d1 * d4 - d3 * d2;
  if (vc <= 0 && d1 >= 0 && d3 <= 0) return at(d1 / (d1 - d3), 0);
  const SimVec3 cp = Minus(p, c);
  const double d5 = Dot3(ab, cp), d6 = Dot3(ac, cp);
  if (d6 >= 0 && d5 <= d6) return Dot3(cp, cp);
  const double vb = d5 * d2 - d1 * d6;
  if (vb <= 0 && d2 >= 0 && d6 <= 0) return at(0, d2 / (d2 - d6));
  const double va = d3 * d6 - d5 * d4;
  if (va <= 0 && d4 - d3 >= 0 && d5 - d6 >= 0) {
    const double w = (d4 - d3) / ((d4 - d3) + (d5 - d6));
    return at(1 - w, w);
  }
  const double denominator = va + vb + vc;
  // The negated comparison also catches NaN; the nearest corner then stands in for a projection
  // that cannot be computed.
  if (!(std::fabs(denominator) > 0)) return std::min({Dot3(ap, ap), Dot3(bp, bp), Dot3(cp, cp)});
  // For a = (0, 0, 0), b = (4, 0, 0), c = (0, 4, 0) and p = (1, 1, 3), va, vb, vc are 128, 64, 64,
  // so v = w = 0.25 and the squared distance is 9.
  return at(vb / denominator, vc / denominator);
}

}  // namespace

int32_t SimToolPolygon(const std::vector<SimVec3>& corners, const std::vector<std::array<uint32_t, 3>>& faces,
                       SimTool* tool) {
  // Four triangles are the fewest that close a solid. The faces must form a closed surface wound
  // one way throughout, because SimToolPolygonDistance takes its sign from that.
  if (tool == nullptr || faces.size() < 4) return SIM_BAD_ARGUMENT;
  for (const SimVec3& v : corners)
    if (!std::isfinite(v[0]) || !std::isfinite(v[1]) || !std::isfinite(v[2])) return SIM_BAD_ARGUMENT;
  for (const auto& f : faces)
    if (f[0] >= corners.size() || f[1] >= corners.size() || f[2] >= corners.size()) return SIM_BAD_ARGUMENT;
  SimTool made;
  made.kind = SimToolKind::Polygon;
  made.convex = false;
  made.monotone = false;
  made.corners = corners;
  made.faces = faces;
  for (const SimVec3& v : corners) {
    made.reach = std::max(made.reach, std::hypot(v[0], v[1]));
    // Height is the largest distance from z = 0 on either side, not the full extent: corners from
    // -3 to 5 give 5.
    made.height = std::max(made.height, std::fabs(v[2]));
  }
  if (!(made.reach > 0 || made.height > 0)) return SIM_BAD_ARGUMENT;
  *tool = std::move(made);
  return SIM_OK;
}

// Visits each face once, keeping the nearest squared distance and summing signed solid angles, so
// the cost grows with the face count.
double SimToolPolygonDistance(const SimTool& tool, const SimVec3& point) {
  double nearest = INFINITY, winding = 0;
  for (const auto& f : tool.faces) {
    const SimVec3 &a = tool.corners[f[0]], &b = tool.corners[f[1]], &c = tool.corners[f[2]];
    nearest = std::min(nearest, TriangleDistance2(point, a, b, c));
    // Solid angle of the triangle seen from the point.
    const SimVec3 ra = Minus(a, point), rb = Minus(b, point), rc = Minus(c, point);
    const double la = std::sqrt(Dot3(ra, ra)), lb = std::sqrt(Dot3(rb, rb)), lc = std::sqrt(Dot3(rc, rc));
    const double numerator = Dot3(ra, Cross(rb, rc));
    const double denominator = la * lb * lc + Dot3(ra, rb) * lc + Dot3(rb, rc) * la + Dot3(rc, ra) * lb;
    // The quotient is the tangent of half the solid angle, hence the factor 2; atan2 keeps the
    // right quadrant when the denominator is negative.
    winding += 2 * std::atan2(numerator, denominator);
  }
  const double distance = std::sqrt(nearest);
  // The angles add up to 4 pi in size inside a closed surface and to 0 outside, so 2 pi splits the
  // two with room for rounding. The absolute value accepts faces wound all outward or all inward.
  return std::fabs(winding) > 2 * 3.14159265358979323846 ? -distance : distance;
}
