#include "cutsim.h"

#include <cmath>
#include <memory>

#include "alloc.h"
#include "archive.h"
#include "error.h"
#include "gbuff.h"
#include "gbufftri.h"
#include "mop.h"
#include "mwinterface.h"
#include "stock.h"
#include "stockarchive.h"
#include "uid.h"
#include "ustr.h"

namespace {

constexpr FRAME_t kIdentityFrame{{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {0, 0, 1}};

int32_t NewRecord(int32_t engine, int32_t subType, CUTSIM_t** out) {
  auto* made = static_cast<CUTSIM_t*>(AllocZeroed(1, sizeof(CUTSIM_t)));
  if (made == nullptr) ERR_RETURN(ERR_OUT_OF_MEMORY);
  made->engine = engine;
  made->subType = subType;
  made->frame = kIdentityFrame;
  *out = made;
  return 0;
}

void FreeGrid(GBUFF_t** grid) {
  if (*grid == nullptr) return;
  (void)GBuffTriFreeDisplayData(*grid);
  (void)GBuffFree(grid);
}

// Drops the stock's record; an offset grid shared with it goes with it.
void DetachRecord(STOCK_t* stock) {
  if (stock->cutSim == nullptr) return;
  if (stock->ownsOffsetGrid == 0 && stock->offsetGrid == stock->cutSim->grid) stock->offsetGrid = nullptr;
  (void)CutSimFree(&stock->cutSim);
}

bool NameIsEmpty(const char16_t* name) { return name == nullptr || name[0] == u'\0'; }

// The snapshot's file name copied from name (cut to the field).
void NameSnapshot(CUTSIMSNAPSHOT_t* snapshot, const char16_t* name) {
  int32_t i = 0;
  for (; i < STOCK_SNAPSHOT_NAME_SIZE - 1 && name[i] != u'\0'; ++i) snapshot->fileName[i] = name[i];
  snapshot->fileName[i] = u'\0';
}

}  // namespace

int32_t CutSimInit(CUTSIM_t* cutsim) {
  if (cutsim == nullptr) ERR_RETURN(ERR_NULL_OBJECT);
  cutsim->grid = nullptr;
  cutsim->machineWorks = nullptr;
  cutsim->toolCache = nullptr;
  cutsim->retiredToolCache = nullptr;
  cutsim->moduleWorks = nullptr;
  cutsim->stepper = nullptr;
  return 0;
}

int32_t CutSimCreate(const FRAME_t* frame, int32_t engine, int32_t subType, void* /*verifier*/,
                     int32_t manualResolution, int32_t quality, double resolution, double /*millValue*/,
                     const char16_t* snapshotFile, GEOM_t* partGeom, STOCK_t* stock) {
  if (stock == nullptr) ERR_RETURN(ERR_NULL_OBJECT);
  CUTSIM_t* made = nullptr;
  ERR_PASS(NewRecord(engine, subType, &made));
  CutSimPtr record(made);
  if (engine == CUTSIM_ENGINE_GRID) {
    ERR_PASS(StockBuildSimModel(frame, stock->metric, manualResolution != 0 ? 1 : 0, quality, resolution, partGeom,
                                stock, &record->grid));
  }
  if (frame != nullptr) record->frame = *frame;
  record->stamp = UidGetNext();
  DetachRecord(stock);
  stock->cutSim = record.release();
  if (engine == CUTSIM_ENGINE_GRID && stock->type == STOCK_PART_OFFSET) {
    if (stock->ownsOffsetGrid != 0) {
      (void)GBuffTriFreeDisplayData(stock->offsetGrid);
      (void)GBuffFree(&stock->offsetGrid);
    }
    stock->offsetGrid = stock->cutSim->grid;
    stock->ownsOffsetGrid = 0;
  }
  if (!NameIsEmpty(snapshotFile)) {
    ERR_PASS(CutSimSaveSnapshot(stock, snapshotFile, stock->snapshot));
    stock->currentSnapshot = stock->snapshot;
  }
  return 0;
}

int32_t CutSimFree(CUTSIM_t** cutsim) {
  if (cutsim == nullptr || *cutsim == nullptr) return 0;
  CUTSIM_t* record = *cutsim;
  FreeGrid(&record->grid);
  // The solid engine's state goes before its tool caches, whose primitives it used.
  (void)MwInterfaceDestroy(&record->machineWorks);
  (void)MwInterfaceFreeToolCache(&record->toolCache);
  (void)MwInterfaceFreeToolCache(&record->retiredToolCache);
  AllocFree(record);
  *cutsim = nullptr;
  return 0;
}

int32_t CutSimTouch(CUTSIM_t* cutsim) {
  if (cutsim == nullptr) ERR_RETURN(ERR_NULL_OBJECT);
  cutsim->stamp = UidGetNext();
  if (cutsim->grid != nullptr) {
    (void)GBuffClearTraceMarks(cutsim->grid);  // a grid is never null here
    cutsim->grid->stamp = static_cast<uint32_t>(cutsim->stamp);
  }
  return 0;
}

int32_t CutSimGridIsNewer(const CUTSIM_t* cutsim) {
  if (cutsim == nullptr || cutsim->grid == nullptr) return 0;
  return static_cast<int32_t>(cutsim->grid->stamp) > cutsim->stamp ? 1 : 0;
}

void CutSimClearGridMarks(CUTSIM_t* cutsim) {
  if (cutsim == nullptr || cutsim->engine != CUTSIM_ENGINE_GRID || cutsim->grid == nullptr) return;
  (void)GBuffClearTraceMarks(cutsim->grid);  // fails only for a null grid
}

int32_t CutSimSubtypeFromMops(const RING_t* mops, CUTSIM_t* cutsim) {
  if (cutsim == nullptr) ERR_RETURN(ERR_NULL_OBJECT);
  cutsim->subType = 0;
  if (mops == nullptr || mops->first == nullptr) return 0;
  const RINGNODE_t* node = mops->first;
  do {
    const MOP_t* op = *static_cast<MOP_t* const*>(node->data);
    if (op != nullptr && op->type == 101) {
      cutsim->subType = 1;
      break;
    }
    if (op != nullptr && op->type >= 102 && op->type <= 122) {
      cutsim->subType = 2;
      break;
    }
    node = BsListNext(node);
  } while (node != mops->first);
  return 0;
}

void CutSimSubtypeFromMachine(int32_t code, CUTSIM_t* cutsim) {
  if (cutsim == nullptr) return;
  if (code >= 301 && code <= 303) cutsim->subType = code - 301;
}

int32_t CutSimGetBounds(const CUTSIM_t* cutsim, BOX_t* box) {
  if (cutsim == nullptr || box == nullptr) ERR_RETURN(ERR_NULL_OBJECT);
  if (cutsim->engine == CUTSIM_ENGINE_GRID && cutsim->grid != nullptr) {
    const GBUFFRANGE_t extents = GBuffExtents(cutsim->grid);
    GBuffRangesToBox(&extents, box);
  }
  return 0;
}

void CutSimTranslate(void* /*context*/, STOCK_t* stock, const POINT3_t* vector) {
  if (stock == nullptr || stock->cutSim == nullptr || vector == nullptr) return;
  if (stock->cutSim->engine == CUTSIM_ENGINE_GRID && stock->cutSim->grid != nullptr) {
    GBuffTranslate(stock->cutSim->grid, vector);
  }
}

int32_t CutSimSection(const POINT3_t* /*planePoint*/, const POINT3_t* /*planeNormal*/, CUTSIM_t* cutsim,
                      TRACELISTNODE_t** loops) {
  if (cutsim == nullptr || loops == nullptr) ERR_RETURN(ERR_NULL_OBJECT);
  *loops = nullptr;
  return 0;
}

double CutSimExportTolerance(int32_t metric, double value) {
  if (metric != 0) return value <= 0.1 ? 0.06 : 0.01;
  return value <= 0.01 ? 0.006 : 0.001;
}

int32_t CutSimExportSTL(double /*value*/, STOCK_t* stock, const char16_t* fileName) {
  if (stock == nullptr || stock->cutSim == nullptr) ERR_RETURN(ERR_NULL_OBJECT);
  GBUFF_t* grid = stock->cutSim->grid;
  if (stock->cutSim->engine != CUTSIM_ENGINE_GRID || grid == nullptr || grid->z == nullptr) return 0;
  if (fileName == nullptr) ERR_RETURN(ERR_BAD_ARGUMENT);
  // Binary mode: the writer ends its lines with CR LF itself.
  FILE* opened = UStrFOpen(fileName, u"wb");
  if (opened == nullptr) ERR_RETURN(ERR_FILE_OPEN);
  std::unique_ptr<FILE, int (*)(FILE*)> file(opened, std::fclose);
  (void)GBuffTriWriteStl(opened, grid, 0, grid->nx - 1, 0, grid->ny - 1);  // returns its line count
  const bool failed = std::ferror(opened) != 0;
  if (std::fclose(file.release()) != 0 || failed) ERR_RETURN(ERR_BINARY_WRITE);
  return 0;
}

int32_t CutSimWrite(const CUTSIM_t* cutsim, FILE* stream) {
  if (cutsim == nullptr || !ArchiveStreamUsable(stream)) ERR_RETURN(ERR_BAD_ARGUMENT);
  if (cutsim->engine == CUTSIM_ENGINE_GRID && cutsim->grid == nullptr) ERR_RETURN(ERR_BAD_ARGUMENT);
  ERR_PASS(ArchiveWriteInt16(static_cast<int16_t>(cutsim->engine), stream));
  ERR_PASS(ArchiveWriteInt16(static_cast<int16_t>(cutsim->subType), stream));
  ERR_PASS(ArchiveWriteInt32s({cutsim->sessionSubType, cutsim->stamp}, stream));
  if (cutsim->engine == CUTSIM_ENGINE_GRID) ERR_PASS(StockArchiveWriteGrid32(stream, cutsim->grid));
  return 0;
}

int32_t CutSimRead(FILE* stream, CUTSIM_t** cutsim) {
  if (!ArchiveStreamUsable(stream) || cutsim == nullptr) ERR_RETURN(ERR_BAD_ARGUMENT);
  int16_t engine = 0, subType = 0;
  int32_t session = 0, stamp = 0;
  ERR_PASS(ArchiveReadInt16(&engine, stream));
  ERR_PASS(ArchiveReadInt16(&subType, stream));
  ERR_PASS(ArchiveReadInt32s({&session, &stamp}, stream));
  CUTSIM_t* made = nullptr;
  ERR_PASS(NewRecord(engine, subType, &made));
  CutSimPtr record(made);
  record->sessionSubType = session;
  record->stamp = stamp;
  if (engine == CUTSIM_ENGINE_GRID) ERR_PASS(StockArchiveReadGrid32(stream, &record->grid));
  *cutsim = record.release();
  return 0;
}

int32_t CutSimSaveSnapshot(STOCK_t* stock, const char16_t* fileName, CUTSIMSNAPSHOT_t* snapshot) {
  if (stock == nullptr || snapshot == nullptr) return 0;
  if (snapshot->fileName[0] == u'\0') {
    if (NameIsEmpty(fileName)) ERR_RETURN(ERR_BAD_ARGUMENT);
    NameSnapshot(snapshot, fileName);
  }
  CUTSIM_t* cutsim = stock->cutSim;
  const bool writesGrid = cutsim != nullptr && cutsim->engine == CUTSIM_ENGINE_GRID && cutsim->grid != nullptr;
  // The grid's file is replaced whole by the writer, so a failed save keeps
  // the state saved before; any other engine's old file is stale from here.
  if (!writesGrid && StockSnapshotFileExists(snapshot) != 0) (void)StockDeleteFile(1, snapshot->fileName);
  snapshot->stock = stock;
  if (cutsim == nullptr) return 0;
  if (writesGrid) ERR_PASS(StockWriteHeightMap(stock, snapshot->fileName));
  const int32_t stamp = UidGetNext();
  snapshot->stamp = stamp;
  cutsim->stamp = stamp;
  stock->currentSnapshot = snapshot;
  return 0;
}

int32_t CutSimRestoreSnapshot(CUTSIMSNAPSHOT_t* snapshot, STOCK_t* stock) {
  if (stock == nullptr || stock->cutSim == nullptr) ERR_RETURN(ERR_NULL_OBJECT);
  CUTSIM_t* cutsim = stock->cutSim;
  if (snapshot != nullptr && snapshot == stock->currentSnapshot && snapshot->stamp == cutsim->stamp) return 0;
  if (StockSnapshotFileExists(snapshot) == 0) ERR_RETURN(ERR_FAILED);
  if (cutsim->engine == CUTSIM_ENGINE_GRID && cutsim->grid != nullptr) {
    ERR_PASS(StockReadHeightMap(stock, snapshot->fileName));
  }
  const int32_t stamp = UidGetNext();
  snapshot->stamp = stamp;
  cutsim->stamp = stamp;
  stock->currentSnapshot = snapshot;
  return 0;
}
