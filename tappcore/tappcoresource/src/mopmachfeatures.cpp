/*
 * Holds the features an operation machines as a primary and a secondary list of links, answers
 * questions about them and stores both lists as one record. The set owns its links and deletes
 * them with itself, but never the features they point at. Links that have just been read know
 * their features only by GUID, so Relink must run before the queries on type, depth and axis can
 * see them. Two flags say which lists the record contains; adding and removing links leaves them
 * alone, UpdateFlags derives them from the lists, and Write raises the flag of a list that has
 * links.
 */
#include "mopmachfeatures.h"

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <map>
#include <memory>

#include "archive.h"
#include "error.h"
#include "uid.h"

namespace {

// The kind that leads a link in a list: a hole link, or any other.
constexpr int32_t kHoleLinkKind = MACHFEAT_HOLE;
constexpr int32_t kPlainLinkKind = -1;
// The least bytes of a listed link: its kind and the plain link record.
constexpr int64_t kListedLinkBytes = 4 + CMopMachFeature::kRecordBytes;

// The lists hold bare pointers, so clear alone would leak the links.
void DestroyAll(MopMachFeatureList* list) {
  for (CMopMachFeature* link : *list) delete link;
  list->clear();
}

}  // namespace

CMopMachFeatures::CMopMachFeatures() : CMopMachFeatures(true, true) {}

// Draws a new stamp; Clone calls the constructor below directly to keep the stamp of its source.
CMopMachFeatures::CMopMachFeatures(bool primaryFlag, bool secondaryFlag)
    : CMopMachFeatures(UidGetNext(), primaryFlag, secondaryFlag) {}

CMopMachFeatures::CMopMachFeatures(int32_t setStamp, bool primaryFlag, bool secondaryFlag)
    : stamp(setStamp), hasPrimary(primaryFlag ? 1 : 0), hasSecondary(secondaryFlag ? 1 : 0) {}

CMopMachFeatures::~CMopMachFeatures() {
  DestroyAll(&primary);
  DestroyAll(&secondary);
}

void CMopMachFeatures::AddFeature(CMachFeature* feature, int32_t which) {
  // A null feature gives a null link, which AddLink ignores.
  AddLink(CMopMachFeature::CreateFor(feature), which);
}

// Takes the link over in every case: with a value of which other than 0 or 1 it is deleted here,
// and the caller must not use it afterwards.
void CMopMachFeatures::AddLink(CMopMachFeature* link, int32_t which) {
  if (link == nullptr) return;
  if (which == 0) {
    primary.push_back(link);
  } else if (which == 1) {
    secondary.push_back(link);
  } else {
    delete link;  // stored nowhere, owned by no one
  }
}

void CMopMachFeatures::UpdateFlags() {
  hasSecondary = secondary.empty() ? 0 : 1;
  // An empty set still counts as having a primary list. Two empty lists give primary 1 and
  // secondary 0, secondary links alone give 0 and 1, and links in both give 1 and 1.
  hasPrimary = (!primary.empty() || secondary.empty()) ? 1 : 0;
}

CMopMachFeatures* CMopMachFeatures::Clone() const {
  // The flags are copied as they stand, not derived from the lists. The links are cloned one by
  // one, while the clones point at the same features.
  auto* copy = new CMopMachFeatures(stamp, hasPrimary != 0, hasSecondary != 0);
  copy->primary = CloneList(primary);
  copy->secondary = CloneList(secondary);
  return copy;
}

void CMopMachFeatures::ClearPrimary() { DestroyAll(&primary); }
void CMopMachFeatures::ClearSecondary() { DestroyAll(&secondary); }
// Forgets the links without deleting them, unlike ClearPrimary; the caller must already hold the
// pointers or the links are leaked.
void CMopMachFeatures::ReleasePrimary() { primary.clear(); }
void CMopMachFeatures::ReleaseSecondary() { secondary.clear(); }

