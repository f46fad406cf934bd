// The cut-simulation record of a stock and the facade that forwards the
// simulation's operations to its engine: the own height grid
// (CUTSIM_ENGINE_GRID), the solid kernel (CUTSIM_ENGINE_MACHINEWORKS) or a
// verifier of the verifier kit (CUTSIM_ENGINE_MODULEWORKS). A record of
// another engine code is created, carried, stored and freed, and its
// operations do nothing and succeed; so does an engine whose state is missing.
//
// Ownership: the record owns its height grid (with the grid's display data),
// its solid-kernel state and tool-cache rings, its verifier object (not the
// verifier) and the environment bytes of a record read back; the stock owns
// the record (STOCK_t::cutSim).
#pragma once

#include <cstdint>
#include <cstdio>

#include "box.h"
#include "frame.h"
#include "mathutil.h"
#include "owned.h"
#include "ring.h"

struct GBUFF_t;
struct GEOM_t;
struct STOCK_t;
struct CUTSIMSNAPSHOT_t;
struct TRACELISTNODE_t;
struct MWSIM_t;
struct SIMSTEPPER_t;
class CModWorksSimObject;
class mwVerifier;

enum CutSimEngine : int32_t {
  CUTSIM_ENGINE_GRID = 0,
  CUTSIM_ENGINE_MACHINEWORKS = 1,
  CUTSIM_ENGINE_MODULEWORKS = 2,
};

struct CUTSIM_t {
  int32_t engine;          // CutSimEngine; other values are carried and do nothing
  int32_t subType;         // 0 milling along Z, 1 milling along the toolpath's axis, 2 turning
  int32_t sessionSubType;  // the sub-type the engine-1 session was built for; 0 otherwise
  int32_t stamp;           // UidGetNext each time the simulated state is set
  GBUFF_t* grid;           // engine 0: the simulated stock (owned)
  MWSIM_t* machineWorks;   // engine 1 state (owned)
  RING_t* toolCache;       // engine 1 tool caches (owned)
  RING_t* retiredToolCache;
  FRAME_t frame;                    // vectors handed to the facade are expressed in it
  SIMSTEPPER_t* stepper;            // attached stepper, not owned
  CModWorksSimObject* moduleWorks;  // engine 2 object (owned)
  // Engine 1 read back: the environment as it stood in the archive, owned
  // until the set-up for the stock is built on first use and takes it.
  char* environment;
  int64_t environmentSize;
};

// Clears the grid, the engine states, the caches and the stepper link
// without freeing anything. 0; -9 for null.
[[nodiscard]] int32_t CutSimInit(CUTSIM_t* cutsim);
// Builds the stock's record and attaches it (a record the stock held is
// freed first). Engine 0: the grid model of StockBuildSimModel, shared with
// a type-4 stock as its offset grid (not owned there). Engine 1, sub-type 0
// or 1: the milling set-up (millValue its facet tolerance), sub-type 2 the
// lathe set-up, other sub-types nothing; a type-4 stock takes the set-up's
// height grid. Engine 2: a verifier object on verifier (the caller's) with
// the sub-type as its mode. The frame (identity for null) becomes the
// simulation frame; a fresh stamp. With a non-empty snapshotFile the state
// is saved into the stock's own snapshot record and that record becomes the
// current one. 0; -9 null stock; -7; errors of the engine's set-up (the
// stock left as it was) and of the save (the record stays attached).
[[nodiscard]] int32_t CutSimCreate(const FRAME_t* frame, int32_t engine, int32_t subType, mwVerifier* verifier,
                                   int32_t manualResolution, int32_t quality, double resolution, double millValue,
                                   const char16_t* snapshotFile, GEOM_t* partGeom, STOCK_t* stock);
