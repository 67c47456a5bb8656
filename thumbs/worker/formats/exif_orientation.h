// SPDX-FileCopyrightText: 2026 The Quorvane Pictolith developers
//
// SPDX-License-Identifier: GPL-3.0-or-later

// The orientation tag of an EXIF block, read with every offset checked: the block comes from
// an untrusted file.
#pragma once

#include <cstddef>
#include <cstdint>

// `tiff` is a bare TIFF structure (byte-order mark, IFD0 offset, directories), as a PNG eXIf
// chunk holds it. Returns the orientation 1..8, or 1 (as stored) when IFD0 has none or the
// block is malformed.
int TiffOrientation(const uint8_t* tiff, size_t length);

// `app1` is the payload of a JPEG APP1 segment ("Exif\0\0" then a TIFF structure). Returns the
// orientation 1..8, or 1 (as stored) when the block has none or is malformed.
int ExifOrientation(const uint8_t* app1, size_t length);

// The orientation in the EXIF chunk of an extended WebP file read through `fd`, or 1. The chunk
// may hold the TIFF structure bare or after "Exif\0\0"; both are read.
int WebPOrientation(int fd);
