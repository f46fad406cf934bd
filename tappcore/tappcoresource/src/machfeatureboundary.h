// Two-dimensional feature boundaries: the outline of a prismatic feature (a
// slot, a prismatic pocket, a planar face) as pieces, each a trace with a
// kind that tells whether it runs along the part (a wall the tool must
// respect) or is open to the stock. The three classes differ only in how a
// piece's kind maps to its edge class. Results are 0 or a negative code,
// failures reported.
#pragma once

#include <cstdint>
#include <cstdio>
#include <vector>

#include "frame.h"
#include "trace.h"

// Edge classes; a marked outline carries them in its vertices' flags (part
// vertices TRACEVTX_SIDE1, stock vertices TRACEVTX_SIDE2).
enum BoundaryEdgeClass : int32_t {
  BOUNDARY_EDGE_PART = 1,
  BOUNDARY_EDGE_STOCK = 2,
};

// The kind a piece has unless its builder says otherwise.
inline constexpr int32_t BOUNDARYPIECE_DEFAULT_KIND = 2;
// The tolerance a boundary has unless its builder says otherwise.
inline constexpr double BOUNDARY_DEFAULT_TOLERANCE = 1e-6;
inline constexpr double BOUNDARY_DEFAULT_AUX_VALUE = -1.0;

// One piece: a trace (owned, may be null) and its kind (1 to 4).
struct BOUNDARYPIECE_t {
  TRACE_t* trace;
  int32_t kind;
};

// A new piece taking the trace over (null: an empty piece). 0; -2 null out; -7.
[[nodiscard]] int32_t BoundaryPieceCreate(TRACE_t* trace, int32_t kind, BOUNDARYPIECE_t** out);
// Frees the piece and its trace; clears the pointer. Null allowed.
void BoundaryPieceFree(BOUNDARYPIECE_t** piece);
// Start or end point of the piece's trace. -9 without a trace (or vertices).
[[nodiscard]] int32_t BoundaryPieceGetStart(const BOUNDARYPIECE_t* piece, POINT3_t* point);
[[nodiscard]] int32_t BoundaryPieceGetEnd(const BOUNDARYPIECE_t* piece, POINT3_t* point);
bool BoundaryPieceIsClosed(const BOUNDARYPIECE_t* piece);
void BoundaryPieceTranslate(BOUNDARYPIECE_t* piece, const POINT3_t* vector);
// Reverses the trace; nothing without one.
void BoundaryPieceReverse(BOUNDARYPIECE_t* piece);
// Piece record: int32 version 1, int32 kind, int32 hasTrace, [trace record
// of the trace archive at version 8]. Reading replaces the trace. 0; -2 null
// piece or file; -1 another version; -17 / -18; the trace archive's codes.
[[nodiscard]] int32_t BoundaryPieceRead(BOUNDARYPIECE_t* piece, FILE* file);
[[nodiscard]] int32_t BoundaryPieceWrite(const BOUNDARYPIECE_t* piece, FILE* file);

// Joins the open traces of the list greedily at their nearest ends closer
// than tol (strictly), marking a joint between a part and a stock vertex
// with TRACEVTX_SPLIT | TRACEVTX_SIDE2. Fewer than two traces: nothing.
// 0; -2 null list; the codes of the end and append operations.
[[nodiscard]] int32_t BoundaryJoinByNearestEnds(TRACELISTNODE_t** list, double tol);

using BoundaryPieceList = std::vector<BOUNDARYPIECE_t*>;

class C2DMachFeatureBoundary {
 public:
  static constexpr int32_t kBaseVersion = 3;

  C2DMachFeatureBoundary();
  C2DMachFeatureBoundary(double tolerance, double auxValue);
  // One piece made of the trace (taken over) and the kind.
  C2DMachFeatureBoundary(double tolerance, double auxValue, TRACE_t* trace, int32_t kind);
  // Frees every piece with its trace.
  virtual ~C2DMachFeatureBoundary();
  C2DMachFeatureBoundary(const C2DMachFeatureBoundary&) = delete;
  C2DMachFeatureBoundary& operator=(const C2DMachFeatureBoundary&) = delete;

  // The base part: int32 version 3, int32 count, the pieces, float64
  // tolerance, float64 auxValue. 0; -2 null file; -17.
  [[nodiscard]] virtual int32_t Write(FILE* file);
  // The base part of version 1 (tolerance reset, auxValue kept), 2 (no
  // auxValue) or 3; the pieces are appended to those present and the ones
  // read before a failure stay. 0; -2; -1 another version; -18 (also for a
  // count the stream cannot hold); the pieces' codes.
  [[nodiscard]] virtual int32_t Read(FILE* file);
  // BOUNDARY_EDGE_PART or BOUNDARY_EDGE_STOCK; -1 for a null piece.
  virtual int32_t GetEdgeClass(const BOUNDARYPIECE_t* piece) const = 0;
  virtual bool HasStockEdges() const = 0;
  virtual bool HasPartEdges() const = 0;

