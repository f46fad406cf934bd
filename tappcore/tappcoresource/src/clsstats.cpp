/*
 * Walks a toolpath's circular record ring to work out its time, a Z level's cutting run, counts,
 * membership and end positions. The time walk carries a TimeWalk from record to record: some
 * records change the feed in force, while positions and arcs add length / feed at whatever feed
 * the records before them left. The ring loops test for the first record at the bottom, so an
 * empty toolpath has to be turned away before them. The event marks write into a record's payload
 * and ClsToggleEndHits changes the caller's hit ring; the other functions only read the toolpath.
 */
#include "clsstats.h"

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <string_view>

#include "array.h"
#include "clscorner.h"
#include "clshit.h"
#include "clsmotion.h"
#include "clsquery.h"
#include "clsrange.h"
#include "clstransform.h"
#include "error.h"
#include "feedparams.h"
#include "mop.h"
#include "ring.h"
#include "uid.h"

namespace {

// The smallest usable divisor: feeds, spindle speeds and move distances up to this count as
// absent, which keeps length / feed and feed / distance finite.
constexpr double NO_FEED = 1e-6;
constexpr double SAME_POINT = 1e-14;
constexpr double INCH = 25.4;
constexpr int32_t CODE_CUT = 101;

bool TextIs(const char16_t* text, const char16_t* expected) {
  return std::u16string_view(text) == std::u16string_view(expected);
}

// The feed multiplier of turning feeds per revolution: |spindle speed|.
double RevolutionFactor(const MOP_t* operation, const FEEDPARAMS_t& feeds) {
  // A feed of 0.2 per revolution at spindle speed -500 gives the factor 500, so 100 per minute. A
  // speed near zero gives 1, because a factor of 0 would wipe out the feeds it multiplies.
  if (MopGetTypeClass(operation) != MOP_CLASS_TURNING || feeds.perRevFlag == 0) return 1;
  const double speed = std::fabs(feeds.spindleSpeed);
  return speed <= NO_FEED ? 1 : speed;
}

// The rapid rate is taken as the largest of the operation's seven feeds, so a transfer at rapid is
// not slower than any of them.
double RapidFeed(const FEEDPARAMS_t& feeds) {
  return std::max({feeds.cutFeed, feeds.approachFeed, feeds.departFeed, feeds.engageFeed, feeds.retractFeed,
                   feeds.plungeFeed, feeds.transferFeed});
}

// The feed after a PAINT COLOR record, by the motion kind of its colour.
double PaintFeed(int32_t colour, const FEEDPARAMS_t& feeds, double factor) {
  switch (ClsPaintColorToMotionKind(colour)) {
    case 4: return feeds.engageFeed * factor;
    // Only the transfer feed can be replaced by the rapid rate; the other motion kinds keep their
    // own feed.
    case 5: return feeds.transferAtRapid != 0 ? RapidFeed(feeds) : feeds.transferFeed * factor;
    case 6: return feeds.retractFeed * factor;
    case 7: return feeds.approachFeed * factor;
    case 8: return feeds.plungeFeed * factor;
    case 9: return feeds.departFeed * factor;
    default: return feeds.cutFeed * factor;
  }
}

// The walk of ClsMachiningTime: the feed in force, the unit the FEDRAT
// records last named and the previous position.
struct TimeWalk {
  int32_t metric;
  const FEEDPARAMS_t& feeds;
  double factor;
  double feed;
  bool metricUnits = false;
  // Points into a record's payload, so the records must outlive the walk. It is null until the
  // first position, which therefore adds no time.
  const POINT3_t* previous = nullptr;
  double minutes = 0;

