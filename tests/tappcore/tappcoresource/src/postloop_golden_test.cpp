// CL files posted end to end through hand-written definitions, against NC and
// listing files written and checked by hand (tests/data/post/e2e).
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "post_fixture.h"
#include "post_host.h"
#include "scratch_dir.h"

namespace {

std::string E2eFile(const std::string& name) { return PostDataFile("e2e/" + name); }

std::u16string Widen(const std::string& text) { return std::u16string(text.begin(), text.end()); }

struct GoldenCase {
  const char* name;  // output files <name>.nc and <name>.lis, goldens <name>_expected.*
  const char* definition;
  std::vector<const char*> clFiles;
};

const std::vector<GoldenCase> kGoldenCases = {
    // 3-axis lines and arcs (a full circle among them), a helix, a work
    // offset, coolant, two operations with a tool change.
    {"mill", "ngc.spm", {"mill_op1.cl", "mill_op2.cl"}},
    // Drilling, peck drilling, tapping and boring cycles; the feed in force
    // after each; a second cycle end.
    {"drill", "ngc.spm", {"drill.cl"}},
    // The same holes through a definition without cycle codes.
    {"nocycle", "nocycle.spm", {"drill.cl"}},
    // The automatic, box and single-block thread cycles.
    {"thread", "lathe.spm", {"thread.cl"}},
    // A 4-axis job wrapped about X, a rotary table and a dwell.
    {"wrap", "wrap.spm", {"wrap.cl"}},
    // GOTO4AX and GOTO5AX positions with their angles in degrees.
    {"five", "rotary.spm", {"five.cl"}},
};

}  // namespace

TEST(PostGolden, ClFilesPostToHandCheckedFiles) {
  for (const GoldenCase& c : kGoldenCases) {
    SCOPED_TRACE(c.name);
    PostPlainEnvironment environment;
    ScratchDir dir;
    PostHostJob job;
    job.definition = Widen(E2eFile(c.definition));
    for (const char* cl : c.clFiles) job.clFiles.push_back(Widen(E2eFile(cl)));
    job.nc = dir.WideFile(std::string(c.name) + ".nc");
    job.listing = dir.WideFile(std::string(c.name) + ".lis");
    PostHostResult result;
    ASSERT_EQ(PostHostRun(job, &result), 0);
    EXPECT_EQ(result.posted, 0);
    EXPECT_EQ(result.finished, 0);
    EXPECT_EQ(ReadBytes(dir.File(std::string(c.name) + ".nc")),
              ReadBytes(E2eFile(std::string(c.name) + "_expected.nc")));
    EXPECT_EQ(ReadBytes(dir.File(std::string(c.name) + ".lis")),
              ReadBytes(E2eFile(std::string(c.name) + "_expected.lis")));
  }
}

// The command-line host gives the same files (skipped where it is not built).
TEST(PostGolden, CommandLineHostPostsTheSameFiles) {
  const std::filesystem::path host =
      std::filesystem::read_symlink("/proc/self/exe").parent_path() / "tests/tools/posthost";
  if (!std::filesystem::exists(host)) GTEST_SKIP() << "posthost is not built";
  PostPlainEnvironment environment;
  ScratchDir dir;
  const std::string command = host.string() + " '" + E2eFile("ngc.spm") + "' '" + E2eFile("mill_op1.cl") + "' '" +
                              dir.File("mill.nc") + "' '" + dir.File("mill.lis") + "' '" + E2eFile("mill_op2.cl") + "'";
  ASSERT_EQ(std::system(command.c_str()), 0);
  EXPECT_EQ(ReadBytes(dir.File("mill.nc")), ReadBytes(E2eFile("mill_expected.nc")));
  EXPECT_EQ(ReadBytes(dir.File("mill.lis")), ReadBytes(E2eFile("mill_expected.lis")));
  // A CL file that does not open fails the run.
  const std::string missing =
      host.string() + " '" + E2eFile("ngc.spm") + "' '" + dir.File("missing.cl") + "' '" + dir.File("x.nc") + "' ''";
  EXPECT_EQ(WEXITSTATUS(std::system(missing.c_str())), 2);
}
