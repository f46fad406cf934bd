#!/usr/bin/env python3
"""Writes the golden records of the fillets, chamfers and planar faces,
byte for byte from the record tables (little-endian, no padding). The base,
trace, boundary and 3D boundary part records come from make_golden.py and
make_golden_slots.py.

  corner part v3:  int32 3, per trace (upper edge, lower edge, start cap,
                   end cap) int32 has and [trace record], int32 count, per
                   boundary part int32 kind and its record, int32 lowerFlag,
                   int32 upperFlag
  corner part v2:  as v3 with exactly one boundary part and no count
  corner part v1:  int32 1, int32 has lower edge, [trace record], one
                   boundary part (kind and record)
  fillet part:     int32 2, corner part, arcStart, arcMid, arcEnd (float64
                   x, y, z each); version 1: int32 1, corner part, two float64
  chamfer part:    int32 2, corner part, lineStart, lineEnd; version 1:
                   int32 1, corner part, three float64
  part entry:      int32 1, the part record
  corner record:   int32 1, base record, int64 count, count part entries,
                   axis x, y, z, float64 chainTolerance
  fillet:          int32 version, corner record, [int32 filletFlag (v2)]
  chamfer:         int32 version, corner record
  planar face v3:  int32 3, base record, int32 hasBoundary, [boundary
                   record], int32 island count, island records, normal x, y,
                   z, int32 hasRegions, [trace list]
  planar face v2:  as v3 without the regions
  planar face v1:  int32 1, base record, int32 hasBoundary, [trace record],
                   int32 hasIslands, [trace list], normal x, y, z
  framed feature:  int32 type (6, 9, 10), then the class record

Run from this folder: python3 make_golden_corners.py
"""
import struct

from make_golden import GUID_A, GUID_B, GUID_C, NONE, base_v3, trace
from make_golden_slots import FACE_PART, MESH_PART_EMPTY, boundary, f64, i32, piece


def i64(value):
    return struct.pack("<q", value)


def trace_list(traces):
    return i32(len(traces)) + b"".join(trace(t) for t in traces)


def has_trace(points):
    return i32(1) + trace(points) if points else i32(0)


def corner_part_v3(upper, lower, start, end, parts, lower_flag, upper_flag):
    out = i32(3) + b"".join(has_trace(t) for t in (upper, lower, start, end))
    out += i32(len(parts)) + b"".join(parts)
    return out + i32(lower_flag, upper_flag)


def corner_part_v2(upper, lower, start, end, part, lower_flag, upper_flag):
    out = i32(2) + b"".join(has_trace(t) for t in (upper, lower, start, end))
    return out + part + i32(lower_flag, upper_flag)


def corner_part_v1(lower, part):
    return i32(1) + has_trace(lower) + part


def entry(part):
    return i32(1) + part


def corner(base, parts, axis, chain_tolerance):
    return i32(1) + base + i64(len(parts)) + b"".join(entry(p) for p in parts) + f64(*axis, chain_tolerance)


Z = (0.0, 0.0, 1.0)
FACE = i32(2) + FACE_PART
MESH = i32(1) + MESH_PART_EMPTY
R2 = 2.0 ** 0.5

# Two fillet parts along the edge y = 0 of a pocket, radius 2: lower edges
# on the wall at z = -2, upper edges on the top face at y = -2, caps across.
LOWER_A = [(0.0, 0.0, -2.0), (10.0, 0.0, -2.0)]
UPPER_A = [(0.0, -2.0, 0.0), (10.0, -2.0, 0.0)]
CAP_A0 = [(0.0, 0.0, -2.0), (0.0, -2.0, 0.0)]
CAP_A1 = [(10.0, 0.0, -2.0), (10.0, -2.0, 0.0)]
LOWER_B = [(10.0, 0.0, -2.0), (20.0, 0.0, -2.0)]
UPPER_B = [(10.0, -2.0, 0.0), (20.0, -2.0, 0.0)]
CAP_B1 = [(20.0, 0.0, -2.0), (20.0, -2.0, 0.0)]


def arc(x):
    return f64(x, -2.0, 0.0, x, -2.0 + R2, -2.0 + R2, x, 0.0, -2.0)


FILLET_PART_A = i32(2) + corner_part_v3(UPPER_A, LOWER_A, CAP_A0, CAP_A1, [FACE, MESH], 1, 0) + arc(0.0)
FILLET_PART_B = i32(2) + corner_part_v3(UPPER_B, LOWER_B, CAP_A1, CAP_B1, [], 0, 1) + arc(20.0)
FILLET_BASE = base_v3("Rundung", 0, 71, GUID_A, [], NONE, [], [])
FILLET_V2 = i32(9, 2) + corner(FILLET_BASE, [FILLET_PART_A, FILLET_PART_B], Z, 0.01) + i32(1)
FILLET_V1 = i32(9, 1) + corner(base_v3("alt", 0, 72, GUID_B, [], NONE, [], []), [FILLET_PART_B], Z, 1e-6)

