// Fuzz target of the machining-feature records, the persistent ids they
// embed, the operations' feature-link sets and the feature boundaries: the
// first byte chooses a framed feature, a lone id, a link set or a boundary
// (bit 3; bits 4 and 5 its class: pocket, slot, planar face, 3D), and a
// seekable stream or a pipe; the rest is the record. The test-only feature
// class stands under type 5 unless bit 6 asks for the boss's own class
// (each feature class's record joins the corpus as it is built). What reads
// is walked as its users do and written again: the record written must read
// back to one that writes the same bytes.
#include <cstdint>
#include <memory>
#include <string>

#include "bspersistentid.h"
#include "fuzz_support.h"
#include "mach3dpocketfeature.h"
#include "machfeature_fixture.h"
#include "machfeature3dboundary.h"
#include "machfeatureboundary.h"
#include "machbossfeature.h"
#include "machcornerfeature.h"
#include "machfeaturereadwritehelper.h"
#include "machfilletfeature.h"
#include "machplanarfacefeature.h"
#include "machsilhouettefeature.h"
#include "machslotfeature.h"
#include "machsteppedpocketfeature.h"
#include "mopmachfeatures.h"
#include "tracemeasure.h"

namespace {

std::string WrittenFeature(CMachFeature* feature) {
  return FuzzBytesWritten([&](FILE* file) { return MachFeatureWrite(file, feature); });
}

// Reading renews the stamp of every feature with placements; the copy gets
// the stamps of the first so that both write the same.
void CopyStamps(const CMachFeature& from, CMachFeature* to) {
  to->stamp = from.stamp;
  for (size_t i = 0; i < from.children.size() && i < to->children.size(); ++i) {
    CopyStamps(*from.children[i], to->children[i]);
  }
}

// Whether the traces lie within a part's reach. The planar meshing strokes
// every curve to the tolerance, so a crafted coordinate far beyond any part
// (1e180) costs unbounded time there: such features are read, written and
// queried, but not meshed.
bool BoxWithinReach(const BOX_t& box) {
  constexpr double kReach = 1e6;
  for (const double v : {box.minX, box.minY, box.minZ, box.maxX, box.maxY, box.maxZ}) {
    if (!(v >= -kReach && v <= kReach)) return false;
  }
  return true;
}

bool WithinReach(const TRACELISTNODE_t* list) {
  BOX_t box{};
  return list != nullptr && TraceListGetBox(list, &box) == 0 && BoxWithinReach(box);
}

void Walk(CMachFeature* feature) {
  MachFeatureList all;
  feature->CollectAll(all);
  for (CMachFeature* each : all) FuzzCheck(each->parent != nullptr, "a child read without its parent");
  for (const FEATUREPLACEMENT_t* placement : feature->placements) {
    FuzzCheck(placement->owner == feature, "a placement read without its owner");
  }
  (void)feature->GetDepth();
  const bool meshable = WithinReach(feature->GetOutlineTraces(0.1));
  if (auto* slot = dynamic_cast<CMachSlotFeature*>(feature)) {
    (void)slot->GetMesh(0.1);
    TRACE_t* trace = nullptr;
    if (slot->GetCrossSection(&trace) == 0) RingFree(&trace);
    if (slot->GetBoundaryOutline(nullptr, &trace, true) == 0) RingFree(&trace);
  }
  double bottom = 0.0;
  double top = 0.0;
  const bool ranged = feature->GetZRange(nullptr, &bottom, &top) == 0;
  TRACELISTNODE_t* list = nullptr;
  MESH_t* mesh = nullptr;
  if (auto* pocket = dynamic_cast<CMachPrismaticPocketFeature*>(feature)) {
    (void)pocket->GetIslandLevels(nullptr);
    bool islandsMeshable = false;
    if (pocket->GetTopSection(nullptr, &list, true) == 0) {
      islandsMeshable = WithinReach(list);
      TraceListFree(&list);
    }
    if (ranged && pocket->GetSectionAtZ(nullptr, (bottom + top) / 2, &list, false) == 0) TraceListFree(&list);
    if (pocket->GetBoundaryPartTraces(nullptr, &list) == 0) TraceListFree(&list);
    if (meshable && islandsMeshable) {
      (void)pocket->GetMesh(0.1);
      if (pocket->GetTopMesh(0.1, &mesh) == 0) (void)MeshFree(&mesh);
    }
  }
  if (auto* stepped = dynamic_cast<CMachSteppedPocketFeature*>(feature)) {
    MachFeatureList parts;
    stepped->GetSubFeatures(parts);
    bool stepsMeshable = meshable;
    for (CMachFeature* part : parts) {
      auto* step = dynamic_cast<CMachPrismaticPocketFeature*>(part);
      if (step == nullptr || step->GetTopSection(nullptr, &list, false) != 0) continue;
      stepsMeshable = stepsMeshable && WithinReach(list);
      TraceListFree(&list);
    }
    if (stepsMeshable) (void)stepped->GetMesh(0.1);
    (void)stepped->GetStepLevels(nullptr);
    (void)stepped->GetIslandLevels(nullptr);
    MachFeatureList steps;
    stepped->GetSubFeatures(steps);
    FuzzCheck(!steps.empty() || (!ranged && stepped->GetDepth() == 0.0), "an empty stepped pocket has a range");
    (void)stepped->GetChildren();
    if (ranged && stepped->GetBoundaryAtZ(nullptr, (bottom + top) / 2, &list) == 0) TraceListFree(&list);
  }
  if (auto* boss = dynamic_cast<CMachBossFeature*>(feature)) {
    if (meshable) (void)boss->GetMesh(0.1);
    (void)boss->IsCylindrical(0.01, nullptr, nullptr);
  }
  if (auto* silhouette = dynamic_cast<CMachSilhouetteFeature*>(feature)) {
    if (meshable) (void)silhouette->GetMesh(0.1);
    TRACE_t* trace = nullptr;
    if (silhouette->GetBoundary(nullptr, &trace) == 0) RingFree(&trace);
  }
  if (auto* corner = dynamic_cast<CMachCornerFeature*>(feature)) {
    BOX_t box{};
    const bool cornerMeshable = corner->GetBox(0.0, nullptr, &box) == 0 && BoxWithinReach(box);
    (void)corner->GetMaxHeight();
    (void)corner->GetMinWidth();
    TRACE_t* first = nullptr;
    TRACE_t* second = nullptr;
    if (corner->GetEdgeTraces(nullptr, &first, &second, true) == 0) {
      RingFree(&first);
      RingFree(&second);
    }
    if (corner->GetTopOutline(nullptr, &first) == 0) RingFree(&first);
    int32_t notLonger = 0;
    (void)corner->UpperEdgesNotLonger(&notLonger);
    // Offsets stroke their loops: only for edges within a part's reach.
    if (cornerMeshable && corner->GetOffsetOutlineList(nullptr, &list, 0.5, 0.01) == 0) TraceListFree(&list);
    if (auto* fillet = dynamic_cast<CMachFilletFeature*>(feature)) {
      (void)fillet->GetMaxRadius();
      if (fillet->parts.size() >= 2) {
        auto* into = dynamic_cast<CMachFilletFeaturePart*>(fillet->parts[0]);
        auto* from = dynamic_cast<CMachFilletFeaturePart*>(fillet->parts[1]);
        FuzzCheck(into != nullptr && from != nullptr, "a fillet read a part of another class");
        const size_t parts = into->boundaryParts.size();
        if (into->Merge(from, 0.01) < 0) {
          FuzzCheck(into->boundaryParts.size() == parts, "a failed merge changed the part");
        }
      }
    }
  }
  if (auto* face = dynamic_cast<CMachPlanarFaceFeature*>(feature)) {
    // Merging cuts the outlines at their crossings: only within a part's reach.
    TRACE_t* merged = nullptr;
    if (meshable && face->GetMergedOutline(&merged) == 0) RingFree(&merged);
    if (face->GetRegionTraces(nullptr, &list) == 0) {
      const bool regionsMeshable = WithinReach(list);
      TraceListFree(&list);
      if (regionsMeshable) (void)face->GetMesh(0.1);
    }
    POINT3_t centre{};
    double radius = 0.0;
    (void)face->GetCircle(&centre, &radius);
  }
  if (auto* pocket3d = dynamic_cast<CMach3DPocketFeature*>(feature)) {
    BOX_t box{};
    TraceGetBox(pocket3d->topOutline, &box);
    if (pocket3d->topOutline != nullptr && BoxWithinReach(box) && pocket3d->GetTopMesh(0.1, &mesh) == 0) {
      (void)MeshFree(&mesh);
    }
  }
}

CMachFeature* MakeBoss() { return new CMachBossFeature(); }

// The boss's own class under type 5 while it lives.
class ScopedOwnBoss {
 public:
  ScopedOwnBoss() : previous_(MachFeatureSetConstructor(MACHFEAT_BOSS, MakeBoss)) {}
  ~ScopedOwnBoss() { (void)MachFeatureSetConstructor(MACHFEAT_BOSS, previous_); }
  ScopedOwnBoss(const ScopedOwnBoss&) = delete;
  ScopedOwnBoss& operator=(const ScopedOwnBoss&) = delete;

