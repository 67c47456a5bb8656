// SPDX-FileCopyrightText: 2026 The Quorvane Pictolith developers
//
// SPDX-License-Identifier: GPL-3.0-or-later

// Qt's image readers, for the formats the worker leaves to them.
#pragma once

#include "thumbs/worker/formats/decoded_picture.h"
#include "thumbs/worker/worker_limits.h"

#include <QImage>
#include <cstdint>
#include <optional>

DecodeOutcome DecodeGifWithQt(int fd, int side, const WorkerLimits& limits);
DecodeOutcome DecodeWebPWithQt(int fd, int side, const WorkerLimits& limits);
DecodeOutcome DecodeTiffWithQt(int fd, int side, const WorkerLimits& limits);

// The picture in the file on `fd` (`fileBytes` long) through the Qt plugin `format` ("png") alone,
// within the limits' memory; `scaled`: read at a reduced size where the plugin can, to at least
// twice what fits side x side.
std::optional<QImage> ReadWithQt(int fd, uint64_t fileBytes, const char* format, int side, const WorkerLimits& limits,
                                 bool scaled);
