// What a language resource library holds: a table of entries, exported as
// the data symbol "PostwrightResources" and ended by an entry of kind 0.
// The library holds no code that the program calls.
#pragma once

#include <cstdint>

enum LangResKind : int32_t {
  LANGRES_END = 0,
  LANGRES_STRING = 1,       // id: string number; text: UTF-8
  LANGRES_DIALOG_TEXT = 2,  // id: dialog number; subId: control id (0: the caption); text: UTF-8
  LANGRES_BITMAP = 3,       // id: bitmap number; data/size: a PNG image
};

struct LangResEntry_t {
  int32_t kind;
  int32_t id;
  int32_t subId;
  const char* text;
  const unsigned char* data;
  uint32_t size;
};

#define LANGRES_SYMBOL "PostwrightResources"
