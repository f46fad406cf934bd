// A stock kept as a height and a cut flag per cell: the material of a cell
// is the column from the floor up to its height. 3-axis moves of tools whose
// bottom rises with r cut it exactly at the cell centres.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "simmesh.h"
#include "simstream.h"
#include "simtool.h"

// An allocator whose resize leaves new values unset, for arrays a reader
// fills at once (a zero fill first costs as much again).
template <typename T>
struct SimUninitialised : std::allocator<T> {
  template <typename U>
  struct rebind {
    using other = SimUninitialised<U>;
  };
  SimUninitialised() = default;
  template <typename U>
  SimUninitialised(const SimUninitialised<U>&) noexcept {}
  template <typename U>
  void construct(U* at) noexcept {
    ::new (static_cast<void*>(at)) U;
  }
  template <typename U, typename... Args>
  void construct(U* at, Args&&... args) {
    ::new (static_cast<void*>(at)) U(std::forward<Args>(args)...);
  }
};

struct SimBox {
  double min[3];
  double max[3];
};

class GridStock {
 public:
  // A box cut into cells of the size that puts cellsAlongLarger cells along
  // its larger side in x and y.
  [[nodiscard]] static int32_t FromBox(const SimBox& box, int32_t cellsAlongLarger, std::unique_ptr<GridStock>* out);
  // The top of a closed triangle solid over cells of the given size.
  [[nodiscard]] static int32_t FromMesh(const SimMesh& mesh, double cell, std::unique_ptr<GridStock>* out);
  // A field of nx x ny heights (index iy + ix ny) over cells whose first
  // centre is at (x0, y0); cells at or below floor hold nothing.
  [[nodiscard]] static int32_t FromHeights(double x0, double y0, double cell, int32_t nx, int32_t ny, double floor,
                                           const std::vector<double>& heights, std::unique_ptr<GridStock>* out);

  // Removes the tool swept along the straight move; the axis must stay +z
  // and the tool's bottom must rise with r. Gives the number of cells lowered.
  [[nodiscard]] int32_t Cut(const SimTool& tool, const SimFrame& from, const SimFrame& to);
  // 1 when the tool along the move (a single position when from equals to)
  // would reach below a cell's height, else 0.
  [[nodiscard]] int32_t Touches(const SimTool& tool, const SimFrame& from, const SimFrame& to) const;

  double Volume() const;
  SimBox Bounds() const;
  // The closed surface of the columns (shared corners, outward facing).
  SimMesh Surface() const;
  // Heights along a row of cells: the lowest point of the stock surface in
  // the cell's column and whether it was cut.
  double Height(int32_t ix, int32_t iy) const { return heights_[Index(ix, iy)]; }
  bool IsCut(int32_t ix, int32_t iy) const { return cut_[Index(ix, iy)] != 0; }
  void SetHeight(int32_t ix, int32_t iy, double z) {
    heights_[Index(ix, iy)] = z;
    bounds_.reset();
  }
  int32_t Nx() const { return nx_; }
  int32_t Ny() const { return ny_; }
  double X0() const { return x0_; }
  double Y0() const { return y0_; }
  double Cell() const { return cell_; }
  double Floor() const { return floor_; }

  // The stock as a payload of the kernel's stream, and back (nothing changes on a refused payload).
  void Write(std::string* payload) const;
  // The same through a writer; the payload's length is known before.
  void Write(SimWriter* out) const;
  uint64_t PayloadBytes() const;
  [[nodiscard]] static int32_t Read(std::string_view payload, std::unique_ptr<GridStock>* out);
  // The same from a source holding the payload and nothing after it. A
  // spare stock (one a restore replaced) gives up its arrays to be refilled
  // in place of new ones, and is left empty.
  [[nodiscard]] static int32_t Read(SimSource* source, std::unique_ptr<GridStock>* out, GridStock* spare = nullptr);

 private:
  size_t Index(int32_t ix, int32_t iy) const { return static_cast<size_t>(iy) + static_cast<size_t>(ix) * ny_; }
  double x0_ = 0, y0_ = 0, cell_ = 1, floor_ = 0;
  int32_t nx_ = 0, ny_ = 0;
  std::vector<double, SimUninitialised<double>> heights_;
  std::vector<uint8_t, SimUninitialised<uint8_t>> cut_;
  // The bounds, kept from the last walk over the heights until they change.
  mutable std::optional<SimBox> bounds_;
};

// Most cells a grid stock may have.
inline constexpr int64_t kSimGridCellBudget = 100'000'000;
