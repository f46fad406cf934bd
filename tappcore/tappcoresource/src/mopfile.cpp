/*
 * Saves one machining operation to a binary stream in layouts 12, 13 and 14, and reads it back
 * from those and from the older layouts 1 to 11. The newer three share one writer and one reader:
 * a head with the type number, then blocks picked by the type's class, then a flag and the
 * optional toolpath. Reading must take the same steps as writing, since no marker between the
 * blocks shows where one begins. The older layouts go through a small interpreter that walks step
 * strings from a table. The caller receives an operation only after its record has been read to
 * the end.
 */
#include "mopfile.h"

#include <cstdlib>
#include <cstring>
#include <iterator>
#include <string>

#include "alloc.h"
#include "archive.h"
#include "array.h"
#include "clsarchive.h"
#include "clsquery.h"
#include "error.h"
#include "frame.h"
#include "mopmachregions.h"
#include "mopmachsurfaces.h"
#include "ring.h"
#include "stock.h"
#include "ustr.h"

namespace {

// The layouts are compared by equality and differ in what follows the head. 13 adds the surface
// set and the instancing fields to 12; 14 adds surface groups, turning blocks and whole
// cut-parameter images where 13 has four single settings or nothing.
enum class Layout { k12, k13, k14 };

// The forms the region and surface sets are written in.
constexpr double kRegionVersion = 6.1;
constexpr double kSurfaceVersion = 7.0;

// Filler for the reserved stretches. The readers skip these bytes without looking at them, so the
// value carries no meaning on the way back.
constexpr uint8_t kReserveByte = 0x30;
// The number of flag values the writer puts out. The reader goes by the count stored in the stream
// instead, so a block holding a single flag still loads.
constexpr int32_t kFlagCount = 2;
constexpr uint32_t kFlagBit1 = 0x2;
constexpr uint32_t kFlagBit2 = 0x4;

// The four work-offset settings of the cut parameters that layouts 12 and 13
// store for the framed set-ups and type 300 (bytes 48, 916, 920, 924).
int32_t* WorkOffsetSettings(CUTPARAMS_t& cut, int32_t index) {
  // Writer and reader both take the fields from this table, so its order is the file order. The
  // index must stay within 0 to kWorkOffsetSettings - 1.
  int32_t* fields[] = {&cut.workOffsetOn, &cut.workOffsetNumber, &cut.workOffsetIncrement, &cut.instanceCount};
  return fields[index];
}
constexpr int32_t kWorkOffsetSettings = 4;

bool IsFramedSetup(int32_t type) { return type == 151 || type == 152; }
// Type 303 has children like the other two but stores no cut parameters, which is why the layout
// 14 code tests for it once more.
bool IsPatternWithChildren(int32_t type) { return type == 301 || type == 303 || type == 304; }

// ---- Writing ------------------------------------------------------------------------------------

int32_t WriteReserve(FILE* file, int32_t count) {
  for (int32_t i = 0; i < count; ++i) ERR_PASS(ArchiveWriteUInt8(kReserveByte, file));
  return 0;
}

// The memory image of the block is the file format: sizeof(Block) bytes go out as they lie,
// padding included. Adding, moving or resizing a member of such a struct changes the stored record
// and puts the reader out of step with existing files.
template <class Block>
int32_t WriteImage(FILE* file, const Block* block) {
  ERR_PASS(ArchiveWriteBytes(block, sizeof(Block), file));
  return 0;
}

// Size is deduced from the array, so the stored length follows the declared length of the member
// and must match what ReadText deduces on the way back.
template <int Size>
int32_t WriteText(FILE* file, const char16_t (&text)[Size]) {
  ERR_PASS(ArchiveWriteWideText(text, Size, file));
  return 0;
}

// -9 when a block the layout stores for the operation's class is missing.
int32_t CheckBlocks(const MOP_t& op, Layout layout) {
  // Runs before the first byte is written, so an operation that lacks a block leaves no half
  // record in the stream. The conditions mirror what the writers dereference: for example type 300
  // needs params in layouts 13 and 14, but not in 12, where its instancing fields are left out.
  const int32_t typeClass = MopClassOfType(op.type);
  bool present = true;
  if (typeClass == MOP_CLASS_TOOLPATH) {
    present = op.params != nullptr && op.clearance != nullptr && op.feeds != nullptr && op.regions != nullptr;
  } else if (typeClass == MOP_CLASS_HOLE_MAKING) {
    present = op.holeParams != nullptr && op.holeCycle != nullptr && op.clearance != nullptr &&
              op.feeds != nullptr && op.regions != nullptr;
  } else if (op.type == 101) {
    present = op.rotarySetup != nullptr;
  } else if (IsFramedSetup(op.type)) {
    present = op.setupFrame != nullptr && op.params != nullptr;
  } else if (op.type == 302) {
    present = layout != Layout::k14 || op.params != nullptr;
  } else if (op.type == 300) {
    present = layout == Layout::k12 || op.params != nullptr;
  } else if (op.type == 301 || op.type == 304) {
    // Type 303 is absent here because its record holds just the child count in the layouts that
    // store it.
    present = layout != Layout::k14 || op.params != nullptr;
  } else if (typeClass == MOP_CLASS_TURNING && layout == Layout::k14) {
    present = op.turnParams != nullptr && op.turnMoves != nullptr && op.feeds != nullptr && op.regions != nullptr;
  }
  if (!present) ERR_RETURN(ERR_NULL_OBJECT);
  return 0;
}

// The type stands after the name and before the class blocks. The reader has to know it by the end
// of the head, because it decides which blocks follow.
int32_t WriteHead(FILE* file, const MOP_t& op) {
  ERR_PASS(ArchiveWriteInt32(op.stamp, file));
  ERR_PASS(WriteText(file, op.name));
  ERR_PASS(ArchiveWriteInt32(op.type, file));
  ERR_PASS(WriteText(file, op.comment));
  ERR_PASS(WriteText(file, op.partNumber));
  ERR_PASS(WriteText(file, op.extraText));
  ERR_PASS(WriteText(file, op.extraCode));
  return 0;
}

// The image of the surface groups with the pointer slots zero.
int32_t WriteSurfaceGroups(FILE* file, const SURFACEGROUPS_t& groups) {
  // The slots hold addresses that mean nothing outside this process, so they are blanked in a
  // copy; the caller's groups keep their pointers. The contents of the groups follow the image
  // through SurfaceGroupsWrite.
  uint8_t image[SURFACEGROUPS_IMAGE_SIZE];
  std::memcpy(image, groups.image, sizeof(image));
  for (int32_t i = 0; i < SURFACE_GROUP_COUNT; ++i) {
    std::memset(image + SURFACEGROUPS_FIRST_GROUP + SURFACEGROUPS_GROUP_SIZE * i + SURFACEGROUPS_POINTER_SLOT, 0,
                sizeof(uint64_t));
  }
  ERR_PASS(ArchiveWriteBytes(image, sizeof(image), file));
  ERR_PASS(SurfaceGroupsWrite(file, kSurfaceVersion, &groups));
  return 0;
}

// Shared by the toolpath and hole-making classes, which differ in the blocks between the tool
// stamp and the clearance. Each block is followed by 300 reserve bytes; engage and retract has two
// such stretches, which the reader skips as one run of 600.
int32_t WriteToolpathAndMilling(FILE* file, const MOP_t& op, int32_t toolIndex, Layout layout) {
  ERR_PASS(ArchiveWriteInt32(toolIndex, file));
  ERR_PASS(ArchiveWriteInt32(op.toolStamp, file));
  if (MopClassOfType(op.type) == MOP_CLASS_TOOLPATH) {
    ERR_PASS(WriteImage(file, &op.params->cut));
    ERR_PASS(WriteReserve(file, 300));
    ERR_PASS(WriteImage(file, &op.params->engageRetract));
    ERR_PASS(WriteReserve(file, 300));
    ERR_PASS(WriteReserve(file, 300));
  } else {
    ERR_PASS(WriteImage(file, op.holeParams));
    ERR_PASS(WriteReserve(file, 300));
    ERR_PASS(WriteImage(file, op.holeCycle));
    ERR_PASS(WriteReserve(file, 300));
  }
  ERR_PASS(WriteImage(file, op.clearance));
  ERR_PASS(WriteReserve(file, 300));
  ERR_PASS(WriteImage(file, op.feeds));
  ERR_PASS(WriteReserve(file, 300));
  ERR_PASS(MopRegionsWrite(file, kRegionVersion, op.regions));
  // Layout 12 ends with the regions. Layout 13 goes on with the surfaces, and 14 adds the surface
  // groups for the toolpath class alone, since they live in params, which hole making does not
  // use.
  if (layout == Layout::k12) return 0;
  ERR_PASS(MopSurfacesWrite(file, kSurfaceVersion, op.surfaces));
  if (layout == Layout::k14 && MopClassOfType(op.type) == MOP_CLASS_TOOLPATH) {
    ERR_PASS(WriteSurfaceGroups(file, op.params->surfaceGroups));
  }
  return 0;
}

int32_t WriteWorkOffsets(FILE* file, const MOP_t& op, Layout layout) {
  // Layout 14 stores the whole cut block. The older two store four int32, 16 bytes, which together
  // with the 284 reserve bytes of a framed set-up make 300.
  if (layout == Layout::k14) {
    ERR_PASS(WriteImage(file, &op.params->cut));
    return 0;
  }
  for (int32_t i = 0; i < kWorkOffsetSettings; ++i) {
    ERR_PASS(ArchiveWriteInt32(*WorkOffsetSettings(op.params->cut, i), file));
  }
  return 0;
}

int32_t WriteSetup(FILE* file, const MOP_t& op, Layout layout) {
  // Five fields of 24 bytes in total, then 288 reserve bytes, 312 altogether. The fields are
  // written one by one, so this part does not depend on how the struct is padded.
  if (op.type == 101) {
    const ROTARYSETUP_t& rotary = *op.rotarySetup;
    ERR_PASS(ArchiveWriteInt32(rotary.stamp, file));
    ERR_PASS(ArchiveWriteInt32(rotary.reverse, file));
    ERR_PASS(ArchiveWriteDouble(rotary.angleStep, file));
    ERR_PASS(ArchiveWriteInt32(rotary.enabled, file));
    ERR_PASS(ArchiveWriteInt32(rotary.count, file));
    ERR_PASS(WriteReserve(file, 288));
  } else if (IsFramedSetup(op.type)) {
    const FRAME_t& frame = *op.setupFrame;
    // Origin first, then the x, y and z axes. ReadSetup relies on this order, as the points are
    // stored without names.
    for (const POINT3_t& point : {frame.origin, frame.xAxis, frame.yAxis, frame.zAxis}) {
      ERR_PASS(ArchiveWritePoint(point, file));
    }
    ERR_PASS(WriteWorkOffsets(file, op, layout));
    ERR_PASS(WriteReserve(file, 284));
  } else if (op.type == 302 && layout == Layout::k14) {
    ERR_PASS(WriteImage(file, &op.params->cut));
  }
  return 0;
}

int32_t WriteInstancing(FILE* file, const MOP_t& op, Layout layout) {
  // Just the number of children is stored; the children themselves are not written here.
  const int32_t children = RingCount(op.children);
  if (op.type == 300) {
    // The stamp is already in the head. This second copy belongs to the format of type 300, and
    // the reader takes it and drops it.
    ERR_PASS(ArchiveWriteInt32(op.stamp, file));
    ERR_PASS(WriteWorkOffsets(file, op, layout));
    ERR_PASS(WriteReserve(file, 300));
    ERR_PASS(ArchiveWriteInt32(children, file));
  } else if (IsPatternWithChildren(op.type)) {
    if (layout == Layout::k14 && op.type != 303) ERR_PASS(WriteImage(file, &op.params->cut));
    ERR_PASS(ArchiveWriteInt32(children, file));
  }
  return 0;
}

// Unlike the milling record, the turning blocks follow each other without reserve bytes between
// them.
int32_t WriteTurning(FILE* file, const MOP_t& op, int32_t toolIndex) {
  ERR_PASS(ArchiveWriteInt32(toolIndex, file));
  ERR_PASS(ArchiveWriteInt32(op.toolStamp, file));
  ERR_PASS(WriteImage(file, op.turnParams));
  ERR_PASS(WriteImage(file, op.turnMoves));
  ERR_PASS(WriteImage(file, op.feeds));
  ERR_PASS(MopRegionsWrite(file, kRegionVersion, op.regions));
  return 0;
}

int32_t WriteRecord(FILE* file, int32_t withToolpath, const MOP_t* mop, int32_t toolIndex, Layout layout) {
  if (mop == nullptr || !ArchiveStreamUsable(file)) ERR_RETURN(ERR_BAD_ARGUMENT);
  const MOP_t& op = *mop;
  // The block check must come before the head, while nothing has been written yet.
  ERR_PASS(CheckBlocks(op, layout));
  ERR_PASS(WriteHead(file, op));
  switch (MopClassOfType(op.type)) {
    case MOP_CLASS_TOOLPATH:
    case MOP_CLASS_HOLE_MAKING: ERR_PASS(WriteToolpathAndMilling(file, op, toolIndex, layout)); break;
    case MOP_CLASS_SETUP: ERR_PASS(WriteSetup(file, op, layout)); break;
    case MOP_CLASS_INSTANCING:
      // A layout 12 instancing record is a head and a toolpath flag with nothing between, and so
      // is a turning record in layouts 12 and 13. ReadBody makes the same choices.
      if (layout != Layout::k12) ERR_PASS(WriteInstancing(file, op, layout));
      break;
    case MOP_CLASS_TURNING:
      if (layout == Layout::k14) ERR_PASS(WriteTurning(file, op, toolIndex));
      break;
    default: break;
  }
  // The flag is 1 only if the caller asked for the toolpath and the operation has one. In the
  // other cases a 0 closes the record, so the reader can tell a record without a toolpath from one
  // that has it.
  const bool toolpath = withToolpath != 0 && op.toolpath != nullptr;
  ERR_PASS(ArchiveWriteInt32(toolpath ? 1 : 0, file));
  if (toolpath) ERR_PASS(ClsWriteArchive(op.toolpath, file));
  return 0;
}

// ---- Reading ------------------------------------------------------------------------------------

template <class Block>
int32_t NewBlock(Block** block) {
  *block = static_cast<Block*>(AllocZeroed(1, sizeof(Block)));
  // The block starts zeroed. The pointer is overwritten without regard to what it held, so this is
  // for members that are still null; NewBlockOnce covers those that may already be set.
  if (*block == nullptr) ERR_RETURN(ERR_OUT_OF_MEMORY);
  return 0;
}

// Counterpart of WriteImage. It fills the block byte for byte, so pointers or padding in the image
// would come back exactly as stored.
template <class Block>
int32_t ReadImage(FILE* file, Block* block) {
  ERR_PASS(ArchiveReadBytes(block, sizeof(Block), file));
  return 0;
}

template <int Size>
int32_t ReadText(FILE* file, char16_t (&text)[Size]) {
  ERR_PASS(ArchiveReadWideText(text, Size, file));
  return 0;
}

int32_t ReadHead(FILE* file, MOP_t* op) {
  ERR_PASS(ArchiveReadInt32(&op->stamp, file));
  ERR_PASS(ReadText(file, op->name));
  ERR_PASS(ArchiveReadInt32(&op->type, file));
  ERR_PASS(ReadText(file, op->comment));
  ERR_PASS(ReadText(file, op->partNumber));
  ERR_PASS(ReadText(file, op->extraText));
  ERR_PASS(ReadText(file, op->extraCode));
  return 0;
}

int32_t ReadSurfaceGroups(FILE* file, SURFACEGROUPS_t* groups) {
  // The image has to come first, because it overwrites the whole array. The pointer slots are
  // cleared after it, and then the group contents are read.
  ERR_PASS(ArchiveReadBytes(groups->image, SURFACEGROUPS_IMAGE_SIZE, file));
  // The slots name the group objects in memory only; the image's are not pointers.
  for (int32_t i = 0; i < SURFACE_GROUP_COUNT; ++i) {
    std::memset(groups->image + SURFACEGROUPS_FIRST_GROUP + SURFACEGROUPS_GROUP_SIZE * i + SURFACEGROUPS_POINTER_SLOT,
                0, sizeof(uint64_t));
  }
  ERR_PASS(SurfaceGroupsRead(file, kSurfaceVersion, groups));
  return 0;
}

int32_t ReadToolpathAndMilling(FILE* file, MOP_t* op, int32_t* toolIndex, Layout layout) {
  ERR_PASS(ArchiveReadInt32(toolIndex, file));
  ERR_PASS(ArchiveReadInt32(&op->toolStamp, file));
  // Taken from the type just read in the head. It chooses the blocks here and decides again at the
  // end whether surface groups follow.
  const bool milling = MopClassOfType(op->type) == MOP_CLASS_TOOLPATH;
  if (milling) {
    // Blocks are attached to the operation as soon as they are created, so ReadRecord's owner
    // holds them if a later read fails.
    ERR_PASS(OpParamsCreate(&op->params));
    ERR_PASS(ReadImage(file, &op->params->cut));
    ERR_PASS(ArchiveSkipBytes(300, file));
    ERR_PASS(ReadImage(file, &op->params->engageRetract));
    // The two 300-byte stretches the writer puts after engage and retract.
    ERR_PASS(ArchiveSkipBytes(600, file));
  } else {
    ERR_PASS(NewBlock(&op->holeParams));
    ERR_PASS(ReadImage(file, op->holeParams));
    ERR_PASS(ArchiveSkipBytes(300, file));
    ERR_PASS(NewBlock(&op->holeCycle));
    ERR_PASS(ReadImage(file, op->holeCycle));
    ERR_PASS(ArchiveSkipBytes(300, file));
  }
  ERR_PASS(NewBlock(&op->clearance));
  ERR_PASS(ReadImage(file, op->clearance));
  ERR_PASS(ArchiveSkipBytes(300, file));
  ERR_PASS(NewBlock(&op->feeds));
  ERR_PASS(ReadImage(file, op->feeds));
  ERR_PASS(ArchiveSkipBytes(300, file));
  ERR_PASS(MopRegionsRead(file, kRegionVersion, &op->regions));
  if (layout == Layout::k12) return 0;
  ERR_PASS(MopSurfacesRead(file, kSurfaceVersion, &op->surfaces));
  if (layout == Layout::k14 && milling) ERR_PASS(ReadSurfaceGroups(file, &op->params->surfaceGroups));
  return 0;
}

int32_t ReadWorkOffsets(FILE* file, MOP_t* op, Layout layout) {
  // In layouts 12 and 13 just four settings are overwritten below; the rest of the parameters stay
  // as OpParamsCreate left them.
  if (op->params == nullptr) ERR_PASS(OpParamsCreate(&op->params));
  if (layout == Layout::k14) {
    ERR_PASS(ReadImage(file, &op->params->cut));
    return 0;
  }
  for (int32_t i = 0; i < kWorkOffsetSettings; ++i) {
    ERR_PASS(ArchiveReadInt32(WorkOffsetSettings(op->params->cut, i), file));
  }
  return 0;
}

int32_t ReadSetup(FILE* file, MOP_t* op, Layout layout) {
  if (op->type == 101) {
    ERR_PASS(NewBlock(&op->rotarySetup));
    ROTARYSETUP_t& rotary = *op->rotarySetup;
    ERR_PASS(ArchiveReadInt32(&rotary.stamp, file));
    ERR_PASS(ArchiveReadInt32(&rotary.reverse, file));
    ERR_PASS(ArchiveReadDouble(&rotary.angleStep, file));
    ERR_PASS(ArchiveReadInt32(&rotary.enabled, file));
    ERR_PASS(ArchiveReadInt32(&rotary.count, file));
    ERR_PASS(ArchiveSkipBytes(288, file));
  } else if (IsFramedSetup(op->type)) {
    ERR_PASS(NewBlock(&op->setupFrame));
    FRAME_t& frame = *op->setupFrame;
    for (POINT3_t* point : {&frame.origin, &frame.xAxis, &frame.yAxis, &frame.zAxis}) {
      ERR_PASS(ArchiveReadPoint(point, file));
    }
    ERR_PASS(ReadWorkOffsets(file, op, layout));
    // The writer puts out these 284 bytes in layout 14 as well, after the full cut block, so the
    // skip does not depend on the layout.
    ERR_PASS(ArchiveSkipBytes(284, file));
  } else if (op->type == 302 && layout == Layout::k14) {
    ERR_PASS(OpParamsCreate(&op->params));
    ERR_PASS(ReadImage(file, &op->params->cut));
  }
  return 0;
}

int32_t ReadInstancing(FILE* file, MOP_t* op, Layout layout) {
  // Takes the stored values that are not kept: the repeated stamp and the child count. They are
  // read to move the stream on, and the operation's child ring is left alone.
  int32_t value = 0;
  if (op->type == 300) {
    ERR_PASS(ArchiveReadInt32(&value, file));  // the stamp a second time
    ERR_PASS(ReadWorkOffsets(file, op, layout));
    ERR_PASS(ArchiveSkipBytes(300, file));
    ERR_PASS(ArchiveReadInt32(&value, file));  // the child count
  } else if (IsPatternWithChildren(op->type)) {
    if (layout == Layout::k14 && op->type != 303) {
      ERR_PASS(OpParamsCreate(&op->params));
      ERR_PASS(ReadImage(file, &op->params->cut));
    }
    ERR_PASS(ArchiveReadInt32(&value, file));  // the child count
  }
  return 0;
}

int32_t ReadTurning(FILE* file, MOP_t* op, int32_t* toolIndex) {
  ERR_PASS(ArchiveReadInt32(toolIndex, file));
  ERR_PASS(ArchiveReadInt32(&op->toolStamp, file));
  // The turning parameters have their own create function, while the moves and feeds start as
  // plain zeroed blocks. The order of the three images must match WriteTurning.
  ERR_PASS(TurnParamsCreate(&op->turnParams));
  ERR_PASS(ReadImage(file, op->turnParams));
  ERR_PASS(NewBlock(&op->turnMoves));
  ERR_PASS(ReadImage(file, op->turnMoves));
  ERR_PASS(NewBlock(&op->feeds));
  ERR_PASS(ReadImage(file, op->feeds));
  ERR_PASS(MopRegionsRead(file, kRegionVersion, &op->regions));
  return 0;
}

int32_t ReadToolpath(FILE* file, int32_t keepToolpath, MOP_t* op) {
  int32_t present = 0;
  ERR_PASS(ArchiveReadInt32(&present, file));
  // Any value other than 0 counts as present.
  if (present == 0) return 0;
  CLS_t* toolpath = nullptr;
  ERR_PASS(ClsReadArchiveV5(file, &toolpath));
  if (keepToolpath != 0) {
    op->toolpath = toolpath;
  } else {
    (void)ClsDestroy(&toolpath);  // read to keep the stream in step, then dropped
  }
  return 0;
}

int32_t ReadBody(FILE* file, int32_t keepToolpath, int32_t* toolIndex, Layout layout, MOP_t* op) {
  ERR_PASS(ReadHead(file, op));
  switch (MopClassOfType(op->type)) {
    case MOP_CLASS_TOOLPATH:
    case MOP_CLASS_HOLE_MAKING: ERR_PASS(ReadToolpathAndMilling(file, op, toolIndex, layout)); break;
    case MOP_CLASS_SETUP: ERR_PASS(ReadSetup(file, op, layout)); break;
    case MOP_CLASS_INSTANCING:
      if (layout != Layout::k12) ERR_PASS(ReadInstancing(file, op, layout));
      break;
    case MOP_CLASS_TURNING:
      if (layout == Layout::k14) ERR_PASS(ReadTurning(file, op, toolIndex));
      break;
    default: break;
  }
  ERR_PASS(ReadToolpath(file, keepToolpath, op));
  // The snapshot and the identifier are not stored. Both are made anew on each read, so loading
  // the same record twice gives operations with different identifiers.
  ERR_PASS(StockSnapshotCreate(&op->simSnapshot));
  (void)CoCreateGuid(&op->guid);  // cannot fail with an address
  return 0;
}

int32_t ReadRecord(FILE* file, int32_t keepToolpath, int32_t* toolIndex, MOP_t** out, Layout layout) {
  if (!ArchiveStreamUsable(file) || toolIndex == nullptr || out == nullptr) ERR_RETURN(ERR_BAD_ARGUMENT);
  *toolIndex = -1;
  // The operation stays with this owner until the body has been read. An early return therefore
  // leaves *out as the caller had it.
  MopPtr op(static_cast<MOP_t*>(AllocZeroed(1, sizeof(MOP_t))));
  if (op == nullptr) ERR_RETURN(ERR_OUT_OF_MEMORY);
  // A local index, so a value from a record that fails later is not handed out: the caller sees
  // -1. It also stays -1 for classes that store no tool, such as the set-ups.
  int32_t index = -1;
  ERR_PASS(ReadBody(file, keepToolpath, &index, layout, op.get()));
  *toolIndex = index;
  *out = op.release();
  return 0;
}

}  // namespace

