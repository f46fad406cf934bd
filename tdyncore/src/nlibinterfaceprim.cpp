/*
 * Builds B-rep shells for simple solids and for extruded curve groups. In most builders a new
 * shell gets an NLib stack of its own, surfaces are made in that stack, and AddNewSurface wraps
 * each one in a face with its natural loop. Flat caps take another route: traces become regions,
 * regions become temporary shells, and a face copied from each goes into the target. Until a
 * builder succeeds the shell sits in an OwnedShell, so an early error return frees it, and the
 * caller's output pointer, nulled at entry, is set only at the end. NLIBShellFromSurface differs
 * in that its shell works on the caller's stack.
 */
#include "nlibinterfaceprim.h"

#include <algorithm>
#include <cmath>
#include <memory>
#include <vector>

#include "alloc.h"
#include "error.h"
#include "nlibinterfacecurve.h"
#include "nlibinterfaceregion.h"
#include "nlibinterfacesurf.h"
#include "nlibstroke.h"
#include "nlibutil.h"
#include "shelltransform.h"
#include "topoeditcopy.h"
#include "tracebuild.h"
#include "tracelocate.h"
#include "tracemeasure.h"
#include "tracetransform.h"
#include "bslist.h"
#include "tracepolyline.h"

namespace {

// Box faces merge their edges and vertices at this distance.
constexpr double kBoxMergeTolerance = 1e-6;
// Caps are merged at this multiple of the caller's tolerance.
constexpr double kCapMergeFactor = 10.0;
// A plain addition instead of a merging one.
constexpr double kNoMerge = -1.0;

// Lets a unique_ptr free a half-built shell when an ERR_PASS returns early. It suits shells that
// own their stack; NLIBShellFromSurface borrows one and therefore keeps a raw pointer and uses
// ShellFreeKeepStack.
struct ShellRelease {
  void operator()(SHELL_t* shell) const { ShellFree(&shell); }
};
using OwnedShell = std::unique_ptr<SHELL_t, ShellRelease>;

// A new shell with a stack of its own.
int32_t NewShell(OwnedShell* shell) {
  NLIBSTACK_t* stack = nullptr;
  ERR_PASS(NLIBStackCreate(&stack));
  SHELL_t* made = nullptr;
  const int32_t status = ShellCreate(&made);
  // The stack is not yet attached to any shell here, so it has to be ended and its record freed by
  // hand; after the assignment below it goes with the shell.
  if (status < 0) {
    NLIBStackEnd(stack);
    AllocFree(stack);
    ERR_RETURN(status);
  }
  made->stack = stack;
  shell->reset(made);
  return 0;
}

// A face on the surface with its natural loop, added to the shell (merging at
// the tolerance, or plainly for kNoMerge). *handedOver tells whether the
// shell now holds the surface; when not, it stays the caller's.
int32_t AddNaturalFace(SHELL_t* shell, NURBSSURFACE_t* surface, double mergeTolerance, bool* handedOver) {
  *handedOver = false;
  SHELLFACE_t* face = nullptr;
  ERR_PASS(ShellFaceCreate(surface, &face));
  SHELLLOOP_t* loop = nullptr;
  int32_t status = NLIBFaceNaturalLoop(shell->stack, surface, shell, &loop);
  // A loop that the face did not accept still belongs to this function and is freed on its own;
  // once accepted, it goes with the face.
  if (status == 0) {
    status = ShellFaceAddLoop(loop, face);
    if (status < 0) ShellLoopFree(&loop);
  }
  if (status < 0) {
    ShellFaceFree(&face);  // in no shell: the surface stays
    ERR_RETURN(status);
  }
  // From here the shell's lists take the face and all it holds.
  *handedOver = true;
  // The flag is set before this call because a failing add still counts as handed over; a caller
  // freeing the surface then would free it twice. The negative kNoMerge selects the plain
  // addition, while zero or more is a merge distance.
  ERR_PASS(mergeTolerance < 0.0 ? ShellAddFace(face, shell) : ShellAddFaceMerging(face, shell, mergeTolerance));
  return 0;
}

// AddNaturalFace for a new surface record: freed when not handed over.
int32_t AddNewSurface(SHELL_t* shell, NURBSSURFACE_t* surface, double mergeTolerance) {
  bool handedOver = false;
  const int32_t status = AddNaturalFace(shell, surface, mergeTolerance, &handedOver);
  // Runs before the status is passed on, since ERR_PASS would return and leave the surface behind.
  // The surface must come from the shell's own stack, which is the one used to free it.
  if (!handedOver) NLIBSurfaceFree(shell->stack, surface);
  ERR_PASS(status);
  return 0;
}

// A copy of the first face of the first shell made of the regions of the
// list, turned over when asked, added to the shell at the tolerance; the
// cap shells are released.
int32_t AddCapFromList(double tolerance, TRACELISTNODE_t* list, SHELL_t* shell, bool reverse, double mergeTolerance,
                       const FRAME_t* frame, const POINT3_t* shift) {
  RING_t* caps = nullptr;
  ERR_PASS(NLIBShellsFromTraceList(tolerance, list, &caps));
  int32_t status = 0;
  // Each shell in the ring gives its first face, so a list with two separate regions yields two
  // caps. A shell without faces is passed over, and the first nonzero status ends the loop.
  for (int32_t i = 0; i < RingCount(caps) && status == 0; ++i) {
    SHELL_t* cap = *static_cast<SHELL_t**>(RingGetAt(caps, i));
    // The frame comes first, taking the region from the frame's plane back to world axes; the
    // shift is then a world vector. Swapping the two steps would turn the shift along with the
    // region.
    if (frame != nullptr) status = ShellFrameTransform(1, cap, frame);
    if (status == 0 && shift != nullptr) status = ShellTranslate(cap, shift);
    SHELLFACE_t* copy = nullptr;
    if (status == 0) {
      if (cap->faces == nullptr || RingCount(cap->faces) == 0) continue;
      // The copy is made in the target's stack because the cap shells are deleted below, while the
      // face has to live on.
      status = ShellFaceCopy(shell->stack, *static_cast<SHELLFACE_t**>(RingGetAt(cap->faces, 0)), &copy);
    }
    if (status == 0 && reverse) status = ShellFaceReverse(copy);
    if (status == 0) {
      // As in AddNaturalFace, a face given to the add call is not freed here even if that call
      // fails; only a copy that never got this far is.
      status = ShellAddFaceMerging(copy, shell, mergeTolerance);
    } else if (copy != nullptr) {
      ShellFaceFree(&copy);
    }
  }
  ShellListDelete(&caps);
  ERR_PASS(status);
  return 0;
}

// A cap over the full circle about the centre, in the plane across the axis.
int32_t AddCircleCap(double tolerance, const POINT3_t& centre, double radius, const POINT3_t* xDirection,
                     const POINT3_t* axis, SHELL_t* shell, bool reverse) {
  TRACE_t* circle = nullptr;
  ERR_PASS(TraceCreateCircle(&centre, radius, xDirection, axis, &circle));
  TRACELISTNODE_t* list = nullptr;
  // Until the append succeeds the circle belongs to no list and is freed directly; afterwards the
  // TraceListPtr frees it together with its node.
  const int32_t appended = TraceListAppendTrace(circle, &list);
  if (appended < 0) {
    RingFree(&circle);
    ERR_RETURN(appended);
  }
  TraceListPtr held(list);
  ERR_PASS(AddCapFromList(tolerance, list, shell, reverse, kCapMergeFactor * tolerance, nullptr, nullptr));
  return 0;
}

// Shared by cone and cylinder: a null halfAngle means a cylinder, which gets a cap at both ends,
// while a cone gets only the one at its origin. The side is added without merging, then the caps
// merge onto it at ten times the tolerance, so 0.01 joins within 0.1.
int32_t CappedRound(double tolerance, const POINT3_t* origin, const POINT3_t* xDirection, const POINT3_t* axis,
                    double radius, double height, const double* halfAngle, SHELL_t** shell) {
  if (shell != nullptr) *shell = nullptr;
  // The comparisons are written negated so that a NaN radius or height is refused too.
  if (origin == nullptr || xDirection == nullptr || axis == nullptr || shell == nullptr ||
      !(radius >= NLIB_LENGTH_ZERO) || !(height >= NLIB_LENGTH_ZERO))
    ERR_RETURN(ERR_BAD_ARGUMENT);
  OwnedShell made;
  ERR_PASS(NewShell(&made));
  NURBSSURFACE_t* side = nullptr;
  if (halfAngle != nullptr) {
    ERR_PASS(NLIBSurfaceCone(made->stack, origin, axis, xDirection, radius, height, *halfAngle, &side));
  } else {
    ERR_PASS(NLIBSurfaceCylinder(made->stack, origin, axis, xDirection, radius, height, &side));
  }
  ERR_PASS(AddNewSurface(made.get(), side, kNoMerge));
  ERR_PASS(AddCircleCap(tolerance, *origin, radius, xDirection, axis, made.get(), true));
  if (halfAngle == nullptr) {
    // The top circle is raised along world Z: the caps lie in XY planes.
    const POINT3_t top{origin->x, origin->y, origin->z + height};
    ERR_PASS(AddCircleCap(tolerance, top, radius, xDirection, axis, made.get(), false));
  }
  *shell = made.release();
  return 0;
}

// Common frame of the one-face shells. The callback receives the new shell's stack and must make
// its surface there, because AddNewSurface frees it from that stack on failure. Callers check
// their arguments and null the output beforehand.
template <class Build>
int32_t SingleSurfaceShell(SHELL_t** shell, Build build) {
  OwnedShell made;
  ERR_PASS(NewShell(&made));
  NURBSSURFACE_t* surface = nullptr;
  ERR_PASS(build(made->stack, &surface));
  ERR_PASS(AddNewSurface(made.get(), surface, kNoMerge));
  *shell = made.release();
  return 0;
}

// The ring stores pointers, so RingGetAt yields the address of a slot and one more dereference
// gives the curve. The result may be null and is tested by the callers.
NURBSCURVE_t* CurveAt(const RING_t* curves, int32_t i) { return *static_cast<NURBSCURVE_t**>(RingGetAt(curves, i)); }

// The curve's stroked polyline, made at the tolerance when it has none.
int32_t EnsurePolyline(double tolerance, NURBSCURVE_t* curve) {
  // An existing polyline is kept as it is, whatever tolerance it was stroked at; the tolerance
  // counts only for a curve that has none.
  if (curve->polyline != nullptr) return 0;
  if (curve->curve == nullptr) ERR_RETURN(ERR_NULL_OBJECT);
  // The closed flag is refreshed from the native curve first, because the stroking call on the
  // next line takes it as input.
  curve->closed = U_iscurc(curve->curve) != 0 ? 1 : 0;
  ERR_PASS(NLIBStrokeCurve(curve->closed, tolerance, curve->curve, &curve->polyline));
  return 0;
}

}  // namespace

