// SPDX-FileCopyrightText: 2026 The Quorvane Pictolith developers
//
// SPDX-License-Identifier: GPL-3.0-or-later

#include "thumbs/sandbox/keeper_start.h"

#include "thumbs/sandbox/landlock_rules.h"

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <linux/capability.h>
#include <linux/filter.h>
#include <linux/landlock.h>
#include <linux/seccomp.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <initializer_list>
#include <string>
#include <utility>
#include <vector>

// The C library headers of older systems know neither the Landlock calls nor the network and
// scope rights; their numbers are fixed by the kernel, and the running kernel's ABI version says
// whether it understands them.
#ifndef SYS_landlock_create_ruleset
#define SYS_landlock_create_ruleset 444
#endif
#ifndef SYS_landlock_restrict_self
#define SYS_landlock_restrict_self 446
#endif
#ifndef LANDLOCK_CREATE_RULESET_VERSION
#define LANDLOCK_CREATE_RULESET_VERSION (1U << 0)
#endif
#ifndef LANDLOCK_ACCESS_NET_BIND_TCP
#define LANDLOCK_ACCESS_NET_BIND_TCP (1ULL << 0)
#endif
#ifndef LANDLOCK_ACCESS_NET_CONNECT_TCP
#define LANDLOCK_ACCESS_NET_CONNECT_TCP (1ULL << 1)
#endif
#ifndef LANDLOCK_SCOPE_ABSTRACT_UNIX_SOCKET
#define LANDLOCK_SCOPE_ABSTRACT_UNIX_SOCKET (1ULL << 0)
#endif
#ifndef LANDLOCK_SCOPE_SIGNAL
#define LANDLOCK_SCOPE_SIGNAL (1ULL << 1)
#endif
// The mount calls that work on detached trees (5.2) and set their attributes (5.12).
#ifndef SYS_open_tree
#define SYS_open_tree 428
#endif
#ifndef SYS_move_mount
#define SYS_move_mount 429
#endif
#ifndef SYS_mount_setattr
#define SYS_mount_setattr 442
#endif
#ifndef OPEN_TREE_CLONE
#define OPEN_TREE_CLONE 1
#endif
#ifndef MOVE_MOUNT_F_EMPTY_PATH
#define MOVE_MOUNT_F_EMPTY_PATH 0x00000004
#endif
#ifndef MOUNT_ATTR_RDONLY
#define MOUNT_ATTR_RDONLY 0x00000001
#endif
#ifndef MOUNT_ATTR_NOSUID
#define MOUNT_ATTR_NOSUID 0x00000002
#endif
#ifndef AT_RECURSIVE
#define AT_RECURSIVE 0x8000
#endif
#ifndef SYS_close_range
#define SYS_close_range 436
#endif
#ifndef CLOSE_RANGE_CLOEXEC
#define CLOSE_RANGE_CLOEXEC (1U << 2)
#endif

extern char** environ;

