// SPDX-FileCopyrightText: 2026 The Quorvane Pictolith developers
//
// SPDX-License-Identifier: GPL-3.0-or-later

// The cancel flag of the current thread and the layer's clock.
#include "thumbs/sandbox/cancel_scope.h"

#include <chrono>

namespace {

thread_local const std::atomic<bool>* currentCancel = nullptr;

}  // namespace

CancelScope::CancelScope(const std::atomic<bool>& flag) : previous_(currentCancel) { currentCancel = &flag; }

CancelScope::~CancelScope() { currentCancel = previous_; }

bool CancelRequested() { return currentCancel != nullptr && currentCancel->load(); }

int64_t SteadyMilliseconds() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}
