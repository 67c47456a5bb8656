// Camera RAW files through libraw.
#pragma once

#include "thumbs/worker/formats/decoded_picture.h"
#include "thumbs/worker/worker_limits.h"

extern "C" DecodeOutcome DecodeCameraRaw(int fd, int side, const WorkerLimits& limits);
