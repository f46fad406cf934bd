// Benchmarks: the results of a run written out bit for bit when an
// environment variable names a file prefix, so that a change meant to keep
// the output can be checked by comparing the files (md5) before and after.
#pragma once

#include <cstdio>
#include <cstdlib>
#include <string>

#include "cls.h"
#include "trace.h"
#include "tracenest.h"

// The file prefix + name opened for writing, or null when the variable is
// not set or the file cannot be made.
inline FILE* BenchDumpOpen(const char* variable, const char* name) {
  const char* prefix = std::getenv(variable);
  if (prefix == nullptr) return nullptr;
  return std::fopen((std::string(prefix) + name).c_str(), "w");
}

// Every record of the toolpath: type, flags, colour code and payload bytes.
inline void BenchDumpToolpath(const char* variable, const char* name, const CLS_t* toolpath) {
  if (toolpath->records == nullptr) return;
  FILE* out = BenchDumpOpen(variable, name);
  if (out == nullptr) return;
  const CLSToolOp_t* record = toolpath->records;
  do {
    std::fprintf(out, "%d %d", record->type, record->flags);
    if (record->type == CLS_COLOR) std::fprintf(out, " %d", ClsRecordColorCode(record));
    const auto* bytes = static_cast<const unsigned char*>(record->payload);
    for (size_t i = 0; i < ClsRecordPayloadSize(record); ++i) std::fprintf(out, "%s%02x", i == 0 ? " " : "", bytes[i]);
    std::fputc('\n', out);
    record = BsListNext(record);
  } while (record != toolpath->records);
  std::fclose(out);
}

// Every vertex of every pass trace of the nest's regions (top nodes and the
// regions inside islands) in hex floats, with its flags and the trace's tag.
inline void BenchDumpPassTraces(FILE* out, const TRACENEST_t* nest) {
  if (nest == nullptr) return;
  const TRACENEST_t* node = nest;
  do {
    const TRACEGROUP_t* groups = node->passGroups;
    if (groups != nullptr) {
      const TRACEGROUP_t* group = groups;
      do {
        std::fprintf(out, "group\n");
        const TRACELISTNODE_t* item = group->traces;
        if (item != nullptr) {
          do {
            std::fprintf(out, "trace %d\n", item->tag);
            if (item->trace != nullptr) {
              TraceForEachVertex(item->trace, [&](const TRACEVERTEX_t& v) {
                std::fprintf(out, "%a %a %a %d %d\n", v.x, v.y, v.z, static_cast<int>(v.flags), static_cast<int>(v.marker));
              });
            }
            item = BsListNext(item);
          } while (item != group->traces);
        }
        group = BsListNext(group);
      } while (group != groups);
    }
    if (node->children != nullptr) {
      const TRACENEST_t* island = node->children;
      do {
        BenchDumpPassTraces(out, island->children);
        island = BsListNext(island);
      } while (island != node->children);
    }
    node = BsListNext(node);
  } while (node != nest);
}