int32_t MopWrite(FILE* file, int32_t withToolpath, const MOP_t* mop, int32_t toolIndex) {
  ERR_PASS(WriteRecord(file, withToolpath, mop, toolIndex, Layout::k14));
  return 0;
}

// The older form leaves out what layout 13 has no place for: surface groups, turning blocks, and
// the cut parameters of set-ups and patterns beyond the four work-offset settings.
int32_t MopWriteLayout13(FILE* file, int32_t withToolpath, const MOP_t* mop, int32_t toolIndex) {
  ERR_PASS(WriteRecord(file, withToolpath, mop, toolIndex, Layout::k13));
  return 0;
}

// Here surfaces and the instancing fields are left out as well, so an instancing operation keeps
// its head and, if wanted, its toolpath.
int32_t MopWriteLayout12(FILE* file, int32_t withToolpath, const MOP_t* mop, int32_t toolIndex) {
  ERR_PASS(WriteRecord(file, withToolpath, mop, toolIndex, Layout::k12));
  return 0;
}

int32_t MopReadLayout14(FILE* file, int32_t keepToolpath, int32_t* toolIndex, MOP_t** out) {
  ERR_PASS(ReadRecord(file, keepToolpath, toolIndex, out, Layout::k14));
  return 0;
}

int32_t MopReadLayout13(FILE* file, int32_t keepToolpath, int32_t* toolIndex, MOP_t** out) {
  ERR_PASS(ReadRecord(file, keepToolpath, toolIndex, out, Layout::k13));
  return 0;
}