int32_t NLIBShellBox(const BOX_t* box, const POINT3_t* margin, SHELL_t** shell) {
  if (shell != nullptr) *shell = nullptr;
  if (box == nullptr || margin == nullptr || shell == nullptr) ERR_RETURN(ERR_BAD_ARGUMENT);
  // Taking min and max accepts a box whose limits are swapped. The margin widens x and y on both
  // sides but z only upwards: with 0 to 10 on each axis and a margin of 1, x and y run from -1 to
  // 11 and z from 0 to 11.
  const double x0 = std::min(box->minX, box->maxX) - margin->x, x1 = std::max(box->minX, box->maxX) + margin->x;
  const double y0 = std::min(box->minY, box->maxY) - margin->y, y1 = std::max(box->minY, box->maxY) + margin->y;
  const double z0 = std::min(box->minZ, box->maxZ), z1 = std::max(box->minZ, box->maxZ) + margin->z;
  // Corners in cyclic order, normal outward by the right-hand rule.
  const POINT3_t faces[6][4] = {
      {{x0, y0, z1}, {x1, y0, z1}, {x1, y1, z1}, {x0, y1, z1}},  // top
      {{x1, y1, z0}, {x1, y0, z0}, {x0, y0, z0}, {x0, y1, z0}},  // bottom
      {{x0, y0, z0}, {x1, y0, z0}, {x1, y0, z1}, {x0, y0, z1}},  // side y0
      {{x0, y1, z1}, {x1, y1, z1}, {x1, y1, z0}, {x0, y1, z0}},  // side y1
      {{x0, y0, z1}, {x0, y1, z1}, {x0, y1, z0}, {x0, y0, z0}},  // side x0
      {{x1, y0, z0}, {x1, y1, z0}, {x1, y1, z1}, {x1, y0, z1}},  // side x1
  };
  OwnedShell made;
  ERR_PASS(NewShell(&made));
  // Neighbouring faces repeat the same corner coordinates exactly, so the small merge distance is
  // enough to join them along their common edges.
  for (const auto& corners : faces) {
    NSURF* patch = nullptr;
    ERR_PASS(NLIBSurfaceFromQuad(corners, &patch, made->stack));
    NURBSSURFACE_t* surface = nullptr;
    const int32_t status = NLIBSurfaceFromNative(patch, &surface);
    // When wrapping fails, the native patch has no record to own it and is killed directly in the
    // stack it was made in.
    if (status < 0) {
      U_kilsur(patch, made->stack);
      ERR_RETURN(status);
    }
    ERR_PASS(AddNewSurface(made.get(), surface, kBoxMergeTolerance));
  }
  *shell = made.release();
  return 0;
}

