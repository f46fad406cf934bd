#include "clsdrill.h"

#include <cmath>

#include "clsappend.h"
#include "clsgrammar.h"
#include "clsmotion.h"
#include "cv.h"
#include "error.h"

namespace {

constexpr double ZERO_STEP = 1e-14;
constexpr double DEPTH_REACHED = 1e-6;
// A step tiny against the depth would loop for ever in effect.
constexpr int32_t MAX_PECKS = 10000;

bool IsPeckCycle(const CLSCYCLE_t& cycle) {
  return cycle.variant == CLS_VARIANT_DEEP || cycle.variant == CLS_VARIANT_BRKCHP || cycle.tapVariant == CLS_TAP_PECK;
}

bool BacksUpOneStep(const CLSCYCLE_t& cycle) {
  return cycle.variant == CLS_VARIANT_BRKCHP || cycle.tapVariant == CLS_TAP_PECK;
}

double PeckStep(const CLSCYCLE_t& cycle) {
  return std::fabs(cycle.increment) <= ZERO_STEP ? cycle.depth : cycle.increment;
}

// The moves of one hole along a tool direction: positions are written by
// the builder's own GOTO form.
class HoleMotion {
 public:
  HoleMotion(CLS_t* motion, const POINT3_t* toolAxis) : motion_(motion), toolAxis_(toolAxis) {}

  int32_t Marker(int32_t code) {
    ERR_PASS(ClsAppendColor(code, motion_));
    return 0;
  }
  int32_t Move(const POINT3_t& point) {
    if (toolAxis_ != nullptr) {
      ERR_PASS(ClsAppendGotoAxis(&point, toolAxis_, motion_));
    } else {
      ERR_PASS(ClsAppendGoto(&point, nullptr, motion_));
    }
    return 0;
  }
  int32_t MarkedMove(int32_t code, const POINT3_t& point) {
    ERR_PASS(Marker(code));
    ERR_PASS(Move(point));
    return 0;
  }

 private:
  CLS_t* motion_;
  const POINT3_t* toolAxis_;
};

// The geometry of one hole: the hole point, the unit direction into the
// material, and the positions before and after it.
struct HoleGeometry {
  POINT3_t hole;
  POINT3_t down;
  POINT3_t start;
  POINT3_t end;
  bool radial;
};

POINT3_t Along(const POINT3_t& point, const POINT3_t& direction, double distance) {
  return MathAdd(point, MathScale(direction, distance));
}

// The pecks from the hole point down to the depth, then back to the
// clearance point. The vertical builder backs up under a CUT marker and
// sends DEEP pecks to the clearance point; the radial one backs up one step
// under a RETRACT marker for every peck cycle.
int32_t WritePecks(const CLSCYCLE_t& cycle, const HoleGeometry& geometry, HoleMotion& out) {
  const double depth = cycle.depth;
  const double step = PeckStep(cycle);
  const POINT3_t clearancePoint = Along(geometry.hole, geometry.down, -cycle.clearance);
  const POINT3_t bottom = Along(geometry.hole, geometry.down, depth);
  POINT3_t peck = geometry.hole;
  for (int32_t count = 1;; ++count) {
    if (count > MAX_PECKS) ERR_RETURN(ERR_BAD_ARGUMENT);
    peck = Along(peck, geometry.down, step);
    const double reached = MathDistance(peck, geometry.hole);
    if (reached >= depth) {
      const bool atDepth = std::fabs(reached - depth) <= DEPTH_REACHED;
      if (geometry.radial && atDepth) {
        ERR_PASS(out.Move(peck));
      } else {
        ERR_PASS(out.MarkedMove(CLS_MOTION_CUT, atDepth ? peck : bottom));
      }
      ERR_PASS(out.MarkedMove(CLS_MOTION_RETRACT, clearancePoint));
      return 0;
    }
    ERR_PASS(out.Move(peck));
    const POINT3_t backUp = Along(peck, geometry.down, -step);
    if (geometry.radial) {
      ERR_PASS(out.MarkedMove(CLS_MOTION_RETRACT, backUp));
    } else if (BacksUpOneStep(cycle)) {
      ERR_PASS(out.MarkedMove(CLS_MOTION_CUT, backUp));
    } else {
      ERR_PASS(out.MarkedMove(CLS_MOTION_CUT, clearancePoint));
    }
  }
}

int32_t WriteHole(const CLSCYCLE_t& cycle, const HoleGeometry& geometry, HoleMotion& out) {
  const POINT3_t clearancePoint = Along(geometry.hole, geometry.down, -cycle.clearance);
  ERR_PASS(out.MarkedMove(CLS_MOTION_TRANSFER, geometry.start));
  ERR_PASS(out.MarkedMove(CLS_MOTION_TRANSFER, clearancePoint));
  if (!IsPeckCycle(cycle)) {
    ERR_PASS(out.MarkedMove(CLS_MOTION_CUT, Along(geometry.hole, geometry.down, cycle.depth)));
    ERR_PASS(out.MarkedMove(CLS_MOTION_RETRACT, clearancePoint));
  } else {
    ERR_PASS(out.Marker(CLS_MOTION_CUT));
    if (!(cycle.depth < 0.0)) ERR_PASS(WritePecks(cycle, geometry, out));
  }
  ERR_PASS(out.MarkedMove(CLS_MOTION_TRANSFER, geometry.end));
  return 0;
}

// Replaces the cycle's motion by the moves of the hole; on failure the cycle
// keeps none.
int32_t BuildMotion(const FRAME_t* frame, const HoleGeometry& geometry, const POINT3_t* toolAxis, CLSCYCLE_t& cycle) {
  ClsDestroy(&cycle.motion);
  CLS_t* motion = nullptr;
  ERR_PASS(ClsCreate(&motion));
  motion->msys = *frame;
  HoleMotion out(motion, toolAxis);
  const int32_t result = WriteHole(cycle, geometry, out);
  if (result < 0) {
    ClsDestroy(&motion);
    ERR_RETURN(result);
  }
  cycle.motion = motion;
  return 0;
}

CLSCYCLE_t* CyclePayload(CLSToolOp_t* record) {
  if (record == nullptr || record->type != CLS_CYCLE) return nullptr;
  return ClsPayload<CLSCYCLE_t>(record);
}

}  // namespace

