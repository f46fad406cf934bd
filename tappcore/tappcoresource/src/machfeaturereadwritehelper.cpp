/*
 * Turns a type code into a feature object and moves single features to and from an archive.
 * Writing puts the object's own type code ahead of its record; reading takes that code, looks up
 * the constructor in a table and lets the made object read the rest through its virtual Read.
 * MachFeatureSetConstructor changes that same table, so a swap decides what later reads make, on
 * every thread. A counter for each thread bounds how deep such reads may nest.
 */
#include "machfeaturereadwritehelper.h"

#include <array>
#include <memory>

#include "archive.h"
#include "error.h"
#include "mach3dpocketfeature.h"
#include "machbossfeature.h"
#include "machchamferfeature.h"
#include "machfilletfeature.h"
#include "machholefeature.h"
#include "machplanarfacefeature.h"
#include "machprismaticpocketfeature.h"
#include "machprismaticslotfeature.h"
#include "machsilhouettefeature.h"
#include "machsteppedpocketfeature.h"
#include "machtslotfeature.h"
#include "machvslotfeature.h"

namespace {

// A constructor has no address to store, so each class gets a plain function of one signature
// instead.
template <class Feature>
CMachFeature* Make() {
  return new Feature();
}

// Constructors by type code (index 0 unused); each feature class fills its entry.
std::array<MachFeatureConstructor, MACHFEAT_TYPE_LAST + 1> g_constructors = [] {
  // Value-initialised: a code that gets no entry below stays null, and MachFeatureCreate answers
  // it with null.
  std::array<MachFeatureConstructor, MACHFEAT_TYPE_LAST + 1> table{};
  table[MACHFEAT_PRISMATIC_SLOT] = Make<CMachPrismaticSlotFeature>;
  table[MACHFEAT_TSLOT] = Make<CMachTSlotFeature>;
  table[MACHFEAT_VSLOT] = Make<CMachVSlotFeature>;
  table[MACHFEAT_HOLE] = Make<CMachHoleFeature>;
  table[MACHFEAT_PRISMATIC_POCKET] = Make<CMachPrismaticPocketFeature>;
  table[MACHFEAT_BOSS] = Make<CMachBossFeature>;
  table[MACHFEAT_3D_POCKET] = Make<CMach3DPocketFeature>;
  table[MACHFEAT_STEPPED_POCKET] = Make<CMachSteppedPocketFeature>;
  table[MACHFEAT_SILHOUETTE] = Make<CMachSilhouetteFeature>;
  table[MACHFEAT_PLANAR_FACE] = Make<CMachPlanarFaceFeature>;
  table[MACHFEAT_FILLET] = Make<CMachFilletFeature>;
  table[MACHFEAT_CHAMFER] = Make<CMachChamferFeature>;
  return table;
}();

// Framed features read at once on this thread: children nest through
// MachFeatureRead, so this is the nesting level of the record being read.
thread_local int32_t g_readDepth = 0;

// Ties the level to a scope, so the early returns in MachFeatureRead give it back too. A copy
// would count down without having counted up, hence the deleted copying.
class ReadDepthScope {
 public:
  ReadDepthScope() { ++g_readDepth; }
  ~ReadDepthScope() { --g_readDepth; }
  ReadDepthScope(const ReadDepthScope&) = delete;
  ReadDepthScope& operator=(const ReadDepthScope&) = delete;
};

// Has to pass before the table is indexed: a code read from an archive can be any int32.
bool KnownType(int32_t type) { return type >= 1 && type <= MACHFEAT_TYPE_LAST; }

}  // namespace

CMachFeature* MachFeatureCreate(int32_t type) {
  if (!KnownType(type) || g_constructors[type] == nullptr) return nullptr;
  return g_constructors[type]();
}

MachFeatureConstructor MachFeatureSetConstructor(int32_t type, MachFeatureConstructor constructor) {
  if (!KnownType(type)) return nullptr;
  const MachFeatureConstructor previous = g_constructors[type];
  g_constructors[type] = constructor;
  return previous;
}

int32_t MachFeatureWrite(FILE* archive, CMachFeature* feature) {
  if (!ArchiveStreamUsable(archive) || feature == nullptr) ERR_RETURN(ERR_BAD_ARGUMENT);
  const int32_t type = feature->GetType();
  // Refused before the first write, as no reader could make an object from it.
  if (type == MACHFEAT_NONE) ERR_RETURN(ERR_FAILED);
  ERR_PASS(ArchiveWriteInt32(type, archive));
  ERR_PASS(feature->Write(archive));
  return 0;
}

int32_t MachFeatureRead(FILE* archive, CMachFeature** feature) {
  if (!ArchiveStreamUsable(archive) || feature == nullptr) ERR_RETURN(ERR_BAD_ARGUMENT);
  // Tested before anything is read, which keeps a deeply nested archive from exhausting the stack.
  if (g_readDepth >= MACHFEAT_MAX_NESTING) ERR_RETURN(ERR_BINARY_READ);
  const ReadDepthScope depth;
  int32_t type = 0;
  ERR_PASS(ArchiveReadInt32(&type, archive));
  // Owns the feature until its record has been read whole; only then does the caller get it.
  std::unique_ptr<CMachFeature> made(MachFeatureCreate(type));
  if (!made) ERR_RETURN(ERR_NULL_OBJECT);
  ERR_PASS(made->Read(archive));
  *feature = made.release();
  return 0;
}
