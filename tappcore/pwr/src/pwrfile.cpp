#include "pwrfile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <charconv>
#include <chrono>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "alloc.h"
#include "array.h"
#include "error.h"
#include "pwrfields.h"
#include "pwrupgrade.h"
#include "textconv.h"
#include "ustr.h"
#include "winnls.h"

namespace {

using Line = char16_t[PWR_TEXT_SIZE];

// Lines inside blocks are read in pieces of at most this many characters.
constexpr size_t kPieceLength = PWR_TEXT_SIZE - 1;
// No section name or key of the format is longer; longer words are no key.
constexpr size_t kLongestWord = 64;

bool IsLineEnd(char c) { return c == '\r' || c == '\n'; }

// Reads CR LF as LF. The reader sees a file through two such conversions:
// the text stream's, then the line reader's on what the stream gives. Text
// from the stream takes one call to reach the reader's form, bytes as the
// writer writes them two.
size_t CollapseCrLf(char* text, size_t size) {
  size_t kept = 0;
  for (size_t i = 0; i < size; ++i) {
    if (text[i] == '\r' && i + 1 < size && text[i + 1] == '\n') continue;
    text[kept++] = text[i];
  }
  return kept;
}

// The next piece of a block (in the reader's form): at most 1023 characters,
// up to and with the next line feed. A piece of exactly 1023 characters takes
// a line feed right behind it along, so that a line of 1023 characters does
// not read as that line and an empty one.
bool NextPiece(std::string_view& rest, std::string_view& piece) {
  if (rest.empty()) return false;
  const size_t limit = std::min(rest.size(), kPieceLength);
  const size_t lineFeed = rest.substr(0, limit).find('\n');
  size_t length = lineFeed != std::string_view::npos ? lineFeed + 1 : limit;
  size_t taken = length;
  if (lineFeed == std::string_view::npos && length == kPieceLength && taken < rest.size() && rest[taken] == '\n') {
    ++taken;
  }
  piece = rest.substr(0, length);
  rest.remove_prefix(taken);
  return true;
}

// The next line outside blocks: everything up to and with the next line feed.
bool NextLine(std::string_view& rest, std::string_view& line) {
  if (rest.empty()) return false;
  const size_t lineFeed = rest.find('\n');
  const size_t length = lineFeed != std::string_view::npos ? lineFeed + 1 : rest.size();
  line = rest.substr(0, length);
  rest.remove_prefix(length);
  return true;
}

std::string_view TrimLineEnd(std::string_view text) {
  while (!text.empty() && IsLineEnd(text.back())) text.remove_suffix(1);
  return text;
}

std::u16string Widen(std::string_view bytes) {
  std::u16string wide(bytes.size(), u'\0');
  for (size_t i = 0; i < bytes.size(); ++i) wide[i] = static_cast<unsigned char>(bytes[i]);
  return wide;
}

// A piece of at most 1023 characters as a terminated line; its characters.
std::u16string_view WidenPiece(std::string_view piece, Line& line) {
  for (size_t i = 0; i < piece.size(); ++i) line[i] = static_cast<unsigned char>(piece[i]);
  line[piece.size()] = 0;
  return {line, piece.size()};
}

// A file's first line (in the reader's form) that holds a CR besides its line
// end: the file ends its lines with bare CRs and would read as one line.
template <typename Char>
bool HasBareCr(std::basic_string_view<Char> firstLine) {
  while (!firstLine.empty() && (firstLine.back() == Char('\r') || firstLine.back() == Char('\n'))) {
    firstLine.remove_suffix(1);
  }
  return firstLine.find(Char('\r')) != std::basic_string_view<Char>::npos;
}

// The end lines that close a block opened in the given section.
struct BlockEnd {
  PWRENDRULE_t rule;
  std::u16string lines[4];
  int count = 0;
};

BlockEnd MakeBlockEnd(const PWRFIELD_t& field, std::u16string_view openedSection) {
  BlockEnd end{field.endRule, {}, 0};
  if (field.endRule == PWR_END_TOOLAXIS) {
    end.lines[end.count++] = u"TOOLAXIS_TableCodeEnd";
    end.lines[end.count++] = u"TOOLAXIS_HeadCodeEnd";
    end.lines[end.count++] = u"GENERALMOTION_LinearBlockEnd";
    // Files that still name the section TOOLAXIS close their linear block so.
    if (openedSection == u"TOOLAXIS") end.lines[end.count++] = u"TOOLAXIS_LinearBlockEnd";
    return end;
  }
  const std::u16string key = std::u16string(u"_") + field.key + u"End";
  end.lines[end.count++] = PwrSectionTable()[field.section].name + key;
  if (openedSection != PwrSectionTable()[field.section].name) {
    end.lines[end.count++] = std::u16string(openedSection) + key;
  }
  return end;
}

// Whether the first count characters of line equal those of end (both may end sooner).
bool EqualFirst(std::u16string_view line, std::u16string_view end, size_t count) {
  return line.substr(0, count) == end.substr(0, count);
}

bool BeginsWith(std::u16string_view line, std::u16string_view start) { return line.substr(0, start.size()) == start; }

bool IsEndLine(std::u16string_view line, const BlockEnd& end) {
  for (int i = 0; i < end.count; ++i) {
    const std::u16string& endLine = end.lines[i];
    switch (end.rule) {
      case PWR_END_EQUAL:
        if (line == std::u16string_view(endLine)) return true;
        break;
      case PWR_END_FIRST18:
        if (EqualFirst(line, endLine, 18)) return true;
        break;
      case PWR_END_FIRST19:
        if (EqualFirst(line, endLine, 19)) return true;
        break;
      case PWR_END_FIRST22:
        if (EqualFirst(line, endLine, 22)) return true;
        break;
      default:
        if (BeginsWith(line, endLine)) return true;
        break;
    }
  }
  return false;
}

// A block piece as the block reader takes it: for the posting engine cut at
// its first "//" (as UStrCutComment: a pair that reaches the piece's last
// character, as a rule its line feed, is not cut), then without its line end.
std::u16string_view BlockLineAsRead(std::u16string_view piece, bool stripComments) {
  if (stripComments) {
    for (size_t i = 0; i + 2 < piece.size(); ++i) {
      if (piece[i] == u'/' && piece[i + 1] == u'/') {
        piece = piece.substr(0, i);
        break;
      }
    }
  }
  while (!piece.empty() && (piece.back() == u'\r' || piece.back() == u'\n')) piece.remove_suffix(1);
  return piece;
}

// Appends a block line to the joined text, CR LF before every line of the
// block but its first; the text is cut at its capacity. A cut never leaves
// half a CR LF or a CR at the end, which the writer could not give back.
void AppendJoinedLine(char16_t* text, std::u16string_view line, bool firstOfBlock) {
  int32_t length = UStrLen(text);
  constexpr int32_t kLimit = PWR_TEXT_SIZE - 1;
  if (!firstOfBlock) {
    if (length + 2 > kLimit) return;
    text[length++] = u'\r';
    text[length++] = u'\n';
  }
  for (size_t i = 0; i < line.size() && length < kLimit; ++i) text[length++] = line[i];
  if (length == kLimit) {
    while (length > 0 && text[length - 1] == u'\r') --length;
  }
  text[length] = 0;
}

int AppendBlockLine(POSTDEF_t* postDef, const PWRFIELD_t& field, std::u16string_view line, bool firstOfBlock) {
  if (field.kind == PWR_KIND_JOINED) {
    AppendJoinedLine(PwrFieldText(postDef, field), line, firstOfBlock);
    return 0;
  }
  const char16_t* text = line.data();
  const int length = static_cast<int>(line.size());
  if (field.flags & PWR_FLAG_ALL_PLANES) {
    for (PTRARRAY_t* list : {postDef->CIRCLE_BlockXY, postDef->CIRCLE_BlockZX, postDef->CIRCLE_BlockYZ}) {
      if (list != nullptr) ERR_PASS(PwrListAppendCopy(list, text, length));
    }
    return 0;
  }
  PTRARRAY_t* list = *PwrFieldList(postDef, field);
  if (list != nullptr) ERR_PASS(PwrListAppendCopy(list, text, length));
  return 0;
}

// Takes the pieces after a block start line up to the block's end line or
// the end of the file. A line that cannot be stored ends the block early; the
// rest of it is then read as ordinary lines.
void ReadBlock(std::string_view& rest, bool stripComments, POSTDEF_t* postDef, const PWRFIELD_t& field,
               std::u16string_view openedSection) {
  const BlockEnd end = MakeBlockEnd(field, openedSection);
  Line line;
  std::string_view piece;
  bool firstOfBlock = true;
  while (NextPiece(rest, piece)) {
    const std::u16string_view taken = BlockLineAsRead(WidenPiece(piece, line), stripComments);
    if (IsEndLine(taken, end)) return;
    if (AppendBlockLine(postDef, field, taken, firstOfBlock) < 0) return;
    firstOfBlock = false;
  }
}

// How many characters of a value a field keeps. A cut never ends on a CR:
// the reader removes CRs at the end of a line, so such a value would not
// read back as it was stored.
size_t KeptLength(std::string_view value, size_t limit) {
  size_t length = std::min(value.size(), limit);
  while (length > 0 && value[length - 1] == '\r') --length;
  return length;
}

void StoreValue(POSTDEF_t* postDef, const PWRFIELD_t& field, std::string_view value) {
  switch (field.kind) {
    case PWR_KIND_TEXT:
    case PWR_KIND_CHAR:
    case PWR_KIND_EXT: {
      char16_t* text = PwrFieldText(postDef, field);
      const size_t length = KeptLength(value, static_cast<size_t>(PwrFieldTextLimit(field.kind)));
      for (size_t i = 0; i < length; ++i) text[i] = static_cast<unsigned char>(value[i]);
      text[length] = 0;
      break;
    }
    case PWR_KIND_INT: *PwrFieldInt(postDef, field) = UStrToInt(Widen(value).c_str()); break;
    case PWR_KIND_REAL: *PwrFieldReal(postDef, field) = UStrToDouble(Widen(value).c_str()); break;
    default: break;
  }
}

// The text after "=" less its first character, the blank the writer puts there.
std::string_view ValueDroppingFirst(std::string_view afterEquals) {
  if (!afterEquals.empty()) afterEquals.remove_prefix(1);
  return TrimLineEnd(afterEquals);
}

void ReadValueLine(POSTDEF_t* postDef, const PWRFIELD_t& field, std::string_view afterEquals) {
  if (field.kind == PWR_KIND_LIST) {
    const std::string_view value = ValueDroppingFirst(afterEquals);
    if (value.empty() && !(field.flags & PWR_FLAG_ONE_LINE_EMPTY)) return;
    Line line;
    AppendBlockLine(postDef, field, WidenPiece(value.substr(0, KeptLength(value, kPieceLength)), line), true);
    return;
  }
  std::string_view value;
  if (field.flags & PWR_FLAG_DROP_FIRST) {
    value = ValueDroppingFirst(afterEquals);
  } else {
    value = afterEquals.substr(std::min(afterEquals.find_first_not_of(' '), afterEquals.size()));
    value = TrimLineEnd(value);
  }
  StoreValue(postDef, field, value);
}

// The key of a key text: its first word (blanks, tabs, CR and LF separate
// words), where the text's last character never belongs to the key: files
// written without a blank before "=" rely on it.
std::string_view FirstWord(std::string_view keyText) {
  const auto isSeparator = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; };
  const size_t scanEnd = keyText.empty() ? 0 : keyText.size() - 1;
  size_t start = 0;
  while (start < scanEnd && isSeparator(keyText[start])) ++start;
  size_t end = start;
  while (end < scanEnd && !isSeparator(keyText[end])) ++end;
  return keyText.substr(start, end - start);
}

