// The kinematic and geometric model behind a machine tool: two chains of
// axes carrying geometry components, the fixed housing components, the
// machine transform and the folder of the components' STL files.
//
// A chain runs from the machine base outward; each axis moves everything
// after it in its chain. Where both chains are searched the second chain
// comes first, and the holder (workpiece) chain is the first chain in that
// order holding an axis marked holdsTool (holdsWorkpiece).
//
// Ownership: the model's lists hold their axis and component records with
// shared ownership, so a model and its copies share them and the last one
// releases them; an axis owns its component list and its link. Records are
// made with MachineAxisCreate and MachineComponentCreate and handed over to a
// list, which releases one it refuses.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "box.h"
#include "frame.h"
#include "matrix.h"
#include "roboticmath.h"

struct GEOM_t;
class CMachineTool;
class CMachineToolView;
class TiXmlNode;
class TiXmlElement;

enum MachineAxisType : int32_t {
  MACHINEAXIS_UNSET = -1,
  MACHINEAXIS_TRANSLATION = 0,
  MACHINEAXIS_ROTATION = 1,
  MACHINEAXIS_TRANSFORM = 2,  // a fixed matrix; marks where holder or workpiece sit
};

enum MachineChain : int32_t {
  MACHINECHAIN_SECOND = 0,
  MACHINECHAIN_FIRST = 1,
};

// Bytes of the name, file and folder fields, terminator included: longer
// texts are cut (never inside a UTF-8 sequence).
inline constexpr int32_t MACHINE_TEXT_LENGTH = 2057;
// Bytes of the longest component path (folder and file) that is opened: a
// path made from a cut text is always longer, so it is never opened.
inline constexpr int32_t MACHINE_PATH_MAX = 2047;

struct MACHINECOMPONENT_t {
  char name[MACHINE_TEXT_LENGTH];
  char fileName[MACHINE_TEXT_LENGTH];  // STL file relative to folder
  char folder[MACHINE_TEXT_LENGTH];    // UTF-8
  double red, green, blue;             // -1 until set
  double holderRed, holderGreen, holderBlue;
  double alpha;
  bool useAxisColour;  // drawn in the axis's colour (while the axis is highlighted)
  GEOM_t* geometry;    // owned; null until the STL file is read
};

using MachineComponentPtr = std::shared_ptr<MACHINECOMPONENT_t>;
using MachineComponentList = std::vector<MachineComponentPtr>;

struct MACHINEAXIS_t {
  char letter;  // X, Y, Z, A, B, C; '0' until set
  int32_t directionX, directionY, directionZ;
  double centreX, centreY, centreZ;  // a point on a rotation axis
  double red, green, blue, alpha;
  int32_t type;  // MachineAxisType
  bool shown;
  bool highlighted;
  double maxValue, minValue;  // lengths, or degrees for a rotation
  double currentValue;        // position, or angle in degrees
  double zeroOffset;          // value at which a translation axis sits at its modelled place
  bool holdsTool;
  bool holdsWorkpiece;
  char folder[MACHINE_TEXT_LENGTH];  // UTF-8
  MachineComponentList components;
  std::unique_ptr<RoboticMath::CDHMatrix> link;  // made by MachineAxisSetDirection
  MATRIX4_t transform;                           // of a MACHINEAXIS_TRANSFORM axis
};

using MachineAxisPtr = std::shared_ptr<MACHINEAXIS_t>;
using MachineAxisList = std::vector<MachineAxisPtr>;

// Axis records.

