/*
 * Keeps the records of machining operations: creates, updates, copies and frees them, writes them
 * out as CL or RML text, and tells which of their parts changed. A type code, looked up in one
 * table, decides the class of a record, and the class decides which parameter blocks are copied,
 * compared and stamped. Creators assemble a record under an owning pointer and hand it over when
 * complete; setters change a record in place, or call the creator when there is none. Each part
 * carries an integer stamp drawn from one counter, and a part whose stamp exceeds the operation's
 * own counts as changed since. Setting a part's data by hand therefore goes unnoticed until a
 * stamp function is called.
 */
#include "mop.h"

#include <algorithm>
#include <climits>
#include <cstring>
#include <memory>
#include <new>
#include <string>
#include <string_view>

#include "alloc.h"
#include "array.h"
#include "box.h"
#include "clsedit.h"
#include "clsline.h"
#include "clsoutput.h"
#include "clsrml.h"
#include "clsmopinfo.h"
#include "customtool.h"
#include "dtool.h"
#include "error.h"
#include "frame.h"
#include "machiningfeature.h"
#include "mathutil.h"
#include "mopgcodedata.h"
#include "mopmachfeatures.h"
#include "mopmachregions.h"
#include "mopmachsurfaces.h"
#include "mopsetup.h"
#include "mopsimmetadata.h"
#include "mtool.h"
#include "path3axis.h"
#include "ring.h"
#include "selectionrules.h"
#include "stock.h"
#include "tool.h"
#include "trace.h"
#include "ttool.h"
#include "typedmopdata.h"
#include "uid.h"