// One line of a section: text is the line after the section name and its "_".
void ReadSectionLine(std::string_view& rest, bool stripComments, POSTDEF_t* postDef, PWRSECTION_t section,
                     std::u16string_view sectionName, std::string_view text) {
  const size_t equals = text.find('=');
  const std::string_view key = FirstWord(text.substr(0, equals));
  if (key.size() > kLongestWord) return;
  bool isStart = false;
  const PWRFIELD_t* field = PwrFieldFind(section, Widen(key), &isStart);
  if (field == nullptr) return;
  if (isStart) {
    ReadBlock(rest, stripComments, postDef, *field, sectionName);
  } else if (equals != std::string_view::npos) {
    ReadValueLine(postDef, *field, text.substr(equals + 1));
  } else if (PwrSectionTable()[section].emptyWithoutEquals && field->kind != PWR_KIND_LIST) {
    StoreValue(postDef, *field, "");
  }
}

void ReadFileLine(std::string_view& rest, bool stripComments, POSTDEF_t* postDef, std::string_view line) {
  if (line.size() >= 2 && line[0] == '/' && line[1] == '/') return;
  const size_t underscore = line.find('_');
  if (underscore == std::string_view::npos || underscore == 0 || underscore > kLongestWord) return;
  const std::u16string sectionName = Widen(line.substr(0, underscore));
  const PWRSECTION_t section = PwrSectionFind(sectionName);
  if (section == PWR_SECTION_COUNT) return;
  ReadSectionLine(rest, stripComments, postDef, section, sectionName, line.substr(underscore + 1));
}

