// Triangle meshes: three arrays of vertices, edges and triangles whose
// elements point at each other, a shared buffer of per-vertex incident-edge
// lists, a bounding box and a change stamp.
//
// MeshAddTriangle adds triangles that share nothing: each owns three vertices
// and three edges. For corners P0, P1, P2 stored as V0, V1, V2: e0 joins V0
// (vertA) to V1 (vertB), e1 joins V1 to V2, e2 joins V0 to V2; each edge has
// triA = the triangle and triB null; V0's list is [e0, e2], V1's [e0, e1],
// V2's [e1, e2]. The topology build welds them afterwards.
//
// Elements are addressed by pointer; an element's index is its distance from
// the array start. Removed elements stay in their arrays with MESH_REMOVED set
// until a compaction; every walker skips them.
#pragma once

#include <cstdint>
#include <cstdio>

#include "box.h"
#include "frame.h"
#include "mathutil.h"
#include "owned.h"
#include "ring.h"

struct MESHEDGE_t;
struct MESHTRI_t;
// A mesh's offset lists for a cutter, hung on it by the offset builder
// (meshoffsets.h).
struct MESHOFFSETS_t;
struct SHELLFACE_t;

// Flag bits of vertices, edges and triangles. Bits 0x4 to 0x80 mean
// different things per element kind, as their names say.
enum MeshElementFlag : uint32_t {
  MESH_REMOVED = 0x1,
  MESH_VISITED = 0x2,
  MESH_VERTEX_HAS_OFFSET = 0x4,  // vertex: has an offset circle
  MESH_EDGE_SHARP = 0x4,         // edge: sharp or silhouette edge
  MESH_TRI_WORK = 0x4,           // triangle: work bit
  MESH_VERTEX_OWN_LIST = 0x8,    // vertex: edges is an allocation of its own
  MESH_HIGHLIGHT = 0x8,          // edge and triangle highlight
  MESH_VERTEX_HIGHLIGHT = 0x10,  // vertex highlight (0x8 is the vertex's own-list bit)
  MESH_EDGE_HAS_OFFSET = 0x10,   // edge: has an offset record
  MESH_VERTEX_ABOVE = 0x20,      // vertex: above the section plane
  MESH_EDGE_WORK = 0x20,         // edge: work bit
  MESH_VERTEX_BELOW = 0x40,      // vertex: below the section plane
  MESH_VERTEX_WORK = 0x80,       // vertex: work bit

  // edge: its offset record was built from one of its two faces
  MESH_EDGE_OFFSET_ONE_FACE = 0x40,
};

// The removed and visited bits of an element's flags.
inline bool MeshIsLive(uint32_t flags) { return (flags & MESH_REMOVED) == 0; }
inline bool MeshIsVisited(uint32_t flags) { return (flags & MESH_VISITED) != 0; }
inline void MeshSetVisited(uint32_t* flags) { *flags |= MESH_VISITED; }
inline void MeshClearVisited(uint32_t* flags) { *flags &= ~uint32_t{MESH_VISITED}; }

// Visit marks: a walk claims an element by writing its key (1..INT32_MAX)
// into the 32-bit mark. The marks are reset to 1 when the keys run out; at
// 16 bits a scan of a large part reset every mesh every 65,534 drops, at 32
// bits practically never (the mark fits the records' padding: no record
// grows).
inline constexpr int32_t MESH_VISIT_KEY_MAX = INT32_MAX;
inline bool MeshMarkIs(int32_t mark, int32_t key) { return mark == key; }
inline void MeshMarkSet(int32_t* mark, int32_t key) { *mark = key; }

// Mesh flags bit: the mesh is highlighted.
inline constexpr int32_t MESH_FLAG_HIGHLIGHTED = 0x2;

inline constexpr int32_t MESH_DEFAULT_TRIANGLES = 10000;
// Incident-edge slots reserved for each new vertex; -1 marks a packed mesh.
inline constexpr int32_t MESH_SLOTS_PER_VERTEX = 8;
inline constexpr int32_t MESH_SLOTS_PACKED = -1;
// Units of the name field, terminator included.
inline constexpr int32_t MESH_NAME_LENGTH = 130;
// Room a caller gives MeshTriangleGetVertexSet.
inline constexpr int32_t MESH_TRI_VERTEX_SET_MAX = 6;

