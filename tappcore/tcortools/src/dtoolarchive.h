// Drill records and drill lists inside binary archives.
//
// The record has no version of its own: the enclosing archive passes its
// version (a double). Layout, little-endian, unpadded (3250 bytes):
//      0 int32 id                     334 comment, 258 units
//      4 name, 129 16-bit units       850 int32 number
//    262 int32 type                   854 int32 adjustRegister
//    266 float64 radius               858 int32 cutcomRegister
//    274 float64 cornerRadius         862 float64 zOffset
//    282 float64 fluteLength          870 notes, 1024 units        (from 4)
//    290 float64 overallLength       2918 int32 units again        (from 5)
//    298 float64 sideAngle           2922 float64 neckDiameter     (from 5)
//    306 float64 tipAngle            2930 int32 coolant            (from 5)
//    314 float64 tipCode             2934 float64 pilotDiameter    (from 5)
//    322 int32 units                 2942 float64 auxValue         (from 5)
//    326 int32 numFlutes             2950 float64 shankDiameter    (from 5)
//    330 int32 customCode            2958 float64 shoulderLength   (from 5)
//                                    2966 23 float64 reserved, 0   (from 5)
//                                    3150 25 int32 reserved, 0     (from 5)
// The writer always writes all of it. The 8-bit layout, read only, has the
// three texts as one byte a character (129, 258, 1024 bytes).
//
// The readers re-derive the drill through DToolSet with the values read (the
// units flag that gives the stored units), so its outline is rebuilt, then
// put the stored id and type back. They differ in the upgrades:
//   DToolRead                 versions <= 4: DToolUpgradeOldType before the
//                             re-derivation; < 7: shank and shoulder 0 first
//   DToolReadNarrow           versions <= 4: DToolUpgradeOldType after it
//   DToolReadNarrowNoUpgrade  none
// A null file is refused (-2) unless an archive redirect is installed.
#pragma once

#include <cstdint>
#include <cstdio>

#include "dtool.h"

using DToolArchiveVersion = double;

// 0, also for a null drill (nothing written); -2 null file; -17 at the first
// short write.
[[nodiscard]] int32_t DToolWrite(FILE* file, const DRILLTOOL_t* drill);
// *drill = a new drill read from the record. 0; -2 null file or out pointer;
// -7; -18 at the first short read; DToolSet's codes. *drill is set only on
// success.
[[nodiscard]] int32_t DToolRead(DToolArchiveVersion version, FILE* file, DRILLTOOL_t** drill);
[[nodiscard]] int32_t DToolReadNarrow(DToolArchiveVersion version, FILE* file, DRILLTOOL_t** drill);
[[nodiscard]] int32_t DToolReadNarrowNoUpgrade(DToolArchiveVersion version, FILE* file, DRILLTOOL_t** drill);

// int32 count of the nodes that hold a drill, then each such drill. 0; -2
// null file; -17; the record writer's codes.
[[nodiscard]] int32_t DToolListWrite(FILE* file, const DRILLTOOLNODE_t* list);
// Reads int32 count, then count records (DToolRead), appended in new nodes
// to *list. A count below 1 reads nothing. 0; -2 null file or list pointer;
// -17 when the count cannot be read; -7; the reader's codes (then nothing is
// appended and what was read is freed).
[[nodiscard]] int32_t DToolListRead(DToolArchiveVersion version, FILE* file, DRILLTOOLNODE_t** list);
