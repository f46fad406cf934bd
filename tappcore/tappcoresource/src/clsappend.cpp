/*
 * Builds toolpath records and links them into a toolpath's ring, either at its end or right after
 * a cursor that the caller holds. The public functions test their pointers, describe the target as
 * a Place and pass the values to a helper, which takes a lone node from ClsAllocRecord or
 * ClsAllocTextRecord, fills it and links it last, so a failed allocation leaves no half-filled
 * record in the ring. A linked insert moves the cursor onto the new record, so successive inserts
 * come out in call order. The ByKind functions write a COLOR record with the motion code and then
 * the position it applies to.
 */
#include "clsappend.h"

#include "clsmopinfo.h"
#include "clsmotion.h"
#include "cvarc.h"
#include "error.h"
#include "ustr.h"
#include "vec3.h"

namespace {

// In toolpath length units, inclusive. Near a coordinate of 100 neighbouring doubles are about
// 1.4e-14 apart, so there the test passes for equal coordinates only. OppositePoint uses the same
// value as its limit for a zero length.
constexpr double DUPLICATE_DISTANCE = 1e-14;

// Where a new record goes: right after *cursor when a cursor is given (the
// cursor then moves onto it), else at the end of the toolpath.
struct Place {
  // With a cursor this serves as the source of spare nodes and as the bound of the duplicate walk,
  // and it may be null; without a cursor it is required.
  CLS_t* toolpath;
  // The address of the caller's pointer, not a copy of it, so that Link can move the caller's
  // cursor.
  CLSToolOp_t** cursor;
};

// A null toolpath passes through here and is rejected by CheckPlace in the helper that receives
// the place.
Place AtEnd(CLS_t* toolpath) { return {toolpath, nullptr}; }

// A cursor holding null would link the record to nothing.
int32_t CheckPlace(const Place& place) {
  if (place.cursor != nullptr) {
    if (*place.cursor == nullptr) ERR_RETURN(ERR_BAD_ARGUMENT);
    return 0;
  }
  // Appending needs the toolpath itself, because Link hangs the node on its record ring.
  if (place.toolpath == nullptr) ERR_RETURN(ERR_BAD_ARGUMENT);
  return 0;
}

// Expects a place that CheckPlace accepted and a node that is in no ring. Inserting A and then B
// with a cursor on X gives X, A, B with the cursor on B. An insert leaves toolpath->records alone,
// so the first record of the ring stays the first.
void Link(CLSToolOp_t* node, const Place& place) {
  if (place.cursor != nullptr) {
    BsListInsertAfter(node, place.cursor);
    *place.cursor = node;
  } else {
    // Takes the address of the ring head, because on an empty toolpath the node has to become the
    // first record.
    BsListAppend(node, &place.toolpath->records);
  }
}

// Allocates a record of the type, lets fill write its payload and links it.
template <class Payload, class Fill>
int32_t AddRecord(int32_t type, const Place& place, Fill fill) {
  // Tested before the allocation, so that no node has to be given back when the place is unusable.
  ERR_PASS(CheckPlace(place));
  CLSToolOp_t* node = nullptr;
  ERR_PASS(ClsAllocRecord(type, place.toolpath, &node));
  // The payload arrives zero-filled, so every field that fill leaves out is 0. Payload must be the
  // struct that belongs to the type: the cast is not checked, and a type without a payload block
  // would give a null pointer here.
  fill(*ClsPayload<Payload>(node));
  Link(node, place);
  return 0;
}

// A COLOR record has no payload block, so it cannot go through AddRecord, whose fill writes
// through the payload pointer; the code itself is stored in the slot.
int32_t AddColor(int32_t code, const Place& place) {
  ERR_PASS(CheckPlace(place));
  CLSToolOp_t* node = nullptr;
  ERR_PASS(ClsAllocRecord(CLS_COLOR, place.toolpath, &node));
  ClsRecordSetColorCode(node, code);
  Link(node, place);
  return 0;
}

// True when the nearest position record before the cursor lies within 1e-14
// of the point. The walk goes back from the record before the cursor and
// stops at the toolpath's first record; without a toolpath it goes round the
// ring to the cursor.
bool IsDuplicate(const POINT3_t* point, const CLS_t* toolpath, const CLSToolOp_t* cursor) {
  // The first step back comes before the first comparison. With the records GOTO P, COLOR and the
  // cursor on the COLOR, a new P meets GOTO P and counts as a duplicate.
  const CLSToolOp_t* record = cursor;
  while (toolpath == nullptr || record != toolpath->records) {
    record = BsListPrev(record);
    // Back at the cursor after a full turn without a position record. This also ends the walk in a
    // ring of one node, whose predecessor is the node itself.
    if (record == cursor) return false;
    if (ClsIsPositionRecord(record)) {
      // The nearest position alone decides. After GOTO P, GOTO Q, COLOR a new P is no duplicate,
      // because Q differs, so a path may return to an earlier point.
      return MathDistance(*point, *ClsPositionPoint(record)) <= DUPLICATE_DISTANCE;
    }
  }
  return false;
}

// The event word and the reserved values stay 0 from the allocation.
int32_t AddGoto(int32_t flags, const POINT3_t* point, const Place& place) {
  if (point == nullptr) ERR_RETURN(ERR_BAD_ARGUMENT);
  ERR_PASS(AddRecord<CLSGOTO_t>(CLS_GOTO, place, [&](CLSGOTO_t& go) {
    go.point = *point;
    go.flags = flags;
  }));
  return 0;
}

int32_t AddGotoAxis(const POINT3_t* point, const POINT3_t* toolAxis, const Place& place) {
  if (point == nullptr || toolAxis == nullptr) ERR_RETURN(ERR_BAD_ARGUMENT);
  ERR_PASS(AddRecord<CLSGOTOAXIS_t>(CLS_GOTOAXIS, place, [&](CLSGOTOAXIS_t& go) {
    go.point = *point;
    go.axis = *toolAxis;
  }));
  return 0;
}

// The insert with the duplicate test of both GOTO kinds.
template <class Insert>
int32_t InsertUnlessDuplicate(const POINT3_t* point, CLS_t* toolpath, CLSToolOp_t** cursor, Insert insert) {
  // Tested here because IsDuplicate reads the point before the insert callback could reject it.
  if (point == nullptr) ERR_RETURN(ERR_BAD_ARGUMENT);
  const Place place{toolpath, cursor};
  ERR_PASS(CheckPlace(place));
  // A skipped point is a success too: the caller gets 0 and can tell it from an insert only by the
  // cursor, which has not moved.
  if (IsDuplicate(point, toolpath, *cursor)) return 0;
  ERR_PASS(insert(place));
  return 0;
}

// The arguments of a five-axis position, bundled for the append and insert functions. The pointers
// are borrowed for the duration of the call and may be null until AddGoto5Ax has tested them.
struct Goto5Ax {
  const POINT3_t* tip;
  const POINT3_t* toolAxis;
  const POINT3_t* machinePoint;
  const POINT3_t* machineAxis;
  double angle1;
  int32_t direction1;
  double angle2;
  int32_t direction2;
};

// Angles are stored as given, without conversion. The flags, the event word and the two
// alternative angles stay 0.
int32_t AddGoto5Ax(const Goto5Ax& values, const Place& place) {
  if (values.tip == nullptr || values.toolAxis == nullptr || values.machinePoint == nullptr ||
      values.machineAxis == nullptr) {
    ERR_RETURN(ERR_BAD_ARGUMENT);
  }
  ERR_PASS(AddRecord<CLSGOTO5AX_t>(CLS_GOTO5AX, place, [&](CLSGOTO5AX_t& go) {
    go.point = *values.tip;
    go.axis = *values.toolAxis;
    go.machinePoint = *values.machinePoint;
    go.machineAxis = *values.machineAxis;
    go.angle1 = values.angle1;
    go.direction1 = values.direction1;
    go.angle2 = values.angle2;
    go.direction2 = values.direction2;
  }));
  return 0;
}

// The type must be CLS_CIRCLE, CLS_HPARMS or CLS_SPARMS, the three that share this payload. The
// axis is stored as given, and its sense sets the direction of the arc: negating it turns a
// counter-clockwise arc into a clockwise one.
int32_t AddCircle(int32_t type, const POINT3_t* centre, const POINT3_t* axis, double radius, const Place& place) {
  if (centre == nullptr || axis == nullptr) ERR_RETURN(ERR_BAD_ARGUMENT);
  ERR_PASS(AddRecord<CLSCIRCLE_t>(type, place, [&](CLSCIRCLE_t& circle) {
    circle.centre = *centre;
    circle.axis = *axis;
    circle.radius = radius;
  }));
  return 0;
}

// The meaning of total follows the type: depth for CLS_HELIX, length for CLS_SPIRAL.
int32_t AddHelix(int32_t type, double lead, double total, CLS_t* toolpath) {
  ERR_PASS(AddRecord<CLSHELIX_t>(type, AtEnd(toolpath), [&](CLSHELIX_t& helix) {
    helix.lead = lead;
    helix.total = total;
  }));
  return 0;
}

// Text records take the room of their text: a CL file of short lines holds
// mostly these.
int32_t AddText(const char16_t* keyword, const char16_t* params, const Place& place) {
  ERR_PASS(CheckPlace(place));
  CLSToolOp_t* node = nullptr;
  // Both texts go in with the allocation, since the block ends right behind the parameter text.
  // Filling params afterwards, as AddRecord does with its payloads, could write past the block.
  ERR_PASS(ClsAllocTextRecord(keyword, params, place.toolpath, &node));
  Link(node, place);
  return 0;
}

// One record of each type, or none: on failure the nodes already taken go
// back to the free ring.
int32_t AllocRecords(const int32_t* types, int count, CLS_t* toolpath, CLSToolOp_t** nodes) {
  for (int i = 0; i < count; ++i) {
    const int32_t allocated = ClsAllocRecord(types[i], toolpath, &nodes[i]);
    if (allocated < 0) {
      // If the third of three allocations fails, nodes 0 and 1 are recycled and their entries
      // become null. ClsRecycleRecord refuses a null toolpath, so callers must have tested theirs.
      for (int j = 0; j < i; ++j) ClsRecycleRecord(toolpath, &nodes[j]);
      ERR_RETURN(allocated);
    }
  }
  return 0;
}

void FillCircle(CLSToolOp_t* node, const POINT3_t& centre, const POINT3_t& axis, double radius) {
  auto* circle = ClsPayload<CLSCIRCLE_t>(node);
  circle->centre = centre;
  circle->axis = axis;
  circle->radius = radius;
}

// The point of the circle diametrically opposite start.
POINT3_t OppositePoint(const POINT3_t& start, const POINT3_t& centre, double radius) {
  // For start (5,0,0), centre (0,0,0) and radius 5 the difference is (-5,0,0), its unit vector
  // (-1,0,0) and the result (-5,0,0).
  POINT3_t towardsCentre = MathSub(centre, start);
  const double length = MathLength(towardsCentre);
  // Guards the division when start and centre coincide; the vector then stays as it is,
  // practically zero.
  if (length >= DUPLICATE_DISTANCE) towardsCentre = MathScale(towardsCentre, 1.0 / length);
  return Vec3AddScaled(centre, radius, towardsCentre);
}

int32_t AddArc3P(const POINT3_t* first, const POINT3_t* second, const POINT3_t* third, const Place& place) {
  ERR_PASS(CheckPlace(place));
  POINT3_t centre{};
  POINT3_t axis{};
  double radius = 0;
  ERR_PASS(ClsArcFrom3Points(first, second, third, &centre, &axis, &radius));
  // A CIRCLE record has no field for the end of the arc, so the end has to come from a position
  // record that follows it.
  ERR_PASS(AddCircle(CLS_CIRCLE, &centre, &axis, radius, place));
  return 0;
}

// Both texts fit the direction fields of 8 characters with their terminator.
const char16_t* DirectionText(bool clockwise) { return clockwise ? u"CLW" : u"CCLW"; }

// Returns the first MOTION record whose parameter text is exactly START, or null when the toolpath
// is empty or holds none.
CLSToolOp_t* FindMotionStart(const CLS_t* toolpath) {
  CLSToolOp_t* record = toolpath->records;
  if (record == nullptr) return nullptr;
  // The body runs before the test because the walk starts on the record that also marks its end.
  do {
    if (record->type == CLS_TEXT && record->payload != nullptr) {
      const auto* text = ClsPayload<CLSTEXT_t>(record);
      if (UStrCmp(text->keyword, u"MOTION") == 0 && UStrCmp(text->params, u"START") == 0) return record;
    }
    record = BsListNext(record);
  } while (record != toolpath->records);
  return nullptr;
}

}  // namespace

