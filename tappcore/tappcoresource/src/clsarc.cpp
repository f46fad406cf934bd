#include "clsarc.h"

#include <climits>
#include <cmath>

#include "clsquery.h"
#include "error.h"

namespace {

constexpr double RADIUS_ZERO = 1e-14;
constexpr double POINT_APART = 1e-6;  // sampled points nearer to an end are dropped
constexpr double PLANAR_AXIS = 5e-7;  // |component| within this of 1: a planar arc
constexpr int32_t MIN_CHORDS = 3;
constexpr int32_t POINTS_CAPACITY = 10;
constexpr int32_t POINTS_GROW_BY = 10;
// More chords than this within the tolerance (a radius huge against it) are
// refused: their points would fill the memory before anything is drawn.
constexpr int32_t MAX_CHORDS = 1000000;

double ChordStep(double tolerance, double radius) { return 2.0 * std::acos((radius - tolerance) / radius); }

const CLSCIRCLE_t* ArcOf(const CLSToolOp_t* record) { return ClsPayload<CLSCIRCLE_t>(record); }

// An arc record the passes may replace: a CIRCLE with its payload and an axis
// long enough to build its frame. Any other arc record is kept as it is.
bool IsReplaceableArc(const CLSToolOp_t* record) {
  return record->type == CLS_CIRCLE && record->payload != nullptr && MathLength(ArcOf(record)->axis) > MATH_SHORTEST;
}

bool IsAxisAligned(const POINT3_t& axis) {
  return std::fabs(std::fabs(axis.x) - 1.0) <= PLANAR_AXIS || std::fabs(std::fabs(axis.y) - 1.0) <= PLANAR_AXIS ||
         std::fabs(std::fabs(axis.z) - 1.0) <= PLANAR_AXIS;
}

// Squared distances spare the roots: this runs once per new point.
bool FarFromBoth(const POINT3_t& point, const POINT3_t& start, const POINT3_t& end) {
  const POINT3_t toStart = MathSub(point, start);
  const POINT3_t toEnd = MathSub(point, end);
  return MathDot(toStart, toStart) > POINT_APART * POINT_APART && MathDot(toEnd, toEnd) > POINT_APART * POINT_APART;
}

// Links one new GOTO record per point right after `after`, in order; with
// ends given, points within 1e-6 of either are skipped. All or none: on
// failure the records made here go back to the free ring.
int32_t SpliceGotos(const ARRAY_t* points, const POINT3_t* start, const POINT3_t* end, CLS_t* toolpath,
                    CLSToolOp_t* after) {
  const auto* point = static_cast<const POINT3_t*>(points->data);
  CLSToolOp_t* chain = nullptr;
  for (int32_t i = 0; i < points->count; ++i) {
    if (start != nullptr && !FarFromBoth(point[i], *start, *end)) continue;
    CLSToolOp_t* record = nullptr;
    const int32_t allocated = ClsAllocRecord(CLS_GOTO, toolpath, &record);
    if (allocated < 0) {
      while (chain != nullptr) {
        BsListPopFirst(&chain, &record);
        ClsRecycleRecord(toolpath, &record);
      }
      ERR_RETURN(allocated);
    }
    ClsPayload<CLSGOTO_t>(record)->point = point[i];
    BsListAppend(record, &chain);
  }
  if (chain != nullptr) BsListInsertListAfter(chain, &after);
  return 0;
}

void DropRecord(CLS_t* toolpath, CLSToolOp_t* record) {
  BsListRemove(record, &toolpath->records);
  ClsFreeRecord(&record);
}

// Replaces the arc by GOTO records at its points apart from both ends, placed
// right before its end position (after the records between the two).
int32_t ReplaceArcBeforeEnd(double tolerance, CLSToolOp_t* arc, const CLSToolOp_t* start, CLSToolOp_t* end,
                            CLS_t* toolpath, ARRAY_t* points) {
  const POINT3_t* s = ClsPositionPoint(start);
  const POINT3_t* e = ClsPositionPoint(end);
  ERR_PASS(ClsArcToPoints(tolerance, ArcOf(arc), s, e, points));
  ERR_PASS(SpliceGotos(points, s, e, toolpath, BsListPrev(end)));
  DropRecord(toolpath, arc);
  return 0;
}

// Runs a pass with one point array reused for every arc.
template <class Pass>
int32_t WithPointArray(Pass pass) {
  ARRAY_t* points = nullptr;
  ERR_PASS(ArrayCreate(sizeof(POINT3_t), POINTS_CAPACITY, POINTS_GROW_BY, &points));
  const int32_t result = pass(points);
  ArrayFree(points);
  if (result < 0) ERR_RETURN(result);
  return 0;
}

// The walk every pass makes: a record that startsAt accepts becomes the
// current start; a CIRCLE record after a start goes to handleArc, which may
// replace it and, by naming its end position, move the walk on past that
// position, which then becomes the current start.
template <class StartTest, class HandleArc>
int32_t WalkArcs(CLS_t* toolpath, StartTest startsAt, HandleArc handleArc) {
  CLSToolOp_t* start = nullptr;
  CLSToolOp_t* record = toolpath->records;
  do {
    CLSToolOp_t* next = BsListNext(record);
    if (record->type == CLS_CIRCLE && record->payload != nullptr) {
      CLSToolOp_t* end = nullptr;
      if (start != nullptr) ERR_PASS(handleArc(record, start, &end));
      if (end != nullptr) {
        start = end;
        next = BsListNext(end);
      }
    } else if (startsAt(record)) {
      start = record;
    }
    record = next;
  } while (record != toolpath->records);
  return 0;
}

bool IsGoto(const CLSToolOp_t* record) { return record->type == CLS_GOTO && record->payload != nullptr; }

int32_t LinearizeFiltered(double tolerance, bool keepPlanar, CLS_t* toolpath, ARRAY_t* points) {
  return WalkArcs(toolpath, ClsIsPositionRecord, [&](CLSToolOp_t* arc, const CLSToolOp_t* start, CLSToolOp_t** resume) {
    if (!IsReplaceableArc(arc) || (keepPlanar && IsAxisAligned(ArcOf(arc)->axis))) {
      return 0;
    }
    CLSToolOp_t* end = ClsNextPositionRecord(toolpath, arc);
    if (end == nullptr) return 0;
    ERR_PASS(ReplaceArcBeforeEnd(tolerance, arc, start, end, toolpath, points));
    *resume = end;
    return 0;
  });
}

bool RisesAbove(const ARRAY_t* points, double heightLimit) {
  const auto* point = static_cast<const POINT3_t*>(points->data);
  for (int32_t i = 0; i < points->count; ++i) {
    if (point[i].z > heightLimit) return true;
  }
  return false;
}

int32_t LinearizeAboveZ(double heightLimit, CLS_t* toolpath, ARRAY_t* points) {
  double tolerance = 0.0;
  MathGetTolerance(TOL_CHORD, &tolerance);
  // The walk visits every record but the arcs and notes whether any position
  // lies above; the clamping walk below is needed only then or after a splice.
  bool anyAbove = false;
  const auto startsAt = [&](const CLSToolOp_t* record) {
    if (ClsIsPositionRecord(record) && ClsPositionPoint(record)->z > heightLimit) anyAbove = true;
    return IsGoto(record);
  };
  ERR_PASS(WalkArcs(toolpath, startsAt, [&](CLSToolOp_t* arc, const CLSToolOp_t* start, CLSToolOp_t**) {
    const CLSToolOp_t* end = ClsNextPositionRecord(toolpath, arc);
    if (end == nullptr) return 0;
    // A failed sampling gives no points: the arc counts as staying low.
    if (ClsArcToPoints(tolerance, ArcOf(arc), ClsPositionPoint(start), ClsPositionPoint(end), points) < 0 ||
        !RisesAbove(points, heightLimit)) {
      return 0;
    }
    anyAbove = true;
    ERR_PASS(SpliceGotos(points, nullptr, nullptr, toolpath, arc));
    DropRecord(toolpath, arc);
    return 0;
  }));
  if (!anyAbove || toolpath->records == nullptr) return 0;
  CLSToolOp_t* record = toolpath->records;
  do {
    if (ClsIsPositionRecord(record) && ClsPositionPoint(record)->z > heightLimit) {
      ClsPositionPoint(record)->z = heightLimit;
    }
    record = BsListNext(record);
  } while (record != toolpath->records);
  return 0;
}

constexpr int32_t SMALL_BY_RADIUS = 0;
constexpr int32_t SMALL_BY_LENGTH = 1;

int32_t LinearizeSmall(int32_t mode, double tolerance, double sizeLimit, CLS_t* toolpath, ARRAY_t* points) {
  return WalkArcs(toolpath, IsGoto, [&](CLSToolOp_t* arc, const CLSToolOp_t* start, CLSToolOp_t** resume) {
    CLSToolOp_t* end = ClsNextPositionRecord(toolpath, arc);
    if (!IsReplaceableArc(arc) || end == nullptr) return 0;
    *resume = end;
    const CLSCIRCLE_t* payload = ArcOf(arc);
    const POINT3_t* s = ClsPositionPoint(start);
    const POINT3_t* e = ClsPositionPoint(end);
    if (mode == SMALL_BY_RADIUS || mode == SMALL_BY_LENGTH) {
      const double measure = (mode == SMALL_BY_RADIUS) ? payload->radius : ClsArcLength(payload, s, e);
      if (measure > sizeLimit) return 0;
    }
    // Up to three chords the straight move to the end is close enough.
    if (ClsArcSegmentCount(tolerance, payload, s, e) > MIN_CHORDS) {
      ERR_PASS(ReplaceArcBeforeEnd(tolerance, arc, start, end, toolpath, points));
    } else {
      DropRecord(toolpath, arc);
    }
    return 0;
  });
}

int32_t LinearizeNarrow(double tolerance, double angleLimit, CLS_t* toolpath, ARRAY_t* points) {
  return WalkArcs(toolpath, ClsIsPositionRecord, [&](CLSToolOp_t* arc, const CLSToolOp_t* start, CLSToolOp_t** resume) {
    CLSToolOp_t* end = ClsNextPositionRecord(toolpath, arc);
    if (end == nullptr) return 0;
    const POINT3_t& centre = ArcOf(arc)->centre;
    const POINT3_t startVector = MathSub(*ClsPositionPoint(start), centre);
    const POINT3_t endVector = MathSub(*ClsPositionPoint(end), centre);
    double angle = 0.0;
    ERR_PASS(MathAngleBetweenVectors(&startVector, &endVector, nullptr, &angle));
    if (!(angleLimit < angle) && IsReplaceableArc(arc)) {
      ERR_PASS(ReplaceArcBeforeEnd(tolerance, arc, start, end, toolpath, points));
    }
    *resume = end;
    return 0;
  });
}

}  // namespace

