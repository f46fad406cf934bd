#include <gtest/gtest.h>

#include <string>

#include "nlibinterface.h"
#include "scratch_dir.h"
#include "shell.h"
#include "shell_builder.h"

namespace {

std::string Golden(const std::string& name) { return ReadBytes(std::string(TX_TEST_DATA_DIR) + "/shelldump/" + name); }

}  // namespace

TEST(ShellDumpText, EmptyShellGivesTheCountsAndSeparators) {
  ScratchDir dir;
  SHELL_t* shell = MakeEmptyShell();
  const std::u16string path = dir.WideFile("empty.txt");
  ShellDumpText(shell, path.c_str());
  const std::string expected = Golden("empty.txt");
  ASSERT_FALSE(expected.empty());
  EXPECT_EQ(ReadBytes(dir.File("empty.txt")), expected);
  ShellFree(&shell);
}

// A face on the plane z = 0 mapping (u, v) to (2u, 3v): the trims sample
// their par-curves on the surface, the edges their own curves. Edge 3's
// curve is not listed, trim 3 has no par-curve, trim 1 runs reversed and the
// loop is not classified.
TEST(ShellDumpText, OneFaceShellMatchesTheGoldenFile) {
  ScratchDir dir;
  SHELL_t* shell = MakeEmptyShell();
  SHELLFACE_t* face = MakeQuadFace(shell->stack, {{{0, 0, 0}, {2, 0, 0}, {2, 3, 0}, {0, 3, 0}}});
  ASSERT_EQ(ShellAddFace(face, shell), 0);
  SHELLLOOP_t* loop = ItemAt<SHELLLOOP_t>(face->loops, 0);
  loop->type = LOOP_UNCLASSIFIED;
  ItemAt<SHELLTRIM_t>(loop->trims, 1)->reverse3D = 1;
  SHELLTRIM_t* bare = ItemAt<SHELLTRIM_t>(loop->trims, 3);
  RingReleaseNode(RingFindPtr(bare->parCurve, shell->parCurves), shell->parCurves);
  NLIBCurveFree(nullptr, bare->parCurve);
  bare->parCurve = nullptr;
  SHELLEDGE_t* unlisted = ItemAt<SHELLEDGE_t>(loop->edges, 3);
  RingReleaseNode(RingFindPtr(unlisted->curve, shell->edgeCurves), shell->edgeCurves);

  const std::u16string path = dir.WideFile("one.txt");
  ShellDumpText(shell, path.c_str());
  const std::string expected = Golden("one_face.txt");
  ASSERT_FALSE(expected.empty());
  EXPECT_EQ(ReadBytes(dir.File("one.txt")), expected);

  NLIBCurveFree(nullptr, unlisted->curve);
  unlisted->curve = nullptr;
  ShellFree(&shell);
}

TEST(ShellDumpText, WritesNothingWithoutShellOrFile) {
  ScratchDir dir;
  SHELL_t* shell = MakeEmptyShell();
  const std::u16string missingFolder = dir.WideFile("no/such/folder/dump.txt");
  ShellDumpText(shell, missingFolder.c_str());
  ShellDumpText(shell, nullptr);
  const std::u16string path = dir.WideFile("none.txt");
  ShellDumpText(nullptr, path.c_str());
  EXPECT_EQ(ReadBytes(dir.File("none.txt")), "");
  ShellFree(&shell);
}
