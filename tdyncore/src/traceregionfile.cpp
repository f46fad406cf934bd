#include "traceregionfile.h"

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>
#include <unordered_map>

#include "error.h"
#include "file.h"
#include "textconv.h"
#include "tolerance.h"
#include "ustr.h"

namespace {

constexpr int32_t kRegionLineChars = 1023;
constexpr int32_t kPointLineChars = 99;

// ---- Writing -------------------------------------------------------------

int32_t WriteLine(FILE* stream, const char16_t* text) {
  if (FileWPrintf(stream, u"%s\n", text) < 0) ERR_RETURN(ERR_TEXT_WRITE);
  return 0;
}

int32_t WriteVertexLine(FILE* stream, const TRACEVERTEX_t* vertex) {
  const bool arcInterior = (vertex->flags & TRACEVTX_ARC_INTERIOR) != 0;
  const char16_t* format = arcInterior ? u"%.6f,%.6f,%.6f, 1\n" : u"%.6f,%.6f,%.6f\n";
  if (FileWPrintf(stream, format, vertex->x, vertex->y, vertex->z) < 0) ERR_RETURN(ERR_TEXT_WRITE);
  return 0;
}

// Closes a file that was written; a failing close lost buffered lines, so a
// successful status becomes -16.
int32_t CloseWritten(FILE* file, int32_t status) {
  if (std::fclose(file) != 0 && status == 0) ERR_RETURN(ERR_TEXT_WRITE);
  return status;
}

int32_t WriteListRegions(FILE* file, const TRACELISTNODE_t* list) {
  ERR_PASS(WriteLine(file, u"VERSION 2.0"));
  if (list == nullptr) return 0;
  const TRACELISTNODE_t* node = list;
  do {
    if (RingCount(node->trace) > 0) ERR_PASS(TraceWriteRegion(file, node->trace));
    node = BsListNext(node);
  } while (node != list);
  return 0;
}

// ---- Reading lines and fields --------------------------------------------

enum class LineRead { kLine, kEnd };

// Reads the next line of at most maxChars characters into line, without its
// line end. A longer line is skipped whole: taken in pieces it would give
// vertices of cut numbers.
LineRead ReadLine(FILE* file, int32_t maxChars, std::u16string& line) {
  for (;;) {
    line.clear();
    int c = std::getc(file);
    if (c == EOF) return LineRead::kEnd;
    bool tooLong = false;
    for (; c != EOF && c != '\n'; c = std::getc(file)) {
      if (static_cast<int32_t>(line.size()) < maxChars) {
        line.push_back(static_cast<char16_t>(static_cast<unsigned char>(c)));
      } else {
        tooLong = true;
      }
    }
    if (!line.empty() && line.back() == u'\r') line.pop_back();
    if (!tooLong) return LineRead::kLine;
  }
}

// strtok-style: the next run of characters outside delimiters (leading ones
// skipped); the delimiter that ends the run is consumed. Empty when none.
std::u16string_view NextField(std::u16string_view& rest, std::u16string_view delimiters) {
  const size_t start = rest.find_first_not_of(delimiters);
  if (start == std::u16string_view::npos) {
    rest = {};
    return {};
  }
  const size_t end = rest.find_first_of(delimiters, start);
  const std::u16string_view field = rest.substr(start, end == std::u16string_view::npos ? end : end - start);
  rest = end == std::u16string_view::npos ? std::u16string_view{} : rest.substr(end + 1);
  return field;
}

// True when the field holds one number in the C locale between blanks.
bool ParseNumber(std::u16string_view field, double* value) {
  const std::string text = TextConvWideToBytes(field);
  const char* begin = text.c_str();
  char* end = nullptr;
  const double number = strtod_l(begin, &end, TextConvCLocale());
  if (end == begin) return false;
  // Up to the field's end, not the first zero byte: "1\0junk" is no number.
  for (const char* fieldEnd = begin + text.size(); end != fieldEnd; ++end) {
    if (*end != ' ' && *end != '\t') return false;
  }
  *value = number;
  return true;
}

// ---- Equal traces --------------------------------------------------------

bool SamePositions(const TRACE_t* a, const TRACE_t* b) {
  if (RingCount(a) != RingCount(b)) return false;
  if (RingCount(a) == 0) return true;
  const RINGNODE_t* nodeA = a->first;
  const RINGNODE_t* nodeB = b->first;
  do {
    const TRACEVERTEX_t* va = TraceNodeVertex(nodeA);
    const TRACEVERTEX_t* vb = TraceNodeVertex(nodeB);
    if (!(std::fabs(va->x - vb->x) <= EPS_ZERO && std::fabs(va->y - vb->y) <= EPS_ZERO &&
          std::fabs(va->z - vb->z) <= EPS_ZERO)) {
      return false;
    }
    nodeA = BsListNext(nodeA);
    nodeB = BsListNext(nodeB);
  } while (nodeA != a->first);
  return true;
}

// The traces of a list found by their vertex count and the cells of the
// coordinates of three of their vertices (first, middle, last), so that
// each region read is compared with the few traces that may equal it
// rather than with every trace read before. HasEqual answers as
// TraceListHasEqualTrace over the traces added.
class EqualTraceIndex {
 public:
  // Traces with a non-finite coordinate among the sampled ones equal nothing
  // and are left out.
  void Add(const TRACE_t* trace) {
    if (RingCount(trace) == 0) {
      holdsEmpty_ = true;
      return;
    }
    Key key;
    if (!SampleCells(trace, &key)) return;
    byHash_.emplace(Hash(key.cells, key.count), trace);
  }

