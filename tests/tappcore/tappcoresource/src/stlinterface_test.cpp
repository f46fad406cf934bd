/*
 * Reads STL data, binary and ASCII, into meshes and checks what comes out, together with the
 * helpers that estimate the size of a facet and tell the kind of a file. Most tests build the
 * bytes in memory, write them to a scratch directory, read them back and count merged vertices,
 * shared edges and live triangles. Others use stored sample files, a pipe or meshes written by the
 * core. Refused input must return an error code and hand out no container, so tests look into a
 * mesh only after a successful read.
 */
#include "stlinterface.h"

#include <gtest/gtest.h>

#include <clocale>
#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

#include "alloc.h"
#include "error.h"
#include "error_recorder.h"
#include "geom.h"
#include "mesh.h"
#include "mesh_fixture.h"
#include "meshelements.h"
#include "meshfaceset.h"
#include "scratch_dir.h"
#include "stl_fixture.h"
#include "textconv.h"
#include "ustr.h"

namespace {

// Frees the container on every way out of a test. After a refused read geom is still null when
// this runs.
struct GeomHolder {
  GEOM_t* geom = nullptr;
  ~GeomHolder() { GeomFree(&geom); }
};

// Resets the allocation hook even when a failed ASSERT leaves the test early, so no setting is
// carried into later tests.
struct AllocHookGuard {
  ~AllocHookGuard() { AllocFailAt(0); }
};

std::string DataPath(const std::string& name) { return std::string(TX_TEST_DATA_DIR) + "/stl/" + name; }

MESH_t* FirstMesh(const GEOM_t* geom) {
  MESH_t* mesh = nullptr;
  // The visitor is also called for the meshes after the first, so the null check keeps the first
  // from being replaced. Without a mesh the result is null.
  RingForEachPtr<MESH_t>(geom->meshes, [&mesh](MESH_t* m) {
    if (mesh == nullptr) mesh = m;
  });
  return mesh;
}

// The ASCII text of facets: one line a keyword, numbers in "%.9g".
std::string AsciiText(const std::vector<StlFacet>& facets, const std::string& lineEnd = "\n") {
  // With LF this line is 11 characters long; a case of the odd text test cuts it off by that
  // length.
  std::string text = "solid part" + lineEnd;
  char line[160];
  for (const StlFacet& facet : facets) {
    text += "facet normal 0 0 0" + lineEnd + "outer loop" + lineEnd;
    for (const POINT3_t& p : facet) {
      // Nine significant digits are enough to tell any two 32-bit floats apart.
      std::snprintf(line, sizeof line, "vertex %.9g %.9g %.9g", p.x, p.y, p.z);
      text += line + lineEnd;
    }
    text += "endloop" + lineEnd + "endfacet" + lineEnd;
  }
  return text + "endsolid part" + lineEnd;
}

// Reads the bytes as a file of the given name with the reader of the kind.
int32_t ReadAs(const std::string& bytes, bool binary, GeomHolder* holder, const std::string& name = "part.stl") {
  ScratchDir dir;
  WriteBytes(dir.File(name), bytes);
  const std::u16string path = dir.WideFile(name);
  return binary ? StlReadBinaryFile(path.c_str(), &holder->geom) : StlReadAsciiFile(path.c_str(), &holder->geom);
}

TEST(StlReadBinaryFile, BoxReadsIntoANamedContainerWithSharedVertices) {
  ScratchDir dir;
  WriteBytes(dir.File("a.b.stl"), StlBinaryBytes(StlBoxFacets({-1, -2, -3}, {4, 5, 6})));
  const std::u16string path = dir.WideFile("a.b.stl");
  GeomHolder holder;
  ASSERT_EQ(StlReadBinaryFile(path.c_str(), &holder.geom), 0);
  EXPECT_EQ(holder.geom->sourceKind, GEOM_SOURCE_STL_BINARY);
  EXPECT_EQ(std::u16string(holder.geom->name), u"a.b.stl");
  ASSERT_EQ(GeomMeshCount(holder.geom), 1);
  MESH_t* mesh = FirstMesh(holder.geom);
  EXPECT_TRUE(MeshIntact(mesh));
  // The 12 facets bring 36 corners, which merge into the 8 of the box. Their 36 sides pair up into
  // 18 edges, so each edge has a triangle on both sides.
  EXPECT_EQ(mesh->vertexCount, 8);
  EXPECT_EQ(mesh->edgeCount, 18);
  EXPECT_EQ(MeshLiveTriangles(mesh), 12);
  EXPECT_EQ(MeshTwoSidedEdges(mesh), 18);
  // The mesh is named after the path as given, cut to the limit, while the container takes the
  // file name alone.
  EXPECT_EQ(std::u16string(mesh->name), path.substr(0, MESH_FACESET_NAME_MAX));
  EXPECT_DOUBLE_EQ(holder.geom->box.minX, -1);
  EXPECT_DOUBLE_EQ(holder.geom->box.maxZ, 6);
  // Normals come from the winding: the first facet faces -Z.
  EXPECT_NEAR(mesh->triangles[0].normal.z, -1.0, 1e-12);
}

TEST(StlReadBinaryFile, TheContainerTakesNameAndExtensionOfABackslashPath) {
  // The folder part of a path given with '\\' is dropped too; the file is looked up as given.
  ScratchDir dir;
  WriteBytes(dir.File("a.b.stl"), StlBinaryBytes(StlBoxFacets({0, 0, 0}, {1, 1, 1})));
  std::u16string path = dir.WideFile("a.b.stl");
  const size_t slash = path.rfind(u'/');
  // Only the last separator is changed. A name split at '/' alone would still carry the last
  // folder and the backslash.
  path[slash] = u'\\';
  GeomHolder holder;
  ASSERT_EQ(StlReadBinaryFile(path.c_str(), &holder.geom), 0);
  EXPECT_EQ(std::u16string(holder.geom->name), u"a.b.stl");
  EXPECT_EQ(std::u16string(FirstMesh(holder.geom)->name), path.substr(0, MESH_FACESET_NAME_MAX));
}

TEST(StlReadBinaryFile, DamagedFilesAreRefusedWithNothingHandedOut) {
  const std::vector<StlFacet> box = StlBoxFacets({0, 0, 0}, {1, 1, 1});
  const std::string whole = StlBinaryBytes(box);
  struct Case {
    const char* what;
    std::string bytes;
    int32_t code;
  };
  // A binary file has an 80 byte header, a 4 byte count and 50 bytes a facet, so the whole box
  // takes 684 bytes and a count of 13 would need 734. Three times 0x55555556 is 0x100000002, which
  // wraps to 2 in 32 bits: a size check on the wrapped number would pass. In the text file the
  // four count bytes are letters and read as a huge count.
  const std::vector<Case> cases = {
      {"count 0", StlBinaryBytes({}, 0), ERR_BAD_ARGUMENT},
      {"negative count", StlBinaryBytes(box, -5), ERR_BAD_ARGUMENT},
      {"count beyond the file", StlBinaryBytes(box, 13), ERR_BAD_ARGUMENT},
      {"forged huge count", StlBinaryBytes(box, 0x7FFFFFFF), ERR_BAD_ARGUMENT},
      {"count whose corners overflow 32 bits", StlBinaryBytes(box, 0x55555556), ERR_BAD_ARGUMENT},
      {"cut inside a facet", whole.substr(0, whole.size() - 7), ERR_BAD_ARGUMENT},
      {"cut in the header", whole.substr(0, 40), ERR_BAD_ARGUMENT},
      {"83 bytes", whole.substr(0, 83), ERR_BAD_ARGUMENT},
      {"empty", "", ERR_BAD_ARGUMENT},
      {"a short text file", std::string(100, 'x'), ERR_BAD_ARGUMENT},
  };
  AllocHookGuard guard;
  for (const Case& c : cases) {
    // A new holder and a new recorder for each case, so that neither a container nor an error code
    // of an earlier case can satisfy the checks.
    GeomHolder holder;
    ScopedErrorRecorder errors;
    AllocFailAt(0);  // counts the core's allocations from here
    EXPECT_EQ(ReadAs(c.bytes, true, &holder), c.code) << c.what;
    EXPECT_EQ(holder.geom, nullptr) << c.what;
    // The failure has to be reported to the error recorder as well as returned.
    EXPECT_FALSE(errors.Codes().empty()) << c.what;
    EXPECT_EQ(AllocCount(), 0) << c.what << ": refused before allocating";
  }
  ScratchDir dir;
  GeomHolder holder;
  EXPECT_EQ(StlReadBinaryFile(dir.WideFile("missing.stl").c_str(), &holder.geom), ERR_FILE_OPEN);
  EXPECT_EQ(StlReadAsciiFile(dir.WideFile("missing.stl").c_str(), &holder.geom), ERR_FILE_OPEN);
  EXPECT_EQ(holder.geom, nullptr);
  MESH_t* mesh = nullptr;
  // With no stream the mesh readers give the code for a null object, not the one for a file that
  // cannot be opened.
  EXPECT_EQ(StlReadBinaryMesh(u"x", nullptr, &mesh), ERR_NULL_OBJECT);
  EXPECT_EQ(StlReadAsciiMesh(u"x", nullptr, &mesh), ERR_NULL_OBJECT);
  EXPECT_EQ(StlEstimateFacetSize(nullptr), ERR_NULL_OBJECT);
}

TEST(StlReadBinaryFile, ReadsFromAStreamThatCannotSeek) {
  // A pipe holds what a file would: the store grows as facets arrive.
  const std::vector<StlFacet> facets = MeshPlateFacets(40, 40, [](int32_t, int32_t) { return false; });
  const std::string bytes = StlBinaryBytes(facets);
  ScratchDir dir;
  WriteBytes(dir.File("plate.stl"), bytes);
  FILE* stream = popen(("cat '" + dir.File("plate.stl") + "'").c_str(), "r");
  ASSERT_NE(stream, nullptr);
  MESH_t* read = nullptr;
  // Only an EXPECT, so that the pipe is closed and the mesh gets its owner even when the read
  // fails.
  EXPECT_EQ(StlReadBinaryMesh(u"pipe", stream, &read), 0);
  pclose(stream);
  MeshPtr mesh(read);
  ASSERT_NE(mesh, nullptr);
  EXPECT_EQ(mesh->vertexCount, 41 * 41);
  EXPECT_EQ(MeshLiveTriangles(mesh.get()), 3200);
}

TEST(StlReadBinaryFile, ZeroAreaFacetsAreMarkedRemoved) {
  std::vector<StlFacet> facets = StlBoxFacets({0, 0, 0}, {1, 1, 1});
  // Zero area arises in two ways: here three different corners lie on one line, in the next facet
  // two corners are the same. The reader keeps going, and only the 12 facets of the box stay live
  // out of 14.
  facets.push_back({POINT3_t{0, 0, 0}, POINT3_t{1, 1, 1}, POINT3_t{2, 2, 2}});
  facets.push_back({POINT3_t{0, 0, 0}, POINT3_t{0, 0, 0}, POINT3_t{1, 1, 1}});
  GeomHolder holder;
  ASSERT_EQ(ReadAs(StlBinaryBytes(facets), true, &holder), 0);
  EXPECT_EQ(MeshLiveTriangles(FirstMesh(holder.geom)), 12);
}

TEST(StlReadFiles, GoldenFilesReadBackAsWritten) {
  GeomHolder triangle;
  ASSERT_EQ(StlReadBinaryFile(TextConvUtf8ToWide(DataPath("triangle_binary.stl")).c_str(), &triangle.geom), 0);
  const MESH_t* mesh = FirstMesh(triangle.geom);
  ASSERT_EQ(mesh->vertexCount, 3);
  EXPECT_EQ(mesh->vertices[0].x, 1.5);
  EXPECT_EQ(mesh->vertices[1].z, -1.0);
  // The file stores 32-bit floats, so the value read is the float nearest to 0.2, widened to
  // double, and not the double 0.2. The values 1.5 and -1 are exact in both.
  EXPECT_EQ(mesh->vertices[2].y, static_cast<double>(0.2f));
  EXPECT_EQ(MeshLiveTriangles(mesh), 1);
  // The cube with LF and with CR LF reads the same.
  GeomHolder lf, crlf;
  ASSERT_EQ(StlReadAsciiFile(TextConvUtf8ToWide(DataPath("cube_ascii_lf.stl")).c_str(), &lf.geom), 0);
  ASSERT_EQ(StlReadAsciiFile(TextConvUtf8ToWide(DataPath("cube_ascii_crlf.stl")).c_str(), &crlf.geom), 0);
  EXPECT_EQ(lf.geom->sourceKind, GEOM_SOURCE_STL_ASCII);
  EXPECT_EQ(std::u16string(crlf.geom->name), u"cube_ascii_crlf.stl");
  const MESH_t* a = FirstMesh(lf.geom);
  const MESH_t* b = FirstMesh(crlf.geom);
  EXPECT_TRUE(MeshIntact(const_cast<MESH_t*>(a)));
  ASSERT_EQ(a->vertexCount, 8);
  ASSERT_EQ(b->vertexCount, 8);
  EXPECT_EQ(MeshTwoSidedEdges(a), 18);
  for (int32_t i = 0; i < 8; ++i) {
    // Exact equality is right here: the same digits are parsed in both files, and only the line
    // ends differ.
    EXPECT_EQ(a->vertices[i].x, b->vertices[i].x);
    EXPECT_EQ(a->vertices[i].y, b->vertices[i].y);
    EXPECT_EQ(a->vertices[i].z, b->vertices[i].z);
  }
  // The corners come in file order: the first facet is (0 0 0), (0 1 0), (1 1 0) facing down.
  EXPECT_EQ(a->vertices[1].y, 1.0);
  EXPECT_NEAR(a->triangles[0].normal.z, -1.0, 1e-15);
  double volume = 0;
  EXPECT_EQ(MeshGetVolume(a, &volume), 0);
  EXPECT_NEAR(volume, 1.0, 1e-12);
}

TEST(StlReadFiles, WrittenMeshesReadBackWithTheirTrianglesAndWinding) {
  ScratchDir dir;
  std::vector<StlFacet> facets = MeshSphereFacets(3.0, 80, 40);  // 6320 facets: the hashed merge
  MeshPtr sphere(MeshBuiltOf(facets));
  FILE* binary = std::fopen(dir.File("sphere.stl").c_str(), "wb");
  ASSERT_EQ(MeshWriteStlBinary(binary, sphere.get()), 0);
  // Closing flushes the stream, so the reader below finds the complete file.
  std::fclose(binary);
  ASSERT_EQ(MeshWriteStlFile(dir.WideFile("sphere.txt").c_str(), sphere.get()), 0);
  for (const bool isBinary : {true, false}) {
    GeomHolder holder;
    const std::u16string path = dir.WideFile(isBinary ? "sphere.stl" : "sphere.txt");
    ASSERT_EQ(isBinary ? StlReadBinaryFile(path.c_str(), &holder.geom) : StlReadAsciiFile(path.c_str(), &holder.geom),
              0);
    MESH_t* read = FirstMesh(holder.geom);
    EXPECT_TRUE(MeshIntact(read)) << isBinary;
    EXPECT_EQ(MeshLiveTriangles(read), MeshLiveTriangles(sphere.get())) << isBinary;
    EXPECT_EQ(MeshLiveVertices(read), MeshLiveVertices(sphere.get())) << isBinary;
    double before = 0, after = 0;
    EXPECT_EQ(MeshGetVolume(sphere.get(), &before), 0);
    EXPECT_EQ(MeshGetVolume(read, &after), 0) << isBinary;
    // The tolerance is relative to the volume, because the coordinates lose digits on their way
    // through the file.
    EXPECT_NEAR(after, before, 1e-4 * before) << isBinary;
  }
}

TEST(StlReadFiles, CornersMergeWithin1e6UpTo2500FacetsAndOnlyInOneBucketAbove) {
  // Two triangles that share the edge from (1, 0, 0) to (0, 1, 0), except that the second one's
  // copy of the first end is moved by the offset. Merged, the six corners leave 4 vertices; kept
  // apart, they leave 5.
  const auto pair = [](double offset) {
    return std::vector<StlFacet>{{POINT3_t{0, 0, 0}, POINT3_t{1, 0, 0}, POINT3_t{0, 1, 0}},
                                 {POINT3_t{1, offset, 0}, POINT3_t{1, 1, 0}, POINT3_t{0, 1, 0}}};
  };
  struct Case {
    double offset;
    int32_t vertices;
  };
  // The distance 5e-7 lies within the tolerance of 1e-6 and 2e-6 lies outside it; the offset 0 is
  // the exact repeat.
  for (const Case& c : std::vector<Case>{{5e-7, 4}, {2e-6, 5}, {0, 4}}) {
    GeomHolder holder;
    ASSERT_EQ(ReadAs(AsciiText(pair(c.offset)), false, &holder), 0);
    EXPECT_EQ(FirstMesh(holder.geom)->vertexCount, c.vertices) << c.offset;
  }
  // Above 2500 facets exact repeats always merge: the plate's grid points.
  const std::vector<StlFacet> plate = MeshPlateFacets(40, 40, [](int32_t, int32_t) { return false; });
  GeomHolder holder;
  ASSERT_EQ(ReadAs(StlBinaryBytes(plate), true, &holder), 0);
  EXPECT_EQ(FirstMesh(holder.geom)->vertexCount, 41 * 41);
  // Counts the inner edges only: 39 inner grid lines of 40 edges in each of two directions, plus
  // one diagonal in each of the 1600 cells, 4720 in all. Edges on the rim have one triangle.
  EXPECT_EQ(MeshTwoSidedEdges(FirstMesh(holder.geom)), 40 * 39 * 2 + 40 * 40);
}

TEST(StlReadAsciiFile, OddTextNeitherCrashesNorLosesTheFacetsItHolds) {
  const std::string cube = AsciiText(StlBoxFacets({0, 0, 0}, {1, 1, 1}));
  const std::string longToken(5000, 'q');
  struct Case {
    const char* what;
    std::string text;
    int32_t code;
    // The number of live triangles expected, or -1 where the number is not checked and the read
    // only has to succeed.
    int32_t live;
  };
  // The cut case ends ten characters into the last vertex line, so the twelfth facet is incomplete
  // and 11 remain. In the mixed case text only the second facet has its keywords in one case, so
  // one triangle is read. Long text without a facet returns ERR_OUT_OF_MEMORY, unlike the short
  // texts.
  const std::vector<Case> cases = {
      {"empty", "", ERR_BAD_ARGUMENT, 0},
      {"short", "solid x\n", ERR_BAD_ARGUMENT, 0},
      {"text without facets", std::string(400, 'a') + " b c\n", ERR_OUT_OF_MEMORY, 0},
      {"a token longer than 255 characters", "solid " + longToken + "\n" + cube.substr(11), 0, 12},
      {"plus signs and upper case",
       "SOLID\nFACET NORMAL 0 0 1\nOUTER LOOP\nVERTEX +0 +0 +0\nVERTEX +1 0 0\n"
       "VERTEX 0 +1.0e+00 0\nENDLOOP\nENDFACET\nENDSOLID\n",
       0, 1},
      {"cut inside a vertex", cube.substr(0, cube.rfind("vertex") + 10), 0, 11},
      {"mixed case keywords are skipped",
       "solid\nFacet normal 0 0 1\nVertex 0 0 0\nVertex 1 0 0\n"
       "Vertex 0 1 0\nendfacet\nfacet normal 0 0 1\nvertex 0 0 0\n"
       "vertex 1 0 0\nvertex 0 1 0\nendfacet\n",
       0, 1},
      {"non-finite numbers",
       "solid\nfacet normal 0 0 1\nvertex nan inf -inf\nvertex 1 0 0\nvertex 0 1 0\n"
       "endfacet\nfacet normal 0 0 1\nvertex 0 0 0\nvertex 1 0 0\nvertex 0 1 0\nendfacet\n",
       0, -1},
      {"binary noise", std::string("facet \x01\x02\xff\xfe", 10) + std::string(300, '\0'), ERR_BAD_ARGUMENT, 0},
  };
  for (const Case& c : cases) {
    GeomHolder holder;
    EXPECT_EQ(ReadAs(c.text, false, &holder), c.code) << c.what;
    if (c.code != 0) {
      EXPECT_EQ(holder.geom, nullptr) << c.what;
      // A refused text has no mesh to look at.
      continue;
    }
    ASSERT_NE(holder.geom, nullptr) << c.what;
    if (c.live >= 0) {
      EXPECT_EQ(MeshLiveTriangles(FirstMesh(holder.geom)), c.live) << c.what;
    }
  }
}

TEST(StlReadAsciiFile, MoreFacetsThanTheFirstOneSuggestsGrowTheStore) {
  // A first facet padded with long words makes the estimate large and the
  // reservation small; the rest of the file must still be read.
  std::vector<StlFacet> plate = MeshPlateFacets(30, 30, [](int32_t, int32_t) { return false; });
  std::string text = AsciiText(plate);
  // The word goes into the first facet only, and the blank after it keeps "outer" a word of its
  // own. Letters count towards the estimate, so it exceeds 200000 for a single facet, although the
  // file holds 1800.
  text.insert(text.find("outer loop"), std::string(200000, 'w') + " ");
  GeomHolder holder;
  ASSERT_EQ(ReadAs(text, false, &holder), 0);
  EXPECT_EQ(MeshLiveTriangles(FirstMesh(holder.geom)), 1800);
  EXPECT_EQ(FirstMesh(holder.geom)->vertexCount, 31 * 31);
}

TEST(StlReadAsciiFile, NumbersAreReadInTheCLocale) {
  // Built before the locale is switched, because snprintf would otherwise write the numbers with a
  // decimal comma.
  const std::string text = AsciiText({{POINT3_t{0.5, 0, 0}, POINT3_t{1.25, 0, 0}, POINT3_t{0, 1.5, 0}}});
  // Copied into a string, since a later setlocale call may overwrite the text the returned pointer
  // refers to.
  const std::string previous = std::setlocale(LC_ALL, nullptr);
  if (!std::setlocale(LC_ALL, "de_DE.UTF-8")) GTEST_SKIP() << "no de_DE.UTF-8 locale";
  GeomHolder holder;
  const int32_t status = ReadAs(text, false, &holder);
  // Restored before the ASSERT, so a failed read cannot leave later tests in the German locale.
  std::setlocale(LC_ALL, previous.c_str());
  ASSERT_EQ(status, 0);
  // A parser that followed the locale would stop at the point and read 1 instead of 1.25.
  EXPECT_EQ(FirstMesh(holder.geom)->vertices[1].x, 1.25);
}

TEST(StlEstimateFacetSize, CountsLettersAndBlanksUpToTheFirstFacetEndPlus36AndRewinds) {
  struct Case {
    const char* text;
    int32_t estimate;
  };
  // Line ends count as blanks, digits and signs do not count. The second text has 5 + 1 for its
  // first line, 11 letters, 4 blanks and a line end for the next, and 8 for "endfacet": 30, and 66
  // with the 36 added. What follows is not counted. In the fourth text the leading "ENDFACET" does
  // not end the count, and of "1.0e+00" only the "e" is counted.
  const std::vector<Case> cases = {
      {"", 36},
      {"solid\nfacet normal 1 2 3\nendfacet\nmore text", 66},
      {"solid\r\nfacet normal 1 2 3\r\nendfacet\r\n", 66},  // CR LF reads as LF
      {"ENDFACET facet 1.0e+00 ENDFACET", 36 + 8 + 1 + 5 + 1 + 1 + 1 + 8},
      {"no keywords at all", 36 + 18},
  };
  for (const Case& c : cases) {
    ScratchDir dir;
    WriteBytes(dir.File("t.stl"), c.text);
    FILE* file = UStrFOpen(dir.WideFile("t.stl").c_str(), u"r");
    ASSERT_NE(file, nullptr);
    std::fgetc(file);
    std::rewind(file);
    EXPECT_EQ(StlEstimateFacetSize(file), c.estimate) << c.text;
    // The stream is back at its start, so a reader can parse the same stream from the beginning
    // afterwards.
    EXPECT_EQ(std::ftell(file), 0) << c.text;
    std::fclose(file);
  }
}

TEST(StlDetectKind, ReadsTheFirst256CharactersAsText) {
  const std::string cube = AsciiText(StlBoxFacets({0, 0, 0}, {1, 1, 1}));
  std::string binary = StlBinaryBytes(StlBoxFacets({0, 0, 0}, {1, 1, 1}));
  std::string highByte = cube;
  // Index 100 lies behind the first 80 characters but within the 256 that are read, so this byte
  // is tested.
  highByte[100] = static_cast<char>(0xE9);
  std::string lowByteInHeader = cube;
  // Index 5 lies within the first 80 characters, where a control byte does not change the answer.
  lowByteInHeader[5] = '\x01';
  std::string noFacet(300, 'x');
  // The keyword takes up characters 251 to 255 and just fits into the 256 that are read. The 50
  // blanks bring the file above that length, because a shorter one counts as binary.
  std::string cutKeyword = std::string(250, ' ') + "facet";
  cutKeyword += std::string(50, ' ');
  struct Case {
    const char* what;
    std::string bytes;
    int32_t kind;
  };
  const std::vector<Case> cases = {
      {"ASCII cube", cube, STL_KIND_ASCII},
      {"ASCII cube with CR LF", AsciiText(StlBoxFacets({0, 0, 0}, {1, 1, 1}), "\r\n"), STL_KIND_ASCII},
      {"upper case", ReadBytes(DataPath("cube_ascii_lf.stl")), STL_KIND_ASCII},
      {"binary", binary, STL_KIND_BINARY},
      {"shorter than 256", cube.substr(0, 255), STL_KIND_BINARY},
      {"empty", "", STL_KIND_BINARY},
      {"a byte above 127", highByte, STL_KIND_BINARY},
      {"control bytes in the first 80 are not tested", lowByteInHeader, STL_KIND_ASCII},
      {"text without facet", noFacet, STL_KIND_NEITHER},
      {"keyword beyond 256 characters", std::string(260, ' ') + "facet", STL_KIND_NEITHER},
      {"keyword ending at 255", cutKeyword, STL_KIND_ASCII},
  };
  for (const Case& c : cases) {
    ScratchDir dir;
    WriteBytes(dir.File("k.stl"), c.bytes);
    // No kind has the value 99, so the check also shows that the result is written.
    int32_t kind = 99;
    EXPECT_EQ(StlDetectKind(dir.WideFile("k.stl").c_str(), &kind), 0) << c.what;
    EXPECT_EQ(kind, c.kind) << c.what;
  }
  ScratchDir dir;
  int32_t kind = 99;
  EXPECT_EQ(StlDetectKind(dir.WideFile("missing.stl").c_str(), &kind), ERR_FILE_OPEN);
  // After a failed open the kind is set as well, so the value of an earlier call cannot be taken
  // for the answer.
  EXPECT_EQ(kind, STL_KIND_NEITHER);
  // A directory gives the open error too, although fopen for reading can succeed on one under
  // Linux.
  EXPECT_EQ(StlDetectKind(TextConvUtf8ToWide(dir.Path()).c_str(), &kind), ERR_FILE_OPEN);
  EXPECT_EQ(StlDetectKind(u"x", nullptr), ERR_BAD_ARGUMENT);
}

}  // namespace
