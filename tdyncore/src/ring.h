// Rings: ordered sequences of fixed-size elements, each held by value in a
// node of its own. A ring keeps the nodes it no longer uses in a spare list
// and reuses them before allocating; a ring can live in a memory pool, whose
// reset or destruction then releases it. A ring carries one integer attribute
// and a list of attachments for its owner.
//
// Heap nodes are allocated one by one (node record and buffer apart), or in
// blocks: one allocation for several nodes with their buffers, given back
// when the last of its nodes is freed, whichever ring holds it then. Reserved
// rings and rings created to grow in blocks make them.
//
// A node is in the used or the spare list of one ring, or detached and held by
// a caller, who links it back (RingAppendNode, RingInsertNodeAfter), hands it
// to RingRecycleNode, or frees it.
#pragma once

#include <cstdint>

#include "bslist.h"
#include "owned.h"

struct MEMPOOL_t;
struct TRACEATTACH_t;
struct RINGBLOCK_t;

struct RINGNODE_t : BSNODE_t {
  void* data;          // the element, elementSize bytes, owned by the node
  RINGBLOCK_t* block;  // the block holding node and buffer; null when each was allocated alone
};

struct RING_t {
  RINGNODE_t* first;  // used list, in element order; null when empty
  RINGNODE_t* spare;  // nodes kept for reuse; their buffers keep old bytes
  MEMPOOL_t* pool;    // the pool the ring lives in, null for the heap
  int32_t elementSize;
  int32_t attribute;           // the owner's; no ring operation reads or copies it
  TRACEATTACH_t* attachments;  // data of kind TRACEATTACH_REFERENCE is not owned
  int32_t blockNodes;          // heap rings: nodes in the next block made; 0 makes them one by one
};

// New empty heap ring. 0; -2 elementSize below 1; -7.
[[nodiscard]] int32_t RingCreate(int32_t elementSize, RING_t** out);
// New empty heap ring with count zeroed spare nodes, made in blocks. 0; -2;
// -7 (nothing kept).
[[nodiscard]] int32_t RingCreateReserved(int32_t elementSize, int32_t count, RING_t** out);
// New heap ring of count elements, made in blocks, whose bytes are not set:
// for a caller that writes every element whole at once (no zero fill first).
// 0; -2; -7 (nothing kept).
[[nodiscard]] int32_t RingCreateUnset(int32_t elementSize, int32_t count, RING_t** out);
// New heap ring holding copies of the count elements at elements (count
// times elementSize bytes), in order, made in blocks; no spare nodes. 0; -2
// elementSize below 1, a negative count or null elements for a count above
// 0; -7 (nothing kept).
[[nodiscard]] int32_t RingCreateFromArray(int32_t elementSize, const void* elements, int32_t count, RING_t** out);
// New empty heap ring that makes its nodes in blocks of growing size (2, 4,
// ... nodes, up to 16 KB), for rings that take many elements one at a time.
// Its copies and split-off tails grow the same way. 0; -2; -7.
[[nodiscard]] int32_t RingCreateInBlocks(int32_t elementSize, RING_t** out);
// New empty ring in the pool, with one spare node from it. 0; -2; -7.
[[nodiscard]] int32_t RingCreateInPool(int32_t elementSize, MEMPOOL_t* pool, RING_t** out);
// New empty heap ring whose spare list starts as *spareList (when given). The
// caller's pointer is left as it is and that list must not be used again.
// 0; -2; -7.
[[nodiscard]] int32_t RingCreateWithFreeList(int32_t elementSize, RINGNODE_t** spareList, RING_t** out);
// Adds count spare nodes to a heap ring, made in blocks, their buffers not
// cleared (RingAppend writes a taken spare's buffer whole). 0; -2 null or
// pooled ring, count below 0; -7 (the spares made so far stay).
[[nodiscard]] int32_t RingAddSpares(RING_t* ring, int32_t count);
// New empty heap ring of source's elementSize whose spare list takes up to
// count of source's spare nodes (heap rings only): many small rings made
// from one reserved ring share its blocks. 0; -2 null or pooled source,
// count below 0, null out; -7 (the spares stay with source).
[[nodiscard]] int32_t RingCreateFromSpares(RING_t* source, int32_t count, RING_t** out);
// Frees a heap ring: buffers, nodes, attachments (owned data too, each by its
// kind: TraceAttachmentsFree) and the record. A pooled ring stays in its
// pool; only its attachments are freed.
// *ring becomes null; null is ignored.
void RingFree(RING_t** ring);
using RingPtr = Owned<RING_t, RingFree>;
// Frees the nodes and the record of a heap ring, but not the element buffers
// (the caller holds them) nor the attachments. *ring becomes null. A node
// made in a block has no buffer of its own: its buffer goes with the block.
// So use it only on rings whose nodes were made one by one (RingCreate and
// its copies, and spares given to RingCreateWithFreeList from such rings).
void RingFreeNodesOnly(RING_t** ring);
// Frees a detached heap node with its buffer (a block node gives its share of
// the block back); *node becomes null, null is ignored.
void RingNodeFree(RINGNODE_t** node);

