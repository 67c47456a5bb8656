// Text a person reads, drawn as the first lines of a page.
#pragma once

#include "thumbs/worker/decoded_picture.h"
#include "thumbs/worker/worker_limits.h"

#include <cstddef>
#include <cstdint>

// Content the layer typed as text; NotOurs when it turns out to be binary.
DecodeOutcome DrawTextPage(int fd, int side, const WorkerLimits& limits);
