// SPDX-FileCopyrightText: 2026 The Quorvane Pictolith developers
//
// SPDX-License-Identifier: GPL-3.0-or-later

// Whole decodes through the confined layer: every allowed format, fitting, exact small
// pictures, orientation, transparency, colour profiles, cached thumbnails and parallel callers.
#include "fixtures.h"
#include "thumbs/confined_decoder.h"

#include <QColorSpace>
#include <QColorTransform>
#include <QPainter>
#include <cstdlib>
#include <fcntl.h>
#include <functional>
#include <gtest/gtest.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

// Background passed to most decodes. The fixtures are opaque, so it only shows where the decoder
// adds margins or where a picture has transparency.
const TIOColorBGR kWhite = RGBColor(255, 255, 255);
// The one colour drawn by every format case. Centre and corner samples are compared against it.
const QColor kFill(200, 40, 30);

// One allowed input format. make builds the encoded bytes, and tolerance is the largest
// per-channel difference that ColourDistance may report. Lossy webp and jpeg get 8, pdf gets 2 and
// the lossless formats get 1.
struct FormatCase {
    const char* name;
    std::function<QByteArray()> make;  // a 200 x 100 picture of kFill
    int tolerance;
};

// Google Test calls this to print a parameter in failure output. Printing only the name keeps the
// std::function member out of messages.
void PrintTo(const FormatCase& c, std::ostream* os) { *os << c.name; }

// A cache entry opened as the layer opens one, then decoded confined.
std::optional<TBitmap> CachedThumbnail(const std::string& path, const std::string& uri, int64_t mtime, int64_t fileSize,
                                       int size, TIOColorBGR background, FileDeadline& deadline) {
    // O_NOFOLLOW makes open fail on a symbolic link, so a link at path gives nullopt, just as a
    // missing file does. The descriptor, not the path, goes to the decoder, and this helper closes
    // it once the call returns, whatever the result.
    const int entry = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    if (entry < 0) return std::nullopt;
    std::optional<TBitmap> picture =
        DecodeCachedThumbnailConfined(entry, uri, mtime, fileSize, size, background, deadline);
    close(entry);
    return picture;
}

// Every raster case and the PDF page are 200 x 100 with a 2:1 aspect, so one pair of expected
// sizes serves all of them.
const FormatCase kFormats[] = {
    {"png", [] { return EncodeQt(SolidImage(200, 100, kFill), "png"); }, 1},
    {"gif", [] { return EncodeGif(SolidImage(200, 100, kFill)); }, 1},
    {"bmp", [] { return EncodeQt(SolidImage(200, 100, kFill), "bmp"); }, 1},
    {"webp", [] { return EncodeQt(SolidImage(200, 100, kFill), "webp", 90); }, 8},
    {"tiff", [] { return EncodeQt(SolidImage(200, 100, kFill), "tiff"); }, 1},
    {"jpeg", [] { return EncodeQt(SolidImage(200, 100, kFill), "jpeg", 95); }, 8},
    {"progressive jpeg", [] { return EncodeQt(SolidImage(200, 100, kFill), "jpeg", 95, true); }, 8},
    {"svg",
     [] {
         // 20 x 10 keeps the 2:1 aspect. Being vector, it is scaled up to 64 x 32 and 150 x 75,
         // while the 200 x 100 rasters are scaled down to the same sizes.
         return QByteArray(
             "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"20\" height=\"10\">"
             "<rect width=\"20\" height=\"10\" fill=\"rgb(200,40,30)\"/></svg>");
     },
     1},
    {"pdf", [] { return MakePdf(200, 100, kFill); }, 2},
};

// Parameterised by kFormats through INSTANTIATE_TEST_SUITE_P below.
class ConfinedFormats : public ::testing::TestWithParam<FormatCase> {};

