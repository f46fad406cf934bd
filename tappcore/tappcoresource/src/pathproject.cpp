/*
 * Runs traces through a point projector and turns the contacts into new traces or toolpath moves.
 * Most writers share one route: ProjectInto empties the position ring and fills it from the trace,
 * PathProjectFillGaps bridges points without contact, PathProjectThinPositions drops superfluous
 * ones and the path output writes the rest. PathProjectNest instead takes finished traces from a
 * collector. In both cases the projector must already deliver into the ring or collector that is
 * read afterwards. Cancellation is polled after each projection and again after each written pass,
 * so moves already written stay in the toolpath.
 */
#include "pathproject.h"

#include <cmath>
#include <vector>

#include "cv.h"
#include "error.h"
#include "mathutil.h"
#include "path3axis.h"
#include "pathoutput.h"
#include "progressmonitor.h"
#include "proj.h"
#include "ring.h"
#include "traceclean.h"
#include "tracemeasure.h"
#include "tracenest.h"
#include "tracepolyline.h"
#include "traceseg.h"
#include "tracetransform.h"
#include "tpos.h"

namespace {

// Lengths at or below this count as none when interpolating a run.
constexpr double kZeroLength = 1e-14;

// The ring must hold TOOLPOS_t elements; the cast cannot check that.
TOOLPOS_t* PositionOf(RINGNODE_t* node) { return static_cast<TOOLPOS_t*>(node->data); }
bool Found(RINGNODE_t* node) { return (PositionOf(node)->flags & TPOS_FOUND) != 0; }
// Measures between the queried points and not the tips, because a position without contact gets
// its tip only when it is bridged.
double QueryDistanceXY(const TOOLPOS_t* a, const TOOLPOS_t* b) {
  return std::hypot(b->query.x - a->query.x, b->query.y - a->query.y);
}

// Bridges the run of nodes [run] from anchor to end (both found).
void BridgeRun(const TOOLPOS_t* anchor, const std::vector<RINGNODE_t*>& run, RINGNODE_t* endNode) {
  const TOOLPOS_t* end = PositionOf(endNode);
  double total = 0.0;
  const TOOLPOS_t* previous = anchor;
  for (RINGNODE_t* node : run) {
    total += QueryDistanceXY(previous, PositionOf(node));
    previous = PositionOf(node);
  }
  total += QueryDistanceXY(previous, end);
  const double za = anchor->tip.z;
  const double zb = end->tip.z;
  // Heights and normals are copied before anything is filled, since the end position is itself
  // overwritten by the last call of fill.
  const POINT3_t na = anchor->normal;
  const POINT3_t nb = end->normal;
  double along = 0.0;
  double m = 0.0;
  previous = anchor;
  auto fill = [&](TOOLPOS_t* position) {
    along += QueryDistanceXY(previous, position);
    previous = position;
    // Stands when all queried points coincide in XY: there is no length to divide by, so the
    // height is the mean of both ends and, with m still 0, the normal is the anchor's.
    double height = (za + zb) * 0.5;
    if (total > kZeroLength) {
      m = along / total;
      height = za + m * (zb - za);
    }
    position->tip = POINT3_t{position->query.x, position->query.y, height};
    // The blend is not normalised: between two unit normals that differ it comes out shorter than
    // 1.
    position->normal = MathAdd(MathScale(nb, m), MathScale(na, 1.0 - m));
    // Marks the position as a contact, which keeps PathProjectFillGaps from trimming it
    // afterwards.
    position->flags |= TPOS_FOUND;
  };
  for (RINGNODE_t* node : run) fill(PositionOf(node));
  // The end is filled as well. Its lengths are summed in the same order as the total, so m reaches
  // exactly 1 and it keeps its height and normal, while its tip moves in XY to the queried point.
  fill(PositionOf(endNode));
}

// Class of a position that thinning removes.
constexpr int32_t kThinnedClass = -1;
// Thinning and simplification work at a tenth of the mean tolerance.
constexpr double kTenthOfMean = 0.05;

// Without a monitor the work cannot be cancelled.
int32_t PollCancel(CProgressMonitor* progress) {
  if (progress != nullptr && progress->IsCancelled() != 0) ERR_RETURN(ERR_CANCELLED);
  return 0;
}

double ThinTolerance(const POINTPROJECTOR_t* projector) {
  const MACHCTX_t* context = projector->projector->context;
  return kTenthOfMean * (context->insideTolerance + context->outsideTolerance);
}

// Adapts the cursor to the projector's untyped source callback; the object registered with it must
// be a TRACECURSOR_t.
int32_t CursorSource(void* object, POINT3_t* point, int32_t* flag) {
  return TraceCursorNextPoint(static_cast<TRACECURSOR_t*>(object), point, flag);
}

}  // namespace

