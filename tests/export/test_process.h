// SPDX-FileCopyrightText: 2026 The Quorvane Pictolith developers
//
// SPDX-License-Identifier: GPL-3.0-or-later

// Running a program from a test as a user would: standard output and error captured, in a
// chosen folder, optionally as user nobody, with extra environment or a file-size limit, and
// with a time limit past which its whole process group is killed.
#pragma once

#include "tests/export/test_files.h"

#include <fcntl.h>
#include <grp.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>
#include <utility>
#include <vector>

struct TRun {
    int status = -1;  // exit status, 128 + signal, or -1 when it had to be killed
    std::string out;
    std::string err;
};

struct TRunOptions {
    std::string workingFolder;
    bool asNobody = false;                                         // drop root's privileges in the child
    std::vector<std::pair<std::string, std::string>> environment;  // set in the child
    rlim_t fileSizeLimit = RLIM_INFINITY;                          // SIGXFSZ ignored: writes past it fail
    std::chrono::seconds timeLimit{0};                             // 0: wait as long as it takes
    std::string inputFile = "/dev/null";                           // its standard input
};

inline TRun RunProgram(const std::vector<std::string>& argv, const TRunOptions& options = {}) {
    TTempDir capture;
    chmod(capture.Path().c_str(), 0777);
    const std::string outPath = capture / "out", errPath = capture / "err";
    std::vector<char*> args;
    for (const std::string& arg : argv) args.push_back(const_cast<char*>(arg.c_str()));
    args.push_back(nullptr);

    const pid_t pid = fork();
    if (pid == 0) {
        setpgid(0, 0);
        const int out = open(outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0666);
        const int err = open(errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0666);
        const int nullInput = open(options.inputFile.c_str(), O_RDONLY);
        if (out < 0 || err < 0 || nullInput < 0) _exit(126);
        dup2(nullInput, 0);
        dup2(out, 1);
        dup2(err, 2);
        if (!options.workingFolder.empty() && chdir(options.workingFolder.c_str()) != 0) _exit(126);
        for (const auto& [name, value] : options.environment) setenv(name.c_str(), value.c_str(), 1);
        if (options.fileSizeLimit != RLIM_INFINITY) {
            signal(SIGXFSZ, SIG_IGN);
            const rlimit limit{options.fileSizeLimit, options.fileSizeLimit};
            setrlimit(RLIMIT_FSIZE, &limit);
        }
        if (options.asNobody &&
            (setgroups(0, nullptr) != 0 || setresgid(65534, 65534, 65534) != 0 || setresuid(65534, 65534, 65534) != 0))
            _exit(126);
        execvp(args[0], args.data());
        _exit(127);
    }
    TRun run;
    const auto deadline = std::chrono::steady_clock::now() + options.timeLimit;
    int status = 0;
    for (;;) {
        const pid_t done = waitpid(pid, &status, options.timeLimit.count() > 0 ? WNOHANG : 0);
        if (done == pid) {
            run.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
            break;
        }
        if (done < 0 && errno != EINTR) break;
        if (options.timeLimit.count() > 0 && std::chrono::steady_clock::now() > deadline) {
            kill(-pid, SIGKILL);
            waitpid(pid, &status, 0);
            break;
        }
        if (done == 0) std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    run.out = ReadBytes(outPath);
    run.err = ReadBytes(errPath);
    return run;
}
