/*
 * Cuts a mesh by a plane into traces, and copies a mesh into new meshes on either side of a plane
 * or one per connected piece. A section classes the vertices against the plane, lists the
 * triangles at crossing and in-plane edges, walks from each across shared edges, then joins and
 * filters the traces. Walks and floods follow the neighbour links of the edges, so the topology
 * must be built first, and they record progress in the visited flags inside the mesh, so two of
 * them cannot share one mesh at a time. The splits copy corner coordinates and build topology
 * anew, so their results share no records with the source.
 */
#include "meshsection.h"

#include <cfloat>
#include <cmath>
#include <vector>

#include "bslist.h"
#include "error.h"
#include "meshorient.h"
#include "meshtopology.h"
#include "pln.h"
#include "tracebuild.h"
#include "traceclean.h"
#include "tracegraphjoin.h"
#include "tracejoin.h"
#include "tracemeasure.h"
#include "tri.h"

namespace {

// Segments of the section by segments shorter than this are refused, and
// they chain within it (a length).
constexpr double kSegmentMinimum = 1e-6;
// Section traces this short are dropped (a length).
constexpr double kTraceMinimum = 1e-6;
// The nearest mode keeps traces longer than this many tolerances, and takes
// ends within kNearestReach tolerances.
constexpr double kShortFactor = 10.0;
// With a tolerance of 0.01, traces of up to 0.1 count as short and the reach is 0.03.
constexpr double kNearestReach = 3.0;
constexpr int32_t kSplitCapacity = 1000;

using Traces = std::vector<TracePtr>;

// A cut of one triangle: A on edge ea, B on edge eb.
struct Cut {
  // Both ends are read only when count is at least 2; a lower count means the plane gives no
  // segment in this triangle.
  POINT3_t a, b;
  MESHEDGE_t* ea = nullptr;
  MESHEDGE_t* eb = nullptr;
  int32_t count = 0;
};

int32_t CutTriangle(const MESHTRI_t* triangle, const POINT3_t& point, const POINT3_t& normal, Cut* cut) {
  ERR_PASS(TriIntersectPlane(triangle, &point, &normal, &cut->a, &cut->ea, &cut->b, &cut->eb, &cut->count));
  return 0;
}

// Null means that the mesh ends at this edge. The triangle itself comes back for an edge that does
// not know it; since the walk has already marked that triangle, this reads as a dead end and not
// as a step.
MESHTRI_t* Across(const MESHEDGE_t* edge, const MESHTRI_t* triangle) {
  if (edge == nullptr) return nullptr;
  if (edge->triA == triangle) return edge->triB;
  if (edge->triB == triangle) return edge->triA;
  return const_cast<MESHTRI_t*>(triangle);  // on neither side: the walk stops there
}

void ClearVisits(MESH_t* mesh) {
  for (int32_t k = 0; k < mesh->triangleCount; ++k) MeshClearVisited(&mesh->triangles[k].flags);
  for (int32_t k = 0; k < mesh->edgeCount; ++k) MeshClearVisited(&mesh->edges[k].flags);
}

void ClassifyVertices(MESH_t* mesh, const POINT3_t& point, const POINT3_t& normal, bool keepAbove) {
  for (int32_t k = 0; k < mesh->vertexCount; ++k) {
    MESHVERTEX_t& vertex = mesh->vertices[k];
    if (!MeshIsLive(vertex.flags)) continue;
    // With keepAbove the classes add up over several calls: a vertex found above one plane stays
    // above even when it lies below the next.
    if (keepAbove && (vertex.flags & MESH_VERTEX_ABOVE) != 0) continue;
    // The dot product is a true distance only for a normal of length 1; a longer normal narrows
    // the on-plane band in the same ratio.
    const double s = MathDot(MathSub(MeshVertexPosition(&vertex), point), normal);
    // Both bits go first, so a vertex within the band ends up with neither, which is what OnPlane
    // tests for.
    vertex.flags &= ~uint32_t{MESH_VERTEX_ABOVE | MESH_VERTEX_BELOW};
    if (s > MESH_SECTION_ON_PLANE) vertex.flags |= MESH_VERTEX_ABOVE;
    if (s < -MESH_SECTION_ON_PLANE) vertex.flags |= MESH_VERTEX_BELOW;
  }
}

bool OnPlane(const MESHVERTEX_t* v) { return (v->flags & (MESH_VERTEX_ABOVE | MESH_VERTEX_BELOW)) == 0; }
bool Above(const MESHVERTEX_t* v) { return (v->flags & MESH_VERTEX_ABOVE) != 0; }
bool Below(const MESHVERTEX_t* v) { return (v->flags & MESH_VERTEX_BELOW) != 0; }

// Marks the triangle as it is accepted, so a triangle reached through several of its edges is
// listed once.
bool Enlist(MESHTRI_t* triangle) {
  if (triangle == nullptr || MeshIsVisited(triangle->flags) || !MeshIsLive(triangle->flags)) return false;
  MeshSetVisited(&triangle->flags);
  return true;
}

// The triangles of the crossing edges. The second triangle of an in-plane
// edge is only marked when the first is there: both would give the same
// segment.
std::vector<MESHTRI_t*> CrossingTriangles(MESH_t* mesh) {
  std::vector<MESHTRI_t*> work;
  for (int32_t k = 0; k < mesh->edgeCount; ++k) {
    MESHEDGE_t& edge = mesh->edges[k];
    if (!MeshIsLive(edge.flags) || edge.vertA == nullptr || edge.vertB == nullptr) continue;
    const bool inPlane = OnPlane(edge.vertA) && OnPlane(edge.vertB);
    const bool crosses = (Above(edge.vertA) && Below(edge.vertB)) || (Below(edge.vertA) && Above(edge.vertB));
    if (!inPlane && !crosses) continue;
    if (Enlist(edge.triA)) work.push_back(edge.triA);
    // Enlist must stand before the in-plane test: it marks triB even when the triangle is then
    // left off the list.
    if (Enlist(edge.triB) && (!inPlane || edge.triA == nullptr)) work.push_back(edge.triB);
  }
  // Only listed triangles lose their mark. One that was marked but not listed keeps it, so no walk
  // starts in it or enters it and the in-plane segment is not traced twice.
  for (MESHTRI_t* triangle : work) MeshClearVisited(&triangle->flags);
  return work;
}

// Follows the plane from one start triangle through its neighbours. One object serves many starts:
// Run sets the edges, triangles and last cut anew for each start that gives a segment, and Append
// keeps lastPoint_ in step with the end of the trace.
class SectionWalk {
 public:
  SectionWalk(const POINT3_t& point, const POINT3_t& normal) : point_(point), normal_(normal) {}

