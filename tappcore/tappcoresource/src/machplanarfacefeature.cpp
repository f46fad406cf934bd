/*
 * Keeps a planar face as one boundary plus islands and derives from them a list of region traces,
 * the outer trace first. GetRegionTraces builds that list when it is missing, through
 * GetMergedOutline and StoreRegions, and hands out copies that feed both the mesh and the outline
 * cache. The stored list is not rebuilt when islands or children change, so these belong in place
 * before the first request, or BuildRegions has to be called again. Read replaces boundary and
 * normal, then drops caches and regions before it loads or rebuilds the regions.
 */
#include "machplanarfacefeature.h"

#include <memory>

#include "archive.h"
#include "error.h"
#include "mach3dpocketfeature.h"
#include "machfeatureboundaryrecord.h"
#include "machcornerfeature.h"
#include "machprismaticpocketfeature.h"
#include "machprismaticslotfeature.h"
#include "mathutil.h"
#include "meshborder.h"
#include "ownedtracelist.h"
#include "tracealong.h"
#include "tracearchive.h"
#include "traceclean.h"
#include "tracecut.h"
#include "tracegraph.h"
#include "tracejoin.h"
#include "tracemeasure.h"
#include "tracerecognise.h"
#include "tracetransform.h"

namespace {

// Passed both when the regions are written and when they are read, so the two calls must keep
// agreeing; Write itself puts no copy of it into the class record.
constexpr TraceArchiveVersion kTraceArchiveVersion = 8.0;
// Pieces of the merged outlines meet where their ends lie this close.
constexpr double kJoinTolerance = 1e-6;
// Vertices of the merged outline take the classes of the face's outline
// vertices they lie on, coordinate by coordinate within this.
constexpr double kSamePositionTolerance = 9.999999999999999e-6;
// Vertex flags of the merged outline, and the outline's flags that carry over.
constexpr int32_t kMergedFlags = TRACEVTX_SIDE2;
constexpr int32_t kCarriedFlags = TRACEVTX_SPLIT | TRACEVTX_SIDE2 | TRACEVTX_SIDE1;
// The part of kCarriedFlags that turns a merged vertex into a split one; a vertex carrying SIDE1
// alone takes the other branch in CarryClasses.
constexpr int32_t kSplitFlags = TRACEVTX_SPLIT | TRACEVTX_SIDE2;

// The normal in the frame's axes (null: as it is).
POINT3_t NormalIn(const FRAME_t* frame, const POINT3_t& normal) {
  // A direction is projected on the axes alone, so the frame's origin plays no part. With xAxis
  // (0, 0, 1), a world normal (0, 0, 1) gets the X component 1.
  if (frame == nullptr) return normal;
  return {MathDot(normal, frame->xAxis), MathDot(normal, frame->yAxis), MathDot(normal, frame->zAxis)};
}

// Gives the merged outline the part-edge classes of the face's outline
// vertices that lie on it.
void CarryClasses(const TRACE_t* outer, TRACE_t* merged) {
  TraceForEachVertex(outer, [&](const TRACEVERTEX_t& from) {
    if ((from.flags & kCarriedFlags) == 0) return;
    const POINT3_t at = TraceVertexPoint(&from);
    TRACEVERTEX_t* to = nullptr;
    TraceForEachVertex(merged, [&](TRACEVERTEX_t& each) {
      const POINT3_t here = TraceVertexPoint(&each);
      // The walk goes on over the remaining vertices after a hit, so the null test is what makes
      // the first match win. Ends 5e-6 apart in X count as the same place, ends 2e-5 apart do not.
      if (to == nullptr && MathPointsEqualTol(&here, &at, kSamePositionTolerance)) to = &each;
    });
    // Merging can swallow an outline vertex, for instance where a child widens the face; its class
    // is then dropped.
    if (to == nullptr) return;
    // The merged vertices arrive with SIDE2 set. An outline vertex with SPLIT or SIDE2 leaves
    // SIDE2 | SPLIT, even if it has SIDE1 too; one with SIDE1 alone has SIDE2 replaced by SIDE1.
    if ((from.flags & kSplitFlags) != 0) {
      to->flags |= TRACEVTX_SPLIT;
    } else if ((from.flags & TRACEVTX_SIDE1) != 0) {
      to->flags = (to->flags & ~TRACEVTX_SIDE2) | TRACEVTX_SIDE1;
    }
  });
}

}  // namespace

