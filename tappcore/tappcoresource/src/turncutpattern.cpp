/*
 * Passes one region tree with its pattern values straight on to TahCutPatternLines; the only
 * decision made here is that an absent tree counts as success.
 */
#include "turncutpattern.h"

#include "error.h"
#include "tahcutpattern.h"

int32_t TurnCutPatternLines(double tolerance, int32_t oneWay, int32_t style, int32_t extra, int32_t withContours,
                            int32_t direction, double angle, double spacing, double extra2, int32_t flag,
                            int32_t flag2, TRACENEST_t* node) {
  if (node == nullptr) return 0;
  ERR_PASS(TahCutPatternLines(tolerance, oneWay, style, extra, withContours, direction, angle, 0, spacing, extra2,
                              nullptr, flag, flag2, node));
  return 0;
}