int32_t ClsBuildDrillCycleMotion(const FRAME_t* frame, const POINT3_t* start, const POINT3_t* hole, const POINT3_t* end,
                                 CLSToolOp_t* cycle) {
  CLSCYCLE_t* payload = CyclePayload(cycle);
  if (payload == nullptr || frame == nullptr || start == nullptr || hole == nullptr || end == nullptr) {
    ERR_RETURN(ERR_BAD_ARGUMENT);
  }
  const HoleGeometry geometry{*hole, {0.0, 0.0, -1.0}, {hole->x, hole->y, start->z}, {hole->x, hole->y, end->z}, false};
  ERR_PASS(BuildMotion(frame, geometry, nullptr, *payload));
  return 0;
}

int32_t ClsBuildRadialDrillCycleMotion(const POINT3_t* axisPoint, const POINT3_t* axisDirection, const FRAME_t* frame,
                                       const POINT3_t* start, const POINT3_t* hole, const POINT3_t* end,
                                       CLSToolOp_t* cycle) {
  CLSCYCLE_t* payload = CyclePayload(cycle);
  if (payload == nullptr || axisPoint == nullptr || axisDirection == nullptr || frame == nullptr || start == nullptr ||
      hole == nullptr || end == nullptr) {
    ERR_RETURN(ERR_BAD_ARGUMENT);
  }
  const POINT3_t axisEnd = MathAdd(*axisPoint, *axisDirection);
  POINT3_t foot{};
  double parameter = 0.0;
  CvProjectPointOnLine3D(hole, axisPoint, &axisEnd, &foot, &parameter, nullptr);
  const POINT3_t outward = MathSub(*hole, foot);
  const double radius = MathLength(outward);
  if (!(radius > ZERO_STEP)) {
    ClsDestroy(&payload->motion);
    ERR_RETURN(ERR_DEGENERATE);  // a hole on the axis has no tool direction
  }
  const POINT3_t toolAxis = MathScale(outward, 1.0 / radius);
  // Start and end keep their distances from the axis, on the hole's side.
  auto onHoleSide = [&](const POINT3_t& point) {
    POINT3_t pointFoot{};
    double distance = 0.0;
    CvProjectPointOnLine3D(&point, axisPoint, &axisEnd, &pointFoot, &parameter, &distance);
    return Along(pointFoot, toolAxis, distance);
  };
  const HoleGeometry geometry{*hole, MathScale(toolAxis, -1.0), onHoleSide(*start), onHoleSide(*end), true};
  ERR_PASS(BuildMotion(frame, geometry, &toolAxis, *payload));
  return 0;
}
