/*
 * Places a milling tool against a part along axes tied to a rotary line, for single queries, for
 * adaptively split segments and for points drawn from a callback source. The direct route collides
 * a box around each query's axis with the part and lets the triangles found stop the tool. The
 * frame route turns a segment so that its radial direction is z, gathers nearby triangles into a
 * temporary mesh, runs the three-axis projector on it and turns the results back to world
 * coordinates. A segment must be set before it is computed. The collider's hit list, the item ring
 * and the position stack are working storage reused from call to call, so computations sharing a
 * projector or context must not overlap.
 */
#include "projaxis.h"

#include <cmath>

#include "alloc.h"
#include "array.h"
#include "bsstack.h"
#include "cv.h"
#include "dbgdraw.h"
#include "error.h"
#include "frame.h"
#include "geom.h"
#include "grid.h"
#include "grid4ax.h"
#include "mesh.h"
#include "meshtopology.h"
#include "mtoolquery.h"
#include "rapid.h"
#include "ray.h"
#include "ring.h"
#include "tolerance.h"
#include "tposaxis.h"

namespace {

// The item ring stores pointers, so this is its element size in bytes: 8 on a 64-bit build, 4 on a
// 32-bit one.
constexpr int32_t kPointerSize = static_cast<int32_t>(sizeof(void*));
constexpr int32_t kPositionCapacity = 500;
// Debug drawing colours of the query box's centre and the touching tip, and of the axis.
constexpr int32_t kBoxColour = 6;
constexpr int32_t kAxisColour = 4;
// Axes whose dot product falls below this have turned too far between two positions.
constexpr double kAxisTurnDot = 0.8;
// Contacts farther than this many tolerances from their neighbours' chord ask for a split.
constexpr double kContactChordTolerances = 2;

// Callbacks answer 0 to go on; any other value is passed on as it is.
#define AXIS_PASS(expr)                         \
  do {                                          \
    const int32_t answer_ = (expr);             \
    if (answer_ != 0) {                         \
      ErrorReport(answer_, __FILE__, __LINE__); \
      return answer_;                           \
    }                                           \
  } while (0)

// Tip, contact and normal are read here only from positions that carry this flag; test it before
// using them.
bool Touches(const TOOLPOS_t* position) { return (position->flags & TPOS_FOUND) != 0; }

// The search structure of the context's strategy is there (ProjectorCreate's test).
bool ContextUsable(const MACHCTX_t* context) {
  if (context == nullptr || context->part == nullptr || context->tool == nullptr) return false;
  // A three-axis context whose shank stays within the cutter needs the offset grid; the other
  // combinations need a collider model. Comparing with exactly 1 sends any other answer of the
  // tool query to the collider test.
  if (context->mode == MACHCTX_THREE_AXIS && MToolIsShankWithinCutter(context->tool) == 1) {
    return context->offsetGrid != nullptr;
  }
  return context->collider != nullptr && context->collider->model != nullptr;
}

// Narrower than ContextUsable: a context that has just an offset grid is refused, because
// CollideBox dereferences the collider and its model.
bool HasCollider(const MACHCTX_t* context) {
  return context != nullptr && context->tool != nullptr && context->part != nullptr &&
         context->collider != nullptr && context->collider->model != nullptr;
}

// Half the tolerance band: 0.01 inside and 0.03 outside give 0.02.
double MeanTolerance(const MACHCTX_t* context) { return (context->insideTolerance + context->outsideTolerance) / 2; }

// The stepping drop-cutter hands its projector only to the callbacks: the
// axis projector travels through it as an opaque pointer and is turned back
// here, never read as a PROJECTOR_t.
PROJECTOR_t* AsProjector(AXISPROJECTOR_t* axisProjector) { return reinterpret_cast<PROJECTOR_t*>(axisProjector); }
// Valid only for a pointer that came from AsProjector; a real PROJECTOR_t passed through here
// would be read with the wrong layout.
AXISPROJECTOR_t* AsAxisProjector(PROJECTOR_t* projector) { return reinterpret_cast<AXISPROJECTOR_t*>(projector); }

int32_t PositionCallback(PROJECTOR_t* projector, TOOLPOS_t* position) {
  return AxisProjToolAtQuery(AsAxisProjector(projector), position);
}

int32_t RefineCallback(PROJECTOR_t* projector, double tolerance, double step, const TOOLPOS_t* p, const TOOLPOS_t* m,
                       const TOOLPOS_t* c, double factor, int32_t* split, int32_t* emitMiddle) {
  return AxisNeedsRefinement(AsAxisProjector(projector), tolerance, step, p, m, c, factor, split, emitMiddle);
}

// The distance of a point from the rotary line.
double RotaryDistance(const AXISPROJECTOR_t* axisProjector, const POINT3_t& p) {
  // AxisRadialAxis is called for its foot alone. Its fallback direction for points on the line is
  // dropped, so it cannot disturb the distance.
  POINT3_t foot{};
  (void)AxisRadialAxis(axisProjector, p, &foot);
  return MathDistance(p, foot);
}

// Unit box axes x, y across the tool axis (the box's third axis x cross y is
// the tool axis itself): y = rotary direction x axis. For an axis along the
// rotary direction any pair across it does.
int32_t BoxAxes(const POINT3_t& rotaryDirection, const POINT3_t& axis, POINT3_t* x, POINT3_t* y) {
  // Expects a unit axis, otherwise x comes out with the wrong length. For rotary (1,0,0) and axis
  // (0,0,1), across is (0,-1,0), so y = (0,-1,0) and x = y cross axis = (-1,0,0); x cross y then
  // gives (0,0,1), the axis again.
  POINT3_t across = MathCross(rotaryDirection, axis);
  if (MathLength(across) > EPS_LENGTH_POINT) {
    *y = MathScale(across, 1 / MathLength(across));
    *x = MathCross(*y, axis);
    return 0;
  }
  // Here the cross product is too short to normalise, so the pair comes from a matrix built around
  // the axis. Its third row is dropped because the caller already has the axis.
  MATRIX3_t rows;
  ERR_PASS(Mat3FromZAxis(&axis, &rows));
  POINT3_t z;
  Mat3GetRows(&rows, x, y, &z);
  return 0;
}

// Collides a box with the context's collider: its triangles go into the
// collider's result list.
int32_t CollideBox(const MACHCTX_t* context, const POINT3_t& x, const POINT3_t& y, const POINT3_t& centre,
                   const POINT3_t& sizes) {
  RAPIDMODEL_t* box = nullptr;
  ERR_PASS(RapidCreateBoxModel(&x, &y, &centre, &sizes, &box));
  RAPIDCONTACTS_t* contacts = nullptr;
  // The status is held back until the contacts and the box are freed; passing an error on at once
  // would leak both. The triangles stay in the context's hit list for the caller to read.
  const int32_t status = RapidCollideCollect(context->collider->model, box, context->collider->hits, nullptr, &contacts);
  RapidFreeContacts(&contacts);
  RapidFreeModel(&box);
  ERR_PASS(status);
  return 0;
}

// The rows of the rotation are the frame's axes in world coordinates. That is why applying the
// matrix leads from world to frame.
FRAME_t SegmentFrame(const POINT3_t& origin, const MATRIX3_t& rotation) {
  FRAME_t frame{};
  frame.origin = origin;
  Mat3GetRows(&rotation, &frame.xAxis, &frame.yAxis, &frame.zAxis);
  return frame;
}

// Frame coordinates to world and back.
POINT3_t ToFrame(const AXISPROJECTOR_t* axisProjector, const POINT3_t& p) {
  // Subtracts the origin before rotating; PositionToWorld undoes this in the opposite order,
  // rotating first and then adding the origin.
  return Mat3Apply(axisProjector->frameRotation, MathSub(p, axisProjector->frameOrigin));
}
POINT3_t DirectionToWorld(const MATRIX3_t& rotation, const POINT3_t& v) {
  POINT3_t x, y, z;
  // Multiplies by the transpose, which is the inverse of a rotation: the rows are summed, weighted
  // by the components of v. For example, (0,0,1) yields the third row, the frame's z axis.
  Mat3GetRows(&rotation, &x, &y, &z);
  return MathAdd(MathAdd(MathScale(x, v.x), MathScale(y, v.y)), MathScale(z, v.z));
}

void PositionToWorld(const AXISPROJECTOR_t* axisProjector, TOOLPOS_t* position) {
  const MATRIX3_t& rotation = axisProjector->frameRotation;
  const POINT3_t& origin = axisProjector->frameOrigin;
  // Points get the origin added after the rotation; the axis and the normal are directions and are
  // only rotated.
  position->query = MathAdd(origin, DirectionToWorld(rotation, position->query));
  // Inside the frame the tool stands along z, so the world axis is the frame's z axis whatever
  // axis the record held.
  position->axis = DirectionToWorld(rotation, POINT3_t{0, 0, 1});
  // Without contact there is nothing valid in tip, contact and normal, so they stay unconverted.
  if (!Touches(position)) return;
  position->tip = MathAdd(origin, DirectionToWorld(rotation, position->tip));
  position->contact = MathAdd(origin, DirectionToWorld(rotation, position->contact));
  position->normal = DirectionToWorld(rotation, position->normal);
}

// Point function of the frame's three-axis projector: each position reaches
// the axis projector's output in world coordinates.
int32_t DeliverInWorld(void* output, TOOLPOS_t* position) {
  auto* axisProjector = static_cast<AXISPROJECTOR_t*>(output);
  if (axisProjector->point == nullptr) return 0;
  // Works on a copy, so the three-axis projector's own record stays in frame coordinates while the
  // receiver gets world coordinates.
  TOOLPOS_t world = *position;
  PositionToWorld(axisProjector, &world);
  return axisProjector->point(axisProjector->output, &world);
}

// The segment's ends without contact, for a segment with nothing near it.
int32_t DeliverEndsWithoutContact(AXISPROJECTOR_t* axisProjector) {
  for (const TOOLPOS_t* end : {axisProjector->start, axisProjector->end}) {
    TOOLPOS_t position{};
    const POINT3_t local = ToFrame(axisProjector, end->query);
    // The frame's origin lies on the rotary line and its x axis runs along it, so z = 0 puts the
    // query at the height of that line, not at the segment's own height.
    position.query = POINT3_t{local.x, local.y, 0};
    position.positionClass = 1;
    AXIS_PASS(DeliverInWorld(axisProjector, &position));
  }
  return 0;
}

// A copy of the context's tool, already grown: the temporary context must
// not grow it again.
int32_t CopyTool(const MILLTOOL_t* tool, MILLTOOL_t** copy) {
  auto* made = static_cast<MILLTOOL_t*>(AllocZeroed(1, sizeof(MILLTOOL_t)));
  if (made == nullptr) ERR_RETURN(ERR_OUT_OF_MEMORY);
  // A failed copy gives up just the zeroed shell. On success the caller owns the tool and must
  // pass it on or free it.
  const int32_t status = MToolCopy(tool, made);
  if (status < 0) {
    AllocFree(made);
    ERR_RETURN(status);
  }
  *copy = made;
  return 0;
}

// The merged mesh of the collider's result in frame coordinates.
int32_t BuildMergedMesh(const MESHCOLLIDER_t* collider, const AXISPROJECTOR_t* axisProjector, MESH_t** out) {
  const DPTRARRAY_t* hits = collider->hits;
  // A missing hit list counts as empty. The result is a mesh without triangles, which
  // AxisFrameProjectMerged answers with the segment's bare ends.
  const int32_t count = hits != nullptr ? hits->count : 0;
  MESH_t* raw = nullptr;
  ERR_PASS(MeshCreate(u"Merged Mesh", &count, &raw));
  // The holder frees the mesh if adding a triangle fails; release at the end hands it to the
  // caller.
  MeshPtr mesh(raw);
  void** slot = nullptr;
  for (int32_t k = 0; k < count; ++k) {
    // The previous slot is fed back into the next call, so the walk starts from null and goes
    // through the indices in order.
    slot = DArrayPtrGetNext(hits, k, slot);
    if (slot == nullptr) break;
    const auto* triangle = static_cast<const MESHTRI_t*>(*slot);
    MESHVERTEX_t* corners[3];
    // Null entries, triangles no longer live and those without readable corners are passed over,
    // so the mesh can hold fewer triangles than the hit list.
    if (triangle == nullptr || !MeshIsLive(triangle->flags) || MeshTriangleGetVertices(triangle, corners) != 0) {
      continue;
    }
    POINT3_t local[3];
    for (int32_t i = 0; i < 3; ++i) local[i] = ToFrame(axisProjector, MeshVertexPosition(corners[i]));
    // The normal is a direction: it takes the rotation but not the shift of origin applied to the
    // corners.
    const POINT3_t normal = Mat3Apply(axisProjector->frameRotation, triangle->normal);
    ERR_PASS(MeshAddTriangle(local[0].x, local[0].y, local[0].z, local[1].x, local[1].y, local[1].z, local[2].x,
                             local[2].y, local[2].z, &normal, mesh.get()));
  }
  *out = mesh.release();
  return 0;
}

// A source is required but a sink is not; the run functions test the sink where they use it.
bool PointProjectorUsable(const AXISPOINTPROJECTOR_t* pointProjector) {
  return pointProjector != nullptr && pointProjector->axisProjector != nullptr &&
         pointProjector->axisProjector->context != nullptr && pointProjector->source != nullptr;
}

// A null monitor means the run cannot be cancelled.
bool Cancelled(CProgressMonitor* progress) { return progress != nullptr && progress->IsCancelled() != 0; }

// Hands every position of the array to the sink, in order.
int32_t DeliverToSink(AXISPOINTPROJECTOR_t* pointProjector) {
  if (pointProjector->sink == nullptr) return 0;
  const auto* records = static_cast<const TOOLPOS_t*>(pointProjector->positions->data);
  for (int32_t k = 0; k < pointProjector->positions->count; ++k) {
    // The sink receives a copy, so changes it makes do not reach the array. A non-zero answer ends
    // the delivery and the remaining positions are not handed over.
    TOOLPOS_t position = records[k];
    AXIS_PASS(pointProjector->sink(pointProjector->sinkObject, &position));
  }
  return 0;
}

}  // namespace

