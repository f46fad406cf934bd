// Rotary and multi-axis variables: the axis letters, angles, directions and
// rotation feeds of 4-axis rotary jobs, GOTO4AX/GOTO5AX positions, ROT4AXIS
// and ROT5AXIS rotations and rotary tables, and the subdivision of straight
// moves for polar output.
//
// GOTO4AX/GOTO5AX and rotation angles are taken as degrees: the engine posts
// toolpaths in their CL form (read from CL text), where they are degrees.
// Without a built slot index, a definition or a record the handlers change
// nothing and return 0; a missing variable skips only its own step.
#pragma once

#include "tab.h"

struct CLS_t;
struct CLSCIRCLE_t;
struct CLSGOTO5AX_t;
struct CLSGOTOAXIS_t;
struct CLSROTABL_t;
struct CLSROTAXIS_t;
struct POINT3_t;
struct POSTDEF_t;
struct RING_t;

// A position of a 4-axis rotary job about the axis through axisPoint along
// axisDirection: the point wrapped onto the plane of the axis, the second
// point from the payload's last three doubles, and "[ANGLE]" from the turn
// of the tool axis since "[PREV_I]".."[PREV_K]" (within 0..360 degrees with
// GENERALMOTION_RestrictToPositiveAngles). angleUnchanged becomes 1 when the
// angle output stays the same, else 0 (always 0 for the first position and
// under force). The count of pending coordinates, and 1 more for a changed
// angle.
int PostSetRotaryPosition(const CLSGOTOAXIS_t* position, const CLS_t* toolpath, int positionSeen, const POSTDEF_t* def,
                          const POINT3_t* axisPoint, const POINT3_t* axisDirection, int* angleUnchanged,
                          POSTVAR_t** index, const bool* force);
// A GOTO4AX/GOTO5AX position: the tool tip with the machine position as its
// second point, the directions, and each changed angle (degrees) pending.
// The count of pending coordinates and angles.
int PostSetMultiAxisPosition(const CLSGOTO5AX_t* position, int positionSeen, const POSTDEF_t* def, POSTVAR_t** index,
                             const bool* force);
// A ROT4AXIS/ROT5AXIS rotation for rotaryAxes rotary axes: the start point
// becomes due again, the angles the axis count and mode allow (the axis
// letters stay), and the rotation feed at FEEDRATE_HighValue. 1.
int PostSetRotation(int rotaryAxes, const CLSROTAXIS_t* rotation, const POSTDEF_t* def, POSTVAR_t** index);
// The angles of a rotation by its mode alone (1 both, 0 primary), scaled by
// the signed GENERALMOTION_ScaleFactor. 1.
int PostSetRotationDirect(const CLSROTAXIS_t* rotation, const POSTDEF_t* def, POSTVAR_t** index);
// A ROTABL record: axis letter, direction, angle and rotation feed. 1.
int PostSetRotaryTable(const CLSROTABL_t* table, const POSTDEF_t* def, POSTVAR_t** index);
// The same as the posting loop applies it: a feed of 0 (at most 1e-14) sets
// the rotation feed to FEEDRATE_HighValue, any other leaves it. 1.
int PostApplyRotaryTable(const CLSROTABL_t* table, const POSTDEF_t* def, POSTVAR_t** index);
// "[ROTATION_AXIS]" for an axis exactly along X, Y or Z; others leave it.
void PostSetRotationAxis(const POINT3_t* axisDirection, const POSTDEF_t* def, POSTVAR_t** index);
// After a rotation record set "[ABS_ANGLE]" (it was previousAngle): the
// previous tool axis "[PREV_I]".."[PREV_K]" turned about the rotary axis by
// the change, so that the next 4-axis position turns on from the angle the
// rotation left.
void PostTurnPreviousToolAxis(double previousAngle, const POINT3_t* axisDirection, const POSTDEF_t* def,
                              POSTVAR_t** index);
// "[ROTATION_FEEDVALUE]" at FEEDRATE_LowValue.
void PostSetRotationFeedLow(const POSTDEF_t* def, POSTVAR_t** index);
// The point turned about the axis into its plane: X (about X) or Y (about
// anything else) kept, the distance from the axis above the axis point. 1.
int PostWrapPointToRotaryAxis(const POINT3_t* point, const POINT3_t* axisPoint, const POINT3_t* axisDirection,
                              POINT3_t* wrapped);
// Cuts every straight GOTO move at constant Z that turns about the Z axis
// into chords within tolerance of the arc it becomes in polar output. 0;
// -9 for a null toolpath; an allocation's code (the toolpath keeps its
// records, in order, those handled so far subdivided).
[[nodiscard]] int PostSubdividePolarMoves(double tolerance, CLS_t* toolpath);
// The points (POINT3_t) that replace the move from start to end, end last,
// in a new ring. 0; -7 with nothing handed out.
[[nodiscard]] int PostSubdivideMove(double tolerance, const POINT3_t* start, const POINT3_t* end, RING_t** points);
// Appends the chord points from start toward end while the chord from the
// point reached stays within tolerance of its arc about Z. 0 or -7.
[[nodiscard]] int PostSubdivideChord(double tolerance, const POINT3_t* start, const POINT3_t* end, RING_t* points);
// True when the two components of vector across the arc's axis have
// opposite signs; false for null arguments.
bool PostInPlaneSignsDiffer(const CLSCIRCLE_t* arc, const POINT3_t* vector);
