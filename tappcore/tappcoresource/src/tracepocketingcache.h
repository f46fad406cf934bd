// Offset nests kept for reuse within one pocketing run: the levels of a
// pocket cut the same region loops at one height after another, and the
// nest of offsets read from a loop's Voronoi diagram depends only on its
// plan view, so a later level copies the nest made for an earlier one and
// moves it to its own height instead of building the diagram again
// (bench/path2axis_pocket_bench.cpp).
//
// A nest is kept only when it is flat at the height of its loop (every
// vertex at that height, no point or vector fields set, no payload on its
// nodes) and is handed out only for a loop whose vertex records are the same
// bit for bit apart from one common height, with the same settings.
#pragma once

#include <cstdint>

#include "trace.h"
#include "tracenest.h"

struct TRACEPOCKETINGCACHE_t;

// What the nest of a loop depends on besides the loop.
struct TRACEPOCKETINGKEY_t {
  int32_t directionFlag;
  int32_t uncutCheck;
  double toolRadius;
  double step;
  double tolerance;
  const double* maxSimplify;  // null when not given
};

// *cache = a new empty cache. 0; -2 null output; -7.
[[nodiscard]] int32_t TracePocketingCacheCreate(TRACEPOCKETINGCACHE_t** cache);
// Frees the cache with the nests it keeps. 0; *cache becomes null; null is
// accepted.
int32_t TracePocketingCacheFree(TRACEPOCKETINGCACHE_t** cache);
// When the cache keeps a nest for top's loop and key, hangs a copy of it at
// the loop's height below top (whose children must be none) and sets *found
// to 1; else *found = 0 and top stays as it was. 0 (also for a null cache);
// -2 null key, top or found; -7 (top as it was).
[[nodiscard]] int32_t TracePocketingCacheFetch(TRACEPOCKETINGCACHE_t* cache, const TRACEPOCKETINGKEY_t* key,
                                               TRACENEST_t* top, int32_t* found);
// Keeps a copy of the nest below top for its loop and key, when both are
// flat as the cache needs; the oldest nest gives way past a few. 0 (also for
// a null cache or a nest not kept); -2 null key or top; -7 (nothing kept).
[[nodiscard]] int32_t TracePocketingCacheStore(TRACEPOCKETINGCACHE_t* cache, const TRACEPOCKETINGKEY_t* key,
                                               const TRACENEST_t* top);
// The number of nests the cache has handed out; 0 for a null cache.
int32_t TracePocketingCacheHits(const TRACEPOCKETINGCACHE_t* cache);