// ---- Axis projector ------------------------------------------------------------

int32_t AxisProjectorCreate(int32_t mode, const POINT3_t* rotaryPoint, const POINT3_t* rotaryDirection,
                            MACHCTX_t* context, void* output, ProjPointFn point, AXISPROJECTOR_t** axisProjector) {
  if (!ContextUsable(context) || axisProjector == nullptr || rotaryPoint == nullptr || rotaryDirection == nullptr) {
    return ERR_BAD_ARGUMENT;
  }
  const double length = MathLength(*rotaryDirection);
  // The negated comparison also refuses a NaN length, which a plain "too short" test would let
  // through; infinity needs its own check.
  if (!(length > EPS_LENGTH_POINT) || !std::isfinite(length)) return ERR_BAD_ARGUMENT;
  auto* made = static_cast<AXISPROJECTOR_t*>(AllocZeroed(1, sizeof(AXISPROJECTOR_t)));
  if (made == nullptr) ERR_RETURN(ERR_OUT_OF_MEMORY);
  // From here on an early return frees the half-built projector. The zeroed allocation leaves
  // members not yet made as null.
  AxisProjectorPtr holder(made);
  made->mode = mode;
  made->rotaryPoint = *rotaryPoint;
  // Kept at unit length, so (0,0,5) is stored as (0,0,1). BoxAxes relies on this for its parallel
  // test.
  made->rotaryDirection = MathScale(*rotaryDirection, 1 / length);
  // Context and output are borrowed: AxisProjectorFree leaves them alone, so they must outlive the
  // projector.
  made->context = context;
  made->output = output;
  made->point = point;
  // Until AxisFrameSetSegment turns it, the frame is the world's axes moved to the rotary point.
  made->frameOrigin = *rotaryPoint;
  made->frameRotation = MATRIX3_t{{1, 0, 0, 0, 1, 0, 0, 0, 1}};
  ERR_PASS(BsStackCreate(sizeof(TOOLPOS_t), &made->stack));
  ERR_PASS(RingCreate(kPointerSize, &made->items));
  made->start = static_cast<TOOLPOS_t*>(AllocZeroed(1, sizeof(TOOLPOS_t)));
  made->end = static_cast<TOOLPOS_t*>(AllocZeroed(1, sizeof(TOOLPOS_t)));
  if (made->start == nullptr || made->end == nullptr) ERR_RETURN(ERR_OUT_OF_MEMORY);
  *axisProjector = holder.release();
  return 0;
}

