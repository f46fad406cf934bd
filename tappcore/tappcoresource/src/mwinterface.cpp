/*
 * Drives the machining simulation kernel behind the Li calls: starts it, builds sessions of stock,
 * tool, holder and fixtures, plays tool motions as cuts and reads boxes, sections and height grids
 * back. The handles of one simulation live in an MWSIM_t reached through CUTSIM_t::machineWorks;
 * set-up calls fill it, cut calls move its toolPrim, and clash handling marks the toolpath
 * afterwards. Start the kernel before creating a session, and set a tool up before cutting. A
 * solid and its session primitive are separate handles, and a rebuilt session needs new
 * primitives. Sampling, picking and comparison thresholds are process-wide state.
 */
#include "mwinterface.h"

#include <algorithm>
#include <array>
#include <climits>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <initializer_list>
#include <limits>
#include <memory>
#include <new>
#include <string>
#include <string_view>
#include <vector>

#include "alloc.h"
#include "clsstats.h"
#include "cutsim.h"
#include "customtool.h"
#include "cvarc.h"
#include "dtool.h"
#include "error.h"
#include "gbuff.h"
#include "gbufftri.h"
#include "geom.h"
#include "geombuild.h"
#include "knifetool.h"
#include "mesh.h"
#include "meshtransform.h"
#include "mop.h"
#include "mopparams.h"
#include "mopsimmetadata.h"
#include "mtool.h"
#include "ring.h"
#include "sawtool.h"
#include "sim.h"
#include "stock.h"
#include "textconv.h"
#include "tool.h"
#include "traceholder.h"
#include "tracemeasure.h"
#include "tracepolyline.h"
#include "traceseg.h"
#include "tri.h"
#include "ttool.h"
#include "ttoolgeometry.h"
#include "uid.h"

namespace {

// Process-wide glue state.
LiFile messageFile = nullptr;
LiFile journalFile = nullptr;
int32_t glueValue = 0;
int32_t pickedFlag = 0;
LiSessionPrim pickedFirst = nullptr;
LiSessionPrim pickedSecond = nullptr;
// Copy of the last forwarded message, grown with LiReallocate and kept between messages; null
// until the first one arrives.
char* messageBuffer = nullptr;
MwMessageFunction messageFunction = nullptr;

constexpr int32_t kKernelFailed = -300;
constexpr int32_t kPickEvent = 451;
// Kernel statuses that carry this bit report a failure.
constexpr int32_t kFailureBit = 2;

// Value-initialising first leaves the members this type does not use at zero. Booleans, enums,
// flags and integers share the integer member, so the type tag alone tells the kernel how to read
// it.
LiValue Tagged(int32_t type, int32_t value) {
  LiValue v{};
  v.type = type;
  v.integer = value;
  return v;
}
LiValue Handle(void* handle) {
  LiValue v{};
  v.type = LI_TYPE_HANDLE;
  v.handle = handle;
  return v;
}
LiValue Real(double value) {
  LiValue v{};
  v.type = LI_TYPE_DOUBLE;
  v.real = value;
  return v;
}
LiValue Colour(const double rgb[3]) {
  LiValue v{};
  v.type = LI_TYPE_COLOUR;
  v.colour[0] = rgb[0];
  v.colour[1] = rgb[1];
  v.colour[2] = rgb[2];
  return v;
}

// Tests one bit and not for non-zero: status 1 (binary 01) passes, while 2 and 3 count as
// failures. Calls that are compared with 0 directly are held to a stricter rule, so do not swap
// one test for the other.
bool Failed(int32_t status) { return (status & kFailureBit) != 0; }

// A leading decimal integer; text without one gives 0.
int32_t LeadingInteger(const char* text) {
  char* end = nullptr;
  // strtol stops at the first character that is not part of the number, so "12abc" gives 12. Its
  // long can be wider than 32 bits, hence the clamp before narrowing: 3000000000 becomes
  // 2147483647 and does not wrap to a negative value.
  const long value = std::strtol(text, &end, 10);
  if (end == text) return 0;
  return static_cast<int32_t>(std::clamp<long>(value, INT32_MIN, INT32_MAX));
}

// The kernel's status is dropped, so a refused control does not stop the caller.
void SetControl(int32_t id, const LiValue& value) { (void)LiControlSet(id, &value); }

MWSIM_t* StateOf(CUTSIM_t* cutsim) { return cutsim == nullptr ? nullptr : cutsim->machineWorks; }

// The solid style of the stock's session primitive (visual property 11), or a new one.
LiSolidStyle StockStyle(const MWSIM_t* mw) {
  // The property may hold another type or a null handle. The style returned then is new and not
  // yet attached to the stock, so a caller has to store it as visual property 11 for its changes
  // to show.
  LiValue value{};
  if (LiPrimitiveGetVisualProperty(mw->stockPrim, 11, &value) == 0 && value.type == LI_TYPE_HANDLE &&
      value.handle != nullptr)
    return static_cast<LiSolidStyle>(value.handle);
  return LiSolidStyleCreate();
}

// Creates on first use and keeps the handle in the slot, so repeated colour changes work on one
// material and do not make another each time.
LiMaterial EnsureMaterial(LiMaterial* slot) {
  if (*slot == nullptr) *slot = LiMaterialCreate(1, 0);
  return *slot;
}

}  // namespace

// Brings the kernel up in three rounds of installing modules and calling LiSystemStart. A failed
// initialise or a failure of the first two starts returns at once; the status of the third is
// returned after the journal has been tried. The result is the kernel's own status, 0 for success,
// and nothing is torn down here on failure.
int32_t MwKernelStartup(void* arguments) {
  int32_t status = LiSystemInitialise(arguments);
  if (status != 0) return status;
  // Both environment settings go in between initialise and the first start. A variable that is set
  // but holds no number gives 0, while an unset one leaves the control untouched.
  if (const char* debug = std::getenv("LI_DEBUG")) SetControl(0x10004, Tagged(LI_TYPE_INTEGER, LeadingInteger(debug)));
  if (const char* freeList = std::getenv("LI_FREE_LIST"))
    SetControl(0x10009, Tagged(LI_TYPE_INTEGER, LeadingInteger(freeList)));
  status = LiSystemStart();
  if (status != 0) return status;
  (void)LiInstallModule(LiEntryMemory);
  messageFile = nullptr;
  if (const char* dir = std::getenv("LI_DIR")) {
    // Built whole whatever its length; one the platform cannot open is reported and skipped.
    const std::string path = std::string(dir) + "/messages/english/diagnos";
    // PATH_MAX counts the terminating zero, so a path of exactly that many characters is already
    // too long. Start-up goes on without a message file in that case.
    if (path.size() >= PATH_MAX) {
      ErrorReport(-8, __FILE__, __LINE__);
    } else {
      messageFile = LiFileOpen(path.c_str(), 1);
      if (messageFile != nullptr) SetControl(0x10001, Handle(messageFile));
    }
  }
  (void)LiInstallModule(LiEntryDriver);
  status = LiSystemStart();
  if (status != 0) return status;
  SetControl(0x1A0011, Tagged(LI_TYPE_FLAGS, 0));
  const LiModuleEntry modules[] = {
      LiEntryView,          LiEntryGeometry,           LiEntryTransforms,       LiEntryShader,
      LiEntryDriverBmp,     LiEntryDriverPng,          LiEntryDriverTga,        LiEntryDriverTif,
      LiEntryDriverJPG,     LiEntryMachineWorks,       LiEntryRender,           LiEntryRenderOpenGL,
      LiEntryMachineWorksBRep, LiEntryMWProfileOperations, LiEntryMachineWorksClash, LiEntryMachineWorksGouge,
      LiEntryMWPickingOperations, LiEntryVisicut,      LiEntryVisicut5Axis,     LiEntryVisicutWireEDM,
      LiEntryVisicutTurning, LiEntrySamplecutBase,     LiEntryRapidcut,         LiEntryRapidcut5Axis,
      LiEntrySolidOperations, LiEntryMWSolidClosing,   LiEntryMWUtilities,      LiEntryMWApplicationLibrary};
  // The install statuses are dropped: a refused module does not stop the loop, and the caller sees
  // just the status of the start that follows.
  for (LiModuleEntry module : modules) (void)LiInstallModule(module);
  status = LiSystemStart();
  if (const char* journal = std::getenv("LI_JOURNAL")) {
    const LiFile file = LiFileOpen(journal, 2);
    if (file != nullptr) {
      // Kept only when the file could be opened, because termination takes a non-null handle as
      // the sign that journalling has to be switched off and the file closed.
      journalFile = file;
      SetControl(0x10005, Handle(file));
      SetControl(0x10006, Tagged(LI_TYPE_FLAGS, 1));
    }
  }
  return status;
}

// Returns the status of LiSystemTerminate whatever happens to the two files. Each handle is nulled
// after closing, so a second call does not close it again.
int32_t MwKernelTerminate(void* arguments) {
  const int32_t status = LiSystemTerminate(arguments);
  if (messageFile != nullptr) {
    (void)LiFileClose(messageFile);
    messageFile = nullptr;
  }
  if (journalFile != nullptr) {
    SetControl(0x10006, Tagged(LI_TYPE_FLAGS, 0));
    (void)LiFileClose(journalFile);
    journalFile = nullptr;
  }
  return status;
}

// Flattens a non-zero start-up status to -300, so the kernel's own code does not reach the caller.
// The controls are set once the kernel has started; a non-zero extraControls adds two more.
int32_t MwInterfaceStartKernel(void* arguments, int32_t extraControls) {
  if (MwKernelStartup(arguments) != 0) ERR_RETURN(kKernelFailed);
  SetControl(0x970002, Tagged(LI_TYPE_ENUM, 1));
  SetControl(0x590007, Tagged(LI_TYPE_BOOLEAN, 1));
  SetControl(0x59000F, Tagged(LI_TYPE_INTEGER, 2));
  SetControl(0x56000B, Tagged(LI_TYPE_FLAGS, 31));
  if (extraControls != 0) {
    SetControl(0x980001, Tagged(LI_TYPE_ENUM, 1));
    SetControl(0x980002, Tagged(LI_TYPE_BOOLEAN, 0));
  }
  return 0;
}

bool MwInterfaceThreadRegister() { return LiThreadRegister() == 0; }
bool MwInterfaceThreadUnregister() { return LiThreadUnregister() == 0; }

void MwInterfaceSetControl(int32_t displayType, CUTSIM_t* cutsim) {
  // Types 1 to 3 pass through unchanged; 0, negative and larger values all become 0.
  const int32_t mapped = displayType >= 1 && displayType <= 3 ? displayType : 0;
  const LiValue value = Tagged(LI_TYPE_ENUM, mapped);
  // The process-wide control and the running session get the same value. Without a simulation or a
  // session the control alone changes.
  SetControl(0x5A000A, value);
  const MWSIM_t* mw = StateOf(cutsim);
  if (mw != nullptr && mw->session != nullptr) (void)LiSessionSetProperty(mw->session, 0x5A000A, &value);
}

// Fills both sets of five slots with new black materials. The edge line style is made before the
// solid style, because the solid style's property 11 refers to it. The slots are overwritten
// without a look at what they hold, so call this on a freshly initialised record.
int32_t MwInterfaceCreateStyles(MWSIM_t* mw) {
  if (mw == nullptr) return 0;
  for (LiMaterial* set : {mw->materials, mw->comparisonMaterials})
    for (int32_t i = 0; i < 5; ++i) {
      set[i] = LiMaterialCreate(1, 0);
      (void)LiMaterialSetColour(set[i], 0, 0, 0);
    }
  const double black[3] = {0, 0, 0};
  mw->edgeLineStyle = LiLineStyleCreate();
  const LiValue colour = Colour(black);
  (void)LiLineStyleSetProperty(mw->edgeLineStyle, 1, &colour);
  mw->solidStyle = LiSolidStyleCreate();
  const LiValue zero = Tagged(LI_TYPE_INTEGER, 0), yes = Tagged(LI_TYPE_BOOLEAN, 1), line = Handle(mw->edgeLineStyle);
  (void)LiSolidStyleSetProperty(mw->solidStyle, 12, &zero);
  (void)LiSolidStyleSetProperty(mw->solidStyle, 9, &yes);
  (void)LiSolidStyleSetProperty(mw->solidStyle, 11, &line);
  return 0;
}

// Edits the line style that the given property of the solid style already holds, or makes one when
// there is none. Colour, on/off, pattern and width are written in that order, and the first
// refusal returns -1 with the earlier ones still applied.
int32_t MwInterfaceSetEdgeStyle(LiSolidStyle style, int32_t property, const double colour[3], int32_t on,
                                int32_t pattern, int32_t width) {
  if (colour == nullptr) return -1;
  LiValue held{};
  LiLineStyle line = nullptr;
  if (LiSolidStyleGetProperty(style, property, &held) == 0 && held.type == LI_TYPE_HANDLE) line = static_cast<LiLineStyle>(held.handle);
  if (line == nullptr) line = LiLineStyleCreate();
  const LiValue values[4] = {Colour(colour), Tagged(LI_TYPE_BOOLEAN, on != 0 ? 1 : 0), Tagged(LI_TYPE_ENUM, pattern),
                             Tagged(LI_TYPE_INTEGER, width)};
  const int32_t ids[4] = {1, 5, 3, 4};
  for (int32_t i = 0; i < 4; ++i)
    if (Failed(LiLineStyleSetProperty(line, ids[i], &values[i]))) return -1;
  // Stored back for an edited line style too, so that a new one and an existing one take the same
  // path.
  const LiValue handle = Handle(line);
  if (Failed(LiSolidStyleSetProperty(style, property, &handle))) return -1;
  return 0;
}

// Paints the scene from five material slots: 0 stock, 1 tool, 2 holder, 3 fixtures, 4 clashes.
// Plain colours need both stock and tool; with a material block these may be null, and the block
// goes into property 6 of the stock and tool materials. A null holder, fixture or clash colour
// leaves that slot's colour alone.
int32_t MwInterfaceSetColours(CUTSIM_t* cutsim, int32_t style, const double* holder, const double* stock,
                              const double* tool, const double* fixture, const double* clash, const LiValue* block) {
  MWSIM_t* mw = StateOf(cutsim);
  if (mw == nullptr) ERR_RETURN(-9);
  if (block == nullptr && (stock == nullptr || tool == nullptr)) ERR_RETURN(-2);
  // Fills empty slots only, so handles already given to primitives stay valid.
  for (LiMaterial& material : mw->materials) EnsureMaterial(&material);
  // Without a block this is a null handle. Writing it to property 6 below replaces a block set
  // earlier, which is how a return from materials to plain colours takes effect.
  const LiValue blockValue = Handle(const_cast<LiValue*>(block));
  // 1. The stock.
  if (stock != nullptr) (void)LiMaterialSetColour(mw->materials[0], stock[0], stock[1], stock[2]);
  (void)LiMaterialSetProperty(mw->materials[0], 6, &blockValue);
  (void)LiPrimitiveSetMaterial(mw->stockSolid, mw->materials[0]);
  const LiValue stockMaterial = Handle(mw->materials[0]);
  if (mw->stockPrim != nullptr) (void)LiPrimitiveSetVisualProperty(mw->stockPrim, 5, &stockMaterial);
  // 2. Fixtures and clashes.
  if (fixture != nullptr) (void)LiMaterialSetColour(mw->materials[3], fixture[0], fixture[1], fixture[2]);
  if (clash != nullptr) (void)LiMaterialSetColour(mw->materials[4], clash[0], clash[1], clash[2]);
  // 3. The colour records of the tools set up so far.
  RingForEachPtr<MWTOOLCOLOUR_t>(mw->toolColours, [&](MWTOOLCOLOUR_t* record) {
    // Each tool set up so far has its own record. Without a block the record's own red, green and
    // blue are applied and not the tool colour passed in, which goes to material slot 1.
    const LiMaterial material = block != nullptr ? MwToolColourApplyBlock(record, block) : MwToolColourApply(record);
    const LiValue value = Handle(material);
    (void)LiSessionPrimSetProperty(record->sessionPrim, 0x560004, &value);
  });
  // 4. The stock's solid style.
  if (mw->stockPrim != nullptr) {
    const LiSolidStyle solidStyle = StockStyle(mw);
    const LiValue styleValue = Tagged(LI_TYPE_INTEGER, style), styleHandle = Handle(solidStyle);
    // The style may be one that StockStyle has just made, so it is attached again after the
    // change. A refusal ends the call here, with stock, fixtures and tool records done and the
    // tool and holder materials not yet touched.
    if (Failed(LiSolidStyleSetProperty(solidStyle, 12, &styleValue)) ||
        Failed(LiPrimitiveSetVisualProperty(mw->stockPrim, 11, &styleHandle)))
      ERR_RETURN(-1);
  }
  // 5. The tool.
  if (tool != nullptr) (void)LiMaterialSetColour(mw->materials[1], tool[0], tool[1], tool[2]);
  (void)LiMaterialSetProperty(mw->materials[1], 6, &blockValue);
  (void)LiPrimitiveSetMaterial(mw->toolSolid, mw->materials[1]);
  const LiValue toolMaterial = Handle(mw->materials[1]);
  if (mw->toolPrim != nullptr) (void)LiPrimitiveSetVisualProperty(mw->toolPrim, 5, &toolMaterial);
  // 6. The holder.
  if (holder != nullptr) (void)LiMaterialSetColour(mw->materials[2], holder[0], holder[1], holder[2]);
  const LiValue holderMaterial = Handle(mw->materials[2]);
  if (mw->holderSolid != nullptr) {
    (void)LiPrimitiveSetVisualProperty(mw->holderSolid, 0x560003, &holderMaterial);
    if (mw->holderPrim != nullptr) (void)LiSessionPrimSetProperty(mw->holderPrim, 0x560003, &holderMaterial);
  }
  return 0;
}

int32_t MwInterfaceSetSimColours(void*, int32_t style, const double* stock, const double* tool, const double* holder,
                                 const double* fixture, CUTSIM_t* cutsim) {
  // Clashes get this fixed red whatever the other colours are; the caller has no say in it.
  const double clash[3] = {1.0, 0.01, 0.01};
  ERR_PASS(MwInterfaceSetColours(cutsim, style, holder, stock, tool, fixture, clash, nullptr));
  return 0;
}

// Passes no stock and tool colours, which MwInterfaceSetColours accepts only together with a
// block. On an existing simulation a null block therefore ends in -2.
int32_t MwInterfaceSetSimMaterials(const LiValue* block, int32_t style, const double* holder, const double* fixture,
                                   CUTSIM_t* cutsim) {
  const double clash[3] = {1.0, 0.01, 0.01};
  ERR_PASS(MwInterfaceSetColours(cutsim, style, holder, nullptr, nullptr, fixture, clash, block));
  return 0;
}

// Property 9 is the common switch for edges, while properties 11 and 5 hold the line styles of the
// first and second set. With firstOn 0 and secondOn 1 the switch is on and the first line style
// alone is turned off. The solid style goes onto the stock last, after its parts have been
// accepted.
int32_t MwInterfaceSetSolidEdges(MWSIM_t* mw, int32_t firstOn, int32_t secondOn, const double first[3],
                                 const double second[3], double edgeValue) {
  if (mw == nullptr || mw->stockPrim == nullptr) return -1;
  const LiSolidStyle style = StockStyle(mw);
  const LiValue edges = Tagged(LI_TYPE_BOOLEAN, firstOn != 0 || secondOn != 0 ? 1 : 0);
  if (Failed(LiSolidStyleSetProperty(style, 9, &edges))) return -1;
  if (MwInterfaceSetEdgeStyle(style, 11, first, firstOn, 5, 1) != 0) return -1;
  if (MwInterfaceSetEdgeStyle(style, 5, second, secondOn, 5, 1) != 0) return -1;
  const LiValue value = Real(edgeValue), handle = Handle(style);
  if (Failed(LiSolidStyleSetProperty(style, 3, &value))) return -1;
  if (Failed(LiPrimitiveSetVisualProperty(mw->stockPrim, 11, &handle))) return -1;
  return 0;
}

void MwInterfaceSetTransparency(int32_t level, MWSIM_t* mw) {
  if (mw == nullptr) return;
  // The product is truncated before the subtraction: level 3 gives 18.75, cut to 18, so 82; level
  // 8 gives 50 and level 16 gives 0. The level is not clamped, so keep it between 0 and 16 for a
  // result from 0 to 100.
  const LiValue value = Tagged(LI_TYPE_INTEGER, 100 - static_cast<int32_t>(level * 6.25));
  (void)LiPrimitiveSetVisualProperty(mw->stockSolid, 15, &value);
}