// A new axis with the initial values. 0; -2 null out; -7.
[[nodiscard]] int32_t MachineAxisCreate(MACHINEAXIS_t** out);
// MachineAxisFree, then the record; *axis becomes null. Null ignored.
void MachineAxisDelete(MACHINEAXIS_t** axis);
// Letter '0', no direction or centre, colour (0.5, 0.5, 0.5, 1), unset type,
// shown, zero limits, values and offset, no marks, folder, components or
// link, identity transform.
void MachineAxisInit(MACHINEAXIS_t* axis);
// target takes letter, direction, centre, type, shown, colour, limits, offset,
// value, marks and transform of source, a list of its own naming the same
// components and a link of its own of the same kind and state. A copy onto
// itself does nothing.
void MachineAxisCopy(const MACHINEAXIS_t* source, MACHINEAXIS_t* target);
// Releases the component list (components no other list holds go with it)
// and the link.
void MachineAxisFree(MACHINEAXIS_t* axis);
// Takes the component over. 0; -2 for a null axis or component (a component
// given is released).
[[nodiscard]] int32_t MachineAxisAddComponent(MACHINEAXIS_t* axis, MACHINECOMPONENT_t* component);
const MachineComponentList& MachineAxisGetComponents(const MACHINEAXIS_t* axis);
// The axis matrix (row vectors, translation in 12, 13, 14): a translation
// along the unit direction by currentValue - zeroOffset; a turn by
// currentValue degrees about the line through the centre along the
// direction; a transform axis's matrix (the identity when it holds the
// workpiece). An unset axis leaves *matrix as it is.
void MachineAxisGetMatrix(const MACHINEAXIS_t* axis, MATRIX4_t* matrix);
// *matrix becomes the axis matrix followed by the old *matrix.
void MachineAxisCompose(const MACHINEAXIS_t* axis, MATRIX4_t* matrix);
// Stores the direction and, for 0 or 1, the type; then makes the link of
// the stored type (a prismatic link, or a rotary link about X, Y, Z or a
// general direction), deleting the one it replaces.
void MachineAxisSetDirection(MACHINEAXIS_t* axis, int32_t x, int32_t y, int32_t z, int32_t type);
// Copies the matrix and makes the axis a MACHINEAXIS_TRANSFORM axis.
void MachineAxisSetTransform(MACHINEAXIS_t* axis, const MATRIX4_t* matrix);
// 1 when the transform is the identity within 1e-14, else 0.
int32_t MachineAxisHasIdentityTransform(const MACHINEAXIS_t* axis);
// Each of r, g, b stored when within [0, 1]; a within [0, 1] is stored and
// given to every component.
void MachineAxisSetColor(MACHINEAXIS_t* axis, double red, double green, double blue, double alpha);
void MachineAxisGetColor(const MACHINEAXIS_t* axis, double* red, double* green, double* blue, double* alpha);
// Sets highlighted and every component's useAxisColour.
void MachineAxisSetHighlight(MACHINEAXIS_t* axis, bool on);
// The folder of the axis and of every component.
void MachineAxisSetFolder(MACHINEAXIS_t* axis, const char* folder);
void MachineAxisLoadMeshes(MACHINEAXIS_t* axis);
// Scales the components' meshes; a translation axis's limits, value and
// offset, or every other axis's centre; and the translation of transform.
void MachineAxisScale(MACHINEAXIS_t* axis, double factor);
// Grows the box by every component's geometry box.
void MachineAxisGrowBox(const MACHINEAXIS_t* axis, BOX_t* box);
// Drives the link with the value; nothing without a link.
void MachineAxisSetLinkValue(MACHINEAXIS_t* axis, double value);
void MachineAxisSetLetter(MACHINEAXIS_t* axis, char letter);
void MachineAxisSetValue(MACHINEAXIS_t* axis, double value);
void MachineAxisSetMax(MACHINEAXIS_t* axis, double value);
void MachineAxisSetMin(MACHINEAXIS_t* axis, double value);
void MachineAxisSetZeroOffset(MACHINEAXIS_t* axis, double value);
void MachineAxisSetCentreX(MACHINEAXIS_t* axis, double value);
void MachineAxisSetCentreY(MACHINEAXIS_t* axis, double value);
void MachineAxisSetCentreZ(MACHINEAXIS_t* axis, double value);
void MachineAxisSetShown(MACHINEAXIS_t* axis, bool shown);
void MachineAxisSetType(MACHINEAXIS_t* axis, int32_t type);
void MachineAxisSetDirectionX(MACHINEAXIS_t* axis, int32_t value);
void MachineAxisSetDirectionY(MACHINEAXIS_t* axis, int32_t value);
void MachineAxisSetDirectionZ(MACHINEAXIS_t* axis, int32_t value);
// Takes the link over; the one it replaces is deleted.
void MachineAxisSetLink(MACHINEAXIS_t* axis, RoboticMath::CDHMatrix* link);
// Adds a Geometry element for every component to the axis's element.
void MachineAxisWriteComponents(const MACHINEAXIS_t* axis, TiXmlElement* axisElement);

