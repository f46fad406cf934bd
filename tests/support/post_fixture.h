// Test helpers for the posting engine: a run prepared from a definition file,
// with fresh NC and listing files for every block written.
#pragma once

#include <cstdio>
#include <ctime>
#include <functional>
#include <string>
#include <vector>

#include "postengine.h"
#include "scoped_env.h"
#include "scratch_dir.h"
#include "tab.h"

struct PTRARRAY_t;

// The path of a file under tests/data/post.
std::string PostDataFile(const std::string& name);

// Replaces the lines of a definition's line list.
void PostSetLines(PTRARRAY_t* list, const std::vector<std::u16string>& lines);

// Tuesday, March 05, 2024, 14:07:09 UTC.
void PostPinnedClock(std::tm* now);

// NC or listing text with LF line ends, for readable expectations.
std::string PostLf(const std::string& text);
// The NC lines between the program start (three lines) and the program end
// ("M05", "M09", "M30", "%") that the end-to-end definitions share; the
// whole text when it has neither.
std::string PostProgramBody(const std::string& nc);

// Resets the process-wide state that posting leaves behind (decimal
// character, posting status, clock) when made and when it goes.
struct PostGlobalsGuard {
  PostGlobalsGuard();
  ~PostGlobalsGuard();
};

// The environment the engine reads, cleared for a run that must not depend on
// the machine it runs on, and the process-wide state guarded.
struct PostPlainEnvironment {
  ScopedEnv zScale{"TXPOST_ZSCALEFACTOR", nullptr};
  ScopedEnv angleModal{"TXPOST_ANGLE_MODAL", nullptr};
  ScopedEnv setupFirst{"TCORPOST_SETUPBEFORETOOLCHANGE", nullptr};
  ScopedEnv toolLength{"TXPOST_ZOFFSETBYTOOLLENGTH", nullptr};
  ScopedEnv dot{"TXPOST_DOT_CHAR", nullptr};
  PostGlobalsGuard globals;
};

class PostRun {
 public:
  // Prepares a run of the definition file; prepared holds Prepare's result.
  explicit PostRun(const std::string& definitionPath);
  ~PostRun();
  PostRun(const PostRun&) = delete;
  PostRun& operator=(const PostRun&) = delete;

  POSTDEF_t* Def() { return post.GetDefinition(); }
  POSTVARTABLE_t* Table() { return post.GetVariableTable(); }
  POSTVAR_t** Index() { return post.GetSlotIndex(); }
  // The variable of that keyword (a test failure when missing).
  POSTVAR_t* Var(const char16_t* keyword);
  void SetText(const char16_t* keyword, const std::u16string& text, int info);
  int Errors();  // TRANS_ERROR
  std::u16string Text(const char16_t* keyword);

  struct Written {
    int result;
    std::string nc;
    std::string listing;
  };
  // One PostWriteBlock into fresh files.
  Written Write(const std::u16string& line, int kind);
  // Whatever write puts into fresh NC and listing files; result is its result.
  Written Capture(const std::function<int(FILE* nc, FILE* listing)>& write);
  // CL texts, one toolpath each, read as CL files (ROTCTR and ROTAXS lines
  // name a rotary axis) and posted with PostOperations into fresh files;
  // result is its result.
  Written PostCl(const std::vector<std::string>& clTexts, int multiAxis = 0, int arcFlag = 0);

  // A run starts from the process-wide posting state at rest and leaves it so.
  PostGlobalsGuard globals;
  ScratchDir dir;
  CPost post;
  char16_t* names = nullptr;
  int prepared = 0;
};
