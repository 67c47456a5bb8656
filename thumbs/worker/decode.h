// SPDX-FileCopyrightText: 2026 The Quorvane Pictolith developers
//
// SPDX-License-Identifier: GPL-3.0-or-later

// One input, from descriptor to finished thumbnail pixels: sniffing, the decoder of its format,
// fitting, orientation, colour space and compositing.
#pragma once

#include "thumbs/worker/formats/decoded_picture.h"
#include "thumbs/worker/pixels/picture_fit.h"
#include "thumbs/worker/worker_limits.h"

#include <QByteArray>
#include <QFile>
#include <QImage>
#include <cstdint>
#include <optional>
#include <vector>

struct FinishedPicture {
    int width = 0;
    int height = 0;
    std::vector<uint8_t> bgr;  // rows from the top, B, G, R, no padding
};

struct Background {
    uint8_t b = 255, g = 255, r = 255;
};

// What one input gave.
struct DecodeResult {
    std::optional<FinishedPicture> picture;
    // The content is of a format on the allow-list (told by its first bytes), whether or not a
    // picture came of it: refused when broken or over a limit, rather than unknown.
    bool recognised = false;
};

// Call once in the worker before decoding anything: sets Qt's reader limits.
void ApplyDecoderLimits(const WorkerLimits& limits);

// The thumbnail of the file open on `fd`, fitted within side x side; no picture when its content
// is not a format on the allow-list or cannot be decoded within the limits.
// `text`: the layer typed the file as text a person reads; content of no known format is then
// drawn as a page.
DecodeResult DecodeInput(int fd, int side, Background background, const WorkerLimits& limits, bool text = false);

// A picture stored inside another file (a cover, an embedded thumbnail), decoded by the
// decoder of its own format; only image formats, never another container. Unfinished: the
// caller's decoder returns it as its own.
DecodeOutcome DecodeEmbeddedImage(const QByteArray& bytes, int side, const WorkerLimits& limits);
// Embedded pictures go through this memory file from now on (the worker's, which may make none
// of its own) instead of one made for each.
void UseEmbeddedPictureFile(int fd);

// A cached PNG thumbnail, only when its Thumb::URI, Thumb::MTime and (when it has one)
// Thumb::Size name the file the caller is looking at.
std::optional<FinishedPicture> DecodeCachedThumbnail(int fd, const QByteArray& uri, int64_t mtime, int64_t fileSize,
                                                     int side, Background background, const WorkerLimits& limits);

// Fits a decoded raster within side x side (Lanczos-3 reduction, never enlarged; a raster that
// already fits keeps its exact pixels), applies an EXIF orientation (1..8), converts a colour
// space the image carries to sRGB and composites transparency over the background. A reduced
// decode passes the picture's `full` size, to which the box is fitted, and its `reduction` (full
// pixels per decoded pixel), which places the decoded pixels' centres on the full grid, and
// whether its pixels are plain block means (`blockAverages`), whose softening the reduction then
// makes up for.
FinishedPicture FinishPicture(QImage image, int orientation, int side, Background background, PictureSize full = {},
                              double reduction = 1, bool blockAverages = false);

// What one walk over the chunks of a PNG (read through `fd`, `fileBytes` long) tells: whether it
// embeds an ICC profile (an iCCP chunk before its pixels). None when a chunk claims more than the
// file holds or no IEND ends it: such a file is broken, and a reader would allocate the claim.
struct PngChunks {
    bool iccProfile = false;
};
std::optional<PngChunks> ScanPngChunks(int fd, uint64_t fileBytes);

// Opens `file` on the descriptor from its start, for Qt's readers; Qt does not take the
// descriptor over, so the caller still closes it.
bool OpenDevice(QFile& file, int fd);
