#include "ring.h"

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <cstring>
#include <new>

#include "alloc.h"
#include "error.h"
#include "mempool.h"
#include "trace.h"

// One allocation holding nodes with their buffers; it goes back to the heap
// with the last of its nodes. Nodes of one block may end up in rings of
// different threads, hence the atomic count.
struct RINGBLOCK_t {
  std::atomic<int32_t> live;
};

namespace {
constexpr int32_t kFirstBlockNodes = 2;
// Blocks stay well below the size the heap maps pages for one by one (and
// faults them in again after every free).
constexpr size_t kMostBlockBytes = 16384;
constexpr size_t kAlign = alignof(std::max_align_t);

size_t RoundUp(size_t bytes) { return (bytes + kAlign - 1) / kAlign * kAlign; }

size_t SlotBytes(int32_t elementSize) { return RoundUp(sizeof(RINGNODE_t) + static_cast<size_t>(elementSize)); }

// The most nodes a block of this element size holds (at least one).
int32_t MostBlockNodes(int32_t elementSize) {
  return static_cast<int32_t>(std::max<size_t>(1, kMostBlockBytes / SlotBytes(elementSize)));
}

// count nodes with their buffers in one block, appended to *list; the
// buffers hold copies of the count elements at from when given, else are
// zeroed unless zeroed is false. -7 with nothing made.
int32_t MakeBlock(int32_t elementSize, int32_t count, RINGNODE_t** list, bool zeroed = true,
                  const unsigned char* from = nullptr) {
  const size_t header = RoundUp(sizeof(RINGBLOCK_t));
  const size_t slot = SlotBytes(elementSize);
  const size_t bytesWanted = header + slot * static_cast<size_t>(count);
  const bool zero = zeroed && from == nullptr;
  auto* bytes = static_cast<unsigned char*>(zero ? AllocZeroed(1, bytesWanted) : AllocBytes(bytesWanted));
  if (bytes == nullptr) ERR_RETURN(ERR_OUT_OF_MEMORY);
  auto* block = new (bytes) RINGBLOCK_t{};
  block->live.store(count, std::memory_order_relaxed);
  // The nodes are linked to each other in order and the circle joins the
  // list at once (a reserved ring makes a node per vertex of a long ramp).
  RINGNODE_t* first = nullptr;
  RINGNODE_t* previous = nullptr;
  const auto size = static_cast<size_t>(elementSize);
  for (int32_t i = 0; i < count; ++i) {
    unsigned char* at = bytes + header + slot * static_cast<size_t>(i);
    auto* node = new (at) RINGNODE_t{};
    node->data = at + sizeof(RINGNODE_t);
    if (from != nullptr) memcpy(node->data, from + size * static_cast<size_t>(i), size);
    node->block = block;
    node->prev = previous != nullptr ? previous : node;
    if (previous != nullptr) previous->next = node;
    if (first == nullptr) first = node;
    previous = node;
  }
  if (first == nullptr) return 0;
  previous->next = first;
  first->prev = previous;
  BsListConcat(first, list);
  return 0;
}

// Gives back count nodes of the block; the block goes with its last node.
void ReleaseBlockNodes(RINGBLOCK_t* block, int32_t count) {
  if (block->live.fetch_sub(count, std::memory_order_acq_rel) == count) {
    block->~RINGBLOCK_t();
    AllocFree(block);
  }
}

// Frees a heap node; its buffer too unless withBuffer is false and the
// buffer was allocated alone. A block goes with its last node.
void FreeHeapNode(RINGNODE_t* node, bool withBuffer) {
  RINGBLOCK_t* block = node->block;
  if (block == nullptr) {
    if (withBuffer) free(node->data);
    free(node);
    return;
  }
  ReleaseBlockNodes(block, 1);
}

// A new node from the ring's pool or the heap, its buffer zeroed unless
// zeroed is false (the caller writes it whole); null when no memory is to be
// had (the heap record is given back then). Every link is set below.
RINGNODE_t* MakeNode(const RING_t* ring, bool zeroed = true) {
  RINGNODE_t* node = nullptr;
  const auto size = static_cast<uint64_t>(ring->elementSize);
  if (ring->pool != nullptr) {
    // Node and buffer carved as one piece, of the bytes the two took apart
    // (the node's size is a multiple of the pool's rounding).
    static_assert(sizeof(RINGNODE_t) % MEMPOOL_ALIGN == 0);
    auto* bytes = static_cast<unsigned char*>(MemPoolAlloc(ring->pool, sizeof(RINGNODE_t) + size));
    if (bytes == nullptr) return nullptr;
    node = new (bytes) RINGNODE_t{};
    node->data = bytes + sizeof(RINGNODE_t);
    if (zeroed) memset(node->data, 0, static_cast<size_t>(size));
  } else {
    node = static_cast<RINGNODE_t*>(AllocBytes(sizeof(RINGNODE_t)));
    if (node == nullptr) return nullptr;
    node->data = zeroed ? AllocZeroed(1, static_cast<size_t>(size)) : AllocBytes(static_cast<size_t>(size));
    if (node->data == nullptr) {
      AllocFree(node);
      return nullptr;
    }
  }
  if (node->data == nullptr) return nullptr;
  node->block = nullptr;
  node->next = node;
  node->prev = node;
  return node;
}

// The ring's first spare node, unlinked and alone: BsListPopFirst written
// out, as every element added takes one (the list calls were over a third
// of an append's instructions in BM_VCutLinePasses, bench/vcut_bench.cpp).
RINGNODE_t* PopSpare(RING_t* ring) {
  RINGNODE_t* const node = ring->spare;
  BSNODE_t* const next = node->next;
  ring->spare = next == node ? nullptr : static_cast<RINGNODE_t*>(next);
  node->prev->next = next;
  next->prev = node->prev;
  node->next = node;
  node->prev = node;
  return node;
}

// BsListAppend of a node that is alone or about to be relinked whole, done
// here in a few moves (appending and recycling nodes are the rings' hottest
// list work, path2axis_pattern_bench).
void AppendToList(RINGNODE_t* node, RINGNODE_t** list) {
  RINGNODE_t* const first = *list;
  if (first == nullptr) {
    node->next = node;
    node->prev = node;
    *list = node;
    return;
  }
  BSNODE_t* const last = first->prev;
  node->prev = last;
  node->next = first;
  last->next = node;
  first->prev = node;
}

// A node for a new element: a spare one when there is one, else a new one
// (a ring growing in blocks makes the next block and keeps the rest spare).
// Its buffer is not zeroed, as a spare one's keeps old bytes: the element
// is copied in whole (zeroing the s-buffer's records first cost a memset of
// every record of a slicing's grid, tahslice_bench).
RINGNODE_t* TakeNode(RING_t* ring) {
  if (ring->spare == nullptr && ring->pool == nullptr && ring->blockNodes > 0) {
    // Not zeroed: a spare node's buffer is written whole when it is taken.
    if (MakeBlock(ring->elementSize, ring->blockNodes, &ring->spare, false) < 0) return nullptr;
    ring->blockNodes = std::min(2 * ring->blockNodes, MostBlockNodes(ring->elementSize));
  }
  if (ring->spare != nullptr) return PopSpare(ring);
  return MakeNode(ring, false);
}

// Frees every node of the list. The list goes whole, so it is walked rather
// than unlinked node by node, and a run of nodes of one block (a reserved
// ring's) is given back to it in one step: a locked subtraction per node
// took 5 % of the hole drivers' time (path2axis_holes_bench).
void FreeHeapNodes(RINGNODE_t** list, bool withBuffers) {
  RINGNODE_t* const first = *list;
  if (first == nullptr) return;
  *list = nullptr;
  RINGBLOCK_t* runBlock = nullptr;
  int32_t runCount = 0;
  RINGNODE_t* node = first;
  do {
    RINGNODE_t* next = BsListNext(node);  // read while the node is still there
    if (node->block != nullptr && node->block == runBlock) {
      ++runCount;
    } else {
      if (runBlock != nullptr) ReleaseBlockNodes(runBlock, runCount);
      runBlock = node->block;
      runCount = 1;
      if (runBlock == nullptr) FreeHeapNode(node, withBuffers);
    }
    node = next;
  } while (node != first);
  if (runBlock != nullptr) ReleaseBlockNodes(runBlock, runCount);
}

RING_t* NewHeapRing(int32_t elementSize) {
  auto* ring = static_cast<RING_t*>(AllocZeroed(1, sizeof(RING_t)));
  if (ring != nullptr) ring->elementSize = elementSize;
  return ring;
}

// A new empty ring that fits the given one (same elementSize and pool, and
// growing in blocks when it does).
int32_t CreateLike(const RING_t* ring, RING_t** out) {
  if (ring->pool != nullptr) return RingCreateInPool(ring->elementSize, ring->pool, out);
  ERR_PASS(RingCreate(ring->elementSize, out));
  if (ring->blockNodes > 0) (*out)->blockNodes = kFirstBlockNodes;
  return 0;
}

bool RingsFit(const RING_t* a, const RING_t* b) { return a->pool == b->pool && a->elementSize == b->elementSize; }

// Unlinks a node of the used list; the caller vouches that it is one. A node
// of an empty ring is still taken out of whatever circle holds it.
void UnlinkUsed(RINGNODE_t* node, RING_t* ring) {
  BSNODE_t* const next = node->next;
  if (ring->first == node) ring->first = next == node ? nullptr : static_cast<RINGNODE_t*>(next);
  node->prev->next = next;
  next->prev = node->prev;
  node->next = node;
  node->prev = node;
}

// Copies an element into a node's buffer. Most rings are traces: their
// vertex is copied as a size known here, in a few moves rather than a call
// (BM_VCutLinePasses, bench/vcut_bench.cpp, appends tens of thousands).
void CopyElement(void* to, const void* element, int32_t elementSize) {
  if (elementSize == static_cast<int32_t>(sizeof(TRACEVERTEX_t))) {
    memcpy(to, element, sizeof(TRACEVERTEX_t));
    return;
  }
  memcpy(to, element, static_cast<size_t>(elementSize));
}

// Zeroes an element; a trace vertex in two halves of constant size, which
// the compiler clears with a few vector stores: a call to memset for the
// element's size cost more than the copy a cleared append saves
// (tahslice_bench).
void ClearElement(void* to, int32_t elementSize) {
  if (elementSize == static_cast<int32_t>(sizeof(TRACEVERTEX_t))) {
    constexpr size_t kHalf = sizeof(TRACEVERTEX_t) / 2;
    auto* bytes = static_cast<unsigned char*>(to);
    memset(bytes, 0, kHalf);
    memset(bytes + kHalf, 0, sizeof(TRACEVERTEX_t) - kHalf);
    return;
  }
  memset(to, 0, static_cast<size_t>(elementSize));
}

template <class Link>
int32_t InsertElement(RING_t* ring, const void* element, Link link) {
  RINGNODE_t* node = TakeNode(ring);
  if (node == nullptr) ERR_RETURN(ERR_OUT_OF_MEMORY);
  CopyElement(node->data, element, ring->elementSize);
  link(node);
  return 0;
}

// Adds count spare nodes to a heap ring, made in blocks, their buffers
// zeroed when asked; false when memory ran out (MakeBlock reported it).
bool AddSpareBlocks(int32_t count, bool zeroed, RING_t* ring) {
  const int32_t most = MostBlockNodes(ring->elementSize);
  for (int64_t made = 0; made < count; made += most) {
    const auto nodes = static_cast<int32_t>(std::min<int64_t>(most, count - made));
    if (MakeBlock(ring->elementSize, nodes, &ring->spare, zeroed) < 0) return false;
  }
  return true;
}

}  // namespace

