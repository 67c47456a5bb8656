// SPDX-FileCopyrightText: 2026 The Quorvane Pictolith developers
//
// SPDX-License-Identifier: GPL-3.0-or-later

// One file's time across all the stages that try to make its picture (cache entries, the
// decoder, an installed thumbnailer and the decoding of its output): each stage gets at most its
// own cap, and never more than what is left of the file's time.
#pragma once

#include "thumbs/sandbox/process.h"

#include <algorithm>
#include <cstdint>

class FileDeadline {
public:
    // `totalMs` from now.
    explicit FileDeadline(int64_t totalMs) : end_(SteadyMilliseconds() + totalMs) {}

    // When a stage allowed at most `capMs` must end: now + cap, or the file's end if earlier.
    int64_t StageEnd(int64_t capMs) const { return std::min(end_, SteadyMilliseconds() + capMs); }
    // Also true once the thread's work was abandoned (see CancelScope).
    bool Passed() const { return SteadyMilliseconds() >= end_ || CancelRequested(); }
    int64_t End() const { return end_; }
    // Time spent waiting for what other files hold (run memory, a thumbnailer slot) is not this
    // file's doing: it moves the end, so whether a file gets its picture does not depend on load.
    void Postpone(int64_t ms) { end_ += std::max<int64_t>(0, ms); }

private:
    int64_t end_;
};
