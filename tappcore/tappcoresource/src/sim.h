// The simulation stepper: walks the toolpath records of a ring of operations
// and turns them into tool positions, one a call, each with the previous and
// the current tool frame. Arcs are cut into points, cycles expanded into
// their motion, and in fixed-step mode long moves are cut into pieces of one
// length. The engines of the cut simulation cut the move from the previous
// to the current frame.
//
// Step records are GOTO, GOTO with axis and GOTO5AX positions (without the
// skip bit 2 in their flags: such positions are passed over everywhere),
// CIRCLE and CYCLE records. The motion kind of a record is 5 when a TRANSFER
// marker stands right before it, else 1.
//
// Ownership: the stepper owns its work toolpath and its arc points; the
// operations, the simulation record and the linked record stay the caller's.
#pragma once

#include <cstdint>

#include "array.h"
#include "cls.h"
#include "frame.h"
#include "ring.h"

struct CUTSIM_t;
struct MOP_t;
struct STOCK_t;

struct SIMSTEPPER_t {
  int32_t stamp;               // change stamp of the attached record
  RING_t* operations;          // MOP_t pointers, not owned
  RINGNODE_t* currentNode;     // node of operations
  CUTSIM_t* cutsim;            // attached simulation, not owned
  CUTSIM_t* linked;            // second record with its own stamp and link, not owned
  CLS_t* toolpath;             // toolpath of the current operation, not owned
  CLSToolOp_t* record;         // step record being stepped
  int32_t motionRecordCount;   // ClsCountMotionRecords of the toolpath when entered
  CLS_t* work;                 // positions of the current step record, owned
  CLSToolOp_t* workPosition;   // the work position reached
  FRAME_t previousFrame;
  FRAME_t currentFrame;
  ARRAY_t* arcPoints;          // POINT3_t, owned
  int32_t subdivisions;        // at least 1
  int32_t stepRecordCount;     // step records entered in the toolpath
  int32_t active;              // 1 from the first position until the end
  int32_t motionKind;          // 1, or 5 after a TRANSFER marker
  double travelled;            // length advanced since the last full step
  double stepLength;
  int32_t fixedStep;           // 1: positions every step length of path
  int32_t suppressTurningHolder;
};

// A zeroed stepper with its arc points and work toolpath. 0; -2 null
// address; -7 (*stepper untouched).
[[nodiscard]] int32_t SimStepperCreate(SIMSTEPPER_t** stepper);
// Creates the stepper (when *stepper is null) or resets it, puts it on the
// first operation, touches and attaches the stock's simulation and attaches
// the linked record. A missing simulation or linked record is reported (-9)
// but does not fail. Subdivisions max(given, 1); counts, travelled and step
// length 0. 0; -2 null address; -7.
[[nodiscard]] int32_t SimStepperOpen(RING_t* operations, STOCK_t* stock, CUTSIM_t* linked,
                                     int32_t subdivisions, SIMSTEPPER_t** stepper);
// Take the record's stamp and link the record and the stepper both ways.
// 0; -9 when either is null.
[[nodiscard]] int32_t SimStepperAttachCutSim(SIMSTEPPER_t* stepper, CUTSIM_t* cutsim);
[[nodiscard]] int32_t SimStepperAttachLinked(SIMSTEPPER_t* stepper, CUTSIM_t* record);
// Inactive, identity frames, work toolpath and arc points cleared. 0 (also null).
int32_t SimStepperReset(SIMSTEPPER_t* stepper);
// Fixed-step mode with the length. A length not above 1e-14 (or not a
// number) steps as record mode.
void SimStepperSetStep(SIMSTEPPER_t* stepper, double length);
void SimStepperClearStep(SIMSTEPPER_t* stepper);
// The next tool position; *finished 1 when there is none. 0; -2 null
// argument; errors of the appenders and the arc points (the stepper stays
// on the failing record).
[[nodiscard]] int32_t SimStepperNext(SIMSTEPPER_t* stepper, int32_t* finished);
// Moves to the next operation: 0 when that is the first again (or null), else 1.
int32_t SimStepperNextMop(SIMSTEPPER_t* stepper);
// Moves the current record onto the next ZLEVEL marker when one comes before
// the next step record and no work position waits. *found 1 then. 0; -2.
[[nodiscard]] int32_t SimStepperSkipToZLevel(SIMSTEPPER_t* stepper, int32_t* found);
// 1 when operation is given and is not the current one, else whether the
// simulation's grid is newer than its stamp.
int32_t SimStepperIsStale(const MOP_t* operation, const CUTSIM_t* cutsim, const SIMSTEPPER_t* stepper);
// The event of the current record (record mode: else of the next step
// record). false when an event was found, as ClsRecordGetEvent.
bool SimStepperCurrentEvent(const SIMSTEPPER_t* stepper, int32_t* event);
// Frees the stepper and clears the links that point at it. 0 (also null).
int32_t SimStepperFree(SIMSTEPPER_t** stepper);

// The tool frame of a position record of the stepper's current operation
// (origin 0 and unit axes for other records). shift: apply the corner
// offset of a class-1 operation whose tool point is the corner centre.
void SimStepperRecordFrame(const SIMSTEPPER_t* stepper, const CLS_t* toolpath, const CLSToolOp_t* record, bool shift,
                           FRAME_t* frame);

// Search helpers; positions with the skip bit are passed over. kind gets
// the motion kind (may be null). Null when none.
bool SimStepperIsStepRecord(const CLSToolOp_t* record);
CLSToolOp_t* SimStepperFirstStepRecord(const CLS_t* toolpath, int32_t* kind);
CLSToolOp_t* SimStepperFirstPosition(const CLS_t* toolpath, int32_t* kind);
CLSToolOp_t* SimStepperNextPosition(const CLS_t* toolpath, const CLSToolOp_t* record, int32_t* kind);
CLSToolOp_t* SimStepperNextStepRecord(const CLS_t* toolpath, const CLSToolOp_t* record, int32_t* kind);
CLSToolOp_t* SimStepperFindRotate(const CLS_t* toolpath);
// The operation search of a start from the current node: sets node,
// toolpath, motion kind and motion record count. 1 when found, else 0.
int32_t SimStepperFindStart(SIMSTEPPER_t* stepper, CLSToolOp_t** record, int32_t* kind);
