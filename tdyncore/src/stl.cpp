/*
 * Reads a binary STL into a mesh and wraps that mesh in a new part container. StlReadBinaryMesh
 * checks the facet count against the file's size before it creates the mesh, then fills, finalizes
 * and stamps it. StlReadBinaryFile opens the path, calls it, and names the container. Unique
 * pointers hold the file, mesh and container along the way, so an early error return frees them;
 * ownership is released only once the next holder has it.
 */
#include "stl.h"

#include <cstring>
#include <memory>

#include "error.h"
#include "geom.h"
#include "mesh.h"
#include "uid.h"
#include "ustr.h"

namespace {

struct FileCloser {
  void operator()(FILE* file) const { std::fclose(file); }
};

struct MeshDeleter {
  void operator()(MESH_t* mesh) const { (void)MeshFree(&mesh); }  // MeshFree fails only for a null address
};

struct GeomDeleter {
  void operator()(GEOM_t* geom) const { GeomFree(&geom); }
};

// Builds the bits from single bytes, so the host's byte order plays no part: 00 00 80 3F becomes
// 0x3F800000, which is 1.0. The memcpy reinterprets the bits without breaking aliasing rules.
float LittleEndianFloat(const unsigned char* bytes) {
  const uint32_t bits = static_cast<uint32_t>(bytes[0]) | static_cast<uint32_t>(bytes[1]) << 8 |
                        static_cast<uint32_t>(bytes[2]) << 16 | static_cast<uint32_t>(bytes[3]) << 24;
  float value = 0.0f;
  std::memcpy(&value, &bits, sizeof value);
  return value;
}

// Bytes from the current position to the end; -1 when the file cannot seek.
int64_t BytesLeft(FILE* file) {
  const long start = std::ftell(file);
  if (start < 0 || std::fseek(file, 0, SEEK_END) != 0) return -1;
  const long end = std::ftell(file);
  // The position must be put back, since the facets are read from it next.
  if (std::fseek(file, start, SEEK_SET) != 0 || end < start) return -1;
  return static_cast<int64_t>(end - start);
}

// The facets one by one into the mesh, each with its own corners.
int32_t ReadFacets(FILE* file, int32_t count, MESH_t* mesh) {
  const POINT3_t noNormal{0, 0, 0};
  unsigned char facet[STL_FACET_SIZE];
  for (int32_t i = 0; i < count; ++i) {
    if (std::fread(facet, 1, sizeof facet, file) != sizeof facet) ERR_RETURN(ERR_BAD_ARGUMENT);
    // Nine floats at offsets 12 to 44 fill bytes 12 to 47 of the record; the last two bytes are
    // left unused.
    double c[9];
    // The corners follow the three floats of the stored normal.
    for (int32_t k = 0; k < 9; ++k) c[k] = LittleEndianFloat(facet + 12 + 4 * k);
    ERR_PASS(MeshAddTriangle(c[0], c[1], c[2], c[3], c[4], c[5], c[6], c[7], c[8], &noNormal, mesh));
  }
  return 0;
}

}  // namespace

int32_t StlReadBinaryMesh(const char16_t* path, FILE* file, MESH_t** out) {
  if (file == nullptr || out == nullptr) ERR_RETURN(ERR_NULL_OBJECT);
  *out = nullptr;
  unsigned char prefix[STL_BINARY_PREFIX_SIZE];
  if (std::fread(prefix, 1, sizeof prefix, file) != sizeof prefix) ERR_RETURN(ERR_BAD_ARGUMENT);
  // A stored count of 2^31 or more turns negative here and is refused by the check below.
  const int32_t count =
      static_cast<int32_t>(static_cast<uint32_t>(prefix[80]) | static_cast<uint32_t>(prefix[81]) << 8 |
                           static_cast<uint32_t>(prefix[82]) << 16 | static_cast<uint32_t>(prefix[83]) << 24);
  if (count < 1) ERR_RETURN(ERR_BAD_ARGUMENT);
  // A forged count must not reserve memory that the file cannot fill.
  const int64_t left = BytesLeft(file);
  // Two facets need 100 bytes. The product is 64-bit because 32 bits overflow above 42,949,672
  // facets. Extra bytes at the end are accepted, and when the size is unknown (-1) a short read in
  // ReadFacets catches the lack.
  if (left >= 0 && left < static_cast<int64_t>(count) * STL_FACET_SIZE) ERR_RETURN(ERR_BAD_ARGUMENT);
  MESH_t* created = nullptr;
  ERR_PASS(MeshCreate(path, &count, &created));
  std::unique_ptr<MESH_t, MeshDeleter> mesh(created);
  ERR_PASS(ReadFacets(file, count, mesh.get()));
  ERR_PASS(MeshFinalize(mesh.get()));
  // Only the low 32 bits of the id are kept.
  mesh->stamp = static_cast<uint32_t>(UidGetNext());
  *out = mesh.release();
  return 0;
}

int32_t StlReadBinaryFile(const char16_t* path, GEOM_t** out) {
  if (out == nullptr) ERR_RETURN(ERR_BAD_ARGUMENT);
  *out = nullptr;
  std::unique_ptr<FILE, FileCloser> file(UStrFOpen(path, u"rb"));
  if (file == nullptr) ERR_RETURN(ERR_FILE_OPEN);
  MESH_t* read = nullptr;
  ERR_PASS(StlReadBinaryMesh(path, file.get(), &read));
  std::unique_ptr<MESH_t, MeshDeleter> mesh(read);
  GEOM_t* created = nullptr;
  ERR_PASS(GeomCreate(0, GEOM_SOURCE_STL_BINARY, &created));
  std::unique_ptr<GEOM_t, GeomDeleter> geom(created);
  // Until this succeeds the mesh holder still owns the mesh and frees it on an error return.
  ERR_PASS(GeomAddMesh(mesh.get(), geom.get()));
  mesh.release();  // the container owns it now
  // Name and extension hold 255 units each.
  char16_t fileName[512] = {};
  // The joined name needs at most 255 + 255 units and a terminator, 511 in all, so it fits the 512
  // of fileName.
  char16_t extension[256] = {};
  UStrSplitPath(path, nullptr, nullptr, fileName, extension);
  UStrCat(fileName, extension);
  UStrCopyField(geom->name, GEOM_NAME_LENGTH, fileName);
  *out = geom.release();
  return 0;
}
