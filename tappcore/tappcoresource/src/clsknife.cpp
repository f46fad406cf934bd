#include "clsknife.h"

#include <cmath>

#include "clsappend.h"
#include "clsblade.h"
#include "clscorner.h"
#include "clsmotion.h"
#include "clsquery.h"
#include "error.h"
#include "mathutil.h"
#include "vec3.h"

namespace {

constexpr double SAME_DIRECTION = 5e-7;  // |u . v - 1| within this: no turn
constexpr double NO_DIRECTION = 1e-6;    // shorter vectors give no direction
constexpr double DISTINCT_POINT = 1e-6;  // the start direction aims at a point farther than this
constexpr double FOLD_CHANGE = 1e-9;     // degrees: the fold reversed the direction
constexpr double HALF_TURN = 180.0;
constexpr double FULL_TURN = 360.0;
constexpr int32_t ARC_TRACE_COLOUR = 3;  // debug drawing of the arcs met at corners

// A turn from one direction to another seen from +Z.
struct Turn {
  double angle;  // degrees counter-clockwise, [0, 360)
  bool clockwise;
  double signedTurn;  // degrees, negative clockwise
};

int32_t MeasureTurn(const POINT3_t& from, const POINT3_t& to, Turn* turn) {
  double angle = 0.0;
  ERR_PASS(MathAngleBetweenVectors2D(&from, &to, nullptr, nullptr, &angle));
  turn->angle = angle;
  turn->clockwise = angle > HALF_TURN;
  turn->signedTurn = turn->clockwise ? angle - FULL_TURN : angle;
  return 0;
}

// A two-way blade reverses instead of turning by more than 90 degrees.
bool FoldReverses(double angle) { return std::fabs(ClsFoldBladeAngle(angle) - angle) > FOLD_CHANGE; }

POINT3_t Reversed(const POINT3_t& v) { return MathScale(v, -1.0); }

// The swivel arc of radius d around centre; none for an offset of 0.
int32_t InsertSwivel(const POINT3_t& centre, bool clockwise, double offset, CLS_t* copy, CLSToolOp_t** cursor) {
  if (offset <= 0.0) return 0;
  const POINT3_t axis{0.0, 0.0, clockwise ? -1.0 : 1.0};
  ERR_PASS(ClsAppendArc(&centre, &axis, offset, copy, cursor));
  return 0;
}

int32_t InsertGoto(const POINT3_t& point, CLS_t* copy, CLSToolOp_t** cursor) {
  ERR_PASS(ClsInsertGoto(&point, nullptr, copy, cursor));
  return 0;
}

int32_t InsertColor(int32_t code, CLS_t* copy, CLSToolOp_t** cursor) {
  ERR_PASS(ClsInsertColor(code, copy, cursor));
  return 0;
}

// The input record at the copy record's place.
int32_t InputOf(const ClsRecordMap& map, const CLSToolOp_t* record, const CLSToolOp_t** input) {
  const auto found = map.find(record);
  if (found == map.end() || found->second == nullptr) ERR_RETURN(CLS_ERR_RECORD_MISSING);
  *input = found->second;
  return 0;
}

// A cut record's point: a position's point, a CIRCLE's centre.
POINT3_t CutPoint(const CLSToolOp_t* record) {
  if (record->type == CLS_CIRCLE) return ClsPayload<CLSCIRCLE_t>(record)->centre;
  return *ClsPositionPoint(record);
}

// The end tangents of an input CIRCLE from start to the position after it.
int32_t ArcEndTangents(const CLSToolOp_t* arc, const POINT3_t& start, int32_t colour, POINT3_t* startTangent,
                       POINT3_t* endTangent) {
  const CLSToolOp_t* end = ClsFindRound(arc, true, ClsIsPosition);
  if (end == nullptr || arc->payload == nullptr) ERR_RETURN(ERR_FAILED);
  const CLSCIRCLE_t* circle = ClsPayload<CLSCIRCLE_t>(arc);
  POINT3_t midpoint{};
  ERR_PASS(ClsArcTangentsByTraceDrawn(colour, &start, ClsPositionPoint(end), &circle->centre, &circle->axis, &midpoint,
                                      startTangent, endTangent));
  return 0;
}

// Where the cut starts: the direction from the plunge point to the first
// cut point more than 1e-6 away (else the last one). -3 when the points
// coincide.
int32_t StartDirection(const CLSCUTSEGMENT_t& segment, const ClsRecordMap& map, const POINT3_t& plunge,
                       POINT3_t* direction) {
  POINT3_t target = plunge;
  for (const CLSToolOp_t* record : segment.cutRecords) {
    const CLSToolOp_t* input = nullptr;
    ERR_PASS(InputOf(map, record, &input));
    target = CutPoint(input);
    if (MathDistance(plunge, target) > DISTINCT_POINT) break;
  }
  *direction = MathSub(target, plunge);
  return MathNormalize(direction);
}

// The turn into the cut at its approach, lifted to the cut height, or
// (without a swivel) the rotation alone and a return to the approach point
// at the end of the copy.
int32_t TurnAtApproach(const CLSCUTSEGMENT_t& segment, const ClsRecordMap& map, const KNIFEPARAMS_t& params,
                       bool swivel, bool clockwise, const POINT3_t& previous, const POINT3_t& start, CLS_t* copy) {
  if (segment.approach == nullptr) ERR_RETURN(CLS_ERR_RECORD_MISSING);
  const CLSToolOp_t* input = nullptr;
  ERR_PASS(InputOf(map, segment.approach, &input));
  const POINT3_t approach = *ClsPositionPoint(input);
  const double d = params.bladeOffset;
  const double h = params.cutHeight;
  CLSToolOp_t* cursor = segment.approach;
  if (!swivel) {
    *ClsPositionPoint(segment.approach) = Vec3AddScaled(approach, d, start);
    ERR_PASS(ClsInsertBladeRotation(&start, copy, false, &cursor, nullptr));
    ERR_PASS(ClsAppendGoto(&approach, nullptr, copy));
    return 0;
  }
  *ClsPositionPoint(segment.approach) = Vec3AddScaled(approach, d, previous);
  const POINT3_t above{approach.x, approach.y, h};
  ERR_PASS(InsertGoto(Vec3AddScaled(above, d, previous), copy, &cursor));
  ERR_PASS(InsertSwivel(above, clockwise, d, copy, &cursor));
  ERR_PASS(ClsInsertBladeRotation(&start, copy, clockwise, &cursor, nullptr));
  ERR_PASS(InsertGoto(Vec3AddScaled(above, d, start), copy, &cursor));
  return 0;
}

// Where the knife is between cut records: the direction it cuts in and the
// offset of the controlled point.
struct KnifeState {
  POINT3_t direction;
  POINT3_t offset;
};

// The blade along a cut record: after an arc it faces the arc's end
// tangent; at a GOTO it turns towards the next cut record (the start
// tangent of an arc that follows).
int32_t TurnAtCutRecord(const KNIFEPARAMS_t& params, const ClsRecordMap& map, CLSToolOp_t* record,
                        const CLSToolOp_t* next, CLS_t* copy, KnifeState* state) {
  const CLSToolOp_t* input = nullptr;
  const CLSToolOp_t* nextInput = nullptr;
  ERR_PASS(InputOf(map, record, &input));
  ERR_PASS(InputOf(map, next, &nextInput));
  const double d = params.bladeOffset;
  POINT3_t startTangent{}, endTangent{};
  if (input->type == CLS_CIRCLE) {
    const CLSToolOp_t* start = ClsFindRound(input, false, ClsIsPosition);
    if (start == nullptr) ERR_RETURN(ERR_FAILED);
    ERR_PASS(ArcEndTangents(input, *ClsPositionPoint(start), -1, &startTangent, &endTangent));
    const bool clockwise = ClsPayload<CLSCIRCLE_t>(input)->axis.z < 0.0;
    CLSToolOp_t* cursor = record;
    ERR_PASS(ClsInsertBladeRotation(&endTangent, copy, clockwise, &cursor, nullptr));
    // The knife leaves the arc along its end tangent: so do the points after it.
    state->direction = endTangent;
    state->offset = MathScale(endTangent, d);
    return 0;
  }
  POINT3_t turnTo{};
  bool repeat = false;
  if (nextInput->type == CLS_CIRCLE) {
    ERR_PASS(ArcEndTangents(nextInput, *ClsPositionPoint(input), ARC_TRACE_COLOUR, &startTangent, &endTangent));
    turnTo = {startTangent.x, startTangent.y, 0.0};
    repeat = true;
  } else {
    const POINT3_t step = MathSub(*ClsPositionPoint(nextInput), *ClsPositionPoint(input));
    turnTo = {step.x, step.y, 0.0};
  }
  if (MathLength(turnTo) <= NO_DIRECTION) {
    turnTo = state->direction;
  } else {
    ERR_PASS(MathNormalize(&turnTo));
    if (params.twoEdged != 0) {
      Turn turn{};
      ERR_PASS(MeasureTurn(state->direction, turnTo, &turn));
      if (FoldReverses(turn.angle)) turnTo = Reversed(turnTo);
    }
    state->offset = MathScale(turnTo, d);
  }
  ERR_PASS(ClsOrientKnifeAtCorner(record, &state->direction, &turnTo, repeat, &params, copy));
  state->direction = turnTo;
  return 0;
}

}  // namespace

