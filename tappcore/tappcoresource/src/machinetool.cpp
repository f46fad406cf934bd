/*
 * Loads a machine definition from XML, keeps the resulting tool object, and copies its rotary
 * geometry into the machine record that owns it. MachineToolLoad builds the tool completely before
 * touching the record, then AttachToMachine hands it over. Axes live in the model's chains, while
 * the letter table holds plain pointers to them, so a change made by letter is seen by the model
 * too. Most other methods forward to the table or the model. Both can be null after SetAxisTable
 * or SetModel, hence the null checks. The archive form is a reference only: Write stores directory
 * and name, and MachineToolRead loads the definition again from them.
 */
#include "machinetool.h"

#include <tinyxml.h>

#include <memory>
#include <new>
#include <vector>

#include "archive.h"
#include "error.h"
#include "machinetoolfilereader.h"
#include "textconv.h"
#include "ustr.h"

namespace {

// The table entry of a letter in either case; -1 for any other letter.
int32_t LetterIndex(char letter) {
  switch (letter) {
    case 'X':
    case 'x': return 0;
    case 'Y':
    case 'y': return 1;
    case 'Z':
    case 'z': return 2;
    case 'A':
    case 'a': return 3;
    case 'B':
    case 'b': return 4;
    case 'C':
    case 'c': return 5;
    default: return -1;
  }
}

bool IsSeparator(char16_t unit) { return unit == u'\\' || unit == u'/'; }

// A NaN fails both comparisons and so counts as out of range.
bool InUnitRange(double value) { return value >= 0.0 && value <= 1.0; }

// The sign is tested before the cast, since a negative index would turn into a huge size_t. The
// pointer returned is borrowed from the list and must not be deleted.
MACHINECOMPONENT_t* ComponentAt(const MachineComponentList& list, int32_t index) {
  if (index < 0 || static_cast<size_t>(index) >= list.size()) return nullptr;
  return list[static_cast<size_t>(index)].get();
}

// unique_ptr calls its deleter only for a non-null pointer, so a file that did not open never
// reaches fclose.
struct FileCloser {
  void operator()(FILE* file) const { std::fclose(file); }
};

// The rotary fields of the record from one of the model's rotary axes; a
// missing axis leaves the centre at the origin and the rest as it was.
void TakeRotary(const MACHINEAXIS_t* axis, POINT3_t* centre, POINT3_t* direction, double* min, double* max) {
  *centre = POINT3_t{0, 0, 0};
  // The caller's direction and range keep their old values here; only the centre has been reset.
  if (axis == nullptr) return;
  *centre = POINT3_t{axis->centreX, axis->centreY, axis->centreZ};
  *direction = POINT3_t{static_cast<double>(axis->directionX), static_cast<double>(axis->directionY),
                        static_cast<double>(axis->directionZ)};
  *min = axis->minValue;
  *max = axis->maxValue;
}

// Stores the count of UTF-16 units, not bytes, then each unit low byte first, so the record does
// not depend on the byte order of the host. "AB" becomes the length 2 and the bytes 41 00 42 00.
int32_t WriteUnits(const std::u16string& text, FILE* stream) {
  ERR_PASS(ArchiveWriteInt64(static_cast<int64_t>(text.size()), stream));
  std::vector<unsigned char> bytes;
  bytes.reserve(text.size() * 2);
  for (const char16_t unit : text) {
    bytes.push_back(static_cast<unsigned char>(unit & 0xFF));
    bytes.push_back(static_cast<unsigned char>(unit >> 8));
  }
  if (!bytes.empty()) ERR_PASS(ArchiveWriteBytes(bytes.data(), bytes.size(), stream));
  return 0;
}

// Reverses WriteUnits. The output text is changed only after all its bytes have arrived, so a
// failed read leaves it as it was.
int32_t ReadUnits(FILE* stream, std::u16string* text) {
  int64_t length = 0;
  ERR_PASS(ArchiveReadInt64(&length, stream));
  // The length comes from the stream, so it is checked before it sizes the buffer; at the limit of
  // 2058 units the buffer takes 4116 bytes.
  if (length < 0 || length > MACHINETOOL_REFERENCE_TEXT_MAX) ERR_RETURN(ERR_BINARY_READ);
  std::vector<unsigned char> bytes(static_cast<size_t>(length) * 2);
  if (!bytes.empty()) ERR_PASS(ArchiveReadBytes(bytes.data(), bytes.size(), stream));
  text->clear();
  // The shift binds tighter than the or: bytes 41 00 give 0x41 | 0x00 << 8, which is 0x0041. The
  // buffer length is even by construction, so i + 1 stays inside it.
  for (size_t i = 0; i < bytes.size(); i += 2) text->push_back(static_cast<char16_t>(bytes[i] | bytes[i + 1] << 8));
  return 0;
}

}  // namespace

