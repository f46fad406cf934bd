/*
 * Builds traces from a face's trims, in parameter space and in 3D, and uses them to clip other
 * traces and to test points. Each loop's par-curves are stroked into one trace, the traces are
 * joined, and the whole list goes through a repair when a loop crosses itself. Clipping and the
 * point test chain that list further and build a nesting forest on its traces, so the list must
 * outlive the forest. The 3D functions start from edge curves or par-curves and skip the repair.
 * Walks over loops and trims carry a shared status that turns the remaining visits into no-ops
 * after a failure.
 */
#include "nlibinterfacetrim.h"

#include <cfloat>
#include <memory>

#include "error.h"
#include "nlibinterfaceconvert.h"
#include "nlibinterfaceinvert.h"
#include "nlibinterfacetrace.h"
#include "traceclean.h"
#include "tracecross.h"
#include "tracecut.h"
#include "tracegraph.h"
#include "tracejoin.h"
#include "tracelocate.h"
#include "traceloops.h"
#include "tracemeasure.h"
#include "tracenest.h"
#include "tracetransform.h"

namespace {

// Loop traces are joined where their ends meet within this.
constexpr double kLoopJoin = 1e-14;
constexpr int32_t kJoinLeftmost = 1;
constexpr int32_t kJoinRightmost = 0;
// The repair joins its pieces within this and simplifies only above it.
constexpr double kRepairJoin = 1e-6;
constexpr double kSimplifyAbove = 1e-6;
// Gaps up to this many parameter tolerances close; loops no longer than
// this many and no larger than its square go.
constexpr double kCloseFactor = 10.0;
constexpr double kFallbackChord = 0.001;
constexpr double kSnapShare = 0.1;
constexpr int32_t kHalfLength = 2;

// Gives up the forest while its traces stay with the trim list. Owners of this type are declared
// after the list they refer to, so that destruction, running backwards, drops the forest first.
struct NestRelease {
  void operator()(TRACENEST_t* forest) const { TraceNestListRelease(&forest); }
};
using ReferringNest = std::unique_ptr<TRACENEST_t, NestRelease>;

// Both callers have checked the face itself; the two levels below it are checked here, before the
// NLib surface is used.
int32_t FaceParamTolerance(const SHELLFACE_t* face, double* paramTol) {
  if (face->surface == nullptr || face->surface->surface == nullptr) ERR_RETURN(ERR_NULL_OBJECT);
  ERR_PASS(NLIBSurfaceParamTolerance(face->surface->surface, paramTol));
  return 0;
}

// The par-curves of a loop stroked in trim order into one trace: a composite
// contributes its simple parts and the simple parts of its composite parts.
int32_t LoopParamTrace(double tolerance, double paramTol, const SHELLLOOP_t* loop, const SHELLFACE_t* face,
                       TRACE_t** trace) {
  int32_t status = 0;
  auto stroke = [&](const NURBSCURVE_t* curve) {
    // Successive calls extend the same trace, so trim order becomes vertex order. After a failure
    // the other curves are skipped and the first code survives; a record without an NLib curve
    // adds nothing.
    if (status == 0 && curve != nullptr && curve->curve != nullptr) {
      status = NLIBTrimCurveParamTrace(tolerance, paramTol, face, curve, trace);
    }
  };
  RingForEachPtr<SHELLTRIM_t>(loop->trims, [&](SHELLTRIM_t* trim) {
    const NURBSCURVE_t* parCurve = trim->parCurve;
    if (parCurve == nullptr) return;
    if (parCurve->parts != nullptr && RingCount(parCurve->parts) > 0) {
      RingForEachPtr<NURBSCURVE_t>(parCurve->parts, [&](NURBSCURVE_t* part) {
        if (part->curve != nullptr) {
          stroke(part);
        } else if (part->parts != nullptr) {
          RingForEachPtr<NURBSCURVE_t>(part->parts, [&](NURBSCURVE_t* sub) { stroke(sub); });
        }
      });
    } else {
      stroke(parCurve);
    }
  });
  ERR_PASS(status);
  return 0;
}

// Every trace of the list that is open in XY closed within tol; *open 1 when
// one stays open.
int32_t CloseOpenLoops(double tol, TRACELISTNODE_t* list, bool* open) {
  *open = false;
  // A gap wider than tol is not a failure: TraceCloseGap answers 0 and the trace is found still
  // open. The flag is only raised inside the walk, so one such trace marks the whole list.
  ERR_PASS(TraceListForEach(list, [&](TRACELISTNODE_t* node) {
    if (node->trace == nullptr || TraceIsClosedXY(node->trace) == 1) return 0;
    const int32_t status = TraceCloseGap(tol, node->trace);
    if (status == 0 && TraceIsClosedXY(node->trace) != 1) *open = true;
    return status;
  }));
  return 0;
}

// The simple closed loops of one trace of the repair.
int32_t RepairOne(double paramTol, const TRACE_t* trace, TRACELISTNODE_t** work) {
  *work = nullptr;
  // The steps below change vertices in place, while the input trace still belongs to the caller's
  // list.
  TracePtr copy;
  ERR_PASS(TraceCopy(trace, OwnedOut(copy)));
  // Rounding comes before the removal, so vertices that rounding makes equal are dropped as zero
  // segments too.
  TraceRoundCoordinates(copy.get());
  ERR_PASS(TraceRemoveZeroSegments(OwnedOut(copy)));
  // A trace that has collapsed to nothing is a success with null *work, and the repair then simply
  // adds no loop for it.
  if (copy == nullptr || RingCount(copy.get()) == 0) return 0;
  // The comparison is strict: a tolerance of 1e-5 simplifies, one of exactly 1e-6 does not.
  // Simplifying can empty the trace as well, hence the second count.
  if (paramTol > kSimplifyAbove) {
    ERR_PASS(TraceSimplify(paramTol, nullptr, nullptr, copy.get()));
    if (RingCount(copy.get()) == 0) return 0;
  }
  int32_t crosses = 0;
  ERR_PASS(TraceSelfIntersects(copy.get(), &crosses));
  TraceListPtr loops;
  if (crosses == 0) {
    // The list owns the trace only after a successful append, so the release must follow it;
    // released earlier, the copy would leak on failure.
    ERR_PASS(TraceListAppendTrace(copy.get(), OwnedOut(loops)));
    copy.release();
  } else if (TraceSplitLoops(paramTol, OwnedOut(copy), OwnedOut(loops)) != 0) {
    ERR_RETURN(NLIB_ERR_LOOP_SPLIT);
  }
  ERR_PASS(TraceGraphJoinTraces(kRepairJoin, kJoinRightmost, OwnedOut(loops)));
  bool open = false;
  // With paramTol 1e-5, gaps up to 1e-4 are closed within each trace first. Only if a wider one
  // remains are open traces chained to each other, within the narrower 1e-5.
  ERR_PASS(CloseOpenLoops(kCloseFactor * paramTol, loops.get(), &open));
  if (open) ERR_PASS(TraceListChainOpenTol(paramTol, OwnedOut(loops)));
  *work = loops.release();
  return 0;
}

// The 3D polyline of a curve record: a simple curve directly, a composite
// part by part joined in ring order.
int32_t EdgePolyline(double tolerance, const NURBSCURVE_t* curve, TRACE_t** trace) {
  *trace = nullptr;
  if (curve->curve != nullptr || curve->parts == nullptr) {
    ERR_PASS(NLIBCurveToTrace(tolerance, curve, trace));
    return 0;
  }
  TracePtr joined;
  int32_t status = 0;
  RingForEachPtr<NURBSCURVE_t>(curve->parts, [&](NURBSCURVE_t* part) {
    // The ring walk runs to its end regardless, so this check keeps the first failing code and
    // stops further conversion.
    if (status != 0) return;
    TracePtr piece;
    status = NLIBCurveToTrace(tolerance, part, OwnedOut(piece));
    if (status != 0 || piece == nullptr) return;
    if (joined == nullptr) {
      joined = std::move(piece);
    } else {
      // TraceAppend gets the address of the pointer; whatever it leaves there has not been taken
      // over and is freed here.
      TRACE_t* moved = piece.release();
      status = TraceAppend(&moved, OwnedOut(joined));
      if (moved != nullptr) RingFree(&moved);
    }
  });
  ERR_PASS(status);
  *trace = joined.release();
  return 0;
}

// The visitor is captured by reference through all three levels, so state it holds, such as a
// status, carries from one trim to the next.
template <class Visit>
void ForEachLooseTrim(const GEOM_t* geometry, Visit visit) {
  RingForEachPtr<SHELLFACE_t>(geometry->faces, [&](SHELLFACE_t* face) {
    RingForEachPtr<SHELLLOOP_t>(face->loops, [&](SHELLLOOP_t* loop) {
      RingForEachPtr<SHELLTRIM_t>(loop->trims, [&](SHELLTRIM_t* trim) { visit(face, trim); });
    });
  });
}

}  // namespace

