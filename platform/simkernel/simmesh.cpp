/*
 * Builds, checks, measures, slices and exports triangle meshes held as a vertex list plus index
 * triples. The functions rely on corners running counter-clockwise seen from outside: the volume's
 * sign, the edge pairing, the slice's chaining and the exported normals all follow from that
 * winding. A slice yields loops of points whose areas can then be measured one by one. The export
 * writes text STL, formatting each vertex once and then assembling facets in a block that goes to
 * the file whenever it fills.
 */
#include "simmesh.h"

#include <charconv>
#include <cmath>
#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>

namespace {

// Keeps direction, so 1->2 and 2->1 get different keys. The cast must come before the shift, as
// shifting a 32-bit value by 32 is undefined.
uint64_t EdgeKey(uint32_t a, uint32_t b) { return (static_cast<uint64_t>(a) << 32) | b; }

}  // namespace

// Sums the signed tetrahedra from the origin to each triangle; the parts outside the solid cancel.
// The result is negative when the faces point inwards, and it depends on the origin's position
// when the mesh is open. Indices are not checked here.
double SimMeshVolume(const SimMesh& mesh) {
  double six = 0;
  for (const auto& t : mesh.triangles) {
    const SimVec3& a = mesh.vertices[t[0]];
    const SimVec3& b = mesh.vertices[t[1]];
    const SimVec3& c = mesh.vertices[t[2]];
    six += a[0] * (b[1] * c[2] - b[2] * c[1]) - a[1] * (b[0] * c[2] - b[2] * c[0]) + a[2] * (b[0] * c[1] - b[1] * c[0]);
  }
  return six / 6;
}

// True when each directed edge occurs once and its reverse occurs once, meaning neighbours meet in
// pairs with matching winding. An edge shared by four triangles fails, as does an empty mesh or an
// index past the vertices.
bool SimMeshIsClosed(const SimMesh& mesh) {
  std::unordered_map<uint64_t, int32_t> directed;
  for (const auto& t : mesh.triangles)
    for (int32_t i = 0; i < 3; ++i) {
      if (t[i] >= mesh.vertices.size()) return false;
      ++directed[EdgeKey(t[i], t[(i + 1) % 3])];
    }
  for (const auto& [key, count] : directed) {
    if (count != 1) return false;
    // Looked up with find, since operator[] could insert and rehash the map while it is being
    // walked.
    const auto reverse = directed.find(EdgeKey(static_cast<uint32_t>(key & 0xffffffffu), static_cast<uint32_t>(key >> 32)));
    if (reverse == directed.end() || reverse->second != 1) return false;
  }
  return !mesh.triangles.empty();
}

SimMesh SimMeshBox(const SimVec3& low, const SimVec3& high) {
  SimMesh mesh;
  // The bits of i choose low or high for x, y and z in turn: corner 5 is high x, low y, high z.
  // The face table depends on this numbering.
  for (int32_t i = 0; i < 8; ++i)
    mesh.vertices.push_back({(i & 1) ? high[0] : low[0], (i & 2) ? high[1] : low[1], (i & 4) ? high[2] : low[2]});
  // Two triangles a face, corners counter-clockwise seen from outside.
  const uint32_t faces[6][4] = {{0, 2, 3, 1}, {4, 5, 7, 6}, {0, 1, 5, 4}, {2, 6, 7, 3}, {0, 4, 6, 2}, {1, 3, 7, 5}};
  for (const auto& f : faces) {
    mesh.triangles.push_back({f[0], f[1], f[2]});
    mesh.triangles.push_back({f[0], f[2], f[3]});
  }
  return mesh;
}

// Rim points alternate between x0 (even index) and x1 (odd index), followed by the two cap
// centres. Faces point outwards only when x0 < x1.
SimMesh SimMeshCylinderX(double radius, double x0, double x1, int32_t segments) {
  SimMesh mesh;
  const double pi = 3.14159265358979323846;
  for (int32_t i = 0; i < segments; ++i) {
    const double a = 2 * pi * i / segments;
    mesh.vertices.push_back({x0, radius * std::cos(a), radius * std::sin(a)});
    mesh.vertices.push_back({x1, radius * std::cos(a), radius * std::sin(a)});
  }
  const uint32_t c0 = static_cast<uint32_t>(mesh.vertices.size());
  mesh.vertices.push_back({x0, 0, 0});
  mesh.vertices.push_back({x1, 0, 0});
  for (int32_t i = 0; i < segments; ++i) {
    const uint32_t a0 = 2 * i, a1 = 2 * i + 1;
    // The modulo joins the last segment to the first: with 4 segments, i = 3 has a0 = 6 and b0 =
    // 0, so no rim point is duplicated and the mesh stays closed.
    const uint32_t b0 = 2 * ((i + 1) % segments), b1 = b0 + 1;
    mesh.triangles.push_back({a0, b0, b1});
    mesh.triangles.push_back({a0, b1, a1});
    mesh.triangles.push_back({c0, b0, a0});
    mesh.triangles.push_back({c0 + 1, a1, b1});
  }
  return mesh;
}

