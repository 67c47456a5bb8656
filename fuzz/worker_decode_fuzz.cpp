// SPDX-FileCopyrightText: 2026 The Quorvane Pictolith developers
//
// SPDX-License-Identifier: GPL-3.0-or-later

// The worker's decode path over arbitrary file contents, with the limits the worker runs under:
// every input either gives nothing or a picture that fits the requested box, whose pixel buffer
// is exactly as long as its size says. libFuzzer's time and memory limits bound each input.
#include "fuzz/fuzz_check.h"
#include "fuzz/worker_fuzz.h"
#include "thumbs/worker/decode.h"

#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    StartLikeTheWorker();
    if (size < 1) return 0;
    const int side = 1 + data[0] % 256;
    const int fd = memfd_create("input", MFD_CLOEXEC);
    FUZZ_CHECK(fd >= 0);
    const size_t body = size - 1;
    FUZZ_CHECK(body == 0 || write(fd, data + 1, body) == static_cast<ssize_t>(body));
    FUZZ_CHECK(lseek(fd, 0, SEEK_SET) == 0);
    const DecodeResult result = DecodeInput(fd, side, Background{}, FuzzLimits());
    close(fd);
    const std::optional<FinishedPicture>& picture = result.picture;
    // A picture only ever comes of content on the allow-list.
    FUZZ_CHECK(!picture || result.recognised);
    if (picture) {
        FUZZ_CHECK(picture->width >= 1 && picture->height >= 1);
        FUZZ_CHECK(picture->width <= side && picture->height <= side);
        FUZZ_CHECK(picture->bgr.size() == static_cast<size_t>(picture->width) * picture->height * 3);
    }
    return 0;
}
