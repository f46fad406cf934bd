/*
 * Stores meshes in binary streams and loads them back, in two layouts. The topological record
 * keeps vertices, incident lists, edges and triangles, with every pointer turned into an array
 * index on writing and back into a pointer on reading. The face-set record keeps only positions
 * and the corner triples of live triangles, and loading it builds a new mesh from them. Both
 * readers compare the stored counts with the bytes left in the stream, where that is known, before
 * allocating, and hand out the mesh only once everything has succeeded. The exported functions
 * mostly pick a precision and name layout for the shared static readers and writers.
 */
#include "mesharchive.h"

#include <algorithm>
#include <bit>
#include <cstring>
#include <memory>

#include "alloc.h"
#include "array.h"
#include "error.h"
#include "meshfaceset.h"
#include "meshtopology.h"
#include "uid.h"
#include "ustr.h"

namespace {

// Record sizes in the stream, not of the structs in memory. They are 64-bit so that products with
// int32 counts are computed without overflow. They must change together with the read and write
// functions, because the size checks before allocation rest on them.
constexpr int64_t kIntBytes = 4;
// Three 8-byte coordinates, the edge count and the flags: 24 + 4 + 4. With 4-byte coordinates this
// becomes 12 + 4 + 4 = 20.
constexpr int64_t kVertexBytesDouble = 32;
constexpr int64_t kVertexBytesFloat = 20;
// Two vertex indices, the triangle count, two triangle indices and the flags, 4 bytes each.
constexpr int64_t kEdgeBytes = 24;
// Three side indices (12), three doubles of the normal (24) and the flags (4).
constexpr int64_t kTriangleBytes = 40;
constexpr int64_t kTripleBytes = 12;
constexpr int64_t kPositionBytesFloat = 12;
constexpr int64_t kPositionBytesDouble = 24;
// An unused or null index in an edge or triangle record.
constexpr int32_t kNoIndex = -1;
// An edge record has room for two triangle indices, so a larger stored count is refused.
constexpr int32_t kMaxTrianglesOnEdge = 2;
constexpr int32_t kTripleGrowBy = 100;
// 4096 records are allocated at first at most; the storage grows only as records really arrive.
constexpr int32_t kReadChunkRecords = 1 << 12;

// Applies to vertex coordinates only; the normals in triangle records are doubles in either
// precision.
enum class Precision { Double, Single };

// An int32 field whose short read gives the given code (the index fields of
// the topological record answer -17, the others -18).
int32_t ReadInt32(FILE* stream, int32_t failure, int32_t* value) {
  uint8_t bytes[4];
  if (ArchiveRead(bytes, 1, sizeof bytes, stream) != sizeof bytes) ERR_RETURN(failure);
  // Put together byte by byte, lowest first, so the result does not depend on the byte order of
  // the machine: 01 02 00 00 gives 513.
  uint32_t raw = 0;
  for (size_t i = 0; i < sizeof bytes; ++i) raw |= static_cast<uint32_t>(bytes[i]) << (8 * i);
  *value = static_cast<int32_t>(raw);
  return 0;
}

// Takes the 32 bits as an integer and reinterprets them as a float, which widens to double without
// loss.
int32_t ReadFloat(FILE* stream, double* value) {
  uint32_t bits = 0;
  ERR_PASS(ArchiveReadUInt32(&bits, stream));
  *value = static_cast<double>(std::bit_cast<float>(bits));
  return 0;
}

// The counterpart of ReadFloat. Digits beyond float precision are lost here, so a coordinate
// written in single precision need not come back as the same double.
int32_t WriteFloat(FILE* stream, double value) {
  ERR_PASS(ArchiveWriteUInt32(std::bit_cast<uint32_t>(static_cast<float>(MathNearestFloat(value))), stream));
  return 0;
}

int32_t ReadCoordinate(FILE* stream, Precision precision, double* value) {
  if (precision == Precision::Single) {
    ERR_PASS(ReadFloat(stream, value));
  } else {
    ERR_PASS(ArchiveReadDouble(value, stream));
  }
  return 0;
}

int32_t WriteCoordinate(FILE* stream, Precision precision, double value) {
  if (precision == Precision::Single) {
    ERR_PASS(WriteFloat(stream, value));
  } else {
    ERR_PASS(ArchiveWriteDouble(value, stream));
  }
  return 0;
}

// A failure on y or z leaves the coordinates before it already stored in the vertex.
int32_t ReadPosition(FILE* stream, Precision precision, MESHVERTEX_t* vertex) {
  ERR_PASS(ReadCoordinate(stream, precision, &vertex->x));
  ERR_PASS(ReadCoordinate(stream, precision, &vertex->y));
  ERR_PASS(ReadCoordinate(stream, precision, &vertex->z));
  return 0;
}

int32_t WritePosition(FILE* stream, Precision precision, const MESHVERTEX_t& vertex) {
  ERR_PASS(WriteCoordinate(stream, precision, vertex.x));
  ERR_PASS(WriteCoordinate(stream, precision, vertex.y));
  ERR_PASS(WriteCoordinate(stream, precision, vertex.z));
  return 0;
}

// Sets the position, edge count and flags. The list pointer is not part of the record, so
// edgeCount is only a promise until ReadIncidentLists has cut the list from the slots.
int32_t ReadVertexRecord(FILE* stream, Precision precision, MESHVERTEX_t* vertex) {
  ERR_PASS(ReadPosition(stream, precision, vertex));
  int32_t edgeCount = 0;
  uint32_t flags = 0;
  ERR_PASS(ArchiveReadInt32(&edgeCount, stream));
  ERR_PASS(ArchiveReadUInt32(&flags, stream));
  // ReadTopoLinks adds these counts up and compares the sum with the slot count; a negative one
  // would hide an excess elsewhere.
  if (edgeCount < 0) ERR_RETURN(ERR_BINARY_READ);
  vertex->edgeCount = edgeCount;
  // Lists loaded here are slices of the mesh's shared edgeSlots, so a stored bit saying that the
  // vertex has its own list must not survive.
  vertex->flags = flags & ~uint32_t{MESH_VERTEX_OWN_LIST};
  return 0;
}

int32_t WriteVertexRecord(FILE* stream, Precision precision, const MESHVERTEX_t* vertex) {
  if (vertex == nullptr) ERR_RETURN(ERR_BAD_ARGUMENT);
  ERR_PASS(WritePosition(stream, precision, *vertex));
  ERR_PASS(ArchiveWriteInt32(vertex->edgeCount, stream));
  ERR_PASS(ArchiveWriteUInt32(vertex->flags, stream));
  return 0;
}

// The index of a record in its array, kNoIndex for null or a pointer outside it.
template <class T>
int32_t IndexIn(const T* record, const T* base, int32_t count) {
  // The end is exclusive: with 10 records, base + 9 gives 9 and base + 10 gives -1.
  if (record == nullptr || base == nullptr || record < base || record >= base + count) return kNoIndex;
  return static_cast<int32_t>(record - base);
}

// The record at a stored index; kNoIndex gives null where the record may
// hold null. False for any other index outside the array.
template <class T>
bool RecordAt(int32_t index, T* base, int32_t count, bool nullAllowed, T** record) {
  // The readers allow null only for records marked as removed; a live record holding -1 falls
  // through to the range check and is refused.
  if (index == kNoIndex && nullAllowed) {
    *record = nullptr;
    return true;
  }
  // *record is left untouched here, so callers must look at the result before using it.
  if (index < 0 || index >= count) return false;
  *record = base + index;
  return true;
}

int32_t WriteIndices(FILE* stream, std::initializer_list<int32_t> values) {
  ERR_PASS(ArchiveWriteInt32s(values, stream));
  return 0;
}

// Bytes of a topological record's edge and triangle records that hold
// indices (a short read of them is -17); the rest of each record gives -18.
constexpr int64_t kEdgeIndexBytes = 20;
constexpr int64_t kTriangleIndexBytes = 12;

// The code a read gives where the stream ends at offset bytes into a run of
// records of recordBytes whose first indexBytes are index fields.
int32_t CutCode(int64_t offset, int64_t recordBytes, int64_t indexBytes) {
  // For edge records (24 bytes, 20 of them indices) offset 30 is 6 bytes into the second record,
  // an index field, and gives -17. Offset 45 is 21 bytes into it, in the flags, and gives -18. An
  // offset on a record boundary counts as the next record's first index.
  return offset % recordBytes < indexBytes ? ERR_BINARY_WRITE : ERR_BINARY_READ;
}

// Narrow names are one byte a character; wide ones 16-bit units.
int32_t NameBytes(ArchiveText layout) {
  return layout == ArchiveText::Wide ? 2 * MESH_ARCHIVE_NAME_LENGTH : MESH_ARCHIVE_NAME_LENGTH;
}

// Counts of a topological record: 0 and below are refused with -2.
int32_t ReadTopoCount(FILE* stream, int32_t* count) {
  ERR_PASS(ReadInt32(stream, ERR_BINARY_WRITE, count));
  // Stricter than the face-set record, which accepts 0. The allocations below can therefore rely
  // on counts of at least 1.
  if (*count < 1) ERR_RETURN(ERR_BAD_ARGUMENT);
  return 0;
}

// The arrays of a topological record at exactly the stored counts.
int32_t AllocateVertices(MESH_t* mesh) {
  // Stored in the mesh at once, so that ReadTopo's MeshPtr already holds the array if a later read
  // fails.
  mesh->vertices = static_cast<MESHVERTEX_t*>(AllocZeroed(mesh->vertexCount, sizeof(MESHVERTEX_t)));
  if (mesh->vertices == nullptr) ERR_RETURN(ERR_OUT_OF_MEMORY);
  mesh->vertexCapacity = mesh->vertexCount;
  return 0;
}

// All arrays must exist before the first list or edge is read, because lists take addresses of
// edges, and edges addresses of triangles, whose own records come later in the stream.
int32_t AllocateEdgesAndTriangles(int32_t slotCount, MESH_t* mesh) {
  mesh->edges = static_cast<MESHEDGE_t*>(AllocZeroed(mesh->edgeCount, sizeof(MESHEDGE_t)));
  mesh->triangles = static_cast<MESHTRI_t*>(AllocZeroed(mesh->triangleCount, sizeof(MESHTRI_t)));
  if (mesh->edges == nullptr || mesh->triangles == nullptr) ERR_RETURN(ERR_OUT_OF_MEMORY);
  // Without slots edgeSlots stays null. That is consistent, because ReadTopoLinks then admits only
  // vertices with empty lists.
  if (slotCount > 0) {
    mesh->edgeSlots = static_cast<MESHEDGE_t**>(AllocZeroed(static_cast<size_t>(slotCount), sizeof(MESHEDGE_t*)));
    if (mesh->edgeSlots == nullptr) ERR_RETURN(ERR_OUT_OF_MEMORY);
  }
  mesh->edgeCapacity = mesh->edgeCount;
  mesh->triangleCapacity = mesh->triangleCount;
  // The whole slot array counts as used, even where the lists fill less of it.
  mesh->edgeSlotsUsed = mesh->edgeSlotCapacity = slotCount;
  // The lists lie back to back with varying lengths instead of in a fixed number of slots per
  // vertex.
  mesh->slotsPerVertex = MESH_SLOTS_PACKED;
  return 0;
}

// The box is not stored in the record but gathered again while reading. Removed vertices are
// loaded, since indices count them, but do not widen the box.
int32_t ReadTopoVertices(FILE* stream, Precision precision, MESH_t* mesh) {
  BoxInitEmpty(&mesh->box);
  for (int32_t i = 0; i < mesh->vertexCount; ++i) {
    MESHVERTEX_t& vertex = mesh->vertices[i];
    ERR_PASS(ReadVertexRecord(stream, precision, &vertex));
    if (MeshIsLive(vertex.flags)) {
      const POINT3_t point{vertex.x, vertex.y, vertex.z};
      BoxAddPoint(&point, &mesh->box);
    }
  }
  return 0;
}

// Nothing is allocated for records the stream cannot hold: where it ends
// inside them, the read fails as reading up to there would, with the code of
// the field it ends in; a slotCount beyond it is forged (-18).
int32_t CheckRecordsFit(int64_t remaining, int64_t listBytes, int32_t slotCount, const MESH_t* mesh) {
  // For a stream of unknown length nothing can be checked in advance; a cut then shows up in the
  // field being read.
  if (remaining == ARCHIVE_BYTES_UNKNOWN) return 0;
  // The lists consist of indices only, so a cut anywhere in them has the index code.
  if (listBytes > remaining) ERR_RETURN(ERR_BINARY_WRITE);
  const int64_t edgeBytes = kEdgeBytes * mesh->edgeCount;
  // What remains after the lists is the offset at which the stream ends within the edge records;
  // the triangles below are treated the same way.
  if (listBytes + edgeBytes > remaining) ERR_RETURN(CutCode(remaining - listBytes, kEdgeBytes, kEdgeIndexBytes));
  if (listBytes + edgeBytes + kTriangleBytes * mesh->triangleCount > remaining) {
    ERR_RETURN(CutCode(remaining - listBytes - edgeBytes, kTriangleBytes, kTriangleIndexBytes));
  }
  // The slot array is allocated by slotCount, which may be larger than the sum of the lists
  // checked above. A slotCount of 1000 is accepted only if at least 4000 bytes follow.
  if (kIntBytes * slotCount > remaining) ERR_RETURN(ERR_BINARY_READ);
  return 0;
}

// The vertices' lists, cut one after the other from the slots.
int32_t ReadIncidentLists(FILE* stream, MESH_t* mesh) {
  // Stays within the slots because ReadTopoLinks has checked that the stored counts add up to no
  // more than slotCount, and dropping entries only shortens the lists.
  MESHEDGE_t** next = mesh->edgeSlots;
  for (int32_t i = 0; i < mesh->vertexCount; ++i) {
    MESHVERTEX_t& vertex = mesh->vertices[i];
    // A vertex with an empty list gets the position of the next one, or null when there are no
    // slots.
    vertex.edges = next;
    int32_t kept = 0;
    for (int32_t k = 0; k < vertex.edgeCount; ++k) {
      int32_t index = 0;
      ERR_PASS(ReadInt32(stream, ERR_BINARY_WRITE, &index));
      // Entries naming no edge of the record are dropped.
      if (index >= 0 && index < mesh->edgeCount) next[kept++] = &mesh->edges[index];
    }
    // A stored count of 3 with indices 4, -1, 7 becomes a list of two edges, and the next vertex's
    // list starts right behind them, leaving no gap.
    vertex.edgeCount = kept;
    next += kept;
  }
  return 0;
}

// slotCount, then everything behind the vertices once the stream is known
// to hold it: lists, edges, triangles.
int32_t ReadTopoLinks(FILE* stream, int64_t remaining, MESH_t* mesh) {
  int32_t slotCount = 0;
  ERR_PASS(ReadInt32(stream, ERR_BINARY_WRITE, &slotCount));
  ArchiveTakeBytes(&remaining, kIntBytes);
  // Summed in 64 bits, since the int32 counts of many vertices together can exceed the int32
  // range.
  int64_t listed = 0;
  for (int32_t i = 0; i < mesh->vertexCount; ++i) listed += mesh->vertices[i].edgeCount;
  // Every list must fit the slots.
  if (slotCount < 0 || listed > slotCount) ERR_RETURN(ERR_BINARY_READ);
  // The stream holds as many list entries as the vertices announce, so the byte check uses listed,
  // while the allocation uses slotCount.
  ERR_PASS(CheckRecordsFit(remaining, kIntBytes * listed, slotCount, mesh));
  ERR_PASS(AllocateEdgesAndTriangles(slotCount, mesh));
  ERR_PASS(ReadIncidentLists(stream, mesh));
  // The triangle addresses stored in the edges point to records still zeroed at this moment; the
  // loop below fills them in place.
  for (int32_t i = 0; i < mesh->edgeCount; ++i) ERR_PASS(MeshArchiveReadEdge(stream, mesh, &mesh->edges[i]));
  for (int32_t i = 0; i < mesh->triangleCount; ++i) {
    ERR_PASS(MeshArchiveReadTriangle(stream, mesh, &mesh->triangles[i]));
  }
  return 0;
}

int32_t ReadTopo(FILE* stream, Precision precision, MESH_t** out) {
  if (!ArchiveStreamUsable(stream) || out == nullptr) ERR_RETURN(ERR_BAD_ARGUMENT);
  // Owns the mesh until release, so every early return drops it and leaves *out as it was.
  MeshPtr mesh(static_cast<MESH_t*>(AllocZeroed(1, sizeof(MESH_t))));
  if (mesh == nullptr) ERR_RETURN(ERR_OUT_OF_MEMORY);
  ERR_PASS(MeshArchiveReadName(stream, ArchiveText::Narrow, ERR_BINARY_WRITE, mesh->name));
  ERR_PASS(ReadInt32(stream, ERR_BINARY_WRITE, &mesh->tolerancePreset));
  ERR_PASS(ReadTopoCount(stream, &mesh->vertexCount));
  ERR_PASS(ReadTopoCount(stream, &mesh->edgeCount));
  ERR_PASS(ReadTopoCount(stream, &mesh->triangleCount));
  // Measured after the counts and before any allocation; from here on the value is reduced by what
  // has been read.
  int64_t remaining = ARCHIVE_BYTES_UNKNOWN;
  ERR_PASS(ArchiveRemainingBytes(stream, &remaining));
  const int64_t vertexBytes =
      (precision == Precision::Single ? kVertexBytesFloat : kVertexBytesDouble) * mesh->vertexCount;
  ERR_PASS(ArchiveCheckBytesLeft(remaining, vertexBytes));
  ERR_PASS(AllocateVertices(mesh.get()));
  ERR_PASS(ReadTopoVertices(stream, precision, mesh.get()));
  ArchiveTakeBytes(&remaining, vertexBytes);
  ERR_PASS(ReadTopoLinks(stream, remaining, mesh.get()));
  // A fresh number for each load, since the stamp is not part of the record.
  mesh->stamp = static_cast<uint32_t>(UidGetNext());
  *out = mesh.release();
  return 0;
}

// Writes in the order ReadTopo expects: name, preset, counts, all vertices, the slot count, all
// lists, edges, triangles. Removed records are written too, because leaving one out would shift
// the indices behind it.
int32_t WriteTopo(FILE* stream, Precision precision, const MESH_t* mesh) {
  if (!ArchiveStreamUsable(stream) || mesh == nullptr) ERR_RETURN(ERR_BAD_ARGUMENT);
  ERR_PASS(MeshArchiveWriteName(stream, ArchiveText::Narrow, mesh->name));
  ERR_PASS(WriteIndices(stream, {mesh->tolerancePreset, mesh->vertexCount, mesh->edgeCount, mesh->triangleCount}));
  int64_t slotCount = 0;
  for (int32_t i = 0; i < mesh->vertexCount; ++i) {
    ERR_PASS(WriteVertexRecord(stream, precision, &mesh->vertices[i]));
    slotCount += std::max(mesh->vertices[i].edgeCount, 0);
  }
  // Capped so that a sum beyond the int32 range cannot wrap to a negative count.
  ERR_PASS(ArchiveWriteInt32(static_cast<int32_t>(std::min<int64_t>(slotCount, INT32_MAX)), stream));
  for (int32_t i = 0; i < mesh->vertexCount; ++i) {
    const MESHVERTEX_t& vertex = mesh->vertices[i];
    for (int32_t k = 0; k < vertex.edgeCount && vertex.edges != nullptr; ++k) {
      // An entry pointing outside the edge array is written as -1, which ReadIncidentLists drops.
      ERR_PASS(ArchiveWriteInt32(IndexIn<MESHEDGE_t>(vertex.edges[k], mesh->edges, mesh->edgeCount), stream));
    }
  }
  for (int32_t i = 0; i < mesh->edgeCount; ++i) ERR_PASS(MeshArchiveWriteEdge(stream, mesh, &mesh->edges[i]));
  for (int32_t i = 0; i < mesh->triangleCount; ++i) {
    ERR_PASS(MeshArchiveWriteTriangle(stream, mesh, &mesh->triangles[i]));
  }
  return 0;
}

// Counts of a face-set record, checked against the stream before anything
// is allocated for them.
int32_t ReadFaceSetCounts(FILE* stream, Precision precision, int32_t* vertexCount, int32_t* triangleCount) {
  ERR_PASS(ArchiveReadInt32(vertexCount, stream));
  ERR_PASS(ArchiveReadInt32(triangleCount, stream));
  // ReadTriples computes three times the triangle count in int32, which limits the count to
  // 715827882. Zero is allowed for either count.
  if (*vertexCount < 0 || *triangleCount < 0 || int64_t{*triangleCount} * 3 > INT32_MAX) {
    ERR_RETURN(ERR_BINARY_READ);
  }
  int64_t remaining = ARCHIVE_BYTES_UNKNOWN;
  ERR_PASS(ArchiveRemainingBytes(stream, &remaining));
  // Nothing is allocated for records the stream cannot hold; it ends in the
  // positions (-18) or in the triples (-17).
  const int64_t positionBytes =
      (precision == Precision::Single ? kPositionBytesFloat : kPositionBytesDouble) * int64_t{*vertexCount};
  ERR_PASS(ArchiveCheckBytesLeft(remaining, positionBytes));
  // With 4 single-precision vertices and 2 triangles, 48 + 24 = 72 bytes are needed. If 60 are
  // left the positions fit and the triples are cut, so -17; with 40 left the check above has
  // already failed with -18.
  if (remaining != ARCHIVE_BYTES_UNKNOWN && positionBytes + kTripleBytes * *triangleCount > remaining) {
    ERR_RETURN(ERR_BINARY_WRITE);
  }
  return 0;
}

// Records read from a stream of unknown length (a pipe) are stored a chunk
// at a time, so a corrupt count cannot claim memory the stream never fills.
int32_t ReadChunk(int32_t count) { return count < kReadChunkRecords ? count : kReadChunkRecords; }

// On success and on a short read *records receives the array, and the caller must free it; with
// count 0 or when memory runs out it is not touched.
int32_t ReadPositions(FILE* stream, Precision precision, int32_t count, MESHVERTEX_t** records) {
  if (count == 0) return 0;
  int32_t capacity = ReadChunk(count);
  AllocPtr<MESHVERTEX_t> held(static_cast<MESHVERTEX_t*>(AllocZeroed(static_cast<size_t>(capacity), sizeof(MESHVERTEX_t))));
  if (held == nullptr) ERR_RETURN(ERR_OUT_OF_MEMORY);
  for (int32_t i = 0; i < count; ++i) {
    if (i == capacity) {
      // For 10000 positions the capacity goes 4096, 8192, 10000. Comparing the rest with the
      // capacity before doubling keeps 2 * capacity at or below count, so it cannot overflow.
      const int32_t grown = count - capacity < capacity ? count : 2 * capacity;
      if (!AllocResizeOwned(static_cast<size_t>(grown) * sizeof(MESHVERTEX_t), &held)) ERR_RETURN(ERR_OUT_OF_MEMORY);
      // Only the coordinates are read, so the added records need their other fields zeroed, as in
      // the first chunk.
      std::memset(held.get() + capacity, 0, static_cast<size_t>(grown - capacity) * sizeof(MESHVERTEX_t));
      capacity = grown;
    }
    const int32_t status = ReadPosition(stream, precision, &held.get()[i]);
    if (status < 0) {
      *records = held.release();  // the caller frees what was read
      ERR_PASS(status);
    }
  }
  *records = held.release();
  return 0;
}

// Needs a triangle count of at least 1, which ReadFaceSet ensures by returning earlier for 0. The
// result is a flat array of ints, three per triangle.
int32_t ReadTriples(FILE* stream, int32_t triangleCount, ARRAY_t** out) {
  ARRAY_t* created = nullptr;
  const int32_t chunk = 3 * ReadChunk(triangleCount);
  ERR_PASS(ArrayCreate(sizeof(int32_t), chunk, kTripleGrowBy, &created));
  ArrayPtr triples(created);
  for (int32_t t = 0; t < triangleCount; ++t) {
    // Doubling, capped at the count, keeps the copies linear.
    const int32_t wanted = 3 * triangleCount - created->count;
    // For 5000 triangles (15000 indices), once 12288 are stored only 2712 are wanted, so the step
    // becomes 2712 instead of another 12288.
    created->growBy = std::max(kTripleGrowBy, std::min(created->count, wanted));
    int32_t triple[3];
    ERR_PASS(MeshArchiveReadIndexTriple(stream, triple));
    for (const int32_t index : triple) ERR_PASS(ArrayAppend(&index, created));
  }
  *out = triples.release();
  return 0;
}

int32_t ReadFaceSet(FILE* stream, ArchiveText layout, Precision precision, MESH_t** out) {
  if (!ArchiveStreamUsable(stream) || out == nullptr) ERR_RETURN(ERR_BAD_ARGUMENT);
  // One unit more than the stored field, for the terminator of a name that fills it.
  char16_t name[MESH_ARCHIVE_NAME_LENGTH + 1];
  int32_t preset = 0, vertexCount = 0, triangleCount = 0;
  ERR_PASS(MeshArchiveReadName(stream, layout, ERR_BINARY_READ, name));
  ERR_PASS(ArchiveReadInt32(&preset, stream));
  ERR_PASS(ReadFaceSetCounts(stream, precision, &vertexCount, &triangleCount));
  MESHVERTEX_t* read = nullptr;
  const int32_t status = ReadPositions(stream, precision, vertexCount, &read);
  // Takes ownership before the status is looked at, because ReadPositions hands over its array
  // even when it fails.
  AllocPtr<MESHVERTEX_t> positions(read);
  ERR_PASS(status);
  // Success with a null mesh, so callers must test the pointer as well as the result. The
  // positions have been read by then, which leaves the stream behind the record.
  if (triangleCount == 0) {
    *out = nullptr;  // positions without triangles make no mesh
    return 0;
  }
  ARRAY_t* triples = nullptr;
  ERR_PASS(ReadTriples(stream, triangleCount, &triples));
  ArrayPtr indices(triples);
  MESH_t* built = nullptr;
  // The builder gets the address of the pointer so that it can take the array over. Ownership is
  // given up before the call and what is left in read is taken back after it, whether it succeeded
  // or not.
  read = positions.release();
  const int32_t made = MeshFaceSetCreateMesh(name, triples, vertexCount, &read, &built);
  positions.reset(read);  // whatever the builder did not take over
  ERR_PASS(made);
  MeshPtr mesh(built);
  mesh->tolerancePreset = preset;
  // With the environment variable set, to any value, the mesh is returned as the builder made it,
  // without this topology pass.
  if (UStrGetEnv(MESH_ARCHIVE_NO_CHECK_VARIABLE) == nullptr) ERR_PASS(MeshBuildTopologyDefault(mesh.get()));
  *out = mesh.release();
  return 0;
}

// Also the point where a stream that cannot report its position makes WriteFaceSet fail, before
// the counts are written.
int32_t TellOrFail(FILE* stream, int32_t* position) {
  *position = ArchiveTell(stream);
  if (*position < 0) ERR_RETURN(ERR_BINARY_WRITE);
  return 0;
}

int32_t SeekOrFail(FILE* stream, int32_t position) {
  if (ArchiveSeek(stream, position, SEEK_SET) != 0) ERR_RETURN(ERR_BINARY_WRITE);
  return 0;
}

// The live triangles' corner indices; *written counts them.
int32_t WriteLiveTriples(FILE* stream, const MESH_t* mesh, int32_t* written) {
  *written = 0;
  for (int32_t t = 0; t < mesh->triangleCount; ++t) {
    const MESHTRI_t& triangle = mesh->triangles[t];
    // Removed triangles are left out, so the number written can be lower than mesh->triangleCount;
    // WriteFaceSet corrects the stored count afterwards.
    if (!MeshIsLive(triangle.flags)) continue;
    ERR_PASS(MeshArchiveWriteFaceIndices(stream, mesh, &triangle));
    ++*written;
  }
  return 0;
}

// Needs a seekable stream, because the triangle count is only final after the triples have been
// written.
int32_t WriteFaceSet(FILE* stream, Precision precision, const MESH_t* mesh) {
  if (!ArchiveStreamUsable(stream) || mesh == nullptr) ERR_RETURN(ERR_BAD_ARGUMENT);
  ERR_PASS(MeshArchiveWriteName(stream, ArchiveText::Wide, mesh->name));
  ERR_PASS(ArchiveWriteInt32(mesh->tolerancePreset, stream));
  int32_t countsAt = 0;
  ERR_PASS(TellOrFail(stream, &countsAt));
  // Provisional counts that reserve 8 bytes. With 12 triangles of which 2 are removed, 12 is
  // written here and replaced by 10 below.
  ERR_PASS(WriteIndices(stream, {mesh->vertexCount, mesh->triangleCount}));
  // Removed vertices are kept so that the corner indices in the triples match the positions.
  for (int32_t i = 0; i < mesh->vertexCount; ++i) ERR_PASS(WritePosition(stream, precision, mesh->vertices[i]));
  int32_t written = 0;
  ERR_PASS(WriteLiveTriples(stream, mesh, &written));
  int32_t end = 0;
  ERR_PASS(TellOrFail(stream, &end));
  ERR_PASS(SeekOrFail(stream, countsAt));
  // Must write exactly the two ints reserved above, or it would run into the positions.
  ERR_PASS(WriteIndices(stream, {std::max(mesh->vertexCount, 0), written}));
  // Back behind the record, so that whatever is written next follows it.
  ERR_PASS(SeekOrFail(stream, end));
  return 0;
}

}  // namespace

