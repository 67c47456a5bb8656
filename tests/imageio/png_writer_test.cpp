// SPDX-FileCopyrightText: 2026 The Quorvane Pictolith developers
//
// SPDX-License-Identifier: GPL-3.0-or-later

// The PNG writer: chunks walked one by one (CRCs checked), rows inflated to read their filter
// bytes, pixels decoded back with libpng's reader, short writes, library errors, progress.
#include "imageio/errors.h"
#include "imageio/image_io.h"
#include "imageio/png_writer.h"
#include "writer_test_support.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include <png.h>
#include <zlib.h>

using namespace writer_test;
namespace fs = std::filesystem;

namespace {

// ---- Chunk walker ----------------------------------------------------------------------------

struct Chunk {
    // Four characters read straight from the file, e.g. "IHDR" or "IDAT"; they are not checked
    // against the chunk types PNG defines.
    std::string type;
    // The chunk's payload only, without its length, type or CRC fields.
    std::vector<uint8_t> data;
    // True when the CRC stored after the data equals zlib's crc32 over the type bytes and the
    // data, as computed in WalkChunks.
    bool crcOk;
};

// Reads four bytes as a big-endian unsigned value, the byte order of every PNG length and IHDR
// field; e.g. bytes 0, 0, 0x2E, 0x23 give 11811.
uint32_t BE32(const uint8_t* p) {
    return (uint32_t{p[0]} << 24) | (uint32_t{p[1]} << 16) | (uint32_t{p[2]} << 8) | p[3];
}

// Every chunk after the signature; stops at a chunk that does not fit the file.
std::vector<Chunk> WalkChunks(const std::vector<uint8_t>& f) {
    // A file that does not start with these eight bytes yields no chunks at all, so callers treat
    // an empty result as "not a PNG".
    static const uint8_t kSignature[8] = {137, 'P', 'N', 'G', 13, 10, 26, 10};
    std::vector<Chunk> out;
    if (f.size() < 8 || std::memcmp(f.data(), kSignature, 8) != 0) return out;
    size_t p = 8;
    // Each chunk costs 12 bytes beyond its data (4-byte length, 4-byte type, 4-byte CRC), so fewer
    // than 12 remaining bytes cannot hold another chunk.
    while (p + 12 <= f.size()) {
        const uint32_t length = BE32(&f[p]);
        // A declared length that runs past the end stops the walk; a truncated file, as in the
        // short-write test, therefore gives only its complete chunks.
        if (p + 12 + length > f.size()) break;
        Chunk c;
        c.type.assign(reinterpret_cast<const char*>(&f[p + 4]), 4);
        c.data.assign(f.begin() + static_cast<long>(p) + 8, f.begin() + static_cast<long>(p + 8 + length));
        // The CRC covers the type and the data but not the length field, hence the start at p + 4
        // and the span of 4 + length bytes.
        const uint32_t crc = static_cast<uint32_t>(crc32(0, &f[p + 4], 4 + length));
        c.crcOk = crc == BE32(&f[p + 8 + length]);
        out.push_back(std::move(c));
        // Moves past length, type, data and CRC to the next chunk's length field.
        p += 12 + length;
    }
    return out;
}

// Chunk types in file order, duplicates kept, so the number and order of IDAT chunks stay visible.
std::vector<std::string> Types(const std::vector<Chunk>& chunks) {
    std::vector<std::string> types;
    for (const Chunk& c : chunks) types.push_back(c.type);
    return types;
}

// Returns the first chunk of that type, or null; the pointer aims into `chunks` and lasts only as
// long as that vector is left unchanged.
const Chunk* Find(const std::vector<Chunk>& chunks, const std::string& type) {
    for (const Chunk& c : chunks)
        if (c.type == type) return &c;
    return nullptr;
}

// The inflated image data of a non-interlaced image: each row is its filter byte and
// `rowBytes` bytes; empty when it does not inflate to exactly that.
std::vector<uint8_t> RawRows(const std::vector<Chunk>& chunks, int height, size_t rowBytes) {
    // All IDAT payloads joined in file order form one zlib stream; the writer may split it over
    // any number of chunks.
    std::vector<uint8_t> compressed;
    for (const Chunk& c : chunks)
        if (c.type == "IDAT") compressed.insert(compressed.end(), c.data.begin(), c.data.end());
    // Each row holds one filter byte plus `rowBytes`; e.g. 256 rows of 256 RGB pixels need 256 x
    // 769 = 196864 bytes.
    std::vector<uint8_t> raw(static_cast<size_t>(height) * (rowBytes + 1));
    uLongf size = raw.size();
    // More data than the buffer fails inside uncompress, and less shows as a smaller `size`;
    // either way the result is empty, so only an exact fit passes.
    if (uncompress(raw.data(), &size, compressed.data(), compressed.size()) != Z_OK || size != raw.size()) return {};
    return raw;
}

// The filter byte of every row of a non-interlaced image.
std::vector<int> RowFilters(const std::vector<Chunk>& chunks, int height, size_t rowBytes) {
    const std::vector<uint8_t> raw = RawRows(chunks, height, rowBytes);
    std::vector<int> filters;
    // The filter byte opens each row, one stride of rowBytes + 1 after the previous; on an empty
    // inflate the loop never runs and the list is empty, which the size checks in the tests catch.
    for (size_t y = 0; !raw.empty() && y < static_cast<size_t>(height); ++y) filters.push_back(raw[y * (rowBytes + 1)]);
    return filters;
}

// ---- Decoder (libpng's reader) ---------------------------------------------------------------

struct Decoded {
    bool ok = false;
    int width = 0, height = 0;
    std::vector<uint8_t> rgba;
    // Four bytes per pixel, row-major, matching the PNG_FORMAT_RGBA request in Decode; there is no
    // bounds check, so callers first confirm `ok` and the size.
    const uint8_t* At(int x, int y) const { return &rgba[(static_cast<size_t>(y) * width + x) * 4]; }
};

Decoded Decode(const std::vector<uint8_t>& file) {
    Decoded r;
    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    // A file libpng cannot parse leaves `ok` false with width and height 0.
    if (!png_image_begin_read_from_memory(&image, file.data(), file.size())) return r;
    // Asking for RGBA gives every colour type, grey, palette and 1-bit included, one common layout
    // that the pixel checks can compare.
    image.format = PNG_FORMAT_RGBA;
    r.rgba.resize(PNG_IMAGE_SIZE(image));
    // Row stride 0 asks libpng for tightly packed rows; no colormap is needed because the output
    // format is not colour-mapped.
    r.ok = png_image_finish_read(&image, nullptr, r.rgba.data(), 0, nullptr) != 0;
    r.width = static_cast<int>(image.width);
    r.height = static_cast<int>(image.height);
    png_image_free(&image);
    return r;
}

// ---- Running the writer ----------------------------------------------------------------------

struct WriteResult {
    // Exactly the bytes the stream accepted, so a failed write shows as a truncated file.
    std::vector<uint8_t> file;
    // The handler's abort flag after the write; the short-write and abort tests expect 1.
    uint8_t abort = 0;
    // Every percentage the writer reported, in order.
    std::vector<int> percents;
};

// `failAfter` becomes the memory stream's byte limit and `abortAt` the recording handler's abort
// point; the defaults, SIZE_MAX and -1, give a complete, uninterrupted write.
WriteResult Write(TIOBitmap& buffer, TIOParamsVals& params, size_t failAfter = SIZE_MAX, int abortAt = -1) {
    TIOMemoryStream stream(failAfter);
    RecordingIO io;
    io.abortAt = abortAt;
    TIOProgressRecord progress = io.Record();
    Writers().Png(stream, buffer, params, progress);
    // Everything is copied out after Png returns, so the stream and handler can go out of scope
    // here.
    return WriteResult{stream.Data(), io.AbortRequested, io.percents};
}

WriteResult Write(TIOBitmap& buffer) {
    TIOParamsVals params;
    return Write(buffer, params);
}

// Mismatches are counted rather than asserted per pixel, so a wrong image reports once instead of
// thousands of times; the ASSERTs first stop a failed decode or wrong size before At could read
// outside `rgba`.
void ExpectPixelsEqual(const Decoded& d, int width, int height, const PaintFn& paint, int alpha = 255) {
    ASSERT_TRUE(d.ok);
    ASSERT_EQ(d.width, width);
    ASSERT_EQ(d.height, height);
    int mismatches = 0;
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            const TIOColorBGR c = paint(x, y);
            const uint8_t* p = d.At(x, y);
            if (p[0] != c.R || p[1] != c.G || p[2] != c.B || p[3] != alpha) ++mismatches;
        }
    EXPECT_EQ(mismatches, 0);
}

