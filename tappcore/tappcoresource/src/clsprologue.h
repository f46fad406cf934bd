// The prologue of a toolpath and the toolpaths of set-ups. A toolpath that a
// strategy fills starts with post-processor text records that tell the
// posting engine the unit, the cutter, the tool load, the tool comment and
// data and where motion begins; a set-up that only re-orients the part gets
// a toolpath of its own with its name, frame and rotary positioning.
#pragma once

#include <cstdint>

#include "cls.h"
#include "machine.h"

struct TOOL_t;
struct MOP_t;
struct SETUP_t;

// Room for the parameter texts of CUTTER, LOADTL and TLDATA.
constexpr int32_t CLS_TOOL_TEXT_SIZE = 256;

// What a toolpath takes of a tool: its name, its radius and the three
// header values after it (mill: corner radius, flute length, taper angle;
// drill: corner radius, flute length, side angle; 0 for turning and specific
// tools), its number and its Z offset.
struct CLSTOOLSTAMP_t {
  const char16_t* name;  // the tool's own text
  double radius;
  double cornerRadius;
  double length;
  double taperAngle;
  int32_t number;
  double zOffset;
};
// 0; -9 for a tool without record or a null stamp.
[[nodiscard]] int32_t ClsGetToolStamp(const TOOL_t* tool, CLSTOOLSTAMP_t* stamp);

// The parameter texts of a tool as the prologue writes them: CUTTER
// "d,r,e,f,a,b,h" (every value but f rounded to 5 decimals), LOADTL
// "number,LENGTH,length" for mills and drills and "number" for the others,
// TLDATA "number,flutes,adjust,cutcom,zoffset". Each into a buffer of
// CLS_TOOL_TEXT_SIZE units. 0; -9 for a tool without record or a null
// buffer.
[[nodiscard]] int32_t ClsToolCutterText(const TOOL_t* tool, char16_t* text);
[[nodiscard]] int32_t ClsToolLoadtlText(const TOOL_t* tool, char16_t* text);
[[nodiscard]] int32_t ClsToolTldataText(const TOOL_t* tool, char16_t* text);

// A new toolpath into *out (any toolpath there is destroyed first): the
// name, the MSYS frame (origin, then the X, Y and Z axes), the tool name
// (128 characters kept) and tool values in the header, and the records MODE
// ("UNIT,4" for a non-zero unit flag, else "UNIT,1"), with a tool CUTTER,
// LOADTL, a PPRINT per line of its comment and TLDATA, then MOTION/START;
// a new id. 0; -2 for a null out, origin or axes; -7; the first failing
// code (nothing handed out).
[[nodiscard]] int32_t ClsBuildPrologue(int32_t unitFlag, const char16_t* name, const char16_t* toolName,
                                       const TOOL_t* tool, const double origin[3], const double axes[9], CLS_t** out);

// The toolpath of a set-up into *out (id 0): SETUP with its name, MSYS with
// its frame, SETUPTYPE and, by set-up type and machine, the rotary
// positioning: type 0 a two-axis rotation record (its angles stored as the
// machine's last angles) or a one-axis one; type 1 the tool-change move when
// asked and, on a one-rotary machine, a one-axis rotation record with the
// set-up's own angle unless it is computed from the frame. The rotation
// record's event field holds 32 when the angle does not fit the axis range.
// *out is null first; 0 with nothing made for a null set-up; -2 for a null
// out; the first failing code (nothing handed out). A failed one-axis record
// of type 0 is reported and does not stop the toolpath.
[[nodiscard]] int32_t ClsCreateSetupToolpath(MACHINE_t* machine, const SETUP_t* setup, int32_t toolChange, CLS_t** out);

// Appends a MOP-info record made from the operation (type code, stock
// allowance, inside and outside tolerance). 0; -2 for a null argument; -7.
[[nodiscard]] int32_t ClsAppendMopInfo(CLS_t* toolpath, const MOP_t* operation);