// A whole file as the text stream gives it, in one buffer of AllocBytes.
struct FileBytes {
  AllocPtr<char[]> data;
  size_t size = 0;
  std::string_view View() const { return {data.get(), size}; }
};

// Reads the stream to its end (or to a read error: what was read counts). 0 or -7.
int ReadAll(FILE* file, FileBytes& bytes) {
  size_t capacity = 0;
  for (;;) {
    if (bytes.size == capacity) {
      const size_t grown = capacity == 0 ? size_t{1} << 16 : capacity * 2;
      if (!AllocResizeOwned(grown, &bytes.data)) ERR_RETURN(ERR_OUT_OF_MEMORY);
      capacity = grown;
    }
    const size_t got = std::fread(bytes.data.get() + bytes.size, 1, capacity - bytes.size, file);
    bytes.size += got;
    if (got == 0) return 0;
  }
}

// Writer: the file as bytes, one byte a character, every line ended by CR LF.
// A line feed inside a text becomes CR LF as well, so that a stored CR LF
// reads back as a line end.
void AppendWrittenLine(std::string& out, std::u16string_view text) {
  const std::string bytes = TextConvWideToBytes(text);
  size_t from = 0;
  for (size_t lineFeed = bytes.find('\n'); lineFeed != std::string::npos; lineFeed = bytes.find('\n', from)) {
    out.append(bytes, from, lineFeed - from).append("\r\n");
    from = lineFeed + 1;
  }
  out.append(bytes, from, std::string::npos).append("\r\n");
}

