/*
 * Declines icons and TGA alike: neither head check matches, and both decodes answer NotOurs().
 */
#include "thumbs/worker/icon_decode.h"

bool LooksLikeIcon(const uint8_t*, size_t) { return false; }

bool LooksLikeTga(const uint8_t*, size_t) { return false; }

DecodeOutcome DecodeIcon(int, int, const WorkerLimits&) { return NotOurs(); }

DecodeOutcome DecodeTga(int, int, const WorkerLimits&) { return NotOurs(); }

