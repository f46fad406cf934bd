// The path output's probes of the part. So far: the highest tool contact
// along a straight XY segment, from which links and transfers take a safe
// height.
#pragma once

#include <cstdint>

#include "mathutil.h"

struct STOCK_t;
struct PROJECTOR_t;
struct ARRAY_t;

// Drops the projector's tool along the XY segment from start to end and
// gives the highest tip Z of the positions with a contact, the lowest double
// when there is none. The positions are those the projector appends to its
// output array (ProjAppendToolPos), which is emptied first. stock,
// positions and skimDistance are not read. 0; -2 for a null point,
// projector or out; the projector's codes.
[[nodiscard]] int32_t PathOutputMaxHeightAlong(const POINT3_t* start, const POINT3_t* end, const STOCK_t* stock,
                                               PROJECTOR_t* projector, const ARRAY_t* positions, double skimDistance,
                                               double* z);
