#include "mopmachfeature.h"

#include "archive.h"
#include "error.h"
#include "tracearchive.h"
#include "uid.h"

namespace {

constexpr FRAME_t kIdentity{{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {0, 0, 1}};
constexpr TraceArchiveVersion kProfileArchiveVersion = 8.0;

// A copy of the trace, or null (reported) when it cannot be made.
TRACE_t* CopyOf(const TRACE_t* trace) {
  if (trace == nullptr) return nullptr;
  TRACE_t* copy = nullptr;
  const int32_t status = TraceCopy(trace, &copy);
  if (status < 0) {
    ErrorReport(status, __FILE__, __LINE__);
    return nullptr;
  }
  return copy;
}

}  // namespace

CMopMachFeature::CMopMachFeature() : feature(nullptr), frame(kIdentity), featureId{}, linkId(UidGetNext()) {}

CMopMachFeature::CMopMachFeature(const GUID& id, int32_t link)
    : feature(nullptr), frame(kIdentity), featureId(id), linkId(link) {}

int32_t CMopMachFeature::Write(FILE* file) {
  if (!ArchiveStreamUsable(file)) ERR_RETURN(ERR_BAD_ARGUMENT);
  ERR_PASS(ArchiveWriteInt32(kRecordVersion, file));
  ERR_PASS(ArchiveWriteGuid(featureId, file));
  ERR_PASS(ArchiveWriteInt32(linkId, file));
  return 0;
}

int32_t CMopMachFeature::Read(FILE* file) {
  if (!ArchiveStreamUsable(file)) ERR_RETURN(ERR_BAD_ARGUMENT);
  int32_t version = 0;
  ERR_PASS(ArchiveReadInt32(&version, file));
  if (version != kRecordVersion) ERR_RETURN(ERR_BINARY_READ);
  ERR_PASS(ArchiveReadGuid(&featureId, file));
  ERR_PASS(ArchiveReadUid(&linkId, file));
  return 0;
}

int32_t CMopMachFeature::ReadV1(FILE* file) {
  if (!ArchiveStreamUsable(file)) ERR_RETURN(ERR_BAD_ARGUMENT);
  ERR_PASS(ArchiveReadGuid(&featureId, file));
  ERR_PASS(ArchiveReadUid(&linkId, file));
  return 0;
}

CMopMachFeature* CMopMachFeature::Clone() const {
  auto* copy = new CMopMachFeature(featureId, linkId);
  copy->feature = feature;
  copy->frame = frame;
  return copy;
}

CMopMachFeature* CMopMachFeature::CreateFor(CMachFeature* linked) {
  if (linked == nullptr) return nullptr;
  if (linked->GetType() == MACHFEAT_HOLE) {
    if (auto* hole = dynamic_cast<CMachHoleFeature*>(linked)) return new CMopMachHoleFeature(hole);
  }
  auto* link = new CMopMachFeature(linked->id, UidGetNext());
  link->feature = linked;
  return link;
}

CMachHoleFeature* CMopMachFeature::GetHoleFeature() const {
  if (feature == nullptr || feature->GetType() != MACHFEAT_HOLE) return nullptr;
  return dynamic_cast<CMachHoleFeature*>(feature);
}

CMopMachHoleFeature::CMopMachHoleFeature() : profile(nullptr) {}

CMopMachHoleFeature::CMopMachHoleFeature(TRACE_t* taken, const GUID& id, int32_t link)
    : CMopMachFeature(id, link), profile(taken) {}

CMopMachHoleFeature::CMopMachHoleFeature(CMachHoleFeature* hole) : profile(nullptr) {
  if (hole == nullptr) return;
  feature = hole;
  featureId = hole->id;
  profile = CopyOf(hole->profile);
}

CMopMachHoleFeature::~CMopMachHoleFeature() { RingFree(&profile); }

int32_t CMopMachHoleFeature::Write(FILE* file) {
  if (!ArchiveStreamUsable(file)) ERR_RETURN(ERR_BAD_ARGUMENT);
  ERR_PASS(ArchiveWriteInt32(kHoleRecordVersion, file));
  ERR_PASS(CMopMachFeature::Write(file));
  const bool hasProfile = profile != nullptr && RingCount(profile) > 0;
  ERR_PASS(ArchiveWriteInt32(hasProfile ? 1 : 0, file));
  if (hasProfile) ERR_PASS(TraceArchiveWriteTrace(kProfileArchiveVersion, file, profile));
  return 0;
}

int32_t CMopMachHoleFeature::Read(FILE* file) {
  if (!ArchiveStreamUsable(file)) ERR_RETURN(ERR_BAD_ARGUMENT);
  int32_t version = 0;
  ERR_PASS(ArchiveReadInt32(&version, file));
  if (version != kHoleRecordVersion) ERR_RETURN(ERR_BINARY_READ);
  ERR_PASS(CMopMachFeature::Read(file));
  int32_t hasProfile = 0;
  ERR_PASS(ArchiveReadInt32(&hasProfile, file));
  if (hasProfile == 0) return 0;
  TRACE_t* read = nullptr;
  ERR_PASS(TraceArchiveReadTrace(kProfileArchiveVersion, file, &read));
  RingFree(&profile);
  profile = read;
  return 0;
}

CMopMachFeature* CMopMachHoleFeature::Clone() const {
  auto* copy = new CMopMachHoleFeature(CopyOf(profile), featureId, linkId);
  copy->feature = feature;
  copy->frame = frame;
  return copy;
}