// Clears the caller's pointer, so a second call with the same variable does nothing. The context
// and the output remain the caller's.
void AxisProjectorFree(AXISPROJECTOR_t** axisProjector) {
  if (axisProjector == nullptr || *axisProjector == nullptr) return;
  AXISPROJECTOR_t* p = *axisProjector;
  BsStackFree(&p->stack);
  RingFree(&p->items);
  GridFree(&p->frameGrid);
  AllocFree(p->start);
  AllocFree(p->end);
  AllocFree(p);
  *axisProjector = nullptr;
}

int32_t AxisProjectorSetSegment(const POINT3_t* startPoint, const POINT3_t* startAxis, const POINT3_t* endPoint,
                                const POINT3_t* endAxis, AXISPROJECTOR_t* axisProjector) {
  if (axisProjector == nullptr || axisProjector->context == nullptr || startPoint == nullptr || endPoint == nullptr) {
    return ERR_BAD_ARGUMENT;
  }
  RingClear(axisProjector->items);
  axisProjector->start->query = *startPoint;
  axisProjector->end->query = *endPoint;
  // A null axis keeps the one stored by the previous call, or zero at first. Outside radial mode a
  // query with a zero axis ends in ERR_DEGENERATE; radial mode works the axis out at each query.
  if (startAxis != nullptr) axisProjector->start->axis = *startAxis;
  if (endAxis != nullptr) axisProjector->end->axis = *endAxis;
  return 0;
}

