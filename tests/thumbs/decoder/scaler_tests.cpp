// SPDX-FileCopyrightText: 2026 The Quorvane Pictolith developers
//
// SPDX-License-Identifier: GPL-3.0-or-later

// The thumbnail scaler as pure functions: Lanczos-3 weights and the integer resampler, checked by
// invariants over sweeps of sizes rather than by captured output; then FinishPicture's use of it.
#include "fixtures.h"
#include "thumbs/worker/decode.h"
#include "thumbs/worker/pixels/lanczos.h"
#include "thumbs/worker/pixels/picture_fit.h"
#include "thumbs/worker/pixels/raster_rows.h"

#include <gtest/gtest.h>

#include <QPainter>
#include <QProcess>
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <fcntl.h>
#include <functional>
#include <numbers>
#include <random>
#include <unistd.h>
#include <vector>
// jpeglib.h needs FILE and size_t declared first.
#include <cstdio>
#include <gif_lib.h>
#include <jpeglib.h>

namespace {

// A packed BGRA picture (stride = width * 4) with a function of the pixel's position.
struct Rgba {
    int width = 0, height = 0;
    std::vector<uint8_t> bytes;
    Rgba(int w, int h) : width(w), height(h), bytes(size_t(w) * size_t(h) * 4) {}
    uint8_t* At(int x, int y) { return bytes.data() + (size_t(y) * size_t(width) + size_t(x)) * 4; }
    const uint8_t* At(int x, int y) const { return bytes.data() + (size_t(y) * size_t(width) + size_t(x)) * 4; }
};

Rgba Resample(const Rgba& in, int width, int height, double extentX, double extentY, double sharpen = 0) {
    Rgba out(width, height);
    ResampleRgba(in.bytes.data(), in.width, in.height, std::ptrdiff_t(in.width) * 4, extentX, extentY, out.bytes.data(),
                 width, height, std::ptrdiff_t(width) * 4, sharpen);
    return out;
}

Rgba Resample(const Rgba& in, int width, int height, double sharpen = 0) {
    return Resample(in, width, height, in.width, in.height, sharpen);
}

// The sharpening that makes up for block means, and none.
constexpr double kSharpenings[] = {0.0, 1.0 / 24};

struct SizeCase {
    int sourceWidth, sourceHeight, targetWidth, targetHeight;
};

// Reductions by whole and fractional factors, up to far beyond the kernel's width, sources
// narrower than a window (the window is then the whole source), and a single row or column.
const SizeCase kSizes[] = {
    {256, 171, 128, 85}, {705, 397, 128, 72}, {101, 53, 100, 52}, {1000, 3, 7, 1},  {3, 1000, 1, 5},
    {5, 5, 2, 2},        {1, 1, 1, 1},        {640, 1, 1, 1},     {37, 23, 36, 22}, {4000, 9, 128, 1},
};

}  // namespace

TEST(LanczosScaler, AFlatPictureStaysExactlyFlat) {
    for (const double sharpen : kSharpenings)
        for (const SizeCase& c : kSizes) {
            for (const uint32_t bgra : {0x00000000u, 0xFF204080u, 0x80406000u, 0xFFFFFFFFu, 0x01010101u}) {
                Rgba in(c.sourceWidth, c.sourceHeight);
                for (size_t i = 0; i < in.bytes.size(); ++i) in.bytes[i] = uint8_t(bgra >> (8 * (i % 4)));
                const Rgba out = Resample(in, c.targetWidth, c.targetHeight, sharpen);
                for (size_t i = 0; i < out.bytes.size(); ++i) {
                    ASSERT_EQ(out.bytes[i], uint8_t(bgra >> (8 * (i % 4))))
                        << "sharpen " << sharpen << " " << c.sourceWidth << "x" << c.sourceHeight << " to "
                        << c.targetWidth << "x" << c.targetHeight << " byte " << i;
                }
            }
        }
}

TEST(LanczosScaler, SameSizeIsTheIdentity) {
    std::mt19937 random(7);
    for (const auto& [w, h] : {std::pair{1, 1}, std::pair{2, 9}, std::pair{61, 37}}) {
        Rgba in(w, h);
        // Premultiplied: every colour at most its alpha.
        for (int y = 0; y < h; ++y) {
            for (int x = 0; x < w; ++x) {
                uint8_t* p = in.At(x, y);
                p[3] = uint8_t(random() % 256);
                for (int c = 0; c < 3; ++c) p[c] = uint8_t(random() % (p[3] + 1u));
            }
        }
        EXPECT_EQ(Resample(in, w, h).bytes, in.bytes) << w << "x" << h;
    }
}