namespace {

// ---- Type properties ----------------------------------------------------------------------------

enum ToleranceRule : int8_t { TOLERANCE_NONE = -1, TOLERANCE_MEAN = 0, TOLERANCE_INSIDE = 1 };

// Bits that a row combines with OR in its sets field. They are independent of the tolerance rule:
// type 291 is in SET_INSIDE yet has no rule, while 60 and 61 have the inside rule without the bit,
// so neither can be derived from the other.
enum TypeSet : uint8_t {
  SET_TWO_SIDED = 0x1,
  SET_INSIDE = 0x2,
  SET_MULTI_AXIS = 0x4,
  SET_INSTANCING = 0x8,
};

// The properties of a run of type codes; a code in no row has class, axis
// group and process kind -1, no tolerance rule and no set.
struct TypeRow {
  // Both ends belong to the run: the row {1, 4, ...} covers the types 1, 2, 3 and 4, and a single
  // type is written with first equal to last.
  int16_t first;
  int16_t last;
  // What MopClassOfType returns and the rest of the code compares with the MOP_CLASS_ constants. A
  // wrong class here makes copying, stamping and change detection look at the wrong blocks without
  // any error.
  int8_t typeClass;
  int8_t axisGroup;
  int8_t processKind;
  // Picks the formula of MopGetCutTolerance: the mean of the inside and outside tolerance, the
  // inside one alone, or the caller's default for TOLERANCE_NONE.
  int8_t toleranceRule;
  uint8_t sets;
};

constexpr int8_t M = TOLERANCE_MEAN;
constexpr int8_t I = TOLERANCE_INSIDE;
constexpr int8_t N = TOLERANCE_NONE;
constexpr uint8_t TWO = SET_TWO_SIDED;
constexpr uint8_t IN = SET_INSIDE;
constexpr uint8_t MULTI = SET_MULTI_AXIS;
constexpr uint8_t INST = SET_INSTANCING;

// The runs do not overlap, so their order does not affect a lookup; a new row must keep it so,
// because the first match wins. Gaps are meaningful: 104 has no row between 102-103 and 105-107,
// so an operation of that type has no class until MopFixupAfterLoad turns it into 102.
constexpr TypeRow TYPE_TABLE[] = {
    {1, 4, 1, 0, 1, M, TWO},          {10, 11, 1, 0, 1, M, TWO},        {20, 23, 1, 0, 1, M, TWO},
    {30, 33, 1, 0, 1, M, TWO},        {34, 36, 1, 0, 1, I, IN},         {37, 37, 1, 0, 1, M, TWO},
    {38, 38, 1, 0, 1, I, IN},         {40, 42, 1, 0, 1, I, IN},         {45, 47, 1, 0, 1, M, TWO},
    {50, 56, 1, 0, 1, I, IN},         {60, 61, 1, 0, 1, I, 0},          {62, 65, 1, 0, 1, I, IN},
    {80, 80, 1, 0, 1, N, 0},          {85, 86, 1, 0, 1, M, TWO},        {100, 100, 2, 0, 2, N, 0},
    {101, 101, 3, 0, -1, N, INST},    {102, 103, 1, 1, 1, M, TWO | MULTI}, {105, 107, 1, 1, 1, I, MULTI},
    {108, 109, 1, 1, 1, M, TWO | MULTI}, {110, 110, 2, 0, 2, N, 0},     {111, 111, 1, 1, 1, M, TWO | MULTI},
    {120, 120, 2, 0, 2, N, 0},        {121, 123, 1, 1, 1, M, TWO | MULTI}, {130, 130, 2, 0, 2, N, 0},
    {140, 140, 2, 0, 2, N, 0},        {151, 151, 3, 0, 1, N, 0},        {152, 152, 3, 0, 5, N, 0},
    {160, 160, 2, 1, 2, N, MULTI},    {170, 170, 2, 1, 2, N, MULTI},    {180, 180, 2, 1, 2, N, MULTI},
    {190, 190, 2, 1, 2, N, MULTI},    {200, 200, 2, 1, 2, N, MULTI},    {250, 251, -1, -1, -1, M, 0},
    {252, 257, 1, 1, 1, I, 0},        {291, 291, 1, 0, -1, N, IN},      {300, 301, 4, -1, -1, N, INST},
    {302, 302, 3, -1, -1, N, 0},      {303, 304, 4, -1, -1, N, INST},   {401, 401, 5, -1, 5, N, 0},
    {404, 409, 5, -1, 5, N, 0},
};

// The answer for a type in no row. Its first and last are not compared with anything, since it
// stands outside the table.
constexpr TypeRow NO_TYPE = {0, 0, -1, -1, -1, N, 0};

// Scans the table from the start. The reference returned points to a constant with static
// lifetime, so callers may keep it, and an unknown type needs no null test.
const TypeRow& TypeProperties(int32_t type) {
  for (const TypeRow& row : TYPE_TABLE) {
    if (type >= row.first && type <= row.last) return row;
  }
  return NO_TYPE;
}

// The pattern types whose cut block takes part in the stamp functions. 302 and 303 are left out:
// for 303 the feature links are stamped instead, and for 302 the class-wise queries look at no
// block of its own.
bool IsInstancingWithCut(int32_t type) { return type == 300 || type == 301 || type == 304; }

// ---- Stamps -------------------------------------------------------------------------------------

// stamp + 1 without signed overflow: past INT32_MAX it wraps to INT32_MIN.
int32_t NextStamp(int32_t stamp) { return static_cast<int32_t>(static_cast<uint32_t>(stamp) + 1u); }

// The tool record's stamp (its id); INT32_MIN without a record.
int32_t ToolRecordStamp(const TOOL_t* tool) {
  if (tool == nullptr || tool->record == nullptr) return INT32_MIN;
  if (tool->kind == TOOLKIND_SPECIFIC) return tool->specific->GetId();
  // Reads the record through an int32_t pointer, which requires the id to stay the first member of
  // the mill, drill and turning records and their kinds to stay consecutive. StampTool writes the
  // same ids by name.
  if (tool->kind >= TOOLKIND_MILL && tool->kind <= TOOLKIND_TURN) return *static_cast<const int32_t*>(tool->record);
  return INT32_MIN;
}

// The stamp of the TOOL_t itself, apart from the id of the record it points to: a tool can change
// in either, so change detection asks for both.
int32_t ToolHolderStamp(const TOOL_t* tool) { return tool == nullptr ? INT32_MIN : tool->stamp; }

// ---- Data objects of other modules --------------------------------------------------------------

int32_t* RegionsStamp(MOPREGIONS_t* set) { return set == nullptr ? nullptr : &set->stamp; }
// INT32_MIN stands for a missing object in this group of functions: it loses in any maximum and is
// not greater than any operation stamp, so an absent part does not raise a stamp or count as
// changed.
int32_t RegionsStampOr(const MOPREGIONS_t* set) { return set == nullptr ? INT32_MIN : set->stamp; }
int32_t* SurfacesStamp(MOPSURFACES_t* set) { return set == nullptr ? nullptr : &set->stamp; }
int32_t SurfacesStampOr(const MOPSURFACES_t* set) { return set == nullptr ? INT32_MIN : set->stamp; }
int32_t* FeatureLinksStamp(CMopMachFeatures* links) { return links == nullptr ? nullptr : &links->stamp; }
int32_t FeatureLinksStampOr(const CMopMachFeatures* links) { return links == nullptr ? INT32_MIN : links->stamp; }
int32_t* GcodeStamp(MOPGCODE_t* gcode) { return gcode == nullptr ? nullptr : &gcode->stamp; }
int32_t GcodeStampOr(const MOPGCODE_t* gcode) { return gcode == nullptr ? INT32_MIN : gcode->stamp; }

// Pairs with the pointer getters above, which return null for a missing object, so that a caller
// can stamp optional parts without testing each one.
void SetStamp(int32_t* stamp, int32_t value) {
  if (stamp != nullptr) *stamp = value;
}

// A copy of the source's region set (regions, extra, stamp, linked traces,
// options) into the destination's, made when missing; nothing for a null
// source.
int32_t RegionsCopyInto(const MOPREGIONS_t* source, MOPREGIONS_t** destination) {
  // A null source means "keep what the destination has", not "clear it"; the identity test makes a
  // record's own set a valid source.
  if (source == nullptr || source == *destination) return 0;
  MopRegionsPtr made;
  if (*destination == nullptr) ERR_PASS(MopRegionsCreate(OwnedOut(made)));
  MOPREGIONS_t* target = made != nullptr ? made.get() : *destination;
  ERR_PASS(MopRegionsCopy(source, target));
  target->stamp = source->stamp;
  // A set made here is attached only after its copy succeeded, so a failure leaves *destination
  // null instead of pointing to a half-filled set.
  if (made != nullptr) *destination = made.release();
  return 0;
}
// Creates an empty set only when there is none; an existing one keeps its contents, which is what
// lets a setter called with null regions leave the selection alone.
int32_t RegionsEnsure(MOPREGIONS_t** set) {
  if (*set == nullptr) ERR_PASS(MopRegionsCreate(set));
  return 0;
}
void RegionsFree(MOPREGIONS_t** set) { MopRegionsFree(set); }

// The destination's surface set becomes a copy of the source's (entries and
// stamp), made when missing; nothing for a null source.
int32_t SurfacesCopyInto(const MOPSURFACES_t* source, MOPSURFACES_t** destination) {
  if (source == nullptr || source == *destination) return 0;
  MopSurfacesPtr made;
  if (*destination == nullptr) ERR_PASS(MopSurfacesCreate(OwnedOut(made)));
  MOPSURFACES_t* target = made != nullptr ? made.get() : *destination;
  ERR_PASS(MopSurfacesCopy(source, target));
  if (made != nullptr) *destination = made.release();
  return 0;
}
int32_t SurfacesEnsure(MOPSURFACES_t** set) {
  if (*set == nullptr) ERR_PASS(MopSurfacesCreate(set));
  return 0;
}
void SurfacesFree(MOPSURFACES_t** set) { MopSurfacesFree(set); }

// The destination's feature links become a clone of the source's (links,
// flags and stamp), its old ones freed; nothing for a null source. The
// clone is made first: a failure leaves the destination as it was.
int32_t FeatureLinksCopy(const CMopMachFeatures* source, CMopMachFeatures** destination) {
  if (source == nullptr || source == *destination) return 0;
  CMopMachFeatures* copy = nullptr;
  // Clone reports lack of memory by an exception, while the functions here report by return code;
  // the exception is turned into the code at this point.
  try {
    copy = source->Clone();
  } catch (const std::bad_alloc&) {
    ERR_RETURN(ERR_OUT_OF_MEMORY);
  }
  delete *destination;
  *destination = copy;
  return 0;
}
void FeatureLinksFree(CMopMachFeatures** links) {
  delete *links;
  *links = nullptr;
}

// A new empty snapshot in place of the old one; the old one stays when
// none can be made.
int32_t SnapshotRenew(CUTSIMSNAPSHOT_t** snapshot) {
  CUTSIMSNAPSHOT_t* fresh = nullptr;
  ERR_PASS(StockSnapshotCreate(&fresh));
  StockSnapshotFree(snapshot);
  *snapshot = fresh;
  return 0;
}

// The destination's rule set becomes an exact copy of the source's: none
// when the source has none, else a set holding just the source's rules. It
// is filled aside, so a failure leaves the destination's set as it was.
int32_t RulesCopyExact(const CSelectionRules* source, CSelectionRules** destination) {
  if (source == *destination) return 0;
  // Unlike the regions and surfaces, a null source clears the destination here, so a copied
  // operation does not keep rules its source lacks.
  if (source == nullptr) {
    delete *destination;
    *destination = nullptr;
    return 0;
  }
  std::unique_ptr<CSelectionRules> copy(new (std::nothrow) CSelectionRules);
  if (copy == nullptr) ERR_RETURN(ERR_OUT_OF_MEMORY);
  // Copying a set fails only when a rule cannot be made.
  if (copy->CopyFrom(source) < 0) ERR_RETURN(ERR_OUT_OF_MEMORY);
  delete *destination;
  *destination = copy.release();
  return 0;
}
void RulesFree(CSelectionRules** rules) {
  delete *rules;
  *rules = nullptr;
}

// A copy of the source's metadata into the destination's (made when
// missing); nothing for a null source.
int32_t SimMetaCopyInto(const MOPSIMMETA_t* source, MOPSIMMETA_t** destination) {
  if (source == nullptr || source == *destination) return 0;
  if (*destination == nullptr) ERR_PASS(SimMetaCreate(destination));
  SimMetaCopy(*destination, source);
  return 0;
}

// The source's text and stamp into the destination's G-code object (made
// when missing); nothing for a null source.
int32_t GcodeCopyInto(const MOPGCODE_t* source, MOPGCODE_t** destination) {
  if (source == nullptr || source == *destination) return 0;
  MOPGCODE_t* target = *destination;
  // Holds a newly made object until the text has been copied; when the destination already had
  // one, made stays empty and the copy goes straight into that object.
  Owned<MOPGCODE_t, GcodeDataFree> made;
  if (target == nullptr) {
    ERR_PASS(GcodeDataCreate(OwnedOut(made)));
    target = made.get();
  }
  try {
    GcodeDataCopyInit(target, source);
  } catch (const std::bad_alloc&) {
    ERR_RETURN(ERR_OUT_OF_MEMORY);
  }
  if (made != nullptr) *destination = made.release();
  return 0;
}

// A null source gives a null copy and success. CopyIntoRecord relies on this: it replaces the
// destination's data with the result, which clears it when the source has none.
int32_t TypedDataClone(const CTypedMOpData* source, CTypedMOpData** copy) {
  *copy = nullptr;
  if (source == nullptr) return 0;
  *copy = source->Clone();
  if (*copy == nullptr) ERR_RETURN(ERR_OUT_OF_MEMORY);
  return 0;
}
int32_t TypedDataHoleMakingDefaults(CTypedMOpData** data) {
  *data = new (std::nothrow) CHoleMakingMOpData;
  if (*data == nullptr) ERR_RETURN(ERR_OUT_OF_MEMORY);
  return 0;
}
void TypedDataFree(CTypedMOpData** data) {
  delete *data;
  *data = nullptr;
}

// ---- Blocks -------------------------------------------------------------------------------------

template <class Block>
void FreeBlock(Block** block) {
  // Releases the memory only and runs no destructor or nested free, so it suits blocks that own
  // nothing. A block with objects of its own needs its own function, as FreeOpParams shows.
  if (*block == nullptr) return;
  AllocFree(*block);
  *block = nullptr;
}

// *block made zeroed when missing. 0; -7.
template <class Block>
int32_t EnsureBlock(Block** block) {
  // An existing block is left untouched, not zeroed, so values from earlier calls survive a setter
  // that is given null for that block.
  if (*block != nullptr) return 0;
  *block = static_cast<Block*>(AllocZeroed(1, sizeof(Block)));
  if (*block == nullptr) ERR_RETURN(ERR_OUT_OF_MEMORY);
  return 0;
}

// A copy of source over *block (made when missing); nothing for a null source.
template <class Block>
int32_t CopyBlock(const Block* source, Block** block) {
  // No source, no change: the block is neither created nor cleared. Callers that need a block to
  // exist call EnsureBlock themselves.
  if (source == nullptr) return 0;
  ERR_PASS(EnsureBlock(block));
  // memmove rather than memcpy, because a setter may be handed the record's own block, and then
  // source and target are the same memory.
  std::memmove(*block, source, sizeof(Block));
  return 0;
}

void FreeOpParams(OPPARAMS_t** params) {
  if (*params == nullptr) return;
  // The groups own cloned objects that are reachable only through the block, so they must be
  // released while the block still exists.
  SurfaceGroupsRelease(&(*params)->surfaceGroups);
  OpParamsFree(params);
}

// The destination's surface groups become the source's image (pointer
// slots cleared) with clones of the source's group objects (onlyUsed: of the
// groups whose record is marked used); the destination's own objects are
// freed, so it holds the clones only. The clones are made first: a failure
// leaves the destination as it was.
int32_t CopySurfaceGroups(const SURFACEGROUPS_t& source, SURFACEGROUPS_t* destination, bool onlyUsed) {
  if (&source == destination) return 0;
  SURFACEGROUPS_t clones{};
  for (int32_t i = 0; i < SURFACE_GROUP_COUNT; ++i) {
    // Under onlyUsed an unmarked group gets no clone, so its object pointer ends up null in the
    // destination although its image bytes are copied.
    if (onlyUsed && SurfaceGroupsGetFlag(&source, i) == 0) continue;
    const int32_t cloned = SurfaceGroupClone(source.groups[i], &clones.groups[i]);
    if (cloned < 0) {
      // Frees the clones made for the earlier indices; the destination has not been touched yet.
      SurfaceGroupsRelease(&clones);
      ERR_RETURN(cloned);
    }
  }
  // From here on nothing can fail, which is why the old objects may go now. The release has to
  // come before the image and pointers are overwritten, or the old objects would be lost.
  SurfaceGroupsRelease(destination);
  std::memcpy(destination->image, source.image, SURFACEGROUPS_IMAGE_SIZE);
  for (int32_t i = 0; i < SURFACE_GROUP_COUNT; ++i) {
    // Byte position of the pointer inside record i: the start of the first record, plus i whole
    // records, plus the pointer's place within one. The image copied above brought the source's
    // addresses along; clearing these slots keeps the destination from referring to objects it
    // does not own.
    const size_t slot = SURFACEGROUPS_FIRST_GROUP + SURFACEGROUPS_GROUP_SIZE * i + SURFACEGROUPS_POINTER_SLOT;
    std::memset(destination->image + slot, 0, sizeof(uint64_t));
    destination->groups[i] = clones.groups[i];
  }
  return 0;
}

int32_t EnsureOpParams(MOP_t* op) {
  ERR_PASS(EnsureBlock(&op->params));
  return 0;
}

// ---- Record -------------------------------------------------------------------------------------

// The record part every creator shares: zeroed, name, type, snapshot, guid.
int32_t NewRecord(int32_t type, const char16_t* name, MopPtr* out) {
  // Zeroed memory matters: the Ensure and Free functions decide by null pointers whether a part
  // exists. The record is owned by *out at once, so any later failure in the creator frees the
  // parts made so far. No stamp is set here; each creator does that last.
  out->reset(static_cast<MOP_t*>(AllocZeroed(1, sizeof(MOP_t))));
  if (*out == nullptr) ERR_RETURN(ERR_OUT_OF_MEMORY);
  MOP_t* op = out->get();
  ClsCopyText(op->name, name);
  op->type = type;
  ERR_PASS(SnapshotRenew(&op->simSnapshot));
  (void)CoCreateGuid(&op->guid);  // cannot fail with an address
  return 0;
}

// The type and the name (when given) of a setter, and a new snapshot.
int32_t RenewRecord(int32_t type, const char16_t* name, MOP_t* op) {
  // A null name keeps the old one. The simulation snapshot is replaced by an empty one because it
  // belonged to the operation as it was before the change.
  op->type = type;
  if (name != nullptr) ClsCopyText(op->name, name);
  ERR_PASS(SnapshotRenew(&op->simSnapshot));
  return 0;
}

int32_t CopyToolpath(const CLS_t* source, CLS_t** destination) {
  // A null source keeps the destination's toolpath, so setters called without one do not lose what
  // was computed earlier.
  if (source == nullptr) return 0;
  ERR_PASS(ClsDestroy(destination));
  ERR_PASS(ClsCopy(source, destination));
  (*destination)->id = source->id;
  return 0;
}

// A toolpath's id doubles as its change stamp, which is why the stamp functions write it and the
// change queries read it.
void SetToolpathStamp(MOP_t* op, int32_t stamp) {
  if (op->toolpath != nullptr) op->toolpath->id = stamp;
}

// The stamps a milling creator or setter gives: m to every part but the
// feeds block (withFeeds adds it).
void StampMilling(MOP_t* op, int32_t m, bool withFeeds) {
  // Expects params and clearance to exist, and feeds when withFeeds is set; FillMilling makes all
  // three. As the parts written here share the value m with the operation, MopGetChangeFlags does
  // not see them as newer.
  op->params->engageRetract.stamp = m;
  op->params->cut.stamp = m;
  SurfaceGroupsSetStamp(&op->params->surfaceGroups, m);
  op->clearance->stamp = m;
  if (withFeeds) op->feeds->stamp = m;
  SetStamp(RegionsStamp(op->regions), m);
  SetStamp(SurfacesStamp(op->surfaces), m);
  SetStamp(FeatureLinksStamp(op->machFeatures), m);
  SetStamp(GcodeStamp(op->gcode), m);
  op->stamp = m;
  op->toolStamp = m;
  SetToolpathStamp(op, m);
}

// The hole counterpart of StampMilling. It reads holeParams and holeCycle without a test: the
// creator refuses null for both, and the setter ensures both blocks before it calls this.
void StampHoleMaking(MOP_t* op, int32_t m, bool withFeeds) {
  op->holeParams->stamp = m;
  op->holeCycle->stamp = m;
  op->clearance->stamp = m;
  if (withFeeds) op->feeds->stamp = m;
  SetStamp(RegionsStamp(op->regions), m);
  SetStamp(FeatureLinksStamp(op->machFeatures), m);
  SetStamp(GcodeStamp(op->gcode), m);
  op->stamp = m;
  op->toolStamp = m;
  SetToolpathStamp(op, m);
}

// The milling blocks and selections of a creator or setter (the record's
// own region or surface set is not copied onto itself).
int32_t FillMilling(TOOL_t* tool, const CUTPARAMS_t* cutParams, const ENGRETPARAMS_t* engageRetract,
                    const CLEARANCEPARAMS_t* clearance, const FEEDPARAMS_t* feeds, const MOPREGIONS_t* regions,
                    const MOPSURFACES_t* surfaces, const SURFACEGROUPS_t* surfaceGroups,
                    const CMopMachFeatures* machFeatures, const CLS_t* toolpath, MOP_t* op) {
  // The tool is referenced, not copied, and MopFree does not free it; several operations can share
  // one, and MopWriteClItem detects a tool change by comparing these pointers.
  op->tool = tool;
  ERR_PASS(EnsureOpParams(op));
  if (cutParams != nullptr) op->params->cut = *cutParams;
  if (engageRetract != nullptr) op->params->engageRetract = *engageRetract;
  // Clones all groups here, used or not; copying a whole operation through CopyClassBlocks takes
  // the used ones only.
  if (surfaceGroups != nullptr) ERR_PASS(CopySurfaceGroups(*surfaceGroups, &op->params->surfaceGroups, false));
  // Ensuring the block first and copying second gives a new record a zeroed block when the
  // argument is null, and leaves an existing record's values as they are.
  ERR_PASS(EnsureBlock(&op->clearance));
  ERR_PASS(CopyBlock(clearance, &op->clearance));
  ERR_PASS(EnsureBlock(&op->feeds));
  ERR_PASS(CopyBlock(feeds, &op->feeds));
  ERR_PASS(RegionsEnsure(&op->regions));
  if (regions != op->regions) ERR_PASS(RegionsCopyInto(regions, &op->regions));
  ERR_PASS(SurfacesEnsure(&op->surfaces));
  if (surfaces != op->surfaces) ERR_PASS(SurfacesCopyInto(surfaces, &op->surfaces));
  if (machFeatures != nullptr && machFeatures != op->machFeatures) {
    ERR_PASS(FeatureLinksCopy(machFeatures, &op->machFeatures));
  }
  ERR_PASS(CopyToolpath(toolpath, &op->toolpath));
  return 0;
}

int32_t FillHoleMaking(TOOL_t* tool, const HOLEPARAMS_t* holeParams, const HOLECYCLE_t* holeCycle,
                       const CLEARANCEPARAMS_t* clearance, const FEEDPARAMS_t* feeds, const MOPREGIONS_t* regions,
                       const CMopMachFeatures* machFeatures, const CLS_t* toolpath, MOP_t* op) {
  op->tool = tool;
  // Unlike the clearance and feeds below, these two blocks are not created for a null argument;
  // the caller has to see that they exist before it stamps them.
  ERR_PASS(CopyBlock(holeParams, &op->holeParams));
  ERR_PASS(CopyBlock(holeCycle, &op->holeCycle));
  ERR_PASS(EnsureBlock(&op->clearance));
  ERR_PASS(CopyBlock(clearance, &op->clearance));
  ERR_PASS(EnsureBlock(&op->feeds));
  ERR_PASS(CopyBlock(feeds, &op->feeds));
  ERR_PASS(RegionsEnsure(&op->regions));
  if (regions != op->regions) ERR_PASS(RegionsCopyInto(regions, &op->regions));
  if (machFeatures != nullptr && machFeatures != op->machFeatures) {
    ERR_PASS(FeatureLinksCopy(machFeatures, &op->machFeatures));
  }
  ERR_PASS(CopyToolpath(toolpath, &op->toolpath));
  return 0;
}

// Shared by the plain and the framed setups: framed adds a zeroed setupFrame block. The stamp is
// drawn after all parts were made, and the cut block gets the same value so that it does not read
// as changed.
int32_t CreateWithCut(int32_t type, const char16_t* name, const CUTPARAMS_t* cutParams, bool framed, MOP_t** out) {
  if (out == nullptr) ERR_RETURN(ERR_BAD_ARGUMENT);
  *out = nullptr;
  MopPtr op;
  ERR_PASS(NewRecord(type, name, &op));
  ERR_PASS(EnsureOpParams(op.get()));
  if (cutParams != nullptr) op->params->cut = *cutParams;
  if (framed) ERR_PASS(EnsureBlock(&op->setupFrame));
  op->stamp = UidGetNext();
  op->params->cut.stamp = op->stamp;
  *out = op.release();
  return 0;
}

int32_t SetWithCut(int32_t type, const char16_t* name, const CUTPARAMS_t* cutParams, bool framed, MOP_t** op) {
  if (op == nullptr) ERR_RETURN(ERR_BAD_ARGUMENT);
  // The creator writes its result straight into *op, and on failure leaves it null, as it was.
  if (*op == nullptr) {
    ERR_PASS(CreateWithCut(type, name, cutParams, framed, op));
    return 0;
  }
  MOP_t* record = *op;
  ERR_PASS(RenewRecord(type, name, record));
  ERR_PASS(EnsureOpParams(record));
  if (cutParams != nullptr) record->params->cut = *cutParams;
  if (framed) ERR_PASS(EnsureBlock(&record->setupFrame));
  // Taken last: when a step above fails, the record may already have its new type and some new
  // parts, but it keeps its old stamp.
  record->stamp = UidGetNext();
  record->params->cut.stamp = record->stamp;
  return 0;
}

// The class-dependent blocks of MopCopyInto.
int32_t CopyClassBlocks(const MOP_t* src, MOP_t* dst) {
  // The source's type selects the blocks. Blocks the destination holds from another class are not
  // freed by this; they remain in the record, where the class-wise functions pass over them.
  const int32_t typeClass = MopClassOfType(src->type);
  if (typeClass == MOP_CLASS_TOOLPATH) {
    if (src->params != nullptr) {
      ERR_PASS(EnsureOpParams(dst));
      dst->params->cut = src->params->cut;
      dst->params->engageRetract = src->params->engageRetract;
      // The used groups only: the others keep their image bytes in the copy but get no object.
      ERR_PASS(CopySurfaceGroups(src->params->surfaceGroups, &dst->params->surfaceGroups, true));
    }
  } else if (typeClass == MOP_CLASS_HOLE_MAKING) {
    ERR_PASS(CopyBlock(src->holeParams, &dst->holeParams));
    ERR_PASS(CopyBlock(src->holeCycle, &dst->holeCycle));
  } else if (typeClass == MOP_CLASS_TURNING) {
    ERR_PASS(CopyBlock(src->turnParams, &dst->turnParams));
    ERR_PASS(CopyBlock(src->turnMoves, &dst->turnMoves));
  } else if (src->type == 101) {
    // 101, 151, 152 and the 300 types do not go through the parameter classes tested above, so
    // each is matched by its code and gets just the blocks it works with.
    ERR_PASS(CopyBlock(src->rotarySetup, &dst->rotarySetup));
  } else if (src->type == 151 || src->type == 152) {
    ERR_PASS(CopyBlock(src->setupFrame, &dst->setupFrame));
    if (src->params != nullptr) {
      ERR_PASS(EnsureOpParams(dst));
      dst->params->cut = src->params->cut;
    }
  } else if (src->type == 300 || src->type == 301 || src->type == 302 || src->type == 304) {
    if (src->params != nullptr) {
      ERR_PASS(EnsureOpParams(dst));
      dst->params->cut = src->params->cut;
    }
  }
  return 0;
}

// Copies part by part with no rollback: a failure leaves dst partly overwritten but still
// consistent to free. Null blocks of src leave dst's blocks alone, while selection rules and typed
// data are made to match exactly. The children, traceList and auxArray are not carried over, and
// with withToolpath 0 dst keeps its own toolpath.
int32_t CopyIntoRecord(const MOP_t* src, MOP_t* dst, int32_t withToolpath) {
  if (src == dst) return 0;
  ClsCopyText(dst->name, src->name);
  dst->type = src->type;
  dst->tool = src->tool;
  ERR_PASS(CopyClassBlocks(src, dst));
  ERR_PASS(CopyBlock(src->clearance, &dst->clearance));
  ERR_PASS(CopyBlock(src->feeds, &dst->feeds));
  ERR_PASS(RegionsCopyInto(src->regions, &dst->regions));
  ERR_PASS(SurfacesCopyInto(src->surfaces, &dst->surfaces));
  if (withToolpath != 0) ERR_PASS(CopyToolpath(src->toolpath, &dst->toolpath));
  ERR_PASS(SnapshotRenew(&dst->simSnapshot));
  // Takes the carried bits from src and the rest from dst. If the mask were 0x6, dst 0xB and src
  // 0x4, the result would be 0x9 | 0x4 = 0xD.
  dst->flags = (dst->flags & ~MOP_FLAGS_CARRIED) | (src->flags & MOP_FLAGS_CARRIED);
  ERR_PASS(RulesCopyExact(src->selectionRules, &dst->selectionRules));
  ERR_PASS(FeatureLinksCopy(src->machFeatures, &dst->machFeatures));
  ERR_PASS(SimMetaCopyInto(src->simMeta, &dst->simMeta));
  ERR_PASS(GcodeCopyInto(src->gcode, &dst->gcode));
  CTypedMOpData* typedData = nullptr;
  // Cloned before the old data is freed, so a failure leaves dst's typed data in place.
  ERR_PASS(TypedDataClone(src->typedData, &typedData));
  TypedDataFree(&dst->typedData);
  dst->typedData = typedData;
  ClsCopyText(dst->partNumber, src->partNumber);
  ClsCopyText(dst->comment, src->comment);
  dst->toolReference = src->toolReference;
  ClsCopyText(dst->extraText, src->extraText);
  ClsCopyText(dst->extraCode, src->extraCode);
  dst->rotaryRepeat = src->rotaryRepeat;
  // The stamps are copied, not renewed, so the copy shows the same changed and unchanged parts as
  // its source. Only the guid is new, as the copy is an operation of its own.
  dst->stamp = src->stamp;
  dst->toolStamp = src->toolStamp;
  (void)CoCreateGuid(&dst->guid);  // cannot fail with an address
  return 0;
}

// Frees the operations a ring of pointers holds, and the ring.
void FreeOperationRing(RING_t** ring) {
  // The ring stores pointers, so freeing it alone would leave the operations behind. MopFree nulls
  // the lambda's own parameter here, not the ring's element, hence the ring must go right after.
  RingForEachPtr<MOP_t>(*ring, [](MOP_t* op) { (void)MopFree(&op); });  // a copy's toolpath frees
  RingFree(ring);
}

// A ring holding a copy (MopCopy) of every operation of source.
int32_t CopyOperationRing(const RING_t* source, RING_t** out) {
  RING_t* copies = nullptr;
  ERR_PASS(RingCreate(sizeof(MOP_t*), &copies));
  int32_t failure = 0;
  // The callback returns nothing and so cannot stop the walk; after the first failure it does
  // nothing for the remaining elements, and the error is handled below.
  RingForEachPtr<const MOP_t>(source, [&](const MOP_t* op) {
    if (failure < 0) return;
    MOP_t* copy = nullptr;
    failure = MopCopy(op, &copy);
    if (failure < 0) return;
    failure = RingAppend(copies, &copy);
    // A copy that could not be appended is not in the ring yet, so FreeOperationRing would miss
    // it.
    if (failure < 0) (void)MopFree(&copy);  // a fresh copy's toolpath frees
  });
  if (failure < 0) {
    FreeOperationRing(&copies);
    ERR_RETURN(failure);
  }
  *out = copies;
  return 0;
}

}  // namespace

