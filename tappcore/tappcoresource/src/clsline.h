// The output side of the CL line grammar (clsgrammar.h): lines composed from
// printf-like formats and written to a stream one byte a character (units
// above 255 as '?'), numbers in the C locale whatever the process locale.
//
// Stored texts that stand in one line (names, keywords, parameter texts) are
// written with their carriage returns and line feeds as blanks, so that no
// text can start a statement of its own when the file is read back.
#pragma once

#include <cstdint>
#include <cstdio>
#include <initializer_list>
#include <string>
#include <string_view>

// One argument of a line format.
class ClsLineArg {
 public:
  enum class Kind { kNumber, kInteger, kText };
  ClsLineArg(double value) : kind_(Kind::kNumber), number_(value) {}           // NOLINT: formats read like printf
  ClsLineArg(int32_t value) : kind_(Kind::kInteger), integer_(value) {}        // NOLINT
  ClsLineArg(std::u16string_view text) : kind_(Kind::kText), text_(text) {}    // NOLINT
  ClsLineArg(const std::u16string& text) : kind_(Kind::kText), text_(text) {}  // NOLINT
  ClsLineArg(const char16_t* text) : kind_(Kind::kText), text_(text != nullptr ? text : u"") {}  // NOLINT

  Kind kind() const { return kind_; }
  double Number() const { return kind_ == Kind::kInteger ? integer_ : number_; }
  int32_t Integer() const;
  std::u16string_view Text() const { return kind_ == Kind::kText ? text_ : std::u16string_view(); }

 private:
  Kind kind_;
  double number_ = 0.0;
  int32_t integer_ = 0;
  std::u16string_view text_;
};

// Writes CL lines to one stream and remembers whether a write failed. A
// null stream takes nothing and never fails.
class ClsLineWriter {
 public:
  explicit ClsLineWriter(FILE* file) : file_(file) {}
  ClsLineWriter(const ClsLineWriter&) = delete;
  ClsLineWriter& operator=(const ClsLineWriter&) = delete;

  // Writes the format with its conversions in order: "%f" a number with six
  // decimals, "%d" an integer, "%s" a one-line text; every other character
  // as it stands. A conversion without its argument writes nothing.
  void Put(const char16_t* format, std::initializer_list<ClsLineArg> args = {});
  // A stored text exactly as it stands, line feeds included.
  void PutRaw(std::u16string_view text);
  // Hands what the stream buffers to the file, so that a full disk shows
  // here; a failure counts as a failed write.
  void Flush();
  // 0, or -16 once a write has failed (not reported here).
  int32_t Status() const;
  // The number of characters written so far.
  int32_t Count() const { return count_; }

 private:
  void Write();

  FILE* file_;
  std::string line_;
  int32_t count_ = 0;
  bool failed_ = false;
};
