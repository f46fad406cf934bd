// The verifier kit of cut-simulation engine 2: mills with holder and arbor,
// float triangle meshes, the kit's exceptions and reference-counted
// pointers, the abstract verifier a caller supplies, and MwVerifier, our own
// verifier on the simulation kernel's volume stock (its precision is the
// voxel size).
//
// Every kit failure is thrown as mwException; nothing here returns a code.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

class VolumeStock;
struct SimTool;

// Units codes of meshes and tools.
inline constexpr int32_t kMwUnitsMetric = 1;
inline constexpr int32_t kMwUnitsInch = 2;

class mwException {
 public:
  mwException(int32_t code, std::string message) : code_(code), message_(std::move(message)) {}
  virtual ~mwException() = default;
  int32_t GetErrorCode() const { return code_; }
  // The message with its code: "mw error <code>: <message>".
  std::string GetCompleteErrorMessage() const;

 private:
  int32_t code_;
  std::string message_;
};

class mwcadcamException : public mwException {
 public:
  enum : int32_t { ZERO_VECTOR = 2189 };
  using mwException::mwException;
};

// Code of the exception thrown for a null shared pointer.
inline constexpr int32_t kMwNullPointerCode = 1;
// Throws mwException "Accessing MW_NULL pointer".
[[noreturn]] void MwSimNullAccess();

// Reference count of the kit's shared pointers: taken and dropped under a
// spin lock (compare-exchange, yielding the thread while it is held).
class mwSpinCount {
 public:
  void Add();
  // The count after dropping one.
  int32_t Drop();

 private:
  void Lock();
  void Unlock() { locked_.store(0, std::memory_order_release); }
  std::atomic<int32_t> locked_{0};
  int32_t count_ = 1;
};

// A shared owning pointer; dereferencing a null one throws (MwSimNullAccess).
template <class T>
class mwSharedPtr {
 public:
  mwSharedPtr() = default;
  explicit mwSharedPtr(T* object) : object_(object), count_(object != nullptr ? new mwSpinCount : nullptr) {}
  mwSharedPtr(const mwSharedPtr& other) : object_(other.object_), count_(other.count_) {
    if (count_ != nullptr) count_->Add();
  }
  mwSharedPtr& operator=(const mwSharedPtr& other) {
    mwSharedPtr copy(other);
    Swap(copy);
    return *this;
  }
  ~mwSharedPtr() { Release(); }
  T& operator*() const {
    if (object_ == nullptr) MwSimNullAccess();
    return *object_;
  }
  T* operator->() const { return &**this; }
  T* Get() const { return object_; }
  bool IsNull() const { return object_ == nullptr; }
  void Reset() {
    mwSharedPtr empty;
    Swap(empty);
  }

 private:
  void Swap(mwSharedPtr& other) {
    std::swap(object_, other.object_);
    std::swap(count_, other.count_);
  }
  void Release() {
    if (count_ != nullptr && count_->Drop() == 0) {
      delete object_;
      delete count_;
    }
    object_ = nullptr;
    count_ = nullptr;
  }
  T* object_ = nullptr;
  mwSpinCount* count_ = nullptr;
};

using mwPoint3df = std::array<float, 3>;
using mwPoint2d = std::array<double, 2>;

// Triangles gathered before a mesh is made: vertices closer than the merge
// tolerance (in every coordinate) become one.
class mwTriangleList {
 public:
  explicit mwTriangleList(float mergeTolerance) : tolerance_(mergeTolerance) {}
  void AddTriangle(const mwPoint3df& a, const mwPoint3df& b, const mwPoint3df& c, const mwPoint3df& normal);
  size_t TriangleCount() const { return triangles_.size(); }
  const std::vector<mwPoint3df>& Vertices() const { return vertices_; }
  const std::vector<std::array<uint32_t, 3>>& Triangles() const { return triangles_; }
  const std::vector<mwPoint3df>& Normals() const { return normals_; }

 private:
  uint32_t VertexIndex(const mwPoint3df& point);
  float tolerance_;
  std::vector<mwPoint3df> vertices_;
  std::vector<std::array<uint32_t, 3>> triangles_;
  std::vector<mwPoint3df> normals_;
  std::vector<std::pair<int64_t, uint32_t>> cells_;  // sorted merge cells -> first vertex
};