  // One walk from start into *trace (null when the start gives no segment).
  int32_t Run(MESHTRI_t* start, TracePtr* trace) {
    // Marked before the cut is tried, so a start without a segment is not entered by later walks
    // either.
    MeshSetVisited(&start->flags);
    Cut cut;
    ERR_PASS(CutTriangle(start, point_, normal_, &cut));
    if (cut.count < 2) return 0;
    ERR_PASS(Append(cut.a, trace));
    ERR_PASS(Append(cut.b, trace));
    // The trace begins on ea and grows from eb. The start edge is kept to recognise a closed loop
    // and to resume in the other direction.
    startEdge_ = cut.ea;
    exitEdge_ = cut.eb;
    start_ = start;
    current_ = start;
    last_ = cut;
    MESHTRI_t* across = Across(cut.ea, start);
    // back_ is the neighbour for the second half of the walk. It stays null when the mesh ends at
    // the start edge or an earlier walk has taken that neighbour; the first dead end then finishes
    // the trace as it is.
    back_ = across != start && across != nullptr && !MeshIsVisited(across->flags) ? across : nullptr;
    for (;;) {
      MESHTRI_t* next = Across(exitEdge_, current_);
      // Only unmarked triangles are entered and each step marks one, so the loop ends after at
      // most as many steps as there are triangles.
      if (next == nullptr || MeshIsVisited(next->flags)) {
        bool done = false;
        ERR_PASS(TurnOrClose(trace, &next, &done));
        if (done) break;
      }
      bool stop = false;
      ERR_PASS(Step(next, trace, &stop));
      if (stop) break;
    }
    // A closed three-point trace is a single segment there and back.
    if (TraceIsClosed(trace->get()) != 0 && RingCount(trace->get()) == 3) {
      (void)RingReleaseNode(static_cast<RINGNODE_t*>(trace->get()->first->prev), trace->get());
    }
    return 0;
  }

