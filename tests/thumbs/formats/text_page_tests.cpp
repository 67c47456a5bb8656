// SPDX-FileCopyrightText: 2026 The Quorvane Pictolith developers
//
// SPDX-License-Identifier: GPL-3.0-or-later

// Text files drawn as a page: the preparation of bytes into lines (encodings, line ends, tabs,
// controls, bidi, binary content, a read cut inside a character), the page drawn in-process and
// by the confined worker, and files of text types through the whole thumbnail layer.
#include "thumbs/worker/formats/text_page.h"

#include "fixtures.h"
#include "thumbs/confined_decoder.h"
#include "thumbs/shell_thumbnail.h"
#include "tool_fixtures.h"
#include "tests/support/restore_guard.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <optional>
#include <string>

namespace {

// Background colour passed to DecodeFileConfined and ExtractShellThumbnail below.
const TIOColorBGR kWhite = RGBColor(255, 255, 255);

// Hands a QByteArray to PrepareTextPage as a raw pointer and length, with the defaults most cases
// use: no cut read, at most 40 lines of 80 columns. An empty optional means the bytes were judged
// not to be text, which BinaryContentIsNotText checks for.
std::optional<PreparedText> Prepare(const QByteArray& bytes, bool cut = false, int maxLines = 40, int maxColumns = 80) {
    return PrepareTextPage(reinterpret_cast<const uint8_t*>(bytes.constData()), static_cast<size_t>(bytes.size()), cut,
                           maxLines, maxColumns);
}

// Writes a byte-order mark, then each QChar as one 16-bit unit, high byte first when bigEndian. A
// character outside the basic plane is already two QChars in a QString, so it becomes a surrogate
// pair. For example, "ab" plus one emoji is 2 + 2 + 2 + 4 = 10 bytes, and the read-cut case keeps
// 8 of them, ending after the pair's first unit.
QByteArray Utf16(const QString& text, bool bigEndian) {
    QByteArray bytes = bigEndian ? QByteArray("\xFE\xFF", 2) : QByteArray("\xFF\xFE", 2);
    for (QChar c : text) {
        // The two appends below must follow the byte order of the mark chosen above, or the reader
        // would see swapped units.
        const char high = static_cast<char>(c.unicode() >> 8);
        const char low = static_cast<char>(c.unicode() & 0xFF);
        bytes.append(bigEndian ? high : low);
        bytes.append(bigEndian ? low : high);
    }
    return bytes;
}

// One row of the table: the input bytes, the encoding and lines PrepareTextPage must report, and
// the read-cut flag and limits, whose defaults match Prepare's.
struct LinesCase {
    const char* name;
    QByteArray bytes;
    TextEncoding encoding;
    std::vector<QString> lines;
    bool cut = false;
    int maxLines = 40;
    int maxColumns = 80;
};

TEST(TextPagePrepare, DecodesAndShapesLines) {
    const QString e = QString::fromUtf8("\u00e9");
    const QString sixtyDots(60, QLatin1Char('.'));  // keeps one control character below the binary share
    // Tabs move to the next multiple of eight columns: "a\tb" puts b at column 8, and
    // "12345678\ty" already sits on 8, so its tab adds eight spaces to reach 16. With 10 columns,
    // two tabs would reach 16, so the line stops at ten spaces and x never shows. With 2 columns,
    // combining marks take none, so two accented e's fill the line. A read cut drops a partial
    // last character, while the same bytes without a cut are read as Latin-1.
    const std::vector<LinesCase> cases = {
        {"line ends", "a\r\nb\rc\nd\n\ne", TextEncoding::Utf8, {"a", "b", "c", "d", "", "e"}},
        {"CR LF split over nothing", "x\r", TextEncoding::Utf8, {"x"}},
        {"tabs", "a\tb\n\tx\n12345678\ty", TextEncoding::Utf8, {"a       b", "        x", "12345678        y"}},
        {"UTF-8",
         "caf\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x98\x80",
         TextEncoding::Utf8,
         {QString::fromUtf8("caf\u00e9 \u20ac \U0001F600")}},
        {"UTF-8 byte-order mark",
         "\xEF\xBB\xBF"
         "caf\xC3\xA9",
         TextEncoding::Utf8,
         {"caf" + e}},
        {"UTF-16 LE",
         Utf16(QString::fromUtf8("h\u00e9\r\n\u4e2d\U0001F600"), false),
         TextEncoding::Utf16LE,
         {"h" + e, QString::fromUtf8("\u4e2d\U0001F600")}},
        {"UTF-16 BE", Utf16(QString::fromUtf8("h\u00e9\nz"), true), TextEncoding::Utf16BE, {"h" + e, "z"}},
        {"Latin-1",
         "caf\xE9 na\xEFve \xA7"
         "1",
         TextEncoding::Latin1,
         {QString::fromUtf8("caf\u00e9 na\u00efve \u00a71")}},
        {"Windows quotes",
         "\x93quoted\x94 \x80"
         "5",
         TextEncoding::Latin1,
         {QString::fromUtf8("\u201cquoted\u201d \u20ac5")}},
        {"overlong UTF-8 is not UTF-8", "ab\xC0\xAF", TextEncoding::Latin1, {QString::fromUtf8("ab\u00c0\u00af")}},
        {"encoded surrogate is not UTF-8",
         "ab\xED\xA0\x80",
         TextEncoding::Latin1,
         {QString::fromUtf8("ab\u00ed\u00a0\u20ac")}},
        {"controls as symbols",
         "a\x01"
         "b\x7F"
         "c\x0C" +
             sixtyDots.toLatin1(),
         TextEncoding::Utf8,
         {QString::fromUtf8("a\u2401b\u2421c\u240c") + sixtyDots}},
        {"C1 control",
         QByteArray("a\xC2\x90"
                    "b") +
             sixtyDots.toLatin1(),
         TextEncoding::Utf8,
         {QString::fromUtf8("a\ufffdb") + sixtyDots}},
        {"terminal colours",
         "\x1B[1;31mred\x1B[0m plain \x1Bx",
         TextEncoding::Utf8,
         {QString::fromUtf8("red plain \u241bx")}},
        {"bidi overrides and isolates",
         "abc\xE2\x80\xAE"
         "def\xE2\x80\xAC \xE2\x81\xA6g\xE2\x81\xA9\xE2\x80\x8Fh",
         TextEncoding::Utf8,
         {"abcdef gh"}},
        {"zero-width and inner byte-order marks",
         "a\xE2\x80\x8B"
         "b\xEF\xBB\xBF"
         "c",
         TextEncoding::Utf8,
         {"abc"}},
        {"joiners stay",
         "\xF0\x9F\x91\xA8\xE2\x80\x8D\xF0\x9F\x91\xA9",
         TextEncoding::Utf8,
         {QString::fromUtf8("\U0001F468\u200d\U0001F469")}},
        {"Unicode line ends",
         "a\xE2\x80\xA8"
         "b\xC2\x85"
         "c",
         TextEncoding::Utf8,
         {"a", "b", "c"}},
        {"long line cut", "abcdefghij\nxy", TextEncoding::Utf8, {"abcd", "xy"}, false, 40, 4},
        {"tab cut at the edge", "\t\tx", TextEncoding::Utf8, {QString(10, QLatin1Char(' '))}, false, 40, 10},
        {"marks count no column",
         "e\xCC\x81"
         "e\xCC\x81"
         "e",
         TextEncoding::Utf8,
         {QString::fromUtf8("e\u0301e\u0301")},
         false,
         40,
         2},
        {"stacked marks limited",
         "e" + QString(100, QChar(0x0301)).toUtf8() + "x",
         TextEncoding::Utf8,
         {"e" + QString(4, QChar(0x0301)) + "x"}},
        {"lines limited", "1\n2\n3\n4\n5\n", TextEncoding::Utf8, {"1", "2", "3"}, false, 3},
        {"empty", "", TextEncoding::Utf8, {}},
        {"read cut inside a character", "caf\xC3\xA9 caf\xC3", TextEncoding::Utf8, {"caf" + e + " caf"}, true},
        {"read cut inside a four-byte character", "ok \xF0\x9F\x98", TextEncoding::Utf8, {"ok "}, true},
        {"file ends inside a character",
         "caf\xC3\xA9 caf\xC3",
         TextEncoding::Latin1,
         {QString::fromUtf8("caf\u00c3\u00a9 caf\u00c3")}},
        {"UTF-16 read cut inside a pair",
         Utf16(QString::fromUtf8("ab\U0001F600"), false).left(8),
         TextEncoding::Utf16LE,
         {"ab"},
         true},
        {"UTF-16 read cut inside a unit", Utf16("abc", true).left(7), TextEncoding::Utf16BE, {"ab"}, true},
    };
    // ASSERT ends the test at the first row judged binary, before an empty optional would be
    // dereferenced; the name streamed after each check tells which row failed.
    for (const LinesCase& c : cases) {
        const std::optional<PreparedText> prepared = Prepare(c.bytes, c.cut, c.maxLines, c.maxColumns);
        ASSERT_TRUE(prepared) << c.name;
        EXPECT_EQ(prepared->encoding, c.encoding) << c.name;
        EXPECT_EQ(prepared->lines, c.lines) << c.name;
    }
}

TEST(TextPagePrepare, BinaryContentIsNotText) {
    QByteArray manyControls;
    // One byte in ten is a control (i = 0, 10, …, 90), ten in a hundred, and this must be judged
    // binary; the loop below, with five in a hundred, must not.
    for (int i = 0; i < 100; ++i) manyControls += (i % 10 == 0) ? "\x02" : "a";
    // Each of these must make Prepare return no value: a NUL anywhere, even after 3000 letters,
    // UTF-16 made mostly of NUL characters, a byte-order mark followed by four-byte units, and an
    // executable header padded with zeros.
    const std::vector<std::pair<const char*, QByteArray>> binary = {
        {"NUL byte", QByteArray("plain text\0more", 15)},
        {"NUL in a long text", QByteArray(3000, 'a') + QByteArray(1, '\0')},
        {"controls", manyControls},
        {"UTF-16 of NULs", Utf16(QString(50, QChar(0)) + "abc", false)},
        {"four-byte units", QByteArray("\xFF\xFE\0\0a\0\0\0b\0\0\0c\0\0\0", 16)},
        {"ELF header", QByteArray("\x7F"
                                  "ELF\x02\x01\x01",
                                  7) +
                           QByteArray(9, '\0')},
    };
    for (const auto& [name, bytes] : binary) EXPECT_FALSE(Prepare(bytes)) << name;
    // One control character in twenty is still text: a log with a few stray bytes, a page of form
    // feeds and escapes.
    QByteArray fewControls;
    for (int i = 0; i < 100; ++i) fewControls += (i % 20 == 0) ? "\x02" : "a";
    EXPECT_TRUE(Prepare(fewControls));
    // 250 bytes made only of form feeds, escapes, tabs and line ends must still be accepted.
    EXPECT_TRUE(Prepare(QByteArray("\f\x1B\t\r\n", 5).repeated(50)));
}

// Counts of the page's parts in a thumbnail `image` of a page side x side at most.
struct PageLook {
    bool portrait = false;    // A4's proportions, the height filling the box
    bool greyBorder = false;  // the left and right edges are grey, not white or black
    int darkTopLeft = 0;      // dark pixels where the first lines' starts are
    int darkBottomHalf = 0;   // dark pixels in the lower half, inside the border
};

// Portrait means the height equals side and the width is side / √2 rounded, within one pixel: for
// side 256, 256 / 1.414 ≈ 181.02, so widths 180 to 182 pass. The border is read at mid-height in
// the outermost columns, and grey there means a level strictly between 80 and 235. Dark pixels are
// counted inside a two-pixel frame, so the border itself never counts.
PageLook LookAt(const QImage& image, int side) {
    PageLook look;
    const int expectedWidth = static_cast<int>(std::lround(side / std::sqrt(2.0)));
    look.portrait = image.height() == side && std::abs(image.width() - expectedWidth) <= 1;
    const int w = image.width();
    const int h = image.height();
    const int left = qGray(image.pixel(0, h / 2));
    const int right = qGray(image.pixel(w - 1, h / 2));
    look.greyBorder = left > 80 && left < 235 && right > 80 && right < 235;
    for (int y = 2; y < h - 2; ++y) {
        for (int x = 2; x < w - 2; ++x) {
            // Small thumbnails reduce the strokes to grey rather than black.
            if (qGray(image.pixel(x, y)) >= 180) continue;
            // A dark pixel has a grey level below 180. The two regions never overlap: one needs y
            // < h/4, the other y >= h/2.
            if (y < h / 4 && x < w / 2) ++look.darkTopLeft;
            if (y >= h / 2) ++look.darkBottomHalf;
        }
    }
    return look;
}

// Copies a decoded picture through PixelAt into an RGB32 QImage, and the overload below copies a
// TBitmap through ColourAt, so LookAt reads results from every path the same way.
QImage ToImage(const FinishedPicture& picture) {
    QImage image(picture.width, picture.height, QImage::Format_RGB32);
    for (int y = 0; y < picture.height; ++y)
        for (int x = 0; x < picture.width; ++x) image.setPixelColor(x, y, PixelAt(picture, x, y));
    return image;
}

QImage ToImage(const TBitmap& bitmap) {
    QImage image(bitmap.Width(), bitmap.Height(), QImage::Format_RGB32);
    for (int y = 0; y < bitmap.Height(); ++y)
        for (int x = 0; x < bitmap.Width(); ++x) image.setPixelColor(x, y, ColourAt(bitmap, x, y));
    return image;
}

// Mixes prose, code with a tab and a row of 32 wide letters, few enough lines to keep the lower
// half of any page empty.
const QByteArray kShortText =
    "The quick brown fox jumps over the lazy dog.\n"
    "int main(int argc, char** argv) {\n"
    "\treturn Mississippi(argc) + 42;\n"
    "}\n"
    "WWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWW\n";

TEST(TextPageDraw, DrawsTheFirstLinesOnAPortraitPage) {
    // The sizes run from thumbnails so small that strokes turn grey up to large ones. As the
    // untyped call below shows, the last argument of DecodeBytes marks the bytes as typed text.
    for (int side : {52, 96, 128, 256, 512}) {
        const DecodeResult result = DecodeBytes(kShortText, side, true);
        ASSERT_TRUE(result.picture) << side;
        const PageLook look = LookAt(ToImage(*result.picture), side);
        EXPECT_TRUE(look.portrait) << side;
        EXPECT_TRUE(look.greyBorder) << side;
        EXPECT_GT(look.darkTopLeft, 0) << side;
        EXPECT_EQ(look.darkBottomHalf, 0) << side;  // five lines stay at the top
    }
    // Content of no known format is drawn only when the layer typed the file as text.
    const DecodeResult untyped = DecodeBytes(kShortText, 128, false);
    EXPECT_FALSE(untyped.picture);
    EXPECT_FALSE(untyped.recognised);
}

// 500 lines of 400 letters each are far more than fit, so text reaches down the whole page and
// every line is cut. The checks four pixels in from the right and bottom edges then require white,
// a grey level of 235 or more, there.
TEST(TextPageDraw, ManyLinesFillThePageAndLongLinesStopAtTheMargin) {
    QByteArray full;
    for (int i = 0; i < 500; ++i) full += QByteArray(400, 'M') + "\n";
    const DecodeResult result = DecodeBytes(full, 256, true);
    ASSERT_TRUE(result.picture);
    const QImage image = ToImage(*result.picture);
    const PageLook look = LookAt(image, 256);
    EXPECT_TRUE(look.greyBorder);
    EXPECT_GT(look.darkBottomHalf, 1000);
    // The right margin and the bottom margin stay white.
    const int w = image.width();
    const int h = image.height();
    for (int y = 4; y < h - 4; ++y) EXPECT_GE(qGray(image.pixel(w - 4, y)), 235) << y;
    for (int x = 4; x < w - 4; ++x) EXPECT_GE(qGray(image.pixel(x, h - 4)), 235) << x;
}

TEST(TextPageDraw, ControlsAndOverridesDrawSafely) {
    // Lines of nothing but controls and bidi controls: the symbols show, the overrides vanish.
    QByteArray hostile;
    // Each line is 40 x's, the same bidi bytes as the table's override-and-isolate row, and one
    // control byte from 1 to 8 (1 + i % 8), ending in CR LF. Dark pixels at the top left show that
    // the x's still drew.
    for (int i = 0; i < 30; ++i)
        hostile += QByteArray(40, 'x') + "\xE2\x80\xAE\xE2\x81\xA6" + QByteArray(1, char(1 + i % 8)) + "\r\n";
    const DecodeResult result = DecodeBytes(hostile, 128, true);
    ASSERT_TRUE(result.picture);
    EXPECT_GT(LookAt(ToImage(*result.picture), 128).darkTopLeft, 0);

    // Sixteen bytes with a NUL and three controls are rejected as binary, so there is no picture
    // even though the bytes are typed as text.
    const DecodeResult binary = DecodeBytes(QByteArray("text\0\x01\x02\x03 binary", 16), 128, true);
    EXPECT_FALSE(binary.picture);
    EXPECT_FALSE(binary.recognised);  // another program may still make something of it
}

// Each file is decoded by the confined worker with the text flag set, under a deadline that
// ConfinedDecodeTimeLimitMs derives from the file size. The sandbox name is recorded as a property
// and added to failure messages, so a failure report says where it ran.
TEST(TextPageConfined, GlyphsRenderInsideTheSandbox) {
    FixtureDir dir;
    const std::string sandbox = ConfinedDecoderSandbox();
    RecordProperty("sandbox", sandbox);
    for (const auto& [name, bytes] : std::vector<std::pair<std::string, QByteArray>>{
             {"plain.txt", kShortText},
             {"utf16.txt",
              Utf16(QString::fromUtf8("\u00c9t\u00e9 \u00e0 la plage\r\nna\u00efve caf\u00e9\r\n"), false)},
         }) {
        FileDeadline deadline(ConfinedDecodeTimeLimitMs(bytes.size()));
        const ConfinedDecode decoded =
            DecodeFileConfined(dir.Write(name, bytes), 256, kWhite, deadline, {.text = true});
        ASSERT_TRUE(decoded.picture) << name << " under " << sandbox;
        const PageLook look = LookAt(ToImage(*decoded.picture), 256);
        EXPECT_TRUE(look.portrait) << name;
        EXPECT_GT(look.darkTopLeft, 0) << name << " under " << sandbox;
    }
}

// The thumbnail layer with no installed thumbnailer and an empty thumbnail cache: only the
// worker can give a picture. The MIME database stays reachable through a link.
class TextPageThroughLayer : public ::testing::Test {
protected:
    // Points XDG_DATA_HOME, XDG_DATA_DIRS and XDG_CACHE_HOME into the temporary directory, and
    // links the system MIME database in as data/mime so files can still be typed. An ASSERT that
    // fails here stops SetUp, and with it the test.
    void SetUp() override {
        ASSERT_TRUE(dir_.isValid());
        const std::string root = dir_.path().toStdString();
        QDir().mkpath(dir_.filePath("data"));
        QDir().mkpath(dir_.filePath("home"));
        ASSERT_TRUE(QFile::link("/usr/share/mime", dir_.filePath("data/mime")));
        environment_.Set("XDG_DATA_HOME", root + "/home");
        environment_.Set("XDG_DATA_DIRS", root + "/data");
        environment_.Set("XDG_CACHE_HOME", root + "/cache");
    }
    // Writes the bytes under the temporary directory and returns the full path for
    // ExtractShellThumbnail. If the open fails, the test is marked failed but the path is still
    // returned; the QFile closes when it leaves scope.
    std::string Write(const std::string& name, const QByteArray& bytes) const {
        const std::string path = dir_.filePath(QString::fromStdString(name)).toStdString();
        QFile file(QString::fromStdString(path));
        EXPECT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(bytes);
        return path;
    }

