// SPDX-FileCopyrightText: 2026 The Quorvane Pictolith developers
//
// SPDX-License-Identifier: GPL-3.0-or-later

// PNG through libpng, one row at a time, averaged in square blocks straight into a picture of
// about three times the thumbnail's size: the memory a PNG takes does not grow with its pixel count, so
// a 20000 x 20000 picture costs a few megabytes like a small one.
#pragma once

#include "thumbs/worker/formats/decoded_picture.h"
#include "thumbs/worker/pixels/picture_fit.h"
#include "thumbs/worker/worker_limits.h"

#include <QImage>
#include <optional>

// A picture decoded at reduced size: each of its pixels averages `reduction` x `reduction`
// pixels of the full picture, the last row and column of blocks possibly fewer.
struct ReducedRaster {
    QImage image;
    PictureSize full;
    double reduction = 1;
    bool blockAverages = false;  // each pixel the mean of a block of reduction x reduction
    int orientation = 1;         // EXIF orientation 1..8, not yet applied
};

// Decodes the PNG read from `fd` (from its start), reduced by the largest whole factor that keeps
// it at least three times the size that fits side x side (see BlockAveragingFloor). The image is
// RGB32, or ARGB32_Premultiplied when the file has transparency, and carries the colour space of
// an embedded ICC profile (a bare gamma chunk is ignored); the orientation is that of an eXIf
// chunk before or after the pixels. Refused (nullopt) when the file is
// broken anywhere up to the end of its pixels, or when the memory its rows need (a picture a
// million pixels wide) was refused.
std::optional<ReducedRaster> DecodePng(int fd, int side, const WorkerLimits& limits = WorkerLimits{});

// The same, as the format table's decoders answer.
DecodeOutcome DecodePngFile(int fd, int side, const WorkerLimits& limits);
