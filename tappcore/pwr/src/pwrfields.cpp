/*
 * Describes a POSTDEF_t record as constant data and finds the description that belongs to a key
 * read from a file. A section name goes through PwrSectionFind to a section index, and
 * PwrFieldFind turns that index plus a key into a row of kFields. The row's byte offset then lets
 * PwrFieldText, PwrFieldInt, PwrFieldReal or PwrFieldList reach the member inside a given record.
 * Callers that need all rows walk the tables themselves in order. The only state built at run time
 * is the key map, made on the first search and not changed afterwards.
 */
#include "pwrfields.h"

#include <string>
#include <unordered_map>

namespace {

// One field kind a line, as the table below reads.
// clang-format off
#define PWR_KEY(key) u"" #key
// The member name is pasted from section and key, so PWR_AT(GENERAL, Mode) is the offset of
// GENERAL_Mode. Renaming a member therefore breaks the build here instead of silently moving a
// field.
#define PWR_AT(sec, key) offsetof(POSTDEF_t, sec##_##key)
// An identifier cannot begin with a digit, so these members carry a leading underscore:
// PWR_AT3P(EXTRUSION, Code) is the offset of _3PEXTRUSION_Code. The row macros below paste the
// plain form, which is why the 3P rows are spelled out in full.
#define PWR_AT3P(sec, key) offsetof(POSTDEF_t, _3P##sec##_##key)

// The values follow the member order of PWRFIELD_t, so a change to that struct must be carried
// into each of these macros and into the rows written out by hand. TXT(GENERAL, AbsCode, u"G90")
// gives section PWR_SEC_GENERAL, key "AbsCode", the offset of GENERAL_AbsCode and default "G90".
// The key passes through this macro before it is turned into text, so a key that is also a macro
// name would be expanded first.
#define TXT(sec, key, def) {PWR_SEC_##sec, PWR_KEY(key), PWR_KIND_TEXT, PWR_AT(sec, key), def, 0, 0, PWR_END_NONE, 0}
#define TXT_F(sec, key, def, flags) {PWR_SEC_##sec, PWR_KEY(key), PWR_KIND_TEXT, PWR_AT(sec, key), def, 0, 0, PWR_END_NONE, flags}
// The default is a string, not a character, because it shares the textDefault column. It may hold
// one character at most, since the member has room for that and the terminator; nullptr means
// empty.
#define CHR(sec, key, def) {PWR_SEC_##sec, PWR_KEY(key), PWR_KIND_CHAR, PWR_AT(sec, key), def, 0, 0, PWR_END_NONE, 0}
// The default travels in the double column numberDefault, which holds every int32_t value exactly.
#define INT(sec, key, def) {PWR_SEC_##sec, PWR_KEY(key), PWR_KIND_INT, PWR_AT(sec, key), nullptr, def, 0, PWR_END_NONE, 0}
// The rows using this form pass PWR_FLAG_NO_DEFAULT, so their 0 only fills the column and is not a
// default.
#define INT_F(sec, key, def, flags) {PWR_SEC_##sec, PWR_KEY(key), PWR_KIND_INT, PWR_AT(sec, key), nullptr, def, 0, PWR_END_NONE, flags}
// Six digits are written after the point. A field that needs another precision is spelled out in
// the table: GENERALMOTION ScaleFactor asks for 12, because six would turn 57.295779513082 into
// 57.295780.
#define REAL(sec, key, def) {PWR_SEC_##sec, PWR_KEY(key), PWR_KIND_REAL, PWR_AT(sec, key), nullptr, def, 6, PWR_END_NONE, 0}
// The key is given without the "Start" that opens the block in a file: LIST(SETUP, Setup0Block,
// BEGINS) is found under "Setup0BlockStart". The rule is pasted as well, here to PWR_END_BEGINS.
// Neither default column means anything for a list.
#define LIST(sec, key, rule) {PWR_SEC_##sec, PWR_KEY(key), PWR_KIND_LIST, PWR_AT(sec, key), nullptr, 0, 0, PWR_END_##rule, 0}
// With PWR_FLAG_ONE_LINE among the flags the bare key is accepted too, so the same list can be
// filled from a single value line or from a block.
#define LIST_F(sec, key, rule, flags) {PWR_SEC_##sec, PWR_KEY(key), PWR_KIND_LIST, PWR_AT(sec, key), nullptr, 0, 0, PWR_END_##rule, flags}
#define CYCLE_BLOCK(key) LIST(CYCLES, key, EQUAL)
// A null text default normally means an empty string. The flag makes the difference here: the
// member is left as it is instead of being emptied.
#define NO_DEFAULT_TXT(sec, key) TXT_F(sec, key, nullptr, PWR_FLAG_NO_DEFAULT)
// clang-format on

constexpr uint8_t kNotWritten = PWR_FLAG_NOT_WRITTEN;
// A legacy row shares its offset with the current row of the same member. Without the not-written
// bit the value would go out twice, under the old and the new key. Without the no-default bit both
// rows would claim a default: FeedValueScaleFactor carries 0, while FEEDRATE FeedScaleFactor
// carries 1.0 for the same member.
constexpr uint8_t kLegacy = PWR_FLAG_LEGACY | PWR_FLAG_NOT_WRITTEN | PWR_FLAG_NO_DEFAULT;

// The row order must match PWRSECTION_t, because the enumerator is the index and PwrSectionFind
// returns the row number as the section. A new section needs its enumerator and its row at the
// same position, and each row needs a name, since the search compares against all of them. The
// banner need not repeat the name: GENERALMOTION is announced as 4AXIS MOTION.
const PWRSECTIONDEF_t kSections[PWR_SECTION_COUNT] = {
    {u"INFORMATION", u"INFORMATION SECTION", false},
    {u"GENERAL", u"GENERAL DEFINITION SECTION", false},
    {u"MOTION", u"MOTION DEFINITION SECTION", true},
    {u"CIRCLE", u"CIRCLE DEFINITION SECTION", true},
    {u"HELIXSPIRAL", u"HELIXSPIRAL DEFINITION SECTION", true},
    {u"GENERALMOTION", u"4AXIS MOTION DEFINITION SECTION", true},
    {u"SETUP", u"SETUP MOTION DEFINITION SECTION", false},
    {u"SPINDLE", u"SPINDLE DEFINITION SECTION", false},
    {u"FEEDRATE", u"FEEDRATE DEFINITION SECTION", false},
    {u"MISCELLANEOUS", u"MISCELLANEOUS DEFINITION SECTION", false},
    {u"STARTUP", u"STARTUP DEFINITION SECTION", false},
    {u"TOOLCHANGE", u"TOOLCHANGE DEFINITION SECTION", true},
    {u"CYCLES", u"CYCLES DEFINITION SECTION", true},
    {u"END", u"END DEFINITION SECTION", false},
    {u"CUTMOTIONSTARTUP", u"CUT MOTION STARTUP DEFINITION SECTION", false},
    {u"CUTMOTIONEND", u"CUT MOTION END DEFINITION SECTION", false},
    {u"3PEXTRUSION", nullptr, false},
    {u"3PTEMPERATURE", nullptr, false},
};

// The order of rows is the order in the file, so moving a row moves its line. The section column
// says where a key is read, not where the member lives: FeedValueScaleFactor is a GENERALMOTION
// key that fills a FEEDRATE member. Offset and kind must agree with the member's real type,
// because the accessors cast without a check. Within a section each key must be unique, and no
// value key may equal a block key with "Start" added, or the later row could not be found.
const PWRFIELD_t kFields[] = {
    {PWR_SEC_INFORMATION, u"Version", PWR_KIND_REAL, PWR_AT(INFORMATION, Version), nullptr, 0, 3, PWR_END_NONE,
     PWR_FLAG_NO_DEFAULT},

    {PWR_SEC_GENERAL, u"OutputFileExt", PWR_KIND_EXT, PWR_AT(GENERAL, OutputFileExt), nullptr, 0, 0, PWR_END_NONE, 0},
    CHR(GENERAL, StartReadingChar, u"%"),
    CHR(GENERAL, StopReadingChar, u"%"),
    INT(GENERAL, UseSequencNo, 1),
    TXT(GENERAL, PrefixLetter, u"N"),
    INT(GENERAL, Increment, 1),
    INT(GENERAL, SequenceStartNo, 1),
    INT(GENERAL, ShowLeadingZeros, 1),
    INT(GENERAL, LeadingZerosNumOfDigit, 3),
    INT(GENERAL, Mode, 0),
    TXT(GENERAL, AbsCode, u"G90"),
    TXT(GENERAL, IncCode, u"G91"),
    TXT(GENERAL, AbsCenterCode, u"G92"),
    INT(GENERAL, Units, 0),
    TXT(GENERAL, InchCode, u"G20"),
    TXT(GENERAL, MetricCode, u"G21"),
    INT(GENERAL, ModalGCode, 1),
    INT(GENERAL, ModalXYZ, 1),
    INT(GENERAL, ModalFeedrate, 1),
    INT(GENERAL, ModalSpindle, 1),
    INT(GENERAL, Delimiter, 1),
    CHR(GENERAL, UserDefinedDelimiter, nullptr),
    CHR(GENERAL, EndBlockCharacter, nullptr),
    INT(GENERAL, OutputPlusSign, 0),
    INT(GENERAL, CommentOutput, 0),
    TXT(GENERAL, CommentStartChar, u"("),
    TXT(GENERAL, CommentEndChar, u")"),
    INT(GENERAL, CommentSequenceMode, 0),
    CHR(GENERAL, XRegister, u"X"),
    CHR(GENERAL, YRegister, u"Y"),
    CHR(GENERAL, ZRegister, u"Z"),
    INT(GENERAL, XYZShowLeadingZeros, 1),
    INT(GENERAL, XYZLeadingZerosNumOfDigit, 1),

    TXT(MOTION, BlockPrefix, nullptr),
    TXT(MOTION, LinearMotionCode, u"G01"),
    TXT(MOTION, RapidMotionCode, u"G00"),
    TXT(MOTION, BlockPostfix, nullptr),
    INT(MOTION, Order, 0),
    INT(MOTION, RapidFormat, 1),
    REAL(MOTION, ScaleFactorX, 1.0),
    REAL(MOTION, ScaleFactorY, 1.0),
    REAL(MOTION, ScaleFactorZ, 1.0),
    INT(MOTION, NumOfDecimalPlaces, 6),
    LIST_F(MOTION, LinearBlock, FIRST18, PWR_FLAG_ONE_LINE),
    INT_F(MOTION, ShowMotionTrailingZeros, 0, PWR_FLAG_NO_DEFAULT),
    LIST(MOTION, RapidBlock, FIRST18),
    INT(MOTION, OutputCutMacroBeforePlunge, 0),
    INT(MOTION, OutputCutEndMacroAfterRetract, 0),

    TXT(CIRCLE, ClockwiseArcCode, u"G02"),
    TXT(CIRCLE, CClockwiseArcCode, u"G03"),
    TXT(CIRCLE, XYPlaneCode, u"G17"),
    TXT(CIRCLE, YZPlaneCode, u"G19"),
    TXT(CIRCLE, ZXPlaneCode, u"G18"),
    LIST(CIRCLE, BlockXY, EQUAL),
    LIST(CIRCLE, BlockZX, EQUAL),
    LIST(CIRCLE, BlockYZ, EQUAL),
    INT(CIRCLE, ArcCenterCoordinate, 0),
    INT(CIRCLE, Modal, 0),
    INT(CIRCLE, Format, 0),
    INT(CIRCLE, SignedRadius, 0),
    INT(CIRCLE, SwitchPlanes, 0),
    INT(CIRCLE, LimitArcs, 0),
    REAL(CIRCLE, LimitAngle, 180.0),
    TXT(CIRCLE, IRegister, u"I"),
    TXT(CIRCLE, JRegister, u"J"),
    TXT(CIRCLE, KRegister, u"K"),
    TXT(CIRCLE, RRegister, u"R"),
    {PWR_SEC_CIRCLE, nullptr, PWR_KIND_INT, PWR_AT(CIRCLE, CurrentPlane), nullptr, 0, 0, PWR_END_NONE, kNotWritten},
    // The one block of older files, copied into each plane block.
    {PWR_SEC_CIRCLE, u"Block", PWR_KIND_LIST, PWR_AT(CIRCLE, BlockXY), nullptr, 0, 0, PWR_END_EQUAL,
     kLegacy | PWR_FLAG_ALL_PLANES},

    NO_DEFAULT_TXT(HELIXSPIRAL, ClockwiseArcCodeHelix),
    NO_DEFAULT_TXT(HELIXSPIRAL, CClockwiseArcCodeHelix),
    NO_DEFAULT_TXT(HELIXSPIRAL, ClockwiseArcCodeSpiral),
    NO_DEFAULT_TXT(HELIXSPIRAL, CClockwiseArcCodeSpiral),
    LIST(HELIXSPIRAL, BlockXYHelix, EQUAL),
    LIST(HELIXSPIRAL, BlockZXHelix, EQUAL),
    LIST(HELIXSPIRAL, BlockYZHelix, EQUAL),
    LIST(HELIXSPIRAL, BlockXYSpiral, EQUAL),
    LIST(HELIXSPIRAL, BlockZXSpiral, EQUAL),
    LIST(HELIXSPIRAL, BlockYZSpiral, EQUAL),

    TXT(GENERALMOTION, ClockwiseRotation, u"-"),
    TXT(GENERALMOTION, CClockwiseRotation, nullptr),
    TXT(GENERALMOTION, Aaxis, u"A"),
    TXT(GENERALMOTION, Baxis, u"B"),
    TXT(GENERALMOTION, Caxis, u"C"),
    {PWR_SEC_GENERALMOTION, u"ScaleFactor", PWR_KIND_REAL, PWR_AT(GENERALMOTION, ScaleFactor), nullptr, 57.295779513082,
     12, PWR_END_NONE, 0},
    INT(GENERALMOTION, ShowTrailingZeros, 1),
    INT(GENERALMOTION, NumOfDecimalPlaces, 1),
    INT_F(GENERALMOTION, RestrictToPositiveAngles, 0, PWR_FLAG_NO_DEFAULT),
    INT(GENERALMOTION, IgnoreRotationDirMacro, 1),
    LIST(GENERALMOTION, LinearBlock, TOOLAXIS),
    LIST(GENERALMOTION, RapidBlock, BEGINS),
    // Keys of files that still called the section TOOLAXIS.
    {PWR_SEC_GENERALMOTION, u"TableCode", PWR_KIND_LIST, PWR_AT(GENERALMOTION, LinearBlock), nullptr, 0, 0,
     PWR_END_TOOLAXIS, kLegacy},
    {PWR_SEC_GENERALMOTION, u"HeadCode", PWR_KIND_LIST, PWR_AT(GENERALMOTION, LinearBlock), nullptr, 0, 0,
     PWR_END_TOOLAXIS, kLegacy},
    {PWR_SEC_GENERALMOTION, u"FeedValueScaleFactor", PWR_KIND_REAL, PWR_AT(FEEDRATE, FeedScaleFactor), nullptr, 0, 6,
     PWR_END_NONE, kLegacy},
    {PWR_SEC_GENERALMOTION, u"ShowFeedTrailingZeros", PWR_KIND_INT, PWR_AT(FEEDRATE, FeedShowTrailingZeros), nullptr, 0,
     0, PWR_END_NONE, kLegacy},
    {PWR_SEC_GENERALMOTION, u"FeedValNumOfDecimalPlaces", PWR_KIND_INT, PWR_AT(FEEDRATE, FeedNumOfDecimalPlaces),
     nullptr, 0, 0, PWR_END_NONE, kLegacy},

    LIST(SETUP, Setup0Block, BEGINS),
    LIST(SETUP, Setup1Block, BEGINS),
    {PWR_SEC_SETUP, u"WorkOffsetBlock", PWR_KIND_JOINED, PWR_AT(SETUP, WorkOffsetBlock), nullptr, 0, 0, PWR_END_BEGINS,
     0},

    TXT(SPINDLE, BlockPrefix, nullptr),
    TXT(SPINDLE, Code, u"S"),
    TXT(SPINDLE, BlockPostfix, nullptr),
    TXT(SPINDLE, ClockwiseRotationCode, u"M03"),
    TXT(SPINDLE, CClockwiseRotationCode, u"M04"),
    TXT(SPINDLE, OffCode, u"M05"),
    REAL(SPINDLE, HighValue, 10000.0),
    REAL(SPINDLE, LowValue, 100.0),
    REAL(SPINDLE, ScaleFactor, 1.0),
    INT(SPINDLE, NumOfDecimalPlaces, 2),
    LIST_F(SPINDLE, Block, EQUAL, PWR_FLAG_ONE_LINE | PWR_FLAG_ONE_LINE_EMPTY | PWR_FLAG_COMPUTED),
    INT_F(SPINDLE, ShowSpindleTrailingZeros, 0, PWR_FLAG_NO_DEFAULT),
    TXT(SPINDLE, ConstantSurfaceSpeed, nullptr),
    TXT(SPINDLE, ConstantRotationSpeed, nullptr),

    TXT(FEEDRATE, BlockPrefix, nullptr),
    TXT(FEEDRATE, Code, u"F"),
    TXT(FEEDRATE, BlockPostfix, nullptr),
    REAL(FEEDRATE, HighValue, 10000.0),
    REAL(FEEDRATE, LowValue, 100.0),
    REAL(FEEDRATE, ScaleFactor, 1.0),
    INT(FEEDRATE, NumOfDecimalPlaces, 2),
    LIST_F(FEEDRATE, Block, EQUAL, PWR_FLAG_ONE_LINE | PWR_FLAG_ONE_LINE_EMPTY | PWR_FLAG_COMPUTED),
    INT(FEEDRATE, OutputPlace, 1),
    INT_F(FEEDRATE, ShowTrailingZeros, 0, PWR_FLAG_NO_DEFAULT),
    REAL(FEEDRATE, FeedScaleFactor, 1.0),
    INT_F(FEEDRATE, FeedShowTrailingZeros, 0, PWR_FLAG_NO_DEFAULT),
    INT(FEEDRATE, FeedNumOfDecimalPlaces, 2),
    REAL(FEEDRATE, ZScaleFactor, 1.0),
    TXT(FEEDRATE, UnitsPerRevolution, nullptr),
    TXT(FEEDRATE, UnitsPerMinute, nullptr),
    INT(FEEDRATE, DoInverseTimeFeedRates, 0),
    TXT(FEEDRATE, InverseTimeFeedRateOn, nullptr),
    TXT(FEEDRATE, InverseTimeFeedRateOff, nullptr),

    TXT(MISCELLANEOUS, CoolantMist, u"M07"),
    TXT(MISCELLANEOUS, CoolantFlood, u"M08"),
    TXT(MISCELLANEOUS, CoolantThru, u"M50"),
    TXT(MISCELLANEOUS, CoolantTap, u"M51"),
    TXT(MISCELLANEOUS, CoolantAir, u"M37"),
    TXT(MISCELLANEOUS, CoolantMistOff, u"M09"),
    TXT(MISCELLANEOUS, CoolantFloodOff, u"M09"),
    TXT(MISCELLANEOUS, CoolantThruOff, u"M55"),
    TXT(MISCELLANEOUS, CoolantTapOff, u"M09"),
    TXT(MISCELLANEOUS, CoolantAirOff, u"M38"),
    TXT(MISCELLANEOUS, CompensationOff, u"G40"),
    TXT(MISCELLANEOUS, CompensationLeft, u"G41"),
    TXT(MISCELLANEOUS, CompensationRight, u"G42"),
    TXT(MISCELLANEOUS, CompensationLength, u"G43"),
    TXT(MISCELLANEOUS, WorkOffset, u"G"),
    TXT_F(MISCELLANEOUS, CoolantOff, u"M09", kNotWritten),
    TXT_F(MISCELLANEOUS, CoolantOn, u"M51", kNotWritten),

    LIST(STARTUP, ProgramCode, BEGINS),

    CHR(TOOLCHANGE, AdjustRegister, u"H"),
    LIST(TOOLCHANGE, FirstMacro, FIRST19),
    LIST(TOOLCHANGE, Macro, BEGINS),
    LIST(TOOLCHANGE, CutComLeft, FIRST19),
    LIST(TOOLCHANGE, CutComRight, FIRST19),
    LIST(TOOLCHANGE, CutComOff, FIRST19),
    INT(TOOLCHANGE, Use2DigitFormat, 0),
    INT(TOOLCHANGE, OutputToolListAsComments, 0),

    TXT(CYCLES, DrillDwell, u"G82"),
    TXT(CYCLES, DrillNoDwell, u"G81"),
    TXT(CYCLES, Deep, u"G83"),
    TXT(CYCLES, BreakChip, u"G83"),
    TXT(CYCLES, CounterSink, u"G82"),
    TXT(CYCLES, TapClockwise, u"G84"),
    TXT(CYCLES, TapCClockwise, u"G84"),
    TXT(CYCLES, PeckTapClockwise, u"G84"),
    TXT(CYCLES, PeckTapCClockwise, u"G84"),
    TXT(CYCLES, BoreDragDwell, u"G89"),
    TXT(CYCLES, BoreDragNoDwell, u"G85"),
    TXT(CYCLES, BoreNoDragDwellOrient, u"G76"),
    TXT(CYCLES, BoreNoDragDwellNoOrient, u"G86"),
    TXT(CYCLES, BoreNoDragNoDwellOrient, u"G76"),
    TXT(CYCLES, BoreNoDragNoDwellNoOrient, u"G86"),
    TXT(CYCLES, BoreManualDwell, u"G87"),
    TXT(CYCLES, BoreManualNoDwell, u"G87"),
    TXT(CYCLES, BoreReverseDwell, u"G86"),
    TXT(CYCLES, BoreReverseNoDwell, u"G86"),
    TXT(CYCLES, CycleOff, u"G80"),
    TXT(CYCLES, RigidTapClockwise, u"T00"),
    TXT(CYCLES, RigidTapCClockwise, u"T01"),
    NO_DEFAULT_TXT(CYCLES, UDDrill01),
    NO_DEFAULT_TXT(CYCLES, UDDrill02),
    NO_DEFAULT_TXT(CYCLES, UDDrill03),
    NO_DEFAULT_TXT(CYCLES, UDDrill04),
    NO_DEFAULT_TXT(CYCLES, UDTap01),
    NO_DEFAULT_TXT(CYCLES, UDTap02),
    NO_DEFAULT_TXT(CYCLES, UDTap03),
    NO_DEFAULT_TXT(CYCLES, UDTap04),
    NO_DEFAULT_TXT(CYCLES, UDBore01),
    NO_DEFAULT_TXT(CYCLES, UDBore02),
    NO_DEFAULT_TXT(CYCLES, UDRBore01),
    NO_DEFAULT_TXT(CYCLES, UDRBore02),
    NO_DEFAULT_TXT(CYCLES, TurnCycleThreadAutomatic),
    NO_DEFAULT_TXT(CYCLES, TurnCycleThreadBoxCycle),
    NO_DEFAULT_TXT(CYCLES, TurnCycleThreadSingleBlock),
    NO_DEFAULT_TXT(CYCLES, MachineControlCycle1),
    NO_DEFAULT_TXT(CYCLES, MachineControlCycle2),
    NO_DEFAULT_TXT(CYCLES, MachineControlCycle3),
    NO_DEFAULT_TXT(CYCLES, MachineControlCycle4),
    REAL(CYCLES, ScaleFactor, 1.0),
    REAL(CYCLES, ScaleFactorThreadFirstDepth, 10000.0),
    INT(CYCLES, Optimize, 0),
    CHR(CYCLES, FeedrateRegister, u"F"),
    CHR(CYCLES, IncRegister, u"Q"),
    CHR(CYCLES, DwellRegister, u"P"),
    CHR(CYCLES, ClearRegister, u"R"),
    CHR(CYCLES, OrientRegister, u"Q"),
    CYCLE_BLOCK(DrillDwellCode),
    CYCLE_BLOCK(DrillNoDwellCode),
    CYCLE_BLOCK(DeepCode),
    CYCLE_BLOCK(BreakChipCode),
    CYCLE_BLOCK(TapCWCode),
    CYCLE_BLOCK(CounterSinkCode),
    CYCLE_BLOCK(TapCCWode),
    CYCLE_BLOCK(PeckTapCWCode),
    CYCLE_BLOCK(PeckTapCCWCode),
    CYCLE_BLOCK(BoreDragDwellCode),
    CYCLE_BLOCK(BoreDragNoDwellCode),
    CYCLE_BLOCK(BoreNoDragDOCode),
    CYCLE_BLOCK(BoreNoDragDNOCode),
    CYCLE_BLOCK(BoreNoDragNDOCode),
    CYCLE_BLOCK(BoreNoDragNDNOCode),
    CYCLE_BLOCK(BoreManualDwellCode),
    CYCLE_BLOCK(BoreManualNoDwellCode),
    CYCLE_BLOCK(BoreReverseDwellCode),
    CYCLE_BLOCK(BoreReverseNoDwellCode),
    CYCLE_BLOCK(RigidTapClockwiseCode),
    CYCLE_BLOCK(RigidTapCClockwiseCode),
    CYCLE_BLOCK(UDDrill01Code),
    CYCLE_BLOCK(UDDrill02Code),
    CYCLE_BLOCK(UDDrill03Code),
    CYCLE_BLOCK(UDDrill04Code),
    CYCLE_BLOCK(UDTap01Code),
    CYCLE_BLOCK(UDTap02Code),
    CYCLE_BLOCK(UDTap03Code),
    CYCLE_BLOCK(UDTap04Code),
    CYCLE_BLOCK(UDBore01Code),
    CYCLE_BLOCK(UDBore02Code),
    CYCLE_BLOCK(UDRBore01Code),
    CYCLE_BLOCK(UDRBore02Code),
    CYCLE_BLOCK(TurnCycleThreadAutomaticCode),
    CYCLE_BLOCK(TurnCycleThreadBoxCycleCode),
    CYCLE_BLOCK(TurnCycleThreadSingleBlockCode),
    CYCLE_BLOCK(MachControlCycle1Code),
    CYCLE_BLOCK(MachControlCycle2Code),
    CYCLE_BLOCK(MachControlCycle3Code),
    CYCLE_BLOCK(MachControlCycle4Code),
    CYCLE_BLOCK(CycleOffCode),
    TXT(CYCLES, OptCycleCoordBlk, nullptr),
    INT(CYCLES, NumOfDecimalPlacesForDwell, 0),
    INT(CYCLES, NumOfDecimalPlacesForThreadFirstDepth, 0),

    LIST(END, ProgramCode, BEGINS),
    LIST(CUTMOTIONSTARTUP, CutMotionCode, FIRST22),
    LIST(CUTMOTIONEND, CutMotionCode, FIRST18),

    {PWR_SEC_3PEXTRUSION, u"Code", PWR_KIND_TEXT, PWR_AT3P(EXTRUSION, Code), u"E", 0, 0, PWR_END_NONE, kNotWritten},
    {PWR_SEC_3PEXTRUSION, u"Block", PWR_KIND_TEXT, PWR_AT3P(EXTRUSION, Block), nullptr, 0, 0, PWR_END_NONE,
     kNotWritten | PWR_FLAG_DROP_FIRST | PWR_FLAG_COMPUTED},
    {PWR_SEC_3PEXTRUSION, u"NumOfDecimalPlaces", PWR_KIND_INT, PWR_AT3P(EXTRUSION, NumOfDecimalPlaces), nullptr, 2, 0,
     PWR_END_NONE, kNotWritten},
    {PWR_SEC_3PTEMPERATURE, u"ExtruderSetCode", PWR_KIND_TEXT, PWR_AT3P(TEMPERATURE, ExtruderSetCode), u"M104", 0, 0,
     PWR_END_NONE, kNotWritten},
    {PWR_SEC_3PTEMPERATURE, u"ExtruderWaitToBeReachedCode", PWR_KIND_TEXT,
     PWR_AT3P(TEMPERATURE, ExtruderWaitToBeReachedCode), u"M109", 0, 0, PWR_END_NONE, kNotWritten},
    {PWR_SEC_3PTEMPERATURE, u"BedSetCode", PWR_KIND_TEXT, PWR_AT3P(TEMPERATURE, BedSetCode), u"M190", 0, 0,
     PWR_END_NONE, kNotWritten},
    {PWR_SEC_3PTEMPERATURE, u"BedWaitToBeReachedCode", PWR_KIND_TEXT, PWR_AT3P(TEMPERATURE, BedWaitToBeReachedCode),
     nullptr, 0, 0, PWR_END_NONE, kNotWritten},
    {PWR_SEC_3PTEMPERATURE, u"SetBlock", PWR_KIND_TEXT, PWR_AT3P(TEMPERATURE, SetBlock), nullptr, 0, 0, PWR_END_NONE,
     kNotWritten | PWR_FLAG_DROP_FIRST},
    {PWR_SEC_3PTEMPERATURE, u"WaitBlock", PWR_KIND_TEXT, PWR_AT3P(TEMPERATURE, WaitBlock), nullptr, 0, 0, PWR_END_NONE,
     kNotWritten | PWR_FLAG_DROP_FIRST},
    {PWR_SEC_3PTEMPERATURE, u"NumOfDecimalPlaces", PWR_KIND_INT, PWR_AT3P(TEMPERATURE, NumOfDecimalPlaces), nullptr, 2,
     0, PWR_END_NONE, kNotWritten},
};

// Counts each row, including legacy ones, those never written and the one without a key, so a loop
// over the table has to test flags and key itself.
constexpr int kFieldCount = static_cast<int>(sizeof(kFields) / sizeof(kFields[0]));

// Result of a key search. The pointer refers into kFields, which lives as long as the program, so
// it can be handed to callers and kept.
struct FieldLookup {
  const PWRFIELD_t* field;
  // True when the key matched with "Start" added, so the line opens a block; false when the line
  // carries the value itself. Both can occur for one field.
  bool isStart;
};

// Key of the lookup: the section index as one character, then the key.
std::u16string LookupKey(PWRSECTION_t section, std::u16string_view key) {
  // Section 0 becomes 'A' and section 17 becomes 'R', so key "Mode" of GENERAL (1) is stored as
  // "BMode". The prefix is exactly one character, so two different pairs of section and key cannot
  // give the same text. The round brackets matter: with braces the 1 would become a character of
  // the string.
  std::u16string text(1, static_cast<char16_t>(u'A' + section));
  text.append(key);
  return text;
}

// Gives the map from section and key to row. Several sections use the same key, such as
// ScaleFactor or Block, so the key alone would not be enough.
const std::unordered_map<std::u16string, FieldLookup>& Lookup() {
  // A local static is initialised once, on the first call, and the language makes that step
  // thread-safe. Later calls only read the map, so they need no lock.
  static const std::unordered_map<std::u16string, FieldLookup> lookup = [] {
    std::unordered_map<std::u16string, FieldLookup> map;
    for (const PWRFIELD_t& field : kFields) {
      // CIRCLE_CurrentPlane has no key, and building a string from a null pointer is undefined.
      // Its row stays reachable through PwrFieldTable only.
      if (field.key == nullptr) continue;
      // Both kinds span several lines in the file, whether the record keeps them as a list or as
      // one joined text.
      const bool isBlock = field.kind == PWR_KIND_LIST || field.kind == PWR_KIND_JOINED;
      // A value field is entered under its bare key, a plain block only under its "Start" key, and
      // a one-line block under both. SPINDLE Block gives "HBlock" and "HBlockStart", whereas
      // MOTION RapidBlock gives just "CRapidBlockStart", so a line with the bare key RapidBlock
      // finds no field.
      if (!isBlock || (field.flags & PWR_FLAG_ONE_LINE)) {
        // emplace keeps the entry already present, so if a key occurred twice in a section the
        // earlier row would win without any message.
        map.emplace(LookupKey(field.section, field.key), FieldLookup{&field, false});
      }
      if (isBlock) {
        map.emplace(LookupKey(field.section, std::u16string(field.key) + u"Start"), FieldLookup{&field, true});
      }
    }
    return map;
  }();
  return lookup;
}

}  // namespace

