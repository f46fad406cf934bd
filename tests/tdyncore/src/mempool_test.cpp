/*
 * Tests a pool allocator that carves pieces by moving a cursor through a first block held in the
 * same allocation as the pool record, and adds blocks when a request fits in none it has. Results
 * are read from the total and used byte counts, from the first block's cursor, and from whether a
 * piece lies inside the creation allocation. Creation fixes the first block's size and the growth
 * unit, reset returns to that state, and destroying the pool ends the life of its pieces.
 */
#include "mempool.h"

#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <string>
#include <vector>

namespace {
constexpr uint64_t kPoolRecord = sizeof(MEMPOOL_t);
constexpr uint64_t kBlockRecord = sizeof(MEMBLOCK_t);

// The range is half open: a piece starting exactly at begin + bytes counts as outside, which is
// how a piece from a grown block is told from one in the first block.
bool IsInside(const void* piece, const void* begin, uint64_t bytes) {
  const auto* p = static_cast<const char*>(piece);
  const auto* b = static_cast<const char*>(begin);
  return p >= b && p < b + bytes;
}
}  // namespace

// Pieces are carved from the space behind a record, so a record size that is not a multiple of the
// alignment would shift the pieces after it.
TEST(MemPool, RecordSizesKeepPiecesAligned) {
  EXPECT_EQ(kPoolRecord % MEMPOOL_ALIGN, 0u);
  EXPECT_EQ(kBlockRecord % MEMPOOL_ALIGN, 0u);
}

TEST(MemPool, CreateNeedsRoomForItsRecord) {
  EXPECT_EQ(MemPoolCreate("p", kPoolRecord - 1, 100), nullptr);
  MEMPOOL_t* pool = MemPoolCreate("p", kPoolRecord, 100);
  ASSERT_NE(pool, nullptr);
  EXPECT_EQ(MemPoolGetTotalBytes(pool), kPoolRecord);
  EXPECT_EQ(MemPoolGetUsedBytes(pool), kPoolRecord);
  // The first block is empty, so the first piece comes from a new block.
  void* piece = MemPoolAlloc(pool, 8);
  ASSERT_NE(piece, nullptr);
  EXPECT_FALSE(IsInside(piece, pool, kPoolRecord));
  EXPECT_EQ(MemPoolGetTotalBytes(pool), kPoolRecord + 100);
  EXPECT_EQ(MemPoolGetUsedBytes(pool), kPoolRecord + kBlockRecord + 8);
  MemPoolDestroy(&pool);
  EXPECT_EQ(pool, nullptr);
  // Destroying sets the caller's pointer to null, and a second call on that null pointer must do
  // no harm.
  MemPoolDestroy(&pool);
}

TEST(MemPool, CarvingRoundsToTheAlignment) {
  MEMPOOL_t* pool = MemPoolCreate("carve", kPoolRecord + 256, 1000);
  const struct {
    uint64_t request;
    uint64_t advance;
  } cases[] = {{5, 8}, {0, 0}, {4, 8}, {8, 8}, {9, 16}, {1, 8}, {24, 24}};
  // A zero-byte request returns the cursor without moving it, so the next piece gets the same
  // address. The advances sum to 72 bytes, well inside the 256 of the first block, so no case
  // triggers growth.
  for (const auto& c : cases) {
    auto* before = static_cast<char*>(pool->firstBlock.cursor);
    auto* piece = static_cast<char*>(MemPoolAlloc(pool, c.request));
    EXPECT_EQ(piece, before) << c.request;
    EXPECT_EQ(pool->firstBlock.cursor - before, static_cast<ptrdiff_t>(c.advance)) << c.request;
  }
  auto* first = static_cast<char*>(MemPoolAlloc(pool, 4));
  auto* second = static_cast<char*>(MemPoolAlloc(pool, 4));
  EXPECT_EQ(second - first, 8);
  MemPoolDestroy(&pool);
}

TEST(MemPool, GrowsByBlockSizeOrTheNextMultipleAboveTheNeed) {
  // need = request + block record + alignment slack
  const uint64_t slack = kBlockRecord + MEMPOOL_ALIGN;
  const struct {
    uint64_t blockSize;
    uint64_t need;
    uint64_t grownBy;
  } cases[] = {
      {1000, 1544, 2000}, {1000, 2000, 3000}, {1000, 1000, 1000}, {1000, 999, 1000},
      {1000, 1001, 2000}, {64, 64, 64},       {0, 100, 101},      {1, 100, 101},
  };
  // A need up to the block size takes one block; above it the growth is (need / blockSize + 1) *
  // blockSize, so 2000 with blocks of 1000 gives 3000. A block size of 0 acts as 1. Each need must
  // be at least the slack, or the unsigned subtraction below wraps.
  for (const auto& c : cases) {
    MEMPOOL_t* pool = MemPoolCreate("grow", kPoolRecord, c.blockSize);
    void* piece = MemPoolAlloc(pool, c.need - slack);
    ASSERT_NE(piece, nullptr);
    EXPECT_EQ(MemPoolGetTotalBytes(pool) - kPoolRecord, c.grownBy) << c.blockSize << " " << c.need;
    memset(piece, 0xab, c.need - slack);  // the sanitizer sees any overrun
    MemPoolDestroy(&pool);
  }
}

