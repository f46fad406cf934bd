/*
 * Manages a geometry container: a list of traces, a ring of pointers to NURBS curves, the stack
 * that holds the curves' storage, a box and a stamp. The container owns what is added to it, and
 * CvGeomFree releases it in an order that respects the stack. The transforms move the traces
 * first, then the curves by a matrix for the same map, and finally bring the box and the stamp up
 * to date. Several of them do nothing when there are no traces, even if there are curves.
 * CvGeomUpdateBox measures traces only.
 */
#include "cvgeom.h"

#include <cmath>
#include <cstring>
#include <vector>

#include "alloc.h"
#include "error.h"
#include "geomtransform.h"
#include "matrix.h"
#include "nlibinterfaceconvert.h"
#include "nlibinterfacecurve.h"
#include "owned.h"
#include "traceclosest.h"
#include "tracegraphjoin.h"
#include "tracemeasure.h"
#include "tracepolyline.h"
#include "tracetransform.h"
#include "uid.h"

namespace {

using CvGeomPtr = Owned<CVGEOM_t, CvGeomFree>;

// The merge and the transforms call this last, once geometry and box are settled. Adding or
// removing a single item does not renew the stamp.
void RenewStamp(CVGEOM_t* container) { container->stamp = static_cast<uint32_t>(UidGetNext()); }

// Gate of most transforms: a container that holds only curves is left as it is by them.
// CvGeomScale and CvGeomTransform do their own checks and reach such curves.
bool HasTraces(const CVGEOM_t* container) { return container != nullptr && container->traces != nullptr; }

// The traces of a list, taken before anything is added to it.
std::vector<TRACE_t*> TracesOf(TRACELISTNODE_t* list) {
  // Copies appended to the same list while it is being walked would be visited and copied again;
  // this fixed set prevents that. The pointers are borrowed, and the traces still belong to the
  // list.
  std::vector<TRACE_t*> traces;
  TraceListForEach(list, [&traces](TRACELISTNODE_t* node) {
    if (node->trace != nullptr) traces.push_back(node->trace);
  });
  return traces;
}

// One curve by the matrix, as NLIBTransformCurveList moves the curves it
// knows, and also the two records it passes over: a composite curve part by
// part and a record holding only its stroked trace. Results are not looked
// at, as there.
void TransformCurve(const MATRIX4_t& matrix, NURBSCURVE_t* curve) {
  if (curve == nullptr) return;
  if (curve->curve != nullptr) {
    (void)NLIBTransformCurve(&matrix, curve);
    // A record with an NLib curve is finished here; parts and stroked trace are handled below only
    // for records without one.
    return;
  }
  RingForEachPtr<NURBSCURVE_t>(curve->parts, [&matrix](NURBSCURVE_t* part) { TransformCurve(matrix, part); });
  if (curve->polyline != nullptr) (void)TraceTransformMat4(&matrix, curve->polyline);  // fails only for null
}

void TransformCurves(const MATRIX4_t& matrix, RING_t* curves) {
  RingForEachPtr<NURBSCURVE_t>(curves, [&matrix](NURBSCURVE_t* curve) { TransformCurve(matrix, curve); });
}

// The affine map p' = rows p + offset as a matrix of Mat4TransformPoint's
// convention, which the curve transforms follow.
MATRIX4_t AffineMatrix(const MATRIX3_t& rows, const POINT3_t& offset) {
  MATRIX4_t matrix{};
  Mat4FromMat3AndOffset(&rows, &offset, &matrix);
  return matrix;
}

// Curves of a merged stack record their new stack, so that no curve keeps
// the address of the released record.
void RepointCurves(RING_t* curves, const NLIBSTACK_t* from, NLIBSTACK_t* to) {
  RingForEachPtr<NURBSCURVE_t>(curves, [from, to](NURBSCURVE_t* curve) {
    if (curve == nullptr) return;
    // Curves on another stack keep their address. Parts are visited as well, because a composite's
    // parts carry a stack pointer of their own.
    if (curve->stack == from) curve->stack = to;
    RepointCurves(curve->parts, from, to);
  });
}

bool IsEmptyCurve(const NURBSCURVE_t* curve) {
  return curve->curve == nullptr && curve->parts == nullptr && curve->polyline == nullptr;
}

// One curve reversed with its stroked trace; NLIBCurveReverse takes the
// curves with an NLib curve, a composite curve reverses its parts and their
// order. A record without geometry has nothing to reverse.
int32_t ReverseCurve(NURBSCURVE_t* curve) {
  if (curve == nullptr || IsEmptyCurve(curve)) return 0;
  if (curve->curve != nullptr) {
    ERR_PASS(NLIBCurveReverse(curve));
    return 0;
  }
  int32_t status = 0;
  RingForEachPtr<NURBSCURVE_t>(curve->parts, [&status](NURBSCURVE_t* part) {
    // The walk cannot be left early, so after the first failure the remaining parts are merely
    // skipped. Those already reversed stay reversed.
    if (status == 0) status = ReverseCurve(part);
  });
  ERR_PASS(status);
  // Both steps are needed for a connected path: parts A-B and B-C become B-A and C-B, and only the
  // reversed order C-B, B-A runs on without a jump.
  if (curve->parts != nullptr) RingReverse(curve->parts);
  if (curve->polyline != nullptr) RingReverse(curve->polyline);
  return 0;
}

}  // namespace

