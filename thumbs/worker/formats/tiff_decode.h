// SPDX-FileCopyrightText: 2026 The Quorvane Pictolith developers
//
// SPDX-License-Identifier: GPL-3.0-or-later

// TIFF pictures through libtiff, a strip or a row of tiles at a time.
#pragma once

#include "thumbs/worker/formats/decoded_picture.h"
#include "thumbs/worker/worker_limits.h"

// The first picture of the TIFF open on `fd`, or a reduced copy of it stored in the same file
// when one still covers twice the box, averaged into blocks as it is read, so no full-size
// raster is ever held. NotOurs() when neither libtiff nor this reader can turn its samples into
// colours (planes stored apart, say), so another reader may try; Refused() when it is broken or
// over a limit.
PICTOLITH_MODULE_DECODER(DecodeTiff);
