/*
 * Stores the surface region of a feature in a binary stream and restores it as a list of owned
 * parts. Records nest: the boundary writes its version and part count, then each part's kind, and
 * the part's virtual Write adds its own version, the base record and its own fields. Reading runs
 * the same sequence, with the kind deciding which class is created before its Read takes the rest.
 * Writers and readers must therefore keep the same field order.
 */
#include "machfeature3dboundary.h"

#include <memory>
#include <new>

#include "archive.h"
#include "error.h"
#include "mesharchive.h"

namespace {

// Shared by the boundary record, the base part record and both concrete part records, so a new
// value changes all of them at once and makes ReadVersion refuse records already written.
constexpr int32_t kVersion = 1;
// The least bytes of one part in a boundary record: kind, version, base
// version and tag.
constexpr int64_t kPartRecordBytes = 4 * 4;

int32_t ReadVersion(FILE* file) {
  int32_t version = 0;
  ERR_PASS(ArchiveReadInt32(&version, file));
  if (version != kVersion) ERR_RETURN(ERR_FAILED);
  return 0;
}

}  // namespace

int32_t CMachFeature3DBoundaryPart::Write(FILE* file) {
  if (!ArchiveStreamUsable(file)) ERR_RETURN(ERR_BAD_ARGUMENT);
  ERR_PASS(ArchiveWriteInt32s({kVersion, tag}, file));
  return 0;
}

int32_t CMachFeature3DBoundaryPart::Read(FILE* file) {
  if (!ArchiveStreamUsable(file)) ERR_RETURN(ERR_BAD_ARGUMENT);
  ERR_PASS(ReadVersion(file));
  ERR_PASS(ArchiveReadInt32(&tag, file));
  return 0;
}

CMachFeatureMeshBoundaryPart::~CMachFeatureMeshBoundaryPart() { (void)MeshFree(&mesh); }

int32_t CMachFeatureMeshBoundaryPart::Write(FILE* file) {
  if (!ArchiveStreamUsable(file)) ERR_RETURN(ERR_BAD_ARGUMENT);
  ERR_PASS(ArchiveWriteInt32(kVersion, file));
  // The qualified name selects the base record; an unqualified call would dispatch back to this
  // method and recurse.
  ERR_PASS(CMachFeature3DBoundaryPart::Write(file));
  ERR_PASS(ArchiveWriteInt32(mesh != nullptr ? 1 : 0, file));
  if (mesh != nullptr) ERR_PASS(MeshArchiveWriteFaceSetDouble(file, mesh));
  return 0;
}

int32_t CMachFeatureMeshBoundaryPart::Read(FILE* file) {
  if (!ArchiveStreamUsable(file)) ERR_RETURN(ERR_BAD_ARGUMENT);
  ERR_PASS(ReadVersion(file));
  ERR_PASS(CMachFeature3DBoundaryPart::Read(file));
  int32_t hasMesh = 0;
  ERR_PASS(ArchiveReadInt32(&hasMesh, file));
  if (hasMesh == 0) return 0;
  // Read into a local first, so a failed mesh read leaves the present mesh in place, although tag
  // has already been overwritten.
  MESH_t* read = nullptr;
  ERR_PASS(MeshArchiveReadFaceSetDouble(file, &read));
  (void)MeshFree(&mesh);  // only memory to release
  mesh = read;
  return 0;
}

int32_t CMachFeatureMeshBoundaryPart::CopyMesh(MESH_t** out) const {
  if (out == nullptr || mesh == nullptr) ERR_RETURN(ERR_BAD_ARGUMENT);
  ERR_PASS(MeshCopy(mesh, out));
  return 0;
}

int32_t CMachFeatureFaceBoundaryPart::Write(FILE* file) {
  if (!ArchiveStreamUsable(file)) ERR_RETURN(ERR_BAD_ARGUMENT);
  ERR_PASS(ArchiveWriteInt32(kVersion, file));
  ERR_PASS(CMachFeature3DBoundaryPart::Write(file));
  ERR_PASS(ArchiveWriteInt32(faceIndex, file));
  return 0;
}

