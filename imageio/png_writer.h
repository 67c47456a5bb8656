// SPDX-FileCopyrightText: 2026 The Quorvane Pictolith developers
//
// SPDX-License-Identifier: GPL-3.0-or-later

// The PNG writer: the opacity mask taken from the alpha channel, and WritePngImage driving
// libpng with a stream write hook and an error hook that returns to us by longjmp.
#pragma once

#include "imageio/bitmap.h"
#include "imageio/image_io.h"
#include "imageio/params.h"
#include "imageio/stream.h"

#include <algorithm>
#include <cstdint>
#include <vector>

// The text of every PNG library failure.
inline constexpr const char* kPngErrorText = "Error on creating PNG";

// Opacity of every pixel, one byte each (255 = opaque), rows from the top; Full says that every
// byte is known to be 255.
class TIOMask {
public:
    TIOMask(int width, int height);
    // A copy of an alpha buffer's bytes and of its full flag.
    static TIOMask FromAlphaChannel(TIOBitmap& alpha);

    int Width() const { return width_; }
    int Height() const { return height_; }
    uint8_t* ScanLine(int row) { return bytes_.data() + static_cast<size_t>(row) * static_cast<size_t>(width_); }
    const uint8_t* ScanLine(int row) const {
        return bytes_.data() + static_cast<size_t>(row) * static_cast<size_t>(width_);
    }
    bool Full = false;

private:
    int width_;
    int height_;
    std::vector<uint8_t> bytes_;
};

// ---- The output plan: what the file will be, decided from the parameters and a few facts about
// the picture, apart from the library and the stream.

// Colour types and filter choices as the PNG format numbers them.
inline constexpr int kPngColourGrey = 0;
inline constexpr int kPngColourRgb = 2;
inline constexpr int kPngColourPalette = 3;
inline constexpr int kPngColourRgba = 6;
enum class TPngFilter { LibraryChoice, None, Sub, Paeth };

// How the rows are produced.
enum class TPngRows {
    Bgr,            // colour type 2: the buffer's own rows
    Bgra,           // colour type 6: B, G, R and the mask byte
    MaskedPalette,  // colour type 3, entry 0 transparent, others the quantizer's map + 1
    Indices,        // colour type 3 from an io8p buffer: its own indices
    Quantized,      // colour type 3 from a 24-bit buffer: the quantizer's indices
    Grey,           // colour type 0, depth 8 or 16, from grey levels
    OneBit,         // colour type 0, depth 1: the 1-bit buffer's rows
};

// The working copy the rows are read from, when the buffer itself cannot serve.
enum class TPngWorkCopy { None, OneBit, Rgb24 };

// Grey and palette output only have depths 1, 8 and 16 here: any other depth becomes 8.
constexpr int PngSampleBits(int samplesPerPixel, int bitsPerSample) {
    if (samplesPerPixel == 1 && bitsPerSample != 1 && bitsPerSample != 8 && bitsPerSample != 16) return 8;
    return bitsPerSample;
}

// Formats the grey and palette rows cannot read come as 24-bit pixels. Masked palette rows map
// 24-bit pixels, so a masked grey or palette picture is copied too (a palette picture also needs
// room for the transparent entry). One-bit output reads a 1-bit picture, made from any other.
constexpr TPngWorkCopy PngWorkCopy(int samplesPerPixel, int bits, TIOPixelFormatId format, bool masked) {
    if (samplesPerPixel != 1) return format == io24RGB ? TPngWorkCopy::None : TPngWorkCopy::Rgb24;
    if (bits == 1) return format == io1g ? TPngWorkCopy::None : TPngWorkCopy::OneBit;
    const bool readable = format == io1g || format == io24RGB || (!masked && (format == io8g || format == io8p));
    return readable ? TPngWorkCopy::None : TPngWorkCopy::Rgb24;
}

