#!/usr/bin/env python3
"""Writes the golden trace archive records, byte for byte from the record
layout (little-endian, no padding):

  trace record: int32 count, then per vertex float64 x, y, z and, from archive
                version 4.0 on, int32 flags
  list record:  int32 count, then one trace record a node (count 0 for a node
                without a trace)

Run from this folder: python3 make_golden.py
"""
import struct

# Vertices as (x, y, z, flags).
OPEN = [(1.0, -2.5, 0.0, 0x0), (3.25, 4.0, 0.001, 0x10), (5.0, 6.0, -7.0, 0x41)]
# Stored closed, but the last x misses the first by 5e-13.
NEARLY_CLOSED = [(0.0, 0.0, 2.0, 0x0), (10.0, 0.0, 2.0, 0x0), (10.0, 10.0, 2.0, 0x10),
                 (5e-13, 0.0, 2.0, 0x0)]


def trace_record(vertices, with_flags):
    if vertices is None:
        return struct.pack("<i", 0)
    out = struct.pack("<i", len(vertices))
    for x, y, z, flags in vertices:
        out += struct.pack("<ddd", x, y, z)
        if with_flags:
            out += struct.pack("<i", flags)
    return out


def list_record(traces, with_flags):
    out = struct.pack("<i", len(traces))
    for vertices in traces:
        out += trace_record(vertices, with_flags)
    return out


FILES = {
    "trace_v35.bin": trace_record(OPEN, False),
    "trace_v40.bin": trace_record(OPEN, True),
    "list_v35.bin": list_record([OPEN, None, NEARLY_CLOSED], False),
    "list_v40.bin": list_record([OPEN, None, NEARLY_CLOSED], True),
}

for name, data in FILES.items():
    with open(name, "wb") as f:
        f.write(data)
