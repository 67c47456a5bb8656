// SPDX-FileCopyrightText: 2026 The Quorvane Pictolith developers
//
// SPDX-License-Identifier: GPL-3.0-or-later

// The formats the worker decodes, one row each, in the order their first bytes are tried: what
// recognises the format, what decodes it, and what kind of file it is. Adding a format is a
// decoder in a file of its own and a row in format_table.cpp (and, for a decoder built on a large
// library, a module in CMakeLists.txt).
#pragma once

#include "thumbs/worker/formats/decoded_picture.h"
#include "thumbs/worker/formats/format_sniff.h"
#include "thumbs/worker/worker_limits.h"

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>

// Every decoder has this one signature: the file open on `fd` (read from any offset, never
// written), the thumbnail's side, and the limits of this decode.
using Decoder = DecodeOutcome (*)(int fd, int side, const WorkerLimits& limits);
// True when the first bytes of a file (at most kSniffBytes; fewer for a short file) are the format's.
using Sniffer = bool (*)(const uint8_t* head, size_t length);

// A decoder that lives in a module the worker loads on first use: the module's file in the
// module folder and the C name of its decoder. Programs that link the decoders in (tests, fuzzing)
// also carry the function itself; the worker finds it in the module.
struct ModuleDecoder {
    const char* file = nullptr;
    const char* symbol = nullptr;
    Decoder linked = nullptr;
};

struct Format {
    SniffedFormat id;
    const char* name;  // as the README's table of types names it
    Sniffer sniff;
    // When the first bytes only suggest the format: reads further to be sure, else the file is
    // taken as of no known format.
    bool (*confirm)(int fd) = nullptr;
    Decoder decode = nullptr;   // in the worker itself, or null for
    ModuleDecoder module = {};  // one in a module
    // Tried when the decoder finds the content is not one it reads after all.
    Decoder fallback = nullptr;
    // A format that holds other files or streams: a picture found inside one is decoded as an
    // image only, never as another container.
    bool container = false;
    // Its decoder draws text, so the worker's fonts must be ready first.
    bool drawsText = false;
    // The MIME types of the files it reads, space-separated (as shared-mime-info names them).
    const char* mimeTypes = "";
};

// Every row, in sniffing order.
std::span<const Format> Formats();

// The row of a format other than Unknown.
const Format& FormatOf(SniffedFormat format);

// The row whose sniffer first takes these bytes, or null.
const Format* SniffedRow(const uint8_t* head, size_t length);

// A format that holds other files (never decoded inside another).
inline bool IsContainer(SniffedFormat format) { return format != SniffedFormat::Unknown && FormatOf(format).container; }

// Runs the row's decoder, loading its module on first use; a module that cannot be loaded
// refuses the file.
DecodeOutcome RunDecoder(const Format& format, int fd, int side, const WorkerLimits& limits);

// Where the worker finds its modules: the folder "decoders" beside its own file (empty when the
// program cannot tell).
std::string DecoderModuleFolder();