int32_t AxisProjectorCompute(AXISPROJECTOR_t* axisProjector) {
  if (axisProjector == nullptr || axisProjector->context == nullptr) ERR_RETURN(ERR_BAD_ARGUMENT);
  const MACHCTX_t* context = axisProjector->context;
  // The stepping code calls back into this projector: PositionCallback places the tool at a query,
  // RefineCallback decides whether a piece is split. Results go straight to the projector's own
  // point function and output.
  AXIS_PASS(ProjectorDropAlong(MeanTolerance(context), axisProjector->start, axisProjector->end,
                               axisProjector->maxStep, context->tool, axisProjector->stack, AsProjector(axisProjector),
                               PositionCallback, nullptr, nullptr, RefineCallback, AxisContactsOnCrease,
                               axisProjector->output, axisProjector->point));
  return 0;
}

// Drops q onto the rotary line and returns the unit vector from the foot to q. With the line along
// x through the origin, q = (5,3,4) has foot (5,0,0) and direction (0,0.6,0.8).
POINT3_t AxisRadialAxis(const AXISPROJECTOR_t* axisProjector, const POINT3_t& q, POINT3_t* foot) {
  const POINT3_t second = MathAdd(axisProjector->rotaryPoint, axisProjector->rotaryDirection);
  POINT3_t base{};
  double t = 0;
  (void)CvProjectPointOnLine3D(&q, &axisProjector->rotaryPoint, &second, &base, &t, nullptr);  // always 0
  if (foot != nullptr) *foot = base;
  const POINT3_t radial = MathSub(q, base);
  const double length = MathLength(radial);
  // On the line itself no radial direction exists, so (0,0,1) stands in, whichever way the line
  // runs. The foot has been stored by then and is valid in this case too.
  if (!(length > EPS_LENGTH_POINT)) return POINT3_t{0, 0, 1};
  return MathScale(radial, 1 / length);
}

// Settles the axis, tests it against the part's bounding sphere, collides a box around it and lets
// TPosAlongAxis find the stop. The query is input; the axis is input too, except in radial mode,
// where it is overwritten. A return of 0 does not mean contact: check TPOS_FOUND.
int32_t AxisProjToolAtQuery(AXISPROJECTOR_t* axisProjector, TOOLPOS_t* position) {
  if (axisProjector == nullptr || position == nullptr) ERR_RETURN(ERR_BAD_ARGUMENT);
  const MACHCTX_t* context = axisProjector->context;
  if (!HasCollider(context)) ERR_RETURN(ERR_BAD_ARGUMENT);
  // Cleared before any early return, so a reused record cannot carry over the contact of an
  // earlier query.
  position->flags &= ~TPOS_FOUND;
  position->positionClass = 1;
  POINT3_t foot{};
  const POINT3_t radial = AxisRadialAxis(axisProjector, position->query, &foot);
  if (axisProjector->mode == AXISPROJ_RADIAL) position->axis = radial;
  POINT3_t axis = position->axis;
  const double axisLength = MathLength(axis);
  if (!(axisLength > EPS_LENGTH_POINT) || !std::isfinite(axisLength)) ERR_RETURN(ERR_DEGENERATE);
  // Only the local copy is normalised. Outside radial mode position->axis keeps the length it came
  // with.
  axis = MathScale(axis, 1 / axisLength);
  double t1 = 0, t2 = 0;
  POINT3_t farHit{}, nearHit{};
  const int32_t hits = RayIntersectSphere(&position->query, &axis, &context->partCentre, context->partRadius, &t1,
                                          &t2, &farHit, &nearHit);
  ERR_PASS(hits);
  if (hits == 0) return 0;  // the axis misses the part: no contact, no error
  const double reach = MToolGetMaxRadius(0, context->tool);
  POINT3_t a = farHit, b = nearHit;
  if (axisProjector->mode == AXISPROJ_RADIAL) {
    // The radial box starts one tool reach behind the foot and goes past the far side of the
    // part's sphere. With the centre 30 from the foot, radius 50 and reach 5, a lies 85 out and b
    // 5 the other way, so the box is 90 long.
    const double length = MathDistance(context->partCentre, foot) + context->partRadius + reach;
    a = MathAdd(foot, MathScale(axis, length));
    b = MathSub(foot, MathScale(axis, reach));
  }
  POINT3_t x{}, y{};
  ERR_PASS(BoxAxes(axisProjector->rotaryDirection, axis, &x, &y));
  const POINT3_t centre = MathScale(MathAdd(a, b), 0.5);
  // Sizes follow the order x, y, tool axis: twice the reach across covers the tool on both sides,
  // and the length runs from b to a.
  const POINT3_t sizes{2 * reach, 2 * reach, MathDistance(a, b)};
  DbgDrawPoint(kBoxColour, &centre);
  DbgDrawLine(kAxisColour, &a, &b);
  ERR_PASS(CollideBox(context, x, y, centre, sizes));
  ERR_PASS(TPosAlongAxis(axisProjector->mode, position, &axis, &foot, context->tool, context->part,
                         context->collider->hits, position));
  if (Touches(position)) DbgDrawPoint(kBoxColour, &position->tip);
  return 0;
}

