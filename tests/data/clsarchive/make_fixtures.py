#!/usr/bin/env python3
"""Writes the toolpath archive fixtures byte for byte from the record layouts
(little-endian, no padding; texts as 16-bit units, or one byte a character in
the narrow layouts).

Header: int32 id, int32 stamp, name (256 units), MSYS origin and X, Y, Z axes
(12 float64), tool name (129 units; 32 in versions 1 to 3 and the narrow
layouts), 5 float64 tool values, int32 record count. Each record: int32 type,
then its fields as the version stores them (see the record functions below).

  v5.bin            what the writer writes for the toolpath of the archive tests
  v1.bin .. v4.bin  the older 16-bit layouts
  narrow_v1.bin     the narrow version-1 layout
  early.bin         the early narrow layout
  raw_v1.bin        the narrow version-1 layout holding the bytes of 16-bit texts
  full_texts.bin    version 5 with texts that fill their fields (no terminator)

Run from this folder: python3 make_fixtures.py
"""
import struct


def i32(*values):
    return struct.pack("<%di" % len(values), *values)


def f64(*values):
    return struct.pack("<%dd" % len(values), *values)


def wide(text, units):
    data = text.encode("utf-16-le")[: 2 * units]
    return data + b"\0" * (2 * units - len(data))


def narrow(text, count):
    data = text.encode("latin-1")[:count]
    return data + b"\0" * (count - len(data))


def raw(text, count):
    """The first count bytes of a 16-bit text."""
    data = text.encode("utf-16-le")[:count]
    return data + b"\0" * (count - len(data))


IDENTITY_MSYS = (0, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0, 1)
MSYS = (10, 20, 30, 0, 1, 0, -1, 0, 0, 0, 0, 1)


def header(ident, stamp, name, msys, tool_name, tool_values, count, version=5, text=wide):
    tool_units = 129 if version >= 4 else 32
    return (i32(ident, stamp) + text(name, 256) + f64(*msys) + text(tool_name, tool_units) + f64(*tool_values)
            + i32(count))


def archive(head, records):
    return head(len(records)) + b"".join(records)


# ---- Records of version 5 (type number first) ----

def rapid():
    return i32(1)


def fedrat(feed, unit, text=wide):
    return i32(2) + f64(feed) + text(unit, 8)


def goto(x, y, z, flags=None, event=None):
    out = i32(3) + f64(x, y, z)
    if flags is not None:
        out += i32(flags, event)
    return out


def circle(centre, axis, radius, reserved=0.0, kind=4):
    return i32(kind) + f64(*centre, *axis, radius, reserved)


def paint(keyword, colour, text_value, text=wide):
    return i32(5) + text(keyword, 32) + i32(colour) + text(text_value, 12)


def text_v3(keyword, params):
    return i32(6) + wide(params, 257) + wide(keyword, 32)


def text_old(keyword, params, lead="IGNORED", text=wide):
    """Versions 1 and 2: 32 units never kept, then 129 units holding the
    keyword (units 0-31) and the start of the parameter text (units 32-128)."""
    return i32(6) + text(lead, 32) + text(keyword, 32) + text(params, 97)


def cycle(kind, variant, tap, doubles, nested=None, version=5):
    out = i32(7) + i32(kind, variant)
    if version >= 3:
        out += i32(tap)
    out += f64(*doubles)
    if version >= 2:
        records = nested or []
        out += i32(len(records)) + b"".join(records)
    return out


def color(code):
    return i32(8, code)


def rotate(axis, point, absolute, angle):
    return i32(9, axis) + f64(*point) + i32(absolute) + f64(angle)


def goto_axis(point, axis, flags=None, event=None):
    out = i32(10) + f64(*point, *axis)
    if flags is not None:
        out += i32(flags, event)
    return out


def helix(kind, lead, total):
    return i32(kind) + f64(lead, total)


def rotaxis(name1, angle1, dir1, name2, angle2, dir2, status):
    return (i32(22) + wide(name1, 8) + f64(angle1) + wide(dir1, 8) + wide(name2, 8) + f64(angle2) + wide(dir2, 8)
            + i32(status))


DIRECTION_UNITS = {-1: "1", 1: "0"}


