#include "nlib.h"

#include <cstddef>
#include <cstdlib>
#include <cstring>

namespace {

// The list each kind of storage is recorded in.
enum StorageList : intptr_t {
  LIST_CURVES = 0,
  LIST_SURFACES = 1,
  LIST_POLYGONS = 2,
  LIST_KNOTS = 3,
  LIST_NETS = 4,
};

// Storage starts behind the header, aligned for doubles and pointers.
constexpr size_t kHeaderSize =
    (sizeof(NBLOCK) + alignof(std::max_align_t) - 1) / alignof(std::max_align_t) * alignof(std::max_align_t);

void* Storage(NBLOCK* block) { return reinterpret_cast<char*>(block) + kHeaderSize; }

void* GetBlock(NSTACK* stack, StorageList list, size_t size) {
  if (stack == nullptr) return nullptr;
  auto* block = static_cast<NBLOCK*>(std::calloc(1, kHeaderSize + size));
  if (block == nullptr) return nullptr;
  block->list = list;
  block->next = static_cast<NBLOCK*>(stack->heads[list]);
  stack->heads[list] = block;
  return Storage(block);
}

// Unlinks and frees the block of the list whose storage is at, when the stack
// records it there; the pointer itself is never read.
void ReleaseBlock(NSTACK* stack, StorageList list, const void* at) {
  if (stack == nullptr || at == nullptr) return;
  void** link = &stack->heads[list];
  while (*link != nullptr) {
    auto* block = static_cast<NBLOCK*>(*link);
    if (Storage(block) == at) {
      *link = block->next;
      std::free(block);
      return;
    }
    link = reinterpret_cast<void**>(&block->next);
  }
}

bool SizeFits(int32_t highestIndex) { return highestIndex >= 0; }

}  // namespace

int16_t N_inurbs(NSTACK* stack) {
  if (stack != nullptr) std::memset(stack->heads, 0, sizeof(stack->heads));
  return 0;
}

void N_enurbs(NSTACK* stack) {
  if (stack == nullptr) return;
  for (void*& head : stack->heads) {
    auto* block = static_cast<NBLOCK*>(head);
    while (block != nullptr) {
      NBLOCK* next = block->next;
      std::free(block);
      block = next;
    }
    head = nullptr;
  }
}

NCURVE* S_getcus(NSTACK* stack) { return static_cast<NCURVE*>(GetBlock(stack, LIST_CURVES, sizeof(NCURVE))); }

NSURF* S_getsus(NSTACK* stack) { return static_cast<NSURF*>(GetBlock(stack, LIST_SURFACES, sizeof(NSURF))); }

NHPOINT* S_getpol(int32_t n, NSTACK* stack) {
  if (!SizeFits(n)) return nullptr;
  return static_cast<NHPOINT*>(GetBlock(stack, LIST_POLYGONS, (static_cast<size_t>(n) + 1) * sizeof(NHPOINT)));
}

double* S_getknt(int32_t m, NSTACK* stack) {
  if (!SizeFits(m)) return nullptr;
  return static_cast<double*>(GetBlock(stack, LIST_KNOTS, (static_cast<size_t>(m) + 1) * sizeof(double)));
}

NHPOINT** S_getnet(int32_t n, int32_t m, NSTACK* stack) {
  if (!SizeFits(n) || !SizeFits(m)) return nullptr;
  const size_t rowCount = static_cast<size_t>(n) + 1;
  const size_t columnCount = static_cast<size_t>(m) + 1;
  // Row pointers first, then the points row after row; NHPOINT needs no more
  // alignment than the pointers give.
  const size_t pointerBytes = rowCount * sizeof(NHPOINT*);
  auto* rows =
      static_cast<NHPOINT**>(GetBlock(stack, LIST_NETS, pointerBytes + rowCount * columnCount * sizeof(NHPOINT)));
  if (rows == nullptr) return nullptr;
  auto* points = reinterpret_cast<NHPOINT*>(reinterpret_cast<char*>(rows) + pointerBytes);
  for (size_t i = 0; i < rowCount; ++i) rows[i] = points + i * columnCount;
  return rows;
}

void U_kilcur(NCURVE* curve, NSTACK* stack) {
  if (curve == nullptr) return;
  ReleaseBlock(stack, LIST_POLYGONS, curve->polygon.points);
  ReleaseBlock(stack, LIST_KNOTS, curve->knots.knots);
  curve->polygon = NPOLY{};
  curve->knots = NKNOTS{};
  ReleaseBlock(stack, LIST_CURVES, curve);
}

void U_kilsur(NSURF* surface, NSTACK* stack) {
  if (surface == nullptr) return;
  ReleaseBlock(stack, LIST_NETS, surface->net.rows);
  ReleaseBlock(stack, LIST_KNOTS, surface->knotsU.knots);
  ReleaseBlock(stack, LIST_KNOTS, surface->knotsV.knots);
  surface->net = NNET{};
  surface->knotsU = NKNOTS{};
  surface->knotsV = NKNOTS{};
  ReleaseBlock(stack, LIST_SURFACES, surface);
}
