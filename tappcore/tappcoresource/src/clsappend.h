// The writing interface of a toolpath: each call takes one node from the
// toolpath's free ring (ClsAllocRecord), fills its payload and links it in.
// Append calls link the record as the new last record; insert calls link it
// right after *cursor and move the cursor onto it, so that a run of inserts
// builds a sequence in order. ByKind calls put a COLOR marker of the kind's
// code in front of the record.
//
// Common results: 0; -2 for a null toolpath to append to, a null point, a
// null cursor address or a cursor holding null (nothing is allocated or
// linked then); -7 when a node or payload cannot be allocated (nothing is
// linked; a ByKind pair may keep its marker). Texts are cut to their fields.
// The tool axis of the plain GOTO family is accepted and ignored.
#pragma once

#include <cstdint>

#include "cls.h"

struct MOPINFO_t;

// Rotary-table settings of a table rotation, as the 4th-axis driver keeps them.
struct CLSROTATESETTINGS_t {
  int32_t unused;
  int32_t clockwise;
  int32_t modeGiven;  // nonzero: absolute says whether the angle is absolute
  double angle;       // degrees
  int32_t absolute;
};

// Motion markers.
[[nodiscard]] int32_t ClsAppendColor(int32_t code, CLS_t* toolpath);
[[nodiscard]] int32_t ClsInsertColor(int32_t code, CLS_t* toolpath, CLSToolOp_t** cursor);
[[nodiscard]] int32_t ClsAppendColorByKind(int32_t kind, CLS_t* toolpath);
[[nodiscard]] int32_t ClsInsertColorByKind(int32_t kind, CLS_t* toolpath, CLSToolOp_t** cursor);

// GOTO records. The inserts with a duplicate test insert nothing (0, cursor
// unmoved) when the nearest position record before the cursor lies within
// 1e-14 of the point; the walk stops at the toolpath's first record, or goes
// round to the cursor when toolpath is null. The cursor is not compared.
[[nodiscard]] int32_t ClsAppendGoto(const POINT3_t* point, const POINT3_t* toolAxis, CLS_t* toolpath);
[[nodiscard]] int32_t ClsAppendGotoFlagged(int32_t flags, const POINT3_t* point, const POINT3_t* toolAxis,
                                           CLS_t* toolpath);
[[nodiscard]] int32_t ClsInsertGoto(const POINT3_t* point, const POINT3_t* toolAxis, CLS_t* toolpath,
                                    CLSToolOp_t** cursor);
// Without the duplicate test.
[[nodiscard]] int32_t ClsInsertGotoAfter(const POINT3_t* point, const POINT3_t* toolAxis, CLS_t* toolpath,
                                         CLSToolOp_t** cursor);
[[nodiscard]] int32_t ClsAppendGotoByKind(int32_t kind, const POINT3_t* point, const POINT3_t* toolAxis,
                                          CLS_t* toolpath);
// The marker stays, and the cursor on it, when the point is a duplicate.
[[nodiscard]] int32_t ClsInsertGotoByKind(int32_t kind, const POINT3_t* point, const POINT3_t* toolAxis,
                                          CLS_t* toolpath, CLSToolOp_t** cursor);

// GOTO records with a tool axis; the inserts have the duplicate test.
[[nodiscard]] int32_t ClsAppendGotoAxis(const POINT3_t* point, const POINT3_t* toolAxis, CLS_t* toolpath);
[[nodiscard]] int32_t ClsInsertGotoAxis(const POINT3_t* point, const POINT3_t* toolAxis, CLS_t* toolpath,
                                        CLSToolOp_t** cursor);
[[nodiscard]] int32_t ClsAppendGotoAxisByKind(int32_t kind, const POINT3_t* point, const POINT3_t* toolAxis,
                                              CLS_t* toolpath);
[[nodiscard]] int32_t ClsInsertGotoAxisByKind(int32_t kind, const POINT3_t* point, const POINT3_t* toolAxis,
                                              CLS_t* toolpath, CLSToolOp_t** cursor);

// Multi-axis positions: angles in radians, directions 1 CCLW, -1 CLW, 0 none;
// flags, event and the alternative angles 0. The insert has no duplicate test.
[[nodiscard]] int32_t ClsAppendGoto5Ax(const POINT3_t* tip, const POINT3_t* toolAxis, const POINT3_t* machinePoint,
                                       const POINT3_t* machineAxis, double angle1, int32_t direction1, double angle2,
                                       int32_t direction2, CLS_t* toolpath);
[[nodiscard]] int32_t ClsAppendGoto5AxByKind(int32_t kind, const POINT3_t* tip, const POINT3_t* toolAxis,
                                             const POINT3_t* machinePoint, const POINT3_t* machineAxis, double angle1,
                                             int32_t direction1, double angle2, int32_t direction2, CLS_t* toolpath);
[[nodiscard]] int32_t ClsInsertGoto5AxByKind(int32_t kind, const POINT3_t* tip, const POINT3_t* toolAxis,
                                             const POINT3_t* machinePoint, const POINT3_t* machineAxis, double angle1,
                                             int32_t direction1, double angle2, int32_t direction2, CLS_t* toolpath,
                                             CLSToolOp_t** cursor);

