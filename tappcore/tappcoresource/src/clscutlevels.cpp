/*
 * Rebuilds a toolpath so that a Z-level marker stands ahead of the records of each cutting depth,
 * and takes such markers out again. The record ring is flattened into a list, cut into motion
 * blocks at COLOR records, and the blocks are grouped into levels by the lowest Z of their CUT
 * blocks. Blocks and levels only borrow the record pointers, so the source ring must stay intact
 * until the copies are made. Helpers report failure by throwing; Apply and RemoveLevelMarkers turn
 * exceptions into reported codes, while the other functions let them through.
 */
#include "clscutlevels.h"

#include <memory>
#include <utility>

#include "clsmotion.h"
#include "clsrange.h"
#include "error.h"

namespace {

using Zelbrik = CCutLevelsToolpathModifier::CZelbrikException;

// The lowest double: no level yet.
constexpr double NO_LEVEL = -1.7976931348623157e308;

[[noreturn]] void Throw(int32_t code) { throw Zelbrik{code}; }

// Only negative codes count as failures; zero and positive results pass.
void ThrowOnFailure(int32_t code) {
  if (code < 0) Throw(code);
}

// A COLOR that repeats the current code, or whose code is outside both motion ranges, opens
// nothing and stays in the block as an ordinary record. Two neighbouring blocks therefore always
// differ in code, which GroupLevels relies on.
bool OpensBlock(const CLSToolOp_t* record, int32_t currentCode) {
  if (record->type != CLS_COLOR) return false;
  const int32_t code = ClsRecordColorCode(record);
  const bool motion = (code >= CLS_MOTION_PLUNGE && code <= CLS_MOTION_DEPARTURE_119) ||
                      (code >= CLS_MOTION_TURN_APPROACH && code <= CLS_MOTION_TURN_DEPART);
  return motion && code != currentCode;
}

// The header fields besides the record rings.
void TakeHeader(const CLS_t* from, CLS_t* to) {
  // The struct assignment overwrites the ring pointers too. Saving and restoring them keeps two
  // toolpaths from owning the same records.
  CLSToolOp_t* records = to->records;
  CLSToolOp_t* freeRing = to->freeRing;
  *to = *from;
  to->records = records;
  to->freeRing = freeRing;
}

// Reports the code once at the entry operation and hands it back.
int32_t Reported(int32_t code, int32_t line) {
  if (code != 0) ErrorReport(code, __FILE__, line);
  return code;
}

}  // namespace

int32_t ClsCreateFromRecords(const ClsRecordList& records, CLS_t** out) {
  if (out == nullptr) Throw(ERR_NULL_OBJECT);
  // Builds a deep copy in a toolpath held by a smart pointer, so a throw part way frees what was
  // copied and leaves *out untouched. An empty list gives a toolpath without records.
  CLS_t* created = nullptr;
  if (ClsCreate(&created) < 0) Throw(ERR_OUT_OF_MEMORY);
  ToolpathPtr toolpath(created);
  toolpath->id = 0;
  for (const CLSToolOp_t* record : records) {
    if (record == nullptr) Throw(ERR_NULL_OBJECT);
    CLSToolOp_t* copy = nullptr;
    ThrowOnFailure(ClsAllocRecord(record->type, toolpath.get(), &copy));
    ClsRecordPtr held(copy);
    ThrowOnFailure(ClsCopyPayload(record, copy));
    ThrowOnFailure(BsListAppend(held.release(), &toolpath->records));
  }
  *out = toolpath.release();
  return 0;
}

ClsRecordList CCutLevelsToolpathModifier::CollectRecords(const CLS_t* toolpath) {
  if (toolpath == nullptr) Throw(ERR_NULL_OBJECT);
  ClsRecordList records;
  CLSToolOp_t* record = toolpath->records;
  if (record == nullptr) return records;
  // The list is a ring without a null end, so the walk stops on coming back to the head. The test
  // comes last because the head is also the starting point.
  do {
    records.push_back(record);
    record = BsListNext(record);
  } while (record != toolpath->records);
  return records;
}