  bool HasEqual(const TRACE_t* trace) const {
    if (RingCount(trace) == 0) return holdsEmpty_;
    Key key;
    if (!SampleCells(trace, &key)) return false;
    return AnyNeighbourHolds(key, 0, trace);
  }

 private:
  static constexpr int kSampled = 3;
  static constexpr int kCoordinates = 3 * kSampled;
  // Cells are wide against the tolerance: coordinates within it lie in one
  // cell or, near a cell's edge, in the neighbour that edge faces.
  static constexpr double kCell = 1e-6;
  static constexpr double kNearEdge = 1e-3;  // of a cell

  struct Key {
    int32_t count = 0;
    double cells[kCoordinates] = {};
    int8_t neighbour[kCoordinates] = {};  // -1, 0 or +1: the other cell worth a look
  };

  // False when a sampled coordinate is not finite.
  static bool SampleCells(const TRACE_t* trace, Key* key) {
    key->count = RingCount(trace);
    const int32_t indices[kSampled] = {0, key->count / 2, key->count - 1};
    for (int i = 0; i < kSampled; ++i) {
      const auto* vertex = static_cast<const TRACEVERTEX_t*>(RingGetAt(trace, indices[i]));
      const double coordinates[3] = {vertex->x, vertex->y, vertex->z};
      for (int axis = 0; axis < 3; ++axis) {
        const double value = coordinates[axis];
        if (!std::isfinite(value)) return false;
        const double scaled = value / kCell;
        const double cell = std::round(scaled) + 0.0;  // -0 and 0 are one cell
        const double offset = scaled - cell;
        int8_t& neighbour = key->neighbour[3 * i + axis];
        key->cells[3 * i + axis] = cell;
        neighbour = offset > 0.5 - kNearEdge ? 1 : offset < kNearEdge - 0.5 ? -1 : 0;
      }
    }
    return true;
  }

  static uint64_t Hash(const double* cells, int32_t count) {
    uint64_t hash = 1469598103934665603ull ^ static_cast<uint32_t>(count);
    for (int i = 0; i < kCoordinates; ++i) {
      uint64_t bits = 0;
      std::memcpy(&bits, &cells[i], sizeof bits);
      hash = (hash ^ bits) * 1099511628211ull;
      hash ^= hash >> 29;
    }
    return hash;
  }

  // Tries each coordinate's cell and, near its edge, the neighbour too.
  bool AnyNeighbourHolds(Key& key, int coordinate, const TRACE_t* trace) const {
    if (coordinate == kCoordinates) return Holds(Hash(key.cells, key.count), trace);
    if (AnyNeighbourHolds(key, coordinate + 1, trace)) return true;
    if (key.neighbour[coordinate] == 0) return false;
    const double cell = key.cells[coordinate];
    key.cells[coordinate] = cell + key.neighbour[coordinate];
    const bool found = AnyNeighbourHolds(key, coordinate + 1, trace);
    key.cells[coordinate] = cell;
    return found;
  }