int32_t ClsOrientKnifeAtCorner(CLSToolOp_t* corner, const POINT3_t* oldDirection, const POINT3_t* newDirection,
                               bool repeat, const KNIFEPARAMS_t* params, CLS_t* copy) {
  if (corner == nullptr || !ClsIsPositionRecord(corner) || oldDirection == nullptr || newDirection == nullptr ||
      params == nullptr || copy == nullptr) {
    ERR_RETURN(ERR_BAD_ARGUMENT);
  }
  const POINT3_t& u = *oldDirection;
  const POINT3_t& v = *newDirection;
  Turn turn{};
  ERR_PASS(MeasureTurn(u, v, &turn));
  const POINT3_t cuttingPoint = *ClsPositionPoint(corner);
  const double d = params->bladeOffset;
  *ClsPositionPoint(corner) = Vec3AddScaled(cuttingPoint, d, u);
  const POINT3_t next = Vec3AddScaled(cuttingPoint, d, v);
  const bool lifted = std::fabs(turn.signedTurn) > params->liftAngle;
  if (!lifted && std::fabs(MathDot(u, v) - 1.0) <= SAME_DIRECTION) return 0;
  CLSToolOp_t* cursor = corner;
  if (lifted) {
    const double h = params->cutHeight;
    const POINT3_t above{cuttingPoint.x, cuttingPoint.y, h};
    ERR_PASS(InsertColor(CLS_MOTION_RETRACT, copy, &cursor));
    ERR_PASS(InsertGoto(Vec3AddScaled(above, d, {u.x, u.y, 0.0}), copy, &cursor));
    ERR_PASS(InsertSwivel(above, turn.clockwise, d, copy, &cursor));
    ERR_PASS(ClsInsertBladeRotation(&v, copy, turn.clockwise, &cursor, nullptr));
    ERR_PASS(InsertColor(CLS_MOTION_TRANSFER, copy, &cursor));
    ERR_PASS(InsertGoto({next.x, next.y, h}, copy, &cursor));
    ERR_PASS(InsertColor(CLS_MOTION_PLUNGE, copy, &cursor));
    ERR_PASS(InsertGoto(next, copy, &cursor));
    ERR_PASS(InsertColor(CLS_MOTION_CUT, copy, &cursor));
  } else {
    ERR_PASS(InsertSwivel(cuttingPoint, turn.clockwise, d, copy, &cursor));
    ERR_PASS(ClsInsertBladeRotation(&v, copy, turn.clockwise, &cursor, nullptr));
    ERR_PASS(InsertColor(CLS_MOTION_CUT, copy, &cursor));
    ERR_PASS(InsertGoto(next, copy, &cursor));
  }
  // The arc that follows starts at the position before it.
  if (repeat) ERR_PASS(ClsInsertGotoAfter(&next, nullptr, copy, &cursor));
  return 0;
}

