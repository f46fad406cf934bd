#include "pwrfile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <charconv>
#include <cstdio>
#include <string>
#include <string_view>

#include "array.h"
#include "error.h"
#include "pwrfields.h"
#include "pwrupgrade.h"
#include "textconv.h"
#include "ustr.h"
#include "winnls.h"

namespace {

using Line = char16_t[PWR_TEXT_SIZE];

// Reads the next line (at most 1023 characters, line end kept). A line that
// fills the buffer exactly takes its line end with it, so that a line of
// 1023 characters does not read as that line and an empty one.
bool ReadLine(FILE* file, Line& line) {
  if (UStrGetLine(line, PWR_TEXT_SIZE, file) == nullptr) return false;
  const int32_t length = UStrLen(line);
  if (length == PWR_TEXT_SIZE - 1 && line[length - 1] != u'\n') {
    const int next = std::getc(file);
    if (next == '\r') {
      const int after = std::getc(file);
      if (after != '\n' && after != EOF) std::ungetc(after, file);
      if (after != '\n') std::ungetc(next, file);
    } else if (next != '\n' && next != EOF) {
      std::ungetc(next, file);
    }
  }
  return true;
}

bool IsCommentLine(const char16_t* line) { return line[0] == u'/' && line[1] == u'/'; }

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
bool EqualFirst(const char16_t* line, std::u16string_view end, size_t count) {
  for (size_t i = 0; i < count; ++i) {
    const char16_t expected = i < end.size() ? end[i] : 0;
    if (line[i] != expected) return false;
    if (expected == 0) return true;
  }
  return true;
}

bool BeginsWith(const char16_t* line, std::u16string_view start) {
  for (size_t i = 0; i < start.size(); ++i) {
    if (line[i] != start[i]) return false;
  }
  return true;
}

bool IsEndLine(const char16_t* line, const BlockEnd& end) {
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

// Appends a block line to the joined text, CR LF before every line of the
// block but its first; the text is cut at its capacity.
void AppendJoinedLine(char16_t* text, const char16_t* line, bool firstOfBlock) {
  int32_t length = UStrLen(text);
  auto put = [&](char16_t c) {
    if (length < PWR_TEXT_SIZE - 1) text[length++] = c;
  };
  if (!firstOfBlock) {
    put(u'\r');
    put(u'\n');
  }
  for (const char16_t* c = line; *c != 0; ++c) put(*c);
  text[length] = 0;
}

int AppendBlockLine(POSTDEF_t* postDef, const PWRFIELD_t& field, const char16_t* line, bool firstOfBlock) {
  if (field.kind == PWR_KIND_JOINED) {
    AppendJoinedLine(PwrFieldText(postDef, field), line, firstOfBlock);
    return 0;
  }
  const int32_t length = UStrLen(line);
  if (field.flags & PWR_FLAG_ALL_PLANES) {
    for (PTRARRAY_t* list : {postDef->CIRCLE_BlockXY, postDef->CIRCLE_BlockZX, postDef->CIRCLE_BlockYZ}) {
      if (list != nullptr) ERR_PASS(PwrListAppendCopy(list, line, length));
    }
    return 0;
  }
  PTRARRAY_t* list = *PwrFieldList(postDef, field);
  if (list != nullptr) ERR_PASS(PwrListAppendCopy(list, line, length));
  return 0;
}

// Takes the lines after a block start line up to the block's end line or the
// end of the file. A line that cannot be stored ends the block early; the
// rest of it is then read as ordinary lines.
void ReadBlock(FILE* file, bool stripComments, POSTDEF_t* postDef, const PWRFIELD_t& field,
               std::u16string_view openedSection) {
  const BlockEnd end = MakeBlockEnd(field, openedSection);
  Line line;
  bool firstOfBlock = true;
  while (ReadLine(file, line)) {
    if (stripComments) UStrCutComment(line);
    UStrTrimNewline(line);
    if (IsEndLine(line, end)) return;
    if (AppendBlockLine(postDef, field, line, firstOfBlock) < 0) return;
    firstOfBlock = false;
  }
}

void StoreValue(POSTDEF_t* postDef, const PWRFIELD_t& field, const char16_t* value) {
  switch (field.kind) {
    case PWR_KIND_TEXT:
    case PWR_KIND_CHAR:
    case PWR_KIND_EXT: {
      char16_t* text = PwrFieldText(postDef, field);
      const int limit = PwrFieldTextLimit(field.kind);
      int length = 0;
      for (; length < limit && value[length] != 0; ++length) text[length] = value[length];
      text[length] = 0;
      break;
    }
    case PWR_KIND_INT:
      *PwrFieldInt(postDef, field) = UStrToInt(value);
      break;
    case PWR_KIND_REAL:
      *PwrFieldReal(postDef, field) = UStrToDouble(value);
      break;
    default:
      break;
  }
}

// The text after "=" less its first character, the blank the writer puts there.
void ValueDroppingFirst(const char16_t* afterEquals, Line& value) {
  UStrCpy(value, afterEquals[0] != 0 ? afterEquals + 1 : afterEquals);
  UStrTrimNewline(value);
}

void ReadValueLine(POSTDEF_t* postDef, const PWRFIELD_t& field, const char16_t* afterEquals) {
  Line value;
  if (field.kind == PWR_KIND_LIST) {
    ValueDroppingFirst(afterEquals, value);
    if (value[0] == 0 && !(field.flags & PWR_FLAG_ONE_LINE_EMPTY)) return;
    AppendBlockLine(postDef, field, value, true);
    return;
  }
  if (field.flags & PWR_FLAG_DROP_FIRST) {
    ValueDroppingFirst(afterEquals, value);
  } else {
    UStrSkipLeading(afterEquals, u' ', value);
    UStrTrimNewline(value);
  }
  StoreValue(postDef, field, value);
}

// One line of a section: rest is the line after the section name and its "_".
void ReadSectionLine(FILE* file, bool stripComments, POSTDEF_t* postDef, PWRSECTION_t section,
                     std::u16string_view sectionName, const char16_t* rest) {
  Line key;
  Line afterEquals;
  const int32_t equals = UStrSplitAt(rest, u'=', key, afterEquals);
  UStrFirstWord(key);
  bool isStart = false;
  const PWRFIELD_t* field = PwrFieldFind(section, key, &isStart);
  if (field == nullptr) return;
  if (isStart) {
    ReadBlock(file, stripComments, postDef, *field, sectionName);
  } else if (equals >= 0) {
    ReadValueLine(postDef, *field, afterEquals);
  } else if (PwrSectionTable()[section].emptyWithoutEquals && field->kind != PWR_KIND_LIST) {
    StoreValue(postDef, *field, u"");
  }
}

void ReadFileLine(FILE* file, bool stripComments, POSTDEF_t* postDef, const char16_t* line) {
  if (IsCommentLine(line)) return;
  const char16_t* underscore = UStrChr(line, u'_');
  if (underscore == nullptr || underscore == line) return;
  const std::u16string_view sectionName(line, static_cast<size_t>(underscore - line));
  const PWRSECTION_t section = PwrSectionFind(sectionName);
  if (section == PWR_SECTION_COUNT) return;
  ReadSectionLine(file, stripComments, postDef, section, sectionName, underscore + 1);
}

// Writer: the file as bytes, one byte a character, every line ended by CR LF.
class SpmText {
 public:
  SpmText() { bytes_.reserve(1 << 16); }

  // A line feed inside a text becomes CR LF as well, so that a stored CR LF
  // reads back as a line end.
  void Line(std::u16string_view text) {
    const std::string bytes = TextConvWideToBytes(text);
    size_t from = 0;
    for (size_t lineFeed = bytes.find('\n'); lineFeed != std::string::npos; lineFeed = bytes.find('\n', from)) {
      bytes_.append(bytes, from, lineFeed - from).append("\r\n");
      from = lineFeed + 1;
    }
    bytes_.append(bytes, from, std::string::npos).append("\r\n");
  }

  void Banner(char fill, std::u16string_view title) {
    const std::u16string rule = u"//" + std::u16string(254, static_cast<char16_t>(fill));
    Line(rule);
    Line(std::u16string(u"// ") + std::u16string(title));
    Line(rule);
  }

  const std::string& Bytes() const { return bytes_; }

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
    case PWR_KIND_EXT:
      text.Line(name + u" = " + PwrFieldText(postDef, field));
      break;
    case PWR_KIND_INT:
      text.Line(name + u" = " + FormatInt(*PwrFieldInt(postDef, field)));
      break;
    case PWR_KIND_REAL:
      text.Line(name + u" = " + FormatReal(*PwrFieldReal(postDef, field), field.decimals));
      break;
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

std::string BuildFile(POSTDEF_t* postDef) {
  SpmText text;
  text.Line(PWR_FILE_HEADER);
  text.Banner('*', u"Created by Postwright");
  text.Line(u"");
  text.Line(u"");
  int fieldCount = 0;
  const PWRFIELD_t* fields = PwrFieldTable(&fieldCount);
  for (int section = 0; section < PWR_SECTION_COUNT; ++section) {
    const PWRSECTIONDEF_t& sectionDef = PwrSectionTable()[section];
    if (sectionDef.banner == nullptr) continue;
    text.Banner('-', sectionDef.banner);
    for (int i = 0; i < fieldCount; ++i) {
      if (fields[i].section == section && !(fields[i].flags & PWR_FLAG_NOT_WRITTEN)) {
        WriteField(text, postDef, fields[i]);
      }
    }
    text.Line(u"");
    text.Line(u"");
  }
  return text.Bytes();
}

bool WriteAll(int fd, const std::string& bytes) {
  size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t written = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (written < 0 && errno == EINTR) continue;
    if (written <= 0) return false;
    done += static_cast<size_t>(written);
  }
  return true;
}

// Creates a new file beside the target; its name is stored in tempPath.
int CreateTempBeside(const std::string& target, std::string& tempPath) {
  static std::atomic<unsigned> counter{0};
  for (int attempt = 0; attempt < 100; ++attempt) {
    tempPath = target + ".tmp" + std::to_string(::getpid()) + "_" + std::to_string(counter++);
    const int fd = ::open(tempPath.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd >= 0 || errno != EEXIST) return fd;
  }
  return -1;
}

// Writes the bytes to a temporary file and renames it over the target once
// everything is written; the target keeps its permissions. A target that is
// not a regular file or may not be written is refused, as an overwrite in
// place would be. Returns 0 or -8/-16.
int ReplaceFile(const std::string& target, const std::string& bytes) {
  struct stat existing {};
  const bool exists = ::stat(target.c_str(), &existing) == 0;
  if (exists && (!S_ISREG(existing.st_mode) || ::access(target.c_str(), W_OK) != 0)) ERR_RETURN(ERR_FILE_OPEN);
  std::string tempPath;
  const int fd = CreateTempBeside(target, tempPath);
  if (fd < 0) ERR_RETURN(ERR_FILE_OPEN);
  if (exists) ::fchmod(fd, existing.st_mode & 07777);
  bool ok = WriteAll(fd, bytes);
  ok = (::close(fd) == 0) && ok;
  ok = ok && ::rename(tempPath.c_str(), target.c_str()) == 0;
  if (!ok) {
    ::unlink(tempPath.c_str());
    ERR_RETURN(ERR_TEXT_WRITE);
  }
  return 0;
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
        other = BeginsWith(line, PWR_FILE_HEADER) ? 0 : 1;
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
  if (line != nullptr && IsCommentLine(line)) line[0] = 0;
}

int PwrRead(const char16_t* path, int stripComments, POSTDEF_t* postDef) {
  if (path == nullptr || postDef == nullptr) return 0;
  FILE* file = UStrOpenFileShared(path);
  if (file == nullptr) return 0;
  PwrClearLists(postDef);
  Line line;
  while (ReadLine(file, line)) ReadFileLine(file, stripComments != 0, postDef, line);
  std::fclose(file);
  PwrUpgrade(postDef);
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
  if (ReplaceFile(target, BuildFile(postDef)) < 0) {
    ErrorReport(ERR_TEXT_WRITE, __FILE__, __LINE__);
    return 0;
  }
  return 1;
}
