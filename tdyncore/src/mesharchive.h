// Mesh records inside the binary archives of other records (stock, machining
// features), read and written field by field, little-endian, through the
// archive wrappers. A record has no header or version of its own.
//
// Topological record: name (129 bytes, one a character), tolerancePreset,
// vertexCount, edgeCount, triangleCount; the vertex records (x, y, z as f64,
// or f32 in the single-precision layout; edgeCount; flags); slotCount and
// each vertex's incident-edge indices; the edge records (vertA, vertB, the
// number n of triangles, two triangle indices (-1 unused), flags); the
// triangle records (e0, e1, e2, normal as three f64, flags). It reads back as
// the same packed mesh without a topology build.
//
// Face-set record: name (129 UTF-16 units, or 129 bytes in the read-only
// narrow layout), tolerancePreset, vertexCount, triangleCount, the positions
// (f32 or f64) of every vertex, removed ones too, and the winding-order
// corner indices of the live triangles. The reader builds the mesh with
// MeshFaceSetCreateMesh and then welds it (MeshBuildTopologyDefault) unless
// the environment variable MESH_ARCHIVE_NO_CHECK_VARIABLE is set, whatever
// its value.
//
// A stored name shorter than 129 characters ends at its first zero; one of
// 129 has none and reads back whole. Readers refuse counts and indices that
// do not fit the record's arrays, and counts that the stream's remaining
// bytes cannot hold, before allocating for them; every failing reader frees
// what it made and leaves the caller's out pointer as it was.
#pragma once

#include <cstdint>
#include <cstdio>

#include "archive.h"
#include "mesh.h"

// Characters of a stored name; a field holds exactly this many units or bytes.
inline constexpr int32_t MESH_ARCHIVE_NAME_LENGTH = 129;
inline constexpr char16_t MESH_ARCHIVE_NO_CHECK_VARIABLE[] = u"TDYN2014_NODATACHECKONLOAD";

// Topological records with double or single-precision vertices. 0; -2 null
// argument or a stored count of 0 or below; -7; -17 a short read of the
// name, preset, counts, slotCount, incident-edge indices or the index fields
// of an edge or triangle; -18 a short read of the vertices, of the last
// fields of an edge or triangle, or a record whose counts or indices do not
// fit its arrays, its slotCount or the stream. An incident-edge index outside
// the edge array is dropped and its vertex's list shortened.
[[nodiscard]] int32_t MeshArchiveReadTopo(FILE* stream, MESH_t** out);
[[nodiscard]] int32_t MeshArchiveReadTopoFloat(FILE* stream, MESH_t** out);
// Every record, removed ones included. 0; -2 null mesh or unusable stream; -17.
[[nodiscard]] int32_t MeshArchiveWriteTopo(FILE* stream, const MESH_t* mesh);
[[nodiscard]] int32_t MeshArchiveWriteTopoFloat(FILE* stream, const MESH_t* mesh);

// Face-set records: UTF-16 name with f32 positions, 8-bit name with f32,
// UTF-16 name with f64. A record without triangles is success with *out null.
// 0; -2 null argument; -7; -17 a short read of the index triples; -18 a short
// read of any other field, a negative count or counts the stream cannot
// hold; errors of MeshFaceSetCreateMesh (-2 for triangles without vertices or
// with indices outside them) and MeshBuildTopologyDefault.
[[nodiscard]] int32_t MeshArchiveReadFaceSet(FILE* stream, MESH_t** out);
[[nodiscard]] int32_t MeshArchiveReadFaceSetNarrow(FILE* stream, MESH_t** out);
[[nodiscard]] int32_t MeshArchiveReadFaceSetDouble(FILE* stream, MESH_t** out);
// The counts are written first as the mesh holds them and patched (seeking
// back) to the vertices and live triangles written: the stream must seek.
// 0; -2 null mesh or unusable stream; -17 a short write or a failed seek or
// tell; errors of MeshTriangleGetVertices.
[[nodiscard]] int32_t MeshArchiveWriteFaceSet(FILE* stream, const MESH_t* mesh);
[[nodiscard]] int32_t MeshArchiveWriteFaceSetDouble(FILE* stream, const MESH_t* mesh);

// One record of the layouts above. Vertices: -18 on a short read, also for a
// negative edgeCount; the own-list bit is cleared. Edges and triangles are
// read into records of mesh, whose counts must be set: -17 on a short read of
// the indices, -18 of the rest or for an index outside the arrays (-1 stands
// for null in a removed record only). The writers give -17; an index of a
// pointer outside the arrays is written -1.
[[nodiscard]] int32_t MeshArchiveReadVertex(FILE* stream, MESHVERTEX_t* vertex);
[[nodiscard]] int32_t MeshArchiveReadVertexFloat(FILE* stream, MESHVERTEX_t* vertex);
[[nodiscard]] int32_t MeshArchiveReadEdge(FILE* stream, const MESH_t* mesh, MESHEDGE_t* edge);
[[nodiscard]] int32_t MeshArchiveReadTriangle(FILE* stream, const MESH_t* mesh, MESHTRI_t* triangle);
// Three int32 corner indices; -17 on a short read.
[[nodiscard]] int32_t MeshArchiveReadIndexTriple(FILE* stream, int32_t triple[3]);
[[nodiscard]] int32_t MeshArchiveWriteVertex(FILE* stream, const MESHVERTEX_t* vertex);
[[nodiscard]] int32_t MeshArchiveWriteVertexFloat(FILE* stream, const MESHVERTEX_t* vertex);
[[nodiscard]] int32_t MeshArchiveWriteEdge(FILE* stream, const MESH_t* mesh, const MESHEDGE_t* edge);
[[nodiscard]] int32_t MeshArchiveWriteTriangle(FILE* stream, const MESH_t* mesh, const MESHTRI_t* triangle);
// The triangle's corner indices in winding order; errors of MeshTriangleGetVertices.
[[nodiscard]] int32_t MeshArchiveWriteFaceIndices(FILE* stream, const MESH_t* mesh, const MESHTRI_t* triangle);

// A stored name of MESH_ARCHIVE_NAME_LENGTH units or bytes into name (room
// for MESH_ARCHIVE_NAME_LENGTH + 1 units): up to its first zero, or all of
// it. failure is the code of a short read.
[[nodiscard]] int32_t MeshArchiveReadName(FILE* stream, ArchiveText layout, int32_t failure, char16_t* name);
// The first MESH_ARCHIVE_NAME_LENGTH characters of name, zeros behind them
// (a unit above 255 as '?' in the 8-bit layout). 0; -17.
[[nodiscard]] int32_t MeshArchiveWriteName(FILE* stream, ArchiveText layout, const char16_t* name);

// Writes value as the int32 at offset 0 of the stream and returns to where it
// was. 0; -17 a failed tell, seek or write.
[[nodiscard]] int32_t ArchivePatchFirstInt(FILE* stream, int32_t value);
