// SPDX-FileCopyrightText: 2026 The Quorvane Pictolith developers
//
// SPDX-License-Identifier: GPL-3.0-or-later

// Starting PROGRAM: in the keeper's own namespaces, or under --isolate behind a small init in
// new user, network, mount, PID, IPC, UTS and cgroup namespaces, then confined by Landlock and a
// system-call filter before exec.
#pragma once

#include "thumbs/sandbox/keeper_options.h"

#include <csignal>
#include <sys/types.h>

struct StartedProgram {
    pid_t pid = -1;              // the keeper's child to watch: PROGRAM itself, or the namespace init
    bool namespaceInit = false;  // true when `pid` is the init of a new PID namespace
};

// Forks what runs PROGRAM; pid -1 when not even a fork worked. `callerMask` is the signal mask the
// keeper was started with, which PROGRAM gets back. Namespaces the kernel refuses to this user
// are left out without complaint: the keeper's subreaper and kill still hold the set together.
StartedProgram StartProgram(const KeeperOptions& options, const sigset_t& callerMask);

// The keeper's exit status for a child's wait status: its exit code, or 128 + the signal.
int ExitCodeOf(int waitStatus);

// Where PROGRAM finds the descriptors handed on to it (--memory-file, --pass-fd).
inline constexpr int kMemoryFileFd = 4;
inline constexpr int kPassedFd = 5;

// Exit status when PROGRAM could not be started at all.
inline constexpr int kCannotStart = 126;
