// The flat-area variant of the tool-tip raster: its nodes hold the flat level
// the tip rests on (or the empty value), and its crossings are the last tool
// positions still on the level, flagged with the side the tip leaves to
// (1 above the level, 2 below).
#pragma once

#include <cstdint>

#include "gbuffertoolpos.h"
#include "tah.h"

class CGBufferToolPosFlatAreas : public CGBufferToolPos {
 public:
  // No context: the caller sets it, and the flat levels.
  CGBufferToolPosFlatAreas();
  ~CGBufferToolPosFlatAreas() override;

  // The last position on the level next to one off it: vertex there with z
  // = level, point A its contact, flags 1 when the other tip lies above the
  // level, else 2; between two tips that bracket the level, the crossing,
  // flagged the same way when one tip lies within 1e-6 of it. 1. Without
  // such a pair: z = level, point A at the level, flags 2, 0; 0 also when
  // the projector cannot run (vertex untouched).
  int32_t LevelCrossingOnSegment(double level, const POINT3_t* p1, const POINT3_t* p2,
                                 TRACEVERTEX_t* vertex) override;
  // The flat level of every node's tip (LevelOf at the mean tolerance). 0;
  // -2 no context, no flat levels or a failed Prepare; the codes of Fill.
  [[nodiscard]] int32_t Fill() override;
  // The same for the nodes inside the regions; the others stay empty. 0; -2
  // no context, no regions or a failed Prepare; the codes of FillRegions.
  [[nodiscard]] int32_t FillRegions() override;

  // The z of the first flat level within the tolerance of z, walking the
  // circular list once; else the empty value.
  double LevelOf(double z, double levelTolerance) const;
  // Nodes within the tolerance of the level (in single precision) become
  // 10 steps above the part's top, every other node the empty value.
  void MarkLevel(double level, double levelTolerance);

  ZLEVEL_t* levels;  // flat levels; not owned
};
