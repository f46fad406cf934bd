#!/usr/bin/env python3
"""Writes the STL golden files of the mesh writer and reader tests from the
format's tables alone: one triangle in binary (134 bytes) and a unit cube in
ASCII, with CR LF and with LF line ends. Normals are the unit normals of the
winding, (V1 - V0) x (V2 - V1) scaled by one over its length, computed the
way the kernel computes them so that the signs of zero agree."""
import math
import os
import struct

HERE = os.path.dirname(os.path.abspath(__file__))


def sub(a, b):
    return (a[0] - b[0], a[1] - b[1], a[2] - b[2])


def cross(a, b):
    return (a[1] * b[2] - a[2] * b[1], a[2] * b[0] - a[0] * b[2], a[0] * b[1] - a[1] * b[0])


def unit_normal(p0, p1, p2):
    c = cross(sub(p1, p0), sub(p2, p1))
    length = math.sqrt(c[0] * c[0] + c[1] * c[1] + c[2] * c[2])
    f = 1.0 / length
    return (c[0] * f, c[1] * f, c[2] * f)


def as_float(v):
    return struct.unpack('<f', struct.pack('<f', v))[0]


def binary_triangle():
    corners = [(1.5, -2.25, 3.0), (4.0, 0.5, -1.0), (0.1, 0.2, 0.3)]
    corners = [tuple(as_float(c) for c in p) for p in corners]  # the reader keeps floats
    header = b'Zelbrik STL File Output'
    data = header + bytes(80 - len(header)) + struct.pack('<i', 1)
    data += struct.pack('<3f', *unit_normal(*corners))
    for p in corners:
        data += struct.pack('<3f', *p)
    data += b'00'
    assert len(data) == 134
    return data


CUBE_POINTS = [(x, y, z) for z in (0.0, 1.0) for y in (0.0, 1.0) for x in (0.0, 1.0)]
# Outward, counter-clockwise seen from outside (point k: x bit 0, y bit 1, z bit 2).
CUBE_TRIPLES = [(0, 2, 3), (0, 3, 1), (4, 5, 7), (4, 7, 6), (0, 1, 5), (0, 5, 4),
                (2, 6, 7), (2, 7, 3), (0, 4, 6), (0, 6, 2), (1, 3, 7), (1, 7, 5)]


def ascii_cube():
    lines = ['SOLID']
    for t in CUBE_TRIPLES:
        p = [CUBE_POINTS[i] for i in t]
        lines.append('  FACET NORMAL %e %e %e' % unit_normal(*p))
        lines.append('    OUTER LOOP')
        for q in p:
            lines.append('      VERTEX   %e %e %e' % q)
        lines.append('    ENDLOOP')
        lines.append('  ENDFACET')
    lines.append('ENDSOLID')
    return lines


def main():
    with open(os.path.join(HERE, 'triangle_binary.stl'), 'wb') as f:
        f.write(binary_triangle())
    lines = ascii_cube()
    with open(os.path.join(HERE, 'cube_ascii_crlf.stl'), 'wb') as f:
        f.write(''.join(l + '\r\n' for l in lines).encode('ascii'))
    with open(os.path.join(HERE, 'cube_ascii_lf.stl'), 'wb') as f:
        f.write(''.join(l + '\n' for l in lines).encode('ascii'))


if __name__ == '__main__':
    main()
