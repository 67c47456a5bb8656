// SPDX-FileCopyrightText: 2026 The Quorvane Pictolith developers
//
// SPDX-License-Identifier: GPL-3.0-or-later

// The file's own thumbnail on top of the icon picture: the thumbnail cache (valid, stale, sizes,
// names GLib escapes) in a temporary XDG_CACHE_HOME, and pictures decoded in the worker.
#include "thumbs/file_thumb.h"

#include "imageio/image_io.h"
#include "test_support.h"
#include "tests/support/restore_guard.h"
#include "thumbs/shell_icons.h"
#include "thumbs/shell_thumbnail.h"
#include "thumbs/thumbnail_cache.h"

#include <QBuffer>
#include <QImage>

#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>
#include <sys/stat.h>

namespace {

const TIOColorBGR kWhite = RGBColor(255, 255, 255);

class ShellThumbnailTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(dir_.isValid());
        root_ = dir_.path().toStdString();
        environment_.Set("XDG_CACHE_HOME", root_ + "/cache");
        // No theme at all: icons are the built-in ones, whatever the machine has.
        SetIconThemeConfig(TIconThemeConfig{{root_ + "/no-icons"}, ""});
    }

    std::string Path(const std::string& name) const { return root_ + "/" + name; }

    // A cache entry for `source` in `folder` ("normal", "large"...): a solid picture of `colour`
    // carrying the keys the cache's validity rules read.
    void WriteCacheEntry(const std::string& source, const std::string& folder, int side, QColor colour,
                         long long mtimeShift = 0, const char* sizeOverride = nullptr) {
        struct stat st {};
        ASSERT_EQ(stat(source.c_str(), &st), 0);
        const std::string uri = GLibFileUri(AbsoluteFilePath(source));
        const std::vector<std::string> candidates = ThumbnailCacheCandidates(uri, 52);
        std::string target;
        for (const std::string& c : candidates) {
            if (c.find("/" + folder + "/") != std::string::npos) target = c;
        }
        ASSERT_FALSE(target.empty());
        MakeDirs(target.substr(0, target.rfind('/')));
        QImage image(side, side, QImage::Format_RGB32);
        image.fill(colour);
        image.setText("Thumb::URI", QString::fromStdString(uri));
        image.setText("Thumb::MTime", QString::number(static_cast<long long>(st.st_mtim.tv_sec) + mtimeShift));
        image.setText("Thumb::Size", sizeOverride != nullptr ? QString(sizeOverride) : QString::number(st.st_size));
        ASSERT_TRUE(image.save(QString::fromStdString(target), "PNG"));
    }

    // The icon theme goes back to its untouched default, the environment's when next used.
    TRestoreGuard iconTheme_{ResetIconThemeConfig};
    TEnvironmentGuard environment_;
    QTemporaryDir dir_;
    std::string root_;
};

bool IsSolid(const TBitmap& bitmap, TIOColorBGR colour) {
    for (int y = 0; y < bitmap.Height(); ++y) {
        for (int x = 0; x < bitmap.Width(); ++x) {
            if (bitmap.PixelColor(x, y) != colour) return false;
        }
    }
    return true;
}

TEST_F(ShellThumbnailTest, ValidCacheEntryReplacesTheIconPicture) {
    // ";", "[" and "]" are escaped by GLib but not by QUrl: the entry is only found by the right name.
    for (const std::string name : {"report;[1].txt", "plain.txt", "space and %.txt"}) {
        WriteFile(Path(name), kTextWithoutPicture);
        WriteCacheEntry(Path(name), "normal", 128, QColor(0, 128, 255));
        TFileThumb thumb;
        thumb.SetSize(100);
        thumb.SetFileName(Path(name));
        EXPECT_EQ(thumb.Bitmap().Width(), 100) << name;
        EXPECT_EQ(thumb.Bitmap().Height(), 100) << name;
        EXPECT_TRUE(IsSolid(thumb.Bitmap(), RGBColor(0, 128, 255))) << name;
        EXPECT_TRUE(thumb.OwnThumbnail()) << name;
    }
}

