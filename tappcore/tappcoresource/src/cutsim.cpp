/*
 * Puts one interface in front of three cutting simulation engines: most calls look at the record's
 * engine number and pass the work to a grid, a solid kernel session or a ModuleWorks object. The
 * record normally belongs to a stock, which supplies unit, quality and resolution. Engine 1 state
 * read from an archive stays as bytes until BuildPendingSession restores it at first use.
 * CutSimSetTool and CutSimCutMove take operation and positions from the stepper, which must be set
 * in the record first. Stamps drawn from UidGetNext tell whether the state still matches a
 * snapshot.
 */
#include "cutsim.h"

#include <cmath>
#include <cstdio>
#include <memory>
#include <new>
#include <string>

#include "alloc.h"
#include "archive.h"
#include "error.h"
#include "gbuff.h"
#include "gbufftri.h"
#include "gridsim.h"
#include "modworkssimobject.h"
#include "mop.h"
#include "mwinterface.h"
#include "sim.h"
#include "simstream.h"
#include "simtool.h"
#include "stock.h"
#include "stockarchive.h"
#include "uid.h"
#include "ustr.h"
#include "winnls.h"

namespace {

constexpr FRAME_t kIdentityFrame{{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {0, 0, 1}};
// The solid kernel refused a thread or a call.
constexpr int32_t kKernelFailedCode = -300;
// A move not longer than this cuts nothing.
constexpr double kShortestMove = 1e-14;

// The zeroed memory leaves the engine pointers null, so CutSimFree can take the record at whatever
// stage its creation stops. The frame is set apart, because an all-zero frame would have no axes.
int32_t NewRecord(int32_t engine, int32_t subType, CUTSIM_t** out) {
  auto* made = static_cast<CUTSIM_t*>(AllocZeroed(1, sizeof(CUTSIM_t)));
  if (made == nullptr) ERR_RETURN(ERR_OUT_OF_MEMORY);
  made->engine = engine;
  made->subType = subType;
  made->frame = kIdentityFrame;
  *out = made;
  return 0;
}

// The display data is reached through the grid, so it has to go before the grid itself.
void FreeGrid(GBUFF_t** grid) {
  if (*grid == nullptr) return;
  (void)GBuffTriFreeDisplayData(*grid);
  (void)GBuffFree(grid);
}

// Drops the stock's record; an offset grid shared with it goes with it.
void DetachRecord(STOCK_t* stock) {
  if (stock->cutSim == nullptr) return;
  // With ownsOffsetGrid 0 the stock merely borrows the record's grid. The pointer is cleared
  // before CutSimFree frees that grid, or it would point at freed memory; a grid the stock owns,
  // or another one, stays.
  if (stock->ownsOffsetGrid == 0 && stock->offsetGrid == stock->cutSim->grid) stock->offsetGrid = nullptr;
  (void)CutSimFree(&stock->cutSim);
}

bool NameIsEmpty(const char16_t* name) { return name == nullptr || name[0] == u'\0'; }

// The snapshot's file name copied from name (cut to the field).
void NameSnapshot(CUTSIMSNAPSHOT_t* snapshot, const char16_t* name) {
  // Stops one place short of the field to leave room for the terminator: a field of 4 would take
  // ABC from ABCDE.
  int32_t i = 0;
  for (; i < STOCK_SNAPSHOT_NAME_SIZE - 1 && name[i] != u'\0'; ++i) snapshot->fileName[i] = name[i];
  snapshot->fileName[i] = u'\0';
}

// The engine-2 object lives in memory of the program's allocator, so that an
// exhausted allocator fails its creation like any other record's.
int32_t NewModWorks(mwVerifier* verifier, int32_t mode, int32_t quality, GEOM_t* partGeom, STOCK_t* stock,
                    CModWorksSimObject** out) {
  void* memory = AllocZeroed(1, sizeof(CModWorksSimObject));
  if (memory == nullptr) ERR_RETURN(ERR_OUT_OF_MEMORY);
  // Placement new runs the constructor in memory that did not come from operator new, so delete
  // must not be used on the object. Destructor and AllocFree are called one after the other
  // instead, here and in FreeModWorks.
  auto* made = new (memory) CModWorksSimObject(verifier, mode, partGeom, stock, stock->metric, quality);
  // A constructor has no return value, so its outcome is asked for afterwards and a half-made
  // object is taken down here.
  const int32_t status = made->CreationStatus();
  if (status != 0) {
    made->~CModWorksSimObject();
    AllocFree(memory);
    ERR_RETURN(status);
  }
  *out = made;
  return 0;
}

// Accepts a null object, so CutSimFree can call it for a record of any engine.
void FreeModWorks(CModWorksSimObject** object) {
  if (*object == nullptr) return;
  (*object)->~CModWorksSimObject();
  AllocFree(*object);
  *object = nullptr;
}

// The solid kernel's calls reach a record's state through a stock; a record
// met without its stock is carried by this one.
STOCK_t StockCarrying(CUTSIM_t* cutsim) {
  // The carrier merely borrows the record and is meant for the length of one call: the record must
  // not be freed through it, and its other fields are zero.
  STOCK_t carrier{};
  carrier.cutSim = cutsim;
  return carrier;
}

// Engine 1 read back: builds the set-up for the stock, then restores the
// environment kept from the archive into it. 0 and nothing without kept
// bytes; codes of the set-up and of the restore (the bytes kept then).
int32_t BuildPendingSession(STOCK_t* stock) {
  CUTSIM_t* cutsim = stock->cutSim;
  // The environment is null once it has been restored, so repeated calls cost one test. Functions
  // that need the session can therefore call this first without asking whether it was done before.
  if (cutsim == nullptr || cutsim->engine != CUTSIM_ENGINE_MACHINEWORKS || cutsim->environment == nullptr) return 0;
  // A session left by an earlier try, whose restore failed, is used again instead of being set up
  // twice.
  if (cutsim->machineWorks == nullptr) {
    const uint8_t manual = stock->manualResolution != 0 ? 1 : 0;
    // Subtype 2 is set up as a lathe, 0 and 1 as a mill. Any other value returns 0 with the bytes
    // still kept, and callers then find machineWorks null.
    if (cutsim->subType == 2) {
      ERR_PASS(MwInterfaceCreateLathe(&cutsim->frame, stock->metric, manual, stock->quality, stock->resolution,
                                      nullptr, stock, cutsim));
    } else if (cutsim->subType == 0 || cutsim->subType == 1) {
      ERR_PASS(MwInterfaceCreateMill(&cutsim->frame, stock->metric, manual, stock->quality, stock->resolution, 0.01,
                                     nullptr, stock, cutsim));
    } else {
      return 0;
    }
  }
  // The reader takes a FILE, so the bytes in memory are opened as one.
  FILE* bytes = fmemopen(cutsim->environment, static_cast<size_t>(cutsim->environmentSize), "rb");
  if (bytes == nullptr) ERR_RETURN(ERR_OUT_OF_MEMORY);
  const int32_t restored = MwInterfaceEnvironmentRead(MwInterfaceGetSession(cutsim->machineWorks), bytes);
  (void)std::fclose(bytes);
  if (restored != 0) ERR_RETURN(restored);
  // Freed after the restore has succeeded, so that a later call can try again with the same bytes.
  AllocFree(cutsim->environment);
  cutsim->environment = nullptr;
  cutsim->environmentSize = 0;
  return 0;
}

// The snapshot's state goes to a file beside its name first and takes the
// name only when whole, so a failed save keeps the snapshot saved before.
template <class Writer>
int32_t WriteBeside(const char16_t* fileName, const Writer& write) {
  // The name part.sim is written as part.sim.~new and then renamed.
  const std::u16string temporary = std::u16string(fileName) + u".~new";
  const int32_t written = write(temporary.c_str());
  const std::string from = WinPathToNative(temporary.c_str()), to = WinPathToNative(fileName);
  if (written != 0) {
    (void)std::remove(from.c_str());
    ERR_RETURN(written);
  }
  // On POSIX, rename replaces an existing target in one step. Both names lie in the same
  // directory, so no copy between file systems is needed.
  if (std::rename(from.c_str(), to.c_str()) != 0) {
    (void)std::remove(from.c_str());
    ERR_RETURN(ERR_BINARY_WRITE);
  }
  return 0;
}

}  // namespace

// Clears pointers and frees nothing, so it is meant for a record that holds no objects yet; those
// of a used record would be lost. Engine, subtype, frame, environment and stamp stay as they are.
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

// Builds the new record apart from the stock, and the old simulation stays in place until the
// engine has been set up. A failure up to that point frees the new record through CutSimPtr and
// leaves stock->cutSim alone.
int32_t CutSimCreate(const FRAME_t* frame, int32_t engine, int32_t subType, mwVerifier* verifier,
                     int32_t manualResolution, int32_t quality, double resolution, double millValue,
                     const char16_t* snapshotFile, GEOM_t* partGeom, STOCK_t* stock) {
  if (stock == nullptr) ERR_RETURN(ERR_NULL_OBJECT);
  CUTSIM_t* made = nullptr;
  ERR_PASS(NewRecord(engine, subType, &made));
  CutSimPtr record(made);
  if (frame != nullptr) record->frame = *frame;
  const uint8_t manual = manualResolution != 0 ? 1 : 0;
  // A combination of engine and subtype that no branch names gets a record without engine state,
  // which the other functions mostly pass over with 0.
  if (engine == CUTSIM_ENGINE_GRID) {
    ERR_PASS(StockBuildSimModel(frame, stock->metric, manual, quality, resolution, partGeom, stock, &record->grid));
  } else if (engine == CUTSIM_ENGINE_MACHINEWORKS && (subType == 0 || subType == 1)) {
    ERR_PASS(MwInterfaceCreateMill(frame, stock->metric, manual, quality, resolution, millValue, partGeom, stock,
                                   record.get()));
  } else if (engine == CUTSIM_ENGINE_MACHINEWORKS && subType == 2) {
    ERR_PASS(MwInterfaceCreateLathe(frame, stock->metric, manual, quality, resolution, partGeom, stock,
                                    record.get()));
  } else if (engine == CUTSIM_ENGINE_MODULEWORKS) {
    ERR_PASS(NewModWorks(verifier, subType, quality, partGeom, stock, &record->moduleWorks));
  }
  record->stamp = UidGetNext();
  // Must come before the new record is stored, because it frees whatever stock->cutSim points at.
  DetachRecord(stock);
  stock->cutSim = record.release();
  if (stock->type == STOCK_PART_OFFSET && (engine == CUTSIM_ENGINE_GRID || engine == CUTSIM_ENGINE_MACHINEWORKS)) {
    GBUFF_t* grid = stock->cutSim->grid;
    if (grid != nullptr) {
      // The stock's own earlier grid is freed before its pointer is overwritten, unless it is the
      // very grid about to be stored.
      if (stock->ownsOffsetGrid != 0 && stock->offsetGrid != grid) {
        (void)GBuffTriFreeDisplayData(stock->offsetGrid);
        (void)GBuffFree(&stock->offsetGrid);
      }
      stock->offsetGrid = grid;
      // Engine 1 hands its sampled grid to the stock; engine 0 keeps it and shares it.
      stock->ownsOffsetGrid = engine == CUTSIM_ENGINE_MACHINEWORKS ? 1 : 0;
      // The stock owns the grid from here on. If the record kept the pointer, CutSimFree would
      // free the grid a second time.
      if (engine == CUTSIM_ENGINE_MACHINEWORKS) stock->cutSim->grid = nullptr;
    }
  }
  if (!NameIsEmpty(snapshotFile)) {
    // A failed save returns its code with the new record already in the stock, so an error from
    // this function does not prove that the old simulation is still there.
    ERR_PASS(CutSimSaveSnapshot(stock, snapshotFile, stock->snapshot));
    stock->currentSnapshot = stock->snapshot;
  }
  return 0;
}

// Frees the state of all engines without looking at the engine number, then clears the caller's
// pointer. A stock that shares the grid must drop its pointer first, as DetachRecord does.
int32_t CutSimFree(CUTSIM_t** cutsim) {
  if (cutsim == nullptr || *cutsim == nullptr) return 0;
  CUTSIM_t* record = *cutsim;
  FreeGrid(&record->grid);
  // The solid engine's state goes before its tool caches, whose primitives it used.
  (void)MwInterfaceDestroy(&record->machineWorks);
  (void)MwInterfaceFreeToolCache(&record->toolCache);
  (void)MwInterfaceFreeToolCache(&record->retiredToolCache);
  FreeModWorks(&record->moduleWorks);
  AllocFree(record->environment);
  AllocFree(record);
  *cutsim = nullptr;
  return 0;
}

// A new stamp makes the record differ from its snapshot, so the next CutSimRestoreSnapshot reads
// the file again. The grid gets the same stamp, and CutSimGridIsNewer therefore gives 0 right
// afterwards.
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
  // The cast makes both sides signed. A grid stamp of 12 against a record stamp of 10 gives 1;
  // equal stamps give 0.
  return static_cast<int32_t>(cutsim->grid->stamp) > cutsim->stamp ? 1 : 0;
}

