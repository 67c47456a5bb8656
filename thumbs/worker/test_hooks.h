// SPDX-FileCopyrightText: 2026 The Quorvane Pictolith developers
//
// SPDX-License-Identifier: GPL-3.0-or-later

// Inputs that make the test build of the worker (pictolith-thumb-worker-test) misbehave on
// purpose, so tests can check that the layer survives a hang, a crash, a wrong answer, a
// network probe, memory use beyond a grant, and that every route out of the sandbox is closed.
// Never linked into the installed worker.
#pragma once

#include "thumbs/worker/worker_limits.h"
#include "thumbs/worker_protocol.h"

// True when the input on `fd` was a hook and has been answered (or never will be).
bool RunTestHook(int fd, const worker_protocol::Request& request, const WorkerLimits& limits);
