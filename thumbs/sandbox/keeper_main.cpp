// SPDX-FileCopyrightText: 2026 The Quorvane Pictolith developers
//
// SPDX-License-Identifier: GPL-3.0-or-later

// pictolith-sandbox: the keeper of one confined program and of everything that program starts.
//
//   pictolith-sandbox [--memory BYTES] [--processes N] [--time-limit MS] [--isolate]
//                     [--landlock-fd FD] [--control-fd FD] [--seccomp-fd FD] [--pass-fd FD]
//                     [--memory-file FD] [--scratch-folder FD] [--view PATH]... [--view-writable PATH]...
//                     -- PROGRAM [ARG...]
//
// Why it exists: rlimits and Landlock confine one process, not what it leaves behind. A
// thumbnailer could daemonise (setsid, double fork) and outlive the program, fork its way past a
// per-process memory limit, and reach the network. The program therefore execs this keeper in
// place of the thumbnailer (or decoding worker); the keeper starts PROGRAM and holds its whole set
// of processes together.
//
// What it guarantees:
// - It is a child subreaper: every descendant that loses its parent comes back to the keeper, is
//   counted and is reaped by it; no zombie goes to the keeper's parent or to init.
// - When PROGRAM ends, what remains of its set is killed and reaped, and the keeper exits with
//   PROGRAM's status (its exit code, or 128 + the signal that killed it). A set is stopped
//   before it is killed, so that one still forking cannot outrun the kill.
// - Every 10 ms it sums the resident memory of the set and the space its memory file and scratch
//   folder hold (a folder on a memory file system, or a disk the set could fill), and counts its
//   processes (the keeper and the namespace init are not counted); over --memory
//   bytes or --processes processes the set is killed and the keeper exits 125. After
//   --time-limit milliseconds it does the same and exits 124. 0 means no limit, as does leaving
//   the option out.
// - --control-fd is the read end of a pipe whose write end only the caller holds. Each 8-byte
//   record there (a uint64_t in host byte order) replaces the --memory bound: the caller raises
//   it while it has granted the set more, and lowers it again. End-of-file or anything else
//   there (the caller closed it, or died, even by SIGKILL), SIGTERM, SIGINT, SIGHUP, or its
//   parent going away: the set is killed and reaped, and the keeper exits 143, well within two
//   seconds.
// - --isolate: where the kernel allows this user, PROGRAM runs in new user (the user mapped to
//   themselves), network (no interface up), mount, PID, IPC, UTS and cgroup namespaces, under an
//   init that ends the namespace when PROGRAM ends. Where it does not, PROGRAM runs without them.
//   Either way, where Landlock has them, PROGRAM may neither bind nor connect TCP, nor signal
//   processes or reach abstract unix sockets outside its own set; no_new_privs is set, and
//   whatever capabilities the user had (root's) are dropped for good.
// - --view, --view-writable (with --isolate): where the namespaces were made, PROGRAM's root is
//   an empty, read-only memory file system holding only these host paths at the same places
//   (read-only, or writable; never set-user-ID), a link as the same link, and a /proc of its own.
// - --landlock-fd: the caller's Landlock ruleset is applied to PROGRAM before exec (with read
//   access to the namespace's own /proc added).
// - --seccomp-fd: a system-call filter (raw BPF instructions, read to the end) is applied to
//   PROGRAM last before exec.
// - --memory-file: a memory file PROGRAM gets as descriptor 4; --pass-fd: any descriptor it gets
//   as 5 (bubblewrap's filter, say). --scratch-folder: a folder of the set's (not handed on);
//   more than 4096 entries in it count as over the limit.
// - PROGRAM (an absolute path) is exec'd with the keeper's environment, working folder, rlimits
//   and descriptors 0 to 3 (4 and 5 when handed on); every other descriptor is closed in it. It leads a process group of
//   its own, and dies with the keeper should the keeper itself be SIGKILLed (outside a PID
//   namespace, what PROGRAM started may then outlive both: nothing is left to kill it).
// Exit 126: PROGRAM could not be started. Exit 2: bad command line.
#include "thumbs/sandbox/keeper_options.h"
#include "thumbs/sandbox/keeper_start.h"
#include "thumbs/sandbox/keeper_tree.h"

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <dirent.h>
#include <ctime>
#include <fcntl.h>
#include <poll.h>
#include <sys/prctl.h>
#include <sys/signalfd.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace {

constexpr int kUsage = 2;
constexpr int kTimeLimit = 124;
constexpr int kOverLimit = 125;
constexpr int kStopped = 143;
constexpr int kTickMs = 10;
// Killing gives up when nothing has died for this long: a process the keeper may not kill (a
// set-user-ID program started without --isolate) or one stuck in the kernel would hang it.
constexpr int64_t kKillPatienceMs = 1500;
// Stopping the set before the kill is given this long; then the kill goes ahead regardless.
constexpr int64_t kFreezePatienceMs = 3000;

int64_t NowMs() {
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<int64_t>(now.tv_sec) * 1000 + now.tv_nsec / 1000000;
}

// What the files beneath the folder `dir` hold, links not followed; `entries` counts what was
// seen, and the walk stops once it passes kMaxScratchEntries. Folders nested deeper than
// kMaxScratchDepth (or that cannot be opened) count as too many entries: what they hold could
// not be seen.
constexpr size_t kMaxScratchEntries = 4096;
constexpr int kMaxScratchDepth = 16;
uint64_t FolderBytes(int dir, size_t& entries, int depth = 0) {
    const int own = openat(dir, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (own < 0) return 0;
    DIR* listing = fdopendir(own);
    if (listing == nullptr) {
        close(own);
        return 0;
    }
    uint64_t bytes = 0;
    while (const dirent* entry = readdir(listing)) {
        if (std::strcmp(entry->d_name, ".") == 0 || std::strcmp(entry->d_name, "..") == 0) continue;
        if (++entries > kMaxScratchEntries) break;
        struct stat info {};
        if (fstatat(own, entry->d_name, &info, AT_SYMLINK_NOFOLLOW) != 0) continue;
        bytes += static_cast<uint64_t>(info.st_blocks) * 512;
        if (S_ISDIR(info.st_mode)) {
            const int child = depth < kMaxScratchDepth
                                  ? openat(own, entry->d_name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC)
                                  : -1;
            if (child < 0) {
                entries = kMaxScratchEntries + 1;
                break;
            }
            bytes += FolderBytes(child, entries, depth + 1);
            close(child);
        }
    }
    closedir(listing);
    return bytes;
}

// The whole content of `fd`, a pipe or file; false on a read error or beyond `limit` bytes.
bool ReadAll(int fd, std::string& out, size_t limit) {
    char buffer[4096];
    for (;;) {
        const ssize_t n = read(fd, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return false;
        if (n == 0) return true;
        out.append(buffer, static_cast<size_t>(n));
        if (out.size() > limit) return false;
    }
}

class Keeper {
public:
    Keeper(const KeeperOptions& options, int signals)
        : options_(options), signals_(signals), self_(getpid()), memoryLimit_(options.memoryBytes) {
        descendants_.reserve(64);
    }

    int Run(const sigset_t& callerMask) {
        const pid_t parent = getppid();
        const StartedProgram started = StartProgram(options_, callerMask);
        if (started.pid < 0) {
            std::perror("pictolith-sandbox: cannot start the program");
            return kCannotStart;
        }
        if (options_.landlockFd >= 0) close(options_.landlockFd);  // PROGRAM's process has its own copy
        main_ = started.pid;
        init_ = started.namespaceInit ? started.pid : -1;
        if (init_ < 0) {
            // PROGRAM leads a process group of its own (set on both sides of the fork, whichever
            // runs first); see SignalGroup.
            setpgid(main_, main_);
            group_ = main_;
        }
        const int64_t deadline = options_.timeLimitMs > 0 ? NowMs() + static_cast<int64_t>(options_.timeLimitMs) : 0;

        for (;;) {
            bool noChildren = false;
            if (ReapAvailable(noChildren)) return Finish(ExitCodeOf(mainStatus_));
            if (stop_ || getppid() != parent) return Finish(kStopped);
            int timeout = kTickMs;
            if (deadline > 0) {
                const int64_t left = deadline - NowMs();
                if (left <= 0) {
                    std::fprintf(stderr, "pictolith-sandbox: time limit of %llu ms reached\n",
                                 static_cast<unsigned long long>(options_.timeLimitMs));
                    return Finish(kTimeLimit);
                }
                if (left < timeout) timeout = static_cast<int>(left);
            }
            if ((memoryLimit_ > 0 || options_.processes > 0) && OverLimits()) return Finish(kOverLimit);
            Wait(timeout, true);
        }
    }

private:
    // Sleeps until a signal, the control pipe or `timeoutMs`; takes a new memory bound, and
    // notes a request to stop.
    void Wait(int timeoutMs, bool watchControl) {
        pollfd fds[2] = {{signals_, POLLIN, 0}, {options_.controlFd, POLLIN, 0}};
        const nfds_t count = watchControl && options_.controlFd >= 0 ? 2 : 1;
        if (poll(fds, count, timeoutMs) <= 0) return;
        if (count == 2 && fds[1].revents != 0) ReadControl();
        signalfd_siginfo info;
        while (read(signals_, &info, sizeof info) == static_cast<ssize_t>(sizeof info))
            if (info.ssi_signo != SIGCHLD) stop_ = true;
    }

    // Records of 8 bytes are bounds; end-of-file, an error or a broken record asks to stop. The
    // caller writes each record whole (far below the pipe's atomic size), so a read that splits
    // one is not the caller's doing.
    void ReadControl() {
        uint64_t records[8];
        const ssize_t n = read(options_.controlFd, records, sizeof records);
        if (n < 0 && (errno == EINTR || errno == EAGAIN)) return;
        if (n <= 0 || n % static_cast<ssize_t>(sizeof(uint64_t)) != 0) {
            stop_ = true;
            return;
        }
        memoryLimit_ = records[static_cast<size_t>(n) / sizeof(uint64_t) - 1];
    }

    // Reaps every child that has ended. True once the watched child (PROGRAM or the init) is
    // among them; `noChildren` when the keeper has none left at all.
    bool ReapAvailable(bool& noChildren) {
        bool mainEnded = false;
        for (;;) {
            int status = 0;
            const pid_t pid = waitpid(-1, &status, WNOHANG);
            if (pid > 0) {
                ++reaped_;
                if (pid == main_) {
                    mainStatus_ = status;
                    main_ = -1;
                    mainEnded = true;
                }
                continue;
            }
            if (pid < 0 && errno == EINTR) continue;
            noChildren = pid < 0;  // ECHILD
            return mainEnded;
        }
    }

    bool OverLimits() {
        tree_.ListDescendants(self_, descendants_);
        uint64_t count = descendants_.size();
        if (init_ > 0 && count > 0) --count;
        if (options_.processes > 0 && count > options_.processes) {
            std::fprintf(stderr, "pictolith-sandbox: more than %llu processes\n",
                         static_cast<unsigned long long>(options_.processes));
            return true;
        }
        if (memoryLimit_ == 0) return false;
        // The memory file's pages belong to no process once unmapped, so no resident size shows
        // them; what it holds counts on its own (mapped, it counts twice: the bound errs safe).
        uint64_t resident = 0;
        struct stat file {};
        if (options_.memoryFileFd >= 0 && fstat(options_.memoryFileFd, &file) == 0)
            resident = static_cast<uint64_t>(file.st_blocks) * 512;
        if (options_.scratchFolderFd >= 0) {
            size_t entries = 0;
            resident += FolderBytes(options_.scratchFolderFd, entries);
            if (entries > kMaxScratchEntries) {
                std::fprintf(stderr, "pictolith-sandbox: more than %zu files in the scratch folder\n",
                             kMaxScratchEntries);
                return true;
            }
        }
        for (const pid_t pid : descendants_) {
            if (resident > memoryLimit_) break;
            if (pid == init_) continue;
            resident += tree_.ResidentBytes(pid);
        }
        if (resident <= memoryLimit_) return false;
        std::fprintf(stderr, "pictolith-sandbox: memory limit of %llu bytes exceeded\n",
                     static_cast<unsigned long long>(memoryLimit_));
        return true;
    }

    // Kills the whole set and reaps it. Repeats until the keeper has no child left, because the
    // set may still be forking while it dies, and every orphan comes back to the keeper as a new
    // child. It gives up only when nothing at all has died for a while (a process the keeper may
    // not kill, one stuck in the kernel): a fork bomb keeps dying, so it is fought to the end.
    void KillAll() {
        if (init_ > 0 && main_ == init_) {
            // Killing the init makes the kernel kill the whole namespace, forks and all.
            kill(init_, SIGKILL);
        } else {
            FreezeAll();
        }
        int64_t lastDeath = NowMs();
        for (;;) {
            SignalGroup(SIGKILL);
            tree_.ListDescendants(self_, descendants_, SIGKILL);
            const uint64_t reapedBefore = reaped_;
            bool noChildren = false;
            ReapAvailable(noChildren);
            if (noChildren) return;
            const int64_t now = NowMs();
            if (reaped_ != reapedBefore)
                lastDeath = now;
            else if (now - lastDeath > kKillPatienceMs) {
                std::fprintf(stderr, "pictolith-sandbox: some processes would not die; leaving them\n");
                return;
            }
            Wait(2, false);
        }
    }

    // Stops every process of the set before any is killed. A stopped process cannot fork, and the
    // children lists of /proc skip entries while processes leave them, so a set killed while it
    // still forks (a fork bomb holding every process slot the user has, taking the CPU from the
    // keeper) could outrun the kill. Two walks in a row that find the same processes mean that
    // all of them were already stopped by the first.
    void FreezeAll() {
        const int64_t giveUp = NowMs() + kFreezePatienceMs;
        std::vector<pid_t> previous;
        for (;;) {
            SignalGroup(SIGSTOP);
            tree_.ListDescendants(self_, descendants_, SIGSTOP);
            std::sort(descendants_.begin(), descendants_.end());
            if (descendants_ == previous || NowMs() > giveUp) return;
            previous.swap(descendants_);
        }
    }

    // Everything that stayed in PROGRAM's process group (all of a set that does not start
    // sessions or groups of its own) in one system call: a fork bomb there stops at once instead of
    // process by process, which matters when it leaves the keeper little CPU to walk /proc with.
    // The group's number cannot be taken by another process while any member lives; once it has
    // none, it is not used again.
    void SignalGroup(int signal) {
        if (group_ > 0 && kill(-group_, signal) != 0 && errno == ESRCH) group_ = -1;
    }

    int Finish(int code) {
        KillAll();
        return code;
    }

    const KeeperOptions& options_;
    const int signals_;
    const pid_t self_;
    ProcessTree tree_;
    std::vector<pid_t> descendants_;
    pid_t main_ = -1;
    pid_t init_ = -1;
    pid_t group_ = -1;
    uint64_t memoryLimit_;
    int mainStatus_ = 0;
    uint64_t reaped_ = 0;
    bool stop_ = false;
};

}  // namespace

int main(int argc, char** argv) {
    // Blocked from the first instruction, so that a stop request that comes early is not lost;
    // they arrive through the signalfd. PROGRAM gets the caller's mask back.
    sigset_t keeperSignals, callerMask;
    sigemptyset(&keeperSignals);
    for (const int signal : {SIGCHLD, SIGTERM, SIGINT, SIGHUP}) sigaddset(&keeperSignals, signal);
    sigprocmask(SIG_BLOCK, &keeperSignals, &callerMask);

    KeeperOptions options;
    std::string error;
    if (!ParseKeeperOptions(argc, argv, options, error)) {
        std::fprintf(stderr,
                     "pictolith-sandbox: %s\nusage: pictolith-sandbox [--memory BYTES] [--processes N] "
                     "[--time-limit MS] [--isolate] [--landlock-fd FD] [--control-fd FD] [--seccomp-fd FD] "
                     "[--pass-fd FD] [--memory-file FD] [--scratch-folder FD] -- PROGRAM [ARG...]\n",
                     error.c_str());
        return kUsage;
    }
    for (const int fd : {options.controlFd, options.landlockFd, options.seccompFd, options.passFd, options.memoryFileFd,
                         options.scratchFolderFd})
        if (fd >= 0) fcntl(fd, F_SETFD, FD_CLOEXEC);
    if (options.seccompFd >= 0) {
        // Instructions of 8 bytes, at most the kernel's 4096 of them.
        const bool read = ReadAll(options.seccompFd, options.seccompProgram, 4096 * 8);
        close(options.seccompFd);
        options.seccompFd = -1;
        if (!read || options.seccompProgram.empty() || options.seccompProgram.size() % 8 != 0) {
            std::fprintf(stderr, "pictolith-sandbox: --seccomp-fd holds no filter program\n");
            return kUsage;
        }
    }

    if (prctl(PR_SET_CHILD_SUBREAPER, 1, 0, 0, 0) != 0) {
        std::perror("pictolith-sandbox: cannot become a subreaper");
        return kCannotStart;
    }
    const int signals = signalfd(-1, &keeperSignals, SFD_CLOEXEC | SFD_NONBLOCK);
    if (signals < 0) {
        std::perror("pictolith-sandbox: signalfd");
        return kCannotStart;
    }
    Keeper keeper(options, signals);
    return keeper.Run(callerMask);
}