// Without a boundary the outline methods return ERR_NULL_OBJECT and the edge queries answer false,
// until Read or a caller supplies one.
CMachPlanarFaceFeature::CMachPlanarFaceFeature() : regions(nullptr), normal{0, 0, 0}, boundary(nullptr) {
  recordVersion = kVersion;
}

CMachPlanarFaceFeature::CMachPlanarFaceFeature(CPlanarFaceFeatureBoundary* boundary, const POINT3_t& normal)
    : regions(nullptr), normal(normal), boundary(boundary) {
  recordVersion = kVersion;
}

// Caches, children and placements are left to the base destructor, which runs after this one.
CMachPlanarFaceFeature::~CMachPlanarFaceFeature() {
  delete boundary;
  for (CPlanarFaceFeatureBoundary* island : islands) delete island;
  (void)TraceListFree(&regions);
}

int32_t CMachPlanarFaceFeature::AddIsland(CPlanarFaceFeatureBoundary* island) {
  if (island == nullptr) ERR_RETURN(ERR_BAD_ARGUMENT);
  // StoreRegions dereferences the entries unchecked, so null must stay out of this list.
  islands.push_back(island);
  return 0;
}

int32_t CMachPlanarFaceFeature::AddIslands(const PlanarFaceIslandList& list) {
  for (CPlanarFaceFeatureBoundary* island : list) {
    if (island != nullptr) islands.push_back(island);
  }
  return 0;
}

bool CMachPlanarFaceFeature::HasPartEdges() const { return boundary != nullptr && boundary->HasPartEdges(); }

bool CMachPlanarFaceFeature::HasStockEdges() const { return boundary != nullptr && boundary->HasStockEdges(); }

void CMachPlanarFaceFeature::GetAxis(POINT3_t* out) {
  if (out != nullptr) *out = normal;
}

// The outline's start stands for the whole face, which holds in a frame whose Z runs along the
// normal. A start at Z 12.5 gives 12.5 twice, and the inherited GetDepth then yields 0.
int32_t CMachPlanarFaceFeature::GetZRange(const FRAME_t* frame, double* zBottom, double* zTop) {
  if (zBottom == nullptr || zTop == nullptr) ERR_RETURN(ERR_BAD_ARGUMENT);
  if (boundary == nullptr) ERR_RETURN(ERR_NULL_OBJECT);
  TracePtr outline;
  ERR_PASS(boundary->GetOutline(frame, OwnedOut(outline), false));
  *zBottom = *zTop = TraceGetStartZ(outline.get());
  return 0;
}

int32_t CMachPlanarFaceFeature::GetBoundaryOutline(const FRAME_t* frame, TRACE_t** outline, bool markClasses) const {
  if (outline == nullptr) ERR_RETURN(ERR_BAD_ARGUMENT);
  if (boundary == nullptr) ERR_RETURN(ERR_NULL_OBJECT);
  TracePtr made;
  ERR_PASS(boundary->GetOutline(frame, OwnedOut(made), markClasses));
  // The outline is already in the frame's coordinates, so the normal it is turned about must be
  // expressed there too.
  ERR_PASS(MachFeatureOrientAbout(made.get(), NormalIn(frame, normal), 1));
  *outline = made.release();
  return 0;
}

bool CMachPlanarFaceFeature::GetCircle(POINT3_t* centre, double* radius) const {
  if (boundary == nullptr) {
    ErrorReport(ERR_BAD_ARGUMENT, __FILE__, __LINE__);
    return false;
  }
  TracePtr outline;
  FRAME_t local{};
  int32_t status = boundary->GetOutline(nullptr, OwnedOut(outline), false);
  // The circle is looked for in a plane across the normal, so a tilted face works as well; local
  // is kept to bring the centre back to world.
  if (status >= 0) status = TraceToLocalFrame(outline.get(), &normal, &local);
  if (status < 0) {
    ErrorReport(status, __FILE__, __LINE__);
    return false;
  }
  double found = 0.0;
  POINT3_t at{};
  // Not being a circle is an ordinary answer and goes unreported, unlike the failures above. Both
  // outputs stay untouched.
  if (TraceRecogniseCircle(outline.get(), &found, &at) == 0) return false;
  if (centre != nullptr) (void)FrameToWorld(&at, &local, centre);  // always 0
  if (radius != nullptr) *radius = found;
  return true;
}

// ---- Regions -------------------------------------------------------------------------