// A linear ramp is reproduced by any symmetric filter whose weights add up to one, so away from
// the edges each output pixel must equal the ramp at its own centre. A grid misplaced by a
// quarter of an output pixel moves the values by a quarter of the ramp's step per output pixel.
TEST(LanczosScaler, PixelCentresLineUpWithTheSourceGrid) {
    struct RampCase {
        int source, target;
        double extent;  // less than `source` for a reduced decode with a partial last block
    };
    for (const double sharpen : kSharpenings)
        for (const RampCase& c : {RampCase{400, 100, 400}, RampCase{705, 128, 705}, RampCase{126, 40, 125.125},
                                  RampCase{241, 97, 241}, RampCase{80, 80, 80}}) {
            Rgba in(c.source, 2);
            const double slope = 230.0 / c.source;  // per source pixel
            for (int y = 0; y < 2; ++y)
                for (int x = 0; x < c.source; ++x) {
                    uint8_t* p = in.At(x, y);
                    p[0] = p[1] = p[2] = uint8_t(std::lround(10 + slope * x));
                    p[3] = 255;
                }
            const Rgba out = Resample(in, c.target, 1, c.extent, 2, sharpen);
            const double scale = c.extent / c.target;
            double signedError = 0;
            int counted = 0;
            for (int i = 0; i < c.target; ++i) {
                const double centre = (i + 0.5) * scale - 0.5;
                if (centre < 3 * scale + 2 || centre > c.extent - 3 * scale - 3) continue;  // edges fold
                const double expected = 10 + slope * centre;
                EXPECT_NEAR(out.At(i, 0)[1], expected, 1.0) << c.source << " to " << c.target << " at " << i;
                signedError += out.At(i, 0)[1] - expected;
                ++counted;
            }
            ASSERT_GT(counted, 0) << c.source << " to " << c.target;
            EXPECT_LT(std::abs(signedError / counted), 0.1) << c.source << " to " << c.target;
        }
}

TEST(LanczosScaler, AStepStaysWithinItsRangeAndAlphaBoundsColour) {
    for (const double sharpen : kSharpenings)
        // Black to white, and transparent to opaque red: the lobes ring past both levels, and the
        // results are clamped into range (no wrap-around) with every colour at most its alpha.
        for (const SizeCase& c : {SizeCase{300, 4, 64, 1}, SizeCase{97, 3, 41, 2}, SizeCase{64, 1, 63, 1}}) {
            Rgba in(c.sourceWidth, c.sourceHeight);
            for (int y = 0; y < in.height; ++y)
                for (int x = 0; x < in.width; ++x) {
                    uint8_t* p = in.At(x, y);
                    const bool on = x >= in.width / 2;
                    p[0] = p[1] = on ? 255 : 0;  // grey level
                    p[2] = p[3] = on ? 255 : 0;  // red with its alpha
                }
            const Rgba out = Resample(in, c.targetWidth, c.targetHeight, sharpen);
            for (int x = 0; x < out.width; ++x) {
                const uint8_t* p = out.At(x, 0);
                EXPECT_LE(p[2], p[3]) << x;
                const double centre = (x + 0.5) * in.width / out.width - 0.5;
                const double edge = in.width / 2 - 0.5;
                const double reach = 3.0 * in.width / out.width + 1;
                if (centre < edge - reach) {
                    EXPECT_EQ(p[1], 0) << "dark side " << x;
                }
                if (centre > edge + reach) {
                    EXPECT_EQ(p[1], 255) << "bright side " << x;
                }
            }
        }
}

TEST(LanczosScaler, DetailFinerThanTheOutputGridIsFilteredOut) {
    // Stripes one source pixel wide are at the source's Nyquist frequency, far above the output's;
    // a kernel not stretched by the scale would fold them back as strong false patterns.
    for (const SizeCase& c : {SizeCase{500, 2, 200, 1}, SizeCase{1000, 2, 137, 1}, SizeCase{300, 2, 100, 1}}) {
        Rgba in(c.sourceWidth, c.sourceHeight);
        for (int y = 0; y < in.height; ++y)
            for (int x = 0; x < in.width; ++x) {
                uint8_t* p = in.At(x, y);
                p[0] = p[1] = p[2] = (x % 2) ? 255 : 0;
                p[3] = 255;
            }
        const Rgba out = Resample(in, c.targetWidth, c.targetHeight);
        for (int x = 3; x < out.width - 3; ++x)
            EXPECT_NEAR(out.At(x, 0)[0], 127.5, 3.0) << c.sourceWidth << " at " << x;
    }
}

