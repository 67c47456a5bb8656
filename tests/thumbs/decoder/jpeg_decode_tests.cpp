// SPDX-FileCopyrightText: 2026 The Quorvane Pictolith developers
//
// SPDX-License-Identifier: GPL-3.0-or-later

// The JPEG path at reduced scale: a progressive picture is read only as far as its scale needs,
// and gives the pixels that libjpeg-turbo's ordinary decode at that scale gives; a picture that
// needs no reduction gives djpeg's pixels.
#include "fixtures.h"
#include "thumbs/worker/formats/jpeg_decode.h"

#include <gtest/gtest.h>

#include <QImage>
#include <QProcess>
#include <QStringList>
#include <algorithm>
#include <cstdlib>
#include <cstdio>
#include <fcntl.h>
#include <optional>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>
// jpeglib.h needs FILE and size_t declared first.
#include <jpeglib.h>

namespace {

// Detail everywhere, so the AC scans carry most of the file.
QImage Busy(int width, int height) {
    QImage image(width, height, QImage::Format_RGB32);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
            image.setPixel(x, y, qRgb((x * 7 + y * 3) % 256, (x * y) % 251, ((x ^ y) * 5) % 256));
    return image;
}

// A progressive JPEG whose first scan carries every component's DC coefficients in full, as
// many encoders send them, then the AC coefficients band by band.
QByteArray ProgressiveJpeg(const QImage& image) {
    // component count, components, Ss, Se, Ah, Al
    static const jpeg_scan_info scans[] = {
        {3, {0, 1, 2, 0}, 0, 0, 0, 0},  {1, {0, 0, 0, 0}, 1, 5, 0, 0},  {1, {1, 0, 0, 0}, 1, 63, 0, 0},
        {1, {2, 0, 0, 0}, 1, 63, 0, 0}, {1, {0, 0, 0, 0}, 6, 63, 0, 0},
    };
    return LibjpegEncode(image, 90, true, scans, 5);
}

// libjpeg-turbo's plain decode at scale num/8, read whole, no smoothing: what the worker's
// early stop must reproduce. Rows of B, G, R, X.
std::vector<uint8_t> PlainDecode(const std::string& path, int num, int* width, int* height) {
    FILE* file = std::fopen(path.c_str(), "rb");
    jpeg_decompress_struct cinfo{};
    jpeg_error_mgr error{};
    cinfo.err = jpeg_std_error(&error);
    jpeg_create_decompress(&cinfo);
    jpeg_stdio_src(&cinfo, file);
    jpeg_read_header(&cinfo, TRUE);
    cinfo.scale_num = static_cast<unsigned>(num);
    cinfo.scale_denom = 8;
    cinfo.out_color_space = JCS_EXT_BGRA;
    cinfo.dct_method = JDCT_ISLOW;
    cinfo.do_block_smoothing = FALSE;
    jpeg_start_decompress(&cinfo);
    *width = static_cast<int>(cinfo.output_width);
    *height = static_cast<int>(cinfo.output_height);
    std::vector<uint8_t> pixels(size_t(*width) * size_t(*height) * 4);
    while (cinfo.output_scanline < cinfo.output_height) {
        JSAMPROW row = pixels.data() + size_t(cinfo.output_scanline) * size_t(*width) * 4;
        jpeg_read_scanlines(&cinfo, &row, 1);
    }
    jpeg_finish_decompress(&cinfo);
    jpeg_destroy_decompress(&cinfo);
    std::fclose(file);
    return pixels;
}

// A baseline JPEG made by libjpeg, with its colour components at half size both ways (4:2:0,
// libjpeg's default) or at full size.
QByteArray BaselineJpeg(const QImage& image, bool subsampled) { return LibjpegEncode(image, 90, subsampled); }

// Neighbours far apart in every channel, so a decode that blends pixels shows it.
QImage Contrasty(int width, int height) {
    QImage image(width, height, QImage::Format_RGB32);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
            image.setPixel(x, y, qRgb((x + y) % 2 ? 245 : 10, (x * 60 + y * 35) % 256, (x * y) % 2 ? 200 : 30));
    return image;
}

// What libjpeg's own command-line decoder makes of the file, read back by Qt's PPM reader.
QImage DjpegDecode(const std::string& path) {
    QProcess djpeg;
    djpeg.start(QStringLiteral("djpeg"), {QStringLiteral("-ppm"), QString::fromStdString(path)});
    if (!djpeg.waitForFinished(30000) || djpeg.exitStatus() != QProcess::NormalExit || djpeg.exitCode() != 0) return {};
    return QImage::fromData(djpeg.readAllStandardOutput(), "PPM");
}

struct SmallJpegCase {
    int width, height;
    bool subsampled;
};

class JpegSmallPicture : public ::testing::TestWithParam<SmallJpegCase> {};

}  // namespace

