// Test helpers for stocks: a box stock whose simulation record holds a
// height grid of a chosen size (with display data when asked), and the
// volume enclosed by a container's meshes.
#pragma once

#include <cstdint>
#include <functional>

#include "geom.h"
#include "stock.h"

// A type-1 stock over the grid's XY with an engine-0 record holding an
// nx x ny grid at spacing cell, heights from the function, flags (i + 7 j)
// and, when display is set, display data with coordinates from the index.
StockPtr MakeGridStock(int32_t nx, int32_t ny, double cell, const std::function<double(int32_t, int32_t)>& height,
                       bool display = false);
// The signed volume of the live triangles of every mesh (outward normals give
// a positive volume).
double GeomVolume(const GEOM_t* geom);
