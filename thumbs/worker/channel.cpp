// SPDX-FileCopyrightText: 2026 The Quorvane Pictolith developers
//
// SPDX-License-Identifier: GPL-3.0-or-later

// Socket I/O of the worker, blocking: the worker does one thing at a time, and the layer's
// clock ends a worker that stops answering.
#include "thumbs/worker/channel.h"

#include <cerrno>
#include <cstring>
#include <sys/socket.h>
#include <unistd.h>

namespace wp = worker_protocol;

namespace {

constexpr int kSocket = wp::kSocketFd;

}  // namespace

// Loops because send may take fewer bytes than asked; EINTR retries, and an error or a zero-byte
// send gives false. MSG_NOSIGNAL makes a closed peer return an error instead of raising SIGPIPE.
bool SendAll(const void* data, size_t length) {
    const auto* p = static_cast<const char*>(data);
    while (length > 0) {
        const ssize_t sent = send(kSocket, p, length, MSG_NOSIGNAL);
        if (sent < 0 && errno == EINTR) continue;
        if (sent <= 0) return false;
        p += sent;
        length -= static_cast<size_t>(sent);
    }
    return true;
}

// A recv of 0 means the layer closed its end, so a short message gives false rather than waiting
// forever.
bool ReceiveAll(void* data, size_t length) {
    auto* p = static_cast<char*>(data);
    while (length > 0) {
        const ssize_t got = recv(kSocket, p, length, 0);
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) return false;
        p += got;
        length -= static_cast<size_t>(got);
    }
    return true;
}

bool ReceiveRequest(wp::Request& request, int& fd) {
    fd = -1;
    // Room for four descriptors, so that a few extras still arrive and are closed below; more than
    // fit sets MSG_CTRUNC.
    alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int) * 4)];
    iovec io{&request, sizeof request};
    msghdr message{};
    message.msg_iov = &io;
    message.msg_iovlen = 1;
    message.msg_control = control;
    message.msg_controllen = sizeof control;
    ssize_t got = 0;
    do {
        // MSG_CMSG_CLOEXEC gives each received descriptor close-on-exec.
        got = recvmsg(kSocket, &message, MSG_CMSG_CLOEXEC);
    } while (got < 0 && errno == EINTR);
    if (got <= 0) return false;
    int received = 0;
    for (cmsghdr* c = CMSG_FIRSTHDR(&message); c; c = CMSG_NXTHDR(&message, c)) {
        if (c->cmsg_level != SOL_SOCKET || c->cmsg_type != SCM_RIGHTS) continue;
        // The payload after the header holds ints: a cmsg_len of CMSG_LEN(8) gives a count of 2.
        const size_t count = (c->cmsg_len - CMSG_LEN(0)) / sizeof(int);
        for (size_t i = 0; i < count; ++i) {
            int incoming = -1;
            std::memcpy(&incoming, CMSG_DATA(c) + i * sizeof(int), sizeof(int));
            if (received++ == 0) {
                fd = incoming;
            } else {
                close(incoming);
            }
        }
    }
    // A truncated control part or more than one descriptor drops even the first, so fd is -1.
    if (received > 1 || (message.msg_flags & MSG_CTRUNC)) {
        if (fd >= 0) close(fd);
        fd = -1;
    }
    // recvmsg may bring only part of the request; the rest follows at offset got. With 10 of 32
    // bytes in, 22 more are read.
    return ReceiveAll(reinterpret_cast<char*>(&request) + got, sizeof request - static_cast<size_t>(got));
}

bool SendReply(const DecodeResult& result) {
    // Without a picture the width and height stay 0 and only the reply is sent.
    wp::Reply reply{wp::kReplyMagic, result.recognised ? wp::kRefused : wp::kNotDecodable, 0, 0};
    const std::optional<FinishedPicture>& picture = result.picture;
    if (picture) {
        reply.status = wp::kDecoded;
        reply.width = picture->width;
        reply.height = picture->height;
    }
    // Width × height × 3 bytes of pixels follow the reply only when there is a picture.
    return SendAll(&reply, sizeof reply) && (!picture || SendAll(picture->bgr.data(), picture->bgr.size()));
}

bool AskForMemory(uint64_t bytes) {
    const wp::MemoryRequest ask{wp::kMemoryRequestMagic, 0, bytes};
    wp::MemoryAnswer answer{};
    if (!SendAll(&ask, sizeof ask) || !ReceiveAll(&answer, sizeof answer)) return false;
    // Only an answer that echoes the magic, a granted flag of 1 and the same byte count counts as
    // a grant.
    return answer.magic == wp::kMemoryAnswerMagic && answer.granted == 1 && answer.bytes == bytes;
}
