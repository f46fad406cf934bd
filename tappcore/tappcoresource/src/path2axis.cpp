/*
 * Writes the depth levels of milled regions to a toolpath and builds what the surrounding steps
 * need: a link projector, wall geometry, pass nodes and the stepover. The two level output
 * functions either finish one region after another, or first draw the levels of all regions into
 * one sequence, highest first. Once past their first null check they use up the caller's levels on
 * every return, because LevelArray and LevelSequence free whatever is still unwritten. Level, nest
 * and group lists are circular, so loops end by count or on meeting the first node again.
 */
#include "path2axis.h"

#include <cmath>
#include <vector>

#include "alloc.h"
#include "clsedit.h"
#include "clsquery.h"
#include "error.h"
#include "geom.h"
#include "log.h"
#include "mathutil.h"
#include "meshprimitive.h"
#include "mtool.h"
#include "pathoutput.h"
#include "proj.h"
#include "tah.h"
#include "tawavefront.h"
#include "tpos.h"
#include "tracepolyline.h"
#include "traceprofile.h"

namespace {

// Returned by Path2AxisStepoverByType for an unknown step type or an unusable step.
constexpr int32_t kBadStep = -61;
constexpr int32_t kRegionsMarker = 201;
constexpr int32_t kWallSourceKind = 99;
// A later region's top level must lie higher than this to win a tie.
constexpr double kHigher = 1e-14;
// Compared with a stepover, not a radius: a step at or below this is refused.
constexpr double kNoRadius = 1e-14;

// The level lists of the array; frees what is left on every return.
class LevelArray {
 public:
  // Owns the lists in the array but not the array itself, which goes back to the caller empty.
  explicit LevelArray(PTRARRAY_t* array) : array_(array) {}
  ~LevelArray() {
    // Entries that were already written have been set to null by the output loops, so the free has
    // to accept a null list.
    for (int32_t i = 0; i < array_->count; ++i) {
      auto* list = static_cast<ZLEVEL_t*>(array_->items[i]);
      TahLevelListFree(&list);
    }
    (void)PtrArrayClear(array_);
  }
  // A copy would free the same lists a second time, so neither this holder nor LevelSequence can
  // be copied.
  LevelArray(const LevelArray&) = delete;
  LevelArray& operator=(const LevelArray&) = delete;
  PTRARRAY_t* get() const { return array_; }

 private:
  PTRARRAY_t* array_;
};

// A sequence of levels taken off their regions (freed on every return).
struct TakenLevel {
  ZLEVEL_t* level;
  // Drop from the level above in the same region, or 0 for the region's first level.
  double depthStep;
  bool firstOfRegion;
};

// Owns levels that no longer hang on a region list. Each entry is a list of one level, so the list
// free serves for it.
class LevelSequence {
 public:
  LevelSequence() = default;
  ~LevelSequence() {
    for (TakenLevel& taken : levels_) TahLevelListFree(&taken.level);
  }
  LevelSequence(const LevelSequence&) = delete;
  LevelSequence& operator=(const LevelSequence&) = delete;
  // Hands out the vector itself so that the output loop can free a level early through its entry.
  std::vector<TakenLevel>& levels() { return levels_; }

 private:
  std::vector<TakenLevel> levels_;
};

// Calls visit on every region node of a pass nest: the top nodes and,
// depth first, the regions inside their islands.
template <class Visit>
int32_t ForEachRegion(TRACENEST_t* nodes, Visit visit) {
  // A region without islands, or an island without regions inside, ends the recursion here.
  if (nodes == nullptr) return 0;
  TRACENEST_t* node = nodes;
  do {
    ERR_PASS(visit(node));
    if (node->children != nullptr) {
      TRACENEST_t* island = node->children;
      do {
        // The island node itself is not visited, only its children, because regions and islands
        // alternate from one depth of the nest to the next. A failing visit stops the whole walk
        // with its code.
        ERR_PASS(ForEachRegion(island->children, visit));
        island = static_cast<TRACENEST_t*>(island->next);
      } while (island != node->children);
    }
    node = static_cast<TRACENEST_t*>(node->next);
  } while (node != nodes);
  return 0;
}

// The settings shared by all levels of one output call. It only borrows its pointers, so the feed
// memo and the caller's records must outlive it.
struct LevelWriter {
  int32_t type;  // after the 52/56 mapping
  bool mapped;   // 52 or 56 written as 35
  const MILLTOOL_t* tool;
  const CUTPARAMS_t* cut;
  const ENTRYEXIT_t* block;
  double clearanceZ;
  const TRACELISTNODE_t* obstacles;
  CLS_t* toolpath;
  CLSFEEDMEMO_t* feed;  // the levels are only appended to the toolpath