// The 13-byte IHDR payload: width and height big-endian, then depth, colour type, compression 0,
// filter method 0 and the interlace flag; e.g. IhdrOf(256, 256, 8, 2, 0) is 8-bit RGB, not
// interlaced.
std::vector<uint8_t> IhdrOf(uint32_t w, uint32_t h, uint8_t depth, uint8_t type, uint8_t interlace) {
    return {uint8_t(w >> 24),
            uint8_t(w >> 16),
            uint8_t(w >> 8),
            uint8_t(w),
            uint8_t(h >> 24),
            uint8_t(h >> 16),
            uint8_t(h >> 8),
            uint8_t(h),
            depth,
            type,
            0,
            0,
            interlace};
}

// ---- Default structure -----------------------------------------------------------------------

TEST(PngWriter, DefaultFileHasExactlyTheDefaultChunksAndUnfilteredRows) {
    // 256 x 256 gives enough image data that the writer may spread it over several IDAT chunks,
    // which the loop below allows.
    auto buffer = MakeBuffer(256, 256, io24RGB, Gradient);
    const WriteResult run = Write(*buffer);
    ASSERT_EQ(run.abort, 0);
    const auto chunks = WalkChunks(run.file);
    ASSERT_FALSE(chunks.empty());

    // IHDR, bKGD, pHYs, then only IDAT up to IEND, which ends the file.
    std::vector<std::string> types = Types(chunks);
    // Three header chunks, at least one IDAT and IEND make five at the least.
    ASSERT_GE(types.size(), 5u);
    EXPECT_EQ(std::vector<std::string>(types.begin(), types.begin() + 3),
              std::vector<std::string>({"IHDR", "bKGD", "pHYs"}));
    // Every chunk between pHYs and the last one must be IDAT; nothing else may sit among or after
    // the image data.
    for (size_t i = 3; i + 1 < types.size(); ++i) EXPECT_EQ(types[i], "IDAT");
    EXPECT_EQ(types.back(), "IEND");
    // Starting at the 8-byte signature and adding 12 + data per chunk must reach the file size
    // exactly, which proves no bytes follow IEND and the walk stopped nowhere early.
    size_t total = 8;
    for (const Chunk& c : chunks) {
        EXPECT_TRUE(c.crcOk) << c.type;
        total += 12 + c.data.size();
    }
    EXPECT_EQ(total, run.file.size());

    // Colour type 2 is RGB; a 24-bit buffer with no alpha is written at 8 bits, not interlaced.
    EXPECT_EQ(chunks[0].data, IhdrOf(256, 256, 8, 2, 0));
    // For RGB output bKGD holds three 16-bit samples; six zero bytes are a black background.
    EXPECT_EQ(chunks[1].data, std::vector<uint8_t>(6, 0));
    // 11811 pixels per metre on both axes, unit 1 (metre).
    EXPECT_EQ(chunks[2].data, std::vector<uint8_t>({0, 0, 0x2E, 0x23, 0, 0, 0x2E, 0x23, 1}));

    // 256 * 3 is the byte width of one RGB row; by default every row uses filter 0 (none).
    EXPECT_EQ(RowFilters(chunks, 256, 256 * 3), std::vector<int>(256, 0));
    ExpectPixelsEqual(Decode(run.file), 256, 256, Gradient);
}

