// SPDX-FileCopyrightText: 2026 The Quorvane Pictolith developers
//
// SPDX-License-Identifier: GPL-3.0-or-later

// Photoshop documents, icons and cursors, and TGA pictures: small files written by hand here,
// checked by colour and orientation (in-process and through the confined worker), compared
// with Qt's own ICO and TGA readers where those read the same data, and hostile variants of each.
#include "fixtures.h"
#include "thumbs/confined_decoder.h"
#include "thumbs/worker/formats/format_sniff.h"
#include "tool_fixtures.h"

#include <QBuffer>
#include <QImageReader>
#include <QPainter>
#include <array>
#include <cstring>
#include <functional>
#include <gtest/gtest.h>
#include <random>
#include <vector>

namespace {

const TIOColorBGR kWhiteBackground = RGBColor(255, 255, 255);
const QColor kRed(255, 0, 0), kGreen(0, 255, 0), kBlue(0, 0, 255), kYellow(255, 255, 0);
const std::array<QColor, 4> kQuadrants = {kRed, kGreen, kBlue, kYellow};

void PutBE16(QByteArray& out, uint32_t v) {
    out += char(v >> 8);
    out += char(v);
}
void PutBE32(QByteArray& out, uint32_t v) {
    PutBE16(out, v >> 16);
    PutBE16(out, v & 0xFFFF);
}
void SetLE32(QByteArray& out, qsizetype at, uint32_t v) {
    QByteArray field;
    Put32(field, v);
    out.replace(at, 4, field);
}

// The colours at the centres of the four quadrants (top-left, top-right, bottom-left,
// bottom-right) and the picture's size.
void ExpectQuadrants(const FinishedPicture& picture, int width, int height, const std::array<QColor, 4>& expected,
                     int tolerance = 1) {
    ASSERT_EQ(picture.width, width);
    ASSERT_EQ(picture.height, height);
    for (int q = 0; q < 4; ++q) {
        const int x = q % 2 ? width * 3 / 4 : width / 4, y = q / 2 ? height * 3 / 4 : height / 4;
        EXPECT_LE(ColourDistance(PixelAt(picture, x, y), expected[size_t(q)]), tolerance)
            << "quadrant " << q << " is " << PixelAt(picture, x, y).name().toStdString();
    }
}

QColor Grey(QColor c) {
    const int g = qGray(c.rgb());
    return QColor(g, g, g);
}

std::array<QColor, 4> Map(const std::array<QColor, 4>& colours, QColor (*f)(QColor)) {
    return {f(colours[0]), f(colours[1]), f(colours[2]), f(colours[3])};
}

QColor Halved(QColor c) { return QColor(c.red() / 2, c.green() / 2, c.blue() / 2); }

QImage HalvedQuadrants(int width, int height) {
    QImage image = QuadrantImage(width, height);
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) image.setPixel(x, y, Halved(image.pixelColor(x, y)).rgb());
    }
    return image;
}

// The picture's left half made fully transparent.
QImage LeftHalfClear(QImage image) {
    image = image.convertToFormat(QImage::Format_ARGB32);
    for (int y = 0; y < image.height(); ++y) {
        for (int x = 0; x < image.width() / 2; ++x) image.setPixel(x, y, qRgba(0, 0, 0, 0));
    }
    return image;
}

// PackBits as Photoshop and TGA's cousin use it: runs of two or more as a repeat, the rest as
// literal stretches of at most 128.
QByteArray PackBits(const QByteArray& row) {
    QByteArray out;
    int i = 0;
    const int n = int(row.size());
    while (i < n) {
        int run = 1;
        while (i + run < n && run < 128 && row[i + run] == row[i]) ++run;
        if (run >= 2) {
            out += char(1 - run);
            out += row[i];
            i += run;
            continue;
        }
        int literal = 0;
        while (i + literal < n && literal < 128 && !(i + literal + 1 < n && row[i + literal] == row[i + literal + 1]))
            ++literal;
        out += char(literal - 1);
        out += row.mid(i, literal);
        i += literal;
    }
    return out;
}

// ---- Photoshop documents ----

struct PsdFixture {
    int mode = 3;  // 0 bitmap, 1 grey, 2 indexed, 3 RGB, 4 CMYK, 9 Lab
    int depth = 8;
    int compression = 0;  // 0 raw, 1 PackBits
    bool large = false;   // PSB
    bool mergedAlpha = false;
    int width = 0;
    int height = 0;
    QByteArray colourModeData;
    QByteArray thumbnail;  // JPEG
    int thumbnailWidth = 0;
    int thumbnailHeight = 0;
    QByteArray exif;                              // resource 1058: a TIFF structure
    std::vector<std::vector<uint16_t>> channels;  // samples, rows from the top
};

QByteArray ChannelRow(const PsdFixture& f, const std::vector<uint16_t>& channel, int y) {
    QByteArray row;
    const uint16_t* s = channel.data() + size_t(y) * size_t(f.width);
    if (f.depth == 1) {
        row.fill('\0', (f.width + 7) / 8);
        for (int x = 0; x < f.width; ++x) {
            if (s[x]) row[x / 8] = char(row[x / 8] | (0x80 >> (x % 8)));
        }
    } else {
        for (int x = 0; x < f.width; ++x) {
            if (f.depth == 16)
                PutBE16(row, s[x]);
            else
                row += char(s[x]);
        }
    }
    return row;
}

