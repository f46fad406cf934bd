// A small stand-in for the NURBS library the kernel's NURBS layer calls: the
// allocation stack in which all storage of curves and surfaces is recorded,
// the record layouts the kernel reads, storage from a stack and the releases.
//
// A stack is 37 list heads. Every piece of storage handed out through a stack
// is one block on one of its lists; a block begins with two words, the number
// of its list and the link to the next block of that list, and the storage
// follows them. N_enurbs frees every block at once; the kernel relies on this
// layout when it moves all blocks of one stack into another.
#pragma once

#include <cstdint>

inline constexpr int32_t NSTACK_LISTS = 37;

struct NSTACK {
  void* heads[NSTACK_LISTS];  // first block of each list, null when empty
};
static_assert(sizeof(NSTACK) == 296, "the stack block is 37 list heads");

// The two words at the start of every storage block.
struct NBLOCK {
  intptr_t list;  // the list the block is recorded in
  NBLOCK* next;   // next block of that list, null at the end
};

// A homogeneous point: x·w, y·w, z·w and the weight w (1 when not rational).
struct NHPOINT {
  double x, y, z, w;
};

// Control polygon: highest index n and n + 1 points.
struct NPOLY {
  int32_t n;
  NHPOINT* points;
};

// Knot vector: highest index m and m + 1 knots.
struct NKNOTS {
  int32_t m;
  double* knots;
};

// Control net: highest indices n (U) and m (V); row i holds the m + 1 points
// of U index i.
struct NNET {
  int32_t n, m;
  NHPOINT** rows;
};

struct NCURVE {
  NPOLY polygon;
  int16_t degree;
  NKNOTS knots;
};

struct NSURF {
  NNET net;
  int16_t degreeU, degreeV;
  NKNOTS knotsU, knotsV;
};

// Sets every list head of a zeroed or emptied stack to null. Status 0.
int16_t N_inurbs(NSTACK* stack);
// Frees every block recorded in the stack and leaves it empty; null ignored.
void N_enurbs(NSTACK* stack);

// Storage recorded in the stack, zeroed; sizes are highest indexes (count - 1).
// Null when the stack is null, a size is negative or memory is exhausted.
NCURVE* S_getcus(NSTACK* stack);
NSURF* S_getsus(NSTACK* stack);
NHPOINT* S_getpol(int32_t n, NSTACK* stack);
double* S_getknt(int32_t m, NSTACK* stack);
// n + 1 row pointers, each to m + 1 points, in one block.
NHPOINT** S_getnet(int32_t n, int32_t m, NSTACK* stack);

// Releases the storage of the curve (polygon, knots) and of the record itself
// where the stack records it; storage recorded elsewhere (another stack, or a
// record the caller allocated) is left alone. Null ignored.
void U_kilcur(NCURVE* curve, NSTACK* stack);
// The same for a surface: net, both knot vectors and the record.
void U_kilsur(NSURF* surface, NSTACK* stack);
