// JPEG XL through libjxl.
#pragma once

#include "thumbs/worker/formats/decoded_picture.h"
#include "thumbs/worker/worker_limits.h"

extern "C" DecodeOutcome DecodeJxl(int fd, int side, const WorkerLimits& limits);
