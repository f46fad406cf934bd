/*
 * Moves a machine tool between its two XML files and memory. For a definition, ReadDefinition
 * picks the top-level elements, ReadElement walks each one recursively, and ReadAxis, ReadGeometry
 * and ReadMatrix turn single elements into objects that are handed to the tool or to an axis. For
 * the display state, the model writes a tree nested like its chains, and the ReadDisplay methods
 * apply such a tree to a tool that is already filled, finding axes by letter and components by
 * letter and number. The bound tool is the shared state: without one, ReadDefinition and the
 * ReadDisplay methods do nothing. Text and numbers are converted inside a TextConvCLocaleScope.
 */
#include "machinetoolfilereader.h"

#include <tinyxml.h>

#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "error.h"
#include "machinetool.h"
#include "textconv.h"
#include "ustr.h"

namespace {

// Colours of a component the definition gives none for.
constexpr double kGeometryRed = 1.0;
constexpr double kGeometryGreen = 0.50196081;
constexpr double kGeometryBlue = 0.0;
// Stands for a display-state value the file does not hold: out of every
// colour range, so the setters leave the stored value alone.
constexpr double kNotGiven = -1.0;

// A null name matches nothing, so the result of an attribute lookup can be passed in without a
// check of its own.
bool Named(const char* name, const char* expected) { return name != nullptr && std::strcmp(name, expected) == 0; }

// Lets a unique_ptr close the file on every way out. unique_ptr does not call its deleter for a
// null pointer, so fclose is not reached when opening failed.
struct FileCloser {
  void operator()(FILE* file) const { std::fclose(file); }
};

// A direction component: rounded to float, then truncated toward zero;
// a value beyond the int32 range is held at its end, NaN gives 0.
int32_t TruncatedComponent(double value) {
  // Rounding to float first lets a value a hair below a whole number reach it: 0.99999999999
  // becomes 1 as a float and gives 1, while 0.9 gives 0 and -1.5 gives -1.
  const double truncated = std::trunc(MathNearestFloat(value));
  // NaN is tested first because it fails both range comparisons below and would reach the cast.
  // Converting NaN or a value out of range to int32_t is undefined behaviour in C++.
  if (std::isnan(truncated)) return 0;
  if (truncated >= 2147483647.0) return INT32_MAX;
  if (truncated <= -2147483648.0) return INT32_MIN;
  return static_cast<int32_t>(truncated);
}

// The attribute's real into *value; a value that does not parse leaves it.
void QueryReal(const TiXmlAttribute* attribute, double* value) {
  // The value is parsed into a local, so the caller's default survives bad text. TinyXML parses
  // with the C library, so the caller must hold the C locale scope for the decimal point to be
  // read as a period.
  double parsed = 0.0;
  if (attribute->QueryDoubleValue(&parsed) == TIXML_SUCCESS) *value = parsed;
}

// Same rule as QueryReal: text that is no integer leaves the caller's default in place.
void QueryInteger(const TiXmlAttribute* attribute, int32_t* value) {
  int parsed = 0;
  if (attribute->QueryIntValue(&parsed) == TIXML_SUCCESS) *value = parsed;
}

// One of the six axis letters, alone.
bool AxisLetter(const char* text, char* letter) {
  // The empty string has to be refused before strchr, which would find the terminating zero of the
  // letter list and report a match. "X" passes; "x" and "X1" do not.
  if (text == nullptr || text[0] == '\0' || text[1] != '\0' || std::strchr("XYZABC", text[0]) == nullptr) return false;
  *letter = text[0];
  return true;
}

// The parent owns the new element from here on; the pointer returned is for filling it in and must
// not be deleted.
TiXmlElement* LinkElement(TiXmlNode* parent, const char* name) {
  auto* element = new TiXmlElement(name);
  parent->LinkEndChild(element);
  return element;
}

void SetReal(TiXmlElement* element, const char* name, double value) {
  element->SetAttribute(name, MachineToolFormatReal(value).c_str());
}

// TinyXML copies the attribute text, so the local buffer may end with this call.
void SetLetter(TiXmlElement* element, const char* name, char letter) {
  const char text[2] = {letter, '\0'};
  element->SetAttribute(name, text);
}

// Attached and Number together are the key by which ReadDisplayGeometry finds the component again:
// the owner (an axis letter or "Housing") and the position in that owner's list. A state file
// therefore fits only a tool whose components stand in the same order as when it was written.
void WriteGeometry(TiXmlElement* parent, const char* attached, int32_t number, const MACHINECOMPONENT_t& component) {
  TiXmlElement* element = LinkElement(parent, "Geometry");
  element->SetAttribute("Attached", attached);
  element->SetAttribute("Number", number);
  SetReal(element, "red", component.red);
  SetReal(element, "green", component.green);
  SetReal(element, "blue", component.blue);
  SetReal(element, "alpha", component.alpha);
}

// Returns the new element so that the caller can hang the axis's components and the next axis of
// the chain under it.
TiXmlElement* WriteAxis(TiXmlNode* parent, const MACHINEAXIS_t& axis) {
  TiXmlElement* element = LinkElement(parent, "Axis");
  // The letter is set first because ReadDisplayAxis takes attributes in their order in the file
  // and needs the letter before it meets display.
  SetLetter(element, "letter", axis.letter);
  SetReal(element, "red", axis.red);
  SetReal(element, "green", axis.green);
  SetReal(element, "blue", axis.blue);
  SetReal(element, "alpha", axis.alpha);
  // Written only for a hidden axis. Where the attribute is missing, ReadDisplayAxis makes no call
  // that shows or hides the axis.
  if (!axis.shown) element->SetAttribute("display", "FALSE");
  if (axis.holdsTool) element->SetAttribute("hasTool", "TRUE");
  SetReal(element, "maxVal", axis.maxValue);
  SetReal(element, "minVal", axis.minValue);
  SetReal(element, "currentVal", axis.currentValue);
  return element;
}

// The sixteen values of a matrix written row by row, separated by commas.
void ParseMatrixValues(const char* text, MATRIX4_t* matrix) {
  // The matrix must hold its defaults on entry: parsing overwrites one element per value and stops
  // at the first gap, leaving the remaining elements as they were.
  const char* cursor = text;
  for (int32_t place = 0; place < 16; ++place) {
    char* end = nullptr;
    // Places count along the rows of the text. Place 3, the end of the first row, goes to element
    // 3 * 4 + 0 = 12; place 7 goes to 13 and place 11 to 14.
    const double value = std::strtod(cursor, &end);
    // strtod leaves end at the start when it finds no number, which covers both the end of the
    // text and a word in place of a value.
    if (end == cursor) return;
    // Row-major text, column-major store: the translation lands in 12, 13, 14.
    matrix->m[(place % 4) * 4 + place / 4] = value;
    // strtod skips blanks in front of a number by itself; blanks between a number and its comma
    // have to be skipped here.
    cursor = end;
    while (std::isspace(static_cast<unsigned char>(*cursor))) ++cursor;
    // A comma is required between values: "1 0 0" sets just the first element.
    if (*cursor != ',') return;
    ++cursor;
  }
}

}  // namespace

