/*
 * Keeps points found on a toolpath's moves in a ring and turns them into toolpath edits or traces.
 * Pairing rests only on a hit's place in the ring, so inserting or dropping a single hit shifts
 * the pairs after it. ClsSplitAtHits changes the toolpath and moves hits onto the new records,
 * whereas ClsHitPairsToTraces only reads the records. Hits hold plain pointers and do not own
 * their records, so a record must outlive the hits that name it.
 */
#include "clshit.h"

#include "clscorner.h"
#include "clsquery.h"
#include "error.h"
#include "mathutil.h"
#include "ring.h"
#include "trace.h"
#include "tracebuild.h"
#include "tracetransform.h"

int32_t ClsHitRingCreate(RING_t** out) {
  if (out == nullptr) ERR_RETURN(-2);
  ERR_PASS(RingCreate(static_cast<int32_t>(sizeof(CLSHIT_t)), out));
  return 0;
}

int32_t ClsHitAppend(CLSToolOp_t* record, const POINT3_t* point, RING_t* ring) {
  if (record == nullptr || point == nullptr || ring == nullptr) ERR_RETURN(-2);
  const CLSHIT_t hit{record, point->x, point->y, point->z};
  ERR_PASS(RingAppend(ring, &hit));
  return 0;
}

int32_t ClsHitNextPair(const RING_t* ring, const void* marker, POINT3_t* first, POINT3_t* second,
                       CLSToolOp_t** firstRecord, CLSToolOp_t** secondRecord, int32_t* index) {
  if (firstRecord != nullptr) *firstRecord = nullptr;
  if (secondRecord != nullptr) *secondRecord = nullptr;
  if (marker == nullptr || ring == nullptr || index == nullptr || RingIsEmpty(ring)) return 0;
  // Rounds an odd index up to the next pair and a negative one to the start: 3 gives 4, 4 stays 4,
  // -5 gives 0.
  const int32_t start = *index < 0 ? 0 : *index + (*index % 2);
  const auto* a = static_cast<const CLSHIT_t*>(RingGetAt(ring, start));
  const auto* b = static_cast<const CLSHIT_t*>(RingGetAt(ring, start + 1));
  // A last hit without a partner ends the walk here, with *index unchanged.
  if (a == nullptr || b == nullptr) return 0;
  if (first != nullptr) *first = {a->x, a->y, a->z};
  if (second != nullptr) *second = {b->x, b->y, b->z};
  if (firstRecord != nullptr) *firstRecord = a->record;
  if (secondRecord != nullptr) *secondRecord = b->record;
  *index = start + 2;
  return 1;
}