// Passing the address of the angle is what selects the cone in CappedRound, even for an angle of
// 0.
int32_t NLIBShellConeCapped(double tolerance, const POINT3_t* origin, const POINT3_t* xDirection,
                            const POINT3_t* axis, double radius, double height, double halfAngle, SHELL_t** shell) {
  ERR_PASS(CappedRound(tolerance, origin, xDirection, axis, radius, height, &halfAngle, shell));
  return 0;
}

// The null angle selects the cylinder and with it the second cap.
int32_t NLIBShellCylinderCapped(double tolerance, const POINT3_t* origin, const POINT3_t* xDirection,
                                const POINT3_t* axis, double radius, double height, SHELL_t** shell) {
  ERR_PASS(CappedRound(tolerance, origin, xDirection, axis, radius, height, nullptr, shell));
  return 0;
}

int32_t NLIBShellSphere(const POINT3_t* centre, double radius, SHELL_t** shell) {
  if (shell != nullptr) *shell = nullptr;
  if (centre == nullptr || shell == nullptr || !(radius >= NLIB_LENGTH_ZERO)) ERR_RETURN(ERR_BAD_ARGUMENT);
  // Capturing by reference is fine here because the callback runs before SingleSurfaceShell
  // returns.
  ERR_PASS(SingleSurfaceShell(shell, [&](NLIBSTACK_t* stack, NURBSSURFACE_t** surface) {
    return NLIBSurfaceSphere(stack, centre, radius, surface);
  }));
  return 0;
}

