// SPDX-FileCopyrightText: 2026 The Quorvane Pictolith developers
//
// SPDX-License-Identifier: GPL-3.0-or-later

// The image buffer: row geometry, the platform-bitmap binding and the conversions the save path uses.
#include "imageio/bitmap.h"
#include "imageio/image_io.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

namespace {

struct RowLengthCase {
    int width;
    int bitCount;
    int expected;
};

class RowLengthTest : public ::testing::TestWithParam<RowLengthCase> {};

// Expects RowLength to round width × bitCount bits up to whole 32-bit words and give the result in
// bytes, so every row starts on a 4-byte boundary.
TEST_P(RowLengthTest, PadsToWholeWords) {
    const RowLengthCase& c = GetParam();
    EXPECT_EQ(RowLength(c.width, c.bitCount), c.expected);
}

// Worked rows: 5 × 24 bits = 15 bytes, rounded to 16; 53 × 24 = 159 bytes, rounded to 160; 33 × 1
// bit = 5 bytes, rounded to 8; 7 × 32 = 28, already whole; width 0 gives 0. Each width and depth
// pair appears only once, because the generated names below must differ.
INSTANTIATE_TEST_SUITE_P(Widths, RowLengthTest,
                         ::testing::Values(RowLengthCase{1, 24, 4}, RowLengthCase{5, 24, 16}, RowLengthCase{4, 24, 12},
                                           RowLengthCase{96, 24, 288}, RowLengthCase{53, 24, 160},
                                           RowLengthCase{1, 1, 4}, RowLengthCase{33, 1, 8}, RowLengthCase{3, 8, 4},
                                           RowLengthCase{7, 32, 28}, RowLengthCase{0, 24, 0}),
                         [](const auto& info) {
                             // Builds a name such as "w53_bits24" from the case, because
                             // googletest names may hold only letters, digits and underscores.
                             return "w" + std::to_string(info.param.width) + "_bits" +
                                    std::to_string(info.param.bitCount);
                         });

// Checks the format table: bits per pixel and channels per pixel for the packed formats, and 0
// bits for ioNone.
TEST(PixelFormatTable, BitsAndSamples) {
    EXPECT_EQ(PixelFormatBitCount(io24RGB), 24);
    EXPECT_EQ(PixelFormatChannelCount(io24RGB), 3);
    EXPECT_EQ(PixelFormatBitCount(io32RGB), 32);
    EXPECT_EQ(PixelFormatChannelCount(io32RGB), 4);
    EXPECT_EQ(PixelFormatBitCount(io1g), 1);
    EXPECT_EQ(PixelFormatBitCount(ioRGB48), 48);
    EXPECT_EQ(PixelFormatBitCount(ioNone), 0);
}

// Returns a 24-bit platform bitmap of one colour. FillRect's right and bottom bounds are
// exclusive, so (0, 0, width, height) covers every pixel.
TBitmap Filled24(int width, int height, TIOColorBGR colour) {
    TBitmap bitmap;
    bitmap.SetBitsPerPixel(24);
    bitmap.SetSize(width, height);
    bitmap.FillRect(0, 0, width, height, colour);
    return bitmap;
}

// A fresh view's buffer is bound to the view's platform bitmap and starts empty at 24 bits.
// Assigning a new bitmap to that target must show through the same buffer reference, with no
// rebinding call.
TEST(ImageViewHandOff, BufferFollowsTheAssignedBitmap) {
    TImageView view;
    TIOBitmap& buffer = view.IEBitmap();
    EXPECT_EQ(buffer.Location(), ioTBitmap);
    EXPECT_EQ(buffer.PixelFormat(), io24RGB);
    EXPECT_EQ(buffer.Width(), 0);

    TBitmap* target = view.GetIO()->GetBitmap();
    ASSERT_NE(target, nullptr);
    // GetIO returns the same object on each call, and that object does not own the buffer.
    EXPECT_EQ(view.GetIO(), view.GetIO());
    EXPECT_FALSE(view.GetIO()->OwnsBuffer());

    *target = Filled24(5, 3, RGBColor(10, 20, 30));
    EXPECT_EQ(buffer.Width(), 5);
    EXPECT_EQ(buffer.Height(), 3);
    // Five pixels of three bytes give 15 bytes, padded to 16.
    EXPECT_EQ(buffer.RowLength(), 16);
    EXPECT_EQ(buffer.ScanLine(2)[0], 30);  // B of the bottom row's first pixel

    // Same size and depth again: the buffer must read the new pixels, not the old memory.
    *target = Filled24(5, 3, RGBColor(200, 100, 50));
    EXPECT_EQ(buffer.Width(), 5);
    // RGBColor takes red, green, blue, but the bytes are stored blue, green, red, so byte 0 holds
    // 50.
    EXPECT_EQ(buffer.ScanLine(0)[0], 50);
    // Byte 14 is red of pixel 4 (4 × 3 + 2), which holds 200.
    EXPECT_EQ(buffer.ScanLine(2)[14], 200);
    // The buffer's row is the bitmap's own row, not a second copy of it.
    EXPECT_EQ(buffer.ScanLine(1), target->ScanLine(1));
}

// Each pixel gets distinct first three bytes and a fourth byte of 7. Converting to 24 bits must
// keep those three bytes in order and drop the fourth.
TEST(ImageViewHandOff, ThirtyTwoBitBitmapConvertsKeepingBlueGreenRed) {
    TImageView view;
    TBitmap source;
    source.SetBitsPerPixel(32);
    source.SetSize(3, 2);
    for (int y = 0; y < 2; ++y)
        for (int x = 0; x < 3; ++x) {
            uint8_t* p = source.ScanLine(y) + x * 4;
            p[0] = uint8_t(x * 40 + y);
            p[1] = uint8_t(100 + x);
            p[2] = uint8_t(200 + y);
            p[3] = 7;
        }
    *view.GetIO()->GetBitmap() = source;
    TIOBitmap& buffer = view.IEBitmap();
    EXPECT_EQ(buffer.PixelFormat(), io32RGB);
    // The fourth byte of a 32-bit platform bitmap does not make an alpha channel.
    EXPECT_FALSE(buffer.HasAlphaChannel());
    buffer.ConvertPixelFormat(io24RGB);
    EXPECT_EQ(buffer.PixelFormat(), io24RGB);
    // Three pixels × 3 bytes = 9, padded to 12.
    EXPECT_EQ(buffer.RowLength(), 12);
    for (int y = 0; y < 2; ++y)
        for (int x = 0; x < 3; ++x) {
            const uint8_t* p = buffer.ScanLine(y) + x * 3;
            EXPECT_EQ(p[0], x * 40 + y);
            EXPECT_EQ(p[1], 100 + x);
            EXPECT_EQ(p[2], 200 + y);
        }
}

// The pixel format of an 8-bit bitmap depends on its colour table. An unchanged ramp reads as
// io8g; one changed entry makes the buffer io8p with the whole 256-entry table as its palette.
TEST(ImageViewHandOff, EightBitTableDecidesGreyOrPalette) {
    TImageView view;
    TBitmap grey;
    grey.SetBitsPerPixel(8);  // a grey ramp table
    grey.SetSize(4, 4);
    *view.GetIO()->GetBitmap() = grey;
    EXPECT_EQ(view.IEBitmap().PixelFormat(), io8g);

    TBitmap paletted = grey;
    paletted.ColorTable()[3] = RGBColor(255, 0, 0);
    *view.GetIO()->GetBitmap() = paletted;
    TIOBitmap& buffer = view.IEBitmap();
    EXPECT_EQ(buffer.PixelFormat(), io8p);
    ASSERT_EQ(buffer.PaletteCount(), 256);
    EXPECT_EQ(buffer.PaletteColor(3), RGBColor(255, 0, 0));
    // Entries other than the changed one keep their ramp value: entry 4 is (4, 4, 4).
    EXPECT_EQ(buffer.PaletteColor(4), RGBColor(4, 4, 4));
}

// In 1-bit rows the most significant bit is the leftmost pixel and a set bit is white. So 0x80
// lights pixel 0, and 0x40 lights pixel 1.
TEST(MemoryBuffer, RowsAreStoredBottomUpAndConvert) {
    TIOBitmap buffer;
    ASSERT_TRUE(buffer.Allocate(2, 2, io1g));
    EXPECT_EQ(buffer.Location(), ioMemory);
    buffer.ScanLine(0)[0] = 0x80;                       // top row: white, black
    buffer.ScanLine(1)[0] = 0x40;                       // bottom row: black, white
    EXPECT_GT(buffer.ScanLine(0), buffer.ScanLine(1));  // the last row comes first in memory
    buffer.ConvertPixelFormat(io24RGB);
    EXPECT_EQ(buffer.PixelFormat(), io24RGB);
    // Top row at 24 bits: byte 0 is blue of white pixel 0 (255), and byte 3 is blue of black pixel
    // 1 (0).
    EXPECT_EQ(buffer.ScanLine(0)[0], 255);
    EXPECT_EQ(buffer.ScanLine(0)[3], 0);
    EXPECT_EQ(buffer.ScanLine(1)[0], 0);
    // Byte 5 is red of pixel 1 in the bottom row, which was white.
    EXPECT_EQ(buffer.ScanLine(1)[5], 255);
    buffer.ConvertPixelFormat(io1g);
    // Masking with 0xC0 keeps only the two bits that carry pixels, so the round trip must give
    // back the same bits.
    EXPECT_EQ(buffer.ScanLine(0)[0] & 0xC0, 0x80);
    EXPECT_EQ(buffer.ScanLine(1)[0] & 0xC0, 0x40);
}

TEST(MemoryBuffer, NewRowsStartClearedPaddingIncluded) {
    // Memory a previous buffer filled is handed out again by the allocator; none of it may show
    // in the new buffer, whose row padding is written to files as it stands.
    for (int round = 0; round < 2; ++round) {
        TIOBitmap used;
        // 301 × 3 = 903 bytes, so each row has one padding byte (row length 904). Each round fills
        // a same-sized buffer with a pattern and frees it when the scope ends.
        ASSERT_TRUE(used.Allocate(301, 40, io24RGB));
        for (int y = 0; y < 40; ++y) std::memset(used.ScanLine(y), 0xA5, size_t(used.RowLength()));
    }
    TIOBitmap buffer;
    ASSERT_TRUE(buffer.Allocate(301, 40, io24RGB));
    ASSERT_EQ(buffer.Location(), ioMemory);
    // Checks every byte up to RowLength, the padding byte included.
    for (int y = 0; y < 40; ++y)
        for (int i = 0; i < buffer.RowLength(); ++i) ASSERT_EQ(buffer.ScanLine(y)[i], 0) << y << ", " << i;
    // Three black pixels made 1-bit: the five unused bits of the row's byte and its padding
    // bytes stay clear.
    TIOBitmap grey;
    // The freshly allocated pixels are all zero, that is black, so after conversion every 1-bit
    // row byte must be 0. RowLength(3, 1) is 4 bytes.
    ASSERT_TRUE(grey.Allocate(3, 2, io24RGB));
    grey.ConvertPixelFormat(io1g);
    for (int y = 0; y < 2; ++y)
        for (int i = 0; i < grey.RowLength(); ++i) EXPECT_EQ(grey.ScanLine(y)[i], 0) << y << ", " << i;
}

// ---- The 1-bit copy of one-bit output

// A memory buffer of `format` whose pixel (x, y) is paint(x, y); io8p takes the colours in
// order of first appearance as its palette, io8g the red byte.
template <class Paint>
std::unique_ptr<TIOBitmap> Painted(int width, int height, TIOPixelFormatId format, Paint paint) {
    // The location is set to memory before Allocate, so the buffer is not bound to a platform
    // bitmap.
    auto b = std::make_unique<TIOBitmap>();
    b->SetLocation(ioMemory);
    EXPECT_TRUE(b->Allocate(width, height, format));
    std::vector<TIOColorBGR> palette;
    for (int y = 0; y < height; ++y) {
        uint8_t* row = b->ScanLine(y);
        for (int x = 0; x < width; ++x) {
            const TIOColorBGR c = paint(x, y);
            switch (format) {
            case io8p: {
                // Builds the palette in order of first appearance. The index is stored in one
                // byte, so a picture may use at most 256 distinct colours.
                auto found = std::find(palette.begin(), palette.end(), c);
                if (found == palette.end()) found = palette.insert(palette.end(), c);
                row[x] = static_cast<uint8_t>(found - palette.begin());
                break;
            }
            case io8g: row[x] = c.R; break;
            // The fourth byte gets the same fixed value for every pixel, independent of the
            // colour.
            case io32RGB: row[x * 4] = c.B, row[x * 4 + 1] = c.G, row[x * 4 + 2] = c.R, row[x * 4 + 3] = 0x5A; break;
            // Any other format is written as three bytes in blue, green, red order.
            default: row[x * 3] = c.B, row[x * 3 + 1] = c.G, row[x * 3 + 2] = c.R; break;
            }
        }
    }
    if (format == io8p) {
        // Pads the palette to 256 entries before handing it to the buffer.
        palette.resize(256);
        b->SetPalette(palette);
    }
    return b;
}

// The bits of a 1-bit buffer, one per pixel, rows from the top.
std::vector<int> BitsOf(TIOBitmap& bits) {
    // Pixel x sits in byte x / 8 at bit 7 − x % 8. For example, x = 9 is byte 1, shifted right by
    // 6 (mask 0x40).
    std::vector<int> out;
    for (int y = 0; y < bits.Height(); ++y)
        for (int x = 0; x < bits.Width(); ++x) out.push_back((bits.ScanLine(y)[x / 8] >> (7 - x % 8)) & 1);
    return out;
}

struct TwoColourCase {
    const char* name;
    TIOPixelFormatId format;
    TIOColorBGR first;  // the colour of pixel (0, 0)
    TIOColorBGR second;
    int firstBit;  // 1: the first colour is the lighter
};

class OneBitTwoColours : public ::testing::TestWithParam<TwoColourCase> {};

// Pixels where (x + y) % 3 == 0 get the first colour, so pixel (0, 0) always does. Whatever the
// source format, the lighter of the two colours must become bit 1 and the darker bit 0, rather
// than each being compared with a fixed threshold.
TEST_P(OneBitTwoColours, DarkerIsBlackWhateverTheFormat) {
    const TwoColourCase& c = GetParam();
    auto picture = Painted(13, 5, c.format, [&](int x, int y) { return (x + y) % 3 == 0 ? c.first : c.second; });
    // The copy must keep the source's 13 × 5 size and be io1g.
    const std::unique_ptr<TIOBitmap> bits = OneBitCopy(*picture);
    ASSERT_EQ(bits->PixelFormat(), io1g);
    ASSERT_EQ(bits->Width(), 13);
    ASSERT_EQ(bits->Height(), 5);
    std::vector<int> expected;
    for (int y = 0; y < 5; ++y)
        for (int x = 0; x < 13; ++x) expected.push_back((x + y) % 3 == 0 ? c.firstBit : 1 - c.firstBit);
    EXPECT_EQ(BitsOf(*bits), expected);
}

INSTANTIATE_TEST_SUITE_P(Cases, OneBitTwoColours,
                         ::testing::Values(
                             // Both colours dark: a threshold would make both black.
                             TwoColourCase{"LighterFirst", io24RGB, RGBColor(255, 0, 0), RGBColor(0, 0, 128), 1},
                             TwoColourCase{"DarkerFirst", io24RGB, RGBColor(0, 0, 128), RGBColor(255, 0, 0), 0},
                             TwoColourCase{"Palette", io8p, RGBColor(10, 200, 10), RGBColor(200, 10, 10), 1},
                             TwoColourCase{"ThirtyTwoBits", io32RGB, RGBColor(0, 0, 128), RGBColor(255, 0, 0), 0},
                             TwoColourCase{"Grey", io8g, RGBColor(200, 200, 200), RGBColor(40, 40, 40), 1},
                             // Luminance 10.5 and 10.48 both round to 10: the colour met first is black.
                             TwoColourCase{"TieGoesToTheFirstMet", io24RGB, RGBColor(50, 0, 0), RGBColor(0, 0, 131),
                                           0}),
                         [](const auto& info) { return std::string(info.param.name); });

// With three colours the copy falls back to a threshold. Every row is black, white, light grey
// (200), giving bits 0, 1, 1 in each of the two rows.
TEST(OneBitCopy, WithoutExactlyTwoColoursTheBufferThresholds) {
    // A third colour in the first row: light grey is white.
    auto three = Painted(3, 2, io24RGB, [](int x, int) {
        return x == 0 ? RGBColor(0, 0, 0) : (x == 1 ? RGBColor(255, 255, 255) : RGBColor(200, 200, 200));
    });
    EXPECT_EQ(BitsOf(*OneBitCopy(*three)), (std::vector<int>{0, 1, 1, 0, 1, 1}));
    // One colour stays one level.
    auto light = Painted(3, 2, io8p, [](int, int) { return RGBColor(250, 240, 230); });
    // A single colour keeps one level for the whole picture: a light colour gives all ones, and
    // (9, 9, 9) gives all zeros.
    EXPECT_EQ(BitsOf(*OneBitCopy(*light)), (std::vector<int>(6, 1)));
    auto dark = Painted(3, 2, io24RGB, [](int, int) { return RGBColor(9, 9, 9); });
    EXPECT_EQ(BitsOf(*OneBitCopy(*dark)), (std::vector<int>(6, 0)));
}

// Levels x × 20 + y stay grey in every format. In lastBlue only the bottom-right pixel, the last
// one visited, differs, and only in blue, so the check has to reach every pixel or palette entry
// to reject it.
TEST(GreyPicture, EveryPixelOrPaletteEntryDecides) {
    auto grey = [](int x, int y) {
        return RGBColor(static_cast<uint8_t>(x * 20 + y), static_cast<uint8_t>(x * 20 + y),
                        static_cast<uint8_t>(x * 20 + y));
    };
    // Grey but for the last pixel, which only blue tells apart.
    auto lastBlue = [&](int x, int y) { return x == 6 && y == 3 ? RGBColor(9, 9, 10) : grey(x, y); };
    for (TIOPixelFormatId format : {io24RGB, io32RGB, io8p}) {
        EXPECT_TRUE(IsGreyPicture(*Painted(7, 4, format, grey))) << int(format);  // io32RGB's fourth byte is not grey
        EXPECT_FALSE(IsGreyPicture(*Painted(7, 4, format, lastBlue))) << int(format);
    }
    EXPECT_TRUE(IsGreyPicture(*Painted(7, 4, io8g, grey)));
}

// Allocate refuses a zero width and ioNone, leaving the buffer empty. Repeating the same size and
// format keeps the same memory and its contents, and an io8p allocation comes with 256 palette
// entries.
TEST(MemoryBuffer, AllocateRefusesEmptySizesAndSameRequestIsANoOp) {
    TIOBitmap buffer;
    EXPECT_FALSE(buffer.Allocate(0, 5, io24RGB));
    EXPECT_EQ(buffer.Width(), 0);
    EXPECT_FALSE(buffer.Allocate(5, 5, ioNone));
    ASSERT_TRUE(buffer.Allocate(5, 5, io24RGB));
    uint8_t* first = buffer.ScanLine(0);
    first[0] = 42;
    EXPECT_TRUE(buffer.Allocate(5, 5, io24RGB));
    EXPECT_EQ(buffer.ScanLine(0), first);
    EXPECT_EQ(buffer.ScanLine(0)[0], 42);
    ASSERT_TRUE(buffer.Allocate(2, 2, io8p));
    EXPECT_EQ(buffer.PaletteCount(), 256);
}

// A buffer bound to a platform bitmap refuses float, CMYK, 48-bit and Lab formats and stays empty
// after each refusal. A 16-bit grey request is accepted but stored as io8g.
TEST(PlatformBuffer, RefusesFormatsABitmapCannotHold) {
    TImageView view;
    TIOBitmap& buffer = view.IEBitmap();
    for (TIOPixelFormatId format : {io32f, ioCMYK, ioRGB48, ioCIELab}) {
        EXPECT_FALSE(buffer.Allocate(4, 4, format)) << int(format);
        EXPECT_EQ(buffer.Width(), 0);
    }
    ASSERT_TRUE(buffer.Allocate(4, 4, io16g));
    EXPECT_EQ(buffer.PixelFormat(), io8g);
}

TEST(AlphaChannel, MadeOnDemandFullAndCopiedWithTheBuffer) {
    TIOBitmap buffer;
    ASSERT_TRUE(buffer.Allocate(3, 2, io24RGB));
    EXPECT_FALSE(buffer.HasAlphaChannel());
    // Reading alpha from a buffer without a channel returns 255 and creates the channel, fully
    // opaque and marked Full.
    EXPECT_EQ(buffer.AlphaAt(2, 1), 255);
    ASSERT_TRUE(buffer.HasAlphaChannel());
    TIOBitmap& alpha = buffer.AlphaChannel();
    EXPECT_TRUE(alpha.IsAlphaBuffer());
    EXPECT_TRUE(alpha.Full());
    alpha.ScanLine(1)[2] = 9;
    alpha.SetFull(false);
    // CheckFull recomputes the flag from the pixels. One byte of 9 keeps it false.
    alpha.CheckFull();
    EXPECT_FALSE(alpha.Full());

    TIOBitmap copy;
    // AssignFrom copies the alpha channel along with the pixels. Assigning from a buffer without
    // alpha removes the channel from the copy.
    copy.AssignFrom(buffer);
    ASSERT_TRUE(copy.HasAlphaChannel());
    EXPECT_EQ(copy.AlphaAt(2, 1), 9);

    TIOBitmap plain;
    ASSERT_TRUE(plain.Allocate(3, 2, io24RGB));
    copy.AssignFrom(plain);
    EXPECT_FALSE(copy.HasAlphaChannel());

    // Filling with 255 makes the channel Full again.
    alpha.Fill(255);
    EXPECT_TRUE(alpha.Full());
}

// PlatformBitmap turns a memory buffer into a platform bitmap of the same size and moves the
// location to ioTBitmap. Byte 3 of bottom row 2 (blue of pixel 1) survives, and the buffer's rows
// are afterwards the bitmap's own rows.
TEST(PlatformBuffer, PlatformBitmapMovesMemoryPixels) {
    TIOBitmap buffer;
    ASSERT_TRUE(buffer.Allocate(2, 3, io24RGB));
    buffer.ScanLine(2)[3] = 77;
    TBitmap& bitmap = buffer.PlatformBitmap();
    EXPECT_EQ(buffer.Location(), ioTBitmap);
    EXPECT_EQ(bitmap.Width(), 2);
    EXPECT_EQ(bitmap.Height(), 3);
    EXPECT_EQ(bitmap.ScanLine(2)[3], 77);
    EXPECT_EQ(buffer.ScanLine(2), bitmap.ScanLine(2));
}

// 32 << 20 is 33 554 432 bytes.
TEST(TempFileStore, ThresholdIsAtLeastThirtyTwoMebibytes) { EXPECT_GE(TempFileThreshold(), uint64_t{32} << 20); }

}  // namespace