// Named without an extension: the worker goes by content.
TEST_P(ConfinedFormats, DecodesAndFitsWithinTheSquare) {
    // Each parameter gets its own temporary folder, removed when dir goes out of scope.
    const FixtureDir dir;
    const std::string path = dir.Write("input", GetParam().make());
    // 64 gives 64 x 32 because 100 * 64 / 200 = 32. 150 gives 150 x 75.
    for (int side : {64, 150}) {
        const std::optional<TBitmap> bitmap = ConfinedPicture(path, side, kWhite);
        ASSERT_TRUE(bitmap) << side;
        // 24 bits means there is no alpha channel left, so any transparency has already been
        // composited onto the background.
        EXPECT_EQ(bitmap->BitsPerPixel(), 24);
        // Raster pictures never grow beyond their 200 x 100; vector ones fill the box.
        EXPECT_EQ(bitmap->Width(), side == 64 ? 64 : 150);
        EXPECT_EQ(bitmap->Height(), side == 64 ? 32 : 75);
        EXPECT_LE(ColourDistance(ColourAt(*bitmap, bitmap->Width() / 2, bitmap->Height() / 2), kFill),
                  GetParam().tolerance);
        // The corner sample checks that the picture reaches the very edge of the bitmap. A margin
        // in the white background would be 225 levels from kFill in blue.
        EXPECT_LE(ColourDistance(ColourAt(*bitmap, 0, 0), kFill), GetParam().tolerance + 2);
    }
}

// Google Test builds test names from this string, and they may hold only letters, digits and
// underscores, so "progressive jpeg" becomes "progressive_jpeg".
INSTANTIATE_TEST_SUITE_P(AllowList, ConfinedFormats, ::testing::ValuesIn(kFormats), [](const auto& info) {
    std::string name = info.param.name;
    for (char& c : name) {
        if (c == ' ') c = '_';
    }
    return name;
});

// 5 x 3, every pixel its own colour.
QImage SmallDistinctImage() {
    // All 15 colours differ and every channel stays in range. The extreme pixel (4, 2) is (240,
    // 240, 255 - 200 - 14 = 41).
    QImage image(5, 3, QImage::Format_RGB32);
    for (int y = 0; y < 3; ++y) {
        for (int x = 0; x < 5; ++x) image.setPixel(x, y, qRgb(x * 60, y * 120, 255 - x * 50 - y * 7));
    }
    return image;
}

// At side 64 the 5 x 3 picture must not be enlarged, so every pixel can be compared exactly. A
// single resampled or lossy pixel would fail.
TEST(ConfinedFormatsExact, SmallLosslessPicturesKeepTheirExactPixels) {
    const FixtureDir dir;
    const QImage image = SmallDistinctImage();
    const std::pair<const char*, QByteArray> inputs[] = {
        {"png", EncodeQt(image, "png")},
        {"gif", EncodeGif(image)},
        {"bmp", EncodeQt(image, "bmp")},
        {"tiff", EncodeQt(image, "tiff")},
        {"lossless webp", EncodeQt(image, "webp", 100)},
    };
    // Each file is named only by its format word, with no extension, so the format must be found
    // from its content.
    for (const auto& [name, bytes] : inputs) {
        const std::optional<TBitmap> bitmap = ConfinedPicture(dir.Write(name, bytes), 64, kWhite);
        ASSERT_TRUE(bitmap) << name;
        ASSERT_EQ(bitmap->Width(), 5) << name;
        ASSERT_EQ(bitmap->Height(), 3) << name;
        for (int y = 0; y < 3; ++y) {
            for (int x = 0; x < 5; ++x)
                EXPECT_EQ(ColourAt(*bitmap, x, y), QColor(image.pixel(x, y))) << name << " " << x << "," << y;
        }
    }
}

