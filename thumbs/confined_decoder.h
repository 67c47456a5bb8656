// Decoding of untrusted files in confined worker processes. The calling process never parses
// file content itself; it hands a descriptor to a worker and gets back a finished picture.
#pragma once

#include "imageio/colors.h"
#include "imageio/platform_bitmap.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

// Each file gets this long in a worker before the worker is killed and replaced, plus a second
// for every kConfinedDecodeBytesPerSecond of its size: a picture of a gigabyte takes seconds to
// inflate honestly, while a bomb that stays busy on a small file still meets the base limit.
constexpr int kConfinedDecodeTimeLimitMs = 5000;
constexpr int64_t kConfinedDecodeBytesPerSecond = int64_t{20} << 20;

constexpr int64_t ConfinedDecodeTimeLimitMs(int64_t fileBytes) {
    return kConfinedDecodeTimeLimitMs + std::max<int64_t>(0, fileBytes) * 1000 / kConfinedDecodeBytesPerSecond;
}

// The picture of `path` fitted within size x size (aspect kept; raster images never enlarged,
// SVG and PDF pages drawn to fill the box), transparent areas over `background`, 24 bits per
// pixel; nullopt when the file is not a regular file, is not of a decoded format (JPEG, PNG,
// GIF, BMP, WebP, TIFF, SVG, PDF, told by content), or its decoding fails, crashes, hangs or
// exceeds a limit. `size` is 1..1024. Safe to call from several threads at once.
std::optional<TBitmap> DecodeFileConfined(const std::string& path, int size, TIOColorBGR background);

// A cached PNG thumbnail, decoded only when its Thumb::URI equals `uri`, its Thumb::MTime equals
// `mtime` and, when present, its Thumb::Size equals `fileSize`; otherwise nullopt.
std::optional<TBitmap> DecodeCachedThumbnailConfined(const std::string& cachePath, const std::string& uri,
                                                     int64_t mtime, int64_t fileSize, int size,
                                                     TIOColorBGR background);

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
