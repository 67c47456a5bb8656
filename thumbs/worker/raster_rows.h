// Reading an untrusted raster from its descriptor a row at a time, and averaging the rows into
// square blocks as they come, so that a large picture is never held whole.
#pragma once

#include "thumbs/worker/picture_fit.h"

#include <QImage>
#include <algorithm>
#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <unistd.h>
#include <vector>

// Exactly `length` bytes at `offset`; false on a short file or a read error.
inline bool ReadAt(int fd, uint64_t offset, void* data, size_t length) {
    auto* out = static_cast<uint8_t*>(data);
    while (length > 0) {
        if (offset > uint64_t{INT64_MAX} - length) return false;
        const ssize_t got = pread(fd, out, length, static_cast<off_t>(offset));
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) return false;
        out += got;
        offset += static_cast<uint64_t>(got);
        length -= static_cast<size_t>(got);
    }
    return true;
}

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

// Rows of 8-bit pixels (B, G, R, A in memory order) summed into blocks of factor x factor and
// stored as their averages. Rows may come from the top down or from the bottom up, each once
// and in order, so only the sums of the block row being filled are kept; the blocks start at
// the top-left corner, the last ones partial when an edge is no multiple of the factor.
class BlockRows {
public:
    // `factor` is at most 256, so that a block's alpha-weighted sum fits in 32 bits.
    BlockRows(int width, int height, int factor, bool alpha)
        : width_(width), factor_(std::clamp(factor, 1, 256)), alpha_(alpha),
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
        for (int x = 0; x < width_; sum += 4) {
            const int end = std::min(width_, x + factor_);
            if (!alpha_) {
                for (; x < end; ++x, bgra += 4) {
                    sum[0] += bgra[0];
                    sum[1] += bgra[1];
                    sum[2] += bgra[2];
                }
            } else {
                // Colours weighted by their alpha, so a transparent pixel's hidden colour never
                // bleeds into its neighbours.
                for (; x < end; ++x, bgra += 4) {
                    const uint32_t a = bgra[3];
                    sum[0] += bgra[0] * a;
                    sum[1] += bgra[1] * a;
                    sum[2] += bgra[2] * a;
                    sum[3] += a;
                }
            }
        }
    }

    // The averages, premultiplied when there is transparency. Rows never added stay as
    // QImage left them, so a caller adds every row before it uses the picture.
    QImage Finish() {
        Flush();
        return std::move(image_);
    }

private:
    static int Average(uint64_t sum, uint64_t n) { return static_cast<int>((sum + n / 2) / n); }

    void Flush() {
        if (current_ < 0 || rows_ == 0) return;
        auto* out = reinterpret_cast<QRgb*>(image_.scanLine(current_));
        uint32_t* sum = sums_.data();
        for (int bx = 0; bx < image_.width(); ++bx, sum += 4) {
            const uint64_t columns = uint64_t(std::min(factor_, width_ - bx * factor_));
            const uint64_t n = columns * uint64_t(rows_);
            out[bx] = alpha_ ? qRgba(Average(sum[2], n * 255), Average(sum[1], n * 255), Average(sum[0], n * 255),
                                     Average(sum[3], n))
                             : qRgb(Average(sum[2], n), Average(sum[1], n), Average(sum[0], n));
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