std::string MachineToolFormatReal(double value) {
  // The scope has to be open while snprintf runs, since the locale decides the decimal separator.
  TextConvCLocaleScope cLocale;
  // Large enough for any double: the longest has a sign, 309 digits, the point and six decimals,
  // 317 characters before the terminating zero.
  char text[512];
  std::snprintf(text, sizeof text, "%f", value);
  return text;
}

std::u16string MachineToolDisplayStatePath(const std::u16string& directory, const std::u16string& machineName) {
  // No separator is added, so the directory must bring its own: "/m/" and "Mill" give
  // "/m/MillMill_ephemera.xml".
  return directory + machineName + machineName + u"_ephemera.xml";
}

// Reading a definition.

void CMachineToolFileReader::ReadDefinition(TiXmlDocument document) {
  // The document is this call's own copy, so the element pointers taken from it below stay valid
  // until the method returns.
  if (tool == nullptr) return;
  TextConvCLocaleScope cLocale;
  const TiXmlElement* root = document.FirstChildElement("machine_definition");
  if (root == nullptr) return;
  // Inch is the default for a missing machine_data, a missing units attribute or any text other
  // than "metric". It is set after the root was found, so a document of another kind leaves the
  // tool untouched.
  tool->units = MACHINETOOL_INCH;
  if (const TiXmlElement* data = root->FirstChildElement("machine_data")) {
    const char* units = data->Attribute("units");
    if (Named(units, "metric")) tool->units = MACHINETOOL_METRIC;
  }
  for (const TiXmlElement* geometry = root->FirstChildElement("geometry"); geometry != nullptr;
       geometry = geometry->NextSiblingElement("geometry")) {
    // Null here means the cutting tool's own geometry or a component that could not be created;
    // both are passed over.
    if (MACHINECOMPONENT_t* component = ReadGeometry(geometry)) {
      (void)tool->AddHousingComponent(component);  // a component the list cannot take is released
    }
  }
  // The top-level axes share out two chains: the first one accepted fills MACHINECHAIN_FIRST, the
  // next one accepted MACHINECHAIN_SECOND, and the loop then ends. With axes P, Q, R and S where P
  // has a bad id, Q takes the first chain, R the second, and S is not read.
  int32_t chain = MACHINECHAIN_FIRST;
  bool secondRead = false;
  for (const TiXmlElement* axis = root->FirstChildElement("axis"); axis != nullptr && !secondRead;
       axis = axis->NextSiblingElement("axis")) {
    if (ReadElement(axis, tool, chain) != 0) continue;  // a refused axis: the next one is tried
    // This must be tested before chain moves on, while it still names the chain just filled;
    // otherwise the first axis would already count as the second.
    if (chain == MACHINECHAIN_SECOND) secondRead = true;
    chain = MACHINECHAIN_SECOND;
  }
  // The transform stands in for a second chain that has no moving axis. When two axes were
  // accepted, a transform at the top level is not looked at.
  if (!secondRead) {
    if (const TiXmlElement* transform = root->FirstChildElement("transform")) {
      (void)ReadElement(transform, tool, MACHINECHAIN_SECOND);  // an element node: always 0
    }
  }
}