QByteArray WritePsd(const PsdFixture& f) {
    auto putLength = [&](QByteArray& out, uint64_t v) {
        if (f.large) PutBE32(out, uint32_t(v >> 32));
        PutBE32(out, uint32_t(v));
    };
    QByteArray out("8BPS");
    PutBE16(out, f.large ? 2 : 1);
    out.append(6, '\0');
    PutBE16(out, uint32_t(f.channels.size()));
    PutBE32(out, uint32_t(f.height));
    PutBE32(out, uint32_t(f.width));
    PutBE16(out, uint32_t(f.depth));
    PutBE16(out, uint32_t(f.mode));
    PutBE32(out, uint32_t(f.colourModeData.size()));
    out += f.colourModeData;

    // EXIF data ahead of the others: ImageMagick 6 reads no resource after a named one.
    QByteArray resources;
    if (!f.exif.isEmpty()) {
        resources += "8BIM";
        PutBE16(resources, 1058);
        PutBE16(resources, 0);  // empty name, padded
        PutBE32(resources, uint32_t(f.exif.size()));
        resources += f.exif;
        if (f.exif.size() & 1) resources += '\0';
    }
    // A named resource of odd length, so the walk must honour both kinds of padding.
    resources += "8BIM";
    PutBE16(resources, 1005);
    resources += QByteArray(
        "\x02"
        "ab\0",
        4);
    PutBE32(resources, 3);
    resources += QByteArray("xyz\0", 4);
    if (!f.thumbnail.isEmpty()) {
        resources += "8BIM";
        PutBE16(resources, 1036);
        PutBE16(resources, 0);  // empty name, padded
        QByteArray data;
        const uint32_t widthBytes = uint32_t(f.thumbnailWidth * 24 + 31) / 32 * 4;
        PutBE32(data, 1);  // JPEG
        PutBE32(data, uint32_t(f.thumbnailWidth));
        PutBE32(data, uint32_t(f.thumbnailHeight));
        PutBE32(data, widthBytes);
        PutBE32(data, widthBytes * uint32_t(f.thumbnailHeight));
        PutBE32(data, uint32_t(f.thumbnail.size()));
        PutBE16(data, 24);
        PutBE16(data, 1);
        data += f.thumbnail;
        PutBE32(resources, uint32_t(data.size()));
        resources += data;
        if (data.size() & 1) resources += '\0';
    }
    PutBE32(out, uint32_t(resources.size()));
    out += resources;

    // Only the layer count is read; its sign tells that the first extra channel is the merged
    // picture's transparency.
    QByteArray layers;
    if (f.mergedAlpha) {
        putLength(layers, 2);
        PutBE16(layers, 0xFFFF);
        PutBE32(layers, 0);  // global mask info
    }
    putLength(out, uint64_t(layers.size()));
    out += layers;

    PutBE16(out, uint32_t(f.compression));
    std::vector<QByteArray> rows;
    for (const auto& channel : f.channels) {
        for (int y = 0; y < f.height; ++y) {
            const QByteArray row = ChannelRow(f, channel, y);
            rows.push_back(f.compression == 1 ? PackBits(row) : row);
        }
    }
    if (f.compression == 1) {
        for (const QByteArray& row : rows) {
            if (f.large)
                PutBE32(out, uint32_t(row.size()));
            else
                PutBE16(out, uint32_t(row.size()));
        }
    }
    for (const QByteArray& row : rows) out += row;
    return out;
}

std::vector<uint16_t> Plane(const QImage& image, const std::function<uint16_t(QRgb)>& sample) {
    std::vector<uint16_t> plane;
    for (int y = 0; y < image.height(); ++y) {
        for (int x = 0; x < image.width(); ++x) plane.push_back(sample(image.pixel(x, y)));
    }
    return plane;
}

// The document's channels from a picture, in the given mode and depth, and the colours the four
// quadrants should come out as.
PsdFixture PsdOf(const QImage& image, int mode, int depth) {
    PsdFixture f;
    f.mode = mode;
    f.depth = depth;
    f.width = image.width();
    f.height = image.height();
    const uint16_t scale = depth == 16 ? 257 : 1;
    switch (mode) {
    case 0: f.channels.push_back(Plane(image, [](QRgb c) { return uint16_t(qGray(c) < 128 ? 1 : 0); })); break;
    case 1: f.channels.push_back(Plane(image, [&](QRgb c) { return uint16_t(qGray(c) * scale); })); break;
    case 2: {
        // The quadrant colours at indices 7..10 of an otherwise dark grey palette.
        f.colourModeData.fill('\x20', 768);
        for (int i = 0; i < 4; ++i) {
            f.colourModeData[7 + i] = char(kQuadrants[size_t(i)].red());
            f.colourModeData[256 + 7 + i] = char(kQuadrants[size_t(i)].green());
            f.colourModeData[512 + 7 + i] = char(kQuadrants[size_t(i)].blue());
        }
        f.channels.push_back(Plane(image, [](QRgb c) {
            for (int i = 0; i < 4; ++i) {
                if (kQuadrants[size_t(i)].rgb() == (c | 0xFF000000u)) return uint16_t(7 + i);
            }
            return uint16_t(0);
        }));
        break;
    }
    case 4: {
        // Stored as brightness (255 is no ink): black takes the darkness, the colours the rest.
        auto ink = [&](QRgb c, int value) {
            const int k = std::max({qRed(c), qGreen(c), qBlue(c)});
            return uint16_t((k == 0 ? 255 : (value * 255 + k / 2) / k) * scale);
        };
        f.channels.push_back(Plane(image, [&](QRgb c) { return ink(c, qRed(c)); }));
        f.channels.push_back(Plane(image, [&](QRgb c) { return ink(c, qGreen(c)); }));
        f.channels.push_back(Plane(image, [&](QRgb c) { return ink(c, qBlue(c)); }));
        f.channels.push_back(Plane(image, [&](QRgb c) {
            return uint16_t(std::max({qRed(c), qGreen(c), qBlue(c)}) * scale);
        }));
        break;
    }
    default:
        f.channels.push_back(Plane(image, [&](QRgb c) { return uint16_t(qRed(c) * scale); }));
        f.channels.push_back(Plane(image, [&](QRgb c) { return uint16_t(qGreen(c) * scale); }));
        f.channels.push_back(Plane(image, [&](QRgb c) { return uint16_t(qBlue(c) * scale); }));
        break;
    }
    return f;
}

struct PsdCase {
    const char* name;
    int mode;
    int depth;
    int compression;
    bool large;
};

void PrintTo(const PsdCase& c, std::ostream* os) { *os << c.name; }

class PsdVariants : public ::testing::TestWithParam<PsdCase> {};

// Each stored form decodes to the right colour in the right place, at its own size.
TEST_P(PsdVariants, DecodesColoursInPlace) {
    const PsdCase& c = GetParam();
    const bool cmyk = c.mode == 4;
    const QImage source = cmyk ? HalvedQuadrants(40, 30) : QuadrantImage(40, 30);
    PsdFixture f = PsdOf(source, c.mode, c.depth);
    f.compression = c.compression;
    f.large = c.large;
    const DecodeResult result = DecodeBytes(WritePsd(f), 64);
    EXPECT_TRUE(result.recognised);
    ASSERT_TRUE(result.picture);
    std::array<QColor, 4> expected = kQuadrants;
    if (c.mode == 1) expected = Map(kQuadrants, Grey);
    if (c.mode == 0) expected = {Qt::black, Qt::black, Qt::black, Qt::white};  // grey below 128 is black
    if (cmyk) expected = Map(kQuadrants, Halved);
    ExpectQuadrants(*result.picture, 40, 30, expected);
}

