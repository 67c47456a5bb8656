// SPDX-FileCopyrightText: 2026 The Quorvane Pictolith developers
//
// SPDX-License-Identifier: GPL-3.0-or-later

// Which package a file is, from its first bytes: an archive libarchive reads, or a FictionBook
// document.
#include "thumbs/worker/formats/book_sniff.h"

#include "thumbs/worker/formats/format_sniff.h"

#include <algorithm>
#include <cctype>
#include <cstring>

namespace {

bool StartsWithText(const uint8_t* text, size_t length, size_t at, const char* literal) {
    const size_t size = std::strlen(literal);
    return at + size <= length && std::memcmp(text + at, literal, size) == 0;
}

// Position just past `literal` at or after `at`, or `length` when it is not there.
size_t After(const uint8_t* text, size_t length, size_t at, const char* literal) {
    const size_t size = std::strlen(literal);
    for (size_t i = at; i + size <= length; ++i) {
        if (std::memcmp(text + i, literal, size) == 0) return i + size;
    }
    return length;
}

}  // namespace

bool IsXmlSpace(uint8_t c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

std::optional<ArchiveKind> ArchiveKindOf(const uint8_t* head, size_t length) {
    auto starts = [&](const char* magic, size_t size) { return length >= size && std::memcmp(head, magic, size) == 0; };
    if (starts("PK\x03\x04", 4)) return ArchiveKind::Zip;
    if (starts("7z\xBC\xAF\x27\x1C", 6)) return ArchiveKind::SevenZip;
    if (starts("Rar!\x1A\x07\x00", 7) || starts("Rar!\x1A\x07\x01\x00", 8)) return ArchiveKind::Rar;
    if (length >= 262 && std::memcmp(head + 257, "ustar", 5) == 0) return ArchiveKind::Tar;
    return std::nullopt;
}

bool LooksLikeArchive(const uint8_t* head, size_t length) { return ArchiveKindOf(head, length).has_value(); }

bool LooksLikeFictionBook(const uint8_t* head, size_t length) {
    length = std::min(length, kSniffBytes);
    size_t at = StartsWithText(head, length, 0, "\xEF\xBB\xBF") ? 3 : 0;
    // Past the declaration, comments, processing instructions and a doctype to the root element.
    for (int step = 0; step < 64 && at < length; ++step) {
        while (at < length && IsXmlSpace(head[at])) ++at;
        if (StartsWithText(head, length, at, "<?")) {
            at = After(head, length, at, "?>");
        } else if (StartsWithText(head, length, at, "<!--")) {
            at = After(head, length, at, "-->");
        } else if (StartsWithText(head, length, at, "<!")) {
            at = After(head, length, at, ">");
        } else {
            break;
        }
    }
    if (at >= length || head[at] != '<') return false;
    size_t name = at + 1;
    // An optional namespace prefix.
    for (size_t i = name; i < length && i < name + 32; ++i) {
        if (head[i] == ':') {
            name = i + 1;
            break;
        }
        if (!(std::isalnum(head[i]) || head[i] == '_' || head[i] == '-' || head[i] == '.')) break;
    }
    if (!StartsWithText(head, length, name, "FictionBook")) return false;
    const size_t end = name + 11;
    return end < length && (IsXmlSpace(head[end]) || head[end] == '>' || head[end] == '/');
}
