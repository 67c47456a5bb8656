// SPDX-FileCopyrightText: 2026 The Quorvane Pictolith developers
//
// SPDX-License-Identifier: GPL-3.0-or-later

// The walk runs every few milliseconds for the whole life of a thumbnailer, so it reads /proc
// with plain system calls into stack buffers: no directory streams, no strings.
#include "thumbs/sandbox/keeper_tree.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace {

// A set larger than this is a fork bomb; the walk stops growing so that it always ends, and the
// process limit (or the kill) deals with it.
constexpr size_t kMaxListed = 1 << 16;

int OpenProc(const char* format, long a, long b = 0, int flags = O_RDONLY) {
    char path[64];
    std::snprintf(path, sizeof path, format, a, b);
    int fd;
    do fd = open(path, flags | O_CLOEXEC);
    while (fd < 0 && errno == EINTR);
    return fd;
}

ssize_t ReadSome(int fd, char* buffer, size_t size) {
    ssize_t n;
    do n = read(fd, buffer, size);
    while (n < 0 && errno == EINTR);
    return n;
}

// The start of a small /proc file as text (at most `size` - 1 bytes and a NUL); false when it
// cannot be read.
template <size_t kSize>
bool ReadProcText(char (&buffer)[kSize], const char* format, long a, long b = 0) {
    const int fd = OpenProc(format, a, b);
    if (fd < 0) return false;
    const ssize_t n = ReadSome(fd, buffer, kSize - 1);
    close(fd);
    if (n <= 0) return false;
    buffer[n] = '\0';
    return true;
}

// The fields of a /proc/<pid>/stat line after the process's name, which may hold anything
// (spaces, parentheses): they start after its last ')'.
const char* AfterProcessName(const char* stat) {
    const char* nameEnd = std::strrchr(stat, ')');
    return nameEnd ? nameEnd + 1 : nullptr;
}

// Calls `visit` with every decimal number in a file of numbers separated by blanks, reading it in
// pieces so that a long list of children needs no large buffer.
template <typename Visit>
void ForEachNumberInFile(int fd, Visit&& visit) {
    char buffer[4096];
    long value = 0;
    bool inNumber = false;
    for (;;) {
        const ssize_t n = ReadSome(fd, buffer, sizeof buffer);
        if (n <= 0) break;
        for (ssize_t i = 0; i < n; ++i) {
            const char c = buffer[i];
            if (c >= '0' && c <= '9') {
                value = value * 10 + (c - '0');
                inNumber = true;
            } else if (inNumber) {
                visit(value);
                value = 0;
                inNumber = false;
            }
        }
    }
    if (inNumber) visit(value);
}

// Calls `visit` with every entry of a /proc folder whose name is a number (a pid or a tid).
template <typename Visit>
void ForEachNumericEntry(int dirFd, Visit&& visit) {
    alignas(8) char buffer[4096];
    for (;;) {
        const long n = syscall(SYS_getdents64, dirFd, buffer, sizeof buffer);
        if (n <= 0) break;
        for (long offset = 0; offset < n;) {
            const auto* entry = reinterpret_cast<const struct dirent64*>(buffer + offset);
            offset += entry->d_reclen;
            const char* name = entry->d_name;
            if (name[0] < '1' || name[0] > '9') continue;
            long value = 0;
            bool numeric = true;
            for (const char* c = name; *c != '\0'; ++c) {
                if (*c < '0' || *c > '9') {
                    numeric = false;
                    break;
                }
                value = value * 10 + (*c - '0');
            }
            if (numeric) visit(value);
        }
    }
}

}  // namespace

ProcessTree::ProcessTree() {
    const long page = sysconf(_SC_PAGESIZE);
    if (page > 0) pageSize_ = static_cast<uint64_t>(page);
    const long ticks = sysconf(_SC_CLK_TCK);
    if (ticks > 0) ticksPerSecond_ = ticks;
    const int probe = OpenProc("/proc/%ld/task/%ld/children", static_cast<long>(getpid()), static_cast<long>(gettid()));
    if (probe >= 0)
        close(probe);
    else
        childrenFiles_ = errno != ENOENT;
}

