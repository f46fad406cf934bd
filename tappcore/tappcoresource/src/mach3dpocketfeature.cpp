/*
 * Holds a pocket as an owned outline of its opening, an owned 3D boundary and an axis, and moves
 * that state to and from an archive. Write and Read mirror each other field by field, so a change
 * to one layout needs the same change in the other. The only geometry computed here is the flat
 * mesh of the opening, which is built from a copy, so the stored outline keeps its arcs.
 */
#include "mach3dpocketfeature.h"

#include <memory>

#include "archive.h"
#include "error.h"
#include "meshborder.h"
#include "tracearchive.h"
#include "tracepolyline.h"

namespace {

constexpr TraceArchiveVersion kTraceArchiveVersion = 8.0;

bool KnownVersion(int32_t version) { return version == 1 || version == CMach3DPocketFeature::kVersion; }

}  // namespace

CMach3DPocketFeature::CMach3DPocketFeature()
    : axis{0, 0, 0}, boundary(nullptr), mergeIntoFace(0), topOutline(nullptr) {
  recordVersion = kVersion;
}

CMach3DPocketFeature::CMach3DPocketFeature(TRACE_t* topOutline, CMachFeature3DBoundary* boundary,
                                           const POINT3_t& axis, bool mergeIntoFace)
    : axis(axis), boundary(boundary), mergeIntoFace(mergeIntoFace ? 1 : 0), topOutline(topOutline) {
  recordVersion = kVersion;
}

CMach3DPocketFeature::~CMach3DPocketFeature() {
  RingFree(&topOutline);
  delete boundary;
}

int32_t CMach3DPocketFeature::Write(FILE* archive) {
  if (!ArchiveStreamUsable(archive)) ERR_RETURN(ERR_BAD_ARGUMENT);
  ERR_PASS(ArchiveWriteInt32(recordVersion, archive));
  if (!KnownVersion(recordVersion)) ERR_RETURN(ERR_FAILED);
  ERR_PASS(CMachFeature::Write(archive));
  ERR_PASS(ArchiveWriteInt32(boundary != nullptr ? 1 : 0, archive));
  if (boundary != nullptr) ERR_PASS(boundary->Write(archive));
  ERR_PASS(ArchiveWriteInt32(topOutline != nullptr ? 1 : 0, archive));
  if (topOutline != nullptr) ERR_PASS(TraceArchiveWriteTrace(kTraceArchiveVersion, archive, topOutline));
  ERR_PASS(ArchiveWritePoint(axis, archive));
  // The version read is the version written: a pocket loaded from a version 1 record is stored
  // without the flag again, even if mergeIntoFace was set in the meantime.
  if (recordVersion == kVersion) ERR_PASS(ArchiveWriteInt32(mergeIntoFace != 0 ? 1 : 0, archive));
  return 0;
}

int32_t CMach3DPocketFeature::Read(FILE* archive) {
  if (!ArchiveStreamUsable(archive)) ERR_RETURN(ERR_BAD_ARGUMENT);
  ERR_PASS(ArchiveReadInt32(&recordVersion, archive));
  if (!KnownVersion(recordVersion)) ERR_RETURN(ERR_FAILED);
  ERR_PASS(CMachFeature::Read(archive));
  int32_t hasBoundary = 0;
  ERR_PASS(ArchiveReadInt32(&hasBoundary, archive));
  if (hasBoundary != 0) {
    // Attached before it is read: what fails half-read goes with the pocket.
    delete boundary;
    boundary = new CMachFeature3DBoundary();
    ERR_PASS(boundary->Read(archive));
  }
  int32_t hasOutline = 0;
  ERR_PASS(ArchiveReadInt32(&hasOutline, archive));
  if (hasOutline != 0) {
    TRACE_t* read = nullptr;
    // Read into a local first, so that a failed read leaves the old outline in place.
    ERR_PASS(TraceArchiveReadTrace(kTraceArchiveVersion, archive, &read));
    RingFree(&topOutline);
    topOutline = read;
  }
  ERR_PASS(ArchiveReadPoint(&axis, archive));
  // A version 1 record says nothing about merging, so mergeIntoFace keeps the value it had, 0 in a
  // default-constructed pocket.
  if (recordVersion == kVersion) {
    int32_t flag = 0;
    ERR_PASS(ArchiveReadInt32(&flag, archive));
    mergeIntoFace = flag != 0 ? 1 : 0;
  }
  // Whatever was cached from the previous geometry no longer matches the data just read.
  FreeCaches();
  return 0;
}

int32_t CMach3DPocketFeature::GetTopMesh(double tol, MESH_t** mesh) {
  if (mesh == nullptr) ERR_RETURN(ERR_BAD_ARGUMENT);
  if (topOutline == nullptr) ERR_RETURN(ERR_NULL_OBJECT);
  TracePtr copy;
  ERR_PASS(TraceCopy(topOutline, OwnedOut(copy)));
  TraceListPtr list;
  // The copy keeps its owner until the append has succeeded: released earlier it would leak on
  // failure, and not released afterwards it would be freed twice.
  ERR_PASS(TraceListAppendTrace(copy.get(), OwnedOut(list)));
  (void)copy.release();  // the list holds it now
  ERR_PASS(TraceListArcsToLines(tol, OwnedOut(list)));
  ERR_PASS(MeshCreateFromPlanarTraces(list.get(), &axis, tol, mesh));
  return 0;
}

int32_t CMach3DPocketFeature::GetZRange(const FRAME_t* frame, double* zBottom, double* zTop) { return ERR_FAILED; }

void CMach3DPocketFeature::GetAxis(POINT3_t* out) {
  if (out != nullptr) *out = axis;
}
