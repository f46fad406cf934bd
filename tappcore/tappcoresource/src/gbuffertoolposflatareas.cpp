/*
 * Snaps tool-tip heights to a list of flat levels and finds where the tool's path leaves such a
 * level. Both fills prepare the raster and pass TipLevel to the base class's loops, so a node
 * receives the z of a matching level or the empty value. MarkLevel then reduces the nodes to two
 * values for one level, which means a new Fill before another level can be marked.
 * LevelCrossingOnSegment reads no nodes: it drops the tool again and overwrites the shared
 * positions.
 */
#include "gbuffertoolposflatareas.h"

#include <cmath>

#include "error.h"
#include "geom.h"
#include "proj.h"
#include "tpos.h"

namespace {

// A tip this close to the level lies on it when a pair of positions is
// tested, and this close when a crossing between two tips is flagged.
constexpr double kOnLevel = 1e-14;
constexpr double kNearLevel = 1e-6;
// MarkLevel lifts the nodes of the level this many steps above the part.
constexpr double kMarkLevelSteps = 10.0;

double MeanTolerance(const MACHCTX_t* context) {
  return (context->insideTolerance + context->outsideTolerance) / 2.0;
}

// The flat level of a tip, at the raster's mean tolerance.
double TipLevel(const CGBuffer* raster, double tipZ) {
  // The unchecked cast holds because TipLevel is passed only by this class's own fills.
  const auto* flat = static_cast<const CGBufferToolPosFlatAreas*>(raster);
  return flat->LevelOf(tipZ, MeanTolerance(flat->context));
}

void SetSide(int32_t side, TRACEVERTEX_t* vertex) {
  vertex->flags = (vertex->flags & ~(TRACEVTX_SIDE1 | TRACEVTX_SIDE2)) | side;
}

}  // namespace

CGBufferToolPosFlatAreas::CGBufferToolPosFlatAreas() : CGBufferToolPos(nullptr), levels(nullptr) {}

CGBufferToolPosFlatAreas::~CGBufferToolPosFlatAreas() { levels = nullptr; }

// The first match in list order wins, not the nearest: with levels 10.0 then 10.04 and tolerance
// 0.05, z 10.03 gives 10.0.
double CGBufferToolPosFlatAreas::LevelOf(double z, double levelTolerance) const {
  if (levels == nullptr) return emptyValue;
  const ZLEVEL_t* level = levels;
  do {
    if (std::fabs(z - level->z) <= levelTolerance) return level->z;
    level = level->next;
  } while (level != nullptr && level != levels);
  return emptyValue;
}

void CGBufferToolPosFlatAreas::MarkLevel(double level, double levelTolerance) {
  if (values == nullptr) return;
  const double partTop = context != nullptr && context->part != nullptr ? context->part->box.maxZ : 0.0;
  // Needs stepX to be set already; with stepX 0.5 and a part top of 20 the marked nodes get 25.
  const auto marked = static_cast<float>(stepX * kMarkLevelSteps + partTop);
  const auto at = static_cast<float>(level);
  const auto within = static_cast<float>(levelTolerance);
  for (int32_t i = 0; i < cells; ++i) values[i] = std::fabs(values[i] - at) <= within ? marked : emptyValue;
}

int32_t CGBufferToolPosFlatAreas::Fill() {
  if (context == nullptr || levels == nullptr) ERR_RETURN(ERR_BAD_ARGUMENT);
  if (Prepare() < 0) ERR_RETURN(ERR_BAD_ARGUMENT);
  if (regions != nullptr) {
    ERR_PASS(FillRegions());
    return 0;
  }
  ERR_PASS(FillRows(TipLevel));
  return 0;
}

int32_t CGBufferToolPosFlatAreas::FillRegions() {
  if (context == nullptr || regions == nullptr) ERR_RETURN(ERR_BAD_ARGUMENT);
  if (Prepare() < 0) ERR_RETURN(ERR_BAD_ARGUMENT);
  ERR_PASS(FillRunsOfRegions(TipLevel));
  return 0;
}

int32_t CGBufferToolPosFlatAreas::LevelCrossingOnSegment(double level, const POINT3_t* p1, const POINT3_t* p2,
                                                         TRACEVERTEX_t* vertex) {
  if (projector == nullptr || positions == nullptr || p1 == nullptr || p2 == nullptr || vertex == nullptr) return 0;
  POINT3_t start{p1->x, p1->y, level}, end{p2->x, p2->y, level};
  if (ProjectorSetSegment(&start, &end, projector) < 0 || ProjectorCompute(projector) < 0) return 0;
  auto* found = static_cast<TOOLPOS_t*>(positions->data);
  // A position without contact gets the empty value as its tip, so an edge where the part ends
  // still forms a pair with a neighbour on the level.
  for (int32_t k = 0; k < positions->count; ++k) {
    if ((found[k].flags & TPOS_FOUND) == 0) found[k].tip = POINT3_t{found[k].query.x, found[k].query.y, emptyValue};
  }
  // The side the tip leaves to from the level: 1 up, 2 down.
  const auto sideOf = [&](double otherZ, double above) { return otherZ > level + above ? 1 : 2; };
  for (int32_t k = 1; k < positions->count; ++k) {
    const TOOLPOS_t& previous = found[k - 1];
    const TOOLPOS_t& current = found[k];
    const bool previousOn = std::fabs(previous.tip.z - level) <= kOnLevel;
    const bool currentOn = std::fabs(current.tip.z - level) <= kOnLevel;
    // Two tips both on the level say nothing about leaving it and are passed over. For level 5 and
    // tips 5, 5, 4.2 the second pair decides: the vertex goes to the middle tip, side 2.
    if (previousOn != currentOn) {
      const TOOLPOS_t& on = previousOn ? previous : current;
      const TOOLPOS_t& off = previousOn ? current : previous;
      TraceVertexSetPoint(vertex, POINT3_t{on.tip.x, on.tip.y, level});
      vertex->pointA = on.contact;
      SetSide(sideOf(off.tip.z, kOnLevel), vertex);
      return 1;
    }
    if ((previous.tip.z < level && level < current.tip.z) || (current.tip.z < level && level < previous.tip.z)) {
      PlaceOnTipCrossing(level, previous.tip, current.tip, vertex);
      vertex->pointA = InterpolatedContact(level, previous, current);
      // When neither tip is this near, the vertex keeps the side bits it came with.
      if (std::fabs(previous.tip.z - level) <= kNearLevel) {
        SetSide(sideOf(current.tip.z, kNearLevel), vertex);
      } else if (std::fabs(current.tip.z - level) <= kNearLevel) {
        SetSide(sideOf(previous.tip.z, kNearLevel), vertex);
      }
      return 1;
    }
  }
  // Also reached when every tip is on the level or there are fewer than two positions; the vertex
  // keeps its XY.
  vertex->z = level;
  vertex->pointA = POINT3_t{vertex->x, vertex->y, level};
  SetSide(TRACEVTX_SIDE2, vertex);
  return 0;
}