  void Move(double length) {
    // A length of 120 at feed 60 adds 2 minutes. A NaN length is dropped because adding it once
    // would turn the whole sum into NaN.
    if (feed > NO_FEED && !std::isnan(length)) minutes += length / feed;
  }
  void Fedrat(const CLSFEDRAT_t& fedrat) {
    feed = fedrat.feed;
    // A unit text that is neither word leaves the last named unit standing, so the unit carries
    // over to later FEDRAT records.
    if (TextIs(fedrat.unit, u"MMPM")) metricUnits = true;
    if (TextIs(fedrat.unit, u"IPM")) metricUnits = false;
    // With metric set, a feed of 10 named IPM becomes 254; without it, 254 named MMPM becomes 10.
    if (metricUnits != (metric != 0)) feed = metric != 0 ? feed * INCH : feed / INCH;
  }
};

double PolylineLength(const ARRAY_t& points) {
  const auto* p = static_cast<const POINT3_t*>(points.data);
  double length = 0;
  for (int32_t i = 1; i < points.count; ++i) length += MathDistance(p[i - 1], p[i]);
  return length;
}

// Adds an arc's time by measuring the polyline through its sample points. The arc record itself
// holds no end points: they come from the nearest position records before and after it, and an arc
// lacking either adds nothing.
int32_t TimeArc(const CLS_t* toolpath, const CLSToolOp_t* record, TimeWalk& walk, ArrayPtr& samples) {
  const CLSToolOp_t* before = ClsPrevPositionRecord(toolpath, record);
  const CLSToolOp_t* after = ClsNextPositionRecord(toolpath, record);
  if (before == nullptr || after == nullptr) return 0;
  // The sampler works on a raw array pointer, so ownership leaves samples for the call. It is
  // taken back before the result is checked, so that the early return on an error still frees the
  // array.
  ARRAY_t* points = samples.release();
  const int32_t result = ClsArcSamplePoints(ClsPayload<CLSCIRCLE_t>(record), ClsPositionPoint(before),
                                            ClsPositionPoint(after), 0, nullptr, &points);
  samples.reset(points);
  ERR_PASS(result);
  const double length = points != nullptr ? PolylineLength(*points) : 0;
  if (length > SAME_POINT) walk.Move(length);
  // The arc ends at the position after it. Moving previous there makes that position record add a
  // length of 0; otherwise the chord would be timed on top of the arc.
  walk.previous = ClsPositionPoint(after);
  return 0;
}

void OrEvent(CLSToolOp_t* record, int32_t bit) {
  if (record->payload == nullptr) return;
  switch (record->type) {
    case CLS_GOTO: ClsPayload<CLSGOTO_t>(record)->event |= bit; break;
    case CLS_GOTOAXIS: ClsPayload<CLSGOTOAXIS_t>(record)->event |= bit; break;
    case CLS_GOTO5AX: ClsPayload<CLSGOTO5AX_t>(record)->event |= bit; break;
    // These three record types share the CLSCIRCLE_t payload, so one cast serves them all.
    case CLS_CIRCLE:
    case CLS_HPARMS:
    case CLS_SPARMS: ClsPayload<CLSCIRCLE_t>(record)->event |= bit; break;
    case CLS_CYCLE: ClsPayload<CLSCYCLE_t>(record)->event |= bit; break;
    default: break;
  }
}

void MarkEvent(int32_t* stamp, CLSToolOp_t* record, int32_t bit) {
  if (stamp == nullptr || record == nullptr) return;
  // The stamp is renewed even when the record's type or null payload left nothing to mark.
  OrEvent(record, bit);
  *stamp = UidGetNext();
}

// The record must be a position record, since its point is read before the comparison. Both
// identity and coordinates have to match, so a hit elsewhere on the same move is not taken for the
// end position.
bool SameHit(const CLSHIT_t& hit, const CLSToolOp_t* record) {
  const POINT3_t& p = *ClsPositionPoint(record);
  return hit.record == record && std::fabs(hit.x - p.x) <= SAME_POINT && std::fabs(hit.y - p.y) <= SAME_POINT &&
         std::fabs(hit.z - p.z) <= SAME_POINT;
}

CLSHIT_t HitAt(CLSToolOp_t* record) {
  const POINT3_t& p = *ClsPositionPoint(record);
  return {record, p.x, p.y, p.z};
}

}  // namespace

