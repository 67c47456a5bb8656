// TIFF pictures written here with libtiff (strips and tiles, transparency, reduced copies in the
// same file), read by the worker's libtiff path in-process and through the confined worker, and
// hostile variants that must cost no more than their limits.
#include "fixtures.h"
#include "thumbs/confined_decoder.h"
#include "tool_fixtures.h"

#include <QFile>
#include <QImage>
#include <functional>
#include <gtest/gtest.h>
#include <tiffio.h>
#include <vector>

namespace {

const TIOColorBGR kWhiteBackground = RGBColor(255, 255, 255);

// One directory of a TIFF: its picture and how it is stored.
struct Page {
    QImage image;          // drawn as RGB, or RGBA with unassociated alpha when it has alpha
    uint32_t tile = 0;     // tile edge, 0 for strips
    bool reduced = false;  // a reduced-resolution copy of the first picture
    uint16_t compression = COMPRESSION_ADOBE_DEFLATE;
};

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
        if (page.reduced) TIFFSetField(tiff, TIFFTAG_SUBFILETYPE, FILETYPE_REDUCEDIMAGE);
        if (alpha) {
            const uint16_t extra = EXTRASAMPLE_UNASSALPHA;
            TIFFSetField(tiff, TIFFTAG_EXTRASAMPLES, 1, &extra);
        }
        if (page.tile == 0) {
            TIFFSetField(tiff, TIFFTAG_ROWSPERSTRIP, 16u);
            for (uint32_t y = 0; y < h; ++y)
                if (TIFFWriteScanline(tiff, const_cast<uchar*>(image.constScanLine(int(y))), y, 0) < 0) return {};
        } else {
            TIFFSetField(tiff, TIFFTAG_TILEWIDTH, page.tile);
            TIFFSetField(tiff, TIFFTAG_TILELENGTH, page.tile);
            std::vector<uint8_t> tile(size_t(page.tile) * page.tile * channels);
            for (uint32_t ty = 0; ty < h; ty += page.tile)
                for (uint32_t tx = 0; tx < w; tx += page.tile) {
                    std::fill(tile.begin(), tile.end(), 0);
                    for (uint32_t y = ty; y < std::min(h, ty + page.tile); ++y) {
                        const uint32_t columns = std::min(w, tx + page.tile) - tx;
                        std::copy_n(image.constScanLine(int(y)) + size_t(tx) * channels, size_t(columns) * channels,
                                    tile.data() + size_t(y - ty) * page.tile * channels);
                    }
                    if (TIFFWriteTile(tiff, tile.data(), tx, ty, 0, 0) < 0) return {};
                }
        }
        if (!TIFFWriteDirectory(tiff)) return {};
    }
    TIFFClose(tiff);
    QFile file(QString::fromStdString(path));
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

void ExpectQuadrants(const FinishedPicture& picture, int width, int height) {
    const QColor expected[4] = {QColor(255, 0, 0), QColor(0, 255, 0), QColor(0, 0, 255), QColor(255, 255, 0)};
    ASSERT_EQ(picture.width, width);
    ASSERT_EQ(picture.height, height);
    for (int q = 0; q < 4; ++q) {
        const int x = q % 2 ? width * 3 / 4 : width / 4, y = q / 2 ? height * 3 / 4 : height / 4;
        EXPECT_LE(ColourDistance(PixelAt(picture, x, y), expected[q]), 2) << "quadrant " << q;
    }
}

}  // namespace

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

TEST(TiffPictures, TransparencyIsCompositedOverTheBackground) {
    // Left half opaque blue, right half clear red: the red must not show through.
    QImage image(400, 200, QImage::Format_ARGB32);
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x) image.setPixel(x, y, x < 200 ? qRgba(0, 0, 255, 255) : qRgba(255, 0, 0, 0));
    const DecodeResult result = DecodeBytes(WriteTiff({{image, 64}}), 100);
    ASSERT_TRUE(result.picture);
    EXPECT_LE(ColourDistance(PixelAt(*result.picture, 20, 25), QColor(0, 0, 255)), 2);
    EXPECT_LE(ColourDistance(PixelAt(*result.picture, 80, 25), QColor(255, 255, 255)), 2);
}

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

TEST(TiffPictures, ConfinedWorkerReadsTiles) {
    const FixtureDir dir;
    const std::optional<TBitmap> bitmap = ConfinedPicture(
        dir.Write("tiled.tif", WriteTiff({{QuadrantImage(1200, 800), 256}})), 120, kWhiteBackground);
    ASSERT_TRUE(bitmap);
    EXPECT_EQ(bitmap->Width(), 120);
    EXPECT_EQ(bitmap->Height(), 80);
    EXPECT_LE(ColourDistance(ColourAt(*bitmap, 30, 20), QColor(255, 0, 0)), 2);
    EXPECT_LE(ColourDistance(ColourAt(*bitmap, 90, 60), QColor(255, 255, 0)), 2);
}

TEST(TiffHostile, BrokenOrOversizedFilesGiveNoPicture) {
    const QByteArray good = WriteTiff({{QuadrantImage(600, 400), 0, false, COMPRESSION_NONE}});
    ASSERT_TRUE(DecodeBytes(good, 100).picture);
    const struct {
        const char* name;
        QByteArray bytes;
    } cases[] = {
        {"cut in the pixels", good.left(good.size() / 2)},
        {"only the header", good.left(8)},
        {"huge declared size", TiffHeader(60000, 60000, 64)},
    };
    for (const auto& c : cases) EXPECT_FALSE(DecodeBytes(c.bytes, 100).picture) << c.name;
}