int32_t PathProjectRunTrace(TRACE_t* trace, POINTPROJECTOR_t* projector) {
  if (trace == nullptr || projector == nullptr) ERR_RETURN(ERR_BAD_ARGUMENT);
  // Lives on the stack and starts at the trace's first vertex, so each run reads the trace from
  // its beginning.
  TRACECURSOR_t cursor{trace, trace->first, nullptr};
  ERR_PASS(ProjPointProjectorSetSource(&cursor, CursorSource, projector));
  // The status is held back and not passed on at once, because the source has to be detached on
  // failure too. A trace without vertices runs nothing and succeeds.
  const int32_t status = trace->first != nullptr ? ProjPointProjectorRun(projector) : 0;
  // The cursor dies here: the projector must not keep it as its source.
  (void)ProjPointProjectorSetSource(nullptr, nullptr, projector);
  ERR_PASS(status);
  return 0;
}

namespace {

// The common first step: the ring emptied, the trace dropped into it, the
// monitor asked.
int32_t ProjectInto(CProgressMonitor* progress, TRACE_t* trace, POINTPROJECTOR_t* projector, RING_t* positions) {
  // Results of an earlier trace, or of one that failed halfway, would otherwise be joined to this
  // one.
  RingClear(positions);
  ERR_PASS(PathProjectRunTrace(trace, projector));
  ERR_PASS(PollCancel(progress));
  return 0;
}

// The ring and projector a writer owns for one call.
class WriterRig {
 public:
  WriterRig() = default;
  ~WriterRig() {
    // The projector goes first, since it was created with the ring as the target of its positions.
    ProjPointProjectorFree(&projector_);
    RingFree(&positions_);
  }
  WriterRig(const WriterRig&) = delete;
  WriterRig& operator=(const WriterRig&) = delete;

  // The ring must exist before the projector that appends to it. If the second step fails, the
  // destructor still frees the ring.
  int32_t Create(MACHCTX_t* context) {
    ERR_PASS(RingCreateReserved(sizeof(TOOLPOS_t), PATHPROJECT_RESERVED_POSITIONS, &positions_));
    ERR_PASS(ProjPointProjectorCreate(context, nullptr, nullptr, positions_, PathProjectAppendPoint, &projector_));
    return 0;
  }
  // A node without a trace stops the writing.
  int32_t Write(CProgressMonitor* progress, TRACE_t* trace, double clearanceZ, TOOLPOS_t* last, int32_t* linkState,
                POINT3_t* direction, CLS_t* toolpath) {
    if (trace == nullptr) ERR_RETURN(ERR_NULL_OBJECT);
    ERR_PASS(PathProjectTraceToPath(progress, trace, projector_, clearanceZ, last, linkState, direction, positions_,
                                    toolpath));
    return 0;
  }

