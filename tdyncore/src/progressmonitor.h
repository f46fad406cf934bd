// The progress and cancel interface that the host hands to the operation
// drivers and to the long algorithms of the core (offsets, g-buffers). The
// host implements it; the core never creates, copies or deletes one, and a
// null monitor is allowed everywhere (no progress display, no cancel).
//
// The virtual slots are part of the interface with the host and keep their
// order: 0 Start, 1 and 2 the host's own, 3 IsCancelled. That is why the
// class has no virtual destructor.
#pragma once

#include <cstdint>

class CProgressMonitor {
 public:
  // Called by a driver after its argument checks and before any work; the
  // result is not looked at.
  virtual int32_t Start() = 0;
  // Slots 1 and 2 belong to the host; the core never calls them.
  virtual void HostReserved1() {}
  virtual void HostReserved2() {}
  // Nonzero when the user asked to stop: the caller then stops and returns
  // -20 (ERR_CANCELLED).
  virtual int32_t IsCancelled() = 0;

 protected:
  CProgressMonitor() = default;
  CProgressMonitor(const CProgressMonitor&) = default;
  CProgressMonitor& operator=(const CProgressMonitor&) = default;
  ~CProgressMonitor() = default;
};
