// SPDX-FileCopyrightText: 2026 The Quorvane Pictolith developers
//
// SPDX-License-Identifier: GPL-3.0-or-later

// TIFF through libtiff's colour interface, which turns every photometric interpretation, bit
// depth and compression it knows into 8-bit RGBA, read a band of rows at a time into blocks.
// Floating-point grey and RGB and 16-bit CMYK, which that interface refuses, are read from
// libtiff's decoded strips or tiles and turned into colours here.
#include "thumbs/worker/formats/tiff_decode.h"

#include "thumbs/worker/pixels/picture_fit.h"
#include "thumbs/worker/pixels/raster_rows.h"

#include <QColorSpace>
#include <algorithm>
#include <cmath>
#include <cstdarg>
#include <cstring>
#include <memory>
#include <sys/stat.h>
#include <tiffio.h>
#include <vector>

namespace {

// The descriptor as libtiff's client I/O: reads only, at a position of our own.
struct Input {
    int fd;
    uint64_t size;
    uint64_t position = 0;
};

tsize_t ReadInput(thandle_t handle, tdata_t data, tsize_t length) {
    auto* in = static_cast<Input*>(handle);
    if (length <= 0 || in->position >= in->size) return 0;
    const size_t take = static_cast<size_t>(std::min<uint64_t>(uint64_t(length), in->size - in->position));
    if (!ReadAt(in->fd, in->position, data, take)) return -1;
    in->position += take;
    return static_cast<tsize_t>(take);
}

tsize_t RefuseWrite(thandle_t, tdata_t, tsize_t) { return -1; }

toff_t SeekInput(thandle_t handle, toff_t offset, int whence) {
    auto* in = static_cast<Input*>(handle);
    uint64_t base = 0;
    if (whence == SEEK_CUR)
        base = in->position;
    else if (whence == SEEK_END)
        base = in->size;
    else if (whence != SEEK_SET)
        return toff_t(-1);
    if (offset > UINT64_MAX - base) return toff_t(-1);
    in->position = base + offset;
    return in->position;
}

int CloseInput(thandle_t) { return 0; }
toff_t InputSize(thandle_t handle) { return static_cast<Input*>(handle)->size; }
int NoMap(thandle_t, tdata_t*, toff_t*) { return 0; }
void NoUnmap(thandle_t, tdata_t, toff_t) {}

// Hostile files make libtiff complain at length; nobody reads it.
int Quiet(TIFF*, void*, const char*, const char*, va_list) { return 1; }

struct TiffCloser {
    void operator()(TIFF* tiff) const { TIFFClose(tiff); }
};
using TiffPtr = std::unique_ptr<TIFF, TiffCloser>;

struct RgbaImageEnd {
    void operator()(TIFFRGBAImage* image) const { TIFFRGBAImageEnd(image); }
};

constexpr int kMaxDirectories = 64;

struct Directory {
    tdir_t index = 0;
    uint32_t width = 0;
    uint32_t height = 0;
};

Directory Current(TIFF* tiff) {
    Directory d;
    d.index = TIFFCurrentDirectory(tiff);
    TIFFGetField(tiff, TIFFTAG_IMAGEWIDTH, &d.width);
    TIFFGetField(tiff, TIFFTAG_IMAGELENGTH, &d.height);
    return d;
}

bool Reduced(TIFF* tiff) {
    uint32_t type = 0;
    return TIFFGetField(tiff, TIFFTAG_SUBFILETYPE, &type) && (type & FILETYPE_REDUCEDIMAGE) != 0;
}

// The first full picture, and the smallest reduced copy of it (the same shape within a pixel
// of rounding) that still covers the shrink-on-load floor.
std::optional<Directory> ChooseDirectory(TIFF* tiff, int side, Directory& primary) {
    std::optional<Directory> best;
    bool havePrimary = false;
    for (int n = 0; n < kMaxDirectories; ++n) {
        const Directory d = Current(tiff);
        if (!havePrimary && !Reduced(tiff)) {
            primary = d;
            havePrimary = true;
            best = d;
        } else if (havePrimary && Reduced(tiff) && d.width > 0 && d.height > 0 && primary.width > 0) {
            const PictureSize floor = ShrinkOnLoadFloor(int(std::min<uint32_t>(primary.width, INT32_MAX)),
                                                        int(std::min<uint32_t>(primary.height, INT32_MAX)), side);
            const double expected = double(primary.height) * d.width / primary.width;
            if (d.width >= uint32_t(floor.width) && d.height >= uint32_t(floor.height) &&
                std::abs(expected - d.height) <= 1.0 + expected / 256 && d.width < best->width)
                best = d;
        }
        if (!TIFFReadDirectory(tiff)) break;
    }
    if (!havePrimary) return std::nullopt;
    return best;
}

// How the samples of a directory become colours: through libtiff's colour interface, or here.
enum class SampleForm { kLibtiff, kFloat, kCmyk16 };

struct Samples {
    SampleForm form = SampleForm::kLibtiff;
    int perPixel = 0;
    int bytes = 0;            // of one sample
    int colours = 0;          // 1 grey, 3 RGB, 4 CMYK
    int alpha = -1;           // the sample holding alpha, or -1
    bool associated = false;  // alpha already multiplied into the colours
    bool minIsWhite = false;
};

Samples SampleFormOf(TIFF* tiff) {
    Samples s;
    uint16_t photometric = 0, perPixel = 1, bits = 1, format = SAMPLEFORMAT_UINT, planar = PLANARCONFIG_CONTIG;
    uint16_t inkSet = INKSET_CMYK;
    if (!TIFFGetField(tiff, TIFFTAG_PHOTOMETRIC, &photometric)) return s;
    TIFFGetFieldDefaulted(tiff, TIFFTAG_SAMPLESPERPIXEL, &perPixel);
    TIFFGetFieldDefaulted(tiff, TIFFTAG_BITSPERSAMPLE, &bits);
    TIFFGetFieldDefaulted(tiff, TIFFTAG_SAMPLEFORMAT, &format);
    TIFFGetFieldDefaulted(tiff, TIFFTAG_PLANARCONFIG, &planar);
    TIFFGetFieldDefaulted(tiff, TIFFTAG_INKSET, &inkSet);
    // Samples of each pixel side by side; planes stored apart are left to the other readers.
    if (planar != PLANARCONFIG_CONTIG) return s;
    if (format == SAMPLEFORMAT_IEEEFP && (bits == 32 || bits == 64)) {
        if (photometric == PHOTOMETRIC_MINISBLACK || photometric == PHOTOMETRIC_MINISWHITE)
            s.colours = 1;
        else if (photometric == PHOTOMETRIC_RGB)
            s.colours = 3;
        else
            return s;
        s.form = SampleForm::kFloat;
    } else if (format == SAMPLEFORMAT_UINT && bits == 16 && photometric == PHOTOMETRIC_SEPARATED &&
               inkSet == INKSET_CMYK) {
        s.colours = 4;
        s.form = SampleForm::kCmyk16;
    } else {
        return s;
    }
    if (perPixel < s.colours) return Samples{};
    s.perPixel = perPixel;
    s.bytes = bits / 8;
    s.minIsWhite = photometric == PHOTOMETRIC_MINISWHITE;
    // The first extra sample is alpha when the file says so; CMYK's is left out, as libtiff's
    // 8-bit CMYK reading leaves it.
    uint16_t extraCount = 0;
    uint16_t* extra = nullptr;
    if (s.form == SampleForm::kFloat && perPixel > s.colours &&
        TIFFGetField(tiff, TIFFTAG_EXTRASAMPLES, &extraCount, &extra) && extraCount > 0 && extra &&
        (extra[0] == EXTRASAMPLE_ASSOCALPHA || extra[0] == EXTRASAMPLE_UNASSALPHA)) {
        s.alpha = s.colours;
        s.associated = extra[0] == EXTRASAMPLE_ASSOCALPHA;
    }
    return s;
}

// A floating-point sample of nominal range 0..1 as 8 bits; beyond the range it is clamped, and
// a sample that is no number at all is taken as 0.
uint8_t FloatToEightBit(double value) {
    if (!(value > 0)) return 0;
    if (value >= 1) return 255;
    return static_cast<uint8_t>(std::lround(value * 255));
}

double FloatSample(const uint8_t* p, int bytes) {
    // libtiff hands samples in this machine's byte order.
    if (bytes == 8) {
        double value = 0;
        std::memcpy(&value, p, sizeof value);
        return value;
    }
    float value = 0;
    std::memcpy(&value, p, sizeof value);
    return value;
}

// One row of decoded samples as straight B, G, R, A.
void SamplesToBgra(const Samples& s, const uint8_t* in, uint32_t width, uint8_t* out) {
    const size_t pixelBytes = size_t(s.perPixel) * size_t(s.bytes);
    for (uint32_t x = 0; x < width; ++x, in += pixelBytes, out += 4) {
        if (s.form == SampleForm::kCmyk16) {
            uint16_t ink[4];
            std::memcpy(ink, in, sizeof ink);
            // As libtiff turns 8-bit CMYK into RGB: each ink, brought to 8 bits, takes away its
            // share of the light the black ink leaves.
            auto eight = [](uint16_t v) { return (uint32_t(v) + 128) / 257; };
            const uint32_t light = 255 - eight(ink[3]);
            out[0] = static_cast<uint8_t>(light * (255 - eight(ink[2])) / 255);
            out[1] = static_cast<uint8_t>(light * (255 - eight(ink[1])) / 255);
            out[2] = static_cast<uint8_t>(light * (255 - eight(ink[0])) / 255);
            out[3] = 255;
            continue;
        }
        double colour[3];
        for (int c = 0; c < s.colours; ++c) colour[c] = FloatSample(in + size_t(c) * size_t(s.bytes), s.bytes);
        if (s.colours == 1) colour[1] = colour[2] = colour[0];
        double alpha = 1;
        if (s.alpha >= 0) {
            alpha = FloatSample(in + size_t(s.alpha) * size_t(s.bytes), s.bytes);
            alpha = alpha > 0 ? std::min(alpha, 1.0) : 0;
            if (s.associated && alpha > 0)
                for (double& c : colour) c /= alpha;
        }
        for (int c = 0; c < 3; ++c) {
            const uint8_t v = FloatToEightBit(colour[2 - c]);
            out[c] = s.minIsWhite ? uint8_t(255 - v) : v;
        }
        out[3] = FloatToEightBit(alpha);
    }
}

// The blocks of the directory read (`width` pixels wide) as the picture of `primary`.
DecodeOutcome Finished(QImage image, const QColorSpace& space, const Directory& primary, uint32_t width, int factor,
                       uint16_t orientation) {
    DecodedPicture picture;
    picture.image = std::move(image);
    if (space.isValid()) picture.image.setColorSpace(space);
    picture.full = {int(std::min<uint32_t>(primary.width, INT32_MAX)),
                    int(std::min<uint32_t>(primary.height, INT32_MAX))};
    // Full pixels per decoded pixel, through the reduced copy when one was read.
    picture.reduction = double(factor) * primary.width / width;
    picture.blockAverages = factor > 1;
    picture.orientation = orientation >= 1 && orientation <= 8 ? orientation : 1;
    return Picture(std::move(picture));
}

// Rows y .. y + rows - 1 of decoded samples, `rowBytes` each, from the strip or the row of
// tiles that holds them; `y` is where a strip or tile row starts.
bool ReadBand(TIFF* tiff, uint32_t y, uint32_t rows, uint32_t width, size_t rowBytes, size_t pixelBytes,
              std::vector<uint8_t>& band, std::vector<uint8_t>& tile) {
    if (!TIFFIsTiled(tiff)) {
        const tmsize_t want = static_cast<tmsize_t>(rows * rowBytes);
        return TIFFReadEncodedStrip(tiff, TIFFComputeStrip(tiff, y, 0), band.data(), want) == want;
    }
    uint32_t tileWidth = 0;
    TIFFGetField(tiff, TIFFTAG_TILEWIDTH, &tileWidth);
    const size_t tileRowBytes = size_t(tileWidth) * pixelBytes;
    if (tileWidth == 0 || tile.size() < tileRowBytes * rows) return false;
    for (uint32_t x = 0; x < width; x += tileWidth) {
        if (TIFFReadEncodedTile(tiff, TIFFComputeTile(tiff, x, y, 0, 0), tile.data(), tmsize_t(tile.size())) < 0)
            return false;
        const size_t columns = std::min(tileWidth, width - x) * pixelBytes;
        for (uint32_t r = 0; r < rows; ++r)
            std::memcpy(band.data() + r * rowBytes + size_t(x) * pixelBytes, tile.data() + r * tileRowBytes, columns);
    }
    return true;
}

}  // namespace

