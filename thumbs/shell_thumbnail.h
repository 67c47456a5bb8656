// SPDX-FileCopyrightText: 2026 The Quorvane Pictolith developers
//
// SPDX-License-Identifier: GPL-3.0-or-later

// The file's own thumbnail, as the shell layer finds it: first the desktop's thumbnail cache,
// then decoding in a confined worker, then an installed thumbnailer.
#pragma once

#include "imageio/colors.h"
#include "imageio/platform_bitmap.h"

#include <sys/stat.h>

#include <optional>
#include <string>

// All the time one file may take, every step included: the decoder's limit (5 s, and a second
// more for every 20 MB of the file) and the installed thumbnailer's (15 s).
int64_t FileTimeLimitMs(int64_t fileBytes);

// The thumbnail of the regular file `path` fitted within size x size (24 bits per pixel,
// transparency over `background`); nullopt for anything else or when no step gives one within
// FileTimeLimitMs. Thread safe.
std::optional<TBitmap> ExtractShellThumbnail(const std::string& path, int size, TIOColorBGR background);
// The same for a file whose status (stat, links followed) and type (MimeTypeOfFile) the caller
// has found; neither is looked at again.
std::optional<TBitmap> ExtractShellThumbnail(const std::string& path, const struct stat& status,
                                             const std::string& mimeType, int size, TIOColorBGR background);

// The first cache candidate that exists and is valid for the regular file `path` (its
// Thumb::URI, Thumb::MTime and, when present, Thumb::Size match), decoded in a confined worker
// and fitted within size x size; nullopt when there is none. The cache is never written.
std::optional<TBitmap> LookupCachedThumbnail(const std::string& path, int size, TIOColorBGR background);
