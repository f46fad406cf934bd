// The expanded motion of a drilling, tapping or boring cycle at one hole: the
// plain moves the machine makes for it, kept in the CYCLE record's payload
// for posting without cycle support, simulation and display.
//
// The cycle's depth D, clearance C and increment I are used. A peck cycle
// (variant DEEP or BRKCHP, or tap variant PECK TAPPING) drills in steps of I
// (of D when |I| <= 1e-14); every other cycle drills in one move. Each move
// follows its motion marker: TRANSFER to the hole and away, CUT down,
// RETRACT back to the clearance point.
//
// Both builders destroy the motion the cycle owns and build a new one with
// the given frame as its MSYS frame. 0; -2 for a null argument or a record
// that is no CYCLE, and for a cycle that needs more than 10,000 pecks; -3
// for a radial hole on the rotary axis; -7. On failure the cycle is left
// without expanded motion.
#pragma once

#include <cstdint>

#include "cls.h"

// A hole along Z at hole: transfer over it at start z, down to the
// clearance point, drill, back to the clearance point, transfer at end z.
// A DEEP cycle returns to the clearance point between pecks, the others
// back up one step.
[[nodiscard]] int32_t ClsBuildDrillCycleMotion(const FRAME_t* frame, const POINT3_t* start, const POINT3_t* hole,
                                               const POINT3_t* end, CLSToolOp_t* cycle);
// A hole drilled towards the rotary axis (the line through axisPoint along
// axisDirection): every position is a GOTO with the tool axis pointing from
// the axis to the hole; start and end keep their distances from the axis.
// Every peck cycle backs up one step under a RETRACT marker.
[[nodiscard]] int32_t ClsBuildRadialDrillCycleMotion(const POINT3_t* axisPoint, const POINT3_t* axisDirection,
                                                     const FRAME_t* frame, const POINT3_t* start, const POINT3_t* hole,
                                                     const POINT3_t* end, CLSToolOp_t* cycle);