int32_t CMachFeatureFaceBoundaryPart::Read(FILE* file) {
  if (!ArchiveStreamUsable(file)) ERR_RETURN(ERR_BAD_ARGUMENT);
  ERR_PASS(ReadVersion(file));
  ERR_PASS(CMachFeature3DBoundaryPart::Read(file));
  ERR_PASS(ArchiveReadInt32(&faceIndex, file));
  return 0;
}

CMachFeature3DBoundaryPart* FeatureBoundaryPartCreate(int32_t kind) {
  switch (kind) {
    case FEATBOUNDARY_MESH:
      return new (std::nothrow) CMachFeatureMeshBoundaryPart();
    case FEATBOUNDARY_FACE:
      return new (std::nothrow) CMachFeatureFaceBoundaryPart();
    default:
      return nullptr;
  }
}

// The kind goes first because the reader must know the class before it can read the rest. A face
// part with tag 1 and faceIndex 7 gives 2, 1, 1, 1, 7: kind, own version, base version, tag,
// index.
int32_t FeatureBoundaryPartWrite(FILE* file, CMachFeature3DBoundaryPart* part) {
  if (!ArchiveStreamUsable(file) || part == nullptr) ERR_RETURN(ERR_BAD_ARGUMENT);
  ERR_PASS(ArchiveWriteInt32(part->GetKind(), file));
  ERR_PASS(part->Write(file));
  return 0;
}

int32_t FeatureBoundaryPartRead(FILE* file, CMachFeature3DBoundaryPart** part) {
  if (!ArchiveStreamUsable(file) || part == nullptr) ERR_RETURN(ERR_BAD_ARGUMENT);
  int32_t kind = 0;
  ERR_PASS(ArchiveReadInt32(&kind, file));
  // The factory returns null both for an unknown kind and for failed allocation; checking the kind
  // first leaves only the second meaning for the null test below.
  if (kind != FEATBOUNDARY_MESH && kind != FEATBOUNDARY_FACE) ERR_RETURN(ERR_BINARY_READ);
  // Owns the new part until its record is read completely, so an early return deletes it and *part
  // stays untouched.
  std::unique_ptr<CMachFeature3DBoundaryPart> made(FeatureBoundaryPartCreate(kind));
  if (made == nullptr) ERR_RETURN(ERR_OUT_OF_MEMORY);
  ERR_PASS(made->Read(file));
  *part = made.release();
  return 0;
}

CMachFeature3DBoundary::~CMachFeature3DBoundary() {
  for (CMachFeature3DBoundaryPart* part : parts) delete part;
}

// The destructor deletes every entry, so the same part must not be added twice or to two
// boundaries.
int32_t CMachFeature3DBoundary::AddPart(CMachFeature3DBoundaryPart* part) {
  if (part == nullptr) ERR_RETURN(ERR_BAD_ARGUMENT);
  parts.push_back(part);
  return 0;
}

int32_t CMachFeature3DBoundary::Write(FILE* file) const {
  if (!ArchiveStreamUsable(file)) ERR_RETURN(ERR_BAD_ARGUMENT);
  ERR_PASS(ArchiveWriteInt32s({kVersion, static_cast<int32_t>(parts.size())}, file));
  for (CMachFeature3DBoundaryPart* part : parts) ERR_PASS(FeatureBoundaryPartWrite(file, part));
  return 0;
}

int32_t CMachFeature3DBoundary::Read(FILE* file) {
  if (!ArchiveStreamUsable(file)) ERR_RETURN(ERR_BAD_ARGUMENT);
  ERR_PASS(ReadVersion(file));
  int32_t count = 0;
  ERR_PASS(ArchiveReadInt32(&count, file));
  // Checks the count against the stream before any part is created; a count of 1000 calls for at
  // least 16000 bytes.
  ERR_PASS(ArchiveCheckCount(file, count, kPartRecordBytes));
  for (int32_t i = 0; i < count; ++i) {
    CMachFeature3DBoundaryPart* part = nullptr;
    ERR_PASS(FeatureBoundaryPartRead(file, &part));
    parts.push_back(part);
  }
  return 0;
}
