/*
 * Handles zero-terminated char16_t text (conversion, search, copying, splitting, numbers,
 * formatting) and opens files as stdio streams with CR LF line ends. Null source text is mostly
 * turned into empty text by OrEmpty and Length, and CopyTerminated ignores a null output, so a
 * caller can leave out the parts of a split it does not want. An output passed without a size must
 * be large enough already. Files opened as text go through WrapTextStream, whose four callbacks
 * sit between the stream the caller uses and the binary file below. State that outlasts a call is
 * the tokenizer's position, one per thread, and the store of environment values, shared under a
 * mutex.
 */
#include "ustr.h"

#include <sys/stat.h>
#include <unistd.h>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <climits>
#include <cstdarg>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <new>
#include <set>
#include <string>

#include "alloc.h"
#include "error.h"
#include "textconv.h"
#include "wformat.h"
#include "winfile.h"
#include "winnls.h"

namespace {

// Path part maxima of Windows (drive, folder, name, extension), terminator included.
constexpr size_t kMaxDrive = 3;
constexpr size_t kMaxPathPart = 256;
// Work buffer of UStrRemoveChars, terminator included.
constexpr size_t kRemoveCharsBuffer = 1000;
// Longest text and piece of UStrSplitToPtrArray.
constexpr size_t kMaxSplitText = 1023;

const char16_t* OrEmpty(const char16_t* text) { return text ? text : u""; }

// Counts char16_t units without the terminator, so a character outside the basic plane counts as
// two; null gives 0.
size_t Length(const char16_t* text) { return std::char_traits<char16_t>::length(OrEmpty(text)); }

// Copies count characters and a terminator.
void CopyTerminated(char16_t* out, const char16_t* from, size_t count) {
  // A null out means the caller does not want this part. Otherwise out needs room for count + 1
  // units, and count must not exceed what from holds, since no terminator is looked for.
  if (!out) return;
  std::copy_n(from, count, out);
  out[count] = u'\0';
}

// A text-mode stream sits on a binary one and translates line ends as the
// files of this program are written on their original platform: '\n' goes to
// disk as CR LF, CR LF comes back as '\n', a lone CR stays.
struct TextStream {
  // Owned by the stream: TextStreamClose closes it, then deletes the struct together with the
  // buffer.
  FILE* file;
  // The text stream's own buffer, larger than the default: NC programs and
  // listings are written a line at a time.
  std::unique_ptr<char[]> buffer;
};

constexpr size_t kTextStreamBuffer = size_t{1} << 16;

FILE* BinaryOf(void* cookie) { return static_cast<TextStream*>(cookie)->file; }

// Fills buffer from the binary file and compacts it in place. kept never overtakes i, so no unread
// byte is overwritten. The count returned may be smaller than size, which the cookie interface
// allows.
ssize_t TextStreamRead(void* cookie, char* buffer, size_t size) {
  FILE* file = BinaryOf(cookie);
  const size_t got = std::fread(buffer, 1, size, file);
  // 0 tells the stdio layer that the file has ended, so it must not be returned while data
  // remains. Below, a CR is dropped only when its LF is kept, so a read that got at least one byte
  // also returns at least one.
  if (got == 0) return std::ferror(file) ? -1 : 0;
  size_t kept = 0;
  for (size_t i = 0; i < got; ++i) {
    if (buffer[i] == '\r') {
      if (i + 1 < got) {
        // Dropping the CR is enough here: the LF is copied by the next round of the loop.
        if (buffer[i + 1] == '\n') continue;
      } else {
        // The CR is the last byte of this read, so its LF may still be in the file. For "a\r\n"
        // read with size 2, the buffer holds "a\r"; the LF is fetched here and the result is "a\n"
        // with 2 bytes. Any other byte goes back for the next read and the CR stays.
        const int next = std::fgetc(file);
        if (next == '\n') {
          buffer[kept++] = '\n';
          continue;
        }
        if (next != EOF) std::ungetc(next, file);
      }
    }
    buffer[kept++] = buffer[i];
  }
  return static_cast<ssize_t>(kept);
}

// Returns the number of bytes taken from the caller, not the larger number that reaches the disk,
// because stdio compares it with size. A failure returns 0, as a cookie write function must not
// return a negative value.
ssize_t TextStreamWrite(void* cookie, const char* buffer, size_t size) {
  FILE* file = BinaryOf(cookie);
  // Translated a piece at a time: runs up to each line feed as they are, the
  // line feed as CR LF.
  char out[1 << 14];
  size_t used = 0;
  // Empties out even when the write fails; the callers then give up with 0.
  auto flush = [&] {
    const bool written = std::fwrite(out, 1, used, file) == used;
    used = 0;
    return written;
  };
  const char* at = buffer;
  const char* end = buffer + size;
  while (at < end) {
    const auto* feed = static_cast<const char*>(std::memchr(at, '\n', static_cast<size_t>(end - at)));
    const char* runEnd = feed != nullptr ? feed : end;
    // A run longer than the free space is copied in several rounds, with a flush whenever out is
    // full. On leaving the loop, used is therefore below sizeof out.
    while (at < runEnd) {
      const size_t taken = std::min(static_cast<size_t>(runEnd - at), sizeof out - used);
      std::memcpy(out + used, at, taken);
      used += taken;
      at += taken;
      if (used == sizeof out && !flush()) return 0;
    }
    if (feed == nullptr) break;
    // CR and LF need two places, and only one may be left after the run.
    if (sizeof out - used < 2 && !flush()) return 0;
    out[used++] = '\r';
    out[used++] = '\n';
    at = feed + 1;
  }
  if (used > 0 && !flush()) return 0;
  return static_cast<ssize_t>(size);
}

// Moves the binary file and reports the new offset through position, as the cookie interface
// demands. Offsets are those of the file on disk, where a line end counts as two bytes.
int TextStreamSeek(void* cookie, off64_t* position, int whence) {
  FILE* file = BinaryOf(cookie);
  if (fseeko(file, *position, whence) != 0) return -1;
  *position = ftello(file);
  return *position < 0 ? -1 : 0;
}

// Runs when the caller closes the text stream, after stdio has written out what it still held. The
// result of closing the binary file is passed on, so a failure there reaches the caller's fclose.
int TextStreamClose(void* cookie) {
  auto* stream = static_cast<TextStream*>(cookie);
  const int result = std::fclose(stream->file);
  delete stream;
  return result;
}

// Takes ownership of binary: on success it is closed along with the returned stream, on failure it
// is closed here, so the caller must not touch it again in either case.
FILE* WrapTextStream(FILE* binary, const std::string& mode) {
  if (!binary) return nullptr;
  auto* stream = new (std::nothrow) TextStream{binary, nullptr};
  if (stream == nullptr) {
    std::fclose(binary);
    return nullptr;
  }
  const cookie_io_functions_t functions{TextStreamRead, TextStreamWrite, TextStreamSeek, TextStreamClose};
  FILE* text = fopencookie(stream, mode.c_str(), functions);
  // Without a stream the close callback will never run, so file and cookie are released by hand.
  if (!text) {
    std::fclose(binary);
    delete stream;
    return nullptr;
  }
  // Modes starting with 'w' or 'a' get the large buffer; "r" and "r+" keep the default one. If the
  // buffer cannot be allocated, the stream still works with the default. setvbuf has to come
  // before any other operation on the stream.
  if (mode[0] != 'r') {
    stream->buffer.reset(new (std::nothrow) char[kTextStreamBuffer]);
    if (stream->buffer != nullptr) setvbuf(text, stream->buffer.get(), _IOFBF, kTextStreamBuffer);
    // The text stream buffers; the file below it takes each piece at once, so
    // that a flush of the text stream reaches the disk and a full disk shows.
    setvbuf(binary, nullptr, _IONBF, 0);
  }
  return text;
}

// Needed because fopen on Linux opens a folder for reading without complaint, and only the later
// reads fail.
bool IsFolder(FILE* file) {
  struct stat info {};
  return fstat(fileno(file), &info) == 0 && S_ISDIR(info.st_mode);
}

// before gets the text in front of index, after the text behind it; with no
// index, before gets the whole text and after is empty.
int32_t SplitAtIndex(std::u16string_view text, size_t index, char16_t* before, char16_t* after) {
  // The caller can tell "not found" (-1) from a separator at the very start (0, with before
  // empty).
  if (index == std::u16string_view::npos) {
    CopyTerminated(before, text.data(), text.size());
    CopyTerminated(after, text.data(), 0);
    return -1;
  }
  CopyTerminated(before, text.data(), index);
  CopyTerminated(after, text.data() + index + 1, text.size() - index - 1);
  return static_cast<int32_t>(index);
}

bool IsWordSeparator(char16_t c) { return c == u' ' || c == u'\t' || c == u'\n' || c == u'\r'; }

// Where the next UStrTok call with null text goes on; null when no tokenizing is under way. It
// points into the caller's buffer, which must live until the last token has been fetched.
thread_local char16_t* t_tokenPosition = nullptr;

}  // namespace

