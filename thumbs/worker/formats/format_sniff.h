// SPDX-FileCopyrightText: 2026 The Quorvane Pictolith developers
//
// SPDX-License-Identifier: GPL-3.0-or-later

// Recognising the formats the worker decodes from the first bytes of a file, never from its
// name. Anything else is refused, whatever image plugins the machine has.
#pragma once

#include <cstddef>
#include <cstdint>

enum class SniffedFormat {
    Unknown,
    Jpeg,
    Png,
    Gif,
    Bmp,
    WebP,
    Tiff,
    Svg,
    SvgGzip,
    Pdf,
    Heif,
    Jxl,
    CameraRaw,
    Psd,
    Icon,
    Tga,
    Media,
    Archive,
    FictionBook,
};

// How many leading bytes SniffFormat wants to see (fewer is fine for short files).
constexpr size_t kSniffBytes = 4096;

// The format of a file from its first bytes: the first row of the format table whose sniffer
// takes them.
SniffedFormat SniffFormat(const uint8_t* head, size_t length);

// The sniffers of the formats known by a fixed mark.
bool IsJpeg(const uint8_t* head, size_t length);
bool IsPng(const uint8_t* head, size_t length);
bool IsGif(const uint8_t* head, size_t length);
bool IsBmp(const uint8_t* head, size_t length);
bool IsWebP(const uint8_t* head, size_t length);
bool IsTiff(const uint8_t* head, size_t length);
bool IsPdf(const uint8_t* head, size_t length);
bool IsGzip(const uint8_t* head, size_t length);

// True when `text` (plain, not compressed) looks like an SVG document: markup from its first
// character on, with an <svg> element near the start.
bool LooksLikeSvg(const uint8_t* text, size_t length);

// A JPEG XL codestream or container.
bool LooksLikeJxl(const uint8_t* head, size_t length);
