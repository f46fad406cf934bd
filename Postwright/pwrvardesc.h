// Variable descriptions: the name table joining each post variable to the
// number of its description string.
#pragma once

#include <cstdint>
#include <string_view>

struct POSTVARTABLE_t;

// The string number of a variable's description (name with brackets, any
// case); 652 "Unbekannt!" for a name without one.
int32_t PwrVarDescStringId(std::u16string_view name);
// Replaces the text value of every variable of the table by its description
// (the unknown one where a description cannot be loaded).
void PwrVarDescFillTable(POSTVARTABLE_t* table);