  // Appends the piece, taken over. 0; -2 null piece.
  [[nodiscard]] int32_t AddPiece(BOUNDARYPIECE_t* piece);
  void ResetTolerance();
  bool HasClosedPiece() const;
  bool HasPartPiece() const;
  bool HasKind2Pieces() const;
  void Translate(const POINT3_t* vector);

  // The one outline trace (new, the caller's), in the frame (null: world).
  // With markClasses its vertices carry the edge classes, a straight part
  // piece gains a vertex at its middle and the pieces join by their nearest
  // ends. When any piece is closed the outline is the first piece's trace.
  // 0; -2 null output or no piece with a trace; -1 when the pieces do not
  // join into one trace; the trace operations' codes. Nothing is kept on
  // failure and the boundary is never changed.
  [[nodiscard]] int32_t GetOutline(const FRAME_t* frame, TRACE_t** trace, bool markClasses) const;
  // The part pieces joined into chains: a new list (null when there is no
  // part piece), in the frame when one is given. 0; -2 null output; the
  // joining's codes.
  [[nodiscard]] int32_t GetPartTraces(const FRAME_t* frame, TRACELISTNODE_t** list) const;
  // Puts the pieces into one chain end to start, reversing where needed
  // (ends closer than tol in 3D). Fewer than two pieces: nothing. 0; -1 a
  // piece that fits nowhere; -9 a piece without a trace. On failure every
  // piece stays as it was.
  [[nodiscard]] int32_t ChainPieces(double tol);

  BoundaryPieceList pieces;
  double tolerance;
  double auxValue;

 protected:
  // The class record: int32 class version 1, then the base part. -1 for
  // another class version.
  int32_t WriteClassRecord(FILE* file);
  int32_t ReadClassRecord(FILE* file);
  // Whether some piece's kind passes the test.
  bool AnyPieceOfKind(bool (*test)(int32_t kind)) const;
};

// How a piece's kind maps to its edge class, and which kinds make stock and
// part edges.
struct PocketEdgeRule {
  // Kind 4 is open to the stock, every other kind runs along the part.
  static int32_t EdgeClass(int32_t kind) { return kind == 4 ? BOUNDARY_EDGE_STOCK : BOUNDARY_EDGE_PART; }
  static bool IsStockEdge(int32_t kind) { return kind == 4; }
  static bool IsPartEdge(int32_t kind) { return kind != 4; }
};
struct PlanarFaceEdgeRule {
  // Kind 2 runs along the part, every other kind is open to the stock, yet
  // only kinds 1 and 3 count as stock edges.
  static int32_t EdgeClass(int32_t kind) { return kind == 2 ? BOUNDARY_EDGE_PART : BOUNDARY_EDGE_STOCK; }
  static bool IsStockEdge(int32_t kind) { return kind == 1 || kind == 3; }
  static bool IsPartEdge(int32_t kind) { return kind == 2; }
};

// A boundary class: its class record and its edge rule.
template <class Rule>
class CFeatureBoundaryOf : public C2DMachFeatureBoundary {
 public:
  using C2DMachFeatureBoundary::C2DMachFeatureBoundary;
  [[nodiscard]] int32_t Write(FILE* file) override { return WriteClassRecord(file); }
  [[nodiscard]] int32_t Read(FILE* file) override { return ReadClassRecord(file); }
  int32_t GetEdgeClass(const BOUNDARYPIECE_t* piece) const override {
    return piece == nullptr ? -1 : Rule::EdgeClass(piece->kind);
  }
  bool HasStockEdges() const override { return AnyPieceOfKind(Rule::IsStockEdge); }
  bool HasPartEdges() const override { return AnyPieceOfKind(Rule::IsPartEdge); }
};

class CPocketFeatureBoundary : public CFeatureBoundaryOf<PocketEdgeRule> {
 public:
  using CFeatureBoundaryOf::CFeatureBoundaryOf;
};

class CSlotFeatureBoundary : public CFeatureBoundaryOf<PocketEdgeRule> {
 public:
  using CFeatureBoundaryOf::CFeatureBoundaryOf;
};

class CPlanarFaceFeatureBoundary : public CFeatureBoundaryOf<PlanarFaceEdgeRule> {
 public:
  using CFeatureBoundaryOf::CFeatureBoundaryOf;
};
