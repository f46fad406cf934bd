// RML-1 output: an operation's toolpath written straight in the command
// language of desktop modelling machines. Coordinates are integer machine
// steps (a coordinate times the caller's steps per toolpath unit, truncated
// toward zero and held in the int range), "Z" moves take three steps, "V"
// and "F" the feed in millimetres per second, "!RC" a spindle step from 0 to
// 15 and "!ZE" lines the optional rotary axis.
//
// Lines end in a line feed (a stream opened in text mode writes CR LF),
// every character is one byte and numbers use "." whatever the locale. The
// writers return 0, or -16 (reported) when the stream refused a write; the
// stream's buffer is handed to the file at the end so that a full disk shows
// in the result. The lines written before a failure stay.
#pragma once

#include <cstdint>
#include <cstdio>

#include "cls.h"
#include "feedparams.h"
#include "machine.h"

struct MOP_t;
struct SETUP_t;
struct TOOL_t;

// The RML-1 lines of one operation: the spindle step when the speed changed
// from *lastSpindleSpeed, "J" with the tool's number when toolChange is set
// and a tool is given, then the records in order (feeds at FEDRAT records
// and motion markers when they changed from *lastFeed, GOTO moves, drilling
// cycles hole by hole, table rotations, and with a machine the 4-axis
// positions of GOTO records with a tool axis). A rotary set-up operation
// (type 101) writes its set-up lines only. metric: feeds in millimetres, else
// inches; feeds (may be null: no spindle step and no marker feeds) the
// operation's feed block; lastFeed and lastSpindleSpeed carry what was
// written across the operations of a file (null: from -1 for this call).
// Nothing is written for a null operation, toolpath or file. previous is not
// read.
[[nodiscard]] int32_t ClsWriteRml(int32_t toolChange, const MOP_t* operation, const MOP_t* previous, const TOOL_t* tool,
                                  const CLS_t* toolpath, int32_t metric, double scale, const FEEDPARAMS_t* feeds,
                                  double* lastFeed, double* lastSpindleSpeed, const MACHINE_t* machine, FILE* file);
// The rotary set-up of a set-up of type 1: "!ZM0;", with moveToToolChange
// the machine's tool-change point unless it is the origin, and the set-up's
// angle on the A axis when the machine's first rotary axis is X, else on B.
// Nothing for a null set-up or file or another set-up type; -2 for a null
// machine.
[[nodiscard]] int32_t ClsWriteRmlSetupHead(const MACHINE_t* machine, const SETUP_t* setup, double scale,
                                           int32_t moveToToolChange, FILE* file);
// The lines of a rotary set-up operation (type 101): "!ZM0;" and its first
// position, then each table rotation with the other axis set to 0. Nothing
// for another operation, a null toolpath or file. unused is not read.
[[nodiscard]] int32_t ClsWriteRmlRotarySetup(const MOP_t* operation, const void* unused, const CLS_t* toolpath,
                                             double scale, FILE* file);
