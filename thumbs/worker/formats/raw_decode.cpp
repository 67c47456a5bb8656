// SPDX-FileCopyrightText: 2026 The Quorvane Pictolith developers
//
// SPDX-License-Identifier: GPL-3.0-or-later

// Camera RAW files through libraw, read through the descriptor on demand: the camera's own
// preview when it is large enough, else the sensor data developed at half size.
#include "thumbs/worker/formats/raw_decode.h"

#include "thumbs/worker/decode.h"
#include "thumbs/worker/formats/fd_read.h"

#include <QByteArray>
#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <libraw/libraw.h>
#include <memory>
#include <omp.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// ---- Reading through the descriptor ------------------------------------------------------------

// libraw's input: positioned reads through a window of the file, so the many small reads of
// its parsers (a byte, a short) cost no system call each.
class FdDatastream : public LibRaw_abstract_datastream {
public:
    FdDatastream(int fd, int64_t size) : fd_(fd), size_(size) {}

    int valid() override { return fd_ >= 0; }

    int read(void* out, size_t itemSize, size_t items) override {
        if (itemSize == 0 || items == 0) return 0;
        if (items > SIZE_MAX / itemSize) return 0;
        const size_t want = static_cast<size_t>(std::min<uint64_t>(itemSize * items, Remaining()));
        auto* to = static_cast<uint8_t*>(out);
        size_t done = 0;
        while (done < want) {
            if (!InWindow(position_)) {
                // Large reads (sensor data) go straight to the caller's memory.
                if (want - done >= kWindowBytes) {
                    const ssize_t got = Pread(to + done, want - done, position_);
                    if (got <= 0) break;
                    done += static_cast<size_t>(got);
                    position_ += got;
                    continue;
                }
                if (!Fill(position_)) break;
            }
            const size_t at = static_cast<size_t>(position_ - windowStart_);
            const size_t take = std::min(want - done, windowLength_ - at);
            std::memcpy(to + done, window_.get() + at, take);
            done += take;
            position_ += static_cast<int64_t>(take);
        }
        return static_cast<int>(done / itemSize);
    }

    int seek(INT64 offset, int whence) override {
        int64_t base = 0;
        if (whence == SEEK_CUR)
            base = position_;
        else if (whence == SEEK_END)
            base = size_;
        else if (whence != SEEK_SET)
            return -1;
        if ((offset > 0 && base > INT64_MAX - offset)) return -1;
        const int64_t target = base + offset;
        if (target < 0) return -1;
        position_ = std::min<int64_t>(target, size_);
        return 0;
    }

    INT64 tell() override { return position_; }
    INT64 size() override { return size_; }

    int get_char() override {
        if (position_ >= size_) return -1;
        if (!InWindow(position_) && !Fill(position_)) return -1;
        return window_[static_cast<size_t>(position_++ - windowStart_)];
    }

    char* gets(char* out, int capacity) override {
        if (capacity <= 0) return nullptr;
        int n = 0;
        while (n < capacity - 1) {
            const int c = get_char();
            if (c < 0) break;
            out[n++] = static_cast<char>(c);
            if (c == '\n') break;
        }
        out[n] = '\0';
        return n > 0 ? out : nullptr;
    }

    int scanf_one(const char* format, void* value) override {
        // One whitespace-delimited word, as the parsers that call this expect.
        char word[32];
        int c = get_char();
        while (c == ' ' || c == '\t' || c == '\n' || c == '\r') c = get_char();
        if (c < 0) return -1;
        size_t n = 0;
        while (c >= 0 && c != ' ' && c != '\t' && c != '\n' && c != '\r' && n + 1 < sizeof word) {
            word[n++] = static_cast<char>(c);
            c = get_char();
        }
        word[n] = '\0';
        return std::sscanf(word, format, value);
    }

    int eof() override { return position_ >= size_; }
    void* make_jas_stream() override { return nullptr; }

private:
    static constexpr size_t kWindowBytes = size_t{64} << 10;

    uint64_t Remaining() const { return position_ < size_ ? static_cast<uint64_t>(size_ - position_) : 0; }
    bool InWindow(int64_t at) const { return at >= windowStart_ && at < windowStart_ + int64_t(windowLength_); }

    ssize_t Pread(uint8_t* to, size_t length, int64_t at) const {
        return at < 0 ? -1 : ReadSome(fd_, static_cast<uint64_t>(at), to, length);
    }

