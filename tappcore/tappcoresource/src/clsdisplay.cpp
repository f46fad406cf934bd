/*
 * Draws the record ring of a toolpath as coloured lines on the display, the debug display or the
 * debug sink, and issues the stamp that dates a view's cached drawing. The whole-toolpath and
 * range functions fill the hooks of a DrawWalk, whose Run goes over the ring once and passes
 * points, lines, colour changes, arcs and cycles to them. Cycles go on to HoleWalk, which moves
 * the caller's cursor forward so that the walk resumes behind the holes. Drawing between two hits
 * has loops of its own, because it may begin and end inside a record. The display colour is shared
 * state that stays set until the next change, so the order of colour calls and lines matters.
 */
#include "clsdisplay.h"

#include <functional>
#include <string_view>

#include "array.h"
#include "clshit.h"
#include "clslevel.h"
#include "clsmotion.h"
#include "clsquery.h"
#include "clstransform.h"
#include "dbgdraw.h"
#include "display.h"
#include "error.h"
#include "ring.h"
#include "uid.h"
#include "vec3.h"

int32_t ClsDisplayStampRefresh(CLS_t* toolpath, const int32_t* stamp, int32_t check, int32_t* out) {
  if (toolpath == nullptr || stamp == nullptr) return 0;
  // Both comparisons are strict. With id 5, stamp 9 and a caller's stamp of 7 the result is 0;
  // with a caller's stamp of 9 a new stamp is issued.
  if (check != 0 && toolpath->stamp > toolpath->id && toolpath->stamp > *stamp) return 0;
  // The caller's own stamp is const and is not updated here; *out is left untouched on the paths
  // that return 0.
  if (out != nullptr) *out = 0;
  toolpath->stamp = UidGetNext();
  return 1;
}

namespace {

// Palette indices for hole motions: steps 0 and 1 take the approach colour, the later steps the
// cut colour.
constexpr int32_t PALETTE_APPROACH = 4;
constexpr int32_t PALETTE_CUT = 3;
constexpr int32_t DEBUG_ARC_COLOUR = 1;

void SetColour(const uint8_t (&rgb)[3]) { DisplaySetColorRGB(rgb[0], rgb[1], rgb[2]); }

// The keyword has to match exactly, including case; a PAINT record with another keyword changes no
// colour or kind.
bool IsPaintColor(const CLSToolOp_t* record) {
  return record->type == CLS_PAINT && record->payload != nullptr &&
         std::u16string_view(ClsPayload<CLSPAINT_t>(record)->keyword) == u"COLOR";
}

// The motion kind a marker or PAINT COLOR record sets; false for other records.
bool KindOf(const CLSToolOp_t* record, int32_t* kind) {
  // *kind is written just for a marker or a PAINT COLOR record, so callers load it with the
  // current kind first. The value can be -1 for a code without a kind.
  if (record->type == CLS_COLOR) *kind = ClsColorToMotionKind(ClsRecordColorCode(record));
  if (IsPaintColor(record)) *kind = ClsPaintColorToMotionKind(ClsPayload<CLSPAINT_t>(record)->colour);
  return record->type == CLS_COLOR || IsPaintColor(record);
}

// r0, r1 and r2 are the images of the x, y and z axes. With t = (10, 0, 0), r0 = (0, 1, 0), r1 =
// (-1, 0, 0) and r2 = (0, 0, 1), the point (2, 3, 0) goes to (7, 2, 0).
POINT3_t Place(const CLSPLACEMENT_t& m, const POINT3_t& p) {
  return {p.x * m.r0[0] + p.y * m.r1[0] + p.z * m.r2[0] + m.t[0],
          p.x * m.r0[1] + p.y * m.r1[1] + p.z * m.r2[1] + m.t[1],
          p.x * m.r0[2] + p.y * m.r1[2] + p.z * m.r2[2] + m.t[2]};
}

// Dot products replace a matrix inversion, which undoes Place only while r0, r1 and r2 are
// perpendicular unit vectors. In the example at Place, (7, 2, 0) less t is (-3, 2, 0), and the
// products give back (2, 3, 0).
POINT3_t Unplace(const CLSPLACEMENT_t& m, const POINT3_t& q) {
  const double d[3] = {q.x - m.t[0], q.y - m.t[1], q.z - m.t[2]};
  const auto dot = [&](const double(&r)[3]) { return r[0] * d[0] + r[1] * d[1] + r[2] * d[2]; };
  return {dot(m.r0), dot(m.r1), dot(m.r2)};
}

// One walk over records, drawing through the caller's hooks.
struct DrawWalk {
  const CLS_t* toolpath;
  // map, line, kindChanged, arcStart and arcDone are called without a test, and an empty
  // std::function throws when called, so a walk has to set all five, if need be to a lambda that
  // does nothing. marker and cycle may stay empty.
  std::function<POINT3_t(const POINT3_t&)> map;                 // record point to drawn point
  std::function<void(const POINT3_t&, const POINT3_t&)> line;   // one line
  std::function<void(int32_t kind, bool changed)> kindChanged;  // a marker met
  std::function<void(const CLSToolOp_t* record)> marker;        // optional: the marker itself
  std::function<void(int32_t kind)> arcDone;                    // after an arc's polyline
  std::function<void()> arcStart;                               // before it
  // Optional. The hook leaves *cursor on the last record it has used up and *current at the drawn
  // point where the holes end; Run goes on from both.
  std::function<void(CLSToolOp_t** cursor, CLSToolOp_t** previous, POINT3_t* current)> cycle;
  bool skipHelix = false;    // HELIX / SPIRAL and the record after them passed over
  bool skipFlagged = false;  // positions with flag value 2 passed over
  int32_t kind = 1;

