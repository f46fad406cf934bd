// The STL writers of the mesh module against golden files made from the
// format's tables (tests/data/stl/make_golden.py).
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "error.h"
#include "error_recorder.h"
#include "mesh.h"
#include "mesh_fixture.h"
#include "meshfaceset.h"
#include "record_bytes.h"
#include "scratch_dir.h"
#include "textconv.h"
#include "ustr.h"

namespace {

// The bytes come back unconverted, so line endings count in every comparison with a golden file.
std::string Golden(const std::string& name) { return ReadBytes(std::string(TX_TEST_DATA_DIR) + "/stl/" + name); }

// The unit cube of the golden files: point k has x from bit 0, y from bit 1,
// z from bit 2; triangles outward.
MeshPtr UnitCube() {
  std::vector<double> points;
  for (int32_t k = 0; k < 8; ++k) {
    points.insert(points.end(), {double(k & 1), double((k >> 1) & 1), double((k >> 2) & 1)});
  }
  // Two triangles for each side, in the order z = 0, z = 1, y = 0, y = 1, x = 0, x = 1. For
  // example (0, 2, 3) runs (0,0,0), (0,1,0), (1,1,0), whose cross product points to -z, away from
  // the cube.
  const int32_t triples[] = {0, 2, 3, 0, 3, 1, 4, 5, 7, 4, 7, 6, 0, 1, 5, 0, 5, 4,
                             2, 6, 7, 2, 7, 3, 0, 4, 6, 0, 6, 2, 1, 3, 7, 1, 7, 5};
  MESH_t* mesh = nullptr;
  // EXPECT and not ASSERT, because a fatal assertion can only return from a void function.
  EXPECT_EQ(MeshFaceSetCreateFromBuffers(points.data(), 8, triples, 12, &mesh), 0);
  return MeshPtr(mesh);
}

MeshPtr OneTriangle() {
  // The last three coordinates are floats widened to double. All nine values therefore fit a
  // 32-bit float exactly, and the binary format loses nothing when it stores them.
  const double points[] = {
      1.5, -2.25, 3.0, 4.0, 0.5, -1.0, static_cast<float>(0.1), static_cast<float>(0.2), static_cast<float>(0.3)};
  const int32_t triple[] = {0, 1, 2};
  MESH_t* mesh = nullptr;
  EXPECT_EQ(MeshFaceSetCreateFromBuffers(points, 3, triple, 1, &mesh), 0);
  return MeshPtr(mesh);
}

// What a writer puts into a file opened in binary mode (line feeds as they are).
template <class Write>
std::string Written(Write write, int32_t* status) {
  // The writer's return code goes to status; callers that only want the bytes pass nullptr.
  return BytesWritten([&](FILE* file) { return write(file); }, status);
}

// Puts a carriage return before each line feed: "a\nb" becomes "a\r\nb". The input must have bare
// line feeds, since an existing "\r\n" would come out as "\r\r\n".
std::string WithCrLf(const std::string& text) {
  std::string out;
  for (const char c : text) {
    if (c == '\n') out += '\r';
    out += c;
  }
  return out;
}

TEST(MeshWriteStl, TheCubeWritesTheGoldenTextWithCrLfToAFileAndLfToABinaryStream) {
  MeshPtr cube = UnitCube();
  ScratchDir dir;
  const std::u16string path = dir.WideFile("cube.stl");
  ASSERT_EQ(MeshWriteStlFile(path.c_str(), cube.get()), 0);
  EXPECT_EQ(ReadBytes(dir.File("cube.stl")), Golden("cube_ascii_crlf.stl"));
  int32_t status = -1;
  EXPECT_EQ(Written([&](FILE* f) { return MeshWriteStlAscii(f, cube.get()); }, &status), Golden("cube_ascii_lf.stl"));
  EXPECT_EQ(status, 0);
  // Ties the two golden files to each other: they may differ in nothing but their line ends.
  EXPECT_EQ(WithCrLf(Golden("cube_ascii_lf.stl")), Golden("cube_ascii_crlf.stl"));
}

TEST(MeshWriteStl, OneTriangleWritesTheGolden134Bytes) {
  MeshPtr triangle = OneTriangle();
  int32_t status = -1;
  const std::string bytes = Written([&](FILE* f) { return MeshWriteStlBinary(f, triangle.get()); }, &status);
  EXPECT_EQ(status, 0);
  // 80 bytes of header, 4 of triangle count and 50 for the one triangle. This has to be fatal, as
  // the checks below index up to byte 133.
  ASSERT_EQ(bytes.size(), 134u);
  EXPECT_EQ(bytes, Golden("triangle_binary.stl"));
  // The triangle's record starts at 84 and its twelve floats take 48 bytes, so 132 and 133 are the
  // two attribute bytes that close it. They are expected to be 0x30, not zero.
  EXPECT_EQ(ByteAt(bytes, 132), 0x30);
  EXPECT_EQ(ByteAt(bytes, 133), 0x30);
}

TEST(MeshWriteStl, RemovedTrianglesAreCountedInBinaryAndLeftOutOfAscii) {
  MeshPtr cube = UnitCube();
  cube->triangles[3].flags |= MESH_REMOVED;
  const std::string binary = Written([&](FILE* f) { return MeshWriteStlBinary(f, cube.get()); }, nullptr);
  // The removed triangle still takes its 50 bytes: 84 + 600 = 684. The count at offset 80 has to
  // agree with the records that follow, so it stays 12 as well.
  EXPECT_EQ(binary.size(), 84u + 12 * 50);
  EXPECT_EQ(Int32At(binary, 80), 12);
  const std::string text = Written([&](FILE* f) { return MeshWriteStlAscii(f, cube.get()); }, nullptr);
  size_t facets = 0;
  // Counts the closing lines, because a search for FACET alone would hit both the opening and the
  // closing line of each facet.
  for (size_t at = text.find("ENDFACET"); at != std::string::npos; at = text.find("ENDFACET", at + 1)) ++facets;
  EXPECT_EQ(facets, 11u);
  // Only removed triangles: the solid is written empty.
  for (int32_t t = 0; t < cube->triangleCount; ++t) cube->triangles[t].flags |= MESH_REMOVED;
  EXPECT_EQ(Written([&](FILE* f) { return MeshWriteStlAscii(f, cube.get()); }, nullptr), "SOLID\nENDSOLID\n");
}

TEST(MeshWriteStl, AsciiFacetsFollowTheWindingNotTheVertexSet) {
  // Triangle (2, 1, 3) reuses the edge from 1 to 2 as its e0, so its vertex
  // set (2's edge ends first) starts 1, 2 while it winds 2, 1, 3.
  const double points[] = {0, 0, 0, 1, 0, 0, 0, 1, 0, 1, 1, 0};
  const int32_t triples[] = {0, 1, 2, 2, 1, 3};
  MESH_t* made = nullptr;
  ASSERT_EQ(MeshFaceSetCreateFromBuffers(points, 4, triples, 2, &made), 0);
  MeshPtr mesh(made);
  MESHVERTEX_t* set[MESH_TRI_VERTEX_SET_MAX];
  int32_t count = 0;
  ASSERT_EQ(MeshTriangleGetVertexSet(&mesh->triangles[1], set, &count), 0);
  // Guards the premise of the test: if the set began with vertex 2, both orders could agree and
  // the text below would prove nothing.
  ASSERT_EQ(set[0], &mesh->vertices[1]);
  const std::string text = Written([&](FILE* f) { return MeshWriteStlAscii(f, mesh.get()); }, nullptr);
  // The first ENDFACET closes triangle 0, so the next OUTER LOOP belongs to triangle 1.
  const size_t second = text.find("OUTER LOOP", text.find("ENDFACET"));
  // 173 characters are the 11 of the "OUTER LOOP" line plus three vertex lines of 54 each, line
  // feeds included.
  EXPECT_EQ(text.substr(second, 173),
            "OUTER LOOP\n"
            "      VERTEX   0.000000e+00 1.000000e+00 0.000000e+00\n"
            "      VERTEX   1.000000e+00 0.000000e+00 0.000000e+00\n"
            "      VERTEX   1.000000e+00 1.000000e+00 0.000000e+00\n")
      << text;
}

TEST(MeshWriteStl, TheWindowKeepsTrianglesWhollyInsideAndAlwaysFramesTheSolid) {
  MeshPtr cube = UnitCube();
  struct Case {
    double xMin, xMax, yMin, yMax;
    size_t facets;
  };
  // The bounds count as inside; the x = 1 side, two triangles, is the only one within x >= 1.
  for (const Case& c : std::vector<Case>{{0, 1, 0, 1, 12}, {1, 1, 0, 1, 2}, {2, 3, 2, 3, 0}}) {
    int32_t status = -1;
    const std::string text = Written(
        [&](FILE* f) { return MeshWriteStlAsciiWindow(f, cube.get(), c.xMin, c.xMax, c.yMin, c.yMax); }, &status);
    EXPECT_EQ(status, 0);
    // rfind with start position 0 can only match at the very beginning, which makes this a prefix
    // test.
    EXPECT_EQ(text.rfind("SOLID\n", 0), 0u);
    // "ENDSOLID\n" is 9 characters long. The frame is expected even in the third case, whose
    // window holds no facet.
    EXPECT_EQ(text.substr(text.size() - 9), "ENDSOLID\n");
    size_t facets = 0;
    for (size_t at = text.find("ENDFACET"); at != std::string::npos; at = text.find("ENDFACET", at + 1)) ++facets;
    EXPECT_EQ(facets, c.facets) << c.xMin;
  }
}

TEST(MeshWriteStl, LoosePointsGetTheUnscaledCrossProductAsNormal) {
  // One triangle as nine numbers, corner after corner. Its sides (2,0,0) and (0,3,0) have the
  // cross product (0,0,6), where a unit normal would show 1.
  const double triangles[] = {0, 0, 0, 2, 0, 0, 0, 3, 0};
  int32_t status = -1;
  const std::string text = Written([&](FILE* f) { return MeshWriteStlAsciiPoints(f, triangles, 1); }, &status);
  EXPECT_EQ(status, 0);
  EXPECT_EQ(text,
            "SOLID\n"
            "  FACET NORMAL 0.000000e+00 0.000000e+00 6.000000e+00\n"
            "    OUTER LOOP\n"
            "      VERTEX   0.000000e+00 0.000000e+00 0.000000e+00\n"
            "      VERTEX   2.000000e+00 0.000000e+00 0.000000e+00\n"
            "      VERTEX   0.000000e+00 3.000000e+00 0.000000e+00\n"
            "    ENDLOOP\n"
            "  ENDFACET\n"
            "ENDSOLID\n");
}

TEST(MeshWriteStl, NullsEmptyMeshesAndFailedWritesAreReported) {
  ScopedErrorRecorder errors;
  MeshPtr cube = UnitCube();
  // A valid array, so that the error from the points writer below can only come from the count of
  // 0.
  const double points[9] = {};
  EXPECT_EQ(MeshWriteStlAscii(nullptr, cube.get()), ERR_NULL_OBJECT);
  EXPECT_EQ(MeshPrintStl(nullptr), ERR_NULL_OBJECT);
  EXPECT_EQ(MeshWriteStlBinary(nullptr, cube.get()), ERR_NULL_OBJECT);
  EXPECT_EQ(MeshWriteStlBinaryFacets(nullptr, cube.get()), ERR_NULL_OBJECT);
  int32_t status = 0;
  Written([&](FILE* f) { return MeshWriteStlAsciiPoints(f, points, 0); }, &status);
  EXPECT_EQ(status, ERR_NULL_OBJECT);
  Written([&](FILE* f) { return MeshWriteStlAsciiWindow(f, nullptr, 0, 1, 0, 1); }, &status);
  EXPECT_EQ(status, ERR_NULL_OBJECT);
  // A mesh without triangles writes nothing at all.
  MESH_t* empty = nullptr;
  ASSERT_EQ(MeshCreate(u"empty", nullptr, &empty), 0);
  MeshPtr emptyHolder(empty);
  // Unlike the cube whose triangles are all flagged as removed, a mesh with a triangle count of 0
  // does not even get the SOLID frame, and that is no error.
  EXPECT_EQ(Written([&](FILE* f) { return MeshWriteStlAscii(f, empty); }, &status), "");
  EXPECT_EQ(status, 0);
  ScratchDir dir;
  const std::u16string folder = TextConvUtf8ToWide(dir.Path());
  // A directory cannot be opened for writing, so the failure comes before any output.
  EXPECT_EQ(MeshWriteStlFile(folder.c_str(), cube.get()), ERR_FILE_OPEN);
  // A full device refuses the bytes: binary -17, text -16.
  FILE* full = std::fopen("/dev/full", "wb");
  ASSERT_NE(full, nullptr);
  // Without buffering the device's refusal shows up in the write itself. Otherwise the few hundred
  // bytes could sit in the stream's buffer and the writers would see success. The call must come
  // before any other operation on the stream.
  std::setvbuf(full, nullptr, _IONBF, 0);
  EXPECT_EQ(MeshWriteStlBinary(full, cube.get()), ERR_BINARY_WRITE);
  EXPECT_EQ(MeshWriteStlAscii(full, cube.get()), ERR_TEXT_WRITE);
  std::fclose(full);
  const std::u16string devFull = u"/dev/full";
  // Here the function opens the stream itself, so the test cannot unbuffer it; a refusal that
  // appears only when buffered bytes are flushed has to be reported too.
  EXPECT_EQ(MeshWriteStlFile(devFull.c_str(), cube.get()), ERR_TEXT_WRITE);
}

}  // namespace