// Consumes the whole fixed-size field, even when the name ends early, so the stream stands at the
// next field. name must have room for MESH_ARCHIVE_NAME_LENGTH + 1 units.
int32_t MeshArchiveReadName(FILE* stream, ArchiveText layout, int32_t failure, char16_t* name) {
  uint8_t bytes[2 * MESH_ARCHIVE_NAME_LENGTH];
  const auto size = static_cast<size_t>(NameBytes(layout));
  if (ArchiveRead(bytes, 1, size, stream) != size) ERR_RETURN(failure);
  int32_t length = 0;
  for (; length < MESH_ARCHIVE_NAME_LENGTH; ++length) {
    const char16_t unit = layout == ArchiveText::Wide
                              ? static_cast<char16_t>(bytes[2 * length] | bytes[2 * length + 1] << 8)
                              : static_cast<char16_t>(bytes[length]);
    if (unit == u'\0') break;
    name[length] = unit;
  }
  name[length] = u'\0';
  return 0;
}

// The field is always written at full size, padded with zeros. A longer name is cut, and one that
// fills the field has no terminator in the stream, which the reader allows for. A null name is
// written as an empty one.
int32_t MeshArchiveWriteName(FILE* stream, ArchiveText layout, const char16_t* name) {
  uint8_t bytes[2 * MESH_ARCHIVE_NAME_LENGTH] = {};
  const int32_t length = name == nullptr ? 0 : std::min(UStrLen(name), MESH_ARCHIVE_NAME_LENGTH);
  for (int32_t i = 0; i < length; ++i) {
    if (layout == ArchiveText::Wide) {
      bytes[2 * i] = static_cast<uint8_t>(name[i]);
      bytes[2 * i + 1] = static_cast<uint8_t>(name[i] >> 8);
    } else {
      // Units up to 0xFF keep their value in the single byte; a larger one does not fit and
      // becomes a question mark.
      bytes[i] = name[i] > 0xFF ? static_cast<uint8_t>('?') : static_cast<uint8_t>(name[i]);
    }
  }
  ERR_PASS(ArchiveWriteBytes(bytes, static_cast<size_t>(NameBytes(layout)), stream));
  return 0;
}