// The length is not reported because it is fixed at PWR_SECTION_COUNT. The table is constant and
// static, so the caller must not free it.
const PWRSECTIONDEF_t* PwrSectionTable() { return kSections; }

const PWRFIELD_t* PwrFieldTable(int* count) {
  // A caller that wants only the table may pass null.
  if (count != nullptr) *count = kFieldCount;
  return kFields;
}

// Names must match exactly, including case. The search is a plain scan of the section rows.
PWRSECTION_t PwrSectionFind(std::u16string_view name) {
  // The old name is tested apart because a section row has space for one name only, and a second
  // row for it would shift the indexes.
  if (name == u"TOOLAXIS") return PWR_SEC_GENERALMOTION;
  for (int section = 0; section < PWR_SECTION_COUNT; ++section) {
    if (name == kSections[section].name) return static_cast<PWRSECTION_t>(section);
  }
  // This value is one past the last row, so it must be checked before it is used as an index into
  // the section table. Passing it on to PwrFieldFind is harmless: it gives the prefix 'S', which
  // no entry has, and the result is null.
  return PWR_SECTION_COUNT;
}

// Builds the same combined text that Lookup stored and searches for it, so both sides must go
// through LookupKey. The key has to arrive without section name, "=" or surrounding blanks, as
// nothing is trimmed here.
const PWRFIELD_t* PwrFieldFind(PWRSECTION_t section, std::u16string_view key, bool* isStart) {
  const auto& lookup = Lookup();
  const auto found = lookup.find(LookupKey(section, key));
  // On a miss *isStart is left as it was, so the caller has to test the returned pointer before
  // looking at it.
  if (found == lookup.end()) return nullptr;
  if (isStart != nullptr) *isStart = found->second.isStart;
  return found->second.field;
}