  // The arc record does not hold its end points here, so they come from the neighbouring position
  // records. These are looked up in the toolpath, not in the walked range, so an arc at the edge
  // of a range is still drawn whole. Without a start or an end nothing is drawn and the result is
  // 0.
  int32_t Arc(const CLSToolOp_t* record, const CLSToolOp_t* previous, ArrayPtr& samples) {
    const CLSToolOp_t* start = ClsPrevPositionRecord(toolpath, record);
    if (start == nullptr) start = previous;
    const CLSToolOp_t* end = ClsNextPositionRecord(toolpath, record);
    if (start == nullptr || end == nullptr) return 0;
    // The array is lent to the sampler as a raw pointer, which the call may set, and is taken back
    // before the result is tested, so it keeps an owner on failure too. One array serves the arcs
    // of a whole walk.
    ARRAY_t* raw = samples.release();
    const int32_t result = ClsArcSamplePoints(ClsPayload<CLSCIRCLE_t>(record), ClsPositionPoint(start),
                                              ClsPositionPoint(end), 0, nullptr, &raw);
    samples.reset(raw);
    ERR_PASS(result);
    arcStart();
    auto* p = static_cast<POINT3_t*>(samples->data);
    // n samples give n - 1 lines; with none or one the loop does not run.
    for (int32_t i = 1; i < samples->count; ++i) line(map(p[i - 1]), map(p[i]));
    arcDone(kind);
    return 0;
  }

