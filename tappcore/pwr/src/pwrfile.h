// The .spm definition file: check, read and write.
#pragma once

#include <cstdint>

#include "pwr.h"

// The first line of every definition file.
inline constexpr const char16_t* PWR_FILE_HEADER = u"//This file is Tolvanex Post-Processor Macro File";

// Sets the three flags to 1, then clears cannotOpen when the file opens for
// reading, cannotRead when its first line can be read and notDefinition when
// that line begins with the header line. A null flag is skipped. Returns 0.
int PwrCheckFile(const char16_t* path, int* cannotOpen, int* cannotRead, int* notDefinition);

// Empties a line of at least two characters that begins with "//".
void PwrCutCommentLine(char16_t* line);

// Reads the file into the record (lists are emptied first, every other field
// keeps what the file does not name), then upgrades an older version.
// stripComments cuts block lines at their first "//". Returns 1, -3 when the
// version read is below 16, 0 when the file cannot be opened or the record
// is null (the record is then not touched).
int PwrRead(const char16_t* path, int stripComments, POSTDEF_t* postDef);

// Writes the record as a definition file: 1 written, -1 when INFORMATION_Version
// is 0 (nothing written), 0 when the file cannot be written. The file is
// written to a temporary file beside it that replaces it only when every
// write succeeded, so a failed save leaves the previous file as it was.
// Trailing CR and LF of the record's block lines are removed in place;
// characters above 255 are written as '?'.
int PwrWrite(const char16_t* path, POSTDEF_t* postDef);
