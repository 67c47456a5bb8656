// SPDX-FileCopyrightText: 2026 The Quorvane Pictolith developers
//
// SPDX-License-Identifier: GPL-3.0-or-later

// What runs over large collections share with other tools: the shard a path falls in, and the
// report written as one JSON object per line. Pure functions, no I/O.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

// 64-bit FNV-1a of the bytes of `text`: offset basis 0xcbf29ce484222325, prime 0x100000001b3,
// each byte XORed in before the multiplication. Chosen because any tool (a few lines of shell
// awk, Python or C) computes the same value, so a list can be split ahead of a run.
constexpr uint64_t PathHash(std::string_view text) {
    uint64_t hash = 0xcbf29ce484222325ull;
    for (const char c : text) {
        hash ^= static_cast<unsigned char>(c);
        hash *= 0x100000001b3ull;
    }
    return hash;
}

// The shard, 1 to `count`, that the path text `path` belongs to: PathHash(path) mod count, plus 1.
constexpr unsigned ShardOfPath(std::string_view path, unsigned count) {
    return count == 0 ? 1 : static_cast<unsigned>(PathHash(path) % count) + 1;
}

// Reads "K/N" with 1 <= K <= N <= 1000000 (decimal, nothing else around); false otherwise.
bool ParseShard(const std::string& text, unsigned& index, unsigned& count);

// `bytes` as a JSON string, quotes included. Valid UTF-8 is kept as it is, except that '"', '\\'
// and control characters (below 0x20, and 0x7F) are escaped; each byte that is not part of valid
// UTF-8 becomes \udc80 to \udcff (0xDC00 plus the byte), the lone surrogates by which Python's
// "surrogateescape" stands for such bytes, so the path's exact bytes can be had back
// (os.fsencode(json.loads(line)["source"])) and no name can break the line.
std::string JsonString(std::string_view bytes);
