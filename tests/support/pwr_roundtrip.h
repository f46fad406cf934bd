// Test helper: whether a definition keeps its meaning through a save. Plain
// functions without the test framework, so that the fuzz target uses them too.
#pragma once

#include <string>

#include "pwr.h"

// The first difference in meaning between two records over the fields the
// writer writes, as "FIELD: a | b"; "" when there is none. Reals compare as
// the writer writes them (with their decimals); block lines as the reader
// gives them back: a stored line feed ends a line, trailing CRs and LFs go.
std::string PwrMeaningDifference(POSTDEF_t* a, POSTDEF_t* b);

// Reads the file as the editor does (factory defaults, then the file), saves
// the record to savedPath as the editor saves (version 16) and reads that
// back. "" when the saved file means what was read, when the reader refused
// the file, or when the save refused a record the format cannot hold as it
// stands; otherwise what went wrong. *saveResult (when given) gets PwrWrite's
// result, 0 when nothing was saved.
std::string PwrRoundTripDifference(const std::u16string& path, const std::u16string& savedPath,
                                   int* saveResult = nullptr);