// The letter table.

MACHINEAXIS_t* CMachineAxisTable::GetAxis(char letter) const {
  // Null has two meanings here: a letter outside the six, or one of the six whose slot is still
  // empty. Callers treat both alike.
  const int32_t index = LetterIndex(letter);
  return index < 0 ? nullptr : axes[index];
}

// Only the pointer is entered, so the axis has to outlive its entry. A null axis or an unknown
// letter leaves the table as it was.
void CMachineAxisTable::SetAxis(MACHINEAXIS_t* axis) {
  if (axis == nullptr) return;
  const int32_t index = LetterIndex(axis->letter);
  if (index >= 0) axes[index] = axis;
}

// All slots are cleared before the letter is looked up, so an unknown letter or an empty slot ends
// with nothing highlighted.
void CMachineAxisTable::HighlightOnly(char letter) {
  for (MACHINEAXIS_t* axis : axes) {
    if (axis != nullptr) MachineAxisSetHighlight(axis, false);
  }
  if (MACHINEAXIS_t* axis = GetAxis(letter)) MachineAxisSetHighlight(axis, true);
}

void CMachineAxisTable::Unhighlight(char letter) {
  if (MACHINEAXIS_t* axis = GetAxis(letter)) MachineAxisSetHighlight(axis, false);
}

// Without an axis the outputs are not written, so the caller should set them beforehand. The other
// getters by letter work the same way.
void CMachineAxisTable::GetAxisColor(char letter, double* red, double* green, double* blue, double* alpha) const {
  if (const MACHINEAXIS_t* axis = GetAxis(letter)) MachineAxisGetColor(axis, red, green, blue, alpha);
}

void CMachineAxisTable::GetAxisAlpha(char letter, double* alpha) const {
  if (const MACHINEAXIS_t* axis = GetAxis(letter)) *alpha = axis->alpha;
}

void CMachineAxisTable::SetAxisColor(char letter, double red, double green, double blue, double alpha) {
  if (MACHINEAXIS_t* axis = GetAxis(letter)) MachineAxisSetColor(axis, red, green, blue, alpha);
}

// The present red, green and blue are passed back in, so alpha goes through the same setter as a
// full colour change.
void CMachineAxisTable::SetAxisAlpha(char letter, double alpha) {
  if (MACHINEAXIS_t* axis = GetAxis(letter)) MachineAxisSetColor(axis, axis->red, axis->green, axis->blue, alpha);
}

void CMachineAxisTable::GetComponentColor(char letter, int32_t index, double* red, double* green, double* blue) const {
  const MACHINEAXIS_t* axis = GetAxis(letter);
  if (axis == nullptr) return;
  if (const MACHINECOMPONENT_t* component = ComponentAt(axis->components, index)) {
    MachineComponentGetColor(component, red, green, blue);
  }
}

void CMachineAxisTable::SetComponentColor(char letter, int32_t index, double red, double green, double blue) {
  // The axis can be const here because its list holds pointers; the component behind the pointer
  // is still writable.
  const MACHINEAXIS_t* axis = GetAxis(letter);
  if (axis == nullptr) return;
  if (MACHINECOMPONENT_t* component = ComponentAt(axis->components, index)) {
    MachineComponentSetColor(component, red, green, blue);
  }
}

// Construction and lifetime.

CMachineTool::CMachineTool()
    : axisTable(new CMachineAxisTable(this)), model(new CMachineModel), reader(new CMachineToolFileReader(this)) {
  // The model is created without an owner, unlike the table and the reader, which get theirs in
  // their constructors.
  model->SetOwner(this);
}

