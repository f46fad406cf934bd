/*
 * Rewrites a toolpath's record ring: expands or flattens cycles, reverses or mirrors the path,
 * shifts heights and recodes markers. The records form a closed ring headed by toolpath->records,
 * so a walk ends on returning to the head, and the do-while walks need a non-empty ring. Copying
 * edits collect clones in a separate list and join or swap it in once it is complete, which keeps
 * failures from leaving half-copied runs behind. Expansion, flattening and mirroring also reach
 * into the motion a cycle carries, itself a toolpath with its own ring and frame.
 */
#include "clsedit.h"

#include <cmath>
#include <string_view>

#include "alloc.h"
#include "clsblade.h"
#include "clscorner.h"
#include "clscutlevels.h"
#include "clshit.h"
#include "clsjoin.h"
#include "clsmotion.h"
#include "clsquery.h"
#include "clsrange.h"
#include "clsstats.h"
#include "clstransform.h"
#include "error.h"
#include "ring.h"

namespace {

constexpr double SAME_POSITION = 1e-6;
constexpr int32_t CODE_CUT = 101;
constexpr int32_t CODE_CUT_BOTTOMZ = 204;
constexpr int32_t CODE_ZLEVEL = 201;

// The arc edits read the payload of these three types as CLSCIRCLE_t, so a type added here must
// share that layout.
bool IsArcType(int32_t type) { return type == CLS_CIRCLE || type == CLS_HPARMS || type == CLS_SPARMS; }

bool IsPaintColor(const CLSToolOp_t* record) {
  return record->type == CLS_PAINT && record->payload != nullptr &&
         std::u16string_view(ClsPayload<CLSPAINT_t>(record)->keyword) == u"COLOR";
}

// Null covers another record type, a missing payload and a cycle without motion, so callers need
// one test. The motion still belongs to the cycle; callers copy from it or edit it in place.
CLS_t* CycleMotion(const CLSToolOp_t* record) {
  if (record->type != CLS_CYCLE || record->payload == nullptr) return nullptr;
  return ClsPayload<CLSCYCLE_t>(record)->motion;
}

// Moves every record of list, in order, behind the toolpath's records.
void JoinBehind(CLSToolOp_t* list, CLS_t* toolpath) {
  // The null test lets callers pass an empty tail or a cycle that produced no copies.
  if (list != nullptr) BsListConcat(list, &toolpath->records);
}

void FreeList(CLSToolOp_t** list) { ClsFreeRing(list); }

// Copies of every record of a ring into a new list, nodes from target's free ring.
int32_t CloneRing(const CLSToolOp_t* ring, CLS_t* target, CLSToolOp_t** out) {
  *out = nullptr;
  // The ring must not be empty, since the first record is cloned before the end test. On failure
  // the partial copies are freed here, so the caller has nothing to clean up.
  const CLSToolOp_t* record = ring;
  do {
    CLSToolOp_t* copy = nullptr;
    const int32_t result = ClsCloneRecord(record, target, &copy);
    if (result < 0) {
      FreeList(out);
      ERR_RETURN(result);
    }
    BsListAppend(copy, out);
    record = BsListNext(record);
  } while (record != ring);
  return 0;
}

// The position and marker filters of flattening; true keeps the record.
struct DedupState {
  // previous and kind point at the caller's variables, so several filters can run one after
  // another as if over a single path; firstPosition belongs to this filter alone.
  POINT3_t* previous;
  int32_t* kind;
  bool firstPosition;