 private:
  RING_t* positions_ = nullptr;
  POINTPROJECTOR_t* projector_ = nullptr;
};

// Calls visit(pass) for every pass of the region nodes at even depth: each
// node of the sibling list, then the regions inside each of its islands.
// A group node without a trace is skipped (skipMissing) or gives -9.
template <class Visit>
int32_t WalkPasses(TRACENEST_t* nodes, bool skipMissing, Visit visit) {
  // The visitor is copied at each level of the recursion, so state shared between passes must be
  // captured by reference, as the callers here do. An error from it stops the walk at every level.
  // A node's inner regions come before its next sibling.
  ERR_PASS(TraceListForEach(nodes, [&](TRACENEST_t* node) -> int32_t {
    ERR_PASS(TraceListForEach(node->passGroups, [&](TRACEGROUP_t* group) -> int32_t {
      return TraceListForEach(group->traces, [&](TRACELISTNODE_t* pass) -> int32_t {
        if (pass->trace == nullptr) {
          if (skipMissing) return 0;
          // Ends the whole walk and not just this group; passes visited before it stay written.
          ERR_RETURN(ERR_NULL_OBJECT);
        }
        ERR_PASS(visit(pass->trace));
        return 0;
      });
    }));
    ERR_PASS(TraceListForEach(node->children, [&](TRACENEST_t* island) -> int32_t {
      ERR_PASS(WalkPasses(island->children, skipMissing, visit));
      return 0;
    }));
    return 0;
  }));
  return 0;
}

}  // namespace

// Has the form of a projector callback, hence the untyped first argument, which must be a ring of
// TOOLPOS_t.
int32_t PathProjectAppendPoint(void* ring, TOOLPOS_t* position) {
  if (ring == nullptr || position == nullptr) ERR_RETURN(ERR_BAD_ARGUMENT);
  ERR_PASS(RingAppend(static_cast<RING_t*>(ring), position));
  return 0;
}

void PathProjectFillGaps(RING_t* positions) {
  if (positions == nullptr || positions->first == nullptr) return;
  // The nodes are listed first, so removing some of them later does not disturb the walk round the
  // circular ring.
  std::vector<RINGNODE_t*> nodes;
  RINGNODE_t* node = positions->first;
  do {
    nodes.push_back(node);
    node = BsListNext(node);
  } while (node != positions->first);
  const TOOLPOS_t* anchor = nullptr;
  std::vector<RINGNODE_t*> run;
  for (size_t i = 0; i < nodes.size(); ++i) {
    if (Found(nodes[i])) {
      // A gap is bridged only once the contact after it is known. That contact then becomes the
      // next anchor, so of three contacts with two gaps the middle one serves both.
      if (anchor != nullptr && !run.empty()) BridgeRun(anchor, run, nodes[i]);
      run.clear();
      anchor = PositionOf(nodes[i]);
    } else if (anchor != nullptr) {
      run.push_back(nodes[i]);
    }
  }
  // Positions without contact before the first and after the last contact
  // have nothing to bridge to.
  size_t first = 0;
  while (first < nodes.size() && !Found(nodes[first])) ++first;
  if (first == nodes.size()) {
    // No contact at all: the ring ends up empty.
    for (RINGNODE_t* each : nodes) (void)RingRecycleNode(each, positions);
    return;
  }
  for (size_t i = 0; i < first; ++i) (void)RingRecycleNode(nodes[i], positions);
  // The loop needs no lower bound, because at least one contact is known to exist at this point.
  size_t last = nodes.size() - 1;
  while (!Found(nodes[last])) (void)RingRecycleNode(nodes[last--], positions);
}

