// SPDX-FileCopyrightText: 2026 The Quorvane Pictolith developers
//
// SPDX-License-Identifier: GPL-3.0-or-later

// The worker's pure parts: fitting arithmetic, the DCT scale choice, the EXIF reader, content
// sniffing and the SVG clean-up.
#include "fixtures.h"
#include "thumbs/worker/decode.h"
#include "thumbs/worker/formats/exif_orientation.h"
#include "thumbs/worker/formats/format_sniff.h"
#include "thumbs/worker/format_table.h"
#include "thumbs/worker/pixels/memory_estimate.h"
#include "thumbs/worker/pixels/picture_fit.h"
#include "thumbs/worker/formats/svg_cleaner.h"

#include <QFile>
#include <QMimeDatabase>
#include <algorithm>
#include <gtest/gtest.h>
#include <string>
#include <zlib.h>

// One fitting case: the picture's width and height, the thumbnail side, and the size FitWithin
// must return; the test also checks the same case turned on its side.
struct FitCase {
    int width, height, side;
    PictureSize expected;
};
class FitWithinTest : public ::testing::TestWithParam<FitCase> {};

TEST_P(FitWithinTest, ShrinksLongerEdgeToSideAndNeverEnlarges) {
    const FitCase& c = GetParam();
    EXPECT_EQ(FitWithin(c.width, c.height, c.side), c.expected);
    // Swapping the edges must swap the answer: 300x100 gives {100, 33}, so 100x300 must give {33,
    // 100}. This shows the fit does not favour either edge.
    EXPECT_EQ(FitWithin(c.height, c.width, c.side), (PictureSize{c.expected.height, c.expected.width}));
}

// The quotient rounds to the nearest whole pixel. For 199x100 at side 100 the short edge is
// 100*100/199 = 50.25, giving 50; for 203x101 it is 101*100/203 = 49.75, also 50. For 100000x1 the
// short edge would round to 0, so it is kept at 1. A zero edge gives {0, 0}.
INSTANTIATE_TEST_SUITE_P(FitMath, FitWithinTest,
                         ::testing::Values(FitCase{300, 100, 100, {100, 33}}, FitCase{300, 150, 100, {100, 50}},
                                           FitCase{199, 100, 100, {100, 50}},  // 50.25 rounds down
                                           FitCase{201, 101, 100, {100, 50}},
                                           FitCase{203, 101, 100, {100, 50}},  // 49.75 rounds up
                                           FitCase{50, 40, 100, {50, 40}},     // small: kept as it is
                                           FitCase{100, 100, 100, {100, 100}},
                                           FitCase{100000, 1, 256, {256, 1}},  // never rounds to nothing
                                           FitCase{0, 10, 100, {0, 0}}));