int32_t RingCreate(int32_t elementSize, RING_t** out) {
  if (elementSize < 1 || out == nullptr) ERR_RETURN(ERR_BAD_ARGUMENT);
  RING_t* ring = NewHeapRing(elementSize);
  if (ring == nullptr) ERR_RETURN(ERR_OUT_OF_MEMORY);
  *out = ring;
  return 0;
}

int32_t RingCreateReserved(int32_t elementSize, int32_t count, RING_t** out) {
  if (elementSize < 1 || count < 0 || out == nullptr) ERR_RETURN(ERR_BAD_ARGUMENT);
  RING_t* ring = NewHeapRing(elementSize);
  if (ring == nullptr) ERR_RETURN(ERR_OUT_OF_MEMORY);
  if (!AddSpareBlocks(count, true, ring)) {
    RingFree(&ring);
    ERR_RETURN(ERR_OUT_OF_MEMORY);
  }
  *out = ring;
  return 0;
}

int32_t RingCreateUnset(int32_t elementSize, int32_t count, RING_t** out) {
  if (elementSize < 1 || count < 0 || out == nullptr) ERR_RETURN(ERR_BAD_ARGUMENT);
  RING_t* ring = nullptr;
  ERR_PASS(RingCreate(elementSize, &ring));
  if (RingAddSpares(ring, count) < 0) {
    RingFree(&ring);
    ERR_RETURN(ERR_OUT_OF_MEMORY);
  }
  ring->first = ring->spare;  // all taken into use
  ring->spare = nullptr;
  *out = ring;
  return 0;
}

