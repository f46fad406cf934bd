// Helpers on zero-terminated 16-bit wide text in caller buffers. Lengths and
// indices count 16-bit units and never the terminator; characters compare as
// unsigned 16-bit values. Output buffers must hold the result and its
// terminator; where a fixed limit is stated, longer results are cut there.
// A null text reads as an empty one; a null output is left alone.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>

#include "array.h"

// Converts a narrow text of one byte a character (code 0..255) with its
// terminator; result: units written including the terminator, 0 when it does
// not fit (then the first bufferSize-1 characters and a terminator are written).
int32_t UStrToWide(const char* text, char16_t* buffer, int32_t bufferSize);

// The reverse: a unit above 255 becomes '?'. Result: bytes written including
// the terminator, 0 when it does not fit (then cut as UStrToWide does).
int32_t UStrToNarrow(const char16_t* text, char* buffer, int32_t bufferSize);

// The leading number (blanks skipped, longest prefix) read in the C locale; 0 when none.
double UStrToDouble(const char16_t* text);

// The leading decimal integer; 0 when none; clamped to the 32-bit range.
int32_t UStrToInt(const char16_t* text);

// Reads one line with its line feed, at most bufferSize-1 characters (a longer
// line comes in pieces), one byte a character; CR LF reads as a line feed.
// Returns buffer, or null at the end of the file, on an error or for bufferSize < 2.
char16_t* UStrGetLine(char16_t* buffer, int32_t bufferSize, FILE* stream);

// Opens a file with the C library's modes ("r", "w", "a", "r+", ...). Without
// 'b' the stream is in text mode: a line feed is written as CR LF and CR LF
// reads as a line feed. Such a stream has no file descriptor (fileno gives -1)
// and its ftell counts translated bytes. Folders do not open. Null on failure.
FILE* UStrFOpen(const char16_t* path, const char16_t* mode);

// The value of an environment variable or null when unset. The text is kept
// by the process and stays valid until it ends.
const char16_t* UStrGetEnv(const char16_t* name);

// The 32-bit value as text in radix 2..36 (lower-case letters); radix 10
// writes a sign, other radixes the value's 32 bits unsigned. An unknown radix
// gives an empty text. The buffer holds 33 characters and the terminator. Returns buffer.
char16_t* UStrFromInt(int32_t value, char16_t* buffer, int32_t radix);

// Splits a path at its drive ("C:"), folder (up to the last '/' or '\\'), file
// name and extension (from the last '.'). The outputs hold at most 2, 255, 255
// and 255 characters: longer parts are cut. A null output is skipped.
void UStrSplitPath(const char16_t* path, char16_t* drive, char16_t* dir, char16_t* fileName, char16_t* ext);

void UStrCat(char16_t* destination, const char16_t* source);
const char16_t* UStrChr(const char16_t* text, char16_t ch);  // first ch or null
char16_t* UStrChr(char16_t* text, char16_t ch);
const char16_t* UStrRChr(const char16_t* text, char16_t ch);  // last ch or null
char16_t* UStrRChr(char16_t* text, char16_t ch);
int32_t UStrCmp(const char16_t* a, const char16_t* b);  // -1, 0 or 1
void UStrCpy(char16_t* destination, const char16_t* source);
int32_t UStrLen(const char16_t* text);
// The length of a terminated text (not null), eight characters at a time:
// the texts of every NC block are measured, several times each. Only for
// speed: ustr_bench's BM_UStrLength takes a half (4 characters) to a fifth
// (64) of the time of BM_PlainLength, the plain loop.
size_t UStrLength(const char16_t* text);
// Appends at most n characters of the source and a terminator.
void UStrNCat(char16_t* destination, const char16_t* source, int32_t n);
// Copies at most n characters, pads with zeros up to n; adds no terminator
// when the source holds n characters or more.
void UStrNCpy(char16_t* destination, const char16_t* source, int32_t n);
// Fills a text field of fieldLength units: at most fieldLength - 1
// characters of the source, zeros behind them, the last unit always 0.
void UStrCopyField(char16_t* destination, int32_t fieldLength, const char16_t* source);
// The next token of text (null: of the previous text on this thread), skipping
// runs of delimiters; the token is terminated in place. Null when none is left.
char16_t* UStrTok(char16_t* text, const char16_t* delimiters);

