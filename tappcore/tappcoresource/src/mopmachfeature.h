// Links from a machining operation to the features it machines: a link
// points at a feature without owning it and carries the feature's identity,
// so that a link read back from a job finds its feature again.
#pragma once

#include <cstdint>
#include <cstdio>

#include "frame.h"
#include "mach3dpocketfeature.h"
#include "machbossfeature.h"
#include "machchamferfeature.h"
#include "machcornerfeature.h"
#include "machfilletfeature.h"
#include "machholefeature.h"
#include "machiningfeature.h"
#include "machplanarfacefeature.h"
#include "machprismaticpocketfeature.h"
#include "machprismaticslotfeature.h"
#include "machsilhouettefeature.h"
#include "machsteppedpocketfeature.h"
#include "machtslotfeature.h"
#include "machvslotfeature.h"
#include "trace.h"
#include "winguid.h"

class CMopMachFeature {
 public:
  // The link record: int32 version 2, GUID featureId, int32 linkId.
  static constexpr int32_t kRecordVersion = 2;
  // Bytes of the record and of a version-1 entry (GUID, linkId).
  static constexpr int64_t kRecordBytes = 24;
  static constexpr int64_t kEntryV1Bytes = 20;

  // No feature, the identity frame, a zero featureId, a new linkId.
  CMopMachFeature();
  CMopMachFeature(const GUID& id, int32_t linkId);
  virtual ~CMopMachFeature() = default;
  CMopMachFeature(const CMopMachFeature&) = delete;
  CMopMachFeature& operator=(const CMopMachFeature&) = delete;

  // 0; -2 for a null file; -17.
  [[nodiscard]] virtual int32_t Write(FILE* file);
  // 0; -2 for a null file; -18 on a short read or another version.
  [[nodiscard]] virtual int32_t Read(FILE* file);
  // A new link of the same class with the same feature, frame and ids.
  virtual CMopMachFeature* Clone() const;
  // A version-1 entry: GUID and linkId. 0; -2; -18.
  [[nodiscard]] int32_t ReadV1(FILE* file);

  // A hole link for a hole (type 7), else a plain link; both with a new
  // linkId and the identity frame. Null for a null feature.
  static CMopMachFeature* CreateFor(CMachFeature* feature);
  // The linked feature as its class: null without a feature, when its type
  // code is not the class's, or when a feature reporting that code is of
  // another class.
  CMachPrismaticSlotFeature* GetPrismaticSlotFeature() const;
  CMachTSlotFeature* GetTSlotFeature() const;
  CMachVSlotFeature* GetVSlotFeature() const;
  CMachPrismaticPocketFeature* GetPrismaticPocketFeature() const;
  CMachBossFeature* GetBossFeature() const;
  CMachPlanarFaceFeature* GetPlanarFaceFeature() const;
  CMachHoleFeature* GetHoleFeature() const;
  CMach3DPocketFeature* Get3DPocketFeature() const;
  CMachFilletFeature* GetFilletFeature() const;
  CMachChamferFeature* GetChamferFeature() const;
  CMachSteppedPocketFeature* GetSteppedPocketFeature() const;
  CMachSilhouetteFeature* GetSilhouetteFeature() const;
  // The linked feature as a corner feature, whatever its type code; null
  // without a feature or for another class.
  CMachCornerFeature* GetCornerFeature() const;

  CMachFeature* feature;  // not owned
  FRAME_t frame;
  GUID featureId;
  int32_t linkId;
};

class CMopMachHoleFeature : public CMopMachFeature {
 public:
  // The hole-link record: int32 version 1, the link record, int32
  // hasProfile and the profile (trace archive version 8).
  static constexpr int32_t kHoleRecordVersion = 1;

  CMopMachHoleFeature();
  // Takes the profile over.
  CMopMachHoleFeature(TRACE_t* profile, const GUID& id, int32_t linkId);
  // Links the hole, with a copy of its profile.
  explicit CMopMachHoleFeature(CMachHoleFeature* hole);
  ~CMopMachHoleFeature() override;

  [[nodiscard]] int32_t Write(FILE* file) override;
  [[nodiscard]] int32_t Read(FILE* file) override;
  CMopMachFeature* Clone() const override;

  TRACE_t* profile;  // owned
};
