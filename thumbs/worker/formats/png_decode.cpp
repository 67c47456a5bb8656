// SPDX-FileCopyrightText: 2026 The Quorvane Pictolith developers
//
// SPDX-License-Identifier: GPL-3.0-or-later

// The libpng decoding path: error trap, transforms to 8-bit RGB or RGBA, rows of every interlace
// pass added into square blocks as they arrive.
#include "thumbs/worker/formats/png_decode.h"

#include "thumbs/worker/formats/exif_orientation.h"
#include "thumbs/worker/pixels/memory_estimate.h"
#include "thumbs/worker/pixels/picture_fit.h"
#include "thumbs/worker/pixels/raster_rows.h"
#include "thumbs/worker/formats/stdio_input.h"

#include <QColorSpace>
#include <algorithm>
#include <csetjmp>
#include <cstdio>
#include <png.h>
#include <vector>

namespace {

[[noreturn]] void JumpBack(png_structp png, png_const_charp) { png_longjmp(png, 1); }

// Warnings about odd ancillary chunks are expected from hostile files; nobody reads them.
void Quiet(png_structp, png_const_charp) {}

struct PngSession {
    png_structp png = nullptr;
    png_infop info = nullptr;
    StdioInput file;

    PngSession() {
        png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, JumpBack, Quiet);
        if (png) info = png_create_info_struct(png);
    }
    ~PngSession() { png_destroy_read_struct(&png, &info, nullptr); }
    PngSession(const PngSession&) = delete;
    PngSession& operator=(const PngSession&) = delete;
};

struct Header {
    png_uint_32 width = 0;
    png_uint_32 height = 0;
    bool interlaced = false;
    bool alpha = false;
};

// Each of these holds only C data in its frame: the error hook jumps back to its setjmp, and a
// jump that skipped a destructor would be undefined behaviour.
bool TryReadHeader(PngSession& s, Header* header) noexcept {
    if (setjmp(png_jmpbuf(s.png))) return false;
    png_init_io(s.png, s.file.get());
    // Text and profile chunks are the only ones kept in memory; a file full of them is refused.
    png_set_chunk_malloc_max(s.png, 8u << 20);
    png_set_chunk_cache_max(s.png, 1000);
    png_read_info(s.png, s.info);
    const int colorType = png_get_color_type(s.png, s.info);
    header->width = png_get_image_width(s.png, s.info);
    header->height = png_get_image_height(s.png, s.info);
    header->interlaced = png_get_interlace_type(s.png, s.info) != PNG_INTERLACE_NONE;
    header->alpha = (colorType & PNG_COLOR_MASK_ALPHA) != 0 || png_get_valid(s.png, s.info, PNG_INFO_tRNS) != 0;
    // Whatever the stored form, rows arrive as 8-bit R, G, B and, with transparency, A.
    png_set_expand(s.png);
    png_set_scale_16(s.png);
    png_set_gray_to_rgb(s.png);
    // The chunks' CRCs already guard the compressed stream; zlib's own checksum of the inflated
    // bytes would only be a second pass over every row.
    png_set_option(s.png, PNG_IGNORE_ADLER32, PNG_OPTION_ON);
    // No interlace handling: each pass's rows come as they are stored, and every pixel goes
    // straight to its place, so no full-size buffer is ever needed.
    png_read_update_info(s.png, s.info);
    return png_get_bit_depth(s.png, s.info) == 8 && png_get_channels(s.png, s.info) == (header->alpha ? 4 : 3);
}

bool TryReadRow(PngSession& s, png_bytep row) noexcept {
    if (setjmp(png_jmpbuf(s.png))) return false;
    png_read_row(s.png, row, nullptr);
    return true;
}

// The profile stays owned by libpng's info struct.
bool TryIccProfile(PngSession& s, png_bytep* data, png_uint_32* length) noexcept {
    if (setjmp(png_jmpbuf(s.png))) return false;
    png_charp name = nullptr;
    int compression = 0;
    return png_get_iCCP(s.png, s.info, &name, &compression, data, length) == PNG_INFO_iCCP && *data;
}

// The orientation of an eXIf chunk read so far (a bare TIFF structure), or nullopt when none
// has been read.
std::optional<int> ExifChunkOrientation(PngSession& s) {
    png_bytep exif = nullptr;
    png_uint_32 length = 0;
    if (png_get_eXIf_1(s.png, s.info, &length, &exif) != PNG_INFO_eXIf || !exif) return std::nullopt;
    return TiffOrientation(exif, length);
}

// The chunks after the pixels, where some writers put eXIf. Text there is skipped unread rather
// than inflated. A broken tail costs at most the orientation: the pixels are already complete.
bool TryReadTail(PngSession& s) noexcept {
    if (setjmp(png_jmpbuf(s.png))) return false;
    static const png_byte kText[] = {'t', 'E', 'X', 't', 0, 'z', 'T', 'X', 't', 0, 'i', 'T', 'X', 't', 0};
    png_set_keep_unknown_chunks(s.png, PNG_HANDLE_CHUNK_NEVER, kText, 3);
    png_read_end(s.png, s.info);
    return true;
}

