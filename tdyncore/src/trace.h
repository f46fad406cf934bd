// Traces: rings of vertices with a list of attachments for their owner.
#pragma once

#include <cstdint>

#include "bslist.h"
#include "ring.h"

// What an attachment's data is, and whether the trace owns it.
enum TraceAttachKind : int32_t {
  TRACEATTACH_TRACELIST = 1,  // a trace list owned by the trace
  TRACEATTACH_TRACE = 3,      // a trace owned by the trace
  TRACEATTACH_REFERENCE = 4,  // an object owned elsewhere; never freed with the trace
};

// A node of a trace's attachment list (RING_t::attachments). Records come from
// malloc; freeing the ring frees them and, unless kind is
// TRACEATTACH_REFERENCE, their data as one block with free().
struct TRACEATTACH_t : BSNODE_t {
  void* data;
  int32_t kind;      // a TraceAttachKind
  int32_t reserved;  // always 0
};