int32_t NLIBFaceTrimTraces(double tolerance, const SHELLFACE_t* face, TRACELISTNODE_t** list) {
  if (list != nullptr) *list = nullptr;
  if (face == nullptr || list == nullptr) ERR_RETURN(ERR_BAD_ARGUMENT);
  double paramTol = 0.0;
  ERR_PASS(FaceParamTolerance(face, &paramTol));
  TraceListPtr made;
  bool needsRepair = false;
  int32_t status = 0;
  RingForEachPtr<SHELLLOOP_t>(face->loops, [&](SHELLLOOP_t* loop) {
    if (status != 0) return;
    TracePtr loopTrace;
    status = LoopParamTrace(tolerance, paramTol, loop, face, OwnedOut(loopTrace));
    // Zero segments go before the crossing test, so that only segments with length are tested.
    if (status == 0 && loopTrace != nullptr) status = TraceRemoveZeroSegments(OwnedOut(loopTrace));
    if (status != 0 || loopTrace == nullptr) return;
    if (RingCount(loopTrace.get()) > 0) {
      int32_t crosses = 0;
      status = TraceSelfIntersects(loopTrace.get(), &crosses);
      // One crossing loop is enough to send the complete list through the repair, not just the
      // loop concerned.
      if (crosses != 0) needsRepair = true;
    }
    if (status == 0) status = TraceListAppendTrace(loopTrace.get(), OwnedOut(made));
    if (status == 0) loopTrace.release();
  });
  ERR_PASS(status);
  ERR_PASS(TraceGraphJoinTraces(kLoopJoin, kJoinLeftmost, OwnedOut(made)));
  // No trace at all is a success with a null list. NLIBPointOnFace reads that as an untrimmed
  // face, NLIBFaceClipTraces as an error.
  if (made == nullptr) return 0;
  if (needsRepair) {
    TraceListPtr repaired;
    ERR_PASS(NLIBRepairTrimLoops(paramTol, made.get(), OwnedOut(repaired)));
    // The assignment frees the unrepaired list; the repair worked on copies, so nothing in the new
    // list refers to it.
    made = std::move(repaired);
  }
  *list = made.release();
  return 0;
}

