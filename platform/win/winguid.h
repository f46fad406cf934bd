// Stand-in for the Windows globally unique identifier and its generator.
#pragma once

#include <cstdint>

// Field layout as Windows holds it in memory; stored and compared field by field.
struct GUID {
  uint32_t Data1;
  uint16_t Data2;
  uint16_t Data3;
  uint8_t Data4[8];
};
static_assert(sizeof(GUID) == 16, "GUID holds exactly 16 bytes");

using HRESULT = int32_t;
constexpr HRESULT S_OK = 0;
constexpr HRESULT E_INVALIDARG = static_cast<HRESULT>(0x80070057u);

// Draws a random (version 4, RFC 4122 variant) id. Data1, Data2 and Data3 are
// read big-endian from bytes 0-3, 4-5 and 6-7 of the drawn id (so the version
// nibble is the top of Data3), Data4 is bytes 8-15, as Windows maps them.
// S_OK; E_INVALIDARG for a null output.
HRESULT CoCreateGuid(GUID* guid);

// Whether two ids hold the same fields.
bool GuidEqual(const GUID& a, const GUID& b);