namespace {

constexpr double SAME_POINT = 1e-14;

CLSHIT_t* HitOf(RINGNODE_t* node) { return static_cast<CLSHIT_t*>(node->data); }
POINT3_t HitPoint(const CLSHIT_t& hit) { return {hit.x, hit.y, hit.z}; }

// The payload is read as a point without a look at the record type, so it must begin with a
// POINT3_t; without a payload the point is zero.
POINT3_t RecordPoint(const CLSToolOp_t* record) {
  return record->payload != nullptr ? *static_cast<const POINT3_t*>(record->payload) : POINT3_t{};
}

int32_t AppendRecordHit(CLSToolOp_t* record, RING_t* ring) {
  const POINT3_t point = RecordPoint(record);
  return ClsHitAppend(record, &point, ring);
}

// Searches from start towards stop (both included) for wanted.
bool Reaches(const CLSToolOp_t* start, const CLSToolOp_t* stop, const CLSToolOp_t* wanted, bool forward) {
  // Testing wanted before stop lets stop itself be found. The list is circular, so stop must lie
  // on the same ring as start, or a search for an absent record would not end.
  for (const CLSToolOp_t* record = start;; record = forward ? BsListNext(record) : BsListPrev(record)) {
    if (record == wanted) return true;
    if (record == stop) return false;
  }
}

int32_t NewRecord(const CLSToolOp_t* source, CLS_t* toolpath, CLSToolOp_t** out) {
  ERR_PASS(ClsCloneRecord(source, toolpath, out));
  (*out)->flags |= CLS_FLAG_SPLIT;
  return 0;
}

// Taking after by value keeps the caller's pointer unchanged, whatever the insertion does to the
// one it is given.
void LinkAfter(CLSToolOp_t* record, CLSToolOp_t* after) { BsListInsertAfter(record, &after); }

// Hits first..last (inclusive) on one position record: new positions after it.
int32_t SplitPosition(RINGNODE_t* first, RINGNODE_t* last, CLS_t* toolpath) {
  CLSToolOp_t* record = HitOf(first)->record;
  // Each new record goes directly behind the original, so walking backwards leaves them in hit
  // order: for hits 1, 2, 3 the ring grows as 3, then 2 3, then 1 2 3.
  for (RINGNODE_t* node = last;; node = BsListPrev(node)) {
    CLSHIT_t* hit = HitOf(node);
    const POINT3_t point = HitPoint(*hit);
    // A hit on the start point keeps its link to the original record, which avoids a move of no
    // length.
    if (MathDistance(point, *ClsPositionPoint(record)) > SAME_POINT) {
      CLSToolOp_t* split = nullptr;
      ERR_PASS(NewRecord(record, toolpath, &split));
      *ClsPositionPoint(split) = point;
      LinkAfter(split, record);
      hit->record = split;
    }
    if (node == first) return 0;
  }
}

// Hits first..last on one arc: arc, GOTO, arc, ..., GOTO, arc in its place.
int32_t SplitArc(RINGNODE_t* first, RINGNODE_t* last, CLS_t* toolpath) {
  CLSToolOp_t* arc = HitOf(first)->record;
  CLSToolOp_t* pieces = nullptr;
  CLSToolOp_t* copy = nullptr;
  // The pieces grow in a ring of their own, so a failed allocation leaves the toolpath and the
  // hits as they were. Two hits give arc, GOTO, arc, GOTO, arc; the copies keep the arc's data and
  // take their ends from the positions beside them.
  int32_t result = NewRecord(arc, toolpath, &copy);
  if (result >= 0) BsListAppend(copy, &pieces);
  for (RINGNODE_t* node = first; result >= 0; node = BsListNext(node)) {
    CLSToolOp_t* position = nullptr;
    result = ClsAllocRecord(CLS_GOTO, toolpath, &position);
    if (result < 0) break;
    position->flags |= CLS_FLAG_SPLIT;
    *ClsPositionPoint(position) = HitPoint(*HitOf(node));
    BsListAppend(position, &pieces);
    result = NewRecord(arc, toolpath, &copy);
    if (result >= 0) BsListAppend(copy, &pieces);
    if (node == last) break;
  }
  if (result < 0) {
    ClsFreeRing(&pieces);
    ERR_RETURN(result);
  }
  // Only now do the hits move from the arc to their GOTO records.
  CLSToolOp_t* position = BsListNext(pieces);
  for (RINGNODE_t* node = first;; node = BsListNext(node)) {
    HitOf(node)->record = position;
    // Arcs and GOTO records alternate, so two steps lead to the GOTO of the next hit.
    position = BsListNext(BsListNext(position));
    if (node == last) break;
  }
  // Must be read before the removal, while arc still has its neighbours.
  CLSToolOp_t* before = BsListPrev(arc);
  const bool wasFirst = toolpath->records == arc;
  BsListRemove(arc, &toolpath->records);
  // The arc was the only record, so before is the removed arc itself and cannot serve as an
  // anchor.
  if (toolpath->records == nullptr) {
    toolpath->records = pieces;
  } else {
    BsListInsertListAfter(pieces, &before);
    // With the arc at the head, before is the ring's last record; without this the pieces would
    // come at the end of the toolpath instead of its start.
    if (wasFirst) toolpath->records = pieces;
  }
  return ClsRecycleRecord(toolpath, &arc);
}

}  // namespace

int32_t ClsHitPairReplace(CLS_t* toolpath, RING_t* ring, CLSToolOp_t* before, CLSToolOp_t* after) {
  if (toolpath == nullptr || ring == nullptr || toolpath->records == nullptr) ERR_RETURN(-2);
  const auto* p = static_cast<const CLSHIT_t*>(RingGetAt(ring, 0));
  const auto* q = static_cast<const CLSHIT_t*>(RingGetAt(ring, 1));
  if (p == nullptr || q == nullptr || p->record == nullptr || q->record == nullptr) ERR_RETURN(-2);
  CLSToolOp_t* first = toolpath->records;
  // Saved before RingClear, because p and q point to elements of that ring.
  CLSToolOp_t* const pRecord = p->record;
  CLSToolOp_t* const qRecord = q->record;
  RingClear(ring);
  // Tried first, so after wins when both records would do. The search runs from P to the last
  // record and includes both, so P itself is accepted as after.
  if (after != nullptr && pRecord != first && Reaches(pRecord, BsListPrev(first), after, true)) {
    ERR_PASS(AppendRecordHit(pRecord, ring));
    ERR_PASS(AppendRecordHit(after, ring));
    return 0;
  }
  // The backward search ends at the second record, so the toolpath's first record is not accepted
  // as before. Q on the first record is excluded because stepping back from it would wrap to the
  // end of the ring.
  if (before != nullptr && qRecord != first && Reaches(qRecord, BsListNext(first), before, false)) {
    ERR_PASS(AppendRecordHit(before, ring));
    ERR_PASS(AppendRecordHit(qRecord, ring));
    return 0;
  }
  ERR_RETURN(-2);
}

