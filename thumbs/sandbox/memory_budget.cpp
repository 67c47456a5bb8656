// The run's memory budget: one counter under a lock, waited on with a deadline.
#include "thumbs/sandbox/memory_budget.h"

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
    const auto until = std::chrono::steady_clock::time_point(std::chrono::milliseconds(deadlineMs));
    std::unique_lock lock(budget.mutex);
    if (!budget.freed.wait_until(lock, until, [&] { return budget.inUse + bytes <= kRunMemoryBudget; }))
        return std::nullopt;
    budget.inUse += bytes;
    return MemoryGrant(bytes);
}

uint64_t RunMemoryInUse() {
    Budget& budget = RunBudget();
    std::lock_guard lock(budget.mutex);
    return budget.inUse;
}
