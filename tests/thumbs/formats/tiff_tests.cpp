// SPDX-FileCopyrightText: 2026 The Quorvane Pictolith developers
//
// SPDX-License-Identifier: GPL-3.0-or-later

// TIFF pictures written here with libtiff (strips and tiles, transparency, reduced copies in the
// same file), read by the worker's libtiff path in-process and through the confined worker, and
// hostile variants that must cost no more than their limits.
#include "fixtures.h"
#include "thumbs/confined_decoder.h"
#include "tool_fixtures.h"

#include <QFile>
#include <QImage>
#include <cmath>
#include <cstring>
#include <functional>
#include <gtest/gtest.h>
#include <tiffio.h>
#include <vector>

namespace {

// Background for the confined worker in ConfinedWorkerReadsTiles.
const TIOColorBGR kWhiteBackground = RGBColor(255, 255, 255);

// One directory of a TIFF: its picture and how it is stored.
struct Page {
    QImage image;          // drawn as RGB, or RGBA with unassociated alpha when it has alpha
    uint32_t tile = 0;     // tile edge, 0 for strips
    bool reduced = false;  // a reduced-resolution copy of the first picture
    // Deflate unless a case picks another; the cases below also cover none, LZW and packbits.
    uint16_t compression = COMPRESSION_ADOBE_DEFLATE;
};

// Writes each Page to a temporary file with libtiff as its own directory, in order, and returns
// the file's bytes, or an empty array when any write fails. Each image is first converted to
// packed 8-bit RGB or RGBA, so a QImage scanline starts with exactly the channels × width bytes
// libtiff reads.
QByteArray WriteTiff(const std::vector<Page>& pages) {
    const FixtureDir dir;
    const std::string path = dir.Path("picture.tif");
    TIFF* tiff = TIFFOpen(path.c_str(), "w");
    if (!tiff) return {};
    for (const Page& page : pages) {
        const bool alpha = page.image.hasAlphaChannel();
        const QImage image = page.image.convertToFormat(alpha ? QImage::Format_RGBA8888 : QImage::Format_RGB888);
        const uint32_t w = uint32_t(image.width()), h = uint32_t(image.height());
        const uint16_t channels = alpha ? 4 : 3;
        TIFFSetField(tiff, TIFFTAG_IMAGEWIDTH, w);
        TIFFSetField(tiff, TIFFTAG_IMAGELENGTH, h);
        TIFFSetField(tiff, TIFFTAG_BITSPERSAMPLE, 8);
        TIFFSetField(tiff, TIFFTAG_SAMPLESPERPIXEL, channels);
        TIFFSetField(tiff, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_RGB);
        TIFFSetField(tiff, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
        TIFFSetField(tiff, TIFFTAG_COMPRESSION, page.compression);
        // Marks this directory as a smaller copy of the first picture, which the reader may choose
        // instead, as AReducedCopyIsReadWhenItCoversTwiceTheBox expects.
        if (page.reduced) TIFFSetField(tiff, TIFFTAG_SUBFILETYPE, FILETYPE_REDUCEDIMAGE);
        if (alpha) {
            // Unassociated alpha: colour is stored unmultiplied, as in QImage's RGBA8888.
            const uint16_t extra = EXTRASAMPLE_UNASSALPHA;
            TIFFSetField(tiff, TIFFTAG_EXTRASAMPLES, 1, &extra);
        }
        if (page.tile == 0) {
            // Strips of 16 rows, so a 600-row picture makes 38 strips, the last holding 8 rows.
            TIFFSetField(tiff, TIFFTAG_ROWSPERSTRIP, 16u);
            for (uint32_t y = 0; y < h; ++y)
                if (TIFFWriteScanline(tiff, const_cast<uchar*>(image.constScanLine(int(y))), y, 0) < 0) return {};
        } else {
            TIFFSetField(tiff, TIFFTAG_TILEWIDTH, page.tile);
            TIFFSetField(tiff, TIFFTAG_TILELENGTH, page.tile);
            // A whole tile's buffer of tile × tile pixels. For a 900 × 600 picture in 128-pixel
            // tiles, the last column of tiles starts at 896 and holds 4 real columns, and the last
            // row of tiles holds 88 real rows; the rest stays zero.
            std::vector<uint8_t> tile(size_t(page.tile) * page.tile * channels);
            for (uint32_t ty = 0; ty < h; ty += page.tile)
                for (uint32_t tx = 0; tx < w; tx += page.tile) {
                    // Cleared for each tile, so a partial edge tile carries no pixels over from
                    // the tile before.
                    std::fill(tile.begin(), tile.end(), 0);
                    for (uint32_t y = ty; y < std::min(h, ty + page.tile); ++y) {
                        const uint32_t columns = std::min(w, tx + page.tile) - tx;
                        std::copy_n(image.constScanLine(int(y)) + size_t(tx) * channels, size_t(columns) * channels,
                                    tile.data() + size_t(y - ty) * page.tile * channels);
                    }
                    if (TIFFWriteTile(tiff, tile.data(), tx, ty, 0, 0) < 0) return {};
                }
        }
        // Closes this directory, so the next Page starts a new one.
        if (!TIFFWriteDirectory(tiff)) return {};
    }
    TIFFClose(tiff);
    QFile file(QString::fromStdString(path));
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// Checks the size exactly, then samples each quarter at one and three quarters of the width and
// height: top-left red, top-right green, bottom-left blue, bottom-right yellow, each within a
// colour distance of 2.
void ExpectQuadrants(const FinishedPicture& picture, int width, int height) {
    const QColor expected[4] = {QColor(255, 0, 0), QColor(0, 255, 0), QColor(0, 0, 255), QColor(255, 255, 0)};
    ASSERT_EQ(picture.width, width);
    ASSERT_EQ(picture.height, height);
    for (int q = 0; q < 4; ++q) {
        const int x = q % 2 ? width * 3 / 4 : width / 4, y = q / 2 ? height * 3 / 4 : height / 4;
        EXPECT_LE(ColourDistance(PixelAt(picture, x, y), expected[q]), 2) << "quadrant " << q;
    }
}

// A picture of raw samples written with libtiff as they are given: `samples` holds each row's
// pixels side by side in this machine's byte order.
struct RawTiff {
    uint32_t width = 0, height = 0;
    // perPixel counts samples per pixel, including any extra ones; bits is the size of one sample.
    // The format and photometric values are written as given, so grey, floating-point and CMYK
    // data all go through unchanged.
    uint16_t perPixel = 1, bits = 8, format = SAMPLEFORMAT_UINT, photometric = PHOTOMETRIC_MINISBLACK;
    uint16_t compression = COMPRESSION_NONE;
    uint16_t predictor = PREDICTOR_NONE;
    uint32_t tile = 0;            // tile edge, 0 for strips of 16 rows
    std::vector<uint16_t> extra;  // extra sample kinds
    std::vector<uint8_t> samples;
};

// Writes one directory from r.samples. pixelBytes is perPixel × bits / 8, so four 16-bit CMYK
// samples make 8 bytes, and a 70-wide row of 64-bit grey is 560 bytes.
QByteArray WriteRawTiff(const RawTiff& r) {
    const FixtureDir dir;
    const std::string path = dir.Path("raw.tif");
    TIFF* tiff = TIFFOpen(path.c_str(), "w");
    if (!tiff) return {};
    TIFFSetField(tiff, TIFFTAG_IMAGEWIDTH, r.width);
    TIFFSetField(tiff, TIFFTAG_IMAGELENGTH, r.height);
    TIFFSetField(tiff, TIFFTAG_BITSPERSAMPLE, r.bits);
    TIFFSetField(tiff, TIFFTAG_SAMPLESPERPIXEL, r.perPixel);
    TIFFSetField(tiff, TIFFTAG_SAMPLEFORMAT, r.format);
    TIFFSetField(tiff, TIFFTAG_PHOTOMETRIC, r.photometric);
    TIFFSetField(tiff, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
    TIFFSetField(tiff, TIFFTAG_COMPRESSION, r.compression);
    if (r.predictor != PREDICTOR_NONE) TIFFSetField(tiff, TIFFTAG_PREDICTOR, r.predictor);
    // The count of extra kinds is written with them; perPixel must already include them.
    if (!r.extra.empty()) TIFFSetField(tiff, TIFFTAG_EXTRASAMPLES, uint16_t(r.extra.size()), r.extra.data());
    const size_t pixelBytes = size_t(r.perPixel) * r.bits / 8, rowBytes = r.width * pixelBytes;
    if (r.tile == 0) {
        TIFFSetField(tiff, TIFFTAG_ROWSPERSTRIP, 16u);
        std::vector<uint8_t> row(rowBytes);
        for (uint32_t y = 0; y < r.height; ++y) {
            std::memcpy(row.data(), r.samples.data() + y * rowBytes, rowBytes);  // the writer may change it
            if (TIFFWriteScanline(tiff, row.data(), y, 0) < 0) return {};
        }
    } else {
        TIFFSetField(tiff, TIFFTAG_TILEWIDTH, r.tile);
        TIFFSetField(tiff, TIFFTAG_TILELENGTH, r.tile);
        std::vector<uint8_t> tile(size_t(r.tile) * r.tile * pixelBytes);
        for (uint32_t ty = 0; ty < r.height; ty += r.tile) {
            for (uint32_t tx = 0; tx < r.width; tx += r.tile) {
                std::fill(tile.begin(), tile.end(), 0);
                for (uint32_t y = ty; y < std::min(r.height, ty + r.tile); ++y) {
                    // Counted in bytes, not pixels: for 70 columns and 16-pixel tiles, the tile at
                    // tx 64 copies 6 pixels and leaves the other 10 zero.
                    const size_t columns = (std::min(r.width, tx + r.tile) - tx) * pixelBytes;
                    std::memcpy(tile.data() + (y - ty) * r.tile * pixelBytes,
                                r.samples.data() + y * rowBytes + tx * pixelBytes, columns);
                }
                if (TIFFWriteTile(tiff, tile.data(), tx, ty, 0, 0) < 0) return {};
            }
        }
    }
    if (!TIFFWriteDirectory(tiff)) return {};
    TIFFClose(tiff);
    QFile file(QString::fromStdString(path));
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// Appends the value's bytes in this machine's order, as RawTiff::samples expects, growing the
// vector by sizeof value each time.
template <typename T>
void PutSample(std::vector<uint8_t>& out, T value) {
    const size_t at = out.size();
    out.resize(at + sizeof value);
    std::memcpy(out.data() + at, &value, sizeof value);
}

}  // namespace

// Every storage of the 900 × 600 picture must come out at 120 × 80: the long side fills the 120
// box, and 600 × 120 / 900 = 80.
TEST(TiffPictures, StripsAndTilesOfEveryCompressionAreReadIntoBlocks) {
    struct Case {
        const char* name;
        Page page;
    };
    const QImage quadrants = QuadrantImage(900, 600);
    const Case cases[] = {
        {"deflate strips", {quadrants}},
        {"uncompressed strips", {quadrants, 0, false, COMPRESSION_NONE}},
        {"LZW tiles with partial edge tiles", {quadrants, 128, false, COMPRESSION_LZW}},
        {"packbits tiles", {quadrants, 256, false, COMPRESSION_PACKBITS}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const QByteArray tiff = WriteTiff({c.page});
        ASSERT_FALSE(tiff.isEmpty());
        const DecodeResult result = DecodeBytes(tiff, 120);
        ASSERT_TRUE(result.picture);
        ExpectQuadrants(*result.picture, 120, 80);
    }
}

// Stored as 64-pixel tiles. Scaled into a 100 box, 400 × 200 gives 100 × 50, so x 20 falls in the
// opaque blue half and x 80 in the clear half, which must show white there, not the red stored
// under zero alpha.
TEST(TiffPictures, TransparencyIsCompositedOverTheBackground) {
    // Left half opaque blue, right half clear red: the red must not show through.
    QImage image(400, 200, QImage::Format_ARGB32);
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x)
            image.setPixel(x, y, x < 200 ? qRgba(0, 0, 255, 255) : qRgba(255, 0, 0, 0));
    const DecodeResult result = DecodeBytes(WriteTiff({{image, 64}}), 100);
    ASSERT_TRUE(result.picture);
    EXPECT_LE(ColourDistance(PixelAt(*result.picture, 20, 25), QColor(0, 0, 255)), 2);
    EXPECT_LE(ColourDistance(PixelAt(*result.picture, 80, 25), QColor(255, 255, 255)), 2);
}

// At 256 the result keeps the picture's 2:1 shape, 256 × 128, and the centre's colour tells which
// directory was decoded.
TEST(TiffPictures, AReducedCopyIsReadWhenItCoversTwiceTheBox) {
    // A red picture with a green reduced copy of 600 x 300: for a 256 box the copy covers the
    // 512-pixel floor and is read; for a 400 box it does not, and the picture itself is read.
    const QByteArray tiff =
        WriteTiff({{SolidImage(2000, 1000, QColor(255, 0, 0))}, {SolidImage(600, 300, QColor(0, 255, 0)), 0, true}});
    ASSERT_FALSE(tiff.isEmpty());
    const DecodeResult small = DecodeBytes(tiff, 256);
    ASSERT_TRUE(small.picture);
    EXPECT_EQ(small.picture->width, 256);
    EXPECT_EQ(small.picture->height, 128);
    EXPECT_LE(ColourDistance(PixelAt(*small.picture, 128, 64), QColor(0, 255, 0)), 2);
    const DecodeResult large = DecodeBytes(tiff, 400);
    ASSERT_TRUE(large.picture);
    EXPECT_EQ(large.picture->width, 400);
    EXPECT_LE(ColourDistance(PixelAt(*large.picture, 200, 100), QColor(255, 0, 0)), 2);
}

// A 1200 × 800 picture in 256-pixel tiles, partial at the right and bottom, is read into 120 × 80.
// The point (30, 20) lies in the top-left quarter and (90, 60) in the bottom-right.
TEST(TiffPictures, ConfinedWorkerReadsTiles) {
    const FixtureDir dir;
    const std::optional<TBitmap> bitmap =
        ConfinedPicture(dir.Write("tiled.tif", WriteTiff({{QuadrantImage(1200, 800), 256}})), 120, kWhiteBackground);
    ASSERT_TRUE(bitmap);
    EXPECT_EQ(bitmap->Width(), 120);
    EXPECT_EQ(bitmap->Height(), 80);
    EXPECT_LE(ColourDistance(ColourAt(*bitmap, 30, 20), QColor(255, 0, 0)), 2);
    EXPECT_LE(ColourDistance(ColourAt(*bitmap, 90, 60), QColor(255, 255, 0)), 2);
}

TEST(TiffHostile, BrokenOrOversizedFilesGiveNoPicture) {
    const QByteArray good = WriteTiff({{QuadrantImage(600, 400), 0, false, COMPRESSION_NONE}});
    // The undamaged file must decode, so each failure below comes from its damage alone.
    ASSERT_TRUE(DecodeBytes(good, 100).picture);
    // The first strip's compressed data, right after the 8-byte file header, overwritten.
    RawTiff floats;
    floats.width = 300;
    floats.height = 200;
    floats.bits = 32;
    floats.format = SAMPLEFORMAT_IEEEFP;
    floats.compression = COMPRESSION_ADOBE_DEFLATE;
    // i % 97 / 96 keeps every sample between 0 and 1.
    for (uint32_t i = 0; i < floats.width * floats.height; ++i) PutSample(floats.samples, float(i % 97) / 96);
    QByteArray garbledFloat = WriteRawTiff(floats);
    // The undamaged float file is checked first, so only the garbling can make it fail below.
    ASSERT_TRUE(DecodeBytes(garbledFloat, 100).picture);
    garbledFloat.replace(8, 64, QByteArray(64, '\x5A'));
    // A file cut halfway through its pixels, the 8-byte header alone, a header declaring 60000 ×
    // 60000, and the garbled float file must each give no picture.
    const struct {
        const char* name;
        QByteArray bytes;
    } cases[] = {
        {"cut in the pixels", good.left(good.size() / 2)},
        {"only the header", good.left(8)},
        {"huge declared size", TiffHeader(60000, 60000, 64)},
        {"floating-point samples, deflate data garbled", garbledFloat},
    };
    for (const auto& c : cases) EXPECT_FALSE(DecodeBytes(c.bytes, 100).picture) << c.name;
}

// Floating-point samples are light from 0.0 to 1.0, as ImageMagick reads them; beyond that they
// are clamped, and a sample that is no number is black. Strips and tiles, 32 and 64 bits, grey
// and RGB with alpha, and libtiff's floating-point predictor.
TEST(TiffPictures, FloatingPointSamplesAreReadAsImageMagickReadsThem) {
    struct Case {
        const char* name;
        uint16_t bits, photometric, compression, predictor;
        uint32_t tile;
        bool alpha;
    };
    const Case cases[] = {
        {"grey 32 strips", 32, PHOTOMETRIC_MINISBLACK, COMPRESSION_NONE, PREDICTOR_NONE, 0, false},
        {"grey 32 deflate, float predictor", 32, PHOTOMETRIC_MINISBLACK, COMPRESSION_ADOBE_DEFLATE,
         PREDICTOR_FLOATINGPOINT, 0, false},
        {"grey 32 tiles", 32, PHOTOMETRIC_MINISBLACK, COMPRESSION_LZW, PREDICTOR_NONE, 16, false},
        {"grey 64 strips", 64, PHOTOMETRIC_MINISBLACK, COMPRESSION_NONE, PREDICTOR_NONE, 0, false},
        {"rgb 32 with alpha", 32, PHOTOMETRIC_RGB, COMPRESSION_ADOBE_DEFLATE, PREDICTOR_NONE, 0, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        RawTiff r;
        r.width = 70;
        r.height = 40;
        r.bits = c.bits;
        r.format = SAMPLEFORMAT_IEEEFP;
        r.photometric = c.photometric;
        r.compression = c.compression;
        r.predictor = c.predictor;
        r.tile = c.tile;
        // Grey has one colour sample and RGB has three; alpha adds one more to perPixel and is
        // declared as an extra sample.
        const int colours = c.photometric == PHOTOMETRIC_RGB ? 3 : 1;
        r.perPixel = uint16_t(colours + (c.alpha ? 1 : 0));
        if (c.alpha) r.extra = {EXTRASAMPLE_UNASSALPHA};
        for (uint32_t y = 0; y < r.height; ++y) {
            for (uint32_t x = 0; x < r.width; ++x) {
                // -0.2 .. 1.18 across, a column of NaN and one of infinity.
                double v = (double(x) - 10) / 50;
                if (x == 3) v = std::nan("");
                if (x == 5) v = INFINITY;
                for (int k = 0; k < colours; ++k) {
                    // The first colour sample carries the ramp, the NaN and the infinity. RGB's
                    // other two samples run 0 to 1 down the rows and back, so the rows separate
                    // green from blue.
                    const double sample = k == 0 ? v : (k == 1 ? double(y) / 39 : 1 - double(y) / 39);
                    if (c.bits == 64)
                        PutSample(r.samples, sample);
                    else
                        PutSample(r.samples, float(sample));
                }
                // Alpha is 0 in the first ten rows, then 0.5 + 10/80 = 0.625 at row 10, rising to
                // 0.5 + 39/80 = 0.9875 at row 39.
                if (c.alpha) PutSample(r.samples, float(y < 10 ? 0.0 : 0.5 + double(y) / 80));
            }
        }
        const QByteArray tiff = WriteRawTiff(r);
        ASSERT_FALSE(tiff.isEmpty());
        const DecodeResult result = DecodeBytes(tiff, 100);
        ASSERT_TRUE(result.picture);
        // Compared with ImageMagick's reading of the same bytes, no value may differ by more than
        // 1.
        EXPECT_LE(WorstAgainstImageMagick(*result.picture, tiff, "tif"), 1);
    }
}

// 16-bit CMYK comes out as the same inks at 8 bits do through libtiff's own colour interface,
// whether in strips or tiles, and as ImageMagick turns it into RGB.
TEST(TiffPictures, SixteenBitCmykIsReadLikeEightBit) {
    // Builds a 90 × 50 CMYK picture with the same inks at either depth. At 16 bits each v becomes
    // v × 257, so 255 maps to 65535 and 100 to 25700, the exact 16-bit form of the 8-bit ink.
    auto cmyk = [](uint16_t bits, uint16_t compression, uint32_t tile) {
        RawTiff r;
        r.width = 90;
        r.height = 50;
        r.bits = bits;
        r.perPixel = 4;
        r.photometric = PHOTOMETRIC_SEPARATED;
        r.compression = compression;
        r.tile = tile;
        for (uint32_t y = 0; y < r.height; ++y) {
            for (uint32_t x = 0; x < r.width; ++x) {
                // Cyan runs from 0 to 255 across the picture and magenta runs from 0 to 255 down
                // it. Yellow is (x + y) mod 256. Black is 0 in the left half and 100 from column
                // 45 on.
                const uint32_t ink[4] = {x * 255 / 89, y * 255 / 49, (x + y) % 256, x < 45 ? 0u : 100u};
                for (const uint32_t v : ink) {
                    if (bits == 16)
                        PutSample(r.samples, uint16_t(v * 257));
                    else
                        PutSample(r.samples, uint8_t(v));
                }
            }
        }
        return WriteRawTiff(r);
    };
    // The uncompressed 8-bit file is the reference: the 16-bit strips and tiles must give the same
    // size and byte-identical BGR.
    const DecodeResult eight = DecodeBytes(cmyk(8, COMPRESSION_NONE, 0), 100);
    ASSERT_TRUE(eight.picture);
    for (const auto& [name, tiff] : {std::pair{"deflate strips", cmyk(16, COMPRESSION_ADOBE_DEFLATE, 0)},
                                     std::pair{"LZW tiles", cmyk(16, COMPRESSION_LZW, 32)}}) {
        SCOPED_TRACE(name);
        ASSERT_FALSE(tiff.isEmpty());
        const DecodeResult result = DecodeBytes(tiff, 100);
        ASSERT_TRUE(result.picture);
        ASSERT_EQ(result.picture->width, eight.picture->width);
        ASSERT_EQ(result.picture->height, eight.picture->height);
        EXPECT_EQ(result.picture->bgr, eight.picture->bgr);
        EXPECT_LE(WorstAgainstImageMagick(*result.picture, tiff, "tif"), 1);
    }
}
