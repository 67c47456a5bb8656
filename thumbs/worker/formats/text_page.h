// SPDX-FileCopyrightText: 2026 The Quorvane Pictolith developers
//
// SPDX-License-Identifier: GPL-3.0-or-later

// Text a person reads, drawn as the first lines of a page.
#pragma once

#include "thumbs/worker/formats/decoded_picture.h"
#include "thumbs/worker/worker_limits.h"

#include <QString>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

// The page shows the first lines of the file; this much of it is read.
constexpr size_t kTextPageReadBytes = size_t{64} << 10;

enum class TextEncoding {
    Utf8,     // with or without a byte-order mark
    Utf16LE,  // only with a byte-order mark
    Utf16BE,  // only with a byte-order mark
    Latin1,   // bytes that are not UTF-8; 0x80..0x9F as Windows' superset prints them
};

struct PreparedText {
    TextEncoding encoding = TextEncoding::Utf8;
    // At most the lines asked for, without their line ends (CR LF, CR, LF, U+0085, U+2028,
    // U+2029), tabs expanded to stops every 8 columns, each cut at the columns asked for.
    // Control characters appear as their visible symbols (U+2400 block, U+FFFD for C1),
    // terminal colour sequences (ESC [ ... m and the like) are left out, and so are invisible
    // formatting characters (bidi embeddings, overrides and isolates, marks, zero-width
    // spaces) other than the joiners that shaping needs.
    std::vector<QString> lines;
};

// The lines of text to draw from the first `length` bytes of a file; nullopt when the bytes are
// binary: NUL bytes without a UTF-16 byte-order mark, or more than one character in twenty a
// control character other than tab, line ends, form feed and escape. `cut` says that the bytes
// stop where the read stopped rather than where the file ends, so a character split there is
// left out instead of making the text undecodable.
std::optional<PreparedText> PrepareTextPage(const uint8_t* bytes, size_t length, bool cut, int maxLines,
                                            int maxColumns);

// Content the layer typed as text; NotOurs when it turns out to be binary.
DecodeOutcome DrawTextPage(int fd, int side, const WorkerLimits& limits);
