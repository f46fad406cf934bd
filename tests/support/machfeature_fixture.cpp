/*
 * Provides the test feature class, the guard that registers it with the feature factory, and the
 * fixed ids, placements, tree and hole that tests compare with stored records. While a guard
 * lives, the factory makes its objects through a callback that reads the type code from a
 * file-level variable set by the guard. The feature's Write and Read mirror each other field by
 * field. The golden builders use constants only, so each call gives the same content, and a
 * changed value no longer matches the golden files.
 */
#include "machfeature_fixture.h"

#include <cstring>

#include "alloc.h"
#include "archive.h"
#include "error.h"

namespace {

// CTestMachFeature is made by the factory under whatever code a guard chose.
int32_t g_testType = MACHFEAT_BOSS;
// The factory callback takes no arguments, so the type code has to reach it through g_testType.
CMachFeature* MakeTestFeature() {
  auto* feature = new CTestMachFeature();
  feature->type = g_testType;
  return feature;
}

// Clearing the whole array first leaves zeros behind a short name, so no old characters remain
// after it. The copy length comes from text alone, so text must be shorter than the array.
void SetName(CMachFeature* feature, const std::u16string& text) {
  std::memset(feature->name, 0, sizeof(feature->name));
  std::memcpy(feature->name, text.data(), text.size() * sizeof(char16_t));
}

void SetPlain(CMachFeature* feature, const std::u16string& text, int32_t attribute, int32_t stamp, const GUID& id) {
  SetName(feature, text);
  feature->attribute = attribute;
  feature->stamp = stamp;
  feature->id = id;
}

}  // namespace

// The bytes count from 1 to 16 in reading order, so a field stored in the wrong byte order shows
// at once.
const GUID kFeatureGuidA{0x01020304u, 0x0506, 0x0708, {9, 10, 11, 12, 13, 14, 15, 16}};
const GUID kFeatureGuidB{0xA1B2C3D4u, 0xE5F6, 0x4718, {0x89, 0x9A, 0xAB, 0xBC, 0xCD, 0xDE, 0xEF, 0xF0}};
const GUID kFeatureGuidC{0xFFFFFFFFu, 0x0000, 0x4FFF, {0x80, 0, 0, 0, 0, 0, 0, 1}};
const FRAME_t kFeaturePlacement1{{1.5, -2.0, 3.25}, {1, 0, 0}, {0, 1, 0}, {0, 0, 1}};
// A quarter turn about Z: the frame's X axis points along the world's Y, and its Y axis along the
// world's minus X.
const FRAME_t kFeaturePlacement2{{10.0, 20.0, -5.0}, {0, 1, 0}, {-1, 0, 0}, {0, 0, 1}};

CTestMachFeature::~CTestMachFeature() { (void)TraceListFree(&outline); }

// The class version precedes the base record and depth follows it. Read depends on exactly this
// order.
int32_t CTestMachFeature::Write(FILE* archive) {
  ERR_PASS(ArchiveWriteInt32(recordVersion, archive));
  ERR_PASS(CMachFeature::Write(archive));
  ERR_PASS(ArchiveWriteDouble(depth, archive));
  return 0;
}

// The version found in the archive replaces the one set by the constructor and is not compared
// with kVersion here.
int32_t CTestMachFeature::Read(FILE* archive) {
  ERR_PASS(ArchiveReadInt32(&recordVersion, archive));
  ERR_PASS(CMachFeature::Read(archive));
  ERR_PASS(ArchiveReadDouble(&depth, archive));
  return 0;
}

int32_t CTestMachFeature::BuildOutline(double tol) {
  // Counted before the null test, so a call that has no outline to give counts as well.
  ++outlineBuilds;
  if (outline == nullptr) return MACHFEAT_NOT_PROVIDED;
  TRACELISTNODE_t* copy = nullptr;
  // The cache gets traces of its own, because the destructor frees outline itself.
  ERR_PASS(TraceListCopy(outline, &copy));
  outlineCache = copy;
  return 0;
}

// The stored range is returned as it is, whatever the frame. Without a range, both outputs keep
// their former values.
int32_t CTestMachFeature::GetZRange(const FRAME_t* frame, double* bottom, double* top) {
  if (!hasZRange) return MACHFEAT_NOT_PROVIDED;
  *bottom = zBottom;
  *top = zTop;
  return 0;
}

ScopedTestFeatureType::ScopedTestFeatureType(int32_t type)
    : type_(type), previous_(MachFeatureSetConstructor(type, MakeTestFeature)) {
  g_testType = type;
}

ScopedTestFeatureType::~ScopedTestFeatureType() {
  (void)MachFeatureSetConstructor(type_, previous_);
  g_testType = MACHFEAT_BOSS;
}

