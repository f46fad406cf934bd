// The copy rules between page members and definition fields.
#pragma once

#include <string>
#include <string_view>

#include "pwrpage.h"

struct POSTDEF_t;
struct PWRFIELD_t;

// The record field of a full name SECTION_Key, or null when there is none.
const PWRFIELD_t* PwrTransferFieldByName(std::u16string_view name);
// The record field an item names, or null when there is none of a kind the
// item can be copied into.
const PWRFIELD_t* PwrTransferField(const PageItem_t& item);
// Copies one page's items into the record; 0, or -7 when a block cannot be stored.
[[nodiscard]] int PwrTransferPageToDefinition(CPWRPage& page, POSTDEF_t* definition);
// Copies the record into one page's items (block members are appended to).
void PwrTransferDefinitionToPage(const POSTDEF_t* definition, CPWRPage& page);
