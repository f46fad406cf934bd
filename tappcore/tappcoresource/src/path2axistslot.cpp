#include "path2axistslot.h"

#include <algorithm>
#include <cmath>
#include <utility>
#include <vector>

#include "alloc.h"
#include "array.h"
#include "cls.h"
#include "clsappend.h"
#include "clsquery.h"
#include "error.h"
#include "mopmachfeatures.h"
#include "mtool.h"
#include "mtoolquery.h"
#include "path2axis.h"
#include "path2axishelpers.h"
#include "path2axisprofile.h"
#include "path3axis.h"
#include "pathentryexit.h"
#include "proj.h"
#include "ring.h"
#include "tah.h"
#include "tahnest.h"
#include "tahscan.h"
#include "tavoid.h"
#include "tmregtrace.h"
#include "tpos.h"
#include "tracecross.h"
#include "tracejoin.h"
#include "tracemeasure.h"
#include "traceoffsetclosed.h"
#include "traceprofile.h"
#include "tracesort.h"
#include "tracetransform.h"

namespace {

constexpr int32_t kTSlotType = 53;
constexpr int32_t kBadStep = -61;
constexpr int32_t kNoRegion = -79;
constexpr double kSmall = 1e-6;
constexpr double kTiny = 1e-14;
// Passes lie on the left of their walls.
constexpr int32_t kPassSide = 1;

bool HasCurves(const TRACELISTNODE_t* curves) {
  if (curves == nullptr) return false;
  const TRACELISTNODE_t* node = curves;
  do {
    if (node->trace != nullptr && RingCount(node->trace) > 0) return true;
    node = BsListNext(node);
  } while (node != curves);
  return false;
}

bool HasFeatures(const CMopMachFeatures* features) { return features != nullptr && !features->IsEmpty(); }

// One step value and its count over a span: count = ceil(span / step),
// step = span / count, one more pass when the step is not 0; nothing for a
// step of 1e-14 or less.
int32_t SpanSteps(double span, double step, double* outStep, int32_t* outCount) {
  *outStep = 0.0;
  *outCount = 0;
  if (!std::isfinite(step)) ERR_RETURN(kBadStep);
  if (!(step > kTiny)) return 0;
  const double quotient = std::ceil(span / step);
  if (!std::isfinite(quotient) || std::fabs(quotient) > TAH_MAX_LEVELS) ERR_RETURN(kBadStep);
  int32_t count = static_cast<int32_t>(quotient);
  double size = 0.0;
  if (count != 0) size = span / count;
  if (size > kTiny) ++count;
  *outStep = size;
  *outCount = count;
  return 0;
}

// The cutter's largest radius (at the top of a tapered cut).
double LargestRadius(const MILLTOOL_t* tool) { return tool->taperAngle > 0.0 ? tool->fluteTopRadius : tool->radius; }

struct LevelArray {
  PTRARRAY_t* array = nullptr;
  ~LevelArray() {
    if (array == nullptr) return;
    for (int32_t i = 0; i < array->count; ++i) {
      auto* levels = static_cast<ZLEVEL_t*>(array->items[i]);
      TahLevelListFree(&levels);
    }
    PtrArrayFree(array);
  }
};

struct LevelList {
  ZLEVEL_t* levels = nullptr;
  ~LevelList() { TahLevelListFree(&levels); }
};

// How one level's passes are made: the side step, pass count, extra
// distance and compensation value handed to the profile passes.
struct PassPlan {
  double step;
  int32_t count;
  double extra;
  double compensation;
};

// What a slot feature tells about where the tool may stand: the distance
// of the head walls from the slot curve and how far the tool centre may
// leave the curve on either side with the neck inside the slot's neck.
struct SlotLimits {
  bool known = false;
  double wallOffset = 0.0;
  double neckRoom = 0.0;
};

// Where a wall piece ends: at an end of its untrimmed wall, in the open, or
// at a trim inside the slot, under its ceiling.
struct WallEnds {
  bool trimmed = false;  // an open wall cut by the avoid regions
  POINT3_t start{};
  POINT3_t end{};
  bool startInside = false;
  bool endInside = false;
};

struct TSlotRun {
  double tolerance;
  double allowance;
  double radius;  // the effective radius R
  double clearanceZ;
  double stepDown;
  double sideStep;
  int32_t sideCount;
  double ceilingStep;
  int32_t ceilingCount;
  double wallStep;
  int32_t wallCount;
  double floorStep;
  int32_t floorCount;
  ARRAY_t* crossings;
};

// The first pass distance of the profile passes at the height h of the
// wall above the level for type 53: the shank-side radius there plus the
// extra distance plus the disc's reach beyond the neck.
int32_t FirstPassDistance(const MILLTOOL_t* tool, const CUTPARAMS_t* cut, double height, double extra,
                          double* distance) {
  double r = 0.0;
  ERR_PASS(MToolGetRadiusAtHeight(tool, height, &r, 1));
  const double neck = tool->neckDiameter > 0.0 ? tool->neckDiameter : 2.0 * tool->radius;
  const double step = tool->radius - neck / 2.0;
  double e = extra;
  if (cut->secondAllowance <= step) e += step - cut->secondAllowance;
  *distance = r + e;
  return 0;
}

// The side passes of a feature wall that keep the neck inside the slot's
// neck and the disc inside the far head (less the extra distance): pass k
// stands first + k x step from the wall.
int32_t CapFeaturePasses(const SlotLimits& limits, const MILLTOOL_t* tool, double first, double extra,
                         const PassPlan& plan) {
  if (!limits.known || !(plan.step > kTiny) || plan.count <= 1) return plan.count;
  const double centre = limits.wallOffset - first;  // from the slot curve towards the wall
  const double room = std::min(limits.neckRoom, limits.wallOffset - extra - tool->radius);
  const double steps = std::floor((centre + room) / plan.step + 1e-9);
  if (!(steps >= 0.0)) return 1;
  return static_cast<int32_t>(std::min<double>(plan.count, steps + 1.0));
}

double DistanceXY(const POINT3_t& a, const POINT3_t& b) { return std::hypot(b.x - a.x, b.y - a.y); }

// The first and the last point of a trace; false when it has none.
bool FirstAndLast(const TRACE_t* trace, POINT3_t* first, POINT3_t* last) {
  return TraceGetEnds(0, trace, first, nullptr) == 0 && TraceGetEnds(1, trace, last, nullptr) == 0;
}

// Whether a pass end lies at a trim of its wall piece: the trimmed end is
// the nearer one.
bool EndsInside(const WallEnds& ends, const POINT3_t& p) {
  return DistanceXY(p, ends.start) <= DistanceXY(p, ends.end) ? ends.startInside : ends.endInside;
}

// The pass and the pass reversed after it (back first when reversed).
int32_t ThereAndBack(bool backFirst, TRACE_t** pass) {
  TRACE_t* back = nullptr;
  ERR_PASS(TraceCopy(*pass, &back));
  RingReverse(back);
  if (backFirst) std::swap(back, *pass);
  const int32_t rc = TraceAppend(&back, pass);
  if (rc < 0) RingFree(&back);
  ERR_PASS(rc);
  return 0;
}

// Under the slot's ceiling the cutter can neither rise nor come down: a
// pass that ends at a trim inside the slot runs back along itself to where
// it came in, one that starts there is first run in from its open end, and
// one with no open end is left out. Links then all leave from open ends.
int32_t LeaveThroughOpenEnds(const WallEnds& ends, ZLEVEL_t* level) {
  if (!ends.trimmed || level->nest == nullptr) return 0;
  TRACENEST_t* node = level->nest;
  do {
    TRACEGROUP_t* group = node->passGroups;
    if (group != nullptr) {
      do {
        TRACELISTNODE_t* pass = group->traces;
        for (int32_t n = group->traces != nullptr ? BsListCount(group->traces) : 0; n > 0; --n) {
          TRACELISTNODE_t* next = BsListNext(pass);
          POINT3_t start{}, end{};
          if (pass->trace != nullptr && FirstAndLast(pass->trace, &start, &end)) {
            const bool startInside = EndsInside(ends, start);
            const bool endInside = EndsInside(ends, end);
            if (startInside && endInside) {
              ERR_PASS(BsListRemove(pass, &group->traces));
              pass->next = pass->prev = pass;
              TraceListFree(&pass);
            } else if (startInside || endInside) {
              ERR_PASS(ThereAndBack(startInside, &pass->trace));
            }
          }
          pass = next;
        }
        group = BsListNext(group);
      } while (group != node->passGroups);
    }
    node = BsListNext(node);
  } while (node != level->nest);
  return 0;
}

// What the passes of a level are made from besides the wall: the plan and
// the cutter's radii at the level's height. Levels of one wall with equal
// keys get the same passes in plan view.
struct PassKey {
  PassPlan plan;
  double first;        // the first pass distance
  double radius;       // at the boundary's height
  double shankRadius;  // the same, of the shank side only
  bool operator==(const PassKey& o) const {
    return plan.step == o.plan.step && plan.count == o.plan.count && plan.extra == o.plan.extra &&
           plan.compensation == o.plan.compensation && first == o.first && radius == o.radius &&
           shankRadius == o.shankRadius;
  }
};

// The levels of one wall whose passes the next levels may take over.
struct MadeLevel {
  PassKey key;
  const ZLEVEL_t* level;
};
using WallLevels = std::vector<MadeLevel>;

int32_t LevelKey(const MILLTOOL_t* tool, const TRACE_t* wall, double z, const PassPlan& plan, double first,
                 PassKey* key) {
  POINT3_t start{};
  ERR_PASS(TraceGetEnds(0, wall, &start, nullptr));
  *key = PassKey{plan, first, 0.0, 0.0};
  ERR_PASS(MToolGetRadiusAtHeight(tool, start.z - z, &key->radius, 0));
  ERR_PASS(MToolGetRadiusAtHeight(tool, start.z - z, &key->shankRadius, 1));
  return 0;
}

// Whether a trace can be moved from height z to another by its vertex
// heights alone: every vertex at z, no auxiliary points or vectors, and
// attachments only of trace lists that can be moved too.
bool MovableList(const TRACELISTNODE_t* list, double z);

bool MovableTrace(const TRACE_t* trace, double z) {
  if (trace == nullptr) return true;
  bool movable = true;
  const POINT3_t zero{};
  const auto same = [](const POINT3_t& a, const POINT3_t& b) { return a.x == b.x && a.y == b.y && a.z == b.z; };
  TraceForEachVertex(trace, [&](const TRACEVERTEX_t& v) {
    movable = movable && v.z == z && same(v.pointA, zero) && same(v.pointB, zero) && same(v.vectorA, zero) &&
              same(v.vectorB, zero);
  });
  const TRACEATTACH_t* attached = trace->attachments;
  if (movable && attached != nullptr) {
    do {
      movable = movable && attached->kind == TRACEATTACH_TRACELIST &&
                MovableList(static_cast<const TRACELISTNODE_t*>(attached->data), z);
      attached = BsListNext(attached);
    } while (attached != trace->attachments);
  }
  return movable;
}

bool MovableList(const TRACELISTNODE_t* list, double z) {
  if (list == nullptr) return true;
  const TRACELISTNODE_t* node = list;
  do {
    if (!MovableTrace(node->trace, z)) return false;
    node = BsListNext(node);
  } while (node != list);
  return true;
}

// Whether the passes of a level (after the profile passes) can be copied to
// another level: its region nodes hold only movable pass lists and groups.
bool MovableLevel(const ZLEVEL_t* level) {
  if (level->nest == nullptr || level->nestCopy != nullptr || level->subLevels != nullptr) return false;
  const TRACENEST_t* node = level->nest;
  do {
    if (node->children != nullptr || node->subTree != nullptr || node->trace == nullptr ||
        node->trace->attachments != nullptr || !MovableList(node->passes, level->z) ||
        !MovableList(node->cleanupPasses, level->z)) {
      return false;
    }
    const TRACEGROUP_t* group = node->passGroups;
    if (group != nullptr) {
      do {
        if (group->reference != nullptr || group->secondTraces != nullptr || !MovableList(group->traces, level->z)) {
          return false;
        }
        group = BsListNext(group);
      } while (group != node->passGroups);
    }
    node = BsListNext(node);
  } while (node != level->nest);
  return true;
}

int32_t CopyListAtZ(TRACELISTNODE_t* list, double z, TRACELISTNODE_t** copy);

// The attachments of from (all trace lists) copied onto to at height z.
int32_t CopyAttachmentsAtZ(const TRACE_t* from, double z, TRACE_t* to) {
  const TRACEATTACH_t* attached = from->attachments;
  if (attached == nullptr) return 0;
  do {
    TRACELISTNODE_t* list = nullptr;
    ERR_PASS(CopyListAtZ(static_cast<TRACELISTNODE_t*>(attached->data), z, &list));
    const int32_t rc = TraceAttach(to, TRACEATTACH_TRACELIST, list);
    if (rc < 0) TraceListFree(&list);
    ERR_PASS(rc);
    attached = BsListNext(attached);
  } while (attached != from->attachments);
  return 0;
}

// A whole-node copy of a movable list with every vertex at height z.
int32_t CopyListAtZ(TRACELISTNODE_t* list, double z, TRACELISTNODE_t** copy) {
  *copy = nullptr;
  if (list == nullptr) return 0;
  ERR_PASS(TraceListCopy(list, copy));
  TRACELISTNODE_t* from = list;
  TRACELISTNODE_t* to = *copy;
  do {
    if (to->trace != nullptr) {
      TraceSetZ(z, to->trace);
      const int32_t rc = CopyAttachmentsAtZ(from->trace, z, to->trace);
      if (rc < 0) TraceListFree(copy);
      ERR_PASS(rc);
    }
    from = BsListNext(from);
    to = BsListNext(to);
  } while (from != list);
  return 0;
}

// The pass groups of a region node copied at height z.
int32_t CopyGroupsAtZ(const TRACEGROUP_t* groups, double z, TRACEGROUP_t** copy) {
  *copy = nullptr;
  if (groups == nullptr) return 0;
  const TRACEGROUP_t* group = groups;
  do {
    auto* made = static_cast<TRACEGROUP_t*>(AllocZeroed(1, sizeof(TRACEGROUP_t)));
    if (made == nullptr) ERR_RETURN(ERR_OUT_OF_MEMORY);
    made->next = made->prev = made;
    made->spare = group->spare;
    BsListAppend(made, copy);
    ERR_PASS(CopyListAtZ(group->traces, z, &made->traces));
    group = BsListNext(group);
  } while (group != groups);
  return 0;
}

// The boundary of a region node replaced by a copy of trace (the boundary as
// the passes of another level left it, its start moved by the start mode).
int32_t ReplaceBoundary(const TRACE_t* trace, ZLEVEL_t* level, TRACENEST_t* node) {
  TRACELISTNODE_t* boundary = level->boundaries;
  while (boundary->trace != node->trace) {
    boundary = BsListNext(boundary);
    if (boundary == level->boundaries) ERR_RETURN(ERR_BAD_ARGUMENT);
  }
  TRACE_t* copy = nullptr;
  ERR_PASS(TraceCopy(trace, &copy));
  RingFree(&boundary->trace);
  boundary->trace = node->trace = copy;
  return 0;
}

// Gives level the passes of a movable level of the same wall and key: the
// region nodes' boundaries, pass lists, groups and flags, the passes moved to
// the level's height. Both nests hold one node per boundary of the same wall.
int32_t CopyLevelPasses(const ZLEVEL_t* from, ZLEVEL_t* level) {
  const TRACENEST_t* source = from->nest;
  TRACENEST_t* target = level->nest;
  if (BsListCount(source) != BsListCount(target)) ERR_RETURN(ERR_BAD_ARGUMENT);
  do {
    ERR_PASS(ReplaceBoundary(source->trace, level, target));
    ERR_PASS(CopyListAtZ(source->passes, level->z, &target->passes));
    ERR_PASS(CopyListAtZ(source->cleanupPasses, level->z, &target->cleanupPasses));
    ERR_PASS(CopyGroupsAtZ(source->passGroups, level->z, &target->passGroups));
    target->depth = source->depth;
    target->nestFlags = source->nestFlags;
    source = BsListNext(source);
    target = BsListNext(target);
  } while (source != from->nest);
  return 0;
}

// Makes the passes of one level over the wall. A level with the key of a
// level made before on the wall takes over its passes (the offsets of the
// wall do not change with the height), else they are made here.
int32_t LevelPasses(CProgressMonitor* progress, const TSlotRun& run, const MILLTOOL_t* tool, const CUTPARAMS_t* cut,
                    const TRACE_t* wall, double wallTop, const SlotLimits& limits, const WallEnds& ends,
                    PassPlan plan, WallLevels* wallLevels, ZLEVEL_t* level) {
  TRACE_t* copy = nullptr;
  ERR_PASS(TraceCopy(wall, &copy));
  const int32_t appended = TraceListAppendTrace(copy, &level->boundaries);
  if (appended < 0) {
    RingFree(&copy);
    ERR_RETURN(appended);
  }
  ERR_PASS(TahLevelNestFromBoundaries(level));
  double first = 0.0;
  ERR_PASS(FirstPassDistance(tool, cut, wallTop - level->z, plan.extra, &first));
  plan.count = CapFeaturePasses(limits, tool, first, plan.extra, plan);
  PassKey key{};
  ERR_PASS(LevelKey(tool, wall, level->z, plan, first, &key));
  for (const MadeLevel& before : *wallLevels) {
    if (before.key == key) return CopyLevelPasses(before.level, level);
  }
  ERR_PASS(Path2AxisProfilePasses(progress, kTSlotType, 0, kPassSide, cut->cutMethod, 0, 0, run.tolerance / 2.0,
                                  run.radius, plan.step, plan.count, 0.0, 0, plan.extra, plan.compensation,
                                  run.crossings, cut, tool, nullptr, nullptr, nullptr, cut->startMode, 0,
                                  level));
  ERR_PASS(LeaveThroughOpenEnds(ends, level));
  if (MovableLevel(level)) wallLevels->push_back({key, level});
  return 0;
}

// The roughing levels of one wall, into the array.
int32_t RoughWall(CProgressMonitor* progress, const TSlotRun& run, const MILLTOOL_t* tool, const CUTPARAMS_t* cut,
                  const TRACE_t* wall, double top, const SlotLimits& limits, const WallEnds& ends,
                  WallLevels* wallLevels, PTRARRAY_t* array) {
  LevelList list;
  ERR_PASS(Path2AxisTSlotRoughLevels(top, tool, cut->neckDepth, cut->headHeight, cut->ceilingAllowance,
                                     cut->floorAllowance, run.stepDown, &list.levels));
  const PassPlan plan{run.sideStep, run.sideCount, run.allowance, run.sideStep};
  ZLEVEL_t* level = list.levels;
  if (level == nullptr) return 0;
  do {
    ERR_PASS(LevelPasses(progress, run, tool, cut, wall, top, limits, ends, plan, wallLevels, level));
    ERR_PASS(Path2AxisCheckCancel(progress));
    level = level->next;
  } while (level != list.levels);
  ERR_PASS(PtrArrayAppend(list.levels, array));
  list.levels = nullptr;
  return 0;
}

// The finishing levels of one wall: the ceiling, the floor (moved to the
// second place), then the walls between; levels without passes are left out.
int32_t FinishWall(CProgressMonitor* progress, const TSlotRun& run, const MILLTOOL_t* tool, const CUTPARAMS_t* cut,
                   const TRACE_t* wall, double top, const SlotLimits& limits, const WallEnds& ends,
                   WallLevels* wallLevels, PTRARRAY_t* array) {
  LevelList made;
  ERR_PASS(Path2AxisTSlotFinishLevels(top, tool, cut->neckDepth, cut->headHeight, 0.0, 0.0, run.stepDown,
                                      &made.levels));
  std::vector<ZLEVEL_t*> order;
  while (made.levels != nullptr) {
    ZLEVEL_t* level = made.levels;
    TahLevelListRemove(level, &made.levels);
    if (level == made.levels) made.levels = nullptr;
    order.push_back(level);
  }
  LevelList kept;
  // The levels taken out are held by the vector until they are kept or freed.
  struct Loose {
    std::vector<ZLEVEL_t*>* levels;
    ~Loose() {
      for (ZLEVEL_t*& level : *levels) TahLevelListFree(&level);
    }
  } loose{&order};
  if (order.size() > 2) std::rotate(order.begin() + 1, order.end() - 1, order.end());
  const bool none = run.ceilingCount == 0 && run.wallCount == 0 && run.floorCount == 0;
  for (size_t i = 0; i < order.size(); ++i) {
    PassPlan plan{};
    bool passes = false;
    if (i == 0) {
      passes = run.ceilingCount > 0 || none;
      if (run.ceilingCount > 0) plan = {run.ceilingStep, run.ceilingCount, 0.0, run.ceilingCount * run.ceilingStep};
    } else if (i == 1) {
      passes = run.floorCount > 0;
      plan = {run.floorStep, run.floorCount, 0.0, run.floorCount * run.floorStep};
    } else {
      passes = run.wallCount > 0;
      plan = {run.wallStep, run.wallCount, 0.0, run.wallCount * run.wallStep};
    }
    if (!passes) continue;
    ZLEVEL_t* level = order[i];
    order[i] = nullptr;
    TahLevelListAppend(level, &kept.levels);
    ERR_PASS(LevelPasses(progress, run, tool, cut, wall, top, limits, ends, plan, wallLevels, level));
    ERR_PASS(Path2AxisCheckCancel(progress));
  }
  if (kept.levels == nullptr) return 0;
  ERR_PASS(PtrArrayAppend(kept.levels, array));
  kept.levels = nullptr;
  return 0;
}

// The ends of the open traces of a list.
void AddOpenEnds(const TRACELISTNODE_t* list, std::vector<POINT3_t>* ends) {
  const TRACELISTNODE_t* node = list;
  do {
    POINT3_t start{}, end{};
    if (node->trace != nullptr && TraceIsClosed(node->trace) != 1 && FirstAndLast(node->trace, &start, &end)) {
      ends->push_back(start);
      ends->push_back(end);
    }
    node = BsListNext(node);
  } while (node != list);
}

// The walls of a region: with a slot, its two head walls (the second
// reversed, so that both have the slot on their left) trimmed by the avoid
// regions; else a copy of the curve.
int32_t MakeWalls(const TSlotRun& run, const TRACE_t* curve, const SlotLimits& limits, TRACELISTNODE_t* avoid,
                  TRACELISTNODE_t** walls, std::vector<POINT3_t>* openEnds) {
  if (!limits.known) {
    TRACE_t* copy = nullptr;
    ERR_PASS(TraceCopy(curve, &copy));
    const int32_t rc = TraceListAppendTrace(copy, walls);
    if (rc < 0) {
      RingFree(&copy);
      ERR_RETURN(rc);
    }
    return 0;
  }
  for (int32_t side = 0; side < 2; ++side) {
    TRACELISTNODE_t* offsets = nullptr;
    const int32_t rc = TraceOffsetTrace(side, limits.wallOffset, run.tolerance / 4.0, nullptr, curve, &offsets, nullptr);
    if (rc < 0) {
      TraceListFree(&offsets);
      ERR_RETURN(rc);
    }
    if (side == 1 && offsets != nullptr) (void)TraceListReverse(offsets);
    if (offsets != nullptr) BsListConcat(offsets, walls);
  }
  if (avoid != nullptr && *walls != nullptr) {
    AddOpenEnds(*walls, openEnds);
    ERR_PASS(TaAvoidTrimTraces(TAAVOID_MODE_CURVES, run.tolerance / 4.0, avoid, walls,
                               run.allowance > kSmall ? 1 : 0, run.allowance));
  }
  return 0;
}

// Which ends of a wall piece are trims inside the slot: those not at an end
// of the untrimmed walls (none when the walls were closed or not trimmed).
WallEnds PieceEnds(const TSlotRun& run, const TRACE_t* piece, const std::vector<POINT3_t>& openEnds) {
  WallEnds ends;
  if (openEnds.empty() || !FirstAndLast(piece, &ends.start, &ends.end)) return ends;
  const auto open = [&](const POINT3_t& p) {
    return std::any_of(openEnds.begin(), openEnds.end(),
                       [&](const POINT3_t& q) { return DistanceXY(p, q) <= run.tolerance; });
  };
  ends.startInside = !open(ends.start);
  ends.endInside = !open(ends.end);
  ends.trimmed = ends.startInside || ends.endInside;
  return ends;
}

// "CUTDIR" right before the motion start (appended when there is none).
int32_t InsertCutDirection(int32_t cutDirection, CLS_t* toolpath) {
  const char16_t* direction = cutDirection == 1 ? u"LEFT" : u"RIGHT";
  CLSToolOp_t* start = ClsFindMotionStart(toolpath);
  CLSToolOp_t* before = ClsRecordBeforeMotionStart(toolpath);
  if (start != nullptr && before != nullptr) {
    ERR_PASS(ClsInsertText(u"CUTDIR", direction, toolpath, &before));
    return 0;
  }
  ERR_PASS(ClsAppendText(u"CUTDIR", direction, toolpath));
  // A motion start that opens the toolpath gets the record in front of it.
  if (start != nullptr) toolpath->records = BsListPrev(toolpath->records);
  return 0;
}

struct Owned3 {
  TRACELISTNODE_t* list = nullptr;
  ~Owned3() { TraceListFree(&list); }
};

int32_t TSlotBody(CProgressMonitor* progress, int32_t type, STOCK_t* stock, GEOM_t* part, CVGEOM_t* curveGeometry,
                  const MILLTOOL_t* tool, CUTPARAMS_t* cut, ENGRETPARAMS_t* engret,
                  const CLEARANCEPARAMS_t* clearance, MACHCTX_t* context, TRACELISTNODE_t* curves,
                  CMopMachFeatures* features, PATH2AXISRUN_t* run) {
  if (tool == nullptr || cut == nullptr || engret == nullptr || clearance == nullptr || run->toolpath == nullptr) {
    ERR_RETURN(ERR_BAD_ARGUMENT);
  }
  if (type != kTSlotType) ERR_RETURN(ERR_BAD_ARGUMENT);
  if (!HasCurves(curves) && !HasFeatures(features)) ERR_RETURN(ERR_BAD_ARGUMENT);
  TSlotRun tslot{};
  ERR_PASS(Path2AxisTolerance(cut, 0, &tslot.tolerance));
  const double t = tslot.tolerance;
  tslot.allowance = cut->stockAllowance;

  engret->leadsOnEveryPass = 1;
  engret->entryMode = 1;
  engret->profileExitMode = 1;
  ENTRYEXIT_t block{};
  ERR_PASS(PathEntryExitFromParams(35, engret, &block));

  // Walls from the curves, the caller's list untouched.
  Owned3 regions, avoid, starts, copies;
  std::vector<POINT3_t> curveEnds;  // of the open curves before the avoid trim
  ERR_PASS(Path2AxisSplitMarkedCopies(curves, &copies.list, &avoid.list, &starts.list));
  if (copies.list != nullptr) {
    ERR_PASS(TmRegTraceBuildRegions(1, t / 4.0, copies.list, &regions.list));
    if (avoid.list != nullptr && regions.list != nullptr) {
      AddOpenEnds(regions.list, &curveEnds);
      ERR_PASS(TaAvoidTrimTraces(TAAVOID_MODE_CURVES, t / 4.0, avoid.list, &regions.list,
                                 tslot.allowance > kSmall ? 1 : 0, tslot.allowance));
    }
    if (regions.list == nullptr) ERR_RETURN(kNoRegion);
  }

  // The slot curves of the linked T-slot features, in the features' frames.
  const double reach = LargestRadius(tool) + tool->offsetAllowance;
  std::vector<SlotLimits> slots;
  if (HasFeatures(features)) {
    for (CMopMachFeature* link : features->primary) {
      CMachTSlotFeature* slot = link != nullptr ? link->GetTSlotFeature() : nullptr;
      if (slot == nullptr || slot->path == nullptr || RingCount(slot->path) < 2) continue;
      TRACE_t* made = nullptr;
      ERR_PASS(TraceCopy(slot->path, &made));
      TraceTransform(0, &link->frame, made);
      if (TraceIsClosed(made) != 1) {
        const int32_t rc = TahExtendOpenTrace(reach, made);
        if (rc < 0) {
          RingFree(&made);
          ERR_RETURN(rc);
        }
      }
      TRACELISTNODE_t* node = nullptr;
      const int32_t rc = TraceListNodeCreate(made, &node);
      if (rc < 0) {
        RingFree(&made);
        ERR_RETURN(rc);
      }
      BsListAppend(node, &regions.list);
      cut->headHeight = slot->headHeight;
      cut->headExtension = (slot->headWidth - slot->width) / 2.0;
      cut->neckDepth = slot->depth;
      SlotLimits limits;
      limits.known = true;
      limits.wallOffset = slot->headWidth / 2.0;
      limits.neckRoom = (slot->width - tool->neckDiameter) / 2.0;
      slots.push_back(limits);
      node->moreData = static_cast<int32_t>(slots.size());
    }
  }
  if (regions.list == nullptr) ERR_RETURN(kNoRegion);

  ERR_PASS(Path2AxisTSlotCutterCheck(tool, cut));
  tslot.radius = LargestRadius(tool) - tool->offsetAllowance;
  {
    TRACESORT_t sort = CutParamsGetTraceSort(cut);
    ERR_PASS(TraceSortRegions(t, &sort, 0, &regions.list));
  }
  ERR_PASS(Path3AxisClearanceHeight(&run->toolpath->msys, stock, part, tslot.radius, curveGeometry, clearance,
                                    &tslot.clearanceZ));
  BOX_t box{};
  if (TraceListGetBox(regions.list, &box) == 0) Path3AxisRaiseToClearance(clearance, box.maxZ, &tslot.clearanceZ);
  ERR_PASS(Path2AxisTSlotStepCounts(tool, cut, 0.0, cut->headExtension, cut->ceilingAllowance, tslot.allowance,
                                    cut->floorAllowance, &tslot.stepDown, &tslot.sideStep, &tslot.sideCount,
                                    &tslot.ceilingStep, &tslot.ceilingCount, &tslot.wallStep, &tslot.wallCount,
                                    &tslot.floorStep, &tslot.floorCount));

  // Orientation: towards the material through the caller's context, else by
  // the cut direction.
  ArrayPtr positions;
  ProjectorPtr projector;
  if (cut->orientToMaterial != 0 || cut->followPartOn != 0) {
    ERR_PASS(ArrayCreate(sizeof(TOOLPOS_t), 100, 100, OwnedOut(positions)));
    PROJECTOR_t* made = nullptr;
    const int32_t rc = ProjectorCreate(context, nullptr, nullptr, positions.get(), ProjAppendToolPos, nullptr, &made);
    if (rc < 0) ERR_RETURN(rc);
    projector.reset(made);
  }
  if (cut->orientToMaterial != 0 && context != nullptr) {
    ERR_PASS(TahOrientTracesToMaterial(0, 5.0 * t + MToolGetMaxRadius(0.0, context->tool), positions.get(),
                                       projector.get(), regions.list));
  } else {
    ERR_PASS(TraceProfileOrientTraces(cut->cutDirection, regions.list));
  }
  ERR_PASS(InsertCutDirection(cut->cutDirection, run->toolpath));

  LevelArray array;
  ERR_PASS(PtrArrayCreate(16, 16, &array.array));
  ArrayPtr crossings;
  ERR_PASS(ArrayCreate(sizeof(TRACECROSS_t), 100, 100, OwnedOut(crossings)));
  tslot.crossings = crossings.get();
  const bool rough = cut->levelSelection == 0 || cut->levelSelection == 1;
  const bool finish = cut->levelSelection == 0 || cut->levelSelection == 2;
  int32_t cutPieces = 0, lostPieces = 0;
  TRACELISTNODE_t* node = regions.list;
  do {
    const SlotLimits limits = node->moreData > 0 ? slots[node->moreData - 1] : SlotLimits{};
    Owned3 walls;
    std::vector<POINT3_t> openEnds = limits.known ? std::vector<POINT3_t>{} : curveEnds;
    if (node->trace != nullptr && RingCount(node->trace) > 1) {
      ERR_PASS(MakeWalls(tslot, node->trace, limits, avoid.list, &walls.list, &openEnds));
    }
    if (walls.list != nullptr) {
      TRACELISTNODE_t* wall = walls.list;
      do {
        if (wall->trace != nullptr && RingCount(wall->trace) > 1) {
          BOX_t wallBox{};
          TraceGetBox(wall->trace, &wallBox);
          const WallEnds ends = PieceEnds(tslot, wall->trace, openEnds);
          // A piece between two trims is out of the cutter's reach.
          const bool reachable = !(ends.startInside && ends.endInside);
          (reachable ? cutPieces : lostPieces) += 1;
          // The levels made on this wall (held until the output), whose
          // passes later levels with the same key take over.
          WallLevels wallLevels;
          if (rough && reachable) {
            ERR_PASS(RoughWall(progress, tslot, tool, cut, wall->trace, wallBox.maxZ, limits, ends, &wallLevels,
                               array.array));
          }
          if (finish && reachable) {
            ERR_PASS(FinishWall(progress, tslot, tool, cut, wall->trace, wallBox.maxZ, limits, ends, &wallLevels,
                                array.array));
          }
        }
        wall = BsListNext(wall);
      } while (wall != walls.list);
    }
    node = BsListNext(node);
  } while (node != regions.list);
  // Nothing the cutter can reach is left after the avoid trim.
  if (cutPieces == 0 && lostPieces > 0) ERR_RETURN(kNoRegion);

  ERR_PASS(Path2AxisOutputLevels(kTSlotType, 1, tool, cut, &block, 0, 0, tslot.clearanceZ, &array.array, nullptr,
                                 run->toolpath));
  LINKPROJECTOR_t* links = nullptr;
  if (clearance->transferMode == 1) {
    ERR_PASS(Path2AxisLinkProjectorCreate(progress, tool, cut, clearance, part, context, regions.list, &links));
  }
  const int32_t rc = Path2AxisOutputTail(t, stock, links != nullptr ? links->projector : nullptr, cut, clearance,
                                         tslot.clearanceZ, run);
  Path2AxisLinkProjectorFree(&links);
  ERR_PASS(rc);
  return 0;
}

}  // namespace

