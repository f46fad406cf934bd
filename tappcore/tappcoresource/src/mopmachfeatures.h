// An operation's set of feature links: two owned lists, a change stamp and
// the two flags that say which lists its record holds.
#pragma once

#include <cstdint>
#include <cstdio>
#include <vector>

#include "mopmachfeature.h"

using MopMachFeatureList = std::vector<CMopMachFeature*>;

class CMopMachFeatures {
 public:
  // The set record written: int32 3, int32 stamp, byte hasPrimary, [list],
  // byte hasSecondary, [list]; versions 1 and 2 are read too.
  static constexpr int32_t kRecordVersion = 3;

  // Empty lists, a new stamp, both flags 1.
  CMopMachFeatures();
  CMopMachFeatures(bool hasPrimary, bool hasSecondary);
  CMopMachFeatures(int32_t stamp, bool hasPrimary, bool hasSecondary);
  ~CMopMachFeatures();
  CMopMachFeatures(const CMopMachFeatures&) = delete;
  CMopMachFeatures& operator=(const CMopMachFeatures&) = delete;

  // AddLink(CreateFor(feature), which).
  void AddFeature(CMachFeature* feature, int32_t which);
  // Appends the link (taken over) to list 0 (primary) or 1 (secondary);
  // any other list number destroys it.
  void AddLink(CMopMachFeature* link, int32_t which);
  // hasSecondary = secondary not empty; hasPrimary = primary not empty or
  // secondary empty.
  void UpdateFlags();
  CMopMachFeatures* Clone() const;
  void ClearPrimary();
  void ClearSecondary();
  // Empty the list without destroying its links.
  void ReleasePrimary();
  void ReleaseSecondary();
  // Takes every link of other, list by list, in order.
  void MoveFrom(CMopMachFeatures* other);
  // Destroys the first link of the feature (primary list first); false when none.
  bool RemoveFeature(CMachFeature* feature);
  CMopMachFeature* FindLink(CMachFeature* feature) const;
  int32_t GetCount() const;
  int32_t GetSecondaryCount() const;
  bool IsEmpty() const;
  // The only primary link, or null.
  CMopMachFeature* GetSingleFeature() const;
  CMachHoleFeature* GetSingleHoleFeature() const;
  // The linked features of the primary list of the type, in order.
  MachFeatureList GetFeaturesOfType(int32_t type) const;
  bool HasFeatureOfType(int32_t type) const;
  // Links without a feature (read, not yet linked again) are skipped by
  // these four.
  bool HasMixedTypes() const;
  bool HaveEqualDepth(double tol) const;
  // DBL_MAX without features.
  double GetMinDepth() const;
  // New sets, one a type in ascending order, when the primary features are
  // of several types; else empty. The source is unchanged.
  std::vector<CMopMachFeatures*> SplitByType() const;
  // The axis of the first linked feature, primary list first; (0, 0, 0).
  void GetAxis(POINT3_t* axis) const;
  void SetFrame(const FRAME_t* frame);
  MopMachFeatureList CloneSecondary() const;
  static MopMachFeatureList CloneList(const MopMachFeatureList& list);
  // Gives every link without a feature the feature among the given ones and
  // their descendants whose id is its featureId; the number still unlinked.
  int32_t Relink(const MachFeatureList& features);

  // 0; -2 for a null stream; -17; a link's code. A list that holds links is
  // written (its flag set) even when its flag was 0.
  [[nodiscard]] int32_t Write(FILE* stream);
  // Appends the links of the record. 0; -2; -18 (also for counts beyond the
  // stream); -1 for another version; a link's code.
  [[nodiscard]] int32_t Read(FILE* stream);
  [[nodiscard]] static int32_t WriteList(const MopMachFeatureList& list, FILE* stream);
  [[nodiscard]] static int32_t ReadList(MopMachFeatureList* list, FILE* stream);

  MopMachFeatureList primary;
  MopMachFeatureList secondary;
  int32_t stamp;
  uint8_t hasPrimary;
  uint8_t hasSecondary;
};