DecodeOutcome DecodeTiff(int fd, int side, const WorkerLimits& limits) {
    struct stat info {};
    if (fstat(fd, &info) != 0 || info.st_size <= 0) return Refused();
    Input input{fd, static_cast<uint64_t>(info.st_size)};

    // Every allocation libtiff makes on its own is held to the picture's budget.
    TIFFOpenOptions* options = TIFFOpenOptionsAlloc();
    if (!options) return Refused();
    TIFFOpenOptionsSetMaxSingleMemAlloc(options, static_cast<tmsize_t>(limits.memoryBudget));
    TIFFOpenOptionsSetErrorHandlerExtR(options, Quiet, nullptr);
    TIFFOpenOptionsSetWarningHandlerExtR(options, Quiet, nullptr);
    TiffPtr tiff(TIFFClientOpenExt("picture", "rm", &input, ReadInput, RefuseWrite, SeekInput, CloseInput, InputSize,
                                   NoMap, NoUnmap, options));
    TIFFOpenOptionsFree(options);
    if (!tiff) return Refused();

    Directory primary;
    const std::optional<Directory> chosen = ChooseDirectory(tiff.get(), side, primary);
    if (!chosen || !TIFFSetDirectory(tiff.get(), primary.index)) return Refused();
    // The orientation and the colour profile belong to the picture, whichever copy is read.
    uint16_t orientation = ORIENTATION_TOPLEFT;
    TIFFGetFieldDefaulted(tiff.get(), TIFFTAG_ORIENTATION, &orientation);
    QColorSpace space;
    uint32_t profileLength = 0;
    void* profile = nullptr;
    if (TIFFGetField(tiff.get(), TIFFTAG_ICCPROFILE, &profileLength, &profile) && profile && profileLength > 0)
        space = QColorSpace::fromIccProfile(QByteArray(static_cast<const char*>(profile), qsizetype(profileLength)));
    if (chosen->index != primary.index && !TIFFSetDirectory(tiff.get(), chosen->index)) return Refused();

    const Samples samples = SampleFormOf(tiff.get());
    const bool ownSamples = samples.form != SampleForm::kLibtiff;
    char message[1024] = {};
    if (!ownSamples && !TIFFRGBAImageOK(tiff.get(), message)) return NotOurs();
    const uint32_t width = chosen->width, height = chosen->height;
    if (width == 0 || height == 0 || width > 0x7FFFFFFF || height > 0x7FFFFFFF) return Refused();
    const int w = static_cast<int>(width), h = static_cast<int>(height);

    // A band is what libtiff decodes at once: a strip, or a row of tiles.
    uint32_t band = 0;
    uint64_t decodeBuffer = 0;
    if (TIFFIsTiled(tiff.get())) {
        uint32_t tileWidth = 0;
        if (!TIFFGetField(tiff.get(), TIFFTAG_TILEWIDTH, &tileWidth) ||
            !TIFFGetField(tiff.get(), TIFFTAG_TILELENGTH, &band))
            return Refused();
        decodeBuffer = uint64_t(TIFFTileSize64(tiff.get()));
    } else {
        TIFFGetFieldDefaulted(tiff.get(), TIFFTAG_ROWSPERSTRIP, &band);
        decodeBuffer = uint64_t(TIFFStripSize64(tiff.get()));
    }
    band = std::clamp<uint32_t>(band, 1, height);
    const int factor = BlockShrinkFactor(w, h, side);
    const PictureSize target = FitWithin(primary.width > INT32_MAX ? INT32_MAX : int(primary.width),
                                         primary.height > INT32_MAX ? INT32_MAX : int(primary.height), side);
    // libtiff's raw and decoded buffers of a band, the band as RGBA (or as decoded samples with a
    // tile of them), one row of 8-bit colours, the blocks and the thumbnail with its finished copy.
    const uint64_t pixelBytes = uint64_t(samples.perPixel) * uint64_t(samples.bytes);
    const uint64_t bandBytes =
        ownSamples ? uint64_t(width) * band * pixelBytes + decodeBuffer : uint64_t(width) * band * 4;
    const uint64_t need = 2 * decodeBuffer + bandBytes + uint64_t(width) * 4 + BlockRows::Bytes(w, h, factor) +
                          PictureBytes(target.width, target.height) * 3;
    if (!AdmitMemory(limits, need)) return Refused();
    if (ownSamples) {
        BlockRows blocks(w, h, factor, samples.alpha >= 0);
        if (!blocks.Valid()) return Refused();
        const size_t rowBytes = size_t(width) * size_t(pixelBytes);
        if (uint64_t(TIFFScanlineSize64(tiff.get())) != rowBytes) return Refused();
        std::vector<uint8_t> decoded(rowBytes * band), tile(TIFFIsTiled(tiff.get()) ? size_t(decodeBuffer) : 0);
        std::vector<uint8_t> row(size_t(width) * 4);
        for (uint32_t y = 0; y < height; y += band) {
            const uint32_t rows = std::min(band, height - y);
            if (!ReadBand(tiff.get(), y, rows, width, rowBytes, size_t(pixelBytes), decoded, tile)) return Refused();
            for (uint32_t r = 0; r < rows; ++r) {
                SamplesToBgra(samples, decoded.data() + r * rowBytes, width, row.data());
                blocks.Add(static_cast<int>(y + r), row.data());
            }
        }
        return Finished(blocks.Finish(), space, primary, width, factor, orientation);
    }

    TIFFRGBAImage rgba{};
    if (!TIFFRGBAImageBegin(&rgba, tiff.get(), 0, message)) return NotOurs();
    std::unique_ptr<TIFFRGBAImage, RgbaImageEnd> ending(&rgba);
    // Rows in the order they are stored; the picture is turned after it is reduced.
    rgba.orientation = ORIENTATION_TOPLEFT;
    rgba.req_orientation = ORIENTATION_TOPLEFT;
    const bool alpha = rgba.alpha != 0;

    BlockRows blocks(w, h, factor, alpha);
    if (!blocks.Valid()) return Refused();
    std::vector<uint32_t> raster(size_t(width) * band);
    std::vector<uint8_t> row(size_t(width) * 4);
    for (uint32_t y = 0; y < height; y += band) {
        const uint32_t rows = std::min(band, height - y);
        rgba.row_offset = static_cast<int>(y);
        rgba.col_offset = 0;
        if (!TIFFRGBAImageGet(&rgba, raster.data(), width, rows)) return Refused();
        for (uint32_t r = 0; r < rows; ++r) {
            const uint32_t* in = raster.data() + size_t(r) * width;
            uint8_t* out = row.data();
            for (uint32_t x = 0; x < width; ++x, out += 4) {
                const uint32_t pixel = in[x];
                const uint32_t a = alpha ? TIFFGetA(pixel) : 255;
                out[0] = static_cast<uint8_t>(TIFFGetB(pixel));
                out[1] = static_cast<uint8_t>(TIFFGetG(pixel));
                out[2] = static_cast<uint8_t>(TIFFGetR(pixel));
                out[3] = static_cast<uint8_t>(a);
                // libtiff hands colours premultiplied by alpha; the blocks weigh straight ones.
                if (a != 255 && a != 0)
                    for (int c = 0; c < 3; ++c)
                        out[c] = static_cast<uint8_t>(std::min<uint32_t>(255, (out[c] * 255 + a / 2) / a));
            }
            blocks.Add(static_cast<int>(y + r), row.data());
        }
    }

    return Finished(blocks.Finish(), space, primary, width, factor, orientation);
}