  bool Keep(const CLSToolOp_t* record) {
    if (ClsIsPositionType(record->type)) {
      if (record->payload == nullptr) return false;
      const POINT3_t& point = *ClsPositionPoint(record);
      // The distance is taken from the last position kept, not the last one seen, so tiny steps
      // add up. With X at 0, 4e-7, 8e-7 and 1.2e-6, the middle two are dropped and the last is
      // kept.
      if (!firstPosition && MathDistance(point, *previous) <= SAME_POSITION) return false;
      *previous = point;
      firstPosition = false;
      return true;
    }
    if (record->type == CLS_COLOR) {
      // Motion kinds are compared, not codes: two different codes of the same kind in a row count
      // as a repeat, and the second is dropped.
      const int32_t kind_ = ClsColorToMotionKind(ClsRecordColorCode(record));
      if (kind_ == *kind) return false;
      *kind = kind_;
    }
    return true;
  }
};

// On failure the copies made so far stay in *list and the caller must free them. first must not be
// null.
int32_t CopyFiltered(CLS_t* toolpath, const CLSToolOp_t* first, DedupState& state, CLSToolOp_t** list) {
  const CLSToolOp_t* record = first;
  do {
    if (state.Keep(record)) {
      CLSToolOp_t* copy = nullptr;
      ERR_PASS(ClsCloneRecord(record, toolpath, &copy));
      BsListAppend(copy, list);
    }
    record = BsListNext(record);
  } while (record != first);
  return 0;
}

// The record after the next text record from record on; null at the end of the ring.
const CLSToolOp_t* AfterNextText(const CLSToolOp_t* record, const CLSToolOp_t* ringFirst) {
  // The search begins behind the given record. When the text record found is the last of the ring,
  // the result is ringFirst, which the caller has to treat as the end.
  for (record = BsListNext(record); record != ringFirst; record = BsListNext(record)) {
    if (record->type == CLS_TEXT) return BsListNext(record);
  }
  return nullptr;
}

void MoveToEnd(CLSToolOp_t* record, CLS_t* toolpath) {
  BsListRemove(record, &toolpath->records);
  BsListAppend(record, &toolpath->records);
}

void MoveBehind(CLSToolOp_t* record, CLSToolOp_t* after, CLS_t* toolpath) {
  BsListRemove(record, &toolpath->records);
  // The address passed is that of the local parameter, so the call has no access to the toolpath's
  // head pointer.
  BsListInsertAfter(record, &after);
}

bool IsMotionType(int32_t type) {
  return type == CLS_GOTO || type == CLS_CIRCLE || type == CLS_GOTOAXIS || type == CLS_GOTO5AX;
}

// Moves each marker behind the last record of its block, so that the
// reversed order puts it in front of the same motion again.
void MoveMarkersBehindBlocks(CLSToolOp_t* start, CLS_t* toolpath) {
  // The head stays valid throughout, because only records behind start are moved.
  CLSToolOp_t* const first = toolpath->records;
  bool zlevelMoved = false;
  CLSToolOp_t* marker = BsListNext(start);
  while (marker != first) {
    // ZLEVEL markers open no block of their own; they are dealt with inside the block of another
    // marker.
    if (marker->type != CLS_COLOR || ClsRecordColorCode(marker) == CODE_ZLEVEL) {
      marker = BsListNext(marker);
      continue;
    }
    const int32_t code = ClsRecordColorCode(marker);
    CLSToolOp_t* blockLast = nullptr;
    CLSToolOp_t* ender = nullptr;
    int32_t motions = 0;
    CLSToolOp_t* record = BsListNext(marker);
    while (record != first) {
      // The successor is taken before the record may move to the end; otherwise the walk would
      // jump there and skip the records between.
      CLSToolOp_t* next = BsListNext(record);
      if (record->type == CLS_COLOR && ClsRecordColorCode(record) == CODE_ZLEVEL) {
        // The first ZLEVEL marker met inside a block goes to the end, so the reversal brings it
        // towards the front. Later ones stay put: without the flag, two of them would keep passing
        // each other at the end and the walk would not finish.
        if (!zlevelMoved) MoveToEnd(record, toolpath);
        zlevelMoved = true;
      } else if (record->type == CLS_COLOR && ClsRecordColorCode(record) != code) {
        // Only a marker with a different code ends the block; a repeat of the same code counts as
        // part of it.
        ender = record;
        break;
      } else {
        blockLast = record;
        if (IsMotionType(record->type)) ++motions;
      }
      record = next;
    }
    // The last block runs to the end of the ring, so its marker goes there and no marker is left
    // to handle.
    if (ender == nullptr) {
      MoveToEnd(marker, toolpath);
      return;
    }
    // A marker with no motion before the next one stays where it is.
    if (motions > 0) {
      MoveBehind(marker, blockLast, toolpath);
      marker = BsListNext(marker);
    } else {
      marker = ender;
    }
  }
}

// Run from end to start, an arc turns the other way about its axis; flipping the axis keeps it on
// the same curve. The caller has checked the payload.
void NegateArcAxis(CLSToolOp_t* record) {
  POINT3_t& axis = ClsPayload<CLSCIRCLE_t>(record)->axis;
  axis = {-axis.x, -axis.y, -axis.z};
}

void MapReversed(CLS_t* toolpath) {
  CLSToolOp_t* record = toolpath->records;
  do {
    if (IsArcType(record->type) && record->payload != nullptr) {
      NegateArcAxis(record);
    } else if (record->type == CLS_COLOR) {
      ClsRecordSetColorCode(record, ClsReverseMotionCode(ClsRecordColorCode(record)));
    } else if (record->type == CLS_PAINT && record->payload != nullptr) {
      int32_t& colour = ClsPayload<CLSPAINT_t>(record)->colour;
      // The reversal is defined on motion kinds, so the colour is converted to a kind, reversed
      // and converted back.
      colour = ClsMotionKindToPaintColor(ClsReverseMotionKind(ClsPaintColorToMotionKind(colour)));
    }
    record = BsListNext(record);
  } while (record != toolpath->records);
}

// Reflects one coordinate about the centre: with plane 0 and centre z 10, a point at z 13 goes to
// z 7.
void MirrorPoint(int32_t plane, const POINT3_t& centre, POINT3_t* p) {
  if (plane == 0) p->z = 2 * centre.z - p->z;
  if (plane == 1) p->y = 2 * centre.y - p->y;
  if (plane == 2) p->x = 2 * centre.x - p->x;
}

// The negated mirror image of an arc axis: the mirrored arc keeps its shape.
void MirrorAxis(int32_t plane, POINT3_t* axis) {
  // The two sign changes cancel in the mirrored coordinate and flip the other two. Axis (0,0,1)
  // stays as it is for plane 0 but becomes (0,0,-1) for plane 2, where an arc in XY changes its
  // turning sense.
  if (plane == 0) axis->z = -axis->z;
  if (plane == 1) axis->y = -axis->y;
  if (plane == 2) axis->x = -axis->x;
  *axis = {-axis->x, -axis->y, -axis->z};
}

int32_t MirrorRecords(CLS_t* toolpath, int32_t plane, const POINT3_t& centre) {
  CLSToolOp_t* record = toolpath->records;
  if (record == nullptr) return 0;
  do {
    if (ClsIsPositionRecord(record)) {
      MirrorPoint(plane, centre, ClsPositionPoint(record));
    } else if (IsArcType(record->type) && record->payload != nullptr) {
      auto* arc = ClsPayload<CLSCIRCLE_t>(record);
      MirrorPoint(plane, centre, &arc->centre);
      MirrorAxis(plane, &arc->axis);
    } else if (CLS_t* motion = CycleMotion(record); motion != nullptr) {
      // The nested call converts by the motion's own msys, and centre is passed on unchanged.
      ERR_PASS(ClsMirror(motion, plane, &centre));
    }
    record = BsListNext(record);
  } while (record != toolpath->records);
  return 0;
}

// Inserts a copy of record right after it.
int32_t InsertCopyAfter(CLSToolOp_t* record, CLS_t* toolpath, CLSToolOp_t** copy) {
  // The copy takes the record's values at this moment, so a caller that wants to keep the old ones
  // must copy before editing.
  ERR_PASS(ClsCloneRecord(record, toolpath, copy));
  CLSToolOp_t* after = record;
  BsListInsertAfter(*copy, &after);
  return 0;
}

int32_t ZLevelCount(const CLS_t* toolpath) {
  int32_t count = 0;
  const CLSToolOp_t* record = toolpath->records;
  if (record == nullptr) return 0;
  do {
    if (ClsIsZLevelMarker(record)) ++count;
    record = BsListNext(record);
  } while (record != toolpath->records);
  return count;
}

}  // namespace

