// The .spm definition file: check, read and write.
#pragma once

#include <cstdint>

#include "pwr.h"

// The first line of every definition file.
inline constexpr const char16_t* PWR_FILE_HEADER = u"//This file is Tolvanex Post-Processor Macro File";

// Codes of this module.
enum PwrFileError : int32_t {
  // The file holds a NUL byte or its header line ends in a bare CR: read as
  // a definition it would lose its settings silently.
  PWR_ERR_NOT_DEFINITION = -210,
  // A block line that the block's End rule would take for its End line (the
  // file format has no escape for it): read again, the block would end there.
  PWR_ERR_LINE_ENDS_BLOCK = -211,
  // A value holding a line feed: read again, its tail would be a line of its own.
  PWR_ERR_VALUE_LINE_FEED = -212,
  // A block line longer than the reader takes in one piece: read again, it
  // would come back as several lines.
  PWR_ERR_LINE_TOO_LONG = -213,
};

// The longest block line a definition file holds as one line.
inline constexpr int32_t PWR_LONGEST_LINE = 1023;

// Sets the three flags to 1, then clears cannotOpen when the file opens for
// reading, cannotRead when its first line can be read and notDefinition when
// that line begins with the header line, holds no CR other than its line
// end and the file holds no NUL byte. A null flag is skipped. Returns 0.
int PwrCheckFile(const char16_t* path, int* cannotOpen, int* cannotRead, int* notDefinition);

// Empties a line of at least two characters that begins with "//".
void PwrCutCommentLine(char16_t* line);

// Reads the file into the record (lists are emptied first, every other field
// keeps what the file does not name), then upgrades an older version.
// stripComments cuts block lines at their first "//". Outside blocks a line
// is one line whatever its length (a value keeps what its field holds, the
// rest of the line is dropped); inside blocks longer lines come in pieces of
// 1023 characters. Returns 1, -3 when the version read is below 16, 0 when
// the file cannot be opened or the record is null; PWR_ERR_NOT_DEFINITION
// for a file PwrCheckFile does not pass and -7 when the file does not fit in
// memory (both reported). The record is untouched unless 1 or -3 is returned.
[[nodiscard]] int PwrRead(const char16_t* path, int stripComments, POSTDEF_t* postDef);

// Writes the record as a definition file: 1 written, -1 when
// INFORMATION_Version is 0, PWR_ERR_LINE_ENDS_BLOCK, PWR_ERR_VALUE_LINE_FEED
// or PWR_ERR_LINE_TOO_LONG (reported; End-like lines are looked for first)
// for a record the file cannot hold as it stands (nothing written in these
// cases), 0 when the file cannot be written (reported). The previous file is
// never lost: a symbolic link is followed to the file it names; the new
// content goes to a temporary file beside it, flushed to disk and renamed over
// it; where a rename would not keep the file's other hard links, its owner and
// group, or where the folder takes no new file, the flushed temporary copy is
// written over the file in place instead. Mode, owner and group are kept.
// Trailing CR and LF of the record's block lines are removed in place;
// characters above 255 are written as '?'.
[[nodiscard]] int PwrWrite(const char16_t* path, POSTDEF_t* postDef);

// The first line of a block's text (lines separated by LF or CR LF, as the
// editor's block edits hold them) that the reader would take for the
// block's End line, read with or without comments; blockName is
// SECTION_Key ("MOTION_LinearBlock"). Returns its 0-based index, -1 when
// there is none, ERR_BAD_ARGUMENT when blockName names no block.
[[nodiscard]] int32_t PwrFindBlockEndLine(const char16_t* blockName, const char16_t* text);

// The first line of a block's text (lines separated by LF or CR LF) longer
// than PWR_LONGEST_LINE characters as the reader reads it back (a CR before
// a line end does not count); its 0-based index, -1 when there is none.
int32_t PwrFindLongBlockLine(const char16_t* text);
