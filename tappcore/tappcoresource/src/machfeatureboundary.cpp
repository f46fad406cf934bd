/*
 * Keeps a feature's outline as an ordered list of owned pieces, reads and writes it, and turns it
 * into joined traces. The outline calls copy the pieces' traces into a temporary list, join that
 * list and hand the result to the caller, so the stored pieces stay untouched; ChainPieces instead
 * reorders and reverses the stored pieces themselves. Marked outlines are joined by the
 * nearest-ends walk, unmarked ones and part traces by the trace graph functions. Which pieces
 * count as part is asked of the derived class through GetEdgeClass.
 */
#include "machfeatureboundary.h"

#include <algorithm>
#include <cmath>
#include <new>

#include "archive.h"
#include "error.h"
#include "tolerance.h"
#include "traceclean.h"
#include "tracearchive.h"
#include "tracegraphjoin.h"
#include "tracejoin.h"
#include "tracemeasure.h"
#include "tracetransform.h"
#include "vec3.h"

namespace {

// Handed to both the trace writer and the trace reader, so a change here also changes what
// BoundaryPieceRead expects of stored records.
constexpr TraceArchiveVersion kTraceArchiveVersion = 8.0;
constexpr int32_t kPieceVersion = 1;
constexpr int32_t kClassVersion = 1;
// The least bytes of one piece record: version, kind and hasTrace.
constexpr int64_t kPieceRecordBytes = 3 * 4;

bool HasVertices(const TRACE_t* trace) { return trace != nullptr && trace->first != nullptr; }

// The vertices form a ring, so the node before the first is the last one. The trace must have
// vertices; callers check HasVertices first.
TRACEVERTEX_t* LastVertex(const TRACE_t* trace) { return TraceNodeVertex(BsListPrev(trace->first)); }

POINT3_t StartOf(const TRACE_t* trace) { return TraceVertexPoint(TraceNodeVertex(trace->first)); }
POINT3_t EndOf(const TRACE_t* trace) { return TraceVertexPoint(LastVertex(trace)); }

// A straight part piece gains a vertex at the middle of its first and last
// points, put into the line that holds that middle (a copy of the line's end
// record, moved), so that the trace still runs one way.
int32_t InsertMidpoint(TRACE_t* trace, const POINT3_t& first, const POINT3_t& last) {
  const POINT3_t middle = MathScale(MathAdd(first, last), 0.5);
  const POINT3_t direction = MathSub(last, first);
  // Positions are compared as projections on the direction, without dividing by its length. For
  // first (0,0) and last (10,0) the middle is (5,0) and half is 50; a vertex at x = 6 projects to
  // 60, so the middle goes in before it.
  const double half = MathDot(MathSub(middle, first), direction);
  RINGNODE_t* node = trace->first;
  RINGNODE_t* const end = static_cast<RINGNODE_t*>(BsListPrev(trace->first));
  // With a single vertex the first node is also the end, so the loop does not run and nothing is
  // inserted.
  while (node != end) {
    RINGNODE_t* const next = BsListNext(node);
    // The test for the end node makes sure the middle is inserted even if rounding keeps the last
    // projection just below half.
    if (MathDot(MathSub(TraceVertexPoint(TraceNodeVertex(next)), first), direction) >= half || next == end) {
      TRACEVERTEX_t inserted = *TraceNodeVertex(next);
      TraceVertexSetPoint(&inserted, middle);
      ERR_PASS(RingInsertAfter(node, trace, &inserted));
      return 0;
    }
    node = next;
  }
  return 0;
}

// Replaces the node's trace by the join of the two traces by the pairing of
// TraceNearestEnds (0 end-start, 1 end-end, 2 start-start, 3 start-end);
// the candidate's trace is consumed either way.
int32_t JoinAtPairing(int32_t pairing, TRACELISTNODE_t* current, TRACELISTNODE_t* candidate) {
  // TraceAppendAtJoint adds its first trace to the end of its second. Pairings 0 and 1 therefore
  // grow the current trace, while 2 and 3 grow the candidate's. Pairings 1 and 2 join like ends,
  // so the candidate is reversed first to keep one running direction.
  switch (pairing) {
    case 0:
      ERR_PASS(TraceAppendAtJoint(&candidate->trace, &current->trace));
      return 0;
    case 1:
      RingReverse(candidate->trace);
      ERR_PASS(TraceAppendAtJoint(&candidate->trace, &current->trace));
      return 0;
    case 2:
      RingReverse(candidate->trace);
      ERR_PASS(TraceAppendAtJoint(&current->trace, &candidate->trace));
      break;
    default:
      ERR_PASS(TraceAppendAtJoint(&current->trace, &candidate->trace));
      break;
  }
  // For pairings 2 and 3 the joined trace sits in the candidate node. It moves to the current node
  // and the candidate's pointer is cleared, because the caller frees the candidate node with
  // whatever trace it still holds.
  current->trace = candidate->trace;
  candidate->trace = nullptr;
  return 0;
}

// A trace of the joining walk with its ends; open when it has vertices and
// its ends lie more than 1e-6 apart.
struct WalkEntry {
  TRACELISTNODE_t* node;
  POINT3_t start;
  POINT3_t end;
  bool open;
};

WalkEntry WalkEntryOf(TRACELISTNODE_t* node) {
  WalkEntry entry{node, {}, {}, false};
  // A trace without vertices keeps open false and zero ends, so the walk passes it by just like a
  // closed one.
  if (HasVertices(node->trace)) {
    entry.start = StartOf(node->trace);
    entry.end = EndOf(node->trace);
    entry.open = MathDistance(entry.start, entry.end) > EPS_LENGTH_POINT;
  }
  return entry;
}

// Ends farther apart than 1e5 are never paired.
constexpr double kFarthestPairSquared = 1e10;

// The nearest pair of ends of a and b: 0 end of a to start of b, 1 end to
// end, 2 start to start, 3 start of a to end of b (the first of equals); -1
// when none is nearer than 1e5. *squared gets its squared distance.
int32_t NearestEnds(const WalkEntry& a, const WalkEntry& b, double* squared) {
  // Squared distances are enough for finding the nearest pair; the caller takes one root when it
  // compares with the tolerance.
  const auto distance = [](const POINT3_t& p, const POINT3_t& q) {
    const POINT3_t d = MathSub(q, p);
    return MathDot(d, d);
  };
  const double pairs[4] = {distance(a.end, b.start), distance(a.end, b.end), distance(a.start, b.start),
                           distance(a.start, b.end)};
  int32_t pairing = -1;
  *squared = kFarthestPairSquared;
  for (int32_t i = 0; i < 4; ++i) {
    // The strict comparison keeps the lower pairing on a tie and also rejects a distance that is
    // not a number.
    if (pairs[i] < *squared) {
      *squared = pairs[i];
      pairing = i;
    }
  }
  return pairing;
}

// Takes the node out of the list and frees it with what trace it still holds.
void DropNode(TRACELISTNODE_t* node, TRACELISTNODE_t** list) {
  (void)BsListRemove(node, list);  // the node is in the list
  TraceListFree(&node);
}

}  // namespace

