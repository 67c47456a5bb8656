// SPDX-FileCopyrightText: 2026 The Quorvane Pictolith developers
//
// SPDX-License-Identifier: GPL-3.0-or-later

// Work a caller may give up on, and the clock the layer's waits use. Apart from the rest of the
// sandbox layer so that the window and the export run, which only start and abandon such work,
// include no more than this.
#pragma once

#include <atomic>
#include <cstdint>

int64_t SteadyMilliseconds();

// Work its caller has given up on. A thread that may abandon a thumbnail (the window when the
// selection moves on or Cancel is pressed) runs it inside a CancelScope; from then on every wait
// of the layer on that thread (a worker's answer, a sandbox's end, the run's memory, a
// thumbnailer's turn) notices the flag within kCancelCheckMs and gives up, and what it waited
// for is killed. Scopes nest; the innermost counts.
constexpr int kCancelCheckMs = 50;
class CancelScope {
public:
    explicit CancelScope(const std::atomic<bool>& flag);
    ~CancelScope();
    CancelScope(const CancelScope&) = delete;
    CancelScope& operator=(const CancelScope&) = delete;

private:
    const std::atomic<bool>* previous_;
};
// True when the current thread's work was abandoned.
bool CancelRequested();
