// The object that owns a tool (an operation, a tool library). A tool holder
// (tool.h) keeps only a weak reference to it, so the owner may go first; the
// holder tells a live owner when its tool changed.
#pragma once

class CToolOwner {
 public:
  virtual ~CToolOwner() = default;
  // The owner's tool changed; what the owner does then is its own matter.
  virtual void OnToolChanged() = 0;
};
