#!/usr/bin/env python3
"""Writes the operation records of layouts 12 and 13 that the record tests
compare with, straight from the layout tables: one file a layout and type.

The parameter blocks hold a byte pattern (byte i of a block is
(seed + 13 i) mod 256), the same the tests fill them with."""
import struct
import sys
from pathlib import Path

HEAD = dict(stamp=1234, name="Pocket", comment="Line 1\nLine 2", part="P-7", extra="x", code="c")
TOOL_INDEX, TOOL_STAMP = 5, 77
CHILDREN = 2
SEEDS = dict(cut=1, engage=2, clearance=3, feeds=4, hole=5, cycle=6)
SIZES = dict(cut=1288, engage=992, clearance=440, feeds=632, hole=416, cycle=328)


def i32(v):
    return struct.pack("<i", v)


def f64(v):
    return struct.pack("<d", v)


def text(s, units):
    data = s.encode("utf-16-le")
    return data + b"\0" * (2 * units - len(data))


def reserve(n):
    return b"0" * n


def block(name):
    return bytes((SEEDS[name] + 13 * i) % 256 for i in range(SIZES[name]))


def head(kind):
    h = HEAD
    return (i32(h["stamp"]) + text(h["name"], 259) + i32(kind) + text(h["comment"], 1025) + text(h["part"], 259) +
            text(h["extra"], 257) + text(h["code"], 33))


def work_offsets():
    cut = block("cut")
    return b"".join(cut[at:at + 4] for at in (48, 916, 920, 924))


def class_section(kind, layout):
    if kind in (1, 100):
        out = i32(TOOL_INDEX) + i32(TOOL_STAMP)
        if kind == 1:
            out += block("cut") + reserve(300) + block("engage") + reserve(300) + reserve(300)
        else:
            out += block("hole") + reserve(300) + block("cycle") + reserve(300)
        out += block("clearance") + reserve(300) + block("feeds") + reserve(300)
        out += i32(0)  # an empty region set
        if layout == 13:
            out += i32(0)  # an empty surface set
        return out
    if kind == 101:
        return i32(11) + i32(1) + f64(22.5) + i32(1) + i32(4) + reserve(288)
    if kind == 151:
        return b"".join(f64(v) for v in range(1, 13)) + work_offsets() + reserve(284)
    if layout == 13 and kind == 300:
        return i32(HEAD["stamp"]) + work_offsets() + reserve(300) + i32(CHILDREN)
    if layout == 13 and kind in (301, 303, 304):
        return i32(CHILDREN)
    return b""


def main(folder):
    for layout in (12, 13):
        for kind in (1, 100, 101, 151, 302, 300, 301, 303, 401, 250):
            record = head(kind) + class_section(kind, layout) + i32(0)
            (Path(folder) / f"layout{layout}_type{kind}.bin").write_bytes(record)


if __name__ == "__main__":
    main(sys.argv[1] if len(sys.argv) > 1 else Path(__file__).parent)
