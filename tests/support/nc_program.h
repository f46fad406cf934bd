// Test helpers for posted NC programs: the lines of a captured file, the
// moves they make, the positions of the toolpath they came from, and the
// LinuxCNC interpreter that reads them back.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "cls.h"

// One byte a character, as the definitions' texts are written.
std::u16string Widen(const std::string& text);
// The lines of a text, LF or CR LF, without their line ends.
std::vector<std::string> SplitLines(const std::string& text);

// A move of an NC program: the modal X, Y, Z end point, the line it is on and
// the motion G code (0 to 3) in force, -1 before the first one.
struct NcMove {
  POINT3_t point;
  std::string line;
  size_t index;  // of the line in the program
  int32_t g;
};
// The moves of the lines in order; comments, '%' lines, lines without a
// coordinate word and consecutive repeats within 1e-9 are no moves.
std::vector<NcMove> NcMoves(const std::vector<std::string>& lines);

// The toolpath's GOTO positions in order, consecutive repeats within 1e-9
// dropped.
std::vector<POINT3_t> DistinctPositions(const CLS_t* toolpath);

// rs274 on the search path or where the Debian package puts it; empty when
// it is not installed.
std::string Rs274Path();