// ---- Pieces ------------------------------------------------------------------------

int32_t BoundaryPieceCreate(TRACE_t* trace, int32_t kind, BOUNDARYPIECE_t** out) {
  // On failure the trace is not freed and still belongs to the caller, as the one-piece
  // constructor relies on.
  if (out == nullptr) ERR_RETURN(ERR_BAD_ARGUMENT);
  auto* made = new (std::nothrow) BOUNDARYPIECE_t{trace, kind};
  if (made == nullptr) ERR_RETURN(ERR_OUT_OF_MEMORY);
  *out = made;
  return 0;
}

void BoundaryPieceFree(BOUNDARYPIECE_t** piece) {
  if (piece == nullptr || *piece == nullptr) return;
  RingFree(&(*piece)->trace);
  delete *piece;
  *piece = nullptr;
}

int32_t BoundaryPieceGetStart(const BOUNDARYPIECE_t* piece, POINT3_t* point) {
  if (piece == nullptr || !HasVertices(piece->trace)) ERR_RETURN(ERR_NULL_OBJECT);
  ERR_PASS(TraceGetEnds(0, piece->trace, point, nullptr));
  return 0;
}

int32_t BoundaryPieceGetEnd(const BOUNDARYPIECE_t* piece, POINT3_t* point) {
  if (piece == nullptr || !HasVertices(piece->trace)) ERR_RETURN(ERR_NULL_OBJECT);
  // The first argument picks the end: 0 is the start point, 1 the end point. Either way the result
  // arrives through the third argument.
  ERR_PASS(TraceGetEnds(1, piece->trace, point, nullptr));
  return 0;
}

