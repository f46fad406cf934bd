// The feature factory and the one-feature framing: an int32 type code, then
// the class record.
#pragma once

#include <cstdint>
#include <cstdio>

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