// Each combination of side, width and height on this grid is checked, from 1-pixel strips to
// 100000-wide pictures, so an edge case at either extreme shows up.
TEST(FitMath, ReducedDecodesStopAtTwiceTheTargetAndBlocksAtThrice) {
    for (int side : {52, 80, 128, 256}) {
        for (int width : {1, 7, 52, 99, 128, 300, 1000, 2401, 6000, 100000}) {
            for (int height : {1, 13, 128, 257, 1600, 4000}) {
                const PictureSize target = FitWithin(width, height, side);
                // The floor is the smallest size a reduced decode may deliver: twice the fitted
                // size on each edge, capped at the picture's own edge.
                const PictureSize floor = ShrinkOnLoadFloor(width, height, side);
                const std::string name =
                    std::to_string(width) + "x" + std::to_string(height) + " @" + std::to_string(side);
                // Twice the thumbnail, or the picture itself when it is smaller than that.
                EXPECT_EQ(floor.width, std::min(width, 2 * target.width)) << name;
                EXPECT_EQ(floor.height, std::min(height, 2 * target.height)) << name;

                // The numerator is read as a scale of num/8, so it must stay within 1..8.
                const int num = JpegScaleNumerator(width, height, side);
                ASSERT_GE(num, 1);
                ASSERT_LE(num, 8);
                EXPECT_GE(JpegScaledEdge(width, num), floor.width) << name;
                EXPECT_GE(JpegScaledEdge(height, num), floor.height) << name;
                if (num > 1) {
                    // The numerator must be the smallest that still covers the floor: one step
                    // smaller has to fall short on at least one edge.
                    EXPECT_TRUE(!JpegScaleCovers(width, num - 1, floor.width) ||
                                !JpegScaleCovers(height, num - 1, floor.height))
                        << name;
                }
                // A picture that fits the thumbnail is never decoded reduced.
                if (floor.width == width && floor.height == height) {
                    // When the floor equals the picture, nothing smaller can cover it, so only the
                    // full scale 8/8 works.
                    EXPECT_EQ(num, 8) << name;
                }

                // Blocks cover three times the thumbnail, and no larger factor would.
                const int factor = BlockShrinkFactor(width, height, side);
                // Same idea for block averaging, but with a floor of three times the fitted size.
                const PictureSize blockFloor = BlockAveragingFloor(width, height, side);
                EXPECT_EQ(blockFloor.width, std::min(width, 3 * target.width)) << name;
                EXPECT_EQ(blockFloor.height, std::min(height, 3 * target.height)) << name;
                ASSERT_GE(factor, 1);
                // Integer division counts only whole blocks; a partial block at the edge does not
                // add a pixel.
                EXPECT_GE(width / factor, blockFloor.width) << name;
                EXPECT_GE(height / factor, blockFloor.height) << name;
                // A factor of 256 is not checked for being the largest possible; every smaller
                // factor must be.
                if (factor < 256) {
                    // One more than the chosen factor has to leave too few whole blocks on at
                    // least one edge.
                    EXPECT_TRUE(width / (factor + 1) < blockFloor.width || height / (factor + 1) < blockFloor.height)
                        << name;
                }
            }
        }
    }
    // 6000x4000 at 128 fits to 128x85, so the floor is 256x170. At 1/8 the picture is 750x500,
    // which still covers that floor.
    EXPECT_EQ(JpegScaleNumerator(6000, 4000, 128), 1);  // a 24-megapixel photo still decodes at 1/8
    // Here the floor is 512 on each edge. At 5/8 the edge is 625, which covers it; at 4/8 it is
    // 500, which does not, so 5 is chosen.
    EXPECT_EQ(JpegScaleNumerator(1000, 1000, 256), 5);  // 625 covers 512
    EXPECT_EQ(JpegScaleNumerator(200, 100, 256), 8);    // fits: decoded whole
    // The block floor is 3*128 = 384. 20000/52 gives 384 whole blocks; 20000/53 gives only 377, so
    // 52 is the largest factor that works.
    EXPECT_EQ(BlockShrinkFactor(20000, 20000, 128), 52);  // 384 whole blocks of 52 a side
}

// A vector document is scaled to the box in both directions, so it can also grow, unlike
// FitWithin.
TEST(FitMath, VectorDocumentsFillTheBox) {
    EXPECT_EQ(FitVector(16, 8, 128), (PictureSize{128, 64}));
    // 612*100/792 = 77.27, which rounds to 77.
    EXPECT_EQ(FitVector(612, 792, 100), (PictureSize{77, 100}));
    EXPECT_EQ(FitVector(0, 10, 100), (PictureSize{0, 0}));
    // The short edge of 1e9x1 would round to 0, but it is kept at 1, as with raster pictures.
    EXPECT_EQ(FitVector(1e9, 1, 100), (PictureSize{100, 1}));
}

TEST(ExifOrientationParse, ReadsBothByteOrdersAndRejectsMalformedBlocks) {
    // All eight valid orientations are tried, each written in both byte orders.
    for (int orientation = 1; orientation <= 8; ++orientation) {
        for (bool big : {false, true}) {
            const QByteArray exif = ExifPayload(orientation, big);
            EXPECT_EQ(
                ExifOrientation(reinterpret_cast<const uint8_t*>(exif.constData()), static_cast<size_t>(exif.size())),
                orientation);
        }
    }
    const QByteArray good = ExifPayload(6, false);
    auto parse = [](const QByteArray& bytes) {
        return ExifOrientation(reinterpret_cast<const uint8_t*>(bytes.constData()), static_cast<size_t>(bytes.size()));
    };
    // Cut anywhere before the tag's value: never read past the end, answer "as stored".
    for (qsizetype cut = 0; cut < good.size() - 8; ++cut) EXPECT_EQ(parse(good.left(cut)), 1) << cut;
    QByteArray badValue = good;
    // Index 36 (6 + 8 + 2 + 12 + 8) is overwritten with 9, a value outside 1..8, which must also
    // fall back to 1.
    badValue[6 + 8 + 2 + 12 + 8] = 9;  // orientation 9 does not exist
    EXPECT_EQ(parse(badValue), 1);
    QByteArray farOffset = good;
    // Setting bytes 10 and 13 pushes the stored IFD0 offset past the end of the block.
    farOffset[6 + 4] = static_cast<char>(0xF0);  // IFD0 offset beyond the block
    farOffset[6 + 7] = static_cast<char>(0xFF);
    EXPECT_EQ(parse(farOffset), 1);
    QByteArray hugeCount = good;
    // Bytes 14 and 15 now claim 65535 entries while only two follow.
    hugeCount[6 + 8] = static_cast<char>(0xFF);  // 65535 entries claimed, 2 present
    hugeCount[6 + 9] = static_cast<char>(0xFF);
    // The claimed count does not reject the whole directory: the entries that fit in the block are
    // still read, so orientation 6 is still found.
    EXPECT_EQ(parse(hugeCount), 6);  // the real entries are still read, the rest refused
    // A block that does not begin with the expected header gives 1.
    EXPECT_EQ(parse(QByteArray("JFIF\0\0II*\0", 10)), 1);
}