INSTANTIATE_TEST_SUITE_P(
    Forms, PsdVariants,
    ::testing::Values(PsdCase{"rgb8_raw", 3, 8, 0, false}, PsdCase{"rgb8_packbits", 3, 8, 1, false},
                      PsdCase{"rgb16_raw", 3, 16, 0, false}, PsdCase{"grey16_raw", 1, 16, 0, false},
                      PsdCase{"grey16_packbits", 1, 16, 1, false}, PsdCase{"grey8_packbits", 1, 8, 1, false},
                      PsdCase{"indexed_packbits", 2, 8, 1, false}, PsdCase{"cmyk8_packbits", 4, 8, 1, false},
                      PsdCase{"cmyk16_raw", 4, 16, 0, false}, PsdCase{"bitmap_raw", 0, 1, 0, false},
                      PsdCase{"psb_rgb8_packbits", 3, 8, 1, true}, PsdCase{"psb_rgb8_raw", 3, 8, 0, true}),
    [](const auto& info) { return std::string(info.param.name); });

// A fourth channel is transparency only when the layer count says so; otherwise it is an extra
// channel of the user's and the colours show as stored. Channels beyond it (up to the 56 a
// document may have) are the user's and are passed over.
TEST(PsdDecode, FourthChannelIsAlphaOnlyWhenTheLayerCountSaysSo) {
    const QImage source = LeftHalfClear(QuadrantImage(40, 30));
    for (int extra : {1, 50, 53}) {
        for (int compression : {0, 1}) {
            for (bool mergedAlpha : {true, false}) {
                const std::string name = std::to_string(3 + extra) + " channels, compression " +
                                         std::to_string(compression) + (mergedAlpha ? ", merged alpha" : "");
                // The colour under the transparent half stays the quadrants', so either reading shows.
                PsdFixture f = PsdOf(QuadrantImage(40, 30), 3, 8);
                f.channels.push_back(Plane(source, [](QRgb c) { return uint16_t(qAlpha(c)); }));
                // The other extra channels hold a pattern of their own that must not show.
                for (int i = 1; i < extra; ++i)
                    f.channels.push_back(Plane(source, [i](QRgb c) { return uint16_t((qRed(c) + 37 * i) & 0xFF); }));
                f.mergedAlpha = mergedAlpha;
                f.compression = compression;
                const DecodeResult result = DecodeBytes(WritePsd(f), 64);
                ASSERT_TRUE(result.picture) << name;
                const std::array<QColor, 4> expected =
                    mergedAlpha ? std::array<QColor, 4>{Qt::white, kGreen, Qt::white, kYellow} : kQuadrants;
                ExpectQuadrants(*result.picture, 40, 30, expected);
            }
        }
    }
}

// The orientation in the EXIF data among the image resources turns or mirrors the document as
// ImageMagick's -auto-orient does (which reads the block with its "Exif" prefix); Photoshop
// stores the TIFF structure bare, which reads the same. A stored thumbnail turns with it.
TEST(PsdDecode, ExifOrientationTurnsTheDocument) {
    QImage source(5, 3, QImage::Format_RGB32);
    for (int y = 0; y < 3; ++y) {
        for (int x = 0; x < 5; ++x) source.setPixel(x, y, qRgb(40 * x + 20, 110 * y, 200 - 30 * x));
    }
    for (int orientation = 1; orientation <= 8; ++orientation) {
        PsdFixture f = PsdOf(source, 3, 8);
        f.compression = orientation % 2;
        const QByteArray exif = ExifPayload(orientation, orientation % 3 == 0);
        f.exif = exif;
        const QByteArray prefixed = WritePsd(f);
        f.exif = exif.mid(6);
        const QByteArray bare = WritePsd(f);
        const DecodeResult ours = DecodeBytes(prefixed, 64);
        const DecodeResult oursBare = DecodeBytes(bare, 64);
        ASSERT_TRUE(ours.picture && oursBare.picture) << orientation;
        EXPECT_EQ(WorstAgainstImageMagick(*ours.picture, prefixed, "psd", {"-auto-orient"}), 0) << orientation;
        EXPECT_EQ(oursBare.picture->bgr, ours.picture->bgr) << orientation;
    }

    PsdFixture f = PsdOf(SolidImage(2000, 1000, kRed), 3, 8);
    f.compression = 1;
    f.thumbnail = EncodeQt(SolidImage(160, 80, kBlue), "jpeg", 95);
    f.thumbnailWidth = 160;
    f.thumbnailHeight = 80;
    f.exif = ExifPayload(6, true).mid(6);
    const DecodeResult turned = DecodeBytes(WritePsd(f), 64);
    ASSERT_TRUE(turned.picture);
    EXPECT_EQ(turned.picture->width, 32);
    EXPECT_EQ(turned.picture->height, 64);
    EXPECT_LE(ColourDistance(PixelAt(*turned.picture, 16, 32), kBlue), 6);
}

// The stored thumbnail stands in when it is large enough for the size asked (a small
// thumbnail), and the merged picture is decoded, reduced, when it is not.
TEST(PsdDecode, UsesTheEmbeddedThumbnailOnlyWhenLargeEnough) {
    PsdFixture f = PsdOf(SolidImage(2000, 1000, kRed), 3, 8);
    f.compression = 1;
    f.thumbnail = EncodeQt(SolidImage(160, 80, kBlue), "jpeg", 95);
    f.thumbnailWidth = 160;
    f.thumbnailHeight = 80;
    const QByteArray psd = WritePsd(f);

    const DecodeResult small = DecodeBytes(psd, 64);
    ASSERT_TRUE(small.picture);
    EXPECT_EQ(small.picture->width, 64);
    EXPECT_EQ(small.picture->height, 32);
    EXPECT_LE(ColourDistance(PixelAt(*small.picture, 32, 16), kBlue), 6);

    const DecodeResult large = DecodeBytes(psd, 256);
    ASSERT_TRUE(large.picture);
    EXPECT_EQ(large.picture->width, 256);
    EXPECT_EQ(large.picture->height, 128);
    EXPECT_LE(ColourDistance(PixelAt(*large.picture, 128, 64), kRed), 1);

    // Only a JPEG is taken from there: a document stored as its own thumbnail is passed over.
    PsdFixture nested = PsdOf(SolidImage(160, 80, kBlue), 3, 8);
    f.thumbnail = WritePsd(nested);
    const DecodeResult passedOver = DecodeBytes(WritePsd(f), 64);
    ASSERT_TRUE(passedOver.picture);
    EXPECT_LE(ColourDistance(PixelAt(*passedOver.picture, 32, 16), kRed), 1);
}

// A document far larger than the thumbnail is averaged into blocks row by row and still lands
// the right way up.
TEST(PsdDecode, ReducesALargeDocumentKeepingOrientation) {
    PsdFixture f = PsdOf(QuadrantImage(2400, 1600), 3, 8);
    f.compression = 1;
    const DecodeResult result = DecodeBytes(WritePsd(f), 100);
    ASSERT_TRUE(result.picture);
    ExpectQuadrants(*result.picture, 100, 67, kQuadrants, 2);
}