int32_t MopReadLayout12(FILE* file, int32_t keepToolpath, int32_t* toolIndex, MOP_t** out) {
  ERR_PASS(ReadRecord(file, keepToolpath, toolIndex, out, Layout::k12));
  return 0;
}

// Bit 0x4 goes out before bit 0x2. With flags 0x4 the block reads 2, 1, 0; with flags 0x2 it reads
// 2, 0, 1. Other flag bits are not stored.
int32_t MopWriteFlagBlock(FILE* file, const MOP_t* mop) {
  if (mop == nullptr || !ArchiveStreamUsable(file)) ERR_RETURN(ERR_NULL_OBJECT);
  ERR_PASS(ArchiveWriteInt32(kFlagCount, file));
  ERR_PASS(ArchiveWriteInt32((mop->flags & kFlagBit2) != 0 ? 1 : 0, file));
  ERR_PASS(ArchiveWriteInt32((mop->flags & kFlagBit1) != 0 ? 1 : 0, file));
  return 0;
}

int32_t MopReadFlagBlock(FILE* file, MOP_t* mop) {
  if (mop == nullptr || !ArchiveStreamUsable(file)) ERR_RETURN(ERR_NULL_OBJECT);
  int32_t count = 0;
  ERR_PASS(ArchiveReadInt32(&count, file));
  // An empty block leaves the flags as they are.
  if (count < 1) return 0;
  int32_t bit2 = 0;
  ERR_PASS(ArchiveReadInt32(&bit2, file));
  int32_t bit1 = 0;
  if (count >= 2) ERR_PASS(ArchiveReadInt32(&bit1, file));
  // Both values have been read by now, so a failed read changes no flag. Just the lowest bit of a
  // stored value counts: 3 sets the flag and 2 clears it. With a count of 1, bit 0x2 keeps its
  // former state.
  mop->flags = (mop->flags & ~kFlagBit2) | ((bit2 & 1) != 0 ? kFlagBit2 : 0u);
  if (count >= 2) mop->flags = (mop->flags & ~kFlagBit1) | ((bit1 & 1) != 0 ? kFlagBit1 : 0u);
  return 0;
}

