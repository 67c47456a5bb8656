// SPDX-FileCopyrightText: 2026 The Quorvane Pictolith developers
//
// SPDX-License-Identifier: GPL-3.0-or-later

// Music and video through FFmpeg's libraries: a song's embedded cover, a video's frame.
#pragma once

#include "thumbs/worker/formats/decoded_picture.h"
#include "thumbs/worker/pixels/picture_fit.h"
#include "thumbs/worker/worker_limits.h"

#include <cstdint>

// The cover a song carries, or a representative frame of a video. A song without cover art is
// not ours (an installed thumbnailer may still know better); a broken file or one over the
// limits is refused.
PICTOLITH_MODULE_DECODER(DecodeMedia);

// The size a frame of width x height is shown at, its pixels' aspect ratio num:den applied by
// shortening one edge (never lengthening either); the frame's own size when the ratio is unset.
PictureSize DisplaySize(int width, int height, int num, int den);

// EXIF orientation (1, 3, 6 or 8) that shows a frame upright, from the counter-clockwise angle in
// degrees a video's display matrix turns it by; the nearest quarter turn.
int OrientationForRotation(double counterClockwiseDegrees);

// What decoding one video frame may take: the codec's pictures (the frame and those it refers
// to) and our reduced copies of it.
constexpr uint64_t VideoDecodeBytes(int width, int height, int side) {
    const PictureSize floor = ShrinkOnLoadFloor(width, height, side);
    return PictureBytes(width, height) * 3 + PictureBytes(floor.width, floor.height) * 3;
}
