// PNG through libpng, one row at a time, area-averaged straight into the thumbnail: the memory
// a PNG takes does not grow with its pixel count, so a 20000 x 20000 picture costs a few
// megabytes like a small one.
#pragma once

#include "thumbs/worker/worker_limits.h"

#include <QImage>
#include <optional>

// Decodes the PNG read from `fd` (from its start), fitted within side x side. The result is
// RGB32, or ARGB32_Premultiplied when the file has transparency, and carries the colour space of
// an embedded ICC profile (a bare gamma chunk is ignored). Refused (nullopt) when the file is
// broken anywhere up to the end of its pixels, or when the memory its rows need (a picture a
// million pixels wide) was refused.
std::optional<QImage> DecodePng(int fd, int side, const WorkerLimits& limits = WorkerLimits{});