// The counterpart of AxisProjToolAtQuery for contexts with an offset grid: cells along the axis
// take the place of the box collision. Outside radial mode the axis goes on as given, without a
// length check or normalising.
int32_t AxisProjToolAtQueryGrid(AXISPROJECTOR_t* axisProjector, TOOLPOS_t* position) {
  if (axisProjector == nullptr || position == nullptr) ERR_RETURN(ERR_BAD_ARGUMENT);
  const MACHCTX_t* context = axisProjector->context;
  if (context == nullptr || context->tool == nullptr || context->part == nullptr || context->offsetGrid == nullptr) {
    ERR_RETURN(ERR_BAD_ARGUMENT);
  }
  position->flags &= ~TPOS_FOUND;
  position->positionClass = 1;
  POINT3_t foot{};
  const POINT3_t radial = AxisRadialAxis(axisProjector, position->query, &foot);
  if (axisProjector->mode == AXISPROJ_RADIAL) position->axis = radial;
  const POINT3_t axis = position->axis;
  // The ring must be empty first, or cells of the previous query would be tested along with the
  // new ones.
  RingClear(axisProjector->items);
  ERR_PASS(GridCollectCellsAlongLine(&position->query, &axis, MToolGetMaxRadius(0, context->tool),
                                     context->offsetGrid, axisProjector->items));
  ERR_PASS(TPosAlongAxisOverGridCells(position, &axis, &foot, context->tool, context->part, axisProjector->items,
                                      position));
  return 0;
}

int32_t AxisNeedsRefinement(AXISPROJECTOR_t* axisProjector, double tolerance, double step, const TOOLPOS_t* p,
                            const TOOLPOS_t* m, const TOOLPOS_t* c, double factor, int32_t* split,
                            int32_t* emitMiddle) {
  if (axisProjector == nullptr || p == nullptr || m == nullptr || c == nullptr || split == nullptr ||
      emitMiddle == nullptr) {
    ERR_RETURN(ERR_BAD_ARGUMENT);
  }
  *split = 0;
  *emitMiddle = 0;
  (void)step;  // no coarse-step test along an axis
  // Two outputs steer the stepping code, and both are 0 at this point. The tests below run in
  // order and the first one that decides ends the function. Three positions without contact need
  // no finer steps.
  if (!Touches(p) && !Touches(m) && !Touches(c)) return 0;
  const double a = MathDistance(p->query, m->query), b = MathDistance(m->query, c->query);
  // Stops the splitting at a jump in contact, where halving would never bring agreement. With a
  // tolerance of 0.02, pieces shorter than 0.002 are left as they are.
  if (a < 0.1 * tolerance || b < 0.1 * tolerance) return 0;
  // With contact missing at one or two positions the tips cannot be compared, so only the spacing
  // of the queries counts.
  if (!Touches(p) || !Touches(m) || !Touches(c)) {
    // The square of a length compared with a length, as the three-axis test does.
    *split = a + b > tolerance * tolerance ? 1 : 0;
    if (*split == 0 && Touches(m)) *emitMiddle = 1;
    return 0;
  }
  const double d1 = MathDistance(p->tip, m->tip), d2 = MathDistance(m->tip, c->tip);
  // Tips this close together are accepted without looking at axes or normals: 0.008 + 0.010 stays
  // within a tolerance of 0.02.
  if (tolerance >= d1 + d2) return 0;
  const auto refine = [&]() {
    *split = 1;
    *emitMiddle = 1;
  };
  // For unit axes 0.8 is a turn of about 37 degrees. Because of the absolute value, opposite axes
  // count as not turned.
  if (std::fabs(MathDot(m->axis, p->axis)) < kAxisTurnDot || std::fabs(MathDot(m->axis, c->axis)) < kAxisTurnDot) {
    refine();
    return 0;
  }
  // Compares distances from the rotary line instead of a straight chord, so a tip moving round the
  // line at constant radius asks for no split.
  const double rP = RotaryDistance(axisProjector, p->tip);
  const double rM = RotaryDistance(axisProjector, m->tip);
  const double rC = RotaryDistance(axisProjector, c->tip);
  // The expected distance is interpolated by factor, the weight of c. With rP = 10, rC = 12 and
  // factor 0.25 it is 10.5; an rM of 10.6 is off by 0.1 and splits at a tolerance of 0.02.
  if (std::fabs(rM - ((1 - factor) * rP + factor * rC)) > tolerance) {
    refine();
    return 0;
  }
  POINT3_t foot{};
  double t = 0, distance = 0;
  // The status is passed on only after the decision, so both outputs are already set when an error
  // is returned. The distance starts at 0 for that reason as well.
  const int32_t status = CvClosestPointOnSegment3D(&m->contact, &c->contact, &p->contact, &foot, &t, &distance);
  if (distance > kContactChordTolerances * tolerance) {
    refine();
  } else if (std::fabs(MathDot(m->normal, p->normal)) < EPS_DOT_SAME_FACE ||
             std::fabs(MathDot(m->normal, c->normal)) < EPS_DOT_SAME_FACE) {
    refine();
  }
  ERR_PASS(status);
  return status;
}

int32_t AxisContactsOnCrease(const TOOLPOS_t* a, const TOOLPOS_t* b) {
  // Two flat levels are no crease along an axis; the rest is the three-axis test.
  if (a == nullptr || b == nullptr || MathDot(a->normal, b->normal) > EPS_DOT_SAME_FACE) return 0;
  return ProjContactsOnCrease(a, b);
}

// ---- Frame-based projection ------------------------------------------------------

