/*
 * Assembles binary STL bytes field by field and, in StlPartReadBack, passes them through a scratch
 * file to the reader, so a test can start from facets and end with a part.
 */
#include "stl_fixture.h"

#include <cstring>

#include <gtest/gtest.h>

#include "geom.h"
#include "record_bytes.h"
#include "scratch_dir.h"
#include "stlinterface.h"

std::string StlBinaryBytes(const std::vector<StlFacet>& facets, int64_t count) {
  std::string bytes(80, ' ');
  const uint32_t stored =
      static_cast<uint32_t>(count == STL_COUNT_OF_FACETS ? static_cast<int64_t>(facets.size()) : count);
  // Lowest byte first: a count of 258 becomes 02 01 00 00.
  for (int i = 0; i < 4; ++i) bytes.push_back(static_cast<char>((stored >> (8 * i)) & 0xFF));
  for (const StlFacet& facet : facets) {
    for (int i = 0; i < 3; ++i) PutFloat(bytes, 0.0f);
    for (const POINT3_t& corner : facet) {
      PutFloat(bytes, static_cast<float>(corner.x));
      PutFloat(bytes, static_cast<float>(corner.y));
      PutFloat(bytes, static_cast<float>(corner.z));
    }
    // Two characters fill the attribute field, which brings a facet to 12 + 36 + 2 = 50 bytes.
    bytes += "00";
  }
  return bytes;
}

std::vector<StlFacet> StlBoxFacets(const POINT3_t& a, const POINT3_t& b) {
  // Corner k has x from bit 0, y from bit 1, z from bit 2.
  auto corner = [&](int k) { return POINT3_t{(k & 1) ? b.x : a.x, (k & 2) ? b.y : a.y, (k & 4) ? b.z : a.z}; };
  // Each face counter-clockwise seen from outside.
  const int faces[6][4] = {{0, 2, 3, 1}, {4, 5, 7, 6}, {0, 1, 5, 4}, {2, 6, 7, 3}, {0, 4, 6, 2}, {1, 3, 7, 5}};
  std::vector<StlFacet> facets;
  for (const auto& f : faces) {
    // Splits the quad along the diagonal f[0] to f[2], which keeps the winding in both halves.
    facets.push_back({corner(f[0]), corner(f[1]), corner(f[2])});
    facets.push_back({corner(f[0]), corner(f[2]), corner(f[3])});
  }
  return facets;
}

GEOM_t* StlPartReadBack(const std::vector<StlFacet>& facets) {
  ScratchDir dir;
  WriteBytes(dir.File("part.stl"), StlBinaryBytes(facets));
  GEOM_t* part = nullptr;
  EXPECT_EQ(StlReadBinaryFile(dir.WideFile("part.stl").c_str(), &part), 0);
  return part;
}