// Hits on one record must be neighbours in the ring and in order of travel. An arc is recycled
// once its run is split, so a later hit must not name it again.
int32_t ClsSplitAtHits(RING_t* ring, CLS_t* toolpath) {
  if (ring == nullptr || toolpath == nullptr) ERR_RETURN(-2);
  RINGNODE_t* node = ring->first;
  while (node != nullptr) {
    RINGNODE_t* last = node;
    // Gathers the run before any split changes the records it is compared by; the test against
    // ring->first stops it from wrapping.
    while (BsListNext(last) != ring->first && HitOf(BsListNext(last))->record == HitOf(node)->record) {
      last = BsListNext(last);
    }
    RINGNODE_t* next = BsListNext(last) == ring->first ? nullptr : BsListNext(last);
    const CLSToolOp_t* record = HitOf(node)->record;
    if (record != nullptr && ClsIsPositionRecord(record)) {
      ERR_PASS(SplitPosition(node, last, toolpath));
    } else if (record != nullptr && record->type == CLS_CIRCLE && record->payload != nullptr) {
      ERR_PASS(SplitArc(node, last, toolpath));
    }
    node = next;
  }
  return 0;
}

namespace {

// The trace a -> positions after first up to last -> b.
int32_t PathTrace(const CLSHIT_t& from, const CLSHIT_t& to, TRACE_t** trace) {
  const POINT3_t a = HitPoint(from);
  ERR_PASS(TraceAppendPoint(&a, trace));
  // The walk starts behind from's record and includes the point of to's record, where the last
  // move begins: hits a on A and b on C, with positions A, B, C, give a, B, C, b. If to's record
  // is not met, it ends after one turn of the ring.
  for (const CLSToolOp_t* record = BsListNext(from.record); record != from.record; record = BsListNext(record)) {
    if (ClsIsPositionRecord(record)) {
      ERR_PASS(TraceAppendPoint(ClsPositionPoint(record), trace));
    } else if (record->type == CLS_CIRCLE && record->payload != nullptr) {
      const CLSToolOp_t* before = ClsPrevPositionRecord(nullptr, record);
      const CLSToolOp_t* after = ClsNextPositionRecord(nullptr, record);
      if (before != nullptr && after != nullptr) {
        POINT3_t middle{};
        ERR_PASS(ClsCircleMidpoint(ClsPositionPoint(before), ClsPositionPoint(after), ClsPayload<CLSCIRCLE_t>(record),
                                   &middle));
        ERR_PASS(TraceAppendPoint(&middle, trace));
        // In a circular list the node before the first is the last, here the midpoint just
        // appended.
        static_cast<TRACEVERTEX_t*>(BsListPrev((*trace)->first)->data)->flags |= TRACEVTX_ARC_INTERIOR;
      }
    }
    if (record == to.record) break;
  }
  const POINT3_t b = HitPoint(to);
  ERR_PASS(TraceAppendPoint(&b, trace));
  return 0;
}

int32_t PairNode(const CLSHIT_t& from, const CLSHIT_t& to, TRACELISTNODE_t** node) {
  const POINT3_t a = HitPoint(from);
  const POINT3_t b = HitPoint(to);
  // Gives a straight line even when the shared record is an arc.
  if (from.record == to.record) {
    ERR_PASS(TraceListNodeCreateLine(&a, &b, node, nullptr));
    return 0;
  }
  TRACE_t* trace = nullptr;
  const int32_t result = PathTrace(from, to, &trace);
  if (result >= 0) {
    // On success the node takes over the trace; on failure it still belongs to this function and
    // is freed here.
    const int32_t created = TraceListNodeCreate(trace, node);
    if (created >= 0) return 0;
    RingFree(&trace);
    ERR_RETURN(created);
  }
  RingFree(&trace);
  ERR_RETURN(result);
}

}  // namespace

int32_t ClsHitPairsToTraces(const FRAME_t* frame, const RING_t* ring, TRACELISTNODE_t** list) {
  if (ring == nullptr || list == nullptr) ERR_RETURN(-2);
  const int32_t count = RingCount(ring);
  // An odd last hit is left out: a count of 5 gives the pairs 0, 1 and 2, 3.
  for (int32_t i = 0; i + 1 < count; i += 2) {
    const auto& from = *static_cast<const CLSHIT_t*>(RingGetAt(ring, i));
    const auto& to = *static_cast<const CLSHIT_t*>(RingGetAt(ring, i + 1));
    if (from.record == nullptr) continue;
    TRACELISTNODE_t* node = nullptr;
    ERR_PASS(PairNode(from, to, &node));
    if (frame != nullptr) TraceTransform(1, frame, node->trace);
    BsListAppend(node, list);
  }
  return 0;
}
