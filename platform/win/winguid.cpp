/*
 * Draws random ids from libuuid and compares them. The byte array is assembled into integer fields
 * by shifts, so the result does not depend on the machine's byte order.
 */
#include "winguid.h"

#include <uuid/uuid.h>

HRESULT CoCreateGuid(GUID* guid) {
  if (!guid) return E_INVALIDARG;
  uuid_t drawn;
  uuid_generate_random(drawn);
  // Bytes 12 34 56 78 (hex) give 0x12345678.
  guid->Data1 = static_cast<uint32_t>(drawn[0]) << 24 | static_cast<uint32_t>(drawn[1]) << 16 |
                static_cast<uint32_t>(drawn[2]) << 8 | static_cast<uint32_t>(drawn[3]);
  guid->Data2 = static_cast<uint16_t>(drawn[4] << 8 | drawn[5]);
  guid->Data3 = static_cast<uint16_t>(drawn[6] << 8 | drawn[7]);
  for (int i = 0; i < 8; ++i) guid->Data4[i] = drawn[8 + i];
  return S_OK;
}

bool GuidEqual(const GUID& a, const GUID& b) {
  if (a.Data1 != b.Data1 || a.Data2 != b.Data2 || a.Data3 != b.Data3) return false;
  for (int i = 0; i < 8; ++i) {
    if (a.Data4[i] != b.Data4[i]) return false;
  }
  return true;
}
