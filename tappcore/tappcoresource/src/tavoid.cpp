#include "tavoid.h"

#include <utility>
#include <vector>

#include "box.h"
#include "error.h"
#include "ownedtracelist.h"
#include "tracecross.h"
#include "tracecut.h"
#include "tracejoin.h"
#include "tracelocate.h"
#include "tracemeasure.h"
#include "traceoffsetclosed.h"
#include "traceregions.h"
#include "tracetransform.h"

namespace {

// Pieces whose ends meet within this are one curve again.
constexpr double kJoinGap = 1e-6;
// TraceGetEnds mode giving the point at half the length.
constexpr int32_t kHalfLengthPoint = 2;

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

bool BoxesMeet(const BOX_t& a, const BOX_t& b) {
  int32_t flag = 0;
  (void)BoxOverlap2D(&a, &b, &flag);
  return flag != 0;
}

// The trace's link to what it was made from: the data of its first
// attachment when that is a reference (as the cuts hand it to the pieces).
void* LinkOf(const TRACE_t* trace) {
  if (trace == nullptr || trace->attachments == nullptr) return nullptr;
  const TRACEATTACH_t* first = trace->attachments;
  return first->kind == TRACEATTACH_REFERENCE ? first->data : nullptr;
}

// Gives the trace the link, unless it has a first attachment already.
int32_t GiveLink(void* link, TRACE_t* trace) {
  if (link == nullptr || trace == nullptr || trace->attachments != nullptr) return 0;
  ERR_PASS(TraceAttach(trace, TRACEATTACH_REFERENCE, link));
  return 0;
}

// TraceListCopy whose copies keep the links of their sources.
int32_t CopyWithLinks(TRACELISTNODE_t* source, TraceListPtr* copy) {
  ERR_PASS(TraceListCopy(source, OwnedOut(*copy)));
  TRACELISTNODE_t* from = source;
  ERR_PASS(TraceListForEach(copy->get(), [&](TRACELISTNODE_t* node) -> int32_t {
    ERR_PASS(GiveLink(LinkOf(from->trace), node->trace));
    from = BsListNext(from);
    return 0;
  }));
  return 0;
}

// Cuts every trace of *list at the region and keeps the pieces whose
// half-length point lies strictly outside it (wanted 0) or strictly inside
// (wanted 1); each piece present after the
// cut is visited once, survivors going to the back. Traces whose box misses
// the region's lie outside it whole and are neither cut nor tested.
int32_t KeepPieces(int32_t wanted, TRACE_t* region, TRACELISTNODE_t** list) {
  BOX_t regionBox{};
  TraceGetBox(region, &regionBox);
  TRACELISTNODE_t* apart = nullptr;
  TRACELISTNODE_t* near = nullptr;
  while (*list != nullptr) {
    TRACELISTNODE_t* node = nullptr;
    BsListPopFirst(list, &node);
    BOX_t box{};
    if (node->trace != nullptr) TraceGetBox(node->trace, &box);
    BsListAppend(node, node->trace != nullptr && !BoxesMeet(box, regionBox) ? &apart : &near);
  }
  if (wanted == 0) {
    *list = apart;
  } else {
    TraceListFree(&apart);  // wholly outside the region
  }
  if (near == nullptr) return 0;
  SharedTraceList cutter(region);
  int32_t status = cutter.Status();
  if (status == 0) status = TraceListSplitByList(cutter.get(), &near);
  if (status < 0) {
    BsListConcat(near, list);
    ERR_RETURN(status);
  }
  const int32_t pieceCount = TraceListCount(near);
  for (int32_t i = 0; i < pieceCount; ++i) {
    TRACELISTNODE_t* piece = nullptr;
    BsListPopFirst(&near, &piece);
    if (piece->trace != nullptr && HalfPointLocation(piece->trace, region) == wanted) {
      BsListAppend(piece, list);
    } else {
      TraceListFree(&piece);
    }
  }
  return 0;
}

int32_t KeepPiecesOutside(TRACE_t* region, TRACELISTNODE_t** list) { return KeepPieces(0, region, list); }

// The link of the smallest trace of the list (by box area) around the
// inner trace's half-length point; null when none holds it.
void* InnermostLinkAround(TRACELISTNODE_t* list, const TRACE_t* inner) {
  void* link = nullptr;
  double smallest = 0.0;
  (void)TraceListForEach(list, [&](TRACELISTNODE_t* node) {
    if (node->trace == nullptr || HalfPointLocation(inner, node->trace) != 1) return;
    BOX_t box{};
    TraceGetBox(node->trace, &box);
    const double area = (box.maxX - box.minX) * (box.maxY - box.minY);
    if (link != nullptr && area >= smallest) return;
    if (LinkOf(node->trace) == nullptr) return;
    link = LinkOf(node->trace);
    smallest = area;
  });
  return link;
}

// Where points lie in the material of a list of closed traces (outer
// boundaries and islands, properly nested): 1 inside an odd number of them,
// -1 on one, 0 otherwise. The boxes are taken once, so that a point far
// from a long trace costs nothing there.
class MaterialLocator {
 public:
  explicit MaterialLocator(TRACELISTNODE_t* list) {
    (void)TraceListForEach(list, [&](TRACELISTNODE_t* node) {
      if (node->trace == nullptr) return;
      BOX_t box{};
      TraceGetBox(node->trace, &box);
      traces_.push_back({node->trace, box});
    });
  }
  int32_t Locate(const TRACE_t* piece, int32_t* where) const {
    POINT3_t half{};
    *where = 0;
    ERR_PASS(TraceGetEnds(kHalfLengthPoint, piece, &half, nullptr));
    int32_t inside = 0;
    for (const Entry& entry : traces_) {
      const BOX_t& box = entry.box;
      if (half.x < box.minX - kBoxSlack || half.x > box.maxX + kBoxSlack || half.y < box.minY - kBoxSlack ||
          half.y > box.maxY + kBoxSlack) {
        continue;  // in plan view, as the location itself
      }
      int32_t location = 0;
      ERR_PASS(TracePointInside(&half, entry.trace, &location));
      if (location == -1) {
        *where = -1;
        return 0;
      }
      inside += location;
    }
    *where = inside % 2;
    return 0;
  }

