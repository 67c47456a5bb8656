// SPDX-FileCopyrightText: 2026 The Quorvane Pictolith developers
//
// SPDX-License-Identifier: GPL-3.0-or-later

// The system-call policies of the sandboxes, through libseccomp.
#include "thumbs/sandbox/syscall_policy.h"

#include <seccomp.h>

#include <cerrno>
#include <fcntl.h>
#include <linux/sched.h>
#include <sched.h>
#include <sys/ioctl.h>
#include <sys/mman.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <ucontext.h>
#include <initializer_list>
#include <mutex>

namespace {

// Every namespace a clone or unshare could make.
constexpr uint64_t kNamespaceFlags = CLONE_NEWNS | CLONE_NEWUSER | CLONE_NEWPID | CLONE_NEWNET | CLONE_NEWIPC |
                                     CLONE_NEWUTS | CLONE_NEWCGROUP
#ifdef CLONE_NEWTIME
                                     | CLONE_NEWTIME
#endif
    ;

// Owns a libseccomp context.
class Filter {
public:
    explicit Filter(uint32_t defaultAction) : context_(seccomp_init(defaultAction)) {}
    ~Filter() {
        if (context_) seccomp_release(context_);
    }
    Filter(const Filter&) = delete;
    Filter& operator=(const Filter&) = delete;

    bool Valid() const { return context_ != nullptr && ok_; }
    scmp_filter_ctx Get() const { return context_; }

    // A rule for a call known by name; calls this machine's libseccomp or kernel does not know
    // need no rule (the block list's default lets them through only when they do not exist).
    void Rule(uint32_t action, const char* name, std::initializer_list<scmp_arg_cmp> conditions = {}) {
        const int number = seccomp_syscall_resolve_name(name);
        if (number == __NR_SCMP_ERROR) return;
        Add(action, number, conditions);
    }
    // A rule for calls newer than the system's libseccomp, by their number on this architecture.
    void RuleByNumber(uint32_t action, int number) { Add(action, number, {}); }

private:
    // A filter missing one of its rules is not the policy: any refused rule makes it invalid.
    void Add(uint32_t action, int number, std::initializer_list<scmp_arg_cmp> conditions) {
        if (!context_) return;
        const int result = seccomp_rule_add_array(context_, action, number, static_cast<unsigned>(conditions.size()),
                                                  conditions.size() ? conditions.begin() : nullptr);
        if (result != 0 && result != -EEXIST) {
            std::fprintf(stderr, "pictolith: system call rule %d refused: %d\n", number, result);
            ok_ = false;
        }
    }

