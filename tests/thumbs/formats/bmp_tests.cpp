// SPDX-FileCopyrightText: 2026 The Quorvane Pictolith developers
//
// SPDX-License-Identifier: GPL-3.0-or-later

// Windows and OS/2 bitmaps written by hand in every header version, depth and coding, decoded
// in-process and compared pixel for pixel with ImageMagick's reading of the same bytes; hostile
// variants must be refused without a crash or a large allocation.
#include "fixtures.h"
#include "thumbs/worker/formats/format_sniff.h"
#include "tool_fixtures.h"

#include <QProcess>
#include <array>
#include <climits>
#include <functional>
#include <gtest/gtest.h>
#include <sys/mman.h>
#include <unistd.h>
#include <vector>

namespace {

struct BmpSpec {
    uint32_t infoSize = 40;
    int width = 0;
    int height = 0;  // negative: rows stored from the top
    int bits = 24;
    uint32_t compression = 0;
    std::array<uint32_t, 4> masks{};  // red, green, blue, alpha
    std::vector<QRgb> palette;
    int paletteEntryBytes = 0;  // 0: as the header's version has them
    uint32_t coloursUsed = 0;
    QByteArray pixels;  // as stored
};

// The file header, the info header (only its first infoSize bytes), masks after a 40-byte
// header when the compression asks for them, the palette, then the pixels.
QByteArray WriteBmp(const BmpSpec& s) {
    QByteArray info;
    if (s.infoSize == 12) {
        Put32(info, 12);
        Put16(info, uint32_t(s.width));   // bcWidth
        Put16(info, uint32_t(s.height));  // bcHeight
        Put16(info, 1);                   // bcPlanes
        Put16(info, uint32_t(s.bits));    // bcBitCount
    } else {
        Put32(info, s.infoSize);
        Put32(info, uint32_t(s.width));          // biWidth
        Put32(info, uint32_t(s.height));         // biHeight
        Put16(info, 1);                          // biPlanes
        Put16(info, uint32_t(s.bits));           // biBitCount
        Put32(info, s.compression);              // biCompression
        Put32(info, uint32_t(s.pixels.size()));  // biSizeImage
        Put32(info, 2835);                       // biXPelsPerMeter
        Put32(info, 2835);                       // biYPelsPerMeter
        Put32(info, s.coloursUsed);              // biClrUsed
        Put32(info, 0);                          // biClrImportant
        const bool masksInHeader = s.infoSize == 52 || s.infoSize == 56 || s.infoSize >= 108;
        if (masksInHeader) {
            for (uint32_t m : s.masks) Put32(info, m);  // red, green, blue, alpha masks
        }
        if (s.infoSize >= 108) Put32(info, 0x73524742);  // colour space 'sRGB'
        info = info.leftJustified(s.infoSize, '\0', true);
        if (s.infoSize == 40 && (s.compression == 3 || s.compression == 6)) {
            for (int c = 0; c < (s.compression == 6 ? 4 : 3); ++c) Put32(info, s.masks[size_t(c)]);
        }
    }
    for (QRgb c : s.palette) {
        info += char(qBlue(c));
        info += char(qGreen(c));
        info += char(qRed(c));
        if (s.paletteEntryBytes ? s.paletteEntryBytes == 4 : s.infoSize != 12) info += '\0';
    }
    QByteArray out("BM");
    Put32(out, uint32_t(14 + info.size() + s.pixels.size()));  // bfSize
    Put32(out, 0);                                             // bfReserved1, bfReserved2
    Put32(out, uint32_t(14 + info.size()));                    // bfOffBits
    return out + info + s.pixels;
}

BmpSpec Spec(uint32_t infoSize, int width, int height, int bits, uint32_t compression = 0) {
    BmpSpec s;
    s.infoSize = infoSize;
    s.width = width;
    s.height = height;
    s.bits = bits;
    s.compression = compression;
    return s;
}

std::vector<QRgb> Palette(int count) {
    std::vector<QRgb> palette;
    for (int i = 0; i < count; ++i)
        palette.push_back(qRgb((i * 37 + 10) & 255, (i * 91 + 40) & 255, (i * 53 + 90) & 255));
    return palette;
}

// Rows of `bits`-bit palette indices, each padded to four bytes; `index` of (x, stored row).
QByteArray IndexedRows(int width, int rows, int bits, const std::function<int(int, int)>& index) {
    QByteArray out;
    const int stride = (width * bits + 31) / 32 * 4;
    for (int r = 0; r < rows; ++r) {
        QByteArray row(stride, '\0');
        for (int x = 0; x < width; ++x) {
            const int bit = x * bits;
            row[bit / 8] = char(uint8_t(row[bit / 8]) | index(x, r) << (8 - bits - bit % 8));
        }
        out += row;
    }
    return out;
}

int Spread(int x, int r) { return x * 3 + r * 5; }

// Rows of 16- or 32-bit pixels whose channels, cut by `masks`, take values spread over their
// whole range; the first pixel has every channel at its largest, the second at zero.
QByteArray MaskedRows(int width, int rows, int bits, const std::array<uint32_t, 4>& masks) {
    QByteArray out;
    const int stride = (width * bits + 31) / 32 * 4;
    for (int r = 0; r < rows; ++r) {
        QByteArray row;
        for (int x = 0; x < width; ++x) {
            const uint32_t i = uint32_t(r * width + x);
            uint32_t pixel = 0;
            for (size_t c = 0; c < 4; ++c) {
                const uint32_t m = masks[c];
                if (m == 0) continue;
                const int shift = __builtin_ctz(m);
                const uint32_t max = m >> shift;
                const uint32_t v = i == 0 ? max : i == 1 ? 0 : (i * 2654435761u + uint32_t(c) * 40503u) % (max + 1);
                pixel |= v << shift;
            }
            if (bits == 16)
                Put16(row, pixel);
            else
                Put32(row, pixel);
        }
        out += row.leftJustified(stride, '\0');
    }
    return out;
}

QByteArray Bgr24Rows(int width, int rows) {
    QByteArray out;
    const int stride = (width * 24 + 31) / 32 * 4;
    for (int r = 0; r < rows; ++r) {
        QByteArray row;
        for (int x = 0; x < width; ++x) {
            row += char(x * 40);
            row += char(r * 60 + 7);
            row += char(255 - x * 20 - r);
        }
        out += row.leftJustified(stride, '\0');
    }
    return out;
}

// ImageMagick's reading of a file as 16-bit R, G, B, A; empty when it read nothing. Its exit
// status is not looked at: it reports an index past the palette as an error, yet reads the file.
std::vector<uint16_t> ReadWithImageMagick(const QByteArray& bmp) {
    QProcess convert;
    convert.start("/usr/bin/convert", {"bmp:-", "-depth", "16", "-endian", "LSB", "rgba:-"});
    if (!convert.waitForStarted()) return {};
    convert.write(bmp);
    convert.closeWriteChannel();
    convert.waitForFinished();
    const QByteArray raw = convert.readAllStandardOutput();
    std::vector<uint16_t> samples(size_t(raw.size()) / 2);
    for (size_t i = 0; i < samples.size(); ++i)
        samples[i] = uint16_t(uint8_t(raw[qsizetype(2 * i)]) | uint8_t(raw[qsizetype(2 * i + 1)]) << 8);
    return samples;
}

DecodeResult Decode(const QByteArray& bytes, int side, Background background = {}) {
    const int fd = memfd_create("bmp", MFD_CLOEXEC);
    if (fd < 0 || write(fd, bytes.constData(), size_t(bytes.size())) != bytes.size()) return {};
    DecodeResult result = DecodeInput(fd, side, background, WorkerLimits{});
    close(fd);
    return result;
}

struct BmpCase {
    const char* name;
    std::function<BmpSpec()> make;
    // ImageMagick reads some valid forms otherwise or not at all: the same pixels written in a
    // form it reads.
    std::function<BmpSpec()> reference;
    // Bits of red, green, blue and alpha: ImageMagick widens other widths than 8 by shifting,
    // so its value is shifted back and scaled to 0..255 exactly, as the decoder must.
    std::array<int, 4> widths = {8, 8, 8, 8};
};

void PrintTo(const BmpCase& c, std::ostream* os) { *os << c.name; }

class BmpMatchesImageMagick : public ::testing::TestWithParam<BmpCase> {};

TEST_P(BmpMatchesImageMagick, OverLightAndDarkGround) {
    const BmpCase& c = GetParam();
    const BmpSpec spec = c.make();
    const QByteArray bmp = WriteBmp(spec);
    const std::vector<uint16_t> reference = ReadWithImageMagick(WriteBmp(c.reference ? c.reference() : spec));
    const int width = spec.width, height = std::abs(spec.height);
    ASSERT_EQ(reference.size(), size_t(width) * size_t(height) * 4) << "ImageMagick did not read the fixture";
    for (const Background ground : {Background{255, 255, 255}, Background{0, 0, 0}}) {
        const DecodeResult result = Decode(bmp, 64, ground);
        ASSERT_TRUE(result.recognised);
        ASSERT_TRUE(result.picture);
        ASSERT_EQ(result.picture->width, width);
        ASSERT_EQ(result.picture->height, height);
        int wrong = 0;
        for (int y = 0; y < height; ++y) {
            for (int x = 0; x < width; ++x) {
                const uint16_t* s = reference.data() + (size_t(y) * size_t(width) + size_t(x)) * 4;
                int level[4];
                for (int k = 0; k < 4; ++k) {
                    const uint32_t max = (1u << c.widths[size_t(k)]) - 1;
                    level[k] = int(((s[k] >> (16 - c.widths[size_t(k)])) * 255 + max / 2) / max);
                }
                const int a = level[3];
                const int ground8[3] = {ground.r, ground.g, ground.b};
                const QColor got = PixelAt(*result.picture, x, y);
                const int channel[3] = {got.red(), got.green(), got.blue()};
                for (int k = 0; k < 3; ++k) {
                    const int expected = (level[k] * a + 127) / 255 + (ground8[k] * (255 - a) + 127) / 255;
                    if (std::abs(channel[k] - expected) > (a == 255 ? 0 : 1) && wrong++ < 5)
                        ADD_FAILURE() << "pixel " << x << "," << y << " channel " << k << ": " << channel[k]
                                      << " expected " << expected << " (alpha " << a << ")";
                }
            }
        }
        EXPECT_EQ(wrong, 0);
    }
}

BmpSpec Indexed(uint32_t infoSize, int width, int height, int bits, int paletteSize, int indices,
                uint32_t coloursUsed = 0) {
    BmpSpec s = Spec(infoSize, width, height, bits);
    s.palette = Palette(paletteSize);
    s.coloursUsed = coloursUsed;
    s.pixels = IndexedRows(width, std::abs(height), bits, [&](int x, int r) { return Spread(x, r) % indices; });
    return s;
}

// OS/2 2.x palette entries have four bytes; ImageMagick reads three with a 64-byte header, so it
// is shown the palette in that form (which this decoder also reads, from the gap it leaves).
BmpSpec ThreeBytePalette(BmpSpec s) {
    s.infoSize = 64;
    s.paletteEntryBytes = 3;
    return s;
}

BmpSpec Masked(uint32_t infoSize, int width, int height, int bits, uint32_t compression,
               std::array<uint32_t, 4> masks) {
    BmpSpec s = Spec(infoSize, width, height, bits, compression);
    s.masks = masks;
    s.pixels = MaskedRows(width, std::abs(height), bits, masks);
    return s;
}

BmpSpec Rle(uint32_t compression, int width, int height, int colours, const QByteArray& stream) {
    BmpSpec s = Spec(40, width, height, compression == 1 ? 8 : 4, compression);
    s.palette = Palette(colours);
    s.coloursUsed = uint32_t(colours);
    // ImageMagick reads a command ahead; two bytes after the end keep it from the file's end.
    s.pixels = stream + QByteArray(2, '\0');
    return s;
}

// Row 0: a run, a literal of odd length (padded), end of row. Row 1: a delta of three right and
// one up, to row 2, then a run and end of row. Row 3: a run as long as the row. Row 4: one pixel
// and the end of the picture, leaving the rest unset.
const QByteArray kRle8 = QByteArray::fromHex(
    "0301"
    "0003020301"
    "00"
    "0000"
    "00020301"
    "0202"
    "0000"
    "0703"
    "0000"
    "0102"
    "0001");
// Rows: a run of two alternating indices, a literal of three; a delta then a run; a literal of
// five (padded); a run of nine, end of picture.
const QByteArray kRle4 = QByteArray::fromHex(
    "0512"
    "00033450"
    "0000"
    "00020400"
    "0467"
    "0000"
    "0005123450"
    "00"
    "0000"
    "09FA"
    "0001");

BmpSpec TopDownBgr() {
    BmpSpec s = Spec(40, 5, -3, 24);
    s.pixels = Bgr24Rows(5, 3);
    return s;
}

BmpSpec Core24() {
    BmpSpec s = Spec(12, 7, 3, 24);
    s.pixels = Bgr24Rows(7, 3);
    return s;
}

// 32-bit pixels without masks whose fourth byte is alpha, or zero throughout.
BmpSpec Rgb32(bool alpha) {
    BmpSpec s = Masked(40, 5, 3, 32, 0, {0xFF0000, 0xFF00, 0xFF, alpha ? 0xFF000000u : 0u});
    return s;
}

const std::array<uint32_t, 4> k1010102 = {0x3FF00000, 0x000FFC00, 0x000003FF, 0xC0000000};
const std::array<uint32_t, 4> k12bit = {0xFFF00000, 0x000FFF00, 0x000000FF, 0};
const std::array<uint32_t, 4> k8888 = {0x00FF0000, 0x0000FF00, 0x000000FF, 0xFF000000};
const std::array<uint32_t, 4> k4444 = {0x0F00, 0x00F0, 0x000F, 0xF000};

INSTANTIATE_TEST_SUITE_P(
    Forms, BmpMatchesImageMagick,
    ::testing::Values(
        BmpCase{"os2_core_24bit", Core24, nullptr},
        BmpCase{"os2_core_8bit", [] { return Indexed(12, 6, 4, 8, 256, 200); }, nullptr},
        BmpCase{"os2_core_1bit", [] { return Indexed(12, 11, 3, 1, 2, 2); }, nullptr},
        BmpCase{"os2_v2_4bit", [] { return Indexed(64, 7, 3, 4, 16, 16); },
                [] { return ThreeBytePalette(Indexed(64, 7, 3, 4, 16, 16)); }},
        BmpCase{"os2_v2_8bit_palette_of_20", [] { return Indexed(64, 5, 4, 8, 20, 20, 20); },
                [] { return ThreeBytePalette(Indexed(64, 5, 4, 8, 20, 20, 20)); }},
        BmpCase{"os2_v2_8bit_three_byte_palette", [] { return ThreeBytePalette(Indexed(64, 5, 4, 8, 256, 256)); },
                nullptr},
        BmpCase{"os2_v2_16_byte_header", [] { return Indexed(16, 7, 3, 4, 16, 16); },
                [] { return ThreeBytePalette(Indexed(16, 7, 3, 4, 16, 16)); }},
        BmpCase{"palette_1bit_odd_width", [] { return Indexed(40, 13, 3, 1, 2, 2); }, nullptr},
        BmpCase{"palette_2bit", [] { return Indexed(40, 9, 3, 2, 4, 4); },
                [] { return Indexed(40, 9, 3, 4, 4, 4, 4); }},
        BmpCase{"palette_4bit", [] { return Indexed(40, 9, 3, 4, 16, 16); }, nullptr},
        BmpCase{"palette_8bit_top_down", [] { return Indexed(40, 6, -4, 8, 256, 256); }, nullptr},
        BmpCase{"short_palette_indices_past_it", [] { return Indexed(40, 7, 3, 8, 3, 7, 3); }, nullptr},
        BmpCase{"rle8_deltas_and_unset", [] { return Rle(1, 7, 5, 4, kRle8); }, nullptr},
        BmpCase{"rle4_deltas_and_literals", [] { return Rle(2, 9, 4, 16, kRle4); }, nullptr},
        BmpCase{"bgr24_odd_width",
                [] {
                    BmpSpec s = Spec(40, 5, 3, 24);
                    s.pixels = Bgr24Rows(5, 3);
                    return s;
                },
                nullptr},
        BmpCase{"bgr24_top_down", TopDownBgr, nullptr},
        BmpCase{"rgb555",
                [] {
                    return Masked(40, 5, 3, 16, 0, {0x7C00, 0x03E0, 0x001F, 0});
                },
                nullptr,
                {5, 5, 5, 8}},
        BmpCase{"bitfields_565",
                [] {
                    return Masked(40, 5, 3, 16, 3, {0xF800, 0x07E0, 0x001F, 0});
                },
                nullptr,
                {5, 6, 5, 8}},
        BmpCase{"bitfields_10_10_10_2", [] { return Masked(124, 5, 3, 32, 3, k1010102); }, nullptr, {10, 10, 10, 2}},
        BmpCase{"bitfields_12_12_8", [] { return Masked(40, 4, 3, 32, 3, k12bit); }, nullptr, {12, 12, 8, 8}},
        // ImageMagick takes the four bytes after a 52-byte header for an alpha mask.
        BmpCase{"header_52_masks",
                [] { return Masked(52, 5, 3, 32, 3, k12bit); },
                [] { return Masked(56, 5, 3, 32, 3, k12bit); },
                {12, 12, 8, 8}},
        BmpCase{"header_56_alpha_mask", [] { return Masked(56, 5, 3, 16, 3, k4444); }, nullptr, {4, 4, 4, 4}},
        BmpCase{"alpha_bitfields_40",
                [] { return Masked(40, 5, 3, 16, 6, k4444); },
                [] { return Masked(56, 5, 3, 16, 3, k4444); },
                {4, 4, 4, 4}},
        BmpCase{"v4_alpha", [] { return Masked(108, 5, 3, 32, 3, k8888); }, nullptr},
        BmpCase{"v5_alpha_top_down", [] { return Masked(124, 5, -3, 32, 3, k8888); }, nullptr},
        BmpCase{"rgb32_fourth_byte_alpha", [] { return Rgb32(true); }, nullptr},
        BmpCase{"rgb32_fourth_byte_zero", [] { return Rgb32(false); }, nullptr}),
    [](const ::testing::TestParamInfo<BmpCase>& info) { return std::string(info.param.name); });

// A picture larger than the thumbnail, averaged into blocks on the way: each quadrant keeps its
// colour and place, stored from the bottom up or the top down.
TEST(BmpDecode, ReducesALargePictureKeepingOrientation) {
    const QImage source = QuadrantImage(900, 600);
    for (const bool topDown : {false, true}) {
        BmpSpec s = Spec(40, 900, topDown ? -600 : 600, 24);
        for (int r = 0; r < 600; ++r) {
            const int y = topDown ? r : 599 - r;
            QByteArray row;
            for (int x = 0; x < 900; ++x) {
                const QRgb c = source.pixel(x, y);
                row += char(qBlue(c));
                row += char(qGreen(c));
                row += char(qRed(c));
            }
            s.pixels += row;
        }
        const DecodeResult result = Decode(WriteBmp(s), 90);
        ASSERT_TRUE(result.picture);
        ASSERT_EQ(result.picture->width, 90);
        ASSERT_EQ(result.picture->height, 60);
        const QColor expected[4] = {QColor(255, 0, 0), QColor(0, 255, 0), QColor(0, 0, 255), QColor(255, 255, 0)};
        for (int q = 0; q < 4; ++q) {
            const QColor got = PixelAt(*result.picture, q % 2 ? 67 : 22, q / 2 ? 45 : 15);
            EXPECT_LE(ColourDistance(got, expected[q]), 1) << "quadrant " << q << (topDown ? " top-down" : "");
        }
    }
}

// Run-length data that strays past the row is cut at its end rather than spilling into the
// next row, and data after the last row is not read.
TEST(BmpDecode, RunsStayWithinTheirRowAndThePicture) {
    const std::vector<QRgb> palette = Palette(3);
    auto colour = [&](int i) { return QColor(palette[size_t(i)]); };
    const QByteArray runPastRow = QByteArray::fromHex(
        "0601"
        "0000"
        "0102"
        "0001");
    const DecodeResult pastRow = Decode(WriteBmp(Rle(1, 4, 2, 3, runPastRow)), 64);
    ASSERT_TRUE(pastRow.picture);
    for (int x = 0; x < 4; ++x) EXPECT_EQ(PixelAt(*pastRow.picture, x, 1), colour(1)) << x;
    EXPECT_EQ(PixelAt(*pastRow.picture, 0, 0), colour(2));
    for (int x = 1; x < 4; ++x) EXPECT_EQ(PixelAt(*pastRow.picture, x, 0), colour(0)) << x;

    const QByteArray runPastEnd = QByteArray::fromHex(
        "0201"
        "0000"
        "0402"
        "0000");
    const DecodeResult pastEnd = Decode(WriteBmp(Rle(1, 4, 1, 3, runPastEnd)), 64);
    ASSERT_TRUE(pastEnd.picture);
    EXPECT_EQ(PixelAt(*pastEnd.picture, 1, 0), colour(1));
    EXPECT_EQ(PixelAt(*pastEnd.picture, 2, 0), colour(0));
}

TEST(BmpDecode, EmbeddedPngIsDrawn) {
    BmpSpec s = Spec(40, 30, 20, 0, 5);
    s.pixels = EncodeQt(QuadrantImage(30, 20), "png");
    const DecodeResult result = Decode(WriteBmp(s), 64);
    ASSERT_TRUE(result.picture);
    EXPECT_EQ(result.picture->width, 30);
    EXPECT_LE(ColourDistance(PixelAt(*result.picture, 22, 15), QColor(255, 255, 0)), 1);
}

TEST(BmpSniff, KnowsEveryHeaderSize) {
    for (uint32_t size : {12u, 16u, 24u, 40u, 52u, 56u, 64u, 108u, 124u}) {
        QByteArray head = WriteBmp(Indexed(size == 12 ? 12 : 40, 4, 4, 8, 2, 2));
        head.replace(14, 4, QByteArray(reinterpret_cast<const char*>(&size), 4));
        EXPECT_EQ(SniffFormat(reinterpret_cast<const uint8_t*>(head.constData()), size_t(head.size())),
                  SniffedFormat::Bmp)
            << size;
    }
    for (uint32_t size : {0u, 8u, 15u, 65u, 100u, 125u}) {
        QByteArray head = WriteBmp(Indexed(40, 4, 4, 8, 2, 2));
        head.replace(14, 4, QByteArray(reinterpret_cast<const char*>(&size), 4));
        EXPECT_NE(SniffFormat(reinterpret_cast<const uint8_t*>(head.constData()), size_t(head.size())),
                  SniffedFormat::Bmp)
            << size;
    }
}

QByteArray Patched(QByteArray bmp, qsizetype at, uint32_t value) {
    QByteArray field;
    Put32(field, value);
    return bmp.replace(at, 4, field);
}

QByteArray PatchedBits(QByteArray bmp, int bits) {
    QByteArray field;
    Put16(field, uint32_t(bits));
    return bmp.replace(28, 2, field);
}

// Each is one of ours and broken: refused, not handed on, and never a crash. The limits are the
// real worker's, so a decoder that allocated what a header claims would be refused by them too
// late: AddressSanitizer runs and the memory tests see that.
TEST(BmpDecode, RefusesHostileBitmaps) {
    const QByteArray plain = WriteBmp(Indexed(40, 8, 8, 8, 256, 256));
    const QByteArray masked = WriteBmp(Masked(40, 4, 4, 32, 3, k8888));
    const QByteArray rle = WriteBmp(Rle(1, 7, 5, 4, kRle8));
    const std::pair<const char*, QByteArray> inputs[] = {
        {"truncated pixels", plain.left(plain.size() - 40)},
        {"huge dimensions, tiny file", Patched(Patched(plain, 18, 30000), 22, 30000)},
        {"huge run-length picture, tiny file", Patched(Patched(rle, 18, 60000), 22, 60000)},
        {"palette past the end", Patched(plain.left(54 + 100), 46, 256)},
        {"run-length data ends early", rle.left(rle.size() - 6)},
        {"zero mask", Patched(masked, 54, 0)},
        {"overlapping masks", Patched(masked, 58, 0x00FFFF00)},
        {"scattered mask", Patched(masked, 54, 0x00F0F000)},
        {"0 bits per pixel", PatchedBits(plain, 0)},
        {"3 bits per pixel", PatchedBits(plain, 3)},
        {"64 bits per pixel", PatchedBits(plain, 64)},
        {"negative width", Patched(plain, 18, uint32_t(-8))},
        {"height of INT_MIN", Patched(plain, 22, uint32_t(INT_MIN))},
        {"run-length with 24 bits", PatchedBits(rle, 24)},
        {"os/2 huffman coding", Patched(WriteBmp(Indexed(64, 8, 8, 1, 2, 2)), 30, 3)},
        {"pixels offset past the end", Patched(plain, 10, uint32_t(plain.size()))},
        {"png payload that is a bitmap",
         [] {
             BmpSpec s = Spec(40, 8, 8, 0, 5);
             s.pixels = WriteBmp(Indexed(40, 8, 8, 8, 2, 2));
             return WriteBmp(s);
         }()},
    };
    for (const auto& [name, bytes] : inputs) {
        const DecodeResult result = Decode(bytes, 64);
        EXPECT_TRUE(result.recognised) << name;
        EXPECT_FALSE(result.picture) << name;
    }
}

}  // namespace
