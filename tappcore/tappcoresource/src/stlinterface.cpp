#include "stlinterface.h"

#include <stdio.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "alloc.h"
#include "array.h"
#include "error.h"
#include "geom.h"
#include "grid.h"
#include "mesh.h"
#include "meshfaceset.h"
#include "meshtopology.h"
#include "textconv.h"
#include "ustr.h"

namespace {

struct FileCloser {
  void operator()(FILE* file) const { std::fclose(file); }
};
using FileHolder = std::unique_ptr<FILE, FileCloser>;

// What StlEstimateFacetSize adds to the letters and blanks it counts.
constexpr int64_t kEstimateExtra = 36;
// Facets read from a binary file at a time.
constexpr int32_t kFacetsPerRead = 1024;
// Corners reserved at first when a file's size is unknown (a pipe); the
// store grows as facets come.
constexpr int64_t kUnknownSizeReserve = 3 * 65536;
// Index array growth step of the point merge.
constexpr int32_t kIndexGrowBy = 100;
// Floats of a binary facet ahead of its corners: the stored normal.
constexpr int32_t kNormalBytes = 12;

// The facets' corners in file order, one zeroed vertex record each (position
// only), in a block of the core's allocator, so that the mesh builder can
// take it over. Grows by doubling when a file holds more than reserved.
class CornerStore {
 public:
  CornerStore() = default;
  ~CornerStore() { AllocFree(records_); }
  CornerStore(const CornerStore&) = delete;
  CornerStore& operator=(const CornerStore&) = delete;

  int32_t Reserve(int64_t corners) {
    if (corners <= capacity_) return 0;
    // Vertex indices are 32-bit.
    if (corners > INT32_MAX) ERR_RETURN(ERR_OUT_OF_MEMORY);
    void* block = AllocResize(records_, static_cast<size_t>(corners) * sizeof(MESHVERTEX_t));
    if (block == nullptr) ERR_RETURN(ERR_OUT_OF_MEMORY);
    records_ = static_cast<MESHVERTEX_t*>(block);
    std::memset(static_cast<void*>(records_ + capacity_), 0,
                static_cast<size_t>(corners - capacity_) * sizeof(MESHVERTEX_t));
    capacity_ = corners;
    return 0;
  }

  int32_t Append(double x, double y, double z) {
    if (count_ == capacity_) ERR_PASS(Reserve(std::max<int64_t>(2 * capacity_, 3)));
    MESHVERTEX_t& record = records_[count_++];
    record.x = x;
    record.y = y;
    record.z = z;
    return 0;
  }

  // Keeps the first corners records (at least one block byte stays).
  int32_t Shrink(int64_t corners) {
    if (corners < 1) ERR_RETURN(ERR_OUT_OF_MEMORY);  // nothing to build a mesh of
    void* block = AllocResize(records_, static_cast<size_t>(corners) * sizeof(MESHVERTEX_t));
    if (block == nullptr) ERR_RETURN(ERR_OUT_OF_MEMORY);
    records_ = static_cast<MESHVERTEX_t*>(block);
    capacity_ = count_ = corners;
    return 0;
  }

  MESHVERTEX_t* Records() { return records_; }
  // The builder's hold on the block: null once it has taken it over.
  MESHVERTEX_t** Handle() { return &records_; }
  int64_t Count() const { return count_; }
  void DropPartialFacet() { count_ -= count_ % 3; }

