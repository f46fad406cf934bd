// The post-processor definition record: every setting of a .spm file in one
// flat record of fixed layout, with its creation, clearing, freeing and
// factory defaults.
#pragma once

#include <cstdint>

struct PTRARRAY_t;

// Sizes of the fixed text fields, terminator included.
constexpr int PWR_TEXT_SIZE = 1024;  // text: at most 1023 characters
constexpr int PWR_CHAR_SIZE = 2;     // one character: the character and a terminator
constexpr int PWR_EXT_SIZE = 12;     // GENERAL_OutputFileExt: the reader keeps 10

// Line lists: a PTRARRAY_t of separately allocated, terminated char16_t lines
// without line ends; the list owns its lines. Empty lines all share one
// terminator, so lines are freed only through the functions here and never
// written into. Appends grow a full list by half its capacity.
constexpr int PWR_LIST_CAPACITY = 25;
constexpr int PWR_LIST_GROWBY = 5;
constexpr int PWR_LIST_COUNT = 67;

// The current file version.
constexpr double PWR_CURRENT_VERSION = 16.0;

// Each field is named SECTION_Key, the text that begins its line in the file.
// The sections 3PEXTRUSION and 3PTEMPERATURE begin with a digit, so their
// members carry a leading underscore: _3PEXTRUSION_Code stands for the file's
// 3PEXTRUSION_Code. The members follow the record order, not the file order.
struct POSTDEF_t {
  // GENERAL
  char16_t GENERAL_StartReadingChar[PWR_CHAR_SIZE];
  char16_t GENERAL_StopReadingChar[PWR_CHAR_SIZE];
  char16_t GENERAL_OutputFileExt[PWR_EXT_SIZE];
  int32_t GENERAL_UseSequencNo;
  char16_t GENERAL_PrefixLetter[PWR_TEXT_SIZE];
  int32_t GENERAL_Increment;
  int32_t GENERAL_SequenceStartNo;
  int32_t GENERAL_ShowLeadingZeros;
  int32_t GENERAL_LeadingZerosNumOfDigit;
  int32_t GENERAL_Mode;
  char16_t GENERAL_AbsCode[PWR_TEXT_SIZE];
  char16_t GENERAL_IncCode[PWR_TEXT_SIZE];
  char16_t GENERAL_AbsCenterCode[PWR_TEXT_SIZE];
  int32_t GENERAL_Units;
  char16_t GENERAL_InchCode[PWR_TEXT_SIZE];
  char16_t GENERAL_MetricCode[PWR_TEXT_SIZE];
  int32_t GENERAL_ModalGCode;
  int32_t GENERAL_ModalXYZ;
  int32_t GENERAL_ModalFeedrate;
  int32_t GENERAL_ModalSpindle;
  int32_t GENERAL_Delimiter;
  char16_t GENERAL_UserDefinedDelimiter[PWR_CHAR_SIZE];
  char16_t GENERAL_EndBlockCharacter[PWR_CHAR_SIZE];
  int32_t GENERAL_OutputPlusSign;
  int32_t GENERAL_CommentOutput;
  char16_t GENERAL_CommentStartChar[PWR_TEXT_SIZE];
  char16_t GENERAL_CommentEndChar[PWR_TEXT_SIZE];
  int32_t GENERAL_CommentSequenceMode;
  char16_t GENERAL_XRegister[PWR_CHAR_SIZE];
  char16_t GENERAL_YRegister[PWR_CHAR_SIZE];
  char16_t GENERAL_ZRegister[PWR_CHAR_SIZE];
  int32_t GENERAL_XYZShowLeadingZeros;
  int32_t GENERAL_XYZLeadingZerosNumOfDigit;

  // STARTUP
  PTRARRAY_t* STARTUP_ProgramCode;

