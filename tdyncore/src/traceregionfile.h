// Region text files: traces written one vertex a line so that boundaries can
// be inspected and read back; and the reader of plain point files.
//
// A region file is "VERSION 2.0" (written by the list writer only), then per
// trace "REGION START", one line a vertex as "%.6f,%.6f,%.6f" (with ", 1"
// behind an arc-interior vertex) and "REGION END". Files are one byte a
// character, written with CR LF and read with CR LF or LF; numbers use "."
// whatever the locale. Files without the version line (version 1) may name
// their blocks POLYLINE; keywords are read in upper or lower case; version 1
// vertices never carry the arc-interior flag.
//
// The readers skip lines that are not what they expect: vertex lines without
// three numbers, point lines without three numbers, lines longer than the
// reader's limit (1023 characters for regions, 99 for points) and "END" lines
// outside a block.
#pragma once

#include <cstdint>
#include <cstdio>

#include "trace.h"

// Writes a new region file of every list trace that has vertices. 0; -8 the
// file cannot be created; -16 a line cannot be written (the file keeps what
// was written).
[[nodiscard]] int32_t TraceListWriteRegionFile(const char16_t* fileName, const TRACELISTNODE_t* list);
// Appends one region block to the file, which is made when missing (no
// version line). 0 (also for a null trace, the file untouched); -8; -16.
[[nodiscard]] int32_t TraceAppendToRegionFile(const char16_t* fileName, const TRACE_t* trace);
// Writes one region block to an open text stream. 0 (also for a null trace,
// nothing written); -16 at the first line that cannot be written.
[[nodiscard]] int32_t TraceWriteRegion(FILE* stream, const TRACE_t* trace);

// Appends the regions of the file to *list, leaving out those equal to a
// trace the list already holds (TraceListHasEqualTrace), and stores how many
// were left out in *duplicateCount (when not null). 0; -2 null list pointer;
// -8 the file cannot be opened; -18 the version line names a version other
// than 2.0 (nothing appended); -7 (the regions appended before stay; the
// count is not stored).
[[nodiscard]] int32_t TraceListReadRegionFile(const char16_t* fileName, TRACELISTNODE_t** list,
                                              int32_t* duplicateCount);
// *list = a new list of one-vertex traces, one a point line "x,y,z" (null for
// a file without points; what *list held before is not freed). 0; -2 null
// list pointer; -9 null name or the file cannot be opened; -7 (no list
// handed out).
[[nodiscard]] int32_t TraceListReadPointFile(const char16_t* fileName, TRACELISTNODE_t** list);

// 1 when a list node's trace has as many vertices as trace and each lies
// within 1e-14 in x, y and z of the vertex at the same place (a trace
// without vertices equals a node without a trace); 0 otherwise and for a
// null trace or list.
int32_t TraceListHasEqualTrace(const TRACE_t* trace, const TRACELISTNODE_t* list);
