// SPDX-FileCopyrightText: 2026 The Quorvane Pictolith developers
//
// SPDX-License-Identifier: GPL-3.0-or-later

// Finding the processes a test's confined programs left running: each test's sleeping processes
// carry a marker of their own in their arguments, found through /proc.
#pragma once

#include <dirent.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

namespace process_markers {

// A number of a test's own for the processes its programs leave sleeping: `base` and this
// process's id, fixed-width, so suites running at the same time never count or kill each other's.
inline std::string Marker(const char* base) {
    char pid[16];
    std::snprintf(pid, sizeof pid, "%07d", static_cast<int>(getpid()));
    return base + std::string(pid);
}

// A small file of /proc; empty when the process is gone (C streams: a C++ stream throws when a
// read fails because the process went meanwhile).
inline std::string ReadProcFile(const std::string& path) {
    std::string text;
    if (FILE* file = std::fopen(path.c_str(), "rb")) {
        char buffer[4096];
        size_t got = 0;
        while ((got = std::fread(buffer, 1, sizeof buffer, file)) > 0) text.append(buffer, got);
        std::fclose(file);
    }
    return text;
}

// Pids of live (not zombie) processes, other than this one, whose command line holds `marker`.
inline std::vector<int> ProcessesWith(const std::string& marker) {
    std::vector<int> found;
    DIR* proc = opendir("/proc");
    while (dirent* item = proc ? readdir(proc) : nullptr) {
        const int pid = std::atoi(item->d_name);
        if (pid <= 0 || pid == getpid()) continue;
        const std::string text = ReadProcFile("/proc/" + std::to_string(pid) + "/cmdline");
        const std::string stat = ReadProcFile("/proc/" + std::to_string(pid) + "/stat");
        const size_t close = stat.rfind(')');
        const bool zombie = close != std::string::npos && close + 2 < stat.size() && stat[close + 2] == 'Z';
        if (!zombie && text.find(marker) != std::string::npos) found.push_back(pid);
    }
    if (proc) closedir(proc);
    return found;
}

// Waits up to `waitMs` for processes holding `marker` to go (the kernel ends a dying PID
// namespace asynchronously); the survivors, killed afterwards so no test leaves any.
inline std::vector<int> SurvivorsOf(const std::string& marker, int waitMs = 2000) {
    std::vector<int> left;
    for (int waited = 0; waited <= waitMs; waited += 10) {
        left = ProcessesWith(marker);
        if (left.empty()) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    for (int pid : left) kill(pid, SIGKILL);
    return left;
}

}  // namespace process_markers
