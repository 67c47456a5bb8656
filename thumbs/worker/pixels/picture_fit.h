// SPDX-FileCopyrightText: 2026 The Quorvane Pictolith developers
//
// SPDX-License-Identifier: GPL-3.0-or-later

// Size arithmetic of the worker: fitting a picture in its square, the JPEG DCT scale, the
// memory a decode may take. Pure functions, kept apart from I/O so tests reach them directly.
#pragma once

#include <algorithm>
#include <cstdint>

struct PictureSize {
    int width = 0;
    int height = 0;
    friend bool operator==(const PictureSize&, const PictureSize&) = default;
};

// Raster pictures keep their size when they already fit in side x side; larger ones shrink so
// that the longer edge is `side`, the shorter edge rounded to nearest and at least 1.
// The box is square, so fitting before or after a quarter turn gives the same result.
constexpr PictureSize FitWithin(int width, int height, int side) {
    if (width <= 0 || height <= 0 || side <= 0) return {0, 0};
    if (width <= side && height <= side) return {width, height};
    return width >= height ? PictureSize{side, static_cast<int>(std::max<int64_t>(
                                                   1, (int64_t{height} * side * 2 + width) / (int64_t{width} * 2)))}
                           : PictureSize{static_cast<int>(std::max<int64_t>(
                                             1, (int64_t{width} * side * 2 + height) / (int64_t{height} * 2))),
                                         side};
}

// Vector documents have no pixels of their own: they are drawn to fill the box, larger or
// smaller than their nominal size, with the aspect ratio kept.
inline PictureSize FitVector(double width, double height, int side) {
    if (!(width > 0) || !(height > 0) || side <= 0) return {0, 0};
    const double scale = side / std::max(width, height);
    auto edge = [&](double length) {
        return static_cast<int>(std::clamp(length * scale + 0.5, 1.0, static_cast<double>(side)));
    };
    return {edge(width), edge(height)};
}

// Size libjpeg gives for scale num/8: each edge rounded up.
constexpr int JpegScaledEdge(int edge, int num) { return static_cast<int>((int64_t{edge} * num + 7) / 8); }

// What a reduced decode must still cover: twice the fitted size, so the windowed-sinc reduction
// that follows has two pixels for each of its own and a reduced decode's coarse averaging never
// decides the thumbnail's sharpness; never more than the picture itself.
constexpr PictureSize ShrinkOnLoadFloor(int width, int height, int side) {
    const PictureSize target = FitWithin(width, height, side);
    return {std::min(width, 2 * target.width), std::min(height, 2 * target.height)};
}

// Whether a scale num/8 brings `edge` down to no fewer than `floor` pixels counting only whole
// scaled pixels: libjpeg's rounded-up last pixel stands for a partial block, and in a picture
// narrower than a block it would let 5/8 "cover" 2 pixels while each of them mixes both.
constexpr bool JpegScaleCovers(int edge, int num, int floor) { return int64_t{edge} * num >= int64_t{floor} * 8; }

// The smallest DCT scale num/8 (1..8) whose output still covers the shrink-on-load floor; a
// picture that needs no reduction (the floor is the picture) is decoded at 8/8.
constexpr int JpegScaleNumerator(int width, int height, int side) {
    const PictureSize floor = ShrinkOnLoadFloor(width, height, side);
    for (int num = 1; num < 8; ++num) {
        if (JpegScaleCovers(width, num, floor.width) && JpegScaleCovers(height, num, floor.height)) return num;
    }
    return 8;
}

// What block averaging must still cover: three times the fitted size, more than a reduced
// decode's floor. A block mean is a box filter, whose side lobes let detail just short of the
// blocks' own spacing fold back as coarse false patterns that no later filter can tell from the
// picture. With blocks at most a third of a thumbnail pixel wide, what folds into the frequencies
// a thumbnail shows comes from detail at least five times finer than its limit, rather than three
// times with half-pixel blocks, where the box passes less of it; the windowed sinc does more of
// the reduction, and its larger source costs it a few milliseconds beside the decoding.
constexpr PictureSize BlockAveragingFloor(int width, int height, int side) {
    const PictureSize target = FitWithin(width, height, side);
    return {std::min(width, 3 * target.width), std::min(height, 3 * target.height)};
}

// The edge of square blocks a row-by-row decoder averages the picture into: the largest whole
// factor that still leaves the block-averaging floor covered, at most 256 so that a block's
// alpha-weighted sum (256 * 256 * 255 * 255) fits in 32 bits.
constexpr int BlockShrinkFactor(int width, int height, int side) {
    const PictureSize floor = BlockAveragingFloor(width, height, side);
    if (floor.width <= 0 || floor.height <= 0) return 1;
    return std::clamp(std::min(width / floor.width, height / floor.height), 1, 256);
}

// Blocks of `factor` pixels along an edge, the last one possibly partial.
constexpr int BlockCount(int edge, int factor) { return static_cast<int>((int64_t{edge} + factor - 1) / factor); }

// Bytes of a 32-bit picture of this size, or a value above any budget when the product does
// not fit.
constexpr uint64_t PictureBytes(int width, int height) {
    if (width <= 0 || height <= 0) return 0;
    return uint64_t(width) * uint64_t(height) * 4;
}