TEST(ConfinedFormatsScaling, FineDetailIsAveragedNotAliased) {
    // One-pixel black and white stripes: any point sampling gives black or white bands, area
    // averaging gives even grey, the middle value, whether blocks of stored values (PNG) or a
    // JPEG's reduced decode did the averaging.
    QImage stripes(1000, 500, QImage::Format_RGB32);
    for (int y = 0; y < 500; ++y) {
        for (int x = 0; x < 1000; ++x) stripes.setPixel(x, y, ((x + y) % 2) ? qRgb(255, 255, 255) : qRgb(0, 0, 0));
    }
    const FixtureDir dir;
    // (x + y) % 2 alternates along both axes, a one-pixel checkerboard. Scaling 1000 x 500 down by
    // 10 to 100 x 50 averages 100 source pixels into each result, about half black and half white,
    // which gives 128. The loop samples every 7th pixel in both directions.
    for (const auto& [format, grey] : {std::pair{"png", 128}, std::pair{"jpeg", 128}}) {
        const std::optional<TBitmap> bitmap =
            ConfinedPicture(dir.Write(format, EncodeQt(stripes, format, 100)), 100, kWhite);
        ASSERT_TRUE(bitmap) << format;
        ASSERT_EQ(bitmap->Width(), 100);
        ASSERT_EQ(bitmap->Height(), 50);
        for (int y = 0; y < 50; y += 7) {
            for (int x = 0; x < 100; x += 7)
                EXPECT_LE(ColourDistance(ColourAt(*bitmap, x, y), QColor(grey, grey, grey)), 12)
                    << format << x << "," << y;
        }
    }
}

// 2400 x 1600 at side 128 gives a height of 1600 * 128 / 2400 = 85.3, stored as 85. The samples
// sit at quarter and three-quarter points: 128 / 4 = 32, 85 / 4 = 21 and 3 * 85 / 4 = 63.75, about
// 64.
TEST(ConfinedFormatsScaling, LargeJpegComesBackFitted) {
    const FixtureDir dir;
    const std::string path = dir.Write("photo.jpg", EncodeQt(QuadrantImage(2400, 1600), "jpeg", 90));
    const std::optional<TBitmap> bitmap = ConfinedPicture(path, 128, kWhite);
    ASSERT_TRUE(bitmap);
    EXPECT_EQ(bitmap->Width(), 128);
    EXPECT_EQ(bitmap->Height(), 85);
    EXPECT_LE(ColourDistance(ColourAt(*bitmap, 32, 21), QColor(255, 0, 0)), 10);
    EXPECT_LE(ColourDistance(ColourAt(*bitmap, 96, 21), QColor(0, 255, 0)), 10);
    EXPECT_LE(ColourDistance(ColourAt(*bitmap, 32, 64), QColor(0, 0, 255)), 10);
    EXPECT_LE(ColourDistance(ColourAt(*bitmap, 96, 64), QColor(255, 255, 0)), 10);
}

// The expected colours at the four quadrant centres once the EXIF orientation has been applied to
// QuadrantImage. Unturned, that image is red, green, blue and yellow from top-left to
// bottom-right.
struct OrientationCase {
    int orientation;
    QColor topLeft, topRight, bottomLeft, bottomRight;
    bool turned;  // width and height swap
};

TEST(ConfinedFormatsOrientation, ExifOrientationIsApplied) {
    const QColor red(255, 0, 0), green(0, 255, 0), blue(0, 0, 255), yellow(255, 255, 0);
    // Worked case, orientation 6 is a 90-degree clockwise turn. The new top-left is the old
    // bottom-left (blue), top-right the old top-left (red), bottom-left the old bottom-right
    // (yellow) and bottom-right the old top-right (green).
    const OrientationCase cases[] = {
        {1, red, green, blue, yellow, false}, {2, green, red, yellow, blue, false},
        {3, yellow, blue, green, red, false}, {4, blue, yellow, red, green, false},
        {5, red, blue, green, yellow, true},  {6, blue, red, yellow, green, true},
        {7, yellow, green, blue, red, true},  {8, green, yellow, red, blue, true},
    };
    const FixtureDir dir;
    for (const OrientationCase& c : cases) {
        // JpegWithExif writes even orientations big-endian and odd ones little-endian, so both
        // TIFF byte orders are read here.
        const std::string path =
            dir.Write("o" + std::to_string(c.orientation) + ".jpg", JpegWithExif(QuadrantImage(80, 40), c.orientation));
        // Side 100 exceeds the 80-pixel long edge, so the size stays 80 x 40. Side 60 gives 60 x
        // 30. For turned cases the long edge is the height.
        for (int side : {100, 60}) {  // kept size and a reduced one
            const std::optional<TBitmap> bitmap = ConfinedPicture(path, side, kWhite);
            ASSERT_TRUE(bitmap) << c.orientation;
            const int w = bitmap->Width(), h = bitmap->Height();
            const int longEdge = side == 100 ? 80 : 60;
            EXPECT_EQ(c.turned ? h : w, longEdge) << c.orientation;
            EXPECT_EQ(c.turned ? w : h, longEdge / 2) << c.orientation;
            // Quadrant centres, with a tolerance of 24 to allow for JPEG coding of the sharp
            // colour borders.
            EXPECT_LE(ColourDistance(ColourAt(*bitmap, w / 4, h / 4), c.topLeft), 24) << c.orientation;
            EXPECT_LE(ColourDistance(ColourAt(*bitmap, 3 * w / 4, h / 4), c.topRight), 24) << c.orientation;
            EXPECT_LE(ColourDistance(ColourAt(*bitmap, w / 4, 3 * h / 4), c.bottomLeft), 24) << c.orientation;
            EXPECT_LE(ColourDistance(ColourAt(*bitmap, 3 * w / 4, 3 * h / 4), c.bottomRight), 24) << c.orientation;
        }
    }
}