int32_t MeshArchiveReadTopo(FILE* stream, MESH_t** out) {
  ERR_PASS(ReadTopo(stream, Precision::Double, out));
  return 0;
}

// Shares its layout with the double form except for the coordinate width. Nothing in the record
// tells the two apart, so the caller must know which was written.
int32_t MeshArchiveReadTopoFloat(FILE* stream, MESH_t** out) {
  ERR_PASS(ReadTopo(stream, Precision::Single, out));
  return 0;
}

int32_t MeshArchiveWriteTopo(FILE* stream, const MESH_t* mesh) {
  ERR_PASS(WriteTopo(stream, Precision::Double, mesh));
  return 0;
}

int32_t MeshArchiveWriteTopoFloat(FILE* stream, const MESH_t* mesh) {
  ERR_PASS(WriteTopo(stream, Precision::Single, mesh));
  return 0;
}

// The plain face-set name means single precision here, whereas the plain topological name means
// double.
int32_t MeshArchiveReadFaceSet(FILE* stream, MESH_t** out) {
  ERR_PASS(ReadFaceSet(stream, ArchiveText::Wide, Precision::Single, out));
  return 0;
}

// Has no writing counterpart here: WriteFaceSet writes wide names only.
int32_t MeshArchiveReadFaceSetNarrow(FILE* stream, MESH_t** out) {
  ERR_PASS(ReadFaceSet(stream, ArchiveText::Narrow, Precision::Single, out));
  return 0;
}