 private:
  MESHVERTEX_t* records_ = nullptr;
  int64_t count_ = 0;
  int64_t capacity_ = 0;
};

// Merges the corners into unique vertices packed at the front of the same
// records (the merge only ever writes at or below the corner it reads) and
// appends each corner's vertex index to *indices.
int32_t MergeCorners(CornerStore* store, ARRAY_t** indices, int32_t* uniqueCount) {
  const int64_t corners = store->Count();
  const int64_t facets = corners / 3;
  ARRAY_t* created = nullptr;
  ERR_PASS(ArrayCreate(sizeof(int32_t), static_cast<int32_t>(std::max<int64_t>(corners, 1)), kIndexGrowBy, &created));
  ArrayPtr made(created);
  GridPtr buckets;
  if (facets > STL_LINEAR_MERGE_MAX_FACETS) {
    GRID_t* grid = nullptr;
    ERR_PASS(GridCreateHashBuckets(STL_MERGE_BUCKETS, &grid));
    buckets.reset(grid);
  }
  MESHVERTEX_t* records = store->Records();
  int32_t unique = 0;
  for (int64_t i = 0; i < corners; ++i) {
    const POINT3_t point{records[i].x, records[i].y, records[i].z};
    MESHVERTEX_t* found = nullptr;
    if (buckets != nullptr) {
      ERR_PASS(GridHashFindOrAddPoint(buckets.get(), STL_MERGE_BUCKETS, records, &unique, &point, &found));
    } else {
      ERR_PASS(MeshPointArrayFindOrAdd(records, &unique, &point, &found));
    }
    const auto index = static_cast<int32_t>(found - records);
    ERR_PASS(ArrayAppend(&index, created));
  }
  *indices = made.release();
  *uniqueCount = unique;
  return 0;
}

// Merge, shrink to the unique vertices and build the mesh named with path.
int32_t BuildMesh(const char16_t* path, CornerStore* store, MESH_t** out) {
  store->DropPartialFacet();
  ARRAY_t* merged = nullptr;
  int32_t unique = 0;
  ERR_PASS(MergeCorners(store, &merged, &unique));
  ArrayPtr indices(merged);
  ERR_PASS(store->Shrink(unique));
  ERR_PASS(MeshFaceSetCreateMesh(path, indices.get(), unique, store->Handle(), out));
  return 0;
}

uint32_t LittleEndian32(const unsigned char* bytes) {
  return static_cast<uint32_t>(bytes[0]) | static_cast<uint32_t>(bytes[1]) << 8 |
         static_cast<uint32_t>(bytes[2]) << 16 | static_cast<uint32_t>(bytes[3]) << 24;
}

float LittleEndianFloat(const unsigned char* bytes) {
  const uint32_t bits = LittleEndian32(bytes);
  float value = 0.0f;
  std::memcpy(&value, &bits, sizeof value);
  return value;
}

// Bytes from the current position to the end; -1 when the file cannot seek.
int64_t BytesLeft(FILE* file) {
  const off_t start = ftello(file);
  if (start < 0 || fseeko(file, 0, SEEK_END) != 0) return -1;
  const off_t end = ftello(file);
  if (fseeko(file, start, SEEK_SET) != 0 || end < start) return -1;
  return static_cast<int64_t>(end - start);
}

// count facets' corners into the store, kFacetsPerRead at a time.
int32_t ReadBinaryFacets(FILE* file, int64_t count, CornerStore* store) {
  std::unique_ptr<unsigned char[]> chunk(new unsigned char[static_cast<size_t>(kFacetsPerRead) * STL_FACET_SIZE]);
  for (int64_t done = 0; done < count;) {
    const int64_t facets = std::min<int64_t>(kFacetsPerRead, count - done);
    const size_t bytes = static_cast<size_t>(facets) * STL_FACET_SIZE;
    if (std::fread(chunk.get(), 1, bytes, file) != bytes) ERR_RETURN(ERR_BAD_ARGUMENT);
    for (int64_t f = 0; f < facets; ++f) {
      const unsigned char* corner = chunk.get() + f * STL_FACET_SIZE + kNormalBytes;
      for (int32_t k = 0; k < 3; ++k, corner += 12) {
        ERR_PASS(
            store->Append(LittleEndianFloat(corner), LittleEndianFloat(corner + 4), LittleEndianFloat(corner + 8)));
      }
    }
    done += facets;
  }
  return 0;
}

bool IsBlank(int c) { return c == ' ' || c == '\t' || c == '\n'; }
// The separators of the ASCII reader's tokens (the C library's white space).
bool IsSpace(int c) { return IsBlank(c) || c == '\r' || c == '\v' || c == '\f'; }
bool IsLetter(int c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }
bool IsOneOf(const char* token, const char* upper, const char* lower) {
  return std::strcmp(token, upper) == 0 || std::strcmp(token, lower) == 0;
}

// The next token of white-space-separated text into token (room for
// STL_TOKEN_MAX characters and the terminator; a longer token's rest is
// skipped). False at the end of the file.
bool NextToken(FILE* file, char* token) {
  int c = getc_unlocked(file);
  while (c != EOF && IsSpace(c)) c = getc_unlocked(file);
  if (c == EOF) return false;
  int32_t length = 0;
  for (; c != EOF && !IsSpace(c); c = getc_unlocked(file)) {
    if (length < STL_TOKEN_MAX) token[length++] = static_cast<char>(c);
  }
  token[length] = '\0';
  return true;
}

double TokenNumber(const char* token) {
  if (token[0] == '+') ++token;
  return strtod_l(token, nullptr, TextConvCLocale());
}

// Reads tokens to the end of the file, appending a corner for every vertex.
int32_t ReadAsciiCorners(FILE* file, CornerStore* store) {
  char token[STL_TOKEN_MAX + 1];
  while (NextToken(file, token)) {
    if (IsOneOf(token, "FACET", "facet")) {
      if (!NextToken(file, token)) break;
      if (!IsOneOf(token, "NORMAL", "normal")) continue;
      for (int32_t k = 0; k < 3; ++k) {
        if (!NextToken(file, token)) return 0;
      }
    } else if (IsOneOf(token, "VERTEX", "vertex")) {
      double xyz[3];
      for (double& value : xyz) {
        if (!NextToken(file, token)) return 0;
        value = TokenNumber(token);
      }
      ERR_PASS(store->Append(xyz[0], xyz[1], xyz[2]));
    }
  }
  return 0;
}

// Bytes of the file at path; 0 when they cannot be told.
int64_t FileSize(const char16_t* path) {
  FileHolder file(UStrFOpen(path, u"rb"));
  if (file == nullptr) return 0;
  return std::max<int64_t>(BytesLeft(file.get()), 0);
}

using MeshReader = int32_t (*)(const char16_t* path, FILE* file, MESH_t** out);

// Opens the file, reads its mesh and wraps it in a container of the kind,
// named with the file's name and extension.
int32_t ReadFile(const char16_t* path, const char16_t* mode, MeshReader readMesh, int32_t kind, GEOM_t** out) {
  if (path == nullptr || out == nullptr) ERR_RETURN(ERR_BAD_ARGUMENT);
  *out = nullptr;
  FileHolder file(UStrFOpen(path, mode));
  if (file == nullptr) ERR_RETURN(ERR_FILE_OPEN);
  MESH_t* made = nullptr;
  ERR_PASS(readMesh(path, file.get(), &made));
  MeshPtr mesh(made);
  GEOM_t* created = nullptr;
  ERR_PASS(GeomCreate(0, kind, &created));
  GeomPtr geom(created);
  ERR_PASS(GeomAddMesh(mesh.get(), geom.get()));
  mesh.release();  // the container owns it now
  // Name and extension hold 255 units each.
  char16_t fileName[512] = {};
  char16_t extension[256] = {};
  UStrSplitPath(path, nullptr, nullptr, fileName, extension);
  UStrCat(fileName, extension);
  UStrCopyField(geom->name, GEOM_NAME_LENGTH, fileName);
  *out = geom.release();
  return 0;
}

// The kind of the first STL_KIND_TEST_LENGTH characters of a file.
int32_t KindOfText(const unsigned char* text) {
  for (int32_t i = STL_KIND_UNTESTED_LENGTH; i < STL_KIND_TEST_LENGTH; ++i) {
    const unsigned char c = text[i];
    if (c != '\t' && c != '\n' && (c < ' ' || c > '~')) return STL_KIND_BINARY;
  }
  char token[STL_KIND_TEST_LENGTH + 1];
  int32_t length = 0;
  for (int32_t i = 0; i <= STL_KIND_TEST_LENGTH; ++i) {
    const bool end = i == STL_KIND_TEST_LENGTH || text[i] == ' ' || text[i] == '\t' || text[i] == '\n';
    if (!end) {
      token[length++] = static_cast<char>(text[i]);
      continue;
    }
    token[length] = '\0';
    if (IsOneOf(token, "FACET", "facet")) return STL_KIND_ASCII;
    length = 0;
  }
  return STL_KIND_NEITHER;
}

}  // namespace

