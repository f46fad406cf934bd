// A stock kept as a narrow-band level set (3 voxels on each side of the
// surface): any solid, cut by tools along 3- and 5-axis moves and by turning
// inserts revolved about the lathe axis (the x axis).
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "gridstock.h"
#include "simmesh.h"
#include "simstream.h"
#include "simtool.h"

// Most active voxels a volume stock may have: a larger one is refused.
inline constexpr int64_t kSimVoxelBudget = 200'000'000;

class VolumeStock {
 public:
  VolumeStock();
  ~VolumeStock();
  VolumeStock(const VolumeStock&) = delete;
  VolumeStock& operator=(const VolumeStock&) = delete;

  [[nodiscard]] static int32_t FromBox(const SimBox& box, double voxel, std::unique_ptr<VolumeStock>* out);
  // A closed triangle solid.
  [[nodiscard]] static int32_t FromMesh(const SimMesh& mesh, double voxel, std::unique_ptr<VolumeStock>* out);
  [[nodiscard]] static int32_t FromGrid(const GridStock& grid, double voxel, std::unique_ptr<VolumeStock>* out);
  // The stock's top seen from above over cells of the given size.
  [[nodiscard]] int32_t ToGrid(double cell, std::unique_ptr<GridStock>* out) const;
  std::unique_ptr<VolumeStock> Copy() const;
  // The union of stocks (the pieces of one stock, say): the voxel of the
  // first; none gives an empty stock of the given voxel.
  [[nodiscard]] static int32_t Union(const std::vector<const VolumeStock*>& stocks, double voxel,
                                     std::unique_ptr<VolumeStock>* out);

  // Removes the tool swept along the straight move (axis interpolated,
  // instances at most half a voxel or spacing apart when the move is not a
  // translation of a convex tool). Gives SIM_OK or a failure.
  [[nodiscard]] int32_t Cut(const SimTool& tool, const SimFrame& from, const SimFrame& to, double spacing);
  // Removes an insert moving from one (axial, radial) reference position to
  // another, revolved about the x axis over sweepDegrees from +y towards +z
  // (360 or more: a full turn).
  [[nodiscard]] int32_t CutTurn(const SimTool& insert, const SimVec2& from, const SimVec2& to, double sweepDegrees);
  // 1 when the tool along the move overlaps the stock by more than depth, else 0.
  [[nodiscard]] int32_t Touches(const SimTool& tool, const SimFrame& from, const SimFrame& to, double depth) const;
  // 1 when the two stocks overlap by more than depth, else 0.
  [[nodiscard]] int32_t Touches(const VolumeStock& other, double depth) const;

  double Volume() const;
  // The box of the surface, found at the first call and kept until a cut.
  SimBox Bounds() const;
  SimMesh Surface() const;
  // The pieces that do not touch, largest first.
  [[nodiscard]] int32_t Parts(std::vector<std::unique_ptr<VolumeStock>>* parts) const;
  std::vector<std::vector<SimVec3>> Slice(const SimVec3& point, const SimVec3& normal) const;
  // Signed distance at a point (negative inside), interpolated.
  double ValueAt(const SimVec3& point) const;
  double Voxel() const;
  int64_t ActiveVoxels() const;
  bool Empty() const;

  // The stock as a payload of the kernel's stream, and back.
  void Write(std::string* payload) const;
  // The same through a writer; the payload's length is known before.
  void Write(SimWriter* out) const;
  uint64_t PayloadBytes() const;
  [[nodiscard]] static int32_t Read(std::string_view payload, std::unique_ptr<VolumeStock>* out);
  // The same from a source holding the payload and nothing after it. A
  // spare stock (one a restore replaced) gives up its leaves to be refilled
  // in place of new ones, and is left empty.
  [[nodiscard]] static int32_t Read(SimSource* source, std::unique_ptr<VolumeStock>* out,
                                    VolumeStock* spare = nullptr);

  struct Impl;

 private:
  std::unique_ptr<Impl> impl_;
};
