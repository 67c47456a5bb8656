// SPDX-FileCopyrightText: 2026 The Quorvane Pictolith developers
//
// SPDX-License-Identifier: GPL-3.0-or-later

// A text file's first lines on a white portrait page, in the system's fixed-pitch font. The bytes
// are decoded by hand (BOM, strict UTF-8, else Latin-1) so that binary content is told apart and
// nothing the text engine would act on (controls, bidi overrides) reaches it.
#include "thumbs/worker/formats/text_page.h"

#include "thumbs/worker/formats/fd_read.h"

#include <QFontDatabase>
#include <QFontInfo>
#include <QFontMetricsF>
#include <QPainter>
#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <unistd.h>

namespace {

constexpr char32_t kReplacement = 0xFFFD;
constexpr char32_t kEscape = 0x1B;
constexpr int kTabStop = 8;
// Combining marks kept on one base character: enough for any script, too few for a stack that
// would paint over the neighbouring lines.
constexpr int kMaxMarksInRow = 4;

// Windows-1252 for 0x80..0x9F (0 where it leaves the byte undefined): text that is not UTF-8 is
// far more often written by Windows programs, with their quotes and dashes there, than true
// ISO 8859-1 with C1 controls.
constexpr char16_t kWindows1252High[32] = {0x20AC, 0,      0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021,
                                           0x02C6, 0x2030, 0x0160, 0x2039, 0x0152, 0,      0x017D, 0,
                                           0,      0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014,
                                           0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0,      0x017E, 0x0178};

// Bytes of the longest prefix made of whole, well-formed UTF-8 sequences (no overlong forms,
// surrogates or values past U+10FFFF). `incompleteTail`: what follows is the start of a
// well-formed sequence that the end of the bytes cuts short.
size_t WellFormedUtf8Prefix(const uint8_t* s, size_t n, bool* incompleteTail) {
    *incompleteTail = false;
    size_t i = 0;
    while (i < n) {
        const uint8_t lead = s[i];
        if (lead < 0x80) {
            ++i;
            continue;
        }
        int count = 0;
        uint8_t low = 0x80;
        uint8_t high = 0xBF;
        if (lead >= 0xC2 && lead <= 0xDF) {
            count = 1;
        } else if (lead >= 0xE0 && lead <= 0xEF) {
            count = 2;
            if (lead == 0xE0) low = 0xA0;
            if (lead == 0xED) high = 0x9F;
        } else if (lead >= 0xF0 && lead <= 0xF4) {
            count = 3;
            if (lead == 0xF0) low = 0x90;
            if (lead == 0xF4) high = 0x8F;
        } else {
            return i;
        }
        for (int k = 1; k <= count; ++k) {
            if (i + k >= n) {
                *incompleteTail = true;
                return i;
            }
            const uint8_t next = s[i + k];
            if (next < (k == 1 ? low : 0x80) || next > (k == 1 ? high : 0xBF)) return i;
        }
        i += static_cast<size_t>(count) + 1;
    }
    return i;
}

QString DecodeUtf16(const uint8_t* s, size_t n, bool bigEndian, bool cut) {
    QString text;
    text.reserve(static_cast<qsizetype>(n / 2));
    for (size_t i = 0; i + 1 < n; i += 2) {
        const char16_t unit =
            bigEndian ? static_cast<char16_t>(s[i] << 8 | s[i + 1]) : static_cast<char16_t>(s[i + 1] << 8 | s[i]);
        text.append(QChar(unit));
    }
    // The first half of a pair whose second half lies past the read.
    if (cut && !text.isEmpty() && text.back().isHighSurrogate()) text.chop(1);
    return text;
}

QString DecodeLatin1(const uint8_t* s, size_t n) {
    QString text;
    text.reserve(static_cast<qsizetype>(n));
    for (size_t i = 0; i < n; ++i) {
        const uint8_t byte = s[i];
        char16_t unit = byte;
        if (byte >= 0x80 && byte <= 0x9F && kWindows1252High[byte - 0x80] != 0) unit = kWindows1252High[byte - 0x80];
        text.append(QChar(unit));
    }
    return text;
}

bool IsLineEnd(char32_t c) { return c == '\n' || c == '\r' || c == 0x85 || c == 0x2028 || c == 0x2029; }

// Characters that only binary data is full of: controls other than tab, line ends, form feed and
// escape (which colours terminal logs), and bytes that did not decode.
bool IsSuspect(char32_t c) {
    if (c < 0x20) return c != '\t' && c != '\n' && c != '\r' && c != '\f' && c != kEscape;
    if (c >= 0x7F && c <= 0x9F) return c != 0x85;
    return c == kReplacement;
}

// Code points of `text`, an unpaired surrogate read as U+FFFD.
std::vector<char32_t> CodePoints(const QString& text) {
    std::vector<char32_t> points;
    points.reserve(static_cast<size_t>(text.size()));
    for (qsizetype i = 0; i < text.size(); ++i) {
        const QChar unit = text.at(i);
        if (unit.isHighSurrogate() && i + 1 < text.size() && text.at(i + 1).isLowSurrogate()) {
            points.push_back(QChar::surrogateToUcs4(unit, text.at(i + 1)));
            ++i;
        } else if (unit.isSurrogate()) {
            points.push_back(kReplacement);
        } else {
            points.push_back(unit.unicode());
        }
    }
    return points;
}

// Past a terminal control sequence ESC [ parameters intermediates final starting at `i` (the
// ESC), or `i` itself when none starts there.
size_t SkipControlSequence(const std::vector<char32_t>& points, size_t i) {
    size_t j = i + 1;
    if (j >= points.size() || points[j] != '[') return i;
    ++j;
    while (j < points.size() && points[j] >= 0x30 && points[j] <= 0x3F) ++j;
    while (j < points.size() && points[j] >= 0x20 && points[j] <= 0x2F) ++j;
    if (j < points.size() && points[j] >= 0x40 && points[j] <= 0x7E) return j + 1;
    return i;
}

bool IsCombiningMark(char32_t c) {
    const QChar::Category category = QChar::category(c);
    return category == QChar::Mark_NonSpacing || category == QChar::Mark_SpacingCombining ||
           category == QChar::Mark_Enclosing;
}

// Invisible characters that change how the others are shown rather than showing anything: bidi
// controls, marks and isolates, zero-width spaces, tags. The joiners stay: some scripts need them
// to shape their letters.
bool IsInvisibleFormatting(char32_t c) {
    return c != 0x200C && c != 0x200D && QChar::category(c) == QChar::Other_Format;
}

// Splits decoded text into the lines to draw.
std::vector<QString> LinesOf(const std::vector<char32_t>& points, int maxLines, int maxColumns) {
    std::vector<QString> lines;
    if (maxLines <= 0) return lines;
    QString line;
    int column = 0;
    int marksInRow = 0;
    auto put = [&](char32_t c) {
        if (column >= maxColumns) {
            column = maxColumns + 1;  // past the edge: marks that follow are dropped too
            return;
        }
        line.append(QString::fromUcs4(&c, 1));
        ++column;
        marksInRow = 0;
    };
    for (size_t i = 0; i < points.size(); ++i) {
        const char32_t c = points[i];
        if (IsLineEnd(c)) {
            if (c == '\r' && i + 1 < points.size() && points[i + 1] == '\n') ++i;
            lines.push_back(line);
            if (static_cast<int>(lines.size()) >= maxLines) return lines;
            line.clear();
            column = 0;
            marksInRow = 0;
        } else if (c == '\t') {
            do put(' ');
            while (column % kTabStop != 0 && column < maxColumns);
        } else if (c == kEscape) {
            const size_t end = SkipControlSequence(points, i);
            if (end != i)
                i = end - 1;
            else
                put(0x241B);
        } else if (c < 0x20) {
            put(0x2400 + c);
        } else if (c == 0x7F) {
            put(0x2421);
        } else if (c >= 0x80 && c <= 0x9F) {
            put(kReplacement);
        } else if (IsInvisibleFormatting(c)) {
            continue;
        } else if (IsCombiningMark(c)) {
            // A mark adds no column; it stays only on a character that was kept.
            if (column == 0 || column > maxColumns || marksInRow >= kMaxMarksInRow) continue;
            line.append(QString::fromUcs4(&c, 1));
            ++marksInRow;
        } else {
            put(c);
        }
    }
    if (!line.isEmpty()) lines.push_back(line);
    return lines;
}

// Reads up to kTextPageReadBytes from the start; false on a read error.
bool ReadStart(int fd, std::vector<uint8_t>& bytes) {
    bytes.resize(kTextPageReadBytes);
    const ssize_t got = ReadUpTo(fd, 0, bytes.data(), bytes.size());
    if (got < 0) return false;
    bytes.resize(static_cast<size_t>(got));
    return true;
}

// The page: portrait, A4's proportions. Its lines are fewer in small thumbnails, so that each
// keeps a few pixels and the page still shows the text's shape rather than a grey wash.
struct PageLayout {
    int width = 0;
    int height = 0;
    int lines = 0;
    int borderWidth = 0;
    double margin = 0;
    double lineStep = 0;
    bool heavy = false;  // strokes that a large reduction would thin to a pale grey
};

PageLayout LayoutFor(int side) {
    PageLayout layout;
    // Drawn at twice the thumbnail at least, and never so small that the glyphs lose their form
    // before the reduction.
    layout.height = std::max(512, 2 * side);
    layout.width = static_cast<int>(std::lround(layout.height / std::sqrt(2.0)));
    layout.lines = std::clamp(side / 7, 10, 36);
    // One pixel of the thumbnail.
    layout.borderWidth = std::max(1, static_cast<int>(std::lround(static_cast<double>(layout.height) / side)));
    layout.margin = layout.width * 0.07;
    layout.lineStep = (layout.height - 2 * layout.margin) / layout.lines;
    layout.heavy = layout.height >= 3 * side;
    return layout;
}

QFont PageFont(double lineStep, bool heavy) {
    QFont font = QFontDatabase::systemFont(QFontDatabase::FixedFont);
    if (!QFontInfo(font).fixedPitch()) {
        font.setFamily(QStringLiteral("monospace"));
        font.setStyleHint(QFont::Monospace);
        font.setFixedPitch(true);
    }
    font.setStyleStrategy(QFont::PreferAntialias);
    if (heavy) font.setWeight(QFont::Bold);
    font.setHintingPreference(QFont::PreferNoHinting);
    // Sized so that its own line spacing fills the step between lines.
    int pixels = std::max(1, static_cast<int>(lineStep / 1.2));
    font.setPixelSize(pixels);
    const double spacing = QFontMetricsF(font).lineSpacing();
    if (spacing > 0) {
        pixels = std::max(1, static_cast<int>(pixels * lineStep / spacing));
        font.setPixelSize(pixels);
    }
    return font;
}

}  // namespace