def goto5ax(tip, event, axis, a1, d1, a2, d2, alt, machine, machine_axis, flags, event2, version=5):
    out = (i32(23) + f64(*tip) + i32(event) + f64(*axis) + f64(a1) + wide(DIRECTION_UNITS.get(d1, "U"), 1)
           + f64(a2) + wide(DIRECTION_UNITS.get(d2, "U"), 1) + f64(*alt) + f64(*machine) + f64(*machine_axis))
    if version >= 2:
        out += i32(flags, event2)
    return out + f64(0, 0, 0, 0, 0) + i32(0, 0, 0, 0, 0)


def feed_change(factor):
    return i32(25) + f64(factor)


def mop_info(info):
    if info is None:
        return i32(26, 0)
    op_type, stock, inside, outside = info
    return i32(26, 1) + i32(1, op_type) + f64(stock, inside, outside)


# ---- The toolpath of the writer test, as version 5 stores it ----

LONG_PARAMS = "0123456789" * 30  # 300 characters: 257 are stored
NESTED = [goto(1, 2, -5, 2, 0), color(101), goto_axis((1, 2, -6), (0, 0, 1), 0, 1),
          goto5ax((1, 2, -7), 0, (0, 0, 1), 0.5, 1, 0, 0, (0, 0), (1, 2, -7), (0, 0, 1), 0, 0)]
V5_RECORDS = [
    text_v3("MODE", "UNIT,1"),
    rapid(),
    fedrat(250.5, "MMPM"),
    color(100),
    goto(1.5, -2.25, 3, 2, 4),
    circle((0, 0, -1), (0, 0, 1), 2.5, 0.125),
    paint("COLOR", 5, "ENGAGE"),
    cycle(100, 2, 13, (10, 0.5, 300, 2, 1, 0.5, 45), NESTED),
    cycle(110, 13, 13, (4, 20, 50, 1, 0, 0, 0)),
    rotate(1, (1, 2, 3), 1, 90),
    goto_axis((4, 5, 6), (0, 0.6, 0.8), 16, 16),
    helix(11, 1.5, 10),
    helix(12, 2, 20),
    circle((1, 1, 0), (0, 0, 1), 3, 0, kind=13),
    circle((2, 2, 0), (0, 0, -1), 4, 0, kind=14),
    rotaxis("A", 30, "CLW", "C", 45, "CCLW", 32),
    goto5ax((7, 8, 9), 64, (0, 0, 1), 0.5, -1, 0.25, 1, (0.1, 0.2), (17, 18, 19), (0, 1, 0), 1, 64),
    feed_change(0.5),
    mop_info((65, 0.1, 0.01, 0.02)),
    mop_info(None),
    text_v3("PPRINT", LONG_PARAMS),
    goto5ax((0, 0, 0), 0, (1, 0, 0), 0, 2, 0, 0, (0, 0), (0, 0, 0), (1, 0, 0), 0, 0),
]
TOOL_VALUES = (5, 1, 25, 2.5, 118)
NAME = "Tasche \u00c4\u20ac 1"


def v5_head(count):
    return header(4711, 815, NAME, MSYS, "EM10 R1", TOOL_VALUES, count)


# ---- Older layouts: one toolpath each, showing what the version stores ----

def old_head(version, text=wide, name="Alt", tool="T32"):
    return lambda count: header(12, 3, name, MSYS, tool, TOOL_VALUES, count, version, text)


def v1_records(text=wide):
    return [
        text_old("COOLNT", "FLOOD", text=text),
        rapid(),
        fedrat(100, "IPM", text),
        goto(1, 2, 3),
        goto_axis((4, 5, 6), (0, 0, 1)),
        circle((0, 0, 0), (0, 0, 1), 2),
        paint("COLOR", 6, "PLUNGE", text),
        cycle(100, 1, 0, (5, 0, 200, 1, 0, 0, 0), version=1),
        rotate(0, (0, 0, 0), 0, 45),
        helix(11, 1, 4),
        helix(12, 2, 8),
        circle((1, 0, 0), (0, 0, 1), 1, kind=13),
        circle((2, 0, 0), (0, 0, 1), 1, kind=14),
        i32(22),  # unknown before version 3: the type number alone
        feed_change(0.75),
        i32(26),  # unknown before version 5
    ]


def v1_wide():
    records = v1_records()
    records.insert(13, goto5ax((7, 8, 9), 4, (0, 0, 1), 30, -1, 0, 0, (0, 0), (1, 1, 1), (0, 0, 1), 0, 0,
                               version=1))
    return archive(old_head(1), records)


