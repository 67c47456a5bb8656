// SPDX-FileCopyrightText: 2026 The Quorvane Pictolith developers
//
// SPDX-License-Identifier: GPL-3.0-or-later

// SVG and SVGZ documents, drawn with Qt SVG once nothing outside the file can be reached.
#pragma once

#include "thumbs/worker/formats/decoded_picture.h"
#include "thumbs/worker/worker_limits.h"

DecodeOutcome DecodeSvg(int fd, int side, const WorkerLimits& limits);
DecodeOutcome DecodeSvgGzip(int fd, int side, const WorkerLimits& limits);

// A gzip stream holds an SVG document when its first inflated bytes look like one; anything
// else compressed is not ours to decode.
bool GzipHoldsSvg(int fd);
