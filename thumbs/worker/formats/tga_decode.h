// SPDX-FileCopyrightText: 2026 The Quorvane Pictolith developers
//
// SPDX-License-Identifier: GPL-3.0-or-later

// Truevision TGA pictures.
#pragma once

#include "thumbs/worker/formats/decoded_picture.h"
#include "thumbs/worker/worker_limits.h"

#include <cstddef>
#include <cstdint>

bool LooksLikeTga(const uint8_t* head, size_t length);

DecodeOutcome DecodeTga(int fd, int side, const WorkerLimits& limits);
