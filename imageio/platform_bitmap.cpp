// SPDX-FileCopyrightText: 2026 The Quorvane Pictolith developers
//
// SPDX-License-Identifier: GPL-3.0-or-later

// The platform bitmap: storage, depth changes and the canvas operations.
#include "imageio/platform_bitmap.h"

#include <algorithm>
#include <cstring>
#include <limits>
#include <new>
#include <stdexcept>

namespace {

// The depths SetBitsPerPixel accepts; any other throws there before anything changes.
bool SupportedDepth(int bitsPerPixel) {
    return bitsPerPixel == 1 || bitsPerPixel == 8 || bitsPerPixel == 24 || bitsPerPixel == 32;
}

// Zero-filled memory of stride times height, computed in 64 bits; a 0 x 0 request still gets one
// byte, so the `pixels_` non-null checks in SetSize and SetBitsPerPixel treat it as allocated.
std::unique_ptr<uint8_t[]> NewPixels(int width, int height, int bitsPerPixel) {
    const uint64_t bytes =
        static_cast<uint64_t>(TBitmap::RowStrideFor(width, bitsPerPixel)) * static_cast<uint64_t>(height);
    if (bytes > std::numeric_limits<size_t>::max() / 2) throw std::length_error("bitmap too large");
    return std::unique_ptr<uint8_t[]>(new uint8_t[bytes ? bytes : 1]());
}

// Entry i is grey level i, so an 8-bit index reads back as its own luminance.
std::vector<TIOColorBGR> GreyRamp() {
    std::vector<TIOColorBGR> ramp(256);
    for (int i = 0; i < 256; ++i) ramp[static_cast<size_t>(i)] = TIOColorBGR{uint8_t(i), uint8_t(i), uint8_t(i)};
    return ramp;
}

}  // namespace

// Bits rounded up to whole 32-bit words: width 5 at 24 bits gives (120 + 31) / 32 = 4 words = 16
// bytes; width 10 at 1 bit gives 4 bytes.
int TBitmap::RowStrideFor(int width, int bitsPerPixel) {
    return static_cast<int>(((static_cast<int64_t>(width) * bitsPerPixel + 31) / 32) * 4);
}

void TBitmap::SetSize(int width, int height) {
    if (width < 0 || height < 0) throw std::invalid_argument("negative bitmap size");
    // A bitmap that has never had pixels is allocated even when the size matches.
    if (width == width_ && height == height_ && pixels_) return;
    auto pixels = NewPixels(width, height, bitsPerPixel_);
    const int oldStride = RowStride();
    const int newStride = RowStrideFor(width, bitsPerPixel_);
    // Only rows and bytes inside both layouts are copied; everything else stays zero from
    // NewPixels.
    const int keepRows = std::min(height, height_);
    const int keepBytes = std::min(oldStride, newStride);
    for (int y = 0; y < keepRows && pixels_; ++y)
        std::memcpy(pixels.get() + static_cast<size_t>(y) * newStride,
                    pixels_.get() + static_cast<size_t>(y) * oldStride, static_cast<size_t>(keepBytes));
    // The old memory is replaced only after the copy, so a throwing allocation leaves the bitmap
    // as it was.
    pixels_ = std::move(pixels);
    width_ = width;
    height_ = height;
}

TIOColorBGR TBitmap::PixelColor(int x, int y) const {
    const uint8_t* row = ScanLine(y);
    switch (bitsPerPixel_) {
    case 1: {
        // The most significant bit is the leftmost pixel: x = 10 reads byte 1, bit 5.
        const int bit = (row[x / 8] >> (7 - x % 8)) & 1;
        if (static_cast<size_t>(bit) < colorTable_.size()) return colorTable_[static_cast<size_t>(bit)];
        return bit ? RGBColor(255, 255, 255) : RGBColor(0, 0, 0);
    }
    case 8: {
        const uint8_t index = row[x];
        if (index < colorTable_.size()) return colorTable_[index];
        return TIOColorBGR{index, index, index};
    }
    case 24: return TIOColorBGR{row[x * 3], row[x * 3 + 1], row[x * 3 + 2]};
    // 32 bits reads the first three bytes like 24 bits; the fourth byte is not part of the colour.
    default: return TIOColorBGR{row[x * 4], row[x * 4 + 1], row[x * 4 + 2]};
    }
}