int32_t ClsOrientKnifeLevel(const KNIFEPARAMS_t* params, const CLSRANGE_t& cut, const ClsRecordMap& map, CLS_t* copy,
                            const POINT3_t* previousIn, POINT3_t* previousOut) {
  if (copy == nullptr) ERR_RETURN(ERR_NULL_OBJECT);
  if (params == nullptr || previousIn == nullptr || previousOut == nullptr) ERR_RETURN(ERR_BAD_ARGUMENT);
  const POINT3_t previous = *previousIn;
  *previousOut = previous;
  const CLSCUTSEGMENT_t segment = ClsAnalyseCutRange(cut);
  if (segment.cutRecords.size() < 2 || segment.plunge == nullptr) return 0;
  const CLSToolOp_t* plungeInput = nullptr;
  ERR_PASS(InputOf(map, segment.plunge, &plungeInput));
  const POINT3_t plunge = *ClsPositionPoint(plungeInput);
  const double d = params->bladeOffset;
  const bool twoEdged = params->twoEdged != 0;

  POINT3_t direction{};
  // A cut whose points all coincide has no direction to turn into.
  if (StartDirection(segment, map, plunge, &direction) < 0) return 0;
  POINT3_t offset = MathScale(direction, d);
  bool swivel = false;
  bool clockwise = false;
  if (MathLength(previous) > NO_DIRECTION && std::fabs(MathDot(previous, direction) - 1.0) > SAME_DIRECTION) {
    swivel = true;
    Turn turn{};
    ERR_PASS(MeasureTurn(previous, direction, &turn));
    clockwise = turn.clockwise;
    if (twoEdged && FoldReverses(turn.angle)) {
      direction = Reversed(direction);
      offset = Reversed(offset);
      clockwise = ClsFoldBladeAngle(turn.angle) > HALF_TURN;
    }
  }
  ERR_PASS(TurnAtApproach(segment, map, *params, swivel, clockwise, previous, direction, copy));
  *ClsPositionPoint(segment.plunge) = MathAdd(plunge, offset);

  KnifeState state{direction, offset};
  for (size_t i = 0; i < segment.cutRecords.size(); ++i) {
    const size_t next = i + 1 < segment.cutRecords.size() ? i + 1 : i;
    ERR_PASS(TurnAtCutRecord(*params, map, segment.cutRecords[i], segment.cutRecords[next], copy, &state));
  }
  // The last cut point has moved with its corner; the exit follows it.
  if (segment.exit != nullptr) {
    const CLSToolOp_t* exitInput = nullptr;
    ERR_PASS(InputOf(map, segment.exit, &exitInput));
    *ClsPositionPoint(segment.exit) = MathAdd(*ClsPositionPoint(exitInput), state.offset);
  }
  if (MathNormalize(&state.direction) == 0) *previousOut = state.direction;
  return 0;
}