std::u16string_view TrimWideLineEnd(std::u16string_view text) {
  while (!text.empty() && (text.back() == u'\r' || text.back() == u'\n')) text.remove_suffix(1);
  return text;
}

// Whether the reader, reading a block line as the writer writes it (with or
// without comments), would take one of its pieces for the block's end line.
bool LineEndsBlock(const BlockEnd& end, std::u16string_view storedLine) {
  storedLine = TrimWideLineEnd(storedLine);
  // Most lines are one piece without a line feed: the reader sees them as
  // they stand, with their line feed unless they fill the piece (a unit above
  // 255, written '?', matches no end line either way).
  if (storedLine.size() <= kPieceLength && storedLine.find(u'\n') == std::u16string_view::npos) {
    Line line;
    std::copy(storedLine.begin(), storedLine.end(), line);
    size_t length = storedLine.size();
    if (length < kPieceLength) line[length++] = u'\n';
    const std::u16string_view piece(line, length);
    return IsEndLine(BlockLineAsRead(piece, false), end) || IsEndLine(BlockLineAsRead(piece, true), end);
  }
  std::string bytes;
  AppendWrittenLine(bytes, storedLine);
  size_t size = CollapseCrLf(bytes.data(), bytes.size());
  size = CollapseCrLf(bytes.data(), size);
  std::string_view rest(bytes.data(), size);
  std::string_view piece;
  Line line;
  while (NextPiece(rest, piece)) {
    const std::u16string_view wide = WidenPiece(piece, line);
    if (IsEndLine(BlockLineAsRead(wide, false), end) || IsEndLine(BlockLineAsRead(wide, true), end)) return true;
  }
  return false;
}

// Whether the reader would take a stored block line (without line feeds)
// in more than one piece.
bool LineSplitOnReading(std::u16string_view storedLine) {
  // Reading never makes a line longer than it was written.
  if (storedLine.size() <= kPieceLength) return false;
  std::string bytes;
  AppendWrittenLine(bytes, storedLine);
  size_t size = CollapseCrLf(bytes.data(), bytes.size());
  size = CollapseCrLf(bytes.data(), size);
  return std::string_view(bytes.data(), size).find('\n') > kPieceLength;
}

int32_t FindLongLine(std::u16string_view text) {
  for (int32_t index = 0;; ++index) {
    const size_t lineFeed = text.find(u'\n');
    if (LineSplitOnReading(text.substr(0, lineFeed))) return index;
    if (lineFeed == std::u16string_view::npos) return -1;
    text.remove_prefix(lineFeed + 1);
  }
}

BlockEnd WrittenBlockEnd(const PWRFIELD_t& field) { return MakeBlockEnd(field, PwrSectionTable()[field.section].name); }

