// Traces, trace lists and groups: the curve records of the CAM core.
//
// A trace is a RING_t of TRACEVERTEX_t records in trace order; consecutive
// vertices form lines, three-point arcs and full circles (the segment rule
// and its walk are in traceseg.h). A trace is closed when its last vertex
// repeats its first within 1e-14; there is no closed flag, so builders close
// a trace with a bit-exact copy of the first position. The ring's attribute
// is the motion code of the pass the trace is (0 on creation).
//
// Trace lists are circular lists of TRACELISTNODE_t (bslist.h), each node
// owning its trace unless the list is shared (made by the nesting code or a
// caller and freed with BsListFreeAll). Groups are circular lists of
// TRACEGROUP_t, each owning one trace list.
//
// Ownership: whoever creates a trace, node, list or group owns it; operations
// that consume an object take the address of its pointer and clear it;
// freeing operations accept null. Records of lists and attachments come from
// AllocBytes / AllocZeroed (malloc), so BsListFreeAll may free them.
#pragma once

#include <cstdint>
#include <cstring>
#include <type_traits>

#include "bslist.h"
#include "mathutil.h"
#include "ring.h"

// ---- Vertices ------------------------------------------------------------

// Bits of TRACEVERTEX_t::flags.
enum TraceVertexFlag : int32_t {
  TRACEVTX_SIDE1 = 0x1,  // offsets: vertex on offset side 1
  TRACEVTX_SIDE2 = 0x2,  // offsets: vertex on offset side 2
  // 0x4 has no name: callers in the 2.5-axis operations store 3 and 4 here.
  TRACEVTX_HOLD_LINE = 0x8,      // projection keeps points at or above the line to the next one
  TRACEVTX_ARC_INTERIOR = 0x10,  // one makes an arc from its neighbours, two in a row a full circle
  TRACEVTX_OFFSET = 0x20,        // vertex made by the segment-wise offset
  TRACEVTX_SPLIT = 0x40,         // end vertex made where a trace was cut
  TRACEVTX_CORNER = 0x80,        // vertex of an offset corner arc
  TRACEVTX_CAP = 0x100,          // vertex of a rounded end cap of an open offset
  TRACEVTX_RETURN = 0x200,       // vertex of the return half of an open offset's loop
  TRACEVTX_EXTENSION = 0x400,    // end vertex added when an open trace is lengthened
  TRACEVTX_FLUTE_TOP = 0x800,    // tool profiles: a revolved tool drawing changes colour after it
};
// flags value of a vertex that the simplification is about to delete.
inline constexpr int32_t TRACEVTX_DELETE_MARK = -1;

// One vertex, 160 bytes. Builders zero every field but flags and position;
// every copy of a vertex copies the whole record, so the auxiliary fields
// travel with it.
struct TRACEVERTEX_t {
  int32_t flags;  // TraceVertexFlag bits
  double x, y, z;
  int32_t tagA;  // caller tag (contour tracing: grid column of a crossing)
  int32_t tagB;  // caller tag (contour tracing: grid row)
  POINT3_t pointA;
  POINT3_t pointB;   // with marker 7777 or 8888 rounding also sets it to the rounded position
  POINT3_t vectorA;  // segment normals of TraceSegAppendWithVectors
  POINT3_t vectorB;
  int32_t marker;
  int32_t extra;
  uint64_t reserve[2];
};
static_assert(sizeof(TRACEVERTEX_t) == 160);

// A trace is a ring of TRACEVERTEX_t.
using TRACE_t = RING_t;
using TracePtr = RingPtr;

