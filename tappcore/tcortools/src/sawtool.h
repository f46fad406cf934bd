// Saw blades: a disc of radius R and thickness T under a flange, on a shank.
//
// The record is the specific-tool record (customtool.h) followed by the
// saw tail, offsets from its start: 0 int32 version (written 2), 4 float64
// cuttingLength, 12 flangeDiameter, 20 thickness, 28 radius, 36 bladeAngle
// (version 2). A saw record is 2926 bytes. tiltAngle is not stored.
//
// The saw outline (BuildSawProfile) is a trace of fourteen vertices in the
// XZ plane (tooloutline.h conventions): the shank of radius rs = diameter / 2
// from the top L down to the flange top C = GetCuttingLength, the flange of
// radius rf = flangeDiameter / 2 down to T = thickness, the blade of radius R
// from T down to 0. The step at C faces down (normal (0, 0, -1)) when
// rs >= rf, else up; the eight vertices from the foot of the flange on carry
// TRACEVTX_FLUTE_TOP (the blade, for the simulation).
#pragma once

#include <cstdint>

#include "customtool.h"
#include "frame.h"
#include "traceholder.h"

class CSawTool : public CSpecificTool {
 public:
  // Metric defaults (Reset(0)) and one flute; no saw outline yet.
  CSawTool();
  // The base copy, then CopyFrom.
  CSawTool(const CSawTool& other);
  ~CSawTool() override;

  double GetShankLength() const override;    // length - GetCuttingLength
  double GetCuttingLength() const override;  // cuttingLength
  double GetRadius() const override;         // the blade radius
  // Base record and saw tail. 0; -2; -17.
  [[nodiscard]] int32_t Write(FILE* file) const override;
  // Base record and saw tail, then the body outline (BuildProfile). 0; -2;
  // -18 short read or a saw version below 1; -1 a saw version above 2; the
  // outline's codes. Fields read before a failure keep their new values.
  [[nodiscard]] int32_t Read(FILE* file) override;
  // The body box united with the blade segment (-R, 0, 0) to (R, 0, 0).
  void GetBox(BOX_t* box) const override;
  // Base factory values, then the inch set (unitsFlag non-zero) or the
  // metric set, then one flute.
  void Reset(int32_t unitsFlag) override;
  int32_t GetTypeCode() const override;  // 52
  // False unless other is a saw; then flange, thickness, radius, cutting
  // length and blade angle within 1e-6. The base fields are not compared.
  bool IsEqual(const CSpecificTool& other) const override;
  // CopyBaseFrom, the saw fields (tiltAngle too), then BuildSawProfile. Its code.
  [[nodiscard]] virtual int32_t CopyFrom(const CSawTool& other);

  double GetThickness() const { return thickness_; }
  double GetFlangeDiameter() const { return flangeDiameter_; }
  double GetTiltAngle() const { return tiltAngle_; }
  double GetBladeAngle() const { return bladeAngle_; }
  // The saw outline, built first when there is none; null when that fails.
  TRACE_t* GetSawProfile();
  void SetRadius(double radius) { radius_ = radius; }
  void SetThickness(double thickness) { thickness_ = thickness; }
  void SetFlangeDiameter(double diameter) { flangeDiameter_ = diameter; }
  void SetCuttingLength(double length) { cuttingLength_ = length; }
  void SetTiltAngle(double degrees) { tiltAngle_ = degrees; }
  void SetBladeAngle(double degrees) { bladeAngle_ = degrees; }
  // Holds a copy of the trace; a null trace leaves the saw without an outline.
  void SetSawProfile(const TRACE_t* trace);

  // The identity frame turned about X by tiltAngle, then about Z by
  // bladeAngle. 0; -2 null output.
  [[nodiscard]] int32_t GetBladeFrame(FRAME_t* out) const;
  // Rebuilds the saw outline. 0; -7 (the saw keeps no outline then).
  [[nodiscard]] int32_t BuildSawProfile();

  // The saw tail after its version: cutting length, flange, thickness and
  // radius; and those with the blade angle. 0; -2 null file; -18.
  [[nodiscard]] int32_t ReadSawFields(FILE* file);
  [[nodiscard]] int32_t ReadSawVersion2(FILE* file);

 private:
  // The class's own defaults of Reset, and one flute.
  void ApplyDefaults(int32_t unitsFlag);

  double radius_ = 0;
  double thickness_ = 0;
  double flangeDiameter_ = 0;
  double cuttingLength_ = 0;  // from the blade's lower face to the flange top
  double tiltAngle_ = 0;      // degrees; copied, neither stored nor compared
  double bladeAngle_ = 0;     // degrees
  CTraceHolder sawProfile_;
};
