/*
 * Moves a shell in place by walking its vertices, edge curves, surfaces and faces, in that order.
 * Mirroring, translating, rotating and scaling build matrices and go through ShellTransformMatrix;
 * the frame functions all end in ShellTransformFrameEx. Both check the four lists before the first
 * write, and neither rolls back when a curve or surface fails later. Neither touches the stamp:
 * the mirror, translate, rotate and scale functions renew it as their last step, while frame
 * transforms and face reversal leave it alone.
 */
#include "shelltransform.h"

#include <cmath>

#include "error.h"
#include "meshorient.h"
#include "meshtransform.h"
#include "topoeditcopy.h"
#include "uid.h"
#include "vec3.h"

namespace {

// Below this a rotation centre's coordinate counts as the origin.
constexpr double kCentreAtOrigin = 1e-14;

// The lists every whole-shell transform walks must exist and hold something,
// so that nothing moves when one of them is missing.
int32_t CheckTransformLists(const SHELL_t* shell) {
  const RING_t* const lists[] = {shell->vertices, shell->edgeCurves, shell->surfaces, shell->faces};
  for (const RING_t* list : lists) {
    if (list == nullptr) ERR_RETURN(ERR_NULL_OBJECT);
  }
  // A separate pass, so a null list is reported ahead of an empty one: with no vertices and a null
  // face list the result is ERR_NULL_OBJECT, not ERR_MISSING_RECORD.
  for (const RING_t* list : lists) {
    if (RingCount(list) == 0) ERR_RETURN(ERR_MISSING_RECORD);
  }
  return 0;
}

// A composite curve moves part by part; a plain one as a whole.
int32_t TransformEdgeCurve(const MATRIX4_t* matrix, NURBSCURVE_t* curve) {
  if (curve == nullptr) ERR_RETURN(ERR_BAD_ARGUMENT);
  // Only a curve without data of its own is treated as a composite. The recursion lets a part be a
  // composite in turn, and a null part is an error.
  if (curve->curve == nullptr && curve->parts != nullptr) {
    int32_t status = 0;
    RingForEachPtr<NURBSCURVE_t>(curve->parts, [&](NURBSCURVE_t* part) {
      // The callback cannot end the walk, so after a failure the remaining visits do nothing and
      // the first error is kept.
      if (status == 0) status = TransformEdgeCurve(matrix, part);
    });
    ERR_PASS(status);
    return 0;
  }
  ERR_PASS(NLIBTransformCurve(matrix, curve));
  return 0;
}

// A matrix transform that renews the stamp only when it went through whole.
int32_t TransformAndStamp(const MATRIX4_t* matrix, SHELL_t* shell) {
  ERR_PASS(ShellTransformMatrix(matrix, shell));
  shell->stamp = UidGetNext();
  return 0;
}

// Leaves the stamp alone, because its callers chain several moves and renew the stamp once after
// the last.
int32_t TranslateBy(double x, double y, double z, SHELL_t* shell) {
  MATRIX4_t move;
  Mat4Translation(x, y, z, &move);
  ERR_PASS(ShellTransformMatrix(&move, shell));
  return 0;
}

// One coordinate beyond the limit is enough: (0, 0, 2e-14) is away from the origin, (1e-14, 0, 0)
// is not, as the comparison is strict.
bool AwayFromOrigin(const POINT3_t& point) {
  return std::fabs(point.x) > kCentreAtOrigin || std::fabs(point.y) > kCentreAtOrigin ||
         std::fabs(point.z) > kCentreAtOrigin;
}

}  // namespace

int32_t ShellTransformMatrix(const MATRIX4_t* matrix, SHELL_t* shell) {
  if (matrix == nullptr || shell == nullptr) ERR_RETURN(ERR_BAD_ARGUMENT);
  ERR_PASS(CheckTransformLists(shell));
  RingForEachPtr<SHELLVERTEX_t>(shell->vertices, [matrix](SHELLVERTEX_t* vertex) {
    if (vertex == nullptr) return;
    POINT3_t position{vertex->x, vertex->y, vertex->z};
    (void)Mat4TransformPoint(matrix, &position);  // always 0
    vertex->x = position.x;
    vertex->y = position.y;
    vertex->z = position.z;
  });
  int32_t status = 0;
  // A null curve entry stops the transform with an error, unlike a null vertex or face, which is
  // skipped. The vertices have already moved by then.
  RingForEachPtr<NURBSCURVE_t>(shell->edgeCurves, [&](NURBSCURVE_t* curve) {
    if (status == 0) status = TransformEdgeCurve(matrix, curve);
  });
  ERR_PASS(status);
  RingForEachPtr<NURBSSURFACE_t>(shell->surfaces, [&](NURBSSURFACE_t* surface) {
    if (status == 0) status = NLIBTransformSurface(matrix, surface);
  });
  ERR_PASS(status);
  RingForEachPtr<SHELLFACE_t>(shell->faces, [matrix](SHELLFACE_t* face) {
    if (face != nullptr) MeshTransformByMatrix(matrix, face->mesh);
  });
  return 0;
}

