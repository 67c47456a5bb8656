// SPDX-FileCopyrightText: 2026 The Quorvane Pictolith developers
//
// SPDX-License-Identifier: GPL-3.0-or-later

// Preview pictures on background threads, one thread a request.
#include "app/preview_maker.h"

#include "thumbs/sandbox/cancel_scope.h"

#include <QMetaObject>

#include <chrono>
#include <exception>
#include <system_error>
#include <thread>
#include <utility>

namespace {

// How long the maker's end waits for abandoned work: the layer gives up within its cancel check
// (kCancelCheckMs) and then kills what it waited for, so this is ample and still unnoticed.
constexpr int kEndWaitMs = 300;

}  // namespace

TPreviewMaker::TPreviewMaker(TPreviewSource source, QObject* parent)
    : QObject(parent), source_(std::move(source)), shared_(std::make_shared<Shared>()) {
    shared_->Owner = this;
}

TPreviewMaker::~TPreviewMaker() {
    Shutdown(kEndWaitMs);
    std::lock_guard<std::mutex> lock(shared_->Lock);
    shared_->Owner = nullptr;
}

void TPreviewMaker::Request(const std::string& path, int size) {
    Drop();
    current_ = std::make_shared<std::atomic<bool>>(false);
    const uint64_t generation = ++generation_;
    pending_ = true;

    // Everything the thread needs, destroyed by the thread before it says it is done, so
    // nothing of it is still being torn down once the maker has seen the thread end.
    struct Job {
        TPreviewSource Source;
        std::shared_ptr<std::atomic<bool>> Abandoned;
        std::string Path;
        int Size;
        uint64_t Generation;
    };
    auto job = std::make_unique<Job>(Job{source_, current_, path, size, generation});
    std::shared_ptr<Shared> shared = shared_;
    {
        std::lock_guard<std::mutex> lock(shared->Lock);
        ++shared->Running;
    }
    try {
        std::thread([shared, job = std::move(job)]() mutable {
            QImage picture;
            bool abandoned = job->Abandoned->load();
            if (!abandoned) {
                try {
                    CancelScope scope(*job->Abandoned);
                    picture = job->Source(job->Path, job->Size);
                } catch (const std::exception&) {
                    picture = QImage();  // out of memory or the like: an empty preview
                }
                abandoned = job->Abandoned->load();
            }
            const uint64_t generation = job->Generation;
            job.reset();
            std::lock_guard<std::mutex> lock(shared->Lock);
            if (!abandoned && shared->Owner != nullptr) {
                // Posted under the lock, so the maker cannot go in between; a posted call whose
                // maker has gone since is dropped with it.
                TPreviewMaker* owner = shared->Owner;
                QMetaObject::invokeMethod(
                    owner, [owner, generation, picture] { owner->Deliver(generation, picture); }, Qt::QueuedConnection);
            }
            --shared->Running;
            shared->Idle.notify_all();
        }).detach();
    } catch (const std::system_error&) {
        // No thread could be made: no picture this time, and nothing is left counted.
        std::lock_guard<std::mutex> lock(shared->Lock);
        --shared->Running;
        pending_ = false;
    }
}

void TPreviewMaker::Drop() {
    if (current_) current_->store(true);
    current_.reset();
    pending_ = false;
}

bool TPreviewMaker::Shutdown(int milliseconds) {
    Drop();
    std::unique_lock<std::mutex> lock(shared_->Lock);
    return shared_->Idle.wait_for(lock, std::chrono::milliseconds(milliseconds),
                                  [this] { return shared_->Running == 0; });
}

void TPreviewMaker::Deliver(uint64_t generation, const QImage& picture) {
    // A request dropped or overtaken after its thread posted the picture: not this one's.
    if (!pending_ || generation != generation_) return;
    pending_ = false;
    emit Ready(picture);
}