// Copy elementSize bytes from element into a node linked in as the last /
// first / right behind afterNode (a node of the ring). 0; -7 with the ring
// unchanged; -2 for a null ring, element or afterNode.
[[nodiscard]] int32_t RingAppend(RING_t* ring, const void* element);
[[nodiscard]] int32_t RingPrepend(RING_t* ring, const void* element);
[[nodiscard]] int32_t RingInsertAfter(RINGNODE_t* afterNode, RING_t* ring, const void* element);
// Links a node in as the last with its element zeroed and sets *element to
// it, for a caller that fills a few fields in place rather than copying a
// whole element in. 0; -7 with the ring unchanged; -2 for a null ring or
// element.
[[nodiscard]] int32_t RingAppendCleared(RING_t* ring, void** element);
// Links a detached node in as the last / right behind afterNode. 0; -2.
int32_t RingAppendNode(RINGNODE_t* node, RING_t* ring);
[[nodiscard]] int32_t RingInsertNodeAfter(RINGNODE_t* node, RINGNODE_t* afterNode);
// Copies elementSize bytes from element over the node's element.
void RingSetNodeData(RINGNODE_t* node, const RING_t* ring, const void* element);

// Number of elements, 0 for null.
int32_t RingCount(const RING_t* ring);
// RingCount, but the walk stops at limit: the smaller of the two (0 for a
// null ring or a limit below 1). A test for a few elements need not walk a
// long ring.
int32_t RingCountUpTo(const RING_t* ring, int32_t limit);
// 1 for a null or empty ring. Inline: chain searches ask it of every line
// at every level (tahslice_bench).
inline int32_t RingIsEmpty(const RING_t* ring) { return (ring == nullptr || ring->first == nullptr) ? 1 : 0; }
// The index-th element; null for a null ring or an index out of range
// (negative included).
void* RingGetAt(const RING_t* ring, int32_t index);
// The index-th node; null for a null ring or an index not below the count.
// A negative index gives the first node.
RINGNODE_t* RingGetNodeAt(const RING_t* ring, int32_t index);
// The node's 0-based position in the used list; -1 when it is not there.
[[nodiscard]] int32_t RingIndexOfNode(const RINGNODE_t* node, const RING_t* ring);

// For rings whose elements begin with a pointer: *found = 1 when some element
// begins with pointer. 0; -9 null pointer; -2 null ring, null found or
// elements too small to hold a pointer.
[[nodiscard]] int32_t RingContainsPtr(const void* pointer, const RING_t* ring, int32_t* found);
// The first node whose element begins with pointer, or null.
RINGNODE_t* RingFindPtr(const void* pointer, const RING_t* ring);
// Position of that node, -1 when none.
int32_t RingIndexOfPtr(const void* pointer, const RING_t* ring);

// Moves the node to the spare list when it is in the used list. 0; -2 null ring.
int32_t RingReleaseNode(RINGNODE_t* node, RING_t* ring);
// Unlinks the node from the used list, unchecked, and makes it spare. 0; -2 null ring.
int32_t RingRecycleNode(RINGNODE_t* node, RING_t* ring);
// RingRecycleNode of each node from first through last, a run of the used
// list in ring order, in one step: the run keeps its order at the end of the
// spare list. The ring's first node may only be the run's first. 0; -2 null
// ring.
int32_t RingRecycleRun(RINGNODE_t* first, RINGNODE_t* last, RING_t* ring);
// Unlinks the node from the used list, unchecked; the caller holds it. 0; -2.
int32_t RingDetachNode(RINGNODE_t* node, RING_t* ring);
// Unlinks the node when it is in the used list; the caller holds it. 0; -2 null ring.
[[nodiscard]] int32_t RingUnlinkNode(RINGNODE_t* node, RING_t* ring);
// Unlinks the first node into *node. 0; -2 (not reported) for a null pointer,
// null ring or empty ring.
[[nodiscard]] int32_t RingPopFirstNode(RINGNODE_t** node, RING_t* ring);
// Moves every used node, in order, to the end of the spare list.
void RingClear(RING_t* ring);
// Reverses the order of the elements.
void RingReverse(RING_t* ring);

// New ring (same elementSize and pool) with copies of all elements; attribute
// 0 and no attachments. 0; -2; -7 (nothing made).
[[nodiscard]] int32_t RingCopy(const RING_t* ring, RING_t** out);
// Moves the elements from *node to the end into a new ring (*out, same
// elementSize and pool). *out is null first; at the first node nothing
// happens. 0; -2 when *node is not a node of the ring; -7.
[[nodiscard]] int32_t RingSplitAt(RINGNODE_t** node, RING_t* ring, RING_t** out);

// The operations below move nodes with their buffers between rings; both
// rings must live in the same pool and have the same elementSize (-2 otherwise).

// Moves used and spare nodes of *source behind those of *destination and frees
// the source (*source null). Its attachments move along only when the first
// has kind TRACEATTACH_REFERENCE; otherwise they go with the source. A null
// *destination takes over the whole source. 0; -2 (not reported when *source
// is null).
int32_t RingAppendRing(RING_t** source, RING_t** destination);
// Splices the used nodes of *source right behind afterNode of destination and
// frees the source (its spares and attachments with it). -2 with both rings
// whole when afterNode is not in the destination.
[[nodiscard]] int32_t RingInsertRingAfter(RING_t** source, RINGNODE_t* afterNode, RING_t* destination);
// Moves used and spare nodes of source behind those of destination; source
// stays, empty, with its attachments. 0; -2 (pool mismatch and null rings not
// reported).
int32_t RingMoveNodes(RING_t* source, RING_t* destination);

// For rings whose elements are pointers: visit(T*) with each stored pointer,
// in ring order. visit may free what a pointer points to but must not unlink
// or add nodes of this ring.
template <class T, class Visit>
void RingForEachPtr(const RING_t* ring, Visit visit) {
  if (ring == nullptr || ring->first == nullptr) return;
  const RINGNODE_t* node = ring->first;
  do {
    visit(*static_cast<T* const*>(node->data));
    node = static_cast<const RINGNODE_t*>(node->next);
  } while (node != ring->first);
}