// ---- Creation -----------------------------------------------------------------------------------

int32_t MopCreateEmpty(int32_t type, const char16_t* name, MOP_t** out) {
  // The output is nulled before any work, so a caller that ignores the result finds null and not
  // an old pointer. The other creators do the same.
  if (out == nullptr) ERR_RETURN(ERR_BAD_ARGUMENT);
  *out = nullptr;
  MopPtr op;
  ERR_PASS(NewRecord(type, name, &op));
  op->stamp = UidGetNext();
  *out = op.release();
  return 0;
}

int32_t MopCreateWithCutParams(int32_t type, const char16_t* name, const CUTPARAMS_t* cutParams, MOP_t** out) {
  ERR_PASS(CreateWithCut(type, name, cutParams, false, out));
  return 0;
}

int32_t MopCreateFramedSetup(int32_t type, const char16_t* name, const CUTPARAMS_t* cutParams, MOP_t** out) {
  ERR_PASS(CreateWithCut(type, name, cutParams, true, out));
  return 0;
}

// A null rotary is accepted here and leaves the block zeroed, whereas MopSetRotarySetup refuses
// it. The block is ensured before the copy because it is stamped below in either case.
int32_t MopCreateRotarySetup(int32_t type, const char16_t* name, const ROTARYSETUP_t* rotary, const CLS_t* toolpath,
                             MOP_t** out) {
  if (out == nullptr) ERR_RETURN(ERR_BAD_ARGUMENT);
  *out = nullptr;
  MopPtr op;
  ERR_PASS(NewRecord(type, name, &op));
  ERR_PASS(EnsureBlock(&op->rotarySetup));
  ERR_PASS(CopyBlock(rotary, &op->rotarySetup));
  ERR_PASS(CopyToolpath(toolpath, &op->toolpath));
  const int32_t m = UidGetNext();
  op->rotarySetup->stamp = m;
  SetToolpathStamp(op.get(), m);
  op->stamp = m;
  *out = op.release();
  return 0;
}

int32_t MopCreateMilling(int32_t type, const char16_t* name, TOOL_t* tool, const CUTPARAMS_t* cutParams,
                         const ENGRETPARAMS_t* engageRetract, const CLEARANCEPARAMS_t* clearance,
                         const FEEDPARAMS_t* feeds, const MOPREGIONS_t* regions, const MOPSURFACES_t* surfaces,
                         const SURFACEGROUPS_t* surfaceGroups, const CMopMachFeatures* machFeatures,
                         const CLS_t* toolpath, MOP_t** out) {
  if (out == nullptr) ERR_RETURN(ERR_BAD_ARGUMENT);
  *out = nullptr;
  MopPtr op;
  ERR_PASS(NewRecord(type, name, &op));
  // Records which parameter set the operation was made with: 1 here, 2 for hole making, and
  // MOP_CLASS_TURNING in MopCreateTurning.
  op->paramSetKind = 1;
  ERR_PASS(FillMilling(tool, cutParams, engageRetract, clearance, feeds, regions, surfaces, surfaceGroups,
                       machFeatures, toolpath, op.get()));
  // Creators pass false: the feeds block keeps the stamp that came with the given block, or 0 when
  // none was given. The setters pass true.
  StampMilling(op.get(), UidGetNext(), false);
  *out = op.release();
  return 0;
}

int32_t MopCreateHoleMaking(int32_t type, const char16_t* name, TOOL_t* tool, const HOLEPARAMS_t* holeParams,
                            const HOLECYCLE_t* holeCycle, const CLEARANCEPARAMS_t* clearance,
                            const FEEDPARAMS_t* feeds, const MOPREGIONS_t* regions,
                            const CMopMachFeatures* machFeatures, const CTypedMOpData* typedData,
                            const CLS_t* toolpath, MOP_t** out) {
  if (out == nullptr) ERR_RETURN(ERR_BAD_ARGUMENT);
  *out = nullptr;
  if (holeParams == nullptr || holeCycle == nullptr) ERR_RETURN(ERR_BAD_ARGUMENT);
  MopPtr op;
  ERR_PASS(NewRecord(type, name, &op));
  op->paramSetKind = 2;
  ERR_PASS(FillHoleMaking(tool, holeParams, holeCycle, clearance, feeds, regions, machFeatures, toolpath, op.get()));
  // Null typed data stays null in a record made here; MopSetHoleMaking fills in defaults for that
  // case.
  ERR_PASS(TypedDataClone(typedData, &op->typedData));
  StampHoleMaking(op.get(), UidGetNext(), false);
  *out = op.release();
  return 0;
}

// ---- Setters ------------------------------------------------------------------------------------

int32_t MopResetEmpty(int32_t type, const char16_t* name, MOP_t** op) {
  if (op == nullptr) ERR_RETURN(ERR_BAD_ARGUMENT);
  if (*op == nullptr) {
    ERR_PASS(MopCreateEmpty(type, name, op));
    return 0;
  }
  // Only the type, the name, the snapshot and the stamp change. The parameter blocks and
  // selections of an existing record stay in it, despite the way a new record would start out
  // empty.
  ERR_PASS(RenewRecord(type, name, *op));
  (*op)->stamp = UidGetNext();
  return 0;
}

int32_t MopSetWithCutParams(int32_t type, const char16_t* name, const CUTPARAMS_t* cutParams, MOP_t** op) {
  ERR_PASS(SetWithCut(type, name, cutParams, false, op));
  return 0;
}

int32_t MopSetFramedSetup(int32_t type, const char16_t* name, const CUTPARAMS_t* cutParams, MOP_t** op) {
  ERR_PASS(SetWithCut(type, name, cutParams, true, op));
  return 0;
}

int32_t MopSetRotarySetup(int32_t type, const char16_t* name, const ROTARYSETUP_t* rotary, const CLS_t* toolpath,
                          MOP_t** op) {
  if (op == nullptr || rotary == nullptr) ERR_RETURN(ERR_BAD_ARGUMENT);
  if (*op == nullptr) {
    ERR_PASS(MopCreateRotarySetup(type, name, rotary, toolpath, op));
    return 0;
  }
  MOP_t* record = *op;
  ERR_PASS(RenewRecord(type, name, record));
  ERR_PASS(CopyBlock(rotary, &record->rotarySetup));
  ERR_PASS(CopyToolpath(toolpath, &record->toolpath));
  const int32_t m = UidGetNext();
  record->stamp = m;
  record->rotarySetup->stamp = m;
  // A toolpath kept from before retains its older id; only one copied in this call shares the new
  // stamp.
  if (toolpath != nullptr) SetToolpathStamp(record, m);
  return 0;
}

int32_t MopSetMilling(int32_t type, const char16_t* name, TOOL_t* tool, const CUTPARAMS_t* cutParams,
                      const ENGRETPARAMS_t* engageRetract, const CLEARANCEPARAMS_t* clearance,
                      const FEEDPARAMS_t* feeds, const MOPREGIONS_t* regions, const MOPSURFACES_t* surfaces,
                      const SURFACEGROUPS_t* surfaceGroups, const CMopMachFeatures* machFeatures,
                      const CLS_t* toolpath, MOP_t** op) {
  if (op == nullptr) ERR_RETURN(ERR_BAD_ARGUMENT);
  if (*op == nullptr) {
    ERR_PASS(MopCreateMilling(type, name, tool, cutParams, engageRetract, clearance, feeds, regions, surfaces,
                              surfaceGroups, machFeatures, toolpath, op));
    return 0;
  }
  // For an existing record each null argument means "leave as is", except the tool, which is
  // always replaced, even by null.
  MOP_t* record = *op;
  ERR_PASS(RenewRecord(type, name, record));
  ERR_PASS(FillMilling(tool, cutParams, engageRetract, clearance, feeds, regions, surfaces, surfaceGroups,
                       machFeatures, toolpath, record));
  StampMilling(record, UidGetNext(), true);
  return 0;
}

int32_t MopSetHoleMaking(int32_t type, const char16_t* name, TOOL_t* tool, const HOLEPARAMS_t* holeParams,
                         const HOLECYCLE_t* holeCycle, const CLEARANCEPARAMS_t* clearance, const FEEDPARAMS_t* feeds,
                         const MOPREGIONS_t* regions, const CMopMachFeatures* machFeatures,
                         const CTypedMOpData* typedData, const CLS_t* toolpath, MOP_t** op) {
  if (op == nullptr) ERR_RETURN(ERR_BAD_ARGUMENT);
  if (*op == nullptr) {
    if (holeParams == nullptr || holeCycle == nullptr) ERR_RETURN(ERR_BAD_ARGUMENT);
    MopPtr made;
    ERR_PASS(MopCreateHoleMaking(type, name, tool, holeParams, holeCycle, clearance, feeds, regions, machFeatures,
                                 typedData, toolpath, OwnedOut(made)));
    // The creator leaves the typed data null when none is given; this brings a new record to the
    // same state as the update branch below. Holding it in made frees the whole record should the
    // defaults fail.
    if (made->typedData == nullptr) ERR_PASS(TypedDataHoleMakingDefaults(&made->typedData));
    *op = made.release();
    return 0;
  }
  MOP_t* record = *op;
  ERR_PASS(RenewRecord(type, name, record));
  ERR_PASS(FillHoleMaking(tool, holeParams, holeCycle, clearance, feeds, regions, machFeatures, toolpath, record));
  // The record may have come from another class without these blocks, and null arguments do not
  // create them; StampHoleMaking needs both.
  ERR_PASS(EnsureBlock(&record->holeParams));
  ERR_PASS(EnsureBlock(&record->holeCycle));
  // The new typed data is complete before the old is freed, so a failure keeps the old, and the
  // record's own object may be passed as typedData. A null argument resets to defaults instead of
  // keeping the old data.
  CTypedMOpData* data = nullptr;
  if (typedData != nullptr) {
    ERR_PASS(TypedDataClone(typedData, &data));
  } else {
    ERR_PASS(TypedDataHoleMakingDefaults(&data));
  }
  TypedDataFree(&record->typedData);
  record->typedData = data;
  StampHoleMaking(record, UidGetNext(), true);
  return 0;
}