bool BoundaryPieceIsClosed(const BOUNDARYPIECE_t* piece) {
  return piece != nullptr && TraceIsClosed(piece->trace) != 0;
}

void BoundaryPieceTranslate(BOUNDARYPIECE_t* piece, const POINT3_t* vector) {
  if (piece != nullptr && vector != nullptr) TraceTranslate(piece->trace, vector);
}

void BoundaryPieceReverse(BOUNDARYPIECE_t* piece) {
  if (piece != nullptr && piece->trace != nullptr) RingReverse(piece->trace);
}

int32_t BoundaryPieceWrite(const BOUNDARYPIECE_t* piece, FILE* file) {
  if (piece == nullptr || !ArchiveStreamUsable(file)) ERR_RETURN(ERR_BAD_ARGUMENT);
  // A trace that exists but has no vertices is stored as no trace. Such a piece of kind 4 is
  // written as 1, 4, 0, which is the 12 bytes that kPieceRecordBytes counts.
  const bool hasTrace = RingCount(piece->trace) > 0;
  ERR_PASS(ArchiveWriteInt32s({kPieceVersion, piece->kind, hasTrace ? 1 : 0}, file));
  if (hasTrace) ERR_PASS(TraceArchiveWriteTrace(kTraceArchiveVersion, file, piece->trace));
  return 0;
}

int32_t BoundaryPieceRead(BOUNDARYPIECE_t* piece, FILE* file) {
  if (piece == nullptr || !ArchiveStreamUsable(file)) ERR_RETURN(ERR_BAD_ARGUMENT);
  int32_t version = 0;
  ERR_PASS(ArchiveReadInt32(&version, file));
  if (version != kPieceVersion) ERR_RETURN(ERR_FAILED);
  int32_t hasTrace = 0;
  ERR_PASS(ArchiveReadInt32s({&piece->kind, &hasTrace}, file));
  if (hasTrace == 0) return 0;
  // The new trace is read into a local first, so the old one is freed only once the reading has
  // succeeded.
  TRACE_t* read = nullptr;
  ERR_PASS(TraceArchiveReadTrace(kTraceArchiveVersion, file, &read));
  RingFree(&piece->trace);
  piece->trace = read;
  return 0;
}

// ---- Joining -----------------------------------------------------------------------