int32_t StlDetectKind(const char16_t* path, int32_t* kind) {
  if (kind == nullptr) ERR_RETURN(ERR_BAD_ARGUMENT);
  *kind = STL_KIND_NEITHER;
  FileHolder file(UStrFOpen(path, u"r"));
  if (file == nullptr) ERR_RETURN(ERR_FILE_OPEN);
  unsigned char text[STL_KIND_TEST_LENGTH];
  if (std::fread(text, 1, sizeof text, file.get()) != sizeof text) {
    if (!std::feof(file.get())) ERR_RETURN(ERR_BAD_ARGUMENT);
    *kind = STL_KIND_BINARY;  // too short for an ASCII solid
    return 0;
  }
  *kind = KindOfText(text);
  return 0;
}

int32_t StlReadBinaryMesh(const char16_t* path, FILE* file, MESH_t** out) {
  if (file == nullptr || out == nullptr) ERR_RETURN(ERR_NULL_OBJECT);
  *out = nullptr;
  unsigned char prefix[STL_BINARY_PREFIX_SIZE];
  if (std::fread(prefix, 1, sizeof prefix, file) != sizeof prefix) ERR_RETURN(ERR_BAD_ARGUMENT);
  const auto count = static_cast<int32_t>(LittleEndian32(prefix + STL_HEADER_SIZE));
  if (count < 1) ERR_RETURN(ERR_BAD_ARGUMENT);
  // A forged count (or the first bytes of a short text file) must not reserve
  // memory that the file cannot fill.
  const int64_t left = BytesLeft(file);
  const int64_t needed = int64_t{count} * STL_FACET_SIZE;
  if (left >= 0 && left < needed) ERR_RETURN(ERR_BAD_ARGUMENT);
  if (3 * int64_t{count} > INT32_MAX) ERR_RETURN(ERR_BAD_ARGUMENT);  // more corners than indices can name
  CornerStore store;
  ERR_PASS(store.Reserve(left >= 0 ? 3 * int64_t{count} : std::min(3 * int64_t{count}, kUnknownSizeReserve)));
  ERR_PASS(ReadBinaryFacets(file, count, &store));
  ERR_PASS(BuildMesh(path, &store, out));
  return 0;
}

