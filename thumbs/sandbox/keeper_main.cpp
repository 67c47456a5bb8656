// pictolith-sandbox: the keeper of one confined program and of everything that program starts.
//
//   pictolith-sandbox [--memory BYTES] [--processes N] [--time-limit MS] [--isolate]
//                     [--landlock-fd FD] [--control-fd FD] -- PROGRAM [ARG...]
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
// - Every 10 ms it sums the resident memory of the set and counts its processes (the keeper and
//   the namespace init are not counted); over --memory bytes or --processes processes the set is
//   killed and the keeper exits 125. After --time-limit milliseconds it does the same and exits
//   124. 0 means no limit, as does leaving the option out.
// - --control-fd is the read end of a pipe whose write end only the caller holds. End-of-file or
//   any data there (the caller closed it, or died, even by SIGKILL), SIGTERM, SIGINT, SIGHUP, or
//   its parent going away: the set is killed and reaped, and the keeper exits 143, well within
//   two seconds.
// - --isolate: where the kernel allows this user, PROGRAM runs in new user (the user mapped to
//   themselves), network (no interface up), mount and PID namespaces, under an init that ends the
//   namespace when PROGRAM ends. Where it does not, PROGRAM runs without them. Either way,
//   where Landlock has them, PROGRAM may neither bind nor connect TCP, nor signal processes or
//   reach abstract unix sockets outside its own set; no_new_privs is set.
// - --landlock-fd: the caller's Landlock ruleset is applied to PROGRAM before exec.
// - PROGRAM (an absolute path) is exec'd with the keeper's environment, working folder, rlimits
//   and descriptors 0 to 3; every other descriptor is closed in it. It leads a process group of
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
#include <ctime>
#include <fcntl.h>
#include <poll.h>
#include <sys/prctl.h>
#include <sys/signalfd.h>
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

class Keeper {
public:
    Keeper(const KeeperOptions& options, int signals) : options_(options), signals_(signals), self_(getpid()) {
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
        const bool watchSet = options_.memoryBytes > 0 || options_.processes > 0;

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
            if (watchSet && OverLimits()) return Finish(kOverLimit);
            Wait(timeout, true);
        }
    }

private:
    // Sleeps until a signal, the control pipe or `timeoutMs`; notes a request to stop.
    void Wait(int timeoutMs, bool watchControl) {
        pollfd fds[2] = {{signals_, POLLIN, 0}, {options_.controlFd, POLLIN, 0}};
        const nfds_t count = watchControl && options_.controlFd >= 0 ? 2 : 1;
        if (poll(fds, count, timeoutMs) <= 0) return;
        if (count == 2 && fds[1].revents != 0) stop_ = true;
        signalfd_siginfo info;
        while (read(signals_, &info, sizeof info) == static_cast<ssize_t>(sizeof info))
            if (info.ssi_signo != SIGCHLD) stop_ = true;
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
        if (options_.memoryBytes == 0) return false;
        uint64_t resident = 0;
        for (const pid_t pid : descendants_) {
            if (pid == init_) continue;
            resident += tree_.ResidentBytes(pid);
            if (resident > options_.memoryBytes) {
                std::fprintf(stderr, "pictolith-sandbox: memory limit of %llu bytes exceeded\n",
                             static_cast<unsigned long long>(options_.memoryBytes));
                return true;
            }
        }
        return false;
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
            if (reaped_ != reapedBefore) lastDeath = now;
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
                     "[--time-limit MS] [--isolate] [--landlock-fd FD] [--control-fd FD] -- PROGRAM [ARG...]\n",
                     error.c_str());
        return kUsage;
    }
    for (const int fd : {options.controlFd, options.landlockFd})
        if (fd >= 0) fcntl(fd, F_SETFD, FD_CLOEXEC);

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