int32_t NLIBRepairTrimLoops(double paramTol, TRACELISTNODE_t* list, TRACELISTNODE_t** repaired) {
  if (repaired != nullptr) *repaired = nullptr;
  if (list == nullptr || repaired == nullptr) ERR_RETURN(ERR_BAD_ARGUMENT);
  TraceListPtr result;
  ERR_PASS(TraceListForEach(list, [&](TRACELISTNODE_t* node) {
    if (node->trace == nullptr) return 0;
    TraceListPtr work;
    const int32_t status = RepairOne(paramTol, node->trace, OwnedOut(work));
    if (status == 0 && work != nullptr) {
      // Concatenation may change the head, so the list leaves its owner for the call and is put
      // back afterwards. The first non-empty result becomes the list itself.
      TRACELISTNODE_t* head = result.release();
      if (head == nullptr) {
        head = work.release();
      } else {
        (void)BsListConcat(work.release(), &head);
      }
      result.reset(head);
    }
    return status;
  }));
  // RepairOne joins only pieces that come from the same trace; this second join lets pieces of
  // different traces meet.
  ERR_PASS(TraceGraphJoinTraces(kRepairJoin, kJoinRightmost, OwnedOut(result)));
  // Closing comes before the removal of tiny loops, because that looks at closed traces. With
  // paramTol 0.001, loops up to 0.01 long with an area up to 1e-6 go.
  bool open = false;
  // Whatever is still open closes with a straight segment back to its start.
  ERR_PASS(CloseOpenLoops(DBL_MAX, result.get(), &open));
  (void)TraceListRemoveTinyClosed(kCloseFactor * paramTol, paramTol * paramTol, OwnedOut(result));
  *repaired = result.release();
  return 0;
}

