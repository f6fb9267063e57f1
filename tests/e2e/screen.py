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
  screen.py spans SHOT X Y W H       those bands, one a line: "TOP HEIGHT" from the region's top
  screen.py contrast SHOT X Y W H    the luminance of the region's most common colour (its background,
                                     0 black to 1 white) and the strongest contrast ratio any pixel of
                                     the region has against it (the full colour of text drawn there):
                                     prints "LUMINANCE RATIO"
Exits 1 (printing nothing) when there is nothing to find.
"""
import collections
import subprocess
import sys


def _raw(shot, x, y, w, h):
    data = subprocess.run(["convert", shot, "-crop", f"{w}x{h}+{x}+{y}", "+repage", "-depth", "8", "rgb:-"],
                          check=True, capture_output=True).stdout
    if len(data) < w * h * 3:
        raise SystemExit(f"screen.py: region {w}x{h}+{x}+{y} lies outside {shot}")
    return data


def region(shot, x, y, w, h):
    data = _raw(shot, x, y, w, h)
    return [data[i:i + 3] for i in range(0, w * h * 3, 3)]


def _rows(shot, x, y, w, h):
    data = memoryview(_raw(shot, x, y, w, h))
    return [data[r * w * 3:(r + 1) * w * 3] for r in range(h)]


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


def band_spans(shot, x, y, w, h):
    """(top, height) of every horizontal band of drawn content in the region, top to bottom."""
    rows = [bytes(row) for row in _rows(shot, x, y, w, h)]
    # The most common colour, counted a whole row at a time where the row is one colour: the same
    # counts, in the same first-seen order, as pixel by pixel, at a fraction of the cost (the run polls
    # this while waiting for a change).
    counts = collections.Counter()
    for row in rows:
        if row == row[:3] * w:
            counts[row[:3]] += w
        else:
            counts.update(row[i:i + 3] for i in range(0, 3 * w, 3))
    background = counts.most_common(1)[0][0]
    blank = background * w

    def drawn(p):
        # Far enough from the background to be ink, not a faint antialiased fringe.
        return sum(abs(a - b) for a, b in zip(p, background)) > 60

    spans, top = [], None
    for index, row in enumerate(rows):
        ink = row != blank and any(drawn(row[i:i + 3]) for i in range(0, 3 * w, 3))
        if ink and top is None:
            top = index
        elif not ink and top is not None:
            spans.append((top, index - top))
            top = None
    if top is not None:
        spans.append((top, h - top))
    return spans


def bands(shot, x, y, w, h):
    print(len(band_spans(shot, x, y, w, h)))


def spans(shot, x, y, w, h):
    for top, height in band_spans(shot, x, y, w, h):
        print(top, height)


def luminance(pixel):
    def channel(value):
        value /= 255
        return value / 12.92 if value <= 0.04045 else ((value + 0.055) / 1.055) ** 2.4
    r, g, b = pixel
    return 0.2126 * channel(r) + 0.7152 * channel(g) + 0.0722 * channel(b)


def contrast(shot, x, y, w, h):
    pixels = region(shot, x, y, w, h)
    background = luminance(collections.Counter(pixels).most_common(1)[0][0])
    strongest = 1.0
    for pixel in set(pixels):
        value = luminance(pixel)
        strongest = max(strongest, (max(value, background) + 0.05) / (min(value, background) + 0.05))
    print(f"{background:.3f} {strongest:.2f}")


def main(argv):
    command = argv[1]
    if command == "content":
        content(argv[2], *map(int, argv[3:7]))
    elif command == "first":
        first(argv[2], *map(int, argv[3:7]))
    elif command == "bands":
        bands(argv[2], *map(int, argv[3:7]))
    elif command == "spans":
        spans(argv[2], *map(int, argv[3:7]))
    elif command == "contrast":
        contrast(argv[2], *map(int, argv[3:7]))
    elif command == "differs":
        x, y, w, h = map(int, argv[4:8])
        sys.exit(0 if region(argv[2], x, y, w, h) != region(argv[3], x, y, w, h) else 1)
    else:
        raise SystemExit(__doc__)


if __name__ == "__main__":
    main(sys.argv)