// The copy remembers the source's record, but that record still names the source. The destructor
// compares the two pointers, so deleting the copy does not clear the record's tool.
CMachineTool::CMachineTool(const CMachineTool& other)
    : axisTable(new CMachineAxisTable(*other.axisTable)),
      model(new CMachineModel(*other.model)),
      reader(new CMachineToolFileReader(this)),
      directory(other.directory),
      machineName(other.machineName),
      housingRed(other.housingRed),
      housingGreen(other.housingGreen),
      housingBlue(other.housingBlue),
      housingAlpha(other.housingAlpha),
      housingShown(other.housingShown),
      units(other.units),
      machine(other.machine) {
  // The copied table and model would otherwise keep the source tool as their owner.
  axisTable->SetOwner(this);
  model->SetOwner(this);
}

CMachineTool::~CMachineTool() {
  // The record may already name another tool, or this may be a copy that was never attached; only
  // a pointer to this very object is cleared.
  if (machine != nullptr && machine->machineTool == this) machine->machineTool = nullptr;
  delete model;
  delete axisTable;
  delete reader;
}

// Loading and saving.

std::u16string MachineToolDefinitionPath(const std::u16string& directory, const std::u16string& name) {
  // The name appears twice, as folder and as file, and brings its own separator. "machines/" and
  // "mill/" join to "machines/mill/mill/"; dropping the last separator and adding the extension
  // gives "machines/mill/mill.xml". Without the separator in the name the result would be
  // "machines/millmill.xml".
  std::u16string path = directory + name + name;
  if (!path.empty() && IsSeparator(path.back())) path.pop_back();
  return path + u".xml";
}

// The steps that return an error all come before the old tool is deleted, and the new tool is held
// by a unique_ptr until it is attached, so an error return leaves the record unchanged and frees
// the new tool.
int32_t MachineToolLoad(MACHINE_t* machine, const std::u16string& directory, const std::u16string& name,
                        int32_t units) {
  if (machine == nullptr) ERR_RETURN(ERR_NULL_OBJECT);
  const std::u16string path = MachineToolDefinitionPath(directory, name);
  std::unique_ptr<FILE, FileCloser> file(UStrFOpen(path.c_str(), u"rb"));
  // A machine without a definition file is a normal case, not a failure to report.
  if (file == nullptr) return ERR_FAILED;
  TiXmlDocument document;
  if (!document.LoadFile(file.get(), TIXML_DEFAULT_ENCODING)) ERR_RETURN(ERR_FAILED);
  file.reset();
  std::unique_ptr<CMachineTool> tool;
  try {
    tool = std::make_unique<CMachineTool>();
  } catch (const std::bad_alloc&) {
    ERR_RETURN(ERR_FAILED);
  }
  tool->reader->ReadDefinition(document);
  // The folder has to be known before LoadMeshes. SetUnits converts from the units the tool holds
  // at that moment, so it must follow the reading of the definition.
  tool->SetDirectoryAndName(directory, name);
  tool->LoadMeshes();
  if (units == MACHINETOOL_INCH || units == MACHINETOOL_METRIC) tool->SetUnits(units);
  delete machine->machineTool;
  // The old tool's destructor clears this pointer only if that tool still names this record.
  // Clearing it here in every case keeps AttachToMachine from deleting the same object again.
  machine->machineTool = nullptr;
  // Ownership passes to the record at this point. The release is needed, or the unique_ptr would
  // delete the attached tool on return.
  tool.release()->AttachToMachine(machine);
  return 0;
}

// Both texts are read before the load starts, so when the load fails, for instance for want of a
// definition file, the stream already stands behind the reference record. The record pointer is
// checked by MachineToolLoad, not here.
int32_t MachineToolRead(FILE* stream, MACHINE_t* machine, int32_t units) {
  if (!ArchiveStreamUsable(stream)) ERR_RETURN(ERR_BINARY_READ);
  std::u16string directory, name;
  ERR_PASS(ReadUnits(stream, &directory));
  ERR_PASS(ReadUnits(stream, &name));
  ERR_PASS(MachineToolLoad(machine, directory, name, units));
  return 0;
}