// ---- Parameters ------------------------------------------------------------------------------

struct BackgroundCase {
    // The value given as PngBackgroundColor.
    TIOColorBGR colour;
    // Whether a bKGD chunk is expected in the file.
    bool chunk;
};
class PngBackground : public ::testing::TestWithParam<BackgroundCase> {};

// 8-bit colour output holds only black once widened to 16 bits; other colours give no chunk.
TEST_P(PngBackground, OnlyBlackFitsEightBitColourOutput) {
    auto buffer = MakeBuffer(4, 4, io24RGB, Gradient);
    TIOParamsVals params;
    params.PngBackgroundColor = GetParam().colour;
    const WriteResult run = Write(*buffer, params);
    const auto chunks = WalkChunks(run.file);
    EXPECT_EQ(Find(chunks, "bKGD") != nullptr, GetParam().chunk);
    // Dropping bKGD must not cut the file short: it still ends with IEND.
    EXPECT_EQ(Types(chunks).back(), "IEND");
}

INSTANTIATE_TEST_SUITE_P(Cases, PngBackground,
                         ::testing::Values(BackgroundCase{RGBColor(0, 0, 0), true},
                                           BackgroundCase{RGBColor(255, 255, 255), false},
                                           BackgroundCase{RGBColor(1, 0, 0), false}),
                         [](const auto& info) {
                             // Builds the test name from the colour, e.g. "Rgb255_255_255".
                             const TIOColorBGR c = info.param.colour;
                             return "Rgb" + std::to_string(c.R) + "_" + std::to_string(c.G) + "_" + std::to_string(c.B);
                         });

struct PhysCase {
    // DPI values handed to the writer.
    int horizontal, vertical;
    // Pixels per metre expected in the pHYs chunk.
    uint32_t x, y;
};
class PngPhys : public ::testing::TestWithParam<PhysCase> {};

TEST_P(PngPhys, PixelsPerMetreFromDpi) {
    const PhysCase& c = GetParam();
    auto buffer = MakeBuffer(4, 4, io24RGB, Gradient);
    TIOParamsVals params;
    params.HorizontalDpi = c.horizontal;
    params.VerticalDpi = c.vertical;
    const auto chunks = WalkChunks(Write(*buffer, params).file);
    const Chunk* phys = Find(chunks, "pHYs");
    // Even 0 DPI still writes a pHYs chunk, with zero values.
    ASSERT_NE(phys, nullptr);
    EXPECT_EQ(BE32(&phys->data[0]), c.x);
    EXPECT_EQ(BE32(&phys->data[4]), c.y);
    // Unit byte 1 means the two values are per metre.
    EXPECT_EQ(phys->data[8], 1);
}

INSTANTIATE_TEST_SUITE_P(Cases, PngPhys,
                         ::testing::Values(PhysCase{300, 300, 11811, 11811}, PhysCase{72, 96, 2835, 3780},
                                           PhysCase{0, 0, 0, 0}),
                         [](const auto& info) {
                             return "Dpi" + std::to_string(info.param.horizontal) + "x" +
                                    std::to_string(info.param.vertical);
                         });

struct FilterCase {
    // The value given as PngFilter.
    uint8_t setting;
    int rowFilter;  // -1: the library's own choice, any valid filter
};
class PngFilters : public ::testing::TestWithParam<FilterCase> {};

TEST_P(PngFilters, EveryRowUsesTheChosenFilter) {
    // 33 pixels give 99 bytes per row, so the filters work on rows with an odd byte count.
    auto buffer = MakeBuffer(33, 20, io24RGB, Gradient);
    TIOParamsVals params;
    params.PngFilter = GetParam().setting;
    const WriteResult run = Write(*buffer, params);
    const std::vector<int> filters = RowFilters(WalkChunks(run.file), 20, 33 * 3);
    ASSERT_EQ(filters.size(), 20u);
    for (int f : filters) {
        if (GetParam().rowFilter >= 0) {
            EXPECT_EQ(f, GetParam().rowFilter);
        } else {
            // A library choice may vary by row; the test only demands a valid PNG filter type, 0
            // to 4.
            EXPECT_LE(f, 4);
        }
    }
    // Whatever filter each row used, the pixels must decode unchanged.
    ExpectPixelsEqual(Decode(run.file), 33, 20, Gradient);
}

INSTANTIATE_TEST_SUITE_P(Cases, PngFilters,
                         ::testing::Values(FilterCase{0, 0}, FilterCase{1, 1}, FilterCase{2, 4}, FilterCase{3, -1}),
                         [](const auto& info) { return "Setting" + std::to_string(info.param.setting); });

TEST(PngWriter, InterlacedImageReportsEveryRowOfEveryPass) {
    auto buffer = MakeBuffer(13, 11, io24RGB, Gradient);
    TIOParamsVals params;
    params.PngInterlaced = 1;
    const WriteResult run = Write(*buffer, params);
    const auto chunks = WalkChunks(run.file);
    ASSERT_FALSE(chunks.empty());
    // Interlace byte 1 in IHDR marks Adam7.
    EXPECT_EQ(chunks[0].data, IhdrOf(13, 11, 8, 2, 1));
    // One report per row in each of Adam7's seven passes: 7 x 11 = 77.
    ASSERT_EQ(run.percents.size(), 7u * 11);
    // The first report is 100 / 77 = 1 in integer division.
    EXPECT_EQ(run.percents.front(), 100 / 77);
    EXPECT_EQ(run.percents.back(), 100);
    ExpectPixelsEqual(Decode(run.file), 13, 11, Gradient);
}