TEST(ConfinedFormatsAlpha, TransparencyIsCompositedOverTheBackground) {
    // One opaque pixel, one fully transparent pixel and one at alpha 128. The transparent pixel's
    // stored red must not show through.
    QImage image(3, 1, QImage::Format_ARGB32);
    image.setPixel(0, 0, qRgba(10, 20, 30, 255));
    image.setPixel(1, 0, qRgba(250, 0, 0, 0));
    image.setPixel(2, 0, qRgba(200, 100, 0, 128));
    const FixtureDir dir;
    const TIOColorBGR background = RGBColor(40, 200, 60);
    const std::optional<TBitmap> bitmap =
        ConfinedPicture(dir.Write("alpha.png", EncodeQt(image, "png")), 64, background);
    ASSERT_TRUE(bitmap);
    ASSERT_EQ(bitmap->Width(), 3);
    EXPECT_EQ(ColourAt(*bitmap, 0, 0), QColor(10, 20, 30));
    EXPECT_EQ(ColourAt(*bitmap, 1, 0), QColor(40, 200, 60));
    // Worked numbers: blend(200, 40) = 30680 / 255 = 120, blend(100, 200) = 149 and blend(0, 60) =
    // 29. The expected pixel is about (120, 149, 29), with 2 levels allowed for rounding.
    const auto blend = [](int over, int under) { return (over * 128 + under * 127) / 255; };
    EXPECT_LE(ColourDistance(ColourAt(*bitmap, 2, 0), QColor(blend(200, 40), blend(100, 200), blend(0, 60))), 2);

    // An SVG's empty areas take the background too.
    const std::optional<TBitmap> svg =
        ConfinedPicture(dir.Write("alpha.svg",
                                  "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"10\" height=\"10\">"
                                  "<rect width=\"5\" height=\"10\" fill=\"#0000ff\"/></svg>"),
                        10, background);
    // The 10 x 10 SVG at side 10 keeps its size. x = 2 lies inside the 5-wide blue rect and x = 8
    // lies in the empty half.
    ASSERT_TRUE(svg);
    EXPECT_EQ(ColourAt(*svg, 2, 5), QColor(0, 0, 255));
    EXPECT_EQ(ColourAt(*svg, 8, 5), QColor(40, 200, 60));
}

