/*
 * Checks the thin layer that forwards Voronoi offsets to a process-wide pair of entry functions,
 * one for closed and one for open traces. Each test installs its own pair, or none, through a
 * guard that restores the earlier one when the test ends. Stub entries record their arguments or
 * return an error, so no real offset is computed here.
 */
#include "traceoffsetvoronoi.h"

#include <gtest/gtest.h>

#include <vector>

#include "error.h"
#include "error_recorder.h"
#include "trace_fixture.h"
#include "traceoffset.h"
#include "traceoffsetclosed.h"

namespace {

// The entries are process-wide, and the other offset tests of the program
// reach the Voronoi interface through them: each test here puts them back.
class EntriesGuard {
 public:
  // Installing new entries returns the earlier ones, which are kept for the destructor. Passing
  // null leaves no entries installed.
  explicit EntriesGuard(const TRACEOFFSETVORONOI_t* entries) : previous_(TraceOffsetSetVoronoi(entries)) {}
  ~EntriesGuard() { (void)TraceOffsetSetVoronoi(&previous_); }
  // A copy would put the old entries back a second time, possibly over those of a later guard.
  EntriesGuard(const EntriesGuard&) = delete;
  EntriesGuard& operator=(const EntriesGuard&) = delete;

 private:
  TRACEOFFSETVORONOI_t previous_;
};

struct Call {
  int32_t side;
  double d, tol, simpTol;
  const TRACE_t* trace;
};
// Shared between tests because the entries have no parameter for user data; clear it before
// counting calls.
std::vector<Call> calls;

int32_t Recording(int32_t side, double d, double tol, double simpTol, const TRACE_t* trace, TRACELISTNODE_t**) {
  calls.push_back({side, d, tol, simpTol, trace});
  return 0;
}

int32_t Failing(int32_t, double, double, double, const TRACE_t*, TRACELISTNODE_t**) { return ERR_OUT_OF_MEMORY; }

TEST(TraceOffsetVoronoi, WithoutEntriesEveryOffsetFailsAndAppendsNothing) {
  EntriesGuard none(nullptr);
  ScopedErrorRecorder recorder;
  ScopedTraces traces;
  const TRACE_t* square = traces.Make({{0, 0, 0}, {10, 0, 0}, {10, 10, 0}, {0, 10, 0}, {0, 0, 0}});
  TRACELISTNODE_t* results = nullptr;
  EXPECT_EQ(TraceOffsetVoronoiClosed(TRACEOFFSET_LEFT, 1.0, 0.001, 0.001, square, &results), ERR_FAILED);
  EXPECT_EQ(TraceOffsetVoronoiOpen(TRACEOFFSET_LEFT, 1.0, 0.001, 0.001, square, &results), ERR_FAILED);
  EXPECT_EQ(TraceOffsetByVoronoi(TRACEOFFSET_LEFT, 1.0, 0.001, nullptr, square, &results), ERR_FAILED);
  EXPECT_EQ(results, nullptr);
  EXPECT_EQ(recorder.Codes().front(), ERR_FAILED);
}

TEST(TraceOffsetVoronoi, EachEntryGetsItsCallAndPassesItsCodeOn) {
  const TRACEOFFSETVORONOI_t entries{Recording, Failing};
  EntriesGuard guard(&entries);
  ScopedErrorRecorder recorder;
  ScopedTraces traces;
  // An open line is enough even for the closed call, since the trace is passed on without a look
  // at its shape.
  const TRACE_t* line = traces.Make({{0, 0, 0}, {10, 0, 0}});
  TRACELISTNODE_t* results = nullptr;
  calls.clear();
  EXPECT_EQ(TraceOffsetVoronoiClosed(TRACEOFFSET_RIGHT, 2.0, 0.01, 0.005, line, &results), 0);
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0].side, TRACEOFFSET_RIGHT);
  EXPECT_EQ(calls[0].d, 2.0);
  EXPECT_EQ(calls[0].tol, 0.01);
  EXPECT_EQ(calls[0].simpTol, 0.005);
  EXPECT_EQ(calls[0].trace, line);
  EXPECT_EQ(TraceOffsetVoronoiOpen(TRACEOFFSET_LEFT, 2.0, 0.01, 0.005, line, &results), ERR_OUT_OF_MEMORY);
  // Still one call: the open offset went to Failing, the second entry, and not to Recording.
  EXPECT_EQ(calls.size(), 1u);
  EXPECT_EQ(results, nullptr);
}

}  // namespace