// Broken or unsupported documents are recognised as Photoshop files and refused.
TEST(PsdDecode, RefusesHostileAndUnsupportedDocuments) {
    PsdFixture base = PsdOf(QuadrantImage(40, 30), 3, 8);
    const QByteArray raw = WritePsd(base);
    base.compression = 1;
    const QByteArray packed = WritePsd(base);

    // A header claiming 30000 x 30000 with the few rows of the small picture behind it.
    auto huge = [](QByteArray psd) {
        psd.replace(14, 8, QByteArray("\x00\x00\x75\x30\x00\x00\x75\x30", 8));
        return psd;
    };
    // A 4 x 2 grey picture whose first row repeats one byte ten times.
    PsdFixture tiny = PsdOf(SolidImage(4, 2, Qt::gray), 1, 8);
    tiny.compression = 1;
    QByteArray overrun = WritePsd(tiny);
    const qsizetype table = overrun.size() - 2 * 2 - 2 * 2;  // two rows of "repeat 4", each 2 bytes
    overrun[table + 4] = char(-9);
    QByteArray shortRow = WritePsd(tiny);
    shortRow[table + 4] = char(-1);  // the first row's run now covers two bytes of its four
    PsdFixture lab = PsdOf(QuadrantImage(8, 8), 3, 8);
    lab.mode = 9;
    QByteArray zip = raw;
    const qsizetype compressionAt = raw.size() - 3 * 40 * 30 - 2;
    zip[compressionAt + 1] = 2;

    const std::vector<std::pair<const char*, QByteArray>> cases = {
        {"truncated raw", raw.left(raw.size() * 6 / 10)},
        {"truncated packbits", packed.left(packed.size() - 40)},
        {"huge raw", huge(raw)},
        {"huge packbits", huge(packed)},
        {"run past the row", overrun},
        {"row ending early", shortRow},
        {"lab mode", WritePsd(lab)},
        {"zip compression", zip},
        {"header only", raw.left(40)},
    };
    for (const auto& [name, bytes] : cases) {
        const DecodeResult result = DecodeBytes(bytes, 64);
        EXPECT_TRUE(result.recognised) << name;
        EXPECT_FALSE(result.picture) << name;
    }
}

// ---- Icons and cursors ----

// A device-independent bitmap as icons store it: header with doubled height, palette, rows from
// the bottom, then the 1-bit mask (1 where the picture's alpha is zero). `maskOnly` writes a
// 32-bit picture whose alpha bytes are all zero, as early writers did.
QByteArray IconBitmap(const QImage& source, int bits, bool maskOnly = false) {
    const QImage image = source.convertToFormat(QImage::Format_ARGB32);
    const int w = image.width(), h = image.height();
    std::vector<QRgb> palette;
    if (bits <= 8) {
        for (int y = 0; y < h; ++y) {
            for (int x = 0; x < w; ++x) {
                const QRgb c = image.pixel(x, y) | 0xFF000000u;
                if (std::find(palette.begin(), palette.end(), c) == palette.end()) palette.push_back(c);
            }
        }
    }
    QByteArray out;
    Put32(out, 40);
    Put32(out, uint32_t(w));
    Put32(out, uint32_t(2 * h));
    Put16(out, 1);
    Put16(out, uint32_t(bits));
    Put32(out, 0);  // uncompressed
    Put32(out, 0);
    Put32(out, 0);
    Put32(out, 0);
    Put32(out, uint32_t(palette.size()));
    Put32(out, 0);
    for (QRgb c : palette) {
        out += char(qBlue(c));
        out += char(qGreen(c));
        out += char(qRed(c));
        out += '\0';
    }
    const int stride = (w * bits + 31) / 32 * 4, maskStride = (w + 31) / 32 * 4;
    for (int y = h - 1; y >= 0; --y) {
        QByteArray row(stride, '\0');
        for (int x = 0; x < w; ++x) {
            const QRgb c = image.pixel(x, y);
            const int index = int(std::find(palette.begin(), palette.end(), c | 0xFF000000u) - palette.begin());
            switch (bits) {
            case 4: row[x / 2] = char(row[x / 2] | (x % 2 ? index : index << 4)); break;
            case 8: row[x] = char(index); break;
            case 24:
                row[3 * x] = char(qBlue(c));
                row[3 * x + 1] = char(qGreen(c));
                row[3 * x + 2] = char(qRed(c));
                break;
            default:
                row[4 * x] = char(qBlue(c));
                row[4 * x + 1] = char(qGreen(c));
                row[4 * x + 2] = char(qRed(c));
                row[4 * x + 3] = char(maskOnly ? 0 : qAlpha(c));
                break;
            }
        }
        out += row;
    }
    for (int y = h - 1; y >= 0; --y) {
        QByteArray row(maskStride, '\0');
        for (int x = 0; x < w; ++x) {
            if (qAlpha(image.pixel(x, y)) == 0) row[x / 8] = char(row[x / 8] | (0x80 >> (x % 8)));
        }
        out += row;
    }
    return out;
}

struct IconPart {
    QByteArray data;
    int width;
    int height;
    int bits;
};

// Type 1 is an icon, 2 a cursor (whose planes and bits fields hold the hot spot instead).
QByteArray MakeIcon(const std::vector<IconPart>& parts, int type = 1) {
    QByteArray out;
    Put16(out, 0);
    Put16(out, uint32_t(type));
    Put16(out, uint32_t(parts.size()));
    uint32_t offset = uint32_t(6 + 16 * parts.size());
    for (const IconPart& p : parts) {
        out += char(p.width >= 256 ? 0 : p.width);
        out += char(p.height >= 256 ? 0 : p.height);
        out += '\0';
        out += '\0';
        Put16(out, type == 1 ? 1 : 3);
        Put16(out, type == 1 ? uint32_t(p.bits) : 5);
        Put32(out, uint32_t(p.data.size()));
        Put32(out, offset);
        offset += uint32_t(p.data.size());
    }
    for (const IconPart& p : parts) out += p.data;
    return out;
}

const QColor kPurple(128, 0, 128);

