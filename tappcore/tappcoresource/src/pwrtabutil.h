// The catalogue of 259 post variables built from a definition, their phase
// resets and the setters that move parsed post commands into them.
#pragma once

#include <string>
#include <string_view>

#include "postcommand.h"
#include "tab.h"

struct POSTDEF_t;
struct ARRAY_t;

constexpr int POSTVAR_SLOT_COUNT = 259;

// The catalogue's records of one table by fixed slot number; null where the
// variable is not registered. A slot is valid while its record lives.
using POSTVARINDEX_t = POSTVAR_t* [POSTVAR_SLOT_COUNT];

// PwrTabUtilSetSpindle: "[SPINDLE_SPD_TYPE]" or "[SPINDLE_ARC]" is not in the table.
constexpr int PWRTABUTIL_ERR_VARIABLE_MISSING = -60;

// The phases of PwrTabUtilReset.
enum PwrTabPhase : int {
  PWRTAB_PHASE_RUN_START = 0,  // posting: start of a run
  PWRTAB_PHASE_RUN_NAMED = 1,  // posting: after the run's names are set
  PWRTAB_PHASE_TOOL_LOAD = 2,  // posting: at each tool load (nothing is reset)
  PWRTAB_PHASE_CYCLE_OFF = 3,  // posting: a cycle is switched off
  PWRTAB_PHASE_KEYWORDS = 4,   // the next coordinates become their own keywords
  PWRTAB_PHASE_EDITOR = 5,     // the editor's sample values
};

// Registers the 231 variables the editor and the posting engine share, with
// their initial values, and fills their slots (slots from the table's former
// count on are cleared first). 1; -7 without working memory; -2 for a null
// definition or table.
[[nodiscard]] int PwrTabUtilBuild(const POSTDEF_t* def, POSTVARTABLE_t** table, POSTVARINDEX_t index);
// Registers the 48 variables that posting needs beyond the build (20 of them
// again, with their posting values) and fills their slots. Same results.
[[nodiscard]] int PwrTabUtilBuildPostVars(const POSTDEF_t* def, POSTVARTABLE_t** table, POSTVARINDEX_t index);
// Registers one variable with the empty text and stores it in the slot;
// returns its record, or null when it cannot be added.
POSTVAR_t* PwrTabUtilRegister(POSTVARTABLE_t* table, POSTVARINDEX_t index, const char16_t* name, int slot,
                              POSTVAR_t* work);

// Resets the variables of a phase (a PwrTabPhase; other numbers reset
// nothing). Missing variables are skipped. 1; -2 for a null definition or
// table address.
[[nodiscard]] int PwrTabUtilReset(const POSTDEF_t* def, int phase, POSTVARTABLE_t** table);

// The sample text of a choice between two codes, as "[G_CODE]" shows the
// linear and rapid codes: the second code when the first is empty, one code
// when both are equal, else "{first/second}".
std::u16string PwrTabUtilChoiceSample(std::u16string_view first, std::u16string_view second);

// "[POST_NAME_LONG]" the path, "[POST_NAME]" its file name and extension.
[[nodiscard]] int PwrTabUtilSetPostName(const char16_t* path, POSTVARTABLE_t** table);
// The same for "[OUTPUTFILE_NAME_LONG]" and "[OUTPUTFILE_NAME]".
[[nodiscard]] int PwrTabUtilSetOutputFileName(const void* unused, const char16_t* path, POSTVARTABLE_t** table);
[[nodiscard]] int PwrTabUtilSetFirstToolNum(const int* toolNumber, POSTVARTABLE_t* table);
// "[PARTNUM]" becomes the text (a string).
int PwrTabUtilSetPartNum(const char16_t* partNumber, POSTVARTABLE_t* table);
[[nodiscard]] int PwrTabUtilSetPartName(const PARTINFOCMD_t* info, POSTVARTABLE_t* table);
// "[TXPFILE_NAME_LONG]" the part file path, "[TXPFILE_NAME]" name and extension.
[[nodiscard]] int PwrTabUtilSetPartFileName(const PARTINFOCMD_t* info, POSTVARTABLE_t* table);
// 1; 0 when "[MOP_NAME]" is missing.
[[nodiscard]] int PwrTabUtilSetMopName(const PARTINFOCMD_t* info, POSTVARTABLE_t* table);
// "[COMMENT]" in the definition's comment characters, or the text after a
// leading "$" as it stands. 1; 0 when "[COMMENT]" is missing.
[[nodiscard]] int PwrTabUtilSetComment(const POSTDEF_t* def, const char16_t* text, POSTVARTABLE_t* table);
// "SCALE_FOR_UNITS" from the command's unit and the definition's output units.
[[nodiscard]] int PwrTabUtilSetUnitScale(const POSTDEF_t* def, const UNITCMD_t* unit, POSTVARTABLE_t* table);
// "[TOOL_RAD]", "[TOOL_DIA]" and "[TOOL_LENGTH]" in output units.
[[nodiscard]] int PwrTabUtilSetToolData(const CUTTERCMD_t* cutter, POSTVARTABLE_t* table);
// Tool numbers, length-adjust register and length of a tool load; the number
// of changed values (0 to 3). toolList elements begin with an int tool number.
[[nodiscard]] int PwrTabUtilSetToolChange(int twoDigit, const ARRAY_t* toolList, int* changeCount,
                                          const LOADTLCMD_t* load, POSTVARTABLE_t* table);
// Flutes, registers and Z offset; the number of changed values (0 to 4).
[[nodiscard]] int PwrTabUtilSetToolRegisters(int twoDigit, const TLDATACMD_t* data, POSTVARTABLE_t* table);
// Speeds (clamped to the definition's limits, each clamp a warning), speed
// type and direction; the number of changes, or PWRTABUTIL_ERR_VARIABLE_MISSING
// when "[SPINDLE_SPD_TYPE]" or "[SPINDLE_ARC]" is missing.
[[nodiscard]] int PwrTabUtilSetSpindle(const POSTDEF_t* def, const SPINDLCMD_t* spindle, POSTVARTABLE_t* table);
// 2 when "[CLNT_CODE]" changed, 1 when it stayed, 0 for a kind without code
// or a missing "[CLNT_CODE]".
[[nodiscard]] int PwrTabUtilSetCoolant(const POSTDEF_t* def, const COOLNTCMD_t* coolant, POSTVARTABLE_t* table);
// Temperature codes by target and mode, and "[TEMPERATURE]"; 0.
[[nodiscard]] int PwrTabUtilSetTemperature(const POSTDEF_t* def, const TEMPRECMD_t* temperature, POSTVARTABLE_t* table);