TEST(PngWriter, TextChunksPairKeysWithValues) {
    auto buffer = MakeBuffer(4, 4, io24RGB, Gradient);
    TIOParamsVals params;
    // One key and two values: only the matched pair is written and the extra value is dropped.
    params.PngTextKeys = {"Title"};
    params.PngTextValues = {"first", "second"};
    auto chunks = WalkChunks(Write(*buffer, params).file);
    std::vector<const Chunk*> texts;
    for (const Chunk& c : chunks)
        if (c.type == "tEXt") texts.push_back(&c);
    ASSERT_EQ(texts.size(), 1u);
    // tEXt holds the keyword, a NUL, then the text; the explicit length 11 keeps the embedded NUL
    // inside the string.
    EXPECT_EQ(std::string(texts[0]->data.begin(), texts[0]->data.end()), std::string("Title\0first", 11));

    TIOParamsVals none;
    // A value without a key gives no tEXt chunk at all.
    none.PngTextValues = {"orphan"};
    chunks = WalkChunks(Write(*buffer, none).file);
    EXPECT_EQ(Find(chunks, "tEXt"), nullptr);
}

// ---- Alpha -----------------------------------------------------------------------------------

TEST(PngWriter, AlphaChannelWithTransparencyGivesRgbaAndAFullOneGivesRgb) {
    auto buffer = MakeBuffer(6, 5, io24RGB, Gradient);
    TIOBitmap& alpha = buffer->AlphaChannel();
    for (int y = 0; y < 5; ++y)
        for (int x = 0; x < 6; ++x) alpha.ScanLine(y)[x] = static_cast<uint8_t>(x * 40 + y);
    // Full is asserted only after CheckFull, which both alpha cases call before writing.
    alpha.CheckFull();
    ASSERT_FALSE(alpha.Full());
    WriteResult run = Write(*buffer);
    auto chunks = WalkChunks(run.file);
    ASSERT_FALSE(chunks.empty());
    // Colour type 6 is RGBA: a mask with any value below 255 becomes an alpha channel.
    EXPECT_EQ(chunks[0].data, IhdrOf(6, 5, 8, 6, 0));
    const Decoded d = Decode(run.file);
    ASSERT_TRUE(d.ok);
    for (int y = 0; y < 5; ++y)
        for (int x = 0; x < 6; ++x) {
            const TIOColorBGR c = Gradient(x, y);
            const uint8_t* p = d.At(x, y);
            // Alpha must come through exactly, level for level.
            EXPECT_EQ(p[3], x * 40 + y);
            if (p[3] == 255) {
                EXPECT_EQ(std::vector<int>({p[0], p[1], p[2]}), std::vector<int>({c.R, c.G, c.B}));
            }
        }

    // With every alpha value at 255 the mask adds nothing, and the same buffer is written as plain
    // RGB.
    alpha.Fill(255);
    ASSERT_TRUE(alpha.Full());
    run = Write(*buffer);
    chunks = WalkChunks(run.file);
    ASSERT_FALSE(chunks.empty());
    EXPECT_EQ(chunks[0].data, IhdrOf(6, 5, 8, 2, 0));
    ExpectPixelsEqual(Decode(run.file), 6, 5, Gradient);
}

// ---- Source formats and grey/palette output ---------------------------------------------------

TEST(PngWriter, ThirtyTwoBitAndGreyBuffersAreWrittenAsRgbFromACopy) {
    auto wide = MakeBuffer(9, 7, io32RGB, Gradient);
    ExpectPixelsEqual(Decode(Write(*wide).file), 9, 7, Gradient);
    // The 32-bit buffer keeps its pixel format, so the 24-bit rows come from a separate copy.
    EXPECT_EQ(wide->PixelFormat(), io32RGB);

    auto greyPaint = [](int x, int y) {
        const uint8_t v = static_cast<uint8_t>(x * 20 + y);
        return RGBColor(v, v, v);
    };
    auto grey = MakeBuffer(9, 7, io8g, greyPaint);
    const WriteResult run = Write(*grey);
    // A grey buffer with default parameters still goes out as RGB, colour type 2.
    EXPECT_EQ(WalkChunks(run.file)[0].data, IhdrOf(9, 7, 8, 2, 0));
    ExpectPixelsEqual(Decode(run.file), 9, 7, greyPaint);
    // The grey source also keeps its format after the write.
    EXPECT_EQ(grey->PixelFormat(), io8g);
}

