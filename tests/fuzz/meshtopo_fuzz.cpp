// Fuzz target of the topological mesh record readers: any bytes are read as
// a record in each layout; a mesh they hand out must hold together and write
// back. The sanitizers catch the rest.
#include <stdio.h>

#include <cstddef>
#include <cstdint>

#include "mesh.h"
#include "mesh_fuzz_check.h"
#include "mesharchive.h"

namespace {

using Reader = int32_t (*)(FILE*, MESH_t**);

void ReadWith(Reader read, const uint8_t* data, size_t size) {
  FILE* file = fmemopen(const_cast<uint8_t*>(data), size, "rb");
  if (file == nullptr) return;
  MESH_t* mesh = nullptr;
  if (read(file, &mesh) == 0 && mesh != nullptr) {
    FuzzCheckMesh(mesh);
    FILE* sink = fopen("/dev/null", "wb");
    if (sink != nullptr) {
      (void)MeshArchiveWriteTopo(sink, mesh);  // only that it runs
      fclose(sink);
    }
  }
  (void)MeshFree(&mesh);
  fclose(file);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;  // fmemopen refuses an empty buffer
  ReadWith(MeshArchiveReadTopo, data, size);
  ReadWith(MeshArchiveReadTopoFloat, data, size);
  return 0;
}