 private:
  int32_t Append(const POINT3_t& p, TracePtr* trace) {
    // The append works on a raw pointer that may change, as on the first point, when the trace is
    // still null. Ownership returns to the smart pointer before the status is checked, so a
    // failure leaks nothing.
    TRACE_t* raw = trace->release();
    const int32_t status = TraceAppendPoint(&p, &raw);
    trace->reset(raw);
    ERR_PASS(status);
    lastPoint_ = p;
    return 0;
  }

  // Enters next through the exit edge and appends its point on the other edge.
  int32_t Step(MESHTRI_t* next, TracePtr* trace, bool* stop) {
    MeshSetVisited(&next->flags);
    Cut cut;
    ERR_PASS(CutTriangle(next, point_, normal_, &cut));
    if (cut.count < 2) {
      *stop = true;
      return 0;
    }
    // The end on the entry edge is already the last point of the trace, so only the opposite end
    // is added, and its edge becomes the next exit. If neither end lies on the entry edge, no
    // point is added and the exit edge stays, so the next look across leads back to where the walk
    // came from.
    if (exitEdge_ == cut.ea) {
      ERR_PASS(Append(cut.b, trace));
      exitEdge_ = cut.eb;
    } else if (exitEdge_ == cut.eb) {
      ERR_PASS(Append(cut.a, trace));
      exitEdge_ = cut.ea;
    }
    current_ = next;
    last_ = cut;
    return 0;
  }

  // At a dead end: close the trace when it came round to its start, else
  // turn once and walk on from the start edge's other side. A walk still in
  // its start triangle has not come round, though that cut holds the start
  // edge: it turns (else a neighbour walked before cut the section short).
  int32_t TurnOrClose(TracePtr* trace, MESHTRI_t** next, bool* done) {
    *done = true;
    // Null here also after a turn, so a walk turns at most once and its second dead end finishes
    // it.
    if (back_ == nullptr) return 0;
    bool found = false;
    POINT3_t closing{};
    if (current_ == start_) {
      // not come round
    } else if (exitEdge_ == startEdge_) {
      // The walk left its last triangle through the start edge: a full loop, whose last point
      // should coincide with the first.
      closing = lastPoint_;
      found = true;
    } else if (exitEdge_ == last_.ea && last_.eb == startEdge_) {
      closing = last_.b;
      found = true;
    } else if (exitEdge_ == last_.eb && last_.ea == startEdge_) {
      closing = last_.a;
      found = true;
    }
    const POINT3_t first = TraceVertexPoint(TraceNodeVertex(trace->get()->first));
    // Matching edges are not enough; the points must also meet within the join distance. Otherwise
    // the walk goes on to try the turn.
    if (found && MathDistance(closing, first) < MESH_SECTION_JOIN) {
      ERR_PASS(TraceClose(trace->get()));
      return 0;
    }
    // The first half may have come through this neighbour already, and then nothing is left to
    // walk on that side.
    if (MeshIsVisited(back_->flags)) return 0;
    // Points are only ever added at the end, so the trace is reversed to bring its first point,
    // the one on the start edge, to the end. A trace 1-2-3 becomes 3-2-1 and grows on from 1.
    RingReverse(trace->get());
    lastPoint_ = TraceVertexPoint(TraceNodeVertex(static_cast<RINGNODE_t*>(trace->get()->first->prev)));
    exitEdge_ = startEdge_;
    *next = back_;
    back_ = nullptr;
    *done = false;
    return 0;
  }