// Fits the kinds TEXT, CHAR, EXT and JOINED, whose members are all char16_t arrays. They differ in
// size, so whoever writes through the pointer must respect the limit of the field's kind.
char16_t* PwrFieldText(POSTDEF_t* postDef, const PWRFIELD_t& field) {
  // The offset counts bytes, hence the step through char*; added to a POSTDEF_t* it would move by
  // whole records. The result points into the caller's record and is valid only as long as that
  // record is. A null record is not checked for.
  return reinterpret_cast<char16_t*>(reinterpret_cast<char*>(postDef) + field.offset);
}

// Only for rows of kind INT. A legacy row yields the member it fills: ShowFeedTrailingZeros, read
// in GENERALMOTION, gives the address of FEEDRATE_FeedShowTrailingZeros.
int32_t* PwrFieldInt(POSTDEF_t* postDef, const PWRFIELD_t& field) {
  return reinterpret_cast<int32_t*>(reinterpret_cast<char*>(postDef) + field.offset);
}

// Only for rows of kind REAL; on an INT row it would read or write eight bytes where the member
// has four.
double* PwrFieldReal(POSTDEF_t* postDef, const PWRFIELD_t& field) {
  return reinterpret_cast<double*>(reinterpret_cast<char*>(postDef) + field.offset);
}

// Returns the address of the list pointer, not the list, so the caller can also set or replace the
// list. It must not be used for JOINED: that is a block in the file too, but its member is a
// character array, and the first characters would be taken for a pointer. For the CIRCLE row with
// PWR_FLAG_ALL_PLANES it gives BlockXY alone, so the caller must reach the other two planes
// itself.
PTRARRAY_t** PwrFieldList(POSTDEF_t* postDef, const PWRFIELD_t& field) {
  return reinterpret_cast<PTRARRAY_t**>(reinterpret_cast<char*>(postDef) + field.offset);
}

// Counts characters without the terminating null, so a text cut to this length still fits its
// member with the null added.
int PwrFieldTextLimit(PWRKIND_t kind) {
  switch (kind) {
    case PWR_KIND_CHAR: return PWR_CHAR_SIZE - 1;
    // One character less than the array could hold: 12 - 2 = 10, where the other kinds give up
    // only the place of the null.
    case PWR_KIND_EXT: return PWR_EXT_SIZE - 2;
    // Covers TEXT and JOINED, which have the same size: 1024 - 1 = 1023. The number and list kinds
    // land here as well, but the result has no meaning for them.
    default: return PWR_TEXT_SIZE - 1;
  }
}