// Colours, axis values, limits and units are not stored; after reading back they come from the
// definition file and from the units the caller passes.
int32_t CMachineTool::Write(FILE* stream) const {
  if (!ArchiveStreamUsable(stream)) ERR_RETURN(ERR_BINARY_WRITE);
  // A record the reader would refuse is not written.
  if (static_cast<int64_t>(directory.size()) > MACHINETOOL_REFERENCE_TEXT_MAX ||
      static_cast<int64_t>(machineName.size()) > MACHINETOOL_REFERENCE_TEXT_MAX) {
    // Both lengths are checked before the first byte goes out, so a refusal leaves nothing half
    // written in the stream.
    ERR_RETURN(ERR_BINARY_WRITE);
  }
  ERR_PASS(WriteUnits(directory, stream));
  ERR_PASS(WriteUnits(machineName, stream));
  return 0;
}

// Copies values rather than linking them: later changes to the axes or the units reach the
// record's rotary fields only through another call.
void CMachineTool::AttachToMachine(MACHINE_t* record) {
  if (record == nullptr) return;
  // One record, one tool: a tool the record held before goes, and a record
  // this tool served before no longer names it.
  if (record->machineTool != nullptr && record->machineTool != this) {
    delete record->machineTool;
    record->machineTool = nullptr;
  }
  // Two records naming one tool would each treat it as their own to delete.
  if (machine != nullptr && machine != record && machine->machineTool == this) machine->machineTool = nullptr;
  record->machineTool = this;
  machine = record;
  // The count includes the linear axes: 4 is taken as three linear and one rotary, 5 as three
  // linear and two rotary. With another count the record gets the type without rotary axes and its
  // remaining rotary fields keep their old values.
  const int32_t count = CountMotionAxes();
  if (count != 4 && count != 5) {
    record->machineType = MACHINE_NO_ROTARY;
    return;
  }
  record->machineType = count == 4 ? MACHINE_ONE_ROTARY : MACHINE_TWO_ROTARY;
  TakeRotary(model->GetRotaryAxis(1), &record->rotary1Centre, &record->rotary1Direction, &record->rotary1Min,
             &record->rotary1Max);
  // With a single rotary axis the fields of the second keep what they held before; the machine
  // type tells readers to ignore them.
  if (count == 5) {
    TakeRotary(model->GetRotaryAxis(2), &record->rotary2Centre, &record->rotary2Direction, &record->rotary2Min,
               &record->rotary2Max);
  }
  record->rotaryConfiguration = model->GetRotaryConfiguration();
  // The pivot length is the Z coordinate of the head axis's centre. With no rotary axis in the
  // head the old value stays.
  if (const MACHINEAXIS_t* head = model->GetHeadRotary()) record->pivotLength = head->centreZ;
}

// Units and names.

void CMachineTool::SetUnits(int32_t value) {
  // Equal units return at once, because scaling a second time would spoil the lengths. Values
  // other than the two known units are ignored.
  if (value == units || (value != MACHINETOOL_INCH && value != MACHINETOOL_METRIC)) return;
  // The factor follows from the target alone, since the units are known to differ: 10 inches
  // become 254 mm, and 254 mm go back to 10 inches.
  if (model != nullptr) model->Scale(value == MACHINETOOL_METRIC ? MACHINETOOL_INCH_TO_MM : MACHINETOOL_MM_TO_INCH);
  units = value;
}

// The texts are taken by value and moved into the members, so the folder has to be built from the
// members; the parameters no longer hold the text by then.
void CMachineTool::SetDirectoryAndName(std::u16string directoryText, std::u16string nameText) {
  directory = std::move(directoryText);
  machineName = std::move(nameText);
  // A folder too long for the components makes paths that are never opened.
  if (model != nullptr) model->SetFolder(TextConvWideToUtf8(directory + machineName).c_str());
}

// The returned length counts the separator that the output drops: a stored "mill/" gives "mill"
// and 5.
int64_t CMachineTool::GetMachineName(std::u16string& out) const {
  out = machineName;
  if (!out.empty() && IsSeparator(out.back())) out.pop_back();
  return static_cast<int64_t>(machineName.size());
}

// Axes by letter.

MACHINEAXIS_t* CMachineTool::GetAxis(char letter) const {
  return axisTable == nullptr ? nullptr : axisTable->GetAxis(letter);
}

int32_t CMachineTool::AddAxis(MACHINEAXIS_t* axis, int32_t chain) {
  // A failure leaves here before the table is touched. The axis has been released by then, and
  // entering it would leave a dangling pointer under its letter.
  ERR_PASS(AddAxisToChain(axis, chain));
  if (axisTable != nullptr) axisTable->SetAxis(axis);
  return 0;
}