int32_t CvGeomCreate(int32_t tolerancePreset, int32_t sourceKind, CVGEOM_t** out) {
  if (out == nullptr) ERR_RETURN(ERR_BAD_ARGUMENT);
  *out = nullptr;
  auto* container = static_cast<CVGEOM_t*>(AllocZeroed(1, sizeof(CVGEOM_t)));
  if (container == nullptr) ERR_RETURN(ERR_OUT_OF_MEMORY);
  container->sourceKind = sourceKind;
  container->tolerancePreset = tolerancePreset;
  // The zeroed block already gives null lists and an empty name, but a zeroed box would be a real
  // point at the origin and would pull later unions towards it.
  BoxInitEmpty(&container->box);
  container->stamp = static_cast<uint32_t>(UidGetNext());
  *out = container;
  return 0;
}

void CvGeomFree(CVGEOM_t** container) {
  if (container == nullptr || *container == nullptr) return;
  CVGEOM_t* geometry = *container;
  TraceListFree(&geometry->traces);
  // The curves go before the stack, since their storage lies in it and NLIBStackEnd releases that
  // storage.
  NLIBCurveListFree(&geometry->curves);
  if (geometry->nurbsStack != nullptr) {
    NLIBStackEnd(geometry->nurbsStack);
    AllocFree(geometry->nurbsStack);
  }
  AllocFree(geometry);
  *container = nullptr;
}

