// The kernel's records around the NURBS library: allocation stacks, curve and
// surface records and a face's display attributes, with their create and free
// operations, the frees of shells that other subsystems call, and the merge
// of one container's stack into another's.
#pragma once

#include <cstdint>

#include "nlib.h"
#include "ring.h"

struct SHELL_t;

// An NLib allocation stack: 37 list heads of storage blocks (nlib.h).
using NLIBSTACK_t = NSTACK;

struct NURBSCURVE_t {
  int32_t dimension;  // 3 for a 3D curve, 2 for a curve in a parameter plane
  int32_t rational;
  int32_t closed;
  int32_t periodic;    // built with wrapped control points and unclamped knots
  NCURVE* curve;       // null for a composite curve
  RING_t* parts;       // NURBSCURVE_t pointers of a composite curve, in order
  RING_t* polyline;    // stroked trace cache, owned; null until stroked
  NLIBSTACK_t* stack;  // the stack its NLib curve came from; null: the default one
};

struct NURBSSURFACE_t {
  int32_t kind;  // left 0 by the builders
  int32_t rational;
  int32_t closedU, closedV;
  int32_t periodicU, periodicV;
  NSURF* surface;
};

// Display attributes a face carries.
struct NLIBDISPLAYATTR_t {
  uint8_t color[3];     // r, g, b
  double colors[4][4];  // four colours of red, green, blue, alpha
  int32_t shininess;    // 1 to 128
  double transparency;  // 0 to 1
};

// A new zeroed, initialised stack in *out. 0; -2 null out; -7.
int32_t NLIBStackCreate(NLIBSTACK_t** out);
// Releases everything allocated through the stack; null ignored. The caller
// then frees the stack block (AllocFree).
void NLIBStackEnd(NLIBSTACK_t* stack);
// The process-wide stack of callers that pass none, set up on first use.
NLIBSTACK_t* NLIBStackDefault();

// Frees the curve record: a composite curve's parts (recursively, same stack)
// and their ring, else its NLib curve through the stack (default when null);
// then the stroked trace and the record. Null ignored.
void NLIBCurveFree(NLIBSTACK_t* stack, NURBSCURVE_t* curve);
// Frees the NLib surface through the stack (default when null), then the
// record. Null ignored.
void NLIBSurfaceFree(NLIBSTACK_t* stack, NURBSSURFACE_t* surface);

// Frees a shell with all it holds (ShellDelete); null ignored.
void NLIBShellFree(SHELL_t* shell);

// When both are given, moves every allocation recorded in the source stack
// into the destination (NLIBStackMerge); nothing otherwise.
void NLIBBucketMerge(NLIBSTACK_t* source, NLIBSTACK_t* destination);
