// SPDX-FileCopyrightText: 2026 The Quorvane Pictolith developers
//
// SPDX-License-Identifier: GPL-3.0-or-later

// The GIF writer: one image, its colour table from the quantizer (or black and white for one bit
// per pixel), LZW data from the parameters' encoder, a comment extension and the trailer.
#pragma once

#include "imageio/bitmap.h"
#include "imageio/image_io.h"
#include "imageio/params.h"
#include "imageio/stream.h"

#include <array>
#include <cstdint>
#include <string>
#include <vector>

// Writes `picture` as a GIF at the stream's position. An abort (before the start, or seen at the
// 30% and 70% points) or a missing encoder ends it normally; a short write of the writer's own
// bytes sets the abort byte. Sets GifTransparent when the picture has an alpha channel.
void WriteGifImage(TIOStream& stream, TIOBitmap& picture, TIOParamsVals& params, TIOProgressRecord& progress);

// ---- The decisions of the writer, apart from the picture's pixels and the stream.

// The working picture the indices are read from.
enum class TGifWorkCopy {
    None,    // the picture itself
    OneBit,  // one bit: OneBitCopy's black and white
    Rgb24,   // a 24-bit copy for the quantizer
};

struct TGifPlan {
    TGifWorkCopy Copy = TGifWorkCopy::None;
    int ColourCount = 256;      // table entries the picture's colours may take
    int TableEntries = 256;     // entries written, 2^bits
    int TransparentIndex = -1;  // the entry kept for transparency; -1: none kept
    friend bool operator==(const TGifPlan&, const TGifPlan&) = default;
};

// With an alpha channel the last index of the 2^bits is kept for transparent pixels. One bit
// reads a 1-bit picture as it is and reduces any other; the quantizer reads io24RGB and io8p
// pictures as they are and a 24-bit copy of any other. `bits` is 1 to 8.
constexpr TGifPlan PlanGif(int bits, TIOPixelFormatId format, bool hasAlpha) {
    TGifPlan plan;
    if (bits == 1) {
        plan.Copy = format == io1g ? TGifWorkCopy::None : TGifWorkCopy::OneBit;
    } else {
        plan.Copy = format == io24RGB || format == io8p ? TGifWorkCopy::None : TGifWorkCopy::Rgb24;
    }
    plan.TableEntries = 1 << bits;
    plan.ColourCount = plan.TableEntries - (hasAlpha ? 1 : 0);
    plan.TransparentIndex = hasAlpha ? plan.ColourCount : -1;
    return plan;
}

// The header and logical screen descriptor: the version text (six bytes at most), the sides,
// a global table of 2^bits entries, the background colour index.
std::array<uint8_t, 13> GifScreenBytes(const std::string& version, int width, int height, int bits,
                                       int backgroundIndex);
// The graphic control extension, introducer to terminator.
std::array<uint8_t, 8> GifGraphicControlBytes(int disposalMethod, int transparentFlag, int delayTime,
                                              int transparentIndex);
// The image separator and image descriptor, without a local table.
// `interlaced` is GifInterlaced: 1 sets the flag.
std::array<uint8_t, 10> GifImageDescriptorBytes(int left, int top, int width, int height, int interlaced);