struct SniffCase {
    const char* name;
    QByteArray head;
    SniffedFormat expected;
};

TEST(FormatSniff, TellsFormatsByContentOnly) {
    // The near-misses are the point here. Text starting "BM", a RIFF file of the WAVE kind, HTML
    // that mentions svg, a tag that only begins with "svg", and an icon header must all be
    // Unknown. PDF is still found after leading junk, and SVG under a namespace prefix.
    const SniffCase cases[] = {
        {"jpeg", QByteArray("\xFF\xD8\xFF\xE0", 4), SniffedFormat::Jpeg},
        {"png", QByteArray("\x89PNG\r\n\x1A\n", 8), SniffedFormat::Png},
        {"gif", QByteArray("GIF89a"), SniffedFormat::Gif},
        {"bmp", QByteArray("BM") + QByteArray(12, '\0') + QByteArray("\x28\0\0\0", 4), SniffedFormat::Bmp},
        {"BM text", QByteArray("BMW is a car brand, not a bitmap"), SniffedFormat::Unknown},
        {"webp", QByteArray("RIFF\0\0\0\0WEBPVP8 ", 16), SniffedFormat::WebP},
        {"wave", QByteArray("RIFF\0\0\0\0WAVEfmt ", 16), SniffedFormat::Unknown},
        {"tiff", QByteArray("II*\0", 4), SniffedFormat::Tiff},
        {"pdf", QByteArray("%PDF-1.7\n"), SniffedFormat::Pdf},
        {"pdf after junk", QByteArray("junk\n%PDF-1.4\n"), SniffedFormat::Pdf},
        {"svg", QByteArray("<?xml version=\"1.0\"?>\n<svg xmlns=\"http://www.w3.org/2000/svg\"/>"), SniffedFormat::Svg},
        {"prefixed svg", QByteArray("  <s:svg xmlns:s=\"http://www.w3.org/2000/svg\">"), SniffedFormat::Svg},
        {"svgz", QByteArray("\x1F\x8B\x08", 3), SniffedFormat::SvgGzip},
        {"html", QByteArray("<html><body>svg</body></html>"), SniffedFormat::Unknown},
        {"svg word in text", QByteArray("this is <svgish> text"), SniffedFormat::Unknown},
        {"ico", QByteArray("\0\0\1\0", 4), SniffedFormat::Unknown},
        {"empty", QByteArray(), SniffedFormat::Unknown},
    };
    for (const SniffCase& c : cases) {
        // The sniffer takes raw bytes, so the QByteArray's chars are passed as uint8_t with the
        // array's size.
        EXPECT_EQ(SniffFormat(reinterpret_cast<const uint8_t*>(c.head.constData()), static_cast<size_t>(c.head.size())),
                  c.expected)
            << c.name;
    }
}