// Five pictures in no particular order: a 256-pixel PNG of quadrants, a 48-pixel purple
// 24-bit bitmap, two 32-pixel ones (green 8-bit, quadrants 32-bit), and a 16-pixel red 4-bit one
// whose right half is masked out.
QByteArray SizedIcon() {
    QImage masked = SolidImage(16, 16, kRed).convertToFormat(QImage::Format_ARGB32);
    for (int y = 0; y < 16; ++y) {
        for (int x = 8; x < 16; ++x) masked.setPixel(x, y, qRgba(0, 0, 0, 0));
    }
    return MakeIcon({
        {IconBitmap(SolidImage(32, 32, kGreen), 8), 32, 32, 8},
        {EncodeQt(QuadrantImage(256, 256), "png"), 256, 256, 32},
        {IconBitmap(masked, 4), 16, 16, 4},
        {IconBitmap(QuadrantImage(32, 32), 32), 32, 32, 32},
        {IconBitmap(SolidImage(48, 48, kPurple), 24), 48, 48, 24},
    });
}

struct IconChoiceCase {
    int side;
    int width;  // of the thumbnail
    const char* picked;
};

void PrintTo(const IconChoiceCase& c, std::ostream* os) { *os << c.side; }

class IconChoice : public ::testing::TestWithParam<IconChoiceCase> {};

// The smallest picture that covers the size asked is drawn, never a smaller one enlarged;
// among two of one size the one with more colours.
TEST_P(IconChoice, DrawsTheSmallestPictureThatCoversTheSize) {
    const IconChoiceCase& c = GetParam();
    const DecodeResult result = DecodeBytes(SizedIcon(), c.side);
    ASSERT_TRUE(result.picture);
    const FinishedPicture& p = *result.picture;
    const std::string picked = c.picked;
    if (picked == "quadrants") {
        ExpectQuadrants(p, c.width, c.width, kQuadrants, 2);
    } else if (picked == "purple") {
        ExpectQuadrants(p, c.width, c.width, {kPurple, kPurple, kPurple, kPurple});
    } else {
        ExpectQuadrants(p, c.width, c.width, {kRed, Qt::white, kRed, Qt::white});
    }
}

INSTANTIATE_TEST_SUITE_P(Sizes, IconChoice,
                         ::testing::Values(IconChoiceCase{16, 16, "masked red"}, IconChoiceCase{24, 24, "quadrants"},
                                           IconChoiceCase{32, 32, "quadrants"}, IconChoiceCase{40, 40, "purple"},
                                           IconChoiceCase{48, 48, "purple"}, IconChoiceCase{128, 128, "quadrants"},
                                           IconChoiceCase{256, 256, "quadrants"},
                                           IconChoiceCase{512, 256, "quadrants"}),
                         [](const auto& info) { return std::to_string(info.param.side); });

// At 256 pixels the 256-pixel picture is drawn pixel for pixel: the quadrants' edge stays sharp.
TEST(IconDecode, LargestPictureStaysSharp) {
    const DecodeResult result = DecodeBytes(SizedIcon(), 256);
    ASSERT_TRUE(result.picture);
    EXPECT_EQ(PixelAt(*result.picture, 127, 60), kRed);
    EXPECT_EQ(PixelAt(*result.picture, 128, 60), kGreen);
    EXPECT_EQ(PixelAt(*result.picture, 60, 127), kRed);
    EXPECT_EQ(PixelAt(*result.picture, 60, 128), kBlue);
}

// Qt's own icon reader sees the same pixels in the bitmaps as ours, mask and all.
TEST(IconDecode, BitmapsMatchQtsReader) {
    const QByteArray icon = SizedIcon();
    QBuffer buffer;
    buffer.setData(icon);
    ASSERT_TRUE(buffer.open(QIODevice::ReadOnly));
    QImageReader reader(&buffer, "ico");
    int compared = 0;
    for (int i = 0; i < reader.imageCount(); ++i) {
        ASSERT_TRUE(reader.jumpToImage(i));
        const QImage theirs = reader.read().convertToFormat(QImage::Format_ARGB32);
        // Only the 16-pixel and the 32-bit 32-pixel pictures are the ones drawn at their sizes.
        const bool drawn = theirs.width() == 16 || (theirs.width() == 32 && theirs.pixelColor(0, 0) != kGreen);
        if (!drawn) continue;
        const DecodeResult ours = DecodeBytes(icon, theirs.width());
        ASSERT_TRUE(ours.picture);
        ASSERT_EQ(ours.picture->width, theirs.width());
        for (int y = 0; y < theirs.height(); ++y) {
            for (int x = 0; x < theirs.width(); ++x) {
                const QRgb c = theirs.pixel(x, y);
                const int a = qAlpha(c);
                auto over = [a](int v) { return (v * a + 255 * (255 - a) + 127) / 255; };
                const QColor composited(over(qRed(c)), over(qGreen(c)), over(qBlue(c)));
                ASSERT_LE(ColourDistance(PixelAt(*ours.picture, x, y), composited), 1) << x << "," << y;
            }
        }
        ++compared;
    }
    EXPECT_EQ(compared, 2);
}

// Cursors, 32-bit bitmaps that only use their mask, and a lone 256-pixel PNG.
TEST(IconDecode, DecodesCursorsAndMaskOnlyBitmaps) {
    const DecodeResult cursor = DecodeBytes(MakeIcon({{IconBitmap(QuadrantImage(32, 32), 24), 32, 32, 24}}, 2), 32);
    ASSERT_TRUE(cursor.picture);
    ExpectQuadrants(*cursor.picture, 32, 32, kQuadrants);

    const QImage clear = LeftHalfClear(QuadrantImage(32, 32));
    const DecodeResult maskOnly = DecodeBytes(MakeIcon({{IconBitmap(clear, 32, true), 32, 32, 32}}), 32);
    ASSERT_TRUE(maskOnly.picture);
    ExpectQuadrants(*maskOnly.picture, 32, 32, {Qt::white, kGreen, Qt::white, kYellow});
}

TEST(IconDecode, RefusesEntriesOutsideTheFile) {
    const QByteArray good = MakeIcon({{IconBitmap(QuadrantImage(32, 32), 24), 32, 32, 24}});
    QByteArray pastEnd = good;
    SetLE32(pastEnd, 6 + 12, uint32_t(good.size() + 16));  // the entry now starts past the file
    QByteArray longer = good;
    longer[6 + 8 + 2] = char(0x7F);  // size of about 8 MB in a small file
    // A bitmap claiming 4096 x 4096 in a few kilobytes.
    QByteArray claims = good;
    claims.replace(22 + 4, 8, QByteArray("\x00\x10\x00\x00\x00\x20\x00\x00", 8));
    // The PNG of a lone 256-pixel entry cut short, its entry's size cut to match.
    QByteArray cutPng = MakeIcon({{EncodeQt(QuadrantImage(256, 256), "png"), 256, 256, 32}});
    cutPng.truncate(cutPng.size() / 2);
    SetLE32(cutPng, 6 + 8, uint32_t(cutPng.size() - 22));

    for (const auto& [name, bytes] :
         std::vector<std::pair<const char*, QByteArray>>{{"past the end", pastEnd},
                                                         {"longer than the file", longer},
                                                         {"huge bitmap", claims},
                                                         {"truncated bitmap", good.left(good.size() - 200)},
                                                         {"truncated png", cutPng}}) {
        const DecodeResult result = DecodeBytes(bytes, 64);
        EXPECT_TRUE(result.recognised) << name;
        EXPECT_FALSE(result.picture) << name;
    }
    ASSERT_TRUE(DecodeBytes(good, 64).picture);
}

