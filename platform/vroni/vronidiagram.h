// The kit's diagram from Boost.Polygon's Voronoi diagram of the snapped sites.
#pragma once

#include <cstdint>

#include "vronikitdata.h"

// Fills the node, edge and cell tables of the context's state from its point
// and segment tables: frame first, edges through input points split there,
// edges to infinity ended on the frame. boundingFrame false ignores the
// context's frame margins. 0 or -7 (tables unchanged).
int32_t VroniBuildDiagram(VRONICONTEXT_t* context, bool boundingFrame);
