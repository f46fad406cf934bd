// The solid-kernel engine of the cut simulation: its state record, kernel
// start-up and shutdown, thread registration, display controls, the
// materials and styles of a simulation with the colour records of its
// tools, and the small glue (picked primitives, message forwarding).
#pragma once

#include <cstdint>
#include <cstdio>
#include <memory>

#include "box.h"
#include "frame.h"
#include "machineworks.h"
#include "mathutil.h"
#include "toolowner.h"
#include "traceholder.h"
#include "trace.h"

class CKnifeTool;
struct CUTSIM_t;
struct GBUFF_t;
struct GEOM_t;
struct MESH_t;
struct MOP_t;
struct RING_t;
struct SIMSTEPPER_t;
struct STOCK_t;
struct TOOL_t;
struct TURNTOOL_t;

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

// A tool and holder made for the kernel (kept by pointer in a tool cache
// ring of the CUTSIM_t, which owns both primitives).
struct MWTOOLCACHE_t {
  int32_t key;  // id of the tool record; a fresh UidGetNext for the default tool
  LiPrimitive tool;
  LiPrimitive holder;
  TOOL_t* toolRecord;  // the tool it was made for; null for the default tool
};

// A caller's fixture record: the part geometry it carries (null: none).
struct MWFIXTURE_t {
  GEOM_t* geometry;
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

// ---- Sessions and stock ---------------------------------------------------------

// Clears every field and creates the tool colour and both fixture rings. 0;
// -9 null; ring codes.
[[nodiscard]] int32_t MwInterfaceInit(MWSIM_t* mw);
// The milling simulation of the stock for the record's requested sub-type
// (0 a grid session, 1 a solid session): stock solid, default tool and holder
// in a new tool cache ring, styles, session. On success the record holds the
// state and the built sub-type; a type-4 stock's height grid becomes the
// record's grid. 0; -9 null stock or record; -7; -300; codes of the stock
// solid. On failure the record holds no state and no new grid.
[[nodiscard]] int32_t MwInterfaceCreateMill(const FRAME_t* frame, int32_t metric, int32_t manual, int32_t quality,
                                            double resolution, double facetTolerance, GEOM_t* part, STOCK_t* stock,
                                            CUTSIM_t* cutsim);
// The turning simulation: the stock solid spun by a lathe in a solid
// session with a default insert and holder. 0; -9; -7; -300 (also for a
// requested sub-type 0); codes of the stock solid and the dummy tool.
[[nodiscard]] int32_t MwInterfaceCreateLathe(const FRAME_t* frame, int32_t metric, int32_t manual, int32_t quality,
                                             double resolution, GEOM_t* part, STOCK_t* stock, CUTSIM_t* cutsim);
// stockSolid: a triangle solid of the stock's own geometry (triangle mode, a
// stock of another type than 4) or a solid sampled over the stock's new
// height grid, which goes to *grid (the caller's). 0; -9; codes passed on.
[[nodiscard]] int32_t MwInterfaceBuildStockSolid(const FRAME_t* frame, int32_t triangleMode, int32_t manual,
                                                 int32_t quality, double resolution, GEOM_t* part, STOCK_t* stock,
                                                 GBUFF_t** grid, MWSIM_t* mw);
// Slots of MwInterfaceSolidFromGeom and kinds of MwInterfaceTriangleSolid.
enum MwSolidKind : int32_t {
  MW_SOLID_STOCK = 1,
  MW_SOLID_FIXTURE = 2,
  MW_SOLID_DESIGN = 3,
  MW_SOLID_TOOL = 9,  // knife blades and spun parts
};
// A triangle solid of the geometry's merged meshes (taken into the frame when
// given) into the slot: stockSolid, a new fixture or designSolid. 0; -9 no
// geometry, no meshes or no record; -300 the kernel refused the solid.
[[nodiscard]] int32_t MwInterfaceSolidFromGeom(const FRAME_t* frame, int32_t slot, const GEOM_t* geom, MWSIM_t* mw);
// A triangle solid of the mesh's live triangles into *solid (null first).
// 0; -9 null mesh or out; -300 the kernel refused a face or the end.
[[nodiscard]] int32_t MwInterfaceTriangleSolid(const MESH_t* mesh, int32_t kind, LiPrimitive* solid);
// The grid the sampled-solid callbacks read (process-wide; null clears it).
void MwInterfaceSetSampleGrid(const GBUFF_t* grid);
// stockSolid sampled over the grid with the sampling callbacks installed.
// 0; -9 null stock, grid or record; -300.
[[nodiscard]] int32_t MwInterfaceSampledStock(STOCK_t* stock, const GBUFF_t* grid, MWSIM_t* mw);
// Sampling callbacks: rows x samples heights of the sample grid (counts
// beyond the grid's take its nearest edge cell), the buffer, its release.
int32_t MwInterfaceSampleGridRows(LiPrimitive solid, double x0, double x1, int32_t samples, double y0, double y1,
                                  int32_t rows);
int32_t MwInterfaceSampleBuffer(LiPrimitive solid, double** buffer, int32_t* status);
int32_t MwInterfaceSampleFree(LiPrimitive solid);
// The file sampler (no caller installs it): rows of heights read from the
// open file set here, one double at a time.
void MwInterfaceSetSampleFile(FILE* file);
int32_t MwInterfaceSampleRowStart(LiPrimitive solid, double x0, double x1, int32_t count, double first, double step);
// The next row into *row (a LiAllocate buffer the caller releases) and its
// position into *position. 0; 2 a short read (nothing handed over).
int32_t MwInterfaceSampleReadRow(LiPrimitive solid, double** row, double* position);
// stockSolid = the box solid of the stock's box. 0; -9; -2 an empty box; -300.
[[nodiscard]] int32_t MwInterfaceBoxStock(STOCK_t* stock, MWSIM_t* mw);
// The design solid turned from the planar profile trace (x radial, y axial).
// 0; -9; -33 chord tolerance below 1e-6; -4 not planar; -41 no solid; codes
// of the arcs.
[[nodiscard]] int32_t MwInterfaceRotatedSolid(int32_t kind, const TRACE_t* profile, MWSIM_t* mw);
// The outline of the geometry spun about the axis through origin as a trace
// (x radius, y along the axis), into *out (created when null). 0; -9; -1
// the kernel gave no solid or no profile.
[[nodiscard]] int32_t MwInterfaceSpunProfile(const POINT3_t* origin, const POINT3_t* axis, GEOM_t* geom, double value,
                                             TRACE_t** out);
// Appends the vertices of the profile's first loop (x = second coordinate,
// y = first) to *out (created when null). 0; -9; -1 a missing vertex; -7.
[[nodiscard]] int32_t MwInterfaceProfileToTrace(LiProfile profile, TRACE_t** out);
// Closes, repairs and stores the solid in a solid-operations session: 1
// repaired, 0 not (callers ignore it).
int32_t MwInterfaceRepairSolid(LiPrimitive solid);
// Rebuilds the session from extracted copies of stock, design and fixtures:
// a solid session with the five-axis flag, else a grid session; the holder
// is added by the next tool set-up. 0; -9; -300.
[[nodiscard]] int32_t MwInterfaceRebuildSession(int32_t fiveAxis, STOCK_t* stock);
// The same as a solid session at the facet tolerance. 0; -9; -300.
[[nodiscard]] int32_t MwInterfaceConvertToVisicut(MWSIM_t* mw, double facetTolerance);
// Replaces the fixtures by solids of the ring's MWFIXTURE_t records that
// carry a geometry. 0; -9; codes of the solids.
[[nodiscard]] int32_t MwInterfaceSetFixtures(const FRAME_t* frame, const RING_t* fixtures, STOCK_t* stock);
// Takes every fixture out of the session and destroys it. 0; -9.
int32_t MwInterfaceRemoveFixtures(MWSIM_t* mw);
// The fixture primitive whose session primitive it is, or null.
LiPrimitive MwInterfaceFindFixture(LiSessionPrim sessionPrim, const MWSIM_t* mw);
LiSession MwInterfaceGetSession(const MWSIM_t* mw);
// Moves the stock solid by vector; a grid session's stock is rebuilt from
// the stock's own geometry instead (its cuts are lost). 0 also when there is
// nothing to move; codes of the rebuild.
[[nodiscard]] int32_t MwInterfaceTranslate(STOCK_t* stock, const POINT3_t* vector, CUTSIM_t* cutsim);
// Destroys styles, materials (comparison bands too), tool colours, fixtures
// and the stock, puts the session to sleep and frees the record; *mw null.
int32_t MwInterfaceDestroy(MWSIM_t** mw);
// Destroys fixtures, the four primitives, the lathe and the tool colour
// records and frees the record; styles, materials and session stay. *mw null.
int32_t MwInterfaceFree(MWSIM_t** mw);
// Destroys both primitives of every MWTOOLCACHE_t, frees the records and the ring; *ring null.
int32_t MwInterfaceFreeToolCache(RING_t** ring);
// A turning insert or holder of the tool, at its reference point; null on failure.
LiPrimitive MwInterfaceTurningInsert(int32_t referenceType, const TURNTOOL_t* tool, const TRACE_t* profile);
LiPrimitive MwInterfaceTurningHolder(int32_t referenceType, const TURNTOOL_t* tool, const TRACE_t* profile);

// ---- Tools and cuts ---------------------------------------------------------------

// An owning holder of one kernel profile with the function that destroys it
// (LiProfileDestroy), in the manner of CTraceHolder.
class CProfileHolder {
 public:
  using Deleter = LiStatus (*)(LiProfile profile);