// Takes the axis over whatever the outcome, so the caller must not delete it after an error. An
// axis added only this way is in its chain but cannot be found by letter.
int32_t CMachineTool::AddAxisToChain(MACHINEAXIS_t* axis, int32_t chain) {
  if (model == nullptr) {
    MachineAxisDelete(&axis);
    ERR_RETURN(ERR_NULL_OBJECT);
  }
  ERR_PASS(model->AddAxis(axis, chain));
  return 0;
}

void CMachineTool::GetAxisValue(char letter, double* value) const {
  if (const MACHINEAXIS_t* axis = GetAxis(letter)) *value = axis->currentValue;
}

// The value is stored as given, without a check against the axis limits. A null result tells the
// caller that the letter has no axis.
MACHINEAXIS_t* CMachineTool::SetAxisValue(char letter, double value) {
  MACHINEAXIS_t* axis = GetAxis(letter);
  if (axis != nullptr) axis->currentValue = value;
  return axis;
}

void CMachineTool::GetAxisLimits(char letter, double* max, double* min) const {
  if (const MACHINEAXIS_t* axis = GetAxis(letter)) {
    *max = axis->maxValue;
    *min = axis->minValue;
  }
}

// The maximum comes before the minimum in the parameters, and the two are not compared. A rotary
// range already copied into the machine record stays as it is until the next AttachToMachine.
MACHINEAXIS_t* CMachineTool::SetAxisLimits(char letter, double max, double min) {
  MACHINEAXIS_t* axis = GetAxis(letter);
  if (axis != nullptr) {
    axis->minValue = min;
    axis->maxValue = max;
  }
  return axis;
}

void CMachineTool::GetAxisColor(char letter, double* red, double* green, double* blue, double* alpha) const {
  if (axisTable != nullptr) axisTable->GetAxisColor(letter, red, green, blue, alpha);
}

void CMachineTool::SetAxisColor(char letter, double red, double green, double blue, double alpha) {
  if (axisTable != nullptr) axisTable->SetAxisColor(letter, red, green, blue, alpha);
}

void CMachineTool::GetAxisAlpha(char letter, double* alpha) const {
  if (axisTable != nullptr) axisTable->GetAxisAlpha(letter, alpha);
}

void CMachineTool::GetComponentColor(char letter, int32_t index, double* red, double* green, double* blue) const {
  if (axisTable != nullptr) axisTable->GetComponentColor(letter, index, red, green, blue);
}

void CMachineTool::SetComponentColor(char letter, int32_t index, double red, double green, double blue,
                                     double /*alpha*/) {
  // The housing letter is matched in lower case only; a capital M falls through to the table,
  // which has no such entry.
  if (letter == MACHINETOOL_HOUSING) {
    if (model == nullptr) return;
    if (MACHINECOMPONENT_t* component = ComponentAt(model->housing, index)) {
      MachineComponentSetColor(component, red, green, blue);
    }
    return;
  }
  if (axisTable != nullptr) axisTable->SetComponentColor(letter, index, red, green, blue);
}

void CMachineTool::SetAlpha(char letter, double alpha) {
  if (letter == MACHINETOOL_HOUSING) {
    if (model == nullptr) return;
    // Changes the components themselves; the alpha returned by GetHousingColor is a separate value
    // and stays the same.
    for (const MachineComponentPtr& component : model->housing) MachineComponentSetAlpha(component.get(), alpha);
    return;
  }
  if (axisTable != nullptr) axisTable->SetAxisAlpha(letter, alpha);
}

void CMachineTool::GetAxisShown(char letter, char* shown) const {
  if (letter == MACHINETOOL_HOUSING) {
    *shown = static_cast<char>(housingShown);
  } else if (const MACHINEAXIS_t* axis = GetAxis(letter)) {
    *shown = static_cast<char>(axis->shown);
  }
}

void CMachineTool::SetAxisShown(char letter, int32_t shown) {
  if (letter == MACHINETOOL_HOUSING) {
    // The flag is held twice, in the tool and in the model, and both must change together. The
    // tool keeps the number as given, the model gets true or false.
    housingShown = shown;
    if (model != nullptr) model->SetHousingShown(shown != 0);
  } else if (MACHINEAXIS_t* axis = GetAxis(letter)) {
    axis->shown = shown != 0;
  }
}

