// SPDX-FileCopyrightText: 2026 The Quorvane Pictolith developers
//
// SPDX-License-Identifier: GPL-3.0-or-later

// How each kind of confined program is sandboxed, in one place: the bubblewrap command lines,
// the fallback's Landlock rules for a thumbnailer, and the limits, each with its reason. The
// rules themselves are in landlock_rules.h and syscall_policy.h; starting a sandbox under its
// keeper is process.h.
//
// Two kinds run confined:
// - the decoding worker, our own program, long-lived, fed one file at a time;
// - an installed thumbnailer, someone else's program, started once per file.
// Both get the keeper's limits and the system-call block list. Where bubblewrap starts, it gives
// them namespaces of their own and a read-only view of the system; elsewhere the keeper makes
// what namespaces the kernel allows, and Landlock keeps writes and reads where they belong. The
// worker further confines itself (Landlock under bubblewrap too, and its own allow list).
#pragma once

#include "thumbs/sandbox/process.h"
#include "thumbs/sandbox/sanitizer_build.h"
#include "thumbs/worker_protocol.h"

#include <cstdint>
#include <string>
#include <vector>

// ---- Every sandbox

// bubblewrap (0.8 or later) with every namespace unshared and no further user namespace allowed
// inside, no capabilities (for root too), dying with its parent, a read-only system, a fresh
// /proc, a read-only /dev, a /tmp and /dev/shm of at most `scratchBytes` each (they are memory),
// and the block list of system calls, which it reads from the descriptor StartSandbox hands it
// when ChildLimits::bubblewrap is set. Callers add their binds, environment and program.
std::vector<std::string> BubblewrapSystemArguments(const std::string& bwrap, uint64_t scratchBytes);

// ---- The decoding worker

// The worker under bubblewrap: `worker` (its real path) and the decoder modules beside it bound
// read-only, nothing of the user's (inputs come as descriptors), `env` as its whole environment.
std::vector<std::string> WorkerBubblewrapArguments(const std::string& bwrap, const std::string& worker,
                                                   const std::vector<std::string>& env);

// A worker's limits: `socket` handed on as descriptor 3, `memoryFile` as 4 (the only memory file
// it has, counted by the keeper). Without bubblewrap, the keeper's own root shows the system,
// `worker` (its real path) and its decoder modules.
ChildLimits WorkerSandboxLimits(bool bubblewrap, const std::string& worker, int socket, int memoryFile);

// What the keeper lets a worker's sandbox hold while `granted` bytes are granted to it. An
// AddressSanitizer build's worker holds more for the same work: the shadow of its heap (an
// eighth) and the freed memory it keeps in quarantine (256 MB at most by default).
constexpr uint64_t WorkerResidentLimit(uint64_t granted) {
    const uint64_t limit = worker_protocol::kWorkerResidentBound + granted;
    return kAddressSanitizer ? limit + granted / 8 + (uint64_t{256} << 20) : limit;
}

// ---- An installed thumbnailer

// One thumbnailer's sandbox may hold this much memory in all: resident memory, what it writes
// into its folders, and (with bubblewrap) its /tmp and /dev/shm. A video or document thumbnailer
// needs far less. The run's budget is asked for this much before it starts.
inline constexpr uint64_t kThumbnailerMemoryBytes = uint64_t{384} << 20;
// Largest file a thumbnailer may write; a PNG thumbnail is far smaller.
inline constexpr rlim_t kThumbnailerOutputLimit = rlim_t{32} << 20;

// Where the input and the output folder appear inside bubblewrap, whatever the file's name.
inline constexpr const char* kThumbnailerInputFolder = "/tmp/thumbnailer-input";
inline constexpr const char* kThumbnailerOutputFolder = "/tmp/thumbnailer-output";

// A thumbnailer under bubblewrap: the input bound read-only from descriptor 3 (never by its
// name) at `seenInput`, its private `outFolder` writable at kThumbnailerOutputFolder (its working
// folder), its program bound in when it lives outside the system folders, `env` as its whole
// environment, then `command`.
std::vector<std::string> ThumbnailerBubblewrapArguments(const std::string& seenInput, const std::string& outFolder,
                                                        const std::vector<std::string>& command,
                                                        const std::vector<std::string>& env);

// Without bubblewrap: a Landlock ruleset (-1 without Landlock) that leaves the thumbnailer the
// system read-only, its private `folder` wholly, `inputFd`'s file readable and `program`
// runnable; the keeper adds namespaces where it can.
Descriptor ThumbnailerLandlockRuleset(const std::string& folder, int inputFd, const std::string& program);

// A thumbnailer's limits: `input` handed on as descriptor 3, `folder` (its private folder at
// `folderPath`, open) counted as its memory, `ruleset` applied without bubblewrap, `cpuSeconds`
// of processor time. Without bubblewrap, the keeper's own root shows the system, `program` and
// the private folder (writable), at their real paths.
ChildLimits ThumbnailerSandboxLimits(bool bubblewrap, const std::string& program, const std::string& folderPath,
                                     int input, int folder, int ruleset, rlim_t cpuSeconds);
