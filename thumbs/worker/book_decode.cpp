#include "thumbs/worker/book_decode.h"

bool LooksLikeArchive(const uint8_t*, size_t) { return false; }

bool LooksLikeFictionBook(const uint8_t*, size_t) { return false; }

DecodeOutcome DecodeArchive(int, int, const WorkerLimits&) { return NotOurs(); }

DecodeOutcome DecodeFictionBook(int, int, const WorkerLimits&) { return NotOurs(); }

