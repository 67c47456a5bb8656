// SPDX-FileCopyrightText: 2026 The Quorvane Pictolith developers
//
// SPDX-License-Identifier: GPL-3.0-or-later

// HEIF and AVIF colours through the worker's reduction while decoding, against libheif's own
// full-size conversion (heif-convert) of the same file brought down to the same size: for each
// chroma layout, range and matrix the encoders can write.
#include "fixtures.h"
#include "thumbs/worker/formats/heif_decode.h"
#include "tool_fixtures.h"

#include <QImage>
#include <QPainter>
#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <gtest/gtest.h>
#include <string>
#include <tuple>
#include <sys/mman.h>
#include <unistd.h>
#include <vector>

namespace {

// Smooth ramps over the whole colour cube's reach, saturated corners included, so a wrong matrix,
// range or chroma placement shows everywhere and no sharp edge lets the two reductions differ;
// with `alpha`, opacity falls from left to right to half.
QImage Ramps(QSize size, bool deep, bool alpha) {
    QImage image(size, deep ? QImage::Format_RGBX64 : alpha ? QImage::Format_ARGB32 : QImage::Format_RGB32);
    for (int y = 0; y < size.height(); ++y) {
        for (int x = 0; x < size.width(); ++x) {
            const double u = double(x) / (size.width() - 1), v = double(y) / (size.height() - 1);
            image.setPixelColor(
                x, y,
                QColor::fromRgbF(float(u), float(v), float(1.0 - (u + v) / 2), alpha ? float(1.0 - u / 2) : 1.0f));
        }
    }
    return image;
}

struct ColourCase {
    const char* name;
    std::vector<std::string> encode;  // reads in.png, writes out.heic
    bool deep = false;                // a 16-bit PNG, for a 10-bit file
    // Whole coding blocks, so the codec's frame is the picture and the decoder reduces it;
    // otherwise libheif crops the frame and the full-size picture is averaged.
    QSize size{640, 320};
    bool alpha = false;  // transparency, which takes the full-size path too
};

void PrintTo(const ColourCase& c, std::ostream* os) { *os << c.name; }

const ColourCase kColourCases[] = {
    {"heic_420_full_bt601", {"heif-enc", "-q", "95", "in.png", "-o", "out.heic"}},
    {"heic_444", {"heif-enc", "-q", "95", "-p", "chroma=444", "in.png", "-o", "out.heic"}},
    {"heic_420_limited_bt709",
     {"heif-enc", "-q", "95", "--matrix_coefficients=1", "--full_range_flag=0", "in.png", "-o", "out.heic"}},
    {"heic_rgb", {"heif-enc", "-q", "95", "-p", "chroma=444", "--matrix_coefficients=0", "in.png", "-o", "out.heic"}},
    {"heic_10bit", {"heif-enc", "-q", "95", "-b", "10", "in.png", "-o", "out.heic"}, true},
    {"avif_420_limited", {"avifenc", "-s", "10", "-y", "420", "-r", "limited", "in.png", "out.heic"}},
    {"avif_444_full", {"avifenc", "-s", "10", "-y", "444", "-r", "full", "in.png", "out.heic"}},
    {"heic_cropped_frame", {"heif-enc", "-q", "95", "in.png", "-o", "out.heic"}, false, {601, 301}},
    {"heic_alpha", {"heif-enc", "-q", "95", "in.png", "-o", "out.heic"}, false, {640, 320}, true},
    {"avif_alpha", {"avifenc", "-s", "10", "in.png", "out.heic"}, false, {640, 320}, true},
    // Tiles of a grid, as phones store their photos: libheif assembles them at full size.
    {"avif_grid", {"avifenc", "-s", "10", "-g", "4x2", "in.png", "out.heic"}},
};

class HeifColours : public ::testing::TestWithParam<ColourCase> {};

// Into 100 pixels: blocks of 3, so blocks cut chroma samples of 4:2:0 in two, and the last ones
// are partial. Transparent pictures fall on the white background, the reference likewise.
TEST_P(HeifColours, ReducedWhileDecodingMatchesLibheifsFullConversion) {
    const ColourCase& c = GetParam();
    const QByteArray heif =
        EncodeWithTool(c.encode, EncodeQt(Ramps(c.size, c.deep, c.alpha), "png"), "in.png", "out.heic");
    ASSERT_FALSE(heif.isEmpty()) << "the encoder made nothing";
    const QByteArray png = EncodeWithTool({"heif-convert", "in.heic", "out.png"}, heif, "in.heic", "out.png");
    QImage reference = QImage::fromData(png, "PNG");
    ASSERT_FALSE(reference.isNull()) << "heif-convert made nothing";
    ASSERT_EQ(reference.size(), c.size);

    const DecodeResult result = DecodeBytes(heif, 100);
    ASSERT_TRUE(result.picture);
    ASSERT_EQ(result.picture->width, 100);
    ASSERT_EQ(result.picture->height, 50);
    reference = reference.convertToFormat(QImage::Format_ARGB32_Premultiplied)
                    .scaled(100, 50, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
    QImage flat(reference.size(), QImage::Format_RGB32);
    flat.fill(Qt::white);
    QPainter(&flat).drawImage(0, 0, reference);
    reference = flat;
    int worst = 0;
    double total = 0;
    // The outermost pixels are left out: the two reductions treat the picture's edge apart.
    for (int y = 1; y < 49; ++y) {
        for (int x = 1; x < 99; ++x) {
            const QColor ours = PixelAt(*result.picture, x, y);
            const QColor theirs = reference.pixelColor(x, y);
            for (const int d :
                 {ours.red() - theirs.red(), ours.green() - theirs.green(), ours.blue() - theirs.blue()}) {
                worst = std::max(worst, std::abs(d));
                total += std::abs(d);
            }
        }
    }
    const double mean = total / (48.0 * 98.0 * 3.0);
    EXPECT_LE(worst, 6) << "largest channel difference";
    EXPECT_LE(mean, 1.5) << "mean channel difference";
}

INSTANTIATE_TEST_SUITE_P(Encodings, HeifColours, ::testing::ValuesIn(kColourCases),
                         [](const auto& info) { return std::string(info.param.name); });

// The decoder hands over the blocks, at least three times the box, and says what they stand for.
TEST(HeifReduction, HandsOverBlocksWithTheStoredSize) {
    const QByteArray heif = EncodeWithTool({"heif-enc", "-q", "90", "in.png", "-o", "out.heic"},
                                           EncodeQt(Ramps({640, 320}, false, false), "png"), "in.png", "out.heic");
    ASSERT_FALSE(heif.isEmpty());
    const int fd = memfd_create("heic", MFD_CLOEXEC);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(write(fd, heif.constData(), size_t(heif.size())), heif.size());
    const DecodeOutcome outcome = DecodeHeif(fd, 100, WorkerLimits{});
    close(fd);
    ASSERT_TRUE(outcome.picture);
    EXPECT_EQ(outcome.picture->image.size(), QSize(320, 160));
    EXPECT_EQ(outcome.picture->full, (PictureSize{640, 320}));
    EXPECT_EQ(outcome.picture->reduction, 2.0);
}

// A grid's codec holds one tile at a time: within a budget that a decode of the same picture
// coded whole would exceed, the grid still decodes and the whole one is refused.
TEST(HeifGrid, IsAdmittedForItsTilesAndAssembledPlanes) {
    const QByteArray png = EncodeQt(Ramps({1600, 1200}, false, false), "png");
    const QByteArray grid =
        EncodeWithTool({"avifenc", "-s", "10", "-g", "4x4", "in.png", "out.heic"}, png, "in.png", "out.heic");
    const QByteArray whole = EncodeWithTool({"avifenc", "-s", "10", "in.png", "out.heic"}, png, "in.png", "out.heic");
    ASSERT_FALSE(grid.isEmpty());
    ASSERT_FALSE(whole.isEmpty());
    WorkerLimits limits;
    limits.memoryBudget = uint64_t{28} << 20;
    limits.baseAllowance = uint64_t{1} << 20;
    for (const auto& [name, bytes, decodes] : {std::tuple{"grid", grid, true}, std::tuple{"whole", whole, false}}) {
        const int fd = memfd_create(name, MFD_CLOEXEC);
        ASSERT_GE(fd, 0);
        ASSERT_EQ(write(fd, bytes.constData(), size_t(bytes.size())), bytes.size());
        const DecodeOutcome outcome = DecodeHeif(fd, 100, limits);
        close(fd);
        EXPECT_EQ(outcome.picture.has_value(), decodes) << name;
        EXPECT_TRUE(outcome.recognised) << name;
        if (outcome.picture) {
            EXPECT_EQ(outcome.picture->full, (PictureSize{1600, 1200})) << name;
        }
    }
}

}  // namespace
