// Three-dimensional feature boundaries: the surface region of a feature as a
// flat list of parts, each either a triangle mesh the feature carries itself
// or the index of a face of the part. Results are 0 or a negative code,
// failures reported.
#pragma once

#include <cstdint>
#include <cstdio>
#include <vector>

#include "mesh.h"

// What GetKind returns and what a boundary record stores before each part.
enum FeatureBoundaryPartKind : int32_t {
  FEATBOUNDARY_MESH = 1,
  FEATBOUNDARY_FACE = 2,
};

class CMachFeature3DBoundaryPart {
 public:
  explicit CMachFeature3DBoundaryPart(int32_t tag = 1) : tag(tag) {}
  virtual ~CMachFeature3DBoundaryPart() = default;
  CMachFeature3DBoundaryPart(const CMachFeature3DBoundaryPart&) = delete;
  CMachFeature3DBoundaryPart& operator=(const CMachFeature3DBoundaryPart&) = delete;

  // The base part record: int32 version 1, int32 tag. A concrete part writes
  // its own version, this record, then its own fields. 0; -2 null file;
  // -1 another version; -17 / -18.
  [[nodiscard]] virtual int32_t Write(FILE* file);
  [[nodiscard]] virtual int32_t Read(FILE* file);
  virtual int32_t GetKind() const = 0;

  // Given by whoever builds the part; stored and written, not interpreted.
  int32_t tag;
};

class CMachFeatureMeshBoundaryPart : public CMachFeature3DBoundaryPart {
 public:
  CMachFeatureMeshBoundaryPart() = default;
  // Takes the mesh over.
  CMachFeatureMeshBoundaryPart(MESH_t* mesh, int32_t tag) : CMachFeature3DBoundaryPart(tag), mesh(mesh) {}
  ~CMachFeatureMeshBoundaryPart() override;

  // int32 version 1, the base part record, int32 hasMesh, [face-set mesh
  // record with f64 positions]. Reading replaces the mesh.
  [[nodiscard]] int32_t Write(FILE* file) override;
  [[nodiscard]] int32_t Read(FILE* file) override;
  int32_t GetKind() const override { return FEATBOUNDARY_MESH; }
  // A new copy of the mesh (the caller's). -2 null out, no mesh or an empty one.
  [[nodiscard]] int32_t CopyMesh(MESH_t** out) const;

  MESH_t* mesh = nullptr;
};

class CMachFeatureFaceBoundaryPart : public CMachFeature3DBoundaryPart {
 public:
  CMachFeatureFaceBoundaryPart() = default;
  CMachFeatureFaceBoundaryPart(int32_t faceIndex, int32_t tag) : CMachFeature3DBoundaryPart(tag), faceIndex(faceIndex) {}

  // int32 version 1, the base part record, int32 faceIndex.
  [[nodiscard]] int32_t Write(FILE* file) override;
  [[nodiscard]] int32_t Read(FILE* file) override;
  int32_t GetKind() const override { return FEATBOUNDARY_FACE; }

  int32_t faceIndex = -1;
};

// A new default part of the kind (mesh or face), or null for another kind.
CMachFeature3DBoundaryPart* FeatureBoundaryPartCreate(int32_t kind);
// One part as boundary records hold it: int32 kind, then the part's record.
// Write: 0; -2 null file or part; -17. Read: a new part (the caller's) in
// *part; -2 null file or output; -18 a kind other than 1 and 2; -7; the
// part's codes (nothing handed out on failure).
[[nodiscard]] int32_t FeatureBoundaryPartWrite(FILE* file, CMachFeature3DBoundaryPart* part);
[[nodiscard]] int32_t FeatureBoundaryPartRead(FILE* file, CMachFeature3DBoundaryPart** part);

class CMachFeature3DBoundary {
 public:
  CMachFeature3DBoundary() = default;
  // Deletes every part.
  virtual ~CMachFeature3DBoundary();
  CMachFeature3DBoundary(const CMachFeature3DBoundary&) = delete;
  CMachFeature3DBoundary& operator=(const CMachFeature3DBoundary&) = delete;

  // Appends the part, taken over. 0; -2 null part.
  [[nodiscard]] int32_t AddPart(CMachFeature3DBoundaryPart* part);
  // int32 version 1, int32 count, per part int32 kind and its record.
  // 0; -2 null file; -17; the parts' codes.
  [[nodiscard]] int32_t Write(FILE* file) const;
  // Appends the parts read to those present; the first failure ends the
  // call, the part that failed is dropped and those before it stay.
  // 0; -2; -1 another version; -18 (also for a kind other than 1 and 2 and a
  // count the stream cannot hold); the parts' codes.
  [[nodiscard]] int32_t Read(FILE* file);

  std::vector<CMachFeature3DBoundaryPart*> parts;
};