TEST(FormatTable, EveryFormatHasOneCompleteRow) {
    const QMimeDatabase types;
    QFile readme(QStringLiteral(PICTOLITH_SOURCE_DIR "/README.md"));
    ASSERT_TRUE(readme.open(QIODevice::ReadOnly));
    // The first cells of the README's table of the types the worker reads.
    QStringList readmeTypes;
    // Every line starting with '|' counts as a table row, header and separator rows included.
    // Extra cells do no harm, because a row's name only has to appear inside some cell.
    for (const QByteArray& line : readme.readAll().split('\n')) {
        const QString text = QString::fromUtf8(line).trimmed();
        if (text.startsWith(u'|')) readmeTypes << text.section(u'|', 1, 1).trimmed();
    }
    // Every enumerator from the one after Unknown up to Tga must have exactly one row, so a new
    // format needs its own row.
    for (int id = static_cast<int>(SniffedFormat::Unknown) + 1; id <= static_cast<int>(SniffedFormat::Tga); ++id) {
        const auto format = static_cast<SniffedFormat>(id);
        EXPECT_EQ(
            std::count_if(Formats().begin(), Formats().end(), [&](const Format& row) { return row.id == format; }), 1)
            << id;
    }
    for (const Format& row : Formats()) {
        SCOPED_TRACE(row.name);
        EXPECT_NE(row.sniff, nullptr);
        // One decoder: the worker's own, or a module's (which programs like this one link in).
        EXPECT_NE(row.decode == nullptr, row.module.file == nullptr);
        if (row.module.file) {
            EXPECT_NE(row.module.linked, nullptr);
        }
        EXPECT_TRUE(std::any_of(readmeTypes.begin(), readmeTypes.end(), [&](const QString& cell) {
            return cell.contains(QString::fromUtf8(row.name));
        })) << "in the README's table";
        // The MIME list is one space-separated string. It must not be empty, and QMimeDatabase
        // must know every name in it.
        const QStringList mimeTypes = QString::fromUtf8(row.mimeTypes).split(u' ', Qt::SkipEmptyParts);
        EXPECT_FALSE(mimeTypes.isEmpty());
        for (const QString& name : mimeTypes) EXPECT_TRUE(types.mimeTypeForName(name).isValid()) << name.toStdString();
    }
}

TEST(SvgCleanup, DropsImagesOfOtherFilesAndKeepsAllowedInlineOnes) {
    const QByteArray svg =
        "<?xml version=\"1.0\"?>\n"
        "<!DOCTYPE svg [<!ENTITY e \"x\">]>\n"
        "<svg xmlns=\"http://www.w3.org/2000/svg\" xmlns:xlink=\"http://www.w3.org/1999/xlink\" width=\"4\" "
        "height=\"4\">"
        "<image xlink:href=\"/etc/secret.png\" width=\"4\" height=\"4\"/>"
        "<image href=\"file:///etc/other.png\" width=\"4\" height=\"4\"><title>t</title></image>"
        "<image href=\"  data:image/png;base64,iVBORw0KGgoAAAANSUhEUg\" width=\"1\" height=\"1\"/>"
        "<image href=\"data:image/x-icon;base64,AAABAAEAEBA\" width=\"1\" height=\"1\"/>"
        "<rect width=\"4\" height=\"4\" fill=\"red\"/>"
        "</svg>";
    // The result is empty when the document cannot be parsed; the unclosed element checked at the
    // end shows this.
    const std::optional<QByteArray> clean = StripExternalReferences(svg);
    ASSERT_TRUE(clean);
    EXPECT_FALSE(clean->contains("secret.png"));
    EXPECT_FALSE(clean->contains("other.png"));
    // A referencing image is removed along with its children, so the <title> inside the second
    // image goes too.
    EXPECT_FALSE(clean->contains("<title>"));
    EXPECT_FALSE(clean->contains("ENTITY"));
    // Leading spaces before "data:" do not stop an inline PNG from being kept.
    EXPECT_TRUE(clean->contains("data:image/png;base64,iVBORw0KGgo"));
    EXPECT_FALSE(clean->contains("x-icon"));  // inline, but not a format we decode
    EXPECT_TRUE(clean->contains("<rect"));
    EXPECT_FALSE(StripExternalReferences("<svg><unclosed></svg>"));
}

TEST(SvgCleanup, InflatesGzipWithinItsLimit) {
    // The single 'b' at 5000 makes the text's positions matter, so a head taken from the wrong
    // offset cannot match.
    QByteArray text(100000, 'a');
    text[5000] = 'b';
    const QByteArray compressed = Gzip(text);
    // The limit includes its own value: exactly 100000 bytes of output is allowed, while a limit
    // of 99999 fails.
    EXPECT_EQ(InflateGzip(compressed, 100000), text);
    EXPECT_FALSE(InflateGzip(compressed, 99999));                               // a bomb stops at the limit
    EXPECT_FALSE(InflateGzip(compressed.left(compressed.size() / 2), 100000));  // truncated
    // The head of a stream is enough to tell what it holds, cut or not.
    EXPECT_EQ(InflateGzipHead(compressed.left(compressed.size() / 2), 6000), text.left(6000));
    EXPECT_EQ(InflateGzipHead(Gzip("<svg/>"), 4096), QByteArray("<svg/>"));
    // A valid gzip magic followed by garbage gives an empty head.
    EXPECT_TRUE(InflateGzipHead(QByteArray("\x1F\x8B\x08\0garbage", 12), 4096).isEmpty());
}