  // MOTION
  char16_t MOTION_BlockPrefix[PWR_TEXT_SIZE];
  char16_t MOTION_LinearMotionCode[PWR_TEXT_SIZE];
  char16_t MOTION_RapidMotionCode[PWR_TEXT_SIZE];
  char16_t MOTION_BlockPostfix[PWR_TEXT_SIZE];
  int32_t MOTION_Order;
  int32_t MOTION_RapidFormat;
  double MOTION_ScaleFactorX;
  double MOTION_ScaleFactorY;
  double MOTION_ScaleFactorZ;
  int32_t MOTION_NumOfDecimalPlaces;
  PTRARRAY_t* MOTION_LinearBlock;
  PTRARRAY_t* MOTION_RapidBlock;
  int32_t MOTION_ShowMotionTrailingZeros;
  int32_t MOTION_OutputCutMacroBeforePlunge;
  int32_t MOTION_OutputCutEndMacroAfterRetract;

  // CIRCLE
  char16_t CIRCLE_ClockwiseArcCode[PWR_TEXT_SIZE];
  char16_t CIRCLE_CClockwiseArcCode[PWR_TEXT_SIZE];
  char16_t CIRCLE_XYPlaneCode[PWR_TEXT_SIZE];
  char16_t CIRCLE_YZPlaneCode[PWR_TEXT_SIZE];
  char16_t CIRCLE_ZXPlaneCode[PWR_TEXT_SIZE];
  int32_t CIRCLE_ArcCenterCoordinate;
  int32_t CIRCLE_Format;
  int32_t CIRCLE_Modal;
  int32_t CIRCLE_SignedRadius;
  int32_t CIRCLE_SwitchPlanes;
  int32_t CIRCLE_LimitArcs;
  double CIRCLE_LimitAngle;
  PTRARRAY_t* CIRCLE_BlockXY;
  PTRARRAY_t* CIRCLE_BlockZX;
  PTRARRAY_t* CIRCLE_BlockYZ;
  int32_t CIRCLE_CurrentPlane;  // plane of the arc being posted: 0 XY, 1 ZX, 2 YZ; never in the file
  char16_t CIRCLE_IRegister[PWR_TEXT_SIZE];
  char16_t CIRCLE_JRegister[PWR_TEXT_SIZE];
  char16_t CIRCLE_KRegister[PWR_TEXT_SIZE];
  char16_t CIRCLE_RRegister[PWR_TEXT_SIZE];

  // SPINDLE
  char16_t SPINDLE_BlockPrefix[PWR_TEXT_SIZE];
  char16_t SPINDLE_Code[PWR_TEXT_SIZE];
  char16_t SPINDLE_BlockPostfix[PWR_TEXT_SIZE];
  char16_t SPINDLE_ClockwiseRotationCode[PWR_TEXT_SIZE];
  char16_t SPINDLE_CClockwiseRotationCode[PWR_TEXT_SIZE];
  char16_t SPINDLE_OffCode[PWR_TEXT_SIZE];
  double SPINDLE_HighValue;
  double SPINDLE_LowValue;
  double SPINDLE_ScaleFactor;
  int32_t SPINDLE_NumOfDecimalPlaces;
  PTRARRAY_t* SPINDLE_Block;
  int32_t SPINDLE_ShowSpindleTrailingZeros;
  char16_t SPINDLE_ConstantRotationSpeed[PWR_TEXT_SIZE];
  char16_t SPINDLE_ConstantSurfaceSpeed[PWR_TEXT_SIZE];

