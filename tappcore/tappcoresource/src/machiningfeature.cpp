/*
 * Holds what machining features have in common: a tree of child features, a list of placements,
 * persistent and related ids, cached mesh and outline, and the archive record. A feature owns its
 * children and placements and deletes them with itself. Changes to the placement list end in
 * PlacementsChanged, which drops the caches and renews the stamp. Write and Read handle the fields
 * in one fixed order and go down the tree through MachFeatureWrite and MachFeatureRead. The
 * geometry queries at this level supply no shape, so GetBox and HitByRay need a GetMesh that
 * returns one.
 */
#include "machiningfeature.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <new>

#include "archive.h"
#include "error.h"
#include "machfeaturereadwritehelper.h"
#include "meshmeasure.h"
#include "tolerance.h"
#include "tracepolyline.h"
#include "uid.h"

namespace {

// Bytes of one placement in the record: twelve doubles.
constexpr int64_t kPlacementBytes = 12 * 8;
// The least bytes of one persistent id (its kind) and of one framed child
// (its type).
constexpr int64_t kIntBytes = 4;

// Used for a placement made without a frame, and as the axes of one given only by its origin.
const FRAME_t kWorldFrame{{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {0, 0, 1}};

// Four points of three doubles make the 96 bytes of kPlacementBytes. ReadFrame must take them in
// the same order: origin, then the x, y and z axes.
int32_t WriteFrame(const FRAME_t& frame, FILE* archive) {
  for (const POINT3_t* point : {&frame.origin, &frame.xAxis, &frame.yAxis, &frame.zAxis}) {
    ERR_PASS(ArchiveWritePoint(*point, archive));
  }
  return 0;
}

int32_t ReadFrame(FILE* archive, FRAME_t* frame) {
  for (POINT3_t* point : {&frame->origin, &frame->xAxis, &frame->yAxis, &frame->zAxis}) {
    ERR_PASS(ArchiveReadPoint(point, archive));
  }
  return 0;
}

// Whether the stream can tell that count entries of entryBytes fit (so room
// may be made for them ahead of reading).
bool SizeKnown(FILE* archive) {
  // A failed query and a stream that cannot tell its length are treated alike: the size is not
  // known.
  int64_t remaining = ARCHIVE_BYTES_UNKNOWN;
  return ArchiveRemainingBytes(archive, &remaining) == 0 && remaining != ARCHIVE_BYTES_UNKNOWN;
}

}  // namespace

// The owner is only noted in the placement; it enters the owner's list when AppendPlacement or one
// of the insert methods is called. Until then the caller has to free it.
int32_t FeaturePlacementCreate(const FRAME_t* frame, CMachFeature* owner, FEATUREPLACEMENT_t** out) {
  if (out == nullptr) ERR_RETURN(ERR_BAD_ARGUMENT);
  // The nothrow form turns a lack of memory into an error code instead of an exception.
  auto* made = new (std::nothrow) FEATUREPLACEMENT_t{frame != nullptr ? *frame : kWorldFrame, owner};
  if (made == nullptr) ERR_RETURN(ERR_OUT_OF_MEMORY);
  *out = made;
  return 0;
}

void FeaturePlacementFree(FEATUREPLACEMENT_t** placement) {
  if (placement == nullptr) return;
  delete *placement;
  *placement = nullptr;
}

// A new feature starts with its own stamp and GUID; Read replaces both with those of the record.
CMachFeature::CMachFeature()
    : name{},
      attribute(0),
      stamp(UidGetNext()),
      id{},
      persistentId{},
      meshCache(nullptr),
      meshTolerance(0.0),
      outlineCache(nullptr),
      outlineTolerance(0.0),
      parent(nullptr),
      recordVersion(-1) {
  (void)CoCreateGuid(&id);  // cannot fail for a real output
  // PID_NONE is what HasPersistentId tests for, so it has to be set before anyone asks.
  persistentId.kind = PID_NONE;
}

CMachFeature::~CMachFeature() {
  FreeCaches();
  // Each child deletes its own children in turn, and a dying child does not take itself off its
  // parent's list. A child must therefore stand in one list, once, and be taken out with
  // RemoveChild before it is deleted elsewhere.
  for (CMachFeature* child : children) delete child;
  PersistentIdReleaseData(&persistentId);
  ClearRelatedIds();
  for (FEATUREPLACEMENT_t* placement : placements) FeaturePlacementFree(&placement);
}

// The caches show the placements they were built for: any change of the
// list makes them stale.
void CMachFeature::PlacementsChanged() {
  FreeCaches();
  stamp = UidGetNext();
}

void CMachFeature::FreeCaches() {
  (void)MeshFree(&meshCache);           // a free has nothing to report
  (void)TraceListFree(&outlineCache);
}

// The order of the fields is the record format and must match Read. Each list is preceded by its
// count, which the reader checks before it takes the entries.
int32_t CMachFeature::Write(FILE* archive) {
  ERR_PASS(ArchiveWriteInt32(MACHFEAT_BASE_VERSION, archive));
  ERR_PASS(ArchiveWriteWideText(name, MACHFEAT_NAME_LENGTH, archive));
  ERR_PASS(ArchiveWriteInt32(attribute, archive));
  ERR_PASS(ArchiveWriteInt32(stamp, archive));
  ERR_PASS(ArchiveWriteGuid(id, archive));
  ERR_PASS(ArchiveWriteInt32(static_cast<int32_t>(placements.size()), archive));
  for (const FEATUREPLACEMENT_t* placement : placements) ERR_PASS(WriteFrame(placement->frame, archive));
  ERR_PASS(ArchiveWriteInt32(HasPersistentId() ? 1 : 0, archive));
  ERR_PASS(PersistentIdWrite(archive, &persistentId));
  ERR_PASS(ArchiveWriteInt32(static_cast<int32_t>(relatedIds.size()), archive));
  for (const PERSISTENTID_t* related : relatedIds) ERR_PASS(PersistentIdWrite(archive, related));
  ERR_PASS(ArchiveWriteInt32(static_cast<int32_t>(children.size()), archive));
  // Goes through MachFeatureWrite, not child->Write, because the child's type has to stand in
  // front of its record for the reader to know what to create.
  for (CMachFeature* child : children) ERR_PASS(MachFeatureWrite(archive, child));
  return 0;
}

int32_t CMachFeature::ReadPlacements(FILE* archive) {
  int32_t count = 0;
  ERR_PASS(ArchiveReadInt32(&count, archive));
  // The count is checked against the stream before the loop, so a damaged number is refused early:
  // 10 placements need 960 bytes.
  ERR_PASS(ArchiveCheckCount(archive, count, kPlacementBytes));
  for (int32_t i = 0; i < count; ++i) {
    FRAME_t frame{};
    ERR_PASS(ReadFrame(archive, &frame));
    FEATUREPLACEMENT_t* placement = nullptr;
    // Placements appended before a later read fails stay with the feature and are freed by its
    // destructor.
    ERR_PASS(FeaturePlacementCreate(&frame, this, &placement));
    // Appending renews the stamp: a record with placements comes back with a
    // new one.
    (void)AppendPlacement(placement);  // not null here
  }
  return 0;
}

// Version 1's trailing entries: two int32 and an id each, read and dropped.
int32_t CMachFeature::ReadOldEntries(FILE* archive) {
  int32_t count = 0;
  ERR_PASS(ArchiveReadInt32(&count, archive));
  // An entry takes at least 12 bytes: two int32 and the kind of its id.
  ERR_PASS(ArchiveCheckCount(archive, count, 3 * kIntBytes));
  for (int32_t i = 0; i < count; ++i) {
    int32_t first = 0;
    int32_t second = 0;
    ERR_PASS(ArchiveReadInt32s({&first, &second}, archive));
    // The id has to be read in full although it is dropped, because its length varies and the next
    // entry or record starts right behind it. Its data is released in each round.
    PERSISTENTID_t scratch{};
    ERR_PASS(PersistentIdRead(archive, &scratch));
    PersistentIdReleaseData(&scratch);
  }
  return 0;
}

int32_t CMachFeature::ReadRelatedIds(FILE* archive) {
  int32_t count = 0;
  ERR_PASS(ArchiveReadInt32(&count, archive));
  // The old ids go once the new count has been read, so the list then holds what this record
  // gives.
  ClearRelatedIds();
  ERR_PASS(ArchiveCheckCount(archive, count, kIntBytes));
  // Room is made ahead only where the stream has shown the entries fit.
  if (count > 0 && SizeKnown(archive)) relatedIds.reserve(static_cast<size_t>(count));
  for (int32_t i = 0; i < count; ++i) {
    PERSISTENTID_t* made = nullptr;
    // The kind given here is only a start; PersistentIdRead fills the object from the record.
    ERR_PASS(PersistentIdCreate(PID_GUID, &made));
    // Owns the id until it is in the list, so a failing read frees it.
    PersistentIdPtr related(made);
    ERR_PASS(PersistentIdRead(archive, related.get()));
    relatedIds.push_back(related.release());
  }
  return 0;
}

int32_t CMachFeature::ReadChildren(FILE* archive) {
  int32_t count = 0;
  ERR_PASS(ArchiveReadInt32(&count, archive));
  // Four bytes, the type, is the least a child can take, so this is a lower bound and not the true
  // size.
  ERR_PASS(ArchiveCheckCount(archive, count, kIntBytes));
  for (int32_t i = 0; i < count; ++i) {
    CMachFeature* child = nullptr;
    ERR_PASS(MachFeatureRead(archive, &child));
    (void)AddChild(child);  // a child read is never null
  }
  return 0;
}

// Placements and children are added to those already held, so the feature should be fresh if it is
// to match the record. An error leaves it partly filled.
int32_t CMachFeature::Read(FILE* archive) {
  int32_t version = 0;
  ERR_PASS(ArchiveReadInt32(&version, archive));
  // A later version is left to its own reader: only the version is consumed.
  if (version < 1 || version > MACHFEAT_BASE_VERSION) return 0;
  ERR_PASS(ArchiveReadWideText(name, MACHFEAT_NAME_LENGTH, archive));
  ERR_PASS(ArchiveReadInt32(&attribute, archive));
  ERR_PASS(ArchiveReadUid(&stamp, archive));
  ERR_PASS(ArchiveReadGuid(&id, archive));
  ERR_PASS(ReadPlacements(archive));
  // A version 1 record ends here, with neither persistent id nor children. Version 2 goes on with
  // both, and version 3 has the related ids between them.
  if (version == 1) {
    ERR_PASS(ReadOldEntries(archive));
    return 0;
  }
  // Releases what the id holds before it is overwritten by the read below.
  PersistentIdReleaseData(&persistentId);
  int32_t hasPersistentId = 0;  // the id's kind says it; the flag is not used
  ERR_PASS(ArchiveReadInt32(&hasPersistentId, archive));
  ERR_PASS(PersistentIdRead(archive, &persistentId));
  if (version == 3) ERR_PASS(ReadRelatedIds(archive));
  ERR_PASS(ReadChildren(archive));
  return 0;
}

int32_t CMachFeature::GetBox(double tol, const FRAME_t* frame, BOX_t* box) {
  const MESH_t* mesh = GetMesh(tol);
  if (mesh == nullptr) ERR_RETURN(ERR_NULL_OBJECT);
  ERR_PASS(MeshGetBoxInFrame(frame, mesh, box));
  return 0;
}

// Nothing is deleted: the children now belong to the caller, who has to have copied the list
// beforehand. Their parent pointers still name this feature.
void CMachFeature::ClearChildren() { children.clear(); }

MachFeatureList& CMachFeature::GetChildren() { return children; }

// Adds all direct children first, then what lies below each of them; the feature itself is not
// included. If A holds B and C, and B holds D, A gives B, C, D. The target must not be the
// feature's own children list, which is being walked.
void CMachFeature::CollectAll(MachFeatureList& all) {
  all.insert(all.end(), children.begin(), children.end());
  for (CMachFeature* child : children) child->CollectAll(all);
}

// Both ends start at 0, so a range query that fails, or that leaves them unset, gives a depth of
// 0.
double CMachFeature::GetDepth() {
  double zBottom = 0.0;
  double zTop = 0.0;
  if (GetZRange(nullptr, &zBottom, &zTop) < 0) return 0.0;
  return zTop - zBottom;
}

MESH_t* CMachFeature::GetMesh(double tol) { return nullptr; }

TRACELISTNODE_t* CMachFeature::GetOutlineTraces(double tol) {
  // The list belongs to the feature: callers must not free it, and it is gone after the next
  // change of the placements.
  if (outlineCache != nullptr) return outlineCache;
  outlineTolerance = tol;
  (void)BuildOutline(tol);  // what was appended is used, whatever the result
  if (outlineCache != nullptr) (void)TraceListArcsToLines(tol, &outlineCache);  // a failing trace keeps its arcs
  return outlineCache;
}

int32_t CMachFeature::GetTopMesh(double tol, MESH_t** mesh) { return MACHFEAT_NOT_PROVIDED; }

int32_t CMachFeature::GetVolumeMesh(double tol, MESH_t** mesh) { return MACHFEAT_NOT_PROVIDED; }

int32_t CMachFeature::GetZRange(const FRAME_t* frame, double* zBottom, double* zTop) {
  return MACHFEAT_NOT_PROVIDED;
}

// The default axis is +Z; IsAxisAlong compares against whatever this gives.
void CMachFeature::GetAxis(POINT3_t* axis) {
  if (axis != nullptr) *axis = {0, 0, 1};
}

int32_t CMachFeature::BuildOutline(double tol) { return MACHFEAT_NOT_PROVIDED; }

bool CMachFeature::AddChild(CMachFeature* child) {
  // A feature under itself would delete itself with its children.
  if (child == nullptr || child == this) return false;
  // The feature owns the child from here on. A former parent is not told, so the child must have
  // been removed there first.
  children.push_back(child);
  child->parent = this;
  return true;
}

bool CMachFeature::AddChildren(const MachFeatureList& list) {
  bool all = true;
  // AddChild stands on the left of the && so that it runs for each entry, even after one was
  // refused. The list must not be this feature's own children, which grow during the loop.
  for (CMachFeature* child : list) all = AddChild(child) && all;
  return all;
}

// The child is not deleted; it belongs to the caller afterwards.
void CMachFeature::RemoveChild(CMachFeature* child) {
  if (child == nullptr) return;
  std::erase(children, child);
  child->parent = nullptr;
}

bool CMachFeature::AddPlacement(const FRAME_t& axes, const POINT3_t& origin) {
  FRAME_t frame = axes;
  // The origin inside axes is ignored and replaced by the one given.
  frame.origin = origin;
  FEATUREPLACEMENT_t* placement = nullptr;
  if (FeaturePlacementCreate(&frame, this, &placement) < 0) return false;
  return AppendPlacement(placement);
}

bool CMachFeature::AddPlacementAt(const POINT3_t& origin) { return AddPlacement(kWorldFrame, origin); }

// On success the feature owns the placement and will free it; the same holds for the two insert
// methods. When false comes back, it is still the caller's.
bool CMachFeature::AppendPlacement(FEATUREPLACEMENT_t* placement) {
  if (placement == nullptr) return false;
  placements.push_back(placement);
  PlacementsChanged();
  return true;
}

bool CMachFeature::InsertPlacementFirst(FEATUREPLACEMENT_t* placement) {
  if (placement == nullptr) return false;
  placements.insert(placements.begin(), placement);
  PlacementsChanged();
  return true;
}

bool CMachFeature::InsertPlacementBefore(FEATUREPLACEMENT_t* existing, FEATUREPLACEMENT_t* placement) {
  if (existing == nullptr || placement == nullptr) return false;
  const auto at = std::find(placements.begin(), placements.end(), existing);
  if (at == placements.end()) return false;
  placements.insert(at, placement);
  PlacementsChanged();
  return true;
}

// Takes the placement out without freeing it; DeletePlacement does both.
bool CMachFeature::RemovePlacement(FEATUREPLACEMENT_t* placement) {
  if (std::erase(placements, placement) == 0) return false;
  PlacementsChanged();
  return true;
}

void CMachFeature::DeletePlacement(FEATUREPLACEMENT_t* placement) {
  const auto at = std::find(placements.begin(), placements.end(), placement);
  if (placement == nullptr || at == placements.end()) return;
  placements.erase(at);
  // A second entry of the same placement must not keep the freed pointer.
  std::erase(placements, placement);
  // Clears only this method's copy of the pointer; the one the caller passed in must not be used
  // again.
  FeaturePlacementFree(&placement);
  PlacementsChanged();
}

void CMachFeature::DeleteAllPlacements() {
  for (FEATUREPLACEMENT_t* placement : placements) FeaturePlacementFree(&placement);
  // The loop cleared just its own copy of each pointer, so the list still holds the freed
  // addresses until it is emptied here.
  placements.clear();
  PlacementsChanged();
}

FEATUREPLACEMENT_t* CMachFeature::GetFirstPlacement() const {
  return placements.empty() ? nullptr : placements.front();
}

// The direction must have unit length, as the dot product is compared with 1. Against the axis (0,
// 0, 1), (0, 0, 1) differs by 0, the opposite (0, 0, -1) by 2, and (0, 0, 2) by 1 although it
// points the same way.
bool CMachFeature::IsAxisAlong(const POINT3_t& direction) {
  POINT3_t axis{};
  GetAxis(&axis);
  return std::fabs(1.0 - MathDot(axis, direction)) <= EPS_DOT_SAME_DIRECTION;
}

// False means a miss or a failure; only a failure is also reported. Either output may be null, and
// both are written only on a hit.
bool CMachFeature::HitByRay(const POINT3_t& origin, const POINT3_t& direction, double tol, POINT3_t* hit,
                            double* distance) {
  const MESH_t* mesh = GetMesh(tol);
  if (mesh == nullptr) {
    ErrorReport(ERR_NULL_OBJECT, __FILE__, __LINE__);
    return false;
  }
  POINT3_t point{};
  MESHTRI_t* triangle = nullptr;
  double along = 0.0;
  const int32_t status = MeshIntersectRay(mesh, &origin, &direction, &point, &triangle, &along);
  if (status < 0) {
    ErrorReport(status, __FILE__, __LINE__);
    return false;
  }
  // The search succeeded but met no triangle: a plain miss.
  if (triangle == nullptr) return false;
  if (hit != nullptr) *hit = point;
  if (distance != nullptr) *distance = along;
  return true;
}

bool CMachFeature::HasPersistentId() const { return persistentId.kind != PID_NONE; }

// Gives the whole subtree the same id, each feature with a copy of its own. If a copy fails, those
// already made stay.
int32_t CMachFeature::SetPersistentId(const PERSISTENTID_t* persistent) {
  if (persistent == nullptr) ERR_RETURN(ERR_BAD_ARGUMENT);
  ERR_PASS(PersistentIdCopyTo(persistent, &persistentId));
  MachFeatureList descendants;
  CollectAll(descendants);
  for (CMachFeature* descendant : descendants) ERR_PASS(PersistentIdCopyTo(persistent, &descendant->persistentId));
  return 0;
}

// This feature and all its descendants get their own clones, because each one frees its related
// ids itself. The ids passed in must not be the list of a feature in this tree, as that list is
// emptied before the copying.
int32_t CMachFeature::SetRelatedIds(const PersistentIdList& ids) {
  MachFeatureList features{this};
  CollectAll(features);
  for (CMachFeature* feature : features) {
    feature->ClearRelatedIds();
    for (const PERSISTENTID_t* entry : ids) {
      if (entry == nullptr) continue;
      PERSISTENTID_t* copy = nullptr;
      ERR_PASS(PersistentIdClone(entry, &copy));
      feature->relatedIds.push_back(copy);
    }
  }
  return 0;
}

void CMachFeature::ClearRelatedIds() {
  for (PERSISTENTID_t* related : relatedIds) PersistentIdFree(&related);
  relatedIds.clear();
}
