#!/usr/bin/env python3
"""Writes default16.spm: the factory-default definition as version 16 must be
written, byte for byte. The field lines and the framing are spelled out here
by hand, independently of the program's writer and its field table.

Run from this folder: python3 make_default_spm.py
"""

HEADER = "//This file is Tolvanex Post-Processor Macro File"

# (banner title, lines) in file order. A block is given as "KEY Start/End"
# pairs spelled out, with its default lines between.
SECTIONS = [
    ("INFORMATION SECTION", ["INFORMATION_Version = 16.000"]),
    ("GENERAL DEFINITION SECTION", [
        "GENERAL_OutputFileExt = ",
        "GENERAL_StartReadingChar = %",
        "GENERAL_StopReadingChar = %",
        "GENERAL_UseSequencNo = 1",
        "GENERAL_PrefixLetter = N",
        "GENERAL_Increment = 1",
        "GENERAL_SequenceStartNo = 1",
        "GENERAL_ShowLeadingZeros = 1",
        "GENERAL_LeadingZerosNumOfDigit = 3",
        "GENERAL_Mode = 0",
        "GENERAL_AbsCode = G90",
        "GENERAL_IncCode = G91",
        "GENERAL_AbsCenterCode = G92",
        "GENERAL_Units = 0",
        "GENERAL_InchCode = G20",
        "GENERAL_MetricCode = G21",
        "GENERAL_ModalGCode = 1",
        "GENERAL_ModalXYZ = 1",
        "GENERAL_ModalFeedrate = 1",
        "GENERAL_ModalSpindle = 1",
        "GENERAL_Delimiter = 1",
        "GENERAL_UserDefinedDelimiter = ",
        "GENERAL_EndBlockCharacter = ",
        "GENERAL_OutputPlusSign = 0",
        "GENERAL_CommentOutput = 0",
        "GENERAL_CommentStartChar = (",
        "GENERAL_CommentEndChar = )",
        "GENERAL_CommentSequenceMode = 0",
        "GENERAL_XRegister = X",
        "GENERAL_YRegister = Y",
        "GENERAL_ZRegister = Z",
        "GENERAL_XYZShowLeadingZeros = 1",
        "GENERAL_XYZLeadingZerosNumOfDigit = 1",
    ]),
    ("MOTION DEFINITION SECTION", [
        "MOTION_BlockPrefix = ",
        "MOTION_LinearMotionCode = G01",
        "MOTION_RapidMotionCode = G00",
        "MOTION_BlockPostfix = ",
        "MOTION_Order = 0",
        "MOTION_RapidFormat = 1",
        "MOTION_ScaleFactorX = 1.000000",
        "MOTION_ScaleFactorY = 1.000000",
        "MOTION_ScaleFactorZ = 1.000000",
        "MOTION_NumOfDecimalPlaces = 6",
        "MOTION_LinearBlockStart",
        "MOTION_LinearBlockEnd",
        "MOTION_ShowMotionTrailingZeros = 0",
        "MOTION_RapidBlockStart",
        "MOTION_RapidBlockEnd",
        "MOTION_OutputCutMacroBeforePlunge = 0",
        "MOTION_OutputCutEndMacroAfterRetract = 0",
    ]),
    ("CIRCLE DEFINITION SECTION", [
        "CIRCLE_ClockwiseArcCode = G02",
        "CIRCLE_CClockwiseArcCode = G03",
        "CIRCLE_XYPlaneCode = G17",
        "CIRCLE_YZPlaneCode = G19",
        "CIRCLE_ZXPlaneCode = G18",
        "CIRCLE_BlockXYStart",
        "CIRCLE_BlockXYEnd",
        "CIRCLE_BlockZXStart",
        "CIRCLE_BlockZXEnd",
        "CIRCLE_BlockYZStart",
        "CIRCLE_BlockYZEnd",
        "CIRCLE_ArcCenterCoordinate = 0",
        "CIRCLE_Modal = 0",
        "CIRCLE_Format = 0",
        "CIRCLE_SignedRadius = 0",
        "CIRCLE_SwitchPlanes = 0",
        "CIRCLE_LimitArcs = 0",
        "CIRCLE_LimitAngle = 180.000000",
        "CIRCLE_IRegister = I",
        "CIRCLE_JRegister = J",
        "CIRCLE_KRegister = K",
        "CIRCLE_RRegister = R",
    ]),
    ("HELIXSPIRAL DEFINITION SECTION", [
        "HELIXSPIRAL_ClockwiseArcCodeHelix = ",
        "HELIXSPIRAL_CClockwiseArcCodeHelix = ",
        "HELIXSPIRAL_ClockwiseArcCodeSpiral = ",
        "HELIXSPIRAL_CClockwiseArcCodeSpiral = ",
    ] + [f"HELIXSPIRAL_Block{plane}{kind}{edge}"
         for kind in ("Helix", "Spiral") for plane in ("XY", "ZX", "YZ") for edge in ("Start", "End")]),
    ("4AXIS MOTION DEFINITION SECTION", [
        "GENERALMOTION_ClockwiseRotation = -",
        "GENERALMOTION_CClockwiseRotation = ",
        "GENERALMOTION_Aaxis = A",
        "GENERALMOTION_Baxis = B",
        "GENERALMOTION_Caxis = C",
        "GENERALMOTION_ScaleFactor = 57.295779513082",
        "GENERALMOTION_ShowTrailingZeros = 1",
        "GENERALMOTION_NumOfDecimalPlaces = 1",
        "GENERALMOTION_RestrictToPositiveAngles = 0",
        "GENERALMOTION_IgnoreRotationDirMacro = 1",
        "GENERALMOTION_LinearBlockStart",
        "GENERALMOTION_LinearBlockEnd",
        "GENERALMOTION_RapidBlockStart",
        "GENERALMOTION_RapidBlockEnd",
    ]),
    ("SETUP MOTION DEFINITION SECTION", [
        "SETUP_Setup0BlockStart",
        "SETUP_Setup0BlockEnd",
        "SETUP_Setup1BlockStart",
        "SETUP_Setup1BlockEnd",
        "SETUP_WorkOffsetBlockStart",
        "",
        "SETUP_WorkOffsetBlockEnd",
    ]),
    ("SPINDLE DEFINITION SECTION", [
        "SPINDLE_BlockPrefix = ",
        "SPINDLE_Code = S",
        "SPINDLE_BlockPostfix = ",
        "SPINDLE_ClockwiseRotationCode = M03",
        "SPINDLE_CClockwiseRotationCode = M04",
        "SPINDLE_OffCode = M05",
        "SPINDLE_HighValue = 10000.000000",
        "SPINDLE_LowValue = 100.000000",
        "SPINDLE_ScaleFactor = 1.000000",
        "SPINDLE_NumOfDecimalPlaces = 2",
        "SPINDLE_BlockStart",
        "S[SPINDLE_SPD][SPINDLE_ARC]",
        "SPINDLE_BlockEnd",
        "SPINDLE_ShowSpindleTrailingZeros = 0",
        "SPINDLE_ConstantSurfaceSpeed = ",
        "SPINDLE_ConstantRotationSpeed = ",
    ]),
    ("FEEDRATE DEFINITION SECTION", [
        "FEEDRATE_BlockPrefix = ",
        "FEEDRATE_Code = F",
        "FEEDRATE_BlockPostfix = ",
        "FEEDRATE_HighValue = 10000.000000",
        "FEEDRATE_LowValue = 100.000000",
        "FEEDRATE_ScaleFactor = 1.000000",
        "FEEDRATE_NumOfDecimalPlaces = 2",
        "FEEDRATE_BlockStart",
        "F[FEEDRATE]",
        "FEEDRATE_BlockEnd",
        "FEEDRATE_OutputPlace = 1",
        "FEEDRATE_ShowTrailingZeros = 0",
        "FEEDRATE_FeedScaleFactor = 1.000000",
        "FEEDRATE_FeedShowTrailingZeros = 0",
        "FEEDRATE_FeedNumOfDecimalPlaces = 2",
        "FEEDRATE_ZScaleFactor = 1.000000",
        "FEEDRATE_UnitsPerRevolution = ",
        "FEEDRATE_UnitsPerMinute = ",
        "FEEDRATE_DoInverseTimeFeedRates = 0",
        "FEEDRATE_InverseTimeFeedRateOn = ",
        "FEEDRATE_InverseTimeFeedRateOff = ",
    ]),
    ("MISCELLANEOUS DEFINITION SECTION", [
        "MISCELLANEOUS_CoolantMist = M07",
        "MISCELLANEOUS_CoolantFlood = M08",
        "MISCELLANEOUS_CoolantThru = M50",
        "MISCELLANEOUS_CoolantTap = M51",
        "MISCELLANEOUS_CoolantAir = M37",
        "MISCELLANEOUS_CoolantMistOff = M09",
        "MISCELLANEOUS_CoolantFloodOff = M09",
        "MISCELLANEOUS_CoolantThruOff = M55",
        "MISCELLANEOUS_CoolantTapOff = M09",
        "MISCELLANEOUS_CoolantAirOff = M38",
        "MISCELLANEOUS_CompensationOff = G40",
        "MISCELLANEOUS_CompensationLeft = G41",
        "MISCELLANEOUS_CompensationRight = G42",
        "MISCELLANEOUS_CompensationLength = G43",
        "MISCELLANEOUS_WorkOffset = G",
    ]),
    ("STARTUP DEFINITION SECTION", ["STARTUP_ProgramCodeStart", "STARTUP_ProgramCodeEnd"]),
    ("TOOLCHANGE DEFINITION SECTION", [
        "TOOLCHANGE_AdjustRegister = H",
        "TOOLCHANGE_FirstMacroStart", "TOOLCHANGE_FirstMacroEnd",
        "TOOLCHANGE_MacroStart", "TOOLCHANGE_MacroEnd",
        "TOOLCHANGE_CutComLeftStart", "TOOLCHANGE_CutComLeftEnd",
        "TOOLCHANGE_CutComRightStart", "TOOLCHANGE_CutComRightEnd",
        "TOOLCHANGE_CutComOffStart", "TOOLCHANGE_CutComOffEnd",
        "TOOLCHANGE_Use2DigitFormat = 0",
        "TOOLCHANGE_OutputToolListAsComments = 0",
    ]),
]

