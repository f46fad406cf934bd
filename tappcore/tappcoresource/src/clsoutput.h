// CL text output: the CL of one machining operation (ClsWriteOperationCl) and
// the head pieces that operation files are composed of. The lines follow the
// grammar of clsgrammar.h and read back with ClsReadClText: a major word,
// "/", comma-separated parameters; numbers "%f" and "%d" in the C locale;
// lengths in the unit of the toolpath, angles in degrees.
//
// The stream is one the caller opened (UStrFOpen in text mode writes the line
// feeds as CR LF). Every character is one byte (units above 255 as '?').
// Stored texts that stand in one line (names, part numbers, keywords and
// parameter texts) are written with their carriage returns and line feeds as
// blanks; an operation comment keeps one PPRINT line per line.
//
// Writers return 0, or -16 (reported) when the stream refused a write;
// ClsWriteOperationCl also hands the stream's buffer to the file at its end,
// so that a full disk shows in its result. The machine model's last rotary
// angles are the only state that survives a call: the operations of one file
// are written in order with one machine.
#pragma once

#include <cstdint>
#include <cstdio>

#include "frame.h"
#include "machine.h"

struct MOP_t;
struct SETUP_t;
struct TOOL_t;

// Bits of the section options of ClsWriteOperationCl.
constexpr int32_t CLS_CL_HELIX_SECTIONS = 2;   // HELIX, HPARMS and arcs between HELIX/START and HELIX/END
constexpr int32_t CLS_CL_SPIRAL_SECTIONS = 4;  // the same for spirals

// The CL of one operation. Set-up origins (151, 152), machine controls (302)
// and feature instances (303) write their head lines; every other operation
// its head lines, and with a toolpath its MSYS line, FEDSET lines, and its
// records in order (feeds at the motion markers, the spindle at
// MOTION/START, the tool change with instance text, work offset and coolant
// at LOADTL, rotary moves through the machine). writeLoadtl 0 leaves out the
// LOADTL line of an operation that keeps the tool before it; metric selects
// MMPM/MMPR over IPM/IPR; sections holds CLS_CL_HELIX_SECTIONS and
// CLS_CL_SPIRAL_SECTIONS; noRotary writes multi-axis positions as plain
// GOTOs; diamode writes DIAMODE/ON for turning; instance (from 0), the
// pattern set-up operation and the instance frame place one instance of a
// pattern set-up. A null operation or stream writes nothing. 0; -16 (the
// lines written before stay); the code of ClsSawRotAxisAngles for a saw's
// rotation record, or of the machine's solver for a tool axis it cannot
// solve (reported; the lines before stay). Angles out of range or beyond the
// tilt limit do not stop the output: the lines carry them as computed.
[[nodiscard]] int32_t ClsWriteOperationCl(int32_t writeLoadtl, int32_t metric, int32_t unused, int32_t sections,
                                          MACHINE_t* machine, int32_t noRotary, int32_t diamode, int32_t instance,
                                          const MOP_t* patternOperation, const FRAME_t* instanceFrame,
                                          const MOP_t* operation, const void* unusedData, FILE* file);

// PARTNO (when not empty), MOPNM and a PPRINT line per line of the comment;
// nothing for a null operation. The two differ in argument order only.
[[nodiscard]] int32_t ClsWriteMopHead(FILE* file, const MOP_t* operation);
[[nodiscard]] int32_t ClsWriteMopHeadTo(const MOP_t* operation, FILE* file);
// TLCHPT, MACHINE/type and for rotary machines ROTCTR and ROTAXS (the first
// axis for one rotary axis, the second for two); nothing for a null machine.
[[nodiscard]] int32_t ClsWriteMachineHead(FILE* file, const MACHINE_t* machine);
// The head lines, ORIGIN with the set-up origin and FOFFSET/ON with the work
// offset of instance 0 (lastInstance, may be null, tells whether it is the
// last); nothing for a null operation.
[[nodiscard]] int32_t ClsWriteSetupOriginHead(const MOP_t* operation, FILE* file, int32_t* lastInstance);
// The head lines and MACHCTRL with the machine-control code.
[[nodiscard]] int32_t ClsWriteMachCtrlHead(const MOP_t* operation, FILE* file);
// SETUP, PPRINT, MSYS and SETUPTYPE of a set-up with its rotary positioning:
// type 0 ROT5AXIS (with 5AXANGS0/1) on a two-rotary machine, ROT4AXIS on a
// one-rotary machine; type 1 the tool-change move when asked and ROT4AXIS
// with the set-up's own angle and direction. The machine's last angles take
// the set-up's angles. Nothing for a null set-up or stream.
[[nodiscard]] int32_t ClsWriteSetupHead(MACHINE_t* machine, const SETUP_t* setup, int32_t moveToToolChange, FILE* file);
// "DIAMODE/ON"; the number of characters written, or -16.
[[nodiscard]] int32_t ClsWriteDiamodeLine(FILE* file);
// "MSYS/" with the origin and the X, Y and Z axes; the number of characters
// written, -2 for null values, or -16.
[[nodiscard]] int32_t ClsWriteMsysLine(const double values[12], FILE* file);
// RAPID and a GOTO to the machine's tool-change point unless it is the origin.
[[nodiscard]] int32_t ClsWriteToolChangeMove(FILE* file, const MACHINE_t* machine);
// "GOTO/x,y,z" when the point lies more than 1e-6 from *previous, which
// becomes the point in every case. -2 for a null point.
[[nodiscard]] int32_t ClsWriteGotoLineIfMoved(FILE* file, POINT3_t* previous, const POINT3_t* point);

// The distance from the tool tip to the rotation pivot of a head: the
// machine's pivotLength where a head turns the tool (a two-rotary machine
// other than table-table, a one-rotary head) plus the tool's length (its
// overall length; 0 for turning tools); 0 without tool, machine or offset.
double ClsPivotLength(const MACHINE_t* machine, const TOOL_t* tool);
