// The tool-tip height raster of the Z-level machining: every node holds the
// height of the cutter's tip when the cutter, dropped along the node's row by
// the projector of the machining context, rests on the part. Contours at a
// cut level are the tool-centre paths of that level; their crossings are not
// interpolated between nodes but found again by projecting the tool along
// the cell side (TraceRegion, FilterRegion).
//
// Calling order: set context, regions and optionally stepX; Prepare; Fill;
// per level TraceContours, SplitOffHighPieces(3.4e37) when regions are used,
// TraceRegions with no source.
//
// Prepare adds a floor mesh under the box to the context's part, so that the
// tool always rests on something; the raster takes it out again when it is
// destroyed (which renews the part's stamp and leaves the context stale until
// ProjMachCtxRefresh). Destroy the raster after the last projection over its
// context, and before the context and the part.
#pragma once

#include <cstdint>

#include "array.h"
#include "gbuffer.h"
#include "trace.h"
#include "tracenest.h"

struct MACHCTX_t;
struct MESH_t;
struct PROJECTOR_t;
struct TOOLPOS_t;

// The value MarkNestRegions writes into nodes inside the regions, and what
// FillRegions leaves in nodes outside them: the float nearest +3.4e38.
inline constexpr float GBUFFER_INSIDE_MARKER = 3.4e38f;
// The z LevelCrossingOnSegment writes when the tip never reaches the level.
inline constexpr double GBUFFER_NO_CROSSING_Z = -3.4e38;
// Threshold of SplitOffHighPieces that removes every piece touching a node
// inside the regions' marker or outside them.
inline constexpr double GBUFFER_HIGH_THRESHOLD = 3.4e37;

// A run of nodes of one row, first to last column.
struct GBUFFRUN_t {
  int32_t first;
  int32_t last;
};

class CGBufferToolPos : public CGBuffer {
 public:
  // The context is not owned.
  explicit CGBufferToolPos(MACHCTX_t* machiningContext);
  // Takes the floor mesh out of the part again, frees positions and projector.
  ~CGBufferToolPos() override;

  // The inside marker, whatever the arguments.
  double ValueAtCell(void* source, int32_t row, int32_t col) override;
  // Every crossing vertex found again by LevelCrossingOnSegment along its
  // side; without a crossing, along the side lengthened by a quarter step at
  // both ends, then across it; still without one it keeps its XY at the
  // level. The source is not read. 0.
  [[nodiscard]] int32_t TraceRegion(void* source, double level, TRACE_t* trace) override;
  // TraceRegions(nullptr, levels[i], lists[i]) for each of the count
  // levels, but every cell side that holds crossings of several levels
  // dropped along once for them all (a subclass traces level by level), and
  // refined only between positions whose tips bracket a level still to be
  // found. Where the tip path crosses a level at most once between two such
  // positions the result is the same; where it crosses it twice more on a
  // stretch left unrefined, the vertex gets a later crossing of the level on
  // the same side. 0; -2 null levels or lists with a count.
  [[nodiscard]] int32_t TraceRegionsOfLevels(int32_t count, const double* levels, TRACELISTNODE_t* const* lists);
  // Every vertex re-projected along the normal of its neighbours' chord (a
  // quarter of the two steps to either side); the ring is circular, so an
  // open trace's ends are each other's neighbours. 0.
  [[nodiscard]] int32_t FilterRegion(double level, TRACE_t* trace) override;
  // True for this class itself: it keeps the base's contour cells.
  bool WalksBaseCells() const override;

  // Where the tip path along p1-p2 (z ignored) reaches the level: vertex at
  // the crossing with z = level and point A the contact point there; z and
  // point A z -3.4e38 when no pair of positions brackets the level. A
  // position without contact counts as a tip at level - 1. 1; 0 when the
  // projector cannot run (vertex untouched).
  virtual int32_t LevelCrossingOnSegment(double level, const POINT3_t* p1, const POINT3_t* p2, TRACEVERTEX_t* vertex);
  // Tip heights of every node, row by row (with regions: FillRegions). 0;
  // -2 no context or a failed Prepare; errors of the projector and -20 (the
  // nodes filled so far keep their values).
  [[nodiscard]] virtual int32_t Fill();
  // Tip heights of the nodes inside the regions, run by run; nodes outside
  // end at +3.4e38. 0; -2 no context, no regions or a failed Prepare; errors
  // of MarkNestRegions, the projector and -20.
  [[nodiscard]] virtual int32_t FillRegions();
  // Keeps the traces whose middle lies in the regions (TahKeepTracesInNest).
  // 0 also for a null or empty list or without regions; its errors.
  [[nodiscard]] virtual int32_t ClipToRegions(double clipTolerance, TRACELISTNODE_t** traces);
  // A line between the tips of consecutive positions that both touch.
  virtual void DebugDrawPositions(const ARRAY_t* toolPositions);