int32_t MeshArchiveReadFaceSetDouble(FILE* stream, MESH_t** out) {
  ERR_PASS(ReadFaceSet(stream, ArchiveText::Wide, Precision::Double, out));
  return 0;
}

int32_t MeshArchiveWriteFaceSet(FILE* stream, const MESH_t* mesh) {
  ERR_PASS(WriteFaceSet(stream, Precision::Single, mesh));
  return 0;
}

int32_t MeshArchiveWriteFaceSetDouble(FILE* stream, const MESH_t* mesh) {
  ERR_PASS(WriteFaceSet(stream, Precision::Double, mesh));
  return 0;
}

// Leaves vertex->edges as it was while edgeCount takes the stored value, so the caller must attach
// a matching list before walking it.
int32_t MeshArchiveReadVertex(FILE* stream, MESHVERTEX_t* vertex) {
  if (vertex == nullptr) ERR_RETURN(ERR_BAD_ARGUMENT);
  ERR_PASS(ReadVertexRecord(stream, Precision::Double, vertex));
  return 0;
}

int32_t MeshArchiveReadVertexFloat(FILE* stream, MESHVERTEX_t* vertex) {
  if (vertex == nullptr) ERR_RETURN(ERR_BAD_ARGUMENT);
  ERR_PASS(ReadVertexRecord(stream, Precision::Single, vertex));
  return 0;
}

