// Test helpers that walk a written toolpath: every position record with the
// motion code in force at it, and points sampled along its moves (straight
// moves and arcs) for comparing them with a reference surface.
#pragma once

#include <cstdint>
#include <vector>

#include "cls.h"

struct WalkedPoint {
  POINT3_t point;
  int32_t code;  // the COLOR code in force (-1 before the first marker)
};

// Every GOTO and GOTO-with-axis record in order.
std::vector<WalkedPoint> WalkPositions(const CLS_t* toolpath);
// Points along every move from one position to the next at most step apart
// (both ends included), arcs (CIRCLE records between two positions) through
// ClsArcToPoints at a chord tolerance of step / 10.
std::vector<WalkedPoint> WalkSamples(const CLS_t* toolpath, double step);
// The positions with a cutting motion code (a kind of ClsIsCuttingKind 1),
// consecutive repeats within 1e-9 dropped.
std::vector<POINT3_t> CutPositions(const CLS_t* toolpath);
