// 8-bit sRGB values and the light they stand for, as 14-bit levels: fine enough that the darkest
// steps of 8-bit sRGB stay apart, small enough that a block of 256 x 256 levels sums in 32 bits.
#pragma once

#include <cstdint>

inline constexpr int kLightLevels = 1 << 14;
inline constexpr int kLightMax = kLightLevels - 1;

struct LightTables {
    uint16_t light[256];          // the light of each 8-bit sRGB value, 0 to kLightMax
    uint8_t srgb[kLightLevels];   // the nearest 8-bit sRGB value of each light level
};

// Filled before main; read per pixel, so no call or first-use check stands in the way.
extern const LightTables kLightTables;

inline const uint16_t* LightOfSrgb() { return kLightTables.light; }
inline const uint8_t* SrgbOfLight() { return kLightTables.srgb; }
