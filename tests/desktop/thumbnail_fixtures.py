# SPDX-FileCopyrightText: 2026 The Quorvane Pictolith developers
#
# SPDX-License-Identifier: GPL-3.0-or-later

# Fixtures of the thumbnailer tests, made by Debian's encoders, and pictures read back with
# ImageMagick, a decoder we did not write.
import os
import shutil
import subprocess

RED = (200, 30, 50)
BLUE = (0, 0, 255)
GREEN = (0, 255, 0)


def run(*command):
    subprocess.run(command, check=True, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)


def missing_tools():
    return [tool for tool in ("convert", "cjxl") if shutil.which(tool) is None]


def make_fixtures(folder):
    """A solid red JPEG XL (64x48), a PSD of 600x400 whose left half is blue and right half green,
    a Markdown file and a TrueType font; their paths by kind."""
    paths = {}
    red_png = os.path.join(folder, "red-source.png")
    run("convert", "-size", "64x48", "xc:rgb(%d,%d,%d)" % RED, red_png)
    paths["jxl"] = os.path.join(folder, "red.jxl")
    run("cjxl", "-d", "0", red_png, paths["jxl"])
    os.remove(red_png)
    paths["psd"] = os.path.join(folder, "stripes.psd")
    run("convert", "-size", "600x400", "xc:blue", "-fill", "lime", "-draw", "rectangle 300,0 599,399",
        paths["psd"])
    paths["md"] = os.path.join(folder, "notes.md")
    with open(paths["md"], "w") as out:
        out.write("# Shopping\n\n" + "".join("- item number %d, written out in full\n" % i for i in range(40)))
    font = "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf"
    if os.path.exists(font):
        paths["ttf"] = os.path.join(folder, "font.ttf")
        shutil.copyfile(font, paths["ttf"])
    return paths


def read_pixels(path):
    """(width, height, rows of (r, g, b)) as ImageMagick decodes the file."""
    ppm = subprocess.run(["convert", path, "-depth", "8", "ppm:-"], check=True, stdout=subprocess.PIPE).stdout
    fields = ppm.split(maxsplit=4)
    assert fields[0] == b"P6", "not a PPM"
    width, height = int(fields[1]), int(fields[2])
    data = fields[4]
    rows = [[tuple(data[(y * width + x) * 3:(y * width + x) * 3 + 3]) for x in range(width)] for y in range(height)]
    return width, height, rows


def png_format(path):
    with open(path, "rb") as f:
        return f.read(8) == b"\x89PNG\r\n\x1a\n"


def close_to(pixel, colour, tolerance=12):
    return all(abs(a - b) <= tolerance for a, b in zip(pixel, colour))


def check_picture(kind, width, height, rows, side):
    """Problems with the picture of fixture `kind` asked for at `side`; empty when right."""
    problems = []
    if max(width, height) > side:
        problems.append("%dx%d is larger than %d" % (width, height, side))
    if kind == "jxl":
        # 64x48 is never enlarged; every pixel is the fixture's red.
        expected = (min(64, side), min(48, side * 48 // 64))
        if abs(width - expected[0]) > 1 or abs(height - expected[1]) > 1:
            problems.append("%dx%d, expected about %dx%d" % (width, height, *expected))
        off = [p for row in rows for p in row if not close_to(p, RED)]
        if off:
            problems.append("%d pixels are not red, e.g. %s" % (len(off), off[0]))
    elif kind == "psd":
        expected = (min(600, side), min(400, side * 400 // 600))
        if abs(width - expected[0]) > 1 or abs(height - expected[1]) > 1:
            problems.append("%dx%d, expected about %dx%d" % (width, height, *expected))
        # Away from the seam, the left half is blue and the right half green.
        margin = max(2, width // 16)
        for y in range(0, height, max(1, height // 8)):
            left, right = rows[y][width // 2 - margin - 1], rows[y][width // 2 + margin]
            if not close_to(left, BLUE) or not close_to(right, GREEN):
                problems.append("row %d: left %s, right %s" % (y, left, right))
                break
    elif kind == "md":
        # A page: mostly light, with text on it (thin strokes, greyed by the shrinking).
        pixels = [p for row in rows for p in row]
        light = sum(1 for p in pixels if min(p) > 200)
        dark = sum(1 for p in pixels if max(p) < 170)
        if light < len(pixels) // 2 or dark < len(pixels) // 50:
            problems.append("not a page of text: %d light and %d dark of %d pixels" % (light, dark, len(pixels)))
    return problems
