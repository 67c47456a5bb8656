// SPDX-FileCopyrightText: 2026 The Quorvane Pictolith developers
//
// SPDX-License-Identifier: GPL-3.0-or-later

// JPEG XL through libjxl.
#pragma once

#include "thumbs/worker/formats/decoded_picture.h"
#include "thumbs/worker/worker_limits.h"

PICTOLITH_MODULE_DECODER(DecodeJxl);
