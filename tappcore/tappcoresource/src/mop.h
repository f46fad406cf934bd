// Machining operations: the record of one step of a job. This module holds,
// so far, what the toolpath records read of an operation: its type code,
// name, tool, feed block and toolpath, and the type queries. The operation
// issues complete the record with its parameter blocks and selections.
//
// Ownership: an operation owns its feed block and its toolpath and frees them
// with itself; the tool belongs to the tool module (an operation only points
// at it, and copies share it).
#pragma once

#include <cstdint>

#include "cls.h"
#include "feedparams.h"
#include "owned.h"

struct TOOL_t;

constexpr int MOP_NAME_SIZE = 259;

struct MOP_t {
  int32_t stamp;                 // change stamp (UidGetNext)
  char16_t name[MOP_NAME_SIZE];  // the CL text writes it as MOPNM
  int32_t type;                  // operation type code
  TOOL_t* tool;                  // not owned; may be null
  FEEDPARAMS_t* feeds;           // owned; may be null
  CLS_t* toolpath;               // owned; may be null
};

// Operation classes of the type codes.
enum MopClass : int32_t {
  MOP_CLASS_NONE = -1,
  MOP_CLASS_TOOLPATH = 1,
  MOP_CLASS_HOLE_MAKING = 2,
  MOP_CLASS_SETUP = 3,
  MOP_CLASS_INSTANCING = 4,
  MOP_CLASS_TURNING = 5,
};

// A zeroed record of the type with the name (cut to 258 characters; null
// leaves it empty) and a new stamp into *out. 0; -2 for a null address; -7
// (*out null).
int32_t MopCreateEmpty(int32_t type, const char16_t* name, MOP_t** out);
// Frees the toolpath, the feed block and the record; *op = null. The tool is
// left alone. 0 (also for null); the toolpath's code when it cannot be freed
// (nothing else is freed then).
int32_t MopFree(MOP_t** op);
using MopPtr = Owned<MOP_t, MopFree>;

// Class 1 to 5 of a type code; -1 for every code outside the classes.
int32_t MopClassOfType(int32_t type);
// MopClassOfType of the operation's type; -1 for null.
int32_t MopGetTypeClass(const MOP_t* op);
// 1 when the type's toolpaths carry tool axes, 0 for fixed-axis types, -1
// for other types and for null.
int32_t MopGetAxisGroup(const MOP_t* op);
