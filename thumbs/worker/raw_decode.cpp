/*
 * Handles no camera RAW: detection always answers false, and decoding returns NotOurs.
 */
#include "thumbs/worker/raw_decode.h"

bool LooksLikeCameraRaw(const uint8_t*, size_t) { return false; }

DecodeOutcome DecodeCameraRaw(int, int, const WorkerLimits&) { return NotOurs(); }

