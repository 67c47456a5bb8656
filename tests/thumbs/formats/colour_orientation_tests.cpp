// SPDX-FileCopyrightText: 2026 The Quorvane Pictolith developers
//
// SPDX-License-Identifier: GPL-3.0-or-later

// Colour and orientation in the raster decoders: CMYK and YCCK JPEGs through their embedded
// ICC profile (and Adobe's inverted ink values), and the EXIF orientation of PNG, WebP and TIFF
// files, with fixtures written in code and colours checked through lcms2 in CIELAB.
#include "fixtures.h"
#include "thumbs/confined_decoder.h"
#include "thumbs/worker/formats/exif_orientation.h"
#include "tool_fixtures.h"

#include <gtest/gtest.h>

#include <QBuffer>
#include <QColorSpace>
#include <QImageWriter>
#include <algorithm>
#include <array>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <initializer_list>
#include <memory>
#include <string>
#include <sys/mman.h>
#include <unistd.h>
#include <vector>
#include <zlib.h>
// jpeglib.h needs FILE and size_t declared first.
#include <jpeglib.h>
#include <lcms2.h>

namespace {

// Tests the thumbnail decoders against fixtures built in memory: CMYK and YCCK JPEGs written with
// libjpeg around a synthetic lcms2 press profile, PNG and WebP files with an EXIF block spliced
// into their chunk lists, and TIFFs whose orientation tag Qt's writer sets. Colour checks convert
// the decoded sRGB pixel to CIELAB and measure its ΔE from either the press's ink-to-Lab rule or
// the profile-free complementary-light rule, which shows which path the decoder took. Orientation
// checks sample the four quadrant centres of a fitted picture and compare them with where each
// EXIF orientation moves the stored quadrants. The last tests feed truncated or patched bytes
// straight to the orientation parsers and expect orientation 1. kWhite is the third argument of
// every ConfinedPicture call.
constexpr TIOColorBGR kWhite{255, 255, 255};

// ---- CMYK colour -------------------------------------------------------------------------------

using Ink = std::array<double, 4>;  // C, M, Y, K, 0..1

// The colour a made-up press gives each ink mix: deliberately unlike the textbook
// complementary-light rule (cyan ink comes out purple, magenta ink green-blue), so a decode
// that ignores the profile is far off. Moderate chroma keeps every colour inside sRGB.
cmsCIELab PressLab(const Ink& ink) {
    // Worked example for pure cyan {1,0,0,0}: paper is 1, L = 92 × 0.7 + 4 = 68.4, a = 45, b =
    // −35, so positive a and negative b give purple.
    const auto [c, m, y, k] = ink;
    // Black ink scales all three Lab terms through paper, so K = 1 gives L = 4 and a = b = 0, a
    // near-black neutral.
    const double paper = 1 - k;
    return {std::max(0.0, 92 * paper * (1 - 0.3 * c - 0.35 * m - 0.1 * y)) + 4, (45 * c - 40 * m + 8 * y) * paper,
            (-35 * c + 10 * m + 45 * y) * paper};
}

// lcms2 calls this once for each grid node of the table with 16-bit ink values; returning TRUE
// lets the sampling go on to the next node.
int PressSampler(const cmsUInt16Number in[], cmsUInt16Number out[], void*) {
    // Dividing by 65535 maps the full 16-bit range onto the 0..1 inks that PressLab expects.
    const Ink ink{in[0] / 65535.0, in[1] / 65535.0, in[2] / 65535.0, in[3] / 65535.0};
    const cmsCIELab lab = PressLab(ink);
    // Stores the Lab result in lcms2's 16-bit Lab encoding, which is what a 16-bit CLUT stage
    // holds.
    cmsFloat2LabEncoded(out, &lab);
    return TRUE;
}

// A CMYK output profile of that press: a four-dimensional table from ink to Lab, large enough
// that it spans two APP2 segments. Only the ink-to-Lab direction matters for reading.
QByteArray PressProfile() {
    // The profile is built field by field: an output-class CMYK device with Lab as its connection
    // space and a D50 media white.
    cmsHPROFILE profile = cmsCreateProfilePlaceholder(nullptr);
    cmsSetProfileVersion(profile, 4.3);
    cmsSetDeviceClass(profile, cmsSigOutputClass);
    cmsSetColorSpace(profile, cmsSigCmykData);
    cmsSetPCS(profile, cmsSigLabData);
    cmsWriteTag(profile, cmsSigMediaWhitePointTag, cmsD50_XYZ());
    cmsMLU* description = cmsMLUalloc(nullptr, 1);
    cmsMLUsetASCII(description, "en", "US", "Made-up press");
    cmsWriteTag(profile, cmsSigProfileDescriptionTag, description);
    cmsMLUfree(description);
    cmsPipeline* toLab = cmsPipelineAlloc(nullptr, 4, 3);
    // With 11 grid points on each of 4 inputs the table has 11⁴ = 14641 nodes of 3 outputs × 2
    // bytes, about 87.8 kB, which is more than the 65519-byte limit of one APP2 segment.
    cmsStage* table = cmsStageAllocCLut16bit(nullptr, 11, 4, 3, nullptr);
    // Fills every node of the table by calling PressSampler.
    cmsStageSampleCLut16bit(table, PressSampler, nullptr, 0);
    // Stored as a lutAtoB tag: identity curves on either side of the table.
    cmsPipelineInsertStage(toLab, cmsAT_END, cmsStageAllocToneCurves(nullptr, 4, nullptr));
    cmsPipelineInsertStage(toLab, cmsAT_END, table);
    cmsPipelineInsertStage(toLab, cmsAT_END, cmsStageAllocToneCurves(nullptr, 3, nullptr));
    cmsWriteTag(profile, cmsSigAToB0Tag, toLab);
    cmsPipelineFree(toLab);
    // The first call, with a null buffer, only reports the size; the second writes into a buffer
    // of exactly that size.
    cmsUInt32Number size = 0;
    cmsSaveProfileToMem(profile, nullptr, &size);
    QByteArray bytes(static_cast<qsizetype>(size), '\0');
    cmsSaveProfileToMem(profile, bytes.data(), &size);
    cmsCloseProfile(profile);
    return bytes;
}

// How the ink values are stored: as they are without an Adobe marker, or inverted (255 is no
// ink) with one, as CMYK or as YCCK.
enum class Store { Plain, AdobeCmyk, AdobeYcck };

// A JPEG of `ink` per pixel (width x height, 0..255 ink amounts) stored as `store`, with `icc`
// embedded when not empty, or with the raw APP2 segments `app2` instead.
QByteArray CmykJpeg(const std::vector<uint8_t>& ink, int width, int height, Store store, const QByteArray& icc,
                    const std::vector<QByteArray>& app2 = {}) {
    // jpeg_mem_dest allocates `buffer` with malloc and sets `size`, so it is copied into a
    // QByteArray and freed with std::free at the end.
    unsigned char* buffer = nullptr;
    unsigned long size = 0;
    jpeg_compress_struct cinfo{};
    jpeg_error_mgr error{};
    cinfo.err = jpeg_std_error(&error);
    jpeg_create_compress(&cinfo);
    jpeg_mem_dest(&cinfo, &buffer, &size);
    cinfo.image_width = static_cast<JDIMENSION>(width);
    cinfo.image_height = static_cast<JDIMENSION>(height);
    cinfo.input_components = 4;
    cinfo.in_color_space = JCS_CMYK;
    // jpeg_set_defaults picks a JPEG colour space from in_color_space, so jpeg_set_colorspace must
    // come after it to choose YCCK or CMYK.
    jpeg_set_defaults(&cinfo);
    jpeg_set_colorspace(&cinfo, store == Store::AdobeYcck ? JCS_YCCK : JCS_CMYK);
    // The Adobe marker is what tells a reader that the stored values are inverted, so it is
    // written only for the two Adobe stores.
    cinfo.write_Adobe_marker = store == Store::Plain ? FALSE : TRUE;
    jpeg_set_quality(&cinfo, 100, TRUE);
    jpeg_start_compress(&cinfo, TRUE);
    // jpeg_write_icc_profile splits the profile over as many APP2 segments as it needs; like
    // jpeg_write_marker it must run after jpeg_start_compress and before the first scanline.
    if (!icc.isEmpty())
        jpeg_write_icc_profile(&cinfo, reinterpret_cast<const JOCTET*>(icc.constData()),
                               static_cast<unsigned>(icc.size()));
    for (const QByteArray& segment : app2)
        jpeg_write_marker(&cinfo, JPEG_APP0 + 2, reinterpret_cast<const JOCTET*>(segment.constData()),
                          static_cast<unsigned>(segment.size()));
    std::vector<uint8_t> row(size_t(width) * 4);
    // XOR with 255 inverts every byte for the Adobe stores, so full ink 255 is written as 0; XOR
    // with 0 leaves plain values as they are.
    const uint8_t flip = store == Store::Plain ? 0 : 255;
    while (cinfo.next_scanline < cinfo.image_height) {
        // Each source row is width × 4 bytes, the same stride as `row`.
        const uint8_t* source = ink.data() + size_t(cinfo.next_scanline) * row.size();
        for (size_t i = 0; i < row.size(); ++i) row[i] = source[i] ^ flip;
        JSAMPROW pointer = row.data();
        jpeg_write_scanlines(&cinfo, &pointer, 1);
    }
    jpeg_finish_compress(&cinfo);
    jpeg_destroy_compress(&cinfo);
    QByteArray out(reinterpret_cast<const char*>(buffer), static_cast<qsizetype>(size));
    std::free(buffer);
    return out;
}

// Four mixes, one a quadrant (top-left, top-right, bottom-left, bottom-right).
const std::array<Ink, 4> kMixes = {{{1, 0, 0, 0}, {0, 1, 0, 0.1}, {0.2, 0.5, 0.9, 0}, {0.7, 0.2, 0.1, 0.3}}};

// Fills each quadrant with one mix from kMixes: rows in the lower half add 2 to the index and
// columns in the right half add 1.
std::vector<uint8_t> QuadrantInk(int width, int height) {
    std::vector<uint8_t> ink(size_t(width) * size_t(height) * 4);
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            const Ink& mix = kMixes[size_t((y >= height / 2 ? 2 : 0) + (x >= width / 2 ? 1 : 0))];
            for (int c = 0; c < 4; ++c)
                ink[(size_t(y) * size_t(width) + size_t(x)) * 4 + size_t(c)] =
                    static_cast<uint8_t>(mix[size_t(c)] * 255 + 0.5);
        }
    }
    return ink;
}