int32_t ClsAppendColor(int32_t code, CLS_t* toolpath) {
  ERR_PASS(AddColor(code, AtEnd(toolpath)));
  return 0;
}

int32_t ClsInsertColor(int32_t code, CLS_t* toolpath, CLSToolOp_t** cursor) {
  // A Place with a null cursor means the end of the toolpath, so without this test an insert would
  // silently become an append. The other insert functions test for the same reason.
  if (cursor == nullptr) ERR_RETURN(ERR_BAD_ARGUMENT);
  ERR_PASS(AddColor(code, {toolpath, cursor}));
  return 0;
}

int32_t ClsAppendColorByKind(int32_t kind, CLS_t* toolpath) {
  ERR_PASS(ClsAppendColor(ClsMotionKindToColor(kind), toolpath));
  return 0;
}

int32_t ClsInsertColorByKind(int32_t kind, CLS_t* toolpath, CLSToolOp_t** cursor) {
  ERR_PASS(ClsInsertColor(ClsMotionKindToColor(kind), toolpath, cursor));
  return 0;
}

// The tool axis is ignored, as a GOTO payload has no field for it; ClsAppendGotoAxis stores one.
// Appending makes no duplicate test.
int32_t ClsAppendGoto(const POINT3_t* point, const POINT3_t* /*toolAxis*/, CLS_t* toolpath) {
  ERR_PASS(AddGoto(0, point, AtEnd(toolpath)));
  return 0;
}

