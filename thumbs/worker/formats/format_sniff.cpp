// SPDX-FileCopyrightText: 2026 The Quorvane Pictolith developers
//
// SPDX-License-Identifier: GPL-3.0-or-later

// The marks of the formats known by their first bytes; the format table puts them in order.
#include "thumbs/worker/formats/format_sniff.h"

#include "thumbs/worker/formats/bmp_decode.h"
#include "thumbs/worker/formats/byte_order.h"

#include <algorithm>
#include <cctype>
#include <cstring>

namespace {

// The compare uses an explicit length, so marks with embedded zero bytes, such as the TIFF ones,
// compare fully.
bool StartsWith(const uint8_t* head, size_t length, const char* magic, size_t magicLength) {
    return length >= magicLength && std::memcmp(head, magic, magicLength) == 0;
}

}  // namespace

bool IsBmp(const uint8_t* head, size_t length) {
    // Eighteen bytes cover the 14-byte file header plus the 4-byte info-header size read at offset
    // 14.
    if (!StartsWith(head, length, "BM", 2) || length < 18) return false;
    // The info header's own size names its version; only the known ones are bitmaps.
    const uint32_t infoSize = LE32(head + 14);
    return IsBmpInfoHeaderSize(infoSize);
}

bool IsPdf(const uint8_t* head, size_t length) {
    // Readers accept the header anywhere in the first kilobyte (some files carry a preamble).
    const size_t window = std::min<size_t>(length, 1024);
    static const char kMagic[] = "%PDF-";
    // The bound keeps each 5-byte compare inside the window; a full 1024-byte window tests offsets
    // 0 to 1019.
    for (size_t i = 0; i + 5 <= window; ++i) {
        if (std::memcmp(head + i, kMagic, 5) == 0) return true;
    }
    return false;
}

bool LooksLikeJxl(const uint8_t* head, size_t length) {
    static const uint8_t kContainer[] = {0, 0, 0, 0x0C, 'J', 'X', 'L', ' ', 0x0D, 0x0A, 0x87, 0x0A};
    // A bare codestream starts with FF 0A; otherwise the 12-byte container signature box must
    // lead.
    if (length >= 2 && head[0] == 0xFF && head[1] == 0x0A) return true;
    return length >= sizeof kContainer && std::memcmp(head, kContainer, sizeof kContainer) == 0;
}

bool LooksLikeSvg(const uint8_t* text, size_t length) {
    size_t i = 0;
    // A UTF-8 byte-order mark and leading whitespace are skipped; anything else before the first
    // '<' rejects the file.
    if (length >= 3 && text[0] == 0xEF && text[1] == 0xBB && text[2] == 0xBF) i = 3;
    while (i < length && (text[i] == ' ' || text[i] == '\t' || text[i] == '\r' || text[i] == '\n')) ++i;
    if (i >= length || text[i] != '<') return false;
    const size_t window = std::min(length, kSniffBytes);
    for (size_t j = i; j + 5 <= window; ++j) {
        if (text[j] != '<') continue;
        // "<svg" or a prefixed "<x:svg", followed by a name delimiter.
        size_t k = j + 1;
        size_t colon = k;
        // Up to 32 name characters are scanned as a possible prefix; only a following ':' moves k
        // past them.
        while (colon < window && colon < k + 32 &&
               (std::isalnum(text[colon]) || text[colon] == '_' || text[colon] == '-' || text[colon] == '.'))
            ++colon;
        if (colon < window && text[colon] == ':') k = colon + 1;
        // Requiring k + 4 keeps the delimiter byte after "svg" inside the window, so "<svgx" is
        // not taken.
        if (k + 4 <= window && std::memcmp(text + k, "svg", 3) == 0) {
            const uint8_t after = text[k + 3];
            if (after == ' ' || after == '\t' || after == '\r' || after == '\n' || after == '>' || after == '/')
                return true;
        }
    }
    return false;
}

bool IsJpeg(const uint8_t* head, size_t length) { return StartsWith(head, length, "\xFF\xD8\xFF", 3); }

bool IsPng(const uint8_t* head, size_t length) { return StartsWith(head, length, "\x89PNG\r\n\x1A\n", 8); }

bool IsGif(const uint8_t* head, size_t length) {
    return StartsWith(head, length, "GIF87a", 6) || StartsWith(head, length, "GIF89a", 6);
}

bool IsWebP(const uint8_t* head, size_t length) {
    // The RIFF size field at bytes 4 to 7 is not checked.
    return length >= 12 && StartsWith(head, length, "RIFF", 4) && std::memcmp(head + 8, "WEBP", 4) == 0;
}

bool IsTiff(const uint8_t* head, size_t length) {
    // Little- and big-endian classic TIFF and BigTIFF headers.
    return StartsWith(head, length, "II*\0", 4) || StartsWith(head, length, "MM\0*", 4) ||
           StartsWith(head, length, "II+\0", 4) || StartsWith(head, length, "MM\0+", 4);
}

bool IsGzip(const uint8_t* head, size_t length) { return StartsWith(head, length, "\x1F\x8B", 2); }