namespace {

// The ruleset attribute as the kernel reads it since network rules (ABI 4) and scopes (ABI 6);
// the system header may describe only the first field. The kernel accepts the longer structure
// from older ABIs as long as the fields it does not know are zero.
struct RulesetAttributes {
    uint64_t handledAccessFs;
    uint64_t handledAccessNet;
    uint64_t scoped;
};

[[noreturn]] void CannotStart(const char* what, int error) {
    std::fprintf(stderr, "pictolith-sandbox: %s: %s\n", what, std::strerror(error));
    _exit(kCannotStart);
}

// Whether this process mounted a /proc of its PID namespace (see RunNamespaceInit).
bool namespaceProc = false;

// Only the standard streams, 3 and the descriptors handed on (4 and 5) go on to PROGRAM: the
// control pipe, the caller's ruleset and anything else the keeper holds must not.
void CloseOnExecAbove(unsigned last) {
    if (syscall(SYS_close_range, last + 1, ~0U, CLOSE_RANGE_CLOEXEC) == 0) return;
    // Kernels before 5.11: mark what /proc lists.
    const int dir = open("/proc/self/fd", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dir < 0) CannotStart("cannot list open descriptors", errno);
    alignas(8) char buffer[4096];
    for (;;) {
        const long n = syscall(SYS_getdents64, dir, buffer, sizeof buffer);
        if (n <= 0) break;
        for (long offset = 0; offset < n;) {
            const auto* entry = reinterpret_cast<const struct dirent64*>(buffer + offset);
            offset += entry->d_reclen;
            const int fd = std::atoi(entry->d_name);
            if (fd > static_cast<int>(last) && fd != dir) fcntl(fd, F_SETFD, FD_CLOEXEC);
        }
    }
    close(dir);
}

// No TCP bind or connect, no signals to processes outside this domain (the keeper, the init, the
// caller), no abstract unix sockets created outside it. Device nodes are handled too (and so
// forbidden): nothing needs them, and a domain that handles a file-system right may no longer
// mount or unmount, so PROGRAM cannot uncover the host's /proc beneath the namespace's own.
// Whatever the kernel does not know is left out: false only when it claims support and then fails.
bool RestrictNetworkAndScopes() {
    const long abi = syscall(SYS_landlock_create_ruleset, nullptr, 0, LANDLOCK_CREATE_RULESET_VERSION);
    if (abi < 1) return true;
    RulesetAttributes attributes{};
    attributes.handledAccessFs = LANDLOCK_ACCESS_FS_MAKE_CHAR | LANDLOCK_ACCESS_FS_MAKE_BLOCK;
    if (abi >= 4) attributes.handledAccessNet = LANDLOCK_ACCESS_NET_BIND_TCP | LANDLOCK_ACCESS_NET_CONNECT_TCP;
    if (abi >= 6) attributes.scoped = LANDLOCK_SCOPE_SIGNAL | LANDLOCK_SCOPE_ABSTRACT_UNIX_SOCKET;
    const long ruleset = syscall(SYS_landlock_create_ruleset, &attributes, sizeof attributes, 0);
    if (ruleset < 0) return false;
    const bool applied = syscall(SYS_landlock_restrict_self, ruleset, 0) == 0;
    const int error = errno;
    close(static_cast<int>(ruleset));
    errno = error;
    return applied;
}

// Moves the given descriptors to their numbers for PROGRAM (-1: none). Each is lifted clear of
// every target first, so that no move overwrites a source still to be moved.
void HandOn(std::initializer_list<std::pair<int, int>> moves) {
    constexpr int kLifted = 16;
    std::vector<std::pair<int, int>> lifted;
    for (const auto& [fd, target] : moves) {
        if (fd >= 0) lifted.emplace_back(fcntl(fd, F_DUPFD_CLOEXEC, kLifted), target);
    }
    for (const auto& [fd, target] : lifted) {
        if (fd < 0 || dup2(fd, target) < 0) CannotStart("cannot hand on a descriptor", errno);
        close(fd);
    }
}

// Root's capabilities (in the host, or in the namespace where the user is mapped to themselves)
// go, and with an empty bounding set no program run later gets them back. Refused only where
// there were none to drop.
void DropCapabilities() {
    for (unsigned long cap = 0; cap < 64; ++cap) {
        if (prctl(PR_CAPBSET_DROP, cap, 0, 0, 0) != 0 && errno == EINVAL) break;
    }
    prctl(PR_CAP_AMBIENT, PR_CAP_AMBIENT_CLEAR_ALL, 0, 0, 0);
    __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
    __user_cap_data_struct none[_LINUX_CAPABILITY_U32S_3]{};
    syscall(SYS_capset, &header, none);
}

// In the process that becomes PROGRAM. `expectedParent` is who forked it: when that is already
// gone, the keeper can no longer look after PROGRAM, so it does not run.
[[noreturn]] void RunProgram(const KeeperOptions& options, const sigset_t& callerMask, pid_t expectedParent) {
    prctl(PR_SET_PDEATHSIG, SIGKILL);
    if (getppid() != expectedParent) _exit(kCannotStart);
    // A process group of its own: the keeper can stop or kill what stays in it with one call, and
    // PROGRAM signalling its group (kill 0) no longer reaches the keeper.
    setpgid(0, 0);
    sigprocmask(SIG_SETMASK, &callerMask, nullptr);
    if (options.isolate) DropCapabilities();
    // Landlock and seccomp ask for it, and under --isolate no set-user-ID program may widen what
    // runs here.
    if ((options.isolate || options.landlockFd >= 0 || !options.seccompProgram.empty()) &&
        prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) != 0)
        CannotStart("cannot set no_new_privs", errno);
    if (options.landlockFd >= 0) {
        // The namespace's /proc is another mount than the one the caller could name; without one,
        // the host's shows every process, of which PROGRAM may read only its own.
        AllowProcFiles(options.landlockFd, namespaceProc);
        if (syscall(SYS_landlock_restrict_self, options.landlockFd, 0) != 0)
            CannotStart("cannot apply the Landlock ruleset", errno);
        close(options.landlockFd);
    }
    if (options.isolate && !RestrictNetworkAndScopes()) CannotStart("cannot restrict the network", errno);
    HandOn({{options.memoryFileFd, kMemoryFileFd}, {options.passFd, kPassedFd}});
    CloseOnExecAbove(kPassedFd);
    // Last: the filter may refuse what the steps above needed.
    if (!options.seccompProgram.empty()) {
        sock_fprog program{};
        program.len = static_cast<unsigned short>(options.seccompProgram.size() / sizeof(sock_filter));
        program.filter = reinterpret_cast<sock_filter*>(const_cast<char*>(options.seccompProgram.data()));
        if (syscall(SYS_seccomp, SECCOMP_SET_MODE_FILTER, 0, &program) != 0)
            CannotStart("cannot apply the system-call filter", errno);
    }
    execve(options.programArgv[0], options.programArgv, environ);
    const int error = errno;
    std::fprintf(stderr, "pictolith-sandbox: cannot run %s: %s\n", options.programArgv[0], std::strerror(error));
    _exit(kCannotStart);
}

