// SPDX-FileCopyrightText: 2026 The Quorvane Pictolith developers
//
// SPDX-License-Identifier: GPL-3.0-or-later

// The oracle's verdict in a fuzz target: a failed check prints what failed and aborts, which
// libFuzzer records as a crash and the replay under CTest reports as a failed test.
#pragma once

#include "imageio/errors.h"
#include "imageio/stream.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <vector>

#define FUZZ_CHECK(condition)                                                                  \
    do {                                                                                       \
        if (!(condition)) {                                                                    \
            std::fprintf(stderr, "%s:%d: check failed: %s\n", __FILE__, __LINE__, #condition); \
            std::abort();                                                                      \
        }                                                                                      \
    } while (0)

// A writer given a stream that stops taking bytes after `limit` of them, where the whole file is
// `file`: the failure must be reported (false or EIOError from `write`, never success), and the
// stream holds only a beginning of the file.
template <typename Write>
void CheckShortStreamFails(const std::vector<uint8_t>& file, size_t limit, Write write) {
    TIOMemoryStream shortStream(limit);
    bool complete = false;
    try {
        complete = write(shortStream);
    } catch (const EIOError&) {
        complete = false;
    }
    FUZZ_CHECK(!complete);
    FUZZ_CHECK(shortStream.Data().size() <= limit);
    FUZZ_CHECK(std::equal(shortStream.Data().begin(), shortStream.Data().end(), file.begin()));
}
