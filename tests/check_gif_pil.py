#!/usr/bin/env python3
"""Decodes the cartoon's GIF with Pillow, an independent decoder, and checks
its frames against the pages the program saves as PNG: pages 1 to 6, to the
pixel, in the standard colours; with --with-drawing, the last six frames;
with --scale, each page's dots as blocks of whole pixels.
Then a GIF written to standard output whose pages last 2,300 s each, longer
than one GIF delay can say: the pictures shown and for how long."""
import os
import subprocess
import sys
import tempfile

try:
    from PIL import Image
except ImportError:
    print("SKIP: Pillow (python3-pil) is not installed")
    sys.exit(77)

cartoon = sys.argv[1]
STANDARD = [(0, 0, 0), (0, 0, 0xAA), (0, 0xAA, 0), (0, 0xAA, 0xAA), (0xAA, 0, 0), (0xAA, 0, 0xAA),
            (0xAA, 0x55, 0), (0xAA, 0xAA, 0xAA), (0x55, 0x55, 0x55), (0x55, 0x55, 0xFF), (0x55, 0xFF, 0x55),
            (0x55, 0xFF, 0xFF), (0xFF, 0x55, 0x55), (0xFF, 0x55, 0xFF), (0xFF, 0xFF, 0x55), (0xFF, 0xFF, 0xFF)]


def frames(path):
    image = Image.open(path)
    palette = image.getpalette()[:48]
    result = []
    for index in range(image.n_frames):
        image.seek(index)
        result.append((image.convert("RGB").tobytes(), image.info.get("duration")))
    return palette, image.info.get("loop"), result


def page(path):
    return Image.open(path).convert("RGB").tobytes()


failures = 0
with tempfile.TemporaryDirectory() as work:
    run = lambda *args: subprocess.run([cartoon, *args], stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                                       check=True)
    run("--headless", "--keys", "", "--dump-pages", os.path.join(work, "pages"))
    pages = [page(os.path.join(work, "pages", f"page{n}.png")) for n in range(1, 7)]
    for name, extra in (("replay", []), ("with drawing", ["--with-drawing"])):
        gif = os.path.join(work, "out.gif")
        run("--export-gif", gif, *extra)
        palette, loop, decoded = frames(gif)
        if [tuple(palette[i:i + 3]) for i in range(0, 48, 3)] != STANDARD:
            print(f"FAIL ({name}): the palette is not the 16 standard colours")
            failures += 1
        if loop != 0:
            print(f"FAIL ({name}): the GIF does not loop for ever (loop={loop})")
            failures += 1
        replay = decoded[-6:]
        if extra == [] and len(decoded) != 6:
            print(f"FAIL ({name}): {len(decoded)} frames instead of 6")
            failures += 1
        for n, ((pixels, duration), expected) in enumerate(zip(replay, pages), start=1):
            if pixels != expected:
                differing = sum(1 for i in range(0, len(pixels), 3) if pixels[i:i + 3] != expected[i:i + 3])
                print(f"FAIL ({name}): replay frame {n} differs from page {n} in {differing} pixels")
                failures += 1
        print(f"{name}: {len(decoded)} frames, {os.path.getsize(gif)} bytes, replay durations "
              f"{[d for _, d in replay]} ms")

    # Scaled: each dot a block of whole pixels, N wide; at 4:3 GIF row y shows
    # page row y * 200 // (240 N), with square dots y // N.
    for extra, n, four_by_three in ((["--scale", "2"], 2, True), (["--scale", "3", "--no-aspect"], 3, False)):
        name = " ".join(extra)
        gif = os.path.join(work, "scaled.gif")
        run("--export-gif", gif, *extra)
        width, height = 320 * n, (240 if four_by_three else 200) * n
        size = Image.open(gif).size
        if size != (width, height):
            print(f"FAIL ({name}): {size[0]}x{size[1]} instead of {width}x{height}")
            failures += 1
            continue
        _, _, decoded = frames(gif)
        if len(decoded) != 6:
            print(f"FAIL ({name}): {len(decoded)} frames instead of 6")
            failures += 1
        for k, ((pixels, _), expected) in enumerate(zip(decoded, pages), start=1):
            rows = [expected[r * 960:(r + 1) * 960] for r in range(200)]
            wide = [b"".join(row[i:i + 3] * n for i in range(0, 960, 3)) for row in rows]
            want = b"".join(wide[y * 200 // (240 * n) if four_by_three else y // n] for y in range(height))
            if pixels != want:
                differing = sum(1 for i in range(0, len(want), 3) if pixels[i:i + 3] != want[i:i + 3])
                print(f"FAIL ({name}): frame {k} differs from page {k}, scaled, in {differing} pixels")
                failures += 1
        print(f"{name}: {width}x{height}, {len(decoded)} frames, {os.path.getsize(gif)} bytes")

    # 100 s a pass: 23 passes, 2,300 s a page, written as several frames.
    gif = os.path.join(work, "slow.gif")
    with open(gif, "wb") as out:
        subprocess.run([cartoon, "--export-gif", "-", "--pass-ms", "100000"], stdin=subprocess.DEVNULL, stdout=out,
                       stderr=subprocess.DEVNULL, check=True)
    _, _, decoded = frames(gif)
    shown = []
    for pixels, duration in decoded:
        if shown and shown[-1][0] == pixels:
            shown[-1][1] += duration
        else:
            shown.append([pixels, duration])
    if [p for p, _ in shown] != pages or any(d != 2300000 for _, d in shown):
        print(f"FAIL (slow): {len(shown)} pictures lasting {[d for _, d in shown]} ms, not pages 1 to 6 "
              "at 2300000 ms")
        failures += 1
    print(f"slow: {len(decoded)} frames show {len(shown)} pages, {[d for _, d in shown]} ms")
sys.exit(1 if failures else 0)
