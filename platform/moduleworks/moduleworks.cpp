/*
 * Simulates milling by turning meshes, tools and moves given in the kit's types into SimMesh,
 * SimTool and SimFrame values and letting a VolumeStock do the cutting. Triangles are gathered and
 * welded in a list, pass through a mesh into the verifier as stock, and come back as a mesh, an
 * STL file or a saved state after the moves. Stock and cutter are built with the precision in
 * force when they are set, so the precision has to be chosen first. Bad arguments throw
 * mwException, while a move without stock or tool and a failed save or load return false.
 */
#include "moduleworks.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <thread>

#include "simmesh.h"
#include "simstream.h"
#include "simtool.h"
#include "volumestock.h"

namespace {

// Codes of the kit's own failures.
constexpr int32_t kBadArgumentCode = 2;
constexpr int32_t kFileCode = 3;
constexpr int32_t kStockCode = 4;

[[noreturn]] void Fail(int32_t code, const char* message) { throw mwException(code, message); }

// A wide file name as UTF-8 for the C library.
std::string NarrowPath(const std::u16string& name) {
  std::string out;
  for (size_t i = 0; i < name.size(); ++i) {
    uint32_t c = name[i];
    // A surrogate pair becomes one code point, and ++i consumes its second half. For example D83D
    // DE00 gives 0x10000 + (0x3D << 10) + 0x200 = 0x1F600, which then takes the four-byte form.
    if (c >= 0xD800 && c < 0xDC00 && i + 1 < name.size() && name[i + 1] >= 0xDC00 && name[i + 1] < 0xE000) {
      c = 0x10000 + ((c - 0xD800) << 10) + (name[++i] - 0xDC00);
    }
    if (c < 0x80) {
      out += static_cast<char>(c);
    } else if (c < 0x800) {
      // The lead byte carries the high bits and each following byte six more: 0xE9 becomes C3 A9.
      out += static_cast<char>(0xC0 | (c >> 6));
      out += static_cast<char>(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
      out += static_cast<char>(0xE0 | (c >> 12));
      out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (c & 0x3F));
    } else {
      out += static_cast<char>(0xF0 | (c >> 18));
      out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
      out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (c & 0x3F));
    }
  }
  return out;
}

// Drops the result of fclose, which is good enough for reading and for error paths. Code that
// writes must release the handle and check fclose itself, since buffered data may fail to reach
// the disk only then.
struct FileCloser {
  void operator()(FILE* file) const { (void)std::fclose(file); }
};
using FileHolder = std::unique_ptr<FILE, FileCloser>;

void CheckUnits(int32_t units) {
  if (units != kMwUnitsMetric && units != kMwUnitsInch) Fail(kBadArgumentCode, "unknown units code");
}

// The unit tool axis of an orientation: +Z turned by the quaternion.
SimVec3 AxisOf(const std::array<float, 4>& q) {
  // The components come in the order w, x, y, z, and the axis is the third column of the rotation
  // matrix. (1, 0, 0, 0) gives (0, 0, 1); a quarter turn about X, w = x = 0.7071, gives (0, -1,
  // 0).
  const double w = q[0], x = q[1], y = q[2], z = q[3];
  SimVec3 axis{2 * (x * z + w * y), 2 * (y * z - w * x), 1 - 2 * (x * x + y * y)};
  const double length = std::sqrt(axis[0] * axis[0] + axis[1] * axis[1] + axis[2] * axis[2]);
  // Written as a negation so that a NaN length fails too.
  if (!(length > 0)) Fail(kBadArgumentCode, "orientation is no rotation");
  for (double& c : axis) c /= length;
  return axis;
}

}  // namespace

std::string mwException::GetCompleteErrorMessage() const {
  return "mw error " + std::to_string(code_) + ": " + message_;
}

void MwSimNullAccess() { throw mwException(kMwNullPointerCode, "Accessing MW_NULL pointer"); }

void mwSpinCount::Lock() {
  int32_t expected = 0;
  while (!locked_.compare_exchange_weak(expected, 1, std::memory_order_acquire)) {
    // A failed exchange stores the value it saw in expected, so it must be set back to 0;
    // otherwise the next try could succeed against a lock that is held.
    expected = 0;
    std::this_thread::yield();
  }
}

void mwSpinCount::Add() {
  Lock();
  ++count_;
  Unlock();
}

int32_t mwSpinCount::Drop() {
  Lock();
  // The new count is copied while the lock is held; reading count_ after Unlock could return
  // another thread's change.
  const int32_t left = --count_;
  Unlock();
  return left;
}