namespace {

// Applies a transform element by its id. "machine_transform" sets a matrix on the tool as a whole
// and does not use the chain; "holder_transform" and "workpiece_transform" become a fixed axis at
// their place in the chain, which is then marked as carrying the holder or the workpiece.
void ApplyTransform(CMachineToolFileReader* reader, const TiXmlElement* element, CMachineTool* target, int32_t chain) {
  const TiXmlAttribute* first = element->FirstAttribute();
  // The id must lead the attributes; anything else leaves the element without effect.
  if (first == nullptr || !Named(first->Name(), "id")) return;
  const char* id = first->Value();
  MATRIX4_t matrix;
  // Fills the matrix in every case, with the identity where the element gives no values.
  reader->ReadMatrix(element, &matrix);
  if (Named(id, "machine_transform")) {
    target->SetMachineTransform(&matrix);
    return;
  }
  const bool holder = Named(id, "holder_transform");
  // An unknown id leaves here, before an axis is created that nobody would own.
  if (!holder && !Named(id, "workpiece_transform")) return;
  MACHINEAXIS_t* axis = reader->CreateTransformAxis(&matrix);
  // The mark is set only once the chain has taken the axis; if it was refused, the chain's mark
  // stays as it was.
  if (axis == nullptr || target->AddAxisToChain(axis, chain) != 0) return;
  if (holder) {
    target->MarkHolderAxis(chain);
  } else {
    target->MarkWorkpieceAxis(chain);
  }
}

}  // namespace

