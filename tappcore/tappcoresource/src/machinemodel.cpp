/*
 * Keeps a machine tool as two chains of axis records plus housing components, and derives motion
 * matrices, rotary layout and travel limits from them. Records are created and filled with the
 * plain functions, then handed to AddAxis, AddHousingComponent or AddComponentToChain, which take
 * them over and hold them through shared pointers. The holdsTool and holdsWorkpiece marks tell
 * which chain carries what, and the rotary layout follows from where they stand. Searches visit
 * the second chain before the first. Geometry appears only with LoadMeshes, once folders and file
 * names are set, and Scale works on what is loaded by then.
 */
#include "machinemodel.h"

#include <cstring>
#include <new>
#include <string>

#include "error.h"
#include "geom.h"
#include "stlinterface.h"
#include "textconv.h"

using RoboticMath::CDHMatrix;
using RoboticMath::CDHVector;

namespace {

constexpr double kTravelDefault = 1000.0;
constexpr double kHousingAlphaMin = 1e-6;
constexpr double kHousingAlphaMax = 0.999999;

bool InUnitRange(double value) { return value >= 0.0 && value <= 1.0; }

void StoreIfUnit(double value, double* field) {
  if (InUnitRange(value)) *field = value;
}

// The deleter runs when the last list sharing the record lets go, and also if the shared pointer
// itself cannot be allocated. MachineAxisDelete then releases the link and lets go of the
// components.
MachineAxisPtr AdoptAxis(MACHINEAXIS_t* axis) {
  return MachineAxisPtr(axis, [](MACHINEAXIS_t* record) { MachineAxisDelete(&record); });
}

MachineComponentPtr AdoptComponent(MACHINECOMPONENT_t* component) {
  return MachineComponentPtr(component, [](MACHINECOMPONENT_t* record) { MachineComponentDelete(&record); });
}

// Appends a record the list takes over; on failure the record is released.
template <typename Record, typename Adopt>
int32_t AppendAdopted(std::vector<std::shared_ptr<Record>>* list, Record* record, Adopt adopt) {
  try {
    list->push_back(adopt(record));  // a failing adopt or push releases the record
  } catch (const std::bad_alloc&) {
    ERR_RETURN(ERR_OUT_OF_MEMORY);
  }
  return 0;
}

// A link of the same class and state, with a vector of its own.
std::unique_ptr<CDHMatrix> CopyLink(const CDHMatrix* link) {
  using namespace RoboticMath;
  if (link == nullptr) return nullptr;
  if (const auto* prismatic = dynamic_cast<const CPrismaticLink*>(link)) {
    auto copy = std::make_unique<CPrismaticLink>(*prismatic);
    if (prismatic->directionVector != nullptr) copy->SetDirectionVector(new CDHVector(*prismatic->directionVector));
    return copy;
  }
  // The specific rotary classes are tried before CRotaryLink, and plain CDHMatrix comes last: a
  // cast to a base class also succeeds for its derived classes, and the copy would then lose its
  // own class.
  if (const auto* x = dynamic_cast<const CXRotaryLink*>(link)) return std::make_unique<CXRotaryLink>(*x);
  if (const auto* y = dynamic_cast<const CYRotaryLink*>(link)) return std::make_unique<CYRotaryLink>(*y);
  if (const auto* z = dynamic_cast<const CZRotaryLink*>(link)) return std::make_unique<CZRotaryLink>(*z);
  if (const auto* rotary = dynamic_cast<const CRotaryLink*>(link)) return std::make_unique<CRotaryLink>(*rotary);
  return std::make_unique<CDHMatrix>(*link);
}

bool IsUnitAlong(int32_t along, int32_t other1, int32_t other2) {
  return (along == 1 || along == -1) && other1 == 0 && other2 == 0;
}

// Only a unit vector along one coordinate axis gets a specialised link, with either sign: (0, 0,
// -1) gives CZRotaryLink, while (1, 1, 0) and (0, 0, 2) give CRotaryLink.
std::unique_ptr<CDHMatrix> MakeRotaryLink(int32_t x, int32_t y, int32_t z) {
  using namespace RoboticMath;
  if (IsUnitAlong(x, y, z)) return std::make_unique<CXRotaryLink>();
  if (IsUnitAlong(y, x, z)) return std::make_unique<CYRotaryLink>();
  if (IsUnitAlong(z, x, y)) return std::make_unique<CZRotaryLink>();
  return std::make_unique<CRotaryLink>();
}

// Both chains in the order they are searched: second, then first.
template <typename Visit>
void ForEachAxis(const CMachineModel& model, Visit visit) {
  for (const MachineAxisPtr& axis : model.secondChain) visit(axis.get());
  for (const MachineAxisPtr& axis : model.firstChain) visit(axis.get());
}

// One marked axis anywhere in a chain is enough. When both chains carry the mark the second wins,
// because it is searched first.
const MachineAxisList* FindMarkedChain(const CMachineModel& model, bool MACHINEAXIS_t::*mark) {
  for (const MachineAxisList* chain : {&model.secondChain, &model.firstChain}) {
    for (const MachineAxisPtr& axis : *chain) {
      if ((*axis).*mark) return chain;
    }
  }
  return nullptr;
}

MACHINEAXIS_t* FirstOfType(const MachineAxisList* chain, int32_t type) {
  if (chain == nullptr) return nullptr;
  for (const MachineAxisPtr& axis : *chain) {
    if (axis->type == type) return axis.get();
  }
  return nullptr;
}

// Where the rotary axes sit, from the marks met along the chains: head-head
// and table-table when two rotation axes come before one mark; otherwise
// the counts of rotation axes on the head side and on the table side.
struct RotaryWalk {
  bool headHead = false;
  bool tableTable = false;
  int32_t head = 0;
  int32_t table = 0;

