// Test helpers for projection: generated parts (flat plates, V-grooves,
// ridges, steps) owned for the length of a test, and mills given by value.
#pragma once

#include <cstdint>
#include <vector>

#include "geom.h"
#include "mathutil.h"
#include "mtool_fixture.h"
#include "tpos_fixture.h"

// Owns a part of welded meshes, one per triangle list.
class ProjPart {
 public:
  explicit ProjPart(const std::vector<std::vector<Triangle>>& meshes);
  // Takes the part over (null accepted).
  explicit ProjPart(GEOM_t* part) : geom_(part) {}
  ~ProjPart();
  ProjPart(const ProjPart&) = delete;
  ProjPart& operator=(const ProjPart&) = delete;
  GEOM_t* get() const { return geom_; }
  // Hands the part over.
  GEOM_t* Release() {
    GEOM_t* part = geom_;
    geom_ = nullptr;
    return part;
  }

 private:
  GEOM_t* geom_ = nullptr;
};

// Surfaces over the square [-half, half]^2 of cells x cells quads, as
// functions of x: z = height (flat), slope |x| (groove), -slope |x| (ridge).
std::vector<Triangle> FlatTriangles(int32_t cells, double half, double height);
std::vector<Triangle> RidgeTriangles(int32_t cells, double half, double slope);
// Two flats over the square, z = 0 for x < 0 and z = rise for x > 0, joined
// by a vertical wall at x = 0 (cells even).
std::vector<Triangle> StepTriangles(int32_t cells, double half, double rise);

// Mills used by the projection tests (shoulder at the flutes).
inline MillSpec BallSpec(double diameter) { return {MILL_BALL, diameter, diameter / 2, 20, 60, 0, 20}; }
inline MillSpec BullSpec(double diameter, double corner) { return {MILL_BULL, diameter, corner, 20, 60, 0, 20}; }
// A ball whose shank is wider than the cutter by the given diameter.
inline MillSpec WideShankBallSpec(double diameter, double extra) {
  return {MILL_BALL, diameter, diameter / 2, 20, 60, 0, 20, diameter + extra};
}
