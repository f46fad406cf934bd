/*
 * Models a stepped pocket as a tree of prismatic pocket steps and answers queries by asking each
 * step in turn. WalkSteps is the one traversal: GetSubFeatures keeps the steps it meets, while
 * GetChildren, CollectAll and ClearChildren keep the other features. The region, level, outline
 * and mesh methods first gather the steps through GetSubFeatures, then combine what each step
 * returns. Outline and mesh results are kept in the inherited outlineCache and meshCache.
 */
#include "machsteppedpocketfeature.h"

#include <deque>

#include "archive.h"
#include "error.h"
#include "geom.h"
#include "geombuild.h"

namespace {

// Sections reach a little beyond a step's range.
constexpr double kRangeTolerance = 1e-6;

// Goes by the reported type, not by the C++ class. It reads the feature without a null test, so
// WalkSteps drops null entries before asking.
bool IsStep(const CMachFeature* feature) { return feature->GetType() == MACHFEAT_PRISMATIC_POCKET; }

// Takes charge of the mesh whatever the result: on success it stays in the geom, on failure it is
// freed here. A null mesh counts as nothing to add and gives 0.
int32_t AddTo(GEOM_t* geom, MESH_t* mesh) {
  if (mesh == nullptr) return 0;
  const int32_t status = GeomAddMesh(mesh, geom);
  if (status < 0) {
    (void)MeshFree(&mesh);  // only memory to release
    ERR_RETURN(status);
  }
  return 0;
}

}  // namespace

CMachSteppedPocketFeature::CMachSteppedPocketFeature() { recordVersion = kVersion; }

CMachSteppedPocketFeature::CMachSteppedPocketFeature(CMachFeature* first) {
  recordVersion = kVersion;
  if (first == nullptr) return;
  // The feature must leave its old list first. Otherwise two parents would hold it, and both would
  // delete it with their children.
  if (first->parent != nullptr) first->parent->RemoveChild(first);
  (void)AddChild(first);  // never null here
}

CMachSteppedPocketFeature::~CMachSteppedPocketFeature() { attached.clear(); }

// Uses a queue, so a level is finished before the next begins. With top steps A and B, where A
// holds step C and hole H and B holds step D, the visits run A, B, C, H, D.
template <class Visit>
void CMachSteppedPocketFeature::WalkSteps(Visit visit) const {
  // The queue holds copies of the pointers, so it must not outlive the features. A visitor must
  // not delete an entry that is still waiting.
  std::deque<CMachFeature*> work(children.begin(), children.end());
  while (!work.empty()) {
    CMachFeature* entry = work.front();
    work.pop_front();
    if (entry == nullptr) continue;
    const bool step = IsStep(entry);
    // Only steps are opened up. The children of an attached feature are not visited, which is why
    // CollectAll recurses into it.
    if (step) work.insert(work.end(), entry->children.begin(), entry->children.end());
    visit(entry, step);
  }
}

// ---- Record ------------------------------------------------------------------------

int32_t CMachSteppedPocketFeature::Write(FILE* archive) {
  if (!ArchiveStreamUsable(archive)) ERR_RETURN(ERR_BAD_ARGUMENT);
  ERR_PASS(ArchiveWriteInt32(recordVersion, archive));
  if (recordVersion != kVersion) ERR_RETURN(ERR_FAILED);
  ERR_PASS(CMachComplexFeature::Write(archive));
  return 0;
}

int32_t CMachSteppedPocketFeature::Read(FILE* archive) {
  if (!ArchiveStreamUsable(archive)) ERR_RETURN(ERR_BAD_ARGUMENT);
  ERR_PASS(ArchiveReadInt32(&recordVersion, archive));
  // recordVersion keeps the number that was read even when it is refused, so a later Write on the
  // same object stops at its own version test.
  if (recordVersion != kVersion) ERR_RETURN(ERR_FAILED);
  ERR_PASS(CMachComplexFeature::Read(archive));
  return 0;
}