int32_t RingCreateFromArray(int32_t elementSize, const void* elements, int32_t count, RING_t** out) {
  if (elementSize < 1 || count < 0 || (count > 0 && elements == nullptr) || out == nullptr) {
    ERR_RETURN(ERR_BAD_ARGUMENT);
  }
  RING_t* ring = NewHeapRing(elementSize);
  if (ring == nullptr) ERR_RETURN(ERR_OUT_OF_MEMORY);
  const int32_t most = MostBlockNodes(elementSize);
  const auto* from = static_cast<const unsigned char*>(elements);
  for (int64_t made = 0; made < count; made += most) {
    const auto n = static_cast<int32_t>(std::min<int64_t>(most, count - made));
    if (MakeBlock(elementSize, n, &ring->first, false, from + made * elementSize) < 0) {
      RingFree(&ring);
      ERR_RETURN(ERR_OUT_OF_MEMORY);
    }
  }
  *out = ring;
  return 0;
}

int32_t RingCreateInBlocks(int32_t elementSize, RING_t** out) {
  ERR_PASS(RingCreate(elementSize, out));
  (*out)->blockNodes = kFirstBlockNodes;
  return 0;
}

int32_t RingCreateInPool(int32_t elementSize, MEMPOOL_t* pool, RING_t** out) {
  if (elementSize < 1 || pool == nullptr || out == nullptr) ERR_RETURN(ERR_BAD_ARGUMENT);
  auto* ring = static_cast<RING_t*>(MemPoolAllocZeroed(pool, sizeof(RING_t)));
  if (ring == nullptr) ERR_RETURN(ERR_OUT_OF_MEMORY);
  ring->pool = pool;
  ring->elementSize = elementSize;
  RINGNODE_t* node = MakeNode(ring);
  if (node == nullptr) ERR_RETURN(ERR_OUT_OF_MEMORY);  // what was carved returns with the pool
  BsListAppend(node, &ring->spare);
  *out = ring;
  return 0;
}