// Flag value 2 marks a hole position that belongs to a preceding CYCLE record.
int32_t ClsAppendGotoFlagged(int32_t flags, const POINT3_t* point, const POINT3_t* /*toolAxis*/, CLS_t* toolpath) {
  ERR_PASS(AddGoto(flags, point, AtEnd(toolpath)));
  return 0;
}

int32_t ClsInsertGoto(const POINT3_t* point, const POINT3_t* /*toolAxis*/, CLS_t* toolpath, CLSToolOp_t** cursor) {
  if (cursor == nullptr) ERR_RETURN(ERR_BAD_ARGUMENT);
  ERR_PASS(
      InsertUnlessDuplicate(point, toolpath, cursor, [&](const Place& place) { return AddGoto(0, point, place); }));
  return 0;
}

// Unlike ClsInsertGoto this adds the record even when the point repeats the previous position.
int32_t ClsInsertGotoAfter(const POINT3_t* point, const POINT3_t* /*toolAxis*/, CLS_t* toolpath, CLSToolOp_t** cursor) {
  if (cursor == nullptr) ERR_RETURN(ERR_BAD_ARGUMENT);
  ERR_PASS(AddGoto(0, point, {toolpath, cursor}));
  return 0;
}

int32_t ClsAppendGotoByKind(int32_t kind, const POINT3_t* point, const POINT3_t* toolAxis, CLS_t* toolpath) {
  // Tested before the COLOR is linked; AddGoto would notice a null point only afterwards, leaving
  // a motion code without its position.
  if (point == nullptr) ERR_RETURN(ERR_BAD_ARGUMENT);
  ERR_PASS(ClsAppendColorByKind(kind, toolpath));
  ERR_PASS(ClsAppendGoto(point, toolAxis, toolpath));
  return 0;
}

