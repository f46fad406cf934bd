// The graph joins on large seeded lattice graphs: branches, hubs of many
// edges, duplicates, zero-length traces and end points scattered around the
// join tolerance. The results are held against fingerprints of known-good
// runs (chain order, every vertex's position bits, flags and tag) and against
// what must hold whatever the walk: no segment is lost or made up.
#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <random>
#include <vector>

#include "error.h"
#include "trace_fixture.h"
#include "tracegraph.h"
#include "tracegraphjoin.h"

namespace {

struct LatticeSpec {
  uint32_t seed;
  int32_t traces;  // random polylines of one to three lattice steps
  int32_t side;    // lattice points per row
  double jitter;   // end points move up to this far on each axis
  int32_t spokes;  // edges meeting at the hub in the middle
};

// Noise in [-jitter, jitter] from the generator's raw bits, so that the
// inputs do not depend on the library's distributions.
double Noise(std::mt19937& random, double jitter) {
  return jitter * (static_cast<double>(random() % 2001) - 1000.0) / 1000.0;
}

TRACELISTNODE_t* LatticeGraph(const LatticeSpec& spec) {
  std::mt19937 random(spec.seed);
  auto point = [&](int32_t i, int32_t j) {
    return POINT3_t{i + Noise(random, spec.jitter), j + Noise(random, spec.jitter), 0.0};
  };
  std::vector<TRACE_t*> traces;
  for (int32_t k = 0; k < spec.traces; ++k) {
    int32_t i = static_cast<int32_t>(random() % spec.side), j = static_cast<int32_t>(random() % spec.side);
    std::vector<POINT3_t> points{point(i, j)};
    const int32_t steps = random() % 4 == 0 ? 1 + static_cast<int32_t>(random() % 3) : 1;
    for (int32_t s = 0; s < steps; ++s) {
      const uint32_t d = random() % 4;
      i += d == 0 ? 1 : d == 1 ? -1 : 0;
      j += d == 2 ? 1 : d == 3 ? -1 : 0;
      points.push_back(point(i, j));
    }
    const int32_t flag = random() % 5 == 0 ? TRACEVTX_SIDE2 : (random() % 3 == 0 ? TRACEVTX_SIDE1 : 0);
    std::vector<int32_t> flags(points.size(), flag);
    traces.push_back(TraceFromPoints(points, flags));
    if (random() % 20 == 0) traces.push_back(TraceFromPoints(points, flags));
    if (random() % 30 == 0) traces.push_back(TraceFromPoints({points[0], points[0]}));
  }
  const double hub = spec.side / 2 + 0.5;
  for (int32_t k = 0; k < spec.spokes; ++k) {
    const POINT3_t centre{hub, hub, 0.0};
    const POINT3_t end{hub + 0.01 * static_cast<double>(k % 37 - 18), hub + 0.01 * static_cast<double>(k / 37 + 1),
                       0.0};
    traces.push_back(random() % 2 == 0 ? TraceFromPoints({centre, end}) : TraceFromPoints({end, centre}));
  }
  int32_t tag = 0;
  for (TRACE_t* trace : traces) TraceForEachVertex(trace, [&](TRACEVERTEX_t& v) { v.tagA = ++tag; });
  TRACELISTNODE_t* list = TraceListFromTraces(traces);
  int32_t id = 0;
  TraceListForEach(list, [&](TRACELISTNODE_t* node) {
    node->id = ++id;
    node->data[0] = 3 * id;
  });
  return list;
}

// A digest of the list: nodes in order with their id and first data word,
// every vertex with its position bits, flags and tag.
struct Fingerprint {
  int32_t nodes;
  int32_t vertices;
  uint64_t hash;
  bool operator==(const Fingerprint&) const = default;
};

void PrintTo(const Fingerprint& f, std::ostream* os) {
  *os << "{" << f.nodes << ", " << f.vertices << ", 0x" << std::hex << f.hash << std::dec << "u}";
}

Fingerprint FingerprintOf(TRACELISTNODE_t* list) {
  Fingerprint f{0, 0, 14695981039346656037u};
  auto mix = [&](uint64_t word) {
    for (int32_t byte = 0; byte < 8; ++byte) {
      f.hash ^= (word >> (8 * byte)) & 0xffu;
      f.hash *= 1099511628211u;
    }
  };
  TraceListForEach(list, [&](TRACELISTNODE_t* node) {
    ++f.nodes;
    mix(static_cast<uint64_t>(node->id) << 32 | static_cast<uint32_t>(node->data[0]));
    TraceForEachVertex(node->trace, [&](TRACEVERTEX_t& v) {
      ++f.vertices;
      mix(std::bit_cast<uint64_t>(v.x));
      mix(std::bit_cast<uint64_t>(v.y));
      mix(std::bit_cast<uint64_t>(v.z));
      mix(static_cast<uint64_t>(static_cast<uint32_t>(v.flags)) << 32 | static_cast<uint32_t>(v.tagA));
    });
  });
  return f;
}

// Joints, the ends of two pieces brought onto one vertex, lie a few
// tolerances apart at most; every step of the lattices is longer than this.
constexpr double kJointStep = 0.005;

// Every step between consecutive positions longer than kJointStep, as a
// sorted pair of end points, the whole list sorted: joining keeps it.
using Segment = std::pair<std::pair<double, double>, std::pair<double, double>>;

// The segments of every trace, or only of those whose first vertex carries
// no TRACEVTX_SIDE2 (withSide2 false).
std::vector<Segment> SegmentsOf(TRACELISTNODE_t* list, bool withSide2 = true) {
  std::vector<Segment> segments;
  TraceListForEach(list, [&](TRACELISTNODE_t* node) {
    if (!withSide2 && (TraceNodeVertex(node->trace->first)->flags & TRACEVTX_SIDE2) != 0) return;
    const std::vector<POINT3_t> points = TracePositions(node->trace);
    for (size_t i = 1; i < points.size(); ++i) {
      std::pair<double, double> a{points[i - 1].x, points[i - 1].y}, b{points[i].x, points[i].y};
      if (std::hypot(b.first - a.first, b.second - a.second) <= kJointStep) continue;
      segments.push_back(a < b ? Segment{a, b} : Segment{b, a});
    }
  });
  std::sort(segments.begin(), segments.end());
  return segments;
}

const LatticeSpec kChainLattices[] = {
    {11, 20000, 150, 0.0, 900},  // exact ends, a hub of 900 edges
    {12, 12000, 40, 1e-7, 300},  // ends within the tolerance of 3e-7
    {13, 6000, 12, 2e-4, 100},   // crowded, ends scattered around a tolerance of 2e-4
};

double ChainTol(const LatticeSpec& spec) { return spec.jitter > 0.0 ? 3.0 * spec.jitter : 1e-6; }

// Known-good results of the chain joins on kChainLattices.
struct ChainGolden {
  Fingerprint chains, segments, extracted;
};
const ChainGolden kChainGoldens[] = {
    {{14059, 50285, 0xba705c0e149eda47u}, {14244, 49011, 0xafe200fe6831ded1u}, {1, 2, 0x753f14aa9cf6513cu}},
    {{12872, 29731, 0x6adf8bdafcc27bc1u}, {12666, 28897, 0xd1e0968c8d78ecd0u}, {1, 2, 0x98fb376a769235fu}},
    {{6576, 14812, 0xb4065149b038a748u}, {6383, 14416, 0x5eea013a7f7a2b0cu}, {1, 2, 0xefb88c401f6e07feu}},
};

TEST(TraceGraphLargeJoin, ChainJoinsMatchKnownResultsAndKeepEverySegment) {
  for (size_t row = 0; row < std::size(kChainLattices); ++row) {
    SCOPED_TRACE(row);
    const LatticeSpec& spec = kChainLattices[row];
    const double tol = ChainTol(spec);

    TRACELISTNODE_t* list = LatticeGraph(spec);
    const std::vector<Segment> before = SegmentsOf(list);
    ASSERT_EQ(TraceGraphJoinChains(tol, &list), 0);
    EXPECT_EQ(FingerprintOf(list), kChainGoldens[row].chains);
    EXPECT_EQ(SegmentsOf(list), before);
    TraceListFree(&list);

    list = LatticeGraph(spec);
    TRACELISTNODE_t* joined = nullptr;
    ASSERT_EQ(TraceGraphJoinSegments(tol, &list, &joined), 0);
    EXPECT_EQ(list, nullptr);
    EXPECT_EQ(FingerprintOf(joined), kChainGoldens[row].segments);
    TraceListFree(&joined);

    list = LatticeGraph(spec);
    const TRACE_t* through = BsListNext(BsListNext(list))->trace;
    TRACELISTNODE_t* chain = nullptr;
    TRACELISTNODE_t* chainTraces = nullptr;
    ASSERT_EQ(TraceGraphExtractChain(tol, through, &list, &chain, &chainTraces), 0);
    EXPECT_EQ(FingerprintOf(chainTraces), kChainGoldens[row].extracted);
    EXPECT_EQ(SegmentsOf(chain), SegmentsOf(chainTraces));
    TraceListFree(&list);
    TraceListFree(&chain);
    TraceListFree(&chainTraces);
  }
}

// A continue rule of the caller's: the default one, but never through a
// vertex of more than two copies.
int32_t ContinueAtDegreeTwo(TRACEGRAPHEDGE_t* current, TRACEGRAPHEDGE_t** next, int32_t* reverse,
                            TRACEGRAPHVERTEX_t* endVertex) {
  ERR_PASS(TraceGraphContinueChain(current, next, reverse, endVertex));
  const TRACEGRAPHVERTEX_t* v = endVertex != nullptr ? endVertex : current->endVertex;
  const int32_t copies = TraceGraphCountCopiesUpTo(v->inEdges, 3) + TraceGraphCountCopiesUpTo(v->outEdges, 3);
  if (copies > 2) {
    *next = nullptr;
    *reverse = 0;
  }
  return 0;
}

TEST(TraceGraphLargeJoin, CallerRulesMatchKnownResults) {
  const Fingerprint expected[] = {
      {17095, 50285, 0x7dcf84db49c8dc37u}, {13238, 29731, 0x832452c74a8ce85u}, {6584, 14812, 0x23584a0dfa93f004u}};
  for (size_t row = 0; row < std::size(kChainLattices); ++row) {
    SCOPED_TRACE(row);
    const double tol = ChainTol(kChainLattices[row]);
    TRACELISTNODE_t* list = LatticeGraph(kChainLattices[row]);
    const std::vector<Segment> before = SegmentsOf(list);
    ASSERT_EQ(TraceGraphJoinChainsWithRules(tol, nullptr, ContinueAtDegreeTwo, &list), 0);
    EXPECT_EQ(FingerprintOf(list), expected[row]);
    EXPECT_EQ(SegmentsOf(list), before);
    TraceListFree(&list);
  }
}

// The directed joins merge their vertices pairwise in XY; smaller lattices.
const LatticeSpec kDirectedLattices[] = {
    {21, 6000, 60, 0.0, 200}, {22, 5000, 12, 1e-4, 100},  // tolerance 1e-4: some scattered ends merge, some do not
};

TEST(TraceGraphLargeJoin, DirectedJoinsMatchKnownResultsAndKeepEverySegment) {
  // Per lattice: rightmost turns, leftmost turns, the flag walk.
  const Fingerprint expected[][3] = {
      {{4067, 14959, 0x5d694cc2e7d60252u}, {4466, 14959, 0xfc0fb59fbd2bf856u}, {4328, 14803, 0x348a10d3579d2197u}},
      {{2147, 12360, 0xb52a13c0a204f09au}, {2157, 12360, 0xfb2b91e557091f9eu}, {2420, 11947, 0x41d2e05d235f51cbu}},
  };
  for (size_t row = 0; row < std::size(kDirectedLattices); ++row) {
    const LatticeSpec& spec = kDirectedLattices[row];
    const double tol = spec.jitter > 0.0 ? spec.jitter : 1e-6;
    for (int32_t walk = 0; walk < 3; ++walk) {
      SCOPED_TRACE(testing::Message() << "lattice " << row << " walk " << walk);
      TRACELISTNODE_t* list = LatticeGraph(spec);
      const std::vector<Segment> before = SegmentsOf(list);
      const std::vector<Segment> unflagged = SegmentsOf(list, false);
      ASSERT_EQ(walk < 2 ? TraceGraphJoinTraces(tol, walk, &list) : TraceGraphJoinTracesByFlags(tol, &list), 0);
      EXPECT_EQ(FingerprintOf(list), expected[row][walk]);
      const std::vector<Segment> after = SegmentsOf(list);
      if (walk < 2) {
        EXPECT_EQ(after, before);
      } else {
        // The flag walk lets go of side-2 lead-ins only: nothing is made
        // up, and every piece without side 2 stays.
        EXPECT_TRUE(std::includes(before.begin(), before.end(), after.begin(), after.end()));
        EXPECT_TRUE(std::includes(after.begin(), after.end(), unflagged.begin(), unflagged.end()));
      }
      TraceListFree(&list);
    }
  }
}

// The merge written out from its definition: every vertex, in order, goes
// into the first earlier vertex still standing within tol in XY.
struct MergedEnds {
  std::vector<POINT3_t> survivors;                 // in order
  std::vector<std::pair<int32_t, int32_t>> edges;  // per trace: survivor index of start and end
};

MergedEnds MergeByDefinition(const std::vector<POINT3_t>& ends, double tol) {
  std::vector<int32_t> into(ends.size(), -1);
  MergedEnds merged;
  std::vector<int32_t> survivorIndex(ends.size(), -1);
  for (size_t r = 0; r < ends.size(); ++r) {
    for (size_t p = 0; p < r && into[r] < 0; ++p) {
      if (survivorIndex[p] < 0) continue;
      const double dx = ends[p].x - ends[r].x, dy = ends[p].y - ends[r].y;
      if (dx * dx + dy * dy <= tol * tol) into[r] = survivorIndex[p];
    }
    if (into[r] < 0) {
      survivorIndex[r] = static_cast<int32_t>(merged.survivors.size());
      into[r] = survivorIndex[r];
      merged.survivors.push_back(ends[r]);
    }
  }
  for (size_t e = 0; e + 1 < ends.size(); e += 2) merged.edges.push_back({into[e], into[e + 1]});
  return merged;
}

TEST(TraceGraphLargeJoin, MergeMatchesItsDefinitionAroundTheTolerance) {
  // Ends on a lattice of 0.1, scattered by up to 0.04 on each axis, so that
  // neighbours lie on both sides of every tolerance row; huge coordinates
  // share the outermost cells, large ones leave few bits below the cell.
  // Chained rows start half the traces where the trace before ends, so that
  // vertices follow others at the very same place.
  struct Row {
    double tol;
    double offset;
    bool chained = false;
  };
  const Row rows[] = {{0.0, 0.0},       {1e-12, 0.0},      {0.03, 0.0},       {0.05, 0.0},
                      {0.1, 0.0},       {0.25, 0.0},       {-0.05, 0.0},      {0.05, 1e17},
                      {0.05, -3e3},     {1.5, 0.0},        {0.05, 2.5e8},     {1e-3, 1e11},
                      {0.0, 0.0, true}, {0.05, 0.0, true}, {1e-3, 5e9, true}, {0.05, 1e17, true}};
  for (const Row& row : rows) {
    SCOPED_TRACE(testing::Message() << "tol " << row.tol << " offset " << row.offset << " chained " << row.chained);
    std::mt19937 random(5);
    std::vector<POINT3_t> ends;
    std::vector<TRACE_t*> traces;
    for (int32_t k = 0; k < 1500; ++k) {
      POINT3_t pair[2];
      for (POINT3_t& p : pair) {
        const double i = static_cast<double>(random() % 30), j = static_cast<double>(random() % 30);
        const bool exact = random() % 4 == 0;
        p = {row.offset + 0.1 * i + (exact ? 0.0 : Noise(random, 0.04)), 0.1 * j + (exact ? 0.0 : Noise(random, 0.04)),
             static_cast<double>(random() % 3)};
        if (&p == &pair[0] && row.chained && k > 0 && random() % 2 == 0) p = ends.back();
        ends.push_back(p);
      }
      traces.push_back(TraceFromPoints({pair[0], pair[1]}));
      TraceVertexAtIndex(traces.back(), 0)->tagA = k;
    }
    const MergedEnds expected = MergeByDefinition(ends, row.tol);
    TRACELISTNODE_t* list = TraceListFromTraces(traces);
    TRACEGRAPHVERTEX_t* graph = nullptr;
    ASSERT_EQ(TraceGraphBuild(list, &graph), 0);
    ASSERT_EQ(TraceGraphMergeVertices(row.tol, &graph), 0);
    std::vector<TRACEGRAPHVERTEX_t*> vertices;
    TraceListForEach(graph, [&](TRACEGRAPHVERTEX_t* v) { vertices.push_back(v); });
    ASSERT_EQ(vertices.size(), expected.survivors.size());
    for (size_t v = 0; v < vertices.size(); ++v) {
      EXPECT_EQ(vertices[v]->x, expected.survivors[v].x);
      EXPECT_EQ(vertices[v]->y, expected.survivors[v].y);
    }
    // Each trace's pair now runs between the survivors its ends went into,
    // and a survivor's copies are its own followed by those merged into it
    // in order: the out copies of every survivor list the traces in order.
    std::vector<std::vector<int32_t>> outTraces(vertices.size());
    for (size_t t = 0; t < expected.edges.size(); ++t) {
      outTraces[expected.edges[t].first].push_back(static_cast<int32_t>(t));
    }
    for (size_t v = 0; v < vertices.size(); ++v) {
      std::vector<int32_t> actual;
      TraceListForEach(vertices[v]->outEdges, [&](TRACEGRAPHEDGE_t* copy) {
        const int32_t t = TraceVertexAtIndex(copy->trace, 0)->tagA;
        actual.push_back(t);
        EXPECT_EQ(copy->startVertex, vertices[v]);
        EXPECT_EQ(copy->endVertex, vertices[expected.edges[t].second]);
        EXPECT_EQ(copy->twin->endVertex, copy->endVertex);
      });
      EXPECT_EQ(actual, outTraces[v]) << "vertex " << v;
    }
    TraceGraphFreeVertices(&graph);
    TraceListFree(&list);
  }
}

}  // namespace
