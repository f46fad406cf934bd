// Test helpers for machining features: a test-only feature class with a
// small record of its own, put into the factory under a type code for the
// life of a guard, and the ids, frames and tree of the golden feature
// records (tests/data/machfeature/make_golden.py).
#pragma once

#include <cstdint>
#include <cstdio>

#include "bspersistentid.h"
#include "machfeaturereadwritehelper.h"
#include "machholefeature.h"
#include "machiningfeature.h"

// Its record: int32 class version (2), the base record, float64 depth. The
// mesh, outline and Z range are whatever a test hands it (the feature owns
// the mesh and the outline traces it is given, as the base's caches).
class CTestMachFeature : public CMachFeature {
 public:
  static constexpr int32_t kVersion = 2;
  CTestMachFeature() { recordVersion = kVersion; }

  int32_t GetType() const override { return type; }
  int32_t GetKind() const override { return 1; }
  int32_t Write(FILE* archive) override;
  int32_t Read(FILE* archive) override;
  MESH_t* GetMesh(double tol) override { return meshCache; }
  int32_t BuildOutline(double tol) override;
  int32_t GetZRange(const FRAME_t* frame, double* zBottom, double* zTop) override;

  int32_t type = MACHFEAT_BOSS;
  double depth = 0.0;
  // Traces BuildOutline appends (copied each time), and how often it ran.
  TRACELISTNODE_t* outline = nullptr;
  int32_t outlineBuilds = 0;
  bool hasZRange = false;
  double zBottom = 0.0;
  double zTop = 0.0;

  ~CTestMachFeature() override;
};

// Puts CTestMachFeature under a type code (MACHFEAT_BOSS by default) while
// it lives and puts back what was there.
class ScopedTestFeatureType {
 public:
  explicit ScopedTestFeatureType(int32_t type = MACHFEAT_BOSS);
  ~ScopedTestFeatureType();
  ScopedTestFeatureType(const ScopedTestFeatureType&) = delete;
  ScopedTestFeatureType& operator=(const ScopedTestFeatureType&) = delete;

 private:
  int32_t type_;
  MachFeatureConstructor previous_;
};

// The golden records' GUIDs and placements.
extern const GUID kFeatureGuidA;
extern const GUID kFeatureGuidB;
extern const GUID kFeatureGuidC;
extern const FRAME_t kFeaturePlacement1;
extern const FRAME_t kFeaturePlacement2;

// The golden ids by kind (0..5, 7 and -1 for none), built field by field.
PersistentIdPtr GoldenPersistentId(int32_t kind);
// The feature tree of feature_tree_v3.bin, built in memory (stamps set).
CTestMachFeature* GoldenFeatureTree();

// A counterbored, drill-pointed hole: radius 8 down to 4, radius 5 down to
// 14, a 90-degree point down to 19. Placements: world axes at (10, 20, 5)
// and at (40, 20, 5), and kTiltedHoleFrame.
extern const FRAME_t kTiltedHoleFrame;
CMachHoleFeature* CounterboredHole();