  // Once per raster: cell size (the ball chord width at the mean tolerance,
  // or a smaller preset stepX), margin, box, floor mesh, Setup, positions
  // and projector. 0; -2 no context, or a cell of 0; the code of a failed
  // step (the floor then taken out again).
  [[nodiscard]] int32_t Prepare();
  // The next run of the row from *cursor on: from the first node at or
  // above the inside marker - 0.001 to the node before the first later one
  // at or below the empty value + 0.001 (or the row's last node); *cursor
  // then lies after it. 1 found; 0 none.
  int32_t NextRun(GBUFFRUN_t* run, int32_t row, int32_t* cursor) const;
  // Every vertex flags 1 (keeping the arc bit), then every crossing vertex
  // with an end node of its side at or above the threshold flags 2.
  void FlagHighSideVertices(double threshold, TRACE_t* trace) const;
  // For each trace present on entry, from the front: its side-1 pieces (by
  // FlagHighSideVertices) appended at the end of the list, the rest freed; a
  // trace not split is kept whole when all its vertices are on side 1. 0;
  // -2 null list; the split's error (the trace being split then stays).
  [[nodiscard]] int32_t SplitOffHighPieces(double threshold, TRACELISTNODE_t** traces);

  MACHCTX_t* context;      // not owned
  uint8_t prepared;        // 1 once Prepare has run
  ARRAY_t* positions;      // TOOLPOS_t output of the projector; owned
  PROJECTOR_t* projector;  // owned
  TRACENEST_t* regions;    // machining regions; not owned
  MESH_t* floor;           // the floor mesh added to the part; the part's, taken out by the raster

 protected:
  // The projector dropped every stepX from (row, first) to (row, last) into
  // the positions. 0; the projector's errors; -20.
  [[nodiscard]] int32_t ProjectRow(int32_t row, int32_t first, int32_t last);
  // What a node gets from a touching position's tip z.
  using TipValueFn = double (*)(const CGBuffer* raster, double tipZ);
  // The shared body of both FillRegions: mark, outside nodes emptied, runs,
  // and per touching position the node nearest its tip y set to
  // tipValue(tip z). 0; -2 without regions; the codes of FillRegions.
  [[nodiscard]] int32_t FillRunsOfRegions(TipValueFn tipValue);
  // Row by row over the whole raster: position k of row i gives node (i, k)
  // tipValue(tip z) when it touches. 0; the codes of Fill.
  [[nodiscard]] int32_t FillRows(TipValueFn tipValue);
  // Takes the floor back out of the part.
  void RemoveFloor();
  // The vertex onto the crossing of the tip segment previous-current with
  // the level (z = level): the XY midpoint of the tips when the segment is
  // level; its XY kept when the crossing lies off the segment (-1e-6 to
  // 1.000001).
  static void PlaceOnTipCrossing(double level, const POINT3_t& previous, const POINT3_t& current,
                                 TRACEVERTEX_t* vertex);
  // 1 when the projector dropped the tool along p1-p2 (z ignored) into the
  // positions; 0 when it cannot run.
  int32_t ProjectSegment(const POINT3_t* p1, const POINT3_t* p2);
  // The crossing of the level by the tips of the positions, as
  // LevelCrossingOnSegment sets it; the positions are not changed.
  static void CrossingOfPositions(double level, const TOOLPOS_t* found, int32_t count, TRACEVERTEX_t* vertex);
  // 1 for a contour crossing vertex (side 1..4 in vector A x).
  static bool IsCrossingVertex(const TRACEVERTEX_t& vertex);
  // The retries of TraceRegion for a vertex without a crossing on its side
  // from sideStart to sideEnd: the side lengthened, then shifted across;
  // still none, the vertex keeps its XY at the level.
  void RetryCrossing(double level, const POINT3_t& sideStart, const POINT3_t& sideEnd, TRACEVERTEX_t* vertex);
  // The contact point between current's and previous's at the fraction of
  // the level between their tips.
  static POINT3_t InterpolatedContact(double level, const TOOLPOS_t& previous, const TOOLPOS_t& current);
};