void MwInterfaceSetComparisonColour(int32_t band, double red, double green, double blue, CUTSIM_t* cutsim) {
  const MWSIM_t* mw = StateOf(cutsim);
  // Four thresholds separate five bands, hence 0 to 4. Another band number is ignored without an
  // error.
  if (mw == nullptr || band < 0 || band > 4) return;
  (void)LiMaterialSetColour(mw->comparisonMaterials[band], red, green, blue);
}

// Nulls each slot as it goes, so a repeated call finds nothing to destroy and
// MwInterfaceSetColours can fill the simulation's slots again.
int32_t MwInterfaceDestroyMaterials(LiMaterial materials[5]) {
  if (materials == nullptr) return 0;
  for (int32_t i = 0; i < 5; ++i) {
    if (materials[i] != nullptr) (void)LiMaterialDestroy(materials[i]);
    materials[i] = nullptr;
  }
  return 0;
}

int32_t MwInterfaceFreeToolColours(RING_t** ring) {
  if (ring == nullptr || *ring == nullptr) return 0;
  // The ring stores pointers, so the records behind them go before the ring does. They were made
  // with new, hence delete and not AllocFree.
  RingForEachPtr<MWTOOLCOLOUR_t>(*ring, [](MWTOOLCOLOUR_t* record) {
    MwToolColourFree(record);
    delete record;
  });
  RingFree(ring);
  return 0;
}

// Writes over the record without looking at an older material, so a record in use must pass
// through MwToolColourFree first. The colour is a mid grey until MwToolColourSetRgb changes it.
void MwToolColourInit(MWTOOLCOLOUR_t* record, int32_t kind, int32_t value) {
  if (record == nullptr) return;
  record->operation = nullptr;
  record->sessionPrim = nullptr;
  record->material = LiMaterialCreate(kind, value);
  record->red = record->green = record->blue = 0.5;
}

void MwToolColourFree(MWTOOLCOLOUR_t* record) {
  if (record == nullptr || record->material == nullptr) return;
  (void)LiMaterialDestroy(record->material);
  record->material = nullptr;
}

// Writes the record's own colour and puts a null handle in property 6, which drops a block set by
// MwToolColourApplyBlock. The returned material still belongs to the record, so the caller must
// not destroy it.
LiMaterial MwToolColourApply(MWTOOLCOLOUR_t* record) {
  if (record == nullptr) return nullptr;
  (void)LiMaterialSetColour(record->material, record->red, record->green, record->blue);
  const LiValue none = Handle(nullptr);
  (void)LiMaterialSetProperty(record->material, 6, &none);
  return record->material;
}

// Leaves the record's red, green and blue as they are, so a later MwToolColourApply can bring the
// plain colour back.
LiMaterial MwToolColourApplyBlock(MWTOOLCOLOUR_t* record, const LiValue* block) {
  if (record == nullptr) return nullptr;
  const LiValue value = Handle(const_cast<LiValue*>(block));
  (void)LiMaterialSetProperty(record->material, 6, &value);
  return record->material;
}

void MwToolColourSetRgb(MWTOOLCOLOUR_t* record, float red, float green, float blue) {
  if (record == nullptr) return;
  record->red = red;
  record->green = green;
  record->blue = blue;
}

void MwToolColourSetMop(MWTOOLCOLOUR_t* record, MOP_t* operation) {
  if (record != nullptr) record->operation = operation;
}

void MwToolColourSetPrim(MWTOOLCOLOUR_t* record, LiSessionPrim prim) {
  if (record != nullptr) record->sessionPrim = prim;
}

LiSessionPrim MwToolColourGetPrim(const MWTOOLCOLOUR_t* record) { return record == nullptr ? nullptr : record->sessionPrim; }

int32_t MwToolColourMopType(const MWTOOLCOLOUR_t* record) {
  return record == nullptr || record->operation == nullptr ? 0 : record->operation->type;
}

namespace {
// Red sits in the low byte: r 1, g 2, b 3 gives 1 + 512 + 196608 = 197121. A missing colour gives
// 0, which callers cannot tell from black.
uint32_t Packed(const COLOR_t* colour) {
  if (colour == nullptr) return 0;
  return colour->r | static_cast<uint32_t>(colour->g) << 8 | static_cast<uint32_t>(colour->b) << 16;
}
}  // namespace

uint32_t MwToolColourFromMopMetadata(const MWTOOLCOLOUR_t* record) {
  if (record == nullptr || record->operation == nullptr || record->operation->simMeta == nullptr) return 0;
  return Packed(&record->operation->simMeta->color);
}

uint32_t MwToolColourFromTool(const MWTOOLCOLOUR_t* record) {
  if (record == nullptr || record->operation == nullptr || record->operation->tool == nullptr) return 0;
  return Packed(record->operation->tool->color);
}

int32_t MwKernelGetValue() { return glueValue; }
void MwKernelSetValue(int32_t value) { glueValue = value; }

// Remembers the latest pick only: another pick event overwrites both primitives, and other codes
// are ignored. The flag stays up until MwKernelResetPicked clears it.
int32_t MwKernelOnEvent(void*, int32_t code, int32_t, int32_t, const MWKERNELEVENT_t* event) {
  if (code == kPickEvent && event != nullptr) {
    pickedFlag = 1;
    pickedFirst = event->first;
    pickedSecond = event->second;
  }
  return 0;
}

int32_t MwKernelPickedFlag() { return pickedFlag; }

// The first argument is tested first, so the answer is 1 when both were picked. The null tests
// matter after a reset, when the remembered primitives are null and would otherwise match a null
// argument.
int32_t MwKernelPickedPrimSide(LiSessionPrim a, LiSessionPrim b) {
  if (a != nullptr && (a == pickedFirst || a == pickedSecond)) return 1;
  if (b != nullptr && (b == pickedFirst || b == pickedSecond)) return 2;
  return 0;
}

int32_t MwKernelResetPicked() {
  pickedFlag = 0;
  pickedFirst = pickedSecond = nullptr;
  return 0;
}

void MwKernelSetMessageFunction(MwMessageFunction function) { messageFunction = function; }

int32_t MwKernelForwardMessage(const char* text) {
  if (text == nullptr) return 0;
  const size_t length = std::strlen(text) + 1;
  // The length includes the terminating zero. The global is replaced only when the reallocation
  // succeeds; if it fails, the previous message stays readable, and the new text still goes to the
  // message function.
  if (char* grown = static_cast<char*>(LiReallocate(messageBuffer, static_cast<int64_t>(length)))) {
    messageBuffer = grown;
    std::memcpy(messageBuffer, text, length);
  }
  // No message function installed: nothing to call.
  return messageFunction == nullptr ? 0 : messageFunction(text);
}

// The buffer stays owned here and may move or change with the next forwarded message, so a caller
// that wants to keep the text has to copy it.
const char* MwKernelLastMessage() { return messageBuffer; }

bool SimStepperMopTypeIs291Or65(const SIMSTEPPER_t* stepper) {
  if (stepper == nullptr || stepper->currentNode == nullptr) return false;
  // The node's data is the address of a slot that holds the operation pointer, hence the extra
  // dereference; an empty slot answers false.
  const MOP_t* op = *static_cast<MOP_t* const*>(stepper->currentNode->data);
  return op != nullptr && (op->type == 291 || op->type == 65);
}

// ---- Sessions and stock ---------------------------------------------------------

namespace {

using GBuffPtr = Owned<GBUFF_t, GBuffFree>;

// Process-wide state of the sampled solid and of the file sampler.
const GBUFF_t* sampleGrid = nullptr;
// One buffer shared by three callbacks: MwInterfaceSampleGridRows fills it,
// MwInterfaceSampleBuffer lends it out and MwInterfaceSampleFree releases it. It is not tied to a
// simulation, so two stocks cannot be sampled at the same time.
double* sampleBuffer = nullptr;
FILE* sampleFile = nullptr;
int32_t sampleRowCount = 0;
double sampleRowPosition = 0;
double sampleRowStep = 0;

// Steps of profiles and traces at or below this length add nothing (a length).
constexpr double kStepLength = 1e-14;
constexpr double kDegreesPerRadian = 57.29577951308232;
constexpr double kTwoPi = 6.283185307179586;
constexpr double kPi = 3.141592653589793;
constexpr double kMinChordTolerance = 1e-6;
constexpr int32_t kSessionSolid = 1;   // Visicut
constexpr int32_t kSessionGrid = 2;    // Rapidcut
constexpr int32_t kSessionRepair = 7;  // solid operations
constexpr int32_t kFixtureMaterial = 3;

LiValue Boolean(bool value) { return Tagged(LI_TYPE_BOOLEAN, value ? 1 : 0); }
void SetSessionProperty(LiSession session, int32_t id, const LiValue& value) {
  (void)LiSessionSetProperty(session, id, &value);
}

int32_t ChordTolerance(double* tolerance) {
  *tolerance = 0;
  ERR_PASS(MathGetTolerance(TOL_CHORD, tolerance));
  return 0;
}

double Distance3(const double a[3], const double b[3]) {
  return std::sqrt((a[0] - b[0]) * (a[0] - b[0]) + (a[1] - b[1]) * (a[1] - b[1]) + (a[2] - b[2]) * (a[2] - b[2]));
}

// A profile from the first point with a line to each later point longer than a step from the last.
LiProfile ProfileOfPoints(std::initializer_list<std::array<double, 2>> points) {
  // The list must hold at least one point, since the first is read without a test.
  const auto* at = points.begin();
  LiProfile profile = LiProfileCreate(at->data());
  if (profile == nullptr) return nullptr;
  // Moves on only when a line is added, so a run of tiny steps is measured from the last kept
  // point and adds up to a line in the end.
  std::array<double, 2> last = *at;
  for (++at; at != points.end(); ++at) {
    if (std::hypot((*at)[0] - last[0], (*at)[1] - last[1]) <= kStepLength) continue;
    (void)LiProfileAddLine(profile, at->data(), 0);
    last = *at;
  }
  return profile;
}

// Frees a height grid made for a stock solid (the samplers forget it first).
void ReleaseGrid(GBUFF_t** grid) {
  if (*grid == nullptr) return;
  // Compared by address: releasing some other grid leaves the one registered for sampling in
  // place.
  if (sampleGrid == *grid) sampleGrid = nullptr;
  (void)GBuffTriFreeDisplayData(*grid);
  (void)GBuffFree(grid);
}

// Adds every fixture primitive to the session (material 3 first when
// asked), enables it in a solid session when enable is set, and records its
// session primitive.
int32_t AddFixtures(MWSIM_t* mw, bool setMaterial, bool enable) {
  // Emptied first because the ring has to mirror the present session; entries of an earlier one
  // would be stale handles.
  RingClear(mw->fixturePrims);
  int32_t status = 0;
  RingForEachPtr<LiObject>(mw->fixtureSolids, [&](LiPrimitive fixture) {
    if (setMaterial) (void)LiPrimitiveSetMaterial(fixture, mw->materials[kFixtureMaterial]);
    const LiSessionPrim prim = LiSessionAddPrim(mw->session, fixture);
    if (prim == nullptr) {
      // Returning from the callback skips this fixture alone. The ones after it are still added to
      // the session, but with a status set they are no longer recorded in the ring.
      status = kKernelFailed;
      return;
    }
    if (enable) (void)LiViSolidSetEnabled(prim, 1);
    if (status == 0) status = RingAppend(mw->fixturePrims, &prim);
  });
  if (status < 0) ERR_RETURN(status);
  return 0;
}

// Takes the fixtures out of the session, keeping their primitives.
void TakeOutFixtures(MWSIM_t* mw) {
  // Enabling and disabling is done for solid sessions only. The fixtureSolids ring is left alone,
  // which is what lets AddFixtures put the same fixtures back later.
  const bool solid = LiSessionGetType(mw->session) == kSessionSolid;
  RingForEachPtr<LiObject>(mw->fixturePrims, [&](LiSessionPrim prim) {
    if (solid) (void)LiViSolidSetEnabled(prim, 0);
    (void)LiSessionRemovePrim(prim);
  });
  RingClear(mw->fixturePrims);
}

// Everything a failed creation made: session, primitives, lathe, styles,
// materials, colour records, rings and the record itself.
void Discard(MWSIM_t* mw) {
  if (mw == nullptr) return;
  // The fixtures leave first because their removal asks the session for its type and primitives.
  // The lathe goes before the session it was made from, and the session before its solids. Tool
  // and holder solids are not destroyed here: the cache record that made the tool set-up owns
  // them.
  if (mw->fixtureSolids != nullptr) (void)MwInterfaceRemoveFixtures(mw);
  if (mw->lathe != nullptr) (void)LiViLatheDestroy(mw->lathe);
  if (mw->session != nullptr) (void)LiSessionDestroy(mw->session);
  if (mw->stockSolid != nullptr) (void)LiPrimitiveDestroy(mw->stockSolid);
  if (mw->designSolid != nullptr) (void)LiPrimitiveDestroy(mw->designSolid);
  (void)LiLineStyleDestroy(mw->edgeLineStyle);
  (void)LiSolidStyleDestroy(mw->solidStyle);
  (void)MwInterfaceDestroyMaterials(mw->materials);
  (void)MwInterfaceDestroyMaterials(mw->comparisonMaterials);
  (void)MwInterfaceFreeToolColours(&mw->toolColours);
  RingFree(&mw->fixtureSolids);
  RingFree(&mw->fixturePrims);
  AllocFree(mw);
}
// Makes Discard the deleter of MwStatePtr. An early return from a creation function then clears up
// what exists so far, until release() hands the record to the CUTSIM_t.
struct DiscardState {
  void operator()(MWSIM_t* mw) const { Discard(mw); }
};
using MwStatePtr = std::unique_ptr<MWSIM_t, DiscardState>;

void FreeCacheRecord(MWTOOLCACHE_t* record) {
  if (record == nullptr) return;
  if (record->tool != nullptr) (void)LiPrimitiveDestroy(record->tool);
  if (record->holder != nullptr) (void)LiPrimitiveDestroy(record->holder);
  AllocFree(record);
}
struct FreeCache {
  void operator()(MWTOOLCACHE_t* record) const { FreeCacheRecord(record); }
};
using CacheRecordPtr = std::unique_ptr<MWTOOLCACHE_t, FreeCache>;

// A new cache record of the tool and holder (taken over), appended to the
// record's cache ring (created when missing). 0; -7; ring codes.
int32_t AppendCacheRecord(CUTSIM_t* cutsim, CacheRecordPtr record) {
  if (cutsim->toolCache == nullptr) ERR_PASS(RingCreate(sizeof(MWTOOLCACHE_t*), &cutsim->toolCache));
  MWTOOLCACHE_t* raw = record.get();
  // Ownership is given up after the ring has taken the pointer. If the append fails, the
  // unique_ptr still holds the record and frees it with its primitives.
  ERR_PASS(RingAppend(cutsim->toolCache, &raw));
  (void)record.release();
  return 0;
}

// Takes over both primitives on every path. When there is no memory for the record they are
// destroyed here and an empty pointer comes back, so callers must not destroy them again.
CacheRecordPtr NewCacheRecord(LiPrimitive tool, LiPrimitive holder) {
  CacheRecordPtr record(static_cast<MWTOOLCACHE_t*>(AllocZeroed(1, sizeof(MWTOOLCACHE_t))));
  if (record == nullptr) {
    if (tool != nullptr) (void)LiPrimitiveDestroy(tool);
    if (holder != nullptr) (void)LiPrimitiveDestroy(holder);
    return record;
  }
  // A fresh id and not the id of a tool. Since toolRecord stays null as well, the scan in
  // MwInterfaceSetupMillTool does not mistake such an entry for a cached tool.
  record->key = UidGetNext();
  record->tool = tool;
  record->holder = holder;
  return record;
}

// The stock's box, its own box when it has no other.
BOX_t StockBox(const STOCK_t* stock) {
  BOX_t box = stock->box;
  (void)StockGetBox(stock, &box);
  return box;
}

// The quality control of a solid stock: 15 - (10 - quality) / 2, truncated.
int32_t QualityControl(int32_t quality) { return static_cast<int32_t>(15 - (10 - quality) * 0.5); }

int32_t CellsAlong(double extent, double cell) {
  const double cells = extent / cell;
  // Written as a negated test so that a quotient that is not a number ends up as one cell too. The
  // upper limit keeps the cast defined: extent 100 with cell 0.25 gives 400, and a cell of 0 gives
  // INT32_MAX for a positive extent.
  if (!(cells >= 1)) return 1;
  return cells >= INT32_MAX ? INT32_MAX : static_cast<int32_t>(cells);
}

}  // namespace

// Overwrites the record without freeing what it held, so it suits new storage only. If a later
// ring cannot be made, the earlier ones stay in the record for the caller to free, which the
// creation functions do through MwStatePtr.
int32_t MwInterfaceInit(MWSIM_t* mw) {
  if (mw == nullptr) ERR_RETURN(ERR_NULL_OBJECT);
  *mw = MWSIM_t{};
  ERR_PASS(RingCreate(sizeof(MWTOOLCOLOUR_t*), &mw->toolColours));
  ERR_PASS(RingCreate(sizeof(LiPrimitive), &mw->fixtureSolids));
  ERR_PASS(RingCreate(sizeof(LiSessionPrim), &mw->fixturePrims));
  return 0;
}

// Builds everything in a local record and attaches it to the simulation at the very end, so a
// failure leaves machineWorks as it was. Sub-type 0 and part-offset stocks start in a grid
// session, the rest in a solid one. An offset stock with a non-zero sub-type is then converted to
// a solid session.
int32_t MwInterfaceCreateMill(const FRAME_t* frame, int32_t metric, int32_t manual, int32_t quality,
                              double resolution, double facetTolerance, GEOM_t* part, STOCK_t* stock,
                              CUTSIM_t* cutsim) {
  if (stock == nullptr || cutsim == nullptr) ERR_RETURN(ERR_NULL_OBJECT);
  MwStatePtr mw(static_cast<MWSIM_t*>(AllocZeroed(1, sizeof(MWSIM_t))));
  if (mw == nullptr) ERR_RETURN(ERR_OUT_OF_MEMORY);
  ERR_PASS(MwInterfaceInit(mw.get()));
  const int32_t requested = cutsim->subType;
  const bool offsetStock = stock->type == STOCK_PART_OFFSET;
  // The grid goes to the record for an offset stock and is freed otherwise,
  // on every path from here on.
  GBUFF_t* grid = nullptr;
  struct GridHandOver {
    GBUFF_t** grid;
    CUTSIM_t* cutsim;
    bool keep;
    // Runs on every return. A grid that is kept takes the place of the simulation's old grid,
    // which is released first. The sampler is told to forget the new grid as well, so the row
    // callback finds none once creation is over.
    ~GridHandOver() {
      if (*grid == nullptr) return;
      if (!keep) {
        ReleaseGrid(grid);
        return;
      }
      if (sampleGrid == *grid) sampleGrid = nullptr;
      ReleaseGrid(&cutsim->grid);
      cutsim->grid = *grid;
      *grid = nullptr;
    }
  } handOver{&grid, cutsim, offsetStock};
  if (requested != 0 && !offsetStock) {
    SetControl(0x570002, Tagged(LI_TYPE_INTEGER, QualityControl(quality)));
    SetControl(0x58000E, Real(metric != 0 ? 0.5 / 10 : 0.05 / 10));
    SetControl(0x570001, Tagged(LI_TYPE_INTEGER, 5000));
    // Triangle mode makes the solid straight from the stock's shape, so no height grid comes back
    // and the quality and resolution passed along have no effect here.
    ERR_PASS(MwInterfaceBuildStockSolid(frame, 1, manual, 10, resolution, part, stock, &grid, mw.get()));
  } else {
    const BOX_t box = StockBox(stock);
    double cell = resolution;
    // A manual resolution is taken as given; otherwise the cell size is derived from units,
    // quality and box. The longer side then decides the count: a 100 by 50 box with cell 0.5 has
    // 200 and 100 cells, so 200 is set.
    if (manual == 0) ERR_PASS(StockSimResolution(metric, quality, &box, &cell));
    const int32_t cells = std::max(CellsAlong(box.maxX - box.minX, cell), CellsAlong(box.maxY - box.minY, cell));
    SetControl(0x590013, Tagged(LI_TYPE_INTEGER, cells));
    ERR_PASS(MwInterfaceBuildStockSolid(frame, 0, manual, quality, resolution, part, stock, &grid, mw.get()));
  }
  // The default tool: a flat end mill with a stepped holder.
  const LiPrimitive tool = LiPrimitiveCreateFlatEndTool(4, 0.5);
  const LiProfile holderProfile = ProfileOfPoints({{0, 4}, {0.375, 4}, {0.375, 5}});
  const LiPrimitive holder = holderProfile == nullptr ? nullptr : LiPrimitiveCreateToolHolder(holderProfile, 0, 0, 0);
  (void)LiProfileDestroy(holderProfile);
  // The record takes both primitives before they are tested, so that when one is missing the other
  // is still destroyed on return.
  CacheRecordPtr record = NewCacheRecord(tool, holder);
  if (record == nullptr) ERR_RETURN(ERR_OUT_OF_MEMORY);
  if (tool == nullptr || holder == nullptr) ERR_RETURN(kKernelFailed);
  mw->toolSolid = tool;
  mw->holderSolid = holder;
  (void)MwInterfaceRepairSolid(mw->stockSolid);
  (void)MwInterfaceCreateStyles(mw.get());
  const bool solidSession = requested != 0 && !offsetStock;
  mw->session = LiSessionCreate(solidSession ? kSessionSolid : kSessionGrid);
  if (mw->session == nullptr) ERR_RETURN(kKernelFailed);
  mw->stockPrim = LiSessionAddPrim(mw->session, mw->stockSolid);
  mw->toolPrim = LiSessionAddPrim(mw->session, tool);
  mw->holderPrim = LiSessionAddPrim(mw->session, holder);
  if (mw->stockPrim == nullptr || mw->toolPrim == nullptr || mw->holderPrim == nullptr) ERR_RETURN(kKernelFailed);
  if (requested != 0 && offsetStock) {
    // The conversion replaces the session and leaves holderPrim null; the next tool set-up adds a
    // holder again.
    ERR_PASS(MwInterfaceConvertToVisicut(mw.get(), facetTolerance));
    SetSessionProperty(mw->session, 0x560003, Boolean(true));
  } else {
    if (solidSession) SetSessionProperty(mw->session, 0x58003B, Boolean(true));
    SetSessionProperty(mw->session, 0x560003, Boolean(true));
  }
  // The last step that can fail. From here the cache owns the default tool and holder, and the
  // simulation record merely points to them.
  ERR_PASS(AppendCacheRecord(cutsim, std::move(record)));
  cutsim->sessionSubType = requested;
  cutsim->machineWorks = mw.release();
  return 0;
}

