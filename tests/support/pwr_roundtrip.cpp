/*
 * Saves a definition that was read from one file, reads the saved file again and reports the first
 * field whose meaning changed. The round trip fills two records, one from each file, then walks
 * the field table, where a field's kind decides how its two values are made comparable. An empty
 * string stands for agreement all the way up, so each difference has to come back as non-empty
 * text.
 */
#include "pwr_roundtrip.h"

#include <charconv>
#include <string_view>
#include <vector>

#include "array.h"
#include "pwrfields.h"
#include "pwrfile.h"
#include "textconv.h"

namespace {

std::string Narrow(std::u16string_view text) { return TextConvWideToUtf8(text); }

std::u16string_view TrimLineEnd(std::u16string_view text) {
  while (!text.empty() && (text.back() == u'\r' || text.back() == u'\n')) text.remove_suffix(1);
  return text;
}

// The lines a list gives back after a save and a read.
std::vector<std::u16string> ReadBackLines(const PTRARRAY_t* list) {
  // Each item is trimmed at its end and then cut at its line feeds: "a\r\n\nb\r\n" gives "a", ""
  // and "b". An empty item still gives one empty line, while a null list gives none.
  std::vector<std::u16string> lines;
  if (list == nullptr) return lines;
  for (int32_t i = 0; i < list->count; ++i) {
    std::u16string_view rest = TrimLineEnd(static_cast<const char16_t*>(list->items[i]));
    for (;;) {
      const size_t lineFeed = rest.find(u'\n');
      lines.emplace_back(TrimLineEnd(rest.substr(0, lineFeed)));
      if (lineFeed == std::u16string_view::npos) break;
      rest.remove_prefix(lineFeed + 1);
    }
  }
  return lines;
}

std::string Joined(const std::vector<std::u16string>& lines) {
  std::string text;
  for (const std::u16string& line : lines) text += "[" + Narrow(line) + "]";
  return text;
}

std::string AsWritten(double value, int decimals) {
  char buffer[400];
  // Reals are compared by this text, so with 3 decimals 0.1234 and 0.1231 agree as 0.123.
  const auto [end, error] = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::fixed, decimals);
  return error == std::errc() ? std::string(buffer, end) : "?";
}

// The bar between the values keeps a difference non-empty even when one side is an empty text.
std::string FieldDifference(POSTDEF_t* a, POSTDEF_t* b, const PWRFIELD_t& field) {
  switch (field.kind) {
    case PWR_KIND_INT: {
      const int32_t x = *PwrFieldInt(a, field), y = *PwrFieldInt(b, field);
      return x == y ? "" : std::to_string(x) + " | " + std::to_string(y);
    }
    case PWR_KIND_REAL: {
      const std::string x = AsWritten(*PwrFieldReal(a, field), field.decimals);
      const std::string y = AsWritten(*PwrFieldReal(b, field), field.decimals);
      return x == y ? "" : x + " | " + y;
    }
    case PWR_KIND_LIST: {
      const auto x = ReadBackLines(*PwrFieldList(a, field)), y = ReadBackLines(*PwrFieldList(b, field));
      return x == y ? "" : Joined(x) + " | " + Joined(y);
    }
    default: {
      const std::u16string_view x = PwrFieldText(a, field), y = PwrFieldText(b, field);
      return x == y ? "" : Narrow(x) + " | " + Narrow(y);
    }
  }
}

struct Record {
  POSTDEF_t* postDef = nullptr;
  Record() {
    // A record whose defaults could not all be set is not compared.
    if (PwrCreate(&postDef) == 0 && PwrSetDefaults(postDef) != 0) PwrFree(&postDef);
  }
  ~Record() { PwrFree(&postDef); }
};

}  // namespace

std::string PwrMeaningDifference(POSTDEF_t* a, POSTDEF_t* b) {
  int count = 0;
  const PWRFIELD_t* fields = PwrFieldTable(&count);
  for (int i = 0; i < count; ++i) {
    const PWRFIELD_t& field = fields[i];
    if (field.flags & (PWR_FLAG_NOT_WRITTEN | PWR_FLAG_LEGACY)) continue;
    const std::string difference = FieldDifference(a, b, field);
    if (!difference.empty()) {
      return Narrow(PwrSectionTable()[field.section].name) + "_" + Narrow(field.key) + ": " + difference;
    }
  }
  return "";
}

std::string PwrRoundTripDifference(const std::u16string& path, const std::u16string& savedPath, int* saveResult) {
  int unused = 0;
  // Results go through this reference whether or not the caller passed a pointer; the 0 set next
  // covers the returns before the save.
  int& written = saveResult != nullptr ? *saveResult : unused;
  written = 0;
  Record read;
  if (read.postDef == nullptr) return "no record";
  const int readResult = PwrRead(path.c_str(), 0, read.postDef);
  if (readResult != 1 && readResult != -3) return "";
  read.postDef->INFORMATION_Version = PWR_CURRENT_VERSION;
  written = PwrWrite(savedPath.c_str(), read.postDef);
  // These refusals count as no difference, but the caller can still tell them from a match by the
  // save result.
  if (written == PWR_ERR_LINE_ENDS_BLOCK || written == PWR_ERR_VALUE_LINE_FEED || written == PWR_ERR_LINE_TOO_LONG) {
    return "";
  }
  if (written != 1) return "save failed: " + std::to_string(written);
  // The second record starts from the defaults too, so a value lost in the save shows up where it
  // differed from its default.
  Record back;
  if (back.postDef == nullptr) return "no record";
  const int backResult = PwrRead(savedPath.c_str(), 0, back.postDef);
  if (backResult != 1) return "saved file read as " + std::to_string(backResult);
  return PwrMeaningDifference(read.postDef, back.postDef);
}