  // FEEDRATE
  char16_t FEEDRATE_BlockPrefix[PWR_TEXT_SIZE];
  char16_t FEEDRATE_Code[PWR_TEXT_SIZE];
  char16_t FEEDRATE_BlockPostfix[PWR_TEXT_SIZE];
  double FEEDRATE_HighValue;
  double FEEDRATE_LowValue;
  int32_t FEEDRATE_OutputPlace;
  PTRARRAY_t* FEEDRATE_Block;
  double FEEDRATE_ScaleFactor;
  int32_t FEEDRATE_NumOfDecimalPlaces;
  int32_t FEEDRATE_ShowTrailingZeros;
  double FEEDRATE_FeedScaleFactor;
  int32_t FEEDRATE_FeedNumOfDecimalPlaces;
  int32_t FEEDRATE_FeedShowTrailingZeros;
  double FEEDRATE_ZScaleFactor;
  char16_t FEEDRATE_UnitsPerRevolution[PWR_TEXT_SIZE];
  char16_t FEEDRATE_UnitsPerMinute[PWR_TEXT_SIZE];
  int32_t FEEDRATE_DoInverseTimeFeedRates;
  char16_t FEEDRATE_InverseTimeFeedRateOn[PWR_TEXT_SIZE];
  char16_t FEEDRATE_InverseTimeFeedRateOff[PWR_TEXT_SIZE];

  // TOOLCHANGE
  PTRARRAY_t* TOOLCHANGE_FirstMacro;
  PTRARRAY_t* TOOLCHANGE_Macro;
  PTRARRAY_t* TOOLCHANGE_CutComLeft;
  PTRARRAY_t* TOOLCHANGE_CutComRight;
  PTRARRAY_t* TOOLCHANGE_CutComOff;
  char16_t TOOLCHANGE_AdjustRegister[PWR_CHAR_SIZE];
  int32_t TOOLCHANGE_Use2DigitFormat;
  int32_t TOOLCHANGE_OutputToolListAsComments;

  // GENERALMOTION
  char16_t GENERALMOTION_ClockwiseRotation[PWR_TEXT_SIZE];
  char16_t GENERALMOTION_CClockwiseRotation[PWR_TEXT_SIZE];
  char16_t GENERALMOTION_Aaxis[PWR_TEXT_SIZE];
  char16_t GENERALMOTION_Baxis[PWR_TEXT_SIZE];
  char16_t GENERALMOTION_Caxis[PWR_TEXT_SIZE];
  double GENERALMOTION_ScaleFactor;
  int32_t GENERALMOTION_NumOfDecimalPlaces;
  int32_t GENERALMOTION_ShowTrailingZeros;
  int32_t GENERALMOTION_RestrictToPositiveAngles;
  int32_t GENERALMOTION_IgnoreRotationDirMacro;
  PTRARRAY_t* GENERALMOTION_LinearBlock;
  PTRARRAY_t* GENERALMOTION_RapidBlock;

  // END
  PTRARRAY_t* END_ProgramCode;

  // MISCELLANEOUS
  char16_t MISCELLANEOUS_CoolantOff[PWR_TEXT_SIZE];
  char16_t MISCELLANEOUS_CoolantOn[PWR_TEXT_SIZE];
  char16_t MISCELLANEOUS_CoolantMist[PWR_TEXT_SIZE];
  char16_t MISCELLANEOUS_CoolantFlood[PWR_TEXT_SIZE];
  char16_t MISCELLANEOUS_CoolantThru[PWR_TEXT_SIZE];
  char16_t MISCELLANEOUS_CoolantTap[PWR_TEXT_SIZE];
  char16_t MISCELLANEOUS_CoolantAir[PWR_TEXT_SIZE];
  char16_t MISCELLANEOUS_CoolantAirOff[PWR_TEXT_SIZE];
  char16_t MISCELLANEOUS_CoolantMistOff[PWR_TEXT_SIZE];
  char16_t MISCELLANEOUS_CoolantFloodOff[PWR_TEXT_SIZE];
  char16_t MISCELLANEOUS_CoolantThruOff[PWR_TEXT_SIZE];
  char16_t MISCELLANEOUS_CoolantTapOff[PWR_TEXT_SIZE];
  char16_t MISCELLANEOUS_CompensationOff[PWR_TEXT_SIZE];
  char16_t MISCELLANEOUS_CompensationLeft[PWR_TEXT_SIZE];
  char16_t MISCELLANEOUS_CompensationRight[PWR_TEXT_SIZE];
  char16_t MISCELLANEOUS_CompensationLength[PWR_TEXT_SIZE];
  char16_t MISCELLANEOUS_WorkOffset[PWR_TEXT_SIZE];