  bool Mixed() const { return !headHead && !tableTable && head == 1 && table == 1; }
};

// Counts rotation axes up to the axis that carries a mark. Example: the second chain is a rotation
// axis and then a workpiece mark, so table becomes 1; the first chain is two translations, a
// rotation axis and a tool mark, so head becomes 1, and Mixed() is true. Rotation axes on a chain
// without a mark are counted nowhere.
RotaryWalk WalkRotaries(const CMachineModel& model) {
  RotaryWalk walk;
  int32_t count = 0;
  for (const MachineAxisPtr& axis : model.secondChain) {
    // Counted before the marks are looked at, so a rotation axis that carries the mark itself is
    // included.
    if (axis->type == MACHINEAXIS_ROTATION) ++count;
    if (axis->holdsTool) {
      if (count == 2)
        walk.headHead = true;
      else
        walk.head = count;
      break;
    }
    if (axis->holdsWorkpiece) {
      if (count == 2)
        walk.tableTable = true;
      else
        walk.table = count;
      break;
    }
  }
  // The chains are counted apart: one rotation axis on each must not pass for two before one mark.
  count = 0;
  for (const MachineAxisPtr& axis : model.firstChain) {
    if (axis->type == MACHINEAXIS_ROTATION) ++count;
    if (axis->holdsTool) {
      if (count == 2)
        walk.headHead = true;
      else
        walk.head += count;
    } else if (axis->holdsWorkpiece) {
      if (count == 2)
        walk.tableTable = true;
      else
        walk.table += count;
    }
  }
  return walk;
}

void SetPoint(POINT3_t* point, double x, double y, double z) { *point = POINT3_t{x, y, z}; }

}  // namespace

void MachineTextCopy(char* field, const char* text) {
  if (text == nullptr) text = "";
  size_t length = std::strlen(text);
  const size_t limit = MACHINE_TEXT_LENGTH - 1;
  if (length > limit) {
    // text[length] is the first byte dropped. If a two-byte character starts at limit - 1, its
    // second byte stands at limit and has the form 10xxxxxx, so length steps back by one and the
    // whole character goes.
    length = limit;
    // Back off to the start of a UTF-8 sequence the cut would split.
    while (length > 0 && (static_cast<unsigned char>(text[length]) & 0xC0) == 0x80) --length;
  }
  std::memcpy(field, text, length);
  field[length] = '\0';
}

// Axis records.

int32_t MachineAxisCreate(MACHINEAXIS_t** out) {
  if (out == nullptr) ERR_RETURN(ERR_BAD_ARGUMENT);
  *out = new (std::nothrow) MACHINEAXIS_t;
  if (*out == nullptr) ERR_RETURN(ERR_OUT_OF_MEMORY);
  MachineAxisInit(*out);
  return 0;
}

void MachineAxisDelete(MACHINEAXIS_t** axis) {
  if (axis == nullptr || *axis == nullptr) return;
  MachineAxisFree(*axis);
  delete *axis;
  *axis = nullptr;
}

void MachineAxisInit(MACHINEAXIS_t* axis) {
  axis->letter = '0';
  axis->directionX = axis->directionY = axis->directionZ = 0;
  axis->centreX = axis->centreY = axis->centreZ = 0.0;
  axis->red = axis->green = axis->blue = 0.5;
  axis->alpha = 1.0;
  axis->type = MACHINEAXIS_UNSET;
  axis->shown = true;
  axis->highlighted = false;
  axis->maxValue = axis->minValue = axis->currentValue = axis->zeroOffset = 0.0;
  axis->holdsTool = axis->holdsWorkpiece = false;
  axis->folder[0] = '\0';
  axis->components.clear();
  axis->link.reset();
  Mat4Identity(&axis->transform);
}

