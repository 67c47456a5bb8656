// SPDX-FileCopyrightText: 2026 The Quorvane Pictolith developers
//
// SPDX-License-Identifier: GPL-3.0-or-later

// Colour records shared by the platform bitmap, the image buffer and the writers.
#pragma once

#include <cstdint>

struct TIOColorBGR {
    uint8_t B = 0;
    uint8_t G = 0;
    uint8_t R = 0;

    friend bool operator==(const TIOColorBGR&, const TIOColorBGR&) = default;
};

// Builds a colour from the usual red, green, blue order.
constexpr TIOColorBGR RGBColor(uint8_t r, uint8_t g, uint8_t b) { return TIOColorBGR{b, g, r}; }

// Integer luminance, 0..255, with the usual weights of 0.299, 0.587 and 0.114: the grey a colour
// becomes in a grey or one-bit buffer.
constexpr uint8_t Luminance(TIOColorBGR c) {
    return static_cast<uint8_t>((c.R * 299 + c.G * 587 + c.B * 114 + 500) / 1000);
}

// The luminance (21 R + 71 G + 8 B) / 100 by which the writers tell the darker of two colours,
// rounded to nearest with halves to even.
constexpr int RoundedLuminance(TIOColorBGR colour) {
    const int weighted = 21 * colour.R + 71 * colour.G + 8 * colour.B;
    int luminance = weighted / 100;
    const int remainder = weighted % 100;
    if (remainder > 50 || (remainder == 50 && luminance % 2 == 1)) ++luminance;
    return luminance;
}
