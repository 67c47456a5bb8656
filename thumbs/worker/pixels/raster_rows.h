// SPDX-FileCopyrightText: 2026 The Quorvane Pictolith developers
//
// SPDX-License-Identifier: GPL-3.0-or-later

// Reading an untrusted raster from its descriptor a row at a time, and averaging the rows into
// square blocks as they come, so that a large picture is never held whole.
#pragma once

#include "thumbs/worker/formats/fd_read.h"
#include "thumbs/worker/pixels/picture_fit.h"

#include <QImage>
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <vector>

// Bytes read one after another from `offset` up to `end`, a chunk at a time, for data whose
// pieces are too small to read each on its own (run-length packets).
class SequentialInput {
public:
    SequentialInput(int fd, uint64_t offset, uint64_t end) : fd_(fd), next_(offset), end_(end), buffer_(kChunk) {}

    bool Read(uint8_t* out, size_t length) {
        while (length > 0) {
            if (position_ == filled_ && !Refill()) return false;
            const size_t take = std::min(length, filled_ - position_);
            std::copy_n(buffer_.data() + position_, take, out);
            position_ += take;
            out += take;
            length -= take;
        }
        return true;
    }

    static constexpr size_t kChunk = size_t{64} << 10;

private:
    bool Refill() {
        if (next_ >= end_) return false;
        const size_t take = static_cast<size_t>(std::min<uint64_t>(kChunk, end_ - next_));
        if (!ReadAt(fd_, next_, buffer_.data(), take)) return false;
        next_ += take;
        position_ = 0;
        filled_ = take;
        return true;
    }

    int fd_;
    uint64_t next_;
    uint64_t end_;
    std::vector<uint8_t> buffer_;
    size_t position_ = 0;
    size_t filled_ = 0;
};

// Pixels summed into blocks as their stored (gamma-encoded) values, as the JPEG's reduced decode
// and the scaler after the blocks work too: a block then has the tone the area it covers has for
// an eye that sees it from afar, so thin dark lines and text keep their weight rather than fading
// to the pale grey a mean of light gives them, and one photo gives one thumbnail whichever file
// it came in. With transparency, colours are weighted by their alpha, so a transparent pixel's
// hidden colour never bleeds into its neighbours.
//
// AddRunToBlock adds a run of `count` pixels of one row that all fall in one block, `kStride`
// bytes apart with red, green, blue and alpha at the given offsets (kAlpha below 0: opaque). The
// sums are kept in registers for the run: through the block's memory, every pixel would wait
// for the one before it. A run is at most 256 pixels and a block at most 256 x 256, so even the
// alpha-weighted sums (65536 * 255 * 255) stay within 32 bits.
template <int kStride, int kRed, int kGreen, int kBlue, int kAlpha>
inline void AddRunToBlock(uint32_t* sum, const uint8_t* pixels, int count) {
    uint32_t b = 0, g = 0, r = 0, a = 0;
    for (int i = 0; i < count; ++i, pixels += kStride) {
        if constexpr (kAlpha >= 0) {
            const uint32_t w = pixels[kAlpha];
            b += pixels[kBlue] * w;
            g += pixels[kGreen] * w;
            r += pixels[kRed] * w;
            a += w;
        } else {
            b += pixels[kBlue];
            g += pixels[kGreen];
            r += pixels[kRed];
        }
    }
    sum[0] += b;
    sum[1] += g;
    sum[2] += r;
    sum[3] += a;
}

// The runs of a row segment whose pixels lie `step` columns apart from column `x0` on, cut at
// the edges of blocks of `factor` columns: calls add(block, first, count) for each.
template <typename Add>
inline void ForEachBlockRun(uint32_t count, uint32_t x0, uint32_t step, uint32_t factor, Add&& add) {
    for (uint32_t i = 0; i < count;) {
        const uint32_t block = (x0 + i * step) / factor;
        const uint32_t end = std::min(count, ((block + 1) * factor - x0 + step - 1) / step);
        add(block, i, end - i);
        i = end;
    }
}

// The average of `n` pixels summed by AddRunToBlock, premultiplied when there is transparency:
// each colour is its alpha-weighted sum over 255 n, rounded, and never above the rounded alpha.
inline QRgb BlockAverage(const uint32_t* sum, uint64_t n, bool alpha) {
    if (!alpha) {
        auto level = [&](uint32_t s) { return static_cast<int>((s + n / 2) / n); };
        return qRgb(level(sum[2]), level(sum[1]), level(sum[0]));
    }
    const uint64_t weight = sum[3];
    if (weight == 0) return 0;
    const int a = static_cast<int>((weight + n / 2) / n);
    auto colour = [&](uint32_t s) { return std::min(a, static_cast<int>((uint64_t{s} + 255 * n / 2) / (255 * n))); };
    return qRgba(colour(sum[2]), colour(sum[1]), colour(sum[0]), a);
}

// Rows of 8-bit pixels (B, G, R, A in memory order) summed into blocks of factor x factor and
// stored as their averages. Rows may come from the top down or from the bottom up, each once
// and in order, so only the sums of the block row being filled are kept; the blocks start at
// the top-left corner, the last ones partial when an edge is no multiple of the factor.
class BlockRows {
public:
    // `factor` is at most 256, so that a block's sums fit in 32 bits.
    BlockRows(int width, int height, int factor, bool alpha)
        : width_(width),
          factor_(std::clamp(factor, 1, 256)),
          alpha_(alpha),
          sums_(size_t(BlockCount(width, factor_)) * 4),
          image_(BlockCount(width, factor_), BlockCount(height, factor_),
                 alpha ? QImage::Format_ARGB32_Premultiplied : QImage::Format_RGB32) {}

    // The sums of one block row and the picture of averages.
    static uint64_t Bytes(int width, int height, int factor) {
        const uint64_t columns = uint64_t(BlockCount(width, factor));
        return columns * 16 + PictureBytes(BlockCount(width, factor), BlockCount(height, factor));
    }

    bool Valid() const { return !image_.isNull(); }

    // Source row `y` (0 is the top), `width` pixels from the left.
    void Add(int y, const uint8_t* bgra) {
        const int block = y / factor_;
        if (block != current_) {
            Flush();
            current_ = block;
        }
        ++rows_;
        uint32_t* sum = sums_.data();
        for (int x = 0; x < width_; x += factor_, sum += 4) {
            const int run = std::min(width_ - x, factor_);
            const uint8_t* pixels = bgra + size_t(x) * 4;
            if (alpha_)
                AddRunToBlock<4, 2, 1, 0, 3>(sum, pixels, run);
            else
                AddRunToBlock<4, 2, 1, 0, -1>(sum, pixels, run);
        }
    }

    // The averages, premultiplied when there is transparency. Rows never added stay as
    // QImage left them, so a caller adds every row before it uses the picture.
    QImage Finish() {
        Flush();
        return std::move(image_);
    }

private:
    void Flush() {
        if (current_ < 0 || rows_ == 0) return;
        auto* out = reinterpret_cast<QRgb*>(image_.scanLine(current_));
        uint32_t* sum = sums_.data();
        for (int bx = 0; bx < image_.width(); ++bx, sum += 4) {
            const uint64_t columns = uint64_t(std::min(factor_, width_ - bx * factor_));
            const uint64_t n = columns * uint64_t(rows_);
            out[bx] = BlockAverage(sum, n, alpha_);
        }
        std::fill(sums_.begin(), sums_.end(), 0u);
        rows_ = 0;
    }

    int width_;
    int factor_;
    bool alpha_;
    int current_ = -1;
    int rows_ = 0;
    std::vector<uint32_t> sums_;
    QImage image_;
};