int32_t RingCreateWithFreeList(int32_t elementSize, RINGNODE_t** spareList, RING_t** out) {
  if (elementSize < 1 || out == nullptr) ERR_RETURN(ERR_BAD_ARGUMENT);
  RING_t* ring = NewHeapRing(elementSize);
  if (ring == nullptr) ERR_RETURN(ERR_OUT_OF_MEMORY);
  if (spareList != nullptr) ring->spare = *spareList;
  *out = ring;
  return 0;
}

int32_t RingAddSpares(RING_t* ring, int32_t count) {
  if (ring == nullptr || ring->pool != nullptr || count < 0) ERR_RETURN(ERR_BAD_ARGUMENT);
  if (!AddSpareBlocks(count, false, ring)) ERR_RETURN(ERR_OUT_OF_MEMORY);
  return 0;
}

int32_t RingCreateFromSpares(RING_t* source, int32_t count, RING_t** out) {
  if (source == nullptr || source->pool != nullptr || count < 0 || out == nullptr) ERR_RETURN(ERR_BAD_ARGUMENT);
  RING_t* ring = NewHeapRing(source->elementSize);
  if (ring == nullptr) ERR_RETURN(ERR_OUT_OF_MEMORY);
  // The first count spares are cut off in one piece rather than moved one by
  // one: thousands of pieces of a cut take theirs from one stock
  // (BM_VCutLinePasses, bench/vcut_bench.cpp).
  RINGNODE_t* const taken = source->spare;
  if (taken != nullptr && count > 0) {
    RINGNODE_t* rest = taken;
    int32_t passed = 0;
    do {
      rest = BsListNext(rest);
      ++passed;
    } while (passed < count && rest != taken);
    if (rest == taken) {
      source->spare = nullptr;
    } else {
      (void)BsListSplitBefore(rest, &source->spare);  // the spares keep the nodes before rest
      source->spare = rest;
    }
    ring->spare = taken;
  }
  *out = ring;
  return 0;
}