int32_t UStrToWide(const char* text, char16_t* buffer, int32_t bufferSize) {
  if (!text || !buffer || bufferSize <= 0) return 0;
  // The length -1 makes the terminator part of the conversion, so it is included in the count
  // returned. A text that does not fit gives 0, and the buffer then holds a cut text.
  const int written = MultiByteToWideChar(CP_ACP, 0, text, -1, buffer, bufferSize);
  // What fits has been written: cut it there.
  if (written == 0) buffer[bufferSize - 1] = u'\0';
  return written;
}

int32_t UStrToNarrow(const char16_t* text, char* buffer, int32_t bufferSize) {
  if (!text || !buffer || bufferSize <= 0) return 0;
  const int written = WideCharToMultiByte(CP_ACP, 0, text, -1, buffer, bufferSize, nullptr, nullptr);
  // What fits has been written: cut it there.
  if (written == 0) buffer[bufferSize - 1] = '\0';
  return written;
}

namespace {
// The leading part of a text that a number can be made of, narrowed: white
// space, then ASCII letters, digits, signs, '.' and parentheses ("nan(...)").
std::string NumberPrefix(const char16_t* text) {
  const char16_t* p = OrEmpty(text);
  while (*p == u' ' || (*p >= u'\t' && *p <= u'\r')) ++p;
  std::string narrow;
  // Stops at the first unit outside ASCII, so the cast to char loses nothing. A comma ends the
  // prefix too: "3,5" gives "3".
  for (; *p && *p < 0x80; ++p) {
    const char c = static_cast<char>(*p);
    if (!std::isalnum(static_cast<unsigned char>(c)) && !std::strchr("+-.()_", c)) break;
    narrow.push_back(c);
  }
  return narrow;
}
}  // namespace