  // From start through end (null: to the ring's end).
  int32_t Run(CLSToolOp_t* start, const CLSToolOp_t* end) {
    // previous stays null until a position has been met, so the first position just sets the
    // starting point. current is already mapped, unlike the points in the records.
    CLSToolOp_t* previous = nullptr;
    POINT3_t current{};
    bool afterArc = false;
    ArrayPtr samples;
    CLSToolOp_t* record = start;
    while (record != nullptr) {
      // The ring has no null end: coming back to the head means the last record is done. The
      // successor is fixed here so that the branches below can move it further.
      CLSToolOp_t* next = record == end || BsListNext(record) == toolpath->records ? nullptr : BsListNext(record);
      if (ClsIsPositionRecord(record)) {
        // This tests a bit, so a flags value of 3 is passed over as well. previous and current
        // stay as they are: with A, a flagged B and then C, the line runs straight from A to C.
        if (!(skipFlagged && (ClsPayload<CLSGOTO_t>(record)->flags & 2) != 0)) {
          const POINT3_t point = map(*ClsPositionPoint(record));
          // After an arc the polyline has already reached this position, so a straight line here
          // would draw the chord as well.
          if (previous != nullptr && !afterArc) line(current, point);
          previous = record;
          current = point;
          afterArc = false;
        }
      } else if (record->type == CLS_CIRCLE && record->payload != nullptr) {
        ERR_PASS(Arc(record, previous, samples));
        afterArc = true;
      } else if (skipHelix && (record->type == CLS_HELIX || record->type == CLS_SPIRAL)) {
        // The record after the helix is stepped over too, unless it is the end record: jumping
        // past that one would lose the stop condition and run on to the ring's end.
        if (next != nullptr && next != end) next = BsListNext(next) == toolpath->records ? nullptr : BsListNext(next);
      } else if (record->type == CLS_CYCLE && cycle) {
        CLSToolOp_t* cursor = record;
        cycle(&cursor, &previous, &current);
        // Resuming behind the cursor keeps the hole positions from being drawn a second time as
        // plain moves.
        next = cursor == end || BsListNext(cursor) == toolpath->records ? nullptr : BsListNext(cursor);
      } else {
        int32_t newKind = kind;
        if (KindOf(record, &newKind)) {
          // A kind of -1 is stored too, so a later arc or ROTATE record works with -1 and not with
          // the kind before it.
          kind = newKind;
          kindChanged(kind, true);
          if (marker) marker(record);
        } else if (record->type == CLS_ROTATE) {
          // A ROTATE record does not change the kind; the hook is still called so that the colour
          // can be set again.
          kindChanged(kind, false);
        }
      }
      record = next;
    }
    return 0;
  }
};

POINT3_t InFrame(const FRAME_t* frame, double x, double y, double z) {
  const POINT3_t p{x, y, z};
  return frame != nullptr ? Vec3FramePointToWorld(*frame, p) : p;
}

// The hole motions; line(colourStep, a, b) draws, colourStep 0 transfer, 1
// down, 2 and 3 the feed moves, 4 along a tool axis.
void HoleWalk(const CLS_t* toolpath, const FRAME_t* frame, CLSToolOp_t** previous, POINT3_t* current,
              CLSToolOp_t** cursor, bool withAxis,
              const std::function<void(int32_t, const POINT3_t&, const POINT3_t&)>& line) {
  const CLSToolOp_t* cycleRecord = *cursor;
  // A CYCLE record without a payload is walked with clearance and depth 0.
  const CLSCYCLE_t* cycle = cycleRecord->payload != nullptr ? ClsPayload<CLSCYCLE_t>(cycleRecord) : nullptr;
  const double c = cycle != nullptr ? cycle->clearance : 0;
  const double d = cycle != nullptr ? cycle->depth : 0;
  // Each motion starts where the one before ended, so *current has to be moved on after every
  // line.
  const auto to = [&](int32_t step, const POINT3_t& p) {
    line(step, *current, p);
    *current = p;
  };
  // *cursor follows the loop, so it ends on the CYCLE/OFF record or, without one, on the last
  // record of the ring. It does not move when the CYCLE record is the last one.
  for (CLSToolOp_t* record = BsListNext(*cursor); record != toolpath->records; record = BsListNext(record)) {
    *cursor = record;
    if (record->type == CLS_TEXT && record->payload != nullptr &&
        std::u16string_view(ClsPayload<CLSTEXT_t>(record)->keyword) == u"CYCLE" &&
        std::u16string_view(ClsPayload<CLSTEXT_t>(record)->params) == u"OFF") {
      return;
    }
    if (record->type == CLS_GOTO && record->payload != nullptr) {
      const POINT3_t& h = *ClsPositionPoint(record);
      // *current is a world point while the hole is given in the frame, so it is taken back into
      // the frame to read its height.
      const double height = (frame != nullptr ? Vec3WorldPointToFrame(*frame, *current) : *current).z;
      // With a hole at z 10, clearance 5, depth 20 and a current height of 50, the four lines end
      // at z 50, 15, -10 and 15. The next hole is then approached at height 15.
      to(0, InFrame(frame, h.x, h.y, height));
      to(1, InFrame(frame, h.x, h.y, h.z + c));
      to(2, InFrame(frame, h.x, h.y, h.z - d));
      to(3, InFrame(frame, h.x, h.y, h.z + c));
      *previous = record;
    } else if (withAxis && record->type == CLS_GOTOAXIS && record->payload != nullptr) {
      const auto* hole = ClsPayload<CLSGOTOAXIS_t>(record);
      const POINT3_t& h = hole->point;
      const POINT3_t& a = hole->axis;
      // The depth is measured against the axis direction: a hole at z 10 with axis (0, 0, 1) and
      // depth 20 gives lines to z -10 and back to 10. The clearance plays no part.
      to(4, InFrame(frame, h.x - d * a.x, h.y - d * a.y, h.z - d * a.z));
      to(4, InFrame(frame, h.x, h.y, h.z));
      *previous = record;
    }
  }
}

// Kind -1 is ignored just for a marker. On a ROTATE record changed is false, and -1 then sets the
// standard colour.
void KindColour(const CLSDRAWSTYLE_t* style, int32_t kind, bool changed) {
  if (changed && kind == -1) return;  // a code without a kind leaves the colour
  ClsDrawSetKindColor(style, kind);
}

POINT3_t ToWorld(const CLS_t* toolpath, const POINT3_t& p) { return Vec3FramePointToWorld(toolpath->msys, p); }

}  // namespace

