// Machining features: shapes of the part that an operation machines as a
// whole (holes, slots, pockets, faces, corners, silhouettes). CMachFeature
// holds what every feature class shares: name, identity, the persistent ids
// of the part entities it was found on, placements, a tree of child features,
// caches of its surface mesh and outline, a change stamp, and the versioned
// base record that every class record embeds.
#pragma once

#include <cstdint>
#include <cstdio>
#include <vector>

#include "box.h"
#include "bspersistentid.h"
#include "frame.h"
#include "mesh.h"
#include "trace.h"
#include "winguid.h"

// Type codes of the feature classes: what GetType returns and what precedes
// every feature record. 0 is no valid type.
enum MachFeatureType : int32_t {
  MACHFEAT_NONE = 0,
  MACHFEAT_PRISMATIC_SLOT = 1,
  MACHFEAT_TSLOT = 2,
  MACHFEAT_VSLOT = 3,
  MACHFEAT_PRISMATIC_POCKET = 4,
  MACHFEAT_BOSS = 5,
  MACHFEAT_PLANAR_FACE = 6,
  MACHFEAT_HOLE = 7,
  MACHFEAT_3D_POCKET = 8,
  MACHFEAT_FILLET = 9,
  MACHFEAT_CHAMFER = 10,
  MACHFEAT_STEPPED_POCKET = 11,
  MACHFEAT_SILHOUETTE = 12,
};
inline constexpr int32_t MACHFEAT_TYPE_LAST = MACHFEAT_SILHOUETTE;

// What a class returns for a virtual operation it does not provide.
inline constexpr int32_t MACHFEAT_NOT_PROVIDED = -100;

// Length of the name field, terminator included.
inline constexpr int32_t MACHFEAT_NAME_LENGTH = 259;

// The base record written today; 1 and 2 are read too.
inline constexpr int32_t MACHFEAT_BASE_VERSION = 3;

// Child records nest deeper than this only in a crafted record: reading
// refuses it (-18) before the stack runs out.
inline constexpr int32_t MACHFEAT_MAX_NESTING = 256;

class CMachFeature;

// One placement of a feature: the feature repeated at a frame.
struct FEATUREPLACEMENT_t {
  FRAME_t frame;  // origin, X, Y, Z axes: twelve doubles in the record
  CMachFeature* owner;
};

// A new placement at the frame (null: the world frame) with the owner. 0;
// -2 for a null output; -7.
[[nodiscard]] int32_t FeaturePlacementCreate(const FRAME_t* frame, CMachFeature* owner, FEATUREPLACEMENT_t** out);
// Frees the placement; clears the pointer. Null allowed.
void FeaturePlacementFree(FEATUREPLACEMENT_t** placement);

using MachFeatureList = std::vector<CMachFeature*>;
using FeaturePlacementList = std::vector<FEATUREPLACEMENT_t*>;
using PersistentIdList = std::vector<PERSISTENTID_t*>;

class CMachFeature {
 public:
  CMachFeature();
  // Frees both caches, deletes the children and placements, releases the ids.
  virtual ~CMachFeature();
  CMachFeature(const CMachFeature&) = delete;
  CMachFeature& operator=(const CMachFeature&) = delete;

