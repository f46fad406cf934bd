// The display a machine tool is drawn into: implemented by the host that
// embeds the system and handed to the model with CMachineTool::SetView. The
// model opens transform groups, multiplies the axis matrices of its chains,
// sets colours and asks the view to draw each component's geometry.
//
// Matrices are MATRIX4_t, row vectors with the translation in elements 12,
// 13 and 14: the layout OpenGL takes.
#pragma once

#include <cstdint>

#include "matrix.h"

struct GEOM_t;

class CMachineToolView {
 public:
  virtual ~CMachineToolView() = default;

  // The colour of what is drawn next.
  virtual void SetColor(double red, double green, double blue, double alpha) = 0;
  // The same from red, green, blue and alpha in a row.
  virtual void SetColorRGBA(const double* rgba) = 0;
  // Draws the geometry under the current matrix and colour; the model passes
  // mode 0 and shaded true.
  virtual void DrawGeometry(GEOM_t* geometry, int32_t mode, bool shaded) = 0;
  // Starts a transform group whose current matrix is the one given.
  virtual void PushMatrix(const MATRIX4_t* matrix) = 0;
  // Ends the group started last.
  virtual void PopMatrix() = 0;
  // Multiplies the group's current matrix by the one given, which then
  // applies to the geometry first.
  virtual void MultMatrix(const MATRIX4_t* matrix) = 0;
};
