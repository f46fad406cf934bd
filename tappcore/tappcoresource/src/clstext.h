// The record text of a toolpath record: a keyword and a parameter text in
// the CL line grammar (clsgrammar.h), for showing one record in a list.
#pragma once

#include <cstdint>

#include "cls.h"

struct MOP_t;

// Room for every keyword: "FEED CHANGE" and text keywords of 31 characters.
constexpr int32_t CLS_RECORD_KEYWORD_SIZE = CLS_KEYWORD_SIZE;

// Writes the record's keyword and parameter text into the two buffers,
// each cut to its size (terminator included; a null buffer or a size below
// 1 is left alone). Both are emptied first. The operation gives the spindle
// line of a MOTION/START text record and the feed of a cycle (-1 without
// feeds); it may be null. 1 when the record has a text form; 0 with empty
// buffers for a null record, types without one (DWELL among them) and
// positions with a NaN coordinate.
int32_t ClsRecordToText(const MOP_t* operation, const CLSToolOp_t* record, char16_t* keyword, int32_t keywordSize,
                        char16_t* params, int32_t paramsSize);