double UStrToDouble(const char16_t* text) {
  const std::string narrow = NumberPrefix(text);
  // The C locale keeps '.' as the decimal point whatever locale the process has set. Text without
  // a number gives 0.
  return strtod_l(narrow.c_str(), nullptr, TextConvCLocale());
}

int32_t UStrToInt(const char16_t* text) {
  const std::string narrow = NumberPrefix(text);
  // Base 10 is fixed, so "0x1A" gives 0, the digit in front of the x. Parsing in 64 bits and
  // clamping afterwards makes "3000000000" come out as 2147483647 instead of wrapping.
  const long long value = strtoll_l(narrow.c_str(), nullptr, 10, TextConvCLocale());
  return static_cast<int32_t>(std::clamp<long long>(value, INT32_MIN, INT32_MAX));
}

char16_t* UStrFromInt(int32_t value, char16_t* buffer, int32_t radix) {
  if (!buffer) return buffer;
  buffer[0] = u'\0';
  if (radix < 2 || radix > 36) return buffer;
  // Only radix 10 shows a sign. In other radixes the 32-bit pattern is printed, so -1 in radix 16
  // is "ffffffff".
  const bool negative = radix == 10 && value < 0;
  // Negating as unsigned also works for INT32_MIN, whose magnitude 2147483648 does not fit in
  // int32_t.
  uint32_t magnitude = negative ? 0u - static_cast<uint32_t>(value) : static_cast<uint32_t>(value);
  char16_t digits[33];
  size_t count = 0;
  // Digits come out lowest first and are reversed below. The loop runs at least once, so 0 gives
  // "0". Radix 2 is the longest case with 32 digits, for which buffer needs 33 units.
  do {
    const uint32_t digit = magnitude % static_cast<uint32_t>(radix);
    digits[count++] = static_cast<char16_t>(digit < 10 ? u'0' + digit : u'a' + digit - 10);
    magnitude /= static_cast<uint32_t>(radix);
  } while (magnitude != 0);
  size_t at = 0;
  if (negative) buffer[at++] = u'-';
  while (count > 0) buffer[at++] = digits[--count];
  buffer[at] = u'\0';
  return buffer;
}

