// Machining operations: the record of one step of a job. This module holds,
// so far, what the toolpath records read of an operation: its type code,
// names and comment, tool, parameter blocks, feed block and toolpath, the
// type queries and the queries of set-up and work-offset data; its
// selections (regions, surfaces, feature links) are not held yet.
//
// Ownership: an operation owns its parameter blocks, its feed block and its
// toolpath and frees them with itself; the tool belongs to the tool module
// (an operation only points at it, and copies share it).
#pragma once

#include <cstdint>

#include "cls.h"
#include "feedparams.h"
#include "mopparams.h"
#include "owned.h"

struct TOOL_t;
struct MOPINFO_t;

constexpr int MOP_NAME_SIZE = 259;
constexpr int MOP_COMMENT_SIZE = 1025;

struct MOP_t {
  int32_t stamp;                       // change stamp (UidGetNext)
  char16_t name[MOP_NAME_SIZE];        // the CL text writes it as MOPNM
  char16_t partNumber[MOP_NAME_SIZE];  // PARTNO when not empty
  int32_t type;                        // operation type code
  char16_t comment[MOP_COMMENT_SIZE];  // lines separated by line feeds; one PPRINT each
  TOOL_t* tool;                        // not owned; may be null
  OPPARAMS_t* params;                  // owned; classes 1, 3 and 4; may be null
  TURNPARAMS_t* turnParams;            // owned; turning operations; may be null
  FEEDPARAMS_t* feeds;                 // owned; may be null
  CLS_t* toolpath;                     // owned; may be null
  int32_t rotaryRepeat;                // factor of the angles of incremental table rotations in CL text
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
[[nodiscard]] int32_t MopCreateEmpty(int32_t type, const char16_t* name, MOP_t** out);
// MopCreateEmpty with a zeroed parameter block whose cut-parameter part is
// a copy of cutParams (when given); the part's stamp becomes the record's.
// 0; -2 for a null address; -7 (*out null).
[[nodiscard]] int32_t MopCreateWithCutParams(int32_t type, const char16_t* name, const CUTPARAMS_t* cutParams,
                                             MOP_t** out);
// Frees the toolpath, the parameter blocks, the feed block and the record;
// *op = null. The tool is left alone. 0 (also for null); the toolpath's code
// when it cannot be freed (nothing else is freed then).
int32_t MopFree(MOP_t** op);
using MopPtr = Owned<MOP_t, MopFree>;

// Class 1 to 5 of a type code; -1 for every code outside the classes.
int32_t MopClassOfType(int32_t type);
// MopClassOfType of the operation's type; -1 for null.
[[nodiscard]] int32_t MopGetTypeClass(const MOP_t* op);
// 1 when the type's toolpaths carry tool axes, 0 for fixed-axis types, -1
// for other types and for null.
[[nodiscard]] int32_t MopGetAxisGroup(const MOP_t* op);

// The coolant of the feed block: 0 none, 1 flood, 2 mist, 3 through, 4 air;
// 0 for null and without a feed block.
int32_t MopGetCoolant(const MOP_t* op);
// The work-offset number of an instance: *number = -1 and *isLast = 0 first.
// Type 300 with work offsets on and instances: the first number plus
// instance x increment, *isLast = 1 for the last instance; types 151 and 152
// with work offsets on: their number, *isLast = 1. 1 with a number, else 0
// (also for null and without a parameter block).
int32_t MopGetFixtureOffset(const MOP_t* op, int32_t instance, int32_t* number, int32_t* isLast);
// Zeroes info and fills it from the operation: its type code and the cut
// parameters' stock allowance and inside and outside tolerance (0 without a
// parameter block; everything 0 for a null operation). Returns info (null
// for a null info).
MOPINFO_t* MopInfoFromOperation(MOPINFO_t* info, const MOP_t* op);
// The same without zeroing first. 0; -9 for a null info or operation or an
// operation without a parameter block.
[[nodiscard]] int32_t MopInfoFill(MOPINFO_t* info, const MOP_t* op);
