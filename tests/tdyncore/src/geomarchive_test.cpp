// Geometry records against bytes built from their field tables.
#include "geomarchive.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "error.h"
#include "error_recorder.h"
#include "geom.h"
#include "mesh_fixture.h"
#include "mesh_record_fixture.h"
#include "record_bytes.h"
#include "ustr.h"

namespace {

// Owns one container and hands it to GeomFree on every way out of a test, a failed ASSERT
// included. The readers fill geom through its address. A copied holder would free the same
// container a second time, so holders stay where they are declared.
struct GeomHolder {
  GEOM_t* geom = nullptr;
  ~GeomHolder() { GeomFree(&geom); }
};

// A new container named name (preset 1, binary STL kind) owning the mesh, if any.
GEOM_t* Container(MeshPtr mesh, const char16_t* name = u"part") {
  GEOM_t* geom = nullptr;
  EXPECT_EQ(GeomCreate(1, GEOM_SOURCE_STL_BINARY, &geom), 0);
  UStrCopyField(geom->name, GEOM_NAME_LENGTH, name);
  // Without a mesh the container keeps a mesh count of 0, which the tests of empty records rely
  // on. The mesh is released into the call because the container owns it from then on.
  if (mesh != nullptr) {
    EXPECT_EQ(GeomAddMesh(mesh.release(), geom), 0);
  }
  return geom;
}

// The expected header: mesh count, a name field of 129 characters, then the preset and kind that
// Container sets. With 16-bit text this is 4 + 258 + 4 + 4 = 270 bytes, and the damaged-record
// test computes its cuts from these sizes.
std::string Header(int32_t count, const std::u16string& name, bool narrow) {
  std::string out;
  PutInt32(out, count);
  PutText(out, name, 129, narrow);
  PutInt32(out, 1);
  PutInt32(out, GEOM_SOURCE_STL_BINARY);
  return out;
}

// The list node's data points at a stored mesh pointer, not at the mesh itself, hence the extra
// dereference. The first node is followed unchecked, so the container must hold at least one mesh.
const MESH_t* FirstMesh(const GEOM_t* geom) { return *static_cast<MESH_t* const*>(geom->meshes->first->data); }

using Reader = int32_t (*)(double, FILE*, GEOM_t**);

TEST(GeomArchive, EachVersionWritesItsLayoutAndReadsBack) {
  MeshPtr reference = MeshQuad();
  struct Case {
    double version;
    Reader read;
    std::string bytes;
    bool single;
  };
  // 2.5 and 2.54 pair an 8-bit header with the topological record, while 3.0 and later pair a
  // 16-bit header with a face set. 2.54 and 3.0 store positions as f32, marked by single; 14.0
  // expects the same bytes as 4.0.
  const std::vector<Case> cases = {
      {2.5, GeomArchiveReadNarrow, Header(1, u"part", true) + MeshQuadTopoBytes(reference.get(), false), false},
      {2.54, GeomArchiveReadNarrow, Header(1, u"part", true) + MeshQuadTopoBytes(reference.get(), true), true},
      {3.0, GeomArchiveRead, Header(1, u"part", false) + MeshFaceSetBytes(u"quad", 0, kQuadPoints, kQuadTriples, true),
       true},
      {4.0, GeomArchiveRead, Header(1, u"part", false) + MeshFaceSetBytes(u"quad", 0, kQuadPoints, kQuadTriples, false),
       false},
      {14.0, GeomArchiveRead,
       Header(1, u"part", false) + MeshFaceSetBytes(u"quad", 0, kQuadPoints, kQuadTriples, false), false},
  };
  for (const Case& c : cases) {
    GeomHolder source{Container([] {
      MeshPtr quad = MeshQuad();
      // The mesh gets preset 0 while its container has 1, so a reader that took the mesh's preset
      // for the container's would fail the check for 1 below.
      quad->tolerancePreset = 0;
      return quad;
    }())};
    // Starts at a failure value, so a status that was never set cannot pass for success.
    int32_t status = -1;
    const std::string bytes =
        BytesWritten([&](FILE* f) { return GeomArchiveWrite(c.version, f, source.geom); }, &status);
    EXPECT_EQ(status, 0) << c.version;
    EXPECT_EQ(bytes, c.bytes) << c.version;
    GeomHolder read;
    ASSERT_EQ(ReadFromBytes(bytes, [&](FILE* f) { return c.read(c.version, f, &read.geom); }), 0) << c.version;
    EXPECT_EQ(std::u16string(read.geom->name), u"part");
    EXPECT_EQ(read.geom->tolerancePreset, 1);
    EXPECT_EQ(read.geom->sourceKind, GEOM_SOURCE_STL_BINARY);
    ASSERT_EQ(GeomMeshCount(read.geom), 1) << c.version;
    const MESH_t* mesh = FirstMesh(read.geom);
    EXPECT_EQ(MeshShapeOf(mesh), MeshShapeOf(reference.get())) << c.version;
    for (size_t i = 0; i < kQuadPoints.size(); ++i) {
      // Layouts with f32 positions give back the value rounded to float and widened again: 0.1
      // returns as about 0.1000000015. The comparison is exact, so the expected value has to take
      // the same way through float.
      const double z = c.single ? static_cast<double>(static_cast<float>(kQuadPoints[i].z)) : kQuadPoints[i].z;
      EXPECT_EQ(mesh->vertices[i].z, z) << c.version << " vertex " << i;
    }
    // The header has no field for a box, so the container's box has to come from the meshes that
    // were read. -2 is exact in f32 too, so one expected value serves the whole table.
    EXPECT_EQ(read.geom->box.minZ, -2.0);
  }
}

// Here a count of 0 is followed by the rest of the header, and reading it back yields a named
// container without meshes. Only a null container shrinks the record to the four zero bytes of the
// count.
TEST(GeomArchive, TheTopologicalPairWritesTheHeaderAlsoWithoutMeshes) {
  GeomHolder empty{Container(nullptr)};
  const std::string bytes = BytesWritten([&](FILE* f) { return GeomArchiveWriteTopo(f, empty.geom); });
  EXPECT_EQ(bytes, Header(0, u"part", true));
  GeomHolder read;
  ASSERT_EQ(ReadFromBytes(bytes, [&](FILE* f) { return GeomArchiveReadTopo(f, &read.geom); }), 0);
  ASSERT_NE(read.geom, nullptr);
  EXPECT_EQ(GeomMeshCount(read.geom), 0);
  EXPECT_EQ(std::u16string(read.geom->name), u"part");
  EXPECT_EQ(BytesWritten([](FILE* f) { return GeomArchiveWriteTopo(f, nullptr); }), std::string(4, '\0'));
  // With meshes: the quad's record in the double layout.
  MeshPtr reference = MeshQuad();
  GeomHolder one{Container(MeshQuad())};
  const std::string withMesh = BytesWritten([&](FILE* f) { return GeomArchiveWriteTopo(f, one.geom); });
  EXPECT_EQ(withMesh, Header(1, u"part", true) + MeshQuadTopoBytes(reference.get(), false));
  GeomHolder back;
  ASSERT_EQ(ReadFromBytes(withMesh, [&](FILE* f) { return GeomArchiveReadTopo(f, &back.geom); }), 0);
  EXPECT_EQ(MeshShapeOf(FirstMesh(back.geom)), MeshShapeOf(reference.get()));
  // The header writer: count and UTF-16 header, no meshes.
  EXPECT_EQ(BytesWritten([&](FILE* f) { return GeomArchiveWriteHeader(f, one.geom); }), Header(1, u"part", false));
}

TEST(GeomArchive, ACountOf0IsTheWholeRecordForTheVersionDrivenPair) {
  std::string bytes;
  PutInt32(bytes, 0);
  bytes += "rest";
  for (const Reader read : {GeomArchiveRead, GeomArchiveReadNarrow}) {
    // A marker address, compared but never dereferenced. It differs from null, so the test can
    // tell an untouched out pointer from one that was cleared.
    GEOM_t* out = reinterpret_cast<GEOM_t*>(&bytes);
    long consumed = -1;
    EXPECT_EQ(ReadFromBytes(bytes,
                            [&](FILE* f) {
                              const int32_t status = read(4.0, f, &out);
                              // The position shows that reading stopped after the four bytes of
                              // the count and left "rest" in the stream for whatever follows.
                              consumed = std::ftell(f);
                              return status;
                            }),
              0);
    EXPECT_EQ(out, reinterpret_cast<GEOM_t*>(&bytes));
    EXPECT_EQ(consumed, 4);
  }
  EXPECT_EQ(BytesWritten([](FILE* f) { return GeomArchiveWrite(4.0, f, nullptr); }), std::string(4, '\0'));
  GeomHolder empty{Container(nullptr)};
  // 2.0 is refused once there are meshes to write, as the next test shows. Without meshes no
  // layout is needed, so the call succeeds with just the count.
  EXPECT_EQ(BytesWritten([&](FILE* f) { return GeomArchiveWrite(2.0, f, empty.geom); }), std::string(4, '\0'));
}

TEST(GeomArchive, AVersionWithoutAMeshLayoutIsRefusedBeforeWriting) {
  GeomHolder one{Container(MeshQuad())};
  // 2.0 and 2.55 can be read by the narrow reader but not written: the writer accepts the old
  // versions 2.5 and 2.54 and nothing near them. The empty output proves that the refusal comes
  // before the header.
  for (const double version : {2.0, 2.53, 2.55, 2.9}) {
    ScopedErrorRecorder errors;
    int32_t status = 0;
    EXPECT_EQ(BytesWritten([&](FILE* f) { return GeomArchiveWrite(version, f, one.geom); }, &status), "") << version;
    EXPECT_EQ(status, ERR_BAD_ARGUMENT) << version;
  }
}

TEST(GeomArchive, NarrowReadsSelectTheirLayoutByExactVersion) {
  // 2.55 is neither 2.5 nor 2.54: 8-bit face sets with f32 positions.
  const std::string narrowFaceSet =
      Header(1, u"old", true) + MeshFaceSetBytes(u"quad", 0, kQuadPoints, kQuadTriples, true, true);
  GeomHolder read;
  ASSERT_EQ(ReadFromBytes(narrowFaceSet, [&](FILE* f) { return GeomArchiveReadNarrow(2.55, f, &read.geom); }), 0);
  ASSERT_EQ(GeomMeshCount(read.geom), 1);
  EXPECT_EQ(std::u16string(FirstMesh(read.geom)->name), u"quad");
  EXPECT_EQ(FirstMesh(read.geom)->vertices[2].z, static_cast<double>(0.1f));
  // 2.0 reads the double topological layout, as 2.5 does.
  MeshPtr reference = MeshQuad();
  GeomHolder old;
  ASSERT_EQ(ReadFromBytes(Header(1, u"old", true) + MeshQuadTopoBytes(reference.get(), false),
                          [&](FILE* f) { return GeomArchiveReadNarrow(2.0, f, &old.geom); }),
            0);
  EXPECT_EQ(MeshShapeOf(FirstMesh(old.geom)), MeshShapeOf(reference.get()));
}

// The header counts 2 records, yet the container ends up with 1 mesh. The set without triples must
// still be read to its end, otherwise the quad after it would be read from the wrong position.
TEST(GeomArchive, FaceSetsWithoutTrianglesAddNoMesh) {
  const std::string bytes = Header(2, u"part", false) + MeshFaceSetBytes(u"empty", 0, kQuadPoints, {}, false) +
                            MeshFaceSetBytes(u"quad", 0, kQuadPoints, kQuadTriples, false);
  GeomHolder read;
  ASSERT_EQ(ReadFromBytes(bytes, [&](FILE* f) { return GeomArchiveRead(4.0, f, &read.geom); }), 0);
  ASSERT_EQ(GeomMeshCount(read.geom), 1);
  EXPECT_EQ(std::u16string(FirstMesh(read.geom)->name), u"quad");
}

TEST(GeomArchive, ContainerNamesOf129CharactersReadBackWhole) {
  const std::u16string exact(129, u'g');
  // Both names fill the field. The longer one is cut to the same 129 characters when Container
  // copies it, so both cases expect the same name back.
  for (const std::u16string& name : {exact, exact + u"-and-more"}) {
    GeomHolder source{Container(MeshQuad(), name.c_str())};
    const std::string bytes = BytesWritten([&](FILE* f) { return GeomArchiveWrite(4.0, f, source.geom); });
    // Characters take two bytes after the four of the count, so the last one, index 128, starts at
    // 4 + 2 * 128 = 260.
    EXPECT_NE(ByteAt(bytes, 4 + 256), 0);  // no terminator in the field
    GeomHolder read;
    ASSERT_EQ(ReadFromBytes(bytes, [&](FILE* f) { return GeomArchiveRead(4.0, f, &read.geom); }), 0);
    // Building the string stops at a terminator. The file holds none for a full field, so the
    // reader has to supply it behind the 129 characters.
    EXPECT_EQ(std::u16string(read.geom->name), exact);
  }
}

TEST(GeomArchive, DamagedRecordsAreRefusedWithTheOutPointerUntouched) {
  const std::string good = Header(1, u"part", false) + MeshFaceSetBytes(u"quad", 0, kQuadPoints, kQuadTriples, false);
  std::string negative = good;
  // The top byte of the little-endian count: 01 00 00 80 reads as -2147483647.
  negative[3] = '\x80';
  std::string badIndex = good;
  // The record ends with the last index of the last triple, so this changes its low byte and makes
  // the index 9, outside the quad's positions.
  badIndex[badIndex.size() - 4] = 9;
  struct Case {
    const char* what;
    std::string bytes;
    int32_t code;
  };
  // The cut in the kind leaves 4 + 258 + 4 bytes intact and two bytes of the kind. The last case
  // puts a count of 2 before the single mesh record that starts at byte 270. A cut inside the
  // triples surfaces with another code than a cut in the header.
  const std::vector<Case> cases = {
      {"negative count", negative, ERR_BINARY_READ},
      {"cut in the count", good.substr(0, 3), ERR_BINARY_READ},
      {"cut in the name", good.substr(0, 100), ERR_BINARY_READ},
      {"cut in the kind", good.substr(0, 4 + 258 + 6), ERR_BINARY_READ},
      {"cut in the mesh triples", good.substr(0, good.size() - 1), ERR_BINARY_WRITE},
      {"a triple outside the positions", badIndex, ERR_BAD_ARGUMENT},
      {"fewer meshes than counted", Header(2, u"part", false) + good.substr(4 + 266), ERR_BINARY_READ},
  };
  for (const Case& c : cases) {
    ScopedErrorRecorder errors;
    GEOM_t* out = reinterpret_cast<GEOM_t*>(&errors);
    EXPECT_EQ(ReadFromBytes(c.bytes, [&](FILE* f) { return GeomArchiveRead(4.0, f, &out); }), c.code) << c.what;
    EXPECT_EQ(out, reinterpret_cast<GEOM_t*>(&errors)) << c.what;
  }
  GEOM_t* out = nullptr;
  EXPECT_EQ(GeomArchiveRead(4.0, nullptr, &out), ERR_BAD_ARGUMENT);
  EXPECT_EQ(GeomArchiveWrite(4.0, nullptr, nullptr), ERR_BAD_ARGUMENT);
}

TEST(GeomArchive, ASphereRoundTripsExactlyAtVersion4) {
  std::vector<POINT3_t> points;
  std::vector<MeshTriple> triples;
  MeshIndexedFacets(MeshSphereFacets(7.25, 36, 18), &points, &triples);
  MeshPtr sphere = MeshFaceSetOf(points, triples, u"sphere");
  const MESH_t* original = sphere.get();
  // Shape and positions are copied before the sphere moves into the container, so nothing that
  // happens to the mesh while it is written can change the expected values.
  const MeshShape shape = MeshShapeOf(original);
  std::vector<POINT3_t> positions;
  for (int32_t i = 0; i < original->vertexCount; ++i) {
    positions.push_back({original->vertices[i].x, original->vertices[i].y, original->vertices[i].z});
  }
  GeomHolder source{Container(std::move(sphere))};
  const std::string bytes = BytesWritten([&](FILE* f) { return GeomArchiveWrite(4.0, f, source.geom); });
  GeomHolder read;
  ASSERT_EQ(ReadFromBytes(bytes, [&](FILE* f) { return GeomArchiveRead(4.0, f, &read.geom); }), 0);
  const MESH_t* mesh = FirstMesh(read.geom);
  EXPECT_EQ(MeshShapeOf(mesh), shape);
  // Equality is exact because version 4 stores doubles. Comparing by index also requires the
  // reader to keep the vertex order.
  for (size_t i = 0; i < positions.size(); ++i) {
    EXPECT_EQ(mesh->vertices[i].x, positions[i].x);
    EXPECT_EQ(mesh->vertices[i].y, positions[i].y);
    EXPECT_EQ(mesh->vertices[i].z, positions[i].z);
  }
}

}  // namespace
