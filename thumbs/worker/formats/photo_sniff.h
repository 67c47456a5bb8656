// SPDX-FileCopyrightText: 2026 The Quorvane Pictolith developers
//
// SPDX-License-Identifier: GPL-3.0-or-later

// HEIF and AVIF stills and camera RAW files, recognised by their first bytes.
#pragma once

#include <cstddef>
#include <cstdint>

// True when the first bytes are an ISO media file whose brands are still images (HEIF or AVIF).
bool LooksLikeHeif(const uint8_t* head, size_t length);
// True when the first bytes are a camera RAW file of a common maker (TIFF-based ones included).
bool LooksLikeCameraRaw(const uint8_t* head, size_t length);