struct MESHVERTEX_t {
  double x, y, z;
  MESHEDGE_t** edges;  // incident-edge list: edgeCount entries
  int32_t edgeCount;
  int32_t visitMark;
  uint32_t flags;
};

// A vertex's position as a point.
inline POINT3_t MeshVertexPosition(const MESHVERTEX_t* vertex) { return POINT3_t{vertex->x, vertex->y, vertex->z}; }

struct MESHEDGE_t {
  MESHVERTEX_t* vertA;
  MESHVERTEX_t* vertB;
  MESHTRI_t* triA;  // null where the edge has no such triangle (one: a border edge)
  MESHTRI_t* triB;
  int32_t visitMark;
  uint32_t flags;
};

struct MESHTRI_t {
  MESHEDGE_t* e0;
  MESHEDGE_t* e1;
  MESHEDGE_t* e2;
  POINT3_t normal;  // unit normal supplied by the creator
  int32_t visitMark;
  uint32_t flags;
  int32_t orientScratch[3];  // per edge slot; scratch of the orientation pass, zero otherwise
};

struct MESH_t {
  uint32_t stamp;                   // change stamp (UidGetNext); 0 in a copy
  char16_t name[MESH_NAME_LENGTH];  // terminated, at most 129 units
  int32_t tolerancePreset;          // tolerance preset at creation
  MESHVERTEX_t* vertices;
  int32_t vertexCount, vertexCapacity;
  MESHEDGE_t* edges;
  int32_t edgeCount, edgeCapacity;
  MESHTRI_t* triangles;
  int32_t triangleCount, triangleCapacity;
  MESHEDGE_t** edgeSlots;  // buffer the vertices' lists are cut from
  int32_t edgeSlotsUsed, edgeSlotCapacity;
  int32_t slotsPerVertex;  // MESH_SLOTS_PER_VERTEX, or MESH_SLOTS_PACKED
  MESHOFFSETS_t* offsets;  // not owned: neither copied nor freed here
  BOX_t box;               // every vertex ever added, until recomputed
  int32_t visitCounter;
  int32_t flags;           // MESH_FLAG_HIGHLIGHTED
  SHELLFACE_t* ownerFace;  // the B-rep face it triangulates (not owned); 0 otherwise
  int32_t meshId;          // unique id given by the face meshers (UidGetNext); 0 otherwise
};

// New empty mesh for *capacity triangles (null or 0: MESH_DEFAULT_TRIANGLES):
// as many triangles, 3n vertices and edges, 32n edge slots. A name longer
// than 129 units is cut; a null name is empty. 0; -2 for a null out, a
// negative capacity or one whose slot count does not fit 32 bits (nothing
// allocated); -7 (nothing left allocated).
[[nodiscard]] int32_t MeshCreate(const char16_t* name, const int32_t* capacity, MESH_t** out);

// Appends a triangle of its own three vertices and edges. Corners are stored
// rounded to float precision, the normal as given; the box takes the rounded
// corners; the stamp stays. 0; -2 for a null mesh or normal or a packed mesh;
// -7 with the counts and contents as they were.
[[nodiscard]] int32_t MeshAddTriangle(double x0, double y0, double z0, double x1, double y1, double z1, double x2,
                                      double y2, double z2, const POINT3_t* normal, MESH_t* mesh);

// Reallocates every array whose room is smaller than asked to exactly that
// room (the vertex array already when the room equals the count asked for),
// zeroing the new tail and rebasing every pointer into it. 0; -2 null mesh;
// -7 (arrays grown so far stay grown, contents unchanged).
[[nodiscard]] int32_t MeshReserve(MESH_t* mesh, int64_t vertices, int64_t edges, int64_t triangles, int64_t slots);

// A packed copy: capacities equal counts, lists laid out vertex after vertex,
// stamp, visit marks, visitCounter and flags 0, own-list bits cleared, offsets
// not copied. 0; -2 for a null source or out, or a source without triangle,
// edge or vertex; -7 (nothing made).
[[nodiscard]] int32_t MeshCopy(const MESH_t* source, MESH_t** out);

// Frees the mesh with its own lists (not its offsets); *mesh becomes null.
// 0, also for a null mesh; -9 for a null address.
int32_t MeshFree(MESH_t** mesh);
using MeshPtr = Owned<MESH_t, MeshFree>;
// MeshFree on every mesh pointer of the ring, then frees the ring; null ignored.
void MeshRingFree(RING_t** ring);

