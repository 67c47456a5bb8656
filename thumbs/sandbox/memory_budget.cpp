// SPDX-FileCopyrightText: 2026 The Quorvane Pictolith developers
//
// SPDX-License-Identifier: GPL-3.0-or-later

// The run's memory budget: one counter under a lock, waited on with a deadline.
#include "thumbs/sandbox/memory_budget.h"

#include "thumbs/sandbox/process.h"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <mutex>

namespace {

struct Budget {
    std::mutex mutex;
    std::condition_variable freed;
    uint64_t inUse = 0;
};

Budget& RunBudget() {
    static Budget* budget = new Budget;  // never destroyed: grants may outlive static destruction
    return *budget;
}

void GiveBack(uint64_t bytes) {
    if (bytes == 0) return;
    Budget& budget = RunBudget();
    {
        std::lock_guard lock(budget.mutex);
        budget.inUse -= bytes;
    }
    budget.freed.notify_all();
}

}  // namespace

MemoryGrant::~MemoryGrant() { GiveBack(bytes_); }

MemoryGrant& MemoryGrant::operator=(MemoryGrant&& other) noexcept {
    if (this != &other) {
        GiveBack(bytes_);
        bytes_ = other.bytes_;
        other.bytes_ = 0;
    }
    return *this;
}

std::optional<MemoryGrant> ReserveRunMemory(uint64_t bytes, int64_t deadlineMs) {
    if (bytes > kRunMemoryBudget) return std::nullopt;
    Budget& budget = RunBudget();
    std::unique_lock lock(budget.mutex);
    // In slices, so that work abandoned meanwhile stops waiting.
    while (budget.inUse + bytes > kRunMemoryBudget) {
        const int64_t left = deadlineMs - SteadyMilliseconds();
        if (left <= 0 || CancelRequested()) return std::nullopt;
        budget.freed.wait_for(lock, std::chrono::milliseconds(std::min<int64_t>(left, kCancelCheckMs)));
    }
    budget.inUse += bytes;
    return MemoryGrant(bytes);
}

uint64_t RunMemoryInUse() {
    Budget& budget = RunBudget();
    std::lock_guard lock(budget.mutex);
    return budget.inUse;
}