// Afterwards both axes share the same component records, so a colour or scale applied to the
// components through one shows in the other. The link is duplicated instead, which lets each axis
// hold its own joint value.
void MachineAxisCopy(const MACHINEAXIS_t* source, MACHINEAXIS_t* target) {
  if (source == target) return;
  target->letter = source->letter;
  target->directionX = source->directionX;
  target->directionY = source->directionY;
  target->directionZ = source->directionZ;
  target->centreX = source->centreX;
  target->centreY = source->centreY;
  target->centreZ = source->centreZ;
  target->type = source->type;
  target->shown = source->shown;
  target->red = source->red;
  target->green = source->green;
  target->blue = source->blue;
  target->alpha = source->alpha;
  target->maxValue = source->maxValue;
  target->minValue = source->minValue;
  target->zeroOffset = source->zeroOffset;
  target->currentValue = source->currentValue;
  target->holdsTool = source->holdsTool;
  target->holdsWorkpiece = source->holdsWorkpiece;
  target->transform = source->transform;
  target->components = source->components;
  target->link = CopyLink(source->link.get());
}

void MachineAxisFree(MACHINEAXIS_t* axis) {
  if (axis == nullptr) return;
  MachineComponentList().swap(axis->components);
  axis->link.reset();
}

// Takes over the component whatever happens: on a null axis or a failed append it is deleted, so
// the caller must not use the pointer after an error.
int32_t MachineAxisAddComponent(MACHINEAXIS_t* axis, MACHINECOMPONENT_t* component) {
  if (axis == nullptr || component == nullptr) {
    MachineComponentDelete(&component);
    ERR_RETURN(ERR_BAD_ARGUMENT);
  }
  ERR_PASS(AppendAdopted(&axis->components, component, AdoptComponent));
  return 0;
}

const MachineComponentList& MachineAxisGetComponents(const MACHINEAXIS_t* axis) { return axis->components; }

// Gives the axis's motion as one matrix. For a type outside the three cases nothing is written and
// the matrix stays as passed in, which is why callers start from the identity.
void MachineAxisGetMatrix(const MACHINEAXIS_t* axis, MATRIX4_t* matrix) {
  switch (axis->type) {
    case MACHINEAXIS_TRANSLATION: {
      POINT3_t direction{static_cast<double>(axis->directionX), static_cast<double>(axis->directionY),
                         static_cast<double>(axis->directionZ)};
      (void)MathNormalize(&direction);  // a zero direction stays zero: no move
      // Example: direction (0, 0, 2) has become (0, 0, 1), and with currentValue 150 and
      // zeroOffset 50 the axis moves by (0, 0, 100). Without the normalising it would move by 200.
      const POINT3_t move = MathScale(direction, axis->currentValue - axis->zeroOffset);
      Mat4Translation(move.x, move.y, move.z, matrix);
      return;
    }
    case MACHINEAXIS_ROTATION: {
      // Turns about a line through the centre: points are shifted so that the centre lies at the
      // origin, turned, and shifted back. The factors are multiplied left to right, so the last
      // one acts on a point first, and the centre itself stays where it is.
      MATRIX4_t turn, back;
      Mat4Translation(axis->centreX, axis->centreY, axis->centreZ, matrix);
      Mat4Rotation(axis->directionX, axis->directionY, axis->directionZ, axis->currentValue, &turn);
      Mat4Multiply(matrix, &turn, matrix);
      Mat4Translation(-axis->centreX, -axis->centreY, -axis->centreZ, &back);
      Mat4Multiply(matrix, &back, matrix);
      return;
    }
    case MACHINEAXIS_TRANSFORM:
      // The workpiece sits where the chain puts it: its own mark moves nothing.
      if (axis->holdsWorkpiece) {
        Mat4Identity(matrix);
      } else {
        *matrix = axis->transform;
      }
      return;
    default: return;
  }
}

// Multiplying on the right lets the axes already in the matrix carry this one, so a chain must be
// composed from its first axis to its last.
void MachineAxisCompose(const MACHINEAXIS_t* axis, MATRIX4_t* matrix) {
  MATRIX4_t own;
  Mat4Identity(&own);
  MachineAxisGetMatrix(axis, &own);
  Mat4Multiply(matrix, &own, matrix);
}

