// Reading STL files (the layout is described with the writers in mesh.h):
// the kind test, and the binary and ASCII readers that merge the facets'
// corners into shared vertices, build one mesh of them (meshfaceset.h) and
// hand it out alone or in a new part-geometry container named after the file.
//
// Corners merge when x, y and z each differ by at most 1e-6: by a linear
// search up to STL_LINEAR_MERGE_MAX_FACETS facets, above that within one of
// STL_MERGE_BUCKETS hash buckets of their single-precision bit patterns (so
// close corners of different buckets stay apart). The stored normals are
// dropped: each triangle gets the normal of its winding, and triangles of
// zero area are marked removed.
#pragma once

#include <cstdint>
#include <cstdio>

struct GEOM_t;
struct MESH_t;

// Results of StlDetectKind.
enum StlKind : int32_t {
  STL_KIND_NEITHER = -1,
  STL_KIND_ASCII = 0,
  STL_KIND_BINARY = 1,
};

inline constexpr int32_t STL_LINEAR_MERGE_MAX_FACETS = 2500;
inline constexpr int32_t STL_MERGE_BUCKETS = 81397;
// Characters the kind test reads, and those at its start it does not test
// for being text (the binary header).
inline constexpr int32_t STL_KIND_TEST_LENGTH = 256;
inline constexpr int32_t STL_KIND_UNTESTED_LENGTH = 80;
// Facet sizes StlEstimateFacetSize gives at most for files that cannot be ASCII STL.
inline constexpr int32_t STL_ASCII_ESTIMATE_MIN = 55;
// Characters of an ASCII token that are kept; the rest of a longer one is skipped.
inline constexpr int32_t STL_TOKEN_MAX = 255;

// Reads the file's first 256 characters as text (CR LF as LF): a file
// shorter than that counts as binary, so does one with a character that is
// neither a tab, a line feed nor printable from the 81st on; otherwise a
// token "FACET" or "facet" (split at blanks, tabs and line feeds) makes it
// ASCII, and without one it is neither. 0 with *kind; -8 the file cannot be
// opened (*kind STL_KIND_NEITHER); -2 a read error or a null argument.
[[nodiscard]] int32_t StlDetectKind(const char16_t* path, int32_t* kind);

// The mesh of a binary STL file open for binary reading at its start, named
// with the path (cut to 128 characters). 0; -9 null file or out; -2 a file
// shorter than its header, a count below 1, one that its 84 + 50 count bytes
// cannot hold (refused before anything is allocated) or a short facet; -7;
// errors of MeshFaceSetCreateMesh. *out stays null on failure.
[[nodiscard]] int32_t StlReadBinaryMesh(const char16_t* path, FILE* file, MESH_t** out);
// The mesh of an ASCII STL text (open as text): after "FACET"/"facet" a
// "NORMAL"/"normal" and its three numbers are dropped; after
// "VERTEX"/"vertex" three numbers (C locale, a leading "+" skipped) make a
// corner; every other token is skipped; every three corners make a facet.
// 0; -9 null file or out; -2 (not reported) when StlEstimateFacetSize gives
// 55 or less; -7 also when no whole facet was read; errors of
// MeshFaceSetCreateMesh. *out stays null on failure.
[[nodiscard]] int32_t StlReadAsciiMesh(const char16_t* path, FILE* file, MESH_t** out);
// The bytes an ASCII facet takes, as the reader reserves by them: the
// letters and blanks, tabs and line feeds from the current position up to
// the first "ENDFACET"/"endfacet" behind a "FACET"/"facet" (or the end of
// the file), plus 36. The file is rewound to its start. -9 null file.
[[nodiscard]] int32_t StlEstimateFacetSize(FILE* file);

// A new container (binary or ASCII STL kind) holding the file's mesh, named
// with the file's name and extension. 0; -8 the file cannot be opened; -2
// null argument; errors of the mesh reader, GeomCreate, GeomAddMesh. *out is
// null unless it succeeds; the caller frees the container with GeomFree.
[[nodiscard]] int32_t StlReadBinaryFile(const char16_t* path, GEOM_t** out);
[[nodiscard]] int32_t StlReadAsciiFile(const char16_t* path, GEOM_t** out);
