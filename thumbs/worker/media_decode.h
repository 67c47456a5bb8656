// Music and video through FFmpeg's libraries: a song's embedded cover, a video's frame.
#pragma once

#include "thumbs/worker/decoded_picture.h"
#include "thumbs/worker/worker_limits.h"

#include <cstddef>
#include <cstdint>

// True for the containers of music and video the worker reads.
bool LooksLikeMedia(const uint8_t* head, size_t length);

DecodeOutcome DecodeMedia(int fd, int side, const WorkerLimits& limits);
