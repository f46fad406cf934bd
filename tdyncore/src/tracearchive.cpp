/*
 * Traces and trace lists are written to and read from an open binary stream as count-prefixed
 * records, field by field through the archive wrappers. The version passed in picks the vertex
 * size, and writing and reading must agree on it, as the records do not carry it. The readers also
 * keep a budget of the bytes left in the stream: each count is checked against it before memory is
 * set aside, and what a record used is then taken off. Results grow in local variables and reach
 * the caller's pointer only when the whole read has succeeded.
 */
#include "tracearchive.h"

#include <cfloat>

#include "archive.h"
#include "error.h"
#include "tolerance.h"
#include "tracejoin.h"

namespace {

constexpr TraceArchiveVersion kFlagsVersion = 4.0;
constexpr int64_t kCountBytes = 4;
constexpr int64_t kPositionBytes = 24;
constexpr int64_t kFlagsBytes = 4;

bool HasFlags(TraceArchiveVersion version) { return version >= kFlagsVersion; }

// This size must stay in step with WriteVertex and ReadVertex, because the reader's budget is
// computed from it and not measured. A hundred vertices take 2400 bytes at version 3.0 and 2800 at
// 4.0.
int64_t VertexBytes(TraceArchiveVersion version) { return kPositionBytes + (HasFlags(version) ? kFlagsBytes : 0); }

int32_t WriteVertex(TraceArchiveVersion version, FILE* file, const TRACEVERTEX_t* vertex) {
  ERR_PASS(ArchiveWriteDouble(vertex->x, file));
  ERR_PASS(ArchiveWriteDouble(vertex->y, file));
  ERR_PASS(ArchiveWriteDouble(vertex->z, file));
  if (HasFlags(version)) ERR_PASS(ArchiveWriteInt32(vertex->flags, file));
  return 0;
}

int32_t WriteTraceRecord(TraceArchiveVersion version, FILE* file, const TRACE_t* trace) {
  ERR_PASS(ArchiveWriteInt32(RingCount(trace), file));
  if (trace == nullptr || trace->first == nullptr) return 0;
  const RINGNODE_t* node = trace->first;
  // The nodes form a ring without a null end, so the walk stops on coming back to the first node.
  // The body runs before the test because the two are equal at the start.
  do {
    ERR_PASS(WriteVertex(version, file, TraceNodeVertex(node)));
    node = BsListNext(node);
  } while (node != trace->first);
  return 0;
}

int32_t ReadVertex(TraceArchiveVersion version, FILE* file, TRACEVERTEX_t* vertex) {
  ERR_PASS(ArchiveReadDouble(&vertex->x, file));
  ERR_PASS(ArchiveReadDouble(&vertex->y, file));
  ERR_PASS(ArchiveReadDouble(&vertex->z, file));
  // Writers store the most negative double (or -infinity) for "no height".
  if (vertex->z <= -DBL_MAX) vertex->z = 0.0;
  if (HasFlags(version)) ERR_PASS(ArchiveReadInt32(&vertex->flags, file));
  return 0;
}

int32_t ReadVertices(TraceArchiveVersion version, FILE* file, int32_t count, TRACE_t* trace) {
  for (int32_t i = 0; i < count; ++i) {
    // A fresh zeroed vertex for each turn is what leaves the flags 0 below version 4.0.
    TRACEVERTEX_t vertex{};
    ERR_PASS(ReadVertex(version, file, &vertex));
    ERR_PASS(RingAppend(trace, &vertex));
  }
  return 0;
}

// Reads one trace record; *trace is written only for a record with vertices.
int32_t ReadTraceRecord(TraceArchiveVersion version, FILE* file, int64_t* remaining, TRACE_t** trace) {
  int32_t count = 0;
  ERR_PASS(ArchiveReadInt32(&count, file));
  ArchiveTakeBytes(remaining, kCountBytes);
  if (count <= 0) return 0;
  // The product is formed in 64 bits: even the largest int32 count times 28 is about 6e10 and
  // cannot overflow.
  const int64_t vertexBytes = count * VertexBytes(version);
  // Checking before the ring is created makes a damaged count fail at once, not after a long run
  // of appends.
  ERR_PASS(ArchiveCheckBytesLeft(*remaining, vertexBytes));
  TRACE_t* made = nullptr;
  ERR_PASS(RingCreate(sizeof(TRACEVERTEX_t), &made));
  const int32_t status = ReadVertices(version, file, count, made);
  if (status < 0) {
    RingFree(&made);
    ERR_RETURN(status);
  }
  ArchiveTakeBytes(remaining, vertexBytes);
  *trace = made;
  return 0;
}

// Reads count trace records into *list, one node for each that has vertices.
int32_t ReadListRecords(TraceArchiveVersion version, FILE* file, int32_t count, int64_t* remaining,
                        TRACELISTNODE_t** list) {
  for (int32_t i = 0; i < count; ++i) {
    TRACE_t* trace = nullptr;
    ERR_PASS(ReadTraceRecord(version, file, remaining, &trace));
    if (trace == nullptr) continue;
    int32_t status = TraceCloseGap(EPS_LENGTH_ROUNDING, trace);
    if (status >= 0) status = TraceListAppendTrace(trace, list);
    if (status < 0) {
      // Until the append succeeds the trace belongs to this loop and must be freed here. The nodes
      // appended earlier are left to the caller, which frees the whole list.
      RingFree(&trace);
      ERR_RETURN(status);
    }
  }
  return 0;
}

}  // namespace