// Stores the length of the ring as one int32; the operations themselves are written separately
// through the record writers.
int32_t MopWriteListCount(FILE* file, const RING_t* ops) {
  if (!ArchiveStreamUsable(file)) ERR_RETURN(ERR_BINARY_WRITE);
  ERR_PASS(ArchiveWriteInt32(RingCount(ops), file));
  return 0;
}

// ---- Older layouts 1 to 11 ------------------------------------------------------------------------
//
// Each layout is a constant table of programs, one per class of record, in
// a small step language that follows the stored fields in file order:
//   @X      the block the following fields go to: C cut parameters, E engage
//           and retract, L clearance, F feeds, H hole, Y hole cycle, T
//           turning parameters, R rotary set-up (created when first named)
//   iN dN   an int32 / f64 into byte N of the block
//   cN      a narrow char[32] widened into the 32-character text at byte N
//   bN>M    N bytes straight into the block from byte M
//   sA,B    A f64 and B int32 read and dropped;  rN  a reserve of N bytes
//   ki kd   an int32 / f64 kept for later;  pi256 pd56  the kept value into byte N
//   =iN:V =dN:V  a value set
//   x       the tool key and the tool stamp
//   defaults  the cut parameters' factory defaults (metric)
//   feedA feedB feedC feedT  the old feed records converted (T: turning variant of C)
//   moves   three 56-byte turning moves, each with its repair
//   frame   the frame of a framed set-up (layout 5)
//   items4 items16 itemsV  the item list (V: by the document version)
//   word regions60 regions61 surfaces70  the selection data