// Pictures that fit the thumbnail are decoded whole, whatever their size against the 8 x 8 block.
TEST_P(JpegSmallPicture, FittingPictureGivesDjpegPixels) {
    const SmallJpegCase& c = GetParam();
    const std::string name = std::to_string(c.width) + "x" + std::to_string(c.height) + (c.subsampled ? " 4:2:0" : "");
    const FixtureDir dir;
    const std::string path = dir.Write("small.jpg", BaselineJpeg(Contrasty(c.width, c.height), c.subsampled));
    const QImage expected = DjpegDecode(path).convertToFormat(QImage::Format_RGB32);
    ASSERT_EQ(expected.size(), QSize(c.width, c.height)) << name << ": djpeg (libjpeg-turbo-progs) failed";

    const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    const std::optional<JpegPicture> picture = DecodeJpeg(fd, 64, WorkerLimits{});
    close(fd);
    ASSERT_TRUE(picture) << name;
    const QImage ours = picture->image.convertToFormat(QImage::Format_RGB32);
    ASSERT_EQ(ours.size(), expected.size()) << name;
    int worst = 0;
    for (int y = 0; y < c.height; ++y) {
        for (int x = 0; x < c.width; ++x) {
            const QRgb a = ours.pixel(x, y);
            const QRgb b = expected.pixel(x, y);
            worst = std::max(
                {worst, std::abs(qRed(a) - qRed(b)), std::abs(qGreen(a) - qGreen(b)), std::abs(qBlue(a) - qBlue(b))});
        }
    }
    EXPECT_LE(worst, 1) << name;
}

INSTANTIATE_TEST_SUITE_P(SmallerThanABlock, JpegSmallPicture,
                         ::testing::Values(SmallJpegCase{1, 1, false}, SmallJpegCase{2, 2, false},
                                           SmallJpegCase{3, 5, false}, SmallJpegCase{4, 4, false},
                                           SmallJpegCase{5, 5, false}, SmallJpegCase{7, 7, false},
                                           SmallJpegCase{8, 8, false}, SmallJpegCase{4, 40, false},
                                           SmallJpegCase{5, 3, true}, SmallJpegCase{7, 7, true},
                                           SmallJpegCase{9, 9, true}),
                         [](const ::testing::TestParamInfo<SmallJpegCase>& info) {
                             return std::to_string(info.param.width) + "x" + std::to_string(info.param.height) +
                                    (info.param.subsampled ? "_420" : "_444");
                         });

