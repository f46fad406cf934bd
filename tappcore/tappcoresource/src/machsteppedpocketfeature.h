// Stepped pockets: prismatic pockets nested one below the other, each deeper
// step lying in the floor of the step above. The steps form a tree in the
// child lists: the stepped pocket's children are the top steps, every step's
// children the steps below it; any other feature in those lists is attached
// to a step. The steps are walked breadth first, level by level, in
// child-list order within a level. Results are 0 or a negative code,
// failures reported.
#pragma once

#include <cstdint>
#include <cstdio>
#include <vector>

#include "machcomplexfeature.h"
#include "machprismaticpocketfeature.h"

class CMachSteppedPocketFeature : public CMachComplexFeature {
 public:
  static constexpr int32_t kVersion = 1;

  CMachSteppedPocketFeature();
  // Makes the feature the first child, taking it out of its former parent's
  // child list. Null gives an empty stepped pocket.
  explicit CMachSteppedPocketFeature(CMachFeature* first);
  // Empties attached (not deleted); the children are deleted with the base.
  ~CMachSteppedPocketFeature() override;

  // int32 recordVersion, then the complex record. Another version writes
  // that int32 alone and gives -1. 0; -17; the complex record's codes.
  [[nodiscard]] int32_t Write(FILE* archive) override;
  // 0; -1 another version; -18; the complex record's codes.
  [[nodiscard]] int32_t Read(FILE* archive) override;
  // Takes every attached feature out of its parent's child list (not deleted).
  void ClearChildren() override;
  // attached, refilled with the features under the steps that are not steps.
  MachFeatureList& GetChildren() override;
  // Appends each attached feature followed by its own CollectAll.
  void CollectAll(MachFeatureList& all) override;
  // The steps' walls and floors (no top), each floor with the openings of
  // the steps below cut out; built once, null after a failure.
  MESH_t* GetMesh(double tol) override;
  // The first child's axis; (0, 0, 1) without children.
  void GetAxis(POINT3_t* out) override;
  int32_t GetType() const override { return MACHFEAT_STEPPED_POCKET; }
  // Copies of every step's outline traces at outlineTolerance.
  [[nodiscard]] int32_t BuildOutline(double tol) override;
  void GetSubFeatures(MachFeatureList& features) override;

  // The sections at z of every step whose range holds z (strictly, within
  // 1e-6), with class marks, in step order; *list null when none does.
  // -2 null output; -1 a step that is not a prismatic pocket; the steps'
  // codes (a step without a boundary: -9).
  [[nodiscard]] int32_t GetBoundaryAtZ(const FRAME_t* frame, double z, TRACELISTNODE_t** list);
  // The tops of the steps below the top steps, highest first.
  std::vector<double> GetStepLevels(const FRAME_t* frame);
  // The island levels of every step, highest first.
  std::vector<double> GetIslandLevels(const FRAME_t* frame);
  bool FirstStepHasStockEdges() const;

  // The result of the last GetChildren; not owned.
  MachFeatureList attached;

 private:
  // Walks the tree breadth first, calling visit(feature, isStep) per entry.
  template <class Visit>
  void WalkSteps(Visit visit) const;
};
