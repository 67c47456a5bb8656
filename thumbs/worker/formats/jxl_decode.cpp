// SPDX-FileCopyrightText: 2026 The Quorvane Pictolith developers
//
// SPDX-License-Identifier: GPL-3.0-or-later

// JPEG XL through libjxl on this thread: the file fed in chunks, the first frame's rows averaged
// in square blocks as the decoder hands them over, so the picture is never held at full size.
#include "thumbs/worker/formats/jxl_decode.h"
#include "thumbs/worker/formats/fd_read.h"
#include "thumbs/worker/pixels/memory_estimate.h"
#include "thumbs/worker/pixels/raster_rows.h"

#include <QColorSpace>
#include <algorithm>
#include <cerrno>
#include <cstring>
#include <jxl/decode.h>
#include <memory>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace {

struct DecoderDestroy {
    void operator()(JxlDecoder* decoder) const { JxlDecoderDestroy(decoder); }
};

// Bytes read from the file at a time; the buffer grows when the decoder needs a larger section
// whole before it can go on.
constexpr size_t kChunkBytes = size_t{64} << 10;

// libjxl aborts the worker on a failed allocation, so its estimate (JxlDecodeBytes) is asked for
// before the frame starts: a file that needs more than it costs a worker, not a picture.

// Rows as libjxl hands them over, in any order, averaged into blocks of factor x factor pixels:
// 8-bit colour premultiplied by alpha and summed per block, divided once all have arrived. With
// a factor of 1 the pixels go straight into the picture.
class BlockAverager {
public:
    BlockAverager(int width, int height, int factor, int channels)
        : width_(width),
          height_(height),
          factor_(factor),
          channels_(channels),
          columns_(BlockCount(width, factor)),
          rows_(BlockCount(height, factor)) {}

    bool Allocate() {
        image_ = QImage(columns_, rows_, QImage::Format_ARGB32_Premultiplied);
        if (image_.isNull()) return false;
        image_.fill(Qt::transparent);
        if (factor_ > 1) sums_.assign(size_t(columns_) * size_t(rows_) * 4, 0);
        return true;
    }

    // `count` pixels of row y from column x, `channels_` bytes each (grey, grey and alpha, RGB
    // or RGBA), alpha not premultiplied.
    void Add(size_t x, size_t y, size_t count, const uint8_t* pixels) {
        if (y >= size_t(height_) || x >= size_t(width_)) return;
        count = std::min(count, size_t(width_) - x);
        const bool grey = channels_ <= 2;
        const bool alpha = channels_ == 2 || channels_ == 4;
        if (factor_ == 1) {
            auto* line = reinterpret_cast<QRgb*>(image_.scanLine(static_cast<int>(y)));
            for (size_t i = 0; i < count; ++i, pixels += channels_) {
                const int a = alpha ? pixels[channels_ - 1] : 255;
                line[x + i] = qPremultiply(qRgba(pixels[0], pixels[grey ? 0 : 1], pixels[grey ? 0 : 2], a));
            }
            return;
        }
        uint32_t* row = sums_.data() + (y / size_t(factor_)) * size_t(columns_) * 4;
        ForEachBlockRun(uint32_t(count), uint32_t(x), 1, uint32_t(factor_),
                        [&](uint32_t block, uint32_t first, uint32_t length) {
                            uint32_t* sum = row + size_t(block) * 4;
                            const uint8_t* run = pixels + size_t(first) * size_t(channels_);
                            switch (channels_) {
                            case 1: AddRunToBlock<1, 0, 0, 0, -1>(sum, run, int(length)); break;
                            case 2: AddRunToBlock<2, 0, 0, 0, 1>(sum, run, int(length)); break;
                            case 3: AddRunToBlock<3, 0, 1, 2, -1>(sum, run, int(length)); break;
                            default: AddRunToBlock<4, 0, 1, 2, 3>(sum, run, int(length)); break;
                            }
                        });
    }