int32_t ClsInsertGotoByKind(int32_t kind, const POINT3_t* point, const POINT3_t* toolAxis, CLS_t* toolpath,
                            CLSToolOp_t** cursor) {
  if (point == nullptr) ERR_RETURN(ERR_BAD_ARGUMENT);
  ERR_PASS(ClsInsertColorByKind(kind, toolpath, cursor));
  // The cursor now stands on the new COLOR, so the duplicate walk begins with the record that the
  // cursor was on before this call.
  ERR_PASS(ClsInsertGoto(point, toolAxis, toolpath, cursor));
  return 0;
}

int32_t ClsAppendGotoAxis(const POINT3_t* point, const POINT3_t* toolAxis, CLS_t* toolpath) {
  ERR_PASS(AddGotoAxis(point, toolAxis, AtEnd(toolpath)));
  return 0;
}

int32_t ClsInsertGotoAxis(const POINT3_t* point, const POINT3_t* toolAxis, CLS_t* toolpath, CLSToolOp_t** cursor) {
  if (cursor == nullptr) ERR_RETURN(ERR_BAD_ARGUMENT);
  // The test compares points alone, across all position types; the tool axis plays no part in it.
  ERR_PASS(InsertUnlessDuplicate(point, toolpath, cursor,
                                 [&](const Place& place) { return AddGotoAxis(point, toolAxis, place); }));
  return 0;
}

