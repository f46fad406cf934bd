// Flat areas of the flat levels: at every flat level the closed regions in
// which the tool sits at that height, found either from two s-buffer slices
// just above and just below the level or from a tool-tip raster whose nodes
// hold the flat level they rest on.
//
// Both cores write each level's boundaries: the level's altBoundaries (when
// any) are moved in first, whatever boundaries held before is freed, and the
// regions found follow. On a failure the levels keep what was filled so far;
// the floor mesh, the raster, the projector and the temporary lists are
// released on every path, and the part holds its meshes as before.
#pragma once

#include <cstdint>

#include "tah.h"

class CProgressMonitor;
struct MACHCTX_t;
struct SBUFF_t;

// Reach of the tool beyond its largest radius when the slicing box and the
// floor mesh are grown.
inline constexpr double TAHFLAT_REACH_FACTOR = 1.123456789;

// The flat regions from s-buffer slices at z +- min(5e-4, K / 4) (K the mean
// tolerance of the context); cellSize and cellFactor go to the slicing. With
// a containment node, every level is clipped to it. 0; -9 context without
// tool or part, or null s-buffer; -2 null level list pointer; -20 cancelled;
// the steps' codes.
[[nodiscard]] int32_t TahScanFlatRegions(CProgressMonitor* progress, double cellSize, double cellFactor,
                                         MACHCTX_t* context, SBUFF_t* sbuff, const TRACENEST_t* containment,
                                         ZLEVEL_t** levels);
// The same from a flat-area raster of the cell size. 0; -9 context without
// tool or part; -33 mean tolerance below 1e-6; -2 a cell not above 0; -20
// cancelled; the raster's and the steps' codes.
[[nodiscard]] int32_t TahScanFlatRegionsByGBuffer(CProgressMonitor* progress, const TRACENEST_t* containment,
                                                  double cellSize, MACHCTX_t* context, ZLEVEL_t* levels);
// Clips the level's boundaries to the containment node (its boundary and
// direct islands): the level's loops, nested and oriented, and the node's
// loops at the level's height (flagged TRACEVTX_HOLD_LINE) are split at
// their crossings; level pieces inside or on the node and node pieces inside
// or on the level's material are joined (tolerance meanTol), gaps closed
// with 1.5 x meanTol and 1.5 x cell, and loops of area up to 10 x meanTol^2
// dropped. Nothing for a null node or level, or a level without
// boundaries. 0; the steps' codes (the level then as it was).
[[nodiscard]] int32_t TahClipFlatLevelToNest(double meanTol, double cell, const TRACENEST_t* containment,
                                             ZLEVEL_t* level);
