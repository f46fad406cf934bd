#include "simmesh.h"

#include <charconv>
#include <cmath>
#include <string>
#include <map>
#include <unordered_map>
#include <utility>

namespace {

uint64_t EdgeKey(uint32_t a, uint32_t b) { return (static_cast<uint64_t>(a) << 32) | b; }

}  // namespace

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

bool SimMeshIsClosed(const SimMesh& mesh) {
  std::unordered_map<uint64_t, int32_t> directed;
  for (const auto& t : mesh.triangles)
    for (int32_t i = 0; i < 3; ++i) {
      if (t[i] >= mesh.vertices.size()) return false;
      ++directed[EdgeKey(t[i], t[(i + 1) % 3])];
    }
  for (const auto& [key, count] : directed) {
    if (count != 1) return false;
    const auto reverse = directed.find(EdgeKey(static_cast<uint32_t>(key & 0xffffffffu), static_cast<uint32_t>(key >> 32)));
    if (reverse == directed.end() || reverse->second != 1) return false;
  }
  return !mesh.triangles.empty();
}

SimMesh SimMeshBox(const SimVec3& low, const SimVec3& high) {
  SimMesh mesh;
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
    side[i] = (v[0] - point[0]) * normal[0] + (v[1] - point[1]) * normal[1] + (v[2] - point[2]) * normal[2];
  }
  const auto below = [&](uint32_t v) { return side[v] < 0; };
  // Each crossing triangle gives a segment from the edge it leaves the front
  // half-space through to the edge it enters it; points are named by their edge.
  std::map<uint64_t, uint64_t> next;
  std::map<uint64_t, SimVec3> position;
  const auto crossing = [&](uint32_t a, uint32_t b) {
    const uint64_t key = a < b ? EdgeKey(a, b) : EdgeKey(b, a);
    if (!position.count(key)) {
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
        const uint32_t enter = below(c) ? c : b;
        const uint32_t enterFrom = below(c) ? a : c;
        next[crossing(a, b)] = crossing(enter, enterFrom);
        break;
      }
    }
  }
  std::vector<std::vector<SimVec3>> loops;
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

void AppendNumber(std::string* out, double value) {
  char text[32];
  const auto result = std::to_chars(text, text + sizeof text, value);
  out->append(text, result.ptr);
}

}  // namespace

int32_t SimMeshWriteStl(FILE* file, const SimMesh& mesh, const char* name) {
  if (file == nullptr || name == nullptr) return SIM_BAD_ARGUMENT;
  std::string text = std::string("solid ") + name + "\r\n";
  for (const auto& t : mesh.triangles) {
    const SimVec3& a = mesh.vertices[t[0]];
    const SimVec3& b = mesh.vertices[t[1]];
    const SimVec3& c = mesh.vertices[t[2]];
    const SimVec3 u{b[0] - a[0], b[1] - a[1], b[2] - a[2]}, v{c[0] - a[0], c[1] - a[1], c[2] - a[2]};
    SimVec3 n{u[1] * v[2] - u[2] * v[1], u[2] * v[0] - u[0] * v[2], u[0] * v[1] - u[1] * v[0]};
    const double length = std::sqrt(n[0] * n[0] + n[1] * n[1] + n[2] * n[2]);
    for (double& x : n) x = length > 0 ? x / length : 0;
    text += "  facet normal ";
    for (int32_t k = 0; k < 3; ++k) {
      AppendNumber(&text, n[k]);
      text += k < 2 ? " " : "\r\n    outer loop\r\n";
    }
    for (const SimVec3* p : {&a, &b, &c}) {
      text += "      vertex ";
      for (int32_t k = 0; k < 3; ++k) {
        AppendNumber(&text, (*p)[k]);
        text += k < 2 ? " " : "\r\n";
      }
    }
    text += "    endloop\r\n  endfacet\r\n";
  }
  text += std::string("endsolid ") + name + "\r\n";
  if (std::fwrite(text.data(), 1, text.size(), file) != text.size()) return SIM_IO;
  return SIM_OK;
}