// Sets the motion type and the matching link together. Any type other than translation or rotation
// stores the direction only and leaves the earlier type and link in place.
void MachineAxisSetDirection(MACHINEAXIS_t* axis, int32_t x, int32_t y, int32_t z, int32_t type) {
  axis->directionX = x;
  axis->directionY = y;
  axis->directionZ = z;
  if (type == MACHINEAXIS_TRANSLATION) {
    axis->type = type;
    axis->link = std::make_unique<RoboticMath::CPrismaticLink>(new CDHVector(x, y, z));
  } else if (type == MACHINEAXIS_ROTATION) {
    axis->type = type;
    axis->link = MakeRotaryLink(x, y, z);
  }
}

void MachineAxisSetTransform(MACHINEAXIS_t* axis, const MATRIX4_t* matrix) {
  axis->transform = *matrix;
  axis->type = MACHINEAXIS_TRANSFORM;
}

int32_t MachineAxisHasIdentityTransform(const MACHINEAXIS_t* axis) { return Mat4IsIdentity(&axis->transform); }

void MachineAxisSetColor(MACHINEAXIS_t* axis, double red, double green, double blue, double alpha) {
  StoreIfUnit(red, &axis->red);
  StoreIfUnit(green, &axis->green);
  StoreIfUnit(blue, &axis->blue);
  // An alpha outside 0 to 1 ends the call here, after the valid colour parts have been stored. A
  // good one also goes to the components attached so far.
  if (!InUnitRange(alpha)) return;
  axis->alpha = alpha;
  for (const MachineComponentPtr& component : axis->components) MachineComponentSetAlpha(component.get(), alpha);
}

void MachineAxisGetColor(const MACHINEAXIS_t* axis, double* red, double* green, double* blue, double* alpha) {
  *red = axis->red;
  *green = axis->green;
  *blue = axis->blue;
  *alpha = axis->alpha;
}

// The axis colour shows only if the components stop setting their own, so the flag goes to them as
// well. A component attached later keeps its own flag.
void MachineAxisSetHighlight(MACHINEAXIS_t* axis, bool on) {
  axis->highlighted = on;
  for (const MachineComponentPtr& component : axis->components) MachineComponentSetUseAxisColour(component.get(), on);
}

void MachineAxisSetFolder(MACHINEAXIS_t* axis, const char* folder) {
  MachineTextCopy(axis->folder, folder);
  for (const MachineComponentPtr& component : axis->components) MachineComponentSetFolder(component.get(), folder);
}

void MachineAxisLoadMeshes(MACHINEAXIS_t* axis) {
  for (const MachineComponentPtr& component : axis->components) MachineComponentLoadMesh(component.get());
}

void MachineAxisScale(MACHINEAXIS_t* axis, double factor) {
  for (const MachineComponentPtr& component : axis->components) MachineComponentScale(component.get(), factor);
  // For a translation axis the values are lengths and scale. For a rotation axis they are angles
  // and must not, but its centre is a position. Factor 2 turns a travel limit of 500 into 1000 and
  // leaves a turn of 90 as it is.
  if (axis->type == MACHINEAXIS_TRANSLATION) {
    axis->maxValue *= factor;
    axis->minValue *= factor;
    axis->currentValue *= factor;
    axis->zeroOffset *= factor;
  } else {
    axis->centreX *= factor;
    axis->centreY *= factor;
    axis->centreZ *= factor;
  }
  // Elements 12 to 14 hold the translation; the others turn directions and carry no length.
  for (int32_t i = 12; i <= 14; ++i) axis->transform.m[i] *= factor;
}

void MachineAxisGrowBox(const MACHINEAXIS_t* axis, BOX_t* box) {
  for (const MachineComponentPtr& component : axis->components) {
    (void)MachineComponentGrowBox(component.get(), box);  // a component without geometry adds nothing
  }
}

void MachineAxisSetLinkValue(MACHINEAXIS_t* axis, double value) {
  if (axis->link != nullptr) axis->link->SetJointValue(value);
}

void MachineAxisSetLetter(MACHINEAXIS_t* axis, char letter) { axis->letter = letter; }
// Changes what MachineAxisGetMatrix returns but not the link, whose joint value is set separately
// with MachineAxisSetLinkValue. The value is not held to minValue and maxValue.
void MachineAxisSetValue(MACHINEAXIS_t* axis, double value) { axis->currentValue = value; }
void MachineAxisSetMax(MACHINEAXIS_t* axis, double value) { axis->maxValue = value; }
void MachineAxisSetMin(MACHINEAXIS_t* axis, double value) { axis->minValue = value; }
void MachineAxisSetZeroOffset(MACHINEAXIS_t* axis, double value) { axis->zeroOffset = value; }
void MachineAxisSetCentreX(MACHINEAXIS_t* axis, double value) { axis->centreX = value; }
void MachineAxisSetCentreY(MACHINEAXIS_t* axis, double value) { axis->centreY = value; }
void MachineAxisSetCentreZ(MACHINEAXIS_t* axis, double value) { axis->centreZ = value; }
void MachineAxisSetShown(MACHINEAXIS_t* axis, bool shown) { axis->shown = shown; }
void MachineAxisSetType(MACHINEAXIS_t* axis, int32_t type) { axis->type = type; }
void MachineAxisSetDirectionX(MACHINEAXIS_t* axis, int32_t value) { axis->directionX = value; }
void MachineAxisSetDirectionY(MACHINEAXIS_t* axis, int32_t value) { axis->directionY = value; }
void MachineAxisSetDirectionZ(MACHINEAXIS_t* axis, int32_t value) { axis->directionZ = value; }