int32_t CvGeomCopy(const CVGEOM_t* source, CVGEOM_t** out) {
  if (source == nullptr || out == nullptr) ERR_RETURN(ERR_NULL_OBJECT);
  *out = nullptr;
  CvGeomPtr copy;
  // The copy is held by its owner until the end, so any early return below frees whatever was
  // built. It gets a stamp of its own, not the source's.
  ERR_PASS(CvGeomCreate(source->tolerancePreset, source->sourceKind, OwnedOut(copy)));
  // The length is bounded, so a name that fills its field without a terminator is cut to fit and
  // still ends in a zero.
  const size_t nameLength = strnlen(source->name, CVGEOM_NAME_LENGTH - 1);
  std::memcpy(copy->name, source->name, nameLength);
  copy->name[nameLength] = '\0';
  // A list copied part way stays in the copy, which frees it.
  if (source->traces != nullptr) ERR_PASS(TraceListCopy(source->traces, &copy->traces));
  // The stack must exist before the first curve is copied, because NLIBCurveCopy is handed it for
  // the copy.
  if (source->nurbsStack != nullptr) ERR_PASS(CvGeomCreateNurbsStack(copy.get()));
  int32_t status = 0;
  RingForEachPtr<NURBSCURVE_t>(source->curves, [&](NURBSCURVE_t* curve) {
    // A lambda cannot end the walk, so the status is kept outside and later curves are skipped
    // once it is negative.
    if (status < 0 || curve == nullptr || IsEmptyCurve(curve)) return;
    NURBSCURVE_t* curveCopy = nullptr;
    status = NLIBCurveCopy(copy->nurbsStack, curve, &curveCopy);
    // A composite with an empty part has nothing whole to copy either.
    if (status == ERR_NULL_OBJECT) status = 0;
    if (status < 0 || curveCopy == nullptr) return;
    status = CvGeomAddCurve(curveCopy, copy.get());
    // The ring did not take this curve, so the container's own cleanup would not reach it.
    if (status < 0) NLIBCurveFree(copy->nurbsStack, curveCopy);
  });
  ERR_PASS(status);
  // Taken over rather than measured again: the source's box may include the extent of curves,
  // which CvGeomUpdateBox would leave out.
  copy->box = source->box;
  *out = copy.release();
  return 0;
}

int32_t CvGeomCreateNurbsStack(CVGEOM_t* container) {
  if (container == nullptr) ERR_RETURN(ERR_BAD_ARGUMENT);
  // A stack in place may hold live curves: keep it.
  if (container->nurbsStack != nullptr) return 0;
  ERR_PASS(NLIBStackCreate(&container->nurbsStack));
  return 0;
}

int32_t CvGeomMerge(CVGEOM_t** source, CVGEOM_t** target) {
  if (source == nullptr || *source == nullptr || target == nullptr) ERR_RETURN(ERR_BAD_ARGUMENT);
  // With no target the whole container changes hands and keeps its stamp. In either case success
  // leaves the caller's source pointer null.
  if (*target == nullptr) {
    *target = *source;
    *source = nullptr;
    return 0;
  }
  CVGEOM_t* from = *source;
  CVGEOM_t* to = *target;
  // Merging a container with itself would append its lists to themselves and then free the block
  // still in use.
  if (from == to) ERR_RETURN(ERR_BAD_ARGUMENT);
  if (from->curves != nullptr) ERR_PASS(RingAppendRing(&from->curves, &to->curves));
  if (from->traces != nullptr) {
    ERR_PASS(BsListConcat(from->traces, &to->traces));
    from->traces = nullptr;
  }
  if (from->nurbsStack != nullptr) {
    if (to->nurbsStack == nullptr) {
      // The stack holds the storage of the curves just moved: it goes with them.
      to->nurbsStack = from->nurbsStack;
    } else {
      // The emptied source stack records nothing any more: only its block goes.
      NLIBBucketMerge(from->nurbsStack, to->nurbsStack);
      // The moved curves are already in the target's ring, so one walk over it finds them. Where
      // the target had no stack this is not needed, since the stack's address stays valid.
      RepointCurves(to->curves, from->nurbsStack, to->nurbsStack);
      AllocFree(from->nurbsStack);
    }
    from->nurbsStack = nullptr;
  }
  BoxUnion(&to->box, &from->box, &to->box);
  // Only the block is freed; traces, curves and stack belong to the target by now, and CvGeomFree
  // is not used for that reason.
  AllocFree(from);
  *source = nullptr;
  RenewStamp(to);
  return 0;
}

int32_t CvGeomAddTrace(TRACE_t* trace, CVGEOM_t* container) {
  if (container == nullptr) ERR_RETURN(ERR_BAD_ARGUMENT);
  if (trace == nullptr) return 0;
  // The container owns the trace once this succeeds. If it fails, the caller still has to free it,
  // which is why the callers below release their pointer only afterwards.
  ERR_PASS(TraceListAppendTrace(trace, &container->traces));
  // The list is circular, so the node before the head is the one just appended.
  static_cast<TRACELISTNODE_t*>(container->traces->prev)->id = UidGetNext();
  BOX_t box;
  BoxInitEmpty(&box);
  TraceGetBox(trace, &box);
  // A trace without points leaves its box unset, and an unset box must not enter the union.
  if (BoxIsSet(&box) != 0) BoxUnion(&container->box, &box, &container->box);
  return 0;
}