// A field the file cannot hold as it stands: 0, or the code that says why.
int CheckWritable(POSTDEF_t* postDef, const PWRFIELD_t& field) {
  switch (field.kind) {
    case PWR_KIND_TEXT:
    case PWR_KIND_CHAR:
    case PWR_KIND_EXT:
      if (UStrChr(PwrFieldText(postDef, field), u'\n') != nullptr) return PWR_ERR_VALUE_LINE_FEED;
      return 0;
    case PWR_KIND_JOINED:
      return LineEndsBlock(WrittenBlockEnd(field), PwrFieldText(postDef, field)) ? PWR_ERR_LINE_ENDS_BLOCK : 0;
    case PWR_KIND_LIST: {
      const PTRARRAY_t* list = *PwrFieldList(postDef, field);
      if (list == nullptr) return 0;
      const BlockEnd end = WrittenBlockEnd(field);
      for (int32_t i = 0; i < list->count; ++i) {
        const auto* line = static_cast<const char16_t*>(list->items[i]);
        if (line != nullptr && LineEndsBlock(end, line)) return PWR_ERR_LINE_ENDS_BLOCK;
      }
      return 0;
    }
    default: return 0;
  }
}

// A block field holding a line the reader would split: 0, or PWR_ERR_LINE_TOO_LONG.
int CheckLineLengths(POSTDEF_t* postDef, const PWRFIELD_t& field) {
  if (field.kind == PWR_KIND_JOINED) {
    return FindLongLine(TrimWideLineEnd(PwrFieldText(postDef, field))) >= 0 ? PWR_ERR_LINE_TOO_LONG : 0;
  }
  if (field.kind != PWR_KIND_LIST) return 0;
  const PTRARRAY_t* list = *PwrFieldList(postDef, field);
  for (int32_t i = 0; list != nullptr && i < list->count; ++i) {
    const auto* line = static_cast<const char16_t*>(list->items[i]);
    if (line != nullptr && FindLongLine(TrimWideLineEnd(line)) >= 0) return PWR_ERR_LINE_TOO_LONG;
  }
  return 0;
}

class SpmText {
 public:
  SpmText() { bytes_.reserve(1 << 16); }

  void Line(std::u16string_view text) { AppendWrittenLine(bytes_, text); }

  void Banner(char fill, std::u16string_view title) {
    const std::u16string rule = u"//" + std::u16string(254, static_cast<char16_t>(fill));
    Line(rule);
    Line(std::u16string(u"// ") + std::u16string(title));
    Line(rule);
  }

  std::string& Bytes() { return bytes_; }

 private:
  std::string bytes_;
};

std::u16string FormatReal(double value, int decimals) {
  char buffer[400];
  const auto [end, error] = std::to_chars(buffer, buffer + sizeof(buffer), value, std::chars_format::fixed, decimals);
  if (error != std::errc()) return u"0";
  return TextConvBytesToWide(std::string_view(buffer, static_cast<size_t>(end - buffer)));
}

std::u16string FormatInt(int32_t value) {
  char buffer[16];
  const auto [end, error] = std::to_chars(buffer, buffer + sizeof(buffer), value);
  return TextConvBytesToWide(std::string_view(buffer, static_cast<size_t>(end - buffer)));
}

void WriteField(SpmText& text, POSTDEF_t* postDef, const PWRFIELD_t& field) {
  const std::u16string name = std::u16string(PwrSectionTable()[field.section].name) + u"_" + field.key;
  switch (field.kind) {
    case PWR_KIND_TEXT:
    case PWR_KIND_CHAR:
    case PWR_KIND_EXT: text.Line(name + u" = " + PwrFieldText(postDef, field)); break;
    case PWR_KIND_INT: text.Line(name + u" = " + FormatInt(*PwrFieldInt(postDef, field))); break;
    case PWR_KIND_REAL: text.Line(name + u" = " + FormatReal(*PwrFieldReal(postDef, field), field.decimals)); break;
    case PWR_KIND_JOINED:
      text.Line(name + u"Start");
      text.Line(PwrFieldText(postDef, field));
      text.Line(name + u"End");
      break;
    case PWR_KIND_LIST: {
      text.Line(name + u"Start");
      if (PTRARRAY_t* list = *PwrFieldList(postDef, field)) {
        for (int32_t i = 0; i < list->count; ++i) {
          auto* line = static_cast<char16_t*>(list->items[i]);
          if (line == nullptr) continue;
          UStrTrimNewline(line);
          text.Line(line);
        }
      }
      text.Line(name + u"End");
      break;
    }
  }
}

bool IsWritten(const PWRFIELD_t& field) { return !(field.flags & PWR_FLAG_NOT_WRITTEN); }