void RingFree(RING_t** ring) {
  if (ring == nullptr || *ring == nullptr) return;
  RING_t* doomed = *ring;
  *ring = nullptr;
  // Attachment records come from the heap even for a pooled ring; each one's
  // data is released by its kind.
  TraceAttachmentsFree(&doomed->attachments);
  if (doomed->pool != nullptr) return;
  FreeHeapNodes(&doomed->first, true);
  FreeHeapNodes(&doomed->spare, true);
  free(doomed);
}

void RingFreeNodesOnly(RING_t** ring) {
  if (ring == nullptr || *ring == nullptr) return;
  RING_t* doomed = *ring;
  *ring = nullptr;
  if (doomed->pool != nullptr) return;
  FreeHeapNodes(&doomed->first, false);
  FreeHeapNodes(&doomed->spare, false);
  free(doomed);
}

void RingNodeFree(RINGNODE_t** node) {
  if (node == nullptr || *node == nullptr) return;
  FreeHeapNode(*node, true);
  *node = nullptr;
}

int32_t RingAppend(RING_t* ring, const void* element) {
  if (ring == nullptr || element == nullptr) ERR_RETURN(ERR_BAD_ARGUMENT);
  return InsertElement(ring, element, [ring](RINGNODE_t* node) { AppendToList(node, &ring->first); });
}

int32_t RingAppendCleared(RING_t* ring, void** element) {
  if (ring == nullptr || element == nullptr) ERR_RETURN(ERR_BAD_ARGUMENT);
  RINGNODE_t* node = TakeNode(ring);
  if (node == nullptr) ERR_RETURN(ERR_OUT_OF_MEMORY);
  ClearElement(node->data, ring->elementSize);
  AppendToList(node, &ring->first);
  *element = node->data;
  return 0;
}

int32_t RingPrepend(RING_t* ring, const void* element) {
  if (ring == nullptr || element == nullptr) ERR_RETURN(ERR_BAD_ARGUMENT);
  return InsertElement(ring, element, [ring](RINGNODE_t* node) { BsListPrepend(node, &ring->first); });
}

int32_t RingInsertAfter(RINGNODE_t* afterNode, RING_t* ring, const void* element) {
  if (afterNode == nullptr || ring == nullptr || element == nullptr) ERR_RETURN(ERR_BAD_ARGUMENT);
  return InsertElement(ring, element, [afterNode](RINGNODE_t* node) {
    RINGNODE_t* position = afterNode;
    BsListInsertAfter(node, &position);
  });
}

int32_t RingAppendNode(RINGNODE_t* node, RING_t* ring) {
  if (node == nullptr || ring == nullptr) ERR_RETURN(ERR_BAD_ARGUMENT);
  BsListAppend(node, &ring->first);
  return 0;
}

int32_t RingInsertNodeAfter(RINGNODE_t* node, RINGNODE_t* afterNode) {
  if (node == nullptr || afterNode == nullptr) ERR_RETURN(ERR_BAD_ARGUMENT);
  BsListInsertAfter(node, &afterNode);
  return 0;
}

void RingSetNodeData(RINGNODE_t* node, const RING_t* ring, const void* element) {
  memcpy(node->data, element, static_cast<size_t>(ring->elementSize));
}

int32_t RingCount(const RING_t* ring) { return (ring == nullptr) ? 0 : BsListCount(ring->first); }

int32_t RingCountUpTo(const RING_t* ring, int32_t limit) {
  if (ring == nullptr || ring->first == nullptr) return 0;
  int32_t count = 0;
  const RINGNODE_t* node = ring->first;
  do {
    ++count;
    node = BsListNext(node);
  } while (count < limit && node != ring->first);
  return std::max(0, std::min(count, limit));
}

void* RingGetAt(const RING_t* ring, int32_t index) {
  if (ring == nullptr || index < 0) return nullptr;
  RINGNODE_t* node = RingGetNodeAt(ring, index);
  return (node == nullptr) ? nullptr : node->data;
}