int32_t BoundaryJoinByNearestEnds(TRACELISTNODE_t** list, double tol) {
  if (list == nullptr) ERR_RETURN(ERR_BAD_ARGUMENT);
  if (TraceListCount(*list) < 2) return 0;
  // The walk keeps the list's order in an array with the ends of every trace,
  // measured once (only the current trace's change); the pairing is that of
  // TraceNearestEnds. BM_BoundaryOutlineMarked: 0.14 s with the ends measured
  // again for every pair, 0.02 s so.
  std::vector<WalkEntry> walk;
  TraceListForEach(*list, [&](TRACELISTNODE_t* node) { walk.push_back(WalkEntryOf(node)); });
  // Gives the next entry whose node is still in the list, or walk.size() when there is none.
  const auto nextAlive = [&](size_t from) {
    size_t at = from + 1;
    while (at < walk.size() && walk[at].node == nullptr) ++at;
    return at;
  };
  size_t alive = walk.size();
  size_t current = 0;
  // Every pass either moves on to a later entry or removes one trace, so the walk ends.
  while (alive >= 2 && nextAlive(current) < walk.size()) {
    if (!walk[current].open) {
      current = nextAlive(current);
      continue;
    }
    size_t best = walk.size();
    int32_t bestPairing = 0;
    double bestSquared = 0.0;
    for (size_t candidate = nextAlive(current); candidate < walk.size(); candidate = nextAlive(candidate)) {
      if (!walk[candidate].open) continue;
      double squared = 0.0;
      const int32_t pairing = NearestEnds(walk[current], walk[candidate], &squared);
      // The first candidate is taken whatever its distance; later ones must be strictly nearer, so
      // the earlier in list order wins a tie.
      if (pairing >= 0 && (best == walk.size() || squared < bestSquared)) {
        best = candidate;
        bestPairing = pairing;
        bestSquared = squared;
      }
    }
    // The gap must be strictly below tol: with tol 0.01 a gap of 0.01 stays open. Written as a
    // negation, the test also refuses to join when tol is not a number.
    if (best == walk.size() || !(std::sqrt(bestSquared) < tol)) {
      current = nextAlive(current);
      continue;
    }
    ERR_PASS(JoinAtPairing(bestPairing, walk[current].node, walk[best].node));
    DropNode(walk[best].node, list);
    // The entry stays in the array as an empty slot, so the indices of the others remain valid and
    // nextAlive skips it.
    walk[best].node = nullptr;
    --alive;
    // The joined trace has new ends and may even have closed, in which case the next pass moves
    // past it.
    walk[current] = WalkEntryOf(walk[current].node);
    // A joint at the current trace's end lets the same entry go on growing. One at its start sends
    // the walk back to the beginning, so that earlier traces are tried again against the changed
    // ends.
    if (bestPairing >= 2) {
      current = 0;
      while (walk[current].node == nullptr) ++current;
    }
  }
  return 0;
}

// ---- The boundary ------------------------------------------------------------------

C2DMachFeatureBoundary::C2DMachFeatureBoundary()
    : tolerance(BOUNDARY_DEFAULT_TOLERANCE), auxValue(BOUNDARY_DEFAULT_AUX_VALUE) {}

C2DMachFeatureBoundary::C2DMachFeatureBoundary(double tolerance, double auxValue)
    : tolerance(tolerance), auxValue(auxValue) {}

C2DMachFeatureBoundary::C2DMachFeatureBoundary(double tolerance, double auxValue, TRACE_t* trace, int32_t kind)
    : tolerance(tolerance), auxValue(auxValue) {
  BOUNDARYPIECE_t* piece = nullptr;
  if (BoundaryPieceCreate(trace, kind, &piece) < 0) {
    RingFree(&trace);  // taken over: a piece that cannot be made drops it
    return;
  }
  pieces.push_back(piece);
}

C2DMachFeatureBoundary::~C2DMachFeatureBoundary() {
  // The loop variable is a copy, so only that copy is cleared; the pointers in the vector dangle
  // until the vector itself goes.
  for (BOUNDARYPIECE_t* piece : pieces) BoundaryPieceFree(&piece);
}

int32_t C2DMachFeatureBoundary::Write(FILE* file) {
  if (!ArchiveStreamUsable(file)) ERR_RETURN(ERR_BAD_ARGUMENT);
  ERR_PASS(ArchiveWriteInt32s({kBaseVersion, static_cast<int32_t>(pieces.size())}, file));
  for (const BOUNDARYPIECE_t* piece : pieces) ERR_PASS(BoundaryPieceWrite(piece, file));
  ERR_PASS(ArchiveWriteDoubles({tolerance, auxValue}, file));
  return 0;
}

