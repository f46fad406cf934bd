/*
 * Runs the posting engine in a scratch directory and hands its output back as strings. A run
 * places three file names in the engine's name buffer and calls Prepare, after which Write and
 * PostCl both go through Capture, which supplies open NC and listing files and reads them back.
 * Decimal character, posting status and clock are process-wide, so a guard resets them around each
 * run.
 */
#include "post_fixture.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>

#include "array.h"
#include "cls.h"
#include "post_host.h"
#include "postblock.h"
#include "postclock.h"
#include "postdispatch.h"
#include "postexpr.h"
#include "pwr.h"
#include "ustr.h"

std::string PostLf(const std::string& text) {
  std::string out;
  for (size_t i = 0; i < text.size(); ++i) {
    // Only a CR directly before an LF is dropped, so "a\r\r\nb" becomes "a\r\nb" and a lone CR
    // stays visible to the test.
    if (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n') continue;
    out.push_back(text[i]);
  }
  return out;
}

std::string PostProgramBody(const std::string& nc) {
  const std::string text = PostLf(nc);
  size_t start = 0;
  for (int i = 0; i < 3 && start != std::string::npos; ++i) start = text.find('\n', start) + 1;
  // The search runs from the end, so an earlier M05 in the program does not cut the body short.
  // For "%\nO1\nG21\nG0 X1\nM05\nM09\nM30\n%\n" start is 9 and end is 15, which leaves "G0 X1\n".
  const size_t end = text.rfind("M05\nM09\nM30\n%\n");
  if (start == std::string::npos || end == std::string::npos || end < start) return text;
  return text.substr(start, end - start);
}

std::string PostDataFile(const std::string& name) {
  const char* root = std::getenv("TX_TEST_DATA_DIR");
  return std::string(root != nullptr ? root : "tests/data") + "/post/" + name;
}

void PostSetLines(PTRARRAY_t* list, const std::vector<std::u16string>& lines) {
  PwrListClear(list);
  for (const std::u16string& line : lines)
    EXPECT_GE(PwrListAppendCopy(list, line.c_str(), static_cast<int>(line.size())), 0);
}

void PostPinnedClock(std::tm* now) {
  *now = {};
  now->tm_year = 2024 - 1900;
  now->tm_mon = 2;
  now->tm_mday = 5;
  now->tm_wday = 2;
  // Days count from 0 on January 1: 31 + 29 (leap year) + 4 = 64. It has to agree with the month
  // and day above, since nothing normalizes the fields.
  now->tm_yday = 64;
  now->tm_hour = 14;
  now->tm_min = 7;
  now->tm_sec = 9;
  now->tm_zone = "UTC";
}

PostGlobalsGuard::PostGlobalsGuard() {
  TabSetDecimalChar(u".");
  PostSetPostingStatus(0);
  PostSetClock(PostPinnedClock);
}

// Sets fixed resting values rather than those found at construction, so a test's own settings do
// not come back after a nested guard ends.
PostGlobalsGuard::~PostGlobalsGuard() {
  TabSetDecimalChar(u".");
  PostSetPostingStatus(0);
  PostSetClock(nullptr);
}

namespace {

void PutName(char16_t* names, int offset, const std::u16string& path) {
  std::copy(path.begin(), path.end(), names + offset);
  names[offset + path.size()] = 0;
}

// Widens byte by byte without decoding, so the text has to be ASCII.
std::u16string Widen(const std::string& text) { return std::u16string(text.begin(), text.end()); }

}  // namespace

PostRun::PostRun(const std::string& definitionPath) {
  EXPECT_EQ(post.AllocNames(&names), 0);
  PutName(names, POST_NAME_OUTPUT, dir.WideFile("out.nc"));
  PutName(names, POST_NAME_LISTING, dir.WideFile("out.lis"));
  PutName(names, POST_NAME_DEFINITION, Widen(definitionPath));
  // Prepare comes after all three names are in place. Its result is only stored, so a test that
  // needs a good definition has to check prepared itself.
  prepared = post.Prepare();
}

PostRun::~PostRun() { post.FreeBuffer(&names); }

POSTVAR_t* PostRun::Var(const char16_t* keyword) {
  POSTVAR_t* var = nullptr;
  EXPECT_EQ(TabFind(Table(), keyword, &var), 1)
      << std::string(keyword, keyword + std::char_traits<char16_t>::length(keyword));
  return var;
}

void PostRun::SetText(const char16_t* keyword, const std::u16string& text, int info) {
  if (POSTVAR_t* var = Var(keyword)) {
    TabSetString(var, text.c_str());
    var->Info = info;
  }
}

int PostRun::Errors() { return Var(u"TRANS_ERROR")->IntValue; }

std::u16string PostRun::Text(const char16_t* keyword) { return Var(keyword)->StringValue; }

PostRun::Written PostRun::Write(const std::u16string& line, int kind) {
  return Capture([&](FILE* nc, FILE* listing) {
    return PostWriteBlock(line.c_str(), Def(), kind, Table(), nc, listing, Index());
  });
}

PostRun::Written PostRun::Capture(const std::function<int(FILE* nc, FILE* listing)>& write) {
  // Every capture reuses the same two names, and mode "w" empties them, so the result holds this
  // call's output alone.
  FILE* nc = UStrFOpen(dir.WideFile("block.nc").c_str(), u"w");
  FILE* listing = UStrFOpen(dir.WideFile("block.lis").c_str(), u"w");
  Written written{};
  written.result = write(nc, listing);
  // Both files are closed before they are read, since buffered output may not have reached the
  // disk until then.
  std::fclose(nc);
  std::fclose(listing);
  written.nc = ReadBytes(dir.File("block.nc"));
  written.listing = ReadBytes(dir.File("block.lis"));
  return written;
}

PostRun::Written PostRun::PostCl(const std::vector<std::string>& clTexts, int multiAxis, int arcFlag) {
  PTRARRAY_t* toolpaths = nullptr;
  // The extra place keeps the requested capacity at least 1 when there are no CL texts.
  EXPECT_EQ(PtrArrayCreate(static_cast<int>(clTexts.size()) + 1, 5, &toolpaths), 0);
  for (size_t i = 0; i < clTexts.size(); ++i) {
    const std::string name = "op" + std::to_string(i) + ".cl";
    WriteBytes(dir.File(name), clTexts[i]);
    CLS_t* toolpath = PostReadClFile(dir.WideFile(name).c_str());
    EXPECT_NE(toolpath, nullptr);
    // Has to happen before posting, because the reader leaves the rotary centre and axis as text
    // records.
    PostHostTakeRotaryAxis(toolpath);
    EXPECT_GE(PtrArrayAppend(toolpath, toolpaths), 0);
  }
  Written written = Capture([&](FILE* nc, FILE* listing) {
    return post.PostOperations(toolpaths, multiAxis, arcFlag, Def(), Table(), nc, listing);
  });
  for (int i = 0; i < toolpaths->count; ++i) {
    auto* toolpath = static_cast<CLS_t*>(toolpaths->items[i]);
    // The toolpaths are destroyed one by one before the array that holds their pointers goes.
    ClsDestroy(&toolpath);
  }
  PtrArrayFree(toolpaths);
  return written;
}