// Component records.

// A new component with the initial values. 0; -2 null out; -7.
[[nodiscard]] int32_t MachineComponentCreate(MACHINECOMPONENT_t** out);
// MachineComponentFree, then the record; *component becomes null. Null ignored.
void MachineComponentDelete(MACHINECOMPONENT_t** component);
// Empty texts, colours -1, alpha 1, no axis colour, no geometry.
void MachineComponentInit(MACHINECOMPONENT_t* component);
// target takes the texts, both colours, alpha and useAxisColour; its own
// geometry stays (a geometry has one owner: a copy reads its own file).
void MachineComponentCopy(const MACHINECOMPONENT_t* source, MACHINECOMPONENT_t* target);
// Frees the geometry.
void MachineComponentFree(MACHINECOMPONENT_t* component);
// Frees the geometry and reads folder + fileName as a binary STL file. 1 when
// it was read, else 0 (also for an empty path or one longer than
// MACHINE_PATH_MAX bytes, which is not opened).
int32_t MachineComponentLoadMesh(MACHINECOMPONENT_t* component);
// Scales the geometry, when there is one.
void MachineComponentScale(MACHINECOMPONENT_t* component, double factor);
// The box becomes its union with the geometry's box. The code of GeomGetBox
// (-2, box unchanged, without geometry).
[[nodiscard]] int32_t MachineComponentGrowBox(const MACHINECOMPONENT_t* component, BOX_t* box);
void MachineComponentGetColor(const MACHINECOMPONENT_t* component, double* red, double* green, double* blue);
// Each value stored only when within [0, 1].
void MachineComponentSetColor(MACHINECOMPONENT_t* component, double red, double green, double blue);
void MachineComponentSetHolderColor(MACHINECOMPONENT_t* component, double red, double green, double blue);
void MachineComponentSetAlpha(MACHINECOMPONENT_t* component, double alpha);
void MachineComponentSetName(MACHINECOMPONENT_t* component, const char* name);
void MachineComponentSetFile(MACHINECOMPONENT_t* component, const char* fileName);
void MachineComponentSetFolder(MACHINECOMPONENT_t* component, const char* folder);
void MachineComponentSetUseAxisColour(MACHINECOMPONENT_t* component, bool on);

// Copies a text into a MACHINE_TEXT_LENGTH field, cut at 2056 bytes without
// splitting a UTF-8 sequence; null copies as empty.
void MachineTextCopy(char* field, const char* text);

class CMachineModel {
 public:
  CMachineModel();
  // The folder, machine transform and housing flag, and lists of its own
  // naming the same records; no owner and no view.
  CMachineModel(const CMachineModel& other);
  CMachineModel& operator=(const CMachineModel& other);
  ~CMachineModel() = default;

