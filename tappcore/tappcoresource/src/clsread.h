// Reading CL text back into a toolpath. Every line whose keyword the reader
// knows becomes its record (GOTO, CIRCLE, FEDRAT, CYCLE, ...); any other
// keyword becomes a text record, so post-processor commands pass through
// unchanged. Lines that lack the values their keyword needs make nothing.
//
// The stream is read one byte a character (the byte's value is the code
// unit), with LF or CR LF line ends; lines are read whole, and texts longer
// than their record fields are cut to them. Numbers follow UStrToDouble and
// UStrToInt (C locale, longest prefix, 0 when none). Angles of GOTO4AX,
// GOTO5AX and ROT lines are kept as written (degrees).
#pragma once

#include <cstdint>
#include <cstdio>

#include "array.h"
#include "cls.h"

// Reads the whole stream into a new toolpath (id 0, identity MSYS frame)
// in *out. 0; -2 for a null stream or out; -7 when memory runs out (nothing
// read stays allocated). *out is null on failure.
[[nodiscard]] int32_t ClsReadClText(FILE* stream, CLS_t** out);
// Opens the file (its name as UTF-8) and reads it: the toolpath, or null when
// the file cannot be opened or the read fails. The file is always closed.
CLS_t* ClsOpenClText(const char16_t* fileName);
// Gives each toolpath of pieces (CLS_t* elements) the parent's name followed
// by its index (cut to the name field), the parent's id and stamp, and the
// MSYS frame of its first "MSYS" text record (identity without one, or when
// that record holds fewer than twelve values). 0; nothing done for a null
// argument.
int32_t ClsSetPieceHeaders(const CLS_t* parent, PTRARRAY_t* pieces);
