// SPDX-FileCopyrightText: 2026 The Quorvane Pictolith developers
//
// SPDX-License-Identifier: GPL-3.0-or-later

// What the exporter starts never outlives it, and never leaves its caller anything to reap:
// pictolith-cli run with installed thumbnailers written by the test that hang, fork and leave
// their session. scripts/test runs these once more with bubblewrap hidden for real, where the
// fallback sandbox must keep the same promises.
#include "tests/export/test_files.h"
#include "tests/support/process_markers.h"

#include <gtest/gtest.h>

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

namespace {

using process_markers::Marker;
using process_markers::ProcessesWith;
using process_markers::SurvivorsOf;

class ConfinementCli : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_FALSE(root_.Path().empty());
        chmod(root_.Path().c_str(), 0755);
        for (const char* folder : {"/data", "/data/thumbnailers", "/home", "/in", "/out"})
            ASSERT_EQ(mkdir((root_.Path() + folder).c_str(), 0755), 0);
    }

    // A thumbnailer of plain text running the shell script `body`.
    void AddThumbnailer(const std::string& body) {
        const std::string script = root_ / "thumbnailer.sh";
        WriteBytes(script, "#!/bin/sh\n" + body + "\n");
        chmod(script.c_str(), 0755);
        WriteBytes(root_ / "data/thumbnailers/test.thumbnailer",
                   "[Thumbnailer Entry]\nExec=" + script + " %i %o %s\nMimeType=text/plain;\n");
    }

    std::vector<std::string> Inputs(int count) {
        std::vector<std::string> paths;
        for (int i = 0; i < count; ++i) {
            paths.push_back(root_ / ("in/note" + std::to_string(i) + ".txt"));
            WriteBytes(paths.back(), kTextWithoutPicture);
        }
        return paths;
    }

    // pictolith-cli's command line and environment, as execve takes them; made before any fork
    // (the test process has threads, so only async-signal-safe calls may follow a fork).
    struct Command {
        std::vector<std::string> args, env;
        std::vector<char*> argv, envp;
    };
    void PrepareCli(Command& command, const std::vector<std::string>& inputs, int jobs) {
        command.args = {PICTOLITH_CLI, "--quiet", "--jobs", std::to_string(jobs), "--dest", root_ / "out"};
        command.args.insert(command.args.end(), inputs.begin(), inputs.end());
        for (char** entry = environ; *entry; ++entry) {
            const std::string text = *entry;
            if (text.rfind("XDG_DATA_", 0) != 0) command.env.push_back(text);
        }
        command.env.push_back("XDG_DATA_HOME=" + (root_ / "home"));
        command.env.push_back("XDG_DATA_DIRS=" + (root_ / "data") + ":/usr/share");
        for (std::string& arg : command.args) command.argv.push_back(arg.data());
        command.argv.push_back(nullptr);
        for (std::string& entry : command.env) command.envp.push_back(entry.data());
        command.envp.push_back(nullptr);
    }

    // Starts the command with its standard streams on /dev/null.
    static pid_t Start(const Command& command) {
        const pid_t pid = fork();
        if (pid == 0) {
            const int devNull = open("/dev/null", O_RDWR);
            for (int fd = 0; fd < 3; ++fd) dup2(devNull, fd);
            execve(command.argv[0], command.argv.data(), command.envp.data());
            _exit(127);
        }
        return pid;
    }

    // pictolith-cli over one file whose thumbnailer starts a child that leaves its session
    // (`child` on its command line), then hangs (`thumbnailer`).
    pid_t StartWithHangingThumbnailer(const std::string& child, const std::string& thumbnailer) {
        AddThumbnailer("setsid sleep " + child + " < /dev/null > /dev/null 2>&1 &\nsleep " + thumbnailer);
        Command command;
        PrepareCli(command, Inputs(1), 1);
        return Start(command);
    }

    // Whether a process with each marker runs, waiting up to 15 s for them.
    static bool WaitForProcesses(const std::vector<std::string>& markers) {
        for (int i = 0; i < 1500; ++i) {
            if (std::all_of(markers.begin(), markers.end(),
                            [](const std::string& marker) { return !ProcessesWith(marker).empty(); }))
                return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return false;
    }

    TTempDir root_;
};