TEST(LanczosScaler, WeightsAddUpToOneAndStayInsideTheSource) {
    for (const SizeCase& c : kSizes) {
        for (const double sharpen : kSharpenings)
            for (const double extent : {double(c.sourceWidth), c.sourceWidth - 0.875}) {
                if (!(extent > 0)) continue;
                const AxisFilter f = MakeLanczosFilter(c.sourceWidth, extent, c.targetWidth, sharpen);
                ASSERT_EQ(f.first.size(), size_t(c.targetWidth));
                ASSERT_LE(f.taps, c.sourceWidth);
                for (int i = 0; i < c.targetWidth; ++i) {
                    EXPECT_GE(f.first[size_t(i)], 0);
                    EXPECT_LE(f.first[size_t(i)] + f.taps, c.sourceWidth);
                    int sum = 0;
                    for (int t = 0; t < f.taps; ++t) sum += f.weights[size_t(i) * size_t(f.taps) + size_t(t)];
                    EXPECT_EQ(sum, 1 << kFilterBits) << c.sourceWidth << " to " << c.targetWidth << " at " << i;
                }
            }
    }
}

TEST(FinishPictureScaling, TransparentPixelsLendNoColourToTheirNeighbours) {
    // Straight (not premultiplied) alpha: the transparent half hides a bright red that a filter
    // run on unpremultiplied values would smear into the edge.
    QImage image(400, 200, QImage::Format_ARGB32);
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x)
            image.setPixel(x, y, x < 200 ? qRgba(255, 0, 0, 0) : qRgba(0, 0, 255, 255));
    const FinishedPicture picture = FinishPicture(image, 1, 100, Background{255, 255, 255});
    ASSERT_EQ(picture.width, 100);
    ASSERT_EQ(picture.height, 50);
    for (size_t i = 0; i < picture.bgr.size(); i += 3) {
        // Over white, any mix of white and blue has equal red and green.
        ASSERT_NEAR(picture.bgr[i + 2], picture.bgr[i + 1], 1) << "pixel " << i / 3;
    }
}

TEST(FinishPictureScaling, AReducedDecodeIsFittedToThePicturesFullSize) {
    // A 1/8 DCT scale of 1001 x 601 gives 126 x 76 pixels spanning 125.125 x 75.125: the box is
    // fitted to the full size (128 x 77), not to the reduced raster's.
    QImage image(126, 76, QImage::Format_RGB32);
    image.fill(qRgb(10, 200, 30));
    const FinishedPicture fitted = FinishPicture(image, 1, 64, Background{}, PictureSize{1001, 601}, 8.0);
    EXPECT_EQ(fitted.width, 64);
    EXPECT_EQ(fitted.height, FitWithin(1001, 601, 64).height);
    for (size_t i = 0; i < fitted.bgr.size(); i += 3) {
        ASSERT_EQ(fitted.bgr[i], 30);
        ASSERT_EQ(fitted.bgr[i + 1], 200);
        ASSERT_EQ(fitted.bgr[i + 2], 10);
    }
}

namespace {

// A picture of `width` x 16 whose grey level is 128 + 100 sin(2 pi x / period), in sRGB values.
QImage SinePattern(int width, double period) {
    QImage image(width, 16, QImage::Format_RGB32);
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < width; ++x) {
            const int v = int(std::lround(128 + 100 * std::sin(2 * std::numbers::pi * x / period)));
            image.setPixel(x, y, qRgb(v, v, v));
        }
    return image;
}

QImage BlockMeans(const QImage& image, int factor) {
    BlockRows blocks(image.width(), image.height(), factor, false);
    for (int y = 0; y < image.height(); ++y) blocks.Add(y, image.constScanLine(y));
    return blocks.Finish();
}

// The standard deviation of the green levels away from the edges.
double Contrast(const FinishedPicture& picture) {
    double sum = 0, squares = 0;
    int n = 0;
    for (int x = 8; x < picture.width - 8; ++x, ++n) {
        const double v = picture.bgr[size_t(x) * 3 + 1];
        sum += v;
        squares += v * v;
    }
    return std::sqrt(squares / n - (sum / n) * (sum / n));
}

}  // namespace

