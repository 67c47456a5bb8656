// SPDX-FileCopyrightText: 2026 The Quorvane Pictolith developers
//
// SPDX-License-Identifier: GPL-3.0-or-later

// The preview's pictures, made on threads of their own so the window never waits for a file: a
// newer request abandons the one in progress, whose work the thumbnail layer then gives up.
#pragma once

#include <QImage>
#include <QObject>

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

// Makes the picture of `path` (the path's bytes) at `size` pixels. Called on a background thread,
// inside a CancelScope whose flag is set when the request is abandoned; it must be thread-safe.
using TPreviewSource = std::function<QImage(const std::string& path, int size)>;

class TPreviewMaker : public QObject {
    Q_OBJECT
public:
    explicit TPreviewMaker(TPreviewSource source, QObject* parent = nullptr);
    // Abandons what is in progress and waits a little for its threads (see Shutdown).
    ~TPreviewMaker() override;

    // Asks for the picture of `path` at `size`. The request in progress, if any, is abandoned:
    // its picture is never delivered.
    void Request(const std::string& path, int size);
    // Abandons the request in progress; no picture follows.
    void Drop();
    // True from a request until its picture is delivered or it is dropped.
    bool Pending() const { return pending_; }
    // Requests made so far, for tests that check where none may be made.
    uint64_t RequestCount() const { return generation_; }

    // Abandons everything and waits up to `milliseconds` for the threads still running; true
    // when none is left. Abandoned work ends within the layer's cancel check, so a short wait
    // suffices; a thread still running after it only holds a file the program is leaving.
    bool Shutdown(int milliseconds);

signals:
    // The picture of the latest request, on the thread the maker lives on.
    void Ready(const QImage& picture);

private:
    // What the threads share with the maker; it outlives the maker while a thread holds it.
    struct Shared {
        std::mutex Lock;
        std::condition_variable Idle;
        int Running = 0;
        TPreviewMaker* Owner = nullptr;  // nulled when the maker goes; read under Lock
    };

    void Deliver(uint64_t generation, const QImage& picture);

    TPreviewSource source_;
    std::shared_ptr<Shared> shared_;
    std::shared_ptr<std::atomic<bool>> current_;  // the flag of the request in progress
    uint64_t generation_ = 0;
    bool pending_ = false;
};
