#!/usr/bin/env python3
"""Looks at a screenshot for the end-to-end run. Reads a region through ImageMagick as raw RGB.

  screen.py content SHOT X Y W H     centre of everything in the region that differs from its
                                     most common colour (a tray icon on its panel): prints "X Y"
  screen.py first SHOT X Y W H       centre of the topmost blob that differs from the region's most
                                     common colour (the first of a column of buttons): prints "X Y"
  screen.py differs SHOT_A SHOT_B X Y W H
                                     exits 0 when the region differs between the two shots
  screen.py bands SHOT X Y W H       the number of horizontal bands of drawn content in the region
                                     (runs of pixel rows holding anything but the most common
                                     colour): one per row of text, control or rule stacked there
Exits 1 (printing nothing) when there is nothing to find.
"""
import collections
import subprocess
import sys


def region(shot, x, y, w, h):
    data = subprocess.run(["convert", shot, "-crop", f"{w}x{h}+{x}+{y}", "+repage", "-depth", "8", "rgb:-"],
                          check=True, capture_output=True).stdout
    if len(data) < w * h * 3:
        raise SystemExit(f"screen.py: region {w}x{h}+{x}+{y} lies outside {shot}")
    return [data[i:i + 3] for i in range(0, w * h * 3, 3)]


def centre(points, x, y):
    xs = [p[0] for p in points]
    ys = [p[1] for p in points]
    print((min(xs) + max(xs)) // 2 + x, (min(ys) + max(ys)) // 2 + y)


def content(shot, x, y, w, h):
    pixels = region(shot, x, y, w, h)
    background = collections.Counter(pixels).most_common(1)[0][0]
    points = [(i % w, i // w) for i, p in enumerate(pixels) if p != background]
    if not points:
        sys.exit(1)
    centre(points, x, y)


def first(shot, x, y, w, h):
    pixels = region(shot, x, y, w, h)
    background = collections.Counter(pixels).most_common(1)[0][0]
    hits = {(i % w, i // w) for i, p in enumerate(pixels) if p != background}
    if not hits:
        sys.exit(1)
    top = min(hits, key=lambda p: (p[1], p[0]))
    blob, todo = {top}, [top]
    while todo:
        px, py = todo.pop()
        # Neighbours up to two pixels away, so a ring with antialiased gaps stays one blob.
        for n in ((px + dx, py + dy) for dx in range(-2, 3) for dy in range(-2, 3)):
            if n in hits and n not in blob:
                blob.add(n)
                todo.append(n)
    centre(blob, x, y)


def bands(shot, x, y, w, h):
    pixels = region(shot, x, y, w, h)
    background = collections.Counter(pixels).most_common(1)[0][0]

    def drawn(p):
        # Far enough from the background to be ink, not a faint antialiased fringe.
        return sum(abs(a - b) for a, b in zip(p, background)) > 60

    count, inside = 0, False
    for row in range(h):
        ink = any(drawn(p) for p in pixels[row * w:(row + 1) * w])
        if ink and not inside:
            count += 1
        inside = ink
    print(count)


def main(argv):
    command = argv[1]
    if command == "content":
        content(argv[2], *map(int, argv[3:7]))
    elif command == "first":
        first(argv[2], *map(int, argv[3:7]))
    elif command == "bands":
        bands(argv[2], *map(int, argv[3:7]))
    elif command == "differs":
        x, y, w, h = map(int, argv[4:8])
        sys.exit(0 if region(argv[2], x, y, w, h) != region(argv[3], x, y, w, h) else 1)
    else:
        raise SystemExit(__doc__)


if __name__ == "__main__":
    main(sys.argv)