int32_t NLIBShellTorus(const POINT3_t* centre, const POINT3_t* axis, double majorRadius, double minorRadius,
                       SHELL_t** shell) {
  if (shell != nullptr) *shell = nullptr;
  if (centre == nullptr || axis == nullptr || shell == nullptr || !(majorRadius >= NLIB_LENGTH_ZERO) ||
      !(minorRadius >= NLIB_LENGTH_ZERO))
    ERR_RETURN(ERR_BAD_ARGUMENT);
  ERR_PASS(SingleSurfaceShell(shell, [&](NLIBSTACK_t* stack, NURBSSURFACE_t** surface) {
    return NLIBSurfaceTorus(stack, centre, axis, majorRadius, minorRadius, surface);
  }));
  return 0;
}

// The pointer must lead to four points, in cyclic order as for the box faces; neither their number
// nor their planarity is tested here.
int32_t NLIBShellPlanarQuad(const POINT3_t* corners, SHELL_t** shell) {
  if (shell != nullptr) *shell = nullptr;
  if (corners == nullptr || shell == nullptr) ERR_RETURN(ERR_BAD_ARGUMENT);
  ERR_PASS(SingleSurfaceShell(shell, [&](NLIBSTACK_t* stack, NURBSSURFACE_t** surface) {
    NSURF* patch = nullptr;
    ERR_PASS(NLIBSurfaceFromQuad(corners, &patch, stack));
    const int32_t status = NLIBSurfaceFromNative(patch, surface);
    if (status < 0) {
      U_kilsur(patch, stack);
      ERR_RETURN(status);
    }
    return 0;
  }));
  return 0;
}

