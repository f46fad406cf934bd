#include "clsextents.h"

#include <cmath>

#include "clsarc.h"
#include "clsquery.h"
#include "clstransform.h"
#include "error.h"
#include "vec3.h"

namespace {

// Hands every motion point of the toolpath, in its own coordinates, to
// visit: positions, and the samples of each CIRCLE record (start and end
// included) unless arcChanges says they cannot matter; a CYCLE record goes
// to visitCycle. One sample array serves the whole walk. 0, or a failed
// sampling's code, which ends the walk.
template <class PointFn, class CycleFn, class ArcFn>
int32_t VisitMotionPoints(const CLS_t* toolpath, PointFn visit, CycleFn visitCycle, ArcFn arcChanges) {
  if (toolpath == nullptr || toolpath->records == nullptr) return 0;
  ARRAY_t* samples = nullptr;
  int32_t result = 0;
  const CLSToolOp_t* record = toolpath->records;
  do {
    if (ClsIsPositionRecord(record)) {
      visit(*ClsPositionPoint(record));
    } else if (record->type == CLS_CIRCLE && record->payload != nullptr) {
      const CLSToolOp_t* start = ClsPrevPositionRecord(toolpath, record);
      const CLSToolOp_t* end = ClsNextPositionRecord(toolpath, record);
      const CLSCIRCLE_t* arc = ClsPayload<CLSCIRCLE_t>(record);
      if (start != nullptr && end != nullptr && arcChanges(*arc, *ClsPositionPoint(start), *ClsPositionPoint(end))) {
        result = ClsArcSamplePoints(arc, ClsPositionPoint(start), ClsPositionPoint(end), 0, nullptr, &samples);
        if (result < 0) break;
        const auto* point = static_cast<const POINT3_t*>(samples->data);
        for (int32_t i = 0; i < samples->count; ++i) visit(point[i]);
      }
    } else if (record->type == CLS_CYCLE && record->payload != nullptr) {
      result = visitCycle(ClsPayload<CLSCYCLE_t>(record)->motion);
      if (result < 0) break;
    }
    record = BsListNext(record);
  } while (record != toolpath->records);
  ArrayFree(samples);
  if (result < 0) ERR_RETURN(result);
  return 0;
}

// What is known of one coordinate of the samples of an arc between its start
// and end: either its value (exact: as a number, a zero's sign aside, unless
// the sample has none and is passed over as NaN) or a range mid +- half,
// with room for the rounding of the arithmetic that makes the samples (far
// more than it needs).
struct Reach {
  bool exact;
  double mid;
  double half;
};

constexpr double kRelativeRoom = 1e-9;
constexpr double kAbsoluteRoom = 1e-300;

Reach Range(double mid, double half, double magnitudes) {
  return {false, mid, half + kRelativeRoom * (magnitudes + half) + kAbsoluteRoom};
}

// No value of the reach can change a box's [low, high]: an exact value
// within it (an equal one is not below a minimum nor above a maximum) or a
// range strictly inside it.
bool CannotChange(const Reach& reach, double low, double high) {
  if (reach.exact) return low <= reach.mid && reach.mid <= high;
  return low < reach.mid - reach.half && reach.mid + reach.half < high;
}

// Each sample is centre + x * xAxis + y * yAxis of the arc's frame, with |x|
// and |y| at most |u.x| + |u.y| (ClsArcSamplePoints turns u by an angle); a
// coordinate that neither axis has is the centre's.
void LocalReach(const CLSCIRCLE_t& arc, const CLSARCFRAME_t& measured, Reach reach[3]) {
  const double radius = (std::fabs(measured.u.x) + std::fabs(measured.u.y)) * (1 + kRelativeRoom);
  const double* m = measured.frame.m;
  const double centre[3] = {arc.centre.x, arc.centre.y, arc.centre.z};
  for (int c = 0; c < 3; ++c) {
    const double spread = std::fabs(m[c]) + std::fabs(m[3 + c]);
    reach[c] = spread == 0 ? Reach{true, centre[c], 0} : Range(centre[c], radius * spread, std::fabs(centre[c]));
  }
}

double Component(const POINT3_t& p, int c) { return c == 0 ? p.x : (c == 1 ? p.y : p.z); }

// The same mapped from frame to world, origin + x * xAxis + y * yAxis + z *
// zAxis: a world coordinate is exact when every local coordinate it takes
// up is; it is then what the mapping makes of the exact values (a local
// coordinate it does not take up adds a zero).
void WorldReach(const FRAME_t& frame, const Reach local[3], Reach world[3]) {
  POINT3_t exactPart{local[0].exact ? local[0].mid : 0, local[1].exact ? local[1].mid : 0,
                     local[2].exact ? local[2].mid : 0};
  const POINT3_t exactWorld = Vec3FramePointToWorld(frame, exactPart);
  const POINT3_t* axes[3] = {&frame.xAxis, &frame.yAxis, &frame.zAxis};
  for (int c = 0; c < 3; ++c) {
    bool exact = true;
    double mid = Component(frame.origin, c);
    double half = 0;
    double magnitudes = std::fabs(mid);
    for (int a = 0; a < 3; ++a) {
      const double k = Component(*axes[a], c);
      if (k == 0) continue;
      exact = exact && local[a].exact;
      mid += local[a].mid * k;
      half += local[a].half * std::fabs(k);
      magnitudes += std::fabs(local[a].mid * k);
    }
    world[c] = exact ? Reach{true, Component(exactWorld, c), 0} : Range(mid, half, magnitudes);
  }
}

bool PointCannotChange(const BOX_t& box, const POINT3_t& p) {
  return box.minX <= p.x && p.x <= box.maxX && box.minY <= p.y && p.y <= box.maxY && box.minZ <= p.z && p.z <= box.maxZ;
}

// False when no sample of the arc can change the box: neither start nor end
// nor any sample between them lies below a minimum or above a maximum. An
// arc that cannot be measured is sampled, which reports it.
bool ArcMayChangeBox(const BOX_t& box, const FRAME_t* frame, const CLSCIRCLE_t& arc, const POINT3_t& start,
                     const POINT3_t& end) {
  auto mapped = [frame](const POINT3_t& p) { return frame != nullptr ? Vec3FramePointToWorld(*frame, p) : p; };
  if (!PointCannotChange(box, mapped(start)) || !PointCannotChange(box, mapped(end))) return true;
  CLSARCFRAME_t measured;
  if (ClsArcMeasure(&arc, &start, &end, &measured) != 0) return true;
  Reach local[3];
  LocalReach(arc, measured, local);
  Reach world[3];
  if (frame != nullptr) {
    WorldReach(*frame, local, world);
  } else {
    for (int c = 0; c < 3; ++c) world[c] = local[c];
  }
  return !(CannotChange(world[0], box.minX, box.maxX) && CannotChange(world[1], box.minY, box.maxY) &&
           CannotChange(world[2], box.minZ, box.maxZ));
}

}  // namespace

