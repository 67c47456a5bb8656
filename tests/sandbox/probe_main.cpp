// SPDX-FileCopyrightText: 2026 The Quorvane Pictolith developers
//
// SPDX-License-Identifier: GPL-3.0-or-later

// What the keeper's tests run as PROGRAM: each mode tries one thing the keeper should allow or
// prevent and answers through its exit status (0: it worked, 1: it did not).
#include <cerrno>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <string>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

int Usage() {
    std::fprintf(stderr,
                 "usage: sandbox_probe touch-forked COUNT MEGABYTES | fork-tree DEPTH | connect-tcp PORT | "
                 "connect-abstract NAME |\n"
                 "       signal PID | see PID | same-user UID GID | fds FD... | write FILE\n");
    return 2;
}

[[noreturn]] void TouchAndWait(size_t megabytes) {
    const size_t bytes = megabytes << 20;
    // Through a volatile pointer, page by page: memory never read back would be optimised away.
    volatile char* memory = static_cast<volatile char*>(std::malloc(bytes));
    if (memory == nullptr) _exit(3);
    for (size_t i = 0; i < bytes; i += 4096) memory[i] = 1;
    for (;;) pause();
}

// Two children per level, each in a session of its own (out of reach of a group kill), then
// every process forks short-lived children without end: a bounded set that never stops forking.
[[noreturn]] void ForkTree(int depth) {
    for (int i = 0; i < 2 && depth > 0; ++i) {
        if (fork() == 0) {
            setsid();
            ForkTree(depth - 1);
        }
    }
    for (;;) {
        const pid_t child = fork();
        if (child == 0) _exit(0);
        if (child > 0) waitpid(child, nullptr, 0);
    }
}

int Report(bool worked, const char* what) {
    if (!worked) std::fprintf(stderr, "sandbox_probe: %s: %s\n", what, std::strerror(errno));
    return worked ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) return Usage();
    const char* mode = argv[1];
    if (std::strcmp(mode, "touch-forked") == 0 && argc == 4) {
        // COUNT processes of MEGABYTES each, every one under the limit alone.
        const int count = std::atoi(argv[2]);
        const size_t megabytes = std::strtoul(argv[3], nullptr, 10);
        for (int i = 1; i < count; ++i)
            if (fork() == 0) TouchAndWait(megabytes);
        TouchAndWait(megabytes);
    }
    if (std::strcmp(mode, "fork-tree") == 0 && argc == 3) ForkTree(std::atoi(argv[2]));
    if (std::strcmp(mode, "connect-tcp") == 0 && argc == 3) {
        const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(static_cast<uint16_t>(std::atoi(argv[2])));
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        return Report(fd >= 0 && connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0, "connect");
    }
    if (std::strcmp(mode, "connect-abstract") == 0 && argc == 3) {
        const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        const size_t length = std::strlen(argv[2]);
        if (length + 1 > sizeof address.sun_path) return Usage();
        std::memcpy(address.sun_path + 1, argv[2], length);  // abstract: a leading NUL
        const auto size = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + 1 + length);
        return Report(fd >= 0 && connect(fd, reinterpret_cast<sockaddr*>(&address), size) == 0, "connect");
    }
    if (std::strcmp(mode, "signal") == 0 && argc == 3) return Report(kill(std::atoi(argv[2]), 0) == 0, "kill");
    if (std::strcmp(mode, "see") == 0 && argc == 3)
        return Report(access(("/proc/" + std::string(argv[2])).c_str(), F_OK) == 0, "/proc");
    if (std::strcmp(mode, "same-user") == 0 && argc == 4)
        return getuid() == std::strtoul(argv[2], nullptr, 10) && getgid() == std::strtoul(argv[3], nullptr, 10) ? 0 : 1;
    if (std::strcmp(mode, "fds") == 0 && argc >= 3) {
        // Bit i of the status: the i-th descriptor named is open.
        int open = 0;
        for (int i = 2; i < argc; ++i)
            if (fcntl(std::atoi(argv[i]), F_GETFD) >= 0) open |= 1 << (i - 2);
        return open;
    }
    if (std::strcmp(mode, "write") == 0 && argc == 3) {
        const int fd = ::open(argv[2], O_WRONLY | O_TRUNC | O_CLOEXEC);
        return Report(fd >= 0 && write(fd, "x", 1) == 1, "write");
    }
    return Usage();
}
