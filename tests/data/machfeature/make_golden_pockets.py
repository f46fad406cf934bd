#!/usr/bin/env python3
"""Writes the golden records of the pockets, bosses, three-dimensional
pockets, silhouettes and stepped pockets, byte for byte from the record
tables (little-endian, no padding). The base, trace, boundary and hole
records come from make_golden.py and make_golden_slots.py.

  trace list:       int32 count, count trace records
  prismatic pocket: int32 class version, base record, int32 hasBoundary,
                    [version 1: trace record; 2: boundary record], int32
                    (version 1: hasIslands; 2: island count), [version 1:
                    trace list; 2: island boundary records], float64 depth,
                    axis x, y, z
  boss:             int32 1, base record, int32 hasOutline, [trace record],
                    float64 height, direction x, y, z
  3D pocket:        int32 class version, base record, int32 hasBoundary,
                    [3D boundary], int32 hasOutline, [trace record], axis
                    x, y, z, [int32 mergeIntoFace (version 2)]
  silhouette:       int32 1, base record, int32 hasTraces, [trace list],
                    float64 depth, direction x, y, z
  stepped pocket:   int32 1, int32 1 (complex part), base record
  framed feature:   int32 type (4, 5, 8, 11, 12), then the class record

Run from this folder: python3 make_golden_pockets.py
"""
from make_golden import GUID_A, GUID_B, GUID_C, NONE, base_v3, trace
from make_golden_slots import BOUNDARY_3D, boundary, f64, i32, piece


def trace_list(traces):
    return i32(len(traces)) + b"".join(trace(t) for t in traces)


def square(x0, y0, x1, y1, z, clockwise=False):
    points = [(x0, y0, z), (x1, y0, z), (x1, y1, z), (x0, y1, z), (x0, y0, z)]
    return points[::-1] if clockwise else points


def pocket_v2(base, outline, islands, depth, axis):
    out = i32(2) + base
    out += i32(1) + outline if outline is not None else i32(0)
    out += i32(len(islands)) + b"".join(islands)
    return out + f64(depth, *axis)


Z = (0.0, 0.0, 1.0)
TOP = square(0.0, 0.0, 20.0, 20.0, 0.0)
ISLAND = square(5.0, 5.0, 8.0, 8.0, -10.0, clockwise=True)
ROUND = square(12.0, 12.0, 15.0, 15.0, -10.0, clockwise=True)

POCKET_V2 = i32(4) + pocket_v2(base_v3("Tasche", 0, 61, GUID_A, [], NONE, [], []),
                               boundary(3, [piece(2, TOP)], 1e-6, -1.0),
                               [boundary(3, [piece(1, ISLAND)], 1e-6, 4.0),
                                boundary(3, [piece(4, ROUND)], 0.01, -1.0)], 10.0, Z)
POCKET_V1 = i32(4, 1) + base_v3("alt", 0, 62, GUID_B, [], NONE, [], []) + i32(1) + trace(TOP) + \
    i32(1) + trace_list([ISLAND, ROUND]) + f64(10.0, *Z)
BOSS = i32(5, 1) + base_v3("Zapfen", 0, 63, GUID_C, [], NONE, [], []) + i32(1) + \
    trace(square(0.0, 0.0, 4.0, 4.0, 2.0)) + f64(10.0, *Z)
POCKET3D_BASE = base_v3("Mulde", 0, 64, GUID_A, [], NONE, [], [])
POCKET3D_V2 = i32(8, 2) + POCKET3D_BASE + i32(1) + BOUNDARY_3D + i32(1) + trace(TOP) + f64(*Z) + i32(1)
POCKET3D_V1 = i32(8, 1) + POCKET3D_BASE + i32(0) + i32(1) + trace(TOP) + f64(*Z)
SILHOUETTE = i32(12, 1) + base_v3("Umriss", 0, 65, GUID_B, [], NONE, [], []) + i32(1) + \
    trace_list([square(2.0, 2.0, 4.0, 4.0, 0.0), TOP]) + f64(5.0, *Z)

# A hole without placements (reading renews the stamp of a feature with
# placements): int32 7, base record, int32 1, int32 hasProfile, the profile.
HOLE = i32(7) + base_v3("", 1, 46, GUID_B, [], NONE, [], []) + i32(1, 1) + \
    trace([(6.0, 0.0, -5.0), (5.0, 0.0, -6.0), (5.0, 0.0, -8.0), (0.0, 0.0, -9.0)])

# A stepped pocket: a top step (top 0, depth 5) whose children are the lower
# step (top -5, depth 3) and a hole; the lower step has a short island.
LOWER = i32(4) + pocket_v2(base_v3("Stufe 2", 0, 67, GUID_C, [], NONE, [], []),
                           boundary(3, [piece(2, square(5.0, 5.0, 15.0, 15.0, -5.0))], 1e-6, -1.0),
                           [boundary(3, [piece(1, square(8.0, 8.0, 10.0, 10.0, -8.0, clockwise=True))], 1e-6, 1.0)],
                           3.0, Z)
UPPER = i32(4) + pocket_v2(base_v3("Stufe 1", 0, 66, GUID_B, [], NONE, [], [LOWER, HOLE]),
                           boundary(3, [piece(2, TOP)], 1e-6, -1.0), [], 5.0, Z)
STEPPED = i32(11, 1, 1) + base_v3("Stufentasche", 0, 68, GUID_A, [], NONE, [], [UPPER])

FILES = {
    "pocket_v2.bin": POCKET_V2,
    "pocket_v1.bin": POCKET_V1,
    "boss_v1.bin": BOSS,
    "pocket3d_v2.bin": POCKET3D_V2,
    "pocket3d_v1.bin": POCKET3D_V1,
    "silhouette_v1.bin": SILHOUETTE,
    "stepped_v1.bin": STEPPED,
}

if __name__ == "__main__":
    for file_name, data in FILES.items():
        with open(file_name, "wb") as out:
            out.write(data)