// For every live triangle: without three distinct corners it is removed with
// the normal (0, 0, 0); otherwise its corners widen the new box and its normal
// becomes unit (V1 - V0) x (V2 - V1) in winding order, or, when a side or that
// product is 1e-14 long or less, it is removed with the normal (0, 0, 1). The
// box becomes the widened one (empty without a three-corner triangle). 0; -9
// null mesh or triangle array; errors of MeshTriangleGetVertices.
[[nodiscard]] int32_t MeshFinalize(MESH_t* mesh);
// Every vertex (removed ones too) scaled about the origin and rounded to float
// precision, then MeshFinalize and a fresh stamp. Nothing for a null mesh, a
// factor of 0 or less or exactly 1.
void MeshScale(MESH_t* mesh, double factor);

// The stored box. 0; -2 for a null mesh or out.
[[nodiscard]] int32_t MeshGetBox(const MESH_t* mesh, BOX_t* box);
// Sets the box to the corners of the live triangles (empty when none). 0; -2
// null mesh; errors of MeshTriangleGetVertices (box unchanged).
[[nodiscard]] int32_t MeshRecomputeBox(MESH_t* mesh);
// Box of the live vertices of live triangles, in the frame's coordinates (world
// without a frame). 0; -2 null mesh or out; errors of MeshTriangleGetVertices
// (box unchanged).
[[nodiscard]] int32_t MeshGetBoxInFrame(const FRAME_t* frame, const MESH_t* mesh, BOX_t* box);
// Union of MeshGetBoxInFrame over a ring of mesh pointers, from an empty box.
// 0; -2 null address or out; errors of MeshGetBoxInFrame.
[[nodiscard]] int32_t MeshRingGetBoxInFrame(const FRAME_t* frame, RING_t* const* ring, BOX_t* box);

// Over the corners of the live triangles: the largest distance from the line
// through origin and origin + direction, and the smallest and largest parameter
// along it (in lengths of direction). Outputs start at 0, +DBL_MAX, -DBL_MAX
// (all a null mesh gets).
void MeshGetAxisExtent(const MESH_t* mesh, const POINT3_t* origin, const POINT3_t* direction, double* maxDistance,
                       double* minParameter, double* maxParameter);
// The largest distance of a live triangle's corner from the ray's line; 0 for
// a null or empty mesh.
void MeshGetMaxRayDistance(const MESH_t* mesh, const POINT3_t* origin, const POINT3_t* direction, double* maxDistance);

// Mean of the vertices of the vertex array that are not removed. 0; -2 null
// mesh or out; -1 with the zero point when no vertex is live.
[[nodiscard]] int32_t MeshGetCentroid(const MESH_t* mesh, POINT3_t* centroid);
// Triangles in the array, live ones with normal z below 0, removed ones.
// 0; -2 for a null mesh or output.
[[nodiscard]] int32_t MeshCountTriangles(const MESH_t* mesh, int32_t* total, int32_t* downward, int32_t* removed);

// The corners in winding order, from e0 and e1 only: (e0's end not on e1,
// the shared end, e1's end not on e0). 0; -9 null triangle or null e0/e1;
// -2 when e0 and e1 share no end or vertices is null (nothing written).
[[nodiscard]] int32_t MeshTriangleGetVertices(const MESHTRI_t* triangle, MESHVERTEX_t* vertices[3]);
// The distinct ends of e0, e1, e2 in the order met (vertA before vertB):
// (A0, B0, the third) for a proper triangle, not always the winding order.
// vertices has room for MESH_TRI_VERTEX_SET_MAX. Count 0 for a removed
// triangle. 0; -9 null triangle; -2 null output.
[[nodiscard]] int32_t MeshTriangleGetVertexSet(const MESHTRI_t* triangle, MESHVERTEX_t** vertices, int32_t* count);
// Copies the stored normal. 0; -2 for a null argument.
[[nodiscard]] int32_t MeshTriangleGetNormal(const MESHTRI_t* triangle, POINT3_t* normal);
// Box and mean of the three corners. 0; -2 null argument; errors of
// MeshTriangleGetVertices.
[[nodiscard]] int32_t MeshTriangleGetBox(const MESHTRI_t* triangle, BOX_t* box);
[[nodiscard]] int32_t MeshTriangleGetCentroid(const MESHTRI_t* triangle, POINT3_t* centroid);

