/*
 * Draws a machine's axis chains and housing, through a CMachineToolView or with immediate-mode
 * OpenGL calls. Both ways multiply an axis's matrix onto the current one before drawing its
 * components, so motions build up along a chain. Groups opened in the view need one PopMatrix
 * each: CMachineModel::DrawInView closes its own, while BeginHolderGroup and ApplyWorkpieceGroup
 * leave theirs open for a later EndGroup. The CMachineTool members add the housing colour or an
 * offset and pass the work to the model. Colour stays set between calls, so a component with
 * useAxisColour takes whatever was set before it.
 */
#include "machinedisplay.h"

#include <GL/gl.h>

#include "display.h"
#include "geom.h"
#include "machinetool.h"
#include "meshdisplay.h"
#include "ring.h"

namespace {

// The axis matrix; the identity for an axis without a type.
MATRIX4_t AxisMatrix(const MACHINEAXIS_t* axis) {
  MATRIX4_t matrix;
  Mat4Identity(&matrix);
  MachineAxisGetMatrix(axis, &matrix);
  return matrix;
}

MATRIX4_t FrameMatrix(const FRAME_t& frame) {
  const MATRIX3_t axes = {{frame.xAxis.x, frame.xAxis.y, frame.xAxis.z, frame.yAxis.x, frame.yAxis.y, frame.yAxis.z,
                           frame.zAxis.x, frame.zAxis.y, frame.zAxis.z}};
  MATRIX4_t matrix;
  Mat4FromMat3AndOffset(&axes, &frame.origin, &matrix);
  return matrix;
}

MATRIX4_t TranslationMatrix(const POINT3_t& offset) {
  const MATRIX3_t identity = {{1, 0, 0, 0, 1, 0, 0, 0, 1}};
  MATRIX4_t matrix;
  Mat4FromMat3AndOffset(&identity, &offset, &matrix);
  return matrix;
}

bool Opaque(const MACHINECOMPONENT_t& component) { return component.alpha >= 1.0; }

// Opens a group at the frame (when given) followed by the machine transform.
void BeginGroup(CMachineToolView* view, const FRAME_t* frame, const MATRIX4_t& machineTransform) {
  // Either branch pushes exactly once, so a single PopMatrix closes the group. With a frame,
  // geometry passes through the machine transform first and through the frame after it.
  if (frame != nullptr) {
    const MATRIX4_t placement = FrameMatrix(*frame);
    view->PushMatrix(&placement);
    view->MultMatrix(&machineTransform);
  } else {
    view->PushMatrix(&machineTransform);
  }
}

void DrawChainInView(const CMachineModel& model, const MachineAxisList& chain) {
  CMachineToolView* view = model.view;
  for (const MachineAxisPtr& axis : chain) {
    // A hidden axis moves nothing either: what it carries is hidden with it.
    if (!axis->shown) continue;
    if (axis->highlighted) {
      const double rgba[4] = {axis->red, axis->green, axis->blue, axis->alpha};
      view->SetColorRGBA(rgba);
    }
    const MATRIX4_t matrix = AxisMatrix(axis.get());
    view->MultMatrix(&matrix);
    model.DrawComponentsInView(axis->components);
  }
}

// The machine record's frame as a matrix and its inverse; false when the
// owner is attached to no record or the frame cannot be inverted.
bool MachineFrameMatrices(const CMachineModel& model, MATRIX4_t* frame, MATRIX4_t* inverse) {
  if (model.owner == nullptr || model.owner->machine == nullptr) return false;
  const MACHINEFRAME_t& machineFrame = model.owner->machine->machineFrame;
  Mat4FromMat3AndOffset(&machineFrame.axes, &machineFrame.origin, frame);
  // A singular frame has no inverse to undo it with, so it is left out whole.
  return Mat4InvertChecked(frame, inverse) == 1;
}

}  // namespace

// ---- Through the view --------------------------------------------------------------

void CMachineModel::DrawInView(const FRAME_t* frame) const {
  if (view == nullptr) return;
  for (const MachineAxisList* chain : {&firstChain, &secondChain}) {
    // A fresh group for the second chain drops the motions of the first, so neither chain moves
    // the other.
    BeginGroup(view, frame, machineTransform);
    DrawChainInView(*this, *chain);
    view->PopMatrix();
  }
  if (!housingShown) return;
  BeginGroup(view, frame, machineTransform);
  DrawComponentsInView(housing);
  view->PopMatrix();
}

void CMachineModel::DrawComponentsInView(const MachineComponentList& components) const {
  if (view == nullptr) return;
  // Transparent components go last so that what lies behind them is drawn.
  for (const bool opaquePass : {true, false}) {
    for (const MachineComponentPtr& component : components) {
      // Only an alpha of 1 or more counts as opaque: 1.0 is drawn in the first pass, 0.4 in the
      // second. The ordering holds within this one list, not across axes.
      if (component->geometry == nullptr || Opaque(*component) != opaquePass) continue;
      if (!component->useAxisColour) {
        const double rgba[4] = {component->red, component->green, component->blue, component->alpha};
        view->SetColorRGBA(rgba);
      }
      view->DrawGeometry(component->geometry, 0, true);
    }
  }
}

