// Shared by the mesh readers' fuzz targets: the input as a stream, and what
// every mesh a fuzzed reader hands out must satisfy: each link of each
// element points into the mesh's own arrays (or is null), and each incident
// list lies within the slot buffer. A broken link aborts the run.
#pragma once

#include <stdio.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "mesh.h"
#include "mesharchive.h"

template <class T>
inline bool FuzzInside(const T* record, const T* base, int32_t count) {
  return record == nullptr || (record >= base && record < base + count);
}

inline void FuzzCheckMesh(const MESH_t* mesh) {
  if (mesh == nullptr) return;
  for (int32_t e = 0; e < mesh->edgeCount; ++e) {
    const MESHEDGE_t& edge = mesh->edges[e];
    if (!FuzzInside(edge.vertA, mesh->vertices, mesh->vertexCount) ||
        !FuzzInside(edge.vertB, mesh->vertices, mesh->vertexCount) ||
        !FuzzInside(edge.triA, mesh->triangles, mesh->triangleCount) ||
        !FuzzInside(edge.triB, mesh->triangles, mesh->triangleCount)) {
      std::abort();
    }
  }
  for (int32_t t = 0; t < mesh->triangleCount; ++t) {
    const MESHTRI_t& triangle = mesh->triangles[t];
    for (const MESHEDGE_t* side : {triangle.e0, triangle.e1, triangle.e2}) {
      if (!FuzzInside(side, mesh->edges, mesh->edgeCount)) std::abort();
    }
  }
  for (int32_t v = 0; v < mesh->vertexCount; ++v) {
    const MESHVERTEX_t& vertex = mesh->vertices[v];
    if (vertex.edgeCount < 0) std::abort();
    if ((vertex.flags & MESH_VERTEX_OWN_LIST) == 0 && vertex.edgeCount > 0 &&
        (vertex.edges < mesh->edgeSlots ||
         vertex.edges + vertex.edgeCount > mesh->edgeSlots + mesh->edgeSlotCapacity)) {
      std::abort();
    }
    for (int32_t k = 0; k < vertex.edgeCount; ++k) {
      if (!FuzzInside<MESHEDGE_t>(vertex.edges[k], mesh->edges, mesh->edgeCount)) std::abort();
    }
  }
}

// Reads the bytes with read from a stream in memory; a mesh handed out must
// hold together and write back as a topological record.
inline void FuzzReadMesh(int32_t (*read)(FILE*, MESH_t**), const uint8_t* data, size_t size) {
  // fmemopen refuses an empty buffer: one byte of it, read away, stands for none.
  static uint8_t none = 0;
  FILE* file = fmemopen(size == 0 ? &none : const_cast<uint8_t*>(data), size == 0 ? 1 : size, "rb");
  if (file == nullptr) return;
  if (size == 0) (void)fgetc(file);
  MESH_t* mesh = nullptr;
  if (read(file, &mesh) == 0 && mesh != nullptr) {
    FuzzCheckMesh(mesh);
    FILE* sink = fopen("/dev/null", "wb");
    if (sink != nullptr) {
      (void)MeshArchiveWriteTopo(sink, mesh);  // only that it runs
      fclose(sink);
    }
  }
  (void)MeshFree(&mesh);  // null after a failure
  fclose(file);
}