// Source pixels summed per block of factor x factor, the rows of every interlace pass as they
// come. A block's pixel count is the product of its column and row counts (smaller in the last
// column and row of blocks when the edge is not a multiple of the factor).
class Bins {
public:
    Bins(png_uint_32 width, png_uint_32 height, PictureSize grid, int factor, bool alpha)
        : width_(grid.width),
          factor_(static_cast<uint32_t>(factor)),
          alpha_(alpha),
          xCount_(size_t(grid.width)),
          yCount_(size_t(grid.height)),
          sums_(size_t(grid.width) * size_t(grid.height) * 4) {
        for (png_uint_32 x = 0; x < width; ++x) ++xCount_[x / factor_];
        for (png_uint_32 y = 0; y < height; ++y) ++yCount_[y / factor_];
    }

    // `count` RGB or RGBA pixels of source row `y`, the first at column `x0`, the next `step`
    // apart.
    void Add(const uint8_t* pixels, uint32_t count, uint32_t y, uint32_t x0, uint32_t step) {
        uint32_t* row = sums_.data() + size_t(y / factor_) * size_t(width_) * 4;
        ForEachBlockRun(count, x0, step, factor_, [&](uint32_t block, uint32_t first, uint32_t length) {
            uint32_t* sum = row + size_t(block) * 4;
            if (alpha_)
                AddRunToBlock<4, 0, 1, 2, 3>(sum, pixels + size_t(first) * 4, int(length));
            else
                AddRunToBlock<3, 0, 1, 2, -1>(sum, pixels + size_t(first) * 3, int(length));
        });
    }

    // The averages, premultiplied when there is transparency.
    void Store(QImage& image) const {
        const uint32_t* sum = sums_.data();
        for (int y = 0; y < image.height(); ++y) {
            auto* out = reinterpret_cast<QRgb*>(image.scanLine(y));
            for (int x = 0; x < image.width(); ++x, sum += 4)
                out[x] = BlockAverage(sum, uint64_t{xCount_[size_t(x)]} * yCount_[size_t(y)], alpha_);
        }
    }

private:
    int width_;
    uint32_t factor_;
    bool alpha_;
    std::vector<uint32_t> xCount_, yCount_;
    std::vector<uint32_t> sums_;
};

}  // namespace

std::optional<ReducedRaster> DecodePng(int fd, int side, const WorkerLimits& limits) {
    PngSession session;
    if (!session.png || !session.info) return std::nullopt;
    session.file = OpenFromStart(fd);
    if (!session.file) return std::nullopt;
    Header header;
    if (!TryReadHeader(session, &header)) return std::nullopt;
    const int width = static_cast<int>(header.width), height = static_cast<int>(header.height);
    if (width <= 0 || height <= 0) return std::nullopt;
    if (!AdmitMemory(limits, PngDecodeBytes(header.width, header.height, side))) return std::nullopt;
    const int factor = BlockShrinkFactor(width, height, side);
    const PictureSize grid{BlockCount(width, factor), BlockCount(height, factor)};

    ReducedRaster result;
    result.full = {width, height};
    result.reduction = factor;
    result.blockAverages = factor > 1;
    QImage& image = result.image;
    image = QImage(grid.width, grid.height, header.alpha ? QImage::Format_ARGB32_Premultiplied : QImage::Format_RGB32);
    if (image.isNull()) return std::nullopt;
    png_bytep profile = nullptr;
    png_uint_32 profileLength = 0;
    if (TryIccProfile(session, &profile, &profileLength)) {
        const QColorSpace space = QColorSpace::fromIccProfile(
            QByteArray(reinterpret_cast<const char*>(profile), static_cast<qsizetype>(profileLength)));
        if (space.isValid()) image.setColorSpace(space);
    }

    std::optional<int> orientation = ExifChunkOrientation(session);

    Bins bins(header.width, header.height, grid, factor, header.alpha);
    std::vector<uint8_t> row(size_t(header.width) * (header.alpha ? 4 : 3));
    for (int pass = 0; pass < (header.interlaced ? 7 : 1); ++pass) {
        const uint32_t columns = header.interlaced ? PNG_PASS_COLS(header.width, pass) : header.width;
        const uint32_t rows = header.interlaced ? PNG_PASS_ROWS(header.height, pass) : header.height;
        if (columns == 0 || rows == 0) continue;  // an empty pass has no rows in the file either
        const uint32_t x0 = header.interlaced ? PNG_PASS_START_COL(pass) : 0;
        const uint32_t step = header.interlaced ? PNG_PASS_COL_OFFSET(pass) : 1;
        for (uint32_t r = 0; r < rows; ++r) {
            if (!TryReadRow(session, row.data())) return std::nullopt;
            const uint32_t y = header.interlaced ? PNG_ROW_FROM_PASS_ROW(r, pass) : r;
            bins.Add(row.data(), columns, y, x0, step);
        }
    }
    if (!orientation) {
        TryReadTail(session);  // an eXIf chunk kept before a later fault still counts
        orientation = ExifChunkOrientation(session);
    }
    result.orientation = orientation.value_or(1);
    bins.Store(image);
    return result;
}

DecodeOutcome DecodePngFile(int fd, int side, const WorkerLimits& limits) {
    std::optional<ReducedRaster> png = DecodePng(fd, side, limits);
    if (!png) return Refused();
    return Picture(
        DecodedPicture{std::move(png->image), png->orientation, png->full, png->reduction, png->blockAverages});
}
