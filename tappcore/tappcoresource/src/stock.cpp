#include "stock.h"

#include <string>

#include "alloc.h"
#include "error.h"
#include "file.h"
#include "geom.h"
#include "winfile.h"

namespace {

// The stored name up to its terminator; a name that fills the whole field
// without one is taken as it stands, never read past the field.
std::u16string SnapshotName(const CUTSIMSNAPSHOT_t* snapshot) {
  const char16_t* name = snapshot->fileName;
  size_t length = 0;
  while (length < STOCK_SNAPSHOT_NAME_SIZE && name[length] != u'\0') ++length;
  return std::u16string(name, length);
}

void RemoveSnapshotFile(const std::u16string& name) {
  // Some file systems refuse the one call and take the other.
  if (_wunlink(name.c_str()) == -1) (void)_wremove(name.c_str());
}

}  // namespace

int32_t StockSnapshotCreate(CUTSIMSNAPSHOT_t** snapshot) {
  if (snapshot == nullptr) ERR_RETURN(ERR_BAD_ARGUMENT);
  auto* created = static_cast<CUTSIMSNAPSHOT_t*>(AllocZeroed(1, sizeof(CUTSIMSNAPSHOT_t)));
  if (created == nullptr) ERR_RETURN(ERR_OUT_OF_MEMORY);
  *snapshot = created;
  return 0;
}

void StockSnapshotFree(CUTSIMSNAPSHOT_t** snapshot) {
  if (snapshot == nullptr || *snapshot == nullptr) return;
  const std::u16string name = SnapshotName(*snapshot);
  if (!name.empty()) RemoveSnapshotFile(name);
  AllocFree(*snapshot);
  *snapshot = nullptr;
}

void StockSnapshotReset(CUTSIMSNAPSHOT_t* snapshot) {
  if (snapshot == nullptr) return;
  const std::u16string name = SnapshotName(snapshot);
  if (!name.empty() && FileExists(name.c_str())) RemoveSnapshotFile(name);
  snapshot->stock = nullptr;
  snapshot->stamp = 0;
}

int32_t StockSnapshotFileExists(const CUTSIMSNAPSHOT_t* snapshot) {
  if (snapshot == nullptr) return 0;
  const std::u16string name = SnapshotName(snapshot);
  return name.empty() ? 0 : FileExists(name.c_str());
}

int32_t StockGetBoxInFrame(const FRAME_t* frame, const BOX_t* partBox, const STOCK_t* stock, BOX_t* out) {
  if (out == nullptr) ERR_RETURN(ERR_BAD_ARGUMENT);
  BoxInitEmpty(out);
  if (stock == nullptr) ERR_RETURN(ERR_BAD_ARGUMENT);
  if (stock->type != STOCK_PART_OFFSET) {
    if (stock->shape == nullptr) ERR_RETURN(ERR_BAD_ARGUMENT);
    GeomGetBoxInFrame(frame, stock->shape, out);
    return 0;
  }
  if (partBox != nullptr) {
    *out = *partBox;
  } else if (stock->shape != nullptr) {
    GeomGetBoxInFrame(frame, stock->shape, out);
  } else {
    return 0;
  }
  const POINT3_t grow{stock->offset, stock->offset, stock->offset};
  BoxGrowByVector(out, &grow);
  return 0;
}

int32_t StockGetBox(const STOCK_t* stock, BOX_t* box) {
  if (stock == nullptr || box == nullptr) return 0;
  if (stock->modelValid != 0 && stock->shape != nullptr) {
    BOX_t shapeBox{};
    if (GeomGetBox(stock->shape, &shapeBox) == 0) *box = shapeBox;
  }
  return 0;
}