// Takes ownership of the link and releases the former one. Resetting to the pointer already held
// would delete the object and keep its address, so that case is passed over.
void MachineAxisSetLink(MACHINEAXIS_t* axis, CDHMatrix* link) {
  if (axis->link.get() != link) axis->link.reset(link);
}

// Component records.

int32_t MachineComponentCreate(MACHINECOMPONENT_t** out) {
  if (out == nullptr) ERR_RETURN(ERR_BAD_ARGUMENT);
  *out = new (std::nothrow) MACHINECOMPONENT_t;
  if (*out == nullptr) ERR_RETURN(ERR_OUT_OF_MEMORY);
  MachineComponentInit(*out);
  return 0;
}

void MachineComponentDelete(MACHINECOMPONENT_t** component) {
  if (component == nullptr || *component == nullptr) return;
  MachineComponentFree(*component);
  delete *component;
  *component = nullptr;
}

void MachineComponentInit(MACHINECOMPONENT_t* component) {
  component->name[0] = component->fileName[0] = component->folder[0] = '\0';
  // -1 lies outside the range the colour setters accept, so it can only mean a colour none of them
  // has set yet.
  component->red = component->green = component->blue = -1.0;
  component->holderRed = component->holderGreen = component->holderBlue = -1.0;
  component->alpha = 1.0;
  component->useAxisColour = false;
  // Overwrites the pointer without freeing it, so a record that already has geometry must go
  // through MachineComponentFree first.
  component->geometry = nullptr;
}

void MachineComponentCopy(const MACHINECOMPONENT_t* source, MACHINECOMPONENT_t* target) {
  if (source == target) return;
  // The byte copy alone would leave two records owning one geometry, which would be freed twice.
  // The target keeps its own, so its mesh matches the copied file name only after the next load.
  GEOM_t* ownGeometry = target->geometry;
  std::memcpy(target, source, sizeof *target);
  target->geometry = ownGeometry;
}

void MachineComponentFree(MACHINECOMPONENT_t* component) {
  if (component != nullptr) GeomFree(&component->geometry);
}

// Returns 1 only when a mesh was read. Folder and file name are joined as they stand, so the
// folder must end with its separator. An empty path keeps the present geometry; any other path
// frees it before the file is tried, so a failed load leaves none.
int32_t MachineComponentLoadMesh(MACHINECOMPONENT_t* component) {
  const std::string path = std::string(component->folder) + component->fileName;
  if (path.empty()) return 0;
  GeomFree(&component->geometry);
  if (path.size() > static_cast<size_t>(MACHINE_PATH_MAX)) return 0;
  const std::u16string widePath = TextConvUtf8ToWide(path);
  // A missing or damaged file leaves the component without geometry.
  return StlReadBinaryFile(widePath.c_str(), &component->geometry) == 0 ? 1 : 0;
}

void MachineComponentScale(MACHINECOMPONENT_t* component, double factor) {
  if (component->geometry != nullptr) GeomScale(component->geometry, factor);
}

int32_t MachineComponentGrowBox(const MACHINECOMPONENT_t* component, BOX_t* box) {
  BOX_t own;
  const int32_t status = GeomGetBox(component->geometry, &own);
  if (status == 0) BoxUnion(box, &own, box);
  return status;
}

void MachineComponentGetColor(const MACHINECOMPONENT_t* component, double* red, double* green, double* blue) {
  *red = component->red;
  *green = component->green;
  *blue = component->blue;
}

void MachineComponentSetColor(MACHINECOMPONENT_t* component, double red, double green, double blue) {
  StoreIfUnit(red, &component->red);
  StoreIfUnit(green, &component->green);
  StoreIfUnit(blue, &component->blue);
}

void MachineComponentSetHolderColor(MACHINECOMPONENT_t* component, double red, double green, double blue) {
  StoreIfUnit(red, &component->holderRed);
  StoreIfUnit(green, &component->holderGreen);
  StoreIfUnit(blue, &component->holderBlue);
}

