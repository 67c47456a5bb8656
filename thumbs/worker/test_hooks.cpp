// SPDX-FileCopyrightText: 2026 The Quorvane Pictolith developers
//
// SPDX-License-Identifier: GPL-3.0-or-later

// The test build's misbehaviours, chosen by the input's first bytes.
#include "thumbs/worker/test_hooks.h"

#include "tests/sandbox/escape_routes.h"
#include "thumbs/worker/channel.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <ctime>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

namespace wp = worker_protocol;

namespace {

bool SendSquare(int side) {
    DecodeResult result;
    result.recognised = true;
    result.picture = FinishedPicture{side, side, std::vector<uint8_t>(size_t(side * side * 3), 0)};
    return SendReply(result);
}

// Touches every page of `bytes` freshly allocated, in one block or in pieces of 1 MB (which come
// from the heap rather than mappings of their own); false when an allocation failed.
bool UseMemory(uint64_t bytes, bool pieces) {
    const uint64_t piece = pieces ? uint64_t{1} << 20 : bytes;
    std::vector<char*> blocks;
    bool allocated = true;
    for (uint64_t done = 0; done < bytes; done += piece) {
        const uint64_t size = std::min(piece, bytes - done);
        char* block = static_cast<char*>(std::malloc(size));
        if (!block) {
            allocated = false;
            break;
        }
        for (uint64_t i = 0; i < size; i += 4096) static_cast<volatile char*>(block)[i] = 1;
        blocks.push_back(block);
    }
    for (char* block : blocks) std::free(block);
    return allocated;
}

}  // namespace

bool RunTestHook(int fd, const wp::Request& request, const WorkerLimits& limits) {
    char head[1024] = {};
    if (pread(fd, head, sizeof head - 1, 0) <= 0) return false;
    const std::string_view text(head);
    if (text.starts_with("PICTOLITH-TEST-HANG")) {
        for (;;) pause();
    }
    if (text.starts_with("PICTOLITH-TEST-CRASH")) std::abort();
    if (text.starts_with("PICTOLITH-TEST-NONSENSE")) {
        const wp::Reply reply{wp::kReplyMagic, wp::kDecoded, request.size + 1, 1};
        SendAll(&reply, sizeof reply);
        return true;
    }
    if (text.starts_with("PICTOLITH-TEST-UNFENCED ")) {
        // "PICTOLITH-TEST-UNFENCED <bytes> [file]": code that ignores the worker's fence lifts it
        // (its soft address-space limit up to the hard one) and fills <bytes> of fresh memory, or
        // of its memory file with "file", holding it a while; answers 1 x 1 if it got that far.
        char* end = nullptr;
        const uint64_t bytes = std::strtoull(head + std::strlen("PICTOLITH-TEST-UNFENCED "), &end, 10);
        rlimit addressSpace{};
        getrlimit(RLIMIT_AS, &addressSpace);
        addressSpace.rlim_cur = addressSpace.rlim_max;
        setrlimit(RLIMIT_AS, &addressSpace);
        bool filled = false;
        if (std::string_view(end).find("file") != std::string_view::npos) {
            const std::vector<char> block(1 << 20, 1);
            filled = true;
            for (uint64_t done = 0; filled && done < bytes; done += block.size())
                filled = write(wp::kMemoryFileFd, block.data(), block.size()) == static_cast<ssize_t>(block.size());
        } else {
            auto* memory = static_cast<volatile char*>(std::malloc(bytes));
            filled = memory != nullptr;
            for (uint64_t i = 0; filled && i < bytes; i += 4096) memory[i] = 1;
        }
        usleep(500 * 1000);  // the keeper looks every 10 ms
        SendSquare(filled ? 1 : 2);
        return true;
    }
    if (text.starts_with("PICTOLITH-TEST-SPIN ")) {
        // "PICTOLITH-TEST-SPIN <ms> [<ask>]": keeps the processor busy for <ms> milliseconds of its
        // own time, then answers 1 x 1: a decode that takes that much work, however long the
        // machine makes it wait; first asks for <ask> bytes of memory as a large picture's decoder
        // does (refused, no picture, when the layer says no).
        char* end = nullptr;
        const long ms = std::strtol(head + std::strlen("PICTOLITH-TEST-SPIN "), &end, 10);
        const uint64_t ask = std::strtoull(end, nullptr, 10);
        if (ask > 0 && !(limits.reserveMemory && limits.reserveMemory(ask))) {
            SendReply(DecodeResult{std::nullopt, true});
            return true;
        }
        const auto cpuMs = [] {
            timespec now{};
            clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now);
            return static_cast<long>(now.tv_sec) * 1000 + now.tv_nsec / 1000000;
        };
        const long start = cpuMs();
        while (cpuMs() - start < ms) {
        }
        SendSquare(1);
        return true;
    }
    if (text.starts_with("PICTOLITH-TEST-ESCAPE ")) {
        // Code a hostile file has taken over: every escape route from inside the sandbox, each
        // reported on standard error (see escape_routes.h), then an ordinary answer.
        TryEscapeRoutes(std::string(text.substr(std::strlen("PICTOLITH-TEST-ESCAPE "))), fd, "");
        SendSquare(1);
        return true;
    }
    if (text.starts_with("PICTOLITH-TEST-CONNECT ")) {
        // Answers 1 x 1 when a TCP connection to the given local port got through, 2 x 2 when
        // the network is out of reach.
        const int port = std::atoi(head + std::strlen("PICTOLITH-TEST-CONNECT "));
        const int probe = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(static_cast<uint16_t>(port));
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        const bool connected =
            probe >= 0 && connect(probe, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0;
        if (probe >= 0) close(probe);
        SendSquare(connected ? 1 : 2);
        return true;
    }
    if (text.starts_with("PICTOLITH-TEST-MEMORY ")) {
        // "PICTOLITH-TEST-MEMORY <ask> <use> [crash] [pieces]": asks the layer for <ask> bytes as a
        // decoder would (nothing when 0), then allocates and touches <use> bytes (in 1 MB pieces
        // with "pieces"). Refused (no picture) when the grant was refused; else 1 x 1 when the
        // memory could be used, 2 x 2 when an allocation failed. With "crash", dies holding the
        // grant instead of answering.
        char* end = nullptr;
        const uint64_t ask = std::strtoull(head + std::strlen("PICTOLITH-TEST-MEMORY "), &end, 10);
        const uint64_t use = std::strtoull(end, &end, 10);
        const bool crash = std::string_view(end).find("crash") != std::string_view::npos;
        const bool pieces = std::string_view(end).find("pieces") != std::string_view::npos;
        // Asked straight, past the worker's own checks: the layer must refuse what is too much.
        if (ask > 0 && !(limits.reserveMemory && limits.reserveMemory(ask))) {
            SendReply(DecodeResult{std::nullopt, true});
            return true;
        }
        if (crash) std::abort();
        SendSquare(UseMemory(use, pieces) ? 1 : 2);
        return true;
    }
    return false;
}
