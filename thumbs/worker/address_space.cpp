// SPDX-FileCopyrightText: 2026 The Quorvane Pictolith developers
//
// SPDX-License-Identifier: GPL-3.0-or-later

// The soft RLIMIT_AS of the worker around each decode.
#include "thumbs/worker/address_space.h"

#include "thumbs/sandbox/sanitizer_build.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <fcntl.h>
#include <malloc.h>
#include <unistd.h>

namespace {

rlim_t Clamp(uint64_t bytes, rlim_t hard) {
    return hard == RLIM_INFINITY ? static_cast<rlim_t>(bytes) : std::min<rlim_t>(static_cast<rlim_t>(bytes), hard);
}

}  // namespace

AddressSpaceFence::AddressSpaceFence(uint64_t allowance) : allowance_(allowance) {
    // AddressSanitizer maps terabytes of shadow memory; its builds run without the fence, as
    // they run without the sandbox's address-space limit.
    if (kAddressSanitizer || getrlimit(RLIMIT_AS, &original_) != 0) return;
    statm_ = open("/proc/self/statm", O_RDONLY | O_CLOEXEC);
}

AddressSpaceFence::~AddressSpaceFence() {
    if (statm_ >= 0) close(statm_);
}

uint64_t AddressSpaceFence::MappedBytes() const {
    char text[128];
    ssize_t got = 0;
    do {
        got = pread(statm_, text, sizeof text - 1, 0);
    } while (got < 0 && errno == EINTR);
    if (got <= 0) return 0;
    text[got] = '\0';
    return std::strtoull(text, nullptr, 10) * static_cast<uint64_t>(sysconf(_SC_PAGESIZE));
}

void AddressSpaceFence::Begin() {
    if (statm_ < 0) return;
    const uint64_t mapped = MappedBytes();
    if (mapped == 0) return;
    // Free heap kept from earlier files is mapped already and will be used first: it counts
    // against this file's allowance as new mappings would.
    const uint64_t kept = std::min<uint64_t>(mallinfo2().fordblks, mapped);
    soft_ = Clamp(mapped - kept + allowance_ + kAddressSpaceMargin, original_.rlim_max);
    granted_ = false;
    const rlimit fenced{soft_, original_.rlim_max};
    setrlimit(RLIMIT_AS, &fenced);
}

void AddressSpaceFence::Grant(uint64_t bytes) {
    if (statm_ < 0 || soft_ == RLIM_INFINITY) return;
    granted_ = true;
    soft_ = Clamp(uint64_t{soft_} + bytes, original_.rlim_max);
    const rlimit fenced{soft_, original_.rlim_max};
    setrlimit(RLIMIT_AS, &fenced);
}

void AddressSpaceFence::MapOutside(const std::function<void()>& map) {
    if (statm_ < 0 || soft_ == RLIM_INFINITY) {
        map();
        return;
    }
    const uint64_t before = MappedBytes();
    setrlimit(RLIMIT_AS, &original_);
    map();
    const uint64_t after = MappedBytes();
    if (after > before) soft_ = Clamp(uint64_t{soft_} + (after - before), original_.rlim_max);
    const rlimit fenced{soft_, original_.rlim_max};
    setrlimit(RLIMIT_AS, &fenced);
}

void AddressSpaceFence::End() {
    if (statm_ < 0) return;
    // Within the base allowance the freed heap may stay for the next file (the worker's base
    // covers it); a granted file's memory goes back now, before the reply says so.
    if (granted_) malloc_trim(0);
    setrlimit(RLIMIT_AS, &original_);
    soft_ = RLIM_INFINITY;
}