int32_t ShellTransformFrameEx(int32_t direction, const FRAME_t* frame, SHELL_t* shell, int32_t withMeshes) {
  if (frame == nullptr || shell == nullptr) ERR_RETURN(ERR_BAD_ARGUMENT);
  ERR_PASS(CheckTransformLists(shell));
  // Folds any non-zero direction into SHELL_TO_WORLD, since the same mode is handed to the curve,
  // surface and mesh calls below.
  const int32_t mode = direction != 0 ? SHELL_TO_WORLD : SHELL_TO_LOCAL;
  RingForEachPtr<SHELLVERTEX_t>(shell->vertices, [&](SHELLVERTEX_t* vertex) {
    if (vertex == nullptr) return;
    const POINT3_t position{vertex->x, vertex->y, vertex->z};
    const POINT3_t mapped =
        mode == SHELL_TO_WORLD ? Vec3FramePointToWorld(*frame, position) : Vec3WorldPointToFrame(*frame, position);
    vertex->x = mapped.x;
    vertex->y = mapped.y;
    vertex->z = mapped.z;
  });
  int32_t status = 0;
  // Rational control points are stored weighted: map the positions, not the
  // stored coordinates.
  constexpr int32_t kDivideByWeight = 1;
  RingForEachPtr<NURBSCURVE_t>(shell->edgeCurves, [&](NURBSCURVE_t* curve) {
    if (status == 0) status = NLIBTransformCurveFrame(mode, frame, curve, kDivideByWeight);
  });
  ERR_PASS(status);
  RingForEachPtr<NURBSSURFACE_t>(shell->surfaces, [&](NURBSSURFACE_t* surface) {
    if (status == 0) status = NLIBTransformSurfaceFrame(mode, frame, surface);
  });
  ERR_PASS(status);
  // Without this step the meshes keep their old coordinates while the rest of the shell has moved,
  // so the caller must not combine the two until the meshes have been dealt with.
  if (withMeshes != 0) {
    RingForEachPtr<SHELLFACE_t>(shell->faces, [&](SHELLFACE_t* face) {
      if (face != nullptr) MeshTransform(mode, frame, face->mesh);
    });
  }
  return 0;
}

int32_t ShellTransformFrame(int32_t direction, const FRAME_t* frame, SHELL_t* shell) {
  ERR_PASS(ShellTransformFrameEx(direction, frame, shell, 1));
  return 0;
}

int32_t ShellFrameTransformEx(int32_t direction, SHELL_t* shell, const FRAME_t* frame, int32_t withMeshes) {
  if ((direction != 0 && direction != 1) || frame == nullptr || shell == nullptr) ERR_RETURN(ERR_BAD_ARGUMENT);
  ERR_PASS(ShellTransformFrameEx(direction, frame, shell, withMeshes));
  return 0;
}

int32_t ShellFrameTransform(int32_t direction, SHELL_t* shell, const FRAME_t* frame) {
  ERR_PASS(ShellFrameTransformEx(direction, shell, frame, 1));
  return 0;
}

// Shifts point to the origin, flips one axis there and shifts back. With plane 0 and point z = 5,
// a vertex at z = 7 goes to 2, then -2, then 3.
int32_t ShellMirror(SHELL_t* shell, int32_t plane, const POINT3_t* point) {
  if (shell == nullptr || point == nullptr) ERR_RETURN(ERR_BAD_ARGUMENT);
  ERR_PASS(TranslateBy(-point->x, -point->y, -point->z, shell));
  MATRIX4_t flip;
  Mat4Identity(&flip);
  if (plane == 0) flip.m[10] = -1.0;
  if (plane == 1) flip.m[5] = -1.0;
  if (plane == 2) flip.m[0] = -1.0;
  ERR_PASS(ShellTransformMatrix(&flip, shell));
  ERR_PASS(TranslateBy(point->x, point->y, point->z, shell));
  int32_t status = 0;
  // A reflection reverses the sense in which a triangle's corners run, hence the re-orientation
  // once the meshes are in their final place.
  RingForEachPtr<SHELLFACE_t>(shell->faces, [&](SHELLFACE_t* face) {
    if (status == 0 && face != nullptr && face->mesh != nullptr) status = MeshOrientTriangles(face->mesh);
  });
  ERR_PASS(status);
  shell->stamp = UidGetNext();
  return 0;
}