TEST(ConfinedFormatsColour, EmbeddedProfileIsConvertedToSrgb) {
    // The same pixels are written twice, once untagged and once tagged Adobe RGB, so only the
    // profile differs.
    QImage image = SolidImage(4, 4, QColor(200, 100, 50));
    const FixtureDir dir;
    const std::optional<TBitmap> plain = ConfinedPicture(dir.Write("plain.png", EncodeQt(image, "png")), 64, kWhite);
    image.setColorSpace(QColorSpace(QColorSpace::AdobeRgb));
    const std::optional<TBitmap> tagged = ConfinedPicture(dir.Write("adobe.png", EncodeQt(image, "png")), 64, kWhite);
    ASSERT_TRUE(plain);
    ASSERT_TRUE(tagged);
    EXPECT_EQ(ColourAt(*plain, 1, 1), QColor(200, 100, 50));  // no profile: left as it is
    // The expected colour comes from Qt's own Adobe RGB to sRGB transform. The check after it
    // makes sure the fixture shows a visible change, so a decoder that ignores the profile cannot
    // pass.
    const QColor expected(
        QColorSpace(QColorSpace::AdobeRgb).transformationToColorSpace(QColorSpace::SRgb).map(qRgb(200, 100, 50)));
    EXPECT_GT(ColourDistance(expected, QColor(200, 100, 50)), 10);  // the fixture shows a difference
    EXPECT_LE(ColourDistance(ColourAt(*tagged, 1, 1), expected), 2);
}

TEST(ConfinedFormatsNames, HostileNamesNeverReachTheWorker) {
    const FixtureDir dir;
    const QByteArray png = EncodeQt(SolidImage(8, 8, kFill), "png");
    // The names hold bytes that are not valid UTF-8, characters that a shell would read, a leading
    // dash that a command line takes for an option, and a leading space. The 8 x 8 picture stays
    // unscaled at 64, so (4, 4) must be exactly kFill.
    for (const char* name : {"odd\xff\xfe name.png", "semi;colon[1].png", "-rf", "$(reboot).png", " lead"}) {
        const std::optional<TBitmap> bitmap = ConfinedPicture(dir.Write(name, png), 64, kWhite);
        ASSERT_TRUE(bitmap) << name;
        EXPECT_EQ(ColourAt(*bitmap, 4, 4), kFill) << name;
    }
}

// Expected sizes at side 90: 300 x 100 gives 90 x 30, 100 x 300 gives 30 x 90, 50 x 50 is kept,
// and the 2 x 1 SVG grows to 90 x 45.
TEST(ConfinedParallel, ThreadsDecodeAtOnce) {
    const FixtureDir dir;
    const std::string paths[] = {
        dir.Write("a.png", EncodeQt(SolidImage(300, 100, QColor(255, 0, 0)), "png")),
        dir.Write("b.jpg", EncodeQt(SolidImage(100, 300, QColor(0, 0, 255)), "jpeg", 95)),
        dir.Write("c.gif", EncodeGif(SolidImage(50, 50, QColor(0, 255, 0)))),
        dir.Write("d.svg",
                  "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"2\" height=\"1\">"
                  "<rect width=\"2\" height=\"1\" fill=\"#ffff00\"/></svg>"),
    };
    const struct {
        int w, h;
        QColor colour;
    } expected[] = {{90, 30, QColor(255, 0, 0)},
                    {30, 90, QColor(0, 0, 255)},
                    {50, 50, QColor(0, 255, 0)},
                    {90, 45, QColor(255, 255, 0)}};
    // 6 threads of 8 rounds make 48 decodes. (t + round) % 4 gives neighbouring threads different
    // files in the same round.
    constexpr int kThreads = 6, kRounds = 8;
    // Each thread increments only its own element, so no counter is shared. All results are
    // checked after the joins.
    std::vector<int> failures(kThreads, 0);
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&, t] {
            for (int round = 0; round < kRounds; ++round) {
                const int which = (t + round) % 4;
                const std::optional<TBitmap> bitmap = ConfinedPicture(paths[which], 90, kWhite);
                if (!bitmap || bitmap->Width() != expected[which].w || bitmap->Height() != expected[which].h ||
                    ColourDistance(ColourAt(*bitmap, bitmap->Width() / 2, bitmap->Height() / 2),
                                   expected[which].colour) > 6)
                    ++failures[static_cast<size_t>(t)];
            }
        });
    }
    for (std::thread& thread : threads) thread.join();
    for (int t = 0; t < kThreads; ++t) EXPECT_EQ(failures[static_cast<size_t>(t)], 0) << "thread " << t;
}

// A nullptr in mtime or size also leaves that key out of the entry.
struct CacheCase {
    const char* name;
    const char* uri;  // written into the entry (nullptr: key absent)
    const char* mtime;
    const char* size;
    bool accepted;
};