// ---- Copying and freeing ------------------------------------------------------------------------

int32_t MopCopyInto(const MOP_t* src, MOP_t** dst, int32_t withToolpath) {
  if (src == nullptr || dst == nullptr) ERR_RETURN(ERR_BAD_ARGUMENT);
  // *dst is read as well as written: a non-null record is filled in place and can be left half
  // copied on failure, while a new one is attached only when complete.
  if (*dst != nullptr) {
    ERR_PASS(CopyIntoRecord(src, *dst, withToolpath));
    return 0;
  }
  MopPtr copy(static_cast<MOP_t*>(AllocZeroed(1, sizeof(MOP_t))));
  if (copy == nullptr) ERR_RETURN(ERR_OUT_OF_MEMORY);
  ERR_PASS(CopyIntoRecord(src, copy.get(), withToolpath));
  *dst = copy.release();
  return 0;
}

// Since *dst decides between creating and overwriting, the caller must set it to null for a fresh
// copy; it is not cleared here.
int32_t MopCopy(const MOP_t* src, MOP_t** dst) {
  ERR_PASS(MopCopyInto(src, dst, 1));
  return 0;
}

int32_t MopListCopy(const RING_t* ring, RING_t** out) {
  if (out == nullptr) ERR_RETURN(ERR_BAD_ARGUMENT);
  *out = nullptr;
  // A null ring is not an error: the result is null and success.
  if (ring == nullptr) return 0;
  ERR_PASS(CopyOperationRing(ring, out));
  return 0;
}

// Copies one level. Each child goes through MopCopy, which does not copy children, so a child's
// own children are absent from the result.
int32_t MopCopyWithChildren(const MOP_t* src, MOP_t** copy) {
  if (src == nullptr || copy == nullptr) ERR_RETURN(ERR_BAD_ARGUMENT);
  *copy = nullptr;
  MopPtr parent;
  ERR_PASS(MopCopyInto(src, OwnedOut(parent), 1));
  if (src->children != nullptr) {
    RING_t* children = nullptr;
    const int32_t copied = CopyOperationRing(src->children, &children);
    if (copied < 0) ERR_RETURN(copied);
    // The ring is attached only when all children were copied; CopyOperationRing has freed its
    // partial ring otherwise, and parent frees the copied operation.
    parent->children = children;
  }
  *copy = parent.release();
  return 0;
}

int32_t MopFree(MOP_t** op) {
  if (op == nullptr || *op == nullptr) return 0;
  MOP_t* record = *op;
  // The only step that can fail comes first, so an error returns with the rest of the record
  // intact and *op still set, and the caller can try again.
  ERR_PASS(ClsDestroy(&record->toolpath));
  RegionsFree(&record->regions);
  // ArrayFree takes the pointer by value and cannot null it, unlike the functions around it, so
  // the next line does.
  ArrayFree(record->auxArray);
  record->auxArray = nullptr;
  FreeBlock(&record->clearance);
  FreeBlock(&record->turnMoves);
  FeedParamsFree(&record->feeds);
  FreeOpParams(&record->params);
  TurnParamsFree(&record->turnParams);
  FreeBlock(&record->holeParams);
  FreeBlock(&record->holeCycle);
  FreeBlock(&record->rotarySetup);
  FreeBlock(&record->setupFrame);
  StockSnapshotFree(&record->simSnapshot);
  RulesFree(&record->selectionRules);
  (void)TraceListFree(&record->traceList);  // always 0
  FeatureLinksFree(&record->machFeatures);
  SimMetaFree(&record->simMeta);
  GcodeDataFree(&record->gcode);
  // The tool is not freed, as the record only refers to it, and neither is the children ring.
  TypedDataFree(&record->typedData);
  SurfacesFree(&record->surfaces);
  AllocFree(record);
  *op = nullptr;
  return 0;
}

int32_t MopFreeIfSet(MOP_t** op) {
  if (op == nullptr || *op == nullptr) return 0;
  ERR_PASS(MopFree(op));
  return 0;
}

void MopListFreeIfSet(RING_t** ring) {
  // Frees the ring but not the operations it points to; FreeOperationRing is the one that frees
  // both.
  if (ring != nullptr && *ring != nullptr) RingFree(ring);
}

// ---- Type properties ----------------------------------------------------------------------------

int32_t MopClassOfType(int32_t type) { return TypeProperties(type).typeClass; }

int32_t MopGetTypeClass(const MOP_t* op) { return op == nullptr ? MOP_CLASS_NONE : MopClassOfType(op->type); }

int32_t MopGetAxisGroup(const MOP_t* op) { return op == nullptr ? -1 : TypeProperties(op->type).axisGroup; }

int32_t MopProcessKindOfType(int32_t type) { return TypeProperties(type).processKind; }

int32_t MopGetProcessKind(const MOP_t* op) { return op == nullptr ? -1 : MopProcessKindOfType(op->type); }

double MopGetCutTolerance(const MOP_t* op, double defaultTolerance) {
  const int32_t rule = op == nullptr ? int32_t{TOLERANCE_NONE} : TypeProperties(op->type).toleranceRule;
  if (rule != TOLERANCE_NONE && op->params != nullptr) {
    const CUTPARAMS_t& cut = op->params->cut;
    if (rule == TOLERANCE_INSIDE) return cut.insideTolerance;
    return 0.5 * (cut.insideTolerance + cut.outsideTolerance);
  }
  // Exactly 0.0 means the caller named no default; the library's chord tolerance is then taken.
  if (defaultTolerance == 0.0) (void)MathGetTolerance(TOL_CHORD, &defaultTolerance);  // a valid index
  return defaultTolerance;
}

int32_t MopHasTwoSidedTolerance(const MOP_t* op) {
  return op != nullptr && (TypeProperties(op->type).sets & SET_TWO_SIDED) != 0 ? 1 : 0;
}

int32_t MopIsInsideToleranceType(int32_t type) { return (TypeProperties(type).sets & SET_INSIDE) != 0 ? 1 : 0; }

int32_t MopIsMultiAxisType(const MOP_t* op) {
  return op != nullptr && (TypeProperties(op->type).sets & SET_MULTI_AXIS) != 0 ? 1 : 0;
}

int32_t MopTypeHasInstances(int32_t type) { return (TypeProperties(type).sets & SET_INSTANCING) != 0 ? 1 : 0; }

// This range does not follow the table's rows: 251 lies in a run without a class, 252 to 257 in
// the next one.
int32_t MopIsType251To257(const MOP_t* op) { return op != nullptr && op->type >= 251 && op->type <= 257 ? 1 : 0; }

// ---- Queries ------------------------------------------------------------------------------------

int32_t MopSurfaceOptionActive(const MOP_t* op) {
  // The type is tested first because the same field may hold a value in a cut block of another
  // type, where it must not count.
  if (op == nullptr || op->type < 253 || op->type > 256 || op->params == nullptr) return 0;
  return op->params->cut.surfaceOption != 0 ? 1 : 0;
}

int32_t MopCutOptionActive(const MOP_t* op) {
  if (op == nullptr || op->params == nullptr) return 0;
  if (op->type != 35 && op->type != 40 && op->type != 61) return 0;
  return op->params->cut.cutOption != 0 ? 1 : 0;
}

int32_t MopGetCoolant(const MOP_t* op) {
  if (op == nullptr || op->feeds == nullptr) return 0;
  return op->feeds->coolant;
}

int32_t MopGetDepthRange(const MOP_t* op, double* top, double* bottom) {
  if (op == nullptr || top == nullptr || bottom == nullptr) ERR_RETURN(ERR_BAD_ARGUMENT);
  // Heights run upward and depth is stored positive, so bottom = top - depth: a top of 5 and a
  // depth of 12 give -7. The outputs are written only on success; turning, setup and unknown types
  // end in the error.
  const int32_t typeClass = MopClassOfType(op->type);
  if (typeClass == MOP_CLASS_HOLE_MAKING && op->holeParams != nullptr) {
    *top = op->holeParams->topOffset;
    *bottom = *top - op->holeParams->depth;
    return 0;
  }
  if (typeClass == MOP_CLASS_TOOLPATH && op->params != nullptr) {
    *top = op->params->cut.topZ;
    *bottom = *top - op->params->cut.depth;
    return 0;
  }
  ERR_RETURN(ERR_BAD_ARGUMENT);
}

// Returns 1 when a work offset applies, else 0 with *number = -1 and *isLast = 0. The result is a
// yes or no, not an error code.
int32_t MopGetFixtureOffset(const MOP_t* op, int32_t instance, int32_t* number, int32_t* isLast) {
  int32_t localNumber = 0;
  int32_t localLast = 0;
  // Missing outputs are redirected to locals, so the code below can write both without further
  // tests.
  if (number == nullptr) number = &localNumber;
  if (isLast == nullptr) isLast = &localLast;
  *number = -1;
  *isLast = 0;
  if (op == nullptr || op->params == nullptr) return 0;
  const CUTPARAMS_t& cut = op->params->cut;
  if (cut.workOffsetOn == 0) return 0;
  // Instances count from 0. With number 54, increment 1 and 3 instances, instance 2 gives 54 + 2 *
  // 1 = 56 and, as 2 + 1 equals 3, *isLast = 1. An instance beyond the count is not rejected.
  if (op->type == 300 && cut.instanceCount != 0) {
    *number = cut.workOffsetNumber + instance * cut.workOffsetIncrement;
    *isLast = cut.instanceCount == instance + 1 ? 1 : 0;
    return 1;
  }
  // A setup has a single offset, so the instance is ignored and the offset is its last.
  if (op->type == 151 || op->type == 152) {
    *number = cut.workOffsetNumber;
    *isLast = 1;
    return 1;
  }
  return 0;
}

namespace {

// The head lines both CL writers start with.
void WriteClHead(ClsLineWriter& out, std::u16string_view partName, const BOX_t* stockBox, int32_t sequenceNumbers) {
  const BOX_t box = stockBox != nullptr ? *stockBox : BOX_t{};
  // The statement is written only to switch numbering off; with numbering on, the head has no such
  // line.
  if (sequenceNumbers == 0) out.Put(u"SEQNO/OFF\n");
  out.Put(u"PARTNM/%s\n", {partName});
  out.Put(u"STKBOX/%f,%f,%f,%f,%f,%f\n", {box.minX, box.minY, box.minZ, box.maxX, box.maxY, box.maxZ});
}

int32_t WriteRmlHead(FILE* file) {
  ClsLineWriter out(file);
  out.Put(u"H;\n!MC1;\n^PA;\n!ZM0;\n");
  out.Flush();
  ERR_PASS(out.Status());
  return 0;
}

// Hands what the stream buffers to the file, so that a full disk shows in
// the result of the head writers, which leave their lines buffered.
int32_t FlushChecked(FILE* file) {
  if (std::fflush(file) != 0 || std::ferror(file) != 0) ERR_RETURN(ERR_TEXT_WRITE);
  return 0;
}

// The same codes for which MopTypeIsMachining returns 0; a new setup or pattern type has to be
// added in both.
bool IsSetupOrPattern(int32_t type) {
  return type == 101 || type == 151 || type == 152 || (type >= 300 && type <= 304);
}

}  // namespace

// Called once per item of a program, with the caller keeping the state: *headWritten is 0 before
// the first call and is set here, so the file head appears once. With a null headWritten the head
// is written on each call. No closing statement is written.
int32_t MopWriteClItem(FILE* file, const char16_t* partName, const BOX_t* stockBox, int32_t metric,
                       int32_t sequenceNumbers, int32_t options, int32_t clOption, MACHINE_t* machine,
                       int32_t setupOption, int32_t* headWritten, int32_t* offsetWritten, const SETUP_t* setup,
                       const MOP_t* previous, int32_t instanceIndex, const MOP_t* patternOperation,
                       const FRAME_t* patternData, const MOP_t* operation) {
  if (file == nullptr) ERR_RETURN(ERR_BAD_ARGUMENT);
  if (headWritten == nullptr || *headWritten == 0) {
    ClsLineWriter out(file);
    WriteClHead(out, partName != nullptr ? partName : u"", stockBox, sequenceNumbers);
    out.Put(metric != 0 ? u"MODE/UNIT,4\n" : u"MODE/UNIT,1\n");
    out.Flush();
    ERR_PASS(out.Status());
    ERR_PASS(ClsWriteMachineHead(file, machine));
    // Set only after both head parts succeeded; after a failure the next call starts the head
    // again.
    if (headWritten != nullptr) *headWritten = 1;
  }
  // A setup takes precedence: its head is written and the operation is not looked at, so the two
  // go in separate calls.
  if (setup != nullptr) {
    ERR_PASS(ClsWriteSetupHead(machine, setup, setupOption, file));
    ERR_PASS(FlushChecked(file));
    return 0;
  }
  if (operation == nullptr) ERR_RETURN(ERR_BAD_ARGUMENT);
  if (operation->type == 151 || operation->type == 152) {
    ERR_PASS(ClsWriteSetupOriginHead(operation, file, offsetWritten));
    ERR_PASS(FlushChecked(file));
    return 0;
  }
  // No tool change only when the previous item was a cutting operation with the very same tool
  // object. After a setup or pattern item, or at the start, the tool is called again even if it is
  // the same.
  const int32_t toolChange =
      previous != nullptr && !IsSetupOrPattern(previous->type) && previous->tool == operation->tool ? 0 : 1;
  ERR_PASS(ClsWriteOperationCl(toolChange, metric, 1, options, machine, clOption, 0, instanceIndex, patternOperation,
                               patternData, operation, nullptr, file));
  return 0;
}

