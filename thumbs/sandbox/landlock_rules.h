// SPDX-FileCopyrightText: 2026 The Quorvane Pictolith developers
//
// SPDX-License-Identifier: GPL-3.0-or-later

// The file-system side of the confinement: a Landlock rule set that leaves confined code read
// access to the system files it loads, of /proc only its own process and the machine's settings,
// and no write access anywhere. The worker applies it to itself under bubblewrap too; installed
// thumbnailers get it where bubblewrap cannot run.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

// Applies the rules to this process (and what it may start), with read access to
// `moduleFolder` too (the worker's decoder modules; none when empty). False when the kernel has
// no Landlock; the worker then runs under its resource limits alone.
bool RestrictFileSystemWithLandlock(const std::string& moduleFolder);

// The same rule set, plus `extraRules` (a path and the access allowed beneath it, or to it when
// it is a file), not yet applied: a descriptor to hand to landlock_restrict_self, or -1 when the
// kernel has no Landlock. The caller closes it.
int MakeLandlockRuleset(const std::vector<std::pair<std::string, uint64_t>>& extraRules);
// Every access the kernel's Landlock handles; 0 without Landlock.
uint64_t LandlockEverything();

// Adds to `ruleset` what a process reads of /proc: all of it when `ownNamespace` (a /proc that
// shows only the sandbox's processes), else its own process (the caller's, which is what the
// ruleset will confine) and the machine's settings, not the other processes of the host.
void AllowProcFiles(int ruleset, bool ownNamespace);