// Reads up to and including a line feed, each byte becoming one unit of the same value with no
// decoding. A line longer than bufferSize - 1 is handed out in pieces by successive calls. CR LF
// is folded here as well, so streams opened as binary give the same lines.
char16_t* UStrGetLine(char16_t* buffer, int32_t bufferSize, FILE* stream) {
  if (!buffer || !stream || bufferSize < 2) return nullptr;
  // One lock for the whole line lets the unlocked reads below be used and keeps lines whole when
  // threads share the stream.
  flockfile(stream);
  int32_t count = 0;
  int c = 0;
  while (count < bufferSize - 1 && (c = getc_unlocked(stream)) != EOF) {
    if (c == '\r') {
      const int next = getc_unlocked(stream);
      if (next == '\n') {
        c = '\n';
      } else if (next != EOF) {
        ungetc(next, stream);
      }
    }
    buffer[count++] = static_cast<unsigned char>(c);
    if (c == '\n') break;
  }
  // A last line without a line feed still counts as read. Null is returned at the end of the file
  // with nothing read, or on a read error, and the buffer is then not terminated.
  const bool failed = count == 0 || (c == EOF && ferror_unlocked(stream));
  funlockfile(stream);
  if (failed) return nullptr;
  buffer[count] = u'\0';
  return buffer;
}

FILE* UStrFOpen(const char16_t* path, const char16_t* mode) {
  const std::string native = WinPathToNative(path);
  if (native.empty() || !mode) return nullptr;
  // The mode's letters up to a ",ccs=" part; 't' (text) is the default here.
  std::string fileMode;
  bool binary = false;
  for (const char16_t* m = mode; *m && *m != u','; ++m) {
    if (*m == u'b') binary = true;
    if (*m == u'r' || *m == u'w' || *m == u'a' || *m == u'+' || *m == u'x') fileMode.push_back(static_cast<char>(*m));
  }
  if (fileMode.empty() || (fileMode[0] != 'r' && fileMode[0] != 'w' && fileMode[0] != 'a')) return nullptr;
  // The file below is opened as binary in each case, since the translation is done by the wrapper;
  // 'e' closes it in child processes that run another program.
  FILE* file = std::fopen(native.c_str(), (fileMode + "be").c_str());
  if (!file) return nullptr;
  if (IsFolder(file)) {
    std::fclose(file);
    errno = EISDIR;
    return nullptr;
  }
  return binary ? file : WrapTextStream(file, fileMode);
}