CYCLE_CODES = [
    ("DrillDwell", "G82"), ("DrillNoDwell", "G81"), ("Deep", "G83"), ("BreakChip", "G83"),
    ("CounterSink", "G82"), ("TapClockwise", "G84"), ("TapCClockwise", "G84"),
    ("PeckTapClockwise", "G84"), ("PeckTapCClockwise", "G84"), ("BoreDragDwell", "G89"),
    ("BoreDragNoDwell", "G85"), ("BoreNoDragDwellOrient", "G76"), ("BoreNoDragDwellNoOrient", "G86"),
    ("BoreNoDragNoDwellOrient", "G76"), ("BoreNoDragNoDwellNoOrient", "G86"), ("BoreManualDwell", "G87"),
    ("BoreManualNoDwell", "G87"), ("BoreReverseDwell", "G86"), ("BoreReverseNoDwell", "G86"),
    ("CycleOff", "G80"), ("RigidTapClockwise", "T00"), ("RigidTapCClockwise", "T01"),
] + [(f"UD{kind}{n:02d}", "") for kind, count in (("Drill", 4), ("Tap", 4), ("Bore", 2), ("RBore", 2))
     for n in range(1, count + 1)] + [
    ("TurnCycleThreadAutomatic", ""), ("TurnCycleThreadBoxCycle", ""), ("TurnCycleThreadSingleBlock", ""),
] + [(f"MachineControlCycle{n}", "") for n in range(1, 5)]