void MachineComponentSetAlpha(MACHINECOMPONENT_t* component, double alpha) { StoreIfUnit(alpha, &component->alpha); }
void MachineComponentSetName(MACHINECOMPONENT_t* component, const char* name) {
  MachineTextCopy(component->name, name);
}
void MachineComponentSetFile(MACHINECOMPONENT_t* component, const char* fileName) {
  MachineTextCopy(component->fileName, fileName);
}
void MachineComponentSetFolder(MACHINECOMPONENT_t* component, const char* folder) {
  MachineTextCopy(component->folder, folder);
}
void MachineComponentSetUseAxisColour(MACHINECOMPONENT_t* component, bool on) { component->useAxisColour = on; }

// The model.

CMachineModel::CMachineModel() { Mat4Identity(&machineTransform); }

// The copy shares the axis and housing records with the original, so moving an axis in one moves
// it in the other; only the lists themselves are separate. view and owner are not taken over, and
// assignment treats them the same way.
CMachineModel::CMachineModel(const CMachineModel& other)
    : firstChain(other.firstChain),
      secondChain(other.secondChain),
      housing(other.housing),
      housingShown(other.housingShown),
      machineTransform(other.machineTransform) {
  std::memcpy(folder, other.folder, sizeof folder);
}

CMachineModel& CMachineModel::operator=(const CMachineModel& other) {
  if (this == &other) return *this;
  firstChain = other.firstChain;
  secondChain = other.secondChain;
  housing = other.housing;
  housingShown = other.housingShown;
  machineTransform = other.machineTransform;
  std::memcpy(folder, other.folder, sizeof folder);
  return *this;
}

// The model owns the axis from here on, and it is deleted if the chain number is unknown. The
// order of calls matters: an axis added later is carried by those before it in its chain.
int32_t CMachineModel::AddAxis(MACHINEAXIS_t* axis, int32_t chain) {
  if (axis == nullptr || (chain != MACHINECHAIN_FIRST && chain != MACHINECHAIN_SECOND)) {
    MachineAxisDelete(&axis);
    ERR_RETURN(ERR_BAD_ARGUMENT);
  }
  ERR_PASS(AppendAdopted(chain == MACHINECHAIN_FIRST ? &firstChain : &secondChain, axis, AdoptAxis));
  return 0;
}

int32_t CMachineModel::AddHousingComponent(MACHINECOMPONENT_t* component) {
  if (component == nullptr) ERR_RETURN(ERR_BAD_ARGUMENT);
  ERR_PASS(AppendAdopted(&housing, component, AdoptComponent));
  return 0;
}

// The component goes to the last axis of the chain, so that axis must be added before its
// components. known is tested before Chain(chain), which is then reached with the two valid
// numbers only.
int32_t CMachineModel::AddComponentToChain(MACHINECOMPONENT_t* component, int32_t chain) {
  const bool known = chain == MACHINECHAIN_FIRST || chain == MACHINECHAIN_SECOND;
  if (component == nullptr || !known || Chain(chain).empty()) {
    MachineComponentDelete(&component);
    ERR_RETURN(ERR_BAD_ARGUMENT);
  }
  ERR_PASS(MachineAxisAddComponent(Chain(chain).back().get(), component));
  return 0;
}

void CMachineModel::SetFolder(const char* text) {
  MachineTextCopy(folder, text);
  for (const MachineComponentPtr& component : housing) MachineComponentSetFolder(component.get(), text);
  ForEachAxis(*this, [text](MACHINEAXIS_t* axis) { MachineAxisSetFolder(axis, text); });
}

void CMachineModel::SetHousingColor(double red, double green, double blue, double alpha) {
  // Values from 0.999999 up, like those below 1e-6, leave each component's alpha alone while the
  // colour is still applied.
  const bool takesAlpha = alpha >= kHousingAlphaMin && alpha < kHousingAlphaMax;
  for (const MachineComponentPtr& component : housing) {
    MachineComponentSetColor(component.get(), red, green, blue);
    if (takesAlpha) MachineComponentSetAlpha(component.get(), alpha);
  }
}

void CMachineModel::LoadMeshes() {
  for (const MachineComponentPtr& component : housing) MachineComponentLoadMesh(component.get());
  ForEachAxis(*this, MachineAxisLoadMeshes);
}

// Call it after LoadMeshes: components without geometry are passed over, and a mesh loaded later
// comes in at its file's size although the axis values are already scaled. Factors add up by
// multiplication, so two calls with 2 scale by 4.
void CMachineModel::Scale(double factor) {
  for (const MachineComponentPtr& component : housing) MachineComponentScale(component.get(), factor);
  ForEachAxis(*this, [factor](MACHINEAXIS_t* axis) { MachineAxisScale(axis, factor); });
}

