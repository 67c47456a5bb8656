// SPDX-FileCopyrightText: 2026 The Quorvane Pictolith developers
//
// SPDX-License-Identifier: GPL-3.0-or-later

// Which thumbnail cache entries count: only regular files of this user, reached without
// following a link at the entry's name or in the cache's own folders. Anyone who can plant a link or a file there must not
// choose the picture another file gets.
#include "test_support.h"
#include "tests/support/restore_guard.h"
#include "thumbs/shell_thumbnail.h"
#include "thumbs/thumbnail_cache.h"

#include <QImage>

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>

namespace {

const TIOColorBGR kWhite = RGBColor(255, 255, 255);

class CacheEntryTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(dir_.isValid());
        root_ = dir_.path().toStdString();
        environment_.Set("XDG_CACHE_HOME", root_ + "/cache");
        source_ = root_ + "/note.txt";
        WriteFile(source_, "words that no decoder takes\n");
        const std::string uri = GLibFileUri(AbsoluteFilePath(source_));
        entry_ = ThumbnailCacheCandidates(uri, 128).at(0);  // the "normal" folder
        MakeDirs(entry_.substr(0, entry_.rfind('/')));
        // A picture that would be a valid entry for the file, kept outside the cache.
        struct stat st {};
        ASSERT_EQ(stat(source_.c_str(), &st), 0);
        QImage image(128, 128, QImage::Format_RGB32);
        image.fill(QColor(0, 128, 255));
        image.setText("Thumb::URI", QString::fromStdString(uri));
        image.setText("Thumb::MTime", QString::number(static_cast<long long>(st.st_mtim.tv_sec)));
        picture_ = root_ + "/elsewhere.png";
        ASSERT_TRUE(image.save(QString::fromStdString(picture_), "PNG"));
    }

    TEnvironmentGuard environment_;
    QTemporaryDir dir_;
    std::string root_, source_, entry_, picture_;
};

TEST_F(CacheEntryTest, OnlyThisUsersRegularFileAtTheNameCounts) {
    ASSERT_EQ(symlink(picture_.c_str(), entry_.c_str()), 0);
    EXPECT_FALSE(LookupCachedThumbnail(source_, 100, kWhite)) << "a link at the entry's name";
    ASSERT_EQ(unlink(entry_.c_str()), 0);

    ASSERT_EQ(link(picture_.c_str(), entry_.c_str()), 0);
    EXPECT_TRUE(LookupCachedThumbnail(source_, 100, kWhite)) << "the same picture as a file of the user";

    // The same entry in a folder that a link put in place of the cache's own.
    const std::string cache = root_ + "/cache/thumbnails";
    ASSERT_EQ(rename(cache.c_str(), (root_ + "/planted").c_str()), 0);
    ASSERT_EQ(symlink((root_ + "/planted").c_str(), cache.c_str()), 0);
    EXPECT_FALSE(LookupCachedThumbnail(source_, 100, kWhite)) << "a link in place of the thumbnails folder";
    ASSERT_EQ(unlink(cache.c_str()), 0);
    ASSERT_EQ(rename((root_ + "/planted").c_str(), cache.c_str()), 0);

    if (geteuid() != 0) return;  // only root can make a file of another user here
    ASSERT_EQ(chown(entry_.c_str(), 65534, 65534), 0);
    EXPECT_FALSE(LookupCachedThumbnail(source_, 100, kWhite)) << "a file of another user";
}

}  // namespace
