// The machine tool as the rest of the system sees it: read from an XML
// machine definition, it holds the model of moving axes and fixed housing,
// the axes by letter, the housing colour and display flag and the units of
// the definition. A machine record owns at most one; attaching a tool gives
// the record its type, rotary axes and rotary configuration.
//
// Operations that take a letter accept X, Y, Z, A, B, C in either case; "m"
// names the machine housing where the operation says so. A letter without an
// axis makes an operation do nothing (or return null or 0).
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>

#include "machine.h"
#include "machinemodel.h"

class CMachineToolFileReader;
class CMachineTool;

enum MachineToolUnits : int32_t {
  MACHINETOOL_INCH = 0,
  MACHINETOOL_METRIC = 1,
};

// The letter that names the housing.
inline constexpr char MACHINETOOL_HOUSING = 'm';
// Units of the directory and of the name in a reference record, at most.
inline constexpr int64_t MACHINETOOL_REFERENCE_TEXT_MAX = 2058;
inline constexpr double MACHINETOOL_INCH_TO_MM = 25.4;
inline constexpr double MACHINETOOL_MM_TO_INCH = 0.03937007874015748;

// The axes by letter, X, Y, Z, A, B, C; not owned (the model's chains hold them).
class CMachineAxisTable {
 public:
  explicit CMachineAxisTable(CMachineTool* ownerTool = nullptr) : owner(ownerTool) {}

  MACHINEAXIS_t* GetAxis(char letter) const;
  // Under the axis's own letter; a later axis of one letter wins.
  void SetAxis(MACHINEAXIS_t* axis);
  void SetOwner(CMachineTool* ownerTool) { owner = ownerTool; }
  // Clears the highlight of all six, then highlights the letter's axis.
  void HighlightOnly(char letter);
  void Unhighlight(char letter);
  void GetAxisColor(char letter, double* red, double* green, double* blue, double* alpha) const;
  void GetAxisAlpha(char letter, double* alpha) const;
  void SetAxisColor(char letter, double red, double green, double blue, double alpha);
  // The axis's own colour with a new alpha.
  void SetAxisAlpha(char letter, double alpha);
  // Component number index (from 0) of the letter's axis.
  void GetComponentColor(char letter, int32_t index, double* red, double* green, double* blue) const;
  void SetComponentColor(char letter, int32_t index, double red, double green, double blue);

  MACHINEAXIS_t* axes[6] = {};
  CMachineTool* owner;
};

class CMachineTool {
 public:
  CMachineTool();
  // A model of its own over the same axis and component records, the same
  // letters, strings, housing colour and units, a reader bound to the copy,
  // and the source's record (until AttachToMachine).
  CMachineTool(const CMachineTool& other);
  // Two objects must never own one model, table and reader.
  CMachineTool& operator=(const CMachineTool&) = delete;
  // Clears the record's tool pointer when it names this tool.
  ~CMachineTool();

  // Writes the reference record (directory and name as int64 lengths and
  // UTF-16 units). 0; -17 null stream or a failed write.
  [[nodiscard]] int32_t Write(FILE* stream) const;
  // Makes this the record's tool and sets the record's type, rotary axes,
  // ranges, configuration and pivot length from the model.
  void AttachToMachine(MACHINE_t* record);
  // Converts the lengths to the units (1 metric, 0 inch) when they differ.
  void SetUnits(int32_t value);
  // Stores both and gives the model the folder directory + name (UTF-8).
  void SetDirectoryAndName(std::u16string directoryText, std::u16string nameText);
  // The machine name without one trailing separator; returns the stored length.
  int64_t GetMachineName(std::u16string& out) const;

  MACHINEAXIS_t* GetAxis(char letter) const;
  // Into the model's chain; AddAxis enters it in the letter table too. 0; -2
  // for a null axis or an unknown chain (the axis is released).
  [[nodiscard]] int32_t AddAxis(MACHINEAXIS_t* axis, int32_t chain);
  [[nodiscard]] int32_t AddAxisToChain(MACHINEAXIS_t* axis, int32_t chain);
  void GetAxisValue(char letter, double* value) const;
  MACHINEAXIS_t* SetAxisValue(char letter, double value);
  void GetAxisLimits(char letter, double* max, double* min) const;
  MACHINEAXIS_t* SetAxisLimits(char letter, double max, double min);
  void GetAxisColor(char letter, double* red, double* green, double* blue, double* alpha) const;
  void SetAxisColor(char letter, double red, double green, double blue, double alpha);
  void GetAxisAlpha(char letter, double* alpha) const;
  void GetComponentColor(char letter, int32_t index, double* red, double* green, double* blue) const;
  // "m": housing component index; else the axis's. alpha is not used.
  void SetComponentColor(char letter, int32_t index, double red, double green, double blue, double alpha);
  // "m": every housing component's alpha; else the axis's.
  void SetAlpha(char letter, double alpha);
  void GetAxisShown(char letter, char* shown) const;
  // "m": the housing flag of tool and model.
  void SetAxisShown(char letter, int32_t shown);
  void HighlightAxis(char letter);
  void UnhighlightAxis(char letter);
  // X, Y and Z each at position + its zero offset.
  void SetLinearPosition(const double position[3]);
  // Every axis at its zero offset.
  void HomeAxes();
  MACHINEAXIS_t* SetRotary1Value(double value);
  MACHINEAXIS_t* SetRotary2Value(double value);
  void SetRotaryValues(double rotary1, double rotary2);
  int32_t IsWorkpieceAxis(char letter) const;

