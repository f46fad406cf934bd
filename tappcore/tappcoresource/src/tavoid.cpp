#include "tavoid.h"

#include <algorithm>
#include <cmath>
#include <unordered_map>
#include <utility>
#include <vector>

#include "box.h"
#include "error.h"
#include "owned.h"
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
// from a long trace costs nothing there; Prepare files the traces' segments
// for many points (the same answers).
class MaterialLocator {
 public:
  explicit MaterialLocator(TRACELISTNODE_t* list) {
    (void)TraceListForEach(list, [&](TRACELISTNODE_t* node) {
      if (node->trace == nullptr) return;
      BOX_t box{};
      TraceGetBox(node->trace, &box);
      traces_.push_back({node->trace, box, nullptr});
    });
  }
  int32_t Prepare() {
    for (Entry& entry : traces_) {
      TRACELOCATOR_t* locator = nullptr;
      ERR_PASS(TraceLocatorCreate(entry.trace, &locator));
      entry.locator.reset(locator);
    }
    return 0;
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
      if (entry.locator != nullptr) {
        ERR_PASS(TraceLocatorPointInside(entry.locator.get(), &half, &location));
      } else {
        ERR_PASS(TracePointInside(&half, entry.trace, &location));
      }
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
    Owned<TRACELOCATOR_t, TraceLocatorFree> locator;
  };
  std::vector<Entry> traces_;
};

// ---- Subtracting all regions in one cut -------------------------------------
// The area treatment of every region in turn, done at once: the material
// traces are cut once at all the regions, and each region once at the
// material and at the other regions. A piece of the material stays when it
// lies strictly outside every region; a piece of region i when it lies in
// the material or on its boundary, outside (or on) the regions before i and
// strictly outside those after it, which is what the turns would leave.
// Then the pieces rejoin.

// A region of the subtraction: its box and, once settled, the height at
// which its pieces join the others.
struct AvoidRegion {
  TRACE_t* trace;
  BOX_t box;
  bool placed;  // the height is settled
  bool moved;   // the trace was moved to z
  double z;
};

void PlaceRegion(double z, AvoidRegion* region) {
  TraceSetZ(z, region->trace);
  region->placed = true;
  region->moved = true;
  region->z = z;
}

// Points this close outside a region's box are still located.
constexpr double kRegionBoxSlack = 1e-9;

// Where the point lies against the region, as HalfPointLocation takes it: 1
// inside, 0 outside, -1 on it; a failed test counts as inside.
int32_t RegionLocation(const AvoidRegion& region, const POINT3_t& point) {
  const BOX_t& box = region.box;
  if (point.x < box.minX - kRegionBoxSlack || point.x > box.maxX + kRegionBoxSlack ||
      point.y < box.minY - kRegionBoxSlack || point.y > box.maxY + kRegionBoxSlack) {
    return 0;
  }
  int32_t location = 1;
  if (TracePointInside(&point, region.trace, &location) != 0) return 1;
  return location;
}

// Whether a piece of the material stays: its half-length point strictly
// outside every region (a failed test drops it).
bool OutsideEveryRegion(const TRACE_t* piece, const std::vector<AvoidRegion>& regions) {
  POINT3_t half{};
  if (TraceGetEnds(kHalfLengthPoint, piece, &half, nullptr) != 0) return false;
  for (const AvoidRegion& region : regions) {
    if (RegionLocation(region, half) != 0) return false;
  }
  return true;
}

// Whether a piece of region i stays, the material aside.
bool OutsideOtherRegions(const TRACE_t* piece, size_t i, const std::vector<AvoidRegion>& regions) {
  POINT3_t half{};
  if (TraceGetEnds(kHalfLengthPoint, piece, &half, nullptr) != 0) return false;
  for (size_t j = 0; j < regions.size(); ++j) {
    if (j == i) continue;
    const int32_t location = RegionLocation(regions[j], half);
    if (j < i ? location == 1 : location != 0) return false;
  }
  return true;
}

// A loop vertex in plan view, with what it is (arcs' interior vertices
// differ from line ends).
struct LoopVertex {
  double x, y;
  bool arcInterior;
};

