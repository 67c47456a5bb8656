// SPDX-FileCopyrightText: 2026 The Quorvane Pictolith developers
//
// SPDX-License-Identifier: GPL-3.0-or-later

// Which system calls confined code may make. Everything confined parses files a stranger may have
// made, with libraries whose next memory-safety bug is a matter of time; code that takes one over
// must find the kernel's surface as small as the job allows.
//
// Two policies, each written out with the reason for every rule in syscall_policy.cpp:
// - the block list, for every sandbox: the calls no thumbnailer or decoder has any business
//   making (namespaces, mounts, sockets, tracing, the kernel's rarely used engines, changing the
//   mode, owner, times or attributes of a file). Installed thumbnailers are other people's
//   programs, so this is all they get: what is not named stays allowed.
// - the worker's allow list, installed by the decoding worker itself once it has started: the
//   calls a decode needs and nothing else.
#pragma once

#include <string>

// The block list compiled for this machine's architecture, as the raw array of BPF instructions
// that the kernel's SECCOMP_SET_MODE_FILTER and bubblewrap's --seccomp take. Empty when it
// cannot be built.
const std::string& BlockListProgram();

// Installs the worker's allow list on every thread of the calling process and every thread it
// starts later. `socketFd` is the worker's one socket: the only descriptor it may send or
// receive on. False when the kernel refused it.
bool ApplyWorkerSyscallPolicy(int socketFd);