// Flattens a nested element into one chain. An axis is added before its children are visited, so X
// holding Y holding a transform gives the order X, Y, transform. Geometry children are met on the
// walk too but match neither name here; ReadAxis has already taken them.
int32_t CMachineToolFileReader::ReadElement(const TiXmlNode* node, CMachineTool* target, int32_t chain) {
  if (node == nullptr || target == nullptr) ERR_RETURN(ERR_BAD_ARGUMENT);
  if (const TiXmlElement* element = node->ToElement()) {
    if (Named(element->Value(), "axis")) {
      MACHINEAXIS_t* axis = ReadAxis(element);
      // Returning here, ahead of the child loop, is what drops everything nested in an axis that
      // could not be made. The level above ignores the code for a nested axis and goes on with the
      // next sibling.
      if (axis == nullptr) ERR_RETURN(ERR_FAILED);
      (void)target->AddAxis(axis, chain);  // an axis the chain cannot take is released
    } else if (Named(element->Value(), "transform")) {
      ApplyTransform(this, element, target, chain);
    }
  }
  // Nested axes and transforms belong to the same chain, in document order;
  // a refused one is skipped with what it holds.
  for (const TiXmlNode* child = node->FirstChild(); child != nullptr; child = child->NextSibling()) {
    (void)ReadElement(child, target, chain);
  }
  // Failures further down do not show in this result: it tells only about the node itself.
  return 0;
}

// Gathers the attributes into locals first and creates the axis afterwards, so the attributes may
// come in any order and a bad id is refused before anything is allocated.
MACHINEAXIS_t* CMachineToolFileReader::ReadAxis(const TiXmlElement* element) {
  if (element == nullptr) return nullptr;
  TextConvCLocaleScope cLocale;
  char letter = '\0';
  bool lettered = false;
  double x = 0, y = 0, z = 0, centreX = 0, centreY = 0, centreZ = 0, minValue = 0, maxValue = 0, initial = 0;
  // A missing type, or a text that is neither keyword, leaves the type as it stands, which at the
  // start is a translation.
  int32_t type = MACHINEAXIS_TRANSLATION;
  for (const TiXmlAttribute* attribute = element->FirstAttribute(); attribute != nullptr;
       attribute = attribute->Next()) {
    const char* name = attribute->Name();
    if (Named(name, "id"))
      lettered = AxisLetter(attribute->Value(), &letter);
    else if (Named(name, "x"))
      QueryReal(attribute, &x);
    else if (Named(name, "y"))
      QueryReal(attribute, &y);
    else if (Named(name, "z"))
      QueryReal(attribute, &z);
    else if (Named(name, "rzx"))
      QueryReal(attribute, &centreX);
    else if (Named(name, "rzy"))
      QueryReal(attribute, &centreY);
    else if (Named(name, "rzz"))
      QueryReal(attribute, &centreZ);
    else if (Named(name, "minvalue"))
      QueryReal(attribute, &minValue);
    else if (Named(name, "maxvalue"))
      QueryReal(attribute, &maxValue);
    else if (Named(name, "initial_value"))
      QueryReal(attribute, &initial);
    else if (Named(name, "type") && Named(attribute->Value(), "rotation"))
      type = MACHINEAXIS_ROTATION;
    else if (Named(name, "type") && Named(attribute->Value(), "translation"))
      type = MACHINEAXIS_TRANSLATION;
  }
  if (!lettered) return nullptr;
  MACHINEAXIS_t* axis = nullptr;
  if (MachineAxisCreate(&axis) != 0) return nullptr;
  MachineAxisSetLetter(axis, letter);
  // The direction is kept in whole numbers: an x of 0.7071 becomes 0 and a z of -1 stays -1. The
  // centre below is only rounded to float and keeps its fraction.
  MachineAxisSetDirection(axis, TruncatedComponent(x), TruncatedComponent(y), TruncatedComponent(z), type);
  MachineAxisSetCentreX(axis, MathNearestFloat(centreX));
  MachineAxisSetCentreY(axis, MathNearestFloat(centreY));
  MachineAxisSetCentreZ(axis, MathNearestFloat(centreZ));
  MachineAxisSetMin(axis, minValue);
  MachineAxisSetMax(axis, maxValue);
  // Opaque yellow for each axis read, as no axis colour is taken from the definition; a display
  // state can change it later.
  MachineAxisSetColor(axis, 1.0, 1.0, 0.0, 1.0);
  MachineAxisSetZeroOffset(axis, 0.0);
  MachineAxisSetValue(axis, initial);
  for (const TiXmlElement* geometry = element->FirstChildElement("geometry"); geometry != nullptr;
       geometry = geometry->NextSiblingElement("geometry")) {
    if (MACHINECOMPONENT_t* component = ReadGeometry(geometry)) {
      (void)MachineAxisAddComponent(axis, component);  // a component the list cannot take is released
    }
  }
  return axis;
}