int32_t CvGeomSetTraces(CVGEOM_t* container, TRACELISTNODE_t* list) {
  if (container == nullptr) ERR_RETURN(ERR_BAD_ARGUMENT);
  if (list == nullptr) return 0;
  // The list is taken over as it stands, not copied, and the box is then measured from it alone. A
  // null list changes nothing.
  container->traces = list;
  CvGeomUpdateBox(container);
  return 0;
}

int32_t CvGeomAddCurve(NURBSCURVE_t* curve, CVGEOM_t* container) {
  if (container == nullptr) ERR_RETURN(ERR_BAD_ARGUMENT);
  if (curve == nullptr) return 0;
  if (container->curves == nullptr) ERR_PASS(RingCreate(sizeof(NURBSCURVE_t*), &container->curves));
  // The elements are pointers, hence the address of the local variable. The box is not widened by
  // the curve.
  ERR_PASS(RingAppend(container->curves, &curve));
  return 0;
}

int32_t CvGeomAppendCurveRef(NURBSCURVE_t** curve, CVGEOM_t* container) {
  // Unlike CvGeomAddCurve this never creates the ring: without one the call succeeds and adds
  // nothing.
  if (container == nullptr || curve == nullptr || container->curves == nullptr) return 0;
  ERR_PASS(RingAppend(container->curves, curve));
  return 0;
}

// The index is applied to the traces and to the curves separately, so index 0 takes away the first
// of both. With 3 traces and 1 curve, index 2 removes just the last trace. The box is not measured
// again.
int32_t CvGeomRemoveAt(int32_t index, CVGEOM_t* container) {
  if (container == nullptr || index < 0) return 0;
  TRACELISTNODE_t* node = nullptr;
  (void)BsListGetAt(container->traces, index, &node);  // fails only for a null output
  if (node != nullptr) {
    (void)BsListRemove(node, &container->traces);  // the node is in the list
    RingFree(&node->trace);
    AllocFree(node);
  }
  RINGNODE_t* curveNode = RingGetNodeAt(container->curves, index);
  if (curveNode != nullptr) {
    // The curve is freed while the ring node still holds its pointer; the node goes afterwards.
    NLIBCurveFree(container->nurbsStack, *static_cast<NURBSCURVE_t**>(curveNode->data));
    (void)RingReleaseNode(curveNode, container->curves);  // the ring is not null
  }
  return 0;
}

int32_t CvGeomCount(const CVGEOM_t* container) {
  if (container == nullptr) return 0;
  // The sum is not a range for CvGeomRemoveAt: 3 traces and 2 curves count 5, yet only indexes 0
  // to 2 remove anything.
  return TraceListCount(container->traces) + RingCount(container->curves);
}

int32_t CvGeomGetBox(const CVGEOM_t* container, BOX_t* box) {
  if (container == nullptr || box == nullptr) ERR_RETURN(ERR_BAD_ARGUMENT);
  *box = container->box;
  return 0;
}

void CvGeomGetBoxInFrame(const FRAME_t* frame, const CVGEOM_t* container, BOX_t* box) {
  // Without traces the caller's box is left as it was, not emptied. Curves do not contribute to
  // the result.
  if (!HasTraces(container) || box == nullptr) return;
  BoxInitEmpty(box);
  TraceListForEach(container->traces, [frame, box](TRACELISTNODE_t* node) {
    if (node->trace == nullptr) return;
    BOX_t traceBox;
    BoxInitEmpty(&traceBox);
    TraceGetBoxInFrame(frame, node->trace, &traceBox);
    if (BoxIsSet(&traceBox) != 0) BoxUnion(box, &traceBox, box);
  });
}

