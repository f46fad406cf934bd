/*
 * Stores mill tools as bare field sequences in a binary archive and rebuilds complete records from
 * them. Since nothing in the stream marks a field, the write calls and ReadFields must keep the
 * same order and widths. Reading passes through three stages: the stored fields go into a zeroed
 * record, geometry of older versions is converted, and the setter then recomputes derived values
 * and profiles. The 16-bit and 8-bit layouts share this path and differ in how texts are read and
 * which versions are converted. Lists wrap the single-record functions.
 */
#include "mtoolarchive.h"

#include "alloc.h"
#include "archive.h"
#include "error.h"
#include "toolnodes.h"
#include "tracearchive.h"

namespace {

// These thresholds describe archives that already exist: moving one makes ReadFields skip or
// invent bytes, and every later field is then read from the wrong offset.
constexpr MToolArchiveVersion kUnitsVersion = 2.5;
constexpr MToolArchiveVersion kRecessVersion = 4.0;
constexpr MToolArchiveVersion kSizesVersion = 5.0;
// Records before this one store the geometry MToolUpgradeV6 converts.
constexpr MToolArchiveVersion kGeometryVersion = 7.0;
constexpr MToolArchiveVersion kUserCurveTraceVersion = 5.0;
constexpr int32_t kReservedDoubles = 22;
constexpr int32_t kReservedInts = 25;

using TextLayout = ArchiveText;

// 22 * 8 + 25 * 4 = 276 bytes, skipped on reading and written as zeros. A new field carved out of
// this block must shrink it by the same size to keep the record length.
constexpr size_t kReservedBytes = kReservedDoubles * 8 + kReservedInts * 4;

// The stored fields, as far as the version has them, into a zeroed record.
int32_t ReadFields(TextLayout layout, MToolArchiveVersion version, FILE* file, MILLTOOL_t* tool) {
  ERR_PASS(ArchiveReadUid(&tool->id, file));
  ERR_PASS(ArchiveReadText(layout, tool->name, MTOOL_NAME_LEN, file));
  ERR_PASS(ArchiveReadInt32(&tool->type, file));
  ERR_PASS(ArchiveReadDoubles({&tool->radius, &tool->cornerRadius, &tool->fluteLength, &tool->overallLength,
                               &tool->taperAngle, &tool->tipAngle},
                              file));
  ERR_PASS(ArchiveReadInt32s({&tool->number, &tool->numFlutes, &tool->customCode}, file));
  ERR_PASS(ArchiveReadText(layout, tool->comment, MTOOL_COMMENT_LEN, file));
  // The thresholds ascend, so an older record stops after some group and the rest stays zero:
  // version 3 has the units group but neither recess, notes nor neck sizes.
  if (version >= kUnitsVersion) {
    ERR_PASS(ArchiveReadInt32s({&tool->units, &tool->adjustRegister, &tool->cutcomRegister}, file));
    ERR_PASS(ArchiveReadDouble(&tool->zOffset, file));
  }
  if (version >= kRecessVersion) {
    ERR_PASS(ArchiveReadInt32(&tool->recessFlag, file));
    ERR_PASS(ArchiveReadDouble(&tool->recessSize, file));
    ERR_PASS(ArchiveReadText(layout, tool->notes, MTOOL_NOTES_LEN, file));
  }
  if (version >= kSizesVersion) {
    ERR_PASS(ArchiveReadDouble(&tool->neckDiameter, file));
    ERR_PASS(ArchiveReadInt32(&tool->coolant, file));
    ERR_PASS(ArchiveReadDoubles({&tool->auxValue, &tool->shankDiameter, &tool->shoulderLength}, file));
    ERR_PASS(ArchiveSkipBytes(kReservedBytes, file));
    // The type was read near the start of the record, so it can decide here whether the user text
    // and curve follow.
    if (tool->type == MILL_USER_PROFILE) {
      ERR_PASS(ArchiveReadText(layout, tool->userProfileText, MTOOL_USER_TEXT_LEN, file));
      ERR_PASS(TraceArchiveReadTrace(version, file, &tool->exactProfile));
    }
  }
  return 0;
}

// For example, a narrow record of version 4 gets both steps, a narrow 5 or a wide 6.5 only the
// conversion, and a wide 5 or any version 7 neither.
void UpgradeOldGeometry(TextLayout layout, MToolArchiveVersion version, MILLTOOL_t* tool) {
  if (layout == TextLayout::Narrow && version <= kRecessVersion) {
    // Must come first: it takes the neck from the stored radius, which the conversion may change
    // for tapered tools.
    MToolSetNeckDefaults(tool);
    MToolUpgradeV6(tool);
  } else if (layout == TextLayout::Narrow && version < kGeometryVersion) {
    MToolUpgradeV6(tool);
  } else if (layout == TextLayout::Wide && version >= 6.0 && version < kGeometryVersion) {
    MToolUpgradeV6(tool);
  }
}

// Derived values and profiles are not stored: the record is set again from
// its own values, keeping its units and its stored id.
int32_t RederiveKeepingId(MILLTOOL_t* tool) {
  // Saved because the setter renews the id when it sees a geometry change.
  const int32_t storedId = tool->id;
  // Maps the stored units back to the setter's flag: 1 gives 1, while 2, or the 0 of a record
  // before version 2.5, gives 0 and so is set as 2.
  const int32_t unitsFlag = tool->units == 1 ? 1 : 0;
  // The setter takes a diameter, so a stored radius of 5 is passed as 10. The record is both
  // source and target, which relies on the setter freeing the old traces only after the rebuild.
  ERR_PASS(MToolSet(tool->type, tool->name, unitsFlag, 2 * tool->radius, tool->cornerRadius, tool->fluteLength,
                    tool->overallLength, tool->taperAngle, tool->tipAngle, tool->recessFlag, tool->recessSize,
                    tool->neckDiameter, tool->shankDiameter, tool->shoulderLength, tool->auxValue, tool->exactProfile,
                    tool));
  tool->id = storedId;
  return 0;
}

int32_t ReadTool(TextLayout layout, MToolArchiveVersion version, FILE* file, MILLTOOL_t** tool) {
  if (tool == nullptr || !ArchiveStreamUsable(file)) ERR_RETURN(ERR_BAD_ARGUMENT);
  // Zeroed memory gives absent fields their value and keeps both trace pointers null, so the owner
  // can free a half-read record on an early return.
  MillToolPtr record(static_cast<MILLTOOL_t*>(AllocZeroed(1, sizeof(MILLTOOL_t))));
  if (record == nullptr) ERR_RETURN(ERR_OUT_OF_MEMORY);
  ERR_PASS(ReadFields(layout, version, file, record.get()));
  // Runs before the setter, which would otherwise derive tapers and profiles from unconverted
  // radii.
  UpgradeOldGeometry(layout, version, record.get());
  ERR_PASS(RederiveKeepingId(record.get()));
  *tool = record.release();
  return 0;
}

int32_t ReadList(TextLayout layout, MToolArchiveVersion version, FILE* file, MILLTOOLNODE_t** list) {
  const auto read = [&](MILLTOOL_t** tool) { return ReadTool(layout, version, file, tool); };
  // The extra parentheses keep the comma between the template arguments from splitting the macro's
  // argument.
  ERR_PASS((ToolNodesRead<MillToolPtr, MillToolListPtr>(file, read, MToolListAppend, list)));
  return 0;
}

}  // namespace