int32_t C2DMachFeatureBoundary::Read(FILE* file) {
  if (!ArchiveStreamUsable(file)) ERR_RETURN(ERR_BAD_ARGUMENT);
  int32_t version = 0;
  ERR_PASS(ArchiveReadInt32(&version, file));
  // Older layouts are accepted here, while Write produces just the newest. Raising kBaseVersion
  // also means revisiting the version tests below, which name their numbers.
  if (version < 1 || version > kBaseVersion) ERR_RETURN(ERR_FAILED);
  int32_t count = 0;
  ERR_PASS(ArchiveReadInt32(&count, file));
  // Checked before the loop, so that a damaged count is refused instead of driving the reading:
  // 1000 pieces need at least 12000 bytes.
  ERR_PASS(ArchiveCheckCount(file, count, kPieceRecordBytes));
  for (int32_t i = 0; i < count; ++i) {
    BOUNDARYPIECE_t* piece = nullptr;
    ERR_PASS(BoundaryPieceCreate(nullptr, BOUNDARYPIECE_DEFAULT_KIND, &piece));
    // The status is kept rather than passed on at once, because the piece is not yet in the list
    // and has to be freed here on failure.
    const int32_t status = BoundaryPieceRead(piece, file);
    if (status < 0) {
      BoundaryPieceFree(&piece);
      ERR_RETURN(status);
    }
    pieces.push_back(piece);
  }
  // A version 1 record ends with its pieces; version 2 adds the tolerance and version 3 the
  // auxValue. What a record lacks is not read, or the bytes of the next record would be consumed.
  if (version == 1) {
    ResetTolerance();
    return 0;
  }
  ERR_PASS(ArchiveReadDouble(&tolerance, file));
  if (version == 3) ERR_PASS(ArchiveReadDouble(&auxValue, file));
  return 0;
}

int32_t C2DMachFeatureBoundary::WriteClassRecord(FILE* file) {
  if (!ArchiveStreamUsable(file)) ERR_RETURN(ERR_BAD_ARGUMENT);
  ERR_PASS(ArchiveWriteInt32(kClassVersion, file));
  // The qualified name bypasses virtual dispatch. A plain Write would reach the derived override,
  // which calls this method again without end. ReadClassRecord does the same for Read.
  ERR_PASS(C2DMachFeatureBoundary::Write(file));
  return 0;
}

int32_t C2DMachFeatureBoundary::ReadClassRecord(FILE* file) {
  if (!ArchiveStreamUsable(file)) ERR_RETURN(ERR_BAD_ARGUMENT);
  int32_t version = 0;
  ERR_PASS(ArchiveReadInt32(&version, file));
  if (version != kClassVersion) ERR_RETURN(ERR_FAILED);
  ERR_PASS(C2DMachFeatureBoundary::Read(file));
  return 0;
}

int32_t C2DMachFeatureBoundary::AddPiece(BOUNDARYPIECE_t* piece) {
  if (piece == nullptr) ERR_RETURN(ERR_BAD_ARGUMENT);
  // The destructor frees every entry, so a piece must be added to just one boundary and only once.
  pieces.push_back(piece);
  return 0;
}

void C2DMachFeatureBoundary::ResetTolerance() { tolerance = BOUNDARY_DEFAULT_TOLERANCE; }

bool C2DMachFeatureBoundary::HasClosedPiece() const {
  return std::any_of(pieces.begin(), pieces.end(), BoundaryPieceIsClosed);
}

bool C2DMachFeatureBoundary::HasPartPiece() const {
  // The derived rule decides: kind 1 is a part piece in a pocket or slot but a stock piece on a
  // planar face.
  return std::any_of(pieces.begin(), pieces.end(),
                     [&](const BOUNDARYPIECE_t* piece) { return GetEdgeClass(piece) == BOUNDARY_EDGE_PART; });
}

