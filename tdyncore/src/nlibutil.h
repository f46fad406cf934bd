// Helpers on the NURBS library's own records; here the moves of storage
// between allocation stacks, which rely on the stack's list layout (nlib.h).
#pragma once

#include <cstdint>

#include "nlibinterface.h"

// Moves every storage block of source behind those of destination, list by
// list, each list keeping its order; source is left empty (and must not be
// ended for the moved storage). 0; -2 null stack.
int32_t NLIBStackMerge(NLIBSTACK_t* source, NLIBSTACK_t* destination);
// Follows every list of the stack to its end; changes nothing. 0; -2 null stack.
int32_t NLIBStackWalk(const NLIBSTACK_t* stack);
