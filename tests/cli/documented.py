# SPDX-FileCopyrightText: 2026 The Quorvane Pictolith developers
#
# SPDX-License-Identifier: GPL-3.0-or-later

"""What the tests of the README's examples share: finding the examples in its text, and the small
pictures they run over."""

import os
import re
import struct
import zlib


def readme_examples(source):
    """The indented blocks of the README that run pictolith-cli (its usage line aside)."""
    blocks, block = [], []
    for line in open(os.path.join(source, "README.md"), encoding="utf-8"):
        if line.startswith("    ") or (block and not line.strip()):
            block.append(line[4:].rstrip("\n"))
            continue
        if block:
            blocks.append("\n".join(block).strip())
            block = []
    return [b for b in blocks if "pictolith-cli" in b and "[-t TYPE]" not in b]


def readme_example(source, key):
    """The one README example that holds `key`."""
    found = [b for b in readme_examples(source) if key in b]
    if len(found) != 1:
        raise LookupError("%d README examples hold %r" % (len(found), key))
    return found[0]


def readme_command(source, start):
    """The README's one inline command (between backquotes, perhaps over a line break) that begins
    with `start`, its spaces as a shell reads them."""
    text = re.sub(r"\s+", " ", open(os.path.join(source, "README.md"), encoding="utf-8").read())
    found = re.findall(r"`(%s[^`]*)`" % re.escape(start), text)
    if len(found) != 1:
        raise LookupError("%d README commands begin with %r" % (len(found), start))
    return found[0]


def png(width, height):
    """An 8-bit RGB PNG of a diagonal gradient."""
    rows = b"".join(b"\0" + bytes((x * 3 + y) % 256 for x in range(width * 3)) for y in range(height))
    def chunk(kind, data):
        return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data))
    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", width, height, 8, 2, 0, 0, 0)) +
            chunk(b"IDAT", zlib.compress(rows)) + chunk(b"IEND", b""))


def put(path, data):
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, "wb") as f:
        f.write(data)


def tree(folder):
    """Every file below `folder`, relative to it."""
    return sorted(os.path.relpath(os.path.join(d, n), folder) for d, _, names in os.walk(folder) for n in names)
