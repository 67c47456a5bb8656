// SPDX-FileCopyrightText: 2026 The Quorvane Pictolith developers
//
// SPDX-License-Identifier: GPL-3.0-or-later

// Pictures inside packages: ebooks, comic archives and office documents (through libarchive),
// and FictionBook covers.
#pragma once

#include "thumbs/worker/formats/decoded_picture.h"
#include "thumbs/worker/worker_limits.h"

PICTOLITH_MODULE_DECODER(DecodeArchive);
PICTOLITH_MODULE_DECODER(DecodeFictionBook);

#include <QtGlobal>
#include <functional>

// A FictionBook's cover from a document `length` bytes long, read through `read(offset, buffer,
// count)` (the file itself, or a copy held from inside a zip).
DecodeOutcome DecodeFictionBookBytes(const std::function<qsizetype(qsizetype, char*, qsizetype)>& read,
                                     qsizetype length, int side, const WorkerLimits& limits);
