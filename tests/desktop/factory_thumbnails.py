# SPDX-FileCopyrightText: 2026 The Quorvane Pictolith developers
#
# SPDX-License-Identifier: GPL-3.0-or-later

# The factory's half of thumbnailer-in-desktop-factory: an entry for THUMBNAILER in a data folder
# of its own, then GnomeDesktop.DesktopThumbnailFactory.generate_thumbnail for each fixture, its
# pixels compared with the fixture's colours. Usage: factory_thumbnails.py THUMBNAILER
import os
import sys
import tempfile

import gi

gi.require_version("GnomeDesktop", "3.0")
gi.require_version("GdkPixbuf", "2.0")
from gi.repository import GdkPixbuf, GnomeDesktop  # noqa: E402

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import thumbnail_fixtures as fx  # noqa: E402

thumbnailer = sys.argv[1]
if not os.access(thumbnailer, os.X_OK):
    sys.exit("factory_thumbnails: %s is not there to run" % thumbnailer)
missing = fx.missing_tools()
if missing:
    sys.exit("factory_thumbnails: missing " + " ".join(missing))

failures = 0
with tempfile.TemporaryDirectory() as root:
    data = os.path.join(root, "data")
    os.makedirs(os.path.join(data, "thumbnailers"))
    # The installed entry with the program's path in the build tree; ours comes first, and the
    # system's folder stays for the MIME database.
    with open(os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "desktop",
                           "pictolith.thumbnailer.in")) as template:
        entry = template.read().replace("@PICTOLITH_THUMBNAILER_PATH@", thumbnailer)
    with open(os.path.join(data, "thumbnailers", "pictolith.thumbnailer"), "w") as out:
        out.write(entry)
    os.environ["XDG_DATA_DIRS"] = data + ":/usr/share"
    os.environ["XDG_DATA_HOME"] = os.path.join(root, "home-data")
    os.environ["XDG_CACHE_HOME"] = os.path.join(root, "cache")
    files = fx.make_fixtures(root)
    mime = {"jxl": "image/jxl", "psd": "image/vnd.adobe.photoshop", "md": "text/markdown"}
    for kind, size, name in (("jxl", 128, GnomeDesktop.DesktopThumbnailSize.NORMAL),
                             ("psd", 256, GnomeDesktop.DesktopThumbnailSize.LARGE),
                             ("md", 256, GnomeDesktop.DesktopThumbnailSize.LARGE)):
        factory = GnomeDesktop.DesktopThumbnailFactory.new(name)
        uri = "file://" + files[kind]
        if not factory.can_thumbnail(uri, mime[kind], int(os.stat(files[kind]).st_mtime)):
            print("FAIL: the factory has no thumbnailer for %s" % mime[kind], file=sys.stderr)
            failures += 1
            continue
        try:
            pixbuf = factory.generate_thumbnail(uri, mime[kind])
        except Exception as error:  # the factory reports a failed thumbnailer as GLib.Error
            pixbuf = None
            print("FAIL: %s: %s" % (kind, error), file=sys.stderr)
        if pixbuf is None:
            failures += 1
            continue
        # Read back with ImageMagick from a PNG the factory's own library writes.
        saved = os.path.join(root, kind + "-factory.png")
        pixbuf.savev(saved, "png", [], [])
        problems = fx.check_picture(kind, *fx.read_pixels(saved), size)
        for problem in problems:
            print("FAIL: %s: %s" % (kind, problem), file=sys.stderr)
        failures += bool(problems)
print("factory_thumbnails: %s" % ("%d of 3 thumbnails wrong" % failures if failures else "3 thumbnails right"))
sys.exit(1 if failures else 0)
