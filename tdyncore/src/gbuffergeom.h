// Height rasters of the part itself:
// - CGBufferGeom rasterises the part's triangle meshes, the highest triangle
//   point per node, and answers surface questions along XY segments (length
//   of the surface path, draping a trace onto the surface).
// - CGBuffer3DMinDist holds per node the smallest 3D distance from a source
//   raster's surface point to the traces of a region.
// - CGBufferSilhoutte turns a filled part raster into a two-valued map, high
//   where the part is and low elsewhere, whose contour at mid height is the
//   part's outline; TraceRegions refines its crossings against the part's
//   triangles through a grid it builds for the call.
//
// Outline of a part: fill a CGBufferGeom over the part box, CopyFrom it into
// a CGBufferSilhoutte, set sourceRaster, MarkNestRegions with the raster's own
// box as one region, TraceContours between low and high, TraceRegions.
#pragma once

#include <cstdint>

#include "array.h"
#include "gbuffer.h"
#include "trace.h"
#include "tracenest.h"

struct GEOM_t;
struct GRID_t;

class CGBufferGeom : public CGBuffer {
 public:
  // The part is not owned.
  explicit CGBufferGeom(GEOM_t* part);
  // Frees the samples.
  ~CGBufferGeom() override;

  // 0.0.
  virtual double NullQuery();
  // The empty value becomes box zmin - 20 x the larger step, every node
  // gets it; then every live, not vertical triangle of the part is
  // scan-converted keeping the higher z (ScanTriangle); box z range = the
  // range written (DBL_MAX, -DBL_MAX when nothing). 0; -2 no part or no
  // values; errors of MeshTriangleGetVertices (nodes written so far stay,
  // the box z range as it was).
  [[nodiscard]] virtual int32_t Fill();
  // The 3D length of the raster surface over p-q: the sum of the distances
  // between consecutive samples (SampleSegment); 0 without samples. 0; -2
  // null argument; the array's codes.
  [[nodiscard]] virtual int32_t SurfaceLength(const POINT3_t* p, const POINT3_t* q, double* length);
  // Marks a distance raster over this raster's box and steps with the trace
  // as its one region, with this raster as its source, and destroys it; this
  // raster is not changed. 0; -2 null trace or no values; -7; errors of
  // Setup and MarkNestRegions.
  [[nodiscard]] virtual int32_t MarkTraceDistance(TRACE_t* trace);
  // The trace draped onto the surface: per segment the surface samples, a
  // piece ending at a segment without samples and at a sample at the empty
  // value (within 1e-14); repeated points are appended once. The pieces
  // become the nodes of *pieces (set null first). A trace with arcs is
  // draped as its polyline at the tolerance. 0; -2 no part, no values, not
  // filled or null argument; -7; the helpers' codes (*pieces stays null).
  [[nodiscard]] virtual int32_t DrapeTrace(const TRACE_t* trace, TRACELISTNODE_t** pieces);

  // Every crossing vertex (side 1..4 in vector A) gets z = first corner
  // value + XY fraction x (second - first); other vertices stay.
  void InterpolateCrossingZ(TRACE_t* trace) const;
  void InterpolateCrossingZList(TRACELISTNODE_t* traces) const;

  GEOM_t* part;      // not owned
  uint8_t filled;    // 1 after Fill
  ARRAY_t* samples;  // TRACEHIT_t; owned; null until needed
};

class CGBuffer3DMinDist : public CGBuffer {
 public:
  CGBuffer3DMinDist();
  // source: a TRACENEST_t node. The smallest 3D distance from the point to
  // the node's trace and its children's; the empty value without a node or
  // trace.
  double ValueAt(void* source, const POINT3_t* point) override;
  // ValueAt at the source raster's node point (its value as z, 0 beyond it);
  // the empty value without a node or source raster.
  double ValueAtCell(void* source, int32_t row, int32_t col) override;

  CGBuffer* sourceRaster;  // not owned
};

class CGBufferSilhoutte : public CGBuffer {
 public:
  CGBufferSilhoutte();
  // Frees the grid.
  ~CGBufferSilhoutte() override;
  // High when a part triangle lies under the point (through the grid),
  // else low; the empty value without a source, source raster or grid.
  double ValueAt(void* source, const POINT3_t* point) override;
  // Low when the source raster's node holds at most the empty value + 2e-6,
  // else high; the empty value without a source or source raster.
  double ValueAtCell(void* source, int32_t row, int32_t col) override;
  // Builds the grid over the source raster's part, refines the crossings
  // (base TraceRegions with ValueAt), frees the grid. 0 without a source
  // raster or part; errors of GridBuild; the base's result.
  [[nodiscard]] int32_t TraceRegions(void* source, double level, TRACELISTNODE_t* traces) override;

  // 10 x the larger step beyond the box's z range.
  double LowValue() const;
  double HighValue() const;

  CGBufferGeom* sourceRaster;  // not owned; set by the caller
  GRID_t* grid;                // owned; alive during TraceRegions only
};
