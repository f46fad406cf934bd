// Fuzz target of the ascii STL reader: any bytes are read as a ascii STL
// file; a mesh it hands out must hold together. The sanitizers catch the rest.
#include <stdio.h>

#include <cstddef>
#include <cstdint>

#include "mesh.h"
#include "mesh_fuzz_check.h"
#include "stlinterface.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // fmemopen refuses an empty buffer; one byte of it then stands for nothing.
  static uint8_t empty = 0;
  FILE* file = fmemopen(size == 0 ? &empty : const_cast<uint8_t*>(data), size == 0 ? 1 : size, "rb");
  if (file == nullptr) return 0;
  if (size == 0) (void)fgetc(file);
  MESH_t* mesh = nullptr;
  if (StlReadAsciiMesh(u"fuzz.stl", file, &mesh) == 0) FuzzCheckMesh(mesh);
  (void)MeshFree(&mesh);  // null after a failure
  fclose(file);
  return 0;
}
