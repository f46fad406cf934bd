// The grid stock: tool envelopes, removal against analytic volumes and the
// brute-force height field, contact, its closed surface and its stream.
#include "gridstock.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "gridsim_fixture.h"
#include "mtool.h"
#include "simkernel_fixture.h"
#include "simstream.h"

namespace {

TEST(SimToolTest, EnvelopesAndProfileDistances) {
  const double r = 3;
  const SimTool ball = MillOrDie(r, r, 0, 10);
  const SimTool bull = MillOrDie(r, 1, 0, 10);
  const SimTool taper = MillOrDie(1, 0, 45, 10);
  SimTool drill;
  ASSERT_EQ(SimToolDrill(2, 90, 10, &drill), SIM_OK);
  struct Case {
    const char* name;
    const SimTool* tool;
    double d, height;
  };
  const Case cases[] = {
      {"ball centre", &ball, 0, 0},
      {"ball side", &ball, 2, r - std::sqrt(r * r - 4)},
      {"ball rim", &ball, 3, r},
      {"ball beyond", &ball, 3.01, INFINITY},
      {"bull flat", &bull, 1.5, 0},
      {"bull corner", &bull, 2.5, 1 - std::sqrt(1 - 0.25)},
      {"taper flat", &taper, 0.5, 0},
      {"taper flank", &taper, 3, 2},
      {"drill point", &drill, 1, 1},
  };
  for (const Case& c : cases) {
    if (std::isinf(c.height))
      EXPECT_TRUE(std::isinf(SimToolEnvelopeHeight(*c.tool, c.d))) << c.name;
    else
      EXPECT_NEAR(SimToolEnvelopeHeight(*c.tool, c.d), c.height, 1e-9) << c.name;
  }
  EXPECT_LT(SimToolProfileDistance(ball, 0, 1), 0);
  EXPECT_NEAR(SimToolProfileDistance(ball, 0, -0.5), 0.5, 1e-9);
  EXPECT_NEAR(SimToolProfileDistance(ball, 5, 5), 2, 1e-9) << "beside the shank";
  SimTool bad;
  EXPECT_EQ(SimToolMill(-1, 0, 0, 10, 1e-3, &bad), SIM_BAD_ARGUMENT);
  EXPECT_EQ(SimToolMill(1, 2, 0, 10, 1e-3, &bad), SIM_BAD_ARGUMENT);
  EXPECT_EQ(SimToolMill(1, 0, 0, 10, 1e-3, nullptr), SIM_BAD_ARGUMENT);
  EXPECT_EQ(SimToolInsert({{0, 0}, {1, 1}}, 1, &bad), SIM_BAD_ARGUMENT);
}

// The analytic cuts of the height-grid engine's tests at a cell of r / 15.
TEST(GridStockTest, RemovedVolumeMatchesTheAnalyticValue) {
  const double r = 3, d = 2, length = 10;
  const double ballSlot = length * (r * r * std::acos((r - d) / r) - (r - d) * std::sqrt(2 * r * d - d * d)) +
                          M_PI * d * d * (3 * r - d) / 3;
  struct Case {
    const char* name;
    bool ball;
    std::vector<SimVec3> path;
    double volume;
  };
  const std::vector<Case> cases = {
      {"flat plunge", false, {{0.03, 0.11, 5}, {0.03, 0.11, -d}}, M_PI * r * r * d},
      {"flat slot", false, {{-5, 0.11, 5}, {-5, 0.11, -d}, {5, 0.11, -d}}, d * (2 * r * length + M_PI * r * r)},
      {"ball slot", true, {{-5, 0.11, 5}, {-5, 0.11, -d}, {5, 0.11, -d}}, ballSlot},
      {"flat ramp", false, {{-5, 0.11, 5}, {-5, 0.11, 0}, {5, 0.11, -d}}, d * (r * length + M_PI * r * r)},
      {"diagonal ball slot", true, {{-3.5355, -3.5355, 5}, {-3.5355, -3.5355, -d}, {3.5355, 3.5355, -d}}, ballSlot},
  };
  const SimBox box{{-10, -10, -5}, {10, 10, 0}};
  for (const Case& c : cases) {
    const SimTool tool = MillOrDie(r, c.ball ? r : 0, 0, 20);
    auto stock = GridBox(box, static_cast<int32_t>(std::lround(20 / (r / 15))));
    ASSERT_NE(stock, nullptr);
    const double before = stock->Volume();
    for (size_t i = 1; i < c.path.size(); ++i) {
      const SimFrame a{c.path[i - 1], {0, 0, 1}}, b{c.path[i], {0, 0, 1}};
      ASSERT_GE(stock->Cut(tool, a, b), 0) << c.name;
    }
    EXPECT_NEAR(before - stock->Volume(), c.volume, 0.01 * c.volume) << c.name;
  }
}

// A path of plunges, ramps, rasters and diagonals against the brute-force
// height field of the height-grid engine's tests, cell by cell.
TEST(GridStockTest, ToolpathMatchesTheBruteForceField) {
  struct Case {
    int32_t type;
    double corner;
  };
  // Off the cell lattice, so that no cell lies exactly on a tool's rim.
  std::vector<SimVec3> path = {{-6, -6, 3}, {-6, -6, -1}, {6, -6, -1.5}, {6, -3, -1.5},  {-6, -3, -2},   {-6, 0, -2},
                               {6, 0, -2},  {3, 5, -3},   {-4, 6, -1},   {-4, 6, -3},    {0.3, 0.7, -4}, {0.3, 0.7, 2}};
  for (SimVec3& p : path) {
    p[0] += 0.0131;
    p[1] += 0.0373;
  }
  for (const Case& c : {Case{MILL_FLAT, 0}, Case{MILL_BALL, 1.5}}) {
    const SimTool tool = MillOrDie(1.5, c.corner, 0, 20);
    const ToolPtr holder = MakeMillHolder(c.type, 3, c.corner, 0);
    const ToolOracle oracle(holder.get());
    auto stock = GridBox({{-10, -10, -5}, {10, 10, 0}}, 100);
    ASSERT_NE(stock, nullptr);
    ORACLEFIELD_t field{stock->X0(), stock->Y0(), stock->Cell(), stock->Cell(), stock->Nx(), stock->Ny(), {}};
    field.z.assign(static_cast<size_t>(stock->Nx()) * stock->Ny(), 0.0);
    for (size_t i = 1; i < path.size(); ++i) {
      ASSERT_GE(stock->Cut(tool, Tip(path[i - 1][0], path[i - 1][1], path[i - 1][2]), Tip(path[i][0], path[i][1], path[i][2])), 0);
      oracle.Cut({path[i - 1][0], path[i - 1][1], path[i - 1][2]}, {path[i][0], path[i][1], path[i][2]}, &field);
    }
    int32_t failures = 0, lowered = 0;
    for (int32_t ix = 0; ix < stock->Nx() && failures < 5; ++ix)
      for (int32_t iy = 0; iy < stock->Ny() && failures < 5; ++iy) {
        const double expected = std::max(field.z[iy + static_cast<size_t>(ix) * stock->Ny()], -5.0);
        lowered += stock->IsCut(ix, iy) ? 1 : 0;
        if (std::fabs(stock->Height(ix, iy) - expected) > 1e-5) {
          ++failures;
          ADD_FAILURE() << "type " << c.type << " cell " << ix << ", " << iy << ": " << stock->Height(ix, iy) << " vs "
                        << expected;
        }
      }
    EXPECT_GT(lowered, 1000);
  }
}

TEST(GridStockTest, ContactRefusalsAndBadInput) {
  auto stock = GridBox({{0, 0, 0}, {20, 20, 10}}, 40);
  ASSERT_NE(stock, nullptr);
  const SimTool flat = MillOrDie(2, 0, 0, 20);
  EXPECT_EQ(stock->Touches(flat, Tip(10, 10, 10.5), Tip(10, 10, 10.5)), 0);
  EXPECT_EQ(stock->Touches(flat, Tip(10, 10, 10.5), Tip(10, 10, 9)), 1);
  EXPECT_EQ(stock->Touches(flat, Tip(-5, 10, 0), Tip(-2.5, 10, 0)), 0) << "beside the stock";
  const double volume = stock->Volume();
  EXPECT_NEAR(volume, 4000, 1e-9);
  // A tilted axis or a tool that is wider above than below cannot cut a grid.
  const SimFrame tilted{{10, 10, 5}, {0.5, 0, std::sqrt(0.75)}};
  EXPECT_EQ(stock->Cut(flat, tilted, tilted), SIM_UNSUPPORTED);
  SimTool holder;
  ASSERT_EQ(SimToolFromProfile({{0, 0}, {1, 0}, {3, 2}, {3, 5}, {0, 5}}, &holder), SIM_OK);
  EXPECT_EQ(stock->Cut(holder, Tip(10, 10, 5), Tip(12, 10, 5)), SIM_UNSUPPORTED);
  EXPECT_EQ(stock->Cut(flat, Tip(NAN, 10, 5), Tip(12, 10, 5)), SIM_BAD_ARGUMENT);
  EXPECT_EQ(stock->Volume(), volume);
  std::unique_ptr<GridStock> none;
  EXPECT_EQ(GridStock::FromBox({{0, 0, 0}, {0, 20, 10}}, 40, &none), SIM_BAD_ARGUMENT);
  EXPECT_EQ(GridStock::FromBox({{0, 0, 0}, {20, 20, 10}}, 20000, &none), SIM_OVER_BUDGET);
  EXPECT_EQ(none, nullptr);
}

TEST(GridStockTest, SurfaceIsClosedAndEnclosesTheVolume) {
  auto stock = GridBox({{0, 0, 0}, {20, 20, 10}}, 20);
  ASSERT_NE(stock, nullptr);
  const SimTool ball = MillOrDie(2, 2, 0, 20);
  ASSERT_GT(stock->Cut(ball, Tip(-3, 7, 7), Tip(23, 13, 4)), 0);
  ASSERT_GT(stock->Cut(ball, Tip(5, -3, 2), Tip(5, 23, 2)), 0);
  const SimMesh surface = stock->Surface();
  EXPECT_TRUE(SimMeshIsClosed(surface));
  EXPECT_NEAR(SimMeshVolume(surface), stock->Volume(), 1e-9 * stock->Volume());
  const SimBox bounds = stock->Bounds();
  EXPECT_DOUBLE_EQ(bounds.min[0], 0);
  EXPECT_DOUBLE_EQ(bounds.max[1], 20);
  EXPECT_DOUBLE_EQ(bounds.max[2], 10);
  // The top of that surface read back cell by cell gives the same stock.
  std::unique_ptr<GridStock> copy;
  ASSERT_EQ(GridStock::FromMesh(surface, 1, &copy), SIM_OK);
  EXPECT_NEAR(copy->Volume(), stock->Volume(), 1e-9 * stock->Volume());
}

// A file gets its bytes a block at a time: a stock of several blocks and a
// piece larger than a block reach it as they would a string, and a write
// the file refuses is reported.
TEST(GridStockTest, StreamWriterGivesAFileTheBytesOfAString) {
  auto stock = GridBox({{0, 0, 0}, {60, 60, 10}}, 600);
  ASSERT_NE(stock, nullptr);
  ASSERT_GT(stock->Cut(MillOrDie(2, 0, 0, 20), Tip(0, 30, 6), Tip(60, 30, 6)), 0);
  std::string payload;
  stock->Write(&payload);
  ASSERT_EQ(payload.size(), stock->PayloadBytes());
  ASSERT_GT(payload.size(), size_t{3} << 20);
  const std::string big(size_t{3} << 20, 'b');
  const std::string expected = SimStreamFrame(SimPayloadKind::GridStock, payload) + "x" + big + "end";
  FILE* file = std::tmpfile();
  ASSERT_NE(file, nullptr);
  SimWriter out(file);
  out.Head(SimPayloadKind::GridStock, stock->PayloadBytes());
  stock->Write(&out);
  out.Put("x", 1);
  out.Put(big.data(), big.size());
  out.Put("end", 3);
  ASSERT_TRUE(out.Flush());
  std::string written(expected.size() + 1, '\0');
  std::rewind(file);
  written.resize(std::fread(written.data(), 1, written.size(), file));
  std::fclose(file);
  EXPECT_TRUE(written == expected) << written.size() << " bytes for " << expected.size();

  FILE* readOnly = std::fopen("/dev/null", "rb");
  ASSERT_NE(readOnly, nullptr);
  SimWriter refused(readOnly);
  stock->Write(&refused);
  EXPECT_FALSE(refused.Flush());
  std::fclose(readOnly);
}

TEST(GridStockTest, StreamRestoresAndRefusesDamagedInput) {
  auto stock = GridBox({{0, 0, 0}, {20, 20, 10}}, 8);
  ASSERT_NE(stock, nullptr);
  const SimTool flat = MillOrDie(2, 0, 0, 20);
  ASSERT_GT(stock->Cut(flat, Tip(0, 10, 6), Tip(20, 10, 6)), 0);
  const double saved = stock->Volume();
  ASSERT_LT(saved, 4000);
  std::string payload;
  stock->Write(&payload);
  const std::string frame = SimStreamFrame(SimPayloadKind::GridStock, payload) + "tail";
  ASSERT_GT(stock->Cut(flat, Tip(10, 0, 2), Tip(10, 20, 2)), 0);
  std::string read;
  size_t consumed = 0;
  ASSERT_EQ(SimStreamReadBytes(frame, SimPayloadKind::GridStock, &read, &consumed), SIM_OK);
  EXPECT_EQ(consumed, frame.size() - 4) << "the stream ends where its length says";
  std::unique_ptr<GridStock> restored;
  ASSERT_EQ(GridStock::Read(read, &restored), SIM_OK);
  EXPECT_EQ(restored->Volume(), saved);
  EXPECT_TRUE(restored->IsCut(4, 3));
  EXPECT_FALSE(restored->IsCut(4, 0));
  // Cut short at any byte: the frame or the payload is refused.
  for (size_t n = 0; n + 4 < frame.size(); ++n) {
    std::string part;
    ASSERT_NE(SimStreamReadBytes(frame.substr(0, n), SimPayloadKind::GridStock, &part, nullptr), SIM_OK) << n;
  }
  for (size_t n = 0; n < payload.size(); ++n) {
    std::unique_ptr<GridStock> none;
    ASSERT_EQ(GridStock::Read(payload.substr(0, n), &none), SIM_BAD_STREAM) << n;
    ASSERT_EQ(none, nullptr);
  }
  struct Damage {
    const char* name;
    size_t at;
    char byte;
  };
  for (const Damage& damage : {Damage{"magic", 0, 'X'}, Damage{"newer version", 4, 2}, Damage{"kind", 8, 2},
                               Damage{"length", 19, 1}}) {
    std::string bad = frame;
    bad[damage.at] = damage.byte;
    std::string part;
    EXPECT_EQ(SimStreamReadBytes(bad, SimPayloadKind::GridStock, &part, nullptr), SIM_BAD_STREAM) << damage.name;
  }
}

// A payload of nx columns of the given heights (every column alike) over the floor.
std::string ColumnsPayload(uint32_t nx, const std::vector<double>& column, double floor = 0.5) {
  std::string payload;
  for (double value : {0.0, 0.0, 1.0, floor}) SimPutF64(&payload, value);
  SimPutU32(&payload, nx);
  SimPutU32(&payload, static_cast<uint32_t>(column.size()));
  for (uint32_t ix = 0; ix < nx; ++ix)
    for (double h : column) SimPutF64(&payload, h);
  payload.append(static_cast<size_t>(nx) * column.size(), '\0');
  return payload;
}

// The heights are clamped eight at a time with a tail: whatever a column's
// length and wherever a value lies, a height below the floor is raised to
// it, the highest sets the top and one that is not finite refuses the read.
TEST(GridStockTest, ReadClampsAndChecksEveryHeight) {
  for (uint32_t ny : {1u, 7u, 8u, 9u, 17u, 24u}) {
    std::vector<double> column(ny);
    for (uint32_t i = 0; i < ny; ++i) column[i] = 0.25 * (i % 5);  // 0 and 0.25 lie below the floor
    for (uint32_t at = 0; at < ny; ++at) {
      std::vector<double> high = column;
      high[at] = 7.5;
      std::unique_ptr<GridStock> read;
      ASSERT_EQ(GridStock::Read(ColumnsPayload(2, high), &read), SIM_OK) << ny << " " << at;
      EXPECT_EQ(read->Bounds().max[2], 7.5) << ny << " " << at;
      std::string again;
      read->Write(&again);
      for (double& h : high) h = std::max(h, 0.5);
      EXPECT_EQ(again, ColumnsPayload(2, high)) << ny << " " << at;
      for (double wrong : {NAN, INFINITY, -INFINITY}) {
        std::vector<double> bad = column;
        bad[at] = wrong;
        std::unique_ptr<GridStock> none;
        EXPECT_EQ(GridStock::Read(ColumnsPayload(2, bad), &none), SIM_BAD_STREAM) << ny << " " << at << " " << wrong;
        EXPECT_EQ(none, nullptr);
      }
    }
  }
  // A top of zero met with both signs keeps the sign it always had: the
  // first of even places, then of odd places, over the floor's.
  std::vector<double> zeros(16, -0.25);
  zeros[2] = 0.0;
  zeros[9] = -0.0;
  std::unique_ptr<GridStock> read;
  ASSERT_EQ(GridStock::Read(ColumnsPayload(1, zeros, -1), &read), SIM_OK);
  EXPECT_EQ(read->Bounds().max[2], 0.0);
  EXPECT_FALSE(std::signbit(read->Bounds().max[2]));
}

// Read from a file through a spare stock: heights of more than a block go
// from the file straight into place, the spare's arrays refilled whatever
// their size; a file that ends early is refused at any length.
// A source's stream as a byte string: a head, a span of more than a file
// block and a tail, then bytes beyond the stream.
std::string SpanStream() {
  std::string bytes;
  for (size_t n = 0; n < 700'000; ++n) bytes.push_back(static_cast<char>((n * 7 + n / 251) & 0xff));
  return bytes;
}

// The span of a stream read from memory, a file, a memory file (no
// descriptor) and a pipe (no position): pieces read in any order and from
// several threads at once, across the bytes the source held in its block and
// those left in the file, give the stream's bytes; the source goes on after
// the span and stops at the stream's end; a read past the span, or past the
// end of a file shorter than its stream, fails.
TEST(SimStreamTest, SpanReadsItsBytesAnywhereFromAnyThread) {
  const std::string stream = SpanStream();
  const std::string beyond = "beyond the stream";
  const size_t head = 1000, spanBytes = 600'000, tail = stream.size() - head - spanBytes;
  const std::string whole = stream + beyond;
  enum class Kind { Memory, File, MemoryFile, Pipe, ShortFile };
  for (const auto& [name, kind] : std::vector<std::pair<const char*, Kind>>{{"memory", Kind::Memory},
                                                                              {"file", Kind::File},
                                                                              {"memory file", Kind::MemoryFile},
                                                                              {"pipe", Kind::Pipe},
                                                                              {"short file", Kind::ShortFile}}) {
    FILE* file = nullptr;
    std::string memoryCopy = whole;
    std::thread writer;
    if (kind == Kind::File || kind == Kind::ShortFile) {
      file = std::tmpfile();
      ASSERT_NE(file, nullptr) << name;
      const size_t length = kind == Kind::File ? whole.size() : head + spanBytes / 2;
      ASSERT_EQ(std::fwrite(whole.data(), 1, length, file), length) << name;
      std::rewind(file);
    } else if (kind == Kind::MemoryFile) {
      file = fmemopen(memoryCopy.data(), memoryCopy.size(), "rb");
      ASSERT_NE(file, nullptr) << name;
    } else if (kind == Kind::Pipe) {
      int ends[2];
      ASSERT_EQ(pipe(ends), 0) << name;
      file = fdopen(ends[0], "rb");
      ASSERT_NE(file, nullptr) << name;
      writer = std::thread([&whole, out = ends[1]] {
        for (size_t at = 0; at < whole.size();) {
          const ssize_t put = write(out, whole.data() + at, whole.size() - at);
          if (put <= 0) break;
          at += static_cast<size_t>(put);
        }
        close(out);
      });
    }
    SimSource source = file != nullptr ? SimSource(file, stream.size()) : SimSource(std::string_view(stream));
    std::string taken(head, '\0');
    ASSERT_TRUE(source.Take(taken.data(), head)) << name;
    SimSpan span;
    ASSERT_TRUE(source.TakeSpan(spanBytes, &span)) << name;
    // Pieces of every size, some empty, one across the end of the block.
    std::vector<std::pair<uint64_t, std::vector<size_t>>> reads;
    for (uint64_t at = 0; at < spanBytes;) {
      std::vector<size_t> sizes = {std::min<size_t>(76, spanBytes - at), 0};
      sizes.push_back(std::min<size_t>(2048 + at % 3000, spanBytes - at - sizes[0]));
      reads.emplace_back(at, sizes);
      at += sizes[0] + sizes[2];
    }
    std::vector<char> results(reads.size(), 0);  // 1 right, 2 wrong, 3 refused
    const auto readSome = [&](size_t first) {
      for (size_t r = first; r < reads.size(); r += 4) {
        const auto& [at, sizes] = reads[reads.size() - 1 - r];  // from the end: any order
        std::vector<std::string> pieces;
        std::vector<iovec> vectors;
        for (size_t size : sizes) pieces.emplace_back(size, '?');
        for (std::string& piece : pieces) vectors.push_back({piece.data(), piece.size()});
        if (!span.Read(at, vectors.data(), vectors.size())) {
          results[reads.size() - 1 - r] = 3;
          continue;
        }
        std::string got;
        for (const std::string& piece : pieces) got += piece;
        results[reads.size() - 1 - r] = got == stream.substr(head + at, got.size()) ? 1 : 2;
      }
    };
    std::vector<std::thread> readers;
    for (size_t first = 0; first < 4; ++first) readers.emplace_back(readSome, first);
    for (std::thread& reader : readers) reader.join();
    // A short file holds the first half of the span: reads beyond it fail.
    size_t unexpected = 0;
    for (size_t r = 0; r < reads.size(); ++r) {
      const uint64_t at = reads[r].first;
      const bool inFile = kind != Kind::ShortFile || at + 6000 < spanBytes / 2;
      const char expected = inFile ? 1 : at >= spanBytes / 2 ? 3 : results[r];
      if (results[r] != expected) ++unexpected;
    }
    EXPECT_EQ(unexpected, 0u) << name << " of " << reads.size();
    char past = 0;
    iovec pastPiece{&past, 1};
    EXPECT_FALSE(span.Read(spanBytes, &pastPiece, 1)) << name;
    if (kind != Kind::ShortFile) {
      std::string rest(tail, '\0');
      ASSERT_TRUE(source.Take(rest.data(), tail)) << name;
      EXPECT_EQ(rest, stream.substr(head + spanBytes)) << name;
      EXPECT_FALSE(source.Take(&past, 1)) << name << ": the stream ends";
      if (kind == Kind::File) {
        EXPECT_EQ(std::ftell(file), static_cast<long>(stream.size())) << name;
      }
    }
    if (writer.joinable()) writer.join();
    if (file != nullptr) std::fclose(file);
  }
}

// Reads the payload from a file holding only its first n bytes, the stream
// claiming its whole length.
int32_t ReadCutShort(const std::string& payload, size_t n, std::unique_ptr<GridStock>* out,
                     GridStock* spare = nullptr) {
  FILE* shorter = std::tmpfile();
  if (shorter == nullptr || std::fwrite(payload.data(), 1, n, shorter) != n) {
    ADD_FAILURE() << "no scratch file of " << n << " bytes";
    if (shorter != nullptr) std::fclose(shorter);
    return SIM_IO;
  }
  std::rewind(shorter);
  SimSource source(shorter, payload.size());
  const int32_t read = GridStock::Read(&source, out, spare);
  std::fclose(shorter);
  return read;
}

TEST(GridStockTest, FileReadRefillsASpareAndRefusesShortFiles) {
  auto stock = GridBox({{0, 0, 0}, {240, 200, 10}}, 240);  // 48,000 heights: more than a block
  ASSERT_NE(stock, nullptr);
  const SimTool flat = MillOrDie(2, 0, 0, 20);
  ASSERT_GT(stock->Cut(flat, Tip(0, 100, 6), Tip(240, 100, 6)), 0);
  std::string payload;
  stock->Write(&payload);
  ASSERT_GT(payload.size(), (size_t{1} << 18) + (size_t{1} << 17));
  FILE* file = std::tmpfile();
  ASSERT_NE(file, nullptr);
  ASSERT_EQ(std::fwrite(payload.data(), 1, payload.size(), file), payload.size());
  for (const SimBox& box : {SimBox{{0, 0, 0}, {20, 20, 10}}, SimBox{{0, 0, 0}, {300, 300, 10}}}) {
    auto spare = GridBox(box, 40);
    ASSERT_NE(spare, nullptr);
    std::rewind(file);
    SimSource source(file, payload.size());
    std::unique_ptr<GridStock> read;
    ASSERT_EQ(GridStock::Read(&source, &read, spare.get()), SIM_OK);
    std::string again;
    read->Write(&again);
    EXPECT_EQ(again, payload);
    EXPECT_EQ(read->Volume(), stock->Volume());
    EXPECT_EQ(spare->Nx(), 0) << "the spare gave up its arrays";
  }
  // The stream claims its whole length; the file holds less.
  for (size_t n : {size_t{60}, size_t{70'000}, size_t{300'000}, payload.size() - 1}) {
    std::unique_ptr<GridStock> none;
    auto spare = GridBox({{0, 0, 0}, {20, 20, 10}}, 8);
    EXPECT_EQ(ReadCutShort(payload, n, &none, spare.get()), SIM_BAD_STREAM) << n;
    EXPECT_EQ(none, nullptr) << n;
  }
  std::fclose(file);
}

// A grid read as the payload's cells and flags give it: the heights clamped
// to the floor, the flags as 0 or 1, and the bounds of one walk over the
// columns, whose top keeps the first highest height met (each column's even
// places, then its odd ones, then the last place of an odd count), so a top
// of zero keeps the sign met first.
struct GridCells {
  double x0 = 3.1, y0 = -2.2, cell = 0.3, floor = -1;
  uint32_t nx = 0, ny = 0;
  std::vector<double> heights;
  std::vector<uint8_t> flags;

  std::string Payload(const std::vector<uint8_t>& flagBytes) const {
    std::string payload;
    for (double value : {x0, y0, cell, floor}) SimPutF64(&payload, value);
    SimPutU32(&payload, nx);
    SimPutU32(&payload, ny);
    for (double h : heights) SimPutF64(&payload, h);
    payload.append(flagBytes.begin(), flagBytes.end());
    return payload;
  }

  SimBox WalkedBounds() const {
    const double inf = INFINITY;
    SimBox box{{inf, inf, floor}, {-inf, -inf, floor}};
    for (uint32_t ix = 0; ix < nx; ++ix) {
      const double* column = heights.data() + static_cast<size_t>(ix) * ny;
      std::vector<uint32_t> order;
      const uint32_t paired = ny - ny % 2;
      for (uint32_t start : {0u, 1u})
        for (uint32_t iy = start; iy < paired; iy += 2) order.push_back(iy);
      if (paired < ny) order.push_back(ny - 1);
      for (uint32_t iy : order) {
        const double h = std::max(column[iy], floor);
        if (box.max[2] < h) box.max[2] = h;
        if (!(h > floor)) continue;
        box.min[0] = std::min(box.min[0], x0 + (ix - 0.5) * cell);
        box.max[0] = std::max(box.max[0], x0 + (ix + 0.5) * cell);
        box.min[1] = std::min(box.min[1], y0 + (iy - 0.5) * cell);
        box.max[1] = std::max(box.max[1], y0 + (iy + 0.5) * cell);
      }
    }
    return box.min[0] > box.max[0] ? SimBox{{0, 0, 0}, {0, 0, 0}} : box;
  }
};

bool SameBits(const SimBox& a, const SimBox& b) { return std::memcmp(&a, &b, sizeof a) == 0; }

// Grids of more than half a megabyte are read in runs of columns on several
// threads: whatever run a value lies in, the heights, flags and bounds are
// those of the cells (zeros of both signs among them), from memory and from
// a file through a spare; a file that ends in any run, or a height that is
// not finite in any run, refuses the read.
TEST(GridStockTest, ReadInRunsGivesTheCellsAndTheirWalkedBounds) {
  struct Heights {
    const char* name;
    std::vector<double> values;  // drawn at random for every cell
  };
  const Heights sets[] = {{"heights", {-3, -1, 0.5, 2.25, 7.75, 9.5}}, {"zero tops", {-0.5, -0.0, 0.0}}};
  std::mt19937 random(119);
  for (const Heights& set : sets) {
    GridCells grid;
    grid.nx = 261;
    grid.ny = 259;  // odd: every column has a last place apart
    const size_t count = static_cast<size_t>(grid.nx) * grid.ny;
    for (size_t at = 0; at < count; ++at) {
      const uint32_t ix = static_cast<uint32_t>(at / grid.ny), iy = static_cast<uint32_t>(at % grid.ny);
      const bool bare = ix < 7 || ix + 4 >= grid.nx || iy < 2 || iy + 3 >= grid.ny;
      grid.heights.push_back(bare ? grid.floor - 2 : set.values[random() % set.values.size()]);
    }
    std::vector<uint8_t> flagBytes(count);
    for (uint8_t& flag : flagBytes) flag = random() % 3 == 0 ? static_cast<uint8_t>(random()) : 0;
    const std::string payload = grid.Payload(flagBytes);
    ASSERT_GT(payload.size(), size_t{1} << 19) << set.name;
    GridCells clamped = grid;
    for (double& h : clamped.heights) h = std::max(h, grid.floor);
    std::vector<uint8_t> flags01(flagBytes);
    for (uint8_t& flag : flags01) flag = flag != 0 ? 1 : 0;
    const std::string expected = clamped.Payload(flags01);
    const SimBox bounds = grid.WalkedBounds();

    FILE* file = std::tmpfile();
    ASSERT_NE(file, nullptr);
    ASSERT_EQ(std::fwrite(payload.data(), 1, payload.size(), file), payload.size());
    for (const bool fromFile : {false, true}) {
      std::unique_ptr<GridStock> read;
      auto spare = GridBox({{0, 0, 0}, {20, 20, 10}}, 40);
      std::rewind(file);
      SimSource fileSource(file, payload.size());
      if (fromFile)
        ASSERT_EQ(GridStock::Read(&fileSource, &read, spare.get()), SIM_OK) << set.name;
      else
        ASSERT_EQ(GridStock::Read(payload, &read), SIM_OK) << set.name;
      std::string again;
      read->Write(&again);
      EXPECT_TRUE(again == expected) << set.name << " " << fromFile;
      EXPECT_TRUE(SameBits(read->Bounds(), bounds)) << set.name << " " << fromFile;
    }
    // Cut short within the first run, the last run of heights, the flags.
    const size_t heightsEnd = 40 + 8 * count;
    for (size_t n : {size_t{100'000}, heightsEnd - 8 * grid.ny - 3, heightsEnd + 1000, payload.size() - 1}) {
      std::unique_ptr<GridStock> none;
      EXPECT_EQ(ReadCutShort(payload, n, &none), SIM_BAD_STREAM) << set.name << " " << n;
      EXPECT_EQ(none, nullptr) << set.name << " " << n;
    }
    std::fclose(file);
    for (size_t at : {size_t{8}, count / 2, count - 1}) {
      GridCells bad = grid;
      bad.heights[at] = at % 2 == 0 ? NAN : -INFINITY;
      std::unique_ptr<GridStock> none;
      EXPECT_EQ(GridStock::Read(bad.Payload(flagBytes), &none), SIM_BAD_STREAM) << set.name << " " << at;
      EXPECT_EQ(none, nullptr) << set.name << " " << at;
    }
  }
}


}  // namespace
