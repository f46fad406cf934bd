// Post-command dispatch: the text records of a toolpath (LOADTL, COOLNT,
// PPRINT, FOFFSET ...) parsed and applied to the post variables; work
// offsets; and the set-up, stock, toolpath-bounds, tool-change point, tool
// name and time-stamp variables.
//
// Without a built slot index, a definition or a record the handlers change
// nothing and return 0. Texts from the commands (comments, names) are kept as
// they stand and never expanded as block formats.
#pragma once

#include <cstdio>

#include "tab.h"

struct ARRAY_t;
struct BOX_t;
struct CLS_t;
struct CLSSTKBOX_t;
struct CLSTEXT_t;
struct CLSTLCHPT_t;
struct FRAME_t;
struct POSTDEF_t;

// Applies a command by its keyword; toolNumbers holds the tool numbers of
// every LOADTL of the run (ints) and toolChanges (in/out) the tool changes so
// far. A tool load sets *force (the next position outputs every
// coordinate). DIAMODE doubles MOTION_ScaleFactorX of the definition for the
// rest of the run. The pending comment is then written to the NC file; its
// writer's result (1), 0 without index, definition or command.
int PostDispatchCommand(const ARRAY_t* toolNumbers, int* toolChanges, const CLSTEXT_t* command, POSTDEF_t* def,
                        POSTVARTABLE_t* table, FILE* nc, POSTVAR_t** index, bool* force);
// FOFFSET "ON, n" or "OFF": the work-offset number, and its block when the
// definition has a work-offset prefix. "ON" sets *force, also without a
// number (then nothing more happens). 0.
int PostApplyWorkOffsetCommand(const CLSTEXT_t* command, const POSTDEF_t* def, POSTVARTABLE_t* table, FILE* nc,
                               FILE* listing, POSTVAR_t** index, bool* force);
// "[WORK_OFFSET_NUM]" from FOFFSET "ON, n" (n) or "OFF" (0); nothing for
// "ON" without a number or another word. 0.
int PostSetWorkOffsetNumber(const CLSTEXT_t* command, const POSTDEF_t* def, POSTVARTABLE_t* table);
// "[CURR_MACHINE_DEF]" from a CURR_MACH_DEF command. 1; 0 for null arguments.
int PostSetMachineDefinition(const CLSTEXT_t* command, POSTVARTABLE_t* table);
// The set-up variables from the toolpath's machine frame: origin and axes as
// they stand, and the XYZ angles of the frame as roll, pitch and yaw.
void PostSetSetupFrame(const POSTDEF_t* def, const FRAME_t* frame, POSTVAR_t** index);
// "[SETUP_NAME]" from a SETUP command.
void PostSetSetupName(const CLSTEXT_t* command, POSTVAR_t** index);
// The stock box, its corners and lengths in output units; "UNDEFINED" for a
// box that was never set. 0.
int PostSetStockBox(const CLSSTKBOX_t* stock, const POSTDEF_t* def, POSTVAR_t** index);
// The toolpath bounds in output units; "UNDEFINED" for an empty box. 0.
int PostSetToolpathBounds(const BOX_t* box, const POSTDEF_t* def, POSTVAR_t** index);
// The tool-change point, scaled like a position. 0.
int PostSetToolChangePoint(const CLSTLCHPT_t* point, const POSTDEF_t* def, POSTVAR_t** index);
// "[TOOL_NAME]" from a non-empty name; "[NEXT_TOOL_NAME]" from any (null:
// empty).
void PostSetToolName(const char16_t* name, POSTVAR_t** index);
void PostSetNextToolName(const char16_t* name, POSTVAR_t** index);
// "[TIME_STAMP]" from the posting clock (postclock.h).
void PostSetTimeStamp(POSTVAR_t** index);

// A CL text file (UTF-8 path) read into a new toolpath, the form in which
// toolpaths are posted; null, with the error reported, for a file that does
// not open or does not read.
CLS_t* PostReadClFile(const char16_t* path);
