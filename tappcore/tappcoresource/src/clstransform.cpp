/*
 * Transforms whole toolpaths in place and samples arcs into points. The public functions test
 * their arguments, then walk the ring with ForEachRecord, while MapGeometry picks out by record
 * type the points and axes to which a mapping applies; the mappings passed in set one transform
 * apart from another. Translation, rotation and scaling descend into the motion of cycles, the
 * frame mappings do not. ClsRotateCopies gathers its copies aside and joins them once all have
 * succeeded. The sampler measures an arc once and steps round it in the arc's own frame, and
 * ClsArcExtents boxes those samples.
 */
#include "clstransform.h"

#include <cmath>

#include "clsarc.h"
#include "clsquery.h"
#include "error.h"
#include "matrix.h"
#include "vec3.h"

namespace {

constexpr FRAME_t IDENTITY_FRAME{{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {0, 0, 1}};
constexpr int32_t MIN_SAMPLE_SEGMENTS = 5;
constexpr int32_t MAX_SAMPLE_SEGMENTS = 99;

// Applies mapPoint to the points and centres and mapVector to the axes that
// the record's type carries; an SPARMS vector only with sparmsVector.
template <class PointFn, class VectorFn>
void MapGeometry(CLSToolOp_t* record, bool sparmsVector, PointFn mapPoint, VectorFn mapVector) {
  if (record->payload == nullptr) return;
  switch (record->type) {
    case CLS_GOTO:
    // Just the point is mapped for both types; the axis, the angles and the machine position of a
    // GOTO5AX stay as they are.
    case CLS_GOTO5AX: mapPoint(ClsPositionPoint(record)); break;
    case CLS_GOTOAXIS: {
      auto* position = ClsPayload<CLSGOTOAXIS_t>(record);
      mapPoint(&position->point);
      mapVector(&position->axis);
      break;
    }
    case CLS_CIRCLE:
    case CLS_HPARMS:
    case CLS_SPARMS: {
      // All three types are read as CLSCIRCLE_t, which relies on their payloads holding the centre
      // and the axis at the same places.
      auto* arc = ClsPayload<CLSCIRCLE_t>(record);
      mapPoint(&arc->centre);
      if (record->type != CLS_SPARMS || sparmsVector) mapVector(&arc->axis);
      break;
    }
    default: break;
  }
}

// The end test reads the head again after each visit, so visit must leave the links and
// toolpath->records alone; changes to a payload do no harm.
template <class Visit>
void ForEachRecord(CLS_t* toolpath, Visit visit) {
  if (toolpath == nullptr || toolpath->records == nullptr) return;
  CLSToolOp_t* record = toolpath->records;
  do {
    visit(record);
    record = BsListNext(record);
  } while (record != toolpath->records);
}

// The expanded motion of a CYCLE record, or null.
CLS_t* NestedMotion(const CLSToolOp_t* record) {
  if (record->type != CLS_CYCLE || record->payload == nullptr) return nullptr;
  return ClsPayload<CLSCYCLE_t>(record)->motion;
}

// Multiplies row by row, entries 0 to 2 giving x. With the rows (0, -1, 0), (1, 0, 0), (0, 0, 1),
// a quarter turn about Z, the vector (1, 0, 0) becomes (0, 1, 0).
POINT3_t Apply(const MATRIX3_t& m, const POINT3_t& v) {
  return {m.m[0] * v.x + m.m[1] * v.y + m.m[2] * v.z, m.m[3] * v.x + m.m[4] * v.y + m.m[5] * v.z,
          m.m[6] * v.x + m.m[7] * v.y + m.m[8] * v.z};
}

// Rotates every record, nested motion included (once), about the line
// through centre.
void RotateRecords(CLS_t* toolpath, const MATRIX3_t& rotation, const POINT3_t& centre) {
  ForEachRecord(toolpath, [&](CLSToolOp_t* record) {
    // A point is taken relative to the centre, turned and put back: a quarter turn about Z round
    // (1, 0, 0) takes (2, 0, 0) to (1, 1, 0). An axis is a direction, so it is turned without the
    // centre.
    MapGeometry(
        record, false, [&](POINT3_t* p) { *p = MathAdd(Apply(rotation, MathSub(*p, centre)), centre); },
        [&](POINT3_t* v) { *v = Apply(rotation, *v); });
    CLS_t* nested = NestedMotion(record);
    if (nested != nullptr) RotateRecords(nested, rotation, centre);
  });
}

void ScaleRecords(CLS_t* toolpath, const POINT3_t& factors, bool uniform) {
  ForEachRecord(toolpath, [&](CLSToolOp_t* record) {
    MapGeometry(
        record, false,
        [&](POINT3_t* p) {
          *p = {p->x * factors.x, p->y * factors.y, p->z * factors.z};
        },
        [](POINT3_t*) {});
    // Unequal factors would make an ellipse, which a centre and a radius cannot describe, so the
    // radius follows a uniform scale alone: 3 becomes 6 under (2, 2, 2) and stays 3 under (2, 2,
    // 1).
    const bool arcType = record->type == CLS_CIRCLE || record->type == CLS_HPARMS || record->type == CLS_SPARMS;
    if (uniform && arcType && record->payload != nullptr) {
      ClsPayload<CLSCIRCLE_t>(record)->radius *= factors.x;
    }
    CLS_t* nested = NestedMotion(record);
    if (nested != nullptr) ScaleRecords(nested, factors, uniform);
  });
}

// The dot products are the components along the frame's axes, which undoes Vec3FrameVectorToWorld
// as long as those are unit vectors at right angles. The origin plays no part for a direction.
POINT3_t WorldVectorToFrame(const FRAME_t& frame, const POINT3_t& v) {
  return {MathDot(v, frame.xAxis), MathDot(v, frame.yAxis), MathDot(v, frame.zAxis)};
}

void MapByFrame(bool toWorld, const FRAME_t& frame, CLS_t* toolpath) {
  ForEachRecord(toolpath, [&](CLSToolOp_t* record) {
    if (toWorld) {
      MapGeometry(
          record, true, [&](POINT3_t* p) { *p = Vec3FramePointToWorld(frame, *p); },
          [&](POINT3_t* v) { *v = Vec3FrameVectorToWorld(frame, *v); });
    } else {
      MapGeometry(
          record, true, [&](POINT3_t* p) { *p = Vec3WorldPointToFrame(frame, *p); },
          [&](POINT3_t* v) { *v = WorldVectorToFrame(frame, *v); });
    }
  });
}

// Segments of the sampler: sqrt(r / (tol / 2)) x sweep x 0.75, truncated,
// limited to 5..99 before it becomes an integer (not a number gives 5).
int32_t SampleSegments(double radius, double tolerance, double sweep) {
  // Radius 1, tolerance 0.01 and half a turn give sqrt(200) x 2.356 = 33.3, so 33 segments.
  const double segments = std::sqrt(radius / (tolerance * 0.5)) * (sweep * 0.75);
  if (!(segments >= MIN_SAMPLE_SEGMENTS)) return MIN_SAMPLE_SEGMENTS;
  // Compared with 100, since truncation takes 99.9 to 99 anyway. The test must come before the
  // cast, because converting a double beyond the range of int32_t is undefined.
  if (segments >= MAX_SAMPLE_SEGMENTS + 1) return MAX_SAMPLE_SEGMENTS;
  return static_cast<int32_t>(segments);
}

// Makes *points an empty array with room for count points: the caller's
// (untouched on failure) or a new one.
int32_t PrepareSampleArray(int32_t count, ARRAY_t** points) {
  if (*points == nullptr) {
    ERR_PASS(ArrayCreate(sizeof(POINT3_t), count, count, points));
    return 0;
  }
  // An array of another element size is refused, as points appended to it would not fit its
  // elements.
  if ((*points)->elementSize != static_cast<int32_t>(sizeof(POINT3_t))) {
    ERR_RETURN(ERR_BAD_ARGUMENT);
  }
  // Reserved before the old content is dropped, so that a failed reservation leaves the caller's
  // points in place.
  ERR_PASS(ArrayReserve(*points, count));
  (void)ArrayTruncate(*points, 0);  // shrinking to 0 cannot fail
  return 0;
}

}  // namespace

// v is read again for each record, so it must not point at geometry inside this toolpath, which
// changes during the walk.
int32_t ClsTranslate(CLS_t* toolpath, const POINT3_t* v) {
  if (toolpath == nullptr) return 0;
  if (v == nullptr) ERR_RETURN(ERR_BAD_ARGUMENT);
  // Keeps the first code from a nested motion; later nested motions are then skipped, while the
  // records of this ring still move.
  int32_t result = 0;
  ForEachRecord(toolpath, [&](CLSToolOp_t* record) {
    MapGeometry(
        record, false, [&](POINT3_t* p) { *p = MathAdd(*p, *v); }, [](POINT3_t*) {});
    CLS_t* nested = NestedMotion(record);
    if (nested != nullptr && result == 0) result = ClsTranslate(nested, v);
  });
  if (result < 0) ERR_RETURN(result);
  return 0;
}

int32_t ClsRotateAboutAxis(CLS_t* toolpath, const POINT3_t* point, const POINT3_t* axis, double angle) {
  if (toolpath == nullptr || point == nullptr || axis == nullptr) ERR_RETURN(ERR_BAD_ARGUMENT);
  // Just an exact 0 is skipped; a full turn still goes through the arithmetic.
  if (angle == 0.0) return 0;
  MATRIX3_t rotation;
  Mat3RotationCosSin(std::cos(angle), std::sin(angle), axis, &rotation);
  // The centre is passed on by reference, so point must not lie inside the toolpath being turned.
  RotateRecords(toolpath, rotation, *point);
  return 0;
}

int32_t ClsRotateCopies(int32_t copyCount, const POINT3_t* point, const POINT3_t* axis, double angle, CLS_t* toolpath) {
  if (toolpath == nullptr) return 0;
  if (copyCount == 0) {
    ERR_PASS(ClsRotateAboutAxis(toolpath, point, axis, angle));
    return 0;
  }
  const CLSToolOp_t* last = ClsLastPositionRecord(toolpath);
  if (ClsFirstPositionRecord(toolpath) == nullptr || last == nullptr) ERR_RETURN(ERR_BAD_ARGUMENT);
  // The closing records go once, after all copies.
  CLSToolOp_t* tail = nullptr;
  // Records behind the last position are cut off first, so that ClsCopy sees the motion without
  // them.
  if (BsListNext(last) != toolpath->records) {
    tail = BsListNext(last);
    BsListSplitBefore(tail, &toolpath->records);
  }
  // Gathered in a ring of their own: joined to the toolpath at once, the first copy would be
  // copied again with the second.
  CLSToolOp_t* copies = nullptr;
  for (int32_t i = 1; i <= copyCount; ++i) {
    CLS_t* copy = nullptr;
    int32_t result = ClsCopy(toolpath, &copy);
    // Each angle counts from the original, not from the copy before, so rounding does not build
    // up: 0.5 with three copies gives 0.5, 1.0 and 1.5.
    if (result == 0) result = ClsRotateAboutAxis(copy, point, axis, i * angle);
    if (result < 0) {
      ClsDestroy(&copy);
      ClsFreeRing(&copies);
      BsListConcat(tail, &toolpath->records);
      ERR_RETURN(result);
    }
    BsListConcat(copy->records, &copies);
    // The records now belong to copies, so ClsDestroy must find none to free.
    copy->records = nullptr;
    ClsDestroy(&copy);
  }
  BsListConcat(copies, &toolpath->records);
  BsListConcat(tail, &toolpath->records);
  return 0;
}

int32_t ClsScale(CLS_t* toolpath, double sx, double sy, double sz) {
  if (toolpath == nullptr) return 0;
  const POINT3_t factors{sx <= 0.0 ? 1.0 : sx, sy <= 0.0 ? 1.0 : sy, sz <= 0.0 ? 1.0 : sz};
  if (factors.x == 1.0 && factors.y == 1.0 && factors.z == 1.0) return 0;
  // Compared after the replacement of factors, so (2, 2, 0) counts as (2, 2, 1) and is not
  // uniform.
  const bool uniform = factors.x == factors.y && factors.y == factors.z;
  ScaleRecords(toolpath, factors, uniform);
  return 0;
}

int32_t ClsTransformByFrame(int32_t toWorld, const FRAME_t* frame, CLS_t* toolpath) {
  if (toolpath == nullptr) return 0;
  if (frame == nullptr) ERR_RETURN(ERR_BAD_ARGUMENT);
  MapByFrame(toWorld != 0, *frame, toolpath);
  return 0;
}

int32_t ClsMsysToWorld(CLS_t* toolpath) {
  if (toolpath == nullptr) return 0;
  MapByFrame(true, toolpath->msys, toolpath);
  // Set after the mapping, which still needs the old frame. A second call then maps with the
  // identity and does not move the records twice.
  toolpath->msys = IDENTITY_FRAME;
  return 0;
}

int32_t ClsArcSamplePoints(const CLSCIRCLE_t* arc, const POINT3_t* start, const POINT3_t* end, int32_t /*unused*/,
                           int32_t* count, ARRAY_t** points) {
  // Set first, so that the early returns and failures report no points.
  if (count != nullptr) *count = 0;
  if (start == nullptr || end == nullptr) return 0;
  if (arc == nullptr || points == nullptr) ERR_RETURN(ERR_BAD_ARGUMENT);
  double tolerance = 0.0;
  MathGetTolerance(TOL_CHORD, &tolerance);
  CLSARCFRAME_t measured;
  ERR_PASS(ClsArcMeasure(arc, start, end, &measured));
  const double sweep = measured.sweep == 0.0 ? MATH_TWO_PI : measured.sweep;
  const int32_t segments = SampleSegments(arc->radius, tolerance, sweep);
  // One more point than segments: 33 segments need 34 points.
  ERR_PASS(PrepareSampleArray(segments + 1, points));
  (void)ArrayAppend(start, *points);  // room for every point was reserved above
  const double step = sweep / segments;
  const POINT3_t& u = measured.u;
  double angle = 0.0;
  // Start and end are appended as given outside the loop, so the samples meet the neighbouring
  // moves exactly, whatever rounding angle has gathered.
  for (int32_t k = 1; k < segments; ++k) {
    angle += step;
    const double cosine = std::cos(angle);
    const double sine = std::sin(angle);
    // Turns u by angle within the arc's plane: u = (1, 0) at a quarter turn gives (0, 1).
    const POINT3_t point = ClsArcFramePoint(arc, &measured.frame, u.x * cosine - u.y * sine, u.x * sine + u.y * cosine);
    (void)ArrayAppend(&point, *points);
  }
  (void)ArrayAppend(end, *points);
  if (count != nullptr) *count = segments + 1;
  return 0;
}

int32_t ClsArcExtents(const FRAME_t* frame, const CLSToolOp_t* record, BOX_t* box) {
  if (box == nullptr) ERR_RETURN(ERR_BAD_ARGUMENT);
  // Emptied before the tests, so a record without a usable arc gives an empty box and not the
  // caller's old values.
  BoxInitEmpty(box);
  if (record == nullptr || record->type != CLS_CIRCLE || record->payload == nullptr) return 0;
  const CLSToolOp_t* start = ClsPrevPositionRecord(nullptr, record);
  const CLSToolOp_t* end = ClsNextPositionRecord(nullptr, record);
  if (start == nullptr || end == nullptr) return 0;
  ARRAY_t* points = nullptr;
  ERR_PASS(ClsArcSamplePoints(ClsPayload<CLSCIRCLE_t>(record), ClsPositionPoint(start), ClsPositionPoint(end), 0,
                              nullptr, &points));
  const auto* point = static_cast<const POINT3_t*>(points->data);
  for (int32_t i = 0; i < points->count; ++i) {
    // Mapped point by point, because a box built in the frame and then turned could be larger than
    // needed. The precision follows the spacing of the samples.
    const POINT3_t world = frame != nullptr ? Vec3FramePointToWorld(*frame, point[i]) : point[i];
    BoxAddPoint(&world, box);
  }
  // Started as null above, so the sampler created the array and it has to be freed here.
  ArrayFree(points);
  return 0;
}