// Frees the grid with its display data, the solid-kernel state, the
// caches, the verifier object, the kept environment and the record;
// *cutsim becomes null. Null accepted. 0.
int32_t CutSimFree(CUTSIM_t** cutsim);
using CutSimPtr = Owned<CUTSIM_t, CutSimFree>;
// A new stamp for the record and, with a grid, the grid (its contour marks
// cleared). 0; -9 for null.
[[nodiscard]] int32_t CutSimTouch(CUTSIM_t* cutsim);
// 1 when the record has a height grid whose stamp is greater than the
// record's (signed comparison); 0 otherwise and for null.
[[nodiscard]] int32_t CutSimGridIsNewer(const CUTSIM_t* cutsim);
// Engine 0 with a grid: clears the grid's contour marks. Null accepted.
void CutSimClearGridMarks(CUTSIM_t* cutsim);
// Sub-type from a ring of MOP_t pointers: 0, or from the first operation of
// type 101 (1) or of a type in 102..122 (2). 0; -9 for a null record.
[[nodiscard]] int32_t CutSimSubtypeFromMops(const RING_t* mops, CUTSIM_t* cutsim);
// Sub-type from a machine code: 301 gives 0, 302 1, 303 2; other codes
// leave it. Null accepted.
void CutSimSubtypeFromMachine(int32_t code, CUTSIM_t* cutsim);
// Passes the five-axis mode flag to the solid kernel's session (when the
// record has one), then to the verifier object. 0; -9 null; the first
// failing code.
[[nodiscard]] int32_t CutSimRebuild(int32_t mode, CUTSIM_t* cutsim);
// The bounds of the simulated material; box untouched without engine state.
// 0; -9 for a null record or box; engine codes (engine 2: -1 without stock).
[[nodiscard]] int32_t CutSimGetBounds(const CUTSIM_t* cutsim, BOX_t* box);
// Moves the simulated material of the stock by vector (simulation frame).
// context is handed to the solid kernel, which ignores it. Engine 2 resets
// its stock to the stock's moved shape (its cuts are lost). Nothing without
// a record.
void CutSimTranslate(void* context, STOCK_t* stock, const POINT3_t* vector);
// Removes the material of the attached stepper's current move with the
// record's engine. 0 and nothing without stepper or operation, or for a
// move not longer than 1e-14 (or not a number); engine codes.
[[nodiscard]] int32_t CutSimCutMove(CUTSIM_t* cutsim);
// Makes the tool of the stepper's current operation the engine's tool
// (engine 0: the grid is written to the stock's temporary file first, its
// result unused). 0 and nothing without stepper or operation; -9 null
// record or stock; engine codes.
[[nodiscard]] int32_t CutSimSetTool(int32_t toolValue, double toolTolerance, STOCK_t* stock, CUTSIM_t* cutsim);
// Section loops of the simulated material (planePoint, planeNormal): only
// engine 1 has them; *loops is null first. 0; -9 null record or loops;
// engine codes.
[[nodiscard]] int32_t CutSimSection(const POINT3_t* planePoint, const POINT3_t* planeNormal, CUTSIM_t* cutsim,
                                    TRACELISTNODE_t** loops);
// The fixtures (RING_t of MWFIXTURE_t pointers) into the solid kernel's
// simulation. 0; -9 without solid-kernel state; the kernel's codes.
[[nodiscard]] int32_t CutSimAddFixtures(const FRAME_t* frame, const RING_t* fixtures, CUTSIM_t* cutsim);
// The display control of an engine-1 record with state; nothing otherwise.
void CutSimSetControl(int32_t kind, CUTSIM_t* cutsim);
// Registers the calling thread with the solid kernel for engine 1: 0, or
// -300 when refused; 0 for other engines.
[[nodiscard]] int32_t CutSimThreadRegister(int32_t engine);
// Unregisters it for engine 1: 0, or -300; 1 for other engines.
[[nodiscard]] int32_t CutSimThreadUnregister(int32_t engine);
// The tolerance of an STL export for the units flag and quality value.
double CutSimExportTolerance(int32_t metric, double value);
// Writes the simulated stock as STL: engine 0 every whole block of its grid
// as ASCII STL text (the tolerance unused); engine 1 the kernel's solid at
// the tolerance of CutSimExportTolerance; engine 2 the verifier's stock.
// 0; -9 a stock without record; -2 null name; -8 the file cannot be opened;
// -17 the text cannot be written; engine codes.
[[nodiscard]] int32_t CutSimExportSTL(double value, STOCK_t* stock, const char16_t* fileName);

// Archive record: int16 engine and int16 sub-type (one item), int32 session
// sub-type, int32 stamp, then engine 0's grid as the 32-bit height-grid
// record or engine 1's environment; nothing for other engines. 0; -2 null
// record or stream, or an engine-0 or engine-1 record without its state
// (nothing written: it could not be read back); -17; engine codes.
[[nodiscard]] int32_t CutSimWrite(const CUTSIM_t* cutsim, FILE* stream);
// A new record from the stream, its frame the identity and no stepper. An
// engine-1 record keeps its environment bytes; its set-up is built for the
// stock on first use (CutSimSetTool, CutSimTranslate, CutSimExportSTL,
// snapshots) and the environment restored into it. 0; -2 null argument;
// -7; -18; *cutsim set only on success, nothing left allocated otherwise.
[[nodiscard]] int32_t CutSimRead(FILE* stream, CUTSIM_t** cutsim);

// Saves the stock's simulated state into the snapshot's file (named from
// fileName when it has no name yet, else its own name whatever is given).
// The state is written beside it and renamed over the name only when whole,
// so a failed save keeps the snapshot saved before. Gives snapshot and record
// one new stamp and makes the snapshot the stock's current one. 0 and
// nothing for a null stock or snapshot; -2 no name at all; errors of the
// engine's writer (stamps and current snapshot unchanged).
[[nodiscard]] int32_t CutSimSaveSnapshot(STOCK_t* stock, const char16_t* fileName, CUTSIMSNAPSHOT_t* snapshot);
// Reloads the state saved in the snapshot: 0 at once when it is the current
// one with the record's stamp; -9 a stock without record; -1 a missing file;
// errors of the engine's reader; then one new stamp and the snapshot current.
[[nodiscard]] int32_t CutSimRestoreSnapshot(CUTSIMSNAPSHOT_t* snapshot, STOCK_t* stock);
// The same for the stock's own snapshot record. -9 null stock.
[[nodiscard]] int32_t CutSimRestoreOwnSnapshot(STOCK_t* stock);
// Forgets the stock's current snapshot, so that the next restore reloads. 0; -9 a stock without record.
[[nodiscard]] int32_t CutSimForgetSnapshot(STOCK_t* stock);