int32_t MopListWriteCl(FILE* file, const char* partName, const BOX_t* stockBox, int32_t metric, int32_t sequenceNumbers,
                       int32_t options, MACHINE_t* machine, int32_t clOption, const RING_t* operations) {
  if (file == nullptr) ERR_RETURN(ERR_BAD_ARGUMENT);
  // An empty list writes nothing at all, not even the head, and is a success.
  if (RingCount(operations) == 0) return 0;
  // The part name is narrow text: one byte a character.
  std::u16string name;
  for (const char* c = partName != nullptr ? partName : ""; *c != '\0'; ++c) {
    // The step through unsigned char prevents sign extension: where char is signed, the byte 0xE9
    // would otherwise become 0xFFE9 instead of 0x00E9.
    name.push_back(static_cast<char16_t>(static_cast<unsigned char>(*c)));
  }
  ClsLineWriter head(file);
  WriteClHead(head, name, stockBox, sequenceNumbers);
  head.Flush();
  ERR_PASS(head.Status());
  int32_t status = 0;
  bool first = true;
  const MOP_t* before = nullptr;
  RingForEachPtr<const MOP_t>(operations, [&](const MOP_t* op) {
    // After an error the remaining operations are skipped, and the check below returns before FINI
    // is written. Null elements are passed over and do not count as the previous operation.
    if (status != 0 || op == nullptr) return;
    // first also guards the dereference: before is null until one operation has been written. The
    // first operation therefore always calls its tool.
    const int32_t toolChange = !first && before->tool == op->tool ? 0 : 1;
    status = ClsWriteOperationCl(toolChange, metric, sequenceNumbers, options, machine, clOption, 0, 0, nullptr,
                                 nullptr, op, nullptr, file);
    first = false;
    before = op;
  });
  ERR_PASS(status);
  ClsLineWriter end(file);
  end.Put(u"FINI\n");
  end.Flush();
  ERR_PASS(end.Status());
  return 0;
}

// The RML counterpart of MopWriteClItem, with the same headWritten protocol. lastB and lastA
// belong to the caller and carry over from call to call. Note their order: lastB comes first here,
// while ClsWriteRml takes lastA first.
int32_t MopWriteRmlItem(FILE* file, int32_t rmlOption, double stepsPerUnit, const MACHINE_t* machine,
                        int32_t setupOption, int32_t* headWritten, const SETUP_t* setup, const MOP_t* previous,
                        double* lastB, double* lastA, const void* /*unused1*/, const void* /*unused2*/,
                        const void* /*unused3*/, const MOP_t* operation) {
  if (file == nullptr) ERR_RETURN(ERR_BAD_ARGUMENT);
  if (headWritten == nullptr || *headWritten == 0) {
    ERR_PASS(WriteRmlHead(file));
    if (headWritten != nullptr) *headWritten = 1;
  }
  if (setup != nullptr) {
    ERR_PASS(ClsWriteRmlSetupHead(machine, setup, stepsPerUnit, setupOption, file));
    ERR_PASS(FlushChecked(file));
    return 0;
  }
  // Not an error here, in contrast to the CL writer: a call with neither setup nor operation may
  // serve just to write the head.
  if (operation == nullptr) return 0;
  // An operation without a tool asks for no change; otherwise a missing previous operation or a
  // different tool object does.
  const int32_t toolChange =
      operation->tool != nullptr && (previous == nullptr || previous->tool != operation->tool) ? 1 : 0;
  ERR_PASS(ClsWriteRml(toolChange, operation, previous, operation->tool, operation->toolpath, rmlOption, stepsPerUnit,
                       operation->feeds, lastA, lastB, machine, file));
  return 0;
}

int32_t MopListWriteRml(FILE* file, int32_t rmlOption, double stepsPerUnit, const MACHINE_t* machine,
                        const RING_t* operations) {
  if (file == nullptr) ERR_RETURN(ERR_BAD_ARGUMENT);
  double lastA = -1.0;
  double lastB = -1.0;
  const int32_t count = RingCount(operations);
  if (count == 0) return 0;
  ERR_PASS(WriteRmlHead(file));
  int32_t status = 0;
  const MOP_t* before = nullptr;
  RingForEachPtr<const MOP_t>(operations, [&](const MOP_t* op) {
    if (status != 0 || op == nullptr) return;
    const bool sameTool = before != nullptr && before->tool == op->tool;
    // A list with one element writes no tool change at all, as count is below 2. In longer lists
    // the first operation with a tool does, and later ones when the tool pointer differs from the
    // one before.
    const int32_t toolChange = count < 2 || op->tool == nullptr || sameTool ? 0 : 1;
    status = ClsWriteRml(toolChange, op, before, op->tool, op->toolpath, rmlOption, stepsPerUnit, op->feeds, &lastA,
                         &lastB, machine, file);
    before = op;
  });
  ERR_PASS(status);
  return 0;
}

MOPINFO_t* MopInfoFromOperation(MOPINFO_t* info, const MOP_t* op) {
  if (info == nullptr) return nullptr;
  // Clearing comes first, so a null operation gives an empty info. The type is filled even when
  // the operation has no params, in which case MopInfoFill would refuse it. The return value is
  // the info passed in, for use in an expression.
  MopInfoClear(info);
  if (op != nullptr) {
    info->opType = op->type;
    if (op->params != nullptr) (void)MopInfoFill(info, op);  // cannot fail with both given
  }
  return info;
}

int32_t MopInfoFill(MOPINFO_t* info, const MOP_t* op) {
  if (info == nullptr || op == nullptr || op->params == nullptr) ERR_RETURN(ERR_NULL_OBJECT);
  const CUTPARAMS_t& cut = op->params->cut;
  info->opType = op->type;
  info->stockAllowance = cut.stockAllowance;
  info->insideTolerance = cut.insideTolerance;
  info->outsideTolerance = cut.outsideTolerance;
  return 0;
}

int32_t MopGetSimFlag(const MOP_t* op) {
  return op != nullptr && op->simMeta != nullptr && SimMetaGetFlag(op->simMeta) ? 1 : 0;
}

int32_t MopGetClashFlag(const MOP_t* op) {
  return op != nullptr && op->simMeta != nullptr && SimMetaGetClash(op->simMeta) ? 1 : 0;
}

int32_t MopHasGcodeChanged(const MOP_t* op) {
  // Missing G-code counts as changed. With both present the comparison is strict, so equal stamps,
  // as MopSyncStamps leaves them for milling and hole making, mean unchanged.
  if (op == nullptr || op->gcode == nullptr) return 1;
  return op->gcode->stamp > op->stamp ? 1 : 0;
}

int32_t MopIsSnapshotStale(const MOP_t* op) {
  // Whatever is missing makes the snapshot stale: the record, the toolpath, the simulated stock or
  // its file.
  if (op == nullptr || op->simSnapshot == nullptr || op->toolpath == nullptr) return 1;
  const CUTSIMSNAPSHOT_t* snapshot = op->simSnapshot;
  if (snapshot->stock == nullptr || StockSnapshotFileExists(snapshot) == 0) return 1;
  // The snapshot must be at least as new as both the operation and its toolpath. With operation
  // 40, toolpath 42 and snapshot 41 it is stale; at 42 it would not be.
  return snapshot->stamp >= op->stamp && snapshot->stamp >= op->toolpath->id ? 0 : 1;
}

int32_t MopHasSnapshotFile(const MOP_t* op) {
  if (op == nullptr || op->simSnapshot == nullptr || op->simSnapshot->stock == nullptr) return 0;
  return StockSnapshotFileExists(op->simSnapshot) != 0 ? 1 : 0;
}

int32_t MopChildrenHaveSelectionRules(const MOP_t* op) {
  // A missing ring is reported through the error log, but the function still answers 0, since its
  // result has no room for an error code.
  if (op == nullptr || op->children == nullptr) {
    ErrorReport(ERR_BAD_ARGUMENT, __FILE__, __LINE__);
    return 0;
  }
  int32_t found = 0;
  RingForEachPtr<const MOP_t>(op->children, [&found](const MOP_t* child) {
    if (child != nullptr && child->selectionRules != nullptr && !child->selectionRules->IsEmpty()) found = 1;
  });
  return found;
}

int32_t MopMachFeaturesHasAny(const CMopMachFeatures* links) {
  return links != nullptr && !links->IsEmpty() ? 1 : 0;
}

// The link refers to the feature by pointer and also stores its id; the feature itself is not
// copied. Its outline, when already cached, is copied, so the link's trace is its own and
// MopFeatureLinkFree can free it.
int32_t MopFeatureLinkCreate(CMachFeature* feature, MOPFEATURELINK_t** link) {
  if (link == nullptr) ERR_RETURN(ERR_BAD_ARGUMENT);
  *link = nullptr;
  if (feature == nullptr) ERR_RETURN(ERR_BAD_ARGUMENT);
  Owned<MOPFEATURELINK_t, MopFeatureLinkFree> made(
      static_cast<MOPFEATURELINK_t*>(AllocZeroed(1, sizeof(MOPFEATURELINK_t))));
  if (made == nullptr) ERR_RETURN(ERR_OUT_OF_MEMORY);
  const TRACELISTNODE_t* outline = feature->outlineCache;
  // Without a cached outline the trace stays null and the link is still valid; the outline is not
  // computed here.
  if (outline != nullptr && outline->trace != nullptr) ERR_PASS(TraceCopy(outline->trace, &made->trace));
  made->id = UidGetNext();
  made->featureId = feature->id;
  made->feature = feature;
  *link = made.release();
  return 0;
}

void MopFeatureLinkFree(MOPFEATURELINK_t** link) {
  if (link == nullptr || *link == nullptr) return;
  // Frees the copied outline only; the feature belongs to someone else.
  RingFree(&(*link)->trace);
  AllocFree(*link);
  *link = nullptr;
}

// ---- Change stamps ------------------------------------------------------------------------------

int32_t MopGetMaxStamp(const MOP_t* op) {
  // Gathers the stamps of the parts that matter for the operation's class and returns the
  // greatest. INT32_MIN for a null operation is below any real stamp, so the result can go
  // straight into another maximum.
  if (op == nullptr) return INT32_MIN;
  int32_t m = op->stamp;
  const auto raise = [&m](int32_t stamp) { m = std::max(m, stamp); };
  const int32_t typeClass = MopClassOfType(op->type);
  if (typeClass == MOP_CLASS_TOOLPATH || typeClass == MOP_CLASS_HOLE_MAKING || typeClass == MOP_CLASS_TURNING) {
    if (op->tool != nullptr) {
      // A tool contributes two stamps, the id of its record and that of the tool holding it, so
      // editing either raises the result.
      raise(ToolRecordStamp(op->tool));
      raise(ToolHolderStamp(op->tool));
    }
    if (op->feeds != nullptr) raise(op->feeds->stamp);
    raise(RegionsStampOr(op->regions));
  }
  if (typeClass == MOP_CLASS_TOOLPATH) {
    if (op->params != nullptr) {
      raise(op->params->engageRetract.stamp);
      raise(op->params->cut.stamp);
      raise(SurfaceGroupsGetStamp(&op->params->surfaceGroups));
    }
    if (op->clearance != nullptr) raise(op->clearance->stamp);
    raise(FeatureLinksStampOr(op->machFeatures));
  } else if (typeClass == MOP_CLASS_HOLE_MAKING) {
    if (op->holeParams != nullptr) raise(op->holeParams->stamp);
    if (op->holeCycle != nullptr) raise(op->holeCycle->stamp);
    if (op->clearance != nullptr) raise(op->clearance->stamp);
    raise(FeatureLinksStampOr(op->machFeatures));
    raise(GcodeStampOr(op->gcode));
  } else if (typeClass == MOP_CLASS_TURNING) {
    if (op->turnParams != nullptr) {
      raise(op->turnParams->stamp);
      raise(op->turnParams->profileStamp);
    }
    if (op->turnMoves != nullptr) {
      for (const TURNMOVE_t& move : op->turnMoves->moves) raise(move.stamp);
    }
  } else if (op->type == 101) {
    if (op->rotarySetup != nullptr) raise(op->rotarySetup->stamp);
  } else if (IsInstancingWithCut(op->type)) {
    if (op->params != nullptr) raise(op->params->cut.stamp);
  } else if (op->type == 303) {
    raise(FeatureLinksStampOr(op->machFeatures));
  }
  if (op->toolpath != nullptr) raise(op->toolpath->id);
  return m;
}

int32_t MopListGetMaxStamp(const RING_t* ring) {
  // Starts at -1 and not at INT32_MIN as for a single operation, so an empty or null list is told
  // by -1 and no result is lower.
  int32_t m = -1;
  const auto raise = [&m](int32_t stamp) { m = std::max(m, stamp); };
  // Reads the stamps stored in the operations themselves, toolStamp included, but does not follow
  // the pointer to the tool's own stamps.
  RingForEachPtr<const MOP_t>(ring, [&](const MOP_t* op) {
    if (op == nullptr) return;
    raise(op->stamp);
    raise(op->toolStamp);
    const int32_t typeClass = MopClassOfType(op->type);
    if (typeClass == MOP_CLASS_TOOLPATH && op->params != nullptr) {
      raise(op->params->engageRetract.stamp);
      raise(op->params->cut.stamp);
      raise(SurfaceGroupsGetStamp(&op->params->surfaceGroups));
    } else if (typeClass == MOP_CLASS_HOLE_MAKING) {
      if (op->holeParams != nullptr) raise(op->holeParams->stamp);
      if (op->holeCycle != nullptr) raise(op->holeCycle->stamp);
    } else if (op->type == 101 && op->rotarySetup != nullptr) {
      raise(op->rotarySetup->stamp);
    } else if (IsInstancingWithCut(op->type) && op->params != nullptr) {
      raise(op->params->cut.stamp);
    }
    if (typeClass == MOP_CLASS_TOOLPATH || typeClass == MOP_CLASS_HOLE_MAKING) {
      if (op->clearance != nullptr) raise(op->clearance->stamp);
      if (op->feeds != nullptr) raise(op->feeds->stamp);
      raise(RegionsStampOr(op->regions));
    }
    if (op->toolpath != nullptr) raise(op->toolpath->id);
  });
  return m;
}