  // Types 34, 36, 62 and 64 use the distance stored with the level. Type 35 works it out from the
  // first boundary trace and the tool at the level's height. Any other type, or a type 35 level
  // without a boundary trace, gets 0.
  int32_t OffsetDistance(const ZLEVEL_t* level, double* offset) const {
    *offset = 0.0;
    if (type == 34 || type == 36 || type == 62 || type == 64) {
      *offset = level->offsetDistance;
    } else if (type == 35 && level->boundaries != nullptr && level->boundaries->trace != nullptr) {
      double extra = cut->stockAllowance;
      // Only the mapped types give up the second allowance: with a stock allowance of 0.5 and a
      // second allowance of 0.2, type 35 passes 0.5 and type 52 passes 0.3.
      if (mapped) extra -= cut->secondAllowance;
      ERR_PASS(
          TraceProfileOffsetAtDepth(level->boundaries->trace, tool, level->z, extra, cut->compensationValue, offset));
    }
    return 0;
  }

  // moves: 0 all, 1 entry only, 2 exit only, 3 entry and exit apart, -1 none.
  int32_t Write(ZLEVEL_t* level, double depthStep, bool first, bool last, bool always, bool bottom) const {
    // Mean of both tolerances: 0.02 inside and 0.04 outside give 0.03.
    const double m = (cut->insideTolerance + cut->outsideTolerance) / 2.0;
    double offset = 0.0;
    ERR_PASS(OffsetDistance(level, &offset));
    // With always or everyLevel set, each region of this level gets its own entry and exit.
    // Otherwise only the first level gets entries and only the last gets exits, and the levels
    // between are written as they are.
    const bool every = always || block->everyLevel != 0;
    const double radius = tool->radius;
    ERR_PASS(ForEachRegion(level->nest, [&](TRACENEST_t* node) -> int32_t {
      // Starts afresh for each region node, but the entry and exit calls below share it when one
      // level is both first and last.
      int32_t state = 0;
      if (every) {
        ERR_PASS(PathEntryExitPassGroups(m, &state, type, cut->cutMethod, cut->cutDirection, cut->compensationOn, 1,
                                         clearanceZ, depthStep, 0, block, level->boundaries, obstacles, offset, radius,
                                         node));
        return 0;
      }
      if (first) {
        ERR_PASS(PathEntryExitEntryOnly(m, &state, type, cut->cutMethod, cut->cutDirection, cut->compensationOn, 1,
                                        clearanceZ, depthStep, 0, block, level->boundaries, obstacles, offset, radius,
                                        node));
      }
      if (last) {
        ERR_PASS(PathEntryExitExitOnly(m, &state, type, cut->cutMethod, cut->cutDirection, cut->compensationOn, 1,
                                       clearanceZ, 0, block, level->boundaries, obstacles, offset, radius, node));
      }
      return 0;
    }));
    // Comes after the entry and exit step, which works on the nest that is written here.
    ERR_PASS(PathOutputRegionTreeAppending(kRegionsMarker, level->nest, clearanceZ, feed, toolpath));
    // Must follow the output, since it works on the toolpath. The nest is released next, so a
    // level can be written only once, while its height and links stay usable.
    if (bottom) ClsMarkBottomCuts(toolpath);
    (void)TraceNestListRelease(&level->nest);
    return 0;
  }
};

// Index of the region whose first level is highest; a later one wins when
// higher by more than margin (strictly higher for a margin of 0).
int32_t HighestRegion(const PTRARRAY_t* array, double margin) {
  // Stays -1 when the array holds no list at all.
  int32_t best = -1;
  double bestZ = 0.0;
  for (int32_t i = 0; i < array->count; ++i) {
    const auto* list = static_cast<const ZLEVEL_t*>(array->items[i]);
    if (list == nullptr) continue;
    // Only the first level of each list is compared, so the result is the highest level overall
    // only if the lists run from top to bottom. With tops at 0, -5 and 0 the first region wins, as
    // the third is not higher.
    if (best < 0 || list->z > bestZ + margin) {
      best = i;
      bestZ = list->z;
    }
  }
  return best;
}

// Takes levels off the regions highest first into sequence; the rest of a
// region goes to the front (toFront) or the end of the array.
int32_t TakeHighestFirst(PTRARRAY_t* array, double margin, bool toFront, LevelSequence* sequence) {
  // The height of the level above, per region list, travels with the list.
  struct Pending {
    ZLEVEL_t* list;
    double previousZ;
    bool started;
  };
  // Runs parallel to the array: entry i describes the list at index i. Each removal or insertion
  // below must be made in both, or heights are matched to the wrong region.
  std::vector<Pending> pending;
  for (int32_t i = 0; i < array->count; ++i) {
    auto* list = static_cast<ZLEVEL_t*>(array->items[i]);
    // Null lists are dropped here, so both containers start with the same indexes.
    if (list != nullptr) pending.push_back({list, 0.0, false});
  }
  (void)PtrArrayClear(array);
  // The array holds the lists while they wait, so a failure frees them.
  for (const Pending& p : pending) ERR_PASS(PtrArrayAppend(p.list, array));
  while (array->count > 0) {
    const int32_t index = HighestRegion(array, margin);
    if (index < 0) break;
    auto* list = static_cast<ZLEVEL_t*>(array->items[index]);
    // Copied before the erase, because the height of the level above is still needed for the step.
    Pending state = pending[index];
    pending.erase(pending.begin() + index);
    ERR_PASS(PtrArrayRemoveAt(array, index));
    ZLEVEL_t* level = list;
    // Unlinks the first level. list then points to the rest of the region, or is null when that
    // was its last level.
    TahLevelListRemove(level, &list);
    // Levels at 0, -2 and -5 give steps of 0, 2 and 3, even when levels of other regions are taken
    // in between.
    const double step = state.started ? state.previousZ - level->z : 0.0;
    sequence->levels().push_back({level, step, !state.started});
    if (list != nullptr) {
      const Pending rest{list, level->z, true};
      // The position decides ties, as the lower index wins. Take regions A and B, each with levels
      // at 0 and -2. Putting the rest in front gives A 0, B 0, B -2, A -2, so B is continued at
      // once. Putting it at the end gives A 0, B 0, A -2, B -2.
      if (toFront) {
        ERR_PASS(PtrArrayInsertAt(list, 0, array));
        pending.insert(pending.begin(), rest);
      } else {
        ERR_PASS(PtrArrayAppend(list, array));
        pending.push_back(rest);
      }
    }
  }
  return 0;
}

// Tested after the 52/56 mapping. Levels of all other types are written with a depth step of 0.
bool IsDepthStepType(int32_t type) { return type == 34 || type == 62; }

}  // namespace