void CMopMachFeatures::MoveFrom(CMopMachFeatures* other) {
  // With the set itself as source, insert would read from the vector it is growing, and the clears
  // would then drop its own links.
  if (other == nullptr || other == this) return;
  primary.insert(primary.end(), other->primary.begin(), other->primary.end());
  secondary.insert(secondary.end(), other->secondary.begin(), other->secondary.end());
  // Emptying the source completes the change of owner; otherwise both sets would delete the same
  // links. Stamps and flags stay as they were on both sides.
  other->primary.clear();
  other->secondary.clear();
}

bool CMopMachFeatures::RemoveFeature(CMachFeature* feature) {
  // Removes the first match only, searching the primary list before the secondary one, so a
  // feature linked in both takes two calls. A null feature matches the first link that has no
  // feature yet.
  for (MopMachFeatureList* list : {&primary, &secondary}) {
    const auto found =
        std::find_if(list->begin(), list->end(), [&](const CMopMachFeature* link) { return link->feature == feature; });
    if (found == list->end()) continue;
    CMopMachFeature* link = *found;
    // Takes out every entry with this pointer before the link is deleted, so that the list keeps
    // no dangling one.
    std::erase(*list, link);
    delete link;
    return true;
  }
  return false;
}

CMopMachFeature* CMopMachFeatures::FindLink(CMachFeature* feature) const {
  for (const MopMachFeatureList* list : {&primary, &secondary}) {
    for (CMopMachFeature* link : *list) {
      if (link->feature == feature) return link;
    }
  }
  return nullptr;
}

int32_t CMopMachFeatures::GetCount() const { return static_cast<int32_t>(primary.size()); }
int32_t CMopMachFeatures::GetSecondaryCount() const { return static_cast<int32_t>(secondary.size()); }
bool CMopMachFeatures::IsEmpty() const { return primary.empty() && secondary.empty(); }

// Looks at the primary list alone; secondary links do not change the answer.
CMopMachFeature* CMopMachFeatures::GetSingleFeature() const { return primary.size() == 1 ? primary[0] : nullptr; }

CMachHoleFeature* CMopMachFeatures::GetSingleHoleFeature() const {
  const CMopMachFeature* single = GetSingleFeature();
  return single != nullptr ? single->GetHoleFeature() : nullptr;
}

MachFeatureList CMopMachFeatures::GetFeaturesOfType(int32_t type) const {
  MachFeatureList features;
  for (const CMopMachFeature* link : primary) {
    // Links without a feature are skipped, and a feature linked twice is listed twice.
    if (link->feature != nullptr && link->feature->GetType() == type) features.push_back(link->feature);
  }
  return features;
}

bool CMopMachFeatures::HasFeatureOfType(int32_t type) const { return !GetFeaturesOfType(type).empty(); }

bool CMopMachFeatures::HasMixedTypes() const {
  // MACHFEAT_NONE stands for no type met so far; the first linked feature sets the type that later
  // ones are compared with.
  int32_t firstType = MACHFEAT_NONE;
  for (const CMopMachFeature* link : primary) {
    if (link->feature == nullptr) continue;
    const int32_t type = link->feature->GetType();
    if (firstType == MACHFEAT_NONE) {
      firstType = type;
    } else if (type != firstType) {
      return true;
    }
  }
  return false;
}

bool CMopMachFeatures::HaveEqualDepth(double tol) const {
  // A negative reference means that none has been taken yet. Depths are compared with the
  // reference, not with each other: with tol 0.1 the depths 5.0, 5.08 and 4.92 pass, although the
  // last two differ by 0.16.
  double reference = -1.0;
  for (const MopMachFeatureList* list : {&primary, &secondary}) {
    for (const CMopMachFeature* link : *list) {
      if (link->feature == nullptr) continue;
      const double depth = link->feature->GetDepth();
      if (reference < 0.0) {
        reference = depth;
      } else if (std::fabs(reference - depth) > tol) {
        return false;
      }
    }
  }
  return true;
}

double CMopMachFeatures::GetMinDepth() const {
  // A set without linked features returns this value unchanged, so a caller must allow for it
  // before calculating with the result.
  double smallest = DBL_MAX;
  for (const MopMachFeatureList* list : {&primary, &secondary}) {
    for (const CMopMachFeature* link : *list) {
      if (link->feature != nullptr) smallest = std::min(smallest, link->feature->GetDepth());
    }
  }
  return smallest;
}