void ProcessTree::AppendChildren(pid_t pid, std::vector<pid_t>& out, int signalOnSight) {
    // Children belong to the thread that started them, so every thread's list is read.
    const int tasks = OpenProc("/proc/%ld/task", pid, 0, O_RDONLY | O_DIRECTORY);
    if (tasks < 0) return;  // gone
    ForEachNumericEntry(tasks, [&](long tid) {
        const int children = OpenProc("/proc/%ld/task/%ld/children", pid, tid);
        if (children < 0) return;
        ForEachNumberInFile(children, [&](long child) {
            if (signalOnSight != 0) kill(static_cast<pid_t>(child), signalOnSight);
            if (out.size() < kMaxListed) out.push_back(static_cast<pid_t>(child));
        });
        close(children);
    });
    close(tasks);
}

void ProcessTree::ListDescendants(pid_t root, std::vector<pid_t>& out, int signalOnSight) {
    out.clear();
    if (!childrenFiles_) {
        ListByParentScan(root, out, signalOnSight);
        return;
    }
    AppendChildren(root, out, signalOnSight);
    for (size_t i = 0; i < out.size() && out.size() < kMaxListed; ++i) AppendChildren(out[i], out, signalOnSight);
}

// Without the children files: read every process's parent from /proc/<pid>/stat, then collect
// the tree breadth first. Slower, but the same answer.
void ProcessTree::ListByParentScan(pid_t root, std::vector<pid_t>& out, int signalOnSight) {
    scanPids_.clear();
    scanParents_.clear();
    const int procFd = open("/proc", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (procFd < 0) return;
    ForEachNumericEntry(procFd, [&](long pid) {
        char buffer[512];
        if (!ReadProcText(buffer, "/proc/%ld/stat", pid)) return;
        // "pid (comm) state ppid ...".
        const char* fields = AfterProcessName(buffer);
        long parent = 0;
        if (fields == nullptr || std::sscanf(fields, " %*c %ld", &parent) != 1) return;
        scanPids_.push_back(static_cast<pid_t>(pid));
        scanParents_.push_back(static_cast<pid_t>(parent));
    });
    close(procFd);
    std::vector<pid_t> frontier{root};
    for (size_t head = 0; head < frontier.size() && out.size() < kMaxListed; ++head) {
        for (size_t i = 0; i < scanPids_.size(); ++i) {
            if (scanParents_[i] != frontier[head]) continue;
            if (signalOnSight != 0) kill(scanPids_[i], signalOnSight);
            out.push_back(scanPids_[i]);
            frontier.push_back(scanPids_[i]);
        }
    }
}

uint64_t ProcessTree::ResidentBytes(pid_t pid) const {
    char buffer[128];
    if (!ReadProcText(buffer, "/proc/%ld/statm", pid)) return 0;
    unsigned long long size = 0, resident = 0;
    if (std::sscanf(buffer, "%llu %llu", &size, &resident) != 2) return 0;
    return static_cast<uint64_t>(resident) * pageSize_;
}

ProcessTree::Times ProcessTree::TimesOf(pid_t pid) const {
    Times times;
    char buffer[1024];
    if (!ReadProcText(buffer, "/proc/%ld/stat", pid)) return times;
    // utime and stime are the 14th and 15th fields, the 12th and 13th after the name.
    const char* fields = AfterProcessName(buffer);
    unsigned long long user = 0, system = 0;
    if (fields == nullptr ||
        std::sscanf(fields, " %*c %*d %*d %*d %*d %*d %*u %*u %*u %*u %*u %llu %llu", &user, &system) != 2)
        return times;
    times.cpuMs = static_cast<int64_t>((user + system) * 1000 / static_cast<unsigned long long>(ticksPerSecond_));
    // Each thread's schedstat: time on a processor, time waiting for one (nanoseconds), slices.
    // Threads wait side by side: the longest wait is what the process lost to the load.
    const int tasks = OpenProc("/proc/%ld/task", pid, 0, O_RDONLY | O_DIRECTORY);
    if (tasks < 0) return times;
    uint64_t waitedNs = 0;
    ForEachNumericEntry(tasks, [&](long tid) {
        char line[128];
        if (!ReadProcText(line, "/proc/%ld/task/%ld/schedstat", pid, tid)) return;
        unsigned long long running = 0, waiting = 0;
        if (std::sscanf(line, "%llu %llu", &running, &waiting) == 2) waitedNs = std::max<uint64_t>(waitedNs, waiting);
    });
    close(tasks);
    times.waitedMs = static_cast<int64_t>(waitedNs / 1000000);
    return times;
}
