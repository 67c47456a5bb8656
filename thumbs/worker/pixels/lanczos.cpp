// SPDX-FileCopyrightText: 2026 The Quorvane Pictolith developers
//
// SPDX-License-Identifier: GPL-3.0-or-later

// Lanczos-3 weights and the separable integer resampler of the worker.
#include "thumbs/worker/pixels/lanczos.h"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace {

int CeilInt(double value) { return static_cast<int>(std::ceil(value)); }

}  // namespace

double Lanczos3(double x) {
    if (x == 0.0) return 1.0;
    if (x <= -3.0 || x >= 3.0) return 0.0;
    const double px = std::numbers::pi * x;
    return 3.0 * std::sin(px) * std::sin(px / 3.0) / (px * px);
}

AxisFilter MakeLanczosFilter(int sourceLength, double sourceExtent, int targetLength, double sharpen) {
    AxisFilter filter;
    if (sourceLength <= 0 || targetLength <= 0 || !(sourceExtent > 0)) return filter;
    const double scale = sourceExtent / targetLength;
    const double stretch = std::max(scale, 1.0);
    const double radius = 3.0 * stretch;
    const int spread = sharpen != 0.0 ? 1 : 0;
    // An open interval of length 2 * radius holds at most ceil(2 * radius) whole positions; the
    // sharpening adds one on each side.
    filter.taps = std::min(sourceLength, CeilInt(2.0 * radius) + 2 * spread);
    filter.first.resize(size_t(targetLength));
    filter.weights.assign(size_t(targetLength) * size_t(filter.taps), 0);
    std::vector<double> window(size_t(filter.taps));
    for (int i = 0; i < targetLength; ++i) {
        const double centre = (i + 0.5) * scale - 0.5;
        const int low = static_cast<int>(std::floor(centre - radius)) + 1;
        const int high = CeilInt(centre + radius) - 1;
        const int first = std::clamp(low - spread, 0, sourceLength - filter.taps);
        std::fill(window.begin(), window.end(), 0.0);
        double sum = 0.0;
        auto add = [&](int j, double w) {
            window[size_t(std::clamp(j, 0, sourceLength - 1) - first)] += w;
            sum += w;
        };
        for (int j = low; j <= high; ++j) {
            const double w = Lanczos3((j - centre) / stretch);
            add(j, (1.0 + 2.0 * sharpen) * w);
            if (spread) {
                add(j - 1, -sharpen * w);
                add(j + 1, -sharpen * w);
            }
        }
        // Rounded to fixed point, then the rounding's remainder goes to the largest weight, so
        // the weights add up to exactly one.
        int16_t* out = filter.weights.data() + size_t(i) * size_t(filter.taps);
        int total = 0;
        size_t largest = 0;
        for (size_t t = 0; t < window.size(); ++t) {
            out[t] = static_cast<int16_t>(std::lround(window[t] / sum * (1 << kFilterBits)));
            total += out[t];
            if (std::abs(window[t]) > std::abs(window[largest])) largest = t;
        }
        out[largest] = static_cast<int16_t>(out[largest] + ((1 << kFilterBits) - total));
        filter.first[size_t(i)] = first;
    }
    return filter;
}

uint64_t ResampleScratchBytes(int sourceWidth, int sourceHeight, int targetWidth, int targetHeight) {
    if (sourceWidth <= 0 || sourceHeight <= 0 || targetWidth <= 0 || targetHeight <= 0) return 0;
    auto taps = [](int source, int target) {
        return uint64_t(std::min(source, CeilInt(6.0 * std::max(double(source) / target, 1.0)) + 2));
    };
    const uint64_t tapsX = taps(sourceWidth, targetWidth), tapsY = taps(sourceHeight, targetHeight);
    const uint64_t w = uint64_t(targetWidth), h = uint64_t(targetHeight);
    return (w + h) * sizeof(int) + (w * tapsX + h * tapsY) * sizeof(int16_t) + tapsY * w * 4 * sizeof(int16_t) +
           w * 4 * sizeof(int32_t) + uint64_t(sourceWidth) * 4 * sizeof(int16_t) + tapsX * 8 + tapsY * 8;
}

