#include "mwinterface.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>

#include "cutsim.h"
#include "error.h"
#include "mop.h"
#include "mopsimmetadata.h"
#include "ring.h"
#include "sim.h"
#include "tool.h"

namespace {

// Process-wide glue state.
LiFile messageFile = nullptr;
LiFile journalFile = nullptr;
int32_t glueValue = 0;
int32_t pickedFlag = 0;
LiSessionPrim pickedFirst = nullptr;
LiSessionPrim pickedSecond = nullptr;
char* messageBuffer = nullptr;
MwMessageFunction messageFunction = nullptr;

constexpr int32_t kKernelFailed = -300;
constexpr int32_t kPickEvent = 451;
// Kernel statuses that carry this bit report a failure.
constexpr int32_t kFailureBit = 2;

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

bool Failed(int32_t status) { return (status & kFailureBit) != 0; }

// A leading decimal integer; text without one gives 0.
int32_t LeadingInteger(const char* text) {
  char* end = nullptr;
  const long value = std::strtol(text, &end, 10);
  if (end == text) return 0;
  return static_cast<int32_t>(std::clamp<long>(value, INT32_MIN, INT32_MAX));
}

void SetControl(int32_t id, const LiValue& value) { (void)LiControlSet(id, &value); }

MWSIM_t* StateOf(CUTSIM_t* cutsim) { return cutsim == nullptr ? nullptr : cutsim->machineWorks; }

// The solid style of the stock's session primitive (visual property 11), or a new one.
LiSolidStyle StockStyle(const MWSIM_t* mw) {
  LiValue value{};
  if (LiPrimitiveGetVisualProperty(mw->stockPrim, 11, &value) == 0 && value.type == LI_TYPE_HANDLE &&
      value.handle != nullptr)
    return static_cast<LiSolidStyle>(value.handle);
  return LiSolidStyleCreate();
}

LiMaterial EnsureMaterial(LiMaterial* slot) {
  if (*slot == nullptr) *slot = LiMaterialCreate(1, 0);
  return *slot;
}

}  // namespace

int32_t MwKernelStartup(void* arguments) {
  int32_t status = LiSystemInitialise(arguments);
  if (status != 0) return status;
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
  for (LiModuleEntry module : modules) (void)LiInstallModule(module);
  status = LiSystemStart();
  if (const char* journal = std::getenv("LI_JOURNAL")) {
    const LiFile file = LiFileOpen(journal, 2);
    if (file != nullptr) {
      journalFile = file;
      SetControl(0x10005, Handle(file));
      SetControl(0x10006, Tagged(LI_TYPE_FLAGS, 1));
    }
  }
  return status;
}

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
  const int32_t mapped = displayType >= 1 && displayType <= 3 ? displayType : 0;
  const LiValue value = Tagged(LI_TYPE_ENUM, mapped);
  SetControl(0x5A000A, value);
  const MWSIM_t* mw = StateOf(cutsim);
  if (mw != nullptr && mw->session != nullptr) (void)LiSessionSetProperty(mw->session, 0x5A000A, &value);
}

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
  const LiValue handle = Handle(line);
  if (Failed(LiSolidStyleSetProperty(style, property, &handle))) return -1;
  return 0;
}

int32_t MwInterfaceSetColours(CUTSIM_t* cutsim, int32_t style, const double* holder, const double* stock,
                              const double* tool, const double* fixture, const double* clash, const LiValue* block) {
  MWSIM_t* mw = StateOf(cutsim);
  if (mw == nullptr) ERR_RETURN(-9);
  if (block == nullptr && (stock == nullptr || tool == nullptr)) ERR_RETURN(-2);
  for (LiMaterial& material : mw->materials) EnsureMaterial(&material);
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
    const LiMaterial material = block != nullptr ? MwToolColourApplyBlock(record, block) : MwToolColourApply(record);
    const LiValue value = Handle(material);
    (void)LiSessionPrimSetProperty(record->sessionPrim, 0x560004, &value);
  });
  // 4. The stock's solid style.
  if (mw->stockPrim != nullptr) {
    const LiSolidStyle solidStyle = StockStyle(mw);
    const LiValue styleValue = Tagged(LI_TYPE_INTEGER, style), styleHandle = Handle(solidStyle);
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
  const double clash[3] = {1.0, 0.01, 0.01};
  ERR_PASS(MwInterfaceSetColours(cutsim, style, holder, stock, tool, fixture, clash, nullptr));
  return 0;
}

int32_t MwInterfaceSetSimMaterials(const LiValue* block, int32_t style, const double* holder, const double* fixture,
                                   CUTSIM_t* cutsim) {
  const double clash[3] = {1.0, 0.01, 0.01};
  ERR_PASS(MwInterfaceSetColours(cutsim, style, holder, nullptr, nullptr, fixture, clash, block));
  return 0;
}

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
  const LiValue value = Tagged(LI_TYPE_INTEGER, 100 - static_cast<int32_t>(level * 6.25));
  (void)LiPrimitiveSetVisualProperty(mw->stockSolid, 15, &value);
}

void MwInterfaceSetComparisonColour(int32_t band, double red, double green, double blue, CUTSIM_t* cutsim) {
  const MWSIM_t* mw = StateOf(cutsim);
  if (mw == nullptr || band < 0 || band > 4) return;
  (void)LiMaterialSetColour(mw->comparisonMaterials[band], red, green, blue);
}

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
  RingForEachPtr<MWTOOLCOLOUR_t>(*ring, [](MWTOOLCOLOUR_t* record) {
    MwToolColourFree(record);
    delete record;
  });
  RingFree(ring);
  return 0;
}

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

LiMaterial MwToolColourApply(MWTOOLCOLOUR_t* record) {
  if (record == nullptr) return nullptr;
  (void)LiMaterialSetColour(record->material, record->red, record->green, record->blue);
  const LiValue none = Handle(nullptr);
  (void)LiMaterialSetProperty(record->material, 6, &none);
  return record->material;
}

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

int32_t MwKernelOnEvent(void*, int32_t code, int32_t, int32_t, const MWKERNELEVENT_t* event) {
  if (code == kPickEvent && event != nullptr) {
    pickedFlag = 1;
    pickedFirst = event->first;
    pickedSecond = event->second;
  }
  return 0;
}

int32_t MwKernelPickedFlag() { return pickedFlag; }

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
  if (char* grown = static_cast<char*>(LiReallocate(messageBuffer, static_cast<int64_t>(length)))) {
    messageBuffer = grown;
    std::memcpy(messageBuffer, text, length);
  }
  // No message function installed: nothing to call.
  return messageFunction == nullptr ? 0 : messageFunction(text);
}

const char* MwKernelLastMessage() { return messageBuffer; }

bool SimStepperMopTypeIs291Or65(const SIMSTEPPER_t* stepper) {
  if (stepper == nullptr || stepper->currentNode == nullptr) return false;
  const MOP_t* op = *static_cast<MOP_t* const*>(stepper->currentNode->data);
  return op != nullptr && (op->type == 291 || op->type == 65);
}