RINGNODE_t* RingGetNodeAt(const RING_t* ring, int32_t index) {
  if (ring == nullptr) return nullptr;
  RINGNODE_t* node = nullptr;
  BsListGetAt(ring->first, index < 0 ? 0 : index, &node);
  return node;
}

int32_t RingIndexOfNode(const RINGNODE_t* node, const RING_t* ring) {
  if (ring == nullptr || ring->first == nullptr || node == nullptr) return -1;
  int32_t index = 0;
  const RINGNODE_t* current = ring->first;
  do {
    if (current == node) return index;
    ++index;
    current = BsListNext(current);
  } while (current != ring->first);
  return -1;
}

RINGNODE_t* RingFindPtr(const void* pointer, const RING_t* ring) {
  if (pointer == nullptr || ring == nullptr || ring->first == nullptr) return nullptr;
  if (ring->elementSize < static_cast<int32_t>(sizeof(void*))) return nullptr;
  RINGNODE_t* node = ring->first;
  do {
    const void* leading = nullptr;
    memcpy(&leading, node->data, sizeof(leading));
    if (leading == pointer) return node;
    node = BsListNext(node);
  } while (node != ring->first);
  return nullptr;
}

int32_t RingContainsPtr(const void* pointer, const RING_t* ring, int32_t* found) {
  if (found == nullptr) ERR_RETURN(ERR_BAD_ARGUMENT);
  *found = 0;
  if (pointer == nullptr) ERR_RETURN(ERR_NULL_OBJECT);
  if (ring == nullptr || ring->elementSize < static_cast<int32_t>(sizeof(void*))) ERR_RETURN(ERR_BAD_ARGUMENT);
  *found = (RingFindPtr(pointer, ring) != nullptr) ? 1 : 0;
  return 0;
}

int32_t RingIndexOfPtr(const void* pointer, const RING_t* ring) {
  return RingIndexOfNode(RingFindPtr(pointer, ring), ring);
}

int32_t RingReleaseNode(RINGNODE_t* node, RING_t* ring) {
  if (ring == nullptr) ERR_RETURN(ERR_BAD_ARGUMENT);
  if (RingIndexOfNode(node, ring) < 0) return 0;
  BsListRemove(node, &ring->first);
  BsListAppend(node, &ring->spare);
  return 0;
}

int32_t RingRecycleNode(RINGNODE_t* node, RING_t* ring) {
  if (node == nullptr) return 0;
  if (ring == nullptr) ERR_RETURN(ERR_BAD_ARGUMENT);
  UnlinkUsed(node, ring);
  AppendToList(node, &ring->spare);
  return 0;
}

int32_t RingRecycleRun(RINGNODE_t* first, RINGNODE_t* last, RING_t* ring) {
  if (first == nullptr || last == nullptr) return 0;
  if (ring == nullptr) ERR_RETURN(ERR_BAD_ARGUMENT);
  BSNODE_t* const before = first->prev;
  BSNODE_t* const after = last->next;
  if (after == first) {
    ring->first = nullptr;  // the run was the whole used list
  } else {
    if (ring->first == first) ring->first = static_cast<RINGNODE_t*>(after);
    before->next = after;
    after->prev = before;
  }
  // The run goes behind the last spare, linked in by hand as AppendToList
  // links one node (most runs are one or two nodes, path2axis_pattern_bench).
  RINGNODE_t* const spare = ring->spare;
  if (spare == nullptr) {
    first->prev = last;
    last->next = first;
    ring->spare = first;
    return 0;
  }
  BSNODE_t* const spareLast = spare->prev;
  first->prev = spareLast;
  last->next = spare;
  spareLast->next = first;
  spare->prev = last;
  return 0;
}

int32_t RingDetachNode(RINGNODE_t* node, RING_t* ring) {
  if (node == nullptr || ring == nullptr) ERR_RETURN(ERR_BAD_ARGUMENT);
  UnlinkUsed(node, ring);
  return 0;
}

int32_t RingUnlinkNode(RINGNODE_t* node, RING_t* ring) {
  if (ring == nullptr) ERR_RETURN(ERR_BAD_ARGUMENT);
  if (RingIndexOfNode(node, ring) >= 0) BsListRemove(node, &ring->first);
  return 0;
}