  POINT3_t point_;
  POINT3_t normal_;
  MESHEDGE_t* startEdge_ = nullptr;
  MESHEDGE_t* exitEdge_ = nullptr;
  MESHTRI_t* start_ = nullptr;
  MESHTRI_t* current_ = nullptr;
  MESHTRI_t* back_ = nullptr;
  Cut last_;
  POINT3_t lastPoint_{};
};

// Moves the traces to the end of the list and empties the vector. On failure the trace in hand and
// those after it still belong to the vector, those before it to the list, so each has one owner.
int32_t ListOf(Traces* traces, TraceListPtr* list) {
  for (TracePtr& trace : *traces) {
    TRACELISTNODE_t* raw = list->release();
    const int32_t status = TraceListAppendTrace(trace.get(), &raw);
    list->reset(raw);
    ERR_PASS(status);
    (void)trace.release();  // the list holds it now
  }
  traces->clear();
  return 0;
}

Traces TracesOf(TraceListPtr* list) {
  Traces traces;
  TRACELISTNODE_t* head = list->get();
  if (head != nullptr) {
    TRACELISTNODE_t* node = head;
    do {
      traces.emplace_back(node->trace);
      // The pointer is cleared so that freeing the list below does not free the trace now owned by
      // the vector.
      node->trace = nullptr;
      node = BsListNext(node);
    } while (node != head);
  }
  list->reset();
  return traces;
}

// A trace that cannot be measured counts as length 0 and so falls under the minimum in Section.
double LengthOf(const TRACE_t* trace) {
  double length = 0.0;
  return TraceLength(trace, &length) < 0 ? 0.0 : length;
}

POINT3_t FirstPoint(const TRACE_t* trace) { return TraceVertexPoint(TraceNodeVertex(trace->first)); }
POINT3_t LastPoint(const TRACE_t* trace) {
  return TraceVertexPoint(TraceNodeVertex(static_cast<RINGNODE_t*>(trace->first->prev)));
}

// The one trace whose ends lie nearest the point (and the reference), when
// any lies within reach.
Traces NearestTrace(Traces traces, const POINT3_t& point, const POINT3_t* reference, double reach) {
  double best = DBL_MAX;
  size_t bestIndex = traces.size();
  for (size_t k = 0; k < traces.size(); ++k) {
    const POINT3_t s = FirstPoint(traces[k].get());
    const POINT3_t e = LastPoint(traces[k].get());
    const double ps = MathDistance(point, s);
    const double pe = MathDistance(point, e);
    bool qualifies = false;
    double score = DBL_MAX;
    if (reference != nullptr) {
      const double rs = MathDistance(*reference, s);
      const double re = MathDistance(*reference, e);
      // With a reference, one end must lie near the point and the other near the reference, in
      // either direction. With a reach of 0.03, ps = 0.02 and re = 0.01 qualify and score at most
      // 0.03; a trace with both ends near the point but far from the reference does not.
      qualifies = (ps <= reach && re <= reach) || (pe <= reach && rs <= reach);
      score = std::fmin(re + ps, rs + pe);
    } else {
      qualifies = ps <= reach || pe <= reach;
      score = std::fmin(ps, pe);
    }
    // The strict comparison keeps the earlier trace when two score the same.
    if (qualifies && score < best) {
      best = score;
      bestIndex = k;
    }
  }
  Traces kept;
  if (bestIndex < traces.size()) kept.push_back(std::move(traces[bestIndex]));
  return kept;
}

int32_t WalkAll(MESH_t* mesh, const POINT3_t& point, const POINT3_t& normal, Traces* traces) {
  const std::vector<MESHTRI_t*> work = CrossingTriangles(mesh);
  SectionWalk walk(point, normal);
  for (MESHTRI_t* start : work) {
    // An earlier walk has passed through this triangle, so its segment is already part of a trace.
    if (MeshIsVisited(start->flags)) continue;
    TracePtr trace;
    ERR_PASS(walk.Run(start, &trace));
    if (trace != nullptr) traces->push_back(std::move(trace));
  }
  return 0;
}

int32_t Section(const POINT3_t& point, const POINT3_t* reference, const POINT3_t& normal, MESH_t* mesh,
                double tolerance, bool nearest, bool keepAbove, TraceListPtr* result) {
  ClassifyVertices(mesh, point, normal, keepAbove);
  Traces traces;
  ERR_PASS(WalkAll(mesh, point, normal, &traces));
  // Read before ListOf empties the vector. A single trace has nothing to join with.
  const bool join = traces.size() >= 2;
  ERR_PASS(ListOf(&traces, result));
  if (join) {
    TRACELISTNODE_t* raw = result->release();
    int32_t status = TraceGraphJoinChains(MESH_SECTION_JOIN, &raw);
    if (status >= 0) status = TraceListChainOpenTol(MESH_SECTION_JOIN, &raw);
    // The joins may replace the head of the list, so whatever they leave is owned again before the
    // status is checked.
    result->reset(raw);
    ERR_PASS(status);
  }
  if (!nearest) {
    traces = TracesOf(result);
    Traces kept;
    for (TracePtr& trace : traces) {
      // An absolute floor that holds even when the tolerance is zero. It comes after the joining,
      // so tiny pieces can first become part of longer traces.
      if (LengthOf(trace.get()) >= kTraceMinimum) kept.push_back(std::move(trace));
    }
    ERR_PASS(ListOf(&kept, result));
  }
  if (result->get() != nullptr) {
    TRACELISTNODE_t* raw = result->release();
    // Applied in both modes, and before the nearest search, so a short scrap beside the point
    // cannot win over the real trace.
    const int32_t status = TraceListRemoveShort(kShortFactor * tolerance, &raw);
    result->reset(raw);
    ERR_PASS(status);
  }
  if (nearest) {
    traces = NearestTrace(TracesOf(result), point, reference, kNearestReach * tolerance);
    ERR_PASS(ListOf(&traces, result));
  }
  return 0;
}

}  // namespace

