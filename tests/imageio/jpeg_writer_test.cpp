// SPDX-FileCopyrightText: 2026 The Quorvane Pictolith developers
//
// SPDX-License-Identifier: GPL-3.0-or-later

// The JPEG writer: file structure walked marker by marker, pixels decoded back with
// libjpeg-turbo's reader, markers and their order, short writes, library errors, progress.
#include "imageio/errors.h"
#include "imageio/image_io.h"
#include "imageio/jpeg_writer.h"
#include "imageio/marker_list.h"
#include "writer_test_support.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <csetjmp>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include <jpeglib.h>
#include <jerror.h>

using namespace writer_test;
namespace fs = std::filesystem;

namespace {

// ---- Marker walker -------------------------------------------------------------------------

struct Segment {
    // Second byte of the two-byte marker. SOI and EOI have no length field, so their data stays
    // empty.
    uint8_t code;
    std::vector<uint8_t> data;  // payload after the length field
};

// Every marker of the file in order, SOI and EOI included. `trailing` receives the bytes after
// EOI (-1 when the file has no EOI).
std::vector<Segment> WalkMarkers(const std::vector<uint8_t>& f, long* trailing = nullptr) {
    std::vector<Segment> out;
    // Set before any early return, so every path that never reaches EOI reports -1.
    if (trailing) *trailing = -1;
    size_t p = 0;
    // Without SOI at offset 0 the result is empty, and the callers' size assertions then fail.
    if (f.size() < 2 || f[0] != 0xFF || f[1] != 0xD8) return out;
    out.push_back({0xD8, {}});
    p = 2;
    // A marker needs two bytes, so the loop stops when fewer than two remain. In that case EOI is
    // never seen and trailing stays -1.
    while (p + 1 < f.size()) {
        // No fill bytes are skipped. The next 0xFF must sit exactly where the previous segment or
        // scan data ended.
        if (f[p] != 0xFF) return out;  // broken structure: the caller's expectations fail
        const uint8_t code = f[p + 1];
        p += 2;
        if (code == 0xD9) {
            out.push_back({code, {}});
            // Counts what follows EOI. A file that ends exactly at EOI gives 0.
            if (trailing) *trailing = static_cast<long>(f.size() - p);
            return out;
        }
        // The two-byte length field must fit in the file, or the walk stops here.
        if (p + 2 > f.size()) return out;
        // The big-endian length counts its own two bytes. For example, 0x00 0x10 is 16, which
        // leaves 14 payload bytes.
        const size_t length = (size_t{f[p]} << 8) | f[p + 1];
        // A length below 2 cannot cover the field itself. A segment that runs past the end stops
        // the walk without being recorded.
        if (length < 2 || p + length > f.size()) return out;
        // The copy starts two bytes in, so data holds length - 2 bytes and never the length field.
        out.push_back({code, std::vector<uint8_t>(f.begin() + static_cast<long>(p) + 2,
                                                  f.begin() + static_cast<long>(p + length))});
        p += length;
        // After the SOS header, p points at scan data, which has no length. It must be stepped
        // over byte by byte.
        if (code == 0xDA) {
            // Entropy-coded data runs to the next marker that is neither a stuffed 0 nor RSTn.
            while (p + 1 < f.size() && !(f[p] == 0xFF && f[p + 1] != 0 && (f[p + 1] < 0xD0 || f[p + 1] > 0xD7))) ++p;
        }
    }
    // Reached only when the bytes run out before EOI.
    return out;
}

// Linear scan; true if any segment carries the code.
bool Has(const std::vector<Segment>& segments, uint8_t code) {
    for (const Segment& s : segments)
        if (s.code == code) return true;
    return false;
}

// Returns the first segment with the code. The pointer points into the caller's vector and stays
// valid only while that vector is unchanged.
const Segment* Find(const std::vector<Segment>& segments, uint8_t code) {
    for (const Segment& s : segments)
        if (s.code == code) return &s;
    return nullptr;
}

// ---- Decoder (libjpeg-turbo's reader) ------------------------------------------------------

struct TestErrorMgr {
    // Must stay the first member. TestErrorExit casts the library's err pointer, which points at
    // pub, back to the whole struct.
    jpeg_error_mgr pub;
    // Armed by setjmp in TryReadHeader or TryReadRows, whichever ran last.
    std::jmp_buf jump;
};

// Replaces libjpeg's default error_exit, which would end the process. Control returns instead to
// the setjmp of the Try function that is running, and that function then returns false.
void TestErrorExit(j_common_ptr c) { std::longjmp(reinterpret_cast<TestErrorMgr*>(c->err)->jump, 1); }

// Only C data in the guarded frames.
bool TryReadHeader(jpeg_decompress_struct* d, TestErrorMgr* e, const uint8_t* data, size_t size, J_COLOR_SPACE out) {
    // setjmp returns non-zero only when TestErrorExit jumps back here after a library error.
    if (setjmp(e->jump)) return false;
    // The memory source reads the caller's bytes in place, so they must outlive the decompressor.
    jpeg_mem_src(d, data, static_cast<unsigned long>(size));
    jpeg_read_header(d, TRUE);
    // JCS_UNKNOWN keeps the library's default output space. Any other value overrides it, which is
    // only possible before jpeg_start_decompress fixes the output parameters.
    if (out != JCS_UNKNOWN) d->out_color_space = out;
    jpeg_start_decompress(d);
    return true;
}

// Re-arms the jump with its own setjmp. TryReadHeader's frame has already returned, so its saved
// context can no longer be jumped to.
bool TryReadRows(jpeg_decompress_struct* d, TestErrorMgr* e, uint8_t* pixels, size_t stride) {
    if (setjmp(e->jump)) return false;
    // One row per call. The library advances output_scanline, which both ends the loop and picks
    // the destination row.
    while (d->output_scanline < d->output_height) {
        // Row offset is scanline x stride. For a 256-wide RGB image that is 768 bytes per row.
        JSAMPROW row = pixels + d->output_scanline * stride;
        jpeg_read_scanlines(d, &row, 1);
    }
    // Finishing reads on to EOI, so damage after the last row also makes this return false.
    jpeg_finish_decompress(d);
    return true;
}

// Filled from the decompressor once the header has been read. ok is true only when every row and
// the finish step also succeeded.
struct Decoded {
    bool ok = false;
    // components is the number of channels stored in the file. outComponents is the number per
    // decoded pixel, which depends on the requested output space.
    int width = 0, height = 0, components = 0, outComponents = 0;
    J_COLOR_SPACE jpegSpace = JCS_UNKNOWN;
    bool jfif = false, adobe = false, progressive = false;
    // Room for four components. Entries past num_components stay zero.
    int ids[4]{}, h[4]{}, v[4]{};
    uint16_t quant[2][64]{};  // natural order
    std::vector<uint8_t> pixels;
    // The byte offset is (y x width + x) x outComponents. For example, pixel (5, 5) of a 24-wide
    // RGB result starts at (5 x 24 + 5) x 3 = 375.
    const uint8_t* At(int x, int y) const { return &pixels[(static_cast<size_t>(y) * width + x) * outComponents]; }
};

Decoded Decode(const std::vector<uint8_t>& file, J_COLOR_SPACE out = JCS_UNKNOWN) {
    Decoded r;
    jpeg_decompress_struct d{};
    TestErrorMgr e{};
    // jpeg_create_decompress needs d.err set first, so the error manager is installed before
    // creation.
    d.err = jpeg_std_error(&e.pub);
    e.pub.error_exit = TestErrorExit;
    jpeg_create_decompress(&d);
    // If the header fails, ok stays false, the pixels stay empty and the size fields stay 0.
    if (TryReadHeader(&d, &e, file.data(), file.size(), out)) {
        // Output dimensions are only valid after jpeg_start_decompress, which TryReadHeader has
        // called.
        r.width = static_cast<int>(d.output_width);
        r.height = static_cast<int>(d.output_height);
        r.components = d.num_components;
        r.outComponents = d.output_components;
        r.jpegSpace = d.jpeg_color_space;
        r.jfif = d.saw_JFIF_marker;
        r.adobe = d.saw_Adobe_marker;
        r.progressive = d.progressive_mode;
        // Capped at 4 so the fixed arrays cannot overflow.
        for (int i = 0; i < d.num_components && i < 4; ++i) {
            r.ids[i] = d.comp_info[i].component_id;
            r.h[i] = d.comp_info[i].h_samp_factor;
            r.v[i] = d.comp_info[i].v_samp_factor;
        }
        // Only table slots 0 and 1 are copied. An absent table leaves its row of zeros.
        for (int t = 0; t < 2; ++t)
            if (d.quant_tbl_ptrs[t] != nullptr)
                std::memcpy(r.quant[t], d.quant_tbl_ptrs[t]->quantval, sizeof r.quant[t]);
        const size_t stride = static_cast<size_t>(r.width) * r.outComponents;
        r.pixels.resize(stride * r.height);
        // ok reflects the rows and the finish step. The header fields above are kept even if this
        // step fails.
        r.ok = TryReadRows(&d, &e, r.pixels.data(), stride);
    }
    // Runs after success and after a longjmp alike, so library memory is freed either way.
    jpeg_destroy_decompress(&d);
    return r;
}

// ---- Running the writer ----------------------------------------------------------------------

struct WriteResult {
    // The bytes the stream accepted, which may be a prefix of the full file when the stream fails.
    std::vector<uint8_t> file;
    // The abort flag the writer left in the recording object.
    uint8_t abort = 0;
    // Every percentage reported through progress, in order.
    std::vector<int> percents;
    // The row counter the writer left in the progress record.
    int counter = 0;
};

// failAfter is how many bytes the stream accepts before failing; SIZE_MAX means it never fails.
// abortAt is the percentage at which the recording handler requests an abort; -1 means never.
WriteResult Write(TIOBitmap& buffer, TIOParamsVals& params, size_t failAfter = SIZE_MAX, int abortAt = -1) {
    TIOMemoryStream stream(failAfter);
    RecordingIO io;
    io.abortAt = abortAt;
    // The writer reports percentages and reads the abort request through this record.
    TIOProgressRecord progress = io.Record();
    WriteJpegImage(stream, buffer, params, progress);
    // Collected whether or not the writer finished, so short and aborted runs can be inspected.
    return WriteResult{stream.Data(), io.AbortRequested, io.percents, progress.Counter};
}

// Runs the writer with default parameters and a stream that never fails.
WriteResult Write(TIOBitmap& buffer) {
    TIOParamsVals params;
    return Write(buffer, params);
}

// Ignores the coordinates, so the buffer is one uniform colour.
TIOColorBGR Red(int, int) { return RGBColor(255, 0, 0); }

// ---- Default structure -----------------------------------------------------------------------

// The library's base tables (natural order), as scaled for a quality.
constexpr uint16_t kLuminance[64] = {16, 11, 10, 16, 24,  40,  51,  61,  12, 12, 14, 19, 26,  58,  60,  55,
                                     14, 13, 16, 24, 40,  57,  69,  56,  14, 17, 22, 29, 51,  87,  80,  62,
                                     18, 22, 37, 56, 68,  109, 103, 77,  24, 35, 55, 64, 81,  104, 113, 92,
                                     49, 64, 78, 87, 103, 121, 120, 101, 72, 92, 95, 98, 112, 100, 103, 99};
constexpr uint16_t kChrominance[64] = {17, 18, 24, 47, 99, 99, 99, 99, 18, 21, 26, 66, 99, 99, 99, 99,
                                       24, 26, 56, 99, 99, 99, 99, 99, 47, 66, 99, 99, 99, 99, 99, 99,
                                       99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99,
                                       99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99};

// Integer division after adding 50 rounds half up. For example, base 16 gives (640 + 50) / 100 =
// 6, and base 99 gives (3960 + 50) / 100 = 40.
uint16_t Quality80(uint16_t base) {
    // Quality 80 scales by 200 - 2 x 80 = 40 per cent, rounded, within 1..255 (baseline).
    return static_cast<uint16_t>(std::clamp((base * 40 + 50) / 100, 1, 255));
}

TEST(JpegWriter, DefaultFileIsJfifBaselineWithQuality80TablesAndNothingElse) {
    // On a 256 x 256 buffer x and y stay within 0..255, so each channel changes by at most one
    // level per pixel and blue is their mean.
    const PaintFn smooth = [](int x, int y) {
        return RGBColor(static_cast<uint8_t>(x), static_cast<uint8_t>(y), static_cast<uint8_t>((x + y) / 2));
    };
    auto buffer = MakeBuffer(256, 256, io24RGB, smooth);
    const WriteResult run = Write(*buffer);
    // 0 means the writer ran to the end without requesting an abort.
    ASSERT_EQ(run.abort, 0);

    // Overwritten by the walker. 0 afterwards means the file ends exactly at EOI.
    long trailing = 0;
    const auto segs = WalkMarkers(run.file, &trailing);
    // At least SOI, APP0, one more segment and EOI.
    ASSERT_GE(segs.size(), 4u);
    EXPECT_EQ(segs.front().code, 0xD8);
    EXPECT_EQ(segs.back().code, 0xD9);
    EXPECT_EQ(trailing, 0);

    // APP0 JFIF 1.01, dots per inch, 300 x 300, no thumbnail, right after SOI.
    ASSERT_EQ(segs[1].code, 0xE0);
    // The walker strips the length field, so these 14 bytes are the payload alone.
    const std::vector<uint8_t> jfif = {'J', 'F', 'I', 'F', 0, 1, 1, 1, 0x01, 0x2C, 0x01, 0x2C, 0, 0};
    EXPECT_EQ(segs[1].data, jfif);

    // Only tables, one SOF0, one scan; no other APPn, no COM, no DRI.
    int sos = 0;
    // Starts after SOI and APP0 and stops before the last segment, which is EOI.
    for (size_t i = 2; i + 1 < segs.size(); ++i) {
        const uint8_t c = segs[i].code;
        EXPECT_TRUE(c == 0xDB || c == 0xC4 || c == 0xC0 || c == 0xDA) << "unexpected marker " << int(c);
        // The comparison adds 1 for each SOS.
        sos += c == 0xDA;
    }
    EXPECT_EQ(sos, 1);

    const Segment* sof = Find(segs, 0xC0);
    ASSERT_NE(sof, nullptr);
    // precision 8, height, width, 3 components: id, sampling (h << 4 | v), table.
    const std::vector<uint8_t> frame = {8, 1, 0, 1, 0, 3, 1, 0x22, 0, 2, 0x11, 1, 3, 0x11, 1};
    EXPECT_EQ(sof->data, frame);

    // Standard Huffman tables: the counts of codes per length of the four tables.
    const std::vector<uint8_t> dcLuma = {0, 1, 5, 1, 1, 1, 1, 1, 1, 0, 0, 0, 0, 0, 0, 0};
    const std::vector<uint8_t> dcChroma = {0, 3, 1, 1, 1, 1, 1, 1, 1, 1, 1, 0, 0, 0, 0, 0};
    const std::vector<uint8_t> acLuma = {0, 2, 1, 3, 3, 2, 4, 3, 5, 5, 4, 4, 0, 0, 1, 0x7D};
    const std::vector<uint8_t> acChroma = {0, 2, 1, 2, 4, 4, 3, 4, 7, 5, 4, 4, 0, 1, 2, 0x77};
    // A single DHT segment may hold several tables, so the inner loop walks them one after
    // another.
    int tablesSeen = 0;
    for (const Segment& s : segs) {
        if (s.code != 0xC4) continue;
        size_t p = 0;
        // Each table starts with a class and id byte and 16 counts, so 17 bytes must remain before
        // one is read.
        while (p + 17 <= s.data.size()) {
            // High nibble is the class (0 for DC, 1 for AC) and low nibble is the table id, so
            // 0x10 is AC table 0.
            const uint8_t classId = s.data[p];
            const std::vector<uint8_t> counts(s.data.begin() + static_cast<long>(p) + 1,
                                              s.data.begin() + static_cast<long>(p) + 17);
            // The number of symbol values that follow equals the sum of the 16 counts.
            int values = 0;
            for (uint8_t n : counts) values += n;
            const std::vector<uint8_t>* expected = classId == 0x00   ? &dcLuma
                                                   : classId == 0x01 ? &dcChroma
                                                   : classId == 0x10 ? &acLuma
                                                   : classId == 0x11 ? &acChroma
                                                                     : nullptr;
            ASSERT_NE(expected, nullptr) << int(classId);
            EXPECT_EQ(counts, *expected) << int(classId);
            ++tablesSeen;
            // Skips the 17 header bytes plus the values to reach the next table in the segment.
            p += 17 + static_cast<size_t>(values);
        }
    }
    // Exactly four tables across all DHT segments, with no duplicates and no extras.
    EXPECT_EQ(tablesSeen, 4);

    // With no output space requested, the library's default converts the stored YCbCr back to RGB.
    const Decoded d = Decode(run.file);
    ASSERT_TRUE(d.ok);
    EXPECT_EQ(d.width, 256);
    EXPECT_EQ(d.height, 256);
    // Matches the single SOF0 found above, which is a baseline frame.
    EXPECT_FALSE(d.progressive);
    // Slot 0 must hold the scaled luminance table and slot 1 the scaled chrominance table, entry
    // by entry.
    for (int i = 0; i < 64; ++i) {
        EXPECT_EQ(d.quant[0][i], Quality80(kLuminance[i])) << i;
        EXPECT_EQ(d.quant[1][i], Quality80(kChrominance[i])) << i;
    }
    // The pixels come back close to the buffer's (lossy, so a mean bound).
    double error = 0;
    for (int y = 0; y < 256; ++y)
        for (int x = 0; x < 256; ++x) {
            const TIOColorBGR c = smooth(x, y);
            const uint8_t* p = d.At(x, y);
            // The decoded bytes are in R, G, B order because the output space is RGB.
            error += std::abs(p[0] - c.R) + std::abs(p[1] - c.G) + std::abs(p[2] - c.B);
        }
    // The mean difference per channel must stay below 2 levels out of 255.
    EXPECT_LT(error / (256.0 * 256 * 3), 2.0);
}

// ---- Parameters ------------------------------------------------------------------------------

struct DensityCase {
    // The DPI values written into the parameters.
    int horizontal, vertical;
    // The JFIF densities the file must carry.
    int expectX, expectY;
};
class JpegDensity : public ::testing::TestWithParam<DensityCase> {};

TEST_P(JpegDensity, JfifDensityFollowsTheDpiFields) {
    const DensityCase& c = GetParam();
    auto buffer = MakeBuffer(8, 8, io24RGB, Gradient);
    TIOParamsVals params;
    params.HorizontalDpi = c.horizontal;
    params.VerticalDpi = c.vertical;
    // Writes with only the DPI changed and walks the result.
    const auto segs = WalkMarkers(Write(*buffer, params).file);
    ASSERT_GE(segs.size(), 2u);
    ASSERT_EQ(segs[1].code, 0xE0);
    const auto& j = segs[1].data;
    // The units byte follows "JFIF", its terminator and two version bytes, so it sits at index 7.
    // 1 means dots per inch.
    EXPECT_EQ(j[7], 1);
    // The densities are big-endian 16-bit fields at indices 8..9 (horizontal) and 10..11
    // (vertical).
    EXPECT_EQ((j[8] << 8) | j[9], c.expectX);
    EXPECT_EQ((j[10] << 8) | j[11], c.expectY);
}

// In the third case 70000 - 65536 = 4464 is the value left in the 16-bit field.
INSTANTIATE_TEST_SUITE_P(Cases, JpegDensity,
                         ::testing::Values(DensityCase{300, 300, 300, 300},
                                           DensityCase{0, 72, 300, 72},        // 0 stands for the default resolution
                                           DensityCase{70000, 96, 4464, 96}),  // the field keeps the low 16 bits
                         [](const auto& info) {
                             // Builds names such as Dpi0x72 from the inputs, so every case gets a
                             // distinct test name.
                             return "Dpi" + std::to_string(info.param.horizontal) + "x" +
                                    std::to_string(info.param.vertical);
                         });

// space is the setting under test. The other fields are the expectations: JFIF and Adobe segments
// present, stored component count, colour space and component ids.
struct ColourSpaceCase {
    uint8_t space;
    bool jfif, adobe;
    int components;
    J_COLOR_SPACE stored;
    std::vector<int> ids;
};
class JpegColourSpace : public ::testing::TestWithParam<ColourSpaceCase> {};

TEST_P(JpegColourSpace, SegmentsComponentsAndRedStaysRed) {
    const ColourSpaceCase& c = GetParam();
    // A uniform red buffer, so any pixel can be checked.
    auto buffer = MakeBuffer(24, 16, io24RGB, Red);
    TIOParamsVals params;
    params.JpegColorSpace = c.space;
    const WriteResult run = Write(*buffer, params);
    const auto segs = WalkMarkers(run.file);
    // APP0 present or absent as the case expects.
    EXPECT_EQ(Has(segs, 0xE0), c.jfif);
    // APP14 present or absent as the case expects.
    EXPECT_EQ(Has(segs, 0xEE), c.adobe);

    const Decoded d = Decode(run.file);
    ASSERT_TRUE(d.ok);
    EXPECT_EQ(d.components, c.components);
    EXPECT_EQ(d.jpegSpace, c.stored);
    // Compares only as many ids as the file has components.
    EXPECT_EQ(std::vector<int>(d.ids, d.ids + c.components), c.ids);

    const uint8_t* p = d.At(5, 5);
    // One channel is grey output. A luminance weight of 0.299 for red gives 0.299 x 255, about 76.
    if (c.components == 1) {
        EXPECT_NEAR(p[0], 76, 3);  // luminance of pure red
    } else if (c.components == 3) {
        EXPECT_GT(p[0], 240);
        EXPECT_LT(p[1], 16);
        EXPECT_LT(p[2], 16);
    } else {
        // Inverted CMYK as CMYK readers take it: R = C x K / 255 and so on.
        EXPECT_GT(p[0] * p[3] / 255, 240);
        EXPECT_LT(p[1] * p[3] / 255, 16);
        EXPECT_LT(p[2] * p[3] / 255, 16);
    }
}

// Space 3 expects both JFIF and Adobe. Spaces 0, 4 and 9 expect only Adobe, and spaces 1 and 2
// only JFIF.
INSTANTIATE_TEST_SUITE_P(Cases, JpegColourSpace,
                         ::testing::Values(ColourSpaceCase{0, false, true, 3, JCS_RGB, {'R', 'G', 'B'}},
                                           ColourSpaceCase{1, true, false, 1, JCS_GRAYSCALE, {1}},
                                           ColourSpaceCase{2, true, false, 3, JCS_YCbCr, {1, 2, 3}},
                                           ColourSpaceCase{3, true, true, 4, JCS_CMYK, {'C', 'M', 'Y', 'K'}},
                                           ColourSpaceCase{4, false, true, 4, JCS_YCCK, {1, 2, 3, 4}},
                                           ColourSpaceCase{
                                               9, false, true, 3, JCS_RGB, {'R', 'G', 'B'}}),  // above 4: RGB
                         [](const auto& info) { return "Space" + std::to_string(info.param.space); });

struct SamplingCase {
    // The chroma sampling setting under test.
    uint8_t setting;
    // The sampling factors expected on the first component.
    int h, v;
};
class JpegChromaSampling : public ::testing::TestWithParam<SamplingCase> {};

TEST_P(JpegChromaSampling, LuminanceSamplingFollowsTheSetting) {
    auto buffer = MakeBuffer(16, 16, io24RGB, Gradient);
    TIOParamsVals params;
    params.JpegChromaSampling = GetParam().setting;
    // Writes and decodes in one step; only the sampling factors are checked.
    const Decoded d = Decode(Write(*buffer, params).file);
    ASSERT_TRUE(d.ok);
    EXPECT_EQ(d.h[0], GetParam().h);
    EXPECT_EQ(d.v[0], GetParam().v);
    // The other components must keep factor 1 in every case.
    EXPECT_EQ(d.h[1], 1);
    EXPECT_EQ(d.v[2], 1);
}

// Setting 0 expects 2 x 1, 1 expects 2 x 2 and 2 expects 1 x 1. Setting 7, outside those, expects
// 2 x 2 like setting 1.
INSTANTIATE_TEST_SUITE_P(Cases, JpegChromaSampling,
                         ::testing::Values(SamplingCase{0, 2, 1}, SamplingCase{1, 2, 2}, SamplingCase{2, 1, 1},
                                           SamplingCase{7, 2, 2}),
                         [](const auto& info) { return "Setting" + std::to_string(info.param.setting); });

TEST(JpegWriter, ProgressiveOptimisedAndOtherDctMethodsStillDecode) {
    auto buffer = MakeBuffer(40, 30, io24RGB, Gradient);
    // Both non-default DCT settings must produce a file the library can read back.
    for (uint8_t dct : {1, 2}) {
        TIOParamsVals params;
        params.JpegProgressive = 1;
        params.JpegOptimalHuffman = 1;
        params.JpegDctMethod = dct;
        params.JpegSmoothing = 500;  // out of the library's range: kept inside it
        params.JpegQuality = 1000;   // the library limits it to 100
        const WriteResult run = Write(*buffer, params);
        const auto segs = WalkMarkers(run.file);
        // A progressive file carries SOF2 (0xC2) in place of SOF0.
        EXPECT_TRUE(Has(segs, 0xC2));
        EXPECT_FALSE(Has(segs, 0xC0));
        const Decoded d = Decode(run.file);
        ASSERT_TRUE(d.ok);
        EXPECT_TRUE(d.progressive);
        EXPECT_EQ(d.quant[0][0], 1);  // quality 100
    }
}

// ---- Source formats --------------------------------------------------------------------------

TEST(JpegWriter, OneBitBufferIsEncodedFromACopyAndLeftAsItWas) {
    // Left half black, right half white, in a 1-bit grey buffer.
    auto buffer =
        MakeBuffer(16, 8, io1g, [](int x, int) { return x < 8 ? RGBColor(0, 0, 0) : RGBColor(255, 255, 255); });
    const WriteResult run = Write(*buffer);
    // The format is unchanged, so any conversion happened on a copy.
    EXPECT_EQ(buffer->PixelFormat(), io1g);
    const Decoded d = Decode(run.file);
    ASSERT_TRUE(d.ok);
    // Sampled well away from the edge at x = 8, where lossy coding blurs the step.
    EXPECT_LT(d.At(1, 4)[0], 20);
    EXPECT_GT(d.At(14, 4)[0], 235);
}

// ---- Markers ---------------------------------------------------------------------------------

std::vector<uint8_t> Bytes(const std::string& s) { return std::vector<uint8_t>(s.begin(), s.end()); }

// Layout: the "ICC_PROFILE" identifier with its NUL, the chunk sequence number, the total chunk
// count 2 and one data byte.
std::vector<uint8_t> IccChunk(uint8_t sequence) {
    std::vector<uint8_t> d = Bytes(std::string("ICC_PROFILE") + '\0');
    d.push_back(sequence);
    d.push_back(2);
    d.push_back(0xAB);
    return d;
}

// The explicit length of 10 keeps the embedded NULs, which a plain string literal would cut off.
std::vector<uint8_t> ExifPayload() { return Bytes(std::string("Exif\0\0II*\0", 10)); }
// Builds the payload through the library's own encoder, so the bytes match what the writer
// produces.
std::vector<uint8_t> XmpPayload() { return EncodeXmpPayload("<x:xmpmeta/>"); }

// Markers are added out of order; the file must carry them sorted, with the APP14 left out.
TEST(JpegWriter, MarkersAreWrittenSortedAfterJfifWithoutApp14) {
    auto buffer = MakeBuffer(8, 8, io24RGB, Gradient);
    TIOParamsVals params;
    params.JpegMarkers.AddMarker(0xFE, Bytes("comment"));
    params.JpegMarkers.AddMarker(0xE1, XmpPayload());
    params.JpegMarkers.AddMarker(0xE2, IccChunk(2));
    params.JpegMarkers.AddMarker(0xE2, IccChunk(1));
    params.JpegMarkers.AddMarker(0xE1, ExifPayload());
    params.JpegMarkers.AddMarker(0xEE, Bytes("Adobe-like"));
    const WriteResult run = Write(*buffer, params);
    const auto segs = WalkMarkers(run.file);
    // Enough room for SOI, APP0, the five kept markers and EOI.
    ASSERT_GE(segs.size(), 8u);
    EXPECT_EQ(segs[1].code, 0xE0);
    // Exif comes before XMP within APP1, the reverse of the order they were added.
    EXPECT_EQ(segs[2].data, ExifPayload());
    EXPECT_EQ(segs[3].data, XmpPayload());
    // The ICC chunks follow their sequence numbers, not the order they were added.
    EXPECT_EQ(segs[4].data, IccChunk(1));
    EXPECT_EQ(segs[5].data, IccChunk(2));
    EXPECT_EQ(segs[6].code, 0xFE);
    EXPECT_EQ(segs[6].data, Bytes("comment"));
    EXPECT_EQ(std::vector<uint8_t>({segs[2].code, segs[3].code, segs[4].code, segs[5].code}),
              std::vector<uint8_t>({0xE1, 0xE1, 0xE2, 0xE2}));
    // The supplied APP14 does not reach the file.
    EXPECT_FALSE(Has(segs, 0xEE));
    // The extra segments must not stop the library from reading the file.
    EXPECT_TRUE(Decode(run.file).ok);
}

TEST(MarkerList, OperationsCopyAndIndexPayloads) {
    TIOMarkerList list;
    const uint8_t a[] = {1, 2, 3};
    const uint8_t b[] = {9};
    list.AppendMarker(0xE5, a, 3);
    list.AppendMarker(0xFE, b, 1);
    // A null payload with length 0 is accepted and counted.
    list.AppendMarker(0xE5, nullptr, 0);
    ASSERT_EQ(list.MarkerCount(), 3);
    EXPECT_EQ(list.MarkerCode(1), 0xFE);
    EXPECT_EQ(list.MarkerPayloadLength(0), 3);
    // The list holds its own bytes, not the caller's pointer.
    EXPECT_NE(list.MarkerPayload(0), a);  // a private copy
    EXPECT_EQ(list.MarkerPayload(0)[2], 3);
    // Returns the index of the first match, or -1 when the code is absent.
    EXPECT_EQ(list.FindMarker(0xE5), 0);
    EXPECT_EQ(list.FindMarker(0xE7), -1);

    // Replaces code and payload in place; the count stays 3.
    list.ReplaceMarker(0, 0xE7, b, 1);
    EXPECT_EQ(list.MarkerCode(0), 0xE7);
    EXPECT_EQ(list.MarkerPayloadLength(0), 1);
    // After the swap the empty 0xE5 entry is first and the 0xE7 entry last.
    list.SwapMarkers(0, 2);
    EXPECT_EQ(list.MarkerCode(0), 0xE5);
    EXPECT_EQ(list.MarkerCode(2), 0xE7);
    // Removes the middle entry; the ones after it shift down.
    list.RemoveMarker(1);
    EXPECT_EQ(list.MarkerCount(), 2);
    // An index past the end throws instead of being ignored.
    EXPECT_THROW(list.RemoveMarker(5), std::out_of_range);

    TIOMarkerList copy;
    copy.AppendMarker(0x01, b, 1);
    // Copying replaces what the target held, so its own earlier entry is gone and the count is 2,
    // not 3.
    copy.CopyMarkers(&list);
    ASSERT_EQ(copy.MarkerCount(), 2);
    EXPECT_EQ(copy.MarkerCode(1), 0xE7);
    // Copying from null or from the list itself leaves the entries unchanged.
    copy.CopyMarkers(nullptr);
    copy.CopyMarkers(&copy);
    EXPECT_EQ(copy.MarkerCount(), 2);
    copy.ClearMarkers();
    EXPECT_EQ(copy.MarkerCount(), 0);
}

// Sorting is by code. Within APP1, Exif comes before XMP. Within APP2, other payloads come before
// ICC chunks, and the chunks follow their sequence numbers.
TEST(MarkerList, SortOrdersIccChunksAndPutsExifFirstAmongApp1) {
    TIOMarkerList list;
    list.AddMarker(0xE2, IccChunk(3));
    list.AddMarker(0xE1, XmpPayload());
    list.AddMarker(0xE2, Bytes("other APP2"));
    list.AddMarker(0xE2, IccChunk(1));
    list.AddMarker(0xE0, Bytes("app0"));
    list.AddMarker(0xE1, ExifPayload());
    list.AddMarker(0xE2, IccChunk(2));
    list.SortMarkers();
    std::vector<uint8_t> codes;
    for (const TIOMarker& m : list.Items()) codes.push_back(m.Code);
    // Seven markers sorted by code: one APP0, two APP1 and four APP2.
    EXPECT_EQ(codes, std::vector<uint8_t>({0xE0, 0xE1, 0xE1, 0xE2, 0xE2, 0xE2, 0xE2}));
    EXPECT_EQ(list[1].Data, ExifPayload());
    EXPECT_EQ(list[2].Data, XmpPayload());
    EXPECT_EQ(list[3].Data, Bytes("other APP2"));
    EXPECT_EQ(list[4].Data, IccChunk(1));
    EXPECT_EQ(list[5].Data, IccChunk(2));
    EXPECT_EQ(list[6].Data, IccChunk(3));
}

TEST(MarkerList, ExifAndXmpPayloadTests) {
    const auto exif = ExifPayload();
    EXPECT_TRUE(IsExifPayload(exif.data(), exif.size()));
    // Four bytes hold the identifier without the NUL that must follow it.
    EXPECT_FALSE(IsExifPayload(exif.data(), 4));  // no terminator inside the payload
    const auto exifx = Bytes(std::string("Exifx\0", 6));
    // A fifth letter where the NUL belongs is rejected.
    EXPECT_FALSE(IsExifPayload(exifx.data(), exifx.size()));
    const auto xmp = XmpPayload();
    EXPECT_TRUE(IsXmpPayload(xmp.data(), xmp.size()));
    EXPECT_FALSE(IsXmpPayload(xmp.data(), 29));  // the identifier alone is no packet
    // With empty text only the identifier remains, 29 bytes long.
    EXPECT_EQ(EncodeXmpPayload("").size(), 29u);
}

// An APP13 payload holding resource 0x03ED with an empty name and 16 bytes of data.
std::vector<uint8_t> ResolutionApp13() {
    // The 14-byte header: "Photoshop 3.0" and its NUL.
    std::vector<uint8_t> d = Bytes(std::string("Photoshop 3.0") + '\0');
    // Signature, resource id, an empty name as two zero bytes, then a 4-byte big-endian size of
    // 16. The whole payload is 14 + 12 + 16 = 42 bytes.
    const std::vector<uint8_t> resource = {'8', 'B', 'I', 'M', 0x03, 0xED, 0, 0, 0, 0, 0, 16};
    d.insert(d.end(), resource.begin(), resource.end());
    // The 0xEE filler differs from the values the update writes, so a rewrite is visible.
    d.insert(d.end(), 16, 0xEE);
    return d;
}

TEST(JpegMarkers, UpdateResolutionResourceRewritesTheResolution) {
    TIOParamsVals params;
    params.HorizontalDpi = 96;
    params.VerticalDpi = 300;
    params.JpegMarkers.AddMarker(0xE1, ExifPayload());
    params.JpegMarkers.AddMarker(0xED, ResolutionApp13());
    // Finds the resolution resource in the APP13 marker even when it is not the first marker in
    // the list.
    UpdateResolutionResource(params);
    // Index 1 because the Exif marker was added first.
    const auto& data = params.JpegMarkers[1].Data;
    const std::vector<uint8_t> info(data.end() - 16, data.end());
    // The horizontal 96 shows as 0x00 0x60 and the vertical 300 as 0x01 0x2C, each followed by the
    // same six bytes.
    const std::vector<uint8_t> expected = {0x00, 0x60, 0, 0, 0, 1, 0, 1, 0x01, 0x2C, 0, 0, 0, 1, 0, 1};
    EXPECT_EQ(info, expected);
}

TEST(JpegMarkers, UpdateResolutionResourceLeavesMalformedResourcesAlone) {
    std::vector<std::vector<uint8_t>> payloads;
    auto small = ResolutionApp13();
    // In the 42-byte payload, index 25 is the low byte of the size field.
    small[small.size() - 17] = 15;  // declared size below 16
    payloads.push_back(small);
    auto cut = ResolutionApp13();
    cut.resize(cut.size() - 1);  // data shorter than 16 bytes
    payloads.push_back(cut);
    auto header = ResolutionApp13();
    // Leaves 24 bytes, which ends partway through the 4-byte size field that starts at index 22.
    header.resize(header.size() - 18);  // size field cut off
    payloads.push_back(header);
    auto named = ResolutionApp13();
    // Index 20 is the name length byte. 200 runs far past the payload's end.
    named[named.size() - 22] = 200;  // a name longer than the payload
    payloads.push_back(named);
    // Each malformed payload must come back byte for byte, with no partial rewrite.
    for (const auto& payload : payloads) {
        TIOParamsVals params;
        params.HorizontalDpi = 96;
        params.JpegMarkers.AddMarker(0xED, payload);
        UpdateResolutionResource(params);
        EXPECT_EQ(params.JpegMarkers[0].Data, payload);
    }
}

TEST(JpegMarkers, SaveEntryDropsStaleXmpAndApp13AndAddsTheNewMetadata) {
    auto buffer = MakeBuffer(8, 8, io24RGB, Gradient);
    TIOMemoryStream stream;
    RecordingIO io;
    TIOProgressRecord progress = io.Record();

    // Defaults: the IPTC list is empty and marked changed, the XMP text empty.
    TIOParamsVals params;
    params.JpegMarkers.AddMarker(0xED, ResolutionApp13());
    params.JpegMarkers.AddMarker(0xE1, XmpPayload());
    params.JpegMarkers.AddMarker(0xFE, Bytes("kept"));
    // Precondition for the first save: with the IPTC list marked changed, stale APP13 data is
    // replaced.
    ASSERT_TRUE(params.IptcInfo.Changed);
    // Goes through the registered save entry rather than WriteJpegImage.
    Writers().Jpeg(stream, *buffer, params, progress);
    auto segs = WalkMarkers(stream.Data());
    // The old APP13 and the old XMP APP1 are dropped. The comment survives unchanged.
    EXPECT_FALSE(Has(segs, 0xED));
    EXPECT_FALSE(Has(segs, 0xE1));
    ASSERT_NE(Find(segs, 0xFE), nullptr);
    EXPECT_EQ(Find(segs, 0xFE)->data, Bytes("kept"));

    // New metadata: IPTC records, EXIF and XMP.
    TIOParamsVals meta;
    // One IPTC record: record 2, dataset 5, text "Title".
    meta.IptcInfo.Add({2, 5, "Title"});
    meta.ExifPresent = 1;
    meta.XmpText = "<x:xmpmeta/>";
    TIOMemoryStream stream2;
    Writers().Jpeg(stream2, *buffer, meta, progress);
    segs = WalkMarkers(stream2.Data());
    const Segment* app13 = Find(segs, 0xED);
    ASSERT_NE(app13, nullptr);
    // The dataset as stored: the 0x1C tag, record 2, dataset 5, a big-endian length of 5, then the
    // text.
    const std::vector<uint8_t> iptc = {0x1C, 2, 5, 0, 5, 'T', 'i', 't', 'l', 'e'};
    EXPECT_EQ(std::string(app13->data.begin(), app13->data.begin() + 14), std::string("Photoshop 3.0") + '\0');
    // Searched rather than indexed, since the dataset sits after the resource headers.
    EXPECT_NE(std::search(app13->data.begin(), app13->data.end(), iptc.begin(), iptc.end()), app13->data.end());
    std::vector<const Segment*> app1;
    for (const Segment& s : segs)
        if (s.code == 0xE1) app1.push_back(&s);
    // Exactly one Exif segment and one XMP segment, with Exif first.
    ASSERT_EQ(app1.size(), 2u);
    EXPECT_TRUE(IsExifPayload(app1[0]->data.data(), app1[0]->data.size()));
    EXPECT_EQ(app1[1]->data, EncodeXmpPayload("<x:xmpmeta/>"));
    EXPECT_TRUE(Decode(stream2.Data()).ok);
}

// ---- Failures, short writes, progress --------------------------------------------------------

TEST(JpegWriter, EmptyBufferWritesNothingAndSetsTheAbortFlag) {
    // A default-constructed bitmap has no pixels to write.
    TIOBitmap empty;
    const WriteResult run = Write(empty);
    EXPECT_TRUE(run.file.empty());
    // Nothing is written and no exception escapes; only the flag reports the failure.
    EXPECT_EQ(run.abort, 1);
}

TEST(JpegWriter, StreamThatAcceptsNothingSetsTheAbortFlagWithoutException) {
    // Small picture: all of it fits one output block, so the compression runs to the end and
    // the failure shows at the final flush.
    auto small = MakeBuffer(32, 32, io24RGB, Gradient);
    TIOParamsVals params;
    // A failAfter of 0 makes the stream refuse every byte.
    WriteResult run = Write(*small, params, 0);
    EXPECT_TRUE(run.file.empty());
    EXPECT_EQ(run.abort, 1);
    // All 32 rows were compressed before the flush failed.
    EXPECT_EQ(run.counter, 32);

    // Noise fills several blocks: the rows stop right after the first block filled.
    auto noisy = MakeBuffer(512, 512, io24RGB, Noise);
    run = Write(*noisy, params, 0);
    EXPECT_TRUE(run.file.empty());
    EXPECT_EQ(run.abort, 1);
    // Some rows ran, but not all 512.
    EXPECT_GT(run.counter, 0);
    EXPECT_LT(run.counter, 512);
}

TEST(JpegWriter, OutputReachesTheStreamInWholeBlocks) {
    auto noisy = MakeBuffer(512, 512, io24RGB, Noise);
    TIOParamsVals params;
    const WriteResult complete = Write(*noisy, params);
    // More than two blocks, so a failure at block size + 1000 falls inside the second block.
    ASSERT_GT(complete.file.size(), 2 * kJpegOutputBufferSize);
    ASSERT_TRUE(Decode(complete.file).ok);

    // A stream that fails inside the second block keeps the first block and what it took of
    // the second; nothing after.
    const WriteResult cut = Write(*noisy, params, kJpegOutputBufferSize + 1000);
    EXPECT_EQ(cut.abort, 1);
    // The stream keeps exactly the bytes it accepted before failing.
    ASSERT_EQ(cut.file.size(), kJpegOutputBufferSize + 1000);
    // Those bytes are a prefix of the complete file.
    EXPECT_TRUE(std::equal(cut.file.begin(), cut.file.end(), complete.file.begin()));
    // The failure stopped compression before the last row.
    EXPECT_LT(cut.counter, 512);
}

TEST(JpegWriter, LibraryErrorRaisesTheLibraryMessageAndReleasesEverything) {
    auto buffer = MakeBuffer(16, 16, io1g, Gradient);  // the error also frees the 24-bit copy
    TIOParamsVals params;
    // 65534 payload bytes plus the 2-byte length field make 65536, one more than a 16-bit length
    // can express.
    params.JpegMarkers.AddMarker(0xE3, std::vector<uint8_t>(65534, 7));  // longer than a segment holds
    TIOMemoryStream stream;
    RecordingIO io;
    TIOProgressRecord progress = io.Record();
    try {
        WriteJpegImage(stream, *buffer, params, progress);
        FAIL() << "no exception";
    } catch (const EIOJpegException& e) {
        // The exception text is the library's message for the error it raised.
        EXPECT_STREQ(e.what(), "Bogus marker length");
    }
    // The abort flag is set as well as the exception being thrown.
    EXPECT_EQ(io.AbortRequested, 1);
}

TEST(JpegWriter, MessageTableShowsPlaceholdersAsQuestionMarks) {
    // Code 0 has a message with a placeholder, shown as "?".
    EXPECT_EQ(JpegMessageText(0), "Bogus message code ?");
    EXPECT_EQ(JpegMessageText(JERR_NO_SOI), "Not a JPEG file: starts with 0x? 0x?");
    EXPECT_EQ(JpegMessageText(JERR_TOO_LITTLE_DATA), "Application transferred too few scanlines");
    EXPECT_EQ(JpegMessageText(JWRN_TOO_MUCH_DATA), "Application transferred too many scanlines");
    // These two codes give empty text.
    EXPECT_EQ(JpegMessageText(JMSG_COPYRIGHT), "");
    EXPECT_EQ(JpegMessageText(JMSG_VERSION), "");
    // Codes outside the table, below it or at its end, give "Corrupted".
    EXPECT_EQ(JpegMessageText(-1), "Corrupted");
    EXPECT_EQ(JpegMessageText(JMSG_LASTMSGCODE), "Corrupted");
}

TEST(JpegWriter, ProgressReportsEachPercentageOnceAndAbortStopsTheRows) {
    auto buffer = MakeBuffer(16, 40, io24RGB, Gradient);
    TIOParamsVals params;
    WriteResult run = Write(*buffer, params);
    std::vector<int> expected;
    // Integer percent after each row: row 1 gives 100 / 40 = 2, row 2 gives 5, row 3 gives 7.
    for (int row = 1; row <= 40; ++row) expected.push_back(row * 100 / 40);
    EXPECT_EQ(run.percents, expected);  // 2, 5, 7, 10, ..., 100
    EXPECT_EQ(run.abort, 0);

    // 97 rows: the last report is 100, not a floating-point 99.
    auto tall = MakeBuffer(4, 97, io24RGB, Gradient);
    // At row 97, 97 x 100 / 97 = 100 exactly in integer arithmetic.
    run = Write(*tall, params);
    ASSERT_FALSE(run.percents.empty());
    EXPECT_EQ(run.percents.back(), 100);
    // One report per row, so all 97 percentages are kept, repeats included.
    EXPECT_EQ(run.percents.size(), 97u);

    // An abort set by the handler at 50 per cent: rows stop, no EOI, no exception.
    run = Write(*buffer, params, SIZE_MAX, 50);
    EXPECT_EQ(run.abort, 1);
    EXPECT_EQ(run.counter, 20);
    EXPECT_EQ(run.percents.back(), 50);
    // The file was never finished, so it has no EOI.
    EXPECT_FALSE(Has(WalkMarkers(run.file), 0xD9));
}

// ---- Through the save ------------------------------------------------------------------------

TEST(JpegWriter, SaveToFileWritesADecodableJpegAndConvertsGreyInPlace) {
    // The process id keeps concurrent test runs from sharing a directory.
    const fs::path dir = fs::temp_directory_path() / ("pictolith-jpeg-" + std::to_string(getpid()));
    fs::create_directories(dir);
    // The extension is upper case; the save must still pick JPEG, as checked below.
    const std::string path = (dir / "thumb.JPG").string();

    TImageView view;
    TBitmap picture;
    picture.SetBitsPerPixel(24);
    picture.SetSize(20, 10);
    picture.FillRect(0, 0, 20, 10, RGBColor(200, 30, 40));
    // Drops the filled 24-bit picture to 8-bit grey.
    picture.SetBitsPerPixel(8);  // grey levels with a grey-ramp table
    *view.GetIO()->GetBitmap() = picture;
    // Precondition: the view's bitmap really is 8-bit grey before the save.
    ASSERT_EQ(view.IEBitmap().PixelFormat(), io8g);
    view.GetIO()->SaveToFile(path);
    EXPECT_EQ(view.GetIO()->AbortRequested, 0);
    EXPECT_EQ(view.GetIO()->Params.FileType, kFileTypeJpeg);
    // After the save the view's own bitmap has been converted to 24-bit RGB.
    EXPECT_EQ(view.IEBitmap().PixelFormat(), io24RGB);

    std::ifstream in(path, std::ios::binary);
    // Reads the whole saved file into memory.
    const std::vector<uint8_t> file((std::istreambuf_iterator<char>(in)), {});
    const Decoded d = Decode(file);
    ASSERT_TRUE(d.ok);
    EXPECT_EQ(d.width, 20);
    EXPECT_EQ(d.height, 10);
    // Byte 5 x 3 is the first channel of pixel (5, 3) in the now 24-bit bitmap. Grey pixels carry
    // equal channels.
    const uint8_t grey = view.IEBitmap().ScanLine(3)[5 * 3];
    // The decoded pixel matches the converted grey within 3 levels.
    EXPECT_NEAR(d.At(5, 3)[0], grey, 3);
    // Removes the directory and the saved file.
    fs::remove_all(dir);
}

}  // namespace
