// SPDX-FileCopyrightText: 2026 The Quorvane Pictolith developers
//
// SPDX-License-Identifier: GPL-3.0-or-later

// pictolith-thumb-worker: decodes untrusted files for the thumbnail layer. It is started
// confined (its keeper's limits and system-call block list, bubblewrap or the keeper's
// namespaces), confines itself further (Landlock, then its own system-call allow list), receives
// each input as a descriptor on the socket at descriptor 3, and answers with finished pixels. It serves files until the
// socket closes. Built a second time with PICTOLITH_WORKER_TEST_HOOKS as the test worker.
#include "thumbs/worker/address_space.h"
#include "thumbs/worker/channel.h"
#include "thumbs/worker/decode.h"
#include "thumbs/worker/format_table.h"
#include "thumbs/sandbox/landlock_rules.h"
#include "thumbs/sandbox/syscall_policy.h"
#include "thumbs/worker_protocol.h"
#ifdef PICTOLITH_WORKER_TEST_HOOKS
#include "thumbs/worker/test_hooks.h"
#endif

#include <QThreadPool>
#include <csignal>
#include <malloc.h>
#include <new>
#include <sched.h>
#include <string_view>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace wp = worker_protocol;

namespace {

// Qt's pool threads (large pictures are scaled and converted on them) each take a stack of
// address space; a few are plenty beside the other workers of a run.
constexpr int kMaxPoolThreads = 2;

void Serve(AddressSpaceFence& fence) {
    for (;;) {
        wp::Request request{};
        int fd = -1;
        if (!ReceiveRequest(request, fd)) return;  // the layer closed the socket
        if (request.magic != wp::kRequestMagic || request.uriLength > wp::kMaxUriLength) return;
        QByteArray uri(static_cast<qsizetype>(request.uriLength), '\0');
        if (request.uriLength > 0 && !ReceiveAll(uri.data(), request.uriLength)) return;

        WorkerLimits limits;
        limits.reserveMemory = [&](uint64_t bytes) {
            const bool granted = AskForMemory(bytes);
            if (granted) fence.Grant(bytes);
            return granted;
        };
        limits.mapOutsideFence = [&](const std::function<void()>& map) { fence.MapOutside(map); };
        fence.Begin();
#ifdef PICTOLITH_WORKER_TEST_HOOKS
        if (fd >= 0 && RunTestHook(fd, request, limits)) {
            fence.End();
            close(fd);
            continue;
        }
#endif
        DecodeResult result;
        const bool validSize = request.size >= 1 && request.size <= wp::kMaxSide;
        const Background background{request.background[0], request.background[1], request.background[2]};
        struct stat info {};
        // Only regular files: the layer checked too, but the descriptor is what counts here.
        bool exhausted = false;
        try {
            if (fd >= 0 && validSize && fstat(fd, &info) == 0 && S_ISREG(info.st_mode)) {
                if (request.kind == wp::kDecodeFile) {
                    result = DecodeInput(fd, request.size, background, limits, (request.flags & wp::kRequestText) != 0);
                } else if (request.kind == wp::kDecodeCachedThumbnail) {
                    result.recognised = true;
                    result.picture = DecodeCachedThumbnail(fd, uri, request.mtime, request.fileSize, request.size,
                                                           background, limits);
                }
            }
        } catch (const std::bad_alloc&) {
            // A decoder needed more than its estimate and met the fence. The file is refused like
            // any over the limit, and the worker ends after answering: the library that threw
            // may have been left half-way, and a fresh worker replaces this one.
            result = DecodeResult{std::nullopt, true};
            exhausted = true;
        }
        fence.End();
        if (fd >= 0) close(fd);
        if (!SendReply(result) || exhausted) return;
    }
}

void Silence(QtMsgType, const QMessageLogContext&, const QString&) {}

}  // namespace

int main(int argc, char** argv) {
    bool landlock = false;
    for (int i = 1; i < argc; ++i) {
        if (std::string_view(argv[i]) == "--landlock") landlock = true;
    }
    // One heap for every thread, so a pool thread never reserves an arena of its own; large
    // blocks mapped on their own and given back when freed, so a finished file leaves nothing
    // of them; up to the base allowance of freed heap kept for the next file, whose pages then
    // need not be faulted in again.
    mallopt(M_ARENA_MAX, 1);
    mallopt(M_MMAP_THRESHOLD, 4 << 20);
    mallopt(M_TRIM_THRESHOLD, static_cast<int>(wp::kBaseAllowance));
    // Writes beyond the file-size limit fail instead of killing; a closed socket is an error.
    std::signal(SIGXFSZ, SIG_IGN);
    std::signal(SIGPIPE, SIG_IGN);
    prctl(PR_SET_DUMPABLE, 0, 0, 0, 0);
    prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0);

    struct stat socketInfo {};
    if (fstat(wp::kSocketFd, &socketInfo) != 0 || !S_ISSOCK(socketInfo.st_mode)) return 2;
    AddressSpaceFence fence(wp::kBaseAllowance);
    struct stat memoryFileInfo {};
    if (fstat(wp::kMemoryFileFd, &memoryFileInfo) == 0 && S_ISREG(memoryFileInfo.st_mode))
        UseEmbeddedPictureFile(wp::kMemoryFileFd);
    if (landlock) {
        // Without bubblewrap, still leave the network where the kernel lets us: a new user
        // namespace (unprivileged) or, for root, a network namespace alone. Single-threaded here.
        if (unshare(CLONE_NEWUSER | CLONE_NEWNET) != 0) unshare(CLONE_NEWNET);
    }
    // Under bubblewrap too: its mounts keep the user's files out of sight, but the input arrives
    // as a descriptor, and /proc/self/fd would reopen it by name for writing.
    const bool restricted = RestrictFileSystemWithLandlock(DecoderModuleFolder());

    qputenv("QT_QPA_PLATFORM", "offscreen");
    if (qEnvironmentVariableIsEmpty("PICTOLITH_WORKER_STDERR")) {
        qInstallMessageHandler(Silence);
    }
    QThreadPool::globalInstance()->setMaxThreadCount(kMaxPoolThreads);
    ApplyDecoderLimits(WorkerLimits{});
    // Last of the start: from here on only the calls a decode needs (the decoder modules loaded
    // later need nothing more than reading and mapping files). Without it the worker does not serve.
    if (!ApplyWorkerSyscallPolicy(wp::kSocketFd)) return 1;

    const wp::Ready ready{wp::kReadyMagic, wp::kVersion | (restricted ? wp::kReadyLandlock : 0u)};
    if (!SendAll(&ready, sizeof ready)) return 1;
    Serve(fence);
    // Nothing is left to flush or hand back (the socket is closed and the sandbox goes with the
    // process): ending here skips the libraries' and Qt's teardown, which the layer would wait for.
    _exit(0);
}