inline POINT3_t TraceVertexPoint(const TRACEVERTEX_t* vertex) { return {vertex->x, vertex->y, vertex->z}; }
inline void TraceVertexSetPoint(TRACEVERTEX_t* vertex, const POINT3_t& point) {
  vertex->x = point.x;
  vertex->y = point.y;
  vertex->z = point.z;
}
// Writes a record of zeros, padding included, but for the point and flags:
// a fresh vertex written straight into a node. The bytes are cleared in two
// halves: GCC clears 160 bytes at once with a string store whose start-up
// costs more than the wide stores it writes for each half
// (path2axis_pattern_bench).
inline void TraceVertexWriteFresh(TRACEVERTEX_t* vertex, const POINT3_t& point, int32_t flags) {
  constexpr size_t kHalf = sizeof(TRACEVERTEX_t) / 2;
  std::memset(vertex, 0, kHalf);
  std::memset(reinterpret_cast<unsigned char*>(vertex) + kHalf, 0, sizeof(TRACEVERTEX_t) - kHalf);
  TraceVertexSetPoint(vertex, point);
  vertex->flags = flags;
}
// The vertex record held by a ring node of a trace.
inline TRACEVERTEX_t* TraceNodeVertex(const RINGNODE_t* node) { return static_cast<TRACEVERTEX_t*>(node->data); }

// Calls visit(vertex), a TRACEVERTEX_t&, for every vertex of the trace in
// order; a null or empty trace has none. visit may not add or remove vertices.
template <class Visit>
void TraceForEachVertex(const TRACE_t* trace, Visit visit) {
  if (trace == nullptr || trace->first == nullptr) return;
  const RINGNODE_t* node = trace->first;
  do {
    visit(*TraceNodeVertex(node));
    node = BsListNext(node);
  } while (node != trace->first);
}

// ---- Attachments ---------------------------------------------------------

// What an attachment's data is, and how freeing the trace releases it.
enum TraceAttachKind : int32_t {
  TRACEATTACH_BLOCK = 0,      // a plain block of the owner's, freed with free()
  TRACEATTACH_TRACELIST = 1,  // a trace list owned by the trace, freed with TraceListFree
  TRACEATTACH_LINK = 2,       // a TRACELINK_t depth link, freed with its piece (TraceLinkFree)
  TRACEATTACH_TRACE = 3,      // a trace owned by the trace, freed with RingFree
  TRACEATTACH_REFERENCE = 4,  // an object owned elsewhere; never freed with the trace
};

// What a depth link joins.
enum TraceLinkKind : int32_t {
  TRACELINK_STEP = 0,   // two level traces of different depth; A is the lower one
  TRACELINK_END = 1,    // a level trace and the free end of its branch; only the A fields
  TRACELINK_FREE = 2,   // a whole branch that crosses no level; only the piece
  TRACELINK_LEVEL = 3,  // two level traces whose depths differ by at most 1e-6
};

// A depth link: a piece of a branch between level traces. Records of the
// kinds other than TRACELINK_FREE hang on trace A as TRACEATTACH_LINK
// attachments. traceB and nodeB are not owned and may be stale once trace B
// has been rebuilt.
struct TRACELINK_t {
  TRACE_t* piece;  // from end A toward end B, owned
  RINGNODE_t* nodeA;  // segment start node of end A on trace A
  RINGNODE_t* nodeB;  // segment start node of end B on trace B
  TRACE_t* traceA;    // the level trace the record hangs on
  TRACE_t* traceB;    // null for an end piece
  double tA, tB;      // parameters of the ends on their segments
  double zA, zB;      // depths (highest z) of traces A and B
  POINT3_t pointA;    // x, y of end A, z = zA
  POINT3_t pointB;
  int32_t used;  // 1 once the piece has become a pass
  int32_t kind;  // a TraceLinkKind
};

// Frees the link's piece and the record (AllocFree); *link becomes null;
// null is accepted.
void TraceLinkFree(TRACELINK_t** link);

// A node of a trace's attachment list (RING_t::attachments).
struct TRACEATTACH_t : BSNODE_t {
  void* data;
  int32_t kind;      // a TraceAttachKind; other kinds are freed with free()
  int32_t reserved;  // always 0
};

// Frees every attachment of the list and its data by kind; RingFree calls it
// for a trace. *attachments becomes null; null is accepted.
void TraceAttachmentsFree(TRACEATTACH_t** attachments);

// ---- Trace lists and groups ----------------------------------------------

