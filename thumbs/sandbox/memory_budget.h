// SPDX-FileCopyrightText: 2026 The Quorvane Pictolith developers
//
// SPDX-License-Identifier: GPL-3.0-or-later

// The memory budget of a whole run, shared by every decoding worker and thumbnailer sandbox of
// this process: a large decode or a thumbnailer takes its share before it starts and gives it
// back when done, so big jobs wait for each other instead of adding up, whatever the number of
// parallel jobs.
#pragma once

#include <cstdint>
#include <optional>

// What the workers and thumbnailers may hold at once beyond each worker's small base allowance.
// With at most 8 workers of about 60 MB each (their code, fonts and base allowance) and the
// program itself, the whole process tree stays under 1.5 GB.
constexpr uint64_t kRunMemoryBudget = uint64_t{768} << 20;

// A share of the run's budget, given back when it goes out of scope.
class MemoryGrant {
public:
    MemoryGrant() = default;
    explicit MemoryGrant(uint64_t bytes) : bytes_(bytes) {}
    ~MemoryGrant();
    MemoryGrant(MemoryGrant&& other) noexcept : bytes_(other.bytes_) { other.bytes_ = 0; }
    MemoryGrant& operator=(MemoryGrant&& other) noexcept;
    MemoryGrant(const MemoryGrant&) = delete;
    MemoryGrant& operator=(const MemoryGrant&) = delete;
    uint64_t Bytes() const { return bytes_; }

private:
    uint64_t bytes_ = 0;
};

// Waits until `bytes` fit beside what others hold, at most until `deadlineMs` (steady clock
// milliseconds). nullopt when the time passed first or `bytes` exceeds the whole budget.
std::optional<MemoryGrant> ReserveRunMemory(uint64_t bytes, int64_t deadlineMs);

// What is granted now (for tests and diagnostics).
uint64_t RunMemoryInUse();
