#!/usr/bin/env python3
"""Writes sheetpages_in.spm and sheetpages_expected.spm from ../pwr/default16.spm.

sheetpages_in.spm is the factory definition with a few values that the editor
test relies on. sheetpages_expected.spm is what saving it must give after the
test's edits: every empty block saved as one empty line, and the edited
values in place. Both are spelled out here, independently of the writer.

Run from this folder: python3 make_sheetpages_spm.py
"""

SOURCE = "../pwr/default16.spm"

# Values of the input file.
INPUT_VALUES = {
    "SPINDLE_BlockPostfix": "(SPINDEL)",
    "CYCLES_Optimize": "1",
    "CYCLES_OptCycleCoordBlk": "X[X]Y[Y]",
    # Longer than the 31 characters an editable code may have.
    "MISCELLANEOUS_CompensationLength": "G43 H[TOOL_NUM] (LAENGENKORREKTUR AN)",
}

# What the test changes, page by page.
EXPECTED_VALUES = {
    "TOOLCHANGE_OutputToolListAsComments": "1",
    "SPINDLE_Code": "SS",
    "MOTION_OutputCutMacroBeforePlunge": "1",
    "CYCLES_Deep": "G83.1",
    "CYCLES_ScaleFactorThreadFirstDepth": "12345.678000",
    # Unchecking the optimised output empties the coordinate block.
    "CYCLES_Optimize": "0",
    "CYCLES_OptCycleCoordBlk": "",
    "MISCELLANEOUS_CoolantThruOff": "M59",
}
EXPECTED_BLOCKS = {
    "END_ProgramCode": ["M30", "M02"],
    "TOOLCHANGE_FirstMacro": ["T[TOOL_NUM] M06"],
    "SETUP_Setup0Block": ["G10 L2 P1", "G54"],
    "SPINDLE_Block": ["[SPINDLE_CODE][SPINDLE_SPD][SPINDLE_ARC](SPINDEL)"],
    "TOOLCHANGE_CutComLeft": ["G41 D[TOOL_NUM]"],
    "CUTMOTIONSTARTUP_CutMotionCode": ["M08"],
    "CYCLES_DeepCode": ["G83 Z[Z] Q[Q]"],
    "CYCLES_RigidTapClockwiseCode": ["G84.2 Z[Z]"],
}

# A block typed on a page is one record line with CR LF inside, and the
# writer turns every line feed of a line into CR LF: its lines are separated
# by CR CR LF in the file (they read back as the typed lines).
TYPED_LINE_SEPARATOR = "\r\r\n"

# A joined text field written between Start and End lines, not a block.
NOT_A_BLOCK = {"SETUP_WorkOffsetBlock"}


def read_lines():
    with open(SOURCE, "rb") as source:
        return source.read().decode("latin-1").split("\r\n")[:-1]


def set_values(lines, values):
    result = []
    for line in lines:
        key = line.split(" = ", 1)[0]
        result.append(f"{key} = {values[key]}" if " = " in line and key in values else line)
    return result


def saved_blocks(lines, blocks):
    result = []
    index = 0
    while index < len(lines):
        line = lines[index]
        result.append(line)
        index += 1
        if not line.endswith("Start") or " = " in line:
            continue
        key = line[: -len("Start")]
        end = lines.index(key + "End", index)
        content = lines[index:end]
        if key in blocks:
            content = [TYPED_LINE_SEPARATOR.join(blocks[key])]
        elif not content and key not in NOT_A_BLOCK:
            content = [""]
        result.extend(content)
        index = end
    return result


def write(path, lines):
    with open(path, "wb") as target:
        target.write(("\r\n".join(lines) + "\r\n").encode("latin-1"))


def main():
    source = set_values(read_lines(), INPUT_VALUES)
    write("sheetpages_in.spm", source)
    write("sheetpages_expected.spm", saved_blocks(set_values(source, EXPECTED_VALUES), EXPECTED_BLOCKS))


main()