int32_t MeshSectionWithPlane(const POINT3_t* point, const POINT3_t* reference, const POINT3_t* normal, MESH_t* mesh,
                             double tolerance, int32_t nearest, int32_t keepAbove, TRACELISTNODE_t** list) {
  if (mesh == nullptr || point == nullptr || normal == nullptr || list == nullptr) ERR_RETURN(ERR_BAD_ARGUMENT);
  ClearVisits(mesh);
  TraceListPtr result;
  const int32_t status = Section(*point, reference, *normal, mesh, tolerance, nearest != 0, keepAbove != 0, &result);
  // Runs before the status check so that the marks are cleared after a failed section too.
  ClearVisits(mesh);
  ERR_PASS(status);
  // The caller's list is touched only here, after every step has succeeded.
  if (result != nullptr) ERR_PASS(BsListConcat(result.release(), list));
  return 0;
}

int32_t MeshSectionSegments(const POINT3_t* point, const POINT3_t* normal, MESH_t* mesh, const void* unused,
                            TRACELISTNODE_t** list) {
  (void)unused;  // kept for the callers' argument order
  if (mesh == nullptr || point == nullptr || normal == nullptr || list == nullptr) ERR_RETURN(ERR_BAD_ARGUMENT);
  Traces segments;
  for (int32_t k = 0; k < mesh->triangleCount; ++k) {
    const MESHTRI_t& triangle = mesh->triangles[k];
    if (!MeshIsLive(triangle.flags)) continue;
    Cut cut;
    ERR_PASS(CutTriangle(&triangle, *point, *normal, &cut));
    if (cut.count < 2) continue;
    // One such cut fails the whole call; the segments made so far are freed and the caller's list
    // is not yet involved.
    if (MathDistance(cut.a, cut.b) < kSegmentMinimum) ERR_RETURN(ERR_NULL_OBJECT);
    TracePtr segment;
    ERR_PASS(TraceCreateLine(&cut.a, &cut.b, OwnedOut(segment)));
    segments.push_back(std::move(segment));
  }
  TraceListPtr pieces;
  ERR_PASS(ListOf(&segments, &pieces));
  if (pieces == nullptr) return 0;
  TRACELISTNODE_t* raw = pieces.release();
  const int32_t status = TraceGraphJoinSegments(kSegmentMinimum, &raw, list);
  // Whatever the join leaves in the input list is taken back and freed here, on success and on
  // failure.
  pieces.reset(raw);
  ERR_PASS(status);
  return 0;
}