int32_t ClsExpandCycles(CLS_t* toolpath) {
  if (toolpath == nullptr) return 0;
  // The ring is detached and fed back record by record, so the toolpath holds the finished part
  // and rest the part still to do.
  CLSToolOp_t* rest = toolpath->records;
  toolpath->records = nullptr;
  while (rest != nullptr) {
    CLSToolOp_t* record = rest;
    BsListRemove(record, &rest);
    if (record->type != CLS_CYCLE) {
      BsListAppend(record, &toolpath->records);
      continue;
    }
    const CLS_t* motion = CycleMotion(record);
    CLSToolOp_t* copies = nullptr;
    if (motion != nullptr && motion->records != nullptr) {
      const int32_t result = CloneRing(motion->records, toolpath, &copies);
      if (result < 0) {
        // The failed cycle goes back to the front of rest before the join, so no record is lost
        // and the order is kept.
        BsListPrepend(record, &rest);
        JoinBehind(rest, toolpath);
        ERR_RETURN(result);
      }
    }
    // The cycle is recycled only after its motion has been cloned, because the motion hangs on its
    // payload.
    JoinBehind(copies, toolpath);
    (void)ClsRecycleRecord(toolpath, &record);  // both arguments are valid
  }
  return 0;
}

int32_t ClsCopyRecordsDedup(CLS_t* toolpath, CLSToolOp_t* first, POINT3_t* previous, int32_t* kind,
                            CLSToolOp_t** list) {
  if (toolpath == nullptr || first == nullptr || list == nullptr || previous == nullptr || kind == nullptr) {
    ERR_RETURN(-2);
  }
  // With firstPosition false even the first position is compared with *previous, so the caller
  // must set it beforehand. *previous and *kind may have advanced even when the call fails, while
  // *list is then untouched.
  DedupState state{previous, kind, false};
  CLSToolOp_t* copies = nullptr;
  const int32_t result = CopyFiltered(toolpath, first, state, &copies);
  if (result < 0) {
    FreeList(&copies);
    ERR_RETURN(result);
  }
  if (copies != nullptr) BsListConcat(copies, list);
  return 0;
}