TEST(BlockMeans, AreMeansOfStoredValues) {
    // Black and white pixels in equal parts average to the middle value, 128 (127.5 rounded up),
    // not to the 188 that half the light of white is encoded as.
    QImage checker(4, 2, QImage::Format_RGB32);
    for (int y = 0; y < 2; ++y)
        for (int x = 0; x < 4; ++x) checker.setPixel(x, y, (x + y) % 2 ? qRgb(255, 255, 255) : qRgb(0, 0, 0));
    const QImage means = BlockMeans(checker, 2);
    ASSERT_EQ(means.size(), QSize(2, 1));
    EXPECT_EQ(means.pixel(0, 0), qRgb(128, 128, 128));
    EXPECT_EQ(means.pixel(1, 0), qRgb(128, 128, 128));

    // With transparency the hidden colour of a clear pixel counts for nothing, and a flat
    // colour stays exactly itself whatever the block's alpha.
    BlockRows blocks(2, 2, 2, true);
    const uint8_t rows[2][8] = {{40, 80, 200, 255, 255, 255, 255, 0}, {40, 80, 200, 128, 0, 0, 0, 0}};
    for (int y = 0; y < 2; ++y) blocks.Add(y, rows[y]);
    const QImage mixed = blocks.Finish();
    const QRgb pixel = qUnpremultiply(mixed.pixel(0, 0));
    EXPECT_EQ(qAlpha(pixel), (255 + 128 + 2) / 4);
    EXPECT_NEAR(qRed(pixel), 200, 2);
    EXPECT_NEAR(qGreen(pixel), 80, 2);
    EXPECT_NEAR(qBlue(pixel), 40, 2);
}

TEST(FinishPictureScaling, MakesUpForTheSofteningOfBlockMeans) {
    // Detail at 0.35 cycles per thumbnail pixel, near the finest a thumbnail shows: block means of
    // eight pixels take about a twentieth off its contrast, which the sharpened reduction gives
    // back, so the thumbnail of the blocks matches the one made from every pixel.
    const QImage full = SinePattern(2048, 16 / 0.35);
    const int factor = 8;
    const QImage blocks = BlockMeans(full, factor);
    const double reference = Contrast(FinishPicture(full, 1, 128, Background{}));
    const double soft = Contrast(FinishPicture(blocks, 1, 128, Background{}, PictureSize{2048, 16}, factor, false));
    const double madeUp = Contrast(FinishPicture(blocks, 1, 128, Background{}, PictureSize{2048, 16}, factor, true));
    EXPECT_LT(soft / reference, 0.97) << reference << " " << soft;
    EXPECT_NEAR(madeUp / reference, 1.0, 0.015) << reference << " " << madeUp;
}

TEST(FinishPictureScaling, BlockMeansFoldLittleOfAZonePlatesFineDetailIntoTheThumbnail) {
    // Grey level 127.5 + 127.5 cos(pi r^2 / edge): detail r / edge cycles a pixel, up to the
    // plate's own limit at the inscribed circle. Where it is more than twice as fine as the
    // thumbnail's pixels no kernel's transition band reaches, so what the thumbnail shows there is
    // only what the block means folded back: the standard deviation of its grey levels, against
    // the plate's own 90.
    constexpr int kEdge = 1200;
    QImage plate(kEdge, kEdge, QImage::Format_RGB32);
    const double c = (kEdge - 1) / 2.0;
    for (int y = 0; y < kEdge; ++y) {
        auto* line = reinterpret_cast<QRgb*>(plate.scanLine(y));
        for (int x = 0; x < kEdge; ++x) {
            const double r2 = (x - c) * (x - c) + (y - c) * (y - c);
            const int v = int(std::lround(127.5 + 127.5 * std::cos(std::numbers::pi * r2 / kEdge)));
            line[x] = qRgb(v, v, v);
        }
    }
    for (int side : {64, 80}) {
        const int factor = BlockShrinkFactor(kEdge, kEdge, side);
        const FinishedPicture thumb =
            FinishPicture(BlockMeans(plate, factor), 1, side, Background{}, PictureSize{kEdge, kEdge}, factor, true);
        ASSERT_EQ(thumb.width, side);
        const double scale = double(kEdge) / side;
        double sum = 0, squares = 0;
        int n = 0;
        for (int y = 0; y < side; ++y)
            for (int x = 0; x < side; ++x) {
                const double r = std::hypot((x + 0.5) * scale - kEdge / 2.0, (y + 0.5) * scale - kEdge / 2.0);
                if (r < kEdge / scale || r > kEdge / 2.0 - 3 * scale) continue;
                const double v = thumb.bgr[(size_t(y) * size_t(side) + size_t(x)) * 3 + 1];
                sum += v;
                squares += v * v;
                ++n;
            }
        ASSERT_GT(n, side * side / 4);
        const double spread = std::sqrt(squares / n - (sum / n) * (sum / n));
        EXPECT_LT(spread, 1.7) << "side " << side << ", blocks of " << factor;
    }
}

