// The archive form of the anchor records: the record count in the class
// library's count encoding (16 bits, or 0xFFFF and 32 bits), then 168 bytes a
// record, little-endian, as the record lay in memory. The four references to
// other records are written as zero addresses and mean nothing when read.
#pragma once

#include <cstdint>
#include <cstdio>

#include "attachform.h"

constexpr int32_t ATTACH_RECORD_BYTES = 168;

// 0, or -17 on a short write.
[[nodiscard]] int32_t AttachFormWrite(const CAttachForm& form, FILE* stream);
// Replaces the form's records (the form becomes unprepared); 0, or -18 when
// fewer bytes arrive (the form is then left as it was).
[[nodiscard]] int32_t AttachFormRead(CAttachForm& form, FILE* stream);