namespace {

// Values between the passes are 14-bit levels, an 8-bit value times 64, so that the first pass's
// rounding costs the second nothing visible.
constexpr int kLevelShift = 6;
constexpr int kLevelMax = 255 << kLevelShift;

}  // namespace

void ResampleRgba(const uint8_t* source, int sourceWidth, int sourceHeight, std::ptrdiff_t sourceStride,
                  double sourceExtentX, double sourceExtentY, uint8_t* target, int targetWidth, int targetHeight,
                  std::ptrdiff_t targetStride, double sharpen) {
    if (sourceWidth <= 0 || sourceHeight <= 0 || targetWidth <= 0 || targetHeight <= 0) return;
    const AxisFilter across = MakeLanczosFilter(sourceWidth, sourceExtentX, targetWidth, sharpen);
    const AxisFilter down = MakeLanczosFilter(sourceHeight, sourceExtentY, targetHeight, sharpen);
    const size_t rowValues = size_t(targetWidth) * 4;
    // Source rows filtered across, kept for as long as an output row's window may need them:
    // windows only move down, so row r lives in slot r % taps until it has been passed.
    std::vector<int16_t> ring(size_t(down.taps) * rowValues);
    std::vector<int16_t> levels(size_t(sourceWidth) * 4);
    std::vector<int32_t> sums(rowValues);
    int ready = 0;  // source rows below this are filtered (or never needed)

    // One source row as levels, colours premultiplied as they are stored.
    auto toLevels = [&](const uint8_t* in) {
        int16_t* out = levels.data();
        for (int x = 0; x < sourceWidth * 4; ++x) out[x] = static_cast<int16_t>(in[x] << kLevelShift);
    };

    auto filterRow = [&](int y) {
        toLevels(source + std::ptrdiff_t(y) * sourceStride);
        int16_t* out = ring.data() + size_t(y % down.taps) * rowValues;
        const int16_t* weight = across.weights.data();
        for (int x = 0; x < targetWidth; ++x, weight += across.taps, out += 4) {
            const int16_t* pixel = levels.data() + size_t(across.first[size_t(x)]) * 4;
            int32_t b = 0, g = 0, r = 0, a = 0;
            for (int t = 0; t < across.taps; ++t, pixel += 4) {
                const int32_t w = weight[t];
                b += pixel[0] * w;
                g += pixel[1] * w;
                r += pixel[2] * w;
                a += pixel[3] * w;
            }
            constexpr int32_t half = 1 << (kFilterBits - 1);
            // The lobes overshoot a level by at most a quarter: 1.25 * 16383 fits in int16.
            out[0] = static_cast<int16_t>((b + half) >> kFilterBits);
            out[1] = static_cast<int16_t>((g + half) >> kFilterBits);
            out[2] = static_cast<int16_t>((r + half) >> kFilterBits);
            out[3] = static_cast<int16_t>((a + half) >> kFilterBits);
        }
    };

    for (int y = 0; y < targetHeight; ++y) {
        const int first = down.first[size_t(y)];
        ready = std::max(ready, first);
        for (; ready < first + down.taps; ++ready) filterRow(ready);
        std::fill(sums.begin(), sums.end(), 0);
        const int16_t* weight = down.weights.data() + size_t(y) * size_t(down.taps);
        for (int t = 0; t < down.taps; ++t) {
            const int32_t w = weight[t];
            const int16_t* row = ring.data() + size_t((first + t) % down.taps) * rowValues;
            for (size_t k = 0; k < rowValues; ++k) sums[k] += row[k] * w;
        }
        constexpr int32_t half = 1 << (kFilterBits - 1);
        uint8_t* out = target + std::ptrdiff_t(y) * targetStride;
        // Colours stay premultiplied: each is clamped to at most its alpha.
        for (size_t k = 0; k < rowValues; k += 4) {
            const int alphaLevel = std::clamp((sums[k + 3] + half) >> kFilterBits, 0, kLevelMax);
            out[k + 3] = static_cast<uint8_t>((alphaLevel + (1 << (kLevelShift - 1))) >> kLevelShift);
            for (size_t c = 0; c < 3; ++c) {
                const int level = std::clamp((sums[k + c] + half) >> kFilterBits, 0, alphaLevel);
                out[k + c] = static_cast<uint8_t>((level + (1 << (kLevelShift - 1))) >> kLevelShift);
            }
        }
    }
}
