/*
 * Hands out zeroed storage for curves, surfaces, arrays and matrices, and takes it back one block
 * at a time or a whole stack at a time. Each allocation goes through GetBlock, which puts a header
 * before the storage, enters the storage address in a process-wide table and links the block at
 * the front of one list of the given stack. Release by pointer looks the address up in that table,
 * so the caller need not know which stack or list holds it. The table and the lists change
 * together under one mutex, except in N_inurbs, which only clears heads.
 */
#include "nlib.h"

#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <unordered_map>

namespace {

// The list each kind of storage is recorded in.
enum StorageList : intptr_t {
  // The value is the index into NSTACK::heads, so it must stay below NSTACK_LISTS.
  LIST_CURVES = 0,
  LIST_SURFACES = 1,
  LIST_POLYGONS = 2,
  LIST_KNOTS = 3,
  LIST_NETS = 4,
  LIST_REALS = 5,
  LIST_INTS = 6,
  LIST_INT_POINTERS = 7,
  LIST_POINTS = 8,
  LIST_POINT_NETS = 9,
  LIST_CURVE_ARRAYS = 10,
  LIST_MATRICES = 11,
  LIST_TESSELLATIONS = 12,
};

// Storage starts behind the header, aligned for doubles and pointers.
constexpr size_t kHeaderSize =
    (sizeof(NBLOCK) + alignof(std::max_align_t) - 1) / alignof(std::max_align_t) * alignof(std::max_align_t);

// One lock for every change to any stack's lists, and the storage of every
// live block: a pointer is released only when it is found here, so storage
// the caller allocated itself is never taken for a block.
std::mutex& ListLock() {
  static std::mutex lock;
  return lock;
}
std::unordered_map<const void*, NBLOCK*>& LiveBlocks() {
  static std::unordered_map<const void*, NBLOCK*> blocks;
  return blocks;
}

void* Storage(NBLOCK* block) { return reinterpret_cast<char*>(block) + kHeaderSize; }

// Bytes for count items of size, or 0 when that does not fit a size_t.
size_t ArrayBytes(int32_t highestIndex, size_t size) {
  // The highest index is one less than the count: index 3 of a 32-byte NHPOINT gives 4 * 32 = 128
  // bytes. The header is subtracted from the limit so that GetBlock can add it without wrapping.
  if (highestIndex < 0) return 0;
  const size_t count = static_cast<size_t>(highestIndex) + 1;
  if (count > (std::numeric_limits<size_t>::max() - kHeaderSize) / size) return 0;
  return count * size;
}

// A size of 0 is how ArrayBytes reports a refused request, so it yields null here instead of an
// empty block.
void* GetBlock(NSTACK* stack, StorageList list, size_t size) {
  if (stack == nullptr || size == 0) return nullptr;
  auto* block = static_cast<NBLOCK*>(std::calloc(1, kHeaderSize + size));
  if (block == nullptr) return nullptr;
  std::lock_guard<std::mutex> guard(ListLock());
  // Registration can throw when memory runs out. It comes before linking, so undoing it takes no
  // more than freeing the block, and callers see null instead of an exception.
  try {
    LiveBlocks().emplace(Storage(block), block);
  } catch (...) {
    std::free(block);
    return nullptr;
  }
  block->list = list;
  block->holder = stack;
  // The new block becomes the head; its prev is already null because calloc zeroed the header.
  block->next = static_cast<NBLOCK*>(stack->heads[list]);
  if (block->next != nullptr) block->next->prev = block;
  stack->heads[list] = block;
  return Storage(block);
}

// Unlinks the block from the list of the stack that holds it; lock held.
void Unlink(NBLOCK* block) {
  // A block without a predecessor is the head of its list, so the holder's head must move on. This
  // is why code that moves blocks between stacks has to keep holder right.
  if (block->prev != nullptr) {
    block->prev->next = block->next;
  } else if (block->holder != nullptr) {
    block->holder->heads[block->list] = block->next;
  }
  if (block->next != nullptr) block->next->prev = block->prev;
}

// Lock held.
void ReleaseLocked(const void* storage) {
  if (storage == nullptr) return;
  // Only the exact address handed out is found; a pointer into the middle of a block is ignored
  // like foreign storage.
  auto found = LiveBlocks().find(storage);
  if (found == LiveBlocks().end()) return;
  NBLOCK* block = found->second;
  LiveBlocks().erase(found);
  Unlink(block);
  std::free(block);
}

// Pointer arrays with their rows behind them in one block.
template <class Row>
Row** GetRows(NSTACK* stack, StorageList list, int32_t n, int32_t m) {
  // With 8-byte pointers, n = 1 and m = 2 for NHPOINT need 2 * 8 bytes of pointers and 2 rows of 3
  // * 32 bytes, 208 in all; rows[1] is then first + 3. Releasing the pointer array frees the rows
  // too.
  const size_t pointerBytes = ArrayBytes(n, sizeof(Row*));
  const size_t rowBytes = ArrayBytes(m, sizeof(Row));
  if (pointerBytes == 0 || rowBytes == 0) return nullptr;
  const size_t rowCount = static_cast<size_t>(n) + 1;
  // Dividing the remaining room by the row count tests the product without computing it, so the
  // test itself cannot overflow.
  if (rowBytes > (std::numeric_limits<size_t>::max() - kHeaderSize - pointerBytes) / rowCount) return nullptr;
  // The rows need no more alignment than the pointers give.
  static_assert(alignof(Row) <= alignof(Row*));
  auto* rows = static_cast<Row**>(GetBlock(stack, list, pointerBytes + rowCount * rowBytes));
  if (rows == nullptr) return nullptr;
  auto* first = reinterpret_cast<Row*>(reinterpret_cast<char*>(rows) + pointerBytes);
  const size_t columnCount = static_cast<size_t>(m) + 1;
  for (size_t i = 0; i < rowCount; ++i) rows[i] = first + i * columnCount;
  return rows;
}

template <class Item>
Item* GetArray(NSTACK* stack, StorageList list, int32_t n) {
  return static_cast<Item*>(GetBlock(stack, list, ArrayBytes(n, sizeof(Item))));
}

}  // namespace

