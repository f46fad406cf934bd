/*
 * Forwards closed and open offsets to whichever entries were last registered, through one shared
 * static record that must be set before either call can succeed.
 */
#include "traceoffsetvoronoi.h"

#include "error.h"

namespace {

TRACEOFFSETVORONOI_t registered{};

int32_t Call(TraceOffsetVoronoiEntry entry, int32_t side, double d, double tol, double simpTol, const TRACE_t* trace,
             TRACELISTNODE_t** result) {
  // Both entries start out null, and each may be missing on its own.
  if (entry == nullptr) ERR_RETURN(ERR_FAILED);
  ERR_PASS(entry(side, d, tol, simpTol, trace, result));
  return 0;
}

}  // namespace

TRACEOFFSETVORONOI_t TraceOffsetSetVoronoi(const TRACEOFFSETVORONOI_t* entries) {
  const TRACEOFFSETVORONOI_t previous = registered;
  // The record is copied, and the previous one returned by value, so a caller can restore it
  // later.
  registered = entries != nullptr ? *entries : TRACEOFFSETVORONOI_t{};
  return previous;
}

int32_t TraceOffsetVoronoiClosed(int32_t side, double d, double tol, double simpTol, const TRACE_t* trace,
                                 TRACELISTNODE_t** result) {
  ERR_PASS(Call(registered.closed, side, d, tol, simpTol, trace, result));
  return 0;
}

int32_t TraceOffsetVoronoiOpen(int32_t side, double d, double tol, double simpTol, const TRACE_t* trace,
                               TRACELISTNODE_t** result) {
  ERR_PASS(Call(registered.open, side, d, tol, simpTol, trace, result));
  return 0;
}
