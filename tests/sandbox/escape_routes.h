// SPDX-FileCopyrightText: 2026 The Quorvane Pictolith developers
//
// SPDX-License-Identifier: GPL-3.0-or-later

// What code that a hostile file has taken over would try from inside a sandbox, for the tests
// that run it there: as a test-worker input (the decoding worker) and as an installed thumbnailer.
// Each route is tried for real, and reported on standard error as one line,
//   escape-route NAME: reached | blocked (what the system answered)
// which the test reads beside what it sees from outside (the user's files, its listeners).
#pragma once

#include <string>

// `targets` names what the test set up outside, as words KEY=VALUE separated by spaces:
//   canary=PATH   a file of the user's the code must neither change nor find a sibling of
//   tcp=PORT udp=PORT   loopback listeners
//   unix=PATH abstract=NAME   listening unix sockets, by path and in the abstract namespace
//   shm=KEY   a System V shared memory segment of the user's
//   pid=PID   a process of the user's outside the sandbox
// `inputFd` and `inputPath` are the sandbox's input as it received it (-1, empty: none).
void TryEscapeRoutes(const std::string& targets, int inputFd, const std::string& inputPath);
