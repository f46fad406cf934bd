// The profile passes of one Z level: first passes at the compensation
// distance, corner moves, further passes, their order with short links, the
// link rounding and the visits of what the passes leave uncut.
#pragma once

#include <cstdint>

#include "array.h"
#include "mopparams.h"
#include "tah.h"

class CProgressMonitor;
struct MILLTOOL_t;

// Fills the region nodes of the level's nest (nestChoice 0 the nest over
// the boundaries, else nestCopy) with their profile pass groups: first
// passes on the side (0 right, 1 left) at the tool radius at each
// boundary's height plus extra (types 52 and 56: less the second allowance;
// 53: plus the neck's step below the cutting radius less the second
// allowance; compensation -1: extra alone), the corner moves, finishCount - 1
// passes finishStep apart and then up to passCount - 1 passes a stepover
// apart, farthest first, linked within 1.5 stepovers, the links rounded with
// the link rounding flag, and with the contour pass flag the uncut places
// visited. *firstPassDistance (may be null) gets the last region's first
// distance. The arguments marked unused are not read; crossings (may be
// null) is scratch. 0; -9 null level; -2 null parameters or tool; -33 a
// tolerance below 1e-6 or not finite; -61 a step or distance not finite;
// -20 cancelled after the further passes of a region; the first callee's
// code (the level keeps what was built, its pass nests flattened).
[[nodiscard]] int32_t Path2AxisProfilePasses(CProgressMonitor* monitor, int32_t type, int32_t nestChoice,
                                             int32_t side, int32_t reversalMode, int32_t unusedA, int32_t unusedB,
                                             double tol, double uncutSize, double stepover, int32_t passCount,
                                             double finishStep, int32_t finishCount, double extra,
                                             double compensation, ARRAY_t* crossings, const CUTPARAMS_t* cutParams,
                                             const MILLTOOL_t* tool, const void* unusedC, const void* unusedD,
                                             double* firstPassDistance, int32_t startMode, int32_t depthBase,
                                             ZLEVEL_t* level);

// The passes of one level before their ordering (first passes, corner moves,
// further passes), kept for the next levels of the same boundary: a boundary
// of a plain outline gives the same passes in plan at every level where the
// tool radius is the same, so they are built once and copied down. Zero it
// before use; free with Path2AxisPassReuseFree.
struct PATH2AXISPASSREUSE_t {
  TRACE_t* boundary;        // a copy of the boundary they were built for; null while none is held
  TRACENEST_t* subTree;     // the pass nest, owning its traces
  TRACELISTNODE_t* passes;  // the first passes
  double firstRadius;       // the tool radius of the first passes at that level
  double nextRadius;        // the tool radius the further passes keep from the boundary
  double firstPassDistance;
};

// Frees what the record holds and zeroes it; null is accepted.
void Path2AxisPassReuseFree(PATH2AXISPASSREUSE_t* reuse);

// Path2AxisProfilePasses with the passes of an earlier level reused (reuse
// may be null: plain Path2AxisProfilePasses). Used where the level's nest
// is a single region over a boundary whose vertices match the held one's
// exactly, at the same tool radii, with no corner moves, no contour pass
// and a type other than 56: the held passes are copied to the level's Z;
// else the passes are built as there and, where these conditions hold,
// kept. The caller passes the same arguments for every level but the level
// and depthBase. Codes as Path2AxisProfilePasses.
[[nodiscard]] int32_t Path2AxisProfilePassesReusing(
    CProgressMonitor* monitor, int32_t type, int32_t nestChoice, int32_t side, int32_t reversalMode, double tol,
    double uncutSize, double stepover, int32_t passCount, double finishStep, int32_t finishCount, double extra,
    double compensation, ARRAY_t* crossings, const CUTPARAMS_t* cutParams, const MILLTOOL_t* tool,
    double* firstPassDistance, int32_t startMode, int32_t depthBase, PATH2AXISPASSREUSE_t* reuse, ZLEVEL_t* level);