bool C2DMachFeatureBoundary::AnyPieceOfKind(bool (*test)(int32_t kind)) const {
  // Reads the kind without a null check, so the list must not hold null pieces; AddPiece refuses
  // them.
  return std::any_of(pieces.begin(), pieces.end(), [&](const BOUNDARYPIECE_t* piece) { return test(piece->kind); });
}

bool C2DMachFeatureBoundary::HasKind2Pieces() const {
  // Looks at the raw kind and not at the edge class, so the answer does not depend on the derived
  // class.
  return AnyPieceOfKind([](int32_t kind) { return kind == 2; });
}

void C2DMachFeatureBoundary::Translate(const POINT3_t* vector) {
  for (BOUNDARYPIECE_t* piece : pieces) BoundaryPieceTranslate(piece, vector);
}

int32_t C2DMachFeatureBoundary::GetOutline(const FRAME_t* frame, TRACE_t** trace, bool markClasses) const {
  if (trace == nullptr) ERR_RETURN(ERR_BAD_ARGUMENT);
  TracePtr outline;
  // A closed piece implies a list that is not empty, so taking the front piece below is valid.
  if (HasClosedPiece()) {
    // Kept as it has always been: the first piece stands for the boundary,
    // whichever piece is the closed one.
    const BOUNDARYPIECE_t* first = pieces.front();
    ERR_PASS(TraceCopy(first->trace, OwnedOut(outline)));
    if (markClasses) TraceSetVertexFlags(GetEdgeClass(first), outline.get());
  } else {
    TraceListPtr list;
    for (const BOUNDARYPIECE_t* piece : pieces) {
      // A piece without vertices has nothing to give the outline.
      if (!HasVertices(piece->trace)) continue;
      TracePtr copy;
      ERR_PASS(TraceCopy(piece->trace, OwnedOut(copy)));
      if (markClasses) {
        const int32_t edgeClass = GetEdgeClass(piece);
        POINT3_t first{};
        POINT3_t last{};
        // The midpoint goes in before the flags are set, so the new vertex is marked along with
        // the others.
        if (edgeClass == BOUNDARY_EDGE_PART && TraceIsStraight(copy.get(), tolerance, &first, &last) == 1) {
          ERR_PASS(InsertMidpoint(copy.get(), first, last));
        }
        TraceSetVertexFlags(edgeClass, copy.get());
      }
      // The copy is released only after the append has succeeded; until then its owner frees it on
      // an early return.
      ERR_PASS(TraceListAppendTrace(copy.get(), OwnedOut(list)));
      (void)copy.release();  // the list holds it now
    }
    // The list is still null when no piece had vertices, an empty boundary included.
    if (list == nullptr) ERR_RETURN(ERR_BAD_ARGUMENT);
    if (markClasses) {
      // This join runs after the flags are set, since it marks joints between part and stock
      // vertices.
      ERR_PASS(BoundaryJoinByNearestEnds(OwnedOut(list), tolerance));
    } else {
      ERR_PASS(TraceGraphJoinChains(tolerance, OwnedOut(list)));
      ERR_PASS(TraceListChainOpenTol(tolerance, OwnedOut(list)));
    }
    if (TraceListCount(list.get()) != 1) ERR_RETURN(ERR_FAILED);
    ERR_PASS(TraceListRemoveZeroSegments(OwnedOut(list)));
    // A trace of no length is gone now: no outline either.
    if (TraceListCount(list.get()) != 1) ERR_RETURN(ERR_FAILED);
    // The trace moves out of its node, and clearing the node's pointer keeps the list from freeing
    // it on return.
    outline.reset(list->trace);
    list->trace = nullptr;
    // The snapping distance never falls below EPS_LENGTH_POINT, even when the boundary's own
    // tolerance is finer.
    TraceSnapClosed(std::max(tolerance, EPS_LENGTH_POINT), outline.get());
  }
  if (frame != nullptr) TraceTransform(0, frame, outline.get());
  *trace = outline.release();
  return 0;
}

