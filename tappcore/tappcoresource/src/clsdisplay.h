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

// The drawing style a view's owner sets: one colour (r, g, b) per motion
// kind and the line width.
struct CLSDRAWSTYLE_t {
  uint8_t retract[3];   // kind 6
  uint8_t standard[3];  // kind 1 and every kind without a colour of its own
  uint8_t arc[3];       // while an arc is drawn
  uint8_t engage[3];    // kind 4
  uint8_t transfer[3];  // kind 5; also after a cycle's holes
  uint8_t approach[3];  // kind 7
  uint8_t plunge[3];    // kind 8
  uint8_t depart[3];    // kind 9
  double lineWidth;     // 0 leaves the current width
};

// A placement: p maps to x r0 + y r1 + z r2 + t; the inverse maps q to
// (r0 . (q - t), r1 . (q - t), r2 . (q - t)).
struct CLSPLACEMENT_t {
  double t[3];
  double r0[3];
  double r1[3];
  double r2[3];
};

// Sets the display colour of the motion kind from the style.
void ClsDrawSetKindColor(const CLSDRAWSTYLE_t* style, int32_t kind);
// Draws the toolpath as lines in world coordinates (each point through the
// placement first, when given), one colour per motion kind, arcs sampled in
// the arc colour, cycles as their hole motions, in the style's line width
// (restored after). 0 (also for null); the arc sampler's code.
[[nodiscard]] int32_t ClsDraw(const CLSDRAWSTYLE_t* style, const CLS_t* toolpath,
                              const CLSPLACEMENT_t* const* placement);
// Draws the records from start through end (not past the ring's end) in the
// colours of their kinds, starting with kind. 0; the arc sampler's code.
[[nodiscard]] int32_t ClsDrawRange(const CLSDRAWSTYLE_t* style, const CLS_t* toolpath, CLSToolOp_t* start, int32_t kind,
                                   CLSToolOp_t* end);
// One line from a to b (toolpath points to world, then through the inverse
// placement when given) in the colour of the kind.
void ClsDrawSegment(const CLSDRAWSTYLE_t* style, const CLS_t* toolpath, int32_t kind, const POINT3_t* a,
                    const POINT3_t* b, const CLSPLACEMENT_t* const* placement);
// The hole motions of the CYCLE record *cursor up to its CYCLE/OFF record
// (which becomes *cursor) or the toolpath's end (its last record): for each
// GOTO hole a transfer at the current height, down to the clearance, to the
// depth and back; for each GOTO with axis a line to the depth along the axis
// and back to the hole. Points in frame (null: as they stand); *current is
// the current world point, *previous the last hole. display != 0: palette
// lines on the display (colours 4 and 3), else on the debug display.
void ClsDrawCycleHolesPalette(const CLS_t* toolpath, const FRAME_t* frame, CLSToolOp_t** previous, POINT3_t* current,
                              CLSToolOp_t** cursor, int32_t display);
// The same in the style's transfer and default colours (GOTO with axis too).
void ClsDrawCycleHoles(const CLSDRAWSTYLE_t* style, const CLS_t* toolpath, const FRAME_t* frame, CLSToolOp_t** previous,
                       POINT3_t* current, CLSToolOp_t** cursor);
// The toolpath in its own coordinates on the debug drawing sink: colour 0
// at first, a PAINT COLOR record's colour index after it, arcs in colour 1;
// positions flagged 2 are passed over. 0 (also for null); the arc sampler's code.
[[nodiscard]] int32_t ClsDebugDrawSink(const CLS_t* toolpath);
// Draws the records first .. first + count - 1 (ClsDrawRange from kind 1)
// when the toolpath has them.
void ClsDrawRecordRange(const CLSDRAWSTYLE_t* style, const CLS_t* toolpath, int32_t first, int32_t count);

struct CLSHIT_t;
struct RING_t;

// The toolpath from hit start to hit end in the colour of the kind (markers
// on the way change it): both on one position record, a line (a point when
// they meet); on one arc, the arc between them; else the moves between their
// records, the first from the start hit, the last to the end hit (an arc at
// either end drawn from or to the hit point).
void ClsDrawBetweenHits(const CLSDRAWSTYLE_t* style, const CLS_t* toolpath, int32_t kind, const CLSHIT_t* start,
                        const CLSHIT_t* end);
// ClsDrawBetweenHits of each pair of a ring with an even, non-zero count,
// from kind 1.
void ClsDrawHitPairs(const CLSDRAWSTYLE_t* style, const CLS_t* toolpath, const RING_t* ring);
// Each pair on the debug display: a line when both lie on one record, else
// a polyline through the positions between them.
void ClsDebugDrawHitPairs(const RING_t* ring);

struct MOP_t;
struct MACHINE_t;

// As ClsDraw up to and including end (null: the whole ring), without a line
// width, points to world and then through the inverse placement; markers
// write their kind (-1 for a code without one) to *kind and set its colour.
// 0; the arc sampler's code.
[[nodiscard]] int32_t ClsDrawToRecord(const CLSDRAWSTYLE_t* style, const CLS_t* toolpath, const CLSToolOp_t* end,
                                      const CLSPLACEMENT_t* const* placement, int32_t* kind);
// Draws the level *index (counted over the levels with a lowest value,
// ClsNextZLevelBottom with machine) and gives its lowest value; index -1,
// or an index beyond the last level (which becomes -1), draws the whole
// toolpath with the placement. *lowest is the most negative double unless a
// level is drawn. 0.
int32_t ClsDrawLevel(const MOP_t* operation, const MACHINE_t* machine, const CLSDRAWSTYLE_t* style,
                     const CLS_t* toolpath, const CLSPLACEMENT_t* const* placement, int32_t* index, double* lowest);
// The toolpath in world coordinates on the debug display, in colour index 6
// and after a PAINT COLOR record its colour index; positions flagged 2 are
// passed over. 0 (also for null); the arc sampler's code.
[[nodiscard]] int32_t ClsDebugDraw(const CLS_t* toolpath);
