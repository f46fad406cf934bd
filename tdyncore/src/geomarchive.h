// Part-geometry records inside other archives: meshCount (int32), then a
// header of name, tolerancePreset and sourceKind, then meshCount mesh records
// (mesharchive.h) in the layout the owning archive's version selects. Shells,
// faces, box, stamp and flags are not stored.
//
// Versions (doubles; 2.5 and 2.54 are matched exactly):
// - GeomArchiveRead: UTF-16 header; face sets with UTF-16 names, f64
//   positions from version 4, f32 below.
// - GeomArchiveReadNarrow: 8-bit header; version 2.5 and below topological
//   records with double vertices, 2.54 with single-precision ones, any other
//   face sets with 8-bit names and f32 positions.
// - GeomArchiveReadTopo / GeomArchiveWriteTopo: 8-bit header, topological
//   records with double vertices.
// - GeomArchiveWrite: from version 4 face sets with f64, from 3 with f32
//   (UTF-16 header); 2.54 and 2.5 the topological layouts (8-bit header).
#pragma once

#include <cstdint>
#include <cstdio>

struct GEOM_t;

inline constexpr double GEOM_ARCHIVE_VERSION_TOPO = 2.5;
inline constexpr double GEOM_ARCHIVE_VERSION_TOPO_FLOAT = 2.54;
inline constexpr double GEOM_ARCHIVE_VERSION_WIDE = 3.0;
inline constexpr double GEOM_ARCHIVE_VERSION_DOUBLE = 4.0;

// A new container with the record's meshes (a face set without triangles
// adds none) and a fresh stamp. A count of 0 consumes the count alone and
// leaves *out untouched (GeomArchiveReadTopo reads the header all the same
// and hands out an empty container). 0; -2 null argument; -18 a short read
// of a geometry field or a negative count; errors of GeomCreate, the mesh
// readers and GeomAddMesh, with *out untouched.
[[nodiscard]] int32_t GeomArchiveRead(double version, FILE* stream, GEOM_t** out);
[[nodiscard]] int32_t GeomArchiveReadNarrow(double version, FILE* stream, GEOM_t** out);
[[nodiscard]] int32_t GeomArchiveReadTopo(FILE* stream, GEOM_t** out);

// The count (0 for a null container), and for a container with meshes the
// header and the mesh records in ring order. 0; -2 an unusable stream, or a
// version below 3 other than 2.5 and 2.54 for a container with meshes
// (refused before anything is written); -17; errors of the mesh writers.
[[nodiscard]] int32_t GeomArchiveWrite(double version, FILE* stream, const GEOM_t* geom);
// The count and, for any container (also one without meshes), the 8-bit
// header and topological double records. 0; -2; -17.
[[nodiscard]] int32_t GeomArchiveWriteTopo(FILE* stream, const GEOM_t* geom);
// The count and, for any container, the UTF-16 header without mesh records.
// 0; -2; -17.
[[nodiscard]] int32_t GeomArchiveWriteHeader(FILE* stream, const GEOM_t* geom);