// Follows the same path as the mill with these differences: sub-type 0 is refused, the session is
// a solid one in each case, control 0x58000E gets the chord tolerance of the math settings, and
// the first insert and holder come from a dummy turning tool. A lathe object is made from the
// session once the stock is in it.
int32_t MwInterfaceCreateLathe(const FRAME_t* frame, int32_t metric, int32_t manual, int32_t quality,
                               double resolution, GEOM_t* part, STOCK_t* stock, CUTSIM_t* cutsim) {
  if (stock == nullptr || cutsim == nullptr) ERR_RETURN(ERR_NULL_OBJECT);
  MwStatePtr mw(static_cast<MWSIM_t*>(AllocZeroed(1, sizeof(MWSIM_t))));
  if (mw == nullptr) ERR_RETURN(ERR_OUT_OF_MEMORY);
  ERR_PASS(MwInterfaceInit(mw.get()));
  const int32_t requested = cutsim->subType;
  if (requested == 0) ERR_RETURN(kKernelFailed);
  GBUFF_t* grid = nullptr;
  struct GridRelease {
    GBUFF_t** grid;
    // A turning simulation does not keep a height grid, so a grid built for the stock goes on
    // every return.
    ~GridRelease() { ReleaseGrid(grid); }
  } release{&grid};
  double chord = 0;
  ERR_PASS(ChordTolerance(&chord));
  SetControl(0x570002, Tagged(LI_TYPE_INTEGER, QualityControl(quality)));
  SetControl(0x58000E, Real(chord));
  ERR_PASS(MwInterfaceBuildStockSolid(frame, requested, manual, quality, resolution, part, stock, &grid, mw.get()));
  // The default insert and holder come from a dummy turning tool.
  TURNTOOL_t* dummy = nullptr;
  // The dummy's dimensions follow the metric flag stored in the stock: 4, 12 and 3 for a metric
  // one, 0.2, 0.5 and 0.125 otherwise. It is freed on return, while the primitives made from its
  // outline stay.
  if (stock->metric != 0)
    ERR_PASS(TToolCreate(u"Dummy", 4.0, 12.0, 3.0, 6.0, 6.0, 12.0, 12.0, 4.0, 30.0, 55.0, 20.0, 15.0, 0, 0, 32, &dummy));
  else
    ERR_PASS(TToolCreate(u"Dummy", 0.2, 0.5, 0.125, 0.25, 0.25, 0.5, 0.5, 0.2, 30.0, 55.0, 20.0, 15.0, 0, 0, 32, &dummy));
  const TurnToolPtr dummyHolder(dummy);
  const LiPrimitive insert = MwInterfaceTurningInsert(0, dummy, dummy->outline);
  const LiPrimitive holder = MwInterfaceTurningHolder(0, dummy, dummy->outline);
  // As for the mill, ownership passes before the null tests, so a lone insert or holder is not
  // left behind.
  CacheRecordPtr record = NewCacheRecord(insert, holder);
  if (record == nullptr) ERR_RETURN(ERR_OUT_OF_MEMORY);
  if (insert == nullptr || holder == nullptr) ERR_RETURN(kKernelFailed);
  mw->toolSolid = insert;
  mw->holderSolid = holder;
  (void)MwInterfaceRepairSolid(mw->stockSolid);
  (void)MwInterfaceCreateStyles(mw.get());
  SetControl(0x5A000B, Tagged(LI_TYPE_INTEGER, 36));
  SetControl(0x5A0002, Real(std::numeric_limits<double>::max()));
  mw->session = LiSessionCreate(kSessionSolid);
  if (mw->session == nullptr) ERR_RETURN(kKernelFailed);
  mw->stockPrim = LiSessionAddPrim(mw->session, mw->stockSolid);
  mw->toolPrim = LiSessionAddPrim(mw->session, insert);
  mw->holderPrim = LiSessionAddPrim(mw->session, holder);
  if (mw->stockPrim == nullptr || mw->toolPrim == nullptr || mw->holderPrim == nullptr) ERR_RETURN(kKernelFailed);
  ERR_PASS(AddFixtures(mw.get(), false, true));
  SetSessionProperty(mw->session, 0x58003B, Boolean(true));
  SetSessionProperty(mw->session, 0x560003, Boolean(true));
  mw->lathe = LiViLatheCreate(mw->session);
  if (mw->lathe == nullptr) ERR_RETURN(kKernelFailed);
  (void)LiViLatheAddSolid(mw->lathe, mw->stockPrim);
  const LiMaterial clash = LiMaterialCreate(1, 0);
  (void)LiMaterialSetColour(clash, 1, 0, 0);
  // The session's clash material takes the clash slot, so that it is
  // destroyed with the other materials.
  (void)LiMaterialDestroy(mw->materials[4]);
  mw->materials[4] = clash;
  SetSessionProperty(mw->session, 0x5A0008, Handle(clash));
  ERR_PASS(AppendCacheRecord(cutsim, std::move(record)));
  cutsim->sessionSubType = requested;
  cutsim->machineWorks = mw.release();
  const LiValue display = Tagged(LI_TYPE_ENUM, 0);
  // The same pair of settings as in MwInterfaceSetControl with type 0, so a display type chosen
  // earlier does not carry over to a new lathe simulation.
  SetControl(0x5A000A, display);
  SetSessionProperty(cutsim->machineWorks->session, 0x5A000A, display);
  return 0;
}

// Chooses between two kinds of stock. In triangle mode a stock that is not a part offset becomes a
// triangle solid, and *grid is not written. The rest goes through a height grid, which is stored
// in *grid before the solid is made, so the caller has to release it even when this call fails.
int32_t MwInterfaceBuildStockSolid(const FRAME_t* frame, int32_t triangleMode, int32_t manual, int32_t quality,
                                   double resolution, GEOM_t* part, STOCK_t* stock, GBUFF_t** grid, MWSIM_t* mw) {
  if (stock == nullptr || grid == nullptr || mw == nullptr) ERR_RETURN(ERR_NULL_OBJECT);
  if (stock->type != STOCK_PART_OFFSET && triangleMode != 0) {
    ERR_PASS(MwInterfaceSolidFromGeom(frame, MW_SOLID_STOCK, stock->shape, mw));
    return 0;
  }
  GBUFF_t* built = nullptr;
  ERR_PASS(StockBuildSimModel(frame, stock->metric, static_cast<uint8_t>(manual != 0), quality, resolution, part, stock,
                              &built));
  *grid = built;
  // Registered before the solid is made, because the row callback reaches the heights through this
  // global pointer. The grid must stay alive for as long as the kernel may ask for samples.
  MwInterfaceSetSampleGrid(built);
  ERR_PASS(MwInterfaceSampledStock(stock, built, mw));
  return 0;
}

// Copies the live triangles of a mesh into a new kernel solid. *solid is cleared first and written
// last, so after a failure it is null and the half-built solid has been destroyed. Triangles
// marked as removed are skipped.
int32_t MwInterfaceTriangleSolid(const MESH_t* mesh, int32_t kind, LiPrimitive* solid) {
  if (solid != nullptr) *solid = nullptr;
  if (mesh == nullptr || solid == nullptr) ERR_RETURN(ERR_NULL_OBJECT);
  double chord = 0;
  ERR_PASS(ChordTolerance(&chord));
  const LiPrimitive made = LiPrimitiveCreateTriangleSolid(kind);
  if (made == nullptr) ERR_RETURN(kKernelFailed);
  for (int32_t i = 0; i < mesh->triangleCount; ++i) {
    const MESHTRI_t* triangle = &mesh->triangles[i];
    if ((triangle->flags & MESH_REMOVED) != 0) continue;
    MESHVERTEX_t* corners[3] = {};
    if (const int32_t status = MeshTriangleGetVertices(triangle, corners); status < 0) {
      (void)LiPrimitiveDestroy(made);
      ERR_RETURN(status);
    }
    double face[9];
    for (int32_t k = 0; k < 3; ++k) {
      face[3 * k] = corners[k]->x;
      face[3 * k + 1] = corners[k]->y;
      face[3 * k + 2] = corners[k]->z;
    }
    // A refused face would leave a solid with a hole: refused whole.
    if (LiTriangleSolidAddFace(made, face) != 0) {
      (void)LiPrimitiveDestroy(made);
      ERR_RETURN(kKernelFailed);
    }
  }
  if (LiTriangleSolidEnd(made, chord, 0) != 0) {
    (void)LiPrimitiveDestroy(made);
    ERR_RETURN(kKernelFailed);
  }
  *solid = made;
  return 0;
}

// Merges the meshes of a geometry, moves the result into the local coordinates of the frame if one
// is given, and makes a single solid from it. The slot decides where the solid goes. Stock and
// design handles are overwritten and not destroyed, so a caller that replaces one must deal with
// the old handle; fixtures are appended to their ring.
int32_t MwInterfaceSolidFromGeom(const FRAME_t* frame, int32_t slot, const GEOM_t* geom, MWSIM_t* mw) {
  if (geom == nullptr || geom->meshes == nullptr || mw == nullptr) ERR_RETURN(ERR_NULL_OBJECT);
  if (slot != MW_SOLID_STOCK && slot != MW_SOLID_FIXTURE && slot != MW_SOLID_DESIGN) ERR_RETURN(ERR_BAD_ARGUMENT);
  MESH_t* merged = nullptr;
  ERR_PASS(GeomMergeMeshes(geom, &merged));
  const MeshPtr mesh(merged);
  if (merged == nullptr) ERR_RETURN(ERR_NULL_OBJECT);
  if (frame != nullptr) MeshTransform(MESH_TO_LOCAL, frame, merged);
  LiPrimitive solid = nullptr;
  ERR_PASS(MwInterfaceTriangleSolid(merged, slot, &solid));
  switch (slot) {
    case MW_SOLID_STOCK:
      mw->stockSolid = solid;
      break;
    case MW_SOLID_FIXTURE:
      // The ring did not take the handle, so nobody else could destroy the solid after this.
      if (const int32_t status = RingAppend(mw->fixtureSolids, &solid); status < 0) {
        (void)LiPrimitiveDestroy(solid);
        ERR_RETURN(status);
      }
      break;
    default:
      mw->designSolid = solid;
      break;
  }
  return 0;
}

void MwInterfaceSetSampleGrid(const GBUFF_t* grid) { sampleGrid = grid; }

int32_t MwInterfaceSampledStock(STOCK_t* stock, const GBUFF_t* grid, MWSIM_t* mw) {
  if (stock == nullptr || grid == nullptr || mw == nullptr) ERR_RETURN(ERR_NULL_OBJECT);
  SetControl(0x590013, Tagged(LI_TYPE_INTEGER, std::max(grid->nx, grid->ny)));
  // A flat grid's heights span nothing: its floor is the bottom of the solid.
  const double bottom = std::isfinite(grid->zBase) && grid->zBase < grid->zmin ? grid->zBase : grid->zmin;
  // The kernel takes a minimum and a maximum per axis. The lower z is the grid's base when that is
  // finite and below the lowest height: base -5 with lowest height 0 gives -5, while an infinite
  // base falls back to 0.
  const float ranges[6] = {static_cast<float>(grid->xmin), static_cast<float>(grid->xmax),
                           static_cast<float>(grid->ymin), static_cast<float>(grid->ymax),
                           static_cast<float>(bottom),     static_cast<float>(grid->zmax)};
  // The callbacks set after this are process-wide, so they serve whichever grid was registered
  // last and not the grid of a particular solid.
  mw->stockSolid = LiPrimitiveCreateSampledSolid(ranges, 4, 1);
  if (mw->stockSolid == nullptr) ERR_RETURN(kKernelFailed);
  (void)LiCallBackSet(0x590001, reinterpret_cast<void*>(&MwInterfaceSampleGridRows));
  (void)LiCallBackSet(0x590006, reinterpret_cast<void*>(&MwInterfaceSampleBuffer));
  (void)LiCallBackSet(0x590002, reinterpret_cast<void*>(&MwInterfaceSampleFree));
  return 0;
}

int32_t MwInterfaceSampleGridRows(LiPrimitive, double, double, int32_t samples, double, double, int32_t rows) {
  const GBUFF_t* grid = sampleGrid;
  // 2 carries the kernel's failure bit. Besides a missing grid, counts below 1 are refused, since
  // the clamping below needs at least one row and one column.
  if (grid == nullptr || grid->z == nullptr || grid->nx < 1 || grid->ny < 1 || samples < 1 || rows < 1) return 2;
  if (sampleBuffer != nullptr) LiDeallocate(sampleBuffer);
  // The first factor is widened so that the size is worked out in 64 bits: 50000 samples by 50000
  // rows is 2.5 billion values, more than an int32 holds.
  sampleBuffer = static_cast<double*>(LiAllocate(static_cast<int64_t>(samples) * rows * sizeof(double)));
  if (sampleBuffer == nullptr) return 2;
  // The kernel's counts may exceed the grid's: cells beyond take the nearest edge cell.
  for (int32_t i = 0; i < rows; ++i) {
    const int32_t row = std::min(i, grid->ny - 1);
    for (int32_t j = 0; j < samples; ++j) {
      // With nx 4, samples 4 and 5 both read column 3. The buffer itself follows the kernel's
      // counts and not the grid's: with 6 samples per row, row 2 and sample 5 land at 2 * 6 + 5 =
      // 17.
      const int32_t column = std::min(j, grid->nx - 1);
      sampleBuffer[static_cast<int64_t>(i) * samples + j] = grid->z[GBuffIndex(grid, column, row)];
    }
  }
  return 0;
}

// Lends the buffer and keeps ownership; it is null when nothing has been sampled since the last
// release.
int32_t MwInterfaceSampleBuffer(LiPrimitive, double** buffer, int32_t* status) {
  if (buffer != nullptr) *buffer = sampleBuffer;
  if (status != nullptr) *status = 0;
  return 0;
}

int32_t MwInterfaceSampleFree(LiPrimitive) {
  LiDeallocate(sampleBuffer);
  // The global must be null after the release, otherwise the next call of
  // MwInterfaceSampleGridRows would free the same memory again.
  sampleBuffer = nullptr;
  return 0;
}

void MwInterfaceSetSampleFile(FILE* file) { sampleFile = file; }

int32_t MwInterfaceSampleRowStart(LiPrimitive, double, double, int32_t count, double first, double step) {
  sampleRowCount = count;
  sampleRowStep = step;
  // Begins half a step early because the reader adds a whole step before each row. With first 0
  // and step 2 the start is -1, and the rows are reported at 1, 3, 5.
  sampleRowPosition = first - step / 2;
  return 0;
}

// Reads one row of raw doubles, in the machine's own byte order, from the sample file. Each row
// gets a new buffer that is handed over through *row and not remembered here. If the file ends
// within the row, the buffer is freed, *row stays null and the answer is 2.
int32_t MwInterfaceSampleReadRow(LiPrimitive, double** row, double* position) {
  if (row != nullptr) *row = nullptr;
  if (sampleFile == nullptr || sampleRowCount < 1 || row == nullptr) return 2;
  auto* heights = static_cast<double*>(LiAllocate(static_cast<int64_t>(sampleRowCount) * sizeof(double)));
  if (heights == nullptr) return 2;
  // Advanced before the reading, so the rows must be asked for in sequence after
  // MwInterfaceSampleRowStart.
  sampleRowPosition += sampleRowStep;
  for (int32_t i = 0; i < sampleRowCount; ++i) {
    if (std::fread(&heights[i], sizeof(double), 1, sampleFile) != 1) {
      LiDeallocate(heights);
      return 2;
    }
  }
  *row = heights;
  if (position != nullptr) *position = sampleRowPosition;
  return 0;
}

int32_t MwInterfaceBoxStock(STOCK_t* stock, MWSIM_t* mw) {
  if (stock == nullptr || mw == nullptr) ERR_RETURN(ERR_NULL_OBJECT);
  BOX_t box = stock->box;
  ERR_PASS(StockGetBox(stock, &box));
  // A box that is flat in some direction has no volume to cut. The negated form refuses limits
  // that are not numbers as well.
  if (!(box.maxX > box.minX && box.maxY > box.minY && box.maxZ > box.minZ)) ERR_RETURN(ERR_BAD_ARGUMENT);
  const double corners[6] = {box.minX, box.maxX, box.minY, box.maxY, box.minZ, box.maxZ};
  const LiPrimitive solid = LiPrimitiveCreateBoxSolid(corners, 1);
  if (solid == nullptr) ERR_RETURN(kKernelFailed);
  mw->stockSolid = solid;
  return 0;
}

