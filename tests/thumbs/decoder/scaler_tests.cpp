// The thumbnail scaler as pure functions: Lanczos-3 weights and the integer resampler, checked by
// invariants over sweeps of sizes rather than by captured output; then FinishPicture's use of it.
#include "thumbs/worker/decode.h"
#include "thumbs/worker/pixels/lanczos.h"
#include "thumbs/worker/pixels/picture_fit.h"
#include "thumbs/worker/pixels/raster_rows.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <numbers>
#include <random>
#include <vector>

namespace {

// A packed BGRA picture (stride = width * 4) with a function of the pixel's position.
struct Rgba {
    int width = 0, height = 0;
    std::vector<uint8_t> bytes;
    Rgba(int w, int h) : width(w), height(h), bytes(size_t(w) * size_t(h) * 4) {}
    uint8_t* At(int x, int y) { return bytes.data() + (size_t(y) * size_t(width) + size_t(x)) * 4; }
    const uint8_t* At(int x, int y) const { return bytes.data() + (size_t(y) * size_t(width) + size_t(x)) * 4; }
};

Rgba Resample(const Rgba& in, int width, int height, double extentX, double extentY, bool linear = false,
              double sharpen = 0) {
    Rgba out(width, height);
    ResampleRgba(in.bytes.data(), in.width, in.height, std::ptrdiff_t(in.width) * 4, extentX, extentY,
                 out.bytes.data(), width, height, std::ptrdiff_t(width) * 4, linear, sharpen);
    return out;
}

Rgba Resample(const Rgba& in, int width, int height, bool linear = false, double sharpen = 0) {
    return Resample(in, width, height, in.width, in.height, linear, sharpen);
}

// The sharpening that makes up for block means, and none.
constexpr double kSharpenings[] = {0.0, 1.0 / 24};

struct SizeCase {
    int sourceWidth, sourceHeight, targetWidth, targetHeight;
};

// Reductions by whole and fractional factors, up to far beyond the kernel's width, sources
// narrower than a window (the window is then the whole source), and a single row or column.
const SizeCase kSizes[] = {
    {256, 171, 128, 85}, {705, 397, 128, 72}, {101, 53, 100, 52}, {1000, 3, 7, 1}, {3, 1000, 1, 5},
    {5, 5, 2, 2},        {1, 1, 1, 1},        {640, 1, 1, 1},     {37, 23, 36, 22}, {4000, 9, 128, 1},
};

}  // namespace

TEST(LanczosScaler, AFlatPictureStaysExactlyFlat) {
    for (const bool linear : {false, true})
    for (const double sharpen : kSharpenings)
    for (const SizeCase& c : kSizes) {
        for (const uint32_t bgra : {0x00000000u, 0xFF204080u, 0x80406000u, 0xFFFFFFFFu, 0x01010101u}) {
            Rgba in(c.sourceWidth, c.sourceHeight);
            for (size_t i = 0; i < in.bytes.size(); ++i) in.bytes[i] = uint8_t(bgra >> (8 * (i % 4)));
            const Rgba out = Resample(in, c.targetWidth, c.targetHeight, linear, sharpen);
            for (size_t i = 0; i < out.bytes.size(); ++i) {
                ASSERT_EQ(out.bytes[i], uint8_t(bgra >> (8 * (i % 4))))
                    << (linear ? "linear " : "gamma ") << "sharpen " << sharpen << " " << c.sourceWidth << "x" << c.sourceHeight << " to " << c.targetWidth << "x" << c.targetHeight
                    << " byte " << i;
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
        EXPECT_EQ(Resample(in, w, h, false).bytes, in.bytes) << w << "x" << h;
        // Through linear light, opaque pixels come back exactly too.
        Rgba opaque = in;
        for (size_t i = 3; i < opaque.bytes.size(); i += 4) opaque.bytes[i] = 255;
        EXPECT_EQ(Resample(opaque, w, h, true).bytes, opaque.bytes) << w << "x" << h;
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
        const Rgba out = Resample(in, c.target, 1, c.extent, 2, false, sharpen);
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
                p[0] = p[1] = on ? 255 : 0;      // grey level
                p[2] = p[3] = on ? 255 : 0;      // red with its alpha
            }
        const Rgba out = Resample(in, c.targetWidth, c.targetHeight, false, sharpen);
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
        for (int x = 3; x < out.width - 3; ++x) EXPECT_NEAR(out.At(x, 0)[0], 127.5, 3.0) << c.sourceWidth << " at " << x;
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
        for (int x = 0; x < image.width(); ++x) image.setPixel(x, y, x < 200 ? qRgba(255, 0, 0, 0) : qRgba(0, 0, 255, 255));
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

TEST(BlockMeans, AreMeansOfLightNotOfEncodedValues) {
    // Black and white pixels in equal parts are half the light of white: sRGB 188, not 128.
    QImage checker(4, 2, QImage::Format_RGB32);
    for (int y = 0; y < 2; ++y)
        for (int x = 0; x < 4; ++x) checker.setPixel(x, y, (x + y) % 2 ? qRgb(255, 255, 255) : qRgb(0, 0, 0));
    const QImage means = BlockMeans(checker, 2);
    ASSERT_EQ(means.size(), QSize(2, 1));
    EXPECT_EQ(means.pixel(0, 0), qRgb(188, 188, 188));
    EXPECT_EQ(means.pixel(1, 0), qRgb(188, 188, 188));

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
    const int factor = BlockShrinkFactor(2048, 16, 128);
    ASSERT_EQ(factor, 8);
    const QImage blocks = BlockMeans(full, factor);
    const double reference = Contrast(FinishPicture(full, 1, 128, Background{}));
    const double soft = Contrast(FinishPicture(blocks, 1, 128, Background{}, PictureSize{2048, 16}, factor, false));
    const double madeUp = Contrast(FinishPicture(blocks, 1, 128, Background{}, PictureSize{2048, 16}, factor, true));
    EXPECT_LT(soft / reference, 0.97) << reference << " " << soft;
    EXPECT_NEAR(madeUp / reference, 1.0, 0.015) << reference << " " << madeUp;
}