    QImage Finish() {
        if (factor_ == 1) return std::move(image_);
        for (int by = 0; by < rows_; ++by) {
            const int blockHeight = std::min(factor_, height_ - by * factor_);
            auto* line = reinterpret_cast<QRgb*>(image_.scanLine(by));
            const uint32_t* sum = sums_.data() + size_t(by) * size_t(columns_) * 4;
            for (int bx = 0; bx < columns_; ++bx, sum += 4) {
                const uint64_t n = uint64_t(std::min(factor_, width_ - bx * factor_) * blockHeight);
                line[bx] = BlockAverage(sum, n, channels_ == 2 || channels_ == 4);
            }
        }
        sums_.clear();
        sums_.shrink_to_fit();
        return std::move(image_);
    }

    static void Receive(void* self, size_t x, size_t y, size_t count, const void* pixels) {
        static_cast<BlockAverager*>(self)->Add(x, y, count, static_cast<const uint8_t*>(pixels));
    }

private:
    int width_, height_, factor_, channels_, columns_, rows_;
    QImage image_;
    std::vector<uint32_t> sums_;  // four a block, as AddRunToBlock keeps them
};

// The picture's colour as libjxl outputs it, when it comes as an ICC profile Qt reads.
QColorSpace OutputColourSpace(const JxlDecoder* decoder) {
    size_t size = 0;
    if (JxlDecoderGetICCProfileSize(decoder, nullptr, JXL_COLOR_PROFILE_TARGET_DATA, &size) != JXL_DEC_SUCCESS ||
        size == 0 || size > (size_t{4} << 20))
        return {};
    QByteArray profile(static_cast<qsizetype>(size), '\0');
    if (JxlDecoderGetColorAsICCProfile(decoder, nullptr, JXL_COLOR_PROFILE_TARGET_DATA,
                                       reinterpret_cast<uint8_t*>(profile.data()), size) != JXL_DEC_SUCCESS)
        return {};
    return QColorSpace::fromIccProfile(profile);
}

// Pictures coded in the decoder's own colour model may be output in any space; sRGB keeps 8-bit
// samples well spread (the default for a picture with an ICC profile would be linear light).
void PreferSrgb(JxlDecoder* decoder, bool grey) {
    JxlColorEncoding srgb{};
    srgb.color_space = grey ? JXL_COLOR_SPACE_GRAY : JXL_COLOR_SPACE_RGB;
    srgb.white_point = JXL_WHITE_POINT_D65;
    srgb.primaries = JXL_PRIMARIES_SRGB;
    srgb.transfer_function = JXL_TRANSFER_FUNCTION_SRGB;
    srgb.rendering_intent = JXL_RENDERING_INTENT_PERCEPTUAL;
    JxlDecoderSetPreferredColorProfile(decoder, &srgb);
}

// The file read forward in chunks; bytes the decoder has not taken yet stay at the front.
class ChunkedInput {
public:
    ChunkedInput(int fd, uint64_t fileBytes) : fd_(fd), fileBytes_(fileBytes) {}

    // Keeps the `unused` last bytes handed over before and appends more; false at the end of the
    // file or on a read error.
    bool Refill(size_t unused) {
        unused = std::min(unused, filled_);
        const bool tookNothing = filled_ > 0 && unused == filled_;
        if (unused > 0) std::memmove(buffer_.data(), buffer_.data() + (filled_ - unused), unused);
        filled_ = unused;
        if (offset_ >= fileBytes_) return false;
        // The decoder took nothing: it needs a longer stretch at once, so the buffer doubles.
        // Otherwise it keeps its size, with room for a chunk after what is left over.
        const size_t capacity = tookNothing ? std::max(buffer_.size() * 2, filled_ + kChunkBytes)
                                            : std::max(buffer_.size(), filled_ + kChunkBytes);
        if (capacity > buffer_.size()) buffer_.resize(capacity);
        const size_t want = static_cast<size_t>(std::min<uint64_t>(buffer_.size() - filled_, fileBytes_ - offset_));
        if (!ReadAt(fd_, offset_, buffer_.data() + filled_, want)) return false;
        filled_ += want;
        offset_ += want;
        return true;
    }

    const uint8_t* data() const { return buffer_.data(); }
    size_t size() const { return filled_; }
    bool AtEnd() const { return offset_ >= fileBytes_; }

private:
    int fd_;
    uint64_t fileBytes_;
    uint64_t offset_ = 0;
    std::vector<uint8_t> buffer_;
    size_t filled_ = 0;
};

}  // namespace