    scmp_filter_ctx context_;
    bool ok_ = true;
};

// Comparisons below name all three of SCMP_A*'s fields (the second datum only masked ones read, 0
// elsewhere), so no field of the structure is left to an initializer's default.

// The calls every sandboxed program is refused, each with EPERM unless said otherwise, so that
// a library probing one sees an ordinary failure instead of dying.
void AddBlockList(Filter& filter) {
    const uint32_t refuse = SCMP_ACT_ERRNO(EPERM);

    // New namespaces would give the code a user namespace of its own, and in it mounts, raw and
    // packet sockets and netfilter; the sandbox has made every namespace it needs already.
    for (const char* name : {"unshare", "setns", "mount", "umount2", "pivot_root", "chroot", "move_mount", "open_tree",
                             "fsopen", "fsconfig", "fsmount", "fspick", "mount_setattr"})
        filter.Rule(refuse, name);
    filter.Rule(refuse, "clone", {SCMP_A0(SCMP_CMP_MASKED_EQ, kNamespaceFlags, kNamespaceFlags)});
    for (uint64_t flag = 1; flag != 0; flag <<= 1) {
        if ((kNamespaceFlags & flag) != 0) filter.Rule(refuse, "clone", {SCMP_A0(SCMP_CMP_MASKED_EQ, flag, flag)});
    }
    // clone3 passes its flags in memory, where a filter cannot look: the C library falls back to
    // clone, whose flags are checked above, when clone3 "does not exist".
    filter.Rule(SCMP_ACT_ERRNO(ENOSYS), "clone3");

    // No network of any kind: TCP, UDP, raw, packet, netlink, and unix sockets by path or in the
    // abstract namespace (a desktop's session bus is one, and through it the power to start
    // programs). Connected pairs made with socketpair stay: libraries use them to wake threads.
    filter.Rule(SCMP_ACT_ERRNO(EACCES), "socket");
    filter.Rule(refuse, "socketpair", {SCMP_A0(SCMP_CMP_NE, AF_UNIX, 0)});

    // Another process's memory or its descriptors.
    for (const char* name :
         {"ptrace", "process_vm_readv", "process_vm_writev", "pidfd_getfd", "kcmp", "process_madvise"})
        filter.Rule(refuse, name);

    // The kernel's rarely used engines, where its memory-safety bugs are found year after year,
    // and nothing a decoder uses: asynchronous rings, page-fault handling in user space, keys,
    // performance counters, BPF, fanotify, handles that open any file of a mount.
    for (const char* name :
         {"io_uring_setup", "io_uring_enter", "io_uring_register", "userfaultfd", "keyctl", "add_key", "request_key",
          "perf_event_open", "bpf", "fanotify_init", "open_by_handle_at", "name_to_handle_at", "lookup_dcookie",
          "uselib", "vm86", "vm86old", "iopl", "ioperm", "modify_ldt"})
        filter.Rule(refuse, name);

    // The machine's state: modules, kexec, swap, clocks, accounting, quotas, the kernel log.
    for (const char* name :
         {"init_module",  "finit_module",  "delete_module", "kexec_load", "kexec_file_load", "reboot",
          "swapon",       "swapoff",       "acct",          "quotactl",   "quotactl_fd",     "syslog",
          "settimeofday", "clock_settime", "clock_adjtime", "adjtimex",   "sethostname",     "setdomainname",
          "vhangup",      "nfsservctl",    "personality"})
        filter.Rule(refuse, name);

    // The System V and POSIX message queues and shared memory of the user's other programs
    // (where the sandbox could not have an IPC namespace of its own, they would be the host's).
    for (const char* name :
         {"shmget", "shmat", "shmctl", "shmdt", "msgget", "msgsnd", "msgrcv", "msgctl", "semget", "semop", "semtimedop",
          "semctl", "mq_open", "mq_unlink", "mq_timedsend", "mq_timedreceive", "mq_notify", "mq_getsetattr"})
        filter.Rule(refuse, name);

    // Memory files hold memory that no process's resident size shows. A sandbox that needs
    // scratch space has its own small /tmp, whose size is bounded.
    filter.Rule(refuse, "memfd_create");
    filter.Rule(refuse, "memfd_secret");

    // Typing into a terminal the sandbox was started from.
    filter.Rule(refuse, "ioctl", {SCMP_A1(SCMP_CMP_MASKED_EQ, 0xFFFFFFFFu, TIOCSTI)});
    filter.Rule(refuse, "ioctl", {SCMP_A1(SCMP_CMP_MASKED_EQ, 0xFFFFFFFFu, TIOCLINUX)});

    // A file's mode, owner, times and extended attributes: read-only mounts and Landlock keep
    // writes away from the user's files, but neither stops these on a descriptor the sandbox was
    // handed (its input), and Landlock none of them by path.
    for (const char* name :
         {"chmod", "fchmod", "fchmodat", "chown", "fchown", "lchown", "fchownat", "utime", "utimes", "futimesat",
          "utimensat", "setxattr", "lsetxattr", "fsetxattr", "removexattr", "lremovexattr", "fremovexattr"})
        filter.Rule(refuse, name);
#if defined(__x86_64__)
    // The same, and the mount calls, in forms newer than this system's libseccomp knows.
    for (const int number : {452 /* fchmodat2 */, 463 /* setxattrat */, 466 /* removexattrat */,
                             467 /* open_tree_attr */, 469 /* file_setattr */})
        filter.RuleByNumber(refuse, number);
#endif
}

// The worker's own calls, beyond which everything fails with EPERM. None of the block list's
// calls is among them: the worker gets that list too, from bubblewrap or its keeper, before it starts.
void AddWorkerAllowList(Filter& filter, int socketFd) {
    const uint32_t allow = SCMP_ACT_ALLOW;
    // The C library falls back to clone, checked below, when clone3 "does not exist".
    filter.Rule(SCMP_ACT_ERRNO(ENOSYS), "clone3");

    // Reading its input and the files it loads: the system's libraries, Qt's plugins, fonts and
    // the decoder modules (Landlock and the sandbox's mounts decide which). Opening is allowed
    // for reading only, so no route to a file, a /proc/self/fd reopen included, gives a writable
    // descriptor. openat2 carries its flags in memory: "not here", and the C library uses openat.
    // (O_TMPFILE's own bit: the C library's constant includes O_DIRECTORY, which reading takes.)
    const uint64_t writeFlags = O_WRONLY | O_RDWR | O_CREAT | O_TRUNC | O_APPEND | (O_TMPFILE & ~O_DIRECTORY);
    filter.Rule(allow, "openat", {SCMP_A2(SCMP_CMP_MASKED_EQ, writeFlags, 0)});
    filter.Rule(allow, "open", {SCMP_A1(SCMP_CMP_MASKED_EQ, writeFlags, 0)});
    filter.Rule(SCMP_ACT_ERRNO(ENOSYS), "openat2");
    for (const char* name :
         {"read",       "pread64",     "readv",  "preadv",     "preadv2",    "lseek",    "fadvise64",
          "close",      "close_range", "fstat",  "newfstatat", "statx",      "stat",     "lstat",
          "fstatfs",    "statfs",      "access", "faccessat",  "faccessat2", "readlink", "readlinkat",
          "getdents64", "getcwd",      "dup",    "dup2",       "dup3",       "fcntl"})
        filter.Rule(allow, name);

    // Writing: its answers and error messages, and pictures stored inside other files, which are
    // copied into the one memory file it was handed so that the decoders can read them from a
    // descriptor. Its input is open for reading only, so none of these can reach it.
    for (const char* name : {"write", "writev", "pwrite64", "ftruncate"}) filter.Rule(allow, name);

    // The socket it was started with, and no other: requests with their descriptors in, answers out.
    for (const char* name : {"recvmsg", "recvfrom", "sendmsg"})
        filter.Rule(allow, name, {SCMP_A0(SCMP_CMP_EQ, static_cast<uint64_t>(socketFd), 0)});
    filter.Rule(allow, "sendto", {SCMP_A0(SCMP_CMP_EQ, static_cast<uint64_t>(socketFd), 0), SCMP_A4(SCMP_CMP_EQ, 0, 0)});

    // Memory: the decoders' buffers, libraries and modules mapped when a file first needs them
    // (so executable mappings too), the address-space fence it lowers and raises around each
    // file, and huge pages for large pictures.
    for (const char* name : {"mmap", "munmap", "mremap", "mprotect", "madvise", "brk", "mlock", "munlock", "getrlimit",
                             "setrlimit", "prlimit64", "get_mempolicy", "set_mempolicy", "membarrier"})
        filter.Rule(allow, name);

    // Threads (codecs decode on several) and the C library's bookkeeping of them; clone only for
    // a thread of this process, never a new process or namespace.
    filter.Rule(allow, "clone", {SCMP_A0(SCMP_CMP_MASKED_EQ, CLONE_THREAD | kNamespaceFlags, CLONE_THREAD)});
    for (const char* name : {"futex",
                             "futex_waitv",
                             "set_robust_list",
                             "get_robust_list",
                             "rseq",
                             "set_tid_address",
                             "sched_yield",
                             "sched_getaffinity",
                             "sched_getparam",
                             "sched_getscheduler",
                             "getpriority",
                             "exit",
                             "exit_group",
                             "eventfd2",
                             "poll",
                             "ppoll",
                             "pselect6",
                             "select",
                             "epoll_create1",
                             "epoll_ctl",
                             "epoll_wait",
                             "epoll_pwait",
                             "pipe2"})
        filter.Rule(allow, name);

    // Signals: its own handlers and masks, and abort(), which signals the process itself.
    for (const char* name : {"rt_sigaction", "rt_sigprocmask", "rt_sigreturn", "sigaltstack", "restart_syscall"})
        filter.Rule(allow, name);
    const uint64_t self = static_cast<uint64_t>(getpid());
    filter.Rule(allow, "tgkill", {SCMP_A0(SCMP_CMP_EQ, self, 0)});
    filter.Rule(allow, "kill", {SCMP_A0(SCMP_CMP_EQ, self, 0)});

    // Time, identity and the machine's shape, which libraries ask about (the number of
    // processors for their threads, the memory for their caches, random seeds).
    for (const char* name :
         {"clock_gettime", "clock_getres", "clock_nanosleep", "nanosleep", "gettimeofday", "time",
          "times",         "getrusage",    "getpid",          "gettid",    "getppid",      "getuid",
          "geteuid",       "getgid",       "getegid",         "getresuid", "getresgid",    "getgroups",
          "uname",         "sysinfo",      "getrandom",       "arch_prctl"})
        filter.Rule(allow, name);
    // prctl for thread names and the dumpable and capability queries of the run-times, nothing
    // that changes what the process may do.
    for (const int option :
         {PR_SET_NAME, PR_GET_NAME, PR_GET_DUMPABLE, PR_SET_DUMPABLE, PR_CAPBSET_READ, PR_GET_NO_NEW_PRIVS, PR_SET_VMA})
        filter.Rule(allow, "prctl", {SCMP_A0(SCMP_CMP_EQ, static_cast<uint64_t>(option), 0)});
}

}  // namespace

