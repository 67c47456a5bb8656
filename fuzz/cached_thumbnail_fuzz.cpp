// SPDX-FileCopyrightText: 2026 The Quorvane Pictolith developers
//
// SPDX-License-Identifier: GPL-3.0-or-later

// The thumbnail cache's reader over arbitrary files: a picture comes only of a PNG whose keys
// name the file asked about, fits the box and has a pixel buffer as long as its size says; the
// same bytes asked about a file of another modification time give nothing.
//
// The whole input is the cached file, so every corpus file is a real cache entry. The entry
// answers for kUri at kMTime (and kSize, when it states a size); the box's side comes from the
// input's length (1..256).
#include "fuzz/fuzz_check.h"
#include "fuzz/worker_fuzz.h"
#include "thumbs/worker/decode.h"

#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <string_view>

namespace {

constexpr const char* kUri = "file:///home/user/Pictures/photo.png";
constexpr int64_t kMTime = 1700000000;
constexpr int64_t kSize = 4096;

bool Holds(const uint8_t* data, size_t size, std::string_view text) {
    return std::string_view(reinterpret_cast<const char*>(data), size).find(text) != std::string_view::npos;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    StartLikeTheWorker();
    const int side = 1 + static_cast<int>(size % 256);
    const int fd = memfd_create("entry", MFD_CLOEXEC);
    FUZZ_CHECK(fd >= 0);
    FUZZ_CHECK(size == 0 || write(fd, data, size) == static_cast<ssize_t>(size));
    const std::optional<FinishedPicture> picture =
        DecodeCachedThumbnail(fd, kUri, kMTime, kSize, side, Background{}, FuzzLimits());
    if (picture) {
        // The keys' names stand uncompressed in every kind of PNG text chunk.
        FUZZ_CHECK(Holds(data, size, "Thumb::URI") && Holds(data, size, "Thumb::MTime"));
        FUZZ_CHECK(picture->width >= 1 && picture->height >= 1);
        FUZZ_CHECK(picture->width <= side && picture->height <= side);
        FUZZ_CHECK(picture->bgr.size() == static_cast<size_t>(picture->width) * picture->height * 3);
        FUZZ_CHECK(!DecodeCachedThumbnail(fd, kUri, kMTime + 1, kSize, side, Background{}, FuzzLimits()));
    }
    close(fd);
    return 0;
}