// ---- The step walk -----------------------------------------------------------------

void CMachSteppedPocketFeature::GetSubFeatures(MachFeatureList& features) {
  // Only appends, so the caller must pass an empty list to get the steps alone.
  WalkSteps([&](CMachFeature* entry, bool step) {
    if (step) features.push_back(entry);
  });
}

MachFeatureList& CMachSteppedPocketFeature::GetChildren() {
  // Without this a second call would list the features twice. It also means that each call
  // invalidates iterators into the list returned earlier.
  attached.clear();
  WalkSteps([&](CMachFeature* entry, bool step) {
    if (!step) attached.push_back(entry);
  });
  return attached;
}

void CMachSteppedPocketFeature::CollectAll(MachFeatureList& all) {
  WalkSteps([&](CMachFeature* entry, bool step) {
    if (step) return;
    all.push_back(entry);
    // The walk does not enter an attached feature, so this call adds its descendants without
    // listing them twice.
    entry->CollectAll(all);
  });
}

void CMachSteppedPocketFeature::ClearChildren() {
  MachFeatureList others;
  WalkSteps([&](CMachFeature* entry, bool step) {
    if (!step) others.push_back(entry);
  });
  // Detached after the walk: the walk reads the child lists it would change.
  for (CMachFeature* other : others) {
    // The parent may be any step or the stepped pocket itself, so the removal goes through the
    // feature's own parent pointer.
    if (other->parent != nullptr) other->parent->RemoveChild(other);
  }
}

void CMachSteppedPocketFeature::GetAxis(POINT3_t* out) {
  if (out == nullptr) return;
  if (children.empty() || children.front() == nullptr) {
    *out = {0, 0, 1};
    return;
  }
  children.front()->GetAxis(out);
}

bool CMachSteppedPocketFeature::FirstStepHasStockEdges() const {
  if (children.empty()) return false;
  // The cast gives null for a null entry or another class, and both then answer false.
  const auto* first = dynamic_cast<const CMachPrismaticPocketFeature*>(children.front());
  return first != nullptr && first->HasStockEdges();
}

// ---- Regions and levels ------------------------------------------------------------

int32_t CMachSteppedPocketFeature::GetBoundaryAtZ(const FRAME_t* frame, double z, TRACELISTNODE_t** list) {
  if (list == nullptr) ERR_RETURN(ERR_BAD_ARGUMENT);
  MachFeatureList steps;
  GetSubFeatures(steps);
  // Owns what has been collected so far, so an early error return frees it and leaves *list
  // unwritten.
  TraceListPtr regions;
  for (CMachFeature* feature : steps) {
    const auto* step = dynamic_cast<const CMachPrismaticPocketFeature*>(feature);
    if (step == nullptr) ERR_RETURN(ERR_FAILED);
    double bottom = 0.0;
    double top = 0.0;
    // A step without a range (no boundary) stops the collection.
    ERR_PASS(feature->GetZRange(frame, &bottom, &top));
    // The tolerance lets a shared level belong to both neighbours: with ranges 0 to 10 and -5 to
    // 0, z = 0 collects a section from each step.
    if (!(bottom - kRangeTolerance < z && z < top + kRangeTolerance)) continue;
    TraceListPtr section;
    ERR_PASS(step->GetSectionAtZ(frame, z, OwnedOut(section), true));
    // The concatenation works on a raw head pointer, so ownership leaves regions here and returns
    // with the reset below. A return placed in between would leak the list.
    TRACELISTNODE_t* all = regions.release();
    (void)BsListConcat(section.release(), &all);  // cannot fail for a list pointer
    regions.reset(all);
  }
  *list = regions.release();
  return 0;
}