// Sets a bit for each kind of part that is newer than the operation. With the operation at 100, a
// cut block at 105 sets MOP_CHANGE_CUT, while feeds at 100 or 90 set nothing. The bits are shared
// by the classes and name different blocks in each.
int32_t MopGetChangeFlags(const MOP_t* op) {
  if (op == nullptr) return 0;
  const int32_t a = op->stamp;
  const auto newer = [a](int32_t stamp) { return a < stamp; };
  int32_t flags = 0;
  const int32_t typeClass = MopClassOfType(op->type);
  const bool milling = typeClass == MOP_CLASS_TOOLPATH;
  const bool holes = typeClass == MOP_CLASS_HOLE_MAKING;
  const bool turning = typeClass == MOP_CLASS_TURNING;
  if (milling || holes) {
    // toolStamp tells when the operation was given another tool, the stamps in the tool tell when
    // that tool was edited. The first case hides the second: at most one of the two bits is set. A
    // missing tool counts as a changed one.
    if (op->tool == nullptr || newer(op->toolStamp)) {
      flags |= MOP_CHANGE_TOOL;
    } else if (newer(ToolRecordStamp(op->tool)) || newer(ToolHolderStamp(op->tool))) {
      flags |= MOP_CHANGE_TOOL_RECORD;
    }
  } else if (turning) {
    // Turning does not tell the two cases apart and reports both as a changed tool record.
    if (op->tool == nullptr || newer(ToolRecordStamp(op->tool)) || newer(op->toolStamp)) {
      flags |= MOP_CHANGE_TOOL_RECORD;
    }
  }
  if (milling && op->params != nullptr) {
    if (newer(op->params->cut.stamp)) flags |= MOP_CHANGE_CUT;
    if (newer(op->params->engageRetract.stamp)) flags |= MOP_CHANGE_ENGAGE;
    if (newer(SurfaceGroupsGetStamp(&op->params->surfaceGroups))) flags |= MOP_CHANGE_SURFACE_GROUPS;
  } else if (holes) {
    if (op->holeParams != nullptr && newer(op->holeParams->stamp)) flags |= MOP_CHANGE_CUT;
    if (op->holeCycle != nullptr && newer(op->holeCycle->stamp)) flags |= MOP_CHANGE_ENGAGE;
  } else if (turning) {
    // The turning block has two stamps: profileStamp for the profile part, reported as a cut
    // change, and stamp for the settings part, reported as an engage change. MopBumpStamps uses
    // the same pairing and must be kept in step.
    if (op->turnParams != nullptr && newer(op->turnParams->profileStamp)) flags |= MOP_CHANGE_CUT;
    if (op->turnParams != nullptr && newer(op->turnParams->stamp)) flags |= MOP_CHANGE_ENGAGE;
    if (op->turnMoves != nullptr) {
      for (const TURNMOVE_t& move : op->turnMoves->moves) {
        // Turning has no clearance block tested here; its moves use that bit, and one newer move
        // is enough.
        if (newer(move.stamp)) flags |= MOP_CHANGE_CLEARANCE;
      }
    }
  }
  if (milling || holes) {
    if (op->clearance != nullptr && newer(op->clearance->stamp)) flags |= MOP_CHANGE_CLEARANCE;
    if (op->feeds != nullptr && newer(op->feeds->stamp)) flags |= MOP_CHANGE_FEEDS;
    // The three selections share one bit. A missing set yields INT32_MIN and so cannot set it.
    if (newer(RegionsStampOr(op->regions)) || newer(SurfacesStampOr(op->surfaces)) ||
        newer(FeatureLinksStampOr(op->machFeatures))) {
      flags |= MOP_CHANGE_SELECTIONS;
    }
  } else if (turning) {
    if (op->feeds != nullptr && newer(op->feeds->stamp)) flags |= MOP_CHANGE_FEEDS;
    if (newer(RegionsStampOr(op->regions))) flags |= MOP_CHANGE_SELECTIONS;
  }
  if (milling || holes || op->type == 101) {
    // A missing toolpath counts as changed; one that is older than the operation does not.
    if (op->toolpath == nullptr || newer(op->toolpath->id)) flags |= MOP_CHANGE_TOOLPATH;
  } else if (turning) {
    // Stricter than for milling: the id must equal the operation's stamp, so an older toolpath is
    // reported too.
    if (op->toolpath == nullptr || op->toolpath->id != a) flags |= MOP_CHANGE_TOOLPATH;
  }
  if (op->type == 101) {
    if (op->rotarySetup != nullptr && newer(op->rotarySetup->stamp)) flags |= MOP_CHANGE_CUT;
  } else if (IsInstancingWithCut(op->type)) {
    if (op->params != nullptr && newer(op->params->cut.stamp)) flags |= MOP_CHANGE_CUT;
  } else if (op->type == 303) {
    if (newer(FeatureLinksStampOr(op->machFeatures))) flags |= MOP_CHANGE_SELECTIONS;
  }
  return flags;
}

namespace {

// Compares all bytes, the block's own stamp and any padding included. Equal settings with another
// stamp therefore count as different, and the image must be a byte copy of a block to match. A
// missing block differs from any image.
template <class Block>
bool BlockDiffers(const Block* block, const Block& image) {
  return block == nullptr || std::memcmp(block, &image, sizeof(Block)) != 0;
}

bool SurfaceGroupsDiffer(const SURFACEGROUPS_t& groups, const SURFACEGROUPS_t& image) {
  if (std::memcmp(groups.image, image.image, SURFACEGROUPS_IMAGE_SIZE) != 0) return true;
  for (int32_t i = 0; i < SURFACE_GROUP_COUNT; ++i) {
    // The objects are compared by address: clones with equal contents still count as different.
    if (groups.groups[i] != image.groups[i]) return true;
  }
  return false;
}

}  // namespace

// Compares contents against images taken earlier, where MopGetChangeFlags compares stamps within
// the record; both answer with the same bits. Setup and pattern types have no images to compare
// and get 0.
int32_t MopCompareWithSnapshot(const MOP_t* op, const MOPPARAMSNAPSHOT_t* snapshot, int32_t* flags) {
  if (flags == nullptr) return 0;
  *flags = 0;
  if (op == nullptr || snapshot == nullptr) return 0;
  const int32_t typeClass = MopClassOfType(op->type);
  const bool milling = typeClass == MOP_CLASS_TOOLPATH;
  const bool holes = typeClass == MOP_CLASS_HOLE_MAKING;
  const bool turning = typeClass == MOP_CLASS_TURNING;
  if (!milling && !holes && !turning) return 0;
  int32_t result = 0;
  if (holes) {
    if (BlockDiffers(op->holeParams, snapshot->holeParams)) result |= MOP_CHANGE_CUT;
    if (BlockDiffers(op->holeCycle, snapshot->holeCycle)) result |= MOP_CHANGE_ENGAGE;
  } else if (milling) {
    const OPPARAMS_t* params = op->params;
    if (params == nullptr || BlockDiffers(&params->cut, snapshot->cut)) result |= MOP_CHANGE_CUT;
    if (params == nullptr || BlockDiffers(&params->engageRetract, snapshot->engageRetract)) result |= MOP_CHANGE_ENGAGE;
    // A stamp of 0 in the snapshot's groups switches their comparison off.
    if (SurfaceGroupsGetStamp(&snapshot->surfaceGroups) != 0 &&
        (params == nullptr || SurfaceGroupsDiffer(params->surfaceGroups, snapshot->surfaceGroups))) {
      result |= MOP_CHANGE_SURFACE_GROUPS;
    }
  } else {
    const auto* turn = reinterpret_cast<const uint8_t*>(op->turnParams);
    // The turning block is seen as bytes in two parts: the settings lie at its start and the
    // profile begins at TURNPARAMS_PROFILE_OFFSET. Each part is compared over the length of its
    // image in the snapshot.
    if (turn == nullptr || std::memcmp(turn + TURNPARAMS_PROFILE_OFFSET, snapshot->turnProfile,
                                       sizeof(snapshot->turnProfile)) != 0) {
      result |= MOP_CHANGE_CUT;
    }
    if (turn == nullptr || std::memcmp(turn, snapshot->turnSettings, sizeof(snapshot->turnSettings)) != 0) {
      result |= MOP_CHANGE_ENGAGE;
    }
  }
  if (turning) {
    if (BlockDiffers(op->turnMoves, snapshot->turnMoves)) result |= MOP_CHANGE_CLEARANCE;
  } else if (BlockDiffers(op->clearance, snapshot->clearance)) {
    result |= MOP_CHANGE_CLEARANCE;
  }
  // The same tool object may have been edited since, which the stamps show; another object is a
  // tool change whatever its stamps are.
  if (op->tool != snapshot->tool) {
    result |= MOP_CHANGE_TOOL;
  } else if (op->stamp < ToolRecordStamp(op->tool) || op->stamp < ToolHolderStamp(op->tool)) {
    result |= MOP_CHANGE_TOOL_RECORD;
  }
  if (BlockDiffers(op->feeds, snapshot->feeds)) result |= MOP_CHANGE_FEEDS;
  // Selections are compared by stamp, and the bit is set when the snapshot's set is the newer one.
  // For regions a missing set in the operation counts as oldest; surfaces and feature links are
  // compared only when both sides have them.
  const bool regionsNewer = RegionsStampOr(op->regions) < RegionsStampOr(snapshot->regions);
  const bool surfacesNewer = op->surfaces != nullptr && snapshot->surfaces != nullptr &&
                             SurfacesStampOr(op->surfaces) < SurfacesStampOr(snapshot->surfaces);
  const bool linksNewer = op->machFeatures != nullptr && snapshot->machFeatures != nullptr &&
                          FeatureLinksStampOr(op->machFeatures) < FeatureLinksStampOr(snapshot->machFeatures);
  if (regionsNewer || surfacesNewer || linksNewer) result |= MOP_CHANGE_SELECTIONS;
  *flags = result;
  return 0;
}

void MopSyncStamps(MOP_t* op) {
  if (op == nullptr) return;
  // Goes above both a fresh id and the stamps found in the operation: with 50 from the counter and
  // a greatest stamp of 72, s is 73. The tool's own stamps are among those exceeded, so an edited
  // tool stops reading as changed although nothing is written to it.
  const int32_t s = NextStamp(std::max(UidGetNext(), MopGetMaxStamp(op)));
  const int32_t typeClass = MopClassOfType(op->type);
  const bool milling = typeClass == MOP_CLASS_TOOLPATH;
  const bool holes = typeClass == MOP_CLASS_HOLE_MAKING;
  const bool turning = typeClass == MOP_CLASS_TURNING;
  if (milling || holes || turning) {
    op->toolStamp = s;
    if (op->feeds != nullptr) op->feeds->stamp = s;
    // Optional parts are stamped through SetStamp or behind a null test: a part that does not
    // exist is not created here.
    SetStamp(RegionsStamp(op->regions), s);
  }
  if (milling || holes) {
    if (op->clearance != nullptr) op->clearance->stamp = s;
    SetStamp(FeatureLinksStamp(op->machFeatures), s);
    SetStamp(GcodeStamp(op->gcode), s);
  }
  if (milling && op->params != nullptr) {
    op->params->engageRetract.stamp = s;
    op->params->cut.stamp = s;
    SurfaceGroupsSetStamp(&op->params->surfaceGroups, s);
  } else if (holes) {
    if (op->holeParams != nullptr) op->holeParams->stamp = s;
    if (op->holeCycle != nullptr) op->holeCycle->stamp = s;
  } else if (turning) {
    if (op->turnParams != nullptr) {
      op->turnParams->stamp = s;
      op->turnParams->profileStamp = s;
    }
    if (op->turnMoves != nullptr) {
      for (TURNMOVE_t& move : op->turnMoves->moves) move.stamp = s;
    }
  } else if (op->type == 101) {
    if (op->rotarySetup != nullptr) op->rotarySetup->stamp = s;
  } else if (IsInstancingWithCut(op->type)) {
    if (op->params != nullptr) op->params->cut.stamp = s;
  } else if (op->type == 303) {
    SetStamp(FeatureLinksStamp(op->machFeatures), s);
  }
  if (milling || holes || turning || op->type == 101) SetToolpathStamp(op, s);
  // The operation ends with the same value as the parts above, so they are no longer newer than
  // it.
  op->stamp = s;
}

// Marks the parts named by the mask as changed: they get the operation's stamp plus 1 while the
// operation keeps its own. With the operation at 20 and MOP_CHANGE_CUT, the cut block gets 21 and
// MopGetChangeFlags reports it. MopSyncStamps undoes the marks.
void MopBumpStamps(int32_t mask, MOP_t* op) {
  if (op == nullptr) return;
  const int32_t v = NextStamp(op->stamp);
  const int32_t typeClass = MopClassOfType(op->type);
  const bool milling = typeClass == MOP_CLASS_TOOLPATH;
  const bool holes = typeClass == MOP_CLASS_HOLE_MAKING;
  const bool turning = typeClass == MOP_CLASS_TURNING;
  // Both bits raise toolStamp, since the tool itself may be shared and must not be touched. For
  // milling and hole making either bit is then read back as MOP_CHANGE_TOOL.
  if ((mask & (MOP_CHANGE_TOOL | MOP_CHANGE_TOOL_RECORD)) != 0 && (milling || holes || turning)) op->toolStamp = v;
  if ((mask & MOP_CHANGE_CUT) != 0) {
    if ((milling || IsInstancingWithCut(op->type)) && op->params != nullptr) op->params->cut.stamp = v;
    if (holes && op->holeParams != nullptr) op->holeParams->stamp = v;
    if (turning && op->turnParams != nullptr) op->turnParams->profileStamp = v;
    if (op->type == 101 && op->rotarySetup != nullptr) op->rotarySetup->stamp = v;
  }
  if ((mask & MOP_CHANGE_ENGAGE) != 0) {
    if (milling && op->params != nullptr) op->params->engageRetract.stamp = v;
    if (holes && op->holeCycle != nullptr) op->holeCycle->stamp = v;
    if (turning && op->turnParams != nullptr) op->turnParams->stamp = v;
  }
  // Follows the bit's double meaning: the clearance block for milling and holes, all moves for
  // turning.
  if ((mask & MOP_CHANGE_CLEARANCE) != 0) {
    if ((milling || holes) && op->clearance != nullptr) op->clearance->stamp = v;
    if (turning && op->turnMoves != nullptr) {
      for (TURNMOVE_t& move : op->turnMoves->moves) move.stamp = v;
    }
  }
  if ((mask & MOP_CHANGE_FEEDS) != 0 && op->feeds != nullptr) op->feeds->stamp = v;
  if ((mask & MOP_CHANGE_SELECTIONS) != 0) {
    SetStamp(RegionsStamp(op->regions), v);
    if (milling || holes) {
      SetStamp(SurfacesStamp(op->surfaces), v);
      SetStamp(FeatureLinksStamp(op->machFeatures), v);
    }
  }
  if ((mask & MOP_CHANGE_TOOLPATH) != 0 && (milling || holes || turning || op->type == 101)) {
    SetToolpathStamp(op, v);
  }
  if ((mask & MOP_CHANGE_SURFACE_GROUPS) != 0 && milling && op->params != nullptr) {
    SurfaceGroupsSetStamp(&op->params->surfaceGroups, v);
  }
  if ((mask & MOP_CHANGE_GCODE) != 0 && (milling || holes)) SetStamp(GcodeStamp(op->gcode), v);
  // Runs for any mask, even 0, and moves the operation's stamp along with the links. They end up
  // equal, so this leaves no selection change on the operation itself.
  if (op->type == 303) {
    SetStamp(FeatureLinksStamp(op->machFeatures), v);
    op->stamp = v;
  }
}

