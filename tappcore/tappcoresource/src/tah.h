// Cut levels of the Z-level machining: the level record and its list.
//
// A level list is circular and doubly linked: a list is a pointer to its
// first node, the first node's prev is the last node, a lone node links to
// itself. A new level is allocated zeroed, linked to itself, with only z set.
#pragma once

#include <cstdint>

#include "trace.h"
#include "tracenest.h"

// Bits of ZLEVEL_t::flags.
enum ZLevelFlag : int32_t {
  ZLEVEL_FLAT = 0x1,  // extra level at a flat area (set by the horizontal scan)
  ZLEVEL_SUB = 0x8,   // hung later under the subLevels of the next full level
};

struct ZLEVEL_t {
  ZLEVEL_t* next;
  ZLEVEL_t* prev;
  double z;                       // height of the level
  TRACELISTNODE_t* boundaries;    // region boundaries at this level; owned
  TRACENEST_t* nest;              // region tree over boundaries; nodes owned, traces not
  TRACENEST_t* nestCopy;          // region nodes holding copies of the boundaries; freed by who fills it
  TRACELISTNODE_t* altBoundaries;  // second boundary list of the horizontal scan; owned
  TRACELISTNODE_t* extraTraces;   // further traces; owned
  ZLEVEL_t* subLevels;            // level list hung under this level; owned
  int32_t flags;                  // ZLevelFlag bits
};