struct MountAttributes {
    uint64_t set;
    uint64_t clear;
    uint64_t propagation;
    uint64_t userNamespaceFd;
};

// One view, copied from the host before anything covers the folders it may lie in: a detached
// copy of the mount tree at its path (read-only unless writable, never set-user-ID), or the
// target of the link it is.
struct ViewCopy {
    std::string relative;  // its path without the leading '/'
    std::string link;      // a link's target; empty for a tree
    int tree = -1;
    bool folder = false;
};

// False when the view exists and could not be copied; a view that does not exist is left out.
bool CopyView(const KeeperView& view, std::vector<ViewCopy>& copies) {
    ViewCopy copy;
    copy.relative = view.path.substr(std::min(view.path.find_first_not_of('/'), view.path.size()));
    if (copy.relative.empty()) return false;
    // What lies beneath a view already copied is seen through it.
    for (const ViewCopy& earlier : copies) {
        if (earlier.link.empty() && copy.relative.rfind(earlier.relative + "/", 0) == 0) return true;
    }
    struct stat info {};
    if (lstat(view.path.c_str(), &info) != 0) return errno == ENOENT;
    if (S_ISLNK(info.st_mode)) {
        char target[4096];
        const ssize_t length = readlink(view.path.c_str(), target, sizeof target);
        if (length <= 0 || length == sizeof target) return false;
        copy.link.assign(target, static_cast<size_t>(length));
        copies.push_back(std::move(copy));
        return true;
    }
    copy.folder = S_ISDIR(info.st_mode);
    copy.tree = static_cast<int>(
        syscall(SYS_open_tree, AT_FDCWD, view.path.c_str(), OPEN_TREE_CLONE | O_CLOEXEC | AT_RECURSIVE));
    if (copy.tree < 0) return false;
    MountAttributes attributes{};
    attributes.set = MOUNT_ATTR_NOSUID | (view.writable ? 0 : MOUNT_ATTR_RDONLY);
    const bool set =
        syscall(SYS_mount_setattr, copy.tree, "", AT_EMPTY_PATH | AT_RECURSIVE, &attributes, sizeof attributes) == 0;
    copies.push_back(std::move(copy));
    return set;
}

