#!/usr/bin/env python3
"""Writes the golden persistent-id and machining-feature records, byte for
byte from the record tables (little-endian, no padding).

  GUID:           uint32 Data1, uint16 Data2, uint16 Data3, 8 bytes Data4
  persistent id:  int32 kind, then by kind
                    0 GUID | 1 int32 size, bytes | 2 GUID, int32 index
                    3 GUID, ten int32 | 4 GUID, int32 size, bytes
                    5 int32 index, int32 size, bytes | other: nothing
  base record v3: int32 3, name (259 UTF-16 units), int32 attribute,
                  int32 stamp, GUID id, int32 n, n x twelve float64 (origin,
                  X, Y, Z axes), int32 hasPersistentId, persistent id,
                  int32 m, m persistent ids, int32 c, c framed features
  base record v2: v3 without m and the related ids
  base record v1: int32 1, name, attribute, stamp, id, n, placements,
                  int32 m, m x (int32, int32, persistent id)
  framed feature: int32 type, then the class record

  hole record:    base record, int32 1, int32 hasProfile, [trace record]
  link record:    int32 2, GUID featureId, int32 linkId (24 bytes)
  hole link:      int32 1, link record, int32 hasProfile, [trace record:
                  int32 count, count x (float64 x, y, z, int32 flags)]
  link list:      int32 count, per link int32 kind (7 hole, -1 other), record
  link set v3:    int32 3, int32 stamp, byte hasPrimary, [list],
                  byte hasSecondary, [list]
  link set v2:    int32 2, int32 stamp, list, list
  link set v1:    int32 1, int32 stamp, int32 count, count x (GUID, linkId)

The class record of the test feature class (type 5 in the tests): int32
class version 2, the base record, float64 depth.

Run from this folder: python3 make_golden.py
"""
import struct

GUID_A = (0x01020304, 0x0506, 0x0708, bytes([9, 10, 11, 12, 13, 14, 15, 16]))
GUID_B = (0xA1B2C3D4, 0xE5F6, 0x4718, bytes([0x89, 0x9A, 0xAB, 0xBC, 0xCD, 0xDE, 0xEF, 0xF0]))
GUID_C = (0xFFFFFFFF, 0x0000, 0x4FFF, bytes([0x80, 0, 0, 0, 0, 0, 0, 1]))

# Ids as (kind, guid, index, path, bytes); None where the kind has no field.
IDS = {
    "pid_kind0.bin": (0, GUID_A, None, None, None),
    "pid_kind1.bin": (1, None, None, None, b"\x01\x02\x03\xff"),
    "pid_kind2.bin": (2, GUID_B, -7, None, None),
    "pid_kind3.bin": (3, GUID_C, None, list(range(-4, 6)), None),
    "pid_kind4.bin": (4, GUID_B, None, None, b"face-17"),
    "pid_kind5.bin": (5, None, 3, None, b"abcde"),
    "pid_kind7.bin": (7, None, None, None, None),
    "pid_none.bin": (-1, None, None, None, None),
}


def guid(g):
    return struct.pack("<IHH", g[0], g[1], g[2]) + g[3]


def pid(entry):
    kind, g, index, path, data = entry
    out = struct.pack("<i", kind)
    if kind == 0:
        out += guid(g)
    elif kind == 1:
        out += struct.pack("<i", len(data)) + data
    elif kind == 2:
        out += guid(g) + struct.pack("<i", index)
    elif kind == 3:
        out += guid(g) + struct.pack("<10i", *path)
    elif kind == 4:
        out += guid(g) + struct.pack("<i", len(data)) + data
    elif kind == 5:
        out += struct.pack("<ii", index, len(data)) + data
    return out


def name(text):
    units = text.encode("utf-16-le")
    return units + b"\0" * (518 - len(units))


def frames(placements):
    out = struct.pack("<i", len(placements))
    for frame in placements:
        out += struct.pack("<12d", *frame)
    return out


def base_head(version, title, attribute, stamp, g, placements):
    return struct.pack("<i", version) + name(title) + struct.pack("<ii", attribute, stamp) + guid(g) + \
        frames(placements)


def base_v3(title, attribute, stamp, g, placements, persistent, related, children):
    out = base_head(3, title, attribute, stamp, g, placements)
    out += struct.pack("<i", 0 if persistent[0] == -1 else 1) + pid(persistent)
    out += struct.pack("<i", len(related)) + b"".join(pid(r) for r in related)
    out += struct.pack("<i", len(children)) + b"".join(children)
    return out


def test_feature(base, depth, version=2):
    return struct.pack("<i", 5) + struct.pack("<i", version) + base + struct.pack("<d", depth)


PLACEMENT_1 = (1.5, -2.0, 3.25, 1, 0, 0, 0, 1, 0, 0, 0, 1)
PLACEMENT_2 = (10.0, 20.0, -5.0, 0, 1, 0, -1, 0, 0, 0, 0, 1)
NONE = IDS["pid_none.bin"]
RELATED = [IDS[k] for k in ("pid_kind0.bin", "pid_kind1.bin", "pid_kind2.bin", "pid_kind3.bin",
                            "pid_kind4.bin", "pid_kind5.bin", "pid_kind7.bin")]

