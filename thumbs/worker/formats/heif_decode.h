// HEIF, HEIC and AVIF through libheif.
#pragma once

#include "thumbs/worker/formats/decoded_picture.h"
#include "thumbs/worker/worker_limits.h"

extern "C" DecodeOutcome DecodeHeif(int fd, int side, const WorkerLimits& limits);
