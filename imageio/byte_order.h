// SPDX-FileCopyrightText: 2026 The Quorvane Pictolith developers
//
// SPDX-License-Identifier: GPL-3.0-or-later

// Little-endian fields of the binary headers the writers build (BMP, GIF, the JPEG's Exif block).
#pragma once

#include <cstdint>
#include <vector>

inline void PutLE16(uint8_t* at, uint16_t value) {
    at[0] = static_cast<uint8_t>(value);
    at[1] = static_cast<uint8_t>(value >> 8);
}

inline void PutLE32(uint8_t* at, uint32_t value) {
    PutLE16(at, static_cast<uint16_t>(value));
    PutLE16(at + 2, static_cast<uint16_t>(value >> 16));
}

// The same fields appended to a growing block.
inline void AppendLE16(std::vector<uint8_t>& out, uint16_t value) {
    out.resize(out.size() + 2);
    PutLE16(out.data() + out.size() - 2, value);
}

inline void AppendLE32(std::vector<uint8_t>& out, uint32_t value) {
    out.resize(out.size() + 4);
    PutLE32(out.data() + out.size() - 4, value);
}
