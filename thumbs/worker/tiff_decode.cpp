// TIFF through libtiff's colour interface, which turns every photometric interpretation, bit
// depth and compression it knows into 8-bit RGBA, read a band of rows at a time into blocks.
#include "thumbs/worker/tiff_decode.h"

#include "thumbs/worker/picture_fit.h"
#include "thumbs/worker/raster_rows.h"

#include <QColorSpace>
#include <algorithm>
#include <cstdarg>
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
    if (whence == SEEK_CUR) base = in->position;
    else if (whence == SEEK_END) base = in->size;
    else if (whence != SEEK_SET) return toff_t(-1);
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

}  // namespace

DecodeOutcome DecodeTiff(int fd, int side, const WorkerLimits& limits) {
    struct stat info{};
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

    char message[1024] = {};
    if (!TIFFRGBAImageOK(tiff.get(), message)) return NotOurs();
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
    // libtiff's raw and decoded buffers of a band, the band as RGBA, one row of 8-bit colours,
    // the blocks and the thumbnail with its finished copy.
    const uint64_t need = 2 * decodeBuffer + uint64_t(width) * band * 4 + uint64_t(width) * 4 +
                          BlockRows::Bytes(w, h, factor) + PictureBytes(target.width, target.height) * 3;
    if (!AdmitMemory(limits, need)) return Refused();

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
                    for (int c = 0; c < 3; ++c) out[c] = static_cast<uint8_t>(std::min<uint32_t>(255, (out[c] * 255 + a / 2) / a));
            }
            blocks.Add(static_cast<int>(y + r), row.data());
        }
    }

    DecodedPicture picture;
    picture.image = blocks.Finish();
    if (space.isValid()) picture.image.setColorSpace(space);
    picture.full = {int(std::min<uint32_t>(primary.width, INT32_MAX)), int(std::min<uint32_t>(primary.height, INT32_MAX))};
    // Full pixels per decoded pixel, through the reduced copy when one was read.
    picture.reduction = double(factor) * primary.width / width;
    picture.blockAverages = factor > 1;
    picture.orientation = orientation >= 1 && orientation <= 8 ? orientation : 1;
    return Picture(std::move(picture));
}