std::optional<PreparedText> PrepareTextPage(const uint8_t* bytes, size_t length, bool cut, int maxLines,
                                            int maxColumns) {
    PreparedText prepared;
    QString text;
    if (length >= 3 && bytes[0] == 0xEF && bytes[1] == 0xBB && bytes[2] == 0xBF) {
        // Declared UTF-8: a broken sequence shows as U+FFFD (and counts against the text).
        bool incompleteTail = false;
        size_t end = length;
        if (cut) {
            const size_t valid = WellFormedUtf8Prefix(bytes + 3, length - 3, &incompleteTail);
            if (incompleteTail) end = valid + 3;
        }
        text = QString::fromUtf8(reinterpret_cast<const char*>(bytes + 3), static_cast<qsizetype>(end - 3));
    } else if (length >= 2 && ((bytes[0] == 0xFF && bytes[1] == 0xFE) || (bytes[0] == 0xFE && bytes[1] == 0xFF))) {
        const bool bigEndian = bytes[0] == 0xFE;
        prepared.encoding = bigEndian ? TextEncoding::Utf16BE : TextEncoding::Utf16LE;
        text = DecodeUtf16(bytes + 2, length - 2, bigEndian, cut);
    } else {
        if (length > 0 && std::memchr(bytes, 0, length) != nullptr) return std::nullopt;
        bool incompleteTail = false;
        const size_t valid = WellFormedUtf8Prefix(bytes, length, &incompleteTail);
        if (valid == length || (cut && incompleteTail)) {
            text = QString::fromUtf8(reinterpret_cast<const char*>(bytes), static_cast<qsizetype>(valid));
        } else {
            prepared.encoding = TextEncoding::Latin1;
            text = DecodeLatin1(bytes, length);
        }
    }

    const std::vector<char32_t> points = CodePoints(text);
    const size_t suspect = static_cast<size_t>(std::count_if(points.begin(), points.end(), IsSuspect));
    if (suspect * 20 > points.size()) return std::nullopt;
    prepared.lines = LinesOf(points, maxLines, maxColumns);
    return prepared;
}