int32_t ClsMachiningTime(int32_t metric, const MOP_t* operation, const CLS_t* toolpath, double* minutes) {
  if (minutes == nullptr) ERR_RETURN(-2);
  *minutes = 0;
  if (toolpath == nullptr || operation == nullptr) ERR_RETURN(-2);
  const FEEDPARAMS_t feeds = operation->feeds != nullptr ? *operation->feeds : FEEDPARAMS_t{};
  const double factor = RevolutionFactor(operation, feeds);
  TimeWalk walk{metric, feeds, factor, feeds.cutFeed * factor};
  ArrayPtr samples;
  CLSToolOp_t* record = toolpath->records;
  if (record == nullptr) return 0;
  // A feed record affects only the moves after it. The sum reaches *minutes after the full round,
  // so an arc error leaves the 0 written at the start.
  do {
    if (ClsIsPositionRecord(record)) {
      if (walk.previous != nullptr) walk.Move(MathDistance(*walk.previous, *ClsPositionPoint(record)));
      walk.previous = ClsPositionPoint(record);
    } else if (record->type == CLS_CIRCLE && record->payload != nullptr) {
      ERR_PASS(TimeArc(toolpath, record, walk, samples));
    } else if (record->type == CLS_PAINT && record->payload != nullptr) {
      const CLSPAINT_t& paint = *ClsPayload<CLSPAINT_t>(record);
      if (TextIs(paint.keyword, u"COLOR")) walk.feed = PaintFeed(paint.colour, feeds, factor);
    } else if (record->type == CLS_FEDRAT && record->payload != nullptr) {
      walk.Fedrat(*ClsPayload<CLSFEDRAT_t>(record));
    } else if (record->type == CLS_COLOR) {
      walk.feed = ClsFeedForMotionCode(ClsRecordColorCode(record), &feeds) * factor;
    }
    record = BsListNext(record);
  } while (record != toolpath->records);
  *minutes = walk.minutes;
  return 0;
}

// The result is a plain number with no room for an error code, so bad input is reported and
// answered with fallback. A move of length 5 at feed 100 gives 20.
double ClsInverseTimeFeed(const CLS_t* toolpath, const POINT3_t* point, double feed, double fallback) {
  if (toolpath == nullptr || toolpath->records == nullptr || point == nullptr) {
    ErrorReport(-2, __FILE__, __LINE__);
    return fallback;
  }
  const CLSToolOp_t* last = ClsLastPositionRecord(toolpath);
  if (last == nullptr) {
    ErrorReport(-19, __FILE__, __LINE__);
    return fallback;
  }
  const double distance = MathDistance(*ClsPositionPoint(last), *point);
  if (distance <= NO_FEED || feed <= NO_FEED) return fallback;
  return feed / distance;
}

int32_t ClsFindZLevelCutEnd(const CLS_t* toolpath, int32_t n, CLSToolOp_t** marker, CLSToolOp_t** end) {
  if (toolpath == nullptr || marker == nullptr || end == nullptr) ERR_RETURN(-2);
  *marker = nullptr;
  *end = nullptr;
  CLSToolOp_t* first = toolpath->records;
  if (first == nullptr) return 0;
  CLSToolOp_t* record = first;
  int32_t seen = -1;
  do {
    // seen starts at -1, so the first marker raises it to 0 and matches n = 0. When the loop ends
    // without a match, record is back at first and must not be used as the marker.
    if (ClsIsZLevelMarker(record) && ++seen == n) break;
    record = BsListNext(record);
  } while (record != first);
  // A negative n matches no marker but would pass seen < n, hence its own test.
  if (seen < n || n < 0) ERR_RETURN(-19);
  *marker = record;
  int32_t code = -1;
  const double* runZ = nullptr;
  for (record = BsListNext(record); record != first && !ClsIsZLevelMarker(record); record = BsListNext(record)) {
    if (record->type == CLS_COLOR) code = ClsRecordColorCode(record);
    // Records under another code are skipped and do not end the run: cutting resumed before the
    // next ZLEVEL marker is still compared with the same first Z.
    if (code != CODE_CUT) continue;
    if (record->type == CLS_GOTO && record->payload != nullptr) {
      const double z = ClsPositionPoint(record)->z;
      // The first GOTO under the cut code sets the reference height. With GOTOs at Z 5, 5 and 3,
      // the third breaks the loop and *end stays on the record just before it. Records of other
      // types extend the run without a height test.
      if (runZ == nullptr) runZ = &ClsPositionPoint(record)->z;
      if (std::fabs(z - *runZ) > SAME_POINT) break;
    }
    *end = record;
  }
  // In a circular list the record before the first is the last one.
  if (*end == nullptr) *end = BsListPrev(first);
  return 0;
}