TEST_F(ShellThumbnailTest, StaleOrForeignEntriesAreIgnored) {
    struct Case {
        const char* label;
        long long mtimeShift;
        const char* size;
    };
    for (const Case c : {Case{"older mtime", -10, nullptr}, Case{"other size", 0, "999999"}}) {
        const std::string file = Path(std::string(c.label) + ".txt");
        WriteFile(file, kTextWithoutPicture);
        WriteCacheEntry(file, "normal", 128, QColor(0, 128, 255), c.mtimeShift, c.size);
        TFileThumb thumb;
        thumb.SetSize(100);
        thumb.SetFileName(file);
        // The icon picture: white corners around the built-in text icon.
        EXPECT_EQ(thumb.Bitmap().Width(), 100) << c.label;
        EXPECT_EQ(thumb.Bitmap().PixelColor(0, 0), kWhite) << c.label;
        EXPECT_FALSE(IsSolid(thumb.Bitmap(), RGBColor(0, 128, 255))) << c.label;
        EXPECT_FALSE(thumb.OwnThumbnail()) << c.label;
    }
}

TEST_F(ShellThumbnailTest, SmallestValidSizeAtLeastAsLargeAsAskedWins) {
    WriteFile(Path("a.txt"), "words\n");
    WriteCacheEntry(Path("a.txt"), "normal", 128, QColor(255, 0, 0));
    WriteCacheEntry(Path("a.txt"), "large", 256, QColor(0, 255, 0));
    const auto small = LookupCachedThumbnail(Path("a.txt"), 128, kWhite);
    ASSERT_TRUE(small.has_value());
    EXPECT_TRUE(IsSolid(*small, RGBColor(255, 0, 0)));
    // Above 128 only the large folder is big enough.
    const auto big = LookupCachedThumbnail(Path("a.txt"), 200, kWhite);
    ASSERT_TRUE(big.has_value());
    EXPECT_EQ(big->Width(), 200);
    EXPECT_TRUE(IsSolid(*big, RGBColor(0, 255, 0)));
    // A stale normal entry gives way to the valid large one.
    WriteCacheEntry(Path("a.txt"), "normal", 128, QColor(255, 0, 0), -1);
    const auto fallback = LookupCachedThumbnail(Path("a.txt"), 100, kWhite);
    ASSERT_TRUE(fallback.has_value());
    EXPECT_TRUE(IsSolid(*fallback, RGBColor(0, 255, 0)));
}

TEST_F(ShellThumbnailTest, DecodedPictureIsTheBitmapWhateverItsSize) {
    // A small image comes back at its own size with its own pixels.
    QImage image(30, 20, QImage::Format_RGB32);
    image.fill(QColor(10, 200, 30));
    image.setPixelColor(0, 0, QColor(1, 2, 3));
    ASSERT_TRUE(image.save(QString::fromStdString(Path("small.png")), "PNG"));
    TFileThumb thumb;
    thumb.SetSize(100);
    thumb.SetFileName(Path("small.png"));
    ASSERT_EQ(thumb.Bitmap().Width(), 30);
    ASSERT_EQ(thumb.Bitmap().Height(), 20);
    ASSERT_EQ(thumb.Bitmap().BitsPerPixel(), 24);
    EXPECT_EQ(thumb.Bitmap().PixelColor(0, 0), RGBColor(1, 2, 3));
    EXPECT_EQ(thumb.Bitmap().PixelColor(29, 19), RGBColor(10, 200, 30));

    // The next name draws a full-size square again.
    WriteFile(Path("notes.txt"), kTextWithoutPicture);
    thumb.SetFileName(Path("notes.txt"));
    EXPECT_EQ(thumb.Bitmap().Width(), 100);
    EXPECT_EQ(thumb.Bitmap().PixelColor(0, 0), kWhite);
    thumb.SetFileName(Path("missing"));
    EXPECT_EQ(thumb.Bitmap().PixelColor(0, 0), RGBColor(0, 0, 0));
    EXPECT_EQ(thumb.Bitmap().PixelColor(1, 1), kWhite);

    // The component's buffer takes the picture as it is.
    TImageView view;
    ThumbnailToImage(Path("small.png"), 80, view);
    EXPECT_EQ(view.IEBitmap().Width(), 30);
    EXPECT_EQ(view.IEBitmap().Height(), 20);
    EXPECT_EQ(view.IEBitmap().PixelFormat(), io24RGB);
}