// Reads all six fields before judging any of them, since the flags come last and decide whether
// null links are allowed. *edge changes only on success.
int32_t MeshArchiveReadEdge(FILE* stream, const MESH_t* mesh, MESHEDGE_t* edge) {
  if (mesh == nullptr || edge == nullptr) ERR_RETURN(ERR_BAD_ARGUMENT);
  int32_t a = 0, b = 0, n = 0, first = 0, second = 0;
  for (int32_t* field : {&a, &b, &n, &first, &second}) ERR_PASS(ReadInt32(stream, ERR_BINARY_WRITE, field));
  uint32_t flags = 0;
  ERR_PASS(ArchiveReadUInt32(&flags, stream));
  const bool removed = !MeshIsLive(flags);
  MESHEDGE_t read{};
  // Triangle indices beyond the stored count are ignored: with n = 1, first = 5 and second = -1,
  // triA is triangle 5 and triB stays null. A live edge needs both vertices, but may have no
  // triangle at all.
  const bool fits = RecordAt(a, mesh->vertices, mesh->vertexCount, removed, &read.vertA) &&
                    RecordAt(b, mesh->vertices, mesh->vertexCount, removed, &read.vertB) && n >= 0 &&
                    n <= kMaxTrianglesOnEdge &&
                    (n < 1 || RecordAt(first, mesh->triangles, mesh->triangleCount, removed, &read.triA)) &&
                    (n < 2 || RecordAt(second, mesh->triangles, mesh->triangleCount, removed, &read.triB));
  if (!fits) ERR_RETURN(ERR_BINARY_READ);
  read.flags = flags;
  *edge = read;
  return 0;
}

