#include "clsline.h"

#include <charconv>
#include <limits>

#include "clsgrammar.h"
#include "error.h"

namespace {

// "%f" of printf in the C locale, which std::to_chars follows for a given
// precision; it needs no locale switch per number (cls_bench: writing CL).
void AppendNumber(std::string& out, double value) {
  char digits[std::numeric_limits<double>::max_exponent10 + 32];
  const std::to_chars_result result = std::to_chars(digits, digits + sizeof digits, value, std::chars_format::fixed, 6);
  out.append(digits, result.ptr);
}

void AppendInteger(std::string& out, int32_t value) {
  char digits[16];
  const std::to_chars_result result = std::to_chars(digits, digits + sizeof digits, value);
  out.append(digits, result.ptr);
}

char Byte(char16_t unit) { return unit <= 255 ? static_cast<char>(static_cast<unsigned char>(unit)) : '?'; }

void AppendOneLine(std::string& out, std::u16string_view text) {
  for (char16_t unit : text) out.push_back(unit == u'\r' || unit == u'\n' ? ' ' : Byte(unit));
}

}  // namespace

int32_t ClsLineArg::Integer() const { return kind_ == Kind::kInteger ? integer_ : ClsTruncatedInt(number_); }

void ClsLineWriter::Put(const char16_t* format, std::initializer_list<ClsLineArg> args) {
  if (file_ == nullptr || format == nullptr) return;
  const ClsLineArg* arg = args.begin();
  for (const char16_t* at = format; *at != 0; ++at) {
    if (*at != u'%' || (at[1] != u'f' && at[1] != u'd' && at[1] != u's')) {
      line_.push_back(Byte(*at));
      continue;
    }
    ++at;
    if (arg == args.end()) continue;
    switch (*at) {
      case u'f': AppendNumber(line_, arg->Number()); break;
      case u'd': AppendInteger(line_, arg->Integer()); break;
      default: AppendOneLine(line_, arg->Text()); break;
    }
    ++arg;
  }
  Write();
}

void ClsLineWriter::PutRaw(std::u16string_view text) {
  if (file_ == nullptr) return;
  for (char16_t unit : text) line_.push_back(Byte(unit));
  Write();
}

void ClsLineWriter::Write() {
  if (line_.empty()) return;
  if (std::fwrite(line_.data(), 1, line_.size(), file_) != line_.size()) failed_ = true;
  count_ += static_cast<int32_t>(line_.size());
  line_.clear();
}

void ClsLineWriter::Flush() {
  if (file_ != nullptr && std::fflush(file_) != 0) failed_ = true;
}

int32_t ClsLineWriter::Status() const { return failed_ ? ERR_TEXT_WRITE : 0; }