void CvGeomUpdateBox(CVGEOM_t* container) {
  if (container == nullptr) return;
  // Starting from empty lets the box shrink as well as grow. Curves are not measured, so a
  // container with curves alone ends up with an unset box.
  BoxInitEmpty(&container->box);
  TraceListForEach(container->traces, [container](TRACELISTNODE_t* node) {
    if (node->trace == nullptr) return;
    BOX_t traceBox;
    BoxInitEmpty(&traceBox);
    TraceGetBox(node->trace, &traceBox);
    if (BoxIsSet(&traceBox) != 0) BoxUnion(&container->box, &traceBox, &container->box);
  });
}

void CvGeomGetMaxRayDistance(const CVGEOM_t* container, const POINT3_t* origin, const POINT3_t* direction,
                             double* distance) {
  if (container == nullptr || origin == nullptr || direction == nullptr || distance == nullptr) return;
  // The measure of each trace only raises the value.
  *distance = 0.0;
  TraceListForEach(container->traces,
                   [&](TRACELISTNODE_t* node) { TraceMaxDistanceToLine(node->trace, origin, direction, distance); });
}

int32_t CvGeomStrokeCurves(double tolerance, CVGEOM_t* container) {
  if (container == nullptr) ERR_RETURN(ERR_BAD_ARGUMENT);
  ERR_PASS(NLIBCvGeomStrokeCurves(tolerance, container));
  return 0;
}

int32_t CvGeomJoinTraces(CVGEOM_t* container) {
  if (!HasTraces(container)) return 0;
  // The address of the list is passed because joining may change which node is its head.
  ERR_PASS(TraceGraphJoinChains(CVGEOM_JOIN_TOLERANCE, &container->traces));
  return 0;
}

int32_t CvGeomReverse(CVGEOM_t* container) {
  if (container == nullptr) ERR_RETURN(ERR_NULL_OBJECT);
  if (container->traces != nullptr) ERR_PASS(TraceListReverse(container->traces));
  int32_t status = 0;
  RingForEachPtr<NURBSCURVE_t>(container->curves, [&status](NURBSCURVE_t* curve) {
    // After the first failure the remaining curves are left unreversed, while the traces and
    // earlier curves stay reversed. Box and stamp are not touched.
    if (status == 0) status = ReverseCurve(curve);
  });
  ERR_PASS(status);
  return 0;
}

void CvGeomTranslate(CVGEOM_t* container, const POINT3_t* vector) {
  if (!HasTraces(container) || vector == nullptr) return;
  TraceListTranslate(container->traces, vector);
  MATRIX4_t matrix{};
  Mat4Translation(vector->x, vector->y, vector->z, &matrix);
  TransformCurves(matrix, container->curves);
  BOX_t& box = container->box;
  // A shift keeps an axis-parallel box exact, so it is moved instead of measured again, and any
  // curve extent in it survives. An unset box must stay unset, so its marker values are not
  // shifted.
  if (BoxIsSet(&box) != 0) {
    box.minX += vector->x;
    box.maxX += vector->x;
    box.minY += vector->y;
    box.maxY += vector->y;
    box.minZ += vector->z;
    box.maxZ += vector->z;
  }
  RenewStamp(container);
}

void CvGeomMoveToOrigin(CVGEOM_t* container, int32_t bottom, uint32_t mode) {
  if (!HasTraces(container)) return;
  // The anchor comes from the held box, so that box must be up to date. An anchor at (10,5,0)
  // gives a move of (-10,-5,0).
  const POINT3_t anchor = GeomBoxAnchor(&container->box, bottom, mode);
  const POINT3_t move{-anchor.x, -anchor.y, -anchor.z};
  CvGeomTranslate(container, &move);
}

