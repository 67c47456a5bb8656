// SPDX-FileCopyrightText: 2026 The Quorvane Pictolith developers
//
// SPDX-License-Identifier: GPL-3.0-or-later

// Confined children under their keeper, the bubblewrap command line, and shared POSIX helpers.
#include "thumbs/sandbox/process.h"

#include "thumbs/sandbox/keeper_tree.h"
#include "thumbs/sandbox/sanitizer_build.h"
#include "thumbs/sandbox/syscall_policy.h"

#include <cerrno>
#include <chrono>
#include <climits>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <thread>

namespace {

constexpr const char* kKeeperName = "pictolith-sandbox";

// Address space of one process of a sandbox, a backstop: a worker fences itself far lower for
// each file (its base allowance and what the run's budget granted), and a thumbnailer's whole set
// is held to its share by the keeper. Sanitizer builds run without it (see sanitizer_build.h).
constexpr rlim_t kAddressSpaceLimit = rlim_t{1536} << 20;
constexpr rlim_t kDescriptorLimit = 64;

// Where a child finds what it inherits: the handed-on descriptor, then the keeper's own.
constexpr int kInheritedFd = 3;
constexpr int kControlFd = 4;
constexpr int kLandlockFd = 5;
constexpr int kSeccompFd = 6;
constexpr int kMemoryFileFd = 7;
constexpr int kScratchFolderFd = 8;

std::string ProgramFolder() {
    char buffer[PATH_MAX];
    const ssize_t length = readlink("/proc/self/exe", buffer, sizeof buffer - 1);
    if (length <= 0) return {};
    std::string path(buffer, static_cast<size_t>(length));
    const size_t slash = path.rfind('/');
    return slash == std::string::npos ? std::string() : path.substr(0, slash);
}

const std::string& KeeperProgram() {
    static const std::string keeper = FindOwnProgram(kKeeperName, "PICTOLITH_SANDBOX_KEEPER",
                                                     {
#ifdef PICTOLITH_KEEPER_BUILD_PATH
                                                         PICTOLITH_KEEPER_BUILD_PATH,
#endif
#ifdef PICTOLITH_KEEPER_INSTALL_PATH
                                                         PICTOLITH_KEEPER_INSTALL_PATH,
#endif
                                                     });
    return keeper;
}

// Everything the child needs, as C strings made before fork: after fork in a threaded process
// only async-signal-safe calls are allowed.
struct ExecImage {
    std::vector<std::string> argvStrings, envStrings;
    std::vector<char*> argv, env;

    ExecImage(std::vector<std::string> args, std::vector<std::string> environment)
        : argvStrings(std::move(args)), envStrings(std::move(environment)) {
        for (std::string& s : argvStrings) argv.push_back(s.data());
        argv.push_back(nullptr);
        for (std::string& s : envStrings) env.push_back(s.data());
        env.push_back(nullptr);
    }
};

// Moves `fd` to `target` in the child; the source was first lifted above every target so no
// move overwrites another's source.
void PlaceDescriptor(int fd, int target) {
    if (fd >= 0) dup2(fd, target);
}

// In the child: limits, no new privileges, its own session (so no terminal signal reaches it),
// the standard streams on /dev/null, the handed-on descriptors at 3 to 8, nothing else open.
[[noreturn]] void ExecKeeper(const ExecImage& image, const ChildLimits& limits, int devNull, int control, int seccomp,
                             bool keepStderr) {
    setsid();
    const rlimit noCore{0, 0};
    setrlimit(RLIMIT_CORE, &noCore);
    const rlimit fileSize{limits.fileSize, limits.fileSize};
    setrlimit(RLIMIT_FSIZE, &fileSize);
    if (limits.cpuSeconds > 0) {
        // SIGXCPU at the soft limit, SIGKILL a second later for a program that catches it.
        const rlimit cpu{limits.cpuSeconds, limits.cpuSeconds + 1};
        setrlimit(RLIMIT_CPU, &cpu);
    }
    if (!kAddressSanitizer) {
        const rlimit addressSpace{kAddressSpaceLimit, kAddressSpaceLimit};
        setrlimit(RLIMIT_AS, &addressSpace);
    }
    prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0);
    prctl(PR_SET_DUMPABLE, 0, 0, 0, 0);

    sigset_t none;
    sigemptyset(&none);
    sigprocmask(SIG_SETMASK, &none, nullptr);
    struct sigaction defaultAction {};
    defaultAction.sa_handler = SIG_DFL;
    for (int signal : {SIGPIPE, SIGCHLD, SIGINT, SIGTERM, SIGHUP, SIGXFSZ, SIGXCPU})
        sigaction(signal, &defaultAction, nullptr);