// The mutex is not recursive: a thread holding this lock must not call the storage or release
// functions, which take it themselves.
std::unique_lock<std::mutex> NStackLock() { return std::unique_lock<std::mutex>(ListLock()); }

// Nothing is freed here, so a stack that still holds blocks must go through N_enurbs first, or its
// lists are lost.
int16_t N_inurbs(NSTACK* stack) {
  if (stack != nullptr) std::memset(stack->heads, 0, sizeof(stack->heads));
  return 0;
}

void N_enurbs(NSTACK* stack) {
  if (stack == nullptr) return;
  std::lock_guard<std::mutex> guard(ListLock());
  // Walks all the heads, not just the lists named above, and follows only the next links, which
  // are read before the block is freed.
  for (void*& head : stack->heads) {
    auto* block = static_cast<NBLOCK*>(head);
    while (block != nullptr) {
      NBLOCK* next = block->next;
      LiveBlocks().erase(Storage(block));
      std::free(block);
      block = next;
    }
    head = nullptr;
  }
}

NCURVE* S_getcus(NSTACK* stack) { return static_cast<NCURVE*>(GetBlock(stack, LIST_CURVES, sizeof(NCURVE))); }

NTESDATA* S_gettes(NSTACK* stack) {
  return static_cast<NTESDATA*>(GetBlock(stack, LIST_TESSELLATIONS, sizeof(NTESDATA)));
}

NSURF* S_getsus(NSTACK* stack) { return static_cast<NSURF*>(GetBlock(stack, LIST_SURFACES, sizeof(NSURF))); }

NCURVE* S_getcur(int32_t n, int32_t p, int32_t m, NSTACK* stack) {
  // The degree is stored in 16 bits, so a larger one is refused before anything is allocated.
  if (n < 0 || m < 0 || p < 0 || p > std::numeric_limits<int16_t>::max()) return nullptr;
  NCURVE* curve = S_getcus(stack);
  if (curve == nullptr) return nullptr;
  curve->polygon.n = n;
  curve->degree = static_cast<int16_t>(p);
  curve->knots.m = m;
  return curve;
}

NSURF* S_getsur(int32_t n, int32_t m, int32_t p, int32_t q, int32_t mu, int32_t mv, NSTACK* stack) {
  constexpr int32_t kDegreeMax = std::numeric_limits<int16_t>::max();
  if (n < 0 || m < 0 || mu < 0 || mv < 0 || p < 0 || q < 0 || p > kDegreeMax || q > kDegreeMax) return nullptr;
  NSURF* surface = S_getsus(stack);
  if (surface == nullptr) return nullptr;
  surface->net.n = n;
  surface->net.m = m;
  surface->degreeU = static_cast<int16_t>(p);
  surface->degreeV = static_cast<int16_t>(q);
  surface->knotsU.m = mu;
  surface->knotsV.m = mv;
  return surface;
}

