// Multi-axis rotation records: tool orientations turned into rotary-axis data
// with the machine model. The rotation records of rotary set-ups (type 22,
// mode 0 one axis "ROT4AXIS", mode 1 two axes "ROT5AXIS"), the CL lines of
// rotary set-ups and multi-axis moves, the builders of ROTATE and
// GOTO4AX/GOTO5AX records, the rotary angles of a saw blade, the re-solving of
// a GOTO4AX/GOTO5AX record after a change of frame, and the event code of a
// record.
//
// Angles: the machine model works in radians; rotation records store
// degrees, GOTO4AX/GOTO5AX records radians; every CL line prints degrees
// (radians x 180 / 3.141592653589793). Direction codes run from the last
// angle to the new one: 1 "CCLW", -1 "CLW", 0 "NONE".
//
// The machine's last angles are the state these functions share, in CL
// order: the appenders and line writers of one axis store (angle, 0), the
// GOTO5AX writer and the saw angles the pair they compute; the two-axis set-up
// builders store nothing (their callers do), and the re-solving leaves the
// angles as it found them.
#pragma once

#include <cstdint>
#include <cstdio>

#include "cls.h"
#include "clsappend.h"
#include "frame.h"
#include "machine.h"

struct MOP_t;

// Results of the frame solver and the line writers: angles outside the axis
// ranges, or the tool axis beyond the machine's tilt limit. The one-axis
// writers know only the primary code.
constexpr int32_t CLS_ERR_BOTH_OUT_OF_RANGE = -1101;
constexpr int32_t CLS_ERR_PRIMARY_OUT_OF_RANGE = -1102;
constexpr int32_t CLS_ERR_SECONDARY_OUT_OF_RANGE = -1103;
constexpr int32_t CLS_ERR_BEYOND_TILT_LIMIT = -1105;

// The same facts as status flags in the event field of a rotation record: the
// primary angle (for one axis: its first solution) outside its range; the
// secondary angle outside, or, with both inside, the tool axis beyond the
// tilt limit; both (96).
constexpr int32_t CLS_ROT_STATUS_PRIMARY = 32;
constexpr int32_t CLS_ROT_STATUS_SECONDARY = 64;

// Frame angle solvers: the rotary angles (radians) that bring the tool
// direction onto the frame's Z axis. Null machine or frame: -9.
// One axis: the first solution normalised by the primary axis's mode and
// range; -1102 when the range cannot take it (the angle is still written).
[[nodiscard]] int32_t ClsOneAxisAngle(const MACHINE_t* machine, const FRAME_t* frame, double* angle);
// Two axes: the solution the machine chooses (nearer the last angles, in
// range) with the turning directions from the last angles. -1101 both out
// of range, -1102 the primary, -1103 the secondary, else -1105 beyond the
// tilt limit, else 0; the outputs are written in every case (null outputs
// are skipped). The last angles are not changed.
[[nodiscard]] int32_t ClsTwoAxisAngles(const MACHINE_t* machine, const FRAME_t* frame, double* angle1, double* angle2,
                                       int32_t* direction1, int32_t* direction2);
[[nodiscard]] int32_t ClsTwoAxisAnglesBrief(const MACHINE_t* machine, const FRAME_t* frame, double* angle1,
                                            double* angle2);

// One rotary axis, set-up: the first solution, else the second when only it
// fits the range; the direction from the last angle; (angle, 0) stored as the
// last angles. The appender links a rotation record of mode 0 (degrees, the
// direction word, status 32 when the first solution did not fit) at the end;
// the writer writes "ROT4AXIS/angle,word" instead (nothing for a null file)
// and returns -1102 when the first solution did not fit. *angle (may be null)
// gets radians. Null machine or frame: -9; the appender: -2 for a null
// toolpath, the allocation's code; the writer: -16 when the line could not be
// written.
[[nodiscard]] int32_t ClsAppendFrameRot4Axis(MACHINE_t* machine, const FRAME_t* frame, double* angle, CLS_t* toolpath);
[[nodiscard]] int32_t ClsWriteRot4AxisLine(FILE* file, MACHINE_t* machine, const FRAME_t* frame, double* angle);
// Two rotary axes, set-up: the chosen pair into the outputs (radians, may be
// null), nothing stored as last angles. The appender links a rotation
// record of mode 1: both angles and words, the other solution as the
// alternative pair, the status flags. The writer writes "5AXANGS0/" and
// "5AXANGS1/" with both solutions and the axis letters, then
// "ROT5AXIS/a1,w1,a2,w2", and returns the solver's code (-16 when a line
// could not be written).
[[nodiscard]] int32_t ClsAppendFrameRot5Axis(MACHINE_t* machine, const FRAME_t* frame, double* angle1, double* angle2,
                                             CLS_t* toolpath);