// The file's bytes in out; 0, or a code of CheckWritable (reported) with the
// record untouched.
int BuildFile(POSTDEF_t* postDef, std::string& out) {
  int fieldCount = 0;
  const PWRFIELD_t* fields = PwrFieldTable(&fieldCount);
  for (int i = 0; i < fieldCount; ++i) {
    if (IsWritten(fields[i])) ERR_PASS(CheckWritable(postDef, fields[i]));
  }
  for (int i = 0; i < fieldCount; ++i) {
    if (IsWritten(fields[i])) ERR_PASS(CheckLineLengths(postDef, fields[i]));
  }
  SpmText text;
  text.Line(PWR_FILE_HEADER);
  text.Banner('*', u"Created by Postwright");
  text.Line(u"");
  text.Line(u"");
  for (int section = 0; section < PWR_SECTION_COUNT; ++section) {
    const PWRSECTIONDEF_t& sectionDef = PwrSectionTable()[section];
    if (sectionDef.banner == nullptr) continue;
    text.Banner('-', sectionDef.banner);
    for (int i = 0; i < fieldCount; ++i) {
      if (fields[i].section == section && IsWritten(fields[i])) WriteField(text, postDef, fields[i]);
    }
    text.Line(u"");
    text.Line(u"");
  }
  out.swap(text.Bytes());
  return 0;
}

// ---- Saving: the previous file stays whole until the new content is on disk.

// The folder part of a path with its closing '/', "" for a bare name.
std::string FolderOf(const std::string& path) {
  const size_t slash = path.rfind('/');
  return slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
}

// Follows symbolic links to the file they name, which need not exist yet.
// 0, or -8 for a loop of links or a link that cannot be read.
int ResolveLinks(const std::string& path, std::string& resolved) {
  constexpr int kMostLinks = 40;  // as the kernel allows in one path
  std::string current = path;
  for (int hop = 0; hop < kMostLinks; ++hop) {
    struct stat status {};
    if (::lstat(current.c_str(), &status) != 0 || !S_ISLNK(status.st_mode)) {
      resolved = current;
      return 0;
    }
    std::vector<char> buffer(static_cast<size_t>(std::max<off_t>(status.st_size, PATH_MAX)) + 1);
    const ssize_t length = ::readlink(current.c_str(), buffer.data(), buffer.size());
    if (length <= 0 || static_cast<size_t>(length) >= buffer.size()) ERR_RETURN(ERR_FILE_OPEN);
    std::string next(buffer.data(), static_cast<size_t>(length));
    current = next[0] == '/' ? next : FolderOf(current) + next;
  }
  ERR_RETURN(ERR_FILE_OPEN);
}

// A new file of a short unique name in the folder ("" the current one), so
// that any valid target name leaves room for it. The descriptor, or -1.
int CreateTempIn(const std::string& folder, mode_t mode, std::string& tempPath) {
  static std::atomic<uint64_t> counter{0};
  static constexpr char kLetters[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
  for (int attempt = 0; attempt < 100; ++attempt) {
    uint64_t seed = static_cast<uint64_t>(std::chrono::steady_clock::now().time_since_epoch().count()) ^
                    (static_cast<uint64_t>(::getpid()) << 32) ^ (counter++ * 0x9E3779B97F4A7C15ull);
    tempPath = folder + ".spm";
    for (int i = 0; i < 8; ++i, seed /= 62) tempPath += kLetters[seed % 62];
    const int fd = ::open(tempPath.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, mode);
    if (fd >= 0 || errno != EEXIST) return fd;
  }
  return -1;
}

// The folder for a copy when the target's folder takes no new file.
std::string TempFolder() {
  const char* folder = std::getenv("TMPDIR");
  std::string path = folder != nullptr && folder[0] != 0 ? folder : "/tmp";
  if (path.back() != '/') path += '/';
  return path;
}

bool WriteAllAt(int fd, const std::string& bytes) {
  size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t written = ::pwrite(fd, bytes.data() + done, bytes.size() - done, static_cast<off_t>(done));
    if (written < 0 && errno == EINTR) continue;
    if (written <= 0) return false;
    done += static_cast<size_t>(written);
  }
  return true;
}

// Writes, flushes to disk and closes; false when any step failed.
bool WriteSyncClose(int fd, const std::string& bytes) {
  bool ok = WriteAllAt(fd, bytes) && ::fsync(fd) == 0;
  return (::close(fd) == 0) && ok;
}