TEST(PngWriter, GreyOutputNormalisesTheDepthAndKeepsTheLevels) {
    auto greyPaint = [](int x, int y) {
        const uint8_t v = static_cast<uint8_t>(x * 20 + y * 3);
        return RGBColor(v, v, v);
    };
    for (TIOPixelFormatId format : {io8g, io24RGB}) {
        auto grey = MakeBuffer(10, 6, format, greyPaint);
        TIOParamsVals params;
        // One sample per pixel, 4 bits asked for: grey output rounds the depth up.
        params.SamplesPerPixel = 1;
        params.BitsPerSample = 4;
        const WriteResult run = Write(*grey, params);
        // The normalised depth is written back into the parameters, so a caller sees the 8 bits
        // actually used.
        EXPECT_EQ(params.BitsPerSample, 8);
        // Colour type 0 is greyscale; the same result holds for a grey and a 24-bit source.
        EXPECT_EQ(WalkChunks(run.file)[0].data, IhdrOf(10, 6, 8, 0, 0));
        ExpectPixelsEqual(Decode(run.file), 10, 6, greyPaint);
    }
    // 16-bit grey samples: each level v spread over 0..65535 as v x 257 (bytes v, v). The rows
    // are read raw: libpng's simple reader would take 16-bit data as linear light.
    auto grey = MakeBuffer(10, 6, io8g, greyPaint);
    TIOParamsVals params;
    params.SamplesPerPixel = 1;
    params.BitsPerSample = 16;
    const WriteResult run = Write(*grey, params);
    const auto chunks = WalkChunks(run.file);
    ASSERT_FALSE(chunks.empty());
    EXPECT_EQ(chunks[0].data, IhdrOf(10, 6, 16, 0, 0));
    // 10 pixels at two bytes each make 20 bytes per row, 21 with the filter byte.
    const std::vector<uint8_t> raw = RawRows(chunks, 6, 20);
    ASSERT_EQ(raw.size(), 6u * 21);
    for (int y = 0; y < 6; ++y)
        for (int x = 0; x < 10; ++x) {
            const uint8_t v = greyPaint(x, y).R;
            // High byte then low byte; e.g. level 166 becomes 166 x 257 = 42662, bytes 0xA6 0xA6.
            EXPECT_EQ(raw[y * 21 + 1 + x * 2], v);
            EXPECT_EQ(raw[y * 21 + 2 + x * 2], v);
        }
    // Only the decode result is checked here, since the simple reader would alter 16-bit levels.
    EXPECT_TRUE(Decode(run.file).ok);
}

TEST(PngWriter, OneBitOutputKeepsTwoColoursApartDarkerAsBlack) {
    // Two colours, neither black nor white: the darker (by luminance) becomes 0.
    const TIOColorBGR dark = RGBColor(200, 10, 10), light = RGBColor(20, 180, 20);
    // Every third diagonal is the dark colour, so both colours appear in every row.
    auto paint = [&](int x, int y) { return (x + y) % 3 == 0 ? dark : light; };
    auto buffer = MakeBuffer(11, 5, io24RGB, paint);
    TIOParamsVals params;
    params.SamplesPerPixel = 1;
    params.BitsPerSample = 1;
    const WriteResult run = Write(*buffer, params);
    // A 1-bit greyscale image: colour type 0, depth 1.
    EXPECT_EQ(WalkChunks(run.file)[0].data, IhdrOf(11, 5, 1, 0, 0));
    ExpectPixelsEqual(Decode(run.file), 11, 5,
                      [&](int x, int y) { return paint(x, y) == dark ? RGBColor(0, 0, 0) : RGBColor(255, 255, 255); });
    // The colour buffer keeps its format; the 1-bit rows are built in a copy.
    EXPECT_EQ(buffer->PixelFormat(), io24RGB);

    // Equal luminance: the colour met first becomes 0.
    EXPECT_EQ(RoundedLuminance(RGBColor(100, 0, 0)), 21);
    EXPECT_EQ(RoundedLuminance(RGBColor(0, 0, 0)), 0);
    EXPECT_EQ(RoundedLuminance(RGBColor(50, 0, 0)), 10);              // 10.5 rounds to even
    EXPECT_EQ(RoundedLuminance(RGBColor(150, 0, 0)), 32);             // 31.5 rounds to even
    const TIOColorBGR a = RGBColor(8, 0, 0), b = RGBColor(0, 0, 21);  // both 1.68 -> 2
    // Column 0 holds `b`, so `b` is the colour met first when rows are scanned from the top-left.
    auto tie = MakeBuffer(4, 2, io24RGB, [&](int x, int) { return x == 0 ? b : a; });
    const Decoded d = Decode(Write(*tie, params).file);
    ASSERT_TRUE(d.ok);
    // Under equal luminance `b`, met first, becomes 0 (black) and `a` white.
    EXPECT_EQ(d.At(0, 0)[0], 0);
    EXPECT_EQ(d.At(1, 0)[0], 255);

    // A 1-bit buffer goes out as it is.
    auto bits = MakeBuffer(11, 5, io1g, [](int x, int) { return x % 2 ? RGBColor(255, 255, 255) : RGBColor(0, 0, 0); });
    ExpectPixelsEqual(Decode(Write(*bits, params).file), 11, 5,
                      [](int x, int) { return x % 2 ? RGBColor(255, 255, 255) : RGBColor(0, 0, 0); });
}

