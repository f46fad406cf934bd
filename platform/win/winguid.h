// Identity ids of records (the platform's GUID).
#pragma once

#include <cstdint>

struct GUID {
  uint32_t Data1;
  uint16_t Data2;
  uint16_t Data3;
  uint8_t Data4[8];
};
static_assert(sizeof(GUID) == 16);

// A new random id into *guid. 0; -2 for null.
int32_t CoCreateGuid(GUID* guid);