int32_t RingPopFirstNode(RINGNODE_t** node, RING_t* ring) {
  if (node == nullptr || ring == nullptr || ring->first == nullptr) return ERR_BAD_ARGUMENT;
  return BsListPopFirst(&ring->first, node);
}

void RingClear(RING_t* ring) {
  if (ring == nullptr || ring->first == nullptr) return;
  BsListConcat(ring->first, &ring->spare);
  ring->first = nullptr;
}

void RingReverse(RING_t* ring) {
  if (ring != nullptr) BsListReverse(&ring->first);
}

int32_t RingCopy(const RING_t* ring, RING_t** out) {
  if (ring == nullptr || out == nullptr) ERR_RETURN(ERR_BAD_ARGUMENT);
  RING_t* copy = nullptr;
  ERR_PASS(CreateLike(ring, &copy));
  for (RINGNODE_t* node = ring->first; node != nullptr;) {
    const int32_t status = RingAppend(copy, node->data);
    if (status < 0) {
      RingFree(&copy);
      ERR_RETURN(status);
    }
    node = BsListNext(node);
    if (node == ring->first) break;
  }
  *out = copy;
  return 0;
}

int32_t RingSplitAt(RINGNODE_t** node, RING_t* ring, RING_t** out) {
  if (out != nullptr) *out = nullptr;
  if (node == nullptr || ring == nullptr || out == nullptr) ERR_RETURN(ERR_BAD_ARGUMENT);
  if (*node == ring->first) return 0;
  if (RingIndexOfNode(*node, ring) < 0) ERR_RETURN(ERR_BAD_ARGUMENT);
  RING_t* tail = nullptr;
  ERR_PASS(CreateLike(ring, &tail));
  BsListSplitBefore(*node, &ring->first);
  tail->first = *node;
  *out = tail;
  return 0;
}

int32_t RingAppendRing(RING_t** source, RING_t** destination) {
  if (source == nullptr || *source == nullptr) return ERR_BAD_ARGUMENT;
  if (destination == nullptr) ERR_RETURN(ERR_BAD_ARGUMENT);
  if (*destination == nullptr) {
    *destination = *source;
    *source = nullptr;
    return 0;
  }
  RING_t* from = *source;
  RING_t* to = *destination;
  if (from == to || !RingsFit(from, to)) ERR_RETURN(ERR_BAD_ARGUMENT);
  BsListConcat(from->first, &to->first);
  BsListConcat(from->spare, &to->spare);
  from->first = nullptr;
  from->spare = nullptr;
  // Referenced data may follow the vertices; owned data stays with the source
  // and is freed with it.
  if (from->attachments != nullptr && from->attachments->kind == TRACEATTACH_REFERENCE) {
    BsListConcat(from->attachments, &to->attachments);
    from->attachments = nullptr;
  }
  RingFree(source);
  return 0;
}

int32_t RingInsertRingAfter(RING_t** source, RINGNODE_t* afterNode, RING_t* destination) {
  if (source == nullptr || *source == nullptr || destination == nullptr) ERR_RETURN(ERR_BAD_ARGUMENT);
  RING_t* from = *source;
  if (from == destination || !RingsFit(from, destination)) ERR_RETURN(ERR_BAD_ARGUMENT);
  // A node outside the destination would lose the source's elements.
  if (RingIndexOfNode(afterNode, destination) < 0) ERR_RETURN(ERR_BAD_ARGUMENT);
  if (from->first != nullptr) {
    RINGNODE_t* position = afterNode;
    BsListInsertListAfter(from->first, &position);
    from->first = nullptr;
  }
  RingFree(source);
  return 0;
}

int32_t RingMoveNodes(RING_t* source, RING_t* destination) {
  if (source == nullptr || destination == nullptr || source->pool != destination->pool) {
    return ERR_BAD_ARGUMENT;
  }
  if (source == destination || source->elementSize != destination->elementSize) {
    ERR_RETURN(ERR_BAD_ARGUMENT);
  }
  BsListConcat(source->first, &destination->first);
  BsListConcat(source->spare, &destination->spare);
  source->first = nullptr;
  source->spare = nullptr;
  return 0;
}
