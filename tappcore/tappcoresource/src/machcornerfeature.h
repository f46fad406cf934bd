// Corner features: runs of rounded or bevelled faces along edges of the
// part (fillets and chamfers). Each face is a corner part with its lower and
// upper edge, the two caps that close it at the ends of those edges, its
// surface as 3D boundary parts and, in the concrete part classes, its
// cross-section. The feature holds the parts in order with an axis (used at
// its own length, never normalised: depths and raised edges scale with it)
// and a chaining tolerance, and turns them into the chained edges, outlines
// and offset outlines that machining needs. Results are 0 or a negative
// code, failures reported; traces handed out are the caller's.
#pragma once

#include <cstdint>
#include <cstdio>
#include <vector>

#include "box.h"
#include "frame.h"
#include "machfeature3dboundary.h"
#include "machiningfeature.h"
#include "trace.h"

using CornerBoundaryPartList = std::vector<CMachFeature3DBoundaryPart*>;

// The chaining tolerance of a corner feature made without one, until Read
// sets it.
inline constexpr double CORNER_DEFAULT_CHAIN_TOLERANCE = 1e-6;

class CMachCornerFeaturePart {
 public:
  // The part record written today; 1 and 2 are read too.
  static constexpr int32_t kPartVersion = 3;

  CMachCornerFeaturePart();
  // Takes the four traces and every boundary part of the list over.
  CMachCornerFeaturePart(TRACE_t* lowerEdge, bool lowerFlag, TRACE_t* upperEdge, bool upperFlag, TRACE_t* startCap,
                         TRACE_t* endCap, const CornerBoundaryPartList& boundaryParts);
  // Frees the traces and deletes the boundary parts.
  virtual ~CMachCornerFeaturePart();
  CMachCornerFeaturePart(const CMachCornerFeaturePart&) = delete;
  CMachCornerFeaturePart& operator=(const CMachCornerFeaturePart&) = delete;

  // The cross-section's extent along the axis and across it.
  virtual double GetHeight(const POINT3_t& axis) const = 0;
  virtual double GetMinWidth(const POINT3_t& axis) const = 0;
  virtual double GetMaxWidth(const POINT3_t& axis) const = 0;
  // The face's Z range in the frame (null: a frame along the axis).
  [[nodiscard]] virtual int32_t GetZRange(const FRAME_t* frame, const POINT3_t& axis, double* bottom,
                                          double* top) const = 0;
  // The corner part record: int32 3, per trace (upper, lower, start cap,
  // end cap) int32 has and its trace record, int32 boundary part count, per
  // part its kind and record, int32 lowerFlag, upperFlag. 0; -2; -17.
  [[nodiscard]] virtual int32_t Write(FILE* file);
  // Versions 1 to 3; traces read replace those present, boundary parts are
  // appended. 0; -2; -18 (another version, a kind other than 1 and 2, a
  // count beyond the stream); the codes of what it calls.
  [[nodiscard]] virtual int32_t Read(FILE* file);

  // The union of the boxes of the four traces in the frame (null: world);
  // a missing trace adds nothing. The box is not emptied first.
  void GetBox(const FRAME_t* frame, BOX_t* box) const;

  TRACE_t* lowerEdge;  // lowest along the axis
  TRACE_t* upperEdge;
  TRACE_t* startCap;
  TRACE_t* endCap;
  CornerBoundaryPartList boundaryParts;
  bool upperFlag;
  bool lowerFlag;

 protected:
  // The lowest and highest Z of the edge's box in the frame; without a
  // frame in one at the origin along the axis (identity axes when the axis
  // has no direction). -2 null output; -9 no edge.
  [[nodiscard]] static int32_t EdgeZExtent(const TRACE_t* edge, const FRAME_t* frame, const POINT3_t& axis,
                                           double* low, double* high);
};

using CornerPartList = std::vector<CMachCornerFeaturePart*>;

// Turns a closed trace, seen looking down the axis from a frame at its
// first vertex, to the sense (1 counter-clockwise, -1 clockwise); a trace
// of no area is reversed too. 0; -2 null trace; -3 an axis too short; the
// orientation's codes.
[[nodiscard]] int32_t CornerOrientLoop(TRACE_t* trace, int32_t sense, const POINT3_t& axis);

class CMachCornerFeature : public CMachFeature {
 public:
  // The corner part of every fillet and chamfer record.
  static constexpr int32_t kCornerVersion = 1;

  // No parts, axis (0, 0, 0).
  CMachCornerFeature();
  CMachCornerFeature(const POINT3_t& axis, double chainTolerance);
  // Takes the parts over, in order.
  CMachCornerFeature(const CornerPartList& parts, const POINT3_t& axis, double chainTolerance);
  // Deletes every part.
  ~CMachCornerFeature() override;

