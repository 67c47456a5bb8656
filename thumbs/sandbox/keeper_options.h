// SPDX-FileCopyrightText: 2026 The Quorvane Pictolith developers
//
// SPDX-License-Identifier: GPL-3.0-or-later

// The keeper's command line, read strictly: a caller that gets it wrong hears so (exit 2)
// instead of having a limit silently ignored.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

// A path of the host that PROGRAM sees at the same place in a root of its own (--view,
// --view-writable); a link is made again as the same link.
struct KeeperView {
    std::string path;
    bool writable = false;
};

struct KeeperOptions {
    uint64_t memoryBytes = 0;  // 0: no bound on the resident memory of the whole set
    uint64_t processes = 0;    // 0: no bound on the number of processes in the set
    uint64_t timeLimitMs = 0;  // 0: no deadline
    bool isolate = false;
    int landlockFd = -1;
    int controlFd = -1;
    int seccompFd = -1;        // a BPF program applied to PROGRAM before exec
    int passFd = -1;           // handed on to PROGRAM as descriptor 5
    int memoryFileFd = -1;     // handed on to PROGRAM as descriptor 4, its size counted as the set's memory
    int scratchFolderFd = -1;  // a folder the set may write, what it holds counted as the set's memory
    // Under --isolate, the whole of what PROGRAM sees (beside a /proc of its own); empty: the
    // host's file system, as it is.
    std::vector<KeeperView> views;
    std::string seccompProgram;    // what seccompFd held, read before PROGRAM starts
    char** programArgv = nullptr;  // PROGRAM and its arguments, null-terminated (points into argv)
};

// Fills `options` from argv; on a bad command line returns false with a message in `error`.
bool ParseKeeperOptions(int argc, char** argv, KeeperOptions& options, std::string& error);