int32_t AxisFrameSetSegment(const TOOLPOS_t* start, const POINT3_t* end, AXISPROJECTOR_t* axisProjector) {
  if (start == nullptr || end == nullptr || axisProjector == nullptr || axisProjector->context == nullptr ||
      axisProjector->context->tool == nullptr) {
    return ERR_BAD_ARGUMENT;
  }
  // The radial direction at the start serves the whole segment: the tool axis does not turn on the
  // way to the end.
  const POINT3_t radial = AxisRadialAxis(axisProjector, start->query);
  // A radial direction along the rotary axis leaves the frame undefined.
  MATRIX3_t rotation;
  ERR_PASS(Mat3FromXZAxes(&axisProjector->rotaryDirection, &radial, &rotation));
  const FRAME_t frame = SegmentFrame(axisProjector->rotaryPoint, rotation);
  // Grid cells are half the tool's largest radius wide, so a radius of 6 gives cells of 3.
  const double cell = MToolGetMaxRadius(0, axisProjector->context->tool) / 2;
  ERR_PASS(Grid4axUpdateForSegment(&frame, nullptr, &start->query, end, cell, &axisProjector->frameGrid));
  // Stored only once the rotation and the grid have both succeeded; a failure above leaves the old
  // rotation, origin and ends in place.
  axisProjector->frameRotation = rotation;
  axisProjector->frameOrigin = axisProjector->rotaryPoint;
  *axisProjector->start = TOOLPOS_t{};
  axisProjector->start->query = start->query;
  axisProjector->start->axis = radial;
  *axisProjector->end = TOOLPOS_t{};
  axisProjector->end->query = *end;
  axisProjector->end->axis = radial;
  // The output is an opaque pointer. Only the append function as its receiver shows that it is an
  // array, and just then may it be cast and emptied.
  if (axisProjector->output != nullptr && axisProjector->point == ProjAppendToolPos) {
    (void)ArrayClear(static_cast<ARRAY_t*>(axisProjector->output));  // cannot fail on an array
  }
  return 0;
}

// Needs AxisFrameSetSegment first, for the ends, the frame and the grid. One box collision gathers
// the triangles for the whole segment, which then feed both the grid and the merged mesh.
int32_t AxisFrameCompute(CProgressMonitor* progress, const double* fixedStep, AXISPROJECTOR_t* axisProjector) {
  if (axisProjector == nullptr || !HasCollider(axisProjector->context)) ERR_RETURN(ERR_BAD_ARGUMENT);
  const MACHCTX_t* context = axisProjector->context;
  const POINT3_t& start = axisProjector->start->query;
  const POINT3_t& end = axisProjector->end->query;
  POINT3_t foot{};
  const POINT3_t n = AxisRadialAxis(axisProjector, start, &foot);
  // Negative because the box runs inward, against n. A start 20 from the rotary line with a mean
  // tolerance of 0.02 gives -20.02, which moves the box centre 10.01 inward from the middle of the
  // segment.
  const double height = -(MathDistance(start, foot) + MeanTolerance(context));
  const double reach = MToolGetMaxRadius(0, context->tool);
  POINT3_t x{}, y{};
  ERR_PASS(BoxAxes(axisProjector->rotaryDirection, n, &x, &y));
  // From the segment to half the tolerance beyond the rotary axis, the
  // tool's reach wider than the segment across the radial direction.
  const POINT3_t centre = MathAdd(MathScale(MathAdd(start, end), 0.5), MathScale(n, height / 2));
  const POINT3_t along = MathSub(end, start);
  // The segment's extent along each box axis is widened by the reach on both sides. A segment of
  // 40 along the rotary line with reach 5 gives 50 by 10. The absolute values are needed because x
  // may point against the segment.
  const POINT3_t sizes{std::fabs(MathDot(along, x)) + 2 * reach, std::fabs(MathDot(along, y)) + 2 * reach,
                       std::fabs(height)};
  ERR_PASS(CollideBox(context, x, y, centre, sizes));
  const FRAME_t frame = SegmentFrame(axisProjector->frameOrigin, axisProjector->frameRotation);
  // Fills the grid that AxisFrameToolAtQuery searches. The next call reads the same hit list
  // again, so nothing may collide with this context in between.
  ERR_PASS(Grid4axAddTriangles(&frame, context->collider->hits, axisProjector->frameGrid));
  ERR_PASS(AxisFrameProjectMerged(progress, fixedStep, context->collider, axisProjector));
  return 0;
}