void ClsDrawSetKindColor(const CLSDRAWSTYLE_t* style, int32_t kind) {
  if (style == nullptr) return;
  switch (kind) {
    case 4: SetColour(style->engage); break;
    case 5: SetColour(style->transfer); break;
    case 6: SetColour(style->retract); break;
    case 7: SetColour(style->approach); break;
    case 8: SetColour(style->plunge); break;
    case 9: SetColour(style->depart); break;
    // Kind 1 and the -1 of a code without a kind both end here.
    default: SetColour(style->standard); break;
  }
}

int32_t ClsDraw(const CLSDRAWSTYLE_t* style, const CLS_t* toolpath, const CLSPLACEMENT_t* const* placement) {
  if (toolpath == nullptr || toolpath->records == nullptr || style == nullptr) return 0;
  const bool widen = style->lineWidth != 0;
  // The setter's return value is kept as the width to put back after the walk.
  const double width = widen ? DisplaySetLineWidth(DisplayClampLineWidth(style->lineWidth)) : 0;
  const CLSPLACEMENT_t* place = placement != nullptr ? *placement : nullptr;
  DrawWalk walk;
  walk.toolpath = toolpath;
  // The placement acts on toolpath coordinates, before the step to world. ClsDrawSegment and
  // ClsDrawToRecord apply the inverse placement after that step, so the two orders cannot be
  // swapped.
  walk.map = [&](const POINT3_t& p) { return ToWorld(toolpath, place != nullptr ? Place(*place, p) : p); };
  walk.line = [](const POINT3_t& a, const POINT3_t& b) { DisplayLine(&a, &b); };
  walk.kindChanged = [&](int32_t kind, bool changed) { KindColour(style, kind, changed); };
  walk.arcStart = [&] { SetColour(style->arc); };
  walk.arcDone = [&](int32_t kind) { ClsDrawSetKindColor(style, kind); };
  walk.cycle = [&](CLSToolOp_t** cursor, CLSToolOp_t** previous, POINT3_t* current) {
    ClsDrawCycleHoles(style, toolpath, &toolpath->msys, previous, current, cursor);
    // The holes leave the standard colour set. The transfer colour put here holds until the next
    // marker, arc, cycle or ROTATE record changes it.
    SetColour(style->transfer);
  };
  walk.skipHelix = true;
  const int32_t result = walk.Run(toolpath->records, nullptr);
  if (widen) DisplaySetLineWidth(width);  // also after a sampling error
  ERR_PASS(result);
  return 0;
}

int32_t ClsDrawRange(const CLSDRAWSTYLE_t* style, const CLS_t* toolpath, CLSToolOp_t* start, int32_t kind,
                     CLSToolOp_t* end) {
  if (toolpath == nullptr || start == nullptr || style == nullptr) return 0;
  // The range may start behind the marker that set its kind, so the caller supplies the kind and
  // its colour is set before the walk.
  ClsDrawSetKindColor(style, kind);
  DrawWalk walk;
  walk.toolpath = toolpath;
  walk.kind = kind;
  walk.map = [&](const POINT3_t& p) { return ToWorld(toolpath, p); };
  walk.line = [](const POINT3_t& a, const POINT3_t& b) { DisplayLine(&a, &b); };
  walk.kindChanged = [&](int32_t k, bool changed) { KindColour(style, k, changed); };
  walk.arcStart = [&] { SetColour(style->arc); };
  // Unlike ClsDraw, the colour after an arc is the standard one, whatever the current kind.
  walk.arcDone = [&](int32_t) { SetColour(style->standard); };
  walk.cycle = [&](CLSToolOp_t** cursor, CLSToolOp_t** previous, POINT3_t* current) {
    ClsDrawCycleHolesPalette(toolpath, &toolpath->msys, previous, current, cursor, 1);
  };
  // skipHelix stays off here: a HELIX or SPIRAL record draws nothing itself, but the record after
  // it is handled as usual.
  ERR_PASS(walk.Run(start, end));
  return 0;
}

