// The toolpath stepper: the simulation stepper over one toolpath, without
// an operation or a stock, as a source of tool points.
//
// Ownership: the stepper owns its temporary operation record and ring; the
// toolpath stays the caller's and is not touched.
#pragma once

#include <cstdint>

#include "cls.h"
#include "sim.h"

struct CLSSTEPPER_t {
  MOP_t* operation;  // zeroed record whose toolpath is the caller's, owned
  RING_t* ring;      // one MOP_t pointer, owned
  SIMSTEPPER_t* stepper;
  int32_t status;  // the first error of a step (0 none): a step that fails ends the walk
};

// Opens a stepper over the toolpath (1 subdivision). 0; -2 null toolpath or
// address; -7 (*clsStepper untouched).
[[nodiscard]] int32_t ClsStepperOpen(CLS_t* toolpath, CLSSTEPPER_t** clsStepper);
// One step: 1, or 0 at the end, on an error (the code reported and kept in
// status; later steps then give 0 at once) and for null.
int32_t ClsStepperStep(CLSSTEPPER_t* clsStepper);
// One step and the tool point: 1, or 0 at the end (the point repeats the
// last position), on an error (as ClsStepperStep) and for null. flag 0.
int32_t ClsStepperNextPoint(CLSSTEPPER_t* clsStepper, POINT3_t* point, int32_t* flag);
// Back to before the first position; status cleared. 0.
int32_t ClsStepperRewind(CLSSTEPPER_t* clsStepper);
// Frees everything but the toolpath; *clsStepper null. 0 (also null).
int32_t ClsStepperClose(CLSSTEPPER_t** clsStepper);
