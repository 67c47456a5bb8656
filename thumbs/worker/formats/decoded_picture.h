// SPDX-FileCopyrightText: 2026 The Quorvane Pictolith developers
//
// SPDX-License-Identifier: GPL-3.0-or-later

// What a format's decoder hands on to be fitted and finished, and whether the content turned
// out to be one it reads at all.
#pragma once

#include "thumbs/worker/pixels/picture_fit.h"

#include <QImage>
#include <optional>

struct DecodedPicture {
    QImage image;          // as decoded; a colour space it carries is converted to sRGB later
    int orientation = 1;   // EXIF orientation 1..8, not yet applied
    PictureSize full;      // the picture's stored size, when decoded reduced
    double reduction = 1;  // full pixels per decoded pixel along each edge
    // Each decoded pixel is the plain mean of its block of the full picture. Such a box softens
    // detail near the thumbnail's finest a little, which the final reduction makes up for.
    bool blockAverages = false;
};

struct DecodeOutcome {
    std::optional<DecodedPicture> picture;
    // False when the content is not one the decoder reads after all (a zip that is no book, a
    // song without cover art): another program may still make something of it. True, without a
    // picture, when it is one of ours but broken or over a limit.
    bool recognised = true;
};

inline DecodeOutcome NotOurs() { return DecodeOutcome{std::nullopt, false}; }
inline DecodeOutcome Refused() { return DecodeOutcome{std::nullopt, true}; }
inline DecodeOutcome Picture(DecodedPicture picture) { return DecodeOutcome{std::move(picture), true}; }

struct WorkerLimits;

// Declares the entry point of a decoder built as a module of its own (see the format table): C
// linkage gives it the plain name the worker asks dlsym for. Both sides are this program's C++,
// built by one compiler, so the C++ types cross safely; clang's warning about a C++ return type
// under C linkage is silenced for these declarations only.
#if defined(__clang__)
#define PICTOLITH_MODULE_DECODER(name)                                                               \
    _Pragma("clang diagnostic push") _Pragma("clang diagnostic ignored \"-Wreturn-type-c-linkage\"") \
        extern "C" DecodeOutcome name(int fd, int side, const WorkerLimits& limits)                  \
            _Pragma("clang diagnostic pop")
#else
#define PICTOLITH_MODULE_DECODER(name) extern "C" DecodeOutcome name(int fd, int side, const WorkerLimits& limits)
#endif