// The edge's other end when vertex is one of its ends, else null. 0; -2 for
// a null edge, vertex or out.
[[nodiscard]] int32_t MeshEdgeOtherVertex(const MESHEDGE_t* edge, const MESHVERTEX_t* vertex, MESHVERTEX_t** other);
// The vertex two edges share: edge1's vertA when it is an end of edge2, else
// its vertB when that is, else null. 0; -2 for a null edge or out.
[[nodiscard]] int32_t MeshEdgesCommonVertex(const MESHEDGE_t* edge1, const MESHEDGE_t* edge2, MESHVERTEX_t** vertex);

// visitMark 1 on every vertex, edge and triangle (removed ones too) and
// visitCounter 1. A null mesh is ignored.
void MeshResetVisitMarks(MESH_t* mesh);
// Sets MESH_VISITED on every element of a ring of triangle / vertex pointers
// when bit 0 of on is set, else clears it. 0; -2 null ring.
int32_t MeshTriangleListSetVisited(RING_t* ring, int32_t on);
int32_t MeshVertexListSetVisited(RING_t* ring, int32_t on);

// STL files. Binary: an 80-byte header, the facet count (int32) and 50 bytes
// a facet (normal, then the corners in winding order, as little-endian
// floats rounded to nearest; two attribute bytes). ASCII: "SOLID", per facet
// "  FACET NORMAL %e %e %e", "    OUTER LOOP", three "      VERTEX   %e %e %e"
// in winding order, "    ENDLOOP", "  ENDFACET", and "ENDSOLID", a line each;
// numbers in the C locale.
inline constexpr int32_t STL_HEADER_SIZE = 80;
inline constexpr int32_t STL_BINARY_PREFIX_SIZE = 84;
inline constexpr int32_t STL_FACET_SIZE = 50;
// The start of the header the writers give; zero bytes fill the rest.
inline constexpr char STL_HEADER_TEXT[] = "Zelbrik STL File Output";

// The live triangles as one ASCII solid: "SOLID" before the first triangle
// of the array and "ENDSOLID" after the last, so a mesh without triangles
// writes nothing. 0; -9 null mesh, triangle array or file; -16 a write
// failed; errors of MeshTriangleGetVertices for a live triangle.
[[nodiscard]] int32_t MeshWriteStlAscii(FILE* file, const MESH_t* mesh);
// MeshWriteStlAscii on the standard output.
[[nodiscard]] int32_t MeshPrintStl(const MESH_t* mesh);
// "SOLID", the live triangles whose first three vertex-set entries
// (MeshTriangleGetVertexSet) all lie in the XY window (bounds included), and
// "ENDSOLID", also when none does. 0; -9 as above; -16.
[[nodiscard]] int32_t MeshWriteStlAsciiWindow(FILE* file, const MESH_t* mesh, double xMin, double xMax, double yMin,
                                              double yMax);
// The facets alone of MeshWriteStlAsciiWindow, for a solid of several
// meshes. 0; -9 as above; -16.
[[nodiscard]] int32_t MeshWriteStlAsciiWindowFacets(FILE* file, const MESH_t* mesh, double xMin, double xMax,
                                                    double yMin, double yMax);
// count triangles of nine doubles each (P0, P1, P2) as one solid, each with
// the normal (P1 - P0) x (P2 - P0), not normalised. 0; -9 count below 1, null
// triangles or null file; -16.
[[nodiscard]] int32_t MeshWriteStlAsciiPoints(FILE* file, const double* triangles, int32_t count);
// MeshWriteStlAscii into the file at path, opened as text (lines end in
// CR LF) and closed once. 0; -8 the file cannot be opened; -16 the close
// failed; errors of MeshWriteStlAscii.
[[nodiscard]] int32_t MeshWriteStlFile(const char16_t* path, const MESH_t* mesh);
// Header, count = triangleCount (removed triangles included) and
// MeshWriteStlBinaryFacets, to a file open for binary writing. 0; -9 null
// file or mesh; -17 a write failed (the file as far as written).
[[nodiscard]] int32_t MeshWriteStlBinary(FILE* file, const MESH_t* mesh);
// Every triangle of the array, removed ones included: stored normal, corners
// in winding order (zero for a removed triangle whose corners cannot be
// found), attribute bytes 0x30 0x30. 0; -9 null file or mesh; -17; errors of
// MeshTriangleGetVertices for a live triangle.
[[nodiscard]] int32_t MeshWriteStlBinaryFacets(FILE* file, const MESH_t* mesh);
