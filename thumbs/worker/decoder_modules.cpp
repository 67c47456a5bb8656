// SPDX-FileCopyrightText: 2026 The Quorvane Pictolith developers
//
// SPDX-License-Identifier: GPL-3.0-or-later

// Running a format's decoder: in the worker itself, or in a module loaded the first time a file
// needs it, from the folder beside the worker's own file. Decoders built on large libraries
// (FFmpeg's, poppler, libheif, libraw, libarchive, libtiff, libjxl) live in modules: mapping and
// relocating those libraries is most of a worker's start, and a run of JPEGs and PNGs never
// needs them.
#include "thumbs/worker/format_table.h"

#include "thumbs/worker_protocol.h"

#include <climits>
#include <cstdlib>
#include <dlfcn.h>
#include <map>
#include <string_view>
#include <unistd.h>

namespace {

// Found once per worker; a module that failed to load is not tried again.
Decoder FindInModule(const ModuleDecoder& module, const WorkerLimits& limits) {
    static std::map<std::string_view, Decoder> found;
    const auto known = found.find(module.symbol);
    if (known != found.end()) return known->second;
    Decoder& decoder = found[module.symbol];
    static const std::string folder = DecoderModuleFolder();
    if (folder.empty()) return nullptr;
    const std::string path = folder + "/" + module.file;
    // The module's libraries are mapped for the rest of the worker's life, not for this file:
    // they stay outside the file's memory. Loading the same module twice returns the first handle.
    void* handle = nullptr;
    MapForTheWorker(limits, [&] { handle = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL); });
    // The symbol's type was checked against the declaration its module is compiled with.
    if (handle) decoder = reinterpret_cast<Decoder>(dlsym(handle, module.symbol));
    return decoder;
}

}  // namespace

const Format& FormatOf(SniffedFormat format) {
    for (const Format& row : Formats()) {
        if (row.id == format) return row;
    }
    std::abort();  // every format but Unknown has a row
}

const Format* SniffedRow(const uint8_t* head, size_t length) {
    for (const Format& row : Formats()) {
        if (row.sniff(head, length)) return &row;
    }
    return nullptr;
}

SniffedFormat SniffFormat(const uint8_t* head, size_t length) {
    const Format* row = SniffedRow(head, length);
    return row ? row->id : SniffedFormat::Unknown;
}

DecodeOutcome RunDecoder(const Format& format, int fd, int side, const WorkerLimits& limits) {
    Decoder decode = format.decode;
    if (!decode) decode = format.module.linked ? format.module.linked : FindInModule(format.module, limits);
    DecodeOutcome outcome = decode ? decode(fd, side, limits) : Refused();
    if (!outcome.recognised && format.fallback) return format.fallback(fd, side, limits);
    return outcome;
}

std::string DecoderModuleFolder() {
    char self[PATH_MAX];
    const ssize_t length = readlink("/proc/self/exe", self, sizeof self - 1);
    if (length <= 0) return {};
    const std::string program(self, static_cast<size_t>(length));
    const size_t slash = program.rfind('/');
    if (slash == std::string::npos) return {};
    return program.substr(0, slash + 1) + worker_protocol::kModuleFolder;
}