// ---- TGA ----

struct TgaSpec {
    int type = 2;  // 1 mapped, 2 true colour, 3 grey; +8 for run-length
    int depth = 24;
    bool topDown = false;
    bool rightToLeft = false;
    int alphaBits = 0;
    bool footer = false;
    int attributes = -1;  // the extension area's alpha meaning, when one is written
    bool packetsAcrossRows = false;
    bool withId = true;  // three bytes of image id between header and map
};

// The picture as a TGA file: pixels stored in the row and column order the descriptor names,
// colour-mapped pictures with the quadrant colours at map entries 3..6 (the map starting at 3).
QByteArray WriteTga(const QImage& source, const TgaSpec& s) {
    const QImage image = source.convertToFormat(QImage::Format_ARGB32);
    const int w = image.width(), h = image.height();
    const bool mapped = (s.type & 7) == 1, grey = (s.type & 7) == 3;
    QByteArray out;
    out += char(s.withId ? 3 : 0);
    out += char(mapped ? 1 : 0);
    out += char(s.type);
    Put16(out, mapped ? 3 : 0);
    Put16(out, mapped ? 4 : 0);
    out += char(mapped ? 24 : 0);
    Put16(out, 0);
    Put16(out, 0);
    Put16(out, uint32_t(w));
    Put16(out, uint32_t(h));
    out += char(s.depth);
    out += char(s.alphaBits | (s.rightToLeft ? 0x10 : 0) | (s.topDown ? 0x20 : 0));
    if (s.withId) out += "id!";
    if (mapped) {
        for (const QColor& c : kQuadrants) {
            out += char(c.blue());
            out += char(c.green());
            out += char(c.red());
        }
    }
    const size_t bytes = mapped || grey ? 1 : size_t(s.depth + 7) / 8;
    auto pixel = [&](QRgb c, QByteArray& p) {
        if (mapped) {
            for (int i = 0; i < 4; ++i) {
                if (kQuadrants[size_t(i)].rgb() == (c | 0xFF000000u)) p += char(3 + i);
            }
        } else if (grey) {
            p += char(qGray(c));
        } else if (s.depth == 16) {
            Put16(p, uint32_t((qAlpha(c) ? 0x8000 : 0) | (qRed(c) >> 3) << 10 | (qGreen(c) >> 3) << 5 | qBlue(c) >> 3));
        } else {
            p += char(qBlue(c));
            p += char(qGreen(c));
            p += char(qRed(c));
            if (s.depth == 32) p += char(qAlpha(c));
        }
    };
    QByteArray pixels;
    for (int r = 0; r < h; ++r) {
        for (int i = 0; i < w; ++i)
            pixel(image.pixel(s.rightToLeft ? w - 1 - i : i, s.topDown ? r : h - 1 - r), pixels);
    }
    if (s.type < 8) {
        out += pixels;
    } else {
        // Runs of equal pixels as run packets, the rest as raw packets; packets end with their
        // row unless asked to carry on into the next.
        const size_t count = size_t(pixels.size()) / bytes;
        auto same = [&](size_t a, size_t b) {
            return std::memcmp(pixels.constData() + a * bytes, pixels.constData() + b * bytes, bytes) == 0;
        };
        size_t i = 0;
        while (i < count) {
            const size_t rowEnd = s.packetsAcrossRows ? count : (i / size_t(w) + 1) * size_t(w);
            size_t run = 1;
            while (i + run < rowEnd && run < 128 && same(i + run, i)) ++run;
            if (run >= 2) {
                out += char(0x80 | (run - 1));
                out += pixels.mid(qsizetype(i * bytes), qsizetype(bytes));
                i += run;
                continue;
            }
            size_t raw = 0;
            while (i + raw < rowEnd && raw < 128 && !(i + raw + 1 < rowEnd && same(i + raw, i + raw + 1))) ++raw;
            out += char(raw - 1);
            out += pixels.mid(qsizetype(i * bytes), qsizetype(raw * bytes));
            i += raw;
        }
    }
    if (s.footer) {
        uint32_t extension = 0;
        if (s.attributes >= 0) {
            extension = uint32_t(out.size());
            QByteArray area(495, '\0');
            area[0] = char(0xEF);  // the area's own size, 495
            area[1] = char(0x01);
            area[494] = char(s.attributes);
            out += area;
        }
        Put32(out, extension);
        Put32(out, 0);
        out += QByteArray("TRUEVISION-XFILE.\0", 18);
    }
    return out;
}

struct TgaCase {
    const char* name;
    TgaSpec spec;
};

void PrintTo(const TgaCase& c, std::ostream* os) { *os << c.name; }

class TgaVariants : public ::testing::TestWithParam<TgaCase> {};

TEST_P(TgaVariants, DecodesColoursInPlace) {
    const TgaSpec& s = GetParam().spec;
    const DecodeResult result = DecodeBytes(WriteTga(QuadrantImage(40, 30), s), 64);
    EXPECT_TRUE(result.recognised);
    ASSERT_TRUE(result.picture);
    ExpectQuadrants(*result.picture, 40, 30, (s.type & 7) == 3 ? Map(kQuadrants, Grey) : kQuadrants, 0);
}

INSTANTIATE_TEST_SUITE_P(Forms, TgaVariants,
                         ::testing::Values(TgaCase{"raw24_bottom_up", {}}, TgaCase{"raw24_top_down", {2, 24, true}},
                                           TgaCase{"raw32_right_to_left", {2, 32, true, true, 8}},
                                           TgaCase{"raw32_right_to_left_bottom_up", {2, 32, false, true, 8, true}},
                                           TgaCase{"raw16", {2, 16, false, false, 0}}, TgaCase{"raw_grey", {3, 8}},
                                           TgaCase{"raw_mapped", {1, 8, true}}, TgaCase{"rle24_bottom_up", {10, 24}},
                                           TgaCase{"rle32_top_down_across_rows",
                                                   {10, 32, true, false, 8, false, -1, true}},
                                           TgaCase{"rle_grey_right_to_left", {11, 8, false, true}},
                                           TgaCase{"rle_mapped_footer", {9, 8, false, false, 0, true, 0}}),
                         [](const auto& info) { return std::string(info.param.name); });

