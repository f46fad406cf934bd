// The two XML files of a machine tool. The machine definition (root
// "machine_definition") holds the kinematic chains, the geometry components
// with their STL file names and colours, and the fixed transforms of the
// machine, the tool holder and the workpiece. The display-state file (root
// "ZelbrokMachineToolEphemera", named <directory><name><name>_ephemera.xml)
// keeps which parts are shown, their colours and the axis limits and values.
//
// Names of elements, attributes and keywords match with case. Numbers are
// read and written in the C locale of the calling thread, whatever the
// process locale says.
#pragma once

#include <cstdint>
#include <string>

#include "machinemodel.h"
#include "matrix.h"

class TiXmlDocument;
class TiXmlNode;
class TiXmlElement;
class TiXmlAttribute;

class CMachineToolFileReader {
 public:
  explicit CMachineToolFileReader(CMachineTool* boundTool = nullptr) : tool(boundTool) {}

  void SetTool(CMachineTool* boundTool) { tool = boundTool; }
  CMachineTool* GetTool() const { return tool; }

  // Fills the tool from a parsed definition: units, housing components, the
  // first axis read as chain 1, the next as chain 0 (else the top-level
  // transform), every nested axis and transform in document order. A
  // definition missing parts leaves them empty; a refused axis is reported
  // and skipped with everything nested in it.
  void ReadDefinition(TiXmlDocument document);
  // Walks one node into the chain. 0; -2 null node; -1 an axis with a bad id
  // (reported).
  [[nodiscard]] int32_t ReadElement(const TiXmlNode* node, CMachineTool* target, int32_t chain);
  // A new axis with its geometry components, or null when the id is not one
  // of X, Y, Z, A, B, C.
  MACHINEAXIS_t* ReadAxis(const TiXmlElement* element);
  // A new component, or null for the tool's own geometry.
  MACHINECOMPONENT_t* ReadGeometry(const TiXmlElement* element);
  // The sixteen values of initialvalue, written row by row, stored transposed
  // from the identity up to the first value that does not parse.
  void ReadMatrix(const TiXmlElement* element, MATRIX4_t* matrix);
  // A new transform axis holding the matrix, or null.
  MACHINEAXIS_t* CreateTransformAxis(const MATRIX4_t* matrix);

  // Writes the display state of the model (only the root without one) to
  // <directory><name><name>_ephemera.xml; nothing when it cannot be created.
  void WriteDisplayState(std::u16string directory, std::u16string machineName, const CMachineModel* model);
  // Applies a parsed display state to the tool: what the file holds, no more.
  void ReadDisplayState(TiXmlDocument document);
  void ReadDisplayElement(const TiXmlNode* node);
  void ReadDisplayAxis(const TiXmlAttribute* first);
  void ReadDisplayGeometry(const TiXmlAttribute* first);
  void ReadHousingDisplay(const TiXmlAttribute* first);

  CMachineTool* tool;  // not owned
};

// The display-state file of a machine: directory, name, name, "_ephemera.xml"
// (a name's trailing separator stays).
std::u16string MachineToolDisplayStatePath(const std::u16string& directory, const std::u16string& machineName);
// A real as the display state writes it: "%f" in the C locale.
std::string MachineToolFormatReal(double value);