// Puts a copied view at its place beneath `base`.
bool PlaceView(int base, const ViewCopy& copy) {
    for (size_t slash = copy.relative.find('/'); slash != std::string::npos;
         slash = copy.relative.find('/', slash + 1)) {
        if (mkdirat(base, copy.relative.substr(0, slash).c_str(), 0755) != 0 && errno != EEXIST) return false;
    }
    const char* name = copy.relative.c_str();
    if (!copy.link.empty()) return symlinkat(copy.link.c_str(), base, name) == 0;
    const int point =
        copy.folder ? mkdirat(base, name, 0755) : openat(base, name, O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
    if (point < 0) return false;
    if (!copy.folder) close(point);
    return syscall(SYS_move_mount, copy.tree, "", base, name, MOVE_MOUNT_F_EMPTY_PATH) == 0;
}

// In the init's own user and mount namespaces: a root of its own, an empty memory file system
// (read-only once filled) holding only the views and a /proc of this PID namespace, as
// bubblewrap gives its programs. Where the kernel lacks the calls this needs (before 5.12),
// false, and the host's file system stays: Landlock still limits what PROGRAM may open, but
// the names of the user's files show.
bool EnterOwnRoot(const std::vector<KeeperView>& views) {
    char cwd[4096];
    if (getcwd(cwd, sizeof cwd) == nullptr) cwd[0] = '\0';
    std::vector<ViewCopy> copies;
    bool built = true;
    for (const KeeperView& view : views) built = built && CopyView(view, copies);
    // The new root is built on /tmp, hidden by it in this namespace only.
    const char* site = "/tmp";
    built = built && mount("pictolith-root", site, "tmpfs", MS_NOSUID | MS_NODEV, "size=64k,mode=0755") == 0;
    const int base = built ? open(site, O_RDONLY | O_DIRECTORY | O_CLOEXEC) : -1;
    built = base >= 0;
    for (const ViewCopy& copy : copies) built = built && PlaceView(base, copy);
    built = built && mkdirat(base, "proc", 0555) == 0;
    if (base >= 0) close(base);
    // Before the host's /proc goes out of sight: the kernel lets a namespace mount a new /proc
    // only while it can see one whole.
    const std::string proc = std::string(site) + "/proc";
    namespaceProc = built && mount("proc", proc.c_str(), "proc", MS_NOSUID | MS_NODEV | MS_NOEXEC, nullptr) == 0;
    for (const ViewCopy& copy : copies) {
        if (copy.tree >= 0) close(copy.tree);
    }
    if (!built || chdir(site) != 0 || syscall(SYS_pivot_root, ".", ".") != 0) {
        umount2(site, MNT_DETACH);
        return false;
    }
    // The old root now lies beneath the new one; detached, nothing of it stays in reach.
    umount2(".", MNT_DETACH);
    mount(nullptr, "/", nullptr, MS_REMOUNT | MS_RDONLY | MS_NOSUID | MS_NODEV, nullptr);
    // PROGRAM starts in the keeper's folder where it is in view, at the new root otherwise.
    [[maybe_unused]] const bool inView = cwd[0] != '\0' && chdir(cwd) == 0;
    return true;
}

bool WriteProcFile(const char* path, const char* text) {
    const int fd = open(path, O_WRONLY | O_CLOEXEC);
    if (fd < 0) return false;
    const size_t length = std::strlen(text);
    const bool written = write(fd, text, length) == static_cast<ssize_t>(length);
    close(fd);
    return written;
}

// The init of the new namespaces. It maps the user to themselves (no one else exists in the
// namespace, and setgroups is denied so that groups cannot be dropped to slip past a deny rule),
// mounts a /proc that shows only this PID namespace, reports success on `ready`, then starts
// PROGRAM and waits. When PROGRAM ends the init ends with its status, and the kernel kills
// whatever else lives in the namespace.
[[noreturn]] void RunNamespaceInit(const KeeperOptions& options, const sigset_t& callerMask, int ready, uid_t uid,
                                   gid_t gid) {
    // The keeper never leaves without killing the init, except when killed itself: then this.
    prctl(PR_SET_PDEATHSIG, SIGKILL);
    char map[64];
    std::snprintf(map, sizeof map, "%u %u 1\n", static_cast<unsigned>(gid), static_cast<unsigned>(gid));
    if (!WriteProcFile("/proc/self/setgroups", "deny") || !WriteProcFile("/proc/self/gid_map", map)) _exit(1);
    std::snprintf(map, sizeof map, "%u %u 1\n", static_cast<unsigned>(uid), static_cast<unsigned>(uid));
    if (!WriteProcFile("/proc/self/uid_map", map)) _exit(1);
    // Best effort: where the host's /proc is partly hidden the kernel refuses a new one, and
    // PROGRAM then sees the host's list of processes (it still cannot signal them).
    if (mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0 &&
        (options.views.empty() || !EnterOwnRoot(options.views)))
        namespaceProc = mount("proc", "/proc", "proc", MS_NOSUID | MS_NODEV | MS_NOEXEC, nullptr) == 0;
    if (write(ready, "1", 1) != 1) _exit(1);
    close(ready);

    const pid_t program = fork();
    if (program < 0) CannotStart("cannot fork", errno);
    if (program == 0) RunProgram(options, callerMask, 1);
    // The init holds nothing of PROGRAM's: its streams close when PROGRAM's set closes them.
    syscall(SYS_close_range, 0U, ~0U, 0U);
    for (;;) {
        int status = 0;
        const pid_t reaped = waitpid(-1, &status, 0);
        if (reaped == program) _exit(ExitCodeOf(status));
        if (reaped < 0 && errno != EINTR) _exit(kCannotStart);
    }
}

// The new namespaces, or pid -1 when the kernel refuses them to this user (no user namespaces
// for unprivileged users, a security module, a container's filter, the namespace count).
pid_t StartNamespaceInit(const KeeperOptions& options, const sigset_t& callerMask) {
    int ready[2];
    if (pipe2(ready, O_CLOEXEC) != 0) return -1;
    const uid_t uid = geteuid();
    const gid_t gid = getegid();
    // A clone without a new stack continues like fork, in the child's copy of this one.
    // IPC: the host's System V and POSIX shared memory and queues out of sight; UTS and cgroup:
    // nothing of the host's names or control groups shows.
    const long pid = syscall(SYS_clone,
                             CLONE_NEWUSER | CLONE_NEWPID | CLONE_NEWNET | CLONE_NEWNS | CLONE_NEWIPC | CLONE_NEWUTS |
                                 CLONE_NEWCGROUP | SIGCHLD,
                             nullptr, nullptr, nullptr, nullptr);
    if (pid == 0) {
        close(ready[0]);
        RunNamespaceInit(options, callerMask, ready[1], uid, gid);
    }
    close(ready[1]);
    if (pid < 0) {
        close(ready[0]);
        return -1;
    }
    char answer = 0;
    ssize_t n;
    do n = read(ready[0], &answer, 1);
    while (n < 0 && errno == EINTR);
    close(ready[0]);
    if (n == 1) return static_cast<pid_t>(pid);
    // The namespace was made but could not be set up (maps refused): that init is of no use.
    kill(static_cast<pid_t>(pid), SIGKILL);
    int status;
    while (waitpid(static_cast<pid_t>(pid), &status, 0) < 0 && errno == EINTR) {
    }
    return -1;
}

}  // namespace

int ExitCodeOf(int waitStatus) {
    if (WIFEXITED(waitStatus)) return WEXITSTATUS(waitStatus);
    if (WIFSIGNALED(waitStatus)) return 128 + WTERMSIG(waitStatus);
    return kCannotStart;
}

StartedProgram StartProgram(const KeeperOptions& options, const sigset_t& callerMask) {
    StartedProgram started;
    if (options.isolate) {
        started.pid = StartNamespaceInit(options, callerMask);
        if (started.pid > 0) {
            started.namespaceInit = true;
            return started;
        }
    }
    const pid_t keeper = getpid();
    const pid_t pid = fork();
    if (pid == 0) RunProgram(options, callerMask, keeper);
    started.pid = pid;
    return started;
}