// ---- Thumbnails of whole files against references the scaler is not built from ----

namespace {

// An exact area average in stored values: thumbnail pixel (x, y) is the mean of the source area
// [x W / w, (x + 1) W / w) x [y H / h, (y + 1) H / h), pixels cut by an edge counted by the part
// inside. Three channels (R, G, B) a pixel, unrounded.
std::vector<double> AreaAverage(const QImage& source, int width, int height) {
    const QImage rgb = source.convertToFormat(QImage::Format_RGB888);
    // The source pixels output position i covers along an edge, each with its covered part.
    auto spans = [](int from, int to) {
        std::vector<std::vector<std::pair<int, double>>> out(static_cast<size_t>(to));
        const double scale = double(from) / to;
        for (int i = 0; i < to; ++i) {
            const double left = i * scale, right = (i + 1) * scale;
            for (int j = int(std::floor(left)); j < right && j < from; ++j)
                out[size_t(i)].push_back({j, (std::min(right, j + 1.0) - std::max(left, double(j))) / scale});
        }
        return out;
    };
    const auto across = spans(rgb.width(), width), down = spans(rgb.height(), height);
    std::vector<double> out(size_t(width) * size_t(height) * 3, 0.0);
    for (int y = 0; y < height; ++y)
        for (const auto& [sy, wy] : down[size_t(y)]) {
            const uchar* line = rgb.constScanLine(sy);
            for (int x = 0; x < width; ++x)
                for (const auto& [sx, wx] : across[size_t(x)])
                    for (int c = 0; c < 3; ++c)
                        out[(size_t(y) * size_t(width) + size_t(x)) * 3 + size_t(c)] += wy * wx * line[sx * 3 + c];
        }
    return out;
}

// A finished thumbnail's pixel (x, y) channel c (0 red, 1 green, 2 blue).
double At(const FinishedPicture& picture, int x, int y, int c) {
    return picture.bgr[(size_t(y) * size_t(picture.width) + size_t(x)) * 3 + size_t(2 - c)];
}

double Psnr(const FinishedPicture& picture, const std::vector<double>& reference) {
    double squared = 0;
    for (int y = 0; y < picture.height; ++y)
        for (int x = 0; x < picture.width; ++x)
            for (int c = 0; c < 3; ++c) {
                const double d =
                    At(picture, x, y, c) - reference[(size_t(y) * size_t(picture.width) + size_t(x)) * 3 + size_t(c)];
                squared += d * d;
            }
    const double mse = squared / (double(picture.width) * picture.height * 3);
    return mse > 0 ? 10 * std::log10(255.0 * 255.0 / mse) : 99.0;
}

double Psnr(const FinishedPicture& a, const FinishedPicture& b) {
    std::vector<double> values(a.bgr.size());
    for (int y = 0; y < b.height; ++y)
        for (int x = 0; x < b.width; ++x)
            for (int c = 0; c < 3; ++c)
                values[(size_t(y) * size_t(b.width) + size_t(x)) * 3 + size_t(c)] = At(b, x, y, c);
    return Psnr(a, values);
}

// The grey level below which the darkest hundredth of the pixels lie.
double DarkestPercentile(std::vector<double> greys) {
    std::sort(greys.begin(), greys.end());
    return greys[greys.size() / 100];
}

std::vector<double> Greys(const FinishedPicture& picture) {
    std::vector<double> greys;
    for (int y = 0; y < picture.height; ++y)
        for (int x = 0; x < picture.width; ++x)
            greys.push_back((At(picture, x, y, 0) + At(picture, x, y, 1) + At(picture, x, y, 2)) / 3);
    return greys;
}

// The file's thumbnail through the worker's whole decode path, in this process.
FinishedPicture DecodeWhole(const FixtureDir& dir, const std::string& name, const QByteArray& bytes, int side) {
    const int fd = open(dir.Write(name, bytes).c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return {};
    DecodeResult result = DecodeInput(fd, side, Background{}, WorkerLimits{});
    close(fd);
    return result.picture.value_or(FinishedPicture{});
}

// A JPEG of quality 98 with full-resolution chroma (4:4:4), written by libjpeg.
QByteArray HighQualityJpeg(const QImage& image) { return LibjpegEncode(image, 98, false); }

// A photo-like picture: a sky gradient over a hillside, soft light, a textured field of grass and
// leaves (detail from coarse to near the pixel), and the hard edges of a house.
QImage PhotoLike(int width, int height) {
    QImage image(width, height, QImage::Format_RGB32);
    std::mt19937 random(11);
    std::normal_distribution<double> grain(0.0, 3.0);
    for (int y = 0; y < height; ++y) {
        auto* line = reinterpret_cast<QRgb*>(image.scanLine(y));
        for (int x = 0; x < width; ++x) {
            const double u = double(x) / width, v = double(y) / height;
            const double hill = 0.45 + 0.08 * std::sin(6.0 * u) + 0.03 * std::sin(17.0 * u + 1.0);
            double r, g, b;
            if (v < hill) {
                r = 90 + 120 * v;
                g = 140 + 90 * v;
                b = 230 - 40 * v;
            } else {
                const double t = x * 0.9 + y * 0.4;
                const double leaves = 30 * std::sin(t * 0.7) * std::sin(y * 0.55 + 0.3 * std::sin(x * 0.11)) +
                                      20 * std::sin(x * 0.23 + y * 0.31) + 12 * std::sin(x * 1.3 - y * 0.9);
                r = 70 + 60 * (v - hill) + leaves * 0.6;
                g = 120 + 40 * std::cos(9.0 * u) + leaves;
                b = 50 + leaves * 0.4;
            }
            const bool wall = u > 0.58 && u < 0.74 && v > 0.38 && v < 0.62;
            const bool window = wall && std::fmod(u * 60, 1.6) > 1.0 && std::fmod(v * 50, 2.2) > 1.2;
            if (wall) r = 215, g = 200, b = 170;
            if (window) r = 35, g = 40, b = 60;
            auto level = [&](double value) { return std::clamp(int(std::lround(value + grain(random))), 0, 255); };
            line[x] = qRgb(level(r), level(g), level(b));
        }
    }
    return image;
}

// Black strokes on white as documents and drawings have them: lines of 2 and 3 pixels across,
// down and aslant, and lines of bold text as a reduction sees them, words of strokes 4 and 5
// pixels high.
QImage LinesAndBars(int width, int height) {
    QImage image(width, height, QImage::Format_RGB32);
    image.fill(Qt::white);
    QPainter painter(&image);
    painter.setRenderHint(QPainter::Antialiasing, false);
    for (int y = 20, i = 0; y < height / 2; y += 29, ++i) painter.fillRect(10, y, width - 20, 2 + i % 2, Qt::black);
    for (int x = 15, i = 0; x < width / 2; x += 37, ++i) painter.fillRect(x, 10, 2 + i % 2, height / 2, Qt::black);
    painter.setPen(QPen(Qt::black, 3));
    for (int x = width / 2; x < width; x += 53) painter.drawLine(x, 10, x + height / 3, height / 2);
    std::mt19937 random(5);
    for (int y = height / 2 + 20, i = 0; y + 10 < height; y += 23, ++i) {
        for (int x = 20; x < width - 60;) {
            const int length = 20 + int(random() % 90);
            painter.fillRect(x, y, std::min(length, width - 20 - x), 4 + i % 2, Qt::black);
            x += length + 12 + int(random() % 8);
        }
    }
    return image;
}

// Bars of hard colours from an 8-bit palette, a left and a right part, of uneven heights a
// tenth to a fifth of the picture's, so their edges fall everywhere between thumbnail pixels.
QImage PaletteBars(int width, int height) {
    static const QRgb kColours[] = {qRgb(230, 30, 40),   qRgb(20, 20, 20),  qRgb(250, 240, 60), qRgb(30, 90, 200),
                                    qRgb(255, 255, 255), qRgb(40, 170, 70), qRgb(150, 60, 170), qRgb(250, 140, 20)};
    QImage image(width, height, QImage::Format_RGB32);
    std::mt19937 random(3);
    int bar = 0;
    for (int y = 0; y < height;) {
        const int rows = height / 10 + int(random() % unsigned(height / 10));
        for (int k = 0; k < rows && y < height; ++k, ++y) {
            auto* line = reinterpret_cast<QRgb*>(image.scanLine(y));
            for (int x = 0; x < width; ++x) line[x] = kColours[(bar + (x * 5 >= width * 3 ? 3 : 0)) % 8];
        }
        ++bar;
    }
    return image;
}

// ImageMagick's Lanczos (-distort Resize, a cylindrical windowed sinc) of `image` at width x
// height, filtering the stored values as they are (only -colorspace RGB would make it convert them
// to light first).
QImage MagickLanczos(const FixtureDir& dir, const QImage& image, int width, int height) {
    const std::string in = dir.Write("magick-in.png", EncodeQt(image, "png")), out = dir.Path("magick-out.png");
    QProcess convert;
    convert.start(
        QStringLiteral("/usr/bin/convert"),
        {QString::fromStdString(in), QStringLiteral("-filter"), QStringLiteral("Lanczos"), QStringLiteral("-distort"),
         QStringLiteral("Resize"), QStringLiteral("%1x%2!").arg(width).arg(height), QString::fromStdString(out)});
    if (!convert.waitForFinished(60000) || convert.exitCode() != 0) return {};
    return QImage(QString::fromStdString(out)).convertToFormat(QImage::Format_RGB32);
}

void AppendGifBytes(QByteArray& out, const GifByteType* data, int length) {
    out.append(reinterpret_cast<const char*>(data), length);
}

int WriteToBuffer(GifFileType* gif, const GifByteType* data, int length) {
    AppendGifBytes(*static_cast<QByteArray*>(gif->UserData), data, length);
    return length;
}

// `image` as a GIF with an 8-bit global palette, written by giflib (at most 256 colours).
QByteArray GifOf(const QImage& image) {
    const QImage indexed = image.convertToFormat(QImage::Format_Indexed8, Qt::ThresholdDither | Qt::AvoidDither);
    ColorMapObject* map = GifMakeMapObject(256, nullptr);
    for (int i = 0; i < 256; ++i) {
        const QRgb c = i < indexed.colorCount() ? indexed.color(i) : 0;
        map->Colors[i] = GifColorType{GifByteType(qRed(c)), GifByteType(qGreen(c)), GifByteType(qBlue(c))};
    }
    QByteArray out;
    int error = 0;
    GifFileType* gif = EGifOpen(&out, WriteToBuffer, &error);
    EGifPutScreenDesc(gif, image.width(), image.height(), 8, 0, map);
    EGifPutImageDesc(gif, 0, 0, image.width(), image.height(), false, nullptr);
    for (int y = 0; y < image.height(); ++y)
        EGifPutLine(gif, const_cast<GifPixelType*>(indexed.constScanLine(y)), image.width());
    EGifCloseFile(gif, &error);
    GifFreeMapObject(map);
    return out;
}

// Where, along column x, the green level of rows [from, to) crosses halfway between its values at
// both ends, in pixels from the top edge (linear between pixel centres).
double Crossing(const std::function<double(int)>& level, int from, int to) {
    const double mid = (level(from) + level(to - 1)) / 2;
    for (int y = from; y + 1 < to; ++y) {
        const double a = level(y), b = level(y + 1);
        if ((a - mid) * (b - mid) <= 0 && a != b) return y + 0.5 + (mid - a) / (b - a);
    }
    return -1;
}

}  // namespace

TEST(ThumbnailTone, AJpegAndAPngOfOnePhotoAgree) {
    // The JPEG is reduced in its DCT and the PNG in blocks, both in stored values: the same photo
    // in either file must give the same thumbnail, near enough that no one could tell them apart.
    const FixtureDir dir;
    const QImage photo = PhotoLike(1600, 1067);
    const QByteArray jpeg = HighQualityJpeg(photo), png = EncodeQt(photo, "png");
    for (const int side : {100, 128, 256, 400}) {
        const FinishedPicture fromJpeg = DecodeWhole(dir, "photo.jpg", jpeg, side);
        const FinishedPicture fromPng = DecodeWhole(dir, "photo.png", png, side);
        ASSERT_EQ(fromJpeg.width, side);
        ASSERT_EQ(fromPng.width, fromJpeg.width);
        ASSERT_EQ(fromPng.height, fromJpeg.height);
        EXPECT_GE(Psnr(fromJpeg, fromPng), 45.0) << side;
    }
}

TEST(ThumbnailTone, ThinDarkLinesKeepTheirWeight) {
    // Reduced four to eight times, 2-3 pixel lines and bold strokes become greys whose depth is
    // the share of the area they cover; filtered as light they would come out far paler, text
    // grey and thin lines all but gone. The darkest hundredth of the thumbnail stays within 10
    // levels of ImageMagick's Lanczos on the stored values, through the PNG's block means and
    // through the scaler alone (a picture read whole). An area average is no fair judge here: at
    // the phases where a stroke falls wholly inside one box it is darker than any smooth kernel
    // makes it, and those phases are what the darkest hundredth picks.
    const FixtureDir dir;
    const QImage page = LinesAndBars(1024, 768);
    const QByteArray png = EncodeQt(page, "png");
    for (const int side : {256, 200, 170, 128}) {
        const FinishedPicture fromPng = DecodeWhole(dir, "page.png", png, side);
        const FinishedPicture whole = FinishPicture(page, 1, side, Background{});
        ASSERT_EQ(fromPng.width, side);
        const QImage magick = MagickLanczos(dir, page, fromPng.width, fromPng.height);
        ASSERT_EQ(magick.size(), QSize(fromPng.width, fromPng.height)) << "ImageMagick's thumbnail";
        std::vector<double> greys;
        for (int y = 0; y < magick.height(); ++y)
            for (int x = 0; x < magick.width(); ++x) {
                const QRgb pixel = magick.pixel(x, y);
                greys.push_back((qRed(pixel) + qGreen(pixel) + qBlue(pixel)) / 3.0);
            }
        const double reference = DarkestPercentile(greys);
        EXPECT_NEAR(DarkestPercentile(Greys(fromPng)), reference, 10) << "PNG to " << side;
        EXPECT_NEAR(DarkestPercentile(Greys(whole)), reference, 10) << "whole to " << side;
    }
}

TEST(ThumbnailGeometry, AHardEdgedPaletteGifMatchesAnExactAreaAverage) {
    // Qt's GIF reader cannot decode reduced; whatever shrinks the picture after it must keep
    // every pixel where it was. Sizes odd and even, reduced on load and not.
    const FixtureDir dir;
    struct GifCase {
        int width, height, side;
    };
    for (const GifCase& c : {GifCase{999, 601, 128}, GifCase{1200, 800, 256}, GifCase{641, 479, 100},
                             GifCase{301, 557, 256}, GifCase{2001, 1001, 150}}) {
        const QImage bars = PaletteBars(c.width, c.height);
        const FinishedPicture thumb = DecodeWhole(dir, "bars.gif", GifOf(bars), c.side);
        const PictureSize fitted = FitWithin(c.width, c.height, c.side);
        ASSERT_EQ(thumb.width, fitted.width) << c.width << "x" << c.height;
        ASSERT_EQ(thumb.height, fitted.height) << c.width << "x" << c.height;
        const std::vector<double> reference = AreaAverage(bars, thumb.width, thumb.height);
        EXPECT_GE(Psnr(thumb, reference), 35.0) << c.width << "x" << c.height << " to " << c.side;
        // Each bar's edge, found down a column as the halfway crossing between the bars' own
        // levels, sits where the reference has it: a grid shifted by half a source pixel before a
        // 4x reduction would move it by an eighth of a thumbnail pixel, and an edge pixel mixed
        // as light, which comes out nearer the brighter bar's level, by about a third.
        const int x = thumb.width / 4, sourceX = x * c.width / thumb.width;
        const double scale = double(c.height) / thumb.height;
        std::vector<int> edges{0};
        for (int y = 1; y < c.height; ++y)
            if (bars.pixel(sourceX, y) != bars.pixel(sourceX, y - 1)) edges.push_back(y);
        edges.push_back(c.height);
        double worst = 0;
        int measured = 0;
        for (size_t e = 1; e + 1 < edges.size(); ++e) {
            // Between the middles of the bars either side.
            const int from = int(std::ceil((edges[e - 1] + edges[e]) / 2.0 / scale));
            const int to = int((edges[e] + edges[e + 1]) / 2.0 / scale);
            // Bars of at least two thumbnail pixels either side, and the channel the bars differ most in.
            if (to - from < 4 || edges[e] - edges[e - 1] < 2 * scale || edges[e + 1] - edges[e] < 2 * scale) continue;
            const QRgb above = bars.pixel(sourceX, edges[e] - 1), below = bars.pixel(sourceX, edges[e]);
            int channel = 0;
            for (int k = 1; k < 3; ++k)
                if (std::abs(int(above >> (16 - 8 * k) & 255) - int(below >> (16 - 8 * k) & 255)) >
                    std::abs(int(above >> (16 - 8 * channel) & 255) - int(below >> (16 - 8 * channel) & 255)))
                    channel = k;
            const double ours = Crossing([&](int row) { return At(thumb, x, row, channel); }, from, to);
            const double theirs = Crossing(
                [&](int row) {
                    return reference[(size_t(row) * size_t(thumb.width) + size_t(x)) * 3 + size_t(channel)];
                },
                from, to);
            if (ours < 0 || theirs < 0) continue;
            worst = std::max(worst, std::abs(ours - theirs));
            ++measured;
        }
        EXPECT_GE(measured, 3) << c.width << "x" << c.height;
        EXPECT_LT(worst, 0.1) << c.width << "x" << c.height << " to " << c.side;
    }
}
