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
