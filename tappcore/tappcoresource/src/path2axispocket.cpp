#include "path2axispocket.h"

#include <cmath>

#include "bslist.h"
#include "error.h"
#include "tracebuild.h"
#include "tracecross.h"
#include "tracestartpt.h"

namespace {

constexpr double kSameStart = 1e-6;  // a start point this near the pass start needs no lead

// *crosses = 1 when the lead's trace crosses the node's loop or the loop of
// one of its islands.
int32_t LeadCrossesRegion(const TRACE_t* lead, const TRACENEST_t* node, int32_t* crosses) {
  *crosses = 0;
  ERR_PASS(TraceCrossesTrace(0.0, lead, node->trace, crosses));
  const TRACENEST_t* island = node->children;
  if (island == nullptr || *crosses != 0) return 0;
  do {
    ERR_PASS(TraceCrossesTrace(0.0, lead, island->trace, crosses));
    if (*crosses != 0) return 0;
    island = BsListNext(island);
  } while (island != node->children);
  return 0;
}

}  // namespace

int32_t Path2AxisPocketLeadFromStart(int32_t cutMode, const POINT3_t* start, TRACENEST_t* node) {
  if (start == nullptr) ERR_RETURN(ERR_BAD_ARGUMENT);
  if (node == nullptr || node->passGroups == nullptr) return 0;
  TRACEGROUP_t* group = node->passGroups;
  if (group->traces == nullptr || group->traces->trace == nullptr || group->traces->trace->first == nullptr) {
    return 0;
  }
  const TRACEVERTEX_t* first = TraceNodeVertex(group->traces->trace->first);
  const POINT3_t passStart{first->x, first->y, first->z};
  if (std::hypot(start->x - passStart.x, start->y - passStart.y) <= kSameStart) return 0;

  TRACELISTNODE_t* made = nullptr;
  int32_t status = 0;
  ERR_PASS(TraceListNodeCreateLine(start, &passStart, &made, &status));
  TraceListPtr line(made);
  int32_t crosses = 0;
  if (node->trace != nullptr) ERR_PASS(LeadCrossesRegion(line->trace, node, &crosses));
  if (crosses == 0) {
    (void)BsListPrepend(line.release(), &group->traces);  // a single unlinked node: cannot fail
    return 0;
  }
  TRACELISTNODE_t* path = nullptr;
  ERR_PASS(TraceStartPathInRegion(cutMode != 0 ? 1 : 0, start, &passStart, node, &path));
  if (path != nullptr) (void)BsListPrepend(path, &group->traces);
  return 0;
}

int32_t Path2AxisPocketStartAtNode(int32_t cutMode, const TRACELISTNODE_t* starts, TRACENEST_t* node) {
  if (node == nullptr || starts == nullptr || node->trace == nullptr || node->trace->first == nullptr) return 0;
  POINT3_t point{};
  if (TraceStartFirstInside(starts, node, &point) != 1) return 0;
  point.z = TraceNodeVertex(node->trace->first)->z;
  ERR_PASS(Path2AxisPocketLeadFromStart(cutMode, &point, node));
  return 0;
}