void CMachineModel::DrawFirstChainInView() const {
  if (view != nullptr) DrawChainInView(*this, firstChain);
}

void CMachineModel::DrawSecondChainInView() const {
  if (view != nullptr) DrawChainInView(*this, secondChain);
}

// Opens the group in which a tool holder can be drawn where its chain carries it. Hidden axes
// still move it, unlike in DrawChainInView. The group is open even when no chain holds the tool,
// so EndGroup must follow whenever there is a view.
void CMachineModel::BeginHolderGroup(const FRAME_t* frame) const {
  if (view == nullptr) return;
  BeginGroup(view, frame, machineTransform);
  const MachineAxisList* chain = FindHolderChain();
  if (chain == nullptr) return;
  for (const MachineAxisPtr& axis : *chain) {
    const MATRIX4_t matrix = AxisMatrix(axis.get());
    view->MultMatrix(&matrix);
  }
}

// Multiplies into the current group and opens none itself. With machine frame F, chain motion C,
// placement P and machine transform M, the product is F C inverse(F) P M: geometry enters the
// machine frame, is moved by the axes there, and returns. When C is the identity, F cancels out.
void CMachineModel::ApplyWorkpieceTransforms(const FRAME_t* frame) const {
  if (view == nullptr) return;
  MATRIX4_t machineFrame, machineFrameInverse;
  const bool withMachineFrame = MachineFrameMatrices(*this, &machineFrame, &machineFrameInverse);
  if (withMachineFrame) view->MultMatrix(&machineFrame);
  if (const MachineAxisList* chain = FindWorkpieceChain()) {
    for (const MachineAxisPtr& axis : *chain) {
      const MATRIX4_t matrix = AxisMatrix(axis.get());
      view->MultMatrix(&matrix);
    }
  }
  if (withMachineFrame) view->MultMatrix(&machineFrameInverse);
  if (frame != nullptr) {
    const MATRIX4_t placement = FrameMatrix(*frame);
    view->MultMatrix(&placement);
  }
  view->MultMatrix(&machineTransform);
}

void CMachineModel::EndGroup() const {
  if (view != nullptr) view->PopMatrix();
}

void CMachineTool::DrawInView(const FRAME_t* frame) const {
  CMachineToolView* view = GetView();
  if (view == nullptr) return;
  if (housingShown != 0) {
    const double alpha = housingAlpha < MACHINE_DISPLAY_MIN_ALPHA ? 1.0 : housingAlpha;
    view->SetColor(housingRed, housingGreen, housingBlue, alpha);
  }
  model->DrawInView(frame);
}

void CMachineTool::BeginHolderGroup(const FRAME_t* frame) const {
  if (model != nullptr) model->BeginHolderGroup(frame);
}

void CMachineTool::ApplyWorkpieceGroup(const FRAME_t* frame, const POINT3_t* offset) const {
  CMachineToolView* view = GetView();
  if (view == nullptr) return;
  MATRIX4_t identity;
  Mat4Identity(&identity);
  // The identity opens a group without moving anything and leaves EndGroup a single matrix to pop.
  view->PushMatrix(&identity);
  const POINT3_t about = offset != nullptr ? *offset : POINT3_t{0, 0, 0};
  const MATRIX4_t there = TranslationMatrix(about);
  const MATRIX4_t back = TranslationMatrix(MathScale(about, -1.0));
  view->MultMatrix(&there);
  model->ApplyWorkpieceTransforms(frame);
  // The matrix multiplied last acts on the geometry first: with offset (10, 0, 0) a point at x =
  // 10 goes to 0, passes the workpiece transforms and is shifted by 10 again.
  view->MultMatrix(&back);
}

void CMachineTool::EndGroup() const {
  if (model != nullptr) model->EndGroup();
}

// ---- With OpenGL ---------------------------------------------------------------------

void MachineComponentDrawGL(const MACHINECOMPONENT_t* component) {
  if (component->geometry == nullptr) return;
  RingForEachPtr<const MESH_t>(component->geometry->meshes, [component](const MESH_t* mesh) {
    if (!component->useAxisColour) {
      DisplaySetColorRGBA(component->red, component->green, component->blue, component->alpha);
    }
    DisplayBegin(DISPLAY_TRIANGLES);
    MeshForEachTriangle(mesh, DisplayTriangleNormal);
    DisplayEnd();
  });
}

void MachineAxisDrawGL(const MACHINEAXIS_t* axis) {
  if (!axis->shown) return;
  if (axis->highlighted) {
    if (axis->alpha >= MACHINE_DISPLAY_MIN_ALPHA) {
      glColor4d(axis->red, axis->green, axis->blue, axis->alpha);
    } else {
      // glColor3d sets alpha to 1, so an axis with an alpha near zero appears opaque instead of
      // vanishing.
      glColor3d(axis->red, axis->green, axis->blue);
    }
  }
  MachineAxisMultGL(axis);
  for (const MachineComponentPtr& component : axis->components) MachineComponentDrawGL(component.get());
}

void MachineAxisMultGL(const MACHINEAXIS_t* axis) {
  const MATRIX4_t matrix = AxisMatrix(axis);
  // glMultMatrixd reads 16 doubles column by column, with the translation in elements 12 to 14,
  // where MachineAxisScale expects it too.
  glMultMatrixd(matrix.m);
}
