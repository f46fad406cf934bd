// Fuzz target of the ASCII STL reader: any bytes are read as an ASCII STL file;
// a mesh it hands out must hold together. The sanitizers catch the rest.
#include <cstddef>
#include <cstdint>

#include "mesh_fuzz.h"
#include "stlinterface.h"

namespace {

int32_t Read(FILE* file, MESH_t** mesh) { return StlReadAsciiMesh(u"fuzz.stl", file, mesh); }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  FuzzReadMesh(Read, FuzzMeshStreams::kAny, data, size);
  return 0;
}
