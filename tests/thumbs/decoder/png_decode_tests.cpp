// SPDX-FileCopyrightText: 2026 The Quorvane Pictolith developers
//
// SPDX-License-Identifier: GPL-3.0-or-later

// The streaming PNG decoder against Qt's reader: every colour type and bit depth, with and
// without interlacing, exact at full size and area-averaged when shrunk; broken files refused.
#include "fixtures.h"
#include "thumbs/worker/pixels/picture_fit.h"
#include "thumbs/worker/formats/png_decode.h"

#include <algorithm>
#include <cstdlib>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <png.h>
#include <unistd.h>
#include <vector>

namespace {

// A picture where neighbouring pixels differ in every channel, alpha included.
QImage Pattern(int width, int height) {
    QImage image(width, height, QImage::Format_ARGB32);
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x)
            image.setPixel(
                x, y,
                qRgba((x * 37 + y * 11) & 255, (x * 5 + y * 23) & 255, (x * y + 7 * x) & 255, (x * 13 + y * 29) & 255));
    }
    return image;
}

struct Encoding {
    const char* name;
    int colorType;
    int bitDepth;
    bool transparentColour;  // a tRNS chunk naming one colour (or palette entries)
};

void AppendToBuffer(png_structp png, png_bytep data, png_size_t length) {
    static_cast<QByteArray*>(png_get_io_ptr(png))
        ->append(reinterpret_cast<const char*>(data), static_cast<qsizetype>(length));
}

int Gray(QRgb p) { return (qRed(p) * 77 + qGreen(p) * 150 + qBlue(p) * 29) >> 8; }

// Writes `image` in the given stored form with libpng; samples are reduced to what the form holds
// (16-bit samples repeat the 8-bit value's bits, so both decoders agree on them).
QByteArray EncodePng(const QImage& image, const Encoding& e, bool interlaced) {
    QByteArray out;
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png_create_info_struct(png);
    png_set_write_fn(png, &out, AppendToBuffer, nullptr);
    const int width = image.width(), height = image.height();
    png_set_IHDR(png, info, png_uint_32(width), png_uint_32(height), e.bitDepth, e.colorType,
                 interlaced ? PNG_INTERLACE_ADAM7 : PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
                 PNG_FILTER_TYPE_DEFAULT);
    const int levels = 1 << std::min(e.bitDepth, 8);
    std::vector<png_color> palette;
    if (e.colorType == PNG_COLOR_TYPE_PALETTE) {
        for (int i = 0; i < levels; ++i)
            palette.push_back({png_byte(i * 255 / (levels - 1)), png_byte(255 - i * 3), png_byte(i * 7 & 255)});
        png_set_PLTE(png, info, palette.data(), static_cast<int>(palette.size()));
        if (e.transparentColour) {
            std::vector<png_byte> alphas(palette.size());
            for (size_t i = 0; i < alphas.size(); ++i) alphas[i] = png_byte(i * 97 & 255);
            png_set_tRNS(png, info, alphas.data(), static_cast<int>(alphas.size()), nullptr);
        }
    } else if (e.transparentColour) {
        png_color_16 key{};
        key.gray = png_uint_16(e.bitDepth == 16 ? 0xFFFF : levels - 1);  // the top level: white
        key.red = key.green = key.blue = e.bitDepth == 16 ? 0xFFFF : 255;
        png_set_tRNS(png, info, nullptr, 0, &key);
    }
    png_write_info(png, info);
    if (e.bitDepth < 8) png_set_packing(png);

    const int channels = png_get_channels(png, info);
    const int sampleBytes = e.bitDepth == 16 ? 2 : 1;
    std::vector<std::vector<png_byte>> rows(size_t(height),
                                            std::vector<png_byte>(size_t(width * channels * sampleBytes)));
    for (int y = 0; y < height; ++y) {
        png_byte* p = rows[size_t(y)].data();
        for (int x = 0; x < width; ++x) {
            const QRgb c = image.pixel(x, y);
            int samples[4] = {};
            switch (e.colorType) {
            case PNG_COLOR_TYPE_PALETTE: samples[0] = Gray(c) * levels / 256; break;
            case PNG_COLOR_TYPE_GRAY: samples[0] = Gray(c) * levels / 256; break;
            case PNG_COLOR_TYPE_GRAY_ALPHA:
                samples[0] = Gray(c);
                samples[1] = qAlpha(c);
                break;
            case PNG_COLOR_TYPE_RGB:
                samples[0] = qRed(c);
                samples[1] = qGreen(c);
                samples[2] = qBlue(c);
                break;
            default:
                samples[0] = qRed(c);
                samples[1] = qGreen(c);
                samples[2] = qBlue(c);
                samples[3] = qAlpha(c);
                break;
            }
            // Every tenth pixel hits the transparent colour key.
            if (e.transparentColour && e.colorType != PNG_COLOR_TYPE_PALETTE && (x + y) % 10 == 0)
                for (int& s : samples) s = e.colorType == PNG_COLOR_TYPE_GRAY ? levels - 1 : 255;
            for (int i = 0; i < channels; ++i) {
                if (sampleBytes == 2) {
                    *p++ = png_byte(samples[i]);  // low byte equal to the high one: v * 257
                    *p++ = png_byte(samples[i]);
                } else {
                    *p++ = png_byte(samples[i]);
                }
            }
        }
    }
    std::vector<png_bytep> pointers;
    for (auto& row : rows) pointers.push_back(row.data());
    png_write_image(png, pointers.data());
    png_write_end(png, info);
    png_destroy_write_struct(&png, &info);
    return out;
}

