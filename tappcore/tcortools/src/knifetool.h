// Knife blades: a blade of width `width` and length `bladeLength` whose
// edges are bevelled on the left and the right, set off the axis by
// `bladeOffset`; one edge or two.
//
// The record is the specific-tool record (customtool.h) followed by the
// knife tail, offsets from its start: 0 int32 version (written 2), 4 float64
// width, 12 bladeLength, 20 leftBevelHeight, 28 rightBevelHeight, 36
// leftBevelAngle, 44 rightBevelAngle, 52 bladeOffset, 60 uint8 twoEdged
// (from version 2). A knife record is 2943 bytes.
//
// A bevel's width is its height times the tangent of its angle (degrees
// from the blade's side); an angle of 90 degrees or more has no finite
// width and counts as 0.
#pragma once

#include <cstdint>

#include "customtool.h"

class CKnifeTool : public CSpecificTool {
 public:
  // Inch defaults (Reset(0)) and one flute.
  CKnifeTool();
  // The base copy, then CopyFrom.
  CKnifeTool(const CKnifeTool& other);

  double GetShankLength() const override;  // max(length - bladeLength, 0)
  // twoEdged = (count == 2); two flutes then, else one.
  void SetNumFlutes(int32_t count) override;
  // Base record and knife tail. 0; -2; -17.
  [[nodiscard]] int32_t Write(FILE* file) const override;
  // Base record and knife tail (twoEdged cleared below version 2; later
  // versions read as 2), then the body outline. 0; -2; -18 short read or a
  // knife version below 1; the outline's codes.
  [[nodiscard]] int32_t Read(FILE* file) override;
  // The body box united with [-offset - wl, wr - offset] x [-0.5, 0.5] x
  // [0, bladeLength], wl and wr the bevel widths.
  void GetBox(BOX_t* box) const override;
  // Base factory values, then the metric set (unitsFlag non-zero) or the
  // inch set, then one flute. length and diameter stay 0.
  void Reset(int32_t unitsFlag) override;
  int32_t GetTypeCode() const override;  // 51
  // False unless other is a knife; then the seven sizes within 1e-6 and
  // twoEdged. The base fields are not compared.
  bool IsEqual(const CSpecificTool& other) const override;
  // CopyBaseFrom, the knife fields, the flutes from twoEdged, then the body
  // outline. Its code.
  [[nodiscard]] virtual int32_t CopyFrom(const CKnifeTool& other);

  double GetWidth() const { return width_; }
  double GetBladeLength() const { return bladeLength_; }
  double GetLeftBevelHeight() const { return leftBevelHeight_; }
  double GetRightBevelHeight() const { return rightBevelHeight_; }
  double GetBladeOffset() const { return bladeOffset_; }
  bool IsTwoEdged() const { return twoEdged_ != 0; }
  // Degrees when inDegrees is set, else radians.
  double GetLeftBevelAngle(bool inDegrees) const;
  double GetRightBevelAngle(bool inDegrees) const;
  double GetLeftBevelWidth() const;
  double GetRightBevelWidth() const;

  void SetWidth(double width) { width_ = width; }
  void SetBladeLength(double length) { bladeLength_ = length; }
  void SetLeftBevelHeight(double height) { leftBevelHeight_ = height; }
  void SetRightBevelHeight(double height) { rightBevelHeight_ = height; }
  void SetLeftBevelAngle(double degrees) { leftBevelAngle_ = degrees; }
  void SetRightBevelAngle(double degrees) { rightBevelAngle_ = degrees; }
  void SetBladeOffset(double offset) { bladeOffset_ = offset; }
  // twoEdged = twoEdged; twoEdged + 1 flutes.
  void SetTwoEdged(bool twoEdged);
  // width = the sum of the two bevel widths.
  void ComputeWidth();

 private:
  // The class's own defaults of Reset, and one flute.
  void ApplyDefaults(int32_t unitsFlag);

  double width_ = 0;  // as last set; nothing recomputes it on its own
  double bladeLength_ = 0;
  double leftBevelHeight_ = 0;
  double rightBevelHeight_ = 0;
  double leftBevelAngle_ = 0;   // degrees
  double rightBevelAngle_ = 0;  // degrees
  double bladeOffset_ = 0;
  uint8_t twoEdged_ = 0;
};
