// Camera RAW files through libraw.
#pragma once

#include "thumbs/worker/decoded_picture.h"
#include "thumbs/worker/worker_limits.h"

#include <cstddef>
#include <cstdint>

// True when the first bytes are a camera RAW file of a common maker (TIFF-based ones included).
bool LooksLikeCameraRaw(const uint8_t* head, size_t length);

DecodeOutcome DecodeCameraRaw(int fd, int side, const WorkerLimits& limits);