def v2_wide():
    return archive(old_head(2), [
        text_old("COOLNT", "FLOOD"),
        color(101),
        goto(1, 2, 3, 2, 8),
        goto_axis((4, 5, 6), (0, 0, 1), 16, 2),
        cycle(100, 2, 0, (5, 0, 200, 1, 0.5, 0, 0), [goto(1, 2, -5, 0, 0), color(96)], version=2),
        i32(22),
        goto5ax((7, 8, 9), 4, (0, 0, 1), 30, 1, 10, -1, (1, 2), (1, 1, 1), (0, 0, 1), 1, 8, version=2),
        i32(26),
    ])


def v3_wide():
    return archive(old_head(3), [
        text_v3("SPINDL", "RPM,1200"),
        cycle(110, 13, 14, (4, 20, 50, 1, 0, 0, 0), [goto(0, 0, -4, 2, 0)], version=3),
        rotaxis("B", -15, "CCLW", "", 0, "NONE", 64),
        goto(1, 2, 3, 0, 0),
        i32(26),
    ])


def v4_wide():
    return archive(old_head(4, tool="A tool name longer than thirty-two units"), [
        text_v3("LOADTL", "7"),
        i32(26),
        goto(1, 2, 3, 0, 0),
    ])


def narrow_v1():
    records = v1_records(narrow)
    records.insert(13, i32(23))  # no GOTO4AX/GOTO5AX in the narrow layouts
    return archive(old_head(1, narrow, name="M\u00fchle \u00c4", tool="Fr\u00e4ser"), records)


def early():
    return archive(old_head(1, narrow, name="Fr\u00fch", tool="T"), [
        rapid(),
        fedrat(80, "MMPM", narrow),
        text_old("LOADTL", "3", text=narrow),
        paint("COLOR", 3, "CUT", narrow),
        goto(1, 2, 3),
        circle((0, 0, 0), (0, 0, 1), 2),
        cycle(100, 1, 0, (5, 0, 200, 1, 0, 0, 0), version=1),
        color(115),
        rotate(1, (0, 0, 0), 1, 90),
        goto_axis((4, 5, 6), (0, 0, 1)),
        helix(11, 1, 4),
        helix(12, 2, 8),
        i32(13, 7, 7) + f64(1, 2, 3, 4, 5, 6, 7),  # read and dropped
        i32(14),  # unknown: the type number alone
        i32(20) + f64(2.5),
        feed_change(0.5),
        i32(-6, 7) + b"LOADTL\0" + i32(3) + b"12\0",
        i32(-6, 40) + b"K" * 40 + i32(5) + b"ABCDE",  # a keyword wider than its field, a text without 0
        goto(9, 9, 9),
    ])


def raw_v1():
    def raw_text(keyword, params):
        # 32 bytes never kept, then 129 bytes laid over the keyword's 64 bytes
        # and the first 65 bytes of the parameter text.
        return i32(6) + b"\x55" * 32 + raw(keyword, 64) + raw(params, 65)

    # Header texts: the first 256 and 32 bytes of the 16-bit name and tool name.
    head = lambda count: header(5, 6, "Raw \u20ac name", MSYS, "Tool 16 units long, cut", TOOL_VALUES, count, 1, raw)
    return archive(head, [raw_text("SPINDL", "RPM,1200"), i32(2) + f64(60) + raw("IPM", 8),
                          i32(5) + raw("COLOR", 32) + i32(7) + raw("RET", 12), goto(1, 2, 3)])


def full_texts():
    head = lambda count: header(1, 2, "N" * 256, IDENTITY_MSYS, "T" * 129, (0, 0, 0, 0, 0), count)
    return archive(head, [
        text_v3("K" * 32, "P" * 257),
        fedrat(1, "UUUUUUUU"),
        i32(22) + wide("ABCDEFGH", 8) + f64(1) + wide("IJKLMNOP", 8) + wide("QRSTUVWX", 8) + f64(2)
        + wide("YZabcdef", 8) + i32(0),
    ])


FILES = {
    "v5.bin": archive(v5_head, V5_RECORDS),
    "v1.bin": v1_wide(),
    "v2.bin": v2_wide(),
    "v3.bin": v3_wide(),
    "v4.bin": v4_wide(),
    "narrow_v1.bin": narrow_v1(),
    "early.bin": early(),
    "raw_v1.bin": raw_v1(),
    "full_texts.bin": full_texts(),
}

for file_name, data in FILES.items():
    with open(file_name, "wb") as f:
        f.write(data)