void ClsDrawSegment(const CLSDRAWSTYLE_t* style, const CLS_t* toolpath, int32_t kind, const POINT3_t* a,
                    const POINT3_t* b, const CLSPLACEMENT_t* const* placement) {
  if (toolpath == nullptr || a == nullptr || b == nullptr) return;
  // Both levels of the pointer may be null, and either means no placement.
  const CLSPLACEMENT_t* place = placement != nullptr ? *placement : nullptr;
  const auto map = [&](const POINT3_t& p) {
    const POINT3_t world = ToWorld(toolpath, p);
    return place != nullptr ? Unplace(*place, world) : world;
  };
  ClsDrawSetKindColor(style, kind);
  const POINT3_t p = map(*a);
  const POINT3_t q = map(*b);
  DisplayLine(&p, &q);
}

void ClsDrawCycleHolesPalette(const CLS_t* toolpath, const FRAME_t* frame, CLSToolOp_t** previous, POINT3_t* current,
                              CLSToolOp_t** cursor, int32_t display) {
  if (toolpath == nullptr || previous == nullptr || current == nullptr || cursor == nullptr || *cursor == nullptr) {
    return;
  }
  // The false leaves out GOTO records with an axis: they draw nothing and do not move *current.
  HoleWalk(toolpath, frame, previous, current, cursor, false, [&](int32_t step, const POINT3_t& a, const POINT3_t& b) {
    const int32_t colour = step < 2 ? PALETTE_APPROACH : PALETTE_CUT;
    if (display != 0) {
      DisplayColorLine(colour, &a, &b);
    } else {
      DisplayDebugLine(colour, &a, &b);
    }
  });
}

void ClsDrawCycleHoles(const CLSDRAWSTYLE_t* style, const CLS_t* toolpath, const FRAME_t* frame, CLSToolOp_t** previous,
                       POINT3_t* current, CLSToolOp_t** cursor) {
  if (style == nullptr || toolpath == nullptr || previous == nullptr || current == nullptr || cursor == nullptr ||
      *cursor == nullptr) {
    return;
  }
  HoleWalk(toolpath, frame, previous, current, cursor, true, [&](int32_t step, const POINT3_t& a, const POINT3_t& b) {
    // The colour is set for each line because transfers and the other motions alternate from hole
    // to hole.
    SetColour(step == 0 ? style->transfer : style->standard);
    DisplayLine(&a, &b);
  });
}

int32_t ClsDebugDrawSink(const CLS_t* toolpath) {
  if (toolpath == nullptr || toolpath->records == nullptr) return 0;
  int32_t colour = 0;
  // The sink takes a colour with each line, so the arc hooks just switch this flag, and the PAINT
  // colour is still there when the arc ends.
  bool inArc = false;
  DrawWalk walk;
  walk.toolpath = toolpath;
  walk.map = [](const POINT3_t& p) { return p; };
  walk.line = [&](const POINT3_t& a, const POINT3_t& b) { DbgDrawLine(inArc ? DEBUG_ARC_COLOUR : colour, &a, &b); };
  walk.kindChanged = [](int32_t, bool) {};
  walk.arcStart = [&] { inArc = true; };
  walk.arcDone = [&](int32_t) { inArc = false; };
  walk.cycle = [&](CLSToolOp_t** cursor, CLSToolOp_t** previous, POINT3_t* current) {
    ClsDrawCycleHolesPalette(toolpath, nullptr, previous, current, cursor, 1);
  };
  walk.marker = [&](const CLSToolOp_t* record) {
    // COLOR markers reach this hook too but leave the colour as it is; PAINT COLOR records carry a
    // colour index of their own.
    if (IsPaintColor(record)) colour = ClsPayload<CLSPAINT_t>(record)->colour;
  };
  walk.skipFlagged = true;
  ERR_PASS(walk.Run(toolpath->records, nullptr));
  return 0;
}

