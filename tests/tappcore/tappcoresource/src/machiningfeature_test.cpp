/*
 * Checks how a machining feature keeps its identity, child tree, placements, cached mesh and
 * outline, and persistent ids. The tests work through a test subclass whose fields are set
 * directly: a planted mesh soup or outline trace stands in for real geometry, and the base class
 * methods then read it. Placement changes, the stamp and the two caches are tied together, so
 * several tests make a change and then look at the stamp or the caches. Much of the rest pins down
 * ownership, since features and placements are raw pointers that either stay listed under an owner
 * or must be freed by the test.
 */
#include "machiningfeature.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <vector>

#include "error.h"
#include "error_recorder.h"
#include "machfeature_fixture.h"
#include "mesh_fixture.h"
#include "ring.h"
#include "tracebuild.h"

namespace {

using FeaturePtr = std::unique_ptr<CTestMachFeature>;

// The terminator is not copied, so the name ends properly only because a new feature's name starts
// out zeroed. The text has to fit in the name array, as nothing here limits the length.
FeaturePtr Named(const char16_t* text) {
  FeaturePtr feature(new CTestMachFeature());
  for (int i = 0; text[i] != 0; ++i) feature->name[i] = text[i];
  return feature;
}

TEST(MachFeature, ConstructionState) {
  CTestMachFeature a;
  CTestMachFeature b;
  EXPECT_EQ(a.persistentId.kind, PID_NONE);
  EXPECT_FALSE(a.HasPersistentId());
  EXPECT_FALSE(GuidEqual(a.id, b.id)) << "each feature draws its own identity";
  // The top four bits of Data3 hold the GUID version, and 4 means randomly generated.
  EXPECT_EQ(a.id.Data3 >> 12, 4);
  EXPECT_NE(a.stamp, b.stamp);
  EXPECT_EQ(a.name[0], 0);
  EXPECT_EQ(a.parent, nullptr);
  EXPECT_EQ(a.GetFirstPlacement(), nullptr);
}

TEST(MachFeature, BaseSlotsThatAClassDoesNotProvide) {
  CTestMachFeature feature;
  MESH_t* mesh = nullptr;
  EXPECT_EQ(feature.GetTopMesh(0.1, &mesh), MACHFEAT_NOT_PROVIDED);
  EXPECT_EQ(feature.GetVolumeMesh(0.1, &mesh), MACHFEAT_NOT_PROVIDED);
  // The qualified calls bypass virtual dispatch, so these lines reach the base class's own
  // versions whatever the test subclass overrides.
  EXPECT_EQ(feature.CMachFeature::GetZRange(nullptr, nullptr, nullptr), MACHFEAT_NOT_PROVIDED);
  EXPECT_EQ(feature.CMachFeature::BuildOutline(0.1), MACHFEAT_NOT_PROVIDED);
  EXPECT_EQ(feature.CMachFeature::GetMesh(0.1), nullptr);
  EXPECT_EQ(feature.GetDepth(), 0.0) << "no Z range";
  feature.hasZRange = true;
  feature.zBottom = -4.5;
  feature.zTop = 2.0;
  // Depth is top minus bottom: 2.0 - (-4.5) = 6.5.
  EXPECT_EQ(feature.GetDepth(), 6.5);
  BOX_t box{};
  EXPECT_EQ(feature.GetBox(0.1, nullptr, &box), ERR_NULL_OBJECT);
  POINT3_t axis{};
  feature.GetAxis(&axis);
  EXPECT_EQ(axis.z, 1.0);
  EXPECT_TRUE(feature.IsAxisAlong({0, 0, 1}));
  // The direction test has a tolerance: a tilt of about 0.0009 radians passes and one of about
  // 0.01 fails. It is also signed, so the exactly opposite direction does not count as along the
  // axis.
  EXPECT_TRUE(feature.IsAxisAlong({0, 0.0009, 0.9999996}));
  EXPECT_FALSE(feature.IsAxisAlong({0, 0.01, 0.99995}));
  EXPECT_FALSE(feature.IsAxisAlong({0, 0, -1}));
}

TEST(MachFeature, CollectAllListsChildrenBeforeTheirDescendants) {
  FeaturePtr root = Named(u"R");
  CTestMachFeature* a = Named(u"A").release();
  CTestMachFeature* b = Named(u"B").release();
  CTestMachFeature* a1 = Named(u"A1").release();
  CTestMachFeature* a2 = Named(u"A2").release();
  CTestMachFeature* b1 = Named(u"B1").release();
  // The false result only reports the null entry. Both a and b are still added, as the collected
  // list below shows.
  EXPECT_FALSE(root->AddChildren({a, nullptr, b})) << "a null entry";
  EXPECT_TRUE(a->AddChildren({a1, a2}));
  EXPECT_TRUE(b->AddChild(b1));
  EXPECT_FALSE(b->AddChild(b));
  MachFeatureList all;
  root->CollectAll(all);
  // The root itself is left out. Its children a and b come first, followed by a's children and
  // then b's.
  EXPECT_EQ(all, (MachFeatureList{a, b, a1, a2, b1}));
  EXPECT_EQ(a1->parent, a);
  EXPECT_EQ(&root->GetChildren(), &root->children);

  // Removing or clearing does not delete; the removed child's parent goes.
  root->RemoveChild(b);
  EXPECT_EQ(b->parent, nullptr);
  EXPECT_EQ(root->children, MachFeatureList{a});
  // Once removed, b belongs to the caller. Its child b1 is still listed under it and so is not
  // deleted separately, unlike a1 and a2, which are cut loose by ClearChildren.
  delete b;
  a->ClearChildren();
  EXPECT_EQ(a1->parent, a) << "cleared children keep their parent link";
  delete a1;
  delete a2;
}

TEST(MachFeature, PlacementsRenewTheStampOnEveryChange) {
  CTestMachFeature feature;
  int32_t stamp = feature.stamp;
  // Each call compares against the stamp seen by the previous call and then takes the current one
  // as the new baseline. It must therefore follow each step being checked, or two changes would be
  // seen as one.
  auto renewed = [&] {
    const bool changed = feature.stamp != stamp;
    stamp = feature.stamp;
    return changed;
  };
  const FRAME_t tilted{{0, 0, 0}, {0, 0, 1}, {0, 1, 0}, {-1, 0, 0}};
  ASSERT_TRUE(feature.AddPlacement(tilted, {1, 2, 3}));
  EXPECT_TRUE(renewed());
  ASSERT_TRUE(feature.AddPlacementAt({4, 5, 6}));
  EXPECT_TRUE(renewed());
  FEATUREPLACEMENT_t* first = feature.placements[0];
  FEATUREPLACEMENT_t* second = feature.placements[1];
  // The origin comes from the point argument while the axes come from the frame. AddPlacementAt
  // takes no frame and gives an x axis along world x.
  EXPECT_EQ(first->frame.origin.z, 3.0);
  EXPECT_EQ(first->frame.zAxis.x, -1.0);
  EXPECT_EQ(second->frame.xAxis.x, 1.0);
  EXPECT_EQ(first->owner, &feature);

  FEATUREPLACEMENT_t* extra = nullptr;
  // A null frame is accepted. Creating a placement with an owner does not list it; that takes the
  // insert that follows.
  ASSERT_EQ(FeaturePlacementCreate(nullptr, &feature, &extra), 0);
  ASSERT_TRUE(feature.InsertPlacementBefore(second, extra));
  EXPECT_TRUE(renewed());
  EXPECT_EQ(feature.placements, (FeaturePlacementList{first, extra, second}));
  EXPECT_FALSE(feature.InsertPlacementBefore(nullptr, extra));
  EXPECT_FALSE(feature.AppendPlacement(nullptr));
  // One check covers both refused calls above: neither may touch the stamp.
  EXPECT_FALSE(renewed());

  // Listed twice, removed twice; a placement not listed changes nothing.
  ASSERT_TRUE(feature.InsertPlacementFirst(extra));
  EXPECT_TRUE(renewed());
  // The list is now extra, first, extra, second, and a single call takes out both entries. The
  // placement itself stays alive, which is why it can be passed again below and freed later.
  EXPECT_TRUE(feature.RemovePlacement(extra));
  EXPECT_TRUE(renewed());
  EXPECT_EQ(feature.placements, (FeaturePlacementList{first, second}));
  EXPECT_FALSE(feature.RemovePlacement(extra));
  EXPECT_FALSE(renewed());

  // Deleting frees both caches.
  feature.meshCache = MeshSoupOf({{{{0, 0, 0}, {1, 0, 0}, {0, 1, 0}}}});
  feature.DeletePlacement(extra);  // not listed: nothing happens
  EXPECT_NE(feature.meshCache, nullptr);
  FeaturePlacementFree(&extra);
  feature.DeletePlacement(first);
  EXPECT_TRUE(renewed());
  EXPECT_EQ(feature.meshCache, nullptr);
  EXPECT_EQ(feature.GetFirstPlacement(), second);
  feature.DeleteAllPlacements();
  EXPECT_TRUE(renewed());
  EXPECT_TRUE(feature.placements.empty());
}

// A mesh or outline built before a placement changes would miss it.
TEST(MachFeature, EveryPlacementChangeFreesTheCaches) {
  CTestMachFeature feature;
  const FRAME_t world{{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {0, 0, 1}};
  FEATUREPLACEMENT_t* kept = nullptr;
  ASSERT_EQ(FeaturePlacementCreate(&world, &feature, &kept), 0);
  ASSERT_TRUE(feature.AppendPlacement(kept));
  // The order matters, because the steps share one list. Starting from kept alone, steps 0 and 1
  // append two placements, step 2 unlists the last, step 3 deletes the other, and steps 4 and 5
  // insert ahead of kept. Since kept is the insertion point in step 5, the step that deletes
  // everything has to come last.
  const std::vector<std::function<void()>> changes = {
      [&] { (void)feature.AddPlacementAt({1, 0, 0}); },
      [&] { (void)feature.AddPlacement(world, {2, 0, 0}); },
      [&] { (void)feature.RemovePlacement(feature.placements.back()); },
      [&] { feature.DeletePlacement(feature.placements.back()); },
      [&] {
        FEATUREPLACEMENT_t* first = nullptr;
        ASSERT_EQ(FeaturePlacementCreate(&world, &feature, &first), 0);
        (void)feature.InsertPlacementFirst(first);
      },
      [&] {
        FEATUREPLACEMENT_t* before = nullptr;
        ASSERT_EQ(FeaturePlacementCreate(&world, &feature, &before), 0);
        (void)feature.InsertPlacementBefore(kept, before);
      },
      [&] { feature.DeleteAllPlacements(); },
  };
  TRACE_t* line = nullptr;
  const POINT3_t p0{0, 0, 0}, p1{1, 0, 0};
  ASSERT_EQ(TraceCreateLine(&p0, &p1, &line), 0);
  ASSERT_EQ(TraceListAppendTrace(line, &feature.outline), 0);
  std::vector<FEATUREPLACEMENT_t*> removed;
  for (size_t i = 0; i < changes.size(); ++i) {
    SCOPED_TRACE(i);
    // Both caches are refilled on every round, since the previous change emptied them and a null
    // check would otherwise prove nothing.
    feature.meshCache = MeshSoupOf({{{{0, 0, 0}, {1, 0, 0}, {0, 1, 0}}}});
    ASSERT_NE(feature.GetOutlineTraces(0.1), nullptr);
    // Step 2 unlists a placement without freeing it, so its pointer is saved beforehand and
    // released after the loop.
    if (i == 2) removed.push_back(feature.placements.back());
    changes[i]();
    EXPECT_EQ(feature.meshCache, nullptr);
    EXPECT_EQ(feature.outlineCache, nullptr);
  }
  for (FEATUREPLACEMENT_t* placement : removed) FeaturePlacementFree(&placement);
}

TEST(MachFeature, OutlineIsBuiltOnceAndKeptWhateverTheTolerance) {
  CTestMachFeature feature;
  EXPECT_EQ(feature.GetOutlineTraces(0.01), nullptr) << "nothing built";
  TRACE_t* arc = nullptr;
  const POINT3_t p0{10, 0, 0}, p1{0, 10, 0}, p2{-10, 0, 0};
  ASSERT_EQ(TraceCreateArc(&p0, &p1, &p2, &arc), 0);
  ASSERT_EQ(TraceListAppendTrace(arc, &feature.outline), 0);
  // Read after the empty request above, so that the final comparison counts only what happens once
  // the outline holds an arc.
  const int32_t builds = feature.outlineBuilds;
  TRACELISTNODE_t* fine = feature.GetOutlineTraces(0.01);
  ASSERT_NE(fine, nullptr);
  const int32_t fineVertices = RingCount(fine->trace);
  EXPECT_GT(fineVertices, 10) << "arcs made lines at the tolerance";
  EXPECT_EQ(feature.outlineTolerance, 0.01);
  // A different tolerance returns the same list, still with its fine vertices. Only dropping the
  // cache would lead to a new build.
  EXPECT_EQ(feature.GetOutlineTraces(0.5), fine);
  EXPECT_EQ(RingCount(fine->trace), fineVertices);
  EXPECT_EQ(feature.outlineBuilds, builds + 1);
}

TEST(MachFeature, HitByRayAndBoxUseTheMesh) {
  CTestMachFeature feature;
  POINT3_t hit{};
  double distance = -1;
  {
    ScopedErrorRecorder errors;
    EXPECT_FALSE(feature.HitByRay({0, 0, 10}, {0, 0, -1}, 0.1, &hit, &distance));
    // Without a mesh the ray test returns false and also records exactly one error, unlike a plain
    // miss, where only the return value is checked.
    EXPECT_EQ(errors.Codes(), std::vector<int32_t>{ERR_NULL_OBJECT});
  }
  feature.meshCache = MeshSoupOf({{{{0, 0, 2}, {4, 0, 2}, {0, 4, 2}}}});
  // The triangle lies at z = 2 with legs of length 4, so (1, 1) is inside it, and a ray starting
  // at z = 10 travels 8 to reach it. The point (5, 5) lies outside.
  ASSERT_TRUE(feature.HitByRay({1, 1, 10}, {0, 0, -1}, 0.1, &hit, &distance));
  EXPECT_DOUBLE_EQ(hit.z, 2.0);
  EXPECT_DOUBLE_EQ(distance, 8.0);
  EXPECT_TRUE(feature.HitByRay({1, 1, 10}, {0, 0, -1}, 0.1, &hit, nullptr));
  EXPECT_FALSE(feature.HitByRay({5, 5, 10}, {0, 0, -1}, 0.1, &hit, &distance));
  BOX_t box{};
  ASSERT_EQ(feature.GetBox(0.1, nullptr, &box), 0);
  EXPECT_FLOAT_EQ(box.maxX, 4.0);
  EXPECT_FLOAT_EQ(box.minZ, 2.0);
}

TEST(MachFeature, IdsReachEveryDescendant) {
  FeaturePtr root = Named(u"R");
  CTestMachFeature* child = Named(u"C").release();
  CTestMachFeature* grandchild = Named(u"G").release();
  ASSERT_TRUE(child->AddChild(grandchild));
  ASSERT_TRUE(root->AddChild(child));
  const PersistentIdPtr id = GoldenPersistentId(PID_GUID_BYTES);
  ASSERT_EQ(root->SetPersistentId(id.get()), 0);
  for (const CMachFeature* feature : {static_cast<CMachFeature*>(root.get()), static_cast<CMachFeature*>(child),
                                      static_cast<CMachFeature*>(grandchild)}) {
    EXPECT_TRUE(feature->HasPersistentId());
    EXPECT_EQ(PersistentIdEqual(&feature->persistentId, id.get()), 1);
    // Equal content at a different address shows that each feature holds its own copy of the
    // bytes, so the source id can be released independently.
    EXPECT_NE(feature->persistentId.bytes, id->bytes);
  }
  ASSERT_EQ(root->SetPersistentId(GoldenPersistentId(PID_GUID).get()), 0);
  EXPECT_EQ(grandchild->persistentId.bytes, nullptr) << "the old string was freed";
  EXPECT_EQ(root->SetPersistentId(nullptr), ERR_BAD_ARGUMENT);

  const PersistentIdPtr a = GoldenPersistentId(PID_BYTES);
  const PersistentIdPtr b = GoldenPersistentId(PID_GUID_PATH);
  ASSERT_EQ(root->SetRelatedIds({a.get(), nullptr, b.get()}), 0);
  // The null entry in the first call is skipped without an error. The second call replaces the
  // list instead of extending it, so the size stays 2 and not 4.
  ASSERT_EQ(root->SetRelatedIds({a.get(), b.get()}), 0);
  for (const CMachFeature* feature : {static_cast<CMachFeature*>(root.get()), static_cast<CMachFeature*>(grandchild)}) {
    ASSERT_EQ(feature->relatedIds.size(), 2u);
    EXPECT_EQ(PersistentIdEqual(feature->relatedIds[0], a.get()), 1);
    EXPECT_EQ(PersistentIdEqual(feature->relatedIds[1], b.get()), 1);
  }
  root->ClearRelatedIds();
  EXPECT_TRUE(root->relatedIds.empty());
  // Setting related ids reaches the descendants, but clearing them affects only the feature it is
  // called on.
  EXPECT_EQ(child->relatedIds.size(), 2u);
}

}  // namespace