namespace {

using ClsReader = int32_t (*)(FILE*, CLS_t**);

// Says both how the head texts are encoded and where the head ends. kName stops after the name and
// kNameComment after the comment; the other three go on to all five texts. kName, kNameComment and
// kNarrow share the same narrow read.
enum class HeadTexts { kName, kNameComment, kNarrow, kRaw, kWide };

// The table below fills this struct by position. Seven flags and six strings stand in a row, so
// swapping two members of the same type would still compile and send records to the wrong program.
struct LegacyLayout {
  HeadTexts texts;
  bool everyRecordMilling;  // layouts 1, 2: every record by the milling program
  bool storedKind;          // layouts 3, 4: a kind chooses the milling or hole blocks
  // Besides the renumbering, this marks the layout in which type 150 goes by its usual class; see
  // OldClassOfType.
  bool renumberOldTypes;    // layout 5
  // Also lets ReadOldBody pass the stored rotary direction on to the toolpath.
  bool presetToolIndex;     // layouts 5, 8-11: -1 before reading
  bool fold104;             // layouts 8-10: 104 read as 102
  bool fold40;              // layouts 8-11: 40 with a pocket pattern becomes 41
  bool alwaysKeep;          // layout 5
  // With a null program here or in `holes`, records of that class skip the tail too, so layout 5
  // reads a milling record as head and toolpath alone.
  const char* milling;      // class 1 (with layouts 3, 4: kind 1)
  const char* holes;        // class 2 (with layouts 3, 4: kind 2)
  const char* tail;         // after the class 1 or 2 program
  const char* rotary;       // type 101, before `setup`
  const char* setup;        // class 3
  const char* framed;       // type 151 (layout 5)
  const char* turning;      // class 5 (layout 5)
  ClsReader toolpath;
};

// The pieces are joined as adjacent string literals, so the closing space matters. Without it
// "=d40:1" and "@E" would merge into one word that still sets the 1, and the E fields would land
// in block C. The stored d40 has to be read to stay in step, and is then replaced by 1.
#define L1_CUT                                                                                                    \
  "@C i0 d8 d16 d24 i32 d40 i56 i60 i64 d72 d80 i96 d104 d176 d184 i196 d200 d208 d216 d256 d264 d272 i300 d304 " \
  "d312 i320 i328 d336 i344 d352 i360 i364 =d40:1 "
#define L1_ENGAGE                                                                                                 \
  "@E i0 i4 d8 d16 d24 d32 i72 d80 d88 d96 d104 i144 d152 d168 d176 i228 d232 d240 d248 i296 d304 d312 i320 d328 " \
  "d336 d344 d352 d360 d368 "
// The kept integer stands right after the engage and retract fields in the file but belongs to
// byte 256 of this block. A hole record has no ki step, so it gets the initial 0.
#define L1_CLEARANCE "@L i0 i4 d8 d16 d24 d32 d40 d48 pi256 "
#define L1_FEEDS                                                                                                 \
  "@F i0 d8 c16 d80 c88 d192 d152 d248 d200 d256 d184 d264 d216 i224 d272 c280 d344 d352 d360 "
#define L2_CUT                                                                                                   \
  "@C i0 d8 d16 d24 i32 d40 i56 i60 i64 d72 d80 i96 d104 i168 i172 d176 d184 i192 i196 d200 d208 d216 d256 d264 " \
  "d272 i280 d288 i296 i300 d304 d312 i320 i328 d336 i344 d352 i360 i364 i324 "
// The cut list is split here because layouts 3 and 4 differ at this point: layout 3 drops one f64
// with "s1,0", so byte 40 keeps its default, while layout 4 reads it with "d40".
#define L3_CUT_HEAD "@C i0 d8 d16 d24 i32 "
#define L3_CUT_REST                                                                                              \
  "i56 i60 i64 d72 d80 i96 d104 i168 i172 d176 d184 i192 i196 d200 d208 d216 d256 d264 d272 i280 d288 i296 i300 " \
  "d304 d312 i320 i328 d336 i344 d352 i360 i364 i324 "
#define L3_HOLES "@H i0 i4 d8 i16 d24 i32 i36 d40 d48 i64 i68 d72 i80 "
#define L3_CYCLE "@Y i0 i4 d8 d16 "
// 25 f64 and 25 int32 are 200 + 100 = 300 bytes, the same length as "r300".
#define LN_SKIP "s25,25 "

// Entry n - 1 describes layout n. As an example, a hole record of layout 8 reads after its head 8
// bytes of tool data, 416 + 300 for H and 328 + 300 for Y, then from the tail 352 + 300 for L and
// 256 + 300 for the feeds, 2560 bytes in all, before the regions.
constexpr LegacyLayout kLegacyLayouts[] = {
    // 1
    {HeadTexts::kName, true, false, false, false, false, false, false,
     "x " L1_CUT L1_ENGAGE "ki " L1_CLEARANCE L1_FEEDS "items4 word @C =i280:0 =i324:0", nullptr, "", nullptr,
     nullptr, nullptr, nullptr, ClsReadLegacyV1},
    // 2
    {HeadTexts::kName, true, false, false, false, false, false, false,
     "x " L2_CUT "=d40:1 s10,9 " L1_ENGAGE "ki s10,10 " L1_CLEARANCE "s5,5 " L1_FEEDS "s10,10 items4 word", nullptr,
     "", nullptr, nullptr, nullptr, nullptr, ClsReadArchiveV1},
    // 3
    {HeadTexts::kName, false, true, false, false, false, false, false,
     "defaults " L3_CUT_HEAD "s1,0 " L3_CUT_REST "s10,0 i372 s0,9 " L1_ENGAGE "ki d184 d160 s8,10",
     L3_HOLES "s10,9 " L3_CYCLE "s10,10", L1_CLEARANCE "s5,5 " L1_FEEDS "s10,10 items4 word",
     nullptr, "@R i0 i4 d16 s5,5", nullptr, nullptr, ClsReadLegacyV1},
    // 4
    {HeadTexts::kNameComment, false, true, false, false, false, false, false,
     "defaults " L3_CUT_HEAD "d40 " L3_CUT_REST
     "i376 d408 d384 =d392:0 d400 d432 d440 d424 d736 d744 d752 d760 i380 i416 i448 d232 d240 d800 d808 d88 s20,0 "
     "i224 i248 s0,22 " L1_ENGAGE "ki d184 d160 i224 i376 kd i192 d200 d208 d216 s21,24",
     L3_HOLES LN_SKIP L3_CYCLE LN_SKIP, L1_CLEARANCE "pd56 " LN_SKIP L1_FEEDS LN_SKIP "items4 word", "@R i0 i4 d16",
     LN_SKIP, nullptr, nullptr, ClsReadLegacyV1},
    // 5
    {HeadTexts::kNarrow, false, false, true, true, false, false, true, nullptr,
     "x @H b112>0 " LN_SKIP "@Y b24>0 " LN_SKIP "@H =i116:1", "@L b56>0 " LN_SKIP "feedC items4 word", nullptr, "",
     "frame " LN_SKIP, "x @T b928>312 b312>0 " LN_SKIP "moves feedT items4 word", ClsReadLegacyV1Raw},
    // 6
    {HeadTexts::kNarrow, false, false, false, false, false, false, false,
     "x @C b840>0 " LN_SKIP "@E b392>0 " LN_SKIP, "x @H b112>0 " LN_SKIP "@Y b24>0 " LN_SKIP,
     "@L b56>0 " LN_SKIP "feedA " LN_SKIP "itemsV word", "@R i0 i4 d16", LN_SKIP, nullptr, nullptr, ClsReadLegacyV1},
    // 7: the 352-byte feed record is copied as it stands; whether its fields lie
    // as in the 352-byte record of layouts 9 and 10 is not confirmed.
    {HeadTexts::kRaw, false, false, false, false, false, false, false,
     "x @C b1096>0 " LN_SKIP "@E b392>0 " LN_SKIP, "x @H b112>0 " LN_SKIP "@Y b24>0 " LN_SKIP,
     "@L b56>0 " LN_SKIP "@F b352>0 " LN_SKIP "items16 word", "@R i0 i4 d16", LN_SKIP, nullptr, nullptr,
     ClsReadStreamV1Raw},
    // 8
    {HeadTexts::kNarrow, false, false, false, true, true, true, false, "x @C b1192>0 r300 @E b912>0 r300",
     "x @H b416>0 r300 @Y b328>0 r300", "@L b352>0 r300 feedA r300 regions60", "@R i0 i4 d16 i8 i24 r288", "",
     nullptr, nullptr, ClsReadLegacyV1},
    // 9
    {HeadTexts::kWide, false, false, false, true, true, true, false, "x @C b1192>0 r300 @E b912>0 r300",
     "x @H b416>0 r300 @Y b328>0 r300", "@L b352>0 r300 feedB r300 regions60", "@R i0 i4 d16 i8 i24 r288", "",
     nullptr, nullptr, ClsReadArchiveV1},
    // 10
    {HeadTexts::kWide, false, false, false, true, true, true, false, "x @C b1288>0 r300 @E b992>0 r300 r300",
     "x @H b416>0 r300 @Y b328>0 r300", "@L b440>0 r300 feedB r300 regions61", "@R i0 i4 d16 i8 i24 r288", "",
     nullptr, nullptr, ClsReadArchiveV1},
    // 11
    {HeadTexts::kWide, false, false, false, true, false, true, false, "x @C b1288>0 r300 @E b992>0 r300 r300",
     "x @H b416>0 r300 @Y b328>0 r300", "@L b440>0 r300 @F b368>0 r300 regions61 surfaces70",
     "@R i0 i4 d16 i8 i24 r288", "", nullptr, nullptr, ClsReadArchiveV1},
};

// ---- Old feed records ----

enum class FeedField : uint8_t { kInt, kDoubles, kNarrow32, kWide32 };
// One move from byte `from` of the old record to byte `to` of the present feed block. The count
// matters for kDoubles alone; the other kinds have a fixed width.
struct FeedCopy {
  FeedField kind;
  int16_t from;
  int16_t to;
  int16_t count;  // f64 values of a run
};
// `bytes` is the length taken from the stream, which may be more than the rows use; `count` is the
// number of rows.
struct FeedConversion {
  int32_t bytes;
  const FeedCopy* copies;
  int32_t count;
};

// Narrow texts double in size, which shifts what follows: the 32 bytes at 16 become 64, so the f64
// stored at 48 lands at 80. The run of seven f64 at 96 covers 56 bytes and fills 168 to 223, just
// before the integer at 224.
constexpr FeedCopy kFeedA[] = {
    {FeedField::kInt, 0, 0, 1},        {FeedField::kDoubles, 8, 8, 1},     {FeedField::kNarrow32, 16, 16, 1},
    {FeedField::kDoubles, 48, 80, 1},  {FeedField::kNarrow32, 56, 88, 1},  {FeedField::kDoubles, 88, 152, 1},
    {FeedField::kDoubles, 96, 168, 7}, {FeedField::kInt, 152, 224, 1},     {FeedField::kDoubles, 160, 248, 4},
    {FeedField::kNarrow32, 192, 280, 1}, {FeedField::kDoubles, 224, 344, 3}, {FeedField::kInt, 248, 368, 1},
};
// The texts are already wide here, so offsets agree up to byte 152. That one value is copied to
// both 152 and 160, and from there on the targets lie 8 bytes further than the sources.
constexpr FeedCopy kFeedB[] = {
    {FeedField::kInt, 0, 0, 1},          {FeedField::kDoubles, 8, 8, 1},      {FeedField::kWide32, 16, 16, 1},
    {FeedField::kDoubles, 80, 80, 1},    {FeedField::kWide32, 88, 88, 1},     {FeedField::kDoubles, 152, 152, 1},
    {FeedField::kDoubles, 152, 160, 1},  {FeedField::kDoubles, 160, 168, 7},  {FeedField::kInt, 216, 224, 1},
    {FeedField::kDoubles, 224, 248, 4},  {FeedField::kWide32, 256, 280, 1},   {FeedField::kDoubles, 320, 344, 3},
    {FeedField::kInt, 344, 368, 1},
};
constexpr FeedCopy kFeedC[] = {
    {FeedField::kInt, 0, 0, 1},          {FeedField::kDoubles, 8, 8, 1},      {FeedField::kNarrow32, 16, 16, 1},
    {FeedField::kDoubles, 48, 80, 1},    {FeedField::kNarrow32, 56, 88, 1},   {FeedField::kDoubles, 88, 152, 1},
    {FeedField::kDoubles, 104, 168, 7},  {FeedField::kInt, 160, 224, 1},      {FeedField::kDoubles, 184, 248, 4},
    {FeedField::kNarrow32, 216, 280, 1}, {FeedField::kDoubles, 248, 344, 3},  {FeedField::kInt, 272, 368, 1},
};
// Two integers from the stretch between 164 and 184 that the rows of kFeedC pass over. They are
// applied on top of that table for turning records.
constexpr FeedCopy kFeedTurning[] = {{FeedField::kInt, 164, 228, 1}, {FeedField::kInt, 168, 232, 1}};

// Must be at least the largest `bytes` of the conversions below, since the record is read into a
// stack buffer of this size.
constexpr int32_t kFeedRecordLargest = 560;

int32_t ReadOldFeeds(FILE* file, const FeedConversion& conversion, const FeedConversion* extra, MOP_t* op) {
  uint8_t record[kFeedRecordLargest] = {};
  ERR_PASS(ArchiveReadBytes(record, static_cast<size_t>(conversion.bytes), file));
  if (op->feeds == nullptr) ERR_PASS(NewBlock(&op->feeds));
  auto* image = reinterpret_cast<uint8_t*>(op->feeds);
  // Clears the block even if it existed before, so fields that no row mentions come out as zero.
  std::memset(image, 0, sizeof(FEEDPARAMS_t));
  const auto apply = [&](const FeedConversion& table) {
    for (int32_t i = 0; i < table.count; ++i) {
      const FeedCopy& copy = table.copies[i];
      if (copy.kind == FeedField::kNarrow32) {
        // One byte more than the field, so a text that fills all 32 bytes still ends in a zero.
        char text[33] = {};
        std::memcpy(text, record + copy.from, 32);
        (void)UStrToWide(text, reinterpret_cast<char16_t*>(image + copy.to), 32);  // cut to 31 when full
      } else {
        // 4 bytes for an integer, 64 for 32 wide characters, and 8 for each f64 of a run: a count
        // of 7 gives 56.
        const size_t bytes = copy.kind == FeedField::kInt ? 4 : copy.kind == FeedField::kWide32 ? 64 : 8 * copy.count;
        std::memcpy(image + copy.to, record + copy.from, bytes);
      }
    }
  };
  apply(conversion);
  // The extra table works on the record already in memory; nothing more is read from the stream.
  if (extra != nullptr) apply(*extra);
  return 0;
}

constexpr FeedConversion kConversionA = {256, kFeedA, static_cast<int32_t>(std::size(kFeedA))};
constexpr FeedConversion kConversionB = {352, kFeedB, static_cast<int32_t>(std::size(kFeedB))};
constexpr FeedConversion kConversionC = {560, kFeedC, static_cast<int32_t>(std::size(kFeedC))};
constexpr FeedConversion kConversionTurning = {560, kFeedTurning, static_cast<int32_t>(std::size(kFeedTurning))};

// ---- The step interpreter ----

template <class Block>
int32_t NewBlockOnce(Block** block, uint8_t** image, size_t* size) {
  // A program may name the same block twice, as layout 5 does with H. The second time the block
  // and its contents are kept.
  if (*block == nullptr) ERR_PASS(NewBlock(block));
  *image = reinterpret_cast<uint8_t*>(*block);
  *size = sizeof(Block);
  return 0;
}

int32_t ReadOldToolpath(FILE* file, ClsReader reader, int32_t keepToolpath, MOP_t* op) {
  int32_t present = 0;
  ERR_PASS(ArchiveReadInt32(&present, file));
  if (present == 0) return 0;
  CLS_t* toolpath = nullptr;
  // The reader comes from the layout table, because the toolpath format changed along with the
  // layouts.
  ERR_PASS(reader(file, &toolpath));
  if (keepToolpath != 0) {
    op->toolpath = toolpath;
  } else {
    (void)ClsDestroy(&toolpath);  // read to keep the stream in step, then dropped
  }
  return 0;
}

// The state that outlives a single step string. Milling and tail run as separate programs over the
// same object, so an integer kept in the first can be placed by the second. The operation, index
// and item list are borrowed from the caller.
struct LegacyRead {
  FILE* file;
  MOP_t* op;
  int32_t* toolIndex;
  ARRAY_t* items;
  double documentVersion;
  char block;
  int32_t keptInt;
  double keptDouble;
};

int32_t BlockImage(MOP_t* op, char block, uint8_t** image, size_t* size) {
  switch (block) {
    case 'C':
    case 'E':
      // C and E are two parts of the same params block, so whichever is named first creates it for
      // both.
      if (op->params == nullptr) ERR_PASS(OpParamsCreate(&op->params));
      if (block == 'C') {
        *image = reinterpret_cast<uint8_t*>(&op->params->cut);
        *size = sizeof(CUTPARAMS_t);
      } else {
        *image = reinterpret_cast<uint8_t*>(&op->params->engageRetract);
        *size = sizeof(ENGRETPARAMS_t);
      }
      return 0;
    case 'L': ERR_PASS(NewBlockOnce(&op->clearance, image, size)); return 0;
    case 'F': ERR_PASS(NewBlockOnce(&op->feeds, image, size)); return 0;
    case 'H': ERR_PASS(NewBlockOnce(&op->holeParams, image, size)); return 0;
    case 'Y': ERR_PASS(NewBlockOnce(&op->holeCycle, image, size)); return 0;
    case 'R': ERR_PASS(NewBlockOnce(&op->rotarySetup, image, size)); return 0;
    case 'T':
      if (op->turnParams == nullptr) ERR_PASS(TurnParamsCreate(&op->turnParams));
      *image = reinterpret_cast<uint8_t*>(op->turnParams);
      *size = sizeof(TURNPARAMS_t);
      return 0;
    default: ERR_RETURN(ERR_BAD_ARGUMENT);
  }
}

// The field of `width` bytes at `at` of the current block.
int32_t Field(LegacyRead& read, int32_t at, size_t width, uint8_t** field) {
  uint8_t* image = nullptr;
  size_t size = 0;
  ERR_PASS(BlockImage(read.op, read.block, &image, &size));
  // A field must end within its block: an f64 at byte 40 needs a block of at least 48 bytes. A
  // wrong number in a step string thus ends in an error instead of a write past the block.
  if (at < 0 || static_cast<size_t>(at) + width > size) ERR_RETURN(ERR_BAD_ARGUMENT);
  *field = image + at;
  return 0;
}

int32_t ReadItems(LegacyRead& read, int32_t width) {
  // Without a list the items are still read, and dropped, to keep the stream in step. With one,
  // its element size must equal the stored width, and earlier content goes. Records whose program
  // has no item step leave the list untouched.
  if (read.items != nullptr) {
    if (read.items->elementSize != width) ERR_RETURN(ERR_BAD_ARGUMENT);
    ERR_PASS(ArrayClear(read.items));
  }
  int32_t count = 0;
  ERR_PASS(ArchiveReadInt32(&count, read.file));
  if (count < 0) ERR_RETURN(ERR_BINARY_READ);
  // Holds the wider of the two item forms, 4 and 16 bytes.
  uint8_t item[16] = {};
  for (int32_t i = 0; i < count; ++i) {
    ERR_PASS(ArchiveReadBytes(item, static_cast<size_t>(width), read.file));
    if (read.items != nullptr) ERR_PASS(ArrayAppend(item, read.items));
  }
  return 0;
}

// The three turning moves; a move whose second word is above 3 has its two
// first words repaired.
int32_t ReadTurnMoves(LegacyRead& read) {
  ERR_PASS(NewBlock(&read.op->turnMoves));
  for (TURNMOVE_t& move : read.op->turnMoves->moves) {
    ERR_PASS(ArchiveReadBytes(&move, sizeof(move), read.file));
    // The reserve after each move, 200 + 100 = 300 bytes. The repair of the first two words works
    // on a copy of them that is then put back.
    ERR_PASS(ArchiveSkipBytes(25 * 8 + 25 * 4, read.file));
    int32_t pair[2];
    std::memcpy(pair, &move, sizeof(pair));
    MopNormalizeIntPair(pair);
    std::memcpy(&move, pair, sizeof(pair));
  }
  return 0;
}

// The frame of a framed set-up: its origin moves into the cut parameters.
int32_t ReadOldFrame(LegacyRead& read) {
  MOP_t* op = read.op;
  ERR_PASS(NewBlock(&op->setupFrame));
  FRAME_t& frame = *op->setupFrame;
  for (POINT3_t* point : {&frame.origin, &frame.xAxis, &frame.yAxis, &frame.zAxis}) {
    ERR_PASS(ArchiveReadPoint(point, read.file));
  }
  // The type changes after the class has been chosen, so the rest of this record is still read as
  // a framed set-up.
  op->type = 150;
  ERR_PASS(OpParamsCreate(&op->params));
  CUTPARAMS_t& cut = op->params->cut;
  cut.workOffsetOn = 0;
  cut.workOffsetNumber = 54;
  cut.workOffsetIncrement = 1;
  cut.instanceCount = 0;
  cut.setupOrigin = {frame.origin.z, frame.origin.x, frame.origin.y};
  // Cleared last, because the line above still needs the stored origin.
  frame.origin = {0.0, 0.0, 0.0};
  return 0;
}

int32_t RunWord(LegacyRead& read, const char* word, size_t length) {
  // Whole words are compared before the first letter is looked at, since many names begin with a
  // letter that is also a step: "items4" with i, "defaults" with d. For the same reason a misspelt
  // name may pass as a field step: "itemz" would read an int32 into byte 0, as atoi finds no
  // digits.
  const std::string token(word, length);
  const auto is = [&](const char* name) { return token == name; };
  FILE* file = read.file;
  MOP_t* op = read.op;
  const char kind = token[0];
  if (kind == '@' && length == 2) {
    read.block = token[1];
    uint8_t* image = nullptr;
    size_t size = 0;
    ERR_PASS(BlockImage(op, read.block, &image, &size));  // created when named
    return 0;
  }
  if (is("x")) {
    // Goes to the local index of ReadOldRecord, which passes it on after the whole record has been
    // read.
    ERR_PASS(ArchiveReadInt32(read.toolIndex, file));
    ERR_PASS(ArchiveReadInt32(&op->toolStamp, file));
    return 0;
  }
  if (is("ki")) {
    ERR_PASS(ArchiveReadInt32(&read.keptInt, file));
    return 0;
  }
  if (is("kd")) {
    ERR_PASS(ArchiveReadDouble(&read.keptDouble, file));
    return 0;
  }
  if (is("defaults")) {
    // Must stand ahead of the cut fields in a program: stored fields then replace the defaults,
    // and fields the layout lacks keep them.
    if (op->params == nullptr) ERR_PASS(OpParamsCreate(&op->params));
    CutParamsSetDefaults(1, &op->params->cut);
    return 0;
  }
  if (is("feedA")) return ReadOldFeeds(file, kConversionA, nullptr, op);
  if (is("feedC")) return ReadOldFeeds(file, kConversionC, nullptr, op);
  if (is("feedT")) return ReadOldFeeds(file, kConversionC, &kConversionTurning, op);
  if (is("feedB")) {
    ERR_PASS(ReadOldFeeds(file, kConversionB, nullptr, op));
    op->feeds->spindleCcw = 0;
    for (double* percent :
         {&op->feeds->feedFactorPercent, &op->feeds->firstCutPercent, &op->feeds->bottomCutPercent}) {
      // Percentages below 1 are taken as not set: 0 becomes 100, while 85 stays as it is.
      if (*percent < 1.0) *percent = 100.0;
    }
    return 0;
  }
  if (is("moves")) return ReadTurnMoves(read);
  if (is("frame")) return ReadOldFrame(read);
  if (is("items4")) return ReadItems(read, 4);
  if (is("items16")) return ReadItems(read, 16);
  // Layout 6 was stored with both item widths, and the document version decides: 5.0 and below
  // give 4 bytes, anything above gives 16.
  if (is("itemsV")) return ReadItems(read, read.documentVersion <= 5.0 ? 4 : 16);
  if (is("word")) {
    // These layouts hold a single int32 where later ones have a full region set, so an otherwise
    // fresh set is created to carry it.
    ERR_PASS(MopRegionsCreate(&op->regions));
    ERR_PASS(ArchiveReadInt32(&op->regions->stamp, file));
    return 0;
  }
  if (is("regions60") || is("regions61")) {
    ERR_PASS(MopRegionsRead(file, is("regions60") ? 6.0 : 6.1, &op->regions));
    return 0;
  }
  if (is("surfaces70")) {
    ERR_PASS(MopSurfacesRead(file, 7.0, &op->surfaces));
    return 0;
  }
  const char* rest = token.c_str() + 1;
  uint8_t* field = nullptr;
  switch (kind) {
    case 'i':
      // The target is checked before the read. Bytes go straight into the image, which works for
      // any 4-byte field without knowing its member.
      ERR_PASS(Field(read, std::atoi(rest), 4, &field));
      ERR_PASS(ArchiveReadBytes(field, 4, file));
      return 0;
    case 'd':
      ERR_PASS(Field(read, std::atoi(rest), 8, &field));
      ERR_PASS(ArchiveReadBytes(field, 8, file));
      return 0;
    case 'c': {
      // The extra byte ends a text that fills all 32 characters.
      char text[33] = {};
      ERR_PASS(ArchiveReadBytes(text, 32, file));
      ERR_PASS(Field(read, std::atoi(rest), 64, &field));
      // Zeroed first, so the copy of all 64 bytes also clears what lay behind a shorter text.
      char16_t wide[32] = {};
      (void)UStrToWide(text, wide, 32);  // a full field keeps its first 31 characters
      std::memcpy(field, wide, sizeof(wide));
      return 0;
    }
    case 'b': {
      // atoi stops at the '>', so "b928>312" gives 928 bytes to be placed from byte 312. The block
      // must then hold at least 1240 bytes.
      const int32_t count = std::atoi(rest);
      const char* to = std::strchr(rest, '>');
      if (to == nullptr) ERR_RETURN(ERR_BAD_ARGUMENT);
      ERR_PASS(Field(read, std::atoi(to + 1), static_cast<size_t>(count), &field));
      ERR_PASS(ArchiveReadBytes(field, static_cast<size_t>(count), file));
      return 0;
    }
    case 's': {
      const int32_t doubles = std::atoi(rest);
      const char* comma = std::strchr(rest, ',');
      if (comma == nullptr) ERR_RETURN(ERR_BAD_ARGUMENT);
      // "s25,25" skips 300 bytes, "s20,0" 160 and "s0,22" 88.
      ERR_PASS(ArchiveSkipBytes(static_cast<size_t>(8 * doubles + 4 * std::atoi(comma + 1)), file));
      return 0;
    }
    case 'r': ERR_PASS(ArchiveSkipBytes(static_cast<size_t>(std::atoi(rest)), file)); return 0;
    case 'p': {
      // The letter after the p gives the width and the number starts behind it: "pi256" puts the
      // kept int32 at byte 256. Nothing is read from the stream, and the kept value stays
      // available.
      const bool isInt = rest[0] == 'i';
      ERR_PASS(Field(read, std::atoi(rest + 1), isInt ? 4 : 8, &field));
      if (isInt) {
        std::memcpy(field, &read.keptInt, 4);
      } else {
        std::memcpy(field, &read.keptDouble, 8);
      }
      return 0;
    }
    case '=': {
      // In "=i280:0" the i makes it an int32, 280 is the byte and 0 the value. Like the p step it
      // reads nothing from the stream.
      const bool isInt = rest[0] == 'i';
      const char* colon = std::strchr(rest, ':');
      if (colon == nullptr) ERR_RETURN(ERR_BAD_ARGUMENT);
      ERR_PASS(Field(read, std::atoi(rest + 1), isInt ? 4 : 8, &field));
      if (isInt) {
        const int32_t value = std::atoi(colon + 1);
        std::memcpy(field, &value, 4);
      } else {
        const double value = std::atof(colon + 1);  // whole numbers only: no locale question
        std::memcpy(field, &value, 8);
      }
      return 0;
    }
    default: ERR_RETURN(ERR_BAD_ARGUMENT);
  }
}

int32_t RunProgram(LegacyRead& read, const char* program) {
  // A null program means the layout stores nothing at this place.
  if (program == nullptr) return 0;
  const char* at = program;
  while (*at != 0) {
    while (*at == ' ') ++at;
    const char* end = at;
    while (*end != 0 && *end != ' ') ++end;
    // After a trailing space, `end` equals `at` on the closing zero. No word is run then and the
    // loop ends, so pieces may safely close with a space.
    if (end > at) ERR_PASS(RunWord(read, at, static_cast<size_t>(end - at)));
    at = end;
  }
  return 0;
}

int32_t RenumberOldType(int32_t type) {
  constexpr int32_t kRenumbered[][2] = {{104, 404}, {105, 405}, {106, 406}, {107, 407}, {108, 408}, {109, 409},
                                        {111, 100}, {112, 110}, {113, 120}, {114, 130}, {201, 401}};
  // The first match is returned and not looked up again. No new number is also an old one, so a
  // type is changed at most once: 112 becomes 110, and 404 stays 404.
  for (const auto& pair : kRenumbered) {
    if (pair[0] == type) return pair[1];
  }
  return type;
}

int32_t ReadOldText(FILE* file, HeadTexts texts, char16_t* field, int32_t size) {
  if (texts == HeadTexts::kWide) {
    ERR_PASS(ArchiveReadWideText(field, size, file));
  } else if (texts == HeadTexts::kRaw) {
    ERR_PASS(ArchiveReadBytes(field, static_cast<size_t>(size), file));
  } else {
    ERR_PASS(ArchiveReadNarrowText(field, size, file));
  }
  return 0;
}

int32_t ReadOldHead(FILE* file, const LegacyLayout& layout, MOP_t* op) {
  ERR_PASS(ArchiveReadInt32(&op->stamp, file));
  ERR_PASS(ReadOldText(file, layout.texts, op->name, MOP_NAME_SIZE));
  ERR_PASS(ArchiveReadInt32(&op->type, file));
  // The type is changed within the head so that the class is chosen by the new number. A stored
  // 104 becomes 404 in layout 5 and 102 in layouts 8 to 10.
  if (layout.renumberOldTypes) op->type = RenumberOldType(op->type);
  if (layout.fold104 && op->type == 104) op->type = 102;
  // The texts not read stay empty, as the operation was allocated zeroed.
  if (layout.texts == HeadTexts::kName) return 0;
  ERR_PASS(ReadOldText(file, layout.texts, op->comment, MOP_COMMENT_SIZE));
  if (layout.texts == HeadTexts::kNameComment) return 0;
  ERR_PASS(ReadOldText(file, layout.texts, op->partNumber, MOP_NAME_SIZE));
  ERR_PASS(ReadOldText(file, layout.texts, op->extraText, MOP_EXTRA_TEXT_SIZE));
  ERR_PASS(ReadOldText(file, layout.texts, op->extraCode, MOP_EXTRA_CODE_SIZE));
  return 0;
}

// Framed set-ups were stored as type 150, which the layouts after layout 2
// other than 5 read as hole making.
int32_t OldClassOfType(const LegacyLayout& layout, int32_t type) {
  if (type == 150 && !layout.renumberOldTypes) return MOP_CLASS_HOLE_MAKING;
  return MopClassOfType(type);
}

int32_t ReadOldBody(const LegacyLayout& layout, int32_t keepToolpath, LegacyRead& read) {
  MOP_t* op = read.op;
  ERR_PASS(ReadOldHead(read.file, layout, op));
  const int32_t typeClass = OldClassOfType(layout, op->type);
  // Layouts 1 and 2 use one program whatever the class, and that program contains the tail steps
  // itself.
  if (layout.everyRecordMilling) {
    ERR_PASS(RunProgram(read, layout.milling));
  } else if (layout.storedKind && (typeClass == MOP_CLASS_TOOLPATH || typeClass == MOP_CLASS_HOLE_MAKING)) {
    // In layouts 3 and 4 the kind follows the tool index and stamp, so these are read here and
    // their programs have no x step.
    ERR_PASS(ArchiveReadInt32(read.toolIndex, read.file));
    ERR_PASS(ArchiveReadInt32(&op->toolStamp, read.file));
    int32_t kind = 0;
    ERR_PASS(ArchiveReadInt32(&kind, read.file));
    // The stored kind picks the blocks, not the type. With a kind other than 1 or 2 just the tail
    // is read.
    if (kind == 1) ERR_PASS(RunProgram(read, layout.milling));
    if (kind == 2) ERR_PASS(RunProgram(read, layout.holes));
    ERR_PASS(RunProgram(read, layout.tail));
  } else if (typeClass == MOP_CLASS_TOOLPATH && layout.milling != nullptr) {
    ERR_PASS(RunProgram(read, layout.milling));
    ERR_PASS(RunProgram(read, layout.tail));
  } else if (typeClass == MOP_CLASS_HOLE_MAKING && layout.holes != nullptr) {
    ERR_PASS(RunProgram(read, layout.holes));
    ERR_PASS(RunProgram(read, layout.tail));
  } else if (typeClass == MOP_CLASS_SETUP) {
    if (layout.framed != nullptr && op->type == 151) {
      ERR_PASS(RunProgram(read, layout.framed));
    } else {
      // The rotary part comes first and the general set-up part follows for each type. In layouts
      // 4 and 6 that second part is the 300-byte reserve, which other set-ups have too.
      if (op->type == 101) ERR_PASS(RunProgram(read, layout.rotary));
      ERR_PASS(RunProgram(read, layout.setup));
    }
  } else if (typeClass == MOP_CLASS_TURNING && layout.turning != nullptr) {
    ERR_PASS(RunProgram(read, layout.turning));
  }
  ERR_PASS(ReadOldToolpath(read.file, layout.toolpath, layout.alwaysKeep ? 1 : keepToolpath, op));
  // Has to wait until the toolpath is there. In layout 5 no program creates a rotary block, so
  // this takes effect in layouts 8 to 11.
  if (layout.presetToolIndex && op->type == 101 && op->rotarySetup != nullptr && op->toolpath != nullptr) {
    ClsSetRotateDirection(op->rotarySetup->reverse, op->toolpath);
  }
  ERR_PASS(StockSnapshotCreate(&op->simSnapshot));
  (void)CoCreateGuid(&op->guid);  // cannot fail with an address
  // Done last because it needs the cut parameters. The record itself has been read as type 40.
  if (layout.fold40 && op->type == 40 && op->params != nullptr && op->params->cut.patternKind != 0) op->type = 41;
  return 0;
}

int32_t ReadOldRecord(int32_t number, FILE* file, double documentVersion, int32_t keepToolpath, int32_t* toolIndex,
                      ARRAY_t* items, MOP_t** out) {
  if (!ArchiveStreamUsable(file) || toolIndex == nullptr || out == nullptr) ERR_RETURN(ERR_BAD_ARGUMENT);
  // The number must be 1 to 11; the entry points below pass constants.
  const LegacyLayout& layout = kLegacyLayouts[number - 1];
  if (layout.presetToolIndex) *toolIndex = -1;
  MopPtr op(static_cast<MOP_t*>(AllocZeroed(1, sizeof(MOP_t))));
  if (op == nullptr) ERR_RETURN(ERR_OUT_OF_MEMORY);
  // Starts from the caller's value. A record without a tool key therefore gives back -1 in the
  // preset layouts and leaves the caller's value in the others.
  int32_t index = *toolIndex;
  // No block is selected at the start, so a field step ahead of the first @ step fails in
  // BlockImage.
  LegacyRead read{file, op.get(), &index, items, documentVersion, 0, 0, 0.0};
  ERR_PASS(ReadOldBody(layout, keepToolpath, read));
  *toolIndex = index;
  *out = op.release();
  return 0;
}

}  // namespace