// A float triangle mesh with its units code.
class mwTMesh {
 public:
  // Throws for a units code other than 1 or 2.
  explicit mwTMesh(int32_t units);
  // Takes the list's vertices and triangles; throws for an empty list.
  void Fill(const mwTriangleList& list);
  int32_t GetUnits() const { return units_; }
  size_t GetTriangleCount() const { return triangles_.size(); }
  const std::vector<mwPoint3df>& GetVertices() const { return vertices_; }
  const std::vector<std::array<uint32_t, 3>>& GetTriangles() const { return triangles_; }
  // Replaces the mesh by the given vertices and triangles (indices checked; throws).
  void Assign(std::vector<mwPoint3df> vertices, std::vector<std::array<uint32_t, 3>> triangles);
  // Minimum x, y, z then maximum x, y, z; throws for an empty mesh.
  std::array<float, 6> GetBoundingBox() const;

 private:
  int32_t units_;
  std::vector<mwPoint3df> vertices_;
  std::vector<std::array<uint32_t, 3>> triangles_;
};

// A holder: a revolved (radius, height) profile.
class mwHolderDefinition {
 public:
  explicit mwHolderDefinition(int32_t units = kMwUnitsMetric) : units_(units) {}
  // Throws for fewer than two points or a negative radius.
  static mwHolderDefinition CreateHolderFromPoints(const std::vector<mwPoint2d>& points, int32_t units);
  const std::vector<mwPoint2d>& GetPoints() const { return points_; }
  int32_t GetUnits() const { return units_; }

 private:
  int32_t units_;
  std::vector<mwPoint2d> points_;
};

class mwArborDefinition {
 public:
  // Throws for a negative diameter or length.
  static mwArborDefinition CreateArborAsCylinder(double diameter, double length);
  double GetDiameter() const { return diameter_; }
  double GetLength() const { return length_; }

 private:
  double diameter_ = 0;
  double length_ = 0;
};

enum class mwToolKind : int32_t { EndMill, SphereMill, BullMill, TaperMill };

// A mill: its cutting shape, holder and arbor. The constructors throw for a
// non-positive diameter or cutting length, a bad units code or a corner
// radius beyond the tool.
class mwTool {
 public:
  virtual ~mwTool() = default;
  mwToolKind GetKind() const { return kind_; }
  double GetDiameter() const { return diameter_; }
  double GetFluteLength() const { return fluteLength_; }
  double GetCuttingLength() const { return cuttingLength_; }
  double GetCornerRadius() const { return cornerRadius_; }
  double GetTaperAngle() const { return taperAngle_; }  // degrees from the axis
  int32_t GetUnits() const { return units_; }
  const mwHolderDefinition& GetHolder() const { return holder_; }
  const mwArborDefinition& GetArbor() const { return arbor_; }

 protected:
  mwTool(mwToolKind kind, double diameter, const mwHolderDefinition& holder, double fluteLength, double cuttingLength,
         const mwArborDefinition& arbor, double cornerRadius, double taperAngle, int32_t units);

 private:
  mwToolKind kind_;
  double diameter_, fluteLength_, cuttingLength_, cornerRadius_, taperAngle_;
  int32_t units_;
  mwHolderDefinition holder_;
  mwArborDefinition arbor_;
};

class mwEndMill : public mwTool {
 public:
  mwEndMill(double diameter, const mwHolderDefinition& holder, double fluteLength, double cuttingLength,
            const mwArborDefinition& arbor, int32_t units);
};
class mwSphereMill : public mwTool {
 public:
  mwSphereMill(double diameter, const mwHolderDefinition& holder, double fluteLength, double cuttingLength,
               const mwArborDefinition& arbor, int32_t units);
};
class mwBullMill : public mwTool {
 public:
  mwBullMill(double diameter, const mwHolderDefinition& holder, double fluteLength, double cuttingLength,
             const mwArborDefinition& arbor, double cornerRadius, int32_t units);
};
class mwTaperMill : public mwTool {
 public:
  // cornerRadiusType 0 is the only kind: the corner radius rounds the tip's rim.
  mwTaperMill(double diameter, const mwHolderDefinition& holder, double fluteLength, double cuttingLength,
              const mwArborDefinition& arbor, double cornerRadius, double taperAngle, int32_t cornerRadiusType,
              int32_t units);
};

// A tool position: the tip and the orientation that turns +Z onto the tool
// axis, a unit quaternion scalar first.
struct mwToolFrame {
  mwPoint3df position;
  std::array<float, 4> orientation;
};

