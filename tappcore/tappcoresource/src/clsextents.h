// The axis-aligned extents of a toolpath's motion, in its own coordinates or
// mapped through a frame, and the ranges of two values computed from every
// point of the motion. Positions count with their point, CIRCLE records with
// the samples of ClsArcSamplePoints between the positions around them, and a
// CYCLE record with the extents of its expanded motion (nothing without one).
#pragma once

#include <cstdint>

#include "box.h"
#include "cls.h"

// Computes u and v from a world point.
using ClsPointProjection = void (*)(const POINT3_t* point, double* u, double* v);

// ClsGetExtentsInFrame with the MSYS frame (world non-zero) or none. A null
// toolpath leaves the box untouched. 0; -2 for a null box; a sampling's code.
[[nodiscard]] int32_t ClsGetExtents(int32_t world, const CLS_t* toolpath, BOX_t* box);
// The box of the motion, each point mapped from frame (may be null) to
// world; empty for a null or empty toolpath. On a failed arc sampling the
// walk ends, the box so far is written and the code returned. 0; -2 for a
// null box.
[[nodiscard]] int32_t ClsGetExtentsInFrame(const CLS_t* toolpath, const FRAME_t* frame, BOX_t* box);
// Widens [minU, maxU] and [minV, maxV] (initialised by the caller) by the
// projection of every motion point mapped to world through the MSYS frame;
// cycles are passed over. 0 (also for a null toolpath); -2 for a null
// function or range; a sampling's code.
[[nodiscard]] int32_t ClsGetProjectedRanges(const CLS_t* toolpath, ClsPointProjection project, double* minU,
                                            double* minV, double* maxU, double* maxV);