int32_t ClsAppendGotoAxisByKind(int32_t kind, const POINT3_t* point, const POINT3_t* toolAxis, CLS_t* toolpath) {
  if (point == nullptr || toolAxis == nullptr) ERR_RETURN(ERR_BAD_ARGUMENT);
  ERR_PASS(ClsAppendColorByKind(kind, toolpath));
  ERR_PASS(ClsAppendGotoAxis(point, toolAxis, toolpath));
  return 0;
}

int32_t ClsInsertGotoAxisByKind(int32_t kind, const POINT3_t* point, const POINT3_t* toolAxis, CLS_t* toolpath,
                                CLSToolOp_t** cursor) {
  if (point == nullptr || toolAxis == nullptr) ERR_RETURN(ERR_BAD_ARGUMENT);
  ERR_PASS(ClsInsertColorByKind(kind, toolpath, cursor));
  ERR_PASS(ClsInsertGotoAxis(point, toolAxis, toolpath, cursor));
  return 0;
}

int32_t ClsAppendGoto5Ax(const POINT3_t* tip, const POINT3_t* toolAxis, const POINT3_t* machinePoint,
                         const POINT3_t* machineAxis, double angle1, int32_t direction1, double angle2,
                         int32_t direction2, CLS_t* toolpath) {
  // Initialised by position, so the order must match the members of Goto5Ax; two swapped points
  // would still compile.
  const Goto5Ax values{tip, toolAxis, machinePoint, machineAxis, angle1, direction1, angle2, direction2};
  ERR_PASS(AddGoto5Ax(values, AtEnd(toolpath)));
  return 0;
}

int32_t ClsAppendGoto5AxByKind(int32_t kind, const POINT3_t* tip, const POINT3_t* toolAxis,
                               const POINT3_t* machinePoint, const POINT3_t* machineAxis, double angle1,
                               int32_t direction1, double angle2, int32_t direction2, CLS_t* toolpath) {
  const Goto5Ax values{tip, toolAxis, machinePoint, machineAxis, angle1, direction1, angle2, direction2};
  // Repeats the test in AddGoto5Ax because here it has to come before the COLOR record is linked.
  if (tip == nullptr || toolAxis == nullptr || machinePoint == nullptr || machineAxis == nullptr) {
    ERR_RETURN(ERR_BAD_ARGUMENT);
  }
  ERR_PASS(ClsAppendColorByKind(kind, toolpath));
  ERR_PASS(AddGoto5Ax(values, AtEnd(toolpath)));
  return 0;
}