// Turns a planar trace about the kernel's z axis and stores the result as the design solid. A
// chord tolerance below 1e-6 and a trace that is not planar are refused before a kernel object is
// made. The profile is released on every later return.
int32_t MwInterfaceRotatedSolid(int32_t kind, const TRACE_t* profile, MWSIM_t* mw) {
  if (profile == nullptr || mw == nullptr) ERR_RETURN(ERR_NULL_OBJECT);
  double chord = 0;
  ERR_PASS(ChordTolerance(&chord));
  if (chord < kMinChordTolerance) ERR_RETURN(ERR_TOO_SMALL);
  int32_t planar = 0;
  POINT3_t normal{};
  ERR_PASS(TraceIsPlanar(chord, profile, &planar, &normal));
  if (planar == 0) ERR_RETURN(ERR_NOT_PERPENDICULAR);
  const auto* first = static_cast<const TRACEVERTEX_t*>(RingGetAt(profile, 0));
  // The kernel turns (radius, height) profiles: the trace's x and y swap.
  const double start[2] = {first->y, first->x};
  const LiProfile outline = LiProfileCreate(start);
  if (outline == nullptr) ERR_RETURN(ERR_FAILED);
  struct ProfileRelease {
    LiProfile profile;
    ~ProfileRelease() { (void)LiProfileDestroy(profile); }
  } release{outline};
  double last[3] = {first->x, first->y, first->z};
  RINGNODE_t* cursor = nullptr;
  TRACESEG_t segment{};
  while (TraceNextSegment(profile, &cursor, &segment) != 0) {
    const TRACEVERTEX_t* end = segment.kind == TRACESEG_ARC ? segment.vtx2 : segment.vtx1;
    const double at[3] = {end->x, end->y, end->z};
    // The distance is taken from the end of the last segment that was added, so several tiny
    // segments in a row are not lost but join the next one that is long enough.
    if (Distance3(at, last) <= kStepLength) continue;
    if (segment.kind == TRACESEG_LINE) {
      const double point[2] = {end->y, end->x};
      (void)LiProfileAddLine(outline, point, 0);
    } else if (segment.kind == TRACESEG_ARC) {
      // The points are swapped in the same way as the start point. Swapping two coordinates
      // mirrors the arc, so its centre and direction have to be worked out from the swapped points
      // and cannot be copied from the trace.
      const POINT3_t a{segment.vtx0->y, segment.vtx0->x, 0}, m{segment.vtx1->y, segment.vtx1->x, 0},
          b{end->y, end->x, 0};
      CVARC_t arc{};
      ERR_PASS(CvArcFromThreePoints(&a, &m, &b, &arc));
      // When the end angle is not above the start angle the arc passes through zero and a full
      // turn is added: start 5.5 and end 0.5 give 6.283 - 5.5 + 0.5 = 1.283 radians, about 73.5
      // degrees. A clockwise arc gets the negative of this.
      double sweep = arc.endAngle > arc.startAngle ? arc.endAngle - arc.startAngle
                                                   : kTwoPi - arc.startAngle + arc.endAngle;
      sweep *= kDegreesPerRadian;
      if (arc.clockwise != 0) sweep = -sweep;
      const double centre[2] = {arc.centre.x, arc.centre.y};
      (void)LiProfileAddArc(outline, centre, sweep, 0);
    } else {
      continue;
    }
    std::copy(at, at + 3, last);
  }
  const double origin[3] = {0, 0, 0}, axis[3] = {0, 0, 1};
  const LiPrimitive solid = LiPrimitiveCreateRotatedSolid(outline, origin, axis, chord, kind);
  if (solid == nullptr) ERR_RETURN(-41);
  mw->designSolid = solid;
  return 0;
}

// Makes a temporary solid from the merged geometry, repairs it, has the kernel spin it about the
// axis and turns the resulting profile into a trace. The solid and the profile exist only within
// this call.
int32_t MwInterfaceSpunProfile(const POINT3_t* origin, const POINT3_t* axis, GEOM_t* geom, double value,
                               TRACE_t** out) {
  if (geom == nullptr || geom->meshes == nullptr || RingIsEmpty(geom->meshes) != 0 || out == nullptr ||
      origin == nullptr || axis == nullptr)
    ERR_RETURN(ERR_NULL_OBJECT);
  MESH_t* merged = nullptr;
  ERR_PASS(GeomMergeMeshes(geom, &merged));
  const MeshPtr mesh(merged);
  if (merged == nullptr) ERR_RETURN(ERR_NULL_OBJECT);
  LiPrimitive solid = nullptr;
  if (MwInterfaceTriangleSolid(merged, MW_SOLID_TOOL, &solid) < 0 || solid == nullptr) ERR_RETURN(ERR_FAILED);
  (void)MwInterfaceRepairSolid(solid);
  const double originXyz[3] = {origin->x, origin->y, origin->z}, axisXyz[3] = {axis->x, axis->y, axis->z};
  const LiProfile profile = LiPrimitiveCreateSpunProfile(solid, axisXyz, originXyz, value);
  if (profile == nullptr) {
    (void)LiPrimitiveDestroy(solid);
    ERR_RETURN(ERR_FAILED);
  }
  // The status is held back until both kernel objects are destroyed, so a failed conversion does
  // not leave them behind.
  const int32_t status = MwInterfaceProfileToTrace(profile, out);
  (void)LiProfileDestroy(profile);
  (void)LiPrimitiveDestroy(solid);
  ERR_PASS(status);
  return 0;
}

// Appends to the trace in *out, or makes a new one when that is null. *out is written on success
// only. On failure a trace made here is freed, while one that came from the caller keeps the
// points added so far.
int32_t MwInterfaceProfileToTrace(LiProfile profile, TRACE_t** out) {
  if (profile == nullptr || out == nullptr) ERR_RETURN(ERR_NULL_OBJECT);
  TRACE_t* trace = *out;
  const bool made = trace == nullptr;
  if (made) ERR_PASS(RingCreate(sizeof(TRACEVERTEX_t), &trace));
  const auto fail = [&](int32_t code) {
    if (made) RingFree(&trace);
    return code;
  };
  // Profile points are (first, second, third): the trace takes (second, first, third).
  const auto append = [&](const double* point) {
    const POINT3_t at{point[1], point[0], point[2]};
    return TraceAppendPoint(&at, &trace);
  };
  const LiHandle firstEdge = LiProfileGetFirstEdge(profile);
  if (firstEdge != nullptr) {
    const double* start = LiProfileEdgeGetStartVertex(firstEdge);
    if (start == nullptr) ERR_RETURN(fail(ERR_FAILED));
    // The start of the first edge is followed by the finish of each edge, so n edges give n + 1
    // points.
    if (const int32_t status = append(start); status < 0) ERR_RETURN(fail(status));
    LiHandle edge = firstEdge;
    // An open profile ends with a null edge and a closed one comes back to its first edge; both
    // end the loop. The test stands at the bottom because the first edge itself must still be
    // handled.
    do {
      const double* finish = LiProfileEdgeGetFinishVertex(edge);
      if (finish == nullptr) ERR_RETURN(fail(ERR_FAILED));
      if (const int32_t status = append(finish); status < 0) ERR_RETURN(fail(status));
      edge = LiProfileEdgeGetNextEdge(edge);
    } while (edge != nullptr && edge != firstEdge);
  }
  *out = trace;
  return 0;
}

// Works in a temporary session: makes the solid consistent, then fixes self-intersections or
// closes it, removes noise and stores the outcome in the solid. The answer is 1 when the result
// was stored and 0 when a step was refused. It is not an error code, and callers here carry on
// with the solid either way.
int32_t MwInterfaceRepairSolid(LiPrimitive solid) {
  const int32_t closed = LiPrimitiveGetSolidClosure(solid);
  const LiSession session = LiSessionCreate(kSessionRepair);
  const LiSessionPrim prim = LiSessionAddPrim(session, solid);
  struct SessionRelease {
    LiSession session;
    ~SessionRelease() { (void)LiSessionDestroy(session); }
  } release{session};
  if (Failed(LiSOSolidMakeConsistent(prim))) return 0;
  bool needsFix = closed != 0;
  if (!needsFix) {
    LiValue bodyClosure{};
    (void)LiSOEntityGetProperty(LiSOSolidGetBody(prim), 0x10001, &bodyClosure);
    // closed is 0 at this point, so any other closure value reported for the body selects the
    // fixing of self-intersections over plain closing.
    needsFix = bodyClosure.integer != closed;
  }
  int32_t status = 0;
  if (needsFix) {
    const LiHandle intersections = LiSOSolidGetSelfIntersections(prim, 0);
    if (LiSelfIntersectionListGetFirst(intersections) != nullptr) status = LiSOSolidFixSelfIntersections(prim);
    (void)LiSelfIntersectionListDestroy(intersections);
  } else {
    status = LiSOSolidClose(prim, 1);
  }
  if (Failed(status) || Failed(LiSOSolidRemoveNoise(prim))) return 0;
  (void)LiSOSolidStore(prim);
  return 1;
}

namespace {

// Rebuilds the session from extracted copies of its stock, design and
// fixtures: a solid session (type 1) or a grid session. The copies are made
// before anything is destroyed, so that a refused copy leaves the session
// as it was.
int32_t RebuildFromCopies(MWSIM_t* mw, bool solid, bool alwaysEnable, bool convert, double facetTolerance) {
  if (solid) {
    SetControl(0x59000C, Real(facetTolerance));
    SetControl(0x59000D, Tagged(LI_TYPE_INTEGER, 3));
  }
  // The stock copy is the one that must succeed: with no session destroyed yet, a refusal can
  // still return and leave the simulation usable.
  const LiPrimitive stockCopy = LiPrimitiveSolidExtract(mw->stockPrim, 0, 0, 0);
  if (stockCopy == nullptr) ERR_RETURN(kKernelFailed);
  const LiPrimitive designCopy =
      mw->designSolid != nullptr ? LiPrimitiveSolidExtract(mw->designPrim, 0, 0, 0) : nullptr;
  // A fixture that cannot be extracted is left out of the new session without an error.
  std::vector<LiPrimitive> fixtureCopies;
  RingForEachPtr<LiObject>(mw->fixturePrims, [&](LiSessionPrim prim) {
    if (const LiPrimitive copy = LiPrimitiveSolidExtract(prim, 0, 0, 0); copy != nullptr) fixtureCopies.push_back(copy);
  });
  (void)LiSessionDestroy(mw->session);
  mw->session = nullptr;
  SetControl(0x560006, Boolean(true));
  SetControl(0x560004, Boolean(false));
  if (convert) SetControl(0x560005, Boolean(false));
  (void)MwInterfaceRemoveFixtures(mw);
  (void)LiSessionRemovePrim(mw->stockPrim);
  mw->stockPrim = nullptr;
  (void)LiPrimitiveDestroy(mw->stockSolid);
  (void)LiSessionRemovePrim(mw->designPrim);
  mw->designPrim = nullptr;
  if (mw->designSolid != nullptr) (void)LiPrimitiveDestroy(mw->designSolid);
  (void)LiSessionRemovePrim(mw->toolPrim);
  mw->toolPrim = nullptr;
  mw->holderPrim = nullptr;  // gone with the session; the next tool set-up adds the holder
  mw->stockSolid = stockCopy;
  mw->designSolid = designCopy;
  int32_t status = 0;
  for (LiPrimitive copy : fixtureCopies) {
    // After the first failed append the remaining copies are destroyed along with the refused one.
    // Those already in the ring stay there and belong to the simulation.
    if (status == 0) status = RingAppend(mw->fixtureSolids, &copy);
    if (status < 0) (void)LiPrimitiveDestroy(copy);
  }
  if (status < 0) ERR_RETURN(status);
  mw->session = LiSessionCreate(solid ? kSessionSolid : kSessionGrid);
  if (mw->session == nullptr) ERR_RETURN(kKernelFailed);
  mw->stockPrim = LiSessionAddPrim(mw->session, mw->stockSolid);
  if (mw->stockPrim == nullptr) ERR_RETURN(kKernelFailed);
  // The tool solid is the original and not a copy, because the tool cache owns it; just its
  // session primitive is new.
  if (mw->toolSolid != nullptr) mw->toolPrim = LiSessionAddPrim(mw->session, mw->toolSolid);
  // The fixture solids are new copies, so their material is set again. They are enabled in a solid
  // session, or when the caller insists.
  ERR_PASS(AddFixtures(mw, true, solid || alwaysEnable));
  if (solid) SetSessionProperty(mw->session, 0x58003B, Boolean(true));
  SetSessionProperty(mw->session, 0x560003, Boolean(true));
  if (mw->designSolid != nullptr) mw->designPrim = LiSessionAddPrim(mw->session, mw->designSolid);
  return 0;
}

MWSIM_t* StateOfStock(const STOCK_t* stock) {
  return stock == nullptr || stock->cutSim == nullptr ? nullptr : stock->cutSim->machineWorks;
}

}  // namespace

int32_t MwInterfaceRebuildSession(int32_t fiveAxis, STOCK_t* stock) {
  MWSIM_t* mw = StateOfStock(stock);
  if (mw == nullptr) ERR_RETURN(ERR_NULL_OBJECT);
  ERR_PASS(RebuildFromCopies(mw, fiveAxis != 0, false, false, 0.01));
  return 0;
}

// Changes the session but not CUTSIM_t::sessionSubType, which the caller has to set afterwards, as
// MwInterfaceSetMillTool does.
int32_t MwInterfaceConvertToVisicut(MWSIM_t* mw, double facetTolerance) {
  if (mw == nullptr) ERR_RETURN(ERR_NULL_OBJECT);
  ERR_PASS(RebuildFromCopies(mw, true, true, true, facetTolerance));
  return 0;
}

// Replaces the whole set of fixtures. The old ones go before the new ones are built, so a failure
// leaves the simulation with no fixtures and not with the previous set.
int32_t MwInterfaceSetFixtures(const FRAME_t* frame, const RING_t* fixtures, STOCK_t* stock) {
  MWSIM_t* mw = StateOfStock(stock);
  if (fixtures == nullptr || mw == nullptr) ERR_RETURN(ERR_NULL_OBJECT);
  const bool solid = LiSessionGetType(mw->session) == kSessionSolid;
  (void)MwInterfaceRemoveFixtures(mw);
  int32_t status = 0;
  RingForEachPtr<MWFIXTURE_t>(fixtures, [&](MWFIXTURE_t* fixture) {
    if (status == 0 && fixture != nullptr && fixture->geometry != nullptr)
      status = MwInterfaceSolidFromGeom(frame, MW_SOLID_FIXTURE, fixture->geometry, mw);
  });
  if (status == 0) status = AddFixtures(mw, true, solid);
  if (status < 0) {
    // Nothing half-built: the fixtures made so far go again.
    (void)MwInterfaceRemoveFixtures(mw);
    ERR_RETURN(status);
  }
  return 0;
}

// Looks each session primitive up from its solid and does not rely on the fixturePrims ring, so
// fixtures that were never recorded there are taken out as well. A fixture is disabled, removed
// and destroyed in that order. The rings are emptied but kept for the next set.
int32_t MwInterfaceRemoveFixtures(MWSIM_t* mw) {
  if (mw == nullptr) ERR_RETURN(ERR_NULL_OBJECT);
  const bool solid = LiSessionGetType(mw->session) == kSessionSolid;
  RingForEachPtr<LiObject>(mw->fixtureSolids, [&](LiPrimitive fixture) {
    const LiSessionPrim prim = LiPrimitiveGetSessionPrim(fixture, mw->session);
    if (prim != nullptr) {
      if (solid) (void)LiViSolidSetEnabled(prim, 0);
      (void)LiSessionRemovePrim(prim);
    }
    (void)LiPrimitiveDestroy(fixture);
  });
  RingClear(mw->fixtureSolids);
  RingClear(mw->fixturePrims);
  return 0;
}

// Leads from a session primitive, such as the one a clash reports, back to the fixture solid that
// owns it. Each solid is asked for its primitive in this session; null means that the primitive is
// not a fixture.
LiPrimitive MwInterfaceFindFixture(LiSessionPrim sessionPrim, const MWSIM_t* mw) {
  if (mw == nullptr || sessionPrim == nullptr) return nullptr;
  LiPrimitive found = nullptr;
  RingForEachPtr<LiObject>(mw->fixtureSolids, [&](LiPrimitive fixture) {
    if (found == nullptr && LiPrimitiveGetSessionPrim(fixture, mw->session) == sessionPrim) found = fixture;
  });
  return found;
}

LiSession MwInterfaceGetSession(const MWSIM_t* mw) { return mw == nullptr ? nullptr : mw->session; }

// Moves a solid stock in place by the vector and so keeps its cuts. For a grid stock the vector is
// not read: the solid is built again from the stock's own shape, so that shape has to be in its
// new position already.
int32_t MwInterfaceTranslate(STOCK_t* stock, const POINT3_t* vector, CUTSIM_t* cutsim) {
  MWSIM_t* mw = StateOf(cutsim);
  if (stock == nullptr || mw == nullptr || mw->stockSolid == nullptr) return 0;
  if (cutsim->sessionSubType != 0) {
    if (vector == nullptr) ERR_RETURN(ERR_NULL_OBJECT);
    const double move[3] = {vector->x, vector->y, vector->z};
    (void)LiViSolidTranslate(mw->stockPrim, move);
    return 0;
  }
  // A grid stock is made again from the stock's own geometry (its cuts are
  // lost); the new solid is built before the old session goes, so that a
  // failure leaves the session as it was.
  const LiPrimitive previous = mw->stockSolid;
  GBUFF_t* grid = nullptr;
  const int32_t status = MwInterfaceBuildStockSolid(&cutsim->frame, 0, stock->manualResolution, stock->quality,
                                                    stock->resolution, stock->shape, stock, &grid, mw);
  if (status < 0) {
    // The build may have stored a new solid before it failed. That one is destroyed and the old
    // handle put back; when the handle has not changed there is nothing to destroy.
    if (mw->stockSolid != previous && mw->stockSolid != nullptr) (void)LiPrimitiveDestroy(mw->stockSolid);
    mw->stockSolid = previous;
    ReleaseGrid(&grid);
    ERR_RETURN(status);
  }
  (void)LiSessionDestroy(mw->session);
  RingClear(mw->fixturePrims);
  // These handles belonged to the session just destroyed and must not be used again. Stock and
  // tool get new ones below.
  mw->stockPrim = mw->toolPrim = mw->holderPrim = mw->designPrim = nullptr;
  (void)LiPrimitiveDestroy(previous);
  mw->session = LiSessionCreate(kSessionGrid);
  if (mw->session != nullptr) {
    mw->stockPrim = LiSessionAddPrim(mw->session, mw->stockSolid);
    if (mw->toolSolid != nullptr) mw->toolPrim = LiSessionAddPrim(mw->session, mw->toolSolid);
    SetSessionProperty(mw->session, 0x560003, Boolean(true));
  }
  // Held until the new stock has been added to its session, because the row callback reads the
  // heights from this grid.
  ReleaseGrid(&grid);
  if (mw->session == nullptr || mw->stockPrim == nullptr) ERR_RETURN(kKernelFailed);
  return 0;
}

// Ends a simulation whose tools are held by the tool cache: tool and holder solids are not
// destroyed here, MwInterfaceFreeToolCache does that. Fixtures and stock leave the session before
// it is put to sleep and destroyed. *mw is nulled, so a repeated call does nothing.
int32_t MwInterfaceDestroy(MWSIM_t** mw) {
  if (mw == nullptr || *mw == nullptr) return 0;
  MWSIM_t* state = *mw;
  (void)LiLineStyleDestroy(state->edgeLineStyle);
  (void)LiSolidStyleDestroy(state->solidStyle);
  (void)MwInterfaceDestroyMaterials(state->materials);
  // The comparison bands are the simulation's too: five materials each time otherwise.
  (void)MwInterfaceDestroyMaterials(state->comparisonMaterials);
  (void)MwInterfaceFreeToolColours(&state->toolColours);
  (void)MwInterfaceRemoveFixtures(state);
  RingFree(&state->fixtureSolids);
  RingFree(&state->fixturePrims);
  (void)LiSessionRemovePrim(state->stockPrim);
  (void)LiPrimitiveDestroy(state->stockSolid);
  (void)LiSessionSleep(state->session, 0, 0);
  // Nothing else reaches the design solid, the saved environment, the lathe
  // or the session once the record is gone.
  if (state->designSolid != nullptr) (void)LiPrimitiveDestroy(state->designSolid);
  if (state->savedEnvironment != nullptr) (void)LiMWEnvironmentDestroy(state->savedEnvironment);
  if (state->lathe != nullptr) (void)LiViLatheDestroy(state->lathe);
  (void)LiSessionDestroy(state->session);
  AllocFree(state);
  *mw = nullptr;
  return 0;
}

// Destroys the four solids, tool and holder included, and does not destroy the session, the styles
// or the materials. That is the reverse of MwInterfaceDestroy in each of these points, so use it
// only where no cache record still owns the tool and holder.
int32_t MwInterfaceFree(MWSIM_t** mw) {
  if (mw == nullptr || *mw == nullptr) return 0;
  MWSIM_t* state = *mw;
  (void)MwInterfaceRemoveFixtures(state);
  (void)MwInterfaceFreeToolColours(&state->toolColours);  // no one else reaches them
  RingFree(&state->fixtureSolids);
  RingFree(&state->fixturePrims);
  // The primitives leave the session before the solids they stand for are destroyed.
  for (LiSessionPrim prim : {state->stockPrim, state->toolPrim, state->holderPrim, state->designPrim})
    (void)LiSessionRemovePrim(prim);
  for (LiPrimitive solid : {state->stockSolid, state->toolSolid, state->holderSolid, state->designSolid})
    if (solid != nullptr) (void)LiPrimitiveDestroy(solid);
  if (state->lathe != nullptr) {
    (void)LiViLatheStop(state->lathe);
    (void)LiViLatheDestroy(state->lathe);
  }
  AllocFree(state);
  *mw = nullptr;
  return 0;
}