struct TPngPlan {
    TPngRows Rows = TPngRows::Bgr;
    int ColourType = kPngColourRgb;
    int BitDepth = 8;
    bool Interlaced = false;
    TPngFilter Filter = TPngFilter::LibraryChoice;
    int QuantizerColours = 256;  // colours the quantizer may use
    int PaletteEntries = 0;      // PLTE entries; 0: no PLTE
    bool TransparentEntry0 = false;
    friend bool operator==(const TPngPlan&, const TPngPlan&) = default;
};

// What the writer knows before it plans: the parameters (bits already through PngSampleBits)
// and the working picture.
struct TPngFacts {
    int SamplesPerPixel = 3;
    int Bits = 8;
    TIOPixelFormatId WorkFormat = io24RGB;
    bool Masked = false;  // a mask that is not fully opaque
    bool Grey = false;    // every pixel or palette entry has blue = green = red
    bool Interlaced = false;
    int Filter = -1;  // PngFilter: 0 none, 1 sub, 2 Paeth, anything else the library's choice
};

// Colour output takes the mask as alpha; a 1-bit picture is 1-bit grey whatever the depth asked;
// a masked picture is a palette whose entry 0, the background colour, is transparent, the
// quantizer's colours following; a grey picture is grey at the asked depth; any other is a
// palette at that depth, the buffer's own for io8p.
constexpr TPngPlan PlanPng(const TPngFacts& f) {
    TPngPlan plan;
    plan.Interlaced = f.Interlaced;
    plan.Filter = f.Filter == 0   ? TPngFilter::None
                  : f.Filter == 1 ? TPngFilter::Sub
                  : f.Filter == 2 ? TPngFilter::Paeth
                                  : TPngFilter::LibraryChoice;
    if (f.SamplesPerPixel != 1) {
        plan.ColourType = f.Masked ? kPngColourRgba : kPngColourRgb;
        plan.Rows = f.Masked ? TPngRows::Bgra : TPngRows::Bgr;
    } else if (f.WorkFormat == io1g) {
        plan.ColourType = kPngColourGrey;
        plan.BitDepth = 1;
        plan.Rows = TPngRows::OneBit;
    } else if (f.Masked) {
        const int levels = 1 << std::min(f.Bits, 16);
        plan.ColourType = kPngColourPalette;
        plan.Rows = TPngRows::MaskedPalette;
        plan.QuantizerColours = std::min(levels, 255);
        plan.PaletteEntries = std::min(levels + 1, 256);
        plan.TransparentEntry0 = true;
    } else if (f.Grey) {
        plan.ColourType = kPngColourGrey;
        plan.BitDepth = f.Bits;
        plan.Rows = TPngRows::Grey;
    } else {
        plan.ColourType = kPngColourPalette;
        plan.BitDepth = f.Bits;
        plan.Rows = f.WorkFormat == io8p ? TPngRows::Indices : TPngRows::Quantized;
        plan.PaletteEntries = 256;
    }
    return plan;
}

// The bKGD grey level: the colour's red byte (widened for 16 bits), or for 1-bit output white
// when the colour is light.
int PngGreyBackground(const TPngPlan& plan, TIOColorBGR background);

// Encodes the buffer as one PNG file into `stream`, with `mask` (or null) as its opacity.
// Library failures throw EInvalidGraphic "Error on creating PNG"; a stream that stops accepting
// bytes or an abort from the progress handler set the abort flag and return normally, leaving
// the file without IEND. May set params.BitsPerSample to 8 (grey or palette output at a depth
// PNG does not have).
void WritePngImage(TIOStream& stream, TIOBitmap& bitmap, TIOParamsVals& params, const TIOMask* mask,
                   TIOProgressRecord& progress);

// The PNG entry of the writer table: the mask from the alpha channel, when the buffer has one,
// then WritePngImage.
void WritePngWithMask(TIOStream& stream, TIOBitmap& bitmap, TIOParamsVals& params, TIOProgressRecord& progress);

// pHYs value for a resolution in dots per inch: pixels per metre, rounded.
uint32_t PngPixelsPerMetre(int dpi);