void CMachineTool::HighlightAxis(char letter) {
  if (axisTable != nullptr) axisTable->HighlightOnly(letter);
}

void CMachineTool::UnhighlightAxis(char letter) {
  if (axisTable != nullptr) axisTable->Unhighlight(letter);
}

void CMachineTool::SetLinearPosition(const double position[3]) {
  const char letters[3] = {'x', 'y', 'z'};
  for (int32_t i = 0; i < 3; ++i) {
    if (MACHINEAXIS_t* axis = GetAxis(letters[i])) axis->currentValue = position[i] + axis->zeroOffset;
  }
}

// Walks the chains instead of the letter table, so it also reaches axes that were never entered
// there or whose letter was taken by a later axis.
void CMachineTool::HomeAxes() {
  if (model == nullptr) return;
  for (const MachineAxisList* chain : {&model->secondChain, &model->firstChain}) {
    for (const MachineAxisPtr& axis : *chain) axis->currentValue = axis->zeroOffset;
  }
}

// Finds the axis by its rotary number in the model, not by letter. The value is stored unchanged:
// unlike SetLinearPosition, no zero offset is added.
MACHINEAXIS_t* CMachineTool::SetRotary1Value(double value) {
  MACHINEAXIS_t* axis = model == nullptr ? nullptr : model->GetRotaryAxis(1);
  if (axis != nullptr) axis->currentValue = value;
  return axis;
}

MACHINEAXIS_t* CMachineTool::SetRotary2Value(double value) {
  MACHINEAXIS_t* axis = model == nullptr ? nullptr : model->GetRotaryAxis(2);
  if (axis != nullptr) axis->currentValue = value;
  return axis;
}

void CMachineTool::SetRotaryValues(double rotary1, double rotary2) {
  SetRotary1Value(rotary1);
  SetRotary2Value(rotary2);
}

int32_t CMachineTool::IsWorkpieceAxis(char letter) const {
  return model == nullptr ? 0 : model->IsWorkpieceAxis(letter);
}

// Housing and model forwarding.

void CMachineTool::GetHousingColor(double* red, double* green, double* blue, double* alpha) const {
  *red = housingRed;
  *green = housingGreen;
  *blue = housingBlue;
  *alpha = housingAlpha;
}

// The four values are judged one by one: (0.5, 2.0, 0.1, 1.0) changes red, blue and alpha and
// leaves green alone.
void CMachineTool::SetHousingColor(double red, double green, double blue, double alpha) {
  if (InUnitRange(red)) housingRed = red;
  if (InUnitRange(green)) housingGreen = green;
  if (InUnitRange(blue)) housingBlue = blue;
  if (InUnitRange(alpha)) housingAlpha = alpha;
}

// The list still belongs to the model, so the pointer is good only until the model is replaced or
// the tool deleted.
const MachineComponentList* CMachineTool::GetHousingComponents() const {
  return model == nullptr ? nullptr : &model->housing;
}

// The component is taken over even on failure, here by deleting it when there is no model to
// receive it. AddComponentToChain follows the same rule.
int32_t CMachineTool::AddHousingComponent(MACHINECOMPONENT_t* component) {
  if (model == nullptr) {
    MachineComponentDelete(&component);
    ERR_RETURN(ERR_NULL_OBJECT);
  }
  ERR_PASS(model->AddHousingComponent(component));
  return 0;
}

int32_t CMachineTool::AddComponentToChain(MACHINECOMPONENT_t* component, int32_t chain) {
  if (model == nullptr) {
    MachineComponentDelete(&component);
    ERR_RETURN(ERR_NULL_OBJECT);
  }
  ERR_PASS(model->AddComponentToChain(component, chain));
  return 0;
}

namespace {

MACHINEAXIS_t* LastOfChain(const CMachineModel* model, int32_t chain) {
  // The chain number is checked before Chain is asked for it, and back() must not be called on an
  // empty list.
  if (model == nullptr || (chain != MACHINECHAIN_FIRST && chain != MACHINECHAIN_SECOND)) return nullptr;
  const MachineAxisList& axes = model->Chain(chain);
  return axes.empty() ? nullptr : axes.back().get();
}

}  // namespace