// The verifier a caller supplies to engine 2. Operations throw mwException on failure.
class mwVerifier {
 public:
  virtual ~mwVerifier() = default;
  virtual float GetPrecision() const = 0;
  virtual void SetPrecision(float precision) = 0;
  // Drops the stock, design model and tool; keeps the precision.
  virtual void Initialize() = 0;
  // 1 three-axis, 3 five-axis.
  virtual void SetMachiningMode(int32_t mode) = 0;
  // A null mesh leaves the verifier without stock. minimumValue and the
  // two vectors are the kit's stock options (-1 and zeros: none).
  virtual void SetStockMesh(const mwSharedPtr<mwTMesh>& mesh, double minimumValue, const mwPoint3df& first,
                            const mwPoint3df& second) = 0;
  // 0 when the design model was taken.
  virtual int32_t SetDesignModel(const mwSharedPtr<mwTMesh>& mesh, bool keep) = 0;
  virtual void SetTool(const mwSharedPtr<mwTool>& tool) = 0;
  virtual void ToolChange(int32_t first, int32_t second, int32_t third, int32_t fourth) = 0;
  virtual void Refresh(int32_t what) = 0;
  virtual void SetRapidMode(bool rapid) = 0;
  virtual void SetMoveOptions(bool rapid, bool first, bool second, bool third) = 0;
  // True when the move was cut.
  virtual bool LinearMove(const mwToolFrame& from, const mwToolFrame& to) = 0;
  // The stock as a mesh (null without stock); with a file name the stock is
  // also written there as STL.
  virtual mwSharedPtr<mwTMesh> GetStockMesh(const std::u16string* fileName) = 0;
  // True when the state was written or read.
  virtual bool SaveState(const std::u16string& fileName, int32_t flags) = 0;
  virtual bool LoadState(const std::u16string& fileName, int32_t flags) = 0;
  virtual void SetPartCompare(bool on) = 0;
  // Colours are red, green, blue, opacity in 0..1; scheme holds the four colours of the colour scheme.
  virtual void SetColors(const std::array<float, 4>& stock, const std::array<float, 4>& cut,
                         const std::array<std::array<float, 4>, 4>& scheme) = 0;
};

// Our verifier: the stock is a volume stock whose voxel is the precision
// (metric; a stock in inches is kept in inches with the same number).
class MwVerifier : public mwVerifier {
 public:
  explicit MwVerifier(float precision = 1.0f);
  ~MwVerifier() override;
  float GetPrecision() const override { return precision_; }
  void SetPrecision(float precision) override;
  void Initialize() override;
  void SetMachiningMode(int32_t mode) override { machiningMode_ = mode; }
  void SetStockMesh(const mwSharedPtr<mwTMesh>& mesh, double minimumValue, const mwPoint3df& first,
                    const mwPoint3df& second) override;
  int32_t SetDesignModel(const mwSharedPtr<mwTMesh>& mesh, bool keep) override;
  void SetTool(const mwSharedPtr<mwTool>& tool) override;
  void ToolChange(int32_t, int32_t, int32_t, int32_t) override { ++toolChanges_; }
  void Refresh(int32_t) override {}
  void SetRapidMode(bool rapid) override { rapid_ = rapid; }
  void SetMoveOptions(bool, bool, bool, bool) override {}
  bool LinearMove(const mwToolFrame& from, const mwToolFrame& to) override;
  mwSharedPtr<mwTMesh> GetStockMesh(const std::u16string* fileName) override;
  bool SaveState(const std::u16string& fileName, int32_t flags) override;
  bool LoadState(const std::u16string& fileName, int32_t flags) override;
  void SetPartCompare(bool on) override { partCompare_ = on; }
  void SetColors(const std::array<float, 4>&, const std::array<float, 4>&,
                 const std::array<std::array<float, 4>, 4>&) override {}

  // What tests and callers look at.
  int32_t MachiningMode() const { return machiningMode_; }
  bool HasStock() const;
  bool HasTool() const { return !tool_.IsNull(); }
  const mwTool* Tool() const { return tool_.Get(); }
  bool HasDesignModel() const { return !design_.IsNull(); }
  bool PartCompare() const { return partCompare_; }
  bool Rapid() const { return rapid_; }
  int32_t ToolChanges() const { return toolChanges_; }
  int32_t Moves() const { return moves_; }
  // The last move's tool axes (unit), for checking the frames sent.
  const std::array<double, 3>& LastAxis() const { return lastAxis_; }
  double StockVolume() const;

 private:
  float precision_;
  int32_t machiningMode_ = 1;
  bool rapid_ = false;
  bool partCompare_ = false;
  int32_t toolChanges_ = 0;
  int32_t moves_ = 0;
  std::array<double, 3> lastAxis_{0, 0, 1};
  std::unique_ptr<VolumeStock> stock_;
  int32_t stockUnits_ = kMwUnitsMetric;
  mwSharedPtr<mwTMesh> design_;
  mwSharedPtr<mwTool> tool_;
  std::unique_ptr<SimTool> cutter_;  // the tool's cutting shape in the kernel
};