TEST(MemoryEstimate, JpegCoefficientsFollowLibjpegBlockLayout) {
    // Blocks per component: the picture's size scaled by the component's sampling, in 8 x 8
    // blocks rounded up, then up to whole sampling units; 128 bytes a block.
    const JpegSampling yuv420[] = {{2, 2}, {1, 1}, {1, 1}};
    const JpegSampling yuv444[] = {{1, 1}, {1, 1}, {1, 1}};
    const JpegSampling grey[] = {{1, 1}};
    const JpegSampling yuv422[] = {{2, 1}, {1, 1}, {1, 1}};
    const struct {
        uint32_t width, height;
        const JpegSampling* sampling;
        int count;
        uint64_t bytes;
    } cases[] = {
        {17, 17, yuv420, 3, (4 * 4 + 2 * 2 + 2 * 2) * 128},  // luma 3 blocks rounded up to 4
        {16, 16, yuv420, 3, (2 * 2 + 1 + 1) * 128},
        {9000, 9000, yuv420, 3, (uint64_t{1126} * 1126 + 2 * uint64_t{563} * 563) * 128},
        {9000, 9000, yuv444, 3, 3 * uint64_t{1125} * 1125 * 128},
        {6000, 4000, yuv422, 3, (uint64_t{750} * 500 + 2 * uint64_t{375} * 500) * 128},
        {1, 1, grey, 1, 128},
    };
    for (const auto& c : cases)
        EXPECT_EQ(JpegCoefficientBytes(c.width, c.height, c.sampling, c.count), c.bytes) << c.width << "x" << c.height;
    const JpegSampling broken[] = {{0, 1}};
    // A zero sampling factor must give an estimate above 2^40 bytes, far more than any budget
    // allows.
    EXPECT_GT(JpegCoefficientBytes(8, 8, broken, 1), uint64_t{1} << 40);  // above any budget
}

// A cache entry's chunks are checked against the file before Qt's reader (and libpng under it)
// sees them: a chunk that claims more than the file holds would have libpng allocate the claim.
TEST(CachedThumbnailChunks, EveryChunkLiesWithinTheFile) {
    // The chunk builder writes a big-endian length, the four-letter type, then `present` bytes of
    // data, so the claimed length can differ from what is actually there. Four zero bytes stand in
    // the CRC place.
    auto chunk = [](const char* type, uint32_t length, int present) {
        QByteArray c;
        for (int shift : {24, 16, 8, 0}) c.append(char((length >> shift) & 0xFF));
        c.append(type, 4);
        c.append(QByteArray(present, 'x'));
        return c.append(QByteArray(4, '\0'));  // CRC, not checked here
    };
    const QByteArray signature("\x89PNG\r\n\x1a\n", 8);
    const QByteArray header = chunk("IHDR", 13, 13);
    const struct {
        const char* what;
        QByteArray file;
        bool fits;
    } cases[] = {
        {"complete", signature + header + chunk("tEXt", 5, 5) + chunk("IEND", 0, 0), true},
        {"a text chunk claiming 1.9 GB", signature + header + chunk("tEXt", 1946157056u, 5) + chunk("IEND", 0, 0), false},
        {"a length just past the end", signature + header + chunk("IDAT", 6, 5), false},
        {"no IEND", signature + header + chunk("IDAT", 5, 5), false},
        {"the signature alone", signature, false},
    };
    const FixtureDir dir;
    for (const auto& c : cases) {
        QFile file(QString::fromStdString(dir.Write("entry.png", c.file)));
        ASSERT_TRUE(file.open(QIODevice::ReadOnly));
        // The scan reads through the file descriptor and is given the file's true size. Having a
        // value means every chunk was found within the file.
        EXPECT_EQ(ScanPngChunks(file.handle(), uint64_t(c.file.size())).has_value(), c.fits) << c.what;
    }
}