namespace {

// The side of the last corner off the plane: 1 above, -1 below, 0 when all
// lie on it.
int32_t SideOf(const POINT3_t corners[3], const POINT3_t& point, const POINT3_t& normal) {
  int32_t side = 0;
  for (int32_t k = 0; k < 3; ++k) {
    const int32_t s = PlnSide(&corners[k], &point, &normal);
    if (s != 0) side = s;
  }
  return side;
}

// The mesh is created with its first triangle, which is why a side that receives nothing stays
// null.
int32_t AddToSide(const POINT3_t corners[3], const POINT3_t& normal, MeshPtr* mesh, const char16_t* name) {
  if (*mesh == nullptr) {
    const int32_t capacity = kSplitCapacity;
    ERR_PASS(MeshCreate(name, &capacity, OwnedOut(*mesh)));
  }
  ERR_PASS(MeshAddTriangle(corners[0].x, corners[0].y, corners[0].z, corners[1].x, corners[1].y, corners[1].z,
                           corners[2].x, corners[2].y, corners[2].z, &normal, mesh->get()));
  return 0;
}

// The build comes first because it welds the separately added triangles along their common edges;
// a null side is passed over.
int32_t Settle(MESH_t* mesh) {
  if (mesh == nullptr) return 0;
  ERR_PASS(MeshBuildTopologyDefault(mesh));
  ERR_PASS(MeshOrientTriangles(mesh));
  return 0;
}

int32_t WindingCorners(const MESHTRI_t* triangle, POINT3_t corners[3]) {
  MESHVERTEX_t* v[3];
  ERR_PASS(MeshTriangleGetVertices(triangle, v));
  for (int32_t k = 0; k < 3; ++k) corners[k] = MeshVertexPosition(v[k]);
  return 0;
}

}  // namespace

int32_t MeshSplitWithPlane(const MESH_t* mesh, const POINT3_t* point, const POINT3_t* normal, MESH_t** left,
                           MESH_t** right) {
  // The outputs are checked and cleared ahead of the other arguments, so every later failure
  // leaves both null.
  if (left == nullptr || right == nullptr) ERR_RETURN(ERR_BAD_ARGUMENT);
  *left = nullptr;
  *right = nullptr;
  if (mesh == nullptr || point == nullptr || normal == nullptr) ERR_RETURN(ERR_BAD_ARGUMENT);
  if (normal->x == 0.0 && normal->y == 0.0 && normal->z == 0.0) ERR_RETURN(ERR_BAD_ARGUMENT);
  MeshPtr below;
  MeshPtr above;
  const auto place = [&](const POINT3_t corners[3], const POINT3_t& triangleNormal) -> int32_t {
    // Side 0 means a triangle lying in the plane, which goes to neither mesh.
    const int32_t side = SideOf(corners, *point, *normal);
    if (side > 0) ERR_PASS(AddToSide(corners, triangleNormal, &above, MESH_SPLIT_RIGHT_NAME));
    if (side < 0) ERR_PASS(AddToSide(corners, triangleNormal, &below, MESH_SPLIT_LEFT_NAME));
    return 0;
  };
  for (int32_t k = 0; k < mesh->triangleCount; ++k) {
    const MESHTRI_t& triangle = mesh->triangles[k];
    if (!MeshIsLive(triangle.flags)) continue;
    int32_t count = 0;
    TRISPLIT_t split{};
    if (TriTouchesPlane(&triangle, point, normal) == 1)
      ERR_PASS(TriSplitByPlane(&triangle, point, normal, &split, &count));
    // No pieces means the plane does not cut through, so the triangle is copied whole. Pieces of a
    // cut triangle carry the normal of the triangle they came from.
    if (count == 0) {
      POINT3_t corners[3];
      ERR_PASS(WindingCorners(&triangle, corners));
      ERR_PASS(place(corners, triangle.normal));
      continue;
    }
    for (int32_t piece = 0; piece < count; ++piece) ERR_PASS(place(split.triangles[piece], triangle.normal));
  }
  // Both sides are finished before either is handed out, so a failure in the second frees the
  // first as well.
  ERR_PASS(Settle(below.get()));
  ERR_PASS(Settle(above.get()));
  *left = below.release();
  *right = above.release();
  return 0;
}

