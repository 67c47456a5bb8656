// Tables between sRGB-encoded values and linear light.
#include "thumbs/worker/light_levels.h"

#include <array>
#include <cmath>

namespace {

// The sRGB decoding curve: a straight line up to 0.04045, a 2.4 power above, 0..1 in and out.
double SrgbToLinear(double v) {
    return v <= 0.04045 ? v / 12.92 : std::pow((v + 0.055) / 1.055, 2.4);
}

// Its inverse; 0.0031308 is 0.04045 / 12.92, where the two parts meet.
double LinearToSrgb(double v) {
    return v <= 0.0031308 ? v * 12.92 : 1.055 * std::pow(v, 1.0 / 2.4) - 0.055;
}

}  // namespace

// Built once, on the first call, then shared; each 8-bit value maps to linear light in
// 0..kLightMax.
const uint16_t* LightOfSrgb() {
    static const auto table = [] {
        std::array<uint16_t, 256> t{};
        for (int v = 0; v < 256; ++v) t[size_t(v)] = static_cast<uint16_t>(std::lround(SrgbToLinear(v / 255.0) * kLightMax));
        return t;
    }();
    return table.data();
}

// Each light level l, taken as l / kLightMax, is rounded to the nearest 8-bit sRGB value.
const uint8_t* SrgbOfLight() {
    static const auto table = [] {
        std::array<uint8_t, kLightLevels> t{};
        for (int l = 0; l < kLightLevels; ++l)
            t[size_t(l)] = static_cast<uint8_t>(std::lround(LinearToSrgb(double(l) / kLightMax) * 255.0));
        return t;
    }();
    return table.data();
}
