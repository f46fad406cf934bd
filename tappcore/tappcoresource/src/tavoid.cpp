#include "tavoid.h"

#include <vector>

#include "error.h"
#include "ownedtracelist.h"
#include "tracecross.h"
#include "tracecut.h"
#include "tracejoin.h"
#include "tracelocate.h"
#include "tracemeasure.h"
#include "tracenest.h"
#include "traceoffsetclosed.h"
#include "traceregions.h"
#include "tracetransform.h"

namespace {

// Pieces whose ends meet within this are one curve again.
constexpr double kJoinGap = 1e-6;
// TraceGetEnds mode giving the point at half the length.
constexpr int32_t kHalfLengthPoint = 2;

using NestReleasePtr = Owned<TRACENEST_t, TraceNestListRelease>;

// A one-node list sharing a trace, for the operations that take cutters as
// a list; the trace stays its owner's.
class SharedTraceList {
 public:
  explicit SharedTraceList(TRACE_t* trace) : status_(TraceListNodeCreate(trace, &node_)) {}
  ~SharedTraceList() { (void)BsListFreeAll(&node_); }
  SharedTraceList(const SharedTraceList&) = delete;
  SharedTraceList& operator=(const SharedTraceList&) = delete;
  int32_t Status() const { return status_; }
  TRACELISTNODE_t* get() const { return node_; }

 private:
  TRACELISTNODE_t* node_ = nullptr;
  int32_t status_;
};

// Where a piece's half-length point lies against a closed trace: 1 inside,
// 0 outside, -1 on it; a failed test counts as not outside.
int32_t HalfPointLocation(const TRACE_t* piece, const TRACE_t* region) {
  POINT3_t half{};
  int32_t location = 1;
  if (TraceGetEnds(kHalfLengthPoint, piece, &half, nullptr) != 0) return 1;
  if (TracePointInside(&half, region, &location) != 0) return 1;
  return location;
}

// Cuts every trace of *list at the region and keeps the pieces whose
// half-length point lies strictly outside it; each piece present after the
// cut is visited once, survivors going to the back.
int32_t KeepPiecesOutside(TRACE_t* region, TRACELISTNODE_t** list) {
  SharedTraceList cutter(region);
  ERR_PASS(cutter.Status());
  ERR_PASS(TraceListSplitByList(cutter.get(), list));
  const int32_t pieceCount = TraceListCount(*list);
  for (int32_t i = 0; i < pieceCount; ++i) {
    TRACELISTNODE_t* piece = nullptr;
    BsListPopFirst(list, &piece);
    if (piece->trace != nullptr && HalfPointLocation(piece->trace, region) == 0) {
      BsListAppend(piece, list);
    } else {
      TraceListFree(&piece);
    }
  }
  return 0;
}

// The forest of the closed traces (referring to them) and the location of
// a point in its material: 1 inside, -1 on a boundary, 0 outside.
int32_t LocateInMaterial(const TRACENEST_t* forest, const TRACE_t* piece, int32_t* where) {
  POINT3_t half{};
  *where = 0;
  ERR_PASS(TraceGetEnds(kHalfLengthPoint, piece, &half, nullptr));
  ERR_PASS(TraceNestLocatePoint(&half, forest, where));
  return 0;
}

}  // namespace

void TaAvoidSplitFlagged(int32_t flagBits, TRACELISTNODE_t** list, TRACELISTNODE_t** out) {
  if (out == nullptr) return;
  *out = nullptr;
  if (list == nullptr || *list == nullptr) return;
  TRACELISTNODE_t* kept = nullptr;
  while (*list != nullptr) {
    TRACELISTNODE_t* node = nullptr;
    BsListPopFirst(list, &node);
    BsListAppend(node, (node->nodeFlags & flagBits) != 0 ? out : &kept);
  }
  *list = kept;
}

void TaAvoidSplitMarked(TRACELISTNODE_t** list, TRACELISTNODE_t** out) {
  TaAvoidSplitFlagged(TRACENODE_AVOID, list, out);
}

void TaAvoidMarkList(TRACELISTNODE_t* list) {
  TraceListForEach(list, [](TRACELISTNODE_t* node) { node->nodeFlags |= TRACENODE_AVOID; });
}

int32_t TaAvoidOffsetRegions(double offset, double tolerance, TRACELISTNODE_t** list) {
  if (list == nullptr) ERR_RETURN(ERR_NULL_OBJECT);
  ERR_PASS(TraceListForEach(*list, [&](TRACELISTNODE_t* node) -> int32_t {
    if (node->trace == nullptr) return 0;
    TRACE_t* grown = nullptr;
    ERR_PASS(TraceOffsetOutside(offset, tolerance, nullptr, node->trace, &grown));
    // No enclosing loop leaves the region as drawn rather than none.
    if (grown == nullptr) return 0;
    RingFree(&node->trace);
    node->trace = grown;
    return 0;
  }));
  return 0;
}

int32_t TaAvoidTrimByRegion(const TRACELISTNODE_t* region, TRACELISTNODE_t** list) {
  if (region == nullptr || region->trace == nullptr || list == nullptr || *list == nullptr) return 0;
  ERR_PASS(KeepPiecesOutside(region->trace, list));
  if (*list != nullptr) ERR_PASS(TraceListChainOpenTol(kJoinGap, list));
  return 0;
}

