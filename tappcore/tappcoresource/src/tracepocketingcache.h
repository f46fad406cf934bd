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
//
// The tool-centre loops of a level's region nest are kept the same way: the
// driver's levels hand in the same region loops, heights and all, and the
// loops made from them differ only in their height when the tool's radius
// is the same at every level.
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

// What the tool-centre loops of a level's region nest depend on besides its
// loops; the level's height only sets the loops' height once the caller
// keys a tool radius that is the same at every height of the region loops
// above each level.
struct TRACEPOCKETINGLOOPSKEY_t {
  double tol;
  double stepOver;
  double allowance;
  double radius;
  double distance;  // the offset distance before the loops were made
};

// When the cache keeps tool-centre loops for a nest of the same shape whose
// region loops have the same vertex records bit for bit, heights too (each
// loop at one height), and the same key: *loops = a copy of them at height
// z, *distance = the offset distance they came with and *found = 1; else
// *found = 0 and the outputs stay. 0 (also for a null cache); -2 null key,
// nest, loops, distance or found; -7 (outputs as they were).
[[nodiscard]] int32_t TracePocketingCacheFetchLoops(TRACEPOCKETINGCACHE_t* cache,
                                                    const TRACEPOCKETINGLOOPSKEY_t* key, const TRACENEST_t* nest,
                                                    double z, TRACELISTNODE_t** loops, double* distance,
                                                    int32_t* found);
// Keeps copies of the nest's region loops and of the tool-centre loops made
// from them at level z, with the offset distance, when every region loop has
// one height and every tool-centre loop lies flat at z with nothing but
// plan-view points and its list node has no change stamp; the oldest gives
// way past a few. 0 (also for a null cache or loops not kept); -2 null key
// or nest; -7 (nothing kept).
[[nodiscard]] int32_t TracePocketingCacheStoreLoops(TRACEPOCKETINGCACHE_t* cache,
                                                    const TRACEPOCKETINGLOOPSKEY_t* key, const TRACENEST_t* nest,
                                                    double z, TRACELISTNODE_t* loops, double distance);
// The number of loop lists the cache has handed out; 0 for a null cache.
int32_t TracePocketingCacheLoopHits(const TRACEPOCKETINGCACHE_t* cache);