TEST(JpegReducedDecode, ProgressiveStopsAfterTheScansItsScaleNeedsWithTheSamePixels) {
    const FixtureDir dir;
    const QImage busy = Busy(3200, 2400);
    // Qt's writer sends the DC coefficients' last bit late, after most AC scans: the early stop
    // waits for it, so the pixels stay exact.
    for (const auto& [name, bytes] : {std::pair{"dc first", ProgressiveJpeg(busy)},
                                      std::pair{"dc refined late", EncodeQt(busy, "jpeg", 90, true)}}) {
        const std::string path = dir.Write("progressive.jpg", bytes);
        const bool dcFirst = std::string(name) == "dc first";
        struct stat info {};
        ASSERT_EQ(stat(path.c_str(), &info), 0);
        // side 128 decodes at 1/8 (DC only), 256 at 2/8, 4000 at 8/8 (every scan).
        for (const auto& [side, num] : {std::pair{128, 1}, std::pair{256, 2}, std::pair{4000, 8}}) {
            const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
            ASSERT_GE(fd, 0);
            const std::optional<JpegPicture> picture = DecodeJpeg(fd, side, WorkerLimits{});
            // The decoder's stream shares the descriptor's offset: how far it read.
            const off_t read = lseek(fd, 0, SEEK_CUR);
            close(fd);
            ASSERT_TRUE(picture) << side;
            EXPECT_EQ(picture->reduction, 8.0 / num) << side;
            if (num == 1 && dcFirst) {
                // The luminance AC scans, most of the file, are never read; the half-size colour
                // components are upsampled from 2 x 2 blocks and need all theirs.
                EXPECT_LT(read, info.st_size / 2) << "read " << read << " of " << info.st_size;
            } else if (num == 8) {
                EXPECT_GT(read, info.st_size * 9 / 10) << "read " << read << " of " << info.st_size;
            }

            int width = 0, height = 0;
            const std::vector<uint8_t> expected = PlainDecode(path, num, &width, &height);
            ASSERT_EQ(picture->image.width(), width) << side;
            ASSERT_EQ(picture->image.height(), height) << side;
            int differing = 0;
            for (int y = 0; y < height; ++y) {
                const uint8_t* ours = picture->image.constScanLine(y);
                const uint8_t* theirs = expected.data() + size_t(y) * size_t(width) * 4;
                for (int x = 0; x < width * 4; ++x) {
                    if (x % 4 != 3 && ours[x] != theirs[x]) ++differing;
                }
            }
            EXPECT_EQ(differing, 0) << name << " " << side;
        }
    }
}

// Where even 1/8 leaves the picture many times the thumbnail, its rows are averaged into blocks
// as they come: each block the rounded mean of libjpeg-turbo's own 1/8 decode over its pixels,
// the last blocks partial.
TEST(JpegReducedDecode, PictureStillLargeAtOneEighthIsAveragedIntoBlocksOfThatDecode) {
    const FixtureDir dir;
    const std::string path = dir.Write("wide.jpg", BaselineJpeg(Busy(4010, 2800), true));
    const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    // At 1/8: 502 x 350. The thumbnail fits 32 x 22, so blocks may be as large as 5 x 5.
    const std::optional<JpegPicture> picture = DecodeJpeg(fd, 32, WorkerLimits{});
    close(fd);
    ASSERT_TRUE(picture);
    constexpr int kFactor = 5;
    EXPECT_EQ(picture->reduction, 8.0 * kFactor);
    EXPECT_TRUE(picture->blockAverages);

    int width = 0, height = 0;
    const std::vector<uint8_t> eighth = PlainDecode(path, 1, &width, &height);
    ASSERT_EQ(width, 502);
    const int columns = (width + kFactor - 1) / kFactor, rows = (height + kFactor - 1) / kFactor;
    ASSERT_EQ(picture->image.size(), QSize(columns, rows));
    int differing = 0;
    for (int by = 0; by < rows; ++by) {
        for (int bx = 0; bx < columns; ++bx) {
            int sum[3] = {}, n = 0;
            for (int y = by * kFactor; y < std::min(height, (by + 1) * kFactor); ++y) {
                for (int x = bx * kFactor; x < std::min(width, (bx + 1) * kFactor); ++x, ++n) {
                    const uint8_t* p = eighth.data() + (size_t(y) * size_t(width) + size_t(x)) * 4;
                    for (int c = 0; c < 3; ++c) sum[c] += p[c];
                }
            }
            const uint8_t* ours = picture->image.constScanLine(by) + size_t(bx) * 4;
            for (int c = 0; c < 3; ++c) differing += ours[c] != (sum[c] + n / 2) / n;
        }
    }
    EXPECT_EQ(differing, 0);
}