  void GetHousingColor(double* red, double* green, double* blue, double* alpha) const;
  // Each value stored only when within [0, 1].
  void SetHousingColor(double red, double green, double blue, double alpha);
  const MachineComponentList* GetHousingComponents() const;
  [[nodiscard]] int32_t AddHousingComponent(MACHINECOMPONENT_t* component);
  // Onto the last axis of the chain. 0; -2 null component, unknown or empty
  // chain (the component is released).
  [[nodiscard]] int32_t AddComponentToChain(MACHINECOMPONENT_t* component, int32_t chain);
  // Marks the last axis of the chain; nothing for an empty or unknown chain.
  void MarkHolderAxis(int32_t chain);
  void MarkWorkpieceAxis(int32_t chain);
  void SetMachineTransform(const MATRIX4_t* matrix);
  void SetView(CMachineToolView* newView);
  CMachineToolView* GetView() const;
  // Drawing through the view (machinedisplay.cpp); nothing without a model
  // or view. The housing colour (opaque when its alpha is below 1e-6) when
  // housingShown, then the model's DrawInView.
  void DrawInView(const FRAME_t* frame) const;
  void BeginHolderGroup(const FRAME_t* frame) const;
  // Opens a group at the identity and applies the workpiece transforms about
  // the offset point (moved there, transformed, moved back; the origin for
  // null); it stays open.
  void ApplyWorkpieceGroup(const FRAME_t* frame, const POINT3_t* offset) const;
  void EndGroup() const;
  void LoadMeshes();

  int32_t CountMotionAxes() const;
  int32_t GetRotaryConfiguration() const;
  int32_t GetTravelBox(BOX_t* box) const;
  void GetBounds(BOX_t* box) const;
  void GetWorkpieceFrame(FRAME_t* frame) const;
  void GetWorkpieceToolAxis(POINT3_t* axis) const;
  int32_t GetRotary1Direction(POINT3_t* direction) const;
  int32_t GetRotary1Centre(POINT3_t* centre) const;
  int32_t GetRotary1Range(double* min, double* max) const;
  int32_t GetRotary2Direction(POINT3_t* direction) const;
  int32_t GetRotary2Centre(POINT3_t* centre) const;
  int32_t GetRotary2Range(double* min, double* max) const;
  void GetHolderTransform(MATRIX4_t* matrix) const;
  void GetWorkpieceTransform(MATRIX4_t* matrix) const;

  // Take the object over; the one replaced is deleted.
  void SetAxisTable(CMachineAxisTable* table);
  void SetModel(CMachineModel* newModel);
  void SetReader(CMachineToolFileReader* newReader);

  CMachineAxisTable* axisTable;
  CMachineModel* model;
  CMachineToolFileReader* reader;
  std::u16string directory;
  std::u16string machineName;
  double housingRed = 1.0, housingGreen = 0.0, housingBlue = 0.0, housingAlpha = 1.0;
  int32_t housingShown = 1;
  int32_t units = MACHINETOOL_INCH;  // MachineToolUnits of the stored lengths
  MACHINE_t* machine = nullptr;      // not owned
};

// Reads <directory><name><name>.xml (one trailing separator dropped) into a
// new tool, loads its meshes, converts to units (0 inch, 1 metric; other
// values keep the definition's) and makes it the record's tool in place of
// the one before, which is deleted. 0; -1 when the file does not open (not
// reported) or does not parse (the record keeps its tool); -9 null record.
[[nodiscard]] int32_t MachineToolLoad(MACHINE_t* machine, const std::u16string& directory, const std::u16string& name,
                                      int32_t units);
// Reads a reference record and loads the tool it names. 0; -18 null stream,
// short read or a length outside 0..2058; the load's code.
[[nodiscard]] int32_t MachineToolRead(FILE* stream, MACHINE_t* machine, int32_t units);
// The definition file of a machine.
std::u16string MachineToolDefinitionPath(const std::u16string& directory, const std::u16string& name);