    constexpr int kLifted = 10;
    const int highNull = fcntl(devNull, F_DUPFD, kLifted);
    const int highInherited = limits.inheritFd >= 0 ? fcntl(limits.inheritFd, F_DUPFD, kLifted) : -1;
    const int highControl = fcntl(control, F_DUPFD, kLifted);
    const int highLandlock = limits.landlockRuleset >= 0 ? fcntl(limits.landlockRuleset, F_DUPFD, kLifted) : -1;
    const int highSeccomp = seccomp >= 0 ? fcntl(seccomp, F_DUPFD, kLifted) : -1;
    const int highMemory = limits.memoryFile >= 0 ? fcntl(limits.memoryFile, F_DUPFD, kLifted) : -1;
    const int highScratch = limits.scratchFolder >= 0 ? fcntl(limits.scratchFolder, F_DUPFD, kLifted) : -1;
    dup2(highNull, 0);
    dup2(highNull, 1);
    if (!keepStderr) dup2(highNull, 2);
    if (highInherited < 0) dup2(highNull, kInheritedFd);  // a placeholder, closed below
    PlaceDescriptor(highInherited, kInheritedFd);
    PlaceDescriptor(highControl, kControlFd);
    PlaceDescriptor(highLandlock, kLandlockFd);
    PlaceDescriptor(highSeccomp, kSeccompFd);
    PlaceDescriptor(highMemory, kMemoryFileFd);
    PlaceDescriptor(highScratch, kScratchFolderFd);
    if (highInherited < 0) close(kInheritedFd);
    // Numbers between those placed that hold nothing of ours are closed too.
    for (const auto& [placed, fd] : {std::pair{highLandlock, kLandlockFd}, std::pair{highSeccomp, kSeccompFd},
                                     std::pair{highMemory, kMemoryFileFd}}) {
        if (placed < 0) close(fd);
    }
    const int firstToClose = kScratchFolderFd + (highScratch >= 0 ? 1 : 0);
    if (syscall(SYS_close_range, firstToClose, ~0U, 0) != 0) {
        for (int fd = firstToClose; fd < 4096; ++fd) close(fd);
    }
    // Only now: the descriptors above were lifted past every number this process had open, which
    // in a busy program may be far beyond the limit.
    const rlimit descriptors{kDescriptorLimit, kDescriptorLimit};
    setrlimit(RLIMIT_NOFILE, &descriptors);
    execve(image.argv[0], image.argv.data(), image.env.data());
    _exit(kSandboxCannotStartStatus);
}

std::vector<std::string> KeeperArguments(const std::vector<std::string>& argv, const ChildLimits& limits) {
    std::vector<std::string> args = {KeeperProgram(), "--control-fd", std::to_string(kControlFd)};
    if (limits.landlockRuleset >= 0) args.insert(args.end(), {"--landlock-fd", std::to_string(kLandlockFd)});
    if (limits.syscallBlockList)
        args.insert(args.end(), {limits.bubblewrap ? "--pass-fd" : "--seccomp-fd", std::to_string(kSeccompFd)});
    if (limits.memoryFile >= 0) args.insert(args.end(), {"--memory-file", std::to_string(kMemoryFileFd)});
    if (limits.scratchFolder >= 0) args.insert(args.end(), {"--scratch-folder", std::to_string(kScratchFolderFd)});
    if (limits.memoryBytes > 0) args.insert(args.end(), {"--memory", std::to_string(limits.memoryBytes)});
    if (limits.processes > 0) args.insert(args.end(), {"--processes", std::to_string(limits.processes)});
    if (limits.isolate) args.push_back("--isolate");
    for (const std::string& path : limits.view) args.insert(args.end(), {"--view", path});
    if (!limits.writableView.empty()) args.insert(args.end(), {"--view-writable", limits.writableView});
    args.push_back("--");
    args.insert(args.end(), argv.begin(), argv.end());
    return args;
}

// Reaps `pid` when it has ended; true then, with its exit status (-1 when a signal ended it).
bool Reaped(pid_t pid, int* status) {
    int raw = 0;
    pid_t done = 0;
    do {
        done = waitpid(pid, &raw, WNOHANG);
    } while (done < 0 && errno == EINTR);
    if (done == 0) return false;
    if (status) *status = done == pid && WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
    return true;  // reaped, or not our child any more (nothing left to wait for)
}

