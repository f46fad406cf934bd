// The height-grid engine of the cut simulation: the stock is a grid of
// heights seen from above, and every linear move of the tool lowers each
// cell it passes over to the lowest height the tool's bottom reaches there.
// Heights never rise. Mills of the flat, ball, corner-radius and tapered
// shapes and flat or pointed drills cut; other tools and shapes cut nothing.
//
// Cell flags written by a cut: GRIDSIM_FLAG_TOUCHED for a cell cut or
// touched within 1e-6, GRIDSIM_FLAG_TRANSFER besides on a TRANSFER move;
// both clear the contour marks.
//
// The engine keeps its set-up (tool values, grid, offset caches) in one
// process-wide record: one cut at a time in the process. It sets itself up
// again whenever the tool record or the grid changes.
#pragma once

#include <cstdint>

#include "mathutil.h"

struct GBUFF_t;
struct SIMSTEPPER_t;
struct TOOL_t;

constexpr int32_t GRIDSIM_FLAG_TOUCHED = 0x40;
constexpr int32_t GRIDSIM_FLAG_TRANSFER = 0x20;

// Move kinds of GridSimClassifyMove.
enum GridSimMoveKind : int32_t {
  GRIDSIM_MOVE_NONE = 0,
  GRIDSIM_MOVE_VERTICAL = 1,
  GRIDSIM_MOVE_HORIZONTAL = 2,
  GRIDSIM_MOVE_RAMP = 3,
};

// Cuts the stepper's current move (previous to current tool frame) into the
// grid of its simulation with the current operation's tool. 0 when there is
// nothing to cut with (no operation, tool, grid or toolpath), else
// GridSimCutSegment's result.
int32_t GridSimCutMove(SIMSTEPPER_t* stepper);
// Sets the tool (not owned) and the motion kind (5: TRANSFER) of the cuts
// that follow.
void GridSimSetTool(const TOOL_t* tool, int32_t motionKind);
// Cuts the linear move of the tool tip from start to end (grid frame).
// 1 when handled (also when nothing was cut, and for a coordinate that is
// not finite); 0 without a tool, without a usable grid (no heights or
// flags, a count below 1, a cell not above 1e-14) or when a cache cannot
// be allocated.
int32_t GridSimCutSegment(GBUFF_t* grid, const POINT3_t* start, const POINT3_t* end);
// Lowers the cells within the tool's reach (at most reach cells each way)
// of the point to the tool's height with the tip there.
void GridSimImprint(const POINT3_t* point, GBUFF_t* grid, int32_t reach);
// Clears the process-wide state and frees the caches.
void GridSimReset();
void GridSimInit();
// Frees the caches only; the next cut sets up again.
void GridSimFreeWorkBuffers();
// Draws the tool revolved about its axis at the stepper's position (20
// bands), colours colorA and colorB. *drawn 1 when drawn. 0; errors of the
// drawing.
[[nodiscard]] int32_t GridSimDrawTool(const SIMSTEPPER_t* stepper, const POINT3_t* colorA, const POINT3_t* colorB,
                                      int32_t ignored, int32_t* drawn);
// Kind of the move and its 3D unit direction (unset for kinds 0 and 1).
void GridSimClassifyMove(const POINT3_t* start, const POINT3_t* end, POINT3_t* direction, int32_t* kind);
// Rounds halves away from zero.
double GridSimRoundHalfAway(double value);