int32_t ClsInsertGoto5AxByKind(int32_t kind, const POINT3_t* tip, const POINT3_t* toolAxis,
                               const POINT3_t* machinePoint, const POINT3_t* machineAxis, double angle1,
                               int32_t direction1, double angle2, int32_t direction2, CLS_t* toolpath,
                               CLSToolOp_t** cursor) {
  const Goto5Ax values{tip, toolAxis, machinePoint, machineAxis, angle1, direction1, angle2, direction2};
  if (tip == nullptr || toolAxis == nullptr || machinePoint == nullptr || machineAxis == nullptr) {
    ERR_RETURN(ERR_BAD_ARGUMENT);
  }
  ERR_PASS(ClsInsertColorByKind(kind, toolpath, cursor));
  // Added without a duplicate test, so a move that turns the tool about an unmoved tip is kept.
  ERR_PASS(AddGoto5Ax(values, {toolpath, cursor}));
  return 0;
}

int32_t ClsArcFrom3Points(const POINT3_t* first, const POINT3_t* second, const POINT3_t* third, POINT3_t* centre,
                          POINT3_t* axis, double* radius) {
  if (centre == nullptr || axis == nullptr || radius == nullptr) ERR_RETURN(ERR_BAD_ARGUMENT);
  CVARC_t arc{};
  FRAME_t frame{};
  // The three results are written after this succeeds, so a failure leaves the caller's values
  // alone. The arc's centre is in the coordinates of the returned frame and has to be taken
  // through it to world coordinates.
  ERR_PASS(CvArcFromThreePoints3D(first, second, third, &arc, &frame));
  // The arc is counter-clockwise in its own frame, so that frame's Z is the axis.
  *centre = Vec3FramePointToWorld(frame, arc.centre);
  *axis = frame.zAxis;
  *radius = arc.radius;
  return 0;
}

int32_t ClsAppendArc3P(const POINT3_t* first, const POINT3_t* second, const POINT3_t* third, CLS_t* toolpath) {
  ERR_PASS(AddArc3P(first, second, third, AtEnd(toolpath)));
  return 0;
}

int32_t ClsInsertArc3P(const POINT3_t* first, const POINT3_t* second, const POINT3_t* third, CLS_t* toolpath,
                       CLSToolOp_t** cursor) {
  if (cursor == nullptr) ERR_RETURN(ERR_BAD_ARGUMENT);
  ERR_PASS(AddArc3P(first, second, third, {toolpath, cursor}));
  return 0;
}

// Writes CIRCLE, GOTO to the opposite point, CIRCLE. An arc that ends on its own start cannot be
// told from no motion by its end point, hence the two halves. The last record is a CIRCLE; the
// position that closes the turn at start is not added here.
int32_t ClsAppendFullCircle(const POINT3_t* start, const POINT3_t* second, const POINT3_t* third, CLS_t* toolpath) {
  const Place place = AtEnd(toolpath);
  ERR_PASS(CheckPlace(place));
  POINT3_t centre{};
  POINT3_t axis{};
  double radius = 0;
  ERR_PASS(ClsArcFrom3Points(start, second, third, &centre, &axis, &radius));
  const int32_t types[3] = {CLS_CIRCLE, CLS_GOTO, CLS_CIRCLE};
  CLSToolOp_t* nodes[3] = {};
  // All three nodes are taken before the first is linked, so the ring gets the whole circle or
  // nothing.
  ERR_PASS(AllocRecords(types, 3, toolpath, nodes));
  FillCircle(nodes[0], centre, axis, radius);
  ClsPayload<CLSGOTO_t>(nodes[1])->point = OppositePoint(*start, centre, radius);
  FillCircle(nodes[2], centre, axis, radius);
  for (CLSToolOp_t* node : nodes) Link(node, place);
  return 0;
}

// Despite its name this inserts after *cursor and moves it when a cursor is given; a null cursor
// means the end of the toolpath.
int32_t ClsAppendArc(const POINT3_t* centre, const POINT3_t* axis, double radius, CLS_t* toolpath,
                     CLSToolOp_t** cursor) {
  ERR_PASS(AddCircle(CLS_CIRCLE, centre, axis, radius, {toolpath, cursor}));
  return 0;
}

int32_t ClsAppendHParms(const POINT3_t* centre, const POINT3_t* axis, double radius, CLS_t* toolpath) {
  ERR_PASS(AddCircle(CLS_HPARMS, centre, axis, radius, AtEnd(toolpath)));
  return 0;
}