  // Takes the axis over into chain 1 (MACHINECHAIN_FIRST) or 0. 0; -2 for a
  // null axis or another chain (the axis is released).
  [[nodiscard]] int32_t AddAxis(MACHINEAXIS_t* axis, int32_t chain);
  // Takes the component over. 0; -2 for null.
  [[nodiscard]] int32_t AddHousingComponent(MACHINECOMPONENT_t* component);
  // Takes the component over onto the last axis of the chain. 0; -2 for a
  // null component, another chain or an empty one (the component is released).
  [[nodiscard]] int32_t AddComponentToChain(MACHINECOMPONENT_t* component, int32_t chain);
  void SetOwner(CMachineTool* tool) { owner = tool; }
  void SetHousingShown(bool shown) { housingShown = shown; }
  // The model's folder, every housing component's and every axis's.
  void SetFolder(const char* text);
  // r, g, b on every housing component; alpha too when 1e-6 <= a < 0.999999.
  void SetHousingColor(double red, double green, double blue, double alpha);
  // Reads every component's STL file: housing, second chain, first chain.
  void LoadMeshes();
  // Scales housing and axes; the machine transform is not scaled.
  void Scale(double factor);
  // Grows the box by every component's geometry box, untransformed.
  void GetBounds(BOX_t* box) const;
  // Axes of type translation or rotation in both chains.
  int32_t CountMotionAxes() const;
  // Rotary axis 1 or 2; null for other n or when there is none.
  MACHINEAXIS_t* GetRotaryAxis(int32_t n) const;
  // The rotary axis's direction, centre ((0, 0, 0) first) or range (min, max):
  // 1, or 0 without the axis (the outputs untouched but the centre).
  int32_t GetRotary1Direction(POINT3_t* direction) const;
  int32_t GetRotary2Direction(POINT3_t* direction) const;
  int32_t GetRotary1Centre(POINT3_t* centre) const;
  int32_t GetRotary2Centre(POINT3_t* centre) const;
  int32_t GetRotary1Range(double* min, double* max) const;
  int32_t GetRotary2Range(double* min, double* max) const;
  // 0 head-head (or rotary table), 1 table-table (or rotary head), 2 table
  // and head, by the machine record's RotaryConfiguration.
  int32_t GetRotaryConfiguration() const;
  // The last rotation axis of the holder chain, or null.
  MACHINEAXIS_t* GetHeadRotary() const;
  // +-1000 in X, Y, Z, each replaced by the limits of the last axis lettered
  // X, Y or Z (uppercase). Returns 1.
  int32_t GetTravelBox(BOX_t* box) const;
  // The n-th axis counting from 1 over the second chain, then the first; null
  // out of range.
  MACHINEAXIS_t* GetAxisByIndex(int32_t n) const;
  // The last axis of that exact letter (case counts), or null.
  MACHINEAXIS_t* FindAxis(char letter) const;
  const MachineAxisList* FindHolderChain() const;
  const MachineAxisList* FindWorkpieceChain() const;
  // The transform of the chain's first transform axis; untouched without one.
  void GetHolderTransform(MATRIX4_t* matrix) const;
  void GetWorkpieceTransform(MATRIX4_t* matrix) const;
  // 1 when the workpiece chain holds an axis of that exact letter, else 0.
  int32_t IsWorkpieceAxis(char letter) const;
  // The workpiece chain's axes composed, the first applied last; the identity
  // frame without a workpiece chain.
  void GetWorkpieceFrame(FRAME_t* frame) const;
  // The third row of the workpiece chain's last axis when that is a transform
  // axis, else (0, 0, 1).
  void GetWorkpieceToolAxis(POINT3_t* axis) const;
  // Adds the Housing element with its Geometry elements and the Axis elements
  // of the second chain, then the first, to the parent.
  void WriteDisplayState(TiXmlNode* parent) const;

  // Drawing through the view (machinedisplay.cpp); each returns at once
  // without a view. A frame (may be null) places the machine: its axes and
  // origin as a matrix ahead of the machine transform.
  //
  // A group per chain (first, then second) holding the matrices and
  // components of its shown axes, then the housing's group when housingShown.
  void DrawInView(const FRAME_t* frame) const;
  // Opaque components (alpha at least 1) first, then the others; those
  // without geometry are skipped.
  void DrawComponentsInView(const MachineComponentList& components) const;
  // The shown axes of one chain, without a group of their own.
  void DrawFirstChainInView() const;
  void DrawSecondChainInView() const;
  // Opens a group placed as DrawInView's with every holder-chain axis matrix
  // multiplied in, shown or not; it stays open for the tool.
  void BeginHolderGroup(const FRAME_t* frame) const;
  // Into the open group: the machine record's frame P (when the owner is
  // attached to one whose frame can be inverted), the workpiece chain, P's
  // inverse, the frame and the machine transform.
  void ApplyWorkpieceTransforms(const FRAME_t* frame) const;
  // Closes the group opened last.
  void EndGroup() const;

  const MachineAxisList& Chain(int32_t chain) const { return chain == MACHINECHAIN_FIRST ? firstChain : secondChain; }

  CMachineTool* owner = nullptr;
  MachineAxisList firstChain;   // chain 1
  MachineAxisList secondChain;  // chain 0
  MachineComponentList housing;
  char folder[MACHINE_TEXT_LENGTH] = {};
  bool housingShown = true;
  MATRIX4_t machineTransform;
  CMachineToolView* view = nullptr;  // not owned
};
