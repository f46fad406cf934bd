#include "nlibinterface.h"

#include "alloc.h"
#include "error.h"
#include "nlibutil.h"
#include "topoedit.h"

int32_t NLIBStackCreate(NLIBSTACK_t** out) {
  if (out == nullptr) ERR_RETURN(ERR_BAD_ARGUMENT);
  auto* stack = static_cast<NLIBSTACK_t*>(AllocZeroed(1, sizeof(NLIBSTACK_t)));
  if (stack == nullptr) ERR_RETURN(ERR_OUT_OF_MEMORY);
  N_inurbs(stack);
  *out = stack;
  return 0;
}

void NLIBStackEnd(NLIBSTACK_t* stack) { N_enurbs(stack); }

NLIBSTACK_t* NLIBStackDefault() {
  static NLIBSTACK_t stack = [] {
    NLIBSTACK_t fresh{};
    N_inurbs(&fresh);
    return fresh;
  }();
  return &stack;
}

namespace {
NLIBSTACK_t* StackOrDefault(NLIBSTACK_t* stack) { return stack != nullptr ? stack : NLIBStackDefault(); }
}  // namespace

void NLIBCurveFree(NLIBSTACK_t* stack, NURBSCURVE_t* curve) {
  if (curve == nullptr) return;
  if (curve->parts != nullptr) {
    RingForEachPtr<NURBSCURVE_t>(curve->parts, [stack](NURBSCURVE_t* part) { NLIBCurveFree(stack, part); });
    RingFree(&curve->parts);
  } else {
    U_kilcur(curve->curve, StackOrDefault(stack));
  }
  RingFree(&curve->polyline);
  AllocFree(curve);
}

void NLIBSurfaceFree(NLIBSTACK_t* stack, NURBSSURFACE_t* surface) {
  if (surface == nullptr) return;
  U_kilsur(surface->surface, StackOrDefault(stack));
  AllocFree(surface);
}

void NLIBShellFree(SHELL_t* shell) { ShellDelete(&shell); }

void NLIBBucketMerge(NLIBSTACK_t* source, NLIBSTACK_t* destination) {
  if (source == nullptr || destination == nullptr) return;
  NLIBStackMerge(source, destination);
}