TEST_F(ShellThumbnailTest, NonImagesAndHostileFilesKeepTheIconPicture) {
    WriteFile(Path("fake.png"), "this is text wearing an image's name");
    WriteFile(Path("empty.jpg"), "");
    WriteFile(Path("truncated.png"), std::string("\x89PNG\r\n\x1a\n\0\0\0\rIHDR\0\0\x10\0", 20));
    ASSERT_EQ(mkfifo(Path("pipe.png").c_str(), 0644), 0);
    for (const char* name : {"fake.png", "empty.jpg", "truncated.png", "pipe.png"}) {
        TFileThumb thumb;
        thumb.SetSize(64);
        thumb.SetFileName(Path(name));
        EXPECT_EQ(thumb.Bitmap().Width(), 64) << name;
        EXPECT_EQ(thumb.Bitmap().PixelColor(0, 0), kWhite) << name;
        EXPECT_FALSE(IsSolid(thumb.Bitmap(), kWhite)) << name;
    }
}

// A little-endian TIFF directory for an 8-bit grey picture of width x height in one strip,
// followed by a few kilobytes of zeros: small, and huge once decoded.
std::string HugeTiff(uint32_t width, uint32_t height) {
    std::string tiff("II*\0\x08\0\0\0", 8);
    auto put16 = [&](uint32_t v) {
        tiff += static_cast<char>(v & 0xFF);
        tiff += static_cast<char>(v >> 8 & 0xFF);
    };
    auto put32 = [&](uint32_t v) {
        put16(v & 0xFFFF);
        put16(v >> 16);
    };
    const uint32_t entries[][3] = {{256, 4, width}, {257, 4, height}, {258, 3, 8},
                                   {259, 3, 1},     {262, 3, 1},      {273, 4, 126},
                                   {277, 3, 1},     {278, 4, height}, {279, 4, width * height}};
    put16(9);
    for (const auto& entry : entries) {
        put16(entry[0]);
        put16(entry[1]);
        put32(1);
        if (entry[1] == 3) {
            put16(entry[2]);
            put16(0);
        } else {
            put32(entry[2]);
        }
    }
    put32(0);
    return tiff + std::string(3000, '\0');
}

TEST_F(ShellThumbnailTest, RefusedPicturesAreNotHandedToAnInstalledThumbnailer) {
    // A thumbnailer for TIFF and text that answers every file with a red picture: any picture
    // coming back is its work.
    QImage red(16, 8, QImage::Format_RGB32);
    red.fill(QColor(255, 0, 0));
    QByteArray png;
    QBuffer buffer(&png);
    buffer.open(QIODevice::WriteOnly);
    ASSERT_TRUE(red.save(&buffer, "PNG"));
    const std::string script = Path("red.sh");
    WriteFile(script, "#!/bin/sh\necho '" + png.toBase64().toStdString() + "' | base64 -d > \"$2\"\n");
    chmod(script.c_str(), 0755);
    MakeDirs(Path("data/thumbnailers"));
    WriteFile(Path("data/thumbnailers/red.thumbnailer"), "[Thumbnailer Entry]\nTryExec=" + script + "\nExec=" + script +
                                                             " %i %o %s\nMimeType=image/tiff;text/plain;\n");
    // The system folder stays for the MIME database; its thumbnailers take none of these types
    // here, and the user's own folder is an empty one of the test.
    environment_.Set("XDG_DATA_DIRS", Path("data") + ":/usr/share");
    environment_.Set("XDG_DATA_HOME", Path("home"));

    WriteFile(Path("notes.txt"), kTextWithoutPicture);
    const std::optional<TBitmap> text = ExtractShellThumbnail(Path("notes.txt"), 64, kWhite);
    // 3 KB claiming 16000 x 16000: a format the decoder reads but refuses at that size.
    WriteFile(Path("huge.tif"), HugeTiff(16000, 16000));
    const std::optional<TBitmap> huge = ExtractShellThumbnail(Path("huge.tif"), 64, kWhite);

    ASSERT_TRUE(text) << "the thumbnailer works for a type no decoder reads";
    EXPECT_TRUE(IsSolid(*text, RGBColor(255, 0, 0)));
    EXPECT_FALSE(huge) << "the refused TIFF went on to the thumbnailer";
}

}  // namespace
