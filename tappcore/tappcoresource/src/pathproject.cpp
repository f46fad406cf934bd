#include "pathproject.h"

#include <cmath>
#include <vector>

#include "error.h"
#include "progressmonitor.h"
#include "proj.h"
#include "ring.h"
#include "traceseg.h"
#include "tpos.h"

namespace {

// Lengths at or below this count as none when interpolating a run.
constexpr double kZeroLength = 1e-14;

TOOLPOS_t* PositionOf(RINGNODE_t* node) { return static_cast<TOOLPOS_t*>(node->data); }
bool Found(RINGNODE_t* node) { return (PositionOf(node)->flags & TPOS_FOUND) != 0; }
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
  const POINT3_t na = anchor->normal;
  const POINT3_t nb = end->normal;
  double along = 0.0;
  double m = 0.0;
  previous = anchor;
  auto fill = [&](TOOLPOS_t* position) {
    along += QueryDistanceXY(previous, position);
    previous = position;
    double height = (za + zb) * 0.5;
    if (total > kZeroLength) {
      m = along / total;
      height = za + m * (zb - za);
    }
    position->tip = POINT3_t{position->query.x, position->query.y, height};
    position->normal = MathAdd(MathScale(nb, m), MathScale(na, 1.0 - m));
    position->flags |= TPOS_FOUND;
  };
  for (RINGNODE_t* node : run) fill(PositionOf(node));
  fill(PositionOf(endNode));
}

}  // namespace

int32_t PathProjectAppendPoint(void* ring, TOOLPOS_t* position) {
  if (ring == nullptr || position == nullptr) ERR_RETURN(ERR_BAD_ARGUMENT);
  ERR_PASS(RingAppend(static_cast<RING_t*>(ring), position));
  return 0;
}

void PathProjectFillGaps(RING_t* positions) {
  if (positions == nullptr || positions->first == nullptr) return;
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
    for (RINGNODE_t* each : nodes) (void)RingRecycleNode(each, positions);
    return;
  }
  for (size_t i = 0; i < first; ++i) (void)RingRecycleNode(nodes[i], positions);
  size_t last = nodes.size() - 1;
  while (!Found(nodes[last])) (void)RingRecycleNode(nodes[last--], positions);
}

int32_t PathProjectPositionsToTrace(const RING_t* positions, TRACE_t** trace) {
  if (positions == nullptr || trace == nullptr) ERR_RETURN(ERR_BAD_ARGUMENT);
  TRACE_t* made = nullptr;
  ERR_PASS(RingCreate(sizeof(TRACEVERTEX_t), &made));
  TracePtr owned(made);
  if (positions->first != nullptr) {
    RINGNODE_t* node = positions->first;
    do {
      const TOOLPOS_t* position = PositionOf(node);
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

int32_t PathProjectTrace(CProgressMonitor* progress, TRACE_t* source, POINTPROJECTOR_t* projector, RING_t* positions,
                         TRACE_t** out) {
  if (source == nullptr || projector == nullptr || positions == nullptr || out == nullptr) {
    ERR_RETURN(ERR_BAD_ARGUMENT);
  }
  RingClear(positions);
  TRACECURSOR_t cursor{source, source->first, nullptr};
  ERR_PASS(ProjPointProjectorSetSource(&cursor, [](void* object, POINT3_t* point, int32_t* flag) -> int32_t {
    return TraceCursorNextPoint(static_cast<TRACECURSOR_t*>(object), point, flag);
  }, projector));
  if (source->first != nullptr) ERR_PASS(ProjPointProjectorRun(projector));
  if (progress != nullptr && progress->IsCancelled() != 0) ERR_RETURN(ERR_CANCELLED);
  PathProjectFillGaps(positions);
  ERR_PASS(PathProjectPositionsToTrace(positions, out));
  return 0;
}