// Wraps an existing surface in a one-face shell. On success the caller's surface pointer is
// nulled, since the shell now holds the surface. On failure it is nulled only if the shell had
// already taken the surface, so a pointer that is still set tells the caller to free it.
int32_t NLIBShellFromSurface(NLIBSTACK_t* stack, NURBSSURFACE_t** surface, SHELL_t** shell) {
  if (shell != nullptr) *shell = nullptr;
  if (stack == nullptr || surface == nullptr || *surface == nullptr || shell == nullptr)
    ERR_RETURN(ERR_BAD_ARGUMENT);
  SHELL_t* made = nullptr;
  ERR_PASS(ShellCreate(&made));
  made->stack = stack;
  bool handedOver = false;
  const int32_t status = AddNaturalFace(made, *surface, kNoMerge, &handedOver);
  if (status < 0) {
    // The stack stays the caller's; so does the surface unless the shell took it.
    if (!handedOver) {
      (void)ShellFreeKeepStack(&made);
    } else {
      *surface = nullptr;
      (void)ShellFreeKeepStack(&made);
    }
    ERR_RETURN(status);
  }
  *surface = nullptr;
  *shell = made;
  return 0;
}

// Entry 0 of the ring is taken as the outer boundary and the others as islands. Each curve gives
// one side face, and the mapped polylines together give the two caps. Curves running the wrong way
// are reversed in place, so the caller's curves may come back turned.
int32_t NLIBExtrudeCurveGroup(double tolerance, RING_t* curves, const POINT3_t* vector, SHELL_t** shell) {
  if (shell != nullptr) *shell = nullptr;
  if (curves == nullptr || vector == nullptr || shell == nullptr) ERR_RETURN(ERR_BAD_ARGUMENT);
  OwnedShell made;
  ERR_PASS(NewShell(&made));
  MATRIX3_t axes{};
  // The frame's z axis follows the extrusion vector, so orientation is judged in the plane across
  // it whatever way the vector points.
  ERR_PASS(Mat3FromZAxis(vector, &axes));
  FRAME_t frame{};
  frame.xAxis = POINT3_t{axes.m[0], axes.m[1], axes.m[2]};
  frame.yAxis = POINT3_t{axes.m[3], axes.m[4], axes.m[5]};
  frame.zAxis = POINT3_t{axes.m[6], axes.m[7], axes.m[8]};
  TraceListPtr mapped;
  for (int32_t i = 0; i < RingCount(curves); ++i) {
    NURBSCURVE_t* curve = CurveAt(curves, i);
    if (curve == nullptr) ERR_RETURN(ERR_NULL_OBJECT);
    ERR_PASS(EnsurePolyline(tolerance, curve));
    TRACE_t* copy = nullptr;
    // Only a copy is moved into the frame; the curve's own polyline stays in world coordinates.
    ERR_PASS(TraceCopy(curve->polyline, &copy));
    TRACELISTNODE_t* node = nullptr;
    const int32_t wrapped = TraceListNodeCreate(copy, &node);
    if (wrapped < 0) {
      RingFree(&copy);
      ERR_RETURN(wrapped);
    }
    TraceListTransform(0, &frame, node);
    int32_t orientation = 0;
    const int32_t oriented = TraceGetOrientation(node->trace, &orientation);
    if (oriented < 0) {
      TraceListFree(&node);
      ERR_RETURN(oriented);
    }
    // The outer boundary runs counter-clockwise, the islands clockwise, so
    // that every side face's normal points out of the material.
    const bool reverse = i == 0 ? orientation == -1 : orientation == 1;
    int32_t status = 0;
    if (reverse) {
      // Curve and mapped trace are turned together: the side face is built from the one and the
      // caps from the other, and they have to agree.
      status = NLIBCurveReverse(curve);
      if (status == 0) status = TraceListReverse(node);
    }
    // The node joins the list before the reversal status is checked, so that an error return frees
    // it along with the rest.
    TRACELISTNODE_t* head = mapped.release();
    if (head == nullptr) {
      head = node;
    } else {
      (void)BsListConcat(node, &head);  // both lists given
    }
    mapped.reset(head);
    ERR_PASS(status);
    // The ends are read after a possible reversal, because the generatrix starts where the curve
    // now starts. A start of (1, 0, 0) with vector (0, 0, 5) gives the generatrix end (1, 0, 5).
    POINT3_t start{}, end{};
    ERR_PASS(NLIBCurveGetEnds(curve, &start, &end));
    const POINT3_t generatrixEnd{start.x + vector->x, start.y + vector->y, start.z + vector->z};
    NURBSSURFACE_t tabulated{};
    ERR_PASS(NLIBSurfaceIges122(curve, &generatrixEnd, &tabulated));
    NURBSSURFACE_t* side = nullptr;
    // The tabulated surface is made outside the shell's stack, so it is copied into it. The
    // original is then killed with a null stack, before the copy's status can cause a return.
    const int32_t copied = NLIBSurfaceCopy(made->stack, &tabulated, &side);
    U_kilsur(tabulated.surface, nullptr);
    ERR_PASS(copied);
    ERR_PASS(AddNewSurface(made.get(), side, kNoMerge));
  }
  // Caps of every region: the bottom turned over, the top moved by the vector.
  ERR_PASS(AddCapFromList(tolerance, mapped.get(), made.get(), true, tolerance, &frame, nullptr));
  // The list is lent to both cap calls and stays owned by mapped. Here the vector is the shift,
  // applied after the frame has brought the cap back to world axes.
  ERR_PASS(AddCapFromList(tolerance, mapped.get(), made.get(), false, kCapMergeFactor * tolerance, &frame, vector));
  *shell = made.release();
  return 0;
}