// The texts picked up in the loop point into the element's attributes, so the element must outlive
// this call. Attributes that are missing or do not parse leave the defaults set here.
MACHINECOMPONENT_t* CMachineToolFileReader::ReadGeometry(const TiXmlElement* element) {
  if (element == nullptr) return nullptr;
  TextConvCLocaleScope cLocale;
  const char* name = nullptr;
  const char* objectType = nullptr;
  const char* file = nullptr;
  double red = kGeometryRed, green = kGeometryGreen, blue = kGeometryBlue;
  double holderRed = 0, holderGreen = 1, holderBlue = 1, transparency = 0;
  for (const TiXmlAttribute* attribute = element->FirstAttribute(); attribute != nullptr;
       attribute = attribute->Next()) {
    const char* attributeName = attribute->Name();
    if (Named(attributeName, "name"))
      name = attribute->Value();
    else if (Named(attributeName, "objtype"))
      objectType = attribute->Value();
    else if (Named(attributeName, "geo"))
      file = attribute->Value();
    else if (Named(attributeName, "clrr"))
      QueryReal(attribute, &red);
    else if (Named(attributeName, "clrg"))
      QueryReal(attribute, &green);
    else if (Named(attributeName, "clrb"))
      QueryReal(attribute, &blue);
    else if (Named(attributeName, "holderr"))
      QueryReal(attribute, &holderRed);
    else if (Named(attributeName, "holderg"))
      QueryReal(attribute, &holderGreen);
    else if (Named(attributeName, "holderb"))
      QueryReal(attribute, &holderBlue);
    else if (Named(attributeName, "alpha"))
      QueryReal(attribute, &transparency);
  }
  // The cutting tool's own geometry is no part of the machine; a geometry
  // with neither name nor type is a machine part.
  const char* kind = objectType != nullptr ? objectType : name;
  // objtype decides when present, and name only without it. A geometry named "tool" with objtype
  // "part" is kept; one named "tool" with no objtype is dropped.
  if (Named(kind, "tool")) return nullptr;
  MACHINECOMPONENT_t* component = nullptr;
  if (MachineComponentCreate(&component) != 0) return nullptr;
  if (name != nullptr) MachineComponentSetName(component, name);
  if (file != nullptr) MachineComponentSetFile(component, file);
  MachineComponentSetColor(component, red, green, blue);
  MachineComponentSetHolderColor(component, holderRed, holderGreen, holderBlue);
  // The file's alpha says how transparent the part is, the component's how opaque: 0.25 is stored
  // as 0.75, and a missing attribute gives 1, fully opaque.
  MachineComponentSetAlpha(component, 1.0 - transparency);
  return component;
}

void CMachineToolFileReader::ReadMatrix(const TiXmlElement* element, MATRIX4_t* matrix) {
  // Set first so that each early return below, and a text that breaks off, leaves a usable matrix.
  // With "1,0,0,5" the first row is replaced and the rest stays identity: a shift by 5 along x.
  Mat4Identity(matrix);
  if (element == nullptr) return;
  const char* text = element->Attribute("initialvalue");
  if (text == nullptr) return;
  TextConvCLocaleScope cLocale;
  ParseMatrixValues(text, matrix);
}

// The axis gets nothing but its matrix here: no letter, direction or limits. The caller takes it
// over and puts it into a chain.
MACHINEAXIS_t* CMachineToolFileReader::CreateTransformAxis(const MATRIX4_t* matrix) {
  MACHINEAXIS_t* axis = nullptr;
  if (MachineAxisCreate(&axis) != 0) return nullptr;
  MachineAxisSetTransform(axis, matrix);
  return axis;
}

// The display state.

void MachineAxisWriteComponents(const MACHINEAXIS_t* axis, TiXmlElement* axisElement) {
  const char attached[2] = {axis->letter, '\0'};
  // Numbering starts again at 0 for each axis, so a component's number has meaning only together
  // with the axis letter.
  int32_t number = 0;
  for (const MachineComponentPtr& component : axis->components) {
    WriteGeometry(axisElement, attached, number++, *component);
  }
}

