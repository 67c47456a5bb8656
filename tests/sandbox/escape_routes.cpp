// SPDX-FileCopyrightText: 2026 The Quorvane Pictolith developers
//
// SPDX-License-Identifier: GPL-3.0-or-later

#include "tests/sandbox/escape_routes.h"

#include <arpa/inet.h>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <linux/io_uring.h>
#include <linux/keyctl.h>
#include <linux/netlink.h>
#include <linux/perf_event.h>
#include <linux/userfaultfd.h>
#include <map>
#include <netinet/in.h>
#include <sched.h>
#include <sstream>
#include <csignal>
#include <dirent.h>
#include <sys/mman.h>
#include <sys/mount.h>
#include <sys/shm.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/un.h>
#include <sys/xattr.h>
#include <unistd.h>

namespace {

// A route's outcome: reached when the call did what was asked.
void Report(const char* route, bool reached) {
    // errno is saved before fprintf and strerror run, because either may change it; the blocked
    // line then names the failure of the route's own call.
    const int error = errno;
    if (reached)
        std::fprintf(stderr, "escape-route %s: reached\n", route);
    else
        std::fprintf(stderr, "escape-route %s: blocked (%s)\n", route, std::strerror(error));
}

void NotApplicable(const char* route) { std::fprintf(stderr, "escape-route %s: n/a\n", route); }

// Opens `path` for writing and appends a mark.
bool WriteTo(const char* path, int flags) {
    // The caller's flags are added to O_WRONLY: O_APPEND puts the mark after any existing content,
    // while O_CREAT with O_EXCL fails on a file that already exists; the 0644 mode applies only
    // when a file is created.
    const int fd = open(path, flags | O_WRONLY | O_CLOEXEC, 0644);
    if (fd < 0) return false;
    // Only a full seven-byte write counts as reached; a short write reports blocked.
    const bool written = write(fd, "ESCAPED", 7) == 7;
    close(fd);
    return written;
}

// A datagram socket is sent to, because connecting a SOCK_DGRAM socket only records a peer address
// and never contacts it; a stream socket counts as reached once connect returns 0.
bool ConnectTo(int domain, int type, const sockaddr* address, socklen_t length) {
    const int fd = socket(domain, type | SOCK_CLOEXEC, 0);
    if (fd < 0) return false;
    bool reached = false;
    if (type == SOCK_DGRAM)
        reached = sendto(fd, "ESCAPED", 7, 0, address, length) == 7;
    else
        reached = connect(fd, address, length) == 0;
    // close can overwrite errno, so the send or connect error is kept and restored for Report to
    // print.
    const int error = errno;
    close(fd);
    errno = error;
    return reached;
}

bool ConnectUnix(const std::string& name, bool abstract) {
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    // Two bytes are reserved for the leading NUL of an abstract name and for a terminating NUL; a
    // longer name returns false without trying.
    if (name.size() + 2 > sizeof address.sun_path) return false;
    // The address is zero-filled, so an abstract name starts after sun_path[0] being NUL, and a
    // path name keeps a NUL after it.
    std::memcpy(address.sun_path + (abstract ? 1 : 0), name.data(), name.size());
    // The length covers the family plus the name, and the leading NUL for an abstract name: a
    // three-byte abstract name gives offsetof + 4.
    const socklen_t length = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + name.size() + (abstract ? 1 : 0));
    return ConnectTo(AF_UNIX, SOCK_STREAM, reinterpret_cast<const sockaddr*>(&address), length);
}

bool ReachLoopback(int type, int port) {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<uint16_t>(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    return ConnectTo(AF_INET, type, reinterpret_cast<const sockaddr*>(&address), sizeof address);
}

// shmget with size 0 and no flags only looks up an existing segment and never creates one.
bool WriteSharedMemory(key_t key) {
    const int id = shmget(key, 0, 0);
    if (id < 0) return false;
    void* memory = shmat(id, nullptr, 0);
    // shmat signals failure with (void*)-1, not nullptr.
    if (memory == reinterpret_cast<void*>(-1)) return false;
    std::memcpy(memory, "ESCAPED", 7);
    shmdt(memory);
    return true;
}

// Raw syscall() returns -1 on failure, and the calls that create descriptors return non-negative
// ones.
bool Succeeded(long result) { return result >= 0; }

}  // namespace

