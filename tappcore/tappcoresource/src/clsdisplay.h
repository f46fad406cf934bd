// Toolpath display bookkeeping: the stamp that tells a view whether its
// cached drawing of a toolpath is still current.
#pragma once

#include <cstdint>

#include "cls.h"

// With check set, a display stamp newer than the toolpath's id and than the
// caller's stamp is current: 0. Otherwise the toolpath gets a new display
// stamp, *out (when given) 0, and the result is 1. 0 for a null toolpath or
// stamp.
int32_t ClsDisplayStampRefresh(CLS_t* toolpath, const int32_t* stamp, int32_t check, int32_t* out);