// The loop's vertices, the closing one left out.
std::vector<LoopVertex> LoopVertices(const TRACE_t* trace) {
  std::vector<LoopVertex> vertices;
  TraceForEachVertex(trace, [&](const TRACEVERTEX_t& vertex) {
    vertices.push_back({vertex.x, vertex.y, (vertex.flags & TRACEVTX_ARC_INTERIOR) != 0});
  });
  if (vertices.size() > 1 && std::fabs(vertices.front().x - vertices.back().x) <= kRegionBoxSlack &&
      std::fabs(vertices.front().y - vertices.back().y) <= kRegionBoxSlack) {
    vertices.pop_back();
  }
  return vertices;
}

// Whether two loops have the same vertices (within kRegionBoxSlack), from
// any start, in either direction.
bool SameLoop(const std::vector<LoopVertex>& a, const std::vector<LoopVertex>& b) {
  const size_t n = a.size();
  if (n == 0 || b.size() != n) return false;
  const auto match = [&](size_t i, size_t j) {
    const LoopVertex& u = a[i];
    const LoopVertex& v = b[j % n];
    return std::fabs(u.x - v.x) <= kRegionBoxSlack && std::fabs(u.y - v.y) <= kRegionBoxSlack &&
           u.arcInterior == v.arcInterior;
  };
  for (size_t start = 0; start < n; ++start) {
    if (!match(0, start)) continue;
    bool forward = true, backward = true;
    for (size_t i = 1; i < n && (forward || backward); ++i) {
      forward = forward && match(i, start + i);
      backward = backward && match(i, start + n - i);
    }
    if (forward || backward) return true;
  }
  return false;
}

// Whether the region is one drawn again (the same loop in plan view): its
// boundary would lie on the other's, where neither keeps a piece.
bool RepeatsARegion(const AvoidRegion& region, const std::vector<AvoidRegion>& regions) {
  const auto near = [](double a, double b) { return std::fabs(a - b) <= kRegionBoxSlack; };
  std::vector<LoopVertex> vertices;
  for (const AvoidRegion& other : regions) {
    const BOX_t& a = region.box;
    const BOX_t& b = other.box;
    if (!near(a.minX, b.minX) || !near(a.minY, b.minY) || !near(a.maxX, b.maxX) || !near(a.maxY, b.maxY)) continue;
    if (vertices.empty()) vertices = LoopVertices(region.trace);
    if (SameLoop(vertices, LoopVertices(other.trace))) return true;
  }
  return false;
}

// Appends the crossings of every region (hit A) with the material traces
// (hit B); a region crossing them is moved to the height of the start of
// the first trace it crosses, in list order.
int32_t CollectMaterialCrossings(const std::vector<TRACE_t*>& material, std::vector<AvoidRegion>* regions,
                                 ARRAY_t* crossings) {
  if (material.empty()) return 0;
  std::unordered_map<const TRACE_t*, size_t> order;
  for (size_t k = 0; k < material.size(); ++k) order.emplace(material[k], k);
  TRACECROSSSET_t* made = nullptr;
  ERR_PASS(TraceCrossSetCreate(material.data(), static_cast<int32_t>(material.size()), &made));
  const Owned<TRACECROSSSET_t, TraceCrossSetFree> set(made);
  for (AvoidRegion& region : *regions) {
    const int32_t before = crossings->count;
    ERR_PASS(TraceCrossSetCollect(set.get(), region.trace, crossings));
    if (crossings->count == before) continue;
    const auto* records = static_cast<const TRACECROSS_t*>(crossings->data);
    size_t first = material.size() - 1;
    for (int32_t k = before; k < crossings->count; ++k) first = std::min(first, order.at(records[k].hitB.trace));
    POINT3_t start{};
    ERR_PASS(TraceGetEnds(0, material[first], &start, nullptr));
    PlaceRegion(start.z, &region);
  }
  return 0;
}