// Qt's TGA reader, which reads raw true colour with the footer and without an image id, sees our fixtures the same way (so the writer above puts rows and columns where
// the format says), and our decoder agrees.
TEST(TgaDecode, MatchesQtsReader) {
    const QImage source = QuadrantImage(40, 30);
    auto plain = [](int type, int depth, bool topDown, int alphaBits) {
        TgaSpec s{type, depth, topDown, false, alphaBits, true};
        s.withId = false;
        return s;
    };
    for (const TgaSpec& s : {plain(2, 24, false, 0), plain(2, 24, true, 0), plain(2, 32, false, 8)}) {
        const QByteArray tga = WriteTga(source, s);
        QBuffer buffer;
        buffer.setData(tga);
        ASSERT_TRUE(buffer.open(QIODevice::ReadOnly));
        QImageReader reader(&buffer, "tga");
        const QImage theirs = reader.read();
        ASSERT_FALSE(theirs.isNull()) << s.type << reader.errorString().toStdString();
        const DecodeResult ours = DecodeBytes(tga, 64);
        ASSERT_TRUE(ours.picture);
        ASSERT_EQ(ours.picture->width, theirs.width());
        ASSERT_EQ(ours.picture->height, theirs.height());
        for (int y = 0; y < theirs.height(); ++y) {
            for (int x = 0; x < theirs.width(); ++x)
                ASSERT_EQ(PixelAt(*ours.picture, x, y).rgb(), theirs.pixelColor(x, y).rgb()) << x << "," << y;
        }
    }
}

// Alpha counts when the header gives it bits, unless the extension area says it holds nothing.
TEST(TgaDecode, AlphaFollowsTheHeaderAndTheExtensionArea) {
    const QImage clear = LeftHalfClear(QuadrantImage(40, 30));
    const DecodeResult alpha = DecodeBytes(WriteTga(clear, TgaSpec{2, 32, false, false, 8}), 64);
    ASSERT_TRUE(alpha.picture);
    ExpectQuadrants(*alpha.picture, 40, 30, {Qt::white, kGreen, Qt::white, kYellow}, 0);

    // Alpha bits declared, but the extension area says the channel holds nothing: the colours
    // under it show (black here, as the transparent pixels were stored).
    const DecodeResult ignored = DecodeBytes(WriteTga(clear, TgaSpec{2, 32, false, false, 8, true, 0}), 64);
    ASSERT_TRUE(ignored.picture);
    ExpectQuadrants(*ignored.picture, 40, 30, {Qt::black, kGreen, Qt::black, kYellow}, 0);
}

// A colour-mapped picture in quadrants of 40 x 30 whose map (starting at entry 2) holds, for
// top-left to bottom-right: black fully transparent, red, green at half alpha, yellow. A 16-bit
// entry keeps its alpha in its top bit, set for the opaque and half-alpha entries.
QByteArray MappedTga(int mapBits, int alphaBits, bool runLength) {
    const std::array<QRgb, 4> entries = {qRgba(0, 0, 0, 0), qRgba(255, 0, 0, 255), qRgba(0, 255, 0, 128),
                                         qRgba(255, 255, 0, 255)};
    const int w = 40, h = 30;
    QByteArray out;
    out += char(0);                  // image id length
    out += char(1);                  // colour map type: present
    out += char(runLength ? 9 : 1);  // image type: colour-mapped
    Put16(out, 2);                   // first map entry
    Put16(out, 4);                   // map length
    out += char(mapBits);            // map entry size
    Put32(out, 0);                   // x and y origin
    Put16(out, w);
    Put16(out, h);
    out += char(8);                 // bits per pixel: an 8-bit index
    out += char(alphaBits | 0x20);  // descriptor: alpha bits, rows from the top
    for (const QRgb c : entries) {
        if (mapBits == 16) {
            const uint32_t alphaBit = qAlpha(c) ? 0x8000 : 0;
            Put16(out, alphaBit | uint32_t((qRed(c) >> 3) << 10 | (qGreen(c) >> 3) << 5 | qBlue(c) >> 3));
        } else {
            out += char(qBlue(c));
            out += char(qGreen(c));
            out += char(qRed(c));
            if (mapBits == 32) out += char(qAlpha(c));
        }
    }
    for (int y = 0; y < h; ++y) {
        const int top = y < h / 2 ? 0 : 2;
        if (runLength) {
            // Each half row is one run packet of 20 pixels.
            for (int half = 0; half < 2; ++half) {
                out += char(0x80 | (w / 2 - 1));
                out += char(2 + top + half);
            }
        } else {
            for (int x = 0; x < w; ++x) out += char(2 + top + (x < w / 2 ? 0 : 1));
        }
    }
    return out;
}

// A 32-bit colour map's entries carry their own alpha, whatever the header says of the index
// pixels, as ImageMagick (/usr/bin/convert) reads them. A 16-bit entry's one alpha bit counts only
// when the header gives the picture alpha bits; without them it is opaque, as ImageMagick has it.
TEST(TgaDecode, ColourMapAlphaAsImageMagickReadsIt) {
    struct MapCase {
        const char* name;
        int mapBits, alphaBits;
        bool runLength;
    };
    for (const MapCase& c :
         {MapCase{"32-bit map, no alpha bits", 32, 0, false}, MapCase{"32-bit map, 8 alpha bits", 32, 8, false},
          MapCase{"32-bit map, run-length", 32, 0, true}, MapCase{"16-bit map, no alpha bits", 16, 0, false},
          MapCase{"24-bit map", 24, 0, true}}) {
        const QByteArray tga = MappedTga(c.mapBits, c.alphaBits, c.runLength);
        const DecodeResult result = DecodeBytes(tga, 64);
        ASSERT_TRUE(result.picture) << c.name;
        EXPECT_LE(WorstAgainstImageMagick(*result.picture, tga, "tga"), 1) << c.name;
    }
    // ImageMagick 6 leaves 16-bit map entries opaque even then; the top bit is the entry's alpha
    // as in 16-bit true colour pixels.
    const DecodeResult bit = DecodeBytes(MappedTga(16, 1, false), 64);
    ASSERT_TRUE(bit.picture);
    ExpectQuadrants(*bit.picture, 40, 30, {Qt::white, kRed, kGreen, kYellow}, 0);
}

TEST(TgaDecode, ReducesALargePictureKeepingOrientation) {
    for (bool topDown : {false, true}) {
        const DecodeResult result = DecodeBytes(WriteTga(QuadrantImage(2400, 1600), TgaSpec{10, 24, topDown}), 100);
        ASSERT_TRUE(result.picture) << topDown;
        ExpectQuadrants(*result.picture, 100, 67, kQuadrants, 2);
    }
}