const std::string& BlockListProgram() {
    static std::once_flag once;
    static std::string program;
    std::call_once(once, [] {
        Filter filter(SCMP_ACT_ALLOW);
        AddBlockList(filter);
        if (!filter.Valid()) return;
        // Exported through a memory file of this process: libseccomp writes to a descriptor.
        const int fd = memfd_create("seccomp", MFD_CLOEXEC);
        if (fd < 0) return;
        if (seccomp_export_bpf(filter.Get(), fd) == 0) {
            const off_t size = lseek(fd, 0, SEEK_CUR);
            std::string bytes(static_cast<size_t>(size > 0 ? size : 0), '\0');
            if (size > 0 && pread(fd, bytes.data(), bytes.size(), 0) == size) program = std::move(bytes);
        }
        close(fd);
    });
    return program;
}

#if defined(__x86_64__)
// Names the refused call on standard error, then fails it with EPERM as the filter would.
void ReportRefusedCall(int, siginfo_t* info, void* context) {
    greg_t* registers = static_cast<ucontext_t*>(context)->uc_mcontext.gregs;
    char line[160];
    const int length = std::snprintf(
        line, sizeof line, "pictolith-thumb-worker: refused system call %d (%llx, %llx, %llx)\n", info->si_syscall,
        static_cast<unsigned long long>(registers[REG_RDI]), static_cast<unsigned long long>(registers[REG_RSI]),
        static_cast<unsigned long long>(registers[REG_RDX]));
    if (length > 0) [[maybe_unused]]
        const ssize_t written = write(2, line, static_cast<size_t>(length));
    registers[REG_RAX] = -EPERM;
}
#endif

bool ApplyWorkerSyscallPolicy(int socketFd) {
    uint32_t refuse = SCMP_ACT_ERRNO(EPERM);
#if defined(__x86_64__)
    // For whoever debugs a worker with its standard error shown: each refused call is named.
    if (std::getenv("PICTOLITH_WORKER_STDERR") != nullptr) {
        struct sigaction action {};
        action.sa_sigaction = ReportRefusedCall;
        action.sa_flags = SA_SIGINFO;
        if (sigaction(SIGSYS, &action, nullptr) == 0) refuse = SCMP_ACT_TRAP;
    }
#endif
    Filter filter(refuse);
    AddWorkerAllowList(filter, socketFd);
    // Threads a library may already have started get it too.
    if (filter.Valid()) seccomp_attr_set(filter.Get(), SCMP_FLTATR_CTL_TSYNC, 1);
    return filter.Valid() && seccomp_load(filter.Get()) == 0;
}