int32_t ClsFlattenCycles(CLS_t** toolpath) {
  if (toolpath == nullptr || *toolpath == nullptr) ERR_RETURN(-2);
  CLS_t* tp = *toolpath;
  const CLSToolOp_t* first = tp->records;
  if (first == nullptr) return 0;
  POINT3_t previous{};
  int32_t kind = -1;
  DedupState state{&previous, &kind, true};
  CLSToolOp_t* list = nullptr;
  const CLSToolOp_t* record = first;
  int32_t result = 0;
  while (record != nullptr && result >= 0) {
    // The end of the ring becomes null here, because the loop may also jump ahead and could not
    // rely on meeting first again.
    const CLSToolOp_t* next = BsListNext(record) == first ? nullptr : BsListNext(record);
    // The cycle record itself is not copied. Without expanded motion it simply drops out, and the
    // records behind it are filtered as usual.
    if (record->type == CLS_CYCLE) {
      const CLS_t* motion = CycleMotion(record);
      if (motion != nullptr && motion->records != nullptr) {
        // Sharing previous and kind with the outer filter drops a cycle move that repeats the
        // position before the cycle, and lets filtering carry on from the cycle's last move.
        DedupState nested{&previous, &kind, false};
        CLSToolOp_t* copies = nullptr;
        result = CopyFiltered(tp, motion->records, nested, &copies);
        // Joined even after a failure, so that the single FreeList below releases these copies
        // too.
        if (copies != nullptr) BsListConcat(copies, &list);
        // The hole positions up to the cycle's closing text record go too.
        next = AfterNextText(record, first);
        if (next == first) next = nullptr;
      }
    } else if (state.Keep(record)) {
      CLSToolOp_t* copy = nullptr;
      result = ClsCloneRecord(record, tp, &copy);
      if (result >= 0) BsListAppend(copy, &list);
    }
    record = next;
  }
  if (result < 0) {
    FreeList(&list);
    ERR_RETURN(result);
  }
  if (list != nullptr) {
    // The old ring is freed only once the whole new list exists; until then a failure can still
    // leave the toolpath unchanged.
    ClsFreeRing(&tp->records);
    tp->records = list;
  }
  return 0;
}

