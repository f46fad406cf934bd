// A machine tool on screen. Through a view (machinetoolview.h): the drawing
// members of CMachineModel and CMachineTool, defined in this module. With
// OpenGL in immediate mode: a component draws its meshes as triangles, an
// axis multiplies the current OpenGL matrix by its own. The OpenGL functions
// need a current context on the calling thread.
#pragma once

#include "machinemodel.h"
#include "machinetoolview.h"

// A component's alpha below this is drawn without alpha (OpenGL colour of
// three values); a tool's housing alpha below it is sent as 1.
inline constexpr double MACHINE_DISPLAY_MIN_ALPHA = 1e-6;

// Every mesh of the component's geometry as triangles, in the component's
// colour unless useAxisColour is set. Nothing without geometry.
void MachineComponentDrawGL(const MACHINECOMPONENT_t* component);
// When the axis is shown: its colour when highlighted, the axis matrix
// multiplied into the current OpenGL matrix (which is neither saved nor
// restored), then every component.
void MachineAxisDrawGL(const MACHINEAXIS_t* axis);
// The axis matrix multiplied into the current OpenGL matrix.
void MachineAxisMultGL(const MACHINEAXIS_t* axis);
