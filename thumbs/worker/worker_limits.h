// SPDX-FileCopyrightText: 2026 The Quorvane Pictolith developers
//
// SPDX-License-Identifier: GPL-3.0-or-later

// What one decode may take, and how a decoder gets more memory than the worker's base
// allowance: it asks before the step that allocates it, and refuses the file when the answer is
// no.
#pragma once

#include "thumbs/worker_protocol.h"

#include <QtGlobal>
#include <cstdint>
#include <functional>

struct WorkerLimits {
    uint64_t memoryBudget = worker_protocol::kMaxGrant;        // the most one picture may take
    uint64_t baseAllowance = worker_protocol::kBaseAllowance;  // used without asking
    int maxJpegScans = 500;                                    // progressive scans before a JPEG is refused
    qsizetype maxSvgBytes = qsizetype{16} << 20;               // SVG text, compressed or not
    // Asked for `bytes` (the whole of the step's estimate) before a step that needs more than
    // the base allowance; false refuses the file. Unset (a decoder run in-process by tests and
    // fuzzing): anything up to memoryBudget is allowed.
    std::function<bool(uint64_t bytes)> reserveMemory;
    // Runs `map` (a decoder module being loaded, mapped for the rest of the worker's life) with
    // what it maps kept out of this file's memory. Unset: `map` just runs.
    std::function<void(const std::function<void()>& map)> mapOutsideFence;
};

// Runs `map` for the rest of the worker's life: outside the file's memory where that is fenced.
inline void MapForTheWorker(const WorkerLimits& limits, const std::function<void()>& map) {
    if (limits.mapOutsideFence) {
        limits.mapOutsideFence(map);
    } else {
        map();
    }
}

// Whether a step estimated at `bytes` may go ahead: never above the per-picture budget, at once
// within the base allowance, else when the reservation is granted.
inline bool AdmitMemory(const WorkerLimits& limits, uint64_t bytes) {
    if (bytes > limits.memoryBudget) return false;
    if (bytes <= limits.baseAllowance || !limits.reserveMemory) return true;
    return limits.reserveMemory(bytes);
}
