// The whole job that the cut-simulation tests and benchmark cut: a pocket
// 20 x 12 (corner radius 3) round an island at (14, 10) by a flat mill of
// diameter 4, with arcs and transfers, then a ramp and a helix beside it;
// after them a ball finish of diameter 4 on a slope over x 26..38,
// y 15..19. All of it within x 3..40, y 2..21 and down to z -2 from a stock
// top at z 0. Each builder returns the first failing append's code.
#pragma once

#include <cmath>
#include <cstdint>

#include "clsappend.h"
#include "clsmotion.h"

namespace cutsimjob {

inline int32_t Goto(CLS_t* toolpath, double x, double y, double z) {
  const POINT3_t point{x, y, z};
  return ClsAppendGoto(&point, nullptr, toolpath);
}

inline int32_t Transfer(CLS_t* toolpath, double x, double y, double z) {
  if (const int32_t status = ClsAppendColor(CLS_MOTION_TRANSFER, toolpath); status != 0) return status;
  return Goto(toolpath, x, y, z);
}

inline int32_t ArcTo(CLS_t* toolpath, double cx, double cy, double radius, double x, double y, double z) {
  const POINT3_t centre{cx, cy, z}, axis{0, 0, 1};
  if (const int32_t status = ClsAppendArc(&centre, &axis, radius, toolpath, nullptr); status != 0) return status;
  return Goto(toolpath, x, y, z);
}

}  // namespace cutsimjob

// The roughing: pocket with arcs and transfers, a ramp and a helix (flat mill, diameter 4).
inline int32_t CutSimJobRough(CLS_t* toolpath) {
  using namespace cutsimjob;
  const double z = -1.5;
  int32_t status = 0;
  const auto step = [&status](int32_t code) {
    if (status == 0) status = code;
  };
  step(Transfer(toolpath, 6, 5, 3));
  step(Goto(toolpath, 6, 5, z));
  step(Goto(toolpath, 22, 5, z));
  step(ArcTo(toolpath, 22, 6, 1, 23, 6, z));
  step(Goto(toolpath, 23, 14, z));
  step(ArcTo(toolpath, 22, 14, 1, 22, 15, z));
  step(Goto(toolpath, 6, 15, z));
  step(ArcTo(toolpath, 6, 14, 1, 5, 14, z));
  step(Goto(toolpath, 5, 6, z));
  step(ArcTo(toolpath, 6, 6, 1, 6, 5, z));
  step(Goto(toolpath, 6, 5, 3));
  step(Transfer(toolpath, 19, 10, 3));
  step(Goto(toolpath, 19, 10, z));
  step(ArcTo(toolpath, 14, 10, 5, 9, 10, z));
  step(ArcTo(toolpath, 14, 10, 5, 19, 10, z));
  step(Goto(toolpath, 19, 10, 3));
  step(Transfer(toolpath, 28, 4, 3));
  step(Goto(toolpath, 28, 4, 0));
  step(Goto(toolpath, 37, 4, -1.5));  // ramp
  step(Goto(toolpath, 37, 4, 3));
  step(Transfer(toolpath, 35, 11, 3));
  step(Goto(toolpath, 35, 11, 0));
  for (int32_t i = 1; i <= 24; ++i) {  // two turns of radius 3 down to -2
    const double angle = i * M_PI / 6;
    step(Goto(toolpath, 32 + 3 * std::cos(angle), 11 + 3 * std::sin(angle), -2.0 * i / 24));
  }
  step(Goto(toolpath, 35, 11, 3));
  return status;
}

// The ball finish on a slope over x 26..38, y 15..19 (ball mill, diameter 4).
inline int32_t CutSimJobFinish(CLS_t* toolpath) {
  int32_t status = cutsimjob::Transfer(toolpath, 26, 15, 3);
  bool forward = true;
  for (double y = 15; y <= 19; y += 2) {
    for (int32_t i = 0; i <= 12; ++i) {
      const double x = forward ? 26 + i : 38 - i;
      if (status == 0) status = cutsimjob::Goto(toolpath, x, y, -0.5 - 0.05 * (x - 26));
    }
    forward = !forward;
  }
  return status;
}