FILE* UStrOpenFileShared(const char16_t* path) {
  HANDLE handle = CreateFileW(path, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                              OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (handle == INVALID_HANDLE_VALUE) return nullptr;
  // From here the descriptor belongs to this function, then to the FILE once fdopen succeeds.
  // Hence the plain close when it does not.
  const int fd = WinHandleReleaseFd(handle);
  FILE* binary = fdopen(fd, "rb");
  if (!binary) {
    close(fd);
    return nullptr;
  }
  return WrapTextStream(binary, "r");
}

int32_t UStrFileExists(const char16_t* path) {
  const std::string native = WinPathToNative(path);
  return !native.empty() && access(native.c_str(), F_OK) == 0 ? 1 : 0;
}

int32_t UStrFileWritable(const char16_t* path) {
  const std::string native = WinPathToNative(path);
  return !native.empty() && access(native.c_str(), W_OK) == 0 ? 1 : 0;
}

const char16_t* UStrGetEnv(const char16_t* name) {
  const std::string narrowName = TextConvWideToUtf8(OrEmpty(name));
  if (narrowName.empty()) return nullptr;
  const char* value = std::getenv(narrowName.c_str());
  if (!value) return nullptr;
  // Values are kept for the life of the process so that a returned pointer
  // stays valid; the set holds each distinct value once.
  static std::mutex mutex;
  // A set keeps its nodes in place when others are inserted, so the c_str() pointers handed out
  // earlier stay valid, even for short strings stored inside the string object itself.
  static std::set<std::u16string> values;
  const std::lock_guard<std::mutex> lock(mutex);
  return values.insert(TextConvUtf8ToWide(value)).first->c_str();
}

// For "C:\nc\part.mpf" the parts are "C:", "\nc\", "part" and ".mpf": the folder keeps its last
// slash and the extension its dot, so joining them gives the path again unless a part was cut to
// its maximum.
void UStrSplitPath(const char16_t* path, char16_t* drive, char16_t* dir, char16_t* fileName, char16_t* ext) {
  std::u16string_view rest(OrEmpty(path));
  const auto put = [](char16_t* out, std::u16string_view part, size_t limit) {
    CopyTerminated(out, part.data(), std::min(part.size(), limit - 1));
  };
  std::u16string_view drivePart;
  if (rest.size() >= 2 && rest[1] == u':') {
    drivePart = rest.substr(0, 2);
    rest.remove_prefix(2);
  }
  const size_t lastSlash = rest.find_last_of(u"/\\");
  const size_t nameStart = lastSlash == std::u16string_view::npos ? 0 : lastSlash + 1;
  const std::u16string_view dirPart = rest.substr(0, nameStart);
  const std::u16string_view namePart = rest.substr(nameStart);
  // Searching only the name keeps a dot in a folder from counting: "a.b/c" has no extension. A
  // name such as ".cfg" is all extension with an empty file name.
  const size_t dot = namePart.rfind(u'.');
  put(drive, drivePart, kMaxDrive);
  put(dir, dirPart, kMaxPathPart);
  put(fileName, namePart.substr(0, dot), kMaxPathPart);
  put(ext, dot == std::u16string_view::npos ? std::u16string_view() : namePart.substr(dot), kMaxPathPart);
}

void UStrCat(char16_t* destination, const char16_t* source) {
  if (destination) UStrCpy(destination + Length(destination), source);
}

const char16_t* UStrChr(const char16_t* text, char16_t ch) {
  if (!text) return nullptr;
  for (const char16_t* p = text;; ++p) {
    // Tested before the end of the text, so searching for u'\0' returns the terminator's position.
    if (*p == ch) return p;
    if (!*p) return nullptr;
  }
}

char16_t* UStrChr(char16_t* text, char16_t ch) {
  return const_cast<char16_t*>(UStrChr(static_cast<const char16_t*>(text), ch));
}

const char16_t* UStrRChr(const char16_t* text, char16_t ch) {
  if (!text) return nullptr;
  const char16_t* found = nullptr;
  for (const char16_t* p = text;; ++p) {
    // The terminator is compared too, so searching for u'\0' finds the end of the text.
    if (*p == ch) found = p;
    if (!*p) return found;
  }
}

char16_t* UStrRChr(char16_t* text, char16_t ch) {
  return const_cast<char16_t*>(UStrRChr(static_cast<const char16_t*>(text), ch));
}

int32_t UStrCmp(const char16_t* a, const char16_t* b) {
  a = OrEmpty(a);
  b = OrEmpty(b);
  while (*a && *a == *b) ++a, ++b;
  // char16_t is unsigned: units above 0x7FFF sort after ASCII.
  if (*a == *b) return 0;
  return *a < *b ? -1 : 1;
}

void UStrCpy(char16_t* destination, const char16_t* source) {
  if (destination) CopyTerminated(destination, OrEmpty(source), Length(source));
}

int32_t UStrLen(const char16_t* text) { return static_cast<int32_t>(Length(text)); }

#if defined(__SSE2__)
namespace {

// Aligned 16-byte loads never cross a page, so the bytes read beyond the
// terminator in the last one are harmless; the address sanitizer, which
// checks bytes, not pages, is told so.
__attribute__((no_sanitize_address, always_inline)) inline unsigned ZeroUnits(const char* block) {
  const __m128i chars = _mm_load_si128(reinterpret_cast<const __m128i*>(block));
  // Each zero unit sets two neighbouring bits, so bit k of the mask stands for byte k of the
  // block.
  return static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi16(chars, _mm_setzero_si128())));
}

}  // namespace

// Unlike Length, needs a text that is not null.
__attribute__((no_sanitize_address)) size_t UStrLength(const char16_t* text) {
  const auto address = reinterpret_cast<uintptr_t>(text);
  // At an odd address the units do not line up with the 16-bit lanes of an aligned block, so the
  // comparison could miss the terminator.
  if ((address & 1) != 0) return std::char_traits<char16_t>::length(text);
  const char* block = reinterpret_cast<const char*>(address & ~uintptr_t{15});
  // The characters in front of the text in its first block do not count.
  unsigned found = ZeroUnits(block) & (~0u << (address & 15));
  while (found == 0) {
    block += 16;
    found = ZeroUnits(block);
  }
  // The lowest set bit is the first zero unit. With the text at offset 6 of its block and the
  // terminator at offset 10, the shift above clears bits 0 to 5, the count of trailing zeros is
  // 10, and (10 - 6) / 2 gives 2 units.
  const char* end = block + __builtin_ctz(found);
  return static_cast<size_t>(end - reinterpret_cast<const char*>(text)) / sizeof(char16_t);
}
#else
size_t UStrLength(const char16_t* text) { return std::char_traits<char16_t>::length(text); }
#endif

// n limits the units taken from source, not the size of destination, which needs room for its
// present text, up to n more units and the terminator.
void UStrNCat(char16_t* destination, const char16_t* source, int32_t n) {
  if (!destination || n < 0) return;
  const size_t count = std::min(Length(source), static_cast<size_t>(n));
  CopyTerminated(destination + Length(destination), OrEmpty(source), count);
}

