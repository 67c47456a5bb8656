// SPDX-FileCopyrightText: 2026 The Quorvane Pictolith developers
//
// SPDX-License-Identifier: GPL-3.0-or-later

// Shard text and JSON strings for runs over large collections.
#include "export/collection.h"

namespace {

// Length of the valid UTF-8 sequence at the start of `text`, 0 when it does not start with one
// (overlong forms, surrogates and values past U+10FFFF are not UTF-8 either).
size_t Utf8Length(std::string_view text) {
    const auto byte = [&](size_t k) { return static_cast<unsigned char>(text[k]); };
    const unsigned char lead = byte(0);
    // The lead byte gives the length, e.g. 0xC3 >> 5 == 6 gives 2; continuation bytes (0x80 to
    // 0xBF) and bytes from 0xF8 up give 0.
    const size_t length = lead < 0x80 ? 1 : (lead >> 5) == 6 ? 2 : (lead >> 4) == 14 ? 3 : (lead >> 3) == 30 ? 4 : 0;
    // A sequence cut off by the end of the text is not UTF-8; callers pass a non-empty view.
    if (length == 0 || length > text.size()) return 0;
    uint32_t code = length == 1 ? lead : length == 2 ? lead & 0x1Fu : length == 3 ? lead & 0x0Fu : lead & 0x07u;
    for (size_t k = 1; k < length; ++k) {
        if ((byte(k) & 0xC0) != 0x80) return 0;
        code = code << 6 | (byte(k) & 0x3Fu);
    }
    // Overlong forms are refused here, e.g. C0 80 decodes to 0 with length 2.
    if ((length == 2 && code < 0x80) || (length == 3 && (code < 0x800 || (code >= 0xD800 && code < 0xE000))) ||
        (length == 4 && (code < 0x10000 || code > 0x10FFFF)))
        return 0;
    return length;
}

bool ParseCount(std::string_view text, unsigned& value) {
    // Seven digits at most keeps the value under 10^7, so it cannot overflow; an empty side such
    // as "/3" or "2/" fails.
    if (text.empty() || text.size() > 7) return false;
    value = 0;
    for (const char c : text) {
        if (c < '0' || c > '9') return false;
        value = value * 10 + static_cast<unsigned>(c - '0');
    }
    return true;
}

}  // namespace

bool ParseShard(const std::string& text, unsigned& index, unsigned& count) {
    // A second slash falls into the count text and fails there as a non-digit.
    const size_t slash = text.find('/');
    if (slash == std::string::npos) return false;
    unsigned k = 0, n = 0;
    if (!ParseCount(std::string_view(text).substr(0, slash), k) ||
        !ParseCount(std::string_view(text).substr(slash + 1), n))
        return false;
    // "0/5" and "3/2" fail; index and count are left as they were on every failure.
    if (k < 1 || n > 1000000 || k > n) return false;
    index = k;
    count = n;
    return true;
}

std::string JsonString(std::string_view bytes) {
    static const char kHex[] = "0123456789abcdef";
    std::string out = "\"";
    out.reserve(bytes.size() + 2);
    size_t i = 0;
    while (i < bytes.size()) {
        const size_t length = Utf8Length(bytes.substr(i));
        const unsigned char c = static_cast<unsigned char>(bytes[i]);
        if (length == 0) {
            out += "\\udc";
            out += kHex[c >> 4];
            out += kHex[c & 15];
            ++i;
            continue;
        }
        if (c == '"' || c == '\\') {
            out += '\\';
            out += static_cast<char>(c);
        } else if (c < 0x20 || c == 0x7F) {
            out += "\\u00";
            out += kHex[c >> 4];
            out += kHex[c & 15];
        } else {
            // The whole sequence is copied unchanged, multi-byte ones included.
            out.append(bytes, i, length);
        }
        i += length;
    }
    out += '"';
    return out;
}