// ---- Stamps, conversions and turning operations ------------------------------------------------

namespace {

// The stamp copies that restamping and the class-wise setters share.
void StampCommon(MOP_t* op, int32_t value) {
  if (op->clearance != nullptr) op->clearance->stamp = value;
  if (op->feeds != nullptr) op->feeds->stamp = value;
  if (op->regions != nullptr) op->regions->stamp = value;
  if (op->surfaces != nullptr) op->surfaces->stamp = value;
  if (op->machFeatures != nullptr) op->machFeatures->stamp = value;
  if (op->toolpath != nullptr) op->toolpath->id = value;
}

// The cut, engage and surface group stamps live in one block and are set together; null is
// accepted so that callers need not know the class.
void StampParams(OPPARAMS_t* params, int32_t value) {
  if (params == nullptr) return;
  params->cut.stamp = value;
  params->engageRetract.stamp = value;
  SurfaceGroupsSetStamp(&params->surfaceGroups, value);
}

void StampTurning(MOP_t* op, int32_t value) {
  if (op->turnParams != nullptr) {
    op->turnParams->stamp = value;
    op->turnParams->profileStamp = value;
  }
  if (op->turnMoves != nullptr) {
    for (TURNMOVE_t& move : op->turnMoves->moves) move.stamp = value;
  }
}

void StampHole(MOP_t* op, int32_t value) {
  if (op->holeParams != nullptr) op->holeParams->stamp = value;
  if (op->holeCycle != nullptr) op->holeCycle->stamp = value;
}

// Writes into the tool record, which other operations may use as well: if their stamps are lower
// than value, they will report a changed tool record.
void StampTool(TOOL_t* tool, int32_t value) {
  if (tool == nullptr || tool->record == nullptr) return;
  switch (tool->kind) {
    case TOOLKIND_MILL: tool->mill->id = value; break;
    case TOOLKIND_DRILL: tool->drill->id = value; break;
    case TOOLKIND_TURN: tool->turn->id = value; break;
    case TOOLKIND_SPECIFIC: tool->specific->SetId(value); break;
    default: break;
  }
}

double ToolRadius(const TOOL_t* tool) {
  if (tool == nullptr || tool->record == nullptr) return 0.0;
  switch (tool->kind) {
    // A tapered mill is measured by its base radius, a straight one by its plain radius. A tool
    // without a record, or of a kind not listed here, counts as radius 0, which makes a stepdown
    // in percent of the diameter 0 too.
    case TOOLKIND_MILL: return tool->mill->taperAngle > 0.0 ? tool->mill->taperBaseRadius : tool->mill->radius;
    case TOOLKIND_DRILL: return tool->drill->radius;
    case TOOLKIND_TURN: return tool->turn->noseRadius;
    default: return 0.0;
  }
}

// Copies up to the field's size less one and always terminates: a field of 8 takes at most 7
// characters and cuts the rest off without an error. text must not be null.
template <int Size>
void CopyCut(char16_t (&field)[Size], const char16_t* text) {
  int32_t i = 0;
  for (; i < Size - 1 && text[i] != 0; ++i) field[i] = text[i];
  field[i] = 0;
}

// Rule 3: old cut-direction codes 0-3 into direction and cut type.
void ConvertCutDirection(CUTPARAMS_t& cut) {
  // Code 3 with cut type 1 becomes direction 1, type 1; code 2 with another type becomes direction
  // 1, type 2. The result lies in the range of the old codes again, so a second run would convert
  // it once more: (1, 1) would turn into direction 0. Run it once per record.
  const int32_t old = cut.cutDirection;
  if (old < 0 || old > 3) return;
  const bool wasOne = cut.cutType == 1;
  cut.cutDirection = old < 2 ? 0 : 1;
  const int32_t same = old % 2 == 0 ? 0 : 1;  // a former cut type 1 becomes 0 for codes 0 and 2, 1 for 1 and 3
  cut.cutType = wasOne ? same : 2;
}

// Needs both Z limits on. Upper 10, lower 4 and 3 steps give a total depth of 6 and a stepdown of
// 2; by percent, a tool radius of 5 and 40 percent give 2 * 5 * 40 * 0.01 = 4. With either limit
// off, all depths become 0.
void ConvertDepthLimits(CUTPARAMS_t& cut, const TOOL_t* tool) {
  if (cut.upperZOn != 0 && cut.lowerZOn != 0) {
    cut.totalDepth = cut.upperZ - cut.lowerZ;
    cut.instanceStepSecond = cut.totalDepth;
    cut.instanceStepFirst = 0.0;
    // The test for a count other than 0 prevents a division by zero; the old stepdown distance
    // then stays.
    if (cut.stepdownType == ZKTAX_STEPDOWNNUM && cut.stepdownCount != 0) {
      cut.stepdownDistance = cut.totalDepth / cut.stepdownCount;
    } else if (cut.stepdownType == ZKTAX_STEPDOWNPERCENTDIA) {
      cut.stepdownDistance = 2.0 * ToolRadius(tool) * cut.stepdownPercent * 0.01;
    }
  } else {
    cut.totalDepth = 0.0;
    cut.instanceStepFirst = 0.0;
    cut.instanceStepSecond = 0.0;
    cut.stepdownDistance = 0.0;
  }
  // The field is reached by its byte offset, so inserting, removing or resizing a member before it
  // in CUTPARAMS_t would make this clear something else.
  if (cut.patternKind != 0) std::memset(reinterpret_cast<uint8_t*>(&cut) + 364, 0, sizeof(int32_t));
}

void ConvertStepdownPair(CUTPARAMS_t& cut) {
  // The two fields hold depths at this point, not steps. They are saved first, because
  // stepdownDistance is overwritten below: 6 and 4 with a stepdownCount of 3 give a total of 10,
  // the saved depths 6 and 4, and a stepdown of 6 / 3 = 2.
  cut.totalDepth = cut.stepdownDistance + cut.stepDistance;
  cut.instanceStepSecond = cut.stepdownDistance;
  cut.instanceStepFirst = cut.stepDistance;
  if (cut.stepdownCount > 0) {
    cut.stepdownDistance = cut.instanceStepSecond / cut.stepdownCount;
  } else if (cut.stepCount > 0) {
    // Used only when there is no stepdownCount: with a depth of 4 and a stepCount of 2 the
    // stepdown is 2. With both counts at 0 the field keeps its old value.
    cut.stepdownDistance = cut.instanceStepFirst / cut.stepCount;
  }
}

// Maps an old code to its new one and passes others through. It must be applied once: 3 becomes 4,
// and a second pass would make it 5.
int32_t EngageTypeUpgraded(int32_t type) {
  if (type == 0) return 1;
  if (type == 3) return 4;
  if (type == 4) return 5;
  return type;
}

bool IsAnyOf(int32_t type, std::initializer_list<int32_t> types) {
  return std::find(types.begin(), types.end(), type) != types.end();
}

// Each group of types stored its engage settings in its own way, so each has its own conversion;
// types in no group are left alone. As codes and counters are changed in place, a repeated call
// would shift them again.
void ConvertEngage(int32_t type, const CUTPARAMS_t& cut, ENGRETPARAMS_t& engage) {
  if (IsAnyOf(type, {1, 34, 36, 45, 62})) {
    ++engage.linkMode;
  } else if (type == 11) {
    engage.engageType = EngageTypeUpgraded(engage.engageType);
    int32_t option = 0;
    // Read by byte offset through memcpy, which avoids an alignment or aliasing problem but ties
    // the code to the layout of CUTPARAMS_t.
    std::memcpy(&option, reinterpret_cast<const uint8_t*>(&cut) + 376, sizeof(option));
    if (option != 0) ++engage.linkMode;
  } else if (type == 23) {
    engage.engageType = EngageTypeUpgraded(engage.engageType);
  } else if (type == 35) {
    if (engage.engageType == 0) {
      engage.engageType = 0;
      engage.retractType = 0;
      engage.engageClearanceOn = 0;
      engage.retractLiftOn = 0;
    } else if (engage.engageType == 3) {
      engage.engageType = 4;
      // One old length serves both ends of the cut, and the angle, which the old data does not
      // supply here, is set to 45 degrees. The arc branch below spreads its single radius in the
      // same way.
      engage.engageRampLength = engage.convertedEngage;
      engage.retractRampLength = engage.convertedEngage;
      engage.engageRampAngle = 45.0;
      engage.retractRampAngle = 45.0;
    } else if (engage.engageType == 4) {
      engage.engageType = 5;
      engage.engageArcRadius = engage.convertedRetract;
      engage.retractArcRadius = engage.convertedRetract;
    }
  } else if (IsAnyOf(type, {2, 10, 20, 21, 22, 30, 31, 32, 33, 37, 40, 41, 80})) {
    if (engage.engageType == 0) {
      engage.engageClearanceOn = 1;
      engage.retractLiftOn = 1;
      engage.engageClearance = engage.engageClearanceCopy;
      engage.retractLift = engage.engageClearanceCopy;
    } else if (engage.engageType == 1 || engage.engageType == 2) {
      engage.engageType += 1;
      // Read after the increment, so retracting gets the new code: an old engage type of 2 gives 3
      // for both. Clearance and lift are switched off together with their values.
      engage.retractType = engage.engageType;
      engage.engageClearanceOn = 0;
      engage.retractLiftOn = 0;
      engage.engageClearance = 0.0;
      engage.retractLift = 0.0;
    }
  }
}

}  // namespace

int32_t MopRestamp(MOP_t* op) {
  if (op == nullptr) ERR_RETURN(ERR_BAD_ARGUMENT);
  // One fresh id for the operation, its params, the common parts and the G-code. The hole, turning
  // and rotary blocks and the tool keep their stamps; MopSetStampAll reaches those. The new stamp
  // is the return value, so it shares the result with the error code.
  const int32_t stamp = UidGetNext();
  op->stamp = stamp;
  op->toolStamp = stamp;
  StampParams(op->params, stamp);
  StampCommon(op, stamp);
  if (op->gcode != nullptr) op->gcode->stamp = stamp;
  return stamp;
}

void MopListRestamp(RING_t* ring) {
  RingForEachPtr<MOP_t>(ring, [](MOP_t* op) {
    if (op != nullptr) (void)MopRestamp(op);
  });
}

// Stamps only what the operation's class uses, which keeps leftover blocks of another class at
// their old stamps. Neither the G-code nor the tool is touched.
void MopSetStampByClass(MOP_t* op, int32_t value) {
  if (op == nullptr) return;
  op->stamp = value;
  op->toolStamp = value;
  switch (MopClassOfType(op->type)) {
    case MOP_CLASS_TOOLPATH: StampParams(op->params, value); StampCommon(op, value); break;
    case MOP_CLASS_HOLE_MAKING: StampHole(op, value); StampCommon(op, value); break;
    case MOP_CLASS_TURNING:
      StampTurning(op, value);
      if (op->feeds != nullptr) op->feeds->stamp = value;
      if (op->regions != nullptr) op->regions->stamp = value;
      break;
    default:
      if (op->type == 101) {
        if (op->rotarySetup != nullptr) op->rotarySetup->stamp = value;
        if (op->toolpath != nullptr) op->toolpath->id = value;
      } else if ((op->type == 300 || op->type == 301 || op->type == 304) && op->params != nullptr) {
        op->params->cut.stamp = value;
      } else if (op->type == 303 && op->machFeatures != nullptr) {
        op->machFeatures->stamp = value;
      }
      break;
  }
}

// Stamps whatever blocks exist, whatever the type says, and also the tool's record. As a tool can
// be shared, this reaches beyond the one operation.
void MopSetStampAll(MOP_t* op, int32_t value) {
  if (op == nullptr) return;
  op->stamp = value;
  op->toolStamp = value;
  StampParams(op->params, value);
  StampHole(op, value);
  StampTurning(op, value);
  StampCommon(op, value);
  if (op->rotarySetup != nullptr) op->rotarySetup->stamp = value;
  if (op->gcode != nullptr) op->gcode->stamp = value;
  StampTool(op->tool, value);
}

int32_t MopSetDepthRange(double top, double bottom, MOP_t* op) {
  // A null operation gets the class MOP_CLASS_NONE and ends in the error below without being
  // dereferenced.
  const int32_t typeClass = MopGetTypeClass(op);
  if (typeClass == MOP_CLASS_HOLE_MAKING && op->holeParams != nullptr) {
    op->holeParams->depth = top - bottom;
    op->holeParams->topOffset = top;
    return 0;
  }
  if (typeClass != MOP_CLASS_TOOLPATH || op->params == nullptr) ERR_RETURN(ERR_BAD_ARGUMENT);
  // Describes one cut over the full depth: top 2 and bottom -6 set depth, total depth and stepdown
  // to 8, and the upper limit and percent, which could override that, are reset. MopGetDepthRange
  // returns the same two heights. No stamp changes here; a caller that wants the edit noticed has
  // to bump the cut block.
  CUTPARAMS_t& cut = op->params->cut;
  cut.topZ = top;
  cut.upperZ = 0.0;
  cut.instanceStepFirst = 0.0;
  cut.stepdownPercent = 0.0;
  cut.upperZOn = 0;
  const double depth = top - bottom;
  cut.depth = depth;
  cut.totalDepth = depth;
  cut.instanceStepSecond = depth;
  cut.stepdownDistance = depth;
  return 0;
}

// Null leaves a text alone, an empty string clears it. Texts too long for their field are cut off
// by CopyCut.
void MopSetExtraTexts(const char16_t* text, const char16_t* code, MOP_t* op) {
  if (op == nullptr) return;
  if (text != nullptr) CopyCut(op->extraText, text);
  if (code != nullptr) CopyCut(op->extraCode, code);
}

void MopListSetExtraTexts(const char16_t* text, const char16_t* code, RING_t* ring) {
  RingForEachPtr<MOP_t>(ring, [&](MOP_t* op) { MopSetExtraTexts(text, code, op); });
}

namespace {

int32_t SetSimBit(MOP_t* op, int32_t on, bool clash) {
  if (op == nullptr) ERR_RETURN(ERR_BAD_ARGUMENT);
  // Only the low byte of the flag counts: 1 and 0xFF switch on, 0x100 switches off.
  const bool set = (on & 0xFF) != 0;
  if (op->simMeta == nullptr) {
    // Without metadata the flag already reads as 0, so switching it off needs no object; one is
    // created only to store a set flag.
    if (!set) return 0;
    ERR_PASS(SimMetaCreate(&op->simMeta));
  }
  if (clash) {
    SimMetaSetClash(op->simMeta, set);
  } else {
    SimMetaSetFlag(op->simMeta, set);
  }
  return 0;
}

}  // namespace

