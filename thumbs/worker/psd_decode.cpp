/*
 * Recognises no PSD: the sniffer always answers false, and the decoder answers NotOurs.
 */
#include "thumbs/worker/psd_decode.h"

bool LooksLikePsd(const uint8_t*, size_t) { return false; }

DecodeOutcome DecodePsd(int, int, const WorkerLimits&) { return NotOurs(); }