NHPOINT* S_getpol(int32_t n, NSTACK* stack) { return GetArray<NHPOINT>(stack, LIST_POLYGONS, n); }
double* S_getknt(int32_t m, NSTACK* stack) { return GetArray<double>(stack, LIST_KNOTS, m); }
NHPOINT** S_getnet(int32_t n, int32_t m, NSTACK* stack) { return GetRows<NHPOINT>(stack, LIST_NETS, n, m); }
double* S_getr1d(int32_t n, NSTACK* stack) { return GetArray<double>(stack, LIST_REALS, n); }
int32_t* S_geti1d(int32_t n, NSTACK* stack) { return GetArray<int32_t>(stack, LIST_INTS, n); }
int32_t** S_geti1p(int32_t n, NSTACK* stack) { return GetArray<int32_t*>(stack, LIST_INT_POINTERS, n); }
NPOINT* S_getp1d(int32_t n, NSTACK* stack) { return GetArray<NPOINT>(stack, LIST_POINTS, n); }
NPOINT** S_getp2d(int32_t n, int32_t m, NSTACK* stack) { return GetRows<NPOINT>(stack, LIST_POINT_NETS, n, m); }
// Shares its list with S_getpol; release goes by address, so the list does not need to identify
// the type.
NHPOINT* S_getc1d(int32_t n, NSTACK* stack) { return GetArray<NHPOINT>(stack, LIST_POLYGONS, n); }
NHPOINT** S_getc2d(int32_t n, int32_t m, NSTACK* stack) { return GetRows<NHPOINT>(stack, LIST_NETS, n, m); }
NCURVE** S_getcua(int32_t n, NSTACK* stack) { return GetArray<NCURVE*>(stack, LIST_CURVE_ARRAYS, n); }
NCURVE*** S_getcub(int32_t n, NSTACK* stack) { return GetArray<NCURVE**>(stack, LIST_CURVE_ARRAYS, n); }
NCURVE**** S_getcuc(int32_t n, NSTACK* stack) { return GetArray<NCURVE***>(stack, LIST_CURVE_ARRAYS, n); }

// Takes counts, unlike the highest indexes used elsewhere: a 4 x 4 matrix is requested as 3, 3.
NMATRIX M_getrma(int32_t rows, int32_t columns, NSTACK* stack) {
  if (rows < 1 || columns < 1) return nullptr;
  return GetRows<double>(stack, LIST_MATRICES, rows - 1, columns - 1);
}

void U_kilblk(const void* storage) {
  std::lock_guard<std::mutex> guard(ListLock());
  ReleaseLocked(storage);
}

NSTACK* U_blkstk(const void* storage) {
  std::lock_guard<std::mutex> guard(ListLock());
  auto found = LiveBlocks().find(storage);
  return found == LiveBlocks().end() ? nullptr : found->second->holder;
}

void U_kilcur(NCURVE* curve, NSTACK* stack) {
  if (curve == nullptr) return;
  std::lock_guard<std::mutex> guard(ListLock());
  // The arrays go first because their pointers are read from the record. The fields are cleared
  // before the last release, which may free the record; one the caller allocated survives,
  // emptied.
  ReleaseLocked(curve->polygon.points);
  ReleaseLocked(curve->knots.knots);
  curve->polygon = NPOLY{};
  curve->knots = NKNOTS{};
  curve->degree = 0;
  ReleaseLocked(curve);
}

void U_kilsur(NSURF* surface, NSTACK* stack) {
  if (surface == nullptr) return;
  std::lock_guard<std::mutex> guard(ListLock());
  ReleaseLocked(surface->net.rows);
  ReleaseLocked(surface->knotsU.knots);
  // One array may serve as both knot vectors; it is then released once.
  if (surface->knotsV.knots != surface->knotsU.knots) ReleaseLocked(surface->knotsV.knots);
  surface->net = NNET{};
  surface->knotsU = NKNOTS{};
  surface->knotsV = NKNOTS{};
  surface->degreeU = surface->degreeV = 0;
  ReleaseLocked(surface);
}
