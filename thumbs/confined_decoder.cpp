// SPDX-FileCopyrightText: 2026 The Quorvane Pictolith developers
//
// SPDX-License-Identifier: GPL-3.0-or-later

// The calling side of confined decoding: opening inputs without blocking, the pool of workers,
// the per-file time limit, and checking every answer before it becomes a bitmap.
#include "thumbs/confined_decoder.h"

#include "thumbs/sandbox/memory_budget.h"
#include "thumbs/sandbox/worker_pool.h"
#include "thumbs/worker_protocol.h"

#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <fcntl.h>
#include <memory>
#include <mutex>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace wp = worker_protocol;

namespace {

enum class Outcome { Decoded, Refused, NotDecodable, NotDelivered, Failed };

// A worker waits for memory at most this long past the file's deadline (which moves on by the
// time waited): big pictures queue for the run's budget in turn, but nothing waits for ever.
constexpr int64_t kMemoryWaitMarginMs = 30000;

// A worker that stalls without using the processor (asleep, or waiting on something it should
// not) is stopped after this many times its processor-time limit of wall-clock time.
constexpr int64_t kStallFactor = 2;
// How often a waiting decode looks at its sandbox's times.
constexpr int64_t kTimesLookMs = 50;

// One decode's time. Its limit counts the processor time of the worker's sandbox, so that a file
// gives the same result whatever else the machine runs and however many jobs a run has; and,
// for a worker that stalls without using any, wall-clock time up to kStallFactor times that.
// Time the sandbox spent waiting for a processor is the machine's load, not the file's: it moves
// the stall ceiling and the file's deadline on by as much. Never past the file's deadline.
class DecodeClock {
public:
    DecodeClock(const WorkerProcess& worker, int64_t capMs, FileDeadline& deadline)
        : worker_(worker),
          capMs_(capMs),
          deadline_(deadline),
          start_(worker.SpentTimes()),
          stallEnd_(SteadyMilliseconds() + capMs * kStallFactor) {}

    // Until when the current wait may go on; in the past once the decode's time is up.
    int64_t WaitEnd() {
        const int64_t now = SteadyMilliseconds();
        if (now >= nextLook_) {
            Look();
            nextLook_ = now + kTimesLookMs;
        }
        if (cpuUsedMs_ > capMs_) return 0;
        return std::min(stallEnd_, deadline_.End());
    }

    // Processor time the decode may use beyond its limit, bought by memory it was granted; the
    // stall ceiling moves on as far.
    void Extend(int64_t ms) {
        capMs_ += ms;
        stallEnd_ += ms * kStallFactor;
    }

    // Time spent waiting for what other files hold (the run's memory) is not this file's either.
    void Postpone(int64_t ms) {
        stallEnd_ += ms;
        deadline_.Postpone(ms);
    }

private:
    void Look() {
        const ::Sandbox::Times now = worker_.SpentTimes();
        cpuUsedMs_ = now.cpuMs - start_.cpuMs;
        const int64_t waited = now.waitedMs - start_.waitedMs;
        if (waited > waitedMs_) {
            Postpone(waited - waitedMs_);
            waitedMs_ = waited;
        }
    }

    const WorkerProcess& worker_;
    int64_t capMs_;
    FileDeadline& deadline_;
    const ::Sandbox::Times start_;
    int64_t stallEnd_;
    int64_t cpuUsedMs_ = 0;
    int64_t waitedMs_ = 0;
    int64_t nextLook_ = 0;
};

bool SendRequest(int socket, const wp::Request& request, const std::string& uri, int fd) {
    iovec parts[2] = {{const_cast<wp::Request*>(&request), sizeof request},
                      {const_cast<char*>(uri.data()), uri.size()}};
    alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int))] = {};
    msghdr message{};
    message.msg_iov = parts;
    message.msg_iovlen = uri.empty() ? 1 : 2;
    message.msg_control = control;
    message.msg_controllen = sizeof control;
    cmsghdr* header = CMSG_FIRSTHDR(&message);
    header->cmsg_level = SOL_SOCKET;
    header->cmsg_type = SCM_RIGHTS;
    header->cmsg_len = CMSG_LEN(sizeof(int));
    std::memcpy(CMSG_DATA(header), &fd, sizeof(int));
    const size_t total = sizeof request + uri.size();
    ssize_t sent = 0;
    do {
        // The request is far smaller than the socket's buffer; it goes whole or not at all.
        sent = sendmsg(socket, &message, MSG_NOSIGNAL | MSG_DONTWAIT);
    } while (sent < 0 && errno == EINTR);
    return sent == static_cast<ssize_t>(total);
}