  // INFORMATION
  double INFORMATION_Version;  // file version; 0 after creation, 16 current

  // CYCLES: cycle codes
  char16_t CYCLES_DrillDwell[PWR_TEXT_SIZE];
  char16_t CYCLES_DrillNoDwell[PWR_TEXT_SIZE];
  char16_t CYCLES_Deep[PWR_TEXT_SIZE];
  char16_t CYCLES_BreakChip[PWR_TEXT_SIZE];
  char16_t CYCLES_TapClockwise[PWR_TEXT_SIZE];
  char16_t CYCLES_TapCClockwise[PWR_TEXT_SIZE];
  char16_t CYCLES_PeckTapClockwise[PWR_TEXT_SIZE];
  char16_t CYCLES_PeckTapCClockwise[PWR_TEXT_SIZE];
  char16_t CYCLES_BoreDragDwell[PWR_TEXT_SIZE];
  char16_t CYCLES_BoreDragNoDwell[PWR_TEXT_SIZE];
  char16_t CYCLES_BoreNoDragDwellOrient[PWR_TEXT_SIZE];
  char16_t CYCLES_BoreNoDragNoDwellOrient[PWR_TEXT_SIZE];
  char16_t CYCLES_BoreNoDragDwellNoOrient[PWR_TEXT_SIZE];
  char16_t CYCLES_BoreNoDragNoDwellNoOrient[PWR_TEXT_SIZE];
  char16_t CYCLES_BoreManualDwell[PWR_TEXT_SIZE];
  char16_t CYCLES_BoreManualNoDwell[PWR_TEXT_SIZE];
  char16_t CYCLES_BoreReverseDwell[PWR_TEXT_SIZE];
  char16_t CYCLES_BoreReverseNoDwell[PWR_TEXT_SIZE];
  char16_t CYCLES_CounterSink[PWR_TEXT_SIZE];
  char16_t CYCLES_CycleOff[PWR_TEXT_SIZE];
  char16_t CYCLES_RigidTapClockwise[PWR_TEXT_SIZE];
  char16_t CYCLES_RigidTapCClockwise[PWR_TEXT_SIZE];
  char16_t CYCLES_UDDrill01[PWR_TEXT_SIZE];
  char16_t CYCLES_UDDrill02[PWR_TEXT_SIZE];
  char16_t CYCLES_UDDrill03[PWR_TEXT_SIZE];
  char16_t CYCLES_UDDrill04[PWR_TEXT_SIZE];
  char16_t CYCLES_UDTap01[PWR_TEXT_SIZE];
  char16_t CYCLES_UDTap02[PWR_TEXT_SIZE];
  char16_t CYCLES_UDTap03[PWR_TEXT_SIZE];
  char16_t CYCLES_UDTap04[PWR_TEXT_SIZE];
  char16_t CYCLES_UDBore01[PWR_TEXT_SIZE];
  char16_t CYCLES_UDBore02[PWR_TEXT_SIZE];
  char16_t CYCLES_UDRBore01[PWR_TEXT_SIZE];
  char16_t CYCLES_UDRBore02[PWR_TEXT_SIZE];
  int32_t CYCLES_Optimize;
  double CYCLES_ScaleFactor;
  double CYCLES_ScaleFactorThreadFirstDepth;
  // CYCLES: cycle blocks
  PTRARRAY_t* CYCLES_DrillDwellCode;
  PTRARRAY_t* CYCLES_DrillNoDwellCode;
  PTRARRAY_t* CYCLES_DeepCode;
  PTRARRAY_t* CYCLES_BreakChipCode;
  PTRARRAY_t* CYCLES_TapCWCode;
  PTRARRAY_t* CYCLES_TapCCWode;  // keyed so in every file
  PTRARRAY_t* CYCLES_PeckTapCWCode;
  PTRARRAY_t* CYCLES_PeckTapCCWCode;
  PTRARRAY_t* CYCLES_BoreDragDwellCode;
  PTRARRAY_t* CYCLES_BoreDragNoDwellCode;
  PTRARRAY_t* CYCLES_BoreNoDragDOCode;
  PTRARRAY_t* CYCLES_BoreNoDragDNOCode;
  PTRARRAY_t* CYCLES_BoreNoDragNDOCode;
  PTRARRAY_t* CYCLES_BoreNoDragNDNOCode;
  PTRARRAY_t* CYCLES_BoreManualDwellCode;
  PTRARRAY_t* CYCLES_BoreManualNoDwellCode;
  PTRARRAY_t* CYCLES_BoreReverseDwellCode;
  PTRARRAY_t* CYCLES_BoreReverseNoDwellCode;
  PTRARRAY_t* CYCLES_CounterSinkCode;
  PTRARRAY_t* CYCLES_CycleOffCode;
  PTRARRAY_t* CYCLES_RigidTapClockwiseCode;
  PTRARRAY_t* CYCLES_RigidTapCClockwiseCode;
  PTRARRAY_t* CYCLES_UDDrill01Code;
  PTRARRAY_t* CYCLES_UDDrill02Code;
  PTRARRAY_t* CYCLES_UDDrill03Code;
  PTRARRAY_t* CYCLES_UDDrill04Code;
  PTRARRAY_t* CYCLES_UDTap01Code;
  PTRARRAY_t* CYCLES_UDTap02Code;
  PTRARRAY_t* CYCLES_UDTap03Code;
  PTRARRAY_t* CYCLES_UDTap04Code;
  PTRARRAY_t* CYCLES_UDBore01Code;
  PTRARRAY_t* CYCLES_UDBore02Code;
  PTRARRAY_t* CYCLES_UDRBore01Code;
  PTRARRAY_t* CYCLES_UDRBore02Code;
  // CYCLES: turning-thread and machine-control cycles, a code and its block each
  char16_t CYCLES_TurnCycleThreadAutomatic[PWR_TEXT_SIZE];
  PTRARRAY_t* CYCLES_TurnCycleThreadAutomaticCode;
  char16_t CYCLES_TurnCycleThreadBoxCycle[PWR_TEXT_SIZE];
  PTRARRAY_t* CYCLES_TurnCycleThreadBoxCycleCode;
  char16_t CYCLES_TurnCycleThreadSingleBlock[PWR_TEXT_SIZE];
  PTRARRAY_t* CYCLES_TurnCycleThreadSingleBlockCode;
  char16_t CYCLES_MachineControlCycle1[PWR_TEXT_SIZE];
  PTRARRAY_t* CYCLES_MachControlCycle1Code;
  char16_t CYCLES_MachineControlCycle2[PWR_TEXT_SIZE];
  PTRARRAY_t* CYCLES_MachControlCycle2Code;
  char16_t CYCLES_MachineControlCycle3[PWR_TEXT_SIZE];
  PTRARRAY_t* CYCLES_MachControlCycle3Code;
  char16_t CYCLES_MachineControlCycle4[PWR_TEXT_SIZE];
  PTRARRAY_t* CYCLES_MachControlCycle4Code;
  // CYCLES: registers and options
  char16_t CYCLES_FeedrateRegister[PWR_CHAR_SIZE];
  char16_t CYCLES_IncRegister[PWR_CHAR_SIZE];
  char16_t CYCLES_DwellRegister[PWR_CHAR_SIZE];
  char16_t CYCLES_OrientRegister[PWR_CHAR_SIZE];
  char16_t CYCLES_ClearRegister[PWR_CHAR_SIZE];
  char16_t CYCLES_OptCycleCoordBlk[PWR_TEXT_SIZE];
  int32_t CYCLES_NumOfDecimalPlacesForDwell;
  int32_t CYCLES_NumOfDecimalPlacesForThreadFirstDepth;