DecodeOutcome DrawTextPage(int fd, int side, const WorkerLimits& limits) {
    if (side <= 0) return Refused();
    std::vector<uint8_t> bytes;
    if (!ReadStart(fd, bytes)) return Refused();
    const PageLayout layout = LayoutFor(side);
    // The page, the text in its decoded forms, and the glyphs the font engine caches.
    const uint64_t need = PictureBytes(layout.width, layout.height) + 8 * kTextPageReadBytes + (uint64_t{4} << 20);
    if (!AdmitMemory(limits, need)) return Refused();

    const QFont font = PageFont(layout.lineStep, layout.heavy);
    const QFontMetricsF metrics(font);
    const double textWidth = layout.width - 2 * layout.margin;
    const double advance = std::max(1.0, metrics.horizontalAdvance(QLatin1Char('M')));
    const int columns = static_cast<int>(std::ceil(textWidth / advance)) + 1;
    const std::optional<PreparedText> text =
        PrepareTextPage(bytes.data(), bytes.size(), bytes.size() == kTextPageReadBytes, layout.lines, columns);
    if (!text) return NotOurs();

    QImage page(layout.width, layout.height, QImage::Format_RGB32);
    if (page.isNull()) return Refused();
    page.fill(Qt::white);
    QPainter painter(&page);
    const QColor border(0x9A, 0x9A, 0x9A);
    const int b = layout.borderWidth;
    painter.fillRect(0, 0, layout.width, b, border);
    painter.fillRect(0, layout.height - b, layout.width, b, border);
    painter.fillRect(0, 0, b, layout.height, border);
    painter.fillRect(layout.width - b, 0, b, layout.height, border);

    painter.setRenderHint(QPainter::TextAntialiasing);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setLayoutDirection(Qt::LeftToRight);
    painter.setFont(font);
    painter.setPen(QColor(0x11, 0x11, 0x11));
    // Long lines end at the margin; glyphs from fallback fonts stay inside the page.
    painter.setClipRect(QRectF(layout.margin, b, textWidth, layout.height - 2 * b));
    const double ascent = metrics.ascent();
    for (size_t i = 0; i < text->lines.size(); ++i) {
        if (text->lines[i].isEmpty()) continue;
        const double baseline = layout.margin + ascent + static_cast<double>(i) * layout.lineStep;
        painter.drawText(QPointF(layout.margin, baseline), text->lines[i]);
    }
    painter.end();

    DecodedPicture picture;
    picture.image = std::move(page);
    return Picture(std::move(picture));
}