// Returns the index of the first stored point found within the tolerance on each axis, or appends
// the point. A match keeps the coordinates of the earlier point, so vertices do not drift as more
// points join them.
uint32_t mwTriangleList::VertexIndex(const mwPoint3df& point) {
  // Points are merged through cells of the tolerance's size: a match lies in
  // the point's cell or one of its neighbours.
  const double cell = tolerance_ > 0 ? tolerance_ : 1e-30;
  std::array<int64_t, 3> key{};
  for (int32_t k = 0; k < 3; ++k) key[k] = static_cast<int64_t>(std::floor(point[k] / cell));
  const auto pack = [](int64_t x, int64_t y, int64_t z) {
    // Each axis keeps its low 21 bits, so distant cells can share a packed key: 2097152 packs like
    // 0. That is harmless because the coordinates are compared before a match is accepted.
    return ((x & 0x1FFFFF) << 42) | ((y & 0x1FFFFF) << 21) | (z & 0x1FFFFF);
  };
  for (int64_t dx = -1; dx <= 1; ++dx) {
    for (int64_t dy = -1; dy <= 1; ++dy) {
      for (int64_t dz = -1; dz <= 1; ++dz) {
        const int64_t packed = pack(key[0] + dx, key[1] + dy, key[2] + dz);
        // cells_ is sorted by key, then index, so a search with index 0 lands on the first entry
        // of the cell.
        auto it = std::lower_bound(cells_.begin(), cells_.end(), std::pair<int64_t, uint32_t>{packed, 0});
        for (; it != cells_.end() && it->first == packed; ++it) {
          const mwPoint3df& seen = vertices_[it->second];
          if (std::fabs(seen[0] - point[0]) <= tolerance_ && std::fabs(seen[1] - point[1]) <= tolerance_ &&
              std::fabs(seen[2] - point[2]) <= tolerance_) {
            return it->second;
          }
        }
      }
    }
  }
  const auto index = static_cast<uint32_t>(vertices_.size());
  vertices_.push_back(point);
  const std::pair<int64_t, uint32_t> entry{pack(key[0], key[1], key[2]), index};
  // Inserting in place keeps the order that the binary search above relies on.
  cells_.insert(std::upper_bound(cells_.begin(), cells_.end(), entry), entry);
  return index;
}

void mwTriangleList::AddTriangle(const mwPoint3df& a, const mwPoint3df& b, const mwPoint3df& c,
                                 const mwPoint3df& normal) {
  // Corners are looked up in the order a, b, c, which keeps the winding. normals_ grows in step
  // with triangles_, one normal per triangle.
  triangles_.push_back({VertexIndex(a), VertexIndex(b), VertexIndex(c)});
  normals_.push_back(normal);
}

mwTMesh::mwTMesh(int32_t units) : units_(units) { CheckUnits(units); }

// Refuses an empty list, though Assign itself takes one. The list's normals are not carried over.
void mwTMesh::Fill(const mwTriangleList& list) {
  if (list.TriangleCount() == 0) Fail(kBadArgumentCode, "no triangles");
  Assign(list.Vertices(), list.Triangles());
}

void mwTMesh::Assign(std::vector<mwPoint3df> vertices, std::vector<std::array<uint32_t, 3>> triangles) {
  // Every index is checked before anything is moved, so a failure leaves the mesh as it was.
  for (const auto& t : triangles) {
    for (const uint32_t i : t) {
      if (i >= vertices.size()) Fail(kBadArgumentCode, "triangle index beyond the vertices");
    }
  }
  vertices_ = std::move(vertices);
  triangles_ = std::move(triangles);
}

// Gives the three minima followed by the three maxima. Just the vertices that triangles use count,
// so a stray vertex does not widen the box.
std::array<float, 6> mwTMesh::GetBoundingBox() const {
  if (triangles_.empty()) Fail(kBadArgumentCode, "empty mesh");
  std::array<float, 6> box{vertices_[triangles_[0][0]][0], vertices_[triangles_[0][0]][1],
                           vertices_[triangles_[0][0]][2], vertices_[triangles_[0][0]][0],
                           vertices_[triangles_[0][0]][1], vertices_[triangles_[0][0]][2]};
  for (const auto& t : triangles_) {
    for (const uint32_t i : t) {
      for (int32_t k = 0; k < 3; ++k) {
        box[k] = std::min(box[k], vertices_[i][k]);
        box[k + 3] = std::max(box[k + 3], vertices_[i][k]);
      }
    }
  }
  return box;
}

mwHolderDefinition mwHolderDefinition::CreateHolderFromPoints(const std::vector<mwPoint2d>& points, int32_t units) {
  CheckUnits(units);
  if (points.size() < 2) Fail(kBadArgumentCode, "a holder needs two points");
  for (const mwPoint2d& p : points) {
    // The negated comparison also rejects a NaN first coordinate.
    if (!(p[0] >= 0) || !std::isfinite(p[1])) Fail(kBadArgumentCode, "bad holder point");
  }
  mwHolderDefinition holder(units);
  holder.points_ = points;
  return holder;
}