  bool Holds(uint64_t hash, const TRACE_t* trace) const {
    const auto [first, last] = byHash_.equal_range(hash);
    for (auto entry = first; entry != last; ++entry) {
      if (SamePositions(trace, entry->second)) return true;
    }
    return false;
  }

  std::unordered_multimap<uint64_t, const TRACE_t*> byHash_;
  bool holdsEmpty_ = false;  // a trace without vertices, or a node without a trace
};

// ---- Reading regions -----------------------------------------------------

constexpr std::u16string_view kWordDelimiters = u" ,\t";
constexpr std::u16string_view kSecondWordDelimiters = u" \t";

struct RegionReader {
  TRACELISTNODE_t** list = nullptr;
  EqualTraceIndex listed;  // the traces of *list
  int32_t version = 0;
  std::u16string_view upperKeyword;
  std::u16string_view lowerKeyword;
  TRACE_t* current = nullptr;  // the open block's trace
  int32_t duplicates = 0;
};

bool IsWord(std::u16string_view word, std::u16string_view upper, std::u16string_view lower) {
  return word == upper || word == lower;
}

int32_t StartBlock(RegionReader& reader) {
  RingFree(&reader.current);
  ERR_PASS(RingCreate(sizeof(TRACEVERTEX_t), &reader.current));
  return 0;
}

int32_t EndBlock(RegionReader& reader) {
  // An END without a START closes nothing.
  if (reader.current == nullptr) return 0;
  if (reader.listed.HasEqual(reader.current)) {
    RingFree(&reader.current);
    ++reader.duplicates;
    return 0;
  }
  ERR_PASS(TraceListAppendTrace(reader.current, reader.list));
  reader.listed.Add(reader.current);
  reader.current = nullptr;
  return 0;
}

int32_t ReadBlockLine(RegionReader& reader, std::u16string_view rest) {
  const std::u16string_view word = NextField(rest, kSecondWordDelimiters);
  if (IsWord(word, u"START", u"start")) ERR_PASS(StartBlock(reader));
  if (IsWord(word, u"END", u"end")) ERR_PASS(EndBlock(reader));
  return 0;
}

// x is the first word, y runs to the next comma, z to the next comma or the
// line end, and the marker is the rest. Lines without three numbers are skipped.
int32_t ReadVertexLine(RegionReader& reader, std::u16string_view x, std::u16string_view rest) {
  const std::u16string_view y = NextField(rest, u",");
  const std::u16string_view z = NextField(rest, u",");
  TRACEVERTEX_t vertex{};
  if (!ParseNumber(x, &vertex.x) || !ParseNumber(y, &vertex.y) || !ParseNumber(z, &vertex.z)) return 0;
  const std::u16string marker(NextField(rest, u""));
  if (reader.version == 2 && !marker.empty() && UStrToInt(marker.c_str()) == 1) {
    vertex.flags = TRACEVTX_ARC_INTERIOR;
  }
  ERR_PASS(RingAppend(reader.current, &vertex));
  return 0;
}

// The first line names the version, or tells by its keyword which block
// keyword a version 1 file uses. false: a version other than 2.0.
bool ReadFirstLine(RegionReader& reader, std::u16string_view word, std::u16string_view rest, bool* lineDone) {
  *lineDone = false;
  if (IsWord(word, u"VERSION", u"version")) {
    *lineDone = true;
    if (NextField(rest, kSecondWordDelimiters) != u"2.0") return false;
    reader.version = 2;
  }
  const bool regionWords = reader.version == 2 || IsWord(word, u"REGION", u"region");
  reader.upperKeyword = regionWords ? u"REGION" : u"POLYLINE";
  reader.lowerKeyword = regionWords ? u"region" : u"polyline";
  return true;
}

int32_t ReadRegionLines(FILE* file, RegionReader& reader) {
  std::u16string line;
  for (bool first = true; ReadLine(file, kRegionLineChars, line) == LineRead::kLine; first = false) {
    std::u16string_view rest = line;
    const std::u16string_view word = NextField(rest, kWordDelimiters);
    if (first) {
      bool lineDone = false;
      if (!ReadFirstLine(reader, word, rest, &lineDone)) ERR_RETURN(ERR_BINARY_READ);
      if (lineDone) continue;
    }
    if (word.empty()) continue;
    if (IsWord(word, reader.upperKeyword, reader.lowerKeyword)) {
      ERR_PASS(ReadBlockLine(reader, rest));
    } else if (reader.current != nullptr) {
      ERR_PASS(ReadVertexLine(reader, word, rest));
    }
  }
  return 0;
}

// ---- Reading points ------------------------------------------------------

int32_t AppendPoint(const POINT3_t& point, TRACELISTNODE_t** list) {
  TRACE_t* trace = nullptr;
  ERR_PASS(TraceAppendPoint(&point, &trace));
  const int32_t status = TraceListAppendTrace(trace, list);
  if (status < 0) {
    RingFree(&trace);
    ERR_RETURN(status);
  }
  return 0;
}

int32_t ReadPointLines(FILE* file, TRACELISTNODE_t** list) {
  std::u16string line;
  while (ReadLine(file, kPointLineChars, line) == LineRead::kLine) {
    POINT3_t point{};
    const std::string text = TextConvWideToBytes(line);
    // Lines that are no point are skipped, not taken as the origin.
    if (UStrScanfA(text.c_str(), "%lf,%lf,%lf", &point.x, &point.y, &point.z) != 3) continue;
    ERR_PASS(AppendPoint(point, list));
  }
  return 0;
}

}  // namespace