namespace {

// The live triangles connected to seed, seed first.
int32_t FloodComponent(MESHTRI_t* seed, RingPtr* component) {
  ERR_PASS(RingCreate(sizeof(MESHTRI_t*), OwnedOut(*component)));
  MeshSetVisited(&seed->flags);
  ERR_PASS(RingAppend(component->get(), &seed));
  int32_t tooDeep = 0;
  ERR_PASS(TriCollectNeighbours(seed, component->get(), 0, &tooDeep));
  // The recursion stops at a depth; every triangle with unvisited neighbours
  // left starts again, the ring growing behind the walk.
  RINGNODE_t* node = component->get()->first;
  do {
    MESHTRI_t* triangle = *static_cast<MESHTRI_t**>(node->data);
    while (TriHasUnvisitedNeighbour(triangle) == 1) {
      tooDeep = 0;
      ERR_PASS(TriCollectNeighbours(triangle, component->get(), 0, &tooDeep));
    }
    // New entries go in at the end of the ring, ahead of the return to first, so the walk reaches
    // them too.
    node = BsListNext(node);
  } while (node != component->get()->first);
  return 0;
}

int32_t MeshOfComponent(const RING_t* component, MeshPtr* piece) {
  const int32_t capacity = RingCount(component);
  ERR_PASS(MeshCreate(MESH_COMPONENT_NAME, &capacity, OwnedOut(*piece)));
  int32_t status = 0;
  RingForEachPtr<MESHTRI_t>(component, [&](MESHTRI_t* triangle) {
    POINT3_t corners[3];
    // The callback cannot stop the loop, so after the first failure the remaining triangles are
    // passed over and the status is kept for the check below.
    if (status < 0 || (status = WindingCorners(triangle, corners)) < 0) return;
    status = MeshAddTriangle(corners[0].x, corners[0].y, corners[0].z, corners[1].x, corners[1].y, corners[1].z,
                             corners[2].x, corners[2].y, corners[2].z, &triangle->normal, piece->get());
  });
  ERR_PASS(status);
  ERR_PASS(MeshBuildTopologyDefault(piece->get()));
  return 0;
}

}  // namespace

// *out is written only when two or more pieces are found, so the caller must set it to null
// beforehand to tell the cases apart.
int32_t MeshSplitConnected(MESH_t* mesh, RING_t** out) {
  if (mesh == nullptr || out == nullptr) ERR_RETURN(ERR_FAILED);
  if (mesh->triangles == nullptr) ERR_RETURN(ERR_NULL_OBJECT);
  // Removed triangles count as visited so that no flood crosses them.
  for (int32_t k = 0; k < mesh->triangleCount; ++k) {
    MESHTRI_t& triangle = mesh->triangles[k];
    if (MeshIsLive(triangle.flags)) {
      MeshClearVisited(&triangle.flags);
    } else {
      MeshSetVisited(&triangle.flags);
    }
  }
  RingPtr pieces;
  ERR_PASS(RingCreate(sizeof(MESH_t*), OwnedOut(pieces)));
  // From here the ring is owned with MeshRingFree, since it will hold meshes that an early return
  // has to free along with it.
  Owned<RING_t, MeshRingFree> held(pieces.release());
  for (int32_t k = 0; k < mesh->triangleCount; ++k) {
    MESHTRI_t* seed = &mesh->triangles[k];
    if (MeshIsVisited(seed->flags)) continue;
    RingPtr component;
    ERR_PASS(FloodComponent(seed, &component));
    MeshPtr piece;
    ERR_PASS(MeshOfComponent(component.get(), &piece));
    // The ring stores the pointer value, so a local copy is enough. piece keeps ownership until
    // the append has succeeded.
    MESH_t* raw = piece.get();
    ERR_PASS(RingAppend(held.get(), &raw));
    (void)piece.release();  // the ring holds it now
  }
  // Takes back the marks set on removed triangles at the start; live ones keep theirs from the
  // flood.
  for (int32_t k = 0; k < mesh->triangleCount; ++k) {
    if (!MeshIsLive(mesh->triangles[k].flags)) MeshClearVisited(&mesh->triangles[k].flags);
  }
  if (RingCount(held.get()) >= 2) *out = held.release();
  return 0;
}
