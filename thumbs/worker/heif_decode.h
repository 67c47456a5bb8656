// HEIF, HEIC and AVIF through libheif.
#pragma once

#include "thumbs/worker/decoded_picture.h"
#include "thumbs/worker/worker_limits.h"

#include <cstddef>
#include <cstdint>

// True when the first bytes are an ISO media file whose brands are still images (HEIF or AVIF).
bool LooksLikeHeif(const uint8_t* head, size_t length);

DecodeOutcome DecodeHeif(int fd, int side, const WorkerLimits& limits);
