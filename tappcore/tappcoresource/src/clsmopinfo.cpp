/*
 * Allocates, clears, frees and archives the operation info of a toolpath. The write and read
 * functions mirror each other: a version number, the type, then three doubles. A change of order
 * or width on one side must be made on the other too, or files already written no longer read
 * back.
 */
#include "clsmopinfo.h"

#include "alloc.h"
#include "archive.h"
#include "error.h"

namespace {
constexpr int32_t MOPINFO_VERSION = 1;
}  // namespace

int32_t MopInfoCreate(MOPINFO_t** info) {
  if (info == nullptr) ERR_RETURN(ERR_BAD_ARGUMENT);
  auto* created = static_cast<MOPINFO_t*>(AllocZeroed(1, sizeof(MOPINFO_t)));
  if (created == nullptr) ERR_RETURN(ERR_OUT_OF_MEMORY);
  *info = created;
  return 0;
}

void MopInfoFree(MOPINFO_t** info) {
  if (info == nullptr) return;
  AllocFree(*info);
  *info = nullptr;
}

void MopInfoClear(MOPINFO_t* info) {
  if (info != nullptr) *info = MOPINFO_t{};
}

int32_t MopInfoWrite(const MOPINFO_t* info, FILE* file) {
  if (info == nullptr || !ArchiveStreamUsable(file)) ERR_RETURN(ERR_BAD_ARGUMENT);
  ERR_PASS(ArchiveWriteInt32(MOPINFO_VERSION, file));
  ERR_PASS(ArchiveWriteInt32(info->opType, file));
  ERR_PASS(ArchiveWriteDouble(info->stockAllowance, file));
  ERR_PASS(ArchiveWriteDouble(info->insideTolerance, file));
  ERR_PASS(ArchiveWriteDouble(info->outsideTolerance, file));
  return 0;
}

int32_t MopInfoRead(MOPINFO_t* info, FILE* file) {
  if (info == nullptr || !ArchiveStreamUsable(file)) ERR_RETURN(ERR_BAD_ARGUMENT);
  int32_t version = 0;  // stored but never looked at
  // Fields are collected in a local object and copied over in one step at the end, so a short read
  // halfway leaves the caller's values untouched.
  MOPINFO_t read{};
  ERR_PASS(ArchiveReadInt32(&version, file));
  ERR_PASS(ArchiveReadInt32(&read.opType, file));
  ERR_PASS(ArchiveReadDouble(&read.stockAllowance, file));
  ERR_PASS(ArchiveReadDouble(&read.insideTolerance, file));
  ERR_PASS(ArchiveReadDouble(&read.outsideTolerance, file));
  *info = read;
  return 0;
}
