// Engine 2 of the cut simulation: the link between one stock and a verifier
// of the verifier kit. It sets the verifier's precision from the stock's
// quality, gives it the stock and the part as triangle meshes, turns the
// current mill into a kit tool with holder and arbor, sends every stepper
// move as two tool frames, and saves, loads and exports the verifier's stock.
//
// Ownership: the verifier is the caller's (it outlives the object); the
// object holds the part mesh and the current tool through the kit's shared
// pointers. Every kit exception is caught inside the operation that met it.
#pragma once

#include <array>
#include <cstdint>
#include <cstdio>

#include "box.h"
#include "color.h"
#include "moduleworks.h"

struct GEOM_t;
struct MESH_t;
struct SIMSTEPPER_t;
struct STOCK_t;
struct TOOL_t;

// Mode of the tool axis: along Z, or from the stepper's tool frames.
inline constexpr int32_t MWSIM_MODE_FIXED_AXIS = 0;
inline constexpr int32_t MWSIM_MODE_TOOL_AXIS = 1;

class CModWorksSimObject {
 public:
  // Sets the verifier's precision from the quality (clamped to 1..10; an
  // inch stock divides the precision by 25 first; quality 1 keeps it, 10
  // halves it), then gives it the stock's first mesh and the part's first
  // mesh. CreationStatus tells whether the stock mesh was taken.
  CModWorksSimObject(mwVerifier* verifier, int32_t mode, const GEOM_t* partGeom, const STOCK_t* stock,
                     int32_t unitsFlag, int32_t quality);
  // Gives the verifier its precision from before construction back.
  ~CModWorksSimObject();
  CModWorksSimObject(const CModWorksSimObject&) = delete;
  CModWorksSimObject& operator=(const CModWorksSimObject&) = delete;

  // The code of SetStockMesh at construction: 0, -9 without verifier, or
  // the conversion's code.
  int32_t CreationStatus() const { return creationStatus_; }

  // Stores and applies the mode. 0; -9 without verifier.
  [[nodiscard]] int32_t SetMode(int32_t mode);
  // Mode 0: machining mode 1; mode 1: 3; other modes change nothing.
  void ApplyMode();
  // The precision rule of the constructor on the verifier's present precision. 0; -9; -1 a kit exception.
  [[nodiscard]] int32_t ApplyQuality();
  // The stock's first mesh as the verifier's stock. 0; -9 without verifier
  // or stock; -2 a stock without mesh; -1 an empty mesh or a refused stock.
  [[nodiscard]] int32_t SetStockMesh(const STOCK_t* stock);
  // The part's first mesh as the verifier's design model, kept when taken.
  // 0 (also when nothing was taken); -9 without verifier.
  [[nodiscard]] int32_t SetPartMesh(const GEOM_t* partGeom);
  // The tool of the stepper's current operation, then the verifier's tool
  // change and refresh. 0; -2 no tool; codes of SetToolFrom.
  [[nodiscard]] int32_t SetTool(const SIMSTEPPER_t* stepper);
  // A mill becomes the verifier's and the current tool; any other tool
  // leaves the object without tool (moves cut nothing until a mill comes).
  // 0; -9 without verifier; codes of the conversion.
  [[nodiscard]] int32_t SetToolFrom(const TOOL_t* tool);
  // Sends the stepper's move as two tool frames. 0 when cut (and when there
  // is no tool to cut with); -1 a refused move, an unknown mode or a kit
  // exception; -9 without verifier.
  [[nodiscard]] int32_t CutMove(const SIMSTEPPER_t* stepper);
  // Resets the verifier's stock to the stock's (already moved) mesh: the
  // cuts so far are lost. 0; codes of SetStockMesh.
  [[nodiscard]] int32_t Translate(const STOCK_t* stock);
  // The box of the verifier's stock mesh. 0; -9 without verifier; -1 when
  // the verifier has no stock (box untouched).
  [[nodiscard]] int32_t GetBounds(BOX_t* box);
  // The verifier writes its stock to the file (the tolerance is the
  // verifier's own matter). 0; -9; -1 nothing written.
  [[nodiscard]] int32_t ExportSTL(double tolerance, const char16_t* fileName);
  // The verifier's state into or from the file. 0; -9; -1 refused or failed.
  [[nodiscard]] int32_t SaveSnapshot(const char16_t* fileName);
  [[nodiscard]] int32_t RestoreSnapshot(const char16_t* fileName);
  // Nothing is kept in an archive: both -1.
  [[nodiscard]] int32_t ReadArchive(FILE* stream);
  [[nodiscard]] int32_t WriteArchive(FILE* stream) const;
  // Drops the verifier's stock and the current tool as Translate does. 0; -9.
  [[nodiscard]] int32_t Clear();
  // Comparison with the design model. 0; -9 without verifier, or switching
  // on without part mesh.
  [[nodiscard]] int32_t SetPartCompare(bool on);
  // Stock colour with opacity clamp(100 - percentage, 1, 100) / 100, cut
  // colour opaque, and the fixed colour scheme. 0; -9; -2 a null colour.
  [[nodiscard]] int32_t SetColors(int32_t percentage, const COLOR_t* stockColour, const COLOR_t* cutColour);

  int32_t Mode() const { return mode_; }
  int32_t Quality() const { return quality_; }
  bool HasPartMesh() const { return !partMesh_.IsNull(); }
  // True while a mill is set; false before any and after another kind of tool.
  bool HasTool() const { return hasTool_; }
  const BOX_t& StockBox() const { return stockBox_; }

 private:
  int32_t unitsFlag_;
  mwVerifier* verifier_;
  int32_t mode_;
  int32_t quality_;
  mwSharedPtr<mwTMesh> partMesh_;
  mwSharedPtr<mwTool> tool_;
  float savedPrecision_ = 0;
  BOX_t stockBox_{};
  bool hasTool_ = false;
  int32_t creationStatus_ = 0;
};

// The units code of meshes and tools: 1 for a non-zero units flag, else 2.
int32_t MwSimUnits(int32_t unitsFlag);
// The live triangles of the mesh as a kit mesh, vertices merged at 1e-6.
// 0; -2 null mesh or out; -9 a triangle without vertices; -1 no triangle or
// a kit exception.
[[nodiscard]] int32_t MwSimMeshFromMesh(const MESH_t* mesh, int32_t unitsFlag, mwSharedPtr<mwTMesh>* out);
// A kit mill with holder and arbor for the tool; *out null (and 0) for a
// tool that is no mill or a mill type without kit tool. 0; -2 null tool or
// out; codes of MwSimHolderFromOwner; -1 a kit exception.
[[nodiscard]] int32_t MwSimToolFromTool(const TOOL_t* tool, int32_t unitsFlag, mwSharedPtr<mwTool>* out);
// The holder from the (x, z) vertices of the owner's holder profile. 0; -9
// no owner; -1 no or an empty profile, or a kit exception.
[[nodiscard]] int32_t MwSimHolderFromOwner(const TOOL_t* tool, int32_t units, mwHolderDefinition* holder);
// The vector scaled to unit length (an extreme largest component is divided
// out first); throws mwcadcamException 2189 for a zero vector.
void MwSimNormalize(mwPoint3df* vector);
// The unit quaternion (scalar first) that turns +Z onto the unit axis,
// followed by a turn of the given degrees about Z.
std::array<float, 4> MwSimAxisQuaternion(const mwPoint3df& axis, double degrees);