int32_t ClsArcMeasure(const CLSCIRCLE_t* arc, const POINT3_t* start, const POINT3_t* end, CLSARCFRAME_t* out) {
  if (arc == nullptr || start == nullptr || end == nullptr || out == nullptr) return ERR_BAD_ARGUMENT;
  CLSARCFRAME_t measured{};
  const int32_t framed = Mat3FromZAxis(&arc->axis, &measured.frame);
  if (framed < 0) return framed;
  POINT3_t xAxis, yAxis, zAxis;
  Mat3GetRows(&measured.frame, &xAxis, &yAxis, &zAxis);
  const POINT3_t startVector = MathSub(*start, arc->centre);
  const POINT3_t endVector = MathSub(*end, arc->centre);
  measured.u = {MathDot(startVector, xAxis), MathDot(startVector, yAxis), 0.0};
  measured.v = {MathDot(endVector, xAxis), MathDot(endVector, yAxis), 0.0};
  const POINT3_t up{0.0, 0.0, 1.0};
  const int32_t angled = MathAngleBetweenVectors(&measured.u, &measured.v, &up, &measured.sweep);
  if (angled < 0) return angled;
  *out = measured;
  return 0;
}

POINT3_t ClsArcFramePoint(const CLSCIRCLE_t* arc, const MATRIX3_t* frame, double x, double y) {
  const double* m = frame->m;
  return {arc->centre.x + x * m[0] + y * m[3], arc->centre.y + x * m[1] + y * m[4],
          arc->centre.z + x * m[2] + y * m[5]};
}