// The box is only widened and never reset, so the caller must hand in a valid starting box.
void CMachineModel::GetBounds(BOX_t* box) const {
  for (const MachineComponentPtr& component : housing) {
    (void)MachineComponentGrowBox(component.get(), box);  // a component without geometry adds nothing
  }
  ForEachAxis(*this, [box](MACHINEAXIS_t* axis) { MachineAxisGrowBox(axis, box); });
}

int32_t CMachineModel::CountMotionAxes() const {
  int32_t count = 0;
  ForEachAxis(*this, [&count](MACHINEAXIS_t* axis) {
    if (axis->type == MACHINEAXIS_TRANSLATION || axis->type == MACHINEAXIS_ROTATION) ++count;
  });
  return count;
}

// n counts from 1. In the mixed layout rotary 1 is the table's axis and rotary 2 the head's,
// whichever chain each sits on. Otherwise the rotation axes are numbered through the second chain
// and then the first.
MACHINEAXIS_t* CMachineModel::GetRotaryAxis(int32_t n) const {
  if (n != 1 && n != 2) return nullptr;
  if (WalkRotaries(*this).Mixed()) {
    return FirstOfType(n == 1 ? FindWorkpieceChain() : FindHolderChain(), MACHINEAXIS_ROTATION);
  }
  int32_t seen = 0;
  MACHINEAXIS_t* found = nullptr;
  ForEachAxis(*this, [&](MACHINEAXIS_t* axis) {
    if (found == nullptr && axis->type == MACHINEAXIS_ROTATION && ++seen == n) found = axis;
  });
  return found;
}

namespace {

int32_t RotaryDirection(const MACHINEAXIS_t* axis, POINT3_t* direction) {
  // Without an axis the output is left untouched, whereas RotaryCentre sets its point to zero
  // first. The return value tells the cases apart.
  if (axis == nullptr) return 0;
  SetPoint(direction, axis->directionX, axis->directionY, axis->directionZ);
  return 1;
}

int32_t RotaryCentre(const MACHINEAXIS_t* axis, POINT3_t* centre) {
  SetPoint(centre, 0, 0, 0);
  if (axis == nullptr) return 0;
  SetPoint(centre, axis->centreX, axis->centreY, axis->centreZ);
  return 1;
}

int32_t RotaryRange(const MACHINEAXIS_t* axis, double* min, double* max) {
  if (axis == nullptr) return 0;
  *min = axis->minValue;
  *max = axis->maxValue;
  return 1;
}

}  // namespace

int32_t CMachineModel::GetRotary1Direction(POINT3_t* direction) const {
  return RotaryDirection(GetRotaryAxis(1), direction);
}
int32_t CMachineModel::GetRotary2Direction(POINT3_t* direction) const {
  return RotaryDirection(GetRotaryAxis(2), direction);
}
int32_t CMachineModel::GetRotary1Centre(POINT3_t* centre) const { return RotaryCentre(GetRotaryAxis(1), centre); }
int32_t CMachineModel::GetRotary2Centre(POINT3_t* centre) const { return RotaryCentre(GetRotaryAxis(2), centre); }
int32_t CMachineModel::GetRotary1Range(double* min, double* max) const {
  return RotaryRange(GetRotaryAxis(1), min, max);
}
int32_t CMachineModel::GetRotary2Range(double* min, double* max) const {
  return RotaryRange(GetRotaryAxis(2), min, max);
}

// The value has to be read together with the number of rotary axes. With two, 0 is head-head, 1
// table-table and 2 mixed. With one, 0 is the table and 1 the head, as the one-axis functions in
// machinecorrect.h expect. Without any rotary axis it is 0 as well.
int32_t CMachineModel::GetRotaryConfiguration() const {
  const RotaryWalk walk = WalkRotaries(*this);
  if (walk.headHead) return 0;
  if (walk.tableTable) return 1;
  if (walk.head == 1 && walk.table == 1) return 2;
  if (walk.head == 1 && walk.table == 0) return 1;
  return 0;
}

MACHINEAXIS_t* CMachineModel::GetHeadRotary() const {
  const MachineAxisList* chain = FindHolderChain();
  if (chain == nullptr) return nullptr;
  MACHINEAXIS_t* last = nullptr;
  // There is no break because the last rotation axis is wanted, the one carried by the other
  // rotations of the chain.
  for (const MachineAxisPtr& axis : *chain) {
    if (axis->type == MACHINEAXIS_ROTATION) last = axis.get();
  }
  return last;
}

