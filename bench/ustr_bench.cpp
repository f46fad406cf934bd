/*
 * Times the conversions between numbers, narrow bytes, UTF-8 and UTF-16 text. Each benchmark
 * prepares its inputs before its timed loop, so the loop holds the conversion, the indexing and
 * little else, and the results go through DoNotOptimize to keep the calls from being dropped. The
 * looped inputs come in sets of 1024 or 256, which lets a bit mask on a running counter wrap the
 * index without a division.
 */
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "bench_check.h"
#include "textconv.h"
#include "ustr.h"
#include "wformat.h"
#include "wstr.h"

namespace {

// Coordinates as an NC block carries them.
std::vector<double> Coordinates() {
  std::vector<double> values;
  // Runs from -701.44 at i = 0 to 700.1723 at i = 1023. Multiples of 1.37 have two decimals; the i
  // * 0.0001 term fills the third and fourth, so four-place formatting has real digits to produce.
  for (int i = 0; i < 1024; ++i) values.push_back((i - 512) * 1.37 + i * 0.0001);
  return values;
}

void BM_WStrFromDouble(benchmark::State& state) {
  const std::vector<double> values = Coordinates();
  size_t i = 0;
  for (auto _ : state) {
    // The mask wraps the index (1024 & 1023 is 0) and is right only while Coordinates returns
    // exactly 1024 values.
    benchmark::DoNotOptimize(WStrFromDouble(values[i++ & 1023], 4));
  }
}
BENCHMARK(BM_WStrFromDouble);

// Texts of the lengths a definition's variables hold, each at its own address.
std::vector<std::u16string> VariableTexts(size_t length) {
  std::vector<std::u16string> texts;
  // Lengths cycle through length to length + 7, so Arg(4) gives texts of 4 to 11 units and no run
  // sees one fixed length. The 256 entries match the & 255 in LengthOfTexts.
  for (int i = 0; i < 256; ++i) texts.emplace_back(length + (i & 7), static_cast<char16_t>(u'A' + (i % 26)));
  return texts;
}

// UStrLength (eight units a compare) against the plain loop it replaces.
template <size_t (*Length)(const char16_t*)>
void LengthOfTexts(benchmark::State& state) {
  const std::vector<std::u16string> texts = VariableTexts(static_cast<size_t>(state.range(0)));
  size_t i = 0;
  for (auto _ : state) benchmark::DoNotOptimize(Length(texts[i++ & 255].c_str()));
}
// Has the signature the template parameter asks for, so both length functions run over the same
// texts in the same loop.
size_t PlainLength(const char16_t* text) { return std::char_traits<char16_t>::length(text); }
void BM_UStrLength(benchmark::State& state) { LengthOfTexts<UStrLength>(state); }
void BM_PlainLength(benchmark::State& state) { LengthOfTexts<PlainLength>(state); }
BENCHMARK(BM_UStrLength)->Arg(4)->Arg(16)->Arg(64);
BENCHMARK(BM_PlainLength)->Arg(4)->Arg(16)->Arg(64);

void BM_WFormatFixed(benchmark::State& state) {
  const std::vector<double> values = Coordinates();
  size_t i = 0;
  std::u16string out;
  for (auto _ : state) {
    // The string is declared outside the loop and emptied here, so its storage can be reused and
    // the loop mainly times the formatting.
    out.clear();
    BenchCheck(WFormat(out, u"%.4f", values[i++ & 1023]));
    benchmark::DoNotOptimize(out.data());
  }
}
BENCHMARK(BM_WFormatFixed);

void BM_UStrToDouble(benchmark::State& state) {
  std::vector<std::u16string> texts;
  // The inputs are the four-decimal texts that BM_WStrFromDouble produces, made before timing
  // starts.
  for (double value : Coordinates()) texts.push_back(WStrFromDouble(value, 4));
  size_t i = 0;
  for (auto _ : state) benchmark::DoNotOptimize(UStrToDouble(texts[i++ & 1023].c_str()));
}
BENCHMARK(BM_UStrToDouble);

void BM_UStrToInt(benchmark::State& state) {
  std::vector<std::u16string> texts;
  // Spans -4000000 to 4101137 (1023 * 7919 - 4000000), so both signs and several digit counts
  // occur.
  for (int i = 0; i < 1024; ++i) texts.push_back(WStrFromInt(i * 7919 - 4000000));
  size_t i = 0;
  for (auto _ : state) benchmark::DoNotOptimize(UStrToInt(texts[i++ & 1023].c_str()));
}
BENCHMARK(BM_UStrToInt);

void BM_WStrFromInt(benchmark::State& state) {
  int32_t value = -4000000;
  for (auto _ : state) benchmark::DoNotOptimize(WStrFromInt(value += 7919));
}
BENCHMARK(BM_WStrFromInt);

// One line of a definition file, 64 characters.
const char kLine[] = "MOTION_BlockLinear = [SEQ] G1 [X_COORD] [Y_COORD] [Z_COORD] [FR]";

void BM_UStrToWideLine(benchmark::State& state) {
  char16_t buffer[1024];
  for (auto _ : state) {
    benchmark::DoNotOptimize(UStrToWide(kLine, buffer, 1024));
    // Makes the compiler treat the buffer as read, so the stores into it can't be removed as dead.
    benchmark::ClobberMemory();
  }
}
BENCHMARK(BM_UStrToWideLine);

void BM_UStrToNarrowLine(benchmark::State& state) {
  char16_t wide[1024];
  // Widened once here, so the loop times the narrowing alone.
  UStrToWide(kLine, wide, 1024);
  char buffer[1024];
  for (auto _ : state) {
    benchmark::DoNotOptimize(UStrToNarrow(wide, buffer, 1024));
    benchmark::ClobberMemory();
  }
}
BENCHMARK(BM_UStrToNarrowLine);

// The two umlauts are spelled as UTF-8 byte pairs, each becoming one UTF-16 unit. A hex escape
// swallows all hex digits after it; these end correctly because 'h' and 's' are none, but a letter
// from a to f there would need a split literal.
const std::string kPath = "/home/user/Postwright/Posts/M\xC3\xBChle Fr\xC3\xA4se 5-Achs.spm";

void BM_TextConvUtf8ToWide(benchmark::State& state) {
  for (auto _ : state) benchmark::DoNotOptimize(TextConvUtf8ToWide(kPath));
}
BENCHMARK(BM_TextConvUtf8ToWide);

void BM_TextConvWideToUtf8(benchmark::State& state) {
  const std::u16string wide = TextConvUtf8ToWide(kPath);
  for (auto _ : state) benchmark::DoNotOptimize(TextConvWideToUtf8(wide));
}
BENCHMARK(BM_TextConvWideToUtf8);

void BM_TextConvBytesToWideLine(benchmark::State& state) {
  for (auto _ : state) benchmark::DoNotOptimize(TextConvBytesToWide(kLine));
}
BENCHMARK(BM_TextConvBytesToWideLine);

}  // namespace
