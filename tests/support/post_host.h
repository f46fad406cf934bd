// A host of the posting engine for tests and the command-line test tool:
// CL files posted through a definition into an NC file and a listing, in the
// engine's order (AllocNames, Prepare, PostReadClFile, PostOperations,
// Finish).
#pragma once

#include <string>
#include <vector>

struct CLS_t;

struct PostHostJob {
  std::u16string definition;
  std::vector<std::u16string> clFiles;  // one toolpath (operation) each, posted in order
  std::u16string nc;
  std::u16string listing;  // empty: no listing
  int rotaryAxes = 0;      // the engine's multi-axis argument
};

struct PostHostResult {
  int prepared = 0;  // Prepare's result
  int posted = 0;    // PostOperations' result (the posting status)
  int finished = 0;  // Finish's result (the error count)
};

// Runs a job. 0, or the first failure: Prepare's code, -8 for a CL file or an
// output file that does not open, or PostOperations' code.
int PostHostRun(const PostHostJob& job, PostHostResult* result);

// A 4-axis job's rotary axis reaches CL text as ROTCTR/x,y,z and
// ROTAXS/i,j,k lines, which the reader keeps as text: they are put back into
// the toolpath's rotary centre and axis.
void PostHostTakeRotaryAxis(CLS_t* toolpath);
