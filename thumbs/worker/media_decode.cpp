/*
 * Recognises no container as media and hands every file back through NotOurs().
 */
#include "thumbs/worker/media_decode.h"

bool LooksLikeMedia(const uint8_t*, size_t) { return false; }

DecodeOutcome DecodeMedia(int, int, const WorkerLimits&) { return NotOurs(); }