// ---- Drivers --------------------------------------------------------------------------------

namespace {

// In the order of Path2AxisDriver; the end lines have their own blanks.
constexpr PATH2AXISDRIVER_t kDrivers[P2A_DRIVER_COUNT] = {
    {u"Starting Pocket Machine        ***********************************",
     u"Ending Pocket Machine      ***********************************", 34},  // P2A_POCKET
    {u"Starting Pocket Machine        ***********************************",
     u"Ending Pocket Machine      ***********************************", 34},  // P2A_POCKET_FEATURE
    {u"Starting Profile Machine        ***********************************",
     u"Ending Profile Machine      ***********************************", 35},  // P2A_PROFILE_FEATURE
    {u"Starting Profile Machine        ***********************************",
     u"Ending Profile Machine      ***********************************", 35},  // P2A_PROFILE
    {u"Starting Face Machining       ***********************************",
     u"Ending Face Machining      ***********************************", 36},  // P2A_FACE
    {u"Starting Face Top Machining       ***********************************",
     u"Ending Face Top Machining      ***********************************", 36},  // P2A_FACE_TOP
    {u"Starting Hole Pocketing        ***********************************",
     u"Ending Hole Pocketing     ***********************************", 0},  // P2A_HOLE_POCKETING
    {u"Starting Hole Profiling        ***********************************",
     u"Ending Hole Profiling     ***********************************", 35},  // P2A_HOLE_PROFILING
    {u"Starting Thread Milling        ***********************************",
     u"Ending Thread Milling     ***********************************", 0},  // P2A_THREAD_MILLING
    {u"Starting T-Slot Machining        ***********************************",
     u"Ending T-Slot Machining        ***********************************", 35},  // P2A_TSLOT
    {u"Starting Saw Machining        ***********************************",
     u"Ending Saw Machining      ***********************************", 40},  // P2A_SAW
    {u"Starting Engrave Machine        ***********************************",
     u"Ending Engrave Machine      ***********************************", 40},  // P2A_ENGRAVE
    {u"Starting ReMachining       ***********************************",
     u"Ending ReMachining     ***********************************", 36},  // P2A_REMACHINING
    {u"Starting Slot Machining        ***********************************",
     u"Ending Slot Machining      ***********************************", 55},  // P2A_SLOT
    {u"Starting V-Carve Machining        ***********************************",
     u"Ending VCarve Machining      ***********************************", 40},  // P2A_VCARVE
    {u"Starting V-Carve Machine        ***********************************",
     u"Ending VCarve Machining      ***********************************", 34},  // P2A_VCARVE_MACHINE
    {u"Starting V-Carve Machining        ***********************************",
     u"Ending VCarve Machining      ***********************************", 40},  // P2A_VCARVE_MACHINING
};

}  // namespace