void ClsDrawRecordRange(const CLSDRAWSTYLE_t* style, const CLS_t* toolpath, int32_t first, int32_t count) {
  if (toolpath == nullptr || first < 0 || count < 1) return;
  const int32_t total = BsListCount(toolpath->records);
  // The sum is formed in 64 bits so that a large first and count cannot overflow. With 10 records,
  // first 8 and count 2 fit, while count 3 draws nothing.
  if (static_cast<int64_t>(first) + count > total) return;
  CLSToolOp_t* start = toolpath->records;
  for (int32_t i = 0; i < first; ++i) start = BsListNext(start);
  CLSToolOp_t* end = start;
  // The end record is part of the range, so count 1 leaves end equal to start.
  for (int32_t i = 1; i < count; ++i) end = BsListNext(end);
  (void)ClsDrawRange(style, toolpath, start, 1, end);  // a sampling error is reported inside
}

namespace {

// Largest distance, in toolpath units, at which two hit points count as the same point.
constexpr double SAME_HIT = 1e-6;

POINT3_t HitPoint(const CLSHIT_t& hit) { return {hit.x, hit.y, hit.z}; }

// An arc from start to end (toolpath points) in the arc colour, then the default colour.
void DrawArcBetween(const CLSDRAWSTYLE_t* style, const CLS_t* toolpath, const CLSToolOp_t* arc, const POINT3_t& start,
                    const POINT3_t& end) {
  // Ends that coincide are not sampled. ClsDrawBetweenHits relies on this when an arc has no
  // position after it.
  if (arc->payload == nullptr || MathDistance(start, end) <= SAME_HIT) return;
  ARRAY_t* raw = nullptr;
  const int32_t result = ClsArcSamplePoints(ClsPayload<CLSCIRCLE_t>(arc), &start, &end, 0, nullptr, &raw);
  // Ownership is taken before the result is tested, so an array handed out by a failing call is
  // freed as well.
  ArrayPtr samples(raw);
  if (result < 0) {
    // There is no status to return to the caller, so the failure is reported here and the arc is
    // left out.
    ErrorReport(result, __FILE__, __LINE__);
    return;
  }
  SetColour(style->arc);
  const auto* p = static_cast<const POINT3_t*>(samples->data);
  for (int32_t i = 1; i < samples->count; ++i) {
    const POINT3_t a = ToWorld(toolpath, p[i - 1]);
    const POINT3_t b = ToWorld(toolpath, p[i]);
    DisplayLine(&a, &b);
  }
  SetColour(style->standard);
}

const POINT3_t* PositionNear(const CLS_t* toolpath, const CLSToolOp_t* record, bool before) {
  const CLSToolOp_t* position =
      before ? ClsPrevPositionRecord(toolpath, record) : ClsNextPositionRecord(toolpath, record);
  return position != nullptr ? ClsPositionPoint(position) : nullptr;
}

void DrawOnOneRecord(const CLSDRAWSTYLE_t* style, const CLS_t* toolpath, const CLSHIT_t& s, const CLSHIT_t& e) {
  CLSToolOp_t* record = s.record;
  const POINT3_t a = HitPoint(s);
  const POINT3_t b = HitPoint(e);
  if (ClsIsPositionRecord(record)) {
    const POINT3_t wa = ToWorld(toolpath, a);
    const POINT3_t wb = ToWorld(toolpath, b);
    // The distance is measured in toolpath coordinates; the world points serve just for drawing.
    if (MathDistance(a, b) <= SAME_HIT) {
      DisplayPoint(&wa);
    } else {
      DisplayLine(&wa, &wb);
    }
  } else if (record->type == CLS_CIRCLE) {
    DrawArcBetween(style, toolpath, record, a, b);
  } else if (record->type == CLS_CYCLE) {
    // The cycle is drawn whole, beginning at the start hit; the end hit does not shorten it.
    CLSToolOp_t* previous = nullptr;
    POINT3_t current = ToWorld(toolpath, a);
    CLSToolOp_t* cursor = record;
    ClsDrawCycleHolesPalette(toolpath, &toolpath->msys, &previous, &current, &cursor, 1);
  }
}

}  // namespace