// Limits come from the axes lettered X, Y and Z, with 1000 either way for a letter that no axis
// has. With X running from 0 to 600 and no Y axis, the box spans 0 to 600 in x and -1000 to 1000
// in y.
int32_t CMachineModel::GetTravelBox(BOX_t* box) const {
  double* mins[3] = {&box->minX, &box->minY, &box->minZ};
  double* maxs[3] = {&box->maxX, &box->maxY, &box->maxZ};
  const char letters[3] = {'X', 'Y', 'Z'};
  for (int32_t i = 0; i < 3; ++i) {
    *mins[i] = -kTravelDefault;
    *maxs[i] = kTravelDefault;
    if (const MACHINEAXIS_t* axis = FindAxis(letters[i])) {
      *mins[i] = axis->minValue;
      *maxs[i] = axis->maxValue;
    }
  }
  return 1;
}

// n counts from 1 through the second chain and on into the first. With two axes on the second
// chain, n = 2 gives its last axis and n = 3 gives firstChain[0].
MACHINEAXIS_t* CMachineModel::GetAxisByIndex(int32_t n) const {
  const size_t second = secondChain.size();
  if (n < 1 || static_cast<size_t>(n) > second + firstChain.size()) return nullptr;
  const size_t index = static_cast<size_t>(n - 1);
  return index < second ? secondChain[index].get() : firstChain[index - second].get();
}

// The search does not end at a hit, so for a letter used twice the last match wins, and an axis on
// the first chain takes precedence over one on the second.
MACHINEAXIS_t* CMachineModel::FindAxis(char letter) const {
  MACHINEAXIS_t* found = nullptr;
  ForEachAxis(*this, [&](MACHINEAXIS_t* axis) {
    if (axis->letter == letter) found = axis;
  });
  return found;
}

const MachineAxisList* CMachineModel::FindHolderChain() const {
  return FindMarkedChain(*this, &MACHINEAXIS_t::holdsTool);
}

const MachineAxisList* CMachineModel::FindWorkpieceChain() const {
  return FindMarkedChain(*this, &MACHINEAXIS_t::holdsWorkpiece);
}

// When the holder chain has no transform axis the matrix keeps its contents, so the caller must
// fill it beforehand.
void CMachineModel::GetHolderTransform(MATRIX4_t* matrix) const {
  if (const MACHINEAXIS_t* axis = FirstOfType(FindHolderChain(), MACHINEAXIS_TRANSFORM)) *matrix = axis->transform;
}

// Reads the stored transform directly, since MachineAxisGetMatrix gives the identity for a
// transform axis that holds the workpiece.
void CMachineModel::GetWorkpieceTransform(MATRIX4_t* matrix) const {
  if (const MACHINEAXIS_t* axis = FirstOfType(FindWorkpieceChain(), MACHINEAXIS_TRANSFORM)) *matrix = axis->transform;
}

int32_t CMachineModel::IsWorkpieceAxis(char letter) const {
  const MachineAxisList* chain = FindWorkpieceChain();
  if (chain == nullptr) return 0;
  for (const MachineAxisPtr& axis : *chain) {
    if (axis->letter == letter) return 1;
  }
  return 0;
}

// Follows the chain at its current axis values. A transform axis marked as holding the workpiece
// adds nothing, so its stored transform does not show in the frame. Without a workpiece chain the
// result is the identity frame at the origin.
void CMachineModel::GetWorkpieceFrame(FRAME_t* frame) const {
  MATRIX4_t composed;
  Mat4Identity(&composed);
  if (const MachineAxisList* chain = FindWorkpieceChain()) {
    for (const MachineAxisPtr& axis : *chain) MachineAxisCompose(axis.get(), &composed);
  }
  MATRIX3_t axes;
  Mat4ToMat3AndOffset(&composed, &axes, &frame->origin);
  Mat3GetRows(&axes, &frame->xAxis, &frame->yAxis, &frame->zAxis);
}

void CMachineModel::GetWorkpieceToolAxis(POINT3_t* axis) const {
  SetPoint(axis, 0, 0, 1);
  const MachineAxisList* chain = FindWorkpieceChain();
  // Only the last axis of the chain is considered, and only as a transform; in the other cases the
  // z direction set above stands.
  if (chain == nullptr || chain->empty() || chain->back()->type != MACHINEAXIS_TRANSFORM) return;
  const MATRIX4_t& transform = chain->back()->transform;
  // Elements 8 to 10 are where the transform takes the z direction, so an identity transform gives
  // (0, 0, 1) again. The vector is not normalised here.
  SetPoint(axis, transform.m[8], transform.m[9], transform.m[10]);
}
