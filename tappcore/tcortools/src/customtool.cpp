/*
 * Keeps the fields shared by the derived tools, stores them as a fixed-layout record and builds a
 * body outline from them. Derived classes supply the shank length, which the cutting length, the
 * comparison and the outline all obtain through the virtual GetShankLength. Write and Read handle
 * the base record, and the tail helpers extend it for derived classes. The outline is a separate
 * owned ring: changing sizes, reading or copying does not refresh it, so BuildProfile has to be
 * called afterwards.
 */
#include "customtool.h"

#include <algorithm>

#include "alloc.h"
#include "archive.h"
#include "error.h"
#include "mathutil.h"
#include "tooloutline.h"
#include "uid.h"
#include "ustr.h"

namespace {
// Both the version written and the highest one accepted. Read sends every accepted version except
// 1 to ReadVersion2, so raising this number also needs a new branch there.
constexpr int32_t kRecordVersion = 2;
}  // namespace

CSpecificTool::CSpecificTool() {
  CSpecificTool::Reset(0);
  // Must follow Reset, which sets the id to 0.
  id_ = UidGetNext();
}

CSpecificTool::CSpecificTool(const CSpecificTool& other) {
  CSpecificTool::Reset(0);
  // The virtual SetNumFlutes resolves to this class while it is constructed.
  CopyBaseFrom(other);
}

CSpecificTool::~CSpecificTool() {
  // Reset leaves the outline alone, so the ring is freed separately.
  CSpecificTool::Reset(0);
  RingFree(&profile_);
}

double CSpecificTool::GetCuttingLength() const { return length_ - GetShankLength(); }

double CSpecificTool::GetRadius() const { return 0; }

void CSpecificTool::SetNumFlutes(int32_t count) { numFlutes_ = count; }

// The order of these calls is the file layout. ReadCommon repeats it from the id to the notes, so
// a field moved here must move there too.
int32_t CSpecificTool::Write(FILE* file) const {
  if (!ArchiveStreamUsable(file)) ERR_RETURN(ERR_BAD_ARGUMENT);
  ERR_PASS(ArchiveWriteInt32s({kRecordVersion, id_}, file));
  ERR_PASS(ArchiveWriteWideText(name_, SPECTOOL_NAME_LEN, file));
  ERR_PASS(ArchiveWriteInt32(number_, file));
  ERR_PASS(ArchiveWriteDoubles({length_, diameter_}, file));
  ERR_PASS(ArchiveWriteInt32s({units_, customCode_}, file));
  ERR_PASS(ArchiveWriteWideText(comment_, SPECTOOL_COMMENT_LEN, file));
  ERR_PASS(ArchiveWriteDouble(zOffset_, file));
  ERR_PASS(ArchiveWriteInt32s({adjustRegister_, cutcomRegister_, coolant_}, file));
  ERR_PASS(ArchiveWriteWideText(notes_, SPECTOOL_NOTES_LEN, file));
  ERR_PASS(ArchiveWriteInt32(numFlutes_, file));
  return 0;
}

int32_t CSpecificTool::Read(FILE* file) {
  if (!ArchiveStreamUsable(file)) ERR_RETURN(ERR_BAD_ARGUMENT);
  int32_t version = 0;
  ERR_PASS(ArchiveReadInt32(&version, file));
  if (version < 1 || version > kRecordVersion) ERR_RETURN(ERR_BINARY_READ);
  // A version 1 record ends at the notes, so numFlutes_ keeps the value it had before the call.
  if (version == 1) {
    ERR_PASS(ReadCommon(file));
  } else {
    ERR_PASS(ReadVersion2(file));
  }
  return 0;
}

int32_t CSpecificTool::ReadCommon(FILE* file) {
  ERR_PASS(ArchiveReadUid(&id_, file));
  ERR_PASS(ArchiveReadWideText(name_, SPECTOOL_NAME_LEN, file));
  ERR_PASS(ArchiveReadInt32(&number_, file));
  ERR_PASS(ArchiveReadDoubles({&length_, &diameter_}, file));
  ERR_PASS(ArchiveReadInt32s({&units_, &customCode_}, file));
  ERR_PASS(ArchiveReadWideText(comment_, SPECTOOL_COMMENT_LEN, file));
  ERR_PASS(ArchiveReadDouble(&zOffset_, file));
  ERR_PASS(ArchiveReadInt32s({&adjustRegister_, &cutcomRegister_, &coolant_}, file));
  ERR_PASS(ArchiveReadWideText(notes_, SPECTOOL_NOTES_LEN, file));
  return 0;
}

int32_t CSpecificTool::ReadVersion2(FILE* file) {
  ERR_PASS(ReadCommon(file));
  ERR_PASS(ArchiveReadInt32(&numFlutes_, file));
  return 0;
}

// The tool stands on z 0, centred on the axis: diameter 10 and length 50 give -5 to 5 in x and y,
// and 0 to 50 in z.
void CSpecificTool::GetBox(BOX_t* box) const {
  const double half = diameter_ / 2;
  *box = BOX_t{-half, -half, 0, half, half, length_};
}

int32_t CSpecificTool::WriteWithTail(FILE* file, int32_t tailVersion, std::initializer_list<double> tailSizes) const {
  // The class name is spelled out to bypass virtual dispatch; otherwise a derived Write using this
  // helper would be entered again without end.
  ERR_PASS(CSpecificTool::Write(file));
  ERR_PASS(ArchiveWriteInt32(tailVersion, file));
  ERR_PASS(ArchiveWriteDoubles(tailSizes, file));
  return 0;
}

