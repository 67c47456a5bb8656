/*
 * Declines every file: no head matches, and decoding answers NotOurs().
 */
#include "thumbs/worker/jxl_decode.h"

bool LooksLikeJxl(const uint8_t*, size_t) { return false; }

DecodeOutcome DecodeJxl(int, int, const WorkerLimits&) { return NotOurs(); }