CYCLE_BLOCKS = [
    "DrillDwellCode", "DrillNoDwellCode", "DeepCode", "BreakChipCode", "TapCWCode", "CounterSinkCode",
    "TapCCWode", "PeckTapCWCode", "PeckTapCCWCode", "BoreDragDwellCode", "BoreDragNoDwellCode",
    "BoreNoDragDOCode", "BoreNoDragDNOCode", "BoreNoDragNDOCode", "BoreNoDragNDNOCode",
    "BoreManualDwellCode", "BoreManualNoDwellCode", "BoreReverseDwellCode", "BoreReverseNoDwellCode",
    "RigidTapClockwiseCode", "RigidTapCClockwiseCode",
] + [f"UD{kind}{n:02d}Code" for kind, count in (("Drill", 4), ("Tap", 4), ("Bore", 2), ("RBore", 2))
     for n in range(1, count + 1)] + [
    "TurnCycleThreadAutomaticCode", "TurnCycleThreadBoxCycleCode", "TurnCycleThreadSingleBlockCode",
] + [f"MachControlCycle{n}Code" for n in range(1, 5)] + ["CycleOffCode"]

CYCLES = [f"CYCLES_{key} = {value}" for key, value in CYCLE_CODES] + [
    "CYCLES_ScaleFactor = 1.000000",
    "CYCLES_ScaleFactorThreadFirstDepth = 10000.000000",
    "CYCLES_Optimize = 0",
    "CYCLES_FeedrateRegister = F",
    "CYCLES_IncRegister = Q",
    "CYCLES_DwellRegister = P",
    "CYCLES_ClearRegister = R",
    "CYCLES_OrientRegister = Q",
] + [f"CYCLES_{key}{edge}" for key in CYCLE_BLOCKS for edge in ("Start", "End")] + [
    "CYCLES_OptCycleCoordBlk = ",
    "CYCLES_NumOfDecimalPlacesForDwell = 0",
    "CYCLES_NumOfDecimalPlacesForThreadFirstDepth = 0",
]

SECTIONS += [
    ("CYCLES DEFINITION SECTION", CYCLES),
    ("END DEFINITION SECTION", ["END_ProgramCodeStart", "END_ProgramCodeEnd"]),
    ("CUT MOTION STARTUP DEFINITION SECTION",
     ["CUTMOTIONSTARTUP_CutMotionCodeStart", "CUTMOTIONSTARTUP_CutMotionCodeEnd"]),
    ("CUT MOTION END DEFINITION SECTION",
     ["CUTMOTIONEND_CutMotionCodeStart", "CUTMOTIONEND_CutMotionCodeEnd"]),
]


def banner(fill, title):
    return ["//" + fill * 254, "// " + title, "//" + fill * 254]


def main():
    lines = [HEADER] + banner("*", "Created by Postwright") + ["", ""]
    for title, body in SECTIONS:
        lines += banner("-", title) + body + ["", ""]
    assert len(CYCLE_CODES) == 41 and len(CYCLE_BLOCKS) == 41
    with open("default16.spm", "wb") as out:
        out.write("".join(line + "\r\n" for line in lines).encode("latin-1"))


if __name__ == "__main__":
    main()