    bool Fill(int64_t at) {
        if (!window_) window_ = std::make_unique<uint8_t[]>(kWindowBytes);
        const ssize_t got = Pread(window_.get(), kWindowBytes, at);
        if (got <= 0) return false;
        windowStart_ = at;
        windowLength_ = static_cast<size_t>(got);
        return true;
    }

    int fd_;
    int64_t size_;
    int64_t position_ = 0;
    std::unique_ptr<uint8_t[]> window_;
    int64_t windowStart_ = 0;
    size_t windowLength_ = 0;
};

// ---- Decoding ------------------------------------------------------------------------------------

// libraw's flip (bit 0 mirrors left-right, bit 1 top-bottom, bit 2 transposes first) as an
// EXIF orientation.
int OrientationOfFlip(int flip) {
    static const int kOrientation[8] = {1, 2, 4, 3, 5, 8, 6, 7};
    return flip >= 0 && flip < 8 ? kOrientation[flip] : 1;
}

bool QuarterTurn(int orientation) { return orientation >= 5; }

// Compared edge against edge whichever way the preview is turned.
bool CoversFloor(int width, int height, PictureSize floor) {
    return std::max(width, height) >= std::max(floor.width, floor.height) &&
           std::min(width, height) >= std::min(floor.width, floor.height);
}

// What developing the sensor data at half size takes: libraw's copy of the raw samples (16 bits
// each, four channels for sensors without a colour filter), its four-channel 16-bit picture, the
// 8-bit RGB output and the 32-bit copies made of it, and its working tables.
uint64_t RawDevelopBytes(const libraw_data_t& data) {
    const libraw_image_sizes_t& sizes = data.sizes;
    const uint64_t rawSamples = uint64_t(sizes.raw_width) * sizes.raw_height * (data.idata.filters ? 2 : 8);
    const uint64_t picture = uint64_t(std::max<int>(sizes.width / 2, 1)) * std::max<int>(sizes.height / 2, 1);
    const uint64_t fullPicture = uint64_t(sizes.width) * sizes.height;
    const uint64_t developed = data.idata.filters ? picture : fullPicture;
    return rawSamples + developed * (8 + 3 + 4 + 4) + (uint64_t{16} << 20);
}

struct MemImageFree {
    void operator()(libraw_processed_image_t* image) const { LibRaw::dcraw_clear_mem(image); }
};
using MemImagePtr = std::unique_ptr<libraw_processed_image_t, MemImageFree>;

// libraw's 8-bit RGB memory picture as a QImage; null when it is anything else or its size does
// not add up.
QImage FromBitmap(const libraw_processed_image_t& image) {
    if (image.type != LIBRAW_IMAGE_BITMAP || image.colors != 3 || image.bits != 8 || image.width == 0 ||
        image.height == 0 || uint64_t(image.width) * image.height * 3 > image.data_size)
        return {};
    QImage picture(image.width, image.height, QImage::Format_RGB32);
    if (picture.isNull()) return {};
    for (int y = 0; y < image.height; ++y) {
        const uint8_t* in = image.data + size_t(y) * image.width * 3;
        auto* out = reinterpret_cast<QRgb*>(picture.scanLine(y));
        for (int x = 0; x < image.width; ++x, in += 3) out[x] = qRgb(in[0], in[1], in[2]);
    }
    return picture;
}

DecodeOutcome PreviewPicture(LibRaw& raw, int side, const WorkerLimits& limits, uint64_t fileBytes,
                             int flipOrientation) {
    const libraw_thumbnail_t& thumb = raw.imgdata.thumbnail;
    // The preview's format is known only once it is unpacked; its length and size before.
    if (thumb.tlength == 0 || thumb.tlength > fileBytes) return Refused();
    const uint64_t bitmapBytes = uint64_t(thumb.twidth) * thumb.theight * 3;
    // libraw's copy of the preview, and the memory picture it hands over.
    if (!AdmitMemory(limits,
                     2 * std::max<uint64_t>(thumb.tlength, bitmapBytes) + uint64_t(thumb.twidth) * thumb.theight * 4))
        return Refused();
    if (raw.unpack_thumb() != LIBRAW_SUCCESS ||
        (thumb.tformat != LIBRAW_THUMBNAIL_JPEG && thumb.tformat != LIBRAW_THUMBNAIL_BITMAP))
        return Refused();
    int error = 0;
    libraw_processed_image_t* image = raw.dcraw_make_mem_thumb(&error);
    if (!image) return Refused();
    MemImagePtr owned(image);
    // The preview's own EXIF orientation, when it has one, describes its pixels; otherwise the
    // RAW file's applies, unless the camera stored the preview already turned upright.
    if (image->type == LIBRAW_IMAGE_JPEG) {
        const QByteArray jpeg(reinterpret_cast<const char*>(image->data), static_cast<qsizetype>(image->data_size));
        owned.reset();
        DecodeOutcome outcome = DecodeEmbeddedImage(jpeg, side, limits);
        if (!outcome.picture) return Refused();
        DecodedPicture& picture = *outcome.picture;
        if (picture.orientation == 1) {
            const int width = picture.full.width > 0 ? picture.full.width : picture.image.width();
            const int height = picture.full.height > 0 ? picture.full.height : picture.image.height();
            const bool sensorLandscape = raw.imgdata.sizes.width >= raw.imgdata.sizes.height;
            const bool alreadyTurned = QuarterTurn(flipOrientation) && (width >= height) != sensorLandscape;
            picture.orientation = alreadyTurned ? 1 : flipOrientation;
        }
        return outcome;
    }
    DecodedPicture picture;
    picture.image = FromBitmap(*image);
    if (picture.image.isNull()) return Refused();
    picture.orientation = flipOrientation;
    return Picture(std::move(picture));
}