// The textbook conversion without a profile: each ink takes away its complementary light.
QColor ComplementaryLight(const Ink& ink) {
    // Each channel is (1 − ink) × (1 − K) × 255, rounded, so pure cyan gives (0, 255, 255) and K =
    // 1 gives black.
    auto channel = [&](double amount) { return static_cast<int>((1 - amount) * (1 - ink[3]) * 255 + 0.5); };
    return QColor(channel(ink[0]), channel(ink[1]), channel(ink[2]));
}

// Converts through lcms2's built-in sRGB and D50 v4 Lab profiles with relative colorimetric
// intent, and builds and frees the transform on each call.
cmsCIELab LabOfSrgb(QColor colour) {
    cmsHPROFILE srgb = cmsCreate_sRGBProfile();
    cmsHPROFILE lab = cmsCreateLab4Profile(nullptr);
    cmsHTRANSFORM transform = cmsCreateTransform(srgb, TYPE_RGB_8, lab, TYPE_Lab_DBL, INTENT_RELATIVE_COLORIMETRIC, 0);
    const uint8_t rgb[3] = {static_cast<uint8_t>(colour.red()), static_cast<uint8_t>(colour.green()),
                            static_cast<uint8_t>(colour.blue())};
    cmsCIELab out{};
    cmsDoTransform(transform, rgb, &out, 1);
    cmsDeleteTransform(transform);
    cmsCloseProfile(lab);
    cmsCloseProfile(srgb);
    return out;
}

