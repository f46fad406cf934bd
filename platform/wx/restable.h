// The program's resources by number: the string table with its built-in
// German texts, dialog texts and bitmaps. A loaded language library takes
// their place; whatever it lacks stays built in.
#pragma once

#include <cstdint>
#include <string>

#include <wx/bitmap.h>

#include "langres.h"

// The text of string `id`: the language library's when it has one, else the
// built-in German text, else empty.
std::u16string ResLoadString(int32_t id);
// The built-in German text alone (empty when there is none).
std::u16string ResBuiltinString(int32_t id);
// The text of a dialog's control (controlId 0: the caption); `builtin` when
// the language library has none.
std::u16string ResLoadDialogText(int32_t dialogId, int32_t controlId, const std::u16string& builtin);
// Bitmap `id` from the language library; false when it has none (the caller
// then uses its built-in picture).
bool ResLoadBitmap(int32_t id, wxBitmap& bitmap);

// Makes a language library's table the source of resources (null: built-in only).
void ResSetLibraryTable(const LangResEntry_t* table);