TEST(PngWriter, PaletteOutputMapsColoursAndMasksTransparentPixels) {
    // 8 x 6 pixels, each a distinct colour: 48 colours in all.
    auto paint = [](int x, int y) { return RGBColor(static_cast<uint8_t>(x * 30), static_cast<uint8_t>(y * 40), 77); };
    auto buffer = MakeBuffer(8, 6, io24RGB, paint);
    TIOParamsVals params;
    params.SamplesPerPixel = 1;
    // One sample at the default depth asks for a palette: colour type 3.
    WriteResult run = Write(*buffer, params);
    auto chunks = WalkChunks(run.file);
    ASSERT_FALSE(chunks.empty());
    EXPECT_EQ(chunks[0].data, IhdrOf(8, 6, 8, 3, 0));
    ASSERT_NE(Find(chunks, "PLTE"), nullptr);
    // The palette always has 256 entries (768 bytes), however few colours the picture uses.
    EXPECT_EQ(Find(chunks, "PLTE")->data.size(), 256u * 3);
    ExpectPixelsEqual(Decode(run.file), 8, 6, paint);  // 48 colours: an exact map

    // With a mask: entry 0 is the background, fully transparent, for every pixel below 255.
    TIOBitmap& alpha = buffer->AlphaChannel();
    for (int y = 0; y < 6; ++y)
        for (int x = 0; x < 8; ++x) alpha.ScanLine(y)[x] = x < 2 ? 0 : 255;
    alpha.CheckFull();
    // The background colour becomes palette entry 0, the entry every transparent pixel is mapped
    // to.
    params.PngBackgroundColor = RGBColor(1, 2, 3);
    run = Write(*buffer, params);
    chunks = WalkChunks(run.file);
    ASSERT_NE(Find(chunks, "tRNS"), nullptr);
    // A single tRNS byte 0 makes entry 0 fully transparent; entries past the tRNS data are opaque
    // by PNG's rules.
    EXPECT_EQ(Find(chunks, "tRNS")->data, std::vector<uint8_t>({0}));
    const Chunk* plte = Find(chunks, "PLTE");
    ASSERT_NE(plte, nullptr);
    EXPECT_EQ(std::vector<uint8_t>(plte->data.begin(), plte->data.begin() + 3), std::vector<uint8_t>({1, 2, 3}));
    const Chunk* bkgd = Find(chunks, "bKGD");
    ASSERT_NE(bkgd, nullptr);
    // For a palette image bKGD holds a single index byte, here 0.
    EXPECT_EQ(bkgd->data, std::vector<uint8_t>({0}));  // the background entry itself
    const Decoded d = Decode(run.file);
    ASSERT_TRUE(d.ok);
    for (int y = 0; y < 6; ++y)
        for (int x = 0; x < 8; ++x) {
            const uint8_t* p = d.At(x, y);
            if (x < 2) {
                EXPECT_EQ(p[3], 0);
            } else {
                const TIOColorBGR c = paint(x, y);
                // Opaque pixels must keep their exact colour, so entry 0 takes no slot from the
                // picture's 48 colours.
                EXPECT_EQ(std::vector<int>({p[0], p[1], p[2], p[3]}), std::vector<int>({c.R, c.G, c.B, 255}));
            }
        }
}

// A masked grey buffer becomes a palette through a 24-bit copy: its rows are never read as
// 24-bit pixels, so nothing past them (memory another write left behind) reaches the file.
TEST(PngWriter, MaskedGreyPictureIsTheSameFileAfterAnotherWrite) {
    auto level = [](int x, int y) { return static_cast<uint8_t>(x * 25 + y * 3); };
    // The level goes in red only; with the grey buffer's own conversion, the decoded level is
    // compared to `level` within one below.
    auto grey = MakeBuffer(11, 6, io8g, [&](int x, int y) { return RGBColor(level(x, y), 0, 0); });
    TIOBitmap& alpha = grey->AlphaChannel();
    for (int y = 0; y < 6; ++y)
        for (int x = 0; x < 11; ++x) alpha.ScanLine(y)[x] = x < 3 ? 0 : 255;
    alpha.CheckFull();
    TIOParamsVals params;
    params.SamplesPerPixel = 1;
    const std::vector<uint8_t> first = Write(*grey, params).file;

    // A larger, fully transparent noise picture written as a palette in between, to leave
    // different data behind.
    auto other = MakeBuffer(64, 64, io24RGB, Noise);
    other->AlphaChannel().Fill(0);
    TIOParamsVals otherParams;
    otherParams.SamplesPerPixel = 1;
    Write(*other, otherParams);

    const std::vector<uint8_t> again = Write(*grey, params).file;
    // Byte-for-byte equality shows that nothing from the write in between leaks into this file.
    EXPECT_EQ(again, first);
    const Decoded d = Decode(again);
    ASSERT_TRUE(d.ok);
    ASSERT_EQ(d.width, 11);
    for (int y = 0; y < 6; ++y)
        for (int x = 0; x < 11; ++x) {
            const uint8_t* p = d.At(x, y);
            if (x < 3) {
                EXPECT_EQ(p[3], 0) << x << "," << y;
                continue;
            }
            // The grey map of 255 levels is within one of every level.
            EXPECT_EQ(p[3], 255) << x << "," << y;
            EXPECT_TRUE(p[0] == p[1] && p[1] == p[2]) << x << "," << y;
            // 255 levels share the palette with the transparent entry, so a decoded level may
            // differ by one.
            EXPECT_LE(std::abs(p[0] - level(x, y)), 1) << x << "," << y;
        }
}

// ---- Failures, short writes, progress --------------------------------------------------------

TEST(PngWriter, EmptyBufferRaisesAndLeavesTheStreamEmpty) {
    // A default TIOBitmap has no pixels.
    TIOBitmap empty;
    TIOParamsVals params;
    TIOMemoryStream stream;
    RecordingIO io;
    TIOProgressRecord progress = io.Record();
    try {
        // Called directly rather than through Write, to see the exception the Writers() path is
        // not shown to expose.
        WritePngImage(stream, empty, params, nullptr, progress);
        FAIL() << "no exception";
    } catch (const EInvalidGraphic& e) {
        EXPECT_STREQ(e.what(), "Error on creating PNG");
    }
    // The check fails before the signature, so not a single byte reaches the stream.
    EXPECT_TRUE(stream.Data().empty());
}

TEST(PngWriter, LibraryErrorAfterTheHeaderStartedRaisesTheSameError) {
    // An empty keyword is refused while the header chunks are being written; the 24-bit
    // copy, the text copies and the structures must all be released (the sanitizer run checks).
    auto buffer = MakeBuffer(9, 4, io32RGB, Gradient);
    TIOParamsVals params;
    // An empty keyword is the error the existing comment describes.
    params.PngTextKeys = {""};
    params.PngTextValues = {"value"};
    TIOMemoryStream stream;
    RecordingIO io;
    TIOProgressRecord progress = io.Record();
    EXPECT_THROW(WritePngImage(stream, *buffer, params, nullptr, progress), EInvalidGraphic);
    // IHDR was already in the stream when the error came, so the failure falls after the header
    // started.
    EXPECT_EQ(Types(WalkChunks(stream.Data())).front(), "IHDR");

    // A palette cannot have 16 bits per sample.
    auto colours = MakeBuffer(9, 4, io24RGB, Gradient);
    TIOParamsVals deep;
    deep.SamplesPerPixel = 1;
    deep.BitsPerSample = 16;
    TIOMemoryStream stream2;
    // One sample at 16 bits over a colour picture plans a palette, which cannot hold 16-bit
    // samples, and so throws.
    EXPECT_THROW(WritePngImage(stream2, *colours, deep, nullptr, progress), EInvalidGraphic);
}