double DeltaE(QColor decoded, const cmsCIELab& expected) {
    const cmsCIELab lab = LabOfSrgb(decoded);
    // cmsDeltaE is the CIE76 distance, the Euclidean distance in Lab, which the tests compare
    // against a limit of 3.
    return cmsDeltaE(&lab, &expected);
}

// Quadrant centres of a picture width x height.
std::array<std::pair<int, int>, 4> QuadrantCentres(int width, int height) {
    // For 64 × 48 the centres are (16,12), (48,12), (16,36) and (48,36), each well away from the
    // quadrant edges where decoded colours blend.
    return {{{width / 4, height / 4},
             {width * 3 / 4, height / 4},
             {width / 4, height * 3 / 4},
             {width * 3 / 4, height * 3 / 4}}};
}

struct StoreCase {
    const char* name;
    Store store;
};

TEST(CmykColour, ProfileIsHonouredHoweverTheInkIsStored) {
    const QByteArray profile = PressProfile();
    // 65519 is the most profile data one APP2 segment carries: 65535 minus the 2-byte length and
    // the 14-byte ICC header.
    ASSERT_GT(profile.size(), 65519) << "the profile should need more than one APP2 segment";
    const std::vector<uint8_t> ink = QuadrantInk(256, 192);
    const StoreCase stores[] = {
        {"plain CMYK", Store::Plain}, {"Adobe CMYK", Store::AdobeCmyk}, {"Adobe YCCK", Store::AdobeYcck}};
    for (const StoreCase& store : stores) {
        // Each store is decoded with and without the profile, so six decodes run in all.
        for (bool withProfile : {true, false}) {
            SCOPED_TRACE(std::string(store.name) + (withProfile ? " with profile" : " without profile"));
            // Reduced by the DCT scale on the way: 256 x 192 for a 64 box decodes at 128 x 96.
            const DecodeResult result =
                DecodeBytes(CmykJpeg(ink, 256, 192, store.store, withProfile ? profile : QByteArray()), 64);
            ASSERT_TRUE(result.picture);
            ASSERT_EQ(result.picture->width, 64);
            ASSERT_EQ(result.picture->height, 48);
            const auto centres = QuadrantCentres(64, 48);
            for (size_t q = 0; q < 4; ++q) {
                const QColor decoded = PixelAt(*result.picture, centres[q].first, centres[q].second);
                const cmsCIELab press = PressLab(kMixes[q]);
                const cmsCIELab plain = LabOfSrgb(ComplementaryLight(kMixes[q]));
                if (withProfile) {
                    EXPECT_LT(DeltaE(decoded, press), 3.0) << "quadrant " << q;
                    // Checks the fixture rather than the decoder: the two expected colours must be
                    // more than 25 apart, or a decode matching either one would prove nothing.
                    EXPECT_GT(cmsDeltaE(&press, &plain), 25.0) << "the fixture must tell the two apart";
                } else {
                    // Without a profile all three stores must land on the complementary-light
                    // colour, so the Adobe inversion has to be undone before the conversion.
                    EXPECT_LT(DeltaE(decoded, plain), 3.0) << "quadrant " << q;
                }
            }
        }
    }
}