// The sides can be resolved only after the flags at the end of the record, because a removed
// triangle may have missing sides and a live one may not. *triangle is left alone on failure.
int32_t MeshArchiveReadTriangle(FILE* stream, const MESH_t* mesh, MESHTRI_t* triangle) {
  if (mesh == nullptr || triangle == nullptr) ERR_RETURN(ERR_BAD_ARGUMENT);
  int32_t sides[3];
  for (int32_t& side : sides) ERR_PASS(ReadInt32(stream, ERR_BINARY_WRITE, &side));
  MESHTRI_t read{};
  ERR_PASS(ArchiveReadDoubles({&read.normal.x, &read.normal.y, &read.normal.z}, stream));
  ERR_PASS(ArchiveReadUInt32(&read.flags, stream));
  const bool removed = !MeshIsLive(read.flags);
  MESHEDGE_t** fields[3] = {&read.e0, &read.e1, &read.e2};
  for (int32_t k = 0; k < 3; ++k) {
    if (!RecordAt(sides[k], mesh->edges, mesh->edgeCount, removed, fields[k])) ERR_RETURN(ERR_BINARY_READ);
  }
  *triangle = read;
  return 0;
}

int32_t MeshArchiveReadIndexTriple(FILE* stream, int32_t triple[3]) {
  if (triple == nullptr) ERR_RETURN(ERR_BAD_ARGUMENT);
  for (int32_t k = 0; k < 3; ++k) ERR_PASS(ReadInt32(stream, ERR_BINARY_WRITE, &triple[k]));
  return 0;
}