// A node of a trace list, 80 bytes; a list is a pointer to its first node.
// TraceListCopy copies the whole node, so id, tag and data travel along.
struct TRACELISTNODE_t : BSNODE_t {
  TRACE_t* trace;   // owned unless the list is shared
  int32_t id;       // on the first node: the list's change stamp (UidGetNext)
  int32_t data[9];  // per-node data of the pass builders (data[0]: a piece's side where asked)
  // What the trace is for: the ClsMotionCode of a pass or link, or offset
  // side 1 / 2; TRACELIST_TAG_UNMARKED (-1) is left out by TraceListCopyUnmarked.
  int32_t tag;
  int32_t compensation;  // cutter compensation code of a pass (203 left, 204 right, up to 209)
  int32_t nodeFlags;     // 4: write the trace as it is
  int32_t moreData;      // spare
};
static_assert(sizeof(TRACELISTNODE_t) == 80);

// Tag value of nodes that TraceListCopyUnmarked leaves out.
inline constexpr int32_t TRACELIST_TAG_UNMARKED = -1;

// A node of a list of trace lists.
struct TRACEGROUP_t : BSNODE_t {
  void* reference;                // never freed with the group
  TRACELISTNODE_t* traces;        // owned by the group
  TRACELISTNODE_t* secondTraces;  // filled and freed by its producer, not by the group frees
  int64_t spare;
};

// ---- Vertices and traces -------------------------------------------------

// Appends a vertex at point (flags and every other field 0). A null *trace
// gets a new trace first. 0; -2 null point or trace pointer; -7 (a trace made
// here is freed and *trace is null again; an existing trace is unchanged).
[[nodiscard]] int32_t TraceAppendPoint(const POINT3_t* point, TRACE_t** trace);
// *copy = a new heap trace with the element size, vertex records and
// attribute of src; attachments are not copied. *copy is null first and
// stays null on failure. 0; -2 null src or copy; -7.
[[nodiscard]] int32_t TraceCopy(const TRACE_t* src, TRACE_t** copy);
// Appends an attachment of the kind at the end of the trace's list; the
// trace then owns data as its kind says. 0; -2 null trace; -7.
[[nodiscard]] int32_t TraceAttach(TRACE_t* trace, int32_t kind, void* data);
// TraceAttach on the trace of every node (nodes without a trace skipped);
// the first failure stops and is returned. Use TRACEATTACH_REFERENCE when
// the list holds more than one trace: every trace frees owned data.
// 0; -2 null list.
[[nodiscard]] int32_t TraceListAttach(TRACELISTNODE_t* list, int32_t kind, void* data);
// 1 when some vertex's flags share a bit with mask, else 0 (also for null).
int32_t TraceAnyVertexFlag(const TRACE_t* trace, int32_t mask);
// 1 when every vertex's flags share a bit with mask or the trace has no
// vertex; 0 for a null trace.
int32_t TraceAllVerticesFlag(const TRACE_t* trace, int32_t mask);
// TRACEVTX_SIDE2 when every vertex carries it, else TRACEVTX_SIDE1 when every
// vertex carries that, else 0 (also for a null trace).
int32_t TraceSideFlag(const TRACE_t* trace);
// 1 with TRACEVTX_SPLIT, else 2 with TRACEVTX_SIDE2, else 1; 0 for null.
int32_t TraceVertexClass(const TRACEVERTEX_t* vertex);

// ---- Trace lists ---------------------------------------------------------

