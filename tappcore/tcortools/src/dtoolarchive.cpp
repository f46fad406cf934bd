/*
 * Stores drills in a binary stream and restores them, field by field in one fixed order. Writing
 * uses the newest layout with wide text; reading takes the archive version, which decides the
 * fields present and the upgrades applied. A read fills a zeroed record, then passes it through
 * DToolSet to regain the defaults and the outline, and puts the stored id and type back. The
 * public readers differ in text layout and in when old records are upgraded.
 */
#include "dtoolarchive.h"

#include "alloc.h"
#include "archive.h"
#include "error.h"
#include "toolnodes.h"

namespace {

constexpr DToolArchiveVersion kNotesVersion = 4.0;
constexpr DToolArchiveVersion kSizesVersion = 5.0;
// Records before this one store shank sizes that no longer hold.
constexpr DToolArchiveVersion kShankVersion = 7.0;
// The newest version whose records may carry the old type codes.
constexpr DToolArchiveVersion kOldTypeVersion = 4.0;
// 184 + 100 = 284 bytes, written as zeros and skipped on reading. Both sides must agree, or
// whatever follows the record is read from the wrong place.
constexpr size_t kReservedBytes = 23 * 8 + 25 * 4;

using TextLayout = ArchiveText;
// When Derive upgrades old records relative to the re-setting. Only BeforeSet also clears the
// shank sizes of versions before 7.
enum class Upgrade { BeforeSet, AfterSet, None };

// The stored fields, as far as the version has them, into a zeroed record.
int32_t ReadFields(TextLayout layout, DToolArchiveVersion version, FILE* file, DRILLTOOL_t* drill) {
  // The order must match DToolWrite. Fields the version lacks stay 0 from the zeroed record, and
  // Rederive turns a missing neck, shank or shoulder into its default.
  ERR_PASS(ArchiveReadUid(&drill->id, file));
  ERR_PASS(ArchiveReadText(layout, drill->name, DTOOL_NAME_LEN, file));
  ERR_PASS(ArchiveReadInt32(&drill->type, file));
  ERR_PASS(ArchiveReadDoubles({&drill->radius, &drill->cornerRadius, &drill->fluteLength, &drill->overallLength,
                               &drill->sideAngle, &drill->tipAngle, &drill->tipCode},
                              file));
  ERR_PASS(ArchiveReadInt32s({&drill->units, &drill->numFlutes, &drill->customCode}, file));
  ERR_PASS(ArchiveReadText(layout, drill->comment, DTOOL_COMMENT_LEN, file));
  ERR_PASS(ArchiveReadInt32s({&drill->number, &drill->adjustRegister, &drill->cutcomRegister}, file));
  ERR_PASS(ArchiveReadDouble(&drill->zOffset, file));
  if (version >= kNotesVersion) ERR_PASS(ArchiveReadText(layout, drill->notes, DTOOL_NOTES_LEN, file));
  if (version >= kSizesVersion) {
    // The units come a second time from version 5 on, and this later value replaces the first.
    ERR_PASS(ArchiveReadInt32(&drill->units, file));
    ERR_PASS(ArchiveReadDouble(&drill->neckDiameter, file));
    ERR_PASS(ArchiveReadInt32(&drill->coolant, file));
    ERR_PASS(ArchiveReadDoubles(
        {&drill->pilotDiameter, &drill->auxValue, &drill->shankDiameter, &drill->shoulderLength}, file));
    ERR_PASS(ArchiveSkipBytes(kReservedBytes, file));
  }
  return 0;
}

// The outline and derived values are not stored: the drill is set again from
// its own values, keeping its stored id and type.
int32_t Rederive(DRILLTOOL_t* drill) {
  const int32_t storedId = drill->id;
  const int32_t storedType = drill->type;
  // Turns stored units back into a flag: 1 gives 1, while 2 or any other value gives 0 and so ends
  // as units 2.
  const int32_t unitsFlag = drill->units == 1 ? 1 : 0;
  // DToolSet rather than DToolInit: it accepts the shoulder of 0 that older or cleared records
  // have, and it keeps cornerRadius, which DToolInit would reset.
  ERR_PASS(DToolSet(drill->name, unitsFlag, 2 * drill->radius, drill->fluteLength, drill->overallLength,
                    drill->tipAngle, drill->tipCode, drill->pilotDiameter, drill->neckDiameter, drill->shankDiameter,
                    drill->shoulderLength, drill->sideAngle, drill->auxValue, drill));
  // DToolSet may have drawn a new id and has derived the type from the tip. The outline follows
  // that derived type even where an old code is put back here.
  drill->id = storedId;
  drill->type = storedType;
  return 0;
}

int32_t Derive(Upgrade upgrade, DToolArchiveVersion version, DRILLTOOL_t* drill) {
  const bool oldTypes = version <= kOldTypeVersion;
  // Versions 5 and 6 do hold shank sizes; they are read to keep the stream in step and dropped
  // here, so Rederive fills in the defaults.
  if (upgrade == Upgrade::BeforeSet) {
    if (oldTypes) DToolUpgradeOldType(drill);
    if (version < kShankVersion) DToolClearShank(drill);
  }
  ERR_PASS(Rederive(drill));
  if (upgrade == Upgrade::AfterSet && oldTypes) DToolUpgradeOldType(drill);
  return 0;
}

int32_t ReadDrill(TextLayout layout, Upgrade upgrade, DToolArchiveVersion version, FILE* file, DRILLTOOL_t** drill) {
  if (drill == nullptr || !ArchiveStreamUsable(file)) ERR_RETURN(ERR_BAD_ARGUMENT);
  // The owner frees the partly read record on every early return; release hands it over only once
  // it is complete.
  DrillToolPtr record(static_cast<DRILLTOOL_t*>(AllocZeroed(1, sizeof(DRILLTOOL_t))));
  if (record == nullptr) ERR_RETURN(ERR_OUT_OF_MEMORY);
  ERR_PASS(ReadFields(layout, version, file, record.get()));
  ERR_PASS(Derive(upgrade, version, record.get()));
  *drill = record.release();
  return 0;
}

}  // namespace