GRANDCHILD = test_feature(base_v3("Bohrung A1", 0, 41, GUID_C, [], NONE, [], []), 0.5)
CHILD_A = test_feature(base_v3("Tasche A", 1, 42, GUID_B, [], IDS["pid_kind1.bin"], [], [GRANDCHILD]), 2.0)
CHILD_B = test_feature(base_v3("B", 0, 43, GUID_A, [], NONE, [IDS["pid_kind2.bin"]], []), 3.0)
TREE = test_feature(base_v3("Stufe \u00e4\u20ac", 7, 40, GUID_A, [PLACEMENT_1, PLACEMENT_2],
                            IDS["pid_kind4.bin"], RELATED, [CHILD_A, CHILD_B]), 12.5)

# Older base records: version 2 (no related ids) with a persistent id and a
# child; version 1 with its trailing (int32, int32, id) entries.
V2 = test_feature(base_head(2, "alt", 3, 44, GUID_B, [PLACEMENT_2]) +
                  struct.pack("<i", 1) + pid(IDS["pid_kind2.bin"]) +
                  struct.pack("<i", 1) + GRANDCHILD, 4.0)
V1 = test_feature(base_head(1, "sehr alt", 0, 45, GUID_C, []) + struct.pack("<i", 2) +
                  struct.pack("<ii", 5, 6) + pid(IDS["pid_kind1.bin"]) +
                  struct.pack("<ii", -1, 0) + pid(IDS["pid_kind0.bin"]), 1.0)

# The same two written back: always base version 3 (no related ids; version 1
# has no persistent id, written as the none id, and no children).
V2_AS_V3 = test_feature(base_v3("alt", 3, 44, GUID_B, [PLACEMENT_2], IDS["pid_kind2.bin"], [], [GRANDCHILD]), 4.0)
V1_AS_V3 = test_feature(base_v3("sehr alt", 0, 45, GUID_C, [], NONE, [], []), 1.0)

def link(g, link_id):
    return struct.pack("<i", 2) + guid(g) + struct.pack("<i", link_id)


def trace(points):
    out = struct.pack("<i", len(points))
    for x, y, z in points:
        out += struct.pack("<dddi", x, y, z, 0)
    return out


def hole_link(g, link_id, profile):
    out = struct.pack("<i", 1) + link(g, link_id)
    if profile:
        return out + struct.pack("<i", 1) + trace(profile)
    return out + struct.pack("<i", 0)


def link_list(entries):
    return struct.pack("<i", len(entries)) + b"".join(struct.pack("<i", kind) + record for kind, record in entries)


DRILLED = [(5.0, 0.0, 0.0), (5.0, 0.0, -10.0), (0.0, 0.0, -13.0)]
SET_DEFAULT = struct.pack("<ii", 3, 77) + b"\x01" + link_list([]) + b"\x01" + link_list([])
SET_UPDATED = struct.pack("<ii", 3, 77) + b"\x01" + link_list([]) + b"\x00"
SET_V3 = struct.pack("<ii", 3, 78) + b"\x01" + \
    link_list([(7, hole_link(GUID_A, 5, DRILLED)), (-1, link(GUID_B, 6))]) + b"\x01" + link_list([])
SET_V2 = struct.pack("<ii", 2, 79) + link_list([(-1, link(GUID_B, 8))]) + link_list([(7, hole_link(GUID_A, 9, []))])
SET_V1 = struct.pack("<iii", 1, 80, 2) + guid(GUID_A) + struct.pack("<i", 10) + guid(GUID_C) + struct.pack("<i", 11)

FILES = dict((k, pid(v)) for k, v in IDS.items())
FILES["feature_tree_v3.bin"] = TREE
FILES["feature_base_v2.bin"] = V2
FILES["feature_base_v1.bin"] = V1
FILES["feature_base_v2_as_v3.bin"] = V2_AS_V3
FILES["feature_base_v1_as_v3.bin"] = V1_AS_V3
WORLD_AT = lambda x, y, z: (x, y, z, 1, 0, 0, 0, 1, 0, 0, 0, 1)
HOLE = struct.pack("<i", 7) + base_v3("", 1, 46, GUID_B, [WORLD_AT(0, 0, 0), WORLD_AT(20, 10, 0)], NONE, [], []) + \
    struct.pack("<ii", 1, 1) + trace([(6.0, 0.0, 0.0), (5.0, 0.0, -1.0), (5.0, 0.0, -10.0), (0.0, 0.0, -13.0)])
FILES["hole_v1.bin"] = HOLE
FILES["linkset_default.bin"] = SET_DEFAULT
FILES["linkset_updated.bin"] = SET_UPDATED
FILES["linkset_v3.bin"] = SET_V3
FILES["linkset_v2.bin"] = SET_V2
FILES["linkset_v1.bin"] = SET_V1

if __name__ == "__main__":
    for file_name, data in FILES.items():
        with open(file_name, "wb") as out:
            out.write(data)