mwArborDefinition mwArborDefinition::CreateArborAsCylinder(double diameter, double length) {
  if (!(diameter >= 0) || !(length >= 0)) Fail(kBadArgumentCode, "bad arbor");
  mwArborDefinition arbor;
  arbor.diameter_ = diameter;
  arbor.length_ = length;
  return arbor;
}

mwTool::mwTool(mwToolKind kind, double diameter, const mwHolderDefinition& holder, double fluteLength,
               double cuttingLength, const mwArborDefinition& arbor, double cornerRadius, double taperAngle,
               int32_t units)
    : kind_(kind),
      diameter_(diameter),
      fluteLength_(fluteLength),
      cuttingLength_(cuttingLength),
      cornerRadius_(cornerRadius),
      taperAngle_(taperAngle),
      units_(units),
      holder_(holder),
      arbor_(arbor) {
  CheckUnits(units);
  if (!(diameter > 0) || !(cuttingLength > 0) || !(fluteLength > 0)) Fail(kBadArgumentCode, "bad tool size");
  // The small slack lets a corner radius computed as half the diameter pass despite rounding;
  // SetTool clamps it again.
  if (!(cornerRadius >= 0) || cornerRadius > diameter / 2 + 1e-12) Fail(kBadArgumentCode, "bad corner radius");
  if (!(taperAngle >= 0) || taperAngle >= 90) Fail(kBadArgumentCode, "bad taper angle");
}

mwEndMill::mwEndMill(double diameter, const mwHolderDefinition& holder, double fluteLength, double cuttingLength,
                     const mwArborDefinition& arbor, int32_t units)
    : mwTool(mwToolKind::EndMill, diameter, holder, fluteLength, cuttingLength, arbor, 0, 0, units) {}

mwSphereMill::mwSphereMill(double diameter, const mwHolderDefinition& holder, double fluteLength,
                           double cuttingLength, const mwArborDefinition& arbor, int32_t units)
    : mwTool(mwToolKind::SphereMill, diameter, holder, fluteLength, cuttingLength, arbor, diameter / 2, 0, units) {}

mwBullMill::mwBullMill(double diameter, const mwHolderDefinition& holder, double fluteLength, double cuttingLength,
                       const mwArborDefinition& arbor, double cornerRadius, int32_t units)
    : mwTool(mwToolKind::BullMill, diameter, holder, fluteLength, cuttingLength, arbor, cornerRadius, 0, units) {}

mwTaperMill::mwTaperMill(double diameter, const mwHolderDefinition& holder, double fluteLength,
                         double cuttingLength, const mwArborDefinition& arbor, double cornerRadius, double taperAngle,
                         int32_t cornerRadiusType, int32_t units)
    : mwTool(mwToolKind::TaperMill, diameter, holder, fluteLength, cuttingLength, arbor, cornerRadius, taperAngle,
             units) {
  if (cornerRadiusType != 0) Fail(kBadArgumentCode, "unknown corner radius type");
}

MwVerifier::MwVerifier(float precision) : precision_(precision) {
  if (!(precision > 0)) Fail(kBadArgumentCode, "precision must be positive");
}

MwVerifier::~MwVerifier() = default;

// Does not rebuild what exists: the current stock and cutter keep the precision they were made
// with, while the next LinearMove passes the new one to the cut.
void MwVerifier::SetPrecision(float precision) {
  if (!(precision > 0)) Fail(kBadArgumentCode, "precision must be positive");
  precision_ = precision;
}

// Returns to the state without stock, design or tool; the precision is kept.
void MwVerifier::Initialize() {
  stock_.reset();
  design_.Reset();
  tool_.Reset();
  cutter_.reset();
  moves_ = 0;
}

bool MwVerifier::HasStock() const { return stock_ != nullptr; }

// Zero also stands for no stock at all; HasStock tells the two apart.
double MwVerifier::StockVolume() const { return stock_ != nullptr ? stock_->Volume() : 0.0; }

// A null mesh removes the stock. Otherwise the new stock is built aside and swapped in after it
// succeeds, so a mesh that is no solid throws and leaves the old stock in place.
void MwVerifier::SetStockMesh(const mwSharedPtr<mwTMesh>& mesh, double /*minimumValue*/, const mwPoint3df& /*first*/,
                              const mwPoint3df& /*second*/) {
  if (mesh.IsNull()) {
    stock_.reset();
    return;
  }
  SimMesh solid;
  for (const mwPoint3df& v : mesh->GetVertices()) solid.vertices.push_back({v[0], v[1], v[2]});
  solid.triangles = mesh->GetTriangles();
  std::unique_ptr<VolumeStock> made;
  if (VolumeStock::FromMesh(solid, precision_, &made) != SIM_OK) Fail(kStockCode, "the stock mesh is no solid");
  stock_ = std::move(made);
  stockUnits_ = mesh->GetUnits();
}

