// SPDX-FileCopyrightText: 2026 The Quorvane Pictolith developers
//
// SPDX-License-Identifier: GPL-3.0-or-later

// Starting confined children, and the small POSIX helpers the thumbnail layer shares.
//
// Every confined child (a decoding worker or an installed thumbnailer) is started under a keeper,
// pictolith-sandbox, which owns the child's whole process set: it is the set's subreaper, sums its
// memory and counts its processes, and kills and reaps all of it when the child ends, a limit is
// passed, or this program stops it or goes away (even by SIGKILL: the keeper sees its control
// pipe close). Nothing the child starts can outlive the keeper, and no zombie reaches our parent.
#pragma once

#include "thumbs/sandbox/cancel_scope.h"

#include <sys/resource.h>
#include <sys/types.h>
#include <unistd.h>

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

// Owns one file descriptor and closes it when it goes out of scope.
class Descriptor {
public:
    explicit Descriptor(int fd = -1) : fd_(fd) {}
    ~Descriptor() { Reset(); }
    Descriptor(const Descriptor&) = delete;
    Descriptor& operator=(const Descriptor&) = delete;
    Descriptor(Descriptor&& other) noexcept : fd_(other.fd_) { other.fd_ = -1; }
    Descriptor& operator=(Descriptor&& other) noexcept {
        if (this != &other) {
            Reset();
            fd_ = other.fd_;
            other.fd_ = -1;
        }
        return *this;
    }
    int Get() const { return fd_; }
    void Reset() {
        if (fd_ >= 0) close(fd_);
        fd_ = -1;
    }

private:
    int fd_;
};

// Reads exactly `length` bytes before the deadline (SteadyMilliseconds). False on timeout, end
// of stream, error, or when the thread's work is abandoned.
bool ReceiveBefore(int socket, void* data, size_t length, int64_t deadlineMs);
// The same with a deadline that may move while it waits: asked again at least every
// kCancelCheckMs.
bool ReceiveBefore(int socket, void* data, size_t length, const std::function<int64_t()>& deadlineMs);

// Opens `path` for reading without ever blocking (a FIFO or a device would block a plain open)
// and keeps it only when it is a non-empty regular file; -1 otherwise. With `followLinks` false
// a symbolic link at the name itself is refused too.
int OpenRegularFile(const std::string& path, bool followLinks = true);
// The same for `relative` (a path of names separated by '/') beneath the folder `base`: links
// in `base` are followed, none below it, in the folders' names as in the file's.
int OpenRegularFileBeneath(const std::string& base, const std::string& relative);

// The absolute folders of a colon-separated list ($PATH, $XDG_DATA_DIRS), in order; relative
// and empty entries are skipped.
std::vector<std::string> SplitSearchPath(const std::string& list);

// True for an absolute path naming an executable regular file.
bool IsExecutableFile(const std::string& path);

// One of the program's own helper programs: $overrideVariable when set, else beside the running
// program, in the build tree, or installed (the paths given). Empty when none is found.
std::string FindOwnProgram(const std::string& name, const char* overrideVariable,
                           const std::vector<std::string>& knownPaths);

// bubblewrap's program, empty when it is not installed.
std::string FindBubblewrap();

// How a confined child is limited beyond what every one gets (no core dumps, no new privileges,
// 64 descriptors, its own session, the address-space limit outside sanitizer builds).
struct ChildLimits {
    rlim_t fileSize = 0;       // largest file it may write
    rlim_t cpuSeconds = 0;     // 0: no CPU-time limit
    int inheritFd = -1;        // handed on as descriptor 3
    int landlockRuleset = -1;  // applied to the child before its program starts
    uint64_t memoryBytes = 0;  // resident memory of the whole set; 0: no limit
    unsigned processes = 0;    // processes in the set; 0: no limit
    bool isolate = false;      // own user, network and process namespaces where the kernel allows
    // The block list of system calls (syscall_policy.h), applied by the keeper before the
    // program starts, or handed to bubblewrap when the program is bubblewrap (which must make
    // its namespaces first, and installs the filter right before its own program starts).
    bool syscallBlockList = false;
    bool bubblewrap = false;
    // A memory file handed on as descriptor 4, whose pages count toward memoryBytes.
    int memoryFile = -1;
    // A folder the program may write into (a thumbnailer's own), whose files count toward
    // memoryBytes: it may be on a memory file system, and nothing else bounds how many it makes.
    int scratchFolder = -1;
    // With isolate, where the kernel allows: a root of the program's own that holds only these
    // host paths, at the same places (read-only; `writableView` writable) and a /proc of its own.
    // Empty: the host's file system.
    std::vector<std::string> view;
    std::string writableView;
};

// What a sandbox whose keeper could not be started exits with, as the keeper does when its
// program cannot start.
constexpr int kSandboxCannotStartStatus = 126;

// How long a sandbox that was told to stop gets to kill and reap its set before its keeper is
// killed outright.
constexpr int kSandboxStopGraceMs = 2000;

// One running sandbox: its keeper's pid and the write end of its control pipe.
class Sandbox {
public:
    Sandbox(pid_t keeper, int control);
    ~Sandbox() { Stop(); }
    Sandbox(const Sandbox&) = delete;
    Sandbox& operator=(const Sandbox&) = delete;

    // Waits until the sandbox ends by itself, at most until the deadline or until the thread's
    // work is abandoned. True when it ended; `status` is then the keeper's exit status (-1 when
    // it was killed).
    bool WaitUntil(int64_t deadlineMs, int* status = nullptr);
    // What the set's processes have spent so far: processor time (all of theirs), and the
    // longest time one of them waited for a processor, which the machine's load decides.
    struct Times {
        int64_t cpuMs = 0;
        int64_t waitedMs = 0;
    };
    Times SpentTimes() const;
    // Replaces the bound on the resident memory of the whole set (0: none); the keeper applies it
    // within one of its ticks. For a set that was started with a bound.
    void SetMemoryLimit(uint64_t bytes);
    // Tells the keeper to kill its whole set, without waiting; for stopping several at once.
    void RequestStop();
    // Ends the sandbox and waits (at most kSandboxStopGraceMs) until its keeper has reaped every
    // process of the set and is reaped itself.
    void Stop();
    bool Ended() const { return keeper_ < 0; }

private:
    bool Wait(int64_t deadlineMs, int* status, bool abandonable);

    pid_t keeper_;
    int control_;
    Descriptor exitSignal_;  // the keeper's pidfd, readable once it has ended
};

// Starts `argv` (an absolute program path first) under a keeper, with exactly `env`, its
// standard streams on /dev/null, in a session of its own. nullptr when it cannot be started (the
// keeper program is missing or fork fails). Any thread may call it.
std::unique_ptr<Sandbox> StartSandbox(const std::vector<std::string>& argv, const std::vector<std::string>& env,
                                      const ChildLimits& limits);

// For a program whose only children are its sandboxes (the command-line exporter): makes it the
// subreaper of what it starts, so that should a sandbox's keeper itself be killed, what its set
// leaves running comes back to the program instead of escaping to init (where the sandbox had
// no process namespace to end with it). EndAdoptedProcesses, once every sandbox has ended, kills
// and reaps whatever came back.
void AdoptSandboxOrphans();
void EndAdoptedProcesses();

// True when the keeper program is there; without it nothing confined can start.
bool SandboxKeeperFound();