std::vector<CLSMOTIONBLOCK_t> CCutLevelsToolpathModifier::SplitMotionBlocks(const ClsRecordList& records) {
  std::vector<CLSMOTIONBLOCK_t> blocks;
  if (records.empty()) return blocks;
  // The first record goes into a TRANSFER block whatever its type, so blocks.back() is valid
  // throughout the loop, which starts at the second record.
  blocks.push_back({CLS_MOTION_TRANSFER, {records.front()}});
  for (size_t i = 1; i < records.size(); ++i) {
    CLSToolOp_t* record = records[i];
    if (record == nullptr) Throw(ERR_NULL_OBJECT);
    if (OpensBlock(record, blocks.back().code)) {
      blocks.push_back({ClsRecordColorCode(record), {}});
    }
    // A COLOR that has just opened a block becomes that block's first record, so joining the
    // blocks again restores the full list.
    blocks.back().records.push_back(record);
  }
  return blocks;
}

double CCutLevelsToolpathModifier::BlockLowestZ(const CLSMOTIONBLOCK_t& block) {
  if (block.code != CLS_MOTION_CUT) Throw(ERR_BAD_ARGUMENT);
  bool found = false;
  double lowest = 0.0;
  for (const CLSToolOp_t* record : block.records) {
    if (record == nullptr) Throw(ERR_NULL_OBJECT);
    if (!ClsIsPositionRecord(record)) continue;
    const double z = ClsPositionPoint(record)->z;
    if (!found || z < lowest) lowest = z;
    found = true;
  }
  // GroupLevels recognises this code as a CUT block without positions, so it must stay distinct
  // from the other codes thrown here.
  if (!found) Throw(ERR_FAILED);
  return lowest;
}

std::vector<CLSCUTLEVEL_t> CCutLevelsToolpathModifier::GroupLevels(const ClsRecordList& records) {
  const std::vector<CLSMOTIONBLOCK_t> blocks = SplitMotionBlocks(records);
  std::vector<CLSCUTLEVEL_t> levels;
  auto addLevel = [&](size_t from, size_t to, double z) {
    // Both bounds are inclusive: from 4 to 6 takes three blocks.
    levels.push_back({z, JoinBlocks(std::span(blocks).subspan(from, to - from + 1))});
  };
  // For TRANSFER, CUT z 10, TRANSFER, CUT z 10, TRANSFER, CUT z 5, TRANSFER the levels are blocks
  // 0 to 3 at 10 and 4 to 6 at 5. Blocks leading to a cut thus go with the level of that cut.
  // Since block 0 is a TRANSFER and CUT blocks are never adjacent, last differs from open as soon
  // as a depth is found; without any, the result is empty.
  size_t open = 0;  // the first block not yet in a level
  size_t last = 0;  // the latest CUT block of the current level
  double levelZ = NO_LEVEL;
  for (size_t q = 0; q < blocks.size(); ++q) {
    if (blocks[q].code != CLS_MOTION_CUT) continue;
    double z = 0.0;
    try {
      z = BlockLowestZ(blocks[q]);
    } catch (const Zelbrik& failure) {
      // A CUT block without positions stays inside whichever level covers it.
      if (failure.code == ERR_FAILED) continue;
      throw;
    }
    // The comparison is exact and looks at the current level alone, so depths 10, 5, 10 make three
    // levels.
    if (z == levelZ) {
      last = q;
      continue;
    }
    if (last != open) {
      addLevel(open, last, levelZ);
      open = last + 1;
    }
    levelZ = z;
    last = q;
  }
  // The blocks after the last CUT block belong to the last level.
  if (last != open) addLevel(open, blocks.size() - 1, levelZ);
  return levels;
}

ClsRecordList CCutLevelsToolpathModifier::JoinBlocks(std::span<const CLSMOTIONBLOCK_t> blocks) {
  ClsRecordList joined;
  size_t count = 0;
  for (const CLSMOTIONBLOCK_t& block : blocks) count += block.records.size();
  joined.reserve(count);
  for (const CLSMOTIONBLOCK_t& block : blocks) joined.insert(joined.end(), block.records.begin(), block.records.end());
  return joined;
}