int32_t MeshArchiveWriteVertex(FILE* stream, const MESHVERTEX_t* vertex) {
  ERR_PASS(WriteVertexRecord(stream, Precision::Double, vertex));
  return 0;
}

int32_t MeshArchiveWriteVertexFloat(FILE* stream, const MESHVERTEX_t* vertex) {
  ERR_PASS(WriteVertexRecord(stream, Precision::Single, vertex));
  return 0;
}

// Indices are relative to the arrays of the given mesh, so the edge must belong to it; links to
// elsewhere are written as -1.
int32_t MeshArchiveWriteEdge(FILE* stream, const MESH_t* mesh, const MESHEDGE_t* edge) {
  if (mesh == nullptr || edge == nullptr) ERR_RETURN(ERR_BAD_ARGUMENT);
  const int32_t a = IndexIn<MESHVERTEX_t>(edge->vertA, mesh->vertices, mesh->vertexCount);
  const int32_t b = IndexIn<MESHVERTEX_t>(edge->vertB, mesh->vertices, mesh->vertexCount);
  const int32_t triA = IndexIn<MESHTRI_t>(edge->triA, mesh->triangles, mesh->triangleCount);
  const int32_t triB = IndexIn<MESHTRI_t>(edge->triB, mesh->triangles, mesh->triangleCount);
  const int32_t n = (edge->triA != nullptr) + (edge->triB != nullptr);
  // Used triangles are packed to the front: an edge with only triB set is written with n = 1 and
  // that triangle first, and comes back with it as triA.
  const int32_t first = edge->triA != nullptr ? triA : triB;
  const int32_t second = n == 2 ? triB : kNoIndex;
  ERR_PASS(WriteIndices(stream, {a, b, n, n >= 1 ? first : kNoIndex, second}));
  ERR_PASS(ArchiveWriteUInt32(edge->flags, stream));
  return 0;
}

