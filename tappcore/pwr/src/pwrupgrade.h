// Upgrades of definitions read from files older than the current version,
// and the re-save of every definition of a folder.
#pragma once

#include <string>

#include "pwr.h"

// Size of the work buffer of PwrFilterRotaryVariables, terminator included.
constexpr int PWR_FILTER_BUFFER_SIZE = 2056;

// Runs the upgrade steps chosen by INFORMATION_Version (below 1.1: motion and
// set-up blocks; up to 3.0: set-up blocks; below 14: coolant-off codes; below
// 16: cut end macro). The version itself stays. Returns 0 or the first
// step's failure (-7); later steps still run.
[[nodiscard]] int PwrUpgrade(POSTDEF_t* postDef);

// The three coordinate variables in a MOTION_Order (0 to 5) written
// together, as default blocks place them; empty for any other order.
std::u16string PwrUpgradeCoordinatePart(int32_t order);

// Appends the linear, arc and rapid lines that files older than 1.1 describe
// through their motion fields. 0 or -7.
[[nodiscard]] int PwrUpgradeMotionBlocks(POSTDEF_t* postDef);

// Rebuilds SETUP_Setup0Block and SETUP_Setup1Block from the non-empty lines of
// GENERALMOTION_LinearBlock (set-up 1 keeps only the rotary variables).
// 0, or -7 / the list creation's code.
[[nodiscard]] int PwrUpgradeSetupBlocks(POSTDEF_t* postDef);

// Rewrites a line (a buffer of PWR_FILTER_BUFFER_SIZE characters) in place:
// every bracketed name other than the primary rotary ones is dropped; all
// other text is kept.
void PwrFilterRotaryVariables(char16_t* line);

// Copies MISCELLANEOUS_CoolantOff into the mist, flood, thru and tap off codes.
void PwrUpgradeCoolantOff(POSTDEF_t* postDef);

// MOTION_OutputCutEndMacroAfterRetract takes MOTION_OutputCutMacroBeforePlunge.
void PwrUpgradeCutEndMacro(POSTDEF_t* postDef);

// Reads and rewrites, as version 16, every definition of the folder whose
// name ends in ".spm" (any case); other files are left untouched.
void PwrResaveFolder(const char16_t* folder);
