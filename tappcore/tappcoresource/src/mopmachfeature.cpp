/*
 * Implements the links that tie an operation to the features it machines: their creation, copies,
 * binary records and typed access to the feature. Neither the feature pointer nor the frame goes
 * to the stream, so after a read the pointer must still be set by matching the GUID against the
 * features at hand. The hole link wraps the plain record in one of its own and adds a profile
 * trace, which it copies from the hole and frees when it is destroyed. Lists can handle both kinds
 * through the base class, since writing, reading, cloning and destruction are virtual.
 */
#include "mopmachfeature.h"

#include "archive.h"
#include "error.h"
#include "tracearchive.h"
#include "uid.h"

namespace {

constexpr FRAME_t kIdentity{{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {0, 0, 1}};
// Write and Read pass this same number to the trace archive, so that a profile is read in the
// layout it was written in.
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

// The feature as the class when it reports the class's type code: a
// feature may report a code that is not its own class's.
template <class Feature>
Feature* LinkedAs(CMachFeature* feature, int32_t type) {
  if (feature == nullptr || feature->GetType() != type) return nullptr;
  // The cast is checked because the code alone does not prove the class; a static cast would then
  // yield a pointer to the wrong type.
  return dynamic_cast<Feature*>(feature);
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
  // An entry of version 1 has no number in front and is read by ReadV1, so any value but the
  // current one fails here.
  if (version != kRecordVersion) ERR_RETURN(ERR_BINARY_READ);
  ERR_PASS(ArchiveReadGuid(&featureId, file));
  ERR_PASS(ArchiveReadUid(&linkId, file));
  return 0;
}

// Checks no version, because the 20 bytes of such an entry begin with the GUID; the caller must
// know the version from the record around it.
int32_t CMopMachFeature::ReadV1(FILE* file) {
  if (!ArchiveStreamUsable(file)) ERR_RETURN(ERR_BAD_ARGUMENT);
  ERR_PASS(ArchiveReadGuid(&featureId, file));
  ERR_PASS(ArchiveReadUid(&linkId, file));
  return 0;
}

CMopMachFeature* CMopMachFeature::Clone() const {
  // Passing both ids to the constructor keeps the linkId instead of drawing a new one.
  auto* copy = new CMopMachFeature(featureId, linkId);
  copy->feature = feature;
  copy->frame = frame;
  return copy;
}

CMopMachFeature* CMopMachFeature::CreateFor(CMachFeature* linked) {
  if (linked == nullptr) return nullptr;
  if (linked->GetType() == MACHFEAT_HOLE) {
    // A feature that reports the hole code without being a CMachHoleFeature falls through to the
    // plain link.
    if (auto* hole = dynamic_cast<CMachHoleFeature*>(linked)) return new CMopMachHoleFeature(hole);
  }
  auto* link = new CMopMachFeature(linked->id, UidGetNext());
  link->feature = linked;
  return link;
}

CMachPrismaticSlotFeature* CMopMachFeature::GetPrismaticSlotFeature() const {
  return LinkedAs<CMachPrismaticSlotFeature>(feature, MACHFEAT_PRISMATIC_SLOT);
}

CMachTSlotFeature* CMopMachFeature::GetTSlotFeature() const { return LinkedAs<CMachTSlotFeature>(feature, MACHFEAT_TSLOT); }

CMachVSlotFeature* CMopMachFeature::GetVSlotFeature() const { return LinkedAs<CMachVSlotFeature>(feature, MACHFEAT_VSLOT); }

CMachPrismaticPocketFeature* CMopMachFeature::GetPrismaticPocketFeature() const {
  return LinkedAs<CMachPrismaticPocketFeature>(feature, MACHFEAT_PRISMATIC_POCKET);
}

CMachBossFeature* CMopMachFeature::GetBossFeature() const { return LinkedAs<CMachBossFeature>(feature, MACHFEAT_BOSS); }

CMachPlanarFaceFeature* CMopMachFeature::GetPlanarFaceFeature() const {
  return LinkedAs<CMachPlanarFaceFeature>(feature, MACHFEAT_PLANAR_FACE);
}

CMachHoleFeature* CMopMachFeature::GetHoleFeature() const { return LinkedAs<CMachHoleFeature>(feature, MACHFEAT_HOLE); }

CMach3DPocketFeature* CMopMachFeature::Get3DPocketFeature() const {
  return LinkedAs<CMach3DPocketFeature>(feature, MACHFEAT_3D_POCKET);
}

CMachFilletFeature* CMopMachFeature::GetFilletFeature() const {
  return LinkedAs<CMachFilletFeature>(feature, MACHFEAT_FILLET);
}

CMachChamferFeature* CMopMachFeature::GetChamferFeature() const {
  return LinkedAs<CMachChamferFeature>(feature, MACHFEAT_CHAMFER);
}

CMachSteppedPocketFeature* CMopMachFeature::GetSteppedPocketFeature() const {
  return LinkedAs<CMachSteppedPocketFeature>(feature, MACHFEAT_STEPPED_POCKET);
}

CMachSilhouetteFeature* CMopMachFeature::GetSilhouetteFeature() const {
  return LinkedAs<CMachSilhouetteFeature>(feature, MACHFEAT_SILHOUETTE);
}

CMachCornerFeature* CMopMachFeature::GetCornerFeature() const { return dynamic_cast<CMachCornerFeature*>(feature); }

CMopMachHoleFeature::CMopMachHoleFeature() : profile(nullptr) {}

CMopMachHoleFeature::CMopMachHoleFeature(TRACE_t* taken, const GUID& id, int32_t link)
    : CMopMachFeature(id, link), profile(taken) {}

// The base's default constructor has already drawn a linkId and set the identity frame, so a null
// hole leaves a valid link with no feature and no profile.
CMopMachHoleFeature::CMopMachHoleFeature(CMachHoleFeature* hole) : profile(nullptr) {
  if (hole == nullptr) return;
  feature = hole;
  featureId = hole->id;
  profile = CopyOf(hole->profile);
}

// Also runs when a list deletes the link through a CMopMachFeature pointer, because the base
// destructor is virtual.
CMopMachHoleFeature::~CMopMachHoleFeature() { RingFree(&profile); }

int32_t CMopMachHoleFeature::Write(FILE* file) {
  if (!ArchiveStreamUsable(file)) ERR_RETURN(ERR_BAD_ARGUMENT);
  ERR_PASS(ArchiveWriteInt32(kHoleRecordVersion, file));
  // The base call writes its own version, so the stream holds two in a row: 1 for the hole record,
  // then 2 for the link record.
  ERR_PASS(CMopMachFeature::Write(file));
  // An empty ring is stored like a missing profile, as a 0 with no trace behind it.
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
  // Without a stored profile the current one stays; in a link from the default constructor that is
  // null.
  if (hasProfile == 0) return 0;
  // The trace is read into a local first, so a failed read leaves the old profile in place; the
  // ids have been replaced by then.
  TRACE_t* read = nullptr;
  ERR_PASS(TraceArchiveReadTrace(kProfileArchiveVersion, file, &read));
  RingFree(&profile);
  profile = read;
  return 0;
}

CMopMachFeature* CMopMachHoleFeature::Clone() const {
  // The copy needs a trace of its own, since each link frees its profile and a shared ring would
  // be freed twice.
  auto* copy = new CMopMachHoleFeature(CopyOf(profile), featureId, linkId);
  copy->feature = feature;
  copy->frame = frame;
  return copy;
}