PersistentIdPtr GoldenPersistentId(int32_t kind) {
  // Only the fields that the kind uses are filled below. A kind that cannot be created gives an
  // empty holder.
  PERSISTENTID_t* id = nullptr;
  if (PersistentIdCreate(kind, &id) < 0) return nullptr;
  PersistentIdPtr held(id);
  std::string bytes;
  switch (kind) {
    case PID_GUID: id->guid = kFeatureGuidA; break;
    case PID_BYTES: bytes = std::string("\x01\x02\x03\xff", 4); break;
    case PID_GUID_INDEX:
      id->guid = kFeatureGuidB;
      id->index = -7;
      break;
    case PID_GUID_PATH:
      id->guid = kFeatureGuidC;
      // The path starts at -4 and climbs by one, so both the sign and the order of its entries are
      // exercised.
      for (int32_t i = 0; i < PERSISTENTID_PATH_LENGTH; ++i) id->path[i] = i - 4;
      break;
    case PID_GUID_BYTES:
      id->guid = kFeatureGuidB;
      bytes = "face-17";
      break;
    case PID_SPLIT_BYTES:
      id->index = 3;
      bytes = "abcde";
      break;
    default: break;
  }
  if (PersistentIdKindHasBytes(kind)) {
    // The size leaves out the terminating zero: "face-17" gives 7.
    id->size = static_cast<int32_t>(bytes.size());
    id->bytes = static_cast<uint8_t*>(AllocBytes(bytes.size()));
    std::memcpy(id->bytes, bytes.data(), bytes.size());
  }
  return held;
}

// Builds from the leaves up: the grandchild goes under childA, then childA and childB go under the
// root in that order.
CTestMachFeature* GoldenFeatureTree() {
  auto* grandchild = new CTestMachFeature();
  SetPlain(grandchild, u"Bohrung A1", 0, 41, kFeatureGuidC);
  grandchild->depth = 0.5;
  auto* childA = new CTestMachFeature();
  SetPlain(childA, u"Tasche A", 1, 42, kFeatureGuidB);
  childA->depth = 2.0;
  (void)PersistentIdCopyTo(GoldenPersistentId(PID_BYTES).get(), &childA->persistentId);
  (void)childA->AddChild(grandchild);
  auto* childB = new CTestMachFeature();
  SetPlain(childB, u"B", 0, 43, kFeatureGuidA);
  childB->depth = 3.0;
  // release gives up the holder's ownership, so the list keeps a pointer that the temporary no
  // longer frees.
  childB->relatedIds.push_back(GoldenPersistentId(PID_GUID_INDEX).release());

  auto* root = new CTestMachFeature();
  SetName(root, u"Stufe \u00e4\u20ac");
  root->attribute = 7;
  root->id = kFeatureGuidA;
  root->depth = 12.5;
  (void)root->AddPlacement(kFeaturePlacement1, kFeaturePlacement1.origin);
  (void)root->AddPlacement(kFeaturePlacement2, kFeaturePlacement2.origin);
  root->stamp = 40;
  (void)PersistentIdCopyTo(GoldenPersistentId(PID_GUID_BYTES).get(), &root->persistentId);
  for (const int32_t kind : {0, 1, 2, 3, 4, 5, 7}) root->relatedIds.push_back(GoldenPersistentId(kind).release());
  (void)root->AddChildren({childA, childB});
  return root;
}

// Axis (0, 0.6, 0.8), X along the world's X, top at (0, 50, 60).
const FRAME_t kTiltedHoleFrame{{0, 50, 60}, {1, 0, 0}, {0, 0.8, -0.6}, {0, 0.6, 0.8}};

// The profile is written as radius in x and height below the top in z. Its last piece goes from
// radius 5 at -14 to the axis at -19, which is 45 degrees to each side and so a 90-degree point.
CMachHoleFeature* CounterboredHole() {
  const POINT3_t top{10, 20, 5};
  TRACE_t* profile = nullptr;
  for (const POINT3_t& point : {POINT3_t{8, 0, 0}, POINT3_t{8, 0, -4}, POINT3_t{5, 0, -4}, POINT3_t{5, 0, -14},
                                POINT3_t{0, 0, -19}}) {
    // Moves the profile to the hole's place: (8, 0, -4) becomes (18, 20, 1).
    const POINT3_t at = MathAdd(point, top);
    if (TraceAppendPoint(&at, &profile) < 0) return nullptr;
  }
  const FRAME_t world{{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {0, 0, 1}};
  auto* hole = new CMachHoleFeature(profile, world, top);
  if (!hole->AddPlacementAt({40, 20, 5}) || !hole->AddPlacement(kTiltedHoleFrame, kTiltedHoleFrame.origin)) {
    delete hole;
    return nullptr;
  }
  return hole;
}
