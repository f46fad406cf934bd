// Line patterns of turning regions, handed to the line builder of the region
// trees.
#pragma once

#include <cstdint>

#include "tracenest.h"

// TahCutPatternLines on the node's regions with the same values, count 0 and
// no corner radius. Null node: 0 at once. The builder's codes.
[[nodiscard]] int32_t TurnCutPatternLines(double tolerance, int32_t oneWay, int32_t style, int32_t extra,
                                          int32_t withContours, int32_t direction, double angle, double spacing,
                                          double extra2, int32_t flag, int32_t flag2, TRACENEST_t* node);
