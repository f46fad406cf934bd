// The curve container: curve geometry as traces in a trace list and as NURBS
// curves in a ring, with the NLib stack that owns the NURBS data, a box of
// the traces and a change stamp. The container owns its traces, curves and
// stack.
#pragma once

#include <cstdint>

#include "box.h"
#include "nlibinterface.h"
#include "trace.h"

// Bytes of the name, terminator included.
inline constexpr int32_t CVGEOM_NAME_LENGTH = 512;

struct CVGEOM_t {
  char name[CVGEOM_NAME_LENGTH];  // zero-terminated; empty at creation
  int32_t sourceKind;             // GeomSourceKind
  int32_t tolerancePreset;        // as in GEOM_t
  TRACELISTNODE_t* traces;        // null when empty
  RING_t* curves;                 // NURBSCURVE_t*; null until the first curve
  NLIBSTACK_t* nurbsStack;        // null until a stack is made for the curves
  BOX_t box;                      // of the traces; empty at creation
  uint32_t stamp;                 // UidGetNext at creation
};

// An empty container with an empty box and a fresh stamp. 0; -2 null out; -7.
[[nodiscard]] int32_t CvGeomCreate(int32_t tolerancePreset, int32_t sourceKind, CVGEOM_t** out);
// Frees the traces, the curves (each through its own stack), the stack and
// the record; clears the pointer. Null address or container ignored.
void CvGeomFree(CVGEOM_t** container);
// Appends the curve (the container takes it over). 0 (null curve ignored);
// -2 null container; -7.
[[nodiscard]] int32_t CvGeomAddCurve(NURBSCURVE_t* curve, CVGEOM_t* container);
// Grows the box by the trace's box and adds the trace (taken over) as a new
// node of the trace list. 0 (null trace ignored); -2 null container; -7.
[[nodiscard]] int32_t CvGeomAddTrace(TRACE_t* trace, CVGEOM_t* container);