[[nodiscard]] int32_t ClsWriteRot5AxisLines(FILE* file, MACHINE_t* machine, const FRAME_t* frame, double* angle1,
                                            double* angle2);

// A position with a tool axis on a one-rotary machine: the tool axis turned
// by the MSYS frame, its first solution unwound from the last angle and
// normalised, the direction, (angle, 0) stored; the point becomes the machine
// position; "GOTO4AX/x,y,z,angle,word". 0, -1102 (out of range), -3 for a
// tool axis not longer than 1e-6 (the last angle kept, nothing stored, the
// line still written), -9 for a null argument, -16 for a failed write.
[[nodiscard]] int32_t ClsWriteGoto4AxLine(FILE* file, MACHINE_t* machine, const POINT3_t* toolAxis, const FRAME_t* msys,
                                          double* angle, double pivotLength, POINT3_t* point);
// The same on a two-rotary machine with the tool axis as given: both
// solutions into the arrays, the chosen one (nearest the last angles, an axis
// along the tool keeping its last angle) unwound and normalised in place, the
// directions, the pair stored; with the machine's machineCoordinates the
// point becomes the machine position; "GOTO5AX/x,y,z,a1,w1,a2,w2". Results
// as ClsTwoAxisAngles, and -3, -9, -16 as above.
[[nodiscard]] int32_t ClsWriteGoto5AxLine(FILE* file, MACHINE_t* machine, const POINT3_t* toolAxis, const FRAME_t* msys,
                                          double primary[2], double secondary[2], double pivotLength, POINT3_t* point);

// A ROTATE record after *cursor (the cursor moves onto it): the axis index
// (0 A, 1 B, 2 C), the point, the absolute flag 1, the clockwise flag and the
// angle of the settings (nothing else of them is read). A null *cursor starts
// the ring of an empty toolpath (-2 when the toolpath has records). 0; -2 for
// a null argument; the allocation's code.
[[nodiscard]] int32_t ClsInsertRotate(int32_t axis, const POINT3_t* point, const CLSROTATESETTINGS_t* settings,
                                      CLS_t* toolpath, CLSToolOp_t** cursor);
// A GOTO4AX/GOTO5AX record after *cursor, placed as ClsInsertRotate places
// its record: angles in radians, the alternative angles 0.
[[nodiscard]] int32_t ClsInsertGoto5Ax(const POINT3_t* tip, const POINT3_t* toolAxis, const POINT3_t* machinePoint,
                                       const POINT3_t* machineAxis, double angle1, int32_t direction1, double angle2,
                                       int32_t direction2, CLS_t* toolpath, CLSToolOp_t** cursor);

// The rotary angles (radians) of a saw blade for a rotation record: the
// frame tilted about X by the saw's tilt angle (-90 degrees without a saw),
// turned about Z by the record's primary angle (negated for "CCLW"); a
// non-zero blade angle is solved first. Each solve stores its pair as the last
// angles. The last solver code; -9 for a null argument; -2 for a record that
// is no rotation record.
[[nodiscard]] int32_t ClsSawRotAxisAngles(const MOP_t* operation, const CLSToolOp_t* record, MACHINE_t* machine,
                                          double* angle1, double* angle2);

// Moves a GOTO4AX/GOTO5AX payload from the transformation frame to world
// (points and vectors) and solves its rotary angles again in the MSYS frame;
// for two axes the other solution becomes the alternative pair. Machines of
// another type keep the record's angles. The last angles are left as found.
// 0; -9 for a null argument.
[[nodiscard]] int32_t ClsTransformGoto5Ax(MACHINE_t* machine, const FRAME_t* transform, const FRAME_t* msys,
                                          double pivotLength, CLSGOTO5AX_t* position);

// The event code of a position, arc, cycle or rotation record: false with
// the code stored when it is a single flag (1, 2, 4, ... 512); true when the
// record has none (other types, node flag 2, any other value); false with
// nothing stored for a null record.
bool ClsRecordGetEvent(const CLSToolOp_t* record, int32_t* code);
