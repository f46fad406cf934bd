/*
 * Reads the motion out of NC program text and out of a toolpath, as two lists of positions that
 * can be compared, and looks for the rs274 program on disk. SplitLines supplies the lines NcMoves
 * expects; NcMoves and DistinctPositions drop consecutive repeats by the same tolerance.
 */
#include "nc_program.h"

#include <cctype>
#include <cstdlib>
#include <filesystem>
#include <sstream>

#include "mathutil.h"
#include "toolpath_walk_fixture.h"

std::u16string Widen(const std::string& text) { return std::u16string(text.begin(), text.end()); }

std::vector<std::string> SplitLines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream stream(text);
  std::string line;
  while (std::getline(stream, line)) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    lines.push_back(line);
  }
  return lines;
}

std::vector<NcMove> NcMoves(const std::vector<std::string>& lines) {
  std::vector<NcMove> moves;
  // Position and motion code carry over from line to line: after X1 Y2, a line with just Z5 ends
  // at 1, 2, 5.
  POINT3_t at{0, 0, 0};
  int32_t g = -1;
  for (size_t i = 0; i < lines.size(); ++i) {
    const std::string& line = lines[i];
    if (line.empty() || line[0] == '(' || line[0] == '%') continue;
    std::istringstream words(line);
    std::string word;
    bool moved = false;
    while (words >> word) {
      if (word.size() < 2) continue;
      if (word[0] == 'G' && std::isdigit(static_cast<unsigned char>(word[1]))) {
        const int32_t code = std::atoi(word.c_str() + 1);
        // Codes above 3, such as G17, leave the motion code as it was.
        if (code <= 3) g = code;
      }
      double* axis = word[0] == 'X' ? &at.x : word[0] == 'Y' ? &at.y : word[0] == 'Z' ? &at.z : nullptr;
      if (axis == nullptr) continue;
      *axis = std::stod(word.substr(1));
      moved = true;
    }
    if (!moved) continue;
    // The first move is kept even when it ends at the origin, because there is no earlier move to
    // compare.
    if (!moves.empty() && MathDistance(moves.back().point, at) <= 1e-9) continue;
    moves.push_back({at, line, i, g});
  }
  return moves;
}

std::vector<POINT3_t> DistinctPositions(const CLS_t* toolpath) {
  std::vector<POINT3_t> points;
  for (const WalkedPoint& walked : WalkPositions(toolpath)) {
    if (!points.empty() && MathDistance(points.back(), walked.point) <= 1e-9) continue;
    points.push_back(walked.point);
  }
  return points;
}

std::string Rs274Path() {
  const char* path = std::getenv("PATH");
  std::stringstream folders(path != nullptr ? path : "");
  std::string folder;
  while (std::getline(folders, folder, ':')) {
    const std::filesystem::path candidate = std::filesystem::path(folder) / "rs274";
    // An empty PATH entry would turn into a path relative to the current folder.
    if (!folder.empty() && std::filesystem::exists(candidate)) return candidate.string();
  }
  for (const char* installed : {"/usr/bin/rs274", "/usr/local/bin/rs274"}) {
    if (std::filesystem::exists(installed)) return installed;
  }
  return {};
}
