// SPDX-FileCopyrightText: 2026 The Quorvane Pictolith developers
//
// SPDX-License-Identifier: GPL-3.0-or-later

// Decoding of untrusted files in confined worker processes. The calling process never parses
// file content itself; it hands a descriptor to a worker and gets back a finished picture.
#pragma once

#include "imageio/colors.h"
#include "imageio/platform_bitmap.h"
#include "thumbs/file_deadline.h"

#include <algorithm>
#include <cstddef>
#include <sys/stat.h>
#include <cstdint>
#include <optional>
#include <string>

// Each file gets this much of the processor in a worker before the worker is killed and
// replaced, plus a second for every kConfinedDecodeBytesPerSecond it stores: a picture of a
// gigabyte takes seconds to inflate honestly, while a bomb that stays busy on a small file still
// meets the base limit. Processor time, so that a file's outcome does not depend on the load; a
// worker that stalls without using the processor is stopped after twice as long in wall-clock
// time (time it waited for a processor not counted).
constexpr int kConfinedDecodeTimeLimitMs = 5000;
constexpr int64_t kConfinedDecodeBytesPerSecond = int64_t{20} << 20;

constexpr int64_t ConfinedDecodeTimeLimitMs(int64_t fileBytes) {
    return kConfinedDecodeTimeLimitMs + std::max<int64_t>(0, fileBytes) * 1000 / kConfinedDecodeBytesPerSecond;
}

// A decode that the run grants memory beyond the base allowance holds a picture that large, and
// its libraries' work grows with it (a lossless JPEG XL of 24 megapixels takes about 7 s of
// processor time in 550 MB): each kConfinedDecodeGrantBytesPerSecond granted buys a second more.
// The grant is bounded by the run's budget, so a file that only claims a large picture buys at
// most kMaxGrant's worth (12 s), and the file's own deadline still ends it.
constexpr int64_t kConfinedDecodeGrantBytesPerSecond = int64_t{64} << 20;

constexpr int64_t ConfinedDecodeGrantTimeMs(uint64_t grantedBytes) {
    return static_cast<int64_t>(grantedBytes * 1000 / kConfinedDecodeGrantBytesPerSecond);
}

// The bytes of a file that buy decoding time: those it really stores. A sparse file's holes
// read as zeros at no cost, so a file of 2 GB that takes 12 KB on disk buys nothing.
inline int64_t StoredBytes(const struct stat& info) {
    return std::min<int64_t>(info.st_size, int64_t{info.st_blocks} * 512);
}

// What a confined decode gave.
struct ConfinedDecode {
    std::optional<TBitmap> picture;
    // True when the content is of a format the decoders read, whether or not a picture came of
    // it (broken, over a limit, or the worker crashed or ran out of time on it): such a file is
    // not handed on to an installed thumbnailer, which would only spend more on it.
    bool recognised = false;
};

// What a caller knows of the file beyond its path.
struct ConfinedDecodeOptions {
    // Its StoredBytes, which set the decode's time limit, when the caller has its status
    // (-1: the file is asked).
    int64_t fileBytes = -1;
    // The file was typed as text a person reads, so content of no known format is drawn as a page.
    bool text = false;
};

// The picture of `path` fitted within size x size (aspect kept; raster images never enlarged,
// SVG and PDF pages drawn to fill the box), transparent areas over `background`, 24 bits per
// pixel; no picture when the file is not a regular file, is not of a decoded format (told by
// content), or its decoding fails, crashes, hangs or exceeds a limit. The decode ends by the
// file's deadline and gets at most ConfinedDecodeTimeLimitMs of it. `size` is 1..1024. Safe to
// call from several threads at once.
ConfinedDecode DecodeFileConfined(const std::string& path, int size, TIOColorBGR background, FileDeadline& deadline,
                                  ConfinedDecodeOptions options = {});

// A cached PNG thumbnail, decoded only when its Thumb::URI equals `uri`, its Thumb::MTime equals
// `mtime` and, when present, its Thumb::Size equals `fileSize`; otherwise nullopt. The entry is
// already open (OpenRegularFileBeneath keeps links out of the cache's own folders) and must be
// a regular file of this user: anyone else's file there is not a thumbnail the desktop made for us.
std::optional<TBitmap> DecodeCachedThumbnailConfined(int entry, const std::string& uri, int64_t mtime, int64_t fileSize,
                                                     int size, TIOColorBGR background, FileDeadline& deadline);

// Starts workers, all at once, until `count` are running, and returns when they are ready (or
// could not start). A caller about to decode many files on `count` threads runs it on a thread
// of its own first, so the workers start while it prepares its first files.
void StartConfinedDecoders(size_t count);

// Lets the idle workers exit (killed when they linger), so a program that ends its work leaves
// no process behind. Later decodes start new workers.
void StopIdleConfinedDecoders();

// How the decoding workers are confined on this machine: "bubblewrap", "landlock", "limits"
// (resource limits only), or "unavailable" when no worker can be started. Starts a worker when
// none ran yet.
std::string ConfinedDecoderSandbox();
