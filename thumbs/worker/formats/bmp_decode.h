// SPDX-FileCopyrightText: 2026 The Quorvane Pictolith developers
//
// SPDX-License-Identifier: GPL-3.0-or-later

// Windows and OS/2 bitmaps (BMP) read by hand, a row at a time into square blocks, so a huge
// picture is never held whole.
#pragma once

#include "thumbs/worker/formats/decoded_picture.h"
#include "thumbs/worker/worker_limits.h"

#include <cstdint>

// Whether an info header of `size` bytes is one this reader knows: the OS/2 1.x core header
// (12), the OS/2 2.x header and its shortened forms (16..64, which include Windows' 40, 52 and
// 56), and Windows' V4 (108) and V5 (124).
constexpr bool IsBmpInfoHeaderSize(uint32_t size) {
    return size == 12 || (size >= 16 && size <= 64) || size == 108 || size == 124;
}

DecodeOutcome DecodeBmp(int fd, int side, const WorkerLimits& limits);