int32_t StlReadAsciiMesh(const char16_t* path, FILE* file, MESH_t** out) {
  if (file == nullptr || out == nullptr) ERR_RETURN(ERR_NULL_OBJECT);
  *out = nullptr;
  const int32_t estimate = StlEstimateFacetSize(file);
  if (estimate <= STL_ASCII_ESTIMATE_MIN) return ERR_BAD_ARGUMENT;  // not an ASCII solid; no report
  CornerStore store;
  ERR_PASS(store.Reserve(3 * (FileSize(path) / estimate + 10)));
  ERR_PASS(ReadAsciiCorners(file, &store));
  ERR_PASS(BuildMesh(path, &store, out));
  return 0;
}

int32_t StlEstimateFacetSize(FILE* file) {
  if (file == nullptr) ERR_RETURN(ERR_NULL_OBJECT);
  int64_t counted = 0;
  bool facetSeen = false;
  // Only tokens of up to eight characters can match; longer ones are marked.
  char token[10] = {};
  int32_t length = 0;
  for (int c = getc_unlocked(file); c != EOF; c = getc_unlocked(file)) {
    if (facetSeen && IsOneOf(token, "ENDFACET", "endfacet")) break;
    if (IsBlank(c)) {
      ++counted;
      if (IsOneOf(token, "FACET", "facet")) facetSeen = true;
      length = 0;
      token[0] = '\0';
      continue;
    }
    if (IsLetter(c)) ++counted;
    if (length < 9) token[length++] = static_cast<char>(c);
    token[length] = '\0';
  }
  std::rewind(file);
  return static_cast<int32_t>(std::min<int64_t>(counted + kEstimateExtra, INT32_MAX));
}

int32_t StlReadBinaryFile(const char16_t* path, GEOM_t** out) {
  ERR_PASS(ReadFile(path, u"rb", StlReadBinaryMesh, GEOM_SOURCE_STL_BINARY, out));
  return 0;
}

int32_t StlReadAsciiFile(const char16_t* path, GEOM_t** out) {
  ERR_PASS(ReadFile(path, u"r", StlReadAsciiMesh, GEOM_SOURCE_STL_ASCII, out));
  return 0;
}
