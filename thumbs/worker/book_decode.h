// Pictures inside packages: ebooks, comic archives and office documents (through libarchive),
// and FictionBook covers.
#pragma once

#include "thumbs/worker/decoded_picture.h"
#include "thumbs/worker/worker_limits.h"

extern "C" DecodeOutcome DecodeArchive(int fd, int side, const WorkerLimits& limits);
extern "C" DecodeOutcome DecodeFictionBook(int fd, int side, const WorkerLimits& limits);