int32_t ClsCountMotionRecords(const CLS_t* toolpath) {
  if (toolpath == nullptr || toolpath->records == nullptr) return 0;
  int32_t count = 0;
  const CLSToolOp_t* record = toolpath->records;
  do {
    const int32_t type = record->type;
    // CLS_HPARMS and CLS_SPARMS are not counted, although they carry an arc payload like
    // CLS_CIRCLE.
    if (type == CLS_GOTO || type == CLS_CIRCLE || type == CLS_GOTOAXIS || type == CLS_GOTO5AX) ++count;
    record = BsListNext(record);
  } while (record != toolpath->records);
  return count;
}

int32_t ClsContainsRecord(CLS_t* toolpath, const CLSToolOp_t* record) {
  if (toolpath == nullptr || record == nullptr || toolpath->records == nullptr) return 0;
  if (toolpath->records == record) return 1;
  CLSToolOp_t* const wanted = const_cast<CLSToolOp_t*>(record);
  const CLSRANGE_t range = ClsRangeOfToolpath(toolpath, toolpath->records);
  return ClsRangeFindNext(range, ClsIsRecord(wanted), ClsNever) != nullptr ? 1 : 0;
}

// Handles the two ends separately: each is removed if it already is the toolpath's end position
// and added otherwise. The ring must hold a hit on entry because its first node is read at once.
int32_t ClsToggleEndHits(const CLS_t* toolpath, RING_t* ring) {
  if (toolpath == nullptr || ring == nullptr || RingIsEmpty(ring)) ERR_RETURN(-9);
  CLSToolOp_t* first = ClsFirstPositionRecord(toolpath);
  if (first == nullptr) return 0;
  if (SameHit(*static_cast<CLSHIT_t*>(ring->first->data), first)) {
    ERR_PASS(RingReleaseNode(ring->first, ring));
  } else {
    const CLSHIT_t hit = HitAt(first);
    ERR_PASS(RingPrepend(ring, &hit));
  }
  CLSToolOp_t* last = ClsLastPositionRecord(toolpath);
  if (last == nullptr) return 0;
  // The tail is looked up only now because the step above may have changed the ring's head or
  // removed its sole node, in which case the last position is simply appended.
  RINGNODE_t* tail = ring->first != nullptr ? BsListPrev(ring->first) : nullptr;
  if (tail != nullptr && SameHit(*static_cast<CLSHIT_t*>(tail->data), last)) {
    ERR_PASS(RingReleaseNode(tail, ring));
  } else {
    const CLSHIT_t hit = HitAt(last);
    ERR_PASS(RingAppend(ring, &hit));
  }
  return 0;
}

void ClsMarkRecordEvent1(int32_t* stamp, CLSToolOp_t* record) { MarkEvent(stamp, record, 1); }
void ClsMarkRecordEvent512(int32_t* stamp, CLSToolOp_t* record) { MarkEvent(stamp, record, 512); }

int32_t ClsFirstPositionWithLimit(const CLS_t* toolpath, int32_t a, int32_t b, POINT3_t* point, double* value) {
  if (toolpath == nullptr || point == nullptr || value == nullptr) ERR_RETURN(-2);
  *value = DBL_MAX;
  // Converting to double before taking the absolute value matters for the smallest int32_t, whose
  // magnitude does not fit in an int32_t. For example, a = -300 and b = 200 give 300.
  const double limit = std::max(std::fabs(static_cast<double>(a)), std::fabs(static_cast<double>(b)));
  const CLSToolOp_t* first = ClsFirstPositionRecord(toolpath);
  // Here *point is left unwritten, so callers have to look at *value before using it.
  if (first == nullptr || limit >= 100000) return 0;
  *point = *ClsPositionPoint(first);
  *value = limit;
  return 0;
}