// Appends the crossings of the regions among themselves (pairs whose boxes
// meet). A region crossing only regions takes the height of the first
// placed one it crosses; where none of a group crossing each other is
// placed, its first region keeps its start's height and places the others.
// Then every hit on a moved region gets its height.
int32_t CollectRegionCrossings(std::vector<AvoidRegion>* regions, ARRAY_t* crossings) {
  std::vector<TRACE_t*> traces;
  std::vector<int32_t> pairs;
  std::unordered_map<const TRACE_t*, size_t> index;
  for (size_t i = 0; i < regions->size(); ++i) {
    traces.push_back((*regions)[i].trace);
    index.emplace((*regions)[i].trace, i);
    for (size_t j = 0; j < i; ++j) {
      if (!BoxesMeet((*regions)[j].box, (*regions)[i].box)) continue;
      pairs.push_back(static_cast<int32_t>(j));
      pairs.push_back(static_cast<int32_t>(i));
    }
  }
  const int32_t before = crossings->count;
  ERR_PASS(TraceCollectCrossingsOfPairs(traces.data(), static_cast<int32_t>(traces.size()), pairs.data(),
                                        static_cast<int32_t>(pairs.size() / 2), crossings));
  std::vector<std::vector<size_t>> partners(regions->size());
  auto* records = static_cast<TRACECROSS_t*>(crossings->data);
  for (int32_t k = before; k < crossings->count; ++k) {
    const size_t a = index.at(records[k].hitA.trace), b = index.at(records[k].hitB.trace);
    partners[a].push_back(b);
    partners[b].push_back(a);
  }
  for (std::vector<size_t>& list : partners) std::sort(list.begin(), list.end());
  for (bool open = true; open;) {
    for (bool changed = true; changed;) {
      changed = false;
      for (size_t i = 0; i < regions->size(); ++i) {
        if ((*regions)[i].placed) continue;
        for (size_t j : partners[i]) {
          if (!(*regions)[j].placed) continue;
          PlaceRegion((*regions)[j].z, &(*regions)[i]);
          changed = true;
          break;
        }
      }
    }
    open = false;
    for (size_t i = 0; i < regions->size() && !open; ++i) {
      AvoidRegion& region = (*regions)[i];
      if (region.placed || partners[i].empty()) continue;
      POINT3_t start{};
      ERR_PASS(TraceGetEnds(0, region.trace, &start, nullptr));
      region.placed = true;
      region.z = start.z;
      open = true;
    }
  }
  const auto settle = [&](TRACEHIT_t* hit) {
    const auto found = index.find(hit->trace);
    if (found != index.end() && (*regions)[found->second].moved) hit->z = (*regions)[found->second].z;
  };
  for (int32_t k = 0; k < crossings->count; ++k) {
    settle(&records[k].hitA);
    settle(&records[k].hitB);
  }
  return 0;
}

// The pieces of a trace cut at the crossings on it, as TraceListSplitByList
// makes them: each with the trace's link, and the start's height on every
// piece of a trace lying flat.
int32_t CutAtCrossings(const ARRAY_t* crossings, const TRACE_t* trace, TraceListPtr* pieces) {
  constexpr double kFlatTolerance = 1e-6;
  int32_t planar = 0;
  POINT3_t normal{}, start{};
  const bool flat = TraceIsPlanar(kFlatTolerance, trace, &planar, &normal) == 0 && planar != 0 &&
                    std::fabs(std::fabs(normal.z) - 1.0) <= kFlatTolerance;
  ERR_PASS(TraceGetEnds(0, trace, &start, nullptr));
  ERR_PASS(TraceSplitAtCrossings(crossings, trace, OwnedOut(*pieces)));
  void* link = LinkOf(trace);
  if (link != nullptr && *pieces != nullptr) ERR_PASS(TraceListAttach(pieces->get(), TRACEATTACH_REFERENCE, link));
  if (flat && *pieces != nullptr) ERR_PASS(TraceListSetZChecked(start.z, pieces->get()));
  return 0;
}

// Keeps the pieces the test passes.
template <class Keep>
int32_t KeepPiecesWhere(TraceListPtr* pieces, Keep keep) {
  ERR_PASS(OwnedTraceListFilter(pieces, [&](const TRACELISTNODE_t* piece, int32_t* verdict) -> int32_t {
    if (piece->trace == nullptr || !keep(piece->trace)) *verdict = 0;
    return 0;
  }));
  return 0;
}

