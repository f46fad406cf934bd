// Mill tool records and mill lists inside binary archives.
//
// The record has no header of its own: the enclosing archive passes its
// version (a double), and an older record simply ends earlier. Layout,
// little-endian, unpadded, offsets of a record of version 5 or later:
//      0 int32 id                    842 int32 units              (from 2.5)
//      4 name, 129 16-bit units      846 int32 adjustRegister     (from 2.5)
//    262 int32 type                  850 int32 cutcomRegister     (from 2.5)
//    266 float64 radius              854 float64 zOffset          (from 2.5)
//    274 float64 cornerRadius        862 int32 recessFlag         (from 4)
//    282 float64 fluteLength         866 float64 recessSize       (from 4)
//    290 float64 overallLength       874 notes, 1024 units        (from 4)
//    298 float64 taperAngle         2922 float64 neckDiameter     (from 5)
//    306 float64 tipAngle           2930 int32 coolant            (from 5)
//    314 int32 number               2934 float64 auxValue         (from 5)
//    318 int32 numFlutes            2942 float64 shankDiameter    (from 5)
//    322 int32 customCode           2950 float64 shoulderLength   (from 5)
//    326 comment, 258 units         2958 22 float64 reserved, 0   (from 5)
//                                   3134 25 int32 reserved, 0     (from 5)
// 3234 bytes; a MILL_USER_PROFILE record (from 5) adds userProfileText (1024
// units) and exactProfile as a trace record (tracearchive.h) written at
// trace version 5 and read at the record's version. The 8-bit layout, read
// only, has the same fields with the four texts as one byte a character in
// the same character counts (129, 258, 1024, 1024).
//
// Texts read without a terminator end at the field's length. The readers
// re-derive the record through MToolSet (diameter 2·radius, the stored curve
// as the user curve), so its profiles are rebuilt, and keep the stored id.
//
// The file handle goes to the archive wrappers unchanged; a null file is
// refused (-2) unless an archive redirect is installed.
#pragma once

#include <cstdint>
#include <cstdio>

#include "mtool.h"

// The enclosing archive's version.
using MToolArchiveVersion = double;

// Writes the record in the 16-bit layout (every field, whatever the version
// it is later read at). 0, also for a null tool (nothing written); -2 null
// file; -17 at the first short write; the trace writer's codes.
[[nodiscard]] int32_t MToolWrite(FILE* file, const MILLTOOL_t* tool);
// Reads a record of the 16-bit layout into a new tool; records of 6 <=
// version < 7 are upgraded (MToolUpgradeV6). 0; -2 null file or tool
// pointer; -7; -18 short read; the codes of the trace reader and MToolSet.
// *tool is set only on success.
[[nodiscard]] int32_t MToolRead(MToolArchiveVersion version, FILE* file, MILLTOOL_t** tool);
// The same for the 8-bit layout; records of version <= 4 get the neck
// defaults (MToolSetNeckDefaults) and, like 4 < version < 7, the upgrade.
[[nodiscard]] int32_t MToolReadNarrow(MToolArchiveVersion version, FILE* file, MILLTOOL_t** tool);

// int32 count of the nodes that hold a tool, then each such tool
// (MToolWrite). 0; -2 null file; -17; the record writer's codes.
[[nodiscard]] int32_t MToolListWrite(FILE* file, const MILLTOOLNODE_t* list);
// Reads int32 count, then count records, each into a new node; the nodes
// are appended to *list. A count below 1 reads nothing. 0; -2 null file or
// list pointer; -17 when the count cannot be read; the record reader's codes
// (then nothing is appended and what was read is freed).
[[nodiscard]] int32_t MToolListRead(MToolArchiveVersion version, FILE* file, MILLTOOLNODE_t** list);
[[nodiscard]] int32_t MToolListReadNarrow(MToolArchiveVersion version, FILE* file, MILLTOOLNODE_t** list);