// Marks the axis that is last at the time of the call, so it belongs after the chain's axes are
// added. Marks set earlier on other axes are not cleared.
void CMachineTool::MarkHolderAxis(int32_t chain) {
  if (MACHINEAXIS_t* axis = LastOfChain(model, chain)) axis->holdsTool = true;
}

void CMachineTool::MarkWorkpieceAxis(int32_t chain) {
  if (MACHINEAXIS_t* axis = LastOfChain(model, chain)) axis->holdsWorkpiece = true;
}

// The matrix is copied into the model and must not be null.
void CMachineTool::SetMachineTransform(const MATRIX4_t* matrix) {
  if (model != nullptr) model->machineTransform = *matrix;
}

// A null view is ignored, so a view can be exchanged here but not removed. It is stored in the
// model, not in the tool.
void CMachineTool::SetView(CMachineToolView* newView) {
  if (model != nullptr && newView != nullptr) model->view = newView;
}

CMachineToolView* CMachineTool::GetView() const { return model == nullptr ? nullptr : model->view; }

void CMachineTool::LoadMeshes() {
  if (model != nullptr) model->LoadMeshes();
}

// The 0 for a missing model makes AttachToMachine choose the type without rotary axes.
int32_t CMachineTool::CountMotionAxes() const { return model == nullptr ? 0 : model->CountMotionAxes(); }

int32_t CMachineTool::GetRotaryConfiguration() const { return model == nullptr ? 0 : model->GetRotaryConfiguration(); }

int32_t CMachineTool::GetTravelBox(BOX_t* box) const { return model == nullptr ? 0 : model->GetTravelBox(box); }

void CMachineTool::GetBounds(BOX_t* box) const {
  if (model != nullptr) model->GetBounds(box);
}

void CMachineTool::GetWorkpieceFrame(FRAME_t* frame) const {
  if (model != nullptr) model->GetWorkpieceFrame(frame);
}

void CMachineTool::GetWorkpieceToolAxis(POINT3_t* axis) const {
  if (model != nullptr) model->GetWorkpieceToolAxis(axis);
}

// Without a model the result is 0 and the output is not written; the other rotary queries below do
// the same.
int32_t CMachineTool::GetRotary1Direction(POINT3_t* direction) const {
  return model == nullptr ? 0 : model->GetRotary1Direction(direction);
}

int32_t CMachineTool::GetRotary1Centre(POINT3_t* centre) const {
  return model == nullptr ? 0 : model->GetRotary1Centre(centre);
}

int32_t CMachineTool::GetRotary1Range(double* min, double* max) const {
  return model == nullptr ? 0 : model->GetRotary1Range(min, max);
}

int32_t CMachineTool::GetRotary2Direction(POINT3_t* direction) const {
  return model == nullptr ? 0 : model->GetRotary2Direction(direction);
}

int32_t CMachineTool::GetRotary2Centre(POINT3_t* centre) const {
  return model == nullptr ? 0 : model->GetRotary2Centre(centre);
}

int32_t CMachineTool::GetRotary2Range(double* min, double* max) const {
  return model == nullptr ? 0 : model->GetRotary2Range(min, max);
}

// The matrix stays as the caller set it when there is no model, so start from a meaningful value
// such as the identity.
void CMachineTool::GetHolderTransform(MATRIX4_t* matrix) const {
  if (model != nullptr) model->GetHolderTransform(matrix);
}

void CMachineTool::GetWorkpieceTransform(MATRIX4_t* matrix) const {
  if (model != nullptr) model->GetWorkpieceTransform(matrix);
}

void CMachineTool::SetAxisTable(CMachineAxisTable* table) {
  // Passing the present table would otherwise delete it and then store the dangling pointer;
  // SetModel and SetReader guard against the same case.
  if (table == axisTable) return;
  delete axisTable;
  axisTable = table;
}

// Only the pointer changes hands. The new model's owner, the letter table's entries and the
// machine record are not updated here.
void CMachineTool::SetModel(CMachineModel* newModel) {
  if (newModel == model) return;
  delete model;
  model = newModel;
}

void CMachineTool::SetReader(CMachineToolFileReader* newReader) {
  if (newReader == reader) return;
  delete reader;
  reader = newReader;
}