bool SendMemoryAnswer(int socket, uint64_t bytes, bool granted) {
    const wp::MemoryAnswer answer{wp::kMemoryAnswerMagic, granted ? 1u : 0u, bytes};
    ssize_t sent = 0;
    do {
        // The worker sends nothing while it waits, so the socket's buffer has room.
        sent = send(socket, &answer, sizeof answer, MSG_NOSIGNAL | MSG_DONTWAIT);
    } while (sent < 0 && errno == EINTR);
    return sent == static_cast<ssize_t>(sizeof answer);
}

// One file may take the run's whole budget, never more: a larger ask could wait for ever.
static_assert(wp::kMaxGrant <= kRunMemoryBudget);

// Takes what the worker asked for from the run's budget, waiting while other files hold it. The
// time waited is not the file's: its deadline and the decode's stall ceiling move on by it. A
// grant buys the decode processor time in proportion.
bool GrantMemory(WorkerProcess& worker, const wp::MemoryRequest& ask, std::vector<MemoryGrant>& grants,
                 const FileDeadline& deadline, DecodeClock& clock) {
    uint64_t held = 0;
    for (const MemoryGrant& grant : grants) held += grant.Bytes();
    if (ask.bytes == 0 || ask.bytes > wp::kMaxGrant || held + ask.bytes > wp::kMaxGrant) return false;
    const int64_t start = SteadyMilliseconds();
    std::optional<MemoryGrant> grant = ReserveRunMemory(ask.bytes, deadline.End() + kMemoryWaitMarginMs);
    clock.Postpone(SteadyMilliseconds() - start);
    if (!grant) return false;
    grants.push_back(std::move(*grant));
    clock.Extend(ConfinedDecodeGrantTimeMs(ask.bytes));
    // The keeper lets the sandbox hold it before the worker hears it may.
    worker.SetGranted(held + ask.bytes);
    return true;
}

// One request on one worker. Anything but a well-formed answer in time means the worker is
// broken or hostile-fed: the caller throws it away. The memory granted to the worker for this
// file goes to `grants`, which the caller holds until the worker is idle again or gone.
Outcome Exchange(WorkerProcess& worker, const wp::Request& request, const std::string& uri, int fd,
                 FileDeadline& deadline, int64_t stageCapMs, std::vector<MemoryGrant>& grants,
                 std::optional<TBitmap>& result) {
    DecodeClock clock(worker, stageCapMs, deadline);
    const auto waitEnd = [&clock] { return clock.WaitEnd(); };
    if (!SendRequest(worker.Socket(), request, uri, fd)) return Outcome::NotDelivered;
    wp::Reply reply{};
    for (;;) {
        // A reply and a memory request are the same size; the magic tells them apart.
        static_assert(sizeof(wp::Reply) == sizeof(wp::MemoryRequest));
        if (!ReceiveBefore(worker.Socket(), &reply, sizeof reply, waitEnd)) return Outcome::Failed;
        if (reply.magic != wp::kMemoryRequestMagic) break;
        wp::MemoryRequest ask{};
        std::memcpy(&ask, &reply, sizeof ask);
        const bool granted = GrantMemory(worker, ask, grants, deadline, clock);
        if (!SendMemoryAnswer(worker.Socket(), ask.bytes, granted)) return Outcome::Failed;
    }
    if (reply.magic != wp::kReplyMagic) return Outcome::Failed;
    if (reply.status == wp::kRefused || reply.status == wp::kNotDecodable) {
        if (reply.width != 0 || reply.height != 0) return Outcome::Failed;
        return reply.status == wp::kRefused ? Outcome::Refused : Outcome::NotDecodable;
    }
    if (reply.status != wp::kDecoded || reply.width < 1 || reply.height < 1 || reply.width > request.size ||
        reply.height > request.size)
        return Outcome::Failed;

    const size_t rowBytes = size_t(reply.width) * 3;
    std::vector<uint8_t> pixels(rowBytes * size_t(reply.height));
    if (!ReceiveBefore(worker.Socket(), pixels.data(), pixels.size(), waitEnd)) return Outcome::Failed;
    TBitmap bitmap;
    bitmap.SetSize(reply.width, reply.height);
    if (bitmap.BitsPerPixel() != 24) bitmap.SetBitsPerPixel(24);
    for (int y = 0; y < reply.height; ++y)
        std::memcpy(bitmap.ScanLine(y), pixels.data() + size_t(y) * rowBytes, rowBytes);
    result = std::move(bitmap);
    return Outcome::Decoded;
}

