// A tool's display colour (COLOR_t, color.h) and its small archive record:
// int32 version 1, then the bytes red, green, blue (7 bytes, little-endian).
#pragma once

#include <cstdint>
#include <cstdio>

#include "color.h"

// All three bytes 0.
void ToolColorInit(COLOR_t* color);
// target = source, byte for byte.
void ToolColorCopy(COLOR_t* target, const COLOR_t* source);
void ToolColorAssign(COLOR_t* target, const COLOR_t* source);
// 0; -2 null colour or file (without an archive redirect); -17 short write.
[[nodiscard]] int32_t ToolColorWrite(const COLOR_t* color, FILE* file);
// 0; -2 null colour or file; -18 short read; -1 a version other than 1. On
// failure the colour is left as it was.
[[nodiscard]] int32_t ToolColorRead(COLOR_t* color, FILE* file);
