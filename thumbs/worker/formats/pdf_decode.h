// SPDX-FileCopyrightText: 2026 The Quorvane Pictolith developers
//
// SPDX-License-Identifier: GPL-3.0-or-later

// The first page of a PDF, drawn by poppler.
#pragma once

#include "thumbs/worker/formats/decoded_picture.h"
#include "thumbs/worker/worker_limits.h"

// The first page fitted within side x side; a locked, empty or broken document, or one whose
// page would take more than the limits allow, is refused.
PICTOLITH_MODULE_DECODER(DecodePdf);
