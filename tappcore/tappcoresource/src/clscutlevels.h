// Cut levels of a Z-level toolpath: every ZLEVEL marker (COLOR 201) is taken
// out, the records are cut into motion blocks at the COLOR markers, the
// blocks are grouped into levels by the lowest Z of their CUT blocks, and one
// ZLEVEL marker is put in front of each level. The order of the records does
// not change. Run RemoveLevelMarkers, then Apply: running both again gives
// the same toolpath.
//
// Failures inside travel as CZelbrikException; nothing but a status code
// leaves the two entry operations.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "cls.h"

// An exception other than the modifier's own met inside the modifier.
constexpr int32_t CLS_ERR_UNEXPECTED_EXCEPTION = -31;

// Pointers to records that stay owned by their toolpath, in order.
using ClsRecordList = std::vector<CLSToolOp_t*>;

// The records from one COLOR marker to the next marker of another code.
struct CLSMOTIONBLOCK_t {
  int32_t code;  // motion code of the opening marker; 100 for the first block
  ClsRecordList records;
};

// One cut level: the blocks from after the previous level's last CUT block
// up to its own last CUT block.
struct CLSCUTLEVEL_t {
  double z;  // the lowest Z of its CUT blocks
  ClsRecordList records;
};

class CCutLevelsToolpathModifier {
 public:
  struct CZelbrikException {
    int32_t code;  // a negative status code
  };

  // Takes every ZLEVEL marker out (to the free ring). 0; -9 for a null
  // toolpath; the code of a failure inside; -31.
  [[nodiscard]] static int32_t RemoveLevelMarkers(CLS_t* toolpath);
  // Puts one ZLEVEL marker in front of each level; a toolpath without a
  // level (no CUT block with a position) stays as it is. 0; the code of a
  // failure inside (the toolpath then unchanged); -31.
  [[nodiscard]] static int32_t Apply(CLS_t* toolpath);

  // The steps; they throw CZelbrikException.
  // Every record in ring order (-9 for a null toolpath).
  static ClsRecordList CollectRecords(const CLS_t* toolpath);
  // Blocks opened at COLOR markers of codes 96..119 and 300..303 that differ
  // from the current code; block 0 has code 100 whatever opens it. -9 for a
  // null entry.
  static std::vector<CLSMOTIONBLOCK_t> SplitMotionBlocks(const ClsRecordList& records);
  // The smallest Z of a CUT block's positions: -2 for another block, -1
  // without a position, -9 for a null entry.
  static double BlockLowestZ(const CLSMOTIONBLOCK_t& block);
  // The levels of the records; none when no CUT block has a position.
  static std::vector<CLSCUTLEVEL_t> GroupLevels(const ClsRecordList& records);
  // The records of the blocks or levels one after the other.
  static ClsRecordList JoinBlocks(std::span<const CLSMOTIONBLOCK_t> blocks);
  static ClsRecordList JoinBlocks(std::span<const CLSCUTLEVEL_t> levels);
};

// A new toolpath (zero header, id 0) holding copies of the records in list
// order into *out. Throws CZelbrikException: -9 for a null out or a null
// entry, -7 when memory runs out (nothing is handed out then). Returns 0.
[[nodiscard]] int32_t ClsCreateFromRecords(const ClsRecordList& records, CLS_t** out);