int32_t NLIBLoopTrimTrace(double tolerance, const SHELLLOOP_t* loop, const SHELLFACE_t* face,
                          TRACELISTNODE_t** node) {
  if (node != nullptr) *node = nullptr;
  if (loop == nullptr || face == nullptr || node == nullptr) ERR_RETURN(ERR_BAD_ARGUMENT);
  double paramTol = 0.0;
  ERR_PASS(FaceParamTolerance(face, &paramTol));
  TracePtr trace;
  ERR_PASS(LoopParamTrace(tolerance, paramTol, loop, face, OwnedOut(trace)));
  // Here and below, 0 with a null node means that the loop leaves nothing worth keeping, so
  // callers must test the node as well as the status.
  if (trace == nullptr) return 0;
  ERR_PASS(TraceRemoveZeroSegments(OwnedOut(trace)));
  if (trace == nullptr || RingCount(trace.get()) == 0) return 0;
  double area = 0.0;
  // The area is read only when TraceArea succeeded; if it fails, the loop is kept. With paramTol
  // 0.001, a closed trace of area up to 1e-6 is dropped, while an open one stays.
  if (TraceIsClosed(trace.get()) == 1 && TraceArea(trace.get(), &area) == 0 && area <= paramTol * paramTol) return 0;
  ERR_PASS(TraceListNodeCreate(trace.get(), node));
  trace.release();
  return 0;
}

int32_t NLIBFaceEdgeTraces(double tolerance, const SHELLFACE_t* face, int32_t perEdge, TRACELISTNODE_t** list) {
  if (list != nullptr) *list = nullptr;
  if (face == nullptr || list == nullptr) ERR_RETURN(ERR_BAD_ARGUMENT);
  TraceListPtr made;
  int32_t status = 0;
  RingForEachPtr<SHELLLOOP_t>(face->loops, [&](SHELLLOOP_t* loop) {
    if (status != 0) return;
    TracePtr loopTrace;
    RingForEachPtr<SHELLTRIM_t>(loop->trims, [&](SHELLTRIM_t* trim) {
      // A trim without an edge or edge curve adds nothing, and the pieces on either side of it are
      // appended to each other directly.
      if (status != 0 || trim->edge == nullptr || trim->edge->curve == nullptr) return;
      TracePtr piece;
      status = EdgePolyline(tolerance, trim->edge->curve, OwnedOut(piece));
      if (status != 0 || piece == nullptr) return;
      // The edge curve has a direction of its own. A trim that uses it backwards needs its piece
      // turned before the append, or the loop would not run end to start.
      if (trim->reverse3D != 0) RingReverse(piece.get());
      // With perEdge set, each piece becomes a list node and loopTrace stays null, which is why
      // the loop step after the walk is skipped.
      if (perEdge != 0) {
        status = TraceListAppendTrace(piece.get(), OwnedOut(made));
        if (status == 0) piece.release();
      } else if (loopTrace == nullptr) {
        loopTrace = std::move(piece);
      } else {
        TRACE_t* moved = piece.release();
        status = TraceAppend(&moved, OwnedOut(loopTrace));
        if (moved != nullptr) RingFree(&moved);
      }
    });
    if (status != 0 || perEdge != 0 || loopTrace == nullptr) return;
    // Only a tenth of the tolerance is allowed for snapping the loop shut: 0.01 closes ends up to
    // 0.001 apart.
    TraceSnapClosed(tolerance * kSnapShare, loopTrace.get());
    status = TraceListAppendTrace(loopTrace.get(), OwnedOut(made));
    if (status == 0) loopTrace.release();
  });
  ERR_PASS(status);
  *list = made.release();
  return 0;
}