// The decode of one request; its outcome tells whether the worker knew the content.
// `bytes` is the file's size, which sets the time limit.
Outcome RunConfined(const wp::Request& request, const std::string& uri, int fd, int64_t bytes, FileDeadline& deadline,
                    std::optional<TBitmap>& result) {
    WorkerPool& pool = WorkerPool::Instance();
    // A second try only when the request never reached the first worker (it had died idle).
    for (int attempt = 0; attempt < 2; ++attempt) {
        std::unique_ptr<WorkerProcess> worker = pool.Acquire();
        if (!worker) return Outcome::NotDelivered;
        // Released only once the worker answered (it freed the file's memory before) or was
        // killed, so what the grants stood for is really free again.
        std::vector<MemoryGrant> grants;
        const Outcome outcome =
            Exchange(*worker, request, uri, fd, deadline, ConfinedDecodeTimeLimitMs(bytes), grants, result);
        const bool keep =
            outcome == Outcome::Decoded || outcome == Outcome::Refused || outcome == Outcome::NotDecodable;
        if (!keep)
            worker.reset();
        else if (!grants.empty())
            worker->SetGranted(0);
        pool.Release(std::move(worker));
        grants.clear();
        if (outcome != Outcome::NotDelivered) return outcome;
    }
    return Outcome::NotDelivered;
}

// The stored bytes of the entry at `path` (links followed); 0 when it cannot be had.
int64_t SizeOfPath(const std::string& path) {
    struct stat info {};
    return stat(path.c_str(), &info) == 0 ? StoredBytes(info) : 0;
}

wp::Request MakeRequest(wp::RequestKind kind, int size, TIOColorBGR background) {
    wp::Request request{};
    request.magic = wp::kRequestMagic;
    request.kind = kind;
    request.size = size;
    request.background[0] = background.B;
    request.background[1] = background.G;
    request.background[2] = background.R;
    return request;
}

}  // namespace

ConfinedDecode DecodeFileConfined(const std::string& path, int size, TIOColorBGR background, FileDeadline& deadline,
                                  ConfinedDecodeOptions options) {
    ConfinedDecode decode;
    if (size < 1 || size > wp::kMaxSide) return decode;
    const Descriptor input(OpenRegularFile(path));
    if (input.Get() < 0) return decode;
    wp::Request request = MakeRequest(wp::kDecodeFile, size, background);
    if (options.text) request.flags |= wp::kRequestText;
    const int64_t fileBytes = options.fileBytes >= 0 ? options.fileBytes : SizeOfPath(path);
    const Outcome outcome = RunConfined(request, std::string(), input.Get(), fileBytes, deadline, decode.picture);
    // A worker that crashed or ran out of time did so on content it took for its own.
    decode.recognised = outcome == Outcome::Decoded || outcome == Outcome::Refused || outcome == Outcome::Failed;
    return decode;
}

std::optional<TBitmap> DecodeCachedThumbnailConfined(int entry, const std::string& uri, int64_t mtime, int64_t fileSize,
                                                     int size, TIOColorBGR background, FileDeadline& deadline) {
    if (size < 1 || size > wp::kMaxSide || uri.empty() || uri.size() > wp::kMaxUriLength) return std::nullopt;
    struct stat info {};
    if (fstat(entry, &info) != 0 || !S_ISREG(info.st_mode) || info.st_uid != geteuid()) return std::nullopt;
    wp::Request request = MakeRequest(wp::kDecodeCachedThumbnail, size, background);
    request.mtime = mtime;
    request.fileSize = fileSize;
    request.uriLength = static_cast<uint32_t>(uri.size());
    std::optional<TBitmap> picture;
    RunConfined(request, uri, entry, StoredBytes(info), deadline, picture);
    return picture;
}

void StartConfinedDecoders(size_t count) { WorkerPool::Instance().Prestart(count); }

void StopIdleConfinedDecoders() { WorkerPool::Instance().RetireIdle(); }

std::string ConfinedDecoderSandbox() {
    switch (WorkerPool::Instance().Sandbox()) {
    case WorkerSandbox::Bubblewrap: return "bubblewrap";
    case WorkerSandbox::Landlock: return "landlock";
    case WorkerSandbox::LimitsOnly: return "limits";
    case WorkerSandbox::Unavailable: break;
    }
    return "unavailable";
}
