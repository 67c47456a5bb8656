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
