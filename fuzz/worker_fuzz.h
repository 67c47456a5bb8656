// SPDX-FileCopyrightText: 2026 The Quorvane Pictolith developers
//
// SPDX-License-Identifier: GPL-3.0-or-later

// What the fuzz targets of the worker's decoders share with the worker itself.
#pragma once

#include "thumbs/worker/decode.h"

#include <QGuiApplication>

#include <cstdlib>

// A GUI application (offscreen) and Qt's reader limits, as the worker has them once it has drawn
// text: SVG, PDF and text pages need fonts. Made once; it lives as long as the process.
inline void StartLikeTheWorker() {
    static bool started = false;
    if (started) return;
    started = true;
    setenv("QT_QPA_PLATFORM", "offscreen", 1);
    static int argc = 1;
    static char name[] = "pictolith-fuzz";
    static char* argv[] = {name, nullptr};
    new QGuiApplication(argc, argv);
    ApplyDecoderLimits(WorkerLimits{});
}

// The worker's limits for one input, with an ordinary file's share of memory: a picture whose
// size asks for a large photo's grant (a 65500 x 65500 JPEG's 1/8 scale, say) is refused at once
// rather than decoded for seconds, which would stall the run on one input; the worker bounds
// those with its processor-time limit, which fuzzing does not have.
inline WorkerLimits FuzzLimits() {
    WorkerLimits limits;
    limits.memoryBudget = uint64_t{256} << 20;
    return limits;
}