// Writes exactly n units, as strncpy does: a shorter source is padded with zeros, while one of n
// units or more leaves destination without a terminator. UStrCopyField adds it.
void UStrNCpy(char16_t* destination, const char16_t* source, int32_t n) {
  if (!destination || n <= 0) return;
  const size_t limit = static_cast<size_t>(n);
  const size_t count = std::min(Length(source), limit);
  std::copy_n(OrEmpty(source), count, destination);
  std::fill(destination + count, destination + limit, u'\0');
}

void UStrCopyField(char16_t* destination, int32_t fieldLength, const char16_t* source) {
  if (!destination || fieldLength <= 0) return;
  // A field of 4 takes "abc" from "abcdef" and ends with the terminator. For a field of 1 this
  // call does nothing and only the terminator is written.
  UStrNCpy(destination, source, fieldLength - 1);
  destination[fieldLength - 1] = u'\0';
}

// Works like strtok and overwrites the delimiter behind each token. Runs of delimiters count as
// one: "a,,b" gives "a", "b", then null. Starting on a second text drops the position in the
// first, so two texts cannot be tokenized in turns on one thread.
char16_t* UStrTok(char16_t* text, const char16_t* delimiters) {
  char16_t* p = text ? text : t_tokenPosition;
  if (!p) return nullptr;
  const std::u16string_view set(OrEmpty(delimiters));
  while (*p && set.find(*p) != std::u16string_view::npos) ++p;
  if (!*p) {
    // Without this reset, the next call with null text would go on from an old position.
    t_tokenPosition = nullptr;
    return nullptr;
  }
  char16_t* token = p;
  while (*p && set.find(*p) == std::u16string_view::npos) ++p;
  if (*p) {
    *p = u'\0';
    t_tokenPosition = p + 1;
  } else {
    t_tokenPosition = nullptr;
  }
  return token;
}

int32_t UStrPrintfA(char* buffer, const char* format, ...) {
  if (!buffer || !format) return -1;
  TextConvCLocaleScope cLocale;
  va_list args;
  va_start(args, format);
  const int written = std::vsprintf(buffer, format, args);
  va_end(args);
  return written < 0 ? -1 : written;
}

int32_t UStrPrintf(char16_t* buffer, int32_t bufferSize, const char16_t* format, ...) {
  if (buffer == nullptr || format == nullptr || bufferSize < 1) return -1;
  std::u16string text;
  va_list args;
  va_start(args, format);
  (void)WFormatV(text, format, args);  // the format was checked above
  va_end(args);
  // The text is formatted in full first and then cut to the buffer. The result counts the units
  // stored, so bufferSize - 1 can mean an exact fit as well as a cut text.
  const size_t written = std::min(text.size(), static_cast<size_t>(bufferSize) - 1);
  std::copy_n(text.data(), written, buffer);
  buffer[written] = u'\0';
  return static_cast<int32_t>(written);
}

int32_t UStrScanfA(const char* text, const char* format, ...) {
  if (!text || !format) return 0;
  TextConvCLocaleScope cLocale;
  va_list args;
  va_start(args, format);
  const int converted = std::vsscanf(text, format, args);
  va_end(args);
  return converted;
}

int32_t UStrCutComment(char16_t* text) {
  // Everything from the pair on goes, the line end included: "X1//a\n" becomes "X1" and the result
  // is 2. In "X1//" the pair reaches the last character, so the text stays and the result is -1.
  // Null has length 0 and is never indexed.
  const size_t length = Length(text);
  // The pair must not reach the last character, which is the line end.
  for (size_t i = 0; i + 2 < length; ++i) {
    if (text[i] == u'/' && text[i + 1] == u'/') {
      text[i] = u'\0';
      return static_cast<int32_t>(i);
    }
  }
  return -1;
}

void UStrTrimNewline(char16_t* text) {
  if (!text) return;
  size_t length = Length(text);
  while (length > 0 && (text[length - 1] == u'\n' || text[length - 1] == u'\r')) text[--length] = u'\0';
}

int32_t UStrSplitAt(const char16_t* source, char16_t ch, char16_t* before, char16_t* after) {
  const std::u16string_view text(OrEmpty(source));
  return SplitAtIndex(text, text.find(ch), before, after);
}

int32_t UStrSplitAtLast(const char16_t* source, char16_t ch, char16_t* before, char16_t* after) {
  const std::u16string_view text(OrEmpty(source));
  return SplitAtIndex(text, text.rfind(ch), before, after);
}