int32_t ClsChordCount(double sweep, double step) {
  const double quotient = sweep / (sweep < step ? sweep : step);
  if (!std::isfinite(quotient) || quotient < 0.0) return MIN_CHORDS;
  // Rounded up: a chord of a whole step already deviates by the tolerance.
  const double chords = std::ceil(quotient);
  return chords >= static_cast<double>(INT_MAX) ? INT_MAX : static_cast<int32_t>(chords);
}

double ClsArcSweep(const CLSCIRCLE_t* arc, const POINT3_t* start, const POINT3_t* end) {
  if (arc == nullptr || arc->radius <= RADIUS_ZERO) return 0.0;
  CLSARCFRAME_t measured;
  if (ClsArcMeasure(arc, start, end, &measured) < 0) return 0.0;
  return measured.sweep == 0.0 ? MATH_TWO_PI : measured.sweep;
}

double ClsArcLength(const CLSCIRCLE_t* arc, const POINT3_t* start, const POINT3_t* end) {
  if (arc == nullptr || arc->radius <= RADIUS_ZERO) return 0.0;
  return arc->radius * ClsArcSweep(arc, start, end);
}

int32_t ClsArcSegmentCount(double tolerance, const CLSCIRCLE_t* arc, const POINT3_t* start, const POINT3_t* end) {
  if (arc == nullptr) return 0;
  CLSARCFRAME_t measured;
  double sweep = 0.0;
  if (ClsArcMeasure(arc, start, end, &measured) == 0) sweep = measured.sweep;
  if (sweep == 0.0) sweep = MATH_TWO_PI;
  return ClsChordCount(sweep, ChordStep(tolerance, arc->radius));
}

