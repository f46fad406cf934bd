#include "winguid.h"

#include <random>

int32_t CoCreateGuid(GUID* guid) {
  if (guid == nullptr) return -2;
  static thread_local std::mt19937_64 generator{std::random_device{}()};
  const uint64_t high = generator();
  const uint64_t low = generator();
  guid->Data1 = static_cast<uint32_t>(high >> 32);
  guid->Data2 = static_cast<uint16_t>(high >> 16);
  guid->Data3 = static_cast<uint16_t>((high & 0x0FFF) | 0x4000);
  for (int i = 0; i < 8; ++i) guid->Data4[i] = static_cast<uint8_t>(low >> (8 * i));
  guid->Data4[0] = static_cast<uint8_t>((guid->Data4[0] & 0x3F) | 0x80);
  return 0;
}