// Broken pictures give nothing: refused when the footer marks the file as TGA or its header
// holds together, not claimed at all when a file without footer is too short for its header.
TEST(TgaDecode, HostilePicturesGiveNothing) {
    const QImage source = QuadrantImage(40, 30);
    const QByteArray raw = WriteTga(source, TgaSpec{});
    QByteArray hugeRle = WriteTga(source, TgaSpec{10, 24});
    hugeRle[12] = hugeRle[13] = hugeRle[14] = hugeRle[15] = char(0xFF);  // 65535 x 65535
    // A last run packet that carries on past the final pixel: the bottom row's run of 8, now 128.
    QByteArray overrun = WriteTga(SolidImage(8, 2, kRed), TgaSpec{10, 24});
    overrun[overrun.size() - 4] = char(0xFF);
    QByteArray truncatedFooter = WriteTga(source, TgaSpec{2, 24, false, false, 0, true});
    truncatedFooter.remove(1000, 1000);

    for (const auto& [name, bytes, recognised] : std::vector<std::tuple<const char*, QByteArray, bool>>{
             {"huge run-length", hugeRle, true},
             {"run past the end", overrun, true},
             {"truncated run-length", WriteTga(source, TgaSpec{10, 24}).left(60), true},
             {"truncated with footer", truncatedFooter, true},
             {"truncated raw", raw.left(raw.size() - 100), false}}) {
        const DecodeResult result = DecodeBytes(bytes, 64);
        EXPECT_EQ(result.recognised, recognised) << name;
        EXPECT_FALSE(result.picture) << name;
    }
}

// With no mark at its start, TGA is only claimed for a header that holds together; other data
// is left alone.
TEST(TgaSniff, OtherContentIsNotClaimed) {
    std::mt19937 random(20240611);
    auto bytes = [&](size_t n) {
        QByteArray b;
        for (size_t i = 0; i < n; ++i) b += char(random() & 0xFF);
        return b;
    };
    QByteArray text;
    while (text.size() < 5000) text += "The quick brown fox jumps over the lazy dog.\n";
    QByteArray mp3("ID3\x03\x00\x00\x00\x00\x0F\x76", 10);
    mp3 += bytes(4000);
    QByteArray frames;
    while (frames.size() < 4096) frames += QByteArray("\xFF\xFB\x90\x64", 4) + QByteArray(413, '\x55');
    std::vector<std::pair<std::string, QByteArray>> cases = {
        {"text", text},
        {"zeros", QByteArray(4096, '\0')},
        {"short zeros", QByteArray(100, '\0')},
        {"id3", mp3},
        {"mpeg frames", frames},
        {"raw header without its pixels", WriteTga(QuadrantImage(40, 30), TgaSpec{}).left(500)}};
    for (int i = 0; i < 200; ++i) cases.emplace_back("random " + std::to_string(i), bytes(i % 2 ? 4096 : 300));
    for (const auto& [name, data] : cases) {
        const auto* head = reinterpret_cast<const uint8_t*>(data.constData());
        const size_t length = std::min<size_t>(size_t(data.size()), kSniffBytes);
        EXPECT_NE(SniffFormat(head, length), SniffedFormat::Tga) << name;
    }
    const QByteArray tga = WriteTga(QuadrantImage(40, 30), TgaSpec{});
    EXPECT_EQ(SniffFormat(reinterpret_cast<const uint8_t*>(tga.constData()), size_t(tga.size())), SniffedFormat::Tga);
}

// ---- Through the confined worker ----

struct ConfinedCase {
    const char* name;
    std::function<QByteArray()> make;  // quadrants of 40 x 30 (32 x 32 for the icon)
    int width;
    int height;
};

void PrintTo(const ConfinedCase& c, std::ostream* os) { *os << c.name; }

class RasterConfined : public ::testing::TestWithParam<ConfinedCase> {};

// Named without an extension: the sandboxed worker goes by content.
TEST_P(RasterConfined, DecodesInTheSandbox) {
    const ConfinedCase& c = GetParam();
    const FixtureDir dir;
    const std::string path = dir.Write("input", c.make());
    const std::optional<TBitmap> bitmap = ConfinedPicture(path, 64, kWhiteBackground);
    ASSERT_TRUE(bitmap);
    ASSERT_EQ(bitmap->Width(), c.width);
    ASSERT_EQ(bitmap->Height(), c.height);
    for (int q = 0; q < 4; ++q) {
        const int x = q % 2 ? c.width * 3 / 4 : c.width / 4, y = q / 2 ? c.height * 3 / 4 : c.height / 4;
        EXPECT_LE(ColourDistance(ColourAt(*bitmap, x, y), kQuadrants[size_t(q)]), 1) << q;
    }
}

INSTANTIATE_TEST_SUITE_P(Formats, RasterConfined,
                         ::testing::Values(ConfinedCase{"psd",
                                                        [] {
                                                            PsdFixture f = PsdOf(QuadrantImage(40, 30), 3, 8);
                                                            f.compression = 1;
                                                            return WritePsd(f);
                                                        },
                                                        40, 30},
                                           ConfinedCase{"ico", [] { return SizedIcon(); }, 64, 64},
                                           ConfinedCase{"tga",
                                                        [] {
                                                            return WriteTga(QuadrantImage(40, 30), TgaSpec{10, 24});
                                                        },
                                                        40, 30}),
                         [](const auto& info) { return std::string(info.param.name); });

// A hostile file of each kind gives no picture in the sandbox either, and is not handed on.
TEST(RasterConfinedHostile, GivesNoPicture) {
    const FixtureDir dir;
    PsdFixture f = PsdOf(QuadrantImage(40, 30), 3, 8);
    f.compression = 1;
    QByteArray psd = WritePsd(f);
    psd.replace(14, 8, QByteArray("\x00\x00\x75\x30\x00\x00\x75\x30", 8));
    QByteArray ico = MakeIcon({{IconBitmap(QuadrantImage(32, 32), 24), 32, 32, 24}});
    ico[6 + 13] = char(0x40);
    QByteArray tga = WriteTga(QuadrantImage(40, 30), TgaSpec{10, 24});
    tga[12] = tga[13] = tga[14] = tga[15] = char(0xFF);
    for (const auto& [name, bytes] :
         std::vector<std::pair<std::string, QByteArray>>{{"psd", psd}, {"ico", ico}, {"tga", tga}}) {
        FileDeadline deadline(20000);
        const ConfinedDecode decode = DecodeFileConfined(dir.Write(name, bytes), 64, kWhiteBackground, deadline);
        EXPECT_TRUE(decode.recognised) << name;
        EXPECT_FALSE(decode.picture) << name;
    }
}

}  // namespace