int32_t CMachPlanarFaceFeature::StoreRegions(TRACE_t* outer) {
  // Owned from the first line, so the outer trace is freed on each failing path and callers must
  // not release it themselves.
  TracePtr first(outer);
  TraceListPtr made;
  ERR_PASS(OwnedTraceListAppend(&first, &made));
  for (const CPlanarFaceFeatureBoundary* island : islands) {
    if (!island->HasKind2Pieces()) continue;
    TracePtr outline;
    ERR_PASS(island->GetOutline(nullptr, OwnedOut(outline), true));
    // The opposite turn to the outer trace's 1 is what marks an island as a hole in the face.
    ERR_PASS(MachFeatureOrientAbout(outline.get(), normal, -1));
    ERR_PASS(OwnedTraceListAppend(&outline, &made));
  }
  (void)TraceListFree(&regions);
  // Swapped in after the last step that can fail, so an error above leaves the former regions
  // intact.
  regions = made.release();
  return 0;
}

int32_t CMachPlanarFaceFeature::BuildRegions() {
  TRACE_t* merged = nullptr;
  ERR_PASS(GetMergedOutline(&merged));
  ERR_PASS(StoreRegions(merged));
  return 0;
}

int32_t CMachPlanarFaceFeature::BuildSimpleRegions() {
  TRACE_t* outline = nullptr;
  ERR_PASS(GetBoundaryOutline(nullptr, &outline, true));
  ERR_PASS(StoreRegions(outline));
  // A face stored by the first layout knew no edge classes.
  if (recordVersion == 1) TraceListSetVertexFlags(1, regions);
  return 0;
}

int32_t CMachPlanarFaceFeature::GetRegionTraces(const FRAME_t* frame, TRACELISTNODE_t** list) {
  if (list == nullptr) ERR_RETURN(ERR_BAD_ARGUMENT);
  // A failed build leaves regions null, and the next call tries again.
  if (regions == nullptr) ERR_PASS(BuildRegions());
  TraceListPtr copy;
  ERR_PASS(TraceListCopy(regions, OwnedOut(copy)));
  // Mode 0 takes world traces into the frame; MergeOutlines uses mode 1 for the way back. The copy
  // is moved, the stored regions stay in world coordinates.
  if (frame != nullptr) TraceListTransform(0, frame, copy.get());
  *list = copy.release();
  return 0;
}

// Success with a null outline means the child does not open onto this face, so callers test the
// pointer as well as the code.
int32_t CMachPlanarFaceFeature::ChildOutline(CMachFeature* child, TRACE_t** outline) {
  TracePtr made;
  switch (child->GetType()) {
    case MACHFEAT_PRISMATIC_POCKET: {
      const auto* pocket = dynamic_cast<const CMachPrismaticPocketFeature*>(child);
      if (pocket == nullptr || !pocket->HasStockEdges()) return 0;
      // Written straight to the output and returned, so a pocket's trace keeps the classes marked
      // here instead of taking kMergedFlags below.
      ERR_PASS(pocket->GetBoundaryOutline(nullptr, outline, true));
      return 0;
    }
    case MACHFEAT_FILLET:
    case MACHFEAT_CHAMFER: {
      const auto* corner = dynamic_cast<const CMachCornerFeature*>(child);
      if (corner == nullptr || !corner->NoPartUpperFlag()) return 0;
      ERR_PASS(corner->GetTopOutline(nullptr, OwnedOut(made)));
      break;
    }
    case MACHFEAT_3D_POCKET: {
      const auto* pocket = dynamic_cast<const CMach3DPocketFeature*>(child);
      // A pocket without its opening has nothing to add.
      if (pocket == nullptr || pocket->mergeIntoFace == 0 || pocket->topOutline == nullptr) return 0;
      ERR_PASS(TraceCopy(pocket->topOutline, OwnedOut(made)));
      break;
    }
    case MACHFEAT_PRISMATIC_SLOT: {
      const auto* slot = dynamic_cast<const CMachPrismaticSlotFeature*>(child);
      // Equal answers mean closed at both ends or open at both, and neither adds anything.
      // openStart 1 with openEnd 0 passes, 1 with 1 does not.
      if (slot == nullptr || (slot->openStart != 0) == (slot->openEnd != 0)) return 0;
      ERR_PASS(slot->GetBoundaryOutline(nullptr, OwnedOut(made), false));
      break;
    }
    default:
      return 0;
  }
  TraceSetVertexFlags(kMergedFlags, made.get());
  *outline = made.release();
  return 0;
}

