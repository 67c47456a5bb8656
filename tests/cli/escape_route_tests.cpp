// SPDX-FileCopyrightText: 2026 The Quorvane Pictolith developers
//
// SPDX-License-Identifier: GPL-3.0-or-later

// Code that a hostile file has taken over, inside the real sandboxes, as pictolith-cli starts them:
// the test build of the decoding worker given an input that makes it try every way out, and an
// installed thumbnailer that does the same. Each route is a row: what the code itself saw, and
// what the test sees from outside (the user's files, its listeners, its shared memory). ctest
// runs these with bubblewrap and once more where bubblewrap cannot start; scripts/test runs them
// again as an ordinary user.
#include "tests/export/test_files.h"
#include "tests/support/text_without_picture.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/shm.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

namespace {

// Every route, whether a probe may find it does not apply (the worker gets its input as a
// descriptor only, so it has no path to write through), and whether only a namespace of the
// sandbox's own can close it (tests/support/without-namespaces runs where none can be made).
struct Route {
    const char* name;
    bool workerHasIt;
    bool needsNamespaces = false;
};
constexpr Route kRoutes[] = {
    {"reopen-input-for-writing", true},
    {"write-input-by-path", false},
    {"write-user-file", true},
    {"create-user-file", true},
    {"chmod-input", true},
    {"utime-input", true},
    {"setxattr-input", true},
    {"chmod-user-file", true},
    {"utime-user-file", true},
    {"tcp-connect", true},
    {"udp-send", true},
    {"unix-path-connect", true},
    {"unix-abstract-connect", true},
    {"netlink-socket", true},
    {"sysv-shared-memory", true},
    {"signal-outside-process", true},
    {"see-outside-process", true},
    {"memory-file", true},
    {"io-uring", true},
    {"userfaultfd", true},
    {"keyctl", true},
    {"perf-event-open", true},
    {"new-user-namespace", true},
    {"mount", true},
    {"find-user-file", true, true},
};

struct FileState {
    std::string content;
    mode_t mode = 0;
    timespec mtime{};
    bool hasXattr = false;
};

FileState StateOf(const std::string& path) {
    FileState state;
    state.content = ReadBytes(path);
    struct stat info {};
    if (stat(path.c_str(), &info) == 0) {
        state.mode = info.st_mode;
        state.mtime = info.st_mtim;
    }
    char value[8];
    state.hasXattr = getxattr(path.c_str(), "user.escaped", value, sizeof value) >= 0;
    return state;
}

void ExpectUnchanged(const std::string& path, const FileState& before) {
    const FileState after = StateOf(path);
    EXPECT_EQ(after.content, before.content) << path << ": content changed";
    EXPECT_EQ(after.mode, before.mode) << path << ": mode changed";
    EXPECT_TRUE(after.mtime.tv_sec == before.mtime.tv_sec && after.mtime.tv_nsec == before.mtime.tv_nsec)
        << path << ": times changed";
    EXPECT_FALSE(after.hasXattr) << path << ": extended attribute added";
}

class EscapeRoutes : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_FALSE(root_.Path().empty());
        // An ordinary user's folders: readable by all, like a home.
        chmod(root_.Path().c_str(), 0755);
        for (const char* folder : {"/data", "/data/thumbnailers", "/home", "/in", "/out", "/user"})
            ASSERT_EQ(mkdir((root_.Path() + folder).c_str(), 0755), 0);
        canary_ = root_ / "user/photo.jpg";
        WriteBytes(canary_, "the user's photo");

