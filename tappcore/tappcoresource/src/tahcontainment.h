// Containment of Z-level passes and level regions in the machining regions.
#pragma once

#include <cstdint>

#include "trace.h"
#include "tracenest.h"

// Keeps the traces of *traces whose middle point (half their length) lies
// inside the forest's material or on a boundary, and frees the others with
// their nodes; no trace is split. The first argument is not read. A null
// forest, list or empty list: 0, nothing changed. 0; the locate's codes
// (the list then holds the traces kept so far and those not yet tested).
[[nodiscard]] int32_t TahKeepTracesInNest(double unused, const TRACENEST_t* forest, TRACELISTNODE_t** traces);