TEST(ConfinedCache, EntryIsDecodedOnlyWhenItNamesTheFile) {
    // Percent-escapes make the match depend on the exact URI string. The "uri differs in escaping"
    // case names the same path unescaped and must be refused.
    const std::string uri = "file:///home/u/a%20b%3Bc%5B1%5D.jpg";
    const int64_t mtime = 1700000123;
    const int64_t fileSize = 4567;
    const CacheCase cases[] = {
        {"all match", uri.c_str(), "1700000123", "4567", true},
        {"no size key", uri.c_str(), "1700000123", nullptr, true},
        {"other uri", "file:///home/u/other.jpg", "1700000123", "4567", false},
        {"uri differs in escaping", "file:///home/u/a%20b;c[1].jpg", "1700000123", "4567", false},
        {"stale mtime", uri.c_str(), "1700000122", "4567", false},
        {"no mtime", uri.c_str(), nullptr, "4567", false},
        {"mtime not a number", uri.c_str(), "soon", "4567", false},
        {"size differs", uri.c_str(), "1700000123", "4568", false},
        {"no uri", nullptr, "1700000123", "4567", false},
    };
    const FixtureDir dir;
    // One deadline shared by every lookup in this test, built from a millisecond limit as
    // ConfinedPicture builds its own.
    FileDeadline deadline(60000);
    // Per the cases, Thumb::URI and Thumb::MTime are required and must match exactly, while
    // Thumb::Size may be absent but must match when present.
    for (const CacheCase& c : cases) {
        QImage entry = SolidImage(128, 64, QColor(0, 128, 255));
        if (c.uri) entry.setText("Thumb::URI", c.uri);
        if (c.mtime) entry.setText("Thumb::MTime", c.mtime);
        if (c.size) entry.setText("Thumb::Size", c.size);
        const std::string path = dir.Write(std::string(c.name) + ".png", EncodeQt(entry, "png"));
        // The 128 x 64 entry at size 100 comes back as 100 x 50, so the centre is (50, 25).
        const std::optional<TBitmap> bitmap = CachedThumbnail(path, uri, mtime, fileSize, 100, kWhite, deadline);
        EXPECT_EQ(bitmap.has_value(), c.accepted) << c.name;
        if (bitmap) {
            EXPECT_EQ(bitmap->Width(), 100);
            EXPECT_EQ(bitmap->Height(), 50);
            EXPECT_EQ(ColourAt(*bitmap, 50, 25), QColor(0, 128, 255));
        }
    }
    // A cache entry must be a PNG, whatever it claims.
    QImage jpegEntry = SolidImage(16, 16, QColor(0, 128, 255));
    // URI and mtime both match, so a rejection can only come from the JPEG content.
    jpegEntry.setText("Thumb::URI", uri.c_str());
    jpegEntry.setText("Thumb::MTime", "1700000123");
    EXPECT_FALSE(CachedThumbnail(dir.Write("entry.jpg", EncodeQt(jpegEntry, "jpeg")), uri, mtime, fileSize, 100, kWhite,
                                 deadline));
    // The file is never created, so the open in CachedThumbnail fails and no decode is attempted.
    EXPECT_FALSE(CachedThumbnail(dir.Path("missing.png"), uri, mtime, fileSize, 100, kWhite, deadline));
}

TEST(ConfinedSandbox, WorkersRunConfined) {
    // The returned name is printed so a test log shows which confinement was in effect.
    // "unavailable" counts as failure.
    const std::string sandbox = ConfinedDecoderSandbox();
    std::printf("decoding workers confined by: %s\n", sandbox.c_str());
    EXPECT_NE(sandbox, "unavailable");
    const char* forced = std::getenv("PICTOLITH_WORKER_SANDBOX");
    // When PICTOLITH_WORKER_SANDBOX asks for landlock, the layer must not report bubblewrap.
    if (forced && std::string(forced) == "landlock") {
        EXPECT_NE(sandbox, "bubblewrap");
    }
}

}  // namespace
