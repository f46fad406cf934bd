// Tools of the simulation kernel: revolved (|x|, z) profiles for mills,
// drills, saws and holders, and turning inserts (a 2-D outline across a
// thickness band). A tool's frame has its tip at the origin and its axis
// along +z; an insert's outline lies in the (axial, radial) half-plane of
// the lathe axis.
#pragma once

#include <array>
#include <cstdint>
#include <vector>

using SimVec2 = std::array<double, 2>;
using SimVec3 = std::array<double, 3>;

// Status codes of the kernel: 0 success, negative failures.
enum SimStatus : int32_t {
  SIM_OK = 0,
  SIM_BAD_ARGUMENT = -1,
  SIM_OVER_BUDGET = -2,  // the stock would need more active voxels than allowed
  SIM_BAD_STREAM = -3,   // wrong magic, newer version, truncated or foreign payload
  SIM_UNSUPPORTED = -4,  // a move or tool that this stock cannot cut
  SIM_IO = -5,
};

enum class SimToolKind : int32_t { Revolved = 0, Insert = 1, Polygon = 2 };

// One piece of a revolved tool's lower envelope over r0 <= r <= r1: a line
// z = a + b r, or an arc z = a - sqrt(b^2 - (r - c)^2) (centre (c, a), radius b).
struct SimEnvelopePiece {
  double r0, r1;
  bool arc;
  double a, b, c;
};

// A band of a revolved tool between two heights: a cone frustum of the
// radius r0 at z0 and r1 at z1 (a cylinder when they are equal); convex.
struct SimToolBand {
  double z0, z1, r0, r1;
};

struct SimTool {
  SimToolKind kind = SimToolKind::Revolved;
  // Revolved: the profile (r, z) from the tip on the axis round to the top on
  // the axis. Insert: a closed outline (axial, radial) around its reference point.
  std::vector<SimVec2> outline;
  std::vector<SimEnvelopePiece> envelope;  // revolved tools whose bottom rises with r
  double reach = 0;                        // largest r (insert: largest distance from the reference)
  double height = 0;                       // top z of a revolved tool
  double thickness = 0;                    // insert: band across the outline's plane
  bool convex = true;                      // the swept distance may be minimised along the move
  bool monotone = true;                    // the bottom rises with r: a grid stock can cut it
  // A mill without flank angle is the band of the corner radius round the
  // rectangle r <= flat radius, corner <= z <= height - corner: its distance
  // has a closed form (the outline's corners at the top are rounded off
  // within the corner radius, far above any cut).
  bool roundedBox = false;
  double flatRadius = 0;
  double cornerRadius = 0;
  // A tool that is not convex but whose outline climbs from its tip to its
  // top without turning down (a saw, a stepped holder) is the union of these
  // convex bands: a translation sweeps each band alone, in place of copies
  // of the whole tool a voxel apart (BM_CutSaw).
  std::vector<SimToolBand> bands;
  // Polygon: a closed triangle solid in the tool's frame (x, y across the
  // axis, z along it), outward facing.
  std::vector<SimVec3> corners;
  std::vector<std::array<uint32_t, 3>> faces;
};

// A mill of tip radius, corner radius and flank angle from the axis in degrees
// (flat: corner 0; ball: corner = radius; bull; taper: angle > 0), up to length.
// Arc pieces of the outline are split so that no chord strays more than
// chordTolerance from the arc.
[[nodiscard]] int32_t SimToolMill(double radius, double cornerRadius, double taperDegrees, double length,
                                  double chordTolerance, SimTool* tool);
// A drill: a point of the given included angle in degrees, then a cylinder.
[[nodiscard]] int32_t SimToolDrill(double radius, double tipDegrees, double length, SimTool* tool);
// A saw: a disc of the radius and thickness on an arbor of arborRadius reaching up to length.
[[nodiscard]] int32_t SimToolSaw(double radius, double thickness, double arborRadius, double length, SimTool* tool);
// A holder or any revolved body from its (r, z) profile from axis to axis
// (r >= 0, at least three points); it need not be convex.
[[nodiscard]] int32_t SimToolFromProfile(const std::vector<SimVec2>& profile, SimTool* tool);
// A revolved tool whose outline starts at its tip on the axis and climbs
// outwards to its reach without turning back becomes monotone, with that
// climb as its envelope (a grid stock can cut it); others stay as they are.
void SimToolSetClimbEnvelope(SimTool* tool);
// A turning insert from its closed convex outline (axial, radial) and thickness.
[[nodiscard]] int32_t SimToolInsert(const std::vector<SimVec2>& outline, double thickness, SimTool* tool);

// A polygon tool (a knife, say) from a closed triangle solid given in the
// tool's frame; reach and height bound it about the tip.
[[nodiscard]] int32_t SimToolPolygon(const std::vector<SimVec3>& corners,
                                     const std::vector<std::array<uint32_t, 3>>& faces, SimTool* tool);
// Signed distance of a point in the tool's frame to a polygon tool's solid
// (negative inside: the winding number decides).
double SimToolPolygonDistance(const SimTool& tool, const SimVec3& point);
// Height of a revolved tool's bottom above its tip at distance r from the
// axis; +infinity beyond the reach.
double SimToolEnvelopeHeight(const SimTool& tool, double r);
// Signed distance of (r, z) to a revolved tool's profile region (negative inside).
double SimToolProfileDistance(const SimTool& tool, double r, double z);
// Signed distance of a point to a closed polygon (negative inside); edges
// whose both ends have x = 0 are skipped for distance when skipAxis is set.
double SimPolygonDistance(const std::vector<SimVec2>& polygon, SimVec2 point, bool skipAxis);
// The convex hull of points, counter-clockwise.
std::vector<SimVec2> SimConvexHull(std::vector<SimVec2> points);

// A tool position: tip and unit axis.
struct SimFrame {
  SimVec3 position;
  SimVec3 axis;
};
