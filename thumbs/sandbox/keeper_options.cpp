// SPDX-FileCopyrightText: 2026 The Quorvane Pictolith developers
//
// SPDX-License-Identifier: GPL-3.0-or-later

#include "thumbs/sandbox/keeper_options.h"

#include <cstring>
#include <fcntl.h>
#include <limits>

namespace {

// Unsigned decimal only: no sign, no spaces, no hex, no suffix, no overflow.
bool ParseUnsigned(const char* text, uint64_t& value) {
    // A null or empty text fails, and `value` is written only once every digit has passed, so a
    // failed parse leaves it as it was.
    if (text == nullptr || *text == '\0') return false;
    uint64_t result = 0;
    for (const char* c = text; *c != '\0'; ++c) {
        if (*c < '0' || *c > '9') return false;
        const uint64_t digit = static_cast<uint64_t>(*c - '0');
        // This rejects overflow before it happens. For "18446744073709551616" the last digit is 6,
        // and the limit is (max − 6) / 10 = 1844674407370955160. The result so far,
        // 1844674407370955161, is above that, so the call fails. With a final 5 instead, the
        // number is accepted as exactly max.
        if (result > (std::numeric_limits<uint64_t>::max() - digit) / 10) return false;
        result = result * 10 + digit;
    }
    value = result;
    return true;
}

// A descriptor the keeper is given must be open, and must not be one of the standard streams,
// which belong to PROGRAM.
bool ParseDescriptor(const char* text, int& fd, std::string& error, const char* option) {
    uint64_t value = 0;
    // Numbers above INT_MAX are refused before the cast, so they cannot wrap into a small
    // descriptor.
    if (!ParseUnsigned(text, value) || value > static_cast<uint64_t>(std::numeric_limits<int>::max())) {
        error = std::string(option) + " wants a descriptor number";
        return false;
    }
    fd = static_cast<int>(value);
    if (fd <= 2) {
        error = std::string(option) + " cannot be a standard stream";
        return false;
    }
    // F_GETFD fails on a closed descriptor. A number the caller never opened is therefore caught
    // here, at parse time, and not later in the keeper.
    if (fcntl(fd, F_GETFD) < 0) {
        error = std::string(option) + " " + text + " is not open";
        return false;
    }
    return true;
}

}  // namespace

bool ParseKeeperOptions(int argc, char** argv, KeeperOptions& options, std::string& error) {
    // Each option is accepted only once. Giving one twice is an error, not a silent override.
    bool seenMemory = false, seenProcesses = false, seenTime = false, seenIsolate = false;
    struct Descriptor {
        const char* name;
        int* fd;
        bool seen;
    };
    // The seen flags in this table are used twice: here, to refuse a repeated option, and after
    // the loop, to compare only the descriptors that were actually given.
    Descriptor descriptors[] = {
        {"--landlock-fd", &options.landlockFd, false},   {"--control-fd", &options.controlFd, false},
        {"--seccomp-fd", &options.seccompFd, false},     {"--pass-fd", &options.passFd, false},
        {"--memory-file", &options.memoryFileFd, false}, {"--scratch-folder", &options.scratchFolderFd, false}};
    int i = 1;
    for (; i < argc; ++i) {
        const char* arg = argv[i];
        // The loop stops with `i` on "--", so whatever follows is never read as an option.
        if (std::strcmp(arg, "--") == 0) break;
        if (std::strcmp(arg, "--isolate") == 0) {
            if (seenIsolate) {
                error = "--isolate given twice";
                return false;
            }
            seenIsolate = options.isolate = true;
            continue;
        }
        struct Numeric {
            const char* name;
            bool* seen;
            uint64_t* value;
        };
        const Numeric numerics[] = {{"--memory", &seenMemory, &options.memoryBytes},
                                    {"--processes", &seenProcesses, &options.processes},
                                    {"--time-limit", &seenTime, &options.timeLimitMs}};
        bool handled = false;
        for (const Numeric& numeric : numerics) {
            if (std::strcmp(arg, numeric.name) != 0) continue;
            if (*numeric.seen) {
                error = std::string(numeric.name) + " given twice";
                return false;
            }
            // The number goes straight into `options`, and its argument is consumed by the ++i
            // below.
            if (i + 1 >= argc || !ParseUnsigned(argv[i + 1], *numeric.value)) {
                error = std::string(numeric.name) + " wants an unsigned decimal number";
                return false;
            }
            *numeric.seen = true;
            ++i;
            handled = true;
        }
        if (handled) continue;
        const bool writableView = std::strcmp(arg, "--view-writable") == 0;
        if (writableView || std::strcmp(arg, "--view") == 0) {
            // A missing argument and a relative path fail alike. A view has no seen flag, so it
            // may be given any number of times.
            if (i + 1 >= argc || argv[i + 1][0] != '/') {
                error = std::string(arg) + " wants an absolute path";
                return false;
            }
            options.views.push_back({argv[i + 1], writableView});
            ++i;
            continue;
        }
        for (Descriptor& descriptor : descriptors) {
            if (std::strcmp(arg, descriptor.name) != 0) continue;
            if (descriptor.seen) {
                error = std::string(arg) + " given twice";
                return false;
            }
            // Passing nullptr when no argument follows makes ParseUnsigned fail, which gives the
            // "wants a descriptor number" error.
            if (!ParseDescriptor(i + 1 < argc ? argv[i + 1] : nullptr, *descriptor.fd, error, arg)) return false;
            descriptor.seen = true;
            ++i;
            handled = true;
            break;
        }
        if (handled) continue;
        error = std::string("unknown option ") + arg;
        return false;
    }
    // Reaching the end of argv without finding "--" is an error of its own.
    if (i >= argc) {
        error = "missing -- before the program";
        return false;
    }
    if (i + 1 >= argc) {
        error = "missing the program after --";
        return false;
    }
    if (argv[i + 1][0] != '/') {
        error = "the program must be an absolute path";
        return false;
    }
    // Each pair is compared once, in table order, and only when both options were given. For
    // example, --pass-fd 7 --control-fd 7 reports "--control-fd and --pass-fd are the same
    // descriptor".
    for (const Descriptor& a : descriptors) {
        for (const Descriptor& b : descriptors) {
            if (&a < &b && a.seen && b.seen && *a.fd == *b.fd) {
                error = std::string(a.name) + " and " + b.name + " are the same descriptor";
                return false;
            }
        }
    }
    // This check runs after the whole line has been read, so --view may come before --isolate.
    if (!options.views.empty() && !options.isolate) {
        error = "--view needs --isolate";
        return false;
    }
    // The pointer refers into argv itself, so the program's arguments end with argv's own
    // terminating null.
    options.programArgv = argv + i + 1;
    return true;
}