int32_t TraceArchiveWriteTrace(TraceArchiveVersion version, FILE* file, const TRACE_t* trace) {
  if (!ArchiveStreamUsable(file)) ERR_RETURN(ERR_BAD_ARGUMENT);
  ERR_PASS(WriteTraceRecord(version, file, trace));
  return 0;
}

int32_t TraceArchiveWriteTraceList(TraceArchiveVersion version, FILE* file, const TRACELISTNODE_t* list) {
  if (!ArchiveStreamUsable(file)) ERR_RETURN(ERR_BAD_ARGUMENT);
  ERR_PASS(ArchiveWriteInt32(TraceListCount(list), file));
  if (list == nullptr) return 0;
  const TRACELISTNODE_t* node = list;
  do {
    ERR_PASS(WriteTraceRecord(version, file, node->trace));
    node = BsListNext(node);
  } while (node != list);
  return 0;
}

int32_t TraceArchiveReadTrace(TraceArchiveVersion version, FILE* file, TRACE_t** trace) {
  if (!ArchiveStreamUsable(file) || trace == nullptr) ERR_RETURN(ERR_BAD_ARGUMENT);
  int64_t remaining = ARCHIVE_BYTES_UNKNOWN;
  ERR_PASS(ArchiveRemainingBytes(file, &remaining));
  ERR_PASS(ReadTraceRecord(version, file, &remaining, trace));
  return 0;
}

int32_t TraceArchiveReadTraceList(TraceArchiveVersion version, FILE* file, TRACELISTNODE_t** list) {
  if (!ArchiveStreamUsable(file) || list == nullptr) ERR_RETURN(ERR_BAD_ARGUMENT);
  int64_t remaining = ARCHIVE_BYTES_UNKNOWN;
  ERR_PASS(ArchiveRemainingBytes(file, &remaining));
  int32_t count = 0;
  ERR_PASS(ArchiveReadInt32(&count, file));
  ArchiveTakeBytes(&remaining, kCountBytes);
  if (count < 1) return 0;
  // Every trace record holds at least its count.
  ERR_PASS(ArchiveCheckBytesLeft(remaining, count * kCountBytes));
  TRACELISTNODE_t* read = nullptr;
  // The list is gathered in a local variable so that a failure halfway can free it and leave the
  // caller's list alone.
  const int32_t status = ReadListRecords(version, file, count, &remaining, &read);
  if (status < 0) {
    TraceListFree(&read);
    ERR_RETURN(status);
  }
  *list = read;
  return 0;
}
