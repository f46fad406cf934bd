// Instancing: the cutting section of a toolpath (its first to its last
// position record) repeated inside the same toolpath, on a grid of copies
// shifted in X and Y or as a stack of copies shifted in Z machined from the
// top down. Each linked copy is entered (and a Z copy left) through moves
// under TRANSFER, ENGAGE and CUT (RETRACT, TRANSFER) markers. The records
// before the section are never copied; the records after it stay last.
#pragma once

#include <cstdint>

#include "cls.h"

// Copies the section for each column and row but (0, 0), shifted by
// (c x dx, r x dy, 0). Linked (plain == 0): row by row, each copy after a
// PPRINT "INSTANCE # n" text (n = columns x r + c + 1) and entered from the
// clearance Z; plain: column by column, without texts or links.
// GOTO4AX/GOTO5AX records are copied unshifted. 0 (also for null); -2
// without a position; the code of an allocation (the toolpath then as
// before).
[[nodiscard]] int32_t ClsInstanceGrid(double clearance, int32_t plain, int32_t columns, int32_t rows, double dx,
                                      double dy, CLS_t* toolpath);
// Marks the section with a PPRINT "Z INSTANCE" text and a ZLEVEL marker after
// the record that follows MOTION/START and stacks levels - 1 copies shifted
// by u x step (u = 1 .. levels - 1), machined from the top down: the copies
// before the section for a step of 0 or more, after it for a negative step;
// the tail last. 0 (also for null); -2 without MOTION/START, without a
// position or with fewer than one level (nothing changed); the code of an
// allocation (the toolpath then holds the section, marked, without copies).
[[nodiscard]] int32_t ClsInstanceZLevels(double clearance, int32_t levels, double step, CLS_t* toolpath);
// Moves the record from the toolpath's ring to its free ring (a CYCLE's
// expanded motion destroyed); *record = null. 0; -2 for a null argument.
[[nodiscard]] int32_t ClsUnlinkRecordToFree(CLS_t* toolpath, CLSToolOp_t** record);