std::optional<QImage> DecodeBytes(const FixtureDir& dir, const QByteArray& bytes, int side) {
    const std::string path = dir.Write("input.png", bytes);
    const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return std::nullopt;
    std::optional<ReducedRaster> raster = DecodePng(fd, side);
    close(fd);
    if (!raster) return std::nullopt;
    return std::move(raster->image);
}

// Largest channel difference over the whole picture (both premultiplied).
int LargestDifference(const QImage& a, const QImage& b) {
    const QImage x = a.convertToFormat(QImage::Format_ARGB32_Premultiplied);
    const QImage y = b.convertToFormat(QImage::Format_ARGB32_Premultiplied);
    int worst = 0;
    for (int row = 0; row < x.height(); ++row) {
        for (int col = 0; col < x.width(); ++col) {
            const QRgb p = x.pixel(col, row), q = y.pixel(col, row);
            worst = std::max({worst, std::abs(qRed(p) - qRed(q)), std::abs(qGreen(p) - qGreen(q)),
                              std::abs(qBlue(p) - qBlue(q)), std::abs(qAlpha(p) - qAlpha(q))});
        }
    }
    return worst;
}

const Encoding kEncodings[] = {
    {"gray1", PNG_COLOR_TYPE_GRAY, 1, false},
    {"gray4 keyed", PNG_COLOR_TYPE_GRAY, 4, true},
    {"gray8", PNG_COLOR_TYPE_GRAY, 8, false},
    {"gray16 keyed", PNG_COLOR_TYPE_GRAY, 16, true},
    {"gray+alpha8", PNG_COLOR_TYPE_GRAY_ALPHA, 8, false},
    {"gray+alpha16", PNG_COLOR_TYPE_GRAY_ALPHA, 16, false},
    {"rgb8", PNG_COLOR_TYPE_RGB, 8, false},
    {"rgb8 keyed", PNG_COLOR_TYPE_RGB, 8, true},
    {"rgb16", PNG_COLOR_TYPE_RGB, 16, false},
    {"rgba8", PNG_COLOR_TYPE_RGB_ALPHA, 8, false},
    {"rgba16", PNG_COLOR_TYPE_RGB_ALPHA, 16, false},
    {"palette2", PNG_COLOR_TYPE_PALETTE, 2, false},
    {"palette8 with alpha", PNG_COLOR_TYPE_PALETTE, 8, true},
};

