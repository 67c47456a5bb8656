// SPDX-FileCopyrightText: 2026 The Quorvane Pictolith developers
//
// SPDX-License-Identifier: GPL-3.0-or-later

// Photoshop documents (PSD and PSB).
#pragma once

#include "thumbs/worker/formats/decoded_picture.h"
#include "thumbs/worker/worker_limits.h"

#include <cstddef>
#include <cstdint>

bool LooksLikePsd(const uint8_t* head, size_t length);

DecodeOutcome DecodePsd(int fd, int side, const WorkerLimits& limits);