 private:
  // Points this close outside a box are still tested.
  static constexpr double kBoxSlack = 1e-9;
  struct Entry {
    const TRACE_t* trace;
    BOX_t box;
  };
  std::vector<Entry> traces_;
};

// The keep-outside trim of the open and the closed traces, each list in
// place: open ones lose their pieces inside the drawn regions, closed ones
// the regions (grown when offsetFlag is set) by the region mode.
int32_t RemoveInsideRegions(int32_t regionMode, double tolerance, int32_t offsetFlag, double offset,
                            TraceListPtr* regions, TraceListPtr* open, TraceListPtr* closed) {
  ERR_PASS(TraceListForEach(regions->get(), [&](TRACELISTNODE_t* region) -> int32_t {
    if (*open == nullptr) return 0;
    ERR_PASS(TaAvoidTrimByRegion(region, OwnedOut(*open)));
    return 0;
  }));
  if (*closed == nullptr) return 0;
  if (offsetFlag != 0) ERR_PASS(TaAvoidOffsetRegions(offset, tolerance, OwnedOut(*regions)));
  ERR_PASS(TraceListForEach(regions->get(), [&](TRACELISTNODE_t* region) -> int32_t {
    if (*closed == nullptr) return 0;
    if (regionMode == TAAVOID_MODE_REGIONS) {
      ERR_PASS(TaAvoidSubtractRegion(region, OwnedOut(*closed)));
    } else {
      ERR_PASS(TaAvoidTrimByRegion(region, OwnedOut(*closed)));
    }
    return 0;
  }));
  return 0;
}

// The keep-inside trim: each region keeps its own share of the traces
// (copies keeping their links) and the shares replace both lists.
int32_t KeepInsideRegions(int32_t regionMode, TRACELISTNODE_t* regions, TraceListPtr* open, TraceListPtr* closed) {
  TraceListPtr keptClosed;
  TraceListPtr keptOpen;
  const auto share = [&](TRACELISTNODE_t* source, TRACELISTNODE_t* region, bool areas, TraceListPtr* kept) -> int32_t {
    if (source == nullptr) return 0;
    TraceListPtr copy;
    ERR_PASS(CopyWithLinks(source, &copy));
    if (areas) {
      ERR_PASS(TaAvoidIntersectRegion(region, OwnedOut(copy)));
    } else {
      ERR_PASS(KeepPieces(1, region->trace, OwnedOut(copy)));
      if (copy != nullptr) ERR_PASS(TraceListChainOpenTol(kJoinGap, OwnedOut(copy)));
    }
    OwnedTraceListConcat(&copy, kept);
    return 0;
  };
  ERR_PASS(TraceListForEach(regions, [&](TRACELISTNODE_t* region) -> int32_t {
    if (region->trace == nullptr) return 0;
    ERR_PASS(share(open->get(), region, false, &keptOpen));
    ERR_PASS(share(closed->get(), region, regionMode == TAAVOID_MODE_REGIONS, &keptClosed));
    return 0;
  }));
  *open = std::move(keptOpen);
  *closed = std::move(keptClosed);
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
  BOX_t avoidBox{};
  TraceGetBox(avoid, &avoidBox);
  const TRACELISTNODE_t* crossing = nullptr;
  ERR_PASS(TraceListForEach(*list, [&](TRACELISTNODE_t* node) -> int32_t {
    if (crossing != nullptr || node->trace == nullptr) return 0;
    BOX_t box{};
    TraceGetBox(node->trace, &box);
    if (!BoxesMeet(box, avoidBox)) return 0;
    int32_t crosses = 0;
    ERR_PASS(TraceCrossesTrace(0.0, node->trace, avoid, &crosses));
    if (crosses != 0) crossing = node;
    return 0;
  }));

  if (crossing == nullptr) {
    int32_t where = 0;
    ERR_PASS(MaterialLocator(*list).Locate(avoid, &where));
    // Whatever lies inside the region goes: whole regions, and islands that
    // would otherwise turn into material inside the new one.
    TraceListPtr kept(*list);
    *list = nullptr;
    ERR_PASS(OwnedTraceListFilter(&kept, [&](const TRACELISTNODE_t* node, int32_t* verdict) -> int32_t {
      if (node->trace == nullptr || HalfPointLocation(node->trace, avoid) != 0) *verdict = 0;
      return 0;
    }));
    *list = kept.release();
    if (where != 0) {
      // An island of the region holding it; the caller's nesting makes it one.
      TracePtr island;
      ERR_PASS(TraceCopy(avoid, OwnedOut(island)));
      ERR_PASS(TraceListAppendTrace(island.get(), list));
      (void)island.release();
    }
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
  {
    const MaterialLocator material(*list);
    ERR_PASS(OwnedTraceListFilter(&avoidPieces, [&](const TRACELISTNODE_t* piece, int32_t* verdict) -> int32_t {
      int32_t where = 0;
      ERR_PASS(material.Locate(piece->trace, &where));
      if (where == 0) *verdict = 0;
      return 0;
    }));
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
  ERR_PASS(TaAvoidTrimTracesMode(TAAVOID_KEEP_OUTSIDE, regionMode, tolerance, avoid, list, offsetFlag, offset));
  return 0;
}

int32_t TaAvoidIntersectRegion(TRACELISTNODE_t* region, TRACELISTNODE_t** list) {
  if (region == nullptr || region->trace == nullptr || list == nullptr || *list == nullptr) return 0;
  TRACE_t* keep = region->trace;
  BOX_t keepBox{};
  TraceGetBox(keep, &keepBox);
  const TRACELISTNODE_t* crossing = nullptr;
  ERR_PASS(TraceListForEach(*list, [&](TRACELISTNODE_t* node) -> int32_t {
    if (crossing != nullptr || node->trace == nullptr) return 0;
    BOX_t box{};
    TraceGetBox(node->trace, &box);
    if (!BoxesMeet(box, keepBox)) return 0;
    int32_t crosses = 0;
    ERR_PASS(TraceCrossesTrace(0.0, node->trace, keep, &crosses));
    if (crosses != 0) crossing = node;
    return 0;
  }));

  if (crossing == nullptr) {
    int32_t where = 0;
    ERR_PASS(MaterialLocator(*list).Locate(keep, &where));
    // The region cut out of a trace's material carries that trace's link.
    void* link = where == 1 ? InnermostLinkAround(*list, keep) : nullptr;
    // Only what lies inside the region stays; the region bounds the material
    // it lies in.
    TraceListPtr kept(*list);
    *list = nullptr;
    ERR_PASS(OwnedTraceListFilter(&kept, [&](const TRACELISTNODE_t* node, int32_t* verdict) -> int32_t {
      if (node->trace == nullptr || HalfPointLocation(node->trace, keep) != 1) *verdict = 0;
      return 0;
    }));
    if (where == 1) {
      TracePtr outline;
      ERR_PASS(TraceCopy(keep, OwnedOut(outline)));
      ERR_PASS(GiveLink(link, outline.get()));
      ERR_PASS(OwnedTraceListAppend(&outline, &kept));
    }
    *list = kept.release();
    return 0;
  }

  POINT3_t start{};
  ERR_PASS(TraceGetEnds(0, crossing->trace, &start, nullptr));
  TraceSetZ(start.z, keep);
  TraceListPtr keepPieces;
  {
    TracePtr copy;
    ERR_PASS(TraceCopy(keep, OwnedOut(copy)));
    ERR_PASS(OwnedTraceListAppend(&copy, &keepPieces));
  }
  ERR_PASS(TraceListSplitByList(*list, OwnedOut(keepPieces)));
  // The region's boundary inside the material becomes boundary of the rest.
  {
    const MaterialLocator material(*list);
    ERR_PASS(OwnedTraceListFilter(&keepPieces, [&](const TRACELISTNODE_t* piece, int32_t* verdict) -> int32_t {
      int32_t where = 0;
      ERR_PASS(material.Locate(piece->trace, &where));
      if (where != 1) *verdict = 0;
      return 0;
    }));
  }
  ERR_PASS(KeepPieces(1, keep, list));
  BsListConcat(keepPieces.release(), list);
  if (*list != nullptr) {
    ERR_PASS(TraceListChainOpenTol(kJoinGap, list));
    ERR_PASS(TraceListCloseGaps(kJoinGap, *list));
  }
  return 0;
}

int32_t TaAvoidTrimTracesMode(int32_t keepMode, int32_t regionMode, double tolerance, TRACELISTNODE_t* avoid,
                              TRACELISTNODE_t** list, int32_t offsetFlag, double offset) {
  if (avoid == nullptr || list == nullptr || *list == nullptr) return 0;
  const bool inside = keepMode == TAAVOID_KEEP_INSIDE;
  TraceListPtr regions;
  {
    TraceListPtr made;
    ERR_PASS(TraceListMakeRegions(TRACEREGION_KEEP_Z, tolerance, avoid, OwnedOut(made)));
    ERR_PASS(TraceListTakeNearlyClosed(tolerance, OwnedOut(made), OwnedOut(regions)));
  }
  // Kept curves end at the grown regions too; avoided ones only at the drawn.
  if (inside && offsetFlag != 0) ERR_PASS(TaAvoidOffsetRegions(offset, tolerance, OwnedOut(regions)));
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
  if (inside) {
    ERR_PASS(KeepInsideRegions(regionMode, regions.get(), &open, &closed));
  } else {
    ERR_PASS(RemoveInsideRegions(regionMode, tolerance, offsetFlag, offset, &regions, &open, &closed));
  }
  OwnedTraceListConcat(&open, &closed);
  *list = closed.release();
  return 0;
}