// Moves the first word to the front of text and returns its length: "  G01 X5\n" becomes "G01"
// with 3. The word is copied in place, which works because wordLength never passes i. As the last
// character is given up, a text without a line end or blank behind the word loses a letter: "G01"
// becomes "G0".
int32_t UStrFirstWord(char16_t* text) {
  if (!text) return 0;
  const size_t length = Length(text);
  // The last character is never examined: it is the line end or the blank before "=".
  const size_t scanEnd = length > 0 ? length - 1 : 0;
  size_t i = 0;
  while (i < scanEnd && IsWordSeparator(text[i])) ++i;
  size_t wordLength = 0;
  while (i < scanEnd && !IsWordSeparator(text[i])) text[wordLength++] = text[i++];
  text[wordLength] = u'\0';
  return static_cast<int32_t>(wordLength);
}

void UStrSkipLeading(const char16_t* source, char16_t ch, char16_t* out) {
  const std::u16string_view text(OrEmpty(source));
  // When the text consists of ch alone the search gives npos, which min turns into the text's
  // length, so out becomes empty.
  const size_t start = std::min(text.find_first_not_of(ch), text.size());
  CopyTerminated(out, text.data() + start, text.size() - start);
}

int32_t UStrSplitBracketed(const char16_t* source, char16_t open, char16_t close, char16_t* inside, char16_t* before,
                           char16_t* after) {
  const std::u16string_view text(OrEmpty(source));
  const size_t openAt = text.find(open);
  // Searching from openAt + 1 lets open and close be the same character, such as a quote. Nesting
  // is not followed: "f(a(b)c)" gives "a(b" inside and "c)" after.
  const size_t closeAt = openAt == std::u16string_view::npos ? openAt : text.find(close, openAt + 1);
  if (closeAt == std::u16string_view::npos) {
    CopyTerminated(before, text.data(), text.size());
    CopyTerminated(inside, text.data(), 0);
    // Without any open the after part is left as it was.
    if (openAt != std::u16string_view::npos) CopyTerminated(after, text.data(), 0);
    return -2;
  }
  CopyTerminated(before, text.data(), openAt);
  CopyTerminated(inside, text.data() + openAt + 1, closeAt - openAt - 1);
  CopyTerminated(after, text.data() + closeAt + 1, text.size() - closeAt - 1);
  // The length of the inside part, so 0 means an empty pair of brackets and only -2 a missing one.
  return static_cast<int32_t>(closeAt - openAt - 1);
}

int32_t UStrSplitBracketedKeepBlanks(const char16_t* source, char16_t open, char16_t close, char16_t* inside,
                                     char16_t* before, char16_t* blanks, char16_t* after) {
  const std::u16string_view text(OrEmpty(source));
  const size_t openAt = text.find(open);
  const int32_t result = UStrSplitBracketed(source, open, close, inside, before, after);
  // With no open character blanks is left untouched. With an open but no close it becomes empty
  // below, and before keeps the whole text.
  if (openAt == std::u16string_view::npos) return result;
  size_t blankCount = 0;
  if (result >= 0) {
    while (blankCount < openAt && text[openAt - 1 - blankCount] == u' ') ++blankCount;
    // Cuts the blanks off the end of before, to be returned in blanks. For "X  (c)Y" openAt is 3
    // and blankCount 2, so before is "X", blanks holds two spaces, and the result is 1, the length
    // of "c".
    if (before) before[openAt - blankCount] = u'\0';
  }
  if (blanks) {
    std::fill_n(blanks, blankCount, u' ');
    blanks[blankCount] = u'\0';
  }
  return result;
}

// "a;b;c" split at ';' gives "b" in between, "c" in rest and the result 1, the length of rest. The
// text in front of the first ch is not handed out. A second ch at the very end gives 0 with an
// empty rest, while -2 means there are fewer than two.
int32_t UStrSplitAtSecond(const char16_t* source, char16_t ch, char16_t* between, char16_t* rest) {
  const std::u16string_view text(OrEmpty(source));
  const size_t first = text.find(ch);
  const size_t second = first == std::u16string_view::npos ? first : text.find(ch, first + 1);
  if (second == std::u16string_view::npos) {
    CopyTerminated(between, u"", 0);
    CopyTerminated(rest, u"", 0);
    return -2;
  }
  CopyTerminated(between, text.data() + first + 1, second - first - 1);
  CopyTerminated(rest, text.data() + second + 1, text.size() - second - 1);
  return static_cast<int32_t>(text.size() - second - 1);
}

int32_t UStrCopyBefore(const char16_t* source, char16_t ch, char16_t* out) {
  const std::u16string_view text(OrEmpty(source));
  const size_t at = text.find(ch);
  // out is left as it was here. A ch at the very start returns 0 as well but empties out, so the
  // result alone does not tell the two apart.
  if (at == std::u16string_view::npos) return 0;
  CopyTerminated(out, text.data(), at);
  return static_cast<int32_t>(at);
}