# Parts of the older layouts and what they are written back as.
OLD_BASE = base_v3("Stufe", 0, 73, GUID_C, [], NONE, [], [])
OLD_A = i32(1) + corner_part_v1(LOWER_A, FACE) + f64(5.0, 6.0)
OLD_B = i32(2) + corner_part_v2(UPPER_B, LOWER_B, CAP_A1, CAP_B1, MESH, 1, 0) + arc(20.0)
OLD_A_NOW = i32(2) + corner_part_v3(None, LOWER_A, None, None, [FACE], 0, 0) + f64(*[0.0] * 9)
OLD_B_NOW = i32(2) + corner_part_v3(UPPER_B, LOWER_B, CAP_A1, CAP_B1, [MESH], 1, 0) + arc(20.0)
FILLET_OLD_PARTS = i32(9, 2) + corner(OLD_BASE, [OLD_A, OLD_B], Z, 0.5) + i32(0)
FILLET_OLD_PARTS_NOW = i32(9, 2) + corner(OLD_BASE, [OLD_A_NOW, OLD_B_NOW], Z, 0.5) + i32(0)

# A chamfer of 45 degrees along the same edge, and one part of version 1.
CHAMFER_PART = i32(2) + corner_part_v3(UPPER_A, LOWER_A, CAP_A0, CAP_A1, [FACE], 0, 0) + \
    f64(0.0, -2.0, 0.0, 0.0, 0.0, -2.0)
CHAMFER_BASE = base_v3("Fase", 2, 74, GUID_B, [], NONE, [], [])
CHAMFER_V2 = i32(10, 2) + corner(CHAMFER_BASE, [CHAMFER_PART], Z, 0.01)
CHAMFER_OLD_PART = i32(1) + corner_part_v3(None, LOWER_B, None, None, [MESH], 0, 1) + f64(1.0, 2.0, 3.0)
CHAMFER_OLD_PART_NOW = i32(2) + corner_part_v3(None, LOWER_B, None, None, [MESH], 0, 1) + f64(*[0.0] * 6)
CHAMFER_V1 = i32(10, 1) + corner(CHAMFER_BASE, [CHAMFER_OLD_PART], Z, 0.01)
CHAMFER_V1_NOW = i32(10, 1) + corner(CHAMFER_BASE, [CHAMFER_OLD_PART_NOW], Z, 0.01)


def square(x0, y0, x1, y1, z, clockwise=False):
    points = [(x0, y0, z), (x1, y0, z), (x1, y1, z), (x0, y1, z), (x0, y0, z)]
    return points[::-1] if clockwise else points


# A face of 100 x 50 with a through island (kind 2) and a recess (kind 1).
OUTLINE = square(0.0, 0.0, 100.0, 50.0, 0.0)
ISLAND = square(10.0, 10.0, 20.0, 20.0, 0.0, clockwise=True)
RECESS = square(60.0, 10.0, 70.0, 20.0, 0.0, clockwise=True)
FACE_BOUNDARY = boundary(3, [piece(2, OUTLINE)], 0.01, -1.0)
FACE_ISLANDS = [boundary(3, [piece(2, ISLAND)], 1e-6, -1.0), boundary(3, [piece(1, RECESS)], 1e-6, -1.0)]
FACE_BASE = base_v3("Flaeche", 0, 75, GUID_C, [], NONE, [], [])


def face_v2_body(version):
    return i32(6, version) + FACE_BASE + i32(1) + FACE_BOUNDARY + i32(len(FACE_ISLANDS)) + \
        b"".join(FACE_ISLANDS) + f64(*Z)


FACE_V3 = face_v2_body(3) + i32(1) + trace_list([OUTLINE, ISLAND])
FACE_V3_NO_REGIONS = face_v2_body(3) + i32(0)
FACE_V2 = face_v2_body(2)
FACE_V1 = i32(6, 1) + FACE_BASE + i32(1) + trace(OUTLINE) + i32(1) + trace_list([ISLAND, RECESS]) + f64(*Z)

FILES = {
    "fillet_v2.bin": FILLET_V2,
    "fillet_v1.bin": FILLET_V1,
    "fillet_old_parts.bin": FILLET_OLD_PARTS,
    "fillet_old_parts_now.bin": FILLET_OLD_PARTS_NOW,
    "chamfer_v2.bin": CHAMFER_V2,
    "chamfer_v1.bin": CHAMFER_V1,
    "chamfer_v1_now.bin": CHAMFER_V1_NOW,
    "face_v3.bin": FACE_V3,
    "face_v3_no_regions.bin": FACE_V3_NO_REGIONS,
    "face_v2.bin": FACE_V2,
    "face_v1.bin": FACE_V1,
}

if __name__ == "__main__":
    for file_name, data in FILES.items():
        with open(file_name, "wb") as out:
            out.write(data)