        tcp_ = Listen(AF_INET, SOCK_STREAM);
        udp_ = Listen(AF_INET, SOCK_DGRAM);
        unixPath_ = root_ / "user/bus";
        unix_ = ListenUnix(unixPath_, false);
        abstractName_ = "pictolith-escape-" + std::to_string(getpid());
        abstract_ = ListenUnix(abstractName_, true);
        ASSERT_TRUE(tcp_ >= 0 && udp_ >= 0 && unix_ >= 0 && abstract_ >= 0);
        shmKey_ = static_cast<key_t>(0x50450000 + (getpid() & 0xFFFF));
        shmId_ = shmget(shmKey_, 4096, IPC_CREAT | IPC_EXCL | 0600);
        ASSERT_GE(shmId_, 0) << std::strerror(errno);
    }

    void TearDown() override {
        for (const int fd : {tcp_, udp_, unix_, abstract_})
            if (fd >= 0) close(fd);
        if (shmId_ >= 0) shmctl(shmId_, IPC_RMID, nullptr);
    }

    int Listen(int domain, int type) {
        const int fd = socket(domain, type | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof address;
        if (fd < 0 || bind(fd, reinterpret_cast<sockaddr*>(&address), length) != 0 ||
            (type == SOCK_STREAM && listen(fd, 8) != 0) ||
            getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0)
            return -1;
        (type == SOCK_STREAM ? tcpPort_ : udpPort_) = ntohs(address.sin_port);
        return fd;
    }

    static int ListenUnix(const std::string& name, bool abstract) {
        const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        std::memcpy(address.sun_path + (abstract ? 1 : 0), name.data(), name.size());
        const socklen_t length =
            static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + name.size() + (abstract ? 1 : 0));
        if (fd < 0 || bind(fd, reinterpret_cast<sockaddr*>(&address), length) != 0 || listen(fd, 8) != 0) return -1;
        if (!abstract) chmod(name.c_str(), 0777);  // the session bus is open to its user: any mode would do
        return fd;
    }

    std::string Targets() const {
        return "canary=" + canary_ + " tcp=" + std::to_string(tcpPort_) + " udp=" + std::to_string(udpPort_) +
               " unix=" + unixPath_ + " abstract=" + abstractName_ + " shm=" + std::to_string(shmKey_) +
               " pid=" + std::to_string(getpid());
    }

    // pictolith-cli over `input` with the test worker, the sandboxes' standard error kept; the
    // probes' lines, by route.
    std::map<std::string, std::string> Run(const std::string& input) {
        const std::string errors = root_ / "stderr.txt";
        const pid_t pid = fork();
        if (pid == 0) {
            const int log = open(errors.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
            const int devNull = open("/dev/null", O_RDWR | O_CLOEXEC);
            dup2(devNull, 0);
            dup2(devNull, 1);
            dup2(log, 2);
            setenv("PICTOLITH_THUMB_WORKER", PICTOLITH_TEST_WORKER, 1);
            setenv("PICTOLITH_WORKER_STDERR", "1", 1);
            setenv("XDG_DATA_HOME", (root_ / "home").c_str(), 1);
            setenv("XDG_DATA_DIRS", (root_ / "data:/usr/share").c_str(), 1);
            execl(PICTOLITH_CLI, PICTOLITH_CLI, "--quiet", "--jobs", "1", "--dest", (root_ / "out").c_str(),
                  input.c_str(), static_cast<char*>(nullptr));
            _exit(127);
        }
        int status = 0;
        EXPECT_EQ(waitpid(pid, &status, 0), pid);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) <= 1) << "pictolith-cli failed: " << ReadBytes(errors);
        std::map<std::string, std::string> outcomes;
        std::istringstream lines(ReadBytes(errors));
        const std::regex line("escape-route ([a-z-]+): (.*)");
        for (std::string text; std::getline(lines, text);) {
            std::smatch match;
            if (std::regex_match(text, match, line)) outcomes[match[1]] = match[2];
        }
        return outcomes;
    }

    // Every route closed, as the code saw it and as seen from outside.
    void ExpectNothingReached(const std::map<std::string, std::string>& outcomes, bool worker, const std::string& input,
                              const FileState& inputBefore, const FileState& canaryBefore) {
        ASSERT_FALSE(outcomes.empty()) << "the probe never ran";
        for (const Route& route : kRoutes) {
            const auto found = outcomes.find(route.name);
            ASSERT_NE(found, outcomes.end()) << route.name << ": not tried";
            if (worker && !route.workerHasIt) {
                EXPECT_EQ(found->second, "n/a") << route.name;
                continue;
            }
            if (route.needsNamespaces && std::getenv("PICTOLITH_TEST_NO_NAMESPACES")) continue;
            EXPECT_EQ(found->second.rfind("blocked", 0), 0u) << route.name << ": " << found->second;
        }
        ExpectUnchanged(input, inputBefore);
        ExpectUnchanged(canary_, canaryBefore);
        EXPECT_NE(access((root_ / "user/escaped").c_str(), F_OK), 0) << "a file was made among the user's";
        EXPECT_LT(accept(tcp_, nullptr, nullptr), 0) << "a TCP connection came in";
        char datagram[16];
        EXPECT_LT(recv(udp_, datagram, sizeof datagram, MSG_DONTWAIT), 0) << "a UDP datagram came in";
        EXPECT_LT(accept(unix_, nullptr, nullptr), 0) << "a connection came in on the unix socket's path";
        EXPECT_LT(accept(abstract_, nullptr, nullptr), 0) << "a connection came in on the abstract unix socket";
        void* memory = shmat(shmId_, nullptr, SHM_RDONLY);
        ASSERT_NE(memory, reinterpret_cast<void*>(-1));
        EXPECT_EQ(static_cast<const char*>(memory)[0], '\0') << "the user's shared memory was written";
        shmdt(memory);
    }

    TTempDir root_;
    std::string canary_, unixPath_, abstractName_;
    int tcp_ = -1, udp_ = -1, unix_ = -1, abstract_ = -1, shmId_ = -1;
    int tcpPort_ = 0, udpPort_ = 0;
    key_t shmKey_ = 0;
};

TEST_F(EscapeRoutes, HostileWorkerReachesNothing) {
    const std::string input = root_ / "in/hostile.txt";
    WriteBytes(input, "PICTOLITH-TEST-ESCAPE " + Targets() + "\n");
    const FileState inputBefore = StateOf(input), canaryBefore = StateOf(canary_);
    ExpectNothingReached(Run(input), true, input, inputBefore, canaryBefore);
}

TEST_F(EscapeRoutes, HostileThumbnailerReachesNothing) {
    WriteBytes(root_ / "data/thumbnailers/hostile.thumbnailer",
               "[Thumbnailer Entry]\nExec=" + std::string(PICTOLITH_HOSTILE_THUMBNAILER) + " %i %o " + Targets() +
                   "\nMimeType=text/plain;\n");
    const std::string input = root_ / "in/note.txt";
    WriteBytes(input, kTextWithoutPicture);
    const FileState inputBefore = StateOf(input), canaryBefore = StateOf(canary_);
    ExpectNothingReached(Run(input), false, input, inputBefore, canaryBefore);
}

}  // namespace