int32_t MopSetClashFlag(MOP_t* op, int32_t on) {
  ERR_PASS(SetSimBit(op, on, true));
  return 0;
}

int32_t MopSetSimFlag(MOP_t* op, int32_t on) {
  ERR_PASS(SetSimBit(op, on, false));
  return 0;
}

int32_t MopGetSawOffset(const MOP_t*, double* offset) {
  if (offset == nullptr) ERR_RETURN(ERR_BAD_ARGUMENT);
  *offset = 0;
  return 0;
}

// Replaces the regions' list of linked traces with new nodes that refer to the same traces. The
// traces are shared, not copied, so they must outlive the links. The new list is finished before
// the old is freed; a failure keeps the old links, and the old list itself may be passed in.
int32_t MopSetRegionLinks(MOP_t* op, const TRACELISTNODE_t* list) {
  if (op == nullptr || op->regions == nullptr) ERR_RETURN(ERR_BAD_ARGUMENT);
  TRACELISTNODE_t* made = nullptr;
  // Frees the nodes only, since the traces they point to belong to others.
  const auto freeNodes = [](TRACELISTNODE_t** nodes) {
    TRACELISTNODE_t* node = nullptr;
    while (*nodes != nullptr && BsListPopFirst(nodes, &node) == 0) AllocFree(node);
  };
  const int32_t result = TraceListForEach(const_cast<TRACELISTNODE_t*>(list), [&](TRACELISTNODE_t* node) {
    auto* link = static_cast<TRACELISTNODE_t*>(AllocZeroed(1, sizeof(TRACELISTNODE_t)));
    if (link == nullptr) return static_cast<int32_t>(ERR_OUT_OF_MEMORY);
    // A node on its own is a ring of one, linked to itself both ways, which is the state it needs
    // before it joins a circular list.
    link->next = link->prev = link;
    link->trace = node->trace;
    BsListAppend(link, &made);
    return static_cast<int32_t>(0);
  });
  if (result < 0) {
    freeNodes(&made);
    ERR_RETURN(result);
  }
  freeNodes(&op->regions->linkedTraces);
  op->regions->linkedTraces = made;
  // Stamped after the links are in place, so that the change shows as a newer selection.
  op->regions->stamp = UidGetNext();
  return 0;
}

namespace {

// Sources for the parts of a turning operation, each optional; null means that part is not
// written.
struct TurningData {
  // Points to the profile part alone, not to a whole TURNPARAMS_t: CopyTurningData reads it from
  // its first byte and writes it at TURNPARAMS_PROFILE_OFFSET. settings likewise holds just the
  // bytes before that offset.
  const void* profile;
  const void* settings;
  const void* moves[3];
  const FEEDPARAMS_t* feeds;
};

// Each target block must exist when its source is given: the creator makes all of them, the setter
// those it has data for. With a null profile and null settings turnParams may be null, as it is
// then not used.
void CopyTurningData(const TurningData& data, MOP_t* op) {
  auto* params = reinterpret_cast<uint8_t*>(op->turnParams);
  if (data.profile != nullptr) {
    std::memcpy(params + TURNPARAMS_PROFILE_OFFSET, data.profile, sizeof(TURNPARAMS_t) - TURNPARAMS_PROFILE_OFFSET);
  }
  if (data.settings != nullptr) std::memcpy(params, data.settings, TURNPARAMS_PROFILE_OFFSET);
  for (int32_t i = 0; i < 3; ++i) {
    if (data.moves[i] != nullptr) std::memcpy(&op->turnMoves->moves[i], data.moves[i], sizeof(TURNMOVE_t));
  }
  if (data.feeds != nullptr) std::memcpy(op->feeds, data.feeds, sizeof(FEEDPARAMS_t));
}

int32_t CopyToolpathInto(const CLS_t* source, MOP_t* op) {
  CLS_t* copy = nullptr;
  // Copied before the old toolpath is destroyed, so a failed copy keeps the old one and the
  // operation's own toolpath can serve as source.
  ERR_PASS(ClsCopy(source, &copy));
  if (op->toolpath != nullptr) ERR_PASS(ClsDestroy(&op->toolpath));
  op->toolpath = copy;
  return 0;
}

// Leaves the feeds block out; MopSetTurning stamps it separately, and in a new operation it keeps
// the stamp copied with its data.
void StampTurningOperation(MOP_t* op, int32_t stamp) {
  StampTurning(op, stamp);
  if (op->regions != nullptr) op->regions->stamp = stamp;
  op->stamp = stamp;
  op->toolStamp = stamp;
  if (op->toolpath != nullptr) op->toolpath->id = stamp;
}

}  // namespace

int32_t MopCreateTurning(int32_t type, const char16_t* name, TOOL_t* tool, const void* profileData,
                         const void* settingsData, const void* moveA, const void* moveB, const void* moveC,
                         const FEEDPARAMS_t* feedsData, const MOPREGIONS_t* regionsSource,
                         const CLS_t* toolpathSource, MOP_t** out) {
  if (out == nullptr) ERR_RETURN(ERR_BAD_ARGUMENT);
  *out = nullptr;
  // Builds the record by itself instead of through NewRecord, with the same rule: op owns
  // everything until the release at the end, so a return on error frees all parts.
  MopPtr op(static_cast<MOP_t*>(AllocZeroed(1, sizeof(MOP_t))));
  if (op == nullptr) ERR_RETURN(ERR_OUT_OF_MEMORY);
  if (name != nullptr) CopyCut(op->name, name);
  op->type = type;
  op->paramSetKind = MOP_CLASS_TURNING;
  op->tool = tool;
  ERR_PASS(TurnParamsCreate(&op->turnParams));
  ERR_PASS(EnsureBlock(&op->turnMoves));
  // The turning parameters, moves and feeds are all made, even without data for them, so a new
  // turning operation has its full set of blocks.
  ERR_PASS(EnsureBlock(&op->feeds));
  CopyTurningData({profileData, settingsData, {moveA, moveB, moveC}, feedsData}, op.get());
  ERR_PASS(MopRegionsCreate(&op->regions));
  if (regionsSource != nullptr) ERR_PASS(MopRegionsCopy(regionsSource, op->regions));
  if (toolpathSource != nullptr) ERR_PASS(CopyToolpathInto(toolpathSource, op.get()));
  ERR_PASS(StockSnapshotCreate(&op->simSnapshot));
  (void)CoCreateGuid(&op->guid);  // cannot fail with an address
  StampTurningOperation(op.get(), UidGetNext());
  *out = op.release();
  return 0;
}

int32_t MopSetTurning(int32_t type, const char16_t* name, TOOL_t* tool, const void* profileData,
                      const void* settingsData, const void* moveA, const void* moveB, const void* moveC,
                      const FEEDPARAMS_t* feedsData, const MOPREGIONS_t* regionsSource, const CLS_t* toolpathSource,
                      MOP_t** op) {
  if (op == nullptr) ERR_RETURN(ERR_BAD_ARGUMENT);
  if (*op == nullptr) {
    ERR_PASS(MopCreateTurning(type, name, tool, profileData, settingsData, moveA, moveB, moveC, feedsData,
                              regionsSource, toolpathSource, op));
    return 0;
  }
  MOP_t* mop = *op;
  mop->tool = tool;
  // Blocks are made only for data that is given, so an update of the feeds alone does not add
  // empty turning blocks to the record.
  if (profileData != nullptr || settingsData != nullptr) ERR_PASS(EnsureBlock(&mop->turnParams));
  if (moveA != nullptr || moveB != nullptr || moveC != nullptr) ERR_PASS(EnsureBlock(&mop->turnMoves));
  if (feedsData != nullptr) ERR_PASS(EnsureBlock(&mop->feeds));
  CopyTurningData({profileData, settingsData, {moveA, moveB, moveC}, feedsData}, mop);
  if (regionsSource != nullptr && regionsSource != mop->regions) {
    if (mop->regions == nullptr) ERR_PASS(MopRegionsCreate(&mop->regions));
    ERR_PASS(MopRegionsCopy(regionsSource, mop->regions));
  }
  if (toolpathSource != nullptr) ERR_PASS(CopyToolpathInto(toolpathSource, mop));
  // The old snapshot is freed first here; a failure to make the new one leaves the record without
  // any, which MopIsSnapshotStale reports as stale.
  StockSnapshotFree(&mop->simSnapshot);
  ERR_PASS(StockSnapshotCreate(&mop->simSnapshot));
  const int32_t stamp = UidGetNext();
  StampTurningOperation(mop, stamp);
  if (mop->feeds != nullptr) mop->feeds->stamp = stamp;
  return 0;
}

// Brings stored parameters of an operation into the form the current code reads, by type. Several
// steps rewrite fields in place and give another result on a second run, so call it once per
// record. The tool should be attached before, because the percent stepdown and the count stepover
// are computed from it.
void MopApplyTypeDefaults(int32_t metric, MOP_t* op) {
  if (op == nullptr || op->params == nullptr) return;
  CUTPARAMS_t& cut = op->params->cut;
  const int32_t type = op->type;
  if (type == 102) {
    // Type 102 loses its Z limits and gets a stepdown of 50 percent of the diameter; the distance
    // is 2.5 in metric units and 0.25 otherwise.
    cut.upperZOn = 0;
    cut.upperZ = 0.0;
    cut.lowerZOn = 0;
    cut.lowerZ = 0.0;
    cut.stepdownType = ZKTAX_STEPDOWNPERCENTDIA;
    cut.stepdownPercent = 50.0;
    cut.stepdownDistance = metric != 0 ? 2.5 : 0.25;
  }
  if (type == 103) cut.convertedFlag452 = 0;
  if (IsAnyOf(type, {3, 10, 21, 46})) ConvertCutDirection(cut);
  if (IsAnyOf(type, {34, 35, 36, 62})) ConvertDepthLimits(cut, op->tool);
  // Turns a number of steps into a distance. The stepover comes from the tool, and the span is the
  // count times it: 4 steps of 1.5 give 6. If no stepover can be worked out, both converted fields
  // stay as they were.
  if (type == 35 && cut.stepCount > 1 && cut.stepType != 0 && op->tool != nullptr &&
      op->tool->kind == TOOLKIND_MILL && op->tool->mill != nullptr) {
    const BOX_t across{};  // the record names no box: a count step spans the tool alone
    double stepover = 0.0;
    if (Path3AxisStepover(&cut, op->tool->mill, &across, 0, &stepover) == 0) {
      cut.convertedStepover = stepover;
      cut.convertedSpan = cut.stepCount * stepover;
    }
  }
  if (type == 40 || type == 41) ConvertStepdownPair(cut);
  // Comes after the cut conversions, but reads only a cut field none of them is written to by name
  // for its type 11 case; the other types depend on the engage data alone.
  ConvertEngage(type, cut, op->params->engageRetract);
  if (op->toolpath != nullptr) (void)ClsPaintToColorMarkers(op->toolpath);  // a failure leaves the markers
}

// Renames types by their contents. While a 102 with Z limits is called 104, MopApplyTypeDefaults
// does not clear those limits as it would for 102; MopFixupAfterLoad gives it back the type 102.
int32_t MopUpgradeLegacyType(MOP_t* op) {
  if (op == nullptr) ERR_RETURN(ERR_BAD_ARGUMENT);
  if (op->type == 102 && op->params != nullptr) {
    const CUTPARAMS_t& cut = op->params->cut;
    if ((cut.lowerZOn != 0 || cut.upperZOn != 0) && cut.stepdownType != 0) op->type = 104;
  } else if (op->type == 150) {
    OPPARAMS_t* params = nullptr;
    // The new block is made before the old is freed, so a failure leaves the operation with its
    // parameters.
    ERR_PASS(OpParamsCreate(&params));
    OpParamsFree(&op->params);
    op->params = params;
    params->cut.workOffsetOn = 0;
    params->cut.workOffsetNumber = 54;
    params->cut.workOffsetIncrement = 1;
    params->cut.instanceCount = 0;
  } else if (op->type == 40 && op->params != nullptr && op->params->cut.patternKind != 0) {
    op->type = 41;
  }
  return 0;
}

void MopFixupAfterLoad(MOP_t* op) {
  if (op == nullptr) return;
  // The counterpart of the rename in MopUpgradeLegacyType. It has to come after the type defaults
  // were applied, or they would treat the operation as a plain 102.
  if (op->type == 104 && op->params != nullptr) op->type = 102;
  if (op->feeds == nullptr) return;
  for (double* percent : {&op->feeds->feedFactorPercent, &op->feeds->firstCutPercent, &op->feeds->bottomCutPercent}) {
    // Values below 1 percent count as not set: 0 and 0.5 become 100, while 1 and 80 stay.
    if (*percent < 1.0) *percent = 100.0;
  }
  // The coolant is taken from the tool and replaces the one stored with the feeds.
  op->feeds->coolant = ToolGetCoolant(op->tool);
}

void MopNormalizeIntPair(int32_t* pair) {
  // Only a second value above 3 needs work. (2, 5) is swapped to (5, 2), (4, 5) becomes (4, 0)
  // since both are above 3, and (1, 3) stays. Afterwards the second value is at most 3, so a
  // repeated call changes nothing.
  if (pair == nullptr || pair[1] <= 3) return;
  if (pair[0] > 3) {
    pair[1] = 0;
  } else {
    std::swap(pair[0], pair[1]);
  }
}

int32_t MopParamSnapshotClear(MOPPARAMSNAPSHOT_t* snapshot) {
  if (snapshot == nullptr) ERR_RETURN(ERR_NULL_OBJECT);
  // Zeroes the pointers without freeing what they refer to; an owner of those objects must release
  // them before.
  std::memset(static_cast<void*>(snapshot), 0, sizeof(*snapshot));
  return 0;
}

int32_t MopParamSnapshotHasFeatures(const MOPPARAMSNAPSHOT_t* snapshot) {
  return snapshot != nullptr && snapshot->machFeatures != nullptr ? 1 : 0;
}

int32_t MopHasMachFeatures(const MOP_t* op) { return op != nullptr && op->machFeatures != nullptr ? 1 : 0; }

int32_t MopTypeIsMachining(int32_t type) {
  // True for everything except setups and patterns, so an unknown code such as 5 also counts as
  // machining; use MopClassOfType to tell known types apart.
  return type == 101 || type == 151 || type == 152 || (type >= 300 && type <= 304) ? 0 : 1;
}