// Returns an entry of the static table, which the caller must not free, or null for an index out
// of range.
const PATH2AXISDRIVER_t* Path2AxisDriverInfo(int32_t driver) {
  if (driver < 0 || driver >= P2A_DRIVER_COUNT) return nullptr;
  return &kDrivers[driver];
}

// An unknown driver logs nothing, and a failing log write is ignored so that it cannot stop the
// machining.
void Path2AxisLogStart(int32_t driver) {
  if (const PATH2AXISDRIVER_t* info = Path2AxisDriverInfo(driver)) (void)LogWrite(info->startLine);
}

// Needs the same driver index as the start call for the two lines to match.
void Path2AxisLogEnd(int32_t driver) {
  if (const PATH2AXISDRIVER_t* info = Path2AxisDriverInfo(driver)) (void)LogWrite(info->endLine);
}

// ---- Level output -------------------------------------------------------------------------

int32_t Path2AxisOutputLevels(int32_t type, int32_t regionFirst, const MILLTOOL_t* tool, const CUTPARAMS_t* cutParams,
                              const ENTRYEXIT_t* block, int32_t unusedA, int32_t unusedB, double clearanceZ,
                              PTRARRAY_t** levels, const TRACELISTNODE_t* obstacles, CLS_t* toolpath) {
  if (levels == nullptr || *levels == nullptr) ERR_RETURN(ERR_NULL_OBJECT);
  // Set up before the remaining arguments are checked, so that a refused call also frees the
  // levels.
  LevelArray array(*levels);
  if (tool == nullptr || cutParams == nullptr || block == nullptr) ERR_RETURN(ERR_NULL_OBJECT);
  // Both types are written as 35, but the flag keeps them apart: they use a smaller allowance and
  // get no bottom marks.
  const bool mapped = type == 52 || type == 56;
  // One memo serves all levels of this call, so what it holds carries over from one level to the
  // next.
  CLSFEEDMEMO_t feed{};
  const LevelWriter writer{mapped ? 35 : type, mapped, tool, cutParams, block, clearanceZ, obstacles, toolpath, &feed};
  const bool bottoms = writer.type == 35 && !mapped;
  const bool steps = IsDepthStepType(writer.type);

  // Region first: every level of a region is written before the next region starts.
  if (regionFirst != 0) {
    PTRARRAY_t* regions = array.get();
    for (int32_t i = 0; i < regions->count; ++i) {
      auto* list = static_cast<ZLEVEL_t*>(regions->items[i]);
      if (list == nullptr) continue;
      // Counted up front because the list is circular: next of the last level leads back to the
      // first.
      const int32_t count = TahLevelListCount(list);
      ZLEVEL_t* level = list;
      for (int32_t k = 0; k < count; ++k) {
        // The level above is still linked and keeps its height, since Write released only its
        // nest. The first level is left out because its prev is the region's last level.
        const double step = steps && k > 0 ? level->prev->z - level->z : 0.0;
        const bool last = k == count - 1;
        // Entry and exit are not forced for each level here, as the tool stays in the region. A
        // region with a single level gets no bottom mark in this mode.
        ERR_PASS(writer.Write(level, step, k == 0, last, false, bottoms && last && count > 1));
        level = level->next;
      }
      TahLevelListFree(&list);
      // Keeps the LevelArray destructor from freeing this list again.
      regions->items[i] = nullptr;
    }
    return 0;
  }

  for (int32_t i = 0; i < array.get()->count; ++i) {
    auto* list = static_cast<ZLEVEL_t*>(array.get()->items[i]);
    // prev of the first level is the last one. The flag is needed because a level taken off its
    // list no longer shows whether others followed it.
    if (list != nullptr) list->prev->flags |= ZLEVEL_LAST;
  }
  LevelSequence sequence;
  // Cut method 2 puts the rest of a region in front, so that at equal heights the region just cut
  // goes on.
  ERR_PASS(TakeHighestFirst(array.get(), kHigher, cutParams->cutMethod == 2, &sequence));
  for (TakenLevel& taken : sequence.levels()) {
    const bool last = (taken.level->flags & ZLEVEL_LAST) != 0;
    // Neighbours in the sequence may belong to different regions, so always is set and each level
    // gets its own entry and exit. Here a region's last level is marked as bottom even when it is
    // the only one.
    ERR_PASS(
        writer.Write(taken.level, steps ? taken.depthStep : 0.0, taken.firstOfRegion, last, true, bottoms && last));
    // Frees each level as soon as it is written. The destructor of the sequence passes over this
    // entry again, so the free has to leave the pointer null.
    TahLevelListFree(&taken.level);
  }
  return 0;
}