int32_t MToolWrite(FILE* file, const MILLTOOL_t* tool) {
  // Tested before the stream, so a null tool succeeds even with a null file.
  if (tool == nullptr) return 0;
  if (!ArchiveStreamUsable(file)) ERR_RETURN(ERR_BAD_ARGUMENT);
  ERR_PASS(ArchiveWriteInt32(tool->id, file));
  ERR_PASS(ArchiveWriteWideText(tool->name, MTOOL_NAME_LEN, file));
  ERR_PASS(ArchiveWriteInt32(tool->type, file));
  ERR_PASS(ArchiveWriteDoubles(
      {tool->radius, tool->cornerRadius, tool->fluteLength, tool->overallLength, tool->taperAngle, tool->tipAngle},
      file));
  ERR_PASS(ArchiveWriteInt32s({tool->number, tool->numFlutes, tool->customCode}, file));
  ERR_PASS(ArchiveWriteWideText(tool->comment, MTOOL_COMMENT_LEN, file));
  ERR_PASS(ArchiveWriteInt32s({tool->units, tool->adjustRegister, tool->cutcomRegister}, file));
  ERR_PASS(ArchiveWriteDouble(tool->zOffset, file));
  ERR_PASS(ArchiveWriteInt32(tool->recessFlag, file));
  ERR_PASS(ArchiveWriteDouble(tool->recessSize, file));
  ERR_PASS(ArchiveWriteWideText(tool->notes, MTOOL_NOTES_LEN, file));
  ERR_PASS(ArchiveWriteDouble(tool->neckDiameter, file));
  ERR_PASS(ArchiveWriteInt32(tool->coolant, file));
  ERR_PASS(ArchiveWriteDoubles({tool->auxValue, tool->shankDiameter, tool->shoulderLength}, file));
  ERR_PASS(ArchiveWriteZeros(kReservedBytes, file));
  // Must match the condition in ReadFields, or the next record would be read from the wrong
  // position.
  if (tool->type == MILL_USER_PROFILE) {
    ERR_PASS(ArchiveWriteWideText(tool->userProfileText, MTOOL_USER_TEXT_LEN, file));
    ERR_PASS(TraceArchiveWriteTrace(kUserCurveTraceVersion, file, tool->exactProfile));
  }
  return 0;
}

int32_t MToolRead(MToolArchiveVersion version, FILE* file, MILLTOOL_t** tool) {
  ERR_PASS(ReadTool(TextLayout::Wide, version, file, tool));
  return 0;
}

// With one byte a character the fixed part at version 5 or later is 3234 - 1411 = 1823 bytes, so
// choosing the wrong reader misplaces everything after the name.
int32_t MToolReadNarrow(MToolArchiveVersion version, FILE* file, MILLTOOL_t** tool) {
  ERR_PASS(ReadTool(TextLayout::Narrow, version, file, tool));
  return 0;
}

int32_t MToolListWrite(FILE* file, const MILLTOOLNODE_t* list) {
  // MToolWrite emits nothing for a null tool, so the count must leave out empty nodes for the
  // reader to stay in step.
  ERR_PASS(ToolNodesWrite(file, list, &MILLTOOLNODE_t::tool, MToolWrite));
  return 0;
}

int32_t MToolListRead(MToolArchiveVersion version, FILE* file, MILLTOOLNODE_t** list) {
  ERR_PASS(ReadList(TextLayout::Wide, version, file, list));
  return 0;
}

int32_t MToolListReadNarrow(MToolArchiveVersion version, FILE* file, MILLTOOLNODE_t** list) {
  ERR_PASS(ReadList(TextLayout::Narrow, version, file, list));
  return 0;
}
