// SPDX-FileCopyrightText: 2026 The Quorvane Pictolith developers
//
// SPDX-License-Identifier: GPL-3.0-or-later

// The thumbnail scaler: a separable Lanczos-3 reduction of a 32-bit picture in integer
// arithmetic. The filter weights are pure functions, apart from the pixel loops, so tests reach
// them directly.
#pragma once

#include <cstdint>
#include <vector>

// Weights are fixed point with this many fractional bits; each output pixel's weights add up to
// exactly 1 << kFilterBits, so a flat picture stays flat to the last bit.
inline constexpr int kFilterBits = 14;

// The filter of one axis: output pixel i reads `taps` source pixels from first[i] on, with
// weights[i * taps + t]. Source pixels beyond an edge are folded onto the edge pixel, so the
// window always lies inside the source.
struct AxisFilter {
    int taps = 0;
    std::vector<int> first;
    std::vector<int16_t> weights;
};

// Lanczos-3 of x, in source pixels at unit scale: sinc(x) sinc(x / 3) within |x| < 3.
double Lanczos3(double x);

// The filter taking `sourceLength` pixels to `targetLength`. `sourceExtent` is how many pixels
// of the source's own grid the whole picture spans: the source length itself, or less when the
// source is a reduced decode whose last pixel covers only part of a block (a JPEG's 1/8 scale of
// 1001 pixels has 126 pixels spanning 125.125). Output pixel i is centred on the source
// coordinate (i + 0.5) * sourceExtent / targetLength - 0.5, so the centres of the first and last
// pixels of both grids line up with the picture's edges. When reducing, the kernel is stretched
// by the scale so it cuts off at the output's Nyquist frequency. A `sharpen` c other than 0
// convolves the kernel with -c, 1 + 2c, -c at the source's pixel spacing (two taps more).
AxisFilter MakeLanczosFilter(int sourceLength, double sourceExtent, int targetLength, double sharpen = 0.0);

// Resamples a picture of 4 channels of 8 bits (B, G, R, A in memory, colours premultiplied by
// alpha) from sourceWidth x sourceHeight to targetWidth x targetHeight, horizontally first. The
// stored (gamma-encoded) values are filtered as they are, as every reduced decode before the
// scaler averages them: thin dark strokes keep the weight they have to the eye. Results are
// rounded and clamped to 0..255, and each colour to at most its alpha, so the output is again a
// valid premultiplied picture. Scratch is `taps` rows of the output's width and one source row,
// whatever the source's height. `sharpen` is that of MakeLanczosFilter, on both axes.
void ResampleRgba(const uint8_t* source, int sourceWidth, int sourceHeight, std::ptrdiff_t sourceStride,
                  double sourceExtentX, double sourceExtentY, uint8_t* target, int targetWidth, int targetHeight,
                  std::ptrdiff_t targetStride, double sharpen = 0.0);

// Bytes of scratch ResampleRgba allocates for these sizes (filters and rows), so a decoder can
// count it before it starts.
uint64_t ResampleScratchBytes(int sourceWidth, int sourceHeight, int targetWidth, int targetHeight);