int32_t PathProjectPositionsToTrace(const RING_t* positions, TRACE_t** trace) {
  if (positions == nullptr || trace == nullptr) ERR_RETURN(ERR_BAD_ARGUMENT);
  TRACE_t* made = nullptr;
  // Made even for an empty ring, so success always hands out a trace, possibly without vertices.
  ERR_PASS(RingCreate(sizeof(TRACEVERTEX_t), &made));
  // Frees the half-built trace if an append fails; the caller's pointer is written only after the
  // last one.
  TracePtr owned(made);
  if (positions->first != nullptr) {
    RINGNODE_t* node = positions->first;
    do {
      const TOOLPOS_t* position = PositionOf(node);
      // Zeroed, so the fields that are not set below do not carry stray values.
      TRACEVERTEX_t vertex{};
      vertex.x = position->tip.x;
      vertex.y = position->tip.y;
      vertex.z = position->tip.z;
      ERR_PASS(RingAppend(made, &vertex));
      node = BsListNext(node);
    } while (node != positions->first);
  }
  *trace = owned.release();
  return 0;
}

// The ring is only working space, but it keeps the filled positions after a success until the next
// projection clears it. The new trace belongs to the caller.
int32_t PathProjectTrace(CProgressMonitor* progress, TRACE_t* source, POINTPROJECTOR_t* projector, RING_t* positions,
                         TRACE_t** out) {
  if (source == nullptr || projector == nullptr || positions == nullptr || out == nullptr) {
    ERR_RETURN(ERR_BAD_ARGUMENT);
  }
  ERR_PASS(ProjectInto(progress, source, projector, positions));
  PathProjectFillGaps(positions);
  ERR_PASS(PathProjectPositionsToTrace(positions, out));
  return 0;
}

// Walks with three kept points: a is fixed, b is the candidate and c follows it. Each round either
// marks b or moves a on to b, so the loop ends. Four points in line at X 0, 1, 2 and 3 with
// tolerance 0.01 lose the two in the middle and keep 0 and 3.
void PathProjectThinPositions(double tolerance, RING_t* positions) {
  if (positions == nullptr || positions->first == nullptr) return;
  std::vector<RINGNODE_t*> nodes;
  RINGNODE_t* node = positions->first;
  do {
    nodes.push_back(node);
    node = BsListNext(node);
  } while (node != positions->first);
  // With two points or fewer there are only ends, and the ends always stay.
  if (nodes.size() < 3) return;
  auto tip = [&](size_t i) { return &PositionOf(nodes[i])->tip; };
  auto marked = [&](size_t i) { return PositionOf(nodes[i])->positionClass == kThinnedClass; };
  auto nextKept = [&](size_t i) {
    for (++i; i < nodes.size(); ++i) {
      if (!marked(i)) return i;
    }
    return nodes.size();
  };
  auto mark = [&](size_t i) { PositionOf(nodes[i])->positionClass = kThinnedClass; };
  size_t a = 0;
  while (true) {
    // A candidate needs a kept point behind it, so the last position is never marked; the first is
    // only ever used as a.
    const size_t b = nextKept(a);
    const size_t c = b < nodes.size() ? nextKept(b) : nodes.size();
    if (c >= nodes.size()) break;
    // Near duplicates go without the segment test. It is always b that goes, even when c is the
    // close one, because c may be the end of the path.
    if (MathDistance(*tip(a), *tip(b)) <= tolerance || MathDistance(*tip(c), *tip(b)) <= tolerance) {
      mark(b);
      continue;
    }
    bool near = true;
    // Points already marked are tested again with the new segment, so a gentle curve cannot drift
    // away from the path by losing one point at a time.
    for (size_t i = a + 1; i < c && near; ++i) {
      POINT3_t foot{};
      double t = 0;
      double distance = 0;
      (void)CvClosestPointOnSegment3D(tip(i), tip(a), tip(c), &foot, &t, &distance);
      near = distance <= tolerance;
    }
    if (near) {
      mark(b);
      continue;
    }
    a = nextKept(a);
    if (a >= nodes.size()) break;
  }
  // Removal waits until all decisions are made, because the segment test above still needs the
  // marked points.
  for (size_t i = 1; i + 1 < nodes.size(); ++i) {
    if (marked(i)) (void)RingRecycleNode(nodes[i], positions);
  }
}