int32_t ClsAppendSParms(const POINT3_t* centre, const POINT3_t* axis, double radius, CLS_t* toolpath) {
  ERR_PASS(AddCircle(CLS_SPARMS, centre, axis, radius, AtEnd(toolpath)));
  return 0;
}

// The record holds lead and depth only; centre, axis and radius have their fields in the payload
// that ClsAppendHParms writes.
int32_t ClsAppendHelix(double lead, double totalDepth, CLS_t* toolpath) {
  ERR_PASS(AddHelix(CLS_HELIX, lead, totalDepth, toolpath));
  return 0;
}

int32_t ClsAppendSpiral(double lead, double totalLength, CLS_t* toolpath) {
  ERR_PASS(AddHelix(CLS_SPIRAL, lead, totalLength, toolpath));
  return 0;
}

// Longer texts are cut, the keyword to 31 characters and the parameters to 1023.
int32_t ClsAppendText(const char16_t* keyword, const char16_t* params, CLS_t* toolpath) {
  ERR_PASS(AddText(keyword, params, AtEnd(toolpath)));
  return 0;
}

int32_t ClsInsertText(const char16_t* keyword, const char16_t* params, CLS_t* toolpath, CLSToolOp_t** cursor) {
  if (cursor == nullptr) ERR_RETURN(ERR_BAD_ARGUMENT);
  ERR_PASS(AddText(keyword, params, {toolpath, cursor}));
  return 0;
}

// The kind stays 0, which is what FEDRAT records carry; the unit is cut to 9 characters.
int32_t ClsAppendFedrat(const char16_t* unit, double feed, CLS_t* toolpath) {
  ERR_PASS(AddRecord<CLSFEDRAT_t>(CLS_FEDRAT, AtEnd(toolpath), [&](CLSFEDRAT_t& fedrat) {
    fedrat.feed = feed;
    ClsCopyText(fedrat.unit, unit);
  }));
  return 0;
}

int32_t ClsAppendDwell(double time, CLS_t* toolpath) {
  ERR_PASS(AddRecord<CLSDWELL_t>(CLS_DWELL, AtEnd(toolpath), [&](CLSDWELL_t& dwell) { dwell.time = time; }));
  return 0;
}

int32_t ClsAppendFeedChange(double factor, CLS_t* toolpath) {
  ERR_PASS(AddRecord<CLSFEEDCHANGE_t>(CLS_FEEDCHANGE, AtEnd(toolpath),
                                      [&](CLSFEEDCHANGE_t& change) { change.factor = factor; }));
  return 0;
}

// The expanded motion stays null and the countersink values and cycle mark stay 0. Seven doubles
// follow each other in the signature, so a swapped pair compiles without complaint.
int32_t ClsAppendCycle(int32_t kind, int32_t variant, int32_t tapVariant, double depth, double pitch, double feed,
                       double clearance, double increment, double dwell, double orientation, CLS_t* toolpath) {
  ERR_PASS(AddRecord<CLSCYCLE_t>(CLS_CYCLE, AtEnd(toolpath), [&](CLSCYCLE_t& cycle) {
    cycle.kind = kind;
    cycle.variant = variant;
    cycle.tapVariant = tapVariant;
    cycle.depth = depth;
    cycle.pitch = pitch;
    cycle.feed = feed;
    cycle.clearance = clearance;
    cycle.increment = increment;
    cycle.dwell = dwell;
    cycle.orientation = orientation;
  }));
  return 0;
}

int32_t ClsAppendRotate(int32_t axis, const POINT3_t* point, const CLSROTATESETTINGS_t* settings, CLS_t* toolpath) {
  if (point == nullptr || settings == nullptr) ERR_RETURN(ERR_BAD_ARGUMENT);
  ERR_PASS(AddRecord<CLSROTATE_t>(CLS_ROTATE, AtEnd(toolpath), [&](CLSROTATE_t& rotate) {
    rotate.axis = axis;
    rotate.point = *point;
    // Without a given mode the angle counts as absolute: modeGiven 0 stores 1 even when
    // settings->absolute is 0.
    rotate.absolute = (settings->modeGiven != 0) ? settings->absolute : 1;
    rotate.clockwise = settings->clockwise;
    rotate.angle = settings->angle;
  }));
  return 0;
}

