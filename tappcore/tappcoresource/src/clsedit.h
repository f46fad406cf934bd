// Edits that rewrite a whole toolpath in place: canned cycles expanded or
// flattened into plain motion, the machining order reversed, mirroring,
// range heights, bottom-level cut marks, PAINT colours turned into motion
// markers, and the entry points that re-run the cut-level marks, the blade
// orientation and the corner feed reduction. New records come from the
// toolpath's own free ring; the header stays.
#pragma once

#include <cstdint>

#include "cls.h"

struct RING_t;
struct CLSCORNERFEED_t;

// Replaces each CYCLE by copies of its expanded motion (a CYCLE without one
// by nothing); other records move over unchanged. 0 (also for null or
// empty); on a failure the records processed so far come first, then those
// not yet processed, and the code is returned.
[[nodiscard]] int32_t ClsExpandCycles(CLS_t* toolpath);
// Rebuilds the toolpath from copies, leaving out positions within 1e-6 of the
// previous one (never the very first), markers that repeat the previous
// motion kind, and each CYCLE with its hole positions and closing text record
// (its expanded motion copied in their place, filtered alike). An empty
// result leaves the toolpath as it was. 0 (also for empty); -2 for null; on a
// failure the toolpath is unchanged and the code is returned.
[[nodiscard]] int32_t ClsFlattenCycles(CLS_t** toolpath);
// Copies the ring that starts at first into a new list under the position and
// marker filters (state *previous, *kind), joined to the end of *list.
// 0; -2 for a null toolpath, first, list or state.
[[nodiscard]] int32_t ClsCopyRecordsDedup(CLS_t* toolpath, CLSToolOp_t* first, POINT3_t* previous, int32_t* kind,
                                          CLSToolOp_t** list);
// Reverses the machining order after MOTION/START: each marker moves to the
// other end of its block, the records run backwards, arcs get their axis
// negated and marker codes and PAINT colours their reversed motion. 0 (also
// for null); -19 without MOTION/START (nothing changed).
[[nodiscard]] int32_t ClsReverse(CLS_t* toolpath);
// Mirrors in world coordinates about centre: plane 0 negates Z, 1 Y, 2 X
// (another value leaves points). Arc axes become the negated mirror image,
// so an arc keeps its shape. Expanded cycle motion is mirrored too. 0 (also
// for null); the code of a nested failure.
[[nodiscard]] int32_t ClsMirror(CLS_t* toolpath, int32_t plane, const POINT3_t* centre);
// Appends a mirrored copy of the records up to the last position, the
// records after it (the tail) kept last. 0; -2 without a position; the
// first failing code (the toolpath then as before).
[[nodiscard]] int32_t ClsAppendMirrorCopy(CLS_t* toolpath, int32_t plane, const POINT3_t* centre);
// Sets (set != 0: to z, else by delta) the heights of the positions of each
// range a pair of hits bounds, keeping copies of the boundary positions at
// the old height. *changed is 1 when a position changed. 0; -2 for a null
// argument; the first failing code.
[[nodiscard]] int32_t ClsSetRangeHeights(int32_t set, const RING_t* pairs, CLS_t* toolpath, double delta, double z,
                                         int32_t* changed);
// Gives every CUT marker from the last ZLEVEL marker on the code CUT_BOTTOMZ
// (204), unless that marker is the first record or there is none.
void ClsMarkBottomCuts(CLS_t* toolpath);
// Turns every PAINT COLOR record into the motion marker of its colour, in
// place. 0; -9 for a null toolpath.
[[nodiscard]] int32_t ClsPaintToColorMarkers(CLS_t* toolpath);
// Removes the feed changes and, when enabled, reduces the feed at the sharp
// corners of each Z level's cutting run. 0; -2 for a null argument; the first
// failing code.
[[nodiscard]] int32_t ClsReapplyCornerFeeds(CLS_t* toolpath, const CLSCORNERFEED_t* parameters);
// Takes the ZLEVEL markers out and marks the levels again. 0; -9 for null;
// the first failing code.
[[nodiscard]] int32_t ClsRemarkCutLevels(CLS_t* toolpath);
// Orients the saw blade (ClsOrientBlade). -9 for null; its code.
[[nodiscard]] int32_t ClsOrientSawBlade(CLS_t* toolpath, double angle);