int32_t CSpecificTool::ReadWithTailVersion(FILE* file, int32_t* tailVersion) {
  ERR_PASS(CSpecificTool::Read(file));
  ERR_PASS(ArchiveReadInt32(tailVersion, file));
  // Only the lower limit is checked here; an upper limit is up to the caller, which knows its own
  // tail.
  if (*tailVersion < 1) ERR_RETURN(ERR_BINARY_READ);
  return 0;
}

void CSpecificTool::GetBoxWithBlade(const BOX_t& blade, BOX_t* box) const {
  // Overwrites box before blade is read, so blade must not refer to the same object.
  CSpecificTool::GetBox(box);
  BoxUnion(box, &blade, box);
}

bool CSpecificTool::SizesEqual(std::initializer_list<double> mine, std::initializer_list<double> theirs) {
  // Lists of different lengths compare unequal.
  return std::ranges::equal(mine, theirs, [](double a, double b) { return MathEqualTol(a, b, SPECTOOL_EQUAL_TOL); });
}

void CSpecificTool::Reset(int32_t unitsFlag) {
  id_ = 0;
  name_[0] = 0;
  comment_[0] = 0;
  notes_[0] = 0;
  // A reset tool has number -1, not the 0 of the field's initializer.
  number_ = -1;
  length_ = 0;
  diameter_ = 0;
  zOffset_ = 0;
  units_ = 0;
  customCode_ = 0;
  adjustRegister_ = 0;
  cutcomRegister_ = 0;
  coolant_ = 0;
}

bool CSpecificTool::IsEqual(const CSpecificTool& other) const {
  return UStrCmp(name_, other.name_) == 0 && number_ == other.number_ &&
         MathEqualTol(length_, other.length_, SPECTOOL_EQUAL_TOL) &&
         MathEqualTol(diameter_, other.diameter_, SPECTOOL_EQUAL_TOL) &&
         MathEqualTol(GetShankLength(), other.GetShankLength(), SPECTOOL_EQUAL_TOL) && units_ == other.units_ &&
         customCode_ == other.customCode_ && UStrCmp(comment_, other.comment_) == 0 &&
         MathEqualTol(zOffset_, other.zOffset_, SPECTOOL_EQUAL_TOL) && adjustRegister_ == other.adjustRegister_ &&
         cutcomRegister_ == other.cutcomRegister_ && coolant_ == other.coolant_ && numFlutes_ == other.numFlutes_;
}

// Goes through the virtual IsEqual, so a derived comparison is followed here too.
bool CSpecificTool::IsDifferent(const CSpecificTool& other) const { return !IsEqual(other); }

int32_t CSpecificTool::BuildProfile() {
  // Freed first, so a failed build leaves no outline of the old sizes behind.
  RingFree(&profile_);
  TOOLOUTLINE_t outline{};
  // The cylinder spans the shank only: length 100 with shank 30 runs between z 100 and z 70.
  ToolOutlineAddCylinder(&outline, length_, length_ - GetShankLength(), diameter_ / 2);
  ERR_PASS(ToolOutlineToTrace(&outline, &profile_));
  return 0;
}

CSpecificTool& CSpecificTool::CopyBaseFrom(const CSpecificTool& other) {
  UStrCopyField(name_, SPECTOOL_NAME_LEN, other.name_);
  number_ = other.number_;
  length_ = other.length_;
  diameter_ = other.diameter_;
  units_ = other.units_;
  customCode_ = other.customCode_;
  UStrCopyField(comment_, SPECTOOL_COMMENT_LEN, other.comment_);
  zOffset_ = other.zOffset_;
  adjustRegister_ = other.adjustRegister_;
  cutcomRegister_ = other.cutcomRegister_;
  coolant_ = other.coolant_;
  UStrCopyField(notes_, SPECTOOL_NOTES_LEN, other.notes_);
  SetNumFlutes(other.numFlutes_);
  id_ = UidGetNext();
  return *this;
}

int32_t CSpecificTool::SetName(const char16_t* name) {
  UStrCopyField(name_, SPECTOOL_NAME_LEN, name);
  return 0;
}

int32_t CSpecificTool::SetComment(const char16_t* comment) {
  UStrCopyField(comment_, SPECTOOL_COMMENT_LEN, comment);
  return 0;
}

int32_t CSpecificTool::SetNotes(const char16_t* notes) {
  UStrCopyField(notes_, SPECTOOL_NOTES_LEN, notes);
  return 0;
}

int32_t CSpecificTool::RenewId() {
  id_ = UidGetNext();
  return id_;
}

void* CSpecificTool::operator new(size_t size) {
  void* block = AllocBytes(size);
  // A plain new expression does not test for null, so failure has to be thrown; the nothrow form
  // below may return null, and the constructor is then skipped.
  if (block == nullptr) throw std::bad_alloc();
  return block;
}

void* CSpecificTool::operator new(size_t size, const std::nothrow_t&) noexcept { return AllocBytes(size); }

// Blocks come from AllocBytes, so they must go back through AllocFree.
void CSpecificTool::operator delete(void* block) noexcept { AllocFree(block); }

void CSpecificTool::operator delete(void* block, const std::nothrow_t&) noexcept { AllocFree(block); }