int32_t ClsArcToPoints(double tolerance, const CLSCIRCLE_t* arc, const POINT3_t* start, const POINT3_t* end,
                       ARRAY_t* points) {
  if (arc == nullptr || start == nullptr || end == nullptr || points == nullptr ||
      points->elementSize != static_cast<int32_t>(sizeof(POINT3_t))) {
    ERR_RETURN(ERR_BAD_ARGUMENT);
  }
  CLSARCFRAME_t measured;
  ERR_PASS(ClsArcMeasure(arc, start, end, &measured));
  const double sweep = measured.sweep == 0.0 ? MATH_TWO_PI : measured.sweep;
  int32_t chords = ClsChordCount(sweep, ChordStep(tolerance, arc->radius));
  if (chords > MAX_CHORDS) ERR_RETURN(ERR_BAD_ARGUMENT);
  if (chords < MIN_CHORDS) chords = MIN_CHORDS;
  // Room first, so that no append below can fail half way.
  ERR_PASS(ArrayReserve(points, chords + 1));
  (void)ArrayTruncate(points, 0);    // shrinking to 0 cannot fail
  (void)ArrayAppend(start, points);  // room for every point was reserved above
  const double step = sweep / chords;
  const POINT3_t& u = measured.u;
  for (int32_t k = 1; k < chords; ++k) {
    const double angle = k * step;
    const double cosine = std::cos(angle);
    const double sine = std::sin(angle);
    const POINT3_t point = ClsArcFramePoint(arc, &measured.frame, u.x * cosine - u.y * sine, u.x * sine + u.y * cosine);
    (void)ArrayAppend(&point, points);
  }
  (void)ArrayAppend(end, points);
  return 0;
}

int32_t ClsLinearizeArcs(double tolerance, CLS_t** toolpath) {
  ERR_PASS(ClsLinearizeArcsFiltered(tolerance, toolpath, 0));
  return 0;
}

int32_t ClsLinearizeArcsFiltered(double tolerance, CLS_t** toolpath, int32_t keepPlanar) {
  if (toolpath == nullptr) ERR_RETURN(ERR_NULL_OBJECT);
  CLS_t* target = *toolpath;
  if (target == nullptr || target->records == nullptr) return 0;
  ERR_PASS(
      WithPointArray([&](ARRAY_t* points) { return LinearizeFiltered(tolerance, keepPlanar != 0, target, points); }));
  return 0;
}

int32_t ClsLinearizeArcsAboveZ(double heightLimit, CLS_t* toolpath) {
  if (toolpath == nullptr) ERR_RETURN(ERR_NULL_OBJECT);
  if (toolpath->records == nullptr) return 0;
  ERR_PASS(WithPointArray([&](ARRAY_t* points) { return LinearizeAboveZ(heightLimit, toolpath, points); }));
  return 0;
}

int32_t ClsLinearizeSmallArcs(int32_t mode, double tolerance, double sizeLimit, CLS_t* toolpath) {
  if (toolpath == nullptr) ERR_RETURN(ERR_NULL_OBJECT);
  if (toolpath->records == nullptr) return 0;
  ERR_PASS(
      WithPointArray([&](ARRAY_t* points) { return LinearizeSmall(mode, tolerance, sizeLimit, toolpath, points); }));
  return 0;
}

int32_t ClsLinearizeNarrowArcs(double tolerance, double angleLimit, CLS_t* toolpath) {
  if (toolpath == nullptr) ERR_RETURN(ERR_NULL_OBJECT);
  if (toolpath->records == nullptr) return 0;
  ERR_PASS(WithPointArray([&](ARRAY_t* points) { return LinearizeNarrow(tolerance, angleLimit, toolpath, points); }));
  return 0;
}