int32_t NLIBFaceClipTraces(double tolerance, const SHELLFACE_t* face, TRACELISTNODE_t** list) {
  if (face == nullptr || list == nullptr || *list == nullptr) ERR_RETURN(ERR_BAD_ARGUMENT);
  TraceListPtr trims;
  ERR_PASS(NLIBFaceTrimTraces(tolerance, face, OwnedOut(trims)));
  if (trims == nullptr) ERR_RETURN(ERR_NULL_OBJECT);
  ERR_PASS(TraceListChainOpenTol(tolerance, OwnedOut(trims)));
  ReferringNest nest;
  {
    TRACENEST_t* forest = nullptr;
    const int32_t made = TraceNestFromTraceList(trims.get(), &forest);
    // The forest goes to its owner before the status is looked at, so that one left by a failing
    // call is released too.
    nest.reset(forest);
    ERR_PASS(made);
  }
  {
    // Building the nesting may change the head, so ownership is given up for the call and taken
    // back with whatever head comes out, again before the status check.
    TRACENEST_t* forest = nest.release();
    const int32_t built = TraceNestBuild(&forest);
    nest.reset(forest);
    ERR_PASS(built);
  }
  // After splitting at the trims a piece does not run across a boundary, so one point can decide
  // for the whole piece.
  ERR_PASS(TraceListSplitByList(trims.get(), list));
  TraceListPtr pieces(*list);
  *list = nullptr;
  TraceListPtr kept;
  int32_t status = 0;
  while (pieces != nullptr) {
    TRACELISTNODE_t* node = nullptr;
    {
      TRACELISTNODE_t* head = pieces.release();
      (void)BsListPopFirst(&head, &node);
      pieces.reset(head);
    }
    POINT3_t middle{};
    int32_t where = 0;
    // The midpoint is used because the ends of a cut piece lie on a trim, where a side test says
    // nothing about the rest.
    status = TraceGetEnds(kHalfLength, node->trace, &middle, nullptr);
    if (status == 0) status = TraceNestLocatePoint(&middle, nest.get(), &where);
    if (status == 0 && (where == 1 || where == -1)) {
      // Appending keeps the surviving pieces in the order in which they stood in the split list.
      TRACELISTNODE_t* head = kept.release();
      (void)BsListAppend(node, &head);
      kept.reset(head);
    } else {
      TraceListFree(&node);
    }
  }
  *list = kept.release();
  ERR_PASS(status);
  return 0;
}

