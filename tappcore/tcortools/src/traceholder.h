// An owning holder of one trace together with the function that frees it.
// The specific tools keep their saw outline in one; the simulation builds
// tool profiles in one. Destroying or re-assigning a holder frees the trace
// it held.
#pragma once

#include <cstdint>

#include "trace.h"

class CTraceHolder {
 public:
  // Frees a held trace (RingFree); null is ignored.
  using Deleter = void (*)(RING_t* trace);

  CTraceHolder() = default;  // empty: no trace, no deleter
  ~CTraceHolder();
  CTraceHolder(CTraceHolder&& other) noexcept;
  CTraceHolder& operator=(CTraceHolder&& other) noexcept;
  CTraceHolder(const CTraceHolder&) = delete;
  CTraceHolder& operator=(const CTraceHolder&) = delete;

  // A holder of a new empty trace of TRACEVERTEX_t; empty when that fails.
  static CTraceHolder CreateEmpty();
  // A holder of a copy of the trace (TraceCopy); empty for a null trace or
  // a failed copy.
  static CTraceHolder CreateFromTrace(const TRACE_t* trace);

  // Appends a copy of the vertex. RingAppend's result; -9 when empty or for
  // a null vertex.
  [[nodiscard]] int32_t AppendVertex(const TRACEVERTEX_t* vertex);
  // Moves every vertex by the vector; nothing when empty.
  void Translate(const POINT3_t* vector);
  // The held trace, null when empty.
  TRACE_t* Get() const { return trace_; }
  bool IsEmpty() const { return trace_ == nullptr; }
  // Frees the held trace; the holder is empty afterwards.
  void Reset();

 private:
  CTraceHolder(TRACE_t* trace, Deleter deleter) : deleter_(deleter), trace_(trace) {}

  Deleter deleter_ = nullptr;
  TRACE_t* trace_ = nullptr;
};