TEST(PngWriter, ShortWritesStopWithoutIendAndWithoutException) {
    auto buffer = MakeBuffer(256, 256, io24RGB, Noise);
    TIOParamsVals params;
    // A byte limit of 0: the very first write fails.
    WriteResult run = Write(*buffer, params, 0);
    EXPECT_TRUE(run.file.empty());
    EXPECT_EQ(run.abort, 1);
    // Exactly one progress report arrives before the writer stops.
    EXPECT_EQ(run.percents.size(), 1u);  // the signature already failed: one row, then stop

    // The stream takes exactly 100 bytes and then refuses the rest.
    run = Write(*buffer, params, 100);
    EXPECT_EQ(run.abort, 1);
    EXPECT_EQ(run.file.size(), 100u);
    // A short write ends without IEND and without an exception; the caller sees only the abort
    // flag.
    EXPECT_EQ(Find(WalkChunks(run.file), "IEND"), nullptr);
    // The library hands compressed data over in pieces, so the failure shows long before the
    // last row.
    EXPECT_LT(run.percents.size(), 256u);
}

TEST(PngWriter, ProgressOnEveryRowAndAbortFromTheHandler) {
    auto buffer = MakeBuffer(8, 40, io24RGB, Gradient);
    TIOParamsVals params;
    WriteResult run = Write(*buffer, params);
    std::vector<int> expected;
    // Integer percentages row * 100 / 40: row 1 gives 2, row 40 gives 100.
    for (int row = 1; row <= 40; ++row) expected.push_back(row * 100 / 40);
    EXPECT_EQ(run.percents, expected);

    // Unlimited stream, handler abort point at 50 percent.
    run = Write(*buffer, params, SIZE_MAX, 50);
    EXPECT_EQ(run.abort, 1);
    // Row 20 reports 20 * 100 / 40 = 50, and the writer stops right after that report.
    EXPECT_EQ(run.percents.size(), 20u);
    const auto chunks = WalkChunks(run.file);
    // An abort from the handler also leaves the file without IEND.
    EXPECT_EQ(Find(chunks, "IEND"), nullptr);
}

// ---- Through the save ------------------------------------------------------------------------

TEST(PngWriter, SaveToFileWritesTheBufferWithoutConvertingIt) {
    // The process id in the directory name keeps parallel test runs from sharing files.
    const fs::path dir = fs::temp_directory_path() / ("pictolith-png-" + std::to_string(getpid()));
    fs::create_directories(dir);
    const std::string path = (dir / "thumb.png").string();

    TImageView view;
    TBitmap picture;
    // A 32-bit picture, so the save path must avoid converting the view's own bitmap.
    picture.SetBitsPerPixel(32);
    picture.SetSize(12, 9);
    picture.FillRect(0, 0, 12, 9, RGBColor(10, 200, 30));
    // Judging by the expected pixels below, this fills columns and rows 3 to 5, the right and
    // bottom edges excluded.
    picture.FillRect(3, 3, 6, 6, RGBColor(250, 0, 0));
    *view.GetIO()->GetBitmap() = picture;
    ASSERT_EQ(view.IEBitmap().PixelFormat(), io32RGB);
    // The ".png" name leads to kFileTypePng, as checked two lines down.
    view.GetIO()->SaveToFile(path);
    EXPECT_EQ(view.GetIO()->AbortRequested, 0);
    EXPECT_EQ(view.GetIO()->Params.FileType, kFileTypePng);
    // After saving, the view's bitmap is still 32-bit.
    EXPECT_EQ(view.IEBitmap().PixelFormat(), io32RGB);

    std::ifstream in(path, std::ios::binary);
    const std::vector<uint8_t> file((std::istreambuf_iterator<char>(in)), {});
    ExpectPixelsEqual(Decode(file), 12, 9, [](int x, int y) {
        return x >= 3 && x < 6 && y >= 3 && y < 6 ? RGBColor(250, 0, 0) : RGBColor(10, 200, 30);
    });
    // Removes the temporary directory and the file in it.
    fs::remove_all(dir);
}

// ---- The output plan, apart from the library: the colour type, depth and palette each
// combination of parameters and picture gets.

TEST(PngPlan, DepthsPngHasForSingleSamples) {
    // A single sample at 2 or 4 bits is raised to 8, while 1 and 16 are kept.
    EXPECT_EQ(PngSampleBits(1, 4), 8);
    EXPECT_EQ(PngSampleBits(1, 2), 8);
    EXPECT_EQ(PngSampleBits(1, 1), 1);
    EXPECT_EQ(PngSampleBits(1, 16), 16);
    // With three samples the requested depth comes back unchanged; colour output does not use it.
    EXPECT_EQ(PngSampleBits(3, 4), 4);  // colour output ignores the depth
}

