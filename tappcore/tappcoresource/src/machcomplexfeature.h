// Features made of sub-features: the base of the stepped pocket. It has no
// geometry of its own; its Z range is the union of its sub-features' ranges.
#pragma once

#include <cstdint>
#include <cstdio>

#include "machiningfeature.h"

class CMachComplexFeature : public CMachFeature {
 public:
  static constexpr int32_t kComplexVersion = 1;

  CMachComplexFeature() = default;

  // int32 complexVersion, then the base record. A version other than 1
  // writes that int32 alone and gives -1. 0; -17; the base's codes.
  [[nodiscard]] int32_t Write(FILE* archive) override;
  // int32 version (into complexVersion), the base record. 0; -1 another
  // version; -18; the base's codes.
  [[nodiscard]] int32_t Read(FILE* archive) override;
  // The lowest bottom and highest top of the sub-features' ranges in the
  // frame. -2 null output; -9 without sub-features (outputs untouched); the
  // first failing sub-feature's code (the range of those before it written).
  [[nodiscard]] int32_t GetZRange(const FRAME_t* frame, double* zBottom, double* zTop) override;
  int32_t GetKind() const override { return 1; }
  void CollectAll(MachFeatureList& all) override = 0;
  // Appends the features the complex feature is made of.
  virtual void GetSubFeatures(MachFeatureList& features) = 0;

  // Version of the complex part of the record; recordVersion is the
  // subclass's own.
  int32_t complexVersion = kComplexVersion;
};
