// Shared by the mesh readers' fuzz targets: the input as a stream, and what
// every mesh a fuzzed reader hands out must satisfy: each link of each
// element points into the mesh's own arrays (or is null), each incident list
// lies within the slot buffer, and the mesh written as a topological record
// reads back to the same record.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>

#include "fuzz_support.h"
#include "mesh.h"
#include "mesharchive.h"

template <class T>
inline bool FuzzInside(const T* record, const T* base, int32_t count) {
  return record == nullptr || (record >= base && record < base + count);
}

inline void FuzzCheckMesh(const MESH_t* mesh) {
  for (int32_t e = 0; e < mesh->edgeCount; ++e) {
    const MESHEDGE_t& edge = mesh->edges[e];
    FuzzCheck(FuzzInside(edge.vertA, mesh->vertices, mesh->vertexCount) &&
                  FuzzInside(edge.vertB, mesh->vertices, mesh->vertexCount) &&
                  FuzzInside(edge.triA, mesh->triangles, mesh->triangleCount) &&
                  FuzzInside(edge.triB, mesh->triangles, mesh->triangleCount),
              "an edge links outside the mesh");
  }
  for (int32_t t = 0; t < mesh->triangleCount; ++t) {
    const MESHTRI_t& triangle = mesh->triangles[t];
    for (const MESHEDGE_t* side : {triangle.e0, triangle.e1, triangle.e2}) {
      FuzzCheck(FuzzInside(side, mesh->edges, mesh->edgeCount), "a triangle links outside the mesh");
    }
  }
  for (int32_t v = 0; v < mesh->vertexCount; ++v) {
    const MESHVERTEX_t& vertex = mesh->vertices[v];
    FuzzCheck(vertex.edgeCount >= 0, "a negative incident count");
    FuzzCheck((vertex.flags & MESH_VERTEX_OWN_LIST) != 0 || vertex.edgeCount == 0 ||
                  (vertex.edges >= mesh->edgeSlots &&
                   vertex.edges + vertex.edgeCount <= mesh->edgeSlots + mesh->edgeSlotCapacity),
              "an incident list outside the slot buffer");
    for (int32_t k = 0; k < vertex.edgeCount; ++k) {
      FuzzCheck(FuzzInside<MESHEDGE_t>(vertex.edges[k], mesh->edges, mesh->edgeCount),
                "an incident edge outside the mesh");
    }
  }
}

inline std::string FuzzWrittenTopo(const MESH_t* mesh) {
  return FuzzBytesWritten([&](FILE* file) { return MeshArchiveWriteTopo(file, mesh); });
}

// The mesh written as a topological record reads back, and from then on
// writes and reads the same bytes (the first read may clear the own-list
// flags and drop entries that name no edge). A record with a count of 0 is
// refused by its reader, so a mesh without edges or triangles (all its
// facets collapsed) is only written.
inline std::string FuzzTopoAgain(const std::string& written) {
  FuzzStream again(written, FuzzStream::Kind::kMemory);
  MESH_t* copy = nullptr;
  FuzzCheck(MeshArchiveReadTopo(again.Get(), &copy) == 0 && copy != nullptr, "a written mesh does not read back");
  FuzzCheckMesh(copy);
  const std::string rewritten = FuzzWrittenTopo(copy);
  (void)MeshFree(&copy);  // only memory to release
  return rewritten;
}

inline void FuzzCheckTopoRoundTrip(const MESH_t* mesh) {
  const std::string written = FuzzWrittenTopo(mesh);
  if (mesh->vertexCount < 1 || mesh->edgeCount < 1 || mesh->triangleCount < 1) return;
  const std::string settled = FuzzTopoAgain(written);
  FuzzCheck(FuzzTopoAgain(settled) == settled, "a written mesh reads back as another");
}

// How a target's reader may be given its input: the STL readers take any
// stream; the record readers, like the other archive readers, bound stored
// counts by the bytes a stream holds only where it can tell them, so they
// are given streams in memory.
enum class FuzzMeshStreams { kAny, kSeekable };

// Reads the input with read: the first byte chooses a stream in memory or a
// pipe (which cannot tell its length), the rest is the file or record.
inline void FuzzReadMesh(int32_t (*read)(FILE*, MESH_t**), FuzzMeshStreams streams, const uint8_t* data, size_t size) {
  FuzzInput input(data, size);
  const bool pipe = (input.TakeByte() & 1) != 0 && streams == FuzzMeshStreams::kAny;
  FuzzStream stream(input.Rest(), pipe ? FuzzStream::Kind::kPipe : FuzzStream::Kind::kMemory);
  MESH_t* mesh = nullptr;
  const int32_t status = read(stream.Get(), &mesh);
  if (status != 0) {
    FuzzCheck(mesh == nullptr, "a failed read handed out a mesh");
    return;
  }
  if (mesh == nullptr) return;
  FuzzCheckMesh(mesh);
  FuzzCheckTopoRoundTrip(mesh);
  (void)MeshFree(&mesh);  // only memory to release
}