  // Writes the base record, always version 3. 0; -17; the persistent id's and
  // the children's codes.
  [[nodiscard]] virtual int32_t Write(FILE* archive);
  // Reads a base record of version 1 to 3; another version consumes only the
  // version and gives 0. What was read before a failure stays. 0; -18; -7;
  // the persistent id's and the children's codes.
  [[nodiscard]] virtual int32_t Read(FILE* archive);
  // The box of GetMesh(tol) in the frame (null: world). -9 without a mesh.
  [[nodiscard]] virtual int32_t GetBox(double tol, const FRAME_t* frame, BOX_t* box);
  // Empties the child list; the children are not deleted and keep their parent.
  virtual void ClearChildren();
  virtual MachFeatureList& GetChildren();
  // Appends the direct children, then the descendants of each child in turn
  // (A, B, A1, A2, B1).
  virtual void CollectAll(MachFeatureList& all);
  // zTop - zBottom of GetZRange in the world; 0.0 when that fails.
  virtual double GetDepth();
  // The feature's own surface mesh (it keeps it); null in the base.
  virtual MESH_t* GetMesh(double tol);
  // The outline traces (the feature keeps them): the cached list whatever the
  // tolerance; else BuildOutline(tol) and its arcs made lines at tol. Null
  // when nothing was built.
  virtual TRACELISTNODE_t* GetOutlineTraces(double tol);
  // Meshes handed to the caller. -100 in the base.
  [[nodiscard]] virtual int32_t GetTopMesh(double tol, MESH_t** mesh);
  [[nodiscard]] virtual int32_t GetVolumeMesh(double tol, MESH_t** mesh);
  // Z range in the frame (null: world). -100 in the base.
  [[nodiscard]] virtual int32_t GetZRange(const FRAME_t* frame, double* zBottom, double* zTop);
  // The feature axis; (0, 0, 1) in the base.
  virtual void GetAxis(POINT3_t* axis);
  virtual int32_t GetType() const = 0;
  // 1, 2 or 3, fixed per class; nothing branches on it.
  virtual int32_t GetKind() const = 0;
  // Appends the outline traces to outlineCache. -100 in the base.
  [[nodiscard]] virtual int32_t BuildOutline(double tol);

  // Child tree. A child moved from another parent must be taken out of that
  // parent's list first (RemoveChild), or two lists own it.
  bool AddChild(CMachFeature* child);
  // AddChild of every entry; false when some entry was null (the rest added).
  bool AddChildren(const MachFeatureList& list);
  // Removes every occurrence and clears the child's parent; not deleted.
  void RemoveChild(CMachFeature* child);

  // Placements; every change renews stamp and frees both caches.
  bool AddPlacement(const FRAME_t& axes, const POINT3_t& origin);
  bool AddPlacementAt(const POINT3_t& origin);
  // Takes the placement over (its owner must be this feature).
  bool AppendPlacement(FEATUREPLACEMENT_t* placement);
  bool InsertPlacementFirst(FEATUREPLACEMENT_t* placement);
  // Before the first occurrence of existing; false when it is not listed.
  bool InsertPlacementBefore(FEATUREPLACEMENT_t* existing, FEATUREPLACEMENT_t* placement);
  // Removes every occurrence without deleting; false when not listed.
  bool RemovePlacement(FEATUREPLACEMENT_t* placement);
  // Removes and deletes a listed placement.
  void DeletePlacement(FEATUREPLACEMENT_t* placement);
  void DeleteAllPlacements();
  FEATUREPLACEMENT_t* GetFirstPlacement() const;

  // Whether the axis points along the unit direction (within 5e-7 of the dot).
  bool IsAxisAlong(const POINT3_t& direction);
  // Whether the ray meets GetMesh(tol); the hit point, and the distance when
  // asked. False (reported) without a mesh or when the mesh test fails.
  bool HitByRay(const POINT3_t& origin, const POINT3_t& direction, double tol, POINT3_t* hit, double* distance);

  bool HasPersistentId() const;
  // Copies the id into this feature and every descendant. 0; -2; -7.
  [[nodiscard]] int32_t SetPersistentId(const PERSISTENTID_t* persistent);
  // Replaces the related ids of this feature and every descendant by copies
  // of the entries (null entries skipped). 0; -7.
  [[nodiscard]] int32_t SetRelatedIds(const PersistentIdList& ids);
  void ClearRelatedIds();

  char16_t name[MACHFEAT_NAME_LENGTH];
  int32_t attribute;
  int32_t stamp;
  GUID id;
  PERSISTENTID_t persistentId;
  PersistentIdList relatedIds;
  MESH_t* meshCache;
  double meshTolerance;
  TRACELISTNODE_t* outlineCache;
  double outlineTolerance;
  MachFeatureList children;
  CMachFeature* parent;
  // Version of the class's own part of its record: a class constructor sets
  // its current one, the class reader the one it read, so a feature is
  // written back in the version it was read with.
  int32_t recordVersion;
  FeaturePlacementList placements;

 private:
  void PlacementsChanged();

 protected:
  // Frees meshCache and outlineCache.
  void FreeCaches();

 private:
  int32_t ReadPlacements(FILE* archive);
  int32_t ReadOldEntries(FILE* archive);
  int32_t ReadRelatedIds(FILE* archive);
  int32_t ReadChildren(FILE* archive);
};