// A trace with no contact still reaches the output call, with an empty ring. When projection fails
// or is cancelled, the caller's link state is unchanged.
int32_t PathProjectTraceToPath(CProgressMonitor* progress, TRACE_t* trace, POINTPROJECTOR_t* projector,
                               double clearanceZ, TOOLPOS_t* last, int32_t* linkState, POINT3_t* direction,
                               RING_t* positions, CLS_t* toolpath) {
  if (trace == nullptr || projector == nullptr || projector->projector == nullptr || positions == nullptr ||
      last == nullptr || linkState == nullptr || direction == nullptr || toolpath == nullptr) {
    ERR_RETURN(ERR_BAD_ARGUMENT);
  }
  ERR_PASS(ProjectInto(progress, trace, projector, positions));
  PathProjectFillGaps(positions);
  // Has to follow the gap filling, which gives every remaining position a valid tip to measure.
  PathProjectThinPositions(ThinTolerance(projector), positions);
  *linkState = 1;
  // The link state was just set to 1, so every trace asks for a link whatever the caller passed
  // in. The status is checked only after the ring is cleared, so a failed write leaves no
  // positions behind.
  const int32_t status = PathOutputProjectedPoints(clearanceZ, last, linkState, direction, positions, toolpath);
  RingClear(positions);
  ERR_PASS(status);
  return 0;
}

int32_t PathProjectTraces(CProgressMonitor* progress, MACHCTX_t* context, double clearanceZ, TRACELISTNODE_t* list,
                          TOOLPOS_t* last, int32_t* linkState, CLS_t* toolpath) {
  if (context == nullptr || list == nullptr) ERR_RETURN(ERR_BAD_ARGUMENT);
  WriterRig rig;
  ERR_PASS(rig.Create(context));
  // Carried from trace to trace within this call only, while the last position and the link state
  // return to the caller.
  POINT3_t direction{};
  ERR_PASS(TraceListForEach(list, [&](TRACELISTNODE_t* node) -> int32_t {
    ERR_PASS(rig.Write(progress, node->trace, clearanceZ, last, linkState, &direction, toolpath));
    ERR_PASS(PollCancel(progress));
    return 0;
  }));
  return 0;
}

// Keeps all of its state to itself: it starts from a zeroed last position with a link due and
// hands nothing back, so two calls do not continue each other. No groups is a success here,
// whereas PathProjectTraces rejects a null list.
int32_t PathProjectTraceGroups(CProgressMonitor* progress, MACHCTX_t* context, double clearanceZ, TRACEGROUP_t* groups,
                               CLS_t* toolpath) {
  if (groups == nullptr) return 0;
  WriterRig rig;
  ERR_PASS(rig.Create(context));
  TOOLPOS_t last{};
  int32_t linkState = 1;
  POINT3_t direction{};
  ERR_PASS(TraceListForEach(groups, [&](TRACEGROUP_t* group) -> int32_t {
    return TraceListForEach(group->traces, [&](TRACELISTNODE_t* node) -> int32_t {
      ERR_PASS(rig.Write(progress, node->trace, clearanceZ, &last, &linkState, &direction, toolpath));
      ERR_PASS(PollCancel(progress));
      return 0;
    });
  }));
  return 0;
}

int32_t PathProjectRegionLists(CProgressMonitor* progress, MACHCTX_t* context, double clearanceZ, double /*unused*/,
                               PATHPROJECTREGION_t* regions, TOOLPOS_t* last, int32_t* linkState, CLS_t* toolpath) {
  if (context == nullptr || regions == nullptr) ERR_RETURN(ERR_BAD_ARGUMENT);
  WriterRig rig;
  ERR_PASS(rig.Create(context));
  POINT3_t direction{};
  // Used for the region's own trace and for both lists, so one rig, one direction and one cancel
  // check serve them all.
  auto write = [&](TRACE_t* trace) -> int32_t {
    ERR_PASS(rig.Write(progress, trace, clearanceZ, last, linkState, &direction, toolpath));
    ERR_PASS(PollCancel(progress));
    return 0;
  };
  auto writeList = [&](TRACELISTNODE_t* list) {
    return TraceListForEach(list, [&](TRACELISTNODE_t* node) { return write(node->trace); });
  };
  ERR_PASS(TraceListForEach(regions, [&](PATHPROJECTREGION_t* region) -> int32_t {
    ERR_PASS(writeList(region->before));
    // A region must have a trace of its own: a null one ends the call with the null-object code,
    // after its first list has already been written.
    ERR_PASS(write(region->trace));
    ERR_PASS(writeList(region->after));
    return 0;
  }));
  return 0;
}