DecodeOutcome DecodeJxl(int fd, int side, const WorkerLimits& limits) {
    struct stat info {};
    if (fstat(fd, &info) != 0 || info.st_size <= 0) return Refused();
    const uint64_t fileBytes = static_cast<uint64_t>(info.st_size);

    std::unique_ptr<JxlDecoder, DecoderDestroy> decoder(JxlDecoderCreate(nullptr));
    if (!decoder) return Refused();
    JxlDecoder* dec = decoder.get();
    // No parallel runner: libjxl then decodes on the calling thread.
    if (JxlDecoderSubscribeEvents(dec, JXL_DEC_BASIC_INFO | JXL_DEC_COLOR_ENCODING | JXL_DEC_FULL_IMAGE) !=
            JXL_DEC_SUCCESS ||
        JxlDecoderSetKeepOrientation(dec, JXL_TRUE) != JXL_DEC_SUCCESS ||
        JxlDecoderSetUnpremultiplyAlpha(dec, JXL_TRUE) != JXL_DEC_SUCCESS)
        return Refused();

    ChunkedInput input(fd, fileBytes);
    if (!input.Refill(0) || JxlDecoderSetInput(dec, input.data(), input.size()) != JXL_DEC_SUCCESS) return Refused();
    if (input.AtEnd()) JxlDecoderCloseInput(dec);

    JxlBasicInfo basic{};
    JxlPixelFormat format{4, JXL_TYPE_UINT8, JXL_NATIVE_ENDIAN, 0};
    std::unique_ptr<BlockAverager> averager;
    DecodedPicture picture;
    QColorSpace space;
    // Each pass either consumes input or moves on an event, and the input ends: the loop ends.
    for (;;) {
        const JxlDecoderStatus status = JxlDecoderProcessInput(dec);
        switch (status) {
        case JXL_DEC_NEED_MORE_INPUT: {
            const size_t unused = JxlDecoderReleaseInput(dec);
            if (!input.Refill(unused)) return Refused();  // cut short
            if (JxlDecoderSetInput(dec, input.data(), input.size()) != JXL_DEC_SUCCESS) return Refused();
            if (input.AtEnd()) JxlDecoderCloseInput(dec);
            break;
        }
        case JXL_DEC_BASIC_INFO: {
            if (JxlDecoderGetBasicInfo(dec, &basic) != JXL_DEC_SUCCESS) return Refused();
            if (basic.xsize == 0 || basic.ysize == 0 || basic.xsize > 0x7FFFFFFF || basic.ysize > 0x7FFFFFFF)
                return Refused();
            const int width = static_cast<int>(basic.xsize);
            const int height = static_cast<int>(basic.ysize);
            const int factor = BlockShrinkFactor(width, height, side);
            const uint64_t need = JxlDecodeBytes(basic.xsize, basic.ysize, basic.uses_original_profile,
                                                 basic.num_extra_channels > 0, fileBytes, side);
            if (!AdmitMemory(limits, need)) return Refused();
            format.num_channels = (basic.num_color_channels == 1 ? 1 : 3) + (basic.alpha_bits > 0 ? 1 : 0);
            averager = std::make_unique<BlockAverager>(width, height, factor, static_cast<int>(format.num_channels));
            if (!averager->Allocate()) return Refused();
            picture.full = {width, height};
            picture.reduction = factor;
            picture.blockAverages = factor > 1;
            // Orientation is left to the caller, after the picture is reduced.
            picture.orientation = basic.orientation >= 1 && basic.orientation <= 8 ? basic.orientation : 1;
            break;
        }
        case JXL_DEC_COLOR_ENCODING:
            PreferSrgb(dec, basic.num_color_channels == 1);
            space = OutputColourSpace(dec);
            break;
        case JXL_DEC_NEED_IMAGE_OUT_BUFFER:
            if (!averager ||
                JxlDecoderSetImageOutCallback(dec, &format, &BlockAverager::Receive, averager.get()) != JXL_DEC_SUCCESS)
                return Refused();
            break;
        case JXL_DEC_FULL_IMAGE: {
            // The first frame is the picture (of an animation, its first frame).
            if (!averager) return Refused();
            picture.image = averager->Finish();
            if (space.isValid()) picture.image.setColorSpace(space);
            return Picture(std::move(picture));
        }
        case JXL_DEC_SUCCESS:
        case JXL_DEC_ERROR:
        default: return Refused();
        }
    }
}
