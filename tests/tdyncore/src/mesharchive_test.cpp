// Mesh and geometry records against bytes built from their field tables.
#include "mesharchive.h"

#include <gtest/gtest.h>

#include <array>
#include <string>
#include <utility>
#include <vector>

#include "alloc.h"
#include "error.h"
#include "error_recorder.h"
#include "geom.h"
#include "geomarchive.h"
#include "mesh_fixture.h"
#include "mesh_record_fixture.h"
#include "meshfaceset.h"
#include "record_bytes.h"
#include "scoped_env.h"
#include "ustr.h"

namespace {

// Resets the allocation hook when the test ends, also when a failed ASSERT leaves it early, so no
// setting reaches the tests that follow.
struct AllocHookGuard {
  ~AllocHookGuard() { AllocFailAt(0); }
};

// Passes any of the mesh readers a file holding the bytes and moves the result into the caller's
// holder, with the reader's status returned unchanged.
template <class Read>
int32_t ReadMesh(const std::string& bytes, Read read, MeshPtr* mesh) {
  MESH_t* out = nullptr;
  const int32_t status = ReadFromBytes(bytes, [&](FILE* file) { return read(file, &out); });
  // Resets even after a refused record. out is then still null unless the reader stored something,
  // so a mesh from an earlier read cannot be mistaken for the new result.
  mesh->reset(out);
  return status;
}

TEST(MeshArchiveTopo, WritesTheTableAndReadsBackTheSamePackedMesh) {
  MeshPtr quad = MeshQuad();
  // One pass for the double record and one for the float record; both must describe the same mesh.
  for (const bool single : {false, true}) {
    int32_t status = -1;
    const std::string bytes = BytesWritten(
        [&](FILE* f) {
          return single ? MeshArchiveWriteTopoFloat(f, quad.get()) : MeshArchiveWriteTopo(f, quad.get());
        },
        &status);
    EXPECT_EQ(status, 0);
    EXPECT_EQ(bytes, MeshQuadTopoBytes(quad.get(), single)) << single;
    MeshPtr read;
    ASSERT_EQ(ReadMesh(bytes, single ? MeshArchiveReadTopoFloat : MeshArchiveReadTopo, &read), 0) << single;
    EXPECT_TRUE(MeshIntact(read.get()));
    EXPECT_EQ(MeshShapeOf(read.get()), MeshShapeOf(quad.get()));
    EXPECT_EQ(std::u16string(read->name), u"quad");
    EXPECT_EQ(read->slotsPerVertex, MESH_SLOTS_PACKED);
    // Five edges with two ends each make ten entries in the incident-edge lists, and packing
    // leaves no spare slots.
    EXPECT_EQ(read->edgeSlotCapacity, 10);
    for (int32_t i = 0; i < 4; ++i) {
      // The float record rounds positions, so the expected value takes the same detour: 0.1 comes
      // back as 0.1f widened to double. The normal below is compared without one in both passes.
      const double z = single ? static_cast<double>(static_cast<float>(kQuadPoints[i].z)) : kQuadPoints[i].z;
      EXPECT_EQ(read->vertices[i].z, z) << i;
    }
    EXPECT_EQ(read->triangles[1].normal.z, quad->triangles[1].normal.z);
    EXPECT_EQ(read->box.minZ, -2.0);
  }
}

TEST(MeshArchiveTopo, ForgedRecordsAreRefusedAndStrayListEntriesDropped) {
  MeshPtr quad = MeshQuad();
  const std::string good = MeshQuadTopoBytes(quad.get(), false);
  // Offsets of the fields in the quad's record.
  constexpr size_t kCounts = 133, kVertices = 145, kSlots = kVertices + 4 * 32, kLists = kSlots + 4,
                   kEdges = kLists + 40, kTriangles = kEdges + 5 * 24;
  // Changes four bytes of a good record, so a case fails for one reason. With the quad's 4
  // vertices of 32 bytes, slotCount lies at 145 + 128 = 273, the lists at 277, the 5 edges of 24
  // bytes at 317 and the triangles of 40 bytes at 437. The third side of triangle 1 is then at 437
  // + 40 + 8 = 485.
  const auto with = [&good](size_t at, int32_t value) { return WithInt32At(good, at, value); };
  struct Case {
    const char* what;
    std::string bytes;
    int32_t code;
  };
  // Index cases use the first value out of range: 4 for four vertices, 2 for two triangles, 5 for
  // five edges. slotCount 9 is one short of the ten list entries. The codes are fixed case by case
  // because they depend on the field that fails, not simply on a read having failed.
  const std::vector<Case> cases = {
      {"vertex count 0", with(kCounts, 0), ERR_BAD_ARGUMENT},
      {"negative edge count", with(kCounts + 4, -5), ERR_BAD_ARGUMENT},
      {"huge triangle count", with(kCounts + 8, 50000000), ERR_BINARY_WRITE},
      {"huge vertex count", with(kCounts, INT32_MAX), ERR_BINARY_READ},
      {"negative vertex edge count", with(kVertices + 24, -1), ERR_BINARY_READ},
      {"lists longer than slotCount", with(kSlots, 9), ERR_BINARY_READ},
      {"negative slotCount", with(kSlots, -1), ERR_BINARY_READ},
      {"huge slotCount", with(kSlots, 400000000), ERR_BINARY_READ},
      {"edge end outside the vertices", with(kEdges + 24 + 4, 4), ERR_BINARY_READ},
      {"edge end -1 on a live edge", with(kEdges, -1), ERR_BINARY_READ},
      {"three triangles on an edge", with(kEdges + 8, 3), ERR_BINARY_READ},
      {"negative triangle count on an edge", with(kEdges + 8, -1), ERR_BINARY_READ},
      {"edge triangle outside", with(kEdges + 24 + 16, 2), ERR_BINARY_READ},
      {"triangle side outside", with(kTriangles + 40 + 8, 5), ERR_BINARY_READ},
      {"negative triangle side", with(kTriangles, -7), ERR_BINARY_READ},
      // Cut short: each field answers with its own code.
      {"cut in the name", good.substr(0, 100), ERR_BINARY_WRITE},
      {"cut in the counts", good.substr(0, kCounts + 6), ERR_BINARY_WRITE},
      {"cut in a vertex", good.substr(0, kVertices + 40), ERR_BINARY_READ},
      {"cut in slotCount", good.substr(0, kSlots + 2), ERR_BINARY_WRITE},
      {"cut in the lists", good.substr(0, kLists + 10), ERR_BINARY_WRITE},
      {"cut in edge indices", good.substr(0, kEdges + 30), ERR_BINARY_WRITE},
      {"cut in edge flags", good.substr(0, kEdges + 22), ERR_BINARY_READ},
      {"cut in triangle sides", good.substr(0, kTriangles + 6), ERR_BINARY_WRITE},
      {"cut in a normal", good.substr(0, kTriangles + 20), ERR_BINARY_READ},
      {"cut in triangle flags", good.substr(0, good.size() - 1), ERR_BINARY_READ},
  };
  AllocHookGuard guard;
  for (const Case& c : cases) {
    ScopedErrorRecorder errors;
    // Called before each read so that AllocCount() below covers that read alone.
    AllocFailAt(0);
    MeshPtr read;
    EXPECT_EQ(ReadMesh(c.bytes, MeshArchiveReadTopo, &read), c.code) << c.what;
    EXPECT_EQ(read, nullptr) << c.what;
    // Nothing beyond the mesh record and its vertices is allocated for a forged count.
    if (std::string(c.what).starts_with("huge")) {
      EXPECT_LE(AllocCount(), 2) << c.what;
    }
  }
  // An incident-edge entry naming edge 5 of 5 edges is dropped, the list shortened.
  MeshPtr read;
  ASSERT_EQ(ReadMesh(with(kLists, 5), MeshArchiveReadTopo, &read), 0);
  // Vertex 0 had two entries. With the first dropped, edge 2 moves to the front of its list, and
  // vertex 1's list starts at slot 1 instead of 2, so the lists are packed again without a gap.
  EXPECT_EQ(read->vertices[0].edgeCount, 1);
  EXPECT_EQ(read->vertices[0].edges[0], &read->edges[2]);
  EXPECT_EQ(read->vertices[1].edges, read->edgeSlots + 1);
  // -1 stands for null in a removed edge.
  const std::string removedEdge = WithInt32At(with(kEdges + 24 * 2, -1), kEdges + 24 * 2 + 20, MESH_REMOVED);
  ASSERT_EQ(ReadMesh(removedEdge, MeshArchiveReadTopo, &read), 0);
  EXPECT_EQ(read->edges[2].vertA, nullptr);
  EXPECT_EQ(read->edges[2].flags, 1u);
}

TEST(MeshArchiveFaceSet, WritesTheTableAndReadsBackTheLiveTriangles) {
  MeshPtr quad = MeshQuad();
  for (const bool single : {false, true}) {
    int32_t status = -1;
    const std::string bytes = BytesWritten(
        [&](FILE* f) {
          return single ? MeshArchiveWriteFaceSet(f, quad.get()) : MeshArchiveWriteFaceSetDouble(f, quad.get());
        },
        &status);
    EXPECT_EQ(status, 0);
    EXPECT_EQ(bytes, MeshFaceSetBytes(u"quad", quad->tolerancePreset, kQuadPoints, kQuadTriples, single)) << single;
    MeshPtr read;
    ASSERT_EQ(ReadMesh(bytes, single ? MeshArchiveReadFaceSet : MeshArchiveReadFaceSetDouble, &read), 0);
    EXPECT_TRUE(MeshIntact(read.get()));
    EXPECT_EQ(MeshShapeOf(read.get()), MeshShapeOf(quad.get()));
    // Vertex 2 shows the width of the record: the float form returns the nearest float to 0.1, the
    // double form 0.1 itself.
    EXPECT_EQ(read->vertices[2].z, single ? static_cast<double>(0.1f) : 0.1);
  }
  // Ten triangles, two of them removed: eight written, every vertex too.
  std::vector<MeshFacet> plate = MeshPlateFacets(5, 1, [](int32_t, int32_t) { return false; });
  std::vector<POINT3_t> points;
  std::vector<MeshTriple> triples;
  for (const MeshFacet& facet : plate) {
    MeshTriple t{};
    for (int32_t k = 0; k < 3; ++k) {
      // Corners are numbered as they come and not shared between triangles, so ten triangles give
      // 30 positions, even where positions coincide.
      t[k] = static_cast<int32_t>(points.size());
      points.push_back(facet[k]);
    }
    triples.push_back(t);
  }
  MeshPtr ten = MeshFaceSetOf(points, triples, u"ten");
  ten->triangles[3].flags |= MESH_REMOVED;
  ten->triangles[7].flags |= MESH_REMOVED;
  const std::string bytes = BytesWritten([&](FILE* f) { return MeshArchiveWriteFaceSet(f, ten.get()); });
  // The wide name takes 129 * 2 = 258 bytes and four more bytes follow, which puts the vertex
  // count at 262 and the triangle count at 266.
  EXPECT_EQ(Int32At(bytes, 262), 30);
  EXPECT_EQ(Int32At(bytes, 266), 8);
  // A position is three floats and a triangle three int32_t, 12 bytes each: 270 + 360 + 96 = 726.
  // Vertices used just by the removed triangles are still written, so indices need no renumbering.
  EXPECT_EQ(bytes.size(), 270u + 30 * 12 + 8 * 12);
}

TEST(MeshArchiveFaceSet, ARecordWithoutTrianglesIsNoMeshAndBadRecordsAreRefused) {
  MeshPtr none;
  // Starts from a non-null address that is not followed, so the null below shows that the reader
  // stores it for a record without triangles.
  MESH_t* out = reinterpret_cast<MESH_t*>(&none);
  EXPECT_EQ(ReadFromBytes(MeshFaceSetBytes(u"empty", 0, kQuadPoints, {}, true),
                          [&](FILE* f) { return MeshArchiveReadFaceSet(f, &out); }),
            0);
  EXPECT_EQ(out, nullptr);
  const std::string good = MeshFaceSetBytes(u"quad", 0, kQuadPoints, kQuadTriples, false);
  const auto with = [&good](size_t at, int32_t value) { return WithInt32At(good, at, value); };
  struct Case {
    const char* what;
    std::string bytes;
    int32_t code;
  };
  // The triples end the record, so the index cases count back from its end: the last four bytes
  // are the third corner of the last triangle. Index 4 is the first one outside the four
  // positions.
  const std::vector<Case> cases = {
      {"triangles without positions", MeshFaceSetBytes(u"x", 0, {}, kQuadTriples, false), ERR_BAD_ARGUMENT},
      {"index outside the positions", with(good.size() - 4, 4), ERR_BAD_ARGUMENT},
      {"negative index", with(good.size() - 8, -1), ERR_BAD_ARGUMENT},
      {"negative vertex count", with(262, -1), ERR_BINARY_READ},
      {"negative triangle count", with(266, -2), ERR_BINARY_READ},
      {"huge vertex count", with(262, 100000000), ERR_BINARY_READ},
      {"huge triangle count", with(266, 700000000), ERR_BINARY_WRITE},
      {"cut in the name", good.substr(0, 200), ERR_BINARY_READ},
      {"cut in the counts", good.substr(0, 264), ERR_BINARY_READ},
      {"cut in the positions", good.substr(0, 300), ERR_BINARY_READ},
      {"cut in the triples", good.substr(0, good.size() - 3), ERR_BINARY_WRITE},
  };
  AllocHookGuard guard;
  for (const Case& c : cases) {
    ScopedErrorRecorder errors;
    AllocFailAt(0);
    // A marker address, compared but not followed. A refused record must leave the caller's
    // pointer as it was, whereas the record without triangles sets it to null.
    MESH_t* kept = reinterpret_cast<MESH_t*>(&errors);
    EXPECT_EQ(ReadFromBytes(c.bytes, [&](FILE* f) { return MeshArchiveReadFaceSetDouble(f, &kept); }), c.code)
        << c.what;
    EXPECT_EQ(kept, reinterpret_cast<MESH_t*>(&errors)) << c.what;
    if (std::string(c.what).starts_with("huge")) {
      // Counts larger than the file can hold are turned down before any memory is requested.
      EXPECT_EQ(AllocCount(), 0) << c.what;
    }
  }
}

// A pipe cannot tell how much it holds: corrupt counts must end in a short
// read, not in memory claimed for records that never come, and a large
// record still reads back whole across the chunks it is stored in.
TEST(MeshArchiveFaceSet, CountsFromAPipeClaimNoMemoryTheStreamDoesNotFill) {
  const std::string good = MeshFaceSetBytes(u"quad", 0, kQuadPoints, kQuadTriples, false);
  for (const auto& [at, value] : {std::pair<size_t, int32_t>{262, INT32_MAX}, {266, 700000000}}) {
    ScopedErrorRecorder errors;
    MESH_t* out = nullptr;
    const int32_t status = ReadFromPipe(WithInt32At(good, at, value),
                                        [&](FILE* f) { return MeshArchiveReadFaceSetDouble(f, &out); });
    // Asks for some error rather than one code, since here the failure may come from the stream
    // running dry.
    EXPECT_LT(status, 0) << at;
    EXPECT_EQ(out, nullptr) << at;
  }
  const std::vector<MeshFacet> plate = MeshPlateFacets(50, 50, [](int32_t, int32_t) { return false; });
  std::vector<POINT3_t> points;
  std::vector<MeshTriple> triples;
  for (const MeshFacet& facet : plate) {
    MeshTriple t{};
    for (int32_t k = 0; k < 3; ++k) {
      t[k] = static_cast<int32_t>(points.size());
      points.push_back(facet[k]);
    }
    triples.push_back(t);
  }
  // The plate has 50 * 50 * 2 = 5000 triangles. This keeps it above 4096 should its size be
  // changed, so that the read from the pipe stays a large one.
  ASSERT_GT(triples.size(), size_t{1} << 12);
  MeshPtr big = MeshFaceSetOf(points, triples, u"big");
  const std::string bytes = BytesWritten([&](FILE* f) { return MeshArchiveWriteFaceSet(f, big.get()); });
  MESH_t* fromFile = nullptr;
  MESH_t* fromPipe = nullptr;
  ASSERT_EQ(ReadFromBytes(bytes, [&](FILE* f) { return MeshArchiveReadFaceSet(f, &fromFile); }), 0);
  // Takes over the first mesh before the second read, whose ASSERT could leave the test and lose
  // it.
  MeshPtr fileMesh(fromFile);
  ASSERT_EQ(ReadFromPipe(bytes, [&](FILE* f) { return MeshArchiveReadFaceSet(f, &fromPipe); }), 0);
  MeshPtr pipeMesh(fromPipe);
  EXPECT_EQ(MeshShapeOf(pipeMesh.get()), MeshShapeOf(fileMesh.get()));
}

TEST(MeshArchiveFaceSet, TheEnvironmentVariableSkipsTheWeldEvenWhenEmpty) {
  // Two triangles over four positions of which two coincide.
  const std::vector<POINT3_t> points = {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {1, 0, 0}};
  const std::string bytes = MeshFaceSetBytes(u"twins", 0, points, {{0, 1, 2}, {3, 0, 2}}, true);
  struct Case {
    const char* value;
    int32_t liveVertices;
  };
  // Null stands for an unset variable. The weld then joins positions 1 and 3, both (1, 0, 0), and
  // leaves three vertices. Being set is what counts, not the value, so "0" skips the weld just as
  // the empty string does.
  for (const Case& c : std::vector<Case>{{nullptr, 3}, {"", 4}, {"0", 4}}) {
    ScopedEnv env("TDYN2014_NODATACHECKONLOAD", c.value);
    MeshPtr read;
    ASSERT_EQ(ReadMesh(bytes, MeshArchiveReadFaceSet, &read), 0);
    EXPECT_EQ(MeshLiveVertices(read.get()), c.liveVertices) << (c.value ? c.value : "unset");
  }
}

TEST(MeshArchiveNames, A129CharacterNameHasNoTerminatorAndReadsBackWhole) {
  const std::u16string exact(129, u'n');
  MeshPtr quad = MeshQuad();
  UStrCopyField(quad->name, MESH_NAME_LENGTH, exact.c_str());
  // The second name has 133 characters and must be cut to the same 129, so both passes expect the
  // same text.
  for (const std::u16string& name : {exact, exact + u"tail"}) {
    std::u16string stored = name;
    const std::string bytes =
        BytesWritten([&](FILE* f) { return MeshArchiveWriteName(f, ArchiveText::Wide, stored.c_str()); });
    ASSERT_EQ(bytes.size(), 258u);
    // Bytes 256 and 257 hold the last character. A non-zero byte there shows that the field is
    // full and no place was given up for a terminator.
    EXPECT_NE(ByteAt(bytes, 256), 0);
    // One unit longer than the stored field, because the reader has to add the terminator that the
    // record lacks.
    char16_t read[MESH_ARCHIVE_NAME_LENGTH + 1];
    EXPECT_EQ(ReadFromBytes(bytes, [&](FILE* f) { return MeshArchiveReadName(f, ArchiveText::Wide, -18, read); }), 0);
    EXPECT_EQ(std::u16string(read), exact);
  }
  // Narrow: one byte a character, a unit above 255 as '?'.
  const std::string narrow =
      BytesWritten([&](FILE* f) { return MeshArchiveWriteName(f, ArchiveText::Narrow, u"a\u00e9\u20ac"); });
  ASSERT_EQ(narrow.size(), 129u);
  // U+00E9 fits in one byte and stays; U+20AC does not and becomes '?'. The explicit length 4
  // brings the zero that follows the text into the comparison.
  EXPECT_EQ(narrow.substr(0, 4), std::string("a\xe9?\0", 4));
  // A topological record keeps all 129 characters of its mesh's name.
  const std::string topo = BytesWritten([&](FILE* f) { return MeshArchiveWriteTopo(f, quad.get()); });
  MeshPtr read;
  ASSERT_EQ(ReadMesh(topo, MeshArchiveReadTopo, &read), 0);
  EXPECT_EQ(std::u16string(read->name), exact);
}

TEST(ArchivePatchFirstInt, WritesAtTheStartAndReturnsOrFailsWhenTheStreamCannotSeek) {
  FILE* file = FileWith("abcdefgh");
  ASSERT_EQ(std::fseek(file, 6, SEEK_SET), 0);
  EXPECT_EQ(ArchivePatchFirstInt(file, 0x01020304), 0);
  // The patch goes to the start of the file, after which the position must be back at 6 so that
  // later writes continue where they left off.
  EXPECT_EQ(std::ftell(file), 6);
  // The value is stored low byte first. The literal is split because 'e' and 'f' are hex digits
  // and would otherwise be read as part of the escape \x01.
  EXPECT_EQ(ReadAll(file), std::string("\x04\x03\x02\x01"
                                       "efgh"));
  std::fclose(file);
  // A pipe cannot tell nor seek: -17, and the face-set writer fails the same way.
  FILE* pipe = popen("cat > /dev/null", "w");
  ASSERT_NE(pipe, nullptr);
  EXPECT_EQ(ArchivePatchFirstInt(pipe, 7), ERR_BINARY_WRITE);
  MeshPtr quad = MeshQuad();
  EXPECT_EQ(MeshArchiveWriteFaceSet(pipe, quad.get()), ERR_BINARY_WRITE);
  // A stream from popen has to be closed with pclose, which also waits for the command to end.
  pclose(pipe);
}

// A memory archive that takes writes as usual but refuses to move its position, so the patch fails
// at the seek and not at the write.
class SeeklessArchive : public ScopedMemoryArchive {
 public:
  int32_t Seek(int32_t, int32_t) override { return -1; }
};

TEST(ArchivePatchFirstInt, AFailedSeekIsReportedAndNothingIsWritten) {
  SeeklessArchive archive;
  // The null file shows that the data goes to the archive object declared above rather than to a
  // stream.
  ASSERT_EQ(ArchiveWriteInt32(5, nullptr), 0);
  EXPECT_EQ(ArchivePatchFirstInt(nullptr, 9), ERR_BINARY_WRITE);
  // The 5 is still in place and nothing was appended: had the 9 been written in spite of the
  // failed seek, it would show here. The length is given because the text contains zero bytes.
  EXPECT_EQ(archive.Contents(), std::string("\x05\0\0\0", 4));
}

}  // namespace