int32_t Path2AxisTSlotStepCounts(const MILLTOOL_t* tool, const CUTPARAMS_t* cutParams, double unused,
                                 double headExtension, double ceilingAllowance, double stockAllowance,
                                 double floorAllowance, double* stepDown, double* sideStep, int32_t* sideCount,
                                 double* ceilingStep, int32_t* ceilingCount, double* wallStep, int32_t* wallCount,
                                 double* floorStep, int32_t* floorCount) {
  (void)unused;
  if (tool == nullptr || cutParams == nullptr || stepDown == nullptr || sideStep == nullptr ||
      sideCount == nullptr || ceilingStep == nullptr || ceilingCount == nullptr || wallStep == nullptr ||
      wallCount == nullptr || floorStep == nullptr || floorCount == nullptr) {
    ERR_RETURN(ERR_BAD_ARGUMENT);
  }
  const CUTPARAMS_t& cut = *cutParams;
  *stepDown = (cut.stepdownType & 0xFFFF) == 1 ? cut.stepdownDistance
                                                : tool->fluteLength * cut.stepdownPercent / 100.0;
  if (!std::isfinite(*stepDown)) ERR_RETURN(kBadStep);
  const double base = tool->radius / 5.0;
  const int32_t types = cut.tslotStepTypes;
  const double side = (types & 0xFFFF) == 1 ? cut.tslotSideStepDistance : base * cut.tslotSideStepPercent / 100.0;
  ERR_PASS(SpanSteps(headExtension - stockAllowance, side, sideStep, sideCount));
  const double f = ((types >> 16) & 0xFFFF) == 1 ? cut.tslotFinishStepDistance
                                                  : base * cut.tslotFinishStepPercent / 100.0;
  *ceilingStep = *wallStep = *floorStep = 0.0;
  *ceilingCount = *wallCount = *floorCount = 0;
  if (!std::isfinite(f)) ERR_RETURN(kBadStep);
  if (ceilingAllowance > kSmall) ERR_PASS(SpanSteps(headExtension, f, ceilingStep, ceilingCount));
  if (stockAllowance > kSmall) ERR_PASS(SpanSteps(stockAllowance, f, wallStep, wallCount));
  if (floorAllowance > kSmall) ERR_PASS(SpanSteps(headExtension, f, floorStep, floorCount));
  return 0;
}

int32_t Path2AxisTSlotMachining(CProgressMonitor* progress, int32_t type, int32_t unusedA, STOCK_t* stock,
                                GEOM_t* part, CVGEOM_t* curveGeometry, const MILLTOOL_t* tool,
                                CUTPARAMS_t* cutParams, ENGRETPARAMS_t* engageRetract,
                                const CLEARANCEPARAMS_t* clearanceParams, MACHCTX_t** callerContext,
                                TRACELISTNODE_t* curves, CMopMachFeatures* features, CLS_t* toolpath) {
  (void)unusedA;
  PATH2AXISRUN_t run{};
  Path2AxisRunBegin(P2A_TSLOT, progress, engageRetract, callerContext, toolpath, &run);
  MACHCTX_t* context = callerContext != nullptr ? *callerContext : nullptr;
  const int32_t rc = TSlotBody(progress, type, stock, part, curveGeometry, tool, cutParams, engageRetract,
                               clearanceParams, context, curves, features, &run);
  if (rc < 0) ErrorReport(rc, __FILE__, __LINE__);
  return Path2AxisRunEnd(rc, &run);
}
