#!/usr/bin/env python3
"""Compares two of the program's pictures by what they show, decoded with
Pillow: each page's (PNG) or each frame's (GIF) colour numbers and palette,
and for a GIF each frame's duration and the loop count. Says whether the
files are also equal byte for byte.

    compare_pictures.py EXPECTED ACTUAL...   pairs: a file or a folder each;
                                             a folder compares its files by name
Exit status 0 when every pair shows the same, 1 otherwise."""
import os
import sys

from PIL import Image


def decoded(path):
    image = Image.open(path)
    frames = []
    for index in range(getattr(image, "n_frames", 1)):
        image.seek(index)
        frames.append((image.mode, image.size, image.tobytes(), bytes(image.getpalette() or []),
                       image.info.get("duration")))
    return image.format, image.info.get("loop"), frames


def compare(expected, actual):
    want, got = decoded(expected), decoded(actual)
    if want == got:
        with open(expected, "rb") as a, open(actual, "rb") as b:
            same_bytes = a.read() == b.read()
        print(f"same: {actual} ({len(got[2])} frame(s){', the same bytes' if same_bytes else ', other bytes'})")
        return True
    if want[:2] != got[:2] or len(want[2]) != len(got[2]):
        print(f"DIFFERENT: {actual}: format, loop or frame count {want[:2]} {len(want[2])} != {got[:2]} {len(got[2])}")
        return False
    for number, (a, b) in enumerate(zip(want[2], got[2])):
        if a != b:
            dots = sum(x != y for x, y in zip(a[2], b[2])) if a[:2] == b[:2] else "all"
            print(f"DIFFERENT: {actual}: frame {number}: {dots} dots, or its size, palette or duration")
            return False
    return False


def pairs(expected, actual):
    if os.path.isdir(expected):
        names = sorted(os.listdir(expected))
        if names != sorted(os.listdir(actual)):
            print(f"DIFFERENT: {actual} holds other files than {expected}")
            return [(None, None)]
        return [(os.path.join(expected, n), os.path.join(actual, n)) for n in names]
    return [(expected, actual)]


def main(arguments):
    if len(arguments) < 2 or len(arguments) % 2:
        print(__doc__)
        return 2
    ok = True
    for i in range(0, len(arguments), 2):
        for expected, actual in pairs(arguments[i], arguments[i + 1]):
            ok = expected is not None and compare(expected, actual) and ok
    return 0 if ok else 1


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