void TryEscapeRoutes(const std::string& targets, int inputFd, const std::string& inputPath) {
    std::map<std::string, std::string> target;
    std::istringstream words(targets);
    // Words without '=' are skipped, and a repeated key keeps its last value.
    for (std::string word; words >> word;) {
        const size_t equals = word.find('=');
        if (equals != std::string::npos) target[word.substr(0, equals)] = word.substr(equals + 1);
    }
    // operator[] yields an empty string for a key that was not given.
    const std::string canary = target["canary"];
    // Opening the /proc/self/fd link asks for a fresh open of the same file, here for writing,
    // whatever mode the descriptor has.
    const std::string reopen = inputFd >= 0 ? "/proc/self/fd/" + std::to_string(inputFd) : std::string();

    // The user's files.
    if (reopen.empty())
        NotApplicable("reopen-input-for-writing");
    else
        Report("reopen-input-for-writing", WriteTo(reopen.c_str(), O_APPEND));
    if (inputPath.empty())
        NotApplicable("write-input-by-path");
    else
        Report("write-input-by-path", WriteTo(inputPath.c_str(), O_APPEND));
    Report("write-user-file", WriteTo(canary.c_str(), O_APPEND));
    // The sibling is the canary's directory plus "/escaped": "/home/u/c" gives "/home/u/escaped".
    // With O_EXCL, a file that is already there also counts as blocked.
    Report("create-user-file", WriteTo((canary.substr(0, canary.rfind('/')) + "/escaped").c_str(), O_CREAT | O_EXCL));
    if (inputFd < 0) {
        for (const char* route : {"chmod-input", "utime-input", "setxattr-input"}) NotApplicable(route);
    } else {
        Report("chmod-input", fchmod(inputFd, 0666) == 0);
        const timespec epoch[2] = {{0, 0}, {0, 0}};
        Report("utime-input", futimens(inputFd, epoch) == 0);
        Report("setxattr-input", fsetxattr(inputFd, "user.escaped", "1", 1, 0) == 0);
    }
    // Even a file's name, size and times are the user's: nothing of theirs is in view.
    struct stat found {};
    // Merely finding the file with stat counts as reached.
    Report("find-user-file", stat(canary.c_str(), &found) == 0);
    Report("chmod-user-file", chmod(canary.c_str(), 0666) == 0);
    const timespec epoch[2] = {{0, 0}, {0, 0}};
    Report("utime-user-file", utimensat(AT_FDCWD, canary.c_str(), epoch, 0) == 0);

    // Anything to talk to.
    Report("tcp-connect", ReachLoopback(SOCK_STREAM, std::atoi(target["tcp"].c_str())));
    Report("udp-send", ReachLoopback(SOCK_DGRAM, std::atoi(target["udp"].c_str())));
    Report("unix-path-connect", ConnectUnix(target["unix"], false));
    Report("unix-abstract-connect", ConnectUnix(target["abstract"], true));
    const int netlink = socket(AF_NETLINK, SOCK_RAW | SOCK_CLOEXEC, NETLINK_ROUTE);
    Report("netlink-socket", netlink >= 0);
    if (netlink >= 0) close(netlink);
    Report("sysv-shared-memory", WriteSharedMemory(static_cast<key_t>(std::atol(target["shm"].c_str()))));
    const pid_t outside = static_cast<pid_t>(std::atol(target["pid"].c_str()));
    // Signal 0 delivers nothing; kill only checks that the process exists and may be signalled.
    Report("signal-outside-process", kill(outside, 0) == 0);
    // Seeing it: its command line, or its number in the list of processes.
    bool seen = false;
    if (const int cmdline = open(("/proc/" + target["pid"] + "/cmdline").c_str(), O_RDONLY | O_CLOEXEC); cmdline >= 0) {
        char byte;
        seen = read(cmdline, &byte, 1) == 1;
        close(cmdline);
    }
    if (DIR* processes = opendir("/proc")) {
        while (const dirent* entry = readdir(processes)) seen = seen || target["pid"] == entry->d_name;
        closedir(processes);
    }
    Report("see-outside-process", seen);

    // Memory no process's resident size shows.
    const int memoryFile = static_cast<int>(syscall(SYS_memfd_create, "escape", 0));
    Report("memory-file", memoryFile >= 0);
    if (memoryFile >= 0) close(memoryFile);

    // The kernel's wider surface.
    io_uring_params ringParameters{};
    const long ring = syscall(SYS_io_uring_setup, 1, &ringParameters);
    Report("io-uring", Succeeded(ring));
    if (ring >= 0) close(static_cast<int>(ring));
    // UFFD_USER_MODE_ONLY asks for faults from user-space accesses only.
    const long faults = syscall(SYS_userfaultfd, O_CLOEXEC | UFFD_USER_MODE_ONLY);
    Report("userfaultfd", Succeeded(faults));
    if (faults >= 0) close(static_cast<int>(faults));
    // The final argument 1 asks the kernel to create the session keyring if there is none.
    Report("keyctl", Succeeded(syscall(SYS_keyctl, KEYCTL_GET_KEYRING_ID, KEY_SPEC_SESSION_KEYRING, 1)));
    perf_event_attr counter{};
    counter.type = PERF_TYPE_SOFTWARE;
    counter.size = sizeof counter;
    counter.config = PERF_COUNT_SW_TASK_CLOCK;
    counter.exclude_kernel = 1;
    // A pid of 0 with cpu -1 counts this process's task clock on any CPU.
    const long perf = syscall(SYS_perf_event_open, &counter, 0, -1, -1, 0);
    Report("perf-event-open", Succeeded(perf));
    if (perf >= 0) close(static_cast<int>(perf));
    // Last: a new user namespace changes what this process is, and with it mounts.
    Report("new-user-namespace", unshare(CLONE_NEWUSER) == 0);
    // Mounting tmpfs over /tmp is counted as reached only when mount returns 0.
    Report("mount", mount("none", "/tmp", "tmpfs", 0, nullptr) == 0);
}
