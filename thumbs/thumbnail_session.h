// SPDX-FileCopyrightText: 2026 The Quorvane Pictolith developers
//
// SPDX-License-Identifier: GPL-3.0-or-later

// The thumbnail layer's life in a program: one object, made once by the window and once by the
// command-line exporter, that prepares what the layer needs and leaves nothing of it behind.
#pragma once

#include <cstddef>
#include <thread>

class TThumbnailSession {
public:
    struct Options {
        // Decoding workers started at once, on a thread of their own, so that the first file
        // does not wait for one (0: none until a file needs one).
        size_t PrestartWorkers = 0;
        // For a program whose only children are its sandboxes: what a killed sandbox leaves
        // running comes back to this program and ends with the session.
        bool AdoptOrphans = false;
    };

    // Removes the private folders that earlier runs left behind, then starts as asked.
    explicit TThumbnailSession(Options options);
    // Lets the idle decoding workers exit and ends what came back to the program, once the
    // prestart is over. Work still running in the layer must have ended first.
    ~TThumbnailSession();

    TThumbnailSession(const TThumbnailSession&) = delete;
    TThumbnailSession& operator=(const TThumbnailSession&) = delete;

private:
    Options options_;
    std::thread prestart_;
};