int32_t AxisFrameProjectMerged(CProgressMonitor* progress, const double* fixedStep, MESHCOLLIDER_t* collider,
                               AXISPROJECTOR_t* axisProjector) {
  if (collider == nullptr || axisProjector == nullptr) ERR_RETURN(ERR_NULL_OBJECT);
  const MACHCTX_t* context = axisProjector->context;
  if (context == nullptr || context->tool == nullptr) ERR_RETURN(ERR_BAD_ARGUMENT);
  const double toleranceSum = context->insideTolerance + context->outsideTolerance;
  // Written as a negation so that a NaN sum is refused along with zero and negative ones.
  if (!(toleranceSum > 0) || !std::isfinite(toleranceSum)) ERR_RETURN(ERR_BAD_ARGUMENT);
  MESH_t* rawMesh = nullptr;
  ERR_PASS(BuildMergedMesh(collider, axisProjector, &rawMesh));
  MeshPtr mesh(rawMesh);
  // With nothing near the segment no part or context is built. The two ends are still delivered,
  // so the receiver gets positions for the segment.
  if (mesh->triangleCount == 0) {
    AXIS_PASS(DeliverEndsWithoutContact(axisProjector));
    return 0;
  }
  ERR_PASS(MeshBuildTopologyDefault(mesh.get()));
  GEOM_t* rawPart = nullptr;
  ERR_PASS(GeomCreate(MathGetTolerancePreset(), GEOM_SOURCE_PLAIN, &rawPart));
  GeomPtr part(rawPart);
  // The mesh stays in its holder until the part has taken it; releasing it earlier would leak it
  // if this call failed.
  ERR_PASS(GeomAddMesh(mesh.get(), part.get()));
  (void)mesh.release();  // the part owns it now
  // The merged triangles are the part's: no sharp edges are marked on them.
  part->flags |= GEOM_SHARP_EDGES_MARKED;
  MILLTOOL_t* tool = nullptr;
  ERR_PASS(CopyTool(context->tool, &tool));
  MACHCTX_t* rawContext = nullptr;
  // Past the argument checks, which hold here, the context owns the tool
  // and frees it on failure.
  ERR_PASS(ProjMachCtxCreate(progress, MACHCTX_THREE_AXIS, context->insideTolerance, context->outsideTolerance,
                             context->stockAllowance, tool, part.get(), &rawContext));
  // The holders are destroyed in reverse order: the projector first, then the context it works on,
  // then the part that context refers to. Keep the declarations in this order.
  MachCtxPtr frameContext(rawContext);
  PROJECTOR_t* rawProjector = nullptr;
  // The axis projector itself is the output pointer here, since DeliverInWorld casts it back to
  // reach the frame and the real receiver.
  ERR_PASS(ProjectorCreate(frameContext.get(), nullptr, nullptr, axisProjector, DeliverInWorld, nullptr,
                           &rawProjector));
  ProjectorPtr projector(rawProjector);
  POINT3_t start = ToFrame(axisProjector, axisProjector->start->query);
  POINT3_t end = ToFrame(axisProjector, axisProjector->end->query);
  ERR_PASS(ProjectorSetSegment(&start, &end, projector.get()));
  // A given step walks the segment at that fixed spacing; null lets the three-axis projector
  // choose its steps.
  if (fixedStep != nullptr) {
    AXIS_PASS(ProjectorWalk(*fixedStep, projector.get()));
  } else {
    AXIS_PASS(ProjectorCompute(projector.get()));
  }
  return 0;
}

// Searches the frame's grid, so AxisFrameSetSegment and AxisFrameCompute must have prepared it.
// The mode is not consulted: the axis is the radial one at this query, which can differ from the
// segment's frame z.
int32_t AxisFrameToolAtQuery(AXISPROJECTOR_t* axisProjector, TOOLPOS_t* position) {
  if (axisProjector == nullptr || position == nullptr) ERR_RETURN(ERR_BAD_ARGUMENT);
  const MACHCTX_t* context = axisProjector->context;
  if (context == nullptr || context->tool == nullptr || context->part == nullptr) ERR_RETURN(ERR_BAD_ARGUMENT);
  position->flags &= ~TPOS_FOUND;
  position->positionClass = 1;
  POINT3_t foot{};
  position->axis = AxisRadialAxis(axisProjector, position->query, &foot);
  const POINT3_t axis = position->axis;
  // Emptied so that cells from an earlier query do not take part in this one.
  RingClear(axisProjector->items);
  const FRAME_t frame = SegmentFrame(axisProjector->frameOrigin, axisProjector->frameRotation);
  ERR_PASS(Grid4axCellsNear(&position->query, MToolGetMaxRadius(0, context->tool), &frame, axisProjector->frameGrid,
                            axisProjector->items));
  ERR_PASS(TPosAlongAxisOverGridCells(position, &axis, &foot, context->tool, context->part, axisProjector->items,
                                      position));
  return 0;
}

// ---- Point-source wrapper ---------------------------------------------------

int32_t AxisPointProjectorCreate(int32_t mode, const POINT3_t* rotaryPoint, const POINT3_t* rotaryDirection,
                                 MACHCTX_t* context, void* sourceObject, AxisSourceFn source, void* sinkObject,
                                 ProjSinkFn sink, AXISPOINTPROJECTOR_t** pointProjector) {
  // The rotary point and direction are left for AxisProjectorCreate to check. A null source is
  // accepted here and refused when a run starts.
  if (!ContextUsable(context) || pointProjector == nullptr) return ERR_BAD_ARGUMENT;
  auto* made = static_cast<AXISPOINTPROJECTOR_t*>(AllocZeroed(1, sizeof(AXISPOINTPROJECTOR_t)));
  if (made == nullptr) ERR_RETURN(ERR_OUT_OF_MEMORY);
  AxisPointProjectorPtr holder(made);
  made->sourceObject = sourceObject;
  made->source = source;
  made->sinkObject = sinkObject;
  made->sink = sink;
  ERR_PASS(ArrayCreate(sizeof(TOOLPOS_t), kPositionCapacity, kPositionCapacity, &made->positions));
  // The wrapper's own array becomes the projector's output, so it has to exist first. Computed
  // positions collect there until DeliverToSink hands them on.
  const int32_t status = AxisProjectorCreate(mode, rotaryPoint, rotaryDirection, context, made->positions,
                                             ProjAppendToolPos, &made->axisProjector);
  if (status == ERR_BAD_ARGUMENT) return status;  // refused before anything was made, as the checks above
  ERR_PASS(status);
  *pointProjector = holder.release();
  return 0;
}

void AxisPointProjectorFree(AXISPOINTPROJECTOR_t** pointProjector) {
  if (pointProjector == nullptr || *pointProjector == nullptr) return;
  // The projector goes before the array it writes to. The source and sink objects belong to the
  // caller and are not freed.
  AxisProjectorFree(&(*pointProjector)->axisProjector);
  ArrayFree((*pointProjector)->positions);
  AllocFree(*pointProjector);
  *pointProjector = nullptr;
}