int32_t CMachPlanarFaceFeature::GetMergedOutline(TRACE_t** outline) const {
  if (outline == nullptr) ERR_RETURN(ERR_BAD_ARGUMENT);
  TracePtr outer;
  ERR_PASS(GetBoundaryOutline(nullptr, OwnedOut(outer), true));
  TraceListPtr work;
  {
    TracePtr copy;
    // The merge works from a copy because outer is needed again afterwards, as the fallback and as
    // the source of the vertex classes.
    ERR_PASS(TraceCopy(outer.get(), OwnedOut(copy)));
    ERR_PASS(OwnedTraceListAppend(&copy, &work));
  }
  for (CMachFeature* child : children) {
    TracePtr added;
    ERR_PASS(ChildOutline(child, OwnedOut(added)));
    if (added != nullptr) ERR_PASS(OwnedTraceListAppend(&added, &work));
  }
  // No child added anything, so the outline goes out with its own vertex classes and skips the
  // merge.
  if (TraceListCount(work.get()) == 1) {
    *outline = work->trace;
    work->trace = nullptr;  // handed out; the node goes with the list
    return 0;
  }
  TracePtr merged;
  // The boundary needs no null test here: GetBoundaryOutline above has already failed without one.
  const int32_t status = MergeOutlines(work.get(), boundary->tolerance, normal, OwnedOut(merged));
  // Outlines that leave no envelope leave the face as it is.
  if (status < 0 && status != ERR_FAILED) ERR_PASS(status);
  if (merged == nullptr) ERR_PASS(TraceCopy(outer.get(), OwnedOut(merged)));
  // Wipes whatever flags the pieces brought along, so CarryClasses starts from a uniform SIDE2.
  TraceSetVertexFlags(kMergedFlags, merged.get());
  if (boundary->HasPartEdges()) CarryClasses(outer.get(), merged.get());
  *outline = merged.release();
  return 0;
}

int32_t CMachPlanarFaceFeature::MergeOutlines(TRACELISTNODE_t* list, double tol, const POINT3_t& normal,
                                              TRACE_t** outline) {
  if (list == nullptr || outline == nullptr) ERR_RETURN(ERR_BAD_ARGUMENT);
  TraceListPtr work;
  // Splitting and joining rewrite the list, so the caller's traces are copied first.
  ERR_PASS(TraceListCopy(list, OwnedOut(work)));
  if (TraceListCount(work.get()) == 1) {
    if (TraceIsClosed(work->trace) == 0) ERR_RETURN(ERR_FAILED);
    *outline = work->trace;
    work->trace = nullptr;  // handed out; the node goes with the list
    return 0;
  }
  FRAME_t local{};
  // From here on the work is flat: the traces lie in a frame across the normal with Z forced to 0,
  // so that crossings can be found in XY.
  ERR_PASS(TraceListToLocalFrame(work.get(), &normal, &local));
  ERR_PASS(TraceListSetZChecked(0.0, work.get()));
  // All outlines must turn the same way before they are cut, so that pieces of different outlines
  // can follow one another head to tail.
  TraceListOrient(1, work.get());
  ERR_PASS(TraceListSplitAtCrossings(OwnedOut(work)));
  (void)TraceListRemoveDegenerate(OwnedOut(work));  // always 0
  // Removing degenerate pieces can empty the list. GetMergedOutline takes this code as a sign to
  // keep the plain outline.
  if (work == nullptr) ERR_RETURN(ERR_FAILED);
  // Kept finer than the gap tolerance: with tol 0.01, pieces count as duplicates within 0.001.
  ERR_PASS(TraceListRemoveDuplicates(OwnedOut(work), tol / 10));
  ERR_PASS(TraceGraphJoinTraces(kJoinTolerance, 1, OwnedOut(work)));
  // Has to come after the exact join and before open traces are removed; otherwise an outline with
  // a gap smaller than tol would be thrown away.
  ERR_PASS(TraceListCloseGaps(tol, work.get()));
  (void)TraceListRemoveOpen(OwnedOut(work));  // always 0
  TracePtr largest;
  // Loops left inside the envelope lose by box area: 100 x 60 = 6000 beats 20 x 20 = 400.
  ERR_PASS(TraceListTakeLargestBox(OwnedOut(work), OwnedOut(largest)));
  TraceTransform(1, &local, largest.get());
  *outline = largest.release();
  return 0;
}

// ---- Outline and mesh ----------------------------------------------------------------

