// SPDX-FileCopyrightText: 2026 The Quorvane Pictolith developers
//
// SPDX-License-Identifier: GPL-3.0-or-later

// The GIF writer: the file layout byte by byte where it can be worked out by hand, pixels checked
// with giflib, the one-bit path, transparency, progress and the abort rules.
#include "gif_test_support.h"

#include "imageio/errors.h"
#include "imageio/gif_lzw.h"
#include "imageio/gif_writer.h"
#include "imageio/image_io.h"
#include "imageio/quantizer.h"
#include "imageio/stream.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <array>
#include <filesystem>
#include <fstream>
#include <iterator>

namespace {

using giftest::DecodeGif;
using giftest::GradientPicture;
using giftest::MakePicture;

// The writer's calls as the save makes them: a progress record whose handler records every
// percentage and can raise the abort flag at a chosen point.
struct GifRun {
    // The writer's target and the callback owner; its Params and AbortRequested are what the
    // writer reads and changes.
    TImageIO io;
    TIOProgressRecord progress;
    std::vector<int> reported;
    // -1 is never a reported percentage, so by default the handler never raises the abort flag.
    int abortAt = -1;

    // Points the record's handler, sender and abort flag at io, so the writer's reports arrive in
    // io.OnProgress and a flag raised there, or set on io before the call, is seen by the writer.
    GifRun() {
        progress.Handler = &io;
        progress.Sender = &io;
        progress.AbortFlag = &io.AbortRequested;
        // Records every percentage in call order; when one equals abortAt the flag goes up inside
        // that report, so the writer meets it at its next check.
        io.OnProgress = [this](void*, int percent) {
            reported.push_back(percent);
            if (percent == abortAt) io.AbortRequested = 1;
        };
    }

    // The cast assumes a TIOMemoryStream, which every caller here passes; the result is a copy of
    // every byte the stream accepted.
    std::vector<uint8_t> Write(TIOBitmap& picture, TIOStream& stream) {
        WriteGifImage(stream, picture, io.Params, progress);
        return static_cast<TIOMemoryStream&>(stream).Data();
    }