// Flushes a folder's entries, so that a rename survives a power cut. File
// systems that cannot flush a folder (EINVAL) need not.
bool SyncFolder(const std::string& folder) {
  const int fd = ::open(folder.empty() ? "." : folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return false;
  const bool ok = ::fsync(fd) == 0 || errno == EINVAL;
  ::close(fd);
  return ok;
}

constexpr int kWriteInPlace = 1;

// The new content in a temporary file beside the target, renamed over it.
// With an existing target the temporary file takes its owner, group and mode
// first; kWriteInPlace when it cannot take them or the folder takes no new
// file. 0 or -8/-16.
int ReplaceByRename(const std::string& target, const std::string& bytes, const struct stat* existing) {
  const std::string folder = FolderOf(target);
  std::string tempPath;
  const int fd = CreateTempIn(folder, existing != nullptr ? 0600 : 0666, tempPath);
  if (fd < 0) {
    if (existing != nullptr) return kWriteInPlace;
    ERR_RETURN(ERR_FILE_OPEN);
  }
  if (existing != nullptr) {
    if (::fchown(fd, existing->st_uid, existing->st_gid) != 0) {
      ::close(fd);
      ::unlink(tempPath.c_str());
      return kWriteInPlace;
    }
    // After the owner: a change of owner clears the set-id bits.
    if (::fchmod(fd, existing->st_mode & 07777) != 0) {
      ::close(fd);
      ::unlink(tempPath.c_str());
      ERR_RETURN(ERR_TEXT_WRITE);
    }
  }
  if (!WriteSyncClose(fd, bytes) || ::rename(tempPath.c_str(), target.c_str()) != 0) {
    ::unlink(tempPath.c_str());
    ERR_RETURN(ERR_TEXT_WRITE);
  }
  if (!SyncFolder(folder)) ERR_RETURN(ERR_TEXT_WRITE);
  return 0;
}

// Writes the new content over the target in place, which keeps its inode:
// its hard links, owner and group. A flushed copy of the content is made
// first (beside the target, else in the temporary folder) and removed once
// the target holds it; a failure after the target was touched leaves that
// copy. 0 or -8/-16.
int OverwriteInPlace(const std::string& target, const std::string& bytes, const struct stat& existing) {
  std::string tempPath;
  int copy = CreateTempIn(FolderOf(target), 0600, tempPath);
  if (copy < 0) copy = CreateTempIn(TempFolder(), 0600, tempPath);
  if (copy < 0) ERR_RETURN(ERR_FILE_OPEN);
  if (!WriteSyncClose(copy, bytes)) {
    ::unlink(tempPath.c_str());
    ERR_RETURN(ERR_TEXT_WRITE);
  }
  const int fd = ::open(target.c_str(), O_WRONLY | O_CLOEXEC);
  if (fd < 0) {
    ::unlink(tempPath.c_str());
    ERR_RETURN(ERR_FILE_OPEN);
  }
  // Room before the first byte is overwritten: a full disk fails here, with
  // the old content still whole.
  const off_t oldSize = existing.st_size;
  const off_t newSize = static_cast<off_t>(bytes.size());
  if (newSize > oldSize) {
    const int error = ::posix_fallocate(fd, oldSize, newSize - oldSize);
    if (error != 0 && error != EOPNOTSUPP && error != EINVAL) {
      (void)::ftruncate(fd, oldSize);
      ::close(fd);
      ::unlink(tempPath.c_str());
      ERR_RETURN(ERR_TEXT_WRITE);
    }
  }
  const bool ok = WriteAllAt(fd, bytes) && ::ftruncate(fd, newSize) == 0 && ::fsync(fd) == 0;
  if (::close(fd) != 0 || !ok) ERR_RETURN(ERR_TEXT_WRITE);
  ::unlink(tempPath.c_str());
  return 0;
}

// Saves the bytes as the file the path names (through symbolic links).
// A target that is not a regular file or may not be written is refused, as
// an overwrite in place would be. Returns 0 or -8/-16.
int SaveFile(const std::string& path, const std::string& bytes) {
  std::string target;
  ERR_PASS(ResolveLinks(path, target));
  struct stat existing {};
  if (::stat(target.c_str(), &existing) != 0) {
    ERR_PASS(ReplaceByRename(target, bytes, nullptr));
    return 0;
  }
  if (!S_ISREG(existing.st_mode) || ::access(target.c_str(), W_OK) != 0) ERR_RETURN(ERR_FILE_OPEN);
  // A rename would give the other names of a hard-linked file the old content.
  if (existing.st_nlink == 1) {
    const int result = ReplaceByRename(target, bytes, &existing);
    if (result < 0) ERR_RETURN(result);
    if (result != kWriteInPlace) return 0;
  }
  ERR_PASS(OverwriteInPlace(target, bytes, existing));
  return 0;
}

// Whether a definition's text (in the reader's form) holds what makes it no
// definition: a NUL byte, or a first line ended by bare CRs.
bool IsDamagedDefinition(std::string_view text) {
  if (text.find('\0') != std::string_view::npos) return true;
  std::string_view firstPiece;
  return NextPiece(text, firstPiece) && HasBareCr(firstPiece);
}

// A stream holds a NUL byte from its current position on.
bool HoldsNul(FILE* file) {
  char chunk[1 << 14];
  size_t got = 0;
  while ((got = std::fread(chunk, 1, sizeof chunk, file)) > 0) {
    if (std::memchr(chunk, 0, got) != nullptr) return true;
  }
  return false;
}

}  // namespace