void ClsDrawBetweenHits(const CLSDRAWSTYLE_t* style, const CLS_t* toolpath, int32_t kind, const CLSHIT_t* start,
                        const CLSHIT_t* end) {
  if (style == nullptr || toolpath == nullptr || toolpath->records == nullptr || start == nullptr || end == nullptr ||
      start->record == nullptr || end->record == nullptr) {
    return;
  }
  ClsDrawSetKindColor(style, kind);
  if (start->record == end->record) {
    DrawOnOneRecord(style, toolpath, *start, *end);
    return;
  }
  // Kept unmapped, unlike the current point in DrawWalk::Run, because the arc sampler needs
  // toolpath points; the step to world is made at each line.
  POINT3_t current = HitPoint(*start);  // toolpath coordinates
  bool afterArc = false;
  if (start->record->type == CLS_CIRCLE) {
    // The rest of the arc runs from the hit to the next position. That position must then draw no
    // line of its own, which is what afterArc arranges.
    const POINT3_t* next = PositionNear(toolpath, start->record, false);
    if (next != nullptr) DrawArcBetween(style, toolpath, start->record, current, *next);
    afterArc = next != nullptr;
  }
  // The end hit has to lie behind the start hit in ring order. The loop stops at the ring's head,
  // so with an earlier end record it would draw through to the last record.
  for (CLSToolOp_t* record = BsListNext(start->record); record != toolpath->records; record = BsListNext(record)) {
    const bool last = record == end->record;
    if (ClsIsPositionRecord(record)) {
      // On the end record the move stops at the hit point instead of running on to the recorded
      // position.
      const POINT3_t point = last ? HitPoint(*end) : *ClsPositionPoint(record);
      if (!afterArc) {
        const POINT3_t a = ToWorld(toolpath, current);
        const POINT3_t b = ToWorld(toolpath, point);
        DisplayLine(&a, &b);
      }
      current = point;
      afterArc = false;
    } else if (record->type == CLS_CIRCLE) {
      const POINT3_t* next = last ? nullptr : PositionNear(toolpath, record, false);
      // Without a following position the arc is given current as both ends, and DrawArcBetween
      // then draws nothing.
      DrawArcBetween(style, toolpath, record, current, last ? HitPoint(*end) : (next != nullptr ? *next : current));
      afterArc = true;
    } else {
      // Other records can change just the colour. A CYCLE record between the hits is not expanded,
      // so its holes are joined as plain positions.
      int32_t newKind = kind;
      if (KindOf(record, &newKind)) KindColour(style, newKind, true);
    }
    if (last) return;
  }
}

void ClsDrawHitPairs(const CLSDRAWSTYLE_t* style, const CLS_t* toolpath, const RING_t* ring) {
  const int32_t count = RingCount(ring);
  // Hits are stored as start, end, start, end: a count of 4 gives the pairs (0, 1) and (2, 3). An
  // odd count draws nothing at all.
  if (count == 0 || count % 2 != 0) return;
  for (int32_t i = 0; i + 1 < count; i += 2) {
    ClsDrawBetweenHits(style, toolpath, 1, static_cast<const CLSHIT_t*>(RingGetAt(ring, i)),
                       static_cast<const CLSHIT_t*>(RingGetAt(ring, i + 1)));
  }
}

void ClsDebugDrawHitPairs(const RING_t* ring) {
  const int32_t count = RingCount(ring);
  // An odd count is accepted here and its last hit ignored: with 3 hits just the pair (0, 1) is
  // drawn.
  for (int32_t i = 1; i < count; i += 2) {
    const auto& s = *static_cast<const CLSHIT_t*>(RingGetAt(ring, i - 1));
    const auto& e = *static_cast<const CLSHIT_t*>(RingGetAt(ring, i));
    POINT3_t current = HitPoint(s);
    if (s.record != e.record && s.record != nullptr) {
      // No toolpath is given, so the ring's head is unknown. The walk may pass over it and stops
      // at the end record or, failing that, once it is back at the start record.
      for (const CLSToolOp_t* record = BsListNext(s.record); record != s.record; record = BsListNext(record)) {
        if (ClsIsPositionRecord(record)) {
          DisplayDebugLinePlain(&current, ClsPositionPoint(record));
          current = *ClsPositionPoint(record);
        }
        if (record == e.record) break;
      }
    }
    const POINT3_t end = HitPoint(e);
    DisplayDebugLinePlain(&current, &end);
  }
}

