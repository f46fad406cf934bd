#!/usr/bin/env python3
"""Writes the set-up records that the record tests compare with, straight
from the layout tables: the full record, the short record and the older
narrow short record of one set-up."""
import struct
from pathlib import Path

STAMP, NAME, SETUP_TYPE, COMMENT = 4321, "Set-up A", 1, "First\nSecond"
AXES = [(0.0, 1.0, 0.0), (-1.0, 0.0, 0.0), (0.0, 0.0, 1.0)]
ORIGIN = (10.0, 20.0, 30.0)
ROTARY_DIRECTION, ROTARY_ANGLE, ROTARY_FROM_FRAME, EXTRA_VALUE = 1, 45.5, 0, 7
MARK_STAMP = STAMP + 1  # what a mark above the stamp is written as


def i32(v):
    return struct.pack("<i", v)


def f64(v):
    return struct.pack("<d", v)


def text(s, units, narrow=False):
    data = s.encode("latin-1") if narrow else s.encode("utf-16-le")
    size = units if narrow else 2 * units
    return data + b"\0" * (size - len(data))


def reserve(n):
    return b"0" * n


def full():
    out = i32(STAMP) + text(NAME, 259) + i32(SETUP_TYPE) + text(COMMENT, 1025)
    for axis in AXES:
        out += b"".join(f64(v) for v in axis)
    out += b"".join(f64(v) for v in ORIGIN)
    out += i32(ROTARY_DIRECTION) + f64(ROTARY_ANGLE) + i32(ROTARY_FROM_FRAME) + i32(EXTRA_VALUE) + i32(MARK_STAMP)
    return out + reserve(576)


def short(narrow=False):
    return i32(STAMP) + text(NAME, 259, narrow) + i32(SETUP_TYPE) + reserve(600)


def main():
    here = Path(__file__).resolve().parent
    records = {"full.bin": (full(), 3272), "short.bin": (short(), 1126), "narrow.bin": (short(True), 867)}
    for name, (data, size) in records.items():
        assert len(data) == size, (name, len(data))
        (here / name).write_bytes(data)


if __name__ == "__main__":
    main()