int32_t UStrCopyAfterLast(const char16_t* source, char16_t ch, char16_t* out) {
  const std::u16string_view text(OrEmpty(source));
  const size_t at = text.rfind(ch);
  // Without ch, out keeps its old content, and the result is 0 in both cases.
  if (at != std::u16string_view::npos) CopyTerminated(out, text.data() + at + 1, text.size() - at - 1);
  return 0;
}

// Only spaces count as blank: a tab or a line end makes the result 0. Empty and null text are
// blank.
int32_t UStrIsBlank(const char16_t* text) {
  for (const char16_t* p = OrEmpty(text); *p; ++p) {
    if (*p != u' ') return 0;
  }
  return 1;
}

int32_t UStrRemoveChars(char16_t* text, const char16_t* delimiters) {
  if (!text) return 0;
  const std::u16string_view set(OrEmpty(delimiters));
  std::u16string kept;
  for (const char16_t* p = text; *p; ++p) {
    if (set.find(*p) == std::u16string_view::npos) kept.push_back(*p);
  }
  // A text without any token stays as it was.
  if (kept.empty()) return 0;
  // A longer result is cut to 999 units.
  kept.resize(std::min(kept.size(), kRemoveCharsBuffer - 1));
  CopyTerminated(text, kept.data(), kept.size());
  return 0;
}

// Removes the first occurrence of pattern and closes the gap; the text in front of it stays.
// "abXYcd" without "XY" becomes "abcd" and the result is 2, the units moved up. The result is also
// 0 when the pattern stood at the end, so 0 does not prove that nothing was removed.
int32_t UStrCutBefore(char16_t* text, const char16_t* pattern) {
  const size_t length = Length(text);
  const size_t patternLength = Length(pattern);
  if (patternLength == 0) return 0;
  const size_t at = std::u16string_view(text, length).find(std::u16string_view(pattern, patternLength));
  if (at == std::u16string_view::npos) return 0;
  const size_t moved = length - at - patternLength;
  // The extra unit is the terminator. The ranges may overlap, which a forward copy to a lower
  // address allows.
  std::copy_n(text + at + patternLength, moved + 1, text + at);
  return static_cast<int32_t>(moved);
}

// Appends a separately allocated copy of each piece; the array then owns them until
// UStrFreeSplitPieces. Empty pieces are kept: "a,,b" gives three and "a," gives two, while an
// empty text adds none. The result is the array's whole count, including items it held before.
int32_t UStrSplitToPtrArray(const char16_t* text, char16_t sep, PTRARRAY_t* array) {
  if (!array) return 0;
  std::u16string_view rest(OrEmpty(text));
  if (rest.empty()) return array->count;
  rest = rest.substr(0, kMaxSplitText);
  for (bool more = true; more;) {
    const size_t at = rest.find(sep);
    more = at != std::u16string_view::npos;
    const std::u16string_view piece = rest.substr(0, more ? at : rest.size());
    auto* copy = static_cast<char16_t*>(AllocBytes((piece.size() + 1) * sizeof(char16_t)));
    // Pieces appended before this point stay in the array, so the caller still has to free them.
    if (!copy) ERR_RETURN(ERR_OUT_OF_MEMORY);
    CopyTerminated(copy, piece.data(), piece.size());
    // A piece the array does not take is dropped: the array has reported why.
    if (PtrArrayAppend(copy, array) < 0) AllocFree(copy);
    if (more) rest.remove_prefix(at + 1);
  }
  return array->count;
}

void UStrFreeSplitPieces(PTRARRAY_t* array) {
  if (!array) return;
  // Frees every item, not only those of the last split, so the array must hold nothing but blocks
  // from AllocBytes.
  for (int32_t i = 0; i < array->count; ++i) AllocFree(array->items[i]);
  PtrArrayClear(array);
}

// Changes ASCII letters only, whatever the locale, so the length stays the same and letters such
// as umlauts keep their case.
int32_t UStrToLower(char16_t* text) {
  for (char16_t* p = text; p && *p; ++p) {
    if (*p >= u'A' && *p <= u'Z') *p = static_cast<char16_t>(*p + (u'a' - u'A'));
  }
  return 0;
}

int32_t UStrToUpper(char16_t* text) {
  for (char16_t* p = text; p && *p; ++p) {
    if (*p >= u'a' && *p <= u'z') *p = static_cast<char16_t>(*p - (u'a' - u'A'));
  }
  return 0;
}