TEST_F(ConfinementCli, KilledExporterLeavesNoProcessOfItsThumbnailers) {
    // The thumbnailer starts a child that leaves its session, and hangs.
    const std::string child = Marker("987648.1"), thumbnailer = Marker("987648.2");
    const pid_t cli = StartWithHangingThumbnailer(child, thumbnailer);
    ASSERT_GT(cli, 0);
    const bool running = WaitForProcesses({child, thumbnailer});
    kill(cli, SIGKILL);
    waitpid(cli, nullptr, 0);
    ASSERT_TRUE(running) << "the thumbnailer never started";
    EXPECT_TRUE(SurvivorsOf(child, 2000).empty()) << "the thumbnailer's child outlived the exporter";
    EXPECT_TRUE(SurvivorsOf(thumbnailer, 2000).empty()) << "the thumbnailer outlived the exporter";
}

TEST_F(ConfinementCli, AKilledKeeperLeavesNothingPastTheExporter) {
    // The thumbnailer starts a child that leaves its session, then hangs; its keeper is killed.
    const std::string child = Marker("987650.1"), thumbnailer = Marker("987650.2");
    const pid_t cli = StartWithHangingThumbnailer(child, thumbnailer);
    ASSERT_GT(cli, 0);
    const bool running = WaitForProcesses({child, thumbnailer});
    // The keeper is the one whose command line names the thumbnailer after the keeper's own.
    for (const int pid : ProcessesWith(root_ / "thumbnailer.sh")) {
        const std::string line = process_markers::ReadProcFile("/proc/" + std::to_string(pid) + "/cmdline");
        if (line.rfind(PICTOLITH_KEEPER, 0) == 0) kill(pid, SIGKILL);
    }
    int status = 0;
    EXPECT_EQ(waitpid(cli, &status, 0), cli);
    ASSERT_TRUE(running) << "the thumbnailer never started";
    EXPECT_TRUE(SurvivorsOf(child, 2000).empty()) << "the thumbnailer's child outlived the exporter";
    EXPECT_TRUE(SurvivorsOf(thumbnailer, 2000).empty()) << "the thumbnailer outlived the exporter";
}

TEST_F(ConfinementCli, NothingIsLeftForTheCallerToReap) {
    // Every run leaves an orphan behind that ends a little later.
    AddThumbnailer("(sleep 0.05 &)\nexit 0");
    Command command;
    PrepareCli(command, Inputs(12), 2);
    // A parent that takes every orphan of its line (as a service manager or a container's init
    // does) and counts what is left to it once the exporter has exited.
    const pid_t parent = fork();
    if (parent == 0) {
        prctl(PR_SET_CHILD_SUBREAPER, 1, 0, 0, 0);
        const pid_t cli = Start(command);
        int status = 0;
        if (cli < 0 || waitpid(cli, &status, 0) != cli || !WIFEXITED(status) || WEXITSTATUS(status) > 1) _exit(200);
        usleep(500 * 1000);  // the orphans' own time, had any been handed to us
        int left = 0;
        for (;;) {
            const pid_t done = waitpid(-1, nullptr, WNOHANG);
            if (done <= 0) {
                if (done == 0) left += 100;  // children still running
                break;
            }
            ++left;
        }
        _exit(left > 199 ? 199 : left);
    }
    ASSERT_GT(parent, 0);
    int status = 0;
    ASSERT_EQ(waitpid(parent, &status, 0), parent);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_NE(WEXITSTATUS(status), 200) << "the exporter did not run";
    EXPECT_EQ(WEXITSTATUS(status), 0) << "processes left to the exporter's parent (100 per running one)";
}

}  // namespace
