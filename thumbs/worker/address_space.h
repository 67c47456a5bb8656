// SPDX-FileCopyrightText: 2026 The Quorvane Pictolith developers
//
// SPDX-License-Identifier: GPL-3.0-or-later

// Holds the worker to the memory it was granted, by the kernel rather than by the decoders'
// estimates: while a file is decoded, the worker's soft address-space limit sits just above
// what it had mapped when the file came, plus its base allowance, plus what the layer granted,
// plus a margin; afterwards it goes back up (a process may lower its soft limit and raise it
// again up to the hard limit its sandbox set). An allocation past it fails like any other
// out-of-memory, which the decoders take as a refusal.
#pragma once

#include <sys/resource.h>

#include <cstdint>
#include <functional>

// What a decode may map beyond its base allowance and grants without asking: stacks of Qt's pool
// threads (it scales and converts large pictures on them; 8 MB each), font files and the font
// configuration mapped on first use, and the C library's rounding of large blocks. Real decodes
// of ordinary files of every format at thumbnail sizes up to 1024 mapped at most 3 MB beyond
// base allowance and grant (a 2000 x 1500 palette TIFF); the rest is room for two new pool
// threads and fonts.
constexpr uint64_t kAddressSpaceMargin = uint64_t{48} << 20;

class AddressSpaceFence {
public:
    // Opens /proc/self/statm while the file system is still reachable. `allowance` is the base
    // allowance of every decode.
    explicit AddressSpaceFence(uint64_t allowance);
    ~AddressSpaceFence();
    AddressSpaceFence(const AddressSpaceFence&) = delete;
    AddressSpaceFence& operator=(const AddressSpaceFence&) = delete;

    // Before a file: the limit closes in on the current mappings.
    void Begin();
    // `bytes` more were granted for this file.
    void Grant(uint64_t bytes);
    // Runs `map` with the limit lifted, then closes in again with what it mapped added, as part
    // of the worker's base rather than of the file's allowance.
    void MapOutside(const std::function<void()>& map);
    // After a file: the limit as it was, and, when the file was granted memory, the freed heap
    // handed back to the system so the grant's memory is really gone when the reply tells the
    // layer so.
    void End();

    bool Enforced() const { return statm_ >= 0; }

private:
    uint64_t MappedBytes() const;

    uint64_t allowance_;
    int statm_ = -1;
    rlimit original_{};
    rlim_t soft_ = RLIM_INFINITY;
    bool granted_ = false;
};
