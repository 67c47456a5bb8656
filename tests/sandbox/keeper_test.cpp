// SPDX-FileCopyrightText: 2026 The Quorvane Pictolith developers
//
// SPDX-License-Identifier: GPL-3.0-or-later

// The keeper as the program runs it: the real binary, PROGRAM a shell script or the probe.
//
// This test program is a child subreaper itself, so anything that outlives the keeper lands here
// instead of with init: TearDown fails a test that leaves any process or zombie behind.
#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cstddef>
#include <csignal>
#include <cstdint>
#include <cstring>
#include <ctime>
#include <dirent.h>
#include <fcntl.h>
#include <filesystem>
#include <ostream>
#include <linux/landlock.h>
#include <netinet/in.h>
#include <sched.h>
#include <string>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace {

// Path of the keeper binary, given at build time; ExecKeeper passes it to execv as argv[0], and
// kProbe is the program most tests hand to the keeper after "--".
const std::string kKeeper = PICTOLITH_KEEPER;
const std::string kProbe = PICTOLITH_SANDBOX_PROBE;

// Uses the monotonic clock so deadlines do not move when the wall clock is set; for example,
// tv_sec 5 and tv_nsec 250000000 give 5250.
int64_t NowMs() {
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<int64_t>(now.tv_sec) * 1000 + now.tv_nsec / 1000000;
}

// Checks the predicate before the clock, so one that already holds returns true even with a zero
// timeout. It returns false only after a failed check made past the deadline, polling every 5 ms
// in between.
template <typename Predicate>
bool WaitUntil(Predicate&& predicate, int timeoutMs) {
    const int64_t end = NowMs() + timeoutMs;
    while (!predicate()) {
        if (NowMs() > end) return false;
        usleep(5000);
    }
    return true;
}

// A descriptor of the test to place at `to` in the keeper.
struct Placement {
    // A descriptor open in this test process; only the forked child's copy is moved, so the parent
    // still owns it and must close it.
    int from;
    int to;
};