// Leaves the stamps alone, so unlike after CutSimTouch a snapshot still counts as current.
void CutSimClearGridMarks(CUTSIM_t* cutsim) {
  if (cutsim == nullptr || cutsim->engine != CUTSIM_ENGINE_GRID || cutsim->grid == nullptr) return;
  (void)GBuffClearTraceMarks(cutsim->grid);  // fails only for a null grid
}

// The first operation that decides wins, in ring order: types 200, 105, 101 give subtype 2,
// because 200 is passed over and 105 ends the search. Without a deciding operation the subtype is
// 0.
int32_t CutSimSubtypeFromMops(const RING_t* mops, CUTSIM_t* cutsim) {
  if (cutsim == nullptr) ERR_RETURN(ERR_NULL_OBJECT);
  cutsim->subType = 0;
  if (mops == nullptr || mops->first == nullptr) return 0;
  const RINGNODE_t* node = mops->first;
  do {
    // The data of a node is the address of a MOP_t pointer, not of the operation itself, hence the
    // double step.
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
  // 301, 302 and 303 become 0, 1 and 2; for any other code the subtype stays as it was.
  if (code >= 301 && code <= 303) cutsim->subType = code - 301;
}

// Goes by the pointers instead of the engine number, so a record fresh from an archive, which has
// neither session nor object, returns 0 unchanged.
int32_t CutSimRebuild(int32_t mode, CUTSIM_t* cutsim) {
  if (cutsim == nullptr) ERR_RETURN(ERR_NULL_OBJECT);
  if (cutsim->machineWorks != nullptr) {
    STOCK_t carrier = StockCarrying(cutsim);
    ERR_PASS(MwInterfaceRebuildSession(mode, &carrier));
  }
  if (cutsim->moduleWorks != nullptr) ERR_PASS(cutsim->moduleWorks->SetMode(mode));
  return 0;
}

// Writes the box when the engine has its state. Otherwise the result is still 0 and the box keeps
// what the caller put in, so it should be initialised before the call. Kept archive bytes are not
// restored here, since there is no stock at hand.
int32_t CutSimGetBounds(const CUTSIM_t* cutsim, BOX_t* box) {
  if (cutsim == nullptr || box == nullptr) ERR_RETURN(ERR_NULL_OBJECT);
  if (cutsim->engine == CUTSIM_ENGINE_GRID && cutsim->grid != nullptr) {
    const GBUFFRANGE_t extents = GBuffExtents(cutsim->grid);
    GBuffRangesToBox(&extents, box);
  } else if (cutsim->engine == CUTSIM_ENGINE_MACHINEWORKS && cutsim->machineWorks != nullptr) {
    ERR_PASS(MwInterfaceGetBounds(cutsim, box));
  } else if (cutsim->engine == CUTSIM_ENGINE_MODULEWORKS && cutsim->moduleWorks != nullptr) {
    ERR_PASS(cutsim->moduleWorks->GetBounds(box));
  }
  return 0;
}

void CutSimTranslate(void* /*context*/, STOCK_t* stock, const POINT3_t* vector) {
  if (stock == nullptr || stock->cutSim == nullptr || vector == nullptr) return;
  CUTSIM_t* cutsim = stock->cutSim;
  if (cutsim->engine == CUTSIM_ENGINE_GRID && cutsim->grid != nullptr) {
    GBuffTranslate(cutsim->grid, vector);
  } else if (cutsim->engine == CUTSIM_ENGINE_MACHINEWORKS) {
    if (BuildPendingSession(stock) != 0 || cutsim->machineWorks == nullptr) return;  // reported inside
    const int32_t moved = MwInterfaceTranslate(stock, vector, cutsim);
    // The function has no result, so the code is reported here instead of being passed up.
    if (moved != 0) ErrorReport(moved, __FILE__, __LINE__);
  } else if (cutsim->engine == CUTSIM_ENGINE_MODULEWORKS && cutsim->moduleWorks != nullptr) {
    (void)cutsim->moduleWorks->Translate(stock);  // no result to pass on; reported inside
  }
}

// Cuts the move between the stepper's previous and current frame. A missing stepper, node or
// operation means there is nothing to cut and gives 0.
int32_t CutSimCutMove(CUTSIM_t* cutsim) {
  if (cutsim == nullptr) ERR_RETURN(ERR_NULL_OBJECT);
  SIMSTEPPER_t* stepper = cutsim->stepper;
  if (stepper == nullptr || stepper->currentNode == nullptr) return 0;
  const MOP_t* op = *static_cast<MOP_t* const*>(stepper->currentNode->data);
  if (op == nullptr) return 0;
  const POINT3_t step = MathSub(stepper->currentFrame.origin, stepper->previousFrame.origin);
  const double length = std::sqrt(MathDot(step, step));
  // Just the travel of the origin counts: from (0, 0, 5) to (0, 0, 2) the length is 3, while a
  // turn of the tool on the spot has length 0 and cuts nothing. The negated comparison also stops
  // a length that is not a number.
  if (!(length > kShortestMove)) return 0;
  if (cutsim->engine == CUTSIM_ENGINE_GRID) {
    (void)GridSimCutMove(stepper);  // its count of cut moves; it has no failure
  } else if (cutsim->engine == CUTSIM_ENGINE_MACHINEWORKS && cutsim->machineWorks != nullptr) {
    // CutSimSetTool tests the class in the same way. The two must agree, or a move would go to the
    // turning cutter with a mill loaded, or the other way round.
    ERR_PASS(MopGetTypeClass(op) == 5 ? MwInterfaceCutTurning(stepper) : MwInterfaceCutMill(stepper));
  } else if (cutsim->engine == CUTSIM_ENGINE_MODULEWORKS && cutsim->moduleWorks != nullptr) {
    ERR_PASS(cutsim->moduleWorks->CutMove(stepper));
  }
  return 0;
}

// Prepares the engine for the tool of the stepper's current operation. As in CutSimCutMove, a
// stepper without an operation gives 0 and changes nothing.
int32_t CutSimSetTool(int32_t toolValue, double toolTolerance, STOCK_t* stock, CUTSIM_t* cutsim) {
  if (cutsim == nullptr || stock == nullptr) ERR_RETURN(ERR_NULL_OBJECT);
  SIMSTEPPER_t* stepper = cutsim->stepper;
  if (stepper == nullptr || stepper->currentNode == nullptr) return 0;
  const MOP_t* op = *static_cast<MOP_t* const*>(stepper->currentNode->data);
  if (op == nullptr) return 0;
  // The grid engine loads no tool here. The result of the write is dropped, so a work file that
  // cannot be written does not stop the tool change.
  if (cutsim->engine == CUTSIM_ENGINE_GRID) {
    // The grid's state before the tool change, kept in the stock's work file.
    if (stock->path[0] != u'\0') (void)StockWriteHeightMap(stock, stock->path);
  } else if (cutsim->engine == CUTSIM_ENGINE_MACHINEWORKS) {
    // BuildPendingSession works on stock->cutSim, so it may run just when that is this record;
    // otherwise it would restore the session of another one.
    if (stock->cutSim == cutsim) ERR_PASS(BuildPendingSession(stock));
    if (cutsim->machineWorks == nullptr) return 0;
    if (MopGetTypeClass(op) == 5) {
      ERR_PASS(MwInterfaceSetTurningTool(nullptr, stepper));
    } else {
      ERR_PASS(MwInterfaceSetMillTool(toolValue, toolTolerance, stepper));
    }
  } else if (cutsim->engine == CUTSIM_ENGINE_MODULEWORKS && cutsim->moduleWorks != nullptr) {
    ERR_PASS(cutsim->moduleWorks->SetTool(stepper));
  }
  return 0;
}

// A null *loops together with 0 can mean that the engine makes no sections, not just that the
// plane missed the material.
int32_t CutSimSection(const POINT3_t* planePoint, const POINT3_t* planeNormal, CUTSIM_t* cutsim,
                      TRACELISTNODE_t** loops) {
  if (cutsim == nullptr || loops == nullptr) ERR_RETURN(ERR_NULL_OBJECT);
  *loops = nullptr;
  if (cutsim->engine == CUTSIM_ENGINE_MACHINEWORKS && cutsim->machineWorks != nullptr) {
    ERR_PASS(MwInterfaceSection(planePoint, planeNormal, cutsim, loops));
  }
  return 0;
}

int32_t CutSimAddFixtures(const FRAME_t* frame, const RING_t* fixtures, CUTSIM_t* cutsim) {
  // A missing session is an error here, where most of the other calls return 0. That also holds
  // for a record read from an archive whose session has not been built yet.
  if (cutsim == nullptr || cutsim->machineWorks == nullptr) ERR_RETURN(ERR_NULL_OBJECT);
  STOCK_t carrier = StockCarrying(cutsim);
  ERR_PASS(MwInterfaceSetFixtures(frame, fixtures, &carrier));
  return 0;
}

void CutSimSetControl(int32_t kind, CUTSIM_t* cutsim) {
  if (cutsim == nullptr || cutsim->engine != CUTSIM_ENGINE_MACHINEWORKS || cutsim->machineWorks == nullptr) return;
  MwInterfaceSetControl(kind, cutsim);
}

// Just engine 1 needs a thread to be registered; for the others this is a plain success.
int32_t CutSimThreadRegister(int32_t engine) {
  if (engine != CUTSIM_ENGINE_MACHINEWORKS) return 0;
  if (!MwInterfaceThreadRegister()) ERR_RETURN(kKernelFailedCode);
  return 0;
}

int32_t CutSimThreadUnregister(int32_t engine) {
  // Gives 1, not 0, when the engine has no registration to undo; a refusal by the kernel is
  // negative, so callers should test the sign.
  if (engine != CUTSIM_ENGINE_MACHINEWORKS) return 1;
  if (!MwInterfaceThreadUnregister()) ERR_RETURN(kKernelFailedCode);
  return 0;
}

double CutSimExportTolerance(int32_t metric, double value) {
  if (metric != 0) return value <= 0.1 ? 0.06 : 0.01;
  return value <= 0.01 ? 0.006 : 0.001;
}

// An engine without state returns 0 and writes no file, even for a null name, because the name is
// tested after the state. A result of 0 is thus no proof that a file exists.
int32_t CutSimExportSTL(double value, STOCK_t* stock, const char16_t* fileName) {
  if (stock == nullptr || stock->cutSim == nullptr) ERR_RETURN(ERR_NULL_OBJECT);
  CUTSIM_t* cutsim = stock->cutSim;
  if (cutsim->engine == CUTSIM_ENGINE_MACHINEWORKS) {
    // Restores a simulation read from an archive first; otherwise machineWorks would be null and
    // nothing would be exported.
    ERR_PASS(BuildPendingSession(stock));
    if (cutsim->machineWorks == nullptr) return 0;
    if (fileName == nullptr) ERR_RETURN(ERR_BAD_ARGUMENT);
    ERR_PASS(MwInterfaceExportSTL(CutSimExportTolerance(stock->metric, value), cutsim, fileName));
    return 0;
  }
  if (cutsim->engine == CUTSIM_ENGINE_MODULEWORKS) {
    if (cutsim->moduleWorks == nullptr) return 0;
    if (fileName == nullptr) ERR_RETURN(ERR_BAD_ARGUMENT);
    ERR_PASS(cutsim->moduleWorks->ExportSTL(CutSimExportTolerance(stock->metric, value), fileName));
    return 0;
  }
  GBUFF_t* grid = cutsim->grid;
  if (cutsim->engine != CUTSIM_ENGINE_GRID || grid == nullptr || grid->z == nullptr) return 0;
  if (fileName == nullptr) ERR_RETURN(ERR_BAD_ARGUMENT);
  // Binary mode: the writer ends its lines with CR LF itself.
  FILE* opened = UStrFOpen(fileName, u"wb");
  if (opened == nullptr) ERR_RETURN(ERR_FILE_OPEN);
  std::unique_ptr<FILE, int (*)(FILE*)> file(opened, std::fclose);
  (void)GBuffTriWriteStl(opened, grid, 0, grid->nx - 1, 0, grid->ny - 1);  // returns its line count
  // Must be read before the stream is closed, as it cannot be asked afterwards.
  const bool failed = std::ferror(opened) != 0;
  // fclose writes out what is still buffered and can fail itself, for example on a full disk, so
  // both results count. The release keeps the smart pointer from closing the stream twice.
  if (std::fclose(file.release()) != 0 || failed) ERR_RETURN(ERR_BINARY_WRITE);
  return 0;
}

// The order has to match CutSimRead: engine and subtype with 16 bits, session subtype and stamp
// with 32 bits, then the engine's data. The state of engine 2 is not written, so its record comes
// back without an object.
int32_t CutSimWrite(const CUTSIM_t* cutsim, FILE* stream) {
  if (cutsim == nullptr || !ArchiveStreamUsable(stream)) ERR_RETURN(ERR_BAD_ARGUMENT);
  // This and the next test come before the first byte, so a record that is refused leaves the
  // stream untouched.
  if (cutsim->engine == CUTSIM_ENGINE_GRID && cutsim->grid == nullptr) ERR_RETURN(ERR_BAD_ARGUMENT);
  // Kept bytes take precedence over a session. After a failed restore both exist, and then the
  // bytes hold the state that was read.
  const bool environmentKept = cutsim->environment != nullptr;
  if (cutsim->engine == CUTSIM_ENGINE_MACHINEWORKS && cutsim->machineWorks == nullptr && !environmentKept)
    ERR_RETURN(ERR_BAD_ARGUMENT);
  ERR_PASS(ArchiveWriteInt16(static_cast<int16_t>(cutsim->engine), stream));
  ERR_PASS(ArchiveWriteInt16(static_cast<int16_t>(cutsim->subType), stream));
  ERR_PASS(ArchiveWriteInt32s({cutsim->sessionSubType, cutsim->stamp}, stream));
  if (cutsim->engine == CUTSIM_ENGINE_GRID) ERR_PASS(StockArchiveWriteGrid32(stream, cutsim->grid));
  if (cutsim->engine == CUTSIM_ENGINE_MACHINEWORKS) {
    if (environmentKept) {
      // Not used since it was read: the bytes go out as they came in.
      const auto size = static_cast<size_t>(cutsim->environmentSize);
      if (ArchiveWrite(cutsim->environment, 1, size, stream) != size) ERR_RETURN(ERR_BINARY_WRITE);
    } else {
      ERR_PASS(MwInterfaceEnvironmentWrite(MwInterfaceGetSession(cutsim->machineWorks), stream));
    }
  }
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
  // Holds the record until the end, so an error on the way frees it and leaves *cutsim as it was.
  CutSimPtr record(made);
  record->sessionSubType = session;
  record->stamp = stamp;
  if (engine == CUTSIM_ENGINE_GRID) ERR_PASS(StockArchiveReadGrid32(stream, &record->grid));
  if (engine == CUTSIM_ENGINE_MACHINEWORKS) {
    // A session needs the settings of a stock, which is not given here, so the environment is kept
    // as bytes for BuildPendingSession.
    std::string payload;
    if (SimStreamReadFile(stream, SimPayloadKind::Environment, &payload) != SIM_OK) ERR_RETURN(ERR_BINARY_READ);
    // The frame is put round the payload again, because the bytes are later read by the
    // environment reader, or written back by CutSimWrite, as one complete stream.
    const std::string framed = SimStreamFrame(SimPayloadKind::Environment, payload);
    // Taken from the program's allocator, since BuildPendingSession and CutSimFree give it back
    // with AllocFree.
    record->environment = static_cast<char*>(AllocBytes(framed.size()));
    if (record->environment == nullptr) ERR_RETURN(ERR_OUT_OF_MEMORY);
    std::copy(framed.begin(), framed.end(), record->environment);
    record->environmentSize = static_cast<int64_t>(framed.size());
  }
  *cutsim = record.release();
  return 0;
}

int32_t CutSimSaveSnapshot(STOCK_t* stock, const char16_t* fileName, CUTSIMSNAPSHOT_t* snapshot) {
  if (stock == nullptr || snapshot == nullptr) return 0;
  // A name the snapshot already has wins, and fileName is then ignored; it serves for the first
  // save alone.
  const bool named = snapshot->fileName[0] != u'\0';
  if (!named && NameIsEmpty(fileName)) ERR_RETURN(ERR_BAD_ARGUMENT);
  CUTSIM_t* cutsim = stock->cutSim;
  // The name is taken only once the save succeeded: a failed one leaves the record as it was.
  CUTSIMSNAPSHOT_t trial = *snapshot;
  if (!named) NameSnapshot(&trial, fileName);
  const char16_t* name = trial.fileName;
  if (cutsim != nullptr) {
    if (cutsim->engine == CUTSIM_ENGINE_GRID && cutsim->grid != nullptr) {
      ERR_PASS(StockWriteHeightMap(stock, name));
    } else if (cutsim->engine == CUTSIM_ENGINE_MACHINEWORKS) {
      // Without this step a record fresh from an archive would have no session, and the snapshot
      // would be stamped with no file written.
      ERR_PASS(BuildPendingSession(stock));
      if (cutsim->machineWorks != nullptr) {
        ERR_PASS(WriteBeside(name, [&](const char16_t* temporary) { return MwInterfaceSaveSnapshot(temporary, stock); }));
      }
    } else if (cutsim->engine == CUTSIM_ENGINE_MODULEWORKS && cutsim->moduleWorks != nullptr) {
      ERR_PASS(WriteBeside(
          name, [&](const char16_t* temporary) { return cutsim->moduleWorks->SaveSnapshot(temporary); }));
    }
  }
  *snapshot = trial;
  snapshot->stock = stock;
  // Without a simulation the snapshot still takes its name and stock, but no stamp, and it does
  // not become the current one.
  if (cutsim == nullptr) return 0;
  // One stamp goes into both, which marks record and snapshot as equal until either is stamped
  // again.
  const int32_t stamp = UidGetNext();
  snapshot->stamp = stamp;
  cutsim->stamp = stamp;
  stock->currentSnapshot = snapshot;
  return 0;
}

int32_t CutSimRestoreSnapshot(CUTSIMSNAPSHOT_t* snapshot, STOCK_t* stock) {
  if (stock == nullptr || stock->cutSim == nullptr) ERR_RETURN(ERR_NULL_OBJECT);
  CUTSIM_t* cutsim = stock->cutSim;
  // Nothing to do when the state still is that of the snapshot. If a save gives both the stamp 41
  // and CutSimTouch then sets the record to 42, the test fails and the file is read.
  if (snapshot != nullptr && snapshot == stock->currentSnapshot && snapshot->stamp == cutsim->stamp) return 0;
  // Tested before any engine is touched, so a lost file leaves the simulation as it is.
  if (StockSnapshotFileExists(snapshot) == 0) ERR_RETURN(ERR_FAILED);
  if (cutsim->engine == CUTSIM_ENGINE_GRID && cutsim->grid != nullptr) {
    ERR_PASS(StockReadHeightMap(stock, snapshot->fileName));
  } else if (cutsim->engine == CUTSIM_ENGINE_MACHINEWORKS) {
    ERR_PASS(BuildPendingSession(stock));
    if (cutsim->machineWorks != nullptr) ERR_PASS(MwInterfaceRestoreSnapshot(snapshot->fileName, stock));
  } else if (cutsim->engine == CUTSIM_ENGINE_MODULEWORKS && cutsim->moduleWorks != nullptr) {
    ERR_PASS(cutsim->moduleWorks->RestoreSnapshot(snapshot->fileName));
  }
  // A new stamp is drawn because the state has changed: this snapshot matches again, while others
  // with older stamps do not.
  const int32_t stamp = UidGetNext();
  snapshot->stamp = stamp;
  cutsim->stamp = stamp;
  stock->currentSnapshot = snapshot;
  return 0;
}

int32_t CutSimRestoreOwnSnapshot(STOCK_t* stock) {
  if (stock == nullptr) ERR_RETURN(ERR_NULL_OBJECT);
  ERR_PASS(CutSimRestoreSnapshot(stock->snapshot, stock));
  return 0;
}

// Drops the link alone; the snapshot and its file remain. The next CutSimRestoreSnapshot then goes
// to the file even if the stamps are equal.
int32_t CutSimForgetSnapshot(STOCK_t* stock) {
  if (stock == nullptr || stock->cutSim == nullptr) ERR_RETURN(ERR_NULL_OBJECT);
  stock->currentSnapshot = nullptr;
  return 0;
}
