// Specific tools: cutting tools that are neither mills, drills nor turning
// inserts. CSpecificTool holds what every tool record holds (name, number,
// registers, lengths, texts, flutes) and the virtual interface; CSawTool
// (sawtool.h) and CKnifeTool (knifetool.h) add their blade.
//
// The record (Write / Read), little-endian, texts as 16-bit units:
//      0 int32 version (written 2)     294 comment, 258 units
//      4 int32 id                      810 float64 zOffset
//      8 name, 129 units               818 int32 adjustRegister
//    266 int32 number                  822 int32 cutcomRegister
//    270 float64 length                826 int32 coolant
//    278 float64 diameter              830 notes, 1024 units
//    286 int32 units                  2878 int32 numFlutes (version 2)
//    290 int32 customCode
// 2882 bytes (version 1: 2878). The saw and the knife append their tail. The
// record holds no kind: the reader constructs the right class first.
//
// Objects are allocated through the core allocator (AllocBytes), so a
// failed allocation is testable; a nothrow new gives null then.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <initializer_list>
#include <new>

#include "box.h"
#include "trace.h"

// Text lengths in 16-bit units, terminator included.
inline constexpr int32_t SPECTOOL_NAME_LEN = 129;
inline constexpr int32_t SPECTOOL_COMMENT_LEN = 258;
inline constexpr int32_t SPECTOOL_NOTES_LEN = 1024;

// GetTypeCode of the derived classes.
inline constexpr int32_t SPECTOOL_TYPE_KNIFE = 51;
inline constexpr int32_t SPECTOOL_TYPE_SAW = 52;

// Lengths, diameters and the Z offset compare within this.
inline constexpr double SPECTOOL_EQUAL_TOL = 1e-6;

class CSpecificTool {
 public:
  // profile null, factory values (Reset), a new id.
  CSpecificTool();
  // Factory values, then every base field of other but id and profile,
  // SetNumFlutes with its flutes and a new id.
  CSpecificTool(const CSpecificTool& other);
  CSpecificTool& operator=(const CSpecificTool&) = delete;
  virtual ~CSpecificTool();

  // ---- Virtual interface, in slot order ----
  virtual double GetShankLength() const = 0;
  // length - GetShankLength.
  virtual double GetCuttingLength() const;
  // 0 for a tool without a cutting radius.
  virtual double GetRadius() const;
  virtual void SetNumFlutes(int32_t count);
  // The base record. 0; -2 null file (no redirect); -17 at the first short write.
  [[nodiscard]] virtual int32_t Write(FILE* file) const;
  // The base record: version 1 leaves numFlutes, version 2 reads it. 0; -2
  // null file; -18 short read or a version outside 1..2. Fields read before
  // a failure keep their new values.
  [[nodiscard]] virtual int32_t Read(FILE* file);
  // [-d/2, d/2] x [-d/2, d/2] x [0, length], d = diameter.
  virtual void GetBox(BOX_t* box) const;
  // Factory values; the base ignores the units flag. numFlutes and profile stay.
  virtual void Reset(int32_t unitsFlag);
  virtual int32_t GetTypeCode() const = 0;
  // Base fields: name, number, units, customCode, comment, registers,
  // coolant and flutes exactly; length, diameter, shank length and zOffset
  // within 1e-6. id and notes are not compared.
  virtual bool IsEqual(const CSpecificTool& other) const;
  virtual bool IsDifferent(const CSpecificTool& other) const;
  // The body outline (six vertices) into profile, replacing the old one.
  // 0; the ring's codes (profile is null then).
  [[nodiscard]] virtual int32_t BuildProfile();

  // The base field copy of the copy constructor on this object (SetNumFlutes
  // through its slot, a new id); profile is neither copied nor rebuilt.
  CSpecificTool& CopyBaseFrom(const CSpecificTool& other);

  // Parts of the base record after its version: id to notes, and that plus
  // numFlutes. 0; -18.
  [[nodiscard]] int32_t ReadCommon(FILE* file);
  [[nodiscard]] int32_t ReadVersion2(FILE* file);

  int32_t GetId() const { return id_; }
  const char16_t* GetName() const { return name_; }
  int32_t GetToolNumber() const { return number_; }
  double GetLength() const { return length_; }
  double GetDiameter() const { return diameter_; }
  int32_t GetUnits() const { return units_; }
  int32_t GetCustomCode() const { return customCode_; }
  const char16_t* GetComment() const { return comment_; }
  double GetZOffset() const { return zOffset_; }
  int32_t GetAdjustRegister() const { return adjustRegister_; }
  int32_t GetCutcomRegister() const { return cutcomRegister_; }
  int32_t GetCoolant() const { return coolant_; }
  const char16_t* GetNotes() const { return notes_; }
  int32_t GetNumFlutes() const { return numFlutes_; }
  // The body outline, null until built.
  TRACE_t* GetProfileTraces() const { return profile_; }

  void SetId(int32_t id) { id_ = id; }
  // The texts are cut to their field (128, 257 and 1023 characters) and
  // terminated; a null text is empty. 0.
  int32_t SetName(const char16_t* name);
  int32_t SetComment(const char16_t* comment);
  int32_t SetNotes(const char16_t* notes);
  void SetToolNumber(int32_t number) { number_ = number; }
  void SetLength(double length) { length_ = length; }
  void SetDiameter(double diameter) { diameter_ = diameter; }
  void SetUnits(int32_t units) { units_ = units; }
  void SetCustomCode(int32_t code) { customCode_ = code; }
  void SetZOffset(double zOffset) { zOffset_ = zOffset; }
  void SetAdjustRegister(int32_t reg) { adjustRegister_ = reg; }
  void SetCutcomRegister(int32_t reg) { cutcomRegister_ = reg; }
  void SetCoolant(int32_t coolant) { coolant_ = coolant; }
  // A new id from UidGetNext, returned.
  int32_t RenewId();

  static void* operator new(size_t size);
  static void* operator new(size_t size, const std::nothrow_t&) noexcept;
  static void operator delete(void* block) noexcept;
  static void operator delete(void* block, const std::nothrow_t&) noexcept;

 protected:
  // The steps the saw and the knife share around their record tails:
  // the base record, the tail's version and its doubles. 0; -2; -17.
  [[nodiscard]] int32_t WriteWithTail(FILE* file, int32_t tailVersion, std::initializer_list<double> tailSizes) const;
  // The base record and the tail's version, refused below 1. 0; -2; -18.
  [[nodiscard]] int32_t ReadWithTailVersion(FILE* file, int32_t* tailVersion);
  // The body box united with the blade's.
  void GetBoxWithBlade(const BOX_t& blade, BOX_t* box) const;
  // Whether the sizes agree pairwise within SPECTOOL_EQUAL_TOL.
  static bool SizesEqual(std::initializer_list<double> mine, std::initializer_list<double> theirs);

  int32_t id_ = 0;
  char16_t name_[SPECTOOL_NAME_LEN] = {};
  int32_t number_ = 0;
  double length_ = 0;
  double diameter_ = 0;
  int32_t units_ = 0;       // stored, copied and compared only
  int32_t customCode_ = 0;  // kept for the owner
  char16_t comment_[SPECTOOL_COMMENT_LEN] = {};
  double zOffset_ = 0;
  int32_t adjustRegister_ = 0;
  int32_t cutcomRegister_ = 0;
  int32_t coolant_ = 0;
  char16_t notes_[SPECTOOL_NOTES_LEN] = {};
  int32_t numFlutes_ = 0;
  TRACE_t* profile_ = nullptr;  // owned
};
