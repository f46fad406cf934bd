// The object that owns a tool (an operation, a tool library). A tool holder
// (tool.h) keeps only a weak reference to it, so the owner may go first; the
// holder tells a live owner when its tool changed.
#pragma once

#include <cstdint>

struct RING_t;  // a trace (TRACE_t of trace.h)

class CToolOwner {
 public:
  virtual ~CToolOwner() = default;
  // The owner's tool changed; what the owner does then is its own matter.
  virtual void OnToolChanged() = 0;
  // The outline of the tool's holder (r, z from the holder's bottom, kept by
  // the owner), or null when the owner has none.
  virtual const RING_t* GetHolderProfile() { return nullptr; }
  // Non-zero when the tool is used with a holder.
  virtual uint8_t HasHolder() { return 0; }
};