// The subtraction of all regions from the closed traces of *list (outer
// boundaries and islands); the list is unchanged on a failure.
int32_t SubtractRegions(TRACELISTNODE_t* regionList, TRACELISTNODE_t** list) {
  std::vector<AvoidRegion> regions;
  (void)TraceListForEach(regionList, [&](TRACELISTNODE_t* node) {
    if (node->trace == nullptr) return;
    AvoidRegion region{node->trace, {}, false, false, 0.0};
    TraceGetBox(node->trace, &region.box);
    if (!RepeatsARegion(region, regions)) regions.push_back(region);
  });
  if (regions.empty() || list == nullptr || *list == nullptr) return 0;
  std::vector<TRACE_t*> material;
  (void)TraceListForEach(*list, [&](TRACELISTNODE_t* node) {
    if (node->trace != nullptr) material.push_back(node->trace);
  });
  ArrayPtr crossings;
  {
    ARRAY_t* made = nullptr;
    ERR_PASS(ArrayCreate(sizeof(TRACECROSS_t), 100, 100, &made));
    crossings.reset(made);
  }
  ERR_PASS(CollectMaterialCrossings(material, &regions, crossings.get()));
  ERR_PASS(CollectRegionCrossings(&regions, crossings.get()));
  std::unordered_map<const TRACE_t*, int32_t> hits;
  const auto* records = static_cast<const TRACECROSS_t*>(crossings->data);
  for (int32_t k = 0; k < crossings->count; ++k) {
    ++hits[records[k].hitA.trace];
    ++hits[records[k].hitB.trace];
  }
  BOX_t allRegions{};
  BoxInitEmpty(&allRegions);
  for (const AvoidRegion& region : regions) BoxUnion(&allRegions, &region.box, &allRegions);

  // The region pieces, located in the material as it was.
  TraceListPtr regionPieces;
  {
    MaterialLocator located(*list);
    ERR_PASS(located.Prepare());
    for (size_t i = 0; i < regions.size(); ++i) {
      TraceListPtr pieces;
      if (hits.count(regions[i].trace) != 0) {
        ERR_PASS(CutAtCrossings(crossings.get(), regions[i].trace, &pieces));
      } else {
        TracePtr copy;
        ERR_PASS(TraceCopy(regions[i].trace, OwnedOut(copy)));
        ERR_PASS(OwnedTraceListAppend(&copy, &pieces));
      }
      int32_t status = 0;
      ERR_PASS(KeepPiecesWhere(&pieces, [&](const TRACE_t* piece) {
        int32_t where = 0;
        if (status == 0) status = located.Locate(piece, &where);
        return status == 0 && where != 0 && OutsideOtherRegions(piece, i, regions);
      }));
      ERR_PASS(status);
      OwnedTraceListConcat(&pieces, &regionPieces);
    }
  }

  // What stays of each material node: the node itself, or its pieces.
  std::vector<TraceListPtr> materialPieces;
  std::vector<char> keepWhole;
  ERR_PASS(TraceListForEach(*list, [&](TRACELISTNODE_t* node) -> int32_t {
    TraceListPtr pieces;
    bool whole = false;
    if (node->trace != nullptr) {
      BOX_t box{};
      TraceGetBox(node->trace, &box);
      if (!BoxesMeet(box, allRegions)) {
        whole = true;
      } else if (hits.count(node->trace) == 0) {
        whole = OutsideEveryRegion(node->trace, regions);
      } else {
        ERR_PASS(CutAtCrossings(crossings.get(), node->trace, &pieces));
        ERR_PASS(KeepPiecesWhere(&pieces, [&](const TRACE_t* piece) { return OutsideEveryRegion(piece, regions); }));
      }
    }
    keepWhole.push_back(whole ? 1 : 0);
    materialPieces.push_back(std::move(pieces));
    return 0;
  }));

  TRACELISTNODE_t* renewed = nullptr;
  for (size_t k = 0; k < materialPieces.size(); ++k) {
    TRACELISTNODE_t* node = nullptr;
    BsListPopFirst(list, &node);
    if (keepWhole[k] != 0) {
      BsListAppend(node, &renewed);
    } else {
      TraceListFree(&node);
      BsListConcat(materialPieces[k].release(), &renewed);
    }
  }
  TraceListPtr result(renewed);
  OwnedTraceListConcat(&regionPieces, &result);
  if (result != nullptr) {
    ERR_PASS(TraceListChainOpenTol(kJoinGap, OwnedOut(result)));
    ERR_PASS(TraceListCloseGaps(kJoinGap, result.get()));
  }
  *list = result.release();
  return 0;
}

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
  if (regionMode == TAAVOID_MODE_REGIONS) {
    ERR_PASS(SubtractRegions(regions->get(), OwnedOut(*closed)));
    return 0;
  }
  ERR_PASS(TraceListForEach(regions->get(), [&](TRACELISTNODE_t* region) -> int32_t {
    if (*closed == nullptr) return 0;
    ERR_PASS(TaAvoidTrimByRegion(region, OwnedOut(*closed)));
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
  SharedTraceList single(region->trace);
  ERR_PASS(single.Status());
  ERR_PASS(SubtractRegions(single.get(), list));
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