    std::vector<uint8_t> Write(TIOBitmap& picture) {
        TIOMemoryStream stream;
        return Write(picture, stream);
    }
};

// Returns data[from, from + count) without a bounds check, so callers first make sure the file is
// long enough, as the first test does with ASSERT_GT.
std::vector<uint8_t> Bytes(const std::vector<uint8_t>& data, size_t from, size_t count) {
    return std::vector<uint8_t>(data.begin() + static_cast<std::ptrdiff_t>(from),
                                data.begin() + static_cast<std::ptrdiff_t>(from + count));
}

// Reads three bytes per pixel, so it suits only 24-bit rows; the bytes go into TIOColorBGR in
// their stored order.
TIOColorBGR ColourAt(TIOBitmap& picture, int x, int y) {
    const uint8_t* p = picture.ScanLine(y) + x * 3;
    return TIOColorBGR{p[0], p[1], p[2]};
}

// Table entries in file order (red, green, blue) from offset 13.
TIOColorBGR TableEntry(const std::vector<uint8_t>& gif, int index) {
    // The 6-byte signature and the 7-byte logical screen descriptor come first, so entry 5 starts
    // at 13 + 15 = 28.
    const size_t at = 13 + static_cast<size_t>(index) * 3;
    return RGBColor(gif[at], gif[at + 1], gif[at + 2]);
}

// 256 entries of three bytes fill offsets 13 to 780, so offset 781 is the first byte of the
// graphic control extension.
constexpr size_t kAfterTable = 13 + 768;  // with eight bits per pixel

TEST(GifWriter, FiftyTwoSquareLearnedPictureHasTheDefaultLayout) {
    auto picture = GradientPicture(52, 52);
    GifRun run;
    const std::vector<uint8_t> gif = run.Write(*picture);
    ASSERT_GT(gif.size(), kAfterTable + 20);

    // "GIF89a", then width and height 52 (0x34) as little-endian pairs, then packed 0xF7: global
    // table present, colour resolution 7 and size field 7, meaning 2^(7+1) = 256 entries.
    EXPECT_EQ(Bytes(gif, 0, 11),
              (std::vector<uint8_t>{0x47, 0x49, 0x46, 0x38, 0x39, 0x61, 0x34, 0x00, 0x34, 0x00, 0xF7}));
    // Byte 12 is the pixel aspect ratio; byte 11, the background index, is read rather than fixed
    // because it depends on the learned table.
    EXPECT_EQ(gif[12], 0x00);
    // Background and transparent colours are both black: one lookup, one index.
    const uint8_t background = gif[11];
    // Graphic control extension: 0x21 0xF9 and block size 4, then packed 0x08, which is disposal
    // method 2 (0x08 >> 2) with the transparency flag clear, then a zero delay.
    EXPECT_EQ(Bytes(gif, kAfterTable, 6), (std::vector<uint8_t>{0x21, 0xF9, 0x04, 0x08, 0x00, 0x00}));
    // The transparent index slot holds the background index even though the flag is clear.
    EXPECT_EQ(gif[kAfterTable + 6], background);
    // Block terminator, then the image descriptor (0x2C, left and top 0, 52 by 52, packed 0: no
    // local table, not interlaced) and the LZW minimum code size 8.
    EXPECT_EQ(Bytes(gif, kAfterTable + 7, 12),
              (std::vector<uint8_t>{0x00, 0x2C, 0x00, 0x00, 0x00, 0x00, 0x34, 0x00, 0x34, 0x00, 0x00, 0x08}));
    // With no comment lines set, an empty comment extension (0x21 0xFE and its zero terminator) is
    // still written before the trailer 0x3B.
    EXPECT_EQ(Bytes(gif, gif.size() - 4, 4), (std::vector<uint8_t>{0x21, 0xFE, 0x00, 0x3B}));
    // Progress comes in exactly four steps, and none of them raised the abort flag.
    EXPECT_EQ(run.reported, (std::vector<int>{0, 30, 70, 100}));
    EXPECT_EQ(run.io.AbortRequested, 0);

    // A decoder we did not write sees the quantizer's table and, for every pixel, the index the
    // quantizer gives its colour; the colours stay close to the original's.
    const auto decoded = DecodeGif(gif);
    ASSERT_TRUE(decoded.has_value());
    ASSERT_EQ(decoded->width, 52);
    ASSERT_EQ(decoded->height, 52);
    // -1 because the transparency flag is clear; disposal 2 matches the packed byte above.
    EXPECT_EQ(decoded->transparentIndex, -1);
    EXPECT_EQ(decoded->disposal, 2);
    // A quantizer built over the same picture fills map with the table the writer must have used,
    // so the learning gives the same result for the same picture.
    std::array<TIOColorBGR, 256> map{};
    TIOQuantizer quantizer(*picture, map.data(), 256);
    ASSERT_EQ(decoded->palette.size(), 256u);
    for (size_t i = 0; i < 256; ++i) ASSERT_EQ(decoded->palette[i], map[i]) << i;
    // Black goes through the same quantizer, so the background index is whichever entry that
    // quantizer maps black to.
    EXPECT_EQ(background, quantizer.MapColor(RGBColor(0, 0, 0)));
    double total = 0;
    for (int y = 0; y < 52; ++y) {
        for (int x = 0; x < 52; ++x) {
            const TIOColorBGR want = ColourAt(*picture, x, y);
            ASSERT_EQ(decoded->indices[static_cast<size_t>(y * 52 + x)], quantizer.MapColor(want)) << x << "," << y;
            const TIOColorBGR got = decoded->PixelColour(x, y);
            // Absolute differences summed over three channels, so the per-pixel average below is
            // on a 0 to 765 scale.
            total += std::abs(want.R - got.R) + std::abs(want.G - got.G) + std::abs(want.B - got.B);
        }
    }
    // 256 colours for a gradient through the whole cube learned from 1352 samples: about 20.
    EXPECT_LT(total / (52 * 52), 30.0);

    // The same picture gives the same bytes every time.
    GifRun again;
    EXPECT_EQ(again.Write(*picture), gif);
}

// x / 5 % 5 gives bands 0-4, 5-9, 10-14, 15-19 and 20-22, so the five colours first appear left to
// right in list order.
TEST(GifWriter, FewColoursAreWrittenExactlyInOrderOfFirstAppearance) {
    const std::vector<TIOColorBGR> colours{RGBColor(250, 10, 10), RGBColor(10, 250, 10), RGBColor(10, 10, 250),
                                           RGBColor(255, 255, 0), RGBColor(1, 2, 3)};
    auto picture = MakePicture(23, 11, io24RGB, [&](int x, int y) {
        (void)y;
        return colours[static_cast<size_t>(x / 5 % 5)];
    });
    GifRun run;
    const std::vector<uint8_t> gif = run.Write(*picture);
    // Five distinct colours give the exact table in first-seen order, and every unused entry is
    // zero.
    for (size_t i = 0; i < colours.size(); ++i) EXPECT_EQ(TableEntry(gif, static_cast<int>(i)), colours[i]) << i;
    for (int i = 5; i < 256; ++i) ASSERT_EQ(TableEntry(gif, i), RGBColor(0, 0, 0)) << i;
    // Black is not among them: the exact map has no index for it.
    EXPECT_EQ(gif[11], 255);
    EXPECT_EQ(gif[kAfterTable + 6], 255);

    const auto decoded = DecodeGif(gif);
    ASSERT_TRUE(decoded.has_value());
    // Each pixel's index is its band number, which is the order in which its colour was first met.
    for (int y = 0; y < 11; ++y)
        for (int x = 0; x < 23; ++x) ASSERT_EQ(decoded->indices[static_cast<size_t>(y * 23 + x)], (x / 5) % 5);
}

// v = 255 - (y * 16 + x) runs from 255 down to 0, so each of the 256 grey levels appears exactly
// once.
TEST(GifWriter, GreyPictureUsesTheRampWithIndexEqualToLevel) {
    auto picture = MakePicture(16, 16, io24RGB, [](int x, int y) {
        const auto v = static_cast<uint8_t>(255 - (y * 16 + x));
        return RGBColor(v, v, v);
    });
    GifRun run;
    const std::vector<uint8_t> gif = run.Write(*picture);
    // An all-grey picture gets the full ramp, entry i being (i, i, i), whatever order the levels
    // appear in.
    for (int i = 0; i < 256; ++i) {
        const auto v = static_cast<uint8_t>(i);
        ASSERT_EQ(TableEntry(gif, i), RGBColor(v, v, v)) << i;
    }
    // Black is level 0, so the background and the transparent slot are both 0.
    EXPECT_EQ(gif[11], 0);
    EXPECT_EQ(gif[kAfterTable + 6], 0);
    const auto decoded = DecodeGif(gif);
    ASSERT_TRUE(decoded.has_value());
    // Each index equals the pixel's own level, 255 - (y * 16 + x).
    for (int y = 0; y < 16; ++y)
        for (int x = 0; x < 16; ++x) ASSERT_EQ(decoded->indices[static_cast<size_t>(y * 16 + x)], 255 - (y * 16 + x));
}

TEST(GifWriter, AlphaChannelMakesIndexTwoHundredFiftyFiveTransparent) {
    auto picture = GradientPicture(40, 30);
    TIOBitmap& alpha = picture->AlphaChannel();
    // Columns 0-9 are fully transparent, 10-19 nearly opaque at 254 and 20-39 opaque.
    for (int y = 0; y < 30; ++y)
        for (int x = 0; x < 40; ++x) alpha.ScanLine(y)[x] = static_cast<uint8_t>(x < 10 ? 0 : (x < 20 ? 254 : 255));
    GifRun run;
    // The flag starts clear, and the write sets it because the picture has an alpha channel.
    ASSERT_EQ(run.io.Params.GifTransparent, 0);
    const std::vector<uint8_t> gif = run.Write(*picture);
    EXPECT_EQ(run.io.Params.GifTransparent, 1);
    // Packed 0x09 is disposal 2 (0x08) plus the transparency flag (0x01).
    EXPECT_EQ(gif[kAfterTable + 3], 0x09);
    EXPECT_EQ(gif[kAfterTable + 6], 255);
    const auto decoded = DecodeGif(gif);
    ASSERT_TRUE(decoded.has_value());
    EXPECT_EQ(decoded->transparentIndex, 255);
    for (int y = 0; y < 30; ++y) {
        for (int x = 0; x < 40; ++x) {
            const uint8_t index = decoded->indices[static_cast<size_t>(y * 40 + x)];
            // Alpha 254 counts as transparent just as 0 does: every column below 20 maps to 255.
            if (x < 20)
                ASSERT_EQ(index, 255) << x << "," << y;
            else
                ASSERT_LT(index, 255) << x << "," << y;  // 255 colours are learned for the opaque pixels
        }
    }
}

// Byte-identical files mean the 32-bit pixels lead to the same table and indices as the 24-bit
// ones.
TEST(GifWriter, ThirtyTwoBitPictureIsWrittenAsItsTwentyFourBitEquivalent) {
    // Both a learned map (a gradient) and an exact one (a few colours).
    auto gradient24 = GradientPicture(60, 45, io24RGB);
    auto gradient32 = GradientPicture(60, 45, io32RGB);
    EXPECT_EQ(GifRun().Write(*gradient32), GifRun().Write(*gradient24));
    // x % 3 * 90 gives 0, 90 or 180 and y % 2 * 200 gives 0 or 200, so six colours in all.
    auto few = [](int x, int y) {
        return RGBColor(static_cast<uint8_t>(x % 3 * 90), 40, static_cast<uint8_t>(y % 2 * 200));
    };
    auto few24 = MakePicture(9, 7, io24RGB, few);
    auto few32 = MakePicture(9, 7, io32RGB, few);
    EXPECT_EQ(GifRun().Write(*few32), GifRun().Write(*few24));
}

TEST(GifWriter, OneBitTwoColoursGiveBlackAndWhiteWithTheDarkerAtZero) {
    const TIOColorBGR red = RGBColor(255, 0, 0);
    const TIOColorBGR navy = RGBColor(0, 0, 128);
    // Swapping which colour fills the (x + y) % 3 == 0 pixels shows that the order of first
    // appearance does not decide the entries.
    for (bool redFirst : {true, false}) {
        auto picture =
            MakePicture(13, 5, io24RGB, [&](int x, int y) { return ((x + y) % 3 == 0) == redFirst ? red : navy; });
        GifRun run;
        run.io.Params.BitsPerSample = 1;
        const std::vector<uint8_t> gif = run.Write(*picture);
        // Packed 0x80: table present, resolution 0 and size field 0, so 2^(0+1) = 2 entries.
        EXPECT_EQ(gif[10], 0x80);
        // The two entries are black and white, not the picture's red and navy.
        EXPECT_EQ(Bytes(gif, 13, 6), (std::vector<uint8_t>{0, 0, 0, 255, 255, 255}));
        // Background and transparent colours (black) are nearest to entry 0.
        EXPECT_EQ(gif[11], 0);
        // The table ends at 19, so the graphic control extension's transparent index is at 19 + 6.
        EXPECT_EQ(gif[19 + 6], 0);
        // The extension takes 8 bytes and the descriptor 10, which puts the code size at 19 + 18;
        // GIF does not allow a minimum code size below 2, even for two colours.
        EXPECT_EQ(gif[19 + 18], 2) << "minimum code size";
        const auto decoded = DecodeGif(gif);
        ASSERT_TRUE(decoded.has_value());
        // Red is the brighter colour (luminance 54 against navy's 10), so its pixels are 1 (white)
        // and navy's are 0 in both passes.
        for (int y = 0; y < 5; ++y)
            for (int x = 0; x < 13; ++x)
                ASSERT_EQ(decoded->indices[static_cast<size_t>(y * 13 + x)], ColourAt(*picture, x, y) == red ? 1 : 0);
    }
}

// Halves go to the even neighbour, so 10.5 becomes 10 and 31.5 becomes 32, while other values
// round to the nearest integer.
TEST(GifWriter, TwoColourLuminanceRoundsHalvesToEven) {
    EXPECT_EQ(RoundedLuminance(RGBColor(255, 0, 0)), 54);  // 53.55
    EXPECT_EQ(RoundedLuminance(RGBColor(0, 0, 128)), 10);  // 10.24
    EXPECT_EQ(RoundedLuminance(RGBColor(50, 0, 0)), 10);   // 10.5 -> 10
    EXPECT_EQ(RoundedLuminance(RGBColor(150, 0, 0)), 32);  // 31.5 -> 32
    EXPECT_EQ(RoundedLuminance(RGBColor(255, 255, 255)), 255);
}

TEST(GifWriter, OneBitWithoutTwoColoursIsTheBuffersThreshold) {
    // Three colours rule out the two-colour path: black, white and light grey fill columns 0, 1
    // and 2.
    auto three = MakePicture(3, 2, io24RGB, [](int x, int) {
        return x == 0 ? RGBColor(0, 0, 0) : (x == 1 ? RGBColor(255, 255, 255) : RGBColor(200, 200, 200));
    });
    // Light grey is white.
    GifRun run;
    run.io.Params.BitsPerSample = 1;
    const auto decoded = DecodeGif(run.Write(*three));
    ASSERT_TRUE(decoded.has_value());
    // Row-major order with two identical rows: black is 0, while white and light grey are both 1.
    EXPECT_EQ(decoded->indices, (std::vector<uint8_t>{0, 1, 1, 0, 1, 1}));
}

TEST(GifWriter, InterlacedFlagAndRowOrder) {
    // Red (y * 19) differs per row and green (x) per column, giving 78 colours.
    auto picture = MakePicture(6, 13, io24RGB, [](int x, int y) {
        return RGBColor(static_cast<uint8_t>(y * 19), static_cast<uint8_t>(x), 5);
    });
    GifRun run;
    run.io.Params.GifInterlaced = 1;
    const std::vector<uint8_t> gif = run.Write(*picture);
    // The descriptor starts 8 bytes after the table, past the graphic control extension, so +9 is
    // its packed byte; 0x40 is the interlace flag.
    EXPECT_EQ(gif[kAfterTable + 8 + 9], 0x40);
    const auto decoded = DecodeGif(gif);
    ASSERT_TRUE(decoded.has_value());
    EXPECT_TRUE(decoded->interlaced);
    // The decoder returns rows in display order, so an exact match at every pixel shows the
    // interlaced rows were stored in the order the format expects.
    for (int y = 0; y < 13; ++y)
        for (int x = 0; x < 6; ++x) ASSERT_EQ(decoded->PixelColour(x, y), ColourAt(*picture, x, y)) << x << "," << y;
}

TEST(GifWriter, PalettePictureKeepsItsIndices) {
    TIOBitmap picture;
    picture.SetLocation(ioMemory);
    ASSERT_TRUE(picture.Allocate(4, 2, io8p));
    // Entry i is (i, 0, 255 - i), so no two entries are alike.
    std::vector<TIOColorBGR> palette(256);
    for (int i = 0; i < 256; ++i)
        palette[static_cast<size_t>(i)] = RGBColor(static_cast<uint8_t>(i), 0, static_cast<uint8_t>(255 - i));
    picture.SetPalette(palette);
    // Indices 0, 7, 14 and 21 on row 0, and 100, 107, 114 and 121 on row 1.
    for (int y = 0; y < 2; ++y)
        for (int x = 0; x < 4; ++x) picture.ScanLine(y)[x] = static_cast<uint8_t>(y * 100 + x * 7);
    GifRun run;
    run.io.Params.GifBackgroundColor = RGBColor(99, 0, 150);  // nearest entry: 99 (distance 6)
    const std::vector<uint8_t> gif = run.Write(picture);
    EXPECT_EQ(gif[11], 99);
    EXPECT_EQ(gif[kAfterTable + 6], 0);  // black is 255 away from every entry: the lowest index wins
    const auto decoded = DecodeGif(gif);
    ASSERT_TRUE(decoded.has_value());
    // The stored indices reach the file unchanged.
    for (int y = 0; y < 2; ++y)
        for (int x = 0; x < 4; ++x) ASSERT_EQ(decoded->indices[static_cast<size_t>(y * 4 + x)], y * 100 + x * 7);
    // The picture's own palette becomes the file's table: entry 200 is (200, 0, 255 - 200).
    EXPECT_EQ(decoded->palette[200], RGBColor(200, 0, 55));
}

TEST(GifWriter, CommentLinesBecomeSubBlocks) {
    auto picture = MakePicture(2, 2, io24RGB, [](int x, int) { return x ? RGBColor(1, 1, 2) : RGBColor(3, 3, 4); });
    GifRun run;
    run.io.Params.GifComments = {"hello", "x"};
    const std::vector<uint8_t> gif = run.Write(*picture);
    // Each line becomes one sub-block (a length byte, then the text), and one zero byte ends the
    // extension.
    const std::vector<uint8_t> tail{0x21, 0xFE, 5, 'h', 'e', 'l', 'l', 'o', 1, 'x', 0x00, 0x3B};
    EXPECT_EQ(Bytes(gif, gif.size() - tail.size(), tail.size()), tail);
    const auto decoded = DecodeGif(gif);
    ASSERT_TRUE(decoded.has_value());
    ASSERT_FALSE(decoded->comments.empty());
    EXPECT_EQ(decoded->comments[0], "hellox");  // a decoder joins the sub-blocks
}

TEST(GifWriter, LongAndEmptyCommentLinesKeepTheFileReadable) {
    auto picture = MakePicture(2, 2, io24RGB, [](int, int) { return RGBColor(1, 1, 2); });
    GifRun run;
    // A 300-character line, an empty one and "b".
    run.io.Params.GifComments = {std::string(300, 'a'), "", "b"};
    const std::vector<uint8_t> gif = run.Write(*picture);
    // The long line is split at 255, the most a length byte can hold, into 255 and 45; the empty
    // line adds no sub-block, because a zero length byte would end the extension there.
    std::vector<uint8_t> tail{0x21, 0xFE, 255};
    tail.insert(tail.end(), 255, 'a');
    tail.push_back(45);
    tail.insert(tail.end(), 45, 'a');
    tail.insert(tail.end(), {1, 'b', 0x00, 0x3B});
    EXPECT_EQ(Bytes(gif, gif.size() - tail.size(), tail.size()), tail);
    EXPECT_TRUE(DecodeGif(gif).has_value());
}

// ---- Abort and short writes ----

TEST(GifWriter, AbortBeforeTheCallWritesNothing) {
    auto picture = GradientPicture(20, 20);
    GifRun run;
    // Raised before the call, the flag is seen after the writer's first report, at 0, and nothing
    // reaches the stream.
    run.io.AbortRequested = 1;
    EXPECT_TRUE(run.Write(*picture).empty());
    EXPECT_EQ(run.reported, (std::vector<int>{0}));
}

TEST(GifWriter, AbortSeenAtThirtyPercentWritesNothing) {
    auto picture = GradientPicture(20, 20);
    GifRun run;
    // The flag goes up inside the 30 report, and nothing reaches the stream before the check that
    // follows it.
    run.abortAt = 30;
    EXPECT_TRUE(run.Write(*picture).empty());
    EXPECT_EQ(run.reported, (std::vector<int>{0, 30}));
}

TEST(GifWriter, AbortSeenAtSeventyPercentEndsAfterTheImageDescriptor) {
    auto picture = GradientPicture(20, 20);
    GifRun run;
    run.abortAt = 70;
    const std::vector<uint8_t> gif = run.Write(*picture);
    // 781 bytes of header and table, 8 of graphic control extension and 10 of descriptor; the
    // image data, comment and trailer are not written.
    EXPECT_EQ(gif.size(), kAfterTable + 8 + 10);
    EXPECT_EQ(gif.back(), 0x00);  // the descriptor's packed fields
    EXPECT_EQ(run.reported, (std::vector<int>{0, 30, 70}));
}

TEST(GifWriter, ShortWriteInTheHeaderStopsAtSeventyPercent) {
    auto picture = GradientPicture(20, 20);
    GifRun run;
    // Only 100 bytes are accepted, which cuts the colour table short.
    TIOMemoryStream stream(100);
    const std::vector<uint8_t> gif = run.Write(*picture, stream);
    EXPECT_EQ(gif.size(), 100u);
    // The short write raises the flag, and the run ends with the 70 report, so 100 never comes.
    EXPECT_EQ(run.io.AbortRequested, 1);
    EXPECT_EQ(run.reported, (std::vector<int>{0, 30, 70}));
}

TEST(GifWriter, ShortWriteInTheImageDataIsSeenByTheLastCheckedWrites) {
    auto picture = GradientPicture(20, 20);
    GifRun run;
    // Room for everything up to the descriptor plus 50 bytes of image data.
    TIOMemoryStream stream(kAfterTable + 8 + 10 + 50);
    run.Write(*picture, stream);
    EXPECT_EQ(run.io.AbortRequested, 1);
    // Unlike a short header, this run still reaches the 100 report, and the flag is raised by the
    // checked writes at the end.
    EXPECT_EQ(run.reported, (std::vector<int>{0, 30, 70, 100}));
}

TEST(GifWriter, MissingEncoderEndsAfterTheDescriptorAndFlagsAbort) {
    auto picture = GradientPicture(20, 20);
    // Both the global default and the parameter are cleared, so no encoder is found; the global is
    // put back straight after the write for the tests that follow.
    const TIOGifLzwEncoder saved = DefaultGifLzwEncoder;
    DefaultGifLzwEncoder = nullptr;
    GifRun run;
    run.io.Params.GifLzwEncoder = nullptr;
    const std::vector<uint8_t> gif = run.Write(*picture);
    DefaultGifLzwEncoder = saved;
    // Writing stops after the descriptor, before the code size byte.
    EXPECT_EQ(gif.size(), kAfterTable + 8 + 10);
    EXPECT_EQ(run.io.AbortRequested, 1);
}

TEST(GifWriter, ParametersEncoderIsUsedOrElseTheDefault) {
    auto picture = GradientPicture(8, 8);
    GifRun run;
    run.io.Params.GifLzwEncoder = nullptr;  // falls back to DefaultGifLzwEncoder
    const std::vector<uint8_t> fallback = run.Write(*picture);
    // A default record holds DefaultGifLzwEncoder, so the fallback run matches a default run byte
    // for byte.
    EXPECT_EQ(fallback, GifRun().Write(*picture));
    EXPECT_TRUE(DecodeGif(fallback).has_value());
}

TEST(GifWriter, UnsupportedBitsPerSampleIsRefusedBeforeWriting) {
    auto picture = GradientPicture(8, 8);
    // Depths 0, 9 and 16 are refused, and the exception comes before any byte is written.
    for (int bits : {0, 9, 16}) {
        GifRun run;
        run.io.Params.BitsPerSample = bits;
        TIOMemoryStream stream;
        EXPECT_THROW(run.Write(*picture, stream), EIOError) << bits;
        EXPECT_TRUE(stream.Data().empty());
    }
}

// ---- Through the save dispatch ----

TEST(GifSave, ThumbnailBufferSavedAsGifDecodes) {
    // The process id in the folder name keeps parallel runs apart.
    const std::filesystem::path dir =
        std::filesystem::temp_directory_path() / ("pictolith-gif-" + std::to_string(getpid()));
    std::filesystem::create_directories(dir);
    const std::string path = (dir / "thumb.gif").string();

    TImageView view;
    TBitmap thumbnail;
    thumbnail.SetBitsPerPixel(24);
    thumbnail.SetSize(52, 52);
    // White with a blue square covering 10 to 41 each way, as the inside check below reads the
    // rectangle; with two colours the decoded pixels match exactly.
    thumbnail.FillRect(0, 0, 52, 52, RGBColor(255, 255, 255));
    thumbnail.FillRect(10, 10, 42, 42, RGBColor(30, 90, 200));
    *view.GetIO()->GetBitmap() = thumbnail;
    view.GetIO()->SaveToFile(path);
    // SaveToFile records the chosen type and the path in the parameters.
    EXPECT_EQ(view.GetIO()->Params.FileType, kFileTypeGif);
    EXPECT_EQ(view.GetIO()->Params.FileName, path);

    std::ifstream in(path, std::ios::binary);
    const std::vector<uint8_t> gif{std::istreambuf_iterator<char>(in), {}};
    // The folder is removed before any ASSERT can return early.
    std::filesystem::remove_all(dir);
    const auto decoded = DecodeGif(gif);
    ASSERT_TRUE(decoded.has_value());
    ASSERT_EQ(decoded->width, 52);
    for (int y = 0; y < 52; ++y)
        for (int x = 0; x < 52; ++x) {
            const bool inside = x >= 10 && x < 42 && y >= 10 && y < 42;
            ASSERT_EQ(decoded->PixelColour(x, y), inside ? RGBColor(30, 90, 200) : RGBColor(255, 255, 255))
                << x << "," << y;
        }
}

TEST(GifSave, EmptyPictureGivesAWellFormedFileWithoutPixels) {
    const std::filesystem::path dir =
        std::filesystem::temp_directory_path() / ("pictolith-gif-empty-" + std::to_string(getpid()));
    std::filesystem::create_directories(dir);
    const std::string path = (dir / "empty.gif").string();
    TImageView view;  // its platform bitmap is 0 x 0 at 24 bits
    view.GetIO()->SaveToFile(path);
    std::ifstream in(path, std::ios::binary);
    const std::vector<uint8_t> gif{std::istreambuf_iterator<char>(in), {}};
    std::filesystem::remove_all(dir);
    // 781 + 8 + 10 bytes, then 6 of image data and 4 of comment extension and trailer, 809 in all.
    // With code size 8, Clear is 256 and End is 257; at 9 bits, packed low bit first, they make 00
    // 03 02, written as code size 08, length 03, those three bytes and terminator 00.
    ASSERT_EQ(gif.size(), kAfterTable + 8 + 10 + 6 + 4);
    // Width and height are 0, and the packed byte still announces the 256-entry table (0xF7).
    EXPECT_EQ(Bytes(gif, 6, 5), (std::vector<uint8_t>{0, 0, 0, 0, 0xF7}));
    // Clear and End only, then the comment extension and the trailer.
    EXPECT_EQ(Bytes(gif, kAfterTable + 18, 10),
              (std::vector<uint8_t>{0x08, 0x03, 0x00, 0x03, 0x02, 0x00, 0x21, 0xFE, 0x00, 0x3B}));
}

// ---- The writer's decisions, apart from pixels and stream.

TEST(GifPlan, WorkingPictureAndTheEntryKeptForTransparency) {
    // Each case is a requested depth, the picture's pixel format and whether it has alpha, paired
    // with the plan expected.
    struct Case {
        int bits;
        TIOPixelFormatId format;
        bool alpha;
        TGifPlan expected;
    };
    // With alpha, the second number is one less than the third and the fourth names that last
    // entry, kept for transparency; without alpha the fourth is -1. The 32-bit picture and the
    // grey one at 4 bits get a 24-bit work copy, and the 24-bit one at 1 bit gets a one-bit copy.
    const Case cases[] = {
        {8, io24RGB, false, {TGifWorkCopy::None, 256, 256, -1}},  {8, io8p, true, {TGifWorkCopy::None, 255, 256, 255}},
        {8, io32RGB, false, {TGifWorkCopy::Rgb24, 256, 256, -1}}, {4, io8g, true, {TGifWorkCopy::Rgb24, 15, 16, 15}},
        {1, io1g, false, {TGifWorkCopy::None, 2, 2, -1}},         {1, io24RGB, true, {TGifWorkCopy::OneBit, 1, 2, 1}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.bits) + " bits, format " + std::to_string(c.format) + (c.alpha ? ", alpha" : ""));
        EXPECT_EQ(PlanGif(c.bits, c.format, c.alpha), c.expected);
    }
}