int32_t TraceWriteRegion(FILE* stream, const TRACE_t* trace) {
  if (trace == nullptr) return 0;
  ERR_PASS(WriteLine(stream, u"REGION START"));
  if (trace->first != nullptr) {
    const RINGNODE_t* node = trace->first;
    do {
      ERR_PASS(WriteVertexLine(stream, TraceNodeVertex(node)));
      node = BsListNext(node);
    } while (node != trace->first);
  }
  ERR_PASS(WriteLine(stream, u"REGION END"));
  return 0;
}

int32_t TraceListWriteRegionFile(const char16_t* fileName, const TRACELISTNODE_t* list) {
  FILE* file = UStrFOpen(fileName, u"w");
  if (file == nullptr) ERR_RETURN(ERR_FILE_OPEN);
  ERR_PASS(CloseWritten(file, WriteListRegions(file, list)));
  return 0;
}

int32_t TraceAppendToRegionFile(const char16_t* fileName, const TRACE_t* trace) {
  if (trace == nullptr) return 0;
  FILE* file = UStrFOpen(fileName, u"a");
  if (file == nullptr) ERR_RETURN(ERR_FILE_OPEN);
  ERR_PASS(CloseWritten(file, TraceWriteRegion(file, trace)));
  return 0;
}

int32_t TraceListReadRegionFile(const char16_t* fileName, TRACELISTNODE_t** list, int32_t* duplicateCount) {
  if (list == nullptr) ERR_RETURN(ERR_BAD_ARGUMENT);
  FILE* file = UStrFOpen(fileName, u"r");
  if (file == nullptr) ERR_RETURN(ERR_FILE_OPEN);
  RegionReader reader;
  reader.list = list;
  if (*list != nullptr) {
    const TRACELISTNODE_t* node = *list;
    do {
      reader.listed.Add(node->trace);
      node = BsListNext(node);
    } while (node != *list);
  }
  const int32_t status = ReadRegionLines(file, reader);
  // A block still open at the end (or at a failure) is not in the result.
  RingFree(&reader.current);
  std::fclose(file);
  ERR_PASS(status);
  if (duplicateCount != nullptr) *duplicateCount = reader.duplicates;
  return 0;
}

int32_t TraceListReadPointFile(const char16_t* fileName, TRACELISTNODE_t** list) {
  if (list == nullptr) ERR_RETURN(ERR_BAD_ARGUMENT);
  FILE* file = fileName == nullptr ? nullptr : UStrFOpen(fileName, u"r");
  if (file == nullptr) ERR_RETURN(ERR_NULL_OBJECT);
  TRACELISTNODE_t* read = nullptr;
  const int32_t status = ReadPointLines(file, &read);
  std::fclose(file);
  if (status < 0) {
    TraceListFree(&read);
    ERR_RETURN(status);
  }
  *list = read;
  return 0;
}

int32_t TraceListHasEqualTrace(const TRACE_t* trace, const TRACELISTNODE_t* list) {
  if (trace == nullptr || list == nullptr) return 0;
  const TRACELISTNODE_t* node = list;
  do {
    if (SamePositions(trace, node->trace)) return 1;
    node = BsListNext(node);
  } while (node != list);
  return 0;
}
