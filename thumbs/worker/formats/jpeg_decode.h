// SPDX-FileCopyrightText: 2026 The Quorvane Pictolith developers
//
// SPDX-License-Identifier: GPL-3.0-or-later

// JPEG through libjpeg-turbo at the smallest DCT scale that still covers twice the thumbnail, so a
// large photo is never decoded at full size; what 1/8 leaves still too large is averaged into
// blocks row by row.
#pragma once

#include "thumbs/worker/formats/decoded_picture.h"
#include "thumbs/worker/pixels/picture_fit.h"
#include "thumbs/worker/worker_limits.h"

#include <QImage>
#include <cstdint>
#include <optional>

struct JpegPicture {
    // RGB32, at the reduced scale, as stored (orientation not applied). A CMYK or YCCK picture
    // is already sRGB, through its embedded profile when it has a usable one; an RGB or grey
    // picture carries its embedded profile as its colour space.
    QImage image;
    int orientation = 1;   // EXIF orientation 1..8
    PictureSize full;      // the picture's stored size
    double reduction = 1;  // full pixels per decoded pixel along each edge: 8 / num, times the blocks'
    bool blockAverages = false;  // averaged into blocks after the DCT scale, when that left it many times too large
};

// Decodes the JPEG read from `fd` (from its start) for a side x side thumbnail.
// Refused (nullopt) when the file is broken beyond a picture, when the decoder would need more
// than the limits' memory budget or the memory it asked for was refused, or when it has more
// than their most progressive scans.
std::optional<JpegPicture> DecodeJpeg(int fd, int side, const WorkerLimits& limits);

// The same, as the format table's decoders answer.
DecodeOutcome DecodeJpegFile(int fd, int side, const WorkerLimits& limits);