int32_t ClsGetExtents(int32_t world, const CLS_t* toolpath, BOX_t* box) {
  if (box == nullptr) ERR_RETURN(ERR_BAD_ARGUMENT);
  if (toolpath == nullptr) return 0;
  ERR_PASS(ClsGetExtentsInFrame(toolpath, world != 0 ? &toolpath->msys : nullptr, box));
  return 0;
}

int32_t ClsGetExtentsInFrame(const CLS_t* toolpath, const FRAME_t* frame, BOX_t* box) {
  if (box == nullptr) ERR_RETURN(ERR_BAD_ARGUMENT);
  BOX_t extents;
  BoxInitEmpty(&extents);
  const int32_t result = VisitMotionPoints(
      toolpath,
      [&](const POINT3_t& point) {
        const POINT3_t mapped = frame != nullptr ? Vec3FramePointToWorld(*frame, point) : point;
        BoxAddPoint(&mapped, &extents);
      },
      [&](const CLS_t* motion) {
        BOX_t nested;
        const int32_t code = ClsGetExtentsInFrame(motion, frame, &nested);
        if (BoxIsSet(&nested)) BoxUnion(&extents, &nested, &extents);
        return code;
      },
      [&](const CLSCIRCLE_t& arc, const POINT3_t& start, const POINT3_t& end) {
        return ArcMayChangeBox(extents, frame, arc, start, end);
      });
  *box = extents;
  if (result < 0) ERR_RETURN(result);
  return 0;
}

int32_t ClsGetProjectedRanges(const CLS_t* toolpath, ClsPointProjection project, double* minU, double* minV,
                              double* maxU, double* maxV) {
  if (project == nullptr || minU == nullptr || minV == nullptr || maxU == nullptr || maxV == nullptr) {
    ERR_RETURN(ERR_BAD_ARGUMENT);
  }
  if (toolpath == nullptr) return 0;
  const FRAME_t& msys = toolpath->msys;
  ERR_PASS(VisitMotionPoints(
      toolpath,
      [&](const POINT3_t& point) {
        const POINT3_t world = Vec3FramePointToWorld(msys, point);
        double u = 0.0;
        double v = 0.0;
        project(&world, &u, &v);
        if (u > *maxU) *maxU = u;
        if (u < *minU) *minU = u;
        if (v > *maxV) *maxV = v;
        if (v < *minV) *minV = v;
      },
      [](const CLS_t*) { return 0; }, [](const CLSCIRCLE_t&, const POINT3_t&, const POINT3_t&) { return true; }));
  return 0;
}
