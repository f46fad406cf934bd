#include "mopfile.h"

#include <cstring>

#include "alloc.h"
#include "archive.h"
#include "clsarchive.h"
#include "error.h"
#include "frame.h"
#include "mopmachregions.h"
#include "mopmachsurfaces.h"
#include "ring.h"
#include "stock.h"

namespace {

enum class Layout { k12, k13, k14 };

// The forms the region and surface sets are written in.
constexpr double kRegionVersion = 6.1;
constexpr double kSurfaceVersion = 7.0;

constexpr uint8_t kReserveByte = 0x30;
constexpr int32_t kFlagCount = 2;
constexpr uint32_t kFlagBit1 = 0x2;
constexpr uint32_t kFlagBit2 = 0x4;

// The four work-offset settings of the cut parameters that layouts 12 and 13
// store for the framed set-ups and type 300 (bytes 48, 916, 920, 924).
int32_t* WorkOffsetSettings(CUTPARAMS_t& cut, int32_t index) {
  int32_t* fields[] = {&cut.workOffsetOn, &cut.workOffsetNumber, &cut.workOffsetIncrement, &cut.instanceCount};
  return fields[index];
}
constexpr int32_t kWorkOffsetSettings = 4;

bool IsFramedSetup(int32_t type) { return type == 151 || type == 152; }
bool IsPatternWithChildren(int32_t type) { return type == 301 || type == 303 || type == 304; }

// ---- Writing ------------------------------------------------------------------------------------

int32_t WriteReserve(FILE* file, int32_t count) {
  for (int32_t i = 0; i < count; ++i) ERR_PASS(ArchiveWriteUInt8(kReserveByte, file));
  return 0;
}

template <class Block>
int32_t WriteImage(FILE* file, const Block* block) {
  ERR_PASS(ArchiveWriteBytes(block, sizeof(Block), file));
  return 0;
}

template <int Size>
int32_t WriteText(FILE* file, const char16_t (&text)[Size]) {
  ERR_PASS(ArchiveWriteWideText(text, Size, file));
  return 0;
}

// -9 when a block the layout stores for the operation's class is missing.
int32_t CheckBlocks(const MOP_t& op, Layout layout) {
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
    present = layout != Layout::k14 || op.params != nullptr;
  } else if (typeClass == MOP_CLASS_TURNING && layout == Layout::k14) {
    present = op.turnParams != nullptr && op.turnMoves != nullptr && op.feeds != nullptr && op.regions != nullptr;
  }
  if (!present) ERR_RETURN(ERR_NULL_OBJECT);
  return 0;
}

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
  if (layout == Layout::k12) return 0;
  ERR_PASS(MopSurfacesWrite(file, kSurfaceVersion, op.surfaces));
  if (layout == Layout::k14 && MopClassOfType(op.type) == MOP_CLASS_TOOLPATH) {
    ERR_PASS(WriteSurfaceGroups(file, op.params->surfaceGroups));
  }
  return 0;
}

int32_t WriteWorkOffsets(FILE* file, const MOP_t& op, Layout layout) {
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
  const int32_t children = RingCount(op.children);
  if (op.type == 300) {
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
  ERR_PASS(CheckBlocks(op, layout));
  ERR_PASS(WriteHead(file, op));
  switch (MopClassOfType(op.type)) {
    case MOP_CLASS_TOOLPATH:
    case MOP_CLASS_HOLE_MAKING: ERR_PASS(WriteToolpathAndMilling(file, op, toolIndex, layout)); break;
    case MOP_CLASS_SETUP: ERR_PASS(WriteSetup(file, op, layout)); break;
    case MOP_CLASS_INSTANCING:
      if (layout != Layout::k12) ERR_PASS(WriteInstancing(file, op, layout));
      break;
    case MOP_CLASS_TURNING:
      if (layout == Layout::k14) ERR_PASS(WriteTurning(file, op, toolIndex));
      break;
    default: break;
  }
  const bool toolpath = withToolpath != 0 && op.toolpath != nullptr;
  ERR_PASS(ArchiveWriteInt32(toolpath ? 1 : 0, file));
  if (toolpath) ERR_PASS(ClsWriteArchive(op.toolpath, file));
  return 0;
}

// ---- Reading ------------------------------------------------------------------------------------

template <class Block>
int32_t NewBlock(Block** block) {
  *block = static_cast<Block*>(AllocZeroed(1, sizeof(Block)));
  if (*block == nullptr) ERR_RETURN(ERR_OUT_OF_MEMORY);
  return 0;
}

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
  const bool milling = MopClassOfType(op->type) == MOP_CLASS_TOOLPATH;
  if (milling) {
    ERR_PASS(OpParamsCreate(&op->params));
    ERR_PASS(ReadImage(file, &op->params->cut));
    ERR_PASS(ArchiveSkipBytes(300, file));
    ERR_PASS(ReadImage(file, &op->params->engageRetract));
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
    ERR_PASS(ArchiveSkipBytes(284, file));
  } else if (op->type == 302 && layout == Layout::k14) {
    ERR_PASS(OpParamsCreate(&op->params));
    ERR_PASS(ReadImage(file, &op->params->cut));
  }
  return 0;
}

int32_t ReadInstancing(FILE* file, MOP_t* op, Layout layout) {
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
  ERR_PASS(StockSnapshotCreate(&op->simSnapshot));
  (void)CoCreateGuid(&op->guid);  // cannot fail with an address
  return 0;
}

int32_t ReadRecord(FILE* file, int32_t keepToolpath, int32_t* toolIndex, MOP_t** out, Layout layout) {
  if (!ArchiveStreamUsable(file) || toolIndex == nullptr || out == nullptr) ERR_RETURN(ERR_BAD_ARGUMENT);
  *toolIndex = -1;
  MopPtr op(static_cast<MOP_t*>(AllocZeroed(1, sizeof(MOP_t))));
  if (op == nullptr) ERR_RETURN(ERR_OUT_OF_MEMORY);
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

int32_t MopWriteLayout13(FILE* file, int32_t withToolpath, const MOP_t* mop, int32_t toolIndex) {
  ERR_PASS(WriteRecord(file, withToolpath, mop, toolIndex, Layout::k13));
  return 0;
}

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
  if (count < 1) return 0;
  int32_t bit2 = 0;
  ERR_PASS(ArchiveReadInt32(&bit2, file));
  int32_t bit1 = 0;
  if (count >= 2) ERR_PASS(ArchiveReadInt32(&bit1, file));
  mop->flags = (mop->flags & ~kFlagBit2) | ((bit2 & 1) != 0 ? kFlagBit2 : 0u);
  if (count >= 2) mop->flags = (mop->flags & ~kFlagBit1) | ((bit1 & 1) != 0 ? kFlagBit1 : 0u);
  return 0;
}

int32_t MopWriteListCount(FILE* file, const RING_t* ops) {
  if (!ArchiveStreamUsable(file)) ERR_RETURN(ERR_BINARY_WRITE);
  ERR_PASS(ArchiveWriteInt32(RingCount(ops), file));
  return 0;
}