int32_t ShellTranslate(SHELL_t* shell, const POINT3_t* vector) {
  if (shell == nullptr || vector == nullptr) ERR_RETURN(ERR_BAD_ARGUMENT);
  MATRIX4_t move;
  Mat4Translation(vector->x, vector->y, vector->z, &move);
  ERR_PASS(TransformAndStamp(&move, shell));
  return 0;
}

int32_t ShellRotate(SHELL_t* shell, const POINT3_t* point, const POINT3_t* axis, double angle) {
  if (shell == nullptr || point == nullptr || axis == nullptr || angle == 0.0) ERR_RETURN(ERR_BAD_ARGUMENT);
  // Decided once, so that the shift to the origin and the shift back are either both made or both
  // left out.
  const bool offCentre = AwayFromOrigin(*point);
  if (offCentre) ERR_PASS(TranslateBy(-point->x, -point->y, -point->z, shell));
  const double c = std::cos(angle), s = std::sin(angle), t = 1.0 - c;
  const double x = axis->x, y = axis->y, z = axis->z;
  MATRIX4_t turn;
  // Supplies the entries outside the 3 by 3 rotation block, which the assignments below do not
  // set.
  Mat4Identity(&turn);
  double* m = turn.m;
  // Axis-angle rotation matrix. For axis (0, 0, 1) and a quarter turn c = 0, s = 1 and t = 1,
  // giving m[1] = -1, m[4] = 1 and m[10] = 1. With axis (0, 0, 2) m[10] would be 4, stretching the
  // shell along z.
  m[0] = x * x * t + c;
  m[1] = x * y * t - z * s;
  m[2] = x * z * t + y * s;
  m[4] = x * y * t + z * s;
  m[5] = y * y * t + c;
  m[6] = y * z * t - x * s;
  m[8] = x * z * t - y * s;
  m[9] = y * z * t + x * s;
  m[10] = z * z * t + c;
  ERR_PASS(ShellTransformMatrix(&turn, shell));
  if (offCentre) ERR_PASS(TranslateBy(point->x, point->y, point->z, shell));
  shell->stamp = UidGetNext();
  return 0;
}

int32_t ShellScale(SHELL_t* shell, double factor) {
  if (shell == nullptr || factor <= 0.0) ERR_RETURN(ERR_BAD_ARGUMENT);
  // Returns before the lists are checked, so a factor of 1 succeeds even on a shell without them.
  if (factor == 1.0) return 0;
  MATRIX4_t scale;
  Mat4Scale(factor, factor, factor, &scale);
  ERR_PASS(TransformAndStamp(&scale, shell));
  return 0;
}

int32_t ShellScaleXYZ(SHELL_t* shell, double fx, double fy, double fz) {
  if (shell == nullptr) ERR_RETURN(ERR_BAD_ARGUMENT);
  if (fx <= 0.0) fx = 1.0;
  if (fy <= 0.0) fy = 1.0;
  if (fz <= 0.0) fz = 1.0;
  // Tested after the replacements above: factors (0, 2, -3) become (1, 2, 1) and scale y only,
  // while (0, -1, 1) ends here.
  if (fx == 1.0 && fy == 1.0 && fz == 1.0) return 0;
  MATRIX4_t scale;
  Mat4Scale(fx, fy, fz, &scale);
  ERR_PASS(TransformAndStamp(&scale, shell));
  return 0;
}

// After the first failure the remaining faces are not turned, while those before it stay turned.
int32_t ShellReverseFaces(SHELL_t* shell) {
  if (shell == nullptr) ERR_RETURN(ERR_BAD_ARGUMENT);
  int32_t status = 0;
  RingForEachPtr<SHELLFACE_t>(shell->faces, [&](SHELLFACE_t* face) {
    if (status == 0 && face != nullptr) status = ShellFaceReverse(face);
  });
  ERR_PASS(status);
  return 0;
}

int32_t ShellDuplicate(const SHELL_t* shell, SHELL_t** copy) {
  ERR_PASS(ShellCopy(shell, copy));
  return 0;
}