// Arguments are samples, bits, the buffer's format and whether it has a mask.
TEST(PngPlan, WorkingCopyOnlyWhereTheRowsCannotReadTheBuffer) {
    EXPECT_EQ(PngWorkCopy(3, 8, io24RGB, false), TPngWorkCopy::None);
    EXPECT_EQ(PngWorkCopy(3, 8, io32RGB, true), TPngWorkCopy::Rgb24);
    EXPECT_EQ(PngWorkCopy(1, 1, io24RGB, false), TPngWorkCopy::OneBit);
    EXPECT_EQ(PngWorkCopy(1, 1, io1g, false), TPngWorkCopy::None);
    EXPECT_EQ(PngWorkCopy(1, 8, io8p, false), TPngWorkCopy::None);
    // A masked palette image needs entry 0 for transparency, so its pixels are re-quantised from a
    // 24-bit copy.
    EXPECT_EQ(PngWorkCopy(1, 8, io8p, true), TPngWorkCopy::Rgb24);  // room for the transparent entry
    EXPECT_EQ(PngWorkCopy(1, 8, io8g, false), TPngWorkCopy::None);
    EXPECT_EQ(PngWorkCopy(1, 8, io8g, true), TPngWorkCopy::Rgb24);  // masked rows map 24-bit pixels
    // 16-bit grey from a 32-bit buffer still reads its levels from a 24-bit copy.
    EXPECT_EQ(PngWorkCopy(1, 16, io32RGB, false), TPngWorkCopy::Rgb24);
}

// One row of the plan table: input facts and every output PlanPng must choose.
struct PngPlanCase {
    const char* name;
    TPngFacts facts;
    TPngRows rows;
    int colourType;
    int bitDepth;
    int paletteEntries;
    int quantizerColours;
};

class PngPlanTable : public ::testing::TestWithParam<PngPlanCase> {};

TEST_P(PngPlanTable, ColourTypeDepthAndPalette) {
    const PngPlanCase& c = GetParam();
    // PlanPng works from the facts alone, with no bitmap or libpng involved.
    const TPngPlan plan = PlanPng(c.facts);
    EXPECT_EQ(plan.Rows, c.rows);
    EXPECT_EQ(plan.ColourType, c.colourType);
    EXPECT_EQ(plan.BitDepth, c.bitDepth);
    EXPECT_EQ(plan.PaletteEntries, c.paletteEntries);
    EXPECT_EQ(plan.QuantizerColours, c.quantizerColours);
    // Entry 0 is reserved for transparency exactly when the rows are of the masked palette kind.
    EXPECT_EQ(plan.TransparentEntry0, c.rows == TPngRows::MaskedPalette);
}

// Fields not set here, the filter among them, keep the defaults of TPngFacts.
constexpr TPngFacts Facts(int samples, int bits, TIOPixelFormatId format, bool masked, bool grey) {
    TPngFacts f;
    f.SamplesPerPixel = samples;
    f.Bits = bits;
    f.WorkFormat = format;
    f.Masked = masked;
    f.Grey = grey;
    return f;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, PngPlanTable,
    ::testing::Values(
        PngPlanCase{"Colour", Facts(3, 8, io24RGB, false, false), TPngRows::Bgr, kPngColourRgb, 8, 0, 256},
        PngPlanCase{"ColourMaskIsAlpha", Facts(3, 8, io24RGB, true, false), TPngRows::Bgra, kPngColourRgba, 8, 0, 256},
        // A grey picture asked for as colour stays colour.
        PngPlanCase{"GreyPictureAsColour", Facts(3, 8, io24RGB, false, true), TPngRows::Bgr, kPngColourRgb, 8, 0, 256},
        PngPlanCase{"OneBitWhateverTheDepth", Facts(1, 16, io1g, true, true), TPngRows::OneBit, kPngColourGrey, 1, 0,
                    256},
        // Entry 0 is the transparent background; 255 colours of the quantizer follow.
        PngPlanCase{"MaskedSingleSample", Facts(1, 8, io24RGB, true, true), TPngRows::MaskedPalette, kPngColourPalette,
                    8, 256, 255},
        PngPlanCase{"MaskedSixteenBits", Facts(1, 16, io8g, true, false), TPngRows::MaskedPalette, kPngColourPalette, 8,
                    256, 255},
        PngPlanCase{"GreySixteen", Facts(1, 16, io8g, false, true), TPngRows::Grey, kPngColourGrey, 16, 0, 256},
        PngPlanCase{"GreyEight", Facts(1, 8, io24RGB, false, true), TPngRows::Grey, kPngColourGrey, 8, 0, 256},
        PngPlanCase{"OwnPalette", Facts(1, 8, io8p, false, false), TPngRows::Indices, kPngColourPalette, 8, 256, 256},
        PngPlanCase{"Quantized", Facts(1, 8, io24RGB, false, false), TPngRows::Quantized, kPngColourPalette, 8, 256,
                    256}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(PngPlan, FilterAndBackgroundOfGreyOutput) {
    // Settings 0 to 2 give None, Sub and Paeth; 3 and -1 leave the choice to the library.
    const TPngFilter expected[] = {TPngFilter::None, TPngFilter::Sub, TPngFilter::Paeth, TPngFilter::LibraryChoice,
                                   TPngFilter::LibraryChoice};
    for (int filter = 0; filter < 5; ++filter) {
        TPngFacts f;
        // Index 4 stands for the setting -1.
        f.Filter = filter == 4 ? -1 : filter;
        EXPECT_EQ(PlanPng(f).Filter, expected[filter]) << filter;
    }
    TPngPlan grey;
    grey.BitDepth = 16;
    // At 16 bits the level is spread by 257: 2 becomes 514.
    EXPECT_EQ(PngGreyBackground(grey, RGBColor(2, 0, 0)), 514);
    grey.BitDepth = 8;
    // At 8 bits the value comes back as 200, the red level given.
    EXPECT_EQ(PngGreyBackground(grey, RGBColor(200, 0, 0)), 200);
    grey.BitDepth = 1;
    // At 1 bit, white gives 1.
    EXPECT_EQ(PngGreyBackground(grey, RGBColor(255, 255, 255)), 1);
    // At 1 bit, a colour with luminance 110 gives 0.
    EXPECT_EQ(PngGreyBackground(grey, RGBColor(255, 80, 0)), 0);  // luminance 110
}

}  // namespace
