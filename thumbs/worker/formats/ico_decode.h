// SPDX-FileCopyrightText: 2026 The Quorvane Pictolith developers
//
// SPDX-License-Identifier: GPL-3.0-or-later

// Windows icons and cursors (ICO, CUR).
#pragma once

#include "thumbs/worker/formats/decoded_picture.h"
#include "thumbs/worker/worker_limits.h"

#include <cstddef>
#include <cstdint>

bool LooksLikeIcon(const uint8_t* head, size_t length);

DecodeOutcome DecodeIcon(int fd, int side, const WorkerLimits& limits);