int32_t ClsReverse(CLS_t* toolpath) {
  if (toolpath == nullptr || toolpath->records == nullptr) return 0;
  CLSToolOp_t* start = ClsFindMotionStart(toolpath);
  if (start == nullptr) ERR_RETURN(-19);
  // For start, M1, a, b, M2, c this gives start, a, b, M1, c, M2; the reversal below then yields
  // start, M2, c, M1, b, a, with each marker in front of its own motion again.
  MoveMarkersBehindBlocks(start, toolpath);
  CLSToolOp_t* motion = BsListNext(start);
  if (motion != toolpath->records) {
    // Splitting keeps the records up to start in their order; only the part behind it is reversed
    // and joined back.
    ERR_PASS(BsListSplitBefore(motion, &toolpath->records));
    ERR_PASS(BsListReverse(&motion));
    ERR_PASS(BsListConcat(motion, &toolpath->records));
  }
  MapReversed(toolpath);
  return 0;
}

int32_t ClsMirror(CLS_t* toolpath, int32_t plane, const POINT3_t* centre) {
  if (toolpath == nullptr) return 0;
  if (centre == nullptr) ERR_RETURN(-2);
  ERR_PASS(ClsTransformByFrame(1, &toolpath->msys, toolpath));
  const int32_t result = MirrorRecords(toolpath, plane, *centre);
  // The way back runs before result is checked, so a failed mirroring does not leave the toolpath
  // in world coordinates.
  ERR_PASS(ClsTransformByFrame(0, &toolpath->msys, toolpath));
  ERR_PASS(result);
  return 0;
}

int32_t ClsAppendMirrorCopy(CLS_t* toolpath, int32_t plane, const POINT3_t* centre) {
  if (toolpath == nullptr || centre == nullptr) ERR_RETURN(-2);
  CLSToolOp_t* last = ClsLastPositionRecord(toolpath);
  if (last == nullptr) ERR_RETURN(-2);
  // The tail is cut off before copying, so that ClsCopy duplicates just the records up to the last
  // position.
  CLSToolOp_t* tail = BsListNext(last) == toolpath->records ? nullptr : BsListNext(last);
  if (tail != nullptr) ERR_PASS(BsListSplitBefore(tail, &toolpath->records));
  CLS_t* copy = nullptr;
  int32_t result = ClsCopy(toolpath, &copy);
  // ClsMirror maps to world and back itself: the copy is transformed once.
  if (result >= 0) result = ClsMirror(copy, plane, centre);
  if (result >= 0) {
    JoinBehind(copy->records, toolpath);
    // The records now belong to toolpath; clearing the pointer keeps ClsDestroy from freeing them.
    copy->records = nullptr;
  }
  (void)ClsDestroy(&copy);  // only its free ring is left
  // Runs on failure as well, so the tail is put back before the code is returned.
  JoinBehind(tail, toolpath);
  ERR_PASS(result);
  return 0;
}

int32_t ClsSetRangeHeights(int32_t set, const RING_t* pairs, CLS_t* toolpath, double delta, double z,
                           int32_t* changed) {
  if (changed == nullptr || pairs == nullptr || toolpath == nullptr) ERR_RETURN(-2);
  *changed = 0;
  CLSToolOp_t* firstPosition = ClsFirstPositionRecord(toolpath);
  CLSToolOp_t* lastPosition = ClsLastPositionRecord(toolpath);
  if (firstPosition == nullptr) return 0;
  const int32_t count = RingCount(pairs);
  // Hits are taken as start and end in turn; an odd one at the end is ignored, so five hits give
  // two ranges.
  for (int32_t i = 0; i + 1 < count; i += 2) {
    CLSToolOp_t* start = static_cast<const CLSHIT_t*>(RingGetAt(pairs, i))->record;
    CLSToolOp_t* end = static_cast<const CLSHIT_t*>(RingGetAt(pairs, i + 1))->record;
    if (start == nullptr || end == nullptr) continue;
    // The original keeps the old height and the copy behind it starts the range. Raising B to C by
    // 2 from z 5 gives B 5, B' 7, C 7, C' 5. At the toolpath's first position no copy is made and
    // the position itself changes.
    if (start != firstPosition) {
      CLSToolOp_t* copy = nullptr;
      ERR_PASS(InsertCopyAfter(start, toolpath, &copy));
      start->flags &= ~CLS_FLAG_HEIGHT_EDIT;
      start = copy;
    }
    // At this end the roles swap: the copy keeps the old height and the original moves. It must be
    // made before the loop below changes z.
    if (end != lastPosition) {
      CLSToolOp_t* copy = nullptr;
      ERR_PASS(InsertCopyAfter(end, toolpath, &copy));
      copy->flags &= ~CLS_FLAG_HEIGHT_EDIT;
    }
    for (CLSToolOp_t* record = start;; record = BsListNext(record)) {
      if (ClsIsPositionRecord(record)) {
        double& height = ClsPositionPoint(record)->z;
        height = set != 0 ? z : height + delta;
        *changed = 1;
      }
      if (record == end || BsListNext(record) == toolpath->records) break;
    }
    if (end == lastPosition) break;
  }
  return 0;
}