// A null cursor appends, any other inserts after *cursor and moves it. The alternative angles stay
// 0.
int32_t ClsAppendRotAxis(bool twoAxis, const char16_t* primaryName, double primaryAngle, bool primaryClockwise,
                         const char16_t* secondaryName, double secondaryAngle, bool secondaryClockwise,
                         int32_t eventStatus, CLS_t* toolpath, CLSToolOp_t** cursor) {
  ERR_PASS(AddRecord<CLSROTAXIS_t>(CLS_ROTAXIS, {toolpath, cursor}, [&](CLSROTAXIS_t& rot) {
    rot.mode = twoAxis ? 1 : 0;
    ClsCopyText(rot.primaryName, primaryName);
    rot.primaryAngle = primaryAngle;
    ClsCopyText(rot.primaryDirection, DirectionText(primaryClockwise));
    // With one rotary axis the secondary name, angle and direction stay empty and 0, whatever the
    // caller passed for them.
    if (twoAxis) {
      ClsCopyText(rot.secondaryName, secondaryName);
      rot.secondaryAngle = secondaryAngle;
      ClsCopyText(rot.secondaryDirection, DirectionText(secondaryClockwise));
    }
    rot.eventStatus = eventStatus;
  }));
  return 0;
}

// The caller keeps info; the record gets and owns its own object.
int32_t ClsAppendMopInfoRecord(const MOPINFO_t* info, CLS_t* toolpath) {
  if (info == nullptr || toolpath == nullptr) ERR_RETURN(ERR_BAD_ARGUMENT);
  CLSToolOp_t* node = nullptr;
  ERR_PASS(ClsAllocRecord(CLS_MOPINFO, toolpath, &node));
  MOPINFO_t* copy = nullptr;
  const int32_t created = MopInfoCreate(&copy);
  if (created < 0) {
    // The payload slot is still null at this point, so only the node goes back to the free ring.
    ClsRecycleRecord(toolpath, &node);
    ERR_RETURN(created);
  }
  *copy = *info;
  // Attached before linking, so the ring does not hold a MOP-info record without its object.
  node->payload = copy;
  BsListAppend(node, &toolpath->records);
  return 0;
}

// Puts a COLOR and two GOTOs right behind the MOTION START record. For point (10,20,-5) and height
// 50 the positions are (10,20,50) and (10,20,-5), so the approach runs along the local Z axis and
// the tool axis is not used. A toolpath without that record is an error.
int32_t ClsInsertApproachAtStart(int32_t kind, const POINT3_t* point, double height, const POINT3_t* /*toolAxis*/,
                                 CLS_t* toolpath) {
  if (point == nullptr || toolpath == nullptr) ERR_RETURN(ERR_BAD_ARGUMENT);
  CLSToolOp_t* motionStart = FindMotionStart(toolpath);
  if (motionStart == nullptr) ERR_RETURN(ERR_BAD_ARGUMENT);
  // All three nodes first, so that a failure leaves the record ring as it was.
  const int32_t types[3] = {CLS_COLOR, CLS_GOTO, CLS_GOTO};
  CLSToolOp_t* nodes[3] = {};
  ERR_PASS(AllocRecords(types, 3, toolpath, nodes));
  ClsRecordSetColorCode(nodes[0], ClsMotionKindToColor(kind));
  ClsPayload<CLSGOTO_t>(nodes[1])->point = {point->x, point->y, height};
  ClsPayload<CLSGOTO_t>(nodes[2])->point = *point;
  CLSToolOp_t* cursor = motionStart;
  // Each Link moves the local cursor onto the node just placed, which keeps the array order behind
  // the start record. No duplicate test applies, so both GOTOs are present even when height equals
  // point->z.
  for (CLSToolOp_t* node : nodes) Link(node, {toolpath, &cursor});
  return 0;
}