  // The corner record: int32 1, the base record, int64 part count, WritePart
  // of every part, the axis, float64 chainTolerance. 0; -2; -17; the parts'
  // codes.
  [[nodiscard]] int32_t Write(FILE* archive) override;
  // Parts read are appended to those present; what was read before a
  // failure stays. 0; -2; -18 (another version, a count beyond the stream);
  // the codes of the base and the parts.
  [[nodiscard]] int32_t Read(FILE* archive) override;
  // The union of the parts' boxes (tol not used). 0; -2 null box.
  [[nodiscard]] int32_t GetBox(double tol, const FRAME_t* frame, BOX_t* box) override;
  // The parts' ranges united: (DBL_MAX, -DBL_MAX) without parts. -2 null
  // output; the first failing part's code.
  [[nodiscard]] int32_t GetZRange(const FRAME_t* frame, double* zBottom, double* zTop) override;
  void GetAxis(POINT3_t* out) override;
  // BuildOutlineList without a frame, not raised, into outlineCache.
  [[nodiscard]] int32_t BuildOutline(double tol) override;

  // The entry of one part in the corner record (int32 1, the part record)
  // and a new part of the class read from one. -2 null file, part or
  // output; -18 another entry mark; the part's codes (a part that fails
  // is deleted).
  [[nodiscard]] virtual int32_t WritePart(FILE* file, CMachCornerFeaturePart* part) = 0;
  [[nodiscard]] virtual int32_t ReadPart(FILE* file, CMachCornerFeaturePart** part) = 0;

  // Appends the part, taken over. 0; -2 null part.
  [[nodiscard]] int32_t AddPart(CMachCornerFeaturePart* part);

  // The parts' lower (upper) edges, copied into the frame (null: world) and
  // chained into one trace. -2 null output or no edge to chain; -1 when they
  // do not chain into one trace.
  [[nodiscard]] int32_t GetLowerEdges(const FRAME_t* frame, TRACE_t** trace) const;
  [[nodiscard]] int32_t GetUpperEdges(const FRAME_t* frame, TRACE_t** trace) const;
  // The lower edges each moved by axis x the feature's depth first.
  [[nodiscard]] int32_t GetRaisedLowerEdges(const FRAME_t* frame, TRACE_t** trace) const;
  // The lower chain (raised when asked) and the upper chain in a common
  // orientation: closed loops both counter-clockwise about the axis when
  // the lower one is longer, else both clockwise, the upper restarted
  // nearest the lower's start; open chains running the same way with the
  // upper on the left of the lower. -2 null output; -1 one closed and one
  // open chain; the chains' codes.
  [[nodiscard]] int32_t GetEdgeTraces(const FRAME_t* frame, TRACE_t** first, TRACE_t** second, bool raised) const;
  // The outline: the two closed loops; or, for open chains, one loop made
  // of the raised lower chain and the upper one reversed; or, not raised,
  // the lower chain closed by at most two caps (start caps first, then end
  // caps) and the upper chain. -2; -1; the joins' codes.
  [[nodiscard]] int32_t BuildOutlineList(const FRAME_t* frame, TRACELISTNODE_t** list, bool raised) const;
  // One outline at the raised level: of two loops the longer (the second
  // on a tie). -2; -1 another number of traces; the outline's codes.
  [[nodiscard]] int32_t GetTopOutline(const FRAME_t* frame, TRACE_t** trace) const;
  // GetEdgeTraces (not raised) with each chain offset to the right by the
  // distance across the axis; the upper chain stays when no part has the
  // upper flag. -2; -1 an offset that is not one trace; the offset's codes.
  [[nodiscard]] int32_t GetOffsetEdgeTraces(const FRAME_t* frame, TRACE_t** first, TRACE_t** second, double distance,
                                            double tolerance) const;
  // The offset chains as two loops, or as one loop made of two open chains.
  [[nodiscard]] int32_t GetOffsetOutlineList(const FRAME_t* frame, TRACELISTNODE_t** list, double distance,
                                             double tolerance) const;

  // Largest part height and width for the axis, from 0; smallest width,
  // from DBL_MAX.
  double GetMaxHeight() const;
  double GetMaxWidth() const;
  double GetMinWidth() const;
  // *result 1 when the upper chain is not longer than the raised lower one.
  // 0; the chains' and lengths' codes.
  [[nodiscard]] int32_t UpperEdgesNotLonger(int32_t* result) const;
  // Whether every part / no part has upperFlag (both true without parts).
  bool AllPartsUpperFlag() const;
  bool NoPartUpperFlag() const;

  POINT3_t axis;
  CornerPartList parts;
  double chainTolerance;

 protected:
  // The part entry of the corner record: int32 1, the part's record. 0; -2
  // null file or part; -17; the part's codes.
  [[nodiscard]] static int32_t WritePartEntry(FILE* file, CMachCornerFeaturePart* part);
  // Reads an entry into made (a default part of the class, taken over) and
  // hands it out. 0; -2; -7 null made; -18 another entry mark; the part's
  // codes (the part is deleted).
  [[nodiscard]] static int32_t ReadPartEntry(FILE* file, CMachCornerFeaturePart* made, CMachCornerFeaturePart** part);

 private:
  enum class Edge { kLower, kUpper };
  // Copies of the parts' edges, each moved by lift, chained into one trace.
  int32_t ChainEdges(const FRAME_t* frame, Edge edge, const POINT3_t& lift, TRACE_t** trace) const;
  // |top - bottom| of GetZRange in the world.
  int32_t GetDepthAlongAxis(double* depth) const;
  // Joins copies of the caps to the lower chain, at most two.
  void JoinCaps(const FRAME_t* frame, TRACE_t** chain) const;
};