void CvGeomRotate(CVGEOM_t* container, const POINT3_t* point, const POINT3_t* direction, double angle) {
  if (!HasTraces(container) || point == nullptr || direction == nullptr) return;
  const double length = MathLength(*direction);
  if (!(length > EPS_ZERO)) return;  // no axis: the traces would refuse it
  // When the traces refuse the rotation the curves are not turned either, so the two stay
  // together.
  if (TraceListRotate(container->traces, point, direction, angle) < 0) return;
  const POINT3_t axis = MathScale(*direction, 1.0 / length);
  MATRIX3_t rows{};
  Mat3RotationCosSin(std::cos(angle), std::sin(angle), &axis, &rows);
  // This offset keeps the given point fixed. If the rotation takes (1,0,0) to (0,1,0), the offset
  // is (1,-1,0), and the sum is (1,0,0) again.
  const POINT3_t offset = MathSub(*point, Mat3Apply(rows, *point));
  TransformCurves(AffineMatrix(rows, offset), container->curves);
  // A turned box is no longer parallel to the axes, so it is measured afresh.
  CvGeomUpdateBox(container);
  RenewStamp(container);
}

void CvGeomScale(CVGEOM_t* container, double factor) {
  // A factor equal to 1 returns early and leaves the stamp unchanged as well. The scaling is about
  // the origin.
  if (container == nullptr || MathEqual(factor, 1.0) != 0) return;
  if (container->traces == nullptr && RingCount(container->curves) == 0) return;
  TraceListScaleUniform(container->traces, factor);
  MATRIX4_t matrix{};
  Mat4Scale(factor, factor, factor, &matrix);
  TransformCurves(matrix, container->curves);
  CvGeomUpdateBox(container);
  RenewStamp(container);
}

void CvGeomScaleXYZ(CVGEOM_t* container, double fx, double fy, double fz) {
  if (!HasTraces(container)) return;
  TraceListScale(container->traces, fx, fy, fz);
  MATRIX4_t matrix{};
  Mat4Scale(fx, fy, fz, &matrix);
  TransformCurves(matrix, container->curves);
  CvGeomUpdateBox(container);
  RenewStamp(container);
}

void CvGeomTransformAxes(CVGEOM_t* container, const POINT3_t* origin, const POINT3_t* xAxis, const POINT3_t* yAxis) {
  if (!HasTraces(container) || origin == nullptr || xAxis == nullptr || yAxis == nullptr) return;
  MATRIX3_t rows{};
  // Axes that make no frame would flatten the curves.
  if (Mat3FromXYAxes(xAxis, yAxis, &rows) < 0) return;
  if (TraceListToAxesFrame(container->traces, origin, xAxis, yAxis) < 0) return;
  // Gives p' = R (p - origin), so the origin lands on zero. With unturned axes and origin (5,0,0),
  // the point (7,0,0) becomes (2,0,0).
  const POINT3_t offset = MathScale(Mat3Apply(rows, *origin), -1.0);
  TransformCurves(AffineMatrix(rows, offset), container->curves);
  CvGeomUpdateBox(container);
  RenewStamp(container);
}

void CvGeomTransform(int32_t mode, CVGEOM_t* container, const FRAME_t* frame, int32_t renew) {
  if (container == nullptr || frame == nullptr) return;
  TraceListTransform(mode, frame, container->traces);
  // Rational curves are mapped on their Euclidean points.
  constexpr int32_t kDivideByWeight = 1;
  RingForEachPtr<NURBSCURVE_t>(container->curves, [&](NURBSCURVE_t* curve) {
    if (curve != nullptr) (void)NLIBTransformCurveFrame(mode, frame, curve, kDivideByWeight);  // an empty curve stays
  });
  // Box from the moved geometry alone: what was held before lies elsewhere now.
  CvGeomUpdateBox(container);
  RingForEachPtr<NURBSCURVE_t>(container->curves, [container](NURBSCURVE_t* curve) {
    if (curve == nullptr || IsEmptyCurve(curve)) return;
    BOX_t curveBox;
    BoxInitEmpty(&curveBox);
    // The curves' boxes are added after CvGeomUpdateBox, which would wipe them out. A curve that
    // cannot be measured is left out and raises no error.
    if (NLIBCurveGetBox(nullptr, curve, &curveBox) == 0 && BoxIsSet(&curveBox) != 0) {
      BoxUnion(&container->box, &curveBox, &container->box);
    }
  });
  if (renew != 0) {
    if (container->traces != nullptr) container->traces->id = UidGetNext();
    RenewStamp(container);
  }
}