// Writes the levels without adding entry or exit moves. For types 60 and 61 with a finishing mode,
// the passes in nestCopy are written too. For levels at 0 and -2 in region-first order,
// finishingAfterAll 0 gives 0, finish 0, -2, finish -2; otherwise the order is 0, -2, finish 0,
// finish -2.
int32_t Path2AxisOutputLevelsPlain(int32_t type, int32_t regionFirst, int32_t finishingMode, int32_t finishingAfterAll,
                                   double clearanceZ, PTRARRAY_t** levels, CLS_t* toolpath) {
  if (levels == nullptr || *levels == nullptr) ERR_RETURN(ERR_NULL_OBJECT);
  LevelArray array(*levels);
  const bool finishing = (type == 60 || type == 61) && finishingMode != 0;
  CLSFEEDMEMO_t feed{};  // the levels are only appended to the toolpath
  // Releases the nest but not nestCopy, so the finishing passes can still be written later.
  auto writeLevel = [&](ZLEVEL_t* level) -> int32_t {
    ERR_PASS(PathOutputRegionTreeAppending(kRegionsMarker, level->nest, clearanceZ, &feed, toolpath));
    (void)TraceNestListRelease(&level->nest);
    return 0;
  };
  auto writeFinishing = [&](ZLEVEL_t* level) -> int32_t {
    // A level without finishing passes is skipped, not treated as an error.
    if (level->nestCopy == nullptr) return 0;
    ERR_PASS(PathOutputRegionTreeAppending(kRegionsMarker, level->nestCopy, clearanceZ, &feed, toolpath));
    return 0;
  };

  if (regionFirst != 0) {
    PTRARRAY_t* regions = array.get();
    for (int32_t i = 0; i < regions->count; ++i) {
      auto* list = static_cast<ZLEVEL_t*>(regions->items[i]);
      if (list == nullptr) continue;
      const int32_t count = TahLevelListCount(list);
      ZLEVEL_t* level = list;
      for (int32_t k = 0; k < count; ++k, level = level->next) {
        ERR_PASS(writeLevel(level));
        if (finishing && finishingAfterAll == 0) ERR_PASS(writeFinishing(level));
      }
      if (finishing && finishingAfterAll != 0) {
        // Second walk over the same levels: their nests are gone by now, but the levels and their
        // finishing passes last until the list is freed below.
        level = list;
        for (int32_t k = 0; k < count; ++k, level = level->next) ERR_PASS(writeFinishing(level));
      }
      TahLevelListFree(&list);
      regions->items[i] = nullptr;
    }
    return 0;
  }

  for (int32_t i = 0; i < array.get()->count; ++i) {
    auto* list = static_cast<ZLEVEL_t*>(array.get()->items[i]);
    if (list != nullptr) list->prev->flags |= ZLEVEL_LAST;
  }
  LevelSequence sequence;
  // With a margin of 0 any higher level wins, and at equal heights the region just cut goes on
  // because its rest is put in front.
  ERR_PASS(TakeHighestFirst(array.get(), 0.0, true, &sequence));
  // With finishing after all levels, a region's finishing passes wait for
  // its last level.
  std::vector<ZLEVEL_t*> waiting;
  for (TakenLevel& taken : sequence.levels()) {
    ERR_PASS(writeLevel(taken.level));
    if (finishing && finishingAfterAll == 0) ERR_PASS(writeFinishing(taken.level));
    if (finishing && finishingAfterAll != 0) {
      if (taken.firstOfRegion) waiting.clear();
      // Only borrowed: the sequence owns the level until the function returns, so this loop must
      // not free levels once they are written.
      waiting.push_back(taken.level);
      if ((taken.level->flags & ZLEVEL_LAST) != 0) {
        for (ZLEVEL_t* level : waiting) ERR_PASS(writeFinishing(level));
        waiting.clear();
      }
    }
  }
  return 0;
}

