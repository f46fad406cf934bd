// Test helpers for STL files: binary file bytes built from facets by the
// format's table, and the twelve facets of an axis-aligned box.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "mathutil.h"

struct GEOM_t;

using StlFacet = std::array<POINT3_t, 3>;

// Stands for "the number of facets" as the count of StlBinaryBytes.
inline constexpr int64_t STL_COUNT_OF_FACETS = INT64_MIN;

// 80 header bytes, the count (its low 32 bits), and per facet a zero normal,
// the corners as little-endian floats and two attribute bytes.
std::string StlBinaryBytes(const std::vector<StlFacet>& facets, int64_t count = STL_COUNT_OF_FACETS);
// Twelve outward facets of the box from min to max.
std::vector<StlFacet> StlBoxFacets(const POINT3_t& min, const POINT3_t& max);

// The part read back from a binary STL file of the facets, written to a
// scratch folder (floats, corners merged by the reader); null, with a failed
// expectation, when it does not read. The caller frees it with GeomFree.
GEOM_t* StlPartReadBack(const std::vector<StlFacet>& facets);
