// SPDX-FileCopyrightText: 2026 The Quorvane Pictolith developers
//
// SPDX-License-Identifier: GPL-3.0-or-later

// What the decoders allocate for one picture, worked out from its header before they start, so
// a worker asks for its memory before it uses it. Pure arithmetic, kept apart so tests check it
// against what the libraries do.
#pragma once

#include "thumbs/worker/pixels/picture_fit.h"

#include <algorithm>
#include <cstdint>

struct JpegSampling {
    int h = 1;
    int v = 1;
};

// The coefficient buffer libjpeg keeps for a progressive or multi-scan JPEG: every 8 x 8 block
// of every component (64 coefficients of 2 bytes), each component's blocks rounded up to whole
// units of its sampling factors. Kept at full size whatever the output scale.
constexpr uint64_t JpegCoefficientBytes(uint32_t width, uint32_t height, const JpegSampling* components, int count) {
    int maxH = 1, maxV = 1;
    for (int i = 0; i < count; ++i) {
        if (components[i].h < 1 || components[i].v < 1) return ~uint64_t{0};
        maxH = std::max(maxH, components[i].h);
        maxV = std::max(maxV, components[i].v);
    }
    uint64_t bytes = 0;
    for (int i = 0; i < count; ++i) {
        const uint64_t h = uint64_t(components[i].h), v = uint64_t(components[i].v);
        const uint64_t blocksWide = (uint64_t{width} * h + uint64_t(maxH) * 8 - 1) / (uint64_t(maxH) * 8);
        const uint64_t blocksHigh = (uint64_t{height} * v + uint64_t(maxV) * 8 - 1) / (uint64_t(maxV) * 8);
        bytes += (blocksWide + h - 1) / h * h * ((blocksHigh + v - 1) / v * v) * 128;
    }
    return bytes;
}

// A JPEG decode at output size outWidth x outHeight: the 32-bit picture, libjpeg's row buffers
// for up to four components and sampling factors of four, and the coefficients when kept.
constexpr uint64_t JpegDecodeBytes(int outWidth, int outHeight, uint64_t coefficientBytes) {
    return PictureBytes(outWidth, outHeight) + uint64_t(std::max(outWidth, 0)) * 256 + coefficientBytes;
}

// A picture read whole by a Qt image plugin and fitted in FinishPicture: the picture as the
// plugin stores it, a 32-bit copy when it is stored otherwise (conversion, smooth scaling), the
// plugin's reduction to the shrink-on-load floor, two pictures of the thumbnail's size, and the
// encoded file, which some plugins read whole.
constexpr uint64_t QtReadBytes(int width, int height, int bitsPerPixel, int side, uint64_t fileBytes) {
    const uint64_t stored =
        uint64_t(std::max(width, 0)) * uint64_t(std::max(height, 0)) * uint64_t(std::max(bitsPerPixel, 1)) / 8;
    const PictureSize target = FitWithin(width, height, side);
    const PictureSize floor = ShrinkOnLoadFloor(width, height, side);
    return stored + (bitsPerPixel == 32 ? 0 : PictureBytes(width, height)) + PictureBytes(floor.width, floor.height) +
           2 * PictureBytes(target.width, target.height) + fileBytes;
}

// A PNG read row by row into square blocks: two rows of up to 16-bit RGBA for libpng, one 8-bit
// row, 4-byte sums per channel of every block, the picture of block averages, and the thumbnail
// with its finished copy (the scaler's few filtered rows are thumbnail-sized too).
constexpr uint64_t PngDecodeBytes(uint32_t width, uint32_t height, int side) {
    const int w = static_cast<int>(std::min<uint32_t>(width, 0x7FFFFFFF));
    const int h = static_cast<int>(std::min<uint32_t>(height, 0x7FFFFFFF));
    const PictureSize target = FitWithin(w, h, side);
    const int factor = BlockShrinkFactor(w, h, side);
    const uint64_t blocks = uint64_t(BlockCount(w, factor)) * uint64_t(BlockCount(h, factor));
    return uint64_t{width} * (2 * 8 + 4) + blocks * (16 + 4) + PictureBytes(target.width, target.height) * 3;
}

// An SVG document of `textBytes` once read: the cleaned copy, the renderer's tree (about 12
// bytes a byte of markup for a document of many small shapes; deeply nested groups cost more and
// meet the worker's address-space fence instead) and the picture drawn with its finished copy.
constexpr uint64_t SvgDecodeBytes(uint64_t textBytes, int width, int height) {
    return textBytes * 14 + 2 * PictureBytes(width, height);
}

// The first page of a PDF drawn at width x height: poppler's bitmap, its QImage and the
// finished copies; poppler reads the file on demand, keeping its cross-reference table and the
// objects the page draws, a fraction of the file.
constexpr uint64_t PdfDecodeBytes(uint64_t fileBytes, int width, int height) {
    return 4 * PictureBytes(width, height) + fileBytes / 4;
}

// A JPEG XL picture decoded by libjxl on one thread, its rows averaged into blocks as they come:
// libjxl's frame and the pictures of its render stages, per pixel (pictures in its own colour
// model, lossy and transform-coded, take about 15 bytes a pixel whatever their depth; pictures in
// their original colour space, lossless or recompressed JPEG, keep their channels as 32-bit
// integers besides, up to about 23 at the encoder's slower settings; an extra channel such as
// alpha, coded apart from the colour, sends the frame through full-size buffers of every channel,
// about 45 in all), the input buffer (which may have to hold the file whole), the block sums and
// the reduced picture. libjxl 0.7 renders even its 1:8 progressive pass through the full-size
// stages, so a lossy picture costs as much at thumbnail size as whole.
constexpr uint64_t kJxlTransformCodedBytesPerPixel = 16;
constexpr uint64_t kJxlOriginalSpaceBytesPerPixel = 24;
constexpr uint64_t kJxlExtraChannelBytesPerPixel = 48;

constexpr uint64_t JxlDecodeBytes(uint32_t width, uint32_t height, bool originalSpace, bool extraChannels,
                                  uint64_t fileBytes, int side) {
    const int w = static_cast<int>(std::min<uint32_t>(width, 0x7FFFFFFF));
    const int h = static_cast<int>(std::min<uint32_t>(height, 0x7FFFFFFF));
    const int factor = BlockShrinkFactor(w, h, side);
    const uint64_t blocks = uint64_t(BlockCount(w, factor)) * uint64_t(BlockCount(h, factor));
    const uint64_t perPixel = extraChannels   ? kJxlExtraChannelBytesPerPixel
                              : originalSpace ? kJxlOriginalSpaceBytesPerPixel
                                              : kJxlTransformCodedBytesPerPixel;
    return uint64_t{width} * uint64_t{height} * perPixel + fileBytes + blocks * (factor > 1 ? 16 + 4 : 4);
}
