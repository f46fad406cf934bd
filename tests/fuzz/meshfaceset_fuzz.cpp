// Fuzz target of the face-set mesh record readers: any bytes are read as a
// record in each layout; a mesh they hand out must hold together and write
// back. The sanitizers catch the rest.
#include <cstddef>
#include <cstdint>

#include "mesh_fuzz.h"
#include "mesharchive.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  FuzzReadMesh(MeshArchiveReadFaceSet, FuzzMeshStreams::kSeekable, data, size);
  FuzzReadMesh(MeshArchiveReadFaceSetNarrow, FuzzMeshStreams::kSeekable, data, size);
  FuzzReadMesh(MeshArchiveReadFaceSetDouble, FuzzMeshStreams::kSeekable, data, size);
  return 0;
}
