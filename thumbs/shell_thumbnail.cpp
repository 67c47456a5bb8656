// SPDX-FileCopyrightText: 2026 The Quorvane Pictolith developers
//
// SPDX-License-Identifier: GPL-3.0-or-later

// The extraction chain; each step is tried only when the ones before gave nothing, all within
// one deadline for the file.
#include "thumbs/shell_thumbnail.h"

#include "thumbs/confined_decoder.h"
#include "thumbs/file_types.h"
#include "thumbs/sandbox/process.h"
#include "thumbs/thumbnail_cache.h"
#include "thumbs/thumbnailers.h"

#include <sys/stat.h>

int64_t FileTimeLimitMs(int64_t fileBytes) { return ConfinedDecodeTimeLimitMs(fileBytes) + ThumbnailerTimeLimitMs(); }

namespace {

// The cache lookup for a file already found to be regular (`st` is its stat), within its deadline.
std::optional<TBitmap> LookupCached(const std::string& path, const struct stat& st, int size, TIOColorBGR background,
                                    FileDeadline& deadline) {
    const std::string uri = GLibFileUri(AbsoluteFilePath(path));
    // The cache's own folders may not be links either: whoever could plant one in place of
    // "thumbnails" or "normal" would choose the pictures of every file. The folder that holds
    // the cache (~/.cache, often moved elsewhere by a link) is the user's to place.
    const std::string cacheDir = ThumbnailCacheDir();
    const std::string base = cacheDir.substr(0, cacheDir.rfind('/'));
    for (const std::string& candidate : ThumbnailCacheCandidates(uri, size)) {
        if (deadline.Passed()) break;
        const Descriptor entry(OpenRegularFileBeneath(base, candidate.substr(base.size() + 1)));
        if (entry.Get() < 0) continue;
        if (auto picture =
                DecodeCachedThumbnailConfined(entry.Get(), uri, static_cast<int64_t>(st.st_mtim.tv_sec),
                                              static_cast<int64_t>(st.st_size), size, background, deadline)) {
            return picture;
        }
    }
    return std::nullopt;
}

// The chain for a regular file whose status is `st`; `typeOf` gives its type, asked for only once
// no cached thumbnail served.
template <class TypeOf>
std::optional<TBitmap> Extract(const std::string& path, const struct stat& st, int size, TIOColorBGR background,
                               TypeOf typeOf) {
    // Only regular files are handed on; FIFOs, devices and sockets keep their icon pictures.
    if (!S_ISREG(st.st_mode)) return std::nullopt;
    FileDeadline deadline(FileTimeLimitMs(StoredBytes(st)));
    if (auto cached = LookupCached(path, st, size, background, deadline)) return cached;
    // The type tells the decoder whether the file is text to draw as a page, and which
    // thumbnailer to run when the decoders do not read it.
    const std::string mimeType = typeOf();
    ConfinedDecode decoded = DecodeFileConfined(path, size, background, deadline,
                                                {.fileBytes = StoredBytes(st), .text = IsTextForReading(mimeType)});
    if (decoded.picture) return decoded.picture;
    // A format the decoders know but refused (broken, or over a limit) keeps its icon: an
    // installed thumbnailer would read the same content with fewer limits.
    if (decoded.recognised || deadline.Passed()) return std::nullopt;
    // Types the built-in decoders do not read: an installed thumbnailer's picture.
    return ThumbnailWithInstalledThumbnailer(path, mimeType, size, background, deadline);
}

}  // namespace

std::optional<TBitmap> LookupCachedThumbnail(const std::string& path, int size, TIOColorBGR background) {
    struct stat st {};
    if (stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return std::nullopt;
    FileDeadline deadline(FileTimeLimitMs(StoredBytes(st)));
    return LookupCached(path, st, size, background, deadline);
}

std::optional<TBitmap> ExtractShellThumbnail(const std::string& path, int size, TIOColorBGR background) {
    struct stat st {};
    if (stat(path.c_str(), &st) != 0) return std::nullopt;
    return Extract(path, st, size, background, [&] { return MimeTypeOfFile(path, st); });
}

std::optional<TBitmap> ExtractShellThumbnail(const std::string& path, const struct stat& status,
                                             const std::string& mimeType, int size, TIOColorBGR background) {
    return Extract(path, status, size, background, [&] { return mimeType; });
}