std::vector<double> CMachSteppedPocketFeature::GetStepLevels(const FRAME_t* frame) {
  std::vector<double> levels;
  MachFeatureList steps;
  GetSubFeatures(steps);
  for (CMachFeature* step : steps) {
    // Top steps have the stepped pocket itself as parent; their tops are the pocket's opening, not
    // a level between steps.
    if (step->parent == this) continue;
    double bottom = 0.0;
    double top = 0.0;
    // Unlike GetBoundaryAtZ, a step without a range is left out here and the others still count.
    if (step->GetZRange(frame, &bottom, &top) >= 0) levels.push_back(top);
  }
  MachFeatureSortLevels(levels);
  return levels;
}

std::vector<double> CMachSteppedPocketFeature::GetIslandLevels(const FRAME_t* frame) {
  std::vector<double> levels;
  MachFeatureList steps;
  GetSubFeatures(steps);
  for (CMachFeature* feature : steps) {
    const auto* step = dynamic_cast<const CMachPrismaticPocketFeature*>(feature);
    if (step == nullptr) continue;
    const std::vector<double> own = step->GetIslandLevels(frame);
    levels.insert(levels.end(), own.begin(), own.end());
  }
  MachFeatureSortLevels(levels);
  return levels;
}

// ---- Outline and mesh --------------------------------------------------------------

int32_t CMachSteppedPocketFeature::BuildOutline(double tol) {
  MachFeatureList steps;
  GetSubFeatures(steps);
  for (CMachFeature* step : steps) {
    // The inherited outlineTolerance is what counts here; tol is not read.
    TRACELISTNODE_t* traces = step->GetOutlineTraces(outlineTolerance);
    if (traces == nullptr) continue;
    TraceListPtr copy;
    // The step keeps its own traces, so copies go into outlineCache. Linking the originals would
    // put the same nodes under two owners.
    ERR_PASS(TraceListCopy(traces, OwnedOut(copy)));
    (void)BsListConcat(copy.release(), &outlineCache);  // cannot fail for a list pointer
  }
  return 0;
}

MESH_t* CMachSteppedPocketFeature::GetMesh(double tol) {
  // The first successful build wins: a later call with another tol gets the same mesh.
  if (meshCache != nullptr) return meshCache;
  MachFeatureList steps;
  GetSubFeatures(steps);
  // The work sits in a lambda returning a code so that ERR_PASS can leave it early, while GetMesh
  // itself returns a pointer. All failures then meet in one place below.
  const auto build = [&]() -> int32_t {
    GeomPtr pieces;
    ERR_PASS(GeomCreate(0, GEOM_SOURCE_GENERATED, OwnedOut(pieces)));
    for (CMachFeature* feature : steps) {
      const auto* step = dynamic_cast<const CMachPrismaticPocketFeature*>(feature);
      if (step == nullptr) continue;
      // The openings of the steps below are cut out of this step's floor.
      TraceListPtr openings;
      for (CMachFeature* child : step->children) {
        const auto* below = dynamic_cast<const CMachPrismaticPocketFeature*>(child);
        // Attached features that are not prismatic pockets make no opening in the floor here.
        if (below == nullptr) continue;
        TracePtr outline;
        ERR_PASS(below->GetBoundaryOutline(nullptr, OwnedOut(outline), false));
        // The outline is released only after the append succeeds; if it fails, the smart pointer
        // still frees it.
        ERR_PASS(TraceListAppendTrace(outline.get(), OwnedOut(openings)));
        (void)outline.release();  // the list holds it now
      }
      MESH_t* mesh = nullptr;
      ERR_PASS(step->BuildMesh(tol, false, true, true, openings.get(), &mesh));
      ERR_PASS(AddTo(pieces.get(), mesh));
    }
    // Joins the pieces of all steps into the one mesh that is cached; the separate pieces go away
    // with the geom at the end of the lambda.
    ERR_PASS(GeomMergeMeshes(pieces.get(), &meshCache));
    return 0;
  };
  const int32_t status = build();
  if (status < 0) {
    ErrorReport(status, __FILE__, __LINE__);
    (void)MeshFree(&meshCache);  // only memory to release
    return nullptr;
  }
  meshTolerance = tol;
  return meshCache;
}