  // HELIXSPIRAL
  char16_t HELIXSPIRAL_ClockwiseArcCodeHelix[PWR_TEXT_SIZE];
  char16_t HELIXSPIRAL_CClockwiseArcCodeHelix[PWR_TEXT_SIZE];
  PTRARRAY_t* HELIXSPIRAL_BlockXYHelix;
  PTRARRAY_t* HELIXSPIRAL_BlockZXHelix;
  PTRARRAY_t* HELIXSPIRAL_BlockYZHelix;
  char16_t HELIXSPIRAL_ClockwiseArcCodeSpiral[PWR_TEXT_SIZE];
  char16_t HELIXSPIRAL_CClockwiseArcCodeSpiral[PWR_TEXT_SIZE];
  PTRARRAY_t* HELIXSPIRAL_BlockXYSpiral;
  PTRARRAY_t* HELIXSPIRAL_BlockZXSpiral;
  PTRARRAY_t* HELIXSPIRAL_BlockYZSpiral;

  // SETUP
  PTRARRAY_t* SETUP_Setup0Block;
  PTRARRAY_t* SETUP_Setup1Block;
  char16_t SETUP_WorkOffsetBlock[PWR_TEXT_SIZE];  // its lines joined by CR LF

  // CUTMOTIONSTARTUP, CUTMOTIONEND
  PTRARRAY_t* CUTMOTIONSTARTUP_CutMotionCode;
  PTRARRAY_t* CUTMOTIONEND_CutMotionCode;

