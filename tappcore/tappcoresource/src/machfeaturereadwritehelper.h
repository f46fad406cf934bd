// The feature factory and the one-feature framing: an int32 type code, then
// the class record.
#pragma once

#include <cstdint>
#include <cstdio>

#include "archive.h"
#include "error.h"
#include "machiningfeature.h"

using MachFeatureConstructor = CMachFeature* (*)();

// A new feature of the class of the type code (default constructor), or
// null for a code without a class.
CMachFeature* MachFeatureCreate(int32_t type);
// Puts a constructor under a type code 1..12 (null takes it out); returns the
// one it replaces. The classes' own entries are in the table; tests put
// test-only classes under a code for their duration.
MachFeatureConstructor MachFeatureSetConstructor(int32_t type, MachFeatureConstructor constructor);

// Writes the type and the class record. 0; -2 for a null archive or
// feature; -1 for type 0; -17; the class writer's code.
[[nodiscard]] int32_t MachFeatureWrite(FILE* archive, CMachFeature* feature);
// Reads one framed feature into *feature (the caller owns it). 0; -2 for a
// null archive or output; -18 on a short read or nesting deeper than
// MACHFEAT_MAX_NESTING; -9 for a type without a class; the class reader's
// code. On failure the half-read feature is deleted and *feature untouched.
[[nodiscard]] int32_t MachFeatureRead(FILE* archive, CMachFeature** feature);

// Writes the class record that MachFeatureReadExtruded reads: the feature's
// recordVersion, then, when that is `version` (another has no layout to
// follow and is refused rather than left truncated), the base record, the
// presence flag, the profile (writeProfile()) when there is one, the extent
// and the direction. 0; -1 another version; the writes' codes.
template <class WriteProfile>
[[nodiscard]] int32_t MachFeatureWriteExtruded(FILE* archive, int32_t version, CMachFeature* feature, bool hasProfile,
                                               double extent, const POINT3_t& direction, WriteProfile writeProfile) {
  ERR_PASS(ArchiveWriteInt32(feature->recordVersion, archive));
  if (feature->recordVersion != version) ERR_RETURN(ERR_FAILED);
  ERR_PASS(feature->CMachFeature::Write(archive));
  ERR_PASS(ArchiveWriteInt32(hasProfile ? 1 : 0, archive));
  if (hasProfile) ERR_PASS(writeProfile());
  ERR_PASS(ArchiveWriteDouble(extent, archive));
  ERR_PASS(ArchiveWritePoint(direction, archive));
  return 0;
}
// The class record of a feature extruded along a direction: int32 version
// (only `version` is read on; the feature keeps the one read), the base
// record, int32 presence flag, the profile when the flag is set
// (readProfile(), which stores what it read in the feature), float64
// extent, direction. What was read before a failure stays; the caller frees
// its caches after. 0; -1 another version; the reads' codes.
template <class ReadProfile>
[[nodiscard]] int32_t MachFeatureReadExtruded(FILE* archive, int32_t version, CMachFeature* feature, double* extent,
                                              POINT3_t* direction, ReadProfile readProfile) {
  ERR_PASS(ArchiveReadInt32(&feature->recordVersion, archive));
  if (feature->recordVersion != version) ERR_RETURN(ERR_FAILED);
  ERR_PASS(feature->CMachFeature::Read(archive));
  int32_t hasProfile = 0;
  ERR_PASS(ArchiveReadInt32(&hasProfile, archive));
  if (hasProfile != 0) ERR_PASS(readProfile());
  ERR_PASS(ArchiveReadDouble(extent, archive));
  ERR_PASS(ArchiveReadPoint(direction, archive));
  return 0;
}