std::vector<CMopMachFeatures*> CMopMachFeatures::SplitByType() const {
  std::vector<CMopMachFeatures*> sets;
  // An empty result means that there is nothing to split: the linked primary features share one
  // type, or there are none.
  if (!HasMixedTypes()) return sets;
  std::map<int32_t, CMopMachFeatures*> byType;
  for (const CMopMachFeature* link : primary) {
    if (link->feature == nullptr) continue;
    // The map creates a null entry for a type it meets first, which tells the next line to make
    // the set. The reference stores the new set in the map.
    CMopMachFeatures*& set = byType[link->feature->GetType()];
    if (set == nullptr) set = new CMopMachFeatures(hasPrimary != 0, hasSecondary != 0);
    // Makes a new link instead of cloning, so it has a new linkId and the identity frame. This set
    // keeps its own links, and the caller owns the returned sets.
    set->AddLink(CMopMachFeature::CreateFor(link->feature), 0);
  }
  // The map runs in ascending order of its keys, so the sets come out by type code and not in the
  // order of the links.
  for (const auto& [type, set] : byType) sets.push_back(set);
  return sets;
}

void CMopMachFeatures::GetAxis(POINT3_t* axis) const {
  if (axis == nullptr) return;
  *axis = {0, 0, 0};
  const CMopMachFeature* link = nullptr;
  // Only the first link of each list is tried, primary before secondary; if neither has a feature,
  // the axis stays 0, 0, 0.
  if (!primary.empty() && primary[0]->feature != nullptr) {
    link = primary[0];
  } else if (!secondary.empty() && secondary[0]->feature != nullptr) {
    link = secondary[0];
  }
  if (link != nullptr) link->feature->GetAxis(axis);
}

void CMopMachFeatures::SetFrame(const FRAME_t* frame) {
  if (frame == nullptr) return;
  for (MopMachFeatureList* list : {&primary, &secondary}) {
    for (CMopMachFeature* link : *list) link->frame = *frame;
  }
}

MopMachFeatureList CMopMachFeatures::CloneSecondary() const { return CloneList(secondary); }

MopMachFeatureList CMopMachFeatures::CloneList(const MopMachFeatureList& list) {
  MopMachFeatureList copy;
  copy.reserve(list.size());
  for (const CMopMachFeature* link : list) copy.push_back(link->Clone());
  return copy;
}

int32_t CMopMachFeatures::Relink(const MachFeatureList& features) {
  MachFeatureList all;
  for (CMachFeature* feature : features) {
    if (feature == nullptr) continue;
    all.push_back(feature);
    feature->CollectAll(all);
  }
  int32_t unlinked = 0;
  for (MopMachFeatureList* list : {&primary, &secondary}) {
    for (CMopMachFeature* link : *list) {
      // Links that already have a feature are left alone, so a further call with other features
      // searches and counts only those still open.
      if (link->feature != nullptr) continue;
      // The first match wins when two collected features carry the same GUID.
      const auto match = std::find_if(all.begin(), all.end(),
                                      [&](const CMachFeature* feature) { return GuidEqual(feature->id, link->featureId); });
      if (match != all.end()) {
        link->feature = *match;
      } else {
        ++unlinked;
      }
    }
  }
  return unlinked;
}

int32_t CMopMachFeatures::WriteList(const MopMachFeatureList& list, FILE* stream) {
  ERR_PASS(ArchiveWriteInt32(static_cast<int32_t>(list.size()), stream));
  for (CMopMachFeature* link : list) {
    // The kind follows the class of the link, not the type of its feature, because it tells
    // ReadList which Read fits the bytes behind it. A plain link to a feature with the hole code
    // is therefore written as -1.
    const bool hole = dynamic_cast<CMopMachHoleFeature*>(link) != nullptr;
    ERR_PASS(ArchiveWriteInt32(hole ? kHoleLinkKind : kPlainLinkKind, stream));
    ERR_PASS(link->Write(stream));
  }
  return 0;
}

