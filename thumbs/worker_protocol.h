// SPDX-FileCopyrightText: 2026 The Quorvane Pictolith developers
//
// SPDX-License-Identifier: GPL-3.0-or-later

// The messages between the thumbnail layer and its confined decoding worker, over one
// Unix stream socket. Fixed-size little records, host byte order (both ends are one build).
//
// One file: the layer sends a Request with the input's descriptor; the worker may send any
// number of MemoryRequests, each answered by a MemoryAnswer before it goes on; then it sends
// the Reply. Reply and MemoryRequest are both 16 bytes and told apart by their magic.
#pragma once

#include <cstdint>

namespace worker_protocol {

constexpr uint32_t kReadyMagic = 0x59445250;          // "PRDY": the worker finished starting
constexpr uint32_t kRequestMagic = 0x51455250;        // "PREQ"
constexpr uint32_t kReplyMagic = 0x504C5250;          // "PRLP"
constexpr uint32_t kMemoryRequestMagic = 0x4D454D50;  // "PMEM"
constexpr uint32_t kMemoryAnswerMagic = 0x4E414D50;   // "PMAN"
constexpr uint32_t kVersion = 3;

// The worker's socket is always this descriptor.
constexpr int kSocketFd = 3;

// The folder beside the worker program that holds its decoder modules.
constexpr const char* kModuleFolder = "decoders";

// Longest cache URI the layer sends; longer ones are never looked up.
constexpr uint32_t kMaxUriLength = 16384;
// Largest side a picture may be asked for; replies are checked against the request.
constexpr int kMaxSide = 1024;

// What a worker may use for one file without asking: the small pictures, buffers and parser
// state of an ordinary photo at thumbnail scale (a baseline JPEG of any size, a progressive one
// up to about 8 megapixels, PNG rows, GIF and BMP up to about 3 megapixels). Above its idle
// footprint of about 20 MB, so an idle or ordinary worker stays near 50 MB.
constexpr uint64_t kBaseAllowance = uint64_t{32} << 20;
// The most one file may be granted in all: the largest picture a decoder takes on. That is the
// run's whole budget: a photo whose libraries hold tens of megapixels at full size (AVIF, JPEG XL)
// waits until the other files have given theirs back, rather than keep its icon.
constexpr uint64_t kMaxGrant = uint64_t{768} << 20;
// The largest memory file a worker may write: a picture stored inside another file, copied out.
constexpr uint64_t kMaxMemoryFile = uint64_t{256} << 20;
// What the keeper lets a worker's whole sandbox hold beyond what the layer granted it: the idle
// worker, its base allowance, the libraries and decoder modules it maps, and the one memory file
// it is handed (descriptor kMemoryFileFd). Code that takes a worker over and ignores its own
// fences is stopped here.
constexpr uint64_t kWorkerResidentBound = uint64_t{128} << 20;
// The memory file for pictures stored inside other files.
constexpr int kMemoryFileFd = 4;

enum RequestKind : uint32_t {
    kDecodeFile = 1,
    kDecodeCachedThumbnail = 2,
};

enum ReplyStatus : uint32_t {
    kDecoded = 0,
    // Content of a format the decoders read (told by its first bytes), but broken, over a limit,
    // or a cache entry that does not name the file.
    kRefused = 1,
    // Not a format the decoders read: another program may know it.
    kNotDecodable = 2,
};

// Request::flags.
enum RequestFlag : uint32_t {
    // The layer typed the file as text a person reads (text/plain or a type derived from it):
    // content of no known format is drawn as a page.
    kRequestText = 1,
};

// Set in Ready::version when the worker confined itself with Landlock.
constexpr uint32_t kReadyLandlock = 0x10000;

struct Ready {
    uint32_t magic;
    uint32_t version;  // kVersion, with kReadyLandlock
};

// Sent with the input's descriptor attached (SCM_RIGHTS), followed by uriLength bytes of URI.
struct Request {
    uint32_t magic;
    uint32_t kind;
    int32_t size;           // fit within size x size, 1..kMaxSide
    uint8_t background[3];  // B, G, R
    uint8_t pad;
    int64_t mtime;     // cached thumbnails: seconds the entry must name
    int64_t fileSize;  // cached thumbnails: bytes the entry must name when it names any
    uint32_t uriLength;
    uint32_t flags;  // RequestFlag bits
};

// Followed, when status is kDecoded, by width x height x 3 bytes: rows from the top, B, G, R,
// no padding.
struct Reply {
    uint32_t magic;
    uint32_t status;
    int32_t width;
    int32_t height;
};

// The worker is about to allocate `bytes` beyond its base allowance for the file in hand and
// waits for the answer. The layer takes them from the run's memory budget and holds them until
// the file's Reply arrived.
struct MemoryRequest {
    uint32_t magic;
    uint32_t reserved;
    uint64_t bytes;
};

struct MemoryAnswer {
    uint32_t magic;
    uint32_t granted;  // 1: go ahead; 0: refuse the file
    uint64_t bytes;    // as asked
};

static_assert(sizeof(Reply) == 16 && sizeof(MemoryRequest) == 16 && sizeof(MemoryAnswer) == 16);

}  // namespace worker_protocol
