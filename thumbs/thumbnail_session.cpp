// SPDX-FileCopyrightText: 2026 The Quorvane Pictolith developers
//
// SPDX-License-Identifier: GPL-3.0-or-later

#include "thumbs/thumbnail_session.h"

#include "thumbs/confined_decoder.h"
#include "thumbs/sandbox/process.h"
#include "thumbs/thumbnailers.h"

TThumbnailSession::TThumbnailSession(Options options) : options_(options) {
    SweepStaleThumbnailerFolders();  // what runs killed before they could clean up left behind
    if (options_.AdoptOrphans) AdoptSandboxOrphans();
    if (options_.PrestartWorkers > 0)
        prestart_ = std::thread([count = options_.PrestartWorkers] { StartConfinedDecoders(count); });
}

TThumbnailSession::~TThumbnailSession() {
    if (prestart_.joinable()) prestart_.join();
    StopIdleConfinedDecoders();  // nothing of ours outlives the program's work
    if (options_.AdoptOrphans) EndAdoptedProcesses();
}