// ---- Link projector and wall geometry ---------------------------------------------------

void Path2AxisLinkProjectorFree(LINKPROJECTOR_t** projector) {
  // A null record is accepted, which lets the guard in Path2AxisLinkProjectorCreate run after it
  // has given its record away.
  if (projector == nullptr || *projector == nullptr) return;
  LINKPROJECTOR_t* record = *projector;
  // Users go before what they use: the projector was made on the context and the positions, and
  // the context on the wall geometry. A context supplied by the caller is never stored in the
  // record, so it survives.
  ProjectorFree(&record->projector);
  ArrayFree(record->positions);
  ProjMachCtxFree(&record->context);  // frees the tool copy with it
  GeomFree(&record->wallGeometry);
  std::free(record);
  *projector = nullptr;
}

// Builds the record step by step under a guard. A null callerContext makes it create a context of
// its own, from part or, failing that, from walls raised on the curves. With a callerContext, part
// and curves are not used.
int32_t Path2AxisLinkProjectorCreate(CProgressMonitor* progress, const MILLTOOL_t* tool, const CUTPARAMS_t* cutParams,
                                     const CLEARANCEPARAMS_t* clearanceParams, GEOM_t* part, MACHCTX_t* callerContext,
                                     TRACELISTNODE_t* curves, LINKPROJECTOR_t** result) {
  if (tool == nullptr || cutParams == nullptr || clearanceParams == nullptr || result == nullptr) {
    ERR_RETURN(ERR_BAD_ARGUMENT);
  }
  auto* made = static_cast<LINKPROJECTOR_t*>(AllocZeroed(1, sizeof(LINKPROJECTOR_t)));
  if (made == nullptr) ERR_RETURN(ERR_OUT_OF_MEMORY);
  // Frees the half-built record on each error return. It relies on the zeroed allocation, since
  // members not yet made must be null. Success disarms it by clearing its pointer.
  struct Guard {
    LINKPROJECTOR_t* record;
    ~Guard() { Path2AxisLinkProjectorFree(&record); }
  } guard{made};
  // For other transfer modes the call succeeds with an empty record, so callers must expect a null
  // projector.
  if (clearanceParams->transferMode != 1) {
    *result = guard.record;
    guard.record = nullptr;
    return 0;
  }
  const double m = (cutParams->insideTolerance + cutParams->outsideTolerance) / 2.0;
  const double a = cutParams->stockAllowance;
  MACHCTX_t* context = callerContext;
  if (context == nullptr) {
    GEOM_t* geometry = part;
    // A part counts only if it has at least one mesh or shell. An empty part is treated like none.
    const bool hasSurface = part != nullptr && ((part->meshes != nullptr && RingCount(part->meshes) > 0) ||
                                                (part->shells != nullptr && RingCount(part->shells) > 0));
    if (!hasSurface) {
      // Stored in the record straight away, so the guard frees it if a later step fails. Null
      // curves end the call here with ERR_BAD_ARGUMENT.
      ERR_PASS(Path2AxisWallGeomFromTraces(curves, &made->wallGeometry));
      geometry = made->wallGeometry;
    }
    MILLTOOL_t* copy = nullptr;
    // The offset is minus half the mean tolerance, for example -0.015 for a mean of 0.03. If no
    // such tool can be made, an unchanged copy is used instead, so this failure does not end the
    // call.
    if (MToolCreateOffset(tool, -m / 2.0, &copy) < 0 || copy == nullptr) {
      copy = static_cast<MILLTOOL_t*>(AllocZeroed(1, sizeof(MILLTOOL_t)));
      if (copy == nullptr) ERR_RETURN(ERR_OUT_OF_MEMORY);
      const int32_t rc = MToolCopy(tool, copy);
      if (rc < 0) {
        MToolFree(&copy);
        ERR_RETURN(rc);
      }
    }
    const int32_t rc = ProjMachCtxCreate(progress, 0, m, m, a, copy, geometry, &made->context);
    if (rc < 0) {
      // The copy is freed here only when the arguments were refused and no context exists. After
      // any other failure it counts as handed over, and freeing it here as well would free it
      // twice.
      if (made->context == nullptr && rc == ERR_BAD_ARGUMENT) MToolFree(&copy);
      ERR_RETURN(rc);
    }
    // A second pointer for reading only: the tool belongs to the context and is freed with it.
    made->tool = copy;
    context = made->context;
  }
  // Must exist before the projector, which gets this array as the target for ProjAppendToolPos.
  ERR_PASS(ArrayCreate(sizeof(TOOLPOS_t), 500, 500, &made->positions));
  ERR_PASS(ProjectorCreate(context, nullptr, nullptr, made->positions, ProjAppendToolPos, nullptr, &made->projector));
  *result = guard.record;
  guard.record = nullptr;
  return 0;
}