// Destroys the tool and holder of each record and then the ring. It fits the active and the
// retired ring alike, since both hold pointers to the same kind of record.
int32_t MwInterfaceFreeToolCache(RING_t** ring) {
  if (ring == nullptr || *ring == nullptr) return 0;
  RingForEachPtr<MWTOOLCACHE_t>(*ring, [](MWTOOLCACHE_t* record) { FreeCacheRecord(record); });
  RingFree(ring);
  return 0;
}

namespace {

// The profile of a turning trace at the tool's reference point: its lines
// (arcs made into lines first) from the first vertex.
LiProfile TurningProfile(const TURNTOOL_t* tool, const TRACE_t* trace) {
  double chord = 0;
  if (ChordTolerance(&chord) < 0) return nullptr;
  TRACE_t* lines = nullptr;
  // Reported here because the function returns a handle and the caller sees nothing but null.
  if (const int32_t status = TraceToPolyline(chord, trace, &lines); status < 0) {
    ErrorReport(status, __FILE__, __LINE__);
    return nullptr;
  }
  const RingPtr linesHolder(lines);
  const auto* first = static_cast<const TRACEVERTEX_t*>(RingGetAt(lines, 0));
  if (first == nullptr) return nullptr;
  const double xr = tool->referenceX, yr = tool->referenceY;
  // Moves the tool's reference point to the origin of the profile: reference (2, 1) takes vertex
  // (5, 4) to (3, 3). Unlike in MwInterfaceRotatedSolid, x and y keep their order.
  const double start[2] = {first->x - xr, first->y - yr};
  const LiProfile profile = LiProfileCreate(start);
  if (profile == nullptr) return nullptr;
  double last[3] = {first->x, first->y, first->z};
  RINGNODE_t* cursor = nullptr;
  TRACESEG_t segment{};
  while (TraceNextSegment(lines, &cursor, &segment) != 0) {
    if (segment.kind != TRACESEG_LINE) continue;
    const double at[3] = {segment.vtx1->x, segment.vtx1->y, segment.vtx1->z};
    if (Distance3(at, last) <= kStepLength) continue;
    const double point[2] = {at[0] - xr, at[1] - yr};
    (void)LiProfileAddLine(profile, point, 0);
    std::copy(at, at + 3, last);
  }
  return profile;
}

}  // namespace

LiPrimitive MwInterfaceTurningInsert(int32_t, const TURNTOOL_t* tool, const TRACE_t* profile) {
  if (tool == nullptr || profile == nullptr) return nullptr;
  const LiProfile outline = TurningProfile(tool, profile);
  if (outline == nullptr) return nullptr;
  // The insert reaches equally far to both sides of the profile plane: thickness 4 gives -2 to 2.
  const double half = tool->thickness / 2;
  const LiPrimitive insert = LiPrimitiveCreateTurningTool(outline, 0, -half, half, 0, 0, 0);
  (void)LiProfileDestroy(outline);
  return insert;
}

LiPrimitive MwInterfaceTurningHolder(int32_t referenceType, const TURNTOOL_t* tool, const TRACE_t* profile) {
  if (tool == nullptr || profile == nullptr) return nullptr;
  TRACE_t* ring = nullptr;
  if (const int32_t status = RingCreate(sizeof(TRACEVERTEX_t), &ring); status < 0) {
    ErrorReport(status, __FILE__, __LINE__);
    return nullptr;
  }
  const RingPtr ringHolder(ring);
  // Fills the ring with the outline of the holder, which then goes through the same profile
  // conversion as the insert.
  if (const int32_t status = TToolBuildHolderOutline(referenceType, tool, profile, ring); status < 0) {
    ErrorReport(status, __FILE__, __LINE__);
    return nullptr;
  }
  const LiProfile outline = TurningProfile(tool, ring);
  if (outline == nullptr) return nullptr;
  const double thickness = tool->thickness;
  double below = 0, above = 0;
  // The holder reaches a quarter of the thickness to one side and two and a quarter to the other.
  // With thickness 4, orientations 1 and 3 give 1 below and 9 above; other orientations give 9
  // below and 1 above.
  if (tool->orientation == 1 || tool->orientation == 3) {
    below = thickness / 4;
    above = 2 * thickness + below;
  } else {
    above = thickness / 4;
    below = 2 * thickness + above;
  }
  const LiPrimitive holder = LiPrimitiveCreateTurningHolder(outline, 0, -below, above, 0, 0, 0);
  (void)LiProfileDestroy(outline);
  return holder;
}

// ---- Tools and cuts ---------------------------------------------------------------

CProfileHolder::CProfileHolder(const double start[2]) : deleter_(&LiProfileDestroy), profile_(LiProfileCreate(start)) {
  // Keeps the two members in step: both set or both null. An empty holder is recognised by this
  // state, also after a failed creation.
  if (profile_ == nullptr) deleter_ = nullptr;
}

CProfileHolder::~CProfileHolder() { Reset(); }

// The source is emptied so that a single holder remains to destroy the profile.
CProfileHolder::CProfileHolder(CProfileHolder&& other) noexcept : deleter_(other.deleter_), profile_(other.profile_) {
  other.deleter_ = nullptr;
  other.profile_ = nullptr;
}

CProfileHolder& CProfileHolder::operator=(CProfileHolder&& other) noexcept {
  // Without this test a self-assignment would destroy the profile in Reset and then lose it.
  if (this != &other) {
    Reset();
    deleter_ = other.deleter_;
    profile_ = other.profile_;
    other.deleter_ = nullptr;
    other.profile_ = nullptr;
  }
  return *this;
}

void CProfileHolder::Reset() {
  if (profile_ != nullptr && deleter_ != nullptr) (void)deleter_(profile_);
  profile_ = nullptr;
  deleter_ = nullptr;
}

// Passes the profile to the caller, who must destroy it from then on; the holder's destructor
// finds nothing left.
LiProfile CProfileHolder::Release() {
  const LiProfile profile = profile_;
  profile_ = nullptr;
  deleter_ = nullptr;
  return profile;
}

namespace {

constexpr double kCoincident = 1e-14;
constexpr double kRotationEpsilon = 1e-9;  // degrees
constexpr int32_t kFluteTop = TRACEVTX_FLUTE_TOP;
constexpr int32_t kClashStock = 5;
constexpr int32_t kClashFixture = 2;
constexpr int32_t kClassProperty = 0x56000B;
constexpr int32_t kVisualMaterial = 5;
constexpr int32_t kClashMaterial = 4;
constexpr int32_t kToolMaterialKind = 1;
constexpr int32_t kMotionTransfer = 5;
constexpr int32_t kThreadTurningType = 408;
constexpr double kMinLead = 1e-14;

double VertexDistance(const double a[3], const double b[3]) { return Distance3(a, b); }

// The leading edge case of a shared_ptr that does not lock: nothing.
std::shared_ptr<CToolOwner> LockOwner(const std::weak_ptr<CToolOwner>& owner) { return owner.lock(); }

// Takes the trace by value, so callers move theirs in. The profile is released on return, after
// the kernel has made the holder primitive from it.
LiPrimitive HolderFromTrace(CTraceHolder trace, int32_t mode) {
  CProfileHolder profile = MwInterfaceProfileFromTrace(trace, mode);
  if (profile.IsEmpty()) return nullptr;
  return LiPrimitiveCreateToolHolder(profile.Get(), 0, 0, 0);
}

}  // namespace

// Turns each vertex into a profile point of |x| and |z|. y does not reach the profile but still
// counts when two vertices are tested for being apart. An empty trace or a refused first point
// gives an empty holder, which the caller has to test.
CProfileHolder MwInterfaceProfileFromTrace(const CTraceHolder& trace, int32_t mode) {
  CProfileHolder profile;
  const TRACE_t* held = trace.Get();
  if (held == nullptr) return profile;
  double maxX = std::numeric_limits<double>::lowest(), maxZ = std::numeric_limits<double>::lowest();
  double last[3] = {0, 0, 0};
  bool started = false;
  TraceForEachVertex(held, [&](const TRACEVERTEX_t& vertex) {
    double x = std::fabs(vertex.x), z = std::fabs(vertex.z);
    // For a grid session both coordinates become running maxima, so the outline does not step back
    // inwards or downwards: radii 3, 5, 4 come out as 3, 5, 5.
    if (mode == kSessionGrid) {
      maxX = std::max(maxX, x);
      maxZ = std::max(maxZ, z);
      x = maxX;
      z = maxZ;
    }
    const double at[3] = {x, vertex.y, z};
    const double point[2] = {x, z};
    if (!started) {
      profile = CProfileHolder(point);
      started = true;
    } else if (VertexDistance(at, last) > kCoincident && !profile.IsEmpty()) {
      (void)LiProfileAddLine(profile.Get(), point, 0);
    }
    std::copy(at, at + 3, last);
  });
  return profile;
}

// Walks the trace from its last vertex towards its first and stops after the vertex whose z equals
// the given length, so what lies beyond it is not part of the tool. Without such a vertex the
// whole trace is used. Null means no vertices or a refused profile.
LiPrimitive MwInterfaceToolFromProfile(int32_t sessionType, const TRACE_t* profile, double cuttingLength) {
  if (profile == nullptr) return nullptr;
  const int32_t count = RingCount(profile);
  if (count < 1) return nullptr;
  const bool grid = sessionType == kSessionGrid;
  // Starts at the lowest double, so when no vertex carries the flute-top flag the widening below
  // does not come into play.
  double fluteRadius = std::numeric_limits<double>::lowest();
  if (grid) {
    TraceForEachVertex(profile, [&](const TRACEVERTEX_t& vertex) {
      if ((vertex.flags & kFluteTop) != 0) fluteRadius = std::max(fluteRadius, std::fabs(vertex.x));
    });
  }
  bool fluteMet = false;
  std::unique_ptr<CProfileHolder> made;
  double last[3] = {0, 0, 0};
  for (int32_t i = count - 1; i >= 0; --i) {
    const auto* vertex = static_cast<const TRACEVERTEX_t*>(RingGetAt(profile, i));
    if (vertex == nullptr) break;
    if (grid && (vertex->flags & kFluteTop) != 0) fluteMet = true;
    double x = std::fabs(vertex->x);
    // From the first flute-top vertex met on this backward walk, smaller radii are widened to the
    // flute radius: with a flute radius of 5, a neck of radius 3 is passed on as 5. Solid sessions
    // get the true shape.
    if (grid && fluteMet && x < fluteRadius) x = fluteRadius;
    const double point[2] = {x, vertex->z};
    const double raw[3] = {vertex->x, vertex->y, vertex->z};
    if (made == nullptr) {
      made = std::make_unique<CProfileHolder>(point);
      if (made->IsEmpty()) return nullptr;
    } else if (VertexDistance(raw, last) > kCoincident) {
      (void)LiProfileAddLine(made->Get(), point, 0);
    }
    std::copy(raw, raw + 3, last);
    if (std::fabs(vertex->z - cuttingLength) <= kCoincident) break;
  }
  if (made == nullptr) return nullptr;
  return LiPrimitiveCreateTool(made->Get(), 0, 0, 0);
}

// Copies the holder outline, lifts it by the projection and makes a primitive from it: with
// projection 50, outline height 0 ends up at 50. The owner stays locked while its outline is read;
// an owner that is gone gives null.
LiPrimitive MwInterfaceCreateHolder(const std::weak_ptr<CToolOwner>& owner, double projection, int32_t mode) {
  const std::shared_ptr<CToolOwner> locked = LockOwner(owner);
  if (locked == nullptr) return nullptr;
  const TRACE_t* outline = locked->GetHolderProfile();
  if (outline == nullptr) return nullptr;
  CTraceHolder trace = CTraceHolder::CreateFromTrace(outline);
  if (trace.IsEmpty()) return nullptr;
  const POINT3_t up{0, 0, projection};
  trace.Translate(&up);
  return HolderFromTrace(std::move(trace), mode);
}

// Puts the bare shank under the holder. The profile starts on the axis at projection minus shank
// length, goes out to the shank radius, up to the projection and on along the lifted holder
// outline. Diameter 10, length 20 and projection 50 begin with (0, 30), (5, 30), (5, 50). A shank
// length within 1e-6 of zero falls back to the plain holder.
LiPrimitive MwInterfaceCreateHolderWithShank(const std::weak_ptr<CToolOwner>& owner, double shankDiameter,
                                             double shankLength, double projection, int32_t mode) {
  if (std::fabs(shankLength) <= 1e-6) return MwInterfaceCreateHolder(owner, projection, mode);
  const std::shared_ptr<CToolOwner> locked = LockOwner(owner);
  if (locked == nullptr) return nullptr;
  const TRACE_t* outline = locked->GetHolderProfile();
  if (outline == nullptr) return nullptr;
  CTraceHolder trace = CTraceHolder::CreateEmpty();
  if (trace.IsEmpty()) return nullptr;
  const double bottom = projection - shankLength, half = shankDiameter / 2;
  for (const auto& [x, z] : {std::pair{0.0, bottom}, std::pair{half, bottom}, std::pair{half, projection}}) {
    TRACEVERTEX_t vertex{};
    vertex.x = x;
    vertex.z = z;
    if (trace.AppendVertex(&vertex) != 0) return nullptr;
  }
  bool failed = false;
  bool first = true;
  TraceForEachVertex(outline, [&](const TRACEVERTEX_t& vertex) {
    // The outline's first vertex is dropped because the shank's last point leads into the second
    // one. After a failed append the remaining vertices are passed over and null is returned
    // below.
    if (first || failed) {
      first = false;
      return;
    }
    TRACEVERTEX_t moved = vertex;
    moved.z += projection;
    if (trace.AppendVertex(&moved) != 0) failed = true;
  });
  if (failed) return nullptr;
  return HolderFromTrace(std::move(trace), mode);
}

LiPrimitive MwInterfaceCreateConeHolder(double diameter, double base, double height, double taperDegrees) {
  // A holder without width or height is refused; the negated tests refuse values that are not
  // numbers too.
  if (!(diameter / 2 >= kCoincident) || !(height >= kCoincident)) return nullptr;
  // The widening of the radius over the height: height 10 at 45 degrees adds 10. A taper of zero
  // or less gives a plain cylinder.
  const double spread = taperDegrees > 0 ? height * std::tan(taperDegrees * kPi / 180) : 0;
  const LiProfile profile =
      ProfileOfPoints({{0, base}, {diameter / 2, base}, {diameter / 2 + spread, base + height}});
  if (profile == nullptr) return nullptr;
  const LiPrimitive holder = LiPrimitiveCreateToolHolder(profile, 0, 0, 0);
  (void)LiProfileDestroy(profile);
  return holder;
}

// Builds the blade as a mesh of 14 triangles over nine points, makes a solid of it, repairs that
// and has the kernel make a polygon tool from it. The solid in between is destroyed once the tool
// exists. Errors are reported on the spot, since the caller gets a handle or null.
LiPrimitive MwInterfaceKnifeTool(const CKnifeTool* knife) {
  if (knife == nullptr) {
    ErrorReport(ERR_NULL_OBJECT, __FILE__, __LINE__);
    return nullptr;
  }
  const double length = knife->GetBladeLength(), left = knife->GetLeftBevelWidth(),
               right = knife->GetRightBevelWidth(), leftHeight = knife->GetLeftBevelHeight(),
               rightHeight = knife->GetRightBevelHeight(), offset = knife->GetBladeOffset();
  // Half the thickness of the blade in y, taken from the bevel widths: 4 and 6 give 10 / 20 = 0.5,
  // so the blade is 1 thick.
  const double e = (left + right) / 20;
  // Point 0 is the tip at the origin. Points 1 and 2 are the outer ends of the left and right
  // bevel, 3 and 4 the same sides at blade length. Points 5 to 8 lie at plus and minus e on the
  // middle line, at blade length and at the height of the left bevel. The face table refers to
  // these positions, so keep their order.
  const POINT3_t p[9] = {{0, 0, 0},      {-left, 0, leftHeight}, {right, 0, rightHeight},
                         {-left, 0, length}, {right, 0, length}, {0, e, length},
                         {0, -e, length},    {0, e, leftHeight}, {0, -e, leftHeight}};
  static constexpr int32_t kFaces[14][3] = {{0, 1, 7}, {8, 1, 0}, {7, 2, 0}, {8, 2, 0}, {7, 1, 3},
                                            {8, 1, 3}, {7, 2, 4}, {8, 2, 4}, {7, 5, 3}, {8, 6, 3},
                                            {7, 5, 4}, {8, 6, 4}, {3, 5, 4}, {3, 6, 4}};
  MESH_t* made = nullptr;
  const int32_t capacity = 14;
  if (const int32_t status = MeshCreate(u"Stock Mesh", &capacity, &made); status < 0) {
    ErrorReport(status, __FILE__, __LINE__);
    return nullptr;
  }
  const MeshPtr mesh(made);
  for (const auto& face : kFaces) {
    const POINT3_t& a = p[face[0]];
    const POINT3_t& b = p[face[1]];
    const POINT3_t& c = p[face[2]];
    POINT3_t normal{0, 0, 0};
    (void)TriNormal(&a, &b, &c, &normal);
    // The blade offset shifts the mesh along x only. The normal was worked out from the unshifted
    // points, which is the same, because a shift does not turn a triangle.
    if (const int32_t status = MeshAddTriangle(a.x - offset, a.y, a.z, b.x - offset, b.y, b.z, c.x - offset, c.y,
                                               c.z, &normal, made);
        status < 0) {
      ErrorReport(status, __FILE__, __LINE__);
      return nullptr;
    }
  }
  LiPrimitive solid = nullptr;
  if (const int32_t status = MwInterfaceTriangleSolid(made, MW_SOLID_TOOL, &solid); status < 0) {
    ErrorReport(status, __FILE__, __LINE__);
    return nullptr;
  }
  if (solid == nullptr) {
    ErrorReport(ERR_FAILED, __FILE__, __LINE__);
    return nullptr;
  }
  (void)MwInterfaceRepairSolid(solid);
  const LiPrimitive tool = LiPrimitiveCreatePolygonTool(solid, 0, 0, 0);
  (void)LiPrimitiveDestroy(solid);
  if (tool == nullptr) ErrorReport(ERR_FAILED, __FILE__, __LINE__);
  return tool;
}