// Swaps the source without touching the sink or the collected positions; a run empties those
// itself when it starts.
int32_t AxisPointProjectorSetSource(double spareStep, void* sourceObject, AxisSourceFn source,
                                   AXISPOINTPROJECTOR_t* pointProjector) {
  if (pointProjector == nullptr || pointProjector->axisProjector == nullptr ||
      pointProjector->axisProjector->context == nullptr) {
    return ERR_BAD_ARGUMENT;
  }
  pointProjector->axisProjector->spareStep = spareStep;
  pointProjector->sourceObject = sourceObject;
  pointProjector->source = source;
  return 0;
}

// Places the tool at each distinct source point and hands it to the sink at once, without steps in
// between. The positions array is only emptied, not filled. A source answer of 0 ends the run
// normally.
int32_t AxisPointProjectorRunPoints(CProgressMonitor* progress, AXISPOINTPROJECTOR_t* pointProjector) {
  if (!PointProjectorUsable(pointProjector)) return ERR_BAD_ARGUMENT;
  AXISPOINTPROJECTOR_t* pp = pointProjector;
  (void)ArrayClear(pp->positions);  // cannot fail on an array
  TOOLPOS_t previous{};
  if (pp->source(pp->sourceObject, &previous) == 0) return 0;
  ERR_PASS(AxisProjToolAtQuery(pp->axisProjector, &previous));
  if (pp->sink != nullptr) {
    // The sink gets a copy because previous is still needed, unchanged, for the distance test on
    // the next point.
    TOOLPOS_t handed = previous;
    AXIS_PASS(pp->sink(pp->sinkObject, &handed));
  }
  for (;;) {
    // Checked before the source is asked, so a cancelled run does not use up another point.
    if (Cancelled(progress)) ERR_RETURN(ERR_CANCELLED);
    TOOLPOS_t next{};
    if (pp->source(pp->sourceObject, &next) == 0) return 0;
    // Repeated points are skipped without moving previous. The distance is thus measured from the
    // last point kept, and many tiny steps add up until one counts.
    if (MathDistance(previous.query, next.query) <= EPS_ZERO) continue;
    ERR_PASS(AxisProjToolAtQuery(pp->axisProjector, &next));
    if (pp->sink != nullptr) {
      TOOLPOS_t handed = next;
      AXIS_PASS(pp->sink(pp->sinkObject, &handed));
    }
    previous = next;
  }
}

// Joins consecutive source points into segments and refines each one, collecting everything in the
// array. The sink sees nothing until the source runs dry, so a cancel or an error on the way
// delivers no positions at all.
int32_t AxisPointProjectorRunSegments(CProgressMonitor* progress, AXISPOINTPROJECTOR_t* pointProjector) {
  if (!PointProjectorUsable(pointProjector)) return ERR_BAD_ARGUMENT;
  AXISPOINTPROJECTOR_t* pp = pointProjector;
  AXISPROJECTOR_t* ap = pp->axisProjector;
  (void)ArrayClear(pp->positions);  // cannot fail on an array
  TOOLPOS_t previous{};
  if (pp->source(pp->sourceObject, &previous) != 0) {
    // In radial mode this gives the first point its axis, which then becomes the start axis of the
    // first segment. The position itself is not handed out from here.
    ERR_PASS(AxisProjToolAtQuery(ap, &previous));
    for (;;) {
      if (Cancelled(progress)) ERR_RETURN(ERR_CANCELLED);
      if (ap->context == nullptr) ERR_RETURN(ERR_BAD_ARGUMENT);
      TOOLPOS_t next{};
      if (pp->source(pp->sourceObject, &next) == 0) break;
      if (MathDistance(previous.query, next.query) <= EPS_ZERO) continue;
      RingClear(ap->items);
      *ap->start = TOOLPOS_t{};
      // Only query and axis carry over; resetting the rest of the record keeps an earlier contact
      // from passing as the new segment's own.
      ap->start->query = previous.query;
      ap->start->axis = previous.axis;
      *ap->end = TOOLPOS_t{};
      ap->end->query = next.query;
      ap->end->axis = next.axis;
      const MACHCTX_t* context = ap->context;
      AXIS_PASS(ProjectorDropAlong(MeanTolerance(context), ap->start, ap->end, ap->maxStep, context->tool, ap->stack,
                                   AsProjector(ap), PositionCallback, nullptr, nullptr, RefineCallback,
                                   AxisContactsOnCrease, pp->positions, ProjAppendToolPos));
      // The end of this segment starts the next one, which keeps the path connected.
      previous = next;
    }
  }
  // Also reached when the source had no points; the array is then empty and the sink is not
  // called.
  AXIS_PASS(DeliverToSink(pp));
  return 0;
}

// Handles a single segment: it takes two points from the source and leaves the rest there. Fewer
// than two points, or two that coincide, return 0 with nothing delivered.
int32_t AxisFramePointProjectorRun(CProgressMonitor* progress, const double* fixedStep,
                                   AXISPOINTPROJECTOR_t* pointProjector) {
  if (!PointProjectorUsable(pointProjector)) return ERR_BAD_ARGUMENT;
  AXISPOINTPROJECTOR_t* pp = pointProjector;
  (void)ArrayClear(pp->positions);  // cannot fail on an array
  TOOLPOS_t first{}, second{};
  if (pp->source(pp->sourceObject, &first) == 0 || pp->source(pp->sourceObject, &second) == 0) return 0;
  if (MathDistance(first.query, second.query) <= EPS_ZERO) return 0;
  if (Cancelled(progress)) ERR_RETURN(ERR_CANCELLED);
  // From the second point only the query is used, because the frame takes its axis from the radial
  // direction at the first.
  ERR_PASS(AxisFrameSetSegment(&first, &second.query, pp->axisProjector));
  ERR_PASS(AxisFrameCompute(progress, fixedStep, pp->axisProjector));
  // The array already holds world coordinates, since DeliverInWorld converted each position before
  // it was appended.
  AXIS_PASS(DeliverToSink(pp));
  return 0;
}
