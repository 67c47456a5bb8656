// SPDX-FileCopyrightText: 2026 The Quorvane Pictolith developers
//
// SPDX-License-Identifier: GPL-3.0-or-later

// The preview's picture: the thumbnail maker's bitmap as a Qt image, and shown in an image control.
#pragma once

#include <QImage>

#include <string>

class QLabel;
class TBitmap;

// The bitmap as a Qt image (RGB32), whatever its depth; 1- and 8-bit pictures go through their
// colour table.
QImage BitmapToImage(const TBitmap& bitmap);

// The picture of `path` (the path's bytes) at `size`, made by a short-lived TFileThumb: the one
// the export writes for the same size. Thread-safe; may take seconds on a slow file.
QImage MakeThumbnailImage(const std::string& path, int size);

// Shows a copy of MakeThumbnailImage(path, size) in `target`, as a picture of `size` device
// pixels drawn at the target's device pixel ratio.
void ThumbnailToPicture(const std::string& path, int size, QLabel& target);
