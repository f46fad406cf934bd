#include "mopmachfeature.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <vector>

#include "machfeature_fixture.h"

namespace {

// Which accessor gives the feature for each type code, and the corner one.
struct Accessor {
  int32_t type;
  std::function<CMachFeature*(const CMopMachFeature&)> get;
};

const std::vector<Accessor>& Accessors() {
  static const std::vector<Accessor> accessors{
      {MACHFEAT_PRISMATIC_SLOT, [](const CMopMachFeature& l) { return l.GetPrismaticSlotFeature(); }},
      {MACHFEAT_TSLOT, [](const CMopMachFeature& l) { return l.GetTSlotFeature(); }},
      {MACHFEAT_VSLOT, [](const CMopMachFeature& l) { return l.GetVSlotFeature(); }},
      {MACHFEAT_PRISMATIC_POCKET, [](const CMopMachFeature& l) { return l.GetPrismaticPocketFeature(); }},
      {MACHFEAT_BOSS, [](const CMopMachFeature& l) { return l.GetBossFeature(); }},
      {MACHFEAT_PLANAR_FACE, [](const CMopMachFeature& l) { return l.GetPlanarFaceFeature(); }},
      {MACHFEAT_HOLE, [](const CMopMachFeature& l) { return l.GetHoleFeature(); }},
      {MACHFEAT_3D_POCKET, [](const CMopMachFeature& l) { return l.Get3DPocketFeature(); }},
      {MACHFEAT_FILLET, [](const CMopMachFeature& l) { return l.GetFilletFeature(); }},
      {MACHFEAT_CHAMFER, [](const CMopMachFeature& l) { return l.GetChamferFeature(); }},
      {MACHFEAT_STEPPED_POCKET, [](const CMopMachFeature& l) { return l.GetSteppedPocketFeature(); }},
      {MACHFEAT_SILHOUETTE, [](const CMopMachFeature& l) { return l.GetSilhouetteFeature(); }},
  };
  return accessors;
}

TEST(CMopMachFeature, TypedAccess) {
  // A link to a feature of each class gives it from its own accessor only;
  // the corner accessor gives fillets and chamfers whatever they report.
  for (int32_t type = 1; type <= MACHFEAT_TYPE_LAST; ++type) {
    SCOPED_TRACE(type);
    const std::unique_ptr<CMachFeature> feature(MachFeatureCreate(type));
    ASSERT_NE(feature, nullptr);
    CMopMachFeature link;
    link.feature = feature.get();
    for (const Accessor& accessor : Accessors()) {
      EXPECT_EQ(accessor.get(link), accessor.type == type ? feature.get() : nullptr) << accessor.type;
    }
    const bool corner = type == MACHFEAT_FILLET || type == MACHFEAT_CHAMFER;
    EXPECT_EQ(link.GetCornerFeature(), corner ? feature.get() : nullptr);
  }
  // A link without a feature gives nothing.
  CMopMachFeature empty;
  for (const Accessor& accessor : Accessors()) EXPECT_EQ(accessor.get(empty), nullptr);
  EXPECT_EQ(empty.GetCornerFeature(), nullptr);
}

TEST(CMopMachFeature, TypedAccessChecksTheClass) {
  // A feature that reports the fillet's or the boss's code without being of
  // that class is not handed out as one.
  for (const int32_t type : {MACHFEAT_FILLET, MACHFEAT_BOSS, MACHFEAT_PLANAR_FACE}) {
    CTestMachFeature impostor;
    impostor.type = type;
    CMopMachFeature link;
    link.feature = &impostor;
    for (const Accessor& accessor : Accessors()) EXPECT_EQ(accessor.get(link), nullptr) << accessor.type;
    EXPECT_EQ(link.GetCornerFeature(), nullptr);
  }
  // A fillet link: the fillet from both its accessors, not a chamfer; a
  // boss link: no corner.
  CMachFilletFeature fillet;
  CMopMachFeature filletLink;
  filletLink.feature = &fillet;
  EXPECT_EQ(filletLink.GetFilletFeature(), &fillet);
  EXPECT_EQ(filletLink.GetCornerFeature(), &fillet);
  EXPECT_EQ(filletLink.GetChamferFeature(), nullptr);
  CMachBossFeature boss;
  CMopMachFeature bossLink;
  bossLink.feature = &boss;
  EXPECT_EQ(bossLink.GetBossFeature(), &boss);
  EXPECT_EQ(bossLink.GetCornerFeature(), nullptr);
}

}  // namespace