namespace {

// What a set-up or cut works on: nothing unless all of it is there.
struct CutContext {
  MOP_t* operation = nullptr;
  TOOL_t* tool = nullptr;
  CUTSIM_t* cutsim = nullptr;
  CLS_t* toolpath = nullptr;
  MWSIM_t* mw = nullptr;
};

// All or nothing: on false the fields may be partly filled and must not be used. The callers
// answer false with 0, so a step without operation, tool, toolpath or simulation is passed over
// and is not an error.
bool GetContext(SIMSTEPPER_t* stepper, CutContext* context) {
  if (stepper == nullptr || stepper->currentNode == nullptr || stepper->currentNode->data == nullptr) return false;
  context->operation = *static_cast<MOP_t**>(stepper->currentNode->data);
  if (context->operation == nullptr) return false;
  context->tool = context->operation->tool;
  context->cutsim = stepper->cutsim;
  context->toolpath = stepper->toolpath;
  context->mw = StateOf(context->cutsim);
  return context->tool != nullptr && context->cutsim != nullptr && context->toolpath != nullptr &&
         context->mw != nullptr;
}

// A frame without axes (a toolpath's coordinate system never set) stands for the identity.
FRAME_t FrameOrIdentity(const FRAME_t& frame) {
  if (MathLength(frame.xAxis) <= 1e-14 || MathLength(frame.yAxis) <= 1e-14 || MathLength(frame.zAxis) <= 1e-14)
    return FRAME_t{{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {0, 0, 1}};
  return frame;
}

// Points and directions of the toolpath's coordinate system in the simulation frame.
class Converter {
 public:
  Converter(const CLS_t* toolpath, const CUTSIM_t* cutsim)
      : from_(FrameOrIdentity(toolpath->msys)), to_(FrameOrIdentity(cutsim->frame)) {
    // When both frames agree within 1e-6 the points pass through unchanged, which saves the work
    // and the rounding of a round trip.
    same_ = FrameEqualTol(1e-6, &from_, &to_) != 0;
  }
  POINT3_t Point(const POINT3_t& p) const {
    if (same_) return p;
    // Goes out of one frame and into the other. With equal axes and origins (10, 0, 0) and (4, 0,
    // 0), point (1, 2, 3) becomes (11, 2, 3) and then (7, 2, 3). Directions take the same way
    // without the origins.
    return Express(MathSub(MathAdd(from_.origin, Across(p)), to_.origin));
  }
  POINT3_t Direction(const POINT3_t& d) const { return same_ ? d : Express(Across(d)); }

 private:
  POINT3_t Across(const POINT3_t& p) const {
    return MathAdd(MathAdd(MathScale(from_.xAxis, p.x), MathScale(from_.yAxis, p.y)), MathScale(from_.zAxis, p.z));
  }
  // Dot products give coordinates only along unit axes at right angles, so the target frame has to
  // be of that kind.
  POINT3_t Express(const POINT3_t& w) const { return {MathDot(w, to_.xAxis), MathDot(w, to_.yAxis), MathDot(w, to_.zAxis)}; }
  FRAME_t from_, to_;
  bool same_ = true;
};

void ToArray(const POINT3_t& p, double out[3]) {
  out[0] = p.x;
  out[1] = p.y;
  out[2] = p.z;
}

// v turned about the unit vector of axis by degrees, right-handed (Rodrigues).
POINT3_t RotateAbout(const POINT3_t& v, const POINT3_t& axis, double degrees) {
  const double length = MathLength(axis);
  // An axis without length names no rotation, so the vector comes back as it was.
  if (!(length > 0)) return v;
  const POINT3_t n = MathScale(axis, 1 / length);
  const double a = degrees * kPi / 180, c = std::cos(a), s = std::sin(a);
  // For example (1, 0, 0) turned by 90 degrees about z gives the cross product (0, 1, 0), as the
  // cosine is 0 and the part along the axis is 0.
  return MathAdd(MathAdd(MathScale(v, c), MathScale(MathCross(n, v), s)), MathScale(n, MathDot(n, v) * (1 - c)));
}

// The requested sub-type as the session serves it: a solid session serves 0 as 1.
int32_t ServedSubType(const CUTSIM_t* cutsim) {
  return cutsim->subType == 0 && cutsim->sessionSubType != 0 ? 1 : cutsim->subType;
}

CSawTool* SawOf(const TOOL_t* tool) {
  // The kind is tested before the specific pointer is looked at. A null pointer or another
  // specific tool gives null from the cast, so callers can use the result as a yes or no.
  return tool->kind == TOOLKIND_SPECIFIC ? dynamic_cast<CSawTool*>(tool->specific) : nullptr;
}
CKnifeTool* KnifeOf(const TOOL_t* tool) {
  return tool->kind == TOOLKIND_SPECIFIC ? dynamic_cast<CKnifeTool*>(tool->specific) : nullptr;
}

// The id compared with a cache record's key. Turning tools and missing tool data give 0.
int32_t ToolKey(const TOOL_t* tool) {
  switch (tool->kind) {
    case TOOLKIND_MILL:
      return tool->mill != nullptr ? tool->mill->id : 0;
    case TOOLKIND_DRILL:
      return tool->drill != nullptr ? tool->drill->id : 0;
    case TOOLKIND_SPECIFIC:
      return tool->specific != nullptr ? tool->specific->GetId() : 0;
    default:
      return 0;
  }
}

// Overall length, cutting length and shank diameter of the tool (0 for turning tools).
struct ToolLengths {
  double overall = 0, cutting = 0, shank = 0;
};
// Reads the tool data of the stated kind without a null test, so that data must be present.
ToolLengths LengthsOf(const TOOL_t* tool) {
  switch (tool->kind) {
    case TOOLKIND_MILL:
      return {tool->mill->overallLength, tool->mill->fluteLength, tool->mill->shankDiameter};
    case TOOLKIND_DRILL:
      return {tool->drill->overallLength, tool->drill->fluteLength, tool->drill->shankDiameter};
    case TOOLKIND_SPECIFIC:
      return {tool->specific->GetLength(), tool->specific->GetCuttingLength(), tool->specific->GetDiameter()};
    default:
      return {};
  }
}

// The size that caps the tolerance: 0 for specific tools, the nose radius of
// a turning tool, the radius of a drill, the flute-top radius of a tapered mill.
double ToolSize(const TOOL_t* tool) {
  switch (tool->kind) {
    case TOOLKIND_MILL:
      return tool->mill->taperAngle > 0 ? tool->mill->fluteTopRadius : tool->mill->radius;
    case TOOLKIND_DRILL:
      return tool->drill->radius;
    case TOOLKIND_TURN:
      return tool->turn->noseRadius;
    default:
      return 0;
  }
}

// The new tool primitive of a mill, drill, saw or knife; null for other tools.
LiPrimitive MakeToolPrimitive(const TOOL_t* tool, int32_t sessionType) {
  switch (tool->kind) {
    case TOOLKIND_MILL: {
      const MILLTOOL_t* mill = tool->mill;
      // The profile option counts in a solid session and for flat, bull and reserved mills. Ball
      // mills are made by the kernel's ball tool in both cases, and other mill types always come
      // from their profile.
      const bool fromProfile = mill->profileOption != 0 && sessionType == kSessionSolid;
      switch (mill->type) {
        case MILL_FLAT:
          return fromProfile ? MwInterfaceToolFromProfile(sessionType, mill->profile, mill->overallLength)
                             : LiPrimitiveCreateFlatEndTool(mill->overallLength, mill->radius);
        case MILL_BALL:
          return LiPrimitiveCreateBallEndTool(mill->overallLength, mill->radius);
        case MILL_BULL:
        case MILL_RESERVED:
          return fromProfile ? MwInterfaceToolFromProfile(sessionType, mill->profile, mill->overallLength)
                             : LiPrimitiveCreateBullNoseTool(mill->overallLength, mill->radius, mill->cornerRadius);
        default:
          return MwInterfaceToolFromProfile(sessionType, mill->profile, mill->overallLength);
      }
    }
    case TOOLKIND_DRILL:
      return MwInterfaceToolFromProfile(sessionType, tool->drill->profile, tool->drill->overallLength);
    case TOOLKIND_SPECIFIC:
      if (const CKnifeTool* knife = KnifeOf(tool)) return MwInterfaceKnifeTool(knife);
      if (CSawTool* saw = SawOf(tool)) return MwInterfaceToolFromProfile(sessionType, saw->GetSawProfile(), saw->GetLength());
      return nullptr;
    default:
      return nullptr;
  }
}

// Whether the session holds the primitive.
bool SessionHolds(LiSession session, LiPrimitive primitive) {
  if (primitive == nullptr) return false;
  // Compares handles from the session's own list and does not pass the primitive to the kernel, so
  // it can also be asked about a cached handle that may no longer exist. The list has to be given
  // back afterwards.
  const LiHandle list = LiSessionGetPrims(session);
  if (list == nullptr) return false;
  bool found = false;
  const int32_t count = LiPrimitiveListCount(list);
  for (int32_t i = 0; i < count && !found; ++i) found = LiPrimitiveListGet(list, i) == primitive;
  (void)LiPrimitiveReferenceDestroy(list, 0);
  return found;
}

LiSessionPrim SessionPrimOf(LiSession session, LiPrimitive primitive) {
  // Reuses the primitive when the solid is already in the session, so that a solid is not added
  // twice.
  const LiSessionPrim prim = LiPrimitiveGetSessionPrim(primitive, session);
  return prim != nullptr ? prim : LiSessionAddPrim(session, primitive);
}

// Moves the cache record of the node to the retired ring (created on first use).
int32_t Retire(CUTSIM_t* cutsim, RINGNODE_t* node) {
  // The target ring is made before the node is detached, so a failure here leaves the record where
  // it was. Node and record move as they are and nothing is destroyed: the primitives may still be
  // in the session, and the retired ring goes on owning them.
  if (cutsim->retiredToolCache == nullptr) ERR_PASS(RingCreate(sizeof(MWTOOLCACHE_t*), &cutsim->retiredToolCache));
  (void)RingDetachNode(node, cutsim->toolCache);
  (void)RingAppendNode(node, cutsim->retiredToolCache);
  return 0;
}

// A colour record of the set-up's operation and tool, appended to the simulation's.
int32_t AppendToolColour(MWSIM_t* mw, MOP_t* operation) {
  // Made with new because MwInterfaceFreeToolColours uses delete, and with nothrow so that a lack
  // of memory becomes an error code.
  auto* record = new (std::nothrow) MWTOOLCOLOUR_t{};
  if (record == nullptr) ERR_RETURN(ERR_OUT_OF_MEMORY);
  MwToolColourInit(record, kToolMaterialKind, 0);
  MwToolColourSetMop(record, operation);
  // Reads the present tool primitive, so the tool set-up must have finished before this is called.
  MwToolColourSetPrim(record, mw->toolPrim);
  if (mw->toolColours == nullptr) {
    if (const int32_t status = RingCreate(sizeof(MWTOOLCOLOUR_t*), &mw->toolColours); status < 0) {
      MwToolColourFree(record);
      delete record;
      ERR_RETURN(status);
    }
  }
  if (const int32_t status = RingAppend(mw->toolColours, &record); status < 0) {
    MwToolColourFree(record);
    delete record;
    ERR_RETURN(status);
  }
  return 0;
}

// The nose offset of a turning tool of a class-5 operation that does not suppress it.
POINT3_t NoseOffset(const MOP_t* operation, const TOOL_t* tool) {
  POINT3_t offset{0, 0, 0};
  if (MopGetTypeClass(operation) != MOP_CLASS_TURNING || tool->kind != TOOLKIND_TURN || tool->turn == nullptr)
    return offset;
  const TURNPARAMS_t* params = operation->turnParams;
  // Missing parameters do not suppress the offset; reference type 0 is assumed for them below.
  if (params != nullptr && params->noseOffsetSuppressed != 0) return offset;
  (void)TToolGetNoseOffset(params != nullptr ? params->referenceType : 0, tool->turn, &offset);
  return offset;
}

}  // namespace

// Finds the tool in the cache or makes it, brings tool and holder into the session and writes the
// four handles at the end. After a failure the simulation record still names the previous tool,
// although cache records may already have moved to the retired ring.
int32_t MwInterfaceSetupMillTool(CUTSIM_t* cutsim, TOOL_t* tool, MWSIM_t* mw) {
  if (cutsim == nullptr || tool == nullptr || mw == nullptr || tool->record == nullptr) ERR_RETURN(ERR_NULL_OBJECT);
  // The owner stays locked until the set-up ends.
  const std::shared_ptr<CToolOwner> owner = tool->owner.lock();
  const int32_t sessionType = LiSessionGetType(mw->session);
  const int32_t key = ToolKey(tool);
  // 1. The cache: a record of this tool with its key and its tool still in the session.
  MWTOOLCACHE_t* cached = nullptr;
  bool holderFound = false;
  if (cutsim->toolCache != nullptr) {
    RINGNODE_t* node = cutsim->toolCache->first;
    const int32_t count = RingCount(cutsim->toolCache);
    for (int32_t i = 0; i < count && node != nullptr && cached == nullptr; ++i) {
      // Read before the node may move to the retired ring, where its links would lead elsewhere.
      // The count was also taken beforehand, because retiring shortens the ring during the walk.
      auto* next = static_cast<RINGNODE_t*>(BsListNext(node));
      auto* record = *static_cast<MWTOOLCACHE_t**>(node->data);
      if (record != nullptr && record->toolRecord == tool) {
        // The key changes when the tool record has been given another tool, and the session test
        // fails after a rebuild without this tool. Either way the primitive no longer fits and the
        // record is retired.
        if (record->key == key && SessionHolds(mw->session, record->tool)) {
          cached = record;
          holderFound = SessionHolds(mw->session, record->holder);
        } else {
          ERR_PASS(Retire(cutsim, node));
        }
      }
      node = next;
    }
    // A new tool retires the record the scan ends at: the first one after a full pass.
    if (cached == nullptr && cutsim->toolCache->first != nullptr) ERR_PASS(Retire(cutsim, cutsim->toolCache->first));
  }
  // 2. The tool primitive.
  LiPrimitive toolSolid = cached != nullptr ? cached->tool : MakeToolPrimitive(tool, sessionType);
  if (toolSolid == nullptr) ERR_RETURN(kKernelFailed);
  CacheRecordPtr fresh;
  if (cached == nullptr) {
    fresh.reset(static_cast<MWTOOLCACHE_t*>(AllocZeroed(1, sizeof(MWTOOLCACHE_t))));
    if (fresh == nullptr) {
      (void)LiPrimitiveDestroy(toolSolid);
      ERR_RETURN(ERR_OUT_OF_MEMORY);
    }
    // Key and tool record together are what the scan above looks for the next time. The record
    // owns the new tool from here, so later error returns destroy it; a cached tool stays with its
    // own record.
    fresh->key = key;
    fresh->tool = toolSolid;
    fresh->toolRecord = tool;
  }
  const LiSessionPrim toolPrim = SessionPrimOf(mw->session, toolSolid);
  if (toolPrim == nullptr) ERR_RETURN(kKernelFailed);
  // 3. The holder: the cached one, or one made from the locked owner.
  LiPrimitive holderSolid = holderFound ? cached->holder : nullptr;
  bool madeHolder = false;
  if (holderSolid == nullptr && owner != nullptr) {
    const ToolLengths lengths = LengthsOf(tool);
    // A tool longer than its cutting length shows a bare shank below the holder: overall 80 and
    // cutting 30 give a shank of 50 ending at the holder at 80. Otherwise the holder is just
    // lifted by the overall length.
    holderSolid = lengths.overall > lengths.cutting
                      ? MwInterfaceCreateHolderWithShank(tool->owner, lengths.shank, lengths.overall - lengths.cutting,
                                                         lengths.overall, sessionType)
                      : MwInterfaceCreateHolder(tool->owner, lengths.overall, sessionType);
    madeHolder = holderSolid != nullptr;
  }
  LiSessionPrim holderPrim = nullptr;
  if (holderSolid != nullptr) {
    holderPrim = madeHolder ? LiSessionAddPrim(mw->session, holderSolid) : SessionPrimOf(mw->session, holderSolid);
    // The holder is optional: one that cannot be added is dropped, and the set-up succeeds without
    // it. A cached holder is not destroyed here, since its record owns it.
    if (holderPrim == nullptr) {
      if (madeHolder) (void)LiPrimitiveDestroy(holderSolid);
      holderSolid = nullptr;
    }
  }
  // 4. The records own what was made: a reused tool keeps its record, which
  // takes a new holder in place of one no longer in the session.
  if (cached != nullptr) {
    if (madeHolder && holderSolid != nullptr) {
      if (cached->holder != nullptr) (void)LiPrimitiveDestroy(cached->holder);
      cached->holder = holderSolid;
    }
  } else {
    fresh->holder = holderSolid;
    ERR_PASS(AppendCacheRecord(cutsim, std::move(fresh)));
  }
  mw->toolSolid = toolSolid;
  mw->toolPrim = toolPrim;
  mw->holderSolid = holderSolid;
  mw->holderPrim = holderPrim;
  return 0;
}

double MwInterfaceToolTolerance(int32_t toolValue, double toolTolerance, double toolSize, int32_t subType) {
  // toolValue from 1 to 10 scales the tolerance from ten times down to once its size: 0.01 with
  // value 5 gives 0.1 / 5 = 0.02. Values outside are clamped, which also rules out a division by
  // zero.
  const double tolerance = toolTolerance * 10 / std::clamp(toolValue, 1, 10);
  if (subType == 0) return tolerance;
  // Non-zero sub-types are capped at a tenth of the tool size: 0.02 for a tool of size 0.1 becomes
  // 0.01. The result is rounded to float precision.
  return static_cast<float>(std::min(tolerance, toolSize * 0.1));
}

// Prepares the simulation for the current operation. The tool is placed at the origin of the
// previous frame, where the next cut starts. The order matters: convert the session, set the tool
// up, record its colour, then select it, attach the holder, and set position and axis. An
// incomplete context returns 0 without a change.
int32_t MwInterfaceSetMillTool(int32_t toolValue, double toolTolerance, SIMSTEPPER_t* stepper) {
  CutContext c;
  if (!GetContext(stepper, &c)) return 0;
  const double size = ToolSize(c.tool);
  if (!std::isfinite(toolTolerance) || !std::isfinite(size)) ERR_RETURN(ERR_BAD_ARGUMENT);
  const Converter convert(c.toolpath, c.cutsim);
  double position[3];
  ToArray(convert.Point(stepper->previousFrame.origin), position);
  const CSawTool* saw = SawOf(c.tool);
  POINT3_t sawB{0, 0, 0}, sawA{0, 0, 1};
  double angle = 0;
  if (saw != nullptr) {
    // A saw is aligned by its frame: the reversed y axis is the starting direction, which is
    // turned about the z axis by the blade angle further down.
    sawB = MathScale(convert.Direction(stepper->previousFrame.yAxis), -1);
    sawA = convert.Direction(stepper->previousFrame.zAxis);
  } else {
    const POINT3_t xAxis{1, 0, 0};
    double radians = 0;
    if (MathAngleBetweenVectors(&xAxis, &stepper->currentFrame.xAxis, &stepper->currentFrame.zAxis, &radians) == 0) {
      angle = radians * kDegreesPerRadian;
      // Brings the turn into the range up to half a turn either way, so the shorter way is taken:
      // 270 becomes -90.
      if (angle > 180) angle -= 360;
    }
  }
  // The session serves the requested sub-type: a grid session becomes a solid one.
  const int32_t requested = ServedSubType(c.cutsim);
  // Done before the tool set-up because the conversion makes a new session, and primitives added
  // to the old one would be lost.
  if (c.cutsim->sessionSubType == 0 && requested != 0) {
    ERR_PASS(MwInterfaceConvertToVisicut(c.mw, toolTolerance));
    c.cutsim->sessionSubType = requested;
  }
  ERR_PASS(MwInterfaceSetupMillTool(c.cutsim, c.tool, c.mw));
  MWSIM_t* mw = c.mw;
  // A lathe still running from an earlier turning operation is stopped before the mill tool is
  // selected.
  if (mw->lathe != nullptr && LiViLatheGetStarted(mw->lathe) != 0) (void)LiViLatheStop(mw->lathe);
  ERR_PASS(AppendToolColour(mw, c.operation));
  const double tolerance = MwInterfaceToolTolerance(toolValue, toolTolerance, size, requested);
  if (requested != 0) {
    if (requested == 1 || requested == 2) {
      (void)LiViSolidSetVisualTolerance(mw->toolPrim, tolerance);
      (void)LiViSolidSetFacetTolerance(mw->toolPrim, tolerance);
      (void)LiViToolSelect(mw->toolPrim, 1);
      if (mw->holderPrim != nullptr) (void)LiViToolAttachHolder(mw->toolPrim, mw->holderPrim, 0, 1);
      (void)LiViToolSetPosition(mw->toolPrim, position);
    }
    if (requested == 1) {
      double axis[3];
      if (saw != nullptr) {
        ToArray(RotateAbout(sawB, sawA, saw->GetBladeAngle()), axis);
        (void)LiViToolSetAxis(mw->toolPrim, axis);
      } else {
        ToArray(convert.Direction({0, 0, 1}), axis);
        (void)LiViToolSetAxis(mw->toolPrim, axis);
        // The axis is set first, since the turn about the tool's own axis uses it. Angles up to
        // 1e-9 degrees count as none.
        if (std::fabs(angle) > kRotationEpsilon) (void)LiViSolidRotate(mw->toolPrim, position, axis, angle);
      }
    } else if (requested == 2) {
      double axis[3];
      ToArray(convert.Direction(stepper->currentFrame.zAxis), axis);
      (void)LiViToolSetAxis(mw->toolPrim, axis);
    }
  } else {
    (void)LiRvToolSelect(mw->toolPrim, 1);
    // In a grid session a refused holder ends the set-up with an error, whereas the solid session
    // above goes on without looking at the status.
    if (mw->holderPrim != nullptr && LiRvToolAttachHolder(mw->toolPrim, mw->holderPrim, 0, 1) != 0)
      ERR_RETURN(kKernelFailed);
    (void)LiRvToolSetPosition(mw->toolPrim, position);
  }
  // Puts the fixtures back to their normal material, as a clash in an earlier operation may have
  // given them the clash material.
  const LiValue fixtureMaterial = Handle(mw->materials[kFixtureMaterial]);
  RingForEachPtr<LiObject>(mw->fixturePrims,
                           [&](LiSessionPrim prim) { (void)LiSessionPrimSetProperty(prim, kVisualMaterial, &fixtureMaterial); });
  return 0;
}

// Walks the clashes of the session after a cut and marks the toolpath record and the operation. A
// clash with a class-5 party is noted as event 1 even if the other party is a fixture; one with a
// class-2 party is noted as event 512, and that fixture is painted in the clash material. Other
// pairs leave no trace. The list is destroyed at the end.
void MwInterfaceProcessClashes(SIMSTEPPER_t* stepper, MWSIM_t* mw) {
  if (stepper == nullptr || mw == nullptr) return;
  const LiClashList list = LiClashListGet(mw->session);
  if (list == nullptr) return;
  MOP_t* operation = stepper->currentNode != nullptr && stepper->currentNode->data != nullptr
                         ? *static_cast<MOP_t**>(stepper->currentNode->data)
                         : nullptr;
  int32_t* stamp = stepper->toolpath != nullptr ? &stepper->toolpath->stamp : nullptr;
  for (LiClash clash = LiClashListGetFirstClash(list); clash != nullptr; clash = LiClashGetNextClash(clash)) {
    LiSessionPrim prims[2] = {nullptr, nullptr};
    int32_t classes[2] = {0, 0};
    for (int32_t k = 0; k < 2; ++k) {
      LiValue value{};
      // Properties 1 and 2 of a clash hold its two parties. One that cannot be read stays null.
      if (LiClashGetProperty(clash, k + 1, &value) == 0 && value.type == LI_TYPE_HANDLE)
        prims[k] = static_cast<LiSessionPrim>(value.handle);
      LiValue kind{};
      // A class that cannot be read stays 0, which matches neither of the tested classes.
      if (LiSessionPrimGetProperty(prims[k], kClassProperty, &kind) == 0) classes[k] = kind.integer;
    }
    if (classes[0] == kClashStock || classes[1] == kClashStock) {
      ClsMarkRecordEvent1(stamp, stepper->record);
      (void)MopSetSimFlag(operation, 1);
    } else if (classes[0] == kClashFixture || classes[1] == kClashFixture) {
      ClsMarkRecordEvent512(stamp, stepper->record);
      (void)MopSetSimFlag(operation, 1);
      const LiSessionPrim fixturePrim = classes[0] == kClashFixture ? prims[0] : prims[1];
      const LiPrimitive fixture = MwInterfaceFindFixture(fixturePrim, mw);
      (void)LiPrimitiveSetMaterial(fixture, mw->materials[kClashMaterial]);
      const LiValue clashMaterial = Handle(mw->materials[kClashMaterial]);
      (void)LiSessionPrimSetProperty(fixturePrim, kVisualMaterial, &clashMaterial);
    }
  }
  (void)LiClashListDestroy(list, 1);
}

// Cuts from the tool's present position to the origin of the current frame and then handles the
// clashes. The sub-type picks the kernel call: 0 a grid cut, 1 a cut with fixed axis or a saw cut,
// 2 a five-axis cut. Other sub-types return 0 without a move. The tool must have been placed by
// MwInterfaceSetMillTool.
int32_t MwInterfaceCutMill(SIMSTEPPER_t* stepper) {
  CutContext c;
  if (!GetContext(stepper, &c)) return 0;
  MWSIM_t* mw = c.mw;
  const Converter convert(c.toolpath, c.cutsim);
  POINT3_t end = convert.Point(stepper->currentFrame.origin);
  // Motion kind 5 gives the tool the same action 4 that the holder has in each cut, in place of 1.
  // The kind can change from step to step, so the types are set again before every cut.
  const int32_t stockAction = stepper->motionKind == kMotionTransfer ? 4 : 1;
  (void)LiSessionPrimSetInteractType(mw->toolPrim, 1, stockAction);
  (void)LiSessionPrimSetInteractType(mw->toolPrim, 2, 3);
  if (mw->holderPrim != nullptr) {
    (void)LiSessionPrimSetInteractType(mw->holderPrim, 1, 4);
    (void)LiSessionPrimSetInteractType(mw->holderPrim, 2, 3);
  }
  double at[3];
  LiStatus status = 0;
  switch (ServedSubType(c.cutsim)) {
    case 0:
      ToArray(end, at);
      status = LiRvToolDoLinearCut(mw->toolPrim, at);
      break;
    case 1:
      if (const CSawTool* saw = SawOf(c.tool)) {
        const POINT3_t axis = RotateAbout(convert.Direction(stepper->currentFrame.yAxis),
                                          convert.Direction(stepper->currentFrame.zAxis), saw->GetBladeAngle());
        if (c.operation->params != nullptr) {
          double offset = 0;
          (void)MopGetSawOffset(c.operation, &offset);
          // The axis is divided by its length so that the saw offset is a true distance: offset 3
          // along (0, 2, 0) moves the end by (0, 3, 0). An axis without length leaves the end
          // where it is.
          const double length = MathLength(axis);
          if (length > 0) end = MathAdd(end, MathScale(axis, offset / length));
        }
        double direction[3];
        ToArray(end, at);
        ToArray(axis, direction);
        status = LiViToolDo5AxisLinearCut(mw->toolPrim, at, direction);
      } else {
        double position[3] = {0, 0, 0}, first[3] = {1, 0, 0}, second[3] = {0, 0, 1};
        (void)LiViToolGetPosition(mw->toolPrim, position);
        (void)LiViSolidGetAxes(mw->toolPrim, first, second);
        // The linear cut takes an end point and no direction, so the tool is first turned on the
        // spot from its present first axis to the x axis of the current frame. As in the set-up,
        // the shorter way is used: 350 degrees become -10.
        const POINT3_t from{first[0], first[1], first[2]};
        double degrees = 0;
        if (MathAngleBetweenVectors2D(&from, &stepper->currentFrame.xAxis, nullptr, nullptr, &degrees) == 0) {
          if (degrees > 180) degrees -= 360;
          if (std::fabs(degrees) > kRotationEpsilon) (void)LiViSolidRotate(mw->toolPrim, position, second, degrees);
        }
        ToArray(end, at);
        status = LiViToolDoLinearCut(mw->toolPrim, at);
      }
      break;
    case 2: {
      double axis[3];
      ToArray(end, at);
      ToArray(convert.Direction(stepper->currentFrame.zAxis), axis);
      status = LiViToolDo5AxisLinearCut(mw->toolPrim, at, axis);
      break;
    }
    default:
      return 0;
  }
  // A refused cut is a failure of the simulation, not a move without clashes.
  if (status != 0) ERR_RETURN(kKernelFailed);
  // Read straight after the cut, so that the clashes are credited to the record the stepper stands
  // on.
  MwInterfaceProcessClashes(stepper, mw);
  return 0;
}

// Makes a new insert and holder on each call, without a look in the cache, and lets a cache record
// own them. A holder that cannot be made or added is left out; a missing insert is an error. The
// four handles change only after everything that can fail has succeeded.
int32_t MwInterfaceSetupTurningTool(CUTSIM_t* cutsim, MOP_t* operation, TOOL_t* tool, MWSIM_t* mw) {
  if (cutsim == nullptr || operation == nullptr || tool == nullptr || mw == nullptr) ERR_RETURN(ERR_NULL_OBJECT);
  if (LiSessionGetType(mw->session) != kSessionSolid || tool->kind != TOOLKIND_TURN || tool->turn == nullptr)
    ERR_RETURN(kKernelFailed);
  const int32_t referenceType = operation->turnParams != nullptr ? operation->turnParams->referenceType : 0;
  const LiPrimitive insert = MwInterfaceTurningInsert(referenceType, tool->turn, tool->turn->outline);
  if (insert == nullptr) ERR_RETURN(kKernelFailed);
  const LiPrimitive holder = MwInterfaceTurningHolder(referenceType, tool->turn, tool->turn->outline);
  // Owns both primitives from here, so the error returns below destroy them.
  CacheRecordPtr record = NewCacheRecord(insert, holder);
  if (record == nullptr) ERR_RETURN(ERR_OUT_OF_MEMORY);
  const LiSessionPrim toolPrim = LiSessionAddPrim(mw->session, insert);
  const LiSessionPrim holderPrim = holder != nullptr ? LiSessionAddPrim(mw->session, holder) : nullptr;
  if (toolPrim == nullptr) ERR_RETURN(kKernelFailed);
  ERR_PASS(AppendCacheRecord(cutsim, std::move(record)));
  mw->toolSolid = insert;
  mw->toolPrim = toolPrim;
  mw->holderSolid = holderPrim != nullptr ? holder : nullptr;
  mw->holderPrim = holderPrim;
  return 0;
}

// Prepares a turning step and does nothing unless the session serves sub-type 2. The kind of
// operation decides which set-up runs: turning operations make an insert, toolpath and hole-making
// operations go through the mill set-up, and others keep the tool already in place. Then the lathe
// is started before the tool is selected on it, placed, aligned and given its holder.
int32_t MwInterfaceSetTurningTool(void*, SIMSTEPPER_t* stepper) {
  CutContext c;
  if (!GetContext(stepper, &c) || c.cutsim->sessionSubType != 2) return 0;
  MWSIM_t* mw = c.mw;
  const Converter convert(c.toolpath, c.cutsim);
  double position[3];
  // The nose offset is taken off here in the same way as in MwInterfaceCutTurning, so that start
  // and end points refer to the same point of the insert.
  ToArray(MathSub(convert.Point(stepper->previousFrame.origin), NoseOffset(c.operation, c.tool)), position);
  const int32_t typeClass = MopGetTypeClass(c.operation);
  if (typeClass == MOP_CLASS_TURNING)
    ERR_PASS(MwInterfaceSetupTurningTool(c.cutsim, c.operation, c.tool, mw));
  else if (typeClass == MOP_CLASS_TOOLPATH || typeClass == MOP_CLASS_HOLE_MAKING)
    ERR_PASS(MwInterfaceSetupMillTool(c.cutsim, c.tool, mw));
  ERR_PASS(AppendToolColour(mw, c.operation));
  const double origin[3] = {0, 0, 0}, xPlus[3] = {1, 0, 0}, xMinus[3] = {-1, 0, 0}, zPlus[3] = {0, 0, 1},
               zMinus[3] = {0, 0, -1};
  (void)LiViLatheSetAxes(mw->lathe, origin, xPlus, zPlus);
  (void)LiViLatheStart(mw->lathe);
  (void)LiViTurningToolSelect(mw->toolPrim, mw->lathe, 0, 1);
  (void)LiViToolSetPosition(mw->toolPrim, position);
  if (c.tool->kind == TOOLKIND_TURN && c.tool->turn != nullptr) {
    const TURNTOOL_t* insert = c.tool->turn;
    const int32_t reference = c.operation->turnParams != nullptr ? c.operation->turnParams->referenceType : 0;
    const double* first = nullptr;
    const double* second = nullptr;
    // The shape is tested before the reference type. A plain rectangle takes the default axes
    // whatever its reference, pointed bars and groove tools go by reference alone, and the rest by
    // reference and orientation together.
    if (TToolIsPlainRectangle(insert) != 0) {
      first = xPlus, second = zPlus;
    } else if (TToolIsPointedBar(insert) != 0 || TToolIsGroove(insert) != 0) {
      if (reference == 0) first = xPlus, second = zPlus;
      if (reference == 1) first = xMinus, second = zMinus;
      if (reference == 2) first = zPlus, second = xMinus;
    } else if (reference == 0 && insert->orientation == 0) {
      first = xPlus, second = zPlus;
    } else if (reference == 0 && insert->orientation == 1) {
      first = xPlus, second = zMinus;
    } else if (reference == 1 && insert->orientation == 2) {
      first = xMinus, second = zPlus;
    } else if (reference == 1 && insert->orientation == 3) {
      first = xMinus, second = zMinus;
    } else if (reference == 2) {
      first = xPlus, second = zPlus;
    }
    // Every other combination leaves the insert's axes as they are.
    if (first != nullptr) (void)LiViSolidSetAxes(mw->toolPrim, first, second);
  }
  // The stepper can ask for an insert without its holder; the holder primitive stays in the
  // session but is not attached.
  if (mw->holderPrim != nullptr && stepper->suppressTurningHolder == 0)
    (void)LiViToolAttachHolder(mw->toolPrim, mw->holderPrim, 0.0, 1);
  return 0;
}

// Moves the insert to the current origin less the nose offset. A threading operation in motion
// kind 1 cuts with a turn of the part that matches its lead; the rest is cut as smooth turning.
// Clashes are handled only after the kernel has accepted the cut.
int32_t MwInterfaceCutTurning(SIMSTEPPER_t* stepper) {
  CutContext c;
  if (!GetContext(stepper, &c)) return 0;
  MWSIM_t* mw = c.mw;
  const Converter convert(c.toolpath, c.cutsim);
  const POINT3_t nose = NoseOffset(c.operation, c.tool);
  const POINT3_t end = MathSub(convert.Point(stepper->currentFrame.origin), nose);
  const bool threaded = c.operation->type == kThreadTurningType && stepper->motionKind == 1;
  double lead = 0;
  if (threaded) {
    lead = c.operation->turnParams != nullptr ? c.operation->turnParams->lengthPerTurn : 0;
    // The turn of the part divides by the lead: nothing is cut without one.
    if (!std::isfinite(lead) || lead <= kMinLead) ERR_RETURN(ERR_BAD_ARGUMENT);
  }
  (void)LiSessionPrimSetInteractType(mw->toolPrim, 1, stepper->motionKind == kMotionTransfer ? 4 : 1);
  if (mw->holderPrim != nullptr) (void)LiSessionPrimSetInteractType(mw->holderPrim, 1, 4);
  double at[3];
  ToArray(end, at);
  LiStatus status = 0;
  if (threaded) {
    // The turn follows from the length of the move: 20 along with a lead of 2 is 10 turns, or 3600
    // degrees. The orientation is put back to 0 before the cut, so each threading move starts from
    // the same angle.
    const POINT3_t start = MathSub(convert.Point(stepper->previousFrame.origin), nose);
    (void)LiViLatheSetOrientation(mw->lathe, 0);
    status = LiViTurningToolDoLinearCut(mw->toolPrim, at, MathDistance(end, start) / lead * 360);
  } else {
    status = LiViTurningToolDoSmoothLinearCut(mw->toolPrim, at);
  }
  if (status != 0) ERR_RETURN(kKernelFailed);
  MwInterfaceProcessClashes(stepper, mw);
  return 0;
}

// ---- State files and queries ----------------------------------------------------

namespace {

// Process-wide comparison thresholds: -x, -x / 3, x / 3, x, then zeros.
double comparisonThresholds[7] = {0, 0, 0, 0, 0, 0, 0};

// The file name as UTF-8, whole: false for an unpaired surrogate or a name
// the platform cannot open (a shortened name would open another file).
bool SnapshotPath(const char16_t* name, std::string* path) {
  if (name == nullptr) return false;
  const std::u16string_view wide(name);
  for (size_t i = 0; i < wide.size(); ++i) {
    const char16_t unit = wide[i];
    if (unit >= 0xD800 && unit <= 0xDBFF) {
      // A high surrogate needs a low one right after it, and the pair is then stepped over
      // together. A low one met on its own has no partner.
      if (i + 1 >= wide.size() || wide[i + 1] < 0xDC00 || wide[i + 1] > 0xDFFF) return false;
      ++i;
    } else if (unit >= 0xDC00 && unit <= 0xDFFF) {
      return false;
    }
  }
  *path = TextConvWideToUtf8(wide);
  return !path->empty() && path->size() < PATH_MAX;
}

// The kernel box of a session primitive as a BOX_t. False when the kernel has none.
bool KernelBox(LiSessionPrim prim, BOX_t* box) {
  LiValue value{};
  // The kernel lists minimum and maximum per axis, while BOX_t takes the three minima first: 0,
  // 10, 0, 5, 0, 2 becomes 0, 0, 0 and 10, 5, 2.
  if (LiSessionPrimGetProperty(prim, 0x560002, &value) != 0 || value.type != LI_TYPE_BOX) return false;
  *box = BOX_t{value.box[0], value.box[2], value.box[4], value.box[1], value.box[3], value.box[5]};
  return true;
}

}  // namespace

// The stream stays the caller's: the kernel file is attached to it and released again before the
// result is judged. A failed release counts as a failed write, whereas the reading counterpart
// drops that status.
int32_t MwInterfaceEnvironmentWrite(LiSession session, FILE* stream) {
  if (session == nullptr || stream == nullptr) ERR_RETURN(ERR_NULL_OBJECT);
  const LiFile file = LiFileAttach(stream);
  if (file == nullptr) ERR_RETURN(kKernelFailed);
  const LiStatus status = LiMWEnvironmentSaveToFile(session, file);
  const LiStatus released = LiFileRelease(file);
  if (status != 0 || released != 0) ERR_RETURN(kKernelFailed);
  return 0;
}

int32_t MwInterfaceEnvironmentRead(LiSession session, FILE* stream) {
  if (session == nullptr || stream == nullptr) ERR_RETURN(ERR_NULL_OBJECT);
  const LiFile file = LiFileAttach(stream);
  if (file == nullptr) ERR_RETURN(kKernelFailed);
  const LiStatus status = LiMWEnvironmentRestoreFromFile(session, file);
  (void)LiFileRelease(file);
  if (status != 0) ERR_RETURN(kKernelFailed);
  return 0;
}

int32_t MwInterfaceEnvironmentSave(MWSIM_t* mw) {
  if (mw == nullptr) return 0;
  // A second save replaces the first, which nothing would reach any more.
  if (mw->savedEnvironment != nullptr) (void)LiMWEnvironmentDestroy(mw->savedEnvironment);
  mw->savedEnvironment = LiMWEnvironmentSave(mw->session);
  // A refused save still returns 0; this flag is what tells the restore that there is something to
  // go back to.
  mw->environmentSaved = mw->savedEnvironment != nullptr ? 1 : 0;
  return 0;
}

// Keeps the saved environment, so the same state can be restored again. Without a save it does
// nothing, and the kernel's status does not reach the caller.
int32_t MwInterfaceEnvironmentRestore(MWSIM_t* mw) {
  if (mw == nullptr || mw->environmentSaved == 0) return 0;
  (void)LiMWEnvironmentRestore(mw->savedEnvironment);
  return 0;
}

// Writes the session without its fixtures, which are taken out for the save and added again
// afterwards. The path is checked and the file opened before the session is touched.
int32_t MwInterfaceSaveSnapshot(const char16_t* fileName, STOCK_t* stock) {
  MWSIM_t* mw = StateOfStock(stock);
  if (mw == nullptr) ERR_RETURN(ERR_NULL_OBJECT);
  std::string path;
  if (!SnapshotPath(fileName, &path)) ERR_RETURN(ERR_BINARY_WRITE);
  const LiFile file = LiFileOpen(path.c_str(), 2);
  if (file == nullptr) ERR_RETURN(ERR_BINARY_WRITE);
  const bool solid = LiSessionGetType(mw->session) == kSessionSolid;
  TakeOutFixtures(mw);
  const LiStatus saved = LiMWEnvironmentSaveToFile(mw->session, file);
  const LiStatus closed = LiFileClose(file);
  // The fixtures come back on every path: later cuts must still see the clamps.
  const int32_t added = AddFixtures(mw, false, solid);
  // The state of the file is judged first, so a failed save is reported as such even if the
  // fixtures could not be added either.
  if (saved != 0 || closed != 0) ERR_RETURN(kKernelFailed);
  ERR_PASS(added);
  return 0;
}

int32_t MwInterfaceRestoreSnapshot(const char16_t* fileName, STOCK_t* stock) {
  MWSIM_t* mw = StateOfStock(stock);
  if (mw == nullptr) ERR_RETURN(ERR_NULL_OBJECT);
  std::string path;
  if (!SnapshotPath(fileName, &path)) ERR_RETURN(ERR_FILE_OPEN);
  // A grid session loses its fixtures here for good, since their solids are destroyed; they have
  // to be set again after the restore.
  if (LiSessionGetType(mw->session) == kSessionGrid) (void)MwInterfaceRemoveFixtures(mw);
  const LiFile file = LiFileOpen(path.c_str(), 1);
  if (file == nullptr) ERR_RETURN(ERR_FILE_OPEN);
  const LiStatus restored = LiMWEnvironmentRestoreFromFile(mw->session, file);
  (void)LiFileClose(file);
  if (restored != 0) ERR_RETURN(kKernelFailed);
  // The restored stock must have a box to give; finding it waits for the
  // first query (it walked the stock's extremes, most of a restore).
  if (mw->stockSolid == nullptr || mw->stockPrim == nullptr ||
      LiSessionPrimGetProperty(mw->stockPrim, 0x560002, nullptr) != 0)
    ERR_RETURN(kKernelFailed);
  return 0;
}

int32_t MwInterfaceGetBounds(const CUTSIM_t* cutsim, BOX_t* box) {
  const MWSIM_t* mw = cutsim == nullptr ? nullptr : cutsim->machineWorks;
  if (mw == nullptr || box == nullptr) ERR_RETURN(ERR_NULL_OBJECT);
  BOX_t found{};
  // Read into a local box so that the caller's box is written on success only.
  if (!KernelBox(mw->stockPrim, &found)) ERR_RETURN(kKernelFailed);
  *box = found;
  return 0;
}

int32_t MwInterfaceExportSTL(double tolerance, CUTSIM_t* cutsim, const char16_t* fileName) {
  MWSIM_t* mw = StateOf(cutsim);
  if (mw == nullptr || fileName == nullptr) ERR_RETURN(ERR_NULL_OBJECT);
  if (cutsim->subType == 0) {
    SetControl(0x59000C, Real(tolerance));
    if (mw->session != nullptr) SetSessionProperty(mw->session, 0x59000D, Real(tolerance));
    SetControl(0x59000D, Tagged(LI_TYPE_INTEGER, 3));
    if (mw->session != nullptr) SetSessionProperty(mw->session, 0x59000E, Tagged(LI_TYPE_INTEGER, 3));
  }
  // The file is written from an extracted copy, so the stock in the session is not changed. The
  // copy is destroyed on every path from here.
  const LiPrimitive copy = LiPrimitiveSolidExtract(mw->stockPrim, 0, 0, 0);
  if (copy == nullptr) ERR_RETURN(kKernelFailed);
  const LiFile file = LiFileOpenWString(fileName, 2);
  if (file == nullptr) {
    (void)LiPrimitiveDestroy(copy);
    ERR_RETURN(kKernelFailed);
  }
  const LiStatus written = LiMWUSolidSaveToSTLFile(file, 1, copy, "TX Simulation Model");
  const LiStatus closed = LiFileClose(file);
  (void)LiPrimitiveDestroy(copy);
  if (written != 0 || closed != 0) ERR_RETURN(kKernelFailed);
  return 0;
}

// Slices the stock with a plane and returns the outline of each loop of the cut as a closed trace
// in a list. No simulation or no cut face body gives 0 with an empty list. On an error the loops
// gathered so far are freed and *loops stays null.
int32_t MwInterfaceSection(const POINT3_t* point, const POINT3_t* normal, CUTSIM_t* cutsim,
                           TRACELISTNODE_t** loops) {
  if (loops == nullptr) ERR_RETURN(ERR_NULL_OBJECT);
  *loops = nullptr;
  MWSIM_t* mw = StateOf(cutsim);
  if (mw == nullptr) return 0;
  if (point == nullptr || normal == nullptr) ERR_RETURN(ERR_NULL_OBJECT);
  const double at[3] = {point->x, point->y, point->z}, towards[3] = {normal->x, normal->y, normal->z};
  const LiSessionPrim slice = LiViSolidCreateSlice(mw->stockPrim, at, towards);
  const LiHandle body = LiViSolidGetBody(slice);
  const LiHandle query = LiBrBodyQueryCreate(body);
  // Set up before the body is tested, so the slice leaves the session even when nothing was cut.
  // The query goes before the slice whose body it was made for.
  struct SliceRelease {
    LiSessionPrim slice;
    LiHandle query;
    ~SliceRelease() {
      if (query != nullptr) (void)LiBrBodyQueryDestroy(query);
      if (slice != nullptr) (void)LiSessionRemovePrim(slice);
    }
  } release{slice, query};
  if (body == nullptr) return 0;
  TraceListPtr list;
  for (LiHandle face = LiBrBodyGetFirstFace(body); face != nullptr; face = LiBrFaceGetNextFace(face)) {
    for (LiHandle loop = LiBrFaceGetFirstLoop(face); loop != nullptr; loop = LiBrLoopGetNextLoop(loop)) {
      TRACE_t* made = nullptr;
      ERR_PASS(RingCreate(sizeof(TRACEVERTEX_t), &made));
      // Guards the trace until the list node has taken it; nodeHolder guards both from then on.
      RingPtr trace(made);
      TRACELISTNODE_t* node = nullptr;
      ERR_PASS(TraceListNodeCreate(made, &node));
      (void)trace.release();
      TraceListPtr nodeHolder(node);
      const LiHandle firstEdge = LiBrLoopGetFirstLoopEdge(loop);
      // The vertex's user pointer serves as a visited mark, and a vertex already marked is not
      // added again. Counting starts at 1 because null means not visited.
      intptr_t tag = 1;
      LiHandle edge = firstEdge;
      while (edge != nullptr) {
        const LiHandle vertex = LiBrLoopEdgeGetStartVertex(edge);
        if (vertex != nullptr && LiBrVertexGetPointer(vertex) == nullptr) {
          (void)LiBrVertexSetPointer(vertex, reinterpret_cast<void*>(tag++));
          double position[3] = {0, 0, 0};
          (void)LiBrVertexGetPosition(vertex, position);
          const POINT3_t p{position[0], position[1], position[2]};
          ERR_PASS(TraceAppendPoint(&p, &node->trace));
        }
        edge = LiBrLoopEdgeGetNextLoopEdge(edge);
        // The edges of a loop form a ring, so coming back to the first one ends the walk.
        if (edge == firstEdge) break;
      }
      const auto* first = static_cast<const TRACEVERTEX_t*>(RingGetAt(node->trace, 0));
      // The start vertex was taken just once, so its point is added again at the end to close the
      // outline.
      if (first != nullptr && TraceIsClosed(node->trace) == 0) {
        const POINT3_t p{first->x, first->y, first->z};
        ERR_PASS(TraceAppendPoint(&p, &node->trace));
      }
      // The list gives up its head before the append, because the head may change and reset would
      // otherwise free nodes that are still linked.
      TRACELISTNODE_t* appended = nodeHolder.release();
      TRACELISTNODE_t* head = list.release();
      (void)BsListAppend(appended, &head);
      list.reset(head);
    }
  }
  *loops = list.release();
  return 0;
}

namespace {

// Adds the design solid (made by makeDesign when there is none), sets the
// thresholds for the tolerance and colours the stock by them.
template <class MakeDesign>
int32_t Compare(MWSIM_t* mw, double tolerance, bool grid, bool mill, MakeDesign makeDesign) {
  // A design solid that is already there is used again, and the part or profile of this call is
  // then not read. To compare with another design, call MwInterfaceRemoveDesign first.
  if (mw->designSolid == nullptr) {
    ERR_PASS(makeDesign());
    mw->designPrim = LiSessionAddPrim(mw->session, mw->designSolid);
  } else if (mw->designPrim == nullptr) {
    mw->designPrim = LiSessionAddPrim(mw->session, mw->designSolid);
  }
  if (mw->designPrim == nullptr) ERR_RETURN(kKernelFailed);
  // The thresholds lie symmetrically around zero: tolerance 0.3 gives -0.3, -0.1, 0.1 and 0.3.
  const double third = tolerance / 3;
  const double thresholds[7] = {-tolerance, -third, third, tolerance, 0, 0, 0};
  // Kept process-wide for MwInterfaceComparisonThresholds, so the next comparison of whichever
  // simulation overwrites them.
  std::copy(thresholds, thresholds + 7, comparisonThresholds);
  if (grid) {
    if (mill)
      SetSessionProperty(mw->session, 0x59001A, Real(third));
    else
      SetControl(0x590018, Real(third));
  }
  const LiComparison comparison = LiComparisonCreate(4, comparisonThresholds, mw->comparisonMaterials);
  if (comparison == nullptr) ERR_RETURN(kKernelFailed);
  if (mw->stockPrim != nullptr) {
    const LiValue value = Handle(comparison);
    if (LiPrimitiveSetVisualProperty(mw->stockPrim, 1, &value) != 0) {
      (void)LiComparisonDestroy(comparison);
      ERR_RETURN(kKernelFailed);
    }
  }
  // Destroyed once the stock has been given it; a later comparison makes its own.
  if (LiComparisonDestroy(comparison) != 0) ERR_RETURN(kKernelFailed);
  return 0;
}

}  // namespace

int32_t MwInterfaceCompareMill(const FRAME_t* frame, double tolerance, const GEOM_t* part, STOCK_t* stock) {
  MWSIM_t* mw = StateOfStock(stock);
  if (part == nullptr || mw == nullptr) ERR_RETURN(ERR_NULL_OBJECT);
  ERR_PASS(Compare(mw, tolerance, stock->cutSim->subType == 0, true,
                   [&] { return MwInterfaceSolidFromGeom(frame, MW_SOLID_DESIGN, part, mw); }));
  return 0;
}

int32_t MwInterfaceCompareTurning(void*, double tolerance, const TRACE_t* profile, STOCK_t* stock) {
  MWSIM_t* mw = StateOfStock(stock);
  if (profile == nullptr || mw == nullptr) ERR_RETURN(ERR_NULL_OBJECT);
  ERR_PASS(Compare(mw, tolerance, stock->cutSim->subType == 0, false,
                   [&] { return MwInterfaceRotatedSolid(MW_SOLID_DESIGN, profile, mw); }));
  return 0;
}

const double* MwInterfaceComparisonThresholds() { return comparisonThresholds; }

// The session primitive goes before its solid. With both handles null the next comparison builds
// its design afresh.
void MwInterfaceRemoveDesign(CUTSIM_t* cutsim) {
  MWSIM_t* mw = StateOf(cutsim);
  if (mw == nullptr) return;
  if (mw->designPrim != nullptr) (void)LiSessionRemovePrim(mw->designPrim);
  if (mw->designSolid != nullptr) (void)LiPrimitiveDestroy(mw->designSolid);
  mw->designPrim = nullptr;
  mw->designSolid = nullptr;
}

// Drops loose pieces of a stock that the cuts have parted. The stock is split, pieces with an
// uncut face running along the direction are marked, and the marked ones are removed as long as an
// unmarked piece remains. If all are marked, the piece of largest volume is kept. A stock in one
// piece is left alone.
int32_t MwInterfaceRemoveOffcuts(CUTSIM_t* cutsim, const POINT3_t* direction) {
  MWSIM_t* mw = StateOf(cutsim);
  if (mw == nullptr || mw->stockSolid == nullptr || mw->session == nullptr || direction == nullptr)
    ERR_RETURN(ERR_BAD_ARGUMENT);
  const LiSessionPrim whole = LiPrimitiveGetSessionPrim(mw->stockSolid, mw->session);
  if (whole == nullptr) return 0;
  int32_t result = 0;
  if (LiViSolidGetNumParts(whole) >= 2) {
    LiHandle parts = nullptr;
    if (Failed(LiViSolidSplit(whole, &parts))) {
      result = ERR_FAILED;
    } else {
      struct Piece {
        LiSessionPrim prim;
        bool marked;
      };
      std::vector<Piece> pieces;
      const int32_t count = LiPrimitiveListCount(parts);
      for (int32_t i = 0; i < count; ++i) {
        const LiSessionPrim prim = LiPrimitiveGetSessionPrim(LiPrimitiveListGet(parts, i), mw->session);
        if (prim == nullptr) continue;
        bool marked = false;
        const LiHandle body = LiViSolidGetBody(prim);
        for (LiHandle face = LiBrBodyGetFirstFace(body); face != nullptr && !marked; face = LiBrFaceGetNextFace(face)) {
          double plane[4] = {0, 0, 0, 0};
          // Faces with a cut number other than 0 and faces without a plane equation are passed
          // over.
          if (LiViFaceGetCutNumber(face) != 0 || LiBrFaceGetPlaneEquation(face, plane) != 0) continue;
          // The product of face normal and direction is zero when the face runs along the
          // direction: normal (1, 0, 0) with direction (0, 0, 1) gives 0 and marks the piece,
          // while normal (0, 0, 1) gives 1 and does not.
          marked = std::fabs(plane[0] * direction->x + plane[1] * direction->y + plane[2] * direction->z) < 1e-14;
        }
        pieces.push_back({prim, marked});
      }
      const bool someUnmarked = std::any_of(pieces.begin(), pieces.end(), [](const Piece& p) { return !p.marked; });
      if (someUnmarked) {
        for (const Piece& piece : pieces)
          if (piece.marked) (void)LiSessionRemovePrim(piece.prim);
      } else {
        LiSessionPrim biggest = nullptr;
        double largest = 0;
        for (const Piece& piece : pieces) {
          const double volume = LiViSolidGetVolume(piece.prim);
          // The strict comparison keeps the first of several pieces of equal volume.
          if (volume > largest) {
            largest = volume;
            biggest = piece.prim;
          }
        }
        for (const Piece& piece : pieces)
          if (piece.prim != biggest) (void)LiSessionRemovePrim(piece.prim);
      }
    }
  }
  (void)LiViSolidUnsplit(whole);
  // Judged after the parts have been joined again, so the stock is not left in its split state by
  // a failure.
  if (result < 0) ERR_RETURN(result);
  return 0;
}

// Draws grid stocks only; for another sub-type it returns 0 and draws nothing. The grid is a
// temporary copy, freed right after the drawing.
int32_t MwInterfaceDrawStock(STOCK_t* stock) {
  MWSIM_t* mw = StateOfStock(stock);
  if (mw == nullptr) ERR_RETURN(ERR_NULL_OBJECT);
  if (stock->cutSim->subType != 0) return 0;
  GBUFF_t* grid = nullptr;
  ERR_PASS(MwInterfaceGridToGBuffer(stock, &grid));
  if (grid == nullptr) return 0;
  GBuffTriDisplay(nullptr, grid, 0, grid->nx - 1, 0, grid->ny - 1);
  (void)GBuffFree(&grid);
  return 0;
}

// Copies the heights of a grid stock out of the kernel into a new grid that the caller owns. A
// solid stock gives 0 with a null grid, so callers must test the pointer as well as the status.
// *grid is set only when everything has worked.
int32_t MwInterfaceGridToGBuffer(STOCK_t* stock, GBUFF_t** grid) {
  if (grid != nullptr) *grid = nullptr;
  MWSIM_t* mw = StateOfStock(stock);
  if (mw == nullptr || grid == nullptr) ERR_RETURN(ERR_NULL_OBJECT);
  if (stock->cutSim->subType != 0) return 0;
  BOX_t box{};
  if (!KernelBox(mw->stockPrim, &box)) ERR_RETURN(kKernelFailed);
  double origin[2] = {0, 0}, dx = 0, dy = 0;
  int32_t rows = 0, columns = 0;
  if (LiRvGridGetDefinition(mw->stockPrim, box.minX, box.maxX, box.minY, box.maxY, origin, &dx, &dy, &rows,
                            &columns) != 0 ||
      rows <= 0 || columns <= 0)
    ERR_RETURN(kKernelFailed);
  // Both kernel buffers hold one strip of the grid at a time and are released on every return.
  struct KernelBuffers {
    double* heights;
    int32_t* flags;
    ~KernelBuffers() {
      LiDeallocate(heights);
      LiDeallocate(flags);
    }
  } buffers{static_cast<double*>(LiAllocate(static_cast<int64_t>(columns) * sizeof(double))),
            static_cast<int32_t*>(LiAllocate(static_cast<int64_t>(columns) * sizeof(int32_t)))};
  if (buffers.heights == nullptr || buffers.flags == nullptr) ERR_RETURN(ERR_OUT_OF_MEMORY);
  GBuffPtr made(static_cast<GBUFF_t*>(AllocZeroed(1, sizeof(GBUFF_t))));
  if (made == nullptr) ERR_RETURN(ERR_OUT_OF_MEMORY);
  GBUFF_t* g = made.get();
  GBuffInit(g);
  const int64_t cells = static_cast<int64_t>(rows) * columns;
  // The cell count is formed in 64 bits and refused here because the capacity is an int32: 50000
  // by 50000 would not fit.
  if (cells > INT32_MAX) ERR_RETURN(ERR_OUT_OF_MEMORY);
  g->layers = GBUFF_LAYER_Z;
  g->tolerance = 0.01;
  g->source = GBUFF_SRC_STOCK;
  g->cell = g->dx = g->dy = (dx + dy) / 2;
  g->xmin = box.minX;
  g->xmax = box.maxX;
  g->ymin = box.minY;
  g->ymax = box.maxY;
  // The kernel's rows run along x and its columns along y, which is why nx takes the rows.
  g->nx = rows;
  g->ny = columns;
  g->capacity = static_cast<int32_t>(cells);
  g->z = static_cast<float*>(AllocZeroed(static_cast<size_t>(cells), sizeof(float)));
  if (g->z == nullptr) ERR_RETURN(ERR_OUT_OF_MEMORY);
  ERR_PASS(GBuffAllocCellFlags(g));
  double low = std::numeric_limits<double>::max(), high = std::numeric_limits<double>::lowest();
  for (int32_t i = 0; i < rows; ++i) {
    // A strip one cell wide around row i: origin 0, dx 2 and i 3 give the range from 5 to 7 around
    // 6.
    const double x0 = origin[0] + i * dx - dx / 2, x1 = origin[0] + (i + 1) * dx - dx / 2;
    if (LiRvGridQuery(mw->stockPrim, x0, x1, 1, buffers.heights, 0, buffers.flags) != 0) ERR_RETURN(kKernelFailed);
    for (int32_t j = 0; j < columns; ++j) {
      const int64_t at = GBuffIndex(g, i, j);
      g->z[at] = GBuffHeightToFloat(buffers.heights[j]);
      // The bits under 0x1FA0 are cleared before 0x40 is set, so the remaining bits of the cell
      // keep their values.
      if (buffers.flags[j] != 0) g->flags[at] = (g->flags[at] & ~0x1FA0) | 0x40;
      low = std::min(low, buffers.heights[j]);
      high = std::max(high, buffers.heights[j]);
    }
  }
  // Taken from the kernel's heights before the border is lowered, so the floor does not enter the
  // range.
  g->zmin = low;
  g->zmax = high;
  // The drawn surface closes at its border: the first and last cell above
  // the floor in every row, then in every column, go down to the floor.
  const double floorZ = box.minZ - 1e-5;
  g->zBase = floorZ;
  g->emptyZ = box.minZ - 0.001;
  const float floorHeight = GBuffHeightToFloat(floorZ);
  // Lowers the first and last cell above the floor in one row or column. With cells at floor, 5,
  // 6, 5, floor, the two 5s go down and the 6 stays. A single raised cell is both first and last;
  // with none, both stay -1 and nothing changes.
  const auto lowerEnds = [&](int32_t count, const auto& index) {
    int32_t first = -1, last = -1;
    for (int32_t k = 0; k < count; ++k) {
      if (g->z[index(k)] > floorZ) {
        if (first < 0) first = k;
        last = k;
      }
    }
    if (first >= 0) g->z[index(first)] = floorHeight;
    if (last >= 0) g->z[index(last)] = floorHeight;
  };
  for (int32_t i = 0; i < rows; ++i) lowerEnds(columns, [&](int32_t j) { return GBuffIndex(g, i, j); });
  // Works on the heights that the row pass has left behind, so the two passes cannot be swapped
  // without changing the result.
  for (int32_t j = 0; j < columns; ++j) lowerEnds(rows, [&](int32_t i) { return GBuffIndex(g, i, j); });
  *grid = made.release();
  return 0;
}