// The read end of a pipe that holds the block list's filter program, closed for writing so that
// its reader sees the end.
Descriptor FilterPipe() {
    const std::string& program = BlockListProgram();
    int ends[2];
    if (program.empty() || program.size() > PIPE_BUF * 8 || pipe2(ends, O_CLOEXEC) != 0) return Descriptor();
    Descriptor read(ends[0]), write(ends[1]);
    // Far smaller than a pipe's buffer: written whole at once, no reader needed yet.
    if (::write(write.Get(), program.data(), program.size()) != static_cast<ssize_t>(program.size()))
        return Descriptor();
    return read;
}

// How long one wait may sleep before it looks at the thread's cancel flag again.
int64_t WaitSlice(int64_t leftMs) { return std::min<int64_t>(leftMs, kCancelCheckMs); }

}  // namespace

bool ReceiveBefore(int socket, void* data, size_t length, int64_t deadlineMs) {
    return ReceiveBefore(socket, data, length, [deadlineMs] { return deadlineMs; });
}

bool ReceiveBefore(int socket, void* data, size_t length, const std::function<int64_t()>& deadlineMs) {
    auto* p = static_cast<char*>(data);
    while (length > 0) {
        const int64_t left = deadlineMs() - SteadyMilliseconds();
        if (left <= 0 || CancelRequested()) return false;
        pollfd wait{socket, POLLIN, 0};
        const int ready = poll(&wait, 1, static_cast<int>(WaitSlice(left)));
        if (ready == 0 || (ready < 0 && errno == EINTR)) continue;
        if (ready < 0) return false;
        const ssize_t got = recv(socket, p, length, MSG_DONTWAIT);
        if (got < 0 && (errno == EINTR || errno == EAGAIN)) continue;
        if (got <= 0) return false;
        p += got;
        length -= static_cast<size_t>(got);
    }
    return true;
}

namespace {

// `fd` when it is a regular file that holds something; closed and -1 otherwise.
int OnlyNonEmptyRegular(int fd) {
    if (fd < 0) return -1;
    struct stat info {};
    if (fstat(fd, &info) != 0 || !S_ISREG(info.st_mode) || info.st_size == 0) {
        close(fd);
        return -1;
    }
    return fd;
}

}  // namespace

int OpenRegularFile(const std::string& path, bool followLinks) {
    return OnlyNonEmptyRegular(
        open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC | (followLinks ? 0 : O_NOFOLLOW)));
}