// The arc from first through second to third: its world centre, the unit
// axis about which it runs counter-clockwise, and its radius. 0; -12 for
// collinear points, the arc kernel's code (-3) for coincident ones; -2 for a
// null argument. The outputs are written only on success.
[[nodiscard]] int32_t ClsArcFrom3Points(const POINT3_t* first, const POINT3_t* second, const POINT3_t* third,
                                        POINT3_t* centre, POINT3_t* axis, double* radius);
// A CIRCLE record of the arc through three points, appended or inserted
// after *cursor (the cursor moves on); the caller adds the end position. The
// arc's failures pass through and nothing is added.
[[nodiscard]] int32_t ClsAppendArc3P(const POINT3_t* first, const POINT3_t* second, const POINT3_t* third,
                                     CLS_t* toolpath);
[[nodiscard]] int32_t ClsInsertArc3P(const POINT3_t* first, const POINT3_t* second, const POINT3_t* third,
                                     CLS_t* toolpath, CLSToolOp_t** cursor);
// The full circle through start, second and third as two half circles:
// CIRCLE, GOTO to the point opposite start, CIRCLE; all three or none. The
// caller adds the closing GOTO to start.
[[nodiscard]] int32_t ClsAppendFullCircle(const POINT3_t* start, const POINT3_t* second, const POINT3_t* third,
                                          CLS_t* toolpath);
// A CIRCLE record from its values: after *cursor when cursor is given (the
// cursor moves on), else appended. The arc ends at the next position record.
[[nodiscard]] int32_t ClsAppendArc(const POINT3_t* centre, const POINT3_t* axis, double radius, CLS_t* toolpath,
                                   CLSToolOp_t** cursor);
// Helix and spiral data ahead of helical and spiral motion.
[[nodiscard]] int32_t ClsAppendHParms(const POINT3_t* centre, const POINT3_t* axis, double radius, CLS_t* toolpath);
[[nodiscard]] int32_t ClsAppendSParms(const POINT3_t* centre, const POINT3_t* axis, double radius, CLS_t* toolpath);
[[nodiscard]] int32_t ClsAppendHelix(double lead, double totalDepth, CLS_t* toolpath);
[[nodiscard]] int32_t ClsAppendSpiral(double lead, double totalLength, CLS_t* toolpath);

// Post-processor commands: keyword (31 characters kept) and parameter text
// (1023 kept).
[[nodiscard]] int32_t ClsAppendText(const char16_t* keyword, const char16_t* params, CLS_t* toolpath);
[[nodiscard]] int32_t ClsInsertText(const char16_t* keyword, const char16_t* params, CLS_t* toolpath,
                                    CLSToolOp_t** cursor);

// Feed with its unit text (9 characters kept); feed kind 0.
[[nodiscard]] int32_t ClsAppendFedrat(const char16_t* unit, double feed, CLS_t* toolpath);
[[nodiscard]] int32_t ClsAppendDwell(double time, CLS_t* toolpath);
// 1.0 restores the programmed feed.
[[nodiscard]] int32_t ClsAppendFeedChange(double factor, CLS_t* toolpath);
// A canned cycle without expanded motion; cycle mark and event 0.
[[nodiscard]] int32_t ClsAppendCycle(int32_t kind, int32_t variant, int32_t tapVariant, double depth, double pitch,
                                     double feed, double clearance, double increment, double dwell, double orientation,
                                     CLS_t* toolpath);
// A table rotation about axis 0 A, 1 B or 2 C: the point, and the clockwise
// switch and angle of the settings; absolute as the settings say when they
// give a mode, else 1. -2 for null settings.
[[nodiscard]] int32_t ClsAppendRotate(int32_t axis, const POINT3_t* point, const CLSROTATESETTINGS_t* settings,
                                      CLS_t* toolpath);
// A rotary positioning: mode 1 with twoAxis, else 0; the primary name (when
// given), angle (degrees) and "CLW" / "CCLW"; for mode 1 the secondary too
// (a null name leaves it empty). After *cursor when cursor is given (the
// cursor moves on), else appended.
[[nodiscard]] int32_t ClsAppendRotAxis(bool twoAxis, const char16_t* primaryName, double primaryAngle,
                                       bool primaryClockwise, const char16_t* secondaryName, double secondaryAngle,
                                       bool secondaryClockwise, int32_t eventStatus, CLS_t* toolpath,
                                       CLSToolOp_t** cursor);
// A MOP-info record owning its own copy of info. -2 for a null info.
[[nodiscard]] int32_t ClsAppendMopInfoRecord(const MOPINFO_t* info, CLS_t* toolpath);

// Right after the MOTION/START text record: the kind's marker, a GOTO at
// (point x, point y, height) and a GOTO at the point, all or none. -2 when
// the toolpath has no MOTION/START record.
[[nodiscard]] int32_t ClsInsertApproachAtStart(int32_t kind, const POINT3_t* point, double height,
                                               const POINT3_t* toolAxis, CLS_t* toolpath);