// The projector must deliver into this same collector, since the traces are read from it after
// each run. Without a collector there is nothing to read and the call succeeds without writing.
int32_t PathProjectNest(CProgressMonitor* progress, int32_t floorOn, double floorZ, TRACENEST_t* nest,
                        POINTPROJECTOR_t* projector, double clearanceZ, const void* /*unusedWork*/, int32_t* written,
                        const void* /*unused*/, PASSCOLLECTOR_t* collector, CLS_t* toolpath) {
  if (collector == nullptr) return 0;
  if (projector == nullptr || projector->projector == nullptr || toolpath == nullptr) ERR_RETURN(ERR_BAD_ARGUMENT);
  const double simplifyTolerance = ThinTolerance(projector);
  // Drops what an earlier call left behind, for instance one that was cancelled between projection
  // and reset.
  Path3AxisCollectorReset(collector);
  ERR_PASS(WalkPasses(nest, /*skipMissing=*/true, [&](TRACE_t* pass) -> int32_t {
    ERR_PASS(PathProjectRunTrace(pass, projector));
    ERR_PASS(PollCancel(progress));
    ERR_PASS(TraceListSimplify(simplifyTolerance, nullptr, nullptr, &collector->traces));
    // Runs after the simplification, so segments that collapse there are removed as well.
    ERR_PASS(TraceListRemoveZeroSegments(&collector->traces));
    if (floorOn != 0) ERR_PASS(TraceListFloorAtZ(floorZ, collector->traces));
    ERR_PASS(PathOutputTraceList(clearanceZ, collector->traces, toolpath));
    // Set as soon as one pass has gone through the output, so it holds even if a later pass fails
    // or is cancelled. It is never cleared here; the caller has to do that first.
    if (written != nullptr) *written = 1;
    ERR_PASS(PollCancel(progress));
    // Without this reset the next pass would write the traces of this one again.
    Path3AxisCollectorReset(collector);
    return 0;
  }));
  return 0;
}

int32_t PathProjectNestPoints(CProgressMonitor* progress, TRACENEST_t* nest, POINTPROJECTOR_t* projector,
                              RING_t* positions, double clearanceZ, TOOLPOS_t* last, int32_t* linkState,
                              POINT3_t* direction, CLS_t* toolpath) {
  if (projector == nullptr || positions == nullptr || toolpath == nullptr) ERR_RETURN(ERR_BAD_ARGUMENT);
  // Read once and used for every pass that contains arcs.
  double chord = 0;
  (void)MathGetTolerance(TOL_CHORD, &chord);
  ERR_PASS(WalkPasses(nest, /*skipMissing=*/false, [&](TRACE_t* pass) -> int32_t {
    // Declared inside the visit, so each polyline is freed with its pass. The nest's own trace is
    // not replaced, and a pass without arcs is projected directly.
    TracePtr polyline;
    if (TraceHasArcs(pass) != 0) ERR_PASS(TraceToPolyline(chord, pass, OwnedOut(polyline)));
    TRACE_t* projected = polyline != nullptr ? polyline.get() : pass;
    ERR_PASS(PathProjectTraceToPath(progress, projected, projector, clearanceZ, last, linkState, direction, positions,
                                    toolpath));
    ERR_PASS(PollCancel(progress));
    return 0;
  }));
  return 0;
}