int OpenRegularFileBeneath(const std::string& base, const std::string& relative) {
    Descriptor folder(open(base.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
    size_t start = 0;
    for (size_t slash = relative.find('/'); folder.Get() >= 0 && slash != std::string::npos;
         slash = relative.find('/', start)) {
        const std::string name = relative.substr(start, slash - start);
        start = slash + 1;
        if (name.empty() || name == "..") return -1;
        folder = Descriptor(openat(folder.Get(), name.c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    }
    if (folder.Get() < 0) return -1;
    return OnlyNonEmptyRegular(
        openat(folder.Get(), relative.c_str() + start, O_RDONLY | O_NONBLOCK | O_NOCTTY | O_NOFOLLOW | O_CLOEXEC));
}

std::vector<std::string> SplitSearchPath(const std::string& list) {
    std::vector<std::string> folders;
    size_t start = 0;
    while (start <= list.size()) {
        const size_t colon = std::min(list.find(':', start), list.size());
        std::string folder = list.substr(start, colon - start);
        if (!folder.empty() && folder[0] == '/') folders.push_back(std::move(folder));
        start = colon + 1;
    }
    return folders;
}

bool IsExecutableFile(const std::string& path) {
    struct stat info {};
    return path.size() > 1 && path[0] == '/' && stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode) &&
           access(path.c_str(), X_OK) == 0;
}

std::string FindOwnProgram(const std::string& name, const char* overrideVariable,
                           const std::vector<std::string>& knownPaths) {
    if (const char* overridePath = std::getenv(overrideVariable); overridePath && *overridePath)
        return IsExecutableFile(overridePath) ? std::string(overridePath) : std::string();
    const std::string folder = ProgramFolder();
    std::vector<std::string> candidates;
    if (!folder.empty()) candidates.push_back(folder + "/" + name);
    candidates.insert(candidates.end(), knownPaths.begin(), knownPaths.end());
    if (!folder.empty()) candidates.push_back(folder + "/../libexec/pictolith/" + name);
    for (const std::string& candidate : candidates) {
        if (IsExecutableFile(candidate)) {
            char* resolved = realpath(candidate.c_str(), nullptr);
            if (!resolved) continue;
            std::string result(resolved);
            std::free(resolved);
            return result;
        }
    }
    return {};
}

std::string FindBubblewrap() {
    for (const char* candidate : {"/usr/bin/bwrap", "/bin/bwrap", "/usr/local/bin/bwrap"}) {
        if (IsExecutableFile(candidate)) return candidate;
    }
    return {};
}

bool SandboxKeeperFound() { return !KeeperProgram().empty(); }

void AdoptSandboxOrphans() { prctl(PR_SET_CHILD_SUBREAPER, 1, 0, 0, 0); }

void EndAdoptedProcesses() {
    ProcessTree tree;
    std::vector<pid_t> left;
    const int64_t giveUp = SteadyMilliseconds() + kSandboxStopGraceMs;
    for (;;) {
        tree.ListDescendants(getpid(), left, SIGKILL);
        while (waitpid(-1, nullptr, WNOHANG) > 0) {
        }
        if (left.empty() || SteadyMilliseconds() > giveUp) return;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
}

std::unique_ptr<Sandbox> StartSandbox(const std::vector<std::string>& argv, const std::vector<std::string>& env,
                                      const ChildLimits& limits) {
    if (argv.empty() || !SandboxKeeperFound()) return nullptr;
    const ExecImage image(KeeperArguments(argv, limits), env);
    const Descriptor devNull(open("/dev/null", O_RDWR | O_CLOEXEC));
    Descriptor filter;
    if (limits.syscallBlockList) {
        filter = FilterPipe();
        if (filter.Get() < 0) return nullptr;  // never started without the filter it was promised
    }
    int control[2];
    if (devNull.Get() < 0 || pipe2(control, O_CLOEXEC) != 0) return nullptr;
    const bool keepStderr = std::getenv("PICTOLITH_WORKER_STDERR") != nullptr;
    const pid_t pid = fork();
    if (pid == 0) ExecKeeper(image, limits, devNull.Get(), control[0], filter.Get(), keepStderr);
    close(control[0]);
    if (pid < 0) {
        close(control[1]);
        return nullptr;
    }
    return std::make_unique<Sandbox>(pid, control[1]);
}

Sandbox::Sandbox(pid_t keeper, int control)
    : keeper_(keeper), control_(control), exitSignal_(static_cast<int>(syscall(SYS_pidfd_open, keeper, 0))) {}

bool Sandbox::WaitUntil(int64_t deadlineMs, int* status) { return Wait(deadlineMs, status, true); }

bool Sandbox::Wait(int64_t deadlineMs, int* status, bool abandonable) {
    if (keeper_ < 0) return true;
    for (;;) {
        if (Reaped(keeper_, status)) {
            keeper_ = -1;
            exitSignal_.Reset();
            RequestStop();
            return true;
        }
        const int64_t left = deadlineMs - SteadyMilliseconds();
        if (left <= 0 || (abandonable && CancelRequested())) return false;
        if (exitSignal_.Get() >= 0) {
            pollfd wait{exitSignal_.Get(), POLLIN, 0};
            poll(&wait, 1, static_cast<int>(WaitSlice(left)));
        } else {
            std::this_thread::sleep_for(std::chrono::milliseconds(2));  // kernels without pidfds
        }
    }
}

Sandbox::Times Sandbox::SpentTimes() const {
    Times times;
    if (keeper_ < 0) return times;
    ProcessTree tree;
    std::vector<pid_t> set;
    tree.ListDescendants(keeper_, set);
    for (const pid_t pid : set) {
        const ProcessTree::Times spent = tree.TimesOf(pid);
        times.cpuMs += spent.cpuMs;
        times.waitedMs = std::max(times.waitedMs, spent.waitedMs);
    }
    return times;
}

void Sandbox::SetMemoryLimit(uint64_t bytes) {
    // One record, far below the pipe's atomic size; a full pipe (a keeper that stopped reading)
    // is no reason to block.
    if (control_ >= 0) {
        const int flags = fcntl(control_, F_GETFL);
        if ((flags & O_NONBLOCK) == 0) fcntl(control_, F_SETFL, flags | O_NONBLOCK);
        [[maybe_unused]] const ssize_t written = write(control_, &bytes, sizeof bytes);
    }
}

void Sandbox::RequestStop() {
    if (control_ >= 0) close(control_);
    control_ = -1;
}

void Sandbox::Stop() {
    RequestStop();
    if (keeper_ < 0) return;
    // Not abandonable: the keeper is killing and reaping its set, which must be gone first.
    if (!Wait(SteadyMilliseconds() + kSandboxStopGraceMs, nullptr, false)) {
        // A keeper that does not answer is killed; what it kept may then be left to init.
        kill(keeper_, SIGKILL);
        while (waitpid(keeper_, nullptr, 0) < 0 && errno == EINTR) {
        }
        keeper_ = -1;
        exitSignal_.Reset();
    }
}
