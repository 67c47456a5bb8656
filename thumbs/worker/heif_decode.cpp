/*
 * Declines every file: no head matches, and decoding answers NotOurs().
 */
#include "thumbs/worker/heif_decode.h"

bool LooksLikeHeif(const uint8_t*, size_t) { return false; }

DecodeOutcome DecodeHeif(int, int, const WorkerLimits&) { return NotOurs(); }

