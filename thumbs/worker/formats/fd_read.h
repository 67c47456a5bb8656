// SPDX-FileCopyrightText: 2026 The Quorvane Pictolith developers
//
// SPDX-License-Identifier: GPL-3.0-or-later

// Reading the input through its descriptor at given offsets, never through a shared position,
// so that every decoder and library callback can read where it likes.
#pragma once

#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

// One read of at most `length` bytes at `offset`, tried again when a signal cuts it short: the
// bytes read (0 at the end of the file), or -1 on an error, errno telling which.
inline ssize_t ReadSome(int fd, uint64_t offset, void* data, size_t length) {
    if (offset > uint64_t{INT64_MAX}) return 0;
    for (;;) {
        const ssize_t got = pread(fd, data, length, static_cast<off_t>(offset));
        if (got >= 0 || errno != EINTR) return got;
    }
}

// `length` bytes at `offset`, or fewer when the file ends first; -1 on an error.
inline ssize_t ReadUpTo(int fd, uint64_t offset, void* data, size_t length) {
    auto* out = static_cast<uint8_t*>(data);
    size_t done = 0;
    while (done < length) {
        if (offset + done > uint64_t{INT64_MAX}) break;
        const ssize_t got = ReadSome(fd, offset + done, out + done, length - done);
        if (got < 0) return -1;
        if (got == 0) break;
        done += static_cast<size_t>(got);
    }
    return static_cast<ssize_t>(done);
}

// Exactly `length` bytes at `offset`; false on a short file or a read error.
inline bool ReadAt(int fd, uint64_t offset, void* data, size_t length) {
    return ReadUpTo(fd, offset, data, length) == static_cast<ssize_t>(length);
}

// The length of the input; nullopt when it is empty or cannot be told.
inline std::optional<uint64_t> FileSize(int fd) {
    struct stat info {};
    if (fstat(fd, &info) != 0 || info.st_size <= 0) return std::nullopt;
    return static_cast<uint64_t>(info.st_size);
}