int32_t CvGeomMirror(int32_t copy, CVGEOM_t* container, int32_t kind, const POINT3_t* point) {
  if (container == nullptr || point == nullptr) ERR_RETURN(ERR_BAD_ARGUMENT);
  if (container->traces == nullptr) return 0;
  if (copy == 0) {
    TraceListMirror(container->traces, kind, point);
    // The curves follow: p' = 2 point - p along the plane's normal axis.
    MATRIX3_t rows{{1, 0, 0, 0, 1, 0, 0, 0, 1}};
    POINT3_t offset{0, 0, 0};
    // Indexes 0, 4 and 8 are the diagonal of the matrix, for x, y and z. Kind 2 with point x 3
    // negates x and adds 6, so x 1 goes to 5. Another kind leaves the curves where they are.
    switch (kind) {
      case 0:
        rows.m[8] = -1;
        offset.z = 2 * point->z;
        break;
      case 1:
        rows.m[4] = -1;
        offset.y = 2 * point->y;
        break;
      case 2:
        rows.m[0] = -1;
        offset.x = 2 * point->x;
        break;
      default: break;
    }
    TransformCurves(AffineMatrix(rows, offset), container->curves);
  } else {
    // Copying adds mirrored traces beside the originals; the curves are neither copied nor moved
    // in this branch.
    for (TRACE_t* trace : TracesOf(container->traces)) {
      TracePtr mirrored;
      ERR_PASS(TraceCopy(trace, OwnedOut(mirrored)));
      TraceMirror(mirrored.get(), kind, point);
      ERR_PASS(CvGeomAddTrace(mirrored.get(), container));
      (void)mirrored.release();  // the container holds it now
    }
  }
  CvGeomUpdateBox(container);
  RenewStamp(container);
  return 0;
}

int32_t CvGeomAddTranslatedCopies(int32_t count, CVGEOM_t* container, const POINT3_t* vector, TRACELISTNODE_t* list) {
  if (container == nullptr || list == nullptr || vector == nullptr || count < 0) ERR_RETURN(ERR_BAD_ARGUMENT);
  // A count of 0 moves the list itself instead of copying it.
  if (count == 0) {
    TraceListTranslate(list, vector);
    CvGeomUpdateBox(container);
    RenewStamp(container);
    return 0;
  }
  // The list may be the container's own, to which the copies are appended, so the sources are
  // fixed beforehand.
  const std::vector<TRACE_t*> sources = TracesOf(list);
  POINT3_t offset{0.0, 0.0, 0.0};
  for (int32_t k = 1; k <= count; ++k) {
    // The offset grows by one vector per round while the copies are made from the unmoved sources:
    // vector (10,0,0) and count 3 give copies at 10, 20 and 30. If a copy fails, those already
    // added stay.
    offset = MathAdd(offset, *vector);
    for (TRACE_t* source : sources) {
      TracePtr moved;
      ERR_PASS(TraceCopy(source, OwnedOut(moved)));
      TraceTranslate(moved.get(), &offset);
      ERR_PASS(CvGeomAddTrace(moved.get(), container));
      (void)moved.release();  // the container holds it now
    }
  }
  return 0;
}

int32_t CvGeomResetStamps(CVGEOM_t* container) {
  if (container == nullptr) return 0;
  // Fixed values take the place of fresh ids here, so containers that have been reset carry equal
  // stamps.
  if (container->traces != nullptr) container->traces->id = 1;
  container->stamp = 1;
  return 0;
}