  // 3PEXTRUSION and 3PTEMPERATURE: read from files, never written
  char16_t _3PEXTRUSION_Code[PWR_TEXT_SIZE];
  char16_t _3PEXTRUSION_Block[PWR_TEXT_SIZE];
  int32_t _3PEXTRUSION_NumOfDecimalPlaces;
  char16_t _3PTEMPERATURE_ExtruderSetCode[PWR_TEXT_SIZE];
  char16_t _3PTEMPERATURE_ExtruderWaitToBeReachedCode[PWR_TEXT_SIZE];
  char16_t _3PTEMPERATURE_BedSetCode[PWR_TEXT_SIZE];
  char16_t _3PTEMPERATURE_BedWaitToBeReachedCode[PWR_TEXT_SIZE];
  char16_t _3PTEMPERATURE_SetBlock[PWR_TEXT_SIZE];
  char16_t _3PTEMPERATURE_WaitBlock[PWR_TEXT_SIZE];
  int32_t _3PTEMPERATURE_NumOfDecimalPlaces;
};

// New zero-filled record with its 67 empty line lists in *out; 0, or -7 or
// the list creation's code (nothing is left allocated, *out untouched).
[[nodiscard]] int PwrCreate(POSTDEF_t** out);

// Frees every line of every list and empties the lists; texts, numbers and
// SETUP_WorkOffsetBlock stay. A null record does nothing. Returns 0.
int PwrClearLists(POSTDEF_t* postDef);

// Frees the lines, the lists and the record and clears *postDef; null is
// accepted. Returns 0.
int PwrFree(POSTDEF_t** postDef);

// Rebuilds the six macro lists with their capacity equal to their line count;
// 0, or -7 / the list creation's code (the list concerned keeps its lines).
[[nodiscard]] int PwrCompactMacroLists(POSTDEF_t* postDef);

// Gives every field its factory default; SPINDLE_Block and FEEDRATE_Block are
// replaced by their computed line, other lists are left alone. 0, -2 for a
// null record, -7 when a line cannot be allocated (every other field is set).
[[nodiscard]] int PwrSetDefaults(POSTDEF_t* postDef);

// Appends a copy of the first length characters of text as a new line;
// 0, -2 for a null list or a bad length, -7 or the list's code (nothing is
// added then).
[[nodiscard]] int PwrListAppendCopy(PTRARRAY_t* list, const char16_t* text, int length);

// Frees every line of a list and empties it; a null list does nothing.
void PwrListClear(PTRARRAY_t* list);