void ClsMarkBottomCuts(CLS_t* toolpath) {
  if (toolpath == nullptr || toolpath->records == nullptr) return;
  // The head's predecessor is the last record, so the search runs backwards and meets the last
  // ZLEVEL marker first.
  CLSToolOp_t* level = BsListPrev(toolpath->records);
  while (!ClsIsZLevelMarker(level) && level != toolpath->records) level = BsListPrev(level);
  if (!ClsIsZLevelMarker(level) || level == toolpath->records) return;
  for (CLSToolOp_t* record = level; record != toolpath->records; record = BsListNext(record)) {
    if (record->type == CLS_COLOR && ClsRecordColorCode(record) == CODE_CUT) {
      ClsRecordSetColorCode(record, CODE_CUT_BOTTOMZ);
    }
  }
}

int32_t ClsPaintToColorMarkers(CLS_t* toolpath) {
  if (toolpath == nullptr) ERR_RETURN(-9);
  CLSToolOp_t* record = toolpath->records;
  if (record == nullptr) return 0;
  do {
    if (IsPaintColor(record)) {
      // The colour is read first because the next call releases the payload that holds it. The
      // record keeps its place in the ring, so no relinking is needed.
      const int32_t colour = ClsPayload<CLSPAINT_t>(record)->colour;
      ClsReleaseRecordPayload(record);
      record->type = CLS_COLOR;
      ClsRecordSetColorCode(record, ClsMotionKindToColor(ClsPaintColorToMotionKind(colour)));
    }
    record = BsListNext(record);
  } while (record != toolpath->records);
  return 0;
}

int32_t ClsReapplyCornerFeeds(CLS_t* toolpath, const CLSCORNERFEED_t* parameters) {
  if (toolpath == nullptr || parameters == nullptr) ERR_RETURN(-2);
  // Runs even when the reduction is disabled, so disabling it and calling again clears earlier
  // feed changes.
  ERR_PASS(ClsRemoveFeedChanges(toolpath));
  if (toolpath->records == nullptr || !parameters->enabled) return 0;
  // Running out of levels is the normal end, not a failure.
  const int32_t levels = ZLevelCount(toolpath);
  for (int32_t n = 0; n < levels; ++n) {
    CLSToolOp_t* marker = nullptr;
    CLSToolOp_t* end = nullptr;
    // The level is looked up by its number on each pass, after the previous level has been edited,
    // instead of keeping record pointers across edits.
    ERR_PASS(ClsFindZLevelCutEnd(toolpath, n, &marker, &end));
    const CLSRANGE_t range{toolpath, marker, end, marker};
    ERR_PASS(ClsReduceFeedAtCorners(range, parameters));
  }
  return 0;
}

int32_t ClsRemarkCutLevels(CLS_t* toolpath) {
  if (toolpath == nullptr) ERR_RETURN(-9);
  if (toolpath->records == nullptr) return 0;
  // If Apply fails afterwards, the old markers are already gone; nothing here restores them.
  ERR_PASS(CCutLevelsToolpathModifier::RemoveLevelMarkers(toolpath));
  ERR_PASS(CCutLevelsToolpathModifier::Apply(toolpath));
  return 0;
}

int32_t ClsOrientSawBlade(CLS_t* toolpath, double angle) {
  if (toolpath == nullptr) ERR_RETURN(-9);
  ERR_PASS(ClsOrientBlade(toolpath, angle));
  return 0;
}