TEST(PngStreamingDecode, EveryStoredFormMatchesQtsReaderExactly) {
    const FixtureDir dir;
    const QImage source = Pattern(37, 23);  // odd sizes leave every interlace pass partly filled
    for (const Encoding& e : kEncodings) {
        for (const bool interlaced : {false, true}) {
            const QByteArray bytes = EncodePng(source, e, interlaced);
            const std::optional<QImage> decoded = DecodeBytes(dir, bytes, 64);
            ASSERT_TRUE(decoded) << e.name << (interlaced ? " interlaced" : "");
            const QImage expected = QImage::fromData(bytes, "png");
            ASSERT_EQ(decoded->size(), expected.size()) << e.name;
            EXPECT_EQ(decoded->hasAlphaChannel(), expected.hasAlphaChannel()) << e.name;
            EXPECT_LE(LargestDifference(*decoded, expected), 1) << e.name << (interlaced ? " interlaced" : "");
        }
    }
}

TEST(PngStreamingDecode, ShrinksByAveragingEveryPixelOfEveryPass) {
    const FixtureDir dir;
    const QImage source = Pattern(613, 419);
    for (const bool interlaced : {false, true}) {
        const QByteArray bytes = EncodePng(source, {"rgba8", PNG_COLOR_TYPE_RGB_ALPHA, 8, false}, interlaced);
        const std::optional<QImage> decoded = DecodeBytes(dir, bytes, 64);
        ASSERT_TRUE(decoded);
        // Blocks of 3 x 3 keep at least three times the 64 x 44 thumbnail; the last column and
        // row of blocks are partial (613 = 3 * 204 + 1, 419 = 3 * 139 + 2).
        ASSERT_EQ(decoded->size(), QSize(205, 140));
        // Each pixel averages a block of a pattern that changes from pixel to pixel: the mean
        // alpha and the mean red of the whole picture must come out the same, and a point
        // sample would not.
        struct Means {
            double alpha = 0, red = 0;  // red's stored value weighted by alpha, 0 to 1
        };
        auto means = [](const QImage& image) {
            Means m;
            for (int y = 0; y < image.height(); ++y) {
                for (int x = 0; x < image.width(); ++x) {
                    const QRgb pixel = qUnpremultiply(image.pixel(x, y));
                    m.alpha += qAlpha(pixel);
                    m.red += double(qRed(pixel)) * qAlpha(pixel) / (255.0 * 255.0);
                }
            }
            const double pixels = double(image.width()) * image.height();
            return Means{m.alpha / pixels, m.red / pixels};
        };
        const Means ours = means(*decoded);
        const Means theirs = means(QImage::fromData(bytes, "png").convertToFormat(QImage::Format_ARGB32_Premultiplied));
        EXPECT_NEAR(ours.alpha, theirs.alpha, 1.0) << (interlaced ? "interlaced" : "progressive rows");
        EXPECT_NEAR(ours.red, theirs.red, 0.005) << (interlaced ? "interlaced" : "progressive rows");
    }
}

TEST(PngStreamingDecode, BrokenFilesAreRefused) {
    const FixtureDir dir;
    const QByteArray good = EncodePng(Pattern(200, 120), {"rgb8", PNG_COLOR_TYPE_RGB, 8, false}, false);
    ASSERT_TRUE(DecodeBytes(dir, good, 64));
    QByteArray badCrc = good;
    const qsizetype idat = badCrc.indexOf("IDAT");
    ASSERT_GT(idat, 0);
    badCrc[idat + 40] = static_cast<char>(badCrc[idat + 40] ^ 0x55);
    const QByteArray cases[] = {
        good.left(good.size() / 2),       // cut in the middle of the pixels
        good.left(33),                    // the header and nothing else
        badCrc,                           // damaged pixel data
        PatchPngSize(good, 200, 100000),  // more rows claimed than stored
        PatchPngSize(good, 0, 120),       // an empty picture
    };
    for (const QByteArray& bytes : cases) EXPECT_FALSE(DecodeBytes(dir, bytes, 64)) << bytes.size();
}

}  // namespace