// Header fields worked out by hand from the format's layout.
TEST(GifPlan, HeaderBlocksByteForByte) {
    // 300 is 0x012C, written low byte first, followed by the packed byte 0xF7, background 7 and
    // aspect 0.
    EXPECT_EQ(GifScreenBytes("GIF89a", 300, 2, 8, 7),
              (std::array<uint8_t, 13>{'G', 'I', 'F', '8', '9', 'a', 0x2C, 0x01, 0x02, 0x00, 0xF7, 7, 0}));
    // A short version text leaves zeros; 2 bits give table size and resolution 1.
    EXPECT_EQ(GifScreenBytes("GIF", 1, 1, 2, 0),
              (std::array<uint8_t, 13>{'G', 'I', 'F', 0, 0, 0, 1, 0, 1, 0, 0x91, 0, 0}));
    // Disposal 2 shifted left two places plus the transparency bit gives 0x09; the delay 0x0102 is
    // stored low byte first, then index 255 and the terminator.
    EXPECT_EQ(GifGraphicControlBytes(2, 1, 0x0102, 255),
              (std::array<uint8_t, 8>{0x21, 0xF9, 4, 0x09, 0x02, 0x01, 255, 0}));
    // Left 1, top 0x0203 as 3 then 2, width 64, height 256 as 0 then 1, and 0x40 for interlacing.
    EXPECT_EQ(GifImageDescriptorBytes(1, 0x0203, 64, 0x100, 1),
              (std::array<uint8_t, 10>{0x2C, 1, 0, 3, 2, 64, 0, 0, 1, 0x40}));
    // Without interlacing the packed byte is 0.
    EXPECT_EQ(GifImageDescriptorBytes(0, 0, 5, 6, 0)[9], 0);
}

}  // namespace