// Returns 1 for a null or empty mesh and keeps the earlier design, unlike SetStockMesh, where null
// clears.
int32_t MwVerifier::SetDesignModel(const mwSharedPtr<mwTMesh>& mesh, bool /*keep*/) {
  if (mesh.IsNull() || mesh->GetTriangleCount() == 0) return 1;
  design_ = mesh;
  return 0;
}

void MwVerifier::SetTool(const mwSharedPtr<mwTool>& tool) {
  if (tool.IsNull()) {
    tool_.Reset();
    cutter_.reset();
    return;
  }
  auto cutter = std::make_unique<SimTool>();
  const double radius = tool->GetDiameter() / 2;
  // Diameter, corner radius, taper and cutting length shape the cutter; flute length, holder and
  // arbor do not enter it. The shape gets a quarter of the precision, 0.025 for 0.1.
  if (SimToolMill(radius, std::min(tool->GetCornerRadius(), radius), tool->GetTaperAngle(),
                  tool->GetCuttingLength(), precision_ / 4, cutter.get()) != SIM_OK) {
    Fail(kBadArgumentCode, "the tool has no cutting shape");
  }
  // Tool and cutter change together, after the shape is known to be valid, so they always describe
  // the same tool.
  tool_ = tool;
  cutter_ = std::move(cutter);
}

// Returns false without stock or cutter, or when the cut fails, but an orientation that AxisOf
// refuses throws.
bool MwVerifier::LinearMove(const mwToolFrame& from, const mwToolFrame& to) {
  if (stock_ == nullptr || cutter_ == nullptr) return false;
  const SimFrame start{{from.position[0], from.position[1], from.position[2]}, AxisOf(from.orientation)};
  const SimFrame end{{to.position[0], to.position[1], to.position[2]}, AxisOf(to.orientation)};
  // Set before the cut, so it changes even when the cut fails, whereas moves_ counts successful
  // cuts.
  lastAxis_ = end.axis;
  if (stock_->Cut(*cutter_, start, end, precision_) != SIM_OK) return false;
  ++moves_;
  return true;
}

// Gives a null pointer when there is no stock. The mesh is rounded to float and carries the units
// of the stock mesh, while the optional STL file is written from the unrounded surface.
mwSharedPtr<mwTMesh> MwVerifier::GetStockMesh(const std::u16string* fileName) {
  if (stock_ == nullptr) return {};
  const SimMesh surface = stock_->Surface();
  mwSharedPtr<mwTMesh> mesh(new mwTMesh(stockUnits_));
  std::vector<mwPoint3df> vertices;
  vertices.reserve(surface.vertices.size());
  for (const SimVec3& v : surface.vertices) {
    vertices.push_back({static_cast<float>(v[0]), static_cast<float>(v[1]), static_cast<float>(v[2])});
  }
  mesh->Assign(std::move(vertices), surface.triangles);
  if (fileName != nullptr) {
    FileHolder file(std::fopen(NarrowPath(*fileName).c_str(), "wb"));
    if (file == nullptr) Fail(kFileCode, "cannot open the STL file");
    // release() hands the stream over so that FileCloser does not close it a second time. If the
    // write fails, fclose here is skipped and the holder closes the file as the exception leaves.
    if (SimMeshWriteStl(file.get(), surface, "stock") != SIM_OK || std::fclose(file.release()) != 0) {
      Fail(kFileCode, "cannot write the STL file");
    }
  }
  return mesh;
}

// Saves the stock alone, not the tool, design, units or precision. Opening with "wb" empties an
// existing file, so a later failure does not bring its old contents back.
bool MwVerifier::SaveState(const std::u16string& fileName, int32_t /*flags*/) {
  if (stock_ == nullptr) return false;
  std::string payload;
  stock_->Write(&payload);
  FileHolder file(std::fopen(NarrowPath(fileName).c_str(), "wb"));
  if (file == nullptr) return false;
  if (SimStreamWriteFile(file.get(), SimPayloadKind::VolumeStock, payload) != SIM_OK) return false;
  return std::fclose(file.release()) == 0;
}

// The stock is replaced at the last step, so any failure before it keeps the current one. Tool,
// design and move count stay as they are.
bool MwVerifier::LoadState(const std::u16string& fileName, int32_t /*flags*/) {
  FileHolder file(std::fopen(NarrowPath(fileName).c_str(), "rb"));
  if (file == nullptr) return false;
  std::string payload;
  if (SimStreamReadFile(file.get(), SimPayloadKind::VolumeStock, &payload) != SIM_OK) return false;
  std::unique_ptr<VolumeStock> read;
  if (VolumeStock::Read(payload, &read) != SIM_OK) return false;
  stock_ = std::move(read);
  return true;
}
