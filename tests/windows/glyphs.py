#!/usr/bin/env python3
"""Glyphs in a capture of one line of text (any image ImageMagick reads), for telling drawn
characters from the boxes a font without them gives.
    glyphs.py CAPTURE            prints "GLYPHS DISTINCT INK": the runs of inked columns, how
                                 many of them differ from each other, the inked pixels
    glyphs.py CAPTURE OTHER      prints the pixels that differ between the two (same size)"""
import subprocess
import sys


def bitmap(path):
    # Dark text on a light face: ink is what is darker than the middle grey (1 in a PBM).
    pbm = subprocess.run(["convert", path, "-colorspace", "Gray", "-threshold", "50%",
                          "-compress", "none", "pbm:-"], check=True, capture_output=True,
                         text=True).stdout.split()
    assert pbm[0] == "P1"
    w, h = int(pbm[1]), int(pbm[2])
    bits = [int(b) for b in "".join(pbm[3:])]
    return [bits[y * w:(y + 1) * w] for y in range(h)]


def glyphs(rows):
    w = len(rows[0]) if rows else 0
    inked = [any(r[x] for r in rows) for x in range(w)]
    runs, start = [], None
    for x in range(w + 1):
        if x < w and inked[x]:
            start = x if start is None else start
        elif start is not None:
            runs.append(tuple(tuple(r[start:x]) for r in rows))
            start = None
    return runs


a = bitmap(sys.argv[1])
if len(sys.argv) == 2:
    runs = glyphs(a)
    print(len(runs), len(set(runs)), sum(map(sum, a)))
else:
    b = bitmap(sys.argv[2])
    if len(a) != len(b) or len(a[0]) != len(b[0]):
        sys.exit("not the same size")
    print(sum(p != q for ra, rb in zip(a, b) for p, q in zip(ra, rb)))