// Narrow formatted output and input in the C locale. UStrPrintfA writes into
// an unbounded buffer; result: bytes written or -1. UStrScanfA: fields converted.
[[nodiscard]] int32_t UStrPrintfA(char* buffer, const char* format, ...) __attribute__((format(printf, 2, 3)));
int32_t UStrScanfA(const char* text, const char* format, ...) __attribute__((format(scanf, 2, 3)));

// Wide formatted output in the C locale, as wformat.h describes it ("%s" takes
// a wide text), into a buffer of bufferSize units: a longer result is cut to
// bufferSize - 1 units. Result: units written without the terminator; -1 for
// a null buffer or format or a bufferSize below 1 (nothing written).
int32_t UStrPrintf(char16_t* buffer, int32_t bufferSize, const char16_t* format, ...);

// Line and word helpers with which the definition reader takes lines apart.

// Cuts at the first "//" that does not involve the last character (taken as
// the line end). Result: the index of the cut, -1 when not cut.
[[nodiscard]] int32_t UStrCutComment(char16_t* text);
// Removes trailing line feeds and carriage returns.
void UStrTrimNewline(char16_t* text);
// Splits at the first (last) ch: before gets the text in front, after the text
// behind; result its index, or -1 when absent (before = source, after empty).
int32_t UStrSplitAt(const char16_t* source, char16_t ch, char16_t* before, char16_t* after);
int32_t UStrSplitAtLast(const char16_t* source, char16_t ch, char16_t* before, char16_t* after);
// Keeps the first word (blank, tab, CR, LF separate words); the last character
// is never part of it. Result: the word's length.
int32_t UStrFirstWord(char16_t* text);
// out gets the source from its first character other than ch.
void UStrSkipLeading(const char16_t* source, char16_t ch, char16_t* out);
// Takes the text between the first open and the first close behind it out of
// the source. Result: length of inside; -2 when there is no open or no close.
[[nodiscard]] int32_t UStrSplitBracketed(const char16_t* source, char16_t open, char16_t close, char16_t* inside,
                                         char16_t* before, char16_t* after);
// As UStrSplitBracketed; the blanks at the end of before go into blanks.
[[nodiscard]] int32_t UStrSplitBracketedKeepBlanks(const char16_t* source, char16_t open, char16_t close,
                                                   char16_t* inside, char16_t* before, char16_t* blanks,
                                                   char16_t* after);
// between gets the text between the first two ch, rest the text behind the
// second. Result: the length of rest, -2 when ch occurs fewer than twice.
[[nodiscard]] int32_t UStrSplitAtSecond(const char16_t* source, char16_t ch, char16_t* between, char16_t* rest);
// out gets the text in front of the first ch; result its length, 0 (out untouched) when absent.
int32_t UStrCopyBefore(const char16_t* source, char16_t ch, char16_t* out);
// out gets the text behind the last ch, untouched when absent. Result 0.
int32_t UStrCopyAfterLast(const char16_t* source, char16_t ch, char16_t* out);
// 1 when the text is empty or holds only blanks (32).
int32_t UStrIsBlank(const char16_t* text);
// Removes every character of the set; the result holds at most 999 characters. Result 0.
int32_t UStrRemoveChars(char16_t* text, const char16_t* delimiters);
// Removes the first occurrence of pattern; result: characters moved up, 0 when absent.
int32_t UStrCutBefore(char16_t* text, const char16_t* pattern);
// Appends the pieces of the text between every sep (empty pieces too) as new
// wide strings to the array; only the first 1023 characters of the text are
// split. The pieces are allocated with malloc and belong to the caller
// (UStrFreeSplitPieces frees them). Result: the array's count after the call,
// 0 for a null array, ERR_OUT_OF_MEMORY when a piece cannot be allocated
// (the pieces appended so far stay).
[[nodiscard]] int32_t UStrSplitToPtrArray(const char16_t* text, char16_t sep, PTRARRAY_t* array);
// Frees every piece that the array points to and empties it.
void UStrFreeSplitPieces(PTRARRAY_t* array);
// Change the case of A-Z / a-z in place; result 0.
int32_t UStrToLower(char16_t* text);
int32_t UStrToUpper(char16_t* text);

// File tests and the shared open of the definition reader.

// 1 when the path is not empty and names an existing file or folder (nothing is opened).
int32_t UStrFileExists(const char16_t* path);
// 1 when the path is not empty, exists and may be written (nothing is opened).
int32_t UStrFileWritable(const char16_t* path);
// Opens an existing file for reading as a text stream while other programs may
// hold it open for reading, writing or deleting; null when it cannot be opened.
FILE* UStrOpenFileShared(const char16_t* path);
