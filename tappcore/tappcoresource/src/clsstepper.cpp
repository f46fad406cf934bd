/*
 * Wraps one toolpath in a one-entry operation ring so that the simulation stepper can walk it.
 * Open builds the record, ring and stepper; stepping then advances until the end or the first
 * error, and Close releases them. A failed step blocks further steps until Rewind clears status.
 */
#include "clsstepper.h"

#include "alloc.h"
#include "error.h"
#include "mop.h"

int32_t ClsStepperOpen(CLS_t* toolpath, CLSSTEPPER_t** clsStepper) {
  if (toolpath == nullptr || clsStepper == nullptr) ERR_RETURN(ERR_BAD_ARGUMENT);
  auto* made = static_cast<CLSSTEPPER_t*>(AllocZeroed(1, sizeof(CLSSTEPPER_t)));
  if (made == nullptr) ERR_RETURN(ERR_OUT_OF_MEMORY);
  made->operation = static_cast<MOP_t*>(AllocZeroed(1, sizeof(MOP_t)));
  int32_t code = made->operation == nullptr ? ERR_OUT_OF_MEMORY : 0;
  if (code == 0) {
    made->operation->toolpath = toolpath;
    code = RingCreate(sizeof(MOP_t*), &made->ring);
  }
  if (code == 0) code = RingAppend(made->ring, &made->operation);
  if (code == 0) code = SimStepperOpen(made->ring, nullptr, nullptr, 1, &made->stepper);
  // The zeroed allocation leaves members not yet built null, so Close can unwind a half-built
  // stepper. The caller's pointer is set only on success.
  if (code < 0) {
    (void)ClsStepperClose(&made);
    ERR_RETURN(code);
  }
  *clsStepper = made;
  return 0;
}

int32_t ClsStepperStep(CLSSTEPPER_t* clsStepper) {
  if (clsStepper == nullptr || clsStepper->status < 0) return 0;
  int32_t finished = 0;
  const int32_t code = SimStepperNext(clsStepper->stepper, &finished);
  if (code < 0) {
    // The stepper stays on the failing record: stepping on would repeat it.
    ErrorReport(code, __FILE__, __LINE__);
    clsStepper->status = code;
    return 0;
  }
  return finished != 0 ? 0 : 1;
}

int32_t ClsStepperNextPoint(CLSSTEPPER_t* clsStepper, POINT3_t* point, int32_t* flag) {
  if (clsStepper == nullptr) return 0;
  const int32_t more = ClsStepperStep(clsStepper);
  // The point is read after the step and whatever its result, so a 0 return still fills it with
  // the current tool position.
  if (point != nullptr) *point = clsStepper->stepper->currentFrame.origin;
  if (flag != nullptr) *flag = 0;
  return more;
}

int32_t ClsStepperRewind(CLSSTEPPER_t* clsStepper) {
  if (clsStepper != nullptr) {
    (void)SimStepperReset(clsStepper->stepper);
    clsStepper->status = 0;
  }
  return 0;
}

int32_t ClsStepperClose(CLSSTEPPER_t** clsStepper) {
  if (clsStepper == nullptr || *clsStepper == nullptr) return 0;
  // Teardown runs in reverse order of building: the stepper was opened over the ring, so it goes
  // first.
  CLSSTEPPER_t* s = *clsStepper;
  (void)SimStepperFree(&s->stepper);
  RingFree(&s->ring);
  AllocFree(s->operation);  // a bare record: its toolpath is the caller's
  AllocFree(s);
  *clsStepper = nullptr;
  return 0;
}