int32_t NLIBPointOnFace(const POINT3_t* point, const SHELLFACE_t* face, int32_t* onFace, double* u, double* v) {
  // The answer starts as "on the face" and is cleared only by the trim test; on an error, the
  // return code is what counts.
  if (onFace != nullptr) *onFace = 1;
  if (point == nullptr || face == nullptr || onFace == nullptr || u == nullptr || v == nullptr ||
      face->surface == nullptr || face->surface->surface == nullptr) {
    ERR_RETURN(ERR_BAD_ARGUMENT);
  }
  double chord = 0.0;
  if (MathGetTolerance(TOL_CHORD, &chord) != 0) chord = kFallbackChord;
  double paramTol = 0.0;
  ERR_PASS(NLIBSurfaceParamTolerance(face->surface->surface, &paramTol));
  // The 3D chord tolerance is scaled by paramTol / NLIB_PARAM_SCALE for strokes in parameter
  // space. The minimum stops it from growing: a chord of 0.001 and a ratio of 2 would give 0.002
  // and is held at 0.001.
  const double working = std::min(chord, chord / NLIB_PARAM_SCALE * paramTol);
  POINT3_t foot{};
  double pu = 0.0, pv = 0.0;
  // The trims are tested at the parameters found here. The distance between the point and its foot
  // is not compared with anything, so the answer concerns the foot, not how near the point lies.
  ERR_PASS(NLIBSurfaceInvertFromCorners(point, face->surface, &foot, &pu, &pv));
  TraceListPtr trims;
  ERR_PASS(NLIBFaceTrimTraces(working, face, OwnedOut(trims)));
  if (trims != nullptr) {
    ERR_PASS(TraceListChainOpenTol(working, OwnedOut(trims)));
    TRACENEST_t* forest = nullptr;
    ERR_PASS(TraceNestFromTraceList(trims.get(), &forest));
    ReferringNest nest(forest);
    forest = nest.release();
    const int32_t built = TraceNestBuild(&forest);
    nest.reset(forest);
    ERR_PASS(built);
    // Trim traces lie in the XY plane with u as x and v as y, so the point is tested there with z
    // = 0.
    const POINT3_t param{pu, pv, 0.0};
    bool outside = false;
    // Islands are not looked at: a point in a hole counts as on the face.
    TraceListForEach(nest.get(), [&](TRACENEST_t* node) {
      if (!outside && TracePointSide(&param, node->trace) != 1) outside = true;
    });
    // Outside is a result, not a failure: the call returns 0 and leaves *u and *v as the caller
    // had them.
    if (outside) {
      *onFace = 0;
      return 0;
    }
  }
  *u = pu;
  *v = pv;
  return 0;
}

int32_t NLIBGeomTrimPolylines3D(double tolerance, GEOM_t* geometry) {
  if (geometry == nullptr) ERR_RETURN(ERR_BAD_ARGUMENT);
  if (geometry->faces == nullptr) ERR_RETURN(ERR_NULL_OBJECT);
  int32_t status = 0;
  ForEachLooseTrim(geometry, [&](SHELLFACE_t* face, SHELLTRIM_t* trim) {
    if (status != 0 || trim->parCurve == nullptr) return;
    TRACE_t* polyline = nullptr;
    status = NLIBTrimCurveSpaceTrace(tolerance, face->surface, trim->parCurve, &polyline);
    if (status != 0) return;
    // The old polyline is freed only after the new one exists. If a later trim fails, the earlier
    // ones keep their new polylines and the rest their old ones.
    RingFree(&trim->parCurve->polyline);
    trim->parCurve->polyline = polyline;
  });
  ERR_PASS(status);
  return 0;
}

void NLIBGeomDrawTrimPolylines(const GEOM_t* geometry, NLIBDrawSegment callback) {
  if (geometry == nullptr || callback == nullptr) return;
  ForEachLooseTrim(geometry, [&](SHELLFACE_t*, SHELLTRIM_t* trim) {
    if (trim->parCurve == nullptr || trim->parCurve->polyline == nullptr) return;
    // This state starts afresh for each trim, so no segment joins two trims. A polyline of 4
    // vertices gives 3 calls, and a single vertex gives none.
    bool first = true;
    POINT3_t previous{};
    TraceForEachVertex(trim->parCurve->polyline, [&](const TRACEVERTEX_t& vertex) {
      const POINT3_t point = TraceVertexPoint(&vertex);
      // Both pointers refer to local points that change with the next vertex, so the callback must
      // copy what it wants to keep.
      if (!first) callback(1, &previous, &point);
      previous = point;
      first = false;
    });
  });
}