ClsRecordList CCutLevelsToolpathModifier::JoinBlocks(std::span<const CLSCUTLEVEL_t> levels) {
  ClsRecordList joined;
  for (const CLSCUTLEVEL_t& level : levels) joined.insert(joined.end(), level.records.begin(), level.records.end());
  return joined;
}

int32_t CCutLevelsToolpathModifier::RemoveLevelMarkers(CLS_t* toolpath) {
  if (toolpath == nullptr) ERR_RETURN(ERR_NULL_OBJECT);
  try {
    // Markers at the head go first, because removing the head moves toolpath->records. What
    // remains at the head is no marker and serves as the fixed end of the second loop.
    while (toolpath->records != nullptr && ClsIsZLevelMarker(toolpath->records)) {
      CLSToolOp_t* marker = toolpath->records;
      BsListRemove(marker, &toolpath->records);
      ERR_PASS(ClsRecycleRecord(toolpath, &marker));
    }
    CLSToolOp_t* first = toolpath->records;
    if (first == nullptr) return 0;
    CLSToolOp_t* from = BsListNext(first);
    while (from != first) {
      CLSToolOp_t* marker = ClsFindBetween(from, first, ClsIsZLevelMarker);
      if (marker == nullptr) break;
      // The neighbour is noted before the marker is unlinked and recycled. Resuming after it also
      // catches a marker that directly follows: in A, M, M, B the search goes on at the second M.
      CLSToolOp_t* before = BsListPrev(marker);
      BsListRemove(marker, &toolpath->records);
      ERR_PASS(ClsRecycleRecord(toolpath, &marker));
      from = BsListNext(before);
    }
    return 0;
  } catch (const Zelbrik& failure) {
    return Reported(failure.code, __LINE__);
  } catch (...) {
    return Reported(CLS_ERR_UNEXPECTED_EXCEPTION, __LINE__);
  }
}

int32_t CCutLevelsToolpathModifier::Apply(CLS_t* toolpath) {
  // All work before the swap is done on copies, so a failure leaves the toolpath as it was. After
  // success its ring holds new records, and pointers to the old ones must not be used. Markers
  // already present are carried along as ordinary records, so run RemoveLevelMarkers first when
  // levels are to be marked anew.
  try {
    std::vector<CLSCUTLEVEL_t> levels = GroupLevels(CollectRecords(toolpath));
    // Without a level the rebuilt list would be empty: keep every record.
    if (levels.empty()) return 0;
    std::vector<ClsRecordPtr> markers;
    // Room is reserved up front so that emplace_back need not allocate while a new marker is still
    // held by a raw pointer.
    markers.reserve(levels.size());
    ClsRecordList marked;
    size_t count = levels.size();
    for (const CLSCUTLEVEL_t& level : levels) count += level.records.size();
    marked.reserve(count);
    for (const CLSCUTLEVEL_t& level : levels) {
      CLSToolOp_t* marker = nullptr;
      ThrowOnFailure(ClsAllocRecord(CLS_COLOR, nullptr, &marker));
      // The markers are templates that get copied with the other records; this vector owns them
      // and frees them on every way out.
      markers.emplace_back(marker);
      ClsRecordSetColorCode(marker, CLS_MOTION_ZLEVEL);
      marked.push_back(marker);
      marked.insert(marked.end(), level.records.begin(), level.records.end());
    }
    CLS_t* created = nullptr;
    (void)ClsCreateFromRecords(marked, &created);  // throws instead of failing
    ToolpathPtr rebuilt(created);
    TakeHeader(toolpath, rebuilt.get());
    // Taking the rebuilt ring cannot fail half-way as a second copy could:
    // the old records leave with the rebuilt toolpath.
    std::swap(toolpath->records, rebuilt->records);
    return 0;
  } catch (const Zelbrik& failure) {
    return Reported(failure.code, __LINE__);
  } catch (...) {
    return Reported(CLS_ERR_UNEXPECTED_EXCEPTION, __LINE__);
  }
}
