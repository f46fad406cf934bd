// The Cycles page as a model: 41 cycle kinds, each with its code and its
// block, shown one kind at a time, and the options all kinds share.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "pwrpage.h"

constexpr int32_t PPCYCLES_KIND_COUNT = 41;
// Controls the page enables by its rules.
enum PPCyclesControl : int32_t {
  PPCYCLES_BLOCK = 1112,
  PPCYCLES_CODE = 1052,
  PPCYCLES_OPTIMIZE = 1174,
  PPCYCLES_COORD_LABEL = 1228,
  PPCYCLES_COORD_BLOCK = 1150,
  PPCYCLES_DEPTH_FACTOR = 1146,
  PPCYCLES_DEPTH_DECIMALS = 1234,
};

// The turning thread cycles, the only kinds with a first-depth format.
constexpr int32_t PPCYCLES_FIRST_THREAD_KIND = 34;
constexpr int32_t PPCYCLES_LAST_THREAD_KIND = 36;

struct PPCycleKind_t {
  int32_t nameStringId;  // the kind's name in the string table
  const char16_t* codeField;
  const char16_t* blockField;
};

// The kinds in kind order (the order of the tree items under "Cycles").
const PPCycleKind_t* PPCyclesKinds();

class CPPCycles : public CPWRPage {
 public:
  CPPCycles();

  // The 41 names from the string table, loaded at construction, in kind order.
  const std::vector<std::u16string>& CycleNames() const { return m_aCycleNames; }
  int32_t CurrentKind() const { return m_nCurrentKind; }
  // The navigator's choice: an item's text and its position under "Cycles"
  // (-1 for the "Cycles" item itself, which keeps the kind). False when the
  // text is empty and nothing is to be shown; true when the page shows the
  // current kind again.
  bool SelectCycle(const std::u16string& itemText, int32_t position);

  PageValue_t& KindCode(int32_t kind);
  PageValue_t& KindBlock(int32_t kind);
  PageValue_t& CoordinateBlock() { return Item(u"CYCLES_OptCycleCoordBlk"); }
  PageValue_t& Optimize() { return Item(u"CYCLES_Optimize"); }

  // "Optimierte Zyklusausgabe" set to `checked`; unchecking empties the coordinate block.
  void SetOptimize(int32_t checked);

  static bool ThreadFirstDepthEnabled(int32_t kind);

  // The first-depth controls follow the kind; the coordinate block its check box.
  bool IsControlEnabled(int32_t id) const override;

 private:
  // The code and block controls edit the current kind's members.
  void BindCurrentKind();

  std::vector<std::u16string> m_aCycleNames;
  int32_t m_nCurrentKind = 0;
};