int32_t MeshArchiveWriteTriangle(FILE* stream, const MESH_t* mesh, const MESHTRI_t* triangle) {
  if (mesh == nullptr || triangle == nullptr) ERR_RETURN(ERR_BAD_ARGUMENT);
  ERR_PASS(WriteIndices(stream, {IndexIn<MESHEDGE_t>(triangle->e0, mesh->edges, mesh->edgeCount),
                                 IndexIn<MESHEDGE_t>(triangle->e1, mesh->edges, mesh->edgeCount),
                                 IndexIn<MESHEDGE_t>(triangle->e2, mesh->edges, mesh->edgeCount)}));
  ERR_PASS(ArchiveWriteDoubles({triangle->normal.x, triangle->normal.y, triangle->normal.z}, stream));
  ERR_PASS(ArchiveWriteUInt32(triangle->flags, stream));
  return 0;
}

// A triangle holds its edges, not its corners, so the corners are worked out through the edges,
// which must therefore still be linked.
int32_t MeshArchiveWriteFaceIndices(FILE* stream, const MESH_t* mesh, const MESHTRI_t* triangle) {
  if (mesh == nullptr || triangle == nullptr) ERR_RETURN(ERR_BAD_ARGUMENT);
  MESHVERTEX_t* corners[3];
  ERR_PASS(MeshTriangleGetVertices(triangle, corners));
  ERR_PASS(WriteIndices(stream, {IndexIn<MESHVERTEX_t>(corners[0], mesh->vertices, mesh->vertexCount),
                                 IndexIn<MESHVERTEX_t>(corners[1], mesh->vertices, mesh->vertexCount),
                                 IndexIn<MESHVERTEX_t>(corners[2], mesh->vertices, mesh->vertexCount)}));
  return 0;
}

// Overwrites the first four bytes of the whole stream, not of the current record, and then returns
// to the earlier position. The stream must be seekable; if the write fails, the position is not
// restored.
int32_t ArchivePatchFirstInt(FILE* stream, int32_t value) {
  if (!ArchiveStreamUsable(stream)) ERR_RETURN(ERR_BAD_ARGUMENT);
  int32_t position = 0;
  ERR_PASS(TellOrFail(stream, &position));
  ERR_PASS(SeekOrFail(stream, 0));
  ERR_PASS(ArchiveWriteInt32(value, stream));
  ERR_PASS(SeekOrFail(stream, position));
  return 0;
}