// The version 0.0 is a placeholder: the document version is looked at by the itemsV step alone,
// which this layout does not use.
int32_t MopReadLayout1(FILE* file, int32_t keepToolpath, int32_t* toolIndex, ARRAY_t* items, MOP_t** out) {
  ERR_PASS(ReadOldRecord(1, file, 0.0, keepToolpath, toolIndex, items, out));
  return 0;
}
int32_t MopReadLayout2(FILE* file, int32_t keepToolpath, int32_t* toolIndex, ARRAY_t* items, MOP_t** out) {
  ERR_PASS(ReadOldRecord(2, file, 0.0, keepToolpath, toolIndex, items, out));
  return 0;
}
int32_t MopReadLayout3(FILE* file, int32_t keepToolpath, int32_t* toolIndex, ARRAY_t* items, MOP_t** out) {
  ERR_PASS(ReadOldRecord(3, file, 0.0, keepToolpath, toolIndex, items, out));
  return 0;
}
int32_t MopReadLayout4(FILE* file, int32_t keepToolpath, int32_t* toolIndex, ARRAY_t* items, MOP_t** out) {
  ERR_PASS(ReadOldRecord(4, file, 0.0, keepToolpath, toolIndex, items, out));
  return 0;
}
// There is no choice about the toolpath here; the table entry asks for it to be kept as well.
int32_t MopReadLayout5(FILE* file, int32_t* toolIndex, ARRAY_t* items, MOP_t** out) {
  ERR_PASS(ReadOldRecord(5, file, 0.0, 1, toolIndex, items, out));
  return 0;
}
// The one entry point that passes the document version on, because the item width of this layout
// depends on it.
int32_t MopReadLayout6(FILE* file, double documentVersion, int32_t keepToolpath, int32_t* toolIndex, ARRAY_t* items,
                       MOP_t** out) {
  ERR_PASS(ReadOldRecord(6, file, documentVersion, keepToolpath, toolIndex, items, out));
  return 0;
}
// The version is ignored, as this layout names 16-byte items outright.
int32_t MopReadLayout7(FILE* file, double /*unused*/, int32_t keepToolpath, int32_t* toolIndex, ARRAY_t* items,
                       MOP_t** out) {
  ERR_PASS(ReadOldRecord(7, file, 0.0, keepToolpath, toolIndex, items, out));
  return 0;
}
// Layouts 8 to 11 store region sets instead of item lists, so no list is passed.
int32_t MopReadLayout8(FILE* file, int32_t keepToolpath, int32_t* toolIndex, MOP_t** out) {
  ERR_PASS(ReadOldRecord(8, file, 0.0, keepToolpath, toolIndex, nullptr, out));
  return 0;
}
int32_t MopReadLayout9(FILE* file, int32_t keepToolpath, int32_t* toolIndex, MOP_t** out) {
  ERR_PASS(ReadOldRecord(9, file, 0.0, keepToolpath, toolIndex, nullptr, out));
  return 0;
}
int32_t MopReadLayout10(FILE* file, int32_t keepToolpath, int32_t* toolIndex, MOP_t** out) {
  ERR_PASS(ReadOldRecord(10, file, 0.0, keepToolpath, toolIndex, nullptr, out));
  return 0;
}
int32_t MopReadLayout11(FILE* file, int32_t keepToolpath, int32_t* toolIndex, MOP_t** out) {
  ERR_PASS(ReadOldRecord(11, file, 0.0, keepToolpath, toolIndex, nullptr, out));
  return 0;
}