// Turns each trace into a polyline and extrudes it by 1.0 straight down into a wall mesh. If *geom
// is already set, the meshes are added to it. The caller keeps the list.
int32_t Path2AxisWallGeomFromTraces(TRACELISTNODE_t* list, GEOM_t** geom) {
  if (list == nullptr || geom == nullptr) ERR_RETURN(ERR_BAD_ARGUMENT);
  double chord = 0.001;
  // Set again on failure, so the default holds whatever the query left in chord.
  if (MathGetTolerance(TOL_CHORD, &chord) < 0) chord = 0.001;
  TRACELISTNODE_t* polylines = nullptr;
  ERR_PASS(TraceListToPolylines(chord, list, &polylines));
  struct Lines {
    TRACELISTNODE_t* list;
    ~Lines() { TraceListFree(&list); }
  } lines{polylines};
  // Noted before the loop, which may set *geom, so that a failure frees only a geometry made by
  // this call. One passed in stays, along with the meshes added so far.
  const bool created = *geom == nullptr;
  const POINT3_t down{0.0, 0.0, -1.0};
  const int32_t rc = TraceListForEach(polylines, [&](TRACELISTNODE_t* node) -> int32_t {
    if (node->trace == nullptr) return 0;
    MESH_t* mesh = nullptr;
    ERR_PASS(MeshCreateExtrusion(node->trace, &down, 1.0, &mesh));
    if (mesh == nullptr) return 0;
    // Made only when the first mesh exists. A list without usable traces therefore returns 0 and
    // leaves *geom null.
    if (*geom == nullptr) {
      const int32_t made = GeomCreate(0, kWallSourceKind, geom);
      if (made < 0) {
        MeshFree(&mesh);
        ERR_RETURN(made);
      }
    }
    // On success the geometry owns the mesh; on failure it is still held here and must be freed.
    const int32_t added = GeomAddMesh(mesh, *geom);
    if (added < 0) {
      MeshFree(&mesh);
      ERR_RETURN(added);
    }
    return 0;
  });
  if (rc < 0) {
    if (created) GeomFree(geom);
    ERR_RETURN(rc);
  }
  return 0;
}

int32_t Path2AxisWallGeomFromNest(TRACENEST_t* forest, GEOM_t** geom) {
  if (forest == nullptr || geom == nullptr) ERR_RETURN(ERR_BAD_ARGUMENT);
  TRACELISTNODE_t* list = nullptr;
  ERR_PASS(TraceNestMoveTracesToList(forest, &list));
  // The code is kept and checked only after the list nodes are freed, so that they go on failure
  // too.
  const int32_t rc = Path2AxisWallGeomFromTraces(list, geom);
  // Only the list's nodes go: the traces stay where the nest kept them.
  BsListFreeAll(&list);
  ERR_PASS(rc);
  return 0;
}

// ---- Pass nodes and steps ------------------------------------------------------------------