// APP2 segments: "ICC_PROFILE\0", number, count, then the part.
QByteArray IccSegment(int number, int count, const QByteArray& part) {
    // The size 12 keeps the NUL after the 11 letters, so the header is 12 bytes of name, then 1
    // byte for the part number and 1 for the count.
    QByteArray segment("ICC_PROFILE", 12);
    segment.append(static_cast<char>(number));
    segment.append(static_cast<char>(count));
    return segment + part;
}

TEST(CmykColour, ProfileSegmentsAreCheckedBeforeUse) {
    const QByteArray profile = PressProfile();
    ASSERT_FALSE(profile.isEmpty());
    // Halving the profile gives two parts that each fit in one APP2 segment.
    const qsizetype half = profile.size() / 2;
    const QByteArray first = profile.left(half), second = profile.mid(half);
    const std::vector<uint8_t> ink = QuadrantInk(64, 64);
    struct Case {
        const char* name;
        std::vector<QByteArray> segments;
        bool profileUsed;
    };
    // Only the first case, whose two parts are complete but arrive in reverse order, must use the
    // profile; every other case must fall back to complementary light.
    const Case cases[] = {
        {"parts out of order", {IccSegment(2, 2, second), IccSegment(1, 2, first)}, true},
        {"a third part announced, never sent", {IccSegment(1, 3, first), IccSegment(2, 3, second)}, false},
        {"a part twice", {IccSegment(1, 2, first), IccSegment(1, 2, first), IccSegment(2, 2, second)}, false},
        {"counts disagree", {IccSegment(1, 2, first), IccSegment(2, 3, second)}, false},
        {"number zero", {IccSegment(0, 1, profile.left(60000))}, false},
        {"not a profile", {IccSegment(1, 1, QByteArray(4000, '\x5A'))}, false},
        {"profile cut short", {IccSegment(1, 1, profile.left(40000))}, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const DecodeResult result = DecodeBytes(CmykJpeg(ink, 64, 64, Store::AdobeCmyk, {}, c.segments), 64);
        ASSERT_TRUE(result.picture);
        // (16, 16) is the centre of the top-left quadrant, which holds kMixes[0], pure cyan.
        const QColor cyan = PixelAt(*result.picture, 16, 16);
        const cmsCIELab expected = c.profileUsed ? PressLab(kMixes[0]) : LabOfSrgb(ComplementaryLight(kMixes[0]));
        EXPECT_LT(DeltaE(cyan, expected), 3.0);
    }
}

// ---- orientation -------------------------------------------------------------------------------

// The quadrant colours (top-left, top-right, bottom-left, bottom-right) a QuadrantImage shows
// once its stored orientation is applied.
std::array<QColor, 4> ShownQuadrants(int orientation) {
    // Orientation 6 is a quarter turn clockwise: stored blue (bottom-left) moves to top-left and
    // red to top-right, which gives {b, r, y, g}.
    const QColor r(255, 0, 0), g(0, 255, 0), b(0, 0, 255), y(255, 255, 0);
    switch (orientation) {
    case 2: return {g, r, y, b};
    case 3: return {y, b, g, r};
    case 4: return {b, y, r, g};
    case 5: return {r, b, g, y};
    case 6: return {b, r, y, g};
    case 7: return {y, g, b, r};
    case 8: return {g, y, r, b};
    // Orientation 1, and any value outside 2..8, shows the quadrants as stored.
    default: return {r, g, b, y};
    }
}

// Stored 192 x 128, so every decoder reduces it on the way; a 48 box shows it 48 x 32, or
// 32 x 48 when the orientation turns it.
constexpr int kStoredWidth = 192, kStoredHeight = 128, kBox = 48;

void ExpectShown(int width, int height, const std::function<QColor(int, int)>& pixel, int orientation) {
    // Orientations 5 to 8 swap the axes, so the 192 × 128 store, fitted to a 48 box at a quarter
    // of its size, shows as 32 × 48 instead of 48 × 32.
    const bool turned = orientation >= 5;
    ASSERT_EQ(width, turned ? 32 : 48);
    ASSERT_EQ(height, turned ? 48 : 32);
    const auto centres = QuadrantCentres(width, height);
    const auto expected = ShownQuadrants(orientation);
    for (size_t q = 0; q < 4; ++q)
        EXPECT_LE(ColourDistance(pixel(centres[q].first, centres[q].second), expected[q]), 24)
            << "orientation " << orientation << " quadrant " << q;
}

void ExpectShown(const DecodeResult& result, int orientation) {
    ASSERT_TRUE(result.picture);
    ExpectShown(
        result.picture->width, result.picture->height, [&](int x, int y) { return PixelAt(*result.picture, x, y); },
        orientation);
}

void ExpectShown(const std::optional<TBitmap>& bitmap, int orientation) {
    ASSERT_TRUE(bitmap);
    ExpectShown(
        bitmap->Width(), bitmap->Height(), [&](int x, int y) { return ColourAt(*bitmap, x, y); }, orientation);
}

// Drops the first six bytes of the EXIF payload, so the block starts at its TIFF byte-order mark,
// as the hostile tests below assume.
QByteArray BareTiff(int orientation, bool bigEndian) { return ExifPayload(orientation, bigEndian).mid(6); }

void PutBe32(QByteArray& out, uint32_t value) {
    for (int shift = 24; shift >= 0; shift -= 8) out.append(static_cast<char>((value >> shift) & 0xFF));
}

void PutLe32(QByteArray& out, uint32_t value) {
    for (int shift = 0; shift <= 24; shift += 8) out.append(static_cast<char>((value >> shift) & 0xFF));
}

// A PNG chunk is a big-endian length, the 4-byte type, the data, then a CRC-32 over type and data
// together.
QByteArray PngChunk(const char* type, const QByteArray& data) {
    QByteArray chunk;
    PutBe32(chunk, static_cast<uint32_t>(data.size()));
    const QByteArray body = QByteArray(type, 4) + data;
    chunk.append(body);
    PutBe32(chunk, static_cast<uint32_t>(
                       crc32(0, reinterpret_cast<const Bytef*>(body.constData()), static_cast<uInt>(body.size()))));
    return chunk;
}

// Qt's PNG with an eXIf chunk after IHDR (before the pixels) or before IEND (after them).
QByteArray PngWithExif(const QByteArray& exif, bool afterPixels) {
    const QByteArray png = EncodeQt(QuadrantImage(kStoredWidth, kStoredHeight), "png");
    const QByteArray chunk = PngChunk("eXIf", exif);
    // 8 signature bytes plus an IHDR chunk of 4 length + 4 type + 13 data + 4 CRC = 25.
    constexpr qsizetype kAfterHeader = 8 + 25;  // signature, IHDR
    // The last 12 bytes are the empty IEND chunk, so the EXIF chunk goes in just before it.
    return afterPixels ? png.left(png.size() - 12) + chunk + png.right(12)
                       : png.left(kAfterHeader) + chunk + png.mid(kAfterHeader);
}

// Qt's WebP rewritten in the extended form: a VP8X chunk announcing EXIF, the picture's own
// chunk, then an EXIF chunk holding `exif` (padded to an even length).
QByteArray WebPWithExif(const QByteArray& exif) {
    const QByteArray simple = EncodeQt(QuadrantImage(kStoredWidth, kStoredHeight), "webp", 100);
    // The body is what the RIFF size counts: the "WEBP" form type and then every chunk.
    QByteArray body("WEBPVP8X", 8);
    // A VP8X payload is always 10 bytes: a flags byte, 3 reserved bytes, then canvas width − 1 and
    // height − 1 in 24-bit little-endian.
    PutLe32(body, 10);
    // 0x08 is the EXIF bit among the VP8X flags.
    body.append(static_cast<char>(0x08));
    body.append(QByteArray(3, '\0'));
    for (int edge : {kStoredWidth - 1, kStoredHeight - 1}) {
        body.append(static_cast<char>(edge & 0xFF));
        body.append(static_cast<char>((edge >> 8) & 0xFF));
        body.append(static_cast<char>((edge >> 16) & 0xFF));
    }
    // Skips the 12-byte RIFF header of the simple file ("RIFF", size, "WEBP").
    body.append(simple.mid(12));  // the VP8 / VP8L chunk
    body.append("EXIF", 4);
    PutLe32(body, static_cast<uint32_t>(exif.size()));
    body.append(exif);
    // RIFF chunks are padded to an even length, but the size field keeps the unpadded length
    // written above.
    if (exif.size() % 2) body.append('\0');
    QByteArray file("RIFF", 4);
    PutLe32(file, static_cast<uint32_t>(body.size()));
    return file + body;
}

struct PngExifCase {
    int orientation;
    bool bigEndian;
    bool afterPixels;
};

TEST(ExifOrientationInFiles, PngExifChunkBeforeOrAfterThePixels) {
    // The cases cover both byte orders and both places, so a reader that only looks before IDAT,
    // or only parses one byte order, fails at least one.
    const PngExifCase cases[] = {{6, false, false}, {8, true, false}, {3, true, true}, {5, false, true}};
    for (const PngExifCase& c : cases) {
        SCOPED_TRACE(testing::Message() << c.orientation << (c.afterPixels ? " after" : " before"));
        ExpectShown(DecodeBytes(PngWithExif(BareTiff(c.orientation, c.bigEndian), c.afterPixels), kBox), c.orientation);
    }
}

TEST(ExifOrientationInFiles, WebPExifChunkBareOrAfterItsPrefix) {
    for (int orientation : {6, 7, 2}) {
        for (bool prefix : {false, true}) {
            SCOPED_TRACE(testing::Message() << orientation << (prefix ? " with prefix" : " bare"));
            // The prefixed case uses the full ExifPayload in big-endian and the bare case a
            // little-endian block, so each byte order and each form is read.
            const QByteArray exif = prefix ? ExifPayload(orientation, true) : BareTiff(orientation, false);
            ExpectShown(DecodeBytes(WebPWithExif(exif), kBox), orientation);
        }
    }
}

// Qt's TIFF writer records a transformation as the Orientation tag; its reader applies it.
QByteArray TiffWithOrientation(QImageIOHandler::Transformation transformation) {
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    QImageWriter writer(&buffer, "tiff");
    writer.setTransformation(transformation);
    writer.write(QuadrantImage(kStoredWidth, kStoredHeight));
    return bytes;
}

TEST(ExifOrientationInFiles, TiffOrientationTagIsAppliedExactlyOnce) {
    // TIFF orientation 6 stores a picture turned a quarter clockwise, and 8 a quarter the other
    // way.
    const struct {
        QImageIOHandler::Transformation transformation;
        int orientation;
    } cases[] = {{QImageIOHandler::TransformationRotate90, 6}, {QImageIOHandler::TransformationRotate270, 8}};
    for (const auto& c : cases) {
        const QByteArray tiff = TiffWithOrientation(c.transformation);
        // Confirms that Qt's writer really wrote the tag, so the decode below tests how the tag is
        // used.
        ASSERT_EQ(TiffOrientation(reinterpret_cast<const uint8_t*>(tiff.constData()), size_t(tiff.size())),
                  c.orientation)
            << "the fixture must carry the tag";
        // Applying the tag twice would turn the picture a half turn, so dimensions and quadrants
        // would both fail ExpectShown.
        ExpectShown(DecodeBytes(tiff, kBox), c.orientation);
    }
}

// Runs the same three formats through the confined decode on files written into a fixture
// directory, rather than decoding bytes in this process.
TEST(ExifOrientationInFiles, ConfinedDecodesApplyEachFormatsOrientation) {
    const FixtureDir dir;
    ExpectShown(ConfinedPicture(dir.Write("png", PngWithExif(BareTiff(6, true), false)), kBox, kWhite), 6);
    ExpectShown(ConfinedPicture(dir.Write("webp", WebPWithExif(BareTiff(8, false))), kBox, kWhite), 8);
    ExpectShown(
        ConfinedPicture(dir.Write("tiff", TiffWithOrientation(QImageIOHandler::TransformationRotate90)), kBox, kWhite),
        6);
}

// RGB pictures keep their profile as a colour space, converted to sRGB when fitted; the CMYK
// path must not take it over.
TEST(RgbJpegColour, EmbeddedProfileIsConvertedToSrgb) {
    // Adobe RGB and sRGB differ most in saturated greens, which is why this green moves visibly on
    // conversion.
    const QColor stored(60, 160, 60);
    QImage image = SolidImage(64, 64, stored);
    image.setColorSpace(QColorSpace(QColorSpace::AdobeRgb));
    const QByteArray jpeg = EncodeQt(image, "jpeg", 100);
    ASSERT_TRUE(jpeg.contains(QByteArray("ICC_PROFILE"))) << "the fixture must carry the profile";
    QImage reference = SolidImage(1, 1, stored);
    reference.setColorSpace(QColorSpace(QColorSpace::AdobeRgb));
    reference.convertToColorSpace(QColorSpace(QColorSpace::SRgb));
    const QColor expected(reference.pixel(0, 0));
    // Guards the fixture: unless conversion moves the colour by more than 15, a decoder that
    // ignores the profile would still pass.
    ASSERT_GT(ColourDistance(expected, stored), 15) << "the profile must make a visible difference";
    // The 64 × 64 picture fitted to a 32 box makes (16, 16) its centre.
    const DecodeResult result = DecodeBytes(jpeg, 32);
    ASSERT_TRUE(result.picture);
    EXPECT_LE(ColourDistance(PixelAt(*result.picture, 16, 16), expected), 4);
}

// Uses the YCCK store with the profile, the combination that needs both the inversion and the
// colour transform, through the confined path.
TEST(CmykColour, ConfinedDecodeUsesTheProfile) {
    const FixtureDir dir;
    const std::string path =
        dir.Write("cmyk", CmykJpeg(QuadrantInk(128, 128), 128, 128, Store::AdobeYcck, PressProfile()));
    const std::optional<TBitmap> bitmap = ConfinedPicture(path, 64, kWhite);
    ASSERT_TRUE(bitmap);
    const auto centres = QuadrantCentres(bitmap->Width(), bitmap->Height());
    for (size_t q = 0; q < 4; ++q)
        EXPECT_LT(DeltaE(ColourAt(*bitmap, centres[q].first, centres[q].second), PressLab(kMixes[q])), 3.0) << q;
}

// ---- malformed EXIF ----------------------------------------------------------------------------

int ParseTiff(const QByteArray& bytes) {
    return TiffOrientation(reinterpret_cast<const uint8_t*>(bytes.constData()), static_cast<size_t>(bytes.size()));
}

// The good block is little-endian and its orientation entry is the second entry of IFD0: header 8
// bytes, count 2, first entry 12, then tag 2, type 2, count 4 and value 2.
TEST(ExifOrientationHostile, MalformedTiffBlocksReadAsStored) {
    const QByteArray good = BareTiff(6, false);
    ASSERT_EQ(ParseTiff(good), 6);
    auto patched = [&](int at, std::initializer_list<int> bytes) {
        QByteArray out = good;
        for (int value : bytes) out[at++] = static_cast<char>(value);
        return out;
    };
    const struct {
        const char* name;
        QByteArray bytes;
    } cases[] = {
        {"IFD0 past the end", patched(4, {0xF0, 0xFF, 0xFF, 0xFF})},
        {"IFD0 at the last byte", patched(4, {static_cast<int>(good.size() - 1), 0, 0, 0})},
        {"IFD0 pointing at the header", patched(4, {0, 0, 0, 0})},
        {"orientation as LONG", patched(8 + 2 + 12 + 2, {4, 0})},
        {"two orientation values", patched(8 + 2 + 12 + 4, {2, 0, 0, 0})},
        {"orientation 0", patched(8 + 2 + 12 + 8, {0, 0})},
        {"no byte-order mark", patched(0, {'X', 'X'})},
        {"prefixed block", ExifPayload(6, false)},
    };
    // Each patched block must read as 1, the orientation of a picture shown as stored.
    for (const auto& c : cases) EXPECT_EQ(ParseTiff(c.bytes), 1) << c.name;
    // Every prefix shorter than 32 bytes stops before the orientation value is complete, and each
    // must also read as 1.
    for (qsizetype cut = 0; cut < 8 + 2 + 12 + 10; ++cut) EXPECT_EQ(ParseTiff(good.left(cut)), 1) << cut;
}

// WebPOrientation on `bytes` as a memory file.
int WebPOrientationOf(const QByteArray& bytes) {
    // memfd_create gives an anonymous in-memory file, so WebPOrientation can be tested on a
    // descriptor without touching the disk; −1 means the fixture could not be written.
    const int fd = memfd_create("webp", MFD_CLOEXEC);
    if (fd < 0 || write(fd, bytes.constData(), size_t(bytes.size())) != bytes.size()) return -1;
    const int orientation = WebPOrientation(fd);
    close(fd);
    return orientation;
}

TEST(ExifOrientationHostile, WebPChunkWalkStaysInsideTheFile) {
    const QByteArray good = WebPWithExif(BareTiff(6, false));
    ASSERT_EQ(WebPOrientationOf(good), 6);
    // The last "EXIF" in the file is the EXIF chunk's tag, so exifChunk + 4 is its size field.
    const qsizetype exifChunk = good.lastIndexOf("EXIF");
    auto withLe32 = [&](qsizetype at, uint32_t value) {
        QByteArray out = good;
        for (int i = 0; i < 4; ++i) out[at + i] = static_cast<char>((value >> (8 * i)) & 0xFF);
        return out;
    };
    QByteArray noFlag = good;
    // Byte 20 is the VP8X flags byte: 12 bytes of RIFF header, then the 4-byte tag and 4-byte
    // size; zeroing it clears the EXIF bit.
    noFlag[20] = 0;
    const struct {
        const char* name;
        QByteArray bytes;
        int expected;
    } cases[] = {
        {"EXIF chunk longer than the file", withLe32(exifChunk + 4, 0xFFFFFFF0u), 1},
        {"RIFF size cuts the EXIF chunk", withLe32(4, static_cast<uint32_t>(exifChunk)), 1},
        {"RIFF size larger than the file", withLe32(4, 0xFFFFFFF0u), 6},
        {"picture chunk size past the end", withLe32(12 + 18 + 4, 0x7FFFFFFFu), 1},
        {"EXIF flag not set", noFlag, 1},
        {"cut inside the EXIF chunk", good.left(exifChunk + 12), 1},
        {"cut inside the header", good.left(20), 1},
        {"EXIF block with IFD0 past its end", WebPWithExif(QByteArray("II*\0\xF0\0\0\0", 8)), 1},
    };
    for (const auto& c : cases) EXPECT_EQ(WebPOrientationOf(c.bytes), c.expected) << c.name;
}

TEST(ExifOrientationHostile, BrokenExifLeavesPngAndWebPPicturesUpright) {
    // Big-endian with an IFD0 offset of 0xFFF0 = 65520 in a block 8 bytes long.
    const QByteArray broken("MM\0*\0\0\xFF\xF0", 8);  // IFD0 far past the block
    // "junk" has no byte-order mark at all; both blocks must leave every format upright, whether
    // the chunk comes before or after the pixels.
    for (const QByteArray& exif : {broken, QByteArray("junk")}) {
        SCOPED_TRACE(exif.toHex().toStdString());
        ExpectShown(DecodeBytes(PngWithExif(exif, false), kBox), 1);
        ExpectShown(DecodeBytes(PngWithExif(exif, true), kBox), 1);
        ExpectShown(DecodeBytes(WebPWithExif(exif), kBox), 1);
    }
}

}  // namespace
