// Fuzz target of the block arithmetic and the post command parsers: the
// first byte sets how values print, the second chooses a command; the rest,
// one byte a character, is an expression text, the command's parameters and
// a block line. Expressions are worked out alone and inside the text; the
// command is parsed and its record set into the variables of a fresh table
// of a fixed definition; the line is then written as a block against them.
#include <cstdint>
#include <cstdio>
#include <string>

#include "fuzz_support.h"
#include "postblock.h"
#include "postcommand.h"
#include "postexpr.h"
#include "pwr.h"
#include "pwrfile.h"
#include "pwrtabutil.h"
#include "tab.h"
#include "textconv.h"

namespace {

// The definition every input's table is built from, read once.
const POSTDEF_t* Definition() {
  static POSTDEF_t* def = [] {
    POSTDEF_t* made = nullptr;
    FuzzCheck(PwrCreate(&made) == 0 && PwrSetDefaults(made) == 0, "no definition");
    const std::u16string path = TextConvUtf8ToWide(std::string(TX_TEST_DATA_DIR) + "/post/run.spm");
    FuzzCheck(PwrRead(path.c_str(), 1, made) == 1, "the fixed definition does not read");
    return made;
  }();
  return def;
}

FILE* Sink() {
  static FILE* sink = std::fopen("/dev/null", "w");
  return sink;
}

void Expressions(uint8_t options, const std::u16string& text) {
  POSTEXPR_t formatter;
  PostExprInit(&formatter);
  PostExprSetTrimZeros(&formatter, (options & 1) != 0);
  PostExprSetDecimals(&formatter, static_cast<int>((options >> 1) % 8) - 1);
  PostExprSetDeriveFormat(&formatter, (options & 16) != 0);
  PostExprSetPlusSign(&formatter, (options & 32) != 0);
  std::u16string line = text;
  const int expanded = PostExprExpand(&formatter, line);
  FuzzCheck(expanded == 0 || expanded == -1, "an expression expanded with another code");
  PostExprDestroy(&formatter);
  CPostExpression expression;
  float value = 0;
  (void)expression.Calculate(text);
  (void)expression.Evaluate(text, &value);
}

// The command the choice names, parsed from params and set into the table.
void Command(uint32_t choice, const POSTDEF_t* def, const char16_t* params, POSTVARTABLE_t* table) {
  switch (choice) {
    case 0: {
      COOLNTCMD_t coolant;
      PostCmdInitCoolnt(&coolant);
      PostCmdParseCoolnt(params, &coolant);
      (void)PwrTabUtilSetCoolant(def, &coolant, table);
      break;
    }
    case 1: {
      LOADTLCMD_t load;
      PostCmdInitLoadtl(&load);
      int valueSlot = 0;
      PostCmdParseLoadtl(params, &load, &valueSlot);
      int changes = 0;
      (void)PwrTabUtilSetToolChange(0, nullptr, &changes, &load, table);
      (void)PwrTabUtilSetToolChange(1, nullptr, &changes, &load, table);
      break;
    }
    case 2: {
      UNITCMD_t unit;
      PostCmdInitUnit(&unit);
      PostCmdParseUnit(params, &unit);
      (void)PwrTabUtilSetUnitScale(def, &unit, table);
      break;
    }
    case 3: {
      SPINDLCMD_t spindle;
      PostCmdInitSpindl(&spindle);
      PostCmdParseSpindl(params, &spindle);
      (void)PwrTabUtilSetSpindle(def, &spindle, table);
      break;
    }
    case 4: {
      TEMPRECMD_t temperature;
      PostCmdInitTempre(&temperature);
      PostCmdParseTempre(params, &temperature);
      (void)PwrTabUtilSetTemperature(def, &temperature, table);
      break;
    }
    case 5: {
      CUTTERCMD_t cutter;
      PostCmdInitCutter(&cutter);
      PostCmdParseCutter(params, &cutter);
      (void)PwrTabUtilSetToolData(&cutter, table);
      break;
    }
    case 6: {
      TLDATACMD_t data;
      PostCmdInitTldata(&data);
      PostCmdParseTldata(params, &data);
      (void)PwrTabUtilSetToolRegisters(0, &data, table);
      break;
    }
    case 7: {
      FEDSETCMD_t fedset;
      PostCmdInitFedset(&fedset);
      PostCmdParseFedset(params, &fedset);
      break;
    }
    case 8: {
      PARTINFOCMD_t info;
      PostCmdInitPartInfo(&info);
      PostCmdParsePartno(params, &info);
      PostCmdParsePartnm(params, &info);
      PostCmdParseMopnm(params, &info);
      (void)PwrTabUtilSetPartNum(info.partNumber, table);
      (void)PwrTabUtilSetPartName(&info, table);
      (void)PwrTabUtilSetPartFileName(&info, table);
      (void)PwrTabUtilSetMopName(&info, table);
      break;
    }
    default: {
      char16_t pprint[POSTCMD_TEXT_SIZE];
      PostCmdInitText(pprint);
      PostCmdParsePprint(params, pprint);
      (void)PwrTabUtilSetComment(def, pprint, table);
      break;
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  FuzzInput input(data, size);
  const uint8_t options = input.TakeByte();
  const uint32_t command = input.TakeChoice(10);
  const std::u16string text = TextConvBytesToWide(input.Rest());
  Expressions(options, text);

  const POSTDEF_t* def = Definition();
  POSTVARTABLE_t* table = nullptr;
  POSTVARINDEX_t index = {};
  FuzzCheck(TabCreate(&table) == 0, "no table");
  FuzzCheck(PwrTabUtilBuild(def, &table, index) == 1 && PwrTabUtilBuildPostVars(def, &table, index) == 1,
            "the fixed definition builds no variables");
  Command(command, def, text.c_str(), table);
  (void)PostWriteBlock(text.c_str(), def, BLOCK_SEQ_EOB, table, Sink(), Sink(), index);
  TabDestroy(&table);
  return 0;
}