 private:
  MachFeatureConstructor previous_;
};

// A boundary read is outlined, its part traces joined and its pieces
// chained, then written again: it must read back to one that writes the
// same bytes.
template <class Boundary>
void CheckBoundary(FILE* stream) {
  Boundary boundary;
  if (boundary.Read(stream) < 0) return;
  const std::string written = FuzzBytesWritten([&](FILE* file) { return boundary.Write(file); });
  for (bool mark : {false, true}) {
    TRACE_t* outline = nullptr;
    if (boundary.GetOutline(nullptr, &outline, mark) == 0) RingFree(&outline);
  }
  TRACELISTNODE_t* parts = nullptr;
  if (boundary.GetPartTraces(nullptr, &parts) == 0) TraceListFree(&parts);
  FuzzStream again(written, FuzzStream::Kind::kMemory);
  Boundary back;
  FuzzCheck(back.Read(again.Get()) == 0, "a written boundary does not read back");
  FuzzCheck(FuzzBytesWritten([&](FILE* file) { return back.Write(file); }) == written,
            "a written boundary reads back as another");
  const size_t count = boundary.pieces.size();
  (void)boundary.ChainPieces(boundary.tolerance);
  FuzzCheck(boundary.pieces.size() == count, "chaining lost a piece");
}

void Check3DBoundary(FILE* stream) {
  CMachFeature3DBoundary boundary;
  if (boundary.Read(stream) < 0) return;
  const std::string written = FuzzBytesWritten([&](FILE* file) { return boundary.Write(file); });
  FuzzStream again(written, FuzzStream::Kind::kMemory);
  CMachFeature3DBoundary back;
  FuzzCheck(back.Read(again.Get()) == 0, "a written 3D boundary does not read back");
  FuzzCheck(FuzzBytesWritten([&](FILE* file) { return back.Write(file); }) == written,
            "a written 3D boundary reads back as another");
}

void CheckFeature(FILE* stream) {
  CMachFeature* read = nullptr;
  if (MachFeatureRead(stream, &read) < 0) {
    FuzzCheck(read == nullptr, "a failed read handed out a feature");
    return;
  }
  std::unique_ptr<CMachFeature> feature(read);
  Walk(feature.get());
  const std::string written = WrittenFeature(feature.get());
  FuzzStream again(written, FuzzStream::Kind::kMemory);
  read = nullptr;
  FuzzCheck(MachFeatureRead(again.Get(), &read) == 0, "a written feature does not read back");
  std::unique_ptr<CMachFeature> back(read);
  CopyStamps(*feature, back.get());
  FuzzCheck(WrittenFeature(back.get()) == written, "a written feature reads back as another");
}

void CheckId(FILE* stream) {
  PERSISTENTID_t id{};
  if (PersistentIdRead(stream, &id) < 0) return;
  PERSISTENTID_t* clone = nullptr;
  FuzzCheck(PersistentIdClone(&id, &clone) == 0, "an id read does not clone");
  PERSISTENTID_t* first = nullptr;
  PERSISTENTID_t* second = nullptr;
  if (PersistentIdSplit(&id, &first, &second) == 0) {
    FuzzCheck(first->size + second->size == id.size, "a split lost bytes");
    PersistentIdFree(&first);
    PersistentIdFree(&second);
  }
  const std::string written = FuzzBytesWritten([&](FILE* file) { return PersistentIdWrite(file, clone); });
  FuzzStream again(written, FuzzStream::Kind::kMemory);
  PERSISTENTID_t back{};
  FuzzCheck(PersistentIdRead(again.Get(), &back) == 0, "a written id does not read back");
  FuzzCheck(FuzzBytesWritten([&](FILE* file) { return PersistentIdWrite(file, &back); }) == written,
            "a written id reads back as another");
  PersistentIdReleaseData(&back);
  PersistentIdFree(&clone);
  PersistentIdReleaseData(&id);
}

void CheckLinkSet(FILE* stream) {
  CMopMachFeatures set(0, false, false);
  if (set.Read(stream) < 0) return;
  (void)set.HaveEqualDepth(0.1);
  (void)set.GetMinDepth();
  for (CMopMachFeatures* part : set.SplitByType()) delete part;
  const std::unique_ptr<CMopMachFeatures> copy(set.Clone());
  const std::string written = FuzzBytesWritten([&](FILE* file) { return set.Write(file); });
  FuzzStream again(written, FuzzStream::Kind::kMemory);
  CMopMachFeatures back(0, false, false);
  FuzzCheck(back.Read(again.Get()) == 0, "a written link set does not read back");
  FuzzCheck(FuzzBytesWritten([&](FILE* file) { return back.Write(file); }) == written,
            "a written link set reads back as another");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const ScopedTestFeatureType testType;
  FuzzInput input(data, size);
  const uint8_t options = input.TakeByte();
  const auto kind = (options & 2) != 0 ? FuzzStream::Kind::kPipe : FuzzStream::Kind::kMemory;
  FuzzStream stream(input.Rest(), kind);
  if ((options & 8) != 0) {
    switch ((options >> 4) & 3) {
      case 0:
        CheckBoundary<CPocketFeatureBoundary>(stream.Get());
        break;
      case 1:
        CheckBoundary<CSlotFeatureBoundary>(stream.Get());
        break;
      case 2:
        CheckBoundary<CPlanarFaceFeatureBoundary>(stream.Get());
        break;
      default:
        Check3DBoundary(stream.Get());
        break;
    }
  } else if ((options & 4) != 0) {
    CheckLinkSet(stream.Get());
  } else if ((options & 1) != 0) {
    CheckId(stream.Get());
  } else if ((options & 64) != 0) {
    const ScopedOwnBoss boss;
    CheckFeature(stream.Get());
  } else {
    CheckFeature(stream.Get());
  }
  return 0;
}
