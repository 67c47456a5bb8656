// Tables between sRGB-encoded values and linear light.
#include "thumbs/worker/pixels/light_levels.h"

#include <cmath>

namespace {

double SrgbToLinear(double v) {
    return v <= 0.04045 ? v / 12.92 : std::pow((v + 0.055) / 1.055, 2.4);
}

double LinearToSrgb(double v) {
    return v <= 0.0031308 ? v * 12.92 : 1.055 * std::pow(v, 1.0 / 2.4) - 0.055;
}

LightTables MakeLightTables() {
    LightTables t{};
    // Each 8-bit value is scaled to 0..1, decoded and rounded to a level: 128 gives about 0.2159
    // of full light, so level 3536.
    for (int v = 0; v < 256; ++v) t.light[v] = static_cast<uint16_t>(std::lround(SrgbToLinear(v / 255.0) * kLightMax));
    // The inverse table covers all 16384 levels; rounding picks the nearest 8-bit value for each.
    for (int l = 0; l < kLightLevels; ++l)
        t.srgb[l] = static_cast<uint8_t>(std::lround(LinearToSrgb(double(l) / kLightMax) * 255.0));
    return t;
}

}  // namespace

const LightTables kLightTables = MakeLightTables();
