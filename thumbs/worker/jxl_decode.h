// JPEG XL through libjxl.
#pragma once

#include "thumbs/worker/decoded_picture.h"
#include "thumbs/worker/worker_limits.h"

#include <cstddef>
#include <cstdint>

// True for a bare JPEG XL codestream or the ISO container that holds one.
bool LooksLikeJxl(const uint8_t* head, size_t length);

DecodeOutcome DecodeJxl(int fd, int side, const WorkerLimits& limits);