// Builds the nested tree that ReadDisplayState expects: the housing with its components, and under
// it up to two branches of axes, one for each chain that is not empty.
void CMachineModel::WriteDisplayState(TiXmlNode* parent) const {
  TiXmlElement* housingElement = LinkElement(parent, "Housing");
  housingElement->SetAttribute("display", housingShown ? "TRUE" : "FALSE");
  int32_t number = 0;
  for (const MachineComponentPtr& component : housing) WriteGeometry(housingElement, "Housing", number++, *component);
  // Each chain hangs from the housing, every later axis from the one before.
  for (const MachineAxisList* chain : {&secondChain, &firstChain}) {
    // Each chain starts over at the housing. A chain of X and Y becomes Housing, in it Axis X, in
    // that Axis Y, each axis also holding its own Geometry elements.
    TiXmlNode* axisParent = housingElement;
    for (const MachineAxisPtr& axis : *chain) {
      TiXmlElement* axisElement = WriteAxis(axisParent, *axis);
      MachineAxisWriteComponents(axis.get(), axisElement);
      axisParent = axisElement;
    }
  }
}

void CMachineToolFileReader::WriteDisplayState(std::u16string directory, std::u16string machineName,
                                               const CMachineModel* model) {
  // The whole tree is built before the file is opened, because opening with mode w empties a state
  // file that is already there. The document owns all elements linked into it.
  TiXmlDocument document;
  document.LinkEndChild(new TiXmlDeclaration("1.0", "", ""));
  TiXmlElement* root = LinkElement(&document, "ZelbrokMachineToolEphemera");
  root->SetAttribute("MachineName", TextConvWideToUtf8(machineName).c_str());
  if (model != nullptr) model->WriteDisplayState(root);
  const std::u16string path = MachineToolDisplayStatePath(directory, machineName);
  // The path is UTF-16 and is opened here; TinyXML then gets the open stream and needs no path of
  // its own. The pointer closes the file when the method returns.
  std::unique_ptr<FILE, FileCloser> file(UStrFOpen(path.c_str(), u"w"));
  if (file == nullptr) return;
  document.SaveFile(file.get());
}

void CMachineToolFileReader::ReadDisplayState(TiXmlDocument document) {
  if (tool == nullptr) return;
  TextConvCLocaleScope cLocale;
  const TiXmlElement* root = document.FirstChildElement("ZelbrokMachineToolEphemera");
  // A missing root or Housing ends the read with the tool unchanged.
  const TiXmlElement* housing = root == nullptr ? nullptr : root->FirstChildElement("Housing");
  if (housing == nullptr) return;
  ReadHousingDisplay(housing->FirstAttribute());
  for (const TiXmlElement* geometry = housing->FirstChildElement("Geometry"); geometry != nullptr;
       geometry = geometry->NextSiblingElement("Geometry")) {
    ReadDisplayElement(geometry);
  }
  // Named by position in the file, not by chain number: the writer puts the second chain out
  // first. That does no harm because axes are looked up by letter. At most two branches are read,
  // each with all that is nested in it.
  const TiXmlElement* firstChain = housing->FirstChildElement("Axis");
  if (firstChain == nullptr) return;
  ReadDisplayElement(firstChain);
  if (const TiXmlElement* secondChain = firstChain->NextSiblingElement("Axis")) ReadDisplayElement(secondChain);
}

// Applies one node and then its children, which is how the later axes of a chain are reached. An
// element with another name changes nothing itself, but its children are still visited. The
// handlers get the first attribute and follow the list from there; null means no attributes.
void CMachineToolFileReader::ReadDisplayElement(const TiXmlNode* node) {
  if (node == nullptr || tool == nullptr) return;
  TextConvCLocaleScope cLocale;
  if (const TiXmlElement* element = node->ToElement()) {
    if (Named(element->Value(), "Housing"))
      ReadHousingDisplay(element->FirstAttribute());
    else if (Named(element->Value(), "Geometry"))
      ReadDisplayGeometry(element->FirstAttribute());
    else if (Named(element->Value(), "Axis"))
      ReadDisplayAxis(element->FirstAttribute());
  }
  for (const TiXmlNode* child = node->FirstChild(); child != nullptr; child = child->NextSibling()) {
    ReadDisplayElement(child);
  }
}