int32_t ClsDrawToRecord(const CLSDRAWSTYLE_t* style, const CLS_t* toolpath, const CLSToolOp_t* end,
                        const CLSPLACEMENT_t* const* placement, int32_t* kind) {
  if (toolpath == nullptr || toolpath->records == nullptr || style == nullptr || kind == nullptr) return 0;
  const CLSPLACEMENT_t* place = placement != nullptr ? *placement : nullptr;
  DrawWalk walk;
  walk.toolpath = toolpath;
  // *kind is both input and output, so a caller can carry the kind from one call to the next.
  walk.kind = *kind;
  walk.map = [&](const POINT3_t& p) {
    const POINT3_t world = ToWorld(toolpath, p);
    return place != nullptr ? Unplace(*place, world) : world;
  };
  walk.line = [](const POINT3_t& a, const POINT3_t& b) { DisplayLine(&a, &b); };
  walk.kindChanged = [&](int32_t k, bool) {
    *kind = k;
    // Unlike KindColour, this does not pass over -1: a code without a kind sets the standard
    // colour.
    ClsDrawSetKindColor(style, k);
  };
  walk.arcStart = [&] { SetColour(style->arc); };
  walk.arcDone = [&](int32_t) { ClsDrawSetKindColor(style, *kind); };
  walk.cycle = [&](CLSToolOp_t** cursor, CLSToolOp_t** previous, POINT3_t* current) {
    ClsDrawCycleHolesPalette(toolpath, &toolpath->msys, previous, current, cursor, 1);
  };
  ERR_PASS(walk.Run(toolpath->records, end));
  return 0;
}

int32_t ClsDrawLevel(const MOP_t* operation, const MACHINE_t* machine, const CLSDRAWSTYLE_t* style,
                     const CLS_t* toolpath, const CLSPLACEMENT_t* const* placement, int32_t* index, double* lowest) {
  if (index == nullptr || lowest == nullptr) return 0;
  *lowest = CLS_LEVEL_NONE;
  if (*index != -1) {
    CLSToolOp_t* cursor = nullptr;
    CLSToolOp_t* marker = nullptr;
    int32_t kind = 1;
    double value = CLS_LEVEL_NONE;
    // The loop has no step expression: ClsNextZLevelBottom advances through cursor, and count
    // grows just for levels that have a value.
    for (int32_t count = 0;
         ClsNextZLevelBottom(operation, machine, toolpath, 0, &marker, &kind, &cursor, &value) != 0;) {
      if (value == CLS_LEVEL_NONE) continue;
      // For levels with the values none, -2, none and -5, index 1 picks -5: the level at -2 is
      // number 0, and those without a value are not counted.
      if (count++ != *index) continue;
      *lowest = value;
      (void)ClsDrawRange(style, toolpath, marker, kind, cursor);  // a sampling error is reported inside
      return 0;
    }
    *index = -1;
  }
  (void)ClsDraw(style, toolpath, placement);  // a sampling error is reported inside
  return 0;
}

int32_t ClsDebugDraw(const CLS_t* toolpath) {
  if (toolpath == nullptr || toolpath->records == nullptr) return 0;
  int32_t colour = 6;
  DrawWalk walk;
  walk.toolpath = toolpath;
  walk.map = [&](const POINT3_t& p) { return ToWorld(toolpath, p); };
  walk.line = [&](const POINT3_t& a, const POINT3_t& b) { DisplayDebugLine(colour, &a, &b); };
  walk.kindChanged = [](int32_t, bool) {};
  walk.marker = [&](const CLSToolOp_t* record) {
    if (IsPaintColor(record)) colour = ClsPayload<CLSPAINT_t>(record)->colour;
  };
  // Arcs keep the current colour here, but the hooks still have to be set because Arc calls them
  // untested.
  walk.arcStart = [] {};
  walk.arcDone = [](int32_t) {};
  walk.cycle = [&](CLSToolOp_t** cursor, CLSToolOp_t** previous, POINT3_t* current) {
    // The final 0 sends the holes to the debug display, where the other lines of this function go.
    ClsDrawCycleHolesPalette(toolpath, &toolpath->msys, previous, current, cursor, 0);
  };
  walk.skipFlagged = true;
  walk.skipHelix = true;
  ERR_PASS(walk.Run(toolpath->records, nullptr));
  return 0;
}
