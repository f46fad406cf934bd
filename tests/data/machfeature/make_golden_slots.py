#!/usr/bin/env python3
"""Writes the golden records of the feature boundaries and the slot
features, byte for byte from the record tables (little-endian, no padding).
The base record and the trace record come from make_golden.py.

  boundary piece:   int32 1, int32 kind, int32 hasTrace, [trace record]
  2D boundary:      int32 class version 1, int32 base version, int32 count,
                    count pieces, [float64 tolerance (base 2, 3)],
                    [float64 auxValue (base 3)]
  3D boundary:      int32 1, int32 count, per part int32 kind and its record
  face part:        int32 1, int32 1, int32 tag, int32 faceIndex
  mesh part:        int32 1, int32 1, int32 tag, int32 hasMesh, [mesh record]
  slot part:        int32 slot version, base record, int32 hasPath, [trace],
                    float64 width, depth, axis x, y, z, int32 openStart,
                    int32 openEnd, int32 hasBoundary, [boundary: slot
                    version 2 the 2D boundary record, 1 a trace record]
  V-slot:           int32 1, slot part
  T-slot:           int32 1, slot part, float64 headHeight, headWidth
  prismatic slot:   int32 class version (1 or 2), slot part, float64 extra
  framed feature:   int32 type (1 prismatic, 2 T, 3 V), then the class record

Run from this folder: python3 make_golden_slots.py
"""
import struct

from make_golden import GUID_A, GUID_B, GUID_C, NONE, base_v3, trace


def i32(*values):
    return struct.pack("<%di" % len(values), *values)


def f64(*values):
    return struct.pack("<%dd" % len(values), *values)


def piece(kind, points):
    if points:
        return i32(1, kind, 1) + trace(points)
    return i32(1, kind, 0)


def boundary(base_version, pieces, tolerance=None, aux=None):
    out = i32(1, base_version, len(pieces)) + b"".join(pieces)
    if base_version >= 2:
        out += f64(tolerance)
    if base_version >= 3:
        out += f64(aux)
    return out


def slot_part(version, base, path, width, depth, axis, open_start, open_end, stored_boundary):
    out = i32(version) + base
    out += i32(1) + trace(path) if path else i32(0)
    out += f64(width, depth, *axis) + i32(open_start, open_end)
    if stored_boundary is None:
        return out + i32(0)
    return out + i32(1) + stored_boundary


SLOT_PIECES = [piece(2, [(0.0, 0.0, 0.0), (10.0, 0.0, 0.0)]),
               piece(4, [(10.0, 0.0, 0.0), (10.0, 4.0, 0.0), (0.0, 4.0, 0.0)]),
               piece(2, [])]
BOUNDARY_SLOT = boundary(3, SLOT_PIECES, 0.01, 2.5)
BOUNDARY_V1 = boundary(1, [piece(3, [(1.0, 2.0, 3.0), (4.0, 5.0, 6.0)])])
BOUNDARY_V2 = boundary(2, [piece(1, [(1.0, 2.0, 3.0), (4.0, 5.0, 6.0)])], 0.5)

FACE_PART = i32(1, 1, 1, 7)
MESH_PART_EMPTY = i32(1, 1, 5, 0)
BOUNDARY_3D = i32(1, 2) + i32(2) + FACE_PART + i32(1) + MESH_PART_EMPTY

Z = (0.0, 0.0, 1.0)
RECTANGLE = [(0.0, -2.0, 0.0), (10.0, -2.0, 0.0), (10.0, 2.0, 0.0), (0.0, 2.0, 0.0), (0.0, -2.0, 0.0)]
OUTLINE = boundary(3, [piece(2, RECTANGLE)], 1e-6, -1.0)
PATH = [(0.0, 0.0, 0.0), (10.0, 0.0, 0.0)]

VSLOT = i32(3, 1) + slot_part(2, base_v3("V-Nut", 0, 51, GUID_A, [], NONE, [], []), PATH, 4.0, 2.0, Z, 1, 0, OUTLINE)
TSLOT = i32(2, 1) + slot_part(2, base_v3("T-Nut", 0, 52, GUID_B, [], NONE, [], []), PATH, 4.0, 2.0, Z, 0, 1,
                              None) + f64(1.0, 8.0)
PRISMATIC_V1 = i32(1, 1) + slot_part(2, base_v3("Nut", 0, 53, GUID_C, [], NONE, [], []), PATH, 6.0, 3.0, Z, 1, 1,
                                     None) + f64(0.25)
# Slot version 1: the boundary as one trace; open flags stored as 2 and 1.
OLD_BASE = base_v3("alt", 0, 54, GUID_A, [], NONE, [], [])
SLOT_V1 = i32(1, 2) + slot_part(1, OLD_BASE, PATH, 4.0, 2.0, Z, 2, 1, trace(RECTANGLE)) + f64(0.0)
SLOT_V1_AS_V2 = i32(1, 2) + slot_part(2, OLD_BASE, PATH, 4.0, 2.0, Z, 0, 1,
                                      boundary(3, [piece(2, RECTANGLE)], 9.999999999999999e-6, 0.0)) + f64(0.0)

FILES = {
    "boundary_slot.bin": BOUNDARY_SLOT,
    "boundary_base_v1.bin": BOUNDARY_V1,
    "boundary_base_v2.bin": BOUNDARY_V2,
    "boundary3d.bin": BOUNDARY_3D,
    "vslot_v1.bin": VSLOT,
    "tslot_v1.bin": TSLOT,
    "prismatic_slot_v1.bin": PRISMATIC_V1,
    "slot_base_v1.bin": SLOT_V1,
    "slot_base_v1_as_v2.bin": SLOT_V1_AS_V2,
}

if __name__ == "__main__":
    for file_name, data in FILES.items():
        with open(file_name, "wb") as out:
            out.write(data)