int32_t DToolWrite(FILE* file, const DRILLTOOL_t* drill) {
  // A null drill writes nothing and succeeds, even with an unusable stream.
  if (drill == nullptr) return 0;
  if (!ArchiveStreamUsable(file)) ERR_RETURN(ERR_BAD_ARGUMENT);
  ERR_PASS(ArchiveWriteInt32(drill->id, file));
  ERR_PASS(ArchiveWriteWideText(drill->name, DTOOL_NAME_LEN, file));
  ERR_PASS(ArchiveWriteInt32(drill->type, file));
  ERR_PASS(ArchiveWriteDoubles({drill->radius, drill->cornerRadius, drill->fluteLength, drill->overallLength,
                                drill->sideAngle, drill->tipAngle, drill->tipCode},
                               file));
  ERR_PASS(ArchiveWriteInt32s({drill->units, drill->numFlutes, drill->customCode}, file));
  ERR_PASS(ArchiveWriteWideText(drill->comment, DTOOL_COMMENT_LEN, file));
  ERR_PASS(ArchiveWriteInt32s({drill->number, drill->adjustRegister, drill->cutcomRegister}, file));
  ERR_PASS(ArchiveWriteDouble(drill->zOffset, file));
  ERR_PASS(ArchiveWriteWideText(drill->notes, DTOOL_NOTES_LEN, file));
  // Written again because ReadFields expects the units at this place too.
  ERR_PASS(ArchiveWriteInt32(drill->units, file));
  ERR_PASS(ArchiveWriteDouble(drill->neckDiameter, file));
  ERR_PASS(ArchiveWriteInt32(drill->coolant, file));
  ERR_PASS(
      ArchiveWriteDoubles({drill->pilotDiameter, drill->auxValue, drill->shankDiameter, drill->shoulderLength}, file));
  ERR_PASS(ArchiveWriteZeros(kReservedBytes, file));
  return 0;
}

int32_t DToolRead(DToolArchiveVersion version, FILE* file, DRILLTOOL_t** drill) {
  ERR_PASS(ReadDrill(TextLayout::Wide, Upgrade::BeforeSet, version, file, drill));
  return 0;
}

int32_t DToolReadNarrow(DToolArchiveVersion version, FILE* file, DRILLTOOL_t** drill) {
  ERR_PASS(ReadDrill(TextLayout::Narrow, Upgrade::AfterSet, version, file, drill));
  return 0;
}

int32_t DToolReadNarrowNoUpgrade(DToolArchiveVersion version, FILE* file, DRILLTOOL_t** drill) {
  ERR_PASS(ReadDrill(TextLayout::Narrow, Upgrade::None, version, file, drill));
  return 0;
}

int32_t DToolListWrite(FILE* file, const DRILLTOOLNODE_t* list) {
  ERR_PASS(ToolNodesWrite(file, list, &DRILLTOOLNODE_t::drill, DToolWrite));
  return 0;
}

// Uses the wide reader with its upgrades, the counterpart of DToolWrite, which DToolListWrite
// calls for its nodes.
int32_t DToolListRead(DToolArchiveVersion version, FILE* file, DRILLTOOLNODE_t** list) {
  const auto read = [&](DRILLTOOL_t** drill) { return DToolRead(version, file, drill); };
  // The extra parentheses keep the comma between the template arguments from splitting the macro's
  // argument.
  ERR_PASS((ToolNodesRead<DrillToolPtr, DrillToolListPtr>(file, read, DToolListAppend, list)));
  return 0;
}