TEST(MemPool, OlderBlocksServeWhatFitsThem) {
  MEMPOOL_t* pool = MemPoolCreate("older", kPoolRecord + 256, 1000);
  ASSERT_NE(MemPoolAlloc(pool, 8), nullptr);
  void* big = MemPoolAlloc(pool, 900);  // a new block with 56 bytes left
  EXPECT_FALSE(IsInside(big, pool, kPoolRecord + 256));
  const uint64_t total = MemPoolGetTotalBytes(pool);
  // The newest block has only 56 bytes left, but the first still has 256 - 8 = 248, so the search
  // must go back to it instead of growing.
  void* fitsOlder = MemPoolAlloc(pool, 200);
  EXPECT_TRUE(IsInside(fitsOlder, pool, kPoolRecord + 256));
  EXPECT_EQ(MemPoolGetTotalBytes(pool), total);
  MemPoolDestroy(&pool);
}

TEST(MemPool, ResetGoesBackToTheCreationState) {
  MEMPOOL_t* pool = MemPoolCreate("reset", kPoolRecord + 64, 128);
  void* firstPiece = MemPoolAlloc(pool, 16);
  for (int i = 0; i < 20; ++i) ASSERT_NE(MemPoolAlloc(pool, 40), nullptr);
  EXPECT_GT(MemPoolGetTotalBytes(pool), kPoolRecord + 64);
  MemPoolReset(pool);
  EXPECT_EQ(MemPoolGetTotalBytes(pool), kPoolRecord + 64);
  EXPECT_EQ(MemPoolGetUsedBytes(pool), kPoolRecord);
  EXPECT_EQ(MemPoolAlloc(pool, 16), firstPiece);
  EXPECT_STREQ(MemPoolGetName(pool), "reset");
  EXPECT_EQ(pool->blockSize, 128u);
  MemPoolDestroy(&pool);
}

TEST(MemPool, UsedBytesCountRecordsAndCarvedBytes) {
  MEMPOOL_t* pool = MemPoolCreate("used", kPoolRecord + 32, 200);
  MemPoolAlloc(pool, 20);   // first block: 24
  MemPoolAlloc(pool, 100);  // new block: 104
  MemPoolAlloc(pool, 3);    // newest block: 8
  // The 3-byte piece adds 8 whichever block serves it, since the first block also has 32 - 24 = 8
  // bytes left.
  EXPECT_EQ(MemPoolGetUsedBytes(pool), kPoolRecord + 24 + kBlockRecord + 104 + 8);
  MemPoolDestroy(&pool);
}

TEST(MemPool, NamesAreCutAt31Characters) {
  const std::string forty(40, 'n');
  MEMPOOL_t* pool = MemPoolCreate(forty.c_str(), kPoolRecord, 10);
  EXPECT_EQ(std::string(MemPoolGetName(pool)), forty.substr(0, 31));
  MemPoolSetName(pool, nullptr, 0);
  EXPECT_STREQ(MemPoolGetName(pool), "");
  EXPECT_EQ(pool->blockSize, 1u);
  MemPoolSetName(pool, "SBUFF MemPool", 4096);
  EXPECT_STREQ(MemPoolGetName(pool), "SBUFF MemPool");
  EXPECT_EQ(pool->blockSize, 4096u);
  MemPoolDestroy(&pool);
}

TEST(MemPool, ZeroedAndArrayPieces) {
  MEMPOOL_t* pool = MemPoolCreate("zero", kPoolRecord, 64);
  // Dirty some memory, reset, and take it again zeroed.
  memset(MemPoolAlloc(pool, 48), 0xff, 48);
  MemPoolReset(pool);
  auto* zeroed = static_cast<unsigned char*>(MemPoolCalloc(pool, 6, 8));
  ASSERT_NE(zeroed, nullptr);
  for (int i = 0; i < 48; ++i) EXPECT_EQ(zeroed[i], 0) << i;
  EXPECT_NE(MemPoolAllocZeroed(pool, 3), nullptr);
  EXPECT_NE(MemPoolAllocBytes(pool, 3), nullptr);
  // The product of count and size overflows 64 bits and must be refused, not wrapped to a small
  // request. In the next call, rounding the size up to the alignment would wrap to 0.
  EXPECT_EQ(MemPoolAllocArray(pool, UINT64_MAX / 2, 3), nullptr);
  EXPECT_EQ(MemPoolAlloc(pool, UINT64_MAX - 2), nullptr);
  MemPoolDestroy(&pool);
}

TEST(MemPool, RandomPiecesAreAlignedAndDisjoint) {
  std::mt19937 random(7);
  std::uniform_int_distribution<uint64_t> size(0, 300);
  MEMPOOL_t* pool = MemPoolCreate("random", kPoolRecord + 500, 700);
  std::vector<std::pair<double*, uint64_t>> pieces;
  uint64_t carved = 0;
  for (int i = 0; i < 2000; ++i) {
    const uint64_t bytes = size(random);
    auto* piece = static_cast<double*>(MemPoolAlloc(pool, bytes));
    ASSERT_NE(piece, nullptr);
    EXPECT_EQ(reinterpret_cast<uintptr_t>(piece) % MEMPOOL_ALIGN, 0u);
    // Zero-byte pieces may share an address with the next piece, so only pieces that can hold a
    // double are marked. Any overlap between marked pieces would show as a wrong value in the
    // second loop.
    if (bytes >= sizeof(double)) *piece = static_cast<double>(i);
    pieces.emplace_back(piece, bytes);
    carved += (bytes + 7) / 8 * 8;
  }
  for (size_t i = 0; i < pieces.size(); ++i) {
    if (pieces[i].second >= sizeof(double)) {
      EXPECT_EQ(*pieces[i].first, static_cast<double>(i));
    }
  }
  // Only a lower bound, because used bytes also include the record of each block added on the way.
  EXPECT_GE(MemPoolGetUsedBytes(pool), kPoolRecord + carved);
  EXPECT_LE(MemPoolGetUsedBytes(pool), MemPoolGetTotalBytes(pool));
  MemPoolDestroy(&pool);
}
