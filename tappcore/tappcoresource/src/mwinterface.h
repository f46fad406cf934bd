// The solid-kernel engine of the cut simulation: its state record, kernel
// start-up and shutdown, thread registration, display controls, the
// materials and styles of a simulation with the colour records of its
// tools, and the small glue (picked primitives, message forwarding).
#pragma once

#include <cstdint>

#include "machineworks.h"

struct CUTSIM_t;
struct MOP_t;
struct RING_t;
struct SIMSTEPPER_t;

// The engine's state of one simulation (allocated zeroed, owned by the CUTSIM_t).
struct MWSIM_t {
  int32_t environmentSaved;  // 1 while an environment saved in memory is held
  LiPrimitive stockSolid;
  LiPrimitive toolSolid;    // owned by a tool cache record
  LiPrimitive designSolid;
  LiPrimitive holderSolid;  // owned by a tool cache record
  RING_t* fixtureSolids;    // LiPrimitive pointers
  LiSessionPrim stockPrim;
  LiSessionPrim toolPrim;
  LiSessionPrim designPrim;
  LiSessionPrim holderPrim;
  RING_t* fixturePrims;  // LiSessionPrim pointers
  LiMaterial materials[5];  // 0 stock, 1 tool, 2 holder, 3 fixture, 4 clash
  RING_t* toolColours;      // MWTOOLCOLOUR_t pointers
  LiMaterial comparisonMaterials[5];
  LiLathe lathe;
  LiSession session;
  LiEnvironment savedEnvironment;
  LiLineStyle edgeLineStyle;
  LiSolidStyle solidStyle;
};

// The colour of one tool set-up.
struct MWTOOLCOLOUR_t {
  MOP_t* operation;  // not owned
  double red, green, blue;
  LiMaterial material;          // owned
  LiSessionPrim sessionPrim;    // the tool's, not owned
};

// The event record the kernel hands to MwKernelOnEvent: the two primitives of a pick.
struct MWKERNELEVENT_t {
  int32_t code;
  LiSessionPrim first;
  LiSessionPrim second;
};

// Start-up: initialise, debug controls from "LI_DEBUG" and "LI_FREE_LIST",
// the memory module, the message file under "LI_DIR", the driver, then the
// modules in their order, and the journal of "LI_JOURNAL". 0 or the first
// non-zero kernel status. A message path longer than the platform allows
// opens nothing and is reported.
[[nodiscard]] int32_t MwKernelStartup(void* arguments);
// Terminates and closes the message file and the journal; the kernel's status.
int32_t MwKernelTerminate(void* arguments);
// Start-up with the program's controls (and the extra controls when
// extraControls is non-zero). 0; -300 when the start-up fails.
[[nodiscard]] int32_t MwInterfaceStartKernel(void* arguments, int32_t extraControls);
// True when the kernel registered or unregistered the calling thread.
bool MwInterfaceThreadRegister();
bool MwInterfaceThreadUnregister();

// Display type 1, 2, 3 kept, anything else 0: control 0x5A000A and the session's property.
void MwInterfaceSetControl(int32_t displayType, CUTSIM_t* cutsim);
// The five materials, the five comparison materials, the edge line style and
// the solid style of the simulation. 0 (also for null).
int32_t MwInterfaceCreateStyles(MWSIM_t* mw);
// Line style of the solid style's property: colour, on flag, pattern, width. 0; -1.
[[nodiscard]] int32_t MwInterfaceSetEdgeStyle(LiSolidStyle style, int32_t property, const double colour[3], int32_t on,
                                              int32_t pattern, int32_t width);
// Colours (three doubles each, null when not given) and the optional material
// block of the stock, fixtures, clashes, tool colour records, stock style,
// tool and holder, in that order. 0; -9 no simulation; -2 neither a block nor
// both stock and tool colours (nothing changed); -1 a style failure.
[[nodiscard]] int32_t MwInterfaceSetColours(CUTSIM_t* cutsim, int32_t style, const double* holder, const double* stock,
                                            const double* tool, const double* fixture, const double* clash,
                                            const LiValue* block);
[[nodiscard]] int32_t MwInterfaceSetSimColours(void* ignored, int32_t style, const double* stock, const double* tool,
                                               const double* holder, const double* fixture, CUTSIM_t* cutsim);
[[nodiscard]] int32_t MwInterfaceSetSimMaterials(const LiValue* block, int32_t style, const double* holder,
                                                 const double* fixture, CUTSIM_t* cutsim);
// Edges of the stock's solid style. 0; -1.
[[nodiscard]] int32_t MwInterfaceSetSolidEdges(MWSIM_t* mw, int32_t firstOn, int32_t secondOn, const double first[3],
                                               const double second[3], double edgeValue);
// Visual property 15 of the stock solid = 100 - trunc(level x 6.25).
void MwInterfaceSetTransparency(int32_t level, MWSIM_t* mw);
void MwInterfaceSetComparisonColour(int32_t band, double red, double green, double blue, CUTSIM_t* cutsim);
// Destroys each non-null handle of five and clears it. 0.
int32_t MwInterfaceDestroyMaterials(LiMaterial materials[5]);
// Destroys and deletes every record of the ring, frees it, clears the pointer. 0.
int32_t MwInterfaceFreeToolColours(RING_t** ring);

void MwToolColourInit(MWTOOLCOLOUR_t* record, int32_t kind, int32_t value);
void MwToolColourFree(MWTOOLCOLOUR_t* record);
// Sets the record's colour on its material (property 6 = null) and gives the material.
LiMaterial MwToolColourApply(MWTOOLCOLOUR_t* record);
// Sets the material's property 6 from the block and gives the material.
LiMaterial MwToolColourApplyBlock(MWTOOLCOLOUR_t* record, const LiValue* block);
void MwToolColourSetRgb(MWTOOLCOLOUR_t* record, float red, float green, float blue);
void MwToolColourSetMop(MWTOOLCOLOUR_t* record, MOP_t* operation);
void MwToolColourSetPrim(MWTOOLCOLOUR_t* record, LiSessionPrim prim);
LiSessionPrim MwToolColourGetPrim(const MWTOOLCOLOUR_t* record);
// The operation's type code; 0 without operation.
int32_t MwToolColourMopType(const MWTOOLCOLOUR_t* record);
// red | green << 8 | blue << 16 of the operation's simulation colour, or of its tool's colour; 0 when missing.
uint32_t MwToolColourFromMopMetadata(const MWTOOLCOLOUR_t* record);
uint32_t MwToolColourFromTool(const MWTOOLCOLOUR_t* record);

// The glue integer.
int32_t MwKernelGetValue();
void MwKernelSetValue(int32_t value);
// Event code 451 remembers the two picked primitives of the event record.
int32_t MwKernelOnEvent(void* context, int32_t code, int32_t a, int32_t b, const MWKERNELEVENT_t* event);
int32_t MwKernelPickedFlag();
// 1 when a is a remembered primitive, else 2 when b is, else 0.
int32_t MwKernelPickedPrimSide(LiSessionPrim a, LiSessionPrim b);
int32_t MwKernelResetPicked();
// Keeps a copy of the text and hands the text to the installed message
// function; 0 when none is installed.
using MwMessageFunction = int32_t (*)(const char* text);
void MwKernelSetMessageFunction(MwMessageFunction function);
int32_t MwKernelForwardMessage(const char* text);
// The kept copy of the last forwarded message (null before any).
const char* MwKernelLastMessage();

// True when the stepper's current operation has type code 291 or 65.
bool SimStepperMopTypeIs291Or65(const SIMSTEPPER_t* stepper);