// Runs in the freshly forked child and never returns; it exits with 127 when execv fails, so a
// keeper that could not start shows as status 127.
[[noreturn]] void ExecKeeper(const std::vector<std::string>& args, const std::vector<Placement>& placements) {
    // First out of the way, then into place, so that a source is never overwritten by a target.
    std::vector<int> moved;
    // F_DUPFD gives the lowest free descriptor at or above 100, above every target used here (3 to
    // 9). A swap such as 5→3 with 3→5 would otherwise lose a source to an earlier dup2.
    for (const Placement& placement : placements) moved.push_back(fcntl(placement.from, F_DUPFD, 100));
    // dup2 clears FD_CLOEXEC on the target, so each placed descriptor survives execv even though
    // the tests open their pipes and files with O_CLOEXEC.
    for (size_t i = 0; i < placements.size(); ++i) dup2(moved[i], placements[i].to);
    std::vector<char*> argv;
    argv.push_back(const_cast<char*>(kKeeper.c_str()));
    for (const std::string& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
    // execv needs the argument array to end with a null pointer.
    argv.push_back(nullptr);
    execv(argv[0], argv.data());
    _exit(127);
}

// The parent gets the child's pid back at once. Without placements the keeper inherits only this
// process's descriptors that lack close-on-exec, such as the standard streams.
pid_t SpawnKeeper(const std::vector<std::string>& args, const std::vector<Placement>& placements = {}) {
    const pid_t pid = fork();
    if (pid == 0) ExecKeeper(args, placements);
    return pid;
}

// The keeper's exit status as its caller sees it (128 + signal when killed), or -1 when it was
// still running after `timeoutMs` (it is then killed).
int WaitExit(pid_t pid, int timeoutMs) {
    int status = 0;
    // WNOHANG makes waitpid return 0 while the child still runs, so each poll costs at most one
    // system call and the child is reaped as soon as it ends.
    const bool ended = WaitUntil([&] { return waitpid(pid, &status, WNOHANG) == pid; }, timeoutMs);
    if (!ended) {
        // Kill and reap a keeper that overran, so that TearDown does not also count it as a
        // leftover.
        kill(pid, SIGKILL);
        waitpid(pid, &status, 0);
        return -1;
    }
    // For example, "exit 3" gives 3 and death by SIGKILL gives 128 + 9 = 137, which matches how a
    // shell reports it.
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

std::vector<pid_t> ChildrenOfThisProcess() {
    std::vector<pid_t> children;
    // The children file sits under each thread and lists the children that thread forked, so
    // gettid picks the thread that ran the forks in these tests.
    const std::string path = "/proc/self/task/" + std::to_string(gettid()) + "/children";
    if (FILE* file = std::fopen(path.c_str(), "r")) {
        long pid;
        while (std::fscanf(file, "%ld", &pid) == 1) children.push_back(static_cast<pid_t>(pid));
        std::fclose(file);
    }
    return children;
}

// Kills and reaps whatever this subreaper inherited; true when there was anything.
bool CollectLeftovers() {
    bool any = false;
    for (;;) {
        int status;
        // A positive result reaps one ended child, 0 means children remain but none has ended, and
        // a negative one (ECHILD) means no children are left.
        const pid_t reaped = waitpid(-1, &status, WNOHANG);
        if (reaped > 0) {
            any = true;
            continue;
        }
        // This is the only way out of the loop: it comes once every child, inherited or not, has
        // been reaped.
        if (reaped < 0) return any;
        any = true;
        // Live children remain, so SIGKILL each one listed and block until one is reaped, then go
        // round again until waitpid reports none left.
        for (const pid_t child : ChildrenOfThisProcess()) kill(child, SIGKILL);
        waitpid(-1, &status, 0);
    }
}

// True when a process runs `sleep SECONDS` (the tests use unlikely durations as markers, which
// shows on the host whether or not the process is in a PID namespace of its own).
bool SleepRunning(long seconds) {
    // Arguments in /proc/PID/cmdline are separated by NUL bytes, so "sleep\0N\0" matches only a
    // command whose base name is sleep with N as its single argument. Any extra argument fails the
    // comparison, because it runs to the end of the string.
    const std::string wanted = "sleep" + std::string(1, '\0') + std::to_string(seconds) + std::string(1, '\0');
    bool found = false;
    DIR* proc = opendir("/proc");
    while (dirent* entry = readdir(proc)) {
        // Process directories are numeric and a pid never starts with 0, so a first character from
        // 1 to 9 skips every other entry in /proc.
        if (entry->d_name[0] < '1' || entry->d_name[0] > '9') continue;
        const std::string path = std::string("/proc/") + entry->d_name + "/cmdline";
        const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
        if (fd < 0) continue;
        char buffer[256];
        // Only the first 256 bytes are read; a marker command line is far shorter, so cutting off
        // longer ones cannot hide a match.
        const ssize_t n = read(fd, buffer, sizeof buffer);
        close(fd);
        if (n <= 0) continue;
        const std::string cmdline(buffer, static_cast<size_t>(n));
        // /usr/bin/sleep or sleep: compare the base name and the argument.
        const size_t slash = cmdline.rfind('/', cmdline.find('\0'));
        if (cmdline.compare(slash == std::string::npos ? 0 : slash + 1, std::string::npos, wanted) == 0) {
            found = true;
            break;
        }
    }
    closedir(proc);
    return found;
}

long NewMarker() {
    static long next = 0;
    // Markers do not repeat within a run of up to 16 calls in one process, and they differ between
    // processes. For example, pid 1000 gives 7016000 first, then up to 7016015, then 7016000
    // again.
    return 7000000 + static_cast<long>(getpid()) * 16 + next++ % 16;
}

// Given a null attribute, size 0 and the version flag, the system call returns the highest
// Landlock ABI the kernel supports, or -1 when Landlock is unavailable.
long LandlockAbi() { return syscall(SYS_landlock_create_ruleset, nullptr, 0, LANDLOCK_CREATE_RULESET_VERSION); }

// Whether this user may make the namespaces --isolate asks for, tried in a throwaway child.
bool CanMakeNamespaces() {
    const pid_t pid = fork();
    // The unshare is tried in a child that exits at once, so this process keeps its own namespaces
    // whatever the result is.
    if (pid == 0) _exit(unshare(CLONE_NEWUSER | CLONE_NEWNET | CLONE_NEWPID | CLONE_NEWNS) == 0 ? 0 : 1);
    int status = 0;
    waitpid(pid, &status, 0);
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// A Landlock ruleset that forbids writing to any file, or -1 without Landlock.
int NoWriteRuleset() {
    if (LandlockAbi() < 1) return -1;
    landlock_ruleset_attr attributes{};
    // Only file writing is handled and no rules are added, so a process restricted by this ruleset
    // may not open any file for writing, while every other access stays allowed.
    attributes.handled_access_fs = LANDLOCK_ACCESS_FS_WRITE_FILE;
    // The result is the ruleset's descriptor, which the caller owns and must close, or -1 when it
    // could not be made.
    return static_cast<int>(syscall(SYS_landlock_create_ruleset, &attributes, sizeof attributes, 0));
}

std::vector<std::string> Sh(const std::string& script) { return {"/bin/sh", "-c", script}; }

// `a` is taken by value so that the caller's vector stays unchanged and the joined copy can be
// returned.
std::vector<std::string> Concat(std::vector<std::string> a, const std::vector<std::string>& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

class KeeperTest : public ::testing::Test {
protected:
    // As a subreaper, this process receives every orphaned descendant instead of init. That is
    // what lets CollectLeftovers find processes that escaped the keeper, and what lets tests wait
    // for a keeper whose parent was killed.
    static void SetUpTestSuite() { ASSERT_EQ(prctl(PR_SET_CHILD_SUBREAPER, 1, 0, 0, 0), 0); }

    void SetUp() override {
        // mkdtemp replaces the XXXXXX in place, which is why the pattern is a mutable string that
        // afterwards holds the created directory's name.
        std::string pattern = (std::filesystem::temp_directory_path() / "pictolith-keeper-XXXXXX").string();
        ASSERT_NE(mkdtemp(pattern.data()), nullptr);
        dir_ = pattern;
    }

    void TearDown() override {
        // Runs after every test, so a test that passed still fails if anything it started is still
        // alive or unreaped.
        EXPECT_FALSE(CollectLeftovers()) << "processes outlived the keeper or were left unreaped";
        std::error_code ignored;
        std::filesystem::remove_all(dir_, ignored);
    }

    std::filesystem::path dir_;
};

// ---- Exit status -------------------------------------------------------------------------------

struct StatusCase {
    const char* name;
    std::vector<std::string> args;  // everything after the keeper's own name
    int expected;
};

void PrintTo(const StatusCase& c, std::ostream* out) { *out << c.name; }

// The table below expects 126 when the program cannot be executed and 2 for any usage error.
// Otherwise the expected status is the program's own, or 128 + signal when the program is killed.
class ExitStatusTest : public KeeperTest, public ::testing::WithParamInterface<StatusCase> {};

TEST_P(ExitStatusTest, ReportsProgramStatusOrWhyItDidNotRun) {
    const pid_t keeper = SpawnKeeper(GetParam().args);
    EXPECT_EQ(WaitExit(keeper, 10000), GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(
    Table, ExitStatusTest,
    ::testing::Values(StatusCase{"ExitZero", Concat({"--"}, Sh("exit 0")), 0},
                      StatusCase{"ExitThree", Concat({"--"}, Sh("exit 3")), 3},
                      StatusCase{"KilledBySignal", Concat({"--"}, Sh("kill -KILL $$")), 128 + SIGKILL},
                      StatusCase{"IsolatedExitThree", Concat({"--isolate", "--"}, Sh("exit 3")), 3},
                      StatusCase{"IsolatedKilledBySignal", Concat({"--isolate", "--"}, Sh("kill -USR1 $$")),
                                 128 + SIGUSR1},
                      StatusCase{"MissingProgram", {"--", "/nonexistent/pictolith-program"}, 126},
                      StatusCase{"IsolatedMissingProgram", {"--isolate", "--", "/nonexistent/pictolith-program"}, 126},
                      StatusCase{"RelativeProgram", {"--", "sh", "-c", "exit 0"}, 2},
                      StatusCase{"NoSeparator", {"/bin/true"}, 2},
                      StatusCase{"NoProgram", {"--memory", "1000", "--"}, 2},
                      StatusCase{"UnknownOption", {"--memroy", "1000", "--", "/bin/true"}, 2},
                      StatusCase{"NumberWithSuffix", {"--memory", "256M", "--", "/bin/true"}, 2},
                      StatusCase{"NegativeNumber", {"--processes", "-1", "--", "/bin/true"}, 2},
                      StatusCase{"NumberTooLarge", {"--time-limit", "18446744073709551616", "--", "/bin/true"}, 2},
                      StatusCase{"MissingValue", {"--processes", "--", "/bin/true"}, 2},
                      StatusCase{"OptionTwice", {"--isolate", "--isolate", "--", "/bin/true"}, 2},
                      StatusCase{"ControlFdNotOpen", {"--control-fd", "987", "--", "/bin/true"}, 2},
                      StatusCase{"ControlFdIsStdout", {"--control-fd", "1", "--", "/bin/true"}, 2},
                      StatusCase{"ViewWithoutIsolate", {"--view", "/usr", "--", "/bin/true"}, 2},
                      StatusCase{"RelativeView", {"--isolate", "--view", "usr", "--", "/bin/true"}, 2}),
    [](const auto& info) { return std::string(info.param.name); });

// ---- Processes that leave their parent ---------------------------------------------------------

class DescendantsTest : public KeeperTest, public ::testing::WithParamInterface<bool> {
protected:
    // When the parameter is false this is empty, so the same test runs with and without --isolate.
    std::vector<std::string> IsolateOption() const {
        return GetParam() ? std::vector<std::string>{"--isolate"} : std::vector<std::string>{};
    }
};

TEST_P(DescendantsTest, SetsidAndDoubleForkedProcessesEndWithProgram) {
    const long setsidMarker = NewMarker(), orphanMarker = NewMarker();
    const std::string go = (dir_ / "go").string();
    // setsid moves one sleeper into a session of its own, and the subshell's "sleep &" orphans the
    // other one. The shell then waits for the go file, so the program stays alive until both
    // sleepers have been seen.
    const std::string script = "setsid sleep " + std::to_string(setsidMarker) + " & ( sleep " +
                               std::to_string(orphanMarker) + " & ); while [ ! -e '" + go +
                               "' ]; do sleep 0.01; done; exit 0";
    const pid_t keeper = SpawnKeeper(Concat(Concat(IsolateOption(), {"--"}), Sh(script)));
    // Both markers must be visible before the go file exists; otherwise the program could exit
    // before its descendants had started, and the checks below would prove nothing.
    ASSERT_TRUE(WaitUntil([&] { return SleepRunning(setsidMarker) && SleepRunning(orphanMarker); }, 10000));

    std::FILE* file = std::fopen(go.c_str(), "w");
    ASSERT_NE(file, nullptr);
    std::fclose(file);
    // The program exits with 0 and the keeper must report that status, and both detached sleepers
    // must already be gone by the time it returns.
    EXPECT_EQ(WaitExit(keeper, 10000), 0);
    EXPECT_FALSE(SleepRunning(setsidMarker));
    EXPECT_FALSE(SleepRunning(orphanMarker));
}

enum class Stop { CallerKilled, ControlClosed, Terminated };

void PrintTo(Stop stop, std::ostream* out) {
    *out << (stop == Stop::CallerKilled ? "caller killed" : stop == Stop::ControlClosed ? "control closed" : "SIGTERM");
}

class StopTest : public KeeperTest, public ::testing::WithParamInterface<std::tuple<Stop, bool>> {};

// All three ways of stopping are expected to end in status 143, that is 128 + SIGTERM (15), within
// the 2000 ms given to WaitExit.
TEST_P(StopTest, KillsWholeSetWithinTwoSeconds) {
    const auto [how, isolate] = GetParam();
    const long setsidMarker = NewMarker(), orphanMarker = NewMarker(), programMarker = NewMarker();
    const std::string script = "setsid sleep " + std::to_string(setsidMarker) + " & ( sleep " +
                               std::to_string(orphanMarker) + " & ); exec sleep " + std::to_string(programMarker);
    int control[2];
    // The read end becomes descriptor 5 in the keeper, given as --control-fd. The keeper learns of
    // a stop when every write end is closed.
    ASSERT_EQ(pipe2(control, O_CLOEXEC), 0);
    std::vector<std::string> args = {"--control-fd", "5"};
    if (isolate) args.push_back("--isolate");
    args = Concat(Concat(args, {"--"}), Sh(script));

    pid_t keeper = -1, caller = -1;
    if (how == Stop::CallerKilled) {
        // A caller of its own that holds the write end, so that it can be SIGKILLed.
        int report[2];
        // This pipe carries the keeper's pid from the intermediate caller back to the test, since
        // the keeper is the caller's child and not this process's.
        ASSERT_EQ(pipe2(report, O_CLOEXEC), 0);
        caller = fork();
        if (caller == 0) {
            const pid_t child = fork();
            if (child == 0) ExecKeeper(args, {{control[0], 5}});
            if (write(report[1], &child, sizeof child) != sizeof child) _exit(1);
            // The caller keeps its inherited write end of the control pipe open by pausing until
            // it is killed.
            for (;;) pause();
        }
        close(report[1]);
        // With the test's own write end closed, the caller holds the only one, so killing it
        // closes the pipe.
        close(control[1]);
        ASSERT_EQ(read(report[0], &keeper, sizeof keeper), static_cast<ssize_t>(sizeof keeper));
        close(report[0]);
    } else {
        keeper = SpawnKeeper(args, {{control[0], 5}});
    }
    // From here on only the keeper holds the control pipe's read end.
    close(control[0]);
    ASSERT_TRUE(WaitUntil(
        [&] { return SleepRunning(setsidMarker) && SleepRunning(orphanMarker) && SleepRunning(programMarker); },
        10000));

    switch (how) {
    case Stop::CallerKilled:
        kill(caller, SIGKILL);
        waitpid(caller, nullptr, 0);  // the keeper is this subreaper's child from here on
        break;
    case Stop::ControlClosed: close(control[1]); break;
    case Stop::Terminated:
        kill(keeper, SIGTERM);  // the control pipe stays open meanwhile
        break;
    }
    EXPECT_EQ(WaitExit(keeper, 2000), 143);
    // In the Terminated case the write end was kept open during the stop to show that SIGTERM
    // alone is enough; it is closed only now.
    if (how == Stop::Terminated) close(control[1]);
    EXPECT_FALSE(SleepRunning(setsidMarker));
    EXPECT_FALSE(SleepRunning(orphanMarker));
    EXPECT_FALSE(SleepRunning(programMarker));
}

INSTANTIATE_TEST_SUITE_P(Modes, DescendantsTest, ::testing::Bool(),
                         [](const auto& info) { return info.param ? "Isolated" : "Plain"; });

std::string StopCaseName(const ::testing::TestParamInfo<std::tuple<Stop, bool>>& info) {
    // Indexed by the enum's value, so this order must stay the same as in the declaration of Stop.
    static const char* const names[] = {"CallerKilled", "ControlClosed", "Terminated"};
    return std::string(names[static_cast<int>(std::get<0>(info.param))]) +
           (std::get<1>(info.param) ? "Isolated" : "Plain");
}

INSTANTIATE_TEST_SUITE_P(
    Ways, StopTest,
    ::testing::Combine(::testing::Values(Stop::CallerKilled, Stop::ControlClosed, Stop::Terminated), ::testing::Bool()),
    StopCaseName);

// ---- Limits ------------------------------------------------------------------------------------

struct LimitCase {
    const char* name;
    std::vector<std::string> args;
    int expected;
};

void PrintTo(const LimitCase& c, std::ostream* out) { *out << c.name; }

class LimitTest : public KeeperTest, public ::testing::WithParamInterface<LimitCase> {};

TEST_P(LimitTest, KillsTheSetOverItsLimit) {
    const pid_t keeper = SpawnKeeper(GetParam().args);
    EXPECT_EQ(WaitExit(keeper, 30000), GetParam().expected);
}

// `count` sleepers of `seconds` each beside the shell: count + 1 processes in the set.
std::vector<std::string> Sleepers(int count, const char* seconds) {
    // The shell waits for every sleeper, so the program lives as long as its sleepers do; for
    // example, a count of 15 gives 16 processes.
    return Sh("i=0; while [ $i -lt " + std::to_string(count) + " ]; do sleep " + seconds + " & i=$((i+1)); done; wait");
}

// Four processes of 200 MiB each (the probe shifts MEGABYTES by 20). Each stays under the
// 268435456-byte (256 MiB) limit on its own, but together they reach 800 MiB.
const std::vector<std::string> kFourTimes200MB = {kProbe, "touch-forked", "4", "200"};

// Over a memory or process limit the keeper is expected to exit with 125, and over the time limit
// with 124. With 40 sleepers the set has 41 processes, above the limit of 16.
INSTANTIATE_TEST_SUITE_P(
    Table, LimitTest,
    ::testing::Values(
        // Four processes, each under the limit alone: the set's sum is what counts.
        LimitCase{"MemoryOfWholeSet", Concat({"--memory", "268435456", "--"}, kFourTimes200MB), 125},
        LimitCase{"IsolatedMemoryOfWholeSet", Concat({"--isolate", "--memory", "268435456", "--"}, kFourTimes200MB),
                  125},
        LimitCase{"TooManyProcesses", Concat({"--processes", "16", "--"}, Sleepers(40, "30")), 125},
        LimitCase{"IsolatedTooManyProcesses", Concat({"--isolate", "--processes", "16", "--"}, Sleepers(40, "30")),
                  125},
        // Exactly 16: neither the keeper nor the namespace init counts.
        LimitCase{"ProcessesAtLimit", Concat({"--processes", "16", "--"}, Sleepers(15, "1")), 0},
        LimitCase{"IsolatedProcessesAtLimit", Concat({"--isolate", "--processes", "16", "--"}, Sleepers(15, "1")), 0},
        LimitCase{"TimeLimit", Concat({"--time-limit", "200", "--"}, Sh("exec sleep 30")), 124},
        // Hundreds of sessions, all forking while the keeper kills them.
        LimitCase{"TimeLimitOnForkingSessions", {"--time-limit", "500", "--", kProbe, "fork-tree", "7"}, 124},
        LimitCase{"IsolatedTimeLimitOnForkingSessions",
                  {"--isolate", "--time-limit", "500", "--", kProbe, "fork-tree", "7"},
                  124},
        LimitCase{"ZeroMeansNoLimit",
                  Concat({"--memory", "0", "--processes", "0", "--time-limit", "0", "--"}, Sleepers(3, "0.2")), 0}),
    [](const auto& info) { return std::string(info.param.name); });

// ---- Isolation ---------------------------------------------------------------------------------

TEST_F(KeeperTest, IsolatedProgramCannotReachTheHost) {
    const bool namespaces = CanMakeNamespaces();
    const long abi = LandlockAbi();
    // The test is skipped only when neither user namespaces nor Landlock ABI 4 or later is
    // available, since each probe below states which of the two it needs.
    if (!namespaces && abi < 4)
        GTEST_SKIP() << "this user may not make user namespaces and Landlock (ABI " << abi
                     << ") has no network rules: --isolate has nothing to isolate with here";

    // The host's services the probe tries to reach: a TCP listener on loopback, an abstract
    // unix socket, and this test process (to signal).
    const int tcp = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    // Port 0 from the zeroed address lets the kernel choose a free port, which getsockname then
    // reads back for the probe.
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(bind(tcp, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    ASSERT_EQ(listen(tcp, 8), 0);
    socklen_t length = sizeof address;
    ASSERT_EQ(getsockname(tcp, reinterpret_cast<sockaddr*>(&address), &length), 0);

    const std::string abstractName = "pictolith-keeper-test-" + std::to_string(getpid());
    const int unixSocket = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un unixAddress{};
    unixAddress.sun_family = AF_UNIX;
    // sun_path[0] stays zero from the value-initialisation, which makes the name abstract. The
    // address length counts that leading NUL but no trailing one, and the probe must build the
    // same length to connect.
    std::memcpy(unixAddress.sun_path + 1, abstractName.data(), abstractName.size());
    const auto unixLength = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + 1 + abstractName.size());
    ASSERT_EQ(bind(unixSocket, reinterpret_cast<sockaddr*>(&unixAddress), unixLength), 0);
    ASSERT_EQ(listen(unixSocket, 8), 0);

    struct Probe {
        const char* what;
        std::vector<std::string> args;
        bool available;  // the kernel offers this user a way to block it
        int isolated;    // the probe's status under --isolate
    };
    const Probe probes[] = {
        {"TCP to loopback", {"connect-tcp", std::to_string(ntohs(address.sin_port))}, true, 1},
        {"abstract unix socket", {"connect-abstract", abstractName}, namespaces || abi >= 6, 1},
        {"signal outside the set", {"signal", std::to_string(getpid())}, namespaces || abi >= 6, 1},
        {"see a process outside the set", {"see", std::to_string(getpid())}, namespaces, 1},
        // Isolated, the program is still its user, with nothing added.
        {"same user", {"same-user", std::to_string(getuid()), std::to_string(getgid())}, true, 0},
    };
    for (const Probe& probe : probes) {
        SCOPED_TRACE(probe.what);
        if (!probe.available) {
            std::printf("not checked here (no namespaces, Landlock ABI %ld): %s\n", abi, probe.what);
            continue;
        }
        const std::vector<std::string> program = Concat({kProbe}, probe.args);
        // Each probe must succeed without confinement first; otherwise a failure under --isolate
        // would not show that the keeper blocked it.
        EXPECT_EQ(WaitExit(SpawnKeeper(Concat({"--"}, program)), 10000), 0) << "the probe fails even unconfined";
        EXPECT_EQ(WaitExit(SpawnKeeper(Concat({"--isolate", "--"}, program)), 10000), probe.isolated);
    }
    close(tcp);
    close(unixSocket);
}

TEST_F(KeeperTest, IsolatedProgramSeesOnlyItsViews) {
    if (!CanMakeNamespaces()) GTEST_SKIP() << "this user may not make user namespaces: no root of its own";
    // The secret file lies in the test directory outside every view, so seeing it would show that
    // the host's tree leaked through.
    const std::string secret = (dir_ / "secret").string(), own = (dir_ / "own").string();
    ASSERT_EQ(mkdir(own.c_str(), 0700), 0);
    ASSERT_EQ(close(open(secret.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600)), 0);
    std::vector<std::string> args = {"--isolate"};
    // The last path does not exist, and the run is still expected to succeed, so a view missing on
    // the host must not stop the program from starting.
    for (const char* path : {"/usr", "/bin", "/lib", "/lib64", "/dev/null", "/nonexistent/is-left-out"})
        args = Concat(args, {"--view", path});
    args = Concat(args, {"--view-writable", own, "--"});
    // Each check that fails sets its bit.
    const std::string script =
        "s=0; "
        "[ -e " +
        secret +
        " ] && s=$((s|1)); "                  // a file beside the view
        "[ -e /etc/passwd ] && s=$((s|2)); "  // the host's settings
        "touch /usr/pictolith-test 2>/dev/null && s=$((s|4)); "
        "touch /pictolith-test 2>/dev/null && s=$((s|8)); "
        "echo made > " +
        own +
        "/made || s=$((s|16)); "
        "[ -r /proc/self/status ] || s=$((s|32)); "  // a /proc of its own
        "[ -e /proc/" +
        std::to_string(getpid()) +
        " ] && s=$((s|64)); "
        "echo > /dev/null || s=$((s|128)); "
        "exit $s";
    // Each failed check sets its own bit, so a nonzero status names the checks that failed; for
    // example, 6 means /etc/passwd was visible and /usr was writable.
    EXPECT_EQ(WaitExit(SpawnKeeper(Concat(args, Sh(script))), 10000), 0);
    // The file the program wrote inside the writable view must appear in the host's folder.
    EXPECT_EQ(access((own + "/made").c_str(), F_OK), 0) << "the writable view is the host's folder";
}

// ---- Descriptors -------------------------------------------------------------------------------

TEST_F(KeeperTest, OnlyStandardStreamsAndThreeReachProgram) {
    const int file = open((dir_ / "three").c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
    int control[2];
    ASSERT_EQ(pipe2(control, O_CLOEXEC), 0);
    const int ruleset = NoWriteRuleset();
    const int unrelated = open("/dev/null", O_RDONLY | O_CLOEXEC);
    ASSERT_GE(file, 0);
    ASSERT_GE(unrelated, 0);

    std::vector<std::string> args = {"--control-fd", "7"};
    // Descriptor 3 is a plain file, 7 is the control pipe, 8 is the caller's ruleset (when
    // Landlock exists) and 9 is unrelated. The probe reports them as bits 0 to 3 in that order.
    std::vector<Placement> placements = {{file, 3}, {control[0], 7}, {unrelated, 9}};
    if (ruleset >= 0) {
        args = Concat(args, {"--landlock-fd", "8"});
        placements.push_back({ruleset, 8});
    }
    // Status bit i: the i-th descriptor named is open in PROGRAM. Only 3 (bit 0) may be.
    const pid_t keeper = SpawnKeeper(Concat(args, {"--", kProbe, "fds", "3", "7", "8", "9"}), placements);
    // A status of 1 means only bit 0 (descriptor 3) was open in the program; without Landlock,
    // descriptor 8 is never placed and its bit stays clear anyway.
    EXPECT_EQ(WaitExit(keeper, 10000), 1);
    close(control[1]);
    for (const int fd : {file, control[0], ruleset, unrelated})
        if (fd >= 0) close(fd);
}

TEST_F(KeeperTest, CallersRulesetConfinesProgram) {
    const int ruleset = NoWriteRuleset();
    if (ruleset < 0) GTEST_SKIP() << "no Landlock in this kernel";
    const std::string target = (dir_ / "target").string();
    const int fd = open(target.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
    ASSERT_GE(fd, 0);
    close(fd);
    const std::vector<std::string> program = {"--", kProbe, "write", target};
    // Unconfined, the probe must be able to write the file (status 0), and only then does the
    // confined run's status 1 show the ruleset's effect.
    EXPECT_EQ(WaitExit(SpawnKeeper(program), 10000), 0);
    // The ruleset placed at descriptor 8 and named with --landlock-fd forbids all file writes, so
    // the same probe must now report failure with status 1.
    EXPECT_EQ(WaitExit(SpawnKeeper(Concat({"--landlock-fd", "8"}, program), {{ruleset, 8}}), 10000), 1);
    close(ruleset);
}

}  // namespace
