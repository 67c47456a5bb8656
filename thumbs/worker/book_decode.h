// Pictures inside packages: ebooks, comic archives and office documents (through libarchive),
// and FictionBook covers.
#pragma once

#include "thumbs/worker/decoded_picture.h"
#include "thumbs/worker/worker_limits.h"

#include <cstddef>
#include <cstdint>

// Zip, 7-Zip, RAR and tar archives.
bool LooksLikeArchive(const uint8_t* head, size_t length);
// A FictionBook 2 document (XML).
bool LooksLikeFictionBook(const uint8_t* head, size_t length);

DecodeOutcome DecodeArchive(int fd, int side, const WorkerLimits& limits);
DecodeOutcome DecodeFictionBook(int fd, int side, const WorkerLimits& limits);
