// Blade orientation of saw and knife toolpaths. A saw or drag knife cuts
// only along its blade: before each cut the blade is turned into the cut
// direction by a rotation record (type 22), and a saw is lifted out of the
// material to turn. Here: turning a saw into each cut, lifting at every turn
// inside a cut, the first cut direction and the link into a cut, and the
// driver of the knife compensation with the cut ranges it works on.
//
// A cut is a COLOR 101 marker and the records after it up to the next
// TRANSFER (100) or RETRACT (115) marker. Its link ends with an entry marker
// (96, 97, 98, 101 or 106..114) after the previous TRANSFER / RETRACT; the
// GOTO just before that marker is the cut's start GOTO.
#pragma once

#include <cstdint>
#include <vector>

#include "cls.h"
#include "clsknife.h"
#include "clsrange.h"

// A record that a search needs is missing.
constexpr int32_t CLS_ERR_RECORD_MISSING = -6;

// One cut, for the knife step; null / empty where absent.
struct CLSCUTSEGMENT_t {
  CLSToolOp_t* approach;                 // the last GOTO before the PLUNGE marker
  CLSToolOp_t* plunge;                   // the first GOTO after it
  std::vector<CLSToolOp_t*> cutRecords;  // the GOTOs and CIRCLEs after it up to RETRACT / TRANSFER
  CLSToolOp_t* lastCut;
  CLSToolOp_t* exit;  // the first GOTO after that marker
};

// Puts a rotation record turning the saw by the cut's direction, measured
// from the reference angle (degrees about +Z from +X), before the start GOTO
// of every cut (a CUT marker that opens the toolpath included). A cut whose points coincide gets none; a cut whose
// start GOTO or first GOTO cannot be found gets none and makes the result -6, the other cuts are turned all the same.
// 0; -9 for a null or empty toolpath; -6; the code of a failing insertion (at once).
[[nodiscard]] int32_t ClsOrientBlade(CLS_t* toolpath, double referenceAngle);
// At every change of XY direction between the GOTOs of a cut: RETRACT, up
// to the height, PLUNGE, back down and CUT after the corner GOTO. Each cut
// starts with the direction of its own first move. 0; -9 for a null or
// empty toolpath; the code of a failing step.
[[nodiscard]] int32_t ClsLiftAtTurns(CLS_t* toolpath, double height);
// The unit direction from the first GOTO of the next cut after the cursor
// to its first GOTO more than 1e-6 away. 0; -9 for a null output or a range
// without cursor, first or last; -6 without a cut or a GOTO in it; -3 when
// the cut has no second distinct GOTO.
[[nodiscard]] int32_t ClsCutDirection(CLSRANGE_t range, POINT3_t* direction);
// The start GOTO of the cut at the cursor. 0; -9 for a null output or a
// range without cursor, first or last; -6 when a record is missing.
[[nodiscard]] int32_t ClsFindCutStartGoto(CLSRANGE_t range, CLSToolOp_t** start);
// A rotation record (mode 1) whose primary angle is the XY angle of
// direction from reference ((1, 0, 0) when null) in [0, 360), "CLW" with
// clockwise else "CCLW", secondary 0 "CCLW": after *cursor (which moves onto
// it) or, without cursor, at the end. 0; -2 for a null direction; the
// appender's code.
[[nodiscard]] int32_t ClsInsertBladeRotation(const POINT3_t* direction, CLS_t* toolpath, bool clockwise,
                                             CLSToolOp_t** cursor, const POINT3_t* reference);
// A blade that cuts both ways turns by at most 90 degrees: an angle within
// 90 of 180 becomes angle - 180; a negative result gets 360 added.
double ClsFoldBladeAngle(double angle);

// Knife compensation of every cut. With linearise the arcs become GOTOs
// first (kept even when a cut fails). The toolpath changes only when every
// cut succeeds. 0; -9 for a null or empty toolpath; the failing step's code.
[[nodiscard]] int32_t ClsOrientKnife(CLS_t* toolpath, bool linearise, const KNIFEPARAMS_t* params);
// A copy of the toolpath into *copy and, with map, each copy record paired
// with the record at its place. 0; -9 for a null or empty toolpath or a null
// copy address; the copy's code.
[[nodiscard]] int32_t ClsCopyWithRecordMap(const CLS_t* toolpath, CLS_t** copy, ClsRecordMap* map);
// The ranges of the cuts, each from after the previous range to the first
// GOTO or CIRCLE after the cut's TRANSFER / RETRACT (the ring's last record
// when there is none), with the cursor on that marker. 0; -9 for a null
// toolpath or list.
[[nodiscard]] int32_t ClsCollectCutRanges(CLS_t* toolpath, std::vector<CLSRANGE_t>* ranges);
// The approach, plunge, cut records and exit of a cut range.
CLSCUTSEGMENT_t ClsAnalyseCutRange(const CLSRANGE_t& range);