int32_t Path2AxisPassNodeFromTraces(int32_t oneGroupPerTrace, TRACELISTNODE_t* list, TRACENEST_t** node) {
  // With oneGroupPerTrace 0, three traces give one group of three and the node takes the list
  // over. Otherwise they give three groups of one: the caller keeps the list nodes, but both sides
  // point to the same traces, so only one side may free them. On failure the list stays the
  // caller's in both modes.
  if (list == nullptr || node == nullptr) ERR_RETURN(ERR_NULL_OBJECT);
  TRACENEST_t* made = nullptr;
  ERR_PASS(TraceNestCreate(nullptr, &made));
  if (oneGroupPerTrace == 0) {
    auto* group = static_cast<TRACEGROUP_t*>(AllocZeroed(1, sizeof(TRACEGROUP_t)));
    if (group == nullptr) {
      (void)TraceNestListRelease(&made);
      ERR_RETURN(ERR_OUT_OF_MEMORY);
    }
    // A single group links to itself, as the lists are circular.
    group->next = group;
    group->prev = group;
    group->traces = list;
    made->passGroups = group;
    *node = made;
    return 0;
  }
  TRACELISTNODE_t* item = list;
  do {
    TRACELISTNODE_t* shared = nullptr;
    TRACEGROUP_t* group = static_cast<TRACEGROUP_t*>(AllocZeroed(1, sizeof(TRACEGROUP_t)));
    // The group is tested first, so no list node is made, and none can be lost, when the group is
    // missing.
    if (group == nullptr || TraceListNodeCreate(item->trace, &shared) < 0) {
      std::free(group);
      // The shared traces stay the list's.
      if (made->passGroups != nullptr) {
        TRACEGROUP_t* g = made->passGroups;
        do {
          // Each finished group holds exactly one node, so clearing one trace per group is enough
          // before the release.
          g->traces->trace = nullptr;
          g = static_cast<TRACEGROUP_t*>(g->next);
        } while (g != made->passGroups);
      }
      (void)TraceNestListRelease(&made);
      ERR_RETURN(ERR_OUT_OF_MEMORY);
    }
    group->next = group;
    group->prev = group;
    group->traces = shared;
    BsListAppend(group, &made->passGroups);
    item = static_cast<TRACELISTNODE_t*>(item->next);
  } while (item != list);
  *node = made;
  return 0;
}

// Type 1 takes the step as a distance, type 2 as a percentage of the tool diameter reduced by the
// offset allowance. On failure *step is left untouched.
int32_t Path2AxisStepoverByType(const CUTPARAMS_t* cutParams, const MILLTOOL_t* tool, double* step) {
  if (cutParams == nullptr || tool == nullptr || step == nullptr) ERR_RETURN(ERR_BAD_ARGUMENT);
  // A tapered tool is measured by its corner outer radius instead of its radius.
  const double r = tool->taperAngle > 0.0 ? tool->cornerOuterRadius : tool->radius;
  double value = 0.0;
  if (cutParams->stepType == 1) {
    value = cutParams->stepDistance;
  } else if (cutParams->stepType == 2) {
    // A radius of 5 with an allowance of 0.5 at 40 percent gives 40 * 2 * 4.5 / 100 = 3.6.
    value = cutParams->stepPercent * 2.0 * (r - tool->offsetAllowance) / 100.0;
  } else {
    ERR_RETURN(kBadStep);
  }
  // Also catches an allowance as large as the radius, which gives a step of zero or less. The
  // finite test is needed because a NaN would pass the comparison.
  if (!std::isfinite(value) || value <= kNoRadius) ERR_RETURN(kBadStep);
  *step = value;
  return 0;
}

// Passes everything on unchanged, and the code of TaWavefrontTree comes back as it is.
int32_t Path2AxisWavefrontTree(double tol, double z, int32_t counterClockwise, int32_t finalContour, double step,
                               double liftHeight, double linkFeedPercent, const double* entryData,
                               const TRACELISTNODE_t* entryTraces, TRACENEST_t* tree) {
  return TaWavefrontTree(tol, z, counterClockwise, finalContour, step, liftHeight, linkFeedPercent, entryData,
                         entryTraces, tree);
}

// Counterpart for one region with its islands, which hands the pass groups back through passGroups
// instead of working on a whole tree.
int32_t Path2AxisWavefrontRegion(double tol, double z, int32_t counterClockwise, int32_t finalContour, double step,
                                 double liftHeight, double linkFeedPercent, const double* entryData,
                                 const TRACELISTNODE_t* entryTraces, TRACENEST_t* regionNode, TRACENEST_t* islands,
                                 TRACEGROUP_t** passGroups) {
  return TaWavefrontRegion(tol, z, counterClockwise, finalContour, step, liftHeight, linkFeedPercent, entryData,
                           entryTraces, regionNode, islands, passGroups);
}
