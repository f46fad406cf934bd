// Helpers over growable wide string objects (std::u16string).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

// Appends every non-empty piece between separators to pieces (not cleared
// first); result: the number of pieces appended.
int32_t WStrSplit(const std::u16string& text, std::vector<std::u16string>& pieces, char16_t separator);

// Splits at the first open and the first close, both sought from the start:
// before, between and after. False, with all three empty, when open or close
// is absent or empty, when close lies in front of open or begins right where
// open ends.
bool WStrSplitBetween(const std::u16string& text, const std::u16string& open, const std::u16string& close,
                      std::u16string& before, std::u16string& between, std::u16string& after);

// Removes every blank, tab, line feed, vertical tab, form feed and carriage return.
void WStrRemoveSpaces(std::u16string& text);

// A copy without the white space (only blanks and tabs when blanksOnly) at
// both ends, at the start, at the end.
std::u16string WStrTrim(const std::u16string& text, bool blanksOnly = false);
std::u16string WStrTrimLeft(const std::u16string& text, bool blanksOnly = false);
std::u16string WStrTrimRight(const std::u16string& text, bool blanksOnly = false);

// Fixed-point text with exactly `decimals` digits behind ".", as "%.*f"
// formats it in the C locale (a negative count means 6).
std::u16string WStrFromDouble(double value, int32_t decimals);
std::u16string WStrFromInt(int32_t value);
std::u16string WStrFromUInt(uint32_t value);
