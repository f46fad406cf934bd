// Canned cycles in posting: a CYCLE record picks the cycle type and its code
// from the definition and sets the cycle variables; the hole positions that
// follow are written from the cycle's code lines in place of motion blocks
// until a CYCLE record with its on flag (the cycle mark) cleared ends it.
// Turning threads are written by CPost::OutputCycle (postengine.h).
//
// CYCL_TYPE: 0 none, 1-29, 38, 39 drilling, tapping and boring, 30 cycle end
// pending, 31-33 threads, 34-37 machine-control cycles.
#pragma once

#include <cstdio>

#include "tab.h"

struct CLSCYCLE_t;
struct POSTDEF_t;
struct PTRARRAY_t;

// More steps than this in one peck cycle count as a translation error.
inline constexpr int POST_MAX_CYCLE_STEPS = 10000;

// A CYCLE record: an on record sets *cycleActive, CYCL_TYPE from the variant,
// "[CYCL_CODE]", "[G_CODE]" and the cycle variables; an off record makes a
// cycle in force end (CYCL_TYPE 30) or notes in the listing (may be null) that
// none was. 1; 0 without index, definition or record; -1 without CYCL_TYPE;
// -2 for a variant without a cycle type; -3 for an empty code text.
[[nodiscard]] int PostApplyCycleRecord(const CLSCYCLE_t* cycle, const POSTDEF_t* def, FILE* listing, POSTVAR_t** index,
                                       int* cycleActive);
// The hole at "[NEXT_Z]": the cycle's Z and countersink values, then its code
// lines, plain; a continuing cycle writes CYCLES_OptCycleCoordBlk, or the
// lines cut to their X and Y words. Lines written minus one; -1 when no
// drilling cycle is in force; -2 for a CYCL_TYPE outside 1-39.
[[nodiscard]] int PostWriteCycleBlock(int continuing, const POSTDEF_t* def, POSTVARTABLE_t* table, FILE* nc,
                                      FILE* listing, POSTVAR_t** index);
// The code lines of a cycle type (null outside 1-39).
const PTRARRAY_t* PostCycleCodeLines(const POSTDEF_t* def, int cycleType);
// True while a drilling, tapping or boring cycle is in force.
bool PostCycleInForce(POSTVAR_t** index);