std::vector<std::vector<SimVec3>> SimMeshSlice(const SimMesh& mesh, const SimVec3& point, const SimVec3& normal) {
  std::vector<double> side(mesh.vertices.size());
  for (size_t i = 0; i < mesh.vertices.size(); ++i) {
    const SimVec3& v = mesh.vertices[i];
    // The normal need not have unit length: only the signs and ratios of these values are used.
    side[i] = (v[0] - point[0]) * normal[0] + (v[1] - point[1]) * normal[1] + (v[2] - point[2]) * normal[2];
  }
  // A vertex exactly on the plane counts as in front, so every vertex has one of two sides and a
  // crossing edge always has two different values.
  const auto below = [&](uint32_t v) { return side[v] < 0; };
  // Each crossing triangle gives a segment from the edge it leaves the front
  // half-space through to the edge it enters it; points are named by their edge.
  std::map<uint64_t, uint64_t> next;
  std::map<uint64_t, SimVec3> position;
  const auto crossing = [&](uint32_t a, uint32_t b) {
    const uint64_t key = a < b ? EdgeKey(a, b) : EdgeKey(b, a);
    if (!position.count(key)) {
      // The ends lie on opposite sides, so the divisor is never zero: sides 3 and -1 give t =
      // 0.75. Computing the point once per undirected edge gives both neighbouring triangles the
      // same key and point.
      const double t = side[a] / (side[a] - side[b]);
      const SimVec3& pa = mesh.vertices[a];
      const SimVec3& pb = mesh.vertices[b];
      position[key] = {pa[0] + t * (pb[0] - pa[0]), pa[1] + t * (pb[1] - pa[1]), pa[2] + t * (pb[2] - pa[2])};
    }
    return key;
  };
  for (const auto& t : mesh.triangles) {
    for (int32_t i = 0; i < 3; ++i) {
      const uint32_t a = t[i], b = t[(i + 1) % 3], c = t[(i + 2) % 3];
      // The edge a->b goes from front to back and c->a from back to front (exactly one such pair a triangle).
      if (!below(a) && below(b)) {
        // With c behind, the way back to the front is c->a; with c in front it is b->c.
        const uint32_t enter = below(c) ? c : b;
        const uint32_t enterFrom = below(c) ? a : c;
        next[crossing(a, b)] = crossing(enter, enterFrom);
        break;
      }
    }
  }
  std::vector<std::vector<SimVec3>> loops;
  // Follows segments from key to key, erasing each, so the walk ends and every segment is used
  // once. On an open mesh a chain may stop where nothing continues it. Chains under three points
  // are dropped.
  while (!next.empty()) {
    std::vector<SimVec3> loop;
    const uint64_t first = next.begin()->first;
    uint64_t at = first;
    while (true) {
      const auto it = next.find(at);
      if (it == next.end()) break;
      loop.push_back(position[at]);
      at = it->second;
      next.erase(it);
      if (at == first) break;
    }
    if (loop.size() >= 3) loops.push_back(std::move(loop));
  }
  return loops;
}

// Half the length of the summed cross products, so it works for a flat loop in any plane. A 2 by 1
// rectangle sums to 4 and gives 2. The result has no sign, so a hole's loop also counts as
// positive.
double SimLoopArea(const std::vector<SimVec3>& loop) {
  double ax = 0, ay = 0, az = 0;
  for (size_t i = 0; i < loop.size(); ++i) {
    const SimVec3& p = loop[i];
    const SimVec3& q = loop[(i + 1) % loop.size()];
    ax += p[1] * q[2] - p[2] * q[1];
    ay += p[2] * q[0] - p[0] * q[2];
    az += p[0] * q[1] - p[1] * q[0];
  }
  return std::sqrt(ax * ax + ay * ay + az * az) / 2;
}