  CProfileHolder() = default;  // empty
  // A new profile starting at the point; empty when the kernel gives none.
  explicit CProfileHolder(const double start[2]);
  ~CProfileHolder();
  CProfileHolder(CProfileHolder&& other) noexcept;
  CProfileHolder& operator=(CProfileHolder&& other) noexcept;
  CProfileHolder(const CProfileHolder&) = delete;
  CProfileHolder& operator=(const CProfileHolder&) = delete;

  LiProfile Get() const { return profile_; }
  bool IsEmpty() const { return profile_ == nullptr; }
  // Destroys a held profile; the holder is empty afterwards.
  void Reset();
  // Hands the profile out; the holder is empty afterwards.
  LiProfile Release();

 private:
  Deleter deleter_ = nullptr;
  LiProfile profile_ = nullptr;
};

// The kernel profile of a trace: (|x|, |z|) of its vertices in order, a
// vertex within 1e-14 of the one before adding nothing. Mode 2 (a grid
// session) raises each coordinate to its running maximum, so that the
// profile never turns back. Empty for a trace without vertices.
CProfileHolder MwInterfaceProfileFromTrace(const CTraceHolder& trace, int32_t mode);
// A revolved tool from a tool outline (tooloutline.h), walked from its last
// vertex back to the one at the height cuttingLength: (|x|, z). In a grid
// session (type 2) the radii from the first flute-top vertex on are raised
// to the largest flute-top radius. Null for a null trace or a kernel refusal.
LiPrimitive MwInterfaceToolFromProfile(int32_t sessionType, const TRACE_t* profile, double cuttingLength);
// The owner's holder outline raised by the projection length, as a holder;
// null when the owner is gone or has no holder outline.
LiPrimitive MwInterfaceCreateHolder(const std::weak_ptr<CToolOwner>& owner, double projection, int32_t mode);
// The same under a shank of the diameter reaching shankLength below the
// holder (without one when |shankLength| is at most 1e-6).
LiPrimitive MwInterfaceCreateHolderWithShank(const std::weak_ptr<CToolOwner>& owner, double shankDiameter,
                                             double shankLength, double projection, int32_t mode);
// A cone of the diameter from the base height up by height, widening by the
// taper angle in degrees; null when the radius or height is below 1e-14.
LiPrimitive MwInterfaceCreateConeHolder(double diameter, double base, double height, double taperDegrees);
// The knife's blade as a polygon tool of 14 triangles (moved by minus the
// blade offset in x). A null knife is reported (-9) and gives null.
LiPrimitive MwInterfaceKnifeTool(const CKnifeTool* knife);

// The tolerance of a tool set-up: toolTolerance x 10 / toolValue (clamped to
// 1..10); for a solid session (sub-type not 0) at most a tenth of the tool
// size, in single precision.
double MwInterfaceToolTolerance(int32_t toolValue, double toolTolerance, double toolSize, int32_t subType);
// Makes the tool of the stepper's current operation the kernel's current
// tool: session kind by the requested sub-type (a grid session becomes a
// solid one for sub-types 1 and 2), primitives, a colour record, position,
// axis and tolerance (toolValue clamped to 1..10 scales toolTolerance).
// 0 and nothing without operation, tool, simulation, toolpath or engine
// state; -2 a tolerance or tool size that is not finite; codes of the
// conversion and of MwInterfaceSetupMillTool; -300; -7.
[[nodiscard]] int32_t MwInterfaceSetMillTool(int32_t toolValue, double toolTolerance, SIMSTEPPER_t* stepper);
// The same for a lathe set-up (a session built for sub-type 2 only): the
// insert at the previous position, oriented by its insert code and
// reference type, on the started lathe. The first argument is not used.
[[nodiscard]] int32_t MwInterfaceSetTurningTool(void* ignored, SIMSTEPPER_t* stepper);
// Cuts the stepper's move from the previous to the current tool frame and
// reads the clashes. 0 (also when there is nothing to cut); -300 when the
// kernel refuses the cut (its clashes are not read).
[[nodiscard]] int32_t MwInterfaceCutMill(SIMSTEPPER_t* stepper);
// The turning form (type 408 turns the part by the move over the lead).
// 0; -2 a lead not above 1e-14 on a type-408 move (nothing cut); -300.
[[nodiscard]] int32_t MwInterfaceCutTurning(SIMSTEPPER_t* stepper);
// The tool and holder primitives of a mill, drill or specific tool in the
// session, reused from the record's tool cache or made anew (an outdated
// cache record is retired). 0; -9 a null argument; -300 a tool that cannot
// be made; -7; ring codes.
[[nodiscard]] int32_t MwInterfaceSetupMillTool(CUTSIM_t* cutsim, TOOL_t* tool, MWSIM_t* mw);
// A new insert and holder of a turning tool in a solid session, recorded
// in the tool cache. 0; -9; -300 another session or no insert; -7; ring codes.
[[nodiscard]] int32_t MwInterfaceSetupTurningTool(CUTSIM_t* cutsim, MOP_t* operation, TOOL_t* tool, MWSIM_t* mw);
// Marks the current record and the operation for every clash of the last
// cut: bit 1 of the event for the stock, bit 512 for a fixture (painted in
// the clash material).
void MwInterfaceProcessClashes(SIMSTEPPER_t* stepper, MWSIM_t* mw);

// ---- State files and queries ----------------------------------------------------

// The kernel environment inside an open archive stream, which goes on after
// it. 0; -9; -300 (a refused environment leaves the session as it was).
[[nodiscard]] int32_t MwInterfaceEnvironmentWrite(LiSession session, FILE* stream);
[[nodiscard]] int32_t MwInterfaceEnvironmentRead(LiSession session, FILE* stream);
// The environment kept in memory, and restored from there. 0 (nothing for null).
int32_t MwInterfaceEnvironmentSave(MWSIM_t* mw);
int32_t MwInterfaceEnvironmentRestore(MWSIM_t* mw);
// The stock's simulated state into the named file (fixtures left out of it
// and always put back). 0; -9; -17 a name that cannot be converted or
// opened; -300.
[[nodiscard]] int32_t MwInterfaceSaveSnapshot(const char16_t* fileName, STOCK_t* stock);
// The state of the named file into the session. 0; -9; -8 a name that
// cannot be converted or opened; -300.
[[nodiscard]] int32_t MwInterfaceRestoreSnapshot(const char16_t* fileName, STOCK_t* stock);
// The simulated stock's box. 0; -9; -300.
[[nodiscard]] int32_t MwInterfaceGetBounds(const CUTSIM_t* cutsim, BOX_t* box);
// An ASCII STL of the stock named "TX Simulation Model". 0; -9; -300.
[[nodiscard]] int32_t MwInterfaceExportSTL(double tolerance, CUTSIM_t* cutsim, const char16_t* fileName);
// The section loops of the stock by the plane (point, normal), closed, into
// *loops (null first; null when the plane misses). 0 also without state; -7.
[[nodiscard]] int32_t MwInterfaceSection(const POINT3_t* point, const POINT3_t* normal, CUTSIM_t* cutsim,
                                         TRACELISTNODE_t** loops);
// Colours the stock by its distance from the design part (five bands at
// -t, -t/3, t/3, t). 0; -9; -300; codes of the design solid.
[[nodiscard]] int32_t MwInterfaceCompareMill(const FRAME_t* frame, double tolerance, const GEOM_t* part,
                                             STOCK_t* stock);
[[nodiscard]] int32_t MwInterfaceCompareTurning(void* ignored, double tolerance, const TRACE_t* profile,
                                                STOCK_t* stock);
// The process-wide comparison thresholds (seven doubles).
const double* MwInterfaceComparisonThresholds();
// Takes the design solid out of the session and destroys it.
void MwInterfaceRemoveDesign(CUTSIM_t* cutsim);
// Removes loose pieces: those with an uncut face parallel to direction when
// some piece has none, else all but the biggest. 0; -1 the split failed; -2 no state.
[[nodiscard]] int32_t MwInterfaceRemoveOffcuts(CUTSIM_t* cutsim, const POINT3_t* direction);
// Draws a grid session's stock through a height grid. 0; -9; -300; grid codes.
[[nodiscard]] int32_t MwInterfaceDrawStock(STOCK_t* stock);
// The grid session's stock as a new height grid closed at its border
// (*grid null first; null for a solid session). 0; -9; -7; -300.
[[nodiscard]] int32_t MwInterfaceGridToGBuffer(STOCK_t* stock, GBUFF_t** grid);
