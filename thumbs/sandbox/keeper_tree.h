// SPDX-FileCopyrightText: 2026 The Quorvane Pictolith developers
//
// SPDX-License-Identifier: GPL-3.0-or-later

// The keeper's view of its set (and the layer's of a sandbox): every process below it, found
// through /proc. The keeper is a
// child subreaper, so orphans (setsid or double fork included) come back to it and stay in the
// walk instead of escaping to init.
#pragma once

#include <cstdint>
#include <sys/types.h>
#include <vector>

class ProcessTree {
public:
    ProcessTree();

    // Replaces `out` with the descendants of `root`, parents before their children. A process
    // that vanishes during the walk is skipped. With `signalOnSight`, each process found is sent
    // that signal at once, before its own children are read: a dying process forks no more, and
    // cannot reap (so free for reuse) a child pid the walk is about to signal.
    void ListDescendants(pid_t root, std::vector<pid_t>& out, int signalOnSight = 0);

    // Resident memory of one process in bytes; 0 once it is gone (or a zombie).
    uint64_t ResidentBytes(pid_t pid) const;

    // The processor time all threads of one process have used, and the longest time one of them
    // spent ready to run but waiting for a processor (0 where the kernel keeps no such account),
    // in milliseconds; zeros once it is gone.
    struct Times {
        int64_t cpuMs = 0;
        int64_t waitedMs = 0;
    };
    Times TimesOf(pid_t pid) const;

private:
    void AppendChildren(pid_t pid, std::vector<pid_t>& out, int signalOnSight);
    void ListByParentScan(pid_t root, std::vector<pid_t>& out, int signalOnSight);

    bool childrenFiles_ = true;  // kernels built without CONFIG_PROC_CHILDREN lack them
    uint64_t pageSize_ = 4096;
    int64_t ticksPerSecond_ = 100;
    std::vector<pid_t> scanPids_, scanParents_;  // reused by the slower fallback walk
};
