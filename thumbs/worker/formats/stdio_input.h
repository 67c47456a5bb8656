// SPDX-FileCopyrightText: 2026 The Quorvane Pictolith developers
//
// SPDX-License-Identifier: GPL-3.0-or-later

// A stdio stream of the decoder's own over an input descriptor, for the C libraries whose file
// source reads a FILE.
#pragma once

#include <cstdio>
#include <memory>
#include <unistd.h>

struct FileCloser {
    void operator()(FILE* file) const { std::fclose(file); }
};
using StdioInput = std::unique_ptr<FILE, FileCloser>;

// A stream over a duplicate of `fd`, from the file's start; nullptr when it cannot be made.
// `fd` stays open and the caller's.
inline StdioInput OpenFromStart(int fd) {
    if (lseek(fd, 0, SEEK_SET) != 0) return nullptr;
    const int own = dup(fd);
    if (own < 0) return nullptr;
    StdioInput file(fdopen(own, "rb"));
    if (!file) close(own);
    return file;
}
