/*
 * Keeps one trace and the function that frees it, and passes both on together when a holder is
 * moved. The two factories are the ways to a non-empty holder; if they fail they return an empty
 * one instead of an error code, so callers test IsEmpty.
 */
#include "traceholder.h"

#include <utility>

#include "error.h"
#include "tracetransform.h"

namespace {
void FreeTrace(RING_t* trace) {
  // RingFree wants the address of a pointer and here gets that of the parameter; the holder's own
  // pointer is cleared by Reset.
  if (trace != nullptr) RingFree(&trace);
}
}  // namespace

CTraceHolder::~CTraceHolder() { Reset(); }

CTraceHolder::CTraceHolder(CTraceHolder&& other) noexcept
    : deleter_(std::exchange(other.deleter_, nullptr)), trace_(std::exchange(other.trace_, nullptr)) {}

CTraceHolder& CTraceHolder::operator=(CTraceHolder&& other) noexcept {
  // Without this test a self-move would free the trace in Reset and leave the holder empty.
  if (this != &other) {
    Reset();
    deleter_ = std::exchange(other.deleter_, nullptr);
    trace_ = std::exchange(other.trace_, nullptr);
  }
  return *this;
}

CTraceHolder CTraceHolder::CreateEmpty() {
  TRACE_t* trace = nullptr;
  if (RingCreate(sizeof(TRACEVERTEX_t), &trace) < 0) return CTraceHolder();
  return CTraceHolder(trace, FreeTrace);
}

CTraceHolder CTraceHolder::CreateFromTrace(const TRACE_t* trace) {
  TRACE_t* copy = nullptr;
  if (trace == nullptr || TraceCopy(trace, &copy) < 0) return CTraceHolder();
  return CTraceHolder(copy, FreeTrace);
}

int32_t CTraceHolder::AppendVertex(const TRACEVERTEX_t* vertex) {
  if (trace_ == nullptr || vertex == nullptr) ERR_RETURN(ERR_NULL_OBJECT);
  ERR_PASS(RingAppend(trace_, vertex));
  return 0;
}

void CTraceHolder::Translate(const POINT3_t* vector) {
  if (trace_ != nullptr && vector != nullptr) TraceTranslate(trace_, vector);
}

void CTraceHolder::Reset() {
  if (trace_ != nullptr && deleter_ != nullptr) deleter_(trace_);
  trace_ = nullptr;
  deleter_ = nullptr;
}