// A new self-linked node holding trace (not copied), every other field 0.
// 0; -9 null trace; -2 null node pointer; -7.
[[nodiscard]] int32_t TraceListNodeCreate(TRACE_t* trace, TRACELISTNODE_t** node);
// Wraps trace in a new node linked in as the last of *list. 0; -2 null trace
// or list pointer; -7 (the trace stays with the caller).
[[nodiscard]] int32_t TraceListAppendTrace(TRACE_t* trace, TRACELISTNODE_t** list);
// *copy = a new list of whole-node copies whose traces are TraceCopy of the
// source's; a node without a trace is copied without one. *copy is null
// first. 0; -2 null list or copy (not reported); -7 when a node or a trace
// cannot be copied: the nodes copied so far stay in *copy for the caller to
// free with TraceListFree.
[[nodiscard]] int32_t TraceListCopy(TRACELISTNODE_t* list, TRACELISTNODE_t** copy);
// As TraceListCopy, leaving out nodes tagged TRACELIST_TAG_UNMARKED; *copy
// is null when every node is left out. 0; -2; -7.
[[nodiscard]] int32_t TraceListCopyUnmarked(TRACELISTNODE_t* list, TRACELISTNODE_t** copy);
// Frees the trace of every node (RingFree) and every node; *list becomes
// null. Returns 0.
int32_t TraceListFree(TRACELISTNODE_t** list);
using TraceListPtr = Owned<TRACELISTNODE_t, TraceListFree>;
// Number of nodes; 0 for null.
int32_t TraceListCount(const TRACELISTNODE_t* list);
// 0-based position of node in the circular list *list (any BSNODE_t list,
// such as a trace's ring nodes); -1 when it is not there or the list is
// empty; 0 for a null list pointer.
int32_t TraceListIndexOf(BSNODE_t* const* list, const BSNODE_t* node);
template <BsListNode Node>
int32_t TraceListIndexOf(Node* const* list, const BSNODE_t* node) {
  if (list == nullptr) return 0;
  BSNODE_t* const head = *list;
  return TraceListIndexOf(&head, node);
}
// The greatest id of the nodes; -1 for an empty list.
[[nodiscard]] int32_t TraceListMaxId(const TRACELISTNODE_t* list);
// 1 when the lists differ in node count, a node holds no trace, the traces
// differ in vertex count or two corresponding positions lie farther apart
// than tol (3D); 0 when they match (two empty lists match).
int32_t TraceListsDiffer(double tol, const TRACELISTNODE_t* a, const TRACELISTNODE_t* b);
// *node = the node whose trace holds the vertex of least x (of equal least
// x the greatest y; of complete ties the first); null when no trace has a
// vertex. 0; -2 null node pointer.
[[nodiscard]] int32_t TraceListLeftmostTrace(TRACELISTNODE_t* list, TRACELISTNODE_t** node);
// The smallest XY distance between a vertex of trace and a vertex of another
// list trace (nodes holding trace itself are skipped; of equal distances the
// last); *node = the node holding it. Nothing to compare: +infinity and *node
// null. node may be null.
double TraceListNearestTrace(const TRACE_t* trace, TRACELISTNODE_t* list, TRACELISTNODE_t** node);

// Calls visit(node) for every node of a circular list (trace lists, groups)
// in order; visit may not unlink the node. A visit that returns an int32_t
// stops the walk at its first negative result, which is returned; 0
// otherwise, also for a null list.
template <BsListNode Node, class Visit>
int32_t TraceListForEach(Node* list, Visit visit) {
  if (list == nullptr) return 0;
  Node* node = list;
  do {
    Node* const next = BsListNext(node);
    if constexpr (std::is_void_v<decltype(visit(node))>) {
      visit(node);
    } else {
      const int32_t result = visit(node);
      if (result < 0) return result;
    }
    node = next;
  } while (node != list);
  return 0;
}

// ---- Groups --------------------------------------------------------------

// Links the single node *node in as the last node of the trace list of the
// last group; an empty *groups gets a first group (all fields 0). *node
// becomes null. 0; -2 null pointers or node; -7 (the node stays the caller's).
[[nodiscard]] int32_t TraceGroupListAppend(TRACELISTNODE_t** node, TRACEGROUP_t** groups);
// Frees the group's trace list and the group (not secondTraces nor the
// reference); the caller unlinks it from its list first. *group becomes
// null. Returns 0.
int32_t TraceGroupFree(TRACEGROUP_t** group);
// Frees the trace list of every group and every group; *groups becomes null.
// Returns 0.
int32_t TraceGroupListFree(TRACEGROUP_t** groups);
