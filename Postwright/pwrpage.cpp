#include "pwrpage.h"

namespace {

constexpr PageItemKind T = PAGEITEM_TEXT;
constexpr PageItemKind C = PAGEITEM_CHAR;
constexpr PageItemKind I = PAGEITEM_INT;
constexpr PageItemKind R = PAGEITEM_REAL;
constexpr PageItemKind B = PAGEITEM_BLOCK;

}  // namespace

CPWRPage::CPWRPage(const char16_t* caption, int32_t dialogId, std::vector<PageItem_t> items)
    : m_strCaption(caption), m_nDialogId(dialogId), m_aItems(std::move(items)),
      m_aValues(m_aItems.size()) {}

PageValue_t* CPWRPage::Find(const std::u16string& field) {
  for (size_t i = 0; i < m_aItems.size(); ++i) {
    if (field == m_aItems[i].field) return &m_aValues[i];
  }
  return nullptr;
}

CPPGeneral::CPPGeneral()
    : CPWRPage(u"General", 107,
               {{u"GENERAL_StartReadingChar", C}, {u"GENERAL_StopReadingChar", C},
                {u"GENERAL_OutputFileExt", T}, {u"GENERAL_UseSequencNo", I},
                {u"GENERAL_PrefixLetter", T}, {u"GENERAL_Increment", I},
                {u"GENERAL_SequenceStartNo", I}, {u"GENERAL_ShowLeadingZeros", I},
                {u"GENERAL_LeadingZerosNumOfDigit", I}, {u"GENERAL_Mode", I},
                {u"GENERAL_AbsCode", T}, {u"GENERAL_IncCode", T}, {u"GENERAL_AbsCenterCode", T},
                {u"GENERAL_Units", I}, {u"GENERAL_InchCode", T}, {u"GENERAL_MetricCode", T},
                {u"GENERAL_ModalGCode", I}, {u"GENERAL_ModalXYZ", I}, {u"GENERAL_ModalFeedrate", I},
                {u"GENERAL_ModalSpindle", I}, {u"GENERAL_Delimiter", I},
                {u"GENERAL_UserDefinedDelimiter", C}, {u"GENERAL_EndBlockCharacter", C},
                {u"GENERAL_OutputPlusSign", I}, {u"GENERAL_CommentOutput", I},
                {u"GENERAL_CommentStartChar", T}, {u"GENERAL_CommentEndChar", T},
                {u"GENERAL_CommentSequenceMode", I}, {u"GENERAL_XYZShowLeadingZeros", I}}) {}

CPPMotion::CPPMotion()
    : CPWRPage(u"Motion", 108,
               {{u"MOTION_BlockPrefix", T}, {u"MOTION_LinearMotionCode", T},
                {u"MOTION_RapidMotionCode", T}, {u"MOTION_BlockPostfix", T}, {u"MOTION_Order", I},
                {u"MOTION_ScaleFactorX", R}, {u"MOTION_ScaleFactorY", R}, {u"MOTION_ScaleFactorZ", R},
                {u"MOTION_NumOfDecimalPlaces", I}, {u"MOTION_LinearBlock", B},
                {u"MOTION_RapidBlock", B}, {u"MOTION_ShowMotionTrailingZeros", I}}) {}

CPPCircle::CPPCircle()
    : CPWRPage(u"Circle", 159,
               {{u"CIRCLE_ClockwiseArcCode", T}, {u"CIRCLE_CClockwiseArcCode", T},
                {u"CIRCLE_XYPlaneCode", T}, {u"CIRCLE_YZPlaneCode", T}, {u"CIRCLE_ZXPlaneCode", T},
                {u"CIRCLE_ArcCenterCoordinate", I}, {u"CIRCLE_Format", I}, {u"CIRCLE_Modal", I},
                {u"CIRCLE_SignedRadius", I}, {u"CIRCLE_SwitchPlanes", I}, {u"CIRCLE_LimitArcs", I},
                {u"CIRCLE_LimitAngle", R}, {u"CIRCLE_BlockXY", B}, {u"CIRCLE_BlockZX", B},
                {u"CIRCLE_BlockYZ", B}}) {}

CPPFeedRate::CPPFeedRate()
    : CPWRPage(u"Feed Rate", 110,
               {{u"FEEDRATE_BlockPrefix", T}, {u"FEEDRATE_Code", T}, {u"FEEDRATE_BlockPostfix", T},
                {u"FEEDRATE_HighValue", R}, {u"FEEDRATE_LowValue", R}, {u"FEEDRATE_OutputPlace", I},
                {u"FEEDRATE_Block", B}, {u"FEEDRATE_ScaleFactor", R},
                {u"FEEDRATE_NumOfDecimalPlaces", I}, {u"FEEDRATE_ShowTrailingZeros", I},
                {u"FEEDRATE_FeedScaleFactor", R}, {u"FEEDRATE_FeedNumOfDecimalPlaces", I},
                {u"FEEDRATE_FeedShowTrailingZeros", I}, {u"FEEDRATE_ZScaleFactor", R},
                {u"FEEDRATE_UnitsPerRevolution", T}, {u"FEEDRATE_UnitsPerMinute", T},
                {u"FEEDRATE_DoInverseTimeFeedRates", I}, {u"FEEDRATE_InverseTimeFeedRateOn", T},
                {u"FEEDRATE_InverseTimeFeedRateOff", T}}) {}

CPPVariable::CPPVariable() : CPWRPage(u"Variables", 136, {}) {}

CPP4AxisMotion::CPP4AxisMotion()
    : CPWRPage(u"Multi Axis Motion", 172,
               {{u"GENERALMOTION_ClockwiseRotation", T}, {u"GENERALMOTION_CClockwiseRotation", T},
                {u"GENERALMOTION_Aaxis", T}, {u"GENERALMOTION_Baxis", T}, {u"GENERALMOTION_Caxis", T},
                {u"GENERALMOTION_ScaleFactor", R}, {u"GENERALMOTION_NumOfDecimalPlaces", I},
                {u"GENERALMOTION_ShowTrailingZeros", I}, {u"GENERALMOTION_IgnoreRotationDirMacro", I},
                {u"GENERALMOTION_LinearBlock", B}, {u"GENERALMOTION_RapidBlock", B}}) {}

CPPHelixSpiral::CPPHelixSpiral()
    : CPWRPage(u"Helical/Spiral", 174,
               {{u"HELIXSPIRAL_ClockwiseArcCodeHelix", T}, {u"HELIXSPIRAL_CClockwiseArcCodeHelix", T},
                {u"HELIXSPIRAL_BlockXYHelix", B}, {u"HELIXSPIRAL_BlockZXHelix", B},
                {u"HELIXSPIRAL_BlockYZHelix", B}, {u"HELIXSPIRAL_ClockwiseArcCodeSpiral", T},
                {u"HELIXSPIRAL_CClockwiseArcCodeSpiral", T}, {u"HELIXSPIRAL_BlockXYSpiral", B},
                {u"HELIXSPIRAL_BlockZXSpiral", B}, {u"HELIXSPIRAL_BlockYZSpiral", B}}) {}
