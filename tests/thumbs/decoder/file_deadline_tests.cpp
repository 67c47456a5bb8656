// SPDX-FileCopyrightText: 2026 The Quorvane Pictolith developers
//
// SPDX-License-Identifier: GPL-3.0-or-later

// One deadline for a file across all the ways its picture is tried: cache entries and the file
// itself that each make the worker hang share the decoder's few seconds, instead of each taking
// them anew.
#include "fixtures.h"
#include "tests/support/restore_guard.h"
#include "thumbs/shell_thumbnail.h"
#include "thumbs/thumbnail_cache.h"
#include "thumbs/thumbnailers.h"

#include <QDir>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>

namespace {

const TIOColorBGR kWhite{255, 255, 255};

TEST(FileDeadline, HangingCacheEntriesAndDecodeShareOneDeadline) {
    const FixtureDir dir;
    TEnvironmentGuard environment;
    environment.Set("XDG_CACHE_HOME", dir.Path("cache"));
    // Only the decoders' share matters here: no thumbnailer is tried for content they know.
    const TRestoreGuard defaultLimit([] { SetThumbnailerTimeLimitMs(0); });
    SetThumbnailerTimeLimitMs(700);

    const std::string file = dir.Write("stuck.txt", "PICTOLITH-TEST-HANG and nothing else\n");
    const std::string uri = GLibFileUri(AbsoluteFilePath(file));
    const std::vector<std::string> entries = ThumbnailCacheCandidates(uri, 100);
    ASSERT_EQ(entries.size(), 4u) << "normal, large, x-large and xx-large";
    for (const std::string& entry : entries) {
        const std::string folder = entry.substr(0, entry.rfind('/'));
        ASSERT_TRUE(QDir().mkpath(QString::fromStdString(folder)));
        dir.Write(entry.substr(dir.Path("").size()), "PICTOLITH-TEST-HANG in the cache\n");
    }

    const auto start = std::chrono::steady_clock::now();
    EXPECT_FALSE(ExtractShellThumbnail(file, 100, kWhite));
    const auto elapsed = std::chrono::steady_clock::now() - start;
    // Five stages of up to 5 s each would take 25 s; together they get the file's limit.
    EXPECT_LT(elapsed, std::chrono::milliseconds(FileTimeLimitMs(0) + 2000));
}

}  // namespace
