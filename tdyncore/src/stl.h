// Binary STL files: an 80-byte header, an int32 facet count and 50 bytes a
// facet (normal and three corners as little-endian floats, two attribute
// bytes), read into a part-geometry container holding one mesh.
#pragma once

#include <cstdint>
#include <cstdio>

struct GEOM_t;
struct MESH_t;

// Bytes of the header, and of the header with the facet count.
inline constexpr int32_t STL_HEADER_SIZE = 80;
inline constexpr int32_t STL_BINARY_PREFIX_SIZE = 84;
inline constexpr int32_t STL_FACET_SIZE = 50;

// Reads the mesh of a binary STL file open for binary reading at its start,
// named with the path (cut to the mesh's name field). The stored normals are
// dropped: each triangle gets the normal of its winding, and triangles of
// zero area are marked removed. 0; -9 null file or out; -2 short read, a
// count below 1 or one the file's size cannot hold (refused before anything
// is allocated); -7. *out stays null on failure.
[[nodiscard]] int32_t StlReadBinaryMesh(const char16_t* path, FILE* file, MESH_t** out);

// A new container (binary STL kind) holding the file's mesh, named with the
// file's name and extension. 0; -8 the file cannot be opened; errors of
// StlReadBinaryMesh, GeomCreate, GeomAddMesh. *out is null unless it succeeds;
// the caller frees the container with GeomFree.
[[nodiscard]] int32_t StlReadBinaryFile(const char16_t* path, GEOM_t** out);