void CMachineToolFileReader::ReadDisplayAxis(const TiXmlAttribute* first) {
  if (tool == nullptr) return;
  // Display is applied the moment it is met, under the letter read so far, so letter must come
  // before it in the element. Colours and limits are collected and applied after the loop, where
  // their order does not matter.
  char letter = '\0';
  double red = kNotGiven, green = kNotGiven, blue = kNotGiven, alpha = kNotGiven;
  // Limits need flags where colours use kNotGiven: a limit may be any real, -1 included, so no
  // value is free to mean missing.
  bool hasMax = false, hasMin = false;
  double max = 0.0, min = 0.0;
  for (const TiXmlAttribute* attribute = first; attribute != nullptr; attribute = attribute->Next()) {
    const char* name = attribute->Name();
    if (Named(name, "letter"))
      letter = attribute->Value()[0];
    else if (Named(name, "red"))
      QueryReal(attribute, &red);
    else if (Named(name, "green"))
      QueryReal(attribute, &green);
    else if (Named(name, "blue"))
      QueryReal(attribute, &blue);
    else if (Named(name, "alpha"))
      QueryReal(attribute, &alpha);
    else if (Named(name, "display"))
      tool->SetAxisShown(letter, Named(attribute->Value(), "FALSE") ? 0 : 1);
    else if (Named(name, "maxVal") || Named(name, "max"))
      hasMax = attribute->QueryDoubleValue(&max) == TIXML_SUCCESS;
    else if (Named(name, "minVal") || Named(name, "min"))
      hasMin = attribute->QueryDoubleValue(&min) == TIXML_SUCCESS;
  }
  tool->SetAxisColor(letter, red, green, blue, alpha);
  // Limits the file does not hold stay as they are.
  double storedMax = 0.0, storedMin = 0.0;
  // SetAxisLimits takes both ends at once, so the stored pair fills in for the one the file lacks.
  // With -100 to 100 stored and only a maxVal of 200 in the file, the call is made with 200 and
  // -100.
  tool->GetAxisLimits(letter, &storedMax, &storedMin);
  if (hasMax || hasMin) tool->SetAxisLimits(letter, hasMax ? max : storedMax, hasMin ? min : storedMin);
}

void CMachineToolFileReader::ReadDisplayGeometry(const TiXmlAttribute* first) {
  if (tool == nullptr) return;
  char letter = 'q';  // names nothing
  // Stays -1 without a usable Number; the writer counts from 0, so it matches no number written.
  int32_t number = -1;
  double red = kNotGiven, green = kNotGiven, blue = kNotGiven;
  for (const TiXmlAttribute* attribute = first; attribute != nullptr; attribute = attribute->Next()) {
    const char* name = attribute->Name();
    // The first character is enough: "Housing" begins with H, which is none of the axis letters X,
    // Y, Z, A, B and C.
    if (Named(name, "Attached"))
      letter = attribute->Value()[0] == 'H' ? MACHINETOOL_HOUSING : attribute->Value()[0];
    else if (Named(name, "Number"))
      QueryInteger(attribute, &number);
    else if (Named(name, "red"))
      QueryReal(attribute, &red);
    else if (Named(name, "green"))
      QueryReal(attribute, &green);
    else if (Named(name, "blue"))
      QueryReal(attribute, &blue);
  }
  // Called even if the file gave no colour, as each missing part is kNotGiven. Alpha is passed
  // that way each time, so the component keeps the alpha it has.
  tool->SetComponentColor(letter, number, red, green, blue, kNotGiven);
}

void CMachineToolFileReader::ReadHousingDisplay(const TiXmlAttribute* first) {
  if (tool == nullptr) return;
  for (const TiXmlAttribute* attribute = first; attribute != nullptr; attribute = attribute->Next()) {
    if (Named(attribute->Name(), "display")) {
      // Only the exact text "FALSE" hides the housing; "false" or "0" shows it.
      tool->SetAxisShown(MACHINETOOL_HOUSING, Named(attribute->Value(), "FALSE") ? 0 : 1);
    }
  }
}