int32_t CMopMachFeatures::ReadList(MopMachFeatureList* list, FILE* stream) {
  int32_t count = 0;
  ERR_PASS(ArchiveReadInt32(&count, stream));
  // The check counts at least 28 bytes for a link, 4 for the kind and 24 for the record, so 10
  // links need 280.
  ERR_PASS(ArchiveCheckCount(stream, count, kListedLinkBytes));
  for (int32_t i = 0; i < count; ++i) {
    int32_t kind = 0;
    ERR_PASS(ArchiveReadInt32(&kind, stream));
    // The unique_ptr frees the link when a failed read returns early; the list receives it only
    // after a complete read. Any kind other than the hole kind is read as a plain link.
    std::unique_ptr<CMopMachFeature> link(kind == kHoleLinkKind ? new CMopMachHoleFeature() : new CMopMachFeature());
    ERR_PASS(link->Read(stream));
    list->push_back(link.release());
  }
  return 0;
}

int32_t CMopMachFeatures::Write(FILE* stream) {
  if (!ArchiveStreamUsable(stream)) ERR_RETURN(ERR_BAD_ARGUMENT);
  // A list holding links is written whatever its flag said: links added
  // without UpdateFlags would otherwise be lost with the job.
  if (!primary.empty()) hasPrimary = 1;
  if (!secondary.empty()) hasSecondary = 1;
  ERR_PASS(ArchiveWriteInt32(kRecordVersion, stream));
  ERR_PASS(ArchiveWriteInt32(stamp, stream));
  ERR_PASS(ArchiveWriteUInt8(hasPrimary, stream));
  // A raised flag over an empty list is kept and stores a list with the count 0.
  if (hasPrimary != 0) ERR_PASS(WriteList(primary, stream));
  ERR_PASS(ArchiveWriteUInt8(hasSecondary, stream));
  if (hasSecondary != 0) ERR_PASS(WriteList(secondary, stream));
  return 0;
}

int32_t CMopMachFeatures::Read(FILE* stream) {
  if (!ArchiveStreamUsable(stream)) ERR_RETURN(ERR_BAD_ARGUMENT);
  int32_t version = 0;
  ERR_PASS(ArchiveReadInt32(&version, stream));
  if (version < 1 || version > kRecordVersion) ERR_RETURN(ERR_FAILED);
  // From here on the set changes as it is read: links are appended to what the lists already hold,
  // and a later failure leaves the stamp and the links read so far in place.
  ERR_PASS(ArchiveReadUid(&stamp, stream));
  // Version 1 has a single list of 20-byte entries without kinds or flags; they all become plain
  // primary links.
  if (version == 1) {
    int32_t count = 0;
    ERR_PASS(ArchiveReadInt32(&count, stream));
    ERR_PASS(ArchiveCheckCount(stream, count, CMopMachFeature::kEntryV1Bytes));
    for (int32_t i = 0; i < count; ++i) {
      std::unique_ptr<CMopMachFeature> link(new CMopMachFeature());
      ERR_PASS(link->ReadV1(stream));
      primary.push_back(link.release());
    }
    UpdateFlags();
    return 0;
  }
  // Version 2 stores both lists, each with kinds, but no flags, so the flags are derived from what
  // was read.
  if (version == 2) {
    ERR_PASS(ReadList(&primary, stream));
    ERR_PASS(ReadList(&secondary, stream));
    UpdateFlags();
    return 0;
  }
  // Later records put a flag byte before each list, and a list follows only when its flag is not
  // 0. The flags are kept as read, even if a list turns out empty.
  ERR_PASS(ArchiveReadUInt8(&hasPrimary, stream));
  if (hasPrimary != 0) ERR_PASS(ReadList(&primary, stream));
  ERR_PASS(ArchiveReadUInt8(&hasSecondary, stream));
  if (hasSecondary != 0) ERR_PASS(ReadList(&secondary, stream));
  return 0;
}
