/*
 * Carries one posting job from file names to closed output files and a single result code.
 * PostHostRun fills the name buffer and prepares the engine, then Post reads all CL files into
 * toolpaths, opens the outputs and posts. Names are taken back from the engine after Prepare, not
 * from the job. Each stage's own result also lands in PostHostResult, so a caller can tell where a
 * run stopped.
 */
#include "post_host.h"

#include <algorithm>
#include <cstdio>
#include <string_view>

#include "array.h"
#include "cls.h"
#include "error.h"
#include "postdispatch.h"
#include "postengine.h"
#include "ustr.h"

namespace {

void PutName(char16_t* names, int offset, const std::u16string& path) {
  // A longer path is cut to leave room for the terminator, so it cannot run into the next name in
  // the shared buffer.
  const size_t length = std::min<size_t>(path.size(), POST_NAME_SIZE - 1);
  std::copy(path.begin(), path.begin() + static_cast<std::ptrdiff_t>(length), names + offset);
  names[offset + length] = 0;
}

// Three numbers separated by "," (missing ones 0).
POINT3_t ParseTriple(const char16_t* text) {
  double values[3] = {};
  std::u16string_view rest(text);
  for (double& value : values) {
    const size_t comma = rest.find(u',');
    // The copy gives UStrToDouble a terminated string, which a view into the middle of the text is
    // not. "10,-5" gives {10, -5, 0}, and anything after a third comma is ignored.
    const std::u16string number(rest.substr(0, comma));
    value = UStrToDouble(number.c_str());
    if (comma == std::u16string_view::npos) break;
    rest.remove_prefix(comma + 1);
  }
  return {values[0], values[1], values[2]};
}

void FreeToolpaths(PTRARRAY_t* toolpaths) {
  if (toolpaths == nullptr) return;
  for (int i = 0; i < toolpaths->count; ++i) {
    auto* toolpath = static_cast<CLS_t*>(toolpaths->items[i]);
    ClsDestroy(&toolpath);
  }
  PtrArrayFree(toolpaths);
}

// The toolpaths of the job's CL files; null when one does not read.
PTRARRAY_t* ReadToolpaths(const std::vector<std::u16string>& files) {
  PTRARRAY_t* toolpaths = nullptr;
  // An empty job still asks for a capacity of 1 and yields an empty array, not null, so it is
  // posted and not reported as a file error.
  if (PtrArrayCreate(static_cast<int>(std::max<size_t>(files.size(), 1)), 5, &toolpaths) < 0) return nullptr;
  for (const std::u16string& file : files) {
    CLS_t* toolpath = PostReadClFile(file.c_str());
    if (toolpath == nullptr) {
      FreeToolpaths(toolpaths);
      return nullptr;
    }
    PostHostTakeRotaryAxis(toolpath);
    if (PtrArrayAppend(toolpath, toolpaths) < 0) {
      // This toolpath is not in the array yet, so FreeToolpaths would miss it.
      ClsDestroy(&toolpath);
      FreeToolpaths(toolpaths);
      return nullptr;
    }
  }
  return toolpaths;
}

// The files as Prepare settled their names (a listing never overwrites the NC file).
int Post(CPost& post, const PostHostJob& job, PostHostResult* result) {
  PTRARRAY_t* toolpaths = ReadToolpaths(job.clFiles);
  // CL files are read before the outputs are opened, so an unreadable one returns before Post
  // opens the NC file or listing.
  if (toolpaths == nullptr) return ERR_FILE_OPEN;
  const char16_t* listingPath = post.GetNames() + POST_NAME_LISTING;
  FILE* nc = UStrFOpen(post.GetNames() + POST_NAME_OUTPUT, u"w");
  FILE* listing = listingPath[0] == 0 ? nullptr : UStrFOpen(listingPath, u"w");
  int code = 0;
  // A null listing is an error only when a name was given; an empty name means posting without
  // one.
  if (nc == nullptr || (listingPath[0] != 0 && listing == nullptr)) {
    code = ERR_FILE_OPEN;
  } else {
    result->posted =
        post.PostOperations(toolpaths, job.rotaryAxes, 0, post.GetDefinition(), post.GetVariableTable(), nc, listing);
    // A status of -1 is not treated as a failure: the code stays 0 and the caller sees the -1 only
    // in posted.
    if (result->posted < -1) code = result->posted;
  }
  if (listing != nullptr) std::fclose(listing);
  if (nc != nullptr) std::fclose(nc);
  FreeToolpaths(toolpaths);
  return code;
}

}  // namespace

void PostHostTakeRotaryAxis(CLS_t* toolpath) {
  if (toolpath == nullptr || toolpath->records == nullptr) return;
  const CLSToolOp_t* record = toolpath->records;
  // The records form a ring, so the walk ends on returning to the first one. If a keyword occurs
  // more than once, the last occurrence wins.
  do {
    if (record->type == CLS_TEXT) {
      const CLSTEXT_t* text = ClsPayload<CLSTEXT_t>(record);
      const std::u16string_view keyword(text->keyword);
      if (keyword == u"ROTCTR") toolpath->rotaryAxisPoint = ParseTriple(text->params);
      if (keyword == u"ROTAXS") toolpath->rotaryAxisDir = ParseTriple(text->params);
    }
    record = BsListNext(record);
  } while (record != toolpath->records);
}

int PostHostRun(const PostHostJob& job, PostHostResult* result) {
  PostHostResult local;
  if (result == nullptr) result = &local;
  CPost post;
  char16_t* names = nullptr;
  int code = post.AllocNames(&names);
  if (code < 0) return code;
  PutName(names, POST_NAME_OUTPUT, job.nc);
  PutName(names, POST_NAME_LISTING, job.listing);
  PutName(names, POST_NAME_DEFINITION, job.definition);
  result->prepared = post.Prepare();
  code = result->prepared;
  // Any nonzero Prepare result, positive ones included, skips both posting and Finish and is
  // returned as it is.
  if (code == 0) {
    code = Post(post, job, result);
    // Finish follows even when Post failed, and its error count goes to the result without
    // changing the returned code.
    result->finished = post.Finish();
  }
  post.FreeBuffer(&names);
  return code;
}