int32_t TaAvoidSubtractRegion(TRACELISTNODE_t* region, TRACELISTNODE_t** list) {
  if (region == nullptr || region->trace == nullptr || list == nullptr || *list == nullptr) return 0;
  TRACE_t* avoid = region->trace;
  NestReleasePtr forest;
  ERR_PASS(TraceNestFromTraceList(*list, OwnedOut(forest)));
  ERR_PASS(TraceNestBuild(OwnedOut(forest)));

  const TRACELISTNODE_t* crossing = nullptr;
  ERR_PASS(TraceListForEach(*list, [&](TRACELISTNODE_t* node) -> int32_t {
    if (crossing != nullptr || node->trace == nullptr) return 0;
    int32_t crosses = 0;
    ERR_PASS(TraceCrossesTrace(0.0, node->trace, avoid, &crosses));
    if (crosses != 0) crossing = node;
    return 0;
  }));

  if (crossing == nullptr) {
    int32_t where = 0;
    ERR_PASS(LocateInMaterial(forest.get(), avoid, &where));
    forest.reset();
    if (where != 0) {
      // An island of the region holding it; the caller's nesting makes it one.
      TracePtr island;
      ERR_PASS(TraceCopy(avoid, OwnedOut(island)));
      ERR_PASS(TraceListAppendTrace(island.get(), list));
      (void)island.release();
      return 0;
    }
    TraceListPtr kept(*list);
    *list = nullptr;
    ERR_PASS(OwnedTraceListFilter(&kept, [&](const TRACELISTNODE_t* node, int32_t* verdict) -> int32_t {
      if (node->trace == nullptr || HalfPointLocation(node->trace, avoid) != 0) *verdict = 0;
      return 0;
    }));
    *list = kept.release();
    return 0;
  }

  // Pieces of the region and of the traces join at one height.
  POINT3_t start{};
  ERR_PASS(TraceGetEnds(0, crossing->trace, &start, nullptr));
  TraceSetZ(start.z, avoid);

  TraceListPtr avoidPieces;
  {
    TracePtr copy;
    ERR_PASS(TraceCopy(avoid, OwnedOut(copy)));
    ERR_PASS(OwnedTraceListAppend(&copy, &avoidPieces));
  }
  ERR_PASS(TraceListSplitByList(*list, OwnedOut(avoidPieces)));
  // The region's boundary inside the material becomes boundary of it.
  std::vector<TRACELISTNODE_t*> outside;
  ERR_PASS(TraceListForEach(avoidPieces.get(), [&](TRACELISTNODE_t* piece) -> int32_t {
    int32_t where = 0;
    ERR_PASS(LocateInMaterial(forest.get(), piece->trace, &where));
    if (where == 0) outside.push_back(piece);
    return 0;
  }));
  forest.reset();
  {
    TRACELISTNODE_t* head = avoidPieces.release();
    for (TRACELISTNODE_t* piece : outside) {
      BsListRemove(piece, &head);
      TraceListFree(&piece);
    }
    avoidPieces.reset(head);
  }

  ERR_PASS(KeepPiecesOutside(avoid, list));
  BsListConcat(avoidPieces.release(), list);
  if (*list != nullptr) {
    ERR_PASS(TraceListChainOpenTol(kJoinGap, list));
    ERR_PASS(TraceListCloseGaps(kJoinGap, *list));
  }
  return 0;
}

int32_t TaAvoidTrimTraces(int32_t regionMode, double tolerance, TRACELISTNODE_t* avoid, TRACELISTNODE_t** list,
                          int32_t offsetFlag, double offset) {
  if (avoid == nullptr || list == nullptr || *list == nullptr) return 0;
  TraceListPtr regions;
  {
    TraceListPtr made;
    ERR_PASS(TraceListMakeRegions(TRACEREGION_KEEP_Z, tolerance, avoid, OwnedOut(made)));
    ERR_PASS(TraceListTakeNearlyClosed(tolerance, OwnedOut(made), OwnedOut(regions)));
  }
  TraceListPtr closed;
  {
    const int32_t status = TraceListTakeNearlyClosed(tolerance, list, OwnedOut(closed));
    if (status < 0) {
      // The caller keeps every trace, untrimmed.
      BsListConcat(closed.release(), list);
      ERR_RETURN(status);
    }
  }
  TraceListPtr open(*list);
  *list = nullptr;

  ERR_PASS(TraceListForEach(regions.get(), [&](TRACELISTNODE_t* region) -> int32_t {
    if (open == nullptr) return 0;
    ERR_PASS(TaAvoidTrimByRegion(region, OwnedOut(open)));
    return 0;
  }));

  if (closed != nullptr) {
    if (offsetFlag != 0) ERR_PASS(TaAvoidOffsetRegions(offset, tolerance, OwnedOut(regions)));
    ERR_PASS(TraceListForEach(regions.get(), [&](TRACELISTNODE_t* region) -> int32_t {
      if (closed == nullptr) return 0;
      if (regionMode == TAAVOID_MODE_REGIONS) {
        ERR_PASS(TaAvoidSubtractRegion(region, OwnedOut(closed)));
      } else {
        ERR_PASS(TaAvoidTrimByRegion(region, OwnedOut(closed)));
      }
      return 0;
    }));
  }
  OwnedTraceListConcat(&open, &closed);
  *list = closed.release();
  return 0;
}