// Sorts the curves into nested groups and extrudes each group into a shell of its own.
int32_t NLIBExtrudeCurves(double tolerance, RING_t* curves, const POINT3_t* vector, RING_t** shells) {
  if (shells != nullptr) *shells = nullptr;
  if (curves == nullptr || vector == nullptr || shells == nullptr) ERR_RETURN(ERR_BAD_ARGUMENT);
  std::vector<NURBSCURVE_t*> remaining;
  // Null entries are refused and polylines made for the whole ring first, because the nesting
  // tests below compare polylines of arbitrary pairs.
  for (int32_t i = 0; i < RingCount(curves); ++i) {
    NURBSCURVE_t* curve = CurveAt(curves, i);
    if (curve == nullptr) ERR_RETURN(ERR_NULL_OBJECT);
    ERR_PASS(EnsurePolyline(tolerance, curve));
    remaining.push_back(curve);
  }
  RING_t* made = nullptr;
  ERR_PASS(RingCreate(sizeof(void*), &made));
  int32_t status = 0;
  while (!remaining.empty() && status == 0) {
    // Walk outwards from the first curve left to the curve holding it.
    NURBSCURVE_t* root = remaining.front();
    // One pass is enough because nesting is transitive: a curve passed over for not holding the
    // old root cannot hold a larger one around it. With A inside B inside C, the order A, C, B
    // moves the root from A to C, and B then leaves it there. A failed test counts as not nested.
    for (NURBSCURVE_t* other : remaining) {
      if (other == root) continue;
      TRACE_t* inner = nullptr;
      if (TraceWhichInside3D(root->polyline, other->polyline, &inner) == 0 && inner == root->polyline) root = other;
    }
    // The root goes in first because NLIBExtrudeCurveGroup reads entry 0 as the outer boundary.
    // Curves inside it at whatever depth join the same group.
    std::vector<NURBSCURVE_t*> group{root};
    for (NURBSCURVE_t* other : remaining) {
      if (other == root) continue;
      TRACE_t* inner = nullptr;
      if (TraceWhichInside3D(root->polyline, other->polyline, &inner) == 0 && inner == other->polyline) {
        group.push_back(other);
      }
    }
    // The group holds at least the root, so the remaining list shrinks on every round and the
    // outer loop ends.
    for (NURBSCURVE_t* taken : group) remaining.erase(std::find(remaining.begin(), remaining.end(), taken));
    RING_t* ring = nullptr;
    status = RingCreate(sizeof(void*), &ring);
    for (NURBSCURVE_t* curve : group) {
      if (status == 0) status = RingAppend(ring, &curve);
    }
    SHELL_t* shell = nullptr;
    if (status == 0) status = NLIBExtrudeCurveGroup(tolerance, ring, vector, &shell);
    // Frees only the ring of pointers, on success and failure alike; the curves stay with the
    // caller's ring.
    RingFree(&ring);
    if (status == 0) {
      status = RingAppend(made, &shell);
      // A shell that could not be appended is not in the result ring, so the deletion of that ring
      // below would miss it.
      if (status < 0) ShellFree(&shell);
    }
  }
  // A failing group discards the shells already made as well: the caller gets a complete ring or a
  // null one.
  if (status < 0) {
    ShellListDelete(&made);
    ERR_RETURN(status);
  }
  *shells = made;
  return 0;
}