void TBitmap::SetBitsPerPixel(int bitsPerPixel) {
    if (!SupportedDepth(bitsPerPixel)) throw std::invalid_argument("unsupported bitmap depth");
    // Same depth with no pixels still allocates fresh memory.
    if (bitsPerPixel == bitsPerPixel_ && pixels_) return;
    auto pixels = NewPixels(width_, height_, bitsPerPixel);
    const int stride = RowStrideFor(width_, bitsPerPixel);
    std::vector<TIOColorBGR> table;
    if (bitsPerPixel == 8) table = GreyRamp();
    if (bitsPerPixel == 1) table = {RGBColor(0, 0, 0), RGBColor(255, 255, 255)};
    // PixelColor and ScanLine still use the old depth and stride here, because the fields are
    // updated only after the loop.
    for (int y = 0; y < height_ && pixels_; ++y) {
        uint8_t* out = pixels.get() + static_cast<size_t>(y) * stride;
        for (int x = 0; x < width_; ++x) {
            const TIOColorBGR c = PixelColor(x, y);
            switch (bitsPerPixel) {
            case 1:
                // New memory is zero, so only the bits of pixels with luminance of at least 128
                // need setting.
                if (Luminance(c) >= 128) out[x / 8] |= static_cast<uint8_t>(0x80 >> (x % 8));
                break;
            case 8: out[x] = Luminance(c); break;
            case 24:
                out[x * 3] = c.B;
                out[x * 3 + 1] = c.G;
                out[x * 3 + 2] = c.R;
                break;
            default: {
                // Keep the fourth byte of a 32-bit source; other depths get 255.
                const uint8_t fourth = bitsPerPixel_ == 32 ? ScanLine(y)[x * 4 + 3] : 255;
                out[x * 4] = c.B;
                out[x * 4 + 1] = c.G;
                out[x * 4 + 2] = c.R;
                out[x * 4 + 3] = fourth;
            }
            }
        }
    }
    pixels_ = std::move(pixels);
    bitsPerPixel_ = bitsPerPixel;
    colorTable_ = std::move(table);
}

// Copies the whole padded buffer, table and canvas colours into new memory before any field
// changes.
void TBitmap::Assign(const TBitmap& other) {
    auto pixels = NewPixels(other.width_, other.height_, other.bitsPerPixel_);
    if (other.pixels_)
        std::memcpy(pixels.get(), other.pixels_.get(),
                    static_cast<size_t>(other.RowStride()) * static_cast<size_t>(other.height_));
    pixels_ = std::move(pixels);
    width_ = other.width_;
    height_ = other.height_;
    bitsPerPixel_ = other.bitsPerPixel_;
    colorTable_ = other.colorTable_;
    BrushColor = other.BrushColor;
    PenColor = other.PenColor;
}

// Corners are clamped to the bitmap; an empty or inverted range leaves both loops idle.
void TBitmap::FillRect(int x1, int y1, int x2, int y2, TIOColorBGR colour) {
    if (bitsPerPixel_ != 24 && bitsPerPixel_ != 32) throw std::logic_error("FillRect needs 24 or 32 bits");
    x1 = std::max(x1, 0);
    y1 = std::max(y1, 0);
    x2 = std::min(x2, width_);
    y2 = std::min(y2, height_);
    const int bytes = bitsPerPixel_ / 8;
    for (int y = y1; y < y2; ++y) {
        uint8_t* p = ScanLine(y) + static_cast<ptrdiff_t>(x1) * bytes;
        for (int x = x1; x < x2; ++x, p += bytes) {
            p[0] = colour.B;
            p[1] = colour.G;
            p[2] = colour.R;
            // A 32-bit destination is made opaque.
            if (bytes == 4) p[3] = 255;
        }
    }
}

void TBitmap::Rectangle(int x1, int y1, int x2, int y2) {
    // Pen fills the whole area, then the brush fills it inset by one: (0,0,4,3) leaves a 2 x 1
    // brush interior; a 2-wide rectangle is all pen.
    if (x2 <= x1 || y2 <= y1) return;
    FillRect(x1, y1, x2, y2, PenColor);
    FillRect(x1 + 1, y1 + 1, x2 - 1, y2 - 1, BrushColor);
}

void TBitmap::DrawRGBA(int x, int y, int width, int height, const uint8_t* rgba, size_t stride) {
    if (bitsPerPixel_ != 24 && bitsPerPixel_ != 32) throw std::logic_error("DrawRGBA needs 24 or 32 bits");
    const int bytes = bitsPerPixel_ / 8;
    // Clipping in source coordinates: x = -2, width 5 on a 4-wide bitmap gives source columns 2 to
    // 4 drawn at 0 to 2.
    const int sx0 = std::max(0, -x), sy0 = std::max(0, -y);
    const int sx1 = std::min(width, width_ - x), sy1 = std::min(height, height_ - y);
    for (int sy = sy0; sy < sy1; ++sy) {
        const uint8_t* s = rgba + static_cast<size_t>(sy) * stride + static_cast<size_t>(sx0) * 4;
        uint8_t* d = ScanLine(y + sy) + static_cast<ptrdiff_t>(x + sx0) * bytes;
        for (int sx = sx0; sx < sx1; ++sx, s += 4, d += bytes) {
            // a = 128 over black with source 255: (32640 + 127) / 255 = 128. The source order is
            // R, G, B, so s[2] meets the destination's first (B) byte; a 32-bit destination's
            // fourth byte is left untouched.
            const unsigned a = s[3];
            // Straight alpha over an opaque destination, rounded to nearest.
            d[0] = static_cast<uint8_t>((s[2] * a + d[0] * (255 - a) + 127) / 255);
            d[1] = static_cast<uint8_t>((s[1] * a + d[1] * (255 - a) + 127) / 255);
            d[2] = static_cast<uint8_t>((s[0] * a + d[2] * (255 - a) + 127) / 255);
        }
    }
}