namespace {

// The writer gathers text in blocks of about a megabyte and writes each in
// one go: text appended to one string of the whole file was copied on every
// growth and held in memory whole (BM_ExportStl).
constexpr size_t kBlockBytes = size_t{1} << 20;
// Room one number takes at most ("-1.2345678901234567e-308").
constexpr size_t kNumberBytes = 24;

char* PutText(char* at, std::string_view text) {
  std::memcpy(at, text.data(), text.size());
  return at + text.size();
}

// Shortest text that reads back to the same double, with "." whatever the locale.
char* PutNumber(char* at, double value) { return std::to_chars(at, at + kNumberBytes, value).ptr; }

// Every vertex's "x y z" and line end, made once: a vertex is met in about
// six triangles.
struct VertexLines {
  std::unique_ptr<char[]> text;
  std::vector<size_t> start;  // one more than the vertices

  // Each vertex gets room for three numbers, two spaces and the line end, 76 bytes. Lines are
  // packed without gaps, so each start also marks the end of the line before.
  explicit VertexLines(const std::vector<SimVec3>& vertices)
      : text(new char[vertices.size() * (3 * kNumberBytes + 4)]), start(vertices.size() + 1) {
    char* at = text.get();
    for (size_t i = 0; i < vertices.size(); ++i) {
      start[i] = static_cast<size_t>(at - text.get());
      at = PutNumber(at, vertices[i][0]);
      *at++ = ' ';
      at = PutNumber(at, vertices[i][1]);
      *at++ = ' ';
      at = PutNumber(at, vertices[i][2]);
      at = PutText(at, "\r\n");
    }
    start[vertices.size()] = static_cast<size_t>(at - text.get());
  }
  // The view points into text and is valid only as long as this object.
  std::string_view Line(uint32_t vertex) const {
    return {text.get() + start[vertex], start[vertex + 1] - start[vertex]};
  }
};

// The facet's text: its unit normal and its corners.
char* PutFacet(char* at, const SimMesh& mesh, const VertexLines& lines, const std::array<uint32_t, 3>& t) {
  const SimVec3& a = mesh.vertices[t[0]];
  const SimVec3& b = mesh.vertices[t[1]];
  const SimVec3& c = mesh.vertices[t[2]];
  const SimVec3 u{b[0] - a[0], b[1] - a[1], b[2] - a[2]}, v{c[0] - a[0], c[1] - a[1], c[2] - a[2]};
  SimVec3 n{u[1] * v[2] - u[2] * v[1], u[2] * v[0] - u[0] * v[2], u[0] * v[1] - u[1] * v[0]};
  const double length = std::sqrt(n[0] * n[0] + n[1] * n[1] + n[2] * n[2]);
  // A triangle without area gets the normal 0 0 0 instead of a division by zero.
  for (double& x : n) x = length > 0 ? x / length : 0;
  at = PutText(at, "  facet normal ");
  at = PutNumber(at, n[0]);
  *at++ = ' ';
  at = PutNumber(at, n[1]);
  *at++ = ' ';
  at = PutNumber(at, n[2]);
  at = PutText(at, "\r\n    outer loop\r\n");
  for (const uint32_t corner : t) {
    at = PutText(at, "      vertex ");
    at = PutText(at, lines.Line(corner));
  }
  return PutText(at, "    endloop\r\n  endfacet\r\n");
}

}  // namespace

// The caller keeps ownership of the file, which is neither flushed nor closed here. A failed write
// returns at once and leaves what was already written. Triangle indices must lie within the
// vertices.
int32_t SimMeshWriteStl(FILE* file, const SimMesh& mesh, const char* name) {
  if (file == nullptr || name == nullptr) return SIM_BAD_ARGUMENT;
  const std::string head = std::string("solid ") + name + "\r\n";
  if (std::fwrite(head.data(), 1, head.size(), file) != head.size()) return SIM_IO;
  const VertexLines lines(mesh.vertices);
  // A facet takes its words, three numbers and three vertex lines.
  constexpr size_t kFacetBytes = 128 + 3 * kNumberBytes + 3 * (3 * kNumberBytes + 4);
  // A facet is only started with less than a full block used, so one facet of extra room means
  // PutFacet needs no bounds checks. Its fixed words and spaces take 99 bytes, within the 128
  // allowed.
  std::vector<char> block(kBlockBytes + kFacetBytes);
  char* at = block.data();
  for (const auto& t : mesh.triangles) {
    at = PutFacet(at, mesh, lines, t);
    const size_t used = static_cast<size_t>(at - block.data());
    if (used < kBlockBytes) continue;
    if (std::fwrite(block.data(), 1, used, file) != used) return SIM_IO;
    at = block.data();
  }
  const size_t used = static_cast<size_t>(at - block.data());
  if (used > 0 && std::fwrite(block.data(), 1, used, file) != used) return SIM_IO;
  const std::string tail = std::string("endsolid ") + name + "\r\n";
  if (std::fwrite(tail.data(), 1, tail.size(), file) != tail.size()) return SIM_IO;
  return SIM_OK;
}