    QTemporaryDir dir_;
    TEnvironmentGuard environment_;
};

// Files with and without extensions, as well as UTF-16 and Latin-1 text, must each reach a
// portrait page with its border and lines only at the top. A file named .txt whose content is an
// executable header followed by every byte value from 0 to 255 must give no thumbnail, despite its
// name.
TEST_F(TextPageThroughLayer, TextTypesGiveAPageAndBinaryNone) {
    const std::vector<std::pair<std::string, QByteArray>> files = {
        {"a.txt", kShortText},
        {"notes.md", "# Notes\n\n- first point\n- second point with `code`\n\n> quoted words here\n"},
        {"data.csv", "name,count,price\napples,12,0.50\npears,7,0.75\nplums,30,1.25\n"},
        {"script.sh", "#!/bin/sh\nset -eu\nfor f in *.txt; do\n\techo \"$f\"\ndone\n"},
        {"page.html",
         "<!DOCTYPE html>\n<html><head><title>Page</title></head>\n<body><p>Hello there</p></body></html>\n"},
        {"b.json", "{\n  \"name\": \"value\",\n  \"items\": [1, 2, 3],\n  \"nested\": {\"ok\": true}\n}\n"},
        {"README", "Read me first\n=============\n\nThis folder holds the examples of the project.\n"},
        {"utf16.txt", Utf16(QString::fromUtf8("Gr\u00fc\u00dfe aus K\u00f6ln\r\n\u00c9t\u00e9\r\n"), true)},
        {"latin1.txt",
         "Gr\xFC\xDF"
         "e aus K\xF6ln\nna\xEFve caf\xE9\n"},
    };
    for (const auto& [name, bytes] : files) {
        const std::optional<TBitmap> thumb = ExtractShellThumbnail(Write(name, bytes), 128, kWhite);
        ASSERT_TRUE(thumb) << name;
        const PageLook look = LookAt(ToImage(*thumb), 128);
        EXPECT_TRUE(look.portrait) << name;
        EXPECT_TRUE(look.greyBorder) << name;
        EXPECT_GT(look.darkTopLeft, 0) << name;
        EXPECT_EQ(look.darkBottomHalf, 0) << name;
    }
    QByteArray binary(
        "\x7F"
        "ELF\x02\x01\x01\0\0\0\0\0\0\0\0\0",
        16);
    for (int i = 0; i < 256; ++i) binary += static_cast<char>(i);
    EXPECT_FALSE(ExtractShellThumbnail(Write("x.txt", binary), 128, kWhite));
}

}  // namespace