int PwrCheckFile(const char16_t* path, int* cannotOpen, int* cannotRead, int* notDefinition) {
  int open = 1, read = 1, other = 1;
  if (path != nullptr) {
    if (FILE* file = UStrOpenFileShared(path)) {
      open = 0;
      Line line;
      if (UStrGetLine(line, PWR_TEXT_SIZE, file) != nullptr) {
        read = 0;
        const std::u16string_view first(line);
        other = BeginsWith(first, PWR_FILE_HEADER) && !HasBareCr(first) ? 0 : 1;
        if (other == 0) {
          std::rewind(file);
          if (HoldsNul(file)) other = 1;
        }
      }
      std::fclose(file);
    }
  }
  if (cannotOpen != nullptr) *cannotOpen = open;
  if (cannotRead != nullptr) *cannotRead = read;
  if (notDefinition != nullptr) *notDefinition = other;
  return 0;
}

void PwrCutCommentLine(char16_t* line) {
  if (line != nullptr && line[0] == u'/' && line[1] == u'/') line[0] = 0;
}

int PwrRead(const char16_t* path, int stripComments, POSTDEF_t* postDef) {
  if (path == nullptr || postDef == nullptr) return 0;
  FILE* file = UStrOpenFileShared(path);
  if (file == nullptr) return 0;
  FileBytes bytes;
  const int readResult = ReadAll(file, bytes);
  std::fclose(file);
  if (readResult < 0) ERR_RETURN(readResult);
  bytes.size = CollapseCrLf(bytes.data.get(), bytes.size);
  std::string_view rest = bytes.View();
  if (IsDamagedDefinition(rest)) ERR_RETURN(PWR_ERR_NOT_DEFINITION);

  PwrClearLists(postDef);
  std::string_view line;
  while (NextLine(rest, line)) ReadFileLine(rest, stripComments != 0, postDef, line);
  (void)PwrUpgrade(postDef);  // a step without memory leaves its lists as read; the read itself stands
  return postDef->INFORMATION_Version < PWR_CURRENT_VERSION ? -3 : 1;
}

int PwrWrite(const char16_t* path, POSTDEF_t* postDef) {
  if (path == nullptr || postDef == nullptr) {
    ErrorReport(ERR_BAD_ARGUMENT, __FILE__, __LINE__);
    return 0;
  }
  if (postDef->INFORMATION_Version == 0.0) ERR_RETURN(ERR_FAILED);
  const std::string target = WinPathToNative(path);
  if (target.empty()) {
    ErrorReport(ERR_BAD_ARGUMENT, __FILE__, __LINE__);
    return 0;
  }
  std::string bytes;
  ERR_PASS(BuildFile(postDef, bytes));
  if (SaveFile(target, bytes) < 0) {
    ErrorReport(ERR_TEXT_WRITE, __FILE__, __LINE__);
    return 0;
  }
  return 1;
}

int32_t PwrFindBlockEndLine(const char16_t* blockName, const char16_t* text) {
  if (blockName == nullptr) ERR_RETURN(ERR_BAD_ARGUMENT);
  const std::u16string_view name(blockName);
  const size_t underscore = name.find(u'_');
  const PWRSECTION_t section =
      underscore == std::u16string_view::npos ? PWR_SECTION_COUNT : PwrSectionFind(name.substr(0, underscore));
  bool isStart = false;
  const PWRFIELD_t* field =
      section == PWR_SECTION_COUNT
          ? nullptr
          : PwrFieldFind(section, std::u16string(name.substr(underscore + 1)) + u"Start", &isStart);
  if (field == nullptr || !isStart) ERR_RETURN(ERR_BAD_ARGUMENT);
  const BlockEnd end = WrittenBlockEnd(*field);
  std::u16string_view rest(text != nullptr ? text : u"");
  for (int32_t index = 0;; ++index) {
    const size_t lineFeed = rest.find(u'\n');
    if (LineEndsBlock(end, rest.substr(0, lineFeed))) return index;
    if (lineFeed == std::u16string_view::npos) return -1;
    rest.remove_prefix(lineFeed + 1);
  }
}

int32_t PwrFindLongBlockLine(const char16_t* text) { return FindLongLine(text != nullptr ? text : u""); }
