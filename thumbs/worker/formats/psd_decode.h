// Photoshop documents (PSD and PSB).
#pragma once

#include "thumbs/worker/formats/decoded_picture.h"
#include "thumbs/worker/worker_limits.h"

#include <cstddef>
#include <cstdint>

bool LooksLikePsd(const uint8_t* head, size_t length);

DecodeOutcome DecodePsd(int fd, int side, const WorkerLimits& limits);
