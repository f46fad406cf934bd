// Trace and trace-list records inside the binary archives of other modules.
//
// The records have no header of their own: the enclosing archive passes its
// version, and vertices carry their flags from version 4.0 on. Layout,
// little-endian, unpadded:
//   trace:      int32 count (0 for a null trace), then per vertex float64
//               x, y, z and, from version 4.0, int32 flags (24 or 28 bytes)
//   trace list: int32 count (0 for a null list), then one trace record a node
//               (a node without a trace writes count 0)
// Only positions and flags are stored: tags, further points and vectors, the
// motion code and attachments are not.
//
// Lists are compacted on reading: a record of no vertices gives no node, so a
// list with null or empty traces reads back shorter.
//
// The file handle goes to the archive wrappers unchanged; a null file is
// refused (-2) unless an archive redirect is installed.
#pragma once

#include <cstdint>
#include <cstdio>

#include "trace.h"

// The enclosing archive's version; flags are stored when it is 4.0 or above.
using TraceArchiveVersion = double;

// Writes a trace record. 0; -2 null file; -17 at the first short write (what
// was written stays).
[[nodiscard]] int32_t TraceArchiveWriteTrace(TraceArchiveVersion version, FILE* file, const TRACE_t* trace);
// Writes a trace-list record. 0; -2 null file; -17.
[[nodiscard]] int32_t TraceArchiveWriteTraceList(TraceArchiveVersion version, FILE* file, const TRACELISTNODE_t* list);

// Reads a trace record into a new heap trace (flags 0 below version 4.0,
// every other field 0; a stored z at or below -DBL_MAX reads as 0). A count of
// 0 or less gives no trace and leaves *trace alone (set it to null first).
// 0; -2 null file or trace pointer; -18 short read, or a count larger than
// the rest of the stream can hold; -7. On failure *trace is unchanged.
[[nodiscard]] int32_t TraceArchiveReadTrace(TraceArchiveVersion version, FILE* file, TRACE_t** trace);
// Reads a trace-list record: every trace read gets its end snapped onto its
// start when they lie within 1e-12 in XY (TraceCloseGap) and a new node. A
// count below 1 leaves *list alone; otherwise *list receives the new list
// (null when no record held a vertex). 0; -2; -18; -7. On failure *list is
// unchanged and nothing read is kept.
[[nodiscard]] int32_t TraceArchiveReadTraceList(TraceArchiveVersion version, FILE* file, TRACELISTNODE_t** list);