int32_t C2DMachFeatureBoundary::GetPartTraces(const FRAME_t* frame, TRACELISTNODE_t** list) const {
  if (list == nullptr) ERR_RETURN(ERR_BAD_ARGUMENT);
  TraceListPtr parts;
  for (const BOUNDARYPIECE_t* piece : pieces) {
    if (GetEdgeClass(piece) != BOUNDARY_EDGE_PART || !HasVertices(piece->trace)) continue;
    TracePtr copy;
    ERR_PASS(TraceCopy(piece->trace, OwnedOut(copy)));
    ERR_PASS(TraceListAppendTrace(copy.get(), OwnedOut(parts)));
    (void)copy.release();  // the list holds it now
  }
  // Without part pieces the call still succeeds and hands back a null list.
  if (parts != nullptr) {
    ERR_PASS(TraceGraphJoinChains(tolerance, OwnedOut(parts)));
    ERR_PASS(TraceListChainOpenTol(tolerance, OwnedOut(parts)));
    if (frame != nullptr) TraceListTransform(0, frame, parts.get());
  }
  *list = parts.release();
  return 0;
}

int32_t C2DMachFeatureBoundary::ChainPieces(double tol) {
  if (pieces.size() < 2) return 0;
  struct Link {
    BOUNDARYPIECE_t* piece;
    POINT3_t start;
    POINT3_t end;
    bool reverse;
  };
  // Ends are measured once; the pieces change only when the whole chain is
  // found, so a failure leaves them as they were.
  std::vector<Link> open;
  open.reserve(pieces.size());
  for (BOUNDARYPIECE_t* piece : pieces) {
    Link link{piece, {}, {}, false};
    // A piece without vertices ends the call here, before anything has been changed.
    ERR_PASS(BoundaryPieceGetStart(piece, &link.start));
    ERR_PASS(BoundaryPieceGetEnd(piece, &link.end));
    open.push_back(link);
  }
  std::vector<Link> front;  // put in front, nearest the chain first
  // The first piece seeds the chain and is never reversed, so it sets the direction of the whole.
  std::vector<Link> back{open.front()};
  open.erase(open.begin());
  POINT3_t chainStart = back.front().start;
  POINT3_t chainEnd = back.front().end;
  const auto near = [tol](const POINT3_t& a, const POINT3_t& b) { return MathDistance(a, b) < tol; };
  while (!open.empty()) {
    bool found = false;
    for (auto it = open.begin(); it != open.end() && !found; ++it) {
      Link link = *it;
      found = true;
      // The chain's end is tried before its start. With A 0 to 1, B 2 to 1 and C 0 to -1, B is
      // reversed onto the end and C reversed onto the start, giving C, A, B running from -1 to 2.
      if (near(chainEnd, link.start)) {
        chainEnd = link.end;
        back.push_back(link);
      } else if (near(chainEnd, link.end)) {
        link.reverse = true;
        chainEnd = link.start;
        back.push_back(link);
      } else if (near(chainStart, link.end)) {
        chainStart = link.start;
        front.push_back(link);
      } else if (near(chainStart, link.start)) {
        link.reverse = true;
        chainStart = link.end;
        front.push_back(link);
      } else {
        found = false;
      }
      if (found) open.erase(it);
    }
    // A full pass without a fit means that no remaining piece touches either end of the chain.
    if (!found) ERR_RETURN(ERR_FAILED);
  }
  BoundaryPieceList chained;
  chained.reserve(pieces.size());
  // The front pieces were collected outwards from the chain, so they are taken backwards: C added
  // first and D second come out as D, C.
  for (auto it = front.rbegin(); it != front.rend(); ++it) chained.push_back(it->piece);
  for (const Link& link : back) chained.push_back(link.piece);
  for (const std::vector<Link>* side : {&front, &back}) {
    for (const Link& link : *side) {
      if (link.reverse) BoundaryPieceReverse(link.piece);
    }
  }
  // Both vectors hold the same pointers in different order, so dropping the old order frees no
  // piece.
  pieces.swap(chained);
  return 0;
}