int32_t CMachPlanarFaceFeature::BuildOutline(double tol) {
  TraceListPtr copy;
  // outlineCache gets traces of its own, so freeing the cache or turning its arcs into lines
  // leaves the regions alone. tol is not used here; the base applies it afterwards.
  ERR_PASS(GetRegionTraces(nullptr, OwnedOut(copy)));
  (void)BsListConcat(copy.release(), &outlineCache);  // cannot fail for a list pointer
  return 0;
}

MESH_t* CMachPlanarFaceFeature::GetMesh(double tol) {
  if (meshCache != nullptr) return meshCache;
  TraceListPtr copy;
  int32_t status = GetRegionTraces(nullptr, OwnedOut(copy));
  if (status >= 0) status = MeshCreateFromPlanarTraces(copy.get(), &normal, tol, &meshCache);
  // A partly made mesh must not stay in meshCache, where the next call would return it as
  // finished.
  if (status < 0) {
    ErrorReport(status, __FILE__, __LINE__);
    (void)MeshFree(&meshCache);  // only memory to release
    return nullptr;
  }
  meshTolerance = tol;
  return meshCache;
}

// ---- Record --------------------------------------------------------------------------

int32_t CMachPlanarFaceFeature::Write(FILE* archive) {
  if (!ArchiveStreamUsable(archive)) ERR_RETURN(ERR_BAD_ARGUMENT);
  // Checked before the first byte goes out, so an unsupported version leaves the archive
  // untouched.
  if (recordVersion < 1 || recordVersion > kVersion) ERR_RETURN(ERR_FAILED);
  ERR_PASS(ArchiveWriteInt32(recordVersion, archive));
  ERR_PASS(CMachFeature::Write(archive));
  if (recordVersion == 1) {
    ERR_PASS(WriteVersion1(archive));
  } else {
    ERR_PASS(FeatureBoundariesWriteRecords(archive, boundary, islands));
  }
  ERR_PASS(ArchiveWritePoint(normal, archive));
  if (recordVersion == kVersion) {
    // The flag lets a face be saved before its regions were ever built; reading 0 leaves them null
    // for GetRegionTraces to build.
    ERR_PASS(ArchiveWriteInt32(regions != nullptr ? 1 : 0, archive));
    if (regions != nullptr) ERR_PASS(TraceArchiveWriteTraceList(kTraceArchiveVersion, archive, regions));
  }
  return 0;
}

int32_t CMachPlanarFaceFeature::WriteVersion1(FILE* archive) const {
  ERR_PASS(FeatureBoundariesWriteOutlines(archive, boundary, islands));
  return 0;
}

int32_t CMachPlanarFaceFeature::Read(FILE* archive) {
  if (!ArchiveStreamUsable(archive)) ERR_RETURN(ERR_BAD_ARGUMENT);
  int32_t version = 0;
  ERR_PASS(ArchiveReadInt32(&version, archive));
  if (version < 1 || version > kVersion) ERR_RETURN(ERR_FAILED);
  // Set early because BuildSimpleRegions, called at the end, looks at it to decide on the version
  // 1 vertex flags.
  recordVersion = version;
  ERR_PASS(CMachFeature::Read(archive));
  ERR_PASS(version == 1 ? ReadVersion1(archive) : ReadBoundaries(archive));
  ERR_PASS(ArchiveReadPoint(&normal, archive));
  // Mesh and outline were made from the former boundary, and GetMesh would otherwise go on
  // returning the old one.
  FreeCaches();
  // Regions of another boundary would no longer fit.
  (void)TraceListFree(&regions);
  if (version == kVersion) {
    int32_t hasRegions = 0;
    ERR_PASS(ArchiveReadInt32(&hasRegions, archive));
    if (hasRegions != 0) ERR_PASS(TraceArchiveReadTraceList(kTraceArchiveVersion, archive, &regions));
    return 0;
  }
  // The regions are derived: a face whose outline cannot be had still reads,
  // and builds them on first use.
  const int32_t built = BuildSimpleRegions();
  // Needs boundary, islands and normal, hence its place after all of them. The error is reported
  // but not returned, since the record itself was read completely.
  if (built < 0) ErrorReport(built, __FILE__, __LINE__);
  return 0;
}

int32_t CMachPlanarFaceFeature::ReadVersion1(FILE* archive) {
  ERR_PASS(FeatureBoundariesReadOutlines(archive, &boundary, &islands));
  return 0;
}

int32_t CMachPlanarFaceFeature::ReadBoundaries(FILE* archive) {
  ERR_PASS(FeatureBoundariesReadRecords(archive, &boundary, &islands));
  return 0;
}