DecodeOutcome DevelopedPicture(LibRaw& raw, const WorkerLimits& limits, int flipOrientation) {
    libraw_data_t& data = raw.imgdata;
    if (data.sizes.width == 0 || data.sizes.height == 0 || data.sizes.raw_width == 0 || data.sizes.raw_height == 0)
        return Refused();
    if (!AdmitMemory(limits, RawDevelopBytes(data))) return Refused();
    data.params.half_size = 1;
    data.params.use_camera_wb = 1;
    data.params.output_bps = 8;
    data.params.user_flip = 0;  // turned after fitting, with the orientation handed back
    if (raw.unpack() != LIBRAW_SUCCESS || raw.dcraw_process() != LIBRAW_SUCCESS) return Refused();
    int error = 0;
    libraw_processed_image_t* image = raw.dcraw_make_mem_image(&error);
    if (!image) return Refused();
    MemImagePtr owned(image);
    DecodedPicture picture;
    picture.image = FromBitmap(*image);
    if (picture.image.isNull()) return Refused();
    picture.full = {data.sizes.width, data.sizes.height};
    picture.reduction = double(data.sizes.width) / image->width;
    picture.orientation = flipOrientation;
    return Picture(std::move(picture));
}

}  // namespace

DecodeOutcome DecodeCameraRaw(int fd, int side, const WorkerLimits& limits) {
    struct stat info {};
    if (fstat(fd, &info) != 0 || info.st_size <= 0) return Refused();
    const uint64_t fileBytes = static_cast<uint64_t>(info.st_size);
    // libraw's parallel loops run on this thread alone: a thread pool's stacks would take
    // address space the decode was not granted.
    omp_set_num_threads(1);

    // Without the callbacks libraw would print its complaints about broken files.
    auto raw = std::make_unique<LibRaw>(LIBRAW_OPIONS_NO_MEMERR_CALLBACK | LIBRAW_OPIONS_NO_DATAERR_CALLBACK);
    FdDatastream stream(fd, static_cast<int64_t>(fileBytes));
    if (raw->open_datastream(&stream) != LIBRAW_SUCCESS) return Refused();
    const libraw_image_sizes_t& sizes = raw->imgdata.sizes;
    if (sizes.width == 0 || sizes.height == 0) return Refused();
    const int orientation = OrientationOfFlip(sizes.flip);

    const libraw_thumbnail_t& thumb = raw->imgdata.thumbnail;
    const PictureSize floor = ShrinkOnLoadFloor(sizes.width, sizes.height, side);
    // Some formats tell the preview's size only once it is decoded: then it is decoded to see.
    const bool sizeKnown = thumb.twidth > 0 && thumb.theight > 0;
    if (!sizeKnown || CoversFloor(thumb.twidth, thumb.theight, floor)) {
        DecodeOutcome outcome = PreviewPicture(*raw, side, limits, fileBytes, orientation);
        if (outcome.picture) {
            const DecodedPicture& preview = *outcome.picture;
            if (sizeKnown || CoversFloor(preview.full.width > 0 ? preview.full.width : preview.image.width(),
                                         preview.full.height > 0 ? preview.full.height : preview.image.height(), floor))
                return outcome;
        }
    }
    return DevelopedPicture(*raw, limits, orientation);
}
